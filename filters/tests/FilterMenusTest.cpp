/*
 * Checks the playback filter menu, the property frame's arithmetic and the two info windows, using
 * filters registered inside the test process. The menu tests share the ScriptedGraph fixture,
 * whose View() hands the menu code a graph, its splitter and a state. The tags that the listing
 * puts on stream items are the numbers the click handler later takes apart. The window tests
 * destroy one window and create a second to see which placement was kept in between.
 */
#include "filters/FilterMenus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>

#include "filters/PropertyFrame.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/ScriptedGraph.h"
#include "testsupport/IsolatedEnv.h"

namespace orv {
namespace {

// Gives a list with one media type. mt is freed right after Add while the list lives on, so this
// order holds only as long as the list keeps nothing that points into mt.
MediaTypeList Plain(const GUID& major, const GUID& sub = GUID_NULL) {
  AM_MEDIA_TYPE mt{};
  BuildPlainType(major, sub, &mt);
  MediaTypeList l;
  l.Add(mt);
  FreeMediaType(mt);
  return l;
}

// Expects well-formed class id text, because the result of the parse is not looked at.
CLSID Clsid(const char* text) {
  CLSID c{};
  GuidFromString(text, &c);
  return c;
}

// A graph of two filters. The splitter is added first and so is filter 0 in the stream tags; the
// subtitle filter is filter 1. The three pointers hold the references obtained at creation, which
// the destructor gives back, filters before graph.
struct ScriptedGraph {
  // The order counts: the back end is installed first, then the filters are registered, and only
  // then can they be created by class id.
  ScriptedGraph() {
    InstallScriptedBackEnd(ScriptedGraphSettings{});
    ScriptedFilterSpec split;
    split.clsid = Clsid("{5C0A0D20-0001-0002-0102-030405060708}");
    split.name = "Splitter";
    split.pins = {ScriptedPinSpec{"In", PINDIR_INPUT, Plain(MEDIATYPE_Stream)}};
    // The values are media types, name, group and enabled flag. Empty names bring out the
    // generated captions, and the two audio streams of group 1 give the click test one ticked and
    // one unticked stream.
    split.streams = {{Plain(MEDIATYPE_Video), "", 0, true},
                     {Plain(MEDIATYPE_Audio), "English", 1, true},
                     {Plain(MEDIATYPE_Audio), "", 1, false},
                     {Plain(MEDIATYPE_Subtitle), "", 2, false}};
    RegisterScriptedFilter(split);
    ScriptedFilterSpec sub;
    sub.clsid = Clsid("{5C0A0D21-0001-0002-0102-030405060708}");
    sub.name = "Subtitle filter";
    sub.streams = {{Plain(MEDIATYPE_Text), "Track 1", 0, true}, {Plain(MEDIATYPE_Text), "", 3, false}};
    RegisterScriptedFilter(sub);
    // Fatal assertions cannot be used in a constructor, so these failures are recorded and the
    // code runs on.
    EXPECT_EQ(CreateFilterGraph(&graph), S_OK);
    EXPECT_EQ(CreateFilterInstance(split.clsid, &splitter), S_OK);
    EXPECT_EQ(CreateFilterInstance(sub.clsid, &subtitles), S_OK);
    // Captions come from the names given here, not from the registered ones: the final dot exists
    // in this name alone. The blanks around the second name test the trimming.
    graph->AddFilter(splitter, u"Splitter.");
    graph->AddFilter(subtitles, u" Subtitle filter ");
  }
  ~ScriptedGraph() {
    subtitles->Release();
    splitter->Release();
    graph->Release();
  }
  // State 4 counts as media open, and the tests pass 0 for none.
  PlaybackGraphView View(int32_t state = 4) const {
    PlaybackGraphView v;
    v.graph = graph;
    v.splitter = splitter;
    v.stateCode = state;
    return v;
  }
  IGraphBuilder* graph = nullptr;
  IBaseFilter* splitter = nullptr;
  IBaseFilter* subtitles = nullptr;
};

TEST(FilterMenus, FilterAndStreamItemsOfAGraph) {
  test::IsolatedEnv env;
  ScriptedGraph g;
  std::vector<FilterMenuItem> items;
  ASSERT_TRUE(ListPlaybackFilterMenu(g.View(), true, &items));
  ASSERT_EQ(items.size(), 5u);  // two filters, separator, two submenus
  EXPECT_EQ(items[0].caption, "Splitter.");
  EXPECT_TRUE(items[0].enabled);  // registered filters have the generic pages
  EXPECT_EQ(items[1].caption, "Subtitle filter");  // trimmed
  EXPECT_EQ(items[2].kind, FilterMenuItem::Kind::Separator);

  // The splitter's streams are grouped under headings; unnamed ones take the
  // kind's prefix and their index in the filter.
  struct Want {
    FilterMenuItem::Kind kind;
    const char* caption;
    int32_t tag;
    bool checked;
  } split[] = {
      {FilterMenuItem::Kind::Heading, "Video", 0, false},     {FilterMenuItem::Kind::Stream, "V #0", 0, true},
      {FilterMenuItem::Kind::Heading, "Audio", 0, false},     {FilterMenuItem::Kind::Stream, "English", 1, true},
      {FilterMenuItem::Kind::Stream, "A #2", 2, false},       {FilterMenuItem::Kind::Heading, "Subtitles", 0, false},
      {FilterMenuItem::Kind::Stream, "S #3", 3, false},       {FilterMenuItem::Kind::Separator, "-", 0, false},
      {FilterMenuItem::Kind::Filter, "Splitter.", 0, false},
  };
  const auto& s = items[3].children;
  ASSERT_EQ(s.size(), std::size(split));
  // Tags and ticks are compared for streams alone; the 0 and false in the other rows of the table
  // are fillers.
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].kind, split[i].kind) << i;
    EXPECT_EQ(s[i].caption, split[i].caption) << i;
    if (s[i].kind == FilterMenuItem::Kind::Stream) {
      EXPECT_EQ(s[i].tag, split[i].tag) << i;  // the splitter is filter 0
      EXPECT_EQ(s[i].checked, split[i].checked) << i;
    }
  }
  // Another filter's streams: separators between groups, no headings; tags
  // carry the filter's position in the upper 16 bits.
  const auto& t = items[4].children;
  // The size is asserted first because the entries below are read by index.
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0].caption, "Track 1");
  // The subtitle filter is filter 1 and its first stream is 0, so the tag is 65536; the splitter's
  // tags above are plain stream numbers because its upper half is 0.
  EXPECT_EQ(t[0].tag, (1 << 16) | 0);
  EXPECT_EQ(t[1].kind, FilterMenuItem::Kind::Stream);  // group 0 before: no separator
  EXPECT_EQ(t[1].caption, "S #1");

  // No media open: a single disabled "None".
  ASSERT_FALSE(ListPlaybackFilterMenu(g.View(0), true, &items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].caption, "None");
  EXPECT_FALSE(items[0].enabled);
}

TEST(FilterMenus, MenuIsRebuiltAfterItsMarkerAndStreamClicksFollowTheRules) {
  test::IsolatedEnv env;
  int argc = 0;
  // Widgets need a living QApplication, so it is declared before them and destroyed after them. It
  // keeps a reference to argc, which therefore has to outlive it too.
  QApplication app(argc, nullptr);
  ScriptedGraph g;
  QMenu menu;
  menu.addAction("Filter Pin Info ...");
  // The tag marks where the rebuilt part begins: items up to this separator stay, and those after
  // it are replaced on a rebuild.
  menu.addSeparator()->setData(kFilterMenuMarkerTag);
  std::vector<int32_t> clicked;
  auto onStream = [&clicked](QAction* a) { clicked.push_back(a->data().toInt()); };
  auto onFilter = [](QAction*) {};
  ASSERT_TRUE(BuildPlaybackFilterMenu(g.View(), &menu, onStream, onFilter));
  // Counted after the first build and compared after the second: a rebuild that failed to clear
  // the old items would give a larger number.
  const int first = static_cast<int>(menu.actions().size());
  ASSERT_TRUE(BuildPlaybackFilterMenu(g.View(), &menu, onStream, onFilter));
  EXPECT_EQ(menu.actions().size(), first);  // one set of items
  EXPECT_EQ(menu.actions().at(0)->text(), "Filter Pin Info ...");

  // Clicking the splitter's ticked audio stream changes nothing; its other
  // audio stream is enabled; the subtitle filter's enabled stream is turned off.
  ScriptedLog().clear();
  PlaybackFilterMenuClick(1, g.View());
  EXPECT_FALSE(ScriptedLog().join('\n').contains("enable"));
  PlaybackFilterMenuClick(2, g.View());
  PlaybackFilterMenuClick((1 << 16) | 0, g.View());
  PlaybackFilterMenuClick((1 << 16) | 9, g.View());  // no such stream
  const QStringList log = ScriptedLog();
  // Two of the four clicks reach a stream: tag 2 turns on the unnamed audio stream, and 65536
  // turns off Track 1. Tag 1 was already ticked and stream 9 does not exist, so neither adds an
  // entry. Turning a stream off is logged with the word "enable" too.
  EXPECT_EQ(log.filter("enable").size(), 2) << log.join('\n').toStdString();

  // With no media open the menu holds "None" after the marker.
  BuildPlaybackFilterMenu(g.View(0), &menu, onStream, onFilter);
  // The three are the text item, the marker and "None".
  ASSERT_EQ(menu.actions().size(), 3);
  EXPECT_EQ(menu.actions().at(2)->text(), "None");
  EXPECT_FALSE(menu.actions().at(2)->isEnabled());

  QComboBox devices;
  // The default entry goes in first and is selected, so two devices make three items and device i
  // sits at index i + 1.
  ASSERT_TRUE(FillAudioDeviceCombo(&devices, {" Speakers ", "Headphones"}));
  EXPECT_EQ(devices.count(), 3);
  EXPECT_EQ(devices.itemText(0), "DirectShow Default");
  EXPECT_EQ(devices.itemText(1), "Speakers");
  EXPECT_EQ(devices.currentIndex(), 0);
  EXPECT_FALSE(FillAudioDeviceCombo(nullptr, {}));
}

// Rectangles are left, top, right, bottom. The first owner is 1200 by 900, so the offsets are
// (1200 - 600) / 2 = 300 and (900 - 600) / 2 = 150. The second is 300 by 300, which would give
// -150, raised to 30. In the third, centring on the top-level window gives x = (1280 - 600) / 2 =
// 340; y would be 100, above the owner's own 150, so the minimum of 30 applies and gives 180.
TEST(FilterMenus, PropertyFramePlacementAndFitArithmetic) {
  struct Place {
    WindowRect owner, top;
    bool hasTop;
    int x, y;
  } places[] = {
      // A large owner alone: the 600 by 600 area is centred on it.
      {{100, 100, 1300, 1000}, {}, false, 100 + 300, 100 + 150},
      // A small owner: never closer than 30 to its corner.
      {{100, 100, 400, 400}, {}, false, 130, 130},
      // Inside a top-level window: centred on the top-level window.
      {{200, 150, 1000, 700}, {0, 0, 1280, 800}, true, 200 + 100 + 140 - 100, 150 + 30},
  };
  for (const Place& p : places) {
    int x = 0, y = 0;
    PropertyWindowPosition(&p.owner, p.hasTop ? &p.top : nullptr, &x, &y);
    EXPECT_EQ(x, p.x);
    EXPECT_EQ(y, p.y);
  }
  int x = 0, y = 0;
  // Without an owner the minimum offset counts from 0.
  PropertyWindowPosition(nullptr, nullptr, &x, &y);
  EXPECT_EQ(x, 30);

  // A page reaching 60 below the tab area grows the frame by 80; 150 below by
  // the limit of 100; controls that end above the tab's bottom change nothing.
  EXPECT_EQ(FitPropertyFrameGrowth(400, {300, 460}), 80);
  EXPECT_EQ(FitPropertyFrameGrowth(400, {550}), 100);
  EXPECT_EQ(FitPropertyFrameGrowth(400, {120, 399}), 0);
  EXPECT_EQ(FitPropertyFrameGrowth(400, {}), 0);
}

}  // namespace
}  // namespace orv

#include "filters/FilterInfoWin.h"
#include "filters/PinInfoWin.h"

#include <QDialog>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <cstdlib>
#include "platform/dshow/gst/GstElementFilters.h"

namespace orv {
namespace {

TEST(FilterInfoWindow, LinesInTheirFixedOrderAndPlacement) {
  test::IsolatedEnv env;
  int argc = 0;
  QApplication app(argc, nullptr);
  // The class id below belongs to one of these elements, so they have to be registered before it
  // can be looked up.
  ASSERT_GT(RegisterGstElementFilters(), 0);
  const QString clsid = QString::fromStdString(GuidToString(GstElementClsid("qtdemux")));
  {
    TDXFilterInfoWin win(nullptr);
    // The request for 0, 0 ends at 10, 10, the smallest position allowed, as in the clamp table
    // further down.
    ASSERT_TRUE(win.ShowFilter(0, 0, clsid));
    EXPECT_EQ(win.pos(), QPoint(10, 10));
    const QStringList lines = win.Lines();
    const char* prefixes[] = {"ID : ", "Filter name : ", "Filter file : ", "Original file : ", "File version : ",
                              "Description : "};
    ASSERT_GE(lines.size(), static_cast<int>(std::size(prefixes)));
    for (size_t i = 0; i < std::size(prefixes); ++i)
      EXPECT_TRUE(lines[static_cast<int>(i)].startsWith(prefixes[i])) << lines[static_cast<int>(i)].toStdString();
    EXPECT_EQ(lines[0], "ID : " + clsid);
    EXPECT_TRUE(lines[1].endsWith("(qtdemux)"));
    // The new size is kept when win is destroyed at the end of the block, and the next window
    // starts with it.
    win.resize(520, 300);
    // An unknown class id or an empty one gives no window and leaves the text.
    EXPECT_FALSE(win.ShowFilter(0, 0, QString()));
    EXPECT_FALSE(win.ShowFilter(0, 0, "{12345678-1234-1234-1234-123456789ABC}"));
    EXPECT_EQ(win.Lines(), lines);
  }
  TDXFilterInfoWin again(nullptr);
  EXPECT_EQ(again.size(), QSize(520, 300));  // the size is kept
  // Pictures are saved only when the variable names a directory; nothing in this block is
  // asserted.
  if (const char* shots = std::getenv("ORV_SCREENSHOT_DIR")) {
    again.ShowFilter(40, 40, clsid);
    again.show();
    again.grab().save(QString::fromLocal8Bit(shots) + "/filterinfo.png");
    // Created without a parent, so no other widget deletes the frame and the block has to do it.
    QDialog* frame = CreatePropertyFrame(nullptr, {GstElementClsid("mpg123audiodec")}, "mpg123 audio decoder");
    frame->show();
    frame->grab().save(QString::fromLocal8Bit(shots) + "/propertyframe.png");
    auto* tabs = frame->findChild<QTabWidget*>();
    if (tabs && tabs->count() > 1) {
      tabs->setCurrentIndex(1);
      frame->grab().save(QString::fromLocal8Bit(shots) + "/propertyframe-element.png");
    }
    delete frame;
  }

  // The upper limit is screen - window - 10, here 1280 - 470 - 10 = 800. It wins over the lower
  // limit of 10: a 470 wide window on a 400 wide screen ends at 400 - 470 - 10 = -80.
  struct Clamp {
    int value, screen, window, want;
  } clamps[] = {{0, 1280, 470, 10}, {5000, 1280, 470, 800}, {300, 1280, 470, 300}, {300, 400, 470, -80}};
  for (const Clamp& c : clamps) EXPECT_EQ(ClampWindowPosition(c.value, c.screen, c.window), c.want);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A stored position is kept between 10 and screen - 100 whatever the window's size, so 1070
// becomes 1080 - 100 = 980. Without one the window is centred: (1080 - 430) / 2 = 325, while (400
// - 430) / 2 = -15 is raised to 10.
TEST(PinInfoWindow, StoredPlacementComesBackOnScreenAndNoGraphGivesNoReport) {
  struct Case {
    bool present;
    int stored, screen, window, want;
  } cases[] = {
      {true, -5, 1080, 430, 10},   {true, 1070, 1080, 430, 980}, {true, 300, 1080, 430, 300},
      {false, 0, 1080, 430, 325},  {false, 0, 400, 430, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(PinInfoPosition(c.present, c.stored, c.screen, c.window), c.want);
  EXPECT_TRUE(BuildGraphReport(PinInfoGraphView{}).isEmpty());

  test::IsolatedEnv env;
  int argc = 0;
  QApplication app(argc, nullptr);
  {
    TDXFiltersPinInfoWin win(nullptr);
    win.ShowGraphInfo();
    EXPECT_EQ(win.MemoInfo->toPlainText(), QString());
    // Placed off-screen just before destruction, which is when the placement read by the second
    // window gets stored.
    win.move(-300, 5000);
  }
  TDXFiltersPinInfoWin again(nullptr);
  EXPECT_EQ(again.pos().x(), 10);  // saved partly off-screen, back inside
  // The exact value depends on the height of the screen the test runs on, so the check asks just
  // that the position was pulled back.
  EXPECT_LT(again.pos().y(), 5000);
}

}  // namespace
}  // namespace orv
