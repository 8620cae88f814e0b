// The player's picture and sound on the scripted graph and on real widgets
// offscreen: the renderer chain by renderer code, the video panel's layout
// in its scroll box, the placed source rectangle, full screen through the
// owner's background window, the display size after the picture aspect,
// mute with pass-through audio, graph events, volume texts, and the keys
// reaching the player through the event filters.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <cmath>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/dshow/GraphManager.h"
#include "player/PlayerInputHooks.h"
#include "player/PlayerSplitterHooks.h"
#include "player/tests/PlayerTestRig.h"

namespace orv {
namespace {

using test::ClsidOf;
using test::PlayerRecorder;

const char* const kVmr7 = "{B87BEB7B-8D29-423f-AE4D-6582C10175AC}";
const char* const kVmr9 = "{51B4ABF3-748F-4E3B-A276-C828330E926A}";
const char* const kEvr = "{FA10746C-9B63-4B6C-BC49-FC300EA5F256}";

ScriptedFilterSpec RendererSpec(const char* clsid, const QString& name) {
  ScriptedFilterSpec s;
  s.clsid = ClsidOf(clsid);
  s.name = name;
  s.pins = {test::PinSpec(QStringLiteral("In"), PINDIR_INPUT, test::Plain(MEDIATYPE_Video, MEDIASUBTYPE_RGB32))};
  return s;
}

class PlayerPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    ScriptedLog().clear();
    ScriptedGraphSettings settings;
    settings.videoWidth = 320;
    settings.videoHeight = 240;
    InstallScriptedBackEnd(settings);
    test::RegisterUsualFilters();
    // The scripted renderers offer no colour controls: the enhanced
    // renderer, which needs them, cannot be set up.
    RegisterScriptedFilter(RendererSpec(kEvr, QStringLiteral("Enhanced Video Renderer")));
    RegisterScriptedFilter(RendererSpec(kVmr9, QStringLiteral("Video Mixing Renderer 9")));
    RegisterScriptedFilter(RendererSpec(kVmr7, QStringLiteral("Video Mixing Renderer 7")));
  }
  void TearDown() override {
    for (const char* c : {kEvr, kVmr9, kVmr7}) UnregisterScriptedFilter(ClsidOf(c));
    test::UnregisterUsualFilters();
    SetAudioRendererDeviceSource(nullptr);
    EXPECT_EQ(LiveScriptedGraphs(), 0);
    EXPECT_EQ(LiveScriptedFilters(), 0);
  }
  static void Choose(SDXMediaPlayClass& p) {
    auto* c = static_cast<ListFilterChoice*>(p.OwnedFilterChoice());
    c->SetList(FormatKey::SplitterMP4, {PlayerClsid::LavSplitter, kDirectShowDefault}, 0);
    c->SetList(FormatKey::VideoH264, {PlayerClsid::LavVideoDecoder, kDirectShowDefault}, 0);
    c->SetList(FormatKey::AudioAAC, {PlayerClsid::LavAudioDecoder, kDirectShowDefault}, 0);
  }
  static void Prepare(SDXMediaPlayClass& p) {
    p.AutoPlay = false;
    p.SleepFn = [](int) {};
    Choose(p);
  }
  test::IsolatedEnv env_;
};

TEST_F(PlayerPicture, RendererChainByCode) {
  const QString file = test::Mp4File();
  struct Row {
    int32_t wanted;
    int32_t storedAs;
    int32_t inUse;
    QString graphName;  // empty: the graph's own renderer
  } rows[] = {
      {4128, 4128, 4105, "Video Mixing Renderer 9."},  // no presenter module, no colour services: down the chain
      {-1, 4128, 4105, "Video Mixing Renderer 9."},    // a stored -1 means the default
      {3, 4105, 4105, "Video Mixing Renderer 9."},     // earlier versions' VMR-9
      {2, 4103, 4103, "Video Mixing Renderer 7."},
      {1, 4099, 4099, "Video Renderer."},
      {4160, 4160, 4105, "Video Mixing Renderer 9."},  // Haali's renderer is not installed
      {4097, 4097, 4096, "Video Renderer"},            // nothing added: the graph picks its own
      {0, 4096, 4096, "Video Renderer"},
  };
  for (const Row& r : rows) {
    SDXMediaPlayClass player(1);
    Prepare(player);
    player.RendererWanted = r.wanted;
    ScriptedLog().clear();
    ASSERT_TRUE(player.Open(file, 0, false)) << r.wanted;
    EXPECT_EQ(player.RendererWanted, r.storedAs) << r.wanted;
    EXPECT_EQ(player.RendererInUse, r.inUse) << r.wanted;
    ASSERT_NE(player.VideoRenderer, nullptr) << r.wanted;
    EXPECT_EQ(FilterName(player.VideoRenderer), r.graphName) << r.wanted;
    if (r.wanted == 4128) {
      EXPECT_TRUE(ScriptedLog().contains("remove Enhanced Video Renderer.")) << ScriptedLog().join("\n").toStdString();
    }
    // Colour controls: none in the plain, VMR-7 and default renderers; the
    // scripted VMR-9 has no mixer to take them (a failure).
    EXPECT_EQ(player.ProcAmpState, r.inUse == 4105 ? 3 : 2) << r.wanted;
    player.Close(0);
  }
  SDXMediaPlayClass player(1);
  EXPECT_EQ(player.GetRendererClsid(4097), "{70E102B0-5556-11CE-97C0-00AA0055595A}");
  EXPECT_EQ(player.GetRendererClsid(4103), kVmr7);  // with its lower-case "f"
  EXPECT_EQ(player.GetRendererClsid(4128), kEvr);
  EXPECT_EQ(player.GetRendererClsid(4096), QString());
  EXPECT_EQ(player.GetRendererClsid(4100), QString());
  player.RendererWanted = 4105;
  EXPECT_EQ(player.GetRendererClsid(0), kVmr9);  // without a renderer: the wanted one
}

TEST_F(PlayerPicture, DisplaySizeFollowsThePictureAspect) {
  struct Row {
    int w, h, ax, ay;
    int videoW, videoH;
    QStringList notices;
  } rows[] = {
      {720, 576, 16, 9, 1024, 576, {"aspect 16 9"}},
      {720, 576, 160, 90, 1024, 576, {"aspect 16 9"}},
      {720, 480, 4, 3, 720, 540, {"aspect 4 3"}},
      {640, 480, 4, 3, 640, 480, {"aspect 4 3"}},
      {640, 480, 0, 0, 640, 480, {}},  // no aspect known: no notice
  };
  const QString file = test::Mp4File();
  for (const Row& r : rows) {
    ScriptedSettings().videoWidth = r.w;
    ScriptedSettings().videoHeight = r.h;
    ScriptedSettings().aspectX = r.ax;
    ScriptedSettings().aspectY = r.ay;
    ScriptedSettings().avgTimePerFrame = 0.04;
    SDXMediaPlayClass player(1);
    Prepare(player);
    ASSERT_TRUE(player.Open(file, 0, false));
    PlayerRecorder rec(player);
    ASSERT_TRUE(SUCCEEDED(player.ReadVideoSize()));
    EXPECT_EQ(player.SourceWidth, r.w);
    EXPECT_EQ(player.VideoWidth, r.videoW) << r.w << "x" << r.h << " " << r.ax << ":" << r.ay;
    EXPECT_EQ(player.VideoHeight, r.videoH) << r.w << "x" << r.h << " " << r.ax << ":" << r.ay;
    EXPECT_EQ(rec.take(), r.notices);
    EXPECT_FLOAT_EQ(player.FrameRate, 25.0f);
    EXPECT_DOUBLE_EQ(player.FrameDuration, 0.04);
    player.Close(0);
  }
}

// The owner's video area: a frameless scroll box whose widget holds the panel.
struct VideoArea {
  QWidget window;
  QScrollArea* box;
  QWidget* content;
  QWidget* panel;
  VideoArea(int w, int h) {
    window.resize(w, h);
    box = new QScrollArea(&window);
    box->setFrameShape(QFrame::NoFrame);
    box->setGeometry(0, 0, w, h);
    content = new QWidget;
    panel = new QWidget(content);
    box->setWidget(content);
    window.show();
  }
  void Attach(SDXMediaPlayClass& p) {
    p.VideoScrollBox = box;
    p.VideoPanel = panel;
  }
};

TEST_F(PlayerPicture, LayoutSizesAndPlacesThePanelInItsScrollBox) {
  VideoArea area(800, 600);
  SDXMediaPlayClass player(1);
  area.Attach(player);
  struct Row {
    int zoom, videoW, videoH;
    double hCentre, vCentre;
    QRect panel;
    int hRange, vRange;
  } rows[] = {
      // fits: 100 %, centred
      {9999, 640, 480, -1, -1, QRect(80, 60, 640, 480), 0, 0},
      // larger: fitted; the ratio is rounded to single precision first
      {9999, 1920, 1080, -1, -1, QRect(0, 75, 800, 449), 0, 0},
      {9998, 640, 480, -1, -1, QRect(0, 0, 800, 600), 0, 0},
      {50, 640, 480, -1, -1, QRect(240, 180, 320, 240), 0, 0},
  };
  for (const Row& r : rows) {
    player.ZoomPercent = r.zoom;
    player.VideoWidth = r.videoW;
    player.VideoHeight = r.videoH;
    player.LayoutVideo(r.hCentre, r.vCentre);
    EXPECT_EQ(area.panel->geometry(), r.panel) << r.zoom << " " << r.videoW;
    EXPECT_TRUE(area.panel->isVisible());
  }

  // 200 %: the scroll ranges are the laid-out size, the panel is cut to the
  // visible part and stays in it, scrolled to the middle.
  player.ZoomPercent = 200;
  player.VideoWidth = 640;
  player.VideoHeight = 480;
  player.LayoutVideo(-1, -1);
  QCoreApplication::processEvents();
  QScrollBar* hb = area.box->horizontalScrollBar();
  QScrollBar* vb = area.box->verticalScrollBar();
  EXPECT_EQ(hb->maximum() + hb->pageStep(), 1280);
  EXPECT_EQ(vb->maximum() + vb->pageStep(), 960);
  const int cw = area.box->viewport()->width(), ch = area.box->viewport()->height();
  EXPECT_EQ(hb->value(), 1280 / 2 - cw / 2);
  EXPECT_EQ(vb->value(), 960 / 2 - ch / 2);
  EXPECT_EQ(area.panel->size(), QSize(cw, ch));
  EXPECT_EQ(area.panel->mapTo(area.box->viewport(), QPoint(0, 0)), QPoint(0, 0));
  double h = 0.5, v = 0.5;
  player.GetScrollCentre(&h, &v);
  EXPECT_NEAR(h, 0.5, 0.01);
  EXPECT_NEAR(v, 0.5, 0.01);
  // A quarter across, then three quarters (as far as the bar goes), the
  // vertical centre kept.
  player.LayoutVideo(0.25, -1);
  EXPECT_EQ(hb->value(), std::max(0, static_cast<int>(1280 * 0.25 - cw / 2)));
  EXPECT_EQ(vb->value(), 960 / 2 - ch / 2);
  player.LayoutVideo(0.75, -1);
  EXPECT_EQ(hb->value(), std::min(hb->maximum(), static_cast<int>(1280 * 0.75 - cw / 2)));
  EXPECT_EQ(vb->value(), 960 / 2 - ch / 2);
}

// A file whose decoder goes wrong when a running graph is laid out anew is
// laid out paused: the graph pauses, the layout runs once it has (at once on
// a graph that settles at once: no fixed wait before or after), and it plays on.
TEST_F(PlayerPicture, APauseAroundTheLayoutWaitsOnlyForTheGraphToPause) {
  VideoArea area(800, 600);
  SDXMediaPlayClass player(1);
  Prepare(player);
  area.Attach(player);
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  ASSERT_TRUE(player.Play());
  player.PauseAroundLayout = true;
  PlayerRecorder rec(player);
  player.LayoutVideo(-1, -1);
  EXPECT_EQ(rec.take().join(" | "), "state 4 | selection | state 5");
  EXPECT_TRUE(player.IsPlaying());
  // Paused already, the layout leaves the graph alone.
  ASSERT_TRUE(player.Pause(false));
  rec.take();
  player.LayoutVideo(-1, -1);
  EXPECT_EQ(rec.take().join(" | "), "");
  player.Close(0);
}

TEST_F(PlayerPicture, SourceRectangleFollowsTheScrollPosition) {
  ScriptedSettings().videoWidth = 1920;
  ScriptedSettings().videoHeight = 1080;
  RegisterScriptedFilter(RendererSpec(kEvr, QStringLiteral("Enhanced Video Renderer")));
  VideoArea area(800, 600);
  SDXMediaPlayClass player(1);
  Prepare(player);
  area.Attach(player);
  player.RendererWanted = 4105;
  player.ZoomPercent = 100;
  PlayerInputHooks hooks(&player, nullptr, nullptr, nullptr);
  hooks.WatchScrollBox(area.box);
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  ASSERT_EQ(player.RendererInUse, 4105);
  player.LayoutVideo(-1, -1);
  QCoreApplication::processEvents();
  QScrollBar* hb = area.box->horizontalScrollBar();
  ASSERT_GT(hb->maximum(), 0);
  const int cw = area.box->viewport()->width();
  for (int pos : {0, 333, 557, hb->maximum()}) {
    hb->setValue(pos);  // a scroll without dragging ends at once: the picture is placed again
    // The mixing renderers take whole pixels of the picture.
    EXPECT_NEAR(player.Placement.sourceLeft * 1920, std::trunc(pos / 1920.0 * 1920), 1e-6) << pos;
    EXPECT_NEAR(player.Placement.sourceRight * 1920, std::min(1920.0, std::trunc(1920.0 * (cw + pos) / 1920)), 1e-6);
    EXPECT_EQ(area.panel->mapTo(area.box->viewport(), QPoint(0, 0)).x(), 0) << "the panel stays in view";
  }
  // The enhanced renderer's right edge falls on a multiple of four pixels.
  player.RendererInUse = 4112;
  for (int pos : {0, 333, 557, 1001, hb->maximum()}) {
    hb->setValue(pos);
    player.PlaceVideoWindow(area.panel, false);
    const double x = player.Placement.sourceRight * 1920;
    EXPECT_NEAR(x, std::round(x), 1e-3) << pos;
    EXPECT_EQ(static_cast<int>(std::round(x)) % 4, 0) << pos;
  }
  player.RendererInUse = 4105;
  player.Close(0);
  UnregisterScriptedFilter(ClsidOf(kEvr));
}

class FakeFullScreen : public PlayerFullScreenWindow {
 public:
  explicit FakeFullScreen(QStringList* log) : log_(log) {}
  void SetKeyTarget(QWidget*) override { *log_ << "key target"; }
  void SetForceForegroundOnce(bool once) override { *log_ << QStringLiteral("force once %1").arg(once); }
  void ShowAndUpdate() override {
    shown_ = true;
    *log_ << "show";
  }
  void ForceForeground() override { *log_ << "foreground"; }
  void TakeVideoPanel(QWidget*, int32_t w, int32_t h, bool clientAligned) override {
    *log_ << QStringLiteral("take %1x%2 %3").arg(w).arg(h).arg(clientAligned);
  }
  void ReturnVideoPanel(QWidget*, QWidget* box) override { *log_ << QStringLiteral("return %1").arg(box != nullptr); }
  void StartFullScreen(QWidget* bar) override { *log_ << QStringLiteral("start %1").arg(bar != nullptr); }
  void StopFullScreen() override { *log_ << "stop"; }
  void Close() override {
    shown_ = false;
    *log_ << "close";
  }
  bool IsShown() const override { return shown_; }

 private:
  QStringList* log_;
  bool shown_ = false;
};

TEST_F(PlayerPicture, FullScreenMovesThePanelIntoTheOwnersWindowAndEscapeLeaves) {
  VideoArea area(640, 480);
  TKsTrackBar bar;
  SDXMediaPlayClass player(1);
  Prepare(player);
  area.Attach(player);
  player.SeekBar = &bar;
  QStringList log;
  int made = 0;
  player.CreateFullScreenWindow = [&] {
    ++made;
    return std::unique_ptr<PlayerFullScreenWindow>(new FakeFullScreen(&log));
  };
  // The plain renderer keeps its own window: no full screen through ours.
  player.RendererWanted = 4099;
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  player.SetFullScreen(true);
  EXPECT_EQ(made, 0);
  EXPECT_FALSE(player.IsFullScreen());
  player.Close(0);

  player.RendererWanted = 4105;
  player.KeepAspect = 1;
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  PlayerInputHooks hooks(&player, nullptr, nullptr, area.panel);
  player.SetFullScreen(true);
  EXPECT_TRUE(player.IsFullScreen());
  EXPECT_EQ(log, QStringList({"key target", "force once 1", "show", "foreground", "take 320x240 1", "start 1"}));
  log.clear();
  player.SetFullScreen(true);  // already: nothing happens
  EXPECT_TRUE(log.isEmpty());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(area.panel, &esc);
  EXPECT_FALSE(player.IsFullScreen());
  EXPECT_EQ(log, QStringList({"return 1", "stop", "close"}));
  player.SetFullScreen(true);
  EXPECT_EQ(made, 1) << "the window is made once";
  player.SetFullScreen(false);
  player.Close(0);
}

TEST_F(PlayerPicture, MuteTakesPassThroughAudioOutAndBack) {
  // The audio decoder hands compressed audio (tag 146) to a renderer that takes any audio.
  RegisterScriptedFilter(test::DecoderSpec(ClsidOf(PlayerClsid::LavAudioDecoder), QStringLiteral("LAV Audio Decoder"),
                                           MEDIATYPE_Audio, test::AudioOut(146)));
  ScriptedFilterSpec ar;
  ar.clsid = test::kDefaultAudioRenderer;
  ar.name = QStringLiteral("Default Audio Renderer");
  ar.merit = MERIT_PREFERRED;
  ar.inputTypes = {RegFilterMediaType{MEDIATYPE_Audio, GUID_NULL}};
  ar.pins = {test::PinSpec(QStringLiteral("In"), PINDIR_INPUT, MediaTypeList())};
  RegisterScriptedFilter(ar);
  const QString file = test::Mp4File();
  auto connected = [](IBaseFilter* f) {
    PinList pins = FilterPins(f);
    for (IPin* p : pins)
      if (IPin* peer = ConnectedPeer(p)) {
        peer->Release();
        return true;
      }
    return false;
  };
  {
    SDXMediaPlayClass player(1);
    Prepare(player);
    ASSERT_TRUE(player.Open(file, 0, false));
    ASSERT_NE(player.AudioRenderer, nullptr);
    player.Play();
    ScriptedLog().clear();
    player.Muted = true;
    player.ApplyMute(true);
    EXPECT_EQ(player.AudioPassThrough, 1);
    EXPECT_TRUE(ScriptedLog().contains("remove Default Audio Renderer")) << ScriptedLog().join("\n").toStdString();
    EXPECT_FALSE(player.IsFilterInGraph(player.AudioRenderer, nullptr));
    EXPECT_EQ(player.StateCode, 5) << "playback goes on silently";
    EXPECT_EQ(player.AudioRendererName, "Default Audio Renderer");
    // Unmuting at a rate above what the audio plays leaves it out.
    player.Muted = false;
    player.Rate = 4.5f;
    player.ApplyMute(true);
    EXPECT_FALSE(player.IsFilterInGraph(player.AudioRenderer, nullptr));
    // At 1.00 it is back under its name and connected.
    player.Rate = 1.0f;
    player.ApplyMute(true);
    QString name;
    EXPECT_TRUE(player.IsFilterInGraph(player.AudioRenderer, &name));
    EXPECT_EQ(name, "Default Audio Renderer");
    EXPECT_TRUE(connected(player.AudioRenderer));
    EXPECT_EQ(player.StateCode, 5);
    // Left alone once it is back and connected.
    ScriptedLog().clear();
    player.ApplyMute(true);
    EXPECT_FALSE(ScriptedLog().join("\n").contains("Audio Renderer"));
    // A renderer the splitter needs stays in the graph.
    player.KeepAudioRenderer = true;
    player.Muted = true;
    player.ApplyMute(true);
    EXPECT_TRUE(player.IsFilterInGraph(player.AudioRenderer, nullptr));
    player.Close(0);
  }
  test::RegisterUsualFilters();  // plain PCM again
  {
    SDXMediaPlayClass player(1);
    Prepare(player);
    ASSERT_TRUE(player.Open(file, 0, false));
    ScriptedLog().clear();
    player.Muted = true;
    player.ApplyMute(true);
    EXPECT_EQ(player.AudioPassThrough, 0);
    EXPECT_TRUE(ScriptedLog().isEmpty()) << "PCM: only the volume changes";
    EXPECT_TRUE(player.IsFilterInGraph(player.AudioRenderer, nullptr));
    player.Close(0);
  }
}

TEST_F(PlayerPicture, RestoredRendererGetsTheTempoFilterBackInFront) {
  // The player's tempo filter waits in the graph while the renderer is out.
  const CLSID rateClsid{0x5C0A0D12, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
  ScriptedFilterSpec rate = test::DecoderSpec(rateClsid, QStringLiteral("Tempo"), MEDIATYPE_Audio,
                                              test::Plain(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
  rate.merit = MERIT_DO_NOT_USE;
  RegisterScriptedFilter(rate);
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  ASSERT_NE(player.AudioRenderer, nullptr);
  ASSERT_NE(player.AudioDecoder, nullptr);
  player.RemoveAudioRenderer(false);
  ASSERT_FALSE(player.IsFilterInGraph(player.AudioRenderer, nullptr));
  IBaseFilter* tempo = nullptr;
  ASSERT_TRUE(SUCCEEDED(CreateFilterInstance(rateClsid, &tempo)));
  ASSERT_TRUE(SUCCEEDED(player.Graph->AddFilter(tempo, u"Tempo.")));
  player.RateAudioFilter = tempo;
  ScriptedLog().clear();
  player.RestoreAudioRenderer(false);
  const QString log = ScriptedLog().join("\n");
  EXPECT_TRUE(BothPinsConnected(tempo)) << log.toStdString();
  // The renderer takes its sound from the tempo filter.
  PinList pins = FilterPins(player.AudioRenderer);
  ASSERT_EQ(pins.size(), 1u);
  IPin* peer = ConnectedPeer(pins[0]);
  ReleaseAll(pins);
  ASSERT_NE(peer, nullptr) << log.toStdString();
  IBaseFilter* feeding = OwnerFilter(peer);
  peer->Release();
  EXPECT_EQ(feeding, tempo) << log.toStdString();
  SafeRelease(feeding);
  player.Close(0);
  UnregisterScriptedFilter(rateClsid);
}

TEST_F(PlayerPicture, FilterPropertiesOpenForTheInstanceInUseOrTheClass) {
  std::vector<AudioRendererDevice> devices(1);
  devices[0].friendlyName = QStringLiteral("Speakers");
  devices[0].create = [](IBaseFilter** f) { return CreateFilterInstance(test::kDefaultAudioRenderer, f); };
  SetAudioRendererDeviceSource([devices] { return devices; });
  SDXMediaPlayClass player(1);
  Prepare(player);
  player.AudioDeviceIndex = 1;
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  ASSERT_FALSE(player.AudioDecoderClsidInUse.isEmpty());
  ASSERT_FALSE(player.AudioRendererClsid.isEmpty());
  struct Case {
    QString clsid;
    bool pages;
    QString title;  // of the frame that opens; the graph name for an instance in use
  } cases[] = {
      {player.AudioDecoderClsidInUse, true, QStringLiteral("LAV Audio Decoder.")},
      {player.VideoDecoderClsidInUse, true, QStringLiteral("LAV Video Decoder.")},
      {player.AudioRendererClsid, true, QStringLiteral("Speakers.")},
      {QString::fromLatin1(test::kOtherVideoDecoderText), true, QStringLiteral("Other Video Decoder")},
      {QStringLiteral("{00000000-1111-2222-3333-444444444444}"), false, QString()},
      {QString(), false, QString()},
  };
  QWidget owner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsid.toStdString());
    EXPECT_EQ(player.ShowFilterProperties(c.clsid, false, &owner), c.pages);
    QString shown;
    QTimer::singleShot(0, [&shown] {
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        shown = d->windowTitle();
        d->reject();
      }
    });
    EXPECT_EQ(player.ShowFilterProperties(c.clsid, true, &owner), c.pages);
    if (c.pages) {
      EXPECT_EQ(shown, c.title);
    }
    QCoreApplication::processEvents();
  }
  player.Close(0);
}

TEST_F(PlayerPicture, GraphEventsAndVolumeTexts) {
  SDXMediaPlayClass player(1);
  Prepare(player);
  QStringList osd;
  player.OsdShow = [&osd](const QString& t, int32_t kind, int32_t ms) { osd << QStringLiteral("%1|%2|%3").arg(t).arg(kind).arg(ms); };
  player.ShowPlayerVolume();
  EXPECT_TRUE(osd.isEmpty()) << "nothing while no file is open";
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  ASSERT_TRUE(player.Play());
  auto* graph = dynamic_cast<FilterGraphManager*>(player.Graph);
  ASSERT_NE(graph, nullptr);
  for (int i = 1; i <= 3; ++i) {
    graph->QueueEvent(EC_ERRORABORT, E_FAIL, 0);
    player.ProcessGraphEvents();
    EXPECT_EQ(player.StateCode, 5) << "abort " << i << " is ignored";
  }
  graph->QueueEvent(EC_ERRORABORT, E_FAIL, 0);
  player.ProcessGraphEvents();
  EXPECT_EQ(player.StateCode, 2);
  ASSERT_TRUE(player.Play());
  graph->QueueEvent(EC_STREAM_ERROR_STOPPED, 0, 0);
  player.ProcessGraphEvents();
  EXPECT_EQ(player.StateCode, 2);

  struct Row {
    int32_t volume;
    bool muted;
    QString text;
  } rows[] = {{-1000, false, "Player Volume : 50|0|0"}, {-2000, false, "Player Volume : 25|0|0"},
              {0, false, "Player Volume : 100|0|0"}, {-1000, true, "Player Volume : 0|0|0"}};
  for (const Row& r : rows) {
    osd.clear();
    player.Volume = r.volume;
    player.Muted = r.muted;
    player.ShowPlayerVolume();
    EXPECT_EQ(osd, QStringList{r.text});
  }
  osd.clear();
  player.ShowWaveVolume(70);
  EXPECT_EQ(osd, QStringList{"Wave Volume : 70|0|0"});

  // The position label and both bars follow the position.
  QLabel label;
  TKsTrackBar bar, bar2;
  bar.SetMax(10000);
  bar2.SetMax(10000);
  player.PositionLabel = &label;
  player.SeekBar = &bar;
  player.SeekBar2 = &bar2;
  ASSERT_TRUE(player.SetPosition(2.5));
  player.OnTimer();
  EXPECT_EQ(label.text(), "0:00:02.50 / 0:00:10.00");
  EXPECT_EQ(bar.Position(), 2500);
  EXPECT_EQ(bar2.KeyRangeCenter, 2500);
  EXPECT_EQ(bar2.KeyRangeStart, -7500);
  EXPECT_EQ(bar2.Position(), 5000);
  bar.Tag = 1;  // a drag in progress keeps its position
  ASSERT_TRUE(player.SetPosition(5.0));
  player.UpdatePositionDisplay();
  EXPECT_EQ(bar.Position(), 2500);
  EXPECT_EQ(label.text(), "0:00:05.00 / 0:00:10.00");
  player.Close(0);
}

TEST_F(PlayerPicture, KeysThroughTheSeekBarFilters) {
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(test::Mp4File(), 0, false));
  player.FrameDuration = 0.04;
  TKsTrackBar bar, bar2;
  PlayerInputHooks hooks(&player, &bar, &bar2, nullptr);
  auto key = [](QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, k, m);
    return QCoreApplication::sendEvent(w, &e);
  };
  struct Row {
    TKsTrackBar* on;
    int key;
    Qt::KeyboardModifiers mods;
    double from, to;
  } rows[] = {
      {&bar, Qt::Key_Home, Qt::NoModifier, 5.0, 0.0},
      {&bar, Qt::Key_End, Qt::NoModifier, 5.0, 10.0},
      {&bar, Qt::Key_PageDown, Qt::NoModifier, 5.0, 4.0},
      {&bar, Qt::Key_PageUp, Qt::NoModifier, 5.0, 6.0},
      {&bar, Qt::Key_Left, Qt::NoModifier, 5.0, 4.96},
      {&bar, Qt::Key_Left, Qt::ControlModifier, 5.0, 4.0},
      {&bar, Qt::Key_Right, Qt::NoModifier, 5.0, 5.04},
      {&bar, Qt::Key_Right, Qt::ControlModifier, 5.0, 6.0},
      {&bar, Qt::Key_Down, Qt::NoModifier, 5.0, 4.96},
      {&bar, Qt::Key_Up, Qt::NoModifier, 5.0, 5.04},
      {&bar2, Qt::Key_Home, Qt::NoModifier, 15.0 - 5.0, 0.0},  // ten seconds back, not below 0
      {&bar2, Qt::Key_End, Qt::NoModifier, 2.0, 10.0},
      {&bar2, Qt::Key_PageUp, Qt::NoModifier, 5.0, 6.0},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(player.SetPosition(r.from));
    EXPECT_TRUE(key(r.on, r.key, r.mods));
    double pos = -1;
    ASSERT_TRUE(player.GetPosition(&pos));
    EXPECT_NEAR(pos, r.to, 0.001) << "key " << r.key << " from " << r.from;
  }
  // Any other key toggles play and pause; with a modifier it passes on.
  EXPECT_TRUE(key(&bar, Qt::Key_Space));
  EXPECT_EQ(player.StateCode, 5);
  EXPECT_TRUE(key(&bar, Qt::Key_Space));
  EXPECT_EQ(player.StateCode, 4);
  key(&bar, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(player.StateCode, 4) << "a key with a modifier is not the player's";
  // An owner's next-frame command takes Up and Right.
  int next = 0;
  player.OnKeyNextFrame = [&next](SDXMediaPlayClass*) { ++next; };
  key(&bar, Qt::Key_Up);
  key(&bar, Qt::Key_Right);
  EXPECT_EQ(next, 2);
  player.Close(0);
}

}  // namespace
}  // namespace orv
