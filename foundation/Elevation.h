#pragma once
// Administrator rights, and starting programs (and this program again) with or
// without them. Every start passes an argument vector; no text goes through a
// shell.

#include <QString>

namespace orv {

// Whether this process runs as root; computed once and kept.
bool IsRunAsAdmin();

// Starts a program, or opens a document or web address with the desktop's
// default application, without administrator rights: when this process was
// elevated on behalf of a user, the started program runs as that user.
// `parameters` is handed over as ONE argument (an empty text: none); `folder`
// is the start folder (empty: the current one). A program is a file with the
// execute permission; anything else is opened. Failures are silent.
void ShellExecuteAsUser(const QString& file, const QString& parameters, const QString& folder, bool wait);

// Starts a new copy of this program with administrator rights (the system asks
// the user), its current folder as the only argument. With `wait`, pauses a
// second so that the new copy is up before this one ends.
void RestartAsAdmin(bool wait);
// The same without administrator rights.
void RestartAsUser(bool wait);

}  // namespace orv
