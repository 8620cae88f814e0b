/*
 * Opens a Windows Media file with a synchronous reader, keeps one video stream and later reads
 * single samples from it to learn their times. Open has to succeed before SampleTimeFrom can
 * answer, because both share the reader and the stream number that Open found. A failed Open
 * leaves no reader behind, so later time queries answer -1.
 */
#include "player/WmKeyReader.h"

#include "container/wm/WmFunctions.h"
#include "platform/asf/WmObjects.h"

namespace orv {

WmKeyReader::~WmKeyReader() { Close(); }

void WmKeyReader::Close() {
  if (!reader_) return;
  reader_->Close();
  reader_->Release();
  reader_ = nullptr;
}

uint16_t WmKeyReader::Open(const QString& fileName) {
  Close();
  if (FAILED(KestWmCreateSyncReader(nullptr, 0, &reader_)) || !reader_) {
    reader_ = nullptr;
    return 0;
  }
  const std::u16string path = fileName.toStdU16String();
  IWMProfile* profile = nullptr;
  bool ok = SUCCEEDED(reader_->Open(path.c_str())) &&
            SUCCEEDED(reader_->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile))) && profile;
  // The steps are chained, so the first failure skips the rest, leaves the number at 0 and leads
  // to Close below.
  ok = ok && SUCCEEDED(WmProfileKeepBestStreams(profile, true)) && SUCCEEDED(WmProfileRemoveStreams(profile, 1)) &&
       SUCCEEDED(WmSetProfileStreamsSelected(profile, nullptr, reader_, 1, true));
  uint16_t video = 0;
  if (ok) {
    DWORD count = 0, best = 0;
    if (SUCCEEDED(profile->GetStreamCount(&count))) {
      for (DWORD i = 0; i < count; ++i) {
        IWMStreamConfig* config = nullptr;
        if (FAILED(profile->GetStream(i, &config)) || !config) break;
        GUID type{};
        WORD number = 0;
        DWORD bitrate = 0;
        const bool read = SUCCEEDED(config->GetStreamType(&type)) && SUCCEEDED(config->GetStreamNumber(&number)) &&
                          SUCCEEDED(config->GetBitrate(&bitrate));
        config->Release();
        if (!read) break;
        // With >= the later of two equal streams wins, and a video stream that reports bitrate 0
        // can still be taken.
        if (type == WMMEDIATYPE_Video && bitrate >= best) {
          video = number;
          best = bitrate;
        }
      }
    }
  }
  if (profile) profile->Release();
  if (!video) Close();
  video_ = video;
  return video;
}

int64_t WmKeyReader::SampleTimeFrom(int64_t ms) {
  if (!reader_ || ms < 0) return -1;
  // The reader counts in 100 ns units: 1500 ms becomes 15000000. A duration of 0 sets no end to
  // the range.
  if (FAILED(reader_->SetRange(static_cast<QWORD>(ms) * 10000, 0))) return -1;
  INSSBuffer* sample = nullptr;
  QWORD time = 0, duration = 0;
  DWORD flags = 0, output = 0;
  WORD stream = 0;
  // Asked by stream number: the reader's other streams may still be selected.
  if (FAILED(reader_->GetNextSample(video_, &sample, &time, &duration, &flags, &output, &stream)) || !sample) return -1;
  sample->Release();
  return static_cast<int64_t>(time / 10000);
}

}  // namespace orv
