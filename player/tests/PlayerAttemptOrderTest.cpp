// The attempt orders of the source and splitter step and of the decoder step
// as tables: which filters the player creates, in which order, and which it
// records as in use, for the container rules, the stream checks, the rate
// limits and the "DirectShow Default" fallback. Also the source's graph name
// and the picture-size check's reading of each format block.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <cstring>

#include "player/tests/PlayerTestRig.h"

namespace orv {
namespace {

using namespace test;

const char* const kDefault = kDirectShowDefault;
const GUID kMpeg2Video = MEDIASUBTYPE_MPEG2_VIDEO;

// Picks the created filters out of the scripted log, in order and with repeats, so that a second
// attempt at the same filter shows up as a second entry. The 7 characters cut off are the word
// "create" and its space.
QStringList Creates(const QString& part) {
  QStringList out;
  for (const QString& l : ScriptedLog())
    if (l.startsWith("create ") && l.contains(part)) out << l.mid(7);
  return out;
}

// Gives each test an empty log, a scripted back end and the usual filters, and collects message
// boxes instead of showing them. The checks in TearDown apply to every test of the fixture: no
// unexpected box and no filter left alive.
class AttemptOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureUiApp();
    ScriptedLog().clear();
    InstallScriptedBackEnd(ScriptedGraphSettings{});
    RegisterUsualFilters();
    // The replacement answers "No" at once, so an open that asks something cannot block the test.
    // The old presenter is kept because the setting outlives the fixture.
    previous_ = SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString&, uint32_t) {
      boxes_ << text;
      return IDNO;
    });
  }
  void TearDown() override {
    // Must be put back before the fixture goes away, as the installed lambda holds a pointer to
    // it.
    SetMessageBoxPresenter(previous_);
    UnregisterUsualFilters();
    // A test that expects a box has to check it and empty the list itself, or it fails here.
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("\n").toStdString();
    // Catches a missing Release: a filter instance created by a test or by the player has to be
    // gone by now.
    EXPECT_EQ(LiveScriptedFilters(), 0);
  }
  IsolatedEnv env_;
  MessageBoxPresenter previous_;
  QStringList boxes_;
};

// One row of the splitter table. The file is given as a function and is made only when the row
// runs; chosen is an index into list, and the entries after it serve as the alternatives.
struct SplitterCase {
  const char* name;
  QString (*file)();
  FormatKey key;
  std::vector<QString> list;
  int chosen;
  float rate;
  int32_t openParam;
  std::vector<ScriptedPinSpec> streams;  // of both splitters
  QStringList creates;                   // splitters created, in order
  QString inUse;
  int32_t haaliRefused;
};

// Opens a file per row and compares which splitters were created with the one recorded in use. In
// the MPEG-2 row the list is LAV, Haali, default: LAV is created and refused, Haali is created
// next and stays, so both names appear in creates and only Haali in inUse.
TEST_F(AttemptOrder, SourceAndSplitter) {
  const auto pcm = AudioOut(0x0001);
  const std::vector<ScriptedPinSpec> h264Aac = H264AacStreams();
  const std::vector<ScriptedPinSpec> mpeg2 = {PinSpec("Video", PINDIR_OUTPUT, VideoOut(kMpeg2Video, 720, 576)),
                                              PinSpec("Audio", PINDIR_OUTPUT, AudioOut(0x0050))};
  const std::vector<ScriptedPinSpec> lpcm = {PinSpec("Video", PINDIR_OUTPUT, VideoOut(kVideoH264, 720, 576)),
                                             PinSpec("Audio", PINDIR_OUTPUT, pcm)};
  const std::vector<ScriptedPinSpec> tiny = {PinSpec("Video", PINDIR_OUTPUT, VideoOut(kVideoH264, 0, 0, false)),
                                             PinSpec("Audio", PINDIR_OUTPUT, AudioOut(0x0050))};
  const std::vector<ScriptedPinSpec> videoOnly = {PinSpec("Video", PINDIR_OUTPUT, VideoOut(kVideoH264, 320, 240))};
  const std::vector<ScriptedPinSpec> audioOnly = {PinSpec("Audio", PINDIR_OUTPUT, AudioOut(0x00FF))};
  const QString lav = PlayerClsid::LavSplitter, haali = PlayerClsid::HaaliSplitter, avi = PlayerClsid::AviSplitter;

  // In each row the last splitter created is the one in use, and the names before it were refused.
  // haaliRefused is 1 just in the rows where Haali was created but another splitter ended in use.
  const SplitterCase cases[] = {
      {"chosen splitter works", Mp4File, FormatKey::SplitterMP4, {haali, lav, kDefault}, 0, 1.0f, 0, h264Aac,
       {"Haali Media Splitter"}, haali, 0},
      {"LAV refused for MPEG-2 without a compatible decoder", MpegPsFile, FormatKey::SplitterMPEG2PS,
       {lav, haali, kDefault}, 0, 1.0f, 0, mpeg2, {"LAV Splitter", "Haali Media Splitter"}, haali, 0},
      {"Haali refused for LPCM in a program stream", MpegPsFile, FormatKey::SplitterMPEG2PS, {haali, lav, kDefault},
       0, 1.0f, 0, lpcm, {"Haali Media Splitter", "LAV Splitter"}, lav, 1},
      {"Haali refused for a 0 x 0 H.264 picture", MpegPsFile, FormatKey::SplitterMPEG2PS, {haali, lav, kDefault}, 0,
       1.0f, 0, tiny, {"Haali Media Splitter", "LAV Splitter"}, lav, 1},
      {"Haali refused: PCM announced, no audio stream", MpegPsFile, FormatKey::SplitterMPEG2PS,
       {haali, lav, kDefault}, 0, 1.0f, 2, videoOnly, {"Haali Media Splitter", "LAV Splitter"}, lav, 1},
      {"H.265 file refuses a splitter without video", Mp4File, FormatKey::SplitterMP4, {lav, haali, kDefault}, 0,
       1.0f, 1, audioOnly,
       // both refuse; the graph manager renders the source and its splitter is recorded by name
       {"LAV Splitter", "Haali Media Splitter", "LAV Splitter"}, lav, 1},
      {"DirectShow Default chosen", Mp4File, FormatKey::SplitterMP4, {kDefault, lav}, 0, 1.0f, 0, h264Aac,
       {"LAV Splitter"}, lav, 0},
      {"AVI Splitter not tried above rate 1.00", AviFile, FormatKey::SplitterAVI, {avi, lav, kDefault}, 0, 2.0f, 0,
       h264Aac, {"LAV Splitter"}, lav, 0},
      {"AVI Splitter at rate 1.00", AviFile, FormatKey::SplitterAVI, {avi, lav, kDefault}, 0, 1.0f, 0, h264Aac,
       {"AVI Splitter"}, avi, 0},
  };
  for (const SplitterCase& c : cases) {
    // Registered inside the loop because the streams change from row to row. All three splitters
    // offer the same ones, so a different outcome comes from the player's rules and not from the
    // file.
    ScriptedFilterSpec l = SplitterSpec(PlayerClsid::LavSplitter, "LAV Splitter", c.streams);
    ScriptedFilterSpec h = SplitterSpec(PlayerClsid::HaaliSplitter, "Haali Media Splitter", c.streams);
    h.merit = MERIT_UNLIKELY;
    ScriptedFilterSpec a = SplitterSpec(PlayerClsid::AviSplitter, "AVI Splitter", c.streams);
    // DirectShow leaves filters of this merit out of its automatic search, so an AVI Splitter in
    // the log points to the player's own attempt.
    a.merit = MERIT_DO_NOT_USE;
    RegisterScriptedFilter(l);
    RegisterScriptedFilter(h);
    RegisterScriptedFilter(a);
    SDXMediaPlayClass player(1);
    // Waits return at once, so retries cost no test time.
    player.SleepFn = [](int) {};
    player.AutoPlay = false;
    player.Rate = c.rate;
    // The cast is unchecked and holds only while the player's own choice object is a
    // ListFilterChoice.
    auto& choice = *static_cast<ListFilterChoice*>(player.OwnedFilterChoice());
    choice.SetList(c.key, c.list, c.chosen);
    // Names no particular MPEG-2 decoder, which is the condition the LAV refusal row depends on.
    choice.SetList(FormatKey::VideoMPEG2, {kDefault}, 0);
    // Cleared after the set-up, so the log read below covers Open alone.
    ScriptedLog().clear();
    EXPECT_TRUE(player.Open(c.file(), c.openParam, false)) << c.name;
    EXPECT_EQ(Creates("Splitter"), c.creates) << c.name;
    EXPECT_EQ(player.SplitterClsidInUse, c.inUse) << c.name;
    EXPECT_EQ(player.HaaliRefused, c.haaliRefused) << c.name;
    EXPECT_EQ(player.KeepAudioRenderer, c.inUse == avi) << c.name;
    player.Close(0);
  }
}

// One row of the decoder table. The first entry of list is always the chosen one; lavFails makes
// the creation of LAV Video Decoder fail, and such a failed attempt still counts in creates.
struct DecoderCase {
  const char* name;
  QString (*file)();
  FormatKey key;
  std::vector<QString> list;
  float rate;
  bool lavFails;
  QStringList creates;  // video decoders created, in order
  QString inUse;
};

// Varies the video decoder list, the rate and the failure of LAV while the rest of the graph stays
// the same. With LAV failing as first choice, the log shows LAV and then the other decoder, and
// only the other is recorded in use.
TEST_F(AttemptOrder, VideoDecoder) {
  ScriptedFilterSpec limited = DecoderSpec(ClsidOf(PlayerClsid::RateLimitedVideoDecoder), "Rate Limited Decoder",
                                           MEDIATYPE_Video, Plain(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
  // Keeps the automatic search away from this decoder, so it can enter the graph only when the
  // player picks it from the list.
  limited.merit = MERIT_DO_NOT_USE;
  RegisterScriptedFilter(limited);
  // An ASF Reader for the Windows Media file: source and splitter in one.
  ScriptedFilterSpec reader;
  reader.clsid = ClsidOf(PlayerClsid::AsfReader);
  reader.name = "WM ASF Reader";
  reader.fileSource = true;
  reader.pins = {PinSpec("Raw Video 0", PINDIR_OUTPUT, VideoOut(FourCCGuid(MakeFourCC('W', 'M', 'V', '2')), 64, 48)),
                 PinSpec("Raw Audio 1", PINDIR_OUTPUT, AudioOut(0x0161))};
  RegisterScriptedFilter(reader);

  const QString lavV = PlayerClsid::LavVideoDecoder, other = kOtherVideoDecoderText, wmv = PlayerClsid::WmVideoDmo,
                lim = PlayerClsid::RateLimitedVideoDecoder;
  // In the row with the WMVideo DMO chosen, LAV appears three times: as alternative 1 before the
  // DMO, again after it, and once in the graph manager's search. All three fail, so inUse is
  // empty. The DMO attempts themselves leave no entry that the "Decoder" filter catches.
  const DecoderCase cases[] = {
      {"chosen decoder", Mp4File, FormatKey::VideoH264, {lavV, other, kDefault}, 1.0f, false, {"LAV Video Decoder"}, lavV},
      {"chosen fails, alternative 1", Mp4File, FormatKey::VideoH264, {lavV, other, kDefault}, 1.0f, true,
       {"LAV Video Decoder", "Other Video Decoder"}, other},
      {"DirectShow Default: the graph inserts one", Mp4File, FormatKey::VideoH264, {kDefault, other}, 1.0f, false,
       {"LAV Video Decoder"}, lavV},
      {"WMVideo DMO chosen without the ASF Reader: alternative 1 first, then the DMO, then alternative 1",
       Mp4File, FormatKey::VideoH264, {wmv, lavV, kDefault}, 1.0f, true,
       // the graph manager's own search for a decoder tries LAV Video Decoder once more
       {"LAV Video Decoder", "LAV Video Decoder", "LAV Video Decoder"}, QString()},
      {"rate-limited decoder refused above rate 1.00", Mp4File, FormatKey::VideoH264, {lim, lavV, kDefault}, 2.0f,
       false, {"LAV Video Decoder"}, lavV},
      {"rate-limited decoder at rate 1.00", Mp4File, FormatKey::VideoH264, {lim, lavV, kDefault}, 1.0f, false,
       {"Rate Limited Decoder"}, lim},
      {"ASF Reader: the WMVideo DMO first, then the chosen decoder", AsfFile, FormatKey::VideoWMV, {lavV, kDefault},
       1.0f, false, {"LAV Video Decoder"}, lavV},
  };
  for (const DecoderCase& c : cases) {
    ScriptedFilterSpec dec = DecoderSpec(ClsidOf(PlayerClsid::LavVideoDecoder), "LAV Video Decoder", MEDIATYPE_Video,
                                         Plain(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    // Differs by row, which is why this decoder is registered again each time.
    dec.failCreate = c.lavFails;
    RegisterScriptedFilter(dec);
    SDXMediaPlayClass player(1);
    player.SleepFn = [](int) {};
    player.AutoPlay = false;
    player.Rate = c.rate;
    auto& choice = *static_cast<ListFilterChoice*>(player.OwnedFilterChoice());
    // Fixes the MP4 splitter to LAV, so that splitter rules cannot disturb the decoder order.
    choice.SetList(FormatKey::SplitterMP4, {PlayerClsid::LavSplitter, kDefault}, 0);
    choice.SetList(c.key, c.list, 0);
    ScriptedLog().clear();
    ASSERT_TRUE(player.Open(c.file(), 0, false)) << c.name;
    EXPECT_EQ(Creates("Decoder").filter("Audio").size(), 1) << c.name;  // the audio decoder the graph inserts
    // Drops the audio decoder wherever it came in the log and keeps the order of the video
    // attempts.
    QStringList video;
    for (const QString& s : Creates("Decoder"))
      if (!s.contains("Audio")) video << s;
    EXPECT_EQ(video, c.creates) << c.name;
    EXPECT_EQ(player.VideoDecoderClsidInUse, c.inUse) << c.name;
    EXPECT_EQ(player.UsesAsfReader, c.key == FormatKey::VideoWMV) << c.name;
    // Without a video decoder the picture cannot play: the open says so once
    // and the sound plays on.
    if (c.inUse.isEmpty()) {
      // Has to stop the test on a wrong count, since the next line reads the first box.
      ASSERT_EQ(boxes_.size(), 1) << c.name;
      EXPECT_TRUE(boxes_[0].contains(QStringLiteral("video ("))) << boxes_[0].toStdString();
      // This box was expected; left in the list it would fail TearDown.
      boxes_.clear();
    }
    player.Close(0);
  }
}

// A longer name is cut to exactly 40 characters: the first 21, five dots and the last 14. The
// 41-character name loses the six characters "vwxyz0" and gets five dots in their place.
TEST(PlayerNames, SourceNameIsShortenedAtFortyCharacters) {
  const QString forty = QString(36, 'x') + ".mp4";
  struct Case {
    QString file;
    QString shown;
  } cases[] = {
      {"/media/a/short.mp4", "short.mp4"},
      {"/m/" + forty, forty},  // exactly 40 characters stay whole
      {"/m/abcdefghijklmnopqrstuvwxyz0123456789A.mkv", "abcdefghijklmnopqrstu.....123456789A.mkv"},  // 41
      {"/m/" + QString(100, 'y') + "-tail.part1.mp4", QString(21, 'y') + ".....tail.part1.mp4"},
  };
  for (const Case& c : cases) EXPECT_EQ(SDXMediaPlayClass::SourceDisplayName(c.file), c.shown);
}

// The code is matched in all capitals or all small letters, so "MP42" and "mpg4" are refined while
// the mixed "Mp43" leaves the class as it was. A class that is no such DMO, as in the LAV row,
// passes through unchanged whatever the code.
TEST(PlayerNames, DmoRefinementByFourCc) {
  struct Case {
    const char* text;
    const char* fourcc;
    const char* result;
  } cases[] = {{PlayerClsid::WmVideoDmo, "MSS2", PlayerClsid::ScreenVideoDmo},
               {PlayerClsid::WmVideoDmo, "mss1", PlayerClsid::ScreenVideoDmo},
               {PlayerClsid::WmVideoDmo, "WMV3", PlayerClsid::WmVideoDmo},
               {PlayerClsid::Mpeg4sDmo, "MP42", PlayerClsid::MsMpeg4Dmo},
               {PlayerClsid::Mpeg4sDmo, "mpg4", PlayerClsid::MsMpeg4Dmo},
               {PlayerClsid::Mpeg4sDmo, "MP43", PlayerClsid::MsMpeg4v3Dmo},
               {PlayerClsid::Mpeg4sDmo, "Mp43", PlayerClsid::Mpeg4sDmo},
               {PlayerClsid::LavVideoDecoder, "MP43", PlayerClsid::LavVideoDecoder}};
  for (const Case& c : cases) {
    uint32_t cc = MakeFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
    EXPECT_EQ(SDXMediaPlayClass::RefineDmoClsid(c.text, cc), c.result) << c.fourcc;
  }
  EXPECT_TRUE(SDXMediaPlayClass::IsDecoderDmo(PlayerClsid::Mp3Dmo));
  // The screen class does not count here although refinement can yield it, so a refined text may
  // get another answer than the one it came from.
  EXPECT_FALSE(SDXMediaPlayClass::IsDecoderDmo(PlayerClsid::ScreenVideoDmo));
}

// The picture-size check reads the bitmap header at byte 48 or 72 only from a
// block at least as long as its structure: 88 (VIDEOINFOHEADER), 104
// (MPEG1VIDEOINFO), 112 (VIDEOINFOHEADER2), 136 (MPEG2VIDEOINFO).
TEST_F(AttemptOrder, PictureSizeCheckReadsEachBlockAtItsOffset) {
  // Each format comes with a picture that fails at full length and the same picture in a block one
  // byte shorter, which passes because its header is not read. The rows 100 x 99 and 100 x 100 sit
  // on either side of the size limit.
  struct Case {
    GUID format;
    uint32_t size;
    uint32_t bmi;
    int32_t w, h;
    HRESULT expected;
  } cases[] = {{FORMAT_VideoInfo, 88, 48, 64, 48, E_FAIL},      {FORMAT_VideoInfo, 87, 48, 64, 48, S_OK},
               {FORMAT_VideoInfo, 88, 48, 320, 240, S_OK},     {FORMAT_MPEGVideo, 104, 48, 0, 0, E_FAIL},
               {FORMAT_MPEGVideo, 103, 48, 0, 0, S_OK},        {FORMAT_VideoInfo2, 112, 72, 100, 99, E_FAIL},
               {FORMAT_VideoInfo2, 111, 72, 100, 99, S_OK},    {FORMAT_VideoInfo2, 112, 72, 100, 100, S_OK},
               {FORMAT_MPEG2Video, 136, 72, 1920, 0, E_FAIL},  {FORMAT_MPEG2Video, 135, 72, 1920, 0, S_OK}};
  for (const Case& c : cases) {
    std::vector<uint8_t> block(c.size, 0);
    // Width and height end 12 bytes into the bitmap header. The largest need is 72 + 12 = 84
    // bytes, so even the shortened blocks carry the picture size, and their S_OK comes from the
    // length rule and not from absent data.
    if (c.bmi + 12 <= c.size) {
      std::memcpy(block.data() + c.bmi + 4, &c.w, 4);
      std::memcpy(block.data() + c.bmi + 8, &c.h, 4);
    }
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = kVideoH264;
    mt.formattype = c.format;
    mt.cbFormat = c.size;
    // Only borrowed: the vector owns the bytes and has to outlive the uses of mt.
    mt.pbFormat = block.data();
    MediaTypeList types;
    types.Add(mt);
    ScriptedFilterSpec s;
    s.clsid = ClsidOf(PlayerClsid::HaaliSplitter);
    s.name = "Haali Media Splitter";
    s.pins = {PinSpec("Video", PINDIR_OUTPUT, types)};
    RegisterScriptedFilter(s);
    IBaseFilter* f = nullptr;
    // The filter is made without a graph or an open file, because the check needs nothing but its
    // output pin.
    ASSERT_EQ(CreateFilterInstance(s.clsid, &f), S_OK);
    SDXMediaPlayClass player(1);
    // Kinds 3 and 8 run the check; kind 7 skips it, so even a picture that fails elsewhere gives
    // S_OK there.
    for (int32_t kind : {3, 8, 7}) {
      player.ContainerKind = kind;
      EXPECT_EQ(player.CheckH264PictureSize(f), kind == 7 ? S_OK : c.expected) << c.size << " " << kind;
    }
    // The test holds this reference itself, and TearDown counts filters still alive.
    f->Release();
  }
}

// The stream checks count the streams of the splitter at hand: a stream choice
// kept across a re-open is honoured although Close has set the counts to 0.
TEST_F(AttemptOrder, KeptStreamChoiceIsCheckedAgainstTheNewSplitter) {
  ScriptedFilterSpec s;
  s.clsid = ClsidOf(PlayerClsid::HaaliSplitter);
  s.name = "Haali Media Splitter";
  // The order of the pins matters: audio choices count from 0 over the audio pins alone, so 0 is
  // "Audio 1" and 1 is "Audio 2".
  s.pins = {PinSpec("Video", PINDIR_OUTPUT, VideoOut(kVideoH264, 320, 240)),
            PinSpec("Audio 1", PINDIR_OUTPUT, AudioOut(0x0050)), PinSpec("Audio 2", PINDIR_OUTPUT, AudioOut(0x0001))};
  RegisterScriptedFilter(s);
  IBaseFilter* f = nullptr;
  ASSERT_EQ(CreateFilterInstance(s.clsid, &f), S_OK);
  SDXMediaPlayClass player(1);
  // No file is opened, so the stored count is 0, as after Close. A range check against it would
  // reject choice 1; the answer below therefore has to come from the filter's own pins.
  ASSERT_EQ(player.AudioStreamCount, 0);
  player.AudioStreamChoice = 1;
  EXPECT_EQ(player.GetSelectedStreamType(f, false), 907);  // the PCM stream, as LPCM
  // A valid choice must survive the query, or a re-open would lose the user's stream.
  EXPECT_EQ(player.AudioStreamChoice, 1);
  // Two audio pins allow 0 and 1. The value 2 is answered as stream 0, and the corrected choice is
  // written back to the player.
  player.AudioStreamChoice = 2;  // beyond the streams: the first
  EXPECT_EQ(player.GetSelectedStreamType(f, false), 904);
  EXPECT_EQ(player.AudioStreamChoice, 0);
  EXPECT_EQ(player.GetSelectedStreamType(f, true), 1);
  f->Release();
}

}  // namespace
}  // namespace orv
