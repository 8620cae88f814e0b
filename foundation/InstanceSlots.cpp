/*
 * Probes the lock names from the lowest number up, so a freed low slot is reused before a higher
 * one.
 */
#include "foundation/InstanceSlots.h"

namespace orv {

QString InstanceMutexName(const QString& baseName, int slot) {
  return slot > 0 ? baseName + QString::number(slot) : baseName;
}

NamedLock CreateInstanceMutex(const QString& baseName, int* slot, InstanceSlotStatus* status) {
  bool anyFailed = false;
  for (int n = 0; n < kInstanceSlotCount; ++n) {
    NamedLock lock;
    switch (lock.TryLock(InstanceMutexName(baseName, n).toStdString())) {
      case NamedLock::Result::Taken:
        *slot = n;
        if (status) *status = InstanceSlotStatus::Taken;
        return lock;
      case NamedLock::Result::Busy:
        break;
      case NamedLock::Result::Failed:
        anyFailed = true;  // this name cannot be used; a later one may
        break;
    }
  }
  *slot = kNoInstanceSlot;
  // One unusable name decides the status: nine busy names and a failed one answer NoLock, since
  // that slot was never shown to be taken.
  if (status) *status = anyFailed ? InstanceSlotStatus::NoLock : InstanceSlotStatus::AllTaken;
  return NamedLock();
}

}  // namespace orv
