/*
 * Keeps the options in plain fields and moves them to and from one per-user settings key, one
 * named value per field. Load fills every field from the key or from a fallback, applies the
 * frame-skip rule and then publishes the two service texts. Save publishes the texts first and
 * writes the values afterwards. The published texts are a separate copy in g_texts, guarded by
 * g_textsMutex, which OptionsServiceTexts returns to the stream-copy engine. g_installed names the
 * object that registered that source last, and only that object withdraws it when destroyed.
 */
#include "dialogs/OrveOpts.h"

#include <mutex>

#include "container/ffmpeg/FFMpegFmt.h"
#include "platform/SettingsStore.h"

namespace orv {

bool FrameSkipCapable = true;

namespace {

// Value names in the options key; fixed across versions.
constexpr const char* kServiceName = "TsSvcName";
constexpr const char* kServiceProvider = "TsSvcProvider";
constexpr const char* kWheelMode = "OptWheelMode";
constexpr const char* kWheelReverse = "OptWheelRev";
constexpr const char* kAutoClose = "OptDoneClose";
constexpr const char* kOpenOutput = "OptOpenOutput";
constexpr const char* kAddClipMode = "OptAddClip";
constexpr const char* kAlwaysSkip4 = "OptSkipAlways4";
constexpr const char* kAllowSkip4 = "OptSkipAllow4";
constexpr const char* kAllowSkip2 = "OptSkipAllow2";
constexpr const char* kSkipRate = "OptSkipKeyItv";
constexpr const char* kInitPathType = "OptInitPathT";
constexpr const char* kUserInitDir = "OptInitPath";
constexpr const char* kOutputPathType = "OptOutPathT";
constexpr const char* kUserOutputDir = "OptOutPath";
constexpr const char* kSeekWidth = "OptSeek10Max";

std::mutex g_textsMutex;
FfmTsServiceTexts g_texts;
const TOrveOptsClass* g_installed = nullptr;

QString ReadText(const SettingsKey& key, const char* name, const QString& fallback) {
  QString v;
  return key.ReadString(QString::fromLatin1(name), &v) ? v : fallback;
}

// The store holds unsigned 32-bit numbers, so the cast undoes the one in Save: a field of -1 is
// written as 0xFFFFFFFF and read back as -1.
int32_t ReadInt(const SettingsKey& key, const char* name, int32_t fallback) {
  uint32_t v = 0;
  return key.ReadDword(QString::fromLatin1(name), &v) ? static_cast<int32_t>(v) : fallback;
}

// Any non-zero number reads as true, although Save itself writes only 1 or 0.
bool ReadBool(const SettingsKey& key, const char* name, bool fallback) {
  uint32_t v = 0;
  return key.ReadDword(QString::fromLatin1(name), &v) ? v != 0 : fallback;
}

}  // namespace

FfmTsServiceTexts OptionsServiceTexts() {
  // The return value is copied while the lock is held, so the caller gets its own pair of texts
  // and a later publish cannot change it.
  std::lock_guard<std::mutex> lock(g_textsMutex);
  return g_texts;
}

TOrveOptsClass::TOrveOptsClass() {
  ApplyFrameSkipRule();
  PublishServiceTexts();
  g_installed = this;
  SetFfmTsServiceTextsSource(&OptionsServiceTexts);
}

TOrveOptsClass::~TOrveOptsClass() {
  // If a newer object has taken over, the older one leaves both the source and the texts alone
  // when it goes.
  if (g_installed == this) {
    SetFfmTsServiceTextsSource(nullptr);
    std::lock_guard<std::mutex> lock(g_textsMutex);
    g_texts = FfmTsServiceTexts{};
    g_installed = nullptr;
  }
}

void TOrveOptsClass::ApplyFrameSkipRule() {
  if (!FrameSkipCapable) {
    AllowFrameSkip4 = false;
    AllowFrameSkip2 = false;
  }
}

void TOrveOptsClass::PublishServiceTexts() {
  // An object that is not the installed one must not overwrite the shared copy. Null passes as
  // well, because the constructor publishes before it sets g_installed.
  if (g_installed != nullptr && g_installed != this) return;
  std::lock_guard<std::mutex> lock(g_textsMutex);
  g_texts.Name = ServiceName;
  g_texts.Provider = ServiceProvider;
}

void TOrveOptsClass::Load() {
  // A value that cannot be read takes the field's default, never the
  // field's current value; a key that cannot be opened reads as empty, so
  // every field takes its default.
  SettingsKey key;
  key.Open(SettingsRoot::CurrentUser, QString::fromLatin1(kOrveOptionsKey), true);
  {
    // The fallbacks below repeat the member initialisers in the header. Change both together, or a
    // new object and one loaded from an empty key would differ.
    ServiceName = ReadText(key, kServiceName, QString());
    ServiceProvider = ReadText(key, kServiceProvider, QString());
    MouseWheelMode = ReadInt(key, kWheelMode, 0);
    MouseWheelReverse = ReadBool(key, kWheelReverse, false);
    CompletedAutoClose = ReadInt(key, kAutoClose, 2);
    OpenOutputFile = ReadInt(key, kOpenOutput, 0);
    AddClipMode = ReadInt(key, kAddClipMode, 0);
    AlwaysSkipFrame4 = ReadBool(key, kAlwaysSkip4, false);
    AllowFrameSkip4 = ReadBool(key, kAllowSkip4, true);
    AllowFrameSkip2 = ReadBool(key, kAllowSkip2, false);
    SkipFrameKeyItvType = ReadInt(key, kSkipRate, 1);
    InitPathType = ReadInt(key, kInitPathType, 0);
    UserInitDir = ReadText(key, kUserInitDir, QString());
    OutputPathType = ReadInt(key, kOutputPathType, 0);
    UserOutputDir = ReadText(key, kUserOutputDir, QString());
    Limit10SecSeekBarWidth = ReadInt(key, kSeekWidth, 0);
  }
  // This has to follow the reads: a missing 4-frame permission falls back to true, which would
  // otherwise stand even with FrameSkipCapable clear.
  ApplyFrameSkipRule();
  PublishServiceTexts();
}

void TOrveOptsClass::Save() {
  // Publishing comes before the key is opened, so the engine gets the new texts even when the
  // store cannot be opened and nothing is written.
  PublishServiceTexts();
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, QString::fromLatin1(kOrveOptionsKey), true)) return;
  auto text = [&](const char* name, const QString& v) { key.WriteString(QString::fromLatin1(name), v); };
  auto num = [&](const char* name, int32_t v) { key.WriteDword(QString::fromLatin1(name), static_cast<uint32_t>(v)); };
  text(kServiceName, ServiceName);
  text(kServiceProvider, ServiceProvider);
  num(kWheelMode, MouseWheelMode);
  num(kWheelReverse, MouseWheelReverse ? 1 : 0);
  num(kAutoClose, CompletedAutoClose);
  num(kOpenOutput, OpenOutputFile);
  num(kAddClipMode, AddClipMode);
  num(kAlwaysSkip4, AlwaysSkipFrame4 ? 1 : 0);
  num(kAllowSkip4, AllowFrameSkip4 ? 1 : 0);
  num(kAllowSkip2, AllowFrameSkip2 ? 1 : 0);
  num(kSkipRate, SkipFrameKeyItvType);
  num(kInitPathType, InitPathType);
  text(kUserInitDir, UserInitDir);
  num(kOutputPathType, OutputPathType);
  text(kUserOutputDir, UserOutputDir);
  num(kSeekWidth, Limit10SecSeekBarWidth);
}

}  // namespace orv
