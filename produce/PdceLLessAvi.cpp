#include "produce/PdceLLessAvi.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "foundation/Language.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/AviProber.h"
#include "mediainfo/MediaInfo.h"
#include "produce/StagedOutput.h"

namespace orv {
namespace {


bool IsH264Code(FOURCC c) {
  for (const char* s : {"H264", "h264", "X264", "x264", "AVC1", "avc1", "DAVC", "VSSH"}) {
    const FOURCC code = uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
                        uint32_t(uint8_t(s[3])) << 24;
    if (c == code) return true;
  }
  return false;
}

// Calls f(type, begin, end) for every NAL unit of an Annex B frame; begin
// points at the start code, end past the unit.
template <typename F>
void ForEachNal(const uint8_t* p, size_t n, F f) {
  auto startCode = [&](size_t i) { return i + 3 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1; };
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (startCode(i)) {
      starts.push_back(i > 0 && p[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t b = starts[k];
    const size_t e = k + 1 < starts.size() ? starts[k + 1] : n;
    const size_t hdr = p[b + 2] == 1 ? b + 3 : b + 4;
    if (hdr < e) f(p[hdr] & 0x1F, b, e);
  }
}

// The SPS and PPS units of an Annex B frame, start codes included.
std::vector<uint8_t> ParamSetsOf(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  ForEachNal(p, n, [&](int type, size_t b, size_t e) {
    if (type == 7 || type == 8) out.insert(out.end(), p + b, p + e);
  });
  return out;
}

bool HasSps(const uint8_t* p, size_t n) {
  bool found = false;
  ForEachNal(p, n, [&](int type, size_t, size_t) { found = found || type == 7; });
  return found;
}


}  // namespace

SPdceAviRoot::SPdceAviRoot() = default;

SPdceAviRoot::~SPdceAviRoot() {
  Writer.reset();
  ReleaseSource();
}

void SPdceAviRoot::Stop() {
  std::lock_guard lock(ReaderMutex);
  if (Reader) {
    try {
      Reader->Abort();
    } catch (...) {
    }
  }
  SPdceRoot::Stop();
}

void SPdceAviRoot::ReleaseSource() {
  ReaderPath.clear();
  IAVIReadHandler* h = nullptr;
  {
    std::lock_guard lock(ReaderMutex);
    std::swap(h, Reader);
  }
  ReleaseAVIReadHandler(&h);
}

bool SPdceAviRoot::OpenSource(const QString& path, std::vector<AviCopyStream>* streams) {
  streams->clear();
  // Clips of one file share its reader: its index (perhaps rebuilt by a long
  // scan) is read once.
  if (Reader && path == ReaderPath) return ChooseStreams(streams);
  ReleaseSource();
  IAVIReadHandler* h = nullptr;
  // The handler exists before its index scan starts, and the scan reports
  // progress as it goes: a Stop that came meanwhile aborts the scan there, so a
  // long re-index of a large file ends soon after the user asked.
  const HRESULT hr = CreateAVIReadHandlerAVI2(
      &h, path, [this](const char16_t* t) { WriteLogLine(QString::fromUtf16(t)); },
      [this, &h](int permille) {
        if (Stopped.load() && h) h->Abort();
        if (IndexMode == kAviIndexRebuild) ReportProgress(permille / 2);
      },
      IndexMode, 0);
  {
    std::lock_guard lock(ReaderMutex);
    Reader = h;
  }
  if (FAILED(hr) || !Reader || Stopped.load()) {
    if (!Stopped.load()) LogFailure(QStringLiteral(" : Could not open the file : ") + QFileInfo(path).fileName());
    return false;
  }
  if (Reader->IndexFaulty && IndexMode != kAviIndexRebuild) {
    LogIndented("* " + GetLangText("Base", "FileName") + " : " + QFileInfo(path).fileName(), 3);
    LogIndented("* " + GetLangText("S1508", "MistakeIndex"), 3);
    LogIndented("* " + GetLangText("S1508", "CheckCarefully"), 3);
  }
  ReaderPath = path;
  return ChooseStreams(streams);
}

bool SPdceAviRoot::ChooseStreams(std::vector<AviCopyStream>* streams) {
  for (int i = 0; int(streams->size()) < MaxStreams; ++i) {
    std::unique_ptr<IAVIReadStream> s(Reader->GetStream(0, i));
    if (!s) break;
    AviCopyStream c;
    if (s->Info(&c.Info, sizeof c.Info) != S_OK) continue;
    if (c.Info.fccType != streamtypeVIDEO && c.Info.fccType != streamtypeAUDIO) continue;
    c.Video = c.Info.fccType == streamtypeVIDEO;
    c.Index = int32_t(streams->size());
    c.ReadStream = std::move(s);
    if (c.Video) {
      void* fmt = nullptr;
      int32_t size = 0;
      AVISTREAMINFOW info{};
      if (c.ReadStream->ReadInfoAndFormat(&info, sizeof info, 0, &fmt, &size) == S_OK && size >= 20) {
        FOURCC comp = 0;
        std::memcpy(&comp, static_cast<uint8_t*>(fmt) + 16, 4);
        c.H264 = IsH264Code(comp) || IsH264Code(c.Info.fccHandler);
        c.Handler = c.Info.fccHandler;
        BitstreamParseHeader(c.Handler, static_cast<const uint8_t*>(fmt), size, &c.Header, false);
      }
      FreeAVIStreamFormat(&fmt);
    }
    if (c.Info.dwSampleSize != 0 && c.Info.dwScale != 0) {
      // Fixed-size audio goes in pieces of about 40 ms.
      c.SamplesPerRead = int32_t(std::clamp<int64_t>(int64_t(c.Info.dwRate) / c.Info.dwScale / 25, 1, 1 << 20));
    }
    streams->push_back(std::move(c));
  }
  if (streams->empty()) {
    LogFailure(QStringLiteral(" : Could not open a stream."));
    return false;
  }
  return true;
}

void SPdceAviRoot::SnapStartToKeyFrame(std::vector<AviCopyStream>& streams) {
  for (AviCopyStream& c : streams) {
    if (!c.Video) continue;
    IAVIReadStream* s = c.ReadStream.get();
    const int64_t sample = s->TimeToSample(ClipStartMs);
    if (sample < 0 || sample >= s->End()) return;
    const int32_t k = s->PrevKeyFrame(int32_t(sample + 1));
    if (k >= 0 && k != sample) ClipStartMs = int32_t(s->SampleToTime(k));
    return;
  }
}

void SPdceAviRoot::SetRanges(std::vector<AviCopyStream>& streams, int32_t startMs, int32_t endMs) {
  for (AviCopyStream& c : streams) {
    IAVIReadStream* s = c.ReadStream.get();
    c.CurrentSample = std::clamp<int64_t>(s->TimeToSample(startMs), 0, s->End());
    // The clip ends before the sample that starts at endMs.
    c.EndSample = endMs > 0 ? std::min<int64_t>(s->TimeToSample(endMs), s->End()) - 1 : s->End() - 1;
    c.RangeStartSample = c.CurrentSample;
    c.FirstFramePending = true;
    c.LeadPending = c.Video;
  }
}

int32_t SPdceAviRoot::FrameTypeAt(AviCopyStream& c, int64_t sample, bool* empty, bool* readOk) {
  FrameBytes = 0;
  *empty = false;
  *readOk = false;
  IAVIReadStream* s = c.ReadStream.get();
  int32_t bytes = 0, samples = 0;
  if (s->Read(sample, 1, nullptr, 0, &bytes, &samples) != S_OK) return kPictureNone;
  *readOk = true;
  if (bytes <= 0) {
    *empty = true;
    return kPictureNone;
  }
  if (size_t(bytes) > Buffer.size()) Buffer.resize(size_t(bytes));
  if (s->Read(sample, 1, Buffer.data(), int32_t(Buffer.size()), &bytes, &samples) != S_OK || samples < 1) {
    *readOk = false;
    return kPictureNone;
  }
  FrameBytes = bytes;
  return BitstreamGetFrameType(c.Handler, Buffer.data(), bytes, bytes, &c.Header);
}

void SPdceAviRoot::AdjustClipEnd(std::vector<AviCopyStream>& streams) {
  EndAdjusted = false;
  RequestedEndMs = 0;
  if (ClipEndMs <= 0) return;
  auto video = std::find_if(streams.begin(), streams.end(), [](const AviCopyStream& c) { return c.Video; });
  if (video == streams.end()) return;
  IAVIReadStream* s = video->ReadStream.get();
  const int64_t videoEnd = s->SampleToTime(s->End());
  if (videoEnd < ClipEndMs) {
    ClipEndMs = int32_t(std::max<int64_t>(videoEnd, 0));
    return;
  }
  if (!BitstreamIsSupported(video->Handler)) return;
  // The clip holds the frames before the one stored at its end time; B-frames
  // stored right after them are shown before the last of them.
  const int64_t first = s->TimeToSample(ClipEndMs);
  int64_t bFrames = 0;
  for (int64_t n = first; n < first + 10 && n < s->End(); ++n) {
    bool empty = false, ok = false;
    const int32_t type = FrameTypeAt(*video, n, &empty, &ok);
    if (!ok) break;
    if (empty) continue;
    if (type != kPictureB && type != kPictureBI) break;
    bFrames = n - first + 1;
  }
  if (bFrames == 0) return;
  EndAdjusted = true;
  RequestedEndMs = ClipEndMs;
  ClipEndMs = int32_t(std::min<int64_t>(s->SampleToTime(first + bFrames), INT32_MAX));
}

bool SPdceAviRoot::CopyLeadingFrames(AviCopyStream& c) {
  c.LeadPending = false;
  if (!BitstreamIsSupported(c.Handler)) return true;
  IAVIReadStream* s = c.ReadStream.get();
  // A stored frame is a keyframe by the bitstream itself for H.264 (an IDR
  // picture), by the index flag for the other families.
  const auto isKey = [&](int64_t n) {
    if (!c.H264) return s->IsKeyFrame(int32_t(n));
    return BitstreamIsKeyFrame(c.Handler, Buffer.data(), FrameBytes, FrameBytes, &c.Header);
  };
  // Survey: B-frames among the first frames, before the first keyframe.
  int bFrames = 0, leading = 0;
  for (int64_t n = c.CurrentSample; n < c.CurrentSample + 10 && n <= c.EndSample; ++n) {
    bool empty = false, ok = false;
    const int32_t type = FrameTypeAt(c, n, &empty, &ok);
    if (!ok) break;
    if (empty) continue;
    if (isKey(n)) break;
    if (type == kPictureB || type == kPictureBI) {
      ++bFrames;
    } else if (bFrames > 0) {
      break;
    } else if (++leading == 5) {
      break;
    }
  }
  if (bFrames == 0 || bFrames < leading) return true;
  // Those B-frames refer to frames before the cut: they become empty frames,
  // which keep the clip's timing and show the frame before them.
  bool metB = false;
  int others = 0;
  for (int copied = 0; copied < 20 && c.CurrentSample <= c.EndSample; ++copied) {
    bool empty = false, ok = false;
    const int32_t type = FrameTypeAt(c, c.CurrentSample, &empty, &ok);
    if (!ok) break;
    if (!empty && isKey(c.CurrentSample)) break;
    if (empty || type == kPictureB || type == kPictureBI) {
      metB = metB || !empty;
      if (c.OutStream->Write(0, nullptr, 0, 1) != 0) {
        LogFailure(QStringLiteral(" : ") + Writer->FailureText());
        return false;
      }
      ++c.CurrentSample;
      continue;
    }
    if (!CopyOne(c)) return false;
    if (metB || ++others == 5) break;
  }
  return true;
}

bool SPdceAviRoot::CreateOutput(std::vector<AviCopyStream>& streams, const QString& path) {
  Writer.reset(CreateAVIOutFile());
  if (!Writer) {
    LogFailure(QStringLiteral(" : Could not create output file."));
    return false;
  }
  for (AviCopyStream& c : streams) {
    void* fmt = nullptr;
    int32_t size = 0;
    AVISTREAMINFOW info{};
    if (c.ReadStream->ReadInfoAndFormat(&info, sizeof info, 0, &fmt, &size) != S_OK) {
      LogFailure(QStringLiteral(" : Could not open a stream."));
      return false;
    }
    c.OutStream = Writer->AddStream(&info, fmt, size);
    FreeAVIStreamFormat(&fmt);
    if (!c.OutStream) {
      LogFailure(QStringLiteral(" : Could not create a stream."));
      return false;
    }
  }
  const int r = Writer->Open(path);
  if (r != 0) {
    LogFailure(QStringLiteral(" : Could not create output file.") +
               (r == -1001 ? QStringLiteral(" Stream Information Empty.") : QString()));
    return false;
  }
  return true;
}

bool SPdceAviRoot::CopyOne(AviCopyStream& c) {
  IAVIReadStream* s = c.ReadStream.get();
  const int32_t count = int32_t(std::min<int64_t>(c.SamplesPerRead, c.EndSample - c.CurrentSample + 1));
  int32_t bytes = 0, samples = 0;
  HRESULT hr = s->Read(c.CurrentSample, count, nullptr, 0, &bytes, &samples);
  if (hr == S_OK && size_t(bytes) > Buffer.size()) Buffer.resize(size_t(bytes));
  if (hr == S_OK) hr = s->Read(c.CurrentSample, count, Buffer.data(), int32_t(Buffer.size()), &bytes, &samples);
  if (hr != S_OK || samples < 1) {
    // Losing part of a stream fails the clip: the output would be shorter
    // than asked for without anyone being told.
    WriteLogLine(QStringLiteral("* Read error : Stream %1 (%2), sample %3.")
                     .arg(c.Index)
                     .arg(c.Video ? QStringLiteral("Video") : QStringLiteral("Audio"))
                     .arg(c.CurrentSample));
    return false;
  }
  const uint8_t* data = Buffer.data();
  size_t size = size_t(bytes);
  std::vector<uint8_t> prefixed;
  const bool key = s->IsKeyFrame(int32_t(c.CurrentSample));
  if (c.Video && c.FirstFramePending && c.H264 && size > 0) {
    // A clip cut after the stream's first keyframe may lack the parameter
    // sets that only the first one carried: give it those of an earlier one.
    if (!HasSps(data, size)) {
      std::vector<uint8_t> sets;
      std::vector<uint8_t> tmp;
      for (int32_t k = s->PrevKeyFrame(int32_t(c.CurrentSample)), tries = 0; k >= 0 && tries < 64 && sets.empty();
           k = s->PrevKeyFrame(k), ++tries) {
        int32_t kb = 0, ks = 0;
        if (s->Read(k, 1, nullptr, 0, &kb, &ks) != S_OK || kb <= 0) continue;
        tmp.resize(size_t(kb));
        if (s->Read(k, 1, tmp.data(), kb, &kb, &ks) != S_OK) continue;
        sets = ParamSetsOf(tmp.data(), size_t(kb));
      }
      if (!sets.empty()) {
        prefixed = sets;
        prefixed.insert(prefixed.end(), data, data + size);
        data = prefixed.data();
        size = prefixed.size();
      }
    }
  }
  if (c.Video && size > 0) c.FirstFramePending = false;
  if (c.OutStream->Write(key ? 0x10 : 0, data, unsigned(size), unsigned(samples)) != 0) {
    LogFailure(QStringLiteral(" : ") + Writer->FailureText());
    return false;
  }
  c.CurrentSample += samples;
  return true;
}

bool SPdceAviRoot::CopyInterleaved(std::vector<AviCopyStream>& streams, int64_t clipMs) {
  if (Buffer.empty()) Buffer.resize(1 << 16);
  const int64_t clipStart = ClipStartMs;
  for (;;) {
    if (Stopped.load()) return false;
    AviCopyStream* best = nullptr;
    int64_t bestMs = 0;
    for (AviCopyStream& c : streams) {
      if (c.CurrentSample > c.EndSample) continue;
      const int64_t ms = c.ReadStream->SampleToTime(c.CurrentSample);
      if (!best || ms < bestMs) best = &c, bestMs = ms;
    }
    if (!best) return true;
    if (best->LeadPending) {
      if (!CopyLeadingFrames(*best)) return false;
      continue;
    }
    if (!CopyOne(*best)) return false;
    const int64_t into = std::clamp<int64_t>(bestMs - clipStart, 0, clipMs);
    const int64_t permille = (DoneMs + into) * 1000 / std::max<int64_t>(TotalMs, 1);
    if (permille > LastPermille) {
      LastPermille = int32_t(std::min<int64_t>(permille, 1000));
      ReportProgress(LastPermille);
    }
  }
}

bool SPdceAviRoot::FinishOutput() {
  if (!Writer) return false;
  const bool ok = Writer->Finalize();
  if (!ok) LogFailure(QStringLiteral(" : ") + Writer->FailureText());
  return ok;
}

// ---------------------------------------------------------------------------
// Join.

SPdceLLessAvi::SPdceLLessAvi() = default;
SPdceLLessAvi::~SPdceLLessAvi() = default;

bool SPdceLLessAvi::DescribeStreams(std::vector<AviCopyStream>& streams, const QString& path, KsMediaInfo* info) {
  std::vector<IAVIReadStream*> raw;
  for (AviCopyStream& c : streams) raw.push_back(c.ReadStream.get());
  if (FillAviInfoFromStreams(raw.data(), path, uint32_t(raw.size()), info)) return true;
  LogFailure(QStringLiteral(" : Could not open a stream."));
  return false;
}

bool SPdceLLessAvi::MatchStreams(std::vector<AviCopyStream>& streams, const QString& path) {
  KsMediaInfo current;
  if (!DescribeStreams(streams, path, &current)) return false;
  // Output stream j is fed by the clip's stream that matches the first clip's
  // stream j (a matched stream is marked and not offered again).
  std::vector<AviCopyStream> ordered;
  for (size_t j = 0; j < OutStreams.size(); ++j) {
    const int32_t m = MatchAviStream(Reference.get(), &current, int32_t(j));
    if (m < 0 || size_t(m) >= streams.size() || !streams[size_t(m)].ReadStream) {
      LogAnsi("Failed. Could not find input stream matching output stream.");
      return false;
    }
    ordered.push_back(std::move(streams[size_t(m)]));
    ordered.back().Index = int32_t(j);
    ordered.back().OutStream = OutStreams[j];
  }
  streams = std::move(ordered);
  return true;
}

bool SPdceLLessAvi::AlignAudioStreams(std::vector<AviCopyStream>& streams) {
  int64_t video = 0;
  for (const AviCopyStream& c : streams) {
    if (c.Video) video = std::max(video, WrittenMs[size_t(c.Index)]);
  }
  if (video <= 0) return true;
  constexpr int64_t kSlackMs = 30;
  for (AviCopyStream& c : streams) {
    if (c.Info.fccType != streamtypeAUDIO) continue;
    IAVIReadStream* s = c.ReadStream.get();
    const int64_t d = video - WrittenMs[size_t(c.Index)];
    const int64_t start = ClipStartMs;
    const int64_t end = s->SampleToTime(c.EndSample + 1);
    if (d > kSlackMs) {
      if (start > kSlackMs) {
        // The audio so far is short: take this clip's audio from earlier.
        c.CurrentSample = std::max<int64_t>(s->TimeToSample(start - std::min(d, start)), 0);
      } else {
        // Nothing earlier to take: write the clip's first d ms twice.
        const int64_t endSample = c.EndSample;
        c.EndSample = std::min(s->TimeToSample(start + d), endSample);
        while (c.CurrentSample <= c.EndSample) {
          if (!CopyOne(c)) return false;
        }
        c.EndSample = endSample;
        c.CurrentSample = c.RangeStartSample;
      }
    } else if (d < -kSlackMs) {
      // The audio so far is long: start this clip's audio later, but keep at
      // least its last 30 ms.
      const int64_t later = start - d < end - kSlackMs ? start - d : end - kSlackMs;
      c.CurrentSample = std::clamp<int64_t>(s->TimeToSample(later), c.RangeStartSample, c.EndSample + 1);
    }
  }
  return true;
}

HRESULT SPdceLLessAvi::Produce() {
  Log(GetLangText("Base", "Initialization") + " ...");
  StagedOutput staged;
  QString reason;
  if (staged.Begin(DestinationPath, &reason) != StagedOutput::Result::Ready) {
    LogFailure(QStringLiteral(" : ") + reason);
    return E_FAIL;
  }
  TotalMs = 1;
  for (const auto& clip : *Clips) {
    const int32_t end = clip->EndTime > 0 ? clip->EndTime : clip->TotalTime;
    TotalMs += std::max<int64_t>(int64_t(end) - clip->StartTime, 0);
  }
  Log(JoinLangWords(GetLangText("Base", "Completed"), GetLangText("Base", "Initialization")));
  LogAnsi("");
  Log(GetLangText("Orve1", "Destination") + " : " + DestinationPath);
  for (size_t n = 0; n < Clips->size(); ++n) {
    SPdceClipInfo* clip = (*Clips)[n].get();
    if (Stopped.load()) return E_FAIL;
    std::vector<AviCopyStream> streams;
    if (!OpenSource(clip->FileName, &streams)) return E_FAIL;
    ClipStartMs = std::max(clip->StartTime, 0);
    ClipEndMs = clip->EndTime;
    SnapStartToKeyFrame(streams);
    const int32_t askedEnd = ClipEndMs;
    AdjustClipEnd(streams);
    if (askedEnd > 0) TotalMs += int64_t(ClipEndMs) - askedEnd;
    if (n == 0) {
      if (!CreateOutput(streams, staged.TempPath())) return E_FAIL;
      Reference = std::make_unique<KsMediaInfo>();
      if (!DescribeStreams(streams, clip->FileName, Reference.get())) return E_FAIL;
      for (const AviCopyStream& c : streams) OutStreams.push_back(c.OutStream);
    } else if (!MatchStreams(streams, clip->FileName)) {
      return E_FAIL;
    }
    SetRanges(streams, ClipStartMs, ClipEndMs);
    int64_t endMs = 0;
    for (const AviCopyStream& c : streams) {
      endMs = std::max(endMs, c.ReadStream->SampleToTime(c.EndSample + 1));
    }
    if (n == 0) WrittenMs.assign(streams.size(), 0);
    if (!AlignAudioStreams(streams)) return E_FAIL;
    if (!CopyInterleaved(streams, endMs - ClipStartMs)) return E_FAIL;
    for (const AviCopyStream& c : streams) {
      WrittenMs[size_t(c.Index)] = c.OutStream->SampleToTime(c.OutStream->GetSampleCount());
    }
    clip->AdjustedStart = ClipStartMs;
    LogAnsi("");
    WriteLogLine(GetLangText("Orve1", "Clip") + " " + QString::number(n + 1));
    // The range as asked, unless the clip does not report its moved start on a
    // line of its own: then the range shows where the copy really started.
    const int32_t shownStart =
        clip->ReportAdjust == 0 && clip->AdjustedStart < clip->StartTime ? clip->AdjustedStart : clip->StartTime;
    LogIndented(ClipRangeText(shownStart, int32_t(endMs)) + QFileInfo(clip->FileName).fileName(), 3);
    if (clip->ReportAdjust == 1 && clip->AdjustedStart < clip->StartTime - 3000) {
      LogIndented(ClipRangeText(clip->AdjustedStart, int32_t(endMs)) + GetLangText("Orve1", "AdjustedTime"), 3);
    }
    DoneMs += std::max<int64_t>(endMs - ClipStartMs, 0);
    clip->EndTime = int32_t(endMs);
    ReportClipDone(clip);
    streams.clear();
  }
  ReleaseSource();
  if (Stopped.load() || !FinishOutput()) return E_FAIL;
  Writer.reset();
  if (!staged.Commit(&reason)) {
    LogFailure(QStringLiteral(" : ") + reason);
    return E_FAIL;
  }
  ReportProgress(1000);
  return S_OK;
}

HRESULT SPdceLLessAvi::Run() {
  if (!Clips) return E_FAIL;
  if (Clips->empty()) return S_OK;
  HRESULT result = Produce();
  if (SUCCEEDED(result) && Stopped.load()) result = E_FAIL;
  // The temporary output is gone with the StagedOutput; the writer is closed.
  Writer.reset();
  LogAnsi("");
  Log(GetLangText("Base", FAILED(result) ? "Failure" : "Completed"));
  return result;
}

// ---------------------------------------------------------------------------
// Re-index: the whole file copied with an index rebuilt by scanning.

HRESULT SPdceReindexAvi::Run() {
  Log(GetLangText("Base", "Initialization") + " ...");
  HRESULT result = E_FAIL;
  do {
    if (SourcePath.isEmpty() || DestinationPath.isEmpty()) {
      LogFailure(QStringLiteral(" : None Input or Output file."));
      break;
    }
    StagedOutput staged;
    QString reason;
    if (staged.Begin(DestinationPath, &reason) != StagedOutput::Result::Ready) {
      LogFailure(QStringLiteral(" : ") + reason);
      break;
    }
    std::vector<AviCopyStream> streams;
    if (!OpenSource(SourcePath, &streams)) break;
    Log(JoinLangWords(GetLangText("Base", "Completed"), GetLangText("Base", "Initialization")));
    if (!CreateOutput(streams, staged.TempPath())) break;
    ClipStartMs = 0;
    SetRanges(streams, 0, 0);
    int64_t endMs = 1;
    for (const AviCopyStream& c : streams) endMs = std::max(endMs, c.ReadStream->SampleToTime(c.EndSample + 1));
    TotalMs = endMs * 2;
    DoneMs = endMs;  // the index scan was the first half
    if (!CopyInterleaved(streams, endMs)) break;
    streams.clear();
    if (Stopped.load() || !FinishOutput()) break;
    Writer.reset();
    if (!staged.Commit(&reason)) {
      LogFailure(QStringLiteral(" : ") + reason);
      break;
    }
    ReportProgress(1000);
    result = S_OK;
  } while (false);
  Writer.reset();
  ReleaseSource();
  LogAnsi("");
  Log(GetLangText("Base", FAILED(result) ? "Failure" : "Completed"));
  return result;
}

std::unique_ptr<SPdceRoot> SPdceLLessAviThread::CreateProducer() { return std::make_unique<SPdceLLessAvi>(); }
std::unique_ptr<SPdceRoot> SPdceReindexAviThread::CreateProducer() { return std::make_unique<SPdceReindexAvi>(); }

}  // namespace orv
