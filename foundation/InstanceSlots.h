#pragma once
// Instance slots: up to ten copies of the program run side by side, each in a
// slot of its own (0 to 9) marked by a named lock held for the whole run.
// Slot 0 uses the base name, slots 1 to 9 the base name followed by the digit.
// Taking a lock is atomic, so two copies started at the same instant never
// share a slot; a copy that ends in any way frees its slot.

#include <QString>

#include "platform/NamedLock.h"

namespace orv {

inline constexpr int kInstanceSlotCount = 10;
// The slot number of a copy that runs without a slot.
inline constexpr int kNoInstanceSlot = -1;

enum class InstanceSlotStatus {
  Taken,     // the answered lock marks the slot
  AllTaken,  // ten copies run already
  NoLock,    // the locks cannot be made (no private runtime folder)
};

// "Kestrune_ORVE" for slot 0, "Kestrune_ORVE3" for slot 3.
QString InstanceMutexName(const QString& baseName, int slot);

// Walks the ten names and keeps the first free one: answers its lock and puts
// its number into *slot. When no slot can be taken the answered lock is not
// held, *slot is kNoInstanceSlot and *status says why; the caller then runs
// without a slot of its own (no slot records, no per-slot settings), so that
// it never overwrites another copy's.
// Programs that the copy starts later do not inherit the lock (see NamedLock),
// so a restarted copy finds the slot free once the old one has released it.
NamedLock CreateInstanceMutex(const QString& baseName, int* slot, InstanceSlotStatus* status = nullptr);

}  // namespace orv
