// Every colour format through the whole chain (source -> filter -> sink),
// every orientation, odd and even sizes, both row directions and the
// 1088-row crop: the sink must receive exactly the bytes of the same picture
// turned in picture coordinates and laid out in the output's memory order.
#include <gtest/gtest.h>

#include <string>

#include "videofilter/tests/Harness.h"

namespace orv::test {
namespace {

struct FormatCase {
  const char* name;
  GUID subtype;
  std::vector<std::pair<int32_t, int32_t>> sizes;  // even and odd
};

std::string Describe(const char* fmt, int32_t w, int32_t h, const Orientation& o, bool inBottomUp, int position,
                     bool recheck) {
  std::string s = std::string(fmt) + " " + std::to_string(w) + "x" + std::to_string(h) + " rot " +
                  std::to_string(o.rotation);
  if (o.modeSet)
    s += " mode " + std::to_string(o.mode);
  else
    s += std::string(o.flip ? " flip" : "") + (o.mirror ? " mirror" : "");
  s += inBottomUp ? " in bottom-up" : " in top-down";
  s += " position " + std::to_string(position);
  s += recheck ? " recheck" : " no-recheck";
  return s;
}

// Runs one frame through a fresh chain; answers what the sink received.
std::vector<uint8_t> RunOne(const GUID& subtype, const Picture& pic, bool inBottomUp, int position,
                            const Orientation& o, bool recheck, int* received) {
  const bool rgb = IsRgbSubtype(subtype);
  Chain chain(VideoType(subtype, pic.w, (rgb && !inBottomUp) ? -pic.h : pic.h));
  Configure(chain.config, o);
  chain.sink->Pin()->allocator->recheck = recheck;
  chain.sink->Pin()->accept = [position](const CMediaType& mt) {
    const BITMAPINFOHEADER* b = VideoBitmapHeader(mt);
    return b && (position == 0 ? b->biHeight < 0 : b->biHeight > 0);
  };
  EXPECT_EQ(chain.ConnectAll(), S_OK);
  EXPECT_EQ(chain.Run(), S_OK);
  EXPECT_EQ(chain.Deliver(Serialize(pic, rgb && inBottomUp)), S_OK);
  chain.Stop();
  *received = static_cast<int>(chain.sink->Pin()->received.size());
  return *received ? chain.sink->Pin()->received[0].bytes : std::vector<uint8_t>();
}

std::vector<Orientation> AllOrientations() {
  std::vector<Orientation> all;
  for (int r : {0, 90, 180, 270})
    for (bool f : {false, true})
      for (bool m : {false, true}) {
        Orientation o;
        o.rotation = r, o.flip = f, o.mirror = m;
        all.push_back(o);
      }
  for (int r : {0, 90})
    for (int k = 0; k < 4; ++k) {
      Orientation o;
      o.rotation = r, o.modeSet = true, o.mode = k;
      all.push_back(o);
    }
  return all;
}

TEST(FrameTable, EveryFormatOrientationSizeAndRowDirection) {
  const FormatCase formats[] = {
      {"RGB24", MEDIASUBTYPE_RGB24, {{6, 4}, {5, 3}}}, {"RGB32", MEDIASUBTYPE_RGB32, {{4, 2}, {3, 5}}},
      {"NV12", MEDIASUBTYPE_NV12, {{8, 4}, {6, 2}, {7, 5}}}, {"YV12", MEDIASUBTYPE_YV12, {{8, 4}, {7, 5}}},
      {"YUY2", MEDIASUBTYPE_YUY2, {{6, 4}, {4, 2}, {6, 3}}}};
  int cases = 0;
  for (const FormatCase& f : formats) {
    const bool rgb = IsRgbSubtype(f.subtype);
    for (auto [w, h] : f.sizes) {
      const Picture pic = MakePicture(f.subtype, w, h, w * 31 + h);
      for (const Orientation& o : AllOrientations()) {
        const bool transposes = (o.rotation == 90 || o.rotation == 270) != o.modeSet;
        // An odd number of YUY2 rows cannot be turned in 2 x 2 blocks; that
        // case has its own test.
        if (f.subtype == MEDIASUBTYPE_YUY2 && transposes && (h % 2)) continue;
        bool chromaExact = true;
        const Picture want = Orient(pic, o, &chromaExact);
        ASSERT_TRUE(chromaExact);
        for (bool inBottomUp : rgb ? std::vector<bool>{true, false} : std::vector<bool>{false})
          for (int position : {0, 1})
            for (bool recheck : {false, true}) {
              SCOPED_TRACE(Describe(f.name, w, h, o, inBottomUp, position, recheck));
              int received = 0;
              const std::vector<uint8_t> got = RunOne(f.subtype, pic, inBottomUp, position, o, recheck, &received);
              ASSERT_EQ(received, 1);
              const std::vector<uint8_t> expected = Serialize(want, rgb && position == 1);
              ASSERT_EQ(got.size(), expected.size());
              ASSERT_EQ(got, expected);
              ++cases;
            }
      }
    }
  }
  EXPECT_GT(cases, 600);
}

// 1920 x 1088 pictures are cut to 1080 rows: YUV loses its 8 bottom rows,
// RGB (whose rows start at the bottom) its 8 top rows; with and without a turn.
TEST(FrameTable, Crop1088RowsToo) {
  const std::pair<const char*, GUID> formats[] = {{"RGB24", MEDIASUBTYPE_RGB24},
                                                  {"RGB32", MEDIASUBTYPE_RGB32},
                                                  {"NV12", MEDIASUBTYPE_NV12},
                                                  {"YV12", MEDIASUBTYPE_YV12},
                                                  {"YUY2", MEDIASUBTYPE_YUY2}};
  for (const auto& [name, subtype] : formats) {
    const Picture pic = MakePicture(subtype, 1920, 1088, 7);
    const Picture cropped = Crop1080(pic);
    // Turning is covered by the small table; one turn per crop rule here.
    const bool turnToo = subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_NV12;
    for (int rotation : turnToo ? std::vector<int>{0, 90} : std::vector<int>{0}) {
      Orientation o;
      o.rotation = rotation;
      const bool rgb = IsRgbSubtype(subtype);
      SCOPED_TRACE(Describe(name, 1920, 1088, o, rgb, 0, false));
      bool exact = true;
      const Picture want = Orient(cropped, o, &exact);
      int received = 0;
      const std::vector<uint8_t> got = RunOne(subtype, pic, rgb, 0, o, false, &received);
      ASSERT_EQ(received, 1);
      const std::vector<uint8_t> expected = Serialize(want, false);
      ASSERT_EQ(got.size(), expected.size());
      ASSERT_TRUE(got == expected);
    }
  }
}

// The YUY2 block turn by hand: rows A = a0 ua a1 va and B = b0 ub b1 vb
// transposed (rotate mode 0) give (a0 ua b0 va) and (a1 ub b1 vb); a mirrored
// row (y0 u y1 v)(y2 u' y3 v') becomes (y3 u' y2 v')(y1 u y0 v); a mirrored
// NV12 chroma row U0 V0 U1 V1 becomes U1 V1 U0 V0.
TEST(FrameTable, HandWorkedBlocks) {
  {
    Chain chain(VideoType(MEDIASUBTYPE_YUY2, 2, 2));
    chain.config->SetRotateMode(0);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_EQ(chain.Deliver({0xA0, 0x1A, 0xA1, 0x2A, 0xB0, 0x1B, 0xB1, 0x2B}), S_OK);
    ASSERT_EQ(chain.sink->Pin()->received.size(), 1u);
    EXPECT_EQ(chain.sink->Pin()->received[0].bytes,
              (std::vector<uint8_t>{0xA0, 0x1A, 0xB0, 0x2A, 0xA1, 0x1B, 0xB1, 0x2B}));
  }
  {
    Chain chain(VideoType(MEDIASUBTYPE_YUY2, 4, 1));
    chain.config->SetFlipMirror(0, 1);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_EQ(chain.Deliver({0x10, 0x01, 0x11, 0x02, 0x12, 0x03, 0x13, 0x04}), S_OK);
    ASSERT_EQ(chain.sink->Pin()->received.size(), 1u);
    EXPECT_EQ(chain.sink->Pin()->received[0].bytes,
              (std::vector<uint8_t>{0x13, 0x03, 0x12, 0x04, 0x11, 0x01, 0x10, 0x02}));
  }
  {
    Chain chain(VideoType(MEDIASUBTYPE_NV12, 4, 2));
    chain.config->SetFlipMirror(0, 1);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_EQ(chain.Deliver({1, 2, 3, 4, 5, 6, 7, 8, 0xA0, 0xB0, 0xA1, 0xB1}), S_OK);
    ASSERT_EQ(chain.sink->Pin()->received.size(), 1u);
    EXPECT_EQ(chain.sink->Pin()->received[0].bytes,
              (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5, 0xA1, 0xB1, 0xA0, 0xB0}));
  }
}

// A YUY2 picture with an odd number of rows turned by 90 degrees: the turned
// rows have an odd number of pixels, and the last one of every row stays as
// the downstream left it.
TEST(FrameTable, OddYuy2RowsLeaveTheLastColumnUnwritten) {
  const Picture pic = MakePicture(MEDIASUBTYPE_YUY2, 4, 3, 5);
  Orientation o;
  o.rotation = 90;
  bool exact = true;
  const Picture want = Orient(pic, o, &exact);  // 3 x 4, luma exact
  int received = 0;
  const std::vector<uint8_t> got = RunOne(MEDIASUBTYPE_YUY2, pic, false, 0, o, false, &received);
  ASSERT_EQ(received, 1);
  const int32_t stride = (2 * 3 + 3) / 4 * 4;  // 8
  ASSERT_EQ(got.size(), static_cast<size_t>(stride * 4));
  for (int32_t i = 0; i < 4; ++i) {
    const uint8_t* row = &got[static_cast<size_t>(i) * stride];
    EXPECT_EQ(row[0], want.main[static_cast<size_t>(i) * 3 + 0]) << "row " << i;
    EXPECT_EQ(row[2], want.main[static_cast<size_t>(i) * 3 + 1]) << "row " << i;
    EXPECT_EQ(row[4], kSentinel) << "row " << i;
    EXPECT_EQ(row[5], kSentinel) << "row " << i;
  }
}

}  // namespace
}  // namespace orv::test
