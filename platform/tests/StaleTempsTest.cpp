/*
 * Checks which file names count as the program's own leftovers, how temporary names are built for
 * long file names, and what a sweep of a folder deletes. The three tests build on each other: name
 * recognition first, then names made from templates that must pass that recognition, then a sweep
 * over a real temporary folder. The sweep is judged both by the count it returns and by what is
 * left on disk.
 */
#include "platform/StaleTemps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/TempDir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Collects the names in a set, so the comparison does not depend on the order in which the folder
// is listed. Links and folders are included.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(StaleTemps, OnlyOurPatternsAreRecognised) {
  const struct {
    const char* name;
    StaleTempKind kind;
    bool ours;
  } cases[] = {
      {".holiday.3fa9c2d1e0b47a65.part.mp4", StaleTempKind::ProductionPart, true},
      {".my.trip.1f.part.mkv", StaleTempKind::ProductionPart, true},
      {".noext.a0.part", StaleTempKind::ProductionPart, true},
      {".x.abc.part.part", StaleTempKind::ProductionPart, true},
      {"holiday.3fa9.part.mp4", StaleTempKind::ProductionPart, false},  // not hidden: a user's file
      {".holiday.XYZ.part.mp4", StaleTempKind::ProductionPart, false},  // no hex number
      {".holiday.3FA9.part.mp4", StaleTempKind::ProductionPart, false},
      {".holiday.3fa9.partial.mp4", StaleTempKind::ProductionPart, false},
      {".part.mp4", StaleTempKind::ProductionPart, false},
      {".bashrc", StaleTempKind::ProductionPart, false},
      {"clip.wmv.orvtmp", StaleTempKind::HeaderRewrite, true},
      {".clip.wmv.Ab3dE9.orvtmp", StaleTempKind::HeaderRewrite, true},
      {".clip.wmv.Ab3d.orvtmp", StaleTempKind::HeaderRewrite, false},
      {".orvtmp", StaleTempKind::HeaderRewrite, false},
      {"clip.wmv", StaleTempKind::HeaderRewrite, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOurTempName(c.name, c.kind), c.ours) << c.name;

  // A replacement belongs to one file only.
  EXPECT_TRUE(IsOurTempName(".a.orveproj.x9Y8z7", StaleTempKind::Replacement, "/p/a.orveproj"));
  // The third argument ties the match to its target: the same temporary name is refused for
  // b.orveproj.
  EXPECT_FALSE(IsOurTempName(".a.orveproj.x9Y8z7", StaleTempKind::Replacement, "/p/b.orveproj"));
  // Four characters after the last dot instead of six.
  EXPECT_FALSE(IsOurTempName(".a.orveproj.x9Y8", StaleTempKind::Replacement, "/p/a.orveproj"));
  EXPECT_FALSE(IsOurTempName("a.orveproj.x9Y8z7", StaleTempKind::Replacement, "/p/a.orveproj"));
}

TEST(StaleTemps, TemplatesOfLongNamesFitAFileNameAndKeepWholeCharacters) {
  // The lengths sit around the limit of 255 bytes for a file name. The leading dot and ".XXXXXX"
  // add 8 bytes, so 247 still fits whole without a suffix and 248 must be shortened.
  for (size_t length : {10u, 240u, 247u, 248u, 249u, 255u}) {
    // The second unit is one character of two UTF-8 bytes; a cut at an odd byte would split it.
    for (const std::string& unit : {std::string("a"), std::string("\xc3\xa4")}) {
      // Stops at or below the wanted length: 247 with the two-byte unit gives 246 bytes.
      std::string name;
      while (name.size() + unit.size() <= length) name += unit;
      for (const std::string& suffix : {std::string(), std::string(kHeaderRewriteSuffix)}) {
        const std::string tmpl = ReplacementTemplate("/some/folder/" + name, suffix);
        const std::string file = tmpl.substr(tmpl.rfind('/') + 1);
        SCOPED_TRACE(std::to_string(name.size()) + " bytes, suffix " + suffix);
        EXPECT_LE(file.size(), 255u);
        EXPECT_EQ(tmpl.compare(0, 14, "/some/folder/."), 0);
        EXPECT_EQ(file.substr(file.size() - 7 - suffix.size()), ".XXXXXX" + suffix);
        // Never half a character: the shortened name is a whole number of units.
        EXPECT_EQ((file.size() - 8 - suffix.size()) % unit.size(), 0u);
        if (name.size() + 8 + suffix.size() <= 255) {
          EXPECT_EQ(file, "." + name + ".XXXXXX" + suffix);
        }
        // Fills in the six placeholder characters as a real creation would. The result must be
        // recognised for the full name even where the template shortened it, or such leftovers
        // would never be swept.
        if (suffix.empty()) {
          std::string made = file;
          made.replace(made.size() - 6, 6, "q1W2e3");
          EXPECT_TRUE(IsOurTempName(made, StaleTempKind::Replacement, "/some/folder/" + name));
        }
      }
    }
  }
}

TEST(StaleTemps, SweepRemovesOnlyOurStaleFilesNotThoseHeldOpen) {
  test::TempDir dir;
  const std::string d = dir.path();
  const char* stale[] = {".movie.3fa9c2.part.mp4", "clip.wmv.orvtmp", ".clip.wmv.Ab3dE9.orvtmp"};
  const char* kept[] = {".bashrc", "movie.mp4", ".movie.zz.part.mp4", "clip.wmv", ".movie.77aa.part.mkv"};
  for (const char* n : stale) dir.write(n, "x");
  for (const char* n : kept) dir.write(n, "x");
  // A running production still writes this one.
  const int held = open((d + "/.movie.77aa.part.mkv").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // Of our pattern, but a link and a folder: never ours to remove.
  dir.write("target.mp4", "keep");
  fs::create_symlink(d + "/target.mp4", d + "/.link.1a.part.mp4");
  fs::create_directory(d + "/.dir.1a.part.mp4");

  // Three are the names in stale. The part that this process holds open stays, although its name
  // matches and the descriptor is read-only.
  EXPECT_EQ(SweepStaleTemporaries(QString::fromStdString(d)), 3);
  close(held);
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert({"target.mp4", ".link.1a.part.mp4", ".dir.1a.part.mp4"});
  EXPECT_EQ(Names(d), expected);
  // The link's target must be untouched too.
  EXPECT_EQ(test::ReadFileText(d + "/target.mp4"), "keep");
  // Once nobody holds it, the last part goes too.
  EXPECT_EQ(SweepStaleTemporaries(QString::fromStdString(d), StaleTempKind::ProductionPart), 1);
  EXPECT_FALSE(fs::exists(d + "/.movie.77aa.part.mkv"));
  // A missing folder counts as nothing removed.
  EXPECT_EQ(SweepStaleTemporaries(QStringLiteral("/no/such/folder")), 0);
}

}  // namespace
}  // namespace orv
