#include "platform/dshow/gst/PictureMemory.h"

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

void GiveBack(gpointer data) {
  auto* block = static_cast<Block*>(data);
  Keeper& k = TheKeeper();
  std::deque<Block> drop;
  if (block->size <= kPictureMemoryKeptBytes) {
    std::lock_guard<std::mutex> lock(k.lock);
    k.kept.push_back(*block);
    k.keptBytes += block->size;
    while (k.keptBytes > kPictureMemoryKeptBytes) {
      drop.push_back(k.kept.front());
      k.keptBytes -= k.kept.front().size;
      k.kept.pop_front();
    }
  } else {
    drop.push_back(*block);
  }
  delete block;
  for (const Block& b : drop) munmap(b.data, b.size);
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

GstMemory* Alloc(GstAllocator*, gsize size, GstAllocationParams* params) {
  GstAllocationParams defaults;
  gst_allocation_params_init(&defaults);
  if (!params) params = &defaults;
  const size_t whole = size + params->prefix + params->padding;
  // Page-aligned blocks meet any alignment below a page as long as the
  // prefix keeps the data on it.
  const bool ours = whole >= kPictureMemoryMinBytes && params->align < 4096 && (params->prefix & params->align) == 0;
  Block block{};
  bool recycled = false;
  if (!ours || !TakeBlock(whole, &block, &recycled)) return gst_allocator_alloc(gSystemMemory, size, params);
  // Fresh pages are zero; a kept block holds an earlier picture.
  if (recycled && (params->flags & GST_MEMORY_FLAG_ZERO_PREFIXED) && params->prefix)
    std::memset(block.data, 0, params->prefix);
  if (recycled && (params->flags & GST_MEMORY_FLAG_ZERO_PADDED) && params->padding)
    std::memset(static_cast<char*>(block.data) + params->prefix + size, 0, params->padding);
  return gst_memory_new_wrapped(static_cast<GstMemoryFlags>(params->flags), block.data, whole, params->prefix, size,
                                new Block(block), &GiveBack);
}

// Every memory handed out is system memory (wrapped or not) and goes back
// through the system allocator; this one only serves the base class's contract.
void Free(GstAllocator*, GstMemory* memory) { gst_allocator_free(gSystemMemory, memory); }

void ClassInit(gpointer klass, gpointer) {
  auto* c = GST_ALLOCATOR_CLASS(klass);
  c->alloc = &Alloc;
  c->free = &Free;
}

GType PictureAllocatorType() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_ALLOCATOR, "OrvPictureAllocator", sizeof(PictureAllocatorClass), &ClassInit, sizeof(PictureAllocator),
      nullptr, static_cast<GTypeFlags>(0));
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
    gst_allocator_set_default(allocator);  // takes our reference
  });
}

PictureMemoryCounts GetPictureMemoryCounts() {
  Keeper& k = TheKeeper();
  std::lock_guard<std::mutex> lock(k.lock);
  return PictureMemoryCounts{k.fresh, k.reused, k.keptBytes};
}

}  // namespace orv
