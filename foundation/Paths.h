#pragma once
// The program's folders, the user's folders and small path-text helpers.
//
// Paths use "/" as separator; where a folder is answered "with a trailing
// separator" it ends with "/". The user's folders are the XDG user
// directories; the folder of the program holds the "Language/" folder.

#include <QString>

#include "platform/Com.h"

namespace orv {

// Shell-folder numbers the callers pass to the folder queries.
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_MYMUSIC = 0x000D;
inline constexpr int CSIDL_MYVIDEO = 0x000E;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_MYPICTURES = 0x0027;

// {374DE290-123F-4565-9164-39C4925E467B}: the user's Downloads folder.
inline constexpr GUID FOLDERID_Downloads{
    0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};

// Removes characters up to and including the blank (code <= 0x20) at both ends.
QString TrimBlanks(const QString& text);

// Folder of the running program, with a trailing "/".
QString GetAppDir();
// Makes GetAppDir answer `dir` (a trailing "/" is added); the empty text goes
// back to the program's own folder. For tests that bring their own folders.
void SetAppDirForTesting(const QString& dir);

// The temporary folder ($TMPDIR, else /tmp), created when missing, with a trailing "/".
QString GetSystemTempDir();
// The system's program folder of the Windows layout has no counterpart: empty.
QString GetSystemDir();

// The user's folders, created (one level) when missing, without a trailing "/".
// A folder that cannot be determined answers the home folder.
QString GetAppDataPath();    // $XDG_DATA_HOME
QString GetDocumentsPath();  // XDG documents folder
QString GetVideosPath();     // XDG videos folder
QString GetFolderPathByCsidl(int csidl);
QString GetKnownFolderPath(const GUID& folderId);
// The name the user sees for a folder (its own name); empty for an unknown folder.
QString GetSpecialFolderDisplayName(int csidl);
QString GetKnownFolderDisplayName(const GUID& folderId);

// Application-data (or Documents) folder + "/" + name; that one folder is
// created when missing; answered without a trailing "/".
QString GetAppDataSubfolder(const QString& name);
QString GetDocumentsSubfolder(const QString& name);

// The path with a leading user folder (Desktop, Pictures, Music, Videos,
// Documents, Downloads) shown by the folder's display name.
QString GetDisplayPath(const QString& path);

// One "/" appended unless the path ends with one; the empty text stays empty.
QString AddTrailingBackslash(const QString& path);
// The last component of a path (after the last "/" or "\\"), and the part
// before it with its separator ("" when the path has none).
QString ExtractFileName(const QString& path);
QString ExtractFilePath(const QString& path);
// Every trailing "/" removed.
QString ExcludeTrailingBackslashes(const QString& path);
// Trims blanks, then removes (or replaces) each of \ / : * ? " < > |
QString RemovePathChars(const QString& text);
QString ReplacePathChars(const QString& text, QChar replacement);

// True when the absolute path lies on a local file system (neither network nor
// optical); with `excludeFloppy`, a floppy disk does not count as local.
bool IsLocalDrivePath(const QString& path, bool excludeFloppy);

// Creates every missing folder of the path; true when the folder exists at the end.
bool ForceDirectoriesPath(const QString& path);
// Makes the path, or its nearest existing parent, the current folder.
bool SetCurrentDirNearest(const QString& path);

// True when a file can be created in the folder. The test file is created
// exclusively under a free name "Tp4062<n>.tmp" and removed again; files that
// were there before are never touched. On failure *error receives the errno
// value (it is left alone on success).
bool CanWriteToFolder(const QString& folder, int* error = nullptr);
// The system's text for an errno value, ending with CR LF; empty when the code is unknown.
QString GetSystemErrorText(int code);

}  // namespace orv
