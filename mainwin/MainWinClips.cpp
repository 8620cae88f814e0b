// The clip strip below the player and every command on the clip list: the
// list's events (with the autosave), the active clip that follows the player,
// thumbnails from the player with a snapshot that spares a seek, showing the
// strip and scrolling it at its edges during a drag, adding the player's
// selection as a clip, copy, cut, paste, delete, properties, and files
// dropped from the desktop.
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controls/KsTrackBar.h"
#include "controls/MovieTimeBar.h"
#include "dialogs/MyMsgBox.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/ProductTitle.h"
#include "mainwin/DroppedNames.h"
#include "mainwin/CommandTable.h"
#include "mainwin/MainWin.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/CompareMediaInfo.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SameCheck.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "project/ClipBoard.h"
#include "project/ClipDrag.h"
#include "project/ClipImage.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ClipPropertiesWin.h"
#include "project/ClipTile.h"
#include "project/Project.h"
#include "project/ProjectPlayer.h"
#include "platform/NativePath.h"

namespace orv {

// While set, the hook answers clip questions in place of the message box. Its return is compared
// with MsgBoxResult1, so another value counts as no.
std::function<int(const QString&)> TORVEWin::ClipQuestionHook;

namespace {

// A strip position handed to MoveItemToPos to mean the end of the list. It is far larger than a
// real tile position, yet stays 0x10000000 below the largest 32-bit int, which leaves room for
// sums made with it.
constexpr int kBeyondEveryTile = 0x6FFFFFFF;
// Distance the new clip's tile drops per tick of AddClipEffectTimer. At 50 ms a tick that is about
// 200 pixels a second.
constexpr int kEffectStepPx = 10;
constexpr int kEdgeScrollPx = 30;
// Counts the failures of one drop in total, not in a row; reaching it ends the rest of the drop.
constexpr int kMaxFailedDropOpens = 5;

// An event filter whose decision is the function passed in: returning true swallows the event,
// false lets the watched widget handle it as usual. The parent owns the object, so nobody else
// deletes it.
class StripTap : public QObject {
 public:
  StripTap(QObject* parent, std::function<bool(QObject*, QEvent*)> fn) : QObject(parent), fn_(std::move(fn)) {}
  bool eventFilter(QObject* watched, QEvent* event) override { return fn_(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> fn_;
};

// The suffix needs only to contain the text, in upper or lower case, so a longer suffix built on
// it also counts as a project.
bool IsProjectName(const QString& name) {
  return orv::FileInfo(name).suffix().toLower().contains(QLatin1String("orveproj"));
}

// The picture of a clip of a file without video: a waveform on dark grey.
QImage AudioFilePicture() {
  QImage image(SClipImage::kWidth, SClipImage::kHeight, QImage::Format_RGB32);
  image.fill(QColor(40, 44, 52));
  QPainter p(&image);
  p.setPen(QColor(120, 200, 140));
  for (int x = 4; x < image.width() - 4; x += 3) {
    // Bar heights come from the x position, not from sound, so the picture is the same for each
    // file. The remainder is 0 to 16, giving heights of 4 to 20; at x = 4 it is 28 % 17 = 11, so
    // the bar is 15 high.
    const int h = 4 + (x * 7 % 17);
    p.drawLine(x, image.height() / 2 - h / 2, x, image.height() / 2 + h / 2);
  }
  return image;
}

// Blocks the calling thread without handling events, so no timer or click handler can run in the
// middle of the caller's work.
void WaitMs(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

}  // namespace

// A paused renderer takes the picture of a seek a moment later, and may pass
// through a picture or two on the way: wait (at most half a second) until it shows
// another picture than before and that picture has stayed for 40 ms.
void TORVEWin::WaitForNewPicture(const QImage& before) {
  QElapsedTimer clock;
  clock.start();
  QImage last;
  qint64 stableSince = -1;
  // The time limit also covers a seek that lands on a picture identical to the old one: no change
  // is ever seen then, and the wait simply runs out.
  while (clock.elapsed() < 500) {
    int64_t count = 0;
    QImage now;
    if (!VideoFrameSource(player_->VideoRenderer, &count, &now)) return;
    // With no earlier picture to compare against, whatever the renderer shows is accepted as new,
    // though it must still hold steady.
    if (now != before || before.isNull()) {
      // The first new picture differs from the empty last one, so it starts the 40 ms count, and
      // each further change starts it again. Pictures arriving at 20 ms and 35 ms end the wait at
      // about 75 ms.
      if (now == last) {
        if (clock.elapsed() - stableSince >= 40) return;
      } else {
        last = now;
        stableSince = clock.elapsed();
      }
    }
    WaitMs(5);
  }
}

namespace {

}  // namespace

// ---------------------------------------------------------------------------
// The strip's controls

void TORVEWin::BuildClipStripControls() {
  // The strip: a scroll box holding the ruler and the tile bar.
  ScrBoxClips->setWidgetResizable(false);
  ScrBoxClips->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrBoxClips->setFrameShape(QFrame::NoFrame);
  // Created without a parent because the scroll box takes ownership in setWidget below. The box
  // does not resize it, so its width is free to grow beyond the view and be scrolled.
  ClipListMain = new QWidget;
  ClipListMain->setObjectName(QStringLiteral("ClipListMain"));
  ClipListMain->resize(800, 94);
  auto* layout = new QVBoxLayout(ClipListMain);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  MovieTimeBar = new TMovieTimeBar(ClipListMain);
  MovieTimeBar->setObjectName(QStringLiteral("MovieTimeBar"));
  MovieTimeBar->setFixedHeight(30);
  // Grey-green ticks and white times on the strip's dark colour (the
  // window's style sheet gives the ruler that background).
  MovieTimeBar->SetPicStretch(true);
  MovieTimeBar->SetColorTick(QColor(0x77, 0x77, 0x66));  // 0x667777 in blue-green-red order
  MovieTimeBar->SetColorTimeText(Qt::white);
  ClipListBar = new QWidget(ClipListMain);
  ClipListBar->setObjectName(QStringLiteral("ClipListBar"));
  layout->addWidget(MovieTimeBar);
  // The stretch gives the tile bar whatever height the fixed ruler leaves: 94 - 30 = 64 pixels at
  // the starting size.
  layout->addWidget(ClipListBar, 1);
  QPalette pal = ClipListMain->palette();
  pal.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  pal.setColor(QPalette::WindowText, Qt::white);
  ClipListMain->setPalette(pal);
  ClipListMain->setAutoFillBackground(true);
  ScrBoxClips->setWidget(ClipListMain);

  // The object names matter: RegisterClipCommands ties the tick handlers to the timers by these
  // names. The timers are created stopped, and whoever needs a tick starts them.
  auto timer = [this](const char* name, int interval) {
    auto* t = new QTimer(this);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(interval);
    return t;
  };
  // The interval carries the scroll direction as well as the delay: ScrClipsTimerTimer reads its
  // low four bits. 97 is 0x61, whose low digit 1 means left; 98 is 0x62, whose low digit 2 means
  // right.
  ScrClipsTimer = timer("ScrClipsTimer", 97);
  AddClipEffectTimer = timer("AddClipEffectTimer", 50);
  PopupClip = findChild<QMenu*>(QStringLiteral("PopupClip"));

  // Drags of clip tiles and of the file list are taken by the strip and the
  // video area (the drop itself belongs to the tile and the file list).
  auto acceptsDrag = [this](QObject* source, QPoint) {
    return IsMovieClip2DragSource(source) || source == static_cast<QObject*>(FileListV);
  };
  SetClipDragOverHandler(ClipListBar, acceptsDrag);
  SetClipDragOverHandler(ScrBoxVideo, acceptsDrag);
  SetClipDragOverHandler(PanVideo, acceptsDrag);
  // Files from the desktop on either of them.
  ClipListBar->setAcceptDrops(true);
  // Handles only drags that carry URLs. For anything else it returns false, so drags of tiles and
  // of the file list still reach the drag-over handlers set above.
  auto* tap = new StripTap(this, [this](QObject* watched, QEvent* event) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // A drag-enter event derives from the drag-move event, so one cast serves both cases. Both
        // must be accepted, or Qt does not deliver the drop.
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (!e->mimeData()->hasUrls()) return false;
        e->acceptProposedAction();
        return true;
      }
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (!e->mimeData()->hasUrls()) return false;
        e->acceptProposedAction();
        // The list is copied out now because the event and its mime data no longer exist when the
        // delayed call runs.
        const QList<QUrl> urls = e->mimeData()->urls();
        // The filter sits on two widgets, so a drop that is not on the tile bar came from the
        // video area. DropFiles chooses between adding clips and opening a file by this target.
        QWidget* target = watched == ClipListBar ? ClipListBar : static_cast<QWidget*>(ScrBoxVideo);
        // The drop ends before the files open, so the desktop is not held.
        QTimer::singleShot(0, this, [this, target, urls] { DropFiles(target, urls); });
        return true;
      }
      default:
        return false;
    }
  });
  ClipListBar->installEventFilter(tap);
  ScrBoxVideo->installEventFilter(tap);
  stripTap_ = tap;

  RegisterClipCommands(Commands());
}

// Ties handler names to the controls and events that set them off; one entry often serves a
// button, a main menu item and popup items alike. Handlers test clipList_ because the controls
// exist before CreateClipList and still exist after FreeClipList.
void TORVEWin::RegisterClipCommands(CommandTable& t) {
  t.Add("ScrClipsTimerTimer", {"ScrClipsTimer"}, CmdEvent::Timer, [this](QObject*) { ScrClipsTimerTimer(); });
  t.Add("AddClipEffectTimerTimer", {"AddClipEffectTimer"}, CmdEvent::Timer,
        [this](QObject*) { AddClipEffectTimerTimer(); });
  t.Add("ScrBoxClipsResize", {"ScrBoxClips"}, CmdEvent::Resize, [this](QObject*) {
    if (clipList_) clipList_->FitZoom();
  });
  // A click anywhere on the strip gives it the focus (for its keys).
  const auto focusStrip = [this](QObject*) {
    if (ScrBoxClips->isVisible()) ScrBoxClips->setFocus(Qt::MouseFocusReason);
  };
  t.Add("ScrBoxClipsClick", {"ScrBoxClips"}, CmdEvent::Click, focusStrip);
  t.Add("ClipListBarClick", {"ClipListBar"}, CmdEvent::Click, focusStrip);
  t.Add("MovieTimeBarClick", {"MovieTimeBar"}, CmdEvent::Click, focusStrip);
  // The tiles are told when the strip gains or loses the focus, since it is the scroll box and not
  // a tile that holds it.
  t.Add("ScrBoxClipsEnter", {"ScrBoxClips"}, CmdEvent::Enter, [this](QObject*) {
    if (clipList_) clipList_->SetItemsParentFocused(true);
  });
  t.Add("ScrBoxClipsExit", {"ScrBoxClips"}, CmdEvent::Exit, [this](QObject*) {
    if (clipList_) clipList_->SetItemsParentFocused(false);
  });
  t.Add("ScrBoxClipsMouseWheel", {"ScrBoxClips"}, CmdEvent::MouseWheel, CmdOperation([this](CmdArgs& a) {
          // A wheel turned up reports a positive delta, which scrolls left unless the option
          // reverses it: a delta of 120 moves the bar by -60 pixels. The scroll bar itself keeps
          // the value within its range.
          const int delta = options_ && options_->MouseWheelReverse ? a.delta : -a.delta;
          QScrollBar* bar = ScrBoxClips->horizontalScrollBar();
          bar->setValue(bar->value() + delta / 2);
          a.handled = true;
        }));
  // The strip's time zoom, from its buttons, the player bar's and the ruler's popup.
  t.Add("BtnTimeZoomInMouseDown", {"BtnTimeZoomIn", "BtnTimeZoomIn2"}, CmdEvent::MouseDown, [this](QObject*) {
    if (clipList_) clipList_->ZoomIn();
  });
  t.Add("PzTimeZoomInClick", {"PzTimeZoomIn"}, CmdEvent::Click, [this](QObject*) {
    if (clipList_) clipList_->ZoomIn();
  });
  t.Add("BtnTimeZoomOutMouseDown", {"BtnTimeZoomOut", "BtnTimeZoomOut2"}, CmdEvent::MouseDown, [this](QObject*) {
    if (clipList_) clipList_->ZoomOut();
  });
  t.Add("PzTimeZoomOutClick", {"PzTimeZoomOut"}, CmdEvent::Click, [this](QObject*) {
    if (clipList_) clipList_->ZoomOut();
  });
  t.Add("PzTimeZoomFitClick", {"BtnTimeZoomFit", "BtnTimeZoomFit2", "PzTimeZoomFit"}, CmdEvent::Click,
        [this](QObject*) {
          if (clipList_) clipList_->ResetZoom();
        });
  // A press on the bar between or beyond the tiles drops the selection.
  t.Add("ClipListBarMouseDown", {"ClipListBar"}, CmdEvent::MouseDown, [this](QObject*) {
    if (clipList_) clipList_->ClearSelection();
  });
  // Tile and file-list drags reach these through the strip's drag-over handlers.
  t.Add("ClipListBarDragOver", {"ClipListBar"}, CmdEvent::Custom, [](QObject*) {});
  t.Add("ScrBoxVideoDragOver", {"ScrBoxVideo", "PanVideo"}, CmdEvent::Custom, [](QObject*) {});
  t.Add("MmAddClipClick", {"BtnAddClip", "MmAddClip", "PpAddClip", "PvAddClip"}, CmdEvent::Click,
        [this](QObject*) { AddClip(false, true); });
  // Differs from the plain add command in the first argument, which sends the clip to the end of
  // the list even in insert mode.
  t.Add("MmAlwaysAddClipClick", {"MmAlwaysAddClip", "PpAlwaysAddClip", "PvAlwaysAddClip"}, CmdEvent::Click,
        [this](QObject*) { AddClip(true, true); });
  QStringList modeItems;
  // Four menu prefixes times two modes give eight item names, all served by one handler.
  for (const char* p : {"Mm", "Pv", "Pp", "Pc"})
    for (const char* m : {"AddClipAddMode", "AddClipInsertMode"}) modeItems << QLatin1String(p) + QLatin1String(m);
  t.Add("MmAddClipAddModeClick", modeItems, CmdEvent::Click, [this](QObject* sender) {
    // The sender's name tells the two modes apart; a call without a sender falls back to add mode.
    MmAddClipAddModeClick(sender && sender->objectName().endsWith(QLatin1String("InsertMode")));
  });
  t.Add("MmCopyClipClick", {"BtnCopyClip", "MmCopyClip", "PpCopyClip", "PvCopyClip"}, CmdEvent::Click,
        [this](QObject*) { MmCopyClipClick(); });
  t.Add("MmUnlinkClipClick", {"BtnUnlinkClip", "MmUnlinkClip", "PcUnlinkClip", "PpUnlinkClip", "PvUnlinkClip"},
        CmdEvent::Click, [this](QObject*) { MmUnlinkClipClick(); });
  t.Add("MmEditSelClipClick", {"MmEditSelClip", "PcEditSelClip"}, CmdEvent::Click,
        [this](QObject*) { MmEditSelClipClick(); });
  t.Add("MmCopySelClipsClick", {"MmCopySelClips", "PcCopySelClips"}, CmdEvent::Click,
        [this](QObject*) { MmCopySelClipsClick(); });
  t.Add("MmCutSelClipsClick", {"MmCutSelClips", "PcCutSelClips"}, CmdEvent::Click,
        [this](QObject*) { MmCutSelClipsClick(); });
  t.Add("MmPasteClipsClick", {"MmPasteClips", "PcPasteClips"}, CmdEvent::Click,
        [this](QObject*) { MmPasteClipsClick(); });
  t.Add("MmDeleteSelClipsClick", {"MmDeleteSelClips", "PcDeleteSelClips"}, CmdEvent::Click,
        [this](QObject*) { MmDeleteSelClipsClick(); });
  t.Add("MmClearClipListClick", {"MmClearClipList", "PcClearClipList"}, CmdEvent::Click,
        [this](QObject*) { MmClearClipListClick(); });
  t.Add("MmClipPropertiesClick", {"MmClipProperties", "PcClipProperties"}, CmdEvent::Click,
        [this](QObject*) { MmClipPropertiesClick(); });
  t.Add("MmClipClick", {"MmClip"}, CmdEvent::Click, [this](QObject*) { MmClipClick(); });
  // The items are enabled or disabled just before the popup shows, by the same routine the main
  // menu uses. The strip then takes the focus, provided it is on screen.
  t.Add("PopupClipPopup", {"PopupClip"}, CmdEvent::Popup, [this](QObject*) {
    MmClipClick();
    if (PanScrBoxClipM->isVisible() && ScrBoxClips->isVisible()) ScrBoxClips->setFocus(Qt::PopupFocusReason);
  });
  t.Add("MmSelStartClick", {"BtnSelStart", "MmSelStart", "PpSelStart"}, CmdEvent::Click,
        [this](QObject*) { MmSelStartClick(); });
  t.Add("MmSelEndClick", {"BtnSelEnd", "MmSelEnd", "PpSelEnd"}, CmdEvent::Click,
        [this](QObject*) { MmSelEndClick(); });
}

// ---------------------------------------------------------------------------
// The clip list and its events

void TORVEWin::CreateClipList() {
  // The list borrows the player adapter and the media info through plain pointers, so both must
  // outlive it or be detached first, as FreeClipList does. The strip's controls must be built
  // before this runs.
  clipList_ = std::make_unique<SClipList>();
  clipList_->Player = playerAdapter_.get();
  clipList_->OpenFileInfo = mediaInfo_.get();
  // Mode 1 is insert mode. Without options the list starts in add mode.
  clipList_->SetInsertMode(options_ && options_->AddClipMode == 1);
  clipList_->OwnerForm = this;
  clipList_->SetViewControls(ScrBoxClips, ClipListMain, MovieTimeBar, ClipListBar, ScrBoxVideo, ScrClipsTimer);
  clipList_->SetPopupMenu(PopupClip);
  clipList_->OnModifiedChange = [this](SClipList*) { ClipListModifiedChange(); };
  clipList_->OnChange = [this](SClipList*) { ClipListChange(); };
  clipList_->OnActiveClipChange = [this](SClipList*, SClipItem* c) { ActiveClipChange(c); };
  // Runs last because the texts are taken from the list's mode, not from the options.
  UpdateAddClipTexts();
}

// Takes the list apart in a fixed order: first the falling tile, then the borrowed pointers and
// callbacks, and the list itself last. Reset empties clipList_ before the list is destroyed, so a
// callback fired during destruction would find a null pointer in ClipListModifiedChange.
void TORVEWin::FreeClipList() {
  StopAddClipEffect();
  if (!clipList_) return;
  clipList_->Player = nullptr;
  clipList_->OpenFileInfo = nullptr;
  clipList_->OnModifiedChange = nullptr;
  clipList_->OnChange = nullptr;
  clipList_->OnActiveClipChange = nullptr;
  clipList_.reset();
}

void TORVEWin::ClipListModifiedChange() {
  if (auto* b = findChild<QWidget*>(QStringLiteral("BtnSaveProject"))) b->setEnabled(clipList_->Modified());
}

// Runs after each change the list reports and writes the temporary project, so that a change is
// kept without an explicit save.
void TORVEWin::ClipListChange() {
  // Batch changes (delete, cut, paste) save once when they end.
  if (project_ && clipList_ && clipList_->Modified() && !project_->IsBusy()) project_->SaveTemp();
  EnableProduceButtons();
}

// Stores in the clip the key picture from which a copy of it would begin, or -1 when none applies.
// It reads the clip's start time and the index of the file open in the player, so call it after
// the start is set and while that file is open.
void TORVEWin::NoteClipKeyStart(SClipItem* clip) {
  if (!clip) return;
  SDXMediaSeekKeyClass* keys = seekKeys_.get();
  const int32_t start = clip->StartTime();
  // Only a video file's own index knows its keys; a file whose every picture
  // is a key (or sound alone) is copied from the start itself.
  if (start <= 0 || !player_ || player_->VideoStreamCount <= 0 || player_->FileName.trimmed() != clip->FileName() ||
      !keys || !keys->Opened || !keys->Index || keys->IsAllKeyframes() || keys->FileName != player_->FileName) {
    clip->SetKeyStartTime(-1);
    return;
  }
  // The copy begins at the last key shown at or before the start; a key up
  // to 1 ms past it is the start's own (the index rounds key times down,
  // the start is rounded to the nearest millisecond).
  const int64_t reach = 2 * static_cast<int64_t>(keys->HalfWindowMs);
  // Key times around the start must be collected before PrevKeyTime can find them. With a half
  // window of 500 ms and a start of 10000, the range searched is 9000 to 11000. The sums are made
  // in 64 bits and then limited, so a start near the top of the 32-bit range cannot overflow.
  keys->Index->CollectKeyTimes(static_cast<int32_t>(std::max<int64_t>(0, start - reach)), start,
                               static_cast<int32_t>(std::min<int64_t>(INT32_MAX, start + reach)), kSeekKeyMaxTimes);
  // The extra 2 ms let a key at start + 1 count as the start's own. For a start of 5000 the search
  // goes back from 5002, so a key at 5001 is found.
  clip->SetKeyStartTime(keys->Index->PrevKeyTime(static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t(start) + 2))));
}

// Brings the player to the clip that has just become active: opens its file if another one is
// loaded, sets the selection to the clip's range and goes to its start. A null clip only disables
// the two buttons, and the player keeps its file and selection.
void TORVEWin::ActiveClipChange(SClipItem* clip) {
  for (const char* name : {"BtnUnlinkClip", "BtnCopyClip"})
    if (auto* b = findChild<QWidget*>(QLatin1String(name))) b->setEnabled(clip != nullptr);
  if (!clip || !player_) return;
  // Names are compared without regard to case, so a different spelling of the same path does not
  // close and reopen the file.
  const bool reopen = clip->FileName().toUpper() != player_->FileName.toUpper();
  QLabel* freeze = nullptr;
  if (reopen) {
    // Keep the screen still while the other file opens: a black video area
    // with a picture of the unchanged player bar over it.
    QImage still(PanPlay1M->size(), QImage::Format_RGB32);
    still.fill(Qt::black);
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("PanPlay1B"))) {
      QPainter p(&still);
      p.drawPixmap(bar->mapTo(PanPlay1M, QPoint(0, 0)), bar->grab());
    }
    freeze = new QLabel(PanPlay1M);
    freeze->setGeometry(0, 0, PanPlay1M->width(), PanPlay1M->height());
    freeze->setPixmap(QPixmap::fromImage(still));
    freeze->show();
    // Painted at once, since the opening that follows keeps this thread busy and a normal paint
    // event would come too late.
    freeze->repaint();
    CloseMedia(false, 1);
    const bool autoPlay = player_->AutoPlay;
    // Playback on opening is forced on for this one call and the caller's setting is put back
    // straight after. The pause below stops the playback before the selection is set.
    player_->AutoPlay = true;
    OpenInPlayer(clip->FileName(), true);
    player_->AutoPlay = autoPlay;
    // The message appears only when nothing was opened and the clip's file is really gone.
    if (player_->FileName.isEmpty() && !clip->CheckFileExists())
      AppMessage(GetProductTitle(false),
                 GetLangText(QStringLiteral("Orve1"), QStringLiteral("FileNotExist")) + QStringLiteral("\r\n\r\n") +
                     clip->FileName(),
                 2);
  } else {
    ArmSeekBarFocus();
    ShowFileInBrowser(player_->FileName, true);
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  player_->Pause(false);
  // Clips keep whole milliseconds and the player keeps seconds: a start of 12345 becomes 12.345.
  player_->SelStart = clip->StartTime() * 0.001;
  player_->SelEnd = clip->EndTime() * 0.001;
  player_->UpdateSelectionBar();
  // Placed after the opening because the key index is used only if the player holds the clip's own
  // file.
  NoteClipKeyStart(clip);
  player_->GoToSelStart();
  // Program and transport streams settle on the first seek after an open.
  if (reopen && (player_->ContainerKind == 8 || player_->ContainerKind == 3)) {
    WaitMs(200);
    player_->SetPosition(player_->SelStart);
  }
  UpdatePositionDisplay();
  QApplication::restoreOverrideCursor();
  if (freeze) {
    WaitMs(100);
    // The window is painted with the new picture underneath before the label goes, so taking the
    // label away uncovers no stale content.
    repaint();
    freeze->hide();
    delete freeze;
  }
}

// ---------------------------------------------------------------------------
// Thumbnails and the snapshot

bool TORVEWin::GrabFrame(QImage* image, int32_t* tookMs) {
  // The player's frame capture: a packed bitmap of the picture shown, and how
  // long its last request took (10000 ms when it failed, so snapshots stop).
  *tookMs = 10000;
  if (!player_) return false;
  uint8_t* dib = nullptr;
  int32_t size = 0, tryMs = 10000, totalMs = 10000;
  bool ok = player_->GetCurrentImage(&dib, &size, &tryMs, &totalMs) && dib && size > 0;
  if (ok) {
    // The capture is a bitmap without its file header, which the image loader needs, so it is
    // wrapped as a complete BMP file in memory first.
    const QByteArray bmp = BmpFileFromPackedDib(dib, static_cast<size_t>(size));
    ok = !bmp.isEmpty() && image->loadFromData(bmp, "BMP") && !image->isNull();
  }
  // Called on failure too, so a buffer handed over by an unsuccessful capture is still released.
  SDXMediaPlayClass::FreeImage(&dib);
  if (ok) *tookMs = tryMs;
  return ok;
}

// Gives the clip a picture of the player's selection start, from the cheapest source available:
// the stored snapshot, then a frame from the player with a seek if needed, then a drawn waveform
// for sound alone. If the capture fails, the clip's picture is left as it was.
void TORVEWin::MakeClipThumbnail(SClipItem* clip) {
  if (!clip || !player_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int32_t startMs = SecondsToClipMs(player_->SelStart);
  // The tolerance absorbs different rounding: the snapshot's time is cut to whole milliseconds
  // while the clip's start is rounded. A position of 1.2346 s gives 1234 and 1235, which must
  // still match.
  if (!snapshot_.isNull() && std::abs(snapshotMs_ - startMs) <= 2) {
    clip->Thumbnail.MakeFromGraphic(&snapshot_, nullptr, 0);
    clip->UpdateThumbnail();
    QApplication::restoreOverrideCursor();
    return;
  }
  player_->Pause(false);
  if (player_->VideoStreamCount > 0) {
    // There is no MPEG-2 demultiplexer in this player's graphs, so going back
    // after the grab is always possible.
    double before = 0;
    const bool havePos = player_->GetPosition(&before);
    // An unknown position forces a seek to the start, but then there is nowhere to go back to, so
    // the seek after the grab is left out.
    const bool needSeek = !havePos || std::fabs(before - player_->SelStart) > 0.002;
    QImage frame;
    if (needSeek) {
      QImage shown;
      int64_t count = 0;
      const bool canWatch = player_->VideoRenderer && VideoFrameSource;
      // The old picture has to be read before the seek, because WaitForNewPicture recognises the
      // new one by its difference from it.
      if (canWatch) VideoFrameSource(player_->VideoRenderer, &count, &shown);
      player_->SetPosition(player_->SelStart);
      if (canWatch) WaitForNewPicture(shown);
    }
    int32_t took = 0;
    if (GrabFrame(&frame, &took)) {
      clip->Thumbnail.MakeFromGraphic(&frame, nullptr, 0);
      clip->UpdateThumbnail();
    }
    if (needSeek && havePos) player_->SetPosition(before);
    UpdatePositionDisplay();
    // A failed grab reports 10000 ms and so turns snapshots off. A quick one turns them back on,
    // which TakeSnapshot cannot do for itself because it returns at once while they are off.
    snapshotsEnabled_ = took < 200;
  } else if (player_->AudioStreamCount > 0) {
    const QImage picture = AudioFilePicture();
    clip->Thumbnail.MakeFromGraphic(&picture, nullptr, 0);
    clip->UpdateThumbnail();
  }
  QApplication::restoreOverrideCursor();
}

// Keeps the paused picture together with its time, so that a later MakeClipThumbnail at the same
// place needs neither a seek nor a grab. During playback nothing is taken.
void TORVEWin::TakeSnapshot() {
  if (!snapshotsEnabled_ || !player_ || player_->IsPlaying() || player_->FileName.isEmpty()) return;
  double pos = 0;
  if (!player_->GetPosition(&pos)) return;
  const int32_t ms = static_cast<int32_t>(std::trunc(pos * 1000));
  if (!snapshot_.isNull() && std::abs(snapshotMs_ - ms) <= 2) return;
  // The old picture is dropped first, so that it cannot remain paired with the new position if the
  // grab fails.
  ReleaseSnapshot();
  int32_t took = 0;
  if (GrabFrame(&snapshot_, &took)) {
    snapshotMs_ = ms;
  } else {
    ReleaseSnapshot();
  }
  snapshotsEnabled_ = took < 200;
}

void TORVEWin::ReleaseSnapshot() {
  snapshot_ = QImage();
  // A time far from any real position: even against a start of 0 the difference is 99999, well
  // over the 2 ms allowed.
  snapshotMs_ = -99999;
}

// ---------------------------------------------------------------------------
// Showing the strip, edge scrolling

void TORVEWin::ShowClipStrip() {
  // Tests the panel's own hidden flag instead of its visibility. A panel that is merely off screen
  // because its window is hidden is not toggled, which would close it.
  if (PanScrBoxClipM->isHidden()) ToggleClipStrip();
}

// Makes one scroll step per start of the timer and then stops it, so scrolling goes on only as
// long as the timer is started again.
void TORVEWin::ScrClipsTimerTimer() {
  // A tick may already be under way when the timer is stopped; it is ignored here.
  if (!ScrClipsTimer->isActive()) return;
  ScrClipsTimer->stop();
  QScrollBar* bar = ScrBoxClips->horizontalScrollBar();
  // The direction is coded in the interval's low four bits: 98 (0x62) scrolls right, 97 (0x61)
  // scrolls left.
  const bool right = (ScrClipsTimer->interval() & 0xF) == 2;
  bar->setValue(std::max(0, bar->value() + (right ? kEdgeScrollPx : -kEdgeScrollPx)));
}

// ---------------------------------------------------------------------------
// Adding clips

void TORVEWin::AddClip(bool toEnd, bool showEffect) {
  // Adds the current selection to the list. With an active clip, that clip moves on and a copy
  // stays behind; without one, a new clip is built from the player and the media info. Nothing
  // happens unless a file is open.
  if (!player_ || !clipList_ || player_->FileName.isEmpty() || !player_->IsOpened()) return;
  SClipList* list = clipList_.get();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  list->ClearSelection();
  SClipItem* added = nullptr;
  if (SClipItem* active = list->ActiveClip()) {
    // The linked clip moves on; a copy keeps its old place.
    list->Duplicate(active);
    SClipItem* focused = list->FocusedClip();
    if (list->InsertMode() && focused && !toEnd) {
      list->MoveItemToPos(active, focused->StripX() + 1);
    } else {
      // The focus marks where clips are inserted, so it must not travel to the end with the active
      // clip. In A, copy, B with B active and focused, B has index 2 and the focus passes to the
      // copy at index 1.
      if (list->InsertMode() && toEnd && active == focused) {
        const int at = list->IndexOf(active);
        if (at > 0) list->SetFocusedClip(list->GetItem(at - 1));
      }
      list->MoveItemToPos(active, kBeyondEveryTile);
    }
    added = active;
  } else {
    auto* clip = new SClipItem;
    const KsMediaInfo* info = mediaInfo_.get();
    // Trimmed to match NoteClipKeyStart, which compares the clip's name with the player's trimmed
    // name; a stray space would make it reject the file.
    clip->SetFileName(player_->FileName.trimmed());
    clip->SetMediaL(info->MediaL);
    clip->SetMediaT(info->MediaT);
    clip->SetMediaE(info->MediaE);
    clip->SetCodeVS(static_cast<int32_t>(info->CodeVS));
    clip->SetKeyVS(info->KeyVS);
    clip->SetV_FPS(static_cast<int32_t>(info->V_FPS));
    clip->SetC_MT1(info->C_MT1);
    clip->SetU_Codecs(info->U_Codecs);
    clip->SetTotalTime(SecondsToClipMs(player_->Duration));
    clip->SetStartTime(SecondsToClipMs(player_->SelStart));
    clip->SetEndTime(EndSecondsToClipMs(player_->SelEnd, player_->Duration));
    // The key start and the thumbnail are set before the list takes the clip, because the list's
    // change event can save the project right away.
    NoteClipKeyStart(clip);
    MakeClipThumbnail(clip);
    SClipItem* focused = list->FocusedClip();
    bool taken = false;
    if (list->InsertMode() && focused && !toEnd) {
      // Insert takes the clip to stand in front of, so the one after the focused clip is passed to
      // place the new clip directly behind the focus.
      taken = list->Insert(clip, list->GetItem(list->IndexOf(focused) + 1));
    } else {
      taken = list->Add(clip);
    }
    if (!taken) {
      // The list refused the clip, so it still belongs to this method and has to be deleted here.
      delete clip;
      QApplication::restoreOverrideCursor();
      return;
    }
    clip->UpdateThumbnail();
    added = clip;
    // The next selection starts where this clip ends.
    if (player_->Duration - 1 > player_->SelEnd) {
      // More than one second must remain after the selection. In a 60 s file an end at 59.5 leaves
      // the selection alone, while an end at 30 makes 30 the new start. The seek comes first
      // because the start is marked at the current position.
      player_->GoToSelEnd();
      player_->MarkSelStart();
      player_->Pause(false);
      UpdatePositionDisplay();
    }
  }
  QApplication::restoreOverrideCursor();
  if (showEffect) StartAddClipEffect(added);
  // When insert mode sends a clip to the end, an existing focus stays put, so the next insert
  // still goes to the same place.
  if (!(list->InsertMode() && toEnd && list->FocusedClip())) list->SetFocusedClip(added);
  // Applies when the list holds a single clip: copied clips are kept only if the clipboard
  // contains that clip's file.
  if (list->GetCount() == 1 && clipBoard_ && clipBoard_->GetCount() > 0 &&
      !clipBoard_->ContainsFile(list->GetItem(0)))
    clipBoard_->Clear();
}

void TORVEWin::MmAddClipAddModeClick(bool insertMode) {
  options_->AddClipMode = insertMode ? 1 : 0;
  // The list learns the mode before UpdateAddClipTexts runs, since the texts are worked out from
  // the list.
  if (clipList_) clipList_->SetInsertMode(insertMode);
  options_->Save();
  UpdateAddClipTexts();
}

void TORVEWin::UpdateAddClipTexts() {
  if (!clipList_) return;
  const bool insert = clipList_->InsertMode();
  QString text = JoinLangWords(GetLangText(QStringLiteral("Base"), QStringLiteral("Add")),
                               GetLangText(QStringLiteral("Orve1"), QStringLiteral("Clip")));
  if (insert)
    text += QStringLiteral(" (") + GetLangText(QStringLiteral("S1601"), QStringLiteral("InsertN")) +
            QStringLiteral(" ") + GetLangText(QStringLiteral("Base"), QStringLiteral("Mode")) + QStringLiteral(")");
  if (auto* b = findChild<QWidget*>(QStringLiteral("BtnAddClip"))) {
    b->setToolTip(text);
    b->setProperty("PictureSet", insert ? 1 : 0);
  }
  for (const char* name : {"MmAddClip", "PvAddClip", "PpAddClip"})
    if (auto* a = findChild<QAction*>(QLatin1String(name))) a->setText(text);
  for (const char* name : {"MmAlwaysAddClip", "PpAlwaysAddClip", "PvAlwaysAddClip"}) {
    if (auto* a = findChild<QAction*>(QLatin1String(name))) {
      // In add mode both commands put the clip at the end, so the second one is offered only in
      // insert mode.
      a->setVisible(insert);
      a->setEnabled(insert);
    }
  }
  for (const char* name : {"MmAddClipInsertMode", "PcAddClipInsertMode", "PvAddClipInsertMode", "PpAddClipInsertMode"})
    if (auto* a = findChild<QAction*>(QLatin1String(name))) a->setChecked(insert);
  for (const char* name : {"MmAddClipAddMode", "PcAddClipAddMode", "PvAddClipAddMode", "PpAddClipAddMode"})
    if (auto* a = findChild<QAction*>(QLatin1String(name))) a->setChecked(!insert);
}

// Drops a copy of the clip's tile into place as a sign that it was added. The previous effect is
// ended first, so at most one such tile exists; a null clip just ends it.
void TORVEWin::StartAddClipEffect(SClipItem* clip) {
  StopAddClipEffect();
  if (!clip) return;
  TMovieClip2* tile = clip->ShowPopupTile();
  if (!tile) return;
  effectTile_ = tile;
  tile->show();
  tile->raise();
  AddClipEffectTimer->setInterval(50);
  AddClipEffectTimer->start();
}

void TORVEWin::StopAddClipEffect() {
  if (AddClipEffectTimer) AddClipEffectTimer->stop();
  // Deleting a null pointer does nothing, so calling this with no effect running is fine.
  delete effectTile_.data();
  effectTile_ = nullptr;
}

void TORVEWin::AddClipEffectTimerTimer() {
  if (!AddClipEffectTimer->isActive()) return;
  AddClipEffectTimer->stop();
  auto* tile = static_cast<TMovieClip2*>(effectTile_.data());
  if (!tile) {
    StopAddClipEffect();
    return;
  }
  // The tile's Tag holds the y position at which the fall ends.
  const int end = tile->Tag;
  if (tile->y() >= end) {
    StopAddClipEffect();
    double pos = 0;
    // The snapshot waits for the end of the fall so that the grab does not interrupt it. It is
    // useful only while the player stands at the selection start, where the next thumbnail will be
    // wanted.
    if (player_ && player_->GetPosition(&pos) && std::fabs(pos - player_->SelStart) <= 0.002) TakeSnapshot();
    return;
  }
  // The last step is shortened to land exactly on the end: from -24 to 0 the tile goes through -14
  // and -4, and the following tick finishes the effect.
  tile->move(tile->x(), std::min(end, tile->y() + kEffectStepPx));
  AddClipEffectTimer->start();
}

// ---------------------------------------------------------------------------
// Commands on clips

void TORVEWin::MmCopyClipClick() {
  if (!clipList_ || !clipList_->ActiveClip()) return;
  SClipList* list = clipList_.get();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  list->ClearSelection();
  SClipItem* active = list->ActiveClip();
  const int before = list->GetCount();
  list->Duplicate(active);
  QApplication::restoreOverrideCursor();
  // An unchanged count means no copy was made, and the clip before the active one would then be
  // some other clip.
  if (list->GetCount() == before) return;
  // The copy stands directly in front of the active clip, which keeps its link to the player.
  SClipItem* copy = list->GetItem(list->IndexOf(active) - 1);
  StartAddClipEffect(copy);
  list->SetFocusedClip(copy);
}

void TORVEWin::MmUnlinkClipClick() {
  if (clipList_ && clipList_->ActiveClip()) clipList_->SetActiveClip(nullptr);
}

void TORVEWin::MmEditSelClipClick() {
  if (!clipList_ || !clipList_->AnchorClip()) return;
  SClipItem* focused = clipList_->FocusedClip();
  // The focused clip is preferred only if it is also selected; otherwise the selection's anchor is
  // edited.
  SClipItem* clip = focused && focused->Selected() ? focused : clipList_->AnchorClip();
  // The link is dropped first so that picking the clip already active is a change again, and the
  // player returns to its range.
  clipList_->SetActiveClip(nullptr);
  clipList_->SetActiveClip(clip);
}

void TORVEWin::MmCopySelClipsClick() {
  if (!clipList_ || !clipList_->AnchorClip() || !clipBoard_) return;
  clipBoard_->Clear();
  // Going through the list by index puts the clips on the clipboard in strip order, whatever order
  // they were selected in.
  for (int i = 0; i < clipList_->GetCount(); ++i)
    if (clipList_->GetItem(i)->Selected()) clipBoard_->Add(clipList_->GetItem(i));
}

void TORVEWin::MmCutSelClipsClick() {
  if (!clipList_ || !clipList_->AnchorClip()) return;
  MmCopySelClipsClick();
  // The flag holds back the autosave while the clips go one by one; the single save follows once
  // it is cleared. The copying above has to come first, as the deletion removes the clips it
  // reads.
  project_->BatchUpdate = true;
  clipList_->DeleteSelected();
  project_->BatchUpdate = false;
  project_->SaveTemp();
}

void TORVEWin::MmPasteClipsClick() {
  if (!clipList_ || !clipBoard_ || clipBoard_->GetCount() == 0) return;
  SClipList* list = clipList_.get();
  const int countBefore = list->GetCount();
  // Chosen before the selection is cleared, because clearing it also loses the anchor clip.
  SClipItem* before = list->FocusedClip() ? list->FocusedClip() : list->AnchorClip();
  list->ClearSelection();
  project_->BatchUpdate = true;
  SClipItem* last = nullptr;
  for (int i = 0; i < clipBoard_->GetCount(); ++i) {
    // A copied clip whose file has since been moved or deleted is passed over, and the others are
    // still pasted.
    if (!orv::FileInfo(clipBoard_->GetItem(i)->FileName).isFile()) continue;
    SClipItem* clip = clipBoard_->MakeClip(i);
    // Inserting each clip before the same neighbour keeps their order: X and Y pasted before C in
    // A, C give A, X, C and then A, X, Y, C.
    if (list->Insert(clip, before)) {
      clip->SetSelected(true);
      clip->UpdateThumbnail();
      last = clip;
    } else {
      delete clip;
    }
  }
  project_->BatchUpdate = false;
  project_->SaveTemp();
  list->SelectOnly(nullptr);
  StartAddClipEffect(last);
  if (!list->FocusedClip() && list->AnchorClip()) list->SetFocusedClip(list->AnchorClip());
  // Clips of a file the open one cannot join with: the open file goes.
  if (countBefore == 0 && list->GetCount() > 0 && player_ && !player_->FileName.isEmpty()) {
    // Checked only when the paste filled an empty list, since it is then that the list takes its
    // format from the pasted clips and not from the open file.
    KsMISameChk check;
    if (!CompareMediaInfo(list->MediaInfo(), mediaInfo_.get(), &check)) CloseMedia(true, 1);
  }
}

bool TORVEWin::AskClipQuestion(const QString& message) {
  // Over the main window, its left edge at the video area.
  TMsgBoxPlacement placement;
  GetMsgBoxPlacement(&placement, this, true, true);
  // Recorded before the hook is asked, so the placement is known whichever way the question is
  // answered.
  LastQuestionPlacement = placement;
  if (ClipQuestionHook) return ClipQuestionHook(message) == MsgBoxResult1;
  const int answer = ShowMyMsgBox2(this, GetProductTitle(false), message,
                                   GetLangText(QStringLiteral("Orve1"), QStringLiteral("Yes")) + QStringLiteral(" (&Y)"),
                                   GetLangText(QStringLiteral("Orve1"), QStringLiteral("No")) + QStringLiteral(" (&N)"),
                                   MsgBoxAsk, &placement);
  return answer == MsgBoxResult1;
}

void TORVEWin::MmDeleteSelClipsClick() {
  if (!clipList_ || !clipList_->AnchorClip()) return;
  ShowClipStrip();
  if (ScrBoxClips->isVisible()) ScrBoxClips->setFocus(Qt::OtherFocusReason);
  // Lets the strip appear before the question covers it. Other handlers can run meanwhile and
  // change the selection, hence the second look at the anchor below.
  QCoreApplication::processEvents();
  if (!clipList_->AnchorClip()) return;
  QString text;
  // The anchor clip's two lines, as its tile shows them (it may be out of
  // view and have no tile).
  text = clipList_->AnchorClip()->TileText1() + QStringLiteral("\r\n\r\n") + clipList_->AnchorClip()->TileText2() +
         QStringLiteral("\r\n\r\n");
  // The count is added to the message only for several clips, since the text above names just the
  // anchor clip.
  const int selected = clipList_->GetSelectedCount();
  if (selected > 1)
    text += QStringLiteral("- ") + GetLangText(QStringLiteral("Base"), QStringLiteral("Selected")) +
            QStringLiteral(" ") + QString::number(selected) + QStringLiteral(" ") +
            GetLangText(QStringLiteral("Orve1"), QStringLiteral("Clips")) + QStringLiteral("\r\n\r\n");
  text += GetLangText(QStringLiteral("Orve1"), QStringLiteral("DeleteClip"));
  if (!AskClipQuestion(text)) return;
  project_->BatchUpdate = true;
  clipList_->DeleteSelected();
  project_->BatchUpdate = false;
  project_->SaveTemp();
}

void TORVEWin::MmClearClipListClick() {
  if (!clipList_ || clipList_->GetCount() == 0) return;
  ShowClipStrip();
  const QString text =
      JoinLangWords(GetLangText(QStringLiteral("Base"), QStringLiteral("Clear")),
                    GetLangText(QStringLiteral("Orve1"), QStringLiteral("Clip")) + QStringLiteral(" ") +
                        GetLangText(QStringLiteral("Base"), QStringLiteral("List"))) +
      QStringLiteral("\r\n\r\n") + GetLangText(QStringLiteral("Base"), QStringLiteral("DeleteAll"));
  if (AskClipQuestion(text)) clipList_->Clear();
}

void TORVEWin::MmClipPropertiesClick() {
  if (!clipList_ || (!clipList_->FocusedClip() && !clipList_->AnchorClip())) return;
  ShowClipStrip();
  if (ScrBoxClips->isVisible()) ScrBoxClips->setFocus(Qt::OtherFocusReason);
  QCoreApplication::processEvents();
  // The window shows one clip, so a multiple selection without a focused clip is first narrowed to
  // its anchor; the user then sees which clip is meant.
  if (!clipList_->FocusedClip() && clipList_->GetSelectedCount() > 1) clipList_->SelectOnly(clipList_->AnchorClip());
  SClipItem* clip = clipList_->FocusedClip() ? clipList_->FocusedClip() : clipList_->AnchorClip();
  if (!clip) return;
  TClipPropertiesWin window(this);
  if (window.ShowClip(clip)) window.exec();
}

// Brings the clip commands of the main menu and the popup in line with the present state: the
// active clip, the selection, the clipboard and the open file. Items that are not found are
// skipped.
void TORVEWin::MmClipClick() {
  if (!clipList_) return;
  SClipList* list = clipList_.get();
  const bool opened = player_ && !player_->FileName.isEmpty() && player_->Graph;
  auto enable = [this](const char* name, bool on) {
    if (auto* a = findChild<QAction*>(QLatin1String(name))) a->setEnabled(on);
  };
  enable("MmUnlinkClip", list->ActiveClip());
  enable("PcUnlinkClip", list->ActiveClip());
  enable("MmCopyClip", list->ActiveClip());
  enable("MmAddClip", opened);
  enable("MmPreviewSelection", startupDone_ && CanPreviewSelection());
  // Left alone in add mode, where UpdateAddClipTexts has hidden and disabled the item.
  if (list->InsertMode()) enable("MmAlwaysAddClip", opened);
  const bool selected = list->AnchorClip() != nullptr;
  for (const char* name : {"MmEditSelClip", "MmCutSelClips", "MmCopySelClips", "MmDeleteSelClips", "PcEditSelClip",
                           "PcCutSelClips", "PcCopySelClips", "PcDeleteSelClips", "MmPreviewSelClip",
                           "PcPreviewSelClip"})
    enable(name, selected);
  const bool paste = clipBoard_ && clipBoard_->GetCount() > 0;
  enable("MmPasteClips", paste);
  enable("PcPasteClips", paste);
  const bool props = list->FocusedClip() || list->AnchorClip();
  enable("MmClipProperties", props);
  enable("PcClipProperties", props);
  enable("MmClearClipList", list->GetCount() > 0);
  enable("PcClearClipList", list->GetCount() > 0);
}

// ---------------------------------------------------------------------------
// Selection marks and the active clip

void TORVEWin::MmSelStartClick() {
  if (!player_) return;
  const double oldEnd = player_->SelEnd;
  player_->MarkSelStart();
  // Taken while the player still stands at the new start, so the thumbnail made below can use this
  // picture without a seek.
  TakeSnapshot();
  UpdatePositionDisplay();
  SClipItem* active = clipList_ ? clipList_->ActiveClip() : nullptr;
  if (!active) return;
  // The player moves the end to the duration when the start passes it; the
  // clip then no longer follows the selection.
  if (!(player_->SelStart < oldEnd) || player_->SelEnd != oldEnd) {
    clipList_->SetActiveClip(nullptr);
    return;
  }
  // Compared before the range is stored, as the clip's old start would be overwritten by then. An
  // unchanged start needs no new picture.
  if (SecondsToClipMs(player_->SelStart) != active->StartTime()) MakeClipThumbnail(active);
  clipList_->SetActiveClipRange(SecondsToClipMs(player_->SelStart), EndSecondsToClipMs(player_->SelEnd, player_->Duration));
  // Follows the new range because it looks for the key at the clip's stored start.
  NoteClipKeyStart(active);
}

void TORVEWin::MmSelEndClick() {
  if (!player_) return;
  const double oldStart = player_->SelStart;
  player_->MarkSelEnd();
  UpdatePositionDisplay();
  SClipItem* active = clipList_ ? clipList_->ActiveClip() : nullptr;
  if (!active) return;
  // A start that moved or an empty range means the selection is no longer this clip's, so it is
  // unlinked unchanged. On success the thumbnail and key start stay valid, as both depend on the
  // start alone.
  if (player_->SelEnd > player_->SelStart && player_->SelStart == oldStart) {
    clipList_->SetActiveClipRange(SecondsToClipMs(player_->SelStart), EndSecondsToClipMs(player_->SelEnd, player_->Duration));
  } else {
    clipList_->SetActiveClip(nullptr);
  }
}

// ---------------------------------------------------------------------------
// Files dropped from the desktop

bool TORVEWin::OpenDroppedClip(const QString& fileName, bool last) {
  if (!OpenMediaFile(fileName, false)) return false;
  // Only the last file of a drop plays the falling tile, so the earlier ones follow each other
  // without waiting for it.
  AddClip(false, last);
  return true;
}

void TORVEWin::DropFiles(QWidget* target, const QList<QUrl>& urls) {
  // Each name is read whole; a drop entry that is not a local file name, or
  // whose file cannot be examined, or that is a folder, is skipped.
  QStringList names;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString name = orv::LocalPathOfUrl(url);
    if (name.isEmpty()) continue;
    const orv::FileInfo info(name);
    if (!info.exists() || info.isDir()) continue;
    names << info.absoluteFilePath();
  }
  if (names.isEmpty()) return;
  // The video area takes one file: the first usable name is opened and the rest are ignored.
  // Dropping the file already open does nothing.
  if (target == ScrBoxVideo || target == PanVideo) {
    const QString& name = names.first();
    if (player_ && name.toLower() == player_->FileName.toLower()) return;
    if (IsProjectName(name)) {
      OpenProjectFile(name);
    } else {
      OpenMediaFile(name, true);
    }
    return;
  }
  if (target != ClipListBar) return;
  // Decided by the first name as dropped, before sorting. A project among later names does not
  // open; it is left out of the media list below.
  if (IsProjectName(names.first())) {
    OpenProjectFile(names.first());
    return;
  }
  // A stable sort keeps names that compare as equal in the order they were dropped.
  std::stable_sort(names.begin(), names.end(),
                   [](const QString& a, const QString& b) { return CompareDroppedNames(a, b) < 0; });
  QStringList media;
  for (const QString& name : names)
    if (!IsProjectName(name)) media << name;
  ShowClipStrip();
  // The files are probed together first; each opening then takes its probe
  // over.
  ProbeMediaFilesAhead(media);
  int failures = 0;
  for (int i = 0; i < media.size(); ++i) {
    // The counter goes up only when an opening fails. If files 1, 3, 5, 6 and 8 of ten fail, the
    // loop stops after the eighth, and the clips from 2, 4 and 7 stay in the list.
    if (!OpenDroppedClip(media[i], i == media.size() - 1) && ++failures >= kMaxFailedDropOpens) break;
  }
}

}  // namespace orv
