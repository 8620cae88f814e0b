/*
 * Extends the Qt tab widget with tabs the owner can paint and with pages that reach over the page
 * border. In owner-draw mode the tab bar hands each tab to DrawTab, which prefers the OnDrawTab
 * handler to its own look. Qt keeps laying out the page stack by itself, so PlacePages has to run
 * again after each event handled here that may have moved it.
 */
#include "controls/PageControl.h"

#include <QEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

namespace orv {

class TJPageControl::TabBar : public QTabBar {
 public:
  explicit TabBar(TJPageControl* owner) : QTabBar(owner), owner_(owner) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!owner_->OwnerDraw()) {
      QTabBar::paintEvent(event);
      return;
    }
    QPainter canvas(this);
    canvas.setFont(font());
    for (int i = 0; i < count(); ++i) owner_->DrawTab(canvas, i, tabRect(i), i == currentIndex());
  }

 private:
  TJPageControl* owner_;
};

TJPageControl::TJPageControl(QWidget* parent) : QTabWidget(parent) {
  // Qt wants a custom tab bar installed before the first tab is added, so this belongs in the
  // constructor.
  setTabBar(new TabBar(this));
  TabColor = palette().color(QPalette::Button);
  TabActiveColor = palette().color(QPalette::Button);
}

TJPageControl::~TJPageControl() = default;

void TJPageControl::SetOwnerDraw(bool value) {
  if (value == ownerDraw_) return;
  ownerDraw_ = value;
  tabBar()->update();
}

void TJPageControl::SetColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::Window, color);
  setPalette(p);
  update();
}

// The incoming rect is ignored and overwritten. The result is 4 pixels larger on each side: an
// area at (2, 24) of 300 x 200 becomes (-2, 20) of 308 x 208.
void TJPageControl::AdjustClientRect(QRect& rect) const {
  // The tab widget's own page area (inside its frame), as its style lays it out.
  QStyleOptionTabWidgetFrame option;
  initStyleOption(&option);
  rect = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
  rect.adjust(-4, -4, 4, 4);
}

void TJPageControl::DrawTab(QPainter& canvas, int index, const QRect& rect, bool active) {
  if (OnDrawTab) {
    OnDrawTab(this, canvas, index, rect, active);
    return;
  }
  canvas.fillRect(rect, active ? TabActiveColor : TabColor);
  QRect r = rect;
  const QIcon icon = tabIcon(index);
  if (!icon.isNull()) {
    const int d = active ? 4 : 3;
    const QSize size = iconSize();
    icon.paint(&canvas, QRect(rect.left() + d, rect.top() + d, size.width(), size.height()), Qt::AlignLeft | Qt::AlignTop,
               isTabEnabled(index) ? QIcon::Normal : QIcon::Disabled);
    // With an icon 16 pixels wide, the text starts 3 + 16 + 4 = 23 pixels from the left of an
    // inactive tab, and 4 + 16 + 5 = 25 in the active one.
    r.setLeft(r.left() + d + size.width());
  }
  const int inset = active ? 5 : 4;
  r.setLeft(r.left() + inset);
  r.setTop(r.top() + inset);
  canvas.save();
  canvas.setPen(isTabEnabled(index) ? palette().color(QPalette::WindowText) : QColor(0x80, 0x80, 0x80));
  canvas.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, tabText(index));
  canvas.restore();
  // The marker of the active tab is three rows high; on a tab covering columns 0 to 99 it runs
  // from 2 to 97.
  if (active) canvas.fillRect(QRect(QPoint(rect.left() + 2, rect.top()), QPoint(rect.right() + 1 - 2 - 1, rect.top() + 2)), QColor(255, 255, 0));
}

bool TJPageControl::event(QEvent* event) {
  // The base class goes first because its own layout would otherwise undo PlacePages.
  const bool result = QTabWidget::event(event);
  switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
    case QEvent::StyleChange:
    case QEvent::FontChange:
      PlacePages();
      break;
    default:
      break;
  }
  return result;
}

void TJPageControl::tabInserted(int index) {
  QTabWidget::tabInserted(index);
  PlacePages();
}

void TJPageControl::tabRemoved(int index) {
  QTabWidget::tabRemoved(index);
  PlacePages();
}

void TJPageControl::PlacePages() {
  // The tab widget lays its page stack out itself; move it over the border.
  auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (!stack) return;
  QRect area;
  AdjustClientRect(area);
  stack->setGeometry(area);
}

}  // namespace orv
