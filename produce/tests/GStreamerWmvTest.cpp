// WMV files muxed by GStreamer: their pictures are timed from 1,000 hours on
// (the encoder's own offset), their sound from 0, all sound stored ahead of
// the pictures, and some packets state a length that leaves their padding
// after it. Rewritten or joined into WMV, and joined into Matroska through the
// stream-copy engine, they keep every picture of their ranges in source order
// with their sound in order, whatever the sound's sample rate; cut into a
// transport stream (which holds these codecs only as private data) they keep
// their length. A clip whose times lie hundreds of hours in fails with a
// message. A settled file that the clip list probed is produced from the
// probe's input as a file no probe read before.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/asf/AsfFile.h"
#include "container/ffmpeg/FFMpegFmt.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "produce/PdceLLessFfm.h"
#include "produce/PdceLLessWmv.h"
#include "produce/PdceWMSyncRdrWmv.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string MuxedWmv(int rate) { return test::WmvMuxedByGStreamerWithStereo(rate); }

using Outcome = test::RunOutcome;

using Clips = std::vector<std::tuple<std::string, int32_t, int32_t>>;

PdceClipList Records(const Clips& clips, int32_t total) {
  PdceClipList records;
  for (const auto& [file, start, end] : clips) {
    records.push_back(std::make_unique<SPdceClipInfo>());
    SPdceClipInfo* c = records.back().get();
    c->Index = int32_t(records.size() - 1);
    c->FileName = Q(file);
    c->StartTime = start;
    c->EndTime = end;
    c->AdjustedStart = start;
    c->TotalTime = total;
  }
  return records;
}

Outcome WmJoin(const Clips& clips, const std::string& out) {
  test::UseEnglishLanguage();
  PdceClipList records = Records(clips, 4000);
  Outcome o;
  SPdceLLessWmv join;
  join.Clips = &records;
  join.DestinationPath = Q(out);
  join.LogSink = [&o](const QString& s) { o.lines << s; };
  o.result = join.Run(true, true, true, false);
  return o;
}

Outcome StreamCopyJoin(const Clips& clips, const std::string& out, int32_t total = 4000) {
  test::UseEnglishLanguage();
  PdceClipList records = Records(clips, total);
  Outcome o;
  SPdceLLessFfm join;
  join.Clips = &records;
  join.DestinationPath = Q(out);
  join.LogSink = [&o](const QString& s) { o.lines << s; };
  o.result = join.Run();
  return o;
}

Outcome Rewrite(const std::string& source, const std::string& out, int method) {
  return test::RunWmRewrite(source, out, method);
}

// The sound's packet times (ms) in stored order.
std::vector<int64_t> SoundTimes(const std::string& path) {
  std::vector<int64_t> t;
  for (const test::ProbedPacket& p : test::ProbePackets(path, {.streams = "a:0"})) t.push_back(p.pts);
  return t;
}

// Every sound packet later than the one before it; "" when so.
std::string SoundOutOfOrder(const std::vector<int64_t>& times) {
  for (size_t i = 1; i < times.size(); ++i) {
    if (times[i] <= times[i - 1])
      return "packet " + std::to_string(i) + " at " + std::to_string(times[i]) + " after " +
             std::to_string(times[i - 1]);
  }
  return "";
}

// The source's pictures from the key at or before `startMs` up to the last
// one that starts before `endMs` (25 fps, a key every 25 pictures).
std::vector<std::string> RangePictures(const std::vector<std::string>& source, int startMs, int endMs) {
  const size_t first = size_t(startMs / 40 / 25 * 25);
  const size_t end = std::min(source.size(), size_t((endMs + 39) / 40));
  return std::vector<std::string>(source.begin() + long(first), source.begin() + long(end));
}

class GStreamerWmv : public ::testing::TestWithParam<int> {};

// The whole file rewritten by either method (the repair tool): every
// picture and every sound packet once, the sound in order, no damage
// reported and a clean decode.
TEST_P(GStreamerWmv, RewriteKeepsEveryPictureAndTheSoundInOrder) {
  const std::string source = MuxedWmv(GetParam());
  ASSERT_FALSE(source.empty());
  const std::vector<std::string> pictures = test::PictureHashes(source, true);
  const size_t sound = SoundTimes(source).size();
  // libavformat's own reader loses the pictures of the last packet, which
  // ours reads: the output holds all 100, the first as ffmpeg decodes them.
  ASSERT_GE(pictures.size(), 90u);
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    test::TempDir dir;
    const std::string out = dir.file("copy.wmv");
    const Outcome run = Rewrite(source, out, method);
    ASSERT_EQ(run.result, S_OK) << run.Log();
    EXPECT_FALSE(run.Log().find("Ignored") != std::string::npos) << run.Log();
    std::vector<std::string> shown = test::PictureHashes(out, true);
    // The engine (method 1) reads through libavformat, which loses them.
    EXPECT_EQ(shown.size(), method == 0 ? 100u : pictures.size());
    shown.resize(std::min(shown.size(), pictures.size()));
    EXPECT_EQ(shown, pictures) << test::SourcePictureNumbers(pictures, shown);
    const std::vector<int64_t> times = SoundTimes(out);
    EXPECT_EQ(SoundOutOfOrder(times), "");
    EXPECT_EQ(times.size(), sound);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

// Two ranges joined into WMV: each shows
// the source's pictures of its range in order, from the key at or before
// its start, and the sound runs on in order, as long as the pictures.
TEST_P(GStreamerWmv, JoinHoldsThePicturesOfItsRangesWithTheirSound) {
  const std::string source = MuxedWmv(GetParam());
  ASSERT_FALSE(source.empty());
  const std::vector<std::string> pictures = test::PictureHashes(source, true);
  ASSERT_GE(pictures.size(), 90u);
  std::vector<std::string> expected = RangePictures(pictures, 1000, 2000);
  const std::vector<std::string> second = RangePictures(pictures, 2200, 3600);
  expected.insert(expected.end(), second.begin(), second.end());
  for (const char* extension : {"wmv", "mkv"}) {
    SCOPED_TRACE(extension);
    test::TempDir dir;
    const std::string out = dir.file(std::string("join.") + extension);
    const Clips clips = {{source, 1000, 2000}, {source, 2200, 3600}};
    const Outcome run = std::string(extension) == "wmv" ? WmJoin(clips, out) : StreamCopyJoin(clips, out);
    ASSERT_EQ(run.result, S_OK) << run.Log();
    const std::vector<std::string> shown = test::PictureHashes(out, true);
    EXPECT_EQ(shown, expected) << test::SourcePictureNumbers(pictures, shown);
    const std::vector<int64_t> times = SoundTimes(out);
    EXPECT_EQ(SoundOutOfOrder(times), "");
    ASSERT_FALSE(times.empty());
    const std::vector<test::ProbedPacket> video = test::ProbePackets(out, {.streams = "v:0"});
    ASSERT_FALSE(video.empty());
    // As long as the pictures: within a sound packet or two of their end.
    const int64_t picturesEnd = video.back().pts + 40;
    EXPECT_NEAR(double(times.back() - times.front()), double(picturesEnd - video.front().pts), 120.0);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

// Cut into a transport stream, which holds these codecs only as private
// data: the clip keeps its length on the shared timeline instead of
// becoming one picture of a millisecond.
TEST_P(GStreamerWmv, CutIntoATransportStreamKeepsItsLength) {
  const std::string source = MuxedWmv(GetParam());
  ASSERT_FALSE(source.empty());
  // A range inside the file, and one that runs to its end.
  for (const auto& [start, end, length] : {std::tuple{1000, 3000, 2.0}, std::tuple{1000, 4000, 3.0}}) {
    SCOPED_TRACE(end);
    test::TempDir dir;
    const std::string out = dir.file("cut.ts");
    const Outcome run = StreamCopyJoin({{source, start, end}}, out);
    ASSERT_EQ(run.result, S_OK) << run.Log();
    const std::string duration = test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, out);
    EXPECT_NEAR(std::stod(duration), length, 0.2);
  }
}

// A file whose every time lies hundreds of hours in (a Matroska file whose
// start the engine takes for 0, as it does for cut recordings): its clip
// cannot be placed in milliseconds, and the run fails with a line that says
// so instead of writing times that wrapped; it leaves no output behind.
TEST(FarTimes, AClipWhoseTimesDoNotFitFailsWithAMessage) {
  const std::string source =
      test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=3", "-c:v", "mpeg4", "-g", "25",
                         "-output_ts_offset", "3000000"},
                        "mkv");
  ASSERT_FALSE(source.empty());
  for (const char* extension : {"mkv", "ts"}) {
    SCOPED_TRACE(extension);
    test::TempDir dir;
    const std::string out = dir.file(std::string("cut.") + extension);
    const Outcome run = StreamCopyJoin({{source, 1000, 2000}}, out);
    EXPECT_EQ(run.result, E_FAIL) << run.Log();
    EXPECT_NE(run.Log().find("Failed : The clip's times lie beyond what can be cut."), std::string::npos)
        << run.Log();
    EXPECT_FALSE(QFileInfo::exists(Q(out)));
  }
}

// A sound file with a cover picture: the cover goes into a new output along
// with the sound, but it is no picture of the clip's range, so a clip of it
// is still a clip and is produced, not failed for holding no picture.
TEST(ClipPictures, ASoundFileWithACoverIsCutAsBefore) {
  const std::string source = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.04",
       "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-frames:v", "1", "-disposition:v:0",
       "attached_pic", "-id3v2_version", "3"},
      "mp3");
  ASSERT_FALSE(source.empty());
  for (const char* extension : {"mkv", "mka"}) {
    SCOPED_TRACE(extension);
    test::TempDir dir;
    const std::string out = dir.file(std::string("cut.") + extension);
    const Outcome run = StreamCopyJoin({{source, 1000, 3000}}, out);
    ASSERT_EQ(run.result, S_OK) << run.Log();
    const std::string duration = test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, out);
    EXPECT_NEAR(std::stod(duration), 2.0, 0.2);
  }
}

INSTANTIATE_TEST_SUITE_P(SoundRates, GStreamerWmv, ::testing::Values(48000, 44100));

// ---------------------------------------------------------------------------
// Damaged files of that kind. All their sound lies ahead of their pictures,
// so a reading from any time meets sound the copy has written already.

// Little-endian fields of a byte fixture.
uint64_t Le(const test::Bytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

void PutLe(test::Bytes& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Each packet from `first` on starts with 16 bytes of FF: none parses.
void DamagePacketsFrom(test::Bytes& b, const std::vector<test::AsfPacketView>& packets, size_t first) {
  for (size_t n = first; n < packets.size(); ++n) std::fill_n(b.begin() + long(packets[n].offset), 16, 0xFF);
}

// The video objects with a payload in packets from `first` on, after their
// first `skip` payloads: the pictures the damage takes.
std::set<uint32_t> ObjectsIn(const std::vector<test::AsfPacketView>& packets, size_t first, size_t skip = 0) {
  std::set<uint32_t> objects;
  for (size_t n = first; n < packets.size(); ++n) {
    for (size_t k = n == first ? skip : 0; k < packets[n].payloads.size(); ++k) {
      if (packets[n].payloads[k].video) objects.insert(packets[n].payloads[k].objectNumber);
    }
  }
  return objects;
}

// The packet in which video object `object` begins; packets.size() when
// none does.
size_t PacketStarting(const std::vector<test::AsfPacketView>& packets, uint32_t object) {
  for (size_t n = 0; n < packets.size(); ++n) {
    for (const test::AsfPacketView::Payload& p : packets[n].payloads) {
      if (p.video && p.objectOffset == 0 && p.objectNumber == object) return n;
    }
  }
  return packets.size();
}

int Count(const Outcome& run, const QString& prefix) {
  return int(std::count_if(run.lines.begin(), run.lines.end(),
                           [&](const QString& l) { return l.trimmed().startsWith(prefix); }));
}

// Runs the rewrite and the join with the ASF header cache's file clock as
// it is and an hour on, so that the damaged copy (written just now, or
// cached from an earlier run) is read both as a fresh and as a settled file.
template <class Run>
void FreshAndSettled(const Run& run) {
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled" : "fresh");
    static int64_t later = 0;
    later = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count() +
            3600'000'000'000LL;
    asf::SetHeaderSettleClock(settled ? +[]() { return later; } : nullptr);
    run();
    asf::SetHeaderSettleClock(nullptr);
  }
}

// Damage in the pictures' part of the file: every packet at its end, or one
// packet amid the pictures that still yields a payload whose time is
// damaged (so the damage shows up in whatever range is read past it). The
// rewrite and the join (the whole file, then 1.0-2.0 s) end, each skip
// moving on, and write no sample twice: every sound packet once and in
// order, at a join too, every picture the damage left, and a line for each
// stretch left out; no output grows past a few times its source.
TEST(GStreamerWmvDamage, DamageAfterTheSoundIsSkippedOnceAndTheSoundStaysInOrder) {
  const std::string intact = MuxedWmv(48000);
  ASSERT_FALSE(intact.empty());
  const size_t sound = SoundTimes(intact).size();
  ASSERT_GT(sound, 80u);
  struct Case {
    const char* what;
    std::function<bool(test::Bytes&, const std::vector<test::AsfPacketView>&, std::set<uint32_t>*)> damage;
    int joinLines;  // clips the damage lies in
  } cases[] = {
      {"the last four packets",
       [](test::Bytes& b, const std::vector<test::AsfPacketView>& packets, std::set<uint32_t>* lost) {
         if (packets.size() < 20) return false;
         *lost = ObjectsIn(packets, packets.size() - 4);
         DamagePacketsFrom(b, packets, packets.size() - 4);
         return true;
       },
       1},
      {"a packet amid the pictures",
       [](test::Bytes& b, const std::vector<test::AsfPacketView>& packets, std::set<uint32_t>* lost) {
         // Where the picture at 1.6 s begins, behind the end of another.
         const size_t n = PacketStarting(packets, 40);
         if (n >= packets.size() || packets[n].payloads.size() < 2 || !packets[n].payloads[0].video) return false;
         const test::AsfPacketView::Payload& first = packets[n].payloads[0];
         const test::AsfPacketView::Payload& second = packets[n].payloads[1];
         // The first payload's time sits before its length, the second's
         // length right before its data.
         if (Le(b, first.data - 6, 4) != first.presentationTime || Le(b, second.data - 2, 2) != second.size)
           return false;
         *lost = ObjectsIn({packets[n]}, 0, 1);
         PutLe(b, first.data - 6, 0xFFFFFF00u, 4);
         PutLe(b, second.data - 2, 0xFFFF, 2);
         return true;
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<uint32_t> lost;
    const std::string source = test::EditedAsfFile(
        intact, [&](test::Bytes& b, const std::vector<test::AsfPacketView>& packets) {
          return c.damage(b, packets, &lost);
        });
    ASSERT_FALSE(source.empty());
    ASSERT_FALSE(lost.empty());
    const uintmax_t size = std::filesystem::file_size(source);
    FreshAndSettled([&] {
      test::TempDir dir;
      const std::string rewritten = dir.file("rewritten.wmv");
      const std::string joined = dir.file("joined.wmv");
      Outcome rewrite, join;
      {
        // A copy that writes without end fails at the limit.
        test::FileSizeLimit limit(16u << 20);
        rewrite = Rewrite(source, rewritten, 0);
        join = WmJoin({{source, 0, 4000}, {source, 1000, 2000}}, joined);
      }
      ASSERT_EQ(rewrite.result, S_OK) << rewrite.Log();
      EXPECT_EQ(Count(rewrite, "Ignored BAD DATA BLOCK, "), 1) << rewrite.Log();
      EXPECT_LT(std::filesystem::file_size(rewritten), 3 * size);
      EXPECT_EQ(test::ProbePackets(rewritten, {.streams = "v:0"}).size(), 100 - lost.size());
      const std::vector<int64_t> times = SoundTimes(rewritten);
      EXPECT_EQ(SoundOutOfOrder(times), "");
      EXPECT_EQ(times.size(), sound);

      ASSERT_EQ(join.result, S_OK) << join.Log();
      EXPECT_EQ(Count(join, "Ignored BAD DATA BLOCK, "), c.joinLines) << join.Log();
      EXPECT_LT(std::filesystem::file_size(joined), 3 * size);
      EXPECT_EQ(SoundOutOfOrder(SoundTimes(joined)), "");
      const std::vector<test::ProbedPacket> pictures = test::ProbePackets(joined, {.streams = "v:0"});
      for (size_t i = 1; i < pictures.size(); ++i) EXPECT_GT(pictures[i].pts, pictures[i - 1].pts) << i;
    });
  }
}

// Every packet after the one where the second picture begins is damaged:
// the first picture is whole, but a single picture 1,000 hours from the
// sound cannot be placed on the sound's timeline. The rewrite and the join
// fail with a line that says no picture could be read, and leave no file.
TEST(GStreamerWmvDamage, AVideoOutputWithoutAnyPictureFails) {
  const std::string source =
      test::EditedAsfFile(MuxedWmv(48000), [](test::Bytes& b, const std::vector<test::AsfPacketView>& packets) {
        const size_t n = PacketStarting(packets, 1);
        if (n + 1 >= packets.size()) return false;
        DamagePacketsFrom(b, packets, n + 1);
        return true;
      });
  ASSERT_FALSE(source.empty());
  test::UseEnglishLanguage();
  const QString line = test::Lang("Base", "Failure") + " : No picture of the source could be read. " +
                       test::Lang("Orve2", "DamagedFile");
  FreshAndSettled([&] {
    test::TempDir dir;
    const std::string rewritten = dir.file("rewritten.wmv");
    const Outcome rewrite = Rewrite(source, rewritten, 0);
    EXPECT_EQ(rewrite.result, E_FAIL) << rewrite.Log();
    EXPECT_TRUE(rewrite.lines.contains(line)) << rewrite.Log();
    EXPECT_FALSE(std::filesystem::exists(rewritten));
    const std::string joined = dir.file("joined.wmv");
    const Outcome join = WmJoin({{source, 0, 4000}, {source, 1000, 2000}}, joined);
    EXPECT_EQ(join.result, E_FAIL) << join.Log();
    EXPECT_TRUE(join.lines.contains(line)) << join.Log();
    EXPECT_FALSE(std::filesystem::exists(joined));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  });
}

int64_t g_laterNs = 0;
int64_t LaterNow() { return g_laterNs; }

// Every file counts as settled (unchanged for more than two seconds) while
// it lives: the clock that tells them runs an hour ahead. Closes what the
// probes left parked.
struct SettledFiles {
  SettledFiles() {
    using namespace std::chrono;
    g_laterNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
    SetContainerDetectClock(&LaterNow);
  }
  ~SettledFiles() {
    SetContainerDetectClock(nullptr);
    FfmDropParkedInputs();
  }
};

// What the clip list's probe of a settled file leaves behind: its probed
// input, parked for the production.
void ProbeAndPark(const std::string& path) {
  KsMediaInfo info;
  ASSERT_TRUE(ProbeFFmpegFile(Q(path), &info, nullptr));
  ASSERT_EQ(FfmParkedInputCount(), 1u);
}

// The packets of a stream's packet list, in stored order.
std::vector<int64_t> StreamTimes(const std::vector<test::ProbedPacket>& packets, int stream) {
  std::vector<int64_t> t;
  for (const test::ProbedPacket& p : packets)
    if (p.stream == stream) t.push_back(p.pts);
  return t;
}

struct Muxed {
  const char* name;
  const char* videoEncoder;
  int rate;
  int soundStreams;
};

class SettledGStreamerWmv : public ::testing::TestWithParam<Muxed> {};

// A settled file leaves the input its probe opened for the production,
// whose reading starts where the probe stopped: the production still finds
// the streams' first packets at the file start (the pictures 1,000 hours
// after the sound), so the clip, cut into Matroska and a transport stream,
// holds the same packets as a cut of a file no probe read: its pictures
// from the key at or before its start, and every sound stream in order.
TEST_P(SettledGStreamerWmv, AProbedFileIsCutAsAFreshOne) {
  const Muxed m = GetParam();
  const std::string source = test::WmvMuxedByGStreamerFor10s(m.videoEncoder, m.rate, m.soundStreams);
  ASSERT_FALSE(source.empty());
  const Clips clip = {{source, 2000, 8000}};
  for (const char* extension : {"mkv", "ts"}) {
    SCOPED_TRACE(extension);
    test::TempDir dir;
    FfmDropParkedInputs();
    const std::string fresh = dir.file(std::string("fresh.") + extension);
    const Outcome own = StreamCopyJoin(clip, fresh, 10000);
    ASSERT_EQ(own.result, S_OK) << own.Log();
    const std::vector<test::ProbedPacket> want = test::ProbePackets(fresh, {.adler32 = true});
    // Pictures 48 to 199 (a key every 12 from 0), then the sound.
    EXPECT_EQ(StreamTimes(want, 0).size(), 152u);
    for (int s = 1; s <= m.soundStreams; ++s) {
      SCOPED_TRACE(s);
      const std::vector<int64_t> times = StreamTimes(want, s);
      EXPECT_FALSE(times.empty());
      EXPECT_EQ(SoundOutOfOrder(times), "");
    }

    SettledFiles settled;
    ProbeAndPark(source);
    const uint64_t takes = FfmParkedInputTakeCount();
    const std::string out = dir.file(std::string("settled.") + extension);
    const Outcome run = StreamCopyJoin(clip, out, 10000);
    ASSERT_EQ(run.result, S_OK) << run.Log();
    EXPECT_EQ(FfmParkedInputTakeCount(), takes + 1);
    EXPECT_EQ(test::ProbePackets(out, {.adler32 = true}), want);
  }
}

// The repair tool's rewrite through the stream-copy engine, after the probe
// that opened the settled file: every picture and every sound packet, as
// without that probe.
TEST_P(SettledGStreamerWmv, AProbedFileIsRewrittenAsAFreshOne) {
  const Muxed m = GetParam();
  const std::string source = test::WmvMuxedByGStreamerFor10s(m.videoEncoder, m.rate, m.soundStreams);
  ASSERT_FALSE(source.empty());
  test::TempDir dir;
  FfmDropParkedInputs();
  const std::string fresh = dir.file("fresh.wmv");
  const Outcome own = Rewrite(source, fresh, 1);
  ASSERT_EQ(own.result, S_OK) << own.Log();
  const std::vector<std::string> pictures = test::PictureHashes(fresh, true);
  EXPECT_GE(pictures.size(), 240u);

  SettledFiles settled;
  ProbeAndPark(source);
  const std::string out = dir.file("settled.wmv");
  const Outcome run = Rewrite(source, out, 1);
  ASSERT_EQ(run.result, S_OK) << run.Log();
  EXPECT_EQ(test::PictureHashes(out, true), pictures);
  for (int s = 1; s <= m.soundStreams; ++s) {
    SCOPED_TRACE(s);
    const std::string streams = "a:" + std::to_string(s - 1);
    const auto times = [&streams](const std::string& path) {
      std::vector<int64_t> t;
      for (const test::ProbedPacket& p : test::ProbePackets(path, {.streams = streams})) t.push_back(p.pts);
      return t;
    };
    EXPECT_EQ(times(out), times(fresh));
  }
}

INSTANTIATE_TEST_SUITE_P(Muxers, SettledGStreamerWmv,
                         ::testing::Values(Muxed{"wmv2_48kHz", "avenc_wmv2", 48000, 1},
                                           Muxed{"wmv1_44kHz", "avenc_wmv1", 44100, 1},
                                           Muxed{"wmv2_two_sound_streams", "avenc_wmv2", 48000, 2}),
                         [](const ::testing::TestParamInfo<Muxed>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
