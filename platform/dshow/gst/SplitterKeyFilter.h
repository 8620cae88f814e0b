#pragma once
// What our splitter's read loop does at high playback rates: it lets only
// keyframes through, spaced so that roughly the wanted number of pictures per
// second of real time reach the decoder, corrects the key flags of H.264,
// H.265, VC-1 and WMV3 packets with the bitstream parser, and in program and
// transport streams searches the keyframe at or before a seek target itself.
//
// The switches are the process-wide ones of platform/dshow/SplitterSkip.h;
// the per-stream key windows are process-wide too (ten streams, the most
// recently seen first), guarded by a lock against a reset during a packet.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orv {

struct BitstreamHeaderInfo;

enum class SkipCodec { Other, H264, Hevc, Vc1, Wmv3, Mpeg1, Mpeg2, Mpeg4 };

// One packet as the filter sees it. Times are microseconds.
struct SkipPacket {
  SkipCodec codec = SkipCodec::Other;
  uint32_t fourcc = 0;  // for the bitstream parser
  const uint8_t* data = nullptr;
  int32_t size = 0;
  bool hasTime = false;  // pts, else dts
  int64_t timeUs = 0;
  bool hasPts = false;
  int64_t durationUs = 0;
  bool key = false;  // in and out
};

// What becomes of a packet: delivered, emptied (not delivered), or cut to a
// few bytes in the original, which our splitter passes on as a gap in time
// (never as a stub buffer a decoder would choke on).
enum class SkipFate { Deliver, Empty, Cut };

// Whether the stream's last keyframe was an IDR, and that keyframe's time.
struct KeyCheckState {
  int32_t lastWasIdr = 0;
  int64_t timeUs = -3600000000LL;
};

// Re-decides the packet's key flag with the parser (H.264, H.265, VC-1,
// WMV3 only; others answer -1 unchanged) and answers the picture type.
int32_t RecheckKeyFlag(SkipPacket& pkt, BitstreamHeaderInfo* header, KeyCheckState& keyCheck, bool psTs);

class KeyOnlyFilter {
 public:
  static KeyOnlyFilter& Instance();
  // streamKey identifies the stream (several splitters may run at once);
  // extradata fills the stream's header record the first time.
  SkipFate Filter(uint32_t streamKey, const uint8_t* extradata, int32_t extradataSize, SkipPacket& pkt,
                  int32_t* cutSize);
  // After a seek: the stream's IDR memory starts afresh.
  void ResetKeyCheck(uint32_t streamKey);
  // Forgets every stream (a test starts clean).
  void Forget();

 private:
  struct Slot {
    uint32_t key = 0;
    bool used = false;
    int64_t lastKeyTime = -99999;
    int64_t lastPassTime = -99999;
    int32_t passThrough = 0;
    int32_t noPtsCountdown = 0;
    int32_t followCount = 0;
    int32_t dropped = 0;
    std::unique_ptr<BitstreamHeaderInfo> header;  // filled from the private data once
    KeyCheckState keyCheck;
  };
  Slot& FindStreamSlot(uint32_t key);
  void ApplyResets();

  std::mutex lock_;
  std::array<Slot, 10> slots_{};
  uint32_t seenResets_ = 0;
};

// The packets a keyframe search reads, and the seeks it makes.
class KeySearchIo {
 public:
  virtual ~KeySearchIo() = default;
  // A backward seek of the file to `us`; false when it fails.
  virtual bool SeekUs(int64_t us) = 0;
  // The next packet of any stream; false at the end of the data or on an error.
  virtual bool Read(SkipPacket* pkt, int* streamIndex) = 0;
};

struct KeySearchStream {
  int index = 0;
  SkipCodec codec = SkipCodec::Other;
  uint32_t fourcc = 0;
  // The stream's codec private data, for its header record.
  const uint8_t* extradata = nullptr;
  int32_t extradataSize = 0;
  bool hasStart = false;  // start time known
  int64_t startUs = 0;    // may be raised by the search
};

// Repairs a start time that lies before the stream's first timed packet:
// seeks back before it and reads at most 99 packets for the first time of
// the stream. True when it ran (the caller repeats its seek).
bool FixStartTime(KeySearchIo& io, KeySearchStream& st);

// The position to seek to so that the demuxer stands on the keyframe at or
// before targetUs (the demuxer stands at the splitter's own seek to targetUs
// when called). H.264/H.265 prefer an IDR; MPEG-1/2 keys count only with a
// picture, sequence or GOP start code. Never searches more than 5 s back.
int64_t KeySearchTarget(KeySearchIo& io, KeySearchStream& st, int64_t targetUs, bool psTs);

}  // namespace orv
