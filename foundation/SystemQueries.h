#pragma once
// Questions about the system the program runs on.
//
// The version tests exist because callers choose between old and current
// system paths; this system is always a current one, so they answer true.

#include <QString>

#include <cstdint>

namespace orv {

bool IsWindowsVistaOrLater();
bool IsWindows7OrLater();
bool IsWindows8OrLater();
bool IsWindows10OrLater();
bool HasVistaSystemFiles();
// The system always carries its media components: false.
bool IsWindowsNEdition();

// The PCI vendor of the primary (boot) display adapter as four upper-case hex
// characters packed with the first in the lowest byte ("10DE" gives
// 0x45443031); 0 when there is no primary adapter. Also stored in *vendorId
// when given.
uint32_t GetDisplayVendorId(uint32_t* vendorId = nullptr);
// The same over a folder laid out as /sys/bus/pci/devices.
uint32_t GetDisplayVendorIdFromPciDevices(const QString& devicesFolder);

// Lets every thread of the process run on every processor and masks the
// floating-point exceptions (invalid, divide by zero, overflow, underflow,
// inexact), which libraries loaded and freed by the player may have changed.
void InitProcessAffinityAndFpu();

}  // namespace orv
