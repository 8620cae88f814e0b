#pragma once
// The ASF side of the ASF Reader source filter: a file opened with our
// synchronous ASF reader, its streams' media types (the layout of a
// DirectShow media type with its format block) and its compressed samples in
// file order, with a seek that starts on the video key frame at or before
// the wanted time. It is kept apart from the filter because the ASF layer and
// the DirectShow layer each name the media types in their own headers.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Com.h"

namespace orv {

class IWMSyncReader;

struct AsfStreamType {
  uint16_t number = 0;
  bool video = false;  // else audio
  GUID subtype{};
  GUID formattype{};
  bool fixedSize = false;
  bool temporal = false;
  uint32_t sampleSize = 0;
  std::vector<uint8_t> format;
};

struct AsfSample {
  uint16_t stream = 0;
  uint64_t time = 0;      // 100 ns, preroll removed
  uint64_t duration = 0;  // 100 ns, 0 when unknown
  bool key = false;
  std::vector<uint8_t> bytes;
};

class AsfSampleSource {
 public:
  AsfSampleSource() = default;
  ~AsfSampleSource();
  AsfSampleSource(const AsfSampleSource&) = delete;
  AsfSampleSource& operator=(const AsfSampleSource&) = delete;

  // Opens a regular file (UTF-16 path). False when it is no ASF file our
  // reader opens or it holds neither an audio nor a video stream.
  bool Open(const char16_t* path);
  // The audio and video streams, in the header's order.
  const std::vector<AsfStreamType>& Streams() const { return streams_; }
  // The play duration, preroll removed (100 ns); 0 when the header gives none.
  uint64_t Duration() const { return duration_; }

  // Delivery goes on from the latest video key frame at or before `time`
  // (100 ns), or from `time` when the file has no video stream.
  bool Seek(uint64_t time);
  enum class Result { Sample, End };
  // The next sample of any stream; End at the end of the data, also when the
  // data stops short of what the header states.
  Result Read(AsfSample* out);

 private:
  uint64_t KeyAtOrBefore(uint64_t time);
  // A video stream whose header states no frame time (as the muxers of
  // ffmpeg and GStreamer write them) is given the spacing of its first
  // pictures: the player steps a picture by it.
  void StateFrameTime();
  // The spacing of the video stream's first pictures (100 ns); 0 with fewer than two.
  uint64_t SpacingOfPictures();

  IWMSyncReader* reader_ = nullptr;
  std::vector<AsfStreamType> streams_;
  uint64_t duration_ = 0;
  uint16_t videoStream_ = 0;
};

}  // namespace orv
