#pragma once
// The crash guard. A fault in any thread of the process (a decoder or a
// splitter among them) that nothing else handles reaches the guard's signal
// handler. The handler does only what is safe inside a signal handler: it
// writes a report file, starts the program again with the crash argument and
// the report's path, and passes the fault on to the handler that was there
// before (in the end the process dies with the signal, a non-zero status).
// Nothing else is saved there: the autosave project and the settings are
// written during normal work, and the restarted program adopts the autosave
// and shows the report.
//
// Everything the handler needs is prepared beforehand, on the user-interface
// thread, by SetCrashGuardCallbacks.
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace orv {

class SDXMediaPlayClass;

// The argument that tells a restarted program it follows a crash; the report
// file's path follows it.
inline constexpr char kCrashReportArgument[] = "/crashreport";

// What the restart runs: the program and its arguments (the crash argument
// and the report path are added).
struct CrashRestartSetup {
  QString Program;
  QStringList Arguments;
};
// What the report says of the saved state: the product title, and whether the
// window's state is safe (its autosave is current).
struct CrashSaveSetup {
  QString Caption;
  bool StateSaved = false;
};

// Prepares the guard: the report goes to reportPath. An empty program means no
// restart; an empty caption means no saved-state line.
void SetCrashGuardCallbacks(const CrashRestartSetup& onCrashRestart, const CrashSaveSetup& onCrashSave,
                            const QString& reportPath);
// Installs the handler for SIGSEGV, SIGBUS, SIGFPE and SIGILL (once; arming
// again changes nothing) and removes it again, putting back the handlers it
// replaced.
void ArmCrashGuard(SDXMediaPlayClass* player);
void RemoveCrashGuard(SDXMediaPlayClass* player);
bool CrashGuardArmed();

// The fault as the report describes it.
struct CrashFacts {
  uint32_t Code = 0;            // 0xC0000005 access violation, 0xC0000094 division, 0xC000001D illegal instruction
  uintptr_t Address = 0;        // the faulting instruction
  bool HasMemory = false;       // an access violation with its memory address
  uintptr_t Memory = 0;
  int Access = -1;              // 0 read, 1 write, -1 unknown
  const char* ModulePath = nullptr;  // the mapped file holding Address, null outside every file
  const char* Caption = nullptr;     // the saved-state line's title, null for none
};
// The report text, written into buf without allocating (safe in a signal
// handler); answers its length.
size_t FormatCrashReport(const CrashFacts& facts, char* buf, size_t size);
// The exception code a signal is reported as.
uint32_t CrashCodeForSignal(int sig);
// The mapped file of the process that holds addr, read from /proc/self/maps
// without allocating; false when addr lies outside every mapped file.
bool FindModuleOfAddress(uintptr_t addr, char* path, size_t size);

// The handler itself (installed with SA_SIGINFO).
void CrashHandler(int sig, siginfo_t* info, void* context);

// In the restarted program: the caption and text of a report file, which is
// then deleted. False when there is none to read.
bool TakeCrashReport(const QString& reportPath, QString* caption, QString* text);

}  // namespace orv
