/*
 * Answers fixed yes-or-no questions about the system, finds the vendor of the boot display adapter
 * in the PCI device tree, and resets processor affinity and floating-point traps.
 * GetDisplayVendorId hands the system's device folder to GetDisplayVendorIdFromPciDevices, which
 * does the search and accepts another folder of the same layout. No result is kept between calls,
 * so each vendor query reads the device files again.
 */
#include "foundation/SystemQueries.h"

#include <QDir>
#include <QFile>

#include <cfenv>
#include <sched.h>
#include <unistd.h>

namespace orv {
namespace {

QByteArray ReadSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(64).trimmed();
}

}  // namespace

bool IsWindowsVistaOrLater() { return true; }
bool IsWindows7OrLater() { return true; }
bool IsWindows8OrLater() { return true; }
bool IsWindows10OrLater() { return true; }
bool HasVistaSystemFiles() { return true; }
bool IsWindowsNEdition() { return false; }

uint32_t GetDisplayVendorIdFromPciDevices(const QString& devicesFolder) {
  const QDir dir(devicesFolder);
  // The entries of /sys/bus/pci/devices are symbolic links to folders. QDir::Dirs follows them;
  // adding NoSymLinks would leave the list empty.
  QStringList devices = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& device : devices) {
    const QString base = dir.filePath(device) + QLatin1Char('/');
    // The firmware's boot display is the primary one.
    if (ReadSmallFile(base + QStringLiteral("boot_vga")) != "1") continue;
    QByteArray vendor = ReadSmallFile(base + QStringLiteral("vendor")).toUpper();  // "0X10DE"
    if (vendor.startsWith("0X")) vendor = vendor.mid(2);
    // A boot display with an odd vendor text ends the search with 0; later devices are not tried.
    if (vendor.size() != 4) return 0;
    uint32_t packed = 0;
    for (int i = 3; i >= 0; --i) packed = (packed << 8) | static_cast<uint8_t>(vendor.at(i));
    return packed;
  }
  return 0;
}

uint32_t GetDisplayVendorId(uint32_t* vendorId) {
  const uint32_t id = GetDisplayVendorIdFromPciDevices(QStringLiteral("/sys/bus/pci/devices"));
  if (vendorId) *vendorId = id;
  return id;
}

void InitProcessAffinityAndFpu() {
  const long count = sysconf(_SC_NPROCESSORS_CONF);
  if (count > 0) {
    // Sized from the processor count, since a plain cpu_set_t stops at 1024 processors.
    cpu_set_t* set = CPU_ALLOC(static_cast<int>(count));
    if (set) {
      const size_t size = CPU_ALLOC_SIZE(static_cast<int>(count));
      CPU_ZERO_S(size, set);
      for (long cpu = 0; cpu < count; ++cpu) CPU_SET_S(static_cast<size_t>(cpu), size, set);
      // The affinity belongs to each thread: set it on every thread of the process.
      const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
      for (const QString& task : tasks) {
        bool ok = false;
        const int tid = task.toInt(&ok);
        if (ok) sched_setaffinity(tid, size, set);  // failures (a cpuset, a thread that ended) are ignored
      }
      CPU_FREE(set);
    }
  }
  // Acts on the calling thread alone, unlike the affinity loop above.
  fedisableexcept(FE_ALL_EXCEPT);
}

}  // namespace orv
