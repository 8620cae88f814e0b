#pragma once
// The playback filter and stream menus: the filters of the running graph
// (enabled when they have property pages) and, per stream-selecting filter, a
// submenu of its streams, built as data and then as Qt menu items after a
// marker item; a click on a stream switches it through the filter's stream
// selection. Also the audio output device combo.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QComboBox;
class QMenu;
class QWidget;

namespace orv {

class IBaseFilter;
class IFilterGraph;

// The Tag (QAction data) of the separator after which the generated items go.
inline constexpr int kFilterMenuMarkerTag = 6215178;

// What the menus need of a player.
struct PlaybackGraphView {
  IFilterGraph* graph = nullptr;  // not owned
  IBaseFilter* splitter = nullptr;
  int32_t stateCode = 0;
  std::function<void()> pauseQuietly;  // used around a stream switch while playing
  std::function<void()> play;
};

struct FilterMenuItem {
  enum class Kind { Filter, Stream, Separator, Heading, Submenu, None };
  Kind kind = Kind::Filter;
  QString caption;
  bool enabled = true;
  bool checked = false;
  int32_t tag = 0;  // streams: filter position << 16 | stream index
  std::vector<FilterMenuItem> children;
};

// The items of the menu for this graph; false (and a single disabled "None")
// when no media is open or there is nothing to list.
bool ListPlaybackFilterMenu(const PlaybackGraphView& view, bool withStreams, std::vector<FilterMenuItem>* out);

// Rebuilds the items after the marker of `menu`. Stream items call
// onStreamClick, filter items onFilterClick, with the clicked action.
bool BuildPlaybackFilterMenu(const PlaybackGraphView& view, QMenu* menu,
                             const std::function<void(QAction*)>& onStreamClick,
                             const std::function<void(QAction*)>& onFilterClick);

// A click on a stream item (its tag): the splitter's enabled stream stays,
// any other filter's stream toggles; a playing graph is paused around it.
void PlaybackFilterMenuClick(int32_t tag, const PlaybackGraphView& view);

// Whether a filter has property pages (the generic pages of the registry).
bool FilterHasPropertyPages(IBaseFilter* filter);

// Finds the filter by its trimmed name and shows its property pages over the
// owner's top-level window.
void ShowFilterPropertyWindow(const PlaybackGraphView& view, QWidget* owner, const QString& filterName);

// Where the property frame goes: a 600 by 600 area centred on the top-level
// window, never closer than 30 pixels to the owner's top left corner.
struct WindowRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
void PropertyWindowPosition(const WindowRect* owner, const WindowRect* top, int* x, int* y);

// "DirectShow Default" and the device names, trimmed, with item 0 selected
// and the change signals held back.
bool FillAudioDeviceCombo(QComboBox* combo, const QStringList& deviceNames);

}  // namespace orv
