/*
 * Builds the options dialog without running it modally, drives its pages and handlers directly,
 * and checks three places where a choice can live: the controls, the caller's option object and
 * the stored settings. Data goes from the option object into the controls on construction, and
 * back to the object and the settings on OK. Size and open pages are stored on Cancel as well.
 * What the constructor reads (options, stored pages, desktop association files) must therefore be
 * in place before a window is created.
 */
#include "dialogs/OptionsWin.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <gtest/gtest.h>

#include "dialogs/FileAssoc.h"
#include "dialogs/RadioGroup.h"
#include "foundation/Paths.h"
#include "platform/SettingsStore.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// Saves a picture of the widget when ORV_SCREENSHOT_DIR names a folder.
void MaybeScreenshot(QWidget& w, const char* name) {
  const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  // Pending layout and paint events are handled before the picture is taken. The widget stays
  // shown afterwards.
  w.show();
  QApplication::processEvents();
  w.grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

// The test framework makes a new fixture for each test, so env is built before SetUp runs and
// settings stored by one test do not reach the next. The shipped English texts are opened before a
// window is built because some tests compare captions word for word.
class OptionsWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    test::OpenShippedEnglish();
  }
  test::IsolatedEnv env;
};

TEST_F(OptionsWinTest, FirstOpeningAndStoredPagesComeBackSilently) {
  TOrveOptsClass opts;
  {
    TOptionsWin w(nullptr, opts);
    EXPECT_EQ(w.size(), QSize(550, 440));
    EXPECT_EQ(w.PageCtl->currentWidget(), w.TabControl);
    EXPECT_EQ(w.PageCtlCtrl->currentWidget(), w.TabCtrlPath);
    EXPECT_EQ(w.PageCtlPdce->currentWidget(), w.TabPdcePath);
    EXPECT_EQ(w.windowTitle().endsWith(" : Preferences"), true);
    EXPECT_EQ(w.PageCtlCtrl->tabText(2), "Play Speed");
    MaybeScreenshot(w, "options-controls-path");
    w.PageCtlCtrl->setCurrentWidget(w.TabCtrlPlaySpeed);
    MaybeScreenshot(w, "options-controls-playspeed");
    w.PageCtl->setCurrentWidget(w.TabFileAss);
    MaybeScreenshot(w, "options-fileass");
    w.PageCtl->setCurrentWidget(w.TabControl);
    w.resize(640, 500);
    w.reject();  // Cancel still stores size and pages
  }
  SettingsKey pages;
  ASSERT_TRUE(pages.Open(SettingsRoot::CurrentUser, "Software\\Kestrune\\Orv Editor\\OptAtvPages", false));
  uint32_t v = 99;
  ASSERT_TRUE(pages.ReadDword("ActivePage_999", &v));
  // ActivePage_999 holds the index of the top page, which is 0 because the test went back to
  // Controls before closing.
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(pages.ReadDword("ActivePage_0", &v));
  // The nested page index is kept in the bits from 24 upwards: Play Speed is tab 2, so the stored
  // value is 2 * 16777216 = 33554432.
  EXPECT_EQ(v, 2u * 16777216u);
  ASSERT_TRUE(pages.ReadDword("ActivePage_1", &v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(pages.ReadDword("ActivePage_3", &v));  // no nested control: 0
  EXPECT_EQ(v, 0u);

  // Stands in for an earlier session that ended on the second nested page of Produce. It must be
  // written before the next window is built, since stored pages are applied during construction.
  pages.WriteDword("ActivePage_1", 1u * 16777216u);
  TOptionsWin again(nullptr, opts);
  EXPECT_EQ(again.size(), QSize(640, 500));
  EXPECT_EQ(again.PageCtlCtrl->currentWidget(), again.TabCtrlPlaySpeed);
  EXPECT_EQ(again.PageCtlPdce->currentWidget(), again.TabPdceSucc);
  // A stored top page beyond the last is ignored.
  pages.WriteDword("ActivePage_999", 9);
  TOptionsWin third(nullptr, opts);
  EXPECT_EQ(third.PageCtl->currentWidget(), third.TabControl);
}

TEST_F(OptionsWinTest, FillsClampsAndAppliesOnOkOnly) {
  TOrveOptsClass opts;
  opts.SkipFrameKeyItvType = 4;
  opts.MouseWheelMode = 5;
  opts.CompletedAutoClose = -3;
  opts.Limit10SecSeekBarWidth = 50;
  opts.ServiceName = "x";
  TOptionsWin w(nullptr, opts);
  // This value is corrected in the option object itself during construction. The other
  // out-of-range values only select a fallback item, and reach the object on OK.
  EXPECT_EQ(opts.SkipFrameKeyItvType, 1);  // mended when the pages are filled
  EXPECT_EQ(w.SkipFrameKeyItvTypeGp->ItemIndex(), 1);
  EXPECT_EQ(w.PlayMouseWheelGp->ItemIndex(), 1);
  EXPECT_EQ(w.CompletedAutoCloseGp->ItemIndex(), -1);
  // A width of 50 selects item 5, which OK writes back as 0, so the original 50 is not kept.
  EXPECT_EQ(w.Limit10SecSeekBarWidthGp->ItemIndex(), 5);
  w.EditServiceProvider->setText(" ");
  EXPECT_EQ(opts.ServiceProvider, QString());  // nothing before OK
  w.OkClick();
  EXPECT_EQ(w.OkTag(), 1);
  EXPECT_EQ(opts.MouseWheelMode, 1);
  EXPECT_EQ(opts.CompletedAutoClose, -1);
  EXPECT_EQ(opts.Limit10SecSeekBarWidth, 0);
  EXPECT_EQ(opts.ServiceProvider, " ");  // taken exactly as typed
  // Loading into a fresh object shows that OK also saved the values, not just changed the object
  // in memory.
  TOrveOptsClass stored;
  stored.Load();
  EXPECT_EQ(stored.ServiceProvider, " ");
  EXPECT_EQ(stored.CompletedAutoClose, -1);
}

TEST_F(OptionsWinTest, SeekBarWidthRangesAndPreview) {
  // Each upper bound belongs to its own range: 400 gives item 0 and 401 gives item 1. Widths up to
  // 100, negative ones included, and those above 1200 share item 5.
  const struct { int32_t width; int index; } cases[] = {{0, 5}, {100, 5}, {101, 0}, {400, 0}, {401, 1},
                                                         {1200, 4}, {1201, 5}, {-7, 5}};
  for (const auto& c : cases) EXPECT_EQ(SeekBarWidthIndex(c.width), c.index) << c.width;
  EXPECT_EQ(SeekBarWidthForIndex(4), 1200);
  EXPECT_EQ(SeekBarWidthForIndex(5), 0);
  EXPECT_EQ(SeekBarWidthForIndex(-1), 0);

  TOrveOptsClass opts;
  int32_t seen = -1;
  // The callback reads the option while the preview runs. It sees 1200 there, yet the option is 0
  // again once PreviewSeekBarWidth returns, so a host must pick up the width inside the callback.
  TOptionsWin w(nullptr, opts, OptionsWinHost{[&] { seen = opts.Limit10SecSeekBarWidth; }});
  w.Limit10SecSeekBarWidthGp->SetItemIndex(4);
  w.PreviewSeekBarWidth();
  EXPECT_EQ(seen, 1200);                         // the main window saw the new width
  EXPECT_EQ(opts.Limit10SecSeekBarWidth, 0);     // the option changes only on OK
  w.reject();
  EXPECT_EQ(w.OkTag(), 0);
}

TEST_F(OptionsWinTest, DefaultResetsOnlyTheVisiblePage) {
  TOrveOptsClass opts;
  opts.InitPathType = 4;
  opts.MouseWheelReverse = true;
  opts.AddClipMode = 1;
  TOptionsWin w(nullptr, opts);
  EXPECT_TRUE(w.DefaultBut->isEnabled());  // Controls / Path differs (User Path)
  // Changing page compares the new page with its defaults. Playback differs because of the
  // reversed wheel, so the button stays enabled for another reason than on Path.
  w.PageCtlCtrl->setCurrentWidget(w.TabCtrlPlayback);
  EXPECT_TRUE(w.DefaultBut->isEnabled());
  w.DefaultButClick();
  EXPECT_FALSE(w.DefaultBut->isEnabled());
  EXPECT_FALSE(w.ChkMouseWheelReverse->isChecked());
  EXPECT_TRUE(w.InitPath[4]->isChecked());           // Path page untouched
  EXPECT_EQ(w.AddClipModeGp->ItemIndex(), 1);        // Clips page untouched
  w.PageCtl->setCurrentWidget(w.TabProduce);
  w.PageCtlPdce->setCurrentWidget(w.TabPdceSucc);
  w.CompletedAutoCloseGp->SetItemIndex(0);
  // Called by hand so that the Default button is worked out again after the item was changed from
  // code.
  w.PageCtlChange();
  EXPECT_TRUE(w.DefaultBut->isEnabled());
  w.DefaultButClick();
  EXPECT_EQ(w.CompletedAutoCloseGp->ItemIndex(), 2);
  EXPECT_EQ(w.OpenOutputFileGp->ItemIndex(), 0);
  w.PageCtl->setCurrentWidget(w.TabFileAss);
  // The file associations page has nothing to reset, so the button is disabled there.
  EXPECT_FALSE(w.DefaultBut->isEnabled());
}

TEST_F(OptionsWinTest, FrameSkipWithoutCapability) {
  // The flag is global to the process, so the old value is put back at the end. Only EXPECT checks
  // stand in between; a failing ASSERT would leave the test early and skip that.
  const bool old = FrameSkipCapable;
  FrameSkipCapable = false;
  TOrveOptsClass opts;
  opts.AllowFrameSkip4 = true;  // as if read before the flag was known
  TOptionsWin w(nullptr, opts);
  EXPECT_FALSE(w.ChkAllowFrameSkip4->isEnabled());
  EXPECT_FALSE(w.ChkAllowFrameSkip4->isChecked());
  EXPECT_TRUE(w.ChkAlwaysSkipFrame20->isChecked());
  EXPECT_FALSE(w.ChkAlwaysSkipFrame20->isEnabled());
  w.PageCtlCtrl->setCurrentWidget(w.TabCtrlPlaySpeed);
  EXPECT_FALSE(w.CtrlPagesDiffer());  // Allow x4 unchecked counts only with the capability
  w.OkClick();
  EXPECT_FALSE(opts.AllowFrameSkip4);
  EXPECT_FALSE(opts.AllowFrameSkip2);
  FrameSkipCapable = old;
}

TEST_F(OptionsWinTest, OutputFolderRefusalText) {
  // With no system error text the message ends in the advice to change the folder; otherwise the
  // system's reason follows after a blank line.
  EXPECT_EQ(OutputFolderRefusal("/mnt/cd", "", false),
            "Path :  /mnt/cd\r\n\r\nCan not create file in selected folder.\r\n\r\n Must change folder(path).");
  EXPECT_TRUE(OutputFolderRefusal("/ro", "Permission denied", false).endsWith("\r\n\r\nPermission denied"));
}

TEST_F(OptionsWinTest, FileAssociationsPageRows) {
  const QString root = QString::fromStdString(env.root());
  env.set("XDG_DATA_DIRS", env.root() + "/share");
  SetAppDirForTesting(root + "/app");
  QDir().mkpath(root + "/app");
  QFile prog(root + "/app/OrvEditor");
  ASSERT_TRUE(prog.open(QIODevice::WriteOnly));
  prog.close();
  QDir().mkpath(root + "/share/applications");
  QFile other(root + "/share/applications/other.desktop");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  // The command names a program by absolute path because a handler whose program cannot be found
  // gets no owner name.
  other.write("[Desktop Entry]\nName=Other Player\nExec=/bin/sh %f\n");
  other.close();
  // QFile does not create folders, so the list's folder must exist before the list is opened for
  // writing.
  QDir().mkpath(QString::fromStdString(env.configHome()));
  QFile list(MimeAppsListPath());
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write("[Default Applications]\nvideo/x-msvideo=other.desktop;\n");
  list.close();

  TOrveOptsClass opts;
  TOptionsWin w(nullptr, opts);
  EXPECT_EQ(w.FileAssOwner[0]->text(), "Other Player");
  EXPECT_FALSE(w.FileAssCheck[0]->isChecked());
  // No box is ticked yet, so there is nothing to associate, and no backup exists to restore.
  EXPECT_FALSE(w.BtnSetFileAss->isEnabled());
  EXPECT_FALSE(w.BtnFileAssRestore->isEnabled());
  w.FileAssLabelClick(0);  // the group label toggles its box
  EXPECT_TRUE(w.FileAssCheck[0]->isChecked());
  EXPECT_TRUE(w.BtnSetFileAss->isEnabled());
  w.AssociateFileTypes();
  EXPECT_TRUE(w.FileAssCheck[0]->isChecked());
  EXPECT_EQ(w.FileAssOwner[0]->text(), "Orv Editor");
  // An ASSERT, since the next line dereferences the label. Associating saved the earlier owner,
  // and the label shows that backup.
  ASSERT_NE(w.FileAssBackup[0], nullptr);
  EXPECT_EQ(w.FileAssBackup[0]->text(), "Other Player");
  EXPECT_TRUE(w.BtnFileAssRestore->isEnabled());
  EXPECT_EQ(w.FileAssCheck[1]->geometry().top(), 10 + 30 - 1);
  w.PageCtl->setCurrentWidget(w.TabFileAss);
  MaybeScreenshot(w, "options-fileass-owned");
  w.RestoreFileAss();
  EXPECT_EQ(w.FileAssOwner[0]->text(), "Other Player");
  EXPECT_FALSE(w.FileAssCheck[0]->isChecked());
  // The program folder override outlives the fixture, so it is cleared for the tests that follow.
  SetAppDirForTesting(QString());
}

}  // namespace
}  // namespace orv
