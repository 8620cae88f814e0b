#pragma once
// Where productions and repairs put their results: the output folder, and the
// output file name made from a source file.

#include <QString>

namespace orv {

// The current output folder (normally ending with "/"). The main window's
// settings load it at start and store it back; empty until then.
QString OutputFolder();
void SetOutputFolder(const QString& folder);
// The product's folder in the user's Documents folder, created, with a trailing "/".
QString DefaultOutputFolder();

// OutputFolder() + the output name for the source: the source's file name,
// with the disc's name and "_" in front for a VOB file of a disc's VIDEO_TS
// folder. An empty output folder is first replaced by the default one; a
// missing trailing "/" is added to the output folder itself.
QString MakeOutputFilePath(const QString& source);
// Moves the output folder to the path's folder when the path lies on a local
// drive; sources on optical, network or floppy drives leave it alone.
void SetOutputFolderFromPath(const QString& path);
// A ".VOB" file inside the "VIDEO_TS" folder at the root of a file system that
// is not local (a disc).
bool IsDiscVobPath(const QString& path);
// The name of the file system the path lies on (its label, else the name of
// its mount folder); empty when it has none. With `strip`, a trailing drive
// letter in parentheses ("LABEL (E:)") is removed.
QString GetDriveDisplayName(const QString& path, bool strip);

}  // namespace orv
