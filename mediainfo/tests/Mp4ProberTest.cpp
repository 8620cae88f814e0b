// The MP4 branch of the media information: the prober through the probe
// dispatcher, the MP4 keyframe index and the MP4 join test, each held
// against what ffprobe says about files the ffmpeg program made.

#include "mediainfo/Mp4Prober.h"

#include "foundation/Language.h"
#include "mediainfo/CompareMediaInfo.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/Mp4Handle.h"
#include "mediainfo/Mp4SameChk.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/SameCheck.h"
#include "mediainfo/SeekKeyMP4.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// 2.4 s of video at 25 frames per second with a keyframe every 10 frames,
// so the last samples are no keyframes.
std::vector<std::string> Video(const std::string& size = "64x48", const std::string& pattern = "testsrc") {
  return {"-f", "lavfi", "-i", pattern + "=duration=2.4:size=" + size + ":rate=25"};
}
std::vector<std::string> Audio(int rate = 48000) {
  return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=2.4"};
}
const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                        "-threads", "1", "-g", "10", "-keyint_min", "10", "-sc_threshold", "0"};
const std::vector<std::string> kBFrames = {"-bf", "2"};
const std::vector<std::string> kNoBFrames = {"-bf", "0"};
const std::vector<std::string> kAac = {"-c:a", "aac"};

struct Sample {
  const char* name;
  std::vector<std::string> args;
  const char* extension;
  uint8_t prober;   // MediaL the dispatcher leaves
  uint8_t subType;  // MediaE
  bool hasVideo;
};

std::vector<Sample> Samples() {
  return {
      {"H.264 without B-frames", Cat({Video(), Audio(), kX264, kNoBFrames, kAac}), "mp4", kProberMp4, kSubTypeMp4, true},
      {"H.264 with B-frames", Cat({Video(), Audio(), kX264, kBFrames, kAac}), "mp4", kProberMp4, kSubTypeMp4, true},
      {"H.264 negative offsets",
       Cat({Video(), Audio(), kX264, kBFrames, kAac, {"-movflags", "negative_cts_offsets"}}), "mp4", kProberMp4,
       kSubTypeMp4, true},
      {"MOV", Cat({Video(), Audio(), kX264, kBFrames, kAac}), "mov", kProberFFmpeg, kSubTypeMov, true},
      {"M4A", Cat({Audio(44100), kAac}), "m4a", kProberMp4, kSubTypeM4a, false},
      {"AC-3", Cat({Video(), Audio(), kX264, kNoBFrames, {"-c:a", "ac3"}}), "mp4", kProberMp4, kSubTypeMp4, true},
      {"HEVC",
       Cat({Video(), Audio(),
            {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params",
             "keyint=10:min-keyint=10:scenecut=0:open-gop=0:bframes=2:pools=1:frame-threads=1:log-level=error"},
            kAac}),
       "mp4", kProberFFmpeg, kSubTypeMp4ViaFFmpeg, true},
      {"MPEG-4 Part 2", Cat({Video(), Audio(), {"-c:v", "mpeg4", "-g", "10", "-bf", "1", "-flags", "+cgop", "-sc_threshold", "1000000000"}, kAac}),
       "mp4", kProberMp4,
       kSubTypeMp4, true},
      {"3GP", Cat({Video("176x144"), Audio(8000), {"-c:v", "h263", "-g", "10", "-ac", "1"}, kAac}), "3gp",
       kProberFFmpeg, kSubType3gp, true},
  };
}

std::string Make(const Sample& s) { return test::MakeFixture(s.args, s.extension); }

double Seconds(const std::string& text) { return text.empty() || text == "N/A" ? -1.0 : std::stod(text); }

// The record's streams, sizes, rates, channels and duration against ffprobe.
TEST(Mp4Prober, RecordsAgreeWithFfprobe) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const std::string path = Make(sample);
    KsMediaInfo info;
    const uint64_t mp4Probes = Mp4ProbeCount();
    ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
    // The MP4 prober reads every ISO file once.
    EXPECT_EQ(Mp4ProbeCount() - mp4Probes, 1u);
    EXPECT_EQ(info.MediaL, sample.prober);
    EXPECT_EQ(info.MediaT, kFamilyMp4);
    EXPECT_EQ(info.MediaE, sample.subType);
    if (sample.prober == kProberMp4) {
      EXPECT_NE(info.Mp4Handle, nullptr);
      ASSERT_NE(info.Twin, nullptr);  // kept for comparing with other probers
    } else {
      EXPECT_EQ(info.Mp4Handle, nullptr);
      EXPECT_EQ(info.Twin, nullptr);
    }
    const auto rows = test::ParseCompact(test::Ffprobe(
        {"-show_entries",
         "stream=codec_type,codec_tag_string,width,height,sample_rate,channels,avg_frame_rate:format=duration", "-of",
         "compact=p=0"},
        path));
    uint32_t streams = 0;
    int video = 0, audio = 0;
    for (const auto& row : rows) {
      if (!row.count("codec_type")) {
        EXPECT_NEAR(info.Duration / 1e6, Seconds(row.at("duration")), 0.002);
        continue;
      }
      const KsMediaStreamInfo* s = info.Stream(streams++);
      ASSERT_NE(s, nullptr);
      const std::string type = row.at("codec_type");
      if (type == "video") {
        ++video;
        EXPECT_EQ(s->Type, kStreamVideo);
        EXPECT_EQ(s->Width, std::stoi(row.at("width")));
        EXPECT_EQ(s->Height, std::stoi(row.at("height")));
        EXPECT_NEAR(s->Fps1000, 25000, 1);
      } else if (type == "audio") {
        ++audio;
        EXPECT_EQ(s->Type, kStreamAudio);
        EXPECT_EQ(s->SampleRate, uint32_t(std::stoul(row.at("sample_rate"))));
        EXPECT_EQ(s->Channels, uint32_t(std::stoul(row.at("channels"))));
      }
      if (info.MediaL == kProberMp4) {
        const std::string tag = row.at("codec_tag_string");
        EXPECT_EQ(QString::fromLatin1(reinterpret_cast<const char*>(&s->FourCC), 4), Q(tag));
      }
    }
    EXPECT_EQ(info.StreamCount, streams);
    EXPECT_EQ(info.VideoStreams, video);
    EXPECT_EQ(info.AudioStreams, audio);
    EXPECT_EQ(info.VideoStreams, sample.hasVideo ? 1 : 0);
  }
}

// Portrait video from a phone is stored landscape with a turning display
// matrix in its track header. The MP4 record reads the same rotation from it
// as the FFmpeg prober does from libavformat, stream field for stream field,
// and the record the windows take (the dispatcher's) turns the picture by it.
TEST(Mp4Prober, RotationOfTheTrackHeaderMatrixAgreesWithFFmpeg) {
  const std::string plain = Make(Samples()[0]);
  for (const char* tag : {"90", "180", "270"}) {
    SCOPED_TRACE(tag);
    const std::string path =
        test::MakeFixture({"-i", plain, "-c", "copy", "-map", "0", "-metadata:s:v:0", std::string("rotate=") + tag}, "mp4");
    KsMediaInfo ffm;
    ASSERT_TRUE(ProbeFFmpegFile(Q(path), &ffm, nullptr));
    KsMediaInfo mp4;
    ASSERT_TRUE(ProbeMp4File(Q(path), &mp4));
    ASSERT_EQ(mp4.MediaL, kProberMp4);
    ASSERT_EQ(mp4.StreamCount, ffm.StreamCount);
    const int want = ffm.GetVideoRotation();
    EXPECT_NE(want, 0);
    for (uint32_t i = 0; i < ffm.StreamCount; ++i) {
      ASSERT_NE(mp4.Stream(i), nullptr);
      EXPECT_EQ(mp4.Stream(i)->Type, ffm.Stream(i)->Type);
      EXPECT_EQ(mp4.Stream(i)->Rotation, ffm.Stream(i)->Rotation) << "stream " << i;
      EXPECT_EQ(mp4.Stream(i)->Width, ffm.Stream(i)->Width);
      EXPECT_EQ(mp4.Stream(i)->Height, ffm.Stream(i)->Height);
    }
    EXPECT_EQ(mp4.GetVideoRotation(), want);
    KsMediaInfo shown;
    ASSERT_TRUE(ProbeMediaFile(Q(path), &shown, nullptr));
    EXPECT_EQ(shown.MediaL, kProberMp4);
    ASSERT_NE(shown.Stream(0), nullptr);
    EXPECT_EQ(shown.Stream(0)->Rotation, want);
    EXPECT_EQ(shown.GetVideoRotation(), want);
  }
  // Without a turning matrix nothing turns.
  KsMediaInfo upright;
  ASSERT_TRUE(ProbeMp4File(Q(plain), &upright));
  EXPECT_EQ(upright.GetVideoRotation(), 0);
}

TEST(Mp4Prober, H264RecordCarriesSignatureAndSharedHandle) {
  const std::string path = Make(Samples()[1]);
  KsMediaInfo info;
  ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
  ASSERT_EQ(info.MediaL, kProberMp4);
  ASSERT_NE(info.Twin, nullptr);
  // The values every prober kind must agree on come from the twin.
  EXPECT_EQ(info.CodeVS, info.Twin->CodeVS);
  EXPECT_NE(info.CodeVS, 0u);
  EXPECT_EQ(info.Stream(0)->Signature, info.CodeVS);
  EXPECT_EQ(info.C_MT1, info.Twin->C_MT1);
  EXPECT_EQ(info.KeyVS, 0);
  ASSERT_NE(info.Mp4Handle, nullptr);
  EXPECT_EQ(info.Mp4Handle->FileName, Q(path));
  SMP4v2Handle* first = info.Mp4Handle;
  // Probing the same path again reuses the open file.
  ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
  EXPECT_EQ(info.Mp4Handle, first);
}

// A track whose time scale reads 0 cannot be described: the MP4 probe fails,
// the dispatcher answers with the FFmpeg description, and the index refuses
// the file instead of dividing by it.
std::string ZeroTimeScaleFile() {
  test::Bytes bytes = test::ReadFileBytes(Make(Samples()[0]));
  for (size_t i = 4; i + 20 < bytes.size(); ++i) {
    if (bytes[i] == 'm' && bytes[i + 1] == 'd' && bytes[i + 2] == 'h' && bytes[i + 3] == 'd' && bytes[i + 4] == 0) {
      test::PutBE(bytes, i + 16, 0, 4);  // version 0: timescale after version, flags and two times
      break;
    }
  }
  return test::MakeByteFixture(std::vector<unsigned char>(bytes.begin(), bytes.end()), "mp4");
}

TEST(Mp4Prober, ZeroTimeScaleFailsTheProbeAndTheIndex) {
  const std::string path = ZeroTimeScaleFile();
  KsMediaInfo info;
  EXPECT_FALSE(ProbeMp4File(Q(path), &info));
  EXPECT_EQ(info.MediaL, kProberMp4);
  EXPECT_EQ(info.MediaT, kFamilyNone);
  KsMediaInfo dispatched;
  ProbeMediaFile(Q(path), &dispatched, nullptr);
  EXPECT_NE(dispatched.MediaL, kProberMp4);
  SMediaSeekKeyMP4Class index;
  EXPECT_FALSE(index.Open(Q(path)));
  EXPECT_EQ(index.PrevKeyTime(5000), -1);
}

TEST(Mp4Prober, NullRecordOrUnreadableFile) {
  EXPECT_FALSE(ProbeMp4File(QStringLiteral("/nowhere.mp4"), nullptr));
  KsMediaInfo info;
  test::TempDir dir;
  EXPECT_FALSE(ProbeMp4File(Q(dir.file("missing.mp4")), &info));
  EXPECT_EQ(info.MediaL, kProberMp4);
  EXPECT_EQ(info.MediaT, kFamilyNone);
  EXPECT_EQ(FillMp4Info(&info, nullptr, nullptr, QStringLiteral("x.mp4")), E_FAIL);
}

// Times as the player shows them: presentation times less the file's start,
// in whole milliseconds rounded down.
std::vector<int32_t> FfprobeShownTimes(const std::string& path, bool keysOnly) {
  const double start = std::stod(test::Ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0"}, path));
  std::vector<std::string> args = {"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0"};
  if (keysOnly) args.insert(args.begin(), {"-skip_frame", "nokey"});
  std::istringstream in(test::Ffprobe(args, path));
  std::vector<int32_t> times;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) times.push_back(int32_t(std::floor((std::stod(line) - start) * 1000 + 1e-6)));
  return times;
}

std::vector<int32_t> FfprobeKeyTimes(const std::string& path) { return FfprobeShownTimes(path, true); }

// Keyframe times and the previous/next answers equal ffprobe's keyframes,
// also for a query past the last sample, where the search must not start
// behind the end of the sample table.
TEST(Mp4KeyIndex, KeyTimesAgreeWithFfprobe) {
  for (const Sample& sample : Samples()) {
    if (!sample.hasVideo) continue;
    SCOPED_TRACE(sample.name);
    const std::string path = Make(sample);
    const std::vector<int32_t> keys = FfprobeKeyTimes(path);
    ASSERT_GE(keys.size(), 3u);
    SMediaSeekKeyMP4Class index;
    ASSERT_TRUE(index.Open(Q(path)));
    EXPECT_EQ(index.Kind, kSeekKeyMp4);
    EXPECT_EQ(index.FrameMs, 40);
    EXPECT_NEAR(index.FrameRate, 25.0f, 0.01f);
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i]);
      EXPECT_EQ(index.PrevKeyTime(keys[i]), i == 0 ? -1 : keys[i - 1]);
      EXPECT_EQ(index.PrevKeyTime(keys[i] + 1), keys[i]);
      EXPECT_EQ(index.NextKeyTime(keys[i]), i + 1 < keys.size() ? keys[i + 1] : -1);
      if (keys[i] > 0) {
        EXPECT_EQ(index.NextKeyTime(keys[i] - 1), keys[i]);
      }
      EXPECT_EQ(index.FindKeyTime(keys[i]), index.NextKeyTime(keys[i]));
    }
    // Past the last sample: the previous keyframe is the last one.
    EXPECT_EQ(index.PrevKeyTime(index.LastSampleMs + 5000), keys.back());
    EXPECT_EQ(index.PrevKeyTime(index.LastSampleMs), keys.back());
    EXPECT_EQ(index.NextKeyTime(index.LastSampleMs + 1), -1);
    EXPECT_EQ(index.FrameTime(index.LastSampleMs + 1), -1);
    EXPECT_EQ(index.PrevKeyTime(-1), -1);
  }
}

// Files whose pictures the player shows away from their decode times: no
// edit list (the sound's priming then moves the pictures), reordering
// without an edit list, one B-frame, an open GOP with a B-pyramid. Keys,
// frame steps and the picture at a time all follow the player's timeline.
TEST(Mp4KeyIndex, TimesFollowThePlayersTimeline) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"no edit list", Cat({Video(), Audio(44100), kX264, kNoBFrames, kAac, {"-use_editlist", "0"}})},
      {"reordering without edit list", Cat({Video(), Audio(), kX264, {"-bf", "3"}, kAac, {"-use_editlist", "0"}})},
      {"one B-frame", Cat({Video(), Audio(44100), kX264, {"-bf", "1"}, kAac})},
      {"open GOP pyramid", Cat({Video(), Audio(), kX264, {"-bf", "3", "-x264-params", "open-gop=1"}, kAac})},
      {"edit lists", Cat({Video(), Audio(44100), kX264, {"-bf", "3"}, kAac})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = test::MakeFixture(c.args, "mp4");
    const std::vector<int32_t> keys = FfprobeKeyTimes(path);
    std::vector<int32_t> frames = FfprobeShownTimes(path, false);
    std::sort(frames.begin(), frames.end());
    ASSERT_GE(keys.size(), 3u);
    SMediaSeekKeyMP4Class index;
    ASSERT_TRUE(index.Open(Q(path)));
    std::vector<int32_t> found;
    for (int32_t k = index.NextKeyTime(keys[0]); k >= 0; k = index.NextKeyTime(k)) found.push_back(k);
    EXPECT_EQ(found, std::vector<int32_t>(keys.begin() + 1, keys.end()));
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(index.PrevKeyTime(keys[i]), keys[i - 1]);
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
      SCOPED_TRACE(frames[i]);
      EXPECT_EQ(index.NextFrameTime(frames[i]), frames[i + 1]);
      EXPECT_EQ(index.FrameTime(frames[i]), frames[i]);
      EXPECT_EQ(index.FrameTime(frames[i + 1] - 1), frames[i]);
    }
    EXPECT_EQ(index.LastSampleMs, frames.back());
    // The length the prober reports is the one the player shows.
    KsMediaInfo info;
    ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
    const double seconds = std::stod(test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, path));
    EXPECT_NEAR(double(info.Duration), seconds * 1e6, 1000.0);
  }
}

TEST(Mp4KeyIndex, FramesOfAFileWithoutReordering) {
  const std::string path = Make(Samples()[0]);
  SMediaSeekKeyMP4Class index;
  ASSERT_TRUE(index.Open(Q(path)));
  EXPECT_EQ(index.CompositionOffsetMs, 0);
  EXPECT_EQ(index.FrameTime(-5), 0);
  EXPECT_EQ(index.FrameTime(55), 40);
  EXPECT_EQ(index.NextFrameTime(55), 80);
  EXPECT_EQ(index.SampleCount, 60u);
  EXPECT_EQ(index.LastSampleMs, 2360);
}

TEST(Mp4KeyIndex, SharedHandleAndRefusals) {
  const std::string path = Make(Samples()[1]);
  KsMediaInfo info;
  ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
  SMediaSeekKeyMP4Class index;
  index.SetMp4Handle(info.Mp4Handle);
  ASSERT_TRUE(index.Open(Q(path)));
  EXPECT_EQ(index.Mp4Handle(), info.Mp4Handle);  // the file is not opened twice
  EXPECT_EQ(index.CompositionOffsetMs, 80);       // two B-frames of reordering
  index.Close();
  EXPECT_EQ(index.Mp4Handle(), nullptr);
  EXPECT_EQ(index.NextKeyTime(0), -1);
  // No video: M4A.
  EXPECT_FALSE(index.Open(Q(Make(Samples()[4]))));
  EXPECT_EQ(index.Opened, 0);
  EXPECT_TRUE(index.FileName.isEmpty());
}

class Mp4Join : public ::testing::Test {
 protected:
  void SetUp() override { test::OpenShippedEnglish(); }
  void TearDown() override { FreeLanguage(); }

  static void Probe(const std::string& path, KsMediaInfo* info) {
    ASSERT_TRUE(ProbeMediaFile(Q(path), info, nullptr));
    ASSERT_EQ(info->MediaL, kProberMp4);
  }
  static std::string Row(const MediaDiffRows& rows, const QString& name) {
    const int i = rows.Names.indexOf(name);
    if (i < 0) return "missing";
    return (rows.BaseValues[i] + " | " + rows.NewValues[i] + " | " + rows.SameFlags[i]).toStdString();
  }
};

TEST_F(Mp4Join, FilesOfTheSameFormatJoin) {
  KsMediaInfo a, b;
  Probe(Make(Samples()[1]), &a);
  Probe(test::MakeFixture(Cat({Video("64x48", "testsrc2"), Audio(), kX264, kBFrames, kAac}), "mp4"), &b);
  KsMISameChk check;
  EXPECT_TRUE(CompareMediaInfo(&a, &b, &check));
  EXPECT_EQ(check.Base, &a);  // compared as MP4 records, not through the twins
  EXPECT_EQ(check.New, &b);
}

TEST_F(Mp4Join, AudioRateDifferenceIsRefusedWithRows) {
  KsMediaInfo a, b;
  Probe(Make(Samples()[1]), &a);
  Probe(test::MakeFixture(Cat({Video(), Audio(44100), kX264, kBFrames, kAac}), "mp4"), &b);
  KsMISameChk check;
  EXPECT_FALSE(CompareMediaInfo(&a, &b, &check));
  ASSERT_NE(check.BaseStream, nullptr);
  EXPECT_EQ(check.BaseStream->Type, kStreamAudio);
  MediaDiffRows rows;
  BuildMediaDifferenceRows(&check, &rows);
  EXPECT_EQ(Row(rows, "Time Scale"), "48000 | 44100 | 0");
  EXPECT_EQ(Row(rows, "Audio Codec"), "mp4a | mp4a | 1");
  EXPECT_EQ(Row(rows, "Audio Sample rate"), "48000 | 44100 | 0");
  EXPECT_EQ(Row(rows, "Audio Channels"), "1 | 1 | 1");  // from the decoder configuration
}

TEST_F(Mp4Join, PictureSizeDifferenceIsRefusedWithRows) {
  KsMediaInfo a, b;
  Probe(Make(Samples()[1]), &a);
  Probe(test::MakeFixture(Cat({Video("80x64"), Audio(), kX264, kBFrames, kAac}), "mp4"), &b);
  KsMISameChk check;
  EXPECT_FALSE(CompareMediaInfo(&a, &b, &check));
  MediaDiffRows rows;
  BuildMediaDifferenceRows(&check, &rows);
  EXPECT_EQ(Row(rows, "Video Codec"), "avc1 | avc1 | 1");
  EXPECT_EQ(Row(rows, "Video Size"), "64 x 48 | 80 x 64 | 0");
  EXPECT_EQ(Row(rows, "Time Scale"), "missing");  // never shown for video
}

// The matcher relaxes stage by stage: bit rate is matched only in the first
// stages and never refuses a join; a differing ES configuration does.
TEST(Mp4Match, StagesAndEsConfiguration) {
  KsMediaInfo a, b;
  a.AllocStreams(2);
  b.AllocStreams(2);
  for (KsMediaInfo* r : {&a, &b}) {
    r->MediaL = kProberMp4;
    r->AudioStreams = 2;
    r->CountedStreams = 2;
    for (uint32_t i = 0; i < 2; ++i) {
      KsMediaStreamInfo* s = r->GetOrCreateStream(i);
      s->Type = kStreamAudio;
      s->FourCC = s->FoldedFourCC = MakeFourCC("mp4a");
      s->TimeBase = s->SampleRate = 48000;
      s->Channels = 2;
      s->CodecPrivate = {0x11, 0x90};
      std::memcpy(s->Language, i == 0 ? "eng" : "jpn", 4);
    }
  }
  // Swapped languages in the new file: paired by language.
  std::memcpy(b.Stream(0)->Language, "jpn", 4);
  std::memcpy(b.Stream(1)->Language, "eng", 4);
  b.Stream(0)->Bitrate = 1234;
  EXPECT_EQ(MatchMp4Stream(&a, &b, 0), 1);
  EXPECT_EQ(MatchMp4Stream(&a, &b, 1), 0);
  EXPECT_EQ(MatchMp4Stream(&a, &b, 1), -1);  // already taken
  EXPECT_EQ(MatchMp4Stream(nullptr, &b, 0), -1);
  KsMISameChk check;
  check.Base = &a;
  check.New = &b;
  EXPECT_TRUE(Mp4SameCheck(&check));
  b.Stream(1)->CodecPrivate = {0x12, 0x10};
  EXPECT_FALSE(Mp4SameCheck(&check));
  test::OpenShippedEnglish();
  MediaDiffRows rows;
  Mp4DifferenceRows(&check, &rows);
  const int i = rows.Names.lastIndexOf("Audio");
  ASSERT_GE(i, 0);
  EXPECT_EQ(rows.BaseValues[i], "Audio ES Configuration");
  EXPECT_EQ(rows.SameFlags[i], "0");
  FreeLanguage();
}

// An MP4 file whose FFmpeg twin sees H.265 video that the MP4 prober does
// not count as video (a track under another handler, or an "mp4v" entry
// whose decoder configuration names H.265): the MP4 prober keeps its own
// answer for such a file, and the dispatcher gives that answer, so the twin's
// H.265 alone is no reason to leave the MP4 prober out.
TEST(Mp4Prober, TwinH265TheMp4ProberDoesNotCountKeepsItsRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool auxHandler;  // else: the mp4v decoder configuration names H.265
  };
  const std::vector<Case> cases{
      {"H.265 track under an auxiliary-video handler",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
        "testsrc2=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-map", "0:v", "-map",
        "1:v", "-map", "2:a", "-c:v:0", "libx264", "-preset", "ultrafast", "-threads", "1", "-c:v:1", "libx265",
        "-x265-params", "pools=1:frame-threads=1:log-level=error", "-tag:v:1", "hvc1", "-c:a", "aac"},
       true},
      {"mp4v entry naming H.265",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
        "-c:v", "mpeg4", "-c:a", "aac"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Bytes b = test::ReadFileBytes(test::MakeFixture(c.args, "mp4"));
    bool patched = false;
    if (c.auxHandler) {
      int seen = 0;
      for (size_t i = 0; i + 16 <= b.size() && !patched; ++i)
        if (std::memcmp(&b[i], "hdlr", 4) == 0 &&
            std::memcmp(&b[i + 12], "vide", 4) == 0 && ++seen == 2) {
          std::memcpy(&b[i + 12], "auxv", 4);
          patched = true;
        }
    } else {
      // esds: version/flags, ES descriptor (tag 3), then the decoder
      // configuration (tag 4) whose first byte is the object type (0x20).
      for (size_t i = 0; i + 40 <= b.size() && !patched; ++i) {
        if (std::memcmp(&b[i], "esds", 4) != 0) continue;
        for (size_t j = i + 8; j < i + 40 && !patched; ++j) {
          if (b[j] != 0x04) continue;
          size_t k = j + 1;
          while (k < j + 5 && (b[k] & 0x80)) ++k;  // the length's bytes
          if (b[k + 1] == 0x20) {
            b[k + 1] = 0x23;
            patched = true;
          }
        }
      }
    }
    ASSERT_TRUE(patched);
    const std::string path = test::MakeByteFixture(b, "mp4");
    // What the MP4 prober alone makes of it, with its FFmpeg twin.
    KsMediaInfo alone;
    ASSERT_TRUE(ProbeFFmpegFile(Q(path), alone.EnsureTwin(), nullptr));
    EXPECT_TRUE(alone.Twin->HasHevcVideo());
    ASSERT_TRUE(ProbeMp4File(Q(path), &alone));
    EXPECT_NE(alone.MediaE, kSubTypeMp4ViaFFmpeg);
    EXPECT_FALSE(alone.HasHevcVideo());
    // So the dispatcher keeps the MP4 prober's record and its open file.
    KsMediaInfo info;
    ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
    EXPECT_EQ(info.MediaL, kProberMp4);
    EXPECT_NE(info.Mp4Handle, nullptr);
    EXPECT_EQ(info.MediaE, alone.MediaE);
    EXPECT_EQ(info.CountedStreams, alone.CountedStreams);
  }
}

}  // namespace
}  // namespace orv
