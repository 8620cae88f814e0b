// Transport on the scripted graph: steps, jumps to the selection, marking the
// selection and the owner's tick interval, with the player really open.

#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QRegularExpression>

#include "controls/KsTrackBar.h"
#include "player/PlayerControlMath.h"
#include "player/PlayerInputHooks.h"
#include "foundation/TimeFuncs.h"
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "player/tests/PlayerTestRig.h"

namespace orv {
namespace {

class PlayerTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    ScriptedLog().clear();
    InstallScriptedBackEnd(ScriptedGraphSettings{});  // 10 s, seekable
    test::RegisterUsualFilters();
    previous_ = SetMessageBoxPresenter([](QWidget*, const QString&, const QString&, uint32_t) { return IDNO; });
    player_ = std::make_unique<SDXMediaPlayClass>(1);
    player_->SleepFn = [](int) {};
    player_->AutoPlay = false;
    player_->PlayOnFromSelStart = false;
    ASSERT_TRUE(player_->Open(test::Mp4File(), 0, false)) << ScriptedLog().join("\n").toStdString();
    player_->FrameDuration = 0.04;
    player_->OnSeeked = [this](SDXMediaPlayClass*) { ++seeks_; };
  }
  void TearDown() override {
    player_->Close(0);
    player_.reset();
    SetMessageBoxPresenter(previous_);
    test::UnregisterUsualFilters();
    SetAudioRendererDeviceSource(nullptr);
  }
  double Pos() {
    double p = -1;
    EXPECT_TRUE(player_->GetPosition(&p));
    return p;
  }
  test::IsolatedEnv env_;
  MessageBoxPresenter previous_;
  std::unique_ptr<SDXMediaPlayClass> player_;
  int seeks_ = 0;
};

TEST_F(PlayerTransport, StepsClampAndDoNotReportSeeks) {
  SDXMediaPlayClass& p = *player_;
  ASSERT_TRUE(p.CanStep());
  ASSERT_TRUE(p.SetPosition(0.3));
  EXPECT_TRUE(p.StepBack(1, true));
  EXPECT_NEAR(Pos(), 0.0, 1e-6);
  EXPECT_TRUE(p.StepForward(0xA0003, true));
  EXPECT_NEAR(Pos(), 10.0, 1e-6);  // clamped to the duration
  EXPECT_TRUE(p.StepBack(2, true));
  EXPECT_NEAR(Pos(), 9.96, 1e-6);
  EXPECT_EQ(seeks_, 0);

  // Playing: no steps, no jumps to the start.
  ASSERT_TRUE(p.SetPosition(1.0));
  ASSERT_TRUE(p.Play());
  EXPECT_FALSE(p.CanStep());
  EXPECT_FALSE(p.StepForward(1, true));
  EXPECT_FALSE(p.GoToStart());
}

TEST_F(PlayerTransport, SelectionMarksAndJumps) {
  SDXMediaPlayClass& p = *player_;
  ASSERT_TRUE(p.SetPosition(10.001));
  p.SelStart = 10.0;
  p.SelEnd = 10.0;
  EXPECT_TRUE(p.GoToSelStart());
  EXPECT_EQ(seeks_, 0);  // already there: no seek
  p.SelStart = 2.0;
  EXPECT_TRUE(p.GoToSelStart());
  EXPECT_NEAR(Pos(), 2.0, 1e-6);
  EXPECT_EQ(seeks_, 1);

  // A start at or past the end moves the end to the duration.
  p.SelEnd = 3.0;
  ASSERT_TRUE(p.SetPosition(2.995));
  EXPECT_TRUE(p.MarkSelStart());
  EXPECT_DOUBLE_EQ(p.SelEnd, p.Duration);
  ASSERT_TRUE(p.SetPosition(1.0));
  EXPECT_TRUE(p.MarkSelEnd());  // before the start: the start goes to 0
  EXPECT_DOUBLE_EQ(p.SelStart, 0.0);
  EXPECT_NEAR(p.SelEnd, 1.0, 1e-6);
  EXPECT_TRUE(p.HasSelection());
}

TEST_F(PlayerTransport, TimerIntervalByTimeLeft) {
  SDXMediaPlayClass& p = *player_;
  int32_t ms = 0;
  EXPECT_FALSE(p.GetTimerInterval(&ms));
  EXPECT_EQ(ms, 1000);
  p.SelStart = 0;
  p.SelEnd = 5.0;
  struct Row {
    double pos;
    int32_t ms;
  } rows[] = {{3.48, 100}, {4.18, 50}, {4.7, 10}};  // left 1.5, 0.8, 0.28
  for (const Row& r : rows) {
    p.Pause(true);
    ASSERT_TRUE(p.SetPosition(r.pos));
    ASSERT_TRUE(p.Play());
    EXPECT_TRUE(p.GetTimerInterval(&ms));
    EXPECT_EQ(ms, r.ms) << r.pos;
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST_F(PlayerTransport, KeysStepJumpAndToggle) {
  SDXMediaPlayClass& p = *player_;
  ASSERT_TRUE(p.SetPosition(5.0));
  struct Row {
    int key;
    Qt::KeyboardModifiers mods;
    double pos;
  } rows[] = {
      {Qt::Key_PageDown, Qt::NoModifier, 4.0},   {Qt::Key_PageUp, Qt::NoModifier, 5.0},
      {Qt::Key_Left, Qt::NoModifier, 4.96},      {Qt::Key_Left, Qt::ControlModifier, 3.96},
      {Qt::Key_Down, Qt::NoModifier, 3.92},      {Qt::Key_Right, Qt::ControlModifier, 4.92},
      {Qt::Key_Right, Qt::NoModifier, 4.96},     {Qt::Key_Up, Qt::NoModifier, 5.0},
      {Qt::Key_End, Qt::NoModifier, 10.0},       {Qt::Key_Home, Qt::NoModifier, 0.0},
  };
  for (const Row& r : rows) {
    EXPECT_FALSE(p.HandlePlayerKey(r.key, r.mods)) << r.key;
    EXPECT_NEAR(Pos(), r.pos, 1e-6) << r.key;
  }
  int next = 0;
  p.OnKeyNextFrame = [&](SDXMediaPlayClass*) { ++next; };
  EXPECT_FALSE(p.HandlePlayerKey(Qt::Key_Up, Qt::NoModifier));
  EXPECT_EQ(next, 1);
  EXPECT_NEAR(Pos(), 0.0, 1e-6);

  // Another key toggles play and pause; with a modifier it is passed on.
  EXPECT_TRUE(p.HandlePlayerKey(Qt::Key_Space, Qt::ShiftModifier));
  EXPECT_FALSE(p.IsPlaying());
  EXPECT_FALSE(p.HandlePlayerKey(Qt::Key_Space, Qt::NoModifier));
  EXPECT_TRUE(p.IsPlaying());
  EXPECT_FALSE(p.HandlePlayerKey(Qt::Key_Space, Qt::NoModifier));
  EXPECT_FALSE(p.IsPlaying());
}

TEST(PlayerTime, FormatPlayerTime) {
  EXPECT_EQ(FormatPlayerTime(0), "0:00:00.00");
  EXPECT_EQ(FormatPlayerTime(3723456), "1:02:03.45");
  EXPECT_EQ(FormatPlayerTime(4294967295u), "1193:02:47.29");
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST_F(PlayerTransport, KeysReachThePlayerThroughTheBars) {
  SDXMediaPlayClass& p = *player_;
  TKsTrackBar bar, bar2;
  PlayerInputHooks hooks(&p, &bar, &bar2, nullptr);
  auto key = [](QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, k, m);
    QCoreApplication::sendEvent(w, &e);
    return e.isAccepted();
  };
  ASSERT_TRUE(p.SetPosition(5.0));
  key(&bar, Qt::Key_PageDown);
  EXPECT_NEAR(Pos(), 4.0, 1e-6);
  key(&bar2, Qt::Key_End);  // ten seconds on the fine bar: clamped to the end
  EXPECT_NEAR(Pos(), 10.0, 1e-6);
  key(&bar2, Qt::Key_Home);
  EXPECT_NEAR(Pos(), 0.0, 1e-6);
  key(&bar, Qt::Key_Home);  // the main bar's Home is the start
  EXPECT_NEAR(Pos(), 0.0, 1e-6);
  key(&bar, Qt::Key_Space);
  EXPECT_TRUE(p.IsPlaying());
  key(&bar, Qt::Key_Space);
  EXPECT_FALSE(p.IsPlaying());
}

// The renderer's statistics as fast playback reads them: counts the calls and
// answers what the test sets.
class CountingStats : public IKestPresenterStats {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT PrepareSeek() override {
    ++prepared;
    return S_OK;
  }
  HRESULT GetStats(int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4, int32_t* s5) override {
    ++asked;
    *s1 = *s2 = *s3 = *s4 = *s5 = 0;
    return answer;
  }
  uint32_t refs = 1;
  int prepared = 0;
  int asked = 0;
  HRESULT answer = E_FAIL;
};

TEST_F(PlayerTransport, FastPlaybackLooksAtTheRendererEveryThreeSecondsAndEverySeekStartsAnInterval) {
  CountingStats stats;
  player_->PresenterStats = &stats;
  player_->TargetRate = 2.0f;
  player_->RateCheckPos = 0;
  player_->RateCheckTime = TimerStamp() - 5000;

  ASSERT_TRUE(player_->SetPosition(5.0));
  EXPECT_EQ(stats.prepared, 1) << "each seek starts a new interval";
  player_->OnTimer();
  EXPECT_EQ(stats.asked, 1) << "3 s past the last look and 3 s of wall time";
  player_->OnTimer();
  EXPECT_EQ(stats.asked, 2) << "statistics that were not there are asked for again";

  stats.answer = S_OK;
  player_->OnTimer();
  EXPECT_EQ(stats.asked, 3);
  EXPECT_DOUBLE_EQ(player_->RateCheckPos, Pos());
  ASSERT_TRUE(player_->SetPosition(9.0));
  // The last look was just now, however long the machine took to get here.
  player_->RateCheckTime = TimerStamp() + 60000;
  player_->OnTimer();
  EXPECT_EQ(stats.asked, 3) << "less than 3 s of wall time since the last look";

  player_->RateCheckTime = TimerStamp() - 5000;
  ASSERT_TRUE(player_->SetPosition(2.0));
  player_->OnTimer();
  EXPECT_EQ(stats.asked, 3) << "a position before the last look only moves the mark back";
  EXPECT_DOUBLE_EQ(player_->RateCheckPos, Pos());
  EXPECT_EQ(stats.prepared, 3);
  player_->PresenterStats = nullptr;
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Looping at the selection end asks the owner for the keyframe to seek to,
// both at the end of media and when Play starts at the selection end.
TEST_F(PlayerTransport, LoopingSeeksOntoTheKeyTheOwnerChooses) {
  SDXMediaPlayClass& p = *player_;
  p.PlayOnFromSelStart = true;
  p.SelStart = 2.5;
  p.SelEnd = 6.0;
  QList<double> asked;
  p.OnAdjustSeekToKey = [&](SDXMediaPlayClass*, double* s, bool* changed) {
    asked << *s;
    *s = 3.0;
    *changed = true;
  };
  ASSERT_TRUE(p.SetPosition(6.0));
  ASSERT_TRUE(p.Play());
  EXPECT_EQ(asked, QList<double>{2.5});
  EXPECT_NEAR(Pos(), 3.0, 1e-6);
  EXPECT_TRUE(p.IsPlaying());
  const int seeksBefore = seeks_;
  p.HandleEndOfMedia();
  EXPECT_EQ(asked, (QList<double>{2.5, 2.5}));
  EXPECT_NEAR(Pos(), 3.0, 1e-6);
  EXPECT_TRUE(p.IsPlaying());
  EXPECT_EQ(seeks_, seeksBefore + 1);
}

// The end of media reached both ways, by the tick (the position at the end)
// and by the graph's notice, is handled once: the tick's loop seeks back to
// the start, and the graph's end, still unread then, is the end of what
// played before that seek. Paused right after the loop, the player stays
// paused where it is instead of stopping and rewinding.
TEST_F(PlayerTransport, AnEndReportedBeforeTheLoopsSeekIsNotHandledAgain) {
  SDXMediaPlayClass& p = *player_;
  p.PlayOnFromSelStart = true;
  int ended = 0;
  p.OnPlayEnded = [&](SDXMediaPlayClass*) { ++ended; };
  ASSERT_TRUE(p.SetPosition(9.5));
  ASSERT_TRUE(p.Play());
  AdvanceScriptedClock(600);  // past the 10 s end: the graph reports it
  int32_t ms = 0;
  EXPECT_TRUE(p.GetTimerInterval(&ms));  // the tick sees the end first and loops
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(p.IsPlaying());
  ASSERT_TRUE(p.Pause(false));
  ASSERT_TRUE(p.SetPosition(4.0));
  p.ProcessGraphEvents();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(p.StateCode, 4);
  EXPECT_NEAR(Pos(), 4.0, 1e-6);
}

// A pause brings a fast rate back to normal (and key-only delivery off), the
// next Play sets it again; a quiet pause (a restart) keeps it.
TEST_F(PlayerTransport, PauseRestoresTheNormalRateAndPlayTheFastOne) {
  SDXMediaPlayClass& p = *player_;
  QStringList skip;
  p.OnSetSkipRate = [&](SDXMediaPlayClass*, int32_t kind, float rate) { skip << QStringLiteral("%1 %2").arg(kind).arg(rate); };
  auto graphRate = [&] {
    double r = 0;
    EXPECT_TRUE(SUCCEEDED(p.MediaPosition->get_Rate(&r)));
    return r;
  };
  p.Rate = 4.0f;
  ASSERT_TRUE(p.ApplyRate(false, nullptr));
  ASSERT_TRUE(p.Play());
  EXPECT_EQ(p.RatePercent, 400);
  skip.clear();
  ASSERT_TRUE(p.Pause(false));
  EXPECT_EQ(p.RatePercent, 100);
  EXPECT_DOUBLE_EQ(graphRate(), 1.0);
  EXPECT_EQ(skip, QStringList{QStringLiteral("1 1")});
  ASSERT_TRUE(p.Play());
  EXPECT_EQ(p.RatePercent, 400);
  EXPECT_DOUBLE_EQ(graphRate(), 4.0);
  ASSERT_TRUE(p.Pause(true));
  EXPECT_EQ(p.RatePercent, 400) << "a quiet pause is a restart";
}

// A drag pauses a playing graph without leaving the playing state and runs it
// again when the bar is let go; without playback it does nothing.
TEST_F(PlayerTransport, DragPauseHoldsAPlayingGraph) {
  SDXMediaPlayClass& p = *player_;
  ScriptedLog().clear();
  EXPECT_TRUE(p.DragPause(true));
  EXPECT_TRUE(p.DragPause(false));
  EXPECT_FALSE(ScriptedLog().contains(QStringLiteral("pause")));
  ASSERT_TRUE(p.Play());
  ScriptedLog().clear();
  EXPECT_TRUE(p.DragPause(true));
  EXPECT_EQ(p.StateCode, 5);
  EXPECT_EQ(p.RequestedState, 4);
  EXPECT_TRUE(p.DragPause(false));
  EXPECT_EQ(p.RequestedState, 5);
  EXPECT_TRUE(ScriptedLog().contains(QStringLiteral("pause")));
  EXPECT_TRUE(ScriptedLog().contains(QStringLiteral("run")));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A scrub runs a stopped or paused graph (state 8) and ends paused; it is
// refused while playing.
TEST_F(PlayerTransport, ScrubRunsTheGraphAndEndsPaused) {
  SDXMediaPlayClass& p = *player_;
  QList<int32_t> states;
  p.OnStateChange = [&](SDXMediaPlayClass*, int32_t s) { states << s; };
  EXPECT_FALSE(p.EndScrub()) << "no scrub to end";
  ASSERT_TRUE(p.BeginScrub());
  EXPECT_EQ(p.StateCode, 8);
  EXPECT_TRUE(p.BeginScrub()) << "already scrubbing";
  AdvanceScriptedClock(200);
  EXPECT_GT(Pos(), 0.1) << "the graph runs while scrubbing";
  ASSERT_TRUE(p.EndScrub());
  EXPECT_EQ(p.StateCode, 4);
  EXPECT_EQ(p.RequestedState, 4);
  EXPECT_FALSE(p.EndScrub());
  EXPECT_EQ(states, (QList<int32_t>{8, 4}));

  ASSERT_TRUE(p.Play());
  EXPECT_FALSE(p.BeginScrub()) << "playing already";
  EXPECT_EQ(p.StateCode, 5);
  p.OnStateChange = nullptr;
}

// A scrub plays at the rate playback would; ending it pauses at the normal rate.
TEST_F(PlayerTransport, ScrubEndsAtTheNormalRate) {
  SDXMediaPlayClass& p = *player_;
  p.Rate = 4.0f;
  ASSERT_TRUE(p.ApplyRate(false, nullptr));
  ASSERT_TRUE(p.Play());
  ASSERT_TRUE(p.Pause(false));
  ASSERT_EQ(p.RatePercent, 100);
  ASSERT_TRUE(p.BeginScrub());
  EXPECT_EQ(p.RatePercent, 400);
  ASSERT_TRUE(p.EndScrub());
  EXPECT_EQ(p.RatePercent, 100);
}

// Pausing and running seek once to the position they start from, so that
// the graph shows exactly that frame; the same position is not sought twice.
// Stepping back from the paused position is a seek of its own, after which a
// run seeks again.
TEST_F(PlayerTransport, RunAndPauseSeekOnceToTheirPosition) {
  SDXMediaPlayClass& p = *player_;
  ScriptedLog().clear();
  ASSERT_TRUE(p.Play());
  EXPECT_EQ(ScriptedLog().filter("seek").size(), 1) << ScriptedLog().join(", ").toStdString();
  EXPECT_LT(ScriptedLog().indexOf("seek 0"), ScriptedLog().indexOf("run"));
  AdvanceScriptedClock(1000);
  ScriptedLog().clear();
  ASSERT_TRUE(p.Pause(false));
  const QStringList paused = ScriptedLog();
  ASSERT_EQ(paused.filter("seek").size(), 1) << paused.join(", ").toStdString();
  EXPECT_LT(paused.indexOf("pause"), paused.indexOf(paused.filter("seek").first()));
  EXPECT_NEAR(p.LastReseekPos, 1.0, 0.05);
  ScriptedLog().clear();
  ASSERT_TRUE(p.Play());
  EXPECT_TRUE(ScriptedLog().filter("seek").isEmpty()) << "the same position again";
  EXPECT_EQ(p.StateCode, 5);
}

// A renderer that shows one picture, of a fixed time, whatever the clock.
class StillPictureRenderer : public test::RendererFrameStub {
 public:
  StillPictureRenderer(double start, double length) : start_(start), length_(length) {}
  HRESULT GetCurrentFrame(QImage*) override { return E_FAIL; }
  HRESULT GetCurrentFrameTime(int64_t* start, int64_t* length) override {
    *start = std::llround(start_ * 1e7);
    *length = std::llround(length_ * 1e7);
    return S_OK;
  }

 private:
  double start_, length_;
};

// A scrub that ends before its next picture is drawn pauses on the picture
// still shown, which is the one the run started from: the graph is sought
// back to that picture's start, although that position was applied before
// the run. Otherwise the position stays where the clock got to, inside the
// next picture, while the screen shows the one before.
TEST_F(PlayerTransport, AScrubEndingBeforeItsNextPictureGoesBackToThePictureShown) {
  SDXMediaPlayClass& p = *player_;
  auto* renderer = new StillPictureRenderer(1.56, 0.04);
  renderer->AddRef();
  // The graph's renderer comes back however the test ends.
  struct Swap {
    SDXMediaPlayClass& p;
    IBaseFilter* graphRenderer;
    StillPictureRenderer* still;
    ~Swap() {
      p.VideoRenderer = graphRenderer;
      still->Release();
    }
  } swap{p, p.VideoRenderer, renderer};
  p.VideoRenderer = renderer;
  ASSERT_TRUE(p.SetPosition(1.56)) << "a step onto the picture at 1.56 s";
  ASSERT_NEAR(Pos(), 1.56, 1e-6);
  ASSERT_TRUE(p.BeginScrub());
  AdvanceScriptedClock(41);
  ASSERT_GT(Pos(), 1.6) << "the clock reached the next picture";
  ScriptedLog().clear();
  ASSERT_TRUE(p.EndScrub());
  EXPECT_EQ(ScriptedLog().filter("seek").size(), 1) << ScriptedLog().join(", ").toStdString();
  EXPECT_NEAR(Pos(), 1.56, 1e-6);
  // A scrub that ends before the graph moved at all seeks back to where it
  // started too: the graph may be on its way past that position already.
  ScriptedLog().clear();
  ASSERT_TRUE(p.BeginScrub());
  ASSERT_TRUE(p.EndScrub());
  EXPECT_EQ(ScriptedLog().filter("seek"), QStringList{"seek 1560"}) << ScriptedLog().join(", ").toStdString();
  EXPECT_NEAR(Pos(), 1.56, 1e-6);
  // A pause of playback whose clock is the shown picture's start seeks no more.
  ScriptedLog().clear();
  ASSERT_TRUE(p.Play());
  ASSERT_TRUE(p.Pause(false));
  EXPECT_TRUE(ScriptedLog().filter("seek").isEmpty()) << ScriptedLog().join(", ").toStdString();
  // A step onto the next picture whose picture has not come yet, then a quick
  // second press that scrubs and ends before the graph moved: the step stands
  // (sought again when the scrub ends), it is not undone by going back to the
  // picture before. The scrub's run starts from where the step put the graph
  // without seeking there once more.
  ASSERT_TRUE(p.SetPosition(1.60));
  ScriptedLog().clear();
  ASSERT_TRUE(p.BeginScrub());
  ASSERT_TRUE(p.EndScrub());
  EXPECT_EQ(ScriptedLog().filter("seek"), QStringList{"seek 1600"}) << ScriptedLog().join(", ").toStdString();
  EXPECT_NEAR(Pos(), 1.60, 1e-6);
  // The same with a quick Play and Pause after the step: the pause keeps the
  // step's position, and neither seeks again.
  ASSERT_TRUE(p.SetPosition(1.64));
  ScriptedLog().clear();
  ASSERT_TRUE(p.Play());
  ASSERT_TRUE(p.Pause(false));
  EXPECT_TRUE(ScriptedLog().filter("seek").isEmpty()) << ScriptedLog().join(", ").toStdString();
  EXPECT_NEAR(Pos(), 1.64, 1e-6);
}

// A run from the position a seek of the paused graph went to starts from
// there without seeking to it again (the graph shows that frame already);
// once the graph stopped, its filters changed or it ran in between, the run
// seeks to its position as before.
TEST_F(PlayerTransport, RunFromASoughtPositionSeeksOnlyWhenTheGraphMovedOrChanged) {
  SDXMediaPlayClass& p = *player_;
  const struct {
    const char* between;
    std::function<void()> act;
    bool runSeeks;
  } cases[] = {
      {"nothing", [] {}, false},
      {"a step", [&] { ASSERT_TRUE(p.StepForward(2, false)); }, false},
      {"a stop", [&] { ASSERT_TRUE(p.Stop(1, false, true)); }, true},
      {"a run and a forced pause",
       [&] {
         ASSERT_TRUE(SUCCEEDED(p.RunGraph(true)));
         ASSERT_TRUE(SUCCEEDED(p.PauseGraph(true)));
       },
       true},
      {"the sound taken out", [&] { p.RemoveAudioRenderer(false); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.between);
    // Played for a second and paused there, then sought while paused.
    if (p.StateCode != 5) {
      ASSERT_TRUE(p.Play());
    }
    AdvanceScriptedClock(1000);
    ASSERT_TRUE(p.Pause(false));
    ASSERT_TRUE(p.SetPosition(2.0));
    c.act();
    double from = -1;
    ASSERT_TRUE(p.GetPosition(&from));
    ScriptedLog().clear();
    ASSERT_TRUE(p.Play());
    const QStringList seeks = ScriptedLog().filter("seek");
    if (c.runSeeks) {
      EXPECT_EQ(seeks, QStringList{QStringLiteral("seek %1").arg(qRound(from * 1000))})
          << ScriptedLog().join(", ").toStdString();
      EXPECT_LT(ScriptedLog().indexOf(seeks.value(0)), ScriptedLog().indexOf("run"));
    } else {
      EXPECT_TRUE(seeks.isEmpty()) << ScriptedLog().join(", ").toStdString();
    }
    EXPECT_NEAR(Pos(), from, 1e-6) << "the run starts where the graph stood";
    EXPECT_EQ(p.StateCode, 5);
  }
}

// With frames skipped at the fast rate, Play takes the audio renderer out
// and sets the fast rate only once the graph runs.
TEST_F(PlayerTransport, PlayWhileSkippingTakesTheSoundOutAndSetsTheRateAfterTheRun) {
  SDXMediaPlayClass& p = *player_;
  ASSERT_NE(p.AudioRenderer, nullptr);
  p.Rate = 4.0f;
  ASSERT_TRUE(p.ApplyRate(false, nullptr));
  ASSERT_TRUE(p.Play());
  ASSERT_TRUE(p.Pause(false));
  bool skipping = true;
  p.OnGetSkipState = [&](SDXMediaPlayClass*, bool* a, bool* b) {
    *a = skipping;
    *b = false;
  };
  QStringList atRate;
  p.OnSetSkipRate = [&](SDXMediaPlayClass*, int32_t kind, float rate) {
    if (kind == 1 && rate > 1.5f) atRate << (ScriptedLog().isEmpty() ? QString() : ScriptedLog().last());
  };
  ScriptedLog().clear();
  ASSERT_TRUE(p.Play());
  EXPECT_EQ(p.StateCode, 5);
  EXPECT_EQ(p.RatePercent, 400);
  EXPECT_FALSE(ScriptedLog().filter(QRegularExpression("^remove .*Audio")).isEmpty())
      << ScriptedLog().join(", ").toStdString();
  ASSERT_FALSE(atRate.isEmpty());
  EXPECT_EQ(atRate.last(), "run") << "the fast rate comes after the run";
  EXPECT_FALSE(p.HasUpstreamFilter(p.AudioRenderer));

  // Not skipping: the rate comes back before the run, and the sound stays.
  ASSERT_TRUE(p.Pause(false));
  skipping = false;
  atRate.clear();
  ScriptedLog().clear();
  ASSERT_TRUE(p.Play());
  ASSERT_FALSE(atRate.isEmpty());
  EXPECT_NE(atRate.last(), "run");
  EXPECT_TRUE(ScriptedLog().filter("remove").isEmpty());
  p.OnGetSkipState = nullptr;
  p.OnSetSkipRate = nullptr;
}

// The selection shows on both bars: on the main bar over the duration, on
// the 10-second bar by where its bounds fall in the key window around the
// position.
TEST_F(PlayerTransport, SelectionShowsOnBothBars) {
  SDXMediaPlayClass& p = *player_;
  TKsTrackBar bar, fine;
  bar.SetMax(10000);
  fine.SetMax(10000);
  p.SeekBar = &bar;
  p.SeekBar2 = &fine;
  ASSERT_TRUE(p.SetPosition(3.0));
  ASSERT_TRUE(p.MarkSelStart());
  ASSERT_TRUE(p.SetPosition(5.0));
  ASSERT_TRUE(p.MarkSelEnd());
  EXPECT_EQ(bar.SelStart(), 3000);
  EXPECT_EQ(bar.SelEnd(), 5000);
  p.UpdatePositionDisplay();
  EXPECT_EQ(fine.KeyRangeCenter, 5000);
  EXPECT_EQ(fine.SelStart(), 4000) << "2 s before the centre: a fifth of the left half";
  EXPECT_EQ(fine.SelEnd(), 5000) << "at the centre tick";
  ASSERT_TRUE(p.SetPosition(9.0));
  p.UpdatePositionDisplay();
  EXPECT_EQ(fine.SelStart(), 2000);
  EXPECT_EQ(fine.SelEnd(), 3000);
  p.SelStart = p.SelEnd = 0;
  p.UpdateSelectionBar();
  EXPECT_EQ(bar.SelEnd(), 0);
  EXPECT_EQ(fine.SelStart(), 0);
  EXPECT_EQ(fine.SelEnd(), 0);
  p.SeekBar = nullptr;
  p.SeekBar2 = nullptr;
}

// On a graph that cannot seek the selection end is read off the main bar,
// which follows the playback; without a bar nothing is marked.
TEST_F(PlayerTransport, MarkSelEndWithoutSeekingReadsTheMainBar) {
  player_->Close(0);
  ScriptedSettings().seekingCaps = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
  ASSERT_TRUE(player_->Open(test::Mp4File(), 0, false));
  ScriptedSettings() = ScriptedGraphSettings{};
  SDXMediaPlayClass& p = *player_;
  ASSERT_FALSE(p.Seekable);
  p.PlayOnFromSelStart = true;  // playing on at the new end, as the program does
  ASSERT_TRUE(p.Play());
  EXPECT_FALSE(p.MarkSelEnd());
  EXPECT_TRUE(p.IsPlaying()) << "nothing marked: playback goes on";
  TKsTrackBar bar;
  bar.SetMax(10000);
  p.SeekBar = &bar;
  AdvanceScriptedClock(2500);
  ASSERT_TRUE(p.MarkSelEnd());  // the pause brings the bar to the position
  EXPECT_EQ(bar.Position(), 2500);
  EXPECT_NEAR(p.SelEnd, 2.5, 1e-9);
  EXPECT_TRUE(p.IsPlaying());
  EXPECT_EQ(bar.SelEnd(), 2500);
  p.SeekBar = nullptr;
}

}  // namespace
}  // namespace orv
