#pragma once
// The main window's side of the production windows: the services they borrow
// (taskbar progress on the main window's button, whether the main window is
// minimized, the program restart after "Terminate ?") and the preview window
// behind the Preview commands, opened with the main window's player settings.
#include <QImage>

#include "mainwin/PreviewEntry.h"

class QWidget;

namespace orv {

class TORVEWin;
struct PreviewPlayerSettings;

// Installs the services for the one main window (ORVEWin) and the preview
// window runner. Called once by the program before the main window shows.
void InstallWorkWindowServices();
// Takes them away again (the program's end, tests).
void RemoveWorkWindowServices();

// What the preview takes over from the main window: its player's choices
// (filter choice, volume, mute, audio device, renderer, rotation, flip,
// mirror, aspect, letterbox, colour controls, subtitle switch) and its
// options (wheel direction, add-clip mode, output folder).
PreviewPlayerSettings PreviewSettingsFromMainWindow(TORVEWin* main);

// One modal run of the preview window for `request`, its results handed back.
PreviewResult RunPreviewWindow(QWidget* owner, const PreviewRequest& request);

// The overlay pictures of the taskbar button: success, failure and working.
QImage WorkOverlayPicture(int which);

}  // namespace orv
