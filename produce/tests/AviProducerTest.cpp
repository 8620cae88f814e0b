// The AVI producers on files the ffmpeg program and the GStreamer muxer
// made: cuts and joins of MPEG-4 Part 2 (with B-frames) + MP3, MJPEG + PCM
// and H.264 (open GOPs too) + AC-3, MP3 or PCM read back by ffprobe, ffmpeg
// and the native reader; the re-index of damaged files; and runs whose
// writer fails leave no output behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <sstream>

#include "container/avi/AviFileAsync.h"
#include "container/avi/AviReader.h"
#include "bitstream/ParamSetTable.h"
#include "container/tests/AviTestFiles.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "produce/PdceLLessAvi.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct Kind {
  const char* name;
  std::vector<std::string> codec;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> k{
      {"xvid_mp3", {"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-g", "12", "-c:a", "libmp3lame", "-b:a", "64k"}},
      {"mjpeg_pcm", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}},
      {"h264_ac3",
       {"-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "ac3",
        "-b:a", "96k"}},
  };
  return k;
}

// audioSeconds: the audio's length when it differs from the video's; extra:
// codec options that override the kind's.
std::string Make(const Kind& k, const char* pattern, const char* seconds, const char* audioSeconds = nullptr,
                 const char* rate = "25", const std::vector<std::string>& extra = {}) {
  std::vector<std::string> a{"-f", "lavfi", "-i",
                             std::string(pattern) + "=size=96x64:rate=" + rate + ":duration=" + seconds, "-f",
                             "lavfi", "-i",
                             std::string("sine=frequency=440:sample_rate=44100:duration=") +
                                 (audioSeconds ? audioSeconds : seconds)};
  a.insert(a.end(), k.codec.begin(), k.codec.end());
  a.insert(a.end(), extra.begin(), extra.end());
  return test::MakeFixture(a, "avi");
}

struct Counts {
  int64_t frames = 0, keys = 0;
};

// Video frames and keyframes of [startMs, endMs) of a file (endMs 0: to the end).
Counts VideoCounts(const std::string& path, int32_t startMs = 0, int32_t endMs = 0) {
  Counts c;
  IAVIReadHandler* h = nullptr;
  if (CreateAVIReadHandlerAVI2(&h, Q(path), {}, {}, kAviIndexNever, 0) != S_OK) return c;
  std::unique_ptr<IAVIReadStream> s(h->GetStream(streamtypeVIDEO, 0));
  if (s) {
    const int64_t a = s->TimeToSample(startMs);
    const int64_t b = endMs > 0 ? std::min<int64_t>(s->TimeToSample(endMs), s->End()) : s->End();
    for (int64_t i = a; i < b; ++i) {
      ++c.frames;
      c.keys += s->IsKeyFrame(int32_t(i));
    }
  }
  s.reset();
  ReleaseAVIReadHandler(&h);
  return c;
}

// The picture type of the video frame stored at ms, kPictureNone when unknown.
int32_t PictureTypeAt(const std::string& path, int32_t ms) {
  int32_t type = kPictureNone;
  IAVIReadHandler* h = nullptr;
  if (CreateAVIReadHandlerAVI2(&h, Q(path), {}, {}, kAviIndexNever, 0) != S_OK) return type;
  std::unique_ptr<IAVIReadStream> s(h->GetStream(streamtypeVIDEO, 0));
  AVISTREAMINFOW info{};
  void* fmt = nullptr;
  int32_t fmtSize = 0;
  if (s && s->ReadInfoAndFormat(&info, sizeof info, 0, &fmt, &fmtSize) == S_OK) {
    BitstreamHeaderInfo header{};
    BitstreamParseHeader(info.fccHandler, static_cast<const uint8_t*>(fmt), fmtSize, &header, false);
    std::vector<uint8_t> frame(1 << 20);
    int32_t bytes = 0, samples = 0;
    const int64_t n = s->TimeToSample(ms);
    if (n < s->End() && s->Read(n, 1, frame.data(), int32_t(frame.size()), &bytes, &samples) == S_OK)
      type = BitstreamGetFrameType(info.fccHandler, frame.data(), bytes, bytes, &header);
  }
  FreeAVIStreamFormat(&fmt);
  s.reset();
  ReleaseAVIReadHandler(&h);
  return type;
}

double StreamSeconds(const std::string& path, const char* which) {
  const std::string t =
      test::Ffprobe({"-select_streams", which, "-show_entries", "stream=duration", "-of", "csv=p=0"}, path);
  return std::atof(t.c_str());
}

// The audio's length as the sum of its packets' durations (ffprobe states no
// stream duration for PCM in AVI).
double AudioSeconds(const std::string& path) {
  double sum = 0;
  for (const auto& l : test::avi::Lines(test::Ffprobe(
           {"-select_streams", "a:0", "-show_entries", "packet=duration_time", "-of", "csv=p=0"}, path))) {
    sum += std::atof(l.c_str());
  }
  return sum;
}

struct RunResult {
  HRESULT hr = E_FAIL;
  std::vector<QString> log;
  std::vector<SPdceClipInfo> done;
  std::vector<std::pair<int, size_t>> progress;  // per mille, and the log lines written before it
};

RunResult Join(const std::vector<std::tuple<std::string, int32_t, int32_t>>& clips, const std::string& out) {
  RunResult r;
  SPdceLLessAvi p;
  PdceClipList list;
  for (const auto& [file, start, end] : clips) {
    auto c = std::make_unique<SPdceClipInfo>();
    c->FileName = Q(file);
    c->StartTime = start;
    c->EndTime = end;
    c->TotalTime = end;
    list.push_back(std::move(c));
  }
  p.Clips = &list;
  p.DestinationPath = Q(out);
  p.WarningPauseMs = 0;
  p.LogSink = [&](const QString& l) { r.log.push_back(l); };
  p.ClipDoneSink = [&](SPdceClipInfo* c) { r.done.push_back(*c); };
  p.ProgressSink = [&](int permille) { r.progress.emplace_back(permille, r.log.size()); };
  r.hr = p.Run();
  return r;
}

RunResult Reindex(const std::string& src, const std::string& out) {
  RunResult r;
  SPdceReindexAvi p;
  p.SourcePath = Q(src);
  p.DestinationPath = Q(out);
  p.WarningPauseMs = 0;
  p.LogSink = [&](const QString& l) { r.log.push_back(l); };
  r.hr = p.Run();
  return r;
}

size_t CountLines(const RunResult& r, const char* part) {
  size_t n = 0;
  for (const QString& l : r.log) n += l.contains(QString::fromUtf8(part));
  return n;
}

// Overwrites the size field of the chunks (by their data position) with a
// size no chunk of the file can have.
void BreakChunkSizes(test::Bytes& b, const std::vector<size_t>& dataAt) {
  for (size_t at : dataAt) test::avi::PutLe32At(b, at - 4, 0x7FFFFF00u);
}

std::string LogText(const RunResult& r) {
  std::string s;
  for (const QString& l : r.log) s += l.toStdString() + "\n";
  return s;
}

void ExpectReadable(const std::string& out, const Counts& expected, double seconds) {
  EXPECT_EQ(test::DecodeErrors(out), "");
  const Counts got = VideoCounts(out);
  EXPECT_EQ(got.frames, expected.frames);
  EXPECT_EQ(got.keys, expected.keys);
  EXPECT_NEAR(StreamSeconds(out, "v:0"), seconds, 0.041);
  EXPECT_NEAR(AudioSeconds(out), seconds, 0.08);
}

TEST(AviProducer, CutAndJoinReadBackEverywhere) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const std::string a = Make(k, "testsrc", "6");
    const std::string b = Make(k, "testsrc2", "4");
    const std::string c = Make(k, "testsrc", "2");

    // A cut from 2 to 5 s starts on the keyframe at or before 2 s.
    const std::string cut = dir.file(std::string(k.name) + "_cut.avi");
    const RunResult r1 = Join({{a, 2000, 5000}}, cut);
    ASSERT_EQ(r1.hr, S_OK) << LogText(r1);
    EXPECT_EQ(r1.log.back(), "Completed");
    ASSERT_EQ(r1.done.size(), 1u);
    const int32_t s1 = r1.done[0].AdjustedStart;
    EXPECT_LE(s1, 2000);
    EXPECT_EQ(VideoCounts(a, s1, s1 + 40).keys, 1);  // 40 ms: one frame
    // The end moves past B-frames stored after the last frame asked for only
    // when that frame is itself a B-frame (they are shown before the
    // reference frame it waits for). Where the last frame asked for is the
    // reference frame that the B-frames stored after 5 s refer to, it is
    // shown after them, past the end: the cut keeps its end and that frame
    // becomes an empty frame.
    const int32_t e1 = r1.done[0].EndTime;
    EXPECT_GE(e1, 5000);
    for (int32_t t = 5000; t < e1; t += 40) {
      EXPECT_EQ(PictureTypeAt(a, t), kPictureB) << t;
    }
    if (std::string(k.name) == "xvid_mp3") {
      ASSERT_EQ(PictureTypeAt(a, 5000), kPictureB) << "the fixture has B-frames after 5 s";
      EXPECT_EQ(e1, 5000);
      EXPECT_EQ(PictureTypeAt(cut, e1 - s1 - 40), kPictureNone) << "the last frame is empty";
    } else {
      EXPECT_NE(PictureTypeAt(a, e1), kPictureB);
    }
    ExpectReadable(cut, VideoCounts(a, s1, e1), (e1 - s1) / 1000.0);

    // Two cuts and a whole file.
    const std::string joined = dir.file(std::string(k.name) + "_join.avi");
    const RunResult r2 = Join({{a, 2000, 5000}, {b, 1000, 3000}, {c, 0, 0}}, joined);
    ASSERT_EQ(r2.hr, S_OK) << LogText(r2);
    ASSERT_EQ(r2.done.size(), 3u);
    Counts want;
    double seconds = 0;
    for (const SPdceClipInfo& d : r2.done) {
      const Counts part = VideoCounts(d.FileName.toStdString(), d.AdjustedStart, d.EndTime);
      want.frames += part.frames;
      want.keys += part.keys;
      seconds += (d.EndTime - d.AdjustedStart) / 1000.0;
    }
    ExpectReadable(joined, want, seconds);
  }
}

// A clip whose audio ends before or after its video: the next clip's audio is
// moved (or its first part repeated) so that the joined audio stays in step
// with the joined video instead of drifting by the difference.
TEST(AviProducer, JoinKeepsAudioInStepWithVideo) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const Kind& k = Kinds()[1];  // MJPEG + PCM: every frame a keyframe, audio exact to the sample
  const std::string shortAudio = Make(k, "testsrc", "3", "2.9");
  const std::string longAudio = Make(k, "testsrc", "3", "3.1");
  const std::string second = Make(k, "testsrc2", "6");
  struct Case {
    const char* name;
    const std::string& first;
    int32_t start, end;
  };
  const Case cases[] = {
      {"short audio, later clip takes earlier audio", shortAudio, 2000, 4000},
      {"short audio, clip at the file start repeats its first audio", shortAudio, 0, 2000},
      {"long audio, later clip starts its audio later", longAudio, 2000, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("aligned.avi");
    const RunResult r = Join({{c.first, 0, 0}, {second, c.start, c.end}}, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    EXPECT_NEAR(AudioSeconds(out), 5.0, 0.035);
    EXPECT_NEAR(StreamSeconds(out, "v:0"), 5.0, 0.001);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

// Clips whose starts move back to their keyframes copy more than their
// marks: the progress counts what is copied, so the first of two equal clips
// ends near the middle, not at the end.
TEST(AviProducer, ProgressCountsStartsMovedBackToTheirKeys) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  // A key every 2 s; each clip starts 1.9 s past one and lasts 2 s.
  const std::string src = Make(Kinds()[0], "testsrc", "8", nullptr, "25", {"-g", "50", "-bf", "0"});
  const std::string out = dir.file("moved.avi");
  const RunResult r = Join({{src, 1900, 3900}, {src, 3900, 5900}}, out);
  ASSERT_EQ(r.hr, S_OK) << LogText(r);
  ASSERT_EQ(r.done.size(), 2u);
  ASSERT_NEAR(r.done[1].AdjustedStart, 2000, 50) << LogText(r);  // the encoder puts that key at 2.04 s
  size_t secondClip = 0;
  for (size_t i = 0; i < r.log.size(); ++i)
    if (r.log[i] == "Clip 2") secondClip = i;
  ASSERT_GT(secondClip, 0u) << LogText(r);
  int before = 0;
  for (const auto& [permille, lines] : r.progress)
    if (lines <= secondClip) before = std::max(before, permille);
  EXPECT_GT(before, 350);
  EXPECT_LT(before, 800);
}

// Stop while the re-index scans a file ends the scan there: the scan reports
// no more progress, the run fails and leaves no output.
TEST(AviProducer, StopEndsTheIndexScan) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[1], "testsrc", "4");
  const std::string out = dir.file("fixed.avi");
  SPdceReindexAvi p;
  p.SourcePath = Q(src);
  p.DestinationPath = Q(out);
  std::vector<QString> log;
  p.LogSink = [&](const QString& l) { log.push_back(l); };
  int afterStop = -1;
  p.ProgressSink = [&](int) {
    if (afterStop < 0) {
      p.Stop();
      afterStop = 0;
    } else {
      ++afterStop;
    }
  };
  EXPECT_EQ(p.Run(), E_FAIL);
  EXPECT_EQ(log.back(), "Failure");
  EXPECT_LE(afterStop, 2);  // the report that meets the stop, and the scan's closing one
  EXPECT_EQ(QDir(Q(dir.path())).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// A file whose idx1 was cut off, and one whose middle was overwritten, come
// out of the re-index whole enough for ffprobe to read them to the end.
TEST(AviProducer, ReindexRepairsDamagedFiles) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[0], "testsrc", "4");
  const test::Bytes plain = test::ReadFileBytes(src);
  const auto chunks = test::avi::Chunks(plain);
  const auto* idx = test::avi::Find(chunks, test::avi::Tag("idx1"));
  const auto* movi = test::avi::Find(chunks, test::avi::Tag("LIST"), test::avi::Tag("movi"));
  ASSERT_TRUE(idx && movi);
  test::Bytes noIndex(plain.begin(), plain.begin() + std::ptrdiff_t(idx->at));
  test::Bytes overwritten = plain;
  const size_t middle = movi->at + movi->size / 2;
  std::fill(overwritten.begin() + std::ptrdiff_t(middle), overwritten.begin() + std::ptrdiff_t(middle + 3000), 0xEE);
  for (const auto& [name, bytes] : {std::pair{"cut", noIndex}, std::pair{"overwritten", overwritten}}) {
    SCOPED_TRACE(name);
    const std::string damaged = dir.write(std::string(name) + ".avi", std::string(bytes.begin(), bytes.end()));
    const std::string out = dir.file(std::string(name) + "_fixed.avi");
    SPdceReindexAvi p;
    p.SourcePath = Q(damaged);
    p.DestinationPath = Q(out);
    std::vector<QString> log;
    p.LogSink = [&](const QString& l) { log.push_back(l); };
    ASSERT_EQ(p.Run(), S_OK);
    EXPECT_EQ(log.back(), "Completed");
    const test::Bytes fixed = test::ReadFileBytes(out);
    EXPECT_TRUE(test::avi::Find(test::avi::Chunks(fixed), test::avi::Tag("idx1")));
    const double secs = std::atof(test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, out).c_str());
    EXPECT_GT(secs, std::string(name) == "cut" ? 3.9 : 3.0);
    std::string err;
    test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", out, "-map", "0:a", "-f", "null", "-"},
                     &err, true);
    EXPECT_EQ(err, "");
  }
}

// A file whose video states no rate or scale (stream header and main header
// both 0) stays with the AVI prober and producers: the record shows rate and
// scale 1 and no frame rate, and the re-index copies every frame at the
// reader's 15 frames a second.
TEST(AviProducer, VideoWithoutRateOrScaleIsCopiedAtFifteenPerSecond) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[1], "testsrc", "2");
  test::Bytes bytes = test::ReadFileBytes(src);
  const auto chunks = test::avi::Chunks(bytes);
  const auto* strh = test::avi::Find(chunks, test::avi::Tag("strh"));
  const auto* avih = test::avi::Find(chunks, test::avi::Tag("avih"));
  ASSERT_TRUE(strh && avih);
  test::avi::PutLe32At(bytes, strh->at + 8 + 20, 0);  // dwScale
  test::avi::PutLe32At(bytes, strh->at + 8 + 24, 0);  // dwRate
  test::avi::PutLe32At(bytes, avih->at + 8, 0);       // microseconds per frame
  const std::string untimed = dir.write("untimed.avi", std::string(bytes.begin(), bytes.end()));
  KsMediaInfo info;
  ASSERT_TRUE(ProbeMediaFile(Q(untimed), &info, nullptr));
  EXPECT_EQ(info.MediaL, kProberAvi);
  ASSERT_GE(info.StreamCount, 1u);
  EXPECT_EQ(info.Stream(0)->Rate, 1u);
  EXPECT_EQ(info.Stream(0)->Scale, 1u);
  EXPECT_EQ(info.Stream(0)->Fps1000, 0);
  const std::string out = dir.file("reindexed.avi");
  const RunResult r = Reindex(untimed, out);
  ASSERT_EQ(r.hr, S_OK) << LogText(r);
  EXPECT_EQ(VideoCounts(out).frames, 50);
  EXPECT_EQ(test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of",
                           "csv=p=0"},
                          out),
            "15/1\n");
  EXPECT_EQ(test::DecodeErrors(out), "");
}

// Later clips are matched to the first clip's streams by what they hold, not
// by where they are stored; a clip lacking one of them cannot be joined.
TEST(AviProducer, LaterClipsAreMatchedByStream) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string first = Make(Kinds()[1], "testsrc", "2");
  const std::string swapped = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=2", "-map", "1:a", "-map", "0:v", "-c:v", "mjpeg", "-c:a",
       "pcm_s16le"},
      "avi");
  const std::string videoOnly =
      test::MakeFixture({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=2", "-c:v", "mjpeg"}, "avi");
  {
    const std::string out = dir.file("swapped.avi");
    const RunResult r = Join({{first, 0, 0}, {swapped, 0, 0}}, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    EXPECT_NEAR(StreamSeconds(out, "v:0"), 4.0, 0.001);
    EXPECT_NEAR(AudioSeconds(out), 4.0, 0.035);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
  const RunResult r = Join({{first, 0, 0}, {videoOnly, 0, 0}}, dir.file("mismatch.avi"));
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_NE(std::find(r.log.begin(), r.log.end(),
                      QStringLiteral("Failed. Could not find input stream matching output stream.")),
            r.log.end())
      << LogText(r);
  EXPECT_EQ(r.log.back(), "Failure");
  EXPECT_FALSE(QFileInfo::exists(Q(dir.file("mismatch.avi"))));
}

// Two clips of a file without an index: the index is rebuilt by one scan,
// which the second clip uses again.
TEST(AviProducer, ClipsOfOneFileShareTheirIndex) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[1], "testsrc", "4");
  const test::Bytes plain = test::ReadFileBytes(src);
  const auto chunks = test::avi::Chunks(plain);
  const auto* idx = test::avi::Find(chunks, test::avi::Tag("idx1"));
  ASSERT_TRUE(idx);
  const std::string damaged = dir.write("noindex.avi", std::string(plain.begin(), plain.begin() + std::ptrdiff_t(idx->at)));
  const RunResult r = Join({{damaged, 0, 1000}, {damaged, 2000, 3000}, {src, 0, 1000}}, dir.file("out.avi"));
  ASSERT_EQ(r.hr, S_OK) << LogText(r);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), QStringLiteral("AVI Reconstructing ...")), 1) << LogText(r);
  EXPECT_NEAR(StreamSeconds(dir.file("out.avi"), "v:0"), 3.0, 0.001);
}

// Clips of one file share its reader; clips of byte-equal copies under other
// names each open their own. Both joins must write the same bytes, whatever
// came in between.
TEST(AviProducer, ClipsOfOneFileJoinLikeClipsOfCopies) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  for (const Kind& k : {Kinds()[0], Kinds()[2]}) {
    SCOPED_TRACE(k.name);
    const std::string f = Make(k, "testsrc", "6");
    const std::string g = Make(k, "testsrc2", "4");
    std::vector<std::string> copies;
    for (int i = 0; i < 3; ++i) {
      copies.push_back(dir.file(std::string(k.name) + std::to_string(i) + ".avi"));
      ASSERT_TRUE(QFile::copy(Q(f), Q(copies.back())));
    }
    // Starts and ends off the keyframes (every 0.48 s).
    const int32_t a0 = 2100, a1 = 3900, b0 = 500, b1 = 1700;
    using Clips = std::vector<std::tuple<std::string, int32_t, int32_t>>;
    const struct {
      const char* name;
      Clips shared, separate;
    } cases[] = {
        {"A B A of one file",
         {{f, a0, a1}, {f, b0, b1}, {f, a0, a1}},
         {{f, a0, a1}, {copies[0], b0, b1}, {copies[1], a0, a1}}},
        {"another file in between",
         {{f, a0, a1}, {g, b0, b1}, {f, a0, a1}, {f, b0, b1}},
         {{f, a0, a1}, {g, b0, b1}, {copies[1], a0, a1}, {copies[2], b0, b1}}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string shared = dir.file("shared.avi"), separate = dir.file("separate.avi");
      const RunResult rs = Join(c.shared, shared);
      const RunResult rc = Join(c.separate, separate);
      ASSERT_EQ(rs.hr, S_OK) << LogText(rs);
      ASSERT_EQ(rc.hr, S_OK) << LogText(rc);
      EXPECT_TRUE(test::ReadFileBytes(shared) == test::ReadFileBytes(separate));
      ASSERT_EQ(rs.done.size(), c.shared.size());
      ASSERT_EQ(rc.done.size(), c.shared.size());
      for (size_t i = 0; i < rs.done.size(); ++i) {
        EXPECT_EQ(rs.done[i].AdjustedStart, rc.done[i].AdjustedStart) << i;
        EXPECT_EQ(rs.done[i].EndTime, rc.done[i].EndTime) << i;
      }
      EXPECT_EQ(test::DecodeErrors(shared), "");
      QFile::remove(Q(shared));
      QFile::remove(Q(separate));
    }
  }
}

// An injected write error fails the run: no "Completed", no output, no
// temporary file, and an existing destination stays as it was.
TEST(AviProducer, WriterFailureLeavesNothing) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[1], "testsrc", "2");
  const std::string out = dir.write("out.avi", "old");
  avitest::SetAsyncWriteFailureAt(0x20000);
  const RunResult r = Join({{src, 0, 0}}, out);
  avitest::SetAsyncWriteFailureAt(0);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(r.log.back(), "Failure");
  EXPECT_EQ(test::ReadFileText(out), "old");
  EXPECT_EQ(QDir(Q(dir.path())).entryList(QDir::Files | QDir::Hidden), QStringList{"out.avi"});
}

// A cut of a 29.97 fps file (frame times not whole milliseconds) starts on
// the keyframe before it, which the output's first frame is, and decodes
// clean; the reported start is that keyframe's time.
TEST(AviProducer, NtscCutStartsOnItsKeyframe) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  for (const Kind* k : {&Kinds()[0], &Kinds()[2]}) {
    SCOPED_TRACE(k->name);
    // Keyframes every 25 frames: the one near 2 s starts at no whole millisecond.
    const std::string src = Make(*k, "testsrc", "5", nullptr, "30000/1001", {"-g", "25", "-sc_threshold", "0"});
    // The keyframe before 2.000 s, whose time is no whole millisecond.
    int64_t key = -1;
    {
      IAVIReadHandler* h = nullptr;
      ASSERT_EQ(CreateAVIReadHandlerAVI2(&h, Q(src), {}, {}, kAviIndexNever, 0), S_OK);
      std::unique_ptr<IAVIReadStream> v(h->GetStream(streamtypeVIDEO, 0));
      key = v->PrevKeyFrame(60);
      v.reset();
      ReleaseAVIReadHandler(&h);
    }
    ASSERT_GT(key, 30);
    ASSERT_NE(key * 1001 % 30, 0);
    const int32_t keyMs = int32_t(key * 1001 / 30);
    const std::string out = dir.file(std::string(k->name) + "_ntsc.avi");
    const RunResult r = Join({{src, 2000, 4000}}, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    ASSERT_EQ(r.done.size(), 1u);
    EXPECT_EQ(r.done[0].AdjustedStart, keyMs);
    EXPECT_EQ(PictureTypeAt(out, 0), kPictureI);
    EXPECT_EQ(test::DecodeErrors(out), "");
    const Counts got = VideoCounts(out), asked = VideoCounts(src, keyMs, r.done[0].EndTime);
    EXPECT_EQ(got.frames, asked.frames);
    EXPECT_EQ(got.keys, asked.keys);
    EXPECT_GE(got.frames, 4000 * 30 / 1001 - key);
  }
}

// The re-index is the repair tool: a file whose chunk headers were hit (20
// video and 20 audio chunks claim 2 GB each) comes out with the source's
// frame count, each damaged frame filled by the next readable one, each
// damaged audio chunk replaced by the next readable chunk (MP3, one frame a
// chunk) or by as much silence as its neighbour holds (PCM), so the sound
// keeps the source's length and stays in step with the picture; every repair
// is named in the log, and the result decodes.
TEST(AviProducer, ReindexRepairsHitChunkHeaders) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  for (const Kind* k : {&Kinds()[0], &Kinds()[1]}) {
    SCOPED_TRACE(k->name);
    const std::string src = Make(*k, "testsrc", "6");
    test::Bytes bytes = test::ReadFileBytes(src);
    std::vector<size_t> video, audio;
    for (const auto& e : test::avi::Idx1(bytes)) {
      (e.id == test::avi::Tag("00dc") ? video : audio).push_back(e.data);
    }
    ASSERT_EQ(video.size(), 150u);
    ASSERT_GT(audio.size(), 150u);
    std::vector<size_t> hit;
    for (size_t i = 0; i < 20; ++i) {
      hit.push_back(video[5 + i * 7]);
      hit.push_back(audio[4 + i * 7]);
    }
    BreakChunkSizes(bytes, hit);
    const std::string damaged = dir.write(std::string(k->name) + "_damaged.avi", std::string(bytes.begin(), bytes.end()));
    const std::string out = dir.file(std::string(k->name) + "_repaired.avi");
    const RunResult r = Reindex(damaged, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    EXPECT_EQ(r.log.back(), "Completed");
    EXPECT_EQ(CountLines(r, "Damaged chunk :"), 40u) << LogText(r);
    EXPECT_EQ(CountLines(r, "Video stream 0 : frame"), 20u) << LogText(r);
    EXPECT_EQ(CountLines(r, "Audio stream 1 : samples"), 20u) << LogText(r);
    EXPECT_EQ(CountLines(r, "left out"), 0u) << LogText(r);
    const Counts before = VideoCounts(src), after = VideoCounts(out);
    EXPECT_EQ(after.frames, before.frames);
    EXPECT_EQ(test::DecodeErrors(out), "");
    // Within one MP3 frame of the source's sound, and as far from the
    // picture's end as the source's sound is.
    constexpr double kFrame = 1152 / 44100.0;
    EXPECT_NEAR(AudioSeconds(out), AudioSeconds(src), kFrame);
    EXPECT_NEAR(AudioSeconds(out) - StreamSeconds(out, "v:0"), AudioSeconds(src) - StreamSeconds(src, "v:0"), kFrame);
  }
}

// A join whose file index gives five audio chunks sizes no chunk can have:
// each is replaced (next readable MP3 chunk, or silence for PCM) so the
// sound keeps its length and the join completes without leaving any out.
TEST(AviProducer, JoinFillsUnreadableAudioChunks) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  for (const Kind* k : {&Kinds()[0], &Kinds()[1]}) {
    SCOPED_TRACE(k->name);
    const std::string src = Make(*k, "testsrc", "3");
    test::Bytes bytes = test::ReadFileBytes(src);
    const auto chunks = test::avi::Chunks(bytes);
    const auto* idx = test::avi::Find(chunks, test::avi::Tag("idx1"));
    ASSERT_TRUE(idx);
    const size_t idxAt = idx->at;
    const auto entries = test::avi::Idx1(bytes);
    int sound = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].id == test::avi::Tag("01wb") && ++sound % 11 == 0 && sound <= 55) {
        test::avi::PutLe32At(bytes, idxAt + 8 + i * 16 + 12, 0x7FFFFF00u);
      }
    }
    ASSERT_GT(sound, 60);
    const std::string file = dir.write(std::string(k->name) + "_bad_sound.avi", std::string(bytes.begin(), bytes.end()));
    const std::string out = dir.file(std::string(k->name) + "_joined.avi");
    const RunResult r = Join({{file, 0, 3000}}, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    EXPECT_EQ(CountLines(r, "Audio stream 1 : samples"), 5u) << LogText(r);
    EXPECT_EQ(CountLines(r, "left out"), 0u) << LogText(r);
    EXPECT_EQ(VideoCounts(out).frames, 75);
    // As long as the same join of the undamaged source.
    const std::string whole = dir.file(std::string(k->name) + "_whole.avi");
    ASSERT_EQ(Join({{src, 0, 3000}}, whole).hr, S_OK);
    EXPECT_NEAR(AudioSeconds(out), AudioSeconds(whole), 1152 / 44100.0);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

// A list without clips completes, closes its log like every run and writes
// nothing.
TEST(AviProducer, EmptyClipListCompletesWithoutOutput) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string out = dir.file("nothing.avi");
  const RunResult r = Join({}, out);
  EXPECT_EQ(r.hr, S_OK);
  ASSERT_GE(r.log.size(), 2u);
  EXPECT_EQ(r.log[r.log.size() - 2], "");
  EXPECT_EQ(r.log.back(), "Completed");
  EXPECT_FALSE(QFileInfo::exists(Q(out)));
}

// A file index entry that claims a chunk larger than the file (0x7FFFFF00
// bytes) is a damaged entry: the reader answers a read error for it instead
// of a size to allocate, and the join fills the frame, warns that the index
// has errors, and completes with every frame.
TEST(AviProducer, JoinReadsOverImplausibleIndexEntries) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[0], "testsrc", "3");
  test::Bytes bytes = test::ReadFileBytes(src);
  const auto chunks = test::avi::Chunks(bytes);
  const auto* idx = test::avi::Find(chunks, test::avi::Tag("idx1"));
  ASSERT_TRUE(idx);
  const auto entries = test::avi::Idx1(bytes);
  int videoSeen = 0;
  size_t broken = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == test::avi::Tag("00dc") && ++videoSeen == 30) {
      test::avi::PutLe32At(bytes, idx->at + 8 + i * 16 + 12, 0x7FFFFF00u);
      broken = i;
    }
  }
  ASSERT_NE(broken, 0u);
  const std::string file = dir.write("bad_index.avi", std::string(bytes.begin(), bytes.end()));
  {
    IAVIReadHandler* h = nullptr;
    ASSERT_EQ(CreateAVIReadHandlerAVI2(&h, Q(file), {}, {}, kAviIndexNever, 0), S_OK);
    EXPECT_TRUE(h->IndexFaulty);
    std::unique_ptr<IAVIReadStream> s(h->GetStream(streamtypeVIDEO, 0));
    int32_t b = -1, n = -1;
    EXPECT_EQ(s->Read(29, 1, nullptr, 0, &b, &n), AVIERR_FILEREAD);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(s->Read(28, 1, nullptr, 0, &b, &n), S_OK);
    EXPECT_GT(b, 0);
    s.reset();
    ReleaseAVIReadHandler(&h);
  }
  const std::string out = dir.file("joined.avi");
  const RunResult r = Join({{file, 0, 3000}}, out);
  ASSERT_EQ(r.hr, S_OK) << LogText(r);
  EXPECT_EQ(CountLines(r, "The index of the file has errors."), 1u) << LogText(r);
  EXPECT_EQ(CountLines(r, "frame 29 cannot be read; frame 30 is written in its place."), 1u) << LogText(r);
  EXPECT_EQ(VideoCounts(out).frames, 75);
}

// A join source without any index is indexed by scanning after the
// damaged-file warning, and so is every later source of the run.
TEST(AviProducer, JoinOfUnindexedFileWarnsAndScans) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[0], "testsrc", "3");
  const test::Bytes plain = test::ReadFileBytes(src);
  const test::Bytes bare = test::avi::WithoutIdx1(plain);
  const std::string file = dir.write("bare.avi", std::string(bare.begin(), bare.end()));
  const std::string out = dir.file("joined.avi");
  const RunResult r = Join({{file, 0, 3000}, {file, 1000, 2000}}, out);
  ASSERT_EQ(r.hr, S_OK) << LogText(r);
  EXPECT_EQ(CountLines(r, "The file may be damaged."), 1u) << LogText(r);
  EXPECT_EQ(CountLines(r, "Please check the result carefully."), 1u);
  EXPECT_EQ(VideoCounts(out).frames, 75 + VideoCounts(src, r.done[1].AdjustedStart, r.done[1].EndTime).frames);
  EXPECT_EQ(test::DecodeErrors(out), "");
}

// Sound whose index, from some point on, lists more than 10,000 damaged
// entries (so no readable sample lies within reach of the retries): late in
// the range the sound ends there and the join completes with every picture;
// before two thirds of the range the join fails and leaves no output.
TEST(AviProducer, UnreadableSoundEndsLateButFailsEarly) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[1], "testsrc", "3");
  const test::Bytes plain = test::ReadFileBytes(src);
  const auto chunks = test::avi::Chunks(plain);
  const auto* idx = test::avi::Find(chunks, test::avi::Tag("idx1"));
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->at + 8 + idx->size, plain.size());  // the index ends the file
  const size_t entryCount = idx->size / 16;
  size_t soundCount = 0;
  for (size_t i = 0; i < entryCount; ++i) soundCount += test::avi::Le32At(plain, idx->at + 8 + i * 16) == test::avi::Tag("01wb");
  ASSERT_GE(soundCount, 20u);
  const struct {
    const char* name;
    double from;  // share of the sound's chunks before the damage
    bool completes;
  } cases[] = {{"late", 0.75, true}, {"early", 0.1, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The index keeps every entry up to the damage; the sound's later
    // entries become 10,001 entries whose size no chunk can have.
    test::Bytes bytes(plain.begin(), plain.begin() + std::ptrdiff_t(idx->at + 8));
    const size_t keep = size_t(double(soundCount) * k.from);
    size_t sound = 0;
    size_t damagedAt = 0;
    uint64_t readableBytes = 0;
    for (size_t i = 0; i < entryCount; ++i) {
      const size_t at = idx->at + 8 + i * 16;
      if (test::avi::Le32At(plain, at) == test::avi::Tag("01wb") && sound++ >= keep) {
        if (damagedAt == 0) damagedAt = at;
        continue;
      }
      if (test::avi::Le32At(plain, at) == test::avi::Tag("01wb")) readableBytes += test::avi::Le32At(plain, at + 12);
      bytes.insert(bytes.end(), plain.begin() + std::ptrdiff_t(at), plain.begin() + std::ptrdiff_t(at + 16));
    }
    for (int n = 0; n < 10001; ++n) {
      bytes.insert(bytes.end(), plain.begin() + std::ptrdiff_t(damagedAt), plain.begin() + std::ptrdiff_t(damagedAt + 16));
      test::avi::PutLe32At(bytes, bytes.size() - 4, 0x7FFFFF00u);
    }
    test::avi::PutLe32At(bytes, idx->at + 4, uint32_t(bytes.size() - idx->at - 8));
    test::avi::PutLe32At(bytes, 4, uint32_t(bytes.size() - 8));
    const std::string file = dir.write(std::string(k.name) + ".avi", std::string(bytes.begin(), bytes.end()));
    const std::string out = dir.file(std::string(k.name) + "_joined.avi");
    const RunResult r = Join({{file, 0, 3000}}, out);
    if (k.completes) {
      ASSERT_EQ(r.hr, S_OK) << LogText(r);
      // Mono 16-bit sound: a sample is two bytes. The retries skip nothing.
      const std::string line = "* Audio stream 1 : cannot be read from sample " + std::to_string(readableBytes / 2) +
                               " on; the stream ends there.";
      EXPECT_EQ(CountLines(r, line.c_str()), 1u) << LogText(r);
      EXPECT_EQ(CountLines(r, "cannot be read and are left out."), 0u);
      EXPECT_EQ(CountLines(r, "Audio stream error."), 0u);
      EXPECT_EQ(VideoCounts(out).frames, 75);
      EXPECT_NEAR(AudioSeconds(out), 3.0 * k.from, 0.1);
      EXPECT_EQ(test::DecodeErrors(out), "");
    } else {
      EXPECT_LT(r.hr, 0);
      EXPECT_EQ(CountLines(r, "Audio stream error."), 1u) << LogText(r);
      EXPECT_FALSE(QFileInfo::exists(Q(out)));
    }
  }
}

// Neither AVI producer writes over one of its sources, whether the
// destination names it or a link to it: the run fails before writing and the
// source keeps every byte.
TEST(AviProducer, DestinationThatIsASourceIsRefused) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string made = Make(Kinds()[1], "testsrc", "1");
  const test::Bytes original = test::ReadFileBytes(made);
  const std::string src = dir.write("source.avi", std::string(original.begin(), original.end()));
  const std::string link = dir.file("link.avi");
  ASSERT_TRUE(QFile::link(Q(src), Q(link)));
  for (const std::string& dest : {src, link}) {
    SCOPED_TRACE(dest);
    const RunResult joined = Join({{src, 0, 1000}}, dest);
    EXPECT_LT(joined.hr, 0);
    EXPECT_EQ(CountLines(joined, "The output file is one of the source files."), 1u) << LogText(joined);
    const RunResult repaired = Reindex(src, dest);
    EXPECT_LT(repaired.hr, 0);
    EXPECT_EQ(CountLines(repaired, "The output file is one of the source files."), 1u) << LogText(repaired);
    EXPECT_EQ(test::ReadFileBytes(src), original);
  }
}

// Writes one video stream of the given frames (bytes, keyframe flag) with
// the writer under test; the path, or "" when that fails.
std::string WriteVideoAvi(const std::string& out, AVISTREAMINFOW info, test::Bytes format,
                          const std::vector<std::pair<test::Bytes, bool>>& frames) {
  std::unique_ptr<TAVIOutFile> w(CreateAVIOutFile());
  TAVIOutStmBase* s = w->AddStream(&info, format.data(), int(format.size()));
  if (!s || w->Open(Q(out)) != 0) return {};
  for (const auto& [f, key] : frames) {
    if (s->Write(key ? 0x10 : 0, f.data(), unsigned(f.size()), 1) != 0) return {};
  }
  return w->Finalize() ? out : std::string();
}

// The video frames of an AVI (bytes, keyframe flag), its stream header and format.
bool ReadVideoFrames(const std::string& path, AVISTREAMINFOW* info, test::Bytes* format,
                     std::vector<std::pair<test::Bytes, bool>>* frames) {
  IAVIReadHandler* h = nullptr;
  if (CreateAVIReadHandlerAVI2(&h, Q(path), {}, {}, kAviIndexNever, 0) != S_OK) return false;
  std::unique_ptr<IAVIReadStream> v(h->GetStream(streamtypeVIDEO, 0));
  void* fmt = nullptr;
  int32_t fmtSize = 0;
  bool ok = v && v->ReadInfoAndFormat(info, sizeof *info, 0, &fmt, &fmtSize) == S_OK;
  if (ok) format->assign(static_cast<uint8_t*>(fmt), static_cast<uint8_t*>(fmt) + fmtSize);
  FreeAVIStreamFormat(&fmt);
  for (int64_t i = 0; ok && i < v->End(); ++i) {
    test::Bytes f(1 << 20);
    int32_t bytes = 0, samples = 0;
    ok = v->Read(i, 1, f.data(), int32_t(f.size()), &bytes, &samples) == S_OK;
    f.resize(size_t(bytes));
    frames->emplace_back(std::move(f), v->IsKeyFrame(int32_t(i)));
  }
  v.reset();
  ReleaseAVIReadHandler(&h);
  return ok;
}

// A file whose first two frames are empty (not keyframes): the re-index
// writes its first keyframe in place of frame 0 and keeps the frame count;
// a join from its start begins at that keyframe.
TEST(AviProducer, EmptyFirstFramesAreFilledOrSkipped) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  AVISTREAMINFOW info{};
  test::Bytes format;
  std::vector<std::pair<test::Bytes, bool>> frames;
  ASSERT_TRUE(ReadVideoFrames(Make(Kinds()[1], "testsrc", "1"), &info, &format, &frames));
  ASSERT_EQ(frames.size(), 25u);
  frames[0] = {test::Bytes{}, false};
  frames[1] = {test::Bytes{}, false};
  const std::string src = WriteVideoAvi(dir.file("empty_start.avi"), info, format, frames);
  ASSERT_FALSE(src.empty());

  const std::string repaired = dir.file("repaired.avi");
  const RunResult r = Reindex(src, repaired);
  ASSERT_EQ(r.hr, S_OK) << LogText(r);
  EXPECT_EQ(CountLines(r, "frame 0 is empty; frame 2 is written in its place."), 1u) << LogText(r);
  AVISTREAMINFOW outInfo{};
  test::Bytes outFormat;
  std::vector<std::pair<test::Bytes, bool>> out;
  ASSERT_TRUE(ReadVideoFrames(repaired, &outInfo, &outFormat, &out));
  ASSERT_EQ(out.size(), 25u);
  EXPECT_EQ(out[0], frames[2]);
  EXPECT_TRUE(out[1].first.empty());
  EXPECT_EQ(out[2], frames[2]);

  const RunResult joined = Join({{src, 0, 1000}}, dir.file("joined.avi"));
  ASSERT_EQ(joined.hr, S_OK) << LogText(joined);
  EXPECT_EQ(joined.done[0].AdjustedStart, 80);
  EXPECT_EQ(VideoCounts(dir.file("joined.avi")).frames, 23);
}

// Copies the video of an Annex B H.264 AVI into a new AVI whose keyframes
// after the first carry no SPS or PPS, under handler code fourcc, framed as
// Annex B or with 4-byte length prefixes (then with an avcC behind the
// picture header, as such files have).
std::string RewriteH264(const std::string& src, const std::string& out, const char (&fourcc)[5], bool prefixed) {
  IAVIReadHandler* h = nullptr;
  if (CreateAVIReadHandlerAVI2(&h, Q(src), {}, {}, kAviIndexNever, 0) != S_OK) return {};
  std::unique_ptr<IAVIReadStream> v(h->GetStream(streamtypeVIDEO, 0));
  AVISTREAMINFOW info{};
  void* fmt = nullptr;
  int32_t fmtSize = 0;
  if (!v || v->ReadInfoAndFormat(&info, sizeof info, 0, &fmt, &fmtSize) != S_OK || fmtSize < 40) return {};
  test::Bytes format(static_cast<uint8_t*>(fmt), static_cast<uint8_t*>(fmt) + 40);
  FreeAVIStreamFormat(&fmt);
  std::vector<std::pair<test::Bytes, bool>> frames;
  for (int64_t i = 0; i < v->End(); ++i) {
    test::Bytes f(1 << 20);
    int32_t bytes = 0, samples = 0;
    if (v->Read(i, 1, f.data(), int32_t(f.size()), &bytes, &samples) != S_OK) return {};
    f.resize(size_t(bytes));
    test::Bytes framed;
    for (const test::Bytes& unit : test::SplitAnnexB(f)) {
      const int type = unit.empty() ? 0 : unit[0] & 0x1F;
      if (i > 0 && (type == 7 || type == 8)) continue;
      const uint32_t n = uint32_t(unit.size());
      const uint8_t head[4] = {uint8_t(prefixed ? n >> 24 : 0), uint8_t(prefixed ? n >> 16 : 0),
                               uint8_t(prefixed ? n >> 8 : 0), uint8_t(prefixed ? n : 1)};
      framed.insert(framed.end(), head, head + 4);
      framed.insert(framed.end(), unit.begin(), unit.end());
    }
    if (i == 0 && prefixed) {
      ParamSetTable table;
      InitParamSetTable(table);
      BitstreamHeaderInfo annexB{};
      H264ParseParamSets(f.data(), int32_t(f.size()), &annexB, table);
      uint8_t avcc[4096];
      int32_t needed = 0;
      const bool ok = H264BuildAvcC(table, avcc, sizeof avcc, &needed);
      FreeParamSetTable(table);
      if (!ok) return {};
      format.insert(format.end(), avcc, avcc + needed);
    }
    frames.emplace_back(std::move(framed), v->IsKeyFrame(int32_t(i)));
  }
  v.reset();
  ReleaseAVIReadHandler(&h);
  const FOURCC code = test::avi::Tag(fourcc);
  info.fccHandler = code;
  test::avi::PutLe32At(format, 0, uint32_t(format.size()));
  test::avi::PutLe32At(format, 16, code);
  return WriteVideoAvi(out, info, format, frames);
}

// The NAL unit types of one frame in either framing.
std::vector<int> NalTypes(const test::Bytes& f, bool prefixed) {
  std::vector<int> types;
  if (!prefixed) {
    for (const test::Bytes& u : test::SplitAnnexB(f)) types.push_back(u.empty() ? -1 : u[0] & 0x1F);
    return types;
  }
  for (size_t at = 0; at + 4 < f.size();) {
    const size_t n = size_t(f[at]) << 24 | size_t(f[at + 1]) << 16 | size_t(f[at + 2]) << 8 | f[at + 3];
    types.push_back(f[at + 4] & 0x1F);
    at += 4 + n;
  }
  return types;
}

// An H.264 clip cut at a keyframe that lacks SPS and PPS starts with those of
// the stream's first keyframe, in the stream's own framing (Annex B, or
// length prefixes as the avcC states), in front of that keyframe in one
// chunk; the output decodes clean.
TEST(AviProducer, H264CutGetsParameterSetsInItsFraming) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[2], "testsrc", "3");
  struct Case {
    const char* fourcc;
    bool prefixed;
  };
  for (const Case& c : {Case{"H264", false}, Case{"X264", false}, Case{"AVC1", true}, Case{"avc1", true}}) {
    SCOPED_TRACE(c.fourcc);
    const std::string bare =
        RewriteH264(src, dir.file(std::string("bare_") + c.fourcc + ".avi"), {c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3], 0}, c.prefixed);
    ASSERT_FALSE(bare.empty());
    const std::string out = dir.file(std::string("cut_") + c.fourcc + ".avi");
    const RunResult r = Join({{bare, 1000, 2500}}, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    EXPECT_EQ(r.done[0].AdjustedStart, 960);
    IAVIReadHandler* h = nullptr;
    ASSERT_EQ(CreateAVIReadHandlerAVI2(&h, Q(out), {}, {}, kAviIndexNever, 0), S_OK);
    std::unique_ptr<IAVIReadStream> v(h->GetStream(streamtypeVIDEO, 0));
    test::Bytes first(1 << 20);
    int32_t bytes = 0, samples = 0;
    ASSERT_EQ(v->Read(0, 1, first.data(), int32_t(first.size()), &bytes, &samples), S_OK);
    first.resize(size_t(bytes));
    EXPECT_TRUE(v->IsKeyFrame(0));
    EXPECT_EQ(v->End(), VideoCounts(bare, 960, r.done[0].EndTime).frames);
    v.reset();
    ReleaseAVIReadHandler(&h);
    const std::vector<int> types = NalTypes(first, c.prefixed);
    ASSERT_GE(types.size(), 3u);
    const auto sps = std::find(types.begin(), types.end(), 7), pps = std::find(types.begin(), types.end(), 8),
               idr = std::find(types.begin(), types.end(), 5);
    EXPECT_TRUE(sps < pps && pps < idr && idr != types.end());
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

TEST(AviProducer, H264HandlerCodesInAnyCase) {
  for (const char* code : {"AVC1", "CCV1", "DAVC", "GAVC", "H264", "INMC", "Q264", "SMV2", "UMSV", "V264", "VSSH",
                           "X264", "avc1", "x264", "h264", "Davc"}) {
    EXPECT_TRUE(IsAviH264Code(test::avi::Tag({code[0], code[1], code[2], code[3], 0}))) << code;
  }
  for (const char* code : {"XVID", "MJPG", "HEVC", "H265", "AVC2"}) {
    EXPECT_FALSE(IsAviH264Code(test::avi::Tag({code[0], code[1], code[2], code[3], 0}))) << code;
  }
}

// A source whose file index is cut off with the end of the file opens in two
// tries (the index is unreadable, so the second try scans the file): the join
// completes with every frame instead of releasing the first reader twice.
TEST(AviProducer, JoinOfFileWithCutOffIndexCompletes) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[0], "testsrc", "3");
  const test::Bytes plain = test::ReadFileBytes(src);
  const auto plainChunks = test::avi::Chunks(plain);
  const auto* idx = test::avi::Find(plainChunks, test::avi::Tag("idx1"));
  ASSERT_TRUE(idx);
  const test::Bytes cut(plain.begin(), plain.begin() + std::ptrdiff_t(idx->at + 8 + idx->size / 2));
  const std::string file = dir.write("cut_index.avi", std::string(cut.begin(), cut.end()));
  const std::string out = dir.file("joined.avi");
  const RunResult r = Join({{file, 0, 3000}, {file, 1000, 2000}}, out);
  ASSERT_EQ(r.hr, S_OK) << LogText(r);
  EXPECT_EQ(CountLines(r, "The file may be damaged."), 1u) << LogText(r);
  EXPECT_EQ(VideoCounts(out).frames, 75 + VideoCounts(src, r.done[1].AdjustedStart, r.done[1].EndTime).frames);
  EXPECT_EQ(test::DecodeErrors(out), "");
}

// Decoded 16-bit mono sound of a file.
std::vector<int16_t> Samples(const std::string& path) {
  std::string raw;
  test::RunProgram({"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-"},
                   &raw);
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

// Where the output's first 512 samples lie in the source's sound, -1 when
// nowhere.
int64_t SoundOffset(const std::vector<int16_t>& out, const std::vector<int16_t>& src) {
  if (out.size() < 512) return -1;
  const auto at = std::search(src.begin(), src.end(), out.begin(), out.begin() + 512);
  return at == src.end() ? -1 : int64_t(at - src.begin());
}

// Sound that never repeats (seeded noise) beside MJPEG pictures, so that
// where a clip's sound comes from can be told to the sample.
std::string NoiseSource(const char* seconds) {
  return test::MakeFixture({"-f", "lavfi", "-i", std::string("testsrc=size=96x64:rate=25:duration=") + seconds, "-f",
                            "lavfi", "-i",
                            std::string("anoisesrc=seed=7:sample_rate=44100:amplitude=0.5:duration=") + seconds,
                            "-c:v", "mjpeg", "-c:a", "pcm_s16le"},
                           "avi");
}

// The sound of a clip starts with the source's sample at the clip's start:
// at 0 ms that is the first sample (none of the first millisecond is lost),
// and after chunks whose index entries are damaged it is still the sample at
// the clip's start, within one chunk, however many chunks were damaged; the
// whole file keeps its length.
TEST(AviProducer, ClipSoundStartsAtTheClipsTimeAfterDamagedChunks) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = NoiseSource("6");
  const std::vector<int16_t> source = Samples(src);
  const test::Bytes plain = test::ReadFileBytes(src);
  const auto plainChunks = test::avi::Chunks(plain);
  const auto* idx = test::avi::Find(plainChunks, test::avi::Tag("idx1"));
  ASSERT_TRUE(idx);
  const auto entries = test::avi::Idx1(plain);
  const struct {
    const char* name;
    int damaged;  // sound chunks damaged, from the fifth on
  } cases[] = {{"undamaged", 0}, {"3 chunks", 3}, {"30 chunks", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Bytes bytes = plain;
    int sound = 0, broken = 0;
    uint32_t chunkBytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].id != test::avi::Tag("01wb") || ++sound < 5 || broken == c.damaged) continue;
      chunkBytes = entries[i].length;
      test::avi::PutLe32At(bytes, idx->at + 8 + i * 16 + 12, 0x7FFFFF00u);
      ++broken;
    }
    ASSERT_EQ(broken, c.damaged);
    const std::string file = dir.write(std::string("noise_") + std::to_string(c.damaged) + ".avi",
                                       std::string(bytes.begin(), bytes.end()));
    // One chunk of sound, in samples: the tolerance.
    const int64_t chunk = std::max<int64_t>(chunkBytes / 2, 1);
    for (const int32_t start : {0, 3000}) {
      SCOPED_TRACE(start);
      const std::string out = dir.file("clip.avi");
      const RunResult r = Join({{file, start, start + 2000}}, out);
      ASSERT_EQ(r.hr, S_OK) << LogText(r);
      ASSERT_EQ(r.done.size(), 1u);
      const int64_t want = int64_t(r.done[0].AdjustedStart) * 44100 / 1000;
      const int64_t got = SoundOffset(Samples(out), source);
      if (start == 0 || c.damaged == 0) {
        EXPECT_EQ(got, want);
      } else {
        EXPECT_NEAR(double(got), double(want), double(chunk));
      }
      EXPECT_NEAR(AudioSeconds(out), StreamSeconds(out, "v:0"), double(chunk) / 44100);
    }
  }
}

// The join log gives each clip's heading before what opening and copying the
// clip reports, and its range line gives the range asked for.
TEST(AviProducer, ClipLogLinesStandUnderTheirClip) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  test::Bytes bytes = test::ReadFileBytes(Make(Kinds()[0], "testsrc", "3"));
  const std::string good = dir.write("good.avi", std::string(bytes.begin(), bytes.end()));
  // The second clip's file has an unreadable video index entry, which the
  // copy reports.
  const auto byteChunks = test::avi::Chunks(bytes);
  const auto* idx = test::avi::Find(byteChunks, test::avi::Tag("idx1"));
  ASSERT_TRUE(idx);
  const auto entries = test::avi::Idx1(bytes);
  int video = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == test::avi::Tag("00dc") && ++video == 40)
      test::avi::PutLe32At(bytes, idx->at + 8 + i * 16 + 12, 0x7FFFFF00u);
  }
  const std::string bad = dir.write("bad.avi", std::string(bytes.begin(), bytes.end()));
  const std::string out = dir.file("joined.avi");
  const RunResult r = Join({{good, 0, 2000}, {bad, 1000, 2500}}, out);
  ASSERT_EQ(r.hr, S_OK) << LogText(r);
  const auto lineOf = [&](const QString& text) {
    for (size_t i = 0; i < r.log.size(); ++i)
      if (r.log[i].contains(text)) return int(i);
    return -1;
  };
  const int clip1 = lineOf("Clip 1"), clip2 = lineOf("Clip 2");
  const int faulty = lineOf("The index of the file has errors."), filled = lineOf("cannot be read; frame");
  ASSERT_GE(clip1, 0);
  EXPECT_LT(clip1, clip2);
  EXPECT_LT(clip2, faulty) << LogText(r);
  EXPECT_LT(clip2, filled) << LogText(r);
  // The range lines: the asked end, the start moved to its key (the clip
  // does not report a moved start on a line of its own).
  EXPECT_EQ(r.log[size_t(clip1) + 1].trimmed(), (SPdceRoot::ClipRangeText(0, 2000) + "good.avi").trimmed());
  const QString second = (SPdceRoot::ClipRangeText(r.done[1].AdjustedStart, 2500) + "bad.avi").trimmed();
  EXPECT_GT(lineOf(second), clip2) << LogText(r);
  EXPECT_LT(lineOf(second), filled) << LogText(r);
}

// A re-index of a file that lost most of its data says how much of the
// stated length it recovered.
TEST(AviProducer, ReindexSaysHowMuchWasRecovered) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = Make(Kinds()[1], "testsrc", "10");
  const test::Bytes plain = test::ReadFileBytes(src);
  const auto plainChunks = test::avi::Chunks(plain);
  const auto* movi = test::avi::Find(plainChunks, test::avi::Tag("LIST"), test::avi::Tag("movi"));
  ASSERT_TRUE(movi);
  const struct {
    const char* name;
    size_t keep;
    const char* line;
    bool rest;
  } cases[] = {
      {"a third", movi->at + movi->size / 3, "* Recovered : ", true},
      {"whole", plain.size(), "* Recovered : 0:00:10.000 of 0:00:10.000 (100%)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Bytes cut(plain.begin(), plain.begin() + std::ptrdiff_t(c.keep));
    const std::string file = dir.write("short.avi", std::string(cut.begin(), cut.end()));
    const std::string out = dir.file("fixed.avi");
    const RunResult r = Reindex(file, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    EXPECT_EQ(CountLines(r, c.line), 1u) << LogText(r);
    EXPECT_EQ(CountLines(r, "* The rest of the file could not be recovered."), c.rest ? 1u : 0u) << LogText(r);
    if (c.rest) {
      const double secs = StreamSeconds(out, "v:0");
      EXPECT_LT(secs, 4.0);
      EXPECT_EQ(CountLines(r, (" of 0:00:10.000 (" + std::to_string(int(secs * 10)) + "%)").c_str()), 1u) << LogText(r);
    }
  }
}

// A file written by gst-launch: the pipeline ends in a file sink whose
// location the fixture maker appends.
std::string GstAvi(std::vector<std::string> pipeline) {
  pipeline.insert(pipeline.begin(), "-q");
  for (const char* a : {"!", "filesink", "location="}) pipeline.push_back(a);
  return test::MakeToolFixture("gst-launch-1.0", pipeline, "avi");
}

// 8 s of 96x64 H.264 at 25 frames a second, a key every second, muxed by
// the GStreamer AVI muxer with the given sound.
std::string GstH264(const std::vector<std::string>& sound) {
  // Video and sound branches into the muxer, which the file sink follows.
  std::vector<std::string> p{"videotestsrc", "num-buffers=200", "pattern=smpte", "!",
                             "video/x-raw,width=96,height=64,framerate=25/1", "!", "timeoverlay", "!", "x264enc",
                             "key-int-max=25", "threads=1", "!", "m.", "audiotestsrc", "num-buffers=345", "!",
                             "audio/x-raw,rate=44100,channels=1,format=S16LE"};
  p.insert(p.end(), sound.begin(), sound.end());
  for (const char* a : {"!", "m.", "avimux", "name=m"}) p.push_back(a);
  return GstAvi(p);
}

std::string FfmpegAvi(const std::vector<std::string>& codec, const char* seconds = "8") {
  std::vector<std::string> a{"-f", "lavfi", "-i", std::string("testsrc=size=96x64:rate=25:duration=") + seconds, "-f",
                             "lavfi", "-i", std::string("sine=frequency=440:sample_rate=44100:duration=") + seconds};
  a.insert(a.end(), codec.begin(), codec.end());
  return test::MakeFixture(a, "avi");
}

struct Writer {
  const char* name;
  std::string (*make)();
};

const Writer kWriters[] = {
    {"gst_h264_mp3", [] { return GstH264({"!", "lamemp3enc"}); }},
    {"gst_h264_pcm", [] { return GstH264({}); }},
    {"ffmpeg_mpeg4_bframes_mp3",
     [] { return FfmpegAvi({"-c:v", "mpeg4", "-bf", "2", "-g", "12", "-c:a", "libmp3lame", "-b:a", "64k"}); }},
    {"ffmpeg_mpeg4_bframes_pcm",
     [] { return FfmpegAvi({"-c:v", "mpeg4", "-bf", "2", "-g", "12", "-c:a", "pcm_s16le"}); }},
    {"ffmpeg_h264_open_gop_pcm", [] {
       return FfmpegAvi({"-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-pix_fmt", "yuv420p", "-bf",
                         "3", "-x264-params", "open-gop=1:keyint=25:min-keyint=25:scenecut=0:bframes=3", "-c:a",
                         "pcm_s16le"});
     }},
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

using test::PictureHashes;

std::map<std::string, std::string> ProbeRow(const std::string& path, const char* entries, const char* streams = nullptr) {
  std::vector<std::string> args;
  if (streams) args = {"-select_streams", streams};
  for (const char* a : {"-show_entries", entries, "-of", "compact=p=0"}) args.push_back(a);
  const auto rows = test::ParseCompact(test::Ffprobe(args, path));
  return rows.empty() ? std::map<std::string, std::string>{} : rows.front();
}

// Where each output picture lies among the source's pictures (-1: it is
// none of them).
std::vector<int> PlaceInSource(const std::vector<std::string>& out, const std::vector<std::string>& src) {
  std::map<std::string, int> at;
  for (size_t i = 0; i < src.size(); ++i) at.emplace(src[i], int(i));
  std::vector<int> places;
  for (const auto& h : out) places.push_back(at.count(h) ? at[h] : -1);
  return places;
}

std::string Describe(const std::vector<int>& v) {
  std::string s;
  for (int i : v) s += std::to_string(i) + " ";
  return s;
}

class AviWriters : public ::testing::TestWithParam<Writer> {};

// The prober and the reader read these files as ffprobe does: picture size,
// frame rate, duration, stream count, and the key flags of every video
// packet.
TEST_P(AviWriters, ProbeAndKeysEqualFfprobe) {
  const std::string src = GetParam().make();
  ASSERT_FALSE(src.empty());
  KsMediaInfo info;
  ASSERT_TRUE(ProbeMediaFile(Q(src), &info, nullptr));
  const auto format = ProbeRow(src, "format=duration,nb_streams");
  const auto video = ProbeRow(src, "stream=width,height,r_frame_rate", "v:0");
  EXPECT_EQ(int(info.StreamCount), std::stoi(format.at("nb_streams")));
  // ffprobe rounds to the microsecond, the record cuts.
  EXPECT_NEAR(double(info.Duration), std::stod(format.at("duration")) * 1e6, 1.0);
  const KsMediaStreamInfo* v = nullptr;
  for (uint32_t i = 0; i < info.StreamCount && !v; ++i)
    if (info.Stream(i)->Type == kStreamVideo) v = info.Stream(i);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Width, std::stoi(video.at("width")));
  EXPECT_EQ(v->Height, std::stoi(video.at("height")));
  const std::string rate = video.at("r_frame_rate");
  const double fps = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
  EXPECT_EQ(v->Fps1000, int32_t(fps * 1000 + 0.5));

  // Key flags, packet by packet.
  std::vector<bool> expected;
  for (const auto& p : test::ProbePackets(src, {.streams = "v:0"})) expected.push_back(p.key);
  IAVIReadHandler* h = nullptr;
  ASSERT_EQ(CreateAVIReadHandlerAVI2(&h, Q(src), {}, {}, kAviIndexNever, 0), S_OK);
  std::unique_ptr<IAVIReadStream> s(h->GetStream(streamtypeVIDEO, 0));
  ASSERT_TRUE(s);
  std::vector<bool> got;
  for (int64_t i = 0; i < s->End(); ++i) got.push_back(s->IsKeyFrame(int32_t(i)));
  s.reset();
  ReleaseAVIReadHandler(&h);
  EXPECT_EQ(got, expected);
}

// A cut from 2 s to 5 s decodes without a complaint and lasts the range
// from its key to 5 s, and the pictures it shows are the source's pictures in
// the source's order: from the key's own picture (B-frames stored after the
// key but shown before it refer to the frame before the cut) to the range's
// end, less at most the last picture when its frame is stored past the end.
TEST_P(AviWriters, CutDecodesCleanWithTheRangesPictures) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = GetParam().make();
  ASSERT_FALSE(src.empty());
  const std::string out = dir.file("cut.avi");
  const RunResult r = Join({{src, 2000, 5000}}, out);
  ASSERT_EQ(r.hr, S_OK) << LogText(r);
  ASSERT_EQ(r.done.size(), 1u);
  EXPECT_EQ(test::DecodeErrorsAtOpenGopCut(out), "");
  const auto places = PlaceInSource(PictureHashes(out), PictureHashes(src));
  ASSERT_FALSE(places.empty());
  const int key = r.done[0].AdjustedStart / 40, end = 5000 / 40;
  const int first = places.front(), last = places.back();
  EXPECT_GE(first, key);
  EXPECT_LE(first, key + 3);
  EXPECT_GE(last, end - 2);
  std::vector<int> wanted;
  for (int i = first; i < std::min(last + 1, end); ++i) wanted.push_back(i);
  EXPECT_EQ(Describe(places), Describe(wanted)) << "key at picture " << key;
  const auto stream = ProbeRow(out, "stream=duration", "v:0");
  EXPECT_NEAR(std::stod(stream.at("duration")), (5000 - r.done[0].AdjustedStart) / 1000.0, 0.001);
}

// A join of clips that start on the non-IDR keys of open GOPs, as written
// and with parameter sets in the first frame only (each clip's key then gets
// them put in front): the B-frames stored after a key are shown after it and
// are copied as they are, so every picture decoded is one of the source's
// own pictures of the clips' ranges, the first clip's all of them in order.
// (At each join the decoder orders the next clip's first pictures by the
// picture order count that the earlier clip left, and leaves out the few
// that come before it.)
TEST(AviOpenGop, JoinGivesTheSourcesPictures) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string written = kWriters[4].make();
  ASSERT_FALSE(written.empty());
  const std::string firstOnly = RewriteH264(written, dir.file("first_only.avi"), "H264", false);
  ASSERT_FALSE(firstOnly.empty());
  const auto source = PictureHashes(written);
  for (const std::string& src : {written, firstOnly}) {
    SCOPED_TRACE(src);
    const std::string out = dir.file("joined.avi");
    const RunResult r = Join({{src, 1000, 2000}, {src, 3000, 5000}, {src, 6500, 7000}}, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    ASSERT_EQ(r.done.size(), 3u);
    std::string errors = test::DecodeErrors(out);
    for (size_t at; (at = errors.find("mmco: unref short failure")) != std::string::npos;) errors.erase(0, at + 25);
    EXPECT_EQ(errors.find("]"), std::string::npos) << test::DecodeErrors(out);
    const auto places = PlaceInSource(PictureHashes(out), source);
    std::set<int> inRanges;
    size_t wantedCount = 0;
    for (const SPdceClipInfo& d : r.done) {
      for (int i = d.AdjustedStart / 40; i < d.EndTime / 40; ++i) inRanges.insert(i);
      wantedCount += size_t(d.EndTime - d.AdjustedStart) / 40;
    }
    for (int p : places) EXPECT_TRUE(inRanges.count(p)) << p << ": " << Describe(places);
    // The first clip, before any join: its pictures from its key on.
    std::vector<int> firstClip;
    for (int i = r.done[0].AdjustedStart / 40; i < r.done[0].EndTime / 40 - 2; ++i) firstClip.push_back(i);
    ASSERT_GE(places.size(), firstClip.size());
    EXPECT_EQ(Describe({places.begin(), places.begin() + std::ptrdiff_t(firstClip.size())}), Describe(firstClip));
    EXPECT_GE(places.size() + 12, wantedCount) << Describe(places);
  }
}

// The display position of each stored frame of the first video stream
// (stored frame n is shown as picture DisplayOf[n]).
std::vector<int> DisplayOf(const std::string& path) {
  std::string text;
  test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "frame=coded_picture_number", "-of", "csv=p=0", path},
                   &text);
  std::vector<int> coded;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) coded.push_back(std::stoi(line));
  std::vector<int> display(coded.size(), -1);
  for (size_t i = 0; i < coded.size(); ++i)
    if (coded[i] >= 0 && size_t(coded[i]) < display.size()) display[size_t(coded[i])] = int(i);
  return display;
}

// Sizes of the stored video frames, read with the program's own reader.
std::vector<int32_t> VideoFrameSizes(const std::string& path) {
  IAVIReadHandler* h = nullptr;
  if (CreateAVIReadHandlerAVI2(&h, Q(path), {}, {}, kAviIndexNever, 0) != S_OK) return {};
  std::vector<int32_t> sizes;
  {
    std::unique_ptr<IAVIReadStream> s(h->GetStream(streamtypeVIDEO, 0));
    test::Bytes buf(1 << 20);
    for (int64_t i = 0; s && i < s->End(); ++i) {
      int32_t bytes = -1, samples = 0;
      if (s->Read(i, 1, buf.data(), int32_t(buf.size()), &bytes, &samples) != S_OK) bytes = -1;
      sizes.push_back(bytes);
    }
  }
  ReleaseAVIReadHandler(&h);
  return sizes;
}

// Joins of open-GOP H.264 (every key after the first is no IDR picture),
// clip by clip against the source's pictures: a clip shows the source's
// pictures from its key's own picture to the end of the range it produced,
// each once, in order. A key's leading pictures (stored after it, shown
// before it, referring to the GOP before the cut) are the only empty
// frames; every other frame is copied with its data. With keys every 25
// pictures no B-frame leads its key; with keys every 30 one does.
//
// Where a later clip's picture order counts, continued from the earlier
// clip, fall below the earlier clip's last picture, the decoder leaves out
// those first pictures of the later clip (and may show one of them before
// the earlier clip's last): the key is no IDR picture and its slices are
// copied unchanged, so nothing restarts the order. That loss is confined to
// the later clip's first 16 pictures (half the order-count cycle of these
// files); the joins marked exact meet where the counts continue upwards.
TEST(AviOpenGop, JoinedClipsShowTheSourcesPicturesClipByClip) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string every25 = kWriters[4].make();
  const std::string every30 = FfmpegAvi({"-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-pix_fmt",
                                         "yuv420p", "-bf", "3", "-x264-params",
                                         "open-gop=1:keyint=30:min-keyint=30:scenecut=0:bframes=3", "-c:a",
                                         "pcm_s16le"});
  ASSERT_FALSE(every25.empty());
  ASSERT_FALSE(every30.empty());
  const struct {
    const char* name;
    const std::string& src;
    std::vector<std::pair<int32_t, int32_t>> clips;
    bool exact;  // every clip shows all its pictures
  } cases[] = {
      {"keys every 30, three clips", every30, {{1200, 2000}, {3600, 4400}, {6000, 7000}}, true},
      {"keys every 25, clips that meet", every25, {{1000, 2000}, {2000, 3000}, {3000, 4000}}, true},
      {"keys every 25, three clips", every25, {{1000, 2000}, {3000, 5000}, {6500, 7000}}, false},
      {"keys every 30, two clips", every30, {{1200, 2400}, {4800, 6000}}, false},
  };
  constexpr int kOrderSlack = 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = PictureHashes(c.src);
    const auto display = DisplayOf(c.src);
    ASSERT_EQ(display.size(), source.size());
    std::vector<std::tuple<std::string, int32_t, int32_t>> clips;
    for (const auto& [from, to] : c.clips) clips.emplace_back(c.src, from, to);
    const std::string out = dir.file("joined.avi");
    const RunResult r = Join(clips, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    ASSERT_EQ(r.done.size(), c.clips.size());
    // What each clip should show, and how many of its frames lead its key.
    std::vector<std::vector<int>> wanted;
    size_t leading = 0;
    for (const SPdceClipInfo& d : r.done) {
      const int key = d.AdjustedStart / 40, keyShown = display[size_t(key)];
      std::vector<int> w;
      for (int i = keyShown; i < d.EndTime / 40; ++i) w.push_back(i);
      wanted.push_back(w);
      if (key > 0)
        for (size_t n = size_t(key) + 1; n < display.size(); ++n) leading += display[n] < keyShown ? 1 : 0;
    }
    const auto sizes = VideoFrameSizes(out);
    EXPECT_EQ(size_t(std::count(sizes.begin(), sizes.end(), 0)), leading);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), -1), 0);
    const auto places = PlaceInSource(PictureHashes(out), source);
    EXPECT_EQ(std::count(places.begin(), places.end(), -1), 0) << Describe(places);
    std::vector<int> all;
    for (const auto& w : wanted) all.insert(all.end(), w.begin(), w.end());
    if (c.exact) {
      EXPECT_EQ(Describe(places), Describe(all));
      continue;
    }
    // Clip by clip: the first clip whole and in order; a later clip's
    // pictures past its first few whole and in order, and none of them from
    // outside the clip.
    for (size_t i = 0; i < wanted.size(); ++i) {
      SCOPED_TRACE(i);
      const std::set<int> mine(wanted[i].begin(), wanted[i].end());
      std::vector<int> shown;
      for (int p : places)
        if (mine.count(p)) shown.push_back(p);
      const size_t skip = i == 0 ? 0 : std::min<size_t>(kOrderSlack, wanted[i].size());
      std::vector<int> settled;
      for (int p : shown)
        if (p >= wanted[i][skip]) settled.push_back(p);
      EXPECT_EQ(Describe(settled), Describe({wanted[i].begin() + std::ptrdiff_t(skip), wanted[i].end()}));
      EXPECT_LE(wanted[i].size() - shown.size(), skip) << Describe(shown);
      EXPECT_EQ(std::set<int>(shown.begin(), shown.end()).size(), shown.size()) << Describe(shown);
    }
    size_t inClips = 0;
    for (int p : places)
      for (const auto& w : wanted) inClips += std::count(w.begin(), w.end(), p);
    EXPECT_EQ(inClips, places.size()) << Describe(places);
  }
}

// The decoded pictures of the first video stream in display order, each
// once (MD5 sums), and the slot each is shown in (the stream's time base;
// -1 for the last pictures, which the decoder gives out after the file's
// end without a time).
struct SlottedPictures {
  std::vector<std::string> hashes;
  std::vector<int64_t> at;
};

SlottedPictures PicturesWithSlots(const std::string& path) {
  SlottedPictures p;
  std::string text;
  test::RunProgram({"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                    "framemd5", "-"},
                   &text);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') p.hashes.push_back(line.substr(line.rfind(',') + 1));
  text.clear();
  test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "frame=best_effort_timestamp", "-of", "csv=p=0", path},
                   &text);
  std::istringstream times(text);
  for (std::string line; std::getline(times, line);)
    if (!line.empty()) p.at.push_back(std::isdigit(static_cast<unsigned char>(line[0])) ? std::stoll(line) : -1);
  return p;
}

// An AVI whose stream rate is twice its picture rate, as ffmpeg writes one
// when it copies H.264 with B-frames from another container: every picture
// takes two slots, the second one empty. A clip that ends on B-frames stored
// past its end takes them and the empty slots after them, so the next clip
// starts on a picture's first slot: every picture of the join is shown one
// picture's time after the one before it, the later clip's as well as the
// earlier one's.
TEST(AviOpenGop, JoinOfHalfFrameSlotsKeepsEveryPictureItsOwnTime) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string coded = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=8", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
       "-pix_fmt", "yuv420p", "-bf", "3", "-x264-params",
       "open-gop=1:keyint=25:min-keyint=25:scenecut=0:bframes=3:b-pyramid=none",
       "-c:a", "aac", "-b:a", "64k"},
      "mp4");
  ASSERT_FALSE(coded.empty());
  const std::string src = test::MakeFixture({"-i", coded, "-c:v", "copy", "-c:a", "pcm_s16le"}, "avi");
  ASSERT_FALSE(src.empty());
  // 200 pictures in 400 slots.
  const auto stream = ProbeRow(src, "stream=avg_frame_rate,nb_frames", "v:0");
  ASSERT_EQ(stream.at("avg_frame_rate"), "50/1");
  ASSERT_EQ(stream.at("nb_frames"), "400");
  const SlottedPictures source = PicturesWithSlots(src);
  ASSERT_EQ(source.hashes.size(), 200u);
  // The first clip ends where B-frames are stored (1.24 s is slot 62); the
  // second starts on a key (no IDR picture at 2 s).
  const std::vector<std::pair<int32_t, int32_t>> joins[] = {
      {{0, 1240}, {4000, 5240}},
      {{0, 1240}, {2000, 3200}},
  };
  for (const auto& ranges : joins) {
    SCOPED_TRACE(ranges[1].first);
    std::vector<std::tuple<std::string, int32_t, int32_t>> clips;
    for (const auto& [from, to] : ranges) clips.emplace_back(src, from, to);
    const std::string out = dir.file("joined.avi");
    const RunResult r = Join(clips, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    ASSERT_EQ(r.done.size(), 2u);
    EXPECT_EQ(test::DecodeErrors(out), "");
    // Each clip's pictures from its start to the end it reports (past the
    // asked end by the B-frames it took), in order.
    std::vector<int> wanted;
    for (const SPdceClipInfo& d : r.done)
      for (int i = d.AdjustedStart / 40; i * 40 < d.EndTime; ++i) wanted.push_back(i);
    const SlottedPictures shown = PicturesWithSlots(out);
    ASSERT_EQ(shown.at.size(), shown.hashes.size());
    EXPECT_EQ(Describe(PlaceInSource(shown.hashes, source.hashes)), Describe(wanted));
    // Two slots a picture, from the first picture to the last.
    std::string when, own;
    for (size_t k = 0; k < shown.at.size(); ++k) {
      if (shown.at[k] < 0) continue;
      when += std::to_string(shown.at[k]) + " ";
      own += std::to_string(shown.at[0] + 2 * int64_t(k)) + " ";
    }
    EXPECT_EQ(when, own);
  }
}

// x264 with two B-frames and no pyramid, cut 0-1.2 s: the range's last
// picture is a B-frame stored after the end, behind the reference frame it
// needs, which the clip's last slot holds (x264's default decisions), or the
// slot after the end holds one (its fastest preset). Either way the cut
// ends past the B-frames stored after the end, with every stored frame
// whole: it shows each picture from the first to the end it reports once
// and in order, the range's all among them, and decodes clean.
TEST(AviProducer, H264CutBeforeStoredBFramesEndsWithTheAskedPictures) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  for (const bool fastest : {false, true}) {
    SCOPED_TRACE(fastest ? "ultrafast" : "default preset");
    std::vector<std::string> codec{"-c:v", "libx264", "-threads", "1", "-pix_fmt", "yuv420p", "-x264-params",
                                   "bframes=2:b-pyramid=0", "-c:a", "pcm_s16le"};
    if (fastest) codec.insert(codec.begin() + 2, {"-preset", "ultrafast"});
    const std::string src = FfmpegAvi(codec, "4");
    ASSERT_FALSE(src.empty());
    const std::string out = dir.file(fastest ? "fastest.avi" : "default.avi");
    const RunResult r = Join({{src, 0, 1200}}, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    ASSERT_EQ(r.done.size(), 1u);
    EXPECT_EQ(test::DecodeErrors(out), "");
    const auto sizes = VideoFrameSizes(out);
    EXPECT_EQ(std::count_if(sizes.begin(), sizes.end(), [](int32_t n) { return n <= 0; }), 0);
    EXPECT_GE(r.done[0].EndTime, 1200);
    std::vector<int> wanted;
    for (int i = 0; i * 40 < r.done[0].EndTime; ++i) wanted.push_back(i);
    EXPECT_EQ(Describe(PlaceInSource(PictureHashes(out), PictureHashes(src))), Describe(wanted));
    EXPECT_EQ(sizes.size(), wanted.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, AviWriters, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// MPEG-4 Part 2 with B-frames as ffmpeg writes it into AVI: a key shows after
// the two B-frames stored behind it, which need the pictures before the key
// (open groups). A clip starting on a key's picture starts with it; a clip
// starting on one of those B-frames starts at the key before, so that no
// picture of its range is missing at its start; and a clip starting inside
// a group starts with that group's key picture.
TEST(AviMpeg4BFrames, ClipStartsHoldTheStartPicture) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = FfmpegAvi({"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-g", "49"});
  ASSERT_FALSE(src.empty());
  const auto source = PictureHashes(src);
  ASSERT_EQ(source.size(), 200u);
  // The key stored in slot 49 shows as picture 51, after pictures 49 and 50.
  const std::vector<int> display = DisplayOf(src);
  ASSERT_GT(display.size(), 52u);
  ASSERT_EQ(display[49], 51);
  const struct {
    int start;  // the picture the clip starts on
    int first;  // the first picture the output shows
  } cases[] = {{51, 51}, {49, 0}, {50, 0}, {60, 51}};
  for (const auto& c : cases) {
    SCOPED_TRACE("start on picture " + std::to_string(c.start));
    const std::string out = dir.file("start" + std::to_string(c.start) + ".avi");
    const RunResult r = Join({{src, c.start * 40, 4000}}, out);
    ASSERT_EQ(r.hr, S_OK) << LogText(r);
    const auto places = PlaceInSource(PictureHashes(out), source);
    ASSERT_GT(places.size(), 10u);
    std::vector<int> wanted;
    for (int i = c.first; i < 100; ++i) wanted.push_back(i);
    EXPECT_EQ(Describe({places.begin(), places.begin() + std::ptrdiff_t(std::min(places.size(), wanted.size()))}),
              Describe({wanted.begin(), wanted.begin() + std::ptrdiff_t(std::min(places.size(), wanted.size()))}));
  }
}

}  // namespace
}  // namespace orv
