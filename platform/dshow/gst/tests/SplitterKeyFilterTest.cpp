// Key-only delivery in our splitter's read loop, with hand-made H.264
// packets: spacing, the pictures let through after a keyframe, the cut
// packets of transport streams, key-flag correction, and the keyframe search
// of program and transport streams over a scripted demuxer.

#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/SplitterSkip.h"
#include "platform/dshow/gst/SplitterKeyFilter.h"

namespace orv {
namespace {

constexpr uint32_t kH264 = 0x34363248;  // "H264"

// Annex-B units: an IDR I slice, a non-IDR I slice, a P slice, SPS and PPS.
const std::vector<uint8_t> kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0x00, 0x10};
const std::vector<uint8_t> kP = {0, 0, 0, 1, 0x41, 0x9A, 0x21, 0x6C, 0x42, 0xFF, 0x00, 0x10};
const std::vector<uint8_t> kSpsPpsI = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0A, 0xDA, 0x0F, 0x88, 0x84, 0x00, 0x00,
                                       0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x41, 0x88, 0x84, 0x00,
                                       0x33, 0xFF, 0x00, 0x10};

SkipPacket Packet(const std::vector<uint8_t>& data, int64_t ms, bool key, bool timed = true) {
  SkipPacket p;
  p.codec = SkipCodec::H264;
  p.fourcc = kH264;
  p.data = data.data();
  p.size = static_cast<int32_t>(data.size());
  p.hasTime = p.hasPts = timed;
  p.timeUs = ms * 1000;
  p.durationUs = 40000;
  p.key = key;
  return p;
}

class KeyOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    SplitterSkipSwitches& s = SplitterSkip();
    s.PsTsMode = 0;
    s.SkipActive = 1;
    s.KeySpacingUs = 333000;
    KeyOnlyFilter::Instance().Forget();
  }
  void TearDown() override {
    SplitterSkip().SkipActive = 0;
    SplitterSkip().PsTsMode = 0;
    KeyOnlyFilter::Instance().Forget();
  }
  SkipFate Run(SkipPacket p, int32_t* cut = nullptr, bool* keyAfter = nullptr) {
    const SkipFate f = KeyOnlyFilter::Instance().Filter(1, nullptr, 0, p, cut);
    if (keyAfter) *keyAfter = p.key;
    return f;
  }
};

TEST_F(KeyOnly, KeyframesAreSpacedAndAKeyAfterASeekAlwaysPasses) {
  struct Row {
    int64_t ms;
    bool key;
    SkipFate fate;
  } rows[] = {
      {0, true, SkipFate::Deliver},
      {40, false, SkipFate::Empty},
      {100, true, SkipFate::Empty},     // 100 ms after the last passed key: too close
      {400, true, SkipFate::Deliver},   // 400 > 333
      {440, false, SkipFate::Empty},
      {50, true, SkipFate::Deliver},    // earlier than the last passed key: a seek went back
  };
  for (const Row& r : rows) EXPECT_EQ(Run(Packet(r.key ? kIdr : kP, r.ms, r.key)), r.fate) << r.ms;
}

TEST_F(KeyOnly, PicturesLetThroughAfterAKeyframe) {
  // A keyframe that is no IDR lets the next five P pictures through.
  EXPECT_EQ(Run(Packet(kSpsPpsI, 0, true)), SkipFate::Deliver);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Run(Packet(kP, i * 40, false)), SkipFate::Deliver) << i;
  EXPECT_EQ(Run(Packet(kP, 240, false)), SkipFate::Empty);
  // A keyframe without a time lets the next ten packets through.
  EXPECT_EQ(Run(Packet(kIdr, 0, true, false)), SkipFate::Deliver);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(Run(Packet(kP, 0, false, false)), SkipFate::Deliver) << i;
  EXPECT_EQ(Run(Packet(kP, 0, false, false)), SkipFate::Empty);
}

TEST_F(KeyOnly, TransportStreamsPassACutPacketAtMostEveryFourSeconds) {
  SplitterSkip().PsTsMode = 1;
  EXPECT_EQ(Run(Packet(kIdr, 0, true)), SkipFate::Deliver);
  int32_t cut = 0;
  EXPECT_EQ(Run(Packet(kP, 3000, false), &cut), SkipFate::Empty);
  EXPECT_EQ(Run(Packet(kP, 4040, false), &cut), SkipFate::Cut);
  EXPECT_EQ(cut, 1);  // H.264: one byte in the original, a gap for us
  EXPECT_EQ(Run(Packet(kP, 5000, false), &cut), SkipFate::Empty);
  EXPECT_EQ(Run(Packet(kP, 8100, false), &cut), SkipFate::Cut);
  EXPECT_EQ(Run(Packet(kP, 8000, false), &cut), SkipFate::Empty);  // time went back
  EXPECT_EQ(Run(Packet(kP, 0, false, false), &cut), SkipFate::Empty);  // no time
}

TEST_F(KeyOnly, KeyFlagsAreCorrectedByTheParser) {
  bool key = false;
  // An IDR the demuxer did not flag gains the flag.
  EXPECT_EQ(Run(Packet(kIdr, 0, false), nullptr, &key), SkipFate::Deliver);
  EXPECT_TRUE(key);
  KeyOnlyFilter::Instance().Forget();
  // SPS and PPS without an IDR 100 ms after an IDR: no keyframe of its own.
  Run(Packet(kIdr, 0, true), nullptr, &key);
  EXPECT_TRUE(key);
  Run(Packet(kSpsPpsI, 100, true), nullptr, &key);
  EXPECT_FALSE(key);
  // ... but 200 ms after it, it is one.
  Run(Packet(kSpsPpsI, 300, true), nullptr, &key);
  EXPECT_TRUE(key);
}

TEST_F(KeyOnly, WithSkippingOffAStreamPassesOnceAKeyframeCame) {
  SplitterSkip().SkipActive = 0;
  KeyOnlyFilter::Instance().Forget();
  EXPECT_EQ(Run(Packet(kP, 0, false)), SkipFate::Deliver);
  EXPECT_EQ(Run(Packet(kIdr, 40, true)), SkipFate::Deliver);
  EXPECT_EQ(Run(Packet(kP, 80, false)), SkipFate::Deliver);
  // Switching on resets the windows: filtering starts at once.
  SplitterSkip().SkipActive = 1;
  ResetKeyWindows();
  EXPECT_EQ(Run(Packet(kP, 120, false)), SkipFate::Empty);
  EXPECT_EQ(Run(Packet(kIdr, 160, true)), SkipFate::Deliver);
}

// A demuxer over a list of packets: a seek lands on the first packet at or
// after the time asked (as a byte seek of a transport stream roughly does).
class ScriptedDemuxer : public KeySearchIo {
 public:
  struct Entry {
    int64_t ms;
    bool key;
    int stream = 0;
  };
  explicit ScriptedDemuxer(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  bool SeekUs(int64_t us) override {
    ++seeks;
    pos_ = 0;
    while (pos_ < entries_.size() && entries_[pos_].ms * 1000 < us) ++pos_;
    return true;
  }
  bool Read(SkipPacket* p, int* index) override {
    if (pos_ >= entries_.size()) return false;
    const Entry& e = entries_[pos_++];
    *p = Packet(e.key ? kIdr : kP, e.ms, e.key);
    *index = e.stream;
    return true;
  }
  int seeks = 0;

 private:
  std::vector<Entry> entries_;
  size_t pos_ = 0;
};

std::vector<ScriptedDemuxer::Entry> GopsOfOneSecond(int seconds, int64_t startMs) {
  std::vector<ScriptedDemuxer::Entry> v;
  for (int i = 0; i < seconds * 25; ++i) {
    v.push_back({startMs + i * 40, i % 25 == 0, 0});
    v.push_back({startMs + i * 40, false, 1});  // audio interleaved
  }
  return v;
}

TEST(KeySearch, FindsTheKeyframeAtOrBeforeTheTarget) {
  SplitterSkip().StartFixPending = 0;
  struct Row {
    int64_t startMs, targetMs, expectMs;
  } rows[] = {
      {0, 1500, 1000},
      {0, 2000, 2000},  // a target on a keyframe stays
      {0, 1960, 960},  // the step back (100 ms each) from which the keyframe is read
      {1400, 3100, 2400},  // a transport stream starting at 1.4 s
  };
  for (const Row& r : rows) {
    ScriptedDemuxer io(GopsOfOneSecond(6, r.startMs));
    KeySearchStream st;
    st.index = 0;
    st.codec = SkipCodec::H264;
    st.fourcc = kH264;
    st.hasStart = true;
    st.startUs = r.startMs * 1000;
    io.SeekUs(r.targetMs * 1000);
    EXPECT_EQ(KeySearchTarget(io, st, r.targetMs * 1000, true), r.expectMs * 1000) << r.targetMs;
  }
}

TEST(KeySearch, GivesUpFiveSecondsBackAndRepairsTheStartTime) {
  // One keyframe at the start of a 12-second stream: a target at 10 s finds
  // nothing within 5 s and keeps its own time.
  std::vector<ScriptedDemuxer::Entry> v;
  for (int i = 0; i < 300; ++i) v.push_back({i * 40, i == 0, 0});
  ScriptedDemuxer io(v);
  KeySearchStream st;
  st.codec = SkipCodec::Other;
  st.hasStart = true;
  st.startUs = 0;
  io.SeekUs(10000000);
  EXPECT_EQ(KeySearchTarget(io, st, 10000000, true), 10000000);
  EXPECT_LT(io.seeks, 60);

  // A start time before the first timed packet is raised to it first.
  SplitterSkip().StartFixPending = 1;
  ScriptedDemuxer late(GopsOfOneSecond(3, 1000));
  KeySearchStream st2;
  st2.codec = SkipCodec::Other;
  st2.hasStart = true;
  st2.startUs = 0;
  late.SeekUs(2500000);
  EXPECT_EQ(KeySearchTarget(late, st2, 2500000, true), 2000000);
  EXPECT_EQ(st2.startUs, 1000000);
  EXPECT_EQ(SplitterSkip().StartFixPending.load(), 0);
}

}  // namespace
}  // namespace orv
