/*
 * Keeps one clip's values and mirrors them on its tile while it has one. Setters store first and
 * then refresh the tile; the refresh methods return at once without a tile, and CreateTile later
 * pushes the whole state in one go, so a clip can lose and regain its tile at any time. The tile's
 * events come back through handlers bound in CreateTile: a press selects and arms a drag, a long
 * enough move starts it, and the drop becomes a reordering or activation call on the owning list.
 */
#include "project/ClipItem.h"

#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cstdlib>

#include "foundation/TimeTexts.h"
#include "project/ClipDrag.h"
#include "project/ClipList.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

// The left edge that sorts a new tile after every other one.
constexpr int kTileFarLeft = 1879048191;

QColor Rgb(const int (&c)[3]) { return QColor(c[0], c[1], c[2]); }

QString NamePart(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

// Gives an empty string for a bare name and for a file directly under the root; doubled slashes go
// too, so "/m//a.mp4" gives "/m".
QString FolderPart(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QString();
  QString folder = path.left(slash);
  while (folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  return folder;
}

}  // namespace

SClipItem::SClipItem() = default;

// The guarded pointer is already null when the tile bar was destroyed first and took its child
// tiles along, so the tile is not deleted twice.
SClipItem::~SClipItem() { delete tile_.data(); }

void SClipItem::Assign(const SClipItem* source) {
  if (!source || source == this) return;
  SetFileName(source->fileName_);
  SetMediaL(source->mediaL_);
  SetMediaT(source->mediaT_);
  SetMediaE(source->mediaE_);
  SetCodeVS(source->codeVS_);
  SetKeyVS(source->keyVS_);
  SetV_FPS(source->vFps_);
  SetC_MT1(source->cMt1_);
  SetU_Codecs(source->uCodecs_);
  SetTotalTime(source->totalTime_);
  SetStartTime(source->startTime_);
  SetEndTime(source->endTime_);
  // Has to follow the file name and the start time, since both of those setters reset the keyframe
  // to -1.
  SetKeyStartTime(source->keyStart_);
  SetThumbnailText(source->Thumbnail.Text);
}

void SClipItem::SetFileName(const QString& value) {
  if (value == fileName_) return;
  fileName_ = value;
  // The known keyframe belongs to the old file's index, so it is dropped with the name.
  SetKeyStartTime(-1);
  UpdateNameText();
}

void SClipItem::SetMediaL(int32_t value) { mediaL_ = value; }
void SClipItem::SetMediaT(int32_t value) { mediaT_ = value; }
void SClipItem::SetMediaE(int32_t value) { mediaE_ = value; }
void SClipItem::SetCodeVS(int32_t value) { codeVS_ = value; }
void SClipItem::SetKeyVS(int32_t value) { keyVS_ = value; }
void SClipItem::SetV_FPS(int32_t value) { vFps_ = value; }
void SClipItem::SetC_MT1(int32_t value) { cMt1_ = value; }

void SClipItem::SetU_Codecs(const QString& value) {
  if (value != uCodecs_) uCodecs_ = value;
}

void SClipItem::SetTotalTime(int32_t value) { totalTime_ = value; }

void SClipItem::SetStartTime(int32_t value) {
  if (value == startTime_) return;
  startTime_ = value;
  // Subtracted in 64 bits, because the difference of two extreme 32-bit times does not fit in 32.
  // An end of 9000 and a start of 2500 give 6500.
  duration_ = static_cast<int32_t>(static_cast<int64_t>(endTime_) - value);
  // Reset before the text is built, or the tile would show the keyframe of the previous start. The
  // field is set directly to refresh the text just once.
  keyStart_ = -1;
  UpdateTimeText();
}

void SClipItem::SetKeyStartTime(int32_t ms) {
  // Folds all negative values into one "unknown", so that the comparison below recognises them as
  // equal. 0 is a real keyframe.
  if (ms < 0) ms = -1;
  if (ms == keyStart_) return;
  keyStart_ = ms;
  UpdateTimeText();
}

// The keyframe stays, as it depends on the start alone.
void SClipItem::SetEndTime(int32_t value) {
  if (value == endTime_) return;
  endTime_ = value;
  duration_ = static_cast<int32_t>(static_cast<int64_t>(value) - startTime_);
  UpdateTimeText();
}

// Changes the text only; an existing tile keeps its picture until UpdateThumbnail runs.
void SClipItem::SetThumbnailText(const QString& value) {
  if (value != Thumbnail.Text) Thumbnail.Text = value;
}

void SClipItem::SetParentFocused(bool value) {
  if (value == parentFocused_) return;
  parentFocused_ = value;
  UpdateColor();
  if (tile_) tile_->SetParentFocused(value);
}

void SClipItem::SetFocused(bool value) {
  if (value == focused_) return;
  focused_ = value;
  if (tile_) tile_->SetFocused(value);
}

void SClipItem::SetSelected(bool value) {
  if (value == selected_) return;
  selected_ = value;
  UpdateColor();
  if (tile_) tile_->SetSelected(value);
}

// Activation reaches the tile through its background colour alone, unlike focus and selection,
// which are also passed to it as flags.
void SClipItem::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  UpdateColor();
}

bool SClipItem::CheckFileExists() const {
  if (fileName_.isEmpty()) return false;
  return orv::FileInfo::exists(fileName_);
}

// ---- tile ----

void SClipItem::SetOwnerList(SClipList* list) {
  ownerList_ = list;
  if (!list) return;
  // Its width on the strip until the list lays the strip out; the tile
  // comes when the list places it in view.
  if (list->TimeBar()) stripWidth_ = std::max(list->PosX(static_cast<int64_t>(endTime_) - startTime_), 10);
  // Takes over the strip's present focus state, because SetItemsParentFocused reaches only the
  // clips that are in the list when it is called.
  if (list->ScrollBox()) SetParentFocused(list->ScrollBox()->hasFocus());
}

void SClipItem::ReleaseTile() {
  if (!tile_) return;
  TMovieClip2* tile = tile_;
  // Forgotten before the hand-over: the list may delete the tile or lend it to another clip.
  tile_ = nullptr;
  if (ownerList_) {
    ownerList_->KeepSpareTile(tile);
  } else {
    delete tile;
  }
}

// A reused tile still carries the texts, picture and flags of its last clip, so everything is set
// anew here. It stays hidden, far to the right, until that is done; the list then gives it its
// real place.
bool SClipItem::CreateTile() {
  if (tile_) return true;
  if (!ownerList_ || !ownerList_->TileBar() || !ownerList_->TimeBar()) return false;
  QWidget* bar = ownerList_->TileBar();
  const int width = std::max(ownerList_->PosX(static_cast<int64_t>(endTime_) - startTime_), 10);
  TMovieClip2* tile = ownerList_->TakeSpareTile();
  if (!tile) tile = new TMovieClip2(bar);
  tile->hide();
  tile->setGeometry(kTileFarLeft, 0, width, bar->height());
  tile->SetColorText1(Rgb(kTileText1));
  tile->SetColorText2(Rgb(kTileText2));
  tile->SetColorFocusRect(Rgb(kTileFocusRect));
  tile->PopupMenu = ownerList_->PopupMenu();
  tile->setFocusPolicy(Qt::NoFocus);
  // Must be set before the Update calls below, which do nothing while the clip has no tile.
  tile_ = tile;
  UpdateThumbnail();
  UpdateColor();
  UpdateNameText();
  UpdateTimeText();
  // The flags go straight to the tile, since the clip's own setters would return early on their
  // unchanged values.
  tile->SetFocused(focused_);
  tile->SetSelected(selected_);
  tile->SetParentFocused(parentFocused_);
  // The handlers capture this clip, so they must be cleared before the tile serves another one;
  // KeepSpareTile does that.
  tile->OnPaint = [this](TMovieClip2*, QPainter& p) { TilePaint(p); };
  tile->OnDblClick = [this](TMovieClip2*) { TileDblClick(); };
  tile->OnMouseDown = [this](TMovieClip2*, Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint pos) {
    TileMouseDown(b, m, pos);
  };
  tile->OnMouseMove = [this](TMovieClip2*, Qt::MouseButtons b, Qt::KeyboardModifiers, QPoint pos) {
    TileMouseMove(b, pos);
  };
  tile->OnMouseUp = [this](TMovieClip2*, Qt::MouseButton, Qt::KeyboardModifiers, QPoint) { TileMouseUp(); };
  tile->OnStartDrag = [this](TMovieClip2*) { return TileStartDrag(); };
  tile->OnEndDrag = [this](TMovieClip2*, QWidget* target, QPoint pos) { TileEndDrag(target, pos); };
  tile->OnDragOver = [this](TMovieClip2*, QObject* source, QPoint pos) { return TileDragOver(source, pos); };
  tile->show();
  return true;
}

// Whether the file exists is looked up on disk at each call and outranks the thumbnail: a clip
// with a good thumbnail still shows the warning when its file is gone. The warning is not
// stretched.
void SClipItem::UpdateThumbnail() {
  if (!tile_) return;
  if (CheckFileExists()) {
    QImage picture;
    if (Thumbnail.GetPicture(&picture)) tile_->SetPicture(picture);
    tile_->SetPicStretch(true);
  } else {
    tile_->SetPicture(WarnNoFilePicture());
    tile_->SetPicStretch(false);
  }
}

// Starts from grey 48, 48, 48 and adds up: active gives 48, 48, 112, selected in a focused strip
// 48, 80, 96, and both together 48, 80, 160. A selection in an unfocused strip leaves the colour
// as it was.
void SClipItem::UpdateColor() {
  if (!tile_) return;
  int r = 48, g = 48, b = 48;
  if (active_) b += 64;
  if (selected_ && parentFocused_) {
    g += 32;
    b += 48;
  }
  tile_->SetColor(QColor(r, g, b));
}

QString SClipItem::TileText1() const { return NamePart(fileName_); }

QString SClipItem::TileText2() const {
  const int32_t start = ShownStartTime();
  // The length must match the start that is shown. With a start of 10000, a keyframe at 8000 and
  // an end of 15000 the text says 7 seconds, though duration_ is 5000.
  const int32_t length = start == startTime_ ? duration_ : static_cast<int32_t>(int64_t(endTime_) - start);
  return FormatTimeHMS(start) + QStringLiteral(" - ") + FormatTimeHMS(endTime_) + QStringLiteral(" (") +
         FormatTimeShort(length) + QStringLiteral(")");
}

void SClipItem::UpdateNameText() {
  if (!tile_) return;
  tile_->SetText1(TileText1());
  UpdateHint();
}

void SClipItem::UpdateTimeText() {
  if (!tile_) return;
  tile_->SetText2(TileText2());
  UpdateHint();
}

void SClipItem::UpdateHint() {
  if (!tile_) return;
  tile_->setToolTip(tile_->Text1() + QLatin1Char('\n') + FolderPart(fileName_) + QLatin1Char('\n') + tile_->Text2());
}

void SClipItem::TilePaint(QPainter& p) {
  if (!tile_ || !ownerList_ || !ownerList_->InsertMode() || !focused_) return;
  const int w = tile_->width();
  // The mark reaches m + 8 pixels in from the right edge, so a 14-pixel tile just holds it with an
  // inset of 5; narrower tiles use 3 to keep more of it visible.
  const int m = w > 13 ? 5 : 3;
  p.save();
  p.setPen(QPen(QColor(160, 160, 255), 2, Qt::SolidLine));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygon({QPoint(w - m - 8, 4), QPoint(w - m, 12), QPoint(w - m - 7, 12), QPoint(w - m, 12),
                           QPoint(w - m, 5)}));
  p.restore();
}

void SClipItem::ClickSelect(Qt::KeyboardModifiers mods) {
  if (!ownerList_) return;
  QScrollArea* box = ownerList_->ScrollBox();
  if (box && box->isVisible()) box->setFocus(Qt::MouseFocusReason);
  if (mods & Qt::ControlModifier) {
    SetSelected(!selected_);
    // A null argument changes no selection; it only picks the anchor again after the toggle.
    ownerList_->SelectOnly(nullptr);
  } else if (mods & Qt::ShiftModifier) {
    ownerList_->SelectRange(this);
  } else {
    ownerList_->SelectOnly(this);
  }
  // Comes last, because SelectRange may use the previously focused clip as the fixed end of its
  // range.
  ownerList_->SetFocusedClip(this);
}

void SClipItem::TileMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint pos) {
  if (button == Qt::LeftButton) {
    ClickSelect(mods);
    DragPending = true;
    MouseDownX = pos.x();
    MouseDownY = pos.y();
  } else if (button == Qt::RightButton && ownerList_) {
    // With Ctrl or Shift held the selection stays, so that the popup acts on it.
    const bool extend = (mods & (Qt::ControlModifier | Qt::ShiftModifier)) != 0;
    // With no anchor there is no selection to keep for the popup, so the clip under the mouse is
    // selected even with a key held.
    if (!extend || !ownerList_->AnchorClip()) {
      ownerList_->SelectOnly(this);
      ownerList_->SetFocusedClip(this);
    }
  }
}

void SClipItem::TileMouseMove(Qt::MouseButtons buttons, QPoint pos) {
  // Disarms the drag when the button was released without the tile hearing of it.
  if (DragPending && !(buttons & Qt::LeftButton)) DragPending = false;
  // A move of 5 pixels is still a click; the sixth, in either direction, starts the drag.
  if (DragPending && (std::abs(pos.x() - MouseDownX) > 5 || std::abs(pos.y() - MouseDownY) > 5)) {
    DragPending = false;
    if (tile_) tile_->BeginDrag();
  }
}

void SClipItem::TileMouseUp() { DragPending = false; }

void SClipItem::TileDblClick() {
  if (!ownerList_) return;
  // The list reports each call, so the owner hears a deactivation and then an activation, even on
  // a double click on the clip that is already active.
  ownerList_->SetActiveClip(nullptr);
  ownerList_->SetActiveClip(this);
}

TImageDragObjEx* SClipItem::TileStartDrag() {
  if (!tile_) return nullptr;
  const int w = std::min(tile_->width(), 250);
  const int h = tile_->height();
  // The hot spot stays within the left and upper half of the picture: a press at 300 on a
  // 400-pixel tile gives a picture 250 wide and a hot spot of 125. TileEndDrag subtracts the same
  // value to find the picture's left edge.
  const int hotX = std::min(MouseDownX, w / 2);
  const int hotY = std::min(MouseDownY, h / 2);
  const int count = ownerList_ ? ownerList_->GetSelectedCount() : 1;
  auto* drag = new TImageDragObjEx(tile_);
  TImageDragObjEx* answer = nullptr;
  if (drag->BuildDragImage(tile_, w, h, w, h, hotX, hotY, count)) {
    drag->ImageShown = true;
    DragHotX = hotX;
    DragHotY = hotY;
    answer = drag;
  } else {
    delete drag;
    DragHotX = 0;
    DragHotY = 0;
  }
  // Darkened only after the picture was taken, so that the picture keeps the normal colours;
  // UpdateColor in TileEndDrag brings them back.
  tile_->SetColor(QColor(16, 16, 16));
  tile_->repaint();
  return answer;
}

void SClipItem::TileEndDrag(QWidget* target, QPoint pos) {
  UpdateColor();
  if (!target || !ownerList_) return;
  if (auto* tile = qobject_cast<TMovieClip2*>(target)) {
    // The drop point is relative to the tile it hit, so that tile's x is added to get a strip
    // position: 40 on a tile at 300 with a hot spot of 25 gives 315.
    ownerList_->MoveSelectedToPos(this, pos.x() + tile->x() - DragHotX);
  } else if (target == ownerList_->TileBar()) {
    ownerList_->MoveSelectedToPos(this, pos.x() - DragHotX);
  } else if (QWidget* drop = ownerList_->DropTarget()) {
    if (target == drop || drop->isAncestorOf(target)) ownerList_->SetActiveClip(this);
  }
}

// The answer depends on the drag's source alone. The rest starts the scroll timer when the pointer
// nears an edge of the view with more strip beyond it.
bool SClipItem::TileDragOver(QObject* source, QPoint pos) {
  const bool accept = IsMovieClip2DragSource(source);
  if (!tile_ || !ownerList_) return accept;
  QScrollArea* box = ownerList_->ScrollBox();
  QWidget* strip = ownerList_->StripPanel();
  QTimer* timer = ownerList_->ScrollTimer();
  if (!box || !strip || !timer) return accept;
  const int client = box->viewport()->width();
  const int range = strip->width();
  if (client >= range) return accept;
  const int s = pos.x() + tile_->x();
  const int p = box->horizontalScrollBar()->value();
  // Both values are strip pixels. With a view of 800 scrolled to 200, a pointer at 240 is 40 from
  // the left edge and one at 940 is 60 from the right edge; each lies within its zone. The two
  // edges restart the same timer and differ only in its interval.
  if (p > 0 && s - p < 50) {
    timer->stop();
    timer->setInterval(97);
    timer->start();
  } else if (client + p < range && client + p - s <= 74) {
    timer->stop();
    timer->setInterval(98);
    timer->start();
  }
  return accept;
}

TMovieClip2* SClipItem::ShowPopupTile() {
  if (!tile_ || !ownerList_) return nullptr;
  QWidget* form = ownerList_->OwnerForm;
  QScrollArea* box = ownerList_->ScrollBox();
  QWidget* bar = ownerList_->TileBar();
  if (!form || !box || !bar || !ownerList_->TimeBar()) return nullptr;
  const int formW = form->width();
  const int formH = form->height();
  // The upper bound is at least 200, which keeps it above the lower bound of 76 as std::clamp
  // requires. A form 900 wide allows 300.
  const int width = std::clamp(tile_->width(), 76, std::max(200, formW / 3));
  const int height = bar->height();
  const QPoint at = tile_->mapTo(form, QPoint(0, 0));
  // While the strip is hidden its tile has no visible place, so the copy is put above the form's
  // bottom edge instead.
  const int targetTop = box->isVisible() ? at.y() : formH;
  int top = targetTop - height - 9;
  if (top < 0) top = 0;
  if (top > formH - height) top = formH - height;
  int left = at.x();
  if (left < 0) left = 0;
  if (left > formW - width) left = formW - width;
  auto* popup = new TMovieClip2(form);
  popup->hide();
  // Keeps the y position, in form coordinates, that the copy was placed above, before any
  // correction to the form's edges.
  popup->Tag = targetTop;
  popup->setGeometry(left, top, width, height);
  popup->SetColorText1(Rgb(kTileText1));
  popup->SetColorText2(Rgb(kTileText2));
  popup->SetColorFocusRect(Rgb(kTileFocusRect));
  popup->setFocusPolicy(Qt::NoFocus);
  popup->SetPicture(tile_->Picture());
  popup->SetPicStretch(tile_->PicStretch());
  popup->SetColor(QColor(48, 48, 48));
  popup->SetText1(tile_->Text1());
  popup->SetText2(tile_->Text2());
  popup->show();
  popup->raise();
  return popup;
}

}  // namespace orv
