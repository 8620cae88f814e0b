#pragma once
// Shows why a file cannot be joined with the clips already collected, and
// the busy cursor of the probe dispatcher.

#include <QString>
#include <cstdint>

class QWidget;

namespace orv {

class KsMISameChk;
struct TMsgBoxPlacement;

// Builds the difference rows of the check record and shows them modally in
// the differences dialog; afterwards *ignore and *newProject hold what the
// user chose (1 or 0). Nothing happens, and the outputs stay untouched, when
// check is null or lacks Base or New.
void ShowMediaDifferences(QWidget* owner, const QString& caption, const QString& message, int32_t* ignore,
                          int32_t* newProject, const TMsgBoxPlacement* placement, KsMISameChk* check);

// Makes the probe dispatcher show the wait cursor while it probes.
void InstallProbeBusyCursor();

}  // namespace orv
