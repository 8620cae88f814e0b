#include "mediainfo/FFmpegProber.h"

#include "container/ffmpeg/FFMpegFmt.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/ProbeCache.h"
#include "mediainfo/ProbeDispatcher.h"

#include "foundation/Language.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/Mp4Handle.h"
#include "mediainfo/ProduceMask.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace orv {
namespace {

std::vector<std::string> Av(std::initializer_list<std::string> codecArgs, const std::string& size = "64x48",
                            int rate = 25) {
  std::vector<std::string> a{"-f", "lavfi", "-i",
                             "testsrc=duration=0.4:size=" + size + ":rate=" + std::to_string(rate),
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.4"};
  a.insert(a.end(), codecArgs);
  return a;
}

std::vector<std::string> Audio(std::initializer_list<std::string> codecArgs) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.4"};
  a.insert(a.end(), codecArgs);
  return a;
}

// What ffprobe says the container lasts, in microseconds.
int64_t FfprobeDurationUs(const std::string& path) {
  const std::string out =
      test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1"}, path);
  return std::llround(std::atof(out.c_str()) * 1e6);
}

// What ffprobe says each stream lasts, in microseconds: its duration, else
// its "DURATION" tag (Matroska, WebM), else 0. Programs list their streams
// again; the first line per index counts.
std::vector<int64_t> FfprobeStreamDurationsUs(const std::string& path) {
  const std::string out = test::Ffprobe(
      {"-v", "error", "-show_entries", "stream=index,duration:stream_tags=DURATION", "-of", "csv=p=0"}, path);
  std::vector<int64_t> durations;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    const size_t comma = line.find(',');
    if (comma != std::string::npos) {
      const size_t index = std::strtoul(line.c_str(), nullptr, 10);
      std::string value = line.substr(comma + 1);
      const size_t tag = value.find(',');
      if (value.compare(0, 3, "N/A") == 0 && tag != std::string::npos) {
        // H:MM:SS.fraction
        const std::string t = value.substr(tag + 1);
        int h = 0, m = 0;
        double sec = 0;
        value = std::sscanf(t.c_str(), "%d:%d:%lf", &h, &m, &sec) == 3 ? std::to_string(h * 3600.0 + m * 60.0 + sec)
                                                                      : "N/A";
      } else if (tag != std::string::npos) {
        value.resize(tag);
      }
      if (index == durations.size())
        durations.push_back(value == "N/A" ? 0 : std::llround(std::atof(value.c_str()) * 1e6));
    }
    pos = end + 1;
  }
  return durations;
}

const int kH264AacMask = kProduceMkv | kProduceMov | kProduceMp4 | kProduce3gp | kProduceM4v | kProduceMpeg2Ts |
                         kProduceBdavM2ts;
const int kH264Ac3Mask = kProduceMkv | kProduceMov | kProduceMp4 | kProduceM4v | kProduceMpeg2Ts | kProduceBdavM2ts;
const int kMpeg2Mp2Mask = kProduceMkv | kProduceMpegPs | kProduceMpeg2Ts | kProduceBdavM2ts;

struct ProbeCase {
  const char* label;
  std::vector<std::string> args;
  const char* ext;
  uint8_t family;
  uint8_t subType;
  int videos;
  int audios;
  int fps1000;     // of the first video stream
  const char* codecs;
  int keyVS;       // parameter sets in band at keyframes
  bool signature;  // an H.264 signature is expected
  int mask;
  int width;
  int displayHeight;
  int rotation;
};

TEST(ProbeFFmpegFile, FilesWrittenByFfmpeg) {
  const std::vector<ProbeCase> cases = {
      {"mp4", Av({"-c:v", "libx264", "-c:a", "aac"}), "mp4", kFamilyMp4, kSubTypeMp4ViaFFmpeg, 1, 1, 25000,
       "h264;aac", 0, true, kH264AacMask, 64, 48, 0},
      {"hevc mkv", Av({"-c:v", "libx265", "-x265-params", "log-level=none", "-c:a", "aac"}), "mkv", kFamilyMatroska,
       kSubTypeMkv, 1, 1, 25000, "hevc;aac", 0, true,
       kProduceMkv | kProduceMov | kProduceMp4 | kProduceMpeg2Ts | kProduceBdavM2ts, 64, 48, 0},
      {"m4a", Audio({"-c:a", "aac"}), "m4a", kFamilyMp4, kSubTypeM4a, 0, 1, 0, "aac", 0, false, 0, 0, 0, 0},
      {"mkv", Av({"-c:v", "libx264", "-c:a", "ac3"}), "mkv", kFamilyMatroska, kSubTypeMkv, 1, 1, 25000, "h264;ac3", 0,
       true, kH264Ac3Mask, 64, 48, 0},
      {"webm", Av({"-c:v", "libvpx", "-c:a", "libopus"}), "webm", kFamilyMatroska, kSubTypeWebm, 1, 1, 25000,
       "vp8;opus", 0, false, kProduceMkv | kProduceWebm, 64, 48, 0},
      {"ts", Av({"-c:v", "libx264", "-c:a", "aac", "-f", "mpegts"}), "ts", kFamilyMpegTs, kSubTypeMpeg2Ts, 1, 1,
       25000, "h264;aac", 1, true, kH264AacMask, 64, 48, 0},
      {"m2ts", Av({"-c:v", "libx264", "-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}), "m2ts",
       kFamilyMpegTs, kSubTypeBdavM2ts, 1, 1, 25000, "h264;ac3", 1, true, kH264Ac3Mask, 64, 48, 0},
      {"ps", Av({"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}), "mpg", kFamilyMpegPs, kSubTypeNone, 1, 1, 25000,
       "mpeg2video;mp2", 0, false, kMpeg2Mp2Mask, 64, 48, 0},
      {"flv", Av({"-c:v", "libx264", "-c:a", "aac"}), "flv", kFamilyFlv, kSubTypeNone, 1, 1, 25000, "h264;aac", 0,
       true, kH264AacMask, 64, 48, 0},
      {"ogg", Av({"-c:v", "libtheora", "-c:a", "libvorbis"}), "ogg", kFamilyOgg, kSubTypeOgm, 1, 1, 25000,
       "theora;vorbis", 0, false, kProduceMkv, 64, 48, 0},
      {"opus", Audio({"-c:a", "libopus", "-f", "ogg"}), "opus", kFamilyOgg, kSubTypeOpus, 0, 1, 0, "opus", 0,
       false, 0, 0, 0, 0},
      {"rm", Av({"-c:v", "rv10", "-c:a", "ac3"}), "rm", kFamilyRealMedia, kSubTypeRm, 1, 1, 25000, "rv10;ac3", 0,
       false, 0, 64, 48, 0},
      {"flac", Audio({}), "flac", kFamilyFlac, kSubTypeNone, 0, 1, 0, "flac", 0, false, 0, 0, 0, 0},
      {"ac3", Audio({"-c:a", "ac3"}), "ac3", kFamilyAc3, kSubTypeNone, 0, 1, 0, "ac3", 0, false, 0, 0, 0, 0},
      {"mp3", Audio({"-c:a", "libmp3lame"}), "mp3", kFamilyMp3, kSubTypeNone, 0, 1, 0, "mp3float", 0, false, 0, 0, 0,
       0},
      {"mpeg2 1088", Av({"-c:v", "mpeg2video", "-an", "-f", "vob"}, "1920x1088"), "mpg", kFamilyMpegPs, kSubTypeNone,
       1, 0, 25000, "mpeg2video", 0, false, kMpeg2Mp2Mask, 1920, 1080, 0},
      // An encoder turns the picture itself; a stream copy keeps the rotation as a
      // display matrix. This ffmpeg stores "rotate=90" as a quarter turn
      // counter-clockwise (ffprobe: rotation=90) and plays the file turned that
      // way, which is 270 degrees clockwise, the unit the "rotate" tag counts in.
      {"rotated mp4", {"-i", test::MakeFixture(Av({"-c:v", "libx264", "-an"}), "mp4"), "-c", "copy",
                       "-metadata:s:v:0", "rotate=90"}, "mp4", kFamilyMp4,
       kSubTypeMp4ViaFFmpeg, 1, 0, 25000, "h264", 0, true, kH264AacMask, 64, 48, 270},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = test::MakeFixture(c.args, c.ext);
    ASSERT_FALSE(path.empty());
    KsMediaInfo info;
    ASSERT_TRUE(ProbeFFmpegFile(QString::fromStdString(path), &info, nullptr));
    EXPECT_EQ(info.MediaL, kProberFFmpeg);
    EXPECT_EQ(info.MediaT, c.family);
    EXPECT_EQ(info.MediaE, c.subType);
    EXPECT_EQ(info.VideoStreams, c.videos);
    EXPECT_EQ(info.AudioStreams, c.audios);
    EXPECT_EQ(info.CountedStreams, c.videos + c.audios);
    EXPECT_EQ(info.Duration, FfprobeDurationUs(path));
    EXPECT_EQ(static_cast<int>(info.V_FPS), c.fps1000);
    EXPECT_EQ(info.U_Codecs, QString::fromLatin1(c.codecs));
    EXPECT_EQ(info.KeyVS, c.keyVS);
    EXPECT_EQ(info.CodeVS != 0, c.signature);
    EXPECT_EQ(info.C_MT1, c.mask);
    EXPECT_EQ(info.Notices, 0u);
    const std::vector<int64_t> streamDurations = FfprobeStreamDurationsUs(path);
    ASSERT_EQ(streamDurations.size(), info.StreamCount);
    for (uint32_t i = 0; i < info.StreamCount; ++i) {
      const KsMediaStreamInfo* s = info.Stream(i);
      ASSERT_NE(s, nullptr);
      // Where the container states no stream duration, neither does the
      // record; Matroska and WebM state it in a tag (within a frame).
      EXPECT_NEAR(s->Duration, streamDurations[i], 40000);
      if (c.family == kFamilyMatroska) {
        EXPECT_GT(s->Duration, 300000);
      }
      if (s->Type == kStreamVideo) {
        EXPECT_EQ(s->Width, c.width);
        EXPECT_EQ(s->DisplayHeight, c.displayHeight);
        EXPECT_EQ(s->Rotation, c.rotation);
        EXPECT_EQ(s->Fps1000, c.fps1000);
        EXPECT_EQ(double(s->Rate) / s->Scale, c.fps1000 / 1000.0);
      }
      if (s->Type == kStreamAudio) {
        EXPECT_EQ(s->SampleRate, 48000u);
      }
    }
  }
}

// The signature is what lets clips of different files join: two encodes with
// the same settings agree, a different picture size does not.
TEST(ProbeFFmpegFile, SignatureFollowsTheParameterSets) {
  const auto probe = [](const std::vector<std::string>& args) {
    KsMediaInfo info;
    EXPECT_TRUE(ProbeFFmpegFile(QString::fromStdString(test::MakeFixture(args, "mp4")), &info, nullptr));
    return info.CodeVS;
  };
  const uint32_t a = probe(Av({"-c:v", "libx264", "-an"}));
  const uint32_t b = probe({"-f", "lavfi", "-i", "testsrc=duration=0.8:size=64x48:rate=25", "-c:v", "libx264"});
  const uint32_t c = probe(Av({"-c:v", "libx264", "-an"}, "80x48"));
  EXPECT_NE(a, 0u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(ProbeFFmpegFile, RmvbExtensionAndTitleAndLanguage) {
  test::TempDir dir;
  const std::string rm = test::MakeFixture(Av({"-c:v", "rv10", "-c:a", "ac3"}), "rm");
  const std::string rmvb = dir.file("clip.RmVb");
  std::filesystem::copy_file(rm, rmvb);
  KsMediaInfo info;
  ASSERT_TRUE(ProbeFFmpegFile(QString::fromStdString(rmvb), &info, nullptr));
  EXPECT_EQ(info.MediaE, kSubTypeRmvb);

  const std::string title(40, 't');
  const std::string mkv = test::MakeFixture(
      Av({"-c:v", "libx264", "-c:a", "ac3", "-metadata:s:a:0", "title=" + title, "-metadata:s:a:0", "language=fre"}),
      "mkv");
  ASSERT_TRUE(ProbeFFmpegFile(QString::fromStdString(mkv), &info, nullptr));
  const KsMediaStreamInfo* audio = info.Stream(1);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(std::string(audio->Title), title.substr(0, 29));
  EXPECT_EQ(std::string(audio->Language), "fre");
}

class ProberMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    test::OpenShippedEnglish();
    SetProberMessageSink([this](QObject*, const QString& caption, const QString& text) {
      captions_.append(caption);
      texts_.append(text);
    });
  }
  void TearDown() override {
    SetProberMessageSink({});
    FreeLanguage();
  }
  QStringList captions_;
  QStringList texts_;
};

// A BDAV stream with a codec Blu-ray players do not take is refused and the
// user is told which; a plain transport stream with the same codec is fine.
TEST_F(ProberMessages, BdavWithForeignCodecIsRefusedPlainTsIsNot) {
  KsMediaInfo info;
  const std::string m2ts =
      test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "libopus", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}), "m2ts");
  EXPECT_FALSE(ProbeFFmpegFile(QString::fromStdString(m2ts), &info, nullptr));
  EXPECT_EQ(info.MediaL, kProberFFmpeg);
  EXPECT_EQ(info.MediaT, kFamilyNone);
  EXPECT_EQ(info.Notices & 1u, 1u);
  ASSERT_EQ(texts_.size(), 1);
  EXPECT_TRUE(texts_[0].startsWith(QStringLiteral("Media Format : BDAV M2TS\r\n\r\nAudio Codec : opus\r\n\r\n")))
      << texts_[0].toStdString();
  EXPECT_TRUE(captions_[0].startsWith(QStringLiteral("Orv Editor")));

  const std::string ts = test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "libopus", "-f", "mpegts"}), "ts");
  EXPECT_TRUE(ProbeFFmpegFile(QString::fromStdString(ts), &info, nullptr));
  EXPECT_EQ(info.MediaE, kSubTypeMpeg2Ts);
  EXPECT_EQ(texts_.size(), 1);
}

TEST_F(ProberMessages, RealMediaWithOtherAudioCodecIsRefused) {
  KsMediaInfo info;
  const std::string rm =
      test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.4", "-c:a", "real_144"},
                        "ra");
  EXPECT_FALSE(ProbeFFmpegFile(QString::fromStdString(rm), &info, nullptr));
  ASSERT_EQ(texts_.size(), 1);
  EXPECT_TRUE(texts_[0].startsWith(QStringLiteral("Audio Codec : real_144\r\n\r\n"))) << texts_[0].toStdString();
}

TEST(ProbeFFmpegFile, UnreadableInputsFailQuietly) {
  test::TempDir dir;
  KsMediaInfo info;
  EXPECT_FALSE(ProbeFFmpegFile(QString::fromStdString(dir.write("noise.bin", std::string(4096, '\x5a'))), &info,
                               nullptr));
  EXPECT_EQ(info.MediaL, kProberFFmpeg);
  EXPECT_EQ(info.MediaT, kFamilyNone);
  EXPECT_FALSE(ProbeFFmpegFile(QString::fromStdString(dir.file("missing.mp4")), &info, nullptr));
  EXPECT_FALSE(ProbeFFmpegFile(QStringLiteral("   "), &info, nullptr));
  EXPECT_FALSE(ProbeFFmpegFile(QStringLiteral("x.mp4"), nullptr, nullptr));
}

int64_t g_hourLaterNs = 0;
int64_t HourLater() { return g_hourLaterNs; }

// For one test: files count as settled (the clock reads an hour later), no
// input is kept from before; at its end, however it ends, the kept inputs
// go and the program's clock and kept-input budgets are back.
class SettledFilesScope {
 public:
  SettledFilesScope() {
    using namespace std::chrono;
    g_hourLaterNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
    SetContainerDetectClock(&HourLater);
    FfmDropParkedInputs();
  }
  ~SettledFilesScope() {
    FfmSetParkedInputBudgets(0, 0);
    FfmDropParkedInputs();
    SetContainerDetectClock(nullptr);
  }
  SettledFilesScope(const SettledFilesScope&) = delete;
  SettledFilesScope& operator=(const SettledFilesScope&) = delete;
};

// The clip list's probe of a settled transport stream, Matroska, ASF or
// unfragmented MP4 file leaves its opened input for the production; other
// files (a fragmented MP4 file, whose demuxer learns its index as it reads)
// leave none.
TEST(FFmpegProber, LeavesTheOpenedInputOfATransportStreamForItsProduction) {
  const SettledFilesScope settled;
  const std::vector<std::string> av = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi",
                                       "-i", "sine=sample_rate=48000:duration=1"};
  struct Case {
    const char* ext;
    const char* movflags;
    size_t parked;
  };
  for (const Case& c : {Case{"ts", nullptr, 1}, Case{"mkv", nullptr, 1}, Case{"mpg", nullptr, 0},
                        Case{"mp4", nullptr, 1}, Case{"mp4", "frag_keyframe+empty_moov", 0},
                        Case{"mp4", "frag_keyframe", 0}, Case{"wmv", nullptr, 1}}) {
    SCOPED_TRACE(std::string(c.ext) + (c.movflags ? c.movflags : ""));
    std::vector<std::string> args = av;
    const bool wm = std::string(c.ext) == "wmv";
    args.insert(args.end(), {"-c:v", wm ? "wmv2" : "mpeg2video", "-c:a", wm ? "wmav2" : "mp2"});
    if (c.movflags) args.insert(args.end(), {"-movflags", c.movflags});
    const std::string path = test::MakeFixture(args, c.ext);
    ASSERT_FALSE(path.empty());
    KsMediaInfo info;
    ASSERT_TRUE(ProbeMediaFile(QString::fromStdString(path), &info, nullptr));
    EXPECT_EQ(FfmParkedInputCount(), c.parked);
    FfmDropParkedInputs();
  }
}

// A transport stream's demuxer holds the buffers it assembled its packets in
// until it is closed, and an ASF demuxer its state: of many probed transport
// streams and ASF files only the latest few stay parked, while other files'
// inputs stay as they were.
TEST(FFmpegProber, KeepsOnlyTheLatestTransportStreamsAndAsfFilesParked) {
  const SettledFilesScope settled;
  const size_t kept = FfmMaxParkedHeavyInputs();
  QStringList streams;
  streams << QString::fromStdString(test::MakeFixture(Av({"-c:v", "wmv2", "-c:a", "wmav2"}), "wmv"));
  for (size_t i = 1; i < kept + 2; ++i) {
    const std::string size = std::to_string(64 + 16 * i) + "x48";
    streams << QString::fromStdString(test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}, size), "ts"));
    ASSERT_FALSE(streams.back().isEmpty());
  }
  const QString other = QString::fromStdString(test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}), "mkv"));
  ASSERT_FALSE(other.isEmpty());
  const auto parked = [](const QString& path) { return FfmLookAtParkedInput(path, [](const AVFormatContext*) {}); };
  KsMediaInfo info;
  ASSERT_TRUE(ProbeMediaFile(other, &info, nullptr));
  for (const QString& path : streams) {
    KsMediaInfo streamInfo;
    ASSERT_TRUE(ProbeMediaFile(path, &streamInfo, nullptr));
  }
  EXPECT_EQ(FfmParkedInputCount(), kept + 1);
  EXPECT_TRUE(parked(other));
  for (qsizetype i = 0; i < streams.size(); ++i) EXPECT_EQ(parked(streams[i]), size_t(i) >= 2) << i;
}

// A transport stream probed again after its input made way for others'
// (only the latest few stay parked) is searched with what its first probe
// found, and described as that probe described it, field by field.
TEST(FFmpegProber, ATransportStreamProbedAgainIsDescribedAsBefore) {
  const SettledFilesScope settled;
  const struct {
    const char* name;
    std::vector<std::string> codecs;
  } cases[] = {
      {"H.264 and AAC", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12", "-c:a", "aac"}},
      {"MPEG-2 and MP2", {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "mp2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FfmDropParkedInputs();
    QStringList paths;
    for (size_t i = 0; i <= FfmMaxParkedHeavyInputs(); ++i) {
      std::vector<std::string> args{"-f", "lavfi", "-i",
                                    "testsrc=duration=2:rate=25:size=" + std::to_string(64 + 16 * i) + "x48", "-f",
                                    "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
      args.insert(args.end(), c.codecs.begin(), c.codecs.end());
      paths << QString::fromStdString(test::MakeFixture(args, "ts"));
      ASSERT_FALSE(paths.back().isEmpty());
    }
    // What the probe left in the parked input's codec parameters, stream by
    // stream (the sound's bit rate is an average over the frames it parsed).
    const auto parameters = [](const QString& path) {
      std::vector<std::vector<int64_t>> found;
      EXPECT_TRUE(FfmLookAtParkedInput(path, [&found](const AVFormatContext* ic) {
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
          const AVCodecParameters* p = ic->streams[i]->codecpar;
          found.push_back({p->codec_id, p->bit_rate, p->format, p->profile, p->level, p->width, p->height,
                           p->video_delay, p->sample_rate, p->ch_layout.nb_channels, p->frame_size,
                           p->extradata_size, ic->streams[i]->r_frame_rate.num, ic->streams[i]->avg_frame_rate.num,
                           ic->streams[i]->start_time, ic->streams[i]->duration});
        }
      }));
      return found;
    };
    std::vector<KsMediaInfo> first(size_t(paths.size()));
    std::vector<std::vector<int64_t>> firstParameters;
    for (qsizetype i = 0; i < paths.size(); ++i) {
      ASSERT_TRUE(ProbeFFmpegFile(paths[i], &first[size_t(i)], nullptr));
      if (i == 0) firstParameters = parameters(paths[0]);
    }
    ASSERT_FALSE(FfmLookAtParkedInput(paths[0], [](const AVFormatContext*) {}));
    const uint64_t full = FfmFullStreamInfoSearchCount(), uses = FfmKeptProbeUseCount();
    KsMediaInfo again;
    ASSERT_TRUE(ProbeFFmpegFile(paths[0], &again, nullptr));
    EXPECT_EQ(FfmFullStreamInfoSearchCount() - full, 0u);
    EXPECT_EQ(FfmKeptProbeUseCount() - uses, 1u);
    EXPECT_EQ(parameters(paths[0]), firstParameters);
    const KsMediaInfo& was = first[0];
    EXPECT_EQ(again.MediaL, was.MediaL);
    EXPECT_EQ(again.MediaT, was.MediaT);
    EXPECT_EQ(again.MediaE, was.MediaE);
    EXPECT_EQ(again.Duration, was.Duration);
    EXPECT_EQ(again.KeyVS, was.KeyVS);
    EXPECT_EQ(again.CodeVS, was.CodeVS);
    EXPECT_EQ(again.V_FPS, was.V_FPS);
    EXPECT_EQ(again.U_Codecs, was.U_Codecs);
    EXPECT_EQ(again.CountedStreams, was.CountedStreams);
    ASSERT_EQ(again.StreamCount, was.StreamCount);
    for (uint32_t i = 0; i < again.StreamCount; ++i) {
      SCOPED_TRACE(i);
      const KsMediaStreamInfo* a = again.Stream(i);
      const KsMediaStreamInfo* b = was.Stream(i);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->Type, b->Type);
      EXPECT_EQ(a->FourCC, b->FourCC);
      EXPECT_EQ(a->Rate, b->Rate);
      EXPECT_EQ(a->Scale, b->Scale);
      EXPECT_EQ(a->Duration, b->Duration);
      EXPECT_EQ(a->Fps1000, b->Fps1000);
      EXPECT_EQ(a->Width, b->Width);
      EXPECT_EQ(a->Height, b->Height);
      EXPECT_EQ(a->Bitrate, b->Bitrate);
      EXPECT_EQ(a->TimeBase, b->TimeBase);
      EXPECT_EQ(a->CodecId, b->CodecId);
      EXPECT_EQ(a->SampleRate, b->SampleRate);
      EXPECT_EQ(a->Channels, b->Channels);
      EXPECT_EQ(a->FrameSize, b->FrameSize);
      EXPECT_EQ(a->CodecPrivate, b->CodecPrivate);
      EXPECT_EQ(a->RawSps, b->RawSps);
      EXPECT_EQ(a->RawPps, b->RawPps);
      EXPECT_EQ(a->Signature, b->Signature);
      EXPECT_EQ(a->VideoDelay, b->VideoDelay);
    }
  }
}

// Files added together are probed ahead on several threads: each
// transport stream, Matroska, MP4 and ASF file leaves its probed input for
// its production. The file's own probe takes over the record its probe ahead
// made without probing the file again (an MP4 file's record opens its file
// again, as a record of its own would keep it open), and describes the file
// as a probe of its own would. Other files, repeated names and the
// transport streams past those that may be parked at once are left to their
// own probes, and a file whose input could not be left (a fragmented MP4
// file) is not probed ahead at all.
TEST(FFmpegProber, FilesProbedAheadLeaveTheirInputsForTheirOwnProbes) {
  const SettledFilesScope settled;
  struct File {
    std::string path;
    bool ahead;
  };
  std::vector<File> files;
  for (int i = 0; i < 5; ++i) {
    const std::string tone = "sine=frequency=" + std::to_string(300 + 100 * i) + ":sample_rate=48000:duration=1";
    const std::string pictures = "testsrc=size=" + std::to_string(64 + 16 * i) + "x48:rate=25:duration=1";
    files.push_back({test::MakeFixture({"-f", "lavfi", "-i", pictures, "-f", "lavfi", "-i", tone, "-c:v", "libx264",
                                        "-bf", "2", "-c:a", "aac"},
                                       "ts"),
                     size_t(i) + 1 < FfmMaxParkedHeavyInputs()});
  }
  // An ASF file first: it takes one of the places of transport streams and
  // ASF files together.
  files.insert(files.begin(), {test::MakeFixture(Av({"-c:v", "wmv2", "-c:a", "wmav2"}), "wmv"), true});
  const size_t transportStreamsLeft = 6 - FfmMaxParkedHeavyInputs();
  files.push_back({test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}), "mkv"), true});
  // H.264 in Matroska with its parameter sets in the header only, and
  // repeated in every keyframe: the taken input brings its probe's answer.
  files.push_back({test::MakeFixture(Av({"-c:v", "libx264", "-g", "5", "-c:a", "aac"}), "mkv"), true});
  files.push_back(
      {test::MakeFixture(Av({"-c:v", "libx264", "-g", "5", "-x264-params", "repeat-headers=1", "-c:a", "aac"}), "mkv"),
       true});
  files.push_back({test::MakeFixture(Av({"-c:v", "libx264", "-bf", "2", "-c:a", "aac"}), "mp4"), true});
  const size_t fragmented = files.size();
  files.push_back(
      {test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}), "mp4"),
       false});
  files.push_back({test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}), "mpg"), false});
  QStringList paths;
  for (const File& f : files) {
    ASSERT_FALSE(f.path.empty());
    paths << QString::fromStdString(f.path);
  }
  paths << paths.front();

  // What plain probes, one after the other, say of each file.
  std::vector<KsMediaInfo> plain(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(ProbeMediaFile(paths[int(i)], &plain[i], nullptr));
    FfmDropParkedInputs();
  }

  const uint64_t skipped = FfmAheadProbeSkipCount();
  ProbeMediaFilesAhead(paths);
  EXPECT_EQ(FfmParkedInputCount(), files.size() - 2 - transportStreamsLeft);
  EXPECT_EQ(FfmAheadProbeSkipCount() - skipped, 1u) << files[fragmented].path;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    const uint64_t takes = FfmParkedInputTakeCount(), passes = FfmInBandPassCount(), probes = MediaProbeCount();
    KsMediaInfo info;
    ASSERT_TRUE(ProbeMediaFile(paths[int(i)], &info, nullptr));
    EXPECT_EQ(MediaProbeCount() - probes, files[i].ahead ? 0u : 1u);
    EXPECT_EQ(FfmParkedInputTakeCount() - takes, 0u);
    ASSERT_EQ(info.Mp4Handle != nullptr, plain[i].Mp4Handle != nullptr);
    if (info.Mp4Handle) {
      EXPECT_EQ(info.Mp4Handle->FileName, paths[int(i)]);
      EXPECT_NE(info.Mp4Handle->File, MP4_INVALID_FILE_HANDLE);
    }
    // A taken input brings its probe's answer about in-band parameter sets:
    // the file's first keyframes are not read for it again.
    if (files[i].ahead) {
      EXPECT_EQ(FfmInBandPassCount() - passes, 0u);
    }
    EXPECT_EQ(info.MediaT, plain[i].MediaT);
    EXPECT_EQ(info.MediaE, plain[i].MediaE);
    EXPECT_EQ(info.CodeVS, plain[i].CodeVS);
    EXPECT_EQ(info.KeyVS, plain[i].KeyVS);
    EXPECT_EQ(info.V_FPS, plain[i].V_FPS);
    EXPECT_EQ(info.Duration, plain[i].Duration);
    ASSERT_EQ(info.CountedStreams, plain[i].CountedStreams);
    EXPECT_EQ(info.GetVideoSignature(), plain[i].GetVideoSignature());
    // MP4 and ASF records describe the taken input through their twin.
    ASSERT_EQ(info.Twin != nullptr, plain[i].Twin != nullptr);
    if (info.Twin) {
      EXPECT_EQ(info.Twin->MediaE, plain[i].Twin->MediaE);
      EXPECT_EQ(info.Twin->Duration, plain[i].Twin->Duration);
      EXPECT_EQ(info.Twin->KeyVS, plain[i].Twin->KeyVS);
      EXPECT_EQ(info.Twin->CodeVS, plain[i].Twin->CodeVS);
      EXPECT_EQ(info.Twin->CountedStreams, plain[i].Twin->CountedStreams);
    }
  }
  // Every input probed ahead waits for its production, and of the transport
  // streams only as many as may be parked (the latest probed).
  EXPECT_EQ(FfmParkedInputCount(), files.size() - 2 - transportStreamsLeft);
  // A record is taken over once: a later probe of the file reads it.
  const uint64_t probes = MediaProbeCount();
  KsMediaInfo again;
  ASSERT_TRUE(ProbeMediaFile(paths.front(), &again, nullptr));
  EXPECT_EQ(MediaProbeCount() - probes, 1u);
}

// A file changed after its probe ahead is read again by its own probe, and
// describes the file as it is now.
TEST(FFmpegProber, AFileChangedAfterItsProbeAheadIsReadAgain) {
  const SettledFilesScope settled;
  const std::string first = test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}), "mkv");
  const std::string second = test::MakeFixture(Av({"-c:v", "wmv2", "-c:a", "wmav2"}), "wmv");
  const std::string longer = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=3", "-c:v", "mpeg2video"}, "mkv");
  ASSERT_FALSE(first.empty() || second.empty() || longer.empty());
  const QStringList paths{QString::fromStdString(first), QString::fromStdString(second)};
  ProbeMediaFilesAhead(paths);
  // The first file is replaced by a longer one under the same name.
  std::filesystem::copy_file(longer, first, std::filesystem::copy_options::overwrite_existing);
  KsMediaInfo fresh, plain;
  uint64_t probes = MediaProbeCount();
  ASSERT_TRUE(ProbeMediaFile(paths[0], &fresh, nullptr));
  EXPECT_EQ(MediaProbeCount() - probes, 1u);
  ASSERT_TRUE(ProbeMediaFile(QString::fromStdString(longer), &plain, nullptr));
  EXPECT_EQ(fresh.Duration, plain.Duration);
  EXPECT_EQ(fresh.AudioStreams, 0);
  probes = MediaProbeCount();
  KsMediaInfo unchanged;
  ASSERT_TRUE(ProbeMediaFile(paths[1], &unchanged, nullptr));
  EXPECT_EQ(MediaProbeCount() - probes, 0u);
  EXPECT_EQ(unchanged.MediaE, uint8_t(kSubTypeWmv));
}

// A batch probed ahead keeps the inputs it leaves within the bytes the list
// of kept inputs may hold: once they fill them, the rest of the batch is not
// probed ahead and leaves no record of its own, however many inputs were
// kept before the batch (those make way); the own probe of a file left out
// does not push out the inputs still waiting for theirs (whichever file was
// left out); the other files' own probes take over their records; each
// file's own probe describes it as a plain probe does.
TEST(FFmpegProber, ProbesAheadKeepTheirInputsWithinTheListsBytes) {
  const SettledFilesScope settled;
  const std::string before = test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}), "ts");
  QStringList paths;
  for (int i = 0; i < 3; ++i) {
    const std::string tone = "sine=frequency=" + std::to_string(300 + 100 * i) + ":sample_rate=48000:duration=1";
    paths << QString::fromStdString(test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i", tone, "-c:v", "libx264",
         "-c:a", "aac"},
        "mp4"));
    ASSERT_FALSE(paths.back().isEmpty());
  }
  std::vector<KsMediaInfo> plain(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ProbeMediaFile(paths[i], &plain[size_t(i)], nullptr));
  FfmDropParkedInputs();
  KsMediaInfo beforeInfo;
  ASSERT_TRUE(ProbeMediaFile(QString::fromStdString(before), &beforeInfo, nullptr));
  ASSERT_EQ(FfmParkedInputCount(), 1u);

  // Room for two of these small inputs.
  FfmSetParkedInputBudgets(0, 2 * FfmParkedInputStateBytes() + (64 << 10));
  const uint64_t skipped = FfmAheadProbeSkipCount();
  ProbeMediaFilesAhead(paths);
  EXPECT_EQ(FfmAheadProbeSkipCount() - skipped, 1u);
  EXPECT_EQ(FfmParkedInputCount(), 2u);
  const auto kept = [](const QString& path) { return FfmLookAtParkedInput(path, [](const AVFormatContext*) {}); };
  std::vector<bool> waiting(3);
  for (int i = 0; i < 3; ++i) waiting[size_t(i)] = kept(paths[i]);
  EXPECT_EQ(std::count(waiting.begin(), waiting.end(), true), 2);
  uint64_t read = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(paths[i].toStdString());
    // The record remembered for the file has its FFmpeg twin, whichever
    // file the batch left out.
    KsMediaInfo cached;
    ASSERT_TRUE(ProbeMediaFileCached(paths[i], &cached));
    ASSERT_TRUE(cached.Twin && plain[size_t(i)].Twin);
    EXPECT_EQ(cached.Twin->MediaT, plain[size_t(i)].Twin->MediaT);
    EXPECT_EQ(cached.Twin->Duration, plain[size_t(i)].Twin->Duration);
    const uint64_t probes = MediaProbeCount();
    KsMediaInfo own;
    ASSERT_TRUE(ProbeMediaFile(paths[i], &own, nullptr));
    read += MediaProbeCount() - probes;
    for (int j = i + 1; j < 3; ++j) {
      if (waiting[size_t(j)]) {
        EXPECT_TRUE(kept(paths[j])) << paths[j].toStdString();
      }
    }
    ASSERT_TRUE(own.Twin);
    EXPECT_EQ(own.Twin->Duration, plain[size_t(i)].Twin->Duration);
    EXPECT_EQ(own.Twin->CodeVS, plain[size_t(i)].Twin->CodeVS);
    EXPECT_EQ(own.Duration, plain[size_t(i)].Duration);
  }
  // Only the file left out is read by its own probe.
  EXPECT_EQ(read, 1u);
}

// Once a file's own probe took over what its probe ahead found, the input
// that probe parked waits for the file's production only as any kept input
// does: a newer input pushes it out when the list is full, while the batch's
// inputs still waiting for their own probes stay.
TEST(FFmpegProber, AnInputWhoseOwnProbeCameMakesWayForNewerOnes) {
  const SettledFilesScope settled;
  const QString first = QString::fromStdString(test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}), "mkv"));
  const QString second = QString::fromStdString(test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}), "ts"));
  const QString later =
      QString::fromStdString(test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}, "80x48"), "ts"));
  ASSERT_FALSE(first.isEmpty() || second.isEmpty() || later.isEmpty());
  // Room for two of these small inputs.
  FfmSetParkedInputBudgets(0, 2 * FfmParkedInputStateBytes() + (64 << 10));
  ProbeMediaFilesAhead({first, second});
  ASSERT_EQ(FfmParkedInputCount(), 2u);
  KsMediaInfo own, other;
  ASSERT_TRUE(ProbeMediaFile(first, &own, nullptr));
  ASSERT_TRUE(ProbeMediaFile(later, &other, nullptr));
  const auto kept = [](const QString& path) { return FfmLookAtParkedInput(path, [](const AVFormatContext*) {}); };
  EXPECT_FALSE(kept(first));
  EXPECT_TRUE(kept(second));
  EXPECT_TRUE(kept(later));
}

// A probe ahead shows nothing; the file's own probe shows its message, once.
TEST_F(ProberMessages, AProbeAheadShowsNothingTheFilesOwnProbeDoes) {
  const std::string refused =
      test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "libopus", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}), "m2ts");
  const std::string fine = test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "aac"}), "ts");
  const QStringList paths{QString::fromStdString(refused), QString::fromStdString(fine)};
  ProbeMediaFilesAhead(paths);
  EXPECT_TRUE(texts_.isEmpty()) << texts_.join('|').toStdString();
  KsMediaInfo info;
  EXPECT_FALSE(ProbeMediaFile(paths[0], &info, nullptr));
  EXPECT_EQ(texts_.size(), 1);
  FfmDropParkedInputs();
}

// Every field of two records (and of their twins) that the windows and
// productions read; the MP4 handle only as held or not.
void ExpectSameRecord(const KsMediaInfo& a, const KsMediaInfo& b, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(a.FileName, b.FileName);
  EXPECT_EQ(a.MediaL, b.MediaL);
  EXPECT_EQ(a.MediaT, b.MediaT);
  EXPECT_EQ(a.MediaE, b.MediaE);
  EXPECT_EQ(a.OggNative, b.OggNative);
  EXPECT_EQ(a.Seekable, b.Seekable);
  EXPECT_EQ(a.Duration, b.Duration);
  EXPECT_EQ(a.StreamCount, b.StreamCount);
  EXPECT_EQ(a.CountedStreams, b.CountedStreams);
  EXPECT_EQ(a.VideoStreams, b.VideoStreams);
  EXPECT_EQ(a.AudioStreams, b.AudioStreams);
  EXPECT_EQ(a.SubtitleStreams, b.SubtitleStreams);
  EXPECT_EQ(a.DataStreams, b.DataStreams);
  EXPECT_EQ(a.MatchMarks, b.MatchMarks);
  EXPECT_EQ(a.KeyVS, b.KeyVS);
  EXPECT_EQ(a.CodeVS, b.CodeVS);
  EXPECT_EQ(a.V_FPS, b.V_FPS);
  EXPECT_EQ(a.C_MT1, b.C_MT1);
  EXPECT_EQ(a.U_Codecs, b.U_Codecs);
  EXPECT_EQ(a.Notices, b.Notices);
  EXPECT_EQ(a.Mp4Handle != nullptr, b.Mp4Handle != nullptr);
  ASSERT_EQ(a.Streams.size(), b.Streams.size());
  for (size_t i = 0; i < a.Streams.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    ASSERT_EQ(a.Streams[i] != nullptr, b.Streams[i] != nullptr);
    if (!a.Streams[i]) continue;
    const KsMediaStreamInfo &s = *a.Streams[i], &t = *b.Streams[i];
#define SAME(f) EXPECT_EQ(s.f, t.f) << #f
#define SAME_BYTES(f) EXPECT_EQ(std::memcmp(&s.f, &t.f, sizeof s.f), 0) << #f
    SAME(Index); SAME(Type); SAME(FourCC); SAME(FoldedFourCC); SAME(Rate); SAME(Scale); SAME(Duration);
    SAME(Fps1000); SAME(Width); SAME(Height); SAME(DisplayHeight); SAME(Format); SAME_BYTES(MajorType);
    SAME_BYTES(SubType); SAME_BYTES(FormatType); SAME(FixedSizeSamples); SAME(TemporalCompression);
    SAME(SampleSize); SAME(VbrMode); SAME(Bitrate); SAME_BYTES(Name); SAME_BYTES(CodecText); SAME(Ignore);
    SAME(TimeBase); SAME(CodecId); SAME(EffectiveCodecId); SAME(SampleRate); SAME(Channels); SAME(FrameSize);
    SAME_BYTES(Title); SAME_BYTES(Language); SAME(EsdsObjectType); SAME(Mpeg4AudioType); SAME_BYTES(Ac3Config);
    SAME(CodecPrivate); SAME(RawVps); SAME(RawSps); SAME(RawPps); SAME(ParsedVps); SAME(ParsedSps);
    SAME(ParsedPps); SAME(Signature); SAME(Rotation);
#undef SAME
#undef SAME_BYTES
  }
  ASSERT_EQ(a.Twin != nullptr, b.Twin != nullptr);
  if (a.Twin) ExpectSameRecord(*a.Twin, *b.Twin, where + " twin");
}

// The record a file's own probe gives after its probe ahead is, field for
// field, the record a probe of the file alone gives: Windows Media,
// transport streams, Matroska and MP4 taken over from the probe ahead (an MP4
// record the MP4 prober made holds its file open again), AVI files not
// probed ahead at all.
TEST(FFmpegProber, AnOwnProbeAfterAProbeAheadDescribesTheFileAsAProbeAloneDoes) {
  const SettledFilesScope settled;
  const std::vector<std::string> files{
      test::MakeFixture(Av({"-c:v", "wmv2", "-c:a", "wmav2"}), "wmv"),
      test::MakeFixture(Av({"-c:v", "libx264", "-bf", "2", "-c:a", "aac"}), "ts"),
      test::MakeFixture(Av({"-c:v", "libx264", "-g", "5", "-c:a", "aac"}), "mkv"),
      test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}), "mkv"),
      test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "aac"}), "mp4"),
      test::MakeFixture(Av({"-c:v", "libx265", "-tag:v", "hvc1", "-c:a", "aac"}), "mp4"),
      test::MakeFixture(Av({"-c:v", "mpeg4", "-c:a", "mp3"}), "avi"),
  };
  QStringList paths;
  for (const std::string& f : files) {
    ASSERT_FALSE(f.empty());
    paths << QString::fromStdString(f);
  }
  std::vector<KsMediaInfo> alone(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(ProbeMediaFile(paths[int(i)], &alone[i], nullptr)) << files[i];
    FfmDropParkedInputs();
  }
  ProbeMediaFilesAhead(paths);
  // Which own probes read their file: the AVI file only.
  const std::vector<uint64_t> reads{0, 0, 0, 0, 0, 0, 1};
  for (size_t i = 0; i < files.size(); ++i) {
    const uint64_t probes = MediaProbeCount();
    KsMediaInfo own;
    ASSERT_TRUE(ProbeMediaFile(paths[int(i)], &own, nullptr)) << files[i];
    EXPECT_EQ(MediaProbeCount() - probes, reads[i]) << files[i];
    ExpectSameRecord(alone[i], own, files[i]);
  }
}

// Only the latest batch's records are taken over: a file of an earlier batch
// whose own probe has not come yet is read again once another batch began,
// and so is a file replaced under its name by one of the same size and
// modification time.
TEST(FFmpegProber, OnlyTheLatestBatchOfUnreplacedFilesIsTakenOver) {
  const SettledFilesScope settled;
  test::TempDir dir;
  std::vector<QString> p;
  for (int i = 0; i < 4; ++i) {
    const std::string made = test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2"}), "mkv");
    ASSERT_FALSE(made.empty());
    const std::string copy = dir.path() + "/f" + std::to_string(i) + ".mkv";
    std::filesystem::copy_file(made, copy);
    p.push_back(QString::fromStdString(copy));
  }
  ProbeMediaFilesAhead({p[0], p[1]});
  ProbeMediaFilesAhead({p[2], p[3]});
  // p[3] replaced by another file (a new inode) with its size and times.
  const std::string other = dir.path() + "/other.mkv";
  std::filesystem::copy_file(p[3].toStdString(), other);
  std::filesystem::last_write_time(other, std::filesystem::last_write_time(p[3].toStdString()));
  std::filesystem::rename(other, p[3].toStdString());
  struct Case {
    int file;
    uint64_t reads;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 0}, Case{3, 1}}) {
    const uint64_t probes = MediaProbeCount();
    KsMediaInfo own;
    ASSERT_TRUE(ProbeMediaFile(p[size_t(c.file)], &own, nullptr));
    EXPECT_EQ(MediaProbeCount() - probes, c.reads) << c.file;
  }
}

}  // namespace
}  // namespace orv
