#pragma once
// Base of the keyframe indexes that answer every time question straight from
// the file's own tables (the AVI index, the MP4 sample tables). They keep no
// window, so there is nothing to collect, and a seek lands on the next
// keyframe.

#include "mediainfo/SeekKeyRoot.h"

#include <cstdint>

namespace orv {

class SMediaSeekKeyDirectClass : public SMediaSeekKeyRootClass {
 public:
  int32_t FindKeyTime(int32_t ms) override;
};

}  // namespace orv
