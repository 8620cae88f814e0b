/*
 * Builds three windows: a splash that stays on top, an about box, and a read-only text window
 * opened from the about box. Callers drive the splash through a QPointer: SetSplashMessage changes
 * its line of text, and CloseSplashAfter arms the timer whose tick closes it. An event filter on
 * the application also closes the splash when a dialog shows. The splash deletes itself on
 * closing, so a plain pointer to it must not be kept, while a QPointer turns null.
 */
#include "dialogs/SplashAbout.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Elevation.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Paths.h"
#include "foundation/Placement.h"
#include "foundation/ProductTitle.h"

namespace orv {

namespace {

// A label that behaves like a link: releasing the left button over it runs the callback, and other
// buttons do nothing more than in a plain label.
class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
      : QLabel(text, parent), onClick_(std::move(onClick)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

// Changes a copy of the widget's palette and sets it back, so the other colour roles keep their
// values. QLabel draws its text in the WindowText role.
void SetTextColor(QWidget* w, QColor c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

}  // namespace

QPixmap ProductPicture(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, size);
  g.setColorAt(0, QColor(0x3C, 0x8C, 0xDC));
  g.setColorAt(1, QColor(0x1C, 0x3C, 0x7C));
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(2, 2, size - 4, size - 4), size / 8.0, size / 8.0);
  // A cut mark: two film frames and the blade between them.
  p.setBrush(QColor(255, 255, 255, 220));
  // The drawing uses a grid of 16 units, so it scales with the size. At 160 a unit is 10 pixels:
  // the frames span x 30 to 70 and 90 to 130, and the blade runs down x 80 from y 30 to 130.
  const double u = size / 16.0;
  p.drawRect(QRectF(3 * u, 5 * u, 4 * u, 6 * u));
  p.drawRect(QRectF(9 * u, 5 * u, 4 * u, 6 * u));
  p.setPen(QPen(QColor(0xF7, 0xA4, 0x09), u / 2));
  p.drawLine(QPointF(8 * u, 3 * u), QPointF(8 * u, 13 * u));
  return pm;
}

// ---- splash ------------------------------------------------------------------

TOrveSplashWin::TOrveSplashWin(QWidget* owner) : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  QFont f = font();
  SetDefaultUIFont(f);
  setFont(f);
  // Qt holds back the resize event of a window not yet shown, so LayOut does not run from here,
  // before the labels it uses exist.
  resize(516, 417);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0x05, 0x05, 0x05));
  setPalette(pal);
  setAutoFillBackground(true);
  const QString caption = GetProductTitle(true);
  setWindowTitle(caption);
  ImageOrve = new QLabel(this);
  ImageOrve->setPixmap(ProductPicture(160));
  ImageOrve->adjustSize();
  LabelOrve = new QLabel(caption, this);
  LabelMsg = new QLabel(this);
  QFont title = LabelOrve->font();
  // The title grows by 3 points a step until it is wider than 200 pixels, five steps at most. From
  // 9 points it becomes 12, 15 and so on, up to 24; the message line then takes the final size
  // less 2.
  for (int i = 0; i < 5; ++i) {
    title.setPointSizeF(title.pointSizeF() + 3);
    LabelOrve->setFont(title);
    LabelOrve->adjustSize();
    if (LabelOrve->width() > 200) break;
  }
  QFont msg = LabelMsg->font();
  msg.setPointSizeF(title.pointSizeF() - 2);
  LabelMsg->setFont(msg);
  // Light greys: dark grey text would vanish on the near-black splash.
  SetTextColor(LabelOrve, QColor(0xE0, 0xE0, 0xE0));
  SetTextColor(LabelMsg, QColor(0xA0, 0xA0, 0xA0));
  SplashTimer.setInterval(100);
  SplashTimer.setSingleShot(false);
  QObject::connect(&SplashTimer, &QTimer::timeout, this, [this] { SplashTimerTimer(); });
  LayOut();
  // It stays on top: any message, question or dialog that shows while it is
  // up would lie hidden beneath it, so it leaves as soon as one shows.
  qApp->installEventFilter(this);
}

TOrveSplashWin::~TOrveSplashWin() { qApp->removeEventFilter(this); }

bool TOrveSplashWin::eventFilter(QObject* watched, QEvent* event) {
  // This sees the events of every object in the application, so the cheap type test comes first.
  if (event->type() == QEvent::Show && watched != this && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    // Only top-level windows that are dialogs or modal count. Child widgets and an ordinary main
    // window may show without ending the splash.
    if (w->isWindow() && (qobject_cast<QDialog*>(w) || w->isModal())) {
      SplashTimer.stop();
      hide();
      close();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TOrveSplashWin::LayOut() {
  LabelOrve->adjustSize();
  LabelMsg->adjustSize();
  const int w = width(), h = height();
  // Centres a block of two title heights, the picture and two gaps of 20. With a height of 417, a
  // title of 30 and the picture of 160, the block is 260 and starts at 78. The message's own
  // height is not used, so a new message does not move the title or picture.
  const int top = (h - (2 * LabelOrve->height() + ImageOrve->height() + 40)) / 2;
  LabelOrve->move((w - LabelOrve->width()) / 2, top);
  ImageOrve->move((w - ImageOrve->width()) / 2, top + LabelOrve->height() + 20);
  LabelMsg->move((w - LabelMsg->width()) / 2, ImageOrve->y() + ImageOrve->height() + 20);
}

void TOrveSplashWin::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayOut();
}

void TOrveSplashWin::SplashTimerTimer() {
  // A call while the timer is stopped must not close the window.
  if (!SplashTimer.isActive()) return;
  SplashTimer.stop();
  close();
}

void SetSplashMessage(QPointer<TOrveSplashWin>& splash, const QString& text) {
  if (!splash) return;
  splash->LabelMsg->setText(text);
  // The new text has another width, so the line must be centred again. repaint then draws at once
  // instead of waiting for the event loop, which the caller may not reach for a while.
  splash->LayOut();
  splash->repaint();
}

void CloseSplashAfter(QPointer<TOrveSplashWin>& splash, int ms) {
  if (!splash) return;
  TOrveSplashWin* s = splash;
  // The caller's reference is cleared before the window closes, so later calls to SetSplashMessage
  // do nothing even while the splash is still visible.
  splash = nullptr;
  s->SplashTimer.stop();
  s->SplashTimer.setInterval(std::max(1, ms));
  if (s->SplashTimer.interval() > 1) s->SplashTimer.start();
  else s->close();
}

// ---- notices -------------------------------------------------------------------

TCopyrightsInfoWin::TCopyrightsInfoWin(QWidget* owner) : QDialog(owner) {
  QFont f = font();
  SetDefaultUIFont(f);
  setFont(f);
  resize(494, 321);
  setWindowTitle(GetProductTitle(false));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(10, 10, 10, 10);
  Copyrights = new QPlainTextEdit(this);
  Copyrights->setReadOnly(true);
  Copyrights->setLineWrapMode(QPlainTextEdit::NoWrap);
  Copyrights->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Copyrights->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lay->addWidget(Copyrights, 1);
  BtnOK = new QPushButton(GetLangText("Base", "OK"), this);
  BtnOK->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(BtnOK);
  lay->addLayout(row);
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TCopyrightsInfoWin::LoadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return;
  Copyrights->setPlainText(QString::fromUtf8(f.readAll()));
}

// ---- about -----------------------------------------------------------------------

TOrveAboutWin::TOrveAboutWin(QWidget* owner) : QDialog(owner) {
  QFont f = font();
  SetDefaultUIFont(f);
  setFont(f);
  setWindowTitle(GetProductTitle(false));
  // The size is fixed because the controls sit at absolute positions that do not follow a resize.
  setFixedSize(494, 291);
  auto* icon = new QLabel(this);
  icon->setPixmap(ProductPicture(64));
  icon->setGeometry(30, 30, 64, 64);
  AboutProductName = new QLabel(GetProductTitle(true), this);
  QFont bold = AboutProductName->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() + 2);
  AboutProductName->setFont(bold);
  AboutProductName->setGeometry(120, 40, 340, 30);
  AboutHomeURL = new LinkLabel(QString::fromLatin1(kProductHomeUrl), this, [this] { AboutHomeURLClick(); });
  QFont link = AboutHomeURL->font();
  link.setUnderline(true);
  AboutHomeURL->setFont(link);
  SetTextColor(AboutHomeURL, Qt::blue);
  AboutHomeURL->setCursor(Qt::PointingHandCursor);
  AboutHomeURL->setGeometry(120, 80, 340, 24);
  BtnCopyInfo = new QPushButton(QStringLiteral("Copyrights..."), this);
  BtnCopyInfo->setGeometry(30, 240, 120, 28);
  BtnOk = new QPushButton(GetLangText("Base", "OK"), this);
  // The left edge is 494 - 30 - 110 = 354, which leaves the same margin of 30 on the right as the
  // other button has on the left.
  BtnOk->setGeometry(494 - 30 - 110, 240, 110, 28);
  BtnOk->setDefault(true);
  connect(BtnOk, &QPushButton::clicked, this, &QDialog::reject);
  connect(BtnCopyInfo, &QPushButton::clicked, this, [this] { BtnCopyInfoClick(); });
}

void TOrveAboutWin::AboutHomeURLClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The label's text is itself the address that gets opened, so changing the caption changes the
  // target.
  ShellExecuteAsUser(AboutHomeURL->text(), QString(), QString(), true);
  QApplication::restoreOverrideCursor();
}

void TOrveAboutWin::BtnCopyInfoClick() {
  // The window lives on the stack and exec returns only once it is closed, so the text and the
  // position must be set before that call.
  TCopyrightsInfoWin notices(this);
  notices.LoadFile(GetAppDir() + QString::fromLatin1(kCopyrightsFile));
  PlaceFormBeside(&notices, this, true, true);
  notices.exec();
}

}  // namespace orv
