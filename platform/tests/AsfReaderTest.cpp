// The ASF layer's reading side: ffmpeg-made WMV, WMA and ASF files read
// through the synchronous reader agree with ffprobe (streams, codecs,
// sizes, rates, sample times, sizes and clean points, keyframe times); a
// hand-made file shows typed attributes, script commands, markers,
// multiple and compressed payloads and padding; a bounded mutation run
// shows that damaged headers and packets are read safely.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/asf/AsfFile.h"
#include "platform/asf/AsfLeadingObjects.h"
#include "platform/asf/WmObjects.h"
#include "testsupport/AsfFragments.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/Mutator.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using test::U16;

std::string WmvWithAudio() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=22050", "-t", "3", "-c:v", "wmv2", "-g", "7", "-b:v",
                            "100k", "-c:a", "wmav2", "-b:a", "32k", "-metadata", "title=Hello", "-metadata",
                            "artist=Me"},
                           "wmv");
}

struct Fixture {
  const char* name;
  std::vector<std::string> args;
  const char* extension;
};

std::vector<Fixture> Fixtures() {
  return {
      {"wmv2+wmav2", {}, "wmv"},
      {"wma",
       {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100", "-t", "2", "-ac", "2", "-c:a", "wmav2", "-b:a",
        "64k"},
       "wma"},
      {"wmv1", {"-f", "lavfi", "-i", "testsrc=size=80x64:rate=15", "-t", "2", "-c:v", "wmv1", "-g", "10"}, "asf"},
      {"msmpeg4",
       {"-f", "lavfi", "-i", "testsrc=size=48x32:rate=25", "-t", "2", "-c:v", "msmpeg4", "-g", "12"},
       "asf"},
  };
}

std::string MakeOne(const Fixture& f) { return f.args.empty() ? WmvWithAudio() : test::MakeFixture(f.args, f.extension); }

struct ReadSample {
  uint16_t stream;
  int64_t ms;
  uint32_t size;
  bool key;
  bool operator==(const ReadSample&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ReadSample& s) {
  return os << "{" << s.stream << " " << s.ms << "ms " << s.size << (s.key ? " K}" : "}");
}

IWMSyncReader* OpenReader(const std::string& path) {
  IWMSyncReader* reader = nullptr;
  EXPECT_EQ(KestWmCreateSyncReader(nullptr, 0, &reader), S_OK);
  if (!reader) return nullptr;
  const HRESULT hr = reader->Open(U16(path).c_str());
  EXPECT_EQ(hr, S_OK) << path;
  if (FAILED(hr)) SafeRelease(reader);
  return reader;
}

// Reads to the end; with `cutShortEnds` a file whose data ends before its
// header says ends the reading too.
std::vector<ReadSample> ReadAll(IWMSyncReader* reader, WORD stream = 0, bool cutShortEnds = false) {
  std::vector<ReadSample> out;
  for (;;) {
    INSSBuffer* buffer = nullptr;
    QWORD time = 0, duration = 0;
    DWORD flags = 0, output = 0;
    WORD number = 0;
    const HRESULT hr = reader->GetNextSample(stream, &buffer, &time, &duration, &flags, &output, &number);
    if (hr == NS_E_NO_MORE_SAMPLES || (cutShortEnds && hr == NS_E_FILE_READ)) break;
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) break;
    DWORD length = 0;
    BYTE* bytes = nullptr;
    buffer->GetBufferAndLength(&bytes, &length);
    out.push_back({number, int64_t(time / 10000), length, (flags & WM_SF_CLEANPOINT) != 0});
    buffer->Release();
  }
  return out;
}

int32_t AttrDword(IWMHeaderInfo* info, const char16_t* name, WMT_ATTR_DATATYPE expected) {
  WORD stream = 0, length = 4;
  WMT_ATTR_DATATYPE type{};
  uint32_t v = 0;
  EXPECT_EQ(info->GetAttributeByName(&stream, name, &type, reinterpret_cast<BYTE*>(&v), &length), S_OK);
  EXPECT_EQ(type, expected);
  return int32_t(v);
}

TEST(AsfReader, StreamsAndSamplesAgreeWithFfprobe) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string path = MakeOne(f);
    ASSERT_FALSE(path.empty());
    IWMSyncReader* reader = OpenReader(path);
    ASSERT_TRUE(reader);

    // Streams: codec tags, sizes and rates.
    const auto rows = test::ParseCompact(test::Ffprobe(
        {"-v", "error", "-show_entries", "stream=codec_tag,width,height,sample_rate,channels", "-of", "compact=p=0"},
        path));
    IWMProfile* profile = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)), S_OK);
    DWORD count = 0;
    ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
    ASSERT_EQ(count, rows.size());
    for (DWORD i = 0; i < count; ++i) {
      IWMStreamConfig* config = nullptr;
      ASSERT_EQ(profile->GetStream(i, &config), S_OK);
      IWMMediaProps* props = nullptr;
      ASSERT_EQ(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)), S_OK);
      DWORD size = 0;
      ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
      std::vector<uint64_t> storage((size + 7) / 8);
      auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(storage.data());
      ASSERT_EQ(props->GetMediaType(type, &size), S_OK);
      EXPECT_EQ(type->subtype.Data1, std::stoul(rows[i].at("codec_tag"), nullptr, 16));
      if (type->majortype == WMMEDIATYPE_Video) {
        ASSERT_EQ(type->formattype, WMFORMAT_VideoInfo);
        ASSERT_GE(type->cbFormat, 88u);
        int32_t w = 0, h = 0;
        std::memcpy(&w, type->pbFormat + 48 + 4, 4);
        std::memcpy(&h, type->pbFormat + 48 + 8, 4);
        EXPECT_EQ(std::to_string(w), rows[i].at("width"));
        EXPECT_EQ(std::to_string(h), rows[i].at("height"));
      } else {
        ASSERT_EQ(type->majortype, WMMEDIATYPE_Audio);
        ASSERT_EQ(type->formattype, WMFORMAT_WaveFormatEx);
        ASSERT_GE(type->cbFormat, 18u);
        uint16_t channels = 0;
        uint32_t rate = 0;
        std::memcpy(&channels, type->pbFormat + 2, 2);
        std::memcpy(&rate, type->pbFormat + 4, 4);
        EXPECT_EQ(std::to_string(channels), rows[i].at("channels"));
        EXPECT_EQ(std::to_string(rate), rows[i].at("sample_rate"));
      }
      props->Release();
      config->Release();
    }
    profile->Release();

    // Duration: the header's play duration without preroll, as ffprobe's
    // stream duration.
    IWMHeaderInfo* info = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&info)), S_OK);
    WORD stream = 0, length = 8;
    WMT_ATTR_DATATYPE type{};
    QWORD duration = 0;
    ASSERT_EQ(info->GetAttributeByName(&stream, u"Duration", &type, reinterpret_cast<BYTE*>(&duration), &length),
              S_OK);
    EXPECT_EQ(type, WMT_TYPE_QWORD);
    const double probed = std::atof(
        test::Ffprobe({"-v", "error", "-select_streams", "0", "-show_entries", "stream=duration", "-of",
                       "default=nw=1:nk=1"},
                      path)
            .c_str());
    EXPECT_NEAR(double(duration) / 1e7, probed, 0.001);
    EXPECT_EQ(AttrDword(info, u"Is_Protected", WMT_TYPE_BOOL), 0);
    EXPECT_EQ(AttrDword(info, u"Seekable", WMT_TYPE_BOOL), 1);
    info->Release();

    // Every sample: stream, presentation time, size and clean point.
    std::vector<ReadSample> expected;
    for (const test::ProbedPacket& p : test::ProbePackets(path)) {
      expected.push_back({WORD(p.stream + 1), p.pts, p.size, p.key});
    }
    EXPECT_EQ(ReadAll(reader), expected);
    reader->Release();
  }
}

TEST(AsfReader, CleanPointsAreTheKeyframesFfprobeDecodes) {
  const std::string path = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "5", "-c:v", "wmv2", "-g", "9"}, "wmv");
  const std::string out = test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey",
                                         "-show_entries", "frame=pts", "-of", "csv=p=0"},
                                        path);
  std::vector<int64_t> keys;
  for (size_t pos = 0; pos < out.size();) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    if (end > pos) keys.push_back(std::atoll(out.substr(pos, end - pos).c_str()));
    pos = end + 1;
  }
  ASSERT_GE(keys.size(), 5u);
  IWMSyncReader* reader = OpenReader(path);
  ASSERT_TRUE(reader);
  std::vector<int64_t> clean;
  for (const ReadSample& s : ReadAll(reader, 1)) {
    if (s.key) clean.push_back(s.ms);
  }
  EXPECT_EQ(clean, keys);

  // A range starts delivery at its start and ends it at its end.
  ASSERT_EQ(reader->SetRange(QWORD(keys[2]) * 10000, 10000000), S_OK);
  const std::vector<ReadSample> ranged = ReadAll(reader, 1);
  ASSERT_FALSE(ranged.empty());
  EXPECT_EQ(ranged.front().ms, keys[2]);
  EXPECT_TRUE(ranged.front().key);
  EXPECT_LT(ranged.back().ms, keys[2] + 1000);
  EXPECT_GE(ranged.size(), 9u);
  reader->Release();
}

// Noisy frames larger than a data packet: objects run over several packets.
std::string NoisyWmvWithAudio() {
  return test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050",
       "-t", "4", "-vf", "noise=alls=30:allf=t", "-c:v", "wmv2", "-g", "7", "-q:v", "6", "-c:a", "wmav2", "-b:a",
       "32k"},
      "wmv");
}

struct Taken {
  WORD stream;
  QWORD time;
  bool clean;
  test::Bytes bytes;
  bool operator==(const Taken&) const = default;
};

// Every sample from the reading position on, with its bytes; at most
// `limit` of them.
std::vector<Taken> ReadTaken(IWMSyncReader* reader, size_t limit = SIZE_MAX) {
  std::vector<Taken> out;
  while (out.size() < limit) {
    INSSBuffer* buffer = nullptr;
    QWORD time = 0, duration = 0;
    DWORD flags = 0, output = 0;
    WORD number = 0;
    const HRESULT hr = reader->GetNextSample(0, &buffer, &time, &duration, &flags, &output, &number);
    if (hr == NS_E_NO_MORE_SAMPLES) break;
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) break;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    buffer->GetBufferAndLength(&bytes, &length);
    out.push_back({number, time, (flags & WM_SF_CLEANPOINT) != 0, test::Bytes(bytes, bytes + length)});
    buffer->Release();
  }
  return out;
}

std::vector<Taken> From(const std::vector<Taken>& whole, QWORD start) {
  std::vector<Taken> out;
  for (const Taken& t : whole)
    if (t.time >= start) out.push_back(t);
  return out;
}

// A range hands out exactly the samples of a read from the file's start
// that lie at or after its start, byte for byte, also where its first
// packets hold the rest of objects that began before it.
TEST(AsfReader, ARangeGivesTheSamplesOfAWholeReadFromItsStartOn) {
  const std::string path = NoisyWmvWithAudio();
  IWMSyncReader* reader = OpenReader(path);
  ASSERT_TRUE(reader);
  const std::vector<Taken> whole = ReadTaken(reader);
  ASSERT_GT(whole.size(), 60u);
  EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [](const Taken& t) { return t.bytes.size() > 10000; }));
  // Starts between samples, and one on a sample's own time.
  for (const QWORD start : {QWORD{0}, QWORD{2500000}, QWORD{10000000}, QWORD{14000000}, QWORD{23330000},
                            QWORD{35000000}, whole[whole.size() / 2].time}) {
    SCOPED_TRACE(start);
    const std::vector<Taken> expected = From(whole, start);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(reader->SetRange(start, 0), S_OK);
    const std::vector<Taken> ranged = ReadTaken(reader);
    EXPECT_EQ(ranged.size(), expected.size());
    EXPECT_TRUE(ranged == expected);
  }
  reader->Release();
}

// Readers that take turns share their read-ahead memory: each still hands
// out what it hands out alone, whether another reader used the memory in
// between (a range after another file was read) or not (a range over packets
// it read before).
TEST(AsfReader, ReadersTakingTurnsGiveWhatEachGivesAlone) {
  const std::string first = NoisyWmvWithAudio();
  const std::string second = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10", "-f", "lavfi", "-i",
       "sine=frequency=660:sample_rate=22050", "-t", "4", "-vf", "noise=alls=40:allf=t", "-c:v", "wmv2", "-g", "9",
       "-q:v", "5", "-c:a", "wmav2", "-b:a", "32k"},
      "wmv");
  // Each file larger than one read ahead, so that reads fill the memory.
  ASSERT_GT(std::filesystem::file_size(first), 600000u);
  ASSERT_GT(std::filesystem::file_size(second), 600000u);
  std::vector<Taken> wholeA, wholeB;
  {
    IWMSyncReader* alone = OpenReader(first);
    ASSERT_TRUE(alone);
    wholeA = ReadTaken(alone);
    alone->Release();
    alone = OpenReader(second);
    ASSERT_TRUE(alone);
    wholeB = ReadTaken(alone);
    alone->Release();
  }
  ASSERT_FALSE(wholeA == wholeB);
  IWMSyncReader* a = OpenReader(first);
  IWMSyncReader* b = OpenReader(second);
  ASSERT_TRUE(a && b);
  const auto Between = [](const std::vector<Taken>& whole, QWORD from, QWORD to) {
    std::vector<Taken> out;
    for (const Taken& t : whole)
      if (t.time >= from && t.time < to) out.push_back(t);
    return out;
  };
  // A range of a to its end, then all of b, then ranges of a again: over
  // packets b's reading wrote over, and over packets a read just before.
  ASSERT_EQ(a->SetRange(10000000, 10000000), S_OK);
  EXPECT_TRUE(ReadTaken(a) == Between(wholeA, 10000000, 20000000));
  EXPECT_TRUE(ReadTaken(b) == wholeB);
  ASSERT_EQ(a->SetRange(15000000, 10000000), S_OK);
  EXPECT_TRUE(ReadTaken(a) == Between(wholeA, 15000000, 25000000));
  ASSERT_EQ(a->SetRange(20000000, 0), S_OK);
  EXPECT_TRUE(ReadTaken(a) == From(wholeA, 20000000));
  // Sample by sample in turn, each reader in the middle of its reading.
  ASSERT_EQ(a->SetRange(0, 0), S_OK);
  ASSERT_EQ(b->SetRange(0, 0), S_OK);
  std::vector<Taken> turnsA, turnsB;
  for (bool more = true; more;) {
    const std::vector<Taken> nextA = ReadTaken(a, 1), nextB = ReadTaken(b, 1);
    turnsA.insert(turnsA.end(), nextA.begin(), nextA.end());
    turnsB.insert(turnsB.end(), nextB.begin(), nextB.end());
    more = !nextA.empty() || !nextB.empty();
  }
  EXPECT_TRUE(turnsA == wholeA);
  EXPECT_TRUE(turnsB == wholeB);
  a->Release();
  b->Release();
}

// Read-ahead memory given back is taken again with its contents by the
// buffer that gave it back, unless another buffer took it in between.
TEST(AsfReader, ReadBuffersKeepTheirContentsOnlyForTheirOwnReturn) {
  asf::PacketBuffer one, two;
  bool kept = true;
  uint8_t* p = one.Get(4096, &kept);
  EXPECT_FALSE(kept);
  std::memset(p, 0x5A, 4096);
  EXPECT_EQ(one.Get(1000, &kept), p);
  EXPECT_TRUE(kept);
  one.Release();
  EXPECT_EQ(one.Get(4096, &kept), p);
  EXPECT_TRUE(kept);
  EXPECT_EQ(p[4095], 0x5A);
  // Given back and taken by another: new to the first buffer, whatever
  // memory it gets.
  one.Release();
  uint8_t* q = two.Get(4096, &kept);
  EXPECT_FALSE(kept);
  std::memset(q, 0x11, 4096);
  two.Release();
  one.Get(4096, &kept);
  EXPECT_FALSE(kept);
  // More room than it holds: other memory, new to it.
  one.Release();
  one.Get(1u << 20, &kept);
  EXPECT_FALSE(kept);
}

// The video stream of samples read: the one with the large samples.
WORD VideoStreamOf(const std::vector<Taken>& samples) {
  WORD video = 0;
  for (const Taken& t : samples) {
    if (t.bytes.size() > 2000) video = t.stream;
  }
  return video;
}

// Writes the samples of `source` into `out` with the layer's writer, every
// sample of a stream other than the video sent `lead` (100 ns) before the
// video of its time, as files whose audio runs ahead in the packets are.
void WriteWithOthersAhead(const std::string& source, const std::string& out, QWORD lead) {
  IWMSyncReader* r = OpenReader(source);
  ASSERT_TRUE(r);
  const std::vector<Taken> samples = ReadTaken(r);
  const WORD video = VideoStreamOf(samples);
  std::vector<const Taken*> order;
  for (const Taken& t : samples) order.push_back(&t);
  const auto sendTime = [&](const Taken* t) { return t->stream == video || t->time < lead ? t->time : t->time - lead; };
  std::stable_sort(order.begin(), order.end(),
                   [&](const Taken* a, const Taken* b) { return sendTime(a) < sendTime(b); });
  IWMProfile* profile = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)), S_OK);
  IWMWriter* w = nullptr;
  ASSERT_EQ(KestWmCreateWriter(nullptr, &w), S_OK);
  ASSERT_EQ(w->SetProfile(profile), S_OK);
  ASSERT_EQ(w->SetOutputFilename(U16(out).c_str()), S_OK);
  IWMWriterAdvanced* adv = nullptr;
  ASSERT_EQ(w->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&adv)), S_OK);
  ASSERT_EQ(w->BeginWriting(), S_OK);
  for (const Taken* t : order) {
    INSSBuffer* b = nullptr;
    ASSERT_EQ(KestWmCreateBuffer(DWORD(t->bytes.size()), &b), S_OK);
    BYTE* bytes = nullptr;
    b->GetBuffer(&bytes);
    std::copy(t->bytes.begin(), t->bytes.end(), bytes);
    EXPECT_EQ(adv->WriteStreamSample(t->stream, t->time, 0, 0, t->clean ? WM_SF_CLEANPOINT : 0, b), S_OK);
    b->Release();
  }
  EXPECT_EQ(w->EndWriting(), S_OK);
  adv->Release();
  w->Release();
  profile->Release();
  r->Release();
}

// The searches of CleanPointsFoundFromTheIndexAreThoseAReadFinds on one file.
void ExpectCleanPointsOfAWholeRead(const std::string& path) {
  IWMSyncReader* reader = OpenReader(path);
  ASSERT_TRUE(reader);
  const std::vector<Taken> whole = ReadTaken(reader);
  const WORD video = VideoStreamOf(whole);
  ASSERT_NE(video, 0);
  std::vector<QWORD> clean;
  for (const Taken& t : whole)
    if (t.stream == video && t.clean) clean.push_back(t.time);
  ASSERT_GE(clean.size(), 5u);
  constexpr QWORD kMs = 10000, kNoEnd = UINT64_MAX;

  // Halfway through a read, a search changes nothing of what follows.
  ASSERT_EQ(reader->SetRange(0, 0), S_OK);
  std::vector<Taken> interrupted = ReadTaken(reader, whole.size() / 2);
  QWORD found = 0;
  ASSERT_EQ(reader->FindCleanPoint(video, clean[3] + 50 * kMs, 0, kNoEnd, &found), S_OK);
  for (Taken& t : ReadTaken(reader)) interrupted.push_back(std::move(t));
  EXPECT_TRUE(interrupted == whole);

  struct Case {
    QWORD at, notBefore, end;
    HRESULT result;
    QWORD time;  // when found
  };
  const std::vector<Case> cases = {
      {clean[0], 0, kNoEnd, S_OK, clean[0]},                       // on the first clean point
      {clean[1] - kMs, 0, kNoEnd, S_OK, clean[0]},                 // just before one
      {clean[2], 0, kNoEnd, S_OK, clean[2]},                       // on one
      {clean[2] + kMs, 0, kNoEnd, S_OK, clean[2]},                 // just after one
      {(clean[3] + clean[4]) / 2, 0, kNoEnd, S_OK, clean[3]},      // between two
      {clean.back() + 100 * kMs, 0, kNoEnd, S_OK, clean.back()},   // after the last
      {clean[3] + 50 * kMs, clean[3], kNoEnd, S_OK, clean[3]},     // the earliest allowed
      {clean[3] + 50 * kMs, clean[3] + kMs, kNoEnd, S_FALSE, 0},   // none late enough
      {clean[3] + 50 * kMs, 0, clean[3] + 20 * kMs, S_FALSE, 0},   // the range ends first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at << " not before " << c.notBefore << " end " << c.end);
    found = 0;
    EXPECT_EQ(reader->FindCleanPoint(video, c.at, c.notBefore, c.end, &found), c.result);
    if (c.result != S_OK) continue;
    EXPECT_EQ(found, c.time);
    for (const QWORD start : {found, found > kMs ? found - kMs : 0, found > 5 * kMs ? found - 5 * kMs : 0}) {
      SCOPED_TRACE(start);
      ASSERT_EQ(reader->SetRange(start, 0), S_OK);
      EXPECT_TRUE(ReadTaken(reader) == From(whole, start));
    }
  }
  // Every start on a sample's time, with all the searches' seek points.
  for (size_t i = 0; i < whole.size(); i += 7) {
    SCOPED_TRACE(whole[i].time);
    ASSERT_EQ(reader->SetRange(whole[i].time, 0), S_OK);
    EXPECT_TRUE(ReadTaken(reader) == From(whole, whole[i].time));
  }
  EXPECT_EQ(reader->FindCleanPoint(0, clean[1], 0, kNoEnd, &found), E_INVALIDARG);
  reader->Release();
}

// The clean point found from the index is the last one a read of the
// samples meets at or before the time asked for; where it cannot be sure it
// says so. The search leaves the reading position alone, and ranges that
// start at or just before a clean point found (where the reader now starts
// on the packets its data begins in) still hand out every sample a whole
// read has from there on, also where the audio runs ahead of the video in
// the packets.
TEST(AsfReader, CleanPointsFoundFromTheIndexAreThoseAReadFinds) {
  test::TempDir dir;
  const std::string made = NoisyWmvWithAudio();
  const std::string ahead = dir.file("audio_ahead.wmv");
  WriteWithOthersAhead(made, ahead, 4000000);
  for (const std::string& path : {made, ahead}) {
    SCOPED_TRACE(path);
    ExpectCleanPointsOfAWholeRead(path);
  }
}

// A copy of `source` in `dir` whose simple index entries all name packet
// `packet`, or (with a negative `packet`) the packet that many before the
// data's end.
std::string WithIndexEntries(const test::TempDir& dir, const std::string& source, int64_t packet,
                             const std::string& name) {
  test::Bytes b = test::ReadFileBytes(source);
  asf::File file;
  EXPECT_TRUE(asf::OpenFile(source, &file, nullptr));
  EXPECT_TRUE(file.hasIndex);
  const uint64_t target = packet >= 0 ? uint64_t(packet) : file.packetCount - uint64_t(-packet);
  const test::Bytes indexId = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                               0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
  const size_t at = size_t(std::search(b.begin(), b.end(), indexId.begin(), indexId.end()) - b.begin());
  EXPECT_LT(at, b.size());
  for (size_t i = 0; i < file.index.entries.size(); ++i) {
    for (int k = 0; k < 4; ++k) b[at + 56 + i * 6 + size_t(k)] = uint8_t(target >> (8 * k));
  }
  const std::string path = dir.file(name);
  test::WriteFileBytes(path, b);
  return path;
}

// Index entries that name a packet past the data, or a packet later than
// their time allows: a range still hands out every sample from its start
// on, as a read of the intact file does, and a clean-point search answers
// what a read finds or leaves the search to the caller.
TEST(AsfReader, IndexEntriesTheDataDoesNotBearOutArePassedOver) {
  const std::string intact = NoisyWmvWithAudio();
  IWMSyncReader* reader = OpenReader(intact);
  ASSERT_TRUE(reader);
  const std::vector<Taken> whole = ReadTaken(reader);
  reader->Release();
  const WORD video = VideoStreamOf(whole);
  ASSERT_NE(video, 0);
  test::TempDir dir;
  struct Case {
    const char* what;
    int64_t packet;
  } cases[] = {{"past the data", 1 << 20}, {"the last packet", -1}, {"a packet in the middle", -40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IWMSyncReader* bad = OpenReader(WithIndexEntries(dir, intact, c.packet, "bad.wmv"));
    ASSERT_TRUE(bad);
    EXPECT_TRUE(ReadTaken(bad) == whole);
    for (const QWORD start : {QWORD{0}, QWORD{10000000}, QWORD{23330000}, whole[whole.size() / 2].time}) {
      SCOPED_TRACE(start);
      ASSERT_EQ(bad->SetRange(start, 0), S_OK);
      EXPECT_TRUE(ReadTaken(bad) == From(whole, start));
      QWORD found = 0;
      QWORD expected = 0;
      for (const Taken& t : whole)
        if (t.stream == video && t.clean && t.time <= start + 5000000) expected = t.time;
      const HRESULT hr = bad->FindCleanPoint(video, start + 5000000, 0, UINT64_MAX, &found);
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
      if (hr == S_OK) {
        EXPECT_EQ(found, expected);
      }
    }
    bad->Release();
  }
}

// A writer that states a packet's length without the padding after it (as
// GStreamer's muxer does in its last packet): the packet's payloads are
// read, so all 50 frames come back (ffprobe drops that packet), and the
// frames ffprobe reads are the same.
TEST(AsfReader, PaddingAfterTheStatedPacketLengthIsNoDamage) {
  const std::string path = test::MakeToolFixture(
      "gst-launch-1.0",
      {"-q", "videotestsrc", "num-buffers=50", "!", "video/x-raw,width=64,height=48,framerate=25/1", "!",
       "avenc_wmv2", "gop-size=25", "!", "asfmux", "!", "filesink", "location="},
      "wmv");
  ASSERT_FALSE(path.empty());
  IWMSyncReader* reader = OpenReader(path);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->SetReportDamagedData(1), S_OK);
  const std::vector<ReadSample> ours = ReadAll(reader);
  reader->Release();
  ASSERT_EQ(ours.size(), 50u);
  const std::vector<test::ProbedPacket> probed = test::ProbePackets(path, {.streams = "v:0"});
  ASSERT_GT(probed.size(), 0u);
  ASSERT_LE(probed.size(), ours.size());
  for (size_t i = 0; i < probed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ours[i].ms, probed[i].pts);
    EXPECT_EQ(ours[i].size, probed[i].size);
    EXPECT_EQ(ours[i].key, probed[i].key);
  }
}

// The same writer also states a length that leaves the padding after it
// where the padding would fit inside (a packet mid-file of this 48 kHz
// file): taken inside, the packet's last payload runs into it and reads as
// damage. Read with the padding after the length, every picture and every
// sound object comes back once, as the packets hold them, with no damage.
TEST(AsfReader, PaddingThatWouldFitInsideTheStatedLengthIsNoDamage) {
  for (int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    const std::string path = test::WmvMuxedByGStreamerWithStereo(rate);
    ASSERT_FALSE(path.empty());
    IWMSyncReader* reader = OpenReader(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->SetReportDamagedData(1), S_OK);
    const std::vector<ReadSample> ours = ReadAll(reader);
    reader->Release();
    std::map<WORD, int> counts;
    for (const ReadSample& s : ours) ++counts[s.stream];
    ASSERT_EQ(counts.size(), 2u);
    int pictures = 0, sound = 0;
    for (const auto& [stream, n] : counts) (n == 100 ? pictures : sound) = n;
    EXPECT_EQ(pictures, 100);
    // Two buffers of 1024 samples to a sound object.
    EXPECT_EQ(sound, ((4 * rate + 1023) / 1024 + 1) / 2);
  }
}

// ---------------------------------------------------------------- a hand-made file

struct Writer {
  test::Bytes b;
  void U8(uint64_t v) { b.push_back(uint8_t(v)); }
  void U16(uint64_t v) { Le(v, 2); }
  void U32(uint64_t v) { Le(v, 4); }
  void U64(uint64_t v) { Le(v, 8); }
  void Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    b.insert(b.end(), g.Data4, g.Data4 + 8);
  }
  void Text(const std::u16string& s, bool zero = true) {
    for (char16_t c : s) U16(c);
    if (zero) U16(0);
  }
  void Raw(const test::Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
  // An object: GUID, size, payload.
  void Object(const GUID& id, const test::Bytes& payload) {
    Guid(id);
    U64(24 + payload.size());
    Raw(payload);
  }
};

constexpr uint32_t kPacket = 256;
constexpr uint64_t kPreroll = 1000;

// Two streams: audio 1 (PCM) and a binary stream 2. Packet 0 holds two
// payloads (multiple-payload packet with padding); packet 1 a compressed
// payload with three media objects; packet 2 the first half of an object,
// packet 3 its second half.
test::Bytes HandMadeFile() {
  Writer fp;
  fp.Guid(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
  fp.U64(0);
  fp.U64(0);
  fp.U64(4);
  fp.U64((kPreroll + 2000) * 10000);  // play duration
  fp.U64(0);
  fp.U64(kPreroll);
  fp.U32(2);  // seekable
  fp.U32(kPacket);
  fp.U32(kPacket);
  fp.U32(64000);

  const auto streamProps = [](const GUID& type, int number, const test::Bytes& specific) {
    Writer s;
    s.Guid(type);
    s.Guid(asf::kNoErrorCorrection);
    s.U64(0);
    s.U32(specific.size());
    s.U32(0);
    s.U16(number);
    s.U32(0);
    s.Raw(specific);
    return s.b;
  };
  Writer wave;
  wave.U16(1);
  wave.U16(1);
  wave.U32(8000);
  wave.U32(16000);
  wave.U16(2);
  wave.U16(16);
  wave.U16(0);

  Writer cd;  // content description
  const std::u16string title = u"Hand", author = u"Orv";
  cd.U16((title.size() + 1) * 2);
  cd.U16((author.size() + 1) * 2);
  cd.U16(0);
  cd.U16(0);
  cd.U16(0);
  cd.Text(title);
  cd.Text(author);

  Writer ecd;  // typed attributes
  ecd.U16(5);
  const auto entry = [&ecd](const std::u16string& name, int type, const test::Bytes& value) {
    ecd.U16((name.size() + 1) * 2);
    ecd.Text(name);
    ecd.U16(type);
    ecd.U16(value.size());
    ecd.Raw(value);
  };
  entry(u"Kest3184295", 4, {1, 2, 3, 4, 5, 6, 7, 8});
  entry(u"WM/Track", 3, {42, 0, 0, 0});
  entry(u"IsVBR", 2, {1, 0, 0, 0});
  Writer str;
  str.Text(u"Some text");
  entry(u"Kest1547815", 0, str.b);
  entry(u"WM/Blob", 1, {9, 8, 7});

  Writer meta;  // a stream attribute in the metadata object
  meta.U16(1);
  meta.U16(0);
  meta.U16(2);
  meta.U16(2 * 5);
  meta.U16(2);  // BOOL, 16 bits here
  meta.U32(2);
  meta.Text(u"Flag");
  meta.U16(1);
  Writer ext;
  ext.Guid(GUID{0xABD3D211, 0xA9BA, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}});
  ext.U16(6);
  Writer inner;
  inner.Object(asf::kMetadataObject, meta.b);
  ext.U32(inner.b.size());
  ext.Raw(inner.b);

  Writer script;
  script.Guid(GUID_NULL);
  script.U16(2);
  script.U16(1);
  script.U16(3);
  script.Text(u"URL", false);
  script.U32(kPreroll + 500);
  script.U16(0);
  script.U16(4);
  script.Text(u"a.ht", false);
  script.U32(kPreroll + 1500);
  script.U16(0);
  script.U16(4);
  script.Text(u"b.ht", false);

  Writer marker;
  marker.Guid(GUID_NULL);
  marker.U32(1);
  marker.U16(0);
  marker.U16(0);
  marker.U64(0);
  marker.U64((kPreroll + 700) * 10000);
  marker.U16(0);
  marker.U32(0);
  marker.U32(0);
  marker.U32(5);
  marker.Text(u"Mark");

  Writer codecs;
  codecs.Guid(GUID_NULL);
  codecs.U32(1);
  codecs.U16(2);
  codecs.U16(4);
  codecs.Text(u"PCM", true);
  codecs.U16(0);
  codecs.U16(0);

  Writer objects;
  objects.Object(asf::kFilePropertiesObject, fp.b);
  objects.Object(asf::kStreamPropertiesObject, streamProps(asf::kAudioMedia, 1, wave.b));
  objects.Object(asf::kStreamPropertiesObject, streamProps(asf::kBinaryMedia, 2, {}));
  objects.Object(asf::kContentDescriptionObject, cd.b);
  objects.Object(asf::kExtendedContentDescriptionObject, ecd.b);
  objects.Object(asf::kHeaderExtensionObject, ext.b);
  objects.Object(asf::kScriptCommandObject, script.b);
  objects.Object(asf::kMarkerObject, marker.b);
  objects.Object(asf::kCodecListObject, codecs.b);

  Writer file;
  file.Guid(asf::kHeaderObject);
  file.U64(30 + objects.b.size());
  file.U32(9);
  file.U8(1);
  file.U8(2);
  file.Raw(objects.b);

  // Packets: flags 0x82 error correction 2 bytes; then length-type flags,
  // property flags, padding (byte), send time, duration.
  const auto packet = [](bool multiple, const test::Bytes& body) {
    Writer p;
    p.U8(0x82);
    p.U8(0);
    p.U8(0);
    p.U8((multiple ? 1 : 0) | 0x08);  // padding length as a byte
    p.U8(0x5D);                       // replicated: byte; offset: dword; object number: byte; stream: byte
    const size_t header = p.b.size() + 1 + 6;
    p.U8(kPacket - header - body.size());
    p.U32(0);
    p.U16(0);
    p.Raw(body);
    p.b.resize(kPacket, 0);
    return p.b;
  };
  const auto payload = [](int stream, bool key, int object, uint32_t offset, uint32_t objectSize, uint32_t ms,
                          const test::Bytes& data, bool withLength) {
    Writer p;
    p.U8(stream | (key ? 0x80 : 0));
    p.U8(object);
    p.U32(offset);
    p.U8(8);
    p.U32(objectSize);
    p.U32(ms);
    if (withLength) p.U16(data.size());
    p.Raw(data);
    return p.b;
  };
  Writer p0;
  p0.U8(0x80 | 2);  // two payloads, lengths as words
  p0.Raw(payload(1, true, 0, 0, 10, kPreroll + 0, test::Bytes(10, 0x11), true));
  p0.Raw(payload(2, false, 0, 0, 3, kPreroll + 5, {1, 2, 3}, true));
  Writer p1;  // compressed: three objects of 4, 2 and 5 bytes, 20 ms apart
  p1.U8(0x80 | 1);  // one payload, length as a word
  p1.U8(0x81);      // stream 1, key
  p1.U8(1);         // object number
  p1.U32(kPreroll + 100);
  p1.U8(1);
  p1.U8(20);
  p1.U16(3 + 4 + 2 + 5);
  p1.U8(4);
  p1.Raw(test::Bytes(4, 0x22));
  p1.U8(2);
  p1.Raw(test::Bytes(2, 0x33));
  p1.U8(5);
  p1.Raw(test::Bytes(5, 0x44));

  Writer data;
  data.Guid(asf::kDataObject);
  data.U64(50 + 4 * kPacket);
  data.Guid(GUID_NULL);
  data.U64(4);
  data.U16(0x0101);
  data.Raw(packet(true, p0.b));
  data.Raw(packet(true, p1.b));
  data.Raw(packet(false, payload(1, true, 4, 0, 300, kPreroll + 200, test::Bytes(150, 0x55), false)));
  data.Raw(packet(false, payload(1, true, 4, 150, 300, kPreroll + 200, test::Bytes(150, 0x66), false)));
  file.Raw(data.b);
  return file.b;
}

TEST(AsfReader, HandMadeFileGivesItsSamplesAttributesScriptsAndMarkers) {
  const std::string path = test::MakeByteFixture(HandMadeFile(), "asf");
  IWMSyncReader* reader = OpenReader(path);
  ASSERT_TRUE(reader);
  const std::vector<ReadSample> expected = {
      {1, 0, 10, true},   {2, 5, 3, false},   {1, 100, 4, true},
      {1, 120, 2, true},  {1, 140, 5, true},  {1, 200, 300, true},
  };
  EXPECT_EQ(ReadAll(reader), expected);

  IWMHeaderInfo3* info = nullptr;
  ASSERT_EQ(reader->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(&info)), S_OK);
  struct Case {
    const char16_t* name;
    WORD stream;
    WMT_ATTR_DATATYPE type;
    test::Bytes value;
  } const cases[] = {
      {u"Kest3184295", 0, WMT_TYPE_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"WM/Track", 0, WMT_TYPE_DWORD, {42, 0, 0, 0}},
      {u"IsVBR", 0, WMT_TYPE_BOOL, {1, 0, 0, 0}},
      {u"Kest1547815", 0, WMT_TYPE_STRING, asf::Utf16ToLe(u"Some text")},
      {u"WM/Blob", 0, WMT_TYPE_BINARY, {9, 8, 7}},
      {u"Flag", 2, WMT_TYPE_BOOL, {1, 0, 0, 0}},
      {u"Title", 0, WMT_TYPE_STRING, asf::Utf16ToLe(u"Hand")},
      {u"Author", 0, WMT_TYPE_STRING, asf::Utf16ToLe(u"Orv")},
      {u"Duration", 0, WMT_TYPE_QWORD, {0x00, 0x2D, 0x31, 0x01, 0, 0, 0, 0}},  // 2 s
      {u"Is_Protected", 0, WMT_TYPE_BOOL, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(asf::Utf16ToLe(c.name).size());
    WORD stream = c.stream, length = 0;
    WMT_ATTR_DATATYPE type{};
    ASSERT_EQ(info->GetAttributeByName(&stream, c.name, &type, nullptr, &length), S_OK);
    test::Bytes value(length);
    if (length > 1) {
      WORD shortLength = WORD(length - 1);
      EXPECT_EQ(info->GetAttributeByName(&stream, c.name, &type, value.data(), &shortLength), ASF_E_BUFFERTOOSMALL);
    }
    ASSERT_EQ(info->GetAttributeByName(&stream, c.name, &type, value.data(), &length), S_OK);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(value, c.value);
  }
  WORD stream = 1, length = 0;
  WMT_ATTR_DATATYPE type{};
  EXPECT_EQ(info->GetAttributeByName(&stream, u"Flag", &type, nullptr, &length), ASF_E_NOTFOUND);

  WORD count = 0;
  ASSERT_EQ(info->GetScriptCount(&count), S_OK);
  ASSERT_EQ(count, 2);
  char16_t typeText[8], command[8];
  WORD typeLength = 8, commandLength = 8;
  QWORD time = 0;
  ASSERT_EQ(info->GetScript(1, typeText, &typeLength, command, &commandLength, &time), S_OK);
  EXPECT_EQ(std::u16string(typeText), u"URL");
  EXPECT_EQ(std::u16string(command), u"b.ht");
  EXPECT_EQ(time, 15000000u);
  ASSERT_EQ(info->GetMarkerCount(&count), S_OK);
  ASSERT_EQ(count, 1);
  char16_t name[8];
  WORD nameLength = 8;
  ASSERT_EQ(info->GetMarker(0, name, &nameLength, &time), S_OK);
  EXPECT_EQ(std::u16string(name), u"Mark");
  EXPECT_EQ(time, 7000000u);
  DWORD codecCount = 0;
  ASSERT_EQ(info->GetCodecInfoCount(&codecCount), S_OK);
  ASSERT_EQ(codecCount, 1u);
  WORD codecNameLength = 8, descriptionLength = 8, infoLength = 0;
  char16_t codecName[8], description[8];
  WMT_CODEC_INFO_TYPE codecType{};
  ASSERT_EQ(info->GetCodecInfo(0, &codecNameLength, codecName, &descriptionLength, description, &codecType,
                               &infoLength, nullptr),
            S_OK);
  EXPECT_EQ(std::u16string(codecName), u"PCM");
  EXPECT_EQ(codecType, WMT_CODECINFO_AUDIO);
  info->Release();

  // The reader closes; what it handed out before stays usable.
  EXPECT_EQ(reader->Close(), S_OK);
  INSSBuffer* buffer = nullptr;
  EXPECT_EQ(reader->GetNextSample(0, &buffer, nullptr, nullptr, nullptr, nullptr, nullptr), NS_E_INVALID_REQUEST);
  reader->Release();
}

TEST(AsfReader, OnlyRegularAsfFilesOpen) {
  test::TempDir dir;
  const std::string fifo = dir.file("pipe.wmv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = dir.write("text.wmv", "not an asf file at all, only some text here");
  for (const std::string& path : {dir.path(), fifo, text, dir.file("missing.wmv")}) {
    SCOPED_TRACE(path);
    IWMSyncReader* reader = nullptr;
    ASSERT_EQ(KestWmCreateSyncReader(nullptr, 0, &reader), S_OK);
    EXPECT_TRUE(FAILED(reader->Open(U16(path).c_str())));
    reader->Release();
  }
  // From a descriptor: the reader takes it over.
  const int fd = ::open(WmvWithAudio().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  IWMSyncReader* reader = nullptr;
  ASSERT_EQ(KestWmCreateSyncReader(nullptr, 0, &reader), S_OK);
  ASSERT_EQ(reader->OpenStream(fd), S_OK);
  EXPECT_FALSE(ReadAll(reader).empty());
  reader->Release();
  EXPECT_TRUE(KestWmIsRuntimePresent());
}

// Damaged headers and packets: every open either fails or reads to the end
// without a fault, and the number of samples never exceeds what the bytes
// can hold.
// The end of the data: a whole file ends with no more samples, one whose
// data ends before its header says (cut before it was opened, or while it
// is read) with a read failure after the samples it still holds; the data's
// last sample time is known whatever duration the header states.
TEST(AsfReader, DataEndingBeforeTheHeaderSaysIsAReadFailure) {
  const test::Bytes whole = test::ReadFileBytes(WmvWithAudio());
  ASSERT_FALSE(whole.empty());
  test::TempDir dir;
  const std::string path = dir.file("w.wmv");
  test::WriteFileBytes(path, whole);
  IWMSyncReader* reader = OpenReader(path);
  ASSERT_TRUE(reader);
  const std::vector<ReadSample> all = ReadAll(reader);
  ASSERT_GT(all.size(), 10u);
  QWORD end = 0;
  ASSERT_EQ(reader->GetDataEndTime(&end), S_OK);
  int64_t last = 0;
  for (const ReadSample& s : all) last = std::max(last, s.ms);
  EXPECT_EQ(int64_t(end / 10000), last);
  reader->Release();

  struct Case {
    const char* what;
    bool afterOpening;
  } cases[] = {{"cut before opening", false}, {"cut while read", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes(path, whole);
    if (!c.afterOpening) std::filesystem::resize_file(path, whole.size() / 2);
    reader = OpenReader(path);
    ASSERT_TRUE(reader);
    if (c.afterOpening) std::filesystem::resize_file(path, whole.size() / 2);
    std::vector<ReadSample> read;
    HRESULT hr = S_OK;
    for (;;) {
      INSSBuffer* buffer = nullptr;
      QWORD time = 0, duration = 0;
      DWORD flags = 0, output = 0;
      WORD number = 0;
      hr = reader->GetNextSample(0, &buffer, &time, &duration, &flags, &output, &number);
      if (FAILED(hr)) break;
      DWORD length = 0;
      buffer->GetLength(&length);
      read.push_back({number, int64_t(time / 10000), length, (flags & WM_SF_CLEANPOINT) != 0});
      buffer->Release();
    }
    EXPECT_EQ(hr, NS_E_FILE_READ);
    // What it still holds comes first, as in the whole file.
    ASSERT_GT(read.size(), 3u);
    ASSERT_LT(read.size(), all.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end() - 1, all.begin()));
    // A new range reads again up to the same end.
    ASSERT_EQ(reader->SetRange(0, 0), S_OK);
    EXPECT_EQ(ReadAll(reader, 0, true).size(), read.size());
    reader->Release();
  }
}

TEST(AsfReader, MutatedHeadersAndPacketsAreReadSafely) {
  const test::Bytes wmv = test::ReadFileBytes(WmvWithAudio());
  const test::Bytes hand = HandMadeFile();
  ASSERT_FALSE(wmv.empty());
  test::TempDir dir;
  const std::string path = dir.file("m.asf");
  int opened = 0;
  for (int round = 0; round < 400; ++round) {
    const test::Bytes& base = round % 2 ? wmv : hand;
    test::Mutator mutator(0xA5F0000 + uint64_t(round));
    test::MutationPlan plan;
    plan.edits = round % 4 < 2 ? test::InPlaceEdits() : test::AllEdits();
    plan.headBytes = 900;
    const test::Bytes bytes = mutator.Mutate(base, plan);
    test::WriteFileBytes(path, bytes);
    IWMSyncReader* reader = nullptr;
    ASSERT_EQ(KestWmCreateSyncReader(nullptr, 0, &reader), S_OK);
    if (SUCCEEDED(reader->Open(U16(path).c_str()))) {
      ++opened;
      IWMHeaderInfo3* info = nullptr;
      ASSERT_EQ(reader->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(&info)), S_OK);
      WORD count = 0;
      info->GetAttributeCountEx(0xFFFF, &count);
      for (WORD i = 0; i < count; ++i) {
        WORD nameLength = 0;
        DWORD length = 0;
        WMT_ATTR_DATATYPE type{};
        EXPECT_EQ(info->GetAttributeByIndexEx(0xFFFF, i, nullptr, &nameLength, &type, nullptr, nullptr, &length),
                  S_OK);
      }
      info->Release();
      const std::vector<ReadSample> samples = ReadAll(reader, 0, true);
      EXPECT_LE(samples.size(), bytes.size());
      QWORD end = 0;
      reader->GetDataEndTime(&end);
      ASSERT_EQ(reader->SetRange(5000000, 0), S_OK);
      ReadAll(reader, 0, true);
    }
    reader->Release();
  }
  EXPECT_GT(opened, 50);
}

// Damaged packets: passed over silently by default; a reader that asks is
// told of each once, in its place, and reads on to the end with the same
// samples. A range that starts after the damage hears nothing of it.
TEST(AsfReader, DamagedPacketsAreReportedOnlyWhenAsked) {
  test::Bytes bytes = test::ReadFileBytes(WmvWithAudio());
  ASSERT_FALSE(bytes.empty());
  const size_t at = bytes.size() / 2;
  for (size_t i = at; i < at + 4000; ++i) bytes[i] = 0xFF;
  const std::string path = test::MakeByteFixture(bytes, "wmv");

  auto read = [&](bool report, QWORD start, int* damaged) {
    IWMSyncReader* reader = OpenReader(path);
    EXPECT_NE(reader, nullptr);
    std::vector<int64_t> times;
    *damaged = 0;
    if (!reader) return times;
    EXPECT_EQ(reader->SetReportDamagedData(report ? 1 : 0), S_OK);
    EXPECT_EQ(reader->SetRange(start, 0), S_OK);
    for (;;) {
      INSSBuffer* buffer = nullptr;
      QWORD time = 0, duration = 0;
      DWORD flags = 0, output = 0;
      WORD number = 0;
      const HRESULT hr = reader->GetNextSample(0, &buffer, &time, &duration, &flags, &output, &number);
      if (buffer) buffer->Release();
      if (hr == NS_E_DATA_UNIT_CORRUPTED) {
        ++*damaged;
        continue;
      }
      if (FAILED(hr)) {
        EXPECT_EQ(hr, NS_E_NO_MORE_SAMPLES);
        break;
      }
      times.push_back(int64_t(time));
    }
    reader->Release();
    return times;
  };
  int silent = 0, told = 0, later = 0;
  const std::vector<int64_t> quiet = read(false, 0, &silent);
  const std::vector<int64_t> loud = read(true, 0, &told);
  EXPECT_EQ(silent, 0);
  EXPECT_GE(told, 1);
  EXPECT_LE(told, 3);
  EXPECT_EQ(quiet, loud);
  read(true, 29000000, &later);  // 2.9 s, past the middle
  EXPECT_EQ(later, 0);
}

// Where the presentation time of stream `stream`'s first object is stored
// in `bytes` (it sits in the payload's replicated data, after the object
// size and before the payload's own bytes); 0 when not found.
size_t FirstObjectTimeAt(const test::Bytes& bytes, const std::string& path, uint8_t stream) {
  asf::File file;
  if (!asf::OpenFile(path, &file, nullptr)) return 0;
  std::vector<uint8_t> packet;
  std::vector<asf::Payload> payloads;
  for (uint64_t n = 0; n < file.packetCount; ++n) {
    if (!asf::ReadPacket(file, n, &packet)) return 0;
    asf::ParseDataPacket(packet.data(), packet.size(), &payloads);
    for (const asf::Payload& p : payloads) {
      if (p.stream != stream || p.objectOffset != 0) continue;
      const size_t data = size_t(file.dataOffset + n * file.packetSize) + size_t(p.data - packet.data());
      for (size_t at = data - 4; at + 12 >= data && at >= 4; --at) {
        uint32_t time = 0, size = 0;
        std::memcpy(&time, &bytes[at], 4);
        std::memcpy(&size, &bytes[at - 4], 4);
        if (time == p.presentationTime && size == p.objectSize) return at;
      }
      return 0;
    }
  }
  return 0;
}

// A stream is moved onto the others' timeline only when several of its
// first objects lie far past the stated end together. One damaged time in
// a stream's first object (what the repair tool meets), or a header whose
// duration falls short of its data, leaves every other sample's time as it
// is and keeps the index in use; the sample whose time lies far past both
// the stated end and the data's end is a damaged one.
TEST(AsfReader, ADamagedFirstTimeOrAShortStatedDurationShiftsNoStream) {
  const test::Bytes fileProps = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  // The audio starts a second after the video.
  const std::string late = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-itsoffset", "1", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=22050", "-t", "3", "-c:v", "wmv2", "-g", "7", "-b:v", "100k", "-c:a",
       "wmav2", "-b:a", "32k"},
      "wmv");
  struct Case {
    const char* what;
    std::string source;
    bool damageFirstVideoTime;  // else: the stated duration ends before the audio begins
  } cases[] = {{"first video time damaged", WmvWithAudio(), true},
               {"stated duration short of the data", late, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IWMSyncReader* intact = OpenReader(c.source);
    ASSERT_TRUE(intact);
    const std::vector<ReadSample> expected = ReadAll(intact);
    intact->Release();
    ASSERT_GT(expected.size(), 30u);
    const uint16_t video = 1;  // ffmpeg numbers its streams in input order
    test::Bytes bytes = test::ReadFileBytes(c.source);
    size_t damaged = SIZE_MAX;
    if (c.damageFirstVideoTime) {
      const size_t at = FirstObjectTimeAt(bytes, c.source, uint8_t(video));
      ASSERT_NE(at, 0u);
      const uint32_t huge = 0xF0000000u;
      std::memcpy(&bytes[at], &huge, 4);
      for (size_t i = 0; i < expected.size() && damaged == SIZE_MAX; ++i)
        if (expected[i].stream == video) damaged = i;
    } else {
      const size_t at = size_t(std::search(bytes.begin(), bytes.end(), fileProps.begin(), fileProps.end()) - bytes.begin());
      ASSERT_LT(at, bytes.size());
      uint64_t preroll = 0;
      std::memcpy(&preroll, &bytes[at + 80], 8);
      const uint64_t stated = (preroll + 500) * 10000;  // half a second of play
      std::memcpy(&bytes[at + 64], &stated, 8);
    }
    const std::string path = test::MakeByteFixture(bytes, "wmv");
    IWMSyncReader* reader = OpenReader(path);
    ASSERT_TRUE(reader);
    // The sample whose time is damaged is passed over, the others keep
    // their times; asked to tell damage or not, the read is the same.
    std::vector<ReadSample> others = expected;
    if (damaged != SIZE_MAX) others.erase(others.begin() + std::ptrdiff_t(damaged));
    EXPECT_EQ(ReadAll(reader), others);
    ASSERT_EQ(reader->SetReportDamagedData(1), S_OK);
    ASSERT_EQ(reader->SetRange(0, 0), S_OK);
    EXPECT_EQ(ReadAll(reader), others);
    ASSERT_EQ(reader->SetReportDamagedData(0), S_OK);
    // The index still leads a search to the clean point a read finds.
    int64_t clean = -1;
    for (const ReadSample& r : expected)
      if (r.stream == video && r.key && r.ms <= 2500) clean = r.ms;
    ASSERT_GT(clean, 1000);
    QWORD found = 0;
    EXPECT_EQ(reader->FindCleanPoint(video, 25000000, 0, UINT64_MAX, &found), S_OK);
    EXPECT_EQ(int64_t(found / 10000), clean);
    reader->Release();
  }
}

// Records the reports of an asynchronous reader. Optionally closes the
// reader from within its open report.
class StatusRecorder final : public IWMReaderCallback {
 public:
  struct Report {
    WMT_STATUS status;
    HRESULT hr;
    std::thread::id thread;
    void* context;
  };
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void* context) override {
    if (status == WMT_OPENED && closeOnOpen) closeOnOpen->Close();
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back({status, hr, std::this_thread::get_id(), context});
    changed.notify_all();
    return S_OK;
  }
  HRESULT OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) override { return S_OK; }
  // Waits (at most a generous time, which only bounds a hang) for `n`
  // reports.
  std::vector<Report> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return reports.size() >= n; });
    return reports;
  }

  std::atomic<uint32_t> refs{1};
  IWMReader* closeOnOpen = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Report> reports;
};

// The asynchronous reader reports the open and the close of each file, in
// that order, with their outcomes and its caller's context, on another
// thread than the caller's; once released it holds on to no callback, so
// no report comes after it. A callback may close the reader from within its
// open report.
TEST(AsfAsyncReader, ReportsEachOpenAndCloseOnAnotherThread) {
  const std::string good = WmvWithAudio();
  const std::string bad = test::MakeByteFixture(test::Bytes(4000, 0x41), "wmv");
  int context = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const bool opens = round % 3 != 2;
    StatusRecorder recorder;
    IWMReader* reader = nullptr;
    ASSERT_EQ(KestWmCreateReader(nullptr, 0, &reader), S_OK);
    ASSERT_EQ(reader->Open(U16(opens ? good : bad).c_str(), &recorder, &context), S_OK);
    std::vector<StatusRecorder::Report> got = recorder.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, WMT_OPENED);
    EXPECT_EQ(SUCCEEDED(got[0].hr), opens);
    if (opens) {
      IWMProfile* profile = nullptr;
      ASSERT_EQ(reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)), S_OK);
      DWORD count = 0;
      EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
      EXPECT_EQ(count, 2u);
      profile->Release();
    }
    EXPECT_EQ(reader->Close(), S_OK);
    got = recorder.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].status, WMT_CLOSED);
    for (const auto& r : got) {
      EXPECT_NE(r.thread, std::this_thread::get_id());
      EXPECT_EQ(r.context, &context);
    }
    reader->Release();
    EXPECT_EQ(recorder.refs.load(), 1u);
    EXPECT_EQ(recorder.WaitFor(2).size(), 2u);
  }
  StatusRecorder closing;
  IWMReader* reader = nullptr;
  ASSERT_EQ(KestWmCreateReader(nullptr, 0, &reader), S_OK);
  closing.closeOnOpen = reader;
  ASSERT_EQ(reader->Open(U16(good).c_str(), &closing, nullptr), S_OK);
  const std::vector<StatusRecorder::Report> got = closing.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].status, WMT_OPENED);
  EXPECT_EQ(got[1].status, WMT_CLOSED);
  reader->Release();
  EXPECT_EQ(closing.refs.load(), 1u);
}

// The writer's inputs answer their stream's configuration, and input
// settings are kept per input.
TEST(AsfWriterInputs, PropertiesAndSettings) {
  IWMSyncReader* reader = OpenReader(WmvWithAudio());
  ASSERT_NE(reader, nullptr);
  IWMProfile* profile = nullptr;
  ASSERT_EQ(reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)), S_OK);
  IWMWriter* writer = nullptr;
  ASSERT_EQ(KestWmCreateWriter(nullptr, &writer), S_OK);
  ASSERT_EQ(writer->SetProfile(profile), S_OK);
  DWORD inputs = 0;
  ASSERT_EQ(writer->GetInputCount(&inputs), S_OK);
  ASSERT_EQ(inputs, 2u);
  for (DWORD i = 0; i < inputs; ++i) {
    IWMMediaProps* props = nullptr;
    ASSERT_EQ(writer->GetInputProps(i, &props), S_OK);
    IWMStreamConfig2* config = nullptr;
    ASSERT_EQ(props->QueryInterface(IID_IWMStreamConfig2, reinterpret_cast<void**>(&config)), S_OK);
    WORD number = 0, extensions = 7;
    EXPECT_EQ(config->GetStreamNumber(&number), S_OK);
    EXPECT_EQ(number, WORD(i + 1));
    EXPECT_EQ(config->GetDataUnitExtensionCount(&extensions), S_OK);
    EXPECT_EQ(extensions, 0);
    config->Release();
    props->Release();
  }
  IWMMediaProps* none = nullptr;
  EXPECT_EQ(writer->GetInputProps(2, &none), E_INVALIDARG);

  IWMWriterAdvanced2* advanced = nullptr;
  ASSERT_EQ(writer->QueryInterface(IID_IWMWriterAdvanced2, reinterpret_cast<void**>(&advanced)), S_OK);
  const DWORD one = 1;
  EXPECT_EQ(advanced->SetInputSetting(1, u"DeinterlaceMode", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            S_OK);
  EXPECT_EQ(advanced->SetInputSetting(5, u"DeinterlaceMode", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            E_INVALIDARG);
  WMT_ATTR_DATATYPE type{};
  DWORD value = 0;
  WORD length = 4;
  EXPECT_EQ(advanced->GetInputSetting(1, u"DeinterlaceMode", &type, reinterpret_cast<BYTE*>(&value), &length), S_OK);
  EXPECT_EQ(type, WMT_TYPE_DWORD);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(advanced->GetInputSetting(0, u"DeinterlaceMode", &type, reinterpret_cast<BYTE*>(&value), &length),
            ASF_E_NOTFOUND);
  advanced->Release();
  writer->Release();
  profile->Release();
  reader->Release();
}

// The leading objects of a file, as a reader outside the ASF layer gets them
// (its frame-rate estimate times pictures by them): stream by stream the
// packets the demuxer of ffprobe reads, in order, timed as it times them
// (the stored time less the preroll), with their sizes.
bool ReadLeading(const std::string& path, uint64_t maxBytes, size_t wanted, asf::LeadingObjects* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  return asf::ReadLeadingObjects(fd, maxBytes, [wanted](const asf::LeadingObjects& o) {
    return o.objects.size() >= wanted;
  }, out);
}

TEST(AsfLeadingObjects, AreThePacketsFfprobeReadsStreamByStream) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string path = MakeOne(f);
    ASSERT_FALSE(path.empty());
    asf::LeadingObjects lead;
    ASSERT_TRUE(ReadLeading(path, 1 << 24, 20, &lead));
    ASSERT_GE(lead.objects.size(), 20u);
    for (size_t i = 0; i < lead.streams.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<test::ProbedPacket> probed = test::ProbePackets(path, {.streams = std::to_string(i)});
      size_t n = 0;
      for (const asf::LeadingObject& x : lead.objects) {
        if (x.stream != lead.streams[i].number) continue;
        ASSERT_LT(n, probed.size());
        EXPECT_EQ(int64_t(x.presentationMs) - int64_t(lead.prerollMs), probed[n].pts) << n;
        EXPECT_EQ(x.size, probed[n].size) << n;
        ++n;
      }
      EXPECT_GT(n, 0u);
    }
    // Packets run out before enough objects: no answer; nor within fewer
    // bytes than they need.
    EXPECT_FALSE(ReadLeading(path, 1 << 24, SIZE_MAX, &lead));
    EXPECT_FALSE(ReadLeading(path, 1, 20, &lead));
  }
}

// A compressed payload's objects are timed by steps the demuxer counts on
// its own: the hand-made file's objects are read up to it, and no further.
TEST(AsfLeadingObjects, StopAtACompressedPayload) {
  const std::string path = test::MakeByteFixture(HandMadeFile(), "asf");
  asf::LeadingObjects lead;
  ASSERT_TRUE(ReadLeading(path, 1 << 24, 2, &lead));
  ASSERT_GE(lead.objects.size(), 2u);
  EXPECT_EQ(lead.objects[0].stream, 1);
  EXPECT_EQ(int64_t(lead.objects[0].presentationMs) - int64_t(lead.prerollMs), 0);
  EXPECT_EQ(lead.objects[0].size, 10u);
  EXPECT_EQ(lead.objects[1].stream, 2);
  EXPECT_EQ(int64_t(lead.objects[1].presentationMs) - int64_t(lead.prerollMs), 5);
  EXPECT_EQ(lead.objects[1].size, 3u);
  EXPECT_FALSE(ReadLeading(path, 1 << 24, 6, &lead));
}

// Pictures in several packets each: 320x240 at 1 Mb/s in 1000-byte packets.
std::string FragmentedWmv() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001", "-t", "2", "-c:v", "wmv2",
                            "-b:v", "1M", "-packet_size", "1000"},
                           "wmv");
}

// The objects are whole ones: every later fragment goes on where the ones
// before ended, for the same object. A later fragment that states another
// size, leaves a gap, names another object or starts one anew before the
// last is complete (a demuxer leaves that picture out or cuts it) makes the
// read give no answer; and the reading stops at the bytes it is allowed,
// asking after every packet.
TEST(AsfLeadingObjects, AreWholeObjectsReadWithinTheBytesAllowed) {
  const std::string path = FragmentedWmv();
  ASSERT_FALSE(path.empty());
  asf::LeadingObjects lead;
  ASSERT_TRUE(ReadLeading(path, 1 << 24, 60, &lead));
  uint32_t complete = 0;
  for (const asf::LeadingObject& x : lead.objects) {
    if (!x.complete) continue;
    ++complete;
    EXPECT_GT(x.lastPacket, x.packet) << "a picture in one packet: the fixture shows nothing";
  }
  EXPECT_EQ(complete, lead.completed[lead.objects.front().stream]);
  EXPECT_GE(complete, 59u);

  using test::FragmentDamage;
  for (const FragmentDamage damage :
       {FragmentDamage::Size, FragmentDamage::Gap, FragmentDamage::Number, FragmentDamage::Restart}) {
    SCOPED_TRACE(int(damage));
    const test::Bytes bytes = test::WithLaterFragmentDamaged(test::ReadFileBytes(path), 1, 3, damage);
    ASSERT_FALSE(bytes.empty());
    const std::string damaged = test::MakeByteFixture(bytes, "wmv");
    EXPECT_FALSE(ReadLeading(damaged, 1 << 24, 60, &lead));
  }

  for (const uint64_t packets : {1u, 2u, 7u}) {
    int asked = 0;
    uint64_t packetSize = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(asf::ReadLeadingObjects(fd, packets * 1000 - 1, [&](const asf::LeadingObjects& o) {
      packetSize = o.packetSize;
      ++asked;
      return false;
    }, &lead));
    EXPECT_EQ(packetSize, 1000u);
    EXPECT_EQ(asked, int(packets)) << packets;
  }
}

TEST(AsfLeadingObjects, MutatedFilesAreReadSafely) {
  const test::Bytes wmv = test::ReadFileBytes(WmvWithAudio());
  const test::Bytes hand = HandMadeFile();
  ASSERT_FALSE(wmv.empty());
  test::TempDir dir;
  const std::string path = dir.file("m.asf");
  int answered = 0;
  for (int round = 0; round < 300; ++round) {
    test::Mutator mutator(0x1EAD0000 + uint64_t(round));
    test::MutationPlan plan;
    plan.edits = round % 4 < 2 ? test::InPlaceEdits() : test::AllEdits();
    plan.headBytes = 900;
    test::WriteFileBytes(path, mutator.Mutate(round % 2 ? wmv : hand, plan));
    asf::LeadingObjects lead;
    if (!ReadLeading(path, 64 * 3200, 30, &lead)) continue;
    ++answered;
    EXPECT_GE(lead.objects.size(), 30u);
    for (const asf::LeadingObject& x : lead.objects) EXPECT_GT(x.size, 0u);
  }
  EXPECT_GT(answered, 20);
}

}  // namespace
}  // namespace orv
