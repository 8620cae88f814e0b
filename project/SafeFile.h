#pragma once
// The project's file helpers: the safe replace and regular-file reads of the
// platform layer, and the message for a path that cannot be opened as a file.

#include <QString>

#include "platform/SafeFile.h"

namespace orv {

// Why a path cannot be opened as a file, as the message shown for it: the
// file does not exist, is a folder, or is not a regular file (a FIFO, a
// device, a socket). Empty for a regular file (links followed).
QString WhyNotAFile(const QString& path);

}  // namespace orv
