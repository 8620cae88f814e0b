#include "platform/pulse/PulseMixer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "controls/KestMixer.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/WaitBounds.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

TEST(PulseMixer, WithoutASoundServerThereIsNoMixer) {
  test::EnsureUiApp();
  test::IsolatedEnv env;
  // A server address where nothing listens: the same as a machine without a server.
  env.set("PULSE_SERVER", "unix:" + env.runtimeDir() + "/no-server");
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<MixerDevices> devices = CreateSoundServerMixers();
  // Bounds a hang only: the mixer gives up on its own connect time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(test::HangBoundMs(3000)));
  EXPECT_EQ(devices->Count(), 0);
  MixerCaps caps;
  EXPECT_FALSE(devices->Caps(0, &caps));
  EXPECT_TRUE(devices->PreferredWaveOutName().isEmpty());

  TKestMixer mixer(std::move(devices));
  EXPECT_EQ(mixer.MixerID(), -1);
  mixer.ReinitDefaultWaveOut();
  EXPECT_EQ(mixer.MixerID(), -1);
  int32_t l, r, m;
  bool st, vd, md, sel;
  EXPECT_FALSE(mixer.GetVolume(0, 0, &l, &r, &m, &st, &vd, &md, &sel));
  EXPECT_FALSE(mixer.SetVolume(0, 0, 100, -1, -1));
}

// The mixers made ahead on a thread of their own are the next ones asked
// for; the ones asked for after that are made then.
TEST(PulseMixer, MixersMadeAheadAreHandedOverOnce) {
  test::EnsureUiApp();
  test::IsolatedEnv env;
  env.set("PULSE_SERVER", "unix:" + env.runtimeDir() + "/no-server");
  PrepareSoundServerMixers();
  std::unique_ptr<MixerDevices> first = CreateSoundServerMixers();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Count(), 0);
  std::unique_ptr<MixerDevices> second = CreateSoundServerMixers();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Count(), 0);
  TKestMixer mixer(std::move(first));
  EXPECT_EQ(mixer.MixerID(), -1);
}

}  // namespace
}  // namespace orv
