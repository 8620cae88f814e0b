/*
 * Checks the media record KsMediaInfo and the functions around it: FourCC folding, frame-rate
 * conversion, copying, container naming and the renaming of misnamed files. Records are mostly
 * built by hand: AllocStreams sizes the slot table, AddStream fills slots, and the derived getters
 * are then asked for their answers. A record may own a twin that points back through Parent, and
 * several tests follow values between the two. Only the container detection test runs on media
 * generated through MakeFixture; the rename tests use small text files in a temporary directory.
 */
#include "mediainfo/MediaInfo.h"

#include "mediainfo/ContainerDetect.h"
#include "mediainfo/Mp4Handle.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orv {
namespace {

// Unpacks the lowest byte first, so a tag with 'a' in its low byte prints with 'a' in front. It
// reverses the packing done in the test below and lets a mismatch show as text.
std::string FourCCText(uint32_t f) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char(f >> (8 * i));
  return s;
}

TEST(FoldFourCC, FoldsFamiliesAndUpperCasesTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"avc1", "H264"}, {"x264", "H264"}, {"umsv", "H264"}, {"hev1", "H265"}, {"hevc", "H265"},
      {"dx50", "DIVX"}, {"div1", "MP41"}, {"div2", "MP42"}, {"dvx3", "MP43"}, {"wmva", "WVC1"},
      {"vc-1", "WVC1"}, {"vp31", "VP30"}, {"vp62", "VP61"}, {"xvid", "XVID"}, {"FMP4", "FMP4"},
  };
  for (const auto& [in, out] : cases) {
    // The uint8_t casts keep a character above 0x7F from sign-extending into the higher bytes. For
    // avc1 the result is 0x31637661, with 'a' in the low byte.
    const uint32_t tag = uint32_t(uint8_t(in[0])) | uint32_t(uint8_t(in[1])) << 8 | uint32_t(uint8_t(in[2])) << 16 |
                         uint32_t(uint8_t(in[3])) << 24;
    EXPECT_EQ(FourCCText(FoldFourCC(tag)), out) << in;
  }
  // Zero must stay zero, so a stream without a FourCC does not gain one by folding.
  EXPECT_EQ(FoldFourCC(0), 0u);
  KsMediaStreamInfo s;
  s.FourCC = MakeFourCC("hvc1");
  // Folding a stream fills FoldedFourCC from FourCC; hvc1 lands in the same family as hev1 and
  // hevc above.
  FoldStreamFourCC(&s);
  EXPECT_EQ(s.FoldedFourCC, MakeFourCC("H265"));
}

TEST(FrameRateToRational, WholeNtscAndBisectedRates) {
  struct Case {
    double fps;
    uint32_t rate;
    uint32_t scale;
  };
  // Whole rates get scale 1, and rates that match 24000/1001, 25000/1001 or 30000/1001 closely get
  // those exact pairs. Other rates get 10000000 as rate and a scale to suit: 10000000 / 12.5 =
  // 800000. The value 29.97 is about 0.00003 away from 30000/1001, too far to count as that pair,
  // so its scale is 10000000 / 29.97, rounded to 333667.
  const Case cases[] = {
      {25.0, 25, 1},           {0.0, 0, 1},           {23.976023976, 24000, 1001}, {24.975024975, 25000, 1001},
      {29.97002997, 30000, 1001}, {29.97, 10000000, 333667}, {12.5, 10000000, 800000},
  };
  for (const Case& c : cases) {
    uint32_t scale = 0;
    uint32_t rate = 0;
    FrameRateToRational(c.fps, &scale, &rate);
    EXPECT_EQ(rate, c.rate) << c.fps;
    EXPECT_EQ(scale, c.scale) << c.fps;
  }
  FrameRateToRational(30.0, nullptr, nullptr);  // both outputs are optional
  EXPECT_EQ(FpsTimes1000(29.97), 29970);
  EXPECT_EQ(FpsTimes1000(23.976023976), 23976);
  // 29.9996 becomes 29999.6 and rounds up, whereas 29.9995 sits on the half and goes down to
  // 29999.
  EXPECT_EQ(FpsTimes1000(29.9996), 30000);
  EXPECT_EQ(FpsTimes1000(29.9995), 29999);
}

// Rates a crafted header can state: clamped to what the fields hold, never a
// wrapped or undefined conversion.
TEST(FrameRateToRational, CraftedRatesAreClamped) {
  uint32_t scale = 0;
  uint32_t rate = 0;
  FrameRateToRational(1e10, &scale, &rate);
  EXPECT_EQ(rate, UINT32_MAX);
  EXPECT_EQ(scale, 1u);
  // 4000000000 is still below the unsigned limit of 4294967295, so it passes through unchanged as
  // a whole rate.
  FrameRateToRational(4000000000.0, &scale, &rate);
  EXPECT_EQ(rate, 4000000000u);
  EXPECT_EQ(scale, 1u);
  FrameRateToRational(std::numeric_limits<double>::infinity(), &scale, &rate);
  EXPECT_EQ(rate, UINT32_MAX);
  FrameRateToRational(std::numeric_limits<double>::quiet_NaN(), &scale, &rate);
  EXPECT_EQ(rate, 0u);
  // This result is signed and 32 bits wide, so a rate that still fitted above overflows here:
  // 4000000000 * 1000 is clamped to INT32_MAX, and its negative to INT32_MIN. NaN is nearer to
  // neither limit and gives 0.
  EXPECT_EQ(FpsTimes1000(4000000000.0), INT32_MAX);
  EXPECT_EQ(FpsTimes1000(-4000000000.0), INT32_MIN);
  EXPECT_EQ(FpsTimes1000(std::numeric_limits<double>::infinity()), INT32_MAX);
  EXPECT_EQ(FpsTimes1000(std::numeric_limits<double>::quiet_NaN()), 0);
}

// Takes the slot from GetOrCreateStream, so AllocStreams must already have made room for the
// index. The same id goes into CodecId and EffectiveCodecId; a test that needs them to differ
// changes one afterwards. Counters such as VideoStreams are left to the caller.
KsMediaStreamInfo* AddStream(KsMediaInfo& info, uint32_t index, uint8_t type, uint32_t codecId) {
  KsMediaStreamInfo* s = info.GetOrCreateStream(index);
  // The ASSERT macros of gtest need a void function, so the failure is recorded here and null is
  // returned by hand.
  EXPECT_NE(s, nullptr);
  if (!s) return nullptr;
  s->Type = type;
  s->CodecId = codecId;
  s->EffectiveCodecId = codecId;
  return s;
}

TEST(KsMediaInfo, ResetForgetsTheDurationOfTheLastFile) {
  KsMediaInfo info;
  info.FileName = QStringLiteral("/media/first.mp4");
  info.Duration = 90000000;
  info.MediaL = kProberFFmpeg;
  info.AllocStreams(2);
  AddStream(info, 0, kStreamVideo, AV_CODEC_ID_H264);
  info.VideoStreams = 1;
  // Reset puts OggNative back to 1, not 0, so the field has to hold 0 beforehand for the change to
  // be visible.
  info.OggNative = 0;
  info.Reset();
  EXPECT_EQ(info.Duration, 0);
  EXPECT_TRUE(info.FileName.isEmpty());
  EXPECT_EQ(info.MediaL, 0);
  EXPECT_EQ(info.StreamCount, 0u);
  EXPECT_TRUE(info.Streams.empty());
  EXPECT_EQ(info.VideoStreams, 0);
  EXPECT_EQ(info.OggNative, 1u);
}

TEST(KsMediaInfo, StreamSlots) {
  KsMediaInfo info;
  // No slot exists before AllocStreams, so even index 0 is refused.
  EXPECT_EQ(info.GetOrCreateStream(0), nullptr);
  ASSERT_TRUE(info.AllocStreams(3));
  EXPECT_EQ(info.MatchMarks.size(), 3u);
  KsMediaStreamInfo* s = info.GetOrCreateStream(2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Index, 2);
  // Asking again for a filled slot returns the same object, so pointers handed out earlier stay
  // valid and the data is kept.
  EXPECT_EQ(info.GetOrCreateStream(2), s);
  // Three slots give valid indexes 0 to 2, and an index past the end yields null. Slot 0 is in
  // range but was not created, so Stream reports null for it as well.
  EXPECT_EQ(info.GetOrCreateStream(3), nullptr);
  EXPECT_EQ(info.Stream(0), nullptr);
  info.MatchMarks[1] = 7;
  info.ClearMatchMarks();
  EXPECT_EQ(info.MatchMarks[1], 0);
  KsMediaInfo* twin = info.EnsureTwin();
  EXPECT_EQ(twin->Parent, &info);
  EXPECT_EQ(info.EnsureTwin(), twin);
}

TEST(KsMediaInfo, DerivedValuesSkipEmptyAndIgnoredSlots) {
  KsMediaInfo info;
  info.MediaL = kProberFFmpeg;
  // Slot 1 of the six stays null, so a getter that walks the table meets an empty entry as well as
  // the ignored stream in slot 0.
  info.AllocStreams(6);
  KsMediaStreamInfo* ignored = AddStream(info, 0, kStreamVideo, AV_CODEC_ID_H264);
  ignored->Ignore = 1;
  ignored->Signature = 1;
  ignored->Rotation = 180;
  KsMediaStreamInfo* part2 = AddStream(info, 2, kStreamVideo, AV_CODEC_ID_MPEG4);
  part2->Signature = 2;
  part2->Fps1000 = 25000;
  part2->Rate = 25;
  part2->Scale = 1;
  KsMediaStreamInfo* avc = AddStream(info, 3, kStreamVideo, AV_CODEC_ID_H264);
  avc->Signature = 0xABCD;
  AddStream(info, 4, kStreamAudio, AV_CODEC_ID_DTS);
  AddStream(info, 5, kStreamAudio, AV_CODEC_ID_PCM_S16LE);
  // The ignored stream's 1 and the MPEG-4 stream's 2 are both passed over, so the H.264 stream in
  // slot 3 supplies the value.
  EXPECT_EQ(info.GetVideoSignature(), 0xABCDu);
  uint32_t scale = 0;
  uint32_t rate = 0;
  // The frame rate is not tied to H.264: it comes from the MPEG-4 stream in slot 2, which was no
  // source for the signature.
  EXPECT_EQ(info.GetVideoFrameRate(&scale, &rate), 25000u);
  EXPECT_EQ(rate, 25u);
  EXPECT_EQ(scale, 1u);
  // The 180 degrees belong to the ignored stream, so they must not show.
  EXPECT_EQ(info.GetVideoRotation(), 0);
  EXPECT_FALSE(info.HasHevcVideo());
  EXPECT_FALSE(info.HasPcmAudio()) << "little-endian PCM does not count";
  info.BuildCodecList();
  // Expected names are looked up because the decoder FFmpeg picks for an id depends on how the
  // library was built.
  const QString h264 = QString::fromUtf8(avcodec_find_decoder(AV_CODEC_ID_H264)->name);
  const QString mpeg4 = QString::fromUtf8(avcodec_find_decoder(AV_CODEC_ID_MPEG4)->name);
  // The list follows slot order, and the ignored H.264 in slot 0 adds nothing, or its name would
  // come first. DTS is listed as dts, although FFmpeg calls its own decoder dca.
  EXPECT_EQ(info.U_Codecs, mpeg4 + ";" + h264 + ";dts;" +
                               QString::fromUtf8(avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE)->name));

  // Only CodecId changes; EffectiveCodecId still holds the little-endian id from AddStream, yet
  // the stream now counts as PCM.
  info.Stream(5)->CodecId = AV_CODEC_ID_PCM_BLURAY;
  EXPECT_TRUE(info.HasPcmAudio());

  // A signature through the FourCC when the prober sets no codec id.
  KsMediaInfo avi;
  avi.MediaL = kProberAvi;
  avi.MediaT = kFamilyAvi;
  avi.AllocStreams(2);
  KsMediaStreamInfo* v = AddStream(avi, 0, kStreamVideo, 0);
  v->FourCC = MakeFourCC("hev1");
  // With codec id 0, the FourCC is what marks this stream as HEVC: hev1 folds to H265.
  FoldStreamFourCC(v);
  v->Signature = 77;
  KsMediaStreamInfo* a = AddStream(avi, 1, kStreamAudio, 0);
  // Format begins with 01 00, which read as a little-endian WAVE format tag is 1, plain PCM. It
  // stands in for the codec id, which is 0 here too.
  a->Format = {0x01, 0x00, 0x02, 0x00};
  EXPECT_EQ(avi.GetVideoSignature(), 77u);
  EXPECT_TRUE(avi.HasHevcVideo());
  EXPECT_TRUE(avi.HasPcmAudio());
  // Both outputs may be null here as well, and a video stream with no rate set gives 0.
  EXPECT_EQ(avi.GetVideoFrameRate(nullptr, nullptr), 0u);
  avi.U_Codecs = QStringLiteral("kept");
  avi.BuildCodecList();
  EXPECT_EQ(avi.U_Codecs, QStringLiteral("kept")) << "no twin, nothing to list";

  // Rotation and codec names come from the twin.
  KsMediaInfo* twin = avi.EnsureTwin();
  twin->MediaL = kProberFFmpeg;
  twin->AllocStreams(1);
  AddStream(*twin, 0, kStreamVideo, AV_CODEC_ID_HEVC)->Rotation = 90;
  EXPECT_EQ(avi.GetVideoRotation(), 90);
  // Now that a twin exists, the list is rebuilt from its streams and replaces the old text.
  avi.BuildCodecList();
  EXPECT_EQ(avi.U_Codecs, QString::fromUtf8(avcodec_find_decoder(AV_CODEC_ID_HEVC)->name));

  KsMediaInfo none;
  // Both start at 0 to show that they get written. Without a video stream the pair becomes 1/1,
  // which keeps a division by scale valid, while the return value 0 tells that no rate was found.
  scale = rate = 0;
  EXPECT_EQ(none.GetVideoFrameRate(&scale, &rate), 0u);
  EXPECT_EQ(scale, 1u);
  EXPECT_EQ(rate, 1u);
}

// The DVD and Blu-ray PCM ids do not give the sample size, so bits_per_coded_sample selects a
// plain big-endian id: 24 on DVD gives S24BE, 16 on Blu-ray gives S16BE.
TEST(KsMediaInfo, EffectiveCodecIdOfDvdAndBlurayPcm) {
  AVCodecParameters* par = avcodec_parameters_alloc();
  ASSERT_NE(par, nullptr);
  KsMediaStreamInfo s;
  s.CodecId = AV_CODEC_ID_PCM_DVD;
  par->bits_per_coded_sample = 24;
  SetEffectiveCodecId(&s, par);
  EXPECT_EQ(s.EffectiveCodecId, uint32_t(AV_CODEC_ID_PCM_S24BE));
  s.CodecId = AV_CODEC_ID_PCM_BLURAY;
  par->bits_per_coded_sample = 16;
  SetEffectiveCodecId(&s, par);
  EXPECT_EQ(s.EffectiveCodecId, uint32_t(AV_CODEC_ID_PCM_S16BE));
  // There is no plain id for 20 bits, so the result falls back to CodecId and replaces the S16BE
  // left by the previous call.
  par->bits_per_coded_sample = 20;
  SetEffectiveCodecId(&s, par);
  EXPECT_EQ(s.EffectiveCodecId, uint32_t(AV_CODEC_ID_PCM_BLURAY));
  SetEffectiveCodecId(&s, nullptr);
  EXPECT_EQ(s.EffectiveCodecId, uint32_t(AV_CODEC_ID_PCM_BLURAY));
  avcodec_parameters_free(&par);
}

TEST(CopyMediaInfo, DeepCopyWithSharedMp4Handle) {
  KsMediaInfo src;
  src.FileName = QStringLiteral("/media/a.mp4");
  src.MediaL = kProberMp4;
  src.MediaT = kFamilyMp4;
  src.MediaE = kSubTypeMp4;
  src.Duration = 1234567;
  src.C_MT1 = 223;
  src.U_Codecs = QStringLiteral("h264;aac");
  src.AllocStreams(3);
  src.VideoStreams = 1;
  src.CountedStreams = 1;
  // Only slot 1 is filled, so the copy has to keep the stream at its index, leave slot 0 null and
  // still report three slots.
  KsMediaStreamInfo* v = AddStream(src, 1, kStreamVideo, AV_CODEC_ID_H264);
  v->RawSps = {0x67, 0x42, 0x00, 0x1E};
  v->Format = {1, 2, 3};
  std::strcpy(v->Title, "Main");
  src.MatchMarks[1] = 5;
  src.Mp4Handle = NewMP4v2Handle();
  src.EnsureTwin()->MediaL = kProberFFmpeg;

  KsMediaInfo dest;
  // The target already owns a twin, so the copy must also cope with one being in place.
  dest.EnsureTwin();
  ASSERT_TRUE(CopyMediaInfo(&dest, &src));
  EXPECT_EQ(dest.FileName, src.FileName);
  EXPECT_EQ(dest.Duration, 1234567);
  EXPECT_EQ(dest.C_MT1, 223);
  EXPECT_EQ(dest.U_Codecs, src.U_Codecs);
  ASSERT_EQ(dest.StreamCount, 3u);
  EXPECT_EQ(dest.Stream(0), nullptr);
  ASSERT_NE(dest.Stream(1), nullptr);
  // A different address with equal contents shows that the stream was cloned, so clearing src
  // later cannot pull it away from dest.
  EXPECT_NE(dest.Stream(1), src.Stream(1));
  EXPECT_EQ(dest.Stream(1)->RawSps, v->RawSps);
  EXPECT_STREQ(dest.Stream(1)->Title, "Main");
  EXPECT_EQ(dest.MatchMarks[1], 0) << "match marks are not copied";
  EXPECT_EQ(dest.VideoStreams, 1);
  ASSERT_NE(dest.Twin, nullptr);
  EXPECT_EQ(dest.Twin->MediaL, kProberFFmpeg);
  // Parent must name the new owner; taken over unchanged it would still point at src.
  EXPECT_EQ(dest.Twin->Parent, &dest);

  // The copy shares the one MP4 handle; clearing one record keeps the other's open.
  ASSERT_EQ(dest.Mp4Handle, src.Mp4Handle);
  // Clear nulls src.Mp4Handle, so h keeps the pointer. A new handle starts with one reference and
  // the copy adds a second, so the probing AddRef returns 3 and is undone by Release. Once src is
  // cleared one reference remains, and the same probe returns 2.
  SMP4v2Handle* h = src.Mp4Handle;
  EXPECT_EQ(h->AddRef(), 3u);
  h->Release();
  src.Clear();
  EXPECT_EQ(src.Mp4Handle, nullptr);
  EXPECT_EQ(h->AddRef(), 2u);
  h->Release();
  EXPECT_EQ(dest.Mp4Handle, h);

  EXPECT_FALSE(CopyMediaInfo(&dest, nullptr));
  EXPECT_FALSE(CopyMediaInfo(nullptr, &src));
}

// The target owns the source here, so the values must be taken before the old twin is let go, or
// the copy would read freed memory. The twin has no twin of its own, so info ends up without one.
TEST(CopyMediaInfo, RecordTakesOverItsOwnTwin) {
  KsMediaInfo info;
  info.MediaL = kProberMp4;
  KsMediaInfo* twin = info.EnsureTwin();
  twin->MediaL = kProberFFmpeg;
  twin->MediaE = kSubTypeMp4ViaFFmpeg;
  twin->Duration = 42;
  ASSERT_TRUE(CopyMediaInfo(&info, twin));
  EXPECT_EQ(info.MediaL, kProberFFmpeg);
  EXPECT_EQ(info.MediaE, kSubTypeMp4ViaFFmpeg);
  EXPECT_EQ(info.Duration, 42);
  EXPECT_EQ(info.Twin, nullptr);
  // A twin cannot take a copy of its owner (the copy would own itself).
  KsMediaInfo owner;
  EXPECT_FALSE(CopyMediaInfo(owner.EnsureTwin(), &owner));
}

TEST(KsMediaInfo, NamesAndExtensions) {
  struct Case {
    uint8_t family;
    uint8_t sub;
    const char* name;
    const char* ext;
  };
  // The sub type refines the family: 5 with 9 is M4A, 5 with 11 is MOV. Families outside the known
  // ones, here 0 and 19, give Unknown and an empty extension.
  const Case cases[] = {
      {1, 0, "AVI", "avi"},        {2, 2, "WMA", "wma"},     {2, 1, "WMV", "wmv"},      {3, 0, "MPEG-PS", "mpg"},
      {4, 4, "BDAV M2TS", "m2ts"}, {4, 5, "MTS", "mts"},     {4, 3, "MPEG2-TS", "ts"},  {5, 9, "M4A", "m4a"},
      {5, 11, "MOV", "mov"},       {5, 14, "MP4", "mp4"},    {5, 13, "3G2", "3g2"},     {6, 0, "FLV", "flv"},
      {7, 16, "RM", "rm"},         {7, 17, "RA", "ra"},      {7, 0, "RMVB", "rmvb"},    {8, 19, "OGG", "ogg"},
      {8, 21, "OPUS", "opus"},     {8, 20, "OGM", "ogm"},    {9, 7, "WEBM", "webm"},    {9, 6, "MKV", "mkv"},
      {10, 0, "MP3", "mp3"},       {14, 0, "FLAC", "flac"},  {18, 0, "DTSHD", "dtshd"}, {0, 0, "Unknown", ""},
      {19, 0, "Unknown", ""},
  };
  for (const Case& c : cases) {
    // The int cast prints the family as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(ContainerDisplayName(c.family, c.sub), QString::fromLatin1(c.name)) << int(c.family);
    EXPECT_EQ(ContainerFileExt(c.family, c.sub), QString::fromLatin1(c.ext)) << int(c.family);
  }
}

std::vector<std::string> Av(std::initializer_list<std::string> codecArgs) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.3"};
  a.insert(a.end(), codecArgs);
  return a;
}

TEST(KsMediaInfo, FamilyFromDetector) {
  struct Case {
    std::vector<std::string> args;
    const char* ext;
    uint8_t family;
    uint8_t sub;
  };
  // mp4 and mov share their arguments, so only the container written for the extension separates
  // them. The two transport streams differ in m2ts mode, which puts 4 extra bytes before each
  // 188-byte packet. An .ogg file holding Theora video is expected as OGM, so the extension alone
  // does not settle the sub type.
  const std::vector<Case> cases = {
      {Av({"-c:v", "mpeg4"}), "mp4", kFamilyMp4, kSubTypeMp4},
      {Av({"-c:v", "mpeg4"}), "mov", kFamilyMp4, kSubTypeMov},
      {Av({"-c:v", "libvpx"}), "webm", kFamilyMatroska, kSubTypeWebm},
      {Av({"-c:v", "mpeg2video", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}), "m2ts", kFamilyMpegTs,
       kSubTypeBdavM2ts},
      {Av({"-c:v", "mpeg2video", "-f", "mpegts"}), "ts", kFamilyMpegTs, kSubTypeMpeg2Ts},
      {Av({"-c:v", "libtheora"}), "ogg", kFamilyOgg, kSubTypeOgm},
      {Av({"-c:v", "rv10"}), "rm", kFamilyRealMedia, kSubTypeRm},
      {Av({"-c:v", "wmv2"}), "wmv", kFamilyAsf, kSubTypeWmv},
      {Av({"-c:v", "flv1"}), "flv", kFamilyFlv, kSubTypeNone},
  };
  for (const Case& c : cases) {
    const std::string path = test::MakeFixture(c.args, c.ext);
    ASSERT_FALSE(path.empty());
    KsMediaInfo info;
    info.FileName = QString::fromStdString(path);
    // 99 matches no expected family or sub type, so a call that left the fields alone would fail
    // the checks.
    info.MediaT = 99;
    info.MediaE = 99;
    info.SetFamilyFromDetector();
    EXPECT_EQ(info.MediaT, c.family) << c.ext;
    EXPECT_EQ(info.MediaE, c.sub) << c.ext;
  }
  KsMediaInfo missing;
  missing.FileName = QStringLiteral("/nonexistent/file.mp3");
  // When the file is missing the family goes back to 0; neither the old value 5 nor the .mp3
  // extension serves as a guess.
  missing.MediaT = 5;
  missing.SetFamilyFromDetector();
  EXPECT_EQ(missing.MediaT, 0);
  EXPECT_EQ(missing.MediaE, 0);
}

TEST(FixTransportStreamExt, RenamesAMisnamedProgramStream) {
  test::TempDir dir;
  const QString ts = QString::fromStdString(dir.write("movie.ts", "program stream bytes"));
  // MediaT decides the new extension, not the bytes: MPEG-PS calls for .mpg. Both movie.mpg and
  // movie_n1.mpg are taken, so the numbering goes on to _n2.
  dir.write("movie.mpg", "taken");
  dir.write("movie_n1.mpg", "taken");
  KsMediaInfo info;
  info.FileName = ts;
  info.MediaT = kFamilyMpegPs;
  // Each record gets a handle of its own, so the checks below can tell whether both were dropped.
  info.Mp4Handle = NewMP4v2Handle();
  KsMediaInfo* twin = info.EnsureTwin();
  twin->FileName = ts;
  twin->MediaT = kFamilyMpegPs;
  twin->Mp4Handle = NewMP4v2Handle();
  // Called on the twin: the whole chain is renamed and loses its MP4 handles.
  ASSERT_TRUE(twin->FixTransportStreamExt());
  const QString expected = QString::fromStdString(dir.file("movie_n2.mpg"));
  EXPECT_EQ(info.FileName, expected);
  EXPECT_EQ(twin->FileName, expected);
  EXPECT_EQ(info.Mp4Handle, nullptr);
  EXPECT_EQ(twin->Mp4Handle, nullptr);
  EXPECT_TRUE(QFileInfo::exists(expected));
  EXPECT_FALSE(QFileInfo::exists(ts));
  // The file that already had the plain name must keep its content; a rename onto it would have
  // replaced it.
  EXPECT_EQ(test::ReadFileText(dir.file("movie.mpg")), "taken");
}

// Each case has its own reason to refuse, and the record is reused, so FileName and MediaT are set
// anew each time. The .m2ts name already fits its family, and .mp4 is not a transport stream name,
// whatever family is recorded.
TEST(FixTransportStreamExt, LeavesTransportStreamsAndOtherNamesAlone) {
  test::TempDir dir;
  KsMediaInfo info;
  info.FileName = QString::fromStdString(dir.write("real.m2ts", "x"));
  info.MediaT = kFamilyMpegTs;
  EXPECT_FALSE(info.FixTransportStreamExt());
  info.FileName = QString::fromStdString(dir.write("clip.mp4", "x"));
  info.MediaT = kFamilyMpegPs;
  EXPECT_FALSE(info.FixTransportStreamExt());
  info.FileName = QString::fromStdString(dir.write("odd.TP", "x"));
  info.MediaT = 0;  // unknown family: no extension to give
  EXPECT_FALSE(info.FixTransportStreamExt());
  info.FileName = QString::fromStdString(dir.file("gone.mts"));
  info.MediaT = kFamilyMp4;
  EXPECT_FALSE(info.FixTransportStreamExt()) << "a file that is not there cannot move";
  // After a failed move the record keeps the old name, so it does not point at a file that was
  // never made.
  EXPECT_EQ(info.FileName, QString::fromStdString(dir.file("gone.mts")));
}

}  // namespace
}  // namespace orv
