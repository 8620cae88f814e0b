#pragma once
// Keyframe index of AVI files: every answer comes from the program's own AVI
// reader, whose index lists the keyframes. Opening also judges whether the
// file's index is missing and whether its keyframe flags can be trusted.

#include "mediainfo/SeekKeyDirect.h"

#include <cstdint>

namespace orv {

class IAVIReadHandler;
class IAVIReadStream;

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

  // The answers, from the reader's index of the first video stream.
  int32_t FrameTime(int32_t ms) override;
  int32_t NextFrameTime(int32_t ms) override;
  int32_t PrevKeyTime(int32_t ms) override;
  int32_t NextKeyTime(int32_t ms) override;

 private:
  void ResetAVI();
  int32_t TimeOf(int64_t sample);
  int32_t SampleAt(int32_t ms);
};

}  // namespace orv
