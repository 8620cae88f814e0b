// Typed header-attribute reads (with values a damaged file may hold) and the
// codec-name table.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "container/wm/WmFunctions.h"

namespace orv {
namespace {

// A header that holds one attribute with the given bytes.
class OneAttribute final : public IWMHeaderInfo {
 public:
  explicit OneAttribute(std::vector<uint8_t> value) : value_(std::move(value)) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The tests keep this object on the stack, so the count is a constant and Release must not
  // delete anything.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT GetAttributeCount(WORD, WORD*) override { return E_NOTIMPL; }
  HRESULT GetAttributeByIndex(WORD, WORD*, char16_t*, WORD*, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override {
    return E_NOTIMPL;
  }
  // Serves the two-call pattern: with a null value it gives just the type and the length, with a
  // buffer it also copies the bytes. The type is reported as a string whatever the bytes are, so
  // the number reads in the tests below cannot go by the declared type.
  HRESULT GetAttributeByName(WORD* stream, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    if (*stream != 0 || std::u16string(name) != u"A") return ASF_E_NOTFOUND;
    *type = WMT_TYPE_STRING;
    if (value) {
      // The length is the buffer's size on entry and the value's size on return; a buffer that is
      // too small leaves it unchanged.
      if (*length < value_.size()) return ASF_E_BUFFERTOOSMALL;
      // An empty vector may return a null data pointer, which memcpy must not be given even for
      // zero bytes.
      if (!value_.empty()) std::memcpy(value, value_.data(), value_.size());
    }
    *length = WORD(value_.size());
    return S_OK;
  }
  HRESULT GetMarkerCount(WORD*) override { return E_NOTIMPL; }
  HRESULT GetMarker(WORD, char16_t*, WORD*, QWORD*) override { return E_NOTIMPL; }
  HRESULT GetScriptCount(WORD*) override { return E_NOTIMPL; }
  HRESULT GetScript(WORD, char16_t*, WORD*, char16_t*, WORD*, QWORD*) override { return E_NOTIMPL; }
  HRESULT SetAttribute(WORD, const char16_t*, WMT_ATTR_DATATYPE, const BYTE*, WORD) override { return E_NOTIMPL; }
  HRESULT AddMarker(const char16_t*, QWORD) override { return E_NOTIMPL; }
  HRESULT AddScript(const char16_t*, const char16_t*, QWORD) override { return E_NOTIMPL; }

 private:
  std::vector<uint8_t> value_;
};

TEST(WmFunctions, StringAttributesStayInsideTheirValue) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    QString text;
  } const cases[] = {
      {"terminated", {' ', 0, 'a', 0, 'b', 0, '\t', 0, 0, 0}, "ab"},
      {"no terminating zero", {'x', 0, 'y', 0}, "xy"},
      {"odd length", {'x', 0, 'y'}, "x"},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneAttribute header(c.bytes);
    // The text starts non-empty, so the empty case proves that a zero-length value overwrites it.
    QString text = "old";
    EXPECT_EQ(WmGetAttrString(&header, u"A", 0, &text), S_OK);
    EXPECT_EQ(text, c.text);
  }
  // Two bytes are enough to exist as "A" but too few for a number; the same header serves the
  // unknown-name and the short-value checks.
  OneAttribute header({1, 2});
  QString text = "kept";
  EXPECT_EQ(WmGetAttrString(&header, u"B", 0, &text), ASF_E_NOTFOUND);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(WmGetAttrString(nullptr, u"A", 0, &text), E_FAIL);
  // A number shorter than its kind fails and leaves the value alone.
  QWORD q = 7;
  EXPECT_EQ(WmGetAttrQword(&header, u"A", 0, &q), E_FAIL);
  EXPECT_EQ(q, 7u);
  DWORD d = 0;
  OneAttribute four({1, 2, 3, 4});
  EXPECT_EQ(WmGetAttrDword(&four, u"A", 0, &d), S_OK);
  // The bytes are read with the lowest first: 1 + (2 << 8) + (3 << 16) + (4 << 24) = 0x04030201.
  EXPECT_EQ(d, 0x04030201u);
  EXPECT_FALSE(IsWmRuntimeMissing(E_FAIL));
}

TEST(WmFunctions, CodecNames) {
  // Places a format code or FourCC in the first field of the GUID family that media subtypes
  // share; the other fields stay the same.
  const auto base = [](uint32_t code) {
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  };
  // The first letter goes into the lowest byte, so "WMV2" becomes 0x32564D57. The cast to uint8_t
  // keeps a char with its top bit set from spreading ones into the higher bytes.
  const auto fourcc = [](const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
  };
  struct Case {
    GUID subtype;
    const char* text;
  } const cases[] = {
      {base(0x0161), "Windows Media Audio V9"},
      {base(0x0162), "Windows Media Audio V9 Professional"},
      {base(0x000A), "Windows Media Audio V9 Voice"},
      {base(0x0001), "Uncompress, PCM"},
      {base(0x0055), "MP3"},
      {base(fourcc("WMV2")), "Windows Media Video V8"},
      {base(fourcc("WVC1")), "Windows Media Video V9 Advanced Profile"},
      {base(fourcc("MP43")), "Microsoft MPEG-4 Video V3"},
      {base(fourcc("YV12")), "Uncompress (YV12)"},
      {GUID{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, "Uncompress, RGB24"},
      {GUID{0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}}, "MPEG-2 Video"},
      {base(fourcc("MP42")), "MP42"},  // an unlisted FourCC gives its four letters
      {GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WM_MEDIA_TYPE type{};
    type.subtype = c.subtype;
    QString text = "old";
    // No stream configuration is needed as long as a media type is given. An unknown GUID outside
    // the shared family still succeeds, but with an empty text that replaces "old".
    EXPECT_EQ(GetWmCodecName(nullptr, &type, &text), S_OK);
    EXPECT_EQ(text, QString::fromLatin1(c.text));
  }
  QString text;
  EXPECT_EQ(GetWmCodecName(nullptr, nullptr, &text), E_FAIL);
}

}  // namespace
}  // namespace orv
