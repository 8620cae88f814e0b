// Sources whose files state a colour, chroma siting or similar code outside
// the values its type knows: the probe's codec parameters then hold any
// number, and the engine copies what is valid of them and leaves the rest
// unspecified (run under UBSan, an invalid value read as its enumeration
// stops the test).

#include "container/ffmpeg/FFMpegFmt.h"

#include "bitstream/H264ParamSets.h"
#include "bitstream/tests/TestBitWriter.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// One second of MPEG-4 video in Matroska whose Colour element states range,
// primaries, transfer, matrix and chroma siting.
std::string ColouredMatroska() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "mpeg4",
                            "-colorspace", "bt709", "-color_trc", "bt709", "-color_primaries", "bt709", "-color_range",
                            "tv", "-chroma_sample_location", "left"},
                           "mkv");
}

// The file with the one-byte value of the Colour element `id` set to 200.
std::string WithColourValue(const std::string& source, const std::string& id) {
  std::string bytes = test::ReadFileText(source);
  const size_t at = bytes.find(id + '\x81');
  if (at == std::string::npos) return {};
  bytes[at + id.size() + 1] = char(200);
  return test::MakeByteFixture(std::vector<unsigned char>(bytes.begin(), bytes.end()), "mkv");
}

// H.264 in a transport stream whose sequence parameter set states the chroma
// siting code 32 (the standard knows 0 to 5), which the decoder reports as a
// chroma location past the values of its type: the stream of a baseline
// encoding with that one set written anew, with no other VUI field.
std::string TransportStreamWithChromaSiting32() {
  const std::string raw = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v",
                                             "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-threads", "1", "-f", "h264"},
                                            "h264");
  std::string bytes = test::ReadFileText(raw);
  const size_t start = bytes.find(std::string("\0\0\1\x67", 4));
  const size_t end = start == std::string::npos ? start : bytes.find(std::string("\0\0\1", 3), start + 4);
  if (end == std::string::npos) return {};
  // The unit, without a zero that begins the next start code.
  const size_t unitEnd = bytes[end - 1] == 0 ? end - 1 : end;
  H264SpsInfo sps{};
  const auto* unit = reinterpret_cast<const uint8_t*>(bytes.data() + start + 3);
  if (!H264ParseSps(unit, int32_t(unitEnd - start - 3), &sps) || sps.pic_order_cnt_type == 1 ||
      !sps.frame_mbs_only_flag || sps.frame_cropping_flag)
    return {};
  test::TestBitWriter w;
  w.Put(8, sps.profile_idc).Put(8, 0).Put(8, sps.level_idc).Ue(0).Ue(sps.log2_max_frame_num - 4).Ue(
      sps.pic_order_cnt_type);
  if (sps.pic_order_cnt_type == 0) w.Ue(sps.log2_max_pic_order_cnt_lsb - 4);
  w.Ue(sps.max_num_ref_frames).Flag(sps.gaps_in_frame_num_value_allowed_flag).Ue(sps.pic_width_in_mbs - 1)
      .Ue(sps.pic_height_in_map_units - 1).Flag(true).Flag(sps.direct_8x8_inference_flag).Flag(false);
  // VUI: nothing but the chroma siting.
  w.Flag(true).Flag(false).Flag(false).Flag(false).Flag(true).Ue(32).Ue(32);
  w.Flag(false).Flag(false).Flag(false).Flag(false).Flag(false).Trailing();
  const std::vector<uint8_t> rewritten = test::EscapeNal(w.Data());
  bytes.replace(start + 4, unitEnd - start - 4, std::string(rewritten.begin(), rewritten.end()));
  const std::string stream =
      test::MakeByteFixture(std::vector<unsigned char>(bytes.begin(), bytes.end()), "h264");
  return test::MakeFixture({"-r", "25", "-i", stream, "-c", "copy"}, "ts");
}

std::string StreamField(const std::string& path, const char* field) {
  std::string text =
      test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", std::string("stream=") + field, "-of",
                     "default=nw=1:nk=1"},
                    path);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(CodecEnums, ValuesOutsideTheirTypeAreLeftUnspecified) {
  const std::string coloured = ColouredMatroska();
  ASSERT_FALSE(coloured.empty());
  struct Case {
    const char* name;
    std::string source;
    const char* field;     // the one ffprobe shows unspecified in the output
    const char* expected;  // what it shows there
  };
  const Case cases[] = {
      {"Matroska matrix 200", WithColourValue(coloured, "\x55\xB1"), "color_space", "unknown"},
      {"Matroska range 200", WithColourValue(coloured, "\x55\xB9"), "color_range", "unknown"},
      {"Matroska transfer 200", WithColourValue(coloured, "\x55\xBA"), "color_transfer", "unknown"},
      {"Matroska primaries 200", WithColourValue(coloured, "\x55\xBB"), "color_primaries", "unknown"},
      {"H.264 chroma siting 32", TransportStreamWithChromaSiting32(), "chroma_location", "unspecified"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.source.empty());
    const std::string out = dir.file("out.mkv");
    SFFMpegFmtClass engine;
    QStringList log;
    engine.MessageHandler = [&log](const char16_t* t) { log.append(QString::fromUtf16(t)); };
    engine.ContainerKind = 9;
    engine.ContainerSubKind = 6;
    ASSERT_EQ(engine.Convert(Q(c.source), Q(out), 1, nullptr), 1) << log.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(engine.Finish(), 1) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(StreamField(out, c.field), c.expected);
    // What the source states validly is kept.
    if (std::string(c.field) != "color_space" && std::string(c.name).rfind("Matroska", 0) == 0) {
      EXPECT_EQ(StreamField(out, "color_space"), "bt709");
    }
  }
}

}  // namespace
}  // namespace orv
