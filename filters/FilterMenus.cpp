/*
 * Lists the filters and selectable streams of a playback graph, turns them into Qt menu items and
 * acts on clicks. ListPlaybackFilterMenu produces plain FilterMenuItem data, which
 * BuildPlaybackFilterMenu converts into actions. A stream's tag holds its filter's position in the
 * graph enumeration, and PlaybackFilterMenuClick walks the graph again in the same way to find
 * that filter. The listing and the click must therefore count positions alike, which is why both
 * go through WalkFilters. The property window and the audio device combo are served by separate
 * functions.
 */
#include "filters/FilterMenus.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QWidget>

#include "filters/PropertyFrame.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphControl.h"

namespace orv {
namespace {

// The filter's name from its filter information; false when it cannot be read.
bool FilterName(IBaseFilter* f, QString* name) {
  FILTER_INFO info{};
  if (!f || FAILED(f->QueryFilterInfo(&info))) return false;
  // QueryFilterInfo adds a reference to the graph it returns; without this release the graph would
  // leak.
  if (info.pGraph) info.pGraph->Release();
  // fromUtf16 reads up to a terminating zero, so one is forced into the last element.
  info.achName[kMaxFilterName - 1] = 0;
  *name = QString::fromUtf16(info.achName);
  return true;
}

// Returns a referenced interface that the caller must release, or null when the filter has no
// streams to select. When the interface itself is missing, *count isn't written, so callers start
// it at 0.
IAMStreamSelect* StreamSelectOf(IBaseFilter* f, uint32_t* count) {
  void* p = nullptr;
  if (!f || FAILED(f->QueryInterface(IID_IAMStreamSelect, &p)) || !p) return nullptr;
  auto* select = static_cast<IAMStreamSelect*>(p);
  *count = 0;
  if (FAILED(select->Count(count)) || *count == 0) {
    select->Release();
    return nullptr;
  }
  return select;
}

// Walks the graph's filters in enumeration order; the visitor answers false
// to stop. A failing filter information ends the walk.
void WalkFilters(IFilterGraph* graph, const std::function<bool(int, IBaseFilter*, const QString&)>& visit) {
  IEnumFilters* e = nullptr;
  if (!graph || FAILED(graph->EnumFilters(&e)) || !e) return;
  IBaseFilter* f = nullptr;
  uint32_t got = 0;
  int position = 0;
  while (e->Next(1, &f, &got) == S_OK && got == 1) {
    QString name;
    const bool ok = FilterName(f, &name);
    const bool more = ok && visit(position, f, name);
    // The reference from Next ends here. A visitor that wants to keep the filter has to call
    // AddRef itself.
    SafeRelease(f);
    if (!more) break;
    // Visitors that skip a filter by answering true still advance the position, so it stays the
    // filter's place in the enumeration.
    ++position;
  }
  e->Release();
}

// The values index the headings and prefixes arrays in AddStreamItems, so their order matters.
// Other has a prefix but no heading.
enum class StreamKind { Video, Audio, Subtitle, Other };

StreamKind KindOf(const AM_MEDIA_TYPE* mt) {
  // A stream without a media type is listed as "other".
  if (!mt) return StreamKind::Other;
  if (mt->majortype == MEDIATYPE_Video) return StreamKind::Video;
  if (mt->majortype == MEDIATYPE_Audio) return StreamKind::Audio;
  if (mt->majortype == MEDIATYPE_Text || mt->majortype == MEDIATYPE_Subtitle) return StreamKind::Subtitle;
  return StreamKind::Other;
}

// Appends one item per stream. With grouped set, headings separate the known kinds; otherwise a
// separator marks each change from a nonzero group number.
void AddStreamItems(bool grouped, int filterIndex, IAMStreamSelect* select, uint32_t count,
                    std::vector<FilterMenuItem>* out) {
  bool haveHeading = false;
  StreamKind lastHeading = StreamKind::Other;
  uint32_t lastGroup = 0;
  for (uint32_t i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    uint32_t flags = 0, group = 0;
    char16_t* name = nullptr;
    // A failing stream ends the list, and the items added so far stay.
    if (FAILED(select->Info(static_cast<int32_t>(i), &mt, &flags, nullptr, &group, &name, nullptr, nullptr))) break;
    const StreamKind kind = KindOf(mt);
    // Groups 1, 1, 2 give a separator before the third stream; groups 0, 1 give none, because a
    // previous group of 0 doesn't count.
    const bool groupChanged = i > 0 && lastGroup != 0 && lastGroup != group;
    if (kind != StreamKind::Other && grouped) {
      // Video, Audio, Audio, Subtitle gives three headings, as the second audio stream continues
      // the run.
      if (!haveHeading || kind != lastHeading) {
        static const char* const headings[] = {"Video", "Audio", "Subtitles"};
        out->push_back({FilterMenuItem::Kind::Heading, QString::fromLatin1(headings[static_cast<int>(kind)]), false});
        haveHeading = true;
        lastHeading = kind;
      }
    } else {
      if (kind == StreamKind::Other && grouped) haveHeading = false;  // the next stream gets a new heading
      if (groupChanged) out->push_back({FilterMenuItem::Kind::Separator, QStringLiteral("-")});
    }
    FilterMenuItem item;
    item.kind = FilterMenuItem::Kind::Stream;
    if (name && name[0]) {
      item.caption = QString::fromUtf16(name);
    } else {
      static const char* const prefixes[] = {"V #", "A #", "S #", "  #"};
      // An unnamed audio stream at index 1 becomes "A #1"; the number is the index over all kinds.
      item.caption = QString::fromLatin1(prefixes[static_cast<int>(kind)]) + QString::number(i);
    }
    // Filter position 3 and stream 2 give 3 * 65536 + 2 = 196610. The shift is done unsigned so
    // that a large position can't overflow a signed value.
    item.tag = static_cast<int32_t>((static_cast<uint32_t>(filterIndex) << 16) | (i & 0xFFFF));
    item.checked = (flags & AMSTREAMSELECTINFO_ENABLED) != 0;
    out->push_back(item);
    lastGroup = group;
    // Info allocates the media type and the name for the caller, so both are freed once the item
    // has its own copy of the text.
    DeleteMediaType(mt);
    CoTaskMemFree(name);
  }
}

bool ClassIdOf(IBaseFilter* f, CLSID* clsid) { return f && SUCCEEDED(f->GetClassID(clsid)); }

}  // namespace

bool FilterHasPropertyPages(IBaseFilter* filter) {
  CLSID clsid{};
  return ClassIdOf(filter, &clsid) && HasPropertyPages(clsid);
}

// Works in two passes: first every filter the walk reaches, then, after a separator, one submenu
// per filter with selectable streams. An open graph without filters returns true with an empty
// list.
bool ListPlaybackFilterMenu(const PlaybackGraphView& view, bool withStreams, std::vector<FilterMenuItem>* out) {
  out->clear();
  if (!view.graph || view.stateCode == 0) {
    out->push_back({FilterMenuItem::Kind::None, QStringLiteral("None"), false});
    return false;
  }
  bool sawStreams = false;
  WalkFilters(view.graph, [&](int, IBaseFilter* f, const QString& name) {
    out->push_back({FilterMenuItem::Kind::Filter, name.trimmed(), FilterHasPropertyPages(f)});
    uint32_t count = 0;
    // One filter with streams is enough to call for the second pass, so the probing stops after
    // the first hit.
    if (!sawStreams && !name.contains(QLatin1String("(Disabled)"))) {
      if (IAMStreamSelect* s = StreamSelectOf(f, &count)) {
        sawStreams = true;
        s->Release();
      }
    }
    return true;
  });
  if (sawStreams && withStreams) {
    out->push_back({FilterMenuItem::Kind::Separator, QStringLiteral("-")});
    WalkFilters(view.graph, [&](int position, IBaseFilter* f, const QString& name) {
      // Answering true skips the filter but lets the walk go on, which keeps later positions in
      // step with the click handler.
      if (name.contains(QLatin1String("(Disabled)"))) return true;
      uint32_t count = 0;
      IAMStreamSelect* s = StreamSelectOf(f, &count);
      if (!s) return true;
      FilterMenuItem sub{FilterMenuItem::Kind::Submenu, name.trimmed()};
      // Only the splitter's streams are listed under headings.
      AddStreamItems(f == view.splitter, position, s, count, &sub.children);
      sub.children.push_back({FilterMenuItem::Kind::Separator, QStringLiteral("-")});
      // The filter's own entry closes its submenu, so its property pages can be opened from there
      // too.
      sub.children.push_back({FilterMenuItem::Kind::Filter, name.trimmed(), FilterHasPropertyPages(f)});
      out->push_back(sub);
      s->Release();
      return true;
    });
  }
  return true;
}

namespace {

// Submenus are filled by recursion with the same handlers. Heading and None items take the default
// branch, where their enabled = false makes them plain captions.
void AddItems(QMenu* menu, const std::vector<FilterMenuItem>& items, const std::function<void(QAction*)>& onStream,
              const std::function<void(QAction*)>& onFilter) {
  for (const FilterMenuItem& item : items) {
    switch (item.kind) {
      case FilterMenuItem::Kind::Separator:
        menu->addSeparator();
        break;
      case FilterMenuItem::Kind::Submenu: {
        QMenu* sub = menu->addMenu(item.caption);
        AddItems(sub, item.children, onStream, onFilter);
        break;
      }
      default: {
        QAction* a = menu->addAction(item.caption);
        a->setEnabled(item.enabled);
        if (item.kind == FilterMenuItem::Kind::Stream) {
          a->setCheckable(true);
          a->setChecked(item.checked);
          a->setData(item.tag);
          // The action is also the connection's context, so the connection ends with it. The
          // handler is captured by value because it runs long after this function has returned.
          if (onStream) QObject::connect(a, &QAction::triggered, a, [a, onStream] { onStream(a); });
        } else if (item.kind == FilterMenuItem::Kind::Filter && onFilter) {
          QObject::connect(a, &QAction::triggered, a, [a, onFilter] { onFilter(a); });
        }
        break;
      }
    }
  }
}

}  // namespace

bool BuildPlaybackFilterMenu(const PlaybackGraphView& view, QMenu* menu,
                             const std::function<void(QAction*)>& onStreamClick,
                             const std::function<void(QAction*)>& onFilterClick) {
  if (!menu) return false;
  // This is a copy of the list, so its indexes stay valid while actions are removed from the menu
  // below.
  const QList<QAction*> actions = menu->actions();
  int marker = -1;
  for (int i = 0; i < actions.size() && marker < 0; ++i)
    if (actions[i]->data().toInt() == kFilterMenuMarkerTag) marker = i;
  // Without a marker nothing is removed and the new items are appended to what is there.
  if (marker >= 0) {
    for (int i = actions.size() - 1; i > marker; --i) {
      menu->removeAction(actions[i]);
      // Only actions parented to this menu are deleted; others are merely taken out of it.
      if (actions[i]->parent() == menu) delete actions[i];
    }
  }
  std::vector<FilterMenuItem> items;
  PlaybackGraphView v = view;
  // Without a filter handler the graph is hidden from the listing, which then yields the disabled
  // "None" and false.
  if (!onFilterClick) v.graph = nullptr;
  const bool listed = ListPlaybackFilterMenu(v, static_cast<bool>(onStreamClick), &items);
  AddItems(menu, items, onStreamClick, onFilterClick);
  return listed;
}

// Splits the tag back into its halves: 196610 gives position 3 and stream 2. A position no longer
// present in the graph makes the click do nothing.
void PlaybackFilterMenuClick(int32_t tag, const PlaybackGraphView& view) {
  const int position = static_cast<int>((static_cast<uint32_t>(tag) >> 16) & 0xFFFF);
  const int32_t index = tag & 0xFFFF;
  IBaseFilter* target = nullptr;
  WalkFilters(view.graph, [&](int p, IBaseFilter* f, const QString&) {
    if (p != position) return true;
    target = f;
    // WalkFilters releases its reference right after this visitor, so the target needs one of its
    // own.
    f->AddRef();
    return false;
  });
  if (!target) return;
  uint32_t count = 0;
  IAMStreamSelect* s = StreamSelectOf(target, &count);
  // The count is read afresh, so an index from an older menu that is now out of range is ignored.
  if (s && static_cast<uint32_t>(index) < count) {
    uint32_t flags = 0;
    if (SUCCEEDED(s->Info(index, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr))) {
      const bool enabled = (flags & AMSTREAMSELECTINFO_ENABLED) != 0;
      const bool isSplitter = target == view.splitter;
      if (!(isSplitter && enabled)) {
        // State code 5 is the one treated as playing; in other states the stream is switched
        // without pause or play.
        const bool playing = view.stateCode == 5;
        if (playing && view.pauseQuietly) view.pauseQuietly();
        // For the splitter this always enables the clicked stream. For another filter, an enabled
        // stream is sent 0 instead.
        s->Enable(index, (isSplitter || !enabled) ? AMSTREAMSELECTENABLE_ENABLE : 0);
        if (playing && view.play) view.play();
      }
    }
  }
  SafeRelease(s);
  SafeRelease(target);
}

// Owner 100,100 to 1100,900 without a top window gives dx = 200, dy = 100 and the point 300,200.
// With a top window 0,0 to 1400,1000, dx grows by 150 - 50 to 300, so x = 400 and the 600 wide
// area is centred on 700. A null owner gives 30,30.
void PropertyWindowPosition(const WindowRect* owner, const WindowRect* top, int* x, int* y) {
  *x = *y = 30;
  if (!owner) return;
  int dx = (owner->right - owner->left - 600) / 2;
  int dy = (owner->bottom - owner->top - 600) / 2;
  if (top) {
    dx += (top->right - owner->right) / 2 - (owner->left - top->left) / 2;
    dy += (top->bottom - owner->bottom) / 2 - (owner->top - top->top) / 2;
  }
  *x = owner->left + std::max(dx, 30);
  *y = owner->top + std::max(dy, 30);
}

void ShowFilterPropertyWindow(const PlaybackGraphView& view, QWidget* owner, const QString& filterName) {
  IBaseFilter* target = nullptr;
  QString untrimmed;
  WalkFilters(view.graph, [&](int, IBaseFilter* f, const QString& name) {
    // The name passed in must already be trimmed. Of several filters with the same name, the first
    // in the graph is used.
    if (name.trimmed() != filterName) return true;
    target = f;
    untrimmed = name;
    f->AddRef();
    return false;
  });
  if (!target) return;
  if (FilterHasPropertyPages(target)) {
    int x = 30, y = 30;
    if (owner) {
      const QRect o(owner->mapToGlobal(QPoint(0, 0)), owner->size());
      // Right and bottom are computed from the size because QRect::right() and bottom() lie one
      // pixel short of it.
      const WindowRect ownerRect{o.left(), o.top(), o.left() + o.width(), o.top() + o.height()};
      QWidget* topWidget = owner->window();
      if (topWidget && topWidget != owner) {
        const QRect t = topWidget->frameGeometry();
        const WindowRect topRect{t.left(), t.top(), t.left() + t.width(), t.top() + t.height()};
        PropertyWindowPosition(&ownerRect, &topRect, &x, &y);
      } else {
        PropertyWindowPosition(&ownerRect, nullptr, &x, &y);
      }
      // The frame is placed relative to its owner's top left corner.
      x -= o.left();
      y -= o.top();
    }
    IBaseFilter* filters[] = {target};
    // The frame sits 30 pixels inside the positioning point.
    ShowPropertyFrame(owner, x + 30, y + 30, filters, 1, untrimmed);
  }
  SafeRelease(target);
}

bool FillAudioDeviceCombo(QComboBox* combo, const QStringList& deviceNames) {
  if (!combo) return false;
  const QSignalBlocker blocker(combo);
  combo->clear();
  combo->addItem(QString::fromLatin1("DirectShow Default"));
  combo->setCurrentIndex(0);
  // Item 0 is the default entry, so device i of the list sits at combo index i + 1.
  for (const QString& name : deviceNames) combo->addItem(name.trimmed());
  return true;
}

}  // namespace orv
