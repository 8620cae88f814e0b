// The main window's volume, View tab, zoom, speed and full-screen controls:
// the arithmetic as tables, then the controls of a real window offscreen with
// the player's calls recorded and the system mixer replaced by a fake.
#include <gtest/gtest.h>

#include <QTest>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QThread>
#include <QToolButton>

#include <map>
#include <unistd.h>

#include "controls/KestMixer.h"
#include "controls/KsTrackBar.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Placement.h"
#include "mainwin/FullScrBgWin.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/ViewMath.h"
#include "platform/MixerDevice.h"
#include "player/SDXMediaPlayClass.h"
#include "filters/FilterChoice.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// ---------------------------------------------------------------------------
// Arithmetic

TEST(ViewMath, PlayerVolumeCurve) {
  // The curve has three straight pieces: 3.2 per step up to 2500, 0.4 up to 5000 and 0.2 up to
  // 10000. Fractions go down, not to the nearest: bar 1 is -9996.8 and gives -9997, bar 9999 is
  // -0.2 and gives -1. Positions outside 0..10000 are clamped, so -5 acts as 0 and 12000 as 10000.
  const std::pair<int, int> cases[] = {{0, -10000}, {1, -9997},  {1250, -6000}, {2500, -2000}, {2501, -2000},
                                       {3750, -1500}, {5000, -1000}, {5001, -1000}, {9000, -200}, {9999, -1},
                                       {10000, 0},  {-5, -10000}, {12000, 0}};
  for (const auto& [bar, volume] : cases) EXPECT_EQ(PlayerVolumeForBar(bar), volume) << "bar " << bar;
}

TEST(ViewMath, WaveVolumeScale) {
  // One bar step is five mixer units: 8738 * 5 = 43690, and 13107 * 5 = 65535 is the top. Bar
  // 20000 would be 100000 and is clamped, so the value still fits in 16 bits.
  EXPECT_EQ(MixerValueForWaveBar(8738), 43690);
  EXPECT_EQ(MixerValueForWaveBar(kWaveBarMax), 65535);
  EXPECT_EQ(MixerValueForWaveBar(20000), 65535);
  EXPECT_EQ(WaveBarForMixerValue(43690), 8738);
  EXPECT_EQ(WaveBarForMixerValue(65535), 13107);
  EXPECT_EQ(WaveBarForMixerValue(-1), 0);  // a line without volume control
  // 43690 * 100 / 65535 is 66.67 and is cut to 66. With the mute flag set the percentage is 0
  // whatever the volume.
  EXPECT_EQ(WaveVolumePercent(43690, false), 66);
  EXPECT_EQ(WaveVolumePercent(65535, true), 0);
}

// The two fit modes, 9999 and 9998, sit below 100 on the ladder although their numbers are larger,
// so steps cannot be found by comparing values. Both ends step to themselves. The guard before the
// next zoom-in rises from 200 to 300 ms at 400 %.
TEST(ViewMath, ZoomLadder) {
  struct Row {
    int mode, in, out;
    uint32_t inGuard;
    const char* caption;
  };
  const Row rows[] = {{9999, 9998, 9999, 200, "Fit,1"}, {9998, 100, 9999, 200, "Fit"}, {100, 150, 9998, 200, "100%"},
                      {150, 200, 100, 200, "150%"},     {200, 400, 150, 200, "200%"},   {400, 600, 200, 300, "400%"},
                      {600, 800, 400, 300, "600%"},     {800, 1000, 600, 300, "800%"},  {1000, 2000, 800, 300, "1000%"},
                      {2000, 2000, 1000, 300, "2000%"}};
  for (const Row& r : rows) {
    EXPECT_EQ(ZoomInStep(r.mode), r.in) << r.mode;
    EXPECT_EQ(ZoomOutStep(r.mode), r.out) << r.mode;
    EXPECT_EQ(ZoomInGuardMs(r.mode), r.inGuard) << r.mode;
    EXPECT_EQ(ZoomCaption(r.mode), QLatin1String(r.caption));
  }
  // An unknown mode has no step.
  EXPECT_EQ(ZoomInStep(300), 300);
  // Returning the mode itself is how a caller sees that there is no step to take.
  EXPECT_EQ(ZoomOutStep(300), 300);
}

TEST(ViewMath, RateLadder) {
  // The rungs are unevenly spaced, so the test walks neighbours by index instead of computing
  // them.
  const float ladder[] = {0.1f, 0.2f, 0.3f, 0.5f, 1, 1.5f, 2, 2.5f, 3, 4, 5, 6, 7, 8, 10, 15, 20, 25, 30, 40, 60, 90};
  const int n = int(std::size(ladder));
  for (int i = 0; i < n; ++i) {
    // The index is clamped at both ends: x90 steps up to x90 and x0.1 steps down to x0.1.
    EXPECT_FLOAT_EQ(RateUpStep(ladder[i]), ladder[std::min(i + 1, n - 1)]) << ladder[i];
    EXPECT_FLOAT_EQ(RateDownStep(ladder[i]), ladder[std::max(i - 1, 0)]) << ladder[i];
  }
  // Between the rungs: to the neighbouring rung.
  const std::tuple<float, float, float> between[] = {{1.2f, 1.5f, 1.0f}, {0.05f, 0.1f, 0.05f}, {95, 90, 90},
                                                     {3.3f, 4, 3}, {0.15f, 0.2f, 0.1f}};
  // Outside the ladder the two directions are not symmetric. Below it, 0.05 rises to 0.1 but stays
  // put going down; above it, 95 goes to 90 both ways, so a step up can lower the rate.
  for (const auto& [rate, up, down] : between) {
    EXPECT_FLOAT_EQ(RateUpStep(rate), up) << rate;
    EXPECT_FLOAT_EQ(RateDownStep(rate), down) << rate;
  }
  // A negative rate is returned unchanged and does not climb to the first rung.
  EXPECT_FLOAT_EQ(RateUpStep(-1), -1);
  // Guard times depend on the rate being left, in percent. Leaving x1 takes 1000 ms both ways, so
  // a held key pauses at normal speed. Elsewhere down stays at 120 ms while up grows from 200 to
  // 300 and 500 ms; 999 and 1000 pin the last boundary.
  const std::tuple<int, uint32_t, uint32_t> guards[] = {
      {100, 1000, 1000}, {50, 200, 120}, {150, 200, 120}, {400, 300, 120}, {999, 300, 120}, {1000, 500, 120}};
  for (const auto& [percent, up, down] : guards) {
    EXPECT_EQ(RateUpGuardMs(percent), up) << percent;
    EXPECT_EQ(RateDownGuardMs(percent), down) << percent;
  }
  EXPECT_EQ(RateCaption(1), "x1.0");
  EXPECT_EQ(RateCaption(2.5f), "x2.5");
  EXPECT_EQ(RateCaption(0.1f), "x0.1");
  EXPECT_EQ(RateCaption(90), "x90.0");
  // A float rate is rarely exact. 0.29999998 * 100 is just under 30, so cutting the fraction would
  // give 29; the result has to be rounded.
  EXPECT_EQ(RatePercent(0.29999998f), 30);
}

// The caller owns the stamp and passes the time in, so the check runs without waiting. 5199 is 199
// ms after the stamp and is refused; 5200 is exactly 200 ms and passes, so the limit itself counts
// as enough.
TEST(ViewMath, RepeatGuard) {
  uint32_t last = 0;
  EXPECT_TRUE(AcceptRepeat(&last, 5000, 200));  // the first call always passes
  EXPECT_FALSE(AcceptRepeat(&last, 5199, 200));
  EXPECT_EQ(last, 5000u);  // a refused call keeps the stamp
  // Because the refused call left the stamp at 5000, the wait is measured from the last accepted
  // call. If refusals moved it, a key repeating faster than the guard would never get through
  // again.
  EXPECT_TRUE(AcceptRepeat(&last, 5200, 200));
  EXPECT_EQ(last, 5200u);
}

TEST(ViewMath, ColourLabelsAndRotation) {
  // The bar runs from 0 to 200. Ordinary colour bars show half the position, cut down, so 199
  // gives 99. The hue bar is spread over 0..359 instead: 100 * 359 / 200 is 179.5 and shows 179.
  EXPECT_EQ(ColourBarLabel(false, 100), "50");
  EXPECT_EQ(ColourBarLabel(false, 199), "99");
  EXPECT_EQ(ColourBarLabel(true, 100), "179");
  EXPECT_EQ(ColourBarLabel(true, 200), "359");
  EXPECT_EQ(ColourBarLabel(true, 0), "0");
  // R, MR, ML, L, F, M, FM, N: the counterpart and what each stands for.
  const int counterpart[] = {3, 2, 1, 0, 7, 7, 7, 7};
  // The rows are in button order, like the counterpart table. The first four buttons rotate and
  // set neither flip nor mirror; the last four never rotate and differ only in those two flags.
  const RotationChoice choice[] = {{true, 1, false, false}, {true, 0, false, false}, {true, 3, false, false},
                                   {true, 2, false, false}, {false, 0, true, false}, {false, 0, false, true},
                                   {false, 0, true, true},  {false, 0, false, false}};
  // Both tables hold eight entries, so a larger kRotateButtonCount would read past their ends. N,
  // the last button, is its own counterpart and therefore stays pressed when clicked.
  for (int i = 0; i < kRotateButtonCount; ++i) {
    EXPECT_EQ(RotateCounterpart(i), counterpart[i]) << i;
    const RotationChoice c = RotationForButton(i);
    EXPECT_EQ(c.rotate, choice[i].rotate) << i;
    EXPECT_EQ(c.mode, choice[i].mode) << i;
    EXPECT_EQ(c.flip, choice[i].flip) << i;
    EXPECT_EQ(c.mirror, choice[i].mirror) << i;
  }
  // Drag-pan: the scroll position follows the pointer, inside 0..range-client.
  EXPECT_EQ(PanScrollPosition(100, 500, 400, 1000, 300), 200);
  // The pointer moved 300 to the right, which would put the scroll at 100 - 300 = -200, so it
  // stops at 0. In the next case 650 + 400 = 1050 passes the far end, which is 1000 - 300 = 700.
  EXPECT_EQ(PanScrollPosition(100, 400, 700, 1000, 300), 0);
  EXPECT_EQ(PanScrollPosition(650, 500, 100, 1000, 300), 700);
}

// ---------------------------------------------------------------------------
// The window

// One output with a wave-output source that has a volume and a mute control.
class FakeMixer : public MixerDevices {
 public:
  // Control id to its values per channel. 1 and 2 belong to the output line, 20 and 21 are the
  // volume and mute of the wave source, which starts at volume 0 and not muted.
  std::map<uint32_t, std::vector<int32_t>> values{{1, {30000, 30000}}, {2, {0}}, {20, {0}}, {21, {0}}};
  // Set this before the window is made to change how the wave volume control reports itself, for
  // example as disabled.
  uint32_t waveVolumeFlags = 0;
  // Counts SetValues calls, so a test can tell a real write from a change it made in the map
  // itself.
  int writes = 0;
  Notify notify;

  int Count() override { return 1; }
  bool Caps(int mixer, MixerCaps* caps) override {
    if (mixer != 0) return false;
    caps->ProductName = "Card";
    caps->Destinations = 1;
    return true;
  }
  // The callback is kept so that a test can announce a change as the system would.
  bool Open(int, Notify n) override {
    notify = std::move(n);
    return true;
  }
  void Close() override {}
  // Line id 100 returned here, and 101 for the wave source, are the keys LineControls uses to
  // choose its controls.
  bool Destination(uint32_t d, MixerLineInfo* line) override {
    if (d != 0) return false;
    *line = {100, 4, 2, 1, 2, "Speakers"};
    return true;
  }
  bool Source(uint32_t d, uint32_t s, MixerLineInfo* line) override {
    if (d != 0 || s != 0) return false;
    *line = {101, kMixerSourceWaveOut, 1, 0, 2, "Wave"};
    return true;
  }
  bool LineControls(uint32_t id, std::vector<MixerControlInfo>* c) override {
    if (id == 100) *c = {{1, kMixerVolume, 0, 0, "Volume"}, {2, kMixerMute, kMixerUniform, 0, "Mute"}};
    else if (id == 101) *c = {{20, kMixerVolume, waveVolumeFlags, 0, "Volume"}, {21, kMixerMute, kMixerUniform, 0, "Mute"}};
    else return false;
    return true;
  }
  // Channel and item arguments are ignored: the stored vector is returned whole, and an id missing
  // from the map reports failure.
  bool GetValues(uint32_t id, uint32_t, uint32_t, std::vector<int32_t>* v) override {
    auto it = values.find(id);
    if (it == values.end()) return false;
    *v = it->second;
    return true;
  }
  bool GetItemTexts(uint32_t, uint32_t, uint32_t, std::vector<MixerItemText>*) override { return false; }
  // Replaces the stored vector and does not call notify, so the window gets no echo of its own
  // writes.
  bool SetValues(uint32_t id, uint32_t, uint32_t, const std::vector<int32_t>& v) override {
    ++writes;
    values[id] = v;
    return true;
  }
  QString PreferredWaveOutName() override { return "Card"; }
  QString PreferredWaveInName() override { return {}; }
};

using test::RunEventsUntil;

class ViewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    previous_ = SetMessageBoxPresenter([](QWidget*, const QString&, const QString&, uint32_t) { return IDNO; });
    StartCommandLine.clear();
  }
  // The mixer source is a static holding a lambda with a pointer to the test's own mixer. Clearing
  // it keeps later windows from using a mixer that is gone.
  void TearDown() override {
    SetMessageBoxPresenter(previous_);
    TORVEWin::MixerDevicesSource = nullptr;
  }
  // A window whose mixer is `mixer` (none: no mixer) and whose player calls
  // are recorded into calls_.
  std::unique_ptr<TORVEWin> Make(FakeMixer* mixer) {
    // The source is set before the window is constructed because the constructor already reads and
    // raises the wave volume. The lambda and the shell hold a plain pointer, so a test must
    // declare its FakeMixer before the window for the mixer to outlive it.
    TORVEWin::MixerDevicesSource = [mixer]() -> std::unique_ptr<MixerDevices> {
      if (!mixer) return nullptr;
      // The window owns what it is given; hand it a forwarding shell.
      struct Shell : MixerDevices {
        // Not owned. Destroying the shell with the window leaves the test's mixer and its recorded
        // values readable.
        FakeMixer* m;
        explicit Shell(FakeMixer* f) : m(f) {}
        int Count() override { return m->Count(); }
        bool Caps(int i, MixerCaps* c) override { return m->Caps(i, c); }
        bool Open(int i, Notify n) override { return m->Open(i, std::move(n)); }
        void Close() override { m->Close(); }
        bool Destination(uint32_t d, MixerLineInfo* l) override { return m->Destination(d, l); }
        bool Source(uint32_t d, uint32_t s, MixerLineInfo* l) override { return m->Source(d, s, l); }
        bool LineControls(uint32_t id, std::vector<MixerControlInfo>* c) override { return m->LineControls(id, c); }
        bool GetValues(uint32_t id, uint32_t ch, uint32_t it, std::vector<int32_t>* v) override {
          return m->GetValues(id, ch, it, v);
        }
        bool GetItemTexts(uint32_t id, uint32_t ch, uint32_t it, std::vector<MixerItemText>* t) override {
          return m->GetItemTexts(id, ch, it, t);
        }
        bool SetValues(uint32_t id, uint32_t ch, uint32_t it, const std::vector<int32_t>& v) override {
          return m->SetValues(id, ch, it, v);
        }
        QString PreferredWaveOutName() override { return m->PreferredWaveOutName(); }
        QString PreferredWaveInName() override { return m->PreferredWaveInName(); }
      };
      return std::make_unique<Shell>(mixer);
    };
    auto w = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    // The player's calls are replaced only after construction, so what the constructor itself asks
    // of the player does not appear in calls_.
    auto& c = w->PlayerCalls();
    // The player's own field is printed, not an argument, so the record also shows that the window
    // stored the new volume before making the call.
    c.ApplyVolume = [this](SDXMediaPlayClass* p) { calls_ << QStringLiteral("volume %1").arg(p->Volume); };
    c.ApplyMute = [this](SDXMediaPlayClass* p) { calls_ << QStringLiteral("mute %1").arg(p->Muted); };
    // Left empty, so the expected lists hold no entry for showing the player volume.
    c.ShowPlayerVolume = nullptr;
    c.ShowWaveVolume = [this](SDXMediaPlayClass*, int32_t percent) { calls_ << QStringLiteral("wave %1").arg(percent); };
    c.SetColorControls = [this](SDXMediaPlayClass*, int32_t b, int32_t ct, int32_t h, int32_t s) {
      calls_ << QStringLiteral("colour %1 %2 %3 %4").arg(b).arg(ct).arg(h).arg(s);
    };
    c.SetRotation = [this](SDXMediaPlayClass*, bool rotate, int32_t mode, bool user, int32_t aspect, bool mirror,
                           bool flip) {
      // The printed order is rotate, mode, user, aspect, mirror, flip. Mirror comes before flip
      // here, so "rotation 0 0 1 0 0 1" is a flip without mirroring.
      calls_ << QStringLiteral("rotation %1 %2 %3 %4 %5 %6").arg(rotate).arg(mode).arg(user).arg(aspect).arg(mirror).arg(flip);
    };
    c.SetRotateFormats = [this](SDXMediaPlayClass*, uint32_t mask) { calls_ << QStringLiteral("formats %1").arg(mask); };
    c.SetKeepAspect = [this](SDXMediaPlayClass*, bool on) { calls_ << QStringLiteral("letterbox %1").arg(on); };
    c.LayoutVideo = [this](SDXMediaPlayClass* p, double c1, double c2) {
      // Prints the zoom followed by the scroll centre. The tests see -1 -1 when the window asks
      // for no particular centre.
      calls_ << QStringLiteral("layout %1 %2 %3").arg(p->ZoomPercent).arg(c1).arg(c2);
    };
    // Fixed values that differ from each other and from -1, so a remembered centre can be
    // recognised in a later layout entry.
    c.GetScrollCentre = [](SDXMediaPlayClass*, double* c1, double* c2) {
      *c1 = 0.25;
      *c2 = 0.75;
      return true;
    };
    c.ApplyRate = [this](SDXMediaPlayClass* p) {
      calls_ << QStringLiteral("rate %1").arg(double(p->Rate));
      return false;
    };
    c.Reopen = [this](SDXMediaPlayClass*) { calls_ << QStringLiteral("reopen"); };
    // The address is recorded, which lets the help and filter links be tested without opening a
    // browser.
    c.OpenUrl = [this](const QString& url) { calls_ << url; };
    return w;
  }
  template <typename T>
  static T* Find(TORVEWin* w, const char* name) {
    // The name must match the widget's type as well. A miss is reported by name with EXPECT, since
    // ASSERT cannot be used in a function that returns a value, and the caller still receives
    // null.
    T* c = w->findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // Hands over the recorded calls and empties the list, so each check sees only what happened
  // since the previous one. Tests also use it bare to discard the calls of their setup.
  QStringList Take() {
    QStringList out = calls_;
    calls_.clear();
    return out;
  }

  test::IsolatedEnv isolated_;
  MessageBoxPresenter previous_;
  // The recording lambdas capture the fixture, and windows are locals of the test bodies, so they
  // are gone before this list is.
  QStringList calls_;
};

// Follows the volume both ways: from the bar to the mixer and the player's display, then from an
// outside change back to the bar. The fake starts at 0 to trigger the raise at start-up.
TEST_F(ViewWindowTest, WaveVolumeThroughTheMixer) {
  FakeMixer mixer;  // the wave output is silent at start
  auto w = Make(&mixer);
  auto* bar = Find<TKsTrackBar>(w.get(), "VolumeWaveOut");
  auto* mute = Find<QToolButton>(w.get(), "SpWaveOutMute");
  EXPECT_EQ(w->WaveDestination(), 0);
  EXPECT_EQ(w->WaveSource(), 0);
  // A silent output is raised to two thirds at start-up.
  EXPECT_TRUE(bar->isEnabled());
  // Two thirds of 65535 is 43690, and 43690 / 5 is position 8738.
  EXPECT_EQ(bar->Position(), 8738);
  EXPECT_GT(mixer.writes, 0);
  EXPECT_EQ(mixer.values[20], std::vector<int32_t>{43690});
  EXPECT_EQ(mixer.values[21], std::vector<int32_t>{0});
  EXPECT_FALSE(mute->isChecked());

  // The user moves it.
  bar->SetPosition(6000);
  // 6000 * 5 = 30000 goes to the mixer. As a percentage that is 45.8, shown as 45.
  w->VolumeWaveOutChange();
  EXPECT_EQ(mixer.values[20], std::vector<int32_t>{30000});
  EXPECT_EQ(mixer.values[21], std::vector<int32_t>{0});
  EXPECT_EQ(Take(), QStringList{"wave 45"});

  // Muting writes the mute with the volume.
  mute->click();
  EXPECT_EQ(mixer.values[21], std::vector<int32_t>{1});
  EXPECT_EQ(Take(), QStringList{"wave 0"});

  // A change made outside the program moves the bar and the button without
  // writing back.
  const int writes = mixer.writes;
  // Written straight into the map, bypassing SetValues, so the write count stays as it was.
  mixer.values[20] = {20000};
  mixer.values[21] = {0};
  ASSERT_TRUE(mixer.notify);
  mixer.notify(MixerDevices::kControlChange, 0, 20);
  // The notification is not handled inside the call but later from the event loop, so the test has
  // to run events. 20000 / 5 gives position 4000.
  ASSERT_TRUE(RunEventsUntil([&] { return bar->Position() == 4000; }, 2000));
  EXPECT_FALSE(mute->isChecked());
  // An unchanged count shows that following the mixer does not write to it. Writing back could set
  // off another notification for each one received.
  EXPECT_EQ(mixer.writes, writes);
  EXPECT_TRUE(Take().isEmpty());
}

TEST_F(ViewWindowTest, WaveVolumeDisabledOrAbsent) {
  FakeMixer mixer;
  // A volume that is neither zero nor half, so the position checked below cannot come from reading
  // it: 50000 / 5 would be 10000.
  mixer.values[20] = {50000};
  mixer.waveVolumeFlags = kMixerDisabled;
  {
    auto w = Make(&mixer);
    auto* bar = Find<TKsTrackBar>(w.get(), "VolumeWaveOut");
    EXPECT_FALSE(bar->isEnabled());
    // A disabled control puts the bar in the middle, 13107 / 2 cut to 6553, instead of at the
    // stored volume.
    EXPECT_EQ(bar->Position(), 6553);
  }
  auto w = Make(nullptr);
  auto* bar = Find<TKsTrackBar>(w.get(), "VolumeWaveOut");
  // -1 stands for no destination found, here because the source returned no mixer at all.
  EXPECT_EQ(w->WaveDestination(), -1);
  EXPECT_FALSE(bar->isEnabled());
  bar->SetPosition(100);
  w->VolumeWaveOutChange();  // no line: nothing happens
  EXPECT_TRUE(Take().isEmpty());
}

// Runs without a mixer, since the player's volume does not depend on one. The wave bar is still
// used below for the click test.
TEST_F(ViewWindowTest, PlayerVolumeAndMute) {
  auto w = Make(nullptr);
  auto* bar = Find<TKsTrackBar>(w.get(), "VolumeMedia");
  SDXMediaPlayClass* p = w->Player();
  ASSERT_NE(p, nullptr);
  Take();
  // Steps that meet an end stop exactly on it: 9900 up reaches 10000, volume 0, and 100 down
  // reaches 0, volume -10000. At an end the step still sends the unchanged volume to the player.
  const std::tuple<int, int, const char*> steps[] = {{9900, 1, "volume 0"}, {10000, 1, "volume 0"},
                                                     {100, -1, "volume -10000"}, {0, -1, "volume -10000"}};
  for (const auto& [start, dir, expect] : steps) {
    bar->SetPosition(start);
    dir > 0 ? w->MmVolumeUpClick() : w->MmVolumeDownClick();
    EXPECT_EQ(Take(), QStringList{expect}) << start;
  }
  bar->SetPosition(5000);
  w->VolumeMediaChange();
  // Position 5000 is the joint of the curve's second and third pieces, which is -1000.
  EXPECT_EQ(p->Volume, -1000);
  Take();

  // A click on the bar puts the volume at the clicked spot (not one page
  // towards it); both volume bars do so.
  for (const char* name : {"VolumeMedia", "VolumeWaveOut"}) {
    auto* volume = Find<TKsTrackBar>(w.get(), name);
    // With no mixer the wave bar is disabled and would ignore the click, so it is enabled for the
    // test and put back afterwards.
    const bool enabled = volume->isEnabled();
    volume->setEnabled(true);
    // Starting from the middle leaves room to tell a jump to the clicked spot from a single page
    // step.
    volume->SetPosition(volume->Max() / 2);
    const QRect channel = volume->ChannelRect();
    QTest::mouseClick(volume, Qt::LeftButton, Qt::NoModifier,
                      QPoint(channel.left() + channel.width() * 9 / 10, volume->height() / 2));
    // The click is at nine tenths of the channel. The range from 80 to 97 percent allows for the
    // thumb's width and for rounding, yet excludes both a page step from the middle and the very
    // end.
    EXPECT_GT(volume->Position(), volume->Max() * 8 / 10) << name;
    EXPECT_LT(volume->Position(), volume->Max() * 97 / 100) << name;
    volume->setEnabled(enabled);
  }
  // The first bar went from the middle to about nine tenths, so the real mouse click reached the
  // player's volume without the handler being called by hand.
  EXPECT_GT(p->Volume, -1000);
  Take();

  // The speed button toggles itself once; the menu items toggle it here.
  auto* speed = Find<QToolButton>(w.get(), "SpMedaiMute");
  speed->click();
  EXPECT_TRUE(speed->isChecked());
  EXPECT_TRUE(p->Muted);
  // Here the handler has to move the button itself, unlike after a click, where the button has
  // already changed. Toggling it in both cases would undo the click.
  w->MmAudioMuteClick(nullptr);
  EXPECT_FALSE(speed->isChecked());
  EXPECT_FALSE(p->Muted);
  EXPECT_EQ(Take(), (QStringList{"mute 1", "mute 0"}));
}

// Each change sends all four values in the order brightness, contrast, hue, saturation, so moving
// one bar must repeat the others as they stand. The second entry therefore still carries
// brightness 150.
TEST_F(ViewWindowTest, ColourControls) {
  auto w = Make(nullptr);
  auto* brightness = Find<TKsTrackBar>(w.get(), "TrackBarVBrightness");
  auto* hue = Find<TKsTrackBar>(w.get(), "TrackBarVHue");
  Take();
  brightness->SetPosition(150);
  w->TrackBarVBrightnessChange(brightness);
  hue->SetPosition(200);
  w->TrackBarVBrightnessChange(hue);
  w->TrackBarVBrightnessChange(hue);  // the position already handled: nothing
  EXPECT_EQ(Take(), (QStringList{"colour 150 100 100 100", "colour 150 100 200 100"}));
  // Position 150 shows as 75, half of it, while hue at 200 shows 359, the end of its own scale.
  EXPECT_EQ(Find<QLabel>(w.get(), "LabelPosVBrightness")->text(), "75");
  EXPECT_EQ(Find<QLabel>(w.get(), "LabelPosVHue")->text(), "359");
  Find<QToolButton>(w.get(), "BtnVProcAmpDefault")->click();
  // Four bars are reset but the player is called once, not once per bar.
  EXPECT_EQ(Take(), QStringList{"colour 100 100 100 100"});
  const char* labels[] = {"LabelPosVBrightness", "LabelPosVContrast", "LabelPosVHue", "LabelPosVSaturation"};
  const char* texts[] = {"50", "50", "179", "50"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Find<QLabel>(w.get(), labels[i])->text(), QLatin1String(texts[i]));
}

TEST_F(ViewWindowTest, RotationAspectFormatsAndDefaults) {
  auto w = Make(nullptr);
  // Looks the button up by name on each use; a missing one is reported by Find.
  auto button = [&](const char* n) { return Find<QToolButton>(w.get(), n); };
  Take();
  // Clicking a pressed button presses its counterpart.
  const std::tuple<const char*, const char*, QString> clicks[] = {
      {"Btn_Rotate_R", "Btn_Rotate_R", "rotation 1 1 1 0 0 0"},
      {"Btn_Rotate_R", "Btn_Rotate_L", "rotation 1 2 1 0 0 0"},
      {"Btn_Rotate_MR", "Btn_Rotate_MR", "rotation 1 0 1 0 0 0"},
      {"Btn_Rotate_MR", "Btn_Rotate_ML", "rotation 1 3 1 0 0 0"},
      {"Btn_Rotate_F", "Btn_Rotate_F", "rotation 0 0 1 0 0 1"},
      {"Btn_Rotate_F", "Btn_Rotate_N", "rotation 0 0 1 0 0 0"},
      {"Btn_Rotate_FM", "Btn_Rotate_FM", "rotation 0 0 1 0 1 1"},
  };
  // The rows depend on each other: each click starts from the button the row before left pressed.
  // Reordering them would change which clicks hit an already pressed button.
  for (const auto& [click, pressed, call] : clicks) {
    button(click)->click();
    // Counting the pressed buttons shows that the group stays exclusive even when a click presses
    // a different button from the one clicked.
    int down = 0;
    for (const char* n : {"Btn_Rotate_R", "Btn_Rotate_MR", "Btn_Rotate_ML", "Btn_Rotate_L", "Btn_Rotate_F",
                          "Btn_Rotate_M", "Btn_Rotate_FM", "Btn_Rotate_N"})
      down += button(n)->isChecked();
    EXPECT_EQ(down, 1) << click;
    EXPECT_TRUE(button(pressed)->isChecked()) << click;
    EXPECT_EQ(Take(), QStringList{call}) << click;
  }
  // The aspect ratio keeps the pressed button.
  Find<QRadioButton>(w.get(), "AspectRatioItem6")->click();
  // FM is still pressed from the last row, so mirror and flip are both 1 next to the new aspect 6.
  EXPECT_EQ(Take(), QStringList{"rotation 0 0 1 6 1 1"});
  Find<QCheckBox>(w.get(), "ChkRotate_RGB")->click();
  // The mask is the default 10 with 1 added for RGB. The same 10 comes back once the defaults are
  // restored.
  EXPECT_EQ(Take(), QStringList{"formats 11"});
  Find<QCheckBox>(w.get(), "ChkARMode_LetterBox")->click();
  EXPECT_EQ(Take(), QStringList{"letterbox 1"});
  // Defaults: letterbox off, N with no aspect (not a user action), YUY2 and NV12.
  button("BtnVRotateDefault")->click();
  // Three calls in this order, one per group. The third number of the rotation is 0 here and 1 for
  // the clicks above.
  EXPECT_EQ(Take(), (QStringList{"letterbox 0", "rotation 0 0 0 0 0 0", "formats 10"}));
  EXPECT_TRUE(button("Btn_Rotate_N")->isChecked());
  EXPECT_TRUE(Find<QRadioButton>(w.get(), "AspectRatioItem0")->isChecked());
}

// Steps, menu items and the toggle all end in one layout call, so the recorded list shows which of
// them really changed the view.
TEST_F(ViewWindowTest, ZoomStepsToggleAndCaption) {
  auto w = Make(nullptr);
  SDXMediaPlayClass* p = w->Player();
  auto* caption = Find<QLabel>(w.get(), "PanCurrZoom");
  // Set directly on the player to start from the bottom of the ladder, without a layout call or a
  // guard stamp.
  p->ZoomPercent = 9999;
  Take();
  w->VideoZoomOut();  // no step out of "Fit or 100%"
  // One rung up, from 9999 to 9998. It works right after the step out, which found no rung and so
  // did not hold it up.
  w->VideoZoomIn();
  EXPECT_EQ(p->ZoomPercent, 9998);
  EXPECT_EQ(caption->text(), "Fit");
  w->VideoZoomIn();  // inside the guard time: ignored
  EXPECT_EQ(p->ZoomPercent, 9998);
  // Three calls but one layout: neither the step without a rung nor the one inside the guard time
  // reaches the player.
  EXPECT_EQ(Take(), QStringList{"layout 9998 -1 -1"});

  // A zoom item remembers its zoom; the toggle goes to the remembered fit
  // mode and back to the same zoom at the same scroll position.
  auto* menu = Find<QMenu>(w.get(), "ZoomPopup");
  Find<QAction>(w.get(), "ZmZoom400")->trigger();
  EXPECT_EQ(caption->text(), "400%");
  // The check marks are computed when asked for, from the player's current zoom, so the test
  // refreshes them before looking.
  w->CheckZoomItems(menu);
  EXPECT_TRUE(Find<QAction>(w.get(), "ZmZoom400")->isChecked());
  EXPECT_FALSE(Find<QAction>(w.get(), "ZmZoomFit")->isChecked());
  Find<QAction>(w.get(), "ZmZoomFit100")->trigger();  // remembers 9999 and the 400 % view
  w->MmZoomToggleClick();
  EXPECT_EQ(p->ZoomPercent, 400);
  w->MmZoomToggleClick();
  EXPECT_EQ(p->ZoomPercent, 9999);
  EXPECT_EQ(caption->text(), "Fit,1");
  // The third entry alone carries 0.25 0.75, the centre read from the view when 400 % was left for
  // the fit mode. Fit layouts ask for no centre.
  EXPECT_EQ(Take(), (QStringList{"layout 400 -1 -1", "layout 9999 -1 -1", "layout 400 0.25 0.75",
                                 "layout 9999 -1 -1"}));
  // The enlarged zoom and the fit mode are remembered separately, which lets the toggle go either
  // way without losing the other.
  EXPECT_EQ(w->LastZoom(), 400);
  EXPECT_EQ(w->LastFitZoom(), 9999);
}

// Covers the rate, then the check marks and frame-skip items of the speed menu. Rates are floats
// on the player, while the remembered speed is a whole percentage, so x4 is kept as 400.
TEST_F(ViewWindowTest, RateStepsItemsToggleAndSkipItems) {
  auto w = Make(nullptr);
  SDXMediaPlayClass* p = w->Player();
  auto* caption = Find<QLabel>(w.get(), "PanCurrSpeed");
  Take();
  Find<QAction>(w.get(), "SdSpeed4")->trigger();
  EXPECT_FLOAT_EQ(p->Rate, 4.0f);
  EXPECT_EQ(caption->text(), "x4.0");
  Find<QAction>(w.get(), "SdSpeed1")->trigger();  // x1 from x4 remembers x4
  EXPECT_EQ(w->LastSpeed(), 400);
  // The rate is x1, so the toggle returns to the remembered x4; without that memory it would have
  // nowhere to go.
  w->MmSpeedToggleClick();
  EXPECT_FLOAT_EQ(p->Rate, 4.0f);
  w->MmSpeedUpClick();
  EXPECT_FLOAT_EQ(p->Rate, 5.0f);
  w->MmSpeedUpClick();  // inside the guard time: ignored
  EXPECT_FLOAT_EQ(p->Rate, 5.0f);
  // A step down is accepted right after a step up, so the two directions do not share one guard
  // stamp.
  w->MmSpeedDownClick();
  EXPECT_FLOAT_EQ(p->Rate, 4.0f);
  EXPECT_EQ(Take(), (QStringList{"rate 4", "rate 1", "rate 4", "rate 5", "rate 4"}));
  auto* menu = Find<QMenu>(w.get(), "SpeedPopup");
  w->CheckSpeedItems(menu);
  EXPECT_TRUE(Find<QAction>(w.get(), "SdSpeed4")->isChecked());
  EXPECT_FALSE(Find<QAction>(w.get(), "SdSpeed1")->isChecked());

  // Without the frame-skip capability both Allow items are off and disabled;
  // the Always (x4 ~ x15) item stays usable and the x20 one is fixed on.
  const bool capable = FrameSkipCapable;
  // The capability is a global, so its value is saved before the loop and restored after it. Both
  // passes go through the same menu, which shows that items disabled in one pass do not depend on
  // a new window to recover.
  for (bool cap : {true, false}) {
    FrameSkipCapable = cap;
    // Both options are on in each pass, so an unchecked Allow item can only come from the missing
    // capability and not from the setting.
    w->Options()->AllowFrameSkip4 = true;
    w->Options()->AllowFrameSkip2 = true;
    w->Options()->AlwaysSkipFrame4 = false;
    w->CheckSpeedItems(menu);
    auto* allow4 = Find<QAction>(w.get(), "SdSpeedAllowFrameSkip4");
    auto* allow2 = Find<QAction>(w.get(), "SdSpeedAllowFrameSkip2");
    auto* always4 = Find<QAction>(w.get(), "SdSpeedAlwaysSkipFrame4");
    auto* always20 = Find<QAction>(w.get(), "SdSpeedAlwaysSkipFrame20");
    EXPECT_EQ(allow4->isChecked(), cap);
    EXPECT_EQ(allow2->isChecked(), cap);
    EXPECT_EQ(allow4->isEnabled(), cap);
    EXPECT_EQ(allow2->isEnabled(), cap);
    EXPECT_TRUE(always4->isEnabled());
    EXPECT_FALSE(always4->isChecked());
    EXPECT_TRUE(always20->isChecked());
    EXPECT_FALSE(always20->isEnabled());
  }
  FrameSkipCapable = capable;
  // The loop left this option off, so one trigger must turn it on.
  Find<QAction>(w.get(), "SdSpeedAlwaysSkipFrame4")->trigger();
  EXPECT_TRUE(w->Options()->AlwaysSkipFrame4);
}

// The background window alone: the panel moves in and back to its place in
// its layout, keys and left clicks go on to the panel, the system menu's
// close is refused, and the deactivation watch starts after the first tick.
TEST(FullScrBgWin, HostsThePanelForwardsInputAndWatchesDeactivation) {
  test::EnsureUiApp();
  // Declared before the background window and thus destroyed after it, as its owner should be.
  QWidget owner;
  owner.resize(400, 300);
  auto* box = new QWidget(&owner);
  auto* layout = new QVBoxLayout(box);
  // A sibling in front of the panel gives the panel index 1 in the layout, so appearing again at
  // the right place can be told from being inserted at the front.
  auto* above = new QWidget(box);
  auto* panel = new QWidget(box);
  layout->addWidget(above);
  layout->addWidget(panel);
  owner.show();
  QStringList seen;
  // Records presses, releases and clicks in the order they arrive at the panel. It returns false,
  // so the panel still handles the events as usual.
  struct Spy : QObject {
    QStringList* seen;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) *seen << QKeySequence(static_cast<QKeyEvent*>(e)->key()).toString();
      if (e->type() == QEvent::KeyRelease) *seen << QStringLiteral("up");
      if (e->type() == QEvent::MouseButtonPress) *seen << QStringLiteral("click");
      return false;
    }
  } spy;
  spy.seen = &seen;
  panel->installEventFilter(&spy);
  auto* seekBar = new QWidget(&owner);

  TFullScrBgWin bg(&owner);
  bg.KeyTargetWnd = panel;
  // This setting also decides how many forward ticks StartFullScreen arranges: one when the window
  // hosts the panel, six when it does not.
  bg.HostsVideoPanel = true;
  bg.showFullScreen();
  // The window is already shown at full size here, and the panel is fitted to that size from the
  // ratio 160 to 120. Asked for before showFullScreen, it would be fitted to whatever size the
  // window had until then.
  bg.TakeVideoPanel(panel, box, 160, 120, false);
  bg.StartFullScreen(seekBar);
  EXPECT_EQ(panel->parentWidget(), bg.PanelMain);
  EXPECT_EQ(bg.ForwardTicks(), 1);
  EXPECT_EQ(bg.SeekBar(), seekBar);
  // Not client-aligned: the largest 4:3 size, centred.
  const QSize client = bg.PanelMain->size();
  // A 4:3 panel touches at least one pair of edges, which pair depending on the screen's shape, so
  // either match is accepted.
  EXPECT_EQ(panel->height() == client.height() || panel->width() == client.width(), true);
  EXPECT_EQ(panel->x(), (client.width() - panel->width()) / 2);

  // Keys on the window go on as press and release; modifiers alone do not.
  for (Qt::Key key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Space}) {
    // The three modifier keys are sent first, so if one of them were passed on it would stand
    // ahead of Space in the list.
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&bg, &e);
  }
  // Sent to the inner panel rather than the window, as a real click on the background would be,
  // with the matching global position.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), bg.PanelMain->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bg.PanelMain, &press);
  // Forwarded input arrives through the event loop, not during sendEvent, so the test waits for
  // all three entries: Space, its release and the click.
  ASSERT_TRUE(RunEventsUntil([&] { return seen.size() >= 3; }, 2000));
  EXPECT_EQ(seen, (QStringList{"Space", "up", "click"}));
  seen.clear();

  // The system menu cannot close it; the watch is on after the first tick,
  // and a deactivation then posts Escape to the panel.
  bg.close();
  // A refused close must leave the window up, since it still holds the panel borrowed from the
  // owner.
  EXPECT_TRUE(bg.isVisible());
  EXPECT_FALSE(bg.DeactivateWatch());
  bg.FormDeactivate();  // before the watch: nothing
  // The watch begins with a timer tick, so events have to run. Until then a deactivation caused by
  // the change to full screen itself is ignored.
  ASSERT_TRUE(RunEventsUntil([&] { return bg.DeactivateWatch(); }, 2000));
  bg.FormDeactivate();
  ASSERT_TRUE(RunEventsUntil([&] { return seen.size() >= 2; }, 2000));
  // Escape arrives as a press with its release. Exactly these two entries also show that the
  // earlier call to FormDeactivate sent nothing.
  EXPECT_EQ(seen, (QStringList{"Esc", "up"}));

  // The panel goes back to its old parent while the window still exists. Left inside, it would be
  // destroyed along with the window as its child.
  bg.ReturnVideoPanel(panel, box);
  bg.StopFullScreen();
  bg.StopFullScreen();  // again: harmless
  // Stopping twice leaves the same resting state: the watch off, the tag at 9999 and no seek bar
  // held.
  EXPECT_FALSE(bg.DeactivateWatch());
  EXPECT_EQ(bg.TimerTag, 9999);
  EXPECT_EQ(bg.SeekBar(), nullptr);
  // CloseWindow is the way that does close it, in contrast to close(), which was refused above.
  bg.CloseWindow();
  EXPECT_FALSE(bg.isVisible());
  EXPECT_EQ(panel->parentWidget(), box);
  // Back behind its sibling, at the index it had before it was taken.
  EXPECT_EQ(layout->indexOf(panel), 1);
  EXPECT_TRUE(panel->isVisible());
  // With six forward ticks the watch waits for the sixth.
  bg.HostsVideoPanel = false;
  bg.StartFullScreen(nullptr);
  EXPECT_EQ(bg.ForwardTicks(), 6);
  bg.StopFullScreen();
  // The spy is a local declared after the owner, so the filter is taken off while both the spy and
  // the panel still exist.
  panel->removeEventFilter(&spy);
}

// Outside full screen the command acts only in the compact view, where it brings the file pane
// back. In the normal view it must do nothing, or the pane would vanish.
TEST_F(ViewWindowTest, CloseFullScreenWithoutFullScreenTogglesTheCompactView) {
  auto w = Make(nullptr);
  QWidget* pane = Find<QWidget>(w.get(), "PanFileMM");
  w->MmCloseFullScrClick();  // main menu shown: nothing
  EXPECT_FALSE(pane->isHidden());
  // Hides the pane, which is the compact view that the next call is meant to leave.
  w->ToggleFilePane(nullptr);
  ASSERT_TRUE(pane->isHidden());
  w->MmCloseFullScrClick();
  EXPECT_FALSE(pane->isHidden());
  // Bringing back the pane must not have gone through full screen on the way.
  EXPECT_FALSE(w->IsPlayerFullScreen());
}

TEST_F(ViewWindowTest, LaunchersAndMessagePlacement) {
  auto w = Make(nullptr);
  // Every control the rows of these controls name exists in the window.
  const QRegularExpression mine(QStringLiteral(
      "^(Volume|MmVolume|MmAudioMute|KestMixer|MmContents|MmAbout|MmPreferences|MmMediaClose|MmFullScreen|"
      "MmCloseFullScr|MmPlayM|Popup(Play|Video)Popup|MmPlayCtrl|PvPlaybackFilters|ScrBoxVideo|TrackBarV|BtnV|"
      "Btn_Rotate|ChkRotate|ChkARMode|MmSpeed|MmZoom|ZmZoom|PanCurr|CB_|BtnRecommend|BtnPlayFilterInfo|"
      "Btn_FilterInfo|Btn_Reopen|ChkLoadDirectVobSub|MoreFilters|ImgRefresh|PlayFilterPopup|UserFilterPopup|"
      "UfPop|PageCtlFile)"));
  // The pattern is anchored only at the start, so it picks entries by prefix and skips commands
  // that belong to other parts of the window. A failing entry is printed by name.
  for (const QString& entry : w->UnboundCommands()) EXPECT_FALSE(mine.match(entry).hasMatch()) << entry.toStdString();
  // A fixed size and a shown window give frameGeometry definite values to compare with the limits
  // below.
  w->setGeometry(100, 80, 1000, 680);
  w->show();
  Take();
  w->ShowHelp();
  w->MoreFiltersLinkClick();
  // Both links go through OpenUrl, in the order they were called, and differ only in the topic.
  EXPECT_EQ(Take(), (QStringList{TORVEWin::HelpAddress("orve_top"), TORVEWin::HelpAddress("filters")}));
  EXPECT_TRUE(TORVEWin::HelpAddress("x").endsWith("/root_help/orve.php?ctnt=x"));
  TMsgBoxPlacement pl;
  w->GetMsgBoxPlacement(&pl, nullptr, false, false);
  // Without a control to refer to, the limits are the window's frame drawn in by 10 on the checked
  // sides.
  const QRect f = w->frameGeometry();
  EXPECT_EQ(pl.MinLeft, f.left() + 10);
  EXPECT_EQ(pl.MaxRight, f.left() + f.width() - 10);
  EXPECT_EQ(pl.MinTop, f.top() + 10);
  EXPECT_GE(pl.CenterY, 300);
  w->GetMsgBoxPlacement(&pl, w.get(), true, false);
  // The viewport is the visible area inside the scroll box, so its own origin, turned into screen
  // coordinates, is the expected left edge before the margin of 10.
  QWidget* video = Find<QScrollArea>(w.get(), "ScrBoxVideo")->viewport();
  EXPECT_EQ(pl.MinLeft, video->mapToGlobal(QPoint(0, 0)).x() + 10);
}


TEST_F(ViewWindowTest, FilterTabChoicesRecommendAndReopenMarks) {
  auto w = Make(nullptr);
  SDXMediaPlayClass* p = w->Player();
  // The player's own choice object, its lists from the filter registry.
  SDXFilterManualLinkClass& choices = *w->FilterChoices();
  auto* subtitles = Find<QCheckBox>(w.get(), "ChkLoadDirectVobSub");
  // Checked is the recommended state of this box. Starting otherwise would offer the video
  // Recommend button from the beginning.
  subtitles->setChecked(true);
  auto* audioOut = Find<QComboBox>(w.get(), "CB_AudioRenderer");
  // The list is replaced by fixed names, so the result does not depend on the sound devices of the
  // machine.
  audioOut->clear();
  audioOut->addItems({"DirectShow Default", "Speakers", "Output (DirectSound)"});
  {
    const QSignalBlocker block(audioOut);
    // Selected with signals blocked, so the setup does not run the window's change handling.
    audioOut->setCurrentIndex(2);
  }
  choices.Invalidate();
  // The combos are refilled after Invalidate, so they show fresh choices and not those from the
  // window's start.
  w->FillFilterCombos();
  auto button = [&](const char* n) { return Find<QToolButton>(w.get(), n); };
  auto* mkv = Find<QComboBox>(w.get(), "CB_SplitterMKV");
  // At least one filter besides the default entry is needed; otherwise the last and the
  // recommended entry would be the same and the steps below would prove nothing.
  ASSERT_GE(mkv->count(), 2);
  const int last = mkv->count() - 1;
  EXPECT_EQ(mkv->itemText(last), "DirectShow Default");
  // Everything on its recommended entry: no Recommend button is offered.
  EXPECT_FALSE(button("BtnRecommendSplitter")->isEnabled());
  EXPECT_FALSE(button("BtnRecommendVideo")->isEnabled());
  EXPECT_FALSE(button("BtnRecommendAudio")->isEnabled());
  EXPECT_TRUE(button("Btn_SplitterInfoMKV")->isEnabled());
  // Row 7 is the one behind the MKV combo. Its entry 0 is the recommended filter, and the
  // information button must refer to that same filter.
  EXPECT_EQ(w->GetInfoButtonClsid(button("Btn_SplitterInfoMKV")), choices.GetSplitterChoice(7, 0));
  EXPECT_FALSE(w->GetInfoButtonClsid(button("Btn_SplitterInfoMKV")).isEmpty());

  // Choosing "DirectShow Default" stores it, disables the row's information
  // button and offers Recommend; Recommend takes every combo back.
  mkv->setCurrentIndex(last);
  w->SplitterComboChange(mkv);
  EXPECT_EQ(choices.Chosen(7), last);
  EXPECT_FALSE(button("Btn_SplitterInfoMKV")->isEnabled());
  // The default entry names no particular filter, so there is no class id to show and the button
  // has nothing to open.
  EXPECT_TRUE(w->GetInfoButtonClsid(button("Btn_SplitterInfoMKV")).isEmpty());
  EXPECT_TRUE(button("BtnRecommendSplitter")->isEnabled());
  // A combo of another page stores nothing through the splitter change.
  auto* h264 = Find<QComboBox>(w.get(), "CB_VideoH264");
  ASSERT_GE(h264->count(), 2);
  {
    const QSignalBlocker block(h264);
    h264->setCurrentIndex(1);
  }
  w->SplitterComboChange(h264);
  // Row 15 belongs to the H264 combo. Its box shows entry 1, yet the stored choice stays 0,
  // because the splitter change takes only combos of its own page.
  EXPECT_EQ(choices.Chosen(15), 0);
  w->RecommendFilters(button("BtnRecommendSplitter"));
  EXPECT_EQ(choices.Chosen(7), 0);
  // Recommend must bring back both the stored choice and the visible entry; one without the other
  // would leave the page contradicting what is used.
  EXPECT_EQ(mkv->currentIndex(), 0);
  EXPECT_FALSE(button("BtnRecommendSplitter")->isEnabled());

  // Video: the subtitle box and the renderer count; Recommend re-opens once
  // for the renderer and not at all for the check box.
  Take();
  subtitles->setChecked(false);
  // Refreshing works out again whether the page differs from its recommended state, which decides
  // if the button is offered.
  w->RefreshVideoPage();
  EXPECT_TRUE(button("BtnRecommendVideo")->isEnabled());
  w->RecommendFilters(button("BtnRecommendVideo"));
  EXPECT_TRUE(subtitles->isChecked());
  // The box was set by code, not by a click, yet the player's own setting has to follow it.
  EXPECT_EQ(p->LoadSubtitleFilter, 1);
  EXPECT_TRUE(Take().isEmpty());
  auto* renderer = Find<QComboBox>(w.get(), "CB_VideoRenderer");
  renderer->setCurrentIndex(renderer->findData(4105));  // the user's pick runs the change
  EXPECT_EQ(p->RendererWanted, 4105);
  EXPECT_TRUE(button("BtnRecommendVideo")->isEnabled());
  w->RecommendFilters(button("BtnRecommendVideo"));
  EXPECT_EQ(p->RendererWanted, 4128);
  // One re-opening comes from the pick of 4105 and one from Recommend going back to 4128.
  EXPECT_EQ(Take(), (QStringList{"reopen", "reopen"}));
  EXPECT_FALSE(button("BtnRecommendVideo")->isEnabled());

  // Audio: the default output is the first item naming DirectSound.
  audioOut->setCurrentIndex(1);
  EXPECT_TRUE(button("BtnRecommendAudio")->isEnabled());
  w->RecommendFilters(button("BtnRecommendAudio"));
  // "DirectShow Default" does not contain the word DirectSound and "Speakers" does not either, so
  // the search ends at index 2. The player's device index must follow the combo.
  EXPECT_EQ(audioOut->currentIndex(), 2);
  EXPECT_EQ(p->AudioDeviceIndex, 2);
  EXPECT_FALSE(button("BtnRecommendAudio")->isEnabled());

  // Re-open marks: none without a file; beside the combos of the file's
  // video and audio type, none for a container without a splitter key.
  w->MarkFiltersInUse();
  // isHidden is asked because this window is never shown: isVisible would be false for every child
  // and the check would pass for nothing.
  for (const char* n : {"Btn_SplitterReopen", "Btn_VideoReopen", "Btn_AudioReopen"}) EXPECT_TRUE(button(n)->isHidden()) << n;
  EXPECT_FALSE(button("BtnPlayFilterInfoVideo")->isEnabled());
  // The kinds and the state are set by hand to stand for an open file, so no real media is needed.
  // They select the H264 and AAC rows.
  p->ContainerKind = 255;
  p->VideoSubtypeKind = 1;
  p->AudioSubtypeKind = 905;
  p->StateCode = 4;
  w->MarkFiltersInUse();
  EXPECT_TRUE(button("Btn_SplitterReopen")->isHidden());
  EXPECT_FALSE(button("Btn_VideoReopen")->isHidden());
  EXPECT_FALSE(button("Btn_AudioReopen")->isHidden());
  // The mark appears beside the row in use but starts disabled.
  EXPECT_FALSE(button("Btn_VideoReopen")->isEnabled());
  // The mark is placed by the combo's top edge plus 2, so it shows the right row only if the kind
  // was matched to the right combo.
  EXPECT_EQ(button("Btn_VideoReopen")->y(), h264->y() + 2);
  EXPECT_EQ(button("Btn_AudioReopen")->y(), Find<QComboBox>(w.get(), "CB_AudioAAC")->y() + 2);
  EXPECT_TRUE(button("BtnPlayFilterInfoVideo")->isEnabled());
  // Enabled by hand, since a disabled button would not react to the click below.
  button("Btn_VideoReopen")->setEnabled(true);
  Take();
  button("Btn_VideoReopen")->click();
  // The button switches itself off on use, so a second click cannot ask for the same re-opening
  // again.
  EXPECT_FALSE(button("Btn_VideoReopen")->isEnabled());
  EXPECT_EQ(Take(), QStringList{"reopen"});
  // Back to no open file before the filter tab is set up again and the window is destroyed.
  p->StateCode = 0;

  // One hint for the 38 information buttons.
  w->SetupFilterTab();
  // The filter needs both "Info" and the prefix "Btn_" with its underscore, which leaves out names
  // such as BtnPlayFilterInfoVideo. The count guards against a button being renamed and so
  // dropping out of the hint check unnoticed.
  int infos = 0;
  for (QToolButton* b : w->findChildren<QToolButton*>())
    if (b->objectName().contains(QLatin1String("Info")) && b->objectName().startsWith(QLatin1String("Btn_"))) {
      ++infos;
      EXPECT_EQ(b->toolTip(), button("Btn_SplitterInfoAVI")->toolTip());
    }
  EXPECT_EQ(infos, 38);
}

}  // namespace
}  // namespace orv
