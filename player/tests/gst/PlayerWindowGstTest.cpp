// The player as the main window runs it (GStreamer, headless, offscreen),
// driven through the window's own controls: the paused picture follows frame
// steps, and a click on the seek bar seeks to where it lands.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstring>

#include <gst/gst.h>

#include <unistd.h>

#include "controls/KsTrackBar.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/tests/gst/GstWindowTest.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "player/PlayerInputHooks.h"
#include "player/PlayerSplitterHooks.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

using test::RunEventsUntil;

void SendMouse(QWidget* w, QEvent::Type type, QPointF at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void Click(QWidget* w, QPointF at) {
  SendMouse(w, QEvent::MouseButtonPress, at);
  SendMouse(w, QEvent::MouseButtonRelease, at);
}

void Click(QWidget* w) { Click(w, QPointF(w->width() / 2.0, w->height() / 2.0)); }

class PlayerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = test::StartWindowTestCollectingBoxes(&boxes_);
    ASSERT_TRUE(InstallGstBackEnd());
    test::ShowRendererPicturesInTheWindow();
    // Eight seconds at 25 frames per second; testsrc draws the frame number.
    file_ = QString::fromStdString(test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
         "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1", "-shortest", "-f", "mp4"},
        "mp4"));
    ASSERT_FALSE(file_.isEmpty());
    window_ = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    window_->show();
    ASSERT_TRUE(RunEventsUntil([&] { return window_->StartupDone(); }, 5000));
    player_ = window_->Player();
    player_->SleepFn = [](int) {};
    ASSERT_TRUE(window_->OpenMediaFile(file_, false));
    video_ = window_->findChild<QWidget*>(QStringLiteral("PanVideo"));
    ASSERT_NE(video_, nullptr);
  }
  void TearDown() override {
    window_.reset();
    TORVEWin::VideoFrameSource = nullptr;
    EXPECT_EQ(LiveGstPipelines(), 0);
    UninstallGstBackEnd();
    SetMessageBoxPresenter(previous_);
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('\n').toStdString();
  }
  template <class T>
  T* Child(const char* name) {
    T* c = window_->findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  double Position() {
    double pos = -1;
    EXPECT_TRUE(player_->GetPosition(&pos));
    return pos;
  }
  // Pauses with the window's button once pictures play.
  void PauseWithTheButton() {
    int64_t frames = 0;
    ASSERT_TRUE(RunEventsUntil(
        [&] { return player_->VideoRenderer && GstVideoRendererFrames(player_->VideoRenderer, &frames, nullptr) && frames > 3; },
        8000));
    Click(Child<QWidget>("BtnPause"));
    ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 5000)) << player_->StateCode;
    // The pause is requested, not waited for: its picture (the frame at the
    // paused position) comes a moment later, and the panel paints it on its
    // next frame tick.
    FILTER_STATE s = State_Stopped;
    ASSERT_TRUE(RunEventsUntil([&] { return player_->MediaControl->GetState(0, &s) == S_OK; }, 5000));
    test::RunEventsFor(100);
  }
  test::IsolatedEnv isolated_;
  QStringList boxes_;
  MessageBoxPresenter previous_;
  QString file_;
  std::unique_ptr<TORVEWin> window_;
  SDXMediaPlayClass* player_ = nullptr;
  QWidget* video_ = nullptr;
};

// Paused, three frame steps show three frames on; three steps back show the
// first picture again.
TEST_F(PlayerWindowTest, ThePausedPictureFollowsFrameSteps) {
  PauseWithTheButton();
  QWidget* next = Child<QWidget>("BtnNext");
  QWidget* prior = Child<QWidget>("BtnPrior");
  // Settle on a frame of its own: the picture of the position, painted.
  const double start = Position();
  QImage latest;
  ASSERT_TRUE(RunEventsUntil(
      [&] {
        GstVideoRendererFrames(player_->VideoRenderer, nullptr, &latest);
        return !latest.isNull();
      },
      3000));
  const QImage before = video_->grab().toImage();
  // One click at a time, as a user stepping frames: clicks closer than 90 ms
  // run the graph as a scrub instead of stepping.
  auto stepWith = [](QWidget* button) {
    for (int i = 0; i < 3; ++i) {
      Click(button);
      test::RunEventsFor(150);
    }
  };
  stepWith(next);
  EXPECT_NEAR(Position(), start + 3 * 0.04, 0.021);
  EXPECT_TRUE(RunEventsUntil([&] { return video_->grab().toImage() != before; }, 5000))
      << "the painted picture stays on the frame before the steps";
  stepWith(prior);
  EXPECT_NEAR(Position(), start, 0.021);
  EXPECT_TRUE(RunEventsUntil([&] { return video_->grab().toImage() == before; }, 5000))
      << "three steps back show the first picture again";
}

// A click on the seek bar jumps there: at a quarter of the scale the position
// is within a frame of a quarter of the file, paused and while playing (the
// drag holds the graph and letting go plays on).
TEST_F(PlayerWindowTest, AClickOnTheSeekBarSeeksWhereItLands) {
  auto* bar = Child<TKsTrackBar>("SeekTrack");
  ASSERT_GT(bar->width(), 100);
  auto at = [&](double part) { return QPointF(10 + part * (bar->width() - 20) + 0.5, bar->height() / 2.0); };
  PauseWithTheButton();
  Click(bar, at(0.25));
  EXPECT_NEAR(Position(), 0.25 * player_->Duration, 0.04);
  EXPECT_EQ(bar->Tag, 0);
  EXPECT_EQ(player_->StateCode, 4);

  Click(Child<QWidget>("BtnPlay"));
  ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 5; }, 5000));
  SendMouse(bar, QEvent::MouseButtonPress, at(0.5));
  EXPECT_EQ(player_->StateCode, 5) << "a drag keeps the playing state";
  EXPECT_EQ(player_->RequestedState, 4) << "the graph holds while the bar is held";
  EXPECT_NEAR(Position(), 0.5 * player_->Duration, 0.04);
  SendMouse(bar, QEvent::MouseButtonRelease, at(0.5));
  EXPECT_EQ(player_->RequestedState, 5);
  const double released = Position();
  EXPECT_TRUE(RunEventsUntil([&] { return Position() > released + 0.2; }, 5000)) << "plays on from there";
}

// Marks set after Next Keyframe: the position stays where the key step put
// it, the mark is that position, and the next Next Keyframe goes on to the
// following key. While paused the position is the key's time as ffprobe lists
// it (within a millisecond), in an MP4 whose sound starts with encoder
// priming (kept by an edit list, or without one, which moves the keys off the
// millisecond grid), in Matroska (keys after the sound's lead), AVI and ASF.
TEST_F(PlayerWindowTest, AMarkTakesThePositionAndDoesNotMoveIt) {
  auto make = [](std::vector<std::string> codec, const char* format, const char* ext) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=5", "-f", "lavfi",
                                     "-i", "sine=frequency=440:sample_rate=44100:duration=5"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-shortest", "-f", format});
    return QString::fromStdString(test::MakeFixture(args, ext));
  };
  const std::vector<std::string> x264aac = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt",
                                            "yuv420p", "-c:a", "aac", "-ac", "1"};
  std::vector<std::string> noEditList = x264aac;
  noEditList.insert(noEditList.end(), {"-use_editlist", "0"});
  const struct {
    const char* name;
    QString file;
  } cases[] = {
      {"mp4", file_},
      {"mp4 without edit list", make(noEditList, "mp4", "mp4")},
      {"mkv", make(x264aac, "matroska", "mkv")},
      {"avi", make({"-c:v", "mpeg4", "-g", "25", "-c:a", "pcm_s16le"}, "avi", "avi")},
      {"wmv", make({"-c:v", "wmv2", "-g", "25", "-c:a", "wmav2"}, "asf", "wmv")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.isEmpty());
    const std::string out = test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey",
                                           "-show_entries", "frame=pts_time", "-of", "csv=p=0"},
                                          c.file.toStdString());
    std::vector<double> keys;
    for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts))
      keys.push_back(line.trimmed().remove(',').toDouble());
    ASSERT_GE(keys.size(), 4u);
    if (c.file != file_) {
      ASSERT_TRUE(window_->OpenMediaFile(c.file, false));
    }
    PauseWithTheButton();
    Click(Child<QWidget>("BtnHome"));
    ASSERT_TRUE(RunEventsUntil([&] { return Position() < 0.02; }, 5000));
    // The first key after the start (where the pictures start after the
    // sound's lead, the first key itself).
    const double home = Position();
    size_t first = 0;
    while (first < keys.size() && keys[first] <= home + 0.0005) ++first;
    ASSERT_GE(keys.size(), first + 3);
    QWidget* nextKey = Child<QWidget>("BtnNextKey");
    QWidget* selStart = Child<QWidget>("BtnSelStart");
    QWidget* selEnd = Child<QWidget>("BtnSelEnd");
    for (size_t i = first; i < first + 3; ++i) {
      Click(nextKey);
      const double at = Position();
      EXPECT_NEAR(at, keys[i], 0.001) << "next key " << i;
      Click(i % 2 ? selStart : selEnd);
      test::RunEventsFor(200);  // the mark's snapshot and display run
      EXPECT_NEAR(Position(), at, 0.0005) << "the mark moved the position";
      const double mark = i % 2 ? player_->SelStart : player_->SelEnd;
      EXPECT_NEAR(mark, at, 0.0005) << "mark " << i;
      // The mark's whole milliseconds are the key's: a clip ending there
      // ends before the key.
      EXPECT_EQ(static_cast<int64_t>(mark * 1000 + 0.4), static_cast<int64_t>(std::floor(keys[i] * 1000 + 1e-6)))
          << "mark " << i;
    }
  }
}

// Next clicked twice in quick succession runs the graph as a scrub (state
// 8); when its stop timer fires it ends paused, further on than a step.
// The window's millisecond counter is the test's, so the two clicks are
// 10 ms apart however busy the machine is; with seeking locked the first
// click does not step. The stop timer is the test's too: it fires once the
// graph has run, not after a span of the wall clock in which a busy machine
// may not have moved the graph at all.
TEST_F(PlayerWindowTest, QuickNextClicksScrubAndEndPaused) {
  PauseWithTheButton();
  const double start = Position();
  QWidget* next = Child<QWidget>("BtnNext");
  auto* stopTimer = Child<QTimer>("NextFrameStopTimer");
  ASSERT_NE(stopTimer, nullptr);
  uint32_t now = 100000;
  window_->StampClock = [&] { return now; };
  player_->SeekLocked = true;
  Click(next);
  EXPECT_FALSE(stopTimer->isActive()) << "a single click does not scrub";
  now += 10;
  Click(next);
  player_->SeekLocked = false;
  EXPECT_EQ(player_->StateCode, 8) << "the second click within 90 ms scrubs";
  ASSERT_TRUE(stopTimer->isActive());
  EXPECT_EQ(stopTimer->interval(), 100);
  stopTimer->setInterval(24 * 3600 * 1000);  // held until the graph has run
  EXPECT_TRUE(RunEventsUntil([&] { return Position() > start + 0.035; }, 5000)) << "the scrub runs the graph";
  EXPECT_EQ(player_->StateCode, 8);
  stopTimer->start(0);
  ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 3000)) << player_->StateCode;
  EXPECT_EQ(player_->RequestedState, 4);
  EXPECT_FALSE(stopTimer->isActive());
  // A single click later on is a frame step again, from where the pause settled.
  FILTER_STATE s = State_Stopped;
  ASSERT_TRUE(RunEventsUntil([&] { return player_->MediaControl->GetState(0, &s) == S_OK; }, 5000));
  now += 1000;
  const double before = Position();
  Click(next);
  EXPECT_EQ(player_->StateCode, 4);
  EXPECT_FALSE(stopTimer->isActive());
  EXPECT_NEAR(Position(), before + 0.04, 0.021);
}

// Fast playback chosen in the speed menu, with the menu's "always skip
// frames" option on: at x8 the splitter delivers keyframes only. A pause
// after x4 plays at the normal rate with every frame delivered again.
TEST_F(PlayerWindowTest, FastPlaybackDeliversKeyframesOnlyAndAPauseComesBackToNormal) {
  // Keyframes a second apart, without the encoder's text message in front
  // of the first picture, so that the parser sees each key as the IDR it is.
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=20", "-c:v", "libx264", "-preset", "ultrafast",
       "-bf", "0", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-bsf:v",
       "filter_units=remove_types=6", "-f", "mp4"},
      "mp4"));
  ASSERT_FALSE(file.isEmpty());
  ASSERT_TRUE(window_->OpenMediaFile(file, false));
  auto action = [&](const char* name) {
    auto* a = window_->findChild<QAction*>(QLatin1String(name));
    EXPECT_NE(a, nullptr) << name;
    return a;
  };
  QAction* always4 = action("MmSpeedAlwaysSkipFrame4");
  ASSERT_NE(always4, nullptr);
  if (!always4->isChecked()) always4->trigger();
  ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying(); }, 5000));
  action("MmSpeed8")->trigger();
  EXPECT_EQ(player_->RatePercent, 800);
  ASSERT_TRUE(RunEventsUntil(
      [&] {
        bool active = false;
        GetLavSkipState(player_, &active, nullptr);
        return active;
      },
      3000))
      << "key-only delivery is on at x8";
  // Back to the start with a click at the left end of the seek bar: the
  // splitter reads the file again from there.
  GstSplitterDeliveries(player_->Splitter, nullptr, true);
  auto* bar = Child<TKsTrackBar>("SeekTrack");
  Click(bar, QPointF(10.5, bar->height() / 2.0));
  ASSERT_TRUE(RunEventsUntil([&] { return Position() > 8.0 || !player_->IsPlaying(); }, 8000));
  std::vector<GstDelivery> log;
  ASSERT_TRUE(GstSplitterDeliveries(player_->Splitter, &log, false));
  int delivered = 0, held = 0;
  for (const GstDelivery& d : log) {
    if (d.held) {
      ++held;
      continue;
    }
    ++delivered;
    EXPECT_TRUE(d.key) << "a picture that is no keyframe was delivered at " << d.timeUs;
  }
  EXPECT_GE(delivered, 2);
  EXPECT_GT(held, delivered);

  // x4, then the Pause button: the graph runs at x1 with key-only delivery off.
  action("MmSpeed4")->trigger();
  if (!player_->IsPlaying()) Click(Child<QWidget>("BtnPlay"));
  ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying(); }, 5000));
  EXPECT_EQ(player_->RatePercent, 400);
  Click(Child<QWidget>("BtnPause"));
  ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 5000));
  EXPECT_EQ(player_->RatePercent, 100);
  double rate = 0;
  ASSERT_TRUE(SUCCEEDED(player_->MediaPosition->get_Rate(&rate)));
  EXPECT_DOUBLE_EQ(rate, 1.0);
  bool active = true;
  GetLavSkipState(player_, &active, nullptr);
  EXPECT_FALSE(active);
  always4->trigger();  // the option back as it was
}

// Matroska files whose sound track names a codec nothing here knows: the
// bytes of an ffmpeg-made file with its track's codec id overwritten.
QString WithUnknownSound(bool picture) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
  if (picture) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-map", "1:v", "-map",
                             "0:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }
  args.insert(args.end(), {"-c:a", "pcm_s16le", "-f", "matroska"});
  const std::string file = test::MakeFixture(args, "mkv");
  QFile in(QString::fromStdString(file));
  if (file.empty() || !in.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = in.readAll();
  const int at = bytes.indexOf("A_PCM/INT/LIT");
  if (at < 0) return {};
  bytes.replace(at, 5, "A_XXX");
  return QString::fromStdString(
      test::MakeByteFixture(std::vector<unsigned char>(bytes.begin(), bytes.end()), picture ? "mkv" : "mka"));
}

class UnplayableStreamWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = test::StartWindowTestCollectingBoxes(&boxes_);
    ASSERT_TRUE(InstallGstBackEnd());
    test::ShowRendererPicturesInTheWindow();
    window_ = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    window_->show();
    ASSERT_TRUE(RunEventsUntil([&] { return window_->StartupDone(); }, 5000));
    window_->Player()->SleepFn = [](int) {};
  }
  void TearDown() override {
    window_.reset();
    TORVEWin::VideoFrameSource = nullptr;
    EXPECT_EQ(LiveGstPipelines(), 0);
    UninstallGstBackEnd();
    SetMessageBoxPresenter(previous_);
  }
  test::IsolatedEnv isolated_;
  QStringList boxes_;
  MessageBoxPresenter previous_;
  std::unique_ptr<TORVEWin> window_;
};

// The picture plays; the sound track that cannot is named once.
TEST_F(UnplayableStreamWindowTest, AFileWithOneUndecodableStreamPlaysTheOtherAndNamesIt) {
  const QString file = WithUnknownSound(true);
  ASSERT_FALSE(file.isEmpty());
  window_->OpenMediaFile(file, false);
  SDXMediaPlayClass* p = window_->Player();
  ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 5; }, 8000)) << p->StateCode;
  int64_t frames = 0;
  EXPECT_TRUE(RunEventsUntil(
      [&] { return p->VideoRenderer && GstVideoRendererFrames(p->VideoRenderer, &frames, nullptr) && frames > 3; }, 8000));
  ASSERT_EQ(boxes_.size(), 1) << boxes_.join('\n').toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("cannot be played"))) << boxes_[0].toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("#1 audio (unknown codec)"))) << boxes_[0].toStdString();
  // A re-open of the same file keeps quiet about it.
  p->Reopen();
  EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode == 5; }, 8000)) << p->StateCode;
  EXPECT_EQ(boxes_.size(), 1);
}

// Nothing plays: the open fails with the stream named, instead of a player
// that says "Playing..." at 0.00.
TEST_F(UnplayableStreamWindowTest, AFileWithNothingPlayableEndsTheOpenWithAClearError) {
  const QString file = WithUnknownSound(false);
  ASSERT_FALSE(file.isEmpty());
  window_->OpenMediaFile(file, false);
  SDXMediaPlayClass* p = window_->Player();
  RunEventsUntil([&] { return !boxes_.isEmpty(); }, 8000);
  ASSERT_EQ(boxes_.size(), 1) << boxes_.join('\n').toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("Fail to open the file."))) << boxes_[0].toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("#0 audio (unknown codec)"))) << boxes_[0].toStdString();
  EXPECT_EQ(p->StateCode, 0);
  auto* state = window_->findChild<QLabel*>(QStringLiteral("PlayStateMsg"));
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->text().contains(QStringLiteral("Playing"))) << state->text().toStdString();
}

// AAC sound whose packets ffmpeg's noise filter damaged, with two seconds of
// pictures: the stream gets its pin and decoder when the file opens, and the
// decoder gives up once the data flows (it decodes no frame at all).
QString WithDamagedSound(bool picture) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
  if (picture) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-map", "1:v", "-map",
                             "0:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }
  args.insert(args.end(), {"-c:a", "aac", "-bsf:a", "noise=amount=3", "-f", "matroska"});
  return QString::fromStdString(test::MakeFixture(args, picture ? "mkv" : "mka"));
}

// The sound's decoder fails while the file plays: the window names the
// stream once, with what happened, and the pictures play on to the end.
TEST_F(UnplayableStreamWindowTest, AStreamThatFailsWhilePlayingIsNamedOnceAndThePicturesPlayToTheEnd) {
  const QString file = WithDamagedSound(true);
  ASSERT_FALSE(file.isEmpty());
  SDXMediaPlayClass* p = window_->Player();
  p->PlayOnFromSelStart = false;  // the end ends playback (no loop)
  ASSERT_TRUE(window_->OpenMediaFile(file, false));
  ASSERT_TRUE(RunEventsUntil([&] { return !boxes_.isEmpty(); }, 8000)) << p->StateCode;
  ASSERT_EQ(boxes_.size(), 1) << boxes_.join('\n').toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("stopped"))) << boxes_[0].toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("#1 audio (aac) : No valid frames decoded"))) << boxes_[0].toStdString();
  EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode == 3; }, 10000)) << p->StateCode;
  int64_t frames = 0;
  ASSERT_NE(p->VideoRenderer, nullptr);
  ASSERT_TRUE(GstVideoRendererFrames(p->VideoRenderer, &frames, nullptr));
  EXPECT_GT(frames, 25);  // of 50 (a loaded machine drops late ones)
  EXPECT_EQ(p->AudioRenderer, nullptr);
  // The source and the decoder both reported the failure: it is named once.
  test::RunEventsFor(300);
  EXPECT_EQ(boxes_.size(), 1) << boxes_.join('\n').toStdString();
}

// A Matroska file of H.264 pictures and AAC sound lasting `seconds`.
QString H264AacMatroska(int seconds) {
  const std::string d = std::to_string(seconds);
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + d, "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", "-f", "matroska"},
      "mkv"));
}

// The first element of the pipeline (its bins searched) whose class names
// `klass` (e.g. "Decoder/Audio"); a reference, or null.
GstElement* PipelineElementOfClass(GstElement* pipeline, const char* klass) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    const gchar* k = f ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (k && std::strstr(k, klass)) found = GST_ELEMENT(gst_object_ref(e));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// A sound path that loses its link while the file plays, through nothing
// the player did (here the decoder's output is unlinked behind its back):
// the stream is named as stopped, with why, and the pictures play on.
TEST_F(UnplayableStreamWindowTest, ASoundPathUnlinkedWhilePlayingIsNamedAndThePicturesPlayOn) {
  const QString file = H264AacMatroska(8);
  SDXMediaPlayClass* p = window_->Player();
  ASSERT_TRUE(window_->OpenMediaFile(file, false));
  ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 5; }, 8000)) << p->StateCode;
  // Well past the start and its seek: no change of the player's is under way.
  double pos = 0;
  ASSERT_TRUE(RunEventsUntil([&] { return p->GetPosition(&pos) && pos > 2.0; }, 10000)) << pos;
  ASSERT_TRUE(boxes_.isEmpty()) << boxes_.join('\n').toStdString();
  GstElement* decoder = PipelineElementOfClass(GstGraphPipeline(p->Graph), "Decoder/Audio");
  ASSERT_NE(decoder, nullptr);
  GstPad* src = gst_element_get_static_pad(decoder, "src");
  ASSERT_NE(src, nullptr);
  GstPad* peer = gst_pad_get_peer(src);
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(gst_pad_unlink(src, peer));
  gst_object_unref(peer);
  gst_object_unref(src);
  gst_object_unref(decoder);

  ASSERT_TRUE(RunEventsUntil([&] { return !boxes_.isEmpty(); }, 8000)) << p->StateCode;
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("stopped"))) << boxes_[0].toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("#1 audio (aac) : "))) << boxes_[0].toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("not-linked"))) << boxes_[0].toStdString();
  int64_t before = 0, frames = 0;
  ASSERT_TRUE(GstVideoRendererFrames(p->VideoRenderer, &before, nullptr));
  EXPECT_TRUE(RunEventsUntil(
      [&] { return p->StateCode == 5 && GstVideoRendererFrames(p->VideoRenderer, &frames, nullptr) && frames > before + 10; },
      8000))
      << p->StateCode << " frames " << before << " -> " << frames;
  EXPECT_EQ(boxes_.size(), 1) << boxes_.join('\n').toStdString();
}

// A path whose data stops being taken in the middle of the file, after its
// pictures or sound played: the sound decoder's input refuses the data as not
// negotiated (a format change nothing downstream takes), or the picture
// decoder fails (it posts its error and its input answers with an error, as
// a decoder does that gives up on its data). The source of the stream then
// stops with an internal data-flow error. The stream is named once, with
// why, and the other stream plays on.
TEST_F(UnplayableStreamWindowTest, AStreamFailingInTheMiddleOfTheFileIsNamedOnceAndTheOtherPlaysOn) {
  const QString file = H264AacMatroska(20);
  struct Case {
    const char* decoderClass;
    GstFlowReturn flow;
    bool decoderPostsError;
    const char* named;   // the stream as the box names it
    const char* reason;  // part of the reason the box gives
  };
  const Case cases[] = {
      {"Decoder/Audio", GST_FLOW_NOT_NEGOTIATED, false, "#1 audio (aac) : ", "not-negotiated"},
      {"Decoder/Video", GST_FLOW_ERROR, true, "#0 video (h264) : ", "Decoding failed"},
  };
  SDXMediaPlayClass* p = window_->Player();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoderClass);
    boxes_.clear();
    ASSERT_TRUE(window_->OpenMediaFile(file, false));
    ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 5; }, 8000)) << p->StateCode;
    auto pictures = [&] {
      int64_t n = -1;
      if (p->VideoRenderer) GstVideoRendererFrames(p->VideoRenderer, &n, nullptr);
      return n;
    };
    auto sound = [&] {
      int64_t n = -1;
      if (p->AudioRenderer) GstAudioRendererBuffers(p->AudioRenderer, &n);
      return n;
    };
    // Both played for a while, well past the start and its seek.
    double pos = 0;
    ASSERT_TRUE(RunEventsUntil([&] { return p->GetPosition(&pos) && pos > 2.0 && pictures() > 25 && sound() > 25; },
                               10000))
        << pos;
    ASSERT_TRUE(boxes_.isEmpty()) << boxes_.join('\n').toStdString();
    GstElement* decoder = PipelineElementOfClass(GstGraphPipeline(p->Graph), c.decoderClass);
    ASSERT_NE(decoder, nullptr);
    GstPad* in = gst_element_get_static_pad(decoder, "sink");
    ASSERT_NE(in, nullptr);
    struct Fault {
      GstElement* decoder;
      GstFlowReturn flow;
      bool postsError;
      bool posted;
    };
    auto* fault = new Fault{decoder, c.flow, c.decoderPostsError, false};
    gst_pad_add_probe(
        in, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto* f = static_cast<Fault*>(data);
          if (f->postsError && !f->posted) {
            f->posted = true;
            GError* err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "Decoding failed");
            gst_element_post_message(f->decoder, gst_message_new_error(GST_OBJECT(f->decoder), err, "test"));
            g_error_free(err);
          }
          gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
          GST_PAD_PROBE_INFO_DATA(info) = nullptr;
          GST_PAD_PROBE_INFO_FLOW_RETURN(info) = f->flow;
          return GST_PAD_PROBE_HANDLED;
        },
        fault, [](gpointer data) { delete static_cast<Fault*>(data); });
    gst_object_unref(in);
    gst_object_unref(decoder);

    ASSERT_TRUE(RunEventsUntil([&] { return !boxes_.isEmpty(); }, 8000)) << p->StateCode;
    EXPECT_TRUE(boxes_[0].contains(QStringLiteral("stopped"))) << boxes_[0].toStdString();
    EXPECT_TRUE(boxes_[0].contains(QLatin1String(c.named))) << boxes_[0].toStdString();
    EXPECT_TRUE(boxes_[0].contains(QLatin1String(c.reason))) << boxes_[0].toStdString();
    // The other stream goes on; the failed one is named once however many
    // elements reported it.
    const bool soundFailed = std::strcmp(c.decoderClass, "Decoder/Audio") == 0;
    const int64_t before = soundFailed ? pictures() : sound();
    EXPECT_TRUE(RunEventsUntil(
        [&] { return p->StateCode == 5 && (soundFailed ? pictures() : sound()) > before + 20; }, 8000))
        << p->StateCode << ": " << before << " -> " << (soundFailed ? pictures() : sound());
    EXPECT_EQ(boxes_.size(), 1) << boxes_.join('\n').toStdString();
    p->Close(0);
  }
}

// Without pictures, the failed sound leaves nothing to play: playback stops
// instead of saying "Playing..." for good.
TEST_F(UnplayableStreamWindowTest, TheOnlyStreamFailingWhilePlayingStopsPlayback) {
  const QString file = WithDamagedSound(false);
  ASSERT_FALSE(file.isEmpty());
  ASSERT_TRUE(window_->OpenMediaFile(file, false));
  SDXMediaPlayClass* p = window_->Player();
  ASSERT_TRUE(RunEventsUntil([&] { return !boxes_.isEmpty(); }, 8000)) << p->StateCode;
  EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode != 5; }, 5000)) << p->StateCode;
  auto* state = window_->findChild<QLabel*>(QStringLiteral("PlayStateMsg"));
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->text().contains(QStringLiteral("Playing"))) << state->text().toStdString();
  ASSERT_EQ(boxes_.size(), 1) << boxes_.join('\n').toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("#0 audio (aac) : "))) << boxes_[0].toStdString();
}

}  // namespace
}  // namespace orv
