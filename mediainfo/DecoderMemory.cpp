#include "mediainfo/DecoderMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orv {

namespace {

constexpr size_t kMiB = 1024 * 1024;
// Huge pages of the kernel's transparent kind.
constexpr uintptr_t kHugePage = 2 * kMiB;
// How far the heap reaches at once when it grows: room for the probes of a
// clip list of some hundred files together with the demuxer state their
// inputs keep for the production.
constexpr size_t kHeapStep = 128 * kMiB;

// The start of the process heap, from the kernel's map of the process; 0
// when it is not listed.
uintptr_t HeapStart() {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return 0;
  uintptr_t start = 0;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    if (!std::strstr(line, "[heap]")) continue;
    start = static_cast<uintptr_t>(std::strtoull(line, nullptr, 16));
    break;
  }
  std::fclose(maps);
  return start;
}

// Lets the kernel back the heap with huge pages where it can: its first
// touch of each 2 MiB then costs one fault instead of 512. The heap is
// first grown by a whole step (address space only; nothing is touched), as
// the kernel keeps the advice only for the part of the heap that exists.
void AdviseHugePagesForHeap() {
  // (The block is kept from the optimiser, which drops an unused pair.)
  void* volatile grow = std::malloc(kMiB);
  std::free(grow);
  const uintptr_t start = HeapStart();
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  if (!start || end == static_cast<uintptr_t>(-1) || end <= start) return;
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = end & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

void KeepDecoderMemoryForReuse() {
  // Blocks below 8 MiB (a 4K picture's planes) come from the heap and are
  // reused; the heap grows by a whole step at a time and keeps up to a step
  // of freed memory at its top before giving any back. Larger blocks are
  // still mapped for themselves.
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapStep));
  AdviseHugePagesForHeap();
}

}  // namespace orv
