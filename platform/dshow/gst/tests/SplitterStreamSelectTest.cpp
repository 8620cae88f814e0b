// Our splitter on a real file: one output pin per kind, the stream selection
// over every video, sound and subtitle stream of the file, and the format
// switch that lets the splitter refuse a container; a GStreamer decoder
// element as a decoder of the graph.
#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <thread>

#include "platform/SettingsStore.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphControl.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/GstElementFilters.h"
#include "platform/dshow/gst/GstGraph.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

// Each test builds a graph on a generated media file and judges the splitter, or a decoder
// element, through COM calls alone. They install the GStreamer back end before creating any filter
// and uninstall it only after the graph and filters are released. SplitterGraph does the wiring
// for the first two tests: file source, then the splitter created from this class id, then a
// direct pin connection whose result the test reads. The last test lets the graph render by itself
// and polls its filters for decoded samples.
constexpr char kSplitter[] = "{171252A0-8820-4AFE-9DF8-5C92B2D66B04}";

// A graph with the file source and our splitter connected to it; null
// splitter when the connection was refused.
struct SplitterGraph {
  IGraphBuilder* graph = nullptr;
  IBaseFilter* source = nullptr;
  IBaseFilter* splitter = nullptr;
  // Stays E_FAIL when the constructor returns early, so a setup that broke off reads like a
  // refused connection.
  HRESULT connected = E_FAIL;
  // Each step stores its interface in a member before the next one starts, so after an early
  // return the destructor releases exactly what was obtained.
  explicit SplitterGraph(const std::string& file) {
    if (FAILED(CreateFilterGraph(&graph))) return;
    const std::u16string path = QString::fromStdString(file).toStdU16String();
    if (FAILED(graph->AddSourceFilter(path.c_str(), u"Source", &source))) return;
    CLSID clsid{};
    GuidFromString(kSplitter, &clsid);
    if (FAILED(CreateFilterInstance(clsid, &splitter)) || FAILED(graph->AddFilter(splitter, u"Splitter"))) return;
    connected = ConnectFilters(graph, source, splitter);
  }
  ~SplitterGraph() {
    if (splitter) splitter->Release();
    if (source) source->Release();
    if (graph) graph->Release();
  }
  static HRESULT ConnectFilters(IGraphBuilder* g, IBaseFilter* from, IBaseFilter* to) {
    // Joins the first pin of each filter. The pin lists hold references, so both are released on
    // the way out, also when one of them is empty and no connection is tried.
    PinList out = FilterPins(from), in = FilterPins(to);
    const HRESULT hr = out.size() == 0 || in.size() == 0 ? E_FAIL : g->ConnectDirect(out[0], in[0], nullptr);
    ReleaseAll(out);
    ReleaseAll(in);
    return hr;
  }
};

// Inputs are numbered 0 video, 1 and 2 sound, 3 cues, and the maps keep that order, so the file's
// streams are 0 video, 1 AAC, 2 MP3, 3 subtitles. The stream selection test relies on these
// indices. Title and language go to the second sound track alone. The answer is empty when the cue
// file cannot be written.
std::string MkvWithTwoSoundTracksAndSubtitles(const std::string& dir) {
  const std::string srt = dir + "/cues.srt";
  FILE* f = std::fopen(srt.c_str(), "w");
  if (!f) return {};
  std::fputs("1\n00:00:00,000 --> 00:00:00,800\nHello\n\n", f);
  std::fclose(f);
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=1", "-f", "lavfi", "-i",
                            "sine=frequency=880:sample_rate=44100:duration=1", "-i", srt, "-map", "0:v", "-map", "1:a",
                            "-map", "2:a", "-map", "3:s", "-metadata:s:a:1", "language=ger", "-metadata:s:a:1",
                            "title=Second", "-c:v", "mpeg4", "-c:a:0", "aac", "-c:a:1", "libmp3lame", "-c:s", "srt",
                            "-shortest", "-f", "matroska"},
                           "mkv");
}

TEST(SplitterStreamSelect, OnePinPerKindAndEveryStreamSelectable) {
  test::IsolatedEnv env;
  test::TempDir dir;
  ASSERT_TRUE(InstallGstBackEnd());
  const std::string file = MkvWithTwoSoundTracksAndSubtitles(dir.path());
  ASSERT_FALSE(file.empty());
  {
    // The inner block destroys the graph before the back end is uninstalled below.
    SplitterGraph g(file);
    ASSERT_EQ(g.connected, S_OK);
    // Input, one video and one sound pin.
    PinList pins = FilterPins(g.splitter);
    // Four streams give three pins: the second sound track shares the sound pin and the subtitle
    // stream has none.
    ASSERT_EQ(pins.size(), 3u);
    AM_MEDIA_TYPE sound{};
    ASSERT_TRUE(FirstMediaType(pins[2], &sound));
    EXPECT_EQ(sound.majortype, MEDIATYPE_Audio);
    // For sound subtypes Data1 carries the wave format tag.
    EXPECT_EQ(sound.subtype.Data1, 0x00FFu);  // AAC, the first sound track
    FreeMediaType(sound);

    auto* select = QueryAs<IAMStreamSelect>(g.splitter, IID_IAMStreamSelect);
    ASSERT_NE(select, nullptr);
    uint32_t count = 0;
    ASSERT_EQ(select->Count(&count), S_OK);
    ASSERT_EQ(count, 4u);
    struct Want {
      GUID major;
      uint32_t group;
      bool enabled;
      // Null stands for an unnamed stream. The second sound track's name is built from its title
      // and its language: "Second" and "ger" give "Second [ger]".
      const char16_t* name;
    } wants[] = {{MEDIATYPE_Video, 1, true, nullptr},
                 {MEDIATYPE_Audio, 2, true, nullptr},
                 {MEDIATYPE_Audio, 2, false, u"Second [ger]"},
                 {MEDIATYPE_Subtitle, 3, false, nullptr}};
    for (uint32_t i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      uint32_t flags = 0, group = 0;
      char16_t* name = nullptr;
      ASSERT_EQ(select->Info(int32_t(i), &mt, &flags, nullptr, &group, &name, nullptr, nullptr), S_OK);
      ASSERT_NE(mt, nullptr);
      EXPECT_EQ(mt->majortype, wants[i].major) << i;
      EXPECT_EQ(group, wants[i].group) << i;
      EXPECT_EQ((flags & AMSTREAMSELECTINFO_ENABLED) != 0, wants[i].enabled) << i;
      EXPECT_EQ(name ? std::u16string(name) : std::u16string(), wants[i].name ? wants[i].name : u"") << i;
      // Info hands over both allocations. DeleteMediaType frees the structure with its format
      // block, whereas FreeMediaType, used for the local one above, frees the contents only.
      DeleteMediaType(mt);
      CoTaskMemFree(name);
    }
    // Valid indices are 0 to 3, so 4 is the first one past the end. The two calls answer it
    // differently: S_FALSE here, an error from Enable.
    EXPECT_EQ(select->Info(4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(select->Enable(4, AMSTREAMSELECTENABLE_ENABLE), E_INVALIDARG);

    // A sound track is switched, never switched off; the pin then describes it.
    EXPECT_EQ(select->Enable(1, 0), E_FAIL);
    EXPECT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    // Only track 2 was enabled by the call, yet track 1 must lose its flag, as both are in group
    // 2.
    uint32_t f1 = 0, f2 = 0;
    select->Info(1, nullptr, &f1, nullptr, nullptr, nullptr, nullptr, nullptr);
    select->Info(2, nullptr, &f2, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(f1 & AMSTREAMSELECTINFO_ENABLED, 0u);
    EXPECT_EQ(f2 & AMSTREAMSELECTINFO_ENABLED, AMSTREAMSELECTINFO_ENABLED);
    // The pin is the one fetched before the switch: it keeps its identity and only its media type
    // changes.
    ASSERT_TRUE(FirstMediaType(pins[2], &sound));
    EXPECT_EQ(sound.subtype.Data1, 0x0055u);  // MP3
    FreeMediaType(sound);
    // A subtitle stream is switched on and off again.
    uint32_t fs = 0;
    EXPECT_EQ(select->Enable(3, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    select->Info(3, nullptr, &fs, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(fs & AMSTREAMSELECTINFO_ENABLED, AMSTREAMSELECTINFO_ENABLED);
    EXPECT_EQ(select->Enable(3, 0), S_OK);
    select->Info(3, nullptr, &fs, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(fs & AMSTREAMSELECTINFO_ENABLED, 0u);
    select->Release();
    ReleaseAll(pins);
  }
  UninstallGstBackEnd();
}

TEST(SplitterStreamSelect, AContainerSwitchedOffIsRefused) {
  test::IsolatedEnv env;
  ASSERT_TRUE(InstallGstBackEnd());
  const std::string mp4 = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                                             "mpeg4", "-f", "mp4"},
                                            "mp4");
  // The pass with 1 shows that the file connects at all, so the failure in the pass with 0 comes
  // from the setting. The value is written before the graph is built, and each pass creates a new
  // splitter.
  for (uint32_t on : {1u, 0u}) {
    SettingsKey key;
    ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\LAV\\Splitter\\Formats"), true));
    ASSERT_TRUE(key.WriteDword(QStringLiteral("mp4"), on));
    SplitterGraph g(mp4);
    EXPECT_EQ(SUCCEEDED(g.connected), on == 1) << on;
  }
  UninstallGstBackEnd();
}


// A GStreamer decoder element chosen as a decoder builds into the graph: with
// it in the graph, rendering the file connects the sound through it, and the
// renderer receives its sound.
TEST(SplitterStreamSelect, AGStreamerDecoderElementDecodesTheStream) {
  test::IsolatedEnv env;
  ASSERT_TRUE(InstallGstBackEnd());
  // Runs before the decoder is created from the class id that belongs to its element name.
  ASSERT_GT(RegisterGstElementFilters(), 0);
  const std::string mp3 = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "libmp3lame", "-f", "mp3"}, "mp3");
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CreateFilterGraph(&graph), S_OK);
  IBaseFilter* decoder = nullptr;
  ASSERT_EQ(CreateFilterInstance(GstElementClsid(QStringLiteral("mpg123audiodec")), &decoder), S_OK);
  ASSERT_EQ(graph->AddFilter(decoder, u"mpg123audiodec"), S_OK);
  IBaseFilter* source = nullptr;
  const std::u16string path = QString::fromStdString(mp3).toStdU16String();
  ASSERT_EQ(graph->AddSourceFilter(path.c_str(), u"Source", &source), S_OK);
  PinList out = FilterPins(source);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(SUCCEEDED(graph->Render(out[0])));
  PinList in = FilterPins(decoder);
  // A peer on the decoder's input proves that Render used it, since the test itself never connects
  // that filter. The peer comes with a reference of its own.
  IPin* peer = in.size() ? ConnectedPeer(in[0]) : nullptr;
  EXPECT_NE(peer, nullptr) << "the sound did not go through the chosen element";
  if (peer) peer->Release();
  auto* control = QueryAs<IMediaControl>(graph, IID_IMediaControl);
  ASSERT_NE(control, nullptr);
  control->Run();
  IBaseFilter* renderer = nullptr;
  IEnumFilters* e = nullptr;
  std::vector<float> samples;
  int rate = 0;
  bool heard = false;
  // Samples arrive some time after Run, so the graph is polled every 50 ms; 100 rounds would make
  // 5 seconds. The loop ends at the first samples found.
  for (int i = 0; i < test::HangBoundMs(100) && !heard; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (SUCCEEDED(graph->EnumFilters(&e)) && e) {
      IBaseFilter* f = nullptr;
      uint32_t got = 0;
      while (!heard && e->Next(1, &f, &got) == S_OK && got == 1) {
        // Every filter is asked, as the test does not know which one Render added as the renderer.
        // The reference of the one that answers with samples is kept until after Stop; the others
        // are released at once.
        heard = GstAudioRendererSamples(f, &samples, &rate) && !samples.empty();
        if (heard) renderer = f;
        else f->Release();
      }
      e->Release();
    }
  }
  EXPECT_TRUE(heard);
  // The rate of the generated tone, so it reached the renderer unchanged.
  EXPECT_EQ(rate, 44100);
  control->Stop();
  control->Release();
  if (renderer) renderer->Release();
  ReleaseAll(in);
  ReleaseAll(out);
  source->Release();
  decoder->Release();
  graph->Release();
  UninstallGstBackEnd();
}

}  // namespace
}  // namespace orv
