// The Windows Media join producer on files the ffmpeg program made: the
// request picks it for WMV and WMA clips, the joined file decodes clean and
// lasts what the clips say, clips start on a clean point no later than
// asked, the first clip's attributes and the scripts and markers inside the
// kept ranges reach the output, damage in a clip is cut out of the output's
// timeline, clips of another format are refused, the writer's dropped data
// ends a run early with bitrates for a further pass, empty clips write
// nothing, and a failed run deletes nothing it did not write.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "container/wm/WmFunctions.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "produce/PdceLLessWmv.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
using test::U16;

// wmv2 + wmav2 with a key frame every 0.7 s; `pattern` makes files that
// differ in content, `rate` in the audio format.
std::string Wmv(const std::string& pattern, const std::string& seconds, const std::string& rate = "22050") {
  return test::MakeFixture({"-f", "lavfi", "-i", pattern + "=duration=" + seconds + ":size=96x64:rate=10", "-f",
                            "lavfi", "-i", "sine=frequency=440:sample_rate=" + rate + ":duration=" + seconds,
                            "-c:v", "wmv2", "-g", "7", "-b:v", "200k", "-c:a", "wmav2", "-b:a", "32k"},
                           "wmv");
}

std::string Wma(const std::string& frequency, const std::string& seconds) {
  return test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=" + frequency + ":sample_rate=22050:duration=" +
                            seconds, "-c:a", "wmav2", "-b:a", "32k"},
                           "wma");
}

// Over a minute, so that the writer statistics are looked at once.
std::string LongWmv() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=65:size=32x32:rate=2", "-f", "lavfi", "-i",
                            "sine=frequency=300:sample_rate=11025:duration=65", "-c:v", "wmv2", "-g", "4", "-b:v",
                            "20k", "-c:a", "wmav2", "-b:a", "24k"},
                           "wmv");
}

int RegularFiles(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

struct Timed {
  std::u16string text;
  QWORD time = 0;
  friend bool operator==(const Timed&, const Timed&) = default;
  friend bool operator<(const Timed& a, const Timed& b) { return std::tie(a.time, a.text) < std::tie(b.time, b.text); }
  friend std::ostream& operator<<(std::ostream& os, const Timed& t) {
    return os << QString::fromStdU16String(t.text).toStdString() << "@" << t.time;
  }
};

struct HeaderItems {
  std::vector<Timed> scripts;  // command text and time
  std::vector<Timed> markers;
  QString author;
  int blobs = 0;  // binary attributes of 40,000 bytes each, as pictures are
};

// What our reader finds in a file's header.
HeaderItems ReadHeader(const std::string& path) {
  HeaderItems items;
  IWMSyncReader* r = nullptr;
  if (FAILED(KestWmCreateSyncReader(nullptr, 0, &r))) return items;
  IWMHeaderInfo* h = nullptr;
  if (SUCCEEDED(r->Open(U16(path).c_str())) &&
      SUCCEEDED(r->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h)))) {
    WORD n = 0;
    h->GetScriptCount(&n);
    for (WORD i = 0; i < n; ++i) {
      char16_t type[64] = {}, command[128] = {};
      WORD tl = 64, cl = 128;
      QWORD t = 0;
      if (SUCCEEDED(h->GetScript(i, type, &tl, command, &cl, &t))) items.scripts.push_back({command, t});
    }
    n = 0;
    h->GetMarkerCount(&n);
    for (WORD i = 0; i < n; ++i) {
      char16_t name[64] = {};
      WORD nl = 64;
      QWORD t = 0;
      if (SUCCEEDED(h->GetMarker(i, name, &nl, &t))) items.markers.push_back({name, t});
    }
    WmGetAttrString(h, u"Author", 0, &items.author);
    h->Release();
  }
  r->Close();
  r->Release();
  std::sort(items.scripts.begin(), items.scripts.end());
  std::sort(items.markers.begin(), items.markers.end());
  return items;
}

// A copy of `source` whose header gets an author, two scripts and two
// markers through our metadata editor.
std::string WithHeaderItems(const test::TempDir& dir, const std::string& source, const std::string& name,
                            const HeaderItems& items) {
  const std::string path = dir.file(name);
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  IWMMetadataEditor* e = nullptr;
  if (FAILED(KestWmCreateEditor(&e))) return {};
  IWMHeaderInfo* h = nullptr;
  bool ok = SUCCEEDED(e->Open(U16(path).c_str())) &&
            SUCCEEDED(e->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h)));
  for (const Timed& s : items.scripts) ok = ok && SUCCEEDED(h->AddScript(u"URL", s.text.c_str(), s.time));
  for (const Timed& m : items.markers) ok = ok && SUCCEEDED(h->AddMarker(m.text.c_str(), m.time));
  const std::u16string author = items.author.toStdU16String();
  ok = ok && SUCCEEDED(h->SetAttribute(0, u"Author", WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(author.c_str()),
                                       WORD((author.size() + 1) * 2)));
  const std::vector<BYTE> blob(40000, 0x5A);
  for (int i = 0; i < items.blobs; ++i) {
    const std::u16string name = u"Kest/Blob" + std::u16string(1, char16_t(u'A' + i));
    ok = ok && SUCCEEDED(h->SetAttribute(0, name.c_str(), WMT_TYPE_BINARY, blob.data(), WORD(blob.size())));
  }
  ok = ok && SUCCEEDED(e->Flush());
  if (h) h->Release();
  e->Close();
  e->Release();
  return ok ? path : std::string();
}

// Video key-frame times in ms, as ffprobe reads them.
std::vector<int32_t> KeyTimes(const std::string& path) {
  std::vector<int32_t> times;
  for (const test::ProbedPacket& p : test::ProbePackets(path, {.streams = "v:0"}))
    if (p.key) times.push_back(int32_t(p.pts));
  return times;
}

double FormatSeconds(const std::string& path) {
  return std::stod(test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, path));
}

SClipItem* WmClip(const std::string& path, int32_t start, int32_t end) {
  KsMediaInfo info;
  if (!ProbeMediaFile(Q(path), &info, nullptr)) return nullptr;
  return test::ClipFromInfo(Q(path), info, start, end);
}

// Where each clip of `file` puts the times of `items` in the output: a
// time inside the clip's kept range moves by the lengths of the clips
// before it.
std::vector<Timed> Expected(const std::vector<SPdceClipInfo>& clips, const QString& file,
                            const std::vector<Timed>& items) {
  std::vector<Timed> out;
  QWORD offset = 0;
  for (const SPdceClipInfo& c : clips) {
    const QWORD start = QWORD(c.AdjustedStart) * 10000, end = QWORD(c.EndTime) * 10000;
    if (c.FileName == file) {
      for (const Timed& t : items)
        if (t.time >= start && t.time <= end) out.push_back({t.text, t.time - start + offset});
    }
    offset += end - start;
  }
  std::sort(out.begin(), out.end());
  return out;
}

class WmJoin : public test::JoinRequestTest {
 protected:
  void SetUp() override { PrepareJoin(out, 2, 0); }

  test::TempDir dir;
  QString out = Q(dir.file("joined.wmv"));
};

TEST_F(WmJoin, TwoCutsAndAWholeFileKeepTheirHeaderItemsInTheirRanges) {
  HeaderItems items;
  items.author = "Somebody";
  // Attributes larger than the header's spare room: the scripts and
  // markers still go into the finished output.
  items.blobs = 2;
  // 0.3 s lies in no kept range; 2.0 s only in the first clip; 3.0 s in the
  // first and the third.
  items.scripts = {{u"http://a.invalid/early", 3000000}, {u"http://a.invalid/two", 20000000}};
  items.markers = {{u"Two", 20000000}, {u"Three", 30000000}};
  const std::string a = WithHeaderItems(dir, Wmv("testsrc", "4"), "a.wmv", items);
  const std::string b = Wmv("testsrc2", "3");
  ASSERT_FALSE(a.empty());
  ASSERT_TRUE(Add(WmClip(a, 1500, 3500)));
  ASSERT_TRUE(Add(WmClip(b, 0, -1)));
  ASSERT_TRUE(Add(WmClip(a, 2500, 3800)));
  ASSERT_EQ(list.GetItem(0)->MediaL(), kProberWm);
  EXPECT_EQ(work.ChooseProducer(), PdceProducerKind::Wmv);
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();

  const auto clips = rec.Clips();
  ASSERT_EQ(clips.size(), 3u);
  double sumMs = 0;
  for (const SPdceClipInfo& c : clips) {
    SCOPED_TRACE(c.Index);
    // The last clean point at or before the start, 1 ms earlier so that
    // the clean point itself lies inside the range.
    int32_t key = 0;
    for (int32_t k : KeyTimes(c.FileName.toStdString()))
      if (k <= c.StartTime) key = k;
    EXPECT_EQ(c.AdjustedStart, key == 0 ? 0 : key - 1);
    EXPECT_LE(c.AdjustedStart, c.StartTime);
    sumMs += c.EndTime - c.AdjustedStart;
  }
  // Both cuts start between two clean points.
  EXPECT_LT(clips[0].AdjustedStart, clips[0].StartTime - 1);
  EXPECT_LT(clips[2].AdjustedStart, clips[2].StartTime - 1);

  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  EXPECT_NEAR(FormatSeconds(joined) * 1000, sumMs, 100.0);
  // Every source packet of the kept ranges is there.
  size_t keep = 0;
  for (const SPdceClipInfo& c : clips)
    for (const auto& p : test::ProbePackets(c.FileName.toStdString(), {.streams = "v:0"}))
      keep += (p.pts >= c.AdjustedStart && p.pts < c.EndTime);
  EXPECT_NEAR(double(test::ProbePackets(joined, {.streams = "v:0"}).size()), double(keep), 3.0);

  const HeaderItems got = ReadHeader(joined);
  EXPECT_EQ(got.author, "Somebody");
  const auto scripts = Expected(clips, Q(a), items.scripts);
  const auto markers = Expected(clips, Q(a), items.markers);
  EXPECT_EQ(scripts.size(), 1u);
  EXPECT_EQ(markers.size(), 3u);
  EXPECT_EQ(got.scripts, scripts);
  EXPECT_EQ(got.markers, markers);

  const std::string log = rec.LogText();
  EXPECT_NE(log.find("Clip 3"), std::string::npos) << log;
  EXPECT_NE(log.find("Copying markers ..."), std::string::npos) << log;
}

TEST_F(WmJoin, AudioOnlyClipsStartOneMillisecondBeforeTheirStart) {
  const std::string a = Wma("440", "4");
  const std::string b = Wma("660", "2");
  ASSERT_TRUE(Add(WmClip(a, 1000, 2500)));
  ASSERT_TRUE(Add(WmClip(b, 0, -1)));
  ASSERT_TRUE(Add(WmClip(a, 3000, 3900)));
  EXPECT_EQ(work.ChooseProducer(), PdceProducerKind::Wmv);
  out = Q(dir.file("joined.wma"));
  work.DestinationPath = out;
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const auto clips = rec.Clips();
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].AdjustedStart, 999);
  EXPECT_EQ(clips[1].AdjustedStart, 0);
  EXPECT_EQ(clips[2].AdjustedStart, 2999);
  double sumMs = 0;
  for (const SPdceClipInfo& c : clips) sumMs += c.EndTime - c.AdjustedStart;
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  // One audio packet of wmav2 at 22050 Hz lasts about 93 ms.
  EXPECT_NEAR(FormatSeconds(joined) * 1000, sumMs, 100.0);
}

TEST_F(WmJoin, ClipsThatDifferInAudioRateAreRefusedBeforeAnythingIsWritten) {
  const std::string a = Wmv("testsrc", "4");
  const std::string c = Wmv("testsrc", "4", "44100");
  ASSERT_TRUE(Add(WmClip(a, 500, 2000)));
  ASSERT_TRUE(Add(WmClip(c, 500, 2000)));
  // What lay at the destination before stays, small as it is.
  test::WriteFileBytes(out.toStdString(), test::Bytes(100, 0x11));
  ASSERT_TRUE(Run());
  EXPECT_TRUE(FAILED(rec.Result()));
  const std::string log = rec.LogText();
  EXPECT_NE(log.find("cannot be joined"), std::string::npos) << log;
  EXPECT_NE(log.find("22"), std::string::npos) << log;
  EXPECT_NE(log.find("44"), std::string::npos) << log;
  EXPECT_EQ(test::ReadFileBytes(out.toStdString()), test::Bytes(100, 0x11));

  // The producer's own stream matching refuses the pair as well.
  PdceClipList records;
  for (const std::string& f : {a, c}) {
    records.push_back(std::make_unique<SPdceClipInfo>());
    records.back()->FileName = Q(f);
    records.back()->EndTime = 2000;
  }
  SPdceLLessWmv join;
  QStringList lines;
  join.LogSink = [&lines](const QString& s) { lines << s; };
  join.Clips = &records;
  join.KeepAllStreams = 0;
  EXPECT_EQ(join.OpenClips(), E_FAIL);
  EXPECT_TRUE(lines.contains(test::Lang("Base", "Failure") + " : Profile Mismatch. Can not continue. : " +
                             QFileInfo(Q(c)).fileName()))
      << lines.join("\n").toStdString();
}

TEST_F(WmJoin, DamageInAClipIsCutOutAndTheLaterClipsFollowWithoutAGap) {
  // A copy of a 4-s file with a tenth of its bytes overwritten in the middle.
  const std::string source = Wmv("testsrc", "4");
  test::Bytes bytes = test::ReadFileBytes(source);
  std::fill(bytes.begin() + bytes.size() * 45 / 100, bytes.begin() + bytes.size() * 55 / 100, 0xFF);
  const std::string damaged = dir.file("damaged.wmv");
  test::WriteFileBytes(damaged, bytes);
  const std::string b = Wmv("testsrc2", "3");
  ASSERT_TRUE(Add(WmClip(damaged, 0, -1)));
  ASSERT_TRUE(Add(WmClip(b, 0, -1)));
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string log = rec.LogText();
  EXPECT_NE(log.find("Ignored BAD DATA BLOCK, 0:00:0"), std::string::npos) << log;
  const auto clips = rec.Clips();
  ASSERT_EQ(clips.size(), 2u);
  // The damaged span is missing from the output's timeline, not a gap in it.
  const double whole = (clips[0].EndTime + clips[1].EndTime) / 1000.0;
  const double seconds = FormatSeconds(out.toStdString());
  EXPECT_LT(seconds, whole - 0.1);
  EXPECT_GT(seconds, whole - 1.5);
  // The second clip's packets are all there, right after the first clip's.
  size_t fromB = 0;
  for (const auto& p : test::ProbePackets(out.toStdString(), {.streams = "v:0"})) fromB += p.pts >= (seconds - 3.0) * 1000;
  EXPECT_GE(fromB, test::ProbePackets(b, {.streams = "v:0"}).size());
}

TEST(WmJoinOpening, AnExtraAudioStreamCountsOnlyWhenAllStreamsAreKept) {
  test::UseEnglishLanguage();
  const std::string one = Wmv("testsrc", "4");
  const std::string two = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=10", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=22050:duration=4", "-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:v", "wmv2",
       "-g", "7", "-b:v", "200k", "-c:a", "wmav2", "-b:a", "32k"},
      "wmv");
  for (bool keepAll : {true, false}) {
    SCOPED_TRACE(keepAll);
    PdceClipList records;
    for (const std::string& f : {one, two}) {
      records.push_back(std::make_unique<SPdceClipInfo>());
      records.back()->FileName = Q(f);
      records.back()->EndTime = 2000;
    }
    SPdceLLessWmv join;
    QStringList lines;
    join.LogSink = [&lines](const QString& s) { lines << s; };
    join.Clips = &records;
    join.KeepAllStreams = keepAll;
    const QString refusal = test::Lang("Base", "Failure") + " : Different Stream counts. : " + QFileInfo(Q(two)).fileName();
    if (keepAll) {
      EXPECT_EQ(join.OpenClips(), E_FAIL);
      EXPECT_TRUE(lines.contains(refusal)) << lines.join("\n").toStdString();
    } else {
      EXPECT_EQ(join.OpenClips(), S_OK) << lines.join("\n").toStdString();
      EXPECT_EQ(join.StreamCount, 2);
      // Both clips feed the same two output streams.
      EXPECT_NE(join.MapStreamNumber(join.VideoStreams[1], 1), 0);
      EXPECT_NE(join.MapStreamNumber(join.AudioStreams[1], 1), 0);
    }
  }
}

// Two sound streams of one bitrate, a tone each: a cut keeps one sound
// stream, and of two equal ones the one listed later, in the join as in the
// rewrite (the repair tool).
TEST(WmJoinOpening, OfTwoEqualSoundStreamsTheLaterIsKept) {
  test::UseEnglishLanguage();
  const std::string source = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=10", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=22050:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=880:sample_rate=22050:duration=2", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "wmv2",
       "-g", "10", "-c:a", "wmav2", "-b:a", "32k"},
      "wmv");
  const auto sound = [](const std::string& path, const char* stream) {
    std::vector<std::string> hashes;
    for (const test::ProbedPacket& p : test::ProbePackets(path, {.streams = stream, .adler32 = true}))
      hashes.push_back(p.hash);
    return hashes;
  };
  const std::vector<std::string> later = sound(source, "a:1");
  ASSERT_FALSE(later.empty());
  ASSERT_NE(later, sound(source, "a:0"));
  test::TempDir dir;
  const std::string joined = dir.file("joined.wmv");
  const std::string rewritten = dir.file("rewritten.wmv");
  PdceClipList records;
  records.push_back(std::make_unique<SPdceClipInfo>());
  records.back()->FileName = Q(source);
  records.back()->EndTime = 2000;
  SPdceLLessWmv join;
  join.Clips = &records;
  join.DestinationPath = Q(joined);
  ASSERT_EQ(join.Run(true, true, true, false), S_OK);
  ASSERT_EQ(test::RunWmRewrite(source, rewritten, 0).result, S_OK);
  for (const std::string& out : {joined, rewritten}) {
    EXPECT_EQ(sound(out, "a:0"), later) << out;
    EXPECT_TRUE(sound(out, "a:1").empty()) << out;
  }
}

// Hand-made media types for the matching rules.
struct TypeBytes {
  WM_MEDIA_TYPE type{};
  std::vector<BYTE> block;
  WM_MEDIA_TYPE* get() {
    type.cbFormat = uint32_t(block.size());
    type.pbFormat = block.data();
    return &type;
  }
};

TypeBytes Video(uint32_t bitrate, uint64_t frameTime) {
  TypeBytes t;
  t.type.majortype = WMMEDIATYPE_Video;
  t.type.formattype = WMFORMAT_VideoInfo;
  t.type.bTemporalCompression = 1;
  t.block.assign(88, 0);
  for (int i = 0; i < 4; ++i) t.block[32 + i] = BYTE(bitrate >> (8 * i));
  for (int i = 0; i < 8; ++i) t.block[40 + i] = BYTE(frameTime >> (8 * i));
  t.block[48] = 40;  // biSize
  return t;
}

TypeBytes Audio(uint32_t rate, uint32_t bytesPerSecond) {
  TypeBytes t;
  t.type.majortype = WMMEDIATYPE_Audio;
  t.type.formattype = WMFORMAT_WaveFormatEx;
  t.type.bFixedSizeSamples = 1;
  t.block.assign(18, 0);
  t.block[0] = 0x61, t.block[1] = 0x01, t.block[2] = 1;
  for (int i = 0; i < 4; ++i) t.block[4 + i] = BYTE(rate >> (8 * i));
  for (int i = 0; i < 4; ++i) t.block[8 + i] = BYTE(bytesPerSecond >> (8 * i));
  return t;
}

TEST(WmJoinMatching, MediaTypesMatchWhateverTheVideoBitrateButNotAcrossAudioFormats) {
  struct Case {
    const char* what;
    TypeBytes a, b;
    bool vbr;
    bool equal;
  } cases[] = {
      {"same video", Video(200000, 1000000), Video(200000, 1000000), false, true},
      {"other video bitrate", Video(200000, 1000000), Video(900000, 1000000), false, true},
      {"frame time 2 units off", Video(200000, 1000000), Video(200000, 1000002), false, true},
      {"frame time 3 units off", Video(200000, 1000000), Video(200000, 1000003), false, true},
      {"frame time 4 units off", Video(200000, 1000000), Video(200000, 1000004), false, false},
      {"one frame time unknown", Video(200000, 0), Video(200000, 400000), false, true},
      {"other sample rate", Audio(22050, 4000), Audio(44100, 4000), false, false},
      {"other byte rate, CBR", Audio(22050, 4000), Audio(22050, 8000), false, false},
      {"other byte rate, VBR", Audio(22050, 4000), Audio(22050, 8000), true, true},
      {"audio against video", Audio(22050, 4000), Video(200000, 1000000), false, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CWmvProfileStreams::CompareMediaTypes(c.a.get(), c.b.get(), c.vbr), c.equal);
  }
  // A format block too short to hold a frame time is compared byte for byte.
  TypeBytes shortA = Video(1, 1), shortB = Video(2, 1);
  shortA.block.resize(20), shortB.block.resize(20);
  EXPECT_TRUE(CWmvProfileStreams::CompareMediaTypes(shortA.get(), shortB.get(), false));
  shortB.block[0] = 1;
  EXPECT_FALSE(CWmvProfileStreams::CompareMediaTypes(shortA.get(), shortB.get(), false));
}

TEST(WmJoinMatching, EachStreamOfALaterClipIsUsedOnceAndWindowsGrow) {
  // Two audio streams of one format in both clips pair up in order.
  CWmvProfileStreams first(3), other(3);
  TypeBytes v1 = Video(1, 1000000), v2 = Video(2, 1000001);
  TypeBytes a1 = Audio(22050, 4000), a2 = Audio(22050, 4000), a3 = Audio(22050, 4000), a4 = Audio(22050, 4000);
  first.MediaTypes = {v1.get(), a1.get(), a2.get()};
  first.StreamNumbers = {1, 2, 3};
  first.BufferWindows = {3000, 1000, 1000};
  first.VbrFlags = {0, 0, 0};
  other.MediaTypes = {a3.get(), v2.get(), a4.get()};
  other.StreamNumbers = {5, 6, 7};
  other.BufferWindows = {1500, 5000, 900};
  other.VbrFlags = {0, 0, 0};
  std::vector<WORD> map(2 * 3, 0);
  ASSERT_TRUE(first.MatchClip(&other, map.data(), 1));
  EXPECT_EQ(map, (std::vector<WORD>{1, 2, 3, 6, 5, 7}));
  EXPECT_EQ(first.BufferWindows, (std::vector<DWORD>{5000, 1500, 1000}));

  // A VBR flag that differs finds no partner.
  other.VbrFlags = {1, 0, 1};
  std::fill(map.begin(), map.end(), 0);
  EXPECT_FALSE(first.MatchClip(&other, map.data(), 1));
}

// A reader that refuses ranges with an end, as some readers do, and notes
// every range asked for.
class RangeRefusingReader : public IWMSyncReader {
 public:
  explicit RangeRefusingReader(IWMSyncReader* inner, bool refuse) : inner_(inner), refuse_(refuse) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IWMSyncReader || iid == IID_IUnknown) {
      *out = static_cast<IWMSyncReader*>(this);
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t n = --refs_;
    if (n == 0) {
      inner_->Release();
      delete this;
    }
    return n;
  }
  HRESULT Open(const char16_t* f) override { return inner_->Open(f); }
  HRESULT OpenStream(int fd) override { return inner_->OpenStream(fd); }
  HRESULT Close() override { return inner_->Close(); }
  HRESULT SetRange(QWORD start, int64_t duration) override {
    ranges->push_back({start, duration});
    if (refuse_ && duration != 0) return E_INVALIDARG;
    return inner_->SetRange(start, duration);
  }
  HRESULT SetReadStreamSamples(WORD s, BOOL c) override { return inner_->SetReadStreamSamples(s, c); }
  HRESULT SetStreamsSelected(WORD n, const WORD* s, const int32_t* sel) override {
    return inner_->SetStreamsSelected(n, s, sel);
  }
  HRESULT GetNextSample(WORD s, INSSBuffer** b, QWORD* t, QWORD* d, DWORD* f, DWORD* o, WORD* n) override {
    return inner_->GetNextSample(s, b, t, d, f, o, n);
  }
  HRESULT SetReportDamagedData(BOOL report) override { return inner_->SetReportDamagedData(report); }
  HRESULT GetDataEndTime(QWORD* time) override { return inner_->GetDataEndTime(time); }
  // Without `quick`, as a reader that cannot search its index.
  HRESULT FindCleanPoint(WORD s, QWORD at, QWORD notBefore, QWORD end, QWORD* time) override {
    if (searches) ++*searches;
    return quick ? inner_->FindCleanPoint(s, at, notBefore, end, time) : E_NOTIMPL;
  }
  std::vector<std::pair<QWORD, int64_t>>* ranges = nullptr;
  int* searches = nullptr;
  bool quick = true;

 private:
  IWMSyncReader* inner_;
  bool refuse_;
  uint32_t refs_ = 1;
};

// A writer that, once it was handed a sample from `dropFrom` on, reports
// dropped video data in its statistics, as a writer that cannot keep up
// does. With `tiny` set it writes a file of 100 bytes instead of the real
// output, as a writer would that had nothing to write.
class DroppingWriter : public IWMWriter, public IWMWriterAdvanced {
 public:
  DroppingWriter(IWMWriter* inner, QWORD dropFrom) : inner_(inner), dropFrom_(dropFrom) {
    inner_->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&advanced_));
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IWMWriter || iid == IID_IUnknown) {
      *out = static_cast<IWMWriter*>(this);
    } else if (iid == IID_IWMWriterAdvanced) {
      *out = static_cast<IWMWriterAdvanced*>(this);
    } else {
      return inner_->QueryInterface(iid, out);
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t n = --refs_;
    if (n == 0) {
      advanced_->Release();
      inner_->Release();
      delete this;
    }
    return n;
  }
  HRESULT SetProfile(IWMProfile* p) override { return inner_->SetProfile(p); }
  HRESULT SetOutputFilename(const char16_t* f) override {
    name_ = QString::fromUtf16(f).toStdString();
    return inner_->SetOutputFilename(f);
  }
  HRESULT GetInputCount(DWORD* c) override { return inner_->GetInputCount(c); }
  HRESULT SetInputProps(DWORD i, IUnknown* p) override { return inner_->SetInputProps(i, p); }
  HRESULT GetInputProps(DWORD i, IWMMediaProps** p) override { return inner_->GetInputProps(i, p); }
  HRESULT BeginWriting() override {
    if (!tiny) return inner_->BeginWriting();
    test::WriteFileBytes(name_, test::Bytes(100, 0x22));
    return S_OK;
  }
  HRESULT EndWriting() override { return tiny ? S_OK : inner_->EndWriting(); }
  HRESULT WriteStreamSample(WORD s, QWORD t, DWORD send, QWORD d, DWORD f, INSSBuffer* b) override {
    if (onSample) onSample();
    if (failFrom != ~QWORD{0} && t >= failFrom) return NS_E_FILE_WRITE;
    if (tiny) return S_OK;
    if (t >= dropFrom_) dropping_ = true;
    return advanced_->WriteStreamSample(s, t, send, d, f, b);
  }
  HRESULT GetStatistics(WORD s, WM_WRITER_STATISTICS* st) override {
    const HRESULT hr = advanced_->GetStatistics(s, st);
    if (SUCCEEDED(hr) && dropping_ && s == videoStream) {
      st->qwDroppedByteCount = 40000;
      st->qwDroppedSampleCount = 20;
    }
    ++statisticsCalls;
    return hr;
  }
  WORD videoStream = 0;
  bool tiny = false;
  QWORD failFrom = ~QWORD{0};  // writes of samples from this time on fail
  int statisticsCalls = 0;
  std::function<void()> onSample;

 private:
  IWMWriter* inner_;
  IWMWriterAdvanced* advanced_ = nullptr;
  QWORD dropFrom_;
  bool dropping_ = false;
  std::string name_;
  uint32_t refs_ = 1;
};

class FakeWmJoin : public SPdceLLessWmv {
 public:
  int readersMade = 0;
  bool refuseRanges = false;
  bool quickSearch = true;  // the readers answer FindCleanPoint
  int searches = 0;         // FindCleanPoint calls
  bool tinyOutput = false;
  QWORD dropFrom = ~QWORD{0};
  QWORD failFrom = ~QWORD{0};
  std::vector<std::pair<QWORD, int64_t>> ranges;
  DroppingWriter* writer = nullptr;
  std::function<void()> onSample;

 protected:
  HRESULT CreateSyncReader(IWMSyncReader** reader) override {
    IWMSyncReader* inner = nullptr;
    const HRESULT hr = SPdceLLessWmv::CreateSyncReader(&inner);
    if (FAILED(hr)) return hr;
    auto* r = new RangeRefusingReader(inner, refuseRanges);
    r->ranges = &ranges;
    r->searches = &searches;
    r->quick = quickSearch;
    *reader = r;
    ++readersMade;
    return S_OK;
  }
  HRESULT CreateWriter(IWMWriter** out) override {
    IWMWriter* inner = nullptr;
    const HRESULT hr = SPdceLLessWmv::CreateWriter(&inner);
    if (FAILED(hr)) return hr;
    writer = new DroppingWriter(inner, dropFrom);
    writer->videoStream = VideoStreams.empty() ? 0 : VideoStreams[0];
    writer->onSample = onSample;
    writer->tiny = tinyOutput;
    writer->failFrom = failFrom;
    *out = writer;
    return S_OK;
  }
};

struct DirectRun {
  PdceClipList records;
  QStringList lines;
  std::vector<SPdceClipInfo> done;

  void Clip(const std::string& file, int32_t start, int32_t end) {
    records.push_back(std::make_unique<SPdceClipInfo>());
    SPdceClipInfo* c = records.back().get();
    c->Index = int32_t(records.size() - 1);
    c->FileName = Q(file);
    c->StartTime = start;
    c->EndTime = end;
    c->AdjustedStart = start;
  }
  void Wire(SPdceLLessWmv* join, const QString& out) {
    join->Clips = &records;
    join->DestinationPath = out;
    join->LogSink = [this](const QString& s) { lines << s; };
    join->ClipDoneSink = [this](SPdceClipInfo* c) { done.push_back(*c); };
  }
  int Count(const QString& line) const {
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.trimmed() == line; }));
  }
};

TEST(WmJoinSecondPass, DroppedDataEndsTheRunAfterItsClipWithHigherBitrates) {
  test::UseEnglishLanguage();
  const std::string longFile = LongWmv();
  struct Case {
    const char* what;
    bool refuseRanges;
    int32_t passNumber;
    bool stopsEarly;
  } cases[] = {
      {"first pass", false, 0, true},
      {"reader refuses ranges", true, 0, true},
      {"tenth re-run", false, 10, false},
  };
  std::vector<test::ProbedPacket> firstPass;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const QString out = Q(dir.file("joined.wmv"));
    DirectRun run;
    run.Clip(longFile, 0, 65000);
    run.Clip(longFile, 10000, 13000);
    // The second pass of a join over files that hold no real damage.
    auto join = std::make_unique<FakeWmJoin>();
    join->refuseRanges = c.refuseRanges;
    // A reader that refuses ranges searches no index either.
    join->quickSearch = !c.refuseRanges;
    join->dropFrom = 30 * QWORD(10000000);
    join->PassNumber = c.passNumber;
    run.Wire(join.get(), out);
    ASSERT_EQ(join->Run(true, true, true, false), S_OK) << run.lines.join("\n").toStdString();
    ASSERT_TRUE(join->writer);
    for (const auto& [start, duration] : join->ranges) {
      EXPECT_GE(duration, 0);
      EXPECT_LE(duration, int64_t(70) * 10000000) << "a range longer than the file";
    }
    if (c.stopsEarly) {
      // The check after the first minute of the first clip saw the drops.
      ASSERT_EQ(run.done.size(), 1u);
      EXPECT_GT(join->NextVideoBitrate, 0);
      EXPECT_EQ(join->NextAudioBitrate, 0);
      EXPECT_NEAR(FormatSeconds(out.toStdString()), 60.5, 1.0);
    } else {
      EXPECT_EQ(join->writer->statisticsCalls, 0);
      EXPECT_EQ(run.done.size(), 2u);
      EXPECT_EQ(join->NextVideoBitrate, 0);
      EXPECT_EQ(join->NextAudioBitrate, 0);
    }
    EXPECT_EQ(test::DecodeErrors(out.toStdString()), "");
    // Reading the whole file instead of the range loses nothing either.
    const auto packets = test::ProbePackets(out.toStdString());
    if (c.passNumber == 0 && firstPass.empty()) firstPass = packets;
    if (c.passNumber == 0) {
      EXPECT_EQ(packets, firstPass);
    }
    if (c.refuseRanges) {
      EXPECT_GE(run.Count("Searching key-frame ..."), 1);
      EXPECT_EQ(run.Count("Searching first-frame ..."), 1);
      EXPECT_EQ(run.Count("Writing ..."), 1);
    } else {
      EXPECT_EQ(run.Count("Searching key-frame ..."), 0);
    }
    // The clip still starts on its clean point.
    EXPECT_EQ(run.done[0].AdjustedStart, 0);
  }
}

TEST(WmJoinLog, AStartMovedFarBackIsShownAsAskedWithTheAdjustedRangeBelowIt) {
  test::UseEnglishLanguage();
  // One clean point, at the start.
  const std::string file = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=5:size=96x64:rate=10", "-c:v", "wmv2", "-g", "100", "-b:v", "200k"},
      "wmv");
  for (int32_t reportAdjust : {1, 0}) {
    SCOPED_TRACE(reportAdjust);
    test::TempDir dir;
    DirectRun run;
    run.Clip(file, 4000, 4500);
    run.records[0]->ReportAdjust = reportAdjust;
    FakeWmJoin join;
    run.Wire(&join, Q(dir.file("out.wmv")));
    ASSERT_EQ(join.Run(true, true, true, false), S_OK) << run.lines.join("\n").toStdString();
    ASSERT_EQ(run.done.size(), 1u);
    const int32_t adjusted = run.done[0].AdjustedStart;
    EXPECT_LT(adjusted, 1000);
    const QString moved = "            " + SPdceRoot::ClipRangeText(adjusted, 4500);
    const QString name = QFileInfo(Q(file)).fileName();
    if (reportAdjust) {
      EXPECT_TRUE(run.lines.contains("            " + SPdceRoot::ClipRangeText(4000, 4500) + name));
      EXPECT_TRUE(run.lines.contains(moved + test::Lang("Orve1", "AdjustedTime"))) << run.lines.join("\n").toStdString();
    } else {
      EXPECT_TRUE(run.lines.contains(moved + name)) << run.lines.join("\n").toStdString();
      EXPECT_FALSE(run.lines.join("\n").contains(test::Lang("Orve1", "AdjustedTime")));
    }
  }
}

TEST(WmJoinRanges, EmptyAndBackwardClipsWriteNothingAndNeverAskForAHugeRange) {
  test::UseEnglishLanguage();
  const std::string file = Wmv("testsrc", "4");
  struct Case {
    const char* what;
    int32_t start, end;
    bool empty;
  } cases[] = {
      {"empty clip at the start", 0, 0, true},
      {"empty clip", 2000, 2000, true},
      {"end before start", 3000, 1000, true},
      {"clip from the start", 0, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    DirectRun run;
    run.Clip(file, 1000, 2000);
    run.Clip(file, c.start, c.end);
    FakeWmJoin join;
    run.Wire(&join, Q(dir.file("out.wmv")));
    EXPECT_EQ(join.Run(true, true, true, false), S_OK) << run.lines.join("\n").toStdString();
    for (const auto& [start, duration] : join.ranges) {
      EXPECT_GE(duration, 0);
      EXPECT_LE(duration, int64_t(10) * 10000000) << "a range longer than the file";
    }
    ASSERT_EQ(run.done.size(), 2u);
    // The first clip is the whole output when the second is empty.
    const double first = (run.done[0].EndTime - run.done[0].AdjustedStart) / 1000.0;
    const double seconds = FormatSeconds(dir.file("out.wmv"));
    if (c.empty) {
      EXPECT_NEAR(seconds, first, 0.1);
      EXPECT_EQ(run.done[1].AdjustedStart, std::max(c.start, 0));
    } else {
      EXPECT_NEAR(seconds, first + 1.0, 0.1);
      EXPECT_EQ(run.done[1].AdjustedStart, 0);
    }
  }
}

TEST(WmJoinOutput, AStoppedRunDeletesTheSmallOutputItWroteAndASmallSuccessSurvives) {
  test::UseEnglishLanguage();
  const std::string file = Wma("440", "2");
  struct Case {
    const char* what;
    bool stop;
    bool kept;
  } cases[] = {{"succeeded", false, true}, {"stopped while writing", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string out = dir.file("out.wma");
    {
      DirectRun run;
      run.Clip(file, 0, 1500);
      FakeWmJoin join;
      join.tinyOutput = true;
      if (c.stop) join.onSample = [&join] { join.Stop(); };
      run.Wire(&join, Q(out));
      const HRESULT hr = join.Run(true, true, true, false);
      EXPECT_EQ(SUCCEEDED(hr), !c.stop) << run.lines.join("\n").toStdString();
      // A stopped run never put its file at the destination.
      EXPECT_EQ(std::filesystem::exists(out), c.kept);
    }
    EXPECT_EQ(std::filesystem::exists(out), c.kept);
    EXPECT_EQ(RegularFiles(dir.path()), c.kept ? 1 : 0) << "a temporary file was left";
  }
}

// A run that fails or is stopped at any point leaves a file that was at
// the destination byte for byte, and no file of its own beside it.
TEST(WmJoinOutput, AFailedOrStoppedRunLeavesAnExistingDestinationAsItWas) {
  test::UseEnglishLanguage();
  const std::string file = Wmv("testsrc", "3");
  test::TempDir dir;
  const std::string out = dir.file("out.wmv");
  // Larger than the small-output limit, so that nothing deletes it as small.
  test::Bytes old(64 * 1024);
  for (size_t i = 0; i < old.size(); ++i) old[i] = uint8_t(i * 7 + 3);
  struct Case {
    const char* what;
    bool stopAtFirst, stopLate;
    QWORD failFrom;
    const char* clipEnd;  // second clip from another file: mismatch
  } cases[] = {
      {"stopped at the first sample", true, false, ~QWORD{0}, nullptr},
      {"stopped near the end", false, true, ~QWORD{0}, nullptr},
      {"a write fails in the second clip", false, false, 5 * 10000000ull, nullptr},
      {"a clip that does not match", false, false, ~QWORD{0}, "22050"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes(out, old);
    {
      DirectRun run;
      run.Clip(file, 0, 3000);
      if (c.clipEnd) {
        run.Clip(Wmv("testsrc", "3", "44100"), 0, 3000);
      } else {
        run.Clip(file, 1000, 3000);
      }
      FakeWmJoin join;
      join.failFrom = c.failFrom;
      int samples = 0;
      join.onSample = [&] {
        ++samples;
        if (c.stopAtFirst || (c.stopLate && samples == 60)) join.Stop();
      };
      run.Wire(&join, Q(out));
      EXPECT_TRUE(FAILED(join.Run(true, true, true, false))) << run.lines.join("\n").toStdString();
      EXPECT_EQ(run.lines.last().trimmed(), "Failure");
      EXPECT_EQ(test::ReadFileBytes(out), old);
    }
    EXPECT_EQ(test::ReadFileBytes(out), old);
    EXPECT_EQ(RegularFiles(dir.path()), 1) << "a temporary file was left";
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A copy of `source` in `dir` cut to `keep` of its bytes (0: whole).
std::string CopyCut(const test::TempDir& dir, const std::string& source, const std::string& name, double keep) {
  test::Bytes bytes = test::ReadFileBytes(source);
  if (keep > 0) bytes.resize(size_t(double(bytes.size()) * keep));
  const std::string path = dir.file(name);
  test::WriteFileBytes(path, bytes);
  return path;
}

// A source whose data ends before what its header states fails the run
// with the reason, whether it was cut before the run or while it ran, and
// nothing is left at the destination.
TEST(WmJoinShortSource, DataEndingBeforeTheHeaderSaysFailsTheRun) {
  test::UseEnglishLanguage();
  // About 1 MB, so that the reader is still reading when it is cut.
  const std::string whole = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=22050:duration=4", "-vf", "noise=alls=30:allf=t", "-c:v", "wmv2", "-g", "25",
       "-q:v", "12", "-c:a", "wmav2", "-b:a", "32k"},
      "wmv");
  ASSERT_GT(std::filesystem::file_size(whole), 700000u);
  struct Case {
    const char* what;
    double keepBefore;  // cut before the run
    int cutAtSample;    // cut to 40 % when the writer is handed this sample
    bool secondClip;    // the short file is the second clip
  } cases[] = {
      {"cut before the run", 0.5, 0, false},
      {"cut before the run, second clip", 0.5, 0, true},
      {"cut while it is read", 0, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string file = CopyCut(dir, whole, "src.wmv", c.keepBefore);
    const std::string out = dir.file("out.wmv");
    DirectRun run;
    if (c.secondClip) run.Clip(whole, 0, 4000);
    run.Clip(file, 0, 4000);
    FakeWmJoin join;
    int samples = 0;
    join.onSample = [&] {
      if (++samples == c.cutAtSample) std::filesystem::resize_file(file, std::filesystem::file_size(file) * 4 / 10);
    };
    run.Wire(&join, Q(out));
    EXPECT_TRUE(FAILED(join.Run(true, true, true, false))) << run.lines.join("\n").toStdString();
    const QString log = run.lines.join("\n");
    EXPECT_TRUE(log.contains("Data is missing. The source stops at ")) << log.toStdString();
    EXPECT_TRUE(log.contains("its header promises 4.0")) << log.toStdString();
    EXPECT_EQ(run.lines.last().trimmed(), "Failure");
    // The short clip is never reported as done.
    EXPECT_EQ(run.done.size(), c.secondClip ? 1u : 0u);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// A tiny damaged file whose header claims two hours. Damage at its end:
// the skip stops at the file's last data instead of stepping through the
// claimed length, and the clip is reported with the end really written.
// Damage in the middle: the samples after it stop long before the claimed
// end, which fails the run as missing data.
TEST(WmJoinShortSource, ALongClaimedDurationIsBoundByTheData) {
  test::UseEnglishLanguage();
  const test::Bytes source = test::ReadFileBytes(Wmv("testsrc", "2"));
  ASSERT_FALSE(source.empty());
  const auto find = [&source](const test::Bytes& guid) {
    const auto at = std::search(source.begin(), source.end(), guid.begin(), guid.end());
    return at == source.end() ? size_t(0) : size_t(at - source.begin());
  };
  const size_t props = find({0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20,
                             0x53, 0x65});
  const size_t index = find({0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03,
                             0x49, 0xCB});
  ASSERT_GT(props, 0u);
  ASSERT_GT(index, 10000u);
  struct Case {
    const char* what;
    size_t damageFrom, damageTo;
    bool completes;
  } cases[] = {
      {"damage at the end", index - 2 * 3200, index, true},
      {"damage in the middle", source.size() / 2, source.size() / 2 + 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Bytes bytes = source;
    // File properties: play duration at 64 bytes into the object (100 ns,
    // preroll included); the preroll (ms) at 80.
    uint64_t preroll = 0;
    for (int i = 7; i >= 0; --i) preroll = preroll << 8 | bytes[props + 80 + size_t(i)];
    const uint64_t claimed = (7200 * 1000 + preroll) * 10000;
    for (int i = 0; i < 8; ++i) bytes[props + 64 + size_t(i)] = uint8_t(claimed >> (8 * i));
    for (size_t i = c.damageFrom; i < c.damageTo; ++i) bytes[i] = 0xFF;
    test::TempDir dir;
    const std::string file = dir.file("long.wmv");
    test::WriteFileBytes(file, bytes);

    DirectRun run;
    run.Clip(file, 0, 7200 * 1000);
    FakeWmJoin join;
    run.Wire(&join, Q(dir.file("out.wmv")));
    const HRESULT hr = join.Run(true, true, true, false);
    const std::string log = run.lines.join("\n").toStdString();
    EXPECT_EQ(SUCCEEDED(hr), c.completes) << log;
    EXPECT_LT(join.ranges.size(), 100u) << "the skip stepped through the claimed length";
    int blocks = 0;
    for (const QString& l : run.lines) blocks += l.contains("Ignored BAD DATA BLOCK") ? 1 : 0;
    EXPECT_LE(blocks, 2) << log;
    if (c.completes) {
      ASSERT_EQ(run.done.size(), 1u);
      EXPECT_LE(run.done[0].EndTime, 2100) << log;
      EXPECT_GT(run.done[0].EndTime, 500) << log;
      EXPECT_LE(FormatSeconds(dir.file("out.wmv")), 2.2);
    } else {
      EXPECT_NE(log.find("Data is missing. The source stops at "), std::string::npos) << log;
      EXPECT_TRUE(run.done.empty());
      EXPECT_FALSE(std::filesystem::exists(dir.file("out.wmv")));
    }
  }
}

// Clips of one file share one reader, set to each clip's range in turn:
// the output is the one that separate copies of the file give, packet for
// packet, with the same clean-point starts, clip ends and log.
TEST(WmJoinSharedSource, ClipsOfOneFileGiveWhatSeparateCopiesGive) {
  test::UseEnglishLanguage();
  const std::string a = Wmv("testsrc", "6");
  const std::string b = Wmv("testsrc2", "3");
  test::TempDir dir;
  // Copies under one file name in folders of their own, so that the log
  // lines name the same file.
  std::vector<std::string> copies;
  for (const char* folder : {"one", "two", "three"}) {
    std::filesystem::create_directory(dir.file(folder));
    copies.push_back(dir.file(folder) + "/a.wmv");
    std::filesystem::copy_file(a, copies.back());
  }
  struct Result {
    std::vector<test::ProbedPacket> packets;
    double seconds = 0;
    std::vector<std::pair<int32_t, int32_t>> ranges;  // adjusted start, end
    QStringList lines;
    int readers = 0;
  };
  const auto join = [&](const std::string& first, const std::string& third, const std::string& fourth,
                        const std::string& folder) {
    Result r;
    DirectRun run;
    // Two cuts between clean points, a clip of the other file between
    // them, and a clip from the start right after a cut of its file.
    run.Clip(first, 1250, 3100);
    run.Clip(b, 400, 2600);
    run.Clip(third, 2350, 5500);
    run.Clip(fourth, 0, 1800);
    std::filesystem::create_directory(dir.file(folder));
    const std::string out = dir.file(folder) + "/joined.wmv";
    FakeWmJoin producer;
    run.Wire(&producer, Q(out));
    EXPECT_EQ(producer.Run(true, true, true, false), S_OK) << run.lines.join("\n").toStdString();
    r.packets = test::ProbePackets(out, {.adler32 = true});
    r.seconds = FormatSeconds(out);
    for (const SPdceClipInfo& c : run.done) r.ranges.emplace_back(c.AdjustedStart, c.EndTime);
    r.lines = run.lines;
    r.readers = producer.readersMade;
    return r;
  };
  const Result shared = join(copies[0], copies[0], copies[0], "shared");
  const Result separate = join(copies[0], copies[1], copies[2], "separate");
  EXPECT_EQ(shared.readers, 2);
  EXPECT_EQ(separate.readers, 4);
  ASSERT_EQ(shared.ranges.size(), 4u);
  // The cuts start on earlier clean points.
  EXPECT_LT(shared.ranges[0].first, 1250);
  EXPECT_LT(shared.ranges[2].first, 2350);
  EXPECT_EQ(shared.ranges, separate.ranges);
  EXPECT_GT(shared.packets.size(), 100u);
  EXPECT_EQ(shared.packets, separate.packets);
  EXPECT_DOUBLE_EQ(shared.seconds, separate.seconds);
  EXPECT_EQ(shared.lines, separate.lines);
}

// The clean point a clip starts on is the last one at or before its start
// and at most 10 s before it, found by reading back no further than the
// look-back that holds it (1 s, 3 s, then 10 s).
TEST(WmJoinKeySearch, TheLastCleanPointWithin10SecondsIsFoundReadingBackOnlyAsFarAsNeeded) {
  test::UseEnglishLanguage();
  // Clean points every 13 s: at 0, 13 and 26 s.
  const std::string file = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=30:size=96x64:rate=10", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=22050:duration=30", "-c:v", "wmv2", "-g", "130", "-b:v", "100k", "-c:a",
       "wmav2", "-b:a", "32k"},
      "wmv");
  const std::vector<int32_t> keys = KeyTimes(file);
  ASSERT_EQ(keys.size(), 3u);
  const int32_t key = keys[1];
  ASSERT_NEAR(key, 13000, 200);
  struct Case {
    const char* what;
    int32_t after;       // the clip's start, ms after the clean point
    bool found;          // the start moves to the clean point
    int32_t readsBack;   // ms before the start that any read may begin at
  } cases[] = {
      {"on the clean point", 0, true, 1000},
      {"0.5 s after it", 500, true, 1000},
      {"2 s after it", 2000, true, 3000},
      {"7 s after it", 7000, true, 10000},
      {"12 s after it", 12000, false, 10000},
  };
  for (const Case& c : cases) {
    // Read back by the passes, and found from the index where it is sure
    // (the passes look where it is not).
    for (const bool quick : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (quick ? ", from the index" : ", by the passes"));
      test::TempDir dir;
      DirectRun run;
      const int32_t start = key + c.after;
      run.Clip(file, start, start + 800);
      FakeWmJoin join;
      join.quickSearch = quick;
      run.Wire(&join, Q(dir.file("out.wmv")));
      ASSERT_EQ(join.Run(true, true, true, false), S_OK) << run.lines.join("\n").toStdString();
      ASSERT_EQ(run.done.size(), 1u);
      EXPECT_EQ(run.done[0].AdjustedStart, c.found ? key - 1 : start);
      EXPECT_EQ(join.searches, 1);
      QWORD earliest = ~QWORD{0};
      for (const auto& [from, length] : join.ranges) earliest = std::min(earliest, from);
      if (quick && c.found) {
        // Only the write pass sets a range, from the clean point on.
        ASSERT_EQ(join.ranges.size(), 1u);
        EXPECT_EQ(earliest, QWORD(key - 1) * 10000);
      } else {
        EXPECT_EQ(earliest, QWORD(start - c.readsBack) * 10000);
      }
    }
  }
}

// Clips of one file that overlap and come back (A, B, A): each clip's
// packets are those a join of that clip alone gives, moved by the clips
// before it, and the whole output is the one of a join whose readers read
// every file from its start (no index, no clean-point search).
TEST(WmJoinQuickStart, OverlappingAndRepeatedClipsOfOneFileGiveThePacketsOfSingleClipJoins) {
  test::UseEnglishLanguage();
  const std::string file = Wmv("testsrc", "6");
  test::TempDir dir;
  struct Result {
    std::vector<test::ProbedPacket> packets;
    std::vector<std::pair<int32_t, int32_t>> ranges;  // adjusted start, end
    int searches = 0;
  };
  const auto join = [&](const std::vector<std::pair<int32_t, int32_t>>& clips, bool wholeReads,
                        const std::string& name) {
    Result r;
    DirectRun run;
    for (const auto& [start, end] : clips) run.Clip(file, start, end);
    const std::string out = dir.file(name);
    FakeWmJoin producer;
    producer.quickSearch = !wholeReads;
    producer.refuseRanges = wholeReads;
    run.Wire(&producer, Q(out));
    EXPECT_EQ(producer.Run(true, true, true, false), S_OK) << run.lines.join("\n").toStdString();
    r.packets = test::ProbePackets(out, {.adler32 = true});
    for (const SPdceClipInfo& c : run.done) r.ranges.emplace_back(c.AdjustedStart, c.EndTime);
    r.searches = producer.searches;
    return r;
  };
  const std::pair<int32_t, int32_t> a{1250, 3100}, b{2350, 5500};
  const Result aba = join({a, b, a}, false, "aba.wmv");
  const Result reference = join({a, b, a}, true, "aba_whole_reads.wmv");
  const Result alone[] = {join({a}, false, "a.wmv"), join({b}, false, "b.wmv")};
  EXPECT_EQ(aba.searches, 3);
  ASSERT_EQ(aba.ranges.size(), 3u);
  EXPECT_LT(aba.ranges[0].first, a.first);
  EXPECT_LT(aba.ranges[1].first, b.first);
  EXPECT_EQ(aba.ranges, reference.ranges);
  EXPECT_EQ(aba.packets, reference.packets);

  // Stream by stream, the single joins' packets one after the other.
  std::map<int, std::vector<test::ProbedPacket>> expected, got;
  int64_t offset = 0;
  for (const int k : {0, 1, 0}) {
    ASSERT_EQ(alone[k].ranges.size(), 1u);
    for (test::ProbedPacket p : alone[k].packets) {
      if (p.pts != INT64_MIN) p.pts += offset;
      if (p.dts != INT64_MIN) p.dts += offset;
      expected[p.stream].push_back(p);
    }
    offset += alone[k].ranges[0].second - alone[k].ranges[0].first;
  }
  for (const test::ProbedPacket& p : aba.packets) got[p.stream].push_back(p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_GT(got[0].size(), 20u);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orv
