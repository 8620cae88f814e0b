// ASF files whose picture rates an information opening works out from the
// first pictures' times instead of libavformat's search counting them: every
// answer must be the search's, field for field (the FFmpeg record, the
// dispatched record with its twin, the opened input with every packet it
// reads), and the shapes whose answer could differ are left to the search.

#include "container/ffmpeg/FFMpegFmt.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/tests/InputText.h"
#include "mediainfo/tests/RecordText.h"
#include "testsupport/AsfFragments.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"

#include <gtest/gtest.h>

#include <QString>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace orv {
namespace {

using test::DescribeInput;
using test::DescribeRecord;

struct Answer {
  std::string record;      // the FFmpeg prober's record
  std::string dispatched;  // the dispatcher's record with its FFmpeg twin
  std::string input;       // an information opening
};

Answer ProbeWith(const std::string& path, bool fromTimes) {
  FfmSetAsfRatesFromTimes(fromTimes);
  // Neither a parked input nor kept answers of an earlier probe.
  FfmDropParkedInputs();
  Answer a;
  const QString file = QString::fromStdString(path);
  KsMediaInfo info;
  ProbeFFmpegFile(file, &info, nullptr);
  a.record = DescribeRecord(info);
  FfmDropParkedInputs();
  KsMediaInfo dispatched;
  ProbeMediaFile(file, &dispatched, nullptr);
  a.dispatched = DescribeRecord(dispatched);
  FfmDropParkedInputs();
  SFFMpegFmtClass engine;
  if (AVFormatContext* ic = engine.OpenInfo(file, 0, nullptr)) a.input = DescribeInput(ic);
  engine.CloseAll();
  FfmDropParkedInputs();
  FfmSetAsfRatesFromTimes(true);
  return a;
}

std::vector<std::string> Wmv(const std::string& rate, const std::string& seconds, const std::string& video,
                             const std::string& sound, std::vector<std::string> more = {}) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=duration=" + seconds + ":size=160x120:rate=" + rate};
  if (!sound.empty())
    a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds, "-c:a", sound});
  a.insert(a.end(), {"-c:v", video});
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// The first `keep` parts in 100 of a made file, as a download cut short.
std::string CutShort(const std::string& made, size_t keep) {
  test::Bytes bytes = test::ReadFileBytes(made);
  bytes.resize(bytes.size() * keep / 100);
  return test::MakeByteFixture(bytes, "wmv");
}

// Two early pictures of a made file, each with a later fragment that
// states another object size (the demuxer leaves those pictures out).
std::string TwoPicturesBroken(const std::string& made) {
  test::Bytes bytes = test::ReadFileBytes(made);
  for (const int nth : {40, 80}) bytes = test::WithLaterFragmentDamaged(std::move(bytes), 1, nth);
  return bytes.empty() ? std::string() : test::MakeByteFixture(bytes, "wmv");
}

struct Shape {
  const char* label;
  std::function<std::string()> make;
  // The rates are worked out from the pictures' times.
  bool fromTimes;
};

std::vector<Shape> Shapes() {
  const auto made = [](std::vector<std::string> args, const char* ext = "wmv") {
    return [args, ext] { return test::MakeFixture(args, ext); };
  };
  return {
      {"WMV 8 at 24000/1001 with WMA 2", made(Wmv("24000/1001", "3", "wmv2", "wmav2")), true},
      {"WMV 8 at 25 with WMA 2", made(Wmv("25", "3", "wmv2", "wmav2")), true},
      {"WMV 8 at 30000/1001 with WMA 2", made(Wmv("30000/1001", "3", "wmv2", "wmav2")), true},
      {"WMV 8 at 30 with WMA 2", made(Wmv("30", "3", "wmv2", "wmav2")), true},
      {"WMV 8 at 50 with WMA 2", made(Wmv("50", "3", "wmv2", "wmav2")), true},
      {"WMV 8 at 60 without sound", made(Wmv("60", "2", "wmv2", "")), true},
      {"WMV 7 at 25 with WMA 1", made(Wmv("25", "3", "wmv1", "wmav1")), true},
      {"WMV 8 at 1280x720, 2 Mb/s, a key every 2 s, stereo WMA 2",
       made({"-f", "lavfi", "-i", "testsrc2=duration=3:size=1280x720:rate=25", "-f", "lavfi", "-i",
             "sine=frequency=300:sample_rate=44100:duration=3", "-ac", "2", "-c:v", "wmv2", "-b:v", "2M", "-g", "50",
             "-c:a", "wmav2", "-b:a", "128k"}),
       true},
      {"WMV 8 at 25 with two WMA 2 streams",
       made({"-f", "lavfi", "-i", "testsrc2=duration=3:size=160x120:rate=25", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=3", "-f", "lavfi", "-i",
             "sine=frequency=300:sample_rate=22050:duration=3", "-map", "0", "-map", "1", "-map", "2", "-c:v",
             "wmv2", "-c:a", "wmav2"}),
       true},

      // Left to the search: a rate that varies (every fifth picture left
      // out), too few pictures, pictures spread over more time than the
      // estimate allows itself, codecs that are not probed without their
      // decoders, no pictures, two picture streams, GStreamer's muxing.
      {"WMV 8 at a varying rate",
       made(Wmv("25", "3", "wmv2", "wmav2", {"-vf", "select='not(eq(mod(n\\,5)\\,3))'", "-fps_mode", "vfr"})), false},
      {"WMV 8 of one picture", made(Wmv("25", "1", "wmv2", "wmav2", {"-frames:v", "1"})), false},
      // Cut short, the header's duration is not believed: the search times
      // the file by its bit rate, which its pictures leave unknown.
      {"WMV 8 cut short at 60 % of its bytes",
       [made] { return CutShort(made(Wmv("25", "4", "wmv2", "wmav2"))(), 60); }, false},
      {"WMV 8 cut short at 20 % of its bytes",
       [made] { return CutShort(made(Wmv("25", "4", "wmv2", "wmav2"))(), 20); }, false},
      {"WMV 8 at 10", made(Wmv("10", "6", "wmv2", "wmav2")), false},
      {"WMV 8 at 30000/1001 whose two early pictures have a fragment stating another size",
       [made] {
         return TwoPicturesBroken(made(Wmv("30000/1001", "3", "wmv2", "", {"-s", "640x360", "-b:v", "3M"}))());
       },
       false},
      {"MPEG-4 v3 in ASF", made(Wmv("25", "3", "msmpeg4", "wmav2")), false},
      {"WMA 1 sound only", made({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "wmav1"}, "wma"), false},
      {"WMA 2 sound only", made({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "wmav2"}, "wma"), false},
      {"two WMV 8 streams",
       made({"-f", "lavfi", "-i", "testsrc2=duration=3:size=160x120:rate=25", "-f", "lavfi", "-i",
             "testsrc=duration=3:size=160x120:rate=30", "-map", "0", "-map", "1", "-c:v", "wmv2"}),
       false},
      {"WMV 7 and two WMA 2 streams muxed by GStreamer",
       [] { return test::WmvMuxedByGStreamerFor10s("avenc_wmv1", 44100, 2); }, false},
      {"WMV 8 and WMA 2 muxed by GStreamer", [] { return test::WmvMuxedByGStreamer(); }, false},
  };
}

TEST(AsfRatesFromTimes, AnswersEqualTheSearchFieldForField) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.label);
    const std::string path = shape.make();
    ASSERT_FALSE(path.empty());
    const Answer searched = ProbeWith(path, false);
    const uint64_t before = FfmAsfRatesFromTimesCount(), redone = FfmAsfProbeRedoneCount();
    const Answer timed = ProbeWith(path, true);
    // Each of the three probes above opens the file once.
    EXPECT_EQ(FfmAsfRatesFromTimesCount() - before, shape.fromTimes ? 3u : 0u);
    EXPECT_EQ(FfmAsfProbeRedoneCount(), redone);
    ASSERT_FALSE(searched.input.empty());
    EXPECT_EQ(timed.record, searched.record);
    EXPECT_EQ(timed.dispatched, searched.dispatched);
    EXPECT_EQ(timed.input, searched.input);
  }
}

}  // namespace
}  // namespace orv
