// The MP4 join producer against sources that are not what their header
// says or not like each other: a source cut short fails the run instead of
// giving a short file, clips whose H.264 samples carry NAL unit lengths of
// another size decode after the join, a clip of variable frame rate keeps
// its end, and the pictures run on without a step where two clips meet.
// Segments of a stream copy cut at keys keep their sound at the joins in
// every output, the stream-copy engine's included.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "platform/mp4/Mp4File.h"
#include "produce/PdceLLessMp4.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipItem.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::vector<std::string> X264(const std::vector<std::string>& more) {
  std::vector<std::string> args = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-threads", "1",
                                   "-sc_threshold", "0"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// H.264 (key every 0.4 s, two B-frames) with AAC.
std::string H264Aac(const std::string& pattern, const std::string& seconds, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", pattern + "=duration=" + seconds + ":size=64x48:rate=25",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds};
  for (const auto& a : X264({"-g", "10", "-keyint_min", "10", "-bf", "2", "-c:a", "aac"})) args.push_back(a);
  args.insert(args.end(), more.begin(), more.end());
  return test::MakeFixture(args, "mp4");
}

SClipItem* Mp4Clip(const std::string& path, int32_t start, int32_t end) {
  KsMediaInfo info;
  if (!ProbeMediaFile(Q(path), &info, nullptr)) return nullptr;
  return test::ClipFromInfo(Q(path), info, start, end);
}

using test::PictureHashes;

// Presentation times (µs) of the pictures of the first video stream, in
// display order.
std::vector<int64_t> FrameTimesUs(const std::string& path) {
  std::vector<int64_t> frames;
  std::istringstream in(
      test::Ffprobe({"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0"}, path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != "N/A") frames.push_back(std::llround(std::stod(line) * 1e6));
  std::sort(frames.begin(), frames.end());
  return frames;
}

class Mp4JoinSource : public test::JoinRequestTest {
 protected:
  void SetUp() override { PrepareJoin(out, 5, 8); }

  test::TempDir dir;
  QString out = Q(dir.file("joined.mp4"));
};

// ------------------------------------------------------------ short sources

struct CutCase {
  const char* name;
  bool cutDuringRun;
  size_t clipsDone;
  bool restoredDuringRun = false;  // the missing data arrives while the run reads (a download finishing)
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Mp4JoinCutSource : public Mp4JoinSource, public ::testing::WithParamInterface<CutCase> {};

// A source that holds less than its header promises: cut before the run (an
// incomplete download whose movie header came first) or while the run reads
// it. The run fails with the reason, reports no clip it could not copy in
// full and leaves nothing at the destination.
TEST_P(Mp4JoinCutSource, FailsWithDataMissing) {
  const CutCase& c = GetParam();
  const std::string src = dir.file("source.mp4");
  // Pictures large enough that the file is several times the reader's
  // read-ahead: a cut during the run must meet data not read yet.
  std::filesystem::copy_file(H264Aac("testsrc", "10", {"-movflags", "faststart", "-s", "1280x720"}), src);
  const std::string whole = dir.file("whole.mp4");
  std::filesystem::copy_file(src, whole);
  const auto cut = [&] { std::filesystem::resize_file(src, std::filesystem::file_size(src) * 3 / 10); };
  if (!c.cutDuringRun) cut();
  ASSERT_TRUE(Add(Mp4Clip(src, 0, 4000)));
  ASSERT_TRUE(Add(Mp4Clip(src, 4000, 10000)));
  ASSERT_EQ(list.GetItem(0)->MediaL(), kProberMp4);
  ASSERT_EQ(work.ChooseProducer(), PdceProducerKind::Mp4);
  const QString firstClip = test::Lang("Orve1", "Clip") + " 1";
  const QString secondClip = test::Lang("Orve1", "Clip") + " 2";
  bool cutDone = false, restored = false;
  rec.onLog = [&](const QString& line) {
    if (c.cutDuringRun && !cutDone && line.contains(secondClip)) {
      cutDone = true;
      cut();
    }
    if (c.restoredDuringRun && !restored && line.contains(firstClip)) {
      restored = true;
      std::filesystem::copy_file(whole, src, std::filesystem::copy_options::overwrite_existing);
    }
  };
  ASSERT_TRUE(Run());
  EXPECT_EQ(rec.Result(), E_FAIL) << rec.LogText();
  EXPECT_NE(rec.LogText().find(" : Data is missing. The source stops at "), std::string::npos) << rec.LogText();
  EXPECT_NE(rec.LogText().find("its header promises 10.0"), std::string::npos) << rec.LogText();
  EXPECT_EQ(rec.Clips().size(), c.clipsDone);
  EXPECT_FALSE(QFileInfo::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Cuts, Mp4JoinCutSource,
                         ::testing::Values(CutCase{"BeforeTheRun", false, 0}, CutCase{"AsTheSecondClipBegins", true, 1},
                                           CutCase{"BeforeTheRunAndWholeAgainAsItReads", false, 0, true}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// The last sample of a track that does not read: a damaged table entry is
// damage like any other sample's (left out, logged, the join completes),
// while a file that ends inside the sample's bytes misses its tail, also
// when its media data box claims no end of its own (size 0: "to the end of
// the file").
struct LastSampleCase {
  const char* name;
  bool damageSize;     // the sample's size entry reaches past every box of the file
  bool cutInside;      // the file ends halfway through the sample's bytes
  bool openEndedData;  // the media data box has size 0
  HRESULT result;
};
void PrintTo(const LastSampleCase& c, std::ostream* os) { *os << c.name; }

class Mp4JoinLastSample : public Mp4JoinSource, public ::testing::WithParamInterface<LastSampleCase> {};

// The big-endian 32-bit value at `at`, and one written there.
uint32_t U32At(const test::Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void PutU32(test::Bytes& b, size_t at, uint32_t v) {
  for (size_t k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
}
size_t BoxTypeAt(const test::Bytes& b, const std::string& type) {
  const auto at = std::search(b.begin(), b.end(), type.begin(), type.end());
  return at == b.end() ? 0 : size_t(at - b.begin());
}

TEST_P(Mp4JoinLastSample, DamageIsSkippedAMissingTailFails) {
  const LastSampleCase& c = GetParam();
  // Video only, movie box first: the track's last sample is the file's
  // last bytes.
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=25"};
  for (const auto& a : X264({"-g", "10", "-bf", "0", "-movflags", "faststart"})) args.push_back(a);
  const std::string made = test::MakeFixture(args, "mp4");
  MP4FileHandle probe = MP4Read(made.c_str());
  ASSERT_NE(probe, nullptr);
  const MP4TrackId track = MP4FindTrackId(probe, 0, MP4_VIDEO_TRACK_TYPE);
  const uint32_t samples = MP4GetTrackNumberOfSamples(probe, track);
  uint64_t lastAt = 0;
  uint32_t lastSize = 0;
  ASSERT_TRUE(MP4GetSampleFileRange(probe, track, samples, &lastAt, &lastSize));
  MP4Close(probe);
  ASSERT_EQ(samples, 50u);

  test::Bytes bytes = test::ReadFileBytes(made);
  ASSERT_EQ(lastAt + lastSize, bytes.size());
  if (c.damageSize) {
    // stsz: version and flags, the common size (0: one entry per sample),
    // the count, the entries.
    const size_t table = BoxTypeAt(bytes, "stsz") + 4;
    ASSERT_GT(table, 4u);
    ASSERT_EQ(U32At(bytes, table + 4), 0u);
    ASSERT_EQ(U32At(bytes, table + 8), samples);
    PutU32(bytes, table + 12 + size_t(samples - 1) * 4, 0x7FFFFF00);
  }
  if (c.openEndedData) {
    const size_t type = BoxTypeAt(bytes, "mdat");
    ASSERT_GE(type, 4u);
    ASSERT_NE(U32At(bytes, type - 4), 1u);  // a 32-bit size
    PutU32(bytes, type - 4, 0);
  }
  if (c.cutInside) bytes.resize(size_t(lastAt + lastSize / 2));
  const std::string src = dir.file("source.mp4");
  test::WriteFileBytes(src, bytes);

  ASSERT_TRUE(Add(Mp4Clip(src, 0, 2000)));
  ASSERT_EQ(work.ChooseProducer(), PdceProducerKind::Mp4);
  ASSERT_TRUE(Run());
  const std::string log = rec.LogText();
  EXPECT_EQ(rec.Result(), c.result) << log;
  if (c.result == S_OK) {
    EXPECT_NE(log.find("Sample 50 of track " + std::to_string(track) + " could not be read and is skipped."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Data is missing"), std::string::npos) << log;
    EXPECT_EQ(PictureHashes(out.toStdString()).size(), samples - 1);
  } else {
    EXPECT_NE(log.find(" : Data is missing. The source stops at "), std::string::npos) << log;
    EXPECT_FALSE(QFileInfo::exists(out));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4JoinLastSample,
    ::testing::Values(LastSampleCase{"DamagedSizeEntry", true, false, false, S_OK},
                      LastSampleCase{"CutInside", false, true, false, E_FAIL},
                      LastSampleCase{"CutInsideOpenEndedData", false, true, true, E_FAIL}),
    [](const ::testing::TestParamInfo<LastSampleCase>& info) { return std::string(info.param.name); });

// --------------------------------------------------------- NAL unit lengths

// A copy of an H.264 MP4 whose samples carry 2-byte NAL unit lengths (its
// avcC says so), written sample by sample through the MP4 layer.
bool WriteTwoByteLengthCopy(const std::string& src, const std::string& dst) {
  MP4FileHandle in = MP4Read(src.c_str());
  if (!in) return false;
  MP4FileHandle out = MP4Create(dst.c_str());
  bool ok = out != nullptr;
  if (ok) MP4SetTimeScale(out, MP4GetTimeScale(in));
  for (uint32_t i = 0; ok && i < MP4GetNumberOfTracks(in); ++i) {
    const MP4TrackId id = MP4FindTrackId(in, uint16_t(i));
    const MP4TrackId oid = MP4CloneTrack(in, id, out);
    const bool avc = std::string(MP4GetTrackMediaDataName(in, id)) == "avc1";
    if (avc) {
      uint8_t* config = nullptr;
      uint32_t size = 0;
      ok = MP4GetTrackBytesProperty(in, id, "mdia.minf.stbl.stsd.avc1.avcC", &config, &size) && size > 4;
      if (ok) {
        config[4] = uint8_t((config[4] & ~3) | 1);
        ok = MP4SetTrackBytesProperty(out, oid, "mdia.minf.stbl.stsd.avc1.avcC", config, size);
      }
      MP4Free(config);
    }
    uint64_t empty = 0;
    int64_t media = 0;
    if (MP4GetTrackEditStart(in, id, &empty, &media)) MP4SetTrackEdit(out, oid, empty, uint64_t(media));
    for (uint32_t s = 1; ok && s <= MP4GetTrackNumberOfSamples(in, id); ++s) {
      uint8_t* bytes = nullptr;
      uint32_t size = 0;
      MP4Duration duration = 0, offset = 0;
      bool sync = false;
      ok = MP4ReadSample(in, id, s, &bytes, &size, nullptr, &duration, &offset, &sync);
      test::Bytes sample;
      for (uint32_t p = 0; ok && avc && p + 4 <= size;) {
        const uint32_t n = uint32_t(bytes[p]) << 24 | uint32_t(bytes[p + 1]) << 16 | uint32_t(bytes[p + 2]) << 8 |
                           bytes[p + 3];
        ok = n < 0x10000 && p + 4 + n <= size;
        sample.push_back(uint8_t(n >> 8));
        sample.push_back(uint8_t(n));
        sample.insert(sample.end(), bytes + p + 4, bytes + p + 4 + n);
        p += 4 + n;
      }
      if (!avc && ok) sample.assign(bytes, bytes + size);
      if (ok) ok = MP4WriteSample(out, oid, sample.data(), uint32_t(sample.size()), duration, offset, sync);
      MP4Free(bytes);
    }
  }
  if (out) ok = MP4Close(out) && ok;
  MP4Close(in);
  return ok;
}

class Mp4JoinNalLengths : public Mp4JoinSource, public ::testing::WithParamInterface<bool> {};

// Clips whose samples carry NAL unit lengths of different sizes, in either
// order: every picture of both decodes, as it did in its own file.
TEST_P(Mp4JoinNalLengths, EveryPictureDecodes) {
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=25"};
  std::vector<std::string> args = video;
  for (const auto& a : X264({"-g", "10", "-bf", "2"})) args.push_back(a);
  const std::string four = test::MakeFixture(args, "mp4");
  args[3] = "testsrc2=duration=2:size=64x48:rate=25";
  const std::string other = test::MakeFixture(args, "mp4");
  const std::string two = dir.file("two.mp4");
  ASSERT_TRUE(WriteTwoByteLengthCopy(other, two));
  ASSERT_EQ(test::DecodeErrors(two), "");
  ASSERT_EQ(PictureHashes(two), PictureHashes(other));

  const std::string first = GetParam() ? two : four;
  const std::string second = GetParam() ? four : two;
  ASSERT_TRUE(Add(Mp4Clip(first, 0, -1)));
  ASSERT_TRUE(Add(Mp4Clip(second, 0, -1)));
  ASSERT_EQ(work.ChooseProducer(), PdceProducerKind::Mp4);
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  std::vector<std::string> expected = PictureHashes(first);
  const std::vector<std::string> more = PictureHashes(second);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(PictureHashes(joined), expected);
}

INSTANTIATE_TEST_SUITE_P(Orders, Mp4JoinNalLengths, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "TwoByteLengthsFirst" : "FourByteLengthsFirst");
                         });

// A clip coded otherwise (more reference pictures: the other clips'
// parameter sets do not fit it) between a clip with 4-byte lengths and one with 2-byte lengths:
// the length sizes of every file are still looked at, and every picture
// decodes as in its own file.
TEST_F(Mp4JoinSource, LengthSizesAreLookedAtPastAClipCodedOtherwise) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=25"};
  for (const auto& a : X264({"-g", "10", "-bf", "2"})) args.push_back(a);
  const std::string four = test::MakeFixture(args, "mp4");
  args[3] = "testsrc2=duration=2:size=64x48:rate=25";
  const std::string other = test::MakeFixture(args, "mp4");
  const std::string two = dir.file("two.mp4");
  ASSERT_TRUE(WriteTwoByteLengthCopy(other, two));
  std::vector<std::string> flat = {"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=25"};
  for (const auto& a : X264({"-g", "10", "-bf", "2", "-level", "4.0"})) flat.push_back(a);
  const std::string middle = test::MakeFixture(flat, "mp4");
  for (const std::string& f : {four, middle, two}) ASSERT_TRUE(Add(Mp4Clip(f, 0, -1)));
  ASSERT_EQ(work.ChooseProducer(), PdceProducerKind::Mp4);
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  std::vector<std::string> expected;
  for (const std::string& f : {four, middle, two}) {
    const std::vector<std::string> h = PictureHashes(f);
    expected.insert(expected.end(), h.begin(), h.end());
  }
  EXPECT_EQ(PictureHashes(joined), expected);
}

// ------------------------------------------------------------ the timeline

// Two clips with sound whose ends do not fall on a sound frame: where they
// meet, the next picture follows one frame after the last, as in the
// sources, and the sound stays with the pictures.
TEST_F(Mp4JoinSource, PicturesRunOnWithoutAStepAtTheJoin) {
  const std::string a = H264Aac("testsrc", "10");
  const std::string b = H264Aac("testsrc2", "4");
  ASSERT_TRUE(Add(Mp4Clip(a, 0, 8000)));
  ASSERT_TRUE(Add(Mp4Clip(b, 0, 2000)));
  ASSERT_TRUE(Add(Mp4Clip(a, 4000, 6000)));
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  const std::vector<int64_t> frames = FrameTimesUs(joined);
  ASSERT_EQ(frames.size(), size_t(25 * 12));
  for (size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(frames[i] - frames[i - 1], 40000, 1000);
  }
  const auto rows = test::ParseCompact(
      test::Ffprobe({"-show_entries", "stream=codec_type,start_time,duration", "-of", "compact=p=0"}, joined));
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at("codec_type"));
    EXPECT_NEAR(std::stod(row.at("start_time")), 0.0, 0.001);
    EXPECT_NEAR(std::stod(row.at("duration")), 12.0, 0.03);
  }
}

// Three 2 s segments of a stream copy that starts at 3.3 s, as ffmpeg's
// segment muxer cuts them: c000.mp4 to c002.mp4 in the folder.
std::vector<std::string> KeyCutSegments(const test::TempDir& dir) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=duration=12:size=64x48:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=12", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-threads", "1", "-sc_threshold", "0", "-g", "50", "-keyint_min", "50", "-bf", "2", "-c:a", "aac"},
      "mp4");
  if (test::RunProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-ss", "3.3", "-i", src, "-t", "6", "-map",
                        "0", "-c", "copy", "-f", "segment", "-segment_time", "2", "-reset_timestamps", "1",
                        dir.file("c%03d.mp4")}) != 0)
    return {};
  return {dir.file("c000.mp4"), dir.file("c001.mp4"), dir.file("c002.mp4")};
}

// The sound frames' times and lengths (s).
std::vector<std::map<std::string, std::string>> SoundRows(const std::string& path) {
  return test::ParseCompact(test::Ffprobe(
      {"-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time", "-of", "compact=p=0"}, path));
}

struct SegmentJoinCase {
  const char* extension;
  int family;
  int subType;
  PdceProducerKind producer;
  int32_t lastClipEndMs = -1;  // -1: the whole segment
};
std::string CaseName(const SegmentJoinCase& c) {
  return std::string(c.extension) + (c.lastClipEndMs < 0 ? "" : "LastClipCut");
}
void PrintTo(const SegmentJoinCase& c, std::ostream* os) { *os << CaseName(c); }

class SegmentJoin : public test::JoinRequestTest, public ::testing::WithParamInterface<SegmentJoinCase> {
 protected:
  void SetUp() override {
    out = Q(dir.file(std::string("joined.") + GetParam().extension));
    PrepareJoin(out, GetParam().family, GetParam().subType);
  }
  test::TempDir dir;
  QString out;
};

// Segments cut from a stream copy at its keys (ffmpeg's segment muxer after
// a seek into the file): each later segment stores the sound that plays just
// before its first picture, edited out of its own presentation. Joined, that
// sound fills the place where the segment before stopped its sound short:
// every sound frame of the segments is written, and the sound's times run
// on without a hole or a step at the joins. The MP4 join producer and the
// stream-copy engine's outputs alike; also where the last clip starts at its
// segment's start (its first key) but ends inside it.
TEST_P(SegmentJoin, SoundStoredBeforeASegmentsFirstPictureFillsTheJoin) {
  const std::vector<std::string> segments = KeyCutSegments(dir);
  ASSERT_EQ(segments.size(), 3u);
  size_t soundFrames = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto sound = SoundRows(segments[i]);
    ASSERT_FALSE(sound.empty());
    if (i > 0) {
      ASSERT_LT(std::stod(sound.front().at("pts_time")), 0)
          << "segment " << i << " stores no sound before its first picture";
    }
    const int32_t endMs = i + 1 == segments.size() ? GetParam().lastClipEndMs : -1;
    // The sound of a clip cut short ends where the clip does.
    soundFrames += endMs < 0 ? sound.size() : std::count_if(sound.begin(), sound.end(), [&](const auto& row) {
      return std::stod(row.at("pts_time")) < endMs / 1000.0;
    });
    ASSERT_TRUE(Add(Mp4Clip(segments[i], 0, endMs)));
  }
  ASSERT_EQ(work.ChooseProducer(), GetParam().producer);
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  const auto rows = SoundRows(joined);
  EXPECT_EQ(rows.size(), soundFrames);
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const double step = std::stod(rows[i].at("pts_time")) - std::stod(rows[i - 1].at("pts_time"));
    EXPECT_NEAR(step, std::stod(rows[i - 1].at("duration_time")), 0.002);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SegmentJoin,
                         ::testing::Values(SegmentJoinCase{"mp4", kFamilyMp4, kSubTypeMp4, PdceProducerKind::Mp4},
                                           SegmentJoinCase{"mkv", kFamilyMatroska, kSubTypeMkv, PdceProducerKind::Ffm},
                                           SegmentJoinCase{"ts", kFamilyMpegTs, kSubTypeMpeg2Ts, PdceProducerKind::Ffm},
                                           SegmentJoinCase{"m2ts", kFamilyMpegTs, kSubTypeBdavM2ts,
                                                           PdceProducerKind::Ffm},
                                           SegmentJoinCase{"mov", kFamilyMp4, kSubTypeMov, PdceProducerKind::Ffm},
                                           SegmentJoinCase{"mp4", kFamilyMp4, kSubTypeMp4, PdceProducerKind::Mp4, 1200},
                                           SegmentJoinCase{"mkv", kFamilyMatroska, kSubTypeMkv, PdceProducerKind::Ffm,
                                                           1200},
                                           SegmentJoinCase{"ts", kFamilyMpegTs, kSubTypeMpeg2Ts, PdceProducerKind::Ffm,
                                                           1200}),
                         [](const ::testing::TestParamInfo<SegmentJoinCase>& info) { return CaseName(info.param); });

// Into AVI, which times sound by its samples from the first picture on: the
// first segment's sound before its first picture is left out, and each later
// segment's is written, making up the sound the segment before stops short
// of its last picture; without it every later segment's sound would play
// that much ahead of its pictures.
class SegmentJoinIntoAvi : public test::JoinRequestTest {
 protected:
  void SetUp() override { PrepareJoin(out, kFamilyAvi, 0); }
  test::TempDir dir;
  QString out = Q(dir.file("joined.avi"));
};

TEST_F(SegmentJoinIntoAvi, LaterSegmentsKeepTheSoundBeforeTheirFirstPicture) {
  const std::vector<std::string> segments = KeyCutSegments(dir);
  ASSERT_EQ(segments.size(), 3u);
  size_t soundFrames = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto sound = SoundRows(segments[i]);
    if (i == 0) {
      const double firstPicture = std::stod(test::Ffprobe(
          {"-select_streams", "v:0", "-show_entries", "stream=start_time", "-of", "csv=p=0"}, segments[i]));
      ASSERT_GT(firstPicture, 0.0);
      soundFrames += std::count_if(sound.begin(), sound.end(),
                                   [&](const auto& row) { return std::stod(row.at("pts_time")) >= firstPicture; });
    } else {
      soundFrames += sound.size();
    }
    ASSERT_TRUE(Add(Mp4Clip(segments[i], 0, -1)));
  }
  ASSERT_EQ(work.ChooseProducer(), PdceProducerKind::Ffm);
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  EXPECT_EQ(SoundRows(out.toStdString()).size(), soundFrames);
}

// A clip of variable frame rate (every fifth picture dropped, the others
// keeping their times) ends where it was asked to, with every picture shown
// before that end.
class Mp4JoinVfr : public Mp4JoinSource, public ::testing::WithParamInterface<const char*> {};

// The encoder's preset: "ultrafast" codes no B-frames, "medium" a B-pyramid,
// where the last pictures before the end decode after a picture shown past it.
TEST_P(Mp4JoinVfr, ClipKeepsItsEnd) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=duration=8:size=64x48:rate=25", "-vf",
                                   "select='not(eq(mod(n\\,5)\\,3))'", "-vsync", "vfr", "-c:v", "libx264",
                                   "-preset", GetParam(), "-pix_fmt", "yuv420p", "-threads", "1", "-g", "20",
                                   "-sc_threshold", "0"};
  const std::string src = test::MakeFixture(args, "mp4");
  const std::vector<int64_t> source = FrameTimesUs(src);
  ASSERT_FALSE(source.empty());
  ASSERT_TRUE(Add(Mp4Clip(src, 2000, 5000)));
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  ASSERT_EQ(rec.Clips().size(), 1u);
  const SPdceClipInfo clip = rec.Clips()[0];
  EXPECT_EQ(clip.EndTime, 5000);
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  // The pictures shown from the clip's start up to 5.0 s, in order.
  const std::vector<std::string> hashes = PictureHashes(src);
  ASSERT_EQ(hashes.size(), source.size());
  std::vector<std::string> expected;
  for (size_t i = 0; i < source.size(); ++i)
    if (source[i] >= int64_t(clip.AdjustedStart) * 1000 && source[i] < 5000000) expected.push_back(hashes[i]);
  EXPECT_EQ(FrameTimesUs(joined).size(), expected.size());
  EXPECT_EQ(PictureHashes(joined), expected);
  const double duration =
      std::stod(test::Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0"}, joined));
  EXPECT_NEAR(duration * 1000, 5000 - clip.AdjustedStart, 5);
}

INSTANTIATE_TEST_SUITE_P(Presets, Mp4JoinVfr, ::testing::Values("ultrafast", "medium"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// -------------------------------------------------------------- layouts

// 8 s of H.264 (a key every 0.8 s, no B-frames, so that a cut's end holds
// every picture shown before it) with AAC in the plain layout, and the same
// streams as the named layout writes them.
std::string LayoutSource(const std::string& layout) {
  const std::string plain = H264Aac("testsrc", "8", {"-g", "20", "-keyint_min", "20", "-bf", "0"});
  if (layout == "Plain") return plain;
  if (layout == "FastStart") return test::MakeFixture({"-i", plain, "-c", "copy", "-movflags", "faststart"}, "mp4");
  if (layout == "FfmpegFragments")
    return test::MakeFixture({"-i", plain, "-c", "copy", "-movflags", "frag_keyframe+empty_moov"}, "mp4");
  const std::string target =
      test::FixtureDir() + "/gst-fragments-" + std::filesystem::path(plain).filename().string();
  if (!std::filesystem::exists(target)) {
    const std::string part = target + ".part" + std::to_string(::getpid());
    if (test::RunProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + plain, "!", "qtdemux", "name=d",
                          "d.video_0", "!", "queue", "!", "h264parse", "!", "mp4mux", "fragment-duration=1000",
                          "name=m", "!", "filesink", "location=" + part, "d.audio_0", "!", "queue", "!", "aacparse",
                          "!", "m."}) != 0)
      return "";
    std::filesystem::rename(part, target);
  }
  return target;
}

struct LayoutCut {
  const char* layout;
  int family;
  int subType;
  const char* extension;
};
void PrintTo(const LayoutCut& c, std::ostream* os) { *os << c.layout << "To" << c.extension; }

class Mp4LayoutCut : public test::JoinRequestTest, public ::testing::WithParamInterface<LayoutCut> {
 protected:
  void SetUp() override {
    out = Q(dir.file(std::string("cut.") + GetParam().extension));
    PrepareJoin(out, GetParam().family, GetParam().subType);
  }
  test::TempDir dir;
  QString out;
};

// A cut from 2.0 s to 5.0 s of each layout, into MP4 and into Matroska:
// the output decodes clean and holds exactly the pictures shown from the
// key the cut starts on up to 5.0 s.
TEST_P(Mp4LayoutCut, HoldsThePicturesOfTheRange) {
  const std::string src = LayoutSource(GetParam().layout);
  ASSERT_FALSE(src.empty());
  ASSERT_TRUE(Add(Mp4Clip(src, 2000, 5000)));
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  ASSERT_EQ(rec.Clips().size(), 1u);
  const SPdceClipInfo clip = rec.Clips()[0];
  // The key at or before 2.0 s (the picture at 1.6 s), as the player shows
  // it: later by the sound's lead where a fragmented file has no edit list.
  EXPECT_GE(clip.AdjustedStart, 1600);
  EXPECT_LT(clip.AdjustedStart, 1640);
  EXPECT_EQ(clip.EndTime, 5000);
  const std::string cut = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(cut), "");
  // The source's pictures on the player's timeline (from the file's start).
  const std::vector<std::string> source = PictureHashes(src);
  const std::vector<int64_t> times = FrameTimesUs(src);
  ASSERT_EQ(source.size(), 200u);
  ASSERT_EQ(times.size(), source.size());
  const int64_t fileStartUs = std::llround(
      std::stod(test::Ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0"}, src)) * 1e6);
  std::vector<std::string> expected;
  for (size_t i = 0; i < times.size(); ++i) {
    const int64_t shownUs = times[i] - fileStartUs;
    if (shownUs >= int64_t(clip.AdjustedStart) * 1000 && shownUs < 5000000) expected.push_back(source[i]);
  }
  EXPECT_EQ(expected.size(), 85u);  // 3.4 s at 25 pictures a second
  const std::vector<std::string> pictures = PictureHashes(cut);
  EXPECT_EQ(pictures.size(), expected.size());
  const auto differ = std::mismatch(pictures.begin(), pictures.end(), expected.begin(), expected.end());
  EXPECT_EQ(differ.first - pictures.begin(), std::min(pictures.size(), expected.size())) << "first picture that differs";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Mp4LayoutCut,
    ::testing::Values(LayoutCut{"Plain", kFamilyMp4, kSubTypeMp4, "mp4"},
                      LayoutCut{"FastStart", kFamilyMp4, kSubTypeMp4, "mp4"},
                      LayoutCut{"FfmpegFragments", kFamilyMp4, kSubTypeMp4, "mp4"},
                      LayoutCut{"GstreamerFragments", kFamilyMp4, kSubTypeMp4, "mp4"},
                      LayoutCut{"Plain", kFamilyMatroska, kSubTypeMkv, "mkv"},
                      LayoutCut{"FfmpegFragments", kFamilyMatroska, kSubTypeMkv, "mkv"},
                      LayoutCut{"GstreamerFragments", kFamilyMatroska, kSubTypeMkv, "mkv"}),
    [](const ::testing::TestParamInfo<LayoutCut>& info) {
      return std::string(info.param.layout) + "To" + info.param.extension;
    });

// ----------------------------------------------------------------- no clips

TEST(Mp4JoinSourceDirect, AnEmptyClipListCompletesWithoutAnOutput) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  SPdceLLessMp4 producer;
  PdceClipList clips;
  producer.Clips = &clips;
  producer.DestinationPath = Q(dir.file("nothing.mp4"));
  std::vector<QString> lines;
  producer.LogSink = [&](const QString& line) { lines.push_back(line); };
  EXPECT_EQ(producer.Run(), S_OK);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Completed");
  EXPECT_FALSE(QFileInfo::exists(producer.DestinationPath));
}

}  // namespace
}  // namespace orv
