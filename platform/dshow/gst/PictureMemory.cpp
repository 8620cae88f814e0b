#include "platform/dshow/gst/PictureMemory.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>

namespace orv {

namespace {

// One block of memory from the kernel, whole pages.
struct Block {
  void* data;
  size_t size;
};

// The blocks given back and kept for reuse, oldest first. Never destroyed:
// buffers may still be given back by GStreamer's threads while the process ends.
struct Keeper {
  std::mutex lock;
  std::deque<Block> kept;
  size_t keptBytes = 0;
  uint64_t fresh = 0, reused = 0;
};
Keeper& TheKeeper() {
  static Keeper* keeper = new Keeper;
  return *keeper;
}

GstAllocator* gSystemMemory = nullptr;

constexpr size_t kBlockStep = 64 << 10;

// In a build with the address checker, a kept block and the rounding slack
// past a memory's end are marked unusable, so a write past a picture or into
// a picture already given back is reported as it would be for system memory.
// (Without the checker these are no-ops.)
void ReturnToKernel(const Block& b) {
  ASAN_UNPOISON_MEMORY_REGION(b.data, b.size);
  munmap(b.data, b.size);
}

void GiveBack(const Block& block) {
  Keeper& k = TheKeeper();
  std::deque<Block> drop;
  if (block.size <= kPictureMemoryKeptBytes) {
    ASAN_POISON_MEMORY_REGION(block.data, block.size);
    std::lock_guard<std::mutex> lock(k.lock);
    k.kept.push_back(block);
    k.keptBytes += block.size;
    while (k.keptBytes > kPictureMemoryKeptBytes) {
      drop.push_back(k.kept.front());
      k.keptBytes -= k.kept.front().size;
      k.kept.pop_front();
    }
  } else {
    drop.push_back(block);
  }
  for (const Block& b : drop) ReturnToKernel(b);
}

// A kept block of exactly `size` bytes, or one fresh from the kernel with its
// pages already in place (one call instead of a fault per page).
bool TakeBlock(size_t size, Block* out, bool* recycled) {
  Keeper& k = TheKeeper();
  {
    std::lock_guard<std::mutex> lock(k.lock);
    for (auto it = k.kept.rbegin(); it != k.kept.rend(); ++it) {
      if (it->size != size) continue;
      *out = *it;
      k.keptBytes -= it->size;
      k.kept.erase(std::next(it).base());
      ++k.reused;
      *recycled = true;
      return true;
    }
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (data == MAP_FAILED) return false;
  *out = Block{data, size};
  *recycled = false;
  std::lock_guard<std::mutex> lock(k.lock);
  ++k.fresh;
  return true;
}

struct PictureAllocator {
  GstAllocator parent;
};
struct PictureAllocatorClass {
  GstAllocatorClass parent;
};

// A memory of ours: the block it was made in (its own, or its parent's when
// it shares a part of another).
struct PictureMem {
  GstMemory mem;
  Block block;
};

GstAllocator* gPictureMemory = nullptr;

GstMemory* NewMemory(GstMemoryFlags flags, GstMemory* parent, const Block& block, gsize maxsize, gsize offset,
                     gsize size, gsize align) {
  auto* m = new PictureMem;
  m->block = block;
  gst_memory_init(GST_MEMORY_CAST(m), flags, gPictureMemory, parent, maxsize, align, offset, size);
  return GST_MEMORY_CAST(m);
}

// A memory of `size` bytes, from a kept or fresh block when it is large
// enough, else from the system allocator.
GstMemory* Alloc(GstAllocator*, gsize size, GstAllocationParams* params) {
  GstAllocationParams defaults;
  gst_allocation_params_init(&defaults);
  if (!params) params = &defaults;
  const size_t whole = size + params->prefix + params->padding;
  // Page-aligned blocks meet any alignment below a page as long as the
  // prefix keeps the data on it.
  const bool ours = whole >= kPictureMemoryMinBytes && params->align < 4096 && (params->prefix & params->align) == 0;
  // Blocks come in steps of kBlockStep, so memories of sizes that vary a
  // little (compressed pictures) reuse each other's blocks too.
  const size_t blockSize = (whole + kBlockStep - 1) / kBlockStep * kBlockStep;
  Block block{};
  bool recycled = false;
  if (!ours || !TakeBlock(blockSize, &block, &recycled)) return gst_allocator_alloc(gSystemMemory, size, params);
  ASAN_UNPOISON_MEMORY_REGION(block.data, whole);
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(block.data) + whole, blockSize - whole);
  // Fresh pages are zero; a kept block holds an earlier picture.
  if (recycled && (params->flags & GST_MEMORY_FLAG_ZERO_PREFIXED) && params->prefix)
    std::memset(block.data, 0, params->prefix);
  if (recycled && (params->flags & GST_MEMORY_FLAG_ZERO_PADDED) && params->padding)
    std::memset(static_cast<char*>(block.data) + params->prefix + size, 0, params->padding);
  return NewMemory(static_cast<GstMemoryFlags>(params->flags), nullptr, block, whole, params->prefix, size,
                   params->align);
}

// Only a memory that owns its block gives it back; a shared part holds its
// parent, which GStreamer lets go after this.
void Free(GstAllocator*, GstMemory* memory) {
  auto* m = reinterpret_cast<PictureMem*>(memory);
  if (!memory->parent) GiveBack(m->block);
  delete m;
}

gpointer Map(GstMemory* memory, gsize, GstMapFlags) { return reinterpret_cast<PictureMem*>(memory)->block.data; }
void Unmap(GstMemory*) {}

GstMemory* Share(GstMemory* memory, gssize offset, gssize size) {
  auto* m = reinterpret_cast<PictureMem*>(memory);
  GstMemory* parent = memory->parent ? memory->parent : memory;
  if (size == -1) size = static_cast<gssize>(memory->size) - offset;
  return NewMemory(static_cast<GstMemoryFlags>(GST_MINI_OBJECT_FLAGS(parent) | GST_MINI_OBJECT_FLAG_LOCK_READONLY),
                   parent, m->block, memory->maxsize, memory->offset + offset, size, memory->align);
}

// A deep copy. Decoders copy every picture they still hold as a reference
// when they hand it on (pool memory may not be shared), so copies come from
// the kept blocks as well instead of fresh memory that faults in page by page.
GstMemory* Copy(GstMemory* memory, gssize offset, gssize size) {
  auto* m = reinterpret_cast<PictureMem*>(memory);
  if (size == -1) size = memory->size > static_cast<gsize>(offset) ? static_cast<gssize>(memory->size) - offset : 0;
  const auto* from = static_cast<const char*>(m->block.data) + memory->offset + offset;
  GstAllocationParams params;
  gst_allocation_params_init(&params);
  params.align = memory->align;
  GstMemory* copy = Alloc(nullptr, static_cast<gsize>(size), &params);
  if (!copy) return nullptr;
  GstMapInfo to;
  if (!gst_memory_map(copy, &to, GST_MAP_WRITE)) {
    gst_memory_unref(copy);
    return nullptr;
  }
  std::memcpy(to.data, from, static_cast<size_t>(size));
  gst_memory_unmap(copy, &to);
  return copy;
}

void ClassInit(gpointer klass, gpointer) {
  auto* c = GST_ALLOCATOR_CLASS(klass);
  c->alloc = &Alloc;
  c->free = &Free;
}

void InstanceInit(GTypeInstance* instance, gpointer) {
  auto* a = reinterpret_cast<GstAllocator*>(instance);
  a->mem_type = "OrvPictureMemory";
  a->mem_map = &Map;
  a->mem_unmap = &Unmap;
  a->mem_share = &Share;
  a->mem_copy = &Copy;
}

GType PictureAllocatorType() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_ALLOCATOR, "OrvPictureAllocator", sizeof(PictureAllocatorClass), &ClassInit, sizeof(PictureAllocator),
      &InstanceInit, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

void InstallPictureMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    gSystemMemory = gst_allocator_find(GST_ALLOCATOR_SYSMEM);
    if (!gSystemMemory) return;
    auto* allocator = static_cast<GstAllocator*>(g_object_new(PictureAllocatorType(), nullptr));
    gst_object_ref_sink(allocator);
    gPictureMemory = allocator;
    // Kept alive for the process: memories made here may outlive any user.
    gst_object_ref(allocator);
    gst_allocator_set_default(allocator);  // takes one reference
  });
}

PictureMemoryCounts GetPictureMemoryCounts() {
  Keeper& k = TheKeeper();
  std::lock_guard<std::mutex> lock(k.lock);
  return PictureMemoryCounts{k.fresh, k.reused, k.keptBytes};
}

}  // namespace orv
