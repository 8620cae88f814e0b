// The main window's volume controls (the player's volume and mute, the
// system's wave-output volume and mute through the mixer component), the
// launchers of help, about and options, and the placement of the program's
// message box over the main window.
#include <QApplication>
#include <QCursor>
#include <QScrollArea>
#include <QToolButton>

#include "controls/ImageButtons.h"
#include "controls/KestMixer.h"
#include "controls/KsTrackBar.h"
#include "dialogs/MyMsgBox.h"
#include "dialogs/OptionsWin.h"
#include "dialogs/OrveOpts.h"
#include "dialogs/SplashAbout.h"
#include "foundation/Elevation.h"
#include "foundation/Language.h"
#include "foundation/Placement.h"
#include "foundation/ProductTitle.h"
#include "mainwin/MainWin.h"
#include "mainwin/ViewMath.h"
#include "player/PlayerSplitterHooks.h"
#include "player/SDXMediaPlayClass.h"
#include "project/ClipList.h"

namespace orv {

std::function<std::unique_ptr<MixerDevices>()> TORVEWin::MixerDevicesSource;

// ---------------------------------------------------------------------------
// Player volume and mute

void TORVEWin::VolumeMediaChange() {
  const int32_t volume = PlayerVolumeForBar(VolumeMedia->Position());
  SDXMediaPlayClass* p = player_.get();
  if (!p) return;
  // The volume is stored in the player first because both hooks receive nothing but the player and
  // have to find the new value there. Without a player the bar moves and nothing else happens.
  p->Volume = volume;
  if (playerCalls_.ApplyVolume) playerCalls_.ApplyVolume(p);
  if (playerCalls_.ShowPlayerVolume) playerCalls_.ShowPlayerVolume(p);
}

void TORVEWin::MmVolumeUpClick() {
  // VolumeMediaChange reads the position back from the bar, so the player follows the position the
  // bar really took. From 1000 the bar is asked to go to 1250.
  VolumeMedia->SetPosition(VolumeMedia->Position() + 250);
  VolumeMediaChange();
}

void TORVEWin::MmVolumeDownClick() {
  VolumeMedia->SetPosition(VolumeMedia->Position() - 250);
  VolumeMediaChange();
}

void TORVEWin::MmAudioMuteClick(QObject* sender) {
  // The speed button toggles itself; every other source toggles it here.
  if (sender != SpMedaiMute) {
    // The blocker lasts to the end of the braces, so the change made here emits no signal that
    // could run a handler of the button a second time.
    const QSignalBlocker block(SpMedaiMute);
    SpMedaiMute->setChecked(!SpMedaiMute->isChecked());
  }
  const bool down = SpMedaiMute->isChecked();
  if (auto* b = findChild<ImageButtonBase*>(QStringLiteral("BtnAudioMute"))) b->SetPicDefIndex(down ? 1 : 0);
  SDXMediaPlayClass* p = player_.get();
  if (!p) return;
  p->Muted = down;
  if (playerCalls_.ApplyMute) playerCalls_.ApplyMute(p);
  if (playerCalls_.ShowPlayerVolume) playerCalls_.ShowPlayerVolume(p);
}

// ---------------------------------------------------------------------------
// Wave-output volume through the mixer

void TORVEWin::FindWaveOutLine() {
  if (!kestMixer_) return;
  // The mixer of the output device the player plays to (its first device is
  // number 1; 0 is the system's preferred one).
  const int32_t device = player_ ? player_->AudioDeviceIndex : 0;
  // Device 3 becomes ID 2; 0, a negative number or no player selects the wave mapper.
  kestMixer_->ReinitWaveOutDevID(device > 0 ? uint32_t(device - 1) : TKestMixer::kWaveMapper);
  // Both indexes are cleared before the search, since the line found for an earlier device may not
  // exist on this one. waveSource_ stays -1 when nothing matches, and the methods that read or
  // write the volume then return without touching the mixer.
  waveDest_ = -1;
  waveSource_ = -1;
  // Current systems: the first destination is the output; in it the first
  // wave-output source line.
  if (kestMixer_->DestinationCount() > 0) {
    waveDest_ = 0;
    for (int s = 0; s < kestMixer_->SourceCount(0); ++s) {
      const MixerLineInfo* line = kestMixer_->Line(0, s);
      if (line && line->ComponentType == kMixerSourceWaveOut) {
        waveSource_ = s;
        break;
      }
    }
  }
  ShowWaveMute();
  ReadWaveVolume();
  // A silent wave output is raised to two thirds at start-up; the bar's
  // handler writes it to the mixer.
  if (VolumeWaveOut->isEnabled() && VolumeWaveOut->Position() == 0) {
    // The division leaves no remainder: 13107 / 3 is 4369, times 2 is 8738. ReadWaveVolume has to
    // run before this test, as it sets both the enabled state and the position looked at here.
    VolumeWaveOut->SetPosition(13107 / 3 * 2);
    SetWaveVolume();
  }
}

void TORVEWin::ShowWaveMute() {
  if (!kestMixer_ || waveDest_ < 0 || waveSource_ < 0) return;
  int32_t left = 0, right = 0, mute = 0;
  bool stereo = false, volumeDisabled = false, muteDisabled = false, muteIsSelect = false;
  if (!kestMixer_->GetVolume(waveDest_, waveSource_, &left, &right, &mute, &stereo, &volumeDisabled, &muteDisabled,
                             &muteIsSelect))
    return;
  const QSignalBlocker block(SpWaveOutMute);
  SpWaveOutMute->setChecked(mute > 0);
}

void TORVEWin::ReadWaveVolume() {
  if (!kestMixer_ || waveDest_ < 0 || waveSource_ < 0) return;
  int32_t left = 0, right = 0, mute = 0;
  bool stereo = false, volumeDisabled = false, muteDisabled = false, muteIsSelect = false;
  if (!kestMixer_->GetVolume(waveDest_, waveSource_, &left, &right, &mute, &stereo, &volumeDisabled, &muteDisabled,
                             &muteIsSelect))
    return;
  const bool enabled = !volumeDisabled;
  VolumeWaveOut->setEnabled(enabled);
  // The handler is taken out while the bar moves, otherwise showing the mixer's value could run
  // VolumeWaveOutChange and write it back. It is cleared explicitly because a move alone does not
  // promise to leave the source empty.
  auto handler = std::move(VolumeWaveOut->OnChange);
  VolumeWaveOut->OnChange = nullptr;
  // The left channel alone sets the bar. With the volume control disabled the bar is put at its
  // middle, so its position then says nothing about the real volume.
  VolumeWaveOut->SetPosition(enabled ? WaveBarForMixerValue(left) : kWaveBarMax / 2);
  VolumeWaveOut->OnChange = std::move(handler);
}

void TORVEWin::SetWaveVolume() {
  if (!kestMixer_ || waveDest_ < 0 || waveSource_ < 0) return;
  // Our own write must not come back as an outside change.
  auto handler = std::move(kestMixer_->OnControlChange);
  // The handler is put back after SetVolume. An early return added between here and there would
  // leave the window deaf to outside changes.
  kestMixer_->OnControlChange = nullptr;
  const int32_t volume = MixerValueForWaveBar(VolumeWaveOut->Position());
  const bool muted = SpWaveOutMute->isChecked();
  kestMixer_->SetVolume(waveDest_, waveSource_, volume, -1, muted ? 1 : 0);
  kestMixer_->OnControlChange = std::move(handler);
  if (player_ && playerCalls_.ShowWaveVolume) playerCalls_.ShowWaveVolume(player_.get(), WaveVolumePercent(volume, muted));
}

void TORVEWin::VolumeWaveOutChange() { SetWaveVolume(); }

// Reads the mixer into the controls and writes nothing, so an outside change cannot start a loop
// of writes.
void TORVEWin::KestMixerControlChange() {
  ShowWaveMute();
  ReadWaveVolume();
}

// ---------------------------------------------------------------------------
// Launchers

QString TORVEWin::HelpAddress(const QString& topic) {
  return QStringLiteral("https://www.kestrune.com/root_help/orve.php?ctnt=") + topic;
}

void TORVEWin::ShowHelp() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (playerCalls_.OpenUrl) playerCalls_.OpenUrl(HelpAddress(QStringLiteral("orve_top")));
  QApplication::restoreOverrideCursor();
}

void TORVEWin::ShowAbout() {
  TOrveAboutWin about(this);
  about.exec();
}

void TORVEWin::ShowOptions() {
  if (player_) player_->Pause(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  OptionsWinHost host;
  host.LayoutSeek2Track = [this] { LayoutSeek2Track(); };
  TOptionsWin dialog(this, *options_, host);
  // This undoes the setOverrideCursor above, which Qt keeps on a stack. It has to come before
  // exec, or the wait cursor would stay for as long as the dialog is open.
  QApplication::restoreOverrideCursor();
  PlaceFormBeside(&dialog, this, false, false);
  dialog.exec();
  if (dialog.OkTag() == 1) {
    ApplyWheelDirection();
    if (clipList_) clipList_->SetInsertMode(options_->AddClipMode == 1);
    UpdateAddClipTexts();
    ApplySkipOptions();
    if (player_) SetLavSkipInterval(player_.get(), options_->SkipFrameKeyItvType);
  }
  // The layout runs again after either outcome, since the dialog can call for it through the host
  // while it is open.
  LayoutSeek2Track();
}

// ---------------------------------------------------------------------------
// Message-box placement

void TORVEWin::GetMsgBoxPlacement(TMsgBoxPlacement* placement, QWidget* control, bool overVideo, bool towardCursor) {
  if (!placement) return;
  if (control && !towardCursor)
    PlaceAtControl(placement, control);
  else if (control)
    PlaceTowardCursor(placement, control);
  else
    PlaceAtCursor(placement);
  const QRect frame = frameGeometry();
  // A frame at left 100 and 1000 wide gives limits of 110 and 1090. The limits are set after the
  // placement call, so they hold whatever that call wrote to them.
  placement->MinLeft = frame.left() + 10;
  placement->MaxRight = frame.left() + frame.width() - 10;
  placement->MinTop = frame.top() + 10;
  QWidget* playerSide = findChild<QWidget*>(QStringLiteral("PanPlay0M"));
  if (!playerSide) playerSide = PanPlay1M;
  placement->MaxBottom = playerSide->mapToGlobal(QPoint(0, playerSide->height())).y() - 10;
  // This replaces the left limit set above with one measured from the video viewport, which keeps
  // the box off what lies to the left of the picture.
  if (overVideo) placement->MinLeft = ScrBoxVideo->viewport()->mapToGlobal(QPoint(0, 0)).x() + 10;
}

void TORVEWin::ShowOkMessage(const QString& text, bool overVideo) {
  TMsgBoxPlacement placement;
  GetMsgBoxPlacement(&placement, this, overVideo, true);
  QString ok = GetLangText(QStringLiteral("Base"), QStringLiteral("Ok"));
  if (ok.isEmpty()) ok = QStringLiteral("Ok");
  ShowMyMsgBox1(this, GetProductTitle(false), text, ok, MsgBoxInfo, &placement);
}

}  // namespace orv
