/*
 * Keeps a tree of one opened mixer device and answers volume, mute and peak requests from it.
 * Opening a device reads its destination lines, their source lines and the controls of both;
 * closing empties the tree, so line requests then find nothing. A request looks up its line by
 * destination and source index, picks a fitting control from the stored list, and only then reads
 * or writes that control's values on the device. Values are therefore current, while lines and
 * controls are as old as the last opening.
 */
#include "controls/KestMixer.h"

#include <algorithm>

#include <QMetaObject>
#include <QPointer>

namespace orv {

namespace {
// Both kinds offer a list of source lines to choose from. A mux allows one choice only, so code
// that writes it clears the other values first.
bool IsSelector(const MixerControlInfo& c) { return c.Type == kMixerMixer || c.Type == kMixerMux; }
}  // namespace

TKestMixer::TKestMixer(std::unique_ptr<MixerDevices> devices, QObject* parent)
    : QObject(parent), devices_(std::move(devices)) {
  // The count is taken once, here, and is the upper bound SetMixerID checks against.
  deviceCount_ = devices_ ? devices_->Count() : 0;
  if (deviceCount_ > 0) SetMixerID(0);
}

TKestMixer::~TKestMixer() { CloseMixer(); }

void TKestMixer::SetMixerID(int n) {
  // Checked before CloseMixer, so a bad number leaves the present mixer open. The current number
  // passes, which reopens the device and reads its lines again.
  if (!devices_ || n < 0 || n >= deviceCount_) return;
  CloseMixer();
  QPointer<TKestMixer> self(this);
  auto notify = [self](MixerDevices::Change change, uint32_t handle, uint32_t id) {
    // Handed to the component's own thread.
    QMetaObject::invokeMethod(
        self.data(),
        [self, change, handle, id] {
          if (!self) return;
          // Looked up on delivery rather than at opening, so a handler assigned after the mixer
          // was opened is still called.
          auto& handler = change == MixerDevices::kLineChange ? self->OnLineChange : self->OnControlChange;
          if (handler) handler(self.data(), static_cast<int32_t>(handle), static_cast<int32_t>(id));
        },
        Qt::QueuedConnection);
  };
  // Two tries with the callback, then one without: a mixer that refuses the callback can still be
  // read and set, but delivers no change notices through it.
  bool opened = devices_->Open(n, notify) || devices_->Open(n, notify) || devices_->Open(n, nullptr);
  if (opened) {
    mixerId_ = n;
    MixerCaps caps;
    if (devices_->Caps(n, &caps)) caps_ = caps;
    BuildTree();
  } else {
    // After a failed open the tree stays empty.
    mixerId_ = -1;
    destinations_.clear();
    haveTree_ = true;
  }
}

void TKestMixer::CloseMixer() {
  // mixerId_ is -1 unless an open succeeded, so a second call, or one after a failed open, does
  // not close the device again.
  if (mixerId_ >= 0 && devices_) devices_->Close();
  mixerId_ = -1;
  destinations_.clear();
  haveTree_ = false;
}

// A destination or source that cannot be read is left out, so the indexes used by callers are
// positions in these lists, not device numbers. If destination 1 of 0 to 2 fails, index 1 means
// device destination 2.
void TKestMixer::BuildTree() {
  destinations_.clear();
  haveTree_ = true;
  for (uint32_t d = 0; d < caps_.Destinations; ++d) {
    Dest dest;
    if (!devices_->Destination(d, &dest.line.info)) continue;
    dest.line.controls = ReadControls(dest.line.info);
    for (uint32_t s = 0; s < dest.line.info.Connections; ++s) {
      LineNode source;
      // Takes the device's own destination number d, which can differ from the position dest gets
      // in destinations_.
      if (!devices_->Source(d, s, &source.info)) continue;
      source.controls = ReadControls(source.info);
      dest.sources.push_back(std::move(source));
    }
    destinations_.push_back(std::move(dest));
  }
}

std::vector<MixerControlInfo> TKestMixer::ReadControls(const MixerLineInfo& line) {
  std::vector<MixerControlInfo> controls;
  // A failed read drops whatever was filled in; the line itself stays in the tree without
  // controls.
  if (!devices_->LineControls(line.LineId, &controls)) controls.clear();
  return controls;
}

// Wave devices and mixers are matched by product name alone. Without a name or a match the open
// mixer is not touched.
void TKestMixer::ReinitDefaultWaveOut() {
  if (!devices_) return;
  const QString name = devices_->PreferredWaveOutName();
  if (name.isEmpty()) return;
  const int m = GetMixerDevIDFromProductName(name);
  if (m >= 0) SetMixerID(m);
}

void TKestMixer::ReinitDefaultWaveIn() {
  if (!devices_) return;
  const QString name = devices_->PreferredWaveInName();
  if (name.isEmpty()) return;
  const int m = GetMixerDevIDFromProductName(name);
  if (m >= 0) SetMixerID(m);
}

void TKestMixer::ReinitWaveOutDevID(uint32_t device) {
  if (!devices_) return;
  // A negative count is raised to 0 before the cast; cast directly, -1 would become 4294967295 and
  // let almost any number pass as a device.
  if (device == kWaveMapper || device >= static_cast<uint32_t>(std::max(devices_->WaveOutCount(), 0))) {
    ReinitDefaultWaveOut();
    return;
  }
  const int m = GetMixerIDFromWaveOutDevID(device);
  if (m >= 0) SetMixerID(m);
}

void TKestMixer::ReinitWaveInDevID(uint32_t device) {
  if (!devices_) return;
  if (device == kWaveMapper || device >= static_cast<uint32_t>(std::max(devices_->WaveInCount(), 0))) {
    ReinitDefaultWaveIn();
    return;
  }
  const int m = GetMixerIDFromWaveInDevID(device);
  if (m >= 0) SetMixerID(m);
}

int TKestMixer::GetMixerIDFromWaveOutDevID(uint32_t device) {
  if (!devices_) return -1;
  // Here the mapper means device 0, whereas ReinitWaveOutDevID sends it to the preferred device.
  // With no devices the range check below still rejects 0.
  if (device == kWaveMapper) device = 0;
  if (device >= static_cast<uint32_t>(std::max(devices_->WaveOutCount(), 0))) return -1;
  const QString name = devices_->WaveOutName(static_cast<int>(device));
  return name.isEmpty() ? -1 : GetMixerDevIDFromProductName(name);
}

int TKestMixer::GetMixerIDFromWaveInDevID(uint32_t device) {
  if (!devices_) return -1;
  if (device == kWaveMapper) device = 0;
  if (device >= static_cast<uint32_t>(std::max(devices_->WaveInCount(), 0))) return -1;
  const QString name = devices_->WaveInName(static_cast<int>(device));
  return name.isEmpty() ? -1 : GetMixerDevIDFromProductName(name);
}

// The comparison is exact, and of several mixers with the same name the lowest number wins.
int TKestMixer::GetMixerDevIDFromProductName(const QString& name) {
  if (!devices_) return -1;
  const int count = devices_->Count();
  for (int i = 0; i < count; ++i) {
    MixerCaps caps;
    if (devices_->Caps(i, &caps) && caps.ProductName == name) return i;
  }
  return -1;
}

int TKestMixer::SourceCount(int d) const {
  if (d < 0 || d >= DestinationCount()) return 0;
  return static_cast<int>(destinations_[static_cast<size_t>(d)].sources.size());
}

// Shared lookup of the request methods: -1 gives the destination's own line, other negative or too
// large indexes give null. The pointer leads into destinations_ and is invalid once the mixer is
// closed or reopened.
const TKestMixer::LineNode* TKestMixer::LineOf(int d, int s) const {
  if (d < 0 || d >= DestinationCount()) return nullptr;
  const Dest& dest = destinations_[static_cast<size_t>(d)];
  if (s == -1) return &dest.line;
  if (s < 0 || s >= static_cast<int>(dest.sources.size())) return nullptr;
  return &dest.sources[static_cast<size_t>(s)];
}

const MixerLineInfo* TKestMixer::Line(int d, int s) const {
  const LineNode* line = LineOf(d, s);
  return line ? &line->info : nullptr;
}

bool TKestMixer::EnabledMasterControl(int d) const {
  const LineNode* line = LineOf(d, -1);
  if (!line) return false;
  for (const MixerControlInfo& c : line->controls) {
    // Controls flagged as multiple do not count, matching GetVolume and SetVolume, which pass over
    // them too. The disabled flag is not looked at.
    if ((c.Type == kMixerVolume || c.Type == kMixerMute) && !(c.Flags & kMixerMultiple)) return true;
  }
  return false;
}

bool TKestMixer::GetIsMuteTypeSelect(int d) const {
  const LineNode* line = LineOf(d, -1);
  if (!line) return false;
  for (const MixerControlInfo& c : line->controls) {
    if (IsSelector(c)) return true;
  }
  return false;
}

uint32_t TKestMixer::ChannelsFor(const MixerControlInfo& c, const MixerLineInfo& line) {
  // A uniform control has one value for the whole line, so it is read and written with one channel
  // however many the line has.
  return (c.Flags & kMixerUniform) ? 1 : line.Channels;
}

int TKestMixer::SelectorIndex(const MixerControlInfo& c, uint32_t channels, uint32_t sourceLineId) {
  std::vector<MixerItemText> texts;
  if (!devices_->GetItemTexts(c.ControlId, channels, c.Items, &texts)) return -1;
  const size_t step = channels == 0 ? 1 : channels;
  // Looks at the last entry of each run of `channels` entries: 0, 1, 2 with one channel, 1, 3, 5
  // with two. The result is a raw index into the value list, which callers check against that
  // list's size.
  for (size_t i = step - 1; i < c.Items && i < texts.size(); i += step) {
    if (texts[i].Param1 == sourceLineId) return static_cast<int>(i);
  }
  return -1;
}

// The outputs start as "absent" and are overwritten only by controls that could be read, so true
// means the destination exists, not that a volume or mute was found. A selection in the
// destination's selector takes precedence over the source's own mute control; GetMute asks in the
// opposite order.
bool TKestMixer::GetVolume(int d, int s, int32_t* left, int32_t* right, int32_t* mute, bool* stereo,
                           bool* volumeDisabled, bool* muteDisabled, bool* muteIsSelect) {
  *left = *right = *mute = -1;
  *stereo = false;
  *volumeDisabled = *muteDisabled = true;
  *muteIsSelect = false;
  const LineNode* dest = LineOf(d, -1);
  if (!dest) return false;
  const LineNode* source = s == -1 ? nullptr : LineOf(d, s);
  if (source) {
    // The source's selection in its destination's selector stands for its mute state.
    for (const MixerControlInfo& c : dest->controls) {
      // The first selector that lists the source decides; later ones are not read.
      if (*mute != -1) break;
      if (!IsSelector(c)) continue;
      const uint32_t channels = ChannelsFor(c, dest->info);
      std::vector<int32_t> values;
      if (!devices_->GetValues(c.ControlId, channels, c.Items, &values)) continue;
      const int i = SelectorIndex(c, channels, source->info.LineId);
      if (i < 0 || static_cast<size_t>(i) >= values.size()) continue;
      *mute = values[static_cast<size_t>(i)];
      *muteDisabled = (c.Flags & kMixerDisabled) != 0;
      *muteIsSelect = true;
    }
  }
  const LineNode* own = s == -1 ? dest : source;
  if (!own) return true;
  for (const MixerControlInfo& c : own->controls) {
    // With mute already taken from a selector, only the volume is still searched for here.
    if (*left != -1 && *mute != -1) break;
    if (c.Flags & kMixerMultiple) continue;
    const bool volume = c.Type == kMixerVolume && *left == -1;
    const bool muteCtl = c.Type == kMixerMute && *mute == -1;
    if (!volume && !muteCtl) continue;
    const uint32_t channels = ChannelsFor(c, own->info);
    std::vector<int32_t> values;
    if (!devices_->GetValues(c.ControlId, channels, 0, &values) || values.empty()) continue;
    if (volume) {
      *volumeDisabled = (c.Flags & kMixerDisabled) != 0;
      *left = values[0];
      // Stereo needs two channels and two returned values. A uniform control on a two-channel line
      // is read with one channel, so right repeats left.
      if (values.size() > 1 && channels > 1) {
        *right = values[1];
        *stereo = true;
      } else {
        *right = values[0];
      }
    } else {
      *muteDisabled = (c.Flags & kMixerDisabled) != 0;
      *mute = values[0] != 0 ? 1 : 0;
    }
  }
  return true;
}

// Each pending flag is dropped once a control has taken its value, so only the first fitting
// control is written. The result turns false on a failed write; a line lacking the wanted control
// does not count as a failure.
bool TKestMixer::SetVolume(int d, int s, int32_t left, int32_t right, int32_t mute) {
  const LineNode* dest = LineOf(d, -1);
  if (!dest) return false;
  bool volumePending = left >= 0;
  bool mutePending = mute >= 0;
  bool written = true;
  const LineNode* source = s == -1 ? nullptr : LineOf(d, s);
  if (mutePending && source) {
    for (const MixerControlInfo& c : dest->controls) {
      if (!mutePending) break;
      if (!IsSelector(c)) continue;
      const uint32_t channels = ChannelsFor(c, dest->info);
      std::vector<int32_t> values;
      if (!devices_->GetValues(c.ControlId, channels, c.Items, &values)) continue;
      const int i = SelectorIndex(c, channels, source->info.LineId);
      // A selector that does not list the source is left as it is.
      if (i < 0 || static_cast<size_t>(i) >= values.size()) continue;
      // Only a mux is cleared. With values 1, 0, 0 and the source at index 2, writing 1 gives 0,
      // 0, 1 on a mux but 1, 0, 1 on a mixer control.
      if (c.Type == kMixerMux) std::fill(values.begin(), values.end(), 0);
      values[static_cast<size_t>(i)] = mute;
      // The write stands before && so that it happens even after an earlier failure. The request
      // then counts as handled, and the source's own mute control is not tried.
      written = devices_->SetValues(c.ControlId, channels, c.Items, values) && written;
      mutePending = false;
    }
  }
  const LineNode* own = s == -1 ? dest : source;
  if (!own) return s != -1 ? written : false;
  for (const MixerControlInfo& c : own->controls) {
    if (!volumePending && !mutePending) break;
    if (c.Flags & kMixerMultiple) continue;
    const bool volume = c.Type == kMixerVolume && volumePending;
    const bool muteCtl = c.Type == kMixerMute && mutePending;
    if (!volume && !muteCtl) continue;
    const uint32_t channels = ChannelsFor(c, own->info);
    std::vector<int32_t> values(channels == 0 ? 1 : channels, 0);
    if (volume) {
      // Channels past the second take the right value.
      const int32_t r = right == -1 ? left : right;
      // On four channels, left 10 and right 20 are written as 10, 20, 20, 20.
      for (size_t k = 0; k < values.size(); ++k) values[k] = k == 0 ? left : r;
      volumePending = false;
    } else {
      std::fill(values.begin(), values.end(), mute);
      mutePending = false;
    }
    written = devices_->SetValues(c.ControlId, channels, 0, values) && written;
  }
  return written;
}

bool TKestMixer::GetMute(int d, int s, bool* mute) {
  *mute = false;
  const LineNode* dest = LineOf(d, -1);
  const LineNode* line = LineOf(d, s);
  if (!dest || !line) return false;
  for (const MixerControlInfo& c : line->controls) {
    if (c.Type != kMixerMute) continue;
    std::vector<int32_t> values;
    // A mute control that cannot be read ends the call; the selector is a fallback only for lines
    // without such a control.
    if (!devices_->GetValues(c.ControlId, 1, 0, &values) || values.empty()) return false;
    *mute = values[0] == 1;
    return true;
  }
  // A destination is not an item of its own selector, so there is nothing to fall back on.
  if (s == -1) return false;
  for (const MixerControlInfo& c : dest->controls) {
    if (!IsSelector(c)) continue;
    const uint32_t channels = ChannelsFor(c, dest->info);
    std::vector<int32_t> values;
    if (!devices_->GetValues(c.ControlId, channels, c.Items, &values)) continue;
    const int i = SelectorIndex(c, channels, line->info.LineId);
    if (i < 0 || static_cast<size_t>(i) >= values.size()) continue;
    *mute = values[static_cast<size_t>(i)] != 0;
    return true;
  }
  return false;
}

bool TKestMixer::SetMute(int d, int s, bool mute) {
  const LineNode* dest = LineOf(d, -1);
  const LineNode* line = LineOf(d, s);
  if (!dest || !line) return false;
  for (const MixerControlInfo& c : line->controls) {
    if (c.Type != kMixerMute) continue;
    // One value is written with a channel count of 1, and the line's own mute control takes
    // precedence over the selector, unlike in SetVolume.
    return devices_->SetValues(c.ControlId, 1, 0, std::vector<int32_t>{mute ? 1 : 0});
  }
  if (s == -1) return false;
  for (const MixerControlInfo& c : dest->controls) {
    if (!IsSelector(c)) continue;
    const uint32_t channels = ChannelsFor(c, dest->info);
    std::vector<int32_t> values;
    if (!devices_->GetValues(c.ControlId, channels, c.Items, &values)) continue;
    // Muting selects the source (alone, in a single-select control); the
    // values are written whether the selector lists the source or not, so a
    // single-select control without it ends up with nothing selected.
    if (c.Type == kMixerMux) std::fill(values.begin(), values.end(), 0);
    if (mute) {
      const int i = SelectorIndex(c, channels, line->info.LineId);
      if (i >= 0 && static_cast<size_t>(i) < values.size()) values[static_cast<size_t>(i)] = 1;
    }
    // If the write fails, the next selector of the destination is tried.
    if (devices_->SetValues(c.ControlId, channels, c.Items, values)) return true;
  }
  return false;
}

bool TKestMixer::GetPeak(int d, int s, int32_t* left, int32_t* right) {
  *left = *right = 0;
  const LineNode* dest = LineOf(d, -1);
  const LineNode* line = LineOf(d, s);
  if (!dest || !line) return false;
  for (const MixerControlInfo& c : line->controls) {
    // Masking the type accepts each control type of the meter class. The first one found decides,
    // even when reading it fails.
    if ((c.Type & kMixerClassMask) != kMixerMeterClass) continue;
    std::vector<int32_t> values;
    // A control flagged as multiple is read with its item count, others with 0.
    const uint32_t items = (c.Flags & kMixerMultiple) ? c.Items : 0;
    if (!devices_->GetValues(c.ControlId, line->info.Channels, items, &values) || values.empty()) return false;
    *left = values[0];
    *right = line->info.Channels > 1 && values.size() > 1 ? values[1] : values[0];
    return true;
  }
  return false;
}

}  // namespace orv
