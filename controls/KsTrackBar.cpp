/*
 * Draws a horizontal track bar with a selection range, tick lines and key time marks, and turns
 * mouse, key and wheel input into positions. Painting goes through three items, channel, ticks and
 * thumb; each is offered to OnCustomDraw before the built-in drawing, and the channel item carries
 * selection, ticks and marks. User input ends in UserMove, which reports changes through OnChange,
 * while the setters change values silently. The key time list must be sorted after filling,
 * because the searches and the mark drawing rely on ascending order. Repaints of looks and marks
 * can be held back and are then remembered as pending.
 */
#include "controls/KsTrackBar.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include "controls/ColorValues.h"
#include "controls/Extended.h"

namespace orv {

namespace {

// Layout of the bar: the channel keeps 8 pixels free at each side for the
// thumb and is 16 pixels high, centred; the thumb is 11 pixels wide and
// reaches 3 pixels above and below the channel.
constexpr int kChannelSide = 8;
constexpr int kChannelHeight = 16;
constexpr int kThumbWidth = 11;
constexpr int kThumbOverhang = 3;

const QColor kNormalMarkPen = ColorFromBgr(16370432);  // 0xF9CB00
// For the first and last entry of the key time list; the entries between use the normal pen.
const QColor kEndMarkPen = ColorFromBgr(7194368);      // 0x6DC700

// A vertical line from y1 to y2 without its end pixel, like a canvas LineTo.
void VLine(QPainter& canvas, const QColor& color, int x, int y1, int y2) {
  // An empty or reversed span draws nothing, which can happen when the channel is cut short.
  if (y2 > y1) canvas.fillRect(QRect(x, y1, 1, y2 - y1), color);
}

// The usable channel width W and the scale W / (Max - Min) as single-precision values.
float ScaleOf(int usableWidth, int min, int max) {
  // The difference is taken in 64 bits because the full int range does not fit in 32. An empty
  // range counts as 1, so the division is defined when min equals max.
  int64_t n = static_cast<int64_t>(max) - min;
  if (n < 1) n = 1;
  return static_cast<float>(static_cast<Extended>(usableWidth) / static_cast<Extended>(n));
}

}  // namespace

TKsTrackBar::TKsTrackBar(QWidget* parent)
    : QWidget(parent),
      colorFocusRect_(ColorFromBgr(0)),
      colorChlBgFocus_(ColorFromBgr(7303023)),
      colorChlBgNrm_(ColorFromBgr(5197647)),
      colorChlSelFocus_(ColorFromBgr(8339231)),
      colorChlSelNrm_(ColorFromBgr(4140831)),
      colorChlSelSpc1_(ColorFromBgr(255)),
      colorChlSelSpc2_(ColorFromBgr(16711680)),
      colorTick_(ColorFromBgr(13421772)) {
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background before painting, so paintEvent has to fill the whole widget
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TKsTrackBar::~TKsTrackBar() = default;

void TKsTrackBar::SetMax(int value) {
  if (value == max_) return;
  max_ = value;
  // The minimum must follow first, since std::clamp needs min_ <= max_. From 0 to 100 at position
  // 80, a new maximum of 50 moves the position to 50; one of -5 moves minimum and position to -5.
  min_ = std::min(min_, max_);
  position_ = std::clamp(position_, min_, max_);
  update();
}

// For use by the program: OnChange is not called. Clamping comes before the comparison, so a value
// beyond the end causes no repaint when the bar is already there.
void TKsTrackBar::SetPosition(int value) {
  value = std::clamp(value, min_, max_);
  if (value == position_) return;
  position_ = value;
  update();
}

void TKsTrackBar::SetSelStart(int value) {
  if (value == selStart_) return;
  selStart_ = value;
  update();
}

void TKsTrackBar::SetSelEnd(int value) {
  if (value == selEnd_) return;
  selEnd_ = value;
  update();
}

void TKsTrackBar::SetCtl3D(bool value) {
  if (value == ctl3D_) return;
  ctl3D_ = value;
  update();
}

// The colour lives in the palette's Window role, not in a member, so an inherited palette shows
// through until SetColor is called.
QColor TKsTrackBar::Color() const { return palette().color(QPalette::Window); }

void TKsTrackBar::SetColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::Window, color);
  setPalette(p);
  update();
}

// These setters repaint through RepaintUpdate and so obey HoldRepaint; SetMax, SetPosition, the
// selection setters and SetCtl3D call update() directly.
#define KS_SETTER(Name, member, Type)   \
  void TKsTrackBar::Set##Name(Type value) { \
    if (value == member) return;         \
    member = value;                      \
    RepaintUpdate();                     \
  }

KS_SETTER(TickOffset, tickOffset_, int)
KS_SETTER(ColorFocusRect, colorFocusRect_, const QColor&)
KS_SETTER(ColorChlBgFocus, colorChlBgFocus_, const QColor&)
KS_SETTER(ColorChlBgNrm, colorChlBgNrm_, const QColor&)
KS_SETTER(ColorChlSelFocus, colorChlSelFocus_, const QColor&)
KS_SETTER(ColorChlSelNrm, colorChlSelNrm_, const QColor&)
KS_SETTER(ColorChlSelSpc1, colorChlSelSpc1_, const QColor&)
KS_SETTER(ColorChlSelSpc2, colorChlSelSpc2_, const QColor&)
KS_SETTER(ColorChlSelItem, colorChlSelItem_, TKsTBClrChlSelItem)
KS_SETTER(DrawTick, drawTick_, bool)
KS_SETTER(ColorTick, colorTick_, const QColor&)
KS_SETTER(TickCount, tickCount_, int)
#undef KS_SETTER

void TKsTrackBar::RepaintUpdate() {
  // A held request is only noted. Clearing HoldRepaint does not repaint by itself; a later call
  // here or to RepaintForKey does.
  if (HoldRepaint) {
    RepaintPending = true;
    return;
  }
  update();
  RepaintPending = false;
  Repainted = true;
}

// Appends without sorting; call KeyTimeSort after the last one. Times beyond kMaxKeyTimes are
// dropped silently, and a negative count is treated as an empty list.
void TKsTrackBar::KeyTimeAdd(int ms) {
  if (KeyTimeCount < 0) KeyTimeCount = 0;
  if (KeyTimeCount >= kMaxKeyTimes) return;
  keyTimes_[static_cast<size_t>(KeyTimeCount++)] = ms;
}

void TKsTrackBar::KeyTimeSort() {
  if (KeyTimeCount < 2) return;
  // Only the filled part is sorted; the unused slots behind it must not mix in.
  std::sort(keyTimes_.begin(), keyTimes_.begin() + KeyTimeCount);
}

// Gives the last time strictly before ms, or -1 when ms is not after the first time or lies past
// the last. With 0, 400, 1000: 500 gives 400, 400 gives 0, 1000 gives 400, and both 0 and 1200
// give -1.
int TKsTrackBar::GetPrevKeyTime(int ms) const {
  if (KeyTimeCount <= 0) return -1;
  if (ms <= keyTimes_[0] || ms > keyTimes_[static_cast<size_t>(KeyTimeCount - 1)]) return -1;
  int found = -1;
  for (int i = 0; i < KeyTimeCount && keyTimes_[static_cast<size_t>(i)] < ms; ++i) found = keyTimes_[static_cast<size_t>(i)];
  return found;
}

// The mirror of GetPrevKeyTime. With 0, 400, 1000: 0 gives 400, 400 and 500 give 1000, and 1000
// gives -1.
int TKsTrackBar::GetNextKeyTime(int ms) const {
  if (KeyTimeCount <= 0) return -1;
  if (ms >= keyTimes_[static_cast<size_t>(KeyTimeCount - 1)] || ms < keyTimes_[0]) return -1;
  int found = -1;
  for (int i = KeyTimeCount - 1; i >= 0 && keyTimes_[static_cast<size_t>(i)] > ms; --i) found = keyTimes_[static_cast<size_t>(i)];
  return found;
}

void TKsTrackBar::RepaintForKey() {
  bool canShow = false;
  if (ShowKeys && KeyTimeCount > 0) {
    if (AllKeys) {
      canShow = true;
    } else {
      for (int i = 0; i < KeyTimeCount; ++i) {
        const int t = keyTimes_[static_cast<size_t>(i)];
        // In a sorted list the first time at or after the start settles the matter. With 0, 400,
        // 1000 and a window of 500 to 900 that is 1000, which is past the end, so nothing is
        // visible.
        if (t >= KeyRangeStart) {
          canShow = t <= KeyRangeEnd;
          break;
        }
      }
    }
  }
  // KeyDrawed is included because marks from the last paint must be erased even when none fall in
  // the new window.
  if (KeyDrawed || RepaintPending || canShow) RepaintUpdate();
}

// QRect built from two points includes both corners, hence the -1 terms. A bar of 200 by 30 gives
// x 8 to 191 and y 7 to 22.
QRect TKsTrackBar::ChannelRect() const {
  const int top = std::max(0, (height() - kChannelHeight) / 2);
  return QRect(QPoint(kChannelSide, top), QPoint(width() - kChannelSide - 1, top + kChannelHeight - 1));
}

// The thumb is centred on the position's pixel. With a channel from 8, 184 wide, tick offset 0 and
// a range of 0 to 92, the scale is 2 and position 46 gives centre 100, so the thumb spans 95 to
// 105. Vertically it is cut to the widget.
QRect TKsTrackBar::ThumbRect() const {
  const QRect r = ChannelRect();
  const int usable = r.width() - 2 * tickOffset_;
  const float scale = ScaleOf(usable, min_, max_);
  const int centre = TruncToInt32(static_cast<Extended>(r.left() + tickOffset_) +
                                  static_cast<Extended>(static_cast<int64_t>(position_) - min_) * scale);
  const int top = std::max(0, r.top() - kThumbOverhang);
  const int bottom = std::min(height() - 1, r.bottom() + kThumbOverhang);
  return QRect(QPoint(centre - kThumbWidth / 2, top), QPoint(centre + kThumbWidth / 2, bottom));
}

void TKsTrackBar::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.fillRect(rect(), Color());
  TCustomDrawState state = 0;
  if (hasFocus()) state |= cdsFocused;
  if (!isEnabled()) state |= cdsDisabled;
  // The parts in the order of the common control: channel, ticks, thumb.
  DrawItem(canvas, ksTbItemChannel, ChannelRect(), state);
  // Nothing is drawn for this item by default, but OnCustomDraw still gets its turn.
  DrawItem(canvas, ksTbItemTics, rect(), state);
  DrawItem(canvas, ksTbItemThumb, ThumbRect(), state);
}

void TKsTrackBar::DrawItem(QPainter& canvas, TKsTrackBarItem item, const QRect& rect, TCustomDrawState state) {
  if (item == ksTbItemChannel) {
    // Reset before the channel is painted and set again by PaintKeyMarks, so after a paint it
    // tells whether marks are on screen.
    KeyDrawed = false;
    // Taken once, while still negative; later resizing does not change it. ThumbWidth below works
    // the same way.
    if (ChannelLeft < 0) ChannelLeft = std::max(0, rect.left());
  } else if (item == ksTbItemThumb) {
    if (ThumbWidth < 0) ThumbWidth = std::max(0, rect.width());
  }
  canvas_ = &canvas;
  bool useFixDraw = true;
  bool useDefDraw = false;
  const QRect copy = rect;
  // Without a handler useFixDraw stays true, and FixCustomDraw then decides about the default
  // look.
  if (OnCustomDraw) OnCustomDraw(this, item, copy, state, useFixDraw, useDefDraw);
  if (useFixDraw) FixCustomDraw(item, rect, state, useDefDraw);
  // The default look: the thumb; the bar has no tick marks of its own to draw.
  if (useDefDraw && item == ksTbItemThumb) DrawDefaultThumb(canvas, rect);
  // The painter belongs to paintEvent and ends with it, so the pointer must not outlive the item.
  canvas_ = nullptr;
}

// Paints the channel completely and turns the default look off for it; the other items are handed
// back to DrawItem.
void TKsTrackBar::FixCustomDraw(TKsTrackBarItem item, const QRect& rect, TCustomDrawState, bool& useDefDraw) {
  if (item != ksTbItemChannel) {
    useDefDraw = true;
    return;
  }
  useDefDraw = false;
  if (canvas_) PaintChannel(*canvas_, rect);
}

void TKsTrackBar::PaintChannel(QPainter& canvas, const QRect& r) {
  // Rectangle bounds as the common control gives them: right and bottom exclusive.
  const int rLeft = r.left();
  const int rTop = r.top();
  const int rRight = r.right() + 1;
  const int rBottom = r.bottom() + 1;

  // The one-pixel frame around the whole client area.
  canvas.fillRect(QRect(0, 0, width(), 1), colorFocusRect_);
  canvas.fillRect(QRect(0, height() - 1, width(), 1), colorFocusRect_);
  canvas.fillRect(QRect(0, 0, 1, height()), colorFocusRect_);
  canvas.fillRect(QRect(width() - 1, 0, 1, height()), colorFocusRect_);

  canvas.fillRect(r, hasFocus() ? colorChlBgFocus_ : colorChlBgNrm_);

  // The same width and scale as in ThumbRect, so selection edges line up with the thumb's centre.
  const int usable = rRight - rLeft - 2 * tickOffset_;
  const float scale = ScaleOf(usable, min_, max_);

  // The selection, filled on every paint.
  const Extended origin = static_cast<Extended>(rLeft + tickOffset_);
  int selLeft = TruncToInt32(origin + static_cast<Extended>(static_cast<int64_t>(selStart_) - min_) * scale);
  // The added 1 makes the end exclusive. With origin 8 and scale 2, a selection of 10 to 20 gives
  // 28 and 49, filling pixels 28 to 48; without Ctl3D the inset below leaves 29 to 47.
  int selRight = TruncToInt32(origin + static_cast<Extended>(static_cast<int64_t>(selEnd_) - min_) * scale + 1);
  int selTop = rTop;
  int selBottom = rBottom;
  // A selection touching an end of the range is stretched over the tick offset to the channel's
  // edge.
  if (selStart_ == min_) selLeft = rLeft;
  if (selEnd_ == max_) selRight = rRight;
  if (!ctl3D_) {
    ++selLeft;
    ++selTop;
    --selRight;
    --selBottom;
  }
  QColor selColor;
  // The two special colours ignore focus; only the ordinary one has a focused and a normal shade.
  if (colorChlSelItem_ == ktbccsiSpc1) {
    selColor = colorChlSelSpc1_;
  } else if (colorChlSelItem_ == ktbccsiSpc2) {
    selColor = colorChlSelSpc2_;
  } else {
    selColor = hasFocus() ? colorChlSelFocus_ : colorChlSelNrm_;
  }
  // An empty or reversed selection paints nothing.
  if (selRight > selLeft && selBottom > selTop) canvas.fillRect(QRect(selLeft, selTop, selRight - selLeft, selBottom - selTop), selColor);

  if (drawTick_ && tickCount_ != 0) {
    // tickCount_ counts the inner ticks; the loop adds one at each end. With 3 ticks on 184 pixels
    // the step is 46 and lines stand at 0, 46, 92, 138 and 184.
    const float step = static_cast<float>(static_cast<Extended>(usable) / static_cast<Extended>(tickCount_ + 1));
    const int y1 = rTop + ((rBottom - rTop) * 2) / 3;
    const int y2 = rBottom - 2;
    for (int k = 0; k <= tickCount_ + 1; ++k) {
      VLine(canvas, colorTick_, rLeft + tickOffset_ + TruncToInt32(static_cast<Extended>(k) * step), y1, y2);
    }
  }

  if (ShowKeys && KeyTimeCount != 0) PaintKeyMarks(canvas, r, usable);

  // Drawn last, so the two-pixel edge covers the selection and any marks beneath it.
  if (ctl3D_) {
    // A sunken edge around the channel.
    const QRect o(rLeft, rTop, rRight - rLeft, rBottom - rTop);
    canvas.fillRect(QRect(o.left(), o.top(), o.width(), 1), ColorFromBgr(0xA0A0A0));
    canvas.fillRect(QRect(o.left(), o.top(), 1, o.height()), ColorFromBgr(0xA0A0A0));
    canvas.fillRect(QRect(o.left(), o.bottom(), o.width(), 1), ColorFromBgr(0xFFFFFF));
    canvas.fillRect(QRect(o.right(), o.top(), 1, o.height()), ColorFromBgr(0xFFFFFF));
    canvas.fillRect(QRect(o.left() + 1, o.top() + 1, o.width() - 2, 1), ColorFromBgr(0x696969));
    canvas.fillRect(QRect(o.left() + 1, o.top() + 1, 1, o.height() - 2), ColorFromBgr(0x696969));
    canvas.fillRect(QRect(o.left() + 1, o.bottom() - 1, o.width() - 2, 1), ColorFromBgr(0xE3E3E3));
    canvas.fillRect(QRect(o.right() - 1, o.top() + 1, 1, o.height() - 2), ColorFromBgr(0xE3E3E3));
  }
}

void TKsTrackBar::PaintKeyMarks(QPainter& canvas, const QRect& r, int usableWidth) {
  const int rLeft = r.left();
  const int t = r.top() + 4;
  const int b = r.bottom() + 1 - 4;
  const float step = static_cast<float>(static_cast<Extended>(usableWidth) / static_cast<Extended>(tickCount_ + 1));
  // The centre is the tick at index (tickCount_ + 1) / 2, rounded down: 2 of 0 to 4 for three
  // ticks, also 2 of 0 to 5 for four. KeyRangeCenter is placed on that tick.
  const int centre = rLeft + tickOffset_ + TruncToInt32(static_cast<Extended>((tickCount_ + 1) / 2) * step);
  auto xOf = [&](int ms) {
    return centre + TruncToInt32(static_cast<Extended>(static_cast<int64_t>(ms) - KeyRangeCenter) * kExtendedMilli * step);
  };
  // A vertical line with a small flag to its right, 3 and then 1 pixel high. Setting KeyDrawed
  // lets RepaintForKey know there is something to erase.
  auto normalMark = [&](int x) {
    VLine(canvas, kNormalMarkPen, x, t, b);
    VLine(canvas, kNormalMarkPen, x + 1, t + 1, t + 4);
    VLine(canvas, kNormalMarkPen, x + 2, t + 2, t + 3);
    KeyDrawed = true;
  };
  // Larger than the normal mark: the line is one pixel longer at each end and the flag steps down
  // over 5, 3 and 1 pixels.
  auto endMark = [&](int x) {
    VLine(canvas, kEndMarkPen, x, t - 1, b + 1);
    VLine(canvas, kEndMarkPen, x + 1, t, t + 5);
    VLine(canvas, kEndMarkPen, x + 2, t + 1, t + 4);
    VLine(canvas, kEndMarkPen, x + 3, t + 2, t + 3);
    KeyDrawed = true;
  };

  // Limits reading to the slots KeyTimeAdd can fill, whatever the count says.
  const int count = std::min(KeyTimeCount, kMaxKeyTimes);
  if (count <= 0) return;
  if (AllKeys) {
    // Every frame is a keyframe: a 200 ms grid instead of the listed times.
    const auto [least, greatest] = std::minmax_element(keyTimes_.begin(), keyTimes_.begin() + count);
    int64_t lo = std::min(0, *least);
    if (KeyRangeStart > lo) lo = KeyRangeStart;
    const int64_t hi = std::max(0, *greatest);
    // The grid starts at the window's start if that is later than lo. With times from 0 to 10000
    // and a window of 3000 to 4000, marks stand at 3000, 3200 and so on to 4000. The 64-bit
    // counter cannot overflow near the int limit.
    for (int64_t ms = lo; ms <= hi && ms <= KeyRangeEnd; ms += 200) normalMark(xOf(static_cast<int>(ms)));
    return;
  }
  // Start the scan from the middle or the last entry when the window lies beyond them.
  int h = count - 1;
  // Skips entries before the window without a full search. For 0 to 8000 in steps of 1000 and a
  // start of 5000, the last entry lies beyond it, the middle one, 4000, does not, so the scan
  // starts there.
  if (keyTimes_[static_cast<size_t>(h)] > KeyRangeStart) {
    h /= 2;
    if (keyTimes_[static_cast<size_t>(h)] > KeyRangeStart) h = 0;
  }
  for (int i = h; i < count; ++i) {
    const int ms = keyTimes_[static_cast<size_t>(i)];
    if (ms < KeyRangeStart) continue;
    if (ms > KeyRangeEnd) break;
    // First and last refer to the whole list, not to the window, so a window in the middle shows
    // normal marks only.
    if (i == 0 || i == count - 1) {
      endMark(xOf(ms));
    } else {
      normalMark(xOf(ms));
    }
  }
}

void TKsTrackBar::DrawDefaultThumb(QPainter& canvas, const QRect& rect) {
  const QPalette& p = palette();
  canvas.fillRect(rect, isEnabled() ? p.color(QPalette::Button) : p.color(QPalette::Midlight));
  // Light top and left edges against dark bottom and right ones make the thumb look raised.
  canvas.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), p.color(QPalette::Light));
  canvas.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), p.color(QPalette::Light));
  canvas.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), p.color(QPalette::Shadow));
  canvas.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), p.color(QPalette::Shadow));
}

int TKsTrackBar::PositionFromX(int x) const {
  const QRect r = ChannelRect();
  const int usable = r.width() - 2 * tickOffset_;
  // With no usable width there is nothing to divide by, so the minimum is returned.
  if (usable <= 0) return min_;
  const Extended span = static_cast<Extended>(static_cast<int64_t>(max_) - min_);
  const Extended pos = static_cast<Extended>(x - r.left() - tickOffset_) * span / static_cast<Extended>(usable);
  // The reverse of ThumbRect, rounded to the nearest position by adding one half. With the channel
  // from 8, 184 wide, offset 0 and a range of 0 to 92, x 100 gives 46 and x 101 gives 46.5, which
  // becomes 47.
  return std::clamp(static_cast<int>(static_cast<int64_t>(min_) + TruncToInt64(pos + 0.5L)), min_, max_);
}

// Shared end of mouse, key and wheel input. The new position is stored before OnChange runs, so
// the handler reads the new value, and a move that changes nothing is not reported.
void TKsTrackBar::UserMove(int position) {
  position = std::clamp(position, min_, max_);
  if (position == position_) return;
  position_ = position;
  update();
  if (OnChange) OnChange(this);
}

void TKsTrackBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int x = event->position().toPoint().x();
  const QRect thumb = ThumbRect();
  if (thumb.contains(event->position().toPoint())) {
    dragging_ = true;
    // Remembers where the thumb was gripped so it does not jump on the first move. Gripped at 103
    // with its centre at 100, a move to 113 is evaluated at 110.
    dragOffset_ = x - thumb.center().x();
    return;
  }
  if (ClickJumps) {
    dragging_ = true;
    dragOffset_ = 0;
    UserMove(PositionFromX(x));
    return;
  }
  // A click beside the thumb moves it one page towards the click.
  UserMove(x < thumb.left() ? position_ - pageSize_ : position_ + pageSize_);
}

void TKsTrackBar::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) UserMove(PositionFromX(event->position().toPoint().x() - dragOffset_));
}

// Releasing whichever button ends the drag.
void TKsTrackBar::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void TKsTrackBar::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: UserMove(position_ - 1); break;
    case Qt::Key_Right:
    case Qt::Key_Down: UserMove(position_ + 1); break;
    case Qt::Key_PageUp: UserMove(position_ - pageSize_); break;
    case Qt::Key_PageDown: UserMove(position_ + pageSize_); break;
    case Qt::Key_Home: UserMove(min_); break;
    case Qt::Key_End: UserMove(max_); break;
    // Other keys go to the base class, which lets them travel on to the parent.
    default: QWidget::keyPressEvent(event);
  }
}

void TKsTrackBar::wheelEvent(QWheelEvent* event) {
  // One wheel notch is 120 units. Smaller deltas divide to 0 and move nothing, yet the event is
  // accepted below, so the parent does not scroll instead. A positive delta lowers the position.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) UserMove(position_ - steps);
  event->accept();
}

// Keeps Tag nonzero while the handler runs and puts the old value back afterwards. A Tag already
// set is left as it is, so nested calls do not disturb the outer one.
void RunAsUserMove(TKsTrackBar* bar, const std::function<void()>& handler) {
  const int saved = bar->Tag;
  if (bar->Tag == 0) bar->Tag = 1;
  handler();
  bar->Tag = saved;
}

}  // namespace orv
