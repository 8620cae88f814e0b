/*
 * Draws the time ruler and converts between times and pixel positions with the same scale. A major
 * tick spans tickInterval_ * tickSubTicks_ pixels and stands for tickTimeSec_ seconds. The product
 * is cached in pixelsPerMajorTick_, which the setters of both factors must refresh, or the marks
 * and the conversions would drift apart. Painting goes from background to frame to ruler, and then
 * to the OnPaint handler.
 */
#include "controls/MovieTimeBar.h"

#include <QPaintEvent>
#include <QPainter>

#include "controls/Extended.h"

namespace orv {

namespace {

// With 60 seconds per 100 pixels, 90300 ms gives 90.3 / 60 * 100 = 150.5, cut to 150 and returned
// as 151. Regrouping the steps would change the rounding and could move times near a pixel
// boundary.
int32_t PosXFromTime(Extended ms, int32_t tickTimeSec, int pixelsPerMajorTick) {
  // Left to right as written, every step in extended precision.
  Extended x = ms * kExtendedMilli;
  x = x / static_cast<Extended>(tickTimeSec);
  x = x * static_cast<Extended>(pixelsPerMajorTick);
  const int32_t pixel = TruncToInt32(x);
  // The greatest int32 is returned as it is, because adding 1 would overflow.
  return pixel == std::numeric_limits<int32_t>::max() ? pixel : pixel + 1;
}

}  // namespace

TMovieTimeBar::TMovieTimeBar(QWidget* parent) : QFrame(parent) {}

TMovieTimeBar::~TMovieTimeBar() = default;

void TMovieTimeBar::SetTickHeight(int value) {
  if (value == tickHeight_) return;
  tickHeight_ = value;
  update();
}

void TMovieTimeBar::SetTickHSub1(int value) {
  if (value == tickHSub1_) return;
  tickHSub1_ = value;
  update();
}

void TMovieTimeBar::SetTickHSub2(int value) {
  if (value == tickHSub2_) return;
  tickHSub2_ = value;
  update();
}

void TMovieTimeBar::SetTickMargin(int value) {
  if (value == tickMargin_) return;
  tickMargin_ = value;
  update();
}

void TMovieTimeBar::SetTickInterval(int value) {
  if (value == tickInterval_) return;
  // The lower limit of 1 keeps the paint loop moving, as it advances by this value, and keeps the
  // divisor in GetTimeMSFromPosX above zero.
  tickInterval_ = value < 1 ? 1 : value;
  pixelsPerMajorTick_ = tickInterval_ * tickSubTicks_;
  update();
}

void TMovieTimeBar::SetTickSubTicks(int value) {
  if (value == tickSubTicks_) return;
  // PaintRuler restarts its count when it equals this value after an increment, so a value below 1
  // would never be reached.
  tickSubTicks_ = value < 1 ? 1 : value;
  pixelsPerMajorTick_ = tickInterval_ * tickSubTicks_;
  update();
}

void TMovieTimeBar::SetTickTimeSec(int value) {
  if (value == tickTimeSec_) return;
  // The marks stay where they are; only the labels and the conversions follow the new scale. The
  // value is a divisor, hence the minimum of 1.
  tickTimeSec_ = value < 1 ? 1 : value;
  update();
}

void TMovieTimeBar::SetColorTimeText(const QColor& value) {
  if (value == colorTimeText_) return;
  colorTimeText_ = value;
  update();
}

void TMovieTimeBar::SetColorTick(const QColor& value) {
  if (value == colorTick_) return;
  colorTick_ = value;
  update();
}

void TMovieTimeBar::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void TMovieTimeBar::SetPicStretch(bool value) {
  if (value == picStretch_) return;
  picStretch_ = value;
  update();
}

int TMovieTimeBar::GetPosXFromTimeMS(int32_t ms) const {
  return PosXFromTime(static_cast<Extended>(ms), tickTimeSec_, pixelsPerMajorTick_);
}

int TMovieTimeBar::GetPosXFromTimeMS(int64_t ms) const {
  return PosXFromTime(static_cast<Extended>(ms), tickTimeSec_, pixelsPerMajorTick_);
}

// The given scale is used as passed, without the lower limit of SetTickTimeSec, so the caller must
// pass at least 1.
int TMovieTimeBar::GetPosXFromTimeMS(int32_t tickTimeSec, int32_t ms) const {
  return PosXFromTime(static_cast<Extended>(ms), tickTimeSec, pixelsPerMajorTick_);
}

int TMovieTimeBar::GetPosXFromTimeMS(int32_t tickTimeSec, int64_t ms) const {
  return PosXFromTime(static_cast<Extended>(ms), tickTimeSec, pixelsPerMajorTick_);
}

// Gives the time at the start of a pixel: at 60 seconds per 100 pixels, x = 151 gives 150 * 1000 *
// 60 / 100 = 90000 ms. A time converted to a position and back can therefore lose up to one
// pixel's worth, here 600 ms. The 1 is subtracted in 64 bits so that the smallest int cannot
// overflow.
int64_t TMovieTimeBar::GetTimeMSFromPosX(int x) const {
  Extended ms = static_cast<Extended>(static_cast<int64_t>(x) - 1);
  ms = ms * 1000.0L;
  ms = ms * static_cast<Extended>(tickTimeSec_);
  ms = ms / static_cast<Extended>(pixelsPerMajorTick_);
  return TruncToInt64(ms);
}

void TMovieTimeBar::paintEvent(QPaintEvent* event) {
  {
    QPainter canvas(this);
    // The panel's own background first, then its frame, then the ruler.
    canvas.fillRect(rect(), palette().color(backgroundRole()));
  }
  QFrame::paintEvent(event);
  {
    QPainter canvas(this);
    PaintRuler(canvas);
  }
  if (OnPaint) OnPaint(this);
}

void TMovieTimeBar::PaintRuler(QPainter& canvas) {
  // The picture starts at the widget's corner, so it also covers the frame painted just before.
  if (!picture_.isNull()) {
    if (picStretch_) {
      canvas.drawImage(QRect(0, 0, width(), height()), picture_);
    } else {
      canvas.drawImage(QPoint(0, 0), picture_);
    }
  }
  canvas.setFont(font());
  canvas.setPen(colorTimeText_);
  canvas.setBrush(Qt::NoBrush);  // labels are drawn transparently

  const int yBottom = height() - tickMargin_;
  const int yTop = height() - tickHeight_ - tickMargin_;
  int i = 0;
  int64_t seconds = 0;
  // i counts the marks within one major tick. Columns count from 0 here, so the mark for time 0 at
  // x = 0 matches position 1 of the conversions.
  for (int x = 0; x < width(); x += tickInterval_) {
    // With the default sizes and a height of 40, a major mark covers rows 18 to 37, each fifth
    // mark between rows 30 to 37, and the others rows 34 to 37.
    int y = yTop;
    if (i != 0) {
      y += tickHSub1_;
      if (i % 5 != 0) y += tickHSub2_;
    }
    // A line from (x, y) to (x, yBottom) without its end pixel.
    if (yBottom > y) canvas.fillRect(QRect(x, y, 1, yBottom - y), colorTick_);
    // Only major marks carry a label, and the time grows by one tick each: at 60 seconds the third
    // label reads 0:02:00.
    if (i == 0) {
      const QString label = QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                                              static_cast<long long>((seconds / 60) % 60),
                                              static_cast<long long>(seconds % 60));
      // The label's top left corner lies at (x + 5, y - 3).
      canvas.drawText(QRect(x + 5, y - 3, 10000, 1000), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label);
      seconds += tickTimeSec_;
    }
    if (++i == tickSubTicks_) i = 0;
  }
}

}  // namespace orv
