// The preview window: its layout rules, its set-up per mode, range editing and
// buttons, stored settings, and a real extract production with saving, run
// offscreen (the playback itself is covered with the GStreamer back end in
// its own test program).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QWheelEvent>

#include "controls/KsTrackBar.h"
#include "player/SDXMediaPlayClass.h"
#include "produce/PdceThread.h"
#include "project/PreviewExtract.h"
#include "project/PreviewWin.h"
#include "project/tests/ProjectTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::Q;
using test::WaitFor;

TEST(PreviewLayout, WindowSizeAndPlaceFollowTheScreenAndTheMainWindow) {
  struct SizeCase {
    int sw, sh, mw, mh, w, h;
  } sizes[] = {
      {1920, 1080, 1920, 1050, 1280, 810},  // wide screen: two thirds of the width
      {1280, 1024, 1280, 994, 960, 768},    // three quarters of each
      {1920, 1080, 900, 600, 900, 540},     // never larger than the main window
  };
  for (const auto& c : sizes) {
    EXPECT_EQ(PreviewWindowSize(c.sw, c.sh, c.mw, c.mh), QSize(c.w, c.h)) << c.sw << "x" << c.sh;
  }
  struct PlaceCase {
    int pos, size, want;
  } places[] = {
      {100, 800, 100},    // inside: unchanged
      {-50, 800, 0},      // past the desktop's left edge
      {-5, 800, -5},      // within the 10-pixel allowance
      {1500, 800, 1120},  // past the right edge of a 1920 desktop
      {1125, 800, 1125},  // right edge within the allowance
  };
  for (const auto& c : places) {
    EXPECT_EQ(KeepPreviewOnScreen(c.pos, c.size, 0, 1920, 0, 1920, 1920), c.want) << c.pos;
  }
  // A work area smaller than the desktop (a panel at the top).
  EXPECT_EQ(KeepPreviewOnScreen(25, 500, 0, 1080, 30, 1080, 1080), 25);
  EXPECT_EQ(KeepPreviewOnScreen(5, 500, 0, 1080, 30, 1080, 1080), 30);
  EXPECT_EQ(KeepPreviewOnScreen(-50, 500, 0, 1080, 30, 1080, 1080), 30);
  EXPECT_EQ(KeepPreviewOnScreen(-500, 500, -1920, 1080, 30, 1080, 1080), -500);  // on a screen to the left

  EXPECT_EQ(CentreExtractPanel(800, 500, 560), QRect(120, 0, 560, 500));
  EXPECT_EQ(CentreExtractPanel(800, 900, 560), QRect(120, 150, 560, 600));
  EXPECT_EQ(CentreExtractPanel(400, 100, 560), QRect(0, 0, 560, 230));

  EXPECT_EQ(PadPreviewTabText("Production"), " Production ");
  EXPECT_EQ(PadPreviewTabText("Prod"), "    Prod    ");
  EXPECT_EQ(PadPreviewTabText("A much longer text"), "A much longer text");
}

TEST(PreviewLayout, ClipBorderStripSegments) {
  const int32_t three[] = {10000, 20000, 10000};
  std::vector<ClipBorderSegment> want = {{0, 102, false}, {102, 298, true}, {298, 400, false}};
  EXPECT_EQ(ClipBorderSegments(three, 3, 400, 8), want);
  // Tiny clips still get a pixel each and never run past the strip.
  const int32_t tiny[] = {100000, 1, 1};
  auto s = ClipBorderSegments(tiny, 3, 50, 8);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].from + 1, s[1].to);
  EXPECT_LE(s[2].to, 50);
  // Hidden: no lengths, less than 100 ms in all, a strip under 10 pixels.
  const int32_t small[] = {40, 50};
  EXPECT_TRUE(ClipBorderSegments(three, 0, 400, 8).empty());
  EXPECT_TRUE(ClipBorderSegments(small, 2, 400, 8).empty());
  EXPECT_TRUE(ClipBorderSegments(three, 3, 9, 8).empty());
}

class PreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    test::OpenShippedEnglish();
  }
  test::IsolatedEnv env;
  test::TempDir tmp;
};

TEST_F(PreviewWindow, ModesSetCaptionButtonsAndLengths) {
  {
    TPreviewClipWin w;
    // First use: the three-piece short extract and auto play.
    EXPECT_EQ(w.SelectedDurationType(), 0);
    w.PreviewSelection("/media/a.mp4", 76800, 90000, 61200, 75000);
    EXPECT_EQ(w.windowTitle(), "Preview Selection");
    EXPECT_EQ(w.BtnExtractAddClip->text(), "Add Clip, Close");
    EXPECT_EQ(w.BtnExtractSave->text(), "Save, Close ...");
    EXPECT_EQ(w.ExtractStartTimeStrS->text(), "0:01:01");
    EXPECT_EQ(w.ExtractStartTimeStrMS->text(), ".200");
    EXPECT_EQ(w.PageCtl->tabText(1), " Production ");
    EXPECT_FALSE(w.PageCtl->isTabVisible(1));
    EXPECT_FALSE(w.BtnPlaySelES3Sec->isHidden());
    EXPECT_FALSE(w.BtnPlaySave->isEnabled());
    EXPECT_EQ(w.BtnPlaySelFull->x(), w.BtnPlaySelES3Sec->x() + w.BtnPlaySelES3Sec->width() + 5);
    EXPECT_EQ(w.BtnPlaySelES3Sec->x(), w.BtnPlaySelS2Sec->x() + w.BtnPlaySelS2Sec->width() + 10);
    // Range editing in steps, never below 500 ms; a changed range enables Produce.
    w.FrameStepMs = 40;
    w.StartMs = 10000;
    w.EndMs = 10600;
    w.StepUpDown(0, true);
    EXPECT_EQ(w.StartMs, 10100);
    w.StepUpDown(3, false);
    EXPECT_EQ(w.EndMs, 10600);  // already at start + 500
    w.StepUpDown(3, true);
    EXPECT_EQ(w.EndMs, 10640);
    EXPECT_EQ(w.ExtractEndTimeStrMS->text(), ".640");
    EXPECT_TRUE(w.BtnExtractProduce->isEnabled());
    EXPECT_FALSE(w.BtnExtractPlay->isEnabled());
    w.SelectDurationType(1);
  }
  {
    // The choice is kept; clip mode texts and the insert-mode caption.
    PreviewPlayerSettings settings;
    settings.AddClipMode = 1;
    TPreviewClipWin w(nullptr, settings);
    EXPECT_EQ(w.SelectedDurationType(), 1);
    SClipItem clip;
    clip.SetFileName("/media/b.mkv");
    clip.SetTotalTime(60000);
    clip.SetStartTime(1000);
    clip.SetEndTime(9000);
    w.PreviewClip(921600, &clip);
    EXPECT_EQ(w.windowTitle(), "Preview Selected Clip");
    EXPECT_EQ(w.BtnExtractAddClip->text(), "Modify Clip, Close");
    EXPECT_EQ(w.OrigStart, 1000);
    EXPECT_EQ(w.ProducedEnd, 9000);
  }
  {
    // Output mode: 250 lengths keep 100 entries, the last holding the rest;
    // the range and save buttons of the other modes are hidden.
    std::vector<int32_t> lengths(250, 1000);
    TPreviewClipWin w;
    w.PreviewClipList("/media/out_S01.mp4", 76800, 250, lengths.data());
    EXPECT_EQ(w.ClipLengthCount, 100);
    EXPECT_EQ(w.ClipLengths[98], 1000);
    EXPECT_EQ(w.ClipLengths[99], 151000);
    EXPECT_EQ(w.windowTitle(), "Play Output File : out_S01.mp4");
    EXPECT_TRUE(w.BtnPlaySave->isHidden());
    EXPECT_TRUE(w.BtnPlaySelES3Sec->isHidden());
    EXPECT_TRUE(w.BtnExtractAddClip->isHidden());
    EXPECT_EQ(w.BtnPlayClose->x(), 150);
  }
}

// The seek bar looks as the main window's (flat, the selection in purple);
// the add-clip button shows the insert mode; a wheel turn that no control
// took reaches the seek bar while it has the focus, and only then.
TEST_F(PreviewWindow, SeekBarLooksAndWheelAndTheAddClipPicture) {
  QImage added[2];
  for (int mode : {0, 1}) {
    PreviewPlayerSettings settings;
    settings.AddClipMode = mode;
    TPreviewClipWin w(nullptr, settings);
    w.PreviewSelection("/media/a.mp4", 76800, 90000, 61200, 75000);
    added[mode] = w.BtnPlayAddClip->icon().pixmap(QSize(28, 18)).toImage();
    EXPECT_FALSE(w.SeekTrack->Ctl3D());
    EXPECT_EQ(w.SeekTrack->ColorChlSelSpc1(), QColor(0x9F, 0x3F, 0x7F));
  }
  EXPECT_NE(added[0], added[1]);

  TPreviewClipWin w;
  w.PreviewSelection("/media/a.mp4", 76800, 90000, 61200, 75000);
  w.show();
  w.activateWindow();
  ASSERT_TRUE(test::WaitFor([&w] { return w.isActiveWindow(); }));
  struct WheelCount : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Wheel) ++seen;
      return false;
    }
  } count;
  w.SeekTrack->installEventFilter(&count);
  const auto turn = [&w] {
    QWheelEvent e(QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);  // where a turn no control took ends up
  };
  w.BtnPlayClose->setFocus();
  turn();
  EXPECT_EQ(count.seen, 0);
  w.SeekTrack->setFocus();
  ASSERT_TRUE(w.SeekTrack->hasFocus());
  turn();
  EXPECT_EQ(count.seen, 1);
  w.SeekTrack->removeEventFilter(&count);
}

TEST_F(PreviewWindow, ExtractsOnFirstShowingThenSavesTheWholeRangeIntoTheChosenFile) {
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=12", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=12", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
       "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k", "-shortest"},
      "mp4"));
  ASSERT_FALSE(src.isEmpty());
  test::TempDir out;
  QPointer<TPreviewClipWin> w = new TPreviewClipWin;
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->TempRoot = Q(tmp.path());
  w->Player()->ShowOpenErrors = false;  // no playback back end in this program
  QStringList messages;
  w->ShowMessage = [&messages](const QString& text) { messages << text; };
  w->PreviewSelection(src, 128 * 96, 12000, 2000, 10000);
  w->show();
  ASSERT_TRUE(WaitFor([&] { return w->ExtractReady() == 1; })) << w->StatusDetailExtract->toPlainText().toStdString();
  const QString log = w->StatusDetailExtract->toPlainText();
  EXPECT_TRUE(log.startsWith("Mode : Produce without re-encoding\nDuration : Start/End/Start 5 Sec\nSelected Duration\n"
                             "            00:08 (0:00:02 - 0:00:10)  ")) << log.toStdString();
  EXPECT_EQ(w->windowTitle(), "Preview Selection : Start/End/Start 5 Sec");
  EXPECT_EQ(w->ClipLengthCount, 1);  // 8 s: the start and end pieces overlap and are made once
  const QString temp = w->ResultPath();
  EXPECT_TRUE(temp.startsWith(Q(tmp.path()) + "/orve_temp_")) << temp.toStdString();
  EXPECT_TRUE(QFileInfo::exists(temp));
  EXPECT_TRUE(w->BtnExtractSave->isEnabled());
  EXPECT_TRUE(w->BtnExtractAddClip->isEnabled());
  EXPECT_FALSE(w->BtnExtractProduce->isEnabled());
  EXPECT_TRUE(w->PageCtl->isTabVisible(2));

  // The source itself is refused as the saved file.
  w->AskSavePath = [&](const QString&, const QString& name, const QString& ext) {
    EXPECT_TRUE(name.endsWith("_S01." + ext)) << name.toStdString();
    return src;
  };
  w->Save();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(w->Producing(), 0);
  EXPECT_TRUE(QFileInfo::exists(temp));

  // A new file: the whole range is produced straight into it and the window
  // closes by itself.
  const QString saved = Q(out.file("saved.mp4"));
  w->AskSavePath = [&](const QString&, const QString&, const QString&) { return saved; };
  w->Save();
  EXPECT_EQ(w->Producing(), 1);
  EXPECT_EQ(w->ExtractType(), 1);
  TPreviewClipWin* raw = w.data();
  int show = 0, length = 0;
  QString result, savePath = "unset";
  QObject::connect(raw, &QDialog::finished, [&] {
    show = raw->ShowOutputOnClose;
    length = raw->OutputLength;
    result = raw->ResultPath();
    savePath = raw->SavePath();
  });
  ASSERT_TRUE(WaitFor([&] { return w.isNull(); }));
  EXPECT_EQ(show, 1);
  EXPECT_GE(length, 1000);
  EXPECT_EQ(result, saved);
  EXPECT_TRUE(savePath.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(temp));  // the window's temporary files went with it
  const std::string d = test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"},
                                      saved.toStdString());
  EXPECT_NEAR(std::atof(d.c_str()), 8.0, 1.2);
}

TEST_F(PreviewWindow, StopAndEscDuringARunKeepTheWindowOpen) {
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=12", "-c:v", "libx264", "-preset", "ultrafast",
       "-threads", "1", "-g", "25", "-pix_fmt", "yuv420p"},
      "mp4"));
  TPreviewClipWin w;
  w.TempRoot = Q(tmp.path());
  w.Player()->ShowOpenErrors = false;
  w.PreviewSelection(src, 128 * 96, 12000, 1000, 11000);
  w.ChkExtractAutoPlay->setChecked(false);
  w.StartExtract(false, 1);
  ASSERT_EQ(w.Producing(), 1);
  EXPECT_TRUE(w.BtnExtractStop->isEnabled());
  EXPECT_FALSE(w.BtnExtractClose->isEnabled());
  // Closing during a run stops it instead. (The first showing would start an
  // extract of its own once this run has ended; this run stands for it.)
  w.show();
  w.FirstTimer->stop();
  w.close();
  EXPECT_TRUE(w.isVisible());
  ASSERT_TRUE(WaitFor([&] { return w.Producing() == 0; }));
  EXPECT_EQ(w.PageCtl->currentWidget(), w.TabExtract);
  EXPECT_TRUE(w.BtnExtractClose->isEnabled());
  w.close();
  EXPECT_FALSE(w.isVisible());
}

// A Windows Media extract whose run asks for a further pass runs again
// through the window's own start: the memo gets its heading and then the pass
// line, Stop is offered while the pass runs, and the pass counts as the user's
// own run, so with Auto Play off the first showing's extract is not played.
TEST_F(PreviewWindow, FurtherPassOfAWindowsMediaExtractRunsAsTheWindowsOwnStart) {
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=6:size=96x64:rate=10", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=22050:duration=6", "-c:v", "wmv2", "-g", "7", "-b:v", "200k", "-c:a", "wmav2",
       "-b:a", "32k"},
      "wmv"));
  ASSERT_FALSE(src.isEmpty());
  TPreviewClipWin w;
  w.TempRoot = Q(tmp.path());
  w.Player()->ShowOpenErrors = false;
  w.PreviewSelection(src, 96 * 64, 6000, 1000, 5000);
  if (w.ChkExtractAutoPlay->isChecked()) w.ChkExtractAutoPlay->click();
  ASSERT_FALSE(w.ChkExtractAutoPlay->isChecked());
  struct RunEnd {
    bool stopOffered;
    QString log;
  };
  std::vector<RunEnd> ends;
  // The first run's writer asks for a higher video bitrate.
  SPreviewExtract::RunEndProbe = [&](SPdceRootThread* thread) {
    ends.push_back({w.BtnExtractStop->isEnabled(), w.StatusDetailExtract->toPlainText()});
    auto* lless = dynamic_cast<SPdceLLessThread*>(thread);
    if (ends.size() == 1 && lless && lless->Result >= 0) lless->NextVideoBitrate = 300000;
  };
  w.show();  // the first showing starts the extract, auto-started
  const bool ended = WaitFor([&] { return ends.size() >= 2 && w.Producing() == 0; });
  SPreviewExtract::RunEndProbe = nullptr;
  ASSERT_TRUE(ended) << w.StatusDetailExtract->toPlainText().toStdString();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].stopOffered);
  EXPECT_TRUE(ends[1].stopOffered);
  const QStringList lines = ends[1].log.split('\n');
  ASSERT_GE(lines.size(), 7) << ends[1].log.toStdString();
  EXPECT_EQ(lines.mid(0, 3).join('\n'), "Mode : Produce without re-encoding\nDuration : Start/End/Start 5 Sec\n"
                                        "Selected Duration") << ends[1].log.toStdString();
  EXPECT_EQ(lines[5], "Updated WMV file information (1) ...") << ends[1].log.toStdString();
  EXPECT_EQ(ends[1].log.count("Mode : "), 1) << ends[1].log.toStdString();
  EXPECT_EQ(w.ExtractReady(), 1) << w.StatusDetailExtract->toPlainText().toStdString();
  EXPECT_TRUE(QFileInfo::exists(w.ResultPath()));
  // Not played: the Extract page stays, and Play is offered.
  QApplication::processEvents();
  EXPECT_EQ(w.PageCtl->currentWidget(), w.TabExtract);
  EXPECT_TRUE(w.BtnExtractPlay->isEnabled());
  EXPECT_FALSE(w.ReWorkTimer->isActive());
}

}  // namespace
}  // namespace orv
