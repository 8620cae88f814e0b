// ASF layer, object side: the codec names and format descriptions of
// media types.

#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/asf/WmInternal.h"

namespace orv {

namespace {

using wm::MediaSubtype;

// The layer's codec list: what it can name, by subtype, with the kind of
// stream each belongs to.
struct CodecRow {
  // Half of the lookup key: the same number as an audio tag and as a video code must not match
  // each other.
  bool audio;
  uint32_t code;  // audio format tag or video FourCC
  const char16_t* name;
};

// Packs the four characters with the first in the lowest byte: "WMV1" (57 4D 56 31 in hex) gives
// 0x31564D57, to be compared with the first field of a subtype.
constexpr uint32_t Fcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// The position of a row is the codec index handed to callers, so inserting or reordering rows
// changes the index of those behind. WVC1 and WMVA share a name but keep separate indexes.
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

// Copies into malloc memory with a closing zero, since the caller owns the text and gives it back
// through KestWmFreeText, which calls free. Null when memory runs out.
char16_t* NewText(const std::u16string& text) {
  auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return out;
}

std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Rebuilds a subtype from the first field alone and compares the whole GUID, so one that merely
// shares that field is not taken for a listed codec.
bool IsFourCcBased(const GUID& g) {
  const GUID base = MediaSubtype(g.Data1);
  return g == base;
}

}  // namespace

HRESULT KestWmGetCodecName(const WM_MEDIA_TYPE* type, DWORD, char16_t** text, int32_t* codecIndex, BYTE, DWORD) {
  // Cleared before the argument checks, so the caller's pointer is defined on the failure returns
  // too.
  if (text) *text = nullptr;
  if (!type || !text || !codecIndex) return E_POINTER;
  *codecIndex = -1;
  const bool audio = type->majortype == WMMEDIATYPE_Audio;
  // S_OK does not mean a name was found: for other media, foreign subtypes and unlisted codes the
  // text stays null and the index -1.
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
  // Refuses the -1 that KestWmGetCodecName leaves for an unnamed codec.
  if (codecIndex < 0 || size_t(codecIndex) >= std::size(kCodecRows)) return E_INVALIDARG;
  // Audio only: rate, sampling and channels of the wave format, and how it
  // was encoded.
  if (type->majortype != WMMEDIATYPE_Audio || type->formattype != WMFORMAT_WaveFormatEx || type->cbFormat < 16 ||
      !type->pbFormat) {
    return S_OK;
  }
  // The fields are little-endian and put together byte by byte, which needs no alignment of the
  // format block; the 16 bytes required above cover them.
  const BYTE* f = type->pbFormat;
  const uint32_t channels = uint32_t(f[2] | f[3] << 8);
  const uint32_t rate = uint32_t(f[4]) | uint32_t(f[5]) << 8 | uint32_t(f[6]) << 16 | uint32_t(f[7]) << 24;
  const uint32_t bytesPerSec = uint32_t(f[8]) | uint32_t(f[9]) << 8 | uint32_t(f[10]) << 16 | uint32_t(f[11]) << 24;
  // The bit rate is rounded to the nearest kbps, the sampling rate cut down: 16000 bytes per
  // second at 44100 Hz with two channels, one pass and no VBR reads "128 kbps, 44 kHz, stereo
  // 1-pass CBR".
  std::string d = std::to_string((uint64_t(bytesPerSec) * 8 + 500) / 1000) + " kbps, " + std::to_string(rate / 1000) +
                  " kHz, ";
  d += channels == 1 ? std::string("mono") : channels == 2 ? std::string("stereo") : std::to_string(channels) + " channels";
  d += " " + std::to_string(passes == 2 ? 2 : 1) + "-pass " + (vbr ? "VBR" : "CBR");
  *text = NewText(Ascii16(d));
  if (!*text) return E_OUTOFMEMORY;
  // Index 0 goes out only together with a text; otherwise it stays -1.
  if (formatIndex) *formatIndex = 0;
  return S_OK;
}

void KestWmFreeText(char16_t* text) { std::free(text); }

}  // namespace orv
