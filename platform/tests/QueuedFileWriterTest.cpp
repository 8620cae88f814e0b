#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "platform/QueuedFileWriter.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// Appends of every size (one byte, a block exactly, several blocks) land in
// the file in order from the starting offset, the bytes before it untouched,
// whether the system writes each call whole or takes few bytes at a time and
// breaks off with EINTR; no single write is larger than a block.
TEST(QueuedFileWriter, BytesLandInOrderThroughShortAndInterruptedWrites) {
  struct Case {
    const char* name;
    size_t maxPerCall;  // 0: whole
    int interruptEvery;  // 0: never
  };
  for (const Case& c : {Case{"whole writes", 0, 0}, Case{"short writes", 1000, 0}, Case{"interrupted", 4093, 3}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.file("out.bin");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> lead(100, 0xEE);
    ASSERT_EQ(::pwrite(fd, lead.data(), lead.size(), 0), ssize_t(lead.size()));

    std::atomic<int> calls{0};
    std::atomic<size_t> largest{0};
    QueuedFileWriter::WriteCall write = [&](int f, const void* data, size_t size, off_t at) -> ssize_t {
      const int n = ++calls;
      largest = std::max(largest.load(), size);
      if (c.interruptEvery && n % c.interruptEvery == 0) {
        errno = EINTR;
        return -1;
      }
      return ::pwrite(f, data, c.maxPerCall ? std::min(size, c.maxPerCall) : size, at);
    };
    std::vector<uint8_t> expected = lead;
    {
      QueuedFileWriter writer(fd, lead.size(), write);
      // Bytes of a fixed seed, so that a piece out of place shows.
      std::vector<uint8_t> pool(4 * QueuedFileWriter::kBlockSize);
      std::mt19937 random(7);
      for (size_t i = 0; i < pool.size(); i += 4) {
        const uint32_t v = random();
        std::memcpy(&pool[i], &v, 4);
      }
      const size_t sizes[] = {1, 17, QueuedFileWriter::kBlockSize, 3 * QueuedFileWriter::kBlockSize + 5, 40000, 0};
      size_t from = 0;
      for (int round = 0; round < 4; ++round) {
        for (const size_t size : sizes) {
          from = (from + 4099) % (pool.size() - size + 1);
          const std::vector<uint8_t> piece(pool.begin() + std::ptrdiff_t(from),
                                           pool.begin() + std::ptrdiff_t(from + size));
          ASSERT_TRUE(writer.Append(piece.data(), piece.size()));
          expected.insert(expected.end(), piece.begin(), piece.end());
          ASSERT_EQ(writer.Position(), expected.size());
        }
      }
      EXPECT_EQ(writer.Finish(), 0);
    }
    ::close(fd);
    EXPECT_LE(largest.load(), QueuedFileWriter::kBlockSize);
    EXPECT_TRUE(FileBytes(path) == expected);
  }
}

// A write that fails, or that takes no byte, stops the writer: later appends
// answer false, nothing after the failure reaches the file, and Finish
// answers the reason. A full device does the same for real.
TEST(QueuedFileWriter, FailedWriteIsReportedAndStopsTheFile) {
  struct Case {
    const char* name;
    ssize_t answer;  // of the failing call: -1 with errno `error`, or 0
    int error;
    int expected;
  };
  for (const Case& c : {Case{"input/output error", -1, EIO, EIO}, Case{"no byte taken", 0, 0, ENOSPC}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.file("out.bin");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The third block fails; the first two are written.
    std::atomic<int> blocks{0};
    QueuedFileWriter::WriteCall write = [&](int f, const void* data, size_t size, off_t at) -> ssize_t {
      if (++blocks == 3) {
        errno = c.error;
        return c.answer;
      }
      return ::pwrite(f, data, size, at);
    };
    QueuedFileWriter writer(fd, 0, write);
    const std::vector<uint8_t> piece(100000, 0x5A);
    bool refused = false;
    for (int i = 0; i < 400 && !refused; ++i) refused = !writer.Append(piece.data(), piece.size());
    EXPECT_TRUE(refused);  // the failure reaches the appending side
    EXPECT_EQ(writer.Finish(), c.expected);
    EXPECT_EQ(writer.Finish(), c.expected);  // and stays
    EXPECT_FALSE(writer.Append(piece.data(), 1));
    ::close(fd);
    EXPECT_EQ(blocks.load(), 3);  // nothing written after the failure
    EXPECT_EQ(std::filesystem::file_size(path),
              QueuedFileWriter::kBlockSize + QueuedFileWriter::kBlockShift);  // the two blocks before it
  }

  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    QueuedFileWriter writer(fd);
    const std::vector<uint8_t> piece(QueuedFileWriter::kBlockSize, 1);
    writer.Append(piece.data(), piece.size());
    EXPECT_EQ(writer.Finish(), ENOSPC);
  }
  ::close(fd);
}

// Bytes placed at offsets of the caller's own (a header rewritten behind
// the run, as a muxer does) land in the order they were queued, after the
// appended bytes before them, and later appends go on where the appended
// bytes ended; a failure of such a write is reported by the next call.
TEST(QueuedFileWriter, BytesPlacedAtOffsetsLandInTheOrderQueued) {
  test::TempDir dir;
  const std::string path = dir.file("out.bin");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  {
    QueuedFileWriter writer(fd, 0, {}, 2);
    const std::vector<uint8_t> body(600000, 0x11);
    ASSERT_TRUE(writer.Append(body.data(), body.size()));
    const uint8_t header[4] = {1, 2, 3, 4};
    ASSERT_TRUE(writer.WriteAt(10, header, sizeof header));  // over appended bytes
    const uint8_t again[2] = {9, 9};
    ASSERT_TRUE(writer.WriteAt(11, again, sizeof again));  // over the header: later wins
    const std::vector<uint8_t> tail(5000, 0x22);
    ASSERT_TRUE(writer.Append(tail.data(), tail.size()));
    EXPECT_EQ(writer.Finish(), 0);
  }
  ::close(fd);
  std::vector<uint8_t> expected(600000, 0x11);
  expected.insert(expected.end(), 5000, 0x22);
  expected[10] = 1;
  expected[11] = 9;
  expected[12] = 9;
  expected[13] = 4;
  EXPECT_EQ(FileBytes(path), expected);

  const int full = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(full, 0);
  QueuedFileWriter::WriteCall failing = [](int, const void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  QueuedFileWriter writer(full, 0, failing, 2);
  const uint8_t byte = 7;
  writer.WriteAt(0, &byte, 1);
  EXPECT_EQ(writer.Finish(), EIO);
  EXPECT_EQ(writer.Error(), EIO);
  EXPECT_FALSE(writer.WriteAt(0, &byte, 1));
  ::close(full);
}

// Lent bytes are written from the lender's memory, in the order queued with
// appended and placed ones, and none of them is copied; each lent region
// comes back once its bytes were handed to the system, also when the writes
// fail, and a write that failed before takes nothing more on loan.
TEST(QueuedFileWriter, LentBytesAreWrittenInPlaceAndComeBackOnceWritten) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing writes" : "writes");
    test::TempDir dir;
    const std::string path = dir.file("out.bin");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<std::vector<uint8_t>> regions;
    for (int i = 0; i < 6; ++i) regions.emplace_back(100000 + i, uint8_t(0x30 + i));
    std::mutex seenMutex;
    std::vector<const void*> written;  // start of every write call
    QueuedFileWriter::WriteCall write = [&](int f, const void* data, size_t size, off_t at) -> ssize_t {
      {
        std::lock_guard<std::mutex> lock(seenMutex);
        written.push_back(data);
      }
      if (failing) {
        errno = EIO;
        return -1;
      }
      return ::pwrite(f, data, size, at);
    };
    QueuedFileWriter writer(fd, 0, write, 2);
    const std::vector<uint8_t> head(5000, 0x11);
    // (Its first block may have failed already when failing.)
    const bool appended = writer.Append(head.data(), head.size());
    if (!failing) {
      ASSERT_TRUE(appended);
    }
    uint64_t at = head.size();
    std::vector<uint8_t> expected = head;
    size_t lent = 0;
    for (const auto& r : regions) {
      if (!writer.Lend(at, r.data(), r.size())) break;
      ++lent;
      at += r.size();
      expected.insert(expected.end(), r.begin(), r.end());
    }
    const uint8_t patch[3] = {7, 8, 9};
    writer.WriteAt(1, patch, sizeof patch);  // after the lent bytes, over the head
    std::copy(patch, patch + 3, expected.begin() + 1);
    std::vector<const void*> back;
    while (void* b = writer.Reclaim(true)) {
      back.push_back(b);
      std::lock_guard<std::mutex> lock(seenMutex);
      if (!failing) {
        EXPECT_NE(std::find(written.begin(), written.end(), b), written.end());
      }
    }
    EXPECT_EQ(back.size(), lent);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], regions[i].data());
    // Only the appended and placed bytes were copied (after a failure the
    // placed ones may not be taken at all).
    if (failing) {
      EXPECT_LE(writer.CopiedBytes(), head.size() + sizeof patch);
      EXPECT_EQ(writer.Finish(), EIO);
      EXPECT_FALSE(writer.Lend(0, regions[0].data(), regions[0].size()));
      EXPECT_EQ(writer.Reclaim(true), nullptr);
    } else {
      EXPECT_EQ(writer.CopiedBytes(), head.size() + sizeof patch);
      EXPECT_EQ(lent, regions.size());
      EXPECT_EQ(writer.Finish(), 0);
      EXPECT_EQ(FileBytes(path), expected);
    }
    ::close(fd);
  }
}

}  // namespace
}  // namespace orv
