// The AVI chunk probe, the AVI prober with its same-check and rows, and the
// AVI keyframe index, on ffmpeg-made files compared with ffprobe.

#include "container/avi/AviTypes.h"
#include "container/tests/AviTestFiles.h"
#include "mediainfo/AviChunkProbe.h"
#include "mediainfo/AviProber.h"
#include "mediainfo/AviSameChk.h"
#include "mediainfo/CompareMediaInfo.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/SameCheck.h"
#include "mediainfo/SeekKeyAVI.h"
#include "testsupport/Fixtures.h"
#include "testsupport/Mutator.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace orv {
namespace {

using test::Bytes;
using test::avi::Le32At;
using test::avi::PutLe16At;
using test::avi::PutLe32At;
using test::avi::Tag;

QString Q(const std::string& s) { return QString::fromStdString(s); }

const test::avi::Kind& KindNamed(const std::string& name) {
  for (const auto& k : test::avi::Kinds()) {
    if (name == k.name) return k;
  }
  return test::avi::Kinds()[0];
}

// The file with its video stream header's rate and scale and the main
// header's frame duration set to `rate`, `scale` and `usPerFrame`.
Bytes WithVideoTiming(Bytes b, uint32_t rate, uint32_t scale, uint32_t usPerFrame) {
  const auto cs = test::avi::Chunks(b);
  const auto* strh = test::avi::Find(cs, Tag("strh"));
  const auto* avih = test::avi::Find(cs, Tag("avih"));
  PutLe32At(b, strh->at + 8 + 20, scale);
  PutLe32At(b, strh->at + 8 + 24, rate);
  PutLe32At(b, avih->at + 8, usPerFrame);
  return b;
}

struct Flags {
  uint8_t avi = 9, idx1 = 9, avix = 9, indx = 9, odml = 9;
};
Flags Probe(const std::string& path) {
  Flags f;
  ProbeAviChunks(Q(path), &f.avi, &f.idx1, &f.avix, &f.indx, &f.odml);
  return f;
}

TEST(AviChunkProbe, FlagsOfPlainOpenDmlAndOtherFiles) {
  const std::string plain = test::avi::MakeAvi(test::avi::Kinds()[0]);
  Flags f = Probe(plain);
  EXPECT_EQ((std::vector<int>{f.avi, f.idx1, f.avix, f.indx, f.odml}), (std::vector<int>{1, 1, 0, 0, 0}));
  const Bytes bytes = test::ReadFileBytes(plain);
  f = Probe(test::MakeByteFixture(test::avi::MakeOpenDml(bytes, true), "avi"));
  EXPECT_EQ((std::vector<int>{f.avi, f.idx1, f.avix, f.indx, f.odml}), (std::vector<int>{1, 1, 1, 1, 1}));
  f = Probe(test::MakeByteFixture(test::avi::MakeOpenDml(bytes, false), "avi"));
  EXPECT_EQ((std::vector<int>{f.avi, f.idx1, f.avix, f.indx, f.odml}), (std::vector<int>{1, 0, 1, 1, 1}));
  // A size of 0x80000000 or more stops the walk: the index behind it is absent.
  Bytes huge = bytes;
  const auto cs = test::avi::Chunks(huge);
  PutLe32At(huge, test::avi::Find(cs, Tag("LIST"), Tag("movi"))->at + 4, 0x80000000u);
  EXPECT_EQ(Probe(test::MakeByteFixture(huge, "avi")).idx1, 0);
  const std::string wav = test::MakeFixture({"-f", "lavfi", "-i", "sine=duration=0.2"}, "wav");
  f = Probe(wav);
  EXPECT_EQ((std::vector<int>{f.avi, f.idx1, f.avix, f.indx, f.odml}), (std::vector<int>{0, 0, 0, 0, 0}));
  f = Probe("/nonexistent/file.avi");
  EXPECT_EQ(f.avi, 0);
}

TEST(AviChunkProbe, VideoFrameRate) {
  const std::string plain = test::avi::MakeAvi(test::avi::Kinds()[1]);
  float fps = -1;
  GetAviVideoFrameRate(Q(plain), &fps);
  EXPECT_FLOAT_EQ(fps, 25.0f);
  // A scale of 0 in the stream header: the frame duration of the main header serves.
  const Bytes noScale = WithVideoTiming(test::ReadFileBytes(plain), 25, 0, 40000);
  GetAviVideoFrameRate(Q(test::MakeByteFixture(noScale, "avi")), &fps);
  EXPECT_FLOAT_EQ(fps, 25.0f);
  const std::string wav = test::MakeFixture({"-f", "lavfi", "-i", "sine=duration=0.2"}, "wav");
  GetAviVideoFrameRate(Q(wav), &fps);
  EXPECT_EQ(fps, 0.0f);
}

TEST(AviProber, FfmpegFilesAreDescribedLikeFfprobeSeesThem) {
  for (const auto& kind : test::avi::Kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string path = test::avi::MakeAvi(kind);
    KsMediaInfo info;
    ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
    EXPECT_EQ(info.MediaL, kProberAvi);
    EXPECT_EQ(info.MediaT, kFamilyAvi);
    ASSERT_TRUE(info.Twin);
    EXPECT_EQ(info.Twin->MediaL, kProberFFmpeg);
    EXPECT_EQ(info.Seekable, 1);
    ASSERT_EQ(info.StreamCount, 2u);
    EXPECT_EQ(info.VideoStreams, 1);
    EXPECT_EQ(info.AudioStreams, 1);
    EXPECT_EQ(info.CountedStreams, 2);
    const KsMediaStreamInfo* v = info.Stream(0);
    const KsMediaStreamInfo* a = info.Stream(1);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->Type, kStreamVideo);
    EXPECT_EQ(a->Type, kStreamAudio);
    EXPECT_EQ(v->Width, 96);
    EXPECT_EQ(v->Height, 64);
    EXPECT_EQ(v->Fps1000, 25000);
    EXPECT_EQ(info.V_FPS, info.Twin->V_FPS);
    const auto probe = test::avi::StreamLines(path);
    ASSERT_EQ(probe.size(), 2u);
    std::string tag;
    for (int i = 0; i < 4; ++i) tag += char(uint8_t(v->FourCC >> (8 * i)));
    EXPECT_EQ(probe[0].substr(0, probe[0].find(',', 6)), "video," + tag);
    EXPECT_GE(a->Format.size(), 18u);
    // Durations from the headers, as ffprobe gives them.
    const auto duration = test::avi::Lines(
        test::Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0"}, path));
    ASSERT_EQ(duration.size(), 1u);
    EXPECT_EQ(v->Duration, std::llround(std::stod(duration[0]) * 1e6));
    // The file lasts as long as its longest stream that states its length
    // (sound stored a frame a chunk runs past the last picture here).
    const auto format = test::avi::Lines(test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, path));
    ASSERT_EQ(format.size(), 1u);
    EXPECT_NEAR(double(info.Duration), std::stod(format[0]) * 1e6, 1.0);
    EXPECT_GE(info.Duration, v->Duration);
    const bool h264 = std::string(kind.name).rfind("h264", 0) == 0;
    EXPECT_EQ(info.KeyVS, h264 ? 1 : 0);
    if (std::string(kind.name) == "h264_inband_ac3") {
      // The parameter sets come from a keyframe of the stream itself.
      EXPECT_FALSE(v->RawSps.empty());
      EXPECT_EQ(v->ParsedSps.size(), 1200u);
      EXPECT_EQ(v->ParsedPps.size(), 552u);
      EXPECT_NE(v->Signature, 0u);
      // AC-3 is stored without a sample width.
      EXPECT_EQ(a->Format[14] | (a->Format[15] << 8), 0);
    }
    // Probing the same path again keeps the twin; the same-check accepts it.
    KsMediaInfo again;
    ASSERT_TRUE(ProbeAviFile(Q(path), &again));
    KsMISameChk check;
    EXPECT_TRUE(CompareMediaInfo(&info, &again, &check));
  }
}

// A video stream header without rate and scale (and no main-header frame
// time to stand in) still probes as AVI: the record takes 1 for each, states
// no frame rate and keeps no duration from an earlier probe; a crafted rate
// far beyond any frame rate is clamped, never converted out of range.
TEST(AviProber, ZeroOrCraftedTimingStaysWithThisProber) {
  const std::string good = test::avi::MakeAvi(KindNamed("mjpeg_pcm"));
  const Bytes noTiming = WithVideoTiming(test::ReadFileBytes(good), 0, 0, 0);
  const std::string bad = test::MakeByteFixture(noTiming, "avi");
  KsMediaInfo info;
  ASSERT_TRUE(ProbeAviFile(Q(good), &info));
  ASSERT_GT(info.Duration, 0);
  ASSERT_TRUE(ProbeAviFile(Q(bad), &info));
  EXPECT_EQ(info.Duration, 0);
  EXPECT_EQ(info.MediaT, kFamilyAvi);
  ASSERT_GE(info.StreamCount, 1u);
  EXPECT_EQ(info.Stream(0)->Rate, 1u);
  EXPECT_EQ(info.Stream(0)->Scale, 1u);
  EXPECT_EQ(info.Stream(0)->Fps1000, 0);
  KsMediaInfo viaDispatcher;
  ASSERT_TRUE(ProbeMediaFile(Q(bad), &viaDispatcher, nullptr));
  EXPECT_EQ(viaDispatcher.MediaL, kProberAvi);
  const Bytes crafted = WithVideoTiming(test::ReadFileBytes(good), 4000000000u, 1, 0);
  ASSERT_TRUE(ProbeAviFile(Q(test::MakeByteFixture(crafted, "avi")), &info));
  EXPECT_EQ(info.Stream(0)->Fps1000, INT32_MAX);
  // A file without a legacy index is not seekable without a rebuild.
  const std::string noIndex = test::MakeByteFixture(test::avi::WithoutIdx1(test::ReadFileBytes(good)), "avi");
  ASSERT_TRUE(ProbeAviFile(Q(noIndex), &info));
  EXPECT_EQ(info.Seekable, 0);
  EXPECT_FALSE(ProbeAviFile(Q("/nonexistent.avi"), &info));
  EXPECT_FALSE(ProbeAviFile(Q(good), nullptr));
}

// ---------------------------------------------------------------------------
// Same-check and rows on hand-made records.

Bytes Wave(uint16_t tag, uint32_t rate, uint32_t avg, uint16_t align, size_t size = 18) {
  Bytes f(size, 0);
  PutLe16At(f, 0, tag);
  PutLe16At(f, 2, 2);
  PutLe32At(f, 4, rate);
  PutLe32At(f, 8, avg);
  PutLe16At(f, 12, align);
  PutLe16At(f, 14, 16);
  return f;
}

void Fill(KsMediaInfo& info, const Bytes& audioFormat, uint32_t videoFourCC = MakeFourCC("XVID")) {
  info.Reset();
  info.MediaL = kProberAvi;
  info.MediaT = kFamilyAvi;
  info.AllocStreams(2);
  KsMediaStreamInfo* v = info.GetOrCreateStream(0);
  v->Type = kStreamVideo;
  v->FourCC = videoFourCC;
  FoldStreamFourCC(v);
  v->Fps1000 = 25000;
  v->Width = 96;
  v->Height = 64;
  v->Format.assign(40, 0);
  KsMediaStreamInfo* a = info.GetOrCreateStream(1);
  a->Index = 1;
  a->Type = kStreamAudio;
  a->Rate = 44100;
  a->Scale = 1;
  a->Fps1000 = 44100000;
  a->Format = audioFormat;
  info.VideoStreams = info.AudioStreams = 1;
  info.CountedStreams = 2;
}

class AviSameCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { test::OpenShippedEnglish(); }
  void TearDown() override { FreeLanguage(); }
};

TEST_F(AviSameCheckTest, AudioRulesAndTheRowsOfTheDifferingPair) {
  struct Case {
    const char* name;
    Bytes base, other;
    bool same;
    int fieldRows;  // rows after the format row
  };
  const Case cases[] = {
      {"mp3 average rate", Wave(0x55, 44100, 16000, 1), Wave(0x55, 44100, 12000, 1), true, 0},
      {"ac3 block align", Wave(0x2000, 48000, 24000, 1536), Wave(0x2000, 48000, 24000, 768), true, 0},
      {"pcm sample rate", Wave(1, 44100, 176400, 4), Wave(1, 48000, 192000, 4), false, 0},
      {"pcm byte rate only", Wave(1, 44100, 176400, 4), Wave(1, 44100, 176000, 4), false, 1},
      {"extensible, short block", Wave(0xFFFE, 44100, 176400, 4), Wave(0xFFFE, 44100, 176000, 4), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KsMediaInfo b, n;
    Fill(b, c.base);
    Fill(n, c.other);
    KsMISameChk check;
    check.Base = &b;
    check.New = &n;
    EXPECT_EQ(AviSameCheck(&check), c.same);
    if (c.same) continue;
    ASSERT_EQ(check.BaseStream, b.Stream(1));
    MediaDiffRows rows;
    AddAviDifferenceRows(&check, &rows);
    const int format = int(rows.Names.indexOf(GetLangText(QStringLiteral("Base"), QStringLiteral("Audio")) +
                                              QStringLiteral(" ") +
                                              GetLangText(QStringLiteral("Base"), QStringLiteral("Format"))));
    ASSERT_GE(format, 0) << rows.Names.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(rows.SameFlags[format], QStringLiteral("0"));
    EXPECT_EQ(rows.Count() - format - 1, c.fieldRows) << rows.Names.join(QLatin1Char('|')).toStdString();
  }
}

TEST_F(AviSameCheckTest, StreamCountsCodecsAndTheMatcherPreference) {
  KsMediaInfo b, n;
  Fill(b, Wave(0x55, 44100, 16000, 1));
  Fill(n, Wave(0x55, 44100, 16000, 1), MakeFourCC("xvid"));
  KsMISameChk check;
  check.Base = &b;
  check.New = &n;
  EXPECT_TRUE(AviSameCheck(&check));  // FourCCs differing in case fold alike
  Fill(n, Wave(0x55, 44100, 16000, 1), MakeFourCC("MJPG"));
  EXPECT_FALSE(AviSameCheck(&check));
  MediaDiffRows rows;
  AddAviDifferenceRows(&check, &rows);
  ASSERT_GE(rows.Count(), 3);
  EXPECT_TRUE(rows.BaseValues.contains(QStringLiteral("XVID")));
  EXPECT_TRUE(rows.NewValues.contains(QStringLiteral("MJPG")));

  // One more audio stream: refused at once, no rows.
  KsMediaInfo three;
  Fill(three, Wave(0x55, 44100, 16000, 1));
  three.AudioStreams = 2;
  check.New = &three;
  EXPECT_FALSE(AviSameCheck(&check));
  MediaDiffRows none;
  AddAviDifferenceRows(&check, &none);
  EXPECT_EQ(none.Count(), 0);

  // The matcher prefers a candidate that agrees in every respect.
  KsMediaInfo other;
  other.AllocStreams(2);
  for (uint32_t i = 0; i < 2; ++i) {
    KsMediaStreamInfo* s = other.GetOrCreateStream(i);
    *s = *b.Stream(0);
    s->Index = int32_t(i);
  }
  other.Stream(0)->FourCC = MakeFourCC("xvid");
  EXPECT_EQ(FindMatchingAviStream(b.Stream(0), &other), 1);
  EXPECT_EQ(FindMatchingAviStream(b.Stream(0), &other), 0);  // the marked one is taken
  EXPECT_EQ(FindMatchingAviStream(b.Stream(0), &other), -1);
  EXPECT_EQ(MatchAviStream(nullptr, &other, 0), -1);
}

TEST_F(AviSameCheckTest, TwoAviFilesOfDifferentCodecsShowTheirRows) {
  KsMediaInfo a, b;
  ASSERT_TRUE(ProbeMediaFile(Q(test::avi::MakeAvi(KindNamed("xvid_mp3"))), &a, nullptr));
  ASSERT_TRUE(ProbeMediaFile(Q(test::avi::MakeAvi(KindNamed("msmpeg4v3_mp3"))), &b, nullptr));
  KsMISameChk check;
  EXPECT_FALSE(CompareMediaInfo(&a, &b, &check));
  EXPECT_EQ(check.Base, &a);  // both AVI: compared by the AVI rules
  MediaDiffRows rows;
  BuildMediaDifferenceRows(&check, &rows);
  EXPECT_TRUE(rows.BaseValues.contains(QStringLiteral("XVID")));
  EXPECT_TRUE(rows.NewValues.contains(QStringLiteral("MP43")));
}

// ---------------------------------------------------------------------------
// The keyframe index.

int32_t Ms(int64_t frame) { return int32_t(std::floor(frame * 40.0)); }

// The numbers, in the order pictures show, of a file's key pictures.
std::vector<int64_t> KeyPictureNumbers(const std::string& path) {
  std::vector<int64_t> out;
  int64_t n = 0;
  for (const auto& l : test::avi::Lines(
           test::Ffprobe({"-select_streams", "v:0", "-show_entries", "frame=key_frame", "-of", "csv=p=0"}, path))) {
    if (std::atoi(l.c_str()) == 1) out.push_back(n);
    ++n;
  }
  return out;
}

// The index's key times are the times the key pictures show: MPEG-4 Part 2
// keys stored in decode order (XviD with B-frames) show after the B-frames
// stored behind them, two pictures later than they are stored.
TEST(SeekKeyAVI, AnswersAgreeWithFfprobe) {
  for (const auto& kind : test::avi::Kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string path = test::avi::MakeAvi(kind);
    SMediaSeekKeyAVIClass index;
    ASSERT_TRUE(index.Open(Q(path)));
    EXPECT_EQ(index.Kind, kSeekKeyAvi);
    EXPECT_EQ(index.AviIndexMissing, 0);
    EXPECT_EQ(index.AviKeyFlagsUnreliable, 0);
    EXPECT_FLOAT_EQ(index.FrameRate, 25.0f);
    EXPECT_EQ(index.FrameMs, 40);
    EXPECT_EQ(index.AllKeyFrames, std::string(kind.name) == "mjpeg_pcm" ? 1 : 0);
    EXPECT_EQ(index.PrevKeyTime(0), -40);
    const bool reorders = std::string(kind.name) == "xvid_mp3";
    const auto keys = reorders ? KeyPictureNumbers(path) : test::avi::SkipNoKeyTimes(path);
    ASSERT_FALSE(keys.empty());
    if (reorders) {
      EXPECT_NE(keys, test::avi::KeyPacketDts(path));
    }
    for (int64_t f = 0; f < 50; ++f) {
      const int32_t t = Ms(f) + 5;  // inside frame f
      const auto next = std::upper_bound(keys.begin(), keys.end(), f);
      const auto prev = std::lower_bound(keys.begin(), keys.end(), f);
      EXPECT_EQ(index.NextKeyTime(t), next == keys.end() ? -40 : Ms(*next)) << f;
      EXPECT_EQ(index.FindKeyTime(t), index.NextKeyTime(t));
      EXPECT_EQ(index.PrevKeyTime(t), prev == keys.begin() ? -40 : Ms(*(prev - 1))) << f;
      EXPECT_EQ(index.FrameTime(t), Ms(f));
      EXPECT_EQ(index.NextFrameTime(t), Ms(f + 1));
    }
    index.Close();
    EXPECT_EQ(index.Opened, 0);
    EXPECT_EQ(index.FrameTime(0), -1);
  }
}

TEST(SeekKeyAVI, IndexlessFilesAndUnreliableFlags) {
  const std::string plain = test::avi::MakeAvi(KindNamed("h264_inband_ac3"));
  const Bytes bytes = test::ReadFileBytes(plain);
  SMediaSeekKeyAVIClass index;
  // Without any index this kind does not take the file.
  EXPECT_FALSE(index.Open(Q(test::MakeByteFixture(test::avi::WithoutIdx1(bytes), "avi"))));
  // An OpenDML file without the legacy index serves.
  EXPECT_TRUE(index.Open(Q(test::MakeByteFixture(test::avi::MakeOpenDml(bytes, false), "avi"))));
  // A file that states no timing is timed as the AVI reader and producers
  // time it, at 15 frames a second.
  ASSERT_TRUE(index.Open(Q(test::MakeByteFixture(WithVideoTiming(bytes, 0, 0, 0), "avi"))));
  EXPECT_FLOAT_EQ(index.FrameRate, 15.0f);
  EXPECT_EQ(index.FrameMs, 66);
  // The first flagged keyframe after frame 0 is a P frame.
  Bytes lying = bytes;
  const auto cs = test::avi::Chunks(lying);
  const auto* idx = test::avi::Find(cs, Tag("idx1"));
  int video = 0;
  for (size_t p = idx->at + 8; p + 16 <= idx->at + 8 + idx->size; p += 16) {
    if (char(Le32At(lying, p) >> 16) != 'd') continue;
    if (video++ == 1) PutLe32At(lying, p + 4, Le32At(lying, p + 4) | 0x10);
  }
  ASSERT_TRUE(index.Open(Q(test::MakeByteFixture(lying, "avi"))));
  EXPECT_EQ(index.AviKeyFlagsUnreliable, 1);
  EXPECT_FALSE(index.Open(Q("/nonexistent.avi")));
}

// A DV camcorder-style AVI: every picture is a key (none of the fourCCs the
// index takes as intra-only, so the answers come from the index's flags).
// The index answers every picture from the first on as a key.
TEST(SeekKeyAVI, DvFileAnswersEveryPictureAsAKey) {
  const std::string path = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-c:v", "dvvideo", "-t", "2"}, "avi");
  ASSERT_FALSE(path.empty());
  SMediaSeekKeyAVIClass index;
  ASSERT_TRUE(index.Open(Q(path)));
  EXPECT_EQ(index.AviKeyFlagsUnreliable, 0);
  EXPECT_EQ(index.FrameMs, 40);
  EXPECT_EQ(index.PrevKeyTime(5), -40);
  for (int64_t f = 0; f < 49; ++f) {
    const int32_t t = Ms(f) + 5;  // inside picture f
    EXPECT_EQ(index.NextKeyTime(t), Ms(f + 1)) << f;
    if (f > 0) {
      EXPECT_EQ(index.PrevKeyTime(t), Ms(f - 1)) << f;
    }
    EXPECT_EQ(index.FrameTime(t), Ms(f));
  }
  EXPECT_EQ(index.NextKeyTime(0), 40);
  EXPECT_EQ(index.PrevKeyTime(40), 0);
  EXPECT_EQ(index.PrevKeyTime(45), 0);
}

// ---------------------------------------------------------------------------

TEST(AviProberMutation, MutatedFilesNeverFaultTheProberOrTheIndex) {
  const Bytes plain = test::ReadFileBytes(test::avi::MakeAvi(KindNamed("h264_inband_ac3")));
  const auto cs = test::avi::Chunks(plain);
  const size_t movi = test::avi::Find(cs, Tag("LIST"), Tag("movi"))->at;
  test::TempDir dir;
  const std::string path = dir.file("m.avi");
  test::Mutator mutator(0x28A);
  int probed = 0;
  for (int round = 0; round < 120; ++round) {
    test::MutationPlan plan;
    plan.edits = test::InPlaceEdits();
    plan.maxEdits = 5;
    plan.headBytes = movi + 16;
    plan.regionBegin = plain.size() > 3000 ? plain.size() - 3000 : 0;
    test::WriteFileBytes(path, mutator.Mutate(plain, plan));
    KsMediaInfo info;
    probed += ProbeAviFile(Q(path), &info) ? 1 : 0;
    SMediaSeekKeyAVIClass index;
    if (index.Open(Q(path))) {
      for (int32_t t = -50; t < 2200; t += 37) {
        index.PrevKeyTime(t);
        index.NextKeyTime(t);
        index.NextFrameTime(t);
      }
    }
    Flags f = Probe(path);
    (void)f;
    float fps = 0;
    GetAviVideoFrameRate(Q(path), &fps);
  }
  EXPECT_GT(probed, 20);
}

}  // namespace
}  // namespace orv
