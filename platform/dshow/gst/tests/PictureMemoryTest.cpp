// The default allocator the back end installs: large blocks given back are
// handed out again (cleared where the caller asks), copies of pictures are
// made in them too, the memory kept stays bounded, and pictures made in
// reused blocks are the same as in fresh ones.

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstring>
#include <vector>

#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/PictureMemory.h"

namespace orv {
namespace {

class PictureMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InstallGstBackEnd()); }
};

GstMemory* Allocate(size_t size, size_t padding = 0, GstMemoryFlags flags = static_cast<GstMemoryFlags>(0)) {
  GstAllocationParams params;
  gst_allocation_params_init(&params);
  params.padding = padding;
  params.flags = flags;
  return gst_allocator_alloc(nullptr, size, &params);
}

// Fills a whole memory block (padding included) with `byte`; its data pointer.
const void* Fill(GstMemory* mem, uint8_t byte) {
  GstMapInfo map;
  EXPECT_TRUE(gst_memory_map(mem, &map, GST_MAP_WRITE));
  gsize offset = 0, maxsize = 0;
  gst_memory_get_sizes(mem, &offset, &maxsize);
  std::memset(map.data - offset, byte, maxsize);
  const void* data = map.data;
  gst_memory_unmap(mem, &map);
  return data;
}

TEST_F(PictureMemoryTest, ABlockGivenBackServesTheNextRequestOfItsSizeClearedWhereAsked) {
  const size_t size = 3 << 20, padding = 64;
  GstMemory* first = Allocate(size, padding);
  ASSERT_TRUE(first);
  const void* firstData = Fill(first, 0xab);
  gst_memory_unref(first);

  const PictureMemoryCounts before = GetPictureMemoryCounts();
  GstMemory* again = Allocate(size, padding, GST_MEMORY_FLAG_ZERO_PADDED);
  ASSERT_TRUE(again);
  EXPECT_EQ(GetPictureMemoryCounts().reused, before.reused + 1);
  GstMapInfo map;
  ASSERT_TRUE(gst_memory_map(again, &map, GST_MAP_READWRITE));
  EXPECT_EQ(map.data, firstData);
  EXPECT_EQ(map.size, size);
  // The picture area keeps the old bytes (a pool overwrites it); the padding
  // the caller asked to be zero is zero.
  EXPECT_EQ(map.data[0], 0xab);
  for (size_t i = 0; i < padding; ++i) ASSERT_EQ(map.data[size + i], 0) << i;
  gst_memory_unmap(again, &map);

  // Another size, and a small block, are not served from what is kept.
  const PictureMemoryCounts mid = GetPictureMemoryCounts();
  GstMemory* other = Allocate(size + (1 << 20), padding);
  GstMemory* small = Allocate(4096);
  ASSERT_TRUE(other && small);
  EXPECT_EQ(GetPictureMemoryCounts().reused, mid.reused);
  EXPECT_EQ(GetPictureMemoryCounts().fresh, mid.fresh + 1);
  gst_memory_unref(small);
  gst_memory_unref(other);
  gst_memory_unref(again);
}

#if defined(__SANITIZE_ADDRESS__)
// The address checker sees a write past a picture's end (into the block's
// rounding) and a write into a picture already given back, as it does for
// system memory.
TEST_F(PictureMemoryTest, TheAddressCheckerSeesWritesPastAPictureAndIntoOneGivenBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const size_t size = (3 << 20) + 100;
  struct Case {
    const char* what;
    bool givenBack;
    size_t at;
  } cases[] = {{"past the end", false, size}, {"given back", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          GstMemory* mem = Allocate(size);
          GstMapInfo map;
          gst_memory_map(mem, &map, GST_MAP_WRITE);
          volatile uint8_t* data = map.data;
          gst_memory_unmap(mem, &map);
          if (c.givenBack) gst_memory_unref(mem);
          data[c.at] = 1;
        },
        "AddressSanitizer");
  }
  // Within the picture all is fine, on a fresh block and on a reused one.
  for (int round = 0; round < 2; ++round) {
    GstMemory* mem = Allocate(size);
    GstMapInfo map;
    ASSERT_TRUE(gst_memory_map(mem, &map, GST_MAP_WRITE));
    std::memset(map.data, round, map.size);
    gst_memory_unmap(mem, &map);
    gst_memory_unref(mem);
  }
}
#endif

TEST_F(PictureMemoryTest, TheMemoryKeptForReuseStaysBounded) {
  // More than the bound in blocks alive at once, then all given back.
  const size_t size = 8u << 20;
  std::vector<GstMemory*> blocks;
  for (size_t total = 0; total <= kPictureMemoryKeptBytes + 2 * size; total += size) {
    blocks.push_back(Allocate(size));
    ASSERT_TRUE(blocks.back());
    Fill(blocks.back(), 1);
  }
  for (GstMemory* m : blocks) gst_memory_unref(m);
  EXPECT_LE(GetPictureMemoryCounts().keptBytes, kPictureMemoryKeptBytes);
  EXPECT_GE(GetPictureMemoryCounts().keptBytes, kPictureMemoryKeptBytes - size);
  // A block larger than the bound is never kept.
  GstMemory* huge = Allocate(kPictureMemoryKeptBytes + 4096);
  ASSERT_TRUE(huge);
  gst_memory_unref(huge);
  EXPECT_LE(GetPictureMemoryCounts().keptBytes, kPictureMemoryKeptBytes);
}

// The bytes of a memory, from its visible start.
std::vector<uint8_t> Bytes(GstMemory* mem) {
  GstMapInfo map;
  std::vector<uint8_t> bytes;
  if (gst_memory_map(mem, &map, GST_MAP_READ)) {
    bytes.assign(map.data, map.data + map.size);
    gst_memory_unmap(mem, &map);
  }
  return bytes;
}

TEST_F(PictureMemoryTest, APictureStillHeldElsewhereIsCopiedIntoAKeptBlockAndPartsShareItsBlock) {
  // A decoder's pictures may not be shared, so a decoder that still holds a
  // picture as a reference hands on a deep copy of it.
  const gsize size = (3 << 20) + 8192;
  GstMemory* picMem = Allocate(size);
  ASSERT_TRUE(picMem);
  GST_MINI_OBJECT_FLAG_SET(picMem, GST_MEMORY_FLAG_NO_SHARE);
  GstBuffer* held = gst_buffer_new();
  gst_buffer_append_memory(held, picMem);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(held, &map, GST_MAP_WRITE));
  for (gsize i = 0; i < map.size; ++i) map.data[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  const std::vector<uint8_t> picture(map.data, map.data + map.size);
  gst_buffer_unmap(held, &map);
  // A block of the copy's size given back earlier serves the copy.
  gst_memory_unref(Allocate(size));
  const PictureMemoryCounts before = GetPictureMemoryCounts();
  GstBuffer* out = gst_buffer_make_writable(gst_buffer_ref(held));
  ASSERT_NE(out, held);
  const PictureMemoryCounts after = GetPictureMemoryCounts();
  EXPECT_EQ(after.reused, before.reused + 1);
  EXPECT_EQ(after.fresh, before.fresh);
  GstMemory* copy = gst_buffer_peek_memory(out, 0);
  EXPECT_TRUE(Bytes(copy) == picture);

  // Copies and shares of a part see the part's bytes; a shared part keeps
  // its block from being handed out again after the whole is let go.
  const gsize offset = 5000, length = 70000;
  const std::vector<uint8_t> part(picture.begin() + offset, picture.begin() + offset + length);
  GstMemory* partCopy = gst_memory_copy(copy, offset, length);
  GstMemory* partShare = gst_memory_share(copy, offset, length);
  GstMemory* shareOfShare = gst_memory_share(partShare, 1, -1);
  ASSERT_TRUE(partCopy && partShare && shareOfShare);
  EXPECT_TRUE(Bytes(partCopy) == part);
  EXPECT_TRUE(Bytes(partShare) == part);
  EXPECT_TRUE(Bytes(shareOfShare) == std::vector<uint8_t>(part.begin() + 1, part.end()));
  GstMapInfo copyMap;
  ASSERT_TRUE(gst_memory_map(copy, &copyMap, GST_MAP_READ));
  const void* copyData = copyMap.data;
  gst_memory_unmap(copy, &copyMap);
  gst_buffer_unref(out);
  GstMemory* meanwhile = Allocate(size);
  EXPECT_NE(Fill(meanwhile, 0), copyData);
  EXPECT_TRUE(Bytes(shareOfShare) == std::vector<uint8_t>(part.begin() + 1, part.end()));
  gst_memory_unref(partShare);
  gst_memory_unref(shareOfShare);
  // With the last part let go the block is kept and handed out next.
  GstMemory* next = Allocate(size);
  EXPECT_EQ(Fill(next, 0), copyData);
  gst_memory_unref(next);
  gst_memory_unref(meanwhile);
  gst_memory_unref(partCopy);

  gst_buffer_unref(held);
}

// The pictures of a short 1080p test pattern converted to RGB32, as the
// video renderer converts them.
std::vector<std::vector<uint8_t>> ConvertedPictures() {
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc num-buffers=4 pattern=smpte ! video/x-raw,format=I420,width=1920,height=1080 ! videoconvert ! "
      "appsink name=sink sync=false caps=video/x-raw,format=BGRx",
      &err);
  if (err) g_error_free(err);
  std::vector<std::vector<uint8_t>> pictures;
  if (!pipeline) return pictures;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 60 * GST_SECOND)) {
    GstMapInfo map;
    GstBuffer* buf = gst_sample_get_buffer(s);
    if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
      pictures.emplace_back(map.data, map.data + map.size);
      gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(s);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return pictures;
}

TEST_F(PictureMemoryTest, ASecondPipelineMakesItsPicturesInReusedBlocksAndTheyAreTheSame) {
  const std::vector<std::vector<uint8_t>> first = ConvertedPictures();
  ASSERT_EQ(first.size(), 4u);
  const PictureMemoryCounts before = GetPictureMemoryCounts();
  const std::vector<std::vector<uint8_t>> second = ConvertedPictures();
  const PictureMemoryCounts after = GetPictureMemoryCounts();
  ASSERT_EQ(second.size(), 4u);
  EXPECT_GT(after.reused, before.reused);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(first[i] == second[i]) << "picture " << i;
}

}  // namespace
}  // namespace orv
