#pragma once
// Keyframe index of AVI files: every answer comes from the program's own AVI
// reader, whose index lists the keyframes. Opening also judges whether the
// file's index is missing and whether its keyframe flags can be trusted.

#include "mediainfo/SeekKeyRoot.h"

#include <cstdint>

namespace orv {

class IAVIReadHandler;
class IAVIReadStream;

class SMediaSeekKeyAVIClass : public SMediaSeekKeyRootClass {
 public:
  SMediaSeekKeyAVIClass();
  ~SMediaSeekKeyAVIClass() override;

  void Reset() override;
  void Close() override;
  bool Open(const QString& fileName) override;
  void CollectKeyTimes(int32_t from, int32_t center, int32_t to, int32_t maxCount) override;
  int32_t FindKeyTime(int32_t ms) override;
  int32_t FrameTime(int32_t ms) override;
  int32_t NextFrameTime(int32_t ms) override;
  int32_t PrevKeyTime(int32_t ms) override;
  int32_t NextKeyTime(int32_t ms) override;

  bool OpenReader();
  // True when the index's keyframe flags agree with what the video bitstream says.
  bool CheckKeyFlags();

  IAVIReadHandler* Reader = nullptr;
  IAVIReadStream* VideoStream = nullptr;

 private:
  void ResetAVI();
  int32_t TimeOf(int64_t sample);
  int32_t SampleAt(int32_t ms);
};

}  // namespace orv
