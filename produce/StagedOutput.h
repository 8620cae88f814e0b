#pragma once
// The output file of a production, written where nobody else can see it
// until it is complete. The run writes a fresh temporary file next to the
// destination (made with exclusive create, so it is always ours), and only a
// run that succeeded renames it over the destination; a failed or stopped run
// deletes that temporary file alone, so whatever was at the destination before
// stays untouched. While a run holds a destination, a second run for the same
// destination, in this process or another, is refused.

#include <QString>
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
  // made, or the destination is not a file. *reason gets a sentence for the log.
  Result Begin(const QString& destination, QString* reason);
  // Where the run writes; it ends in the destination's extension, so the
  // container is chosen as for the destination.
  const QString& TempPath() const { return temp_; }
  // The file the temporary one replaces (a link's target for a link).
  const QString& Destination() const { return destination_; }
  // Flushes the temporary file to the disk and renames it over the
  // destination. False, with the temporary file deleted and *reason set, when
  // that fails.
  bool Commit(QString* reason);
  // Deletes the temporary file (when it is still the one made here) and gives
  // the guard back.
  void Discard();

 private:
  bool StillOurs() const;

  QString destination_;
  QString temp_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  NamedLock guard_;
};

// The name of the cross-process guard of a destination: the same for every
// spelling of one path (relative, through linked folders).
std::string OutputGuardName(const QString& destination);

}  // namespace orv
