#pragma once
// The one entry through which the windows get a media-information record for
// a file: it recognises the container, runs the prober for it and, for AVI,
// ASF and ISO files, fills the FFmpeg twin that comparisons with records of
// other probers use.

#include <QString>
#include <QStringList>
#include <functional>

class QObject;

namespace orv {

class KsMediaInfo;

// Fills info (owned by the caller) for path. A record that already describes
// path keeps its twin; any other record is cleared first. The owner is the
// parent of the messages the probers show (may be null). The first probe of a
// file after the latest batch probed ahead takes over what that batch found,
// when the file is unchanged and there was nothing to show. False when info
// is null or the file could not be read.
bool ProbeMediaFile(const QString& path, KsMediaInfo* info, QObject* owner);

// Probes the files of a batch the user adds at once, several at a time on
// worker threads, ahead of their probes one by one: the transport streams,
// Matroska, MP4 and ASF files among them, whose probes decode pictures. Each
// leaves its probed input for the production of the file, and its record for
// the file's own probe (an MP4 file, whose record keeps the file open, leaves
// the input for that probe instead). Shows no message (the file's own probe
// reads the file again and shows them); returns when all are done. Other
// files are left to their own probes.
void ProbeMediaFilesAhead(const QStringList& paths);

// Shows that a probe is running (true) and that it ended (false), e.g. by a
// busy mouse cursor. The window layer installs it; unset, nothing is shown.
void SetProbeBusyIndicator(std::function<void(bool busy)> indicator);

}  // namespace orv
