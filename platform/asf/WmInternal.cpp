// ASF layer, object side: the helpers the Windows Media objects share.

#include "platform/asf/WmInternal.h"

#include "platform/NativePath.h"

namespace orv::wm {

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

std::string NativeFileName(const char16_t* text) {
  if (!text) return std::string();
  return orv::NativePath(QString::fromUtf16(text)).toStdString();
}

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

uint32_t ReadLe32(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}


std::vector<uint8_t> NumberBytes(uint64_t v, int width) {
  std::vector<uint8_t> b(static_cast<size_t>(width));
  PutLe(b, 0, v, width);
  return b;
}

namespace {

uint32_t Le32(const BYTE (&b)[4]) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

bool AttributeIsSet(IWMHeaderInfo* info, const char16_t* name) {
  WORD stream = 0, length = 4;
  WMT_ATTR_DATATYPE type{};
  BYTE v[4] = {};
  return SUCCEEDED(info->GetAttributeByName(&stream, name, &type, v, &length)) && Le32(v) != 0;
}

bool GetDwordProperty(IWMPropertyVault* vault, const char16_t* name, uint32_t* v) {
  WMT_ATTR_DATATYPE type{};
  DWORD length = 4;
  BYTE b[4] = {};
  if (FAILED(vault->GetPropertyByName(name, &type, b, &length)) || length != 4) return false;
  *v = Le32(b);
  return true;
}

}  // namespace orv::wm
