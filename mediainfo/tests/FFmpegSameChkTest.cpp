/*
 * Tests when two media records count as the same and which rows explain a difference. Some records
 * are built by hand, with Fill turning StreamSpec lists into streams; others come from short
 * generated files that the DifferenceRows fixture probes. In both cases a KsMISameChk is pointed
 * at a base and a new record, FFmpegSameCheck gives the verdict, and FFmpegDifferenceRows fills
 * parallel lists of names, values and flags. MatchFFmpegStream is also tested alone, and there the
 * order of calls matters because a matched candidate stays taken.
 */
#include "mediainfo/FFmpegSameChk.h"

#include "foundation/Language.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SameCheck.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ShippedEnglish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace orv {
namespace {

// The tests fill this by position in brace lists, so a new field belongs at the end, with a
// default, or the existing lists shift.
struct StreamSpec {
  uint8_t type;
  AVCodecID codec;
  const char* language = "";
  int width = 0;
  int height = 0;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  std::vector<uint8_t> format = {};
  int fps1000 = 0;
};

// Rebuilds a record from scratch. The stream counters at the end are only incremented, so the
// Reset has to come first, above all when a test fills the same record twice.
void Fill(KsMediaInfo& info, const std::vector<StreamSpec>& specs) {
  info.Reset();
  info.MediaL = kProberFFmpeg;
  info.MediaT = kFamilyMatroska;
  // An ASSERT needs a function returning void, and on failure it leaves only Fill: the calling
  // test runs on with a record that has no streams filled in.
  ASSERT_TRUE(info.AllocStreams(static_cast<uint32_t>(specs.size())));
  for (size_t i = 0; i < specs.size(); ++i) {
    const StreamSpec& sp = specs[i];
    KsMediaStreamInfo* s = info.GetOrCreateStream(static_cast<uint32_t>(i));
    s->Type = sp.type;
    s->CodecId = s->EffectiveCodecId = sp.codec;
    // Three letters fill the copy completely, so strncpy adds no terminator; an empty code writes
    // three zero bytes.
    std::strncpy(s->Language, sp.language, 3);
    s->Width = sp.width;
    s->Height = s->DisplayHeight = sp.height;
    s->SampleRate = sp.sampleRate;
    s->Channels = sp.channels;
    s->Format = sp.format;
    s->Fps1000 = sp.fps1000;
    if (sp.type == kStreamVideo) ++info.VideoStreams;
    if (sp.type == kStreamAudio) ++info.AudioStreams;
  }
}

// Frame rates are in thousandths, so 25000 is 25 pictures a second.
StreamSpec Video(AVCodecID codec = AV_CODEC_ID_H264, int fps1000 = 25000) {
  return {kStreamVideo, codec, "", 64, 48, 0, 0, {}, fps1000};
}
StreamSpec AudioIn(const char* lang, uint32_t rate = 48000) {
  return {kStreamAudio, AV_CODEC_ID_AAC, lang, 0, 0, rate, 2, {0x11, 0x90}};
}

// STREAMINFO: block sizes, frame sizes, then 20 bits rate, 3 bits channels - 1,
// 5 bits bits per sample - 1, 36 bits sample total, then the MD5.
std::vector<uint8_t> StreamInfo(int bitsPerSample, uint64_t totalSamples, uint8_t md5Byte) {
  std::vector<uint8_t> b(34, 0);
  b[0] = 0x10, b[2] = 0x10;
  const uint32_t rate = 44100;
  const uint32_t ch = 1;  // stereo
  const uint32_t bps = static_cast<uint32_t>(bitsPerSample - 1);
  // The fields straddle bytes. 44100 is 0xAC44, so these two bytes become 0x0A and 0xC4, and its
  // last four bits open the next byte. With 16 bits per sample (stored as 15) the next two bytes
  // are 0x42 and 0xF0; with 24 (stored as 23) they are 0x43 and 0x70, for totals below 2^32.
  b[10] = uint8_t(rate >> 12);
  b[11] = uint8_t(rate >> 4);
  b[12] = uint8_t(((rate & 0xF) << 4) | (ch << 1) | (bps >> 4));
  b[13] = uint8_t(((bps & 0xF) << 4) | ((totalSamples >> 32) & 0xF));
  // The low 32 bits of the total, highest byte first: 1000 gives 00 00 03 E8.
  for (int i = 0; i < 4; ++i) b[14 + i] = uint8_t(totalSamples >> (24 - 8 * i));
  for (int i = 18; i < 34; ++i) b[i] = md5Byte;
  return b;
}

TEST(MatchFFmpegStream, LanguageIsDroppedLateUnlessAskedFor) {
  KsMediaInfo a, b;
  Fill(a, {Video(), AudioIn("eng"), AudioIn("fre")});
  Fill(b, {Video(), AudioIn("fre"), AudioIn("eng")});
  // Everything else equal: stage 0 pairs English with English.
  EXPECT_EQ(MatchFFmpegStream(&a, &b, 1, false, false), 2);
  // French is stream 2 in one record and stream 1 in the other, so this fails if streams are
  // paired by position.
  EXPECT_EQ(MatchFFmpegStream(&a, &b, 2, false, false), 1);
  EXPECT_EQ(MatchFFmpegStream(&a, &b, 0, false, false), 0);
  EXPECT_EQ(MatchFFmpegStream(&a, &b, 0, false, false), -1);  // every candidate is taken

  KsMediaInfo c;
  Fill(c, {Video(), AudioIn("ger")});
  // The refused match must leave the German stream untaken, because the next call expects to get
  // it.
  EXPECT_EQ(MatchFFmpegStream(&a, &c, 1, true, false), -1);
  EXPECT_EQ(MatchFFmpegStream(&a, &c, 1, false, false), 1);  // stage 9: language dropped
  EXPECT_EQ(MatchFFmpegStream(nullptr, &c, 1, false, false), -1);
  EXPECT_EQ(MatchFFmpegStream(&a, nullptr, 1, false, false), -1);
}

TEST(FFmpegSameCheck, StreamRules) {
  struct Case {
    const char* label;
    std::vector<StreamSpec> base, next;
    bool same;
  };
  // The two byte strings have equal length and differ in the last byte alone, so comparing sizes
  // would not tell them apart.
  const std::vector<uint8_t> mp4v = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5};
  std::vector<uint8_t> mp4vOther = mp4v;
  mp4vOther.back() = 0xB6;
  // The table pins which differences count. Frame rate does not, nor do FLAC's total and MD5,
  // though its bit depth does. Differing extradata separates MPEG-4 streams but not H.264 ones,
  // and AAC passes when one side has none.
  const std::vector<Case> cases = {
      {"frame rate differs", {Video(AV_CODEC_ID_H264, 25000), AudioIn("eng")},
       {Video(AV_CODEC_ID_H264, 29970), AudioIn("eng")}, true},
      {"one more audio stream", {Video(), AudioIn("eng")}, {Video(), AudioIn("eng"), AudioIn("fre")}, false},
      {"flac differs in total and md5",
       {{kStreamAudio, AV_CODEC_ID_FLAC, "", 0, 0, 44100, 2, StreamInfo(16, 1000, 1)}},
       {{kStreamAudio, AV_CODEC_ID_FLAC, "", 0, 0, 44100, 2, StreamInfo(16, 99999, 7)}}, true},
      {"flac differs in bit depth", {{kStreamAudio, AV_CODEC_ID_FLAC, "", 0, 0, 44100, 2, StreamInfo(16, 1000, 1)}},
       {{kStreamAudio, AV_CODEC_ID_FLAC, "", 0, 0, 44100, 2, StreamInfo(24, 1000, 1)}}, false},
      {"aac without extradata", {Video(), AudioIn("eng")},
       {Video(), {kStreamAudio, AV_CODEC_ID_AAC, "eng", 0, 0, 48000, 2, {}}}, true},
      {"mpeg-4 extradata differs", {{kStreamVideo, AV_CODEC_ID_MPEG4, "", 64, 48, 0, 0, mp4v, 25000}},
       {{kStreamVideo, AV_CODEC_ID_MPEG4, "", 64, 48, 0, 0, mp4vOther, 25000}}, false},
      {"h264 extradata may differ", {{kStreamVideo, AV_CODEC_ID_H264, "", 64, 48, 0, 0, mp4v, 25000}},
       {{kStreamVideo, AV_CODEC_ID_H264, "", 64, 48, 0, 0, mp4vOther, 25000}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KsMediaInfo base, next;
    Fill(base, c.base);
    Fill(next, c.next);
    KsMISameChk check;
    check.Base = &base;
    check.New = &next;
    EXPECT_EQ(FFmpegSameCheck(&check), c.same);
  }
}

class DifferenceRows : public ::testing::Test {
 protected:
  // The expected row names are English text, so the language has to be loaded before a test asks
  // for rows.
  void SetUp() override {
    test::OpenShippedEnglish();
  }
  void TearDown() override { FreeLanguage(); }

  // Only the pictures follow the duration; the sound stays at 0.4 s. The audio arguments go behind
  // both inputs, so ffmpeg applies them to the output file.
  static std::string Make(const std::string& size, const std::vector<std::string>& audio, const char* duration = "0.4") {
    std::vector<std::string> args{"-f", "lavfi", "-i", std::string("testsrc=duration=") + duration + ":size=" + size +
                                                           ":rate=25",
                                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.4",
                                  "-c:v", "libx264"};
    args.insert(args.end(), audio.begin(), audio.end());
    return test::MakeFixture(args, "mkv");
  }

  // Probes both files, runs the check and answers the rows that differ as
  // "name: base | new".
  QStringList Differences(const std::string& basePath, const std::string& newPath, bool* same) {
    EXPECT_TRUE(ProbeFFmpegFile(QString::fromStdString(basePath), &base_, nullptr));
    EXPECT_TRUE(ProbeFFmpegFile(QString::fromStdString(newPath), &new_, nullptr));
    KsMISameChk check;
    check.Base = &base_;
    check.New = &new_;
    *same = FFmpegSameCheck(&check);
    MediaDiffRows rows;
    FFmpegDifferenceRows(&check, &rows);
    // Without this, a check that produced no rows at all would look like two files without
    // differences.
    EXPECT_GT(rows.Count(), 0);
    QStringList out;
    for (int i = 0; i < rows.Count(); ++i) {
      EXPECT_TRUE(rows.SameFlags[i] == QStringLiteral("1") || rows.SameFlags[i] == QStringLiteral("0"));
      if (rows.SameFlags[i] == QStringLiteral("0"))
        out.append(rows.Names[i] + QStringLiteral(": ") + rows.BaseValues[i] + QStringLiteral(" | ") + rows.NewValues[i]);
    }
    return out;
  }

  KsMediaInfo base_, new_;
};

TEST_F(DifferenceRows, FilesThatDifferShowWhere) {
  const std::string base = Make("64x48", {"-c:a", "aac"});
  // Starts as the opposite of the expected verdict, so the first check below also shows that the
  // verdict was written.
  bool same = true;
  // Comparing the whole list also proves that no other row differs, for instance that the changed
  // sample rate does not show up as a codec difference.
  EXPECT_EQ(Differences(base, Make("64x48", {"-c:a", "aac", "-ar", "44100"}), &same),
            QStringList{QStringLiteral("Audio Sample rate: 48000 | 44100")});
  EXPECT_FALSE(same);
  EXPECT_EQ(Differences(base, Make("64x48", {"-c:a", "ac3"}), &same),
            (QStringList{QStringLiteral("Audio Codec: aac | ac3"),
                         // libavformat states no frame size for AC-3 in Matroska
                         QStringLiteral("Frame Size: 1024 | 0")}));
  EXPECT_FALSE(same);
  EXPECT_EQ(Differences(base, Make("80x48", {"-c:a", "aac"}), &same),
            QStringList{QStringLiteral("Video Size: 64 x 48 | 80 x 48")});
  EXPECT_FALSE(same);
}

TEST_F(DifferenceRows, FilesAlikeShowNoDifference) {
  bool same = false;
  // The second file has 0.8 s of pictures against 0.4 s, so this also shows that a longer picture
  // stream neither breaks sameness nor yields a differing row.
  EXPECT_EQ(Differences(Make("64x48", {"-c:a", "aac"}), Make("64x48", {"-c:a", "aac"}, "0.8"), &same),
            QStringList());
  EXPECT_TRUE(same);
}

TEST(FFmpegDifferenceRowsTest, ExtraDataRowForMpeg4) {
  KsMediaInfo base, next;
  Fill(base, {{kStreamVideo, AV_CODEC_ID_MPEG4, "", 64, 48, 0, 0, {1, 2, 3}, 25000}});
  Fill(next, {{kStreamVideo, AV_CODEC_ID_MPEG4, "", 64, 48, 0, 0, {1, 2, 4}, 25000}});
  KsMISameChk check;
  check.Base = &base;
  check.New = &next;
  EXPECT_FALSE(FFmpegSameCheck(&check));
  MediaDiffRows rows;
  FFmpegDifferenceRows(&check, &rows);
  // Has to be an ASSERT: calling last() on an empty list is not allowed, so the test must stop
  // here.
  ASSERT_GT(rows.Count(), 0);
  EXPECT_TRUE(rows.Names.last().endsWith(QStringLiteral(" Extra Data")));
  // The value names the codec instead of listing the bytes, so the flag alone tells that the data
  // differs.
  EXPECT_EQ(rows.BaseValues.last(), QStringLiteral("mpeg4 Extra Data"));
  EXPECT_EQ(rows.SameFlags.last(), QStringLiteral("0"));

  // Different stream counts: no rows at all.
  Fill(next, {{kStreamVideo, AV_CODEC_ID_MPEG4, "", 64, 48, 0, 0, {1, 2, 3}, 25000}, AudioIn("eng")});
  // The check still points at the refilled record, so the rows are worked out from its two streams
  // against the base's one.
  MediaDiffRows none;
  FFmpegDifferenceRows(&check, &none);
  EXPECT_EQ(none.Count(), 0);
}

}  // namespace
}  // namespace orv
