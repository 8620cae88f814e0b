/*
 * Checks the preset editor: first its naming and listing functions on plain folders, then the
 * window itself. The window tests share a fixture that sets up separate program and user folders
 * and gives the editor a host of callbacks. They act through the window's own controls and
 * replaceable prompts, then read the preset files back to see what was stored. The rule they
 * circle around is that the default and the program folder's presets are not edited in place; a
 * change goes to a copy in the user's folder, which becomes the selected preset.
 */
#include "dialogs/EditBtnListWin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <gtest/gtest.h>
#include <functional>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QColorDialog>

#include "foundation/MessageBoxes.h"
#include "foundation/Paths.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// Creates a small preset with no button sections; the naming and listing checks only need the file
// to exist.
void Touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[ButtonInfo]\r\nBtnCount=0\r\n");
}

TEST(EditBtnList, NamingRulesOnAFolder) {
  test::TempDir dir;
  const QString d = QString::fromStdString(dir.path());
  // Each of the nine characters replaced here becomes one underscore, so the length of the name
  // does not change.
  EXPECT_EQ(SanitizePresetName("a/b\\c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(PresetCopyCandidate(d, "Custom"), d + "/Custom.orveblpreset");
  Touch(d + "/Custom.orveblpreset");
  // The function only proposes a path and creates nothing, so the test makes the file itself
  // before asking again. With Custom taken, the next proposal is Custom1.
  EXPECT_EQ(PresetCopyCandidate(d, "Custom"), d + "/Custom1.orveblpreset");
  Touch(d + "/Dark_Copy.orveblpreset");
  EXPECT_EQ(PresetCopyCandidate(d, "Dark_Copy"), d + "/Dark_Copy1.orveblpreset");
  EXPECT_EQ(PresetCopyCandidate(d, "x:y"), d + "/x_y.orveblpreset");
  // Rename: the name, then _New, then _New1; blank names are refused.
  Touch(d + "/Other.orveblpreset");
  // Spaces around the name are dropped before the folder is searched, so this collides with the
  // existing Other.
  EXPECT_EQ(PresetRenameCandidate(d, " Other "), d + "/Other_New.orveblpreset");
  Touch(d + "/Other_New.orveblpreset");
  EXPECT_EQ(PresetRenameCandidate(d, "Other"), d + "/Other_New1.orveblpreset");
  EXPECT_EQ(PresetRenameCandidate(d, "Fresh"), d + "/Fresh.orveblpreset");
  EXPECT_EQ(PresetRenameCandidate(d, "   "), QString());
  EXPECT_EQ(PresetRenameCandidate(d, ""), QString());
  // Listing: default first, program folder, then the user's folder.
  test::TempDir app;
  const QString a = QString::fromStdString(app.path());
  Touch(a + "/Dark.orveblpreset");
  Touch(a + "/readme.txt");
  const auto items = ListBtnListPresets(a, d, "Default");
  // One default, one preset from the program folder, where readme.txt is passed over, and four
  // from the user's folder: Custom, Dark_Copy, Other and Other_New.
  ASSERT_EQ(items.size(), 1u + 1u + 4u);
  EXPECT_EQ(items[0].path, QString());
  EXPECT_EQ(items[1].text, "Dark");
  EXPECT_EQ(items[1].user, 0);
  EXPECT_EQ(items[2].user, 1);
}

// Googletest builds a new fixture object for each test, so the folders, the counter and the
// recorded flags start afresh. The env member exists before SetUp runs and outlives TearDown,
// which lets both rely on it.
class EditBtnListWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    test::OpenShippedEnglish();
    appDir = QString::fromStdString(env.root()) + "/app";
    QDir().mkpath(appDir);
    SetAppDirForTesting(appDir);
    userDir = GetAppDataSubfolder("Orv Editor");
  }
  void TearDown() override { SetAppDirForTesting(QString()); }
  test::IsolatedEnv env;
  QString appDir, userDir;
  int layouts = 0;
  BtnListInts lastHide{};
  // Stands in for the owner of the button bar. Every button gets the same grey picture, and each
  // layout request is counted and its hide flags kept for checking. The callbacks hold a pointer
  // to the fixture, so the editor must not outlive it; the tests keep the editor as a local
  // variable.
  BtnListHost Host() {
    BtnListHost h;
    h.picture = [](int) {
      QImage img(24, 24, QImage::Format_ARGB32);
      img.fill(qRgb(128, 128, 128));
      return img;
    };
    h.layout = [this](const BtnListInts& hide) {
      ++layouts;
      lastHide = hide;
    };
    return h;
  }
};

TEST_F(EditBtnListWinTest, EditingTheDefaultMakesCustomCopies) {
  TEditBtnListWin w(nullptr, Host());
  BtnListInts hide, colors;
  SetBtnListDefaults(&hide, &colors);
  w.SetButtons(QString(), hide, colors);
  EXPECT_EQ(w.GetSelectedPreset(), QString());
  EXPECT_FALSE(w.BtnDelete->isEnabled());
  EXPECT_FALSE(w.BtnChgName->isEnabled());
  // The default has no file of its own, so this one click must create Custom in the user's folder,
  // select it, store the flag there and pass the flag to the host's layout.
  w.RowHide[4]->click();
  EXPECT_EQ(w.GetSelectedPreset(), userDir + "/Custom.orveblpreset");
  EXPECT_TRUE(w.BtnDelete->isEnabled());
  EXPECT_EQ(lastHide[4], 1);
  BtnListInts readHide, readColors;
  ASSERT_TRUE(LoadBtnListPreset(w.GetSelectedPreset(), &readHide, &readColors));
  EXPECT_EQ(readHide[4], 1);
  // Again from the default: Custom1.
  w.BtnListPresets->setCurrentIndex(0);
  w.RowHide[5]->click();
  EXPECT_EQ(w.GetSelectedPreset(), userDir + "/Custom1.orveblpreset");
  const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
  // The picture is saved only when the environment variable names a folder. Events are processed
  // first so that the window is laid out before it is grabbed.
  if (!dir.isEmpty()) {
    w.show();
    QApplication::processEvents();
    w.grab().save(dir + "/btnlist-editor.png");
  }
}

TEST_F(EditBtnListWinTest, ProgramPresetColourChangeGoesToACopy) {
  BtnListInts hide, colors;
  SetBtnListDefaults(&hide, &colors);
  ASSERT_TRUE(SaveBtnListPreset(appDir + "/Dark.orveblpreset", hide, colors));
  TEditBtnListWin w(nullptr, Host());
  w.SetButtons(appDir + "/Dark.orveblpreset", hide, colors);
  EXPECT_EQ(w.BtnListPresets->currentText(), "Dark");
  EXPECT_FALSE(w.BtnDelete->isEnabled());
  // Replaces the colour dialog with a fixed answer, so the test does not wait for a user.
  w.ChooseColor = [](QColor* c) {
    *c = QColor(255, 0, 0);
    return true;
  };
  w.ColorChange(3);
  EXPECT_EQ(w.GetSelectedPreset(), userDir + "/Dark_Copy.orveblpreset");
  BtnListInts readHide, readColors;
  ASSERT_TRUE(LoadBtnListPreset(w.GetSelectedPreset(), &readHide, &readColors));
  // Red 255 is stored as 0x0000FF because the preset's colour number has red in the low byte.
  EXPECT_EQ(readColors[3], 0x0000FF);
  // The program folder's preset is untouched.
  ASSERT_TRUE(LoadBtnListPreset(appDir + "/Dark.orveblpreset", &readHide, &readColors));
  EXPECT_EQ(readColors[3], 0);
}

TEST_F(EditBtnListWinTest, TheColourDialogOpensWhereItWasLastClosed) {
  BtnListInts hide, colors;
  SetBtnListDefaults(&hide, &colors);
  // Runs the real colour dialog from a row's swatch: `handle` sees it shown,
  // then it is cancelled. Answers where it was shown.
  auto openColourDialog = [](TEditBtnListWin& w, const std::function<void(QWidget*)>& handle) {
    QPoint shownAt(-1, -1);
    // The dialog is modal and holds up the call that opens it, so the handler must be queued
    // beforehand; it then runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
      // With no colour dialog open, the answer stays at (-1, -1), which the position check at the
      // end of the test does not accept.
      if (!dialog) return;
      // The position is read before the handler runs, since the handler may move the dialog.
      // Rejecting it afterwards ends the modal loop and lets the mouse event return.
      shownAt = dialog->pos();
      handle(dialog);
      dialog->reject();
    });
    // A press on the swatch, as the mouse gives it.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w.RowSwatch[2]->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.RowSwatch[2], &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), w.RowSwatch[2]->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.RowSwatch[2], &release);
    return shownAt;
  };
  {
    // The inner block destroys this editor before the next one is built, so the position can only
    // reach the second through what was stored, not through a shared window.
    TEditBtnListWin w(nullptr, Host());
    w.SetButtons(QString(), hide, colors);
    w.show();
    EXPECT_EQ(w.ColorDgLeft, TEditBtnListWin::kNoPlace);
    openColourDialog(w, [](QWidget* dialog) { dialog->move(123, 77); });
    EXPECT_EQ(w.ColorDgLeft, 123);
    EXPECT_EQ(w.ColorDgTop, 77);
  }
  // The next editor, after a restart as well, shows it there.
  TEditBtnListWin w(nullptr, Host());
  w.SetButtons(QString(), hide, colors);
  w.show();
  // The stored place is already there before this editor has opened any dialog.
  EXPECT_EQ(w.ColorDgLeft, 123);
  EXPECT_EQ(openColourDialog(w, [](QWidget*) {}), QPoint(123, 77));
}

TEST_F(EditBtnListWinTest, RenameRulesAndDeleteSelectsThePrevious) {
  BtnListInts hide, colors;
  SetBtnListDefaults(&hide, &colors);
  ASSERT_TRUE(SaveBtnListPreset(userDir + "/Mine.orveblpreset", hide, colors));
  ASSERT_TRUE(SaveBtnListPreset(userDir + "/Other.orveblpreset", hide, colors));
  TEditBtnListWin w(nullptr, Host());
  w.SetButtons(userDir + "/Mine.orveblpreset", hide, colors);
  QString answer;
  // The prompt reads answer by reference, so each step below sets the reply just by assigning a
  // new text.
  w.AskNewName = [&answer](const QString&, QString* n) {
    *n = answer;
    return true;
  };
  answer = "mine";  // same name but for case: no change
  w.BtnChgNameClick();
  EXPECT_EQ(w.GetSelectedPreset(), userDir + "/Mine.orveblpreset");
  answer = "   ";  // blank: refused
  w.BtnChgNameClick();
  EXPECT_TRUE(QFileInfo::exists(userDir + "/Mine.orveblpreset"));
  // Other is already taken, so the renamed file becomes Other_New. The existing Other must survive
  // and Mine must be gone.
  answer = "Other";
  w.BtnChgNameClick();
  EXPECT_EQ(w.GetSelectedPreset(), userDir + "/Other_New.orveblpreset");
  EXPECT_FALSE(QFileInfo::exists(userDir + "/Mine.orveblpreset"));
  EXPECT_TRUE(QFileInfo::exists(userDir + "/Other.orveblpreset"));

  // Delete the selected third item (Other_New): the second becomes selected.
  ASSERT_EQ(w.BtnListPresets->count(), 3);
  ASSERT_EQ(w.BtnListPresets->currentIndex(), 2);
  // Answers the confirmation with yes without showing a box. The earlier presenter is kept and put
  // back afterwards, because the setting applies beyond this test.
  auto previous = SetMessageBoxPresenter([](QWidget*, const QString&, const QString&, uint32_t) { return IDYES; });
  w.BtnDeleteClick();
  SetMessageBoxPresenter(previous);
  EXPECT_FALSE(QFileInfo::exists(userDir + "/Other_New.orveblpreset"));
  EXPECT_EQ(w.BtnListPresets->currentIndex(), 1);
  EXPECT_EQ(w.GetSelectedPreset(), userDir + "/Other.orveblpreset");
}

}  // namespace
}  // namespace orv
