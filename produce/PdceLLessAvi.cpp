#include "produce/PdceLLessAvi.h"

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/Language.h"
#include "foundation/TimeTexts.h"
#include "bitstream/ParamSetTable.h"
#include "mediainfo/AviChunkProbe.h"
#include "mediainfo/AviProber.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SeekKeyAVI.h"
#include "produce/PdceChecks.h"
#include "produce/StagedOutput.h"
#include "platform/NativePath.h"

namespace orv {

bool IsAviH264Code(FOURCC code) {
  FOURCC upper = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t ch = uint8_t(code >> (8 * i));
    if (ch >= 'a' && ch <= 'z') ch = uint8_t(ch - 'a' + 'A');
    upper |= uint32_t(ch) << (8 * i);
  }
  for (const char* s : {"AVC1", "CCV1", "DAVC", "GAVC", "H264", "INMC", "Q264", "SMV2", "UMSV", "V264", "VSSH", "X264"}) {
    const FOURCC c = uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
                     uint32_t(uint8_t(s[3])) << 24;
    if (upper == c) return true;
  }
  return false;
}

namespace {

QString KindText(const AviCopyStream& c) {
  return c.Video ? QStringLiteral("Video") : c.Info.fccType == streamtypeAUDIO ? QStringLiteral("Audio")
                                                                                : QStringLiteral("Stream");
}

// Bits per sample and block size of plain PCM sound (format tag 1); bits 0
// for any other format.
int32_t PcmBits(IAVIReadStream* s, uint32_t* blockAlign) {
  *blockAlign = 0;
  int32_t size = 0;
  if (s->FormatSize(0, &size) != S_OK || size < 16) return 0;
  std::vector<uint8_t> fmt(static_cast<size_t>(size));
  if (s->ReadFormat(0, fmt.data(), &size) != S_OK || size < 16) return 0;
  const int tag = fmt[0] | fmt[1] << 8;
  *blockAlign = uint32_t(fmt[12] | fmt[13] << 8);
  return tag == 1 && *blockAlign > 0 ? fmt[14] | fmt[15] << 8 : 0;
}

// The number of samples of the chunk that starts at sample n: where samples
// have a fixed size (q bytes) a chunk's samples lie one after another in the
// file and the next chunk's first one does not follow on; where each chunk
// is one sample, 1.
int64_t ChunkSamplesAt(IAVIReadStream* s, int64_t n, uint32_t q) {
  const int64_t pos = s->GetSamplePosition(n);
  if (pos < 0) return 0;
  int64_t k = 1;
  if (q == 0) return k;
  for (; n + k < s->End() && k < (1 << 20); ++k) {
    if (s->GetSamplePosition(n + k) != pos + k * int64_t(q)) break;
  }
  return k;
}

// The first sample of the chunk that holds sample n, in a stream of q-byte
// samples.
int64_t ChunkStartOf(IAVIReadStream* s, int64_t n, uint32_t q) {
  int64_t pos = s->GetSamplePosition(n);
  if (pos < 0) return n;
  for (int64_t k = 0; n > 0 && k < (1 << 20); ++k) {
    const int64_t before = s->GetSamplePosition(n - 1);
    if (before < 0 || before + int64_t(q) != pos) break;
    --n;
    pos = before;
  }
  return n;
}

// The sample size of compressed sound whose samples are bytes or blocks of a
// frame stream (MP3 stored with a sample size, for one), 0 for anything
// else. Such a stream can be cut only where one of its chunks begins: a
// chunk holds whole frames, a sample inside one is inside a frame.
uint32_t FramedBlockSize(IAVIReadStream* s, const AVISTREAMINFOW& info) {
  if (info.fccType != streamtypeAUDIO || info.dwSampleSize == 0) return 0;
  int32_t size = 0;
  if (s->FormatSize(0, &size) != S_OK || size < 14) return 0;
  std::vector<uint8_t> fmt(static_cast<size_t>(size));
  if (s->ReadFormat(0, fmt.data(), &size) != S_OK || size < 14) return 0;
  const int tag = fmt[0] | fmt[1] << 8;
  // PCM, float and extensible sound can be cut at any sample.
  if (tag == 1 || tag == 3 || tag == 0xFFFE) return 0;
  return uint32_t(fmt[12] | fmt[13] << 8);
}

// Reads one sample of s into buf (grown as needed); bytes read, or -1 when
// it cannot be read or yields no sample.
int32_t ReadWholeSample(IAVIReadStream* s, int64_t n, std::vector<uint8_t>& buf) {
  int32_t bytes = 0, samples = 0;
  if (s->Read(n, 1, nullptr, 0, &bytes, &samples) != S_OK || bytes <= 0) return -1;
  try {
    if (size_t(bytes) > buf.size()) buf.resize(size_t(bytes));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (s->Read(n, 1, buf.data(), int32_t(buf.size()), &bytes, &samples) != S_OK || samples < 1) return -1;
  return bytes;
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

void SPdceAviRoot::LogDamagedFile(const QString& path) {
  LogAnsi(" ");
  LogIndented("* " + GetLangText("Base", "FileName") + " : " + orv::FileInfo(path).fileName(), 3);
  LogIndented("* " + GetLangText("Orve2", "DamagedFile"), 3);
  // The warning stands alone for a moment so that it is seen before the
  // scan's lines follow; a Stop ends the pause.
  const auto pause = [this](int32_t ms) {
    for (int32_t waited = 0; waited < ms && !Stopped.load(); waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, ms - waited)));
    }
  };
  pause(WarningPauseMs);
  LogIndented("* " + GetLangText("S1508", "CheckCarefully"), 3);
  pause(WarningPauseMs * 2);
}

void SPdceAviRoot::LogFaultyIndex(const QString& path) {
  LogAnsi(" ");
  LogIndented("* " + GetLangText("Base", "FileName") + " : " + orv::FileInfo(path).fileName(), 3);
  LogIndented("* " + GetLangText("S1508", "MistakeIndex"), 3);
  LogIndented("* " + GetLangText("S1508", "CheckCarefully"), 3);
}

bool SPdceAviRoot::OpenSource(const QString& path, std::vector<AviCopyStream>* streams) {
  streams->clear();
  // Clips of one file share its reader: its index (perhaps rebuilt by a long
  // scan) is read once.
  if (!Reader || path != ReaderPath) {
    ReleaseSource();
    uint8_t hasIdx1 = 0, hasIndx = 0;
    ProbeAviChunks(path, nullptr, &hasIdx1, nullptr, &hasIndx, nullptr);
    if (IndexMode == kAviIndexNever && !hasIdx1 && !hasIndx) {
      // No index at all: this and every later source of the run are indexed by scanning.
      IndexMode = kAviIndexUseFile;
      LogDamagedFile(path);
    }
    IAVIReadHandler* h = nullptr;
    // The handler exists before its index scan starts, and the scan reports
    // progress as it goes: a Stop that came meanwhile aborts the scan there, so
    // a long re-index of a large file ends soon after the user asked.
    const auto open = [&](int mode) {
      const HRESULT hr = CreateAVIReadHandlerAVI2(
          &h, path, [this](const char16_t* t) { WriteLogLine(QString::fromUtf16(t)); },
          [this, &h](int permille) {
            if (Stopped.load() && h) h->Abort();
            if (IndexMode == kAviIndexRebuild) ReportProgress(permille / 2);
          },
          mode, 0);
      std::lock_guard lock(ReaderMutex);
      Reader = h;
      return hr;
    };
    HRESULT hr = open(IndexMode);
    if (SUCCEEDED(hr) && Reader && IndexMode == kAviIndexNever && Reader->IndexMissing && !Stopped.load()) {
      // The index chunk is there but unreadable: without a rebuild the file
      // would give nothing to copy.
      LogDamagedFile(path);
      ReleaseSource();
      // ReleaseSource dropped the handler h still names; the creator would
      // release whatever h holds a second time.
      h = nullptr;
      IndexMode = kAviIndexUseFile;
      hr = open(IndexMode);
    } else if (SUCCEEDED(hr) && Reader && !Reader->IndexMissing && Reader->IndexFaulty &&
               IndexMode != kAviIndexRebuild) {
      LogFaultyIndex(path);
    }
    if (FAILED(hr) || !Reader || Stopped.load()) {
      if (!Stopped.load()) LogFailure(QStringLiteral(" : Could not open the file : ") + orv::FileInfo(path).fileName());
      return false;
    }
    ReaderPath = path;
  }
  if (!ChooseStreams(streams)) return false;
  for (AviCopyStream& c : *streams) {
    if (!c.Video) continue;
    SnapStartToKeyFrame(c);
    if (MoveStartPastEmptyFrames) SkipEmptyStartFrames(c.ReadStream.get());
    break;
  }
  return true;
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
        c.H264 = IsAviH264Code(c.Info.fccHandler) || IsAviH264Code(comp);
        c.Handler = c.Info.fccHandler;
        const auto* f = static_cast<const uint8_t*>(fmt);
        BitstreamParseHeader(c.Handler, f, size, &c.Header, false);
        // The H.264 framing: what an avcC behind the picture header states
        // (length prefixes of its size), else found on each frame.
        if (c.H264 && size > 40) BitstreamParseHeader(AviFourCC("H264"), f + 40, size - 40, &c.Framing, true);
      }
      FreeAVIStreamFormat(&fmt);
    }
    streams->push_back(std::move(c));
  }
  if (streams->empty()) {
    LogFailure(QStringLiteral(" : Could not open a stream."));
    return false;
  }
  return true;
}

void SPdceAviRoot::SnapStartToKeyFrame(AviCopyStream& c) {
  IAVIReadStream* s = c.ReadStream.get();
  int64_t sample = s->TimeToSample(ClipStartMs);
  if (sample < 0 || s->End() <= 0) return;
  // A start past the last picture lies in it: it stays on screen while the
  // sound runs on.
  const bool pastLast = sample >= s->End();
  sample = std::min<int64_t>(sample, s->End() - 1);
  int32_t k = s->PrevKeyFrame(int32_t(sample + 1));
  // The start names the picture shown in its slot. MPEG-4 Part 2 keys stored
  // in decode order show after the B-frames stored behind them, which need
  // the pictures before the key: a start on one of those B-frames goes back
  // to the key before, whose group shows it.
  while (k > 0 && k + AviBFramesBehind(s, c.Handler, c.Header, k) > sample) {
    const int32_t earlier = s->PrevKeyFrame(k);
    if (earlier < 0 || earlier >= k) break;
    k = earlier;
  }
  if (k >= 0 && (k != sample || pastLast)) {
    ClipStartMs = int32_t(std::clamp<int64_t>(s->SampleToTime(k), 0, INT32_MAX));
    SettleStartTime(s, k);
  }
}

void SPdceAviRoot::SettleStartTime(IAVIReadStream* s, int64_t k) {
  const auto isKeyAt = [&](int64_t ms) {
    const int64_t n = s->TimeToSample(ms);
    return n >= 0 && n < s->End() && s->IsKeyFrame(int32_t(n));
  };
  if (isKeyAt(ClipStartMs)) return;
  for (const int64_t d : {1, -1, 2, -2}) {
    if (k + d < 0) continue;
    const int64_t ms = s->SampleToTime(k + d);
    if (ms >= 0 && ms <= INT32_MAX && isKeyAt(ms)) {
      ClipStartMs = int32_t(ms);
      return;
    }
  }
}

void SPdceAviRoot::SkipEmptyStartFrames(IAVIReadStream* s) {
  int64_t n = s->TimeToSample(ClipStartMs);
  if (n < 0 || n >= s->End()) return;
  if (ClipStartMs > 0 && !s->IsKeyFrame(int32_t(n))) return;
  for (; n + 1 < s->End() && n < INT32_MAX; ++n) {
    int32_t bytes = 0, samples = 0;
    if (s->Read(n, 1, nullptr, 0, &bytes, &samples) != S_OK || bytes != 0) return;
    const int64_t next = s->SampleToTime(n + 1);
    if (ClipEndMs != 0 && next >= ClipEndMs) return;
    if (s->IsKeyFrame(int32_t(n + 1))) {
      ClipStartMs = int32_t(std::clamp<int64_t>(next, 0, INT32_MAX));
      SettleStartTime(s, n + 1);
      return;
    }
  }
}

void SPdceAviRoot::SetUpCopyStreams(std::vector<AviCopyStream>& streams, int32_t startMs, int32_t endMs) {
  RangeMs = 1;
  InterleaveStepMs = 0;
  for (AviCopyStream& c : streams) {
    if (!c.Video || c.Info.dwRate == 0) continue;
    const double frameMs = std::trunc(double(c.Info.dwScale) * 1000.0 / double(c.Info.dwRate) + 0.49);
    InterleaveStepMs = std::max(InterleaveStepMs, int32_t(std::min(frameMs, 1e6)));
  }
  if (InterleaveStepMs < 1) InterleaveStepMs = 500;
  for (AviCopyStream& c : streams) {
    IAVIReadStream* s = c.ReadStream.get();
    c.CurrentSample = std::clamp<int64_t>(s->TimeToSample(startMs), 0, s->End());
    // The clip ends before the sample that starts at endMs.
    c.EndSample = endMs > 0 ? std::min<int64_t>(s->TimeToSample(endMs), s->End()) - 1 : s->End() - 1;
    c.FramedBlock = FramedBlockSize(s, c.Info);
    if (c.FramedBlock != 0) {
      // Whole chunks only: the range starts and ends at the chunk boundaries
      // nearest to its times.
      c.CurrentSample = NearestChunkStart(c, c.CurrentSample);
      c.EndSample = NearestChunkStart(c, c.EndSample + 1) - 1;
    }
    c.RangeStartSample = c.CurrentSample;
    c.RangeSampleCount = std::max<int64_t>(c.EndSample - c.RangeStartSample + 1, 0);
    c.FirstFramePending = c.Video;
    c.FirstFrameWritten = false;
    c.StartMs = int32_t(std::clamp<int64_t>(s->SampleToTime(c.RangeStartSample), 0, INT32_MAX));
    c.EndMs = int32_t(std::clamp<int64_t>(s->SampleToTime(c.EndSample + 1), 0, INT32_MAX));
    RangeMs = std::max(RangeMs, c.EndMs - c.StartMs + 1);
    // Audio goes about one interleave step a read.
    c.SamplesPerRead = 1;
    if (!c.Video && c.Info.dwRate != 0 && c.Info.dwScale != 0) {
      const double perSample = double(c.Info.dwScale) * 1000.0 / double(c.Info.dwRate);
      c.SamplesPerRead = int32_t(std::clamp(std::trunc(InterleaveStepMs / perSample + 0.49), 1.0, double(1 << 20)));
    }
  }
}

int64_t SPdceAviRoot::NearestChunkStart(AviCopyStream& c, int64_t n) {
  IAVIReadStream* s = c.ReadStream.get();
  if (c.FramedBlock == 0 || n <= 0 || n >= s->End()) return n;
  const int64_t start = ChunkStartOf(s, n, c.FramedBlock);
  if (start == n) return n;
  const int64_t length = ChunkSamplesAt(s, start, c.FramedBlock);
  return n - start > length / 2 ? std::min(start + length, s->End()) : start;
}

int32_t SPdceAviRoot::AudioReadLength(AviCopyStream& c, int64_t at) {
  int64_t n = c.SamplesPerRead;
  // Framed sound is read a chunk at a time, so that every chunk written
  // starts on a frame.
  if (c.FramedBlock != 0) n = std::max<int64_t>(ChunkSamplesAt(c.ReadStream.get(), at, c.FramedBlock), 1);
  return int32_t(std::clamp<int64_t>(std::min(n, c.EndSample - at + 1), 1, INT32_MAX));
}

bool SPdceAviRoot::GrowBuffer(int64_t bytes) {
  if (bytes <= int64_t(Buffer.size())) return true;
  try {
    Buffer.resize(size_t(bytes));
  } catch (const std::bad_alloc&) {
    LogAnsi("Memory error.");
    return false;
  }
  return true;
}

int32_t SPdceAviRoot::FrameTypeAt(AviCopyStream& c, int64_t sample, bool* empty, bool* readOk) {
  FrameBytes = 0;
  *empty = false;
  *readOk = false;
  IAVIReadStream* s = c.ReadStream.get();
  int32_t bytes = 0, samples = 0;
  if (s->Read(sample, 1, nullptr, 0, &bytes, &samples) != S_OK) return kPictureNone;
  if (bytes <= 0) {
    *readOk = true;
    *empty = true;
    return kPictureNone;
  }
  if (!GrowBuffer(bytes)) return kPictureNone;
  if (s->Read(sample, 1, Buffer.data(), int32_t(Buffer.size()), &bytes, &samples) != S_OK || samples < 1) {
    return kPictureNone;
  }
  *readOk = true;
  FrameBytes = bytes;
  return BitstreamGetFrameType(c.Handler, Buffer.data(), bytes, bytes, &c.Header);
}

void SPdceAviRoot::AdjustClipEnd(std::vector<AviCopyStream>& streams, int32_t askedStartMs) {
  EndAdjusted = false;
  RequestedEndMs = 0;
  for (AviCopyStream& c : streams) c.BlankSample = -1;
  if (ClipEndMs <= 0) return;
  auto video = std::find_if(streams.begin(), streams.end(), [](const AviCopyStream& c) { return c.Video; });
  if (video == streams.end()) return;
  IAVIReadStream* s = video->ReadStream.get();
  const int64_t videoEnd = s->SampleToTime(s->End());
  if (videoEnd < ClipEndMs) {
    // A clip whose whole range lies past the last picture (a slide show's
    // still under its sound) shows that picture throughout: it ends where
    // the file does. Otherwise it ends with its pictures.
    int64_t endMs = videoEnd;
    if (videoEnd <= askedStartMs)
      for (const AviCopyStream& c : streams)
        if (IAVIReadStream* other = c.ReadStream.get()) endMs = std::max(endMs, other->SampleToTime(other->End()));
    ClipEndMs = int32_t(std::clamp<int64_t>(endMs, 0, ClipEndMs));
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
  // MPEG-4 Part 2: when the clip's last stored frame is itself the
  // reference frame those B-frames refer to, it is shown after them, past
  // the clip's end, and no frame of the clip refers to it: it becomes an
  // empty frame (the clip keeps its length) instead of pulling the B-frames
  // in. H.264 shows the first of those B-frames in the clip's last slot, so
  // there, as in every other case, the B-frames that follow the end come
  // along (and the reference frame they need stays whole): no picture of
  // the range is skipped.
  const int64_t last = first - 1;
  const int64_t clipFirst = s->TimeToSample(ClipStartMs);
  if (!video->H264 && last > clipFirst && last < s->End()) {
    bool empty = false, ok = false;
    const int32_t type = FrameTypeAt(*video, last, &empty, &ok);
    if (ok && !empty && type != kPictureNone && type != kPictureB && type != kPictureBI &&
        !video->ReadStream->IsKeyFrame(int32_t(last))) {
      video->BlankSample = last;
      return;
    }
  }
  // An AVI whose rate is a multiple of its picture rate gives every picture
  // several slots, the first holding it and the rest empty (ffmpeg writes
  // two a picture for H.264 with B-frames it copies from another
  // container): the last B-frame taken keeps its empty slots, as many as
  // follow the clip's own last frame, so that the next clip starts on a
  // picture's first slot and shows its pictures at their own times.
  const auto isEmpty = [s](int64_t n) {
    int32_t bytes = 0, samples = 0;
    return s->Read(n, 1, nullptr, 0, &bytes, &samples) == S_OK && bytes == 0;
  };
  int64_t slotsAPicture = 1;
  while (slotsAPicture < 10 && first - slotsAPicture > clipFirst && isEmpty(first - slotsAPicture)) ++slotsAPicture;
  int64_t after = first + bFrames;
  while (after < s->End() && after < first + bFrames + slotsAPicture - 1 && isEmpty(after)) ++after;
  EndAdjusted = true;
  RequestedEndMs = ClipEndMs;
  ClipEndMs = int32_t(std::min<int64_t>(s->SampleToTime(after), INT32_MAX));
}

bool SPdceAviRoot::WriteChunk(AviCopyStream& c, uint32_t flags, const uint8_t* data, int32_t bytes, int32_t samples) {
  if (c.OutStream->Write(flags, data, unsigned(std::max(bytes, 0)), unsigned(std::max(samples, 1))) != 0) {
    LogFailure(QStringLiteral(" : ") + Writer->FailureText());
    return false;
  }
  c.CurrentSample += std::max(samples, 1);
  return true;
}

bool SPdceAviRoot::CopyVideoBitstream(AviCopyStream& c) {
  c.FirstFramePending = false;
  // The clip's first frame, already written (with its parameter sets) by
  // CopyVideoH264, counts as the first frame of the survey.
  const bool firstWritten = c.FirstFrameWritten;
  c.FirstFrameWritten = false;
  if (!BitstreamIsSupported(c.Handler)) return firstWritten ? true : ReadVideoFrame(c);
  IAVIReadStream* s = c.ReadStream.get();
  const int64_t clipFirst = c.RangeStartSample;
  // A stored frame is a keyframe by the bitstream itself for H.264 (an IDR
  // picture: nothing after it refers to frames before it), by the index flag
  // for the other families. The clip's own first frame ends nothing there:
  // a non-IDR H.264 key (an open GOP) and an MPEG-4 key alike may be
  // followed by B-frames that refer to the frame before the cut.
  const auto isKey = [&](int64_t n) {
    if (c.H264) return BitstreamIsKeyFrame(c.Handler, Buffer.data(), FrameBytes, FrameBytes, &c.Header);
    return n != clipFirst && s->IsKeyFrame(int32_t(n));
  };
  // Survey: B-frames among the first frames, before the first keyframe. On
  // a clip that starts on a key only the B-frames stored right after the key
  // are shown before it; B-frames after a later frame are shown after the key
  // and refer to it.
  const bool startsOnKey = s->IsKeyFrame(int32_t(clipFirst));
  int bFrames = 0, leading = firstWritten ? 1 : 0;
  for (int64_t n = c.CurrentSample; n < c.CurrentSample + 10 && n <= c.EndSample; ++n) {
    bool empty = false, ok = false;
    const int32_t type = FrameTypeAt(c, n, &empty, &ok);
    if (!ok) break;
    if (empty) continue;
    if (isKey(n)) break;
    if (type == kPictureB || type == kPictureBI) {
      ++bFrames;
    } else if (bFrames > 0 || (startsOnKey && leading > 0)) {
      break;
    } else if (++leading == 5) {
      break;
    }
  }
  if (bFrames == 0 || bFrames < leading) return firstWritten ? true : ReadVideoFrame(c);
  // Those B-frames refer to frames before the cut: they become empty frames,
  // which keep the clip's timing and show the frame before them.
  bool metB = false, wroteFrame = firstWritten;
  int others = firstWritten ? 1 : 0;
  for (int copied = 0; copied < 20 && c.CurrentSample <= c.EndSample; ++copied) {
    bool empty = false, ok = false;
    const int32_t type = FrameTypeAt(c, c.CurrentSample, &empty, &ok);
    if (!ok) break;
    if (!empty && isKey(c.CurrentSample)) break;
    if (empty || type == kPictureB || type == kPictureBI) {
      metB = metB || !empty;
      if (!WriteChunk(c, 0, nullptr, 0, 1)) return false;
      continue;
    }
    if (metB) break;
    if (!WriteChunk(c, s->IsKeyFrame(int32_t(c.CurrentSample)) ? 0x10 : 0, Buffer.data(), FrameBytes, 1)) return false;
    wroteFrame = true;
    if (++others == 5) break;
  }
  return wroteFrame || c.CurrentSample > c.EndSample ? true : ReadVideoFrame(c);
}

bool SPdceAviRoot::CopyVideoH264(std::vector<AviCopyStream>& streams) {
  for (AviCopyStream& c : streams) {
    if (!c.Video || !c.H264) continue;
    // A clip from the stream's start has the stream's own first keyframe.
    if (c.CurrentSample == 0 || c.CurrentSample > c.EndSample) return true;
    IAVIReadStream* s = c.ReadStream.get();
    std::vector<uint8_t> first;
    const int32_t firstBytes = ReadWholeSample(s, c.CurrentSample, first);
    if (firstBytes <= 0) return true;
    BitstreamHeaderInfo framing = c.Framing;
    if (H264HasParamSets(first.data(), firstBytes, &framing)) return true;
    std::vector<uint8_t> key;
    int64_t k = c.CurrentSample;
    for (;;) {
      const int32_t prev = s->PrevKeyFrame(int32_t(k));
      if (prev < 0 || prev == k) break;
      k = prev;
      const int32_t keyBytes = ReadWholeSample(s, k, key);
      if (keyBytes <= 0) break;
      ParamSetTable table;
      InitParamSetTable(table);
      framing = c.Framing;
      const bool found = H264ParseParamSets(key.data(), keyBytes, &framing, table) && table.spsCount > 0 &&
                         table.ppsCount > 0 && table.paramSetEnd && table.dataStart;
      const size_t prefix = found ? size_t(table.paramSetEnd - table.dataStart) : 0;
      FreeParamSetTable(table);
      if (!found) continue;
      // Everything of that keyframe up to its last parameter set (in the
      // stream's own framing), then the clip's first frame: one keyframe.
      std::vector<uint8_t> chunk(key.begin(), key.begin() + std::ptrdiff_t(prefix));
      chunk.insert(chunk.end(), first.begin(), first.begin() + firstBytes);
      if (!WriteChunk(c, 0x10, chunk.data(), int32_t(chunk.size()), 1)) return false;
      // The B-frames after this key are still checked: after a non-IDR key
      // (an open GOP) they refer to the frames before the cut.
      c.FirstFrameWritten = true;
      break;
    }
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

bool SPdceAviRoot::ReadAudioChunk(AviCopyStream& c) {
  IAVIReadStream* s = c.ReadStream.get();
  int64_t at = c.CurrentSample;
  int32_t bytes = 0, samples = 0;
  bool sized = false;
  for (int tries = 0; tries < 10000; ++tries) {
    if (at > c.EndSample) break;
    const int32_t want = AudioReadLength(c, at);
    if (s->Read(at, want, nullptr, 0, &bytes, &samples) == S_OK) {
      sized = true;
      break;
    }
    // An unreadable chunk may stand for many samples: one try passes it.
    const int64_t pos = s->GetSamplePosition(at);
    ++at;
    while (pos >= 0 && at <= c.EndSample && s->GetSamplePosition(at) == pos) ++at;
  }
  // Samples that could not be read and cannot be filled are left out, and
  // the log names them.
  auto leaveOut = [&](int64_t last) {
    WriteLogLine(QStringLiteral("* %1 stream %2 : samples %3 - %4 cannot be read and are left out.")
                     .arg(KindText(c))
                     .arg(c.Index)
                     .arg(c.CurrentSample)
                     .arg(last));
  };
  if (at > c.EndSample) {
    if (at == c.CurrentSample) {
      c.CurrentSample = c.EndSample + 1;
      return true;
    }
    // Nothing readable up to the end of the range: as with nothing readable
    // within reach, the two-thirds rule below decides.
    sized = false;
  }
  if (sized && at > c.CurrentSample) {
    bool filled = false;
    if (!FillUnreadableAudio(c, at, &filled)) return false;
    if (!filled) leaveOut(at - 1);
    c.CurrentSample = at;
  }
  // Without a readable sample within 10,000 the read below fails too, and
  // the two-thirds rule decides.
  samples = 0;
  // The bytes are written before anything else is read, so they may stay
  // in the reader's read-ahead rather than be copied out of it.
  const uint8_t* data = nullptr;
  if (sized && GrowBuffer(bytes)) {
    const int32_t want = AudioReadLength(c, c.CurrentSample);
    if (s->ReadView(c.CurrentSample, want, Buffer.data(), int32_t(Buffer.size()), &data, &bytes, &samples) != S_OK)
      samples = 0;
  } else if (sized) {
    return false;  // the memory error is logged
  }
  if (samples > 0) return WriteChunk(c, 0, data, bytes, samples);
  // Nothing readable within reach. Late in the range the rest is given up
  // (the output keeps what was copied); earlier the run fails.
  if (c.CurrentSample - c.RangeStartSample < 2 * (c.RangeSampleCount / 3)) {
    LogAnsi(c.Video ? "Video stream error." : "Audio stream error.");
    return false;
  }
  WriteLogLine(QStringLiteral("* %1 stream %2 : cannot be read from sample %3 on; the stream ends there.")
                   .arg(KindText(c))
                   .arg(c.Index)
                   .arg(c.CurrentSample));
  c.CurrentSample = c.EndSample + 1;
  return true;
}

bool SPdceAviRoot::FillUnreadableAudio(AviCopyStream& c, int64_t readable, bool* filled) {
  *filled = false;
  IAVIReadStream* s = c.ReadStream.get();
  const int64_t first = c.CurrentSample, last = readable - 1;
  const int64_t count = readable - first;
  uint32_t q = 0;
  const int32_t bits = PcmBits(s, &q);
  if (bits <= 0) {
    // Compressed sound: the next readable chunk (one or more whole frames)
    // stands in for each unreadable one. An unreadable chunk counts as long
    // as the chunk before it, so as many copies as fill the samples left out
    // keep everything after them at its time.
    const int64_t length = ChunkSamplesAt(s, readable, c.Info.dwSampleSize ? q : 0);
    if (length <= 0 || length > INT32_MAX) return true;
    int32_t bytes = 0, samples = 0;
    if (s->Read(readable, int32_t(length), nullptr, 0, &bytes, &samples) != S_OK || bytes <= 0) return true;
    if (!GrowBuffer(bytes)) return false;
    if (s->Read(readable, int32_t(length), Buffer.data(), int32_t(Buffer.size()), &bytes, &samples) != S_OK ||
        samples < 1) {
      return true;
    }
    const int64_t copies = std::max<int64_t>(1, (count + samples / 2) / samples);
    WriteLogLine(QStringLiteral("* %1 stream %2 : samples %3 - %4 cannot be read; sample %5 is written in their place.")
                     .arg(KindText(c))
                     .arg(c.Index)
                     .arg(first)
                     .arg(last)
                     .arg(readable));
    for (int64_t i = 0; i < copies; ++i) {
      if (!WriteChunk(c, 0, Buffer.data(), bytes, samples)) return false;
    }
    c.CurrentSample = readable;
  } else {
    // Plain PCM: the reader gives each unreadable chunk the length of the
    // chunk before it, so silence of exactly the samples left out keeps
    // everything after them at its time.
    if (count * q > INT32_MAX) return true;
    std::vector<uint8_t> silence;
    const int64_t piece = std::max<int64_t>(1, std::min<int64_t>(count, (1 << 20) / q));
    try {
      silence.assign(size_t(piece * q), bits == 8 ? 0x80 : 0x00);
    } catch (const std::bad_alloc&) {
      LogAnsi("Memory error.");
      return false;
    }
    WriteLogLine(QStringLiteral("* %1 stream %2 : samples %3 - %4 cannot be read; they are written as silence.")
                     .arg(KindText(c))
                     .arg(c.Index)
                     .arg(first)
                     .arg(last));
    for (int64_t done = 0; done < count;) {
      const int64_t n = std::min(piece, count - done);
      if (!WriteChunk(c, 0, silence.data(), int32_t(n * q), int32_t(n))) return false;
      done += n;
    }
  }
  c.CurrentSample = readable;
  *filled = true;
  return true;
}

bool SPdceAviRoot::ReadVideoFrame(AviCopyStream& c) {
  IAVIReadStream* s = c.ReadStream.get();
  int64_t at = c.CurrentSample;
  int32_t bytes = 0, samples = 0;
  int tries = 0;
  for (; tries < 400; ++tries, ++at) {
    if (at > c.EndSample) {
      // Nothing readable up to the end: the frames left are lost.
      if (at > c.CurrentSample) {
        WriteLogLine(QStringLiteral("* %1 stream %2 : frames %3 - %4 cannot be read and are left out.")
                         .arg(KindText(c))
                         .arg(c.Index)
                         .arg(c.CurrentSample)
                         .arg(at - 1));
      }
      c.CurrentSample = c.EndSample + 1;
      return true;
    }
    if (s->Read(at, 1, nullptr, 0, &bytes, &samples) == S_OK) break;
  }
  samples = 0;
  // As with sound, the frame is written before the next read.
  const uint8_t* data = nullptr;
  if (tries < 400) {
    if (!GrowBuffer(bytes)) return false;
    if (s->ReadView(at, 1, Buffer.data(), int32_t(Buffer.size()), &data, &bytes, &samples) != S_OK) samples = 0;
  }
  if (samples < 1) {
    if (at < c.EndSample) {
      LogAnsi(c.Video ? "Video stream error." : "Stream error.");
      return false;
    }
    c.CurrentSample = c.EndSample + 1;
    return true;
  }
  if (at > c.CurrentSample) {
    // The frame due cannot be read: the next readable one stands in for it,
    // so the stream keeps its frame count and its timing.
    WriteLogLine(QStringLiteral("* %1 stream %2 : frame %3 cannot be read; frame %4 is written in its place.")
                     .arg(KindText(c))
                     .arg(c.Index)
                     .arg(c.CurrentSample)
                     .arg(at));
  }
  // The clip's last frame, shown only after the frames past the clip's end.
  if (at == c.BlankSample && at == c.CurrentSample) return WriteChunk(c, 0, nullptr, 0, 1);
  return WriteChunk(c, s->IsKeyFrame(int32_t(at)) ? 0x10 : 0, data, bytes, samples);
}

bool SPdceAviRoot::ReadFirstVideoFrame(AviCopyStream& c) {
  IAVIReadStream* s = c.ReadStream.get();
  int32_t bytes = 0, samples = 0;
  if (c.CurrentSample != 0 || !c.Video || s->Read(0, 1, nullptr, 0, &bytes, &samples) != S_OK || bytes != 0) {
    return ReadVideoFrame(c);
  }
  // An empty frame 0 shows nothing until the first keyframe: that keyframe
  // is written in its place too. The frame stays, rather than the copy
  // starting past it, so the output keeps the source's frame count.
  for (int64_t i = 1; i < 300 && i < s->End(); ++i) {
    if (s->Read(i, 1, nullptr, 0, &bytes, &samples) != S_OK) break;
    if (!s->IsKeyFrame(int32_t(i)) || bytes <= 0) continue;
    if (i > c.EndSample) {
      c.CurrentSample = c.EndSample + 1;
      return true;
    }
    if (!GrowBuffer(bytes)) return false;
    if (s->Read(i, 1, Buffer.data(), int32_t(Buffer.size()), &bytes, &samples) != S_OK || samples < 1) {
      if (i < c.EndSample) {
        LogAnsi("Video stream error.");
        return false;
      }
      break;
    }
    WriteLogLine(QStringLiteral("* %1 stream %2 : frame 0 is empty; frame %3 is written in its place.")
                     .arg(KindText(c))
                     .arg(c.Index)
                     .arg(i));
    return WriteChunk(c, 0x10, Buffer.data(), bytes, 1);
  }
  return ReadVideoFrame(c);
}

bool SPdceAviRoot::CopyChunk(AviCopyStream& c) {
  if (!c.Video) return ReadAudioChunk(c);
  if (c.FirstFramePending) return CopyVideoBitstream(c);
  return ReadVideoFrame(c);
}

void SPdceAviRoot::UpdateProgress() {
  const int64_t permille = int64_t(InterleaveMs) * 1000 / std::max(RangeMs, 1);
  if (uint32_t(permille) > uint32_t(LastPermille)) {
    LastPermille = int32_t(permille);
    ReportProgress(LastPermille);
  }
  InterleaveMs = std::min(InterleaveMs + InterleaveStepMs, RangeMs);
}

bool SPdceAviRoot::CopyInterleaved(std::vector<AviCopyStream>& streams) {
  if (!GrowBuffer(1 << 16)) return false;
  InterleaveMs = 0;
  std::vector<AviCopyStream*> active;
  for (AviCopyStream& c : streams) active.push_back(&c);
  // Each cycle copies every stream up to the interleave time, the last
  // stream first, then the time moves on by one step.
  while (!active.empty()) {
    if (Stopped.load()) return false;
    const int32_t now = InterleaveMs;
    const bool last = now >= RangeMs;
    UpdateProgress();
    for (size_t i = active.size(); i-- > 0;) {
      AviCopyStream& c = *active[i];
      IAVIReadStream* s = c.ReadStream.get();
      while (c.CurrentSample <= c.EndSample && (last || s->SampleToTime(c.CurrentSample) - c.StartMs <= now)) {
        if (!CopyChunk(c)) return false;
      }
      if (c.CurrentSample > c.EndSample) active.erase(active.begin() + std::ptrdiff_t(i));
    }
  }
  return true;
}

bool SPdceAviRoot::FinishOutput() {
  if (!Writer) return false;
  const bool ok = Writer->Finalize();
  if (!ok) LogFailure(QStringLiteral(" : ") + Writer->FailureText());
  return ok;
}

// ---------------------------------------------------------------------------
// Join.

SPdceLLessAvi::SPdceLLessAvi() { IndexMode = kAviIndexNever; }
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
        c.CurrentSample = NearestChunkStart(c, std::max<int64_t>(s->TimeToSample(start - std::min(d, start)), 0));
      } else {
        // Nothing earlier to take: write the clip's first d ms twice.
        const int64_t endSample = c.EndSample;
        const int64_t upTo = s->TimeToSample(start + d);
        c.EndSample = std::min(c.FramedBlock ? NearestChunkStart(c, upTo + 1) - 1 : upTo, endSample);
        while (c.CurrentSample <= c.EndSample) {
          if (!ReadAudioChunk(c)) return false;
        }
        c.EndSample = endSample;
        c.CurrentSample = c.RangeStartSample;
      }
    } else if (d < -kSlackMs) {
      // The audio so far is long: start this clip's audio later, but keep at
      // least its last 30 ms.
      const int64_t later = start - d < end - kSlackMs ? start - d : end - kSlackMs;
      c.CurrentSample =
          std::clamp<int64_t>(NearestChunkStart(c, s->TimeToSample(later)), c.RangeStartSample, c.EndSample + 1);
    }
  }
  return true;
}

void SPdceLLessAvi::UpdateProgress() {
  // Progress runs over the whole join.
  const int64_t permille = (DoneMs + InterleaveMs) * 1000 / std::max<int64_t>(TotalMs, 1);
  if (uint32_t(permille) > uint32_t(LastPermille)) {
    LastPermille = int32_t(std::min<int64_t>(permille, 1000));
    ReportProgress(LastPermille);
  }
  InterleaveMs = std::min(InterleaveMs + InterleaveStepMs, RangeMs);
}

HRESULT SPdceLLessAvi::Produce() {
  Log(GetLangText("Base", "Initialization") + " ...");
  if (!CheckClipFilesExist(this, Clips) || !CheckDestinationNotSource(this, Clips)) return E_FAIL;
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
    ClipStartMs = std::max(clip->StartTime, 0);
    ClipEndMs = clip->EndTime;
    // The clip's heading comes first: what opening and copying it reports
    // (a damaged index, frames or sound filled in) stands under it.
    LogAnsi("");
    WriteLogLine(GetLangText("Orve1", "Clip") + " " + QString::number(n + 1));
    if (!OpenSource(clip->FileName, &streams)) return E_FAIL;
    // A clip whose start lies at or past the end of its file (the file was
    // replaced by a shorter one since the clip was made) holds no picture of
    // its range: the copy would go back to the file's last key. Inside the
    // file the last picture stays on screen while the other streams run on
    // (a slide show's still and its sound), whatever length it states.
    if (std::any_of(streams.begin(), streams.end(), [](const AviCopyStream& c) { return c.Video; })) {
      int64_t fileEndMs = 0;
      for (const AviCopyStream& c : streams) {
        IAVIReadStream* s = c.ReadStream.get();
        if (s) fileEndMs = std::max<int64_t>(fileEndMs, s->SampleToTime(s->End()));
      }
      if (int64_t(std::max(clip->StartTime, 0)) >= fileEndMs) {
        LogAnsi("Failed : The clip holds no picture of its range.");
        return E_FAIL;
      }
    }
    const int32_t askedEnd = ClipEndMs;
    AdjustClipEnd(streams, std::max(clip->StartTime, 0));
    if (askedEnd > 0) TotalMs += int64_t(ClipEndMs) - askedEnd;
    if (n == 0) {
      if (!CreateOutput(streams, staged.TempPath())) return E_FAIL;
      Reference = std::make_unique<KsMediaInfo>();
      if (!DescribeStreams(streams, clip->FileName, Reference.get())) return E_FAIL;
      for (const AviCopyStream& c : streams) OutStreams.push_back(c.OutStream);
    } else if (!MatchStreams(streams, clip->FileName)) {
      return E_FAIL;
    }
    SetUpCopyStreams(streams, ClipStartMs, ClipEndMs);
    int64_t endMs = 0;
    for (const AviCopyStream& c : streams) endMs = std::max<int64_t>(endMs, c.EndMs);
    // A start moved back to its keyframe copies that much more: the
    // progress counts it, so it does not reach its end before the copy.
    if (ClipStartMs != std::max(clip->StartTime, 0)) TotalMs += int64_t(std::max(clip->StartTime, 0)) - ClipStartMs;
    clip->AdjustedStart = ClipStartMs;
    // The range asked for (a clip without an end runs to the file's end),
    // with the start moved to its keyframe only when the clip does not
    // report the moved start on a line of its own.
    const int32_t rangeEnd = clip->EndTime > 0 ? clip->EndTime : int32_t(endMs);
    const int32_t shownStart =
        clip->ReportAdjust == 0 && clip->AdjustedStart < clip->StartTime ? clip->AdjustedStart : clip->StartTime;
    LogIndented(ClipRangeText(shownStart, rangeEnd) + orv::FileInfo(clip->FileName).fileName(), 3);
    if (clip->ReportAdjust == 1 && clip->AdjustedStart < clip->StartTime - 3000) {
      LogIndented(ClipRangeText(clip->AdjustedStart, rangeEnd) + GetLangText("Orve1", "AdjustedTime"), 3);
    }
    if (n == 0) WrittenMs.assign(streams.size(), 0);
    if (!AlignAudioStreams(streams)) return E_FAIL;
    if (!CopyVideoH264(streams)) return E_FAIL;
    if (!CopyInterleaved(streams)) return E_FAIL;
    for (const AviCopyStream& c : streams) {
      WrittenMs[size_t(c.Index)] = c.OutStream->SampleToTime(c.OutStream->GetSampleCount());
    }
    DoneMs += std::max<int64_t>(endMs - ClipStartMs, 0);
    clip->EndTime = int32_t(endMs);
    ReportClipDone(clip);
    streams.clear();
  }
  ReleaseSource();
  if (Stopped.load() || !FinishOutput()) return E_FAIL;
  Writer.reset();
  if (!ClaimCommit()) return E_FAIL;
  if (!staged.Commit(&reason)) {
    LogFailure(QStringLiteral(" : ") + reason);
    return E_FAIL;
  }
  ReportProgress(1000);
  return S_OK;
}

HRESULT SPdceLLessAvi::Run() {
  if (!Clips) return E_FAIL;
  // A list without clips writes nothing and completes.
  HRESULT result = Clips->empty() ? S_OK : Produce();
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
    // The repair never writes over its own source, by any name.
    if (!CheckDestinationNotSource(this, nullptr)) break;
    StagedOutput staged;
    QString reason;
    if (staged.Begin(DestinationPath, &reason) != StagedOutput::Result::Ready) {
      LogFailure(QStringLiteral(" : ") + reason);
      break;
    }
    std::vector<AviCopyStream> streams;
    ClipStartMs = 0;
    ClipEndMs = 0;
    if (!OpenSource(SourcePath, &streams)) break;
    Log(JoinLangWords(GetLangText("Base", "Completed"), GetLangText("Base", "Initialization")));
    if (!CreateOutput(streams, staged.TempPath())) break;
    LogAnsi("");
    LogAnsi("Writing ...");
    SetUpCopyStreams(streams, ClipStartMs, ClipEndMs);
    if (!CopyInterleaved(streams)) break;
    LogRecovered(streams);
    streams.clear();
    if (Stopped.load() || !FinishOutput()) break;
    Writer.reset();
    if (!ClaimCommit()) break;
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

void SPdceReindexAvi::LogRecovered(const std::vector<AviCopyStream>& streams) {
  // The file's length as its headers state it, against what the copy holds:
  // a file cut short or damaged over a long stretch gives much less, and the
  // user must see how much.
  auto main = std::find_if(streams.begin(), streams.end(), [](const AviCopyStream& c) { return c.Video; });
  if (main == streams.end()) main = streams.begin();
  if (main == streams.end() || !main->OutStream) return;
  const int64_t stated = main->ReadStream->SampleToTime(int64_t(main->Info.dwLength));
  const int64_t recovered = main->OutStream->SampleToTime(main->OutStream->GetSampleCount());
  if (stated <= 0) return;
  const int64_t percent = std::min<int64_t>(recovered * 100 / stated, 100);
  const auto ms = [](int64_t v) {
    const int32_t t = int32_t(std::clamp<int64_t>(v, 0, INT32_MAX));
    return FormatTimeHMS(t) + FormatMsecFraction(t);
  };
  LogAnsi("");
  WriteLogLine(QStringLiteral("* Recovered : %1 of %2 (%3%)")
                   .arg(ms(recovered))
                   .arg(ms(stated))
                   .arg(percent));
  if (recovered + 1000 < stated) {
    WriteLogLine(QStringLiteral("* The rest of the file could not be recovered."));
  }
}

bool SPdceReindexAvi::CopyChunk(AviCopyStream& c) {
  if (c.Video && c.CurrentSample == 0) return ReadFirstVideoFrame(c);
  return c.Video ? ReadVideoFrame(c) : ReadAudioChunk(c);
}

void SPdceReindexAvi::UpdateProgress() {
  // The index scan was the first half of the job.
  const int64_t permille = 500 + int64_t(InterleaveMs) * 500 / std::max(RangeMs, 1);
  if (uint32_t(permille) > uint32_t(LastPermille)) {
    LastPermille = int32_t(permille);
    ReportProgress(LastPermille);
  }
  InterleaveMs = std::min(InterleaveMs + InterleaveStepMs, RangeMs);
}

std::unique_ptr<SPdceRoot> SPdceLLessAviThread::CreateProducer() { return std::make_unique<SPdceLLessAvi>(); }
std::unique_ptr<SPdceRoot> SPdceReindexAviThread::CreateProducer() { return std::make_unique<SPdceReindexAvi>(); }

}  // namespace orv
