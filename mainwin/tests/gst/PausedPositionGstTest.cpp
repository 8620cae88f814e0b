// The position the main window shows and marks with, against the picture the
// real player (GStreamer, headless) shows: after a pause during playback, and
// around the selection-mark buttons and keys, in MP4, Matroska and AVI files.
// Every picture of the fixture carries its own number in its brightness, so
// the test reads which picture is on the screen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

#include <unistd.h>

#include "controls/KsTrackBar.h"
#include "mainwin/MainWin.h"
#include "mainwin/WorkWindows.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/PdceWizardW.h"
#include "project/PreviewWin.h"
#include "mainwin/tests/gst/GstWindowTest.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ui/UiTestApp.h"

// GStreamer's plugins and the font configuration allocate once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

using test::RunEventsUntil;

constexpr double kFrame = 0.04;  // 25 pictures per second
constexpr int kCycle = 25;       // the brightness repeats every 25 pictures
constexpr int kLumaStep = 8;     // from one picture to the next

// Four seconds of flat pictures whose brightness tells the picture number
// (modulo 25), with a keyframe each second. The steps are wide enough for
// any colour conversion's rounding to read the right number.
QString NumberedFixture(const std::string& extension) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=4,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4"};
  if (extension == "avi") {
    args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "2", "-g", "25", "-c:a", "pcm_s16le"});
  } else if (extension == "vob") {
    // MPEG-2 in a program stream, pictures of a few container packets each
    // (noise around the numbered middle), as on a disc: a picture's time is
    // in the packet where it starts, which mostly begins with the end of the
    // picture before it.
    args[3] = "color=c=black:s=160x120:r=25:d=4,format=yuv420p,geq=lum='if(lt(abs(X-W/2)\\,24)*lt(abs(Y-H/2)\\,24)"
              "\\,mod(N\\,25)*8+20\\,random(1)*255)':cb=128:cr=128";
    args.insert(args.end(), {"-c:v", "mpeg2video", "-q:v", "2", "-g", "12", "-bf", "2", "-c:a", "mp2"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "8", "-bf", "0", "-g", "25",
                             "-pix_fmt", "yuv420p", "-c:a", extension == "mkv" ? "libvorbis" : "aac"});
  }
  args.insert(args.end(), {"-shortest", "-f", extension == "mkv" ? "matroska" : extension});
  return QString::fromStdString(test::MakeFixture(args, extension));
}

class PlayerWindowTest : public test::GstWindowFixture {
 protected:
  void SetUp() override {
    test::GstWindowFixture::SetUp();
    // Frame-step clicks are told apart from a held button by this clock.
    window_->StampClock = [this] { return stamp_; };
  }
  // The number (modulo 25) of the picture on the screen; -1 without one.
  int ShownPicture() { return test::ShownNumberedPicture(player_, kLumaStep); }
  // The picture the given time falls in, with the same numbering.
  static int PictureAt(double seconds) {
    return static_cast<int>(std::floor(seconds / kFrame + 1e-6)) % kCycle;
  }
  void PlayThenPauseAfter(double seconds) {
    Click("BtnPlay");
    ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying(); }, 30000));
    ASSERT_TRUE(RunEventsUntil([&] { return Position() >= seconds; }, 30000));
    Click("BtnPause");
    ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
    Settle();
  }

  uint32_t stamp_ = 100000;
};

class PausedPositionTest : public PlayerWindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PlayerWindowTest::SetUp();
    file_ = NumberedFixture(GetParam());
    Open(file_);
  }
  // Whether `seconds` is the start of one of the file's pictures (as ffprobe
  // reads them), within a millisecond.
  bool IsPictureStart(double seconds) const {
    const std::string text = test::Ffprobe(
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0"},
        file_.toStdString());
    for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts))
      if (std::fabs(line.toDouble() - seconds) < 0.001) return true;
    return false;
  }
  QString file_;
};

// A pause during playback leaves the position on the picture the window shows,
// at its start, and the end mark takes that very time.
TEST_P(PausedPositionTest, PauseShowsThePictureAtThePosition) {
  PlayThenPauseAfter(1.0);
  const double pos = Position();
  EXPECT_EQ(ShownPicture(), PictureAt(pos)) << "position " << pos;
  // The position is a picture's start, not a moment inside it.
  EXPECT_TRUE(IsPictureStart(pos)) << pos;
  Click("BtnSelEnd");
  Settle();
  EXPECT_DOUBLE_EQ(player_->SelEnd, pos);
  EXPECT_DOUBLE_EQ(Position(), pos);
  EXPECT_EQ(ShownPicture(), PictureAt(pos));
}

// The end marked while playing is the start of the picture on the screen
// then: the player pauses for the mark, and the pause keeps that picture.
// How far that picture trails the clock depends on how fast the machine
// draws, so no bound is set on it.
TEST_P(PausedPositionTest, EndMarkedWhilePlayingIsAPictureStart) {
  Click("BtnPlay");
  ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying(); }, 30000));
  ASSERT_TRUE(RunEventsUntil([&] { return Position() >= 1.0; }, 30000));
  Click("BtnSelEnd");
  const double end = player_->SelEnd;
  EXPECT_GT(end, 0.0);
  EXPECT_TRUE(IsPictureStart(end)) << end;
  EXPECT_TRUE(player_->IsPlaying());
  Click("BtnPause");
  Settle();
}

// Setting a mark never moves the position or the picture: by the buttons and
// by their keys, after a pause, after frame steps and after seeks into the
// middle of a picture.
TEST_P(PausedPositionTest, MarksLeaveThePositionAndPictureWhereTheyAre) {
  PlayThenPauseAfter(1.5);
  struct Move {
    const char* what;
    std::function<void()> go;
  };
  auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods) {
    window_->activateWindow();
    QTest::keyClick(window_.get(), k, mods);
  };
  const std::vector<Move> moves = {
      {"after the pause", [] {}},
      {"after two frame steps", [&] {
         for (int i = 0; i < 2; ++i) {
           stamp_ += 1000;
           Click("BtnNext");
           Settle();
         }
       }},
      {"after quick steps (a scrub)", [&] {
         for (int i = 0; i < 3; ++i) {
           stamp_ += 20;
           Click("BtnNext");
         }
       }},
      {"after a seek", [&] { ASSERT_TRUE(player_->SetPosition(3.1)); }},
      // Into the second half of the picture before a keyframe: the picture
      // holding the time shows, not the key.
      {"after a seek just before a keyframe", [&] { ASSERT_TRUE(player_->SetPosition(2.99)); }},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    m.go();
    Settle();
    // On a busy machine the last picture of a scrub can reach the window a
    // little after the graph settles: the position and the picture only have
    // to come to agree (a wrong pair never does).
    double pos = -1;
    int picture = -1;
    RunEventsUntil(
        [&] {
          pos = Position();
          picture = ShownPicture();
          return picture == PictureAt(pos);
        },
        30000);
    EXPECT_EQ(picture, PictureAt(pos)) << "position " << pos;
    struct Mark {
      const char* how;
      std::function<void()> press;
      bool end;
    };
    const std::vector<Mark> marks = {
        {"start button", [&] { Click("BtnSelStart"); }, false},
        {"end button", [&] { Click("BtnSelEnd"); }, true},
        {"start key", [&] { key(Qt::Key_Left, Qt::AltModifier); }, false},
        {"end key", [&] { key(Qt::Key_Right, Qt::AltModifier); }, true},
    };
    for (const Mark& mark : marks) {
      SCOPED_TRACE(mark.how);
      mark.press();
      Settle();
      EXPECT_DOUBLE_EQ(mark.end ? player_->SelEnd : player_->SelStart, pos);
      EXPECT_DOUBLE_EQ(Position(), pos);
      EXPECT_EQ(ShownPicture(), picture);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, PausedPositionTest, ::testing::Values("mp4", "mkv", "avi"),
                         [](const auto& info) { return std::string(info.param); });

// The number (modulo 25) of the picture on screen at `seconds`: the last
// picture that starts at or before it.
int PictureOn(const std::vector<double>& starts, double seconds) {
  const auto it = std::upper_bound(starts.begin(), starts.end(), seconds + 1e-6);
  if (it == starts.begin()) return -1;
  return static_cast<int>(std::distance(starts.begin(), it) - 1) % kCycle;
}

bool StartsAPicture(const std::vector<double>& starts, double seconds) {
  for (double t : starts)
    if (std::fabs(t - seconds) < 0.001) return true;
  return false;
}

// An MPEG-2 program stream, whose pictures mostly carry no time of their own
// and whose sound starts a little before the pictures: twenty pauses during
// playback each leave the position at the start of the picture on screen.
TEST_F(PlayerWindowTest, EachPauseInAProgramStreamShowsThePictureAtThePosition) {
  const QString file = NumberedFixture("vob");
  Open(file);
  const std::vector<double> starts = test::PictureStarts(file);
  ASSERT_GT(starts.size(), 90u);
  ASSERT_GT(starts.front(), 0.0) << "the fixture's pictures start after its sound";
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("pause " + std::to_string(i + 1));
    PlayThenPauseAfter(0.15 + 0.17 * i);
    double pos = -1;
    int picture = -1;
    // The picture of the settled pause may reach the window a little after
    // the graph settled: the two only have to come to agree.
    RunEventsUntil(
        [&] {
          pos = Position();
          picture = ShownPicture();
          return picture == PictureOn(starts, pos);
        },
        30000);
    EXPECT_EQ(picture, PictureOn(starts, pos)) << "position " << pos;
    EXPECT_TRUE(StartsAPicture(starts, pos)) << "position " << pos;
  }
}

// Plain numbered MPEG-2 program streams as a disc authoring tool writes them
// (small and larger pictures, with and without B pictures): so many pictures
// begin in one container packet that most carry no time of their own, and
// the packet's time belongs to the first picture starting in it. Paused at
// twenty positions, the picture on screen is the one whose span holds the
// position, counted from the first picture.
TEST_F(PlayerWindowTest, PausedSeeksInPlainProgramStreamsShowThePictureOfThePosition) {
  struct Vob {
    const char* size;
    const char* bframes;
  };
  for (const Vob& v : {Vob{"64x48", "0"}, Vob{"64x48", "2"}, Vob{"320x240", "0"}, Vob{"320x240", "2"}}) {
    SCOPED_TRACE(std::string(v.size) + ", " + v.bframes + " B pictures");
    const QString file = QString::fromStdString(test::MakeFixture(
        {"-f", "lavfi", "-i",
         std::string("color=c=black:s=") + v.size + ":r=25:d=9,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=9", "-c:v", "mpeg2video", "-bf",
         v.bframes, "-c:a", "mp2", "-shortest", "-f", "vob"},
        "vob"));
    Open(file);
    // The player's time line starts with the file's first stream; the first
    // picture may begin a little later.
    const double fileStart = QString::fromStdString(test::Ffprobe(
                                 {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0"},
                                 file.toStdString()))
                                 .trimmed()
                                 .toDouble();
    const double videoStart = QString::fromStdString(test::Ffprobe({"-v", "error", "-select_streams", "v:0",
                                                                    "-show_entries", "stream=start_time", "-of",
                                                                    "csv=p=0"},
                                                                   file.toStdString()))
                                  .section(',', 0, 0)
                                  .trimmed()
                                  .toDouble() -
                              fileStart;
    ASSERT_GE(videoStart, 0.0);
    ASSERT_LT(videoStart, kFrame);
    for (int i = 0; i < 20; ++i) {
      const double at = 0.37 + 0.4 * i;
      SCOPED_TRACE("paused at " + std::to_string(at));
      ASSERT_TRUE(player_->SetPosition(at));
      Settle();
      // A position within a millisecond of a picture's start shows that
      // picture (positions travel in whole milliseconds).
      const int expected = PictureAt(at - videoStart + 0.001);
      int picture = -1;
      // The settled picture may reach the window a little after the graph.
      RunEventsUntil(
          [&] {
            picture = ShownPicture();
            return picture == expected;
          },
          5000);
      EXPECT_EQ(picture, expected) << "paused at " << at;
    }
  }
}

// A click on the seek bar beside its thumb, in a paused file of a minute:
// the picture on screen is the one at the position the click sought.
TEST_F(PlayerWindowTest, SeekBarClickShowsThePictureAtThePosition) {
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=60,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128",
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset",
       "veryfast", "-qp", "8", "-g", "250", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4"},
      "mp4"));
  Open(file);
  const std::vector<double> starts = test::PictureStarts(file);
  ASSERT_GT(starts.size(), 1400u);
  ASSERT_TRUE(player_->SetPosition(15.80));
  Settle();
  auto* bar = window_->findChild<TKsTrackBar*>(QStringLiteral("SeekTrack"));
  ASSERT_NE(bar, nullptr);
  // Beside the thumb on either side, a few pixels off: each lands inside a
  // picture rather than on its start.
  for (int offset : {-2, -7, 3, -4}) {
    SCOPED_TRACE("click " + std::to_string(offset) + " px beside the thumb");
    const QRect thumb = bar->ThumbRect();
    const int x = offset < 0 ? thumb.left() + offset : thumb.right() + offset;
    const double before = Position();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, thumb.center().y()));
    Settle();
    double pos = -1;
    int picture = -1;
    RunEventsUntil(
        [&] {
          pos = Position();
          picture = ShownPicture();
          return picture == PictureOn(starts, pos);
        },
        30000);
    EXPECT_NE(pos, before) << "the click sought nowhere";
    EXPECT_EQ(picture, PictureOn(starts, pos)) << "position " << pos;
  }
}

// A clip's time line on its tile, as the user reads it, for clips of whole
// files and of ranges marked by keys after frame steps, at 25 and 29.97
// pictures per second: a clip never reads a second shorter than it is.
TEST_F(PlayerWindowTest, ClipTimesReadTheWholeSecondsOfTheClip) {
  struct File {
    const char* rate;
    int frames;
    const char* container;
  };
  const File files[] = {{"25", 50, "mp4"}, {"30000/1001", 60, "mp4"}, {"25", 50, "mkv"}, {"30000/1001", 60, "mkv"}};
  auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods) {
    window_->activateWindow();
    QTest::keyClick(window_.get(), k, mods);
    Settle();
  };
  for (const File& f : files) {
    SCOPED_TRACE(std::string(f.rate) + " " + f.container);
    const std::string frames = std::to_string(f.frames);
    window_->ClipList()->Clear();
    Open(QString::fromStdString(test::MakeFixture(
        {"-f", "lavfi", "-i", std::string("testsrc=size=64x48:rate=") + f.rate, "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-frames:v", frames, "-c:v", "libx264", "-preset", "ultrafast",
         "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", f.container == std::string("mkv") ? "libvorbis" : "aac",
         "-shortest", "-f", f.container == std::string("mkv") ? "matroska" : f.container},
        f.container)));
    const double length = f.frames * (f.frames == 60 ? 1.001 / 30 : 0.04);  // 2.000 and 2.002 s
    // The whole file: its selection after the open.
    EXPECT_NEAR(player_->SelEnd - player_->SelStart, length, 0.03);
    Click("BtnAddClip");
    Settle();
    ASSERT_EQ(window_->ClipList()->GetCount(), 1);
    const SClipItem* whole = window_->ClipList()->GetItem(0);
    EXPECT_GE(whole->Duration(), 2000);
    EXPECT_TRUE(whole->TileText2().endsWith(QStringLiteral("(00:02)"))) << whole->TileText2().toStdString();
    EXPECT_EQ(whole->TileText2().left(19), QStringLiteral("0:00:00 - 0:00:02 ("));
    // Marks by keys: the start on the first picture, the end after frame steps.
    ASSERT_TRUE(player_->SetPosition(0));
    Settle();
    key(Qt::Key_Left, Qt::AltModifier);
    for (int i = 0; i < f.frames - 1; ++i) {
      stamp_ += 1000;
      Click("BtnNext");
      Settle();
    }
    // The position stands at the start of the picture on the screen: the
    // last picture's, or in a Matroska file whose pictures start a few
    // milliseconds after its sound the one before it (the first step from 0
    // stays inside the first picture).
    const double last = Position();
    const std::vector<double> pictureStarts = test::PictureStarts(window_->Player()->FileName);
    ASSERT_EQ(pictureStarts.size(), static_cast<size_t>(f.frames));
    EXPECT_TRUE(StartsAPicture(pictureStarts, last)) << last;
    EXPECT_GE(last + 0.001, pictureStarts[pictureStarts.size() - 2]) << last;
    key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(player_->SelEnd, last);
    Click("BtnAddClip");
    Settle();
    ASSERT_EQ(window_->ClipList()->GetCount(), 2);
    const SClipItem* marked = window_->ClipList()->GetItem(1);
    // Up to the millisecond the last picture starts in: one picture short
    // of two seconds.
    EXPECT_EQ(marked->Duration(), static_cast<int32_t>(std::floor(last * 1000 + 0.01)));
    EXPECT_TRUE(marked->TileText2().endsWith(QStringLiteral("(00:01)"))) << marked->TileText2().toStdString();
  }
}

// MPEG-4 Part 2 with B pictures in AVI, as ffmpeg writes it with MP3 sound:
// the file stores its pictures in decode order and no presentation times.
// Paused after playing, after frame steps and after a step back to a
// keyframe, the position is the start of the picture on the screen, and the
// marks take it; the clip produced from those marks holds every picture
// from the start mark's to the one before the end mark's.
TEST_F(PlayerWindowTest, AviWithBFramesPausesStepsAndMarksOnThePictureShown) {
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=8,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128",
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8", "-c:v", "mpeg4", "-q:v", "2", "-bf",
       "2", "-g", "12", "-sc_threshold", "1000000000", "-c:a", "libmp3lame", "-shortest", "-f", "avi"},
      "avi"));
  ASSERT_FALSE(file.isEmpty());
  // B pictures in the file, stored after the pictures they are shown before.
  ASSERT_NE(test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of",
                           "csv=p=0"},
                          file.toStdString())
                .find('B'),
            std::string::npos);
  Open(file);
  auto agree = [&](const std::string& when) {
    SCOPED_TRACE(when);
    double pos = -1;
    int picture = -1;
    // The settled picture may reach the window a little after the graph.
    RunEventsUntil(
        [&] {
          pos = Position();
          picture = ShownPicture();
          return picture == PictureAt(pos);
        },
        30000);
    EXPECT_EQ(picture, PictureAt(pos)) << "position " << pos;
    // A picture's start (the pictures are 40 ms apart from 0 on).
    EXPECT_NEAR(pos / kFrame, std::round(pos / kFrame), 0.001 / kFrame) << "position " << pos;
    return pos;
  };
  PlayThenPauseAfter(1.0);
  double pos = agree("paused after playing");
  for (int i = 0; i < 3; ++i) {
    stamp_ += 1000;
    Click("BtnNext");
    Settle();
    const double next = agree("after frame step " + std::to_string(i + 1));
    EXPECT_NEAR(next, pos + kFrame, 0.001);
    pos = next;
  }
  Click("BtnPrevKey");
  Settle();
  agree("after a step back to a keyframe");
  // Marks on pictures of two groups, set after frame steps.
  for (int i = 0; i < 5; ++i) {
    stamp_ += 1000;
    Click("BtnNext");
    Settle();
  }
  const double start = agree("before the start mark");
  Click("BtnSelStart");
  Settle();
  EXPECT_DOUBLE_EQ(player_->SelStart, start);
  for (int i = 0; i < 20; ++i) {
    stamp_ += 1000;
    Click("BtnNext");
    Settle();
  }
  const double end = agree("before the end mark");
  Click("BtnSelEnd");
  Settle();
  EXPECT_DOUBLE_EQ(player_->SelEnd, end);
  EXPECT_EQ(ShownPicture(), PictureAt(end));
  Click("BtnAddClip");
  Settle();
  ASSERT_EQ(window_->ClipList()->GetCount(), 1);

  // Produced into AVI by the wizard, with its proposals.
  QString produced;
  TORVEWin::WorkWindowRunner = [&](QDialog* dialog) {
    auto* wizard = dynamic_cast<TPdceWizardW*>(dialog);
    ASSERT_NE(wizard, nullptr);
    wizard->ShowMessage = [&](const QString& t) { boxes_ << t; };
    wizard->AskYesNo = [](const QString&) { return true; };
    wizard->ChkOpenOutputFile->setChecked(false);
    wizard->ChkOpenOutputFile2->setChecked(false);
    wizard->BtnProduce->click();
    EXPECT_TRUE(RunEventsUntil([&] { return wizard->Producing == 0; }, 60000));
    test::RunEventsFor(100);
    produced = wizard->DestPath;
  };
  window_->ProduceMediaFile();
  TORVEWin::WorkWindowRunner = nullptr;
  ASSERT_FALSE(produced.isEmpty());
  struct Remove {
    QString path;
    ~Remove() { QFile::remove(path); }
  } remove{produced};
  ASSERT_TRUE(QFileInfo::exists(produced)) << produced.toStdString();
  // The produced pictures by their numbers (modulo 25), counted on from the
  // clip's first picture, which is the start mark's or a key before it.
  const std::string lumas = test::Ffprobe(
      {"-f", "lavfi", "-show_entries", "frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"},
      "movie=" + produced.toStdString() + ",crop=4:4:30:22,signalstats");
  const int first = static_cast<int>(std::lround(start / kFrame)), last = static_cast<int>(std::lround(end / kFrame)) - 1;
  std::vector<int> numbers;
  std::string shown;
  for (const QString& line : QString::fromStdString(lumas).split('\n', Qt::SkipEmptyParts)) {
    const int residue = static_cast<int>(std::lround((line.toDouble() - 20.0) / kLumaStep));
    // The first picture lies at or up to a group before the start mark;
    // each later one after the one before.
    int n = numbers.empty() ? first - ((first - residue) % kCycle + kCycle) % kCycle : numbers.back() + 1;
    while (((n - residue) % kCycle + kCycle) % kCycle != 0) ++n;
    numbers.push_back(n);
    shown += std::to_string(n) + " ";
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_LE(numbers.front(), first) << shown;
  for (int n = first; n <= last; ++n)
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), n), numbers.end()) << "picture " << n << " missing: " << shown;
  // In order, none left out between the first and the last marked picture.
  for (size_t i = 1; i < numbers.size() && numbers[i] <= last; ++i)
    EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << shown;
}

// The numbered pictures at 25 a second with a tone, in one of the
// containers the seek bar is tried on, `seconds` long. A keyframe every two
// seconds.
QString NumberedFile(const std::string& container, int seconds) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",
      "color=c=black:s=64x48:r=25:d=" + std::to_string(seconds) +
          ",format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128",
      "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)};
  struct Muxing {
    const char* container;
    std::vector<std::string> codecs;
    const char* format;
  };
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "veryfast", "-qp", "8", "-g", "50",
                                         "-pix_fmt", "yuv420p"};
  auto with = [](std::vector<std::string> v, std::initializer_list<std::string> more) {
    v.insert(v.end(), more);
    return v;
  };
  const Muxing muxings[] = {
      {"mp4", with(h264, {"-c:a", "aac"}), "mp4"},
      {"mkv", with(h264, {"-c:a", "libvorbis"}), "matroska"},
      {"ts", with(h264, {"-c:a", "mp2"}), "mpegts"},
      {"avi", {"-c:v", "mpeg4", "-q:v", "2", "-g", "50", "-c:a", "libmp3lame"}, "avi"},
  };
  for (const Muxing& m : muxings) {
    if (container != m.container) continue;
    args.insert(args.end(), m.codecs.begin(), m.codecs.end());
    args.push_back("-shortest");
    args.insert(args.end(), {"-f", m.format});
    return QString::fromStdString(test::MakeFixture(args, container));
  }
  return {};
}

// The clock text of the position label for a position (before the length).
QString ClockText(double seconds) {
  const auto ms = static_cast<uint32_t>(std::trunc(std::max(0.0, seconds) * 1000));
  return QString::asprintf("%u:%02u:%02u.%02u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 / 10);
}

class SeekBarContainerTest : public PlayerWindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  TKsTrackBar* SeekBar() {
    auto* bar = window_->findChild<TKsTrackBar*>(QStringLiteral("SeekTrack"));
    EXPECT_NE(bar, nullptr);
    return bar;
  }
  // The clock part of the position label.
  QString LabelClock() {
    auto* label = window_->findChild<QLabel*>(QStringLiteral("CurrentTimeCap"));
    EXPECT_NE(label, nullptr);
    return label ? label->text().section(QStringLiteral(" / "), 0, 0) : QString();
  }
  // Waits until the position is a picture's start, the picture on screen is
  // the one there and the label reads the position (the picture and the
  // label of a paused seek come a little after the graph settled; a wrong
  // triple never agrees). Answers the position.
  double SettledPosition(const std::vector<double>& starts, int* picture) {
    double pos = -1;
    RunEventsUntil(
        [&] {
          pos = Position();
          *picture = ShownPicture();
          return *picture == PictureOn(starts, pos) && StartsAPicture(starts, pos) && LabelClock() == ClockText(pos);
        },
        30000);
    return pos;
  }
};

// One spot of the seek bar gives one time, whatever the position before the
// click (far before it, a few seconds before it, far after it): the start of
// the picture at the spot, which the window shows and the position label
// reads; in the middle of the bar and near its right end.
TEST_P(SeekBarContainerTest, OneSeekBarSpotGivesOneTime) {
  const QString file = NumberedFile(GetParam(), 60);
  Open(file);
  const std::vector<double> starts = test::PictureStarts(file);
  ASSERT_GT(starts.size(), 1400u);
  TKsTrackBar* bar = SeekBar();
  ASSERT_NE(bar, nullptr);
  const QRect channel = bar->ChannelRect();
  // A spot a little past the middle, and one near the right end; each lies
  // inside a picture rather than on its start.
  for (const double share : {0.503, 0.9935}) {
    const int x = channel.left() + static_cast<int>(channel.width() * share);
    SCOPED_TRACE("spot at x " + std::to_string(x));
    std::vector<double> landed;
    for (const double from : {0.0, -3.0, 59.0}) {
      // The position before the click: the file's start, 3 s before the
      // spot's time, or its end.
      double before = from;
      if (from < 0) {
        const int spot = static_cast<int>((x > 10 ? x - 10 : x) * 10000.0 / (bar->width() > 20 ? bar->width() - 20 : bar->width()));
        before = std::max(0.0, spot * 0.0001 * player_->Duration + from);
      }
      ASSERT_TRUE(player_->SetPosition(before));
      Settle();
      window_->UpdatePositionDisplay();
      QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, bar->height() / 2));
      Settle();
      int picture = -1;
      const double pos = SettledPosition(starts, &picture);
      EXPECT_EQ(picture, PictureOn(starts, pos)) << "from " << before << ": position " << pos;
      EXPECT_TRUE(StartsAPicture(starts, pos)) << "from " << before << ": position " << pos;
      EXPECT_EQ(LabelClock().toStdString(), ClockText(pos).toStdString()) << "from " << before;
      landed.push_back(pos);
    }
    EXPECT_DOUBLE_EQ(landed[1], landed[0]);
    EXPECT_DOUBLE_EQ(landed[2], landed[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, SeekBarContainerTest, ::testing::Values("mp4", "mkv", "ts", "avi"),
                         [](const auto& info) { return std::string(info.param); });

// At 30000/1001 pictures a second (an x264 MP4 with B pictures), picture
// starts fall between whole milliseconds: a clip's end marked on a picture
// ends before that picture, also where its start lies in the second half of
// a millisecond (picture 256 starts at 8541.87 ms, picture 259 at
// 8641.97 ms), and at 120000/1001 pictures a second, where picture 79
// starts less than a hundredth of a millisecond before a whole one
// (658.9917 ms). Stepped there by frames and marked by the button and by the
// key, the clip's end is the millisecond the picture starts in.
TEST_F(PlayerWindowTest, EndMarkOnA2997PictureEndsTheClipBeforeIt) {
  struct Mark {
    const char* how;
    int picture;  // -1: the first after the keyframe that starts in the last hundredth of a millisecond
    bool byKey;
  };
  struct File {
    const char* rate;
    std::vector<std::string> timing;  // more output options
    int from;                         // a keyframe a little before the marks
    std::vector<Mark> marks;
  };
  const File files[] = {
      {"30000/1001", {}, 240, {Mark{"end button", 256, false}, Mark{"end key", 259, true}}},
      {"120000/1001", {"-r", "120000/1001", "-video_track_timescale", "120000"}, 60, {Mark{"end button", -1, false}}},
  };
  auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods) {
    window_->activateWindow();
    QTest::keyClick(window_.get(), k, mods);
    Settle();
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.rate);
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", std::string("testsrc=size=64x48:rate=") + f.rate + ":duration=10", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
        "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
    args.insert(args.end(), f.timing.begin(), f.timing.end());
    args.insert(args.end(), {"-f", "mp4"});
    const QString file = QString::fromStdString(test::MakeFixture(args, "mp4"));
    Open(file);
    const std::vector<double> starts = test::PictureStarts(file);
    ASSERT_GT(starts.size(), 280u);
    for (Mark m : f.marks) {
      SCOPED_TRACE(m.how);
      for (int n = f.from + 1; m.picture < 0 && n < f.from + 60; ++n) {
        const double ms = starts[size_t(n)] * 1000;
        if (ms - std::floor(ms) > 0.99) m.picture = n;
      }
      ASSERT_GT(m.picture, f.from);
      window_->ClipList()->Clear();
      ASSERT_TRUE(player_->SetPosition(starts[size_t(f.from)]));
      Settle();
      key(Qt::Key_Left, Qt::AltModifier);
      for (int i = f.from; i < m.picture; ++i) {
        stamp_ += 1000;
        Click("BtnNext");
        Settle();
      }
      const double pos = Position();
      ASSERT_NEAR(pos, starts[size_t(m.picture)], 0.0001);
      if (m.byKey) key(Qt::Key_Right, Qt::AltModifier);
      else Click("BtnSelEnd");
      Settle();
      Click("BtnAddClip");
      Settle();
      ASSERT_EQ(window_->ClipList()->GetCount(), 1);
      const int32_t endMs = window_->ClipList()->GetItem(0)->EndTime();
      EXPECT_LT(endMs, starts[size_t(m.picture)] * 1000) << "the clip takes the picture its end names";
      EXPECT_GT(endMs, starts[size_t(m.picture) - 1] * 1000) << "the clip loses the picture before its end";
    }
  }
}

// A clip whose end the preview window moved on by a step of its end arrows
// (into the picture after the clip's last one, not onto a picture's start)
// keeps the end the preview produced, and with it that picture: the main
// window seeks there and marks the end, which stands at the start of the
// picture shown. At 29.97 pictures a second in MP4, 23.976 in Matroska and
// 59.94 in a transport stream.
TEST_F(PlayerWindowTest, EndChangedInThePreviewKeepsThePictureItTakesIn) {
  struct File {
    const char* rate;
    const char* container;
    const char* format;
    const char* audio;
    int picture;  // the first picture after the clip, which the preview's step takes in
  };
  const File files[] = {{"30000/1001", "mp4", "mp4", "aac", 284},
                        {"24000/1001", "mkv", "matroska", "libvorbis", 119},
                        {"60000/1001", "ts", "mpegts", "mp2", 569}};
  TORVEWin::PreviewWindowRunner = RunPreviewWindow;
  struct Reset {
    ~Reset() { TORVEWin::PreviewWindowRunner = nullptr; }
  } reset;
  for (const File& f : files) {
    SCOPED_TRACE(std::string(f.rate) + " " + f.container);
    const QString file = QString::fromStdString(test::MakeFixture(
        {"-f", "lavfi", "-i", std::string("testsrc=size=64x48:duration=12:rate=") + f.rate, "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=12", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
         "-g", "30", "-pix_fmt", "yuv420p", "-c:a", f.audio, "-shortest", "-f", f.format},
        f.container));
    window_->ClipList()->Clear();
    Open(file);
    const std::vector<double> starts = test::PictureStarts(file);
    ASSERT_GT(starts.size(), size_t(f.picture) + 1);
    const double pictureStart = starts[size_t(f.picture)], nextStart = starts[size_t(f.picture) + 1];
    // The clip from the start up to that picture, marked on it.
    ASSERT_TRUE(player_->SetPosition(pictureStart));
    Settle();
    Click("BtnSelEnd");
    Settle();
    Click("BtnAddClip");
    Settle();
    ASSERT_EQ(window_->ClipList()->GetCount(), 1);
    SClipItem* clip = window_->ClipList()->GetItem(0);
    ASSERT_LE(clip->EndTime(), pictureStart * 1000);
    QTest::mouseClick(clip->Tile(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // In the preview: the end one step on, produced, and the clip changed to it.
    int32_t producedEnd = -1;
    int phase = 0, ticks = 0;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      auto* preview = dynamic_cast<TPreviewClipWin*>(QApplication::activeModalWidget());
      if (!preview) return;
      // A run that never gets there closes the window, so the test fails
      // instead of waiting.
      if (++ticks > test::HangBoundMs(120000) / 20 && preview->BtnExtractClose->isEnabled()) {
        preview->BtnExtractClose->click();
        return;
      }
      if (phase == 0) {
        QList<QToolButton*> arrows = preview->PanExtractSelection->findChildren<QToolButton*>();
        std::sort(arrows.begin(), arrows.end(), [](QToolButton* a, QToolButton* b) { return a->x() + a->parentWidget()->x() < b->x() + b->parentWidget()->x(); });
        ASSERT_EQ(arrows.size(), 8);
        QTest::mouseClick(arrows.back(), Qt::LeftButton);  // the end's millisecond step, on
        producedEnd = preview->EndMs;
        QTest::mouseClick(preview->BtnExtractProduce, Qt::LeftButton);
        phase = 1;
      } else if (phase == 1 && preview->BtnExtractAddClip->isEnabled()) {
        QTest::mouseClick(preview->BtnExtractAddClip, Qt::LeftButton);
        phase = 2;
      }
    });
    driver.start();
    // The main window applies the produced range by seeks and marks. On a
    // fast machine the seek's picture is on the screen before the mark is
    // taken; here the mark waits for it, so that it always is.
    window_->Commands().Spy = [&](const QString& handler, const CmdArgs&) {
      if (handler == QLatin1String("MmSelEndClick")) Settle();
      return false;
    };
    auto* item = window_->findChild<QAction*>(QStringLiteral("MmPreviewSelClip"));
    ASSERT_NE(item, nullptr);
    item->trigger();
    window_->Commands().Spy = nullptr;
    driver.stop();
    ASSERT_EQ(phase, 2);
    ASSERT_GT(producedEnd, pictureStart * 1000);
    ASSERT_LT(producedEnd, nextStart * 1000);
    Settle();
    ASSERT_EQ(window_->ClipList()->GetCount(), 1);
    EXPECT_EQ(clip->EndTime(), producedEnd);
    EXPECT_GT(clip->EndTime(), pictureStart * 1000) << "the clip lost the picture the preview took in";
    // The selection ends in that millisecond too (a millisecond before a
    // picture's start, the seek shows that picture, and the end stands at it).
    EXPECT_GE(player_->SelEnd * 1000 + 1e-6, producedEnd);
    EXPECT_LT(player_->SelEnd * 1000, producedEnd + 1);
  }
}

// A clip marked on pictures, its start on a key reached by the next-key
// button and its end by frame steps, with the mark keys, produced by the
// wizard into the source's own container: the output shows the pictures
// from the start mark's to the one before the end mark's, each once and in
// order, and no other (not even for a moment: an MP4 at 30000/1001 pictures
// a second, whose picture starts fall between whole milliseconds). In an
// AVI of MPEG-4 Part 2 with B-frames the key stored in slot 49 shows as
// picture 51, after the two B-frames stored behind it.
TEST_F(PlayerWindowTest, ClipMarkedOnPicturesProducesExactlyThem) {
  struct Case {
    const char* what;
    std::vector<std::string> codec;
    const char* format;
    const char* extension;
    int start, end;  // the pictures the marks are set on (the start on a key)
    bool slotTimed;  // the pictures show in slots from 0 on (the file states no picture times)
  };
  const Case cases[] = {
      {"29.97 MP4",
       {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac"},
       "mp4", "mp4", 240, 255, false},
      {"AVI of MPEG-4 Part 2 with B-frames",
       {"-c:v", "mpeg4", "-q:v", "2", "-bf", "2", "-g", "49", "-c:a", "libmp3lame"}, "avi", "avi", 51, 142, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=10",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.insert(args.end(), {"-shortest", "-f", c.format});
    const QString file = QString::fromStdString(test::MakeFixture(args, c.extension));
    window_->ClipList()->Clear();
    Open(file);
    std::vector<double> starts = test::PictureStarts(file);
    ASSERT_GT(starts.size(), size_t(c.end));
    if (c.slotTimed)
      for (size_t i = 0; i < starts.size(); ++i) starts[i] = i * 1001.0 / 30000;
    auto key = [&](Qt::Key k) {
      window_->activateWindow();
      QTest::keyClick(window_.get(), k, Qt::AltModifier);
      Settle();
    };
    ASSERT_TRUE(player_->SetPosition(starts[size_t(c.start) - 4]));
    Settle();
    Click("BtnNextKey");
    Settle();
    ASSERT_NEAR(Position(), starts[size_t(c.start)], 0.001) << "the key picture";
    key(Qt::Key_Left);
    for (int i = c.start; i < c.end; ++i) {
      stamp_ += 1000;
      Click("BtnNext");
      Settle();
    }
    // The player may time a picture up to a millisecond off the file's own
    // rounding of its edit list.
    ASSERT_NEAR(Position(), starts[size_t(c.end)], 0.001);
    key(Qt::Key_Right);
    Click("BtnAddClip");
    Settle();
    ASSERT_EQ(window_->ClipList()->GetCount(), 1);
    QString produced, log;
    TORVEWin::WorkWindowRunner = [&](QDialog* dialog) {
      auto* wizard = dynamic_cast<TPdceWizardW*>(dialog);
      ASSERT_NE(wizard, nullptr);
      wizard->ShowMessage = [&](const QString& t) { boxes_ << t; };
      wizard->AskYesNo = [](const QString&) { return true; };
      wizard->ChkOpenOutputFile->setChecked(false);
      wizard->ChkOpenOutputFile2->setChecked(false);
      wizard->BtnProduce->click();
      EXPECT_TRUE(RunEventsUntil([&] { return wizard->Producing == 0; }, 60000));
      test::RunEventsFor(100);
      produced = wizard->DestPath;
      log = wizard->PdceStatusDetail->toPlainText();
    };
    window_->ProduceMediaFile();
    TORVEWin::WorkWindowRunner = nullptr;
    ASSERT_TRUE(QFileInfo::exists(produced)) << log.toStdString();
    struct Remove {
      QString path;
      ~Remove() { QFile::remove(path); }
    } remove{produced};
    EXPECT_TRUE(produced.endsWith(QLatin1String(c.extension))) << produced.toStdString();
    const std::vector<std::string> source = test::PictureHashes(file.toStdString());
    const std::vector<std::string> shown = test::PictureHashes(produced.toStdString());
    const std::vector<std::string> expected(source.begin() + c.start, source.begin() + c.end);
    EXPECT_EQ(shown, expected) << test::SourcePictureNumbers(source, shown) << "\n" << log.toStdString();
  }
}

}  // namespace
}  // namespace orv
