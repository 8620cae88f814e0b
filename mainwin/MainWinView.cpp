// The View tab (colour controls, rotation, flip, mirror, aspect ratio,
// colour formats, letterbox, the volume bars), dragging a zoomed video
// around, full screen through the background window, the player calls
// these controls make and the player notices they show, and the view (these
// controls, the panes, the zoom and where the picture lies) kept across a
// restart.
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>

#include "controls/KestMixer.h"
#include "controls/KsTrackBar.h"
#include "foundation/Elevation.h"
#include "mainwin/FullScrBgWin.h"
#include "mainwin/MainWin.h"
#include "mainwin/ViewMath.h"
#include "platform/SettingsStore.h"
#include "player/PlayerLayout.h"
#include "player/PlayerSplitterHooks.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// The order is a contract: SetColorControls takes the four positions as brightness, contrast, hue,
// saturation, index 2 selects the hue form of the label, and the first bar is the one the default
// button and the restore use to trigger a send. kColourLabels must keep the same order.
const char* const kColourBars[] = {"TrackBarVBrightness", "TrackBarVContrast", "TrackBarVHue", "TrackBarVSaturation"};
const char* const kColourLabels[] = {"LabelPosVBrightness", "LabelPosVContrast", "LabelPosVHue",
                                     "LabelPosVSaturation"};
// The index of a button goes to RotationForButton and RotateCounterpart, so a reordering here has
// to be matched there. The neutral button N must stay last, because the default button presses
// entry kRotateButtonCount - 1.
const char* const kRotateButtons[kRotateButtonCount] = {"Btn_Rotate_R", "Btn_Rotate_MR", "Btn_Rotate_ML",
                                                        "Btn_Rotate_L", "Btn_Rotate_F",  "Btn_Rotate_M",
                                                        "Btn_Rotate_FM", "Btn_Rotate_N"};
const std::pair<const char*, uint32_t> kFormatBoxes[] = {
    {"ChkRotate_RGB", kFormatRgb}, {"ChkRotate_NV12", kFormatNv12}, {"ChkRotate_YV12", kFormatYv12},
    {"ChkRotate_YUY2", kFormatYuy2}};
// Present and nonzero only between a save and the next load. Without it LoadViewSettings leaves
// the controls as they were built.
const QString kViewMarker = QStringLiteral("VwSet");
const QString kViewAspect = QStringLiteral("VwAspect");
const QString kViewFilePane = QStringLiteral("VwPane"), kViewClipStrip = QStringLiteral("VwStrip");
// Values are stored under "Vw" plus the name, so the order here is free, but renaming a check box
// loses its stored state.
const char* const kViewFormats[] = {"ChkRotate_RGB", "ChkRotate_YUY2", "ChkRotate_NV12", "ChkRotate_YV12"};

// An event filter that hands the events of the objects it watches to a function.
class EventHook : public QObject {
 public:
  // What fn returns becomes the filter's answer: true stops the event before the watched object
  // sees it, false lets it through. The hook is deleted with its parent, so whatever fn captures
  // must live at least that long.
  EventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> fn) : QObject(parent), fn_(std::move(fn)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override { return fn_(watched, e); }

 private:
  std::function<bool(QObject*, QEvent*)> fn_;
};

// The object name is more than a label: the handlers find their buttons with findChild by this
// name and compare them with the sender.
QToolButton* SpeedButton(QWidget* parent, const char* name, const QString& text, const QString& hint) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(text);
  b->setToolTip(hint);
  b->setAutoRaise(true);
  return b;
}

}  // namespace

// Fills the table through which the view handlers reach the player. The handlers below test both
// the player and the entry before a call, so an entry left empty turns that action into nothing
// instead of a crash.
void TORVEWin::BindViewPlayerCalls() {
  ViewPlayerCalls& c = playerCalls_;
  c.ApplyVolume = [](SDXMediaPlayClass* p) { p->ApplyVolume(); };
  c.ApplyMute = [](SDXMediaPlayClass* p) { p->ApplyMute(true); };
  c.ShowPlayerVolume = [](SDXMediaPlayClass* p) { p->ShowPlayerVolume(); };
  c.ShowWaveVolume = [](SDXMediaPlayClass* p, int32_t percent) { p->ShowWaveVolume(percent); };
  c.SetColorControls = [](SDXMediaPlayClass* p, int32_t b, int32_t ct, int32_t h, int32_t s) {
    p->SetColorControls(b, ct, h, s);
  };
  // The player hands the turn and the formats to the video transform filter
  // (linking it on a user's change) or keeps them for the next build.
  c.SetRotation = [](SDXMediaPlayClass* p, bool rotate, int32_t mode, bool user, int32_t aspect, bool mirror, bool flip) {
    // Mirror and flip change places here: the table passes mirror before flip, the player takes
    // flip before mirror. Both are plain flags, so the compiler would not notice a mix-up.
    p->SetRotation(rotate ? 1 : 0, mode, flip ? 1 : 0, mirror ? 1 : 0, aspect, user);
  };
  c.SetRotateFormats = [](SDXMediaPlayClass* p, uint32_t mask) { p->SetRotateFormats(mask); };
  c.SetKeepAspect = [](SDXMediaPlayClass* p, bool on) { p->SetKeepAspect(on ? 1 : 0); };
  c.LayoutVideo = [](SDXMediaPlayClass* p, double c1, double c2) { p->LayoutVideo(c1, c2); };
  // The player's call has no result of its own; the true tells the caller that both centre values
  // were filled in.
  c.GetScrollCentre = [](SDXMediaPlayClass* p, double* c1, double* c2) {
    p->GetScrollCentre(c1, c2);
    return true;
  };
  c.UseLargeVideoMode = [](SDXMediaPlayClass* p) { return p->UseLargeVideoMode(); };
  c.PlaceVideoWindow = [](SDXMediaPlayClass* p) { p->PlaceVideoWindow(p->VideoPanel, false); };
  // Turns the player's refusal code into a bool: true means the rate was refused, not that it was
  // applied.
  c.ApplyRate = [](SDXMediaPlayClass* p) {
    int32_t refused = 0;
    p->ApplyRate(true, &refused);
    return refused != 0;
  };
  c.ShowRateOsd = [](SDXMediaPlayClass* p) { p->ShowRateOsd(); };
  c.Reopen = [](SDXMediaPlayClass* p) { p->Reopen(); };
  c.GetSkipState = [](SDXMediaPlayClass* p, bool* f1, bool* f2) { GetLavSkipState(p, f1, f2); };
  c.ApplySkipOptions = [](SDXMediaPlayClass* p, bool always4, bool allow4, bool allow2) {
    ApplyLavSkipOptions(p, 1, always4 ? 1 : 0, allow4 ? 1 : 0, allow2 ? 1 : 0);
  };
  // The one entry that takes no player, so it can be used while none exists.
  c.OpenUrl = [](const QString& url) { ShellExecuteAsUser(url, QString(), QString(), true); };
  c.GetRendererClsid = [](SDXMediaPlayClass* p, int32_t code) { return p->GetRendererClsid(code); };
  // Answers null while the player has no FilterChoice, so callers have to check the result.
  c.FilterChoice = [](SDXMediaPlayClass* p) -> SDXFilterManualLinkClass* {
    return p->FilterChoice ? p->FilterChoice->Link() : nullptr;
  };
}

namespace {

// The background window as the player drives it.
class FullScreenHost : public PlayerFullScreenWindow {
 public:
  // A thin handle that does not own the window. The player may destroy it freely, and the window
  // stays for the next full screen.
  explicit FullScreenHost(TFullScrBgWin* win) : win_(win) {}
  void SetKeyTarget(QWidget* target) override {
    if (win_) win_->KeyTargetWnd = target;
  }
  void SetForceForegroundOnce(bool once) override {
    if (win_) win_->HostsVideoPanel = once;
  }
  void ShowAndUpdate() override {
    if (!win_) return;
    // repaint draws at once instead of waiting for the event loop, so the background is painted
    // before the player carries on with its next step.
    win_->showFullScreen();
    win_->repaint();
  }
  void ForceForeground() override {
    if (win_) win_->ForceForeground();
  }
  void TakeVideoPanel(QWidget* panel, int32_t width, int32_t height, bool clientAligned) override {
    if (win_) win_->TakeVideoPanel(panel, nullptr, width, height, clientAligned);
  }
  void ReturnVideoPanel(QWidget* panel, QWidget* scrollBox) override {
    if (win_) win_->ReturnVideoPanel(panel, scrollBox);
  }
  void StartFullScreen(QWidget* seekBar) override {
    if (win_) win_->StartFullScreen(seekBar);
  }
  void StopFullScreen() override {
    if (win_) win_->StopFullScreen();
  }
  void Close() override {
    if (win_) win_->CloseWindow();
  }
  // Also answers false once the window is gone.
  bool IsShown() const override { return win_ && win_->isVisible(); }

 private:
  // Becomes null by itself when the main window deletes its child window, after which the calls
  // above do nothing.
  QPointer<TFullScrBgWin> win_;
};

}  // namespace

// Has to run after player_ is set; without a player it returns before the speed text and the
// filter lists are filled.
void TORVEWin::BindViewPlayer() {
  SDXMediaPlayClass* p = player_.get();
  if (!p) return;
  // One background window for the player's full screen, owned by this window.
  p->CreateFullScreenWindow = [this]() -> std::unique_ptr<PlayerFullScreenWindow> {
    // Created at the first full screen and reused afterwards. The unique_ptr handed to the player
    // holds only a new FullScreenHost, so releasing it leaves this window alive.
    if (!fullScrWin_) fullScrWin_ = new TFullScrBgWin(this);
    return std::make_unique<FullScreenHost>(fullScrWin_);
  };
  ShowSpeedText();
  FillFilterCombos();
}

// Adds to a tab that is partly built: TabView with its vertical layout, the colour bars in their
// grid, the rotate buttons, the format boxes and VolumeMedia must exist already, as they are used
// without a null check. The call table is filled first, so later steps and handlers can rely on
// it.
void TORVEWin::BuildViewControls() {
  BindViewPlayerCalls();
  auto* tabView = findChild<QWidget*>(QStringLiteral("TabView"));
  auto* viewLayout = qobject_cast<QVBoxLayout*>(tabView->layout());
  // The tab pages take the browse pane's dark colour, under the pane's white
  // texts (a rule of the window's style sheet).
  tabView->setAttribute(Qt::WA_StyledBackground);

  // Volume: the wave-output bar with its mute, and the player's mute.
  auto* volume = new QGroupBox(QStringLiteral("Volume"), tabView);
  volume->setObjectName(QStringLiteral("VolumeGpBox"));
  auto* volumeLayout = new QHBoxLayout(volume);
  SpMedaiMute = SpeedButton(volume, "SpMedaiMute", QStringLiteral("Mute"), QStringLiteral("Player Mute"));
  SpMedaiMute->setCheckable(true);
  SpMedaiMute->setChecked(false);
  SpWaveOutMute = SpeedButton(volume, "SpWaveOutMute", QStringLiteral("Wave"), QStringLiteral("Wave Mute"));
  SpWaveOutMute->setCheckable(true);
  SpWaveOutMute->setChecked(true);
  VolumeWaveOut = new TKsTrackBar(volume);
  VolumeWaveOut->setObjectName(QStringLiteral("VolumeWaveOut"));
  VolumeWaveOut->setToolTip(QStringLiteral("Wave volume"));
  VolumeWaveOut->SetMax(kWaveBarMax);
  VolumeWaveOut->SetPosition(5000);
  VolumeWaveOut->SetPageSize(320);
  // A volume is set where the bar is clicked, as the desktop's own volume
  // sliders do.
  VolumeWaveOut->ClickJumps = true;
  VolumeWaveOut->setMinimumHeight(18);
  VolumeWaveOut->setEnabled(false);
  volumeLayout->addWidget(SpMedaiMute);
  volumeLayout->addWidget(SpWaveOutMute);
  volumeLayout->addWidget(VolumeWaveOut, 1);
  // Index 0 puts the volume group above what the tab already holds.
  viewLayout->insertWidget(0, volume);
  VolumeMedia->SetMax(10000);
  // A page step is 250 of 10000, or 2.5 percent of the range.
  VolumeMedia->SetPageSize(250);
  VolumeMedia->ClickJumps = true;

  // Colour controls with their labels and the neutral button.
  auto* firstBar = findChild<TKsTrackBar*>(QLatin1String(kColourBars[0]));
  auto* grid = qobject_cast<QGridLayout*>(firstBar->parentWidget()->layout());
  for (int i = 0; i < 4; ++i) {
    auto* bar = findChild<TKsTrackBar*>(QLatin1String(kColourBars[i]));
    // The scale runs to 200 with the neutral value 100 in the middle, the same 100 that the
    // default button sets.
    bar->SetMax(200);
    bar->SetPosition(100);
    bar->SetPageSize(10);
    // Tag remembers the last position handled by TrackBarVBrightnessChange. Starting at 0 while
    // the bar stands at 100 makes the first change count as new.
    bar->Tag = 0;
    auto* label = new QLabel(ColourBarLabel(i == 2, 100), bar->parentWidget());
    label->setObjectName(QLatin1String(kColourLabels[i]));
    label->setMinimumWidth(24);
    grid->addWidget(label, i, 1);
  }
  auto* procAmpDefault = SpeedButton(firstBar->parentWidget(), "BtnVProcAmpDefault", QStringLiteral("Default"), QString());
  // Row 4 lies under the four bars in rows 0 to 3, and the button spans both the bar and the label
  // column.
  grid->addWidget(procAmpDefault, 4, 0, 1, 2, Qt::AlignRight);

  // Rotation, aspect ratio, formats, letterbox and their defaults.
  auto* firstRotate = findChild<QToolButton*>(QLatin1String(kRotateButtons[0]));
  findChild<QToolButton*>(QStringLiteral("Btn_Rotate_N"))->setChecked(true);
  auto* rotateDefault = SpeedButton(firstRotate->parentWidget(), "BtnVRotateDefault", QStringLiteral("Default"), QString());
  firstRotate->parentWidget()->layout()->addWidget(rotateDefault);
  // YUY2 and NV12 are the same pair that ChkRotate_RGBClick restores for the default button;
  // change both places together.
  findChild<QCheckBox*>(QStringLiteral("ChkRotate_YUY2"))->setChecked(true);
  findChild<QCheckBox*>(QStringLiteral("ChkRotate_NV12"))->setChecked(true);

  // The system's wave-output line.
  kestMixer_ = new TKestMixer(MixerDevicesSource ? MixerDevicesSource() : nullptr, this);
  kestMixer_->setObjectName(QStringLiteral("KestMixer"));
  FindWaveOutLine();

  BindFilterMenus();
  // With the media back end up already, the Filter tab's lists are filled
  // while the window is built, so its rows are made now.
  if (mediaUp_) EnsureFilterTab();
  else BuildFilterTabWhenShown();
  BuildZoomSpeedControls();
  RegisterViewCommands(Commands());
}

// ---------------------------------------------------------------------------
// Video drag-pan

void TORVEWin::ScrBoxVideoMouseDown(Qt::MouseButton button, QPoint pos) {
  // The drag runs through three states: 0 is no drag, 1 is pressed but not yet moved far enough, 2
  // is dragging. videoDragReleased_ is set when a drag ends and cleared here by the next press,
  // which tells a finished drag from a plain click.
  videoDragState_ = 0;
  videoDragReleased_ = false;
  if (button != Qt::LeftButton) return;
  // Nothing to scroll: the video fits.
  if (ScrBoxVideo->horizontalScrollBar()->maximum() <= 0 && ScrBoxVideo->verticalScrollBar()->maximum() <= 0) return;
  videoDragState_ = 1;
  videoDragAnchor_ = pos;
}

namespace {
// Moves both scroll bars for a pointer at `pos`; answers whether either moved.
bool PanTo(QScrollArea* box, QPoint anchor, QPoint pos) {
  QScrollBar* h = box->horizontalScrollBar();
  QScrollBar* v = box->verticalScrollBar();
  // Both positions are worked out before either bar is moved, so moving one bar cannot disturb the
  // calculation for the other.
  const int x = PanScrollPosition(h->value(), anchor.x(), pos.x(), h->maximum(), 0);
  const int y = PanScrollPosition(v->value(), anchor.y(), pos.y(), v->maximum(), 0);
  // With both bars unchanged, for example at the end of their ranges, the false lets the callers
  // skip placing the video window again.
  if (x == h->value() && y == v->value()) return false;
  h->setValue(x);
  v->setValue(y);
  return true;
}
}  // namespace

void TORVEWin::ScrBoxVideoMouseMove(QPoint pos) {
  const QPoint d = pos - videoDragAnchor_;
  if (videoDragState_ == 1) {
    // Until the pointer has gone kPanStart in one direction the press still counts as a click, so
    // a slightly shaky hand does not start a drag.
    if (std::abs(d.x()) < kPanStart && std::abs(d.y()) < kPanStart) return;
    videoDragState_ = 2;
    // Override cursors are stacked by the application, so this one is set once on entering state 2
    // and needs exactly one restoreOverrideCursor, which the release makes.
    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
    // The anchor stays at the press point, so the next move also scrolls the distance used up in
    // reaching the threshold.
    return;
  }
  if (videoDragState_ != 2) return;
  // Small moves return without touching the anchor, so they add up until together they reach
  // kPanStep.
  if (std::abs(d.x()) < kPanStep && std::abs(d.y()) < kPanStep) return;
  if (player_ && playerCalls_.UseLargeVideoMode && playerCalls_.UseLargeVideoMode(player_.get())) return;
  const QPoint anchor = videoDragAnchor_;
  // The anchor follows the pointer even when the bars are at their end. Dragging back then scrolls
  // again from the turning point instead of first making up the overshoot.
  videoDragAnchor_ = pos;
  if (PanTo(ScrBoxVideo, anchor, pos) && player_ && playerCalls_.PlaceVideoWindow)
    playerCalls_.PlaceVideoWindow(player_.get());
}

void TORVEWin::ScrBoxVideoMouseUp(Qt::MouseButton button, QPoint pos) {
  if (button == Qt::LeftButton && videoDragState_ == 2) {
    const bool large = player_ && playerCalls_.UseLargeVideoMode && playerCalls_.UseLargeVideoMode(player_.get());
    // Applies the rest of the movement, which may have been shorter than kPanStep and so skipped
    // by the move handler. The picture ends up exactly where the button was released.
    if (!large && PanTo(ScrBoxVideo, videoDragAnchor_, pos) && player_ && playerCalls_.PlaceVideoWindow)
      playerCalls_.PlaceVideoWindow(player_.get());
    QApplication::restoreOverrideCursor();
    videoDragReleased_ = true;
  }
  videoDragState_ = 0;
}

// ---------------------------------------------------------------------------
// Colour controls

void TORVEWin::TrackBarVBrightnessChange(TKsTrackBar* sender) {
  // A position equal to Tag has been handled already, so repeated notices for the same value do
  // not reach the player again.
  if (!sender || sender->Position() == sender->Tag) return;
  sender->Tag = sender->Position();
  TKsTrackBar* bars[4];
  for (int i = 0; i < 4; ++i) bars[i] = findChild<TKsTrackBar*>(QLatin1String(kColourBars[i]));
  // The player takes the four values together, so the positions of all bars are sent even though
  // only the sender moved.
  if (player_ && playerCalls_.SetColorControls)
    playerCalls_.SetColorControls(player_.get(), bars[0]->Position(), bars[1]->Position(), bars[2]->Position(),
                                  bars[3]->Position());
  // The labels follow the bars whether or not there is a player.
  for (int i = 0; i < 4; ++i)
    findChild<QLabel*>(QLatin1String(kColourLabels[i]))->setText(ColourBarLabel(i == 2, bars[i]->Position()));
}

void TORVEWin::BtnVProcAmpDefaultClick() {
  TKsTrackBar* bars[4];
  for (int i = 0; i < 4; ++i) bars[i] = findChild<TKsTrackBar*>(QLatin1String(kColourBars[i]));
  // Forces a send. If brightness already stood at 100 with Tag 100, the final call would return
  // early and a changed hue, say, might never be reset in the player; with Tag 0, the 100 differs
  // and goes through.
  bars[0]->Tag = 0;
  for (TKsTrackBar* b : bars) b->SetPosition(100);
  TrackBarVBrightnessChange(bars[0]);
}

// ---------------------------------------------------------------------------
// Rotation, flip, mirror, aspect ratio, formats and letterbox

void TORVEWin::Btn_Rotate_RClick(QObject* sender) {
  // The sender decides what happens. A rotate button or the default button first rearranges the
  // buttons; null or the aspect group leaves them alone and only sends on what they show.
  auto* aspect = findChild<QGroupBox*>(QStringLiteral("AspectRatioGp"));
  auto* rotateDefault = findChild<QToolButton*>(QStringLiteral("BtnVRotateDefault"));
  QToolButton* buttons[kRotateButtonCount];
  for (int i = 0; i < kRotateButtonCount; ++i) buttons[i] = findChild<QToolButton*>(QLatin1String(kRotateButtons[i]));
  if (sender && sender != aspect) {
    int clicked = -1;
    for (int i = 0; i < kRotateButtonCount; ++i)
      if (buttons[i] == sender) clicked = i;
    // A checkable button has toggled itself already: standing up now means
    // it was down and clicked again.
    const bool clickedWhileDown = clicked >= 0 && !buttons[clicked]->isChecked();
    for (QToolButton* b : buttons) {
      // Without the blocker, unchecking a button here could raise its signals and run handlers
      // while the group is half changed.
      const QSignalBlocker block(b);
      b->setChecked(false);
    }
    if (sender == rotateDefault) {
      auto* none = aspect->findChild<QRadioButton*>(QStringLiteral("AspectRatioItem0"));
      const QSignalBlocker block(none);
      none->setChecked(true);
    }
    if (clicked >= 0) {
      const QSignalBlocker block(buttons[clicked]);
      // A second click on a pressed button selects its counterpart. If R (index 0) is down and
      // clicked, it has popped up by now, clickedWhileDown is true, and the button at
      // RotateCounterpart(0) goes down instead.
      buttons[clickedWhileDown ? RotateCounterpart(clicked) : clicked]->setChecked(true);
    } else if (sender == rotateDefault) {
      buttons[kRotateButtonCount - 1]->setChecked(true);  // N: neither turned, flipped nor mirrored
    }
  }
  // Read back from the buttons rather than from the sender, so a restored state and an aspect
  // change take the same path as a click. It stays -1 when no button is down.
  int pressed = -1;
  for (int i = 0; i < kRotateButtonCount; ++i)
    if (buttons[i]->isChecked()) pressed = i;
  const RotationChoice choice = RotationForButton(pressed);
  // False for the default button and for the null sender of a restore. Such calls set the rotation
  // without counting as the user's change that makes the player link the transform filter.
  const bool userAction = sender && sender != rotateDefault;
  int32_t aspectIndex = 0;
  // Items 0 to 9; when none is checked the index stays 0, the "None" entry.
  for (int i = 0; i < 10; ++i) {
    auto* r = aspect->findChild<QRadioButton*>(QStringLiteral("AspectRatioItem%1").arg(i));
    if (r && r->isChecked()) aspectIndex = i;
  }
  if (player_ && playerCalls_.SetRotation)
    playerCalls_.SetRotation(player_.get(), choice.rotate, choice.mode, userAction, aspectIndex, choice.mirror,
                             choice.flip);
}

void TORVEWin::ChkRotate_RGBClick(QObject* sender) {
  auto box = [this](const char* n) { return findChild<QCheckBox*>(QLatin1String(n)); };
  if (sender && sender == findChild<QToolButton*>(QStringLiteral("BtnVRotateDefault"))) {
    box("ChkRotate_YUY2")->setChecked(true);
    box("ChkRotate_NV12")->setChecked(true);
    box("ChkRotate_YV12")->setChecked(false);
    box("ChkRotate_RGB")->setChecked(false);
  }
  // One bit for each checked box. After the default button this is kFormatYuy2 | kFormatNv12; with
  // no box checked, 0 is sent.
  uint32_t mask = 0;
  for (const auto& [name, bit] : kFormatBoxes)
    if (box(name)->isChecked()) mask |= bit;
  if (player_ && playerCalls_.SetRotateFormats) playerCalls_.SetRotateFormats(player_.get(), mask);
}

void TORVEWin::ChkARMode_LetterBoxClick(QObject* sender) {
  auto* letterbox = findChild<QCheckBox*>(QStringLiteral("ChkARMode_LetterBox"));
  if (sender && sender == findChild<QToolButton*>(QStringLiteral("BtnVRotateDefault"))) letterbox->setChecked(false);
  if (player_ && playerCalls_.SetKeepAspect) playerCalls_.SetKeepAspect(player_.get(), letterbox->isChecked());
}

// Passing the default button as sender makes the three handlers reset their own controls before
// they send. LoadViewSettings calls them in the same order with null, which sends without a reset.
void TORVEWin::BtnVRotateDefaultClick() {
  QObject* sender = findChild<QToolButton*>(QStringLiteral("BtnVRotateDefault"));
  ChkARMode_LetterBoxClick(sender);
  Btn_Rotate_RClick(sender);
  ChkRotate_RGBClick(sender);
}

// ---------------------------------------------------------------------------
// Full screen

bool TORVEWin::IsPlayerFullScreen() const { return player_ && player_->IsFullScreen(); }

void TORVEWin::SetPlayerFullScreen(bool on) {
  if (player_) player_->SetFullScreen(on);
}

void TORVEWin::MmFullScreenClick() {
  if (!player_) return;
  SetPlayerFullScreen(!IsPlayerFullScreen());
}

void TORVEWin::MmCloseFullScrClick() {
  // Leaving full screen comes first and ends the call. Only a later call, made outside full
  // screen, gets as far as bringing back a hidden menu bar.
  if (player_ && IsPlayerFullScreen()) {
    SetPlayerFullScreen(false);
    return;
  }
  if (menuBar()->isHidden()) ToggleFilePane(nullptr);
}

// ---------------------------------------------------------------------------
// Notices of the player that these controls show

void TORVEWin::DXMPVideoFormatNotice(int32_t formatBit) {
  const std::pair<int, const char*> boxes[] = {
      {1, "ChkRotate_RGB"}, {8, "ChkRotate_YUY2"}, {4, "ChkRotate_YV12"}, {2, "ChkRotate_NV12"}};
  // Only an exact match is marked: 8 makes YUY2 bold and blue and puts the other three back to
  // normal, while 0 or a sum such as 6 leaves none marked.
  for (const auto& [bit, name] : boxes) {
    auto* c = findChild<QCheckBox*>(QLatin1String(name));
    const bool inUse = bit == formatBit;
    QFont f = c->font();
    f.setBold(inUse);
    c->setFont(f);
    c->setStyleSheet(inUse ? QStringLiteral("color: #4080ff;") : QString());
  }
}

void TORVEWin::DXMPAspectNotice(int32_t x, int32_t y) {
  auto* first = findChild<QRadioButton*>(QStringLiteral("AspectRatioItem0"));
  // A zero on either side means no known ratio and shows "None"; 16 and 9 show "(16:9)".
  first->setText(x == 0 || y == 0 ? QStringLiteral("None") : QStringLiteral("(%1:%2)").arg(x).arg(y));
}

void TORVEWin::DXMPProcAmpState(SDXMediaPlayClass* sender, int32_t kind) {
  // Notices from a player other than the current one must not change the bars of this window.
  if (sender != player_.get()) return;
  // With a file open the bars work only for kind 4. With no file open they stay enabled whatever
  // the kind is.
  const bool on = kind == 4 || player_->FileName.isEmpty();
  for (const char* n : kColourBars) {
    const QString bar = QLatin1String(n);
    findChild<TKsTrackBar*>(bar)->setEnabled(on);
    // Each bar's value label ("TrackBarVHue" -> "LabelPosVHue") shows only while the bar works.
    if (auto* label = findChild<QWidget*>(QStringLiteral("LabelPosV") + bar.mid(QStringLiteral("TrackBarV").size())))
      label->setVisible(on);
  }
}

// ---------------------------------------------------------------------------
// The view kept across a restart

void TORVEWin::SaveViewSettings() {
  // Declared before the key, so the key is destroyed first and the batch covers every write made
  // through it.
  SettingsBatch batch;
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, OrvSettingsKeyPath(), true)) return;
  key.WriteDword(kViewMarker, 1);
  for (const char* n : kColourBars)
    key.WriteDword(QStringLiteral("Vw") + QLatin1String(n), uint32_t(findChild<TKsTrackBar*>(QLatin1String(n))->Position()));
  // Stored as 1 or 0 under names such as "VwBtn_Rotate_R".
  for (const char* n : kRotateButtons)
    key.WriteDword(QStringLiteral("Vw") + QLatin1String(n), findChild<QToolButton*>(QLatin1String(n))->isChecked());
  for (const char* n : kViewFormats)
    key.WriteDword(QStringLiteral("Vw") + QLatin1String(n), findChild<QCheckBox*>(QLatin1String(n))->isChecked());
  key.WriteDword(kViewAspect, uint32_t(CheckedAspectIndex()));
  key.WriteDword(QStringLiteral("VwLetterBox"),
                 findChild<QCheckBox*>(QStringLiteral("ChkARMode_LetterBox"))->isChecked());
  // isVisible is also false when a parent is hidden, so this has to run while the main window is
  // still shown; otherwise both panes would be stored as closed.
  key.WriteDword(kViewFilePane, PanFileMM->isVisible());
  key.WriteDword(kViewClipStrip, PanScrBoxClipM->isVisible());
  key.WriteDword(QStringLiteral("VwZoom"), uint32_t(player_ ? player_->ZoomPercent : 9999));
  // Where the picture lies in the video area; signed values stored as dwords.
  const int h = ScrBoxVideo->horizontalScrollBar()->value(), v = ScrBoxVideo->verticalScrollBar()->value();
  // The first two values add the scroll offset to the panel's position, which gives a place
  // independent of scrolling. With h = 30 and the panel at x = -30, 0 and 30 are stored, and
  // loading gets back 0 - 30 = -30.
  const int values[] = {h + PanFixVideoScroll->x(), v + PanFixVideoScroll->y(), h, v,
                        PanVideo->x(), PanVideo->y(), PanVideo->width(), PanVideo->height()};
  // A negative value survives the trip through an unsigned dword: -30 is stored as 4294967266 and
  // turns into -30 again through int32_t on loading.
  for (int i = 0; i < 8; ++i) key.WriteDword(QStringLiteral("VwPan%1").arg(i), uint32_t(values[i]));
}

int TORVEWin::CheckedAspectIndex() const {
  for (int i = 0; i < 10; ++i) {
    auto* r = findChild<QRadioButton*>(QStringLiteral("AspectRatioItem%1").arg(i));
    if (r && r->isChecked()) return i;
  }
  return 0;
}

// Applies a saved view once. Values missing from the settings leave their controls unchanged, so a
// partly written set is still usable.
void TORVEWin::LoadViewSettings() {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, OrvSettingsKeyPath(), true)) return;
  uint32_t marker = 0;
  if (!key.ReadDword(kViewMarker, &marker) || marker == 0) return;
  // The marker is cleared in the file before anything is applied, whatever
  // batch of writes is open: a crash while applying must not apply the view
  // settings again at the next start.
  key.SetWriteThrough(true);
  // The zero is written before the deletion, so even if the value cannot be deleted, the next
  // start reads 0 and returns.
  key.WriteDword(kViewMarker, 0);
  key.DeleteValue(kViewMarker);
  key.SetWriteThrough(false);
  uint32_t v = 0;
  // The controls take their stored states quietly; then the handlers run
  // once each, so the player gets what the controls show.
  TKsTrackBar* brightness = nullptr;
  for (const char* n : kColourBars) {
    auto* bar = findChild<TKsTrackBar*>(QLatin1String(n));
    if (!brightness) brightness = bar;
    if (key.ReadDword(QStringLiteral("Vw") + QLatin1String(n), &v)) {
      const QSignalBlocker block(bar);
      bar->SetPosition(int(v));
    }
  }
  // Makes Tag differ from the position whatever was loaded, for example 101 against 100. Otherwise
  // the handler could take the value as already handled and send none of the four.
  brightness->Tag = brightness->Position() + 1;
  TrackBarVBrightnessChange(brightness);
  for (const char* n : kRotateButtons)
    if (key.ReadDword(QStringLiteral("Vw") + QLatin1String(n), &v)) {
      auto* b = findChild<QToolButton*>(QLatin1String(n));
      const QSignalBlocker block(b);
      b->setChecked(v != 0);
    }
  for (const char* n : kViewFormats)
    if (key.ReadDword(QStringLiteral("Vw") + QLatin1String(n), &v)) {
      auto* c = findChild<QCheckBox*>(QLatin1String(n));
      const QSignalBlocker block(c);
      c->setChecked(v != 0);
    }
  // Ignores a stored index outside the ten items, leaving the present choice in place.
  if (key.ReadDword(kViewAspect, &v) && v < 10)
    if (auto* r = findChild<QRadioButton*>(QStringLiteral("AspectRatioItem%1").arg(v))) {
      const QSignalBlocker block(r);
      r->setChecked(true);
    }
  if (key.ReadDword(QStringLiteral("VwLetterBox"), &v)) {
    auto* c = findChild<QCheckBox*>(QStringLiteral("ChkARMode_LetterBox"));
    const QSignalBlocker block(c);
    c->setChecked(v != 0);
  }
  // The null sender keeps the loaded states from being reset and marks the rotation as not made by
  // the user.
  ChkARMode_LetterBoxClick(nullptr);
  Btn_Rotate_RClick(nullptr);
  ChkRotate_RGBClick(nullptr);
  // A stored 0 closes an open pane, but a stored 1 does not open a hidden one. isHidden looks at
  // the pane's own state, so the test also holds before the main window is shown, when isVisible
  // would be false.
  if (key.ReadDword(kViewFilePane, &v) && v == 0 && !PanFileMM->isHidden()) ToggleFilePane(nullptr);
  if (key.ReadDword(kViewClipStrip, &v) && v == 0 && !PanScrBoxClipM->isHidden()) ToggleClipStrip();
  if (key.ReadDword(QStringLiteral("VwZoom"), &v)) SetZoom(int32_t(v), false, -1, -1);
  int pan[8];
  bool havePan = true;
  // The eight values are used together or not at all: the first one missing ends the loop and the
  // picture keeps its present place.
  for (int i = 0; i < 8 && havePan; ++i) {
    havePan = key.ReadDword(QStringLiteral("VwPan%1").arg(i), &v);
    pan[i] = int32_t(v);
  }
  if (havePan && player_) {
    // The former value is put back afterwards instead of plain false, so a layout already in
    // progress stays marked as such.
    const bool wasInLayout = player_->InLayout;
    player_->InLayout = true;
    PanFixVideoScroll->move(pan[0] - pan[2], pan[1] - pan[3]);
    // The scroll bar limits the value to its current range, so the panes and the zoom, which can
    // change that range, are restored before this.
    ScrBoxVideo->horizontalScrollBar()->setValue(pan[2]);
    ScrBoxVideo->verticalScrollBar()->setValue(pan[3]);
    // Keeps the panel at least one pixel wide and high even if an empty size was stored.
    PanVideo->setGeometry(pan[4], pan[5], std::max(pan[6], 1), std::max(pan[7], 1));
    player_->InLayout = wasInLayout;
  }
}

}  // namespace orv
