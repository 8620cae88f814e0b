#pragma once
// Process-wide values the program entry sets before the main window exists,
// and the small decisions the entry makes on its own.
#include <QString>
#include <QStringList>

namespace orv {

// The command line as received, without the program name; the start-up timer
// takes it over and empties it.
extern QString StartCommandLine;
// Whether frame skipping may be offered at all.
extern bool FrameSkipCapable;
// Start the program again once the main window has closed.
extern bool RestartAfterClose;

// The switch that registers the application's capabilities and exits. It
// matches one whole argument only, written exactly so, so a media path that
// merely contains the text never triggers it.
bool HasSetAppCapabSwitch(const QStringList& arguments);

// Frame skipping needs the media runtime and a current system.
bool DecideFrameSkipCapable(bool wmRuntimeMissing, bool vistaOrLater, bool win7OrLater);

// The kept command line: the arguments joined by blanks, each argument that
// holds a blank or a double quote quoted, a double quote inside written
// twice, so the start-up timer can take the first one back unchanged.
QString JoinCommandLine(const QStringList& arguments);

// The folder the program was started in, byte for byte as the system names
// it (a byte that is not UTF-8 kept, see NativePath); empty when it cannot
// be had.
QString StartFolder();

// The arguments with each one that is a relative path made absolute against
// `folder` (the start folder), before anything moves the working folder.
// Absolute and empty arguments, and every argument when `folder` is empty,
// stay as they are. A leading "./" is dropped.
QStringList ResolveArguments(const QStringList& arguments, const QString& folder);

// The first argument of a kept command line: a quoted one up to its closing
// quote (a doubled quote inside stands for one), an unquoted one up to the
// first blank. Surrounding blanks are ignored.
QString FirstCommandLineArgument(const QString& line);

// The file the crash guard writes its report to for a slot: in the private
// runtime folder, so that nobody else can put or swap a file there. Empty
// when there is no private runtime folder (no report is written then).
QString CrashReportPathForSlot(int slot);

// Takes the report named after "/crashreport" on the command line: only a
// report file of our own pattern in our own private runtime folder, a regular
// file this user owns, is read and then deleted. Any other path is left alone
// and answers false.
bool TakeOwnCrashReport(const QString& path, QString* caption, QString* text);

// At start-up: closes the autosave folder to other users (a link in its
// place is left as it is) and removes the stale temporaries that killed
// copies left in it and in the output folders (see platform/StaleTemps.h).
void TidyProgramFolders();

// Starts the program again as the current user, with no arguments and the
// current folder as its working folder. With wait, waits until the new copy
// has had time to take the slot this one gave up.
bool RestartProgramAsUser(bool wait);

}  // namespace orv
