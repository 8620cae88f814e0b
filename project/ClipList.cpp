/*
 * Owns the clips in playing order and lays them out on the strip. Adding or deleting clips runs
 * one chain: PlaceTiles, RecalcTotal, which refits the zoom or only resizes the strip, then the
 * media information and last SetModified, which tells the owner. Places and widths live in the
 * clips themselves; RelayoutTiles derives the widths from the times at the present zoom, and
 * PlaceTiles turns widths into positions and gives tiles to the clips near the view. The anchor,
 * focused and active clips are plain pointers into the list and must be cleared before their clip
 * is freed.
 */
#include "project/ClipList.h"

#include <QEvent>
#include <QMenu>
#include <QObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "project/ClipItem.h"
#include "project/ProjectPlayer.h"
#include "project/SafeFile.h"

namespace orv {

namespace {

// The widest the time range may get in pixels: ZoomIn refuses a step beyond it and
// UpdateStripWidth zooms out until the range fits.
constexpr int32_t kMaxStripX = 0x7FFF;

// Keeps the tiles as high as their bar.
class TileBarWatcher : public QObject {
 public:
  explicit TileBarWatcher(SClipList* list) : list_(list) {}
  // Answers false so that the watched widget still handles its own resize. The same filter sits on
  // the tile bar and on the scroll box's viewport.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) list_->PlaceTiles();
    return false;
  }

 private:
  SClipList* list_;
};

}  // namespace

// Seconds per ruler tick, finest first. The searches in ZoomIn, ZoomOut and FitZoom rely on the
// ascending order.
const int32_t SClipList::kZoomTable[kZoomSteps] = {1,    2,    3,    4,    6,    8,     10,    15,    20,   30,
                                                   40,   60,   90,   120,  180,  240,   360,   480,   600,  900,
                                                   1200, 1800, 2400, 3000, 3600, 5400, 7200, 10800, 21600, 43200};

SClipList::SClipList() : mediaInfo_(std::make_unique<KsMediaInfo>()) {}

SClipList::~SClipList() {
  // The owner has disconnected its events by now; a clear must not call them.
  OnModifiedChange = nullptr;
  OnChange = nullptr;
  OnActiveClipChange = nullptr;
  if (tileBar_ && tileBarWatcher_) tileBar_->removeEventFilter(tileBarWatcher_.get());
  Clear();
  // Clips delete their own tiles when Clear frees them; the spare ones belong to no clip and go
  // here. Those already destroyed with the tile bar read as null.
  for (const QPointer<TMovieClip2>& tile : spareTiles_) delete tile.data();
}

// Null for an index out of range is part of the contract: MoveFocus uses it to stop at the ends,
// and Delete and SelectRange pass -1 on purpose.
SClipItem* SClipList::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

int SClipList::IndexOf(const SClipItem* clip) const {
  if (!clip) return -1;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == clip) return static_cast<int>(i);
  }
  return -1;
}

// On true the list owns the clip; on false, for null or a clip that already has a list, nothing
// was taken and ownership stays with the caller.
bool SClipList::Add(SClipItem* clip) {
  if (!clip || clip->OwnerList()) return false;
  items_.emplace_back(clip);
  clip->SetOwnerList(this);
  // Placing comes first, because the strip width computed under RecalcTotal needs the new layout
  // width and the scrolling needs the clip's position.
  PlaceTiles();
  RecalcTotal(true);
  ScrollToNewClip(clip);
  RefreshMediaInfo(-1);
  SetModified(true);
  return true;
}

void SClipList::AddAll(std::vector<std::unique_ptr<SClipItem>>& clips) {
  SClipItem* last = nullptr;
  for (auto& c : clips) {
    // Entries that cannot be taken stay in the caller's vector; the taken ones are left there as
    // null. Layout, probing and notification then run once for the whole batch.
    if (!c || c->OwnerList()) continue;
    last = c.release();
    items_.emplace_back(last);
    last->SetOwnerList(this);
  }
  if (!last) return;
  PlaceTiles();
  RecalcTotal(true);
  ScrollToNewClip(last);
  RefreshMediaInfo(-1);
  SetModified(true);
}

bool SClipList::Insert(SClipItem* clip, SClipItem* before) {
  if (!clip || clip->OwnerList()) return false;
  const int at = IndexOf(before);
  // A null or foreign "before" means append.
  if (at < 0) {
    items_.emplace_back(clip);
  } else {
    items_.emplace(items_.begin() + at, clip);
  }
  clip->SetOwnerList(this);
  PlaceTiles();
  RecalcTotal(true);
  if (at < 0) {
    ScrollToNewClip(clip);
  } else {
    ScrollIntoView(clip);
  }
  RefreshMediaInfo(-1);
  SetModified(true);
  return true;
}

SClipItem* SClipList::Duplicate(SClipItem* clip) {
  const int at = IndexOf(clip);
  if (at < 0) return nullptr;
  auto copy = std::make_unique<SClipItem>();
  copy->Assign(clip);
  SClipItem* raw = copy.get();
  // The copy goes in at the original's index, so the original moves one place on: a clip at 2
  // leaves its copy at 2 and stands at 3. It keeps its selection and focus, which Assign does not
  // copy.
  items_.insert(items_.begin() + at, std::move(copy));
  raw->SetOwnerList(this);
  PlaceTiles();
  RecalcTotal(true);
  ScrollIntoView(clip);
  RefreshMediaInfo(-1);
  SetModified(true);
  return clip;
}

void SClipList::Delete(int index) {
  SClipItem* clip = GetItem(index);
  if (!clip) return;
  if (clip == anchorClip_) {
    // Unselected first, so that SelectOnly(null) finds another selected clip as the anchor and not
    // this one.
    clip->SetSelected(false);
    SelectOnly(nullptr);
  }
  // Runs while the clip is still in the list, since its neighbour is found through its index.
  if (clip == focusedClip_) SetFocusedClip(nullptr);
  if (clip == activeClip_) SetActiveClip(nullptr);
  // SetFocusedClip(null) may have left the mark on a clip that is going away.
  if (clip == focusedClip_) focusedClip_ = nullptr;
  if (clip == anchorClip_) anchorClip_ = nullptr;
  items_.erase(items_.begin() + IndexOf(clip));
  PlaceTiles();
  // An emptied list forgets a zoom chosen by hand, so the next clip is fitted to the view again.
  if (items_.empty()) autoFit_ = true;
  // Asks for no refit: after a deletion the remaining clips keep their scale and only the strip's
  // width changes.
  RecalcTotal(false);
  RefreshMediaInfo(-1);
  SetModified(true);
}

void SClipList::Remove(SClipItem* clip) {
  if (clip) Delete(IndexOf(clip));
}

void SClipList::DeleteSelected() {
  // Walks backwards, because a deletion shifts only the clips behind it, which have been visited
  // already.
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (GetItem(i)->Selected()) Delete(i);
  }
}

void SClipList::Clear() {
  const bool hadClips = !items_.empty();
  anchorClip_ = nullptr;
  focusedClip_ = nullptr;
  // The active clip is forgotten before its object goes, so the handler never
  // sees a freed clip.
  SetActiveClip(nullptr);
  while (!items_.empty()) items_.pop_back();
  autoFit_ = true;
  RecalcTotal(true);
  mediaInfo_->Clear();
  // Clearing an empty list is no change and sends no modification event.
  if (hadClips) SetModified(true);
}

SClipItem* SClipList::FindByFileName(const QString& path) const {
  for (const auto& c : items_) {
    if (c->FileName() == path) return c.get();
  }
  return nullptr;
}

void SClipList::DeleteByFileName(const QString& path) {
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (GetItem(i)->FileName() == path) Delete(i);
  }
}

void SClipList::RenameFile(const QString& oldPath, const QString& newPath) {
  if (oldPath == newPath) return;
  bool changed = false;
  for (const auto& c : items_) {
    if (c->FileName() == oldPath) {
      c->SetFileName(newPath);
      changed = true;
    }
  }
  // The information follows the file's new name, so RefreshMediaInfo recognises it by name and
  // does not probe the same file again.
  if (!oldPath.isEmpty() && mediaInfo_->FileName == oldPath) mediaInfo_->SetFileNameChain(newPath);
  if (changed) SetModified(true);
}

// Sums in 64 bits, as many clips together can exceed 32 bits of milliseconds. Even with refit,
// FitZoom keeps a zoom chosen by hand.
void SClipList::RecalcTotal(bool refit) {
  int64_t total = 0;
  for (const auto& c : items_) total += static_cast<int64_t>(c->EndTime()) - c->StartTime();
  totalTime_ = total;
  if (refit || items_.empty()) {
    FitZoom();
  } else {
    UpdateStripWidth();
  }
}

void SClipList::SetModified(bool value) {
  const bool changed = value != modified_;
  modified_ = value;
  // Fires only when the flag flips, while OnChange below fires at each call, so a listener that
  // follows every edit needs OnChange.
  if (changed && OnModifiedChange) OnModifiedChange(this);
  if (OnChange) OnChange(this);
}

SClipItem* SClipList::FirstSelected() const {
  for (const auto& c : items_) {
    if (c->Selected()) return c.get();
  }
  return nullptr;
}

// Null leaves all selection flags alone and only makes the first selected clip the anchor.
// Forgetting the index lets the next SelectRange choose its fixed end afresh.
void SClipList::SelectOnly(SClipItem* clip) {
  anchorIndex_ = -1;
  if (!clip) {
    anchorClip_ = FirstSelected();
    return;
  }
  for (const auto& c : items_) c->SetSelected(c.get() == clip);
  anchorClip_ = clip;
}

// Selects from a fixed end to the given clip. The fixed end is kept as an index, because
// anchorClip_ becomes the first selected clip afterwards. Example: clip 5 is selected and a range
// to 2 selects 2 to 5, with anchorClip_ now at 2 and anchorIndex_ still 5; a following range to 7
// then selects 5 to 7, not 2 to 7.
void SClipList::SelectRange(SClipItem* clip) {
  if (!anchorClip_) {
    if (!clip) return;
    clip->SetSelected(true);
    anchorClip_ = clip;
    anchorIndex_ = IndexOf(clip);
    return;
  }
  SClipItem* base = nullptr;
  SClipItem* atAnchor = GetItem(anchorIndex_);
  if (atAnchor && atAnchor->Selected()) {
    base = atAnchor;
  } else if (focusedClip_ && focusedClip_->Selected()) {
    base = focusedClip_;
  } else {
    base = anchorClip_;
  }
  anchorIndex_ = IndexOf(base);
  const int to = IndexOf(clip);
  // When either end is not in the list the selection stays as it was.
  if (anchorIndex_ < 0 || to < 0) return;
  const int lo = std::min(anchorIndex_, to);
  const int hi = std::max(anchorIndex_, to);
  for (int i = 0; i < GetCount(); ++i) GetItem(i)->SetSelected(i >= lo && i <= hi);
  anchorClip_ = FirstSelected();
}

void SClipList::ClearSelection() {
  for (const auto& c : items_) c->SetSelected(false);
  anchorClip_ = nullptr;
}

int SClipList::GetSelectedCount() const {
  int n = 0;
  for (const auto& c : items_) n += c->Selected() ? 1 : 0;
  return n;
}

void SClipList::SetFocusedClip(SClipItem* clip) {
  if (clip) {
    for (const auto& c : items_) c->SetFocused(c.get() == clip);
    focusedClip_ = clip;
    return;
  }
  // The form used just before the focused clip is deleted: the mark passes to
  // its neighbour (the next one, or the one before the last).
  SClipItem* old = focusedClip_;
  SClipItem* candidate = nullptr;
  const int at = IndexOf(old);
  if (at >= 0) {
    if (at + 1 < GetCount()) {
      candidate = GetItem(at + 1);
    } else if (at > 0) {
      candidate = GetItem(at - 1);
    }
  }
  // Reached when no listed clip had the focus or the old one is alone in the list. In the second
  // case the last clip is the old one itself, and the next line leaves no focus at all.
  if (!candidate && !items_.empty()) candidate = items_.back().get();
  if (candidate == old) candidate = nullptr;
  if (candidate) candidate->SetFocused(true);
  focusedClip_ = candidate;
}

void SClipList::MoveFocus(bool next, bool extend) {
  // Without a focused clip the step starts from the anchor. There is no wrap: a step past either
  // end finds no clip and changes nothing.
  SClipItem* base = focusedClip_ ? focusedClip_ : anchorClip_;
  const int at = IndexOf(base);
  if (at < 0) return;
  SClipItem* to = GetItem(next ? at + 1 : at - 1);
  if (!to) return;
  if (extend) {
    SelectRange(to);
  } else {
    SelectOnly(to);
  }
  SetFocusedClip(to);
  ScrollIntoView(to);
}

void SClipList::SetActiveClip(SClipItem* clip) {
  activeClip_ = clip;
  for (const auto& c : items_) {
    c->SetActive(c.get() == clip);
    if (c->Tile()) c->Tile()->repaint();
  }
  // Called last, when the flags of all clips already agree, and also when the same clip is set
  // again.
  if (OnActiveClipChange) OnActiveClipChange(this, clip);
}

void SClipList::SetActiveClipRange(int32_t start, int32_t end) {
  SClipItem* clip = activeClip_;
  if (!clip || !timeBar_) return;
  if (start == clip->StartTime() && end == clip->EndTime()) return;
  bool refit = false;
  if (tileBar_) {
    const int width = std::max(PosX(static_cast<int64_t>(end) - start), 10);
    // Has to be measured before SetStripPlace overwrites the old width. A tile growing from 120 to
    // 180 pixels asks for a refit; one that shrinks or grows by 50 or less keeps the zoom, so
    // small corrections do not rescale the strip.
    refit = width - clip->StripWidth() > 50;
    clip->SetStripPlace(clip->StripX(), width);
    PlaceTiles();
  }
  // Between the two calls Duration mixes the new start with the old end; the second call puts it
  // right. The total is summed only after both.
  clip->SetStartTime(start);
  clip->SetEndTime(end);
  RecalcTotal(refit);
  SetModified(true);
}

void SClipList::SetItemsParentFocused(bool value) {
  for (const auto& c : items_) c->SetParentFocused(value);
}

void SClipList::SetInsertMode(bool value) {
  if (value == insertMode_) return;
  insertMode_ = value;
  // TilePaint draws the insert mark on the focused clip alone, so no other tile needs a repaint.
  if (focusedClip_ && focusedClip_->Tile()) focusedClip_->Tile()->update();
}

// ---- media information ----

void SClipList::RefreshMediaInfo(int index) {
  if (!AutoMediaInfo) return;
  // Only regular files are probed: a FIFO or device would block here.
  SClipItem* ref = GetItem(index);
  // The callers here pass -1, which finds no clip and leads to the search for the first clip with
  // a regular file.
  if (!ref || !IsRegularFile(ref->FileName())) {
    ref = nullptr;
    // The clips of a folder that is missing (media on a drive that is not
    // mounted) are passed over with one look at the folder, not one per clip.
    QString folderLookedAt;
    bool folderMissing = false;
    for (const auto& c : items_) {
      const QString& name = c->FileName();
      const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
      const QStringView folder = slash > 0 ? QStringView(name).first(slash) : QStringView();
      if (folderMissing && folder == folderLookedAt) continue;
      if (IsRegularFile(name)) {
        ref = c.get();
        break;
      }
      // Here the folder was looked at before and exists, so just this file is missing; the folder
      // is not looked up again.
      if (folder.isEmpty() || folder == folderLookedAt) continue;
      folderLookedAt = folder.toString();
      folderMissing = KindOfPath(folderLookedAt) != PathKind::Folder;
    }
  }
  if (!ref) {
    mediaInfo_->Clear();
    return;
  }
  // The information already describes this file, which spares a probe after most edits.
  if (mediaInfo_->FileName == ref->FileName()) return;
  if (!OpenFileInfo) {
    mediaInfo_->Clear();
    return;
  }
  // Information of the open file is copied when it is the same file; a probe, which has to read
  // the file, is the last resort.
  if (OpenFileInfo->FileName == ref->FileName()) {
    CopyMediaInfo(mediaInfo_.get(), OpenFileInfo);
  } else if (!ProbeMediaFile(ref->FileName(), mediaInfo_.get(), nullptr)) {
    mediaInfo_->Clear();
  } else if (Player && Player->FileName() == mediaInfo_->FileName) {
    // The player has this file open while OpenFileInfo still named another, so the fresh result is
    // passed on to it.
    CopyMediaInfo(OpenFileInfo, mediaInfo_.get());
  }
  // The list keeps no MP4 file open.
  mediaInfo_->ReleaseMp4Handles();
}

// ---- view and zoom ----

void SClipList::SetViewControls(QScrollArea* scrollBox, QWidget* stripPanel, TMovieTimeBar* timeBar,
                                QWidget* tileBar, QWidget* dropTarget, QTimer* scrollTimer) {
  if (tileBar_ && tileBarWatcher_) tileBar_->removeEventFilter(tileBarWatcher_.get());
  scrollBox_ = scrollBox;
  stripPanel_ = stripPanel;
  timeBar_ = timeBar;
  tileBar_ = tileBar;
  dropTarget_ = dropTarget;
  scrollTimer_ = scrollTimer;
  if (tileBar) {
    if (!tileBarWatcher_) tileBarWatcher_ = std::make_unique<TileBarWatcher>(this);
    tileBar->installEventFilter(tileBarWatcher_.get());
  }
  // Scrolling and a resized view bring other clips into view.
  if (scrollBox && tileBarWatcher_) {
    scrollBox->viewport()->installEventFilter(tileBarWatcher_.get());
    // The watcher is the connection's context object, so the connection ends with it and cannot
    // call into a destroyed list.
    QObject::connect(scrollBox->horizontalScrollBar(), &QScrollBar::valueChanged, tileBarWatcher_.get(),
                     [this] { PlaceTiles(); });
  }
}

void SClipList::SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }

// Converts a time to strip pixels at the present zoom; 0 while there is no ruler.
int32_t SClipList::PosX(int64_t ms) const {
  if (!timeBar_) return 0;
  return timeBar_->GetPosXFromTimeMS(timeBar_->TickTimeSec(), ms);
}

int SClipList::ScrollPos() const { return scrollBox_ ? scrollBox_->horizontalScrollBar()->value() : 0; }

void SClipList::SetScrollPos(int value) {
  if (scrollBox_) scrollBox_->horizontalScrollBar()->setValue(value);
}

// Read from the scroll box itself: its resize notice comes before it has laid
// out its client area, whose old width would fit the strip to the old size.
int SClipList::ClientWidth() const { return scrollBox_ ? scrollBox_->maximumViewportSize().width() : 0; }

void SClipList::TiledRange(int* left, int* right) const {
  // A view's width either side of the view (at least 1000 pixels), so that
  // a scroll of less than a page shows tiles that are already made.
  const int client = ClientWidth();
  // A view of 800 scrolled to 3000 gets a margin of 1000, so clips between 2000 and 4800 have
  // tiles.
  const int margin = std::max(client, 1000);
  *left = ScrollPos() - margin;
  *right = ScrollPos() + client + margin;
}

// Works from the stored widths, not from the times: whoever changes times or zoom must update the
// widths first. Positions are a running sum, stored for all clips including those without a tile,
// because scrolling and drop tests use them.
void SClipList::PlaceTiles() {
  if (!tileBar_) return;
  const int h = tileBar_->height();
  int left = 0, right = 0;
  TiledRange(&left, &right);
  QWidget* grabber = QWidget::mouseGrabber();
  int x = 0;
  for (const auto& c : items_) {
    const int w = c->StripWidth();
    c->SetStripPlace(x, w);
    const bool inView = x + w > left && x < right;
    TMovieClip2* tile = c->Tile();
    // A tile under the mouse, about to be dragged or being dragged (from
    // the drag's start to its end) stays with its clip until that ends.
    const bool busy = tile && (tile == grabber || c->DragPending || tile->Dragging());
    // Only a clip out of range and not in use gives up its tile; a busy one is still moved to its
    // new place.
    if (!inView && !busy) {
      c->ReleaseTile();
    } else {
      if (!tile && c->CreateTile()) tile = c->Tile();
      if (tile) tile->setGeometry(x, 0, w, h);
    }
    x += w;
  }
  // The end of the last clip, read by UpdateStripWidth and LayoutPastView.
  layoutWidth_ = x;
}

void SClipList::KeepSpareTile(TMovieClip2* tile) {
  if (!tile) return;
  tile->hide();
  // Its handlers belong to the clip that gave it back.
  tile->OnPaint = nullptr;
  tile->OnDblClick = nullptr;
  tile->OnMouseDown = nullptr;
  tile->OnMouseMove = nullptr;
  tile->OnMouseUp = nullptr;
  tile->OnStartDrag = nullptr;
  tile->OnEndDrag = nullptr;
  tile->OnDragOver = nullptr;
  // A tile made for an earlier tile bar cannot be shown on the present one, so it is not kept.
  if (tile->parentWidget() != tileBar_.data()) {
    delete tile;
    return;
  }
  spareTiles_.push_back(tile);
}

TMovieClip2* SClipList::TakeSpareTile() {
  // Entries whose widget is gone or sits on another bar are dropped on the way to a usable one.
  while (!spareTiles_.empty()) {
    QPointer<TMovieClip2> tile = spareTiles_.back();
    spareTiles_.pop_back();
    if (tile && tile->parentWidget() == tileBar_.data()) return tile;
  }
  return nullptr;
}

void SClipList::UpdateStripWidth() {
  if (!scrollBox_ || !stripPanel_ || !timeBar_) return;
  int32_t w = PosX(totalTime_);
  while (w > kMaxStripX) {
    // ZoomOut counts as a choice by hand and turns autoFit_ off. This zoom is forced by the limit,
    // so the flag is put back. The loop ends at the coarsest step at the latest.
    const bool keep = autoFit_;
    const bool zoomed = ZoomOut();
    autoFit_ = keep;
    if (!zoomed) break;
    w = PosX(totalTime_);
  }
  // Clips are laid out at least 10 pixels wide each, so that many short
  // clips run past x(total time): the strip spans the laid-out clips too, so
  // that the last of them can be scrolled to. Tiles are made only for the
  // clips in view, so a strip wider than the ruler's limit costs no widgets.
  const int64_t laidOut = std::max<int64_t>(w, layoutWidth_);
  const int client = ClientWidth();
  // Leaves 100 pixels of room after the end: in a view of 800, clips of 650 pixels give a strip of
  // 900 and clips of 1200 give 1300.
  const int64_t width = std::min<int64_t>(std::max<int64_t>(laidOut, client) + 100, QWIDGETSIZE_MAX);
  stripPanel_->resize(static_cast<int>(width), stripPanel_->height());
  // The extra room lets the strip scroll even when all clips fit, so the view is brought back to
  // the start.
  if (laidOut < client) SetScrollPos(0);
}

// Takes each width as the difference of two edges on the time ruler, so that rounding does not add
// up from clip to clip.
void SClipList::RelayoutTiles() {
  if (!scrollBox_ || !stripPanel_ || !timeBar_) return;
  int64_t running = 0;
  int32_t previous = 0;
  for (const auto& c : items_) {
    running += static_cast<int64_t>(c->EndTime()) - c->StartTime();
    int32_t edge = PosX(running);
    int32_t width = edge - previous;
    // A clip that is too short borrows from the ones after it. With the previous edge at 100 and
    // its own at 104 it gets 10 pixels and ends at 110; if the next edge is 150 by time, that clip
    // gets 40 and is back in step with the ruler.
    if (width < 10) {
      width = 10;
      edge = previous + 10;
    }
    c->SetStripPlace(c->StripX(), width);
    previous = edge;
  }
  totalTime_ = running;
  // Before UpdateStripWidth, which reads the layout width computed here.
  PlaceTiles();
  UpdateStripWidth();
  scrollBox_->update();
}

void SClipList::SetTickTime(int32_t seconds) {
  if (!timeBar_) return;
  if (seconds == timeBar_->TickTimeSec()) {
    // The clips may have changed although the zoom did not, so the strip is still resized.
    UpdateStripWidth();
    return;
  }
  timeBar_->SetTickTimeSec(seconds);
  RelayoutTiles();
  if (!autoFit_) {
    // After a zoom by hand the view follows the clip the user most likely works on: the active
    // one, else the focused one, else the anchor.
    SClipItem* show = activeClip_ ? activeClip_ : (focusedClip_ ? focusedClip_ : anchorClip_);
    ScrollIntoView(show);
  }
}

bool SClipList::ZoomIn() {
  if (!timeBar_) return false;
  autoFit_ = false;
  const int32_t tick = timeBar_->TickTimeSec();
  for (int n = kZoomSteps - 1; n >= 1; --n) {
    // Finds the largest table value not above the present tick and takes the one before it: 60
    // goes to 40, and a tick of 50, not in the table, goes to 30.
    if (tick >= kZoomTable[n]) {
      if (timeBar_->GetPosXFromTimeMS(kZoomTable[n - 1], totalTime_) > kMaxStripX) return false;
      SetTickTime(kZoomTable[n - 1]);
      return true;
    }
  }
  return false;
}

bool SClipList::ZoomOut() {
  if (!timeBar_) return false;
  autoFit_ = false;
  const int32_t tick = timeBar_->TickTimeSec();
  for (int i = 0; i < kZoomSteps - 1; ++i) {
    // The mirror of ZoomIn: the first table value not below the tick, then one further, so both 50
    // and 60 go to 90. False at the coarsest step.
    if (tick <= kZoomTable[i]) {
      SetTickTime(kZoomTable[i + 1]);
      return true;
    }
  }
  return false;
}

void SClipList::ResetZoom() {
  autoFit_ = true;
  FitZoom();
}

// Picks the finest zoom at which the total time still fits a target width. Up to four clips leave
// a share of the view free, a quarter for one clip; any other count uses the scroll box's width
// less 100 pixels.
void SClipList::FitZoom() {
  if (!scrollBox_ || !stripPanel_ || !timeBar_ || !tileBar_) return;
  if (!autoFit_) {
    UpdateStripWidth();
    return;
  }
  const int c = ClientWidth();
  int target = 0;
  switch (GetCount()) {
    case 1: target = c / 4 * 3; break;
    case 2: target = c / 5 * 4; break;
    case 3: target = c / 6 * 5; break;
    case 4: target = c / 7 * 6; break;
    default: target = scrollBox_->width() - 100; break;
  }
  int i = kZoomSteps - 1;
  // Goes from coarse to fine and stops at the first step that is too wide; the step before it is
  // used. With a target of 800, a total that takes 900 pixels at 60 seconds and 600 at 90 ends at
  // 90. If none is too wide the finest step is taken, and if even the coarsest is, that one stays.
  for (; i >= 0; --i) {
    if (target < timeBar_->GetPosXFromTimeMS(kZoomTable[i], totalTime_)) break;
  }
  int32_t tick = 0;
  if (i < 0) {
    tick = kZoomTable[0];
  } else if (i == kZoomSteps - 1) {
    tick = kZoomTable[kZoomSteps - 1];
  } else {
    tick = kZoomTable[i + 1];
  }
  SetTickTime(tick);
}

bool SClipList::LayoutPastView() const {
  // A fitted zoom shows the whole time range, but clips laid out at their
  // 10-pixel least width can still run past the view.
  return layoutWidth_ > ClientWidth();
}

void SClipList::ScrollToNewClip(SClipItem* clip) {
  if (!clip || !tileBar_ || !scrollBox_ || !timeBar_) return;
  // A fitted zoom below the coarsest step already shows all clips, unless their least widths push
  // the layout past the view.
  if (autoFit_ && timeBar_->TickTimeSec() < kZoomTable[kZoomSteps - 1] && !LayoutPastView()) return;
  if (clip->StripX() + 30 > ClientWidth()) SetScrollPos(scrollBox_->horizontalScrollBar()->maximum());
}

void SClipList::ScrollIntoView(SClipItem* clip) {
  if (!clip || !tileBar_ || !scrollBox_ || !timeBar_) return;
  if (autoFit_ && timeBar_->TickTimeSec() < kZoomTable[kZoomSteps - 1] && !LayoutPastView()) return;
  const int L = clip->StripX();
  const int W = clip->StripWidth();
  const int c = ClientWidth();
  const int p = ScrollPos();
  if (L < p) {
    SetScrollPos(L);
  } else if (L + W + 30 > c + p) {
    int v = L + W + 30 - c;
    // Keeps a wide clip's start from sliding too far left. In a view of 800, a clip at 1000 of
    // width 100 scrolls to 330; one of width 600 would give 830, so its left edge is put at the
    // middle of the view, at 600.
    if (L < v + c / 2) v = L - c / 2;
    SetScrollPos(v);
  }
}

void SClipList::MoveIndex(int from, int to) {
  auto clip = std::move(items_[static_cast<size_t>(from)]);
  items_.erase(items_.begin() + from);
  // The target is an index from before the removal. Moving B of A B C D E from 1 to 4 puts it in
  // front of E: A C D B E, at index 3.
  if (to > from) --to;
  items_.insert(items_.begin() + to, std::move(clip));
}

void SClipList::MoveItemToPos(SClipItem* clip, int x) {
  if (GetCount() < 2) return;
  int target = GetCount();
  for (int i = 0; i < GetCount(); ++i) {
    const SClipItem* c = GetItem(i);
    if (tileBar_ && c->StripX() > x) {
      target = i;
      break;
    }
  }
  const int from = IndexOf(clip);
  // Landing before itself or before its right neighbour is the place the clip already has, so
  // nothing is reported as changed.
  if (from < 0 || target == from || target == from + 1) return;
  MoveIndex(from, target);
  anchorIndex_ = -1;
  PlaceTiles();
  ScrollIntoView(clip);
  RefreshMediaInfo(-1);
  SetModified(true);
}

void SClipList::MoveSelectedToPos(SClipItem* dragged, int x) {
  if (GetCount() < 2) return;
  // The dragged picture's left edge x lands before the first tile whose
  // middle lies right of it: dropped over the left half of a tile (the first
  // one too), the clips go before that tile, over its right half after it.
  SClipItem* target = nullptr;
  for (const auto& c : items_) {
    const int middle = c->Tile() ? c->StripX() + c->Tile()->width() / 2 : c->StripX();
    if (tileBar_ && middle > x) {
      target = c.get();
      break;
    }
  }
  // A Ctrl click can have just unselected the pressed clip, yet the clip that is dragged must move
  // too.
  if (dragged && Contains(dragged)) dragged->SetSelected(true);
  // The selected clips are collected first, since the moves below reorder items_ while the loop
  // runs.
  std::vector<SClipItem*> walk;
  for (const auto& c : items_) {
    if (c->Selected()) walk.push_back(c.get());
  }
  bool moved = false;
  // Each clip goes directly before the target in list order, so the group keeps its order: B and D
  // of A B C D dropped before A give B A C D and then B D A C. Indexes are looked up again each
  // round because every move shifts them.
  for (SClipItem* c : walk) {
    const int at = IndexOf(c);
    const int targetAt = target ? IndexOf(target) : GetCount();
    if (c == target || at == targetAt - 1) {
      // It stays; a selected target hands its role to the clip after it.
      if (target && target->Selected() && targetAt < GetCount() - 1) target = GetItem(targetAt + 1);
      continue;
    }
    const int newAt = at < targetAt ? targetAt - 1 : targetAt;
    MoveIndex(at, targetAt);
    // Keeps the index on the same clip through the move. When the clip at 1 goes before 4 it ends
    // at 3, and an anchor at 2 becomes 1.
    if (anchorIndex_ == at) {
      anchorIndex_ = newAt;
    } else if (at < anchorIndex_ && anchorIndex_ <= newAt) {
      --anchorIndex_;
    } else if (newAt <= anchorIndex_ && anchorIndex_ < at) {
      ++anchorIndex_;
    }
    moved = true;
  }
  if (!moved) return;
  // A new order changes neither the total time nor the widths, so positions are renewed without a
  // refit.
  PlaceTiles();
  RefreshMediaInfo(-1);
  SetModified(true);
}

}  // namespace orv
