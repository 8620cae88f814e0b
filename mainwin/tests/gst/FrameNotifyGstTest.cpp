// The main window's video area takes each new picture as the renderer has it,
// not on its next look: with the window's frame timer held back (its interval
// a day), the picture of an opened file, of a seek by the seek bar, of a
// frame step and of playing still reaches the video area. Many pictures in a
// row queue one update of the window, not one each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <thread>

#include <unistd.h>

#include "mainwin/MainWin.h"
#include "mainwin/tests/gst/GstWindowTest.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ui/UiTestApp.h"

// GStreamer's plugins and the font configuration allocate once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

using test::RunEventsUntil;

constexpr int kDayMs = 24 * 3600 * 1000;

// 4 s of flat numbered pictures (brightness 20 + 8 x (number modulo 25)) at
// 25 per second, a key every second, and a tone.
QString NumberedFile() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i",
       "color=c=black:s=160x120:r=25:d=4,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128", "-f", "lavfi",
       "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-threads",
       "1", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1", "-shortest", "-f", "mp4"},
      "mp4"));
}

// The number of a flat numbered picture from its grey; -1 for black (no picture).
int NumberOfGrey(int gray) {
  if (gray == 0) return -1;
  const double luma = 16.0 + gray * 219.0 / 255.0;
  return static_cast<int>(std::lround((luma - 20.0) / test::kNumberedLumaStep));
}

class FrameNotifyTest : public test::NumberedPictureWindowFixture {
 protected:
  void SetUp() override {
    test::NumberedPictureWindowFixture::SetUp();
    window_->StampClock = [this] { return stamp_; };
    // The window's look for new pictures is held back: what reaches the
    // video area comes from the renderer's own word.
    auto* timer = window_->findChild<QTimer*>(QStringLiteral("VideoFrameTimer"));
    ASSERT_NE(timer, nullptr);
    timer->setInterval(kDayMs);
  }
  // The number of the picture the video area paints; -1 while it is black.
  int PanelPicture() {
    QWidget* video = window_->findChild<QWidget*>(QStringLiteral("PanVideo"));
    if (!video || video->width() < 2 || video->height() < 2) return -1;
    const QImage shown = video->grab().toImage();
    return NumberOfGrey(qGray(shown.pixel(shown.width() / 2, shown.height() / 2)));
  }
  // Waits until the video area paints the renderer's picture `picture`.
  bool PanelShows(int picture) {
    RunEventsUntil([&] { return PanelPicture() == picture; }, 10000);
    return PanelPicture() == picture;
  }

  uint32_t stamp_ = 100000;
};

TEST_F(FrameNotifyTest, OpenSeekStepAndPlayReachTheVideoAreaWithoutTheTimer) {
  const QString file = NumberedFile();
  Open(file);
  const int opened = ShownPicture();
  ASSERT_GE(opened, 0);
  EXPECT_TRUE(PanelShows(opened)) << "opened: panel " << PanelPicture() << ", renderer " << opened;

  // A paused seek by the seek bar: the sought picture reaches the area.
  ClickSeekBar(0.6);
  Settle();
  double pos = -1;
  int sought = -1;
  ASSERT_TRUE(PictureMatchesPosition(&pos, &sought)) << pos << " " << sought;
  ASSERT_NE(sought, opened);
  EXPECT_TRUE(PanelShows(sought)) << "seek: panel " << PanelPicture() << ", renderer " << sought;

  // A frame step.
  stamp_ += 1000;
  Click("BtnNext");
  Settle();
  const int stepped = ShownPicture();
  ASSERT_NE(stepped, sought);
  EXPECT_TRUE(PanelShows(stepped)) << "step: panel " << PanelPicture() << ", renderer " << stepped;

  // Playing: the area follows the pictures as they come.
  const int before = PanelPicture();
  Click("BtnPlay");
  ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying(); }, 30000));
  int changes = 0, last = before;
  RunEventsUntil(
      [&] {
        const int now = PanelPicture();
        if (now != last && now >= 0) ++changes;
        last = now;
        return changes >= 5 || !player_->IsPlaying();
      },
      30000);
  EXPECT_GE(changes, 5);
  if (player_->IsPlaying()) Click("BtnPause");
  ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
  Settle();
  EXPECT_TRUE(PanelShows(ShownPicture())) << "paused: panel " << PanelPicture() << ", renderer " << ShownPicture();
}

// The renderer's word comes on its own thread for every picture; while the
// window has not yet run the update queued for the first, the next ones queue
// nothing more. The window's update reads the renderer's picture once per run.
TEST_F(FrameNotifyTest, ManyPicturesInARowQueueOneUpdate) {
  std::function<void()> notify;
  bool cleared = false;
  std::atomic<int> reads{0};
  TORVEWin::VideoFrameNotify = [&](IBaseFilter* r, std::function<void()> fn) {
    cleared = !fn;
    if (fn) notify = fn;
    return GstVideoRendererSetFrameNotify(r, std::move(fn));
  };
  TORVEWin::VideoFrameSource = [&](IBaseFilter* r, int64_t* count, QImage* frame) {
    ++reads;
    return GstVideoRendererFrames(r, count, frame);
  };
  const QString file = NumberedFile();
  Open(file);
  ASSERT_TRUE(notify) << "the window asked the renderer for no word of its pictures";
  // The paused graph makes no more pictures; what is queued runs now.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int before = reads.load();
    std::thread pictures([&] {
      for (int i = 0; i < 50; ++i) notify();
    });
    pictures.join();
    EXPECT_EQ(reads.load(), before) << "nothing runs before the window's thread gets to it";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(reads.load(), before + 1) << "50 pictures queue one update";
  }
  // Closing the file takes the word back from the renderer before it goes.
  Click("BtnMediaClose");
  EXPECT_TRUE(cleared);
  notify = nullptr;
}

}  // namespace
}  // namespace orv
