#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace orv::test {
namespace {

TEST(Fixtures, FfmpegFixtureIsMadeOnceAndProbed) {
  const std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4"};
  const std::string a = MakeFixture(args, "avi");
  ASSERT_FALSE(a.empty());
  const auto stamp = std::filesystem::last_write_time(a);
  EXPECT_EQ(MakeFixture(args, "avi"), a);
  EXPECT_EQ(std::filesystem::last_write_time(a), stamp);
  EXPECT_NE(Ffprobe({"-show_entries", "stream=codec_name", "-of", "csv=p=0"}, a).find("mpeg4"), std::string::npos);
}

TEST(IsolatedEnv, RedirectsXdgFoldersAndRestores) {
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = before ? before : "";
  {
    IsolatedEnv env;
    EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), env.configHome());
    EXPECT_TRUE(std::filesystem::is_directory(env.runtimeDir()));
  }
  const char* after = std::getenv("XDG_CONFIG_HOME");
  EXPECT_EQ(after ? std::string(after) : "", saved);
}

}  // namespace
}  // namespace orv::test
