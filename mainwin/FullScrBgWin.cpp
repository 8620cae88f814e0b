/*
 * Hosts a borrowed video panel in a black cover window and passes input on to it. TakeVideoPanel
 * records the panel's old place, moves it into PanelMain and makes it the key target;
 * ReturnVideoPanel uses that record to undo the move. StartFullScreen runs a timer that pulls the
 * window forward and, on its last tick, arms the deactivation watch, which posts Escape to the
 * panel until StopFullScreen disarms it. Forwarded keys are posted and so arrive later, while
 * wheel events are sent at once to the seek bar.
 */
#include "mainwin/FullScrBgWin.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>

#include "player/PlayerLayout.h"

namespace orv {

namespace {
// Input this window hands on. The video panel may leave it unhandled, and
// then it comes back up through the panel's parents: it must not be handed
// on a second time.
class ForwardedKey : public QKeyEvent {
 public:
  using QKeyEvent::QKeyEvent;
};
}  // namespace

// PanelMain has no layout: resizeEvent keeps it the size of the window, and its own resize, seen
// in eventFilter, then places the hosted panel. Delete-on-close is off so that the object outlives
// a close.
TFullScrBgWin::TFullScrBgWin(QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("FullScrBgWin"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setFocusPolicy(Qt::StrongFocus);
  PanelMain = new QWidget(this);
  PanelMain->setObjectName(QStringLiteral("PanelMain"));
  PanelMain->setAutoFillBackground(true);
  PanelMain->setPalette(pal);
  PanelMain->setGeometry(rect());
  TimerInit = new QTimer(this);
  TimerInit->setObjectName(QStringLiteral("TimerInit"));
  TimerInit->setInterval(333);
  connect(TimerInit, &QTimer::timeout, this, [this] { TimerInitTimer(); });
  // Keys reach the window first (it previews its children's keys); left
  // clicks on the black area go on to the video panel.
  installEventFilter(this);
  PanelMain->installEventFilter(this);
  watch_ = false;
  HostsVideoPanel = false;
  forwardTicks_ = 1;
  setCursor(Qt::BlankCursor);
  PanelMain->setCursor(Qt::BlankCursor);
}

TFullScrBgWin::~TFullScrBgWin() {
  if (appDeactivate_) disconnect(appDeactivate_);
}

void TFullScrBgWin::ForceForeground() {
  raise();
  activateWindow();
  setFocus(Qt::ActiveWindowFocusReason);
}

void TFullScrBgWin::StartFullScreen(QWidget* seekBar) {
  ForceForeground();
  // At 333 ms a tick, one tick settles the window after about a third of a second, six after about
  // two seconds.
  forwardTicks_ = HostsVideoPanel ? 1 : 6;
  seekBar_ = seekBar;
  TimerInit->stop();
  TimerInit->setInterval(333);
  TimerTag = 0;
  TimerInit->start();
}

// Single steps of a repeating timer: each tick stops it and restarts it only while TimerTag is
// short of forwardTicks_. With six ticks, 1 to 5 restart it; the sixth still forces the window
// forward, then arms the watch and leaves the timer stopped.
void TFullScrBgWin::TimerInitTimer() {
  if (!TimerInit->isActive()) return;
  TimerInit->stop();
  if (TimerTag == 9999) return;
  ++TimerTag;
  if (TimerTag <= forwardTicks_) ForceForeground();
  if (TimerTag != forwardTicks_) {
    TimerInit->start();
    return;
  }
  // Settled: from now on a switch to another program means "leave".
  if (!appDeactivate_)
    appDeactivate_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s != Qt::ApplicationActive) AppDeactivate();
    });
  watch_ = true;
}

void TFullScrBgWin::StopFullScreen() {
  TimerTag = 9999;
  TimerInit->stop();
  if (appDeactivate_) disconnect(appDeactivate_);
  // Emptied because TimerInitTimer connects only when this is empty, and AppDeactivate takes a
  // filled one as the sign that the watch is on.
  appDeactivate_ = {};
  watch_ = false;
  seekBar_ = nullptr;
}

void TFullScrBgWin::PostEscape() {
  if (!KeyTargetWnd) return;
  QApplication::postEvent(KeyTargetWnd, new ForwardedKey(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  QApplication::postEvent(KeyTargetWnd, new ForwardedKey(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
}

void TFullScrBgWin::AppDeactivate() {
  if (appDeactivate_) PostEscape();
}

void TFullScrBgWin::FormDeactivate() {
  if (watch_) PostEscape();
}

// The caller must have checked KeyTargetWnd. The release is made up here, right behind the press,
// since eventFilter passes on presses only. Posted events belong to Qt's queue, so they are
// allocated with new and not deleted here.
void TFullScrBgWin::ForwardKey(int key, Qt::KeyboardModifiers mods, const QString& text) {
  QApplication::postEvent(KeyTargetWnd, new ForwardedKey(QEvent::KeyPress, key, mods, text));
  QApplication::postEvent(KeyTargetWnd, new ForwardedKey(QEvent::KeyRelease, key, mods, text));
}

bool TFullScrBgWin::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && (watched == this || watched == PanelMain)) {
    auto* k = static_cast<QKeyEvent*>(e);
    // A ForwardedKey is one of our own coming back up from the panel; without this test it would
    // be posted again without end.
    if (!KeyTargetWnd || dynamic_cast<ForwardedKey*>(e)) return false;
    const int key = k->key();
    // A modifier pressed alone is not sent; it travels as the modifiers of the key pressed with
    // it.
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta) return false;
    ForwardKey(key, k->modifiers(), k->text());
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down;
    if (arrow && !(k->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) ForceForeground();
    return false;  // the key itself is left unhandled
  }
  if (e->type() == QEvent::MouseButtonPress && watched == PanelMain && !forwardingClick_) {
    auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() == Qt::LeftButton && KeyTargetWnd) {
      // Handed on after this press, as a posted message would be; a press the
      // panel leaves unhandled comes back up here and is not handed on again.
      const QPointF global = m->globalPosition();
      const Qt::KeyboardModifiers mods = m->modifiers();
      QTimer::singleShot(0, this, [this, global, mods] {
        if (!KeyTargetWnd) return;
        // sendEvent returns only after the press has gone up through the parents, so the flag
        // covers exactly the time in which PanelMain could see it again.
        forwardingClick_ = true;
        QMouseEvent press(QEvent::MouseButtonPress, KeyTargetWnd->mapFromGlobal(global), global, Qt::LeftButton,
                          Qt::LeftButton, mods);
        QApplication::sendEvent(KeyTargetWnd, &press);
        forwardingClick_ = false;
      });
    }
    return false;
  }
  if (e->type() == QEvent::Resize && watched == PanelMain) LayOutPanel();
  return QWidget::eventFilter(watched, e);
}

void TFullScrBgWin::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  CoverScreen();
}

void TFullScrBgWin::CoverScreen() {
  // The full-screen flag alone sizes nothing where no window manager acts on
  // it: the window covers its screen itself, flagged or not.
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  // Setting the geometry only when it differs spares a needless resize on each showing.
  if (s && geometry() != s->geometry()) setGeometry(s->geometry());
}

void TFullScrBgWin::closeEvent(QCloseEvent* e) {
  // The system menu cannot close the window; only the player's own close.
  if (!closeAllowed_) {
    e->ignore();
    return;
  }
  // Done before the window is hidden, so that the loss of activation caused by closing posts no
  // Escape.
  StopFullScreen();
  e->accept();
}

// close() runs closeEvent before it returns, so the permission holds for this one call only.
void TFullScrBgWin::CloseWindow() {
  closeAllowed_ = true;
  close();
  closeAllowed_ = false;
}

void TFullScrBgWin::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // This event comes for gaining activation as well as losing it, hence the second test.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow()) FormDeactivate();
  if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && isVisible()) {
    // Minimize and restore are refused while the window is up.
    QTimer::singleShot(0, this, [this] {
      // Runs from the event loop, by which time the window may have been closed, so visibility is
      // asked again.
      if (isVisible()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    });
  }
}

void TFullScrBgWin::wheelEvent(QWheelEvent* e) {
  if (seekBar_) {
    // The position is mapped anew because the seek bar expects it in its own coordinates.
    QWheelEvent copy(seekBar_->mapFromGlobal(e->globalPosition()), e->globalPosition(), e->pixelDelta(),
                     e->angleDelta(), e->buttons(), e->modifiers(), e->phase(), e->inverted());
    QApplication::sendEvent(seekBar_, &copy);
    e->accept();
    return;
  }
  QWidget::wheelEvent(e);
}

void TFullScrBgWin::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  PanelMain->setGeometry(rect());
}

// Does nothing once the panel has left PanelMain. A fitted size is centred: 1440 x 1080 in a
// client of 1920 x 1080 goes to x = 240, y = 0.
void TFullScrBgWin::LayOutPanel() {
  if (!hosted_ || hosted_->parentWidget() != PanelMain) return;
  const QRect client = PanelMain->rect();
  int w = 0, h = 0;
  if (!hostedAligned_ && FitVideoSize(client.width(), client.height(), hostedSize_.width(), hostedSize_.height(), &w, &h)) {
    hosted_->setGeometry((client.width() - w) / 2, (client.height() - h) / 2, w, h);
  } else {
    hosted_->setGeometry(client);
  }
}

// Each call needs a ReturnVideoPanel before the next, or PanelMain itself would be recorded as the
// panel's home. The layout index must be read before removeWidget, which loses it; -1 means that
// no layout held the panel.
void TFullScrBgWin::TakeVideoPanel(QWidget* panel, QWidget* /*scrollBox*/, int width, int height, bool clientAligned) {
  if (!panel) return;
  panel->hide();
  savedParent_ = panel->parentWidget();
  savedLayoutIndex_ = -1;
  if (savedParent_ && savedParent_->layout()) savedLayoutIndex_ = savedParent_->layout()->indexOf(panel);
  savedGeometry_ = panel->geometry();
  savedFocus_ = panel->focusPolicy();
  if (savedLayoutIndex_ >= 0) savedParent_->layout()->removeWidget(panel);
  panel->setParent(PanelMain);
  hosted_ = panel;
  KeyTargetWnd = panel;
  panel->setCursor(Qt::BlankCursor);
  hostedAligned_ = clientAligned;
  hostedSize_ = QSize(width, height);
  LayOutPanel();
  // setParent leaves a widget hidden, so it has to be shown explicitly.
  panel->show();
}

// If the old parent is gone, the scroll box takes the panel with its saved geometry. A box layout
// gets it back at its old index, another layout just has it added. The panel stays the key target
// afterwards.
void TFullScrBgWin::ReturnVideoPanel(QWidget* panel, QWidget* scrollBox) {
  if (!panel) return;
  panel->hide();
  QWidget* parent = savedParent_ ? savedParent_.data() : scrollBox;
  hosted_ = nullptr;
  panel->setParent(parent);
  if (parent && savedLayoutIndex_ >= 0 && savedParent_) {
    if (auto* box = qobject_cast<QBoxLayout*>(parent->layout()))
      box->insertWidget(savedLayoutIndex_, panel);
    else if (parent->layout())
      parent->layout()->addWidget(panel);
  } else {
    panel->setGeometry(savedGeometry_);
  }
  panel->setFocusPolicy(savedFocus_);
  KeyTargetWnd = panel;
  panel->unsetCursor();
  panel->show();
  if (parent) parent->repaint();
}

}  // namespace orv
