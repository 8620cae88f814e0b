// The preview window playing through the GStreamer back end, headless: the
// short extract of a selection is produced, opened and played from its
// end-to-start range (the end cut running into the start cut, with pre-roll
// moved onto a keyframe), the range buttons move the player's selection, and
// an output file plays with its clip borders drawn above the seek bar.
// With ORV_PREVIEW_SHOT set, a picture of the window is written there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QTest>

#include "controls/KsTrackBar.h"
#include "foundation/TimeTexts.h"
#include "platform/dshow/RendererFrame.h"
#include "platform/dshow/SplitterSkip.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "project/PreviewWin.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"
#include "testsupport/ui/UiTestApp.h"

// Library constructors of the GStreamer stack allocate once per process when
// their plugins load; those blocks are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The start of the picture the player's renderer shows, in seconds; below
// zero without one.
double ShownStart(SDXMediaPlayClass* p) {
  IRendererFrame* frame = QueryAs<IRendererFrame>(p->VideoRenderer, IID_IRendererFrame);
  int64_t at = -1, length = 0;
  if (frame) {
    if (frame->GetCurrentFrameTime(&at, &length) != S_OK) at = -1;
    frame->Release();
  }
  return at / 1e7;
}

class PreviewGst : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      static int argc = 1;
      static char* argv[] = {const_cast<char*>("project_gst_tests"), nullptr};
      new QApplication(argc, argv);
    }
    test::OpenShippedEnglish();
    ASSERT_TRUE(InstallGstBackEnd());
    TPreviewClipWin::VideoFrameSource = [](IBaseFilter* renderer, int64_t* count, QImage* frame) {
      return GstVideoRendererFrames(renderer, count, frame);
    };
    TPreviewClipWin::VideoFrameNotify = [](IBaseFilter* renderer, std::function<void()> notify) {
      return GstVideoRendererSetFrameNotify(renderer, std::move(notify));
    };
  }
  void TearDown() override {
    TPreviewClipWin::VideoFrameSource = nullptr;
    TPreviewClipWin::VideoFrameNotify = nullptr;
    UninstallGstBackEnd();
    EXPECT_EQ(LiveGstPipelines(), 0);
  }
  static bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < test::HangBoundMs(timeoutMs)) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      if (done()) return true;
      QThread::msleep(2);
    }
    return done();
  }
  static void Shot(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("ORV_PREVIEW_SHOT");
    if (!dir.isEmpty()) w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }
  // 16 s of 160x120 H.264 with a key every second, and sound.
  static QString SixteenSecondsKeyedEverySecond() {
    return Q(test::MakeFixture(
          {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=16", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000:duration=16", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
           "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k",
           "-shortest"},
          "mp4"));
  }
  // Shows w previewing three pieces of src (1 s, 2 s, 1 s of a 160x120
  // file), and waits until it plays.
  static bool PreviewThreePieces(TPreviewClipWin& w, const QString& src) {
    w.Player()->SleepFn = [](int) {};
    w.resize(700, 450);
    const int32_t lengths[] = {1000, 2000, 1000};
    w.PreviewClipList(src, 160 * 120, 3, lengths);
    w.show();
    return WaitFor([&] { return w.Player()->IsPlaying(); }, 20000);
  }
  test::IsolatedEnv env;
  test::TempDir tmp;
};

// A selection of 10 s or less is one piece in the short extract: it plays
// whole, and the end-to-start range, which has no junction, is not offered.
TEST_F(PreviewGst, AShortExtractOfOnePiecePlaysWholeWithoutAnEndToStartRange) {
  const QString src = SixteenSecondsKeyedEverySecond();
  ASSERT_FALSE(src.isEmpty());
  TPreviewClipWin w;
  w.TempRoot = Q(tmp.path());
  w.Player()->SleepFn = [](int) {};
  w.resize(900, 560);
  w.PreviewSelection(src, 160 * 120, 16000, 2000, 6000);
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.ExtractReady() == 1 && w.Player()->IsPlaying(); }, 60000))
      << w.ExtractReady() << " " << w.Player()->StateCode;
  SDXMediaPlayClass* p = w.Player();
  EXPECT_EQ(w.ClipLengthCount, 1);
  EXPECT_EQ(w.LastPlayRange, 2);
  EXPECT_FALSE(w.BtnPlaySelES3Sec->isEnabled());
  EXPECT_DOUBLE_EQ(p->SelStart, 0.0);
  EXPECT_NEAR(p->SelEnd, p->Duration, 0.001);
  EXPECT_LT(p->Duration, 5.5);  // the 4 s range once, not three times
  w.BtnPlaySelES3Sec->click();  // a disabled button does nothing
  EXPECT_EQ(w.LastPlayRange, 2);
  EXPECT_NEAR(p->SelEnd, p->Duration, 0.001);
  w.close();
}

TEST_F(PreviewGst, PlaysTheEndToStartRangeOfAShortExtract) {
  // Keyframes every second; a selection of 2 s to 14 s gives pieces of 5 s.
  const QString src = SixteenSecondsKeyedEverySecond();
  ASSERT_FALSE(src.isEmpty());
  TPreviewClipWin w;
  w.TempRoot = Q(tmp.path());
  w.Player()->SleepFn = [](int) {};
  w.resize(900, 560);
  w.PreviewSelection(src, 160 * 120, 16000, 2000, 14000);
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.ExtractReady() == 1 && w.Player()->IsPlaying(); }, 60000))
      << w.ExtractReady() << " " << w.Player()->StateCode;
  SDXMediaPlayClass* p = w.Player();
  EXPECT_EQ(w.PageCtl->currentWidget(), w.TabPlay);
  EXPECT_EQ(w.ClipLengthCount, 3);
  EXPECT_EQ(w.LastPlayRange, 1);
  ASSERT_EQ(w.PlayRangesReady, 1);
  // Piece 2 ends near 10 s of the file; the range starts 2 s before that
  // (a small picture), moved onto the keyframe that follows, at most 1.5 s
  // before the junction, and ends 1.7 s into piece 3.
  const int32_t junction = w.ClipLengths[0] + w.ClipLengths[1];
  const double scale = p->Duration * 1000 / (w.ClipLengths[0] + w.ClipLengths[1] + w.ClipLengths[2]);
  EXPECT_NEAR(w.JoinRangeEnd, (junction + 1700) * scale, 60);
  EXPECT_GE(w.JoinRangeStart, static_cast<int32_t>((junction - 2000) * scale) - 1);
  EXPECT_LE(w.JoinRangeStart, static_cast<int32_t>(junction * scale) - 1500 + 1);
  EXPECT_NEAR(p->SelStart, w.JoinRangeStart / 1000.0, 0.001);
  EXPECT_NEAR(p->SelEnd, w.JoinRangeEnd / 1000.0, 0.001);
  EXPECT_TRUE(w.BtnPlaySelES3Sec->isEnabled());

  // Frames arrive and the position moves inside the range.
  ASSERT_TRUE(WaitFor([&] { return !w.PanVideo->grab().toImage().isNull() && w.Player()->LastPosition > p->SelStart; },
                      10000));
  Shot(&w, "preview_play");

  // A resize of the window fits the picture to the new video area again and
  // keeps it in the middle: wider than the picture, then narrower.
  const auto fitted = [&] {
    const QSize view = w.ScrBoxVideo->viewport()->size();
    const QRect r = w.PanVideo->geometry();
    return r.left() >= 0 && r.top() >= 0 && r.right() < view.width() && r.bottom() < view.height() &&
           std::abs(r.left() - (view.width() - 1 - r.right())) <= 1 &&
           std::abs(r.top() - (view.height() - 1 - r.bottom())) <= 1 &&
           (r.width() >= view.width() - 1 || r.height() >= view.height() - 1);
  };
  for (const QSize size : {QSize(1100, 560), QSize(520, 600)}) {
    w.resize(size);
    EXPECT_TRUE(WaitFor(fitted, 10000)) << size.width() << "x" << size.height() << ": panel "
                                        << w.PanVideo->x() << "," << w.PanVideo->y() << " "
                                        << w.PanVideo->width() << "x" << w.PanVideo->height() << " in "
                                        << w.ScrBoxVideo->viewport()->width() << "x"
                                        << w.ScrBoxVideo->viewport()->height();
  }

  // The start range, twice: the second press only seeks back to 0.
  w.BtnPlaySelS2Sec->click();
  EXPECT_EQ(w.LastPlayRange, 0);
  EXPECT_DOUBLE_EQ(p->SelStart, 0.0);
  EXPECT_NEAR(p->SelEnd, 2.0, 0.001);
  w.BtnPlaySelS2Sec->click();
  EXPECT_NEAR(p->SelEnd, 2.0, 0.001);
  w.BtnPlaySelFull->click();
  EXPECT_EQ(w.LastPlayRange, 2);
  EXPECT_NEAR(p->SelEnd, p->Duration, 0.001);

  // The Production page shows the log; back on the Play page playback goes on.
  w.PageCtl->setCurrentWidget(w.TabExtract);
  EXPECT_FALSE(p->IsPlaying());
  Shot(&w, "preview_extract");
  w.PageCtl->setCurrentWidget(w.TabPlay);
  EXPECT_TRUE(p->IsPlaying());
  w.close();
  EXPECT_FALSE(p->IsOpened());
}

TEST_F(PreviewGst, OutputFilePlaysWithItsClipBorders) {
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
       "-threads", "1", "-g", "25", "-pix_fmt", "yuv420p"},
      "mp4"));
  TPreviewClipWin w;
  ASSERT_TRUE(PreviewThreePieces(w, src));
  EXPECT_FALSE(w.PageCtl->isTabVisible(1));
  EXPECT_EQ(w.PlayRangesReady, 1);
  EXPECT_EQ(w.StartRangeEnd, 2000);
  EXPECT_TRUE(w.ImageTrackbarClipLens->isVisible());
  EXPECT_TRUE(w.BtnPlaySelS2Sec->isEnabled());
  test::RunEventsFor(300);
  Shot(&w, "preview_output");
  w.close();
}

// The splitter hooks are process-wide: the preview sets them up for its own
// file when it opens it and clears their skip flags when it closes it, as
// the main window does for its file.
TEST_F(PreviewGst, OpeningAndClosingInstallAndResetTheSplitterHooks) {
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
       "-threads", "1", "-g", "25", "-pix_fmt", "yuv420p", "-f", "mpegts"},
      "ts"));
  ASSERT_FALSE(src.isEmpty());
  // Left over from another player's fast playback of an MP4 file.
  SplitterSkipSwitches& hooks = SplitterSkip();
  hooks.PsTsMode = 0;
  hooks.SeekHookActive = 0;
  hooks.SkipActive = 1;
  hooks.SkipArmed = 1;
  TPreviewClipWin w;
  w.Player()->SleepFn = [](int) {};
  w.resize(700, 450);
  const int32_t lengths[] = {2000, 2000};
  w.PreviewClipList(src, 160 * 120, 2, lengths);
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.Player()->IsPlaying(); }, 20000));
  EXPECT_EQ(hooks.PsTsMode.load(), 1) << "set up for the transport stream the preview plays";
  EXPECT_EQ(hooks.SeekHookActive.load(), 1);
  EXPECT_EQ(hooks.SkipActive.load(), 0);
  hooks.SkipActive = 1;
  hooks.SkipArmed = 1;
  w.close();
  EXPECT_FALSE(w.Player()->IsOpened());
  EXPECT_EQ(hooks.SkipActive.load(), 0);
  EXPECT_EQ(hooks.SkipArmed.load(), 0);
}

#ifdef KESTVF_LIBRARY_PATH
// The main window's rotation and colour controls reach the preview's
// picture: a landscape output turned right plays upright in the preview's
// renderer, and the brightness is taken by the renderer while it plays.
TEST_F(PreviewGst, RotationAndBrightnessOfTheMainWindowReachThePreviewPicture) {
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
       "-threads", "1", "-g", "25", "-pix_fmt", "yuv420p"},
      "mp4"));
  PreviewPlayerSettings settings;
  settings.RotateModeOn = 1;
  settings.RotateMode = 1;
  settings.Brightness = 160;
  TPreviewClipWin w(nullptr, settings);
  w.Player()->VideoFilterModulePath = QStringLiteral(KESTVF_LIBRARY_PATH);
  w.Player()->SleepFn = [](int) {};
  w.resize(700, 450);
  const int32_t lengths[] = {3000};
  w.PreviewClipList(src, 160 * 96, 1, lengths);
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.Player()->IsPlaying(); }, 20000));
  SDXMediaPlayClass* p = w.Player();
  EXPECT_NE(p->VideoTransformFilter, nullptr);
  int64_t frames = 0;
  QImage frame;
  ASSERT_TRUE(WaitFor([&] { return GstVideoRendererFrames(p->VideoRenderer, &frames, &frame) && frames > 2; }, 10000));
  EXPECT_EQ(frame.size(), QSize(96, 160));
  EXPECT_TRUE(WaitFor([&] { return p->ProcAmpState == 4; }, 5000)) << p->ProcAmpState;
  EXPECT_EQ(p->Brightness, 160);
  w.close();
}
#endif

// 4 s of H.264 at 25 pictures a second, a key each second and no B-frames:
// each picture follows the one before it by exactly 40 ms.
QString StepFixture() {
  return Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
       "-threads", "1", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"},
      "mp4"));
}

// The Right key on the seek bar: two presses 50 ms apart run the player as
// a scrub, which ends paused when its stop timer fires; a single press later
// steps one frame. The window's millisecond counter is the test's, so the
// presses are 50 ms apart however busy the machine is; with seeking locked
// the first press does not step. The stop timer is the test's too: it fires
// once the graph has run, not after a span of the wall clock.
TEST_F(PreviewGst, QuickNextFrameKeysScrubAndEndPaused) {
  const QString src = StepFixture();
  TPreviewClipWin w;
  ASSERT_TRUE(PreviewThreePieces(w, src));
  SDXMediaPlayClass* p = w.Player();
  w.BtnPlaySelFull->click();
  ASSERT_TRUE(p->Pause(false));
  ASSERT_TRUE(p->SetPosition(1.0));
  // Play, pause and the seek return at once: the graph settles at 1.0 a moment later.
  FILTER_STATE fs = State_Stopped;
  auto settled = [&] { return p->MediaControl->GetState(0, &fs) == S_OK; };
  ASSERT_TRUE(WaitFor(settled, 8000));
  auto right = [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(w.SeekTrack, &press);
  };
  QTimer* stopTimer = w.NextFrameStopTimer;
  double start = 0;
  ASSERT_TRUE(p->GetPosition(&start));
  uint32_t stamp = 100000;
  w.StampClock = [&] { return stamp; };
  p->SeekLocked = true;
  right();
  EXPECT_FALSE(stopTimer->isActive()) << "a single press does not scrub";
  stamp += 50;
  right();
  p->SeekLocked = false;
  EXPECT_EQ(p->StateCode, 8) << "the second press within 90 ms scrubs";
  ASSERT_TRUE(stopTimer->isActive());
  EXPECT_EQ(stopTimer->interval(), 100);
  stopTimer->setInterval(24 * 3600 * 1000);  // held until the graph has run
  double now = 0;
  // The scrub runs the graph, and the renderer shows a later picture (on a
  // busy machine the clock moves on well before the picture follows).
  auto shownStart = [&] { return ShownStart(p); };
  EXPECT_TRUE(WaitFor([&] { return shownStart() > start + 0.035; }, 5000)) << "the scrub shows later pictures";
  EXPECT_EQ(p->StateCode, 8);
  stopTimer->start(0);
  ASSERT_TRUE(WaitFor([&] { return p->StateCode == 4; }, 3000)) << p->StateCode;
  // The pause stays on the last picture shown, at its start.
  ASSERT_TRUE(p->GetPosition(&now));
  EXPECT_GT(now, start + 0.035);
  ASSERT_TRUE(WaitFor(settled, 8000));
  ASSERT_TRUE(p->GetPosition(&now));
  EXPECT_NEAR(now, shownStart(), 1e-4) << "the paused position is the start of the picture shown";
  // A single press later on steps one frame from where the pause settled.
  stamp += 1000;
  ASSERT_TRUE(p->GetPosition(&start));
  right();
  EXPECT_EQ(p->StateCode, 4);
  EXPECT_FALSE(stopTimer->isActive());
  ASSERT_TRUE(p->GetPosition(&now));
  EXPECT_NEAR(now, start + 0.04, 0.021);
  w.close();
}

// A click on the seek bar of the paused preview shows the picture at the
// spot, and the clock reads that picture's start, not the clicked time
// (the picture arrives after the seek returned).
TEST_F(PreviewGst, APausedSeekBarClickShowsThePicturesStartOnTheClock) {
  const QString src = StepFixture();
  TPreviewClipWin w;
  ASSERT_TRUE(PreviewThreePieces(w, src));
  SDXMediaPlayClass* p = w.Player();
  ASSERT_TRUE(p->Pause(false));
  FILTER_STATE fs = State_Stopped;
  auto settled = [&] { return p->MediaControl->GetState(0, &fs) == S_OK && fs == State_Paused; };
  ASSERT_TRUE(WaitFor(settled, 8000));
  auto clockOf = [](double seconds) {
    const auto ms = static_cast<int32_t>(seconds * 1000 + 0.4);
    return FormatTimeHMS(ms) + FormatMsecFraction(ms);
  };
  const QRect channel = w.SeekTrack->ChannelRect();
  // Spots that fall inside pictures, not on their starts.
  for (const double share : {0.37, 0.613}) {
    const QPoint spot(channel.left() + static_cast<int>(channel.width() * share), w.SeekTrack->height() / 2);
    SCOPED_TRACE(share);
    QTest::mouseClick(w.SeekTrack, Qt::LeftButton, Qt::NoModifier, spot);
    // The picture shown starts at the position, and the label reads it.
    auto shownStart = [&] { return ShownStart(p); };
    double pos = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
          return settled() && p->GetPosition(&pos) && std::abs(shownStart() - pos) < 0.001 &&
                 w.CurrentTimeCap->text() == clockOf(pos) && std::abs(pos - share * p->Duration) < 0.2;
        },
        10000))
        << "position " << pos << " picture at " << shownStart() << " label "
        << w.CurrentTimeCap->text().toStdString();
  }
  Shot(&w, "paused-seek-bar-click");
  w.close();
}

// One spot of the paused preview's seek bar gives one time, whatever the
// position before the click: from the file's start and end (more than the
// keyframe snap's reach away) and from 3 s before the spot.
TEST_F(PreviewGst, OneSeekBarSpotGivesOneTime) {
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=40", "-c:v", "libx264", "-preset", "ultrafast",
       "-threads", "1", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p"},
      "mp4"));
  TPreviewClipWin w;
  w.Player()->SleepFn = [](int) {};
  w.resize(700, 450);
  const int32_t lengths[] = {20000, 20000};
  w.PreviewClipList(src, 160 * 120, 2, lengths);
  w.show();
  SDXMediaPlayClass* p = w.Player();
  ASSERT_TRUE(WaitFor([&] { return p->IsPlaying(); }, 20000));
  ASSERT_TRUE(p->Pause(false));
  FILTER_STATE fs = State_Stopped;
  auto settled = [&] { return p->MediaControl->GetState(0, &fs) == S_OK && fs == State_Paused; };
  ASSERT_TRUE(WaitFor(settled, 8000));
  const QRect channel = w.SeekTrack->ChannelRect();
  const int x = channel.left() + static_cast<int>(channel.width() * 0.503);
  const double spot = ((x > 10 ? x - 10 : x) * 10000 / (w.SeekTrack->width() > 20 ? w.SeekTrack->width() - 20
                                                                                     : w.SeekTrack->width())) *
                      0.0001 * p->Duration;
  std::vector<double> landed;
  for (const double before : {0.0, spot - 3.0, p->Duration - 0.5}) {
    SCOPED_TRACE("from " + std::to_string(before));
    ASSERT_TRUE(p->SetPosition(before));
    ASSERT_TRUE(WaitFor([&] { return settled() && std::abs(ShownStart(p) - before) < 0.05; }, 10000));
    w.SeekTrack->SetPosition(static_cast<int>(before * 10000 / p->Duration));  // as the position display puts it
    QTest::mouseClick(w.SeekTrack, Qt::LeftButton, Qt::NoModifier, QPoint(x, w.SeekTrack->height() / 2));
    double pos = -1;
    EXPECT_TRUE(WaitFor([&] { return settled() && p->GetPosition(&pos) && std::abs(ShownStart(p) - pos) < 0.001; },
                        10000))
        << "position " << pos << " picture at " << ShownStart(p);
    landed.push_back(pos);
  }
  ASSERT_EQ(landed.size(), 3u);
  EXPECT_NEAR(landed[0], spot, 0.05);
  EXPECT_DOUBLE_EQ(landed[1], landed[0]);
  EXPECT_DOUBLE_EQ(landed[2], landed[0]);
  w.close();
}

// The preview's video area takes each picture as the renderer has it: with
// the window's frame timer held back (its interval a day), the pictures of
// playing and of a paused seek by the seek bar still reach the area.
TEST_F(PreviewGst, PicturesReachTheVideoAreaWithoutTheFrameTimer) {
  // Flat pictures whose brightness tells their number (modulo 25).
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=4,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128",
       "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"},
      "mp4"));
  ASSERT_FALSE(src.isEmpty());
  TPreviewClipWin w;
  auto* timer = w.findChild<QTimer*>(QStringLiteral("VideoFrameTimer"));
  ASSERT_NE(timer, nullptr);
  timer->setInterval(24 * 3600 * 1000);
  ASSERT_TRUE(PreviewThreePieces(w, src));
  SDXMediaPlayClass* p = w.Player();
  // The grey in the middle of the area, and of the renderer's picture.
  auto panelGrey = [&] {
    if (w.PanVideo->width() < 2 || w.PanVideo->height() < 2) return 0;
    const QImage shown = w.PanVideo->grab().toImage();
    return qGray(shown.pixel(shown.width() / 2, shown.height() / 2));
  };
  auto rendererGrey = [&] {
    QImage frame;
    if (!GstVideoRendererFrames(p->VideoRenderer, nullptr, &frame) || frame.isNull()) return -1;
    return qGray(frame.pixel(frame.width() / 2, frame.height() / 2));
  };
  // Playing: the area follows the pictures.
  int changes = 0, last = panelGrey();
  WaitFor(
      [&] {
        const int now = panelGrey();
        if (now != last && now > 0) ++changes;
        last = now;
        return changes >= 5 || !p->IsPlaying();
      },
      20000);
  EXPECT_GE(changes, 5);
  ASSERT_TRUE(p->Pause(false));
  FILTER_STATE fs = State_Stopped;
  auto settled = [&] { return p->MediaControl->GetState(0, &fs) == S_OK && fs == State_Paused; };
  ASSERT_TRUE(WaitFor(settled, 8000));
  const QRect channel = w.SeekTrack->ChannelRect();
  for (const double share : {0.37, 0.613}) {
    SCOPED_TRACE(share);
    QTest::mouseClick(w.SeekTrack, Qt::LeftButton, Qt::NoModifier,
                      QPoint(channel.left() + static_cast<int>(channel.width() * share), w.SeekTrack->height() / 2));
    ASSERT_TRUE(WaitFor([&] { return settled() && std::abs(ShownStart(p) - share * p->Duration) < 0.2; }, 10000))
        << ShownStart(p);
    EXPECT_TRUE(WaitFor([&] { return std::abs(panelGrey() - rendererGrey()) <= 2; }, 10000))
        << "panel " << panelGrey() << ", renderer " << rendererGrey();
  }
  w.close();
}

}  // namespace
}  // namespace orv
