#pragma once
// The page control of the browse pane: its pages cover the control's own
// border (the page area is 4 pixels larger on every side), and with owner
// drawing on and no OnDrawTab handler it draws its tabs in two colours with
// a yellow bar on the active tab.

#include <functional>

#include <QColor>
#include <QTabWidget>

class QPainter;

namespace orv {

class TJPageControl : public QTabWidget {
 public:
  explicit TJPageControl(QWidget* parent = nullptr);
  ~TJPageControl() override;

  // Fill of inactive and of the active tab; the button face colour at first.
  QColor TabColor;
  QColor TabActiveColor;

  bool OwnerDraw() const { return ownerDraw_; }
  void SetOwnerDraw(bool value);
  // Background colour of the control.
  void SetColor(const QColor& color);

  // The page area: the tab widget's own, then 4 pixels larger on every side.
  void AdjustClientRect(QRect& rect) const;
  // Draws one tab (by the rules in the header comment) onto the canvas.
  void DrawTab(QPainter& canvas, int index, const QRect& rect, bool active);

  // Draws a tab instead of the own drawing while owner drawing is on.
  std::function<void(TJPageControl* sender, QPainter& canvas, int index, const QRect& rect, bool active)> OnDrawTab;

 protected:
  bool event(QEvent* event) override;
  void tabInserted(int index) override;
  void tabRemoved(int index) override;

 private:
  class TabBar;
  void PlacePages();

  bool ownerDraw_ = false;
};

}  // namespace orv
