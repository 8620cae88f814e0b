#pragma once
// The ordered list of clips that a production turns into one output file. The
// list owns its clips, keeps the selection, the focus mark, the active clip
// (the one loaded in the player), the total duration and a modified flag.
//
// The main window's list also drives the clip strip: a scroll box holding a
// strip panel, a tile bar on which the clip tiles lie left to right in list
// order, and a time ruler whose scale sets how many pixels a second of clip
// takes. It zooms the ruler through a table of tick times, lays the tiles out
// by cumulative time, scrolls the strip and keeps a reference media
// information for the join checks of the main window. Only the clips in view
// (and a view's width either side of it) have tile widgets: a list of tens of
// thousands of clips costs a few dozen tiles, made as clips scroll into view
// and reused as others scroll out.
//
// Lists of the production engine and the production windows have no views;
// clips added to them get no tile and no zoom or scroll work happens.
//
// File names are compared exactly: Linux file systems tell letter case apart.

#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "controls/MovieTimeBar.h"
#include "project/ClipTile.h"


namespace orv {

class KsMediaInfo;
class ProjectPlayer;
class SClipItem;

class SClipList {
 public:
  SClipList();
  virtual ~SClipList();
  SClipList(const SClipList&) = delete;
  SClipList& operator=(const SClipList&) = delete;

  int GetCount() const { return static_cast<int>(items_.size()); }
  // The clip at `index`, or null outside 0..count-1.
  SClipItem* GetItem(int index) const;
  // Position of the clip, or -1 (also for null).
  int IndexOf(const SClipItem* clip) const;

  // Appends the clip; on true the list owns it. False for null and for a clip
  // that already belongs to a list (taking it twice would free it twice).
  bool Add(SClipItem* clip);
  // Appends every clip, as Add does one by one, but lays the strip out once:
  // a project of many thousands of clips loads in linear time. The list owns
  // each clip taken (its pointer is released); clips Add would refuse stay.
  void AddAll(std::vector<std::unique_ptr<SClipItem>>& clips);
  // Inserts the clip before `before`, or appends it when `before` is not in
  // the list. Ownership as for Add.
  bool Insert(SClipItem* clip, SClipItem* before);
  // Puts a copy of the clip just before it and answers the clip itself (not
  // the copy); null when the clip is not in the list.
  SClipItem* Duplicate(SClipItem* clip);
  // Frees the clip at `index`; nothing outside the list.
  void Delete(int index);
  void Remove(SClipItem* clip);
  void DeleteSelected();
  void Clear();
  SClipItem* FindByFileName(const QString& path) const;
  void DeleteByFileName(const QString& path);
  // Every clip of oldPath gets newPath, and the reference media information
  // follows; nothing when the two are equal.
  void RenameFile(const QString& oldPath, const QString& newPath);

  // Total of EndTime - StartTime over all clips, 64-bit.
  int64_t TotalTime() const { return totalTime_; }
  // Recomputes TotalTime and then fits the zoom (refit, or an empty list) or
  // only updates the strip width. List operations call it; a caller that
  // changed a clip's times directly calls it too.
  void RecalcTotal(bool refit = false);

  bool Modified() const { return modified_; }
  // Stores the flag; OnModifiedChange when it changed, OnChange always.
  void SetModified(bool value);

  // Selection, focus and the active clip.
  SClipItem* AnchorClip() const { return anchorClip_; }
  int AnchorIndex() const { return anchorIndex_; }
  SClipItem* FocusedClip() const { return focusedClip_; }
  SClipItem* ActiveClip() const { return activeClip_; }
  void SelectOnly(SClipItem* clip);
  void SelectRange(SClipItem* clip);
  void ClearSelection();
  int GetSelectedCount() const;
  void SetFocusedClip(SClipItem* clip);
  void MoveFocus(bool next, bool extend);
  void SetActiveClip(SClipItem* clip);
  // The player's selection changed while a clip is active: the clip takes it.
  void SetActiveClipRange(int32_t start, int32_t end);
  void SetItemsParentFocused(bool value);
  bool InsertMode() const { return insertMode_; }
  void SetInsertMode(bool value);

  // Media information of the reference clip (owned), for join checks.
  KsMediaInfo* MediaInfo() const { return mediaInfo_.get(); }
  // While cleared, RefreshMediaInfo does nothing (the project clears it while
  // it reads a file).
  bool AutoMediaInfo = true;
  // Makes MediaInfo describe the clip at `index` when its file is there,
  // else the first clip whose file is there; -1 for that first clip.
  void RefreshMediaInfo(int index);

  // References of the owner; never freed by the list.
  QPointer<QWidget> OwnerForm;
  ProjectPlayer* Player = nullptr;
  KsMediaInfo* OpenFileInfo = nullptr;

  // View controls.
  void SetViewControls(QScrollArea* scrollBox, QWidget* stripPanel, TMovieTimeBar* timeBar, QWidget* tileBar,
                       QWidget* dropTarget, QTimer* scrollTimer);
  void SetPopupMenu(QMenu* menu);
  QScrollArea* ScrollBox() const { return scrollBox_; }
  QWidget* StripPanel() const { return stripPanel_; }
  TMovieTimeBar* TimeBar() const { return timeBar_; }
  QWidget* TileBar() const { return tileBar_; }
  QWidget* DropTarget() const { return dropTarget_; }
  QTimer* ScrollTimer() const { return scrollTimer_; }
  QMenu* PopupMenu() const { return popupMenu_; }

  // Zoom and layout.
  static constexpr int kZoomSteps = 30;
  static const int32_t kZoomTable[kZoomSteps];
  bool AutoFit() const { return autoFit_; }
  bool ZoomIn();
  bool ZoomOut();
  void ResetZoom();
  void FitZoom();
  void SetTickTime(int32_t seconds);
  void RelayoutTiles();
  void UpdateStripWidth();
  // Reorders by a strip x position (tile bar coordinates).
  void MoveItemToPos(SClipItem* clip, int x);
  void MoveSelectedToPos(SClipItem* dragged, int x);
  void ScrollToNewClip(SClipItem* clip);
  void ScrollIntoView(SClipItem* clip);
  // Places the clips left to right in list order and gives tiles, each as
  // high as the bar, to the clips in view; clips out of view give theirs
  // back.
  void PlaceTiles();
  // The tiles a clip gave back, for the next clip that comes into view.
  void KeepSpareTile(TMovieClip2* tile);
  TMovieClip2* TakeSpareTile();
  // The strip's pixels, in tile-bar coordinates, whose clips have tiles.
  void TiledRange(int* left, int* right) const;
  // x of a time at the ruler's current tick time.
  int32_t PosX(int64_t ms) const;

  std::function<void(SClipList*)> OnModifiedChange;
  std::function<void(SClipList*)> OnChange;
  std::function<void(SClipList*, SClipItem*)> OnActiveClipChange;

 private:
  bool Contains(const SClipItem* clip) const { return IndexOf(clip) >= 0; }
  SClipItem* FirstSelected() const;
  // Moves the clip at `from` to stand before index `to` (or last for GetCount()).
  void MoveIndex(int from, int to);
  int ScrollPos() const;
  void SetScrollPos(int value);
  int ClientWidth() const;
  bool LayoutPastView() const;

  std::vector<std::unique_ptr<SClipItem>> items_;
  int64_t totalTime_ = 0;
  bool modified_ = false;
  SClipItem* anchorClip_ = nullptr;
  int anchorIndex_ = -1;
  SClipItem* focusedClip_ = nullptr;
  SClipItem* activeClip_ = nullptr;
  bool insertMode_ = false;
  bool autoFit_ = true;
  std::unique_ptr<KsMediaInfo> mediaInfo_;

  QPointer<QScrollArea> scrollBox_;
  QPointer<QWidget> stripPanel_;
  TMovieTimeBar* timeBar_ = nullptr;
  QPointer<QWidget> tileBar_;
  QPointer<QWidget> dropTarget_;
  QPointer<QTimer> scrollTimer_;
  QPointer<QMenu> popupMenu_;
  std::unique_ptr<QObject> tileBarWatcher_;
  std::vector<QPointer<TMovieClip2>> spareTiles_;
  // Right edge of the last clip as PlaceTiles laid the clips out.
  int64_t layoutWidth_ = 0;
};

}  // namespace orv
