/*
 * Draws a line of text into a bitmap and shows it in a child widget laid over the video until a
 * timer takes it away. Attach has to come first, because Show and Hide do nothing without a
 * renderer and a host control. Show then runs RenderText, hands the bitmap to the overlay, places
 * it and starts the timer, whose timeout calls Hide. Both repaint at once when the player is not
 * playing. Release undoes all of it and is also run by Attach and the destructor.
 */
#include "player/PlayerOsd.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/dshow/DShowInterfaces.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {
namespace {

// Paints the display's bitmap; the pixels left transparent show the video
// beneath. It takes no input, so clicks and wheel steps reach the panel.
class OsdOverlay : public QWidget {
 public:
  explicit OsdOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OsdOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  void SetImage(const QImage& image) {
    // QImage shares its pixels until one side is written to, so the next fill in RenderText
    // detaches from this copy and the widget keeps its old picture until SetImage is called again.
    image_ = image;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, image_);
  }

 private:
  QImage image_;
};

int32_t PrimaryScreenWidth() {
  // The cast fails without a GUI application, and the fallback of 1280 then picks the smaller
  // layout.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->geometry().width();
  return 1280;
}

double PrimaryScreenDpiY() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->logicalDotsPerInchY();
  return 96.0;
}

// The pointer is nulled even when Release throws, so a second call finds nothing to let go.
template <typename T>
void GuardedRelease(T*& p) {
  if (!p) return;
  try {
    p->Release();
  } catch (...) {
  }
  p = nullptr;
}

}  // namespace

OsdBitmapLayout OsdLayoutForScreen(int32_t screenWidth) {
  if (screenWidth < 1800) return {20, 1200, 80};
  return {30, 1800, 100};
}

int32_t OsdDefaultDuration(int32_t kind) {
  switch (kind) {
    case 0:
    case 1:
      return 1500;
    case 2:
      return 3000;
    case 3:
      return 9000;
    default:
      return 2000;
  }
}

int32_t OsdHideDelay(int32_t durationMs) { return std::max(durationMs, 1000); }

SDXMP_OSDClass::SDXMP_OSDClass(SDXMediaPlayClass* player, int32_t screenWidth) : player_(player) {
  const OsdBitmapLayout layout = OsdLayoutForScreen(screenWidth > 0 ? screenWidth : PrimaryScreenWidth());
  FontPoints = layout.fontPoints;
  BitmapWidth = layout.width;
  BitmapHeight = layout.height;
  hideTimer_.setSingleShot(true);
  QObject::connect(&hideTimer_, &QTimer::timeout, [this] { Hide(true); });
}

SDXMP_OSDClass::~SDXMP_OSDClass() { Release(); }

void SDXMP_OSDClass::Release() {
  hideTimer_.stop();
  // The overlay is a child of the host panel; if the panel went first, the QPointer is already
  // null and the delete does nothing.
  delete overlay_.data();
  overlay_ = nullptr;
  shown_ = false;
  text_.clear();
  hostScrollBox_ = nullptr;
  hostControl_ = nullptr;
  GuardedRelease(renderer_);
  GuardedRelease(graph_);
  bitmap_ = QImage();
}

void SDXMP_OSDClass::SetHostControls(QWidget* scrollBox, QWidget* control) {
  if (scrollBox) hostScrollBox_ = scrollBox;
  if (control) hostControl_ = control;
}

bool SDXMP_OSDClass::Attach(IGraphBuilder* graph, IBaseFilter* renderer) {
  // Drops the references of an earlier graph first; a null argument therefore leaves the display
  // detached.
  Release();
  if (!graph || !renderer) return false;
  graph_ = graph;
  graph_->AddRef();
  renderer_ = renderer;
  renderer_->AddRef();
  if (player_) SetHostControls(player_->VideoScrollBox, player_->VideoPanel);
  return true;
}

// An exception counts as not playing, which makes Show and Hide repaint at once.
bool SDXMP_OSDClass::PlayerIsPlaying() const {
  try {
    return player_ && player_->IsPlaying();
  } catch (...) {
    return false;
  }
}

bool SDXMP_OSDClass::RenderText(const QString& text, int32_t kind) {
  if (BitmapWidth <= 0 || BitmapHeight <= 0) return false;
  if (bitmap_.size() != QSize(BitmapWidth, BitmapHeight)) {
    bitmap_ = QImage(BitmapWidth, BitmapHeight, QImage::Format_ARGB32_Premultiplied);
    if (bitmap_.isNull()) return false;
  }
  bitmap_.fill(Qt::transparent);  // all colour key: nothing over the video
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setBold(true);
  // A point is 1/72 inch: 20 points at 96 dpi give 26.67, rounded to 27 pixels.
  font.setPixelSize(std::max(1, qRound(FontPoints * PrimaryScreenDpiY() / 72.0)));
  QPainter p(&bitmap_);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font);
  const QFontMetrics fm(font);
  // A dark rounded box behind the line keeps it readable on bright pictures.
  const int textWidth = fm.horizontalAdvance(text);
  // The text starts at 30, 30 and its shadow 3 pixels further. The box adds 12 pixels left and
  // right and 6 above and below: a text 100 wide gets a box from 18 to 145, with the shadow ending
  // at 133.
  if (!text.isEmpty()) {
    QPainterPath box;
    box.addRoundedRect(QRectF(30 - 12, 30 - 6, textWidth + 3 + 24, fm.height() + 3 + 12), 10, 10);
    p.fillPath(box, QColor(0, 0, 0, 150));
  }
  const QColor* colours[4] = {&TextColor, &Color1, &Color2, &Color3};
  const QColor& colour = kind >= 0 && kind <= 3 ? *colours[kind] : TextColor;
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
  p.setPen(ShadowColor);
  p.drawText(QRect(33, 33, BitmapWidth, BitmapHeight), flags, text);
  p.setPen(colour);
  p.drawText(QRect(30, 30, BitmapWidth, BitmapHeight), flags, text);
  return true;
}

void SDXMP_OSDClass::PlaceOverlay() {
  if (!overlay_ || !hostControl_) return;
  // The picture's rectangle in the panel; before the first placement the
  // whole panel.
  QRect video = hostControl_->rect();
  if (player_ && player_->Placement.destWidth > 0 && player_->Placement.destHeight > 0)
    video = QRect(player_->Placement.destLeft, player_->Placement.destTop, player_->Placement.destWidth,
                  player_->Placement.destHeight);
  // The widget is cut, not scaled: a picture 800 wide shows the left 800 columns of a 1200 wide
  // bitmap.
  overlay_->setGeometry(video.left(), video.top(), std::min(BitmapWidth, video.width()),
                        std::min(BitmapHeight, video.height()));
}

void SDXMP_OSDClass::Show(const QString& text, int32_t kind, int32_t durationMs) {
  if (!renderer_ || !hostControl_) return;
  const bool playing = PlayerIsPlaying();
  if (durationMs == 0) durationMs = OsdDefaultDuration(kind);
  hideTimer_.stop();
  if (!RenderText(text, kind)) return;
  if (!overlay_) overlay_ = new OsdOverlay(hostControl_);
  static_cast<OsdOverlay*>(overlay_.data())->SetImage(bitmap_);
  PlaceOverlay();
  overlay_->raise();
  overlay_->show();
  shown_ = true;
  text_ = text;
  if (!playing) Repaint();
  // With kind 2 and no duration this is 3000 ms; a duration of 500 is raised to 1000.
  hideTimer_.start(OsdHideDelay(durationMs));
}

void SDXMP_OSDClass::Hide(bool /*repaintNow*/) {
  if (!renderer_ || !hostControl_) return;
  const bool playing = PlayerIsPlaying();
  hideTimer_.stop();
  // Hidden, not deleted: the next Show reuses the widget.
  if (overlay_) overlay_->hide();
  shown_ = false;
  text_.clear();
  if (!playing) Repaint();
}

void SDXMP_OSDClass::Repaint() {
  // While paused nothing else repaints the panel: paint the change now.
  if (hostScrollBox_ && hostScrollBox_->isVisible()) hostScrollBox_->repaint();
  if (hostControl_ && hostControl_->isVisible()) hostControl_->repaint();
}

}  // namespace orv
