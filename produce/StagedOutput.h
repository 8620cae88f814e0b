#pragma once
// The output file of a production, written where nobody else can see it
// until it is complete. The run writes a fresh temporary file next to the
// destination (made with exclusive create, so it is always ours), and only a
// run that succeeded renames it over the destination; a failed or stopped run
// deletes that temporary file alone, so whatever was at the destination before
// stays untouched. While a run holds a destination, a second run for the same
// destination, in this process or another, is refused.

#include <QString>
#include <cstdint>
#include <sys/types.h>

#include "platform/NamedLock.h"

namespace orv {

class StagedOutput {
 public:
  enum class Result { Ready, Busy, Failed };

  StagedOutput() = default;
  // Deletes the temporary file when it was not committed.
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Takes the destination's guard and creates the empty temporary file. Busy:
  // another run writes this destination. Failed: no temporary file could be
  // made, the destination's folder does not exist, or the destination is not
  // a file. *reason gets a sentence for the log.
  Result Begin(const QString& destination, QString* reason);
  // Where the run writes; it ends in the destination's extension, so the
  // container is chosen as for the destination.
  const QString& TempPath() const { return temp_; }
  // The file the temporary one replaces (a link's target for a link).
  const QString& Destination() const { return destination_; }
  // Flushes the temporary file to the disk and renames it over the
  // destination. False, with the temporary file deleted and *reason set, when
  // that fails or the file is empty.
  bool Commit(QString* reason);
  // Deletes the temporary file (when it is still the one made here) and gives
  // the guard back.
  void Discard();

 private:
  friend void RemoveUnfinishedOutputs();
  bool StillOurs() const;
  // Deletes the temporary file and gives the guard back; the caller holds
  // the lock of the list of runs under way.
  void DiscardLocked();

  QString destination_;
  QString temp_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool abandoned_ = false;  // its file was removed by RemoveUnfinishedOutputs
  NamedLock guard_;
};

// Removes the temporary file of every run still under way and gives their
// guards back: for a program that ends (a termination, a restart) while a
// run has not finished. Such a run can no longer commit: it ends failed.
// Safe while those runs go on writing on their threads.
void RemoveUnfinishedOutputs();

// The file size limit of this process (RLIMIT_FSIZE, "ulimit -f") in bytes,
// when the last temporary file this thread discarded had grown to it: the
// writes that failed ran into that limit. 0 otherwise. Reading clears it.
int64_t TakeFileSizeLimitReached();

// The file a production given `destination` really writes: the destination's
// folder resolved as the system resolves it (links followed, ".." taken after
// them), then its name, and a link at the destination followed to its target.
// Empty when the folder does not exist: "DIR/missing/../NAME" names no file
// the system could write, whatever the text looks like. Begin writes and
// renames to exactly this name, and the source check compares it.
QString ResolveOutputPath(const QString& destination);

// The name of the cross-process guard of a destination: the same for every
// spelling of one path (relative, through linked folders).
std::string OutputGuardName(const QString& destination);

// The folder of the guards: a folder of the program's own in the private
// runtime folder, so that the guards a killed run left behind can be told
// from files of other programs and removed. Empty when none can be had.
std::string OutputGuardFolder();

}  // namespace orv
