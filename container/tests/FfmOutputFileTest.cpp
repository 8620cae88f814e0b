// The output file layer under the stream-copy engine's muxers: bytes land at
// the offsets they were written at, whatever the writing thread does with
// them, and a failed write reaches the muxer and the closing.

#include "container/ffmpeg/FFMpegFmt.h"
#include "testsupport/Bytes.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace orv {
namespace {

void Write(AVIOContext* pb, const std::string& bytes) {
  avio_write(pb, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Appends in uneven pieces (many more buffers than the writing thread queues,
// and several disk-write runs), a header filled in after a seek back, the
// length asked for meanwhile, and an append after going back to the end.
TEST(LocalOutputFile, BytesLandWhereTheMuxerWroteThem) {
  test::TempDir dir;
  const std::string path = dir.file("out.bin");
  // A file that was there is emptied first.
  dir.write("out.bin", std::string(64 << 20, 'x'));
  AVIOContext* pb = nullptr;
  ASSERT_EQ(FfmOpenLocalOutput(&pb, QByteArray::fromStdString(path)), 0);
  ASSERT_NE(pb, nullptr);
  std::string expected;
  uint32_t seed = 7;
  for (int i = 0; expected.size() < (24u << 20); ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::string piece(1 + seed % 300000, static_cast<char>('a' + i % 26));
    Write(pb, piece);
    expected += piece;
  }
  ASSERT_EQ(avio_seek(pb, 10, SEEK_SET), 10);
  Write(pb, "HEADER");
  expected.replace(10, 6, "HEADER");
  EXPECT_EQ(avio_size(pb), static_cast<int64_t>(expected.size()));
  ASSERT_EQ(avio_seek(pb, static_cast<int64_t>(expected.size()), SEEK_SET), static_cast<int64_t>(expected.size()));
  Write(pb, "TAIL");
  expected += "TAIL";
  EXPECT_EQ(FfmCloseLocalOutput(&pb), 0);
  EXPECT_EQ(pb, nullptr);
  const std::string written = test::ReadFileText(path);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// A device that takes no bytes: the muxer's next writes see the failure, and
// the closing answers it too, also when the only writes fail as it closes.
TEST(LocalOutputFile, AFailedWriteReachesTheMuxerAndTheClosing) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  AVIOContext* small = nullptr;
  ASSERT_EQ(FfmOpenLocalOutput(&small, QByteArrayLiteral("/dev/full")), 0);
  Write(small, "a few bytes");
  EXPECT_EQ(FfmCloseLocalOutput(&small), AVERROR(ENOSPC));
  AVIOContext* pb = nullptr;
  ASSERT_EQ(FfmOpenLocalOutput(&pb, QByteArrayLiteral("/dev/full")), 0);
  const std::string piece(1 << 20, 'z');
  for (int i = 0; i < 64 && pb->error >= 0; ++i) {
    Write(pb, piece);
    avio_flush(pb);
  }
  EXPECT_EQ(pb->error, AVERROR(ENOSPC));
  EXPECT_EQ(FfmCloseLocalOutput(&pb), AVERROR(ENOSPC));
}

TEST(LocalOutputFile, AFileThatCannotBeMadeIsAnError) {
  test::TempDir dir;
  AVIOContext* pb = nullptr;
  EXPECT_EQ(FfmOpenLocalOutput(&pb, QByteArray::fromStdString(dir.file("missing/out.ts"))), AVERROR(ENOENT));
  EXPECT_EQ(pb, nullptr);
  EXPECT_EQ(FfmCloseLocalOutput(&pb), 0);
}

}  // namespace
}  // namespace orv
