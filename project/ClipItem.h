#pragma once
// One clip: a stretch of one media file between a start and an end time, with
// the media codes the production engine needs to decide how the file can be
// joined, and a thumbnail. A clip belongs to at most one clip list, which owns
// it; in a list with view controls the clip also has a tile on the clip strip
// and turns the tile's mouse and drag events into selection, focus,
// activation and reordering calls on its list.
//
// Every setter does nothing when the value is unchanged. Duration is always
// EndTime - StartTime; the two time setters keep it.

#include <QPoint>
#include <QPointer>
#include <QString>
#include <cstdint>

#include "project/ClipImage.h"
#include "project/ClipTile.h"

class QPainter;
class QWidget;

namespace orv {

class SClipList;
class TImageDragObjEx;

class SClipItem {
 public:
  SClipItem();
  virtual ~SClipItem();
  SClipItem(const SClipItem&) = delete;
  SClipItem& operator=(const SClipItem&) = delete;

  // Copies file name, media codes, codec names, times and thumbnail text from
  // `source` through the setters. Flags and the owning list are not copied.
  // Nothing happens for a null source or the clip itself.
  virtual void Assign(const SClipItem* source);

  const QString& FileName() const { return fileName_; }
  int32_t MediaL() const { return mediaL_; }
  int32_t MediaT() const { return mediaT_; }
  int32_t MediaE() const { return mediaE_; }
  int32_t CodeVS() const { return codeVS_; }
  int32_t KeyVS() const { return keyVS_; }
  int32_t V_FPS() const { return vFps_; }
  int32_t C_MT1() const { return cMt1_; }
  const QString& U_Codecs() const { return uCodecs_; }
  int32_t TotalTime() const { return totalTime_; }
  int32_t StartTime() const { return startTime_; }
  int32_t EndTime() const { return endTime_; }
  int32_t Duration() const { return duration_; }
  // Where a stream copy of the clip really begins: the keyframe at or before
  // StartTime, as the owner learnt it from the file's keyframe index; -1 while
  // unknown. Kept in memory only, and forgotten when the file or the start
  // changes. The texts the user reads show the clip from there.
  int32_t KeyStartTime() const { return keyStart_; }
  void SetKeyStartTime(int32_t ms);
  int32_t ShownStartTime() const { return keyStart_ >= 0 && keyStart_ < startTime_ ? keyStart_ : startTime_; }
  // The thumbnail; its text is empty while there is none.
  SClipImage Thumbnail;
  const QString& ThumbnailText() const { return Thumbnail.Text; }

  void SetFileName(const QString& value);
  void SetMediaL(int32_t value);
  void SetMediaT(int32_t value);
  void SetMediaE(int32_t value);
  void SetCodeVS(int32_t value);
  void SetKeyVS(int32_t value);
  void SetV_FPS(int32_t value);
  void SetC_MT1(int32_t value);
  void SetU_Codecs(const QString& value);
  void SetTotalTime(int32_t value);
  void SetStartTime(int32_t value);
  void SetEndTime(int32_t value);
  void SetThumbnailText(const QString& value);

  bool ParentFocused() const { return parentFocused_; }
  bool Focused() const { return focused_; }
  bool Selected() const { return selected_; }
  bool Active() const { return active_; }
  void SetParentFocused(bool value);
  void SetFocused(bool value);
  void SetSelected(bool value);
  void SetActive(bool value);

  // The list the clip belongs to; none for a free clip. The list calls
  // SetOwnerList when it takes the clip in.
  SClipList* OwnerList() const { return ownerList_; }
  void SetOwnerList(SClipList* list);
  // The tile on the strip (owned); null for clips of lists without views,
  // and for clips whose place on the strip lies outside what the strip
  // shows: the list gives tiles only to the clips in view (and near it) and
  // takes them back when they scroll away.
  TMovieClip2* Tile() const { return tile_; }
  // Gives the clip a tile, one the list kept for reuse when it has one.
  bool CreateTile();
  // Hands the tile back to the list for reuse (hidden, unbound).
  void ReleaseTile();
  // The clip's place on the strip, in tile-bar pixels, whether or not it has
  // a tile: set by the list's layout.
  int StripX() const { return stripX_; }
  int StripWidth() const { return stripWidth_; }
  void SetStripPlace(int x, int width) {
    stripX_ = x;
    stripWidth_ = width;
  }
  // The tile's two lines as they are shown.
  QString TileText1() const;
  QString TileText2() const;
  // The tile's picture from the thumbnail, or the missing-file warning.
  void UpdateThumbnail();
  void UpdateColor();
  // A floating copy of the tile above it for the add-clip effect; owned by
  // the caller; null without a tile or the strip's controls.
  TMovieClip2* ShowPopupTile();

  // False for an empty file name, otherwise whether the file exists now.
  bool CheckFileExists() const;

  // The real selection end of the temporary last-selection clip.
  int32_t SavedEndTime = 0;

  // Drag state of the tile.
  bool DragPending = false;
  int MouseDownX = 0;
  int MouseDownY = 0;
  int DragHotX = 0;
  int DragHotY = 0;

  // The tile's event handlers (public so that tests can call them as the
  // tile does).
  void TilePaint(QPainter& p);
  void TileDblClick();
  void TileMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint pos);
  void TileMouseMove(Qt::MouseButtons buttons, QPoint pos);
  void TileMouseUp();
  TImageDragObjEx* TileStartDrag();
  void TileEndDrag(QWidget* target, QPoint pos);
  bool TileDragOver(QObject* source, QPoint pos);
  void ClickSelect(Qt::KeyboardModifiers mods);

  // The tile's colours (red, green, blue).
  static constexpr int kTileText1[3] = {238, 238, 238};
  static constexpr int kTileText2[3] = {187, 187, 170};
  static constexpr int kTileFocusRect[3] = {170, 170, 170};

 private:
  void UpdateNameText();
  void UpdateTimeText();
  void UpdateHint();

  QString fileName_;
  int32_t mediaL_ = 0;
  int32_t mediaT_ = 0;
  int32_t mediaE_ = 0;
  int32_t codeVS_ = 0;
  int32_t keyVS_ = 0;
  int32_t vFps_ = 0;
  int32_t cMt1_ = 0;
  QString uCodecs_;
  int32_t totalTime_ = 0;
  int32_t startTime_ = 0;
  int32_t endTime_ = 0;
  int32_t duration_ = 0;
  int32_t keyStart_ = -1;
  bool parentFocused_ = false;
  bool focused_ = false;
  bool selected_ = false;
  bool active_ = false;
  SClipList* ownerList_ = nullptr;
  QPointer<TMovieClip2> tile_;
  int stripX_ = 0;
  int stripWidth_ = 10;
};

}  // namespace orv
