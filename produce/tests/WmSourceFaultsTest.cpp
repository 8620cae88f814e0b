// Windows Media sources that are not what the header or the index says:
// simple index entries that point past the data or too far on, a file
// from another writer whose packets pad beyond their stated length, a file
// whose tail is damaged but present; and an output on a full disk. The join
// and the rewrite (both methods) are run on real files and their outputs
// compared with what ffprobe reads.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/asf/AsfFile.h"
#include "produce/PdceLLessWmv.h"
#include "produce/PdceWMSyncRdrWmv.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// 30 frames of wmv2 (3 s at 10 fps, a key frame every second) in a few
// packets, with ffmpeg's simple index.
std::string ThirtyFrames() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-c:v", "wmv2", "-g", "10",
                            "-b:v", "100k"},
                           "wmv");
}

uint64_t Le(const test::Bytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

void PutLe(test::Bytes& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A copy of `source` whose simple index entries all name `packet` (a
// function of the data packet count).
enum class BadEntry { PastTheData, TooLate };
std::string WithBadIndex(const std::string& source, BadEntry kind) {
  test::Bytes b = test::ReadFileBytes(source);
  const test::Bytes dataId = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const test::Bytes indexId = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                               0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
  const auto data = std::search(b.begin(), b.end(), dataId.begin(), dataId.end());
  const auto index = std::search(b.begin(), b.end(), indexId.begin(), indexId.end());
  if (data == b.end() || index == b.end()) return {};
  const uint64_t packets = Le(b, size_t(data - b.begin()) + 40, 8);
  const size_t at = size_t(index - b.begin());
  const uint64_t count = Le(b, at + 52, 4);
  const uint64_t packet = kind == BadEntry::PastTheData ? packets + 1000 : packets - 1;
  for (uint64_t i = 0; i < count; ++i) PutLe(b, at + 56 + size_t(i) * 6, packet, 4);
  return test::MakeByteFixture(b, "wmv");
}

int VideoPackets(const std::string& path) {
  return int(test::ProbePackets(path, {.streams = "v:0"}).size());
}

using Outcome = test::RunOutcome;

Outcome Join(const std::vector<std::tuple<std::string, int32_t, int32_t>>& clips, const std::string& out) {
  test::UseEnglishLanguage();
  PdceClipList records;
  for (const auto& [file, start, end] : clips) {
    records.push_back(std::make_unique<SPdceClipInfo>());
    SPdceClipInfo* c = records.back().get();
    c->Index = int32_t(records.size() - 1);
    c->FileName = Q(file);
    c->StartTime = start;
    c->EndTime = end;
    c->AdjustedStart = start;
  }
  Outcome o;
  SPdceLLessWmv join;
  join.Clips = &records;
  join.DestinationPath = Q(out);
  join.LogSink = [&o](const QString& s) { o.lines << s; };
  o.result = join.Run(true, true, true, false);
  return o;
}

Outcome Rewrite(const std::string& source, const std::string& out, int method) {
  return test::RunWmRewrite(source, out, method);
}

// Index entries that point past the data or at the last packet: the reader
// checks each entry against the packet it names and starts from an earlier
// one it can trust, so the join and the rewrite (the repair tool) copy
// every frame, from the start and from a later key frame.
TEST(WmBadIndex, JoinAndRewriteCopyEveryFrame) {
  const std::string intact = ThirtyFrames();
  ASSERT_EQ(VideoPackets(intact), 30);
  struct Case {
    const char* what;
    BadEntry kind;
  } cases[] = {{"entries past the data", BadEntry::PastTheData}, {"entries too late", BadEntry::TooLate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = WithBadIndex(intact, c.kind);
    ASSERT_FALSE(bad.empty());
    test::TempDir dir;

    const std::string joined = dir.file("joined.wmv");
    const Outcome join = Join({{bad, 0, 3000}}, joined);
    ASSERT_EQ(join.result, S_OK) << join.Log();
    EXPECT_EQ(VideoPackets(joined), 30);
    EXPECT_EQ(test::DecodeErrors(joined), "");

    // From the key frame at 1 s on: 20 frames.
    const std::string later = dir.file("later.wmv");
    const Outcome cut = Join({{bad, 1500, 3000}}, later);
    ASSERT_EQ(cut.result, S_OK) << cut.Log();
    EXPECT_EQ(VideoPackets(later), 20);
    EXPECT_EQ(test::DecodeErrors(later), "");

    for (int method : {0, 1}) {
      SCOPED_TRACE(method);
      const std::string repaired = dir.file("repaired" + std::to_string(method) + ".wmv");
      const Outcome rewrite = Rewrite(bad, repaired, method);
      ASSERT_EQ(rewrite.result, S_OK) << rewrite.Log();
      EXPECT_EQ(VideoPackets(repaired), 30);
      EXPECT_EQ(test::DecodeErrors(repaired), "");
    }
  }
}

// A copy of `source` whose first video object states the presentation time
// `ms` (as a damaged file may); empty when it cannot be found. The time
// sits in the payload's replicated data, after the object's size.
std::string WithFirstVideoTime(const std::string& source, uint32_t ms) {
  test::Bytes b = test::ReadFileBytes(source);
  asf::File file;
  if (!asf::OpenFile(source, &file, nullptr)) return {};
  std::vector<uint8_t> packet;
  std::vector<asf::Payload> payloads;
  for (uint64_t n = 0; n < file.packetCount; ++n) {
    if (!asf::ReadPacket(file, n, &packet)) return {};
    asf::ParseDataPacket(packet.data(), packet.size(), &payloads);
    for (const asf::Payload& p : payloads) {
      const asf::StreamInfo* info = file.header.FindStream(p.stream);
      if (!info || info->type != asf::kVideoMedia || p.objectOffset != 0) continue;
      const size_t data = size_t(file.dataOffset + n * file.packetSize) + size_t(p.data - packet.data());
      for (size_t at = data - 4; at + 12 >= data && at >= 4; --at) {
        if (Le(b, at, 4) == p.presentationTime && Le(b, at - 4, 4) == p.objectSize) {
          PutLe(b, at, ms, 4);
          return test::MakeByteFixture(b, "wmv");
        }
      }
      return {};
    }
  }
  return {};
}

// A file whose first video frame states a time near the end of the 32-bit
// range (one damaged time, not a stream that starts elsewhere): the join
// and the reader's rewrite leave that frame out and keep every other frame
// on its own timeline, a frame step apart as in the source; no output
// stretches to the damaged time. The engine's rewrite reads the file by
// its own demuxer: what it leaves out at the end is logged.
TEST(WmDamagedTime, OneDamagedFirstTimeMovesNoOtherFrame) {
  const std::string intact = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=22050:duration=3", "-c:v", "wmv2", "-g", "10", "-b:v", "100k", "-c:a", "wmav2",
       "-b:a", "32k"},
      "wmv");
  const std::vector<test::ProbedPacket> source = test::ProbePackets(intact, {.streams = "v:0", .adler32 = true});
  ASSERT_EQ(source.size(), 30u);
  const std::string bad = WithFirstVideoTime(intact, 0xF0000000u);
  ASSERT_FALSE(bad.empty());
  test::TempDir dir;
  const auto duration = [](const std::string& out) {
    return std::stod(test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, out));
  };
  const auto expectAllButTheFirstFrame = [&](const std::string& out) {
    const std::vector<test::ProbedPacket> written = test::ProbePackets(out, {.streams = "v:0", .adler32 = true});
    ASSERT_EQ(written.size(), source.size() - 1);
    for (size_t i = 0; i < written.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(written[i].hash, source[1 + i].hash);
      EXPECT_NEAR(double(written[i].pts - written[0].pts), double(source[1 + i].pts - source[1].pts), 1.0);
    }
    EXPECT_LT(duration(out), 3.5);
  };
  const std::string joined = dir.file("joined.wmv");
  const Outcome join = Join({{bad, 0, 3000}}, joined);
  ASSERT_EQ(join.result, S_OK) << join.Log();
  expectAllButTheFirstFrame(joined);
  const std::string repaired = dir.file("repaired0.wmv");
  const Outcome byReader = Rewrite(bad, repaired, 0);
  ASSERT_EQ(byReader.result, S_OK) << byReader.Log();
  expectAllButTheFirstFrame(repaired);
  const std::string byEngineOut = dir.file("repaired1.wmv");
  const Outcome byEngine = Rewrite(bad, byEngineOut, 1);
  ASSERT_EQ(byEngine.result, S_OK) << byEngine.Log();
  const size_t frames = test::ProbePackets(byEngineOut, {.streams = "v:0"}).size();
  EXPECT_GT(frames, 0u);
  EXPECT_LT(duration(byEngineOut), 3.5);
  if (frames < source.size() - 1) {
    EXPECT_NE(byEngine.Log().find("Ignored BAD DATA BLOCK, "), std::string::npos) << byEngine.Log();
  }
}

// A 2.0-5.0 s cut of that file into WMV, on the timeline where both
// streams start at 0: the output starts on the key frame at or before 2 s
// and holds every frame from there up to 5 s, byte for byte and a frame
// step apart, with the audio, decoded clean.
TEST(WmOtherWriters, CutOfAGStreamerFileHoldsTheFramesOfTheRange) {
  const std::string source = test::WmvMuxedByGStreamer();
  ASSERT_FALSE(source.empty());
  const std::vector<test::ProbedPacket> all = test::ProbePackets(source, {.streams = "v:0", .adler32 = true});
  ASSERT_FALSE(all.empty());
  ASSERT_EQ(all.front().pts, 3600000);
  const int64_t base = all.front().pts;
  size_t first = 0;
  for (size_t i = 0; i < all.size() && all[i].pts - base <= 2000; ++i) {
    if (all[i].key) first = i;
  }
  std::vector<test::ProbedPacket> expected;
  for (size_t i = first; i < all.size() && all[i].pts - base < 5000; ++i) expected.push_back(all[i]);
  ASSERT_GE(expected.size(), 75u);
  test::TempDir dir;
  const std::string out = dir.file("cut.wmv");
  const Outcome cut = Join({{source, 2000, 5000}}, out);
  ASSERT_EQ(cut.result, S_OK) << cut.Log();
  const std::vector<test::ProbedPacket> written = test::ProbePackets(out, {.streams = "v:0", .adler32 = true});
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(written[i].hash, expected[i].hash);
    EXPECT_EQ(written[i].key, expected[i].key);
    EXPECT_NEAR(double(written[i].pts - written[0].pts), double(expected[i].pts - expected[0].pts), 1.0);
  }
  EXPECT_EQ(test::DecodeErrors(out), "");
  EXPECT_FALSE(test::ProbePackets(out, {.streams = "a:0"}).empty());
}

// 8 s of video and audio whose last quarter is overwritten: the packets are
// all there, only unreadable. Both methods of the rewrite repair it to what
// can be read, neither calls the data missing, and both log the stretch
// they left out.
TEST(WmRewriteRepair, ADamagedTailThatIsPresentIsRepairedByBothMethods) {
  test::Bytes bytes = test::ReadFileBytes(
      test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=22050:duration=8", "-c:v", "wmv2", "-g", "25", "-b:v", "200k",
                         "-c:a", "wmav2", "-b:a", "32k"},
                        "wmv"));
  ASSERT_FALSE(bytes.empty());
  // Up to the simple index at the end, which stays readable.
  const size_t from = bytes.size() * 3 / 4;
  for (size_t i = from; i < bytes.size() - 2000; ++i) bytes[i] = 0xFF;
  const std::string source = test::MakeByteFixture(bytes, "wmv");
  test::TempDir dir;
  double ends[2] = {0, 0};
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    const std::string out = dir.file("repaired" + std::to_string(method) + ".wmv");
    const Outcome run = Rewrite(source, out, method);
    ASSERT_EQ(run.result, S_OK) << run.Log();
    EXPECT_EQ(run.Log().find("Data is missing"), std::string::npos) << run.Log();
    // The part left out is named, from where the output ends to the stated end.
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const QString& l) { return l.contains("Ignored BAD DATA BLOCK, 0:00:0"); }),
              1)
        << run.Log();
    ends[method] = std::stod(test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, out));
    EXPECT_GT(ends[method], 4.0);
    EXPECT_LT(ends[method], 7.0);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
  EXPECT_NEAR(ends[0], ends[1], 0.5);
}

// The last packet of the thirty frames is damaged in its last payload's
// length: the frames before that payload are read, the last one is lost.
// The rewrite (the repair tool) and the join write the 29 others and name
// the stretch they left out, from where the frames read end.
TEST(WmRewriteRepair, ALastPacketDamagedIsNamed) {
  const std::string source =
      test::EditedAsfFile(ThirtyFrames(), [](test::Bytes& b, const std::vector<test::AsfPacketView>& packets) {
        if (packets.empty() || packets.back().payloads.empty()) return false;
        const test::AsfPacketView::Payload& last = packets.back().payloads.back();
        if (last.objectOffset != 0 || Le(b, last.data - 2, 2) != last.size) return false;
        PutLe(b, last.data - 2, 0xFFFF, 2);
        return true;
      });
  ASSERT_FALSE(source.empty());
  test::TempDir dir;
  const std::string repaired = dir.file("repaired.wmv");
  const std::string joined = dir.file("joined.wmv");
  for (const Outcome& run : {Rewrite(source, repaired, 0), Join({{source, 0, 3000}}, joined)}) {
    ASSERT_EQ(run.result, S_OK) << run.Log();
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const QString& l) {
                              return l.trimmed().startsWith("Ignored BAD DATA BLOCK, 0:00:00.") &&
                                     l.endsWith("(0:00:02 ~ 0:00:03)");
                            }),
              1)
        << run.Log();
  }
  EXPECT_EQ(VideoPackets(repaired), 29);
  EXPECT_EQ(VideoPackets(joined), 29);
}

// The output's file system fills up during the join: the run fails, the
// line names the write to the output and the full disk, and nothing is
// left behind.
TEST(WmFullDisk, AJoinOnAFullDiskNamesTheWriteThatFailed) {
  test::TempDir dir;
  const std::string small = dir.file("small");
  std::filesystem::create_directory(small);
  test::SmallFileSystem fs(small, "160k");
  if (!fs.ok()) GTEST_SKIP() << fs.why();
  // Noisy frames of over 10 kB each: the header fits, the samples do not.
  const std::string source = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=4", "-vf",
                                                "noise=alls=30:allf=t", "-c:v", "wmv2", "-g", "10", "-q:v", "6"},
                                               "wmv");
  const Outcome run = Join({{source, 0, 4000}}, small + "/joined.wmv");
  EXPECT_TRUE(FAILED(run.result));
  const auto logged = [&run](const QString& line) {
    return std::any_of(run.lines.begin(), run.lines.end(), [&](const QString& l) { return l.trimmed() == line; });
  };
  EXPECT_TRUE(logged(test::Lang("Base", "Failure") + " : Could not write to the output file. The disk is full."))
      << run.Log();
  EXPECT_FALSE(logged(test::Lang("Base", "Failure") + " : Could not read samples.")) << run.Log();
  EXPECT_TRUE(std::filesystem::is_empty(small));
}

// Scripts added while writing make the finished header outgrow the room
// left for it, so the file is written anew beside the old one; on a file
// system with room for the file once but not twice that copy fails, and
// the writer names the full disk, as it does for a failed sample write.
TEST(WmFullDisk, AHeaderRewriteOnAFullDiskNamesTheFullDisk) {
  test::TempDir dir;
  const std::string small = dir.file("small");
  std::filesystem::create_directory(small);
  test::SmallFileSystem fs(small, "200k");
  if (!fs.ok()) GTEST_SKIP() << fs.why();
  IWMSyncReader* reader = nullptr;
  ASSERT_EQ(KestWmCreateSyncReader(nullptr, 0, &reader), S_OK);
  const std::u16string source = Q(ThirtyFrames()).toStdU16String();
  ASSERT_EQ(reader->Open(source.c_str()), S_OK);
  IWMProfile* profile = nullptr;
  ASSERT_EQ(reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)), S_OK);
  IWMWriter* writer = nullptr;
  ASSERT_EQ(KestWmCreateWriter(nullptr, &writer), S_OK);
  IWMWriterAdvanced* advanced = nullptr;
  IWMHeaderInfo* header = nullptr;
  ASSERT_EQ(writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&advanced)), S_OK);
  ASSERT_EQ(writer->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header)), S_OK);
  ASSERT_EQ(writer->SetProfile(profile), S_OK);
  const std::u16string out = Q(small + "/scripts.wmv").toStdU16String();
  ASSERT_EQ(writer->SetOutputFilename(out.c_str()), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  for (;;) {
    INSSBuffer* sample = nullptr;
    QWORD time = 0, duration = 0;
    DWORD flags = 0, output = 0;
    WORD stream = 0;
    if (reader->GetNextSample(0, &sample, &time, &duration, &flags, &output, &stream) != S_OK) break;
    EXPECT_EQ(advanced->WriteStreamSample(stream, time, 0, duration, flags, sample), S_OK);
    sample->Release();
  }
  // About 200 kB of scripts.
  const std::u16string command(60, u'x');
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(header->AddScript(u"URL", command.c_str(), QWORD(i) * 10000), S_OK);
  EXPECT_EQ(writer->EndWriting(), STG_E_MEDIUMFULL);
  header->Release();
  advanced->Release();
  writer->Release();
  profile->Release();
  reader->Release();
}

}  // namespace
}  // namespace orv
