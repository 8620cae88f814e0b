// The crash guard: the report text, the module lookup, and a real fault in a
// worker thread of a child process: the report is written, the program is
// started again with the crash argument, nothing else is written, and the
// process ends with a failure status.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <sys/wait.h>
#include <atomic>
#include <csignal>
#include <thread>

#include "player/CrashGuard.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

std::string Report(const CrashFacts& f) {
  char buf[4096];
  const size_t n = FormatCrashReport(f, buf, sizeof buf);
  return std::string(buf, n);
}

std::string Hex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", int(sizeof(uintptr_t) * 2), static_cast<unsigned long long>(v));
  return buf;
}

TEST(CrashGuard, ReportTexts) {
  CrashFacts readNull;
  readNull.Code = CrashCodeForSignal(SIGSEGV);
  readNull.Address = 0x401234;
  readNull.HasMemory = true;
  readNull.Memory = 0;
  readNull.Access = 0;
  readNull.ModulePath = "/usr/lib/x86_64-linux-gnu/libdecoder.so.1";
  readNull.Caption = "Orv Editor";
  EXPECT_EQ(Report(readNull), "Error. Exception 0xC0000005\nThe instruction at 0x" + Hex(0x401234) +
                                  " referenced memory at 0x" + Hex(0) +
                                  ". The memory could not be \"read\".\n\nException Address Module : libdecoder.so.1"
                                  "\nModule : /usr/lib/x86_64-linux-gnu/libdecoder.so.1"
                                  "\n\nOrv Editor saved last selection and position.");
  CrashFacts write = readNull;
  write.Access = 1;
  write.ModulePath = nullptr;
  write.Caption = nullptr;
  EXPECT_EQ(Report(write), "Error. Exception 0xC0000005\nThe instruction at 0x" + Hex(0x401234) +
                               " referenced memory at 0x" + Hex(0) + ". The memory could not be \"write\".");
  CrashFacts divide;
  divide.Code = CrashCodeForSignal(SIGFPE);
  divide.Address = 0xABC;
  EXPECT_EQ(Report(divide), "Error. Exception 0xC0000094 at address 0x" + Hex(0xABC));
  EXPECT_EQ(CrashCodeForSignal(SIGILL), 0xC000001Du);
  // A small buffer is filled, never overrun.
  char tiny[8];
  EXPECT_EQ(FormatCrashReport(readNull, tiny, sizeof tiny), 7u);
  EXPECT_STREQ(tiny, "Error. ");
}

TEST(CrashGuard, FindsTheFileThatHoldsAnAddress) {
  char path[4096];
  ASSERT_TRUE(FindModuleOfAddress(reinterpret_cast<uintptr_t>(&FormatCrashReport), path, sizeof path));
  EXPECT_EQ(QFileInfo(QString::fromUtf8(path)).canonicalFilePath(),
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
  int onStack = 0;
  EXPECT_FALSE(FindModuleOfAddress(reinterpret_cast<uintptr_t>(&onStack), path, sizeof path));
}

TEST(CrashGuard, ArmingTwiceKeepsOneHandlerAndRemovalPutsBackThePrevious) {
  struct sigaction before = {};
  sigaction(SIGFPE, nullptr, &before);
  ArmCrashGuard(nullptr);
  ArmCrashGuard(nullptr);
  struct sigaction now = {};
  sigaction(SIGFPE, nullptr, &now);
  EXPECT_EQ(now.sa_sigaction, &CrashHandler);
  RemoveCrashGuard(nullptr);
  sigaction(SIGFPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before.sa_handler);
  EXPECT_FALSE(CrashGuardArmed());
}

void CrashInWorker(const std::string& dir) {
  const QString d = QString::fromStdString(dir);
  // The restart: a shell that records the arguments it was given.
  SetCrashGuardCallbacks({QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                                                      QStringLiteral("echo \"$@\" > '%1/restarted'").arg(d),
                                                      QStringLiteral("sh")}},
                         {QStringLiteral("Orv Editor"), true}, d + QStringLiteral("/report.txt"));
  ArmCrashGuard(nullptr);
  std::thread worker([] {
    // An address in the unmapped first page (not null, which the undefined
    // behaviour checks of test builds would catch before the fault).
    volatile int* nowhere = reinterpret_cast<volatile int*>(uintptr_t(8));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    [[maybe_unused]] int v = *nowhere;
  });
  worker.join();
  std::_Exit(0);
}

TEST(CrashGuardDeathTest, AFaultInAWorkerReportsRestartsAndFails) {
  // Forked without re-running the test, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  EXPECT_EXIT(CrashInWorker(dir.path()), [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); },
              "Error. Exception 0xC0000005");
  const QString d = QString::fromStdString(dir.path());
  QString caption, text;
  ASSERT_TRUE(TakeCrashReport(d + "/report.txt", &caption, &text));
  EXPECT_EQ(caption, "Orv Editor Exception Information.");
  EXPECT_TRUE(text.startsWith("Error. Exception 0xC0000005\nThe instruction at 0x")) << text.toStdString();
  EXPECT_TRUE(text.contains(" referenced memory at 0x" + QString::fromStdString(Hex(8)) +
                            ". The memory could not be \"read\"."))
      << text.toStdString();
  EXPECT_TRUE(text.contains("\nModule : /")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("Orv Editor saved last selection and position.")) << text.toStdString();
  EXPECT_FALSE(QFile::exists(d + "/report.txt"));  // taken once
  // The restart ran with the crash argument and the report's path; nothing
  // else was written into the folder.
  for (int i = 0; i < test::HangBoundMs(100) && !QFile::exists(d + "/restarted"); ++i) QThread::msleep(20);
  QFile restarted(d + "/restarted");
  ASSERT_TRUE(restarted.open(QIODevice::ReadOnly));
  EXPECT_EQ(restarted.readAll().trimmed(), QByteArray(kCrashReportArgument) + " " + (d + "/report.txt").toUtf8());
  EXPECT_EQ(QDir(d).entryList(QDir::Files | QDir::Hidden), QStringList{"restarted"});
}

}  // namespace
}  // namespace orv
