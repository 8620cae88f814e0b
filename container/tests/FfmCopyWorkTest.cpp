// Work the stream copy does once and not again: the output layer writes the
// muxer's buffers from where the muxer filled them.

#include "container/ffmpeg/FFMpegFmt.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace orv {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Many buffers' worth in uneven pieces, a header patched after a seek back
// (a partly filled buffer written early) and a tail: every byte lands where
// it was written, and none of them is copied again on its way to the file,
// while the writing thread still has buffers queued.
TEST(LocalOutputFile, TheMuxersBuffersAreWrittenWithoutAnotherCopy) {
  test::TempDir dir;
  const std::string path = dir.file("out.bin");
  AVIOContext* pb = nullptr;
  ASSERT_EQ(FfmOpenLocalOutput(&pb, QByteArray::fromStdString(path)), 0);
  std::string expected;
  uint32_t seed = 11;
  for (int i = 0; expected.size() < (12u << 20); ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::string piece(1 + seed % 200000, static_cast<char>('A' + i % 26));
    avio_write(pb, reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
    expected += piece;
  }
  ASSERT_EQ(avio_seek(pb, 100, SEEK_SET), 100);
  avio_write(pb, reinterpret_cast<const unsigned char*>("PATCH"), 5);
  expected.replace(100, 5, "PATCH");
  ASSERT_EQ(avio_seek(pb, static_cast<int64_t>(expected.size()), SEEK_SET), static_cast<int64_t>(expected.size()));
  avio_write(pb, reinterpret_cast<const unsigned char*>("END"), 3);
  expected += "END";
  avio_flush(pb);
  EXPECT_EQ(FfmLocalOutputCopiedBytes(pb), 0u);
  EXPECT_EQ(FfmCloseLocalOutput(&pb), 0);
  const std::string written = ReadWhole(path);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

}  // namespace
}  // namespace orv
