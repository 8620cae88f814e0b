#pragma once
// The audio mixer component: opens one mixer device, publishes its identity,
// keeps a snapshot of its destination lines, their source lines and their
// controls, and reads or sets volume, mute (or a source's selection in its
// destination's selector) and meter values of a line addressed by a
// destination index and a source index (-1: the destination itself).
// Without mixer devices (no sound server) MixerID stays -1.

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "platform/MixerDevice.h"

namespace orv {

class TKestMixer : public QObject {
 public:
  // Takes the mixer devices to work on; none means a machine without mixers.
  explicit TKestMixer(std::unique_ptr<MixerDevices> devices = nullptr, QObject* parent = nullptr);
  ~TKestMixer() override;

  int MixerID() const { return mixerId_; }
  uint32_t DriverVersion() const { return caps_.DriverVersion; }
  QString Manufacturer() const { return QString::number(caps_.Manufacturer); }
  uint16_t ProductId() const { return caps_.ProductId; }
  int NumberOfLine() const { return static_cast<int>(caps_.Destinations); }
  QString ProductName() const { return caps_.ProductName; }

  // Opens mixer n and rebuilds the line tree; numbers out of range change nothing.
  void SetMixerID(int n);
  void CloseMixer();
  // Re-open on the mixer of the preferred output (input) device; unchanged when none matches.
  void ReinitDefaultWaveOut();
  void ReinitDefaultWaveIn();
  int GetMixerDevIDFromProductName(const QString& name);
  // Re-open on the mixer of wave device `device`; the wave mapper number
  // (kWaveMapper) or a number past the devices takes the preferred device.
  static constexpr uint32_t kWaveMapper = 0xFFFFFFFF;
  void ReinitWaveOutDevID(uint32_t device);
  void ReinitWaveInDevID(uint32_t device);
  // The mixer whose product name is that of wave device `device` (the mapper
  // counts as device 0); -1 past the devices, for an unreadable device or
  // when no mixer has the name.
  int GetMixerIDFromWaveOutDevID(uint32_t device);
  int GetMixerIDFromWaveInDevID(uint32_t device);

  int DestinationCount() const { return static_cast<int>(destinations_.size()); }
  int SourceCount(int d) const;
  // The line record of a destination (s = -1) or source; null when there is none.
  const MixerLineInfo* Line(int d, int s) const;

  bool EnabledMasterControl(int d) const;
  bool GetIsMuteTypeSelect(int d) const;
  // Volumes and mute are the raw control values (volume 0 to 65535; -1 when absent).
  bool GetVolume(int d, int s, int32_t* left, int32_t* right, int32_t* mute, bool* stereo, bool* volumeDisabled,
                 bool* muteDisabled, bool* muteIsSelect);
  // A negative left leaves the volume, right -1 means the left value, a
  // negative mute leaves mute and selection. False when the line does not
  // exist or a write failed.
  bool SetVolume(int d, int s, int32_t left, int32_t right, int32_t mute);
  bool GetMute(int d, int s, bool* mute);
  bool SetMute(int d, int s, bool mute);
  bool GetPeak(int d, int s, int32_t* left, int32_t* right);

  // Called on the thread that made the component.
  std::function<void(TKestMixer* sender, int32_t mixerH, int32_t id)> OnLineChange;
  std::function<void(TKestMixer* sender, int32_t mixerH, int32_t id)> OnControlChange;

 private:
  struct LineNode {
    MixerLineInfo info;
    std::vector<MixerControlInfo> controls;
  };
  struct Dest {
    LineNode line;
    std::vector<LineNode> sources;
  };

  void BuildTree();
  std::vector<MixerControlInfo> ReadControls(const MixerLineInfo& line);
  static uint32_t ChannelsFor(const MixerControlInfo& c, const MixerLineInfo& line);
  // The index of a source in a selector control's items; -1 when it is not listed.
  int SelectorIndex(const MixerControlInfo& c, uint32_t channels, uint32_t sourceLineId);
  const LineNode* LineOf(int d, int s) const;

  std::unique_ptr<MixerDevices> devices_;
  int deviceCount_ = 0;
  int mixerId_ = -1;
  MixerCaps caps_;
  std::vector<Dest> destinations_;
  bool haveTree_ = false;
};

}  // namespace orv
