/*
 * Checks how the options object starts, saves, loads and falls back to its defaults. Each test
 * first creates an isolated environment, then drives TOrveOptsClass against the settings store,
 * and some tests open the same key directly to plant or inspect raw values. Two pieces of shared
 * state matter: the global FrameSkipCapable, which decides what the frame skip permissions may be,
 * and the service texts that OptionsServiceTexts hands out after a load or save.
 */
#include "dialogs/OrveOpts.h"

#include <gtest/gtest.h>

#include "container/ffmpeg/FFMpegFmt.h"
#include "platform/SettingsStore.h"
#include "testsupport/IsolatedEnv.h"

namespace orv {
namespace {

// EXPECT_TRUE is used because an ASSERT macro returns without a value and so cannot stand in a
// function that returns the key.
SettingsKey OptionsKey() {
  SettingsKey key;
  EXPECT_TRUE(key.Open(SettingsRoot::CurrentUser, QString::fromLatin1(kOrveOptionsKey), true));
  return key;
}

// skip4 is the one default that varies, as it follows FrameSkipCapable. Two other numeric defaults
// are not zero: CompletedAutoClose is 2 and SkipFrameKeyItvType is 1.
void ExpectDefaults(const TOrveOptsClass& o, bool skip4) {
  EXPECT_EQ(o.ServiceName, QString());
  EXPECT_EQ(o.ServiceProvider, QString());
  EXPECT_EQ(o.MouseWheelMode, 0);
  EXPECT_FALSE(o.MouseWheelReverse);
  EXPECT_EQ(o.CompletedAutoClose, 2);
  EXPECT_EQ(o.OpenOutputFile, 0);
  EXPECT_EQ(o.AddClipMode, 0);
  EXPECT_FALSE(o.AlwaysSkipFrame4);
  EXPECT_EQ(o.AllowFrameSkip4, skip4);
  EXPECT_FALSE(o.AllowFrameSkip2);
  EXPECT_EQ(o.SkipFrameKeyItvType, 1);
  EXPECT_EQ(o.InitPathType, 0);
  EXPECT_EQ(o.UserInitDir, QString());
  EXPECT_EQ(o.OutputPathType, 0);
  EXPECT_EQ(o.UserOutputDir, QString());
  EXPECT_EQ(o.Limit10SecSeekBarWidth, 0);
}

// Sets the global for one scope and restores it in the destructor, so a test that ends early
// through an ASSERT cannot leak its setting into later tests.
struct CapableGuard {
  explicit CapableGuard(bool v) : old(FrameSkipCapable) { FrameSkipCapable = v; }
  ~CapableGuard() { FrameSkipCapable = old; }
  bool old;
};

TEST(OrveOpts, FreshStartHoldsDefaults) {
  test::IsolatedEnv env;
  {
    TOrveOptsClass o;
    ExpectDefaults(o, true);
    o.Load();
    ExpectDefaults(o, true);
  }
  // The guard must stand before the next object is built, because the permission default is
  // already expected to be false before Load runs.
  CapableGuard incapable(false);
  TOrveOptsClass o;
  ExpectDefaults(o, false);
  o.Load();
  ExpectDefaults(o, false);
}

TEST(OrveOpts, SaveAndLoadRoundTripEveryField) {
  test::IsolatedEnv env;
  TOrveOptsClass a;
  // Every field gets a value that differs from its default, so one that Save or Load forgot would
  // come back as the default and fail below. The non-ASCII letter also checks that text survives
  // storage.
  a.ServiceName = QStringLiteral("x");
  a.ServiceProvider = QStringLiteral("Kanal Süd");
  a.MouseWheelMode = 1;
  a.MouseWheelReverse = true;
  a.CompletedAutoClose = 0;
  a.OpenOutputFile = 2;
  a.AddClipMode = 1;
  a.AlwaysSkipFrame4 = true;
  a.AllowFrameSkip4 = false;
  a.AllowFrameSkip2 = true;
  a.SkipFrameKeyItvType = 7;  // stored and read unchanged: readers map it
  a.InitPathType = 4;
  a.UserInitDir = QStringLiteral("/media/clips");
  a.OutputPathType = 2;
  a.UserOutputDir = QStringLiteral("/media/out");
  a.Limit10SecSeekBarWidth = 50;
  a.Save();
  TOrveOptsClass b;
  b.Load();
  EXPECT_EQ(b.ServiceName, a.ServiceName);
  EXPECT_EQ(b.ServiceProvider, a.ServiceProvider);
  EXPECT_EQ(b.MouseWheelMode, 1);
  EXPECT_TRUE(b.MouseWheelReverse);
  EXPECT_EQ(b.CompletedAutoClose, 0);
  EXPECT_EQ(b.OpenOutputFile, 2);
  EXPECT_EQ(b.AddClipMode, 1);
  EXPECT_TRUE(b.AlwaysSkipFrame4);
  EXPECT_FALSE(b.AllowFrameSkip4);
  EXPECT_TRUE(b.AllowFrameSkip2);
  EXPECT_EQ(b.SkipFrameKeyItvType, 7);
  EXPECT_EQ(b.InitPathType, 4);
  EXPECT_EQ(b.UserInitDir, a.UserInitDir);
  EXPECT_EQ(b.OutputPathType, 2);
  EXPECT_EQ(b.UserOutputDir, a.UserOutputDir);
  EXPECT_EQ(b.Limit10SecSeekBarWidth, 50);
}

TEST(OrveOpts, WrongTypeOrBadValueReadsAsDefaultNotCurrentValue) {
  test::IsolatedEnv env;
  TOrveOptsClass a;
  // Saving the defaults creates all the values, so there is something to enumerate and overwrite.
  a.Save();
  SettingsKey key = OptionsKey();
  QStringList names;
  ASSERT_TRUE(key.GetValueNames(&names));
  ASSERT_EQ(names.size(), 16);  // sixteen distinct values
  // Every value replaced by one of the wrong type: texts by dwords, numbers by texts.
  for (const QString& n : names) {
    SettingsValueType t;
    ASSERT_TRUE(key.ValueType(n, &t));
    if (t == SettingsValueType::String) key.WriteDword(n, 1);
    else key.WriteString(n, QStringLiteral("1"));
  }
  TOrveOptsClass b;
  // These fields are moved off their defaults first. A Load that merely skipped unreadable values
  // would leave 1 here, where the default 2 is expected.
  b.CompletedAutoClose = 1;
  b.AllowFrameSkip4 = false;
  b.UserOutputDir = QStringLiteral("/stale");
  b.Load();
  ExpectDefaults(b, true);
}

TEST(OrveOpts, FrameSkipForcedOffWithoutCapabilityAndNextSaveWritesZero) {
  test::IsolatedEnv env;
  SettingsKey key = OptionsKey();
  {
    TOrveOptsClass a;
    a.AllowFrameSkip2 = true;
    a.Save();
  }
  CapableGuard incapable(false);
  TOrveOptsClass b;
  b.Load();
  EXPECT_FALSE(b.AllowFrameSkip4);
  EXPECT_FALSE(b.AllowFrameSkip2);
  b.Save();
  QStringList names;
  key.GetValueNames(&names);
  // The first save held three ones: both permissions and the interval type. Texts fail ReadDword
  // and are not counted.
  int ones = 0;
  for (const QString& n : names) {
    uint32_t v = 0;
    if (key.ReadDword(n, &v) && v == 1) ++ones;
  }
  // Of the defaults only the interval type is 1; both permissions now read 0.
  EXPECT_EQ(ones, 1);
}

TEST(OrveOpts, TwoCopiesLastSaveWinsPerValueNothingElseLost) {
  test::IsolatedEnv env;
  SettingsKey key = OptionsKey();
  // A foreign value under the same key must survive, so Save may write its own values but not
  // clear the key.
  key.WriteString(QStringLiteral("UnrelatedSetting"), QStringLiteral("keep me"));
  TOrveOptsClass a, b;
  a.Load();
  b.Load();
  a.MouseWheelMode = 1;
  a.Save();
  b.AddClipMode = 1;  // b still holds the old wheel mode
  b.Save();
  TOrveOptsClass c;
  c.Load();
  EXPECT_EQ(c.AddClipMode, 1);
  EXPECT_EQ(c.MouseWheelMode, 0);  // b saved all sixteen after a: last save wins
  QString kept;
  EXPECT_TRUE(key.ReadString(QStringLiteral("UnrelatedSetting"), &kept));
  EXPECT_EQ(kept, QStringLiteral("keep me"));
}

TEST(OrveOpts, EngineReadsServiceTextsOfLastLoadOrSave) {
  test::IsolatedEnv env;
  {
    TOrveOptsClass o;
    o.ServiceName = QStringLiteral("Orv");
    EXPECT_EQ(OptionsServiceTexts().Name, QString());  // not yet saved
    o.ServiceProvider = QStringLiteral("x");
    o.Save();
    EXPECT_EQ(OptionsServiceTexts().Name, QStringLiteral("Orv"));
    EXPECT_EQ(OptionsServiceTexts().Provider, QStringLiteral("x"));
  }
  EXPECT_EQ(OptionsServiceTexts().Name, QString());  // freed: muxer defaults again
  TOrveOptsClass again;
  // Load alone must publish the stored texts again, with no Save on this object.
  again.Load();
  EXPECT_EQ(OptionsServiceTexts().Name, QStringLiteral("Orv"));
}

}  // namespace
}  // namespace orv
