// ASF layer, object side: the synchronous reader with its profile and header
// information, stream configurations, sample buffers and the metadata
// editor's reading side.

#include "platform/asf/WmObjects.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/asf/AsfFile.h"

namespace orv {

namespace {

constexpr GUID MediaSubtype(uint32_t fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

}  // namespace

const GUID WMMEDIATYPE_Video = MediaSubtype(0x73646976);
const GUID WMMEDIATYPE_Audio = MediaSubtype(0x73647561);
const GUID WMMEDIATYPE_Script = MediaSubtype(0x73636D64);
const GUID WMMEDIATYPE_Image = {0x34A50FD8, 0x8AA5, 0x4386, {0x81, 0xFE, 0xA0, 0xEF, 0xE0, 0x48, 0x8E, 0x31}};
const GUID WMMEDIATYPE_FileTransfer = {0xD9E47579, 0x930E, 0x4427, {0xAD, 0xFC, 0xAD, 0x80, 0xF2, 0x90, 0xE4, 0x70}};
const GUID WMMEDIATYPE_Text = {0x9BBA1EA7, 0x5AB2, 0x4829, {0xBA, 0x57, 0x09, 0x40, 0x20, 0x9B, 0xCF, 0x3E}};
const GUID WMFORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID WMFORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID WMFORMAT_Script = {0x5C8510F2, 0xDEBE, 0x4CA7, {0xBB, 0xA5, 0xF0, 0x7A, 0x10, 0x4F, 0x8D, 0xFF}};
const GUID WMFORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

const IID IID_INSSBuffer = {0xE1CD3524, 0x03D7, 0x11D2, {0x9E, 0xED, 0x00, 0x60, 0x97, 0xD2, 0xD7, 0xCF}};
const IID IID_IWMHeaderInfo = {0x96406BDA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMHeaderInfo2 = {0x15CF9781, 0x454E, 0x482E, {0xB3, 0x93, 0x85, 0xFA, 0xE4, 0x87, 0xA8, 0x10}};
const IID IID_IWMHeaderInfo3 = {0x15CC68E3, 0x27CC, 0x4ECD, {0xB2, 0x22, 0x3F, 0x5D, 0x02, 0xD8, 0x0B, 0xD5}};
const IID IID_IWMProfile = {0x96406BDB, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMStreamConfig = {0x96406BDC, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMMediaProps = {0x96406BCE, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMSyncReader = {0x9397F121, 0x7705, 0x4DC9, {0xB0, 0x49, 0x98, 0xB6, 0x98, 0x18, 0x84, 0x14}};
const IID IID_IWMMetadataEditor = {0x96406BD9, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};

namespace {

using asf::Attribute;
using asf::StreamInfo;

std::string Utf8FromUtf16(const char16_t* text) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; text[i]; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Copies a text into a caller's buffer of *length characters (zero
// included); a null buffer asks for the length.
HRESULT CopyText(const std::u16string& text, char16_t* buffer, WORD* length) {
  if (!length) return E_POINTER;
  const size_t need = text.size() + 1;
  if (need > 0xFFFF) return E_UNEXPECTED;
  if (!buffer) {
    *length = WORD(need);
    return S_OK;
  }
  if (*length < need) {
    *length = WORD(need);
    return ASF_E_BUFFERTOOSMALL;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  *length = WORD(need);
  return S_OK;
}

template <typename T>
HRESULT CopyBytes(const std::vector<uint8_t>& bytes, BYTE* buffer, T* length) {
  if (!length) return E_POINTER;
  if (bytes.size() > T(~T(0))) return E_UNEXPECTED;
  if (!buffer) {
    *length = T(bytes.size());
    return S_OK;
  }
  if (*length < bytes.size()) {
    *length = T(bytes.size());
    return ASF_E_BUFFERTOOSMALL;
  }
  std::copy(bytes.begin(), bytes.end(), buffer);
  *length = T(bytes.size());
  return S_OK;
}

uint32_t ReadLe32(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// What the media type of a stream holds, built from its type-specific data.
struct MediaTypeBytes {
  GUID major{}, subtype{}, format = WMFORMAT_None;
  bool fixedSize = false, temporal = false;
  uint32_t sampleSize = 0;
  std::vector<uint8_t> block;
};

MediaTypeBytes BuildMediaType(const StreamInfo& s, uint32_t bitrate) {
  MediaTypeBytes m;
  const std::vector<uint8_t>& t = s.typeSpecific;
  if (s.type == asf::kAudioMedia) {
    m.major = WMMEDIATYPE_Audio;
    m.fixedSize = true;
    // A WAVEFORMATEX needs its 18 bytes; a shorter block gives no format.
    if (t.size() >= 18) {
      const uint16_t tag = uint16_t(t[0] | t[1] << 8);
      m.subtype = MediaSubtype(tag);
      m.format = WMFORMAT_WaveFormatEx;
      const uint16_t cbSize = uint16_t(t[16] | t[17] << 8);
      m.block.assign(t.begin(), t.begin() + std::ptrdiff_t(std::min<size_t>(t.size(), 18u + cbSize)));
      if (m.block.size() < 18u + cbSize) PutLe(m.block, 16, m.block.size() - 18, 2);
      m.sampleSize = uint16_t(t[12] | t[13] << 8);
    }
  } else if (s.type == asf::kVideoMedia) {
    m.major = WMMEDIATYPE_Video;
    m.temporal = true;
    // width, height, reserved byte, format data size, BITMAPINFOHEADER.
    if (t.size() >= 11 + 40) {
      const uint16_t formatSize = uint16_t(t[9] | t[10] << 8);
      const size_t bmiSize = std::min<size_t>(formatSize, t.size() - 11);
      if (bmiSize >= 40) {
        m.format = WMFORMAT_VideoInfo;
        m.subtype = MediaSubtype(ReadLe32(t, 11 + 16));
        m.block.assign(48 + bmiSize, 0);
        const uint32_t w = ReadLe32(t, 11 + 4), h = ReadLe32(t, 11 + 8);
        PutLe(m.block, 8, w, 4);
        PutLe(m.block, 12, h, 4);
        PutLe(m.block, 24, w, 4);
        PutLe(m.block, 28, h, 4);
        PutLe(m.block, 32, bitrate, 4);
        PutLe(m.block, 40, s.avgTimePerFrame, 8);
        std::copy(t.begin() + 11, t.begin() + std::ptrdiff_t(11 + bmiSize), m.block.begin() + 48);
        m.sampleSize = ReadLe32(t, 11 + 20);
      }
    }
  } else if (s.type == asf::kCommandMedia) {
    m.major = WMMEDIATYPE_Script;
    m.format = WMFORMAT_Script;
  } else if (s.type == asf::kJfifMedia) {
    m.major = WMMEDIATYPE_Image;
  } else if (s.type == asf::kFileTransferMedia || s.type == asf::kBinaryMedia) {
    m.major = WMMEDIATYPE_FileTransfer;
  } else {
    m.major = s.type;
  }
  return m;
}

uint32_t StreamBitrate(const StreamInfo& s) {
  if (s.averageBitrate) return s.averageBitrate;
  if (s.hasExtended && s.dataBitrate) return s.dataBitrate;
  // nAvgBytesPerSec lies at offset 8 of a WAVEFORMATEX: only when the block
  // holds it.
  if (s.type == asf::kAudioMedia && s.typeSpecific.size() >= 12) return ReadLe32(s.typeSpecific, 8) * 8;
  return 0;
}

// ---------------------------------------------------------------- sample buffer

class SampleBuffer final : public INSSBuffer, private RefCounted {
 public:
  explicit SampleBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), length_(DWORD(bytes_.size())) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_INSSBuffer) {
      *out = static_cast<INSSBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override {
    const uint32_t n = ReleaseImpl();
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = length_;
    return S_OK;
  }
  HRESULT SetLength(DWORD length) override {
    if (length > bytes_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = DWORD(bytes_.size());
    return S_OK;
  }
  HRESULT GetBuffer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = bytes_.data();
    return S_OK;
  }
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
    if (!buffer || !length) return E_POINTER;
    *buffer = bytes_.data();
    *length = length_;
    return S_OK;
  }

 private:
  std::vector<uint8_t> bytes_;
  DWORD length_;
};

// ---------------------------------------------------------------- stream configuration

class StreamConfig final : public IWMStreamConfig, public IWMMediaProps, private RefCounted {
 public:
  explicit StreamConfig(const StreamInfo& s) : info_(s), bitrate_(StreamBitrate(s)) {
    if (!s.names.empty()) name_ = s.names.front();
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWMStreamConfig) {
      *out = static_cast<IWMStreamConfig*>(this);
    } else if (iid == IID_IWMMediaProps) {
      *out = static_cast<IWMMediaProps*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override {
    const uint32_t n = ReleaseImpl();
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetStreamType(GUID* type) override {
    if (!type) return E_POINTER;
    *type = BuildMediaType(info_, bitrate_).major;
    return S_OK;
  }
  HRESULT GetStreamNumber(WORD* number) override {
    if (!number) return E_POINTER;
    *number = info_.number;
    return S_OK;
  }
  HRESULT SetStreamNumber(WORD number) override {
    if (number < 1 || number > 127) return E_INVALIDARG;
    info_.number = uint16_t(number);
    return S_OK;
  }
  HRESULT GetStreamName(char16_t* name, WORD* length) override { return CopyText(name_, name, length); }
  HRESULT SetStreamName(const char16_t* name) override {
    name_ = name ? std::u16string(name) : std::u16string();
    return S_OK;
  }
  HRESULT GetConnectionName(char16_t* name, WORD* length) override { return CopyText(connection_, name, length); }
  HRESULT SetConnectionName(const char16_t* name) override {
    connection_ = name ? std::u16string(name) : std::u16string();
    return S_OK;
  }
  HRESULT GetBitrate(DWORD* bitrate) override {
    if (!bitrate) return E_POINTER;
    *bitrate = bitrate_;
    return S_OK;
  }
  HRESULT SetBitrate(DWORD bitrate) override {
    bitrate_ = bitrate;
    return S_OK;
  }
  HRESULT GetBufferWindow(DWORD* ms) override {
    if (!ms) return E_POINTER;
    *ms = info_.hasExtended ? info_.bufferSize : 0;
    return S_OK;
  }
  HRESULT SetBufferWindow(DWORD ms) override {
    info_.hasExtended = true;
    info_.bufferSize = ms;
    return S_OK;
  }

  HRESULT GetType(GUID* type) override { return GetStreamType(type); }
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    if (!size) return E_POINTER;
    const MediaTypeBytes m = BuildMediaType(info_, bitrate_);
    const DWORD need = DWORD(sizeof(WM_MEDIA_TYPE) + m.block.size());
    if (!type) {
      *size = need;
      return S_OK;
    }
    if (*size < need) {
      *size = need;
      return ASF_E_BUFFERTOOSMALL;
    }
    *type = WM_MEDIA_TYPE{};
    type->majortype = m.major;
    type->subtype = m.subtype;
    type->bFixedSizeSamples = m.fixedSize;
    type->bTemporalCompression = m.temporal;
    type->lSampleSize = m.sampleSize;
    type->formattype = m.format;
    type->cbFormat = uint32_t(m.block.size());
    type->pbFormat = m.block.empty() ? nullptr : reinterpret_cast<BYTE*>(type + 1);
    if (!m.block.empty()) std::copy(m.block.begin(), m.block.end(), type->pbFormat);
    *size = need;
    return S_OK;
  }
  HRESULT SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }

 private:
  StreamInfo info_;
  uint32_t bitrate_;
  std::u16string name_, connection_;
};

// ---------------------------------------------------------------- header information

// The attributes the SDK reports: what the file stores, and what it
// synthesises from the header objects (duration without preroll,
// protection, seekability, texts of the content description).
std::vector<Attribute> AllAttributes(const asf::File& f) {
  const asf::Header& h = f.header;
  std::vector<Attribute> out;
  const auto add = [&out](const char16_t* name, uint32_t type, std::vector<uint8_t> value) {
    Attribute a;
    a.name = name;
    a.type = type;
    a.value = std::move(value);
    out.push_back(std::move(a));
  };
  const auto qword = [](uint64_t v) {
    std::vector<uint8_t> b(8);
    PutLe(b, 0, v, 8);
    return b;
  };
  const auto dword = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    PutLe(b, 0, v, 4);
    return b;
  };
  const uint64_t prerollUnits = h.preroll * 10000;
  add(u"Duration", asf::kAttrQword, qword(h.playDuration > prerollUnits ? h.playDuration - prerollUnits : 0));
  add(u"Bitrate", asf::kAttrDword, dword(h.maxBitrate));
  add(u"Seekable", asf::kAttrBool, dword((h.flags & 2) ? 1 : 0));
  add(u"Stridable", asf::kAttrBool, dword(0));
  add(u"Broadcast", asf::kAttrBool, dword((h.flags & 1) ? 1 : 0));
  bool encrypted = h.protectedContent;
  bool audio = false, video = false;
  for (const StreamInfo& s : h.streams) {
    encrypted = encrypted || s.encrypted;
    audio = audio || s.type == asf::kAudioMedia;
    video = video || s.type == asf::kVideoMedia;
  }
  add(u"Is_Protected", asf::kAttrBool, dword(encrypted ? 1 : 0));
  add(u"HasAudio", asf::kAttrBool, dword(audio ? 1 : 0));
  add(u"HasVideo", asf::kAttrBool, dword(video ? 1 : 0));
  add(u"FileSize", asf::kAttrQword, qword(h.fileSize));
  if (h.hasContentDescription) {
    add(u"Title", asf::kAttrString, asf::Utf16ToLe(h.title));
    add(u"Author", asf::kAttrString, asf::Utf16ToLe(h.author));
    add(u"Copyright", asf::kAttrString, asf::Utf16ToLe(h.copyright));
    add(u"Description", asf::kAttrString, asf::Utf16ToLe(h.description));
    add(u"Rating", asf::kAttrString, asf::Utf16ToLe(h.rating));
  }
  // Stored attributes replace synthesised ones of the same name and stream
  // (except Duration, which always follows the file properties).
  for (const Attribute& a : h.attributes) {
    auto same = std::find_if(out.begin(), out.end(),
                             [&a](const Attribute& b) { return b.name == a.name && b.stream == a.stream; });
    if (same != out.end()) {
      if (a.name == u"Duration" && a.stream == 0) continue;
      *same = a;
    } else {
      out.push_back(a);
    }
  }
  if (std::none_of(out.begin(), out.end(), [](const Attribute& a) { return a.name == u"IsVBR"; })) {
    add(u"IsVBR", asf::kAttrBool, dword(0));
  }
  return out;
}

// ---------------------------------------------------------------- synchronous reader

struct Sample {
  uint16_t stream = 0;
  uint64_t time = 0;  // 100 ns, preroll removed
  bool clean = false;
  std::vector<uint8_t> bytes;
};

struct PartialObject {
  bool active = false;
  uint32_t number = 0, size = 0, time = 0;
  bool key = false;
  std::vector<uint8_t> bytes;
};

class SyncReader final : public IWMSyncReader, public IWMProfile, public IWMHeaderInfo3, private RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWMSyncReader) {
      *out = static_cast<IWMSyncReader*>(this);
    } else if (iid == IID_IWMProfile && file_) {
      *out = static_cast<IWMProfile*>(this);
    } else if ((iid == IID_IWMHeaderInfo || iid == IID_IWMHeaderInfo3) && file_) {
      *out = static_cast<IWMHeaderInfo3*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override {
    const uint32_t n = ReleaseImpl();
    if (n == 0) delete this;
    return n;
  }

  // ---- IWMSyncReader
  HRESULT Open(const char16_t* fileName) override {
    if (!fileName) return E_POINTER;
    auto f = std::make_unique<asf::File>();
    if (!asf::OpenFile(Utf8FromUtf16(fileName), f.get(), nullptr)) return f->fd < 0 ? NS_E_FILE_OPEN_FAILED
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
    ResetReading(0);
    return S_OK;
  }
  HRESULT SetRange(QWORD start, int64_t duration) override {
    if (!file_) return NS_E_INVALID_REQUEST;
    if (duration < 0) return E_INVALIDARG;
    rangeEnd_ = duration == 0 ? UINT64_MAX : start + uint64_t(duration);
    ResetReading(start);
    // The simple index points at the packet that holds the key frame for a
    // time; start there, a little early, instead of at the first packet.
    const asf::SimpleIndex& idx = file_->index;
    if (file_->hasIndex && !idx.entries.empty()) {
      const uint64_t withPreroll = start + file_->header.preroll * 10000;
      size_t slot = size_t(std::min<uint64_t>(withPreroll / idx.interval, idx.entries.size() - 1));
      slot = slot > 0 ? slot - 1 : 0;
      nextPacket_ = std::min<uint64_t>(idx.entries[slot].packet, file_->packetCount);
    }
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
    return S_OK;
  }
  HRESULT GetNextSample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags,
                        DWORD* output, WORD* streamNumber) override {
    if (!file_) return NS_E_INVALID_REQUEST;
    if (!sample) return E_POINTER;
    *sample = nullptr;
    if (stream != 0 && !selected_.count(stream)) return NS_E_INVALID_REQUEST;
    for (;;) {
      // Asked for one stream, the samples of the others are passed over,
      // so that they do not pile up.
      while (!ready_.empty()) {
        Sample s = std::move(ready_.front());
        ready_.pop_front();
        if (stream != 0 && s.stream != stream) continue;
        if (s.time >= rangeEnd_) return NS_E_NO_MORE_SAMPLES;
        auto* buffer = new (std::nothrow) SampleBuffer(std::move(s.bytes));
        if (!buffer) return E_OUTOFMEMORY;
        *sample = buffer;
        if (time) *time = s.time;
        if (duration) *duration = 0;
        if (flags) *flags = s.clean ? WM_SF_CLEANPOINT : 0;
        if (output) *output = 0;
        if (streamNumber) *streamNumber = s.stream;
        return S_OK;
      }
      if (!ReadMore()) return NS_E_NO_MORE_SAMPLES;
    }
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
    *config = new (std::nothrow) StreamConfig(*s);
    return *config ? S_OK : E_OUTOFMEMORY;
  }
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

  // ---- IWMHeaderInfo
  HRESULT GetAttributeCount(WORD stream, WORD* count) override {
    if (!count) return E_POINTER;
    size_t n = 0;
    for (const Attribute& a : attributes_) n += (a.stream == stream);
    *count = WORD(std::min<size_t>(n, 0xFFFF));
    return S_OK;
  }
  HRESULT GetAttributeByIndex(WORD index, WORD* stream, char16_t* name, WORD* nameLength, WMT_ATTR_DATATYPE* type,
                              BYTE* value, WORD* length) override {
    if (!stream || !type) return E_POINTER;
    const Attribute* a = NthOfStream(*stream, index);
    if (!a) return E_INVALIDARG;
    HRESULT hr = CopyText(a->name, name, nameLength);
    if (FAILED(hr)) return hr;
    *type = WMT_ATTR_DATATYPE(a->type);
    return CopyBytes(a->value, value, length);
  }
  HRESULT GetAttributeByName(WORD* stream, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    if (!stream || !name || !type) return E_POINTER;
    for (const Attribute& a : attributes_) {
      if (a.stream != *stream || a.name != name) continue;
      *type = WMT_ATTR_DATATYPE(a.type);
      return CopyBytes(a.value, value, length);
    }
    return ASF_E_NOTFOUND;
  }
  HRESULT GetMarkerCount(WORD* count) override {
    if (!count) return E_POINTER;
    if (!file_) return NS_E_INVALID_REQUEST;
    *count = WORD(std::min<size_t>(file_->header.markers.size(), 0xFFFF));
    return S_OK;
  }
  HRESULT GetMarker(WORD index, char16_t* name, WORD* nameLength, QWORD* time) override {
    if (!time) return E_POINTER;
    if (!file_) return NS_E_INVALID_REQUEST;
    if (index >= file_->header.markers.size()) return E_INVALIDARG;
    const asf::Marker& m = file_->header.markers[index];
    const uint64_t preroll = file_->header.preroll * 10000;
    *time = m.presentationTime > preroll ? m.presentationTime - preroll : 0;
    return CopyText(m.description, name, nameLength);
  }
  HRESULT GetScriptCount(WORD* count) override {
    if (!count) return E_POINTER;
    if (!file_) return NS_E_INVALID_REQUEST;
    *count = WORD(std::min<size_t>(file_->header.scripts.size(), 0xFFFF));
    return S_OK;
  }
  HRESULT GetScript(WORD index, char16_t* type, WORD* typeLength, char16_t* command, WORD* commandLength,
                    QWORD* time) override {
    if (!time) return E_POINTER;
    if (!file_) return NS_E_INVALID_REQUEST;
    const asf::Header& h = file_->header;
    if (index >= h.scripts.size()) return E_INVALIDARG;
    const asf::ScriptCommand& s = h.scripts[index];
    const uint64_t t = uint64_t(s.timeMs);
    *time = (t > h.preroll ? t - h.preroll : 0) * 10000;
    const HRESULT hr = CopyText(h.scriptTypes[s.typeIndex], type, typeLength);
    if (FAILED(hr)) return hr;
    return CopyText(s.name, command, commandLength);
  }

  // ---- IWMHeaderInfo3
  HRESULT GetCodecInfoCount(DWORD* count) override {
    if (!count) return E_POINTER;
    if (!file_) return NS_E_INVALID_REQUEST;
    *count = DWORD(file_->header.codecs.size());
    return S_OK;
  }
  HRESULT GetCodecInfo(DWORD index, WORD* nameLength, char16_t* name, WORD* descriptionLength,
                       char16_t* description, WMT_CODEC_INFO_TYPE* type, WORD* infoLength, BYTE* info) override {
    if (!type) return E_POINTER;
    if (!file_) return NS_E_INVALID_REQUEST;
    if (index >= file_->header.codecs.size()) return E_INVALIDARG;
    const asf::CodecEntry& c = file_->header.codecs[index];
    *type = c.type == 1 ? WMT_CODECINFO_VIDEO : c.type == 2 ? WMT_CODECINFO_AUDIO : WMT_CODECINFO_UNKNOWN;
    HRESULT hr = CopyText(c.name, name, nameLength);
    if (SUCCEEDED(hr)) hr = CopyText(c.description, description, descriptionLength);
    if (SUCCEEDED(hr)) hr = CopyBytes(c.info, info, infoLength);
    return hr;
  }
  HRESULT GetAttributeCountEx(WORD stream, WORD* count) override {
    if (!count) return E_POINTER;
    size_t n = 0;
    for (const Attribute& a : attributes_) n += (stream == 0xFFFF || a.stream == stream);
    *count = WORD(std::min<size_t>(n, 0xFFFF));
    return S_OK;
  }
  HRESULT GetAttributeByIndexEx(WORD stream, WORD index, char16_t* name, WORD* nameLength, WMT_ATTR_DATATYPE* type,
                                WORD* language, BYTE* value, DWORD* length) override {
    if (!type) return E_POINTER;
    const Attribute* a = NthOfStream(stream, index);
    if (!a) return E_INVALIDARG;
    HRESULT hr = CopyText(a->name, name, nameLength);
    if (FAILED(hr)) return hr;
    *type = WMT_ATTR_DATATYPE(a->type);
    if (language) *language = a->language;
    return CopyBytes(a->value, value, length);
  }

 private:
  void Adopt(std::unique_ptr<asf::File> f) {
    file_ = std::move(f);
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

  const Attribute* NthOfStream(WORD stream, WORD index) const {
    WORD seen = 0;
    for (const Attribute& a : attributes_) {
      if (stream != 0xFFFF && a.stream != stream) continue;
      if (seen++ == index) return &a;
    }
    return nullptr;
  }

  void ResetReading(uint64_t start) {
    nextPacket_ = 0;
    rangeStart_ = start;
    ready_.clear();
    partial_.clear();
  }

  // Reads packets until at least one sample is ready; false at the end.
  bool ReadMore() {
    std::vector<asf::Payload> payloads;
    while (ready_.empty()) {
      if (!file_ || nextPacket_ >= file_->packetCount) return false;
      if (!asf::ReadPacket(*file_, nextPacket_++, &packet_)) return false;
      // A damaged packet keeps the payloads read before the damage.
      asf::ParseDataPacket(packet_.data(), packet_.size(), &payloads);
      for (const asf::Payload& p : payloads) Take(p);
    }
    return true;
  }

  // Joins the fragments of a media object; a complete object becomes a
  // sample. A fragment that does not continue the object under way drops it.
  void Take(const asf::Payload& p) {
    if (!selected_.count(p.stream) || !file_->header.FindStream(p.stream)) return;
    PartialObject& o = partial_[p.stream];
    if (p.objectOffset == 0) {
      o = PartialObject{};
      o.active = true;
      o.number = p.objectNumber;
      o.size = p.objectSize;
      o.time = p.presentationTime;
      o.key = p.key;
      o.bytes.reserve(std::min<size_t>(p.objectSize, 1u << 20));
    } else if (!o.active || o.number != p.objectNumber || o.bytes.size() != p.objectOffset || o.size != p.objectSize) {
      o = PartialObject{};
      return;
    }
    o.bytes.insert(o.bytes.end(), p.data, p.data + p.size);
    if (o.bytes.size() < o.size) return;
    Sample s;
    s.stream = p.stream;
    const uint64_t preroll = file_->header.preroll;
    s.time = (o.time > preroll ? o.time - preroll : 0) * 10000;
    // Every audio object decodes on its own: the runtime flags each as a
    // clean point, whatever the payload's key bit says.
    const StreamInfo* info = file_->header.FindStream(p.stream);
    s.clean = o.key || (info && info->type == asf::kAudioMedia);
    s.bytes = std::move(o.bytes);
    o = PartialObject{};
    if (s.time < rangeStart_) return;
    ready_.push_back(std::move(s));
  }

  std::unique_ptr<asf::File> file_;
  std::vector<Attribute> attributes_;
  std::vector<WORD> profile_;
  std::set<WORD> selected_;
  uint64_t nextPacket_ = 0;
  uint64_t rangeStart_ = 0;
  uint64_t rangeEnd_ = UINT64_MAX;
  std::deque<Sample> ready_;
  std::map<uint16_t, PartialObject> partial_;
  std::vector<uint8_t> packet_;
};

// The metadata editor's reading side: the header information of a file.
class MetadataEditor final : public IWMMetadataEditor, private RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWMMetadataEditor) {
      *out = static_cast<IWMMetadataEditor*>(this);
      AddRef();
      return S_OK;
    }
    if ((iid == IID_IWMHeaderInfo || iid == IID_IWMHeaderInfo3) && reader_) {
      return reader_->QueryInterface(iid, out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override {
    const uint32_t n = ReleaseImpl();
    if (n == 0) delete this;
    return n;
  }
  ~MetadataEditor() override { SafeRelease(reader_); }

  HRESULT Open(const char16_t* fileName) override {
    if (reader_) return NS_E_INVALID_REQUEST;
    reader_ = new (std::nothrow) SyncReader;
    if (!reader_) return E_OUTOFMEMORY;
    const HRESULT hr = reader_->Open(fileName);
    if (FAILED(hr)) SafeRelease(reader_);
    return hr;
  }
  HRESULT Close() override {
    if (!reader_) return NS_E_INVALID_REQUEST;
    // The header information handed out stays readable after the close.
    SafeRelease(reader_);
    return S_OK;
  }
  // Rewriting the header is not offered yet.
  HRESULT Flush() override { return E_NOTIMPL; }

 private:
  SyncReader* reader_ = nullptr;
};

}  // namespace

bool KestWmIsRuntimePresent() { return true; }

HRESULT KestWmCreateSyncReader(IUnknown*, DWORD, IWMSyncReader** reader) {
  if (!reader) return E_POINTER;
  *reader = new (std::nothrow) SyncReader;
  return *reader ? S_OK : E_OUTOFMEMORY;
}

HRESULT KestWmCreateEditor(IWMMetadataEditor** editor) {
  if (!editor) return E_POINTER;
  *editor = new (std::nothrow) MetadataEditor;
  return *editor ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orv
