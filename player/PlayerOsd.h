#pragma once
// The player's on-screen display: one line of bold text over the video (rate
// changes, frame-skipping notices, volume), drawn into an off-screen 32-bit
// bitmap that lies pixel for pixel over the top-left corner of the picture
// and is cut off where the picture is smaller. The bitmap is painted by a
// transparent child widget of the video panel, so it shows over whatever
// the renderer paints there, in a window or full screen.
//
// Everything, the hide timer included, runs on the user-interface thread:
// the timer is a Qt timer of that thread and Release stops it before the
// renderer and the host controls are let go, so no hide can reach them
// afterwards.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>


namespace orv {

class IBaseFilter;
class IGraphBuilder;
class SDXMediaPlayClass;

// The text size and the bitmap's size, chosen once by the width of the
// screen: 20 points in 1200 x 80 below 1800 pixels, else 30 points in 1800 x 100.
struct OsdBitmapLayout {
  int32_t fontPoints = 20;
  int32_t width = 1200;
  int32_t height = 80;
};
OsdBitmapLayout OsdLayoutForScreen(int32_t screenWidth);
// How long a text stays when Show is given no duration: kinds 0 and 1
// 1500 ms, kind 2 3000 ms, kind 3 9000 ms, any other 2000 ms.
int32_t OsdDefaultDuration(int32_t kind);
// The hide timer's delay for a duration: never below one second.
int32_t OsdHideDelay(int32_t durationMs);

class SDXMP_OSDClass {
 public:
  // screenWidth below 1: the primary screen's width (1280 without a screen).
  explicit SDXMP_OSDClass(SDXMediaPlayClass* player, int32_t screenWidth = 0);
  virtual ~SDXMP_OSDClass();
  SDXMP_OSDClass(const SDXMP_OSDClass&) = delete;
  SDXMP_OSDClass& operator=(const SDXMP_OSDClass&) = delete;

  // Stops the hide timer, removes the overlay, forgets the host controls and
  // lets go of the graph and the renderer.
  void Release();
  // Stores each control that is not null.
  void SetHostControls(QWidget* scrollBox, QWidget* control);
  // Holds the graph and its video renderer (the display shows only while
  // attached) and takes the player's scroll box and video panel as hosts.
  bool Attach(IGraphBuilder* graph, IBaseFilter* renderer);
  // Shows one line in the colour of `kind` (0..3) for durationMs (0: the
  // kind's default); hides it again after OsdHideDelay(durationMs).
  void Show(const QString& text, int32_t kind, int32_t durationMs);
  void Hide(bool repaintNow);

  // What is on display (tests and the overlay read it).
  bool IsShown() const { return shown_; }
  QString ShownText() const { return text_; }
  bool HideTimerActive() const { return hideTimer_.isActive(); }
  int32_t HideTimerInterval() const { return hideTimer_.interval(); }
  const QImage& Bitmap() const { return bitmap_; }
  // The overlay widget over the video panel (null before the first Show).
  QWidget* Overlay() const { return overlay_; }

  const QColor ColorKey{0, 0, 0};  // transparent in the bitmap
  const QColor TextColor{230, 230, 230};
  const QColor Color1{210, 210, 0};
  const QColor Color2{210, 210, 0};
  const QColor Color3{255, 50, 50};
  const QColor ShadowColor{0, 40, 0};
  int32_t FontPoints = 20;
  int32_t BitmapWidth = 1200;
  int32_t BitmapHeight = 80;

 private:
  bool RenderText(const QString& text, int32_t kind);
  void PlaceOverlay();
  void Repaint();
  bool PlayerIsPlaying() const;

  SDXMediaPlayClass* player_;
  QPointer<QWidget> hostScrollBox_, hostControl_;
  IGraphBuilder* graph_ = nullptr;
  IBaseFilter* renderer_ = nullptr;
  QImage bitmap_;
  QPointer<QWidget> overlay_;
  QTimer hideTimer_;
  bool shown_ = false;
  QString text_;
};

}  // namespace orv
