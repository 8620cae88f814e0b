// The main window's stored settings: the window's values and the options,
// read per instance slot while the window is built and written when it is
// destroyed, and the state kept for a restart (the clip selection, the
// settings and the view).
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidget>

#include <algorithm>

#include "controls/DirTree.h"
#include "controls/KsTrackBar.h"
#include "foundation/Language.h"
#include "foundation/Paths.h"
#include "mainwin/MainWin.h"
#include "platform/SettingsStore.h"
#include "player/SDXMediaPlayClass.h"
#include "project/Project.h"

namespace orv {

WindowSettingsEnv TORVEWin::SettingsEnv() const {
  WindowSettingsEnv env;
  env.programFolder = AddTrailingBackslash(GetAppDir());
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen) {
    env.desktop = screen->virtualGeometry();
    env.workArea = screen->availableGeometry();
    env.screen = screen->size();
  } else {
    env.desktop = env.workArea = QRect(0, 0, 1280, 800);
    env.screen = QSize(1280, 800);
  }
  env.playerMinWidth = PanPlay1M->minimumWidth();
  env.formTop = y();
  env.formLeft = x();
  env.formWidth = width();
  env.formHeight = height();
  env.defaultProjectDir = SOrveProject::GetOrveDocDir();
  env.defaultBrowseDir = SOrveProject::GetMyVideosDir();
  return env;
}

void TORVEWin::LoadSettings() {
  const WindowSettingsEnv env = SettingsEnv();
  settings_ = LoadWindowSettings(slot_ < 0 ? 0 : slot_, env);
  const WindowSettings& s = settings_;
  if (!s.languageFile.isEmpty()) SetLangFilePath(s.languageFile);
  FileListV->header()->resizeSection(0, s.column0);
  FileListV->header()->resizeSection(1, s.column1);
  FileListV->header()->resizeSection(2, s.column2);
  // The pane keeps the stored width; the user drags the splitter from there.
  // The splitter takes it when the window first shows: it works out every
  // control's least size then, which the styling and the texts set after
  // this would make stale again.
  PanFileMM->setMinimumWidth(kPaneMinWidth);
  paneWidthPending_ = true;
  PanFileMM->resize(s.paneWidth, PanFileMM->height());
  if (JDirTree) JDirTree->SetFileSizeUnit(s.fileSizeUnit);
  VolumeMedia->SetPosition(s.volume);
  // Renderer codes of this system; the change handler is not attached yet, so
  // loading never reopens media.
  CB_VideoRenderer->blockSignals(true);
  CB_VideoRenderer->clear();
  CB_VideoRenderer->addItem(QStringLiteral("Video Mixing Renderer 9"), 4105);
  CB_VideoRenderer->addItem(QStringLiteral("Enhanced Video Renderer"), 4112);
  CB_VideoRenderer->addItem(QStringLiteral("Enhanced Video Renderer CP (*)"), 4128);
  CB_VideoRenderer->setCurrentIndex(2);
  const int found = CB_VideoRenderer->findData(s.rendererCode);
  if (found >= 0) CB_VideoRenderer->setCurrentIndex(found);
  CB_VideoRenderer->blockSignals(false);
  FillAudioRendererCombo();
  ChkLoadDirectVobSub->setChecked(s.subtitleFilter);
  if (player_ && ChkLoadDirectVobSub->isEnabled()) player_->LoadSubtitleFilter = s.subtitleFilter ? 1 : 0;
  lastSpeed_ = s.speedToggle;
  lastFitZoom_ = s.fitMode;
  lastZoom_ = s.zoomToggle;
  zoomCentreX_ = s.zoomCentreX;
  zoomCentreY_ = s.zoomCentreY;
  setGeometry(s.left, s.top, s.width, s.height > 0 ? s.height : height());
  restoreBounds_ = QRect(s.left, s.top, s.width, s.height > 0 ? s.height : height());
  if (s.maximized) setWindowState(windowState() | Qt::WindowMaximized);
  options_->Load();
  // Starting folder by the option; the browse pane starts from the current folder.
  // The Downloads and desktop folders come from the folder queries, which
  // make a missing folder (one level), as the Videos folder's does.
  QString start;
  switch (options_->InitPathType) {
    case 1: start = GetKnownFolderPath(FOLDERID_Downloads); break;
    case 2: start = GetVideosPath(); break;
    case 3: start = GetFolderPathByCsidl(CSIDL_DESKTOPDIRECTORY); break;
    case 4: start = options_->UserInitDir; break;
    default: break;
  }
  if (start.isEmpty()) start = s.lastBrowseDir;
  if (!start.isEmpty()) SetCurrentDirNearest(AddTrailingBackslash(start));
}

void TORVEWin::setVisible(bool visible) {
  if (visible && paneWidthPending_) {
    paneWidthPending_ = false;
    ensurePolished();
    if (auto* split = findChild<QSplitter*>(QStringLiteral("SplFile"))) {
      const int paneWidth = settings_.paneWidth;
      const int total = std::max(split->width(), paneWidth + PanPlay1M->minimumWidth());
      split->setSizes({paneWidth, total - paneWidth});
    }
  }
  QMainWindow::setVisible(visible);
}

// The sound outputs come from the media back end; until it is up the list
// stays empty and the stored choice waits for it.
void TORVEWin::FillAudioRendererCombo() {
  const WindowSettings& s = settings_;
  const QSignalBlocker block(CB_AudioRenderer);
  FillAudioDeviceCombo(CB_AudioRenderer, mediaUp_ ? AudioRendererDeviceNames() : QStringList());
  int audio = s.hasAudioRenderer ? CB_AudioRenderer->findText(s.audioRenderer) : -1;
  if (audio < 0) audio = CB_AudioRenderer->findText(QStringLiteral("Default DirectSound Device"));
  CB_AudioRenderer->setCurrentIndex(audio < 0 ? 0 : audio);
}

void TORVEWin::SaveSettings() {
  // The window's values and the options: one write of the settings file.
  SettingsBatch batch;
  WindowSettings s = settings_;
  s.languageFile = LangFilePath();
  s.column0 = FileListV->header()->sectionSize(0);
  s.column1 = FileListV->header()->sectionSize(1);
  s.column2 = FileListV->header()->sectionSize(2);
  // A hidden pane keeps the width it had when it was shown last.
  if (PanFileMM->isVisible()) s.paneWidth = PanFileMM->width();
  if (JDirTree) s.fileSizeUnit = JDirTree->FileSizeUnit();
  s.volume = VolumeMedia->Position();
  s.rendererCode = CB_VideoRenderer->currentData().toInt();
  if (mediaUp_) s.audioRenderer = CB_AudioRenderer->currentText();
  s.subtitleFilter = ChkLoadDirectVobSub->isChecked();
  s.speedToggle = lastSpeed_;
  s.fitMode = lastFitZoom_;
  s.zoomToggle = lastZoom_;
  s.zoomCentreX = zoomCentreX_;
  s.zoomCentreY = zoomCentreY_;
  s.maximized = isMaximized();
  const QRect r = isMaximized() ? restoreBounds_ : geometry();
  s.top = r.top();
  s.left = r.left();
  s.width = r.width();
  s.height = r.height();
  s.lastBrowseDir = CurrentFolder();
  SaveWindowSettings(slot_ < 0 ? 0 : slot_, s, rememberFolder_);
  options_->Save();
}

void TORVEWin::SaveStateForRestart() {
  SettingsBatch batch;
  if (project_) project_->SaveLastSelection();
  SaveSettings();
  SaveViewSettings();
}

}  // namespace orv
