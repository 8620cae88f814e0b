/*
 * Loads and saves the main window's settings under a key chosen by the instance slot. Loading
 * starts from the defaults or the current form values, overwrites what can be read and then
 * applies the limits, so later steps can rely on values already limited. Saving writes the values
 * as they are and leaves all limiting to the next load. Both directions share one set of value
 * names and must agree on how fractions and negative numbers are stored.
 */
#include "mainwin/WindowSettings.h"

#include <QFileInfo>

#include <algorithm>

#include "mainwin/SlotRecords.h"
#include "platform/SettingsStore.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

// Opaque value names, the same under the main key and the "Multi" subkeys.
namespace name {
// These names are the stored format: after a change to one, the value saved under the old name is
// no longer found and its default returns.
const QString Lang = QStringLiteral("WsLng"), Col0 = QStringLiteral("WsFc0"), Col1 = QStringLiteral("WsFc1"),
              Col2 = QStringLiteral("WsFc2"), Pane = QStringLiteral("WsPnW"), Volume = QStringLiteral("WsVol"),
              Scheme = QStringLiteral("WsBgc"), Renderer = QStringLiteral("WsVRn"), Audio = QStringLiteral("WsARn"),
              Subtitle = QStringLiteral("WsSbF"), Speed = QStringLiteral("WsSpT"), Fit = QStringLiteral("WsFtM"),
              Zoom = QStringLiteral("WsZmT"), ZoomX = QStringLiteral("WsZmX"), ZoomY = QStringLiteral("WsZmY"),
              SizeUnit = QStringLiteral("WsFsU"), ProjectDir = QStringLiteral("WsPjD"),
              Maximized = QStringLiteral("WsMax"), Top = QStringLiteral("WsTop"), Left = QStringLiteral("WsLft"),
              Width = QStringLiteral("WsWid"), Height = QStringLiteral("WsHgt"), BrowseDir = QStringLiteral("WsBrD");
}

// Leaves *out untouched on failure, which is how the loader keeps a default it has put there
// beforehand. The cast restores negative numbers: a left edge of -8 is stored as 4294967288 and
// comes back as -8.
bool ReadInt(const SettingsKey& key, const QString& n, int32_t* out) {
  uint32_t v = 0;
  if (!key.ReadDword(n, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}
// Any stored number other than 0 counts as true; a failed read keeps the value already in *out.
bool ReadBool(const SettingsKey& key, const QString& n, bool* out) {
  uint32_t v = 0;
  if (!key.ReadDword(n, &v)) return false;
  *out = v != 0;
  return true;
}

}  // namespace

// A slot outside 1 to 9 gets the main key, the same one as slot 0.
QString WindowSettingsKeyPath(int slot) {
  QString path = OrvSettingsKeyPath();
  if (slot >= 1 && slot <= 9) path += QStringLiteral("\\Multi") + QString::number(slot);
  return path;
}

int32_t ClampPaneWidth(int32_t width, int32_t screenWidth, int32_t playerMinWidth) {
  if (width < kPaneMinWidth) width = kPaneMinWidth;
  // Applied after the minimum, so it wins when the two conflict. A screen of 1920 with a player
  // minimum of 600 allows at most 1220.
  const int32_t most = screenWidth - playerMinWidth - 100;
  if (width > most) width = most;
  return width;
}

// Limits against the whole desktop first, then against the primary work area. With a desktop from
// 0 to 1080, a stored top of 1050 is beyond 1030 and becomes 980.
int32_t ClampWindowTop(int32_t top, const WindowSettingsEnv& env) {
  const int m = 10;
  const QRect& d = env.desktop;
  const QRect& w = env.workArea;
  if (top < d.top() - m) top = d.top();
  if (top > d.top() + d.height() - 50) top = d.top() + d.height() - 100;
  // The second condition leaves windows on a monitor above the primary one alone. With a panel 30
  // high at the top, 5 becomes 30 but -500 stays.
  if (top < w.top() - m && top > -m) top = w.top();
  // Likewise, a top well below the primary screen belongs to another monitor and is not pulled
  // back.
  if (top > w.top() + w.height() - 50 && top < env.screen.height() + m) top = w.top() + w.height() - 100;
  return top;
}

// The same rules as for the top, taken across: on two monitors of 1920 side by side, a left of
// 2500 is inside the desktop and past the primary screen, so it is kept.
int32_t ClampWindowLeft(int32_t left, const WindowSettingsEnv& env) {
  const int m = 10;
  const QRect& d = env.desktop;
  const QRect& w = env.workArea;
  if (left < d.left() - m) left = d.left();
  if (left > d.left() + d.width() - 50) left = d.left() + d.width() - 100;
  if (left < w.left() - m && left > -m) left = w.left();
  if (left > w.left() + w.width() - 50 && left < env.screen.width() + m) left = w.left() + w.width() - 100;
  return left;
}

int32_t LoadBrowseScheme(int slot) {
  int32_t scheme = 0;
  SettingsKey key;
  if (key.Open(SettingsRoot::CurrentUser, WindowSettingsKeyPath(slot), false)) ReadInt(key, name::Scheme, &scheme);
  return scheme;
}

WindowSettings LoadWindowSettings(int slot, const WindowSettingsEnv& env) {
  WindowSettings s;
  SettingsKey key;
  key.Open(SettingsRoot::CurrentUser, WindowSettingsKeyPath(slot), true);

  if (key.ReadString(name::Lang, &s.languageFile)) {
    // A language file is kept only if its path contains this program's own Language folder,
    // compared without regard to case. A path left from a copy in another folder is dropped.
    const QString folder = (env.programFolder + QStringLiteral("Language/")).toLower();
    if (!s.languageFile.toLower().contains(folder)) s.languageFile.clear();
  }
  ReadInt(key, name::Col0, &s.column0);
  ReadInt(key, name::Col1, &s.column1);
  ReadInt(key, name::Col2, &s.column2);
  s.column0 = std::max(s.column0, 50);
  s.column1 = std::max(s.column1, 30);
  s.column2 = std::max(s.column2, 30);
  ReadInt(key, name::Pane, &s.paneWidth);
  // Must come before the window width is limited below, which adds up from this pane width.
  s.paneWidth = ClampPaneWidth(s.paneWidth, env.screen.width(), env.playerMinWidth);
  ReadInt(key, name::Volume, &s.volume);
  if (!ReadInt(key, name::Scheme, &s.browseScheme)) s.browseScheme = 0;
  ReadInt(key, name::Renderer, &s.rendererCode);
  // The flag tells a stored empty name from one that was never stored; the string alone cannot.
  s.hasAudioRenderer = key.ReadString(name::Audio, &s.audioRenderer);
  ReadBool(key, name::Subtitle, &s.subtitleFilter);
  ReadInt(key, name::Speed, &s.speedToggle);
  s.speedToggle = std::clamp(s.speedToggle, 10, 9000);
  ReadInt(key, name::Fit, &s.fitMode);
  // Only the two fit modes are valid here; any other number falls back to plain "Fit".
  if (s.fitMode != 9998 && s.fitMode != 9999) s.fitMode = 9998;
  ReadInt(key, name::Zoom, &s.zoomToggle);
  s.zoomToggle = std::clamp(s.zoomToggle, 100, 2000);
  // The zoom centre is stored in ten-thousandths, so 5000 means 0.5. A failed read skips the
  // assignment and keeps the centre at 0.5.
  int32_t fraction = 0;
  if (ReadInt(key, name::ZoomX, &fraction)) s.zoomCentreX = fraction * 0.0001;
  if (ReadInt(key, name::ZoomY, &fraction)) s.zoomCentreY = fraction * 0.0001;
  if (!ReadInt(key, name::SizeUnit, &s.fileSizeUnit)) s.fileSizeUnit = 0;
  key.ReadString(name::ProjectDir, &s.lastProjectDir);
  // The folder may have been removed since it was saved, so it must still exist as a directory.
  if (s.lastProjectDir.isEmpty() || !orv::FileInfo(s.lastProjectDir).isDir()) s.lastProjectDir = env.defaultProjectDir;
  ReadBool(key, name::Maximized, &s.maximized);

  // The form's value goes in first so that a missing entry keeps the present placement, and the
  // limit then covers either source.
  s.top = env.formTop;
  ReadInt(key, name::Top, &s.top);
  s.top = ClampWindowTop(s.top, env);
  s.left = env.formLeft;
  ReadInt(key, name::Left, &s.left);
  s.left = ClampWindowLeft(s.left, env);
  s.width = env.formWidth;
  ReadInt(key, name::Width, &s.width);
  // Leaves room for both panes: 350 for the pane, 600 for the player and 30 more make at least
  // 980.
  s.width = std::max(s.width, s.paneWidth + env.playerMinWidth + 30);
  s.height = env.formHeight;
  ReadInt(key, name::Height, &s.height);

  key.ReadString(name::BrowseDir, &s.lastBrowseDir);
  if (s.lastBrowseDir.isEmpty()) s.lastBrowseDir = env.defaultBrowseDir;
  return s;
}

// Writes nothing and reports nothing when the key cannot be opened.
void SaveWindowSettings(int slot, const WindowSettings& s, bool rememberFolder) {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, WindowSettingsKeyPath(slot), true)) return;
  key.WriteString(name::Lang, s.languageFile);
  key.WriteDword(name::Col0, uint32_t(s.column0));
  key.WriteDword(name::Col1, uint32_t(s.column1));
  key.WriteDword(name::Col2, uint32_t(s.column2));
  key.WriteDword(name::Pane, uint32_t(s.paneWidth));
  key.WriteDword(name::Volume, uint32_t(s.volume));
  key.WriteDword(name::Scheme, uint32_t(s.browseScheme));
  key.WriteDword(name::Renderer, uint32_t(s.rendererCode));
  key.WriteString(name::Audio, s.audioRenderer);
  key.WriteDword(name::Subtitle, s.subtitleFilter ? 1u : 0u);
  key.WriteDword(name::Speed, uint32_t(s.speedToggle));
  key.WriteDword(name::Fit, uint32_t(s.fitMode));
  key.WriteDword(name::Zoom, uint32_t(s.zoomToggle));
  // Goes through int32_t because converting a negative double straight to an unsigned type is
  // undefined. Digits past the fourth are cut: 0.33333 is stored as 3333.
  key.WriteDword(name::ZoomX, uint32_t(int32_t(s.zoomCentreX * 10000)));
  key.WriteDword(name::ZoomY, uint32_t(int32_t(s.zoomCentreY * 10000)));
  key.WriteDword(name::SizeUnit, uint32_t(s.fileSizeUnit));
  key.WriteString(name::ProjectDir, s.lastProjectDir);
  key.WriteDword(name::Maximized, s.maximized ? 1u : 0u);
  key.WriteDword(name::Top, uint32_t(s.top));
  key.WriteDword(name::Left, uint32_t(s.left));
  key.WriteDword(name::Width, uint32_t(s.width));
  key.WriteDword(name::Height, uint32_t(s.height));
  if (rememberFolder) key.WriteString(name::BrowseDir, s.lastBrowseDir);
}

}  // namespace orv
