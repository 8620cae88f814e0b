// The filter menus and the pin information report on a real graph: an
// ffmpeg-made Matroska file with two audio tracks and a subtitle track,
// rendered on the GStreamer back end through the graph's intelligent connect.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPixmap>
#include <cstdlib>

#include "filters/FilterMenus.h"
#include "filters/PinInfoWin.h"
#include "foundation/MessageBoxes.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphManager.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

// LeakSanitizer calls this hook by name and ignores leaks whose allocation stack matches one of
// the patterns, here the dynamic loader's constructor calls and fontconfig.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
// The slower unwinder also gets through library frames built without frame pointers; otherwise a
// stack may end before it reaches _dl_init and the suppression above would not match.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

// Builds a one-second clip. The -map order fixes the stream order as video, two audio tracks,
// subtitles, which the checks on the first and last stream depend on. Returns an empty string when
// the subtitle file cannot be written.
QString MkvWithTwoAudioTracksAndSubtitles(const std::string& dir) {
  const std::string srt = dir + "/cues.srt";
  QFile f(QString::fromStdString(srt));
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write("1\n00:00:00,000 --> 00:00:00,800\nHello\n\n");
  f.close();
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=880:sample_rate=44100:duration=1", "-i", srt, "-map", "0:v", "-map", "1:a", "-map", "2:a",
       "-map", "3:s", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a:0", "aac", "-c:a:1",
       "libmp3lame", "-c:s", "srt", "-shortest", "-f", "matroska"},
      "mkv"));
}

// The returned pointers lead into sub.children, so they hold only while that vector is alive and
// unchanged.
std::vector<const FilterMenuItem*> Streams(const FilterMenuItem& sub) {
  std::vector<const FilterMenuItem*> out;
  for (const FilterMenuItem& i : sub.children)
    if (i.kind == FilterMenuItem::Kind::Stream) out.push_back(&i);
  return out;
}

TEST(FilterGst, MenusAndPinReportOfARealGraph) {
  test::IsolatedEnv env;
  test::TempDir dir;
  // QApplication keeps references to argc and argv. They are declared before it and so outlive it.
  int argc = 1;
  char name[] = "filters_gst_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // The back end has to be in place before the graph is created, and is removed only after the
  // graph's references are released at the end.
  ASSERT_TRUE(InstallGstBackEnd());
  // Answers No to any message box at once, since a modal box would stall an unattended run. The
  // earlier presenter is kept and put back at the end.
  MessageBoxPresenter previous = SetMessageBoxPresenter([](QWidget*, const QString&, const QString&, uint32_t) {
    return IDNO;
  });
  const QString file = MkvWithTwoAudioTracksAndSubtitles(dir.path());
  ASSERT_FALSE(file.isEmpty());
  {
    // The inner scope also ends the lives of the menu and the report window before the back end is
    // uninstalled.
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CreateFilterGraph(&graph), S_OK);
    IBaseFilter* source = nullptr;
    ASSERT_EQ(graph->AddSourceFilter(reinterpret_cast<const char16_t*>(file.utf16()), u"Source", &source), S_OK);
    IEnumPins* pins = nullptr;
    IPin* out = nullptr;
    uint32_t got = 0;
    ASSERT_EQ(source->EnumPins(&pins), S_OK);
    ASSERT_EQ(pins->Next(1, &out, &got), S_OK);
    pins->Release();
    // SUCCEEDED instead of a comparison with S_OK, because Render also has success codes for a
    // graph that was only partly rendered.
    EXPECT_TRUE(SUCCEEDED(graph->Render(out)));
    out->Release();
    // The splitter that the intelligent connect inserted.
    CLSID lav{};
    GuidFromString("{171252A0-8820-4AFE-9DF8-5C92B2D66B04}", &lav);
    IBaseFilter* splitter = nullptr;
    IEnumFilters* filters = nullptr;
    ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
    IBaseFilter* f = nullptr;
    // Next hands out each filter with a reference. The matching one keeps it as `splitter` until
    // the release at the end; the others are released at once. Testing `splitter` first stops the
    // loop before it fetches another filter.
    while (!splitter && filters->Next(1, &f, &got) == S_OK && got == 1) {
      CLSID c{};
      if (SUCCEEDED(f->GetClassID(&c)) && c == lav) splitter = f;
      else f->Release();
    }
    filters->Release();
    ASSERT_NE(splitter, nullptr);
    PlaybackGraphView view;
    view.graph = graph;
    view.splitter = splitter;
    view.stateCode = 1;
    PinInfoGraphView pinView;
    pinView.graph = graph;
    pinView.splitter = splitter;

    std::vector<FilterMenuItem> items;
    ASSERT_TRUE(ListPlaybackFilterMenu(view, true, &items));
    QStringList captions;
    const FilterMenuItem* splitterMenu = nullptr;
    for (const FilterMenuItem& i : items) {
      captions << i.caption;
      // Points into `items`, which must not be changed while splitterMenu is in use.
      if (i.kind == FilterMenuItem::Kind::Submenu) splitterMenu = &i;
    }
    std::string shown = captions.join(" | ").toStdString();
    EXPECT_TRUE(captions.contains("Media Splitter")) << shown;
    EXPECT_TRUE(captions.contains("Video Renderer") && captions.contains("Audio Renderer")) << shown;
    // The stream submenu needs a splitter that selects streams; where ours
    // does, its items follow the rules.
    if (splitterMenu) {
      const auto streams = Streams(*splitterMenu);
      // One video, two audio and one subtitle stream make four. It is an ASSERT because streams[0]
      // is read below.
      ASSERT_GE(streams.size(), 4u);
      QStringList streamCaptions;
      for (const FilterMenuItem* s : streams) streamCaptions << s->caption;
      shown = streamCaptions.join(" | ").toStdString();
      // The splitter is the graph's filter at some position p: every tag is
      // p << 16 | stream index, and unnamed streams carry their kind's prefix.
      const int32_t position = streams[0]->tag >> 16;
      // With the splitter at position 2, for example, the tags run 0x20000, 0x20001, 0x20002 and
      // so on.
      for (size_t i = 0; i < streams.size(); ++i) EXPECT_EQ(streams[i]->tag, (position << 16) | int32_t(i)) << shown;
      // Either the generated "V #" caption or a name of the stream's own, which is recognized by
      // having no '#'.
      EXPECT_TRUE(streamCaptions[0].startsWith("V #") || !streamCaptions[0].contains('#')) << shown;
      int audio = 0;
      for (const QString& c : streamCaptions) audio += c.startsWith("A #") ? 1 : 0;
      EXPECT_EQ(audio, 2) << shown;
      EXPECT_TRUE(streamCaptions.last().startsWith("S #")) << shown;
    }
    // The Qt menu over the same data.
    QMenu menu;
    menu.addAction("Filter Pin Info ...");
    // The menu gets an entry and a tagged separator before the builder runs, so it is not empty
    // when the filter entries arrive.
    menu.addSeparator()->setData(kFilterMenuMarkerTag);
    EXPECT_TRUE(BuildPlaybackFilterMenu(view, &menu, [](QAction*) {}, [](QAction*) {}));
    // Two actions were there beforehand, so a count above 3 needs at least two new ones.
    EXPECT_GT(menu.actions().size(), 3);

    // The pin report: the splitter block with its streams, then the video and
    // audio chains.
    const QStringList report = BuildGraphReport(pinView);
    const std::string text = report.join('\n').toStdString();
    // Guards the fixed indexes 0 to 3 used below, which would be out of range in a short report.
    ASSERT_GE(report.size(), 6) << text;
    EXPECT_EQ(report[0], QString());
    EXPECT_EQ(report[1], "Media Splitter ---------------------") << text;
    EXPECT_EQ(report[2], QString());
    EXPECT_TRUE(report[3].startsWith("  Stream0,  Video,  ")) << text;
    EXPECT_TRUE(report.contains(" ") && report.contains("Video ---------------------")) << text;
    EXPECT_TRUE(report.contains("Audio ---------------------")) << text;
    // indexOf gives -1 for a missing line, which would pass as "before"; the contains checks above
    // are what rule that out for the video heading.
    EXPECT_LT(report.indexOf("Video ---------------------"), report.indexOf("Audio ---------------------"));
    bool outputLine = false, typeLine = false;
    // One line of each kind anywhere in the report is enough, so the flags are collected with |=
    // over the whole list.
    for (const QString& l : report) {
      outputLine |= l.startsWith("    * Output : ");
      typeLine |= l.startsWith("        - ");
    }
    EXPECT_TRUE(outputLine && typeLine) << text;
    // The window shows the same report.
    TDXFiltersPinInfoWin win(nullptr);
    // The view must be set before ShowGraphInfo, which builds its lines from it.
    win.Player = pinView;
    win.ShowGraphInfo();
    EXPECT_EQ(win.Lines(), report);
    // Runs only when the variable is set. The result of save is not checked, so a failed
    // screenshot does not fail the test.
    if (const char* shots = std::getenv("ORV_SCREENSHOT_DIR")) {
      win.show();
      win.grab().save(QString::fromLocal8Bit(shots) + "/pininfo.png");
    }
    // These give back the references from the enumeration, from AddSourceFilter and from
    // CreateFilterGraph, with the graph last.
    splitter->Release();
    source->Release();
    graph->Release();
  }
  SetMessageBoxPresenter(previous);
  UninstallGstBackEnd();
}

}  // namespace
}  // namespace orv
