/*
 * Hand-builds media type format blocks at fixed byte offsets and checks the names, detail texts
 * and tags read back from them. The Audio and Video helpers lay out the fields little-endian
 * through Put16 and Put32, then hand the bytes to a CMediaType. A test can therefore pass a block
 * that is shorter than its fields claim, and much of the checking concerns such short blocks. The
 * expected strings are exact, down to trailing spaces.
 */
#include "filters/MediaTypeNames.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cstring>
#include <vector>

#include "platform/dshow/MediaType.h"

namespace orv {
namespace {

// Low byte first. The vector is not grown, so at + 1 must already lie inside it.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
// Little-endian as well: 0x12345678 is stored as 78 56 34 12, and four bytes from `at` must exist.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// Fills the WAVEFORMATEX fields; bytes 8 to 13 stay zero. blockBytes may be smaller than the 18
// header bytes, which is how the tests make a truncated block.
CMediaType Audio(uint16_t tag, uint32_t rate, uint16_t bits, uint16_t channels, uint16_t cbSize = 0,
                 uint32_t blockBytes = 18) {
  CMediaType mt(MEDIATYPE_Audio);
  const GUID sub = FourCCGuid(tag);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // At least 18 bytes are allocated so that the writes below stay in bounds even for a 10-byte
  // block; SetFormat is then told only blockBytes.
  std::vector<uint8_t> b(std::max<uint32_t>(blockBytes, 18));
  Put16(b, 0, tag);
  Put16(b, 2, channels);
  Put32(b, 4, rate);
  Put16(b, 14, bits);
  Put16(b, 16, cbSize);
  mt.SetFormat(b.data(), blockBytes);
  return mt;
}

// The 88 bytes are a 48-byte VIDEOINFOHEADER front part followed by a 40-byte bitmap header, whose
// own size field is the 40 written at offset 48. `avg` is the frame duration in units of 100 ns.
CMediaType Video(const GUID& sub, int32_t w, int32_t h, int64_t avg) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_VideoInfo);
  std::vector<uint8_t> b(88);
  Put32(b, 40, static_cast<uint32_t>(avg));
  // Converted to unsigned before the shift, so the upper half is taken without sign extension.
  Put32(b, 44, static_cast<uint32_t>(static_cast<uint64_t>(avg) >> 32));
  Put32(b, 48, 40);
  Put32(b, 52, static_cast<uint32_t>(w));
  Put32(b, 56, static_cast<uint32_t>(h));
  mt.SetFormat(b.data(), 88);
  return mt;
}

TEST(MediaTypeNames, MajorTypes) {
  struct Case {
    GUID g;
    const char* name;
  } cases[] = {{MEDIATYPE_Video, "Video"},       {MEDIATYPE_Audio, "Audio"},   {MEDIATYPE_Subtitle, "Subtitle"},
               {MEDIATYPE_Stream, "Stream"},     {MEDIATYPE_Text, "Text"},     {GUID_NULL, "null"},
               {FourCCGuid(0x12345678), ""}};
  for (const Case& c : cases) {
    CMediaType mt(c.g);
    EXPECT_EQ(MajorTypeName(mt), QString::fromLatin1(c.name)) << c.name;
  }
}

TEST(MediaTypeNames, AudioTagNamesAndDetails) {
  // The last three rows cover tags without a name: they come back as upper-case hex padded to at
  // least four digits, so 0x00AB keeps its zeros and 0xABCDE shows all five digits.
  struct Case {
    uint32_t tag;
    const char* name;
  } cases[] = {{0x0001, "PCM"},          {0x0055, "MP3"},        {0x00FF, "AAC"},
               {0x0163, "WMAudioLossless"}, {0xF1AC, "FLAC"},    {0x2000, "AC3"},
               {0x5355504F, "Opus"},    {0x736F7774, "PCM S16"}, {0x385F3832, "RealAudio 2(RA_288)"},
               {0x0777, "0x0777"},      {0xABCDE, "0xABCDE"},    {0x00AB, "0x00AB"}};
  for (const Case& c : cases) {
    CMediaType mt(MEDIATYPE_Audio);
    const GUID sub = FourCCGuid(c.tag);
    mt.SetSubtype(&sub);
    EXPECT_EQ(WaveFormatTagName(mt, nullptr), QString::fromLatin1(c.name)) << c.tag;
  }
  EXPECT_EQ(AudioFormatDetails(Audio(1, 48000, 16, 2)), "48000hz 16bits 2channels ");
  EXPECT_EQ(AudioFormatText(Audio(1, 48000, 16, 2), nullptr), "PCM  48000hz 16bits 2channels ");
  EXPECT_EQ(AudioFormatDetails(Audio(0x0092, 48000, 16, 2)), "48000hz ");  // pass-through
  // Zero bits per sample drops the bits part instead of printing "0bits".
  EXPECT_EQ(AudioFormatDetails(Audio(0x0055, 44100, 0, 1)), "44100hz 1channels ");
  // Too short a block answers nothing instead of reading past it.
  EXPECT_EQ(AudioFormatDetails(Audio(1, 48000, 16, 2, 0, 10)), QString());
  // The two tag bytes are present in the 10-byte block, yet the answer is 0 because the header is
  // incomplete.
  EXPECT_EQ(GetWaveFormatTag(Audio(1, 48000, 16, 2, 0, 10)), 0);
}

TEST(MediaTypeNames, ExtensibleSubFormatAndItsBounds) {
  // 40 bytes are the 18-byte header plus the 22 extra bytes that cbSize announces.
  CMediaType mt = Audio(1, 48000, 32, 2, 22, 40);
  std::vector<uint8_t> b(mt.Format(), mt.Format() + 40);
  Put16(b, 0, WAVE_FORMAT_EXTENSIBLE);
  const GUID f = FourCCGuid(WAVE_FORMAT_IEEE_FLOAT);
  // The SubFormat GUID fills bytes 24 to 39, written field by field: Data1 at 24, Data2 at 28,
  // Data3 at 30, Data4 at 32. The tag 3 expected below comes from here, not from offset 0.
  Put32(b, 24, f.Data1);
  Put16(b, 28, f.Data2);
  Put16(b, 30, f.Data3);
  std::memcpy(b.data() + 32, f.Data4, 8);
  mt.SetFormat(b.data(), 40);
  EXPECT_EQ(GetWaveFormatTag(mt), 3);
  EXPECT_EQ(WaveFormatTagName(mt, nullptr), "IEEE FLOAT");
  mt.SetFormat(b.data(), 30);  // the SubFormat is cut off (b is our own copy)
  EXPECT_EQ(GetWaveFormatTag(mt), 0);
}

TEST(MediaTypeNames, GetWaveFormatCopiesWithinBothBounds) {
  uint8_t out[64];
  int pass = -1;
  EXPECT_FALSE(GetWaveFormat(nullptr, &pass, out, sizeof out));
  // cbSize says 30 extra bytes but the block has only 20: copy 20.
  CMediaType liar = Audio(1, 8000, 8, 1, 30, 20);
  // The 0xEE fill makes any byte that the copy did not touch recognizable.
  std::memset(out, 0xEE, sizeof out);
  ASSERT_TRUE(GetWaveFormat(&liar, &pass, out, sizeof out));
  EXPECT_EQ(pass, 0);
  // Bytes 0 to 19 belong to the block, so index 20 is the first that must remain untouched.
  EXPECT_EQ(out[20], 0xEE);
  // A smaller room cuts the copy and clears cbSize.
  CMediaType big = Audio(0x0241, 48000, 16, 2, 4, 22);
  std::memset(out, 0xEE, sizeof out);
  ASSERT_TRUE(GetWaveFormat(&big, &pass, out, 18));
  EXPECT_EQ(pass, 1);
  // The block said 4 extra bytes, but a room of 18 holds none of them; a cbSize left at 4 would
  // promise data that is not there.
  EXPECT_EQ(out[16], 0);
  EXPECT_EQ(out[18], 0xEE);
}

TEST(MediaTypeNames, VideoNamesAndDetails) {
  CMediaType avc = Video(FourCCGuid(MakeFourCC('a', 'v', 'c', '1')), 1920, 1080, 400000);
  EXPECT_EQ(VideoSubtypeName(avc, nullptr), "avc1");  // case kept
  // 10,000,000 / 400,000 gives 25 frames per second. The expected number goes through QLocale
  // because the decimal separator depends on the machine's locale.
  EXPECT_EQ(VideoFormatDetails(avc), QStringLiteral("1920x1080 ") + QLocale().toString(25.0, 'f', 3) + " fps");
  // A frame duration of 0 leaves out the rate and its separating space, and a negative height
  // keeps its sign.
  EXPECT_EQ(VideoFormatDetails(Video(MEDIASUBTYPE_RGB24, 320, -240, 0)), "320x-240");
  EXPECT_EQ(VideoSubtypeName(Video(MEDIASUBTYPE_RGB24, 1, 1, 0), nullptr), "RGB24");
  EXPECT_EQ(VideoSubtypeName(Video(MEDIASUBTYPE_MPEG2_VIDEO, 1, 1, 0), nullptr), "MPEG2Video");
  const GUID odd{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  CMediaType unknown = Video(odd, 2, 2, 0);
  EXPECT_EQ(VideoFormatText(unknown, nullptr), "Unknown  2x2");
  // The first two hints share the 6 and differ only in the second number, so that second number
  // has to decide between MKV and WebM.
  const ContainerHint mkv{6, 100501}, webm{6, 100502}, ps1{3, 100301};
  EXPECT_EQ(VideoSubtypeName(unknown, &mkv), "MKV Stream");
  EXPECT_EQ(VideoSubtypeName(unknown, &webm), "WebM Stream");
  EXPECT_EQ(StreamSubtypeName(unknown, &ps1), "MPEG1System");
  // A short block gives no details.
  CMediaType shortBlock = Video(odd, 2, 2, 0);
  // Width and height end at byte 60 and would still fit, but an incomplete header must give no
  // text at all. The bytes are copied out first so that SetFormat does not read from the buffer it
  // is replacing.
  const std::vector<uint8_t> head(shortBlock.Format(), shortBlock.Format() + 60);
  shortBlock.SetFormat(head.data(), 60);
  EXPECT_EQ(VideoFormatDetails(shortBlock), QString());
}

TEST(MediaTypeNames, FormatGuidTextIsUpperCaseInitializerForm) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  // The upper-casing covers the 0X prefixes too, and single bytes keep two digits, as in 0X00.
  EXPECT_EQ(FormatGuidText(mt),
            "{0XE06D8026, 0XDB46, 0X11CF, {0XB4, 0XD1, 0X00, 0X80, 0X5F, 0X6C, 0XBB, 0XEA}}");
}

}  // namespace
}  // namespace orv
