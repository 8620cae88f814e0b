#include "mainwin/SlotRecords.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <signal.h>

#include <cerrno>

#include "foundation/InstanceSlots.h"
#include "platform/NamedLock.h"
#include "platform/SettingsStore.h"
#include "platform/StaleTemps.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

const QString kHighestSlot = QStringLiteral("MxSlot");
const QString kOwnerPrefix = QStringLiteral("SlotWnd");
const QString kPathPrefix = QStringLiteral("SlotTmpPj");
const QString kKeptPaths = QStringLiteral("KeptTmpPj");  // one path a line

// Held around every change of the records. The lock only exists while a copy
// changes them, so a short wait is all it ever takes.
class RecordsLock {
 public:
  RecordsLock() {
    for (int i = 0; i < 500; ++i) {
      NamedLock::Result r = lock_.TryLock("Kestrune_ORVE_slotrecords");
      if (r != NamedLock::Result::Busy) return;  // taken, or no lock possible
      QThread::msleep(10);
    }
  }
  bool Held() const { return lock_.IsHeld(); }

 private:
  NamedLock lock_;
};

// The records' writes go to the file at once, whatever batch of settings
// writes is open in this process: another copy reads them as soon as the
// records lock is released, and must not adopt a slot this copy claimed.
SettingsKey OpenRecords() {
  SettingsKey key;
  key.Open(SettingsRoot::CurrentUser, OrvSettingsKeyPath(), true);
  key.SetWriteThrough(true);
  return key;
}

uint32_t ReadDwordOr(const SettingsKey& key, const QString& name, uint32_t fallback) {
  uint32_t v = fallback;
  if (!key.ReadDword(name, &v)) v = fallback;
  return v;
}

bool ProcessExists(uint32_t pid) {
  if (pid == 0 || pid > 0x3FFFFFFF) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

QString OrvSettingsKeyPath() { return QStringLiteral("Software\\Kestrune\\Orv Editor"); }

InstanceSlotRecords::InstanceSlotRecords(int slot, uint32_t owner, const QString& mutexBase)
    : slot_(slot), owner_(owner), mutexBase_(mutexBase) {}

uint32_t InstanceSlotRecords::ReadHighestSlot() { return ReadDwordOr(OpenRecords(), kHighestSlot, 0); }
uint32_t InstanceSlotRecords::ReadOwner(int slot) {
  return ReadDwordOr(OpenRecords(), kOwnerPrefix + QString::number(slot), 0);
}
QString InstanceSlotRecords::ReadTempPath(int slot) {
  QString s;
  OpenRecords().ReadString(kPathPrefix + QString::number(slot), &s);
  return s;
}

bool InstanceSlotRecords::IsOwnerAlive(int slot, uint32_t owner) const {
  if (owner == 0 || owner == kRestartMarker) return false;
  // The own slot's record, when it names another owner, is left by the copy
  // that ran in this slot before.
  if (slot == slot_) return owner == owner_;
  if (!ProcessExists(owner)) return false;
  // The process exists; it is the owner only while it holds the slot's lock
  // (a reused process id holds none).
  NamedLock probe;
  NamedLock::Result r = probe.TryLock(InstanceMutexName(mutexBase_, slot).toStdString());
  return r != NamedLock::Result::Taken;
}

void InstanceSlotRecords::RegisterInstanceSlot(const QString& tempProjectPath) {
  if (slot_ < 0) return;
  RecordsLock lock;
  // Each change of the records is written at once, while the records lock
  // is held.
  SettingsKey key = OpenRecords();
  uint32_t highest = ReadDwordOr(key, kHighestSlot, 0);
  if (highest < uint32_t(slot_)) highest = uint32_t(slot_);
  // One write: a reader that sees the owner sees its path too, and the
  // settings file (which can be large) is replaced once.
  key.WriteValues({{kHighestSlot, highest},
                   {kPathPrefix + QString::number(slot_), tempProjectPath},
                   {kOwnerPrefix + QString::number(slot_), owner_}});
}

void InstanceSlotRecords::UnregisterInstanceSlot(bool normalClose) {
  if (slot_ < 0) return;
  RecordsLock lock;
  SettingsKey key = OpenRecords();
  const uint32_t highest = ReadDwordOr(key, kHighestSlot, 0);
  if (normalClose) {
    // One write, the owner gone before its path (as one replacement of the
    // file, both at once).
    std::vector<SettingsKey::ValueChange> changes;
    if (uint32_t(slot_) >= highest) changes.push_back({kHighestSlot, slot_ > 0 ? uint32_t(slot_ - 1) : 0u});
    changes.push_back({kOwnerPrefix + QString::number(slot_), {}});
    changes.push_back({kPathPrefix + QString::number(slot_), {}});
    key.WriteValues(changes);
  } else {
    key.WriteDword(kOwnerPrefix + QString::number(slot_), kRestartMarker);
  }
}

QString InstanceSlotRecords::FindOrphanTempProject() {
  if (slot_ < 0) return {};
  RecordsLock lock;
  SettingsKey key = OpenRecords();
  // All ten slots: a record above the stored highest slot (left when copies
  // closed out of order) is still found.
  for (int i = 0; i < kInstanceSlotCount; ++i) {
    const uint32_t owner = ReadDwordOr(key, kOwnerPrefix + QString::number(i), 0);
    QString path;
    key.ReadString(kPathPrefix + QString::number(i), &path);
    if (owner == 0 || path.isEmpty() || IsOwnerAlive(i, owner)) continue;
    key.DeleteValue(kOwnerPrefix + QString::number(i));
    key.DeleteValue(kPathPrefix + QString::number(i));
    if (orv::FileInfo(path).isFile()) return path;
  }
  return {};
}

void InstanceSlotRecords::DeleteStaleTempProjects(const QString& folder) {
  // Without a slot of our own, or without the records' lock, a copy that runs
  // beside us may own a file no record names: whose it is cannot be known,
  // so nothing is deleted.
  if (slot_ < 0) return;
  RecordsLock lock;
  if (!lock.Held()) return;
  SettingsKey key = OpenRecords();
  QStringList claimed;
  for (int i = 0; i < kInstanceSlotCount; ++i) {
    QString path;
    if (key.ReadString(kPathPrefix + QString::number(i), &path) && !path.isEmpty()) claimed << path.toUpper();
  }
  QString kept;
  if (key.ReadString(kKeptPaths, &kept))
    for (const QString& path : kept.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) claimed << path.toUpper();
  QDir dir(folder);
  const QStringList files =
      dir.entryList({QStringLiteral("orve_tp_*.orveproj")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
  for (const QString& name : files) {
    const QString full = folder + name;
    if (!claimed.contains(full.toUpper())) orv::RemoveFile(full);
  }
  // Half-written autosaves of copies that were killed while saving: the
  // sweep leaves any that a running copy still writes.
  SweepStaleReplacements(folder, QStringLiteral("orve_tp_*.orveproj"));
}

void InstanceSlotRecords::KeepTempProject(const QString& path) {
  if (path.isEmpty()) return;
  RecordsLock lock;
  SettingsKey key = OpenRecords();
  QString kept;
  key.ReadString(kKeptPaths, &kept);
  QStringList paths = kept.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (paths.contains(path)) return;
  paths << path;
  key.WriteString(kKeptPaths, paths.join(QLatin1Char('\n')));
}

}  // namespace orv
