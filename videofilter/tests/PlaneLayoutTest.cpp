#include <gtest/gtest.h>

#include <vector>

#include "videofilter/KestVideoFilter.h"
#include "videofilter/PlaneLayout.h"

namespace orv {
namespace {

// Packed rows are padded to 4 bytes: ((bits / 8) * w + 3) / 4 * 4; planar
// rows are not padded; negative heights give negative strides.
TEST(PlaneLayout, StridesAndImageSizes) {
  struct Case {
    GUID subtype;
    int32_t w, h;
    int32_t strides[3];
    int32_t imageSize;
  };
  const Case cases[] = {
      {MEDIASUBTYPE_RGB24, 1, 2, {4, 0, 0}, 8},
      {MEDIASUBTYPE_RGB24, 3, 2, {12, 0, 0}, 24},
      {MEDIASUBTYPE_RGB24, 4, 1, {12, 0, 0}, 12},
      {MEDIASUBTYPE_RGB24, 5, 1, {16, 0, 0}, 16},
      {MEDIASUBTYPE_RGB24, 1920, 1080, {5760, 0, 0}, 6220800},
      {MEDIASUBTYPE_RGB24, 1080, 1920, {3240, 0, 0}, 6220800},
      {MEDIASUBTYPE_RGB32, 3, 2, {12, 0, 0}, 24},
      {MEDIASUBTYPE_YUY2, 3, 2, {8, 0, 0}, 16},
      {MEDIASUBTYPE_YUY2, 1920, -1080, {-3840, 0, 0}, 4147200},
      {MEDIASUBTYPE_NV12, 1920, 1080, {1920, 1920, 0}, 3110400},
      {MEDIASUBTYPE_NV12, 7, 5, {7, 7, 0}, 49},
      {MEDIASUBTYPE_YV12, 1920, 1080, {1920, 960, 960}, 3110400},
      {MEDIASUBTYPE_YV12, 8, -4, {-8, -4, -4}, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GuidToString(c.subtype) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    PlaneLayout l;
    ASSERT_EQ(BuildPlaneLayout(&l, c.subtype, c.w, c.h, c.h, c.w, std::abs(c.h)), S_OK);
    EXPECT_EQ(l.strides[0], c.strides[0]);
    EXPECT_EQ(l.strides[1], c.strides[1]);
    EXPECT_EQ(l.strides[2], c.strides[2]);
    EXPECT_EQ(l.imageSize, c.imageSize);
  }
}

TEST(PlaneLayout, RefusesWhatCannotBeAPicture) {
  PlaneLayout l;
  EXPECT_EQ(BuildPlaneLayout(&l, MEDIASUBTYPE_RGB8, 4, 4, 4, 4, 4), E_FAIL);
  EXPECT_EQ(BuildPlaneLayout(&l, MEDIASUBTYPE_NV12, 0, 4, 4, 0, 4), E_FAIL);
  EXPECT_EQ(BuildPlaneLayout(&l, MEDIASUBTYPE_NV12, -4, 4, 4, 4, 4), E_FAIL);
  EXPECT_EQ(BuildPlaneLayout(&l, MEDIASUBTYPE_RGB24, 4, 0, 0, 4, 0), E_FAIL);
  // 4 bytes x 60000 x 60000 does not fit the 32-bit image size.
  EXPECT_EQ(BuildPlaneLayout(&l, MEDIASUBTYPE_RGB32, 60000, 60000, 60000, 60000, 60000), E_FAIL);
  EXPECT_EQ(l.imageSize, 0);
}

// Row 0 of a bottom-first layout is the last row of each plane; every row
// the transform may touch lies inside the image, odd heights included.
TEST(PlaneLayout, PlanePointersStayInsideTheImage) {
  struct Case {
    GUID subtype;
    int32_t w, h, copyHeight, declared;
  };
  const Case cases[] = {{MEDIASUBTYPE_NV12, 6, -5, 5, -5},   {MEDIASUBTYPE_YV12, 6, -5, 5, -5},
                        {MEDIASUBTYPE_NV12, 6, 5, 5, 5},     {MEDIASUBTYPE_RGB24, 5, -3, 3, -3},
                        {MEDIASUBTYPE_YV12, 8, -6, 4, -6},   {MEDIASUBTYPE_NV12, 1920, -1088, 1080, -1088}};
  for (const Case& c : cases) {
    SCOPED_TRACE(GuidToString(c.subtype) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    PlaneLayout l;
    ASSERT_EQ(BuildPlaneLayout(&l, c.subtype, c.w, c.h, c.declared, c.w, c.copyHeight), S_OK);
    std::vector<uint8_t> buffer(static_cast<size_t>(l.imageSize));
    SetPlanePointers(&l, buffer.data());
    const uint8_t* begin = buffer.data();
    const uint8_t* end = begin + buffer.size();
    const int32_t rows[3] = {c.copyHeight, c.copyHeight >> 1, c.copyHeight >> 1};
    const int32_t rowBytes[3] = {std::abs(l.strides[0]), l.chromaWidth, l.chromaWidth};
    for (int p = 0; p < l.planeCount; ++p)
      for (int32_t r = 0; r < rows[p]; ++r) {
        const uint8_t* row = l.planes[p] + static_cast<int64_t>(r) * l.strides[p];
        ASSERT_GE(row, begin) << "plane " << p << " row " << r;
        ASSERT_LE(row + rowBytes[p], end) << "plane " << p << " row " << r;
      }
  }
  // The chroma of a 5-row bottom-first NV12 picture has 2 rows, not 3.
  PlaneLayout l;
  ASSERT_EQ(BuildPlaneLayout(&l, MEDIASUBTYPE_NV12, 6, -5, -5, 6, 5), S_OK);
  EXPECT_EQ(l.chromaHeight, -2);
}

// Aspect ratios are reduced by the divisors 10 down to 2 only, so larger
// common factors stay (704:396 gives 176:99).
TEST(PlaneLayout, AspectReduction) {
  struct Case {
    uint32_t x, y, wantX, wantY;
  };
  const Case cases[] = {{704, 396, 176, 99}, {1920, 1080, 16, 9}, {1280, 720, 16, 9},
                        {720, 576, 5, 4},    {4, 3, 4, 3},         {0, 5, 0, 5}};
  for (const Case& c : cases) {
    uint32_t x = c.x, y = c.y;
    CKestVideoFilter::ReduceAspect(&x, &y);
    EXPECT_EQ(x, c.wantX) << c.x << ":" << c.y;
    EXPECT_EQ(y, c.wantY) << c.x << ":" << c.y;
  }
}

}  // namespace
}  // namespace orv
