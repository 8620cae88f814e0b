// Cuts of video with B pictures whose GOPs are open: the leading B pictures
// of the first GOP reference the GOP before the cut and must go, the end
// keeps every picture shown before the last reference picture, and outputs
// that store presentation times get them in display order.

#include "container/ffmpeg/FFMpegFmt.h"
#include "container/ffmpeg/FfmFixups.h"

#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::vector<std::string> Clip(const std::vector<std::string>& codecArgs) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25",
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
  a.insert(a.end(), codecArgs.begin(), codecArgs.end());
  return a;
}

struct Copied {
  bool ok = false;
  FfmCutInfo cut;
  QStringList log;
};

Copied CutInto(const std::string& src, const std::string& out, int startMs, int endMs) {
  Copied c;
  c.cut.StartMs = startMs;
  c.cut.EndMs = endMs;
  SFFMpegFmtClass engine;
  engine.MessageHandler = [&c](const char16_t* t) { c.log.append(QString::fromUtf16(t)); };
  const bool converted = engine.Convert(Q(src), Q(out), 1, &c.cut) != 0;
  c.ok = engine.Finish() == 1 && converted;
  return c;
}

// Video packets in the file and pictures a full decode gives of them.
void CountVideo(const std::string& path, int* packets, int* pictures) {
  const std::string out =
      test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-count_frames", "-count_packets", "-show_entries",
                     "stream=nb_read_frames,nb_read_packets", "-of", "csv=p=0"},
                    path);
  *pictures = std::atoi(out.c_str());
  const size_t comma = out.find(',');
  *packets = comma == std::string::npos ? -1 : std::atoi(out.c_str() + comma + 1);
}

// Presentation times of the decoded pictures, in decode output order.
std::vector<double> PictureTimes(const std::string& path) {
  const std::string out = test::Ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0"},
      path);
  std::vector<double> times;
  for (const QString& line : Q(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    bool ok = false;
    const double t = line.section(QLatin1Char(','), 0, 0).toDouble(&ok);
    times.push_back(ok ? t : -1.0);
  }
  return times;
}

struct Case {
  const char* name;
  std::vector<std::string> fixture;
  const char* fixtureExt;
  std::vector<const char*> targets;
};

std::vector<Case> Cases() {
  const std::vector<std::string> mpeg2{"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-c:a", "mp2", "-f", "vob"};
  const std::vector<std::string> mpeg4{"-c:v", "mpeg4", "-g", "12", "-bf", "2", "-c:a", "mp2"};
  const std::vector<std::string> fieldH264{"-c:v", "libx264", "-preset", "ultrafast", "-flags", "+ildct+ilme",
                                           "-x264-params", "interlaced=1:tff=1:bframes=2:keyint=12:open-gop=1",
                                           "-pix_fmt", "yuv420p", "-c:a", "mp2", "-f", "mpegts"};
  return {
      {"open-GOP MPEG-2 program stream", Clip(mpeg2), "mpg", {"mpg", "mkv", "mp4", "avi"}},
      {"MPEG-4 Part 2 with B-frames in AVI", Clip(mpeg4), "avi", {"avi"}},
      {"field-coded H.264 transport stream", Clip(fieldH264), "ts", {"ts"}},
  };
}

class OpenGopCut : public ::testing::TestWithParam<size_t> {};

TEST_P(OpenGopCut, EveryPacketDecodesToAPictureInDisplayOrder) {
  const Case c = Cases()[GetParam()];
  {
    SCOPED_TRACE(c.name);
    const std::string src = test::MakeFixture(c.fixture, c.fixtureExt);
    ASSERT_FALSE(src.empty());
    test::TempDir dir;
    for (const char* ext : c.targets) {
      // Starts on a keyframe whose leading B pictures belong to the GOP
      // before and ends inside a GOP; the first target also takes the whole
      // file, to its last picture.
      std::vector<std::pair<int, int>> cuts{{500, 1500}};
      if (ext == c.targets.front()) cuts.emplace_back(0, 2000);
      for (const auto& [startMs, endMs] : cuts) {
        SCOPED_TRACE(std::string(ext) + " " + std::to_string(startMs) + "-" + std::to_string(endMs));
        const std::string out = dir.file(std::string("cut.") + ext);
        const Copied copied = CutInto(src, out, startMs, endMs);
        ASSERT_TRUE(copied.ok) << copied.log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(test::DecodeErrors(out), "");
        int packets = 0;
        int pictures = 0;
        CountVideo(out, &packets, &pictures);
        EXPECT_EQ(pictures, packets);
        // From the keyframe at or before the start to the end, less at most
        // the one picture that only the reference picture past the end shows.
        EXPECT_GE(pictures, (endMs - startMs) / 40 - 1);
        if (std::string(ext) == "avi") continue;  // AVI stores no presentation times
        const std::vector<double> times = PictureTimes(out);
        ASSERT_EQ(times.size(), size_t(pictures));
        // (The source's own last picture has no time: ffprobe says N/A.)
        double last = -1.0;
        for (size_t i = 0; i < times.size(); ++i) {
          if (times[i] < 0) continue;
          EXPECT_LT(last, times[i]) << "picture " << i;
          last = times[i];
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, OpenGopCut, ::testing::Range<size_t>(0, Cases().size()));

// H.264 whose keys after the first are intra pictures with recovery points
// (open GOPs), stored without parameter sets in band: a cut that starts on
// such a key into a transport stream, which has no header for the parameter
// sets, must carry them in its first picture. Without B-pyramid no picture
// after the key refers back across it, and the decoder has nothing to say in
// any container.
TEST(OpenGopKeyStart, H264CutOnAnOpenGopKeyDecodesEveryPictureInEveryContainer) {
  const std::string mp4 = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
       "-x264-params", "open-gop=1:keyint=25:min-keyint=25:scenecut=0:b-pyramid=none", "-pix_fmt", "yuv420p", "-c:a",
       "aac", "-b:a", "64k"},
      "mp4");
  ASSERT_FALSE(mp4.empty());
  const std::string mkv = test::MakeFixture({"-i", mp4, "-c", "copy"}, "mkv");
  ASSERT_FALSE(mkv.empty());
  // The key at 1 s is no IDR picture.
  const std::string types = test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "packet=pts_time,flags", "-of", "csv=p=0"},
                                          mp4);
  ASSERT_NE(types.find("1.000000,K"), std::string::npos) << types;

  struct Target {
    const char* ext;
    int paramSetsOnKeyframes;
  };
  test::TempDir dir;
  for (const std::string& src : {mp4, mkv}) {
    for (const Target& target :
         {Target{"ts", 0}, Target{"m2ts", 0}, Target{"m2ts", 1}, Target{"mkv", 0}, Target{"mp4", 0}}) {
      SCOPED_TRACE(src + " into " + target.ext + (target.paramSetsOnKeyframes ? " with sets on keys" : ""));
      const std::string out = dir.file(std::string("cut.") + target.ext);
      Copied c;
      // (The Matroska copy shows every picture 21 ms later.)
      c.cut.StartMs = 1100;
      c.cut.EndMs = 3100;
      SFFMpegFmtClass engine;
      engine.NalParamSetsOnKeyframes = target.paramSetsOnKeyframes;
      engine.MessageHandler = [&c](const char16_t* t) { c.log.append(QString::fromUtf16(t)); };
      const bool converted = engine.Convert(Q(src), Q(out), 1, &c.cut) != 0;
      ASSERT_TRUE(engine.Finish() == 1 && converted) << c.log.join(QLatin1Char('\n')).toStdString();
      // Starts on the key near 1 s, not on the IDR picture at the start.
      EXPECT_GE(c.cut.AdjustedStartMs, 1000);
      EXPECT_EQ(test::DecodeErrors(out), "");
      int packets = 0;
      int pictures = 0;
      CountVideo(out, &packets, &pictures);
      EXPECT_EQ(pictures, packets);
      EXPECT_GE(pictures, 50);
      // The output starts on a random access point.
      const std::vector<test::ProbedPacket> video = test::ProbeVideoPackets(out);
      ASSERT_FALSE(video.empty());
      EXPECT_TRUE(video.front().key);
    }
  }
}

// An H.264 MP4 whose keys after the first picture are all open-GOP intra
// pictures (one a second), without parameter sets in band.
std::string OpenGopMp4(int seconds) {
  const std::string d = std::to_string(seconds);
  return test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=" + d + ":size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
       "-x264-params", "open-gop=1:keyint=25:min-keyint=25:scenecut=0:b-pyramid=none", "-pix_fmt", "yuv420p", "-c:a",
       "aac", "-b:a", "64k"},
      "mp4");
}

// A join into a transport stream: the later clips start on their own open-GOP
// keys exactly as the first clip does (and as each does cut alone), not back
// on the IDR picture at the file start, and every packet of each clip gives
// a picture.
TEST(OpenGopKeyStart, EveryClipOfAJoinStartsOnItsOpenGopKey) {
  const std::string src = OpenGopMp4(6);
  ASSERT_FALSE(src.empty());
  std::vector<FfmCutInfo> cuts(3);
  const int spans[3][2] = {{1100, 1900}, {2100, 3300}, {4100, 5500}};
  for (size_t i = 0; i < cuts.size(); ++i) cuts[i].StartMs = spans[i][0], cuts[i].EndMs = spans[i][1];
  test::TempDir dir;

  // Each clip cut alone.
  int alonePictures = 0;
  std::vector<int> aloneStarts;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const std::string out = dir.file("alone" + std::to_string(i) + ".ts");
    const Copied c = CutInto(src, out, cuts[i].StartMs, cuts[i].EndMs);
    ASSERT_TRUE(c.ok) << c.log.join(QLatin1Char('\n')).toStdString();
    aloneStarts.push_back(c.cut.AdjustedStartMs);
    int packets = 0;
    int pictures = 0;
    CountVideo(out, &packets, &pictures);
    alonePictures += pictures;
  }

  const std::string out = dir.file("joined.ts");
  QStringList log;
  SFFMpegFmtClass engine;
  engine.MessageHandler = [&log](const char16_t* t) { log.append(QString::fromUtf16(t)); };
  for (size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE("clip " + std::to_string(i));
    ASSERT_EQ(engine.Convert(Q(src), Q(out), i == 0 ? 1 : 0, &cuts[i]), 1) << log.join('\n').toStdString();
    // On the key of the second the clip starts in, as when cut alone.
    EXPECT_GE(cuts[i].AdjustedStartMs, spans[i][0] / 1000 * 1000);
    EXPECT_LE(cuts[i].AdjustedStartMs, spans[i][0]);
    EXPECT_EQ(cuts[i].AdjustedStartMs, aloneStarts[i]);
  }
  ASSERT_EQ(engine.Finish(), 1) << log.join('\n').toStdString();
  int packets = 0;
  int pictures = 0;
  CountVideo(out, &packets, &pictures);
  EXPECT_EQ(pictures, packets);
  EXPECT_EQ(pictures, alonePictures);
}

// The key flag a clip's first picture gets with its parameter sets belongs to
// intra pictures only: the IDR picture and the open-GOP keys of the source,
// never its predicted pictures.
TEST(OpenGopKeyStart, OnlyIntraPicturesCountAsStartPictures) {
  const std::string src = OpenGopMp4(3);
  ASSERT_FALSE(src.empty());
  AVFormatContext* input = nullptr;
  ASSERT_EQ(avformat_open_input(&input, src.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
  const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(video, 0);
  FfmInStream rec{};
  rec.Stream = input->streams[video];
  const AVCodecParameters* par = rec.Stream->codecpar;
  BitstreamParseHeader(MakeFourCC('H', '2', '6', '4'), par->extradata, par->extradata_size, &rec.BitstreamHeader,
                       true);
  AVPacket* pkt = av_packet_alloc();
  int intra = 0;
  int predicted = 0;
  while (av_read_frame(input, pkt) >= 0) {
    if (pkt->stream_index == video) {
      // The file marks exactly its intra pictures as sync samples.
      const bool key = pkt->flags & AV_PKT_FLAG_KEY;
      EXPECT_EQ(IsIntraStartPicture(&rec, pkt), key) << "pts " << pkt->pts;
      ++(key ? intra : predicted);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&input);
  EXPECT_EQ(intra, 3);
  EXPECT_GT(predicted, 60);
}

// A clip's first picture gets its parameter sets behind the NAL unit lengths
// the stream uses, 4 bytes or fewer: the packet still walks unit by unit to
// its end, with the sets ahead of the picture.
TEST(OpenGopKeyStart, ParamSetsGoBehindTheStreamsOwnLengthSize) {
  const std::string src = OpenGopMp4(2);
  ASSERT_FALSE(src.empty());
  for (const int lengthSize : {4, 2}) {
    SCOPED_TRACE("length size " + std::to_string(lengthSize));
    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, src.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    FfmInStream rec{};
    rec.Stream = input->streams[video];
    AVCodecParameters* par = rec.Stream->codecpar;
    ASSERT_GT(par->extradata_size, 5);
    par->extradata[4] = uint8_t((par->extradata[4] & ~3) | (lengthSize - 1));
    BitstreamParseHeader(MakeFourCC('H', '2', '6', '4'), par->extradata, par->extradata_size, &rec.BitstreamHeader,
                         true);
    // The open-GOP key at 1 s, its units put behind lengthSize-byte lengths.
    AVPacket* pkt = av_packet_alloc();
    bool found = false;
    while (!found && av_read_frame(input, pkt) >= 0) {
      found = pkt->stream_index == video && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts > 0;
      if (!found) av_packet_unref(pkt);
    }
    ASSERT_TRUE(found);
    std::vector<uint8_t> units;
    for (int p = 0; p + 4 <= pkt->size;) {
      const uint32_t n = uint32_t(pkt->data[p]) << 24 | uint32_t(pkt->data[p + 1]) << 16 |
                         uint32_t(pkt->data[p + 2]) << 8 | pkt->data[p + 3];
      ASSERT_LE(int64_t(p) + 4 + n, pkt->size);
      for (int i = lengthSize - 1; i >= 0; --i) units.push_back(uint8_t(n >> (8 * i)));
      units.insert(units.end(), pkt->data + p + 4, pkt->data + p + 4 + n);
      p += 4 + int(n);
    }
    AVPacket* shaped = av_packet_alloc();
    ASSERT_EQ(av_new_packet(shaped, int(units.size())), 0);
    std::copy(units.begin(), units.end(), shaped->data);
    av_packet_copy_props(shaped, pkt);
    av_packet_free(&pkt);

    EXPECT_TRUE(InsertH264ParamSets(&rec, shaped, 1));
    std::vector<int> types;
    int p = 0;
    while (p + lengthSize <= shaped->size) {
      uint32_t n = 0;
      for (int i = 0; i < lengthSize; ++i) n = n << 8 | shaped->data[p + i];
      p += lengthSize;
      if (n == 0 || int64_t(p) + n > shaped->size) break;
      types.push_back(shaped->data[p] & 0x1F);
      p += int(n);
    }
    EXPECT_EQ(p, shaped->size);
    const auto at = [&types](int type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
    EXPECT_LT(at(7), at(8));
    EXPECT_LT(at(8), at(1));
    EXPECT_LT(at(1), std::ptrdiff_t(types.size()));
    // A packet that has its sets now is left as it is.
    const int size = shaped->size;
    EXPECT_FALSE(InsertH264ParamSets(&rec, shaped, 1));
    EXPECT_EQ(shaped->size, size);
    av_packet_free(&shaped);
    avformat_close_input(&input);
  }
}

// A remux of MPEG-4 Part 2 with B-frames from AVI, which stores decode times
// only, into a container that stores presentation times is refused before
// anything is written, with a message; into AVI it works.
TEST(OpenGopRemux, AviMpeg4WithBFramesIsRefusedWhereItWouldPlayOutOfOrder) {
  const std::string src = test::MakeFixture(Clip({"-c:v", "mpeg4", "-g", "12", "-bf", "2", "-c:a", "mp2"}), "avi");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  for (const char* ext : {"mkv", "mp4", "mov"}) {
    SCOPED_TRACE(ext);
    const Copied copied = CutInto(src, dir.file(std::string("out.") + ext), 0, 2000);
    EXPECT_FALSE(copied.ok);
    EXPECT_TRUE(copied.log.contains(
        QStringLiteral("Failed : MPEG-4 video with B-frames from an AVI file can only be copied into AVI.")))
        << copied.log.join(QLatin1Char('\n')).toStdString();
  }
  // Without B-frames the same remux has presentation times and works.
  const std::string plain = test::MakeFixture(Clip({"-c:v", "mpeg4", "-g", "12", "-bf", "0", "-c:a", "mp2"}), "avi");
  const std::string out = dir.file("plain.mkv");
  EXPECT_TRUE(CutInto(plain, out, 0, 2000).ok);
  EXPECT_EQ(test::DecodeErrors(out), "");
}

// An MPEG-2 program stream whose clock starts 20 s before its 33-bit wrap:
// with the library's wrap correction off the loop bridges the jump, and the
// whole file comes out.
TEST(OpenGopRemux, ProgramStreamAcrossTheClockWrap) {
  std::vector<std::string> args = Clip({"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-c:a", "mp2", "-f", "vob"});
  args.insert(args.end() - 2, {"-output_ts_offset", "95442.7"});
  const std::string src = test::MakeFixture(args, "mpg");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  const std::string out = dir.file("wrap.mkv");
  const Copied copied = CutInto(src, out, 0, 2000);
  ASSERT_TRUE(copied.ok) << copied.log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(test::DecodeErrors(out), "");
  int packets = 0;
  int pictures = 0;
  CountVideo(out, &packets, &pictures);
  EXPECT_EQ(pictures, packets);
  EXPECT_NEAR(pictures, 50, 1);
}

}  // namespace
}  // namespace orv
