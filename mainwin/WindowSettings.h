#pragma once
// The main window's settings per instance slot: slot 0 under the program's
// key, slot n (1 to 9) under its subkey "Multi<n>". Missing or unreadable
// values (a value of another type is unreadable) keep their defaults; loading
// applies the limits below, so a hand-edited or stale file never places the
// window off screen or makes a pane unusable.
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>

namespace orv {

struct WindowSettings {
  QString languageFile;
  int32_t column0 = 250, column1 = 100, column2 = 90;
  int32_t paneWidth = 350;
  int32_t volume = 10000;
  int32_t browseScheme = 0;
  int32_t rendererCode = 4128;
  QString audioRenderer;
  bool hasAudioRenderer = false;
  bool subtitleFilter = true;
  int32_t speedToggle = 200;
  int32_t fitMode = 9998;
  int32_t zoomToggle = 100;
  double zoomCentreX = 0.5, zoomCentreY = 0.5;
  int32_t fileSizeUnit = 0;
  QString lastProjectDir;
  bool maximized = true;
  int32_t top = 0, left = 0, width = 0, height = 0;
  QString lastBrowseDir;
};

// What the limits depend on.
struct WindowSettingsEnv {
  QString programFolder;     // ends in "/"
  QRect desktop;             // all monitors
  QRect workArea;            // of the primary monitor
  QSize screen;              // the primary screen
  int32_t playerMinWidth = 600;
  // Current form values, kept when a value is missing.
  int32_t formTop = 0, formLeft = 0, formWidth = 1000, formHeight = 700;
  QString defaultProjectDir, defaultBrowseDir;
};

// Key path of a slot's window settings.
QString WindowSettingsKeyPath(int slot);

// Reads and clamps; never fails (every unreadable value keeps its default).
WindowSettings LoadWindowSettings(int slot, const WindowSettingsEnv& env);
// The browse colour scheme alone (0 when none is stored): the window's style
// sheet holds it and is set before the rest of the settings can be read.
int32_t LoadBrowseScheme(int slot);
// Writes every value; rememberFolder false leaves the stored browse folder.
void SaveWindowSettings(int slot, const WindowSettings& s, bool rememberFolder);

// The placement limits, as pure functions of the stored value.
int32_t ClampWindowTop(int32_t top, const WindowSettingsEnv& env);
int32_t ClampWindowLeft(int32_t left, const WindowSettingsEnv& env);
int32_t ClampPaneWidth(int32_t width, int32_t screenWidth, int32_t playerMinWidth);
// The narrowest browse pane, stored or dragged.
inline constexpr int32_t kPaneMinWidth = 250;

}  // namespace orv
