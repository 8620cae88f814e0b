// The main window's pure parts: the entry's switch and frame-skip decision,
// the restore-bounds fix, window settings with their limits, the slot records
// within one process, and taskbar progress through a recording back end.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/InstanceSlots.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/SlotRecords.h"
#include "mainwin/TaskbarList.h"
#include "mainwin/WindowSettings.h"
#include "platform/NamedLock.h"
#include "platform/NativePath.h"
#include "platform/SettingsStore.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// The switch may stand at any position, but it has to equal an argument exactly, letter case
// included. A path that only contains the text, or adds an extension to it, does not count, and an
// empty list gives false.
TEST(ProgramEntry, SetAppCapabSwitchMatchesOneWholeArgumentOnly) {
  struct Case {
    QStringList args;
    bool match;
  } cases[] = {
      {{QStringLiteral("/setassappcapab")}, true},
      {{QStringLiteral("a.mp4"), QStringLiteral("/setassappcapab")}, true},
      {{QStringLiteral("/media/setassappcapab/clip.mp4")}, false},
      {{QStringLiteral("/setassappcapab.mp4")}, false},
      {{QStringLiteral("/SetAsSappCapab")}, false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasSetAppCapabSwitch(c.args), c.match) << c.args.join(' ').toStdString();
}

// The first argument vetoes: set to true it gives false even when the other two are true. With the
// first one false, the third has to be true, while the second may be false without changing the
// answer.
TEST(ProgramEntry, FrameSkipNeedsRuntimeAndCurrentSystem) {
  EXPECT_TRUE(DecideFrameSkipCapable(false, true, true));
  EXPECT_FALSE(DecideFrameSkipCapable(true, true, true));
  EXPECT_FALSE(DecideFrameSkipCapable(false, false, false));
  EXPECT_TRUE(DecideFrameSkipCapable(false, false, true));
}

// Only the argument that holds a blank gets quotes; the plain one is joined to it with a single
// blank and stays bare.
TEST(ProgramEntry, CommandLineKeepsPathsWithBlanksQuoted) {
  EXPECT_EQ(JoinCommandLine({QStringLiteral("/v/my clip.mp4"), QStringLiteral("x")}),
            QStringLiteral("\"/v/my clip.mp4\" x"));
}

// Relative names are made absolute against the start folder, byte for byte;
// absolute and empty ones, and all when the folder is unknown, stay.
TEST(ProgramEntry, RelativeArgumentsAreResolvedAgainstTheStartFolder) {
  // 0xFF never occurs in valid UTF-8, so an ordinary decode would lose it. PathFromNative has to
  // carry the byte through the QString, and the last row checks that joining folder and name keeps
  // such bytes on both sides.
  const QString raw = PathFromNative(QByteArray("/v/d\xFF"));
  const struct {
    QString folder;
    QString argument;
    QString want;
  } cases[] = {
      {"/videos", "clip.mp4", "/videos/clip.mp4"},
      {"/videos/", "sub/clip.mp4", "/videos/sub/clip.mp4"},
      {"/videos", "./clip.mp4", "/videos/clip.mp4"},
      {"/videos", ".//./clip.mp4", "/videos/clip.mp4"},
      {"/videos", "../up.mp4", "/videos/../up.mp4"},
      {"/videos", "/abs/clip.mp4", "/abs/clip.mp4"},
      {"/videos", "", ""},
      {"", "clip.mp4", "clip.mp4"},
      {raw, PathFromNative(QByteArray("c\xFE.mp4")), PathFromNative(QByteArray("/v/d\xFF/c\xFE.mp4"))},
  };
  // Leading "./" parts and the extra slashes after them go, so ".//./clip.mp4" ends as
  // "/videos/clip.mp4". A leading ".." is kept instead of being folded, because folding it as text
  // can name a different file when the folder is a symbolic link.
  for (const auto& c : cases)
    EXPECT_EQ(ResolveArguments({c.argument}, c.folder), QStringList{c.want}) << c.argument.toStdString();

  // The start folder as the system names it, a byte that is not UTF-8 kept.
  test::TempDir dir;
  // The path is built as bytes and handed to the system calls directly, so no text conversion can
  // alter the 0xFF before StartFolder reads it back.
  const QByteArray folder = QByteArray::fromStdString(dir.path()) + "/start-\xFF";
  ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
  // The working directory belongs to the whole process. It is remembered here and put back before
  // the check below, so the tests that follow do not start inside this temporary folder, whatever
  // the check says.
  const QString previous = QDir::currentPath();
  ASSERT_EQ(::chdir(folder.constData()), 0);
  const QString start = StartFolder();
  QDir::setCurrent(previous);
  EXPECT_EQ(NativePath(start), folder);
}

// The result says whether a corrected rectangle was produced in `fixed`. The correction subtracts
// the work area's origin from the position and leaves the size alone.
TEST(FixNormalPlacement, Cases) {
  const QSize screen(1280, 800);
  QRect fixed;
  // A window 11 pixels off the left edge still gets fixed when the work area starts at 0.
  EXPECT_TRUE(FixNormalPlacement(QRect(-11, 10, 500, 400), QRect(0, 0, 10, 10), QRect(0, 0, 1280, 760), screen, &fixed));
  // The work area starts at (0, 0), so the shift is zero: the call reports a fix although the
  // rectangle comes back as it went in.
  EXPECT_EQ(fixed, QRect(-11, 10, 500, 400));
  // With a work area that starts elsewhere it does not.
  EXPECT_FALSE(FixNormalPlacement(QRect(-11, 10, 500, 400), QRect(), QRect(40, 0, 1240, 800), screen, &fixed));
  // Work-area relative; unchanged and too small rectangles are left alone.
  EXPECT_TRUE(FixNormalPlacement(QRect(100, 100, 500, 400), QRect(), QRect(40, 30, 1240, 770), screen, &fixed));
  // The work area starts at (40, 30): 100 - 40 = 60 and 100 - 30 = 70, with the size still 500 x
  // 400.
  EXPECT_EQ(fixed, QRect(60, 70, 500, 400));
  // With no shift to apply, the outcome equals the second rectangle, so there is nothing to change
  // and the call returns false.
  EXPECT_FALSE(FixNormalPlacement(QRect(100, 100, 500, 400), QRect(100, 100, 500, 400), QRect(0, 0, 1280, 800), screen,
                                  &fixed));
  // The height of 400 is accepted in the cases above, so it is the width of 99 alone that makes
  // this rectangle too small.
  EXPECT_FALSE(FixNormalPlacement(QRect(100, 100, 99, 400), QRect(), QRect(0, 0, 1280, 800), screen, &fixed));
}

// Fixed values stand in for a real screen, so the expected numbers below can be worked out by
// hand. The work area ends at 760 and the desktop at 800; that difference of 40 shows which of the
// two a limit is measured from.
WindowSettingsEnv SingleScreen() {
  WindowSettingsEnv env;
  env.programFolder = QStringLiteral("/opt/orv/");
  env.desktop = QRect(0, 0, 1280, 800);
  env.workArea = QRect(0, 0, 1280, 760);
  env.screen = QSize(1280, 800);
  env.playerMinWidth = 600;
  env.formTop = 20;
  env.formLeft = 30;
  env.formWidth = 1000;
  env.formHeight = 700;
  env.defaultProjectDir = QStringLiteral("/docs");
  env.defaultBrowseDir = QStringLiteral("/videos");
  return env;
}

// Nothing has been stored in the isolated settings, so each value is either a built-in default or
// comes from SingleScreen(): the position and width from the form fields, the folders from the two
// default folders.
TEST(WindowSettings, FreshUserGetsDefaults) {
  test::IsolatedEnv isolated;
  const WindowSettings s = LoadWindowSettings(0, SingleScreen());
  EXPECT_TRUE(s.languageFile.isEmpty());
  EXPECT_EQ(s.column0, 250);
  EXPECT_EQ(s.column1, 100);
  EXPECT_EQ(s.column2, 90);
  EXPECT_EQ(s.paneWidth, 350);
  EXPECT_EQ(s.volume, 10000);
  EXPECT_EQ(s.rendererCode, 4128);
  EXPECT_TRUE(s.subtitleFilter);
  EXPECT_EQ(s.speedToggle, 200);
  EXPECT_EQ(s.fitMode, 9998);
  EXPECT_EQ(s.zoomToggle, 100);
  EXPECT_DOUBLE_EQ(s.zoomCentreX, 0.5);
  EXPECT_TRUE(s.maximized);
  EXPECT_EQ(s.top, 20);
  EXPECT_EQ(s.left, 30);
  // The form's width passes unchanged because it is above the least width for the default pane,
  // 350 + 600 + 30 = 980.
  EXPECT_EQ(s.width, 1000);
  EXPECT_EQ(s.lastProjectDir, QStringLiteral("/docs"));
  EXPECT_EQ(s.lastBrowseDir, QStringLiteral("/videos"));
}

// The values go through a save and a load, and only the outcome of both is checked, not which side
// applies a limit. The first round mostly stores values that are too small, the second takes the
// opposite ends for speed and zoom.
TEST(WindowSettings, EveryLimitApplies) {
  test::IsolatedEnv isolated;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, WindowSettingsKeyPath(0), true));
  WindowSettings stored;
  stored.languageFile = QStringLiteral("/elsewhere/Language/g0409_eng.ini");
  stored.column0 = 10;
  stored.column1 = 5;
  stored.column2 = 1;
  stored.paneWidth = 100;
  stored.speedToggle = 5;
  stored.fitMode = 1234;
  stored.zoomToggle = 5000;
  stored.maximized = false;
  stored.top = -500;
  stored.left = 5000;
  stored.width = 300;
  stored.height = 500;
  stored.lastProjectDir = QStringLiteral("/no/such/folder");
  SaveWindowSettings(0, stored, true);
  WindowSettings s = LoadWindowSettings(0, SingleScreen());
  // The stored language file lies outside the program folder /opt/orv/, so it is dropped and not
  // replaced by another path.
  EXPECT_TRUE(s.languageFile.isEmpty());
  EXPECT_EQ(s.column0, 50);
  EXPECT_EQ(s.column1, 30);
  EXPECT_EQ(s.column2, 30);
  EXPECT_EQ(s.paneWidth, 250);
  EXPECT_EQ(s.speedToggle, 10);
  // 1234 is not an accepted mode, so it falls back to the default instead of moving to a nearest
  // value as the numeric ranges do.
  EXPECT_EQ(s.fitMode, 9998);
  EXPECT_EQ(s.zoomToggle, 2000);
  EXPECT_FALSE(s.maximized);
  EXPECT_EQ(s.top, 0);
  // 5000 is pulled back to 1280 - 100, so 100 pixels of the window stay within the desktop's
  // width.
  EXPECT_EQ(s.left, 1180);
  // The least width is built from the pane width after its own limit (250), not from the stored
  // 100. The pane therefore has to be limited before the window width: 250 + 600 + 30 = 880
  // replaces the stored 300.
  EXPECT_EQ(s.width, 250 + 600 + 30);
  EXPECT_EQ(s.height, 500);
  // The stored project folder does not exist, so the default folder takes its place.
  EXPECT_EQ(s.lastProjectDir, QStringLiteral("/docs"));
  // The language file inside the program's folder stays.
  stored.languageFile = QStringLiteral("/opt/orv/Language/g0409_eng.ini");
  // Together with the first round this pins both ends: speed from 10 to 9000, zoom from 100 to
  // 2000.
  stored.speedToggle = 99999;
  stored.zoomToggle = 1;
  SaveWindowSettings(0, stored, true);
  s = LoadWindowSettings(0, SingleScreen());
  EXPECT_EQ(s.languageFile, stored.languageFile);
  EXPECT_EQ(s.speedToggle, 9000);
  EXPECT_EQ(s.zoomToggle, 100);
}

TEST(WindowSettings, PaneWidthAndPlacementLimits) {
  // The upper limit leaves room for the player: 1024 - 600 = 424, less another 100, gives 324. The
  // lower limit is 250, and a value between the two passes unchanged.
  EXPECT_EQ(ClampPaneWidth(900, 1024, 600), 324);
  EXPECT_EQ(ClampPaneWidth(100, 1920, 600), 250);
  EXPECT_EQ(ClampPaneWidth(400, 1920, 600), 400);
  const WindowSettingsEnv env = SingleScreen();
  EXPECT_EQ(ClampWindowTop(-500, env), 0);
  // The upper limit depends on where the window was. 790 lies below the work area and becomes 800
  // - 100 = 700, measured from the desktop; 720 is still inside it and becomes 760 - 100 = 660. A
  // larger input can thus give a result from a different edge.
  EXPECT_EQ(ClampWindowTop(790, env), 700);
  EXPECT_EQ(ClampWindowTop(720, env), 660);
  EXPECT_EQ(ClampWindowTop(100, env), 100);
  EXPECT_EQ(ClampWindowLeft(-500, env), 0);
  EXPECT_EQ(ClampWindowLeft(1260, env), 1180);
}

TEST(WindowSettings, WrongTypeReadsAsUnreadableAndSlotsHaveTheirOwnKey) {
  test::IsolatedEnv isolated;
  // Slot 0 uses the plain key and slot 2 a subkey with its number, so copies running side by side
  // do not overwrite each other's window settings.
  EXPECT_EQ(WindowSettingsKeyPath(0), QStringLiteral("Software\\Kestrune\\Orv Editor"));
  EXPECT_EQ(WindowSettingsKeyPath(2), QStringLiteral("Software\\Kestrune\\Orv Editor\\Multi2"));
  WindowSettings stored;
  stored.paneWidth = 400;
  SaveWindowSettings(2, stored, true);
  EXPECT_EQ(LoadWindowSettings(2, SingleScreen()).paneWidth, 400);
  EXPECT_EQ(LoadWindowSettings(0, SingleScreen()).paneWidth, 350);
  // Every stored value of slot 2 becomes a text: all of them read as missing.
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, WindowSettingsKeyPath(2), false));
  QStringList names;
  ASSERT_TRUE(key.GetValueNames(&names));
  // The text "7" is not converted to a number. If it were, the pane width would come out at its
  // lower limit of 250; the 350 expected below shows that the default was used.
  for (const QString& n : names) key.WriteString(n, QStringLiteral("7"));
  const WindowSettings s = LoadWindowSettings(2, SingleScreen());
  EXPECT_EQ(s.paneWidth, 350);
  EXPECT_EQ(s.volume, 10000);
  EXPECT_TRUE(s.maximized);
  EXPECT_EQ(s.lastBrowseDir, QStringLiteral("7"));  // a text value stays a text
}

// With false as the last argument, the save leaves the stored browse folder untouched; it neither
// writes the new one nor clears the old. "/first" also comes back although the test creates no
// such folder, so this folder is not replaced by the default as a missing project folder is.
TEST(WindowSettings, BrowseFolderKeptWhenNotRemembered) {
  test::IsolatedEnv isolated;
  WindowSettings s;
  s.lastBrowseDir = QStringLiteral("/first");
  SaveWindowSettings(0, s, true);
  s.lastBrowseDir = QStringLiteral("/second");
  SaveWindowSettings(0, s, false);
  EXPECT_EQ(LoadWindowSettings(0, SingleScreen()).lastBrowseDir, QStringLiteral("/first"));
}

// The highest slot is a stored number, not a search over the records. Registering can raise it,
// and only unregistering the slot it names lowers it, by one step. The argument true clears the
// record, false leaves a restart mark.
TEST(SlotRecords, RegisterUnregisterAndHighestSlot) {
  test::IsolatedEnv isolated;
  const uint32_t me = uint32_t(getpid());
  InstanceSlotRecords slot0(0, me, QStringLiteral("OrvTestSlots"));
  InstanceSlotRecords slot2(2, me, QStringLiteral("OrvTestSlots"));
  slot0.RegisterInstanceSlot(QStringLiteral("/t/orve_tp_0.orveproj"));
  slot2.RegisterInstanceSlot(QStringLiteral("/t/orve_tp_1.orveproj"));
  EXPECT_EQ(InstanceSlotRecords::ReadHighestSlot(), 2u);
  slot0.UnregisterInstanceSlot(true);
  EXPECT_EQ(InstanceSlotRecords::ReadHighestSlot(), 2u);
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(0), 0u);
  EXPECT_TRUE(InstanceSlotRecords::ReadTempPath(0).isEmpty());
  slot2.UnregisterInstanceSlot(true);
  // The number drops from 2 to 1 although slot 1 was never registered and slot 0 is already free.
  EXPECT_EQ(InstanceSlotRecords::ReadHighestSlot(), 1u);
  slot0.RegisterInstanceSlot(QStringLiteral("/t/a"));
  slot0.UnregisterInstanceSlot(true);
  EXPECT_EQ(InstanceSlotRecords::ReadHighestSlot(), 1u);  // a lower slot leaves it alone
  // Slot 1 holds no record, but it is the slot the number names, so unregistering it still takes
  // the number from 1 to 0.
  InstanceSlotRecords(1, me, QStringLiteral("OrvTestSlots")).UnregisterInstanceSlot(true);
  EXPECT_EQ(InstanceSlotRecords::ReadHighestSlot(), 0u);
  slot0.RegisterInstanceSlot(QStringLiteral("/t/a"));
  slot0.UnregisterInstanceSlot(true);
  EXPECT_EQ(InstanceSlotRecords::ReadHighestSlot(), 0u);  // never below 0
  // A restart close marks the record and keeps the path.
  slot2.RegisterInstanceSlot(QStringLiteral("/t/b"));
  slot2.UnregisterInstanceSlot(false);
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(2), InstanceSlotRecords::kRestartMarker);
  EXPECT_EQ(InstanceSlotRecords::ReadTempPath(2), QStringLiteral("/t/b"));
}

TEST(SlotRecords, OrphansAdoptedInSlotOrderAndStaleFilesSwept) {
  test::IsolatedEnv isolated;
  const QString folder = QString::fromStdString(isolated.root()) + QStringLiteral("/tp/");
  QDir().mkpath(folder);
  auto touch = [&](const QString& name) {
    QFile f(folder + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return folder + name;
  };
  // This path is only composed, never created, so the record naming it points at a file that does
  // not exist.
  const QString missing = folder + QStringLiteral("orve_tp_9.orveproj");
  const QString first = touch(QStringLiteral("orve_tp_1.orveproj"));
  const QString second = touch(QStringLiteral("orve_tp_2.orveproj"));
  const QString stale = touch(QStringLiteral("orve_tp_3.orveproj"));
  const QString mine = touch(QStringLiteral("orve_tp_4.orveproj"));
  const QString other = touch(QStringLiteral("notes.orveproj"));
  // An autosave that could not be read nor moved aside, kept for good.
  const QString unread = touch(QStringLiteral("orve_tp_6.orveproj"));
  // Dead owners: a process id that no process has, and the restart marker.
  const uint32_t dead = 0x3FFFFFF0u;
  // The records are written through objects carrying the dead process id, which leaves the state a
  // crashed copy would. Slot 1 names the missing file, slot 3 an existing one, and slot 5 gets the
  // restart mark while keeping its path.
  InstanceSlotRecords(1, dead, QStringLiteral("OrvTestSlots")).RegisterInstanceSlot(missing);
  InstanceSlotRecords(3, dead, QStringLiteral("OrvTestSlots")).RegisterInstanceSlot(first);
  InstanceSlotRecords r5(5, dead, QStringLiteral("OrvTestSlots"));
  r5.RegisterInstanceSlot(second);
  r5.UnregisterInstanceSlot(false);
  // This copy runs in slot 0 and owns `mine` in slot 0's record.
  InstanceSlotRecords me(0, uint32_t(getpid()), QStringLiteral("OrvTestSlots"));
  me.RegisterInstanceSlot(mine);
  // No slot record names this file, so without this call the sweep below would treat it as stale.
  me.KeepTempProject(unread);
  me.KeepTempProject(unread);  // once is enough
  // The search goes up through the slots and stops at the first usable file: slot 1 is cleared
  // because its file is gone, slot 3 is cleared and its file returned, and slot 5 is not reached.
  // Slot 0 is passed over, since its owner is this running process.
  EXPECT_EQ(me.FindOrphanTempProject(), first);
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(1), 0u);  // missing file: record cleared on the way
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(3), 0u);
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(5), InstanceSlotRecords::kRestartMarker);  // waits for the next start
  // The sweep keeps files claimed by any record (the marked slot 5 and mine).
  me.DeleteStaleTempProjects(folder);
  EXPECT_TRUE(QFileInfo::exists(second));
  EXPECT_TRUE(QFileInfo::exists(mine));
  EXPECT_FALSE(QFileInfo::exists(stale));
  // Finding the orphan cleared its record, and `me` has not registered the file, so no record
  // claims it here. A caller has to register an adopted file before sweeping, or the sweep deletes
  // it.
  EXPECT_FALSE(QFileInfo::exists(first));  // adopted files are claimed once the adopter registers
  // The sweep goes by the "orve_tp_" name, so another project file in the same folder is left
  // alone.
  EXPECT_TRUE(QFileInfo::exists(other));
  EXPECT_TRUE(QFileInfo::exists(unread));
  // Each call hands out one file. The second call reaches slot 5 and clears that record too, which
  // is why a third call finds nothing.
  EXPECT_EQ(me.FindOrphanTempProject(), second);
  EXPECT_TRUE(me.FindOrphanTempProject().isEmpty());
}

// Another copy reads the records from the file once the records lock is
// released: a claim or registration reaches the file at once even while this
// process has a batch of settings writes open, so that two copies never adopt
// the same orphaned autosave.
TEST(SlotRecords, RecordsReachTheFileAtOnceInsideABatch) {
  test::IsolatedEnv isolated;
  const QString folder = QString::fromStdString(isolated.root()) + QStringLiteral("/tp/");
  QDir().mkpath(folder);
  const QString orphan = folder + QStringLiteral("orve_tp_1.orveproj");
  {
    QFile f(orphan);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // The value is far above 4194304, the upper bound of process ids on Linux, so no running process
  // can match it.
  const uint32_t dead = 0x3FFFFFF0u;
  InstanceSlotRecords(3, dead, QStringLiteral("OrvTestSlots")).RegisterInstanceSlot(orphan);
  const std::string file = SettingsFilePath(SettingsRoot::CurrentUser).toStdString();
  // The file is read from disk, not through the settings classes, because that is what another
  // copy sees. The quotes around the name keep "SlotWnd3" from matching a longer name such as
  // "SlotWnd30".
  auto inFile = [&](const char* name) {
    return test::ReadFileText(file).find(std::string("\"") + name + "\"") != std::string::npos;
  };
  // This has to hold first; otherwise the checks that the name is absent would pass even if it
  // were never written in this spelling.
  ASSERT_TRUE(inFile("SlotWnd3"));
  // The batch opens only after the orphan's record is on disk and stays open until the end, so
  // each change below has to reach the file without the help of its Commit().
  SettingsBatch outer;
  InstanceSlotRecords me(0, uint32_t(getpid()), QStringLiteral("OrvTestSlots"));
  EXPECT_EQ(me.FindOrphanTempProject(), orphan);
  EXPECT_FALSE(inFile("SlotWnd3")) << "the adopted slot's claim must be in the file";
  EXPECT_FALSE(inFile("SlotTmpPj3"));
  me.RegisterInstanceSlot(orphan);
  EXPECT_TRUE(inFile("SlotWnd0"));
  EXPECT_TRUE(inFile("SlotTmpPj0"));
  me.UnregisterInstanceSlot(true);
  EXPECT_FALSE(inFile("SlotWnd0"));
  EXPECT_FALSE(inFile("SlotTmpPj0"));
  // The outer batch still commits normally after the records were written past it.
  EXPECT_TRUE(outer.Commit());
}

TEST(SlotRecords, NoAutosaveIsDeletedWhenItsOwnerCannotBeKnown) {
  test::IsolatedEnv isolated;
  const QString folder = QString::fromStdString(isolated.root()) + QStringLiteral("/tp/");
  QDir().mkpath(folder);
  const QString unclaimed = folder + QStringLiteral("orve_tp_3.orveproj");
  // The leading dot and the trailing suffix are the form of a half-written save. It follows the
  // same rule as the finished file: kept while ownership is unknown, deleted once the lock can be
  // had.
  const QString partial = folder + QStringLiteral(".orve_tp_3.orveproj.Ab12Cd");
  for (const QString& f : {unclaimed, partial}) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // A copy that runs without a slot cannot tell whose the file is.
  InstanceSlotRecords(kNoInstanceSlot, uint32_t(getpid()), QStringLiteral("OrvTestSlots")).DeleteStaleTempProjects(folder);
  EXPECT_TRUE(QFileInfo::exists(unclaimed));
  // Nor can a copy in a slot when the records' lock cannot be had: no private
  // runtime folder of any kind.
  isolated.set("XDG_RUNTIME_DIR", "relative");
  // Each place the runtime folder could fall back to is spoiled: the runtime variable is not an
  // absolute path, and the folders under the temporary and cache directories are created
  // beforehand with mode 0755, which others can read, so they are not private.
  isolated.set("TMPDIR", isolated.root() + "/shared-tmp");
  isolated.set("XDG_CACHE_HOME", isolated.root() + "/shared-cache");
  // gethostname need not terminate a name it cuts short; the zeroed buffer and the size reduced by
  // one guarantee a terminator.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string tmp = isolated.root() + "/shared-tmp", cache = isolated.root() + "/shared-cache";
  for (const std::string& d : {tmp, tmp + "/kestrune-" + std::to_string(geteuid()), cache,
                               cache + "/kestrune-runtime-" + host})
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  // Confirms the setup before the sweep; with a usable folder the lock would be available and the
  // next check would test something else.
  ASSERT_TRUE(PrivateRuntimeDir().empty());
  InstanceSlotRecords(0, uint32_t(getpid()), QStringLiteral("OrvTestSlots")).DeleteStaleTempProjects(folder);
  EXPECT_TRUE(QFileInfo::exists(unclaimed));
  EXPECT_TRUE(QFileInfo::exists(partial));
  // With the lock back, the unclaimed file and the half-written save go.
  isolated.set("XDG_RUNTIME_DIR", isolated.runtimeDir());
  InstanceSlotRecords(0, uint32_t(getpid()), QStringLiteral("OrvTestSlots")).DeleteStaleTempProjects(folder);
  EXPECT_FALSE(QFileInfo::exists(unclaimed));
  EXPECT_FALSE(QFileInfo::exists(partial));
}

// Writes each call as one line of text, so a test can compare both the calls and their order. The
// widget is ignored.
class RecordingTaskbar : public TaskbarBackEnd {
 public:
  explicit RecordingTaskbar(QStringList* log) : log_(log) {}
  void SetProgressState(QWidget*, int state) override { *log_ << QStringLiteral("state %1").arg(state); }
  void SetOverlayIcon(QWidget*, const QIcon* icon) override {
    *log_ << (icon ? QStringLiteral("overlay %1").arg(icon->name().isEmpty() ? QStringLiteral("icon") : icon->name())
                   : QStringLiteral("overlay none"));
  }
  void SetProgressValue(QWidget*, uint64_t done, uint64_t total) override {
    *log_ << QStringLiteral("value %1/%2").arg(done).arg(total);
  }

 private:
  // Not owned. The list has to outlive the SITaskbarList using this back end, because freeing that
  // object adds lines as well.
  QStringList* log_;
};

// Progress counts in thousandths and is capped at 1000. A failure raises the bar to at least 500:
// from 300 a new value is sent before the failed state, while from 700 only the state and overlay
// follow.
TEST(TaskbarList, ProgressPerMilleAndFailureFloor) {
  test::EnsureUiApp();
  QStringList log;
  // The factory is shared by the process, so the previous one is kept and put back at the end. The
  // lambda refers to the local `log` and must not stay installed after this test.
  auto previous = SetTaskbarBackEndFactory([&log] { return std::make_unique<RecordingTaskbar>(&log); });
  {
    SITaskbarList bar;
    ASSERT_TRUE(bar.HasBackEnd());
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // An icon made from an image has no name, so each of these pictures is logged as "overlay
    // icon"; the log shows that an overlay was set, not which one.
    bar.SetPictures(picture, picture, picture);
    bar.SetWorking();
    bar.SetProgress(1500);
    EXPECT_EQ(bar.Done(), 1000u);
    bar.SetProgress(300);
    bar.SetFailed();
    EXPECT_EQ(bar.Done(), 500u);
    EXPECT_EQ(log, (QStringList{QStringLiteral("state 2"), QStringLiteral("overlay icon"),
                                QStringLiteral("value 1000/1000"), QStringLiteral("value 300/1000"),
                                QStringLiteral("value 500/1000"), QStringLiteral("state 4"),
                                QStringLiteral("overlay icon")}));
    log.clear();
    bar.SetProgress(700);
    bar.SetFailed();
    EXPECT_EQ(bar.Done(), 700u);
    EXPECT_EQ(log, (QStringList{QStringLiteral("value 700/1000"), QStringLiteral("state 4"),
                                QStringLiteral("overlay icon")}));
    log.clear();
    bar.SetDone();
    EXPECT_EQ(log, (QStringList{QStringLiteral("state 0"), QStringLiteral("overlay icon")}));
    // Emptied just before `bar` goes out of scope, so the check after the block sees only what its
    // destructor sends.
    log.clear();
  }
  // Freeing clears bar and overlay.
  EXPECT_EQ(log, (QStringList{QStringLiteral("state 0"), QStringLiteral("overlay none")}));
  // Without a back end nothing is stored.
  SetTaskbarBackEndFactory([] { return std::unique_ptr<TaskbarBackEnd>(); });
  {
    SITaskbarList bar;
    EXPECT_FALSE(bar.HasBackEnd());
    bar.SetProgress(300);
    bar.SetFailed();
    // Both calls are ignored without a back end: neither the 300 nor the failure floor of 500 is
    // kept, while the total still reads 1000.
    EXPECT_EQ(bar.Done(), 0u);
    EXPECT_EQ(bar.Total(), 1000u);
  }
  SetTaskbarBackEndFactory(previous);
}

}  // namespace
}  // namespace orv
