/*
 * Connects the production and preview windows to the main window through replaceable hooks.
 * Installing fills a host with callbacks and sets the preview runner; the callbacks look up the
 * main window when they are called, so they can be installed before it exists. A preview run
 * copies the main window's settings into a new modal window, starts the requested kind of preview
 * and copies the results out before that window is destroyed.
 */
#include "mainwin/WorkWindows.h"

#include <QApplication>
#include <QCheckBox>

#include <algorithm>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/SubWindowSync.h"
#include "mainwin/TaskbarList.h"
#include "mediainfo/MediaInfo.h"
#include "player/SDXMediaPlayClass.h"
#include "project/PreviewWin.h"
#include "project/TaskbarProgress.h"

namespace orv {
namespace {

// A production window's taskbar calls on the main window's button.
class MainTaskbarProgress : public SITaskbarProgress {
 public:
  // The picture numbers follow the parameter order of SetPictures: success, failure, working.
  explicit MainTaskbarProgress(QWidget* window) : list_(window) {
    list_.SetPictures(WorkOverlayPicture(0), WorkOverlayPicture(1), WorkOverlayPicture(2));
  }
  // A negative value has to be raised to 0 before the cast, or -1 would turn into 4294967295.
  void SetProgress(int permille) override { list_.SetProgress(uint32_t(std::max(permille, 0))); }
  void SetWorking() override { list_.SetWorking(); }
  void SetDone() override { list_.SetDone(); }
  void SetFailed() override { list_.SetFailed(); }

 private:
  SITaskbarList list_;
};

}  // namespace

QImage WorkOverlayPicture(int which) {
  QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so the corners outside the disc would show garbage
  // without this.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colours[3] = {QColor(0x20, 0xA0, 0x40), QColor(0xD0, 0x30, 0x30), QColor(0x30, 0x70, 0xD0)};
  p.setPen(Qt::NoPen);
  // The clamp keeps the index inside the three colours; a number above 2 gets the working colour
  // and, below, the arrow.
  p.setBrush(colours[std::clamp(which, 0, 2)]);
  // The half-pixel inset keeps the smoothed edge of the disc within the 16 by 16 picture.
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (which == 0) {
    p.drawPolyline(QPolygonF({QPointF(4, 8.5), QPointF(7, 11.5), QPointF(12, 5)}));
  } else if (which == 1) {
    p.drawLine(QPointF(5, 5), QPointF(11, 11));
    p.drawLine(QPointF(11, 5), QPointF(5, 11));
  } else {
    p.drawLine(QPointF(4, 8), QPointF(11, 8));
    p.drawPolyline(QPolygonF({QPointF(8, 5), QPointF(11, 8), QPointF(8, 11)}));
  }
  return img;
}

// Takes a snapshot, so later changes in the main window do not reach a preview already open.
// Without a main window, player or options, the fields concerned keep the defaults of
// PreviewPlayerSettings.
PreviewPlayerSettings PreviewSettingsFromMainWindow(TORVEWin* main) {
  PreviewPlayerSettings s;
  if (!main) return s;
  if (SDXMediaPlayClass* p = main->Player()) {
    s.FilterChoice = p->FilterChoice;
    s.Volume = p->Volume;
    s.Muted = p->Muted;
    s.AudioDeviceIndex = p->AudioDeviceIndex;
    s.RendererWanted = p->RendererWanted;
    // The main window's rotate buttons and aspect item as its player holds them.
    s.RotateModeOn = p->RotateModeOn;
    s.RotateMode = p->RotateMode;
    s.FlipMode = p->FlipMode;
    s.MirrorMode = p->MirrorMode;
    s.AspectRatioMode = p->AspectRatioMode;
    s.KeepAspect = p->KeepAspect;
    s.Brightness = p->Brightness;
    s.Contrast = p->Contrast;
    s.Hue = p->Hue;
    s.Saturation = p->Saturation;
  }
  // The subtitle switch comes from the View tab's box only while that box is
  // enabled (subtitles can be drawn); otherwise the preview keeps its own.
  if (auto* box = main->findChild<QCheckBox*>(QStringLiteral("ChkLoadDirectVobSub")); box && box->isEnabled())
    s.LoadSubtitleFilter = box->isChecked() ? 1 : 0;
  if (const MainOptions* o = main->Options()) {
    s.MouseWheelReverse = o->MouseWheelReverse;
    s.AddClipMode = o->AddClipMode;
    s.OutputPathType = o->OutputPathType;
    s.UserOutputDir = o->UserOutputDir;
  }
  return s;
}

PreviewResult RunPreviewWindow(QWidget* owner, const PreviewRequest& r) {
  // An owner of another class makes the cast null, and the preview then opens with default
  // settings.
  TPreviewClipWin win(owner, PreviewSettingsFromMainWindow(dynamic_cast<TORVEWin*>(owner)));
  if (r.sourceInfo) CopyMediaInfo(win.SourceMediaInfo(), r.sourceInfo);
  // The kind of preview has to be set up before exec, which returns only when the window closes.
  // The request is held by reference and must stay alive until then.
  switch (r.mode) {
    case PreviewRequest::OutputList:
      win.PreviewClipList(r.file, r.pixelCount, int(r.lengths.size()), r.lengths.data());
      break;
    case PreviewRequest::Selection:
      win.PreviewSelection(r.file, r.pixelCount, r.durationMs, r.startMs, r.endMs);
      break;
    case PreviewRequest::Clip:
      win.PreviewClip(r.pixelCount, r.clip);
      break;
  }
  win.exec();
  // The window lives on this function's stack, so everything the caller needs is copied out here;
  // its integer flags become bool on the way.
  PreviewResult out;
  out.MoveOnClose = win.MoveOnClose != 0;
  out.ResultPath = win.ResultPath();
  out.SavePath = win.SavePath();
  out.AddClipOnClose = win.AddClipOnClose != 0;
  out.ModifyClipOnClose = win.ModifyClipOnClose != 0;
  out.OrigStart = win.OrigStart;
  out.OrigEnd = win.OrigEnd;
  out.ProducedStart = win.ProducedStart;
  out.ProducedEnd = win.ProducedEnd;
  out.ShowOutputOnClose = win.ShowOutputOnClose != 0;
  out.OutputLength = win.OutputLength;
  return out;
}

void InstallWorkWindowServices() {
  WorkWindowHost host;
  // Each call makes a new progress object. The main window is read at that moment, not at
  // installation, when it has not been created yet.
  host.MakeTaskbar = []() -> std::shared_ptr<SITaskbarProgress> {
    return std::make_shared<MainTaskbarProgress>(ORVEWin.data());
  };
  host.IsMainFormMinimized = [] { return IsMainFormMinimized(); };
  host.RestartProgram = [] {
    // Set before the close is queued, because main reads it after the event loop has ended to
    // decide whether to start the program again.
    RestartAfterClose = true;
    // The question was asked from inside a modal window: the main window
    // closes once that call has returned, and every event loop then ends, so
    // the modal window's run returns and the program ends and restarts.
    QTimer::singleShot(0, qApp, [] {
      // A window that is already gone counts as closed. If the close is refused, exit is not
      // called and the loop goes on.
      if (!ORVEWin || ORVEWin->close()) QCoreApplication::exit(0);
    });
  };
  SetWorkWindowHost(std::move(host));
  TORVEWin::PreviewWindowRunner = RunPreviewWindow;
}

// Called after the main window is deleted, so the services stay available for as long as it
// exists. Clearing both hooks leaves no callback behind for a later caller.
void RemoveWorkWindowServices() {
  SetWorkWindowHost({});
  TORVEWin::PreviewWindowRunner = nullptr;
}

}  // namespace orv
