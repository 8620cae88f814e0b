// Profile files the program reads for itself: a regular file is read, and a
// FIFO in its place is never opened (opening it would wait for a writer).
#include "foundation/ProfileIni.h"

#include <gtest/gtest.h>

#include <QFile>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/TempDir.h"

namespace orv {
namespace {

TEST(ProfileIni, ReadsARegularFileAndNeverWaitsOnAFifo) {
  test::TempDir dir;
  const QString file = QString::fromStdString(dir.write("preset.ini", "[ButtonInfo]\nBtnCount=3\n"));
  EXPECT_EQ(ProfileIniFile::Load(file)->ReadString("buttoninfo", "btncount", "0"), "3");
  const QString fifo = QString::fromStdString(dir.file("pipe.ini"));
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
    const auto ini = ProfileIniFile::Load(fifo);
    _exit(ini && !ini->HasKey("ButtonInfo", "BtnCount") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orv
