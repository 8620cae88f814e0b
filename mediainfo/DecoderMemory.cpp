#include "mediainfo/DecoderMemory.h"

#include <malloc.h>

namespace orv {

void KeepDecoderMemoryForReuse() {
  // Blocks below 8 MiB (a 4K picture's planes) come from the heap and are
  // reused, and the heap keeps up to 32 MiB free at its top before giving
  // memory back. Larger blocks are still mapped for themselves.
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

}  // namespace orv
