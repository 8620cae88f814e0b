// The rewrite's source stream: only regular files open, reads, seeks and
// the size answer as a stream does, and the reader gets its own descriptor.

#include <gtest/gtest.h>

#include <QString>
#include <unistd.h>

#include "platform/asf/WmFileStream.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

TEST(WmFileStream, OpensOnlyRegularFilesAndReadsThem) {
  test::TempDir dir;
  const std::string file = dir.write("a.wmv", "0123456789");
  auto* s = new CWmvFileStream;
  EXPECT_EQ(s->OpenFile(QString::fromStdString(dir.path())), E_FAIL);  // a folder
  EXPECT_EQ(s->OpenFile(QString::fromStdString(dir.file("missing.wmv"))), MakeHResult(0x80070002u));
  EXPECT_EQ(s->DuplicateHandle(), -1);
  ASSERT_EQ(s->OpenFile(QString::fromStdString(file)), S_OK);

  CWmvFileStream::Stat st;
  EXPECT_EQ(s->StatStream(&st, 0), E_INVALIDARG);
  ASSERT_EQ(s->StatStream(&st, CWmvFileStream::kStatNoName), S_OK);
  EXPECT_EQ(st.Size, 10u);
  uint64_t at = 0;
  EXPECT_EQ(s->Seek(-3, 2, &at), S_OK);
  EXPECT_EQ(at, 7u);
  char buffer[8] = {};
  uint32_t got = 0;
  EXPECT_EQ(s->Read(buffer, 8, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "789");
  EXPECT_EQ(s->Seek(0, 3, nullptr), E_INVALIDARG);
  EXPECT_EQ(s->Write(buffer, 1, nullptr), E_NOTIMPL);

  // The reader's descriptor is its own: closing it leaves the stream's.
  const int fd = s->DuplicateHandle();
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(s->Seek(0, 0, &at), S_OK);
  EXPECT_EQ(s->AddRef(), 2u);
  EXPECT_EQ(s->Release(), 1u);
  EXPECT_EQ(s->Release(), 0u);
}

}  // namespace
}  // namespace orv
