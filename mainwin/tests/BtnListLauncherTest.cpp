// The button-list editor launched from the main window: where it goes over
// the player bar, the preset chosen in it hides and tints the bar's buttons
// and is kept for the next start, and the buttons get their enabled states
// back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>

#include <unistd.h>

#include "controls/ImageButtons.h"
#include "dialogs/EditBtnListWin.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Paths.h"
#include "mainwin/MainWin.h"
#include "mainwin/PlayerBarLayout.h"
#include "mainwin/ProgramEntry.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

TEST(EditBtnListPlacement, LiftedClearOfTheButtonsAndCentredOverTheBar) {
  struct Case {
    const char* what;
    QRect dialog;
    int selStartTop, barLeft, barWidth;
    QPoint expected;
  };
  const Case cases[] = {
      {"clear of the buttons already: only centred", {100, 50, 640, 540}, 700, 300, 1000, {480, 50}},
      {"bottom exactly 10 above the button stays", {100, 150, 640, 540}, 700, 300, 1000, {480, 150}},
      {"lifted to 10 above the button", {100, 300, 640, 540}, 700, 300, 1000, {480, 150}},
      {"lifted no higher than 20", {100, 300, 640, 540}, 500, 300, 1000, {480, 20}},
      {"a bar narrower than the editor: halved toward zero", {100, 50, 641, 540}, 700, 400, 500, {330, 50}},
      {"left kept at 20", {100, 50, 640, 540}, 700, 0, 300, {20, 50}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EditBtnListPosition(c.dialog, c.selStartTop, c.barLeft, c.barWidth), c.expected) << c.what;
}

class BtnListLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    test::OpenShippedEnglish();
    previous_ = SetMessageBoxPresenter([](QWidget*, const QString&, const QString&, uint32_t) { return IDNO; });
    StartCommandLine.clear();
    appDir_ = QString::fromStdString(env_.root()) + "/app";
    QDir().mkpath(appDir_);
    SetAppDirForTesting(appDir_);
    userDir_ = GetAppDataSubfolder("Orv Editor");
    // A preset of the program folder: no browse-pane and copy buttons, a red
    // play button.
    BtnListInts hide{}, colors{};
    SetBtnListDefaults(&hide, &colors);
    hide[BtnHideFile] = 1;
    hide[BtnCopyClip] = 1;
    colors[BtnPlay] = 0x0000FF;
    colors[BtnUnlinkClip] = 0;
    ASSERT_TRUE(SaveBtnListPreset(appDir_ + "/Dark.orveblpreset", hide, colors));
  }
  void TearDown() override {
    SetAppDirForTesting(QString());
    SetMessageBoxPresenter(previous_);
  }
  std::unique_ptr<TORVEWin> Start() {
    auto w = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    w->showNormal();
    w->setGeometry(40, 40, 1100, 760);
    QApplication::processEvents();
    return w;
  }
  static const QImage& DefPicture(ImageButtonBase* b) { return dynamic_cast<TJImageBtn*>(b)->PicDef(); }

  test::IsolatedEnv env_;
  MessageBoxPresenter previous_;
  QString appDir_, userDir_;
};

TEST_F(BtnListLauncherTest, ChosenPresetShowsOnTheBarAndIsKept) {
  auto w = Start();
  ImageButtonBase* play = w->GetBtnListButton(BtnPlay);
  ASSERT_NE(play, nullptr);
  const QImage untintedPlay = DefPicture(play);
  // Without media most buttons are disabled; one more is enabled by hand.
  w->GetBtnListButton(BtnHideClips)->setEnabled(true);
  std::array<bool, kBtnListCount> enabledBefore{};
  for (int i = 0; i < kBtnListCount; ++i) enabledBefore[size_t(i)] = w->GetBtnListButton(i)->isEnabled();
  ASSERT_TRUE(std::count(enabledBefore.begin(), enabledBefore.end(), false) > 0);

  bool ran = false;
  w->RunEditBtnListWin = [&](TEditBtnListWin* editor) {
    ran = true;
    // Every button is live while the editor runs.
    for (int i = 0; i < kBtnListCount; ++i) EXPECT_TRUE(w->GetBtnListButton(i)->isEnabled()) << i;
    // Over the player bar, clear of the button row or no higher than 20.
    QWidget* bar = w->findChild<QWidget*>("PanPlay1B");
    const QRect at = editor->frameGeometry();
    const int selTop = w->GetBtnListButton(BtnSelStart)->mapToGlobal(QPoint(0, 0)).y();
    EXPECT_TRUE(at.top() + at.height() <= selTop - 10 || at.top() == 20) << at.top() << " " << selTop;
    EXPECT_GE(at.top(), 20);
    EXPECT_EQ(at.left(), std::max(bar->mapToGlobal(QPoint(0, 0)).x() + (bar->width() - at.width()) / 2, 20));
    // Choosing a preset shows it on the bar at once.
    editor->BtnListPresets->setCurrentIndex(editor->BtnListPresets->findText("Dark"));
    EXPECT_TRUE(w->GetBtnListButton(BtnHideFile)->isHidden());
    const QString shots = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
      editor->show();
      QApplication::processEvents();
      w->grab().save(shots + "/btnlist-main.png");
      editor->grab().save(shots + "/btnlist-launched.png");
    }
  };
  ASSERT_TRUE(w->RunMenuItemCommand("MmEditBtnList"));
  ASSERT_TRUE(ran);
  const QString dark = appDir_ + "/Dark.orveblpreset";
  EXPECT_EQ(w->PresetPath(), dark);
  EXPECT_EQ(w->BtnListHide()[BtnHideFile], 1);
  EXPECT_TRUE(w->GetBtnListButton(BtnHideFile)->isHidden());
  EXPECT_TRUE(w->GetBtnListButton(BtnCopyClip)->isHidden());
  EXPECT_FALSE(w->GetBtnListButton(BtnPause)->isHidden());
  EXPECT_EQ(DefPicture(play), TintImage(untintedPlay, 0x0000FF));
  for (int i = 0; i < kBtnListCount; ++i)
    EXPECT_EQ(w->GetBtnListButton(i)->isEnabled(), enabledBefore[size_t(i)]) << BtnListControlName(i);

  // From the program's preset, hiding a button goes to a copy of the user's
  // own, which the window then keeps.
  w->RunEditBtnListWin = [&](TEditBtnListWin* editor) {
    EXPECT_EQ(editor->GetSelectedPreset(), dark);
    editor->HideChange(BtnPause, true);
    EXPECT_TRUE(w->GetBtnListButton(BtnPause)->isHidden());
  };
  w->EditButtonList();
  const QString copy = userDir_ + "/Dark_Copy.orveblpreset";
  EXPECT_EQ(w->PresetPath(), copy);
  EXPECT_TRUE(w->GetBtnListButton(BtnPause)->isHidden());
  EXPECT_TRUE(w->GetBtnListButton(BtnHideFile)->isHidden());
  EXPECT_EQ(DefPicture(play), TintImage(untintedPlay, 0x0000FF));
  w.reset();

  // The next start lays the bar out and tints it by the kept preset.
  auto again = Start();
  EXPECT_EQ(again->PresetPath(), copy);
  EXPECT_EQ(again->BtnListHide()[BtnPause], 1);
  EXPECT_TRUE(again->GetBtnListButton(BtnPause)->isHidden());
  EXPECT_TRUE(again->GetBtnListButton(BtnHideFile)->isHidden());
  EXPECT_EQ(DefPicture(again->GetBtnListButton(BtnPlay)), TintImage(untintedPlay, 0x0000FF));
  // The default layout's light blue of the unlink button is not in this preset.
  EXPECT_EQ(again->BtnListColors()[BtnUnlinkClip], 0);
}

TEST_F(BtnListLauncherTest, DefaultLayoutTintsTheUnlinkButton) {
  auto w = Start();
  EXPECT_EQ(w->PresetPath(), QString());
  ImageButtonBase* unlink = w->GetBtnListButton(BtnUnlinkClip);
  ImageButtonBase* copy = w->GetBtnListButton(BtnCopyClip);
  // Tinting moves the picture's light parts toward the light blue; the copy
  // button has no tint.
  QImage untinted;
  ASSERT_TRUE(w->TintBtnListPicture(BtnUnlinkClip, 0, 0, &untinted));
  EXPECT_EQ(DefPicture(unlink), TintImage(untinted, 0xF7A409));
  EXPECT_NE(DefPicture(unlink), untinted);
  QImage copyUntinted;
  ASSERT_TRUE(w->TintBtnListPicture(BtnCopyClip, 0, 0, &copyUntinted));
  EXPECT_EQ(DefPicture(copy), copyUntinted);
  // Colours that change on a bar tinted at the start: each button shows its
  // own untinted picture under the new colour, never a tint of a tint.
  BtnListInts colors{};
  colors[BtnCopyClip] = 0x0000FF;
  w->ApplyBtnListColors(colors);
  EXPECT_EQ(DefPicture(unlink), untinted);
  EXPECT_EQ(DefPicture(copy), TintImage(copyUntinted, 0x0000FF));
  colors[BtnCopyClip] = 0;
  colors[BtnUnlinkClip] = 0x00FF00;
  w->ApplyBtnListColors(colors);
  EXPECT_EQ(DefPicture(copy), copyUntinted);
  EXPECT_EQ(DefPicture(unlink), TintImage(untinted, 0x00FF00));
}

}  // namespace
}  // namespace orv
