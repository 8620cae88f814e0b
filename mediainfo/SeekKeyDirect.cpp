/*
 * Answers a key search with the subclass's own NextKeyTime.
 */
#include "mediainfo/SeekKeyDirect.h"

namespace orv {

int32_t SMediaSeekKeyDirectClass::FindKeyTime(int32_t ms) { return NextKeyTime(ms); }

}  // namespace orv
