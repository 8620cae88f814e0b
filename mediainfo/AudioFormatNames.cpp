/*
 * Turns the raw bytes of a Windows audio format block into display text. Both name functions go
 * through one lookup, which finds the tag in a table, hands the extensible tag over to a check of
 * the sub-format GUID, and falls back to the tag in hexadecimal. The description reads rate, bit
 * count and channels itself and uses that lookup just for the leading name. Fields are assembled
 * byte by byte, so the block needs no alignment. No state is kept between calls, but digit
 * grouping follows the default locale.
 */
#include "mediainfo/AudioFormatNames.h"

#include <QLocale>

namespace orv {

namespace {

constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr size_t kWaveFormatSize = 16;     // tag, channels, rate, bytes/s, align, bits
constexpr size_t kExtensibleSize = 40;     // WAVEFORMATEX (18) + 22 bytes of the extensible part
// 18 bytes of WAVEFORMATEX, 2 of valid bits and 4 of channel mask come before the GUID.
constexpr size_t kSubFormatOffset = 24;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The bytes are widened to unsigned before shifting; as an int, a top byte of 0x80 or more would
// be shifted into the sign bit.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct TagName {
  uint16_t tag;
  const char* longName;
  const char* shortName;
};

constexpr TagName kTags[] = {
    {0x0000, "RESERVED INVALID TAG", "UNKNOWN"},
    {0x0001, "PCM", "PCM"},
    {0x0002, "Microsoft ADPCM", "MSAD"},
    {0x0003, "MV's UNREGISTERED ADPCM", "MVAD"},
    {0x0005, "IBM CVSD", "CVSD"},
    {0x0006, "A-Law", "ALaw"},
    {0x0007, "u-Law", "ULaw"},
    {0x0010, "OKI ADPCM", "OKI"},
    {0x0011, "IMA/DVI ADPCM", "IMA"},
    {0x0012, "Media Space ADPCM", "MediaAD"},
    {0x0013, "Sierra ADPCM", "Sierra"},
    {0x0014, "CCITT G.723 ADPCM", "G723"},
    {0x0015, "DIGI STD", "STD"},
    {0x0016, "DIGI FIX", "FIX"},
    {0x0020, "Yamaha ADPCM", "YAD"},
    {0x0021, "Sonarc", "Sonarc"},
    {0x0022, "DSP Group TrueSpeech", "DSPTS"},
    {0x0023, "Echo SC1", "ESC1"},
    {0x0024, "Audiofile AF36", "AF36"},
    {0x0025, "APTX", "APTX"},
    {0x0026, "Audiofile AF10", "AF10"},
    {0x0030, "Dolby AC2", "AC2"},
    {0x0031, "GSM 6.10", "GSM610"},
    {0x0040, "CCITT G.721 ADPCM", "G721"},
    {0x0041, "G728 CELP", "CELP"},
    {0x0042, "Microsoft G.723.1", "G7231"},
    {0x0050, "MPEG", "MPEG"},
    {0x0055, "MP3", "MP3"},
    {0x00FF, "AAC", "AAC"},
    {0x0200, "Creative Labs ADPCM", "CLAD"},
    {0x2000, "AC3", "AC3"},
    {0x2001, "DTS", "DTS"},
    {0xFFFF, "RESERVED DEVELOPMENT ONLY TAG", "DEVE"},
};

// Upper-cases the digits alone, so the prefix keeps its small x: 0xfffe gives "0xFFFE".
QString HexTag(uint16_t tag) {
  return QStringLiteral("0x") + QStringLiteral("%1").arg(tag, 4, 16, QLatin1Char('0')).toUpper();
}

// Name of a WAVE_FORMAT_EXTENSIBLE block by its sub-format GUID; the GUID sits
// at bytes 24-39, so a shorter block keeps the plain tag text.
QString ExtensibleName(const uint8_t* format, size_t size) {
  static constexpr uint8_t kBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  if (size < kExtensibleSize) return HexTag(kTagExtensible);
  const uint8_t* guid = format + kSubFormatOffset;
  for (size_t i = 0; i < sizeof kBaseTail; ++i) {
    if (guid[4 + i] != kBaseTail[i]) return HexTag(kTagExtensible);
  }
  // The whole 32-bit value has to match, and this list is separate from kTags: sub-format 0x55
  // ends as "0xFFFE", although the plain tag 0x55 is "MP3".
  switch (Le32(guid)) {
    case 0x1: return QStringLiteral("PCM");
    case 0x2: return QStringLiteral("ADPCM");
    case 0x3: return QStringLiteral("IEEE FLOAT");
    case 0x6: return QStringLiteral("ALAW");
    case 0x7: return QStringLiteral("MULAW");
    case 0x9: return QStringLiteral("DRM");
    case 0x50: return QStringLiteral("MPEG");
    case 0x92: return QStringLiteral("AC3 SPDIF");
    case 0x240: return QStringLiteral("RAW SPORT");
    case 0x241: return QStringLiteral("SPDIF 241");
    case 0x7364696D: return QStringLiteral("MIDI");
    default: return HexTag(kTagExtensible);
  }
}

// The short or long name of the format's tag (`name` picks which).
QString TagNameOf(const uint8_t* format, size_t formatSize, const char* TagName::*name) {
  // A name needs just the two tag bytes: a 2-byte block with tag 1 still gives "PCM", while its
  // description is empty.
  if (!format || formatSize < 2) return QString();
  const uint16_t tag = Le16(format);
  if (tag == kTagExtensible) return ExtensibleName(format, formatSize);
  for (const TagName& t : kTags) {
    if (t.tag == tag) return QString::fromLatin1(t.*name);
  }
  return HexTag(tag);
}

}  // namespace

QString AudioFormatShortName(const uint8_t* format, size_t formatSize) {
  return TagNameOf(format, formatSize, &TagName::shortName);
}

QString AudioFormatLongName(const uint8_t* format, size_t formatSize) {
  return TagNameOf(format, formatSize, &TagName::longName);
}

QString AudioFormatDescription(const uint8_t* format, size_t formatSize, bool withName) {
  if (!format || formatSize < kWaveFormatSize) return QString();
  QString text;
  // The size check above guarantees a tag, so the name is not empty here; without a name no
  // separator is written.
  if (withName) text = AudioFormatLongName(format, formatSize);
  if (!text.isEmpty()) text += QStringLiteral(", ");
  const uint16_t channels = Le16(format + 2);
  const uint32_t rate = Le32(format + 4);
  const uint16_t bits = Le16(format + 14);
  // "#,##0": always grouped, with the separator of the user's locale.
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  // In an English (US) locale, 16-bit stereo PCM at 44100 Hz reads "PCM, 44,100 Hz, 16 Bits,
  // Stereo".
  text += locale.toString(static_cast<qulonglong>(rate)) + QStringLiteral(" Hz, ");
  if (bits != 0) text += QString::number(bits) + QStringLiteral(" Bits, ");
  if (channels == 1) {
    text += QStringLiteral("Mono");
  } else if (channels == 2) {
    text += QStringLiteral("Stereo");
  } else {
    text += QString::number(channels) + QStringLiteral(" Channels");
  }
  return text;
}

}  // namespace orv
