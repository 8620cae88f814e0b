#pragma once
// The tile of one clip: a panel with a 60 x 45 thumbnail in the box
// (8, 12)-(68, 57), two lines of text beside it and a dotted frame while the
// tile is selected in a focused strip.

#include <functional>

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QString>

namespace orv {

class TMovieClip : public QFrame {
 public:
  explicit TMovieClip(QWidget* parent = nullptr);
  ~TMovieClip() override;

  // The thumbnail box: columns 8 to 67, rows 12 to 56.
  static constexpr int kBoxLeft = 8;
  static constexpr int kBoxTop = 12;
  static constexpr int kBoxWidth = 60;
  static constexpr int kBoxHeight = 45;
  // Top left corners of the first drawing of the two text lines.
  static constexpr int kTextLeft = 78;
  static constexpr int kText1Top = 16;
  static constexpr int kText2Top = 39;

  const QImage& Picture() const { return picture_; }
  const QString& Text1() const { return text1_; }
  const QString& Text2() const { return text2_; }
  bool Selected() const { return selected_; }
  bool ParentFocused() const { return parentFocused_; }
  QColor ColorText1() const { return colorText1_; }
  QColor ColorText2() const { return colorText2_; }
  QColor ColorSelected() const { return colorSelected_; }
  bool PicStretch() const { return picStretch_; }

  // Copies the picture; the tile repaints.
  void SetPicture(const QImage& picture);
  // The setters repaint only when the value changes (texts compared exactly).
  void SetText1(const QString& value);
  void SetText2(const QString& value);
  void SetSelected(bool value);
  void SetParentFocused(bool value);
  void SetColorText1(const QColor& value);
  void SetColorText2(const QColor& value);
  void SetColorSelected(const QColor& value);
  void SetPicStretch(bool value);

  // Called after the tile is painted.
  std::function<void(TMovieClip*)> OnPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void MovieClipPaint(QPainter& canvas);
  void DrawThumbnail(QPainter& canvas);
  void DrawTextLine(QPainter& canvas, const QString& text, const QColor& color, int y);
  void DrawSelectionFrame(QPainter& canvas);

  QImage picture_;
  QString text1_;
  QString text2_;
  bool selected_ = false;
  bool parentFocused_ = false;
  QColor colorText1_ = QColor(0, 0, 0);
  QColor colorText2_ = QColor(0, 0, 0);
  QColor colorSelected_ = QColor(255, 255, 0);
  bool picStretch_ = true;
};

// Draws a dotted open polyline of width 1 (every other pixel, starting with
// the first point painted) through the given corner points; the segments must
// be horizontal or vertical. Shared by the components that draw dotted frames.
void DrawDottedPolyline(QPainter& canvas, const QColor& color, const QPoint* points, int count);

}  // namespace orv
