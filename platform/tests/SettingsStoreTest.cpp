#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/FoldedNameIndex.h"
#include "testsupport/CraftedFiles.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

const QString kMain = QStringLiteral("Software\\Kestrune\\Orv Editor");

std::string UserFile() { return SettingsFilePath(SettingsRoot::CurrentUser).toStdString(); }

// Runs f in a forked child and answers its exit status (0 = f answered true).
template <typename F>
pid_t ForkRun(F&& f) {
  const pid_t pid = fork();
  if (pid == 0) _exit(f() ? 0 : 1);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SettingsStore, EveryTypeRoundTripsThroughTheFile) {
  test::IsolatedEnv env;
  EXPECT_EQ(UserFile(), env.configHome() + "/Kestrune/settings.reg");
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain + "\\Multi1\\", true));
  const QString tricky = QStringLiteral("C:\\a \"quoted\" path\nsecond line \u00e4\u4e2d");
  const QByteArray bytes("\x00\x01\xfe\xff", 4);
  const QStringList list{QStringLiteral("one"), QStringLiteral("zwei \u00fc"), QStringLiteral("x\\\"y")};
  ASSERT_TRUE(key.WriteString(QStringLiteral("Text"), tricky));
  ASSERT_TRUE(key.WriteString(QString(), QStringLiteral("default")));
  ASSERT_TRUE(key.WriteDword(QStringLiteral("Count"), 0xDEADBEEFu));
  ASSERT_TRUE(key.WriteQword(QStringLiteral("Big"), 0x123456789ABCDEF0ull));
  ASSERT_TRUE(key.WriteBinary(QStringLiteral("Blob"), bytes));
  ASSERT_TRUE(key.WriteBinary(QStringLiteral("Empty"), QByteArray()));
  ASSERT_TRUE(key.WriteMultiString(QStringLiteral("List"), list));
  ASSERT_TRUE(key.WriteString(QStringLiteral("Na\"me\\"), QStringLiteral("plain")));

  // A fresh process reads what is in the file, not this process's memory.
  const pid_t child = ForkRun([&] {
    SettingsKey k;
    QString s, d, odd;
    uint32_t n = 0;
    uint64_t q = 0;
    QByteArray b, e("x");
    QStringList l;
    return k.Open(SettingsRoot::CurrentUser, kMain + "\\multi1", false) && k.ReadString(QStringLiteral("text"), &s) &&
           s == tricky && k.ReadString(QString(), &d) && d == QStringLiteral("default") &&
           k.ReadDword(QStringLiteral("COUNT"), &n) && n == 0xDEADBEEFu && k.ReadQword(QStringLiteral("Big"), &q) &&
           q == 0x123456789ABCDEF0ull && k.ReadBinary(QStringLiteral("Blob"), &b) && b == bytes &&
           k.ReadBinary(QStringLiteral("Empty"), &e) && e.isEmpty() && k.ReadMultiString(QStringLiteral("List"), &l) &&
           l == list && k.ReadString(QStringLiteral("Na\"me\\"), &odd) && odd == QStringLiteral("plain");
  });
  EXPECT_EQ(WaitExit(child), 0);

  const std::string text = test::ReadFileText(UserFile());
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor\\Multi1]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Count\"=dword:deadbeef\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Big\"=hex(b):f0,de,bc,9a,78,56,34,12\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Blob\"=hex:00,01,fe,ff\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"List\"=hex(7):6f,00,6e,00,65,00,00,00,"), std::string::npos) << text;
  EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Na\\\"me\\\\\"=\"plain\"\n"), std::string::npos) << text;
}

TEST(SettingsStore, ValueOfAnotherTypeReadsAsMissing) {
  test::IsolatedEnv env;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, true));
  ASSERT_TRUE(key.WriteString(QStringLiteral("Width"), QStringLiteral("640")));
  ASSERT_TRUE(key.WriteDword(QStringLiteral("Height"), 480));
  uint32_t n = 7;
  uint64_t q = 7;
  QString s = QStringLiteral("keep");
  QByteArray b("keep");
  QStringList l{QStringLiteral("keep")};
  EXPECT_FALSE(key.ReadDword(QStringLiteral("Width"), &n));
  EXPECT_FALSE(key.ReadQword(QStringLiteral("Height"), &q));
  EXPECT_FALSE(key.ReadString(QStringLiteral("Height"), &s));
  EXPECT_FALSE(key.ReadBinary(QStringLiteral("Height"), &b));
  EXPECT_FALSE(key.ReadMultiString(QStringLiteral("Width"), &l));
  EXPECT_FALSE(key.ReadDword(QStringLiteral("Missing"), &n));
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(q, 7u);
  EXPECT_EQ(s, QStringLiteral("keep"));
  // A write of another type replaces the value.
  ASSERT_TRUE(key.WriteDword(QStringLiteral("Width"), 640));
  EXPECT_TRUE(key.ReadDword(QStringLiteral("Width"), &n));
  EXPECT_EQ(n, 640u);
  SettingsValueType type;
  ASSERT_TRUE(key.ValueType(QStringLiteral("width"), &type));
  EXPECT_EQ(type, SettingsValueType::Dword);
}

// What the file could not give back as it was is refused at the write, and
// the value that was there stays; a surrogate pair is stored whole.
TEST(SettingsStore, TextsThatWouldNotReadBackAreRefused) {
  test::IsolatedEnv env;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, true));
  const QString before = QStringLiteral("before");
  const QStringList beforeList{QStringLiteral("a"), QStringLiteral("b")};
  ASSERT_TRUE(key.WriteString(QStringLiteral("Text"), before));
  ASSERT_TRUE(key.WriteMultiString(QStringLiteral("List"), beforeList));
  const QChar high(0xD83D), low(0xDE00);
  const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
  for (const QString& bad : {QString(high), QString(low), QStringLiteral("x") + high + QStringLiteral("y"),
                             QString(low) + high, nul}) {
    EXPECT_FALSE(key.WriteString(QStringLiteral("Text"), bad)) << bad.size();
    EXPECT_FALSE(key.WriteString(bad, QStringLiteral("value"))) << bad.size();
    EXPECT_FALSE(key.WriteMultiString(QStringLiteral("List"), {QStringLiteral("ok"), bad})) << bad.size();
  }
  EXPECT_FALSE(key.WriteMultiString(QStringLiteral("List"), {QStringLiteral("a"), QString(), QStringLiteral("c")}));
  EXPECT_FALSE(key.WriteMultiString(QStringLiteral("List"), {QString()}));
  QString s;
  QStringList l;
  ASSERT_TRUE(key.ReadString(QStringLiteral("Text"), &s));
  EXPECT_EQ(s, before);
  ASSERT_TRUE(key.ReadMultiString(QStringLiteral("List"), &l));
  EXPECT_EQ(l, beforeList);
  QStringList names;
  ASSERT_TRUE(key.GetValueNames(&names));
  EXPECT_EQ(names, (QStringList{QStringLiteral("Text"), QStringLiteral("List")}));

  // A whole pair, an empty list and an empty text are stored as they are.
  const QString pair = QStringLiteral("smile ") + high + low;
  ASSERT_TRUE(key.WriteString(QStringLiteral("Pair"), pair));
  ASSERT_TRUE(key.WriteMultiString(QStringLiteral("Pairs"), {pair, QStringLiteral("z")}));
  ASSERT_TRUE(key.WriteMultiString(QStringLiteral("None"), {}));
  ASSERT_TRUE(key.WriteString(QStringLiteral("Blank"), QString()));
  const pid_t child = ForkRun([&] {
    SettingsKey k;
    QString p, blank = QStringLiteral("x");
    QStringList ps, none{QStringLiteral("x")};
    return k.Open(SettingsRoot::CurrentUser, kMain, false) && k.ReadString(QStringLiteral("Pair"), &p) && p == pair &&
           k.ReadMultiString(QStringLiteral("Pairs"), &ps) && ps == QStringList{pair, QStringLiteral("z")} &&
           k.ReadMultiString(QStringLiteral("None"), &none) && none.isEmpty() &&
           k.ReadString(QStringLiteral("Blank"), &blank) && blank.isEmpty();
  });
  EXPECT_EQ(WaitExit(child), 0);
}

TEST(SettingsStore, KeysAreCreatedEnumeratedAndDeleted) {
  test::IsolatedEnv env;
  SettingsKey key;
  EXPECT_FALSE(key.Open(SettingsRoot::CurrentUser, kMain, false));
  EXPECT_FALSE(key.IsOpen());
  EXPECT_FALSE(key.WriteDword(QStringLiteral("x"), 1));
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain + "\\OptAtvPages", true));
  EXPECT_TRUE(SettingsKeyExists(SettingsRoot::CurrentUser, QStringLiteral("software\\KESTRUNE")));
  EXPECT_TRUE(SettingsKeyExists(SettingsRoot::CurrentUser, QString()));
  SettingsKey deep;
  ASSERT_TRUE(deep.Open(SettingsRoot::CurrentUser, kMain + "\\OptAtvPages\\Inner", true));
  ASSERT_TRUE(deep.WriteDword(QStringLiteral("a"), 1));
  SettingsKey multi;
  ASSERT_TRUE(multi.Open(SettingsRoot::CurrentUser, kMain + "\\Multi2", true));
  SettingsKey main;
  ASSERT_TRUE(main.Open(SettingsRoot::CurrentUser, kMain, false));
  ASSERT_TRUE(main.WriteDword(QStringLiteral("B"), 2));
  ASSERT_TRUE(main.WriteDword(QStringLiteral("A"), 1));
  QStringList names;
  ASSERT_TRUE(main.GetKeyNames(&names));
  EXPECT_EQ(names, (QStringList{QStringLiteral("Multi2"), QStringLiteral("OptAtvPages")}));
  ASSERT_TRUE(main.GetValueNames(&names));
  EXPECT_EQ(names, (QStringList{QStringLiteral("B"), QStringLiteral("A")}));

  EXPECT_TRUE(main.DeleteValue(QStringLiteral("b")));
  EXPECT_FALSE(main.DeleteValue(QStringLiteral("b")));
  EXPECT_FALSE(main.ValueExists(QStringLiteral("B")));

  EXPECT_TRUE(DeleteSettingsKey(SettingsRoot::CurrentUser, kMain + "\\optatvpages"));
  EXPECT_FALSE(SettingsKeyExists(SettingsRoot::CurrentUser, kMain + "\\OptAtvPages\\Inner"));
  EXPECT_FALSE(DeleteSettingsKey(SettingsRoot::CurrentUser, kMain + "\\OptAtvPages"));
  EXPECT_FALSE(DeleteSettingsKey(SettingsRoot::CurrentUser, QString()));
  // A key deleted under an open handle reads empty and refuses writes.
  uint32_t n = 0;
  EXPECT_FALSE(deep.ReadDword(QStringLiteral("a"), &n));
  EXPECT_FALSE(deep.WriteDword(QStringLiteral("a"), 2));
  EXPECT_FALSE(SettingsKeyExists(SettingsRoot::CurrentUser, kMain + "\\OptAtvPages"));
  ASSERT_TRUE(main.GetKeyNames(&names));
  EXPECT_EQ(names, QStringList{QStringLiteral("Multi2")});
  EXPECT_FALSE(main.WriteDword(QStringLiteral("bad\nname"), 1));
}

TEST(SettingsStore, DeletingAValueKeepsEveryOtherValueFindable) {
  test::IsolatedEnv env;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, true));
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(key.WriteDword(QStringLiteral("V%1").arg(i), 100 + i));
  ASSERT_TRUE(key.DeleteValue(QStringLiteral("v1")));
  ASSERT_TRUE(key.DeleteValue(QStringLiteral("V3")));
  // Written in another case after the deletions: replaces V4, keeps its place.
  ASSERT_TRUE(key.WriteDword(QStringLiteral("v4"), 7));
  ASSERT_TRUE(key.WriteDword(QStringLiteral("V5"), 105));
  QStringList names;
  ASSERT_TRUE(key.GetValueNames(&names));
  EXPECT_EQ(names, (QStringList{QStringLiteral("V0"), QStringLiteral("V2"), QStringLiteral("V4"), QStringLiteral("V5")}));
  const struct {
    const char* name;
    bool exists;
    uint32_t value;
  } cases[] = {{"V0", true, 100}, {"V1", false, 0}, {"V2", true, 102}, {"V3", false, 0}, {"V4", true, 7}, {"V5", true, 105}};
  for (const auto& c : cases) {
    uint32_t n = 0;
    EXPECT_EQ(key.ReadDword(QString::fromLatin1(c.name), &n), c.exists) << c.name;
    if (c.exists) {
      EXPECT_EQ(n, c.value) << c.name;
    }
  }
}

TEST(SettingsStore, AFifoInPlaceOfTheFileIsRefusedWithoutWaiting) {
  test::IsolatedEnv env;
  std::filesystem::create_directories(env.configHome() + "/Kestrune");
  ASSERT_EQ(mkfifo(UserFile().c_str(), 0600), 0);
  // In a child with an alarm: a store that waited for a writer would hang.
  const pid_t child = ForkRun([] {
    alarm(20);
    SettingsKey key;
    return !key.Open(SettingsRoot::CurrentUser, kMain, false) && !key.Open(SettingsRoot::CurrentUser, kMain, true);
  });
  EXPECT_EQ(WaitExit(child), 0);
}

TEST(SettingsStore, ReadsAHandWrittenFileAndSkipsWhatItCannotRead) {
  test::IsolatedEnv env;
  std::filesystem::create_directories(env.configHome() + "/Kestrune");
  test::TempDir scratch;
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kestrune\\Common\\Filter1]\r\n"
      "\"Splitter\"=\"{171252A0-8820-4AFE-9DF8-5C92B2D66B04}\"\r\n"
      "\"Code\"=dword:0000002A\r\n"
      "\"Wrapped\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      "\"Bad dword\"=dword:xyz\r\n"
      "\"Unterminated=\"x\"\r\n"
      "garbage line\r\n"
      "\"Expand\"=hex(2):61,00,00,00\r\n"
      "\"Late\"=\"ok\"\r\n";
  std::filesystem::copy_file(scratch.write("s.reg", text), UserFile());
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Common\\Filter1"), false));
  QString s;
  uint32_t n = 0;
  QByteArray b;
  QStringList l;
  EXPECT_TRUE(key.ReadString(QStringLiteral("Splitter"), &s));
  EXPECT_EQ(s, QStringLiteral("{171252A0-8820-4AFE-9DF8-5C92B2D66B04}"));
  EXPECT_TRUE(key.ReadDword(QStringLiteral("Code"), &n));
  EXPECT_EQ(n, 42u);
  EXPECT_TRUE(key.ReadBinary(QStringLiteral("Wrapped"), &b));
  EXPECT_EQ(b, QByteArray("\x01\x02\x03\x04"));
  EXPECT_TRUE(key.ReadMultiString(QStringLiteral("Multi"), &l));
  EXPECT_EQ(l, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_TRUE(key.ReadString(QStringLiteral("Late"), &s));
  QStringList names;
  ASSERT_TRUE(key.GetValueNames(&names));
  EXPECT_EQ(names.size(), 5) << names.join(QLatin1Char('|')).toStdString();
}

// Texts read from a file keep what the file spells, whether kept as pieces
// of it (no escapes) or made on reading (escapes, wrapped lines): quotes in
// the name before them, characters past ASCII, bytes that are no UTF-8 (read
// as U+FFFD), a byte-order mark inside a text. A key with many values finds
// them in any case, a later value of a name replaces the earlier and keeps
// its spelling, a key opened again later in the file adds to it; and a file
// written after such a read holds the same texts.
TEST(SettingsStore, TextsOfAFileAreReadAsWrittenAndWrittenBackWhole) {
  test::IsolatedEnv env;
  std::filesystem::create_directories(env.configHome() + "/Kestrune");
  test::TempDir scratch;
  std::string text =
      "\xEF\xBB\xBFKestrune Settings Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kestrune\\Big]\r\n"
      "\"Dup\"=\"first\"\r\n"
      "\"na\\\"me\"=\"after a quoted quote\"\r\n"
      "  \"Umlaut\" = \"\xC3\xA4 \xE4\xB8\xAD x\"  \r\n"
      "\"Broken\"=\"a\xE4" "b\"\r\n"
      "\"Bom\"=\"\xEF\xBB\xBFx\"\r\n"
      "\"Escaped\"=\"C:\\\\dir \\\"q\\\"\"\r\n"
      "\"Empty\"=\"\"\r\n";
  for (int i = 0; i < 40; ++i) text += "\"V" + std::to_string(i) + "\"=\"text " + std::to_string(i) + "\"\n";
  text +=
      "\"DUP\"=\"second\"\n"
      "\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Other]\n\"x\"=\"y\"\n"
      "\n[hkey_current_user\\software\\kestrune\\BIG]\n\"Late\"=\"added\"\n";
  std::filesystem::copy_file(scratch.write("s.reg", text), UserFile());

  const struct {
    const char* name;
    QString value;
  } cases[] = {
      {"dup", QStringLiteral("second")},
      {"NA\"ME", QStringLiteral("after a quoted quote")},
      {"umlaut", QStringLiteral("\u00E4 \u4E2D x")},
      {"Broken", QStringLiteral("a\uFFFDb")},
      {"Bom", QStringLiteral("\uFEFFx")},
      {"Escaped", QStringLiteral("C:\\dir \"q\"")},
      {"Empty", QString()},
      {"v39", QStringLiteral("text 39")},
      {"LATE", QStringLiteral("added")},
  };
  const auto readsAll = [&cases](bool* ok) {
    SettingsKey key;
    *ok = key.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Big"), false);
    for (const auto& c : cases) {
      QString s = QStringLiteral("unread");
      if (!key.ReadString(QString::fromUtf8(c.name), &s) || s != c.value) {
        ADD_FAILURE() << c.name << ": " << s.toStdString();
        *ok = false;
      }
    }
    QStringList names;
    *ok = *ok && key.GetValueNames(&names) && names.size() == 48 && names.front() == QStringLiteral("Dup");
  };
  bool ok = false;
  readsAll(&ok);
  EXPECT_TRUE(ok);

  // A write replaces one text and rewrites the file with every other.
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Big"), false));
  ASSERT_TRUE(key.WriteString(QStringLiteral("V0"), QStringLiteral("rewritten")));
  const pid_t child = ForkRun([&] {
    bool childOk = false;
    readsAll(&childOk);
    QString s;
    return childOk && key.ReadString(QStringLiteral("v0"), &s) && s == QStringLiteral("rewritten");
  });
  EXPECT_EQ(WaitExit(child), 0);
}

TEST(SettingsStore, ConcurrentWritersFromManyProcessesLoseNothing) {
  test::IsolatedEnv env;
  constexpr int kProcesses = 6;
  constexpr int kValues = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(ForkRun([p] {
      SettingsKey key;
      // Half the writers share a key, the others make their own.
      const QString path = kMain + (p % 2 ? QStringLiteral("\\Shared") : QStringLiteral("\\Own%1").arg(p));
      if (!key.Open(SettingsRoot::CurrentUser, path, true)) return false;
      for (int i = 0; i < kValues; ++i) {
        if (!key.WriteDword(QStringLiteral("p%1v%2").arg(p).arg(i), static_cast<uint32_t>(p * 1000 + i))) return false;
      }
      return true;
    }));
  }
  for (pid_t c : children) EXPECT_EQ(WaitExit(c), 0);
  for (int p = 0; p < kProcesses; ++p) {
    SettingsKey key;
    const QString path = kMain + (p % 2 ? QStringLiteral("\\Shared") : QStringLiteral("\\Own%1").arg(p));
    ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, path, false)) << p;
    for (int i = 0; i < kValues; ++i) {
      uint32_t n = 0;
      ASSERT_TRUE(key.ReadDword(QStringLiteral("p%1v%2").arg(p).arg(i), &n)) << p << " " << i;
      EXPECT_EQ(n, static_cast<uint32_t>(p * 1000 + i));
    }
  }
}

TEST(SettingsStore, WriterKilledBeforeRenameLeavesTheOldFileWhole) {
  test::IsolatedEnv env;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, true));
  ASSERT_TRUE(key.WriteString(QStringLiteral("Lang"), QStringLiteral("old")));
  const std::string before = test::ReadFileText(UserFile());

  // The child dies with its new file complete but not yet renamed, holding the lock.
  const pid_t child = ForkRun([] {
    detail::SetSettingsBeforeRenameHook([] { raise(SIGKILL); });
    SettingsKey k;
    return k.Open(SettingsRoot::CurrentUser, kMain, false) && k.WriteString(QStringLiteral("Lang"), QStringLiteral("new"));
  });
  EXPECT_EQ(WaitExit(child), 128 + SIGKILL);
  // Also a torn temporary file, as a crash in the middle of writing leaves it.
  test::TempDir scratch;
  std::filesystem::copy_file(scratch.write("t", "[HKEY_CURRENT_USER\\Softw"), UserFile() + ".tmp-AbC123");
  std::filesystem::copy_file(scratch.write("u", "mine"), UserFile() + ".backup");
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(env.configHome() + "/Kestrune")) {
    left += e.path().filename().string().rfind("settings.reg.tmp-", 0) == 0;
  }
  EXPECT_EQ(left, 2u);

  EXPECT_EQ(test::ReadFileText(UserFile()), before);
  QString s;
  SettingsKey fresh;
  ASSERT_TRUE(fresh.Open(SettingsRoot::CurrentUser, kMain, false));
  EXPECT_TRUE(fresh.ReadString(QStringLiteral("Lang"), &s));
  EXPECT_EQ(s, QStringLiteral("old"));
  // The dead writer's lock went with it: the next write goes through.
  ASSERT_TRUE(fresh.WriteString(QStringLiteral("Lang"), QStringLiteral("newer")));
  // That writer cleared what dead writers left, and nothing else.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(env.configHome() + "/Kestrune")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.reg", "settings.reg.backup", "settings.reg.lock"}));
  const pid_t reader = ForkRun([] {
    SettingsKey k;
    QString v;
    return k.Open(SettingsRoot::CurrentUser, kMain, false) && k.ReadString(QStringLiteral("Lang"), &v) &&
           v == QStringLiteral("newer");
  });
  EXPECT_EQ(WaitExit(reader), 0);
}

TEST(SettingsStore, ReadsSeeChangesMadeByAnotherProcess) {
  test::IsolatedEnv env;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Common\\Filter1"), true));
  ASSERT_TRUE(key.WriteDword(QStringLiteral("LastChangeCode"), 1));
  uint32_t n = 0;
  ASSERT_TRUE(key.ReadDword(QStringLiteral("LastChangeCode"), &n));
  EXPECT_EQ(n, 1u);
  // Same size, same value length: only the stamp tells the files apart.
  for (uint32_t round = 2; round < 6; ++round) {
    const pid_t child = ForkRun([round] {
      SettingsKey k;
      return k.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Common\\Filter1"), false) &&
             k.WriteDword(QStringLiteral("LastChangeCode"), round);
    });
    ASSERT_EQ(WaitExit(child), 0);
    ASSERT_TRUE(key.ReadDword(QStringLiteral("LastChangeCode"), &n));
    EXPECT_EQ(n, round);
  }
  const pid_t remover = ForkRun([] { return DeleteSettingsKey(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Common")); });
  ASSERT_EQ(WaitExit(remover), 0);
  EXPECT_FALSE(key.ReadDword(QStringLiteral("LastChangeCode"), &n));
  EXPECT_FALSE(SettingsKeyExists(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Common")));
  // The whole file removed reads as empty.
  ASSERT_EQ(unlink(UserFile().c_str()), 0);
  EXPECT_FALSE(SettingsKeyExists(SettingsRoot::CurrentUser, QStringLiteral("Software")));
}

// Writes made together reach the file once: the values of a batch are read
// back at once, the file is replaced once when the batch ends (nested batches
// join the outer one), and what another copy wrote meanwhile stays.
TEST(SettingsStore, ABatchOfWritesReplacesTheFileOnceAndKeepsOthersWrites) {
  test::IsolatedEnv env;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, true));
  ASSERT_TRUE(key.WriteDword(QStringLiteral("Gone"), 1));
  const uint64_t before = detail::SettingsFileReplacements();
  {
    SettingsBatch batch;
    for (uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(key.WriteDword(QStringLiteral("V%1").arg(i), i));
    ASSERT_TRUE(key.DeleteValue(QStringLiteral("Gone")));
    {
      SettingsBatch inner;
      ASSERT_TRUE(key.WriteString(QStringLiteral("Text"), QStringLiteral("inner")));
    }
    uint32_t v = 0;
    ASSERT_TRUE(key.ReadDword(QStringLiteral("V29"), &v));
    EXPECT_EQ(v, 29u);
    EXPECT_FALSE(key.ValueExists(QStringLiteral("Gone")));
    EXPECT_EQ(detail::SettingsFileReplacements(), before);
    EXPECT_EQ(test::ReadFileText(UserFile()).find("\"V0\""), std::string::npos);
    // Another copy replaces the file meanwhile, as it does: a new file
    // renamed over the old one.
    const std::string other = test::ReadFileText(UserFile()) + "\"Other\"=dword:00000007\n";
    const std::string temp = UserFile() + ".other";
    {
      std::ofstream out(temp, std::ios::binary);
      out << other;
    }
    ASSERT_EQ(rename(temp.c_str(), UserFile().c_str()), 0);
    ASSERT_TRUE(key.ReadDword(QStringLiteral("Other"), &v));
    ASSERT_TRUE(key.ReadDword(QStringLiteral("V3"), &v));  // the batch's own values survive the re-read
    EXPECT_EQ(v, 3u);
    EXPECT_TRUE(batch.Commit());
  }
  EXPECT_EQ(detail::SettingsFileReplacements(), before + 1);
  // What the file holds now, read by another process.
  const pid_t reader = ForkRun([] {
    SettingsKey k;
    uint32_t v = 0, other = 0;
    QString text;
    return k.Open(SettingsRoot::CurrentUser, kMain, false) && k.ReadDword(QStringLiteral("V17"), &v) && v == 17 &&
           k.ReadDword(QStringLiteral("Other"), &other) && other == 7 && k.ReadString(QStringLiteral("Text"), &text) &&
           text == QStringLiteral("inner") && !k.ValueExists(QStringLiteral("Gone"));
  });
  EXPECT_EQ(WaitExit(reader), 0);
  // A batch without a change writes nothing.
  {
    SettingsBatch batch;
    uint32_t v = 0;
    EXPECT_TRUE(key.ReadDword(QStringLiteral("V1"), &v));
  }
  EXPECT_EQ(detail::SettingsFileReplacements(), before + 1);
}

// Threads that each write in batches of their own, the batches of one
// starting while another ends, while another process replaces the file too
// (so that the tree in memory is read again): every write reaches the file.
TEST(SettingsStore, BatchesOfManyThreadsLoseNoWrite) {
  test::IsolatedEnv env;
  {
    SettingsKey key;
    ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, true));
  }
  constexpr int kThreads = 4;
  constexpr int kWrites = 150;
  const pid_t other = ForkRun([] {
    SettingsKey key;
    if (!key.Open(SettingsRoot::CurrentUser, kMain, false)) return false;
    for (int i = 0; i < kWrites; ++i)
      if (!key.WriteDword(QStringLiteral("C_%1").arg(i), uint32_t(i))) return false;
    return true;
  });
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      SettingsKey key;
      if (!key.Open(SettingsRoot::CurrentUser, kMain, false)) ++failures;
      for (int i = 0; i < kWrites; ++i) {
        SettingsBatch batch;
        if (!key.WriteDword(QStringLiteral("T%1_%2").arg(t).arg(i), uint32_t(i))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(WaitExit(other), 0);
  EXPECT_EQ(failures.load(), 0);
  const std::string text = test::ReadFileText(UserFile());
  int missing = 0;
  for (int i = 0; i < kWrites; ++i)
    if (text.find("\"C_" + std::to_string(i) + "\"") == std::string::npos) ++missing;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kWrites; ++i)
      if (text.find("\"T" + std::to_string(t) + "_" + std::to_string(i) + "\"") == std::string::npos) ++missing;
  EXPECT_EQ(missing, 0);
}

// Value names crafted to share one run of slots under an unseeded hash cost
// what any names cost: the slots looked at stay a small multiple of the
// names, where one run would cost about names^2 / 2.
TEST(SettingsStore, ValueNamesMadeToCollideReadInLinearWork) {
  test::IsolatedEnv env;
  const int count = 5000;
  std::string text = "Kestrune Settings Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor]\n";
  for (const QByteArray& name : test::CollidingNames(count)) text += "\"" + name.toStdString() + "\"=dword:00000001\n";
  text += "\"Last\"=dword:0000002a\n";
  ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(UserFile()).parent_path()));
  {
    std::ofstream out(UserFile(), std::ios::binary);
    out << text;
  }
  const uint64_t before = FoldedNameIndex::Probes();
  SettingsKey key;
  uint32_t v = 0;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, false));
  ASSERT_TRUE(key.ReadDword(QStringLiteral("Last"), &v));
  EXPECT_EQ(v, 42u);
  EXPECT_LT(FoldedNameIndex::Probes() - before, uint64_t(count) * 8);
}

// A file of countless tiny keys, or of one key path thousands of names deep
// (each name above it a key of its own, named by its whole path), is read up
// to the bound other INI files have: the keys it holds before the bound
// answer, keys past it are not made, and keys already made still get the
// values of their later headers. The file's own keys count the keys above
// them: the tree never holds more keys than the bound.
TEST(SettingsStore, AFileOfCountlessOrDeepKeysIsReadUpToTheBound) {
  const std::string head =
      "Kestrune Settings Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor]\n\"Last\"=dword:0000002a\n";
  const std::string later = "\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor]\n\"Later\"=dword:00000007\n";
  std::string tiny = head;
  for (int n = 0; n < 200000; ++n) tiny += "[" + std::to_string(n) + "]\n";
  std::string deepPath = "Software";
  for (int n = 0; n < 5000; ++n) deepPath += "\\a";
  const std::string deep = head + "\n[HKEY_CURRENT_USER\\" + deepPath + "]\n\"Deep\"=dword:00000001\n";
  const struct {
    const char* name;
    std::string text;
    QString firstKept, notMade;
  } cases[] = {
      {"tiny keys", tiny + later, QStringLiteral("0"), QStringLiteral("199999")},
      {"one deep key", deep + later, QString(), QStringLiteral("Software\\a")},
      // Repeats of the deep header walk no more than the first one did.
      {"the deep key many times", deep + std::string(200, '\n') + deep.substr(head.size()) + later, QString(),
       QStringLiteral("Software\\a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::IsolatedEnv env;
    ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(UserFile()).parent_path()));
    {
      std::ofstream out(UserFile(), std::ios::binary);
      out << c.text;
    }
    SettingsKey key;
    uint32_t v = 0;
    ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, false));
    EXPECT_TRUE(key.ReadDword(QStringLiteral("Last"), &v));
    EXPECT_EQ(v, 42u);
    EXPECT_TRUE(key.ReadDword(QStringLiteral("Later"), &v));
    EXPECT_EQ(v, 7u);
    if (!c.firstKept.isEmpty()) {
      EXPECT_TRUE(SettingsKeyExists(SettingsRoot::CurrentUser, c.firstKept));
    }
    EXPECT_FALSE(SettingsKeyExists(SettingsRoot::CurrentUser, c.notMade));
    // Every key of the tree: the root, the keys directly under it (the main
    // key's "Software" among them) and the two below "Software".
    SettingsKey root;
    QStringList names;
    ASSERT_TRUE(root.Open(SettingsRoot::CurrentUser, QString(), false));
    ASSERT_TRUE(root.GetKeyNames(&names));
    const size_t keys = 1 + names.size() + 2;
    const size_t bound = detail::SettingsKeyLimit(qsizetype(c.text.size()));
    EXPECT_LE(keys, bound);
    if (!c.firstKept.isEmpty()) {
      EXPECT_EQ(keys, bound);  // read up to the bound, not short of it
    }
    // The file stays writable, and what was read is what is written; the
    // file as it was, keys past the bound included, is kept beside it.
    ASSERT_TRUE(key.WriteDword(QStringLiteral("After"), 9));
    EXPECT_TRUE(key.ReadDword(QStringLiteral("Last"), &v));
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(test::ReadFileText(UserFile() + ".cut-1"), c.text);
    ASSERT_TRUE(key.WriteDword(QStringLiteral("After"), 10));
    EXPECT_FALSE(std::filesystem::exists(UserFile() + ".cut-2"));
    // That file, read afresh, holds every key again: a rewrite loses none.
    const std::string written = test::ReadFileText(UserFile());
    test::IsolatedEnv fresh;
    ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(UserFile()).parent_path()));
    {
      std::ofstream out(UserFile(), std::ios::binary);
      out << written;
    }
    QStringList again;
    SettingsKey freshRoot;
    ASSERT_TRUE(freshRoot.Open(SettingsRoot::CurrentUser, QString(), false));
    ASSERT_TRUE(freshRoot.GetKeyNames(&again));
    EXPECT_EQ(again.size(), names.size());
    SettingsKey freshKey;
    ASSERT_TRUE(freshKey.Open(SettingsRoot::CurrentUser, kMain, false));
    ASSERT_TRUE(freshKey.WriteDword(QStringLiteral("After"), 11));
    EXPECT_FALSE(std::filesystem::exists(UserFile() + ".cut-1"));
  }
}

// A settings file as the program writes it is read whole however many keys
// it holds: keys of a few values each (the program's shape), and dozens of
// keys without values whose short headers are far below the bound's share
// per key. The file is written by another process, so this one reads it
// from its bytes.
TEST(SettingsStore, FilesTheProgramWritesAreReadWhole) {
  test::IsolatedEnv env;
  constexpr int kKeys = 5000;
  constexpr int kEmpty = 60;
  const pid_t writer = ForkRun([] {
    SettingsBatch batch;
    for (int n = 0; n < kKeys; ++n) {
      SettingsKey key;
      if (!key.Open(SettingsRoot::CurrentUser, kMain + QStringLiteral("\\Key%1").arg(n), true) ||
          !key.WriteString(QStringLiteral("A"), QStringLiteral("text")) || !key.WriteDword(QStringLiteral("B"), 1))
        return false;
    }
    for (int n = 0; n < kEmpty; ++n) {
      SettingsKey key;
      if (!key.Open(SettingsRoot::CurrentUser, QStringLiteral("E%1").arg(n), true)) return false;
    }
    return batch.Commit();
  });
  ASSERT_EQ(WaitExit(writer), 0);
  SettingsKey main;
  QStringList names;
  ASSERT_TRUE(main.Open(SettingsRoot::CurrentUser, kMain, false));
  ASSERT_TRUE(main.GetKeyNames(&names));
  EXPECT_EQ(names.size(), kKeys);
  SettingsKey last;
  uint32_t v = 0;
  ASSERT_TRUE(last.Open(SettingsRoot::CurrentUser, kMain + QStringLiteral("\\Key%1").arg(kKeys - 1), false));
  EXPECT_TRUE(last.ReadDword(QStringLiteral("B"), &v));
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(SettingsKeyExists(SettingsRoot::CurrentUser, QStringLiteral("E%1").arg(kEmpty - 1)));
}

// A reader of one part of the settings keeps what it made of it while other
// parts are written (a start-up writes many values), and sees every change
// of that part: a write to it or under it, the removal of a key above it, a
// batch, and a file another copy put in place.
TEST(SettingsStore, APartsGenerationMovesOnlyWithThatPart) {
  test::IsolatedEnv env;
  const QString watched = QStringLiteral("Software\\Classes\\CLSID");
  SettingsKey setup;
  ASSERT_TRUE(setup.Open(SettingsRoot::CurrentUser, watched + QStringLiteral("\\{A}\\InprocServer32"), true));
  ASSERT_TRUE(setup.WriteString(QString(), QStringLiteral("/bin/sh")));
  ASSERT_TRUE(setup.Open(SettingsRoot::CurrentUser, kMain, true));
  struct Case {
    const char* what;
    std::function<bool()> write;
    bool moves;
  };
  const auto writeAt = [](const QString& path, const QString& name, uint32_t v) {
    return [path, name, v] {
      SettingsKey k;
      return k.Open(SettingsRoot::CurrentUser, path, true) && k.WriteDword(name, v);
    };
  };
  const std::vector<Case> cases = {
      {"a value elsewhere", writeAt(kMain, QStringLiteral("WindowX"), 10), false},
      {"a new key elsewhere", writeAt(kMain + QStringLiteral("\\Recent"), QStringLiteral("N"), 1), false},
      {"a key whose name starts alike", writeAt(QStringLiteral("Software\\Classes\\CLSIDX"), QStringLiteral("N"), 1),
       false},
      {"a new value in the part", writeAt(watched + QStringLiteral("\\{A}"), QStringLiteral("Merit"), 0), true},
      {"that value written as it stands", writeAt(watched + QStringLiteral("\\{A}"), QStringLiteral("Merit"), 0), false},
      {"a value in the part, other case", writeAt(QStringLiteral("software\\CLASSES\\clsid\\{a}"),
                                                  QStringLiteral("Merit"), 2), true},
      {"a value of the part's own key", writeAt(watched, QStringLiteral("N"), 1), true},
      {"a value deleted in the part",
       [&] {
         SettingsKey k;
         return k.Open(SettingsRoot::CurrentUser, watched + QStringLiteral("\\{A}"), false) &&
                k.DeleteValue(QStringLiteral("Merit"));
       },
       true},
      {"a batch of writes elsewhere",
       [&] {
         SettingsBatch batch(SettingsRoot::CurrentUser);
         return writeAt(kMain, QStringLiteral("A"), 1)() && writeAt(kMain, QStringLiteral("B"), 2)() &&
                batch.Commit();
       },
       false},
      {"a batch that writes the part among others",
       [&] {
         SettingsBatch batch(SettingsRoot::CurrentUser);
         return writeAt(kMain, QStringLiteral("A"), 3)() &&
                writeAt(watched + QStringLiteral("\\{B}"), QStringLiteral("Merit"), 1)() && batch.Commit();
       },
       true},
      // What another copy changed is not known: everything counts as changed.
      {"another copy replaces the file",
       [&] {
         const pid_t child = ForkRun([] {
           SettingsKey k;
           return k.Open(SettingsRoot::CurrentUser, kMain, false) && k.WriteDword(QStringLiteral("Other"), 1);
         });
         return WaitExit(child) == 0;
       },
       true},
      {"a key above the part deleted",
       [&] { return DeleteSettingsKey(SettingsRoot::CurrentUser, QStringLiteral("Software\\Classes")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = SettingsGeneration(SettingsRoot::CurrentUser, watched);
    const uint64_t wholeBefore = SettingsGeneration(SettingsRoot::CurrentUser);
    ASSERT_TRUE(c.write());
    EXPECT_EQ(SettingsGeneration(SettingsRoot::CurrentUser, watched) != before, c.moves);
    // Whatever moves a part moves the whole root too.
    if (c.moves) {
      EXPECT_NE(SettingsGeneration(SettingsRoot::CurrentUser), wholeBefore);
    }
  }
}

// Reads inside a read scope see one state of the file: a file another copy
// puts in place meanwhile is seen once the scope ends, while this process's
// own writes are seen at once.
TEST(SettingsStore, AReadScopeReadsOneStateOfTheFile) {
  test::IsolatedEnv env;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, true));
  ASSERT_TRUE(key.WriteDword(QStringLiteral("Shared"), 1));
  const auto otherCopyWrites = [](uint32_t v) {
    const pid_t child = ForkRun([v] {
      SettingsKey k;
      return k.Open(SettingsRoot::CurrentUser, kMain, false) && k.WriteDword(QStringLiteral("Shared"), v);
    });
    return WaitExit(child) == 0;
  };
  uint32_t n = 0;
  {
    SettingsReadScope scope;
    ASSERT_TRUE(key.ReadDword(QStringLiteral("Shared"), &n));
    EXPECT_EQ(n, 1u);
    ASSERT_TRUE(otherCopyWrites(2));
    {
      SettingsReadScope inner;
      ASSERT_TRUE(key.ReadDword(QStringLiteral("Shared"), &n));
      EXPECT_EQ(n, 1u);
    }
    ASSERT_TRUE(key.ReadDword(QStringLiteral("Shared"), &n));
    EXPECT_EQ(n, 1u);
    // A write of this process goes on top of the freshest file and is read
    // back as written.
    ASSERT_TRUE(key.WriteDword(QStringLiteral("Own"), 7));
    ASSERT_TRUE(key.ReadDword(QStringLiteral("Own"), &n));
    EXPECT_EQ(n, 7u);
  }
  ASSERT_TRUE(key.ReadDword(QStringLiteral("Shared"), &n));
  EXPECT_EQ(n, 2u);
  // Without a scope every read looks at the file.
  ASSERT_TRUE(otherCopyWrites(3));
  ASSERT_TRUE(key.ReadDword(QStringLiteral("Shared"), &n));
  EXPECT_EQ(n, 3u);
}

// Several values changed as one write reach the file in one replacement,
// at once for a write-through key even inside an open batch; one change that
// would be refused alone refuses them all.
TEST(SettingsStore, ValuesWrittenTogetherReplaceTheFileOnce) {
  test::IsolatedEnv env;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, kMain, true));
  ASSERT_TRUE(key.WriteString(QStringLiteral("Gone"), QStringLiteral("x")));
  key.SetWriteThrough(true);
  SettingsBatch batch;
  const uint64_t before = detail::SettingsFileReplacements();
  ASSERT_TRUE(key.WriteValues({{QStringLiteral("Count"), uint32_t(3)},
                               {QStringLiteral("Path"), QStringLiteral("/tmp/a b")},
                               {QStringLiteral("Gone"), {}},
                               {QStringLiteral("NeverThere"), {}}}));
  EXPECT_EQ(detail::SettingsFileReplacements(), before + 1);
  const std::string text = test::ReadFileText(UserFile());
  EXPECT_NE(text.find("\"Count\"=dword:00000003"), std::string::npos);
  EXPECT_NE(text.find("\"Path\"=\"/tmp/a b\""), std::string::npos);
  EXPECT_EQ(text.find("\"Gone\""), std::string::npos);
  // The same values again change nothing.
  ASSERT_TRUE(key.WriteValues({{QStringLiteral("Count"), uint32_t(3)}, {QStringLiteral("Gone"), {}}}));
  EXPECT_EQ(detail::SettingsFileReplacements(), before + 1);
  // A text with a NUL cannot be read back: nothing of the write is stored.
  EXPECT_FALSE(key.WriteValues({{QStringLiteral("Count"), uint32_t(4)},
                                {QStringLiteral("Bad"), QString(QChar(0)) + QStringLiteral("x")}}));
  EXPECT_FALSE(key.WriteValues({{QStringLiteral("Line\nBreak"), uint32_t(1)}}));
  uint32_t n = 0;
  ASSERT_TRUE(key.ReadDword(QStringLiteral("Count"), &n));
  EXPECT_EQ(n, 3u);
  EXPECT_FALSE(key.ValueExists(QStringLiteral("Bad")));
  EXPECT_EQ(detail::SettingsFileReplacements(), before + 1);
  ASSERT_TRUE(batch.Commit());
}

TEST(SettingsStore, MachineRootLivesInTheFirstConfigDir) {
  test::IsolatedEnv env;
  env.set("XDG_CONFIG_DIRS", "relative/ignored:" + env.machineConfigDir() + ":/etc/xdg");
  EXPECT_EQ(SettingsFilePath(SettingsRoot::LocalMachine).toStdString(), env.machineConfigDir() + "/Kestrune/settings.reg");
  SettingsKey machine;
  ASSERT_TRUE(machine.Open(SettingsRoot::LocalMachine, QStringLiteral("Software\\RegisteredApplications"), true));
  ASSERT_TRUE(machine.WriteString(QStringLiteral("Orv Editor"), QStringLiteral("x")));
  EXPECT_FALSE(SettingsKeyExists(SettingsRoot::CurrentUser, QStringLiteral("Software\\RegisteredApplications")));
  EXPECT_NE(test::ReadFileText(env.machineConfigDir() + "/Kestrune/settings.reg")
                .find("[HKEY_LOCAL_MACHINE\\Software\\RegisteredApplications]"),
            std::string::npos);
  // A root that can be read but not written (as /etc/xdg is for users) answers reads.
  const std::string machineDir = env.machineConfigDir() + "/Kestrune";
  ASSERT_EQ(chmod(machineDir.c_str(), 0555), 0);
  if (geteuid() != 0) {
    SettingsKey readOnly;
    QString s;
    ASSERT_TRUE(readOnly.Open(SettingsRoot::LocalMachine, QStringLiteral("Software\\RegisteredApplications"), true));
    EXPECT_TRUE(readOnly.ReadString(QStringLiteral("Orv Editor"), &s));
    EXPECT_EQ(s, QStringLiteral("x"));
    EXPECT_FALSE(readOnly.WriteString(QStringLiteral("Orv Editor"), QStringLiteral("y")));
    EXPECT_FALSE(readOnly.Open(SettingsRoot::LocalMachine, QStringLiteral("Software\\New"), true));
  }
  ASSERT_EQ(chmod(machineDir.c_str(), 0700), 0);
  // A root that cannot be made refuses quietly.
  env.set("XDG_CONFIG_DIRS", "/proc/orv-not-writable");
  SettingsKey refused;
  EXPECT_FALSE(refused.Open(SettingsRoot::LocalMachine, QStringLiteral("Software\\X"), true));
  EXPECT_FALSE(refused.WriteDword(QStringLiteral("x"), 1));
}

}  // namespace
}  // namespace orv
