#include "controls/KestMixer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <map>

#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// One mixer "Card" with a speakers destination (stereo volume, mute, a
// meter), a recording destination with a mux listing only the line-in source,
// and a wave-out source under the speakers (mono volume, no mute of its own).
class FakeMixer : public MixerDevices {
 public:
  std::map<uint32_t, std::vector<int32_t>> values;
  int failingWrites = 0;
  int openFailures = 0;
  Notify notify;
  int writes = 0;

  FakeMixer() {
    values[1] = {40000, 20000};  // speakers volume
    values[2] = {0};             // speakers mute
    values[3] = {1234, 4321};    // meter
    values[10] = {0, 1};         // recording mux over (wave-out? no: mic, line-in)
    values[20] = {30000};        // wave-out volume
    values[30] = {500};          // line-in volume
  }
  int Count() override { return 1; }
  bool Caps(int mixer, MixerCaps* caps) override {
    if (mixer != 0) return false;
    caps->ProductName = "Card";
    caps->Manufacturer = 7;
    caps->ProductId = 9;
    caps->DriverVersion = 0x100;
    caps->Destinations = 2;
    return true;
  }
  bool Open(int, Notify n) override {
    if (openFailures > 0) {
      --openFailures;
      return false;
    }
    notify = std::move(n);
    return true;
  }
  void Close() override { notify = nullptr; }
  bool Destination(uint32_t d, MixerLineInfo* line) override {
    if (d == 0) *line = {100, 4, 2, 1, 3, "Speakers"};
    else if (d == 1) *line = {200, 7, 2, 2, 1, "Recording"};
    else return false;
    return true;
  }
  bool Source(uint32_t d, uint32_t s, MixerLineInfo* line) override {
    if (d == 0 && s == 0) *line = {101, kMixerSourceWaveOut, 1, 0, 1, "Wave"};
    else if (d == 1 && s == 0) *line = {201, 0x1003, 2, 0, 1, "Line In"};
    else if (d == 1 && s == 1) *line = {202, 0x1005, 2, 0, 0, "CD"};  // not in the recording mux
    else return false;
    return true;
  }
  bool LineControls(uint32_t id, std::vector<MixerControlInfo>* c) override {
    if (id == 100) *c = {{1, kMixerVolume, 0, 0, "Volume"}, {2, kMixerMute, kMixerUniform, 0, "Mute"},
                         {3, 0x10020001, 0, 0, "Peak"}};
    else if (id == 200) *c = {{10, kMixerMux, kMixerUniform | kMixerMultiple, 2, "Select"}};
    else if (id == 101) *c = {{20, kMixerVolume, 0, 0, "Volume"}};
    else if (id == 201) *c = {{30, kMixerVolume, kMixerUniform, 0, "Volume"}};
    else if (id == 202) c->clear();
    else return false;
    return true;
  }
  bool GetValues(uint32_t id, uint32_t, uint32_t, std::vector<int32_t>* v) override {
    auto it = values.find(id);
    if (it == values.end()) return false;
    *v = it->second;
    return true;
  }
  bool GetItemTexts(uint32_t id, uint32_t, uint32_t, std::vector<MixerItemText>* t) override {
    if (id != 10) return false;
    *t = {{199, "Microphone"}, {201, "Line In"}};
    return true;
  }
  bool SetValues(uint32_t id, uint32_t, uint32_t, const std::vector<int32_t>& v) override {
    ++writes;
    if (failingWrites > 0) {
      --failingWrites;
      return false;
    }
    values[id] = v;
    return true;
  }
  QString PreferredWaveOutName() override { return "Card"; }
  QString PreferredWaveInName() override { return "Other card"; }
  // Two outputs: the card's, and one whose capabilities cannot be read; one
  // input of another card.
  int WaveOutCount() override { return 2; }
  QString WaveOutName(int device) override { return device == 0 ? "Card" : QString(); }
  int WaveInCount() override { return 1; }
  QString WaveInName(int) override { return "Other card"; }
};

struct Volume {
  int32_t left, right, mute;
  bool stereo, volumeDisabled, muteDisabled, muteIsSelect;
};
Volume Read(TKestMixer& m, int d, int s, bool* ok) {
  Volume v{};
  *ok = m.GetVolume(d, s, &v.left, &v.right, &v.mute, &v.stereo, &v.volumeDisabled, &v.muteDisabled, &v.muteIsSelect);
  return v;
}

TEST(KestMixer, WithoutMixersEverythingIsEmpty) {
  test::EnsureUiApp();
  TKestMixer mixer;
  EXPECT_EQ(mixer.MixerID(), -1);
  EXPECT_TRUE(mixer.ProductName().isEmpty());
  EXPECT_EQ(mixer.NumberOfLine(), 0);
  bool ok = true;
  Read(mixer, 0, -1, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(mixer.SetVolume(0, -1, 1, 1, 1));
  mixer.SetMixerID(0);  // out of range: nothing
  EXPECT_EQ(mixer.MixerID(), -1);
}

TEST(KestMixer, ReadsTheLineTreeAndVolumes) {
  test::EnsureUiApp();
  auto owned = std::make_unique<FakeMixer>();
  TKestMixer mixer(std::move(owned));
  EXPECT_EQ(mixer.MixerID(), 0);
  EXPECT_EQ(mixer.ProductName(), "Card");
  EXPECT_EQ(mixer.Manufacturer(), "7");
  EXPECT_EQ(mixer.NumberOfLine(), 2);
  ASSERT_EQ(mixer.DestinationCount(), 2);
  EXPECT_EQ(mixer.Line(0, 0)->ComponentType, kMixerSourceWaveOut);
  EXPECT_TRUE(mixer.EnabledMasterControl(0));
  EXPECT_FALSE(mixer.EnabledMasterControl(1));
  EXPECT_TRUE(mixer.GetIsMuteTypeSelect(1));

  bool ok = false;
  Volume v = Read(mixer, 0, -1, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(v.left, 40000);
  EXPECT_EQ(v.right, 20000);
  EXPECT_TRUE(v.stereo);
  EXPECT_EQ(v.mute, 0);
  EXPECT_FALSE(v.volumeDisabled);
  v = Read(mixer, 0, 0, &ok);  // mono source without a mute of its own
  ASSERT_TRUE(ok);
  EXPECT_EQ(v.left, 30000);
  EXPECT_EQ(v.right, 30000);
  EXPECT_FALSE(v.stereo);
  EXPECT_EQ(v.mute, -1);
  EXPECT_TRUE(v.muteDisabled);
  v = Read(mixer, 1, 0, &ok);  // selection in the recording mux stands for mute
  EXPECT_EQ(v.mute, 1);
  EXPECT_TRUE(v.muteIsSelect);
  EXPECT_EQ(v.left, 500);
  Read(mixer, 5, -1, &ok);
  EXPECT_FALSE(ok);

  int32_t l = 0, r = 0;
  EXPECT_TRUE(mixer.GetPeak(0, -1, &l, &r));
  EXPECT_EQ(l, 1234);
  EXPECT_EQ(r, 4321);
  EXPECT_FALSE(mixer.GetPeak(0, 0, &l, &r));
}

TEST(KestMixer, WritesAndReportsFailedWrites) {
  test::EnsureUiApp();
  auto owned = std::make_unique<FakeMixer>();
  FakeMixer* fake = owned.get();
  TKestMixer mixer(std::move(owned));
  // Right -1 takes the left value; a negative mute leaves mute alone.
  EXPECT_TRUE(mixer.SetVolume(0, -1, 1000, -1, -1));
  EXPECT_EQ(fake->values[1], (std::vector<int32_t>{1000, 1000}));
  EXPECT_EQ(fake->values[2], (std::vector<int32_t>{0}));
  // Left -1 and mute 1 change only the mute.
  EXPECT_TRUE(mixer.SetVolume(0, -1, -1, -1, 1));
  EXPECT_EQ(fake->values[1], (std::vector<int32_t>{1000, 1000}));
  EXPECT_EQ(fake->values[2], (std::vector<int32_t>{1}));
  bool mute = false;
  EXPECT_TRUE(mixer.GetMute(0, -1, &mute));
  EXPECT_TRUE(mute);
  // A write the device refuses is reported.
  fake->failingWrites = 1;
  EXPECT_FALSE(mixer.SetVolume(0, -1, 5, 6, -1));
  fake->failingWrites = 1;
  EXPECT_FALSE(mixer.SetMute(0, -1, false));
}

TEST(KestMixer, SelectionOnlyWhereTheSelectorListsTheSource) {
  test::EnsureUiApp();
  auto owned = std::make_unique<FakeMixer>();
  FakeMixer* fake = owned.get();
  TKestMixer mixer(std::move(owned));
  // Line in is listed by the mux: muting selects it alone.
  fake->values[10] = {1, 0};
  EXPECT_TRUE(mixer.SetMute(1, 0, true));
  EXPECT_EQ(fake->values[10], (std::vector<int32_t>{0, 1}));
  bool mute = false;
  EXPECT_TRUE(mixer.GetMute(1, 0, &mute));
  EXPECT_TRUE(mute);
  // The wave-out source is under the speakers, whose line has no selector:
  // nothing is written anywhere else.
  fake->writes = 0;
  EXPECT_FALSE(mixer.SetMute(0, 0, true));
  EXPECT_EQ(fake->writes, 0);
  EXPECT_EQ(fake->values[10], (std::vector<int32_t>{0, 1}));
}

TEST(KestMixer, MuteOfASourceTheMuxDoesNotListEmptiesTheMux) {
  test::EnsureUiApp();
  auto owned = std::make_unique<FakeMixer>();
  FakeMixer* fake = owned.get();
  TKestMixer mixer(std::move(owned));
  ASSERT_EQ(mixer.SourceCount(1), 2);
  struct Case {
    int source;
    bool mute;
    std::vector<int32_t> before, after;
  } cases[] = {
      {0, true, {1, 0}, {0, 1}},   // Line In listed: selected alone
      {0, false, {0, 1}, {0, 0}},  // un-muting a listed source empties the mux
      {1, true, {0, 1}, {0, 0}},   // CD not listed: the mux is emptied
      {1, false, {1, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source * 10 + c.mute);
    fake->values[10] = c.before;
    EXPECT_TRUE(mixer.SetMute(1, c.source, c.mute));
    EXPECT_EQ(fake->values[10], c.after);
  }
}

TEST(KestMixer, WaveDevicesFindTheirMixerByProductName) {
  test::EnsureUiApp();
  auto owned = std::make_unique<FakeMixer>();
  FakeMixer* fake = owned.get();
  TKestMixer mixer(std::move(owned));
  struct Case {
    uint32_t device;
    int outMixer, inMixer;
  } cases[] = {{0, 0, -1}, {TKestMixer::kWaveMapper, 0, -1}, {1, -1, -1}, {2, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(mixer.GetMixerIDFromWaveOutDevID(c.device), c.outMixer);
    EXPECT_EQ(mixer.GetMixerIDFromWaveInDevID(c.device), c.inMixer);
  }
  // Re-opening: an unreadable device leaves the mixer closed; device 0 opens
  // the card; a number past the devices takes the preferred output.
  mixer.CloseMixer();
  mixer.ReinitWaveOutDevID(1);
  EXPECT_EQ(mixer.MixerID(), -1);
  mixer.ReinitWaveOutDevID(0);
  EXPECT_EQ(mixer.MixerID(), 0);
  mixer.CloseMixer();
  mixer.ReinitWaveOutDevID(7);
  EXPECT_EQ(mixer.MixerID(), 0);
  mixer.CloseMixer();
  mixer.ReinitWaveInDevID(0);  // another card's input: no mixer of that name
  EXPECT_EQ(mixer.MixerID(), -1);
  fake->writes = 0;
}

TEST(KestMixer, OpenFailuresAndPreferredDevice) {
  test::EnsureUiApp();
  auto owned = std::make_unique<FakeMixer>();
  FakeMixer* fake = owned.get();
  fake->openFailures = 2;  // the third try (without notifications) opens it
  TKestMixer mixer(std::move(owned));
  EXPECT_EQ(mixer.MixerID(), 0);
  EXPECT_FALSE(fake->notify);
  fake->openFailures = 3;
  mixer.SetMixerID(0);
  EXPECT_EQ(mixer.MixerID(), -1);
  EXPECT_EQ(mixer.DestinationCount(), 0);  // no tree after a failed open
  mixer.ReinitDefaultWaveIn();  // no mixer of that name: unchanged
  EXPECT_EQ(mixer.MixerID(), -1);
  mixer.ReinitDefaultWaveOut();
  EXPECT_EQ(mixer.MixerID(), 0);
  EXPECT_EQ(mixer.DestinationCount(), 2);

  // Notices from any thread reach the handlers on the component's thread.
  int controlChanges = 0;
  mixer.OnControlChange = [&](TKestMixer* sender, int32_t, int32_t id) {
    EXPECT_EQ(sender, &mixer);
    EXPECT_EQ(id, 2);
    ++controlChanges;
  };
  ASSERT_TRUE(fake->notify);
  fake->notify(MixerDevices::kControlChange, 0, 2);
  EXPECT_EQ(controlChanges, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(controlChanges, 1);
}

}  // namespace
}  // namespace orv
