// The Windows Media sample copy pass and the writer set-up steps of the
// Windows Media producers, against a scripted reader and writer: key-frame
// search, range fallbacks, damage skipping with its log lines, the writer
// statistics check, own attributes, copyright and interlace settings.

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "container/wm/WmFunctions.h"
#include "produce/PdceWMSyncRdrWmv.h"
#include "produce/tests/ProduceTestSupport.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace orv {
namespace {

constexpr QWORD kMs = 10000;
constexpr QWORD kSec = 10000000;

// One entry of the scripted source: a sample, or damage that the reader
// reports when its reading reaches it (like the ASF layer: only at or after
// the start of the range it was given).
struct Entry {
  QWORD time = 0;
  WORD stream = 1;
  bool clean = false;
  HRESULT error = S_OK;  // NS_E_DATA_UNIT_CORRUPTED, NS_E_INVALID_DATA: no sample
  // Damage reported by every range that reads up to it, whatever its start
  // (a damaged packet whose payloads still state times past any range).
  bool everyRange = false;
};

class ScriptedReader final : public IWMSyncReader {
 public:
  std::vector<Entry> entries;
  int refuseRanges = 0;  // SetRange calls that fail first
  std::vector<std::pair<QWORD, int64_t>> ranges;
  bool emptyBuffers = false;
  int reads = 0;
  // Reads answered before the reader gives up with E_UNEXPECTED: a pass
  // that would read without end fails instead.
  int readLimit = 1000000;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Open(const char16_t*) override { return E_NOTIMPL; }
  HRESULT OpenStream(int) override { return E_NOTIMPL; }
  HRESULT Close() override { return S_OK; }
  HRESULT SetRange(QWORD start, int64_t duration) override {
    ranges.push_back({start, duration});
    if (refuseRanges > 0) {
      --refuseRanges;
      return E_FAIL;
    }
    if (duration < 0) return E_INVALIDARG;
    start_ = start;
    end_ = duration == 0 ? UINT64_MAX : start + QWORD(duration);
    next_ = 0;
    return S_OK;
  }
  HRESULT SetReadStreamSamples(WORD, BOOL) override { return S_OK; }
  HRESULT SetStreamsSelected(WORD, const WORD*, const int32_t*) override { return S_OK; }
  HRESULT SetReportDamagedData(BOOL) override { return S_OK; }
  HRESULT GetNextSample(WORD, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags, DWORD* output,
                        WORD* stream) override {
    *sample = nullptr;
    if (++reads > readLimit) return E_UNEXPECTED;
    while (next_ < entries.size()) {
      const Entry& e = entries[next_++];
      if (e.everyRange) return e.error;
      if (e.time < start_) continue;
      if (e.time >= end_) return NS_E_NO_MORE_SAMPLES;
      if (FAILED(e.error)) return e.error;
      if (!emptyBuffers) KestWmCreateBuffer(4, sample);
      *time = e.time;
      *duration = 0;
      *flags = e.clean ? WM_SF_CLEANPOINT : 0;
      *output = 0;
      *stream = e.stream;
      return S_OK;
    }
    return NS_E_NO_MORE_SAMPLES;
  }

 private:
  QWORD start_ = 0, end_ = UINT64_MAX;
  size_t next_ = 0;
};

// Records written samples; reports dropped bytes for one stream.
class RecordingWriter final : public IWMWriterAdvanced {
 public:
  struct Write {
    WORD stream;
    QWORD time;
  };
  std::vector<Write> writes;
  int dropStream = -1;  // stream whose statistics show dropped bytes
  HRESULT writeResult = S_OK;
  std::vector<WORD> queried;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT WriteStreamSample(WORD stream, QWORD time, DWORD, QWORD, DWORD, INSSBuffer*) override {
    writes.push_back({stream, time});
    return writeResult;
  }
  HRESULT GetStatistics(WORD stream, WM_WRITER_STATISTICS* s) override {
    queried.push_back(stream);
    *s = WM_WRITER_STATISTICS{};
    if (int(stream) == dropStream) {
      s->qwDroppedByteCount = 100;
      s->qwDroppedSampleCount = 1;
    }
    return S_OK;
  }
};

// Video on stream 1 every 100 ms with a clean point every second, audio on
// stream 2 every 100 ms between them, from `from` to `to` seconds.
std::vector<Entry> Media(int from, int to) {
  std::vector<Entry> e;
  for (QWORD t = QWORD(from) * kSec; t < QWORD(to) * kSec; t += 100 * kMs) {
    e.push_back({t, 1, t % kSec == 0});
    e.push_back({t + 50 * kMs, 2, true});
  }
  return e;
}

struct Pass {
  Pass() {
    test::UseEnglishLanguage();
    p.LogSink = [this](const QString& line) { logs.push_back(line); };
    p.ProgressSink = [this](int v) { progress.push_back(v); };
    p.PassReader = &reader;
    p.PassWriter = &writer;
    p.VideoStream = 1;
    p.AudioStream = 2;
    p.FrameDuration = 100 * kMs;
    p.StreamNumbers = {1, 2};
    p.StreamTypes = {WMMEDIATYPE_Video, WMMEDIATYPE_Audio};
  }
  int Count(const QString& prefix) const {
    return int(std::count_if(logs.begin(), logs.end(), [&](const QString& l) { return l.trimmed().startsWith(prefix); }));
  }
  std::string LogText() const {
    std::string s;
    for (const QString& l : logs) s += l.toStdString() + "\n";
    return s;
  }
  SPdceWMSyncRdrWmv p;
  ScriptedReader reader;
  RecordingWriter writer;
  std::vector<QString> logs;
  std::vector<int> progress;
};

TEST(WmCopyPass, BadDataBlockLineForm) {
  EXPECT_EQ(SPdceWmvRoot::BadDataBlockText(7234000000, 7259000000),
            "Ignored BAD DATA BLOCK, 0:00:02.50  (0:12:03 ~ 0:12:05)");
  EXPECT_EQ(SPdceWmvRoot::BadDataBlockText(0, 36001230000), "Ignored BAD DATA BLOCK, 1:00:00.12  (0:00:00 ~ 1:00:00)");
}

// Key-frame mode: the last clean point of the video at or before the start;
// none there moves the start 1 ms on; no video takes the start itself.
TEST(WmCopyPass, KeyFrameSearch) {
  struct Case {
    const char* name;
    QWORD start;
    bool noKeysBefore;
    WORD video;
    QWORD expected;
  } cases[] = {
      {"start between clean points", 3500 * kMs, false, 1, 3 * kSec},
      {"start on a clean point", 4 * kSec, false, 1, 4 * kSec},
      {"no clean point before the start", 3500 * kMs, true, 1, 3500 * kMs + kMs},
      {"no video stream", 3500 * kMs, false, 0, 3500 * kMs},
  };
  for (const Case& c : cases) {
    Pass t;
    t.reader.entries = Media(0, 10);
    if (c.noKeysBefore) {
      for (Entry& e : t.reader.entries) e.clean = e.stream == 2 || e.time > c.start;
    }
    t.p.VideoStream = c.video;
    t.p.RangeStart = c.start;
    t.p.KeySearchStart = 0;
    t.p.RangeEnd = 10 * kSec;
    t.p.RangeLength = 10 * kSec - c.start;
    ASSERT_EQ(t.p.CopySamples(true), S_OK) << c.name;
    EXPECT_EQ(t.p.RangeStart, c.expected) << c.name;
    EXPECT_EQ(t.p.RangeLength, 10 * kSec - c.expected) << c.name;
    EXPECT_TRUE(t.writer.writes.empty()) << c.name;
  }
}


// Write mode: every sample of the range, on the output's timeline.
TEST(WmCopyPass, WritesTheRangeFromItsStart) {
  Pass t;
  t.reader.entries = Media(0, 10);
  t.p.RangeStart = 3 * kSec;
  t.p.RangeLength = 4 * kSec;
  ASSERT_EQ(t.p.CopySamples(false), S_OK) << t.LogText();
  ASSERT_EQ(t.writer.writes.size(), 80u);
  EXPECT_EQ(t.writer.writes.front().time, 0u);
  EXPECT_EQ(t.writer.writes.back().time, 4 * kSec - 50 * kMs);
  EXPECT_EQ(t.progress.front(), 0);
  EXPECT_EQ(t.progress.back(), 1000);
  EXPECT_TRUE(std::is_sorted(t.progress.begin() + 1, t.progress.end() - 1));
  EXPECT_EQ(t.p.CorruptDataSeen, 0);
}

// Unreadable data in the middle: one empty line and one bad-block line, the
// later samples come that much earlier and the range is that much shorter.
TEST(WmCopyPass, DamagedBlockIsCutOutOfTheTimeline) {
  Pass t;
  std::vector<Entry> e = Media(0, 10);
  // Damage between 4 s and 6 s: the samples there cannot be read.
  std::vector<Entry> damaged;
  for (const Entry& x : e) {
    if (x.time >= 4 * kSec && x.time < 6 * kSec) {
      if (x.stream == 1 && x.time % (500 * kMs) == 0) damaged.push_back({x.time, 1, false, NS_E_DATA_UNIT_CORRUPTED});
      continue;
    }
    damaged.push_back(x);
  }
  t.reader.entries = damaged;
  t.p.RangeStart = 0;
  t.p.RangeLength = 10 * kSec;
  ASSERT_EQ(t.p.CopySamples(false), S_OK) << t.LogText();
  EXPECT_EQ(t.p.CorruptDataSeen, 1);
  EXPECT_EQ(t.Count("Ignored BAD DATA BLOCK, "), 1) << t.LogText();
  EXPECT_EQ(std::count(t.logs.begin(), t.logs.end(), QString()), 1) << t.LogText();
  // The restart point is the end of the last video sample less 1 ms.
  const QWORD origin = 4 * kSec - kMs;
  const QWORD skipped = 6 * kSec - origin;
  EXPECT_EQ(t.p.RangeStart, skipped);
  EXPECT_EQ(t.p.RangeLength, 10 * kSec - skipped);
  // No gap in the output: the first sample after the damage follows at once.
  QWORD before = 0, after = UINT64_MAX;
  for (const auto& w : t.writer.writes) {
    if (w.time < origin) before = std::max(before, w.time);
    else after = std::min(after, w.time);
  }
  EXPECT_EQ(after, origin);
  EXPECT_LT(after - before, 100 * kMs);
  // Every read length given to the reader was a real, positive length.
  for (const auto& r : t.reader.ranges) {
    EXPECT_GT(r.second, 0);
    EXPECT_LE(r.second, int64_t(10 * kSec));
  }
}

// Damage that reaches the end of the range ends the pass with success and
// names what it left out, however short; in a very short range the read
// length never wraps.
TEST(WmCopyPass, DamageToTheEndOfTheRange) {
  struct Case {
    const char* name;
    QWORD length;
    int lines;
  } cases[] = {{"ten seconds", 10 * kSec, 1}, {"half a second", 500 * kMs, 1}, {"one millisecond", kMs, 0}};
  for (const Case& c : cases) {
    Pass t;
    std::vector<Entry> e;
    e.push_back({0, 1, true});
    for (QWORD x = 100 * kMs; x < 20 * kSec; x += 100 * kMs) e.push_back({x, 1, false, NS_E_DATA_UNIT_CORRUPTED});
    t.reader.entries = e;
    t.p.RangeStart = 0;
    t.p.RangeLength = c.length;
    ASSERT_EQ(t.p.CopySamples(false), S_OK) << c.name << t.LogText();
    EXPECT_EQ(t.Count("Ignored BAD DATA BLOCK, "), c.lines) << c.name << t.LogText();
    EXPECT_EQ(t.writer.writes.size(), 1u) << c.name;
    for (const auto& r : t.reader.ranges) {
      EXPECT_GT(r.second, 0) << c.name;
      EXPECT_LE(r.second, int64_t(c.length) + 1) << c.name;
    }
  }
}

// All the sound stored ahead of the pictures, the pictures up to 2 s, then
// damage that every range reading past it meets again. Each skip starts
// where the one before went on, and a sample written already (the sound met
// again from the new range on) is neither written twice nor taken for the
// end of the damage: the pass ends after a few hundred reads, the write
// mode with every sample once and in order and the rest of the range named
// as left out, the key-frame search with the clean point before its start.
TEST(WmCopyPass, DamageMetAgainFromEveryRangeIsSkippedOnce) {
  std::vector<Entry> e;
  for (QWORD x = 0; x < 4 * kSec; x += 100 * kMs) e.push_back({x + 50 * kMs, 2, true});
  for (QWORD x = 0; x < 2 * kSec; x += 100 * kMs) e.push_back({x, 1, x % kSec == 0});
  e.push_back({0, 1, false, NS_E_DATA_UNIT_CORRUPTED, true});

  Pass t;
  t.reader.entries = e;
  t.reader.readLimit = 5000;
  t.p.RangeStart = 0;
  t.p.RangeLength = 4 * kSec;
  ASSERT_EQ(t.p.CopySamples(false), S_OK) << t.LogText();
  EXPECT_LT(t.reader.reads, 1000);
  EXPECT_EQ(t.Count("Ignored BAD DATA BLOCK, "), 1) << t.LogText();
  ASSERT_EQ(t.writer.writes.size(), 60u);
  std::map<WORD, QWORD> last;
  for (const auto& w : t.writer.writes) {
    if (last.count(w.stream)) {
      EXPECT_GT(w.time, last[w.stream]) << w.stream;
    }
    last[w.stream] = w.time;
  }
  // The sound runs to its end on its own times, the range with it.
  EXPECT_EQ(last[2], 4 * kSec - 50 * kMs);
  EXPECT_GE(t.p.RangeStart + t.p.RangeLength, 4 * kSec);

  Pass key;
  key.reader.entries = e;
  key.reader.readLimit = 5000;
  key.p.RangeStart = 3 * kSec;
  key.p.KeySearchStart = 0;
  key.p.RangeEnd = 4 * kSec;
  key.p.RangeLength = 4 * kSec;
  ASSERT_EQ(key.p.CopySamples(true), S_OK) << key.LogText();
  EXPECT_LT(key.reader.reads, 1000);
  EXPECT_EQ(key.p.RangeStart, kSec);
}

TEST(WmCopyPass, InvalidSampleIsSkippedAndNothingAtAllFails) {
  Pass t;
  t.reader.entries = Media(0, 2);
  t.reader.entries.insert(t.reader.entries.begin() + 5, Entry{250 * kMs, 1, false, NS_E_INVALID_DATA});
  t.p.RangeLength = 2 * kSec;
  ASSERT_EQ(t.p.CopySamples(false), S_OK);
  EXPECT_EQ(t.Count("Ignored Sample. Invalid or corrupt data was encountered. "), 1) << t.LogText();
  EXPECT_EQ(t.writer.writes.size(), 40u);
  EXPECT_EQ(t.p.CorruptDataSeen, 1);

  Pass none;
  none.p.RangeStart = 5 * kSec;
  none.p.RangeLength = 2 * kSec;
  EXPECT_EQ(none.p.CopySamples(false), NS_E_NO_MORE_SAMPLES);
  EXPECT_EQ(none.Count("Error. This media file is corrupted."), 1) << none.LogText();
  EXPECT_EQ(none.logs.back(), test::Lang("Base", "Failure") + " : Could not read samples.");
}

// A reader that refuses the range and the 100-ms shifted range reads the
// whole file: the searching line, then writing from the first sample at or
// after the start; a sample less than 10 s past the end ends the pass, a
// stray one further out is passed over.
TEST(WmCopyPass, RefusedRangeReadsTheWholeFile) {
  Pass t;
  t.reader.entries = Media(0, 6);
  t.reader.entries.insert(t.reader.entries.begin() + 30, Entry{500 * kSec, 1, false});  // stray time
  t.reader.refuseRanges = 2;
  t.p.RangeStart = 2 * kSec;
  t.p.RangeLength = 2 * kSec;
  ASSERT_EQ(t.p.CopySamples(false), S_OK) << t.LogText();
  ASSERT_EQ(t.reader.ranges.size(), 3u);
  EXPECT_EQ(t.reader.ranges[1].first, 2 * kSec + 100 * kMs);
  EXPECT_EQ(t.reader.ranges[1].second, int64_t(2 * kSec - 100 * kMs));
  EXPECT_EQ(t.reader.ranges[2], (std::pair<QWORD, int64_t>(0, 0)));
  EXPECT_EQ(t.Count("Searching first-frame ..."), 1) << t.LogText();
  EXPECT_EQ(t.Count("Writing ..."), 1) << t.LogText();
  ASSERT_FALSE(t.writer.writes.empty());
  EXPECT_EQ(t.writer.writes.front().time, 0u);
  for (const auto& w : t.writer.writes) EXPECT_LE(w.time, 2 * kSec);

  // All three refused: the pass fails before reading.
  Pass refused;
  refused.reader.refuseRanges = 3;
  refused.p.RangeLength = kSec;
  EXPECT_EQ(refused.p.CopySamples(false), E_FAIL);
  EXPECT_EQ(refused.logs.back(), test::Lang("Base", "Failure") + " : Could not set reading options.");
}

// The writer statistics: checked once per crossed minute of written time,
// never before the first minute; dropped bytes of either stream stop the
// copy as a success with the range cut to what was written; previous
// bitrates at the ceiling switch the check off.
TEST(WmCopyPass, WriterStatisticsCheck) {
  struct Case {
    const char* name;
    int dropStream;
    int32_t prevVideo, prevAudio;
    WORD video, audio;
    bool stops;
  } cases[] = {
      {"video drops", 1, 0, 0, 1, 2, true},
      {"audio drops", 2, 0, 0, 1, 2, true},
      {"nothing dropped", -1, 0, 0, 1, 2, false},
      {"video ceiling", 1, 0x32000000, 0, 1, 2, false},
      {"audio ceiling", 2, 0, 0x5000000, 1, 2, false},
      {"audio only: the missing video asks stream 0", 0, 0, 0, 0, 2, true},
  };
  for (const Case& c : cases) {
    Pass t;
    for (QWORD x = 0; x < 150 * kSec; x += kSec) {
      if (c.video) t.reader.entries.push_back({x, 1, true});
      t.reader.entries.push_back({x + 500 * kMs, 2, true});
    }
    t.writer.dropStream = c.dropStream;
    t.p.VideoStream = c.video;
    t.p.AudioStream = c.audio;
    t.p.PrevVideoBitrate = c.prevVideo;
    t.p.PrevAudioBitrate = c.prevAudio;
    t.p.RangeLength = 150 * kSec;
    ASSERT_EQ(t.p.CopySamples(false), S_OK) << c.name;
    if (c.stops) {
      // The first sample after 60 s is written and checked; the copy ends.
      const QWORD first = 60 * kSec + 500 * kMs;
      EXPECT_EQ(t.p.RangeLength, first) << c.name;
      EXPECT_EQ(t.writer.writes.back().time, first) << c.name;
      EXPECT_EQ(t.writer.queried, (std::vector<WORD>{c.video, c.audio})) << c.name;
    } else {
      EXPECT_EQ(t.p.RangeLength, 150 * kSec) << c.name;
      const size_t checks = c.prevVideo || c.prevAudio ? 0 : 2;
      EXPECT_EQ(t.writer.queried.size(), checks * 2) << c.name;
    }
  }
}

// With damage skipping off, a read failure ends the pass with a line per
// code; other codes end it without one.
TEST(WmCopyPass, ReadFailuresWithoutSkipping) {
  struct Case {
    HRESULT code;
    const char* line;  // null: none
  } cases[] = {{NS_E_DATA_UNIT_CORRUPTED, "Error. The given data unit is corrupted."},
               {NS_E_TAMPERED_CONTENT, "Error. This media file is corrupted or invalid."},
               {E_OUTOFMEMORY, nullptr}};
  for (const Case& c : cases) {
    Pass t;
    t.p.SkipBadData = 0;
    t.reader.entries = Media(0, 2);
    t.reader.entries.insert(t.reader.entries.begin() + 4, Entry{200 * kMs, 1, false, c.code});
    t.p.RangeLength = 2 * kSec;
    EXPECT_EQ(t.p.CopySamples(false), c.code);
    EXPECT_EQ(t.Count("Error."), c.line ? 1 : 0) << t.LogText();
    if (c.line) {
      EXPECT_EQ(t.Count(c.line), 1) << t.LogText();
    }
    EXPECT_EQ(t.writer.writes.size(), 4u);
    EXPECT_EQ(t.logs.back(), test::Lang("Base", "Failure") + " : Could not read samples.");
  }
  // Skipping on, but the reader has nothing after the damage: the skip
  // calls the file corrupted or invalid.
  Pass t;
  t.reader.entries = Media(0, 1);
  t.reader.entries.push_back(Entry{kSec, 1, false, NS_E_DATA_UNIT_CORRUPTED});
  t.p.RangeLength = 30 * kSec;
  EXPECT_EQ(t.p.CopySamples(false), NS_E_TAMPERED_CONTENT);
  EXPECT_EQ(t.Count("Error. This media file is corrupted or invalid."), 1) << t.LogText();
}

// A range of no length (left by damage, or a clip of one instant): no
// division by zero, no "to the end" read, only the sample at the start.
TEST(WmCopyPass, ZeroLengthRange) {
  for (bool keyMode : {true, false}) {
    Pass t;
    t.reader.entries = Media(0, 4);
    t.p.RangeStart = 2 * kSec;
    t.p.KeySearchStart = 2 * kSec;
    t.p.RangeEnd = 2 * kSec;
    t.p.RangeLength = 0;
    ASSERT_EQ(t.p.CopySamples(keyMode), S_OK) << keyMode << t.LogText();
    for (const auto& r : t.reader.ranges) EXPECT_EQ(r.second, 1) << keyMode;
    EXPECT_EQ(t.writer.writes.size(), keyMode ? 0u : 1u);
    if (keyMode) {
      EXPECT_EQ(t.p.RangeStart, 2 * kSec);
    }
    EXPECT_EQ(t.p.RangeLength, 0u);
  }
}

TEST(WmCopyPass, StopEndsThePassBeforeItsNextRead) {
  Pass t;
  t.reader.entries = Media(0, 2);
  t.p.RangeLength = 2 * kSec;
  t.p.Stop();
  EXPECT_EQ(t.p.CopySamples(false), E_FAIL);
  EXPECT_TRUE(t.writer.writes.empty());
}

// The engine path: packets of mapped streams become samples with the key
// flag as clean point; the statistics check runs per crossed minute; a
// failed write aborts with a failure line.
TEST(WmCopyPass, EnginePacketsAndTheirStatisticsCheck) {
  Pass t;
  t.p.PassWriter = &t.writer;
  t.p.EngineStreamMap = {1, 0, 2};
  t.p.EngineNextCheck = 600000000;
  t.writer.dropStream = 2;
  t.p.RangeLength = 150 * kSec;
  AVPacket* packet = av_packet_alloc();
  ASSERT_EQ(av_new_packet(packet, 16), 0);
  for (int s = 0; s < 90; ++s) {
    for (int index : {0, 1, 2}) {
      packet->stream_index = index;
      packet->flags = index == 0 ? AV_PKT_FLAG_KEY : 0;
      t.p.WriteEnginePacket(packet, s * 1000, 40);
    }
  }
  // Stream index 1 maps to no output stream.
  EXPECT_EQ(t.writer.writes.size(), 180u);
  EXPECT_EQ(t.writer.writes[1].stream, 2);
  // The first packet after 60 s found the audio stream's drops.
  EXPECT_EQ(t.p.RangeLength, 61 * kSec);
  EXPECT_EQ(t.p.EngineResult, S_OK);
  EXPECT_EQ(t.writer.queried, (std::vector<WORD>{1, 2}));

  t.writer.writeResult = E_FAIL;
  packet->stream_index = 0;
  t.p.WriteEnginePacket(packet, 100000, 40);
  EXPECT_EQ(t.p.EngineResult, E_FAIL);
  EXPECT_EQ(t.logs.back(), test::Lang("Base", "Failure") + " : Could not write samples.");
  t.p.WriteEnginePacket(nullptr, 0, 0);
  packet->stream_index = 7;  // beyond the map
  t.p.WriteEnginePacket(packet, 0, 0);
  av_packet_free(&packet);
}

// ---------------------------------------------------------------------------
// Writer set-up steps

struct HeaderPair {
  HeaderPair() {
    EXPECT_EQ(KestWmCreateWriter(nullptr, &source), S_OK);
    EXPECT_EQ(KestWmCreateWriter(nullptr, &output), S_OK);
    source->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&sourceHeader));
    output->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&outputHeader));
  }
  ~HeaderPair() {
    sourceHeader->Release();
    outputHeader->Release();
    source->Release();
    output->Release();
  }
  IWMWriter *source = nullptr, *output = nullptr;
  IWMHeaderInfo *sourceHeader = nullptr, *outputHeader = nullptr;
};

TEST(WmProducerBase, CopyrightIsCopiedOnlyWhenItHasText) {
  struct Case {
    const char* name;
    const char16_t* value;  // null: absent
    const char* expected;   // null: no attribute
  } cases[] = {{"absent", nullptr, nullptr},
               {"empty", u"", nullptr},
               {"blanks", u"   ", nullptr},
               {"text", u"  (c) Orv Test  ", "(c) Orv Test"}};
  for (const Case& c : cases) {
    HeaderPair h;
    if (c.value) {
      const std::u16string v(c.value);
      h.sourceHeader->SetAttribute(0, u"Copyright", WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(v.c_str()),
                                   WORD((v.size() + 1) * 2));
    }
    SPdceWmvRoot::CopyCopyrightAttribute(h.outputHeader, h.sourceHeader);
    QString text;
    const HRESULT hr = WmGetAttrString(h.outputHeader, u"Copyright", 0, &text);
    if (c.expected) {
      EXPECT_EQ(hr, S_OK) << c.name;
      EXPECT_EQ(text, QString(c.expected)) << c.name;
    } else {
      EXPECT_TRUE(FAILED(hr) || text.isEmpty()) << c.name;
    }
  }
  SPdceWmvRoot::CopyCopyrightAttribute(nullptr, nullptr);  // nothing to do, no fault
}

TEST(WmProducerBase, ThreadPassesTrimmedOwnText) {
  SPdceWMSyncRdrWmvThread thread;
  SPdceWMSyncRdrWmv producer;
  thread.OwnAttrText = "   ";
  thread.OwnAttrFlags = 12;
  thread.PassOwnAttributes(&producer);
  EXPECT_TRUE(producer.OwnAttrText.isEmpty());
  EXPECT_EQ(producer.OwnAttrFlags, 12u);
  thread.OwnAttrText = "  note ";
  thread.PassOwnAttributes(&producer);
  EXPECT_EQ(producer.OwnAttrText, "note");
  thread.PassOwnAttributes(nullptr);
}

// A writer of two inputs whose stream configurations list data-unit
// extensions; records the input settings it is given.
class ExtensionConfig final : public IWMMediaProps, public IWMStreamConfig2 {
 public:
  explicit ExtensionConfig(std::vector<GUID> ext) : ext_(std::move(ext)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IWMStreamConfig || iid == IID_IWMStreamConfig2) {
      *out = static_cast<IWMStreamConfig2*>(this);
    } else if (iid == IID_IWMMediaProps || iid == IID_IUnknown) {
      *out = static_cast<IWMMediaProps*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++refs;
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT GetType(GUID*) override { return E_NOTIMPL; }
  HRESULT GetMediaType(WM_MEDIA_TYPE*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT GetStreamType(GUID*) override { return E_NOTIMPL; }
  HRESULT GetStreamNumber(WORD*) override { return E_NOTIMPL; }
  HRESULT SetStreamNumber(WORD) override { return E_NOTIMPL; }
  HRESULT GetStreamName(char16_t*, WORD*) override { return E_NOTIMPL; }
  HRESULT SetStreamName(const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetConnectionName(char16_t*, WORD*) override { return E_NOTIMPL; }
  HRESULT SetConnectionName(const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetBitrate(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetBitrate(DWORD) override { return E_NOTIMPL; }
  HRESULT GetBufferWindow(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetBufferWindow(DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataUnitExtensionCount(WORD* count) override {
    *count = WORD(ext_.size());
    return S_OK;
  }
  HRESULT GetDataUnitExtension(WORD index, GUID* system, WORD* size, BYTE*, DWORD* infoLength) override {
    *system = ext_.at(index);
    *size = 1;
    if (infoLength) *infoLength = 0;
    return S_OK;
  }
  int refs = 1;

 private:
  std::vector<GUID> ext_;
};

class SettingsWriter final : public IWMWriter, public IWMWriterAdvanced2 {
 public:
  std::vector<ExtensionConfig*> inputs;
  std::vector<std::pair<DWORD, std::u16string>> settings;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IWMWriterAdvanced2) {
      *out = static_cast<IWMWriterAdvanced2*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT SetProfile(IWMProfile*) override { return S_OK; }
  HRESULT SetOutputFilename(const char16_t*) override { return S_OK; }
  HRESULT GetInputCount(DWORD* count) override {
    *count = DWORD(inputs.size());
    return S_OK;
  }
  HRESULT SetInputProps(DWORD, IUnknown*) override { return S_OK; }
  HRESULT GetInputProps(DWORD input, IWMMediaProps** props) override {
    inputs.at(input)->AddRef();
    *props = inputs[input];
    return S_OK;
  }
  HRESULT BeginWriting() override { return S_OK; }
  HRESULT EndWriting() override { return S_OK; }
  HRESULT WriteStreamSample(WORD, QWORD, DWORD, QWORD, DWORD, INSSBuffer*) override { return S_OK; }
  HRESULT GetStatistics(WORD, WM_WRITER_STATISTICS*) override { return S_OK; }
  HRESULT GetInputSetting(DWORD, const char16_t*, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override { return E_NOTIMPL; }
  HRESULT SetInputSetting(DWORD input, const char16_t* name, WMT_ATTR_DATATYPE, const BYTE*, WORD) override {
    settings.push_back({input, name});
    return S_OK;
  }
};

TEST(WmProducerBase, InterlaceSettingsOnlyForContentTypeInputs) {
  const GUID other = {0x399595EC, 0x8667, 0x4E2D, {0x8F, 0xDB, 0x98, 0x81, 0x4C, 0xE7, 0x6C, 0x1E}};
  ExtensionConfig plain({other});
  ExtensionConfig interlaced({other, WM_SampleExtensionGUID_ContentType});
  ExtensionConfig none({});
  SettingsWriter w;
  w.inputs = {&plain, &interlaced, &none};
  EXPECT_EQ(SPdceWmvRoot::SetWriterInterlaceSettings(&w), S_OK);
  const std::vector<std::pair<DWORD, std::u16string>> expected = {{1, u"InterlacedCoding"}, {1, u"DeinterlaceMode"}};
  EXPECT_EQ(w.settings, expected);
  // Every interface obtained for an input was given back.
  for (ExtensionConfig* c : w.inputs) EXPECT_EQ(c->refs, 1);
  EXPECT_EQ(SPdceWmvRoot::SetWriterInterlaceSettings(nullptr), E_FAIL);

  // The writer of the ASF layer answers the same questions for its inputs.
  IWMWriter* real = nullptr;
  ASSERT_EQ(KestWmCreateWriter(nullptr, &real), S_OK);
  EXPECT_EQ(SPdceWmvRoot::SetWriterInterlaceSettings(real), S_OK);  // no inputs yet
  real->Release();
}

}  // namespace
}  // namespace orv
