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
// holds a blank quoted, so the start-up timer can take the first one back.
QString JoinCommandLine(const QStringList& arguments);

// Starts the program again as the current user, with no arguments and the
// current folder as its working folder. With wait, waits until the new copy
// has had time to take the slot this one gave up.
bool RestartProgramAsUser(bool wait);

}  // namespace orv
