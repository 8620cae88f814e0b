/*
 * Checks the language files from choice to text: picking one by stored path or locale, falling
 * back to English, joining words in the language's order, filling the menu, and switching while
 * other threads read. The tests share global state (program folder, chosen path, open files),
 * which the LanguageTest fixture resets around each of its tests. The usual order is to write the
 * files, name one with SetLangFilePath or FindDefaultLanguageFile, call InitLanguage, then ask
 * GetLangText. The shipped English file is also held against the keys that the program's sources
 * ask for.
 */
#include "foundation/Language.h"

#include <gtest/gtest.h>

#include "testsupport/Fixtures.h"

#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/Paths.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

// Points the program folder at a private folder with a "Language" subfolder
// and closes the language files before and after each test.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("Language"));
    SetAppDirForTesting(QString::fromStdString(dir_.path()));
    FreeLanguage();
    SetLangFilePath({});
  }
  // The program folder must not go on naming dir_, which is destroyed right after this.
  void TearDown() override {
    FreeLanguage();
    SetLangFilePath({});
    SetAppDirForTesting({});
  }
  void Write(const std::string& name, const std::string& content) { dir_.write("Language/" + name, content); }
  QString PathOf(const std::string& name) { return QString::fromStdString(dir_.file("Language/" + name)); }

  test::TempDir dir_;
};

// The English fallback that the tests write. EmptyHere has a value that is nothing but a comment,
// and the empty Translator shows in the menu captions.
const std::string kEnglish =
    "[Information]\r\nLanguage=English\r\nTranslator=\r\nWordOrder1=SVO\r\nWordOrder2=VO\r\n"
    "[Base]\r\nOpen=Open\r\nSave=Save\r\nFailure=Failure\r\nEmptyHere=; only a comment\r\n"
    "[Orve1]\r\nProject=Project\r\n";

// UTF-16LE with a byte-order mark, as editors on the original platform save them.
std::string Utf16(const std::string& ascii) {
  // Each byte becomes the low half of a 16-bit unit with a zero high half, so the input must be
  // ASCII.
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

struct Lookup {
  const char* section;
  const char* key;
  const char* expected;
};

// One row: the files to write, the way to choose one, and what must come out. lcid counts only
// when storedPath is null.
struct LangCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  const char* storedPath;  // file name to open; nullptr: choose by `lcid`
  uint32_t lcid;
  const char* expectedFile;  // file name LangFilePath ends up naming
  std::vector<Lookup> lookups;
  // With WordOrder2=OV the object comes first, "Projekt Öffnen"; in the other rows the verb does,
  // "Open Project".
  const char* joined;  // JoinLangWords(Base/Open, Orve1/Project)
  bool korean;
};

TEST_F(LanguageTest, TextLookupLocaleSearchWordOrderAndKoreanTest) {
  // Packs the parsing rules into one file: blanks around names and values, a trailing comment, //
  // for line breaks, a value that is only a comment, other letter case, quotes, a key given twice
  // and a section given twice. The first value of a key wins in both repeats, so Project is
  // Projekt and Open stays Öffnen.
  const std::string german =
      "[Information]\nLanguage=Deutsch\nTranslator=T\nWordOrder2=OV\n"
      "[Base]\nOpen = Öffnen   ; the verb\nSave=Speichern//Datei//\nFailure=;\n"
      "[orve1]\n  PROJECT = \"Projekt\" \nProject=Zweites\n[Base]\nPath=Pfad\nOpen=not the first Open\n";
  // A Windows locale identifier holds the language in its low ten bits and the country variant
  // above them: 0x0C07 is language 0x07, variant 3. File names carry it in hex, so g0c07_at.ini
  // matches 0x0C07 exactly, but 0x0407 by language alone. In the g0c0c row the digits 0c already
  // occur right after the g, ahead of the language digits, and English is expected. A missing key
  // reads "---" while a file is open, but empty when there is none.
  const std::vector<LangCase> cases = {
      {"comment, // and English fallback",
       {{"g0409_eng.ini", kEnglish}, {"g0407_deu.ini", german}},
       "g0407_deu.ini", 0, "g0407_deu.ini",
       {{"Base", "Open", "Öffnen"},
        {"base", "OPEN", "Öffnen"},
        {"Base", "Save", "Speichern\r\nDatei\r\n"},
        {"Base", "Failure", "Failure"},      // only ";" here: English answers
        {"Base", "EmptyHere", ""},           // English value cleans to empty
        {"Base", "Missing", "---"},          // in neither file
        {"Base", "Path", "Pfad"},            // a repeated section's keys join the first
        {"Orve1", "Project", "Projekt"}},    // first key, quotes stripped
       "Projekt Öffnen", false},
      {"no English file: missing keys read ---",
       {{"g0407_deu.ini", german}}, "g0407_deu.ini", 0, "g0407_deu.ini",
       {{"Base", "Open", "Öffnen"}, {"Base", "Failure", "---"}}, "Projekt Öffnen", false},
      {"no language file at all: everything empty",
       {}, nullptr, 0x0407, "g0409_eng.ini", {{"Base", "Open", ""}, {"Base", "Missing", ""}}, " ", false},
      {"0x0C04 finds Traditional Chinese through 0x0404 then 0x7C04",
       {{"g0409_eng.ini", kEnglish}, {"g7c04_cht.ini", "[Information]\nLanguage=Chinese\n[Base]\nOpen=Dakai\n"}},
       nullptr, 0x0C04, "g7c04_cht.ini", {{"Base", "Open", "Dakai"}, {"Base", "Save", "Save"}}, "Dakai Project",
       false},
      {"0x0804 with only a Simplified neutral file",
       {{"g0409_eng.ini", kEnglish}, {"g0004_chs.ini", "[Base]\nOpen=Kai\n"}},
       nullptr, 0x0804, "g0004_chs.ini", {{"Base", "Open", "Kai"}}, "Kai Project", false},
      {"exact match wins over an earlier primary match",
       {{"g0409_eng.ini", kEnglish}, {"g0407_de.ini", "[Base]\nOpen=A\n"}, {"g0c07_at.ini", "[Base]\nOpen=B\n"}},
       nullptr, 0x0C07, "g0c07_at.ini", {{"Base", "Open", "B"}}, "B Project", false},
      {"primary mode finds another country of the language",
       {{"g0409_eng.ini", kEnglish}, {"G0C07_AT.INI", "[Base]\nOpen=B\n"}},
       nullptr, 0x0407, "G0C07_AT.INI", {{"Base", "Open", "B"}}, "B Project", false},
      {"primary key occurring earlier in the name does not match",
       {{"g0409_eng.ini", kEnglish}, {"g0c0c_fr.ini", "[Base]\nOpen=Ouvrir\n"}},
       nullptr, 0x040C, "g0409_eng.ini", {{"Base", "Open", "Open"}}, "Open Project", false},
      {"unknown locale falls back to English",
       {{"g0409_eng.ini", kEnglish}}, nullptr, 0x0411, "g0409_eng.ini", {{"Base", "Open", "Open"}}, "Open Project",
       false},
      {"word order compared case-sensitively",
       {{"g0409_eng.ini", kEnglish}, {"g0413_nl.ini", "[Information]\nWordOrder2=ov\n[Base]\nOpen=Openen\n"}},
       "g0413_nl.ini", 0, "g0413_nl.ini", {{"Base", "Open", "Openen"}}, "Openen Project", false},
      {"a g0412 file is Korean whatever it declares",
       {{"g0409_eng.ini", kEnglish}, {"g0412_kor.ini", "[Information]\nLanguage=Hangul\n[Base]\nOpen=Yeolgi\n"}},
       "g0412_kor.ini", 0, "g0412_kor.ini", {{"Base", "Open", "Yeolgi"}}, "Yeolgi Project", true},
      {"a file declaring Korean in any case is Korean",
       {{"g0409_eng.ini", kEnglish}, {"g0000_x.ini", "[Information]\nLanguage=KOREAN (test) ; c\n"}},
       "g0000_x.ini", 0, "g0000_x.ini", {{"Base", "Open", "Open"}}, "Open Project", true},
      {"UTF-16 file with byte-order mark",
       {{"g0409_eng.ini", kEnglish}, {"g0419_ru.ini", Utf16("[Base]\r\nOpen=Otkryt ; c\r\n")}},
       "g0419_ru.ini", 0, "g0419_ru.ini", {{"Base", "Open", "Otkryt"}}, "Otkryt Project", false},
  };

  for (const LangCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each row, because a file of the row before could win the locale search or serve
    // as the English fallback.
    std::filesystem::remove_all(dir_.file("Language"));
    std::filesystem::create_directories(dir_.file("Language"));
    for (const auto& [name, content] : c.files) Write(name, content);
    FreeLanguage();
    if (c.storedPath) {
      SetLangFilePath(PathOf(c.storedPath));
    } else {
      FindDefaultLanguageFile(c.lcid);
    }
    InitLanguage();
    // Names are compared as stored, so G0C07_AT.INI must keep its upper case.
    EXPECT_EQ(QFileInfo(LangFilePath()).fileName().toStdString(), c.expectedFile);
    for (const Lookup& l : c.lookups) {
      EXPECT_EQ(GetLangText(l.section, l.key).toStdString(), l.expected) << l.section << "/" << l.key;
    }
    EXPECT_EQ(JoinLangWords(GetLangText("Base", "Open"), GetLangText("Orve1", "Project")).toStdString(), c.joined);
    EXPECT_EQ(LangIsKorean(), c.korean);
  }
}

TEST_F(LanguageTest, StoredPathToMissingFileChoosesDefault) {
  Write("g0409_eng.ini", kEnglish);
  // Never written, so InitLanguage has to find the stored path dead and choose again.
  SetLangFilePath(PathOf("g0407_gone.ini"));
  InitLanguage();
  // Whatever the machine's locale, some existing file was chosen and opened.
  EXPECT_TRUE(QFileInfo(LangFilePath()).isFile());
  EXPECT_FALSE(GetLangText("Base", "Save").isEmpty());
}

TEST_F(LanguageTest, MenuEntriesKeepPathsAndIgnoreCaptionText) {
  Write("g0409_eng.ini", kEnglish);
  // A translator name that looks like a path redirection must not move the file.
  Write("g0407_de.ini", "[Information]\nLanguage=Deutsch\nTranslator=x -> ../../etc/passwd\n");
  Write("g0408_el.ini", "[Information]\nLanguage=\nTranslator=nobody\n");  // not offered
  Write("g0411_ja.ini", "[Information]\nLanguage=deutsch\n");
  // A folder with a fitting name must not be listed. Without it and the file whose Language is
  // empty, three of the five entries remain.
  std::filesystem::create_directories(dir_.file("Language/g0999_dir.ini"));
  // No InitLanguage follows: the list and the selection must work without opened texts.
  SetLangFilePath(PathOf("g0407_de.ini"));

  const auto entries = ListLanguageFiles();
  ASSERT_EQ(entries.size(), 3u);
  // Ordinal order: upper case first.
  EXPECT_EQ(entries[0].caption.toStdString(), "Deutsch : x -> ../../etc/passwd -> g0407_de.ini");
  EXPECT_EQ(entries[1].caption.toStdString(), "English :  -> g0409_eng.ini");
  EXPECT_EQ(entries[2].caption.toStdString(), "deutsch :  -> g0411_ja.ini");
  // The path must not be got by splitting the caption at its arrow, of which this caption has two.
  EXPECT_EQ(entries[0].path, PathOf("g0407_de.ini"));
  EXPECT_TRUE(entries[0].current);
  EXPECT_FALSE(entries[1].current);

  SelectLanguageFile(entries[2].path);
  EXPECT_EQ(LangFilePath(), PathOf("g0411_ja.ini"));
  // Only the file name of what is given counts.
  SelectLanguageFile(QStringLiteral("/elsewhere/../../g0409_eng.ini"));
  EXPECT_EQ(LangFilePath(), PathOf("g0409_eng.ini"));
}

TEST_F(LanguageTest, ReadersOnOtherThreadsSurviveLanguageSwitches) {
  Write("g0409_eng.ini", kEnglish);
  // Differs from kEnglish in both text and word order, so each switch changes what both calls in
  // the readers answer.
  Write("g0407_de.ini", "[Information]\nWordOrder2=OV\n[Base]\nOpen=Oeffnen\n");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const QString open = GetLangText("Base", "Open");
        // Empty is allowed, as FreeLanguage may have closed the files at that moment; "---" or a
        // mixed-up text is not.
        if (open != "Open" && open != "Oeffnen" && !open.isEmpty()) ++bad;
        const QString joined = JoinLangWords(QStringLiteral("a"), QStringLiteral("b"));
        if (joined != "a b" && joined != "b a") ++bad;
      }
    });
  }
  // Even rounds choose English, odd ones German. Each tenth round, an English one, also closes the
  // files, so that readers meet the state with none open.
  for (int i = 0; i < 200; ++i) {
    SetLangFilePath(PathOf(i % 2 ? "g0407_de.ini" : "g0409_eng.ini"));
    InitLanguage();
    if (i % 10 == 0) FreeLanguage();
  }
  // Must come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The shipped English file carries the keys the engine's log lines use, and
// reads as the language the fallback rules expect.
TEST_F(LanguageTest, ShippedEnglishFileAnswersTheEnginesKeys) {
  const std::filesystem::path root = orv::test::SourceDir();
  // Copied into the test folder, because the fixture has pointed the program folder there.
  std::filesystem::copy_file(root / "Language/g0409_eng.ini", dir_.file("Language/g0409_eng.ini"));
  SetLangFilePath(PathOf("g0409_eng.ini"));
  InitLanguage();
  const std::vector<std::pair<const char*, const char*>> keys = {
      {"Base", "Initialization"}, {"Base", "Completed"},     {"Base", "Failure"},        {"Base", "Path"},
      {"Base", "File"},           {"Base", "FileName"},      {"Orve1", "Clip"},          {"Orve1", "AdjustedTime"},
      {"Orve1", "Destination"},   {"Orve1", "FileNotExist"}, {"Orve1", "StopByUser"},    {"Orve1", "CheckResult"},
      {"Orve2", "DamagedFile"},   {"S1508", "MistakeIndex"}, {"S1508", "CheckCarefully"}, {"Base", "Open"},
      {"Orve1", "Project"}};
  for (const auto& [section, key] : keys) {
    const QString text = GetLangText(section, key);
    EXPECT_FALSE(text.isEmpty() || text == "---") << section << "/" << key;
  }
  EXPECT_EQ(LangWordOrder1(), 11);
  EXPECT_EQ(LangWordOrder2(), 21);
  EXPECT_FALSE(LangIsKorean());
}

// Every section/key pair written out in the program's sources, as the windows
// ask for it: L("S", "K"), Lang("S", "K") and GetLangText("S", "K"), with or
// without QStringLiteral around the names.
std::set<std::pair<std::string, std::string>> LanguageKeysInSources(const std::filesystem::path& root) {
  // Group 1 is the section and group 2 the key. The word boundary keeps longer names that merely
  // end in L from matching. Static, so that the expression is compiled once.
  static const std::regex kCall(
      R"re(\b(?:L|Lang|GetLangText)\(\s*(?:QStringLiteral\()?"([A-Za-z0-9]+)"\)?\s*,\s*(?:QStringLiteral\()?"([A-Za-z0-9_]+)")re");
  std::set<std::pair<std::string, std::string>> keys;
  for (const char* folder : {"controls", "dialogs", "filters", "foundation", "mainwin", "mediainfo", "player",
                             "produce", "project", "container", "videofilter"}) {
    // recursive_directory_iterator throws on a folder that does not exist.
    if (!std::filesystem::exists(root / folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::string path = entry.path().string();
      // Test sources are skipped, so the result holds what the program itself asks for.
      if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos) continue;
      if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        // The expression only where a call can be (it is slow on whole files).
        if (line.find("L(") == std::string::npos && line.find("Lang(") == std::string::npos &&
            line.find("LangText(") == std::string::npos)
          continue;
        // One line may hold several calls; the set drops pairs already seen.
        for (std::sregex_iterator it(line.begin(), line.end(), kCall), end; it != end; ++it)
          keys.emplace((*it)[1].str(), (*it)[2].str());
      }
    }
  }
  return keys;
}

TEST_F(LanguageTest, ShippedEnglishFileAnswersEveryKeyTheWindowsAskFor) {
  const std::filesystem::path root = orv::test::SourceDir();
  std::filesystem::copy_file(root / "Language/g0409_eng.ini", dir_.file("Language/g0409_eng.ini"));
  SetLangFilePath(PathOf("g0409_eng.ini"));
  InitLanguage();
  const auto keys = LanguageKeysInSources(root);
  // The scan itself must see the production windows' texts.
  ASSERT_GT(keys.size(), 100u);
  // Two known pairs must turn up as well, since a pattern gone astray could still collect plenty
  // of others.
  ASSERT_TRUE(keys.count({"S1601", "RemainingTime"}));
  ASSERT_TRUE(keys.count({"S1609", "Remove"}));
  for (const auto& [section, key] : keys) {
    // An empty text passes here; only "---", the answer for a key in neither file, fails.
    EXPECT_NE(GetLangText(QString::fromStdString(section), QString::fromStdString(key)), QStringLiteral("---"))
        << section << "/" << key;
  }
  // The shipped file names no section twice.
  std::ifstream in(root / "Language/g0409_eng.ini");
  // A repeated section joins the first, where the earlier value of a key wins, so a second heading
  // could hide texts unnoticed.
  std::set<std::string> sections;
  for (std::string line; std::getline(in, line);) {
    // getline leaves the carriage return of a CRLF ending, and the same heading with and without
    // it would count as two.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      EXPECT_TRUE(sections.insert(line).second) << line << " repeated";
    }
  }
}

}  // namespace
}  // namespace orv

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>

namespace orv {
namespace {

TEST_F(LanguageTest, LanguageMenuKeepsPathsAndChecksTheCurrentFile) {
  int argc = 1;
  char name[] = "foundation_tests";
  char* argv[] = {name, nullptr};
  // QMenu needs an application object. argc and argv are declared before it because QApplication
  // refers to them for as long as it lives.
  QApplication app(argc, argv);
  Write("g0409_eng.ini", kEnglish);
  Write("g0407_de.ini", "[Information]\nLanguage=Deutsch\nTranslator=x -> ../../x.ini\n[Base]\nOpen=Oeffnen\n");
  SetLangFilePath(PathOf("g0409_eng.ini"));
  InitLanguage();

  QMenu menu;
  QAction* clicked = nullptr;
  BuildLanguageMenu(&menu, [&](QAction* item) { clicked = item; });
  BuildLanguageMenu(&menu, [&](QAction* item) { clicked = item; });  // rebuilt: no leftovers
  ASSERT_EQ(menu.actions().size(), 2);
  // The first build's action group must be gone too, not just its actions.
  EXPECT_EQ(menu.findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly).size(), 1);
  QAction* german = menu.actions()[0];
  QAction* english = menu.actions()[1];
  EXPECT_EQ(german->data().toString(), PathOf("g0407_de.ini"));
  EXPECT_TRUE(english->isChecked());
  EXPECT_FALSE(german->isChecked());

  german->trigger();
  ASSERT_EQ(clicked, german);
  // The callback merely receives the action: the caller selects the file from the action's data,
  // and InitLanguage must run before the new texts appear.
  SelectLanguageFile(clicked->data().toString());
  InitLanguage();
  EXPECT_EQ(GetLangText("Base", "Open"), "Oeffnen");
  // Puts the tick on the wrong entry on purpose, so that CheckCurrentLanguageItem has something to
  // correct.
  english->setChecked(true);
  CheckCurrentLanguageItem(&menu);
  EXPECT_TRUE(german->isChecked());
  EXPECT_FALSE(english->isChecked());
  // Both functions must accept a null menu.
  BuildLanguageMenu(nullptr, {});
  CheckCurrentLanguageItem(nullptr);
}

}  // namespace
}  // namespace orv

#include <QLocale>

namespace orv {
namespace {

TEST(LanguageLocale, LocalesMapToWindowsIdentifiers) {
  // Countries sharing a language differ in the upper bits: en_GB 0x0809 is variant 2 of language
  // 0x09, en_US 0x0409 variant 1. zu_ZA is expected to come out as English, 0x0409.
  const std::vector<std::pair<const char*, uint32_t>> cases = {
      {"en_US", 0x0409}, {"en_GB", 0x0809}, {"de_DE", 0x0407}, {"de_AT", 0x0C07}, {"ko_KR", 0x0412},
      {"ja_JP", 0x0411}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004},
      {"zh_MO", 0x1404}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"es_ES", 0x0C0A}, {"fr_CA", 0x0C0C},
      {"ru_RU", 0x0419}, {"zu_ZA", 0x0409}};
  for (const auto& [name, lcid] : cases) {
    EXPECT_EQ(LcidForLocale(QLocale(QString::fromLatin1(name))), lcid) << name;
  }
}

}  // namespace
}  // namespace orv
