/*
 * Checks the names and descriptions made from raw wave format blocks. Two helpers build the blocks
 * byte by byte, a plain one and an extensible one on top of it, and the tests pass them with their
 * length to the functions under test. The expected texts contain grouped numbers, so the fixture
 * fixes Qt's default locale around each test.
 */
#include "mediainfo/AudioFormatNames.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

// Fields are stored low byte first: tag at 0, channels at 2, rate at 4 to 7, bits at 14; the bytes
// between stay zero. The size must be at least 16, or the write of the bits would run past the
// vector.
std::vector<uint8_t> WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 18) {
  std::vector<uint8_t> b(size, 0);
  auto put16 = [&b](size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  put16(0, tag);
  put16(2, channels);
  put16(4, uint16_t(rate));
  put16(6, uint16_t(rate >> 16));
  put16(14, bits);
  return b;
}

// Writes the sub-format into bytes 24 to 39: sub in the first four, low byte first, then the fixed
// tail. Below 40 bytes there is no room for it, and only the tag marks the block as extensible.
std::vector<uint8_t> Extensible(uint32_t sub, bool baseGuid, size_t size = 40) {
  std::vector<uint8_t> b = WaveFormat(0xFFFE, 2, 48000, 32, size);
  if (size >= 40) {
    const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    for (int i = 0; i < 4; ++i) b[24 + i] = uint8_t(sub >> (8 * i));
    for (int i = 0; i < 12; ++i) b[28 + i] = tail[i];
    // Changing just the last byte is enough to make the identifier foreign while sub stays the
    // same.
    if (!baseGuid) b[39] = 0x72;
  }
  return b;
}

class AudioFormatNames : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  // One test switches the default to German, so it is set back here for the tests that follow.
  void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(AudioFormatNames, DescriptionsFromTheOwnTables) {
  const auto pcm = WaveFormat(0x0001, 2, 44100, 16);
  EXPECT_EQ(AudioFormatDescription(pcm.data(), pcm.size(), true), QStringLiteral("PCM, 44,100 Hz, 16 Bits, Stereo"));
  EXPECT_EQ(AudioFormatDescription(pcm.data(), pcm.size(), false), QStringLiteral("44,100 Hz, 16 Bits, Stereo"));
  // Zero bits leave the bits part out of the text, and six channels are given as a number instead
  // of a word.
  const auto mp3 = WaveFormat(0x0055, 6, 48000, 0);
  EXPECT_EQ(AudioFormatDescription(mp3.data(), mp3.size(), true), QStringLiteral("MP3, 48,000 Hz, 6 Channels"));
  const auto mono = WaveFormat(0x0161, 1, 8000, 0);
  EXPECT_EQ(AudioFormatDescription(mono.data(), mono.size(), true), QStringLiteral("0x0161, 8,000 Hz, Mono"));
  EXPECT_EQ(AudioFormatDescription(nullptr, 0, true), QString());
  // The bits field takes bytes 14 and 15, so a length of 15 cuts it in half and the result is
  // empty.
  EXPECT_EQ(AudioFormatDescription(pcm.data(), 15, true), QString()) << "too short for the rate and the bits";

  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Only the digit grouping follows the locale; the words stay English.
  EXPECT_EQ(AudioFormatDescription(pcm.data(), pcm.size(), false), QStringLiteral("44.100 Hz, 16 Bits, Stereo"));
}

TEST_F(AudioFormatNames, ShortAndLongNames) {
  struct Case {
    uint16_t tag;
    const char* shortName;
    const char* longName;
  };
  // The last two tags, 0x0161 and 0x00AB, have no name: both functions fall back to the tag as
  // four hex digits.
  const Case cases[] = {
      {0x0000, "UNKNOWN", "RESERVED INVALID TAG"}, {0x0002, "MSAD", "Microsoft ADPCM"},
      {0x0011, "IMA", "IMA/DVI ADPCM"},            {0x0031, "GSM610", "GSM 6.10"},
      {0x00FF, "AAC", "AAC"},                      {0x2001, "DTS", "DTS"},
      {0xFFFF, "DEVE", "RESERVED DEVELOPMENT ONLY TAG"}, {0x0161, "0x0161", "0x0161"},
      {0x00AB, "0x00AB", "0x00AB"},
  };
  for (const Case& c : cases) {
    const auto f = WaveFormat(c.tag, 2, 44100, 16);
    EXPECT_EQ(AudioFormatShortName(f.data(), f.size()), QString::fromLatin1(c.shortName)) << c.tag;
    EXPECT_EQ(AudioFormatLongName(f.data(), f.size()), QString::fromLatin1(c.longName)) << c.tag;
  }
}

TEST_F(AudioFormatNames, ExtensibleSubFormats) {
  const auto flt = Extensible(3, true);
  EXPECT_EQ(AudioFormatShortName(flt.data(), flt.size()), QStringLiteral("IEEE FLOAT"));
  EXPECT_EQ(AudioFormatDescription(flt.data(), flt.size(), true), QStringLiteral("IEEE FLOAT, 48,000 Hz, 32 Bits, Stereo"));
  const auto midi = Extensible(0x7364696D, true);
  EXPECT_EQ(AudioFormatShortName(midi.data(), midi.size()), QStringLiteral("MIDI"));
  const auto other = Extensible(3, false);
  EXPECT_EQ(AudioFormatShortName(other.data(), other.size()), QStringLiteral("0xFFFE"));
  // The right tail alone does not suffice: an unnamed sub-format falls back to the outer tag
  // 0xFFFE.
  const auto unknownSub = Extensible(0x1234, true);
  EXPECT_EQ(AudioFormatShortName(unknownSub.data(), unknownSub.size()), QStringLiteral("0xFFFE"));
  // A plain 18-byte block with the extensible tag has no sub-format to read.
  const auto shortBlock = Extensible(3, true, 18);
  EXPECT_EQ(AudioFormatShortName(shortBlock.data(), shortBlock.size()), QStringLiteral("0xFFFE"));
  // Rate, bits and channels lie within the first 16 bytes, so the description still gives them.
  EXPECT_EQ(AudioFormatDescription(shortBlock.data(), shortBlock.size(), true),
            QStringLiteral("0xFFFE, 48,000 Hz, 32 Bits, Stereo"));
}

}  // namespace
}  // namespace orv
