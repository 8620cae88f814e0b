#pragma once
// What the main window's source files share and nobody else needs: the
// video area, which the form builds and the player side fills.
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "foundation/ShellFileOps.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

// A deletion the window asked about itself: the shell operation must not ask again.
class AskedFileOps : public QtFileOpQuestions {
 public:
  using QtFileOpQuestions::QtFileOpQuestions;
  bool ConfirmTrash(const QStringList&) override { return true; }
};

// The video area: paints the renderer's last frame, fitted and centred.
class VideoPanelWidget : public QWidget {
 public:
  explicit VideoPanelWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QImage frame;
  const SDXMediaPlayClass* player = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (frame.isNull()) return;
    // The player's placement for this panel: the display aspect, the
    // letterbox choice and, in a scrolled zoom, the part of the picture shown.
    if (player && player->Placement.destWidth == width() && player->Placement.destHeight == height() &&
        player->VideoWidth > 1 && player->VideoHeight > 1) {
      player->PaintVideoFrame(p, frame);
      return;
    }
    QSize s = frame.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, frame);
  }
};

}  // namespace orv
