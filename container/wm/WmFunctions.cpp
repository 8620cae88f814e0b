// Typed header-attribute reads and codec names over the ASF layer.

#include "container/wm/WmFunctions.h"

#include <cstring>
#include <new>
#include <vector>

namespace orv {

namespace {

// Asks for the value's length, then reads it into a buffer of that length
// plus `extra` zero bytes.
HRESULT ReadAttr(IWMHeaderInfo* header, const char16_t* name, WORD stream, size_t extra,
                 std::vector<uint8_t>* value, WMT_ATTR_DATATYPE* type) {
  if (!header || !name) return E_FAIL;
  WORD s = stream, length = 0;
  HRESULT hr = header->GetAttributeByName(&s, name, type, nullptr, &length);
  if (FAILED(hr)) return hr;
  try {
    value->assign(size_t(length) + extra, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  s = stream;
  hr = header->GetAttributeByName(&s, name, type, value->data(), &length);
  if (SUCCEEDED(hr)) value->resize(size_t(length) + extra);
  return hr;
}

template <typename T>
HRESULT ReadNumber(IWMHeaderInfo* header, const char16_t* name, WORD stream, T* out) {
  std::vector<uint8_t> value;
  WMT_ATTR_DATATYPE type{};
  const HRESULT hr = ReadAttr(header, name, stream, 0, &value, &type);
  if (FAILED(hr)) return hr;
  if (value.size() < sizeof(T)) return E_FAIL;
  T v{};
  std::memcpy(&v, value.data(), sizeof(T));
  if (out) *out = v;
  return hr;
}

constexpr uint8_t kFourCcBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool IsFourCcSubtype(const GUID& g) {
  uint8_t tail[12];
  std::memcpy(tail, &g.Data2, 2);
  std::memcpy(tail + 2, &g.Data3, 2);
  std::memcpy(tail + 4, g.Data4, 8);
  return std::memcmp(tail, kFourCcBase, 12) == 0;
}

constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

struct NameRow {
  GUID subtype;
  const char* text;
};

constexpr GUID Base(uint32_t code) {
  return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

const NameRow kNames[] = {
    {Base(0x0130), "ACELP.net"},
    {Base(0x0161), "Windows Media Audio V9"},
    {Base(0x0162), "Windows Media Audio V9 Professional"},
    {Base(0x000A), "Windows Media Audio V9 Voice"},
    {Base(0x0163), "Windows Media Audio V9 Lossless"},
    {Base(0x0001), "Uncompress, PCM"},
    {Base(0x0055), "MP3"},
    {GUID{0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}}, "MPEG-2 Video"},
    {Base(FourCc("MP4S")), "ISO MPEG-4 Video V1"},
    {Base(FourCc("MP43")), "Microsoft MPEG-4 Video V3"},
    {Base(FourCc("MSS1")), "Windows Media Screen V7"},
    {Base(FourCc("MSS2")), "Windows Media Screen V9"},
    {Base(FourCc("WMV1")), "Windows Media Video V7"},
    {Base(FourCc("WMV2")), "Windows Media Video V8"},
    {Base(FourCc("WMV3")), "Windows Media Video V9"},
    {Base(FourCc("WMVA")), "Windows Media Video V9 Advanced Profile"},
    {Base(FourCc("WVC1")), "Windows Media Video V9 Advanced Profile"},
    {Base(FourCc("WMVP")), "Windows Media Video V9 Image"},
    {GUID{0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, "Uncompress, RGB16"},
    {GUID{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, "Uncompress, RGB24"},
    {GUID{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, "Uncompress, RGB32"},
    {Base(FourCc("I420")), "Uncompress (I420)"},
    {Base(FourCc("IYUV")), "Uncompress (IYUV)"},
    {Base(FourCc("YV12")), "Uncompress (YV12)"},
    {Base(FourCc("YUY2")), "Uncompress (YUY2)"},
    {Base(FourCc("UYVY")), "Uncompress (UYVY)"},
    {Base(FourCc("YVYU")), "Uncompress (YVYU)"},
};

QString NameOfSubtype(const GUID& subtype) {
  for (const NameRow& row : kNames) {
    if (row.subtype == subtype) return QString::fromLatin1(row.text);
  }
  if (!IsFourCcSubtype(subtype)) return {};
  QString text;
  for (int i = 0; i < 4; ++i) text.append(QChar(char16_t((subtype.Data1 >> (8 * i)) & 0xFF)));
  return text;
}

}  // namespace

bool IsWmRuntimeMissing(HRESULT hr) { return FAILED(hr) && !KestWmIsRuntimePresent(); }

HRESULT WmGetAttrQword(IWMHeaderInfo* header, const char16_t* name, WORD stream, QWORD* value) {
  return ReadNumber(header, name, stream, value);
}

HRESULT WmGetAttrDword(IWMHeaderInfo* header, const char16_t* name, WORD stream, DWORD* value) {
  return ReadNumber(header, name, stream, value);
}

HRESULT WmGetAttrString(IWMHeaderInfo* header, const char16_t* name, WORD stream, QString* value) {
  // Two zero bytes after the value, and a scan bounded by its length: a
  // value without a terminating zero, or of an odd length, stays inside
  // the buffer.
  std::vector<uint8_t> bytes;
  WMT_ATTR_DATATYPE type{};
  const HRESULT hr = ReadAttr(header, name, stream, 2, &bytes, &type);
  if (FAILED(hr)) return hr;
  const size_t chars = (bytes.size() - 2) / 2;
  QString text;
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (c == 0) break;
    text.append(QChar(c));
  }
  // Trim blanks and control characters at both ends.
  qsizetype from = 0, to = text.size();
  while (from < to && text.at(from).unicode() <= 0x20) ++from;
  while (to > from && text.at(to - 1).unicode() <= 0x20) --to;
  if (value) *value = text.mid(from, to - from);
  return hr;
}

HRESULT GetWmCodecName(IUnknown* owner, const WM_MEDIA_TYPE* type, QString* text) {
  if (text) text->clear();
  if (!owner && !type) return E_FAIL;
  GUID subtype{};
  if (type) {
    subtype = type->subtype;
  } else {
    IWMMediaProps* props = nullptr;
    HRESULT hr = owner->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    if (FAILED(hr) || !props) return FAILED(hr) ? hr : E_FAIL;
    DWORD size = 0;
    hr = props->GetMediaType(nullptr, &size);
    std::vector<uint64_t> storage;
    if (SUCCEEDED(hr)) {
      if (size < sizeof(WM_MEDIA_TYPE)) {
        hr = E_FAIL;
      } else {
        try {
          storage.resize((size + 7) / 8);
        } catch (const std::bad_alloc&) {
          hr = E_OUTOFMEMORY;
        }
      }
    }
    if (SUCCEEDED(hr)) hr = props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(storage.data()), &size);
    props->Release();
    if (FAILED(hr)) return hr;
    subtype = reinterpret_cast<WM_MEDIA_TYPE*>(storage.data())->subtype;
  }
  if (text) *text = NameOfSubtype(subtype);
  return S_OK;
}

}  // namespace orv
