// The graph manager over the scripted back end: building (direct and
// intelligent connect, render through filters in the graph first and then the
// registry by merit), the state sequence with its events, the fake clock's end
// of media, the file source's refusal of anything but a regular file, and the
// format blocks read at the byte offsets the player uses.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <cstring>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphFileSource.h"
#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/ScriptedGraph.h"
#include "platform/dshow/WindowMessages.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

// The pointer leads into the string's own buffer. For a temporary it is valid until the end of the
// full expression, so a callee that keeps the name has to copy it.
const char16_t* U(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// Ids 1 to 4 belong to the fixture; the overlay test adds 5 and removes it itself.
CLSID Clsid(uint32_t n) { return CLSID{0x5C000000u + n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

MediaTypeList Types(const GUID& major, const GUID& sub) {
  MediaTypeList l;
  AM_MEDIA_TYPE mt{};
  BuildPlainType(major, sub, &mt);
  l.Add(mt);
  return l;
}

ScriptedPinSpec In(const QString& name, const GUID& major, const GUID& sub = GUID_NULL) {
  ScriptedPinSpec p;
  p.name = name;
  p.dir = PINDIR_INPUT;
  p.types = Types(major, sub);
  return p;
}

ScriptedPinSpec Out(const QString& name, const GUID& major, const GUID& sub) {
  ScriptedPinSpec p;
  p.name = name;
  p.dir = PINDIR_OUTPUT;
  p.types = Types(major, sub);
  return p;
}

// Registers a small set of scripted filters before each test and checks afterwards that none is
// left alive. Tests share one global log, cleared here and again right before the step under test,
// so that an expected list holds that step alone. Every interface and pin list a test obtains must
// be released before it returns, or the counts in TearDown fail.
class ScriptedGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedLog().clear();
    InstallScriptedBackEnd(ScriptedGraphSettings{});
    // A source with one H.264 output, two decoders of different merit, a renderer.
    ScriptedFilterSpec src;
    src.clsid = Clsid(1);
    src.name = QStringLiteral("Src");
    src.pins.push_back(Out(QStringLiteral("Out"), MEDIATYPE_Video, MEDIASUBTYPE_H264));
    RegisterScriptedFilter(src);
    ScriptedFilterSpec low;
    low.clsid = Clsid(2);
    low.name = QStringLiteral("LowDec");
    low.merit = MERIT_NORMAL;
    // Names the same type as the input pin below: this is the registry's description, the pin's
    // list is the one used when connecting.
    low.inputTypes = {RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_H264}};
    low.pins = {In(QStringLiteral("In"), MEDIATYPE_Video, MEDIASUBTYPE_H264),
                Out(QStringLiteral("Out"), MEDIATYPE_Video, MEDIASUBTYPE_RGB32)};
    RegisterScriptedFilter(low);
    // Copies types and pins from the lower decoder, so the two differ only in id, name, merit and
    // willingness to connect.
    ScriptedFilterSpec high = low;
    high.clsid = Clsid(3);
    high.name = QStringLiteral("HighDec");
    high.merit = MERIT_PREFERRED;
    high.pins[0].refuseConnects = 100;  // the best decoder refuses every type
    RegisterScriptedFilter(high);
    ScriptedFilterSpec ren;
    ren.clsid = Clsid(4);
    ren.name = QStringLiteral("Ren");
    ren.merit = MERIT_NORMAL;
    ren.inputTypes = {RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}};
    ren.pins = {In(QStringLiteral("In"), MEDIATYPE_Video, MEDIASUBTYPE_RGB32)};
    RegisterScriptedFilter(ren);
  }
  void TearDown() override {
    for (uint32_t i = 1; i <= 4; ++i) UnregisterScriptedFilter(Clsid(i));
    // Runs after the test body, when its references should all be gone; a forgotten Release shows
    // up here as a count above zero.
    EXPECT_EQ(LiveScriptedGraphs(), 0);
    EXPECT_EQ(LiveScriptedFilters(), 0);
  }
  // The caller owns the one reference returned. A failed creation is recorded and yields null.
  IBaseFilter* Make(uint32_t n) {
    IBaseFilter* f = nullptr;
    EXPECT_EQ(CreateFilterInstance(Clsid(n), &f), S_OK);
    return f;
  }
  // As a fixture member it is built before SetUp and destroyed after TearDown, so it surrounds
  // every registration.
  test::IsolatedEnv env_;
};

TEST_F(ScriptedGraphTest, RenderTriesRegistryByMeritAndKeepsUniqueNames) {
  IGraphBuilder* g = nullptr;
  ASSERT_EQ(CreateFilterGraph(&g), S_OK);
  IBaseFilter* src = Make(1);
  ASSERT_EQ(g->AddFilter(src, U(QStringLiteral("Src"))), S_OK);
  IBaseFilter* twin = Make(1);
  // The duplicate is a success code: the filter is in the graph, under a name made unique with a
  // number, and has to be removed again.
  EXPECT_EQ(g->AddFilter(twin, U(QStringLiteral("Src"))), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(FilterName(twin), QStringLiteral("Src 0001"));
  EXPECT_EQ(g->RemoveFilter(twin), S_OK);
  twin->Release();
  ScriptedLog().clear();

  PinList pins = FilterPins(src);
  ASSERT_EQ(pins.size(), 1u);
  ASSERT_EQ(g->Render(pins[0]), S_OK);
  // The whole log is compared, so an extra attempt or a changed order fails too. The two refusals
  // use up 2 of the 100 set for the better decoder, which therefore cannot connect by running out
  // of them.
  const QStringList expected = {
      // the preferred decoder first; it refuses, so it leaves the graph again
      "create HighDec", "add HighDec", "connect Src.Out -> HighDec.In refused",
      "connect Src.Out -> HighDec.In refused", "remove HighDec",
      "create LowDec", "add LowDec", "connect Src.Out -> LowDec.In",
      // the decoder's output finds the renderer in the registry
      "create Ren", "add Ren", "connect LowDec.Out -> Ren.In"};
  EXPECT_EQ(ScriptedLog(), expected);
  EXPECT_EQ(g->Render(pins[0]), VFW_E_ALREADY_CONNECTED);
  // The list holds references to the pins, so it is emptied before the filter is released.
  pins.clear();
  src->Release();
  g->Release();
}

TEST_F(ScriptedGraphTest, ConnectUsesFiltersAlreadyInTheGraphFirst) {
  IGraphBuilder* g = nullptr;
  ASSERT_EQ(CreateFilterGraph(&g), S_OK);
  IBaseFilter* src = Make(1);
  IBaseFilter* low = Make(2);
  IBaseFilter* ren = Make(4);
  g->AddFilter(src, U(QStringLiteral("Src")));
  // These names end in a dot, which sets them apart from filters made from the registry. The log
  // adds its own dot before the pin, hence "Mine..In".
  g->AddFilter(low, U(QStringLiteral("Mine.")));
  g->AddFilter(ren, U(QStringLiteral("Ren.")));
  ScriptedLog().clear();
  PinList out = FilterPins(src);
  PinList in = FilterPins(ren);
  // No direct connection exists (H.264 into an RGB renderer) ...
  EXPECT_TRUE(FAILED(out[0]->Connect(in[0], nullptr)));
  // ... so the decoder that is in the graph is put between, and no new filter is made.
  ASSERT_EQ(g->Connect(out[0], in[0]), S_OK);
  // On a string list, contains looks for a whole entry; joining the entries first makes it search
  // for the word anywhere. The filters made above were logged before the log was cleared.
  EXPECT_FALSE(ScriptedLog().join('\n').contains("create"));
  EXPECT_TRUE(ScriptedLog().contains("connect Src.Out -> Mine..In"));
  EXPECT_TRUE(ScriptedLog().contains("connect Mine..Out -> Ren..In"));
  out.clear();
  in.clear();
  src->Release();
  low->Release();
  ren->Release();
  g->Release();
}

// An overlay added ahead of time goes between the decoder and the renderer
// only when it is registered as preferred in a graph; otherwise the filters
// in the graph are tried in the order they were added.
TEST_F(ScriptedGraphTest, RenderTriesAFilterPreferredInTheGraphBeforeTheOthers) {
  for (const bool preferred : {true, false}) {
    SCOPED_TRACE(preferred ? "preferred" : "plain");
    ScriptedFilterSpec overlay;
    // TearDown does not cover this id, so each round of the loop registers and unregisters it.
    overlay.clsid = Clsid(5);
    overlay.name = QStringLiteral("Overlay");
    overlay.preferredInGraph = preferred;
    overlay.pins = {In(QStringLiteral("In"), MEDIATYPE_Video, MEDIASUBTYPE_RGB32),
                    Out(QStringLiteral("Out"), MEDIATYPE_Video, MEDIASUBTYPE_RGB32)};
    RegisterScriptedFilter(overlay);
    IGraphBuilder* g = nullptr;
    ASSERT_EQ(CreateFilterGraph(&g), S_OK);
    IBaseFilter* ren = Make(4);
    IBaseFilter* over = Make(5);
    IBaseFilter* src = Make(1);
    IBaseFilter* low = Make(2);
    // The renderer is added before the overlay and accepts the decoder's RGB32 directly. In plain
    // order it is therefore reached first, and only the preference can bring the overlay in.
    g->AddFilter(ren, U(QStringLiteral("Ren.")));
    g->AddFilter(over, U(QStringLiteral("Overlay.")));
    g->AddFilter(src, U(QStringLiteral("Src")));
    g->AddFilter(low, U(QStringLiteral("Dec.")));
    PinList srcPins = FilterPins(src);
    PinList decPins = FilterPins(low);
    // Connected by hand before the log is cleared, so the list below begins at the decoder's
    // output.
    ASSERT_EQ(srcPins[0]->Connect(decPins[0], nullptr), S_OK);
    ScriptedLog().clear();
    ASSERT_EQ(g->Render(decPins[1]), S_OK);
    // The overlay takes RGB32 and gives RGB32, so rendering goes on from its output to the
    // renderer: two connections, against one without the preference.
    const QStringList expected =
        preferred ? QStringList{"connect Dec..Out -> Overlay..In", "connect Overlay..Out -> Ren..In"}
                  : QStringList{"connect Dec..Out -> Ren..In"};
    EXPECT_EQ(ScriptedLog(), expected);
    srcPins.clear();
    decPins.clear();
    for (IBaseFilter* f : {ren, over, src, low}) f->Release();
    g->Release();
    UnregisterScriptedFilter(Clsid(5));
  }
}

TEST_F(ScriptedGraphTest, StatesEventsAndTheEndOfMediaOnTheFakeClock) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  // Counts the notifications that reach the window; their content is read from the event queue
  // instead.
  struct Target : QObject {
    int posted = 0;
    bool event(QEvent* e) override {
      if (static_cast<uint32_t>(e->type()) == WM_GRAPHNOTIFY) ++posted;
      return QObject::event(e);
    }
  } target;
  HWND window = RegisterWindowTarget(&target);

  IGraphBuilder* g = nullptr;
  ASSERT_EQ(CreateFilterGraph(&g), S_OK);
  IMediaControl* mc = QueryAs<IMediaControl>(g, IID_IMediaControl);
  IMediaEventEx* ev = QueryAs<IMediaEventEx>(g, IID_IMediaEventEx);
  IMediaPosition* pos = QueryAs<IMediaPosition>(g, IID_IMediaPosition);
  ev->SetNotifyWindow(window, WM_GRAPHNOTIFY, 0);
  // By default the graph handles state changes itself and keeps them from the application;
  // cancelling that lets them appear in the queue read below.
  ev->CancelDefaultHandling(EC_STATE_CHANGE);

  ASSERT_EQ(mc->Run(), S_OK);
  // The clock moves only by these calls, in milliseconds, so 4000 is exactly 4.0 seconds of media
  // at rate 1.
  AdvanceScriptedClock(4000);
  double p = 0;
  ASSERT_EQ(pos->get_CurrentPosition(&p), S_OK);
  EXPECT_DOUBLE_EQ(p, 4.0);
  ASSERT_EQ(mc->Pause(), S_OK);
  AdvanceScriptedClock(1000);  // a paused graph does not move
  pos->get_CurrentPosition(&p);
  EXPECT_DOUBLE_EQ(p, 4.0);
  ASSERT_EQ(pos->put_Rate(2.0), S_OK);
  ASSERT_EQ(mc->Run(), S_OK);
  // From 4 s, 3 s of clock time at rate 2 add 6 s and reach 10 s. Completion has then already
  // happened, so a wait of 0 succeeds at once.
  AdvanceScriptedClock(3000);  // 6 s of media at rate 2: the 10 s end is reached
  int32_t code = 0;
  EXPECT_EQ(ev->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  // Keeps the code and first parameter, which for a state change is the new state. Waiting for
  // completion did not take its event out of the queue, as it is still expected last.
  std::vector<std::pair<int32_t, intptr_t>> events;
  intptr_t p1 = 0, p2 = 0;
  while (ev->GetEvent(&code, &p1, &p2, 0) == S_OK) events.emplace_back(code, p1);
  const std::vector<std::pair<int32_t, intptr_t>> expected = {
      {EC_STATE_CHANGE, State_Running}, {EC_STATE_CHANGE, State_Paused}, {EC_STATE_CHANGE, State_Running},
      {EC_COMPLETE, 0}};
  EXPECT_EQ(events, expected);
  // Notifications are posted, so none is counted before the loop runs: three state changes and one
  // completion make four.
  QCoreApplication::processEvents();
  EXPECT_EQ(target.posted, 4);
  // A stopped graph does not wait for completion.
  mc->Stop();
  // -1 means no time limit, so the call must be refused at once; waiting on a stopped graph would
  // hang the test.
  EXPECT_EQ(ev->WaitForCompletion(-1, &code), VFW_E_WRONG_STATE);

  SafeRelease(mc);
  SafeRelease(ev);
  SafeRelease(pos);
  g->Release();
  UnregisterWindowTarget(window);
}

TEST_F(ScriptedGraphTest, FileSourceTakesOnlyRegularFiles) {
  test::TempDir dir;
  QString file = QString::fromStdString(dir.path()) + "/clip.bin";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("0123456789abcdef");
  f.close();
  // Only the first entry is an ordinary file. A directory, an endless device, a missing file and
  // an empty path must each be refused.
  struct Case {
    QString path;
    bool taken;
  } cases[] = {{file, true},
               {QString::fromStdString(dir.path()), false},
               {QStringLiteral("/dev/zero"), false},
               {file + ".missing", false},
               {QString(), false}};
  for (const Case& c : cases) {
    IBaseFilter* src = nullptr;
    ASSERT_EQ(CreateFilterInstance(CLSID_AsyncReader, &src), S_OK);
    IFileSourceFilter* fs = QueryAs<IFileSourceFilter>(src, IID_IFileSourceFilter);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(SUCCEEDED(fs->Load(U(c.path), nullptr)), c.taken) << c.path.toStdString();
    // The source has its output pin even after a refused load, so the index is valid in every
    // case.
    PinList pins = FilterPins(src);
    // A refused path must not be remembered: the pin reports one only after a successful load.
    EXPECT_EQ(SourcePathOfPin(pins[0]), c.taken ? c.path : QString());
    pins.clear();
    fs->Release();
    src->Release();
  }
}

TEST(GraphMediaTypes, BlocksHoldThePictureSizeAndWaveFieldsWhereTheyAreRead) {
  // Copies the bytes out, as the format block is a plain byte buffer read at numeric offsets.
  auto i32 = [](const AM_MEDIA_TYPE& mt, size_t off) {
    int32_t v;
    std::memcpy(&v, mt.pbFormat + off, 4);
    return v;
  };
  VideoTypeParams v;
  v.subtype = MEDIASUBTYPE_H264;
  v.width = 320;
  v.height = 240;
  v.avgTimePerFrame = 400000;
  v.extra = {1, 2, 3};
  // The plain video blocks grow by the three extra bytes, to 91 and 115. The MPEG blocks come to
  // 104 and 136 with the same three bytes given, so their size is not header plus extra.
  struct Case {
    HRESULT (*build)(const VideoTypeParams&, AM_MEDIA_TYPE*);
    GUID format;
    uint32_t size;
    size_t bmi;
  } cases[] = {{BuildVideoInfoType, FORMAT_VideoInfo, 88 + 3, 48},
               {BuildVideoInfo2Type, FORMAT_VideoInfo2, 112 + 3, 72},
               {BuildMpeg1VideoType, FORMAT_MPEGVideo, 104, 48},
               {BuildMpeg2VideoType, FORMAT_MPEG2Video, 136, 72}};
  for (const Case& c : cases) {
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(c.build(v, &mt), S_OK);
    EXPECT_EQ(mt.formattype, c.format);
    EXPECT_EQ(mt.cbFormat, c.size);
    // Width and height are 4 and 8 bytes into the bitmap header, so at 52 and 56 when it starts at
    // 48, and at 76 and 80 when it starts at 72.
    EXPECT_EQ(i32(mt, c.bmi + 4), 320);
    EXPECT_EQ(i32(mt, c.bmi + 8), 240);
    int64_t avg;
    // The frame time is at offset 40 in all four layouts, before the point where they part. It
    // counts units of 100 ns: 400000 is 40 ms, or 25 pictures a second.
    std::memcpy(&avg, mt.pbFormat + 40, 8);
    EXPECT_EQ(avg, 400000);
    FreeMediaType(mt);
  }
  AudioTypeParams a;
  a.subtype = FourCCGuid(0x00FF);
  a.formatTag = 0x00FF;
  a.channels = 2;
  a.samplesPerSec = 48000;
  a.bitsPerSample = 16;
  a.extra = {0x11, 0x90};
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(BuildWaveFormatType(a, &mt), S_OK);
  // Little-endian fields, two of them derived: a block is 2 channels * 16 bits / 8 = 4 bytes, and
  // 48000 * 4 = 192000 bytes a second is 0x2EE00, stored 00 EE 02 00. The 18-byte header ends with
  // the extra size, 2, and the extra bytes bring the total to 20.
  const uint8_t expected[] = {0xFF, 0x00, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0, 2, 0, 0x11, 0x90};
  ASSERT_EQ(mt.cbFormat, sizeof(expected));
  EXPECT_EQ(std::memcmp(mt.pbFormat, expected, sizeof(expected)), 0);
  FreeMediaType(mt);
}

}  // namespace
}  // namespace orv
