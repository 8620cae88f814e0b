// The AVI keyframe index.

#include "mediainfo/SeekKeyAVI.h"

#include "bitstream/Bitstream.h"
#include "container/avi/AviBytes.h"
#include "container/avi/AviReader.h"
#include "mediainfo/AviChunkProbe.h"
#include "platform/NativePath.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace orv {

// Reads forward from the frame after sample and counts until it meets another picture type, an
// empty or unreadable frame, or the stream's end. With I B B P stored in slots 10 to 13, the
// answer for 10 is 2, so that key shows in slot 12.
int32_t AviBFramesBehind(IAVIReadStream* stream, uint32_t fourcc, const BitstreamHeaderInfo& header, int64_t sample) {
  if (!stream || sample < 0 || BitstreamCodecFamily(fourcc) != kFamilyMpeg4Asp) return 0;
  // More B-frames in a row than any encoder stores.
  constexpr int32_t kLongestRun = 16;
  constexpr int32_t kLargestFrame = 64 << 20;
  std::vector<uint8_t> work;
  int32_t run = 0;
  for (int64_t n = sample + 1; n < stream->End() && run < kLongestRun; ++n) {
    int32_t bytes = 0, samples = 0;
    // The call without a buffer only asks for the size, which is checked before any memory is
    // taken for it.
    if (stream->Read(n, 1, nullptr, 0, &bytes, &samples) < 0 || samples < 1 || bytes <= 0 || bytes > kLargestFrame)
      break;
    try {
      work.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
      break;
    }
    int32_t got = 0;
    samples = 0;
    if (stream->Read(n, 1, work.data(), bytes, &got, &samples) < 0 || samples < 1 || got <= 0) break;
    // A copy for each frame, so nothing the call does to the header reaches the next frame or the
    // caller.
    BitstreamHeaderInfo h = header;
    if (BitstreamGetFrameType(fourcc, work.data(), got, got, &h) != kPictureB) break;
    ++run;
  }
  return run;
}

SMediaSeekKeyAVIClass::SMediaSeekKeyAVIClass() {
  Kind = kSeekKeyAvi;
  Close();
}

SMediaSeekKeyAVIClass::~SMediaSeekKeyAVIClass() { ResetAVI(); }

// Frees the stream before the reader it came from. OpenReader also starts here, so opening again
// does not leak the previous pair.
void SMediaSeekKeyAVIClass::ResetAVI() {
  delete VideoStream;
  VideoStream = nullptr;
  Mpeg4FourCC = 0;
  Mpeg4Format.clear();
  ReleaseAVIReadHandler(&Reader);
}

void SMediaSeekKeyAVIClass::Reset() {
  ResetAVI();
  SMediaSeekKeyRootClass::Reset();
}

bool SMediaSeekKeyAVIClass::Open(const QString& fileName) {
  if (!OpenWith(fileName, [this] { return OpenReader(); })) return false;
  // Reader is set only once OpenWith has succeeded, and CheckKeyFlags needs the stream that
  // OpenReader chose.
  AviIndexMissing = Reader->IndexMissing ? 1 : 0;
  AviKeyFlagsUnreliable = CheckKeyFlags() ? 0 : 1;
  return true;
}

bool SMediaSeekKeyAVIClass::OpenReader() {
  ResetAVI();
  if (!orv::FileInfo(FileName).isFile()) return false;
  uint8_t hasIdx1 = 0, hasAvix = 0, hasIndx = 0;
  ProbeAviChunks(FileName, nullptr, &hasIdx1, &hasAvix, &hasIndx, nullptr);
  // A file with neither a legacy nor an OpenDML index is not indexed here.
  if (!hasIdx1 && !hasAvix && !hasIndx) return false;
  AviLogCallback log;
  if (OnMessage) log = [this](const char16_t* text) { DoLog(text); };
  if (CreateAVIReadHandlerAVI2(&Reader, FileName, log, {}, kAviIndexNever, 0) != S_OK) return false;
  AVIFILEINFOW fi{};
  if (Reader->GetFileInfo(&fi, sizeof fi) < 0) return false;
  // Stops at the first video stream, which the object keeps and ResetAVI deletes. The other
  // streams are deleted here, and the format block is freed on either path.
  for (uint32_t i = 0; i < fi.dwStreams && !VideoStream; ++i) {
    IAVIReadStream* s = Reader->GetStream(0, int(i));
    if (!s) continue;
    AVISTREAMINFOW si{};
    void* format = nullptr;
    int32_t formatSize = 0;
    if (s->ReadInfoAndFormat(&si, sizeof si, 0, &format, &formatSize) >= 0 && si.fccType == streamtypeVIDEO) {
      // The reader gives every stream a rate and a scale (15/1 where the file
      // states none); a reader that does not is not divided by.
      if (si.dwRate == 0 || si.dwScale == 0) {
        FreeAVIStreamFormat(&format);
        delete s;
        return false;
      }
      // The size is raised to at least 0 first, since a negative one would turn into a huge
      // size_t.
      const uint32_t compression =
          avi::FieldLe32(static_cast<const uint8_t*>(format), size_t(std::max(formatSize, 0)), fmtofs::kBiCompression);
      AllKeyFrames = IsIntraOnlyFourCC(compression) ? 1 : 0;
      // A rate of 30000 and a scale of 1001 give 29.97 frames a second and, with the fraction cut
      // off, a FrameMs of 33.
      FrameRate = float(si.dwRate) / float(si.dwScale);
      // In double: a crafted rate may give a frame longer than any int
      // holds, and 2147483647 has no float of its own.
      FrameMs = int32_t(std::min(double(si.dwScale) * 1000.0 / double(si.dwRate), 2147483647.0));
      if (BitstreamCodecFamily(si.fccHandler) == kFamilyMpeg4Asp) {
        // A FourCC other than 0 switches on the B-frame handling in KeyShownSample and
        // NextKeyTime. The format is copied because the block itself is freed below.
        Mpeg4FourCC = si.fccHandler;
        const auto* f = static_cast<const uint8_t*>(format);
        if (f && formatSize > 0) Mpeg4Format.assign(f, f + formatSize);
      }
      VideoStream = s;
    } else {
      delete s;
    }
    FreeAVIStreamFormat(&format);
  }
  return VideoStream != nullptr;
}

// Checks two things: the key that NextKeyFrame(0) names must be a key picture in the bitstream,
// and if it lies more than about 15 seconds in, the frames before it are searched for keys the
// index does not flag. Whatever cannot be judged counts as agreement, so Open reports unreliable
// flags only on evidence.
bool SMediaSeekKeyAVIClass::CheckKeyFlags() {
  if (!VideoStream) return true;
  AVISTREAMINFOW si{};
  void* format = nullptr;
  int32_t formatSize = 0;
  if (VideoStream->ReadInfoAndFormat(&si, sizeof si, 0, &format, &formatSize) < 0) {
    FreeAVIStreamFormat(&format);
    return true;
  }
  BitstreamHeaderInfo header{};
  BitstreamParseHeader(si.fccHandler, static_cast<const uint8_t*>(format), formatSize, &header, false);
  FreeAVIStreamFormat(&format);
  if (!BitstreamIsSupported(si.fccHandler) || si.dwRate == 0 || si.dwScale == 0) return true;
  // Frames in 15 seconds, nearly rounded to the nearest: 25 fps gives 375.49, so 375. The limit is
  // applied before the cast because converting a double too large for an int is undefined.
  const double windowF = double(si.dwRate) / double(si.dwScale) * 15 + 0.49;
  const int32_t window = windowF >= 2147483647.0 ? INT32_MAX : int32_t(windowF);
  const int32_t k = VideoStream->NextKeyFrame(0);
  if (k <= 0) return true;
  const bool gap = k > window;
  const qint64 fileSize = orv::FileInfo(FileName).size();
  std::vector<uint8_t> work;
  // Reads and analyses one frame: 1 key, 0 not key, -1 unreadable or not analysable.
  const auto analyse = [&](int32_t frame, bool* empty) -> int {
    *empty = false;
    int32_t bytes = 0, samples = 0;
    if (VideoStream->Read(frame, 1, nullptr, 0, &bytes, &samples) < 0 || samples < 1) return -1;
    // A frame without data is no evidence either way; the separate flag tells it from a picture
    // that is not a key.
    if (bytes <= 0) {
      *empty = true;
      return 0;
    }
    // The size comes from the file's index: no frame is larger than the file.
    if (qint64(bytes) > fileSize) return -1;
    try {
      // The buffer only grows and is shared by all frames, so the analysis below goes by got and
      // not by the buffer's size.
      if (work.size() < size_t(bytes)) work.resize(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    int32_t got = 0;
    samples = 0;
    if (VideoStream->Read(frame, 1, work.data(), int32_t(work.size()), &got, &samples) < 0 || samples < 1 || got <= 0)
      return -1;
    int32_t isKey = 0;
    if (BitstreamAnalyzeFrame(si.fccHandler, work.data(), got, got, &header, &isKey) == -1) return -1;
    return isKey ? 1 : 0;
  };
  bool result = true;
  bool empty = false;
  const int first = analyse(k, &empty);
  // An unreadable or empty frame does not count against the index.
  if (first == 0 && !empty) result = false;
  // A window of INT32_MAX rules out a gap, so the loop counter cannot overflow.
  if (gap && result) {
    for (int32_t f = 1; f <= window; ++f) {
      const int r = analyse(f, &empty);
      if (r < 0) break;
      if (empty) continue;
      if (r == 1 && !VideoStream->IsKeyFrame(f)) {
        result = false;
        break;
      }
    }
  }
  return result;
}

// Limits the reader's 64-bit time to the int32 range, where a plain cast could wrap to a wrong
// sign.
int32_t SMediaSeekKeyAVIClass::TimeOf(int64_t sample) {
  const int64_t t = VideoStream->SampleToTime(sample);
  return int32_t(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

int32_t SMediaSeekKeyAVIClass::SampleAt(int32_t ms) {
  const int64_t s = VideoStream->TimeToSample(ms);
  return int32_t(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

// Converts to a slot and back, which turns any time within a frame into that frame's own time.
int32_t SMediaSeekKeyAVIClass::FrameTime(int32_t ms) {
  if (!VideoStream) return -1;
  return TimeOf(SampleAt(ms));
}

int32_t SMediaSeekKeyAVIClass::NextFrameTime(int32_t ms) {
  if (!VideoStream) return -1;
  int64_t s = SampleAt(ms);
  // Steps no further than End(), so from the last frame the answer is the time of the stream's
  // end.
  if (s < VideoStream->End()) ++s;
  return TimeOf(s);
}

// A negative key passes through unchanged, as does any key of another codec. The header is parsed
// again on each call, and the frames behind the key are read from the file.
int64_t SMediaSeekKeyAVIClass::KeyShownSample(int64_t key) {
  if (!Mpeg4FourCC || key < 0) return key;
  BitstreamHeaderInfo header{};
  BitstreamParseHeader(Mpeg4FourCC, Mpeg4Format.data(), int32_t(Mpeg4Format.size()), &header, false);
  return key + AviBFramesBehind(VideoStream, Mpeg4FourCC, header, key);
}

int32_t SMediaSeekKeyAVIClass::PrevKeyTime(int32_t ms) {
  if (!VideoStream) return -1;
  const int32_t at = SampleAt(ms);
  // The latest key shown before the slot of ms; one stored before it may
  // show after it, behind its B-frames.
  int32_t k = VideoStream->PrevKeyFrame(at);
  // The comparison is strict: with keys stored at 0 and 10, the latter shown at 12, a search from
  // slot 12 rejects 10 and goes on to 0.
  while (k >= 0 && KeyShownSample(k) >= at) {
    const int32_t earlier = VideoStream->PrevKeyFrame(k);
    // Accepting only a smaller key makes the loop end even if the lookup returns the same one
    // again.
    k = earlier < k ? earlier : -1;
  }
  return TimeOf(KeyShownSample(k));
}

int32_t SMediaSeekKeyAVIClass::NextKeyTime(int32_t ms) {
  if (!VideoStream) return -1;
  const int32_t at = SampleAt(ms);
  // The first key shown after the slot of ms: the key stored at or before
  // it may still show after it, behind its B-frames.
  int32_t k = Mpeg4FourCC && at < INT32_MAX ? VideoStream->PrevKeyFrame(at + 1) : -1;
  // Other codecs arrive with k at -1 and go straight to the forward search.
  if (k < 0 || KeyShownSample(k) <= at) k = VideoStream->NextKeyFrame(at);
  while (k >= 0 && KeyShownSample(k) <= at) {
    const int32_t later = VideoStream->NextKeyFrame(k);
    // Only a larger key is accepted, so the loop always advances or ends.
    k = later > k ? later : -1;
  }
  return TimeOf(KeyShownSample(k));
}

}  // namespace orv
