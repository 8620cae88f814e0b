// The preview window's set-up: the layout rules, the form with its player,
// texts and stored settings, the window's place and its play buttons, the
// three mode entries, showing and closing with the keys and wheel it takes,
// and the clip-border marks above the seek bar.
#include "project/PreviewWin.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "controls/KsTrackBar.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/OutputPaths.h"
#include "foundation/Paths.h"
#include "foundation/ProductTitle.h"
#include "foundation/TimeFuncs.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "platform/SettingsStore.h"
#include "player/PlayerInputHooks.h"
#include "player/PlayerSplitterHooks.h"
#include "player/PlayerSplitterHooks.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "project/ClipItem.h"
#include "project/PdceNames.h"
#include "project/PdceRun.h"
#include "project/PreviewExtract.h"
#include "project/PreviewRanges.h"
#include "project/PreviewWinInternal.h"
#include "platform/NativePath.h"

namespace orv {

std::function<bool(IBaseFilter*, int64_t*, QImage*)> TPreviewClipWin::VideoFrameSource;
std::function<bool(IBaseFilter*, std::function<void()>)> TPreviewClipWin::VideoFrameNotify;

namespace {

const char kSettingsPath[] = "Software\\Kestrune\\Orv Editor\\";
const char kDurationTypeValue[] = "PrvW_DT";
const char kAutoPlayValue[] = "PrvW_AP";
const char kMaximizedValue[] = "PrvW_MX";
// The least width of the white panel on the extract page; ExtractPanelWidth raises it when the
// button captions need more room.
const int kExtractPanelWidth = 560;
const QColor kDark(32, 32, 32);

using preview_internal::L;

// A plain child widget leaves its background to its parent, so the palette colour shows only once
// autoFillBackground is on.
void SetBackground(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, colour);
  w->setPalette(pal);
}

// The video area: the renderer's last picture, fitted and centred on black.
class PreviewVideoPanel : public QWidget {
 public:
  // The panel borrows the picture: it keeps the pointer alone, so a changed image appears at the
  // next paint without being handed over again.
  explicit PreviewVideoPanel(QWidget* parent, const QImage* frame) : QWidget(parent), frame_(frame) {
    // Tells Qt not to erase the area before painting. This holds only while paintEvent covers the
    // whole rectangle, which its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (frame_->isNull()) return;
    // The picture keeps its proportions: 1920 x 1080 in a panel of 800 x 600 becomes 800 x 450,
    // drawn 75 pixels from the top with black above and below.
    const QSize s = frame_->size().scaled(size(), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), *frame_);
  }

 private:
  const QImage* frame_;
};

// A horizontal up-down: two arrows whose clicks are steps; it keeps no
// position of its own.
class StepArrows : public QWidget {
 public:
  StepArrows(QWidget* parent, std::function<void(bool up)> onStep) : QWidget(parent) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // The left arrow comes first and steps earlier (false), the right one later (true).
    // Auto-repeat makes a held arrow send clicked again and again, so each repeat is one more step
    // for onStep.
    for (bool up : {false, true}) {
      auto* b = new QToolButton(this);
      b->setArrowType(up ? Qt::RightArrow : Qt::LeftArrow);
      b->setAutoRepeat(true);
      b->setFixedSize(18, 20);
      l->addWidget(b);
      connect(b, &QToolButton::clicked, this, [onStep, up] { onStep(up); });
    }
  }
};

// Draws a small picture for the play-bar buttons.
QIcon PlayBarIcon(int kind) {
  QImage img(28, 18, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so it must be cleared before the shapes are drawn. Its 28 x
  // 18 size is also the icon size set on the play-bar buttons.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor green(0, 136, 0), ochre(195, 156, 0), white(235, 235, 235);
  switch (kind) {
    case 0:  // start range
      p.fillRect(2, 6, 14, 6, green);
      p.setPen(white);
      p.drawLine(2, 2, 2, 15);
      break;
    case 1:  // end running into the start
      p.fillRect(2, 6, 11, 6, ochre);
      p.fillRect(14, 6, 11, 6, green);
      p.setPen(white);
      p.drawLine(13, 2, 13, 15);
      break;
    case 2:  // whole file
      p.fillRect(2, 6, 24, 6, white);
      break;
    case 3:  // add clip
      p.setPen(QPen(white, 2));
      p.drawLine(14, 3, 14, 15);
      p.drawLine(6, 9, 22, 9);
      break;
    case 6: {  // add clip in insert mode: the plus in the lit colour before an insertion mark
      const QColor lit(0x40, 0xC0, 0xFF);
      p.setPen(QPen(lit, 2));
      p.drawLine(11, 3, 11, 15);
      p.drawLine(3, 9, 19, 9);
      p.fillRect(23, 2, 3, 14, lit);
      break;
    }
    case 4:  // save
      p.setPen(QPen(white, 2));
      p.drawRect(7, 3, 14, 12);
      p.fillRect(10, 3, 8, 4, white);
      break;
    default:  // close
      p.setPen(QPen(white, 2));
      p.drawLine(8, 3, 20, 15);
      p.drawLine(20, 3, 8, 15);
      break;
  }
  return QIcon(QPixmap::fromImage(img));
}

}  // namespace

// --- pure rules -----------------------------------------------------------------

QSize PreviewWindowSize(int screenWidth, int screenHeight, int mainWidth, int mainHeight) {
  // On a 1920 x 1080 screen three quarters give 1440, which is more than 1080 + 200, so the width
  // falls to two thirds, 1280. The main window's width still caps it, and the height is the
  // smaller of 810 and the main window's height less 60.
  int w = screenWidth / 4 * 3;
  if (screenHeight + 200 < w) w = screenWidth / 3 * 2;
  return {std::min(w, mainWidth), std::min(mainHeight - 60, screenHeight / 4 * 3)};
}

// Works on one axis, so the caller runs it once for left and once for top. The high bounds are
// exclusive, and an overhang of up to 10 pixels is let through. The whole desktop is applied
// first, then the work area: position 1500 with size 800 on a desktop ending at 1920 becomes 1120.
int KeepPreviewOnScreen(int pos, int size, int desktopLo, int desktopHi, int workLo, int workHi, int screenSize) {
  if (pos < desktopLo - 10) pos = desktopLo;
  if (pos + size > desktopHi + 10) pos = desktopHi - size;
  // The work area counts only for positions from -9 up to just past the screen size. Outside that
  // span a window can stand on a neighbouring screen, and pulling it to this work area would move
  // it across.
  if (pos < workLo - 10 && pos >= -9) pos = workLo;
  if (pos + size > workHi + 10 && pos < screenSize + 10) pos = workHi - size;
  return pos;
}

QRect CentreExtractPanel(int clientWidth, int clientHeight, int panelWidth) {
  // The height follows the page between 230 and 600. A page of 800 x 700 with a panel of 560 gives
  // 560 x 600 at (120, 50); when the page is smaller than the panel, the corner stays at 0 rather
  // than going negative.
  const int height = std::clamp(clientHeight, 230, 600);
  return {std::max(0, (clientWidth - panelWidth) / 2), std::max(0, (clientHeight - height) / 2), panelWidth, height};
}

std::vector<ClipBorderSegment> ClipBorderSegments(const int32_t* lengths, int count, int width, int thumb) {
  std::vector<ClipBorderSegment> out;
  // An empty result tells RedrawClipBorders to hide the marks. It comes for missing lengths, a
  // width under 10 pixels, or a total under 100 ms, so the division by the total further down
  // never meets zero.
  if (lengths == nullptr || count <= 0 || width < 10) return out;
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += lengths[i];
  if (total < 100) return out;
  const int usable = width - thumb;
  float running = 0;
  int previous = 0;
  for (int i = 0; i < count; ++i) {
    running += static_cast<float>(lengths[i]);
    // The thumb's centre travels over the width less one thumb, so a border lies half a thumb
    // further right. Two equal clips with width 208 and thumb 8 meet at 100 + 4 = 104.
    int r = static_cast<int>(running / static_cast<float>(total) * static_cast<float>(usable)) + thumb / 2;
    // The last segment takes the other half thumb as well and so reaches the right edge: 200 + 4 +
    // 4 = 208 in the same case.
    if (i == count - 1) r += thumb / 2;
    // Gives a very short clip at least one pixel, without passing the right edge. Once the edge is
    // reached, the segments that follow have no width.
    r = std::min(std::max(r, previous + 1), width);
    out.push_back({previous, r, (i % 2) != 0});
    previous = r;
  }
  return out;
}

// Pads one space on both sides at a time until the text has at least 12 characters, so short tab
// names get similar widths: 6 characters become 12, and 11 become 13.
QString PadPreviewTabText(const QString& text) {
  QString out = text;
  while (out.size() <= 11) out = " " + out + " ";
  return out;
}

// --- construction -------------------------------------------------------------

TPreviewClipWin::TPreviewClipWin(QWidget* owner, PreviewPlayerSettings settings,
                                 std::shared_ptr<SITaskbarProgress> taskbar)
    : QDialog(owner), settings_(std::move(settings)), taskbar_(std::move(taskbar)),
      sourceInfo_(std::make_unique<KsMediaInfo>()), playInfo_(std::make_unique<KsMediaInfo>()) {
  // A caller may pass no taskbar object. The window then makes its own, and this has to happen
  // before extract_ is given the pointer.
  if (!taskbar_) taskbar_ = MakeTaskbarProgress();
  InstallMessageBoxPrompts(this, nullptr, &ShowMessage);
  AskSavePath = [this](const QString& folder, const QString& fileName, const QString& ext) {
    return AskOutputFile(this, folder, fileName, ext);
  };
  QFont font = this->font();
  SetDefaultUIFont(font);
  setFont(font);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  // A first lower limit, which PlaceWindow also applies; ModeSetup raises the width once the
  // button captions are known.
  setMinimumSize(550, 400);

  // The splitter hooks are shared with the main player: their state comes
  // back when the window goes.
  GetLavHookState(savedHookState_, kHookStateCount);
  extract_ = std::make_unique<SPreviewExtract>(this, taskbar_);
  // The window owns the media information and the extract only borrows it, so sourceInfo_ must
  // stay alive for as long as extract_ may run.
  extract_->SourceMediaInfo = sourceInfo_.get();
  extract_->OnLog = [this](const QString& text) { ExtractLog(text); };
  extract_->OnProgress = [this](int p) { ExtractProgress(p); };
  extract_->OnEnded = [this](bool ready, bool furtherPass) { ExtractEnded(ready, furtherPass); };
  InstallMessageBoxPrompts(this, &extract_->AskYesNo, nullptr, &extract_->AskError);

  // The order matters: BuildForm makes the widgets that SetupPlayer hands to the player and
  // SetTexts fills. LoadSettings needs the duration buttons, and UpdateButtons comes last so that
  // it sees the loaded choices.
  BuildForm();
  SetupPlayer();
  SetTexts();
  PlaceWindow();
  LoadSettings();
  UpdateButtons();
}

// The order of the teardown matters. Settings are read from widgets that still exist, the frame
// timer stops before the player it serves goes, and the input hooks, which were built on the raw
// player pointer, go before the player. The shared splitter state is put back last, when this
// window's player can no longer use it.
TPreviewClipWin::~TPreviewClipWin() {
  SaveSettings();
  VideoFrameTimer->stop();
  hooks_.reset();
  CloseMedia(0);
  // An exception leaving a destructor would end the program. Catching it here also lets the player
  // go and the shared hook state come back.
  try {
    extract_.reset();  // deletes its temporary files
  } catch (...) {
  }
  keyHolder_.reset();
  player_.reset();
  SetLavHookState(savedHookState_, kHookStateCount);
}

void TPreviewClipWin::BuildForm() {
  // Builds the pages and connects their signals. Widgets have Qt parents that delete them, so the
  // members are plain pointers. Most captions stay empty here, because SetTexts and ModeSetup fill
  // them.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  PageCtl = new QTabWidget(this);
  PageCtl->setDocumentMode(true);
  root->addWidget(PageCtl);
  TabMain = new QWidget;
  TabExtract = new QWidget;
  TabPlay = new QWidget;
  // The order of the pages fixes their indexes, and SetTexts names the pages by 1 and 2. The
  // English titles given here are replaced there.
  PageCtl->addTab(TabMain, QString());
  PageCtl->addTab(TabExtract, "Extract");
  PageCtl->addTab(TabPlay, "Play");

  // The extract page: a dark background with the centred white panel.
  {
    auto* l = new QVBoxLayout(TabExtract);
    l->setContentsMargins(0, 0, 0, 0);
    PanExtractBack = new QWidget(TabExtract);
    SetBackground(PanExtractBack, kDark);
    PanExtractBack->installEventFilter(this);
    l->addWidget(PanExtractBack);
    // This panel is in no layout. The event filter on the page behind it sets its geometry at each
    // resize, so without that filter it would never be centred.
    PanExtractMain = new QWidget(PanExtractBack);
    SetBackground(PanExtractMain, Qt::white);
    auto* ml = new QVBoxLayout(PanExtractMain);
    ml->setContentsMargins(12, 10, 12, 10);
    auto* top = new QHBoxLayout;
    ProgressBarExtract = new QProgressBar(PanExtractMain);
    ProgressBarExtract->setRange(0, 100);
    ProgressBarExtract->setTextVisible(false);
    ProgressBarExtract->setFixedHeight(16);
    ProgressExtractCap = new QLabel("0.0 %", PanExtractMain);
    // The fixed least width and the right alignment keep the bar from changing length as the
    // number gains digits.
    ProgressExtractCap->setMinimumWidth(60);
    ProgressExtractCap->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(ProgressBarExtract, 1);
    top->addWidget(ProgressExtractCap);
    ml->addLayout(top);
    StatusDetailExtract = new QPlainTextEdit(PanExtractMain);
    StatusDetailExtract->setReadOnly(true);
    StatusDetailExtract->setLineWrapMode(QPlainTextEdit::NoWrap);
    ml->addWidget(StatusDetailExtract, 1);
    PanExtractSelection = new QWidget(PanExtractMain);
    auto* sl = new QHBoxLayout(PanExtractSelection);
    sl->setContentsMargins(0, 2, 0, 2);
    // Builds one time with two pairs of arrows, the first for seconds and the second for
    // milliseconds, and writes the new labels into the members passed by address. The numbers
    // given to StepUpDown are 0 and 1 for the start, 2 and 3 for the end; the click handlers copy
    // them because they outlive this call.
    auto timePair = [&](QLabel** cap, QLabel** s, QLabel** ms, int secondsWhich, int msWhich) {
      *cap = new QLabel(PanExtractSelection);
      *s = new QLabel("0:00:00", PanExtractSelection);
      *ms = new QLabel(".000", PanExtractSelection);
      sl->addWidget(*cap);
      sl->addWidget(new StepArrows(PanExtractSelection, [this, secondsWhich](bool up) { StepUpDown(secondsWhich, up); }));
      sl->addWidget(*s);
      sl->addWidget(*ms);
      sl->addWidget(new StepArrows(PanExtractSelection, [this, msWhich](bool up) { StepUpDown(msWhich, up); }));
    };
    timePair(&ExtractStartCap, &ExtractStartTimeStrS, &ExtractStartTimeStrMS, 0, 1);
    sl->addSpacing(24);
    timePair(&ExtractEndCap, &ExtractEndTimeStrS, &ExtractEndTimeStrMS, 2, 3);
    sl->addStretch(1);
    ml->addWidget(PanExtractSelection);

    auto* bottom = new QHBoxLayout;
    ExtractDurationTypeGp = new QGroupBox(PanExtractMain);
    auto* gl = new QHBoxLayout(ExtractDurationTypeGp);
    // The button ids are the duration types themselves: 0 for the three short pieces, 1 for the
    // whole range. SelectedDurationType passes the id on unchanged, so the order of the buttons
    // must not change alone.
    durationButtons_ = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
      auto* b = new QRadioButton(ExtractDurationTypeGp);
      durationButtons_->addButton(b, i);
      gl->addWidget(b);
    }
    // Holds only until LoadSettings runs, which selects type 0 when no valid type is stored.
    durationButtons_->button(1)->setChecked(true);
    bottom->addWidget(ExtractDurationTypeGp, 1);
    ChkExtractAutoPlay = new QCheckBox(PanExtractMain);
    ChkExtractAutoPlay->setChecked(true);
    bottom->addWidget(ChkExtractAutoPlay);
    ml->addLayout(bottom);
    auto* buttons = new QHBoxLayout;
    // Push buttons in a QDialog are auto-default, so Enter would press one of them. Turning that
    // off leaves each action to a click or to the focused button.
    for (QPushButton** b : {&BtnExtractProduce, &BtnExtractStop, &BtnExtractPlay, &BtnExtractAddClip, &BtnExtractSave,
                            &BtnExtractClose}) {
      *b = new QPushButton(PanExtractMain);
      (*b)->setAutoDefault(false);
      buttons->addWidget(*b);
    }
    ml->addLayout(buttons);
    auto* about = new QHBoxLayout;
    AboutProductName = new QLabel(PanExtractMain);
    AboutProductName->setStyleSheet("color: #606060");
    HomeURL = new QLabel(QString::fromLatin1(kProductHomeUrl), PanExtractMain);
    HomeURL->setStyleSheet("color: #0000FF; text-decoration: underline");
    HomeURL->setCursor(Qt::PointingHandCursor);
    // A QLabel without link text sends no click signal, so the event filter watches for the mouse
    // release and opens the address.
    HomeURL->installEventFilter(this);
    about->addWidget(AboutProductName);
    about->addStretch(1);
    about->addWidget(HomeURL);
    ml->addLayout(about);
  }

  // The play page: video, then the dark play bar.
  {
    auto* l = new QVBoxLayout(TabPlay);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    ScrBoxVideo = new QScrollArea(TabPlay);
    ScrBoxVideo->setFrameShape(QFrame::NoFrame);
    ScrBoxVideo->setWidgetResizable(true);
    // Once the player has fitted the panel to the picture, the box keeps it
    // in the middle; a resize of the box fits the picture again.
    ScrBoxVideo->setAlignment(Qt::AlignCenter);
    SetBackground(ScrBoxVideo, Qt::black);
    ScrBoxVideo->installEventFilter(this);
    // The panel gets the address of frame_, so a new picture has to be stored in that same member
    // to be seen.
    PanVideo = new PreviewVideoPanel(ScrBoxVideo, &frame_);
    ScrBoxVideo->setWidget(PanVideo);
    PanVideo->installEventFilter(this);
    l->addWidget(ScrBoxVideo, 1);
    // This second bar stays out of sight here, yet it is in use: the player gets it as SeekBar2,
    // and the key holder fills it with its marks.
    Seek2Track = new TKsTrackBar(TabPlay);
    Seek2Track->SetColor(QColor(45, 45, 45));
    Seek2Track->SetColorFocusRect(QColor(45, 45, 45));
    Seek2Track->hide();

    PanPlayStateMain = new QWidget(TabPlay);
    PanPlayStateMain->setFixedHeight(33);
    SetBackground(PanPlayStateMain, kDark);
    auto* bar = new QHBoxLayout(PanPlayStateMain);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    auto whiteLabel = [](QWidget* parent, const QString& text) {
      auto* label = new QLabel(text, parent);
      label->setStyleSheet("color: white");
      return label;
    };
    PlayStateMsg = whiteLabel(PanPlayStateMain, "Stopped");
    PlayStateMsg->setFixedWidth(70);
    PlayStateMsg->setIndent(6);
    bar->addWidget(PlayStateMsg);
    auto toolButton = [](QWidget* parent, int icon) {
      auto* b = new QToolButton(parent);
      b->setIcon(PlayBarIcon(icon));
      b->setIconSize(QSize(28, 18));
      b->setFixedSize(36, 25);
      b->setAutoRaise(true);
      return b;
    };
    PanPlayBtnMainL = new QWidget(PanPlayStateMain);
    BtnPlaySelS2Sec = toolButton(PanPlayBtnMainL, 0);
    BtnPlaySelES3Sec = toolButton(PanPlayBtnMainL, 1);
    BtnPlaySelFull = toolButton(PanPlayBtnMainL, 2);
    bar->addWidget(PanPlayBtnMainL);
    // The children of this panel have no layout either; eventFilter places the strip and the bar
    // whenever the panel changes size.
    PanTrackbarM = new QWidget(PanPlayStateMain);
    SetBackground(PanTrackbarM, kDark);
    PanTrackbarM->installEventFilter(this);
    // The strip shows nothing itself. RedrawClipBorders takes its width as the measure for the
    // marks.
    PanTrackbarTspace = new QWidget(PanTrackbarM);
    ImageTrackbarClipLens = new QLabel(PanTrackbarM);
    ImageTrackbarClipLens->hide();
    SeekTrack = new TKsTrackBar(PanTrackbarM);
    SeekTrack->SetMax(10000);
    SeekTrack->SetColor(kDark);
    SeekTrack->SetColorFocusRect(kDark);
    // Flat, with the selection in the main window's purple.
    SeekTrack->SetCtl3D(false);
    SeekTrack->SetColorChlSelSpc1(QColor(0x9F, 0x3F, 0x7F));
    bar->addWidget(PanTrackbarM, 1);
    // The right panel has no layout: LayoutPlayButtons sets the places of its label and buttons,
    // and the panel's width, from what is visible in the current mode.
    PanPlayBtnMainR = new QWidget(PanPlayStateMain);
    CurrentTimeCap = whiteLabel(PanPlayBtnMainR, "0:00:00.000");
    BtnPlayAddClip = toolButton(PanPlayBtnMainR, 3);
    BtnPlaySave = toolButton(PanPlayBtnMainR, 4);
    BtnPlayClose = toolButton(PanPlayBtnMainR, 5);
    bar->addWidget(PanPlayBtnMainR);
    l->addWidget(PanPlayStateMain);
  }

  // Every tab is hidden; the extract production shows Extract and Play.
  for (int i = 0; i < PageCtl->count(); ++i) PageCtl->setTabVisible(i, false);
  PageCtl->setCurrentWidget(TabMain);

  // These timers are single-shot: each start gives one tick, and whoever wants another must start
  // the timer again.
  auto timer = [this](int interval) {
    auto* t = new QTimer(this);
    t->setInterval(interval);
    t->setSingleShot(true);
    return t;
  };
  FirstTimer = timer(20);
  PlayPosTimer = timer(300);
  ChkPlayEndTimer = timer(50);
  NextFrameStopTimer = timer(350);
  // The 20 ms are the delay the extract expects its owner to keep between the end of a run and the
  // further pass it asked for.
  ReWorkTimer = timer(20);
  // Unlike the others this one repeats, so it goes on calling UpdateVideoFrame until something
  // stops it. The destructor does so before the player is released.
  VideoFrameTimer = new QTimer(this);
  VideoFrameTimer->setObjectName(QStringLiteral("VideoFrameTimer"));
  VideoFrameTimer->setInterval(20);
  connect(FirstTimer, &QTimer::timeout, this, [this] { FirstTimerTick(); });
  connect(PlayPosTimer, &QTimer::timeout, this, [this] { PlayPosTick(); });
  connect(ChkPlayEndTimer, &QTimer::timeout, this, [this] { ChkPlayEndTick(); });
  connect(NextFrameStopTimer, &QTimer::timeout, this, [this] { NextFrameStopTick(); });
  // A further pass runs the same extract again, started as the user's own
  // (not auto-started); a window that has gone starts none.
  connect(ReWorkTimer, &QTimer::timeout, this, [this] { StartExtract(false, ExtractType(), false, true); });
  connect(this, &QDialog::finished, ReWorkTimer, &QTimer::stop);
  connect(VideoFrameTimer, &QTimer::timeout, this, [this] { UpdateVideoFrame(); });

  connect(PageCtl, &QTabWidget::currentChanged, this, [this](int) { PageChanged(); });
  connect(BtnPlaySelS2Sec, &QToolButton::clicked, this, [this] { PlayRange(0); });
  connect(BtnPlaySelES3Sec, &QToolButton::clicked, this, [this] { PlayRange(1); });
  connect(BtnPlaySelFull, &QToolButton::clicked, this, [this] { PlayRange(2); });
  connect(BtnExtractProduce, &QPushButton::clicked, this, [this] { StartExtract(false, SelectedDurationType()); });
  connect(BtnExtractStop, &QPushButton::clicked, this, [this] { StopExtract(); });
  // The tab widget signals a change only when the page really changes. The direct call covers the
  // other case, so PageChanged can run twice for one click and must allow for that.
  connect(BtnExtractPlay, &QPushButton::clicked, this, [this] {
    PageCtl->setCurrentWidget(TabPlay);
    PageChanged();
  });
  // Both close buttons pause the player first. CloseWindow then does nothing while a run is under
  // way, so the playback is halted but the window stays.
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(BtnExtractClose), static_cast<QAbstractButton*>(BtnPlayClose)})
    connect(b, &QAbstractButton::clicked, this, [this] {
      if (player_) player_->Pause(false);
      CloseWindow();
    });
  for (QAbstractButton* b :
       {static_cast<QAbstractButton*>(BtnExtractAddClip), static_cast<QAbstractButton*>(BtnPlayAddClip)})
    connect(b, &QAbstractButton::clicked, this, [this] { AddClipAndClose(); });
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(BtnExtractSave), static_cast<QAbstractButton*>(BtnPlaySave)})
    connect(b, &QAbstractButton::clicked, this, [this] { Save(); });
  // idClicked comes from a user's click and not from setChecked, so loading the settings or
  // filling the texts never stops a run. A click does, because the running extract belongs to the
  // former choice.
  connect(durationButtons_, &QButtonGroup::idClicked, this, [this](int) {
    if (Producing()) StopExtract();
    UpdateButtons();
  });
  SeekTrack->OnChange = [this](TKsTrackBar* bar) { RunAsUserMove(bar, [this] { SeekTrackChanged(); }); };
}

void TPreviewClipWin::SetupPlayer() {
  // Needs the finished form, since the player is given its labels, panels and bars. The caller's
  // settings are copied in afterwards, and the objects that work on the player are made last.
  player_ = std::make_unique<SDXMediaPlayClass>(1);
  SDXMediaPlayClass* p = player_.get();
  // Both players read and change the same per-format filter choices.
  if (settings_.FilterChoice) p->FilterChoice = settings_.FilterChoice;
  p->PositionLabel = CurrentTimeCap;
  p->StatusLabel = PlayStateMsg;
  p->VideoScrollBox = ScrBoxVideo;
  p->VideoPanel = PanVideo;
  p->SeekBar = SeekTrack;
  p->SeekBar2 = Seek2Track;
  CloseMedia(0);
  p->AutoPlay = false;
  p->ZoomPercent = 9998;
  p->StatusShowsFileName = false;
  p->AudioStreamChoice = 0;
  p->Volume = settings_.Volume;
  p->Muted = settings_.Muted;
  p->AudioDeviceIndex = settings_.AudioDeviceIndex;
  // The oldest renderers give way to the current one.
  p->RendererWanted = settings_.RendererWanted <= 4099 ? 4112 : settings_.RendererWanted;
  p->RotateModeOn = settings_.RotateModeOn;
  p->RotateMode = settings_.RotateMode;
  p->FlipMode = settings_.FlipMode;
  p->MirrorMode = settings_.MirrorMode;
  p->AspectRatioMode = settings_.AspectRatioMode;
  p->KeepAspect = settings_.KeepAspect != 0 ? 1 : 0;
  // The colour controls take effect when the renderer is built.
  p->Brightness = std::clamp(settings_.Brightness, 0, 200);
  // A stored value outside the range goes to the nearer limit, so 250 becomes 200 and -5 becomes
  // 0.
  p->Contrast = std::clamp(settings_.Contrast, 0, 200);
  p->Hue = std::clamp(settings_.Hue, 0, 200);
  p->Saturation = std::clamp(settings_.Saturation, 0, 200);
  p->ProcAmpState = 0;
  p->LoadSubtitleFilter = settings_.LoadSubtitleFilter;
  p->OnStateChange = [this](SDXMediaPlayClass*, int32_t state) { OnPlayerState(state); };
  // The position times 1000 is cut to a whole number after adding 0.4, so a fraction from about
  // 0.6 counts up: 1234.7 gives 1235, 1234.5 gives 1234. The test is needed because the key holder
  // is made after this callback is set and released before the player.
  p->OnSeeked = [this](SDXMediaPlayClass*) {
    if (keyHolder_) keyHolder_->FillTrackBar(static_cast<int32_t>(player_->LastPosition * 1000 + 0.4));
  };
  p->OnKeyNextFrame = [this](SDXMediaPlayClass*) { OnNextFrameKey(); };
  // The hooks take the bare player pointer, so they have to be released first whenever the player
  // is.
  hooks_ = std::make_unique<PlayerInputHooks>(p, SeekTrack, Seek2Track, PanVideo);
  // The setting says reversed and the hook wants forward, hence the negation.
  hooks_->WheelForward = !settings_.MouseWheelReverse;
  keyHolder_ = std::make_unique<SDXMediaSeekKeyClass>();
  keyHolder_->TrackBar = Seek2Track;
}

void TPreviewClipWin::SetTexts() {
  // Only pages 1 and 2 get a name, since page 0 is never shown. The method leaves the chosen
  // duration type as it was, so it can run again after the language has changed.
  PageCtl->setTabText(1, PadPreviewTabText(L("Orve1", "Production")));
  PageCtl->setTabText(2, PadPreviewTabText(L("Base", "Player")));
  BtnExtractProduce->setText(L("Orve1", "Produce"));
  BtnExtractStop->setText(L("Base", "Stop"));
  BtnExtractPlay->setText(L("Base", "Play"));
  BtnExtractClose->setText(L("Base", "Close"));
  ExtractStartCap->setText(L("Base", "Start") + " :");
  ExtractEndCap->setText(L("Base", "End") + " :");
  BtnPlaySelS2Sec->setToolTip(L("Base", "Start") + " 2 " + L("Orve2", "Sec"));
  BtnPlaySelES3Sec->setToolTip(L("Base", "End") + " ~ " + L("Base", "Start") + " 3 " + L("Orve2", "Sec"));
  BtnPlaySelFull->setToolTip(L("Base", "Selection") + " " + L("Base", "Initialization"));
  BtnPlayClose->setToolTip(BtnExtractClose->text());
  ExtractDurationTypeGp->setTitle(L("Base", "Duration"));
  {
    // The id is -1 when no button is checked; the first button is then selected. Signals of the
    // group are held back so that refilling the texts does not look like a choice.
    const int kept = durationButtons_->checkedId();
    QSignalBlocker block(durationButtons_);
    durationButtons_->button(0)->setText(L("Base", "Start") + "/" + L("Base", "End") + "/" + L("Base", "Start") + " 5 " +
                                         L("Orve2", "Sec"));
    durationButtons_->button(1)->setText(L("Base", "Start") + " ~ " + L("Base", "End"));
    durationButtons_->button(kept >= 0 ? kept : 0)->setChecked(true);
  }
  ChkExtractAutoPlay->setText(L("Base", "Auto") + " " + L("Base", "Play"));
  ChkExtractAutoPlay->setToolTip(ChkExtractAutoPlay->text());
  AboutProductName->setText(GetProductTitle(true));
}

void TPreviewClipWin::LoadSettings() {
  SettingsKey key;
  // The defaults stand when the key cannot be opened. Otherwise each value falls back alone, so a
  // duration type above 1 becomes 0 without touching the other two.
  uint32_t type = 0, autoPlay = 1, maximized = 0;
  if (key.Open(SettingsRoot::CurrentUser, kSettingsPath, true)) {
    if (!key.ReadDword(kDurationTypeValue, &type) || type > 1) type = 0;
    if (!key.ReadDword(kAutoPlayValue, &autoPlay)) autoPlay = 1;
    if (!key.ReadDword(kMaximizedValue, &maximized)) maximized = 0;
  }
  SelectDurationType(static_cast<int>(type));
  ChkExtractAutoPlay->setChecked(autoPlay != 0);
  // Only remembered here; the window is maximized in showEvent, at its first show.
  maximizedSetting_ = maximized != 0;
}

void TPreviewClipWin::SaveSettings() {
  SettingsKey key;
  // A key that cannot be opened drops the settings silently, which suits the call from the
  // destructor, where nothing could be asked or shown.
  if (!key.Open(SettingsRoot::CurrentUser, kSettingsPath, true)) return;
  key.WriteDword(kDurationTypeValue, static_cast<uint32_t>(std::max(0, SelectedDurationType())));
  key.WriteDword(kAutoPlayValue, ChkExtractAutoPlay->isChecked() ? 1 : 0);
  key.WriteDword(kMaximizedValue, isMaximized() ? 1 : 0);
}

void TPreviewClipWin::SelectDurationType(int type) {
  // An id without a button gives null and leaves the present choice as it is.
  if (QAbstractButton* b = durationButtons_->button(type)) b->setChecked(true);
}

// With no button checked the group answers -1, and callers get type 0 instead of a negative
// number.
int TPreviewClipWin::SelectedDurationType() const { return std::max(0, durationButtons_->checkedId()); }

void TPreviewClipWin::PlaceWindow() {
  // The owner may be a widget inside the main window, so its top-level window is taken. Without an
  // owner the primary screen's work area serves as the frame to centre on.
  QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect desktop = screen->virtualGeometry();
  const QRect work = screen->availableGeometry();
  const QRect full = screen->geometry();
  const QRect owner = main ? main->frameGeometry() : work;
  const QSize size = PreviewWindowSize(full.width(), full.height(), owner.width(), owner.height());
  // The computed size can fall below the window's minimum, for example when the main window is
  // small: a height of 400 gives 340, which is raised to 400. The centring that follows relies on
  // the final size.
  resize(std::max(size.width(), 550), std::max(size.height(), 400));
  const int left = owner.left() + (owner.width() - width()) / 2;
  const int top = owner.top() + (owner.height() - height()) / 2;
  // QRect::right() and bottom() name the last pixel inside, so a width of 1920 from 0 gives 1919.
  // Adding 1 makes the exclusive bound that KeepPreviewOnScreen works with.
  move(KeepPreviewOnScreen(left, width(), desktop.left(), desktop.right() + 1, work.left(), work.right() + 1,
                           full.width()),
       KeepPreviewOnScreen(top, height(), desktop.top(), desktop.bottom() + 1, work.top(), work.bottom() + 1,
                           full.height()));
}

void TPreviewClipWin::LayoutPlayButtons() {
  // Mode 0 plays a file that is already finished, so there is nothing to save or to add as a clip,
  // and the range over the cut has no button.
  const bool output = PreviewMode == 0;
  BtnPlaySave->setVisible(!output);
  BtnPlayAddClip->setVisible(!output);
  BtnPlaySelES3Sec->setVisible(!output);
  BtnExtractSave->setVisible(!output);
  BtnExtractAddClip->setVisible(!output);
  int x = 5;
  bool first = true;
  for (QToolButton* b : {BtnPlaySelS2Sec, BtnPlaySelES3Sec, BtnPlaySelFull}) {
    // isHidden() tells whether the button itself was hidden. isVisible() would be false for all of
    // them before the window is first shown, and the row would come out empty.
    if (b->isHidden()) continue;
    b->move(x, 4);
    // The gap is 10 after the first button and 5 after the others. With buttons 36 wide they stand
    // at 5, 51 and 92 and the panel becomes 133 wide; with the middle one hidden, at 5 and 51 with
    // a width of 92.
    x += b->width() + (first ? 10 : 5);
    first = false;
  }
  PanPlayBtnMainL->setFixedWidth(x);
  // The time label fills the space before the buttons of the right panel.
  CurrentTimeCap->setGeometry(8, 0, 140, 33);
  // Starts just past the time label, which ends at 148. Three buttons stand at 150, 191 and 232,
  // and the panel is 278 wide; the close button alone gives 196.
  int rx = 150;
  for (QToolButton* b : {BtnPlayAddClip, BtnPlaySave, BtnPlayClose}) {
    if (b->isHidden()) continue;
    b->move(rx, 4);
    rx += b->width() + 5;
  }
  PanPlayBtnMainR->setFixedWidth(rx + 5);
  // These start disabled, and ModeSetup calls UpdateButtons right after this method to set their
  // state. The close button is left out and keeps working.
  for (QToolButton* b : {BtnPlaySelS2Sec, BtnPlaySelES3Sec, BtnPlaySelFull, BtnPlayAddClip, BtnPlaySave})
    b->setEnabled(false);
}

// --- mode entries ---------------------------------------------------------------

void TPreviewClipWin::PreviewClipList(const QString& file, int64_t pixelCount, int count, const int32_t* lengths) {
  PreviewMode = 0;
  SourceFile = file;
  PixelCount = pixelCount;
  // No range can be edited in this mode, and ModeSetup hides the row of times. The fields get 0 to
  // 1 ms so that nothing of an earlier range remains.
  DurationMs = 1;
  StartMs = OrigStart = ProducedStart = 0;
  EndMs = OrigEnd = ProducedEnd = 1;
  ClipLengthCount = 0;
  // A null pointer simply leaves the list empty, and the seek bar then shows no border marks. The
  // capacity goes along with each length because ClipLengths is a fixed array.
  for (int i = 0; lengths && i < count; ++i) AddProducedLength(ClipLengths, &ClipLengthCount, kMaxClipLengths, lengths[i]);
  ModeSetup();
}

void TPreviewClipWin::PreviewSelection(const QString& file, int64_t pixelCount, int32_t durationMs, int32_t startMs,
                                       int32_t endMs) {
  PreviewMode = 1;
  SourceFile = file;
  PixelCount = pixelCount;
  DurationMs = durationMs;
  // The current, original and produced copies of the range start out equal. All fields have to be
  // set before ModeSetup, which reads them for the caption and the time labels.
  StartMs = OrigStart = ProducedStart = startMs;
  EndMs = OrigEnd = ProducedEnd = endMs;
  ModeSetup();
}

void TPreviewClipWin::PreviewClip(int64_t pixelCount, SClipItem* clip) {
  // Without a clip nothing changes, not even the mode. Otherwise the window keeps the bare
  // pointer, so the clip has to outlive the preview's use of it.
  if (!clip) return;
  PreviewMode = 2;
  Clip = clip;
  SourceFile = clip->FileName();
  PixelCount = pixelCount;
  DurationMs = clip->TotalTime();
  StartMs = OrigStart = ProducedStart = clip->StartTime();
  EndMs = OrigEnd = ProducedEnd = clip->EndTime();
  ModeSetup();
}

void TPreviewClipWin::ModeSetup() {
  QString addClip;
  if (PreviewMode == 0) {
    CaptionBase = JoinLangWords(L("Base", "Play"), L("Base", "Output") + " " + L("Base", "File")) + " : " +
                  ExtractFileName(SourceFile);
    PanExtractSelection->hide();
    // The numbers are those the play buttons pass to PlayRange: 2 is the whole file, 1 the end cut
    // running into the start cut. Mode 0 hides the button for 1, so it begins with 2.
    LastPlayRange = 2;
  } else if (PreviewMode == 1) {
    CaptionBase = JoinLangWords(L("Orve2", "Preview"), L("Base", "Selection"));
    BtnExtractSave->setText(L("Base", "Save") + ", " + L("Base", "Close") + " ...");
    // AddClipMode 1 names the insert mode in the caption; the play bar shows the same choice by
    // its icon further down.
    addClip = settings_.AddClipMode == 1
                  ? JoinLangWords(L("Base", "Add"), L("Orve1", "Clip")) + " (" + L("S1601", "InsertN") + " " +
                        L("Base", "Mode") + ")" + ", " + L("Base", "Close")
                  : JoinLangWords(L("Base", "Add"), L("Orve1", "Clip")) + ", " + L("Base", "Close");
    LastPlayRange = 1;
  } else {
    CaptionBase = JoinLangWords(L("Orve2", "Preview"), L("Base", "Selected") + " " + L("Orve1", "Clip"));
    BtnExtractSave->setText(L("Base", "Save") + ", " + JoinLangWords(L("Base", "Modify"), L("Orve1", "Clip")) + " ...");
    addClip = JoinLangWords(L("Base", "Modify"), L("Orve1", "Clip")) + ", " + L("Base", "Close");
    LastPlayRange = 1;
  }
  // The captions must be in place before the width is measured, because the panel's minimum size
  // depends on them. In mode 0 this text is empty and LayoutPlayButtons hides the button.
  BtnExtractAddClip->setText(addClip);
  // The window never gets narrower than the extract panel's buttons need, so
  // no caption is cut.
  setMinimumWidth(std::max(550, ExtractPanelWidth()));
  setWindowTitle(CaptionBase);
  UpdateRangeLabels();
  BtnPlaySave->setToolTip(BtnExtractSave->text());
  BtnPlayAddClip->setToolTip(addClip);
  // The add-clip button shows which way a clip is added, in every mode.
  BtnPlayAddClip->setIcon(PlayBarIcon(settings_.AddClipMode == 1 ? 6 : 3));
  // LayoutPlayButtons switches the play and clip buttons off, so UpdateButtons has to come after
  // it.
  LayoutPlayButtons();
  UpdateButtons();
}

int TPreviewClipWin::ExtractPanelWidth() const {
  // Both the window's minimum width and the placing of the panel use this value, so the panel fits
  // into the narrowest window.
  return std::max(kExtractPanelWidth, PanExtractMain->minimumSizeHint().width());
}

void TPreviewClipWin::UpdateRangeLabels() {
  ExtractStartTimeStrS->setText(FormatTimeHMS(StartMs));
  ExtractStartTimeStrMS->setText(FormatMsecFraction(StartMs));
  ExtractEndTimeStrS->setText(FormatTimeHMS(EndMs));
  ExtractEndTimeStrMS->setText(FormatMsecFraction(EndMs));
}

// --- showing and closing -----------------------------------------------------------

void TPreviewClipWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events come again, for instance when a minimized window returns. The flag makes sure that
  // the file is opened or produced only for the first one.
  if (!firstShow_) return;
  firstShow_ = false;
  if (maximizedSetting_) setWindowState(windowState() | Qt::WindowMaximized);
  // The work waits for a timer tick so that this event can finish and the window can appear first.
  FirstTimer->start();
}

void TPreviewClipWin::FirstTimerTick() {
  FirstTimer->stop();
  // Paints at once instead of through the event queue, so the window is drawn before opening or
  // producing takes up the thread.
  repaint();
  if (PreviewMode == 0) {
    OpenAndPlay(SourceFile);
  } else {
    // The first argument marks an automatic start, unlike the button and the further pass, which
    // give false.
    StartExtract(true, SelectedDurationType());
  }
}

void TPreviewClipWin::CloseWindow() {
  // A run has to be stopped first, so the call is ignored meanwhile. Otherwise done() ends a modal
  // exec and sends finished, which also stops a waiting further pass.
  if (Producing()) return;
  done(QDialog::Accepted);
  // A window shown without exec closes too.
  close();
}

void TPreviewClipWin::closeEvent(QCloseEvent* event) {
  // Stopping only asks the run to end and does not wait, so the window cannot go yet. This close
  // is refused, and the user closes again when the run is over.
  if (Producing()) {
    StopExtract();
    event->ignore();
    return;
  }
  // The media is closed while the form still stands, then the information about the played file is
  // cleared.
  CloseMedia(0);
  playInfo_->Clear();
  QDialog::closeEvent(event);
}

void TPreviewClipWin::reject() {
  // Esc: stops a run, else closes.
  if (Producing()) {
    StopExtract();
    return;
  }
  // QDialog::closeEvent calls reject() for a visible window too, and by then CloseMedia has run,
  // so Pause must cope with a player that has nothing open.
  if (player_) player_->Pause(false);
  QDialog::reject();
}

// Passes everything on. QDialog turns Esc into reject(), which is where a run is stopped.
void TPreviewClipWin::keyPressEvent(QKeyEvent* event) { QDialog::keyPressEvent(event); }

bool TPreviewClipWin::event(QEvent* event) {
  // A wheel turn no control took goes to the seek bar when it has the focus.
  if (event->type() == QEvent::Wheel && SeekTrack && SeekTrack->hasFocus()) {
    // The event holds coordinates of this window, so a copy is made with the position mapped into
    // the bar; the turn, buttons and phase stay the same. sendEvent delivers it before returning,
    // which is why a local object is enough.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPointF at = SeekTrack->mapFromGlobal(wheel->globalPosition());
    QWheelEvent routed(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                       wheel->modifiers(), wheel->phase(), wheel->inverted());
    QApplication::sendEvent(SeekTrack, &routed);
    return true;
  }
  return QDialog::event(event);
}

void TPreviewClipWin::RelayoutVideo() {
  // The resize reaches the filter before the box has fitted its viewport,
  // and the layout measures the viewport: it runs once the event is through
  // (resizes in a row give one layout), never inside a layout under way.
  if (videoRelayoutPending_) return;
  videoRelayoutPending_ = true;
  // Passing the window as context drops the call if the window is destroyed first. The flag is
  // cleared before the layout runs, so a resize that comes during it can queue another.
  QTimer::singleShot(0, this, [this] {
    videoRelayoutPending_ = false;
    SDXMediaPlayClass* p = player_.get();
    // Without an opened file or a picture wider than one pixel there is nothing to fit; the
    // request is dropped.
    if (!p || !p->IsOpened() || p->VideoWidth <= 1) return;
    // A layout already under way must not be entered again, so the request is repeated 50 ms
    // later, as often as needed.
    if (p->InLayout) {
      QTimer::singleShot(50, this, [this] { RelayoutVideo(); });
      return;
    }
    p->LayoutVideo(-1, -1);
  });
}

// Handles the widgets that have no layout or click signal of their own. Resize events are acted on
// and then passed along, while releases on the link and on the video end here with true.
bool TPreviewClipWin::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PanExtractBack && event->type() == QEvent::Resize) {
    // A page narrower than the panel gets a panel of the page's own width, so its right side is
    // not cut off.
    PanExtractMain->setGeometry(CentreExtractPanel(PanExtractBack->width(), PanExtractBack->height(),
                                                   std::min(ExtractPanelWidth(), PanExtractBack->width())));
  } else if (watched == PanTrackbarM && event->type() == QEvent::Resize) {
    const int w = PanTrackbarM->width();
    // The strip takes the top 3 pixels and the bar starts at 6, which leaves it 27 of the 33 in
    // the play bar. The marks are redrawn last because they are measured from the strip's new
    // width.
    PanTrackbarTspace->setGeometry(0, 0, w, 3);
    SeekTrack->setGeometry(0, 6, w, PanTrackbarM->height() - 6);
    RedrawClipBorders();
  } else if (watched == ScrBoxVideo && event->type() == QEvent::Resize) {
    RelayoutVideo();
  } else if (watched == HomeURL && event->type() == QEvent::MouseButtonRelease) {
    // Starting the browser can take a moment. Override cursors are stacked, so every set needs its
    // restore, or the wait cursor would stay.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QDesktopServices::openUrl(QUrl(HomeURL->text()));
    QApplication::restoreOverrideCursor();
    return true;
  } else if (watched == PanVideo && event->type() == QEvent::MouseButtonRelease) {
    // A click on the picture switches between pause and play; with no file open it is taken and
    // does nothing.
    if (player_ && player_->IsOpened()) {
      if (player_->IsPlaying()) {
        player_->Pause(false);
      } else {
        player_->Play();
      }
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// --- the clip-border marks above the seek bar ----------------------------------------

void TPreviewClipWin::RedrawClipBorders() {
  // A negative value means the bar has no measure to give yet, and 8 pixels are used in its place,
  // for the channel's edge as for the thumb.
  const int left = SeekTrack->ChannelLeft >= 0 ? SeekTrack->ChannelLeft : 8;
  const int thumb = SeekTrack->ThumbWidth >= 0 ? SeekTrack->ThumbWidth : 8;
  SeekTrack->SetTickOffset(thumb / 2);
  // The channel is inset by the same amount on both sides. A strip of 400 with an edge of 8 leaves
  // 384, and with a thumb of 8 two equal clips meet at 188 + 4 = 192.
  const int width = PanTrackbarTspace->width() - 2 * left;
  const auto segments = ClipBorderSegments(ClipLengths, ClipLengthCount, width, thumb);
  if (segments.empty()) {
    ImageTrackbarClipLens->hide();
    return;
  }
  // Segments exist only for a width of at least 10, so the image always has a valid size here.
  QImage img(width, 3, QImage::Format_ARGB32);
  img.fill(kDark);
  QPainter p(&img);
  // Neighbouring clips alternate between green and ochre, starting with green, the colours the
  // range icons use for the start and end cuts.
  for (const ClipBorderSegment& s : segments)
    p.fillRect(s.from, 0, s.to - s.from, 3, s.odd ? QColor(195, 156, 0) : QColor(0, 136, 0));
  // The painter has to let go of the image before it is turned into a pixmap.
  p.end();
  ImageTrackbarClipLens->setGeometry(left, 4, width, 3);
  ImageTrackbarClipLens->setPixmap(QPixmap::fromImage(img));
  ImageTrackbarClipLens->show();
  // The marks cover rows 4 to 6 and the bar begins at row 6, so the label must lie in front or the
  // bar would hide its last row.
  ImageTrackbarClipLens->raise();
}

}  // namespace orv

// The meta-object of this file's class, compiled here rather than in one
// shared object, so that a program linking this library takes it only when
// it uses the class.
#include "moc_PreviewWin.cpp"
