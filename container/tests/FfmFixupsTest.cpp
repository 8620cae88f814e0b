// Byte routines of the stream-copy engine's packet rewrites: NAL framing,
// MPEG sequence headers, FLAC frame numbers, LPCM and RealVideo headers.

#include "container/ffmpeg/FfmFixups.h"

#include "container/ffmpeg/FFMpegFmt.h"
#include "container/ffmpeg/FfmOutStream.h"
#include "testsupport/Fixtures.h"

#include <gtest/gtest.h>

#include <QString>
#include <cstring>
#include <string>
#include <vector>

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// --- NAL framing -------------------------------------------------------------

TEST(NalFraming, AnnexBBecomesFourByteLengths) {
  const Bytes in = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 0, 0, 1, 0x41, 7, 8};
  Bytes out(NalConvertedCapacity(int(in.size()), true, 4));
  const int n = AnnexBToLengthPrefixed(in.data(), int(in.size()), out.data(), int(out.size()));
  out.resize(n);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 5, 0x65, 1, 2, 3, 4, 0, 0, 0, 3, 0x41, 7, 8}));

  // Without any start code the packet is copied as it is.
  const Bytes plain = {0x65, 1, 2, 3, 4, 5, 6};
  Bytes copy(plain.size() + 8);
  ASSERT_EQ(AnnexBToLengthPrefixed(plain.data(), int(plain.size()), copy.data(), int(copy.size())), int(plain.size()));
  EXPECT_EQ(Bytes(copy.begin(), copy.begin() + plain.size()), plain);
}

TEST(NalFraming, LengthPrefixedInputInEveryOutputForm) {
  // 2-byte lengths; the zero length ends the packet there.
  const Bytes in = {0, 3, 0x65, 1, 2, 0, 2, 0x41, 9, 0, 0, 0x41, 5};
  struct Case {
    int (*convert)(const uint8_t*, int, uint8_t*, int, int);
    Bytes expected;
  } cases[] = {
      {RelengthNalUnits, {0, 0, 0, 3, 0x65, 1, 2, 0, 0, 0, 2, 0x41, 9}},
      {LengthPrefixedToAnnexB, {0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x41, 9}},
      {LengthPrefixedToAnnexB3, {0, 0, 1, 0x65, 1, 2, 0, 0, 1, 0x41, 9}},
  };
  for (const Case& c : cases) {
    Bytes out(NalConvertedCapacity(int(in.size()), false, 2));
    const int n = c.convert(in.data(), int(in.size()), out.data(), int(out.size()), 2);
    out.resize(n);
    EXPECT_EQ(out, c.expected);
  }
  // A length beyond the packet is cut to what is left.
  const Bytes longer = {0, 9, 0x65, 1};
  Bytes out(16);
  out.resize(RelengthNalUnits(longer.data(), int(longer.size()), out.data(), 16, 2));
  EXPECT_EQ(out, (Bytes{0, 0, 0, 2, 0x65, 1}));
}

TEST(NalFraming, EveryUnitOfAManySlicePictureSurvives) {
  // 1000 one-byte units behind 1-byte lengths and behind 3-byte start codes:
  // each grows, and none may be dropped.
  Bytes prefixed;
  Bytes annexB;
  for (int i = 0; i < 1000; ++i) {
    prefixed.insert(prefixed.end(), {1, uint8_t(0x41 + i % 8)});
    annexB.insert(annexB.end(), {0, 0, 1, uint8_t(0x41 + i % 8)});
  }
  Bytes out(NalConvertedCapacity(int(prefixed.size()), false, 1));
  EXPECT_EQ(RelengthNalUnits(prefixed.data(), int(prefixed.size()), out.data(), int(out.size()), 1), 5000);
  out.assign(NalConvertedCapacity(int(annexB.size()), true, 4), 0);
  EXPECT_EQ(AnnexBToLengthPrefixed(annexB.data(), int(annexB.size()), out.data(), int(out.size())), 5000);
  // The converters never write past the room they are given.
  out.assign(10, 0xEE);
  EXPECT_EQ(RelengthNalUnits(prefixed.data(), int(prefixed.size()), out.data(), 7, 1), 5);
  EXPECT_EQ(out[7], 0xEE);
}

TEST(NalFraming, StartCodeSearch) {
  const Bytes data = {1, 2, 3, 4, 5, 0, 0, 0, 1, 9, 9, 9, 9, 0, 0, 1};
  const uint8_t* b = data.data();
  EXPECT_EQ(FindNalStartCode(b, b + data.size()) - b, 6);
  EXPECT_EQ(FindNalUnitStart(b, b + data.size()) - b, 5);
  EXPECT_EQ(FindNalStartCode(b + 7, b + data.size()) - b, 13);
  // A code whose 01 byte would lie outside the range is not found.
  EXPECT_EQ(FindNalStartCode(b + 10, b + 15), b + 15);
}

// --- MPEG video -----------------------------------------------------------------

FfmInStream ZeroRecord() {
  FfmInStream rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof rec);
  return rec;
}

const Bytes kSeq = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18};
const Bytes kExt = {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
const Bytes kGop = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00};
const Bytes kPic = {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x55, 0x55};

TEST(MpegHeaders, KeptAndPutInFrontOfAClipStart) {
  FfmInStream rec = ZeroRecord();
  const Bytes packet = Cat({kSeq, kExt, kGop, kPic});
  EXPECT_TRUE(KeepMpegSequenceHeader(&rec, packet.data(), int(packet.size())));
  ASSERT_EQ(rec.SeqHeaderLen, 22);
  ASSERT_EQ(rec.GopHeaderLen, 8);
  EXPECT_EQ(Bytes(rec.SeqHeaderBuf, rec.SeqHeaderBuf + 22), Cat({kSeq, kExt}));

  // A picture gets both headers, a GOP header only the sequence header.
  AVPacket* p = av_packet_alloc();
  ASSERT_EQ(av_new_packet(p, int(kPic.size())), 0);
  std::memcpy(p->data, kPic.data(), kPic.size());
  p->pts = 1234;
  PrependMpegHeaders(&rec, p, true, true);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), Cat({kSeq, kExt, kGop, kPic}));
  EXPECT_EQ(p->pts, 1234);
  av_packet_unref(p);
  const Bytes gopStart = Cat({kGop, kPic});
  ASSERT_EQ(av_new_packet(p, int(gopStart.size())), 0);
  std::memcpy(p->data, gopStart.data(), gopStart.size());
  PrependMpegHeaders(&rec, p, false, true);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), Cat({kSeq, kExt, kGop, kPic}));
  av_packet_unref(p);

  // Garbage before the first start code goes.
  const Bytes dirty = Cat({{7, 7, 7}, kPic});
  ASSERT_EQ(av_new_packet(p, int(dirty.size())), 0);
  std::memcpy(p->data, dirty.data(), dirty.size());
  StripBeforeStartCode(p);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), kPic);
  av_packet_free(&p);

  // An oversized GOP header is not kept.
  FfmInStream big = ZeroRecord();
  Bytes huge = Cat({kSeq, kGop});
  huge.resize(huge.size() + 120, 0xFF);
  huge = Cat({huge, kPic});
  EXPECT_FALSE(KeepMpegSequenceHeader(&big, huge.data(), int(huge.size())));
  EXPECT_EQ(big.GopHeaderLen, 0);
}

// A sequence header of the given size and aspect code, then a sequence
// display extension (with colour description) and a picture.
Bytes SequenceWithDisplay(int width, int height, int aspect, int displayHeight) {
  Bytes b = {0, 0, 1, 0xB3, uint8_t(width >> 4), uint8_t(((width & 0xF) << 4) | (height >> 8)), uint8_t(height & 0xFF),
             uint8_t((aspect << 4) | 3), 0xFF, 0xFF, 0xE0, 0x18};
  // Sequence display extension: id 2, video format 5, colour description 1.
  const int dw = 1920;
  const int dh = displayHeight;
  const Bytes ext = {0, 0, 1, 0xB5, uint8_t(0x20 | (5 << 1) | 1), 1, 1, 1, uint8_t(dw >> 6),
                     uint8_t(((dw & 0x3F) << 2) | 0x02 | (dh >> 13)), uint8_t((dh >> 5) & 0xFF), uint8_t((dh & 0x1F) << 3)};
  b = Cat({b, ext, kPic});
  b.resize(b.size() + 200, 0x55);  // slice data
  return b;
}

int DisplayHeight(const Bytes& b) {
  const int q = 12 + 5 + 3;
  return ((b[q + 1] & 1) << 13) | (b[q + 2] << 5) | (b[q + 3] >> 3);
}

TEST(MpegHeaders, FullSizeSequenceHeaderIsCorrected) {
  struct Case {
    int width, height, aspect;
    int wantHeight, wantAspect, wantDisplay;
  } cases[] = {
      {1920, 1088, 1, 1080, 3, 1080},  // 1088 rows become 1080, square code becomes 16:9
      {1920, 1080, 3, 1080, 3, 1088},  // nothing to do; the extension is left alone
      {720, 576, 1, 576, 2, 1088},     // 4:3
      {720, 576, 3, 576, 3, 1088},     // an aspect code already set stays
      {1280, 720, 1, 720, 1, 1088},    // other widths are not touched
  };
  for (const Case& c : cases) {
    Bytes b = SequenceWithDisplay(c.width, c.height, c.aspect, 1088);
    FixMpeg2SequenceHeader(nullptr, b.data(), int(b.size()));
    const int height = ((b[5] & 0xF) << 8) | b[6];
    EXPECT_EQ(height, c.wantHeight) << c.width << "x" << c.height;
    EXPECT_EQ(b[7] >> 4, c.wantAspect) << c.width << "x" << c.height;
    EXPECT_EQ(b[7] & 0xF, 3);  // the frame-rate code stays
    EXPECT_EQ(DisplayHeight(b), c.wantDisplay) << c.width << "x" << c.height;
  }
  // Short buffers are left alone.
  Bytes tiny = {0, 0, 1, 0xB3, 0x78, 0x04, 0x40};
  FixMpeg2SequenceHeader(nullptr, tiny.data(), int(tiny.size()));
  EXPECT_EQ(tiny[6], 0x40);
}

// --- FLAC --------------------------------------------------------------------------

// A frame with the given strategy byte, block size code and coded number.
Bytes FlacFrame(uint8_t strategy, uint8_t bsCode, const Bytes& number, const Bytes& extra) {
  Bytes f = {0xFF, strategy, uint8_t((bsCode << 4) | 0x9), 0x18};
  f.insert(f.end(), number.begin(), number.end());
  f.insert(f.end(), extra.begin(), extra.end());
  f.push_back(FlacCrc8(f.data(), int(f.size())));
  f.insert(f.end(), {0x00, 0x12, 0x34, 0x56});  // a body
  const uint16_t crc = FlacCrc16(f.data(), int(f.size()));
  f.push_back(uint8_t(crc >> 8));
  f.push_back(uint8_t(crc));
  return f;
}

Bytes Renumber(FlacRenumberState* state, const Bytes& in) {
  Bytes out(in.size() + 12);
  const int n = FlacRenumberBytes(state, in.data(), int(in.size()), out.data(), int(out.size()));
  out.resize(n > 0 ? n : 0);
  return out;
}

// Both CRCs of a frame check out.
bool CrcsHold(const Bytes& f, int headerLength) {
  if (f.size() < size_t(headerLength) + 2) return false;
  if (FlacCrc8(f.data(), headerLength - 1) != f[headerLength - 1]) return false;
  const uint16_t crc = FlacCrc16(f.data(), int(f.size()) - 2);
  return f[f.size() - 2] == uint8_t(crc >> 8) && f[f.size() - 1] == uint8_t(crc);
}

TEST(FlacRenumber, FramesAreNumberedFromZeroWithFreshCrcs) {
  FlacRenumberState state;
  FlacRenumberInit(&state);
  // A frame numbered 1000 (two-byte coding) with block size code 12 (4096).
  const Bytes first = FlacFrame(0xF8, 12, {0xCF, 0xA8}, {});
  Bytes out = Renumber(&state, first);
  ASSERT_EQ(out.size(), first.size() - 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0xFF, 0xF8, 0xC9, 0x18, 0x00}));
  EXPECT_TRUE(CrcsHold(out, 6));
  EXPECT_EQ(state.TotalSamples, 4096u);
  // Code 6 carries block size - 1 in one byte: 0x3F gives 64.
  out = Renumber(&state, FlacFrame(0xF8, 6, {0x05}, {0x3F}));
  EXPECT_EQ(out[4], 0x01);
  EXPECT_EQ(out[5], 0x3F);
  EXPECT_TRUE(CrcsHold(out, 7));
  EXPECT_EQ(state.TotalSamples, 4160u);

  // The number coding at its boundaries.
  struct Case {
    uint32_t number;
    Bytes coded;
  } cases[] = {{127, {0x7F}}, {128, {0xC2, 0x80}}, {2048, {0xE0, 0xA0, 0x80}}};
  for (const Case& c : cases) {
    state.FrameNumber = c.number;
    out = Renumber(&state, FlacFrame(0xF8, 12, {0x00}, {}));
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 4 + c.coded.size()), c.coded) << c.number;
    EXPECT_TRUE(CrcsHold(out, 4 + int(c.coded.size()) + 1));
  }

  // After Reset every frame passes unchanged.
  FlacRenumberReset(&state);
  Bytes sink(64);
  const Bytes f = FlacFrame(0xF8, 12, {0x00}, {});
  EXPECT_EQ(FlacRenumberBytes(&state, f.data(), int(f.size()), sink.data(), int(sink.size())), -1);
}

TEST(FlacRenumber, VariableBlockSizesKeepTheirStrategyAndCountSamples) {
  FlacRenumberState state;
  FlacRenumberInit(&state);
  state.TotalSamples = 1000000;  // samples written before, e.g. by an earlier clip
  // A sample number 5000 (three-byte coding), block size code 8 (256).
  const Bytes in = FlacFrame(0xF9, 8, {0xE1, 0x8E, 0x88}, {});
  const Bytes out = Renumber(&state, in);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[1], 0xF9);
  // 1000000 in four bytes: F3 B4 89 80.
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), (Bytes{0xF3, 0xB4, 0x89, 0x80}));
  EXPECT_TRUE(CrcsHold(out, 9));
  EXPECT_EQ(state.TotalSamples, 1000256u);
}

TEST(FlacRenumber, ShortAndGarbagePacketsPassUnchanged) {
  FlacRenumberState state;
  FlacRenumberInit(&state);
  const Bytes cases[] = {
      {},
      {0xFF},
      {0xFF, 0xF8, 0xC9},
      {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0},     // no sync code
      {0xFF, 0xF8, 0x79, 0x18, 0xE0, 0xA0, 0x80},           // code 7 needs two more bytes
      {0xFF, 0xF8, 0xC9, 0x18, 0xFC, 0x80, 0x80, 0x80, 0x80},  // number runs to the end
  };
  for (const Bytes& c : cases) {
    Bytes out(c.size() + 12);
    EXPECT_EQ(FlacRenumberBytes(&state, c.data(), int(c.size()), out.data(), int(out.size())), 0) << c.size();
  }
  EXPECT_EQ(state.FrameNumber, 0u);
  EXPECT_EQ(state.TotalSamples, 0u);
}

// --- LPCM headers ------------------------------------------------------------

AVPacket* PacketOf(const Bytes& payload) {
  AVPacket* p = av_packet_alloc();
  if (av_new_packet(p, int(payload.size())) < 0) return p;
  std::memcpy(p->data, payload.data(), payload.size());
  p->pts = 90000;
  p->dts = 90000;
  p->duration = 1800;
  p->flags = AV_PKT_FLAG_KEY;
  return p;
}

TEST(LpcmHeaders, BlurayAndDvdHeaderBytes) {
  AVCodecParameters* par = avcodec_parameters_alloc();
  // 5.1 (FL FR FC LFE SL SR), 48000 Hz, 16 bits.
  av_channel_layout_from_mask(&par->ch_layout, AV_CH_LAYOUT_5POINT1);
  par->sample_rate = 48000;
  par->bits_per_coded_sample = 16;
  AVPacket* p = PacketOf(Bytes(12 * 4, 0x11));
  FfmAddBlurayLpcmHeader(par, p);
  ASSERT_EQ(p->size, 52);
  EXPECT_EQ(Bytes(p->data, p->data + 4), (Bytes{0x00, 0x30, 0x91, 0x40}));
  EXPECT_EQ(p->pts, 90000);
  EXPECT_EQ(p->duration, 1800);
  av_packet_free(&p);
  // Without a layout mask the channel count decides.
  AVChannelLayout unspec{};
  av_channel_layout_default(&unspec, 2);
  EXPECT_EQ(FfmBlurayChannelCode(&unspec), 3);
  av_channel_layout_uninit(&unspec);
  unspec.order = AV_CHANNEL_ORDER_UNSPEC;
  unspec.nb_channels = 7;
  EXPECT_EQ(FfmBlurayChannelCode(&unspec), 10);

  // Stereo 24-bit 48000 Hz to DVD: header 00 81 80 and the samples regrouped
  // (upper 16 bits of two frames, then their low bytes).
  av_channel_layout_uninit(&par->ch_layout);
  av_channel_layout_default(&par->ch_layout, 2);
  par->bits_per_coded_sample = 24;
  p = PacketOf({0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3, 0xC1, 0xC2, 0xC3, 0xD1, 0xD2, 0xD3});
  FfmAddDvdLpcmHeader(par, p);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), (Bytes{0x00, 0x81, 0x80, 0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2, 0xD1,
                                                       0xD2, 0xA3, 0xB3, 0xC3, 0xD3}));
  EXPECT_EQ(p->flags, AV_PKT_FLAG_KEY);
  av_packet_free(&p);
  avcodec_parameters_free(&par);
}

// --- RealVideo slice timestamps ------------------------------------------------

TEST(RealVideo, SliceHeadersGetThePacketTime) {
  AVFormatContext* ctx = avformat_alloc_context();
  AVStream* st = avformat_new_stream(ctx, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_RV40;
  st->time_base = AVRational{1, 1000};
  FfmOutStream ost;
  ost.Stream = st;
  // Two slices at offsets 0 and 6 of a 12-byte payload.
  Bytes packet = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0};
  const Bytes payload(12, 0xFF);
  packet.insert(packet.end(), payload.begin(), payload.end());
  AVPacket* p = PacketOf(packet);
  p->pts = 8192 + 5;  // kept modulo 8192
  RewriteRvTimestamps(&ost, p);
  const auto word = [&](int at) {
    return (uint32_t(p->data[at]) << 24) | (uint32_t(p->data[at + 1]) << 16) | (uint32_t(p->data[at + 2]) << 8) |
           p->data[at + 3];
  };
  EXPECT_EQ(word(17), (0xFFFFFFFFu & 0xFFF8003Fu) | (5u << 6));
  EXPECT_EQ(word(23), (0xFFFFFFFFu & 0xFFF8003Fu) | (5u << 6));
  av_packet_free(&p);

  // A slice offset beyond the payload: the packet passes unchanged.
  Bytes bad = packet;
  bad[13] = 40;
  p = PacketOf(bad);
  RewriteRvTimestamps(&ost, p);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), bad);
  av_packet_free(&p);
  // A slice count larger than the packet: unchanged too.
  p = PacketOf({200, 0, 0, 0});
  RewriteRvTimestamps(&ost, p);
  EXPECT_EQ(p->data[0], 200);
  av_packet_free(&p);
  ost.Stream = nullptr;
  avformat_free_context(ctx);
}

TEST(PrivateData, Qdm2EmptyAtomsAreTrimmedToOne) {
  Bytes data = {0, 0, 0, 12, 'Q', 'D', 'C', 'A', 1, 2, 3, 4};
  for (int i = 0; i < 3; ++i) data.insert(data.end(), {0, 0, 0, 8, 0, 0, 0, 0});
  EXPECT_EQ(FfmQdm2EmptyAtomTrim(data.data(), int(data.size())), 16);
  EXPECT_EQ(FfmQdm2EmptyAtomTrim(data.data(), 12), 0);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST(PgsSegments, LengthsThatDoNotFitThePacketPassItOnAsItCame) {
  SFFMpegFmtClass engine;
  FfmOutStream rec;
  const Bytes cases[] = {
      {0x16, 0x00, 0x50, 1, 2, 3},                 // a length past the packet end
      {0x16, 0x00, 0x01, 9, 0x80, 0x00},           // a segment cut short
      {0x16, 0x00, 0x01, 9, 0x80, 0x00, 0x00, 7},  // a stray tail behind the last segment
      {0x16},
  };
  for (const Bytes& c : cases) {
    AVPacket* p = PacketOf(c);
    EXPECT_TRUE(engine.CollectPgsDisplaySet(&rec, p->data, p, p->size)) << c.size();
    EXPECT_EQ(Bytes(p->data, p->data + p->size), c);
    av_packet_free(&p);
  }
  EXPECT_EQ(rec.PgsPending.Length, 0);
  // A well-formed part of a display set is held back for the regrouping.
  const Bytes part = {0x16, 0x00, 0x02, 5, 6, 0x17, 0x00, 0x00};
  AVPacket* p = PacketOf(part);
  EXPECT_FALSE(engine.CollectPgsDisplaySet(&rec, p->data, p, p->size));
  EXPECT_EQ(rec.PgsPending.Length, 8);
  av_packet_free(&p);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The units of an Annex-B buffer, without their start codes.
std::vector<Bytes> Units(const uint8_t* data, int size) {
  std::vector<Bytes> units;
  const uint8_t* end = data + size;
  const uint8_t* p = FindNalStartCode(data, end);
  while (p < end) {
    p += 3;
    const uint8_t* q = FindNalUnitStart(p, end);
    units.emplace_back(p, q);
    p = FindNalStartCode(q, end);
  }
  return units;
}

Bytes Prefixed(const Bytes& unit) {
  Bytes b = {uint8_t(unit.size() >> 24), uint8_t(unit.size() >> 16), uint8_t(unit.size() >> 8), uint8_t(unit.size())};
  b.insert(b.end(), unit.begin(), unit.end());
  return b;
}

class NalPacket : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first access unit of an x264 stream: SPS, PPS, SEI, IDR slice.
    const std::string path = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=0.2:size=96x64:rate=25", "-c:v",
                                                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                               "h264");
    ASSERT_FALSE(path.empty());
    AVFormatContext* in = nullptr;
    ASSERT_GE(FfmOpenLocalInput(&in, QString::fromStdString(path)), 0);
    AVPacket* p = av_packet_alloc();
    ASSERT_GE(av_read_frame(in, p), 0);
    for (const Bytes& u : Units(p->data, p->size)) {
      const int type = u[0] & 0x1F;
      if (type == 7) sps = u;
      if (type == 8) pps = u;
      if (type == 5) idr = u;
    }
    av_packet_free(&p);
    FfmCloseInput(&in);
    ASSERT_FALSE(sps.empty() || pps.empty() || idr.empty());

    ctx = avformat_alloc_context();
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    const Bytes extradata = Cat({{0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps});
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(st->codecpar->extradata, extradata.data(), extradata.size());
    st->codecpar->extradata_size = int(extradata.size());
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    rec.Stream = st;
    ost.ParamSetsOnKeyframes = 1;
  }
  void TearDown() override {
    av_freep(&rec.ParamSetsAnnexB);
    av_freep(&rec.ParamSetsLengthPrefixed);
    avformat_free_context(ctx);
  }
  // Framing of the stream's packets as the private-data parser would set it.
  void Framing(bool lengthPrefixed) {
    rec.BitstreamHeader.valid = 1;
    rec.BitstreamHeader.lengthPrefixed = lengthPrefixed ? 1 : 0;
    rec.BitstreamHeader.nalLengthSize = 4;
  }

  Bytes sps, pps, idr;
  AVFormatContext* ctx = nullptr;
  FfmInStream rec;
  FfmOutStream ost;
};

TEST_F(NalPacket, KeyframeWithoutParameterSetsGetsThemInEitherFraming) {
  // Length-prefixed keyframe to Annex-B: delimiter first, parameter sets
  // behind 4-byte start codes, the picture behind a 3-byte one.
  Framing(true);
  AVPacket* p = PacketOf(Prefixed(idr));
  ConvertPacketToAnnexB(&rec, &ost, p);
  EXPECT_EQ(Bytes(p->data, p->data + p->size),
            Cat({{0, 0, 0, 1, 0x09, 0xF0}, {0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps, {0, 0, 1}, idr}));
  EXPECT_EQ(p->pts, 90000);
  av_packet_free(&p);

  // A non-keyframe is only re-framed.
  p = PacketOf(Prefixed(idr));
  p->flags = 0;
  ConvertPacketToAnnexB(&rec, &ost, p);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), Cat({{0, 0, 1}, idr}));
  av_packet_free(&p);

  // Annex-B keyframe with a delimiter to length-prefixed: the parameter
  // sets go behind the delimiter.
  Framing(false);
  const Bytes aud = {0x09, 0xF0};
  p = PacketOf(Cat({{0, 0, 0, 1}, aud, {0, 0, 0, 1}, idr}));
  ConvertPacketToLengthPrefixed(&rec, &ost, p);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), Cat({Prefixed(aud), Prefixed(sps), Prefixed(pps), Prefixed(idr)}));
  av_packet_free(&p);

  // A keyframe that carries its parameter sets keeps them once.
  p = PacketOf(Cat({{0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps, {0, 0, 0, 1}, idr}));
  ConvertPacketToLengthPrefixed(&rec, &ost, p);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), Cat({Prefixed(sps), Prefixed(pps), Prefixed(idr)}));
  av_packet_free(&p);

  // Without the request for parameter sets, an Annex-B packet to Annex-B
  // output stays as it is.
  ost.ParamSetsOnKeyframes = 0;
  const Bytes plain = Cat({{0, 0, 0, 1}, idr});
  p = PacketOf(plain);
  ConvertPacketToAnnexB(&rec, &ost, p);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), plain);
  av_packet_free(&p);
}


// A clip whose parameter sets the output's header lacks: its key pictures
// get them in their own framing, behind a delimiter, with the stream's
// length size; anything else passes as it came.
TEST_F(NalPacket, ClipParamSetsGoInFrontOfKeysInThePacketsOwnFraming) {
  ost.ParamSetsOnKeyframes = 0;
  ost.ClipParamSets = 2;
  const Bytes aud = {0x09, 0xF0};
  const auto twoByte = [](const Bytes& unit) {
    return Cat({{uint8_t(unit.size() >> 8), uint8_t(unit.size())}, unit});
  };
  const struct {
    const char* name;
    bool lengthPrefixed;
    int lengthSize;
    bool key;
    Bytes in, out;
  } cases[] = {
      {"start codes, after the delimiter", false, 4, true, Cat({{0, 0, 0, 1}, aud, {0, 0, 1}, idr}),
       Cat({{0, 0, 0, 1}, aud, {0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps, {0, 0, 1}, idr})},
      {"4-byte lengths", true, 4, true, Prefixed(idr), Cat({Prefixed(sps), Prefixed(pps), Prefixed(idr)})},
      {"2-byte lengths", true, 2, true, twoByte(idr), Cat({twoByte(sps), twoByte(pps), twoByte(idr)})},
      {"not a key", true, 4, false, Prefixed(idr), Prefixed(idr)},
      {"a key with its own sets", true, 4, true, Cat({Prefixed(sps), Prefixed(pps), Prefixed(idr)}),
       Cat({Prefixed(sps), Prefixed(pps), Prefixed(idr)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Framing(c.lengthPrefixed);
    rec.BitstreamHeader.nalLengthSize = c.lengthSize;
    AVPacket* p = PacketOf(c.in);
    if (!c.key) p->flags = 0;
    InsertClipParamSets(&rec, &ost, p);
    EXPECT_EQ(Bytes(p->data, p->data + p->size), c.out);
    EXPECT_EQ(p->pts, 90000);
    av_packet_free(&p);
    av_freep(&rec.ParamSetsAnnexB);
    av_freep(&rec.ParamSetsLengthPrefixed);
  }
  // An output stream that does not ask leaves the key as it is.
  ost.ClipParamSets = 0;
  Framing(true);
  AVPacket* p = PacketOf(Prefixed(idr));
  InsertClipParamSets(&rec, &ost, p);
  EXPECT_EQ(Bytes(p->data, p->data + p->size), Prefixed(idr));
  av_packet_free(&p);
}

// Only the parameter sets themselves count, in whichever record form.
TEST_F(NalPacket, ParamSetsDifferComparesTheUnitsNotTheRecords) {
  const auto record = [](const Bytes& s, const Bytes& q) {
    return Cat({{1, s[1], s[2], s[3], 0xFF, 0xE1, uint8_t(s.size() >> 8), uint8_t(s.size())},
                s,
                {1, uint8_t(q.size() >> 8), uint8_t(q.size())},
                q});
  };
  Bytes otherSps = sps;
  otherSps.back() ^= 0x40;
  const Bytes annexB = Cat({{0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps});
  const struct {
    const char* name;
    Bytes header, clip;
    bool differ;
  } cases[] = {
      {"same bytes", annexB, annexB, false},
      {"same units, avcC against start codes", record(sps, pps), annexB, false},
      {"another SPS", record(sps, pps), record(otherSps, pps), true},
      {"a PPS more", record(sps, pps), Cat({annexB, {0, 0, 0, 1}, pps}), true},
      {"no header", {}, annexB, true},
      {"a clip without private data", annexB, {}, false},
  };
  const auto params = [](const Bytes& extradata) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    if (!extradata.empty()) {
      par->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(par->extradata, extradata.data(), extradata.size());
      par->extradata_size = int(extradata.size());
    }
    return par;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AVCodecParameters* header = params(c.header);
    AVCodecParameters* clip = params(c.clip);
    EXPECT_EQ(ParamSetsDiffer(header, clip), c.differ);
    avcodec_parameters_free(&header);
    avcodec_parameters_free(&clip);
  }
}


// --- H.265 pictures decoded but never shown ---------------------------------

// A CRA slice (one segment) on picture parameter set 0: first segment, no
// output-of-prior flag, set 0, slice type 2, then header bits "10" and slice
// data 00 00 01 80 (escaped in the unit).
const Bytes kCraSlice = {0x2A, 0x01, 0xAE, 0x00, 0x00, 0x03, 0x01, 0x80};
// Set 0 of sequence set 0, no output flag, no reserved slice bits.
const Bytes kPpsNoFlag = {0x44, 0x01, 0xC1};
// The same with the output flag announced (the slice's bit "1" behind the
// slice type is then that flag).
const Bytes kPpsFlag = {0x44, 0x01, 0xD1};

Bytes AnnexB(std::initializer_list<Bytes> units) {
  Bytes all;
  for (const Bytes& u : units) all.insert(all.end(), {0, 0, 0, 1}), all.insert(all.end(), u.begin(), u.end());
  return all;
}

Bytes Prefixed(std::initializer_list<Bytes> units) {
  Bytes all;
  for (const Bytes& u : units) {
    const size_t n = u.size();
    all.insert(all.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    all.insert(all.end(), u.begin(), u.end());
  }
  return all;
}

TEST(HevcHiddenPicture, SliceGetsAnOutputFlagOfZeroBehindACopyOfItsSet) {
  // The copy: id 63, output flag announced, three reserved slice bits, so
  // that the slice header grows by exactly two bytes.
  const Bytes newPps = {0x44, 0x01, 0x02, 0x05, 0x70};
  // First segment, no prior flag, set 63, three reserved bits, slice type 2,
  // output flag 0, then the old bits "10" and the slice data, escaped again.
  const Bytes newSlice = {0x2A, 0x01, 0x80, 0x80, 0x1A, 0x00, 0x00, 0x03, 0x01, 0x80};
  const struct {
    const char* name;
    Bytes in;
    bool prefixed;
    std::vector<Bytes> knownPps;
    Bytes expected;
  } cases[] = {
      {"set in the stream header, Annex-B", AnnexB({kCraSlice}), false, {kPpsNoFlag}, AnnexB({newPps, newSlice})},
      {"set in the access unit, lengths", Prefixed({kPpsNoFlag, kCraSlice}), true, {},
       Prefixed({kPpsNoFlag, newPps, newSlice})},
      {"set with the flag: only the flag changes", AnnexB({kCraSlice}), false, {kPpsFlag},
       AnnexB({{0x2A, 0x01, 0xAC, 0x00, 0x00, 0x03, 0x01, 0x80}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ASSERT_TRUE(HevcHidePicture(c.in.data(), c.in.size(), c.prefixed, 4, c.knownPps, 0, &out));
    EXPECT_EQ(out, c.expected);
  }
  // An id that later clips may use is not taken: 62 with five reserved bits.
  Bytes out;
  ASSERT_TRUE(HevcHidePicture(AnnexB({kCraSlice}).data(), AnnexB({kCraSlice}).size(), false, 4, {kPpsNoFlag},
                              uint64_t(1) << 63, &out));
  EXPECT_EQ(HevcPpsId(out.data() + 4, 5), 62);
}

TEST(HevcHiddenPicture, PicturesItCannotRewriteAreRefused) {
  // A second slice segment whose sequence set is unknown: its address cannot
  // be read.
  const Bytes second = {0x2A, 0x01, 0x60, 0x80};
  const struct {
    const char* name;
    Bytes in;
    std::vector<Bytes> knownPps;
  } cases[] = {
      {"a segment without its sequence set", AnnexB({kCraSlice, second}), {kPpsNoFlag}},
      {"two pictures", AnnexB({kCraSlice, kCraSlice}), {kPpsNoFlag}},
      {"unknown parameter set", AnnexB({kCraSlice}), {}},
      {"no picture", AnnexB({kPpsNoFlag}), {kPpsNoFlag}},
      {"no start code", kCraSlice, {kPpsNoFlag}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_FALSE(HevcHidePicture(c.in.data(), c.in.size(), false, 4, c.knownPps, 0, &out));
  }
  // Every id taken: no copy can be made.
  Bytes out;
  EXPECT_FALSE(HevcHidePicture(AnnexB({kCraSlice}).data(), AnnexB({kCraSlice}).size(), false, 4, {kPpsNoFlag},
                               ~uint64_t(0), &out));
}

}  // namespace
}  // namespace orv
