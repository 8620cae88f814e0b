#pragma once
// Per-slot records shared by the up to ten running copies: which copy owns
// which temporary autosave project. They let the next copy adopt the project
// of a copy that crashed, was killed or restarted, and let a copy that closes
// normally delete temporary projects that no copy claims any more.
//
// A record's owner value is the owning process id (where the window system of
// the original had a window handle), or the restart marker. An owner counts
// as alive while it still exists and holds its slot's instance lock. Every
// change runs under one cross-process lock, so copies starting and closing at
// the same time never interleave their read-change-write steps.
#include <QString>

#include <cstdint>

namespace orv {

class InstanceSlotRecords {
 public:
  static constexpr uint32_t kRestartMarker = 2147475199u;  // never a live owner

  // slot: this copy's slot (0 to 9); owner: this copy's owner value (its
  // process id); mutexBase: base name of the instance locks.
  InstanceSlotRecords(int slot, uint32_t owner, const QString& mutexBase);

  void RegisterInstanceSlot(const QString& tempProjectPath);
  void UnregisterInstanceSlot(bool normalClose);
  QString FindOrphanTempProject();
  // folder ends in "/". Files kept with KeepTempProject are never deleted.
  void DeleteStaleTempProjects(const QString& folder);
  // An autosave that could not be read and could not be moved aside stays
  // under its autosave name: no slot claims it any more, so it is kept here,
  // for good, out of the clean-up's reach.
  void KeepTempProject(const QString& path);

  // The stored values, for tests and diagnostics.
  static uint32_t ReadHighestSlot();
  static uint32_t ReadOwner(int slot);
  static QString ReadTempPath(int slot);

  // Whether the owner value names a live copy in that slot.
  bool IsOwnerAlive(int slot, uint32_t owner) const;

 private:
  int slot_;
  uint32_t owner_;
  QString mutexBase_;
};

// Key of the records (and of the slot 0 window settings).
QString OrvSettingsKeyPath();

}  // namespace orv
