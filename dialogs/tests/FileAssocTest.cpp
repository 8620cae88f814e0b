#include "dialogs/FileAssoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/Paths.h"
#include "platform/SettingsStore.h"
#include "testsupport/IsolatedEnv.h"

namespace orv {
namespace {

void WriteFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner);
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A private HOME/XDG tree with the program and one foreign player installed.
class AssocEnv {
 public:
  AssocEnv() {
    root = QString::fromStdString(env.root());
    env.set("XDG_DATA_DIRS", env.root() + "/share");
    env.set("PATH", env.root() + "/bin");
    SetAppDirForTesting(root + "/app");
    WriteFile(root + "/app/OrvEditor", "#!/bin/sh\n", true);
    player = root + "/bin/otherplay";
    WriteFile(player, "#!/bin/sh\n", true);
    WriteFile(root + "/share/applications/other-player.desktop",
              "[Desktop Entry]\nType=Application\nName=Other Player\nExec=otherplay --fs %U\n");
  }
  ~AssocEnv() { SetAppDirForTesting(QString()); }
  test::IsolatedEnv env;
  QString root, player;
};

const QByteArray kForeignList =
    "# kept as it is\n"
    "[Default Applications]\n"
    "text/plain=editor.desktop;\n"
    "video/mp4=other-player.desktop;\n"
    "audio/mp4=other-player.desktop;\n"
    "video/mp2t=other-player.desktop;\n"
    "\n"
    "[Added Associations]\n"
    "video/mp4=other-player.desktop;\n";

TEST(FileAssoc, TablesHoldThirteenGroupsAndFortyFourExtensions) {
  EXPECT_EQ(AssocGroups().size(), 13u);
  EXPECT_EQ(AssocExtensions().size(), 44u);
  for (const QString& g : AssocGroups()) EXPECT_EQ(AssocGroupExtensions(g).value(0), g);
  EXPECT_EQ(AssocGroupExtensions(".mp3").size(), 7);
  // Extensions that name other kinds of documents are never told to the desktop.
  for (const char* ext : {".ts", ".ps", ".spx", ".wm", ".eac3"}) EXPECT_TRUE(AssocMimeTypes(ext).isEmpty()) << ext;
  EXPECT_EQ(AssocMimeTypes("mkv"), QStringList{"video/x-matroska"});  // a dot is added
  EXPECT_EQ(AssocMimeTypes(".m2ts"), QStringList{"video/mp2t"});
}

TEST(FileAssoc, ExecProgramTokenAndCleanFriendlyName) {
  struct Exec { const char* line; const char* program; };
  const Exec execs[] = {
      {"otherplay --fs %U", "otherplay"},
      {"  \"/opt/my player/play\" %f", "/opt/my player/play"},
      {"\"/opt/a\\\"b/play\" %f", "/opt/a\"b/play"},
      {"env VAR=1 /usr/bin/play.exe %f", "env"},  // the first token, never a cut at ".exe"
      {"", ""},
  };
  for (const Exec& e : execs) EXPECT_EQ(ExecProgramToken(e.line), QString::fromUtf8(e.program)) << e.line;
  struct Name { const char* in; const char* out; };
  const Name names[] = {{"", ""},           {"~player.exe!more text", "player.exe"}, {"@Res Name", "Res Name"},
                        {"Name?x", "Name"}, {"App__Id", "App"},                      {"?", ""},
                        {"!a!b", "a"},      {"Plain Name", "Plain Name"}};
  for (const Name& n : names) EXPECT_EQ(CleanFriendlyName(n.in), QString::fromUtf8(n.out)) << n.in;
}

TEST(FileAssoc, ReadsForeignOwnerFromMimeAppsAndDesktopFile) {
  AssocEnv a;
  EXPECT_EQ(GetExtOwnerName(".mp4"), QString());  // no choice yet
  WriteFile(MimeAppsListPath(), kForeignList);
  EXPECT_EQ(GetUserChoiceProgId(".mp4"), "other-player.desktop");
  EXPECT_EQ(GetExtCommandFile("mp4", "open"), a.player);  // looked up on PATH
  EXPECT_EQ(GetExtOwnerName(".m4v"), "Other Player");
  EXPECT_FALSE(IsAssocGroupOwned(".mp4"));
  // A handler whose program is missing has no owner name and is never backed up.
  WriteFile(a.root + "/share/applications/gone.desktop", "[Desktop Entry]\nName=Gone\nExec=/nowhere/gone %f\n");
  WriteFile(MimeAppsListPath(), "[Default Applications]\nvideo/x-msvideo=gone.desktop\n");
  EXPECT_EQ(GetExtOwnerName(".avi"), QString());
  SaveAssocGroupBackup(".avi");
  EXPECT_FALSE(SettingsKeyExists(SettingsRoot::CurrentUser, "Software\\Kestrune\\Orv Editor\\Association\\.avi"));
  // An id that would leave the applications folders is not followed.
  EXPECT_EQ(FindDesktopFile("../other-player.desktop"), QString());
}

TEST(FileAssoc, AssociateWritesOnlyTheGroupAndRestoreGivesBackExactly) {
  AssocEnv a;
  WriteFile(MimeAppsListPath(), kForeignList);
  ASSERT_TRUE(SetAssocGroup(".mp4"));

  // The program's desktop file names the program and every table type.
  const QString desktop = QString::fromUtf8(ReadFile(AssocDesktopFilePath()));
  EXPECT_TRUE(desktop.contains("Exec=\"" + a.root + "/app/OrvEditor\" %f\n"));
  EXPECT_TRUE(desktop.contains("video/x-matroska;"));
  EXPECT_FALSE(desktop.contains("postscript"));
  EXPECT_TRUE(IsAppCapabilitiesRegistered());

  const QByteArray list = ReadFile(MimeAppsListPath());
  EXPECT_EQ(list,
            "# kept as it is\n"
            "[Default Applications]\n"
            "text/plain=editor.desktop;\n"
            "video/mp4=kestrune-orveditor.desktop;\n"
            "audio/mp4=kestrune-orveditor.desktop;\n"
            "video/mp2t=other-player.desktop;\n"
            "\n"
            "[Added Associations]\n"
            "video/mp4=other-player.desktop;\n");
  EXPECT_TRUE(IsAssocGroupOwned(".mp4"));
  EXPECT_FALSE(IsAssocGroupOwned(".ts"));
  EXPECT_EQ(GetExtOwnerName(".mp4"), "Orv Editor");

  // Backups of the earlier owner, per extension.
  for (const char* ext : {".mp4", ".m4v", ".m4a"}) {
    EXPECT_EQ(GetAssocBackupProgId(ext), "other-player.desktop") << ext;
    EXPECT_EQ(GetAssocBackupProgName(ext), "Other Player") << ext;
  }
  // Associating again keeps the foreign backup (ours is never backed up).
  ASSERT_TRUE(SetAssocGroup(".mp4"));
  EXPECT_EQ(GetAssocBackupProgId(".mp4"), "other-player.desktop");

  RestoreAssocGroup(".ts");  // not ours: nothing changes
  RestoreAssocGroup(".mp4");
  EXPECT_EQ(ReadFile(MimeAppsListPath()), kForeignList);
  EXPECT_EQ(GetAssocBackupProgId(".mp4"), "other-player.desktop");  // backups stay
}

TEST(FileAssoc, ExecLineKeepsAProgramFolderWithPercentQuotesAndLineBreaks) {
  AssocEnv a;
  const struct {
    const char* folder;
    const char* execPart;  // how the folder must stand in the Exec line
  } cases[] = {
      {"/app 100%", "/app 100%%"},
      {"/say \"hi\" $HOME", "/say \\\\\"hi\\\\\" \\\\$HOME"},
      {"/two\nlines", "/two\\nlines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const QString dir = a.root + QString::fromUtf8(c.folder);
    WriteFile(dir + "/OrvEditor", "#!/bin/sh\n", true);
    SetAppDirForTesting(dir);
    ASSERT_TRUE(SetAssocGroup(".mp4"));
    const QString desktop = QString::fromUtf8(ReadFile(AssocDesktopFilePath()));
    // Every line is a key, a group or empty: the folder added no line.
    for (const QString& line : desktop.split('\n', Qt::SkipEmptyParts))
      EXPECT_TRUE(line.startsWith('[') || line.contains('=')) << line.toStdString();
    EXPECT_TRUE(desktop.contains("Exec=\"" + a.root + QString::fromUtf8(c.execPart) + "/OrvEditor\" %f\n"))
        << desktop.toStdString();
    // Read back as the system reads it, the line names this program.
    EXPECT_EQ(GetExtCommandFile("mp4", "open"), dir + "/OrvEditor");
    EXPECT_TRUE(IsAssocGroupOwned(".mp4"));
    EXPECT_TRUE(IsAppCapabilitiesRegistered());
  }
}

TEST(FileAssoc, LinksInPlaceOfTheListAndTheDesktopFileAreReplacedNotFollowed) {
  AssocEnv a;
  const QString listTarget = a.root + "/elsewhere/list-target";
  const QString desktopTarget = a.root + "/elsewhere/desktop-target";
  WriteFile(listTarget, kForeignList);
  WriteFile(desktopTarget, "not ours\n");
  QDir().mkpath(QFileInfo(MimeAppsListPath()).absolutePath());
  QDir().mkpath(QFileInfo(AssocDesktopFilePath()).absolutePath());
  ASSERT_TRUE(QFile::link(listTarget, MimeAppsListPath()));
  ASSERT_TRUE(QFile::link(desktopTarget, AssocDesktopFilePath()));
  EXPECT_FALSE(IsAppCapabilitiesRegistered());
  ASSERT_TRUE(SetAssocGroup(".mp4"));
  EXPECT_EQ(ReadFile(listTarget), kForeignList);
  EXPECT_EQ(ReadFile(desktopTarget), "not ours\n");
  EXPECT_FALSE(QFileInfo(MimeAppsListPath()).isSymLink());
  EXPECT_FALSE(QFileInfo(AssocDesktopFilePath()).isSymLink());
  EXPECT_TRUE(ReadFile(MimeAppsListPath()).contains("video/mp4=kestrune-orveditor.desktop;"));
  EXPECT_TRUE(IsAppCapabilitiesRegistered());
}

TEST(FileAssoc, AFifoInPlaceOfTheListNeitherBlocksQueriesNorIsWritten) {
  AssocEnv a;
  QDir().mkpath(QFileInfo(MimeAppsListPath()).absolutePath());
  ASSERT_EQ(mkfifo(QFile::encodeName(MimeAppsListPath()).constData(), 0600), 0);
  // In a child with an alarm: a query that opened the FIFO would wait for a
  // writer for ever.
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
    const bool ok = GetUserChoiceProgId(".mp4").isEmpty() && !IsAssocGroupOwned(".mp4") && !SetAssocGroup(".mp4");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  ASSERT_EQ(lstat(QFile::encodeName(MimeAppsListPath()).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(FileAssoc, AmbiguousExtensionsLeftOutAndNewListCreated) {
  AssocEnv a;
  ASSERT_TRUE(SetAssocGroup(".ts"));
  const QByteArray list = ReadFile(MimeAppsListPath());
  EXPECT_EQ(list, "[Default Applications]\nvideo/mp2t=kestrune-orveditor.desktop;\n");
  ASSERT_TRUE(SetAssocGroup(".mpeg"));
  EXPECT_FALSE(ReadFile(MimeAppsListPath()).contains("postscript"));
  EXPECT_TRUE(IsAssocGroupOwned(".ts"));
  EXPECT_TRUE(IsAssocGroupOwned(".mpeg"));
}

TEST(FileAssoc, BackupWithVanishedProgramIsDeletedWhenRead) {
  AssocEnv a;
  SaveAssocBackup("", ".avi", "other-player.desktop", a.root + "/bin/vanished", "Vanished");
  EXPECT_EQ(GetAssocBackupProgId(".avi"), QString());
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, "Software\\Kestrune\\Orv Editor\\Association\\.avi", false));
  EXPECT_FALSE(key.ValueExists("ProgID"));
  EXPECT_FALSE(key.ValueExists("ProgName"));
  EXPECT_TRUE(key.ValueExists("AppName"));
}

// The entry the running program is known by: written once when no
// applications folder has one (without MIME types, so nothing is registered
// behind the user's back), and never over an entry that is there.
TEST(FileAssoc, ProgramDesktopEntryIsWrittenOnlyWhereNoneExists) {
  struct Case {
    const char* existing;  // folder (under the test root) that already holds the entry, or none
  } cases[] = {{nullptr}, {"/share"}, {"/data"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing ? c.existing : "none");
    AssocEnv e;
    const QString user = AssocDesktopFilePath();
    QString expected = user;
    if (c.existing) {
      expected = e.root + QLatin1String(c.existing) + QStringLiteral("/applications/") + QLatin1String(kAssocDesktopId);
      WriteFile(expected, "[Desktop Entry]\nType=Application\nName=Kept\nExec=x\n");
    }
    EXPECT_EQ(EnsureProgramDesktopEntry(), expected);
    if (c.existing) {
      EXPECT_EQ(ReadFile(expected), QByteArray("[Desktop Entry]\nType=Application\nName=Kept\nExec=x\n"));
      EXPECT_EQ(QFileInfo::exists(user), expected == user);
      continue;
    }
    const QByteArray text = ReadFile(user);
    EXPECT_TRUE(text.contains("Exec=")) << text.toStdString();
    EXPECT_FALSE(text.contains("MimeType")) << text.toStdString();
    EXPECT_FALSE(IsAppCapabilitiesRegistered());
    // The user's registration later replaces it with the full entry.
    ASSERT_TRUE(RegisterAppCapabilities());
    EXPECT_TRUE(IsAppCapabilitiesRegistered());
    EXPECT_EQ(EnsureProgramDesktopEntry(), user);
    EXPECT_TRUE(IsAppCapabilitiesRegistered());
  }
}

}  // namespace
}  // namespace orv
