/*
 * Checks the row that AddStreamTypeRow adds for a pair of streams: its name, both type words and
 * the same flag. The fixture loads a small language file first, because the words in the rows come
 * from the language in use, and unloads it after the test.
 */
#include "mediainfo/SameCheck.h"

#include "foundation/Language.h"
#include "mediainfo/MediaInfo.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// A language file of our own with the stream words in another language.
class SameCheckRows : public ::testing::Test {
 protected:
  // The path has to be set before InitLanguage, which loads the words from it. The file has no
  // entries for subtitle and data streams, so the test expects the English words for those.
  void SetUp() override {
    const std::string path = dir_.write("g0407_test.ini",
                                        "[Information]\nLanguage=Test\n"
                                        "[Base]\nStream=Strom\nType=Art\nVideo=Bild\nAudio=Ton\nEtc=Sonst\n");
    SetLangFilePath(QString::fromStdString(path));
    InitLanguage();
  }
  void TearDown() override {
    FreeLanguage();
    SetLangFilePath(QString());
  }

  test::TempDir dir_;
};

TEST_F(SameCheckRows, StreamTypeRowPerPairOfTypes) {
  struct Case {
    uint8_t baseType;
    uint8_t newType;
    const char* baseText;
    const char* newText;
    const char* same;
  };
  // The flag follows the type numbers, not the words: kStreamOther and the unknown type 9 both
  // read "Sonst", yet the row says "0".
  const Case cases[] = {
      {kStreamVideo, kStreamVideo, "Bild", "Bild", "1"},
      {kStreamAudio, kStreamVideo, "Ton", "Bild", "0"},
      {kStreamSubtitle, kStreamData, "Subtitle", "Data", "0"},
      {kStreamOther, 9, "Sonst", "Sonst", "0"},
  };
  KsMediaStreamInfo a;
  KsMediaStreamInfo b;
  KsMISameChk check;
  EXPECT_TRUE(check.BaseCaption.isEmpty());
  EXPECT_EQ(check.Base, nullptr);
  MediaDiffRows rows;
  AddStreamTypeRow(&check, &rows);
  EXPECT_EQ(rows.Count(), 0) << "no streams, no row";
  check.BaseStream = &a;
  check.NewStream = &b;
  // The check keeps pointing at a and b, so changing their types in place is enough; each call
  // appends one row, in the order of the cases.
  for (const Case& c : cases) {
    a.Type = c.baseType;
    b.Type = c.newType;
    AddStreamTypeRow(&check, &rows);
  }
  // The sizes are asserted first, since the loop below indexes all four lists.
  ASSERT_EQ(rows.Count(), 4);
  ASSERT_EQ(rows.BaseValues.size(), 4);
  ASSERT_EQ(rows.NewValues.size(), 4);
  ASSERT_EQ(rows.SameFlags.size(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows.Names[i], QStringLiteral("Strom Art"));
    EXPECT_EQ(rows.BaseValues[i], QString::fromLatin1(cases[i].baseText));
    EXPECT_EQ(rows.NewValues[i], QString::fromLatin1(cases[i].newText));
    EXPECT_EQ(rows.SameFlags[i], QString::fromLatin1(cases[i].same));
  }
}

}  // namespace
}  // namespace orv
