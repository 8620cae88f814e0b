#include "foundation/Placement.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QWidget>

namespace orv {

QSize ButtonSizeForCaption(QSize text) {
  const int width = text.width() < 66 ? 90 : text.width() + 24;
  const int height = text.height() < 13 ? 25 : text.height() + 12;
  return {width, height};
}

namespace {

// One axis of PlaceBesidePosition: `offset` is 30 across and 50 down.
int BesideAxis(int size, int refStart, int refSize, int screenSize, bool centre, int offset) {
  // A reference that fills the screen on this axis (a maximized window)
  // leaves no room beside it: the form would end up pressed into the
  // screen's far corner, so it is centred over the reference instead.
  if (centre || refSize >= screenSize - 100) return refStart + (refSize - size) / 2;
  const int half = screenSize / 2;
  int pos = refStart + offset;
  if (pos > half) {
    // The reference stands in the far half: put the form at the middle, but
    // never less than 30 pixels before the reference starts.
    pos = std::min(half, refStart - 30);
  } else if (size + pos < half) {
    // The form fits before the middle: end it there, but clear the reference.
    pos = half - size;
    if (pos + size < refStart + refSize + 30) pos = refStart + refSize + 30 - size;
  }
  return pos;
}

}  // namespace

QPoint PlaceBesidePosition(QSize form, QRect ref, QSize screen, bool centreX, bool centreY) {
  int left = BesideAxis(form.width(), ref.left(), ref.width(), screen.width(), centreX, 30);
  int top = BesideAxis(form.height(), ref.top(), ref.height(), screen.height(), centreY, 50);
  if (left + form.width() > screen.width() - 20) left = screen.width() - form.width() - 20;
  if (top + form.height() > screen.height() - 50) top = screen.height() - form.height() - 50;
  return {std::max(left, 20), std::max(top, 20)};
}

namespace {

// Applies centre, lowest start and highest end of one axis of a placement.
int ApplyPlacementAxis(int pos, int size, int32_t centre, int32_t minStart, int32_t maxEnd) {
  if (TMsgBoxPlacement::IsSet(centre)) pos = static_cast<int>(centre) - size / 2;
  if (TMsgBoxPlacement::IsSet(minStart) && pos < minStart) pos = static_cast<int>(minStart);
  if (TMsgBoxPlacement::IsSet(maxEnd) && pos + size > maxEnd) pos = static_cast<int>(maxEnd) - size;
  return pos;
}

// Keeps one axis inside the desktop with a margin of 25 pixels once it crossed an edge.
int KeepInsideAxis(int pos, int size, int deskStart, int deskEnd) {
  if (pos < deskStart) pos = deskStart + 25;
  if (pos + size > deskEnd) pos = deskEnd - 25 - size;
  return pos;
}

}  // namespace

QPoint PlaceFormAtPosition(const PlaceAtInput& in) {
  const int w = in.formSize.width();
  const int h = in.formSize.height();
  int left = in.screen.left() + (in.screen.width() - w) / 2;
  int top = in.screen.top() + (in.screen.height() - h) / 2;
  if (!in.ownerClient.isNull()) {
    left = in.ownerClient.left() + (in.ownerClient.width() - w) / 2;
    top = in.ownerClient.top() + (in.ownerClient.height() - h) / 2 - 25;
  }
  if (const TMsgBoxPlacement* p = in.placement) {
    left = ApplyPlacementAxis(left, w, p->CenterX, p->MinLeft, p->MaxRight);
    top = ApplyPlacementAxis(top, h, p->CenterY, p->MinTop, p->MaxBottom);
  }
  if (QRect(left, top, w, h).contains(in.cursor)) top = in.cursor.y() + 5 - h;
  // QRect::right() is the last pixel; the desktop's end is one past it.
  left = KeepInsideAxis(left, w, in.desktop.left(), in.desktop.left() + in.desktop.width());
  top = KeepInsideAxis(top, h, in.desktop.top(), in.desktop.top() + in.desktop.height());
  return {left, top};
}

int FocusedItemScrollDelta(int itemTop, int itemBottom, int listHeight, int headerHeight, int position) {
  const int itemHeight = itemBottom - itemTop + 1;
  int target;
  if (position == 0)
    target = headerHeight > 0 ? headerHeight + 1 : 1;
  else if (position == 1)
    target = listHeight / 2 - itemHeight / 2;
  else
    target = listHeight - itemHeight - 30;
  return itemTop - target;
}

// ---- widget functions ------------------------------------------------------

void FitButtonToCaption(QWidget* form, QPushButton* button) {
  if (!form || !button) return;
  const QFontMetrics metrics(form->font());
  // The mnemonic marker takes no room on the button.
  QString caption = button->text();
  caption.replace(QLatin1String("&&"), QLatin1String("\x01")).remove(QLatin1Char('&'));
  caption.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  const QSize size = ButtonSizeForCaption({metrics.horizontalAdvance(caption), metrics.height()});
  button->resize(size);
}

namespace {

QRect OuterRect(const QWidget* w) {
  return w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The arithmetic works in the coordinates of the primary screen, whose
// top-left corner is the origin.
QScreen* PrimaryScreen() { return QGuiApplication::primaryScreen(); }

}  // namespace

void PlaceFormBeside(QWidget* form, QWidget* reference, bool centreX, bool centreY) {
  if (!form || !reference) return;
  const QScreen* screen = PrimaryScreen();
  const QSize screenSize = screen ? screen->geometry().size() : QSize(1920, 1080);
  form->move(PlaceBesidePosition(OuterRect(form).size(), OuterRect(reference), screenSize, centreX, centreY));
}

void PlaceFormAt(QWidget* form, const TMsgBoxPlacement* placement) {
  if (!form) return;
  const QScreen* screen = PrimaryScreen();
  PlaceAtInput in;
  in.formSize = OuterRect(form).size();
  in.screen = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
  in.desktop = screen ? screen->virtualGeometry() : in.screen;
  if (const QWidget* owner = form->parentWidget())
    in.ownerClient = QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
  in.cursor = QCursor::pos();
  in.placement = placement;
  form->move(PlaceFormAtPosition(in));
}

void ScrollFocusedItem(QAbstractItemView* list, int position) {
  if (!list) return;
  const QModelIndex current = list->currentIndex();
  if (!current.isValid()) return;
  const QRect item = list->visualRect(current);
  if (item.isEmpty()) return;
  // Item positions are measured in the list's own coordinates, where the
  // header (when shown) lies above the viewport.
  const int viewportTop = list->viewport()->geometry().top();
  int headerHeight = 0;
  if (const auto* tree = qobject_cast<const QTreeView*>(list); tree && !tree->isHeaderHidden())
    headerHeight = viewportTop;
  const int delta = FocusedItemScrollDelta(viewportTop + item.top(), viewportTop + item.bottom(), list->height(),
                                           headerHeight, position);
  list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->minimum());
  QScrollBar* bar = list->verticalScrollBar();
  if (list->verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
    bar->setValue(bar->value() + delta);
  else
    bar->setValue(bar->value() + delta / std::max(1, item.height()));
}

}  // namespace orv
