#pragma once
// Set-up shared by the tests that run the main window with its real player on
// the GStreamer back end.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "controls/KsTrackBar.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "platform/dshow/RendererFrame.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv::test {

// Makes the application and answers every message box No, keeping its text in
// `boxes`; answers the presenter it replaced, for the tear-down to put back.
inline MessageBoxPresenter StartWindowTestCollectingBoxes(QStringList* boxes) {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char* argv[] = {program_invocation_name, nullptr};
    new QApplication(argc, argv);
  }
  return SetMessageBoxPresenter([boxes](QWidget*, const QString& text, const QString&, uint32_t) {
    *boxes << text;
    return IDNO;
  });
}

// The window's video area shows the pictures of the back end's renderer,
// each as the renderer has it.
inline void ShowRendererPicturesInTheWindow() {
  TORVEWin::VideoFrameSource = [](IBaseFilter* r, int64_t* count, QImage* frame) {
    return GstVideoRendererFrames(r, count, frame);
  };
  TORVEWin::VideoFrameNotify = [](IBaseFilter* r, std::function<void()> notify) {
    return GstVideoRendererSetFrameNotify(r, std::move(notify));
  };
}

// Waits until the player's graph has reached its state (a scrub, quick frame
// steps, ends on the window's timer) and the settled graph's picture has
// reached the window's source, then lets the window take it.
inline void SettleGraphAndPicture(SDXMediaPlayClass* player) {
  ASSERT_TRUE(RunEventsUntil([&] { return player->StateCode != 8; }, 30000));
  FILTER_STATE state{};
  EXPECT_TRUE(RunEventsUntil([&] { return player->GetGraphState(&state, 0) == S_OK; }, 30000));
  int64_t count = -1, before = -2;
  QImage frame;
  RunEventsUntil(
      [&] {
        before = count;
        TORVEWin::VideoFrameSource(player->VideoRenderer, &count, &frame);
        return count == before && count > 0;
      },
      30000);
  QCoreApplication::processEvents();
}

// The number of the picture on the screen in a file whose pictures grow
// brighter by `lumaStep` from a luma of 20 (the count repeats with the
// brightness); -1 without a picture.
inline int ShownNumberedPicture(SDXMediaPlayClass* player, int lumaStep) {
  int64_t count = 0;
  QImage frame;
  if (!TORVEWin::VideoFrameSource(player->VideoRenderer, &count, &frame) || frame.isNull()) return -1;
  const int gray = qGray(frame.pixel(frame.width() / 2, frame.height() / 2));
  // The decoder's range conversion stretches 16..235 to 0..255.
  const double luma = 16.0 + gray * 219.0 / 255.0;
  return static_cast<int>(std::lround((luma - 20.0) / lumaStep));
}

// The start of the picture the player's renderer shows now; -1 without one.
inline double ShownPictureStart(SDXMediaPlayClass* player) {
  auto* renderer = player->VideoRenderer ? QueryAs<IRendererFrame>(player->VideoRenderer, IID_IRendererFrame) : nullptr;
  if (!renderer) return -1;
  int64_t start = -1, length = -1;
  const HRESULT hr = renderer->GetCurrentFrameTime(&start, &length);
  renderer->Release();
  return hr == S_OK && start >= 0 ? start / 1e7 : -1;
}

// The starts of a file's pictures on the player's time line (the file's
// start time taken off), as ffprobe decodes them, in order.
inline std::vector<double> PictureStarts(const QString& file) {
  const std::string start = Ffprobe({"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0"}, file.toStdString());
  const double offset = QString::fromStdString(start).trimmed().toDouble();
  const std::string text = Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "frame=best_effort_timestamp_time", "-of", "csv=p=0"},
                                   file.toStdString());
  std::vector<double> starts;
  for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {
    bool ok = false;
    const double t = line.section(',', 0, 0).trimmed().toDouble(&ok);
    if (ok) starts.push_back(t - offset);
  }
  std::sort(starts.begin(), starts.end());
  return starts;
}

// The main window with its real player on the GStreamer back end, its
// pictures shown, every message box answered No and kept; the tear-down
// wants no box shown and no pipeline left.
class GstWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = StartWindowTestCollectingBoxes(&boxes_);
    ASSERT_TRUE(InstallGstBackEnd());
    ShowRendererPicturesInTheWindow();
    window_ = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    window_->show();
    ASSERT_TRUE(RunEventsUntil([&] { return window_->StartupDone(); }, 10000));
    player_ = window_->Player();
  }
  void TearDown() override {
    window_.reset();
    TORVEWin::VideoFrameSource = nullptr;
    TORVEWin::VideoFrameNotify = nullptr;
    EXPECT_EQ(LiveGstPipelines(), 0);
    UninstallGstBackEnd();
    SetMessageBoxPresenter(previous_);
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('\n').toStdString();
  }
  // Opens `file` in the window and leaves it paused and settled.
  void Open(const QString& file) {
    ASSERT_FALSE(file.isEmpty());
    ASSERT_TRUE(window_->OpenMediaFile(file, false));
    // A file may start playing on its own once open.
    RunEventsUntil([&] { return player_->IsPlaying(); }, 2000);
    if (player_->IsPlaying()) Click("BtnPause");
    ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
    Settle();
  }
  // A click on the window's control `name`, which must be enabled.
  void Click(const char* name) {
    auto* b = window_->findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  }
  // A click on the seek bar at `fraction` of its length.
  void ClickSeekBar(double fraction) {
    auto* bar = window_->findChild<TKsTrackBar*>(QStringLiteral("SeekTrack"));
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>(bar->width() * fraction), bar->ThumbRect().center().y()));
  }
  void Settle() { SettleGraphAndPicture(player_); }
  double Position() {
    double pos = -1;
    EXPECT_TRUE(player_->GetPosition(&pos));
    return pos;
  }

  IsolatedEnv isolated_;
  QStringList boxes_;
  MessageBoxPresenter previous_;
  std::unique_ptr<TORVEWin> window_;
  SDXMediaPlayClass* player_ = nullptr;
};

// Files of numbered pictures: each flat, its brightness 20 + 8 x (its number
// modulo 25).
constexpr int kNumberedCycle = 25;
constexpr int kNumberedLumaStep = 8;

// The window fixture for files of numbered pictures: the file opened paused,
// the starts of its pictures, and which picture the screen shows.
class NumberedPictureWindowFixture : public GstWindowFixture {
 protected:
  void Open(const QString& file) {
    GstWindowFixture::Open(file);
    starts_ = PictureStarts(file);
  }
  // The number (modulo 25) of the picture on the screen; -1 without one.
  int ShownPicture() { return ShownNumberedPicture(player_, kNumberedLumaStep); }
  // The number (modulo 25) of the picture on screen at `seconds`: the last
  // picture that starts at or before it.
  int PictureOn(double seconds) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), seconds + 0.001);
    if (it == starts_.begin()) return -1;
    return static_cast<int>(std::distance(starts_.begin(), it) - 1) % kNumberedCycle;
  }
  // The position and the picture on screen once they agree (the settled
  // picture may reach the window a little after the graph settled; a wrong
  // pair never agrees). Answers whether they did.
  bool PictureMatchesPosition(double* pos, int* picture) {
    RunEventsUntil(
        [&] {
          *pos = Position();
          *picture = ShownPicture();
          return *picture == PictureOn(*pos);
        },
        10000);
    return *picture == PictureOn(*pos);
  }
  // Plays until the picture on the screen starts `seconds` or more after the
  // position, then pauses. The picture is waited for, not the clock: on a
  // busy machine the picture trails the clock by as much as it likes, and a
  // picture that never moves on makes the wait end only with the file.
  void PlayOnFor(double seconds) {
    const double from = Position();
    Click("BtnPlay");
    ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying(); }, 30000));
    ASSERT_TRUE(
        RunEventsUntil([&] { return ShownPictureStart(player_) >= from + seconds || !player_->IsPlaying(); }, 30000));
    if (player_->IsPlaying()) Click("BtnPause");
    ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
    Settle();
  }

  std::vector<double> starts_;
};

}  // namespace orv::test
