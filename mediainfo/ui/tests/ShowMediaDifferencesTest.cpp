/*
 * Runs ShowMediaDifferences as a caller would, and the probe cursor around a failing probe. The
 * dialog is modal and blocks its caller, so a ModalAnswerer set up beforehand reads the texts and
 * clicks a button while the call is still waiting. The copied texts and the two output values are
 * checked after it returns.
 */
#include "mediainfo/ui/ShowMediaDifferences.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "foundation/Language.h"
#include "foundation/Paths.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/ui/UiTestApp.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/SameCheck.h"
#include "mediainfo/ui/DiffMdaInfoWin.h"

namespace orv {
namespace {

class ShowDifferences : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    SetAppDirForTesting(QString::fromStdString(orv::test::SourceDir()));
    test::OpenShippedEnglish();
  }
  void TearDown() override {
    FreeLanguage();
    SetAppDirForTesting({});
  }
};

TEST_F(ShowDifferences, ShowsTheRowsAndReportsTheChoice) {
  KsMediaInfo base;
  KsMediaInfo added;
  base.FileName = QStringLiteral("/clips/one.mkv");
  added.FileName = QStringLiteral("/new/two.mkv");
  base.MediaL = added.MediaL = kProberFFmpeg;
  base.MediaT = added.MediaT = kFamilyMatroska;
  // Prober and family match, so the records differ in their streams: the base has video and audio,
  // the added file only video.
  base.VideoStreams = base.AudioStreams = 1;
  base.CountedStreams = 2;
  added.VideoStreams = 1;
  added.CountedStreams = 1;
  KsMISameChk check;
  check.Base = &base;
  check.New = &added;
  check.BaseCaption = QStringLiteral("Clips");
  check.NewCaption = QStringLiteral("New file");

  QString title;
  QString message;
  QStringList files;
  test::ModalAnswerer answer([&](QWidget* modal) {
    auto* win = dynamic_cast<TDiffMdaInfoWin*>(modal);
    // Answering false marks a window as not handled; only the differences dialog may be clicked
    // here.
    if (!win) return false;
    title = win->windowTitle();
    message = win->Msg->text();
    for (QLabel* cell : win->PanMainDest->findChildren<QLabel*>()) files.append(cell->text());
    win->BtnNewProject->click();
    return true;
  });
  // The start value 7 is neither 0 nor 1, so it shows whether an output was written.
  int32_t ignore = 7;
  int32_t newProject = 7;
  ShowMediaDifferences(nullptr, QStringLiteral("Cannot join"), QStringLiteral("The files differ."), &ignore,
                       &newProject, nullptr, &check);
  EXPECT_EQ(answer.answered(), 1);
  EXPECT_EQ(title, QStringLiteral("Cannot join"));
  EXPECT_EQ(message, QStringLiteral("The files differ."));
  EXPECT_TRUE(files.contains(QStringLiteral("two.mkv")));
  EXPECT_TRUE(files.contains(QStringLiteral("New file")));
  EXPECT_EQ(newProject, 1);
  EXPECT_EQ(ignore, 0);

  // Without both records nothing is shown and nothing is written.
  check.New = nullptr;
  newProject = ignore = 7;
  ShowMediaDifferences(nullptr, QString(), QString(), &ignore, &newProject, nullptr, &check);
  EXPECT_EQ(answer.answered(), 1);
  EXPECT_EQ(newProject, 7);
  EXPECT_EQ(ignore, 7);
}

TEST_F(ShowDifferences, ProbeBusyCursorIsRestored) {
  InstallProbeBusyCursor();
  KsMediaInfo info;
  // The path does not exist, so this covers the failing probe, after which no override cursor may
  // remain.
  ProbeMediaFile(QStringLiteral("/nonexistent/file.mkv"), &info, nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Removes the indicator so that it does not outlast this test.
  SetProbeBusyIndicator({});
}

}  // namespace
}  // namespace orv
