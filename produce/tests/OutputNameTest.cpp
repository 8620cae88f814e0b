// Output names at the start of a production: a name longer than its folder
// takes is refused before anything is written, and the part files of killed
// runs in the destination folder are removed while a running one's stays.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "produce/StagedOutput.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// What a run writes into its temporary file before it commits it.
void WriteOutput(const StagedOutput& staged) {
  std::ofstream(staged.TempPath().toStdString(), std::ios::binary) << "output";
}

int EntryCount(const std::string& folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(OutputName, ANameLongerThanTheFolderTakesIsRefusedAtTheStart) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const struct {
    size_t bytes;
    bool ready;
  } cases[] = {{255, true}, {256, false}, {300, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string name = std::string(c.bytes - 4, 'n') + ".mkv";
    StagedOutput staged;
    QString reason;
    const StagedOutput::Result r = staged.Begin(Q(dir.file(name)), &reason);
    EXPECT_EQ(r == StagedOutput::Result::Ready, c.ready) << reason.toStdString();
    if (c.ready) {
      WriteOutput(staged);
      ASSERT_TRUE(staged.Commit(&reason)) << reason.toStdString();
      EXPECT_TRUE(std::filesystem::exists(dir.file(name)));
      std::filesystem::remove(dir.file(name));
    } else {
      EXPECT_TRUE(reason.contains(QStringLiteral("too long"))) << reason.toStdString();
      EXPECT_EQ(EntryCount(dir.path()), 0);  // no temporary file was made
    }
  }
}

TEST(OutputName, PartsOfKilledRunsGoWhenAProductionStarts) {
  test::IsolatedEnv env;
  test::TempDir dir;
  dir.write(".joined.9c0ffee1.part.mkv", "killed run");
  dir.write(".other.a1.part.mp4", "killed run");
  dir.write(".running.b2.part.mp4", "running");
  dir.write(".config", "the user's own");
  const int held = open(dir.file(".running.b2.part.mp4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  StagedOutput staged;
  ASSERT_EQ(staged.Begin(Q(dir.file("joined.mkv")), nullptr), StagedOutput::Result::Ready);
  close(held);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".joined.9c0ffee1.part.mkv")));
  EXPECT_FALSE(std::filesystem::exists(dir.file(".other.a1.part.mp4")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(".running.b2.part.mp4")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(".config")));
  EXPECT_TRUE(std::filesystem::exists(staged.TempPath().toStdString()));
}

}  // namespace
}  // namespace orv
