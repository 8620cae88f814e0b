#pragma once
// The memory GStreamer's pictures are made in. A picture buffer is large (a
// 1080p picture is 3 MB decoded, 8 MB as RGB32), and every pipeline makes its
// own buffer pools: without help each open (and each new pool) takes fresh
// memory from the kernel one page fault at a time, which on some machines
// costs more than decoding and converting the first picture together. So the
// back end installs, as GStreamer's default allocator, one that takes large
// blocks from the kernel already filled in, and keeps the blocks that pools
// give back for the next request of the same size, in 64 KiB steps (up to
// kPictureMemoryKeptBytes in all, oldest given back first). Small blocks go
// to GStreamer's system memory as before.

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

namespace orv {

// Blocks below this size are not kept (sound buffers, compressed packets).
inline constexpr size_t kPictureMemoryMinBytes = 512 << 10;
// At most this much memory is kept for reuse.
inline constexpr size_t kPictureMemoryKeptBytes = 96u << 20;

// Makes the allocator GStreamer's default (once; GStreamer must be initialised).
void InstallPictureMemory();

// What the allocator did so far: blocks taken from the kernel, blocks handed
// out again, and the bytes kept for reuse now.
struct PictureMemoryCounts {
  uint64_t fresh = 0;
  uint64_t reused = 0;
  size_t keptBytes = 0;
};
PictureMemoryCounts GetPictureMemoryCounts();

}  // namespace orv
