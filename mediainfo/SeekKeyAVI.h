#pragma once
// Keyframe index of AVI files: every answer comes from the program's own AVI
// reader, whose index lists the keyframes. Opening also judges whether the
// file's index is missing and whether its keyframe flags can be trusted.

#include "mediainfo/SeekKeyDirect.h"

#include <cstdint>
#include <vector>

namespace orv {

class IAVIReadHandler;
class IAVIReadStream;
struct BitstreamHeaderInfo;

// MPEG-4 Part 2 video with B-frames stored in decode order, as ffmpeg writes
// it into AVI: a reference picture shows after the B-frames stored right
// behind it (in the slot of the last of them), each of which shows a slot
// before its own. The number of B-frames stored right behind `sample`, so
// that a keyframe stored there shows in slot sample + that number; 0 for
// other codecs, for packed B-frames (a reference picture and the B-frame
// behind it in one chunk), and where a frame cannot be read.
int32_t AviBFramesBehind(IAVIReadStream* stream, uint32_t fourcc, const BitstreamHeaderInfo& header, int64_t sample);

class SMediaSeekKeyAVIClass : public SMediaSeekKeyDirectClass {
 public:
  SMediaSeekKeyAVIClass();
  ~SMediaSeekKeyAVIClass() override;

  // The file: opened by Open through the AVI reader, which also judges the
  // index; closed by Reset.
  void Reset() override;
  bool Open(const QString& fileName) override;
  bool OpenReader();
  // True when the index's keyframe flags agree with what the video bitstream says.
  bool CheckKeyFlags();
  IAVIReadHandler* Reader = nullptr;
  IAVIReadStream* VideoStream = nullptr;

  // The answers, from the reader's index of the first video stream. A key's
  // time is the time its picture shows (after the B-frames stored behind it).
  int32_t FrameTime(int32_t ms) override;
  int32_t NextFrameTime(int32_t ms) override;
  int32_t PrevKeyTime(int32_t ms) override;
  int32_t NextKeyTime(int32_t ms) override;

 private:
  void ResetAVI();
  int32_t TimeOf(int64_t sample);
  int32_t SampleAt(int32_t ms);
  // The slot the keyframe stored at `key` shows in.
  int64_t KeyShownSample(int64_t key);

  // MPEG-4 Part 2 video: its FourCC and format block, for the B-frames
  // behind keys.
  uint32_t Mpeg4FourCC = 0;
  std::vector<uint8_t> Mpeg4Format;
};

}  // namespace orv
