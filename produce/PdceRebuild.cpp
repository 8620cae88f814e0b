#include "produce/PdceRebuild.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "container/ffmpeg/FFMpegFmt.h"
#include "foundation/Language.h"
#include "produce/PdceChecks.h"
#include "produce/StagedOutput.h"
#include "platform/NativePath.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace orv {

std::unique_ptr<SPdceRoot> SPdceReconstructFfmThread::CreateProducer() {
  return std::make_unique<SPdceReconstructFfm>();
}

SPdceReconstructFfm::SPdceReconstructFfm() = default;

SPdceReconstructFfm::~SPdceReconstructFfm() = default;

void SPdceReconstructFfm::Stop() {
  SPdceRoot::Stop();
  engine_.Abort();
}

HRESULT SPdceReconstructFfm::Run() {
  LastPermille = 0;
  ReportProgress(0);
  Log(GetLangText("Base", "Initialization") + " ...");
  LogAnsi("");

  SFFMpegFmtClass* engine = engine_.Start(this);

  // A missing source, or a folder, is named as such rather than left to the
  // engine's "unknown format".
  if (!orv::FileInfo(SourcePath).isFile()) {
    LogFailure(". " + GetLangText("Orve1", "FileNotExist") + " - " + orv::FileInfo(SourcePath).fileName());
    LogAnsi("");
    Log(GetLangText("Base", "Failure"));
    return E_FAIL;
  }
  // The rebuild never writes over its own source, by any name.
  if (!CheckDestinationNotSource(this, nullptr)) {
    LogAnsi("");
    Log(GetLangText("Base", "Failure"));
    return E_FAIL;
  }
  // The rebuilt file is written under a temporary name and takes the
  // destination's place only when the run succeeded.
  OutputCreated = 0;
  StagedOutput staged;
  QString reason;
  if (staged.Begin(DestinationPath, &reason) != StagedOutput::Result::Ready) {
    LogFailure(" : " + reason);
    LogAnsi("");
    Log(GetLangText("Base", "Failure"));
    return E_FAIL;
  }

  LogAnsi("Writing ...");
  bool ok = !Stopped.load() && engine->Convert(SourcePath, staged.TempPath(), 1, nullptr) == 1;
  // A file whose trailer (its index) could not be written is no rebuilt file.
  const bool finished = engine->Finish() == 1;
  if (ok && !finished) ok = false;
  engine_.Finish();
  if (ok && !Stopped.load() && !CheckFreeDiskSpace(this)) ok = false;

  // A stop that comes after this point is too late: the file is complete.
  bool succeeded = ok && !Stopped.load();
  if (succeeded && !staged.Commit(&reason)) {
    LogFailure(" : " + reason);
    succeeded = false;
  }
  staged.Discard();
  if (succeeded) ReportProgress(1000);
  const HRESULT result = succeeded ? S_OK : E_FAIL;
  LogAnsi("");
  Log(GetLangText("Base", FAILED(result) ? "Failure" : "Completed"));
  return result;
}

// ---------------------------------------------------------------------------
// Timestamp break of an MPEG program stream

namespace {

constexpr int64_t kStepBytes = 512000;
constexpr int64_t kBackLimitUs = 1000000;         // more than 1 s below the highest
constexpr int64_t kForwardLimitUs = 36000000000;  // more than 10 hours above it

struct Track {
  int64_t highest = AV_NOPTS_VALUE;
  bool suspect = false;
};

enum class Verdict { Fine, Suspect, Break };

Verdict Test(Track& track, int64_t t) {
  if (track.highest != AV_NOPTS_VALUE && (t + kBackLimitUs < track.highest || track.highest + kForwardLimitUs < t)) {
    if (track.suspect) return Verdict::Break;
    track.suspect = true;
    return Verdict::Suspect;
  }
  track.suspect = false;
  track.highest = track.highest == AV_NOPTS_VALUE ? t : std::max(track.highest, t);
  return Verdict::Fine;
}

}  // namespace

bool ScanTimestampBreak(AVFormatContext* input, int s) {
  if (!input || !input->pb || s < 0 || s >= static_cast<int>(input->nb_streams)) return false;
  const int64_t start = input->start_time;
  if (start == AV_NOPTS_VALUE || start >= 0) {
    av_seek_frame(input, -1, 0, AVSEEK_FLAG_BACKWARD);
  } else if (av_seek_frame(input, -1, start, AVSEEK_FLAG_BACKWARD) < 0) {
    av_seek_frame(input, -1, 0, AVSEEK_FLAG_BACKWARD);
  }
  const int64_t base = start == AV_NOPTS_VALUE ? 0 : start;

  const int64_t size = avio_size(input->pb);
  int64_t pos = avio_seek(input->pb, 0, SEEK_CUR);
  if (size <= 0 || pos < 0) return false;
  const int64_t bigStep = std::max<int64_t>((size - pos) / 60, kStepBytes);
  const int64_t smallStep = std::max<int64_t>(bigStep / 10, kStepBytes);
  const int64_t slowZone = size - static_cast<int64_t>(std::trunc(static_cast<double>(bigStep) * 1.5));
  const int64_t endLimit = size - kStepBytes;

  const AVRational tb = input->streams[s]->time_base;
  Track pts;
  Track dts;
  int missing = 0;
  bool result = false;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return false;
  while (av_read_frame(input, pkt) >= 0) {
    if (pkt->stream_index != s) {
      av_packet_unref(pkt);
      continue;
    }
    bool readOn = false;
    bool end = false;
    if (pkt->pts != AV_NOPTS_VALUE) {
      const Verdict v = Test(pts, av_rescale_q(pkt->pts, tb, AVRational{1, 1000000}) - base);
      if (v == Verdict::Break) {
        result = end = true;
      } else if (v == Verdict::Suspect) {
        readOn = true;
      } else if (pkt->dts != AV_NOPTS_VALUE) {
        const Verdict d = Test(dts, av_rescale_q(pkt->dts, tb, AVRational{1, 1000000}) - base);
        if (d == Verdict::Break)
          result = end = true;
        else if (d == Verdict::Suspect)
          readOn = true;
      }
      missing = 0;
    } else if (pkt->dts == AV_NOPTS_VALUE) {
      if (++missing >= 10) result = end = true;
    }
    av_packet_unref(pkt);
    if (end) break;
    if (readOn) continue;
    if (pos <= kStepBytes)
      pos += kStepBytes;
    else if (pos <= bigStep)
      pos += smallStep;
    else if (pos < slowZone)
      pos += bigStep;
    else
      pos += smallStep;
    if (pos <= 0 || pos >= endLimit) break;
    if (avio_seek(input->pb, pos, SEEK_SET) < 0) break;
  }
  av_packet_free(&pkt);
  return result;
}

bool ProbeMpegTimestampBreak(const QString& path) {
  AVFormatContext* input = avformat_alloc_context();
  if (!input) return false;
  input->flags |= AVFMT_FLAG_NONBLOCK;
  if (FfmOpenLocalInput(&input, path) < 0) return false;  // the library freed the context
  bool verdict = false;
  bool analysed = false;
  try {
    analysed = avformat_find_stream_info(input, nullptr) >= 0;
  } catch (...) {
    analysed = false;
  }
  if (analysed && input->iformat && input->iformat->name && QByteArray(input->iformat->name) == "mpeg") {
    int video = -1;
    int audio = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      const AVStream* st = input->streams[i];
      const AVCodecParameters* par = st->codecpar;
      if (st->discard == AVDISCARD_ALL) continue;
      if (video < 0 && par->codec_type == AVMEDIA_TYPE_VIDEO &&
          (par->codec_id == AV_CODEC_ID_MPEG1VIDEO || par->codec_id == AV_CODEC_ID_MPEG2VIDEO) && par->width <= 720 &&
          par->height <= 576)
        video = static_cast<int>(i);
      if (audio < 0 && par->codec_type == AVMEDIA_TYPE_AUDIO) audio = static_cast<int>(i);
    }
    if (video >= 0) {
      // A break in either stream makes seeking in the file untrustworthy.
      verdict = ScanTimestampBreak(input, video);
      if (!verdict && audio >= 0) verdict = ScanTimestampBreak(input, audio);
    }
  }
  FfmCloseInput(&input);
  return verdict;
}

}  // namespace orv
