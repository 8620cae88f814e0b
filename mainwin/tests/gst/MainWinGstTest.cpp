// A media file named on the command line opens in the main window's player
// and plays on the GStreamer back end, headless; the window paints its frames.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTest>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScrollArea>
#include <QThread>
#include <QToolButton>

#include <gst/gst.h>
#include <unistd.h>

#include <atomic>

#include "controls/KsTrackBar.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/tests/gst/GstWindowTest.h"
#include "mainwin/ProgramEntry.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

// GStreamer's plugins and the font configuration allocate once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

using test::RunEventsUntil;

class MainWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = test::StartWindowTestCollectingBoxes(&boxes_);
  }
  void TearDown() override {
    SetMessageBoxPresenter(previous_);
    StartCommandLine.clear();
  }
  std::unique_ptr<TORVEWin> Start(int slot = 0) {
    auto w = std::make_unique<TORVEWin>(slot, uint32_t(getpid()));
    w->show();
    EXPECT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 5000));
    return w;
  }
  test::IsolatedEnv isolated_;
  QStringList boxes_;
  MessageBoxPresenter previous_;
};

TEST_F(MainWinTest, MediaFileOnTheCommandLineOpensAndPlays) {
  ASSERT_TRUE(InstallGstBackEnd());
  TORVEWin::VideoFrameSource = [](IBaseFilter* r, int64_t* count, QImage* frame) {
    return GstVideoRendererFrames(r, count, frame);
  };
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-g", "25", "-c:a", "aac", "-ac", "1", "-shortest", "-f", "mp4"},
      "mp4"));
  StartCommandLine = file;
  {
    auto w = Start();
    SDXMediaPlayClass* p = w->Player();
    ASSERT_NE(p, nullptr);
    p->SleepFn = [](int) {};
    EXPECT_EQ(p->FileName, file);
    EXPECT_TRUE(w->windowTitle().startsWith(QFileInfo(file).fileName() + QStringLiteral(" : ")));
    // Command-line media hides the browse pane and the clip strip, and the
    // folder of the file is not remembered.
    EXPECT_TRUE(w->findChild<QWidget*>(QStringLiteral("PanFileMM"))->isHidden());
    EXPECT_TRUE(w->findChild<QWidget*>(QStringLiteral("PanScrBoxClipM"))->isHidden());
    EXPECT_FALSE(w->RememberFolder());
    int64_t frames = 0;
    QImage last;
    EXPECT_TRUE(RunEventsUntil(
        [&] { return p->VideoRenderer && GstVideoRendererFrames(p->VideoRenderer, &frames, &last) && frames > 5; },
        8000));
    EXPECT_FALSE(last.isNull());
    // The window paints the renderer's pictures into its video area.
    QWidget* video = w->findChild<QWidget*>(QStringLiteral("PanVideo"));
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(RunEventsUntil(
        [&] {
          const QImage shown = video->grab().toImage();
          return !shown.isNull() && shown.pixelColor(shown.width() / 2, shown.height() / 2) != QColor(Qt::black);
        },
        3000))
        << video->width() << "x" << video->height();
    EXPECT_TRUE(w->findChild<QWidget*>(QStringLiteral("BtnMediaClose"))->isEnabled());
    // The picture sits in the middle of the video area once the panes beside
    // it are gone, and stays there when the window changes size.
    auto* box = w->findChild<QScrollArea*>(QStringLiteral("ScrBoxVideo"));
    ASSERT_NE(box, nullptr);
    auto centred = [&] {
      const QPoint at = video->mapTo(box->viewport(), QPoint(0, 0));
      const int dx = at.x() * 2 + video->width() - box->viewport()->width();
      const int dy = at.y() * 2 + video->height() - box->viewport()->height();
      return video->isVisible() && video->width() > 0 && std::abs(dx) <= 2 && std::abs(dy) <= 2;
    };
    auto where = [&] {
      const QPoint at = video->mapTo(box->viewport(), QPoint(0, 0));
      return QStringLiteral("video %1,%2 %3x%4 in %5x%6")
          .arg(at.x()).arg(at.y()).arg(video->width()).arg(video->height())
          .arg(box->viewport()->width()).arg(box->viewport()->height()).toStdString();
    };
    EXPECT_TRUE(RunEventsUntil(centred, 2000)) << where();
    w->showNormal();
    w->resize(w->width() * 3 / 4, w->height() * 4 / 5);  // inside the screen, which bounds the picture
    EXPECT_TRUE(RunEventsUntil(centred, 2000)) << where();
    EXPECT_TRUE(w->close());
  }
  TORVEWin::VideoFrameSource = nullptr;
  EXPECT_EQ(LiveGstPipelines(), 0);
  UninstallGstBackEnd();
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('\n').toStdString();
}

// Re-open keeps the position and the selection; a click on the picture
// pauses and plays.
TEST_F(MainWinTest, ReopenKeepsPositionAndSelectionAndAClickOnThePicturePauses) {
  ASSERT_TRUE(InstallGstBackEnd());
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=24", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "10", "-f", "mp4"},
      "mp4"));
  StartCommandLine = file;
  {
    auto w = Start();
    SDXMediaPlayClass* p = w->Player();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->FileName, file);
    auto click = [&](const char* name) {
      auto* b = w->findChild<QWidget*>(QLatin1String(name));
      ASSERT_NE(b, nullptr) << name;
      b->setEnabled(true);
      QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    };
    auto near = [](double a, double b) { return std::abs(a - b) < 0.15; };
    // Opened: the Filter tab marks the filters in use; nothing to re-open yet.
    auto* reopen = w->findChild<QWidget*>(QStringLiteral("Btn_SplitterReopen"));
    ASSERT_NE(reopen, nullptr);
    EXPECT_FALSE(reopen->isHidden());
    EXPECT_FALSE(reopen->isEnabled());
    auto* filterInfo = w->findChild<QWidget*>(QStringLiteral("BtnPlayFilterInfoSplitter"));
    ASSERT_NE(filterInfo, nullptr);
    EXPECT_TRUE(filterInfo->isEnabled());
    // The selection 10 to 20 s, marked with the player bar's buttons.
    p->Pause(false);
    p->SetPosition(10.0);
    click("BtnSelStart");
    p->SetPosition(20.0);
    click("BtnSelEnd");
    ASSERT_TRUE(near(p->SelStart, 10.0)) << p->SelStart;
    ASSERT_TRUE(near(p->SelEnd, 20.0)) << p->SelEnd;
    p->SetPosition(12.3);
    p->Play();
    ASSERT_TRUE(RunEventsUntil([&] { return p->IsPlaying(); }, 5000));
    p->Pause(false);
    double before = 0;
    ASSERT_TRUE(p->GetPosition(&before));
    click("Btn_SplitterReopen");
    // The file is open again with its selection and at its position as soon
    // as the click returns: nothing waits for a tick of the position timer,
    // however long the open took, and it plays on from there.
    double pos = 0;
    ASSERT_TRUE(p->IsOpened());
    ASSERT_TRUE(p->GetPosition(&pos));
    EXPECT_NEAR(pos, before, 0.001);
    EXPECT_TRUE(near(p->SelStart, 10.0)) << p->SelStart;
    EXPECT_TRUE(near(p->SelEnd, 20.0)) << p->SelEnd;
    auto* seekBar = w->findChild<TKsTrackBar*>(QStringLiteral("SeekTrack"));
    ASSERT_NE(seekBar, nullptr);
    EXPECT_EQ(seekBar->SelStart(), static_cast<int>(seekBar->Max() * (p->SelStart / p->Duration)));
    EXPECT_EQ(seekBar->SelEnd(), static_cast<int>(seekBar->Max() * (p->SelEnd / p->Duration)));
    EXPECT_TRUE(RunEventsUntil([&] { return p->IsPlaying() && p->GetPosition(&pos) && pos > before + 0.3; }, 8000))
        << pos << " " << before;
    EXPECT_LT(pos, 20.0);

    // The picture: a click pauses a playing file and plays a paused one.
    QWidget* video = w->findChild<QWidget*>(QStringLiteral("PanVideo"));
    ASSERT_NE(video, nullptr);
    if (!p->IsPlaying()) {
      p->Play();
      ASSERT_TRUE(RunEventsUntil([&] { return p->IsPlaying(); }, 5000));
    }
    QTest::mouseClick(video, Qt::LeftButton, Qt::NoModifier, QPoint(video->width() / 2, video->height() / 2));
    EXPECT_TRUE(RunEventsUntil([&] { return !p->IsPlaying(); }, 5000));
    QTest::mouseClick(video, Qt::LeftButton, Qt::NoModifier, QPoint(video->width() / 2, video->height() / 2));
    EXPECT_TRUE(RunEventsUntil([&] { return p->IsPlaying(); }, 5000));
    EXPECT_TRUE(w->close());
  }
  EXPECT_EQ(LiveGstPipelines(), 0);
  UninstallGstBackEnd();
}


// The player bar follows the player's own tests: transport and step buttons
// while paused, Pause and the selection end while playing, and nothing that
// seeks while seeking is locked.
TEST_F(MainWinTest, PlayerBarButtonsFollowThePlayerState) {
  ASSERT_TRUE(InstallGstBackEnd());
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "10", "-f", "mp4"},
      "mp4"));
  StartCommandLine = file;
  {
    auto w = Start();
    SDXMediaPlayClass* p = w->Player();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->FileName, file);
    auto enabled = [&](const char* name) {
      auto* b = w->findChild<QWidget*>(QLatin1String(name));
      EXPECT_NE(b, nullptr) << name;
      return b && b->isEnabled();
    };
    auto click = [&](const char* name) {
      auto* b = w->findChild<QWidget*>(QLatin1String(name));
      ASSERT_NE(b, nullptr) << name;
      QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    };
    const char* seekers[] = {"BtnHome", "BtnEnd", "BtnPrior", "BtnNext"};
    if (!p->IsPlaying()) {
      ASSERT_TRUE(enabled("BtnPlay"));
      click("BtnPlay");
    }
    ASSERT_TRUE(RunEventsUntil([&] { return p->IsPlaying(); }, 5000));
    EXPECT_FALSE(enabled("BtnPlay"));
    EXPECT_TRUE(enabled("BtnPause"));
    for (const char* name : seekers) EXPECT_FALSE(enabled(name)) << name;
    EXPECT_TRUE(enabled("BtnSelEnd"));
    click("BtnPause");
    ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 4; }, 5000)) << p->StateCode;
    EXPECT_TRUE(enabled("BtnPlay"));
    EXPECT_FALSE(enabled("BtnPause"));
    for (const char* name : seekers) EXPECT_TRUE(enabled(name)) << name;
    for (const char* name : {"BtnSelStart", "BtnSelEnd", "BtnGoToSelStart", "BtnGoToSelEnd"})
      EXPECT_TRUE(enabled(name)) << name;
    // Seeking locked: the next state change leaves only play and pause.
    p->SeekLocked = true;
    click("BtnPlay");
    ASSERT_TRUE(RunEventsUntil([&] { return p->IsPlaying(); }, 5000));
    click("BtnPause");
    ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 4; }, 5000)) << p->StateCode;
    EXPECT_TRUE(enabled("BtnPlay"));
    for (const char* name : seekers) EXPECT_FALSE(enabled(name)) << name;
    for (const char* name : {"BtnSelStart", "BtnSelEnd", "BtnGoToSelStart", "BtnGoToSelEnd"})
      EXPECT_FALSE(enabled(name)) << name;
    p->SeekLocked = false;
    EXPECT_TRUE(w->close());
  }
  EXPECT_EQ(LiveGstPipelines(), 0);
  UninstallGstBackEnd();
}

// and the chosen device's sink is the one that receives the sound.
TEST_F(MainWinTest, ChosenAudioDeviceListsIsKeptAndPlaysTheSound) {
  ASSERT_TRUE(InstallGstBackEnd());
  static std::atomic<int> buffers[2];
  static std::atomic<int> made[2];
  for (int i = 0; i < 2; ++i) buffers[i] = made[i] = 0;
  std::vector<AudioRendererDevice> devices(2);
  const QString names[2] = {QStringLiteral("Desk Speakers"), QStringLiteral("USB Headset")};
  for (int i = 0; i < 2; ++i) {
    devices[size_t(i)].friendlyName = names[i];
    devices[size_t(i)].clsid = CLSID_OrvAudioRenderer;
    devices[size_t(i)].create = [i](IBaseFilter** f) {
      return CreateGstAudioRenderer(
          [i] {
            ++made[i];
            GstElement* sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "sync", TRUE, "signal-handoffs", TRUE, nullptr);
            g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer n) {
                               ++buffers[GPOINTER_TO_INT(n)];
                             }),
                             GINT_TO_POINTER(i));
            return sink;
          },
          f);
    };
  }
  SetAudioRendererDeviceSource([devices] { return devices; });
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "pcm_s16le", "-f", "wav"},
      "wav"));
  StartCommandLine = file;
  {
    auto w = Start();
    SDXMediaPlayClass* p = w->Player();
    ASSERT_NE(p, nullptr);
    auto* combo = w->findChild<QComboBox*>(QStringLiteral("CB_AudioRenderer"));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("DirectShow Default"));
    EXPECT_EQ(combo->itemText(1), names[0]);
    EXPECT_EQ(combo->itemText(2), names[1]);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(p->AudioDeviceIndex, 0);
    ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 5; }, 5000));
    EXPECT_EQ(made[0] + made[1], 0) << "the default output plays until a device is chosen";
    // Two picks down the list: the second device; the open file plays again
    // on it. The Filter tab is not on screen here, so the picks are made the
    // way the combo's list makes them.
    for (int i = 1; i <= 2; ++i) combo->setCurrentIndex(i);
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(p->AudioDeviceIndex, 2);
    EXPECT_EQ(p->AudioRendererClsid, QString::fromStdString(GuidToString(CLSID_OrvAudioRenderer)));
    // The first step played on the first device for a moment; from the
    // second step on only the second device receives sound.
    const int first = buffers[0];
    EXPECT_TRUE(RunEventsUntil([&] { return buffers[1] > 5; }, 8000)) << buffers[1];
    EXPECT_EQ(buffers[0], first);
    QString name;
    ASSERT_NE(p->AudioRenderer, nullptr);
    EXPECT_TRUE(p->IsFilterInGraph(p->AudioRenderer, &name));
    EXPECT_EQ(name, names[1] + QLatin1Char('.'));
    EXPECT_TRUE(w->close());
  }
  // The next start selects the device by its stored name and hands its
  // position to the player.
  StartCommandLine.clear();
  {
    auto w = Start();
    auto* combo = w->findChild<QComboBox*>(QStringLiteral("CB_AudioRenderer"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), names[1]);
    EXPECT_EQ(w->Player()->AudioDeviceIndex, 2);
    EXPECT_TRUE(w->close());
  }
  SetAudioRendererDeviceSource(nullptr);
  EXPECT_EQ(LiveGstPipelines(), 0);
  UninstallGstBackEnd();
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('\n').toStdString();
}

}  // namespace
}  // namespace orv
