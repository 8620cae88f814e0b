#pragma once
// ASF layer, object side: what the Windows Media objects share among
// themselves (not for callers of the layer). The reference count and
// interface answers of a COM object, texts and bytes handed into callers'
// buffers, and typed values (attributes, stream properties, input
// settings) read and written in one place.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/asf/AsfFile.h"
#include "platform/asf/WmObjects.h"

namespace orv::wm {

using asf::Attribute;
using asf::StreamInfo;

// The media subtype GUID of a FourCC or wave format tag.
constexpr GUID MediaSubtype(uint32_t fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// ---------------------------------------------------------------- COM objects

// The reference count of an object that answers the given interfaces: one
// AddRef and Release for all of them; the object deletes itself when the
// count drops to zero.
template <typename... Interfaces>
class ComObject : public Interfaces..., private RefCounted {
 public:
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override {
    const uint32_t n = ReleaseImpl();
    if (n == 0) delete this;
    return n;
  }
};

// The answers of QueryInterface: `iface` with a reference added, or no
// interface at all.
template <typename I>
HRESULT GiveInterface(I* iface, void** out) {
  if (!out) return E_POINTER;
  *out = iface;
  iface->AddRef();
  return S_OK;
}
inline HRESULT NoInterface(void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return E_NOINTERFACE;
}

// ---------------------------------------------------------------- texts and bytes

std::u16string Utf16FromUtf8(const std::string& s);
// The bytes a file name passed to the layer stands for (see NativePath).
std::string NativeFileName(const char16_t* text);

// Copies a text into a caller's buffer of *length characters (zero
// included); a null buffer asks for the length.
HRESULT CopyText(const std::u16string& text, char16_t* buffer, WORD* length);

// Copies bytes into a caller's buffer of *length bytes; a null buffer asks
// for the length.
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

uint32_t ReadLe32(const std::vector<uint8_t>& b, size_t at);
void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int width);

// A count as the interfaces give it, at most 0xFFFF.
inline WORD CountOf(size_t n) { return WORD(std::min<size_t>(n, 0xFFFF)); }

// ---------------------------------------------------------------- typed values

// A value with its type, as attributes, stream properties and input
// settings keep it: the bytes are little-endian.
struct TypedValue {
  WMT_ATTR_DATATYPE type{};
  std::vector<uint8_t> bytes;
};

// The bytes of a number of `width` bytes (a WORD, DWORD, BOOL or QWORD).
std::vector<uint8_t> NumberBytes(uint64_t v, int width);

// Hands a typed value to a caller: its type, and its bytes into a buffer of
// *length bytes (a null value asks for the length only).
template <typename T>
HRESULT GiveTyped(WMT_ATTR_DATATYPE valueType, const std::vector<uint8_t>& bytes, WMT_ATTR_DATATYPE* type, BYTE* value,
                  T* length) {
  *type = valueType;
  return CopyBytes(bytes, value, length);
}

// Typed values by key: the store behind stream properties and input
// settings.
template <typename Key>
class TypedValues {
 public:
  size_t Count() const { return values_.size(); }
  const TypedValue* Find(const Key& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  void Set(const Key& key, WMT_ATTR_DATATYPE type, const BYTE* value, size_t length) {
    values_[key] = TypedValue{type, std::vector<uint8_t>(value, value + length)};
  }
  void SetNumber(const Key& key, WMT_ATTR_DATATYPE type, uint64_t v, int width) {
    values_[key] = TypedValue{type, NumberBytes(v, width)};
  }

 private:
  std::map<Key, TypedValue> values_;
};

// A sample buffer holding `bytes`; null when out of memory.
INSSBuffer* NewSampleBuffer(std::vector<uint8_t> bytes);

// Whether a file-wide attribute of at most four bytes is set (nonzero):
// false when it is missing or longer.
bool AttributeIsSet(IWMHeaderInfo* info, const char16_t* name);
// A DWORD (or BOOL) stream property: false when it is missing or of
// another size.
bool GetDwordProperty(IWMPropertyVault* vault, const char16_t* name, uint32_t* v);

}  // namespace orv::wm
