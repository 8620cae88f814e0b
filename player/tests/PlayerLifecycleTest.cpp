// The player on the scripted graph: the state sequence and owner notices of
// open, play, pause, stop, end of media, reopen and close; the steps of a
// graph build; the failure boxes; the stream menu; and the faults mended on
// the way (kept stream choice, exact file name, stale device class id, the
// closing seek of a file of unknown length).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "player/tests/PlayerTestRig.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using test::PlayerRecorder;

class PlayerScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    ScriptedLog().clear();
    InstallScriptedBackEnd(ScriptedGraphSettings{});
    test::RegisterUsualFilters();
    // No test waits for a click: a box nobody expected is recorded and answered No.
    previous_ = SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString&, uint32_t) {
      unexpectedBoxes_ << text;
      return IDNO;
    });
  }
  void TearDown() override {
    SetMessageBoxPresenter(previous_);
    EXPECT_TRUE(unexpectedBoxes_.isEmpty()) << unexpectedBoxes_.join("\n").toStdString();
    test::UnregisterUsualFilters();
    SetAudioRendererDeviceSource(nullptr);
    EXPECT_EQ(LiveScriptedGraphs(), 0);
    EXPECT_EQ(LiveScriptedFilters(), 0);
  }
  ListFilterChoice& Choice(SDXMediaPlayClass& p) { return *static_cast<ListFilterChoice*>(p.OwnedFilterChoice()); }
  void ChooseLav(SDXMediaPlayClass& p) {
    Choice(p).SetList(FormatKey::SplitterMP4, {PlayerClsid::LavSplitter, PlayerClsid::HaaliSplitter, kDirectShowDefault}, 0);
    Choice(p).SetList(FormatKey::VideoH264, {PlayerClsid::LavVideoDecoder, kDirectShowDefault}, 0);
    Choice(p).SetList(FormatKey::AudioAAC, {PlayerClsid::LavAudioDecoder, kDirectShowDefault}, 0);
  }
  static void Events() { QCoreApplication::processEvents(); }
  test::IsolatedEnv env_;
  MessageBoxPresenter previous_;
  QStringList unexpectedBoxes_;
};

// Before the picture size is read the build waits for the player's renderer
// to know it: not at all when it knows it at once (or can never tell), never
// longer than 300 ms.
TEST_F(PlayerScripted, TheBuildWaitsForThePictureSizeInsteadOfAFixedPause) {
  struct Row {
    int width;
    QList<int> waits;
  } rows[] = {{320, {}}, {0, {}}, {1, QList<int>(30, 10)}};
  for (const Row& r : rows) {
    ScriptedSettings().videoWidth = r.width;
    ScriptedSettings().videoHeight = r.width > 1 ? 240 : r.width;
    SDXMediaPlayClass player(1);
    player.RendererWanted = 4099;  // the player adds the renderer itself
    player.AutoPlay = false;
    ChooseLav(player);
    QList<int> waits;
    player.SleepFn = [&](int ms) { waits << ms; };
    ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
    ASSERT_NE(player.VideoRenderer, nullptr);
    EXPECT_EQ(waits, r.waits) << "width " << r.width;
    player.Close(0);
  }
  ScriptedSettings() = ScriptedGraphSettings{};
}

TEST_F(PlayerScripted, StateSequenceAndNoticesOfTheLifecycle) {
  const QString file = test::Mp4File();
  SDXMediaPlayClass player(1);
  QLabel status;
  player.StatusLabel = &status;
  player.PlayOnFromSelStart = false;
  ChooseLav(player);
  PlayerRecorder rec(player);

  struct Step {
    const char* what;
    std::function<void()> run;
    QStringList notices;
  } steps[] = {
      {"open with autoplay", [&] { EXPECT_TRUE(player.Open(file, 0, false)); },
       // the close of nothing: no pause, no aspect notice
       {"selection", "state 0", "procamp 0",
        // building, the duration known, the colour controls the graph's own
        // renderer does not take (no renderer of the player's to wait for)
        "state 6", "selection", "procamp 2",
        // opened, stopped, playing: the stopped graph has settled, autoplay waits for
        // nothing; every Play draws the selection bars first
        "state 7", "state 1", "selection", "state 5"}},
      {"pause", [&] { EXPECT_TRUE(player.Pause(false)); }, {"state 4"}},
      {"pause again does nothing", [&] { EXPECT_TRUE(player.Pause(false)); }, {}},
      {"play", [&] { EXPECT_TRUE(player.Play()); }, {"selection", "state 5"}},
      {"stop", [&] { EXPECT_TRUE(player.Stop(1, false, false)); }, {"state 1"}},
      {"play to the end", [&] {
         EXPECT_TRUE(player.Play());
         AdvanceScriptedClock(10500);
         Events();
       },
       // the graph's own state changes are the player's requests: no extra notices
       {"selection", "state 5", "state 2", "seeked", "state 3", "ended"}},
      // the graph let go of the file when the player released it: no pause before the reopen
      {"reopen", [&] { player.Reopen(); },
       {"selection", "state 0", "aspect 0 0", "procamp 0", "state 6", "selection", "procamp 2",
        "state 7", "state 1", "selection", "state 5", "reopened"}},
      // a playing file is stopped first
      {"close", [&] { player.Close(0); }, {"state 1", "selection", "state 0", "aspect 0 0", "procamp 0"}},
      {"close again", [&] { player.Close(0); }, {"selection", "state 0", "procamp 0"}},
  };
  for (Step& s : steps) {
    s.run();
    Events();
    EXPECT_EQ(rec.take(), s.notices) << s.what;
  }
  EXPECT_TRUE(rec.boxes.isEmpty());
}

// Closing waits for the graph to let go of the file, not for a fixed while:
// not at all when the player held the graph's last reference; while someone
// else still holds it, until they let go, at most 300 ms before another file
// opens and 10 ms otherwise.
TEST_F(PlayerScripted, CloseWaitsForTheGraphToBeLetGoNotForAFixedPause) {
  const QString file = test::Mp4File();
  struct Row {
    const char* what;
    int closeMode;
    int heldForWaits;  // -1: never let go during the close
    QList<int> waits;
  } rows[] = {
      {"only the player holds the graph", 1, 0, {}},
      {"another holder lets go after three polls", 1, 3, {10, 10, 10}},
      {"another holder keeps it: reopening waits 300 ms at most", 1, -1, QList<int>(30, 10)},
      {"another holder keeps it: closing waits 10 ms at most", 0, -1, {10}},
  };
  for (const Row& r : rows) {
    SDXMediaPlayClass player(1);
    ChooseLav(player);
    player.AutoPlay = false;
    ASSERT_TRUE(player.Open(file, 0, false));
    IGraphBuilder* other = r.heldForWaits != 0 ? player.Graph : nullptr;
    if (other) other->AddRef();
    QList<int> waits;
    player.SleepFn = [&](int ms) {
      waits << ms;
      if (other && waits.size() == r.heldForWaits) SafeRelease(other);
    };
    const int before = LiveScriptedGraphs();
    player.Close(r.closeMode);
    EXPECT_EQ(waits, r.waits) << r.what;
    EXPECT_EQ(player.Graph, nullptr) << r.what;
    // The player's own reference is gone: the graph lives on only with its other holder.
    EXPECT_EQ(LiveScriptedGraphs(), before - (other ? 0 : 1)) << r.what;
    SafeRelease(other);
    EXPECT_EQ(LiveScriptedGraphs(), before - 1) << r.what;
  }
}

TEST_F(PlayerScripted, StatusLabelShowsTheNameOnlyWhileAFileIsOpen) {
  const QString file = test::Mp4File();
  SDXMediaPlayClass player(1);
  QLabel status;
  player.StatusLabel = &status;
  player.SleepFn = [](int) {};
  std::vector<QString> duringOpen;
  player.OnStateChange = [&](SDXMediaPlayClass*, int32_t code) {
    if (code == 6) duringOpen.push_back(status.text());
  };
  ASSERT_TRUE(player.Open(file, 0, false)) << ScriptedLog().join("\n").toStdString();
  EXPECT_EQ(duringOpen, std::vector<QString>{QString()});
  EXPECT_EQ(status.text(), QFileInfo(file).fileName() + " : Playing...");
  player.Pause(false);
  EXPECT_EQ(status.text(), QFileInfo(file).fileName() + " : Paused");
  player.StatusShowsFileName = false;
  player.Stop(1, false, false);
  EXPECT_EQ(status.text(), "Stopped");
  player.Close(0);
  EXPECT_EQ(status.text(), QString());
}

TEST_F(PlayerScripted, GraphBuildingStepsWithTheChosenFilters) {
  const QString file = test::Mp4File();
  const QString src = "Source : " + QFileInfo(file).fileName();
  SDXMediaPlayClass player(1);
  player.AutoPlay = false;
  player.SleepFn = [](int) {};
  player.RendererWanted = 4099;  // the player adds the renderer itself
  ChooseLav(player);
  ASSERT_TRUE(player.Open(file, 0, false));
  const QStringList expected = {
      "create Video Renderer", "add Video Renderer.",
      "add " + src,
      "create LAV Splitter", "add LAV Splitter.", "connect " + src + ".Output -> LAV Splitter..In",
      "create LAV Video Decoder", "add LAV Video Decoder.", "connect LAV Splitter..Video -> LAV Video Decoder..In",
      "connect LAV Video Decoder..Out -> Video Renderer..In",
      "create LAV Audio Decoder", "add LAV Audio Decoder.", "connect LAV Splitter..Audio -> LAV Audio Decoder..In",
      "create Default Audio Renderer", "add Default Audio Renderer",
      "connect LAV Audio Decoder..Out -> Default Audio Renderer.In"};
  EXPECT_EQ(ScriptedLog(), expected);
  EXPECT_EQ(player.SplitterClsidInUse, PlayerClsid::LavSplitter);
  EXPECT_EQ(player.VideoDecoderClsidInUse, PlayerClsid::LavVideoDecoder);
  EXPECT_EQ(player.AudioDecoderClsidInUse, PlayerClsid::LavAudioDecoder);
  EXPECT_EQ(player.VideoSubtypeKind, 1);
  EXPECT_EQ(player.AudioSubtypeKind, 905);
  EXPECT_EQ(player.VideoStreamCount, 1);
  EXPECT_EQ(player.AudioStreamCount, 1);
  ASSERT_EQ(player.StreamInfoCount, 2);
  EXPECT_EQ(player.StreamInfoText[0], "H264  320x240 25.000 fps");
  EXPECT_EQ(player.StreamInfoText[1], "AAC  48000hz 2channels ");
  // the renderer the graph manager inserted is adopted by its name
  ASSERT_NE(player.AudioRenderer, nullptr);
  EXPECT_EQ(FilterName(player.AudioRenderer), "Default Audio Renderer");
  EXPECT_TRUE(player.IsSplitterAsChosen());
  EXPECT_TRUE(player.IsVideoDecoderAsChosen());
  Choice(player).SetList(FormatKey::SplitterMP4, {PlayerClsid::LavSplitter, PlayerClsid::HaaliSplitter, kDirectShowDefault}, 1);
  EXPECT_FALSE(player.IsSplitterAsChosen());
  player.Close(0);
}

TEST_F(PlayerScripted, RefusedConnectionMovesOnToTheNextSplitter) {
  ScriptedFilterSpec haali = test::SplitterSpec(PlayerClsid::HaaliSplitter, "Haali Media Splitter", test::H264AacStreams());
  haali.pins[0].refuseConnects = 1000;
  haali.merit = MERIT_DO_NOT_USE;
  RegisterScriptedFilter(haali);
  const QString file = test::Mp4File();
  const QString src = "Source : " + QFileInfo(file).fileName();
  SDXMediaPlayClass player(1);
  player.AutoPlay = false;
  player.SleepFn = [](int) {};
  player.RendererWanted = 4099;  // the player adds the renderer itself
  ChooseLav(player);
  Choice(player).SetList(FormatKey::SplitterMP4, {PlayerClsid::LavSplitter, PlayerClsid::HaaliSplitter, kDirectShowDefault}, 1);
  ASSERT_TRUE(player.Open(file, 0, false));
  const QStringList& log = ScriptedLog();
  // The chosen Haali Media Splitter refuses every type the source offers ...
  const QStringList expected = {"create Video Renderer", "add Video Renderer.", "add " + src,
                                "create Haali Media Splitter", "add Haali Media Splitter.",
                                "connect " + src + ".Output -> Haali Media Splitter..In refused",
                                "connect " + src + ".Output -> Haali Media Splitter..In refused"};
  EXPECT_EQ(log.mid(0, expected.size()), expected);
  // ... (the graph manager's own search for something to put between fails too),
  // so the attempt takes it out and the next candidate is connected.
  const auto removed = log.indexOf("remove Haali Media Splitter.");
  const auto added = log.lastIndexOf("add LAV Splitter.");
  ASSERT_GT(removed, 0);
  EXPECT_GT(added, removed);
  EXPECT_TRUE(log.contains("connect " + src + ".Output -> LAV Splitter..In"));
  EXPECT_EQ(player.SplitterClsidInUse, PlayerClsid::LavSplitter);
  IBaseFilter* gone = nullptr;
  EXPECT_FALSE(player.FindFilterByClsid(PlayerClsid::HaaliSplitter, &gone));
  player.Close(0);
}

TEST_F(PlayerScripted, FaultInsideADecoderEndsTheBuildAndAsksForARestartLater) {
  ScriptedFilterSpec dec = test::DecoderSpec(test::ClsidOf(PlayerClsid::LavVideoDecoder), "LAV Video Decoder",
                                             MEDIATYPE_Video, test::Plain(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
  dec.pins[0].throwOnConnect = true;
  RegisterScriptedFilter(dec);
  const QString file = test::Mp4File();
  SDXMediaPlayClass player(1);
  ChooseLav(player);
  PlayerRecorder rec(player);
  EXPECT_FALSE(player.Open(file, 0, false));
  EXPECT_EQ(player.StateCode, 0);
  EXPECT_TRUE(player.FilterFaultSeen);
  ASSERT_EQ(rec.boxes.size(), 2);
  EXPECT_EQ(rec.boxes[0],
            "[Player|10] Important exception happened to splitter (or video) filter. \r\n\r\n"
            "Please, change splitter (or video) filter for this media file. \r\n\r\n"
            "Current media type : MP4  H264\r\n"
            "Current splitter filter : LAV Splitter\r\n"
            "Current video filter : LAV Video Decoder");
  EXPECT_EQ(rec.boxes[1], "[Player|40] This program need re-running because of previous important error.");
  // A later failed open shows only the restart box, also with open errors switched off.
  rec.boxes.clear();
  player.ShowOpenErrors = false;
  EXPECT_FALSE(player.Open(file + ".missing", 0, false));
  EXPECT_EQ(rec.boxes, QStringList{"[Player|40] This program need re-running because of previous important error."});
  bool restart = true;
  EXPECT_TRUE(player.ShowRestartMessage("Title", &restart));
  EXPECT_FALSE(restart);  // the recorder answers No
}

TEST_F(PlayerScripted, FaultWhileTheGraphRendersTheSourceShowsTheFilterBox) {
  ScriptedFilterSpec lav = test::SplitterSpec(PlayerClsid::LavSplitter, "LAV Splitter", test::H264AacStreams());
  lav.pins[0].throwOnConnect = true;
  RegisterScriptedFilter(lav);
  const QString file = test::Mp4File();
  SDXMediaPlayClass player(1);
  PlayerRecorder rec(player);
  EXPECT_FALSE(player.Open(file, 0, false));
  EXPECT_TRUE(player.FilterFaultSeen);
  EXPECT_EQ(rec.boxes, (QStringList{"[Player|10] Important exception happened to filter.",
                                    "[Player|40] This program need re-running because of previous important error."}));
}

TEST_F(PlayerScripted, FailedOpenNamesTheFileAndAsksForFiltersWhenAListIsEmpty) {
  UnregisterScriptedFilter(test::ClsidOf(PlayerClsid::LavSplitter));
  UnregisterScriptedFilter(test::ClsidOf(PlayerClsid::HaaliSplitter));
  const QString file = test::Mp4File();
  SDXMediaPlayClass player(1);
  PlayerRecorder rec(player);
  Choice(player).SetList(FormatKey::SplitterMP4, {kDirectShowDefault}, 0);
  EXPECT_FALSE(player.Open(file, 0, false));
  EXPECT_FALSE(player.HasSplitterChoice);
  EXPECT_FALSE(player.FiltersAvailable);
  EXPECT_EQ(rec.boxes, QStringList{"[|40] " + file + "\r\n\r\nFail to open the file.\r\n\r\nPlease, install filters."});
  rec.boxes.clear();
  Choice(player).SetList(FormatKey::SplitterMP4, {PlayerClsid::LavSplitter, kDirectShowDefault}, 0);
  EXPECT_FALSE(player.Open(file, 0, false));
  EXPECT_EQ(rec.boxes, QStringList{"[|40] " + file + "\r\n\r\nFail to open the file."});
  rec.boxes.clear();
  player.ShowOpenErrors = false;
  EXPECT_FALSE(player.Open(file, 0, false));
  EXPECT_TRUE(rec.boxes.isEmpty());
  EXPECT_FALSE(player.Open(QString(), 0, false));
  EXPECT_EQ(player.StateCode, 0);
}

TEST_F(PlayerScripted, FileWithoutAudioDropsTheUnusedAudioRenderer) {
  RegisterScriptedFilter(test::SplitterSpec(PlayerClsid::LavSplitter, "LAV Splitter",
                                            {test::PinSpec("Video", PINDIR_OUTPUT, test::VideoOut(test::kVideoH264, 320, 240))}));
  ScriptedFilterSpec dev = test::DecoderSpec(test::kDefaultAudioRenderer, "Speakers", MEDIATYPE_Audio, MediaTypeList());
  dev.pins.pop_back();
  std::vector<AudioRendererDevice> devices(1);
  devices[0].friendlyName = "Speakers";
  devices[0].clsid = test::kDefaultAudioRenderer;
  devices[0].create = [](IBaseFilter** f) { return CreateFilterInstance(test::kDefaultAudioRenderer, f); };
  SetAudioRendererDeviceSource([devices] { return devices; });
  const QString file = test::Mp4File();
  SDXMediaPlayClass player(1);
  player.AutoPlay = false;
  player.SleepFn = [](int) {};
  player.AudioDeviceIndex = 1;
  ChooseLav(player);
  ASSERT_TRUE(player.Open(file, 0, false));
  EXPECT_TRUE(ScriptedLog().contains("add Speakers."));
  EXPECT_TRUE(ScriptedLog().contains("remove Speakers."));
  EXPECT_EQ(player.AudioRenderer, nullptr);
  EXPECT_EQ(player.AudioRendererClsid, "{5C0A0D10-0001-0002-0102-030405060708}");
  EXPECT_EQ(player.AudioStreamCount, 0);
  EXPECT_EQ(player.AudioSubtypeKind, -1);
  player.Close(0);
}

TEST_F(PlayerScripted, AudioDeviceByPositionAndClassIdKeptBeyondTheLast) {
  std::vector<AudioRendererDevice> devices(3);
  for (int i = 0; i < 3; ++i) {
    devices[static_cast<size_t>(i)].friendlyName = i == 1 ? QString() : QStringLiteral("Device %1").arg(i);
    devices[static_cast<size_t>(i)].create = [](IBaseFilter** f) { return CreateFilterInstance(test::kDefaultAudioRenderer, f); };
  }
  SetAudioRendererDeviceSource([devices] { return devices; });
  SDXMediaPlayClass player(1);
  player.AudioDeviceIndex = 2;
  player.AddAudioRenderer(false);
  EXPECT_EQ(player.AudioRendererClsid, "{5C0A0D10-0001-0002-0102-030405060708}");
  EXPECT_EQ(player.AudioRenderer, nullptr);
  player.AudioDeviceIndex = 5;
  player.AddAudioRenderer(false);
  EXPECT_EQ(player.AudioRendererClsid, "{5C0A0D10-0001-0002-0102-030405060708}");
  EXPECT_EQ(player.AudioRenderer, nullptr);
  player.AudioDeviceIndex = 0;
  player.AddAudioRenderer(false);
  EXPECT_EQ(player.AudioRendererClsid, QString());
  // In a graph, a device without a name stands as "Audio Renderer.".
  player.AudioDeviceIndex = 2;
  player.SleepFn = [](int) {};
  player.AutoPlay = false;
  ChooseLav(player);
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  EXPECT_TRUE(ScriptedLog().contains("add Audio Renderer."));
  player.Close(0);
}

TEST_F(PlayerScripted, ExactFileNameIsKeptAndReopened) {
  test::TempDir dir;
  const QString odd = QString::fromStdString(dir.path()) + "/ clip with blanks.mp4 ";
  ASSERT_TRUE(QFile::copy(test::Mp4File(), odd));
  SDXMediaPlayClass player(1);
  QLabel status;
  player.StatusLabel = &status;
  player.SleepFn = [](int) {};
  player.AutoPlay = false;
  ChooseLav(player);
  ASSERT_TRUE(player.Open(odd, 0, false));
  EXPECT_EQ(player.FileName, odd);
  // the label trims the path before it takes the name, so the leading blank of the name stays
  EXPECT_EQ(status.text(), " clip with blanks.mp4 : Stopped");
  player.Reopen();
  EXPECT_EQ(player.StateCode, 1);
  EXPECT_EQ(player.FileName, odd);
  player.Close(0);
}

TEST_F(PlayerScripted, CloseMovesOffTheStartOnlyWhenTheLengthIsKnown) {
  struct Case {
    int64_t duration;
    QString seek;
  } cases[] = {{100000000, "seek 1000"}, {5000000, "seek 490"}, {0, QString()}, {50000, QString()}};
  for (const Case& c : cases) {
    ScriptedGraphSettings s;
    s.duration = c.duration;
    InstallScriptedBackEnd(s);
    SDXMediaPlayClass player(1);
    player.SleepFn = [](int) {};
    player.AutoPlay = false;
    ChooseLav(player);
    ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
    ScriptedLog().clear();
    player.Close(0);
    QStringList seeks = ScriptedLog().filter("seek");
    EXPECT_EQ(seeks, c.seek.isEmpty() ? QStringList() : QStringList{c.seek}) << c.duration;
  }
}

TEST_F(PlayerScripted, SecondAudioStreamIsRenderedAloneAndAChoiceOutOfRangeFallsBack) {
  RegisterScriptedFilter(test::SplitterSpec(
      PlayerClsid::LavSplitter, "LAV Splitter",
      {test::PinSpec("Video", PINDIR_OUTPUT, test::VideoOut(test::kVideoH264, 320, 240)),
       test::PinSpec("Audio 1", PINDIR_OUTPUT, test::AudioOut(0x00FF)),
       test::PinSpec("Audio 2", PINDIR_OUTPUT, test::AudioOut(0x0055))}));
  SDXMediaPlayClass player(1);
  player.SleepFn = [](int) {};
  player.AutoPlay = false;
  ChooseLav(player);
  Choice(player).SetList(FormatKey::AudioMP3, {PlayerClsid::LavAudioDecoder, kDirectShowDefault}, 0);
  const QString file = test::Mp4File();
  player.AudioStreamChoice = 1;
  ASSERT_TRUE(player.Open(file, 0, false));
  EXPECT_TRUE(ScriptedLog().contains("connect LAV Splitter..Audio 2 -> LAV Audio Decoder..In"));
  EXPECT_TRUE(ScriptedLog().filter("Audio 1").isEmpty());
  EXPECT_EQ(player.AudioSubtypeKind, 903);

  // The Select Stream menu lists the pins and re-opens the file for another one.
  test::PlayerRecorder rec(player);
  PlayerMenuItem menu;
  menu.items.push_back(PlayerMenuItem{"old", 0, false, true, {}, {}});
  player.BuildStreamMenu(menu, [](PlayerMenuItem&) {});
  QStringList captions;
  for (const PlayerMenuItem& i : menu.items)
    captions << QStringLiteral("%1|%2|%3|%4").arg(i.caption).arg(i.tag).arg(i.checked).arg(i.enabled);
  EXPECT_EQ(captions, (QStringList{"Video|0|0|0", "V #0  H264  320x240 25.000 fps|100|1|1", "Audio|0|0|0",
                                   "A #0  AAC  48000hz 2channels |200|0|1", "A #1  MP3  48000hz 2channels |201|1|1"}));
  ScriptedLog().clear();
  player.OnFilterMenuClick(menu.items[3]);
  EXPECT_EQ(player.AudioStreamChoice, 0);
  EXPECT_TRUE(rec.log.contains("reopened"));
  EXPECT_TRUE(ScriptedLog().contains("connect LAV Splitter..Audio 1 -> LAV Audio Decoder..In"));
  player.Close(0);

  player.AudioStreamChoice = 5;
  ScriptedLog().clear();
  ASSERT_TRUE(player.Open(file, 0, false));
  EXPECT_EQ(player.AudioStreamChoice, 0);
  EXPECT_TRUE(ScriptedLog().contains("connect LAV Splitter..Audio 1 -> LAV Audio Decoder..In"));
  player.Close(0);
}

TEST_F(PlayerScripted, StreamMenuFromTheSplittersOwnStreamList) {
  ScriptedFilterSpec lav = test::SplitterSpec(PlayerClsid::LavSplitter, "LAV Splitter", test::H264AacStreams());
  auto stream = [](const MediaTypeList& t, const QString& name, uint32_t group, bool enabled) {
    ScriptedStream s;
    s.type = t;
    s.name = name;
    s.group = group;
    s.enabled = enabled;
    return s;
  };
  lav.streams = {stream(test::VideoOut(test::kVideoH264, 320, 240), "", 0, true),
                 stream(test::AudioOut(0x00FF), "English", 1, true), stream(test::AudioOut(0x00FF), "", 1, false),
                 stream(test::Plain(MEDIATYPE_Subtitle), "Subs", 2, true),
                 stream(test::Plain(MEDIATYPE_Stream), "", 3, false)};
  RegisterScriptedFilter(lav);
  SDXMediaPlayClass player(1);
  player.SleepFn = [](int) {};
  ChooseLav(player);
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  ASSERT_EQ(player.StateCode, 5);
  PlayerMenuItem menu;
  player.BuildStreamMenu(menu, [](PlayerMenuItem&) {});
  player.BuildStreamMenu(menu, [](PlayerMenuItem&) {});  // a second build replaces the first
  QStringList captions;
  for (const PlayerMenuItem& i : menu.items) captions << QStringLiteral("%1|%2|%3").arg(i.caption).arg(i.tag).arg(i.checked);
  EXPECT_EQ(captions, (QStringList{"Video|0|0", "V #0|2000|1", "Audio|0|0", "English|2001|1", "A #2|2002|0",
                                   "Subtitles|0|0", "Subs|2003|1", "-|0|0", "  #4|2004|0"}));
  ScriptedLog().clear();
  player.OnFilterMenuClick(menu.items[3]);  // already enabled: nothing happens
  EXPECT_TRUE(ScriptedLog().isEmpty());
  player.OnFilterMenuClick(menu.items[4]);  // pauses, switches, plays on
  EXPECT_EQ(ScriptedLog(), (QStringList{"pause", "enable 2 1", "run"}));
  EXPECT_EQ(player.StateCode, 5);
  player.Close(0);
}

TEST_F(PlayerScripted, FiftyOpenCloseCyclesLeaveNoGraphOrFilter) {
  SDXMediaPlayClass player(1);
  player.SleepFn = [](int) {};
  ChooseLav(player);
  const QString file = test::Mp4File();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(player.Open(file, 0, false));
    player.Close(0);
    ASSERT_EQ(LiveScriptedGraphs(), 0);
    ASSERT_EQ(LiveScriptedFilters(), 0);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The graph pauses around a re-layout for Windows Media files and for AVI
// files whose video handler is an old MPEG-4 variant, not for other AVI files.
TEST_F(PlayerScripted, OldMpeg4AviFilesPauseAroundTheLayout) {
  auto avi = [](const char* tag) {
    return QString::fromStdString(test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.2",
                                                     "-c:v", "msmpeg4", "-vtag", tag, "-f", "avi"},
                                                    "avi"));
  };
  const struct {
    QString file;
    bool pause;
  } rows[] = {{avi("MP43"), true}, {avi("mp43"), true}, {avi("DIV3"), false}, {test::AviFile(), false},
              {test::Mp4File(), false}, {test::AsfFile(), true}};
  for (const auto& r : rows) {
    SDXMediaPlayClass player(1);
    player.AutoPlay = false;
    player.SleepFn = [](int) {};
    player.Open(r.file, 0, false);
    EXPECT_EQ(player.PauseAroundLayout, r.pause) << r.file.toStdString();
    // Close forgets the file's rate check with it.
    player.RateCheckPos = 5;
    player.RateCheckTime = 1234;
    player.Close(0);
    EXPECT_EQ(player.RateCheckPos, 0);
    EXPECT_EQ(player.RateCheckTime, 0u);
    EXPECT_FALSE(player.PauseAroundLayout);
  }
}

}  // namespace
}  // namespace orv
