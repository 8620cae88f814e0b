// ASF layer, object side: the synchronous reader with its profile and header
// information, stream configurations, sample buffers and the metadata
// editor's reading side.

#include "platform/asf/WmObjects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <thread>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/NativePath.h"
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
const IID IID_IWMReader = {0x96406BD6, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMReaderAdvanced = {0x96406BEA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMReaderCallback = {0x96406BD8, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMStatusCallback = {0x6D7CDC70, 0x9888, 0x11D3, {0x8E, 0xDC, 0x00, 0xC0, 0x4F, 0x61, 0x09, 0xCF}};
const IID IID_IWMWriter = {0x96406BD4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMWriterAdvanced = {0x96406BE3, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMWriterAdvanced2 = {0x962DC1EC, 0xC046, 0x4DB8, {0x9C, 0xC7, 0x26, 0xCE, 0xAE, 0x50, 0x08, 0x17}};
const IID IID_IWMStreamConfig2 = {0x7688D8CB, 0xFC0D, 0x43BD, {0x94, 0x59, 0x5A, 0x8D, 0xEC, 0x20, 0x0C, 0xFA}};
const GUID WM_SampleExtensionGUID_ContentType = {0xD590DC20, 0x07BC, 0x436C,
                                                  {0x9C, 0xF7, 0xF3, 0xBB, 0xFB, 0xF1, 0xA4, 0xDC}};
const IID IID_IWMPropertyVault = {0x72995A79, 0x5090, 0x42A4, {0x9C, 0x8C, 0xD9, 0xD0, 0xB6, 0xD3, 0x4B, 0xE5}};

namespace {

using asf::Attribute;
using asf::StreamInfo;

std::u16string Utf16FromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size()) {
      cp = (c & 0x07u) << 18 | (uint8_t(s[i + 1]) & 0x3Fu) << 12 | (uint8_t(s[i + 2]) & 0x3Fu) << 6 | (uint8_t(s[i + 3]) & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = (c & 0x0Fu) << 12 | (uint8_t(s[i + 1]) & 0x3Fu) << 6 | (uint8_t(s[i + 2]) & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = (c & 0x1Fu) << 6 | (uint8_t(s[i + 1]) & 0x3Fu);
      n = 2;
    }
    if (cp >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += n;
  }
  return out;
}

// The bytes a file name passed to the layer stands for (see NativePath).
std::string NativeFileName(const char16_t* text) {
  if (!text) return std::string();
  return orv::NativePath(QString::fromUtf16(text)).toStdString();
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

// A stream's VBR settings as its extended stream properties hold them: a
// stream whose alternate (peak) rate or buffer differs from its average
// ones is VBR; a nonzero alternate rate and buffer are its peak rate and
// peak buffer. A stream without extended properties is CBR.
struct VbrSettings {
  bool vbr = false;
  uint32_t peakRate = 0, peakBuffer = 0;
};

VbrSettings StreamVbr(const StreamInfo& s) {
  VbrSettings v;
  if (!s.hasExtended) return v;
  v.vbr = s.altDataBitrate != s.dataBitrate || s.altBufferSize != s.bufferSize;
  if (v.vbr) {
    v.peakRate = s.altDataBitrate;
    v.peakBuffer = s.altBufferSize;
  }
  return v;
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

class StreamConfig final : public IWMStreamConfig2, public IWMMediaProps, public IWMPropertyVault, private RefCounted {
 public:
  explicit StreamConfig(const StreamInfo& s) : info_(s), bitrate_(StreamBitrate(s)) {
    if (!s.names.empty()) name_ = s.names.front();
    const VbrSettings v = StreamVbr(s);
    SetNumber(u"_VBRENABLED", WMT_TYPE_BOOL, v.vbr ? 1 : 0);
    if (v.peakRate) SetNumber(u"_RMAX", WMT_TYPE_DWORD, v.peakRate);
    if (v.peakBuffer) SetNumber(u"_BMAX", WMT_TYPE_DWORD, v.peakBuffer);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWMStreamConfig) {
      *out = static_cast<IWMStreamConfig*>(this);
    } else if (iid == IID_IWMStreamConfig2) {
      *out = static_cast<IWMStreamConfig2*>(this);
    } else if (iid == IID_IWMMediaProps) {
      *out = static_cast<IWMMediaProps*>(this);
    } else if (iid == IID_IWMPropertyVault) {
      *out = static_cast<IWMPropertyVault*>(this);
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
    const MediaTypeBytes m = override_ ? *override_ : BuildMediaType(info_, bitrate_);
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
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    if (type->cbFormat && !type->pbFormat) return E_INVALIDARG;
    MediaTypeBytes m;
    m.major = type->majortype;
    m.subtype = type->subtype;
    m.format = type->formattype;
    m.fixedSize = type->bFixedSizeSamples != 0;
    m.temporal = type->bTemporalCompression != 0;
    m.sampleSize = type->lSampleSize;
    if (type->cbFormat) m.block.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    override_ = std::make_shared<MediaTypeBytes>(std::move(m));
    return S_OK;
  }
  StreamConfig* Clone() const {
    auto* c = new (std::nothrow) StreamConfig(info_);
    if (!c) return nullptr;
    c->bitrate_ = bitrate_;
    c->name_ = name_;
    c->connection_ = connection_;
    c->properties_ = properties_;
    c->override_ = override_;
    return c;
  }
  const StreamInfo& Info() const { return info_; }

  // ---- IWMStreamConfig2
  HRESULT GetDataUnitExtensionCount(WORD* count) override {
    if (!count) return E_POINTER;
    *count = WORD(std::min<size_t>(info_.extensions.size(), 0xFFFF));
    return S_OK;
  }
  HRESULT GetDataUnitExtension(WORD index, GUID* system, WORD* size, BYTE* info, DWORD* infoLength) override {
    if (index >= info_.extensions.size()) return E_INVALIDARG;
    const StreamInfo::Extension& x = info_.extensions[index];
    if (system) *system = x.system;
    if (size) *size = x.size;
    if (!infoLength) return info ? E_POINTER : S_OK;
    return CopyBytes(x.info, info, infoLength);
  }

  // ---- IWMPropertyVault
  HRESULT GetPropertyCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = DWORD(properties_.size());
    return S_OK;
  }
  HRESULT GetPropertyByName(const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override {
    if (!name || !type || !size) return E_POINTER;
    auto it = properties_.find(name);
    if (it == properties_.end()) return ASF_E_NOTFOUND;
    *type = it->second.first;
    return CopyBytes(it->second.second, value, size);
  }
  HRESULT SetProperty(const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size) override {
    if (!name || (!value && size)) return E_POINTER;
    if (size > 0xFFFF) return E_INVALIDARG;
    properties_[name] = {type, std::vector<uint8_t>(value, value + size)};
    return S_OK;
  }

 private:
  void SetNumber(const char16_t* name, WMT_ATTR_DATATYPE type, uint32_t v) {
    std::vector<uint8_t> b(4);
    PutLe(b, 0, v, 4);
    properties_[name] = {type, std::move(b)};
  }

  StreamInfo info_;
  uint32_t bitrate_;
  std::u16string name_, connection_;
  std::map<std::u16string, std::pair<WMT_ATTR_DATATYPE, std::vector<uint8_t>>> properties_;
  std::shared_ptr<const MediaTypeBytes> override_;
};

// Makes an independent copy of a configuration the layer handed out; null
// for a configuration of another kind.
StreamConfig* CloneConfig(IWMStreamConfig* config) {
  IWMMediaProps* props = nullptr;
  if (FAILED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props))) || !props) return nullptr;
  auto* own = dynamic_cast<StreamConfig*>(props);
  StreamConfig* copy = own ? own->Clone() : nullptr;
  props->Release();
  return copy;
}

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
  // IsVBR and VBR Peak follow the streams: VBR when any stream is, and the
  // peak as the sum of the VBR streams' peaks and the other streams' rates.
  bool anyVbr = false;
  uint64_t peak = 0;
  for (const StreamInfo& s : h.streams) {
    const VbrSettings v = StreamVbr(s);
    anyVbr = anyVbr || v.vbr;
    peak += v.vbr && v.peakRate ? v.peakRate : StreamBitrate(s);
  }
  // Values a file stores itself are kept.
  const auto stored = [&out](const char16_t* name) {
    return std::any_of(out.begin(), out.end(), [name](const Attribute& a) { return a.stream == 0 && a.name == name; });
  };
  if (!stored(u"IsVBR")) add(u"IsVBR", asf::kAttrBool, dword(anyVbr ? 1 : 0));
  if (anyVbr && !stored(u"VBR Peak")) add(u"VBR Peak", asf::kAttrDword, dword(uint32_t(std::min<uint64_t>(peak, UINT32_MAX))));
  return out;
}

// ---------------------------------------------------------------- header editing

// Attributes the layer computes from the file: a header never stores them.
bool IsComputedAttribute(const std::u16string& name) {
  static const char16_t* const kNames[] = {u"Duration",  u"Bitrate",  u"Seekable",     u"Stridable", u"Broadcast",
                                           u"Is_Protected", u"HasAudio", u"HasVideo", u"FileSize",  u"IsVBR",
                                           u"VBR Peak",  u"HasImage", u"HasScript",    u"CanSkip",   u"NumberOfFrames",
                                           u"Is_Trusted", u"HasArbitraryDataStream", u"HasFileTransferStream"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&name](const char16_t* n) { return name == n; });
}

HRESULT EditSetAttribute(asf::Header& h, WORD stream, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                         WORD length) {
  if (!name || (!value && length)) return E_POINTER;
  const std::u16string n(name);
  if (n.empty() || stream > 127 || IsComputedAttribute(n)) return E_INVALIDARG;
  if (stream != 0 && !h.FindStream(stream)) return E_INVALIDARG;
  Attribute a;
  a.name = n;
  a.stream = stream;
  a.type = type;
  switch (type) {
    case WMT_TYPE_STRING:
      a.value = asf::Utf16ToLe(asf::Utf16FromLe(value, length));
      break;
    case WMT_TYPE_BINARY:
      a.value.assign(value, value + length);
      break;
    case WMT_TYPE_BOOL:
      if (length != 4) return E_INVALIDARG;
      a.value = {uint8_t((value[0] | value[1] | value[2] | value[3]) != 0), 0, 0, 0};
      break;
    case WMT_TYPE_DWORD:
    case WMT_TYPE_QWORD:
    case WMT_TYPE_WORD:
    case WMT_TYPE_GUID: {
      const WORD need = type == WMT_TYPE_DWORD ? 4 : type == WMT_TYPE_QWORD ? 8 : type == WMT_TYPE_WORD ? 2 : 16;
      if (length != need) return E_INVALIDARG;
      a.value.assign(value, value + length);
      break;
    }
    default:
      return E_INVALIDARG;
  }
  // The five texts of the content description live in their own object.
  if (stream == 0 && type == WMT_TYPE_STRING) {
    std::u16string* texts[] = {&h.title, &h.author, &h.copyright, &h.description, &h.rating};
    const char16_t* names[] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};
    for (int i = 0; i < 5; ++i) {
      if (n != names[i]) continue;
      *texts[i] = asf::Utf16FromLe(value, length);
      h.hasContentDescription = true;
      return S_OK;
    }
  }
  for (Attribute& b : h.attributes) {
    if (b.name == a.name && b.stream == a.stream) {
      b = std::move(a);
      return S_OK;
    }
  }
  h.attributes.push_back(std::move(a));
  return S_OK;
}

HRESULT EditAddMarker(asf::Header& h, const char16_t* name, QWORD time) {
  if (!name) return E_POINTER;
  asf::Marker m;
  m.description = name;
  m.presentationTime = time + h.preroll * 10000;
  m.sendTime = uint32_t(std::min<QWORD>(time / 10000, UINT32_MAX));
  auto at = std::upper_bound(h.markers.begin(), h.markers.end(), m.presentationTime,
                             [](uint64_t t, const asf::Marker& x) { return t < x.presentationTime; });
  h.markers.insert(at, std::move(m));
  return S_OK;
}

HRESULT EditAddScript(asf::Header& h, const char16_t* type, const char16_t* command, QWORD time) {
  if (!type || !command) return E_POINTER;
  const QWORD ms = time / 10000 + h.preroll;
  if (ms > UINT32_MAX) return E_INVALIDARG;
  auto t = std::find(h.scriptTypes.begin(), h.scriptTypes.end(), std::u16string(type));
  if (t == h.scriptTypes.end()) {
    if (h.scriptTypes.size() >= 0xFFFF) return E_INVALIDARG;
    h.scriptTypes.push_back(type);
    t = h.scriptTypes.end() - 1;
  }
  if (h.scripts.size() >= 0xFFFF) return E_INVALIDARG;
  asf::ScriptCommand c;
  c.timeMs = uint32_t(ms);
  c.typeIndex = uint16_t(t - h.scriptTypes.begin());
  c.name = command;
  auto at = std::upper_bound(h.scripts.begin(), h.scripts.end(), c.timeMs,
                             [](uint32_t v, const asf::ScriptCommand& x) { return v < x.timeMs; });
  h.scripts.insert(at, std::move(c));
  return S_OK;
}

HRESULT EditAddCodecInfo(asf::Header& h, const char16_t* name, const char16_t* description, WMT_CODEC_INFO_TYPE type,
                         WORD infoLength, const BYTE* info) {
  if (!name || !description || (!info && infoLength)) return E_POINTER;
  asf::CodecEntry e;
  e.type = type == WMT_CODECINFO_VIDEO ? 1 : type == WMT_CODECINFO_AUDIO ? 2 : 0xFFFF;
  e.name = name;
  e.description = description;
  e.info.assign(info, info + infoLength);
  h.codecs.push_back(std::move(e));
  return S_OK;
}

// ---------------------------------------------------------------- synchronous reader

struct Sample {
  bool damaged = false;  // stands for a damaged data packet
  uint16_t stream = 0;
  uint64_t time = 0;  // 100 ns, preroll removed
  bool clean = false;
  std::vector<uint8_t> bytes;
};

struct PartialObject {
  bool active = false;
  bool kept = false;  // its bytes are gathered (it lies inside the range)
  uint32_t number = 0, size = 0, time = 0;
  uint32_t received = 0;  // bytes of its fragments met so far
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
    for (auto& r : reconfigured_) SafeRelease(r.second);
    reconfigured_.clear();
    ResetReading(0);
    return S_OK;
  }
  HRESULT SetRange(QWORD start, int64_t duration) override {
    if (!file_) return NS_E_INVALID_REQUEST;
    if (duration < 0) return E_INVALIDARG;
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
          if (stream != 0 || shiftMs_.empty()) return NS_E_NO_MORE_SAMPLES;
          pastEnd_.insert(s.stream);
          const bool all = std::all_of(firstSeen_.begin(), firstSeen_.end(), [this](uint8_t n) {
            return !selected_.count(n) || pastEnd_.count(n);
          });
          if (all) return NS_E_NO_MORE_SAMPLES;
          continue;
        }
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
      if (!ReadMore()) return cutShort_ ? NS_E_FILE_READ : NS_E_NO_MORE_SAMPLES;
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
    *config = changed != reconfigured_.end() ? changed->second->Clone() : new (std::nothrow) StreamConfig(*s);
    return *config ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT ReconfigStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    WORD n = 0;
    config->GetStreamNumber(&n);
    if (!file_ || std::find(profile_.begin(), profile_.end(), n) == profile_.end()) return NS_E_INVALID_REQUEST;
    StreamConfig* copy = CloneConfig(config);
    if (!copy) return E_INVALIDARG;
    auto& slot = reconfigured_[n];
    SafeRelease(slot);
    slot = copy;
    return S_OK;
  }
  ~SyncReader() override {
    for (auto& r : reconfigured_) SafeRelease(r.second);
  }
  // The metadata editor's reader accepts header changes.
  void SetEditable() { editable_ = true; }
  const asf::Header* EditedHeader() const { return file_ ? &file_->header : nullptr; }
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

  HRESULT SetAttribute(WORD stream, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                       WORD length) override {
    if (!file_ || !editable_) return NS_E_INVALID_REQUEST;
    const HRESULT hr = EditSetAttribute(file_->header, stream, name, type, value, length);
    if (SUCCEEDED(hr)) attributes_ = AllAttributes(*file_);
    return hr;
  }
  HRESULT AddMarker(const char16_t* name, QWORD time) override {
    if (!file_ || !editable_) return NS_E_INVALID_REQUEST;
    return EditAddMarker(file_->header, name, time);
  }
  HRESULT AddScript(const char16_t* type, const char16_t* command, QWORD time) override {
    if (!file_ || !editable_) return NS_E_INVALID_REQUEST;
    return EditAddScript(file_->header, type, command, time);
  }

  // ---- IWMHeaderInfo3
  HRESULT AddCodecInfo(const char16_t* name, const char16_t* description, WMT_CODEC_INFO_TYPE type, WORD infoLength,
                       const BYTE* info) override {
    if (!file_ || !editable_) return NS_E_INVALID_REQUEST;
    return EditAddCodecInfo(file_->header, name, description, type, infoLength, info);
  }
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
    cacheCount_ = 0;
    scanCount_ = 0;
    seekPoints_.clear();
    entryChecks_.clear();
    LearnStreamShifts();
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
    if (n < cacheFirst_ || n >= cacheFirst_ + cacheCount_) {
      cacheCount_ = 0;
      const uint64_t count = std::min<uint64_t>(std::max<uint64_t>(kReadAhead / size, 1), file_->packetCount - n);
      if (!asf::ReadPackets(*file_, n, count, &cache_)) {
        // A file cut short while it is read: what it still holds is read one
        // packet at a time.
        if (count == 1 || !asf::ReadPackets(*file_, n, 1, &cache_)) return nullptr;
        cacheCount_ = 1;
      } else {
        cacheCount_ = count;
      }
      cacheFirst_ = n;
    }
    return cache_.data() + (n - cacheFirst_) * size;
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
  void LearnStreamShifts() {
    shiftMs_.clear();
    firstSeen_.clear();
    const asf::Header& h = file_->header;
    const uint64_t endMs = h.playDuration / 10000;
    constexpr size_t kObjectsLooked = 3;
    constexpr uint64_t kAgreeMs = 5000;
    std::map<uint8_t, std::vector<uint32_t>> first;
    std::vector<uint8_t> packet;
    std::vector<asf::Payload> payloads;
    const uint64_t limit = std::min<uint64_t>(file_->packetCount, std::max<uint64_t>((4u << 20) / file_->packetSize, 1));
    const auto allSeen = [&] {
      if (first.size() < h.streams.size()) return false;
      for (const auto& [stream, times] : first)
        if (times.size() < kObjectsLooked) return false;
      return true;
    };
    for (uint64_t n = 0; n < limit && !allSeen(); ++n) {
      if (!asf::ReadPacket(*file_, n, &packet)) break;
      asf::ParseDataPacket(packet.data(), packet.size(), &payloads);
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
    struct Object {
      bool active = false, key = false;
      uint32_t number = 0, size = 0, time = 0, received = 0;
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
          o.active = true;
          o.number = p.objectNumber;
          o.size = p.objectSize;
          o.time = p.presentationTime;
          o.key = p.key;
          o.packet = n;
        } else if (!o.active || o.number != p.objectNumber || o.received != p.objectOffset || o.size != p.objectSize) {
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
    lastSeenTime_ = StreamTime(p.stream, p.presentationTime);
    PartialObject& o = partial_[p.stream];
    if (p.objectOffset == 0) {
      o = PartialObject{};
      o.active = true;
      o.number = p.objectNumber;
      o.size = p.objectSize;
      o.time = p.presentationTime;
      o.key = p.key;
      // An object before the range is never handed out: its fragments are
      // followed, but its bytes are not gathered.
      o.kept = StreamTime(p.stream, o.time) >= rangeStart_;
      if (o.kept) o.bytes.reserve(std::min<size_t>(p.objectSize, 1u << 20));
    } else if (!o.active || o.number != p.objectNumber || o.received != p.objectOffset || o.size != p.objectSize) {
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
  std::map<WORD, StreamConfig*> reconfigured_;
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
  std::vector<uint8_t> cache_;  // packets read ahead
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
  std::set<uint8_t> pastEnd_;    // streams that passed the range's end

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
    if (!fileName) return E_POINTER;
    reader_ = new (std::nothrow) SyncReader;
    if (!reader_) return E_OUTOFMEMORY;
    const HRESULT hr = reader_->Open(fileName);
    if (FAILED(hr)) {
      SafeRelease(reader_);
      return hr;
    }
    path_ = NativeFileName(fileName);
    reader_->SetEditable();
    return S_OK;
  }
  HRESULT Close() override {
    if (!reader_) return NS_E_INVALID_REQUEST;
    // The header information handed out stays readable after the close;
    // changes not flushed are dropped.
    SafeRelease(reader_);
    return S_OK;
  }
  // Writes the changed header into the file.
  HRESULT Flush() override {
    if (!reader_ || !reader_->EditedHeader()) return NS_E_INVALID_REQUEST;
    const asf::Header header = *reader_->EditedHeader();
    // The file is closed while its header is replaced, then read again.
    reader_->Close();
    const bool ok = asf::ReplaceHeader(path_, header, nullptr);
    const std::u16string name = Utf16FromUtf8(path_);
    const HRESULT reopened = reader_->Open(name.c_str());
    if (SUCCEEDED(reopened)) reader_->SetEditable();
    if (!ok) return NS_E_FILE_WRITE;
    return reopened;
  }

 private:
  std::string path_;
  SyncReader* reader_ = nullptr;
};


// ---------------------------------------------------------------- writer

// The stream of a profile as the writer stores it.
bool StreamFromConfig(IWMStreamConfig* config, StreamInfo* s) {
  WORD number = 0;
  DWORD bitrate = 0, window = 0;
  GUID major{};
  if (FAILED(config->GetStreamNumber(&number)) || number < 1 || number > 127) return false;
  config->GetStreamType(&major);
  config->GetBitrate(&bitrate);
  config->GetBufferWindow(&window);
  IWMMediaProps* props = nullptr;
  if (FAILED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props))) || !props) return false;
  DWORD size = 0;
  std::vector<uint64_t> storage;
  HRESULT hr = props->GetMediaType(nullptr, &size);
  if (SUCCEEDED(hr) && size >= sizeof(WM_MEDIA_TYPE)) {
    storage.assign((size + 7) / 8, 0);
    hr = props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(storage.data()), &size);
  } else if (SUCCEEDED(hr)) {
    hr = E_FAIL;
  }
  props->Release();
  if (FAILED(hr)) return false;
  const WM_MEDIA_TYPE& t = *reinterpret_cast<const WM_MEDIA_TYPE*>(storage.data());
  const uint8_t* f = t.cbFormat ? t.pbFormat : nullptr;
  s->number = number;
  s->averageBitrate = bitrate;
  IWMStreamConfig2* config2 = nullptr;
  if (SUCCEEDED(config->QueryInterface(IID_IWMStreamConfig2, reinterpret_cast<void**>(&config2))) && config2) {
    WORD count = 0;
    config2->GetDataUnitExtensionCount(&count);
    for (WORD k = 0; k < count; ++k) {
      StreamInfo::Extension x;
      DWORD infoLength = 0;
      if (FAILED(config2->GetDataUnitExtension(k, &x.system, &x.size, nullptr, &infoLength))) break;
      x.info.resize(infoLength);
      if (FAILED(config2->GetDataUnitExtension(k, &x.system, &x.size, x.info.data(), &infoLength))) break;
      s->extensions.push_back(std::move(x));
    }
    config2->Release();
  }
  if (t.majortype == WMMEDIATYPE_Video) {
    if (t.formattype != WMFORMAT_VideoInfo || !f || t.cbFormat < 88) return false;
    s->type = asf::kVideoMedia;
    const std::vector<uint8_t> bmi(f + 48, f + t.cbFormat);
    std::vector<uint8_t> ts(11, 0);
    PutLe(ts, 0, ReadLe32(bmi, 4), 4);
    PutLe(ts, 4, ReadLe32(bmi, 8), 4);
    ts[8] = 2;
    PutLe(ts, 9, bmi.size(), 2);
    ts.insert(ts.end(), bmi.begin(), bmi.end());
    s->typeSpecific = std::move(ts);
    uint64_t avg = 0;
    for (int i = 7; i >= 0; --i) avg = avg << 8 | f[40 + i];
    s->avgTimePerFrame = avg;
  } else if (t.majortype == WMMEDIATYPE_Audio) {
    if (t.formattype != WMFORMAT_WaveFormatEx || !f || t.cbFormat < 18) return false;
    s->type = asf::kAudioMedia;
    s->typeSpecific.assign(f, f + t.cbFormat);
  } else if (t.majortype == WMMEDIATYPE_Script) {
    s->type = asf::kCommandMedia;
  } else if (t.majortype == WMMEDIATYPE_Image) {
    s->type = asf::kJfifMedia;
  } else if (t.majortype == WMMEDIATYPE_FileTransfer) {
    s->type = asf::kBinaryMedia;
  } else {
    return false;
  }
  // Bitrates and buffer windows; a VBR stream keeps its peak rate and
  // buffer as the alternate ones.
  s->hasExtended = true;
  s->dataBitrate = bitrate;
  s->bufferSize = window;
  s->initialBufferFullness = window;
  s->altDataBitrate = bitrate;
  s->altBufferSize = window;
  s->altInitialBufferFullness = window;
  IWMPropertyVault* vault = nullptr;
  if (SUCCEEDED(config->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&vault))) && vault) {
    const auto get = [vault](const char16_t* name, uint32_t* v) {
      WMT_ATTR_DATATYPE type{};
      DWORD len = 4;
      BYTE b[4] = {};
      if (FAILED(vault->GetPropertyByName(name, &type, b, &len)) || len != 4) return false;
      *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      return true;
    };
    uint32_t vbr = 0, peak = 0, peakBuffer = 0;
    if (get(u"_VBRENABLED", &vbr) && vbr) {
      get(u"_RMAX", &peak);
      get(u"_BMAX", &peakBuffer);
      s->altDataBitrate = peak;
      s->altBufferSize = peakBuffer;
      s->altInitialBufferFullness = peakBuffer;
    }
    vault->Release();
  }
  WORD nameLength = 0;
  if (SUCCEEDED(config->GetStreamName(nullptr, &nameLength)) && nameLength > 1) {
    std::u16string name(nameLength, u'\0');
    if (SUCCEEDED(config->GetStreamName(name.data(), &nameLength))) {
      name.resize(std::char_traits<char16_t>::length(name.c_str()));
      s->names.push_back(name);
    }
  }
  return true;
}

class Writer final : public IWMWriter, public IWMWriterAdvanced2, public IWMHeaderInfo3, private RefCounted {
 public:
  static constexpr size_t kPacketSize = 3200;
  static constexpr uint64_t kPreroll = 3100;  // ms
  static constexpr size_t kHeaderRoom = 64 * 1024;
  // Packets go to the file in writes of this size, which copy fastest here.
  static constexpr size_t kWriteSize = 256 * 1024;

  Writer() {
    header_.preroll = kPreroll;
    header_.minPacketSize = header_.maxPacketSize = uint32_t(kPacketSize);
  }
  ~Writer() override {
    if (fd_ >= 0) ::close(fd_);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWMWriter) {
      *out = static_cast<IWMWriter*>(this);
    } else if (iid == IID_IWMWriterAdvanced) {
      *out = static_cast<IWMWriterAdvanced*>(this);
    } else if (iid == IID_IWMWriterAdvanced2) {
      *out = static_cast<IWMWriterAdvanced2*>(this);
    } else if (iid == IID_IWMHeaderInfo || iid == IID_IWMHeaderInfo3) {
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
    auto* config = new (std::nothrow) StreamConfig(header_.streams[input]);
    if (!config) return E_OUTOFMEMORY;
    *properties = config;
    return S_OK;
  }

  // ---- IWMWriterAdvanced2
  HRESULT GetInputSetting(DWORD input, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                          WORD* length) override {
    if (!name || !type || !length) return E_POINTER;
    auto it = inputSettings_.find({input, name});
    if (it == inputSettings_.end()) return ASF_E_NOTFOUND;
    if (!value) {
      *length = WORD(it->second.second.size());
      return S_OK;
    }
    if (*length < it->second.second.size()) {
      *length = WORD(it->second.second.size());
      return ASF_E_BUFFERTOOSMALL;
    }
    *type = it->second.first;
    std::copy(it->second.second.begin(), it->second.second.end(), value);
    *length = WORD(it->second.second.size());
    return S_OK;
  }
  HRESULT SetInputSetting(DWORD input, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                          WORD length) override {
    if (!name || (!value && length)) return E_POINTER;
    if (input >= header_.streams.size()) return E_INVALIDARG;
    inputSettings_[{input, name}] = {type, std::vector<uint8_t>(value, value + length)};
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
    state_ = kWriting;
    return S_OK;
  }
  HRESULT EndWriting() override {
    if (state_ != kWriting) return NS_E_INVALID_REQUEST;
    if (!packer_.Empty() && !ClosePacket()) return Fail(errno);
    if (!FlushPackets()) return Fail(errno);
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
      ::close(fd_);
      fd_ = -1;
      return S_OK;
    }
    // The header outgrew its room: the data object gets its counts, and
    // the header is replaced through a new copy of the file.
    if (!WriteAt(data, dataOffset_ - data.size()) || ::fsync(fd_) != 0) return Fail(errno);
    ::close(fd_);
    fd_ = -1;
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
      if (!packer_.Add(p)) return Fail(0);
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

  // ---- IWMHeaderInfo (of the output)
  HRESULT GetAttributeCount(WORD stream, WORD* count) override {
    if (!count) return E_POINTER;
    *count = WORD(std::count_if(header_.attributes.begin(), header_.attributes.end(),
                                [stream](const Attribute& a) { return a.stream == stream; }));
    return S_OK;
  }
  HRESULT GetAttributeByIndex(WORD index, WORD* stream, char16_t* name, WORD* nameLength, WMT_ATTR_DATATYPE* type,
                              BYTE* value, WORD* length) override {
    if (!stream || !type) return E_POINTER;
    WORD seen = 0;
    for (const Attribute& a : header_.attributes) {
      if (a.stream != *stream || seen++ != index) continue;
      const HRESULT hr = CopyText(a.name, name, nameLength);
      if (FAILED(hr)) return hr;
      *type = WMT_ATTR_DATATYPE(a.type);
      return CopyBytes(a.value, value, length);
    }
    return E_INVALIDARG;
  }
  HRESULT GetAttributeByName(WORD* stream, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    if (!stream || !name || !type) return E_POINTER;
    for (const Attribute& a : header_.attributes) {
      if (a.stream != *stream || a.name != name) continue;
      *type = WMT_ATTR_DATATYPE(a.type);
      return CopyBytes(a.value, value, length);
    }
    // The texts of the content description were set into their own object.
    const std::u16string* texts[] = {&header_.title, &header_.author, &header_.copyright, &header_.description,
                                     &header_.rating};
    const char16_t* names[] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};
    for (int i = 0; i < 5 && *stream == 0 && header_.hasContentDescription; ++i) {
      if (std::u16string_view(name) != names[i]) continue;
      *type = WMT_TYPE_STRING;
      return CopyBytes(asf::Utf16ToLe(*texts[i]), value, length);
    }
    return ASF_E_NOTFOUND;
  }
  HRESULT GetMarkerCount(WORD* count) override {
    if (!count) return E_POINTER;
    *count = WORD(std::min<size_t>(header_.markers.size(), 0xFFFF));
    return S_OK;
  }
  HRESULT GetMarker(WORD index, char16_t* name, WORD* nameLength, QWORD* time) override {
    if (!time) return E_POINTER;
    if (index >= header_.markers.size()) return E_INVALIDARG;
    *time = header_.markers[index].presentationTime - kPreroll * 10000;
    return CopyText(header_.markers[index].description, name, nameLength);
  }
  HRESULT GetScriptCount(WORD* count) override {
    if (!count) return E_POINTER;
    *count = WORD(std::min<size_t>(header_.scripts.size(), 0xFFFF));
    return S_OK;
  }
  HRESULT GetScript(WORD index, char16_t* type, WORD* typeLength, char16_t* command, WORD* commandLength,
                    QWORD* time) override {
    if (!time) return E_POINTER;
    if (index >= header_.scripts.size()) return E_INVALIDARG;
    const asf::ScriptCommand& s = header_.scripts[index];
    *time = (uint64_t(s.timeMs) - kPreroll) * 10000;
    const HRESULT hr = CopyText(header_.scriptTypes[s.typeIndex], type, typeLength);
    return FAILED(hr) ? hr : CopyText(s.name, command, commandLength);
  }
  HRESULT SetAttribute(WORD stream, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                       WORD length) override {
    if (state_ == kDone) return NS_E_INVALID_REQUEST;
    return EditSetAttribute(header_, stream, name, type, value, length);
  }
  HRESULT AddMarker(const char16_t* name, QWORD time) override {
    if (state_ == kDone) return NS_E_INVALID_REQUEST;
    return EditAddMarker(header_, name, time);
  }
  HRESULT AddScript(const char16_t* type, const char16_t* command, QWORD time) override {
    if (state_ == kDone) return NS_E_INVALID_REQUEST;
    return EditAddScript(header_, type, command, time);
  }
  // ---- IWMHeaderInfo3
  HRESULT GetCodecInfoCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = DWORD(header_.codecs.size());
    return S_OK;
  }
  HRESULT GetCodecInfo(DWORD index, WORD* nameLength, char16_t* name, WORD* descriptionLength,
                       char16_t* description, WMT_CODEC_INFO_TYPE* type, WORD* infoLength, BYTE* info) override {
    if (!type) return E_POINTER;
    if (index >= header_.codecs.size()) return E_INVALIDARG;
    const asf::CodecEntry& c = header_.codecs[index];
    *type = c.type == 1 ? WMT_CODECINFO_VIDEO : c.type == 2 ? WMT_CODECINFO_AUDIO : WMT_CODECINFO_UNKNOWN;
    HRESULT hr = CopyText(c.name, name, nameLength);
    if (SUCCEEDED(hr)) hr = CopyText(c.description, description, descriptionLength);
    if (SUCCEEDED(hr)) hr = CopyBytes(c.info, info, infoLength);
    return hr;
  }
  HRESULT GetAttributeCountEx(WORD stream, WORD* count) override { return GetAttributeCount(stream, count); }
  HRESULT GetAttributeByIndexEx(WORD stream, WORD index, char16_t* name, WORD* nameLength, WMT_ATTR_DATATYPE* type,
                                WORD* language, BYTE* value, DWORD* length) override {
    if (!type) return E_POINTER;
    WORD seen = 0;
    for (const Attribute& a : header_.attributes) {
      if ((stream != 0xFFFF && a.stream != stream) || seen++ != index) continue;
      const HRESULT hr = CopyText(a.name, name, nameLength);
      if (FAILED(hr)) return hr;
      *type = WMT_ATTR_DATATYPE(a.type);
      if (language) *language = a.language;
      return CopyBytes(a.value, value, length);
    }
    return E_INVALIDARG;
  }
  HRESULT AddCodecInfo(const char16_t* name, const char16_t* description, WMT_CODEC_INFO_TYPE type, WORD infoLength,
                       const BYTE* info) override {
    if (state_ == kDone) return NS_E_INVALID_REQUEST;
    return EditAddCodecInfo(header_, name, description, type, infoLength, info);
  }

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
  // Closes the open packet into the output buffer, which goes to the file
  // in pieces of about kWriteSize bytes.
  bool ClosePacket() {
    packer_.Close(&pending_);
    ++packets_;
    return pending_.size() < kWriteSize || FlushPackets();
  }
  bool FlushPackets() {
    if (pending_.empty()) return true;
    const uint64_t at = dataOffset_ + (packets_ - pending_.size() / kPacketSize) * kPacketSize;
    const bool ok = WriteAt(pending_, at);
    pending_.clear();
    return ok;
  }
  // Ends the writing after a failed write or flush, telling a full file
  // system apart from other write failures. `error` is the errno of the
  // call that failed (0 when no system call did), taken before the clean-up
  // here could change it.
  HRESULT Fail(int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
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
  std::map<std::pair<DWORD, std::u16string>, std::pair<WMT_ATTR_DATATYPE, std::vector<uint8_t>>> inputSettings_;
  std::vector<CleanPoint> cleanPoints_;
  asf::PacketPacker packer_{kPacketSize};
  std::vector<uint8_t> pending_;  // closed packets not yet written
};

// The asynchronous reader: a synchronous reader underneath, whose open and
// close outcomes are reported through the caller's callback on a thread of
// the reader's own, as the runtime does. Each report's thread is joined
// before the next starts and when the reader goes, so no report outlives
// the reader.
class AsyncReader final : public IWMReader, public IWMReaderAdvanced, private RefCounted {
 public:
  ~AsyncReader() override {
    Join();
    SafeRelease(callback_);
    SafeRelease(reader_);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMReader) {
      *out = static_cast<IWMReader*>(this);
    } else if (iid == IID_IWMReaderAdvanced) {
      *out = static_cast<IWMReaderAdvanced*>(this);
    } else if ((iid == IID_IWMProfile || iid == IID_IWMHeaderInfo || iid == IID_IWMHeaderInfo3) && reader_ &&
               opened_) {
      return reader_->QueryInterface(iid, out);
    } else {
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

  HRESULT Open(const char16_t* url, IWMReaderCallback* callback, void* context) override {
    if (!url || !callback) return E_INVALIDARG;
    if (reader_) return NS_E_INVALID_REQUEST;
    reader_ = new (std::nothrow) SyncReader;
    if (!reader_) return E_OUTOFMEMORY;
    callback_ = callback;
    callback_->AddRef();
    context_ = context;
    HRESULT hr = reader_->Open(url);
    // Protected content cannot be read: the open fails, while the header
    // (with Is_Protected) stays readable through the metadata editor.
    if (SUCCEEDED(hr) && IsProtected(reader_)) {
      reader_->Close();
      hr = E_ACCESSDENIED;
    }
    opened_ = SUCCEEDED(hr);
    Report(WMT_OPENED, hr);
    return S_OK;
  }
  HRESULT Close() override {
    if (!reader_) return NS_E_INVALID_REQUEST;
    Join();
    opened_ = false;
    const HRESULT hr = reader_->Close();
    Report(WMT_CLOSED, hr == NS_E_INVALID_REQUEST ? S_OK : hr);
    return S_OK;
  }

  HRESULT SetStreamsSelected(WORD count, const WORD* streams, const int32_t* selected) override {
    if (!reader_ || !opened_) return NS_E_INVALID_REQUEST;
    return reader_->SetStreamsSelected(count, streams, selected);
  }
  HRESULT SetReceiveStreamSamples(WORD stream, BOOL compressed) override {
    if (!reader_ || !opened_) return NS_E_INVALID_REQUEST;
    return reader_->SetReadStreamSamples(stream, compressed);
  }

 private:
  void Report(WMT_STATUS status, HRESULT hr) {
    Join();
    IWMReaderCallback* callback = callback_;
    void* context = context_;
    try {
      worker_ = std::thread([callback, context, status, hr] {
        callback->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, context);
      });
    } catch (const std::system_error&) {
      // No thread to be had: report on the caller's thread instead, so
      // that a waiting caller is never left without an answer.
      callback->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, context);
    }
  }
  void Join() {
    if (worker_.joinable()) worker_.join();
  }
  static bool IsProtected(SyncReader* r) {
    WORD stream = 0, length = 4;
    WMT_ATTR_DATATYPE type{};
    BYTE v[4] = {};
    return SUCCEEDED(r->GetAttributeByName(&stream, u"Is_Protected", &type, v, &length)) && (v[0] | v[1] | v[2] | v[3]);
  }

  SyncReader* reader_ = nullptr;
  IWMReaderCallback* callback_ = nullptr;
  void* context_ = nullptr;
  bool opened_ = false;
  std::thread worker_;
};

// The layer's codec list: what it can name, by subtype, with the kind of
// stream each belongs to.
struct CodecRow {
  bool audio;
  uint32_t code;  // audio format tag or video FourCC
  const char16_t* name;
};

constexpr uint32_t Fcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

const CodecRow kCodecRows[] = {
    {true, 0x0160, u"Windows Media Audio V1"},
    {true, 0x0161, u"Windows Media Audio V2"},
    {true, 0x0162, u"Windows Media Audio Professional"},
    {true, 0x0163, u"Windows Media Audio Lossless"},
    {true, 0x000A, u"Windows Media Audio Voice"},
    {true, 0x0001, u"PCM"},
    {true, 0x0055, u"MPEG Layer-3"},
    {true, 0x0050, u"MPEG Layer-2"},
    {true, 0x0130, u"ACELP.net"},
    {false, Fcc("WMV1"), u"Windows Media Video V7"},
    {false, Fcc("WMV2"), u"Windows Media Video V8"},
    {false, Fcc("WMV3"), u"Windows Media Video V9"},
    {false, Fcc("WVC1"), u"Windows Media Video V9 Advanced Profile"},
    {false, Fcc("WMVA"), u"Windows Media Video V9 Advanced Profile"},
    {false, Fcc("MP43"), u"MPEG-4 Video V3 (MS)"},
    {false, Fcc("MP42"), u"MPEG-4 Video V2 (MS)"},
    {false, Fcc("MPG4"), u"MPEG-4 Video V1 (MS)"},
    {false, Fcc("MP4S"), u"ISO MPEG-4 Video V1"},
    {false, Fcc("M4S2"), u"ISO MPEG-4 Video"},
    {false, Fcc("MSS1"), u"Windows Media Screen V7"},
    {false, Fcc("MSS2"), u"Windows Media Screen V9"},
};

char16_t* NewText(const std::u16string& text) {
  auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return out;
}

std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool IsFourCcBased(const GUID& g) {
  const GUID base = MediaSubtype(g.Data1);
  return g == base;
}

}  // namespace

bool KestWmIsRuntimePresent() { return true; }

HRESULT KestWmCreateSyncReader(IUnknown*, DWORD, IWMSyncReader** reader) {
  if (!reader) return E_POINTER;
  *reader = new (std::nothrow) SyncReader;
  return *reader ? S_OK : E_OUTOFMEMORY;
}

HRESULT KestWmCreateWriter(IUnknown*, IWMWriter** writer) {
  if (!writer) return E_POINTER;
  *writer = new (std::nothrow) Writer;
  return *writer ? S_OK : E_OUTOFMEMORY;
}

HRESULT KestWmCreateBuffer(DWORD size, INSSBuffer** buffer) {
  if (!buffer) return E_POINTER;
  try {
    *buffer = new SampleBuffer(std::vector<uint8_t>(size, 0));
  } catch (const std::bad_alloc&) {
    *buffer = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT KestWmCreateReader(IUnknown*, DWORD, IWMReader** reader) {
  if (!reader) return E_POINTER;
  *reader = new (std::nothrow) AsyncReader;
  return *reader ? S_OK : E_OUTOFMEMORY;
}

HRESULT KestWmGetCodecName(const WM_MEDIA_TYPE* type, DWORD, char16_t** text, int32_t* codecIndex, BYTE, DWORD) {
  if (text) *text = nullptr;
  if (!type || !text || !codecIndex) return E_POINTER;
  *codecIndex = -1;
  const bool audio = type->majortype == WMMEDIATYPE_Audio;
  if (!audio && type->majortype != WMMEDIATYPE_Video) return S_OK;
  if (!IsFourCcBased(type->subtype)) return S_OK;
  for (size_t i = 0; i < std::size(kCodecRows); ++i) {
    const CodecRow& row = kCodecRows[i];
    if (row.audio != audio || row.code != type->subtype.Data1) continue;
    *text = NewText(row.name);
    if (!*text) return E_OUTOFMEMORY;
    *codecIndex = int32_t(i);
    return S_OK;
  }
  return S_OK;
}

HRESULT KestWmGetCodecFormatDesc(const WM_MEDIA_TYPE* type, DWORD, char16_t** text, int32_t codecIndex, BYTE vbr,
                                 DWORD passes, int32_t* formatIndex) {
  if (text) *text = nullptr;
  if (!type || !text) return E_POINTER;
  if (formatIndex) *formatIndex = -1;
  if (codecIndex < 0 || size_t(codecIndex) >= std::size(kCodecRows)) return E_INVALIDARG;
  // Audio only: rate, sampling and channels of the wave format, and how it
  // was encoded.
  if (type->majortype != WMMEDIATYPE_Audio || type->formattype != WMFORMAT_WaveFormatEx || type->cbFormat < 16 ||
      !type->pbFormat) {
    return S_OK;
  }
  const BYTE* f = type->pbFormat;
  const uint32_t channels = uint32_t(f[2] | f[3] << 8);
  const uint32_t rate = uint32_t(f[4]) | uint32_t(f[5]) << 8 | uint32_t(f[6]) << 16 | uint32_t(f[7]) << 24;
  const uint32_t bytesPerSec = uint32_t(f[8]) | uint32_t(f[9]) << 8 | uint32_t(f[10]) << 16 | uint32_t(f[11]) << 24;
  std::string d = std::to_string((uint64_t(bytesPerSec) * 8 + 500) / 1000) + " kbps, " + std::to_string(rate / 1000) +
                  " kHz, ";
  d += channels == 1 ? std::string("mono") : channels == 2 ? std::string("stereo") : std::to_string(channels) + " channels";
  d += " " + std::to_string(passes == 2 ? 2 : 1) + "-pass " + (vbr ? "VBR" : "CBR");
  *text = NewText(Ascii16(d));
  if (!*text) return E_OUTOFMEMORY;
  if (formatIndex) *formatIndex = 0;
  return S_OK;
}

void KestWmFreeText(char16_t* text) { std::free(text); }

HRESULT KestWmCreateEditor(IWMMetadataEditor** editor) {
  if (!editor) return E_POINTER;
  *editor = new (std::nothrow) MetadataEditor;
  return *editor ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orv
