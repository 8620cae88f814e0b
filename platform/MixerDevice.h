#pragma once
// The system's audio mixers as the mixer component sees them: devices with
// destination lines, source lines under each destination, and controls on
// every line whose values are read and written as arrays of 32-bit values
// (channels x items). Control types, flags and line component types use the
// classic mixer numbering. The sound-server back end lives in platform/pulse;
// tests use a fake.

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

namespace orv {

enum MixerControlType : uint32_t {
  kMixerVolume = 0x50030001,
  kMixerMute = 0x20010002,
  kMixerMixer = 0x71010001,  // multiple-select
  kMixerMux = 0x70010001,    // single-select
  kMixerMeterClass = 0x10000000,
  kMixerClassMask = 0xF0000000,
};
enum MixerControlFlag : uint32_t { kMixerUniform = 0x1, kMixerMultiple = 0x2, kMixerDisabled = 0x80000000 };
// Component type of the wave-output source line.
inline constexpr uint32_t kMixerSourceWaveOut = 0x1008;

struct MixerCaps {
  uint16_t Manufacturer = 0;
  uint16_t ProductId = 0;
  uint32_t DriverVersion = 0;
  QString ProductName;
  uint32_t Destinations = 0;
};

struct MixerLineInfo {
  uint32_t LineId = 0;
  uint32_t ComponentType = 0;
  uint32_t Channels = 0;
  uint32_t Connections = 0;
  uint32_t Controls = 0;
  QString Name;
};

struct MixerControlInfo {
  uint32_t ControlId = 0;
  uint32_t Type = 0;
  uint32_t Flags = 0;
  uint32_t Items = 0;
  QString Name;
};

struct MixerItemText {
  uint32_t Param1 = 0;  // the line identifier of the source the item stands for
  QString Name;
};

class MixerDevices {
 public:
  // What changed: a line or a control of the open mixer.
  enum Change { kLineChange = 0, kControlChange = 1 };
  using Notify = std::function<void(Change change, uint32_t handle, uint32_t id)>;

  virtual ~MixerDevices() = default;
  virtual int Count() = 0;
  virtual bool Caps(int mixer, MixerCaps* caps) = 0;
  // Opens one mixer (closing the open one); `notify` may be called from any thread.
  virtual bool Open(int mixer, Notify notify) = 0;
  virtual void Close() = 0;
  virtual bool Destination(uint32_t destination, MixerLineInfo* line) = 0;
  virtual bool Source(uint32_t destination, uint32_t source, MixerLineInfo* line) = 0;
  virtual bool LineControls(uint32_t lineId, std::vector<MixerControlInfo>* controls) = 0;
  virtual bool GetValues(uint32_t controlId, uint32_t channels, uint32_t items, std::vector<int32_t>* values) = 0;
  virtual bool GetItemTexts(uint32_t controlId, uint32_t channels, uint32_t items, std::vector<MixerItemText>* texts) = 0;
  virtual bool SetValues(uint32_t controlId, uint32_t channels, uint32_t items, const std::vector<int32_t>& values) = 0;
  // Product name of the mixer of the preferred output (input) device; empty when none.
  virtual QString PreferredWaveOutName() = 0;
  virtual QString PreferredWaveInName() = 0;
  // The wave output (input) devices, numbered from 0, and the product name of
  // each: the name of the mixer that belongs to it; empty when the device's
  // capabilities cannot be read.
  virtual int WaveOutCount() { return 0; }
  virtual QString WaveOutName(int /*device*/) { return {}; }
  virtual int WaveInCount() { return 0; }
  virtual QString WaveInName(int /*device*/) { return {}; }
};

}  // namespace orv
