// ASF layer, object side: stream configurations and their media types.

#include "platform/asf/WmStreamConfig.h"

#include <memory>
#include <new>

namespace orv::wm {

namespace {

// What the media type of a stream holds, built from its type-specific data.
struct MediaTypeBytes {
  GUID major{}, subtype{}, format = WMFORMAT_None;
  bool fixedSize = false, temporal = false;
  uint32_t sampleSize = 0;
  std::vector<uint8_t> block;
};

// A type-specific block too short for its kind keeps its major type but leaves the format at
// WMFORMAT_None with an empty block, so callers must check formattype before reading pbFormat. The
// bitrate matters for video only, where it goes into the format block.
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
      // The stated extra size is held to the bytes present, and cbSize is then rewritten to match,
      // so a reader that trusts cbSize stays inside the block. With 20 bytes and a stated cbSize
      // of 10, the block is 20 bytes long and its cbSize becomes 2.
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
      // The stated size counts only as far as the data reaches: 60 bytes with a stated size of 100
      // leave 49 for the bitmap header and what follows it. Below 40 there is no whole
      // BITMAPINFOHEADER, and the stream gets no format.
      const size_t bmiSize = std::min<size_t>(formatSize, t.size() - 11);
      if (bmiSize >= 40) {
        m.format = WMFORMAT_VideoInfo;
        m.subtype = MediaSubtype(ReadLe32(t, 11 + 16));
        // The block is a VIDEOINFOHEADER: source rectangle at 0, target rectangle at 16, bitrate
        // at 32, frame time at 40, bitmap header at 48. Only the right and bottom edges are
        // written, since left and top stay zero from the fill.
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

// One object serves as stream configuration, media properties and property vault, so a change made
// through one interface is seen through the others. It works on its own copy of the StreamInfo;
// StreamFromConfig turns the edited settings back into one.
class StreamConfig final : public ComObject<IWMStreamConfig2, IWMMediaProps, IWMPropertyVault> {
 public:
  explicit StreamConfig(const StreamInfo& s) : info_(s), bitrate_(StreamBitrate(s)) {
    if (!s.names.empty()) name_ = s.names.front();
    const VbrSettings v = StreamVbr(s);
    // _VBRENABLED is present even for a constant-rate stream, as 0. The peaks are added only when
    // nonzero, so asking for _RMAX on a constant-rate stream gives ASF_E_NOTFOUND.
    properties_.SetNumber(u"_VBRENABLED", WMT_TYPE_BOOL, v.vbr ? 1 : 0, 4);
    if (v.peakRate) properties_.SetNumber(u"_RMAX", WMT_TYPE_DWORD, v.peakRate, 4);
    if (v.peakBuffer) properties_.SetNumber(u"_BMAX", WMT_TYPE_DWORD, v.peakBuffer, 4);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    // IUnknown is answered through the same base each time, because COM callers compare IUnknown
    // pointers to tell whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IWMStreamConfig) return GiveInterface<IWMStreamConfig>(this, out);
    if (iid == IID_IWMStreamConfig2) return GiveInterface<IWMStreamConfig2>(this, out);
    if (iid == IID_IWMMediaProps) return GiveInterface<IWMMediaProps>(this, out);
    if (iid == IID_IWMPropertyVault) return GiveInterface<IWMPropertyVault>(this, out);
    return NoInterface(out);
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
    // Stream numbers in ASF run from 1 to 127; 0 stands for the whole file in the header
    // attributes.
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
    // GetBufferWindow reports 0 unless this flag is set, so without it the new window could not be
    // read back.
    info_.hasExtended = true;
    info_.bufferSize = ms;
    return S_OK;
  }

  HRESULT GetType(GUID* type) override { return GetStreamType(type); }
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    if (!size) return E_POINTER;
    // A type given to SetMediaType wins over the one built from the stream's data. Without one,
    // the type is rebuilt at each call, so a video block carries the bitrate last given to
    // SetBitrate.
    const MediaTypeBytes m = override_ ? *override_ : BuildMediaType(info_, bitrate_);
    const DWORD need = DWORD(sizeof(WM_MEDIA_TYPE) + m.block.size());
    if (!type) {
      *size = need;
      return S_OK;
    }
    // On this path nothing but *size is written, so the caller can allocate that many bytes and
    // call again.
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
    // The format block was copied, so the caller's buffer may go after the call. A new object
    // replaces the old one instead of changing it, because clones may still share the old one.
    override_ = std::make_shared<MediaTypeBytes>(std::move(m));
    return S_OK;
  }
  StreamConfig* Clone() const {
    // The constructor derives bitrate, name and properties from info_ again, which loses what the
    // setters stored elsewhere, so each is copied over afterwards. Properties need it too: a
    // window changed from 3000 to 5000 while the alternate one stays 3000 would make StreamVbr
    // report VBR for the clone. A new member that a setter can change must be added here.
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
    // The length may be left out only when no info bytes are wanted; system and size have been
    // filled by then.
    if (!infoLength) return info ? E_POINTER : S_OK;
    return CopyBytes(x.info, info, infoLength);
  }

  // ---- IWMPropertyVault
  HRESULT GetPropertyCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = DWORD(properties_.Count());
    return S_OK;
  }
  HRESULT GetPropertyByName(const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override {
    if (!name || !type || !size) return E_POINTER;
    const TypedValue* v = properties_.Find(name);
    if (!v) return ASF_E_NOTFOUND;
    return GiveTyped(v->type, v->bytes, type, value, size);
  }
  HRESULT SetProperty(const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size) override {
    if (!name || (!value && size)) return E_POINTER;
    if (size > 0xFFFF) return E_INVALIDARG;
    properties_.Set(name, type, value, size);
    return S_OK;
  }

 private:
  StreamInfo info_;
  uint32_t bitrate_;
  std::u16string name_, connection_;
  TypedValues<std::u16string> properties_;
  std::shared_ptr<const MediaTypeBytes> override_;
};

}  // namespace

// The sources are tried in order and a zero counts as not stated. For audio the last resort is the
// byte rate in the format: 16000 bytes per second give 128000 bits. The result is 0 when nothing
// tells.
uint32_t StreamBitrate(const StreamInfo& s) {
  if (s.averageBitrate) return s.averageBitrate;
  if (s.hasExtended && s.dataBitrate) return s.dataBitrate;
  // nAvgBytesPerSec lies at offset 8 of a WAVEFORMATEX: only when the block
  // holds it.
  if (s.type == asf::kAudioMedia && s.typeSpecific.size() >= 12) return ReadLe32(s.typeSpecific, 8) * 8;
  return 0;
}

VbrSettings StreamVbr(const StreamInfo& s) {
  VbrSettings v;
  if (!s.hasExtended) return v;
  // A stream counts as VBR when its alternate rate or buffer differs from the main one: 128000
  // against 192000 gives VBR with a peak of 192000. StreamFromConfig writes the pairs so that this
  // test gives the same answer back.
  v.vbr = s.altDataBitrate != s.dataBitrate || s.altBufferSize != s.bufferSize;
  if (v.vbr) {
    v.peakRate = s.altDataBitrate;
    v.peakBuffer = s.altBufferSize;
  }
  return v;
}

IWMStreamConfig* NewStreamConfig(const StreamInfo& s) { return new (std::nothrow) StreamConfig(s); }

IWMMediaProps* NewInputProps(const StreamInfo& s) { return new (std::nothrow) StreamConfig(s); }

// Only this file's own class can be cloned; another implementation of the interface gives null, as
// does a failed allocation. The reference taken by QueryInterface is held until the copy is made.
IWMStreamConfig* CloneConfig(IWMStreamConfig* config) {
  IWMMediaProps* props = nullptr;
  if (FAILED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props))) || !props) return nullptr;
  auto* own = dynamic_cast<StreamConfig*>(props);
  StreamConfig* copy = own ? own->Clone() : nullptr;
  props->Release();
  return copy;
}

// Expects a fresh StreamInfo: extensions and names are appended, not replaced. After a false
// return *s may be partly filled and should be dropped.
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
    // Words of 64 bits give the structure its alignment, and the size is rounded up: 106 bytes
    // take 14 words. The format pointer used below points into this storage, which must therefore
    // outlive it.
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
      // The first call asks for the length, the second fetches the bytes. A failure ends the loop
      // but keeps the extensions already read.
      if (FAILED(config2->GetDataUnitExtension(k, &x.system, &x.size, nullptr, &infoLength))) break;
      x.info.resize(infoLength);
      if (FAILED(config2->GetDataUnitExtension(k, &x.system, &x.size, x.info.data(), &infoLength))) break;
      s->extensions.push_back(std::move(x));
    }
    config2->Release();
  }
  if (t.majortype == WMMEDIATYPE_Video) {
    // 88 bytes are the 48 before the bitmap header plus the 40 of the header itself. What follows
    // reverses the video branch of BuildMediaType.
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
    // Reads eight little-endian bytes, highest first: 80 1A 06 followed by zeros gives 400000,
    // which is 40 ms per frame.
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
  uint32_t altRate = bitrate, altBuffer = window;
  IWMPropertyVault* vault = nullptr;
  if (SUCCEEDED(config->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&vault))) && vault) {
    uint32_t vbr = 0;
    if (GetDwordProperty(vault, u"_VBRENABLED", &vbr) && vbr) {
      // Cleared first so that the average rate and window do not pass for peaks when the vault
      // holds none.
      altRate = altBuffer = 0;
      GetDwordProperty(vault, u"_RMAX", &altRate);
      GetDwordProperty(vault, u"_BMAX", &altBuffer);
    }
    vault->Release();
  }
  s->hasExtended = true;
  s->dataBitrate = bitrate;
  s->bufferSize = s->initialBufferFullness = window;
  s->altDataBitrate = altRate;
  s->altBufferSize = s->altInitialBufferFullness = altBuffer;
  WORD nameLength = 0;
  // The length includes the terminating zero, so 1 means an empty name and none is added. The
  // string is cut back to its text afterwards: a reported 4 leaves three characters. A name that
  // cannot be read does not fail the conversion.
  if (SUCCEEDED(config->GetStreamName(nullptr, &nameLength)) && nameLength > 1) {
    std::u16string name(nameLength, u'\0');
    if (SUCCEEDED(config->GetStreamName(name.data(), &nameLength))) {
      name.resize(std::char_traits<char16_t>::length(name.c_str()));
      s->names.push_back(name);
    }
  }
  return true;
}

}  // namespace orv::wm
