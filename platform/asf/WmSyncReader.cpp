// ASF layer, object side: the synchronous reader with its profile and
// header information.

#include "platform/asf/WmSyncReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "platform/asf/WmHeaderInfo.h"
#include "platform/asf/WmStreamConfig.h"

namespace orv {
namespace wm {

namespace {

struct Sample {
  bool damaged = false;  // stands for a damaged data packet
  uint16_t stream = 0;
  uint64_t time = 0;  // 100 ns, preroll removed
  bool clean = false;
  std::vector<uint8_t> bytes;
};

// The fragments of one media object met so far. A payload at offset 0
// starts an object; the following fragments join it only when they
// continue it exactly.
struct ObjectFragments {
  bool active = false;
  uint32_t number = 0, size = 0, time = 0;
  uint32_t received = 0;  // bytes of its fragments met so far
  bool key = false;

  void Start(const asf::Payload& p) {
    active = true;
    number = p.objectNumber;
    size = p.objectSize;
    time = p.presentationTime;
    key = p.key;
  }
  bool Continues(const asf::Payload& p) const {
    return active && number == p.objectNumber && received == p.objectOffset && size == p.objectSize;
  }
};

struct PartialObject : ObjectFragments {
  bool kept = false;  // its bytes are gathered (it lies inside the range)
  std::vector<uint8_t> bytes;
};

class SyncReader final : public ComObject<EditableSyncReader> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IWMSyncReader) return GiveInterface<IWMSyncReader>(this, out);
    if (iid == IID_IWMProfile && file_) return GiveInterface<IWMProfile>(this, out);
    if ((iid == IID_IWMHeaderInfo || iid == IID_IWMHeaderInfo3) && file_) return GiveInterface<IWMHeaderInfo3>(this, out);
    return NoInterface(out);
  }

  // ---- IWMSyncReader
  HRESULT Open(const char16_t* fileName) override {
    if (!fileName) return E_POINTER;
    auto f = std::make_unique<asf::File>();
    if (!asf::OpenFile(NativeFileName(fileName), f.get(), nullptr)) return f->fd < 0 ? NS_E_FILE_OPEN_FAILED
                                                                                   : NS_E_INVALID_DATA;
    Adopt(std::move(f));
    return S_OK;
  }
  HRESULT OpenStream(int fd) override {
    auto f = std::make_unique<asf::File>();
    if (!asf::OpenDescriptor(fd, f.get(), nullptr)) return NS_E_INVALID_DATA;
    Adopt(std::move(f));
    return S_OK;
  }
  HRESULT Close() override {
    if (!file_) return NS_E_INVALID_REQUEST;
    file_.reset();
    profile_.clear();
    selected_.clear();
    seekPoints_.clear();
    scanCount_ = 0;
    cacheCount_ = 0;
    readAhead_.Release();
    for (auto& r : reconfigured_) SafeRelease(r.second);
    reconfigured_.clear();
    ResetReading(0);
    return S_OK;
  }
  HRESULT SetRange(QWORD start, int64_t duration) override {
    if (!file_) return NS_E_INVALID_REQUEST;
    if (duration < 0) return E_INVALIDARG;
    KnowStreamShifts();
    rangeEnd_ = duration == 0 ? UINT64_MAX : start + uint64_t(duration);
    ResetReading(start);
    // The simple index points at the packet that holds the key frame for a
    // time; start there, one entry early, instead of at the first packet:
    // the samples of other streams may run ahead of the video's in the
    // packets. A seek point learned for this time or an earlier one may lie
    // further on.
    nextPacket_ = RangeStartPacket(start);
    auto seek = seekPoints_.upper_bound(start);
    if (seek != seekPoints_.begin()) {
      --seek;
      nextPacket_ = std::max(nextPacket_, std::min<uint64_t>(seek->second, file_->packetCount));
    }
    return S_OK;
  }
  HRESULT FindCleanPoint(WORD stream, QWORD at, QWORD notBefore, QWORD end, QWORD* time) override {
    if (!time) return E_POINTER;
    if (!file_) return NS_E_INVALID_REQUEST;
    if (!selected_.count(stream) || !file_->header.FindStream(stream)) return E_INVALIDARG;
    KnowStreamShifts();
    const asf::SimpleIndex& idx = file_->index;
    if (!IndexUsable()) return S_FALSE;
    // The entry after `at` points at the last clean point before its own
    // time, which may still lie at or before `at`: looked at first, it
    // mostly saves reading the whole interval before. Otherwise the entry
    // at or before `at` holds the answer.
    // Only entries the data bears out are used: an entry that does not
    // hold gives way to an earlier one, at last to the first packet.
    const size_t slot = IndexSlot(at);
    uint64_t starts[2] = {0, TrustedEntryPacket(slot)};
    int first = 1;
    if (slot + 1 < idx.entries.size() && idx.entries[slot + 1].packet > starts[1] && IndexEntryHolds(slot + 1)) {
      starts[0] = idx.entries[slot + 1].packet;
      first = 0;
    }
    uint64_t found = 0, foundPacket = 0;
    int result = 0;
    for (int k = first; k < 2 && result == 0; ++k) {
      result = ScanCleanPoints(stream, starts[k], at, end, &found, &foundPacket);
    }
    if (result <= 0 || found < notBefore) return S_FALSE;
    LearnSeekPoint(found > kSeekMargin ? found - kSeekMargin : 0, foundPacket);
    *time = found;
    return S_OK;
  }
  HRESULT SetReportDamagedData(BOOL report) override {
    reportDamage_ = report != 0;
    return S_OK;
  }
  HRESULT SetReadStreamSamples(WORD stream, BOOL) override {
    if (!file_) return NS_E_INVALID_REQUEST;
    // Samples are always handed out compressed: this layer never decodes.
    return file_->header.FindStream(stream) ? S_OK : E_INVALIDARG;
  }
  HRESULT SetStreamsSelected(WORD count, const WORD* streams, const int32_t* selected) override {
    if (!file_) return NS_E_INVALID_REQUEST;
    if (!streams || !selected) return E_POINTER;
    for (WORD i = 0; i < count; ++i) {
      if (!file_->header.FindStream(streams[i])) return E_INVALIDARG;
    }
    for (WORD i = 0; i < count; ++i) {
      if (selected[i] == WMT_OFF) {
        selected_.erase(streams[i]);
      } else {
        selected_.insert(streams[i]);
      }
    }
    // Seek points hold for the streams they were learned with.
    seekPoints_.clear();
    return S_OK;
  }
  HRESULT GetNextSample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags,
                        DWORD* output, WORD* streamNumber) override {
    if (!file_) return NS_E_INVALID_REQUEST;
    if (!sample) return E_POINTER;
    *sample = nullptr;
    if (stream != 0 && !selected_.count(stream)) return NS_E_INVALID_REQUEST;
    KnowStreamShifts();
    for (;;) {
      // Asked for one stream, the samples of the others are passed over,
      // so that they do not pile up.
      while (!ready_.empty()) {
        Sample s = std::move(ready_.front());
        ready_.pop_front();
        if (s.damaged) return NS_E_DATA_UNIT_CORRUPTED;
        if (stream != 0 && s.stream != stream) continue;
        if (s.time >= rangeEnd_) {
          // A file whose streams lie apart in the packets (one moved onto
          // the others' timeline) ends a range only once every stream has
          // passed its end; otherwise the first sample past it ends it.
          if (stream != 0 || shiftMs_.empty()) return RangeDone(NS_E_NO_MORE_SAMPLES);
          pastEnd_.insert(s.stream);
          const bool all = std::all_of(firstSeen_.begin(), firstSeen_.end(), [this](uint8_t n) {
            return !selected_.count(n) || pastEnd_.count(n);
          });
          if (all) return RangeDone(NS_E_NO_MORE_SAMPLES);
          continue;
        }
        INSSBuffer* buffer = NewSampleBuffer(std::move(s.bytes));
        if (!buffer) return E_OUTOFMEMORY;
        *sample = buffer;
        if (time) *time = s.time;
        if (duration) *duration = 0;
        if (flags) *flags = s.clean ? WM_SF_CLEANPOINT : 0;
        if (output) *output = 0;
        if (streamNumber) *streamNumber = s.stream;
        return S_OK;
      }
      if (!ReadMore()) return RangeDone(cutShort_ ? NS_E_FILE_READ : NS_E_NO_MORE_SAMPLES);
    }
  }

  HRESULT CheckDataComplete() override {
    if (!file_) return NS_E_INVALID_REQUEST;
    if (asf::IsCutShort(*file_)) return NS_E_FILE_READ;
    // The file may have been cut since it was opened.
    struct stat st {};
    if (::fstat(file_->fd, &st) != 0) return NS_E_FILE_READ;
    const uint64_t stated = file_->statedPacketCount ? file_->statedPacketCount : file_->packetCount;
    const uint64_t needed = file_->dataOffset + stated * file_->packetSize;
    return uint64_t(st.st_size) < needed ? NS_E_FILE_READ : S_OK;
  }

  HRESULT GetDataEndTime(QWORD* time) override {
    if (!time) return E_POINTER;
    if (!file_) return NS_E_INVALID_REQUEST;
    KnowStreamShifts();
    if (!dataEndKnown_) {
      // From the last packet backwards to the first that parses with a
      // payload: each packet is read at most once, however long the
      // header says the file is.
      std::vector<uint8_t> packet;
      std::vector<asf::Payload> payloads;
      dataEnd_ = 0;
      dataEndFound_ = false;
      for (uint64_t n = file_->packetCount; n > 0 && !dataEndFound_; --n) {
        if (!asf::ReadPacket(*file_, n - 1, &packet)) continue;
        if (!asf::ParseDataPacket(packet.data(), packet.size(), &payloads)) continue;
        for (const asf::Payload& p : payloads) {
          if (!file_->header.FindStream(p.stream)) continue;
          dataEnd_ = std::max<uint64_t>(dataEnd_, StreamTime(p.stream, p.presentationTime));
          dataEndFound_ = true;
        }
      }
      dataEndKnown_ = true;
    }
    if (!dataEndFound_) return NS_E_NO_MORE_SAMPLES;
    *time = dataEnd_;
    return S_OK;
  }

  // ---- IWMProfile
  HRESULT GetStreamCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = DWORD(profile_.size());
    return S_OK;
  }
  HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    if (index >= profile_.size()) return E_INVALIDARG;
    return GetStreamByNumber(profile_[index], config);
  }
  HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    const StreamInfo* s = file_ ? file_->header.FindStream(number) : nullptr;
    if (!s || std::find(profile_.begin(), profile_.end(), number) == profile_.end()) return NS_E_INVALID_REQUEST;
    auto changed = reconfigured_.find(number);
    *config = changed != reconfigured_.end() ? CloneConfig(changed->second) : NewStreamConfig(*s);
    return *config ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT ReconfigStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    WORD n = 0;
    config->GetStreamNumber(&n);
    if (!file_ || std::find(profile_.begin(), profile_.end(), n) == profile_.end()) return NS_E_INVALID_REQUEST;
    IWMStreamConfig* copy = CloneConfig(config);
    if (!copy) return E_INVALIDARG;
    auto& slot = reconfigured_[n];
    SafeRelease(slot);
    slot = copy;
    return S_OK;
  }
  ~SyncReader() override {
    for (auto& r : reconfigured_) SafeRelease(r.second);
  }
  void SetEditable() override { editable_ = true; }
  const asf::Header* EditedHeader() const override { return file_ ? &file_->header : nullptr; }
  HRESULT RemoveStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    WORD n = 0;
    config->GetStreamNumber(&n);
    return RemoveStreamByNumber(n);
  }
  HRESULT RemoveStreamByNumber(WORD number) override {
    auto it = std::find(profile_.begin(), profile_.end(), number);
    if (it == profile_.end()) return NS_E_INVALID_REQUEST;
    profile_.erase(it);
    return S_OK;
  }

  // ---- IWMHeaderInfo3: the attributes of the file as opened (or as last
  // changed), which stay readable after a close; markers, scripts and
  // codecs while a file is open.
  const std::vector<Attribute>& Attributes() const override { return attributes_; }
  const asf::Header* ReadHeader() const override { return file_ ? &file_->header : nullptr; }
  asf::Header* ChangedHeader() override { return file_ && editable_ ? &file_->header : nullptr; }
  void AttributeSet() override { attributes_ = AllAttributes(*file_); }
  bool WildcardStream() const override { return true; }

 private:
  void Adopt(std::unique_ptr<asf::File> f) {
    file_ = std::move(f);
    cacheCount_ = 0;
    scanCount_ = 0;
    seekPoints_.clear();
    entryChecks_.clear();
    // Learned when samples are first asked for: a file opened only for its
    // header and profile (a probe) reads no packets.
    shiftsKnown_ = false;
    shiftMs_.clear();
    firstSeen_.clear();
    dataEndKnown_ = false;
    attributes_ = AllAttributes(*file_);
    profile_.clear();
    selected_.clear();
    for (const StreamInfo& s : file_->header.streams) {
      profile_.push_back(s.number);
      selected_.insert(s.number);
    }
    rangeEnd_ = UINT64_MAX;
    ResetReading(0);
  }

  void ResetReading(uint64_t start) {
    nextPacket_ = 0;
    cutShort_ = false;
    seenSample_ = false;
    lastSeenTime_ = 0;
    rangeStart_ = start;
    pastEnd_.clear();
    ready_.clear();
    partial_.clear();
  }

  // Reads packets until at least one sample is ready; false at the end.
  bool ReadMore() {
    std::vector<asf::Payload> payloads;
    while (ready_.empty()) {
      if (!file_) return false;
      // Data that ends before what the header states is missing, not at
      // its end; so is a packet the file no longer holds (cut while read).
      if (nextPacket_ >= file_->packetCount) {
        cutShort_ = asf::IsCutShort(*file_);
        return false;
      }
      const uint8_t* packet = Packet(nextPacket_++);
      if (!packet) {
        cutShort_ = true;
        return false;
      }
      // A damaged packet keeps the payloads read before the damage.
      const bool intact = asf::ParseDataPacket(packet, size_t(file_->packetSize), &payloads);
      for (const asf::Payload& p : payloads) Take(p);
      // The damage is told in its place among the samples, unless the
      // packet lies wholly before the range (met while reading up to it).
      if (!intact && reportDamage_ && (!seenSample_ || lastSeenTime_ >= rangeStart_)) {
        Sample marker;
        marker.damaged = true;
        ready_.push_back(std::move(marker));
      }
    }
    return true;
  }

  // Packet n, from packets read ahead in one read of about kReadAhead
  // bytes; null when the file does not hold it (any more).
  const uint8_t* Packet(uint64_t n) {
    const uint64_t size = file_->packetSize;
    const uint64_t perRead = std::max<uint64_t>(kReadAhead / size, 1);
    bool kept = false;
    uint8_t* buffer = readAhead_.Get(size_t(perRead * size), &kept);
    if (!kept) cacheCount_ = 0;
    if (n < cacheFirst_ || n >= cacheFirst_ + cacheCount_) {
      cacheCount_ = 0;
      if (n >= file_->packetCount) return nullptr;
      const uint64_t count = std::min<uint64_t>(perRead, file_->packetCount - n);
      if (!asf::ReadPackets(*file_, n, count, buffer)) {
        // A file cut short while it is read: what it still holds is read one
        // packet at a time.
        if (count == 1 || !asf::ReadPackets(*file_, n, 1, buffer)) return nullptr;
        cacheCount_ = 1;
      } else {
        cacheCount_ = count;
      }
      cacheFirst_ = n;
    }
    return buffer + (n - cacheFirst_) * size;
  }
  // The end of a range (or of the data): the read-ahead memory goes back to
  // the store for the next reader; this one takes it back, its packets
  // still there, unless another reader took it meanwhile.
  HRESULT RangeDone(HRESULT hr) {
    readAhead_.Release();
    return hr;
  }

  // The index entry for a time: the last whose time (preroll included) is
  // at or before it.
  size_t IndexSlot(uint64_t time) const {
    const asf::SimpleIndex& idx = file_->index;
    const uint64_t withPreroll = time + file_->header.preroll * 10000;
    return size_t(std::min<uint64_t>(withPreroll / idx.interval, idx.entries.size() - 1));
  }
  // Where a range from `time` starts reading without a seek point: the
  // packet of the last entry before the one for the time that the data
  // bears out; the first packet without an index, for the first entries
  // and when no earlier entry holds.
  uint64_t RangeStartPacket(uint64_t time) {
    if (!IndexUsable()) return 0;
    const size_t slot = IndexSlot(time);
    return slot > 0 ? TrustedEntryPacket(slot - 1) : 0;
  }
  // The simple index is used when the file has one and its streams keep
  // the times it was made for: with a stream moved onto the others'
  // timeline, its entries name packets by times that no longer hold.
  bool IndexUsable() const { return file_->hasIndex && !file_->index.entries.empty() && shiftMs_.empty(); }
  // The packet of the last entry at or before `slot` that the data bears
  // out; the first packet when none does.
  uint64_t TrustedEntryPacket(size_t slot) {
    for (size_t s = slot; s > 0; --s) {
      if (IndexEntryHolds(s)) return file_->index.entries[s].packet;
    }
    return 0;
  }
  // Whether index entry `slot` can be trusted: it names a packet the file
  // holds, and that packet parses and holds a payload of one of the file's
  // streams that begins no later than the entry's time. An entry past the
  // data, or one naming a later packet than its time allows, would make a
  // range skip samples it has to deliver; such an entry is passed over and
  // an earlier one (at last the first packet) used instead. Each entry is
  // checked once, by one packet read of its own.
  bool IndexEntryHolds(size_t slot) {
    const asf::SimpleIndex& idx = file_->index;
    if (slot >= idx.entries.size()) return false;
    if (entryChecks_.size() != idx.entries.size()) entryChecks_.assign(idx.entries.size(), 0);
    int8_t& known = entryChecks_[slot];
    if (known == 0) {
      known = -1;
      const uint64_t packet = idx.entries[slot].packet;
      // Reading from the first packet misses nothing.
      if (packet == 0) known = 1;
      std::vector<uint8_t> bytes;
      std::vector<asf::Payload> payloads;
      if (known < 0 && packet < file_->packetCount && asf::ReadPacket(*file_, packet, &bytes) &&
          asf::ParseDataPacket(bytes.data(), bytes.size(), &payloads)) {
        // The entry's time (100 ns, preroll included), without overflow for
        // a crafted interval, against the payloads' times on the file's
        // timeline.
        const unsigned __int128 entryTime = static_cast<unsigned __int128>(slot) * idx.interval;
        const uint64_t preroll = file_->header.preroll * 10000;
        for (const asf::Payload& p : payloads) {
          if (file_->header.FindStream(p.stream) && StreamTime(p.stream, p.presentationTime) + preroll <= entryTime) {
            known = 1;
            break;
          }
        }
      }
    }
    return known > 0;
  }
  // A payload's sample time (100 ns): its presentation time less the
  // preroll and less its stream's shift.
  uint64_t StreamTime(uint8_t stream, uint32_t presentationMs) const {
    uint64_t ms = presentationMs;
    const auto shift = shiftMs_.find(stream);
    if (shift != shiftMs_.end()) ms = ms > shift->second ? ms - shift->second : 0;
    const uint64_t preroll = file_->header.preroll;
    return (ms > preroll ? ms - preroll : 0) * uint64_t(10000);
  }
  // Some writers start one stream's times far from the others' (an
  // encoder's own time offset kept by the muxer): its objects lie far past
  // the end the header states while another stream's lie within it. Such a
  // stream is moved back to where the earliest stream starts, so that the
  // file's streams share the timeline the header's duration describes.
  // The rule is strict, since a wrong shift moves every later sample of
  // the stream: only a file with a stated duration that is not a broadcast
  // file, only a stream whose first few objects all lie past that end by
  // at least the file's own duration (and at least a second) and agree
  // with each other within a few seconds. One damaged time, or a header
  // duration a little short of the data, shifts nothing. The first packets
  // are looked at, up to a few megabytes.
  void KnowStreamShifts() {
    if (shiftsKnown_ || !file_) return;
    shiftsKnown_ = true;
    LearnStreamShifts();
  }
  void LearnStreamShifts() {
    shiftMs_.clear();
    firstSeen_.clear();
    const asf::Header& h = file_->header;
    const uint64_t endMs = h.playDuration / 10000;
    constexpr size_t kObjectsLooked = 3;
    constexpr uint64_t kAgreeMs = 5000;
    std::map<uint8_t, std::vector<uint32_t>> first;
    std::vector<asf::Payload> payloads;
    const uint64_t limit = std::min<uint64_t>(file_->packetCount, std::max<uint64_t>((4u << 20) / file_->packetSize, 1));
    const auto allSeen = [&] {
      if (first.size() < h.streams.size()) return false;
      for (const auto& [stream, times] : first)
        if (times.size() < kObjectsLooked) return false;
      return true;
    };
    // Read through the read-ahead: a range from the start then finds its
    // first packets there.
    for (uint64_t n = 0; n < limit && !allSeen(); ++n) {
      const uint8_t* packet = Packet(n);
      if (!packet) break;
      asf::ParseDataPacket(packet, size_t(file_->packetSize), &payloads);
      for (const asf::Payload& p : payloads) {
        if (p.objectOffset != 0 || !h.FindStream(p.stream)) continue;
        std::vector<uint32_t>& times = first[p.stream];
        if (times.size() < kObjectsLooked) times.push_back(p.presentationTime);
      }
    }
    for (const auto& [stream, times] : first) firstSeen_.insert(stream);
    if (endMs == 0 || (h.flags & 1) != 0) return;
    const uint64_t margin = std::max<uint64_t>(endMs, 1000);
    uint32_t earliest = UINT32_MAX;
    std::map<uint8_t, uint32_t> apart;
    for (const auto& [stream, times] : first) {
      const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
      if (times.front() <= endMs) earliest = std::min(earliest, times.front());
      if (times.size() == kObjectsLooked && *lo >= endMs + margin && *hi - *lo <= kAgreeMs) apart[stream] = times.front();
    }
    if (earliest == UINT32_MAX) return;
    for (const auto& [stream, ms] : apart) shiftMs_[stream] = ms - earliest;
  }

  // Packet n for a search, from small reads into a buffer of their own, so
  // that the reading position and its read-ahead stay as they are.
  // `backward`: the read ends at n (a search going back). Null when the
  // file does not hold the packet.
  const uint8_t* ScanPacket(uint64_t n, bool backward) {
    const uint64_t size = file_->packetSize;
    if (n >= file_->packetCount) return nullptr;
    if (n < scanFirst_ || n >= scanFirst_ + scanCount_) {
      scanCount_ = 0;
      const uint64_t chunk = std::max<uint64_t>(kScanRead / size, 1);
      const uint64_t first = backward ? (n + 1 > chunk ? n + 1 - chunk : 0) : n;
      const uint64_t count = std::min<uint64_t>(backward ? n + 1 - first : chunk, file_->packetCount - first);
      if (!asf::ReadPackets(*file_, first, count, &scanBuf_)) return nullptr;
      scanFirst_ = first;
      scanCount_ = count;
    }
    return scanBuf_.data() + (n - scanFirst_) * size;
  }

  // Follows the objects of `stream` from packet `from` on, as reading them
  // would, up to the start of the first one after `at` (the objects of one
  // stream follow each other, so no later clean point lies at or before
  // `at`): 1 when a clean point at or before `at` began at or after `from`
  // (the last such in *found, the packet where it begins in *foundPacket),
  // 0 when none did, -1 when only reading the samples can tell (damage,
  // data ending, a selected sample at or after `end` first).
  int ScanCleanPoints(WORD stream, uint64_t from, uint64_t at, uint64_t end, uint64_t* found,
                      uint64_t* foundPacket) {
    const StreamInfo* info = file_->header.FindStream(stream);
    const bool everyObjectClean = info && info->type == asf::kAudioMedia;
    struct Object : ObjectFragments {
      uint64_t packet = 0;
    } o;
    bool any = false;
    std::vector<asf::Payload> payloads;
    for (uint64_t n = from;; ++n) {
      const uint8_t* packet = ScanPacket(n, false);
      if (!packet || !asf::ParseDataPacket(packet, size_t(file_->packetSize), &payloads)) return -1;
      for (const asf::Payload& p : payloads) {
        if (!selected_.count(p.stream) || !file_->header.FindStream(p.stream)) continue;
        if (p.stream != stream) {
          if (StreamTime(p.stream, p.presentationTime) >= end) return -1;
          continue;
        }
        // The fragments join as Take joins them.
        if (p.objectOffset == 0) {
          if (StreamTime(p.stream, p.presentationTime) > at) return any ? 1 : 0;
          o = Object{};
          o.Start(p);
          o.packet = n;
        } else if (!o.Continues(p)) {
          o = Object{};
          continue;
        }
        o.received += uint32_t(p.size);
        if (o.received < o.size) continue;
        const uint64_t t = StreamTime(uint8_t(stream), o.time);
        if (t >= end) return -1;
        if (o.key || everyObjectClean) {
          any = true;
          *found = t;
          *foundPacket = o.packet;
        }
        o = Object{};
      }
    }
  }

  // Learns where reading may start for samples from `time` on, going back
  // from `packet` (where a clean point after `time` begins): each stream's
  // objects follow each other in time, so once every selected stream has
  // shown a payload before `time`, no object from `time` on begins earlier.
  // Nothing is learned when the walk reaches the packet a range from `time`
  // starts on anyway, or meets damage.
  void LearnSeekPoint(uint64_t time, uint64_t packet) {
    const uint64_t lower = RangeStartPacket(time);
    std::set<WORD> pending;
    for (WORD s : selected_) {
      if (file_->header.FindStream(s)) pending.insert(s);
    }
    std::vector<asf::Payload> payloads;
    for (uint64_t n = packet; n > lower && !pending.empty(); --n) {
      const uint8_t* data = ScanPacket(n, true);
      if (!data || !asf::ParseDataPacket(data, size_t(file_->packetSize), &payloads)) return;
      for (const asf::Payload& p : payloads) {
        if (StreamTime(p.stream, p.presentationTime) < time) pending.erase(p.stream);
      }
      if (pending.empty()) seekPoints_[time] = n;
    }
  }

  // Joins the fragments of a media object; a complete object becomes a
  // sample. A fragment that does not continue the object under way drops it.
  void Take(const asf::Payload& p) {
    if (!selected_.count(p.stream) || !file_->header.FindStream(p.stream)) return;
    seenSample_ = true;
    // A damaged time (the payloads a damaged packet still yields) says
    // nothing of where reading is: taken for one, it would make every
    // damaged packet count as inside whatever range is read.
    const uint64_t seen = StreamTime(p.stream, p.presentationTime);
    if (!TimeIsDamaged(seen)) lastSeenTime_ = seen;
    PartialObject& o = partial_[p.stream];
    if (p.objectOffset == 0) {
      o = PartialObject{};
      o.Start(p);
      // An object before the range is never handed out: its fragments are
      // followed, but its bytes are not gathered.
      o.kept = StreamTime(p.stream, o.time) >= rangeStart_;
      if (o.kept) o.bytes.reserve(std::min<size_t>(p.objectSize, 1u << 20));
    } else if (!o.Continues(p)) {
      o = PartialObject{};
      return;
    }
    if (o.kept) o.bytes.insert(o.bytes.end(), p.data, p.data + p.size);
    o.received += uint32_t(p.size);
    if (o.received < o.size) return;
    if (!o.kept) {
      o = PartialObject{};
      return;
    }
    Sample s;
    s.stream = p.stream;
    s.time = StreamTime(p.stream, o.time);
    // Every audio object decodes on its own: the runtime flags each as a
    // clean point, whatever the payload's key bit says.
    const StreamInfo* info = file_->header.FindStream(p.stream);
    s.clean = o.key || (info && info->type == asf::kAudioMedia);
    s.bytes = std::move(o.bytes);
    o = PartialObject{};
    // Handed out with a damaged time, a sample would end a range or stretch
    // the output to that time; it is passed over. It is not told as damage:
    // its time puts it in every range, so a search that steps over damage
    // by new ranges would meet it again each time.
    if (TimeIsDamaged(s.time)) return;
    ready_.push_back(std::move(s));
  }
  // Whether a sample time (100 ns) can only be a damaged one: it lies past
  // both the stated end and the end of the data (the latest time in the
  // last packets that parse) by at least that length and at least a
  // second. Samples of a stream whose times start elsewhere have been
  // moved onto the file's timeline already. Only a time past the stated
  // end makes the data's end be looked up.
  bool TimeIsDamaged(uint64_t time) {
    const uint64_t stated = file_->header.playDuration;
    if (stated == 0 || time <= 2 * stated + 10000000) return false;
    QWORD dataEnd = 0;
    if (GetDataEndTime(&dataEnd) != S_OK) return false;
    return time > dataEnd + std::max<uint64_t>(dataEnd, 10000000);
  }

  std::unique_ptr<asf::File> file_;
  bool editable_ = false;
  std::map<WORD, IWMStreamConfig*> reconfigured_;
  std::vector<Attribute> attributes_;
  std::vector<WORD> profile_;
  std::set<WORD> selected_;
  uint64_t nextPacket_ = 0;
  uint64_t rangeStart_ = 0;
  uint64_t rangeEnd_ = UINT64_MAX;
  std::deque<Sample> ready_;
  bool reportDamage_ = false;
  bool cutShort_ = false;       // the data ended before what the header states
  bool dataEndKnown_ = false;   // GetDataEndTime looked
  bool dataEndFound_ = false;
  uint64_t dataEnd_ = 0;
  bool seenSample_ = false;     // a payload was met since the last range
  uint64_t lastSeenTime_ = 0;   // its time, 100 ns, preroll removed
  std::map<uint16_t, PartialObject> partial_;
  static constexpr uint64_t kReadAhead = 256 * 1024;
  asf::PacketBuffer readAhead_;  // packets read ahead
  uint64_t cacheFirst_ = 0, cacheCount_ = 0;
  // Searches read a few packets at a time into a buffer of their own.
  static constexpr uint64_t kScanRead = 32 * 1024;
  std::vector<uint8_t> scanBuf_;
  uint64_t scanFirst_ = 0, scanCount_ = 0;
  // A seek point is learned this long before a clean point found, so that a
  // range starting just before the clean point uses it too.
  static constexpr uint64_t kSeekMargin = 10 * 10000;
  // Seek points: from the time on, every object of the selected streams
  // begins at or after the packet.
  std::map<uint64_t, uint64_t> seekPoints_;
  // Per index entry: 0 not checked yet, 1 borne out by the data, -1 not.
  std::vector<int8_t> entryChecks_;
  // Per stream whose times start far from the others': ms taken off.
  std::map<uint8_t, uint32_t> shiftMs_;
  std::set<uint8_t> firstSeen_;  // streams met in the first packets
  bool shiftsKnown_ = false;     // the two above are learned
  std::set<uint8_t> pastEnd_;    // streams that passed the range's end

};


}  // namespace

EditableSyncReader* NewSyncReader() { return new (std::nothrow) SyncReader; }

}  // namespace wm

HRESULT KestWmCreateSyncReader(IUnknown*, DWORD, IWMSyncReader** reader) {
  if (!reader) return E_POINTER;
  *reader = wm::NewSyncReader();
  return *reader ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orv
