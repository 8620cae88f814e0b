// Profile files the program reads for itself: a regular file is read, and a
// FIFO in its place is never opened (opening it would wait for a writer).
#include "foundation/ProfileIni.h"

#include <gtest/gtest.h>

#include <QFile>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/FoldedNameIndex.h"
#include "testsupport/CraftedFiles.h"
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

// Language files of any shape are read in linear work and memory: a
// hundred thousand sections of one text each are read up to the sections
// the file's size allows and stay within a few times the file (a table per
// section was over two hundred times), and key names
// crafted to share one run of slots under an unseeded hash cost no more
// slots looked at than any names.
TEST(ProfileIni, ManySectionsAndCollidingNamesCostLinearWorkAndMemory) {
  QByteArray sections = "[Information]\nLanguage=Many\n";
  for (int n = 0; n < 100000; ++n) sections += "[s" + QByteArray::number(n, 36) + "]\nt=" + QByteArray::number(n) + "\n";
  const size_t limit = IniSectionLimit(sections.size());
  ASSERT_LT(limit, 100000u);
  test::ResetPeakResident();
  const long base = test::ResidentKb();
  {
    const auto ini = ProfileIniFile::FromBytes("many.ini", sections, ProfileIniFile::RepeatedSection::Join);
    EXPECT_EQ(ini->ReadString("S2N9", "T", "-"), QString::number(QByteArray("2n9").toInt(nullptr, 36)));
    EXPECT_EQ(ini->ReadString("information", "language", "-"), "Many");
    // [Information] is the first section: the last one read is number limit - 2.
    const QString last = "s" + QString::number(limit - 2, 36);
    EXPECT_EQ(ini->ReadString(last, "t", "-"), QString::number(limit - 2));
    EXPECT_EQ(ini->ReadString("s" + QString::number(limit - 1, 36), "t", "-"), "-");
  }
  const long peak = test::PeakResidentKb();
  if (peak > 0) {
    EXPECT_LT((peak - base) * 1024L, 8L * sections.size()) << "peak " << peak << " kB over " << base << " kB";
  }

  const int count = 5000;
  const std::vector<QByteArray> names = test::CollidingNames(count);
  QByteArray colliding = "[Base]\n";
  for (const QByteArray& name : names) colliding += name + "=" + name + "\n";
  const uint64_t before = FoldedNameIndex::Probes();
  const auto ini = ProfileIniFile::FromBytes("colliding.ini", colliding);
  int found = 0;
  for (const QByteArray& name : names) found += ini->ReadString("base", QString::fromLatin1(name), "") == QLatin1String(name);
  EXPECT_EQ(found, count);
  EXPECT_LT(FoldedNameIndex::Probes() - before, uint64_t(count) * 16);
}

// The lookup rules the language files are written for hold: names without
// regard to case or blanks around them, values trimmed and unquoted once,
// every line end, the first key of a name, joined or skipped repeats.
TEST(ProfileIni, LookupRulesOfProfileFiles) {
  const QByteArray text = "\xEF\xBB\xBF[ Base ]\r\n  Open = \"Open file\" \r\nopen=second\r"
                          "Quote='a'b'\nEmpty=\nBare\n; comment=1\n[base]\nLate=1\nOPEN=third\n";
  const struct {
    ProfileIniFile::RepeatedSection repeated;
    const char* key;
    const char* want;
  } cases[] = {
      {ProfileIniFile::RepeatedSection::Join, "OPEN", "Open file"},
      {ProfileIniFile::RepeatedSection::Join, " quote ", "a'b"},
      {ProfileIniFile::RepeatedSection::Join, "empty", ""},
      {ProfileIniFile::RepeatedSection::Join, "bare", ""},
      {ProfileIniFile::RepeatedSection::Join, "; comment", "-"},
      {ProfileIniFile::RepeatedSection::Join, "late", "1"},
      {ProfileIniFile::RepeatedSection::FirstOnly, "late", "-"},
      {ProfileIniFile::RepeatedSection::FirstOnly, "open", "Open file"},
  };
  for (const auto& c : cases) {
    const auto ini = ProfileIniFile::FromBytes("rules.ini", text, c.repeated);
    EXPECT_EQ(ini->ReadString(" BASE", c.key, "-"), QString::fromLatin1(c.want)) << c.key;
  }
  const QByteArray longValue = "[A]\nk=" + QByteArray(3000, 'x') + "\n";
  EXPECT_EQ(ProfileIniFile::FromBytes("long.ini", longValue)->ReadString("A", "k", "").size(), ProfileIniFile::kMaxValueChars);
}

}  // namespace
}  // namespace orv
