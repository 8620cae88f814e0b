/*
 * Turns DirectShow media types into short display texts and extracts wave format data from them.
 * Names come from GUID and tag tables, with fallbacks from the specific tables to the stream
 * names, where a ContainerHint can decide the result. The details of size, frame rate, sample rate
 * and channels are read from the raw format block at fixed offsets, after a check of its length.
 * GetWaveFormatTag is the shared basis of the audio functions: it selects the name, shortens the
 * details and sets the pass-through flag. An empty string from a name function means unknown, and
 * the two FormatText functions replace it with "Unknown".
 */
#include "filters/MediaTypeNames.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"

namespace orv {

namespace {

GUID G(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
  GUID g{d1, d2, d3, {}};
  std::copy(d4.begin(), d4.end(), g.Data4);
  return g;
}
const std::array<uint8_t, 8> kMs{0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};
const std::array<uint8_t, 8> kMp2{0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA};
// Many table GUIDs differ only in their first field, so Ms and Mp2 add the fixed rest:
// Ms(0xE436EB7D) is the entry listed as "RGB24".
GUID Ms(uint32_t d1) { return G(d1, 0x524F, 0x11CE, kMs); }
GUID Mp2(uint32_t d1) { return G(d1, 0xDB46, 0x11CF, kMp2); }
// Reads s[0] to s[3] without a length check, so s must have four characters.
GUID Cc(const char* s) { return FourCCGuid(MakeFourCC(s[0], s[1], s[2], s[3])); }

struct Named {
  GUID guid;
  const char* name;
};

// The first match wins. An empty result tells the caller to try its next source.
QString Lookup(const std::vector<Named>& table, const GUID& g) {
  for (const Named& n : table)
    if (n.guid == g) return QString::fromLatin1(n.name);
  return {};
}

bool SameTail(const GUID& a, const GUID& b) {
  return a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, 8) == 0;
}
// Compares everything but Data1, so this holds for four-character codes and for small wave tags
// such as 0x0055 alike.
bool IsFourCC(const GUID& g) { return SameTail(g, FourCCGuid(0)); }

const GUID kLavAudioSubtype = G(0xAFBC2343, 0x3DCB, 0x4047, {0x96, 0x55, 0xE1, 0xE6, 0x2A, 0x61, 0xB1, 0xC5});
const GUID kLavAudioFormat = G(0x35189950, 0xCAC9, 0x4C8D, {0x81, 0x9D, 0xB6, 0xFA, 0xEE, 0x15, 0xDD, 0x9D});
const GUID kVorbisFormat = G(0xB36E107F, 0xA938, 0x4387, {0x93, 0xC7, 0x55, 0xE9, 0x66, 0x75, 0x74, 0x73});

// Values are put together from single bytes, low byte first, so fields need no alignment inside
// the block.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The wave format inside a block: WaveFormatEx at 0, the LAV audio format 4
// bytes in. Null (with *avail 0) when the block is too short for its 18 bytes.
const uint8_t* WaveFormatIn(const AM_MEDIA_TYPE& mt, uint32_t* avail) {
  uint32_t at = 0;
  if (mt.formattype == FORMAT_WaveFormatEx) at = 0;
  else if (mt.formattype == kLavAudioFormat) at = 4;
  else return nullptr;
  // The minimum includes the offset: 18 bytes for a plain wave format, 22 for the LAV format.
  if (!mt.pbFormat || mt.cbFormat < at + 18) return nullptr;
  // Written on success only, and counted from the wave header, not from the start of the block.
  // Callers that check it start it at 0.
  if (avail) *avail = mt.cbFormat - at;
  return mt.pbFormat + at;
}

// For these tags GetWaveFormat reports pass-through and AudioFormatDetails leaves out bits and
// channels.
bool IsPassThroughTag(int tag) { return tag == 0x0092 || tag == 0x0164 || tag == 0x0240 || tag == 0x0241; }

}  // namespace

QString MajorTypeName(const AM_MEDIA_TYPE& mt) {
  static const std::vector<Named> table{
      {MEDIATYPE_Video, "Video"},
      {MEDIATYPE_Audio, "Audio"},
      {MEDIATYPE_Text, "Text"},
      {MEDIATYPE_Subtitle, "Subtitle"},
      {MEDIATYPE_Midi, "Midi"},
      {MEDIATYPE_Stream, "Stream"},
      {MEDIATYPE_Interleaved, "Interleaved"},
      {Cc("file"), "File"},
      {Cc("dmcs"), "ScriptCommand"},
      {G(0x670AEA80, 0x3A82, 0x11D0, {0xB7, 0x9B, 0x00, 0xAA, 0x00, 0x37, 0x67, 0xA7}), "AUXLine21Data"},
      {G(0x0482DEE3, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}), "Timecode"},
      {Cc("mlrt"), "LMRT"},
      {Cc("urls"), "URL Stream"},
      {GUID_NULL, "null"},
  };
  // A major type outside the table gives an empty string.
  return Lookup(table, mt.majortype);
}

// The order of the sources matters: the first table beats the player's container, and the
// container beats the second table. The video and audio name functions end here too, so an
// unlisted subtype can come back with the container's name.
QString StreamSubtypeName(const AM_MEDIA_TYPE& mt, const ContainerHint* player) {
  const GUID& s = mt.subtype;
  // This one subtype has two names, and the container hint picks between them.
  if (s == Mp2(0xE06D802B))
    return (player && player->kind == 3 && player->subKind == 100301) ? QStringLiteral("MPEG Audio")
                                                                       : QStringLiteral("MPEG2AUDIO");
  static const std::vector<Named> first{
      {Ms(0xE436EB86), "MPEG Video"},
      {Ms(0xE436EB87), "MPEG Audio"},
      {Ms(0xE436EB84), "MPEG1System"},
      {Ms(0xE436EB85), "MPEG1VideoCD"},
      {Mp2(0xE06D8026), "MPEG2Video"},
      {G(0xF4AEB342, 0x0329, 0x4FDD, {0xA8, 0xFD, 0x4A, 0xFF, 0x49, 0x26, 0xC9, 0x78}), "BDA MPEG2Transport"},
      {G(0x138AA9A4, 0x1EE2, 0x4C5B, {0x98, 0x8E, 0x19, 0xAB, 0xFD, 0xBC, 0x8A, 0x11}), "MPEG2Transport Stride"},
      {G(0x3DB80F90, 0x9412, 0x11D1, {0xAD, 0xED, 0x00, 0x00, 0xF8, 0x75, 0x4B, 0x99}), "ASF Stream"},
      {G(0x6B6D0801, 0x9ADA, 0x11D0, {0xA5, 0x20, 0x00, 0xA0, 0xD1, 0x01, 0x29, 0xC0}), "WMV Stream"},
      {GUID_NULL, "null"},
  };
  QString name = Lookup(first, s);
  if (!name.isEmpty()) return name;
  static const std::vector<Named> second{
      {Mp2(0xE06D8022), "MPEG2Program"},
      {Mp2(0xE06D8023), "MPEG2Transport"},
      {Ms(0xE436EB88), "AVI Stream"},
      {G(0x08E22ADA, 0xB715, 0x45ED, {0x9D, 0x20, 0x7B, 0x87, 0x75, 0x03, 0x01, 0xD4}), "MPEG4 Stream"},
      {G(0xF2FAC0F1, 0x3852, 0x4670, {0xAA, 0xC0, 0x90, 0x51, 0xD4, 0x00, 0xAC, 0x54}), "FLV Stream"},
      {G(0x1AC0BEBD, 0x4D2B, 0x45AD, {0xBC, 0xEB, 0xF2, 0xC4, 0x1C, 0x5E, 0x37, 0x88}), "MKV Stream"},
      {G(0x4CAB9818, 0x1989, 0x4A5F, {0x84, 0x74, 0x2D, 0x1F, 0x66, 0xB4, 0x20, 0xF2}), "MKV Stream"},
      {G(0x57428EC6, 0xC2B2, 0x44A2, {0xAA, 0x9C, 0x28, 0xF0, 0xB6, 0xA5, 0xC4, 0x8E}), "RM Stream"},
      {G(0xD2855FA9, 0x61A7, 0x4DB0, {0xB9, 0x79, 0x71, 0xF2, 0x97, 0xC1, 0x7A, 0x04}), "Ogg Stream"},
  };
  // This result is used only if the switch below has no name for the container, or if no player
  // was given.
  name = Lookup(second, s);
  if (player) {
    switch (player->kind) {
      case 1: return QStringLiteral("AVI Stream");
      case 9: return QStringLiteral("FLV Stream");
      case 4: return QStringLiteral("Ogg Stream");
      case 5: return QStringLiteral("RM Stream");
      // With kind 6 and subKind 100502 the text is "WebM Stream", even where the subtype table has
      // found "MKV Stream".
      case 6: return player->subKind == 100502 ? QStringLiteral("WebM Stream") : QStringLiteral("MKV Stream");
      case 7: return QStringLiteral("MPEG4 Stream");
      case 3: return player->subKind == 100301 ? QStringLiteral("MPEG1System") : QStringLiteral("MPEG2Program");
      case 8: return QStringLiteral("MPEG2Transport");
      default: break;
    }
  }
  return name;
}

// Any four-character code is shown as its characters without a table. The remaining GUIDs go
// through the table and then to StreamSubtypeName.
QString VideoSubtypeName(const AM_MEDIA_TYPE& mt, const ContainerHint* player) {
  const GUID& s = mt.subtype;
  if (IsFourCC(s)) {
    QString cc;
    // The lowest byte is the first character: 0x34363248 holds 48, 32, 36, 34 from the low end and
    // gives "H264".
    for (int i = 0; i < 4; ++i) cc.append(QChar::fromLatin1(static_cast<char>((s.Data1 >> (8 * i)) & 0xFF)));
    return cc;
  }
  // Only the tail is compared, so every GUID of this family gets the same name whatever its Data1.
  if (SameTail(s, G(0, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}))) return QStringLiteral("DXVA");
  static const std::vector<Named> table{
      {Ms(0xE436EB80), "MPEG1Packet"},
      {Ms(0xE436EB81), "MPEG1Payload"},
      {Ms(0xE436EB78), "RGB1"},
      {Ms(0xE436EB79), "RGB4"},
      {Ms(0xE436EB7A), "RGB8"},
      {Ms(0xE436EB7C), "RGB555"},
      {Ms(0xE436EB7B), "RGB565"},
      {Ms(0xE436EB7D), "RGB24"},
      {Ms(0xE436EB7E), "RGB32"},
      {G(0x297C55AF, 0xE209, 0x4CB3, {0xB5, 0xE8, 0x6B, 0x3E, 0xC0, 0xC0, 0xA9, 0xA2}), "ARGB1555"},
      {G(0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}), "ARGB32"},
      {G(0x6E6415E6, 0x5C24, 0x425F, {0x93, 0xCD, 0x80, 0x10, 0x2B, 0x3D, 0x1C, 0xCA}), "ARGB4444"},
      {G(0x2F8BB76D, 0xB644, 0x4550, {0xAC, 0xF3, 0xD3, 0x0C, 0xAA, 0x65, 0xD5, 0xC5}), "A2R10G10B10"},
      {G(0x576F7893, 0xBDF6, 0x48C4, {0x87, 0x5F, 0xAE, 0x7B, 0x81, 0x83, 0x45, 0x67}), "A2B10G10R10"},
      {Ms(0xE436EB7F), "Overlay"},
      {Ms(0xE436EB89), "QTMovie"},
      {G(0x5A9B6A41, 0x1A22, 0x11D1, {0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A}), "VPVBI"},
      {G(0x5A9B6A40, 0x1A22, 0x11D1, {0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A}), "VPVideo"},
      {G(0xD979F77B, 0xDBEA, 0x4BF6, {0x9D, 0x6D, 0x1D, 0x7E, 0x57, 0xFB, 0xAD, 0x53}), "WVC1"},
      {G(0x8D2D71CB, 0x243F, 0x45E3, {0xB2, 0xD8, 0x5F, 0xD7, 0x96, 0x7E, 0xC0, 0x9B}), "H264"},
      {G(0xD80FA03C, 0x35C1, 0x4FA1, {0x8C, 0x8E, 0x37, 0x5C, 0x86, 0x67, 0x16, 0x6E}), "RawVideo"},
  };
  const QString name = Lookup(table, s);
  return name.isEmpty() ? StreamSubtypeName(mt, player) : name;
}

QString VideoFormatDetails(const AM_MEDIA_TYPE& mt) {
  // AvgTimePerFrame sits at 40 in VIDEOINFOHEADER and VIDEOINFOHEADER2; the
  // bitmap header at 48 and 72.
  uint32_t bmi = 0;
  // The minimum lengths cover the 40-byte bitmap header: 48 + 40 = 88 and 72 + 40 = 112. The two
  // MPEG formats carry more fields behind it and need larger blocks.
  if ((mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= 88) ||
      (mt.formattype == FORMAT_MPEGVideo && mt.cbFormat >= 104))
    bmi = 48;
  else if ((mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= 112) ||
           (mt.formattype == FORMAT_MPEG2Video && mt.cbFormat >= 136))
    bmi = 72;
  // An unlisted format, a short block or a null pointer gives an empty text, so nothing below
  // reads outside the block.
  if (bmi == 0 || !mt.pbFormat) return {};
  const uint8_t* p = mt.pbFormat;
  const int32_t width = static_cast<int32_t>(Le32(p + bmi + 4));
  // Both sizes are signed and printed as stored, so a top-down bitmap shows a negative height.
  const int32_t height = static_cast<int32_t>(Le32(p + bmi + 8));
  QString text = QString::number(width) + QLatin1Char('x') + QString::number(height);
  const int64_t avg = static_cast<int64_t>(static_cast<uint64_t>(Le32(p + 40)) |
                                           (static_cast<uint64_t>(Le32(p + 44)) << 32));
  // The frame time is in units of 100 ns: 400000 gives 10000000 / 400000 = 25.000 fps. Zero or
  // less would give no usable rate, so the rate is left out. The decimal sign follows the locale.
  if (avg > 0)
    text += QLatin1Char(' ') + QLocale().toString(10000000.0 / static_cast<double>(avg), 'f', 3) +
            QStringLiteral(" fps");
  return text;
}

// The two spaces stay at the end of the text when there are no details.
QString VideoFormatText(const AM_MEDIA_TYPE& mt, const ContainerHint* player) {
  QString name = VideoSubtypeName(mt, player);
  if (name.isEmpty()) name = QStringLiteral("Unknown");
  return name + QStringLiteral("  ") + VideoFormatDetails(mt);
}

// Returns the tag that best describes the audio, or 0 when there is none and the subtype has to be
// used. A subtype other than 1 is already the answer; for 1 the format block may hold a more exact
// tag.
int GetWaveFormatTag(const AM_MEDIA_TYPE& mt) {
  uint32_t candidate = 0;
  // All 32 bits are kept, so the result can be a four-character code as well as a 16-bit tag.
  if (IsFourCC(mt.subtype)) candidate = mt.subtype.Data1;
  else if (mt.subtype == kLavAudioSubtype && mt.formattype == kLavAudioFormat) candidate = 1;
  else return 0;
  if (candidate != 1) return static_cast<int>(candidate);
  // Without a wave header to look into, the subtype's own value 1 stands.
  if (mt.formattype != FORMAT_WaveFormatEx && mt.formattype != kLavAudioFormat) return 1;
  uint32_t avail = 0;
  const uint8_t* w = WaveFormatIn(mt, &avail);
  if (!w) return 0;
  const uint16_t tag = Le16(w);
  // A tag of 0x0092 under subtype 1 is returned here, which is how pass-through audio is told from
  // plain PCM.
  if (tag != WAVE_FORMAT_EXTENSIBLE) return tag;
  // The sub-format GUID takes bytes 24 to 39 of the extensible header, so 40 bytes must be
  // present.
  if (avail < 40) return 0;
  GUID sub{Le32(w + 24), Le16(w + 28), Le16(w + 30), {}};
  std::memcpy(sub.Data4, w + 32, 8);
  // A sub-format with the common tail carries the real tag in Data1, for example 3 for "IEEE
  // FLOAT". Other sub-formats have no tag and give 0.
  return IsFourCC(sub) ? static_cast<int>(sub.Data1) : 0;
}

// Without a tag the name comes from the subtype, first from the audio table and then from the
// stream names. With a tag the subtype isn't consulted again, and an unlisted tag is shown as a
// number.
QString WaveFormatTagName(const AM_MEDIA_TYPE& mt, const ContainerHint* player) {
  const int tag = GetWaveFormatTag(mt);
  if (tag == 0) {
    static const std::vector<Named> bySubtype{
        {G(0xA7FB87AF, 0x2D02, 0x42FB, {0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD}), "Dolby DD+"},
        {Mp2(0xE06D802C), "Dolby AC3"},
        {G(0xEB27CEC4, 0x163E, 0x4CA3, {0x8B, 0x74, 0x8E, 0x25, 0xF9, 0x1B, 0x51, 0x7E}), "Dolby TRUEHD"},
        {Mp2(0xE06D8033), "DTS"},
        {G(0xA2E58EB7, 0x0FA9, 0x48BB, {0xA4, 0x0C, 0xFA, 0x0E, 0x15, 0x6D, 0x06, 0x45}), "DTSHD"},
        {Mp2(0xE06D8032), "LPCM"},
        {G(0x949F97FD, 0x56F6, 0x4527, {0xB4, 0xAE, 0xDD, 0xEB, 0x37, 0x5A, 0xB8, 0x0F}), "LPCM"},
        {G(0xA23EB7FC, 0x510B, 0x466F, {0x9F, 0xBF, 0x5F, 0x87, 0x8F, 0x69, 0x34, 0x7C}), "LPCM"},
        {Ms(0xE436EB80), "MPEG1Packet"},
        {Ms(0xE436EB81), "MPEG1Payload"},
        {Mp2(0xE06D8034), "SDDS"},
        {G(0xCDDCA2D5, 0x6D75, 0x4F98, {0x84, 0x0E, 0x73, 0x7B, 0xED, 0xD5, 0xC6, 0x3B}), "Vorbis"},
        {G(0x8A0566AC, 0x42B3, 0x4AD9, {0xAC, 0xA3, 0x93, 0xB9, 0x06, 0xDD, 0xF9, 0x8A}), "Vorbis"},
        {G(0x8D2FD10B, 0x5841, 0x4A6B, {0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9}), "Vorbis"},
        {G(0x1541C5C0, 0xCDDF, 0x477D, {0xBC, 0x0A, 0x86, 0xF8, 0xAE, 0x7F, 0x83, 0x54}), "FLAC"},
        {kLavAudioSubtype, "FFMPEG AUDIO"},
    };
    const QString name = Lookup(bySubtype, mt.subtype);
    return name.isEmpty() ? StreamSubtypeName(mt, player) : name;
  }
  struct TagName {
    uint32_t tag;
    const char* name;
  };
  static const TagName tags[] = {
      {0x0001, "PCM"}, {0x0002, "Microsoft ADPCM"}, {0x0003, "IEEE FLOAT"}, {0x0005, "IBM CVSD"},
      {0x0006, "A-Law"}, {0x0007, "u-Law"}, {0x0008, "DTS"}, {0x0009, "DRM Audio"}, {0x000A, "WMA Voice9"},
      {0x000B, "WMA Voice10"}, {0x0010, "OKI ADPCM"}, {0x0011, "IMA/DVI ADPCM"}, {0x0012, "Media Space ADPCM"},
      {0x0013, "Sierra ADPCM"}, {0x0014, "CCITT G.723 ADPCM"}, {0x0015, "DIGI STD"}, {0x0016, "DIGI FIX"},
      {0x0020, "Yamaha ADPCM"}, {0x0021, "Sonarc"}, {0x0022, "DSP Group TrueSpeech"}, {0x0023, "Echo SC1"},
      {0x0024, "Audiofile AF36"}, {0x0025, "APTX"}, {0x0026, "Audiofile AF10"}, {0x0030, "Dolby AC2"},
      {0x0031, "GSM 6.10"}, {0x0038, "AMR NB"}, {0x0040, "CCITT G.721 ADPCM"}, {0x0041, "G728 CELP"},
      {0x0042, "MS G723"}, {0x0050, "MPEG Audio"}, {0x0055, "MP3"}, {0x0092, "SPDIF"}, {0x00FF, "AAC"},
      {0x0160, "MSAudio1"}, {0x0161, "WMAudio2"}, {0x0162, "WMAudio3"}, {0x0163, "WMAudioLossless"},
      {0x0164, "WMA SPDIF"}, {0x01FF, "LATM AAC"}, {0x0200, "Creative Labs ADPCM"}, {0x0240, "SPDIF"},
      {0x0241, "AC3 SPDIF"}, {0x0450, "QDesign Music"}, {0x1600, "AAC"}, {0x1601, "AAC"}, {0x1602, "LOAS"},
      {0x1608, "NOKIA ADTS-AAC"}, {0x1609, "RNOKIA aw-AAC"}, {0x160A, "VODAFONE ADTS-AAC"},
      {0x160B, "VODAFONE Raw-AAC"}, {0x1610, "HE-AAC"}, {0x2000, "AC3"}, {0x2001, "DTS"}, {0x5041, "APE"},
      {0x6573, "EVRC"}, {0xAAC0, "AAC"}, {0xEAC3, "EAC3"}, {0xF1AC, "FLAC"},
      {0x20455041, "APE"}, {0x34326E69, "PCM S24"}, {0x385F3832, "RealAudio 2(RA_288)"},
      {0x4B4F4F43, "RealAudio COOK"}, {0x52504953, "RealAudio SIPR"}, {0x53544441, "AAC"}, {0x5355504F, "Opus"},
      {0x63766573, "EVRC"}, {0x726D6173, "AMR"}, {0x736F7774, "PCM S16"},
  };
  // GetWaveFormatTag returns int, so a code with the top bit set arrives negative. The cast
  // restores the value for the comparison and the hex text.
  const uint32_t utag = static_cast<uint32_t>(tag);
  for (const TagName& t : tags)
    if (t.tag == utag) return QString::fromLatin1(t.name);
  // Padded to at least four digits: 0xABC becomes "0x0ABC". Only the digits are upper-cased, as
  // the prefix is added separately.
  return QStringLiteral("0x") + QStringLiteral("%1").arg(utag, 4, 16, QLatin1Char('0')).toUpper();
}

// For 48000, 16 and 2 the text is "48000hz 16bits 2channels ", with a space at the end. It is
// empty when the block has no known audio layout or is too short.
QString AudioFormatDetails(const AM_MEDIA_TYPE& mt) {
  uint32_t rate = 0, bits = 0, channels = 0;
  // This format has its own layout of three 32-bit fields, channels, rate and bits, so it can't go
  // through WaveFormatIn.
  if (mt.formattype == kVorbisFormat) {
    if (!mt.pbFormat || mt.cbFormat < 12) return {};
    channels = Le32(mt.pbFormat);
    rate = Le32(mt.pbFormat + 4);
    bits = Le32(mt.pbFormat + 8) & 0xFFFF;  // a WAVEFORMATEX keeps 16 bits of it
    channels &= 0xFFFF;
  } else {
    const uint8_t* w = WaveFormatIn(mt, nullptr);
    if (!w) return {};
    // In a wave header the channels are at byte 2, the sample rate at 4 and the bits per sample at
    // 14.
    channels = Le16(w + 2);
    rate = Le32(w + 4);
    bits = Le16(w + 14);
  }
  QString text = QString::number(rate) + QStringLiteral("hz ");
  if (!IsPassThroughTag(GetWaveFormatTag(mt))) {
    // Compressed formats may state 0 bits, and then the part is left out.
    if (bits != 0) text += QString::number(bits) + QStringLiteral("bits ");
    text += QString::number(channels) + QStringLiteral("channels ");
  }
  return text;
}

QString AudioFormatText(const AM_MEDIA_TYPE& mt, const ContainerHint* player) {
  QString name = WaveFormatTagName(mt, player);
  if (name.isEmpty()) name = QStringLiteral("Unknown");
  return name + QStringLiteral("  ") + AudioFormatDetails(mt);
}

// Formats the subtype, not the major type, in the style of a C initializer. The final toUpper also
// turns each "0x" into "0X".
QString FormatGuidText(const AM_MEDIA_TYPE& mt) {
  const GUID& g = mt.subtype;
  QString t = QStringLiteral("{0x%1, 0x%2, 0x%3, {")
                  .arg(g.Data1, 8, 16, QLatin1Char('0'))
                  .arg(g.Data2, 4, 16, QLatin1Char('0'))
                  .arg(g.Data3, 4, 16, QLatin1Char('0'));
  for (int i = 0; i < 8; ++i) {
    if (i) t += QStringLiteral(", ");
    t += QStringLiteral("0x%1").arg(g.Data4[i], 2, 16, QLatin1Char('0'));
  }
  t += QStringLiteral("}}");
  return t.toUpper();
}

// Both outputs are optional. Only a null media type gives false; a type without a plain wave
// format still gives true, with zeros in wfx.
bool GetWaveFormat(const AM_MEDIA_TYPE* mt, int* passThrough, uint8_t* wfx, uint32_t maxBytes) {
  if (!mt) return false;
  if (passThrough) *passThrough = IsPassThroughTag(GetWaveFormatTag(*mt)) ? 1 : 0;
  if (wfx) {
    // Stricter than WaveFormatIn: a LAV audio block can set the pass-through flag but isn't
    // copied.
    const bool wave = mt->formattype == FORMAT_WaveFormatEx && mt->pbFormat && mt->cbFormat >= 18;
    if (wave) {
      // What the block says it holds, never more than it really holds.
      const uint32_t declared = std::min<uint32_t>(18u + Le16(mt->pbFormat + 16), mt->cbFormat);
      const uint32_t n = std::min(maxBytes, declared);
      std::memcpy(wfx, mt->pbFormat, n);
      // A cut copy must not announce extra bytes it lacks. With 22 extra bytes declared is 40; if
      // maxBytes is 18, n is 18 and the size field at bytes 16 and 17 is cleared. Below 18 bytes
      // that field isn't fully in the caller's buffer, so it isn't touched.
      if (n < declared && n >= 18) {
        wfx[16] = 0;
        wfx[17] = 0;
      }
    } else {
      // Clears no more than the 18-byte header; bytes beyond it in a larger buffer keep their old
      // content.
      std::memset(wfx, 0, std::min<uint32_t>(maxBytes, 18));
    }
  }
  return true;
}

bool ReadPinWaveFormat(IPin* pin, int* passThrough, uint8_t* wfx, uint32_t maxBytes) {
  if (!pin) return false;
  AM_MEDIA_TYPE mt{};
  // Fails for a pin that isn't connected, and the outputs then stay as they were.
  if (pin->ConnectionMediaType(&mt) < 0) return false;
  const bool ok = GetWaveFormat(&mt, passThrough, wfx, maxBytes);
  // ConnectionMediaType allocates the format block for the caller. It can be freed here because
  // wfx has received its own copy of the bytes.
  FreeMediaType(mt);
  return ok;
}

}  // namespace orv
