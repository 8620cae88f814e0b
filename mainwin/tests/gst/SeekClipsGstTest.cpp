// The seek bars and the clip strip with a real player (GStreamer, headless) on
// an H.264 MP4 whose keyframes lie at irregular times: the key marks of the
// 10-second bar, the keyframe buttons, wheel steps and bar moves, a selection
// added as a clip with its tile, the clip commands, and files dropped on the strip.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QThread>
#include <QUrl>

#include <cmath>
#include <sstream>

#include <unistd.h>

#include "controls/KsTrackBar.h"
#include "dialogs/MyMsgBox.h"
#include "foundation/MessageBoxes.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/MediaInfo.h"
#include "mainwin/CommandTable.h"
#include "mainwin/MainWin.h"
#include "mainwin/tests/gst/GstWindowTest.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "project/ClipBoard.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ClipTile.h"
#include "project/PdceWizardW.h"
#include "project/Project.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RunEventsUntil;

// Ten seconds at 25 frames per second with keyframes only where forced.
const std::vector<int32_t> kKeysMs = {0, 1200, 2000, 3400, 5000, 6600, 8200};

QString KeyedFixture() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=10", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
       "-g", "1000", "-sc_threshold", "0", "-force_key_frames", "0,1.2,2,3.4,5,6.6,8.2", "-pix_fmt", "yuv420p",
       "-c:a", "aac", "-ac", "1", "-shortest", "-f", "mp4"},
      "mp4"));
}

// The keyframe times ffprobe reports, in whole milliseconds.
std::vector<int32_t> FfprobeKeyTimes(const QString& file) {
  const std::string out = test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey",
                                         "-show_entries", "frame=pts_time", "-of", "csv=p=0"},
                                        file.toStdString());
  std::vector<int32_t> keys;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) keys.push_back(static_cast<int32_t>(std::lround(std::stod(line) * 1000)));
  return keys;
}

void Press(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &up);
}

class SeekClipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = test::StartWindowTestCollectingBoxes(&boxes_);
    ASSERT_TRUE(InstallGstBackEnd());
    test::ShowRendererPicturesInTheWindow();
    file_ = KeyedFixture();
    ASSERT_FALSE(file_.isEmpty());
  }
  void TearDown() override {
    window_.reset();
    TORVEWin::VideoFrameSource = nullptr;
    TORVEWin::ClipQuestionHook = nullptr;
    EXPECT_EQ(LiveGstPipelines(), 0);
    UninstallGstBackEnd();
    SetMessageBoxPresenter(previous_);
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('\n').toStdString();
  }

  // A started window with the file open and paused at `at` seconds.
  TORVEWin* Open(const QString& file, double at) {
    window_ = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    window_->show();
    EXPECT_TRUE(RunEventsUntil([&] { return window_->StartupDone(); }, 5000));
    player_ = window_->Player();
    player_->SleepFn = [](int) {};
    EXPECT_TRUE(window_->OpenMediaFile(file, false));
    PauseAt(at);
    return window_.get();
  }
  void PauseAt(double at) {
    player_->Pause(false);
    EXPECT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 5000)) << player_->StateCode;
    EXPECT_TRUE(player_->SetPosition(at));
    window_->UpdatePositionDisplay();
  }
  int32_t PositionMs() {
    double pos = -1;
    EXPECT_TRUE(player_->GetPosition(&pos));
    return static_cast<int32_t>(std::trunc(pos * 1000));
  }
  template <class T>
  T* Child(const char* name) {
    T* c = window_->findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // Presses Produce and gives back the clip lines the produce wizard shows.
  QString WizardInfoOnProduce() {
    QString shown;
    TORVEWin::WorkWindowRunner = [&](QDialog* window) {
      auto* wizard = dynamic_cast<TPdceWizardW*>(window);
      ASSERT_NE(wizard, nullptr);
      wizard->show();
      shown = wizard->DestInfo->toPlainText();
    };
    Press(Child<QWidget>("BtnProduceMda"));
    TORVEWin::WorkWindowRunner = nullptr;
    return shown;
  }

  test::IsolatedEnv isolated_;
  QStringList boxes_;
  MessageBoxPresenter previous_;
  QString file_;
  std::unique_ptr<TORVEWin> window_;
  SDXMediaPlayClass* player_ = nullptr;
};

TEST_F(SeekClipsTest, KeyMarksButtonsWheelAndBarsFollowTheKeyframes) {
  ASSERT_EQ(FfprobeKeyTimes(file_), kKeysMs);
  TORVEWin* w = Open(file_, 0);
  // Every control of the seek and clip commands is bound to its handler.
  for (const char* handler :
       {"PlayPosTimerTimer", "ChkPlayEndTimerTimer", "SeekTrackChange", "Seek2TrackChange", "SeekTrackEnter",
        "MmPrevKeyClick", "BtnPrevKeyMouseDown", "MmNextKeyClick", "BtnNextKeyMouseDown", "MmNextClick",
        "BtnNextMouseDown", "MmShowKeyframeClick", "MmLimit10SecSeekBarW400Click", "MmAddClipClick",
        "MmAlwaysAddClipClick", "MmAddClipAddModeClick", "MmCopyClipClick", "MmUnlinkClipClick", "MmEditSelClipClick",
        "MmCopySelClipsClick", "MmCutSelClipsClick", "MmPasteClipsClick", "MmDeleteSelClipsClick",
        "MmClearClipListClick", "MmClipPropertiesClick", "PopupClipPopup", "MmSelStartClick", "MmSelEndClick"}) {
    ASSERT_NE(w->Commands().Find(QLatin1String(handler)), nullptr) << handler;
    for (const QString& missing : w->UnboundCommands())
      EXPECT_FALSE(missing.startsWith(QLatin1String(handler) + QLatin1Char('/'))) << missing.toStdString();
  }
  auto* bar2 = Child<TKsTrackBar>("Seek2Track");
  ASSERT_NE(w->SeekKeys(), nullptr);
  EXPECT_EQ(w->SeekKeys()->Opened, 1);

  // The marks around the start cover the whole ten seconds: exactly the
  // keyframes ffprobe sees.
  w->RefreshKeyMarks(false);
  std::vector<int32_t> marks;
  for (int i = 0; i < bar2->KeyTimeCount; ++i) marks.push_back(bar2->KeyTime(i));
  EXPECT_EQ(marks, FfprobeKeyTimes(file_));
  EXPECT_TRUE(bar2->ShowKeys);

  // Next-key button: each press shows the following keyframe (the seek lands
  // within the keyframe's own frame); at the last key it stays.
  QWidget* next = Child<QWidget>("BtnNextKey");
  QWidget* prev = Child<QWidget>("BtnPrevKey");
  ASSERT_TRUE(next->isEnabled());
  for (size_t i = 1; i < kKeysMs.size(); ++i) {
    Press(next);
    const int32_t at = PositionMs();
    EXPECT_GE(at, kKeysMs[i]) << "next " << i;
    EXPECT_LT(at, kKeysMs[i] + 40) << "next " << i;
  }
  for (size_t i = kKeysMs.size() - 1; i-- > 0;) {
    Press(prev);
    const int32_t at = PositionMs();
    EXPECT_GE(at, kKeysMs[i]) << "prev " << i;
    EXPECT_LT(at, kKeysMs[i] + 40) << "prev " << i;
  }
  w->StepToPrevKey(nullptr, 1);  // the first key stays
  EXPECT_LT(PositionMs(), 40);
  PauseAt(9.0);
  EXPECT_FALSE(w->StepToNextKey(nullptr, 1));
  EXPECT_EQ(PositionMs(), 9000);

  // Wheel steps by keyframe: a gathered +480 (away from the user) steps three
  // keys back by default; the option off leaves the wheel to the player.
  PauseAt(5.5);
  w->Options()->MouseWheelMode = 0;
  EXPECT_FALSE(player_->OnWheelKeyStep(player_, 480));
  w->Options()->MouseWheelMode = 1;
  EXPECT_TRUE(player_->OnWheelKeyStep(player_, 480));
  EXPECT_GE(PositionMs(), 2000);
  EXPECT_LT(PositionMs(), 2040);
  w->Options()->MouseWheelReverse = true;
  EXPECT_TRUE(player_->OnWheelKeyStep(player_, 120));
  EXPECT_GE(PositionMs(), 3400);
  EXPECT_LT(PositionMs(), 3440);
  w->Options()->MouseWheelReverse = false;

  // The 10-second bar: its ends stand for ten seconds either side of the
  // centre, clamped to the file.
  PauseAt(4.0);
  EXPECT_EQ(bar2->KeyRangeCenter, 4000);
  bar2->SetPosition(0);
  bar2->OnChange(bar2);
  EXPECT_LT(PositionMs(), 40);
  PauseAt(2.0);
  bar2->SetPosition(7500);  // a quarter of the way right of the centre: +5 s
  bar2->OnChange(bar2);
  EXPECT_NEAR(PositionMs(), 7000, 40);
  PauseAt(6.0);
  bar2->SetPosition(bar2->Max());
  bar2->OnChange(bar2);
  EXPECT_GE(PositionMs(), 9900);

  // The whole-file bar: a move of the player (Tag 0) seeks nothing; a user
  // move within nine seconds is taken as it is, a move further away lands on
  // the keyframe before it.
  PauseAt(0.5);
  auto* bar = Child<TKsTrackBar>("SeekTrack");
  bar->SetPosition(6000);
  w->SeekTrackChange();
  EXPECT_NEAR(PositionMs(), 500, 40);
  bar->OnChange(bar);
  EXPECT_NEAR(PositionMs(), 6000, 40);
  PauseAt(9.9);
  bar->SetPosition(7000);  // 7.0 s: within reach
  bar->OnChange(bar);
  EXPECT_NEAR(PositionMs(), 7000, 40);
  PauseAt(9.9);
  bar->SetPosition(400);  // 0.4 s: 9.5 s away, onto the key at 0
  bar->OnChange(bar);
  EXPECT_LT(PositionMs(), 40);

  // Key-mark mode: 0 -> 1 -> 2 hides the marks and the key steps -> 0.
  w->MmShowKeyframeClick();
  EXPECT_EQ(w->SeekKeys()->KeyMarkMode, 1);
  w->MmShowKeyframeClick();
  EXPECT_EQ(w->SeekKeys()->KeyMarkMode, 2);
  EXPECT_FALSE(bar2->ShowKeys);
  EXPECT_FALSE(next->isEnabled());
  w->MmShowKeyframeClick();
  EXPECT_EQ(w->SeekKeys()->KeyMarkMode, 0);
  EXPECT_TRUE(next->isEnabled());
  EXPECT_TRUE(w->close());
}

// A start mark between keys stays where the user set it, but the copy begins
// at the key before it: the tile and the produce wizard show the clip from
// that key, and the player's selection keeps the mark.
TEST_F(SeekClipsTest, AClipMarkedBetweenKeysShowsWhereItsCopyBegins) {
  TORVEWin* w = Open(file_, 3.0);  // between the keys at 2.0 and 3.4 s
  SClipList* list = w->ClipList();
  Press(Child<QWidget>("BtnSelStart"));
  PauseAt(4.6);
  Press(Child<QWidget>("BtnSelEnd"));
  ASSERT_NEAR(player_->SelStart, 3.0, 0.0005);
  Press(Child<QWidget>("BtnAddClip"));
  ASSERT_EQ(list->GetCount(), 1);
  SClipItem* clip = list->GetItem(0);
  EXPECT_EQ(clip->StartTime(), 3000);  // the mark, as the project keeps it
  EXPECT_EQ(clip->KeyStartTime(), 2000);
  ASSERT_NE(clip->Tile(), nullptr);
  EXPECT_EQ(clip->Tile()->Text2(), FormatTimeHMS(2000) + " - " + FormatTimeHMS(4600) + " (" + FormatTimeShort(2600) + ")");

  // Linked again, the clip still knows its key; a start moved onto a key is
  // shown as it is.
  list->SetActiveClip(clip);
  EXPECT_NEAR(player_->SelStart, 3.0, 0.0005);
  EXPECT_EQ(clip->KeyStartTime(), 2000);
  PauseAt(3.4);
  Press(Child<QWidget>("BtnSelStart"));
  EXPECT_EQ(clip->StartTime(), 3400);
  EXPECT_TRUE(clip->Tile()->Text2().startsWith(FormatTimeHMS(3400) + " - ")) << clip->Tile()->Text2().toStdString();
  PauseAt(1.0);
  Press(Child<QWidget>("BtnSelStart"));
  EXPECT_EQ(clip->StartTime(), 1000);
  EXPECT_EQ(clip->KeyStartTime(), 0);
  EXPECT_TRUE(clip->Tile()->Text2().startsWith(FormatTimeHMS(0) + " - ")) << clip->Tile()->Text2().toStdString();

  const QString shown = WizardInfoOnProduce();
  EXPECT_TRUE(shown.contains("Duration : " + FormatTimeHMS(4600) + "\n")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(" : " + FormatTimeShort(4600) + " (" + FormatTimeHMS(0) + " - " + FormatTimeHMS(4600) +
                             ")  " + QFileInfo(file_).fileName()))
      << shown.toStdString();
}

// Without clips the wizard produces the player's selection: a start mark
// between keys shows there, too, from the key the copy begins at.
TEST_F(SeekClipsTest, ASelectionProducedWithoutClipsShowsWhereItsCopyBegins) {
  TORVEWin* w = Open(file_, 3.0);  // between the keys at 2.0 and 3.4 s
  Press(Child<QWidget>("BtnSelStart"));
  PauseAt(4.6);
  Press(Child<QWidget>("BtnSelEnd"));
  ASSERT_NEAR(player_->SelStart, 3.0, 0.0005);
  ASSERT_EQ(w->ClipList()->GetCount(), 0);
  const QString shown = WizardInfoOnProduce();
  EXPECT_TRUE(shown.contains(" : " + FormatTimeShort(2600) + " (" + FormatTimeHMS(2000) + " - " + FormatTimeHMS(4600) +
                             ")  " + QFileInfo(file_).fileName()))
      << shown.toStdString();
  EXPECT_NEAR(player_->SelStart, 3.0, 0.0005);  // the mark stays where it was set
}

TEST_F(SeekClipsTest, SelectionBecomesAClipAndTheClipCommandsWork) {
  TORVEWin* w = Open(file_, 2.0);
  SClipList* list = w->ClipList();
  w->MmSelStartClick();
  PauseAt(5.0);
  w->MmSelEndClick();
  EXPECT_NEAR(player_->SelStart, 2.0, 0.0005);
  EXPECT_NEAR(player_->SelEnd, 5.0, 0.0005);

  Press(Child<QWidget>("BtnAddClip"));
  ASSERT_EQ(list->GetCount(), 1);
  SClipItem* clip = list->GetItem(0);
  EXPECT_EQ(clip->FileName(), file_);
  EXPECT_EQ(clip->StartTime(), 2000);
  EXPECT_EQ(clip->EndTime(), 5000);
  EXPECT_EQ(clip->TotalTime(), 10000);
  EXPECT_EQ(clip->MediaT(), w->MediaInfo()->MediaT);
  // A thumbnail taken from the player's picture (not the grey fallback).
  QImage thumb;
  EXPECT_TRUE(clip->Thumbnail.GetPicture(&thumb));
  EXPECT_EQ(thumb.size(), QSize(SClipImage::kWidth, SClipImage::kHeight));
  // The tile on the strip shows the times the list holds.
  TMovieClip2* tile = clip->Tile();
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->parentWidget(), Child<QWidget>("ClipListBar"));
  EXPECT_TRUE(tile->Text2().startsWith(FormatTimeHMS(2000) + QStringLiteral(" - ") + FormatTimeHMS(5000)))
      << tile->Text2().toStdString();
  EXPECT_GT(tile->width(), 0);
  EXPECT_EQ(list->FocusedClip(), clip);
  // The next selection starts where the clip ends.
  EXPECT_NEAR(player_->SelStart, 5.0, 0.04);
  // The autosave project holds the clip.
  const QString temp = w->Project()->GetTempFileName();
  ASSERT_TRUE(QFileInfo(temp).isFile());
  EXPECT_NE(QString::fromStdString(test::ReadFileText(temp.toStdString())).indexOf(QFileInfo(file_).fileName()), -1);

  // Activating the clip of the open file seeks to its start with its range.
  list->SetActiveClip(clip);
  EXPECT_NEAR(player_->SelStart, 2.0, 0.0005);
  EXPECT_NEAR(player_->SelEnd, 5.0, 0.0005);
  EXPECT_NEAR(PositionMs(), 2000, 40);
  EXPECT_TRUE(Child<QWidget>("BtnUnlinkClip")->isEnabled());
  // Moving the end while linked changes the clip; an end before the start unlinks it.
  PauseAt(6.0);
  w->MmSelEndClick();
  EXPECT_EQ(clip->EndTime(), 6000);
  PauseAt(1.0);
  w->MmSelEndClick();
  EXPECT_EQ(list->ActiveClip(), nullptr);

  // Copy and paste through the clipboard, then delete with the question.
  list->SelectOnly(clip);
  w->MmCopySelClipsClick();
  EXPECT_EQ(w->ClipBoard()->GetCount(), 1);
  w->MmPasteClipsClick();
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->StartTime(), 2000);
  EXPECT_EQ(list->GetItem(0)->EndTime(), 6000);
  QStringList asked;
  TORVEWin::ClipQuestionHook = [&](const QString& text) {
    asked << text;
    return asked.size() == 1 ? MsgBoxResult2 : MsgBoxResult1;
  };
  list->SelectOnly(list->GetItem(0));
  list->SelectRange(list->GetItem(1));
  w->MmDeleteSelClipsClick();  // answered No
  EXPECT_EQ(list->GetCount(), 2);
  w->MmDeleteSelClipsClick();  // answered Yes
  EXPECT_EQ(list->GetCount(), 0);
  ASSERT_EQ(asked.size(), 2);
  EXPECT_TRUE(asked[0].contains(QStringLiteral("- Selected 2 Clips\r\n\r\n"))) << asked[0].toStdString();
  EXPECT_TRUE(asked[0].endsWith(QStringLiteral("Do you want to delete it from the clip list?")));

  // Insert mode: a clip goes right after the focused one and takes the focus;
  // adding while a clip is active leaves a copy in its place and moves it.
  ASSERT_TRUE(w->Commands().Invoke(QStringLiteral("MmAddClipAddModeClick"),
                                   w->findChild<QAction*>(QStringLiteral("MmAddClipInsertMode"))));
  EXPECT_TRUE(list->InsertMode());
  EXPECT_EQ(w->Options()->AddClipMode, 1);
  EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("MmAlwaysAddClip"))->isVisible());
  auto addRange = [&](double from, double to, bool toEnd) {
    player_->SelStart = from;
    player_->SelEnd = to;
    w->AddClip(toEnd, false);
  };
  addRange(0.0, 1.0, false);
  addRange(1.0, 2.0, false);
  SClipItem* a = list->GetItem(0);
  list->SetFocusedClip(a);
  addRange(3.0, 4.0, false);
  auto starts = [&] {
    std::vector<int32_t> v;
    for (int i = 0; i < list->GetCount(); ++i) v.push_back(list->GetItem(i)->StartTime());
    return v;
  };
  EXPECT_EQ(starts(), (std::vector<int32_t>{0, 3000, 1000}));
  EXPECT_EQ(list->FocusedClip(), list->GetItem(1));
  list->SetActiveClip(a);
  w->AddClip(true, false);
  EXPECT_EQ(starts(), (std::vector<int32_t>{0, 3000, 1000, 0}));
  EXPECT_EQ(list->GetItem(3), a);
  EXPECT_EQ(list->ActiveClip(), a);
  list->Clear();
  EXPECT_TRUE(w->close());
}

// The selection shows on both seek bars and drives Preview Selection, whether
// it is marked with the bar's buttons or taken from an activated clip.
TEST_F(SeekClipsTest, SelectionShowsOnTheBarsAndEnablesPreview) {
  TORVEWin* w = Open(file_, 0.0);
  auto* bar = Child<TKsTrackBar>("SeekTrack");
  auto* bar2 = Child<TKsTrackBar>("Seek2Track");
  EXPECT_FALSE(Child<QWidget>("BtnPreviewSelection")->isEnabled());
  EXPECT_FALSE(Child<QWidget>("BtnProduceMda")->isEnabled());
  PauseAt(2.0);
  Press(Child<QWidget>("BtnSelStart"));
  PauseAt(5.0);
  Press(Child<QWidget>("BtnSelEnd"));
  EXPECT_EQ(bar->SelStart(), 2000);
  EXPECT_EQ(bar->SelEnd(), 5000);
  // The 10-second bar is centred on 5 s: the end sits in its middle, the start
  // three seconds to the left of it.
  const int half = bar2->Max() / 2;
  EXPECT_EQ(bar2->SelEnd(), half);
  EXPECT_EQ(bar2->SelStart(), half - half * 3000 / 10000);
  EXPECT_TRUE(Child<QWidget>("BtnPreviewSelection")->isEnabled());
  EXPECT_TRUE(Child<QWidget>("BtnProduceMda")->isEnabled());
  EXPECT_TRUE(Child<QWidget>("BtnProduceMda2")->isEnabled());

  Press(Child<QWidget>("BtnAddClip"));
  SClipList* list = w->ClipList();
  ASSERT_EQ(list->GetCount(), 1);
  // The next selection runs from the clip's end to the end of the file.
  EXPECT_EQ(bar->SelStart(), 5000);
  EXPECT_EQ(bar->SelEnd(), 10000);
  PauseAt(8.0);
  list->SetActiveClip(list->GetItem(0));
  EXPECT_EQ(bar->SelStart(), 2000);
  EXPECT_EQ(bar->SelEnd(), 5000);
  // The clip's start is now the 10-second bar's centre.
  EXPECT_EQ(bar2->SelStart(), half);
  EXPECT_EQ(bar2->SelEnd(), half + half * 3000 / 10000);
  EXPECT_TRUE(Child<QWidget>("BtnPreviewSelection")->isEnabled());
}

TEST_F(SeekClipsTest, FilesDroppedOnTheStripBecomeClipsInNaturalOrder) {
  test::TempDir dir;
  const QString root = QString::fromStdString(dir.path());
  // A name longer than 270 characters in all is read whole (its folders sort
  // after "take").
  QString deep = root;
  for (int i = 0; i < 3; ++i) deep += QStringLiteral("/") + QString(100, QLatin1Char('z'));
  ASSERT_TRUE(QDir().mkpath(deep));
  const QString take9 = root + QStringLiteral("/take9.mp4"), take10 = root + QStringLiteral("/take10.mp4");
  const QString take11 = deep + QStringLiteral("/take11.mp4");
  ASSERT_GT(take11.size(), 300);
  for (const QString& copy : {take9, take10, take11}) ASSERT_TRUE(QFile::copy(file_, copy));
  const QString project = root + QStringLiteral("/late.orveproj");
  ASSERT_TRUE(QFile::copy(file_, project));

  TORVEWin* w = Open(file_, 0);
  SClipList* list = w->ClipList();
  QWidget* strip = Child<QWidget>("ClipListBar");
  w->DropFiles(strip, {QUrl::fromLocalFile(take11), QUrl::fromLocalFile(take10), QUrl::fromLocalFile(root),
                       QUrl(QStringLiteral("https://example.invalid/x.mp4")), QUrl::fromLocalFile(project),
                       QUrl::fromLocalFile(take9)});
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItem(0)->FileName(), take9);
  EXPECT_EQ(list->GetItem(1)->FileName(), take10);
  EXPECT_EQ(list->GetItem(2)->FileName(), take11);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list->GetItem(i)->StartTime(), 0);
    EXPECT_EQ(list->GetItem(i)->EndTime(), 10000);
  }
  EXPECT_EQ(player_->FileName, take11);

  // On the video area the open file dropped again changes nothing.
  w->DropFiles(Child<QWidget>("ScrBoxVideo"), {QUrl::fromLocalFile(take11)});
  EXPECT_EQ(player_->FileName, take11);
  EXPECT_EQ(list->GetCount(), 3);
  w->DropFiles(Child<QWidget>("ScrBoxVideo"), {QUrl::fromLocalFile(take9), QUrl::fromLocalFile(take10)});
  EXPECT_EQ(player_->FileName, take9);
  EXPECT_EQ(list->GetCount(), 3);
  w->Project()->NewProject();
  EXPECT_TRUE(w->close());
}

}  // namespace
}  // namespace orv
