#pragma once
// The time ruler above the clip strip: a panel with a background picture,
// tick marks and "h:mm:ss" labels, and the one place where the program turns
// a time in milliseconds into a pixel position on the strip and back.

#include <cstdint>
#include <functional>

#include <QColor>
#include <QFrame>
#include <QImage>

namespace orv {

class TMovieTimeBar : public QFrame {
 public:
  explicit TMovieTimeBar(QWidget* parent = nullptr);
  ~TMovieTimeBar() override;

  int TickHeight() const { return tickHeight_; }
  int TickHSub1() const { return tickHSub1_; }
  int TickHSub2() const { return tickHSub2_; }
  int TickMargin() const { return tickMargin_; }
  int TickInterval() const { return tickInterval_; }
  int TickSubTicks() const { return tickSubTicks_; }
  int TickTimeSec() const { return tickTimeSec_; }
  QColor ColorTimeText() const { return colorTimeText_; }
  QColor ColorTick() const { return colorTick_; }
  const QImage& Picture() const { return picture_; }
  bool PicStretch() const { return picStretch_; }

  void SetTickHeight(int value);
  void SetTickHSub1(int value);
  void SetTickHSub2(int value);
  void SetTickMargin(int value);
  // Values below 1 are stored as 1.
  void SetTickInterval(int value);
  void SetTickSubTicks(int value);
  void SetTickTimeSec(int value);
  void SetColorTimeText(const QColor& value);
  void SetColorTick(const QColor& value);
  // Copies the picture; the ruler repaints.
  void SetPicture(const QImage& picture);
  void SetPicStretch(bool value);

  // Pixel position (1-based: time 0 lies at x = 1) of a time in ms:
  // trunc(ms * 0.001 / tickSeconds * pixelsPerMajorTick) + 1, evaluated left to
  // right in 80-bit extended precision, so a time that lies exactly on a pixel
  // boundary may fall to the pixel before. The two-argument forms use the
  // given seconds per major tick in place of TickTimeSec (the clip strip tries
  // a zoom step with them before it sets it). Results beyond the int32 range
  // are clamped.
  int GetPosXFromTimeMS(int32_t ms) const;
  int GetPosXFromTimeMS(int64_t ms) const;
  int GetPosXFromTimeMS(int32_t tickTimeSec, int32_t ms) const;
  int GetPosXFromTimeMS(int32_t tickTimeSec, int64_t ms) const;
  // trunc((x - 1) * 1000 * TickTimeSec / pixelsPerMajorTick) in 80-bit
  // extended precision.
  int64_t GetTimeMSFromPosX(int x) const;

  // Called after the ruler is painted.
  std::function<void(TMovieTimeBar*)> OnPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintRuler(QPainter& canvas);

  int tickHeight_ = 20;
  int tickHSub1_ = 12;
  int tickHSub2_ = 4;
  int tickMargin_ = 2;
  int tickInterval_ = 5;
  int tickSubTicks_ = 20;
  int pixelsPerMajorTick_ = 100;
  int tickTimeSec_ = 60;
  QColor colorTimeText_ = QColor(0, 0, 0);
  QColor colorTick_ = QColor(0, 0, 0);
  QImage picture_;
  bool picStretch_ = false;
};

}  // namespace orv
