// ASF layer, object side: the writer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <new>
#include <string_view>

#include "platform/QueuedFileWriter.h"
#include "platform/asf/WmHeaderInfo.h"
#include "platform/asf/WmStreamConfig.h"

namespace orv {
namespace wm {

namespace {

std::atomic<uint64_t> g_copiedPacketBytes{0};

class Writer final : public ComObject<IWMWriter, IWMWriterAdvanced2, HeaderInfo> {
 public:
  static constexpr size_t kPacketSize = 3200;
  static constexpr uint64_t kPreroll = 3100;  // ms
  static constexpr size_t kHeaderRoom = 64 * 1024;

  Writer() {
    header_.preroll = kPreroll;
    header_.minPacketSize = header_.maxPacketSize = uint32_t(kPacketSize);
  }
  ~Writer() override { CloseFile(); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IWMWriter) return GiveInterface<IWMWriter>(this, out);
    if (iid == IID_IWMWriterAdvanced) return GiveInterface<IWMWriterAdvanced>(this, out);
    if (iid == IID_IWMWriterAdvanced2) return GiveInterface<IWMWriterAdvanced2>(this, out);
    if (iid == IID_IWMHeaderInfo || iid == IID_IWMHeaderInfo3) return GiveInterface<IWMHeaderInfo3>(this, out);
    return NoInterface(out);
  }

  // ---- IWMWriter
  HRESULT SetProfile(IWMProfile* profile) override {
    if (!profile) return E_POINTER;
    if (state_ != kIdle) return NS_E_INVALID_REQUEST;
    DWORD count = 0;
    HRESULT hr = profile->GetStreamCount(&count);
    if (FAILED(hr)) return hr;
    std::vector<StreamInfo> streams;
    for (DWORD i = 0; i < count; ++i) {
      IWMStreamConfig* config = nullptr;
      hr = profile->GetStream(i, &config);
      if (FAILED(hr) || !config) return FAILED(hr) ? hr : E_FAIL;
      StreamInfo s;
      const bool ok = StreamFromConfig(config, &s);
      config->Release();
      if (!ok) return NS_E_INVALID_DATA;
      for (const StreamInfo& o : streams) {
        if (o.number == s.number) return NS_E_INVALID_DATA;
      }
      streams.push_back(std::move(s));
    }
    if (streams.empty()) return NS_E_INVALID_DATA;
    header_.streams = std::move(streams);
    // Attributes of streams the new profile lacks go.
    header_.attributes.erase(std::remove_if(header_.attributes.begin(), header_.attributes.end(),
                                            [this](const Attribute& a) { return a.stream && !header_.FindStream(a.stream); }),
                             header_.attributes.end());
    stats_.clear();
    return S_OK;
  }
  HRESULT SetOutputFilename(const char16_t* fileName) override {
    if (!fileName || !*fileName) return E_INVALIDARG;
    if (state_ != kIdle) return NS_E_INVALID_REQUEST;
    path_ = NativeFileName(fileName);
    return S_OK;
  }
  HRESULT GetInputCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = DWORD(header_.streams.size());
    return S_OK;
  }
  HRESULT SetInputProps(DWORD input, IUnknown* properties) override {
    if (input >= header_.streams.size()) return E_INVALIDARG;
    // Only compressed samples are taken: no conversion is ever set up.
    return properties ? E_NOTIMPL : S_OK;
  }
  HRESULT GetInputProps(DWORD input, IWMMediaProps** properties) override {
    if (!properties) return E_POINTER;
    *properties = nullptr;
    if (input >= header_.streams.size()) return E_INVALIDARG;
    IWMMediaProps* config = NewInputProps(header_.streams[input]);
    if (!config) return E_OUTOFMEMORY;
    *properties = config;
    return S_OK;
  }

  // ---- IWMWriterAdvanced2
  HRESULT GetInputSetting(DWORD input, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                          WORD* length) override {
    if (!name || !type || !length) return E_POINTER;
    const TypedValue* v = inputSettings_.Find({input, name});
    if (!v) return ASF_E_NOTFOUND;
    // The type comes with the value only: a size query answers the length.
    const HRESULT hr = CopyBytes(v->bytes, value, length);
    if (hr == S_OK && value) *type = v->type;
    return hr;
  }
  HRESULT SetInputSetting(DWORD input, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                          WORD length) override {
    if (!name || (!value && length)) return E_POINTER;
    if (input >= header_.streams.size()) return E_INVALIDARG;
    inputSettings_.Set({input, name}, type, value, length);
    return S_OK;
  }
  HRESULT BeginWriting() override {
    if (state_ != kIdle || header_.streams.empty() || path_.empty()) return NS_E_INVALID_REQUEST;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return NS_E_FILE_OPEN_FAILED;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      return NS_E_FILE_OPEN_FAILED;
    }
    // The file id: any value that differs between files.
    const uint64_t now = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    header_.fileId = GUID{uint32_t(now), uint16_t(now >> 32), uint16_t(now >> 48),
                          {uint8_t(::getpid()), uint8_t(::getpid() >> 8), 0x4F, 0x52, 0x56, 0x41, 0x53, 0x46}};
    // Seconds from 1601 in 100 ns, as the file properties keep them.
    header_.creationDate = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch()).count() + 11644473600LL) *
                           10000000ull;
    // Room beyond the header as it is now (large attributes such as
    // pictures included) for the scripts and markers added after the end,
    // so that the finished header is rewritten in place.
    headerRoom_ = asf::BuildHeaderObject(header_, 0).size() + kHeaderRoom;
    const std::vector<uint8_t> head = asf::BuildHeaderObject(header_, headerRoom_);
    const std::vector<uint8_t> data = asf::BuildDataObjectHeader(header_.fileId, 0, kPacketSize);
    if (!WriteAt(head, 0) || !WriteAt(data, head.size())) return Fail(errno);
    dataOffset_ = head.size() + data.size();
    packets_ = 0;
    gatheredAt_ = dataOffset_;
    // The packets are written, and handed to the disk in runs, by a thread
    // of their own while the samples that follow are packed.
    packetWriter_ = std::make_unique<QueuedFileWriter>(fd_, dataOffset_);
    gathered_ = SpareBuffer();
    state_ = kWriting;
    return S_OK;
  }
  HRESULT EndWriting() override {
    if (state_ != kWriting) return NS_E_INVALID_REQUEST;
    if (!packer_.Empty() && !ClosePacket()) return Fail(errno);
    if (!gathered_.empty() && !LendGathered(gathered_.size())) return Fail(errno);
    const int written = packetWriter_->Finish();
    g_copiedPacketBytes.fetch_add(packetWriter_->CopiedBytes());
    packetWriter_.reset();
    ReleaseBuffers();
    if (written != 0) return Fail(written);
    state_ = kDone;
    // Simple index of the first video stream: for every second, the packet
    // of the last clean point at or before it.
    std::vector<uint8_t> index;
    const StreamInfo* video = nullptr;
    for (const StreamInfo& s : header_.streams) {
      if (s.type == asf::kVideoMedia) {
        video = &s;
        break;
      }
    }
    if (video && !cleanPoints_.empty()) {
      asf::SimpleIndex idx;
      idx.interval = 10000000;
      const uint64_t endUnits = (maxEndMs_ + kPreroll) * 10000;
      size_t k = 0;
      for (uint64_t t = 0; t <= endUnits && idx.entries.size() < 0xFFFFFFF; t += idx.interval) {
        while (k + 1 < cleanPoints_.size() && cleanPoints_[k + 1].timeMs * 10000 <= t) ++k;
        const CleanPoint& c = cleanPoints_[k];
        idx.entries.push_back({c.packet, uint16_t(std::min<uint32_t>(c.packetCount, 0xFFFF))});
        idx.maxPacketCount = std::max(idx.maxPacketCount, uint32_t(std::min<uint32_t>(c.packetCount, 0xFFFF)));
      }
      index = asf::BuildSimpleIndexObject(header_.fileId, idx);
    }
    const uint64_t dataEnd = dataOffset_ + packets_ * kPacketSize;
    if (!index.empty() && !WriteAt(index, dataEnd)) return Fail(errno);
    // Final counts and durations.
    header_.dataPacketsCount = packets_;
    header_.playDuration = (maxEndMs_ + kPreroll) * 10000;
    header_.sendDuration = maxEndMs_ * 10000;
    header_.flags = 0x2;  // seekable
    uint64_t rate = 0;
    for (StreamInfo& s : header_.streams) {
      rate += s.averageBitrate;
      auto st = stats_.find(s.number);
      if (st != stats_.end()) s.maxObjectSize = st->second.maxObject;
    }
    header_.maxBitrate = uint32_t(std::min<uint64_t>(rate, UINT32_MAX));
    header_.fileSize = dataEnd + index.size();
    const std::vector<uint8_t> head = asf::BuildHeaderObject(header_, headerRoom_);
    const std::vector<uint8_t> data = asf::BuildDataObjectHeader(header_.fileId, packets_, kPacketSize);
    if (head.size() == dataOffset_ - data.size()) {
      if (!WriteAt(head, 0) || !WriteAt(data, head.size()) || ::fsync(fd_) != 0) return Fail(errno);
      CloseFile();
      return S_OK;
    }
    // The header outgrew its room: the data object gets its counts, and
    // the header is replaced through a new copy of the file.
    if (!WriteAt(data, dataOffset_ - data.size()) || ::fsync(fd_) != 0) return Fail(errno);
    CloseFile();
    int error = 0;
    if (asf::ReplaceHeader(path_, header_, nullptr, &error)) return S_OK;
    return Fail(error);
  }

  // ---- IWMWriterAdvanced
  HRESULT WriteStreamSample(WORD stream, QWORD sampleTime, DWORD, QWORD duration, DWORD flags,
                            INSSBuffer* sample) override {
    if (state_ != kWriting) return NS_E_INVALID_REQUEST;
    if (!sample) return E_POINTER;
    if (!header_.FindStream(stream)) return E_INVALIDARG;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    if (length && !bytes) return E_INVALIDARG;
    const uint64_t ms = sampleTime / 10000;
    if (ms + kPreroll > UINT32_MAX) return E_INVALIDARG;
    StreamStats& st = stats_[stream];
    const bool key = (flags & WM_SF_CLEANPOINT) != 0;
    const StreamInfo* info = header_.FindStream(stream);
    asf::PacketPayload p;
    p.stream = uint8_t(stream);
    p.key = key;
    p.objectNumber = st.objectNumber++ & 0xFF;
    p.objectSize = length;
    p.presentationTime = uint32_t(ms + kPreroll);
    p.sendTime = uint32_t(ms);
    // The object goes into the open packet, and on into further packets
    // when it does not fit.
    const uint64_t firstPacket = packer_.Room() == 0 ? packets_ + 1 : packets_;
    size_t at = 0;
    do {
      if (packer_.Room() == 0 && !ClosePacket()) return Fail(errno);
      p.objectOffset = uint32_t(at);
      p.data = bytes + at;
      p.size = std::min<size_t>(packer_.Room(), length - at);
      // A payload the packet refuses is no failed write.
      if (!packer_.Add(p, &gathered_)) return Fail(0);
      at += p.size;
    } while (at < length);
    if (key && info->type == asf::kVideoMedia) {
      cleanPoints_.push_back({uint32_t(ms + kPreroll), uint32_t(firstPacket), uint32_t(packets_ - firstPacket + 1)});
    }
    ++st.samples;
    st.bytes += length;
    st.maxObject = std::max<uint32_t>(st.maxObject, length);
    maxEndMs_ = std::max<uint64_t>(maxEndMs_, (sampleTime + duration) / 10000);
    st.lastMs = std::max<uint64_t>(st.lastMs, ms);
    return S_OK;
  }
  HRESULT GetStatistics(WORD stream, WM_WRITER_STATISTICS* statistics) override {
    if (!statistics) return E_POINTER;
    const StreamInfo* info = header_.FindStream(stream);
    if (stream != 0 && !info) return E_INVALIDARG;
    *statistics = WM_WRITER_STATISTICS{};
    uint64_t expected = 0;
    for (const auto& [number, st] : stats_) {
      if (stream != 0 && number != stream) continue;
      statistics->qwSampleCount += st.samples;
      statistics->qwByteCount += st.bytes;
      const uint64_t seconds = std::max<uint64_t>(st.lastMs / 1000, 1);
      statistics->dwAverageBitrate += DWORD(std::min<uint64_t>(st.bytes * 8 / seconds, UINT32_MAX));
    }
    for (const StreamInfo& s : header_.streams) {
      if (stream == 0 || s.number == stream) expected += s.averageBitrate;
    }
    statistics->dwExpectedBitrate = DWORD(std::min<uint64_t>(expected, UINT32_MAX));
    statistics->dwCurrentBitrate = statistics->dwAverageBitrate;
    return S_OK;
  }

  // ---- IWMHeaderInfo3: the header as it will be written, changed until
  // the writing ends. A stream number of 0xFFFF names no stream here,
  // except in GetAttributeByIndexEx.
  HRESULT GetAttributeByName(WORD* stream, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    const HRESULT hr = HeaderInfo::GetAttributeByName(stream, name, type, value, length);
    if (hr != ASF_E_NOTFOUND || *stream != 0 || !header_.hasContentDescription) return hr;
    // The texts of the content description were set into their own object.
    for (const ContentText& c : kContentTexts) {
      if (std::u16string_view(name) == c.name) {
        return GiveTyped(WMT_TYPE_STRING, asf::Utf16ToLe(header_.*c.text), type, value, length);
      }
    }
    return ASF_E_NOTFOUND;
  }
  const std::vector<Attribute>& Attributes() const override { return header_.attributes; }
  const asf::Header* ReadHeader() const override { return &header_; }
  asf::Header* ChangedHeader() override { return state_ == kDone ? nullptr : &header_; }
  bool WildcardStream() const override { return false; }

 private:
  enum State { kIdle, kWriting, kDone };
  struct StreamStats {
    uint64_t samples = 0, bytes = 0, lastMs = 0;
    uint32_t maxObject = 0;
    uint32_t objectNumber = 0;
  };
  struct CleanPoint {
    uint32_t timeMs;  // preroll included
    uint32_t packet;
    uint32_t packetCount;
  };

  bool WriteAt(const std::vector<uint8_t>& bytes, uint64_t at) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;  // no progress without a reason given
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // Closes the open packet (the last of the gathered ones), and lends the
  // packets' thread the gathered bytes up to the end of a block once they
  // reach it; false (errno set) once a write of the packets failed.
  bool ClosePacket() {
    packer_.Close(&gathered_);
    ++packets_;
    if (const int error = packetWriter_->Error()) {
      errno = error;
      return false;
    }
    const uint64_t blockEnd = BlockEnd(gatheredAt_);
    return gatheredAt_ + gathered_.size() < blockEnd || LendGathered(size_t(blockEnd - gatheredAt_));
  }
  // The end of the block of the packets' thread that starts at `at`: the
  // blocks its appending would cut (kBlockShift past a multiple of
  // kBlockSize), so that every write but the first and last is a whole one.
  static uint64_t BlockEnd(uint64_t at) {
    constexpr uint64_t size = QueuedFileWriter::kBlockSize;
    return at + size - (at + size - QueuedFileWriter::kBlockShift) % size;
  }
  // Lends the packets' thread the first `bytes` gathered bytes, to be
  // written from where they were packed; the rest goes on at the start of
  // another buffer. False (errno set) once a write of the packets failed.
  bool LendGathered(size_t bytes) {
    std::vector<uint8_t> next = SpareBuffer();
    next.assign(gathered_.begin() + ptrdiff_t(bytes), gathered_.end());
    if (!packetWriter_->Lend(gatheredAt_, gathered_.data(), bytes)) {
      errno = packetWriter_->Error();
      return false;
    }
    // A moved vector keeps its storage, which the thread now reads.
    lent_.push_back(std::move(gathered_));
    gathered_ = std::move(next);
    gatheredAt_ += bytes;
    return true;
  }
  // A buffer to gather packets in: one the thread has written, a new one
  // while fewer than kMaxLent are out, or else the next one the thread is
  // done with.
  std::vector<uint8_t> SpareBuffer() {
    while (void* back = packetWriter_->Reclaim(false)) TakeBack(back);
    if (free_.empty() && lent_.size() >= kMaxLent) TakeBack(packetWriter_->Reclaim(true));
    std::vector<uint8_t> buffer;
    if (!free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
      buffer.clear();
    } else {
      buffer.reserve(QueuedFileWriter::kBlockSize + kPacketSize);
    }
    return buffer;
  }
  void TakeBack(void* data) {
    const auto it = std::find_if(lent_.begin(), lent_.end(),
                                 [data](const std::vector<uint8_t>& b) { return b.data() == data; });
    if (it == lent_.end()) return;
    free_.push_back(std::move(*it));
    lent_.erase(it);
  }
  // Once the thread has ended: no buffer is out any more.
  void ReleaseBuffers() {
    lent_.clear();
    free_.clear();
    gathered_ = {};
  }
  // Ends the packets' thread (it writes through the descriptor, from the
  // buffers lent to it) before the descriptor is closed.
  // A writing given up before its end still puts the packets it closed in
  // the file (the open one stays out).
  void CloseFile() {
    if (packetWriter_) {
      const size_t closed = packer_.Empty() ? gathered_.size() : packer_.OpenStart();
      if (closed > 0 && packetWriter_->Error() == 0) LendGathered(closed);
      packetWriter_->Finish();
    }
    packetWriter_.reset();
    ReleaseBuffers();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Ends the writing after a failed write or flush, telling a full file
  // system apart from other write failures. `error` is the errno of the
  // call that failed (0 when no system call did), taken before the clean-up
  // here could change it.
  HRESULT Fail(int error) {
    CloseFile();
    state_ = kDone;
    return error == ENOSPC || error == EDQUOT ? STG_E_MEDIUMFULL : NS_E_FILE_WRITE;
  }

  asf::Header header_;
  std::string path_;
  int fd_ = -1;
  State state_ = kIdle;
  uint64_t dataOffset_ = 0;
  size_t headerRoom_ = kHeaderRoom;  // what the header takes with its padding
  uint64_t packets_ = 0;
  uint64_t maxEndMs_ = 0;
  std::map<WORD, StreamStats> stats_;
  TypedValues<std::pair<DWORD, std::u16string>> inputSettings_;
  std::vector<CleanPoint> cleanPoints_;
  asf::PacketPacker packer_{kPacketSize};
  // Buffers lent to the packets' thread at most; with the one gathering,
  // they keep the memory the packets pass through small.
  static constexpr size_t kMaxLent = 3;
  std::vector<uint8_t> gathered_;  // packets not yet lent (the open one last), from gatheredAt_ on
  uint64_t gatheredAt_ = 0;
  std::vector<std::vector<uint8_t>> lent_;  // out with the thread
  std::vector<std::vector<uint8_t>> free_;  // written, for the next packets
  std::unique_ptr<QueuedFileWriter> packetWriter_;  // while writing
};

}  // namespace

}  // namespace wm

uint64_t KestWmWriterCopiedPacketBytes() { return wm::g_copiedPacketBytes.load(); }

HRESULT KestWmCreateWriter(IUnknown*, IWMWriter** writer) {
  if (!writer) return E_POINTER;
  *writer = new (std::nothrow) wm::Writer;
  return *writer ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orv
