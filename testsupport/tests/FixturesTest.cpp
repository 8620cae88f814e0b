#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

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

TEST(TempDir, U16TakesUtf8PathsWhole) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  for (const Case& c : {Case{"/tmp/a b.wmv", u"/tmp/a b.wmv"}, Case{"/tmp/caf\xC3\xA9.wmv", u"/tmp/caf\u00E9.wmv"},
                        Case{"/tmp/\xE2\x82\xAC.wmv", u"/tmp/\u20AC.wmv"},
                        Case{"/tmp/\xF0\x9F\x8E\xAC.wmv", u"/tmp/\U0001F3AC.wmv"}}) {
    EXPECT_EQ(U16(c.utf8), c.utf16) << c.utf8;
  }
}

}  // namespace
}  // namespace orv::test

