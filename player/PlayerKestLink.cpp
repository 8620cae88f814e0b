// The player's own auxiliary filters: the video transform filter of
// libkestvf.so (rotation, flip, mirror, picture aspect) linked into the video
// path and relinked or renegotiated after a change, the audio tempo filter
// in the audio path, the outside subtitle filter with its stored settings
// adjusted around its creation, and the fast-rate control that reads the
// renderer's statistics.

#include "player/PlayerKestLink.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "filters/FileVersionInfo.h"
#include "foundation/SystemQueries.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "player/SDXMediaPlayClass.h"
#include "videofilter/KestVideoConfig.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

// Creates the player's auxiliary filters, splices them into a graph and passes setting changes on
// to them. Adding puts a filter into the graph unconnected; linking then opens the path in front
// of its renderer and joins both ends to the filter, or renders the path without it when that
// fails. Changes that need a new connection or format on an open file stop the graph, make the
// change, play on, and pause again if it was not playing before. The fast-rate part compares the
// achieved rate with the current one and moves the rate in steps.
const char16_t* Utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// The folder of the running program (where libkestvf.so lies beside it).
QString ProgramFolder() {
  // Without an application object the folder is cut from the resolved path of the executable
  // itself.
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return orv::FileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

// The two pins' connection answered by the filter, or by its pins when it has no configuration.
bool TransformConnected(IBaseFilter* filter) {
  IKestVideoConfig* config = QueryAs<IKestVideoConfig>(filter, IID_IKestVideoConfig);
  if (!config) return false;
  // Compared with S_OK because S_FALSE would pass a plain success test.
  const bool connected = config->IsConnected() == S_OK;
  config->Release();
  return connected;
}

}  // namespace

// One connected input and one connected output are enough; other pins may stay loose.
bool BothPinsConnected(IBaseFilter* filter) {
  bool in = false, out = false;
  PinList pins = FilterPins(filter);
  for (IPin* p : pins) {
    IPin* peer = ConnectedPeer(p);
    if (!peer) continue;
    peer->Release();
    PIN_DIRECTION d;
    if (PinDirectionOf(p, &d)) (d == PINDIR_INPUT ? in : out) = true;
  }
  ReleaseAll(pins);
  return in && out;
}

// --- Pure parts ----------------------------------------------------------------------------

uint32_t MaskRotateFormatsFor(uint32_t mask, uint32_t displayVendorId) {
  // Clears the bit of value 4 for other display vendors: a mask of 7 becomes 3, and a mask without
  // that bit is unchanged.
  return displayVendorId == kYv12CapableDisplayVendor ? mask : (mask & ~4u);
}

QByteArray SubtitleColorFormatBlock() {
  static const uint8_t order[17] = {0, 1, 2, 3, 7, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  QByteArray block(34, '\0');
  // Each table entry becomes two bytes, the entry and a 1, so 17 entries fill the 34 bytes.
  for (int i = 0; i < 17; ++i) {
    block[2 * i] = static_cast<char>(order[i]);
    block[2 * i + 1] = 1;
  }
  return block;
}

// Recognises a block whose first six pairs run from 0 to 5, each with a second byte that is not
// zero. The block built by SubtitleColorFormatBlock breaks this order at its fifth pair, so it is
// not taken for a user's stored block and saved as one.
bool IsKnownColorFormatBlock(const QByteArray& stored) {
  if (stored.size() != 34 && stored.size() != 35) return false;
  for (int i = 0; i < 6; ++i)
    if (static_cast<uint8_t>(stored[2 * i]) != i || stored[2 * i + 1] == 0) return false;
  return true;
}

void SubtitleSettingsGuard::Prepare(const QString& keyPath) {
  // The guard holds one path and one saved block, so an earlier change is undone before a new one
  // starts.
  Restore();
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, keyPath, false)) return;
  if (!key.ValueExists(QStringLiteral("EnableZPIcon")) && !key.ValueExists(QStringLiteral("VMRZoomEnabled"))) return;
  const QString value = QString::fromLatin1(kSubtitleColorFormatValue);
  const bool hasValue = key.ValueExists(value);
  if (!hasValue) {
    // A stored version means the filter keeps its own defaults: leave it alone.
    if (key.ValueExists(QStringLiteral("Version"))) return;
    // The change is noted only after the write succeeded, so Restore has nothing to undo when it
    // failed.
    if (key.WriteBinary(value, SubtitleColorFormatBlock())) {
      path_ = keyPath;
      change_ = Change::Created;
    }
    return;
  }
  QByteArray stored;
  // A block that cannot be read or is not in the known order stays as it is, since it may be the
  // user's own choice.
  if (!key.ReadBinary(value, &stored) || stored.size() > 100 || !IsKnownColorFormatBlock(stored)) return;
  if (key.WriteBinary(value, SubtitleColorFormatBlock())) {
    path_ = keyPath;
    saved_ = stored;
    change_ = Change::Replaced;
  }
}

// Writes the saved block back, or deletes the value Prepare created. The state is cleared even
// when the key does not open, so a second call does nothing.
void SubtitleSettingsGuard::Restore() {
  if (change_ == Change::None) return;
  SettingsKey key;
  if (key.Open(SettingsRoot::CurrentUser, path_, false)) {
    const QString value = QString::fromLatin1(kSubtitleColorFormatValue);
    if (change_ == Change::Replaced) key.WriteBinary(value, saved_);
    else key.DeleteValue(value);
  }
  change_ = Change::None;
  saved_.clear();
  path_.clear();
}

// The step grows with the rate: 0.1 up to 150 percent, 0.3 up to 200, 0.5 up to 300 and 1 above.
// It stops at the target: at 350 percent, 3.5 with a target of 4 gives 4, not 4.5.
float FastRateStepUp(int32_t ratePercent, float current, float target) {
  float step = 1.0f;
  if (ratePercent <= 150) step = 0.1f;
  else if (ratePercent <= 200) step = 0.3f;
  else if (ratePercent <= 300) step = 0.5f;
  return std::min(current + step, target);
}

// Higher rates fall in larger steps: 70 goes to 50, 12 to 10 and 2.5 to 2.3. The limits lie just
// under round numbers so that a rate a little off through float rounding still gets the step meant
// for it.
bool FastRateSkipStepDown(float current, float* next) {
  float n;
  if (current > 69.99f) n = current - 20;
  else if (current > 39.99f) n = current - 10;
  else if (current > 19.99f) n = current - 5;
  else if (current > 9.99f) n = current - 2;
  else if (current > 3.99f) n = current - 1;
  else if (current > 2.99f) n = current - 0.5f;
  else n = current - 0.2f;
  // Below 0.5 the step is refused and next keeps its old value.
  if (n < 0.5f) return false;
  *next = n;
  return true;
}

// Lowers the rate towards the achieved one, but leaves some room above it when the gap is wide.
// From 4, an achieved 1.5 gives 2.5, 2.8 gives 3.3, and 3.5 is taken as it is.
bool FastRateFollowAchieved(float current, float achieved, int32_t s3, float* next) {
  if (achieved >= current) return false;
  // While s3 is under 3000 a small shortfall is let pass: at a rate of 2, an achieved 1.85 plus
  // 0.2 is over 2, so nothing changes.
  if (s3 < 3000 && achieved + (current > 1.99f ? 0.2f : 0.1f) > current) return false;
  const float gap = current - achieved;
  *next = gap >= 2 ? achieved + 1.0f : (gap >= 1 ? achieved + 0.5f : achieved);
  return true;
}

// --- Video transform filter ------------------------------------------------------------------

uint32_t SDXMediaPlayClass::MaskRotateFormats(uint32_t mask) const {
  return MaskRotateFormatsFor(mask, GetDisplayVendorId());
}

void SDXMediaPlayClass::AddVideoTransformFilter(bool force) {
  if (!Graph) return;
  // Raised before the checks below, so the owner hears it even when no filter gets added.
  if (OnVideoFormatNotice) OnVideoFormatNotice(this, 0);
  if (VideoTransformFilter) return;
  if (!force && AspectRatioMode == 0 && RotateModeOn == 0 && FlipMode == 0 && MirrorMode == 0 && FileRotation == 0) return;
  // A missing library, export or failing factory leaves the filter out, without a message.
  if (!VideoFilterModule) {
    const QString path = VideoFilterModulePath.isEmpty()
                             ? ProgramFolder() + QLatin1Char('/') + QLatin1String(kKestVideoFilterLibrary)
                             : VideoFilterModulePath;
    // Kept loaded for the rest of the process: notices the filter posted may
    // still be queued with code of the library when the graph goes.
    VideoFilterModule = dlopen(orv::NativePath(path).constData(), RTLD_NOW | RTLD_LOCAL);
  }
  // A failed load leaves the handle null, and the next call that gets this far tries again.
  if (!VideoFilterModule) return;
  auto create = reinterpret_cast<CreateVideoFilterFn>(dlsym(VideoFilterModule, "CreateVideoFilter"));
  if (!create) return;
  IKestVideoConfig* config = nullptr;
  IKestVideoConfig2* config2 = nullptr;
  // Turns true only once the filter is configured and the graph has taken it. Anything less
  // releases it below, so a filter the graph refused does not stay in VideoTransformFilter.
  bool ok = false;
  try {
    if (SUCCEEDED(create(&VideoTransformFilter)) && VideoTransformFilter) {
      config = QueryAs<IKestVideoConfig>(VideoTransformFilter, IID_IKestVideoConfig);
      if (config) {
        config2 = QueryAs<IKestVideoConfig2>(VideoTransformFilter, IID_IKestVideoConfig2);
        // Everything is set before the filter joins the graph, so its first connection already
        // works with these formats and modes.
        config->SetNotifyWindow(notifyWindow_);
        config->SetInputFormats(MaskRotateFormats(RotateFormats));
        config->SetAspectRatioMode(static_cast<uint32_t>(AspectRatioMode));
        // The rotate mode and the flip and mirror pair exclude each other: with RotateModeOn set,
        // the pair is not passed on.
        if (RotateModeOn) config->SetRotateMode(static_cast<uint32_t>(RotateMode));
        else config->SetFlipMirror(FlipMode, MirrorMode);
        // The file's own rotation needs the second interface; a filter that lacks it is still
        // used, without that rotation.
        if (config2) config2->SetRotation(FileRotation);
        QString name = QString::fromUtf16(kKestVideoFilterName) + QLatin1Char('.');
        ok = SUCCEEDED(Graph->AddFilter(VideoTransformFilter, Utf16(name)));
      }
    }
  } catch (...) {
    ok = false;
  }
  SafeRelease(config2);
  SafeRelease(config);
  if (!ok) {
    try {
      // Releasing may run the filter's own code, so a fault here just drops the pointer.
      SafeRelease(VideoTransformFilter);
    } catch (...) {
      VideoTransformFilter = nullptr;
    }
  }
}

// Finds the two filters between which the auxiliary one belongs, and returns whether the graph was
// playing so that the caller can bring that state back. A filter already in the path keeps its
// present neighbours. Both results are counted references or null, for the caller to release.
bool SDXMediaPlayClass::BeginAuxiliaryLink(IBaseFilter* filter, IBaseFilter* renderer, bool restart,
                                           IBaseFilter** up, IBaseFilter** down) {
  const bool wasPlaying = IsPlaying();
  if (restart) {
    if (StateCode == 3) {
      Play();
      Pause(true);
    }
    Stop(1, false, true);
  }
  GetNeighbourFilters(filter, up, down);
  if (!*up && renderer) {
    // Not in the path yet: it goes between the renderer and what feeds it.
    GetNeighbourFilters(renderer, up, down);
    // Adding the renderer anew breaks its connection, which gives the filter feeding it a free
    // output to link from.
    if (*up) ReAddFilter(renderer);
    // This held whatever follows the renderer. The renderer itself becomes the lower end, with a
    // reference of its own because the caller releases it.
    SafeRelease(*down);
    *down = renderer;
    (*down)->AddRef();
  }
  return wasPlaying;
}

bool SDXMediaPlayClass::LinkVideoTransformFilter(bool restart) {
  if (!Graph || !VideoTransformFilter) return false;
  IBaseFilter* up = nullptr;
  IBaseFilter* down = nullptr;
  const bool wasPlaying = BeginAuxiliaryLink(VideoTransformFilter, VideoRenderer, restart, &up, &down);
  if (up) {
    // Breaks any connections the filter still has, so that its pins are free for the new link.
    ReAddFilter(VideoTransformFilter);
    HRESULT r = ConnectFilters(up, VideoTransformFilter, true);
    // When the RGB bit was in the mask already, a second try would offer nothing new.
    if (FAILED(r) && !(RotateFormats & 1)) {
      // Offer RGB as well and try once more.
      if (IKestVideoConfig* config = QueryAs<IKestVideoConfig>(VideoTransformFilter, IID_IKestVideoConfig)) {
        config->SetInputFormats(MaskRotateFormats(RotateFormats) | 1);
        config->Release();
        r = ConnectFilters(up, VideoTransformFilter, true);
      }
    }
    if (FAILED(r)) {
      // The path is rendered again without the filter.
      RenderFreeOutputs(up, false);
      SafeRelease(down);
    }
  }
  // Where some other filter stood below, the renderer is tried directly first. If that works the
  // filter between them is no longer needed and leaves the graph; if not, it is linked again in
  // the next step.
  if (VideoRenderer && down != VideoRenderer) {
    if (SUCCEEDED(ConnectFilters(VideoTransformFilter, VideoRenderer, true)) && down) {
      Graph->RemoveFilter(down);
      SafeRelease(down);
    }
  }
  if (down && FAILED(ConnectFilters(VideoTransformFilter, down, true))) RenderFreeOutputs(VideoTransformFilter, false);
  SafeRelease(up);
  SafeRelease(down);
  // The filter answers whether both its pins are connected; a filter left
  // out of the path is a failure the caller hears of.
  const bool linked = TransformConnected(VideoTransformFilter) || BothPinsConnected(VideoTransformFilter);
  if (restart) {
    // The new connection may carry another picture size, so it is read and laid out before playing
    // on.
    ReadVideoSize();
    LayoutVideo(-1, -1);
    Play();
    // The graph is started in either case; one that was not playing before is then paused again.
    if (!wasPlaying) Pause(false);
  }
  return linked;
}

// Lets the filter change its format within the existing connections, with the graph stopped for
// it. Nothing pending counts as success, and false tells SetRotation to fall back on a full
// relink.
bool SDXMediaPlayClass::ApplyVideoFilterFormatChange() {
  if (!VideoTransformFilter) return false;
  IKestVideoConfig* config = QueryAs<IKestVideoConfig>(VideoTransformFilter, IID_IKestVideoConfig);
  if (!config) return false;
  if (config->IsFormatChangePending() != S_OK) {
    config->Release();
    return true;
  }
  const bool wasPlaying = IsPlaying();
  if (StateCode == 3) {
    Play();
    Pause(true);
  }
  Stop(1, false, true);
  const bool ok = SUCCEEDED(config->ApplyFormatChange());
  config->Release();
  ReadVideoSize();
  LayoutVideo(-1, -1);
  Play();
  if (!wasPlaying) Pause(false);
  return ok;
}

// The settings are stored first, so they hold for the next build even without an open file or a
// filter. Otherwise a filter outside the path is linked, a pending format change is applied, and
// any other change only refreshes the picture. With relink false the first two are left undone and
// the result is still true.
bool SDXMediaPlayClass::SetRotation(int32_t rotateModeOn, int32_t rotateMode, int32_t flip, int32_t mirror,
                                    int32_t aspectRatioMode, bool relink) {
  RotateModeOn = rotateModeOn;
  RotateMode = rotateMode;
  FlipMode = flip;
  MirrorMode = mirror;
  AspectRatioMode = aspectRatioMode;
  if (!IsOpened() || !VideoTransformFilter) return true;  // applies at the next build
  IKestVideoConfig* config = QueryAs<IKestVideoConfig>(VideoTransformFilter, IID_IKestVideoConfig);
  if (!config) return false;
  config->SetAspectRatioMode(static_cast<uint32_t>(aspectRatioMode));
  if (rotateModeOn) config->SetRotateMode(static_cast<uint32_t>(rotateMode));
  else config->SetFlipMirror(flip, mirror);
  bool needLink = config->IsConnected() != S_OK;
  // Asked only of a connected filter, since an unconnected one has to be linked anyway.
  const bool pending = !needLink && config->IsFormatChangePending() == S_OK;
  config->Release();
  if (pending) {
    if (!relink) return true;
    if (ApplyVideoFilterFormatChange()) return true;
    // The change in place failed, so the filter is linked from scratch.
    needLink = true;
  }
  if (!needLink) {
    RefreshPicture();
    return true;
  }
  return relink ? LinkVideoTransformFilter(true) : true;
}

void SDXMediaPlayClass::SetRotateFormats(uint32_t mask) {
  // A mask of 0 would offer no input format at all, so it becomes 1, the RGB bit.
  RotateFormats = mask == 0 ? 1 : mask;
  if (!IsOpened() || !VideoTransformFilter) return;
  IKestVideoConfig* config = QueryAs<IKestVideoConfig>(VideoTransformFilter, IID_IKestVideoConfig);
  if (!config) return;
  const HRESULT hr = config->SetInputFormats(MaskRotateFormats(RotateFormats));
  config->Release();
  // The formats on offer matter when pins connect, so a mask the filter accepted takes a relink to
  // show in the path.
  if (SUCCEEDED(hr)) LinkVideoTransformFilter(true);
}

// --- Audio tempo filter ----------------------------------------------------------------------

void SDXMediaPlayClass::AddRateAudioFilter() {
  if (!Graph || RateAudioFilter) return;
  // The tempo filter is one of the back end's own; where it has none it stays out.
  IBaseFilter* f = nullptr;
  try {
    if (FAILED(CreateFilterInstance(CLSID_KestAudioFilter, &f)) || !f) return;
    IKestAudioConfig* config = QueryAs<IKestAudioConfig>(f, IID_IKestAudioConfig);
    bool ok = config != nullptr;
    if (config) {
      // The filter starts out with the current rate; later changes reach it through
      // SetAudioFilterRate.
      config->SetRate(static_cast<double>(Rate));
      config->Release();
    }
    if (ok) ok = SUCCEEDED(Graph->AddFilter(f, u"Kestrune Audio Filter."));
    // The field takes over the reference only after the graph accepted the filter; otherwise it is
    // released here.
    if (ok) RateAudioFilter = f;
    else f->Release();
  } catch (...) {
    RateAudioFilter = nullptr;
  }
}

// The same splice as for the video filter, in front of the audio renderer, but without a second
// try with other formats. The result tells whether both sides of the filter ended up connected.
bool SDXMediaPlayClass::LinkRateAudioFilter(bool restart) {
  if (!Graph || !RateAudioFilter) return false;
  IBaseFilter* up = nullptr;
  IBaseFilter* down = nullptr;
  const bool wasPlaying = BeginAuxiliaryLink(RateAudioFilter, AudioRenderer, restart, &up, &down);
  if (up) {
    ReAddFilter(RateAudioFilter);
    if (FAILED(ConnectFilters(up, RateAudioFilter, true))) {
      RenderFreeOutputs(up, false);
      // The sound now runs without the filter, and clearing the lower end skips the output step
      // for a filter that has no input.
      SafeRelease(down);
    }
  }
  if (down && FAILED(ConnectFilters(RateAudioFilter, down, true))) RenderFreeOutputs(RateAudioFilter, false);
  SafeRelease(up);
  SafeRelease(down);
  const bool linked = BothPinsConnected(RateAudioFilter);
  RefreshAudioFilter();
  if (restart) {
    Play();
    if (!wasPlaying) Pause(false);
  }
  return linked;
}

// Changes the rate inside the filter where it stands, without a stop or a relink.
void SDXMediaPlayClass::SetAudioFilterRate(double rate) {
  if (!IsOpened() || !RateAudioFilter) return;
  if (IKestAudioConfig* config = QueryAs<IKestAudioConfig>(RateAudioFilter, IID_IKestAudioConfig)) {
    config->SetRate(rate);
    config->Release();
  }
}

void SDXMediaPlayClass::RefreshAudioFilter() {
  if (!IsOpened() || !RateAudioFilter) return;
  if (IKestAudioConfig* config = QueryAs<IKestAudioConfig>(RateAudioFilter, IID_IKestAudioConfig)) {
    config->Refresh();
    config->Release();
  }
}

// --- Subtitle filter -------------------------------------------------------------------------

void SDXMediaPlayClass::AddSubtitleFilter() {
  if (!LoadSubtitleFilter) return;
  try {
    // The reference to an earlier subtitle filter is let go before a new one is chosen; a fault in
    // doing so only drops the pointer.
    SafeRelease(SubtitleFilter);
  } catch (...) {
    SubtitleFilter = nullptr;
  }
  SubtitleFilterClsidInUse.clear();
  if (!Graph || !FilterChoice || !FilterChoice->Link()) return;
  const QString clsidText = FilterChoice->Link()->GetSubtitleFilter();
  CLSID clsid{};
  // An empty, malformed or null class id means that no subtitle filter is wanted.
  if (clsidText.isEmpty() || !GuidFromString(clsidText.toStdString(), &clsid) || clsid == GUID_NULL) return;
  // The outside filter reads its colour formats while its instance is made:
  // the block is in place only for that moment.
  SubtitleSettingsGuard guard;
  const QString name = FilterDisplayName(clsid);
  const QString lower = name.toLower();
  if (lower.contains(QLatin1String("directvobsub")) || lower.contains(QLatin1String("vsfilter"))) {
    // The display name alone fits several builds, so the company name or comments in the module's
    // version details must name xy-vsfilter before its stored settings are touched.
    SFileVerIf version;
    version.Read(FilterModuleFile(clsid));
    if (version.CompanyName.toLower().contains(QLatin1String("xy-vsfilter")) ||
        version.Comments.toLower().contains(QLatin1String("xy-vsfilter")))
      guard.Prepare(QString::fromLatin1(kSubtitleFilterSettingsKey));
  }
  IBaseFilter* f = nullptr;
  try {
    if (SUCCEEDED(CreateFilterInstance(clsid, &f)) && f) {
      SubtitleFilter = f;
      SubtitleFilterClsidInUse = clsidText;
      Graph->AddFilter(f, Utf16(name + QLatin1Char('.')));
    }
  } catch (...) {
    SubtitleFilter = nullptr;
    SubtitleFilterClsidInUse.clear();
  }
}

// The filter stays in the graph and in its field, but under a name that marks it as unused. The
// name is given on adding, so it has to leave and come back, with an extra reference to keep it
// alive in between.
void SDXMediaPlayClass::DisableUnconnectedSubtitleFilter() {
  if (!Graph || !SubtitleFilter || IsInputConnected(SubtitleFilter)) return;
  CLSID clsid{};
  SubtitleFilter->GetClassID(&clsid);
  const QString name = FilterDisplayName(clsid) + QStringLiteral(" (Disabled)");
  SubtitleFilter->AddRef();
  Graph->RemoveFilter(SubtitleFilter);
  Graph->AddFilter(SubtitleFilter, Utf16(name));
  SubtitleFilter->Release();
}

// --- Fast-rate control -----------------------------------------------------------------------

void SDXMediaPlayClass::AttachPresenterStats() {
  // The interface of an earlier renderer goes first. Without a new one the field stays null, and
  // AdaptFastRate and PresenterPrepareSeek then do nothing.
  SafeRelease(PresenterStats);
  // Only the presenter configuration of the enhanced renderer reports statistics.
  if (VideoRenderer && RendererInUse == 4128)
    PresenterStats = QueryAs<IKestPresenterStats>(VideoRenderer, IID_IKestPresenterStats);
}

void SDXMediaPlayClass::PresenterPrepareSeek() {
  if (PresenterStats) PresenterStats->PrepareSeek();
}

// Changes the rate at most once per call. It returns false only when the statistics cannot be
// read; leaving the rate alone counts as true.
bool SDXMediaPlayClass::AdaptFastRate() {
  if (!PresenterStats || TargetRate < 1.0001f) return true;
  int32_t s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0;
  if (PresenterStats->GetStats(&s1, &s2, &s3, &s4, &s5) != S_OK) return false;
  // This is the divisor below, so zero or less ends the attempt.
  if (s1 < 1) return true;
  float achieved = static_cast<float>(s2) / static_cast<float>(s1);
  // With s2 at 300 and s1 at 100 the achieved rate is 3; an s5 above 10 halves it to 1.5.
  if (s5 > 10) achieved *= 0.5f;
  const float current = static_cast<float>(RatePercent) * 0.01f;
  // An s3 under 100 lets the rate climb, and from 100 to 999 it is left alone. From 1000 on it may
  // fall, provided s4 is at least 10.
  if (s3 < 100) {
    // The small margin absorbs float rounding, so that 150 percent counts as having reached a
    // target of 1.5.
    if (current + 0.0001f >= TargetRate) {
      if (OnUpdateSkip) OnUpdateSkip(this, 1, TargetRate, nullptr, nullptr);
      return true;
    }
    ApplyRateCapped(true, FastRateStepUp(RatePercent, current, TargetRate));
    return true;
  }
  if (s3 < 1000) return true;
  if (s4 < 10) return true;
  bool skipActive = false, skipWasOn = false;
  // The owner may answer the shortfall by skipping frames instead. When it does, the rate stays as
  // it is, and the restart and the message come only if skipping was not on before.
  const bool hooked = OnUpdateSkip && OnUpdateSkip(this, 0, TargetRate, &skipActive, &skipWasOn);
  if (hooked) {
    if (skipWasOn) return true;
    if (IsPlaying()) {
      Pause(true);
      Play();
    }
    ShowOsdText(QStringLiteral("x") + QString::number(TargetRate + 0.0001f, 'f', 1) + QStringLiteral(" Skip frames (Real x") +
                    QString::number(achieved + 0.0001f, 'f', 1) + QLatin1Char(')'),
                2, 0);
    return true;
  }
  float next = current;
  // With skipping already on and the owner declining to do more, the rate falls by set steps, and
  // only from an s3 of 3000. In the other cases it follows the achieved rate.
  if (skipActive && skipWasOn) {
    if (s3 < 3000) return true;
    if (!FastRateSkipStepDown(current, &next)) return true;
  } else if (!FastRateFollowAchieved(current, achieved, s3, &next)) {
    return true;
  }
  ApplyRateCapped(false, next);
  return true;
}

}  // namespace orv
