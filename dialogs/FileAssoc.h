#pragma once
// File associations: making the program the default application for its
// media extensions, remembering and giving back the application that opened
// an extension before, and naming the application that opens one now.
//
// On this system the desktop's "user choice" of an extension is the default
// application of the extension's MIME type in the user's mimeapps.list, and
// an application (a "ProgID") is a desktop-file id. The program registers
// itself by a desktop file in the user's data folder; backups of earlier
// owners live in the settings store under the options key's "Association\"
// subkey. Nothing here writes outside the user's XDG folders.

#include <QString>
#include <QStringList>
#include <vector>

namespace orv {

struct AssocExtension {
  const char* group;
  const char* ext;
};

// The thirteen groups (each named by its first extension) and the forty-four
// (group, extension) rows in page order.
const std::vector<QString>& AssocGroups();
const std::vector<AssocExtension>& AssocExtensions();
QStringList AssocGroupExtensions(const QString& group);

// MIME types the desktop is told for an extension. Extensions whose MIME type
// belongs to other kinds of documents (".ts" Qt translations, ".ps"
// PostScript, ".spx" system profiles) or that have no registered type of
// their own answer an empty list and are never changed.
QStringList AssocMimeTypes(const QString& ext);

// Identity of the program.
inline constexpr const char* kAssocAppName = "Orv Editor";
inline constexpr const char* kAssocDesktopId = "kestrune-orveditor.desktop";
QString AssocProgramFile();   // program folder + "OrvEditor"
QString AssocDesktopFilePath();  // $XDG_DATA_HOME/applications/<id>
QString MimeAppsListPath();      // $XDG_CONFIG_HOME/mimeapps.list

// Reading the current state.
QString GetUserChoiceProgId(const QString& ext);
// The existing program file the application's open command starts (first
// token of its Exec= line, looked up on PATH when it holds no slash); empty
// otherwise. Only the verb "open" has a command.
QString GetProgIdCommandFile(const QString& progId, const QString& verb);
QString GetExtCommandFile(const QString& ext, const QString& verb);
QString GetExtOwnerName(const QString& ext);
bool IsAssocGroupOwned(const QString& group);
bool IsAppCapabilitiesRegistered();
QString GetAssocBackupProgId(const QString& ext);
QString GetAssocBackupProgName(const QString& ext);
QString CleanFriendlyName(const QString& text);
QString GetAppFriendlyName(const QString& progId, const QString& programFile);
// Whether `programFile` is this program (same file, or the same path).
bool IsThisProgram(const QString& programFile);

// Changing the state.
// Writes the program's desktop file (all MIME types of the table, no default
// changed). Answers whether it was written.
bool RegisterAppCapabilities();
// The desktop entry the running program is known by (the window's desktop
// file name, the launcher progress): an existing one with the program's id
// in any applications folder, else a plain one (no MIME types, no menu item)
// written into the user's. Answers its path; empty when none could be written.
QString EnsureProgramDesktopEntry();
// The whole work of a copy started with "/setassappcapab": writes the
// registration. Here it lies in the user's own data folder, so no elevated
// rights are needed for it. Answers whether it was written.
bool RegisterAppCapabilitiesIfAdmin();
// 0 when registered (registering now where needed), 1 when the registration
// could not be written.
int EnsureAppCapabilities();
bool SetUserChoice(const QString& ext, const QString& progId);
void SaveAssocBackup(const QString& appName, const QString& ext, const QString& progId, const QString& progFile,
                     const QString& progName);
void SaveAssocGroupBackup(const QString& group);
// Backs up the group's current owners, then makes the program the default for
// every extension of the group that has MIME types. Answers false when any
// write failed.
bool SetAssocGroup(const QString& group);
// When the group is the program's, gives each extension with a valid backup
// back to its earlier owner; the backups stay.
void RestoreAssocGroup(const QString& group);

// Desktop-file helpers, exposed for tests and the page.
QString FindDesktopFile(const QString& desktopId);
// The Exec= program token of a desktop-file command line (quotes and
// backslash escapes resolved); empty for an empty line.
QString ExecProgramToken(const QString& execLine);

}  // namespace orv
