// The program under a file size limit (ulimit -f): it ignores the signal a
// write past the limit raises, so such a write fails with its reason (the
// productions report it) instead of ending the program; the program keeps
// running and ends normally when it is asked to.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include "foundation/InstanceSlots.h"
#include "mainwin/SlotRecords.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/WaitBounds.h"
#include "testsupport/WaitFor.h"

namespace orv {
namespace {

using test::WaitFor;

// The bit of `signal` in a "SigIgn:" mask of /proc/<pid>/status.
bool SignalIgnored(qint64 pid, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigIgn:")) continue;
    bool ok = false;
    const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    return ok && (mask >> (signal - 1)) & 1;
  }
  return false;
}

TEST(FileSizeLimit, TheProgramIgnoresTheSignalOfAWritePastTheLimitAndEndsNormally) {
  test::IsolatedEnv isolated;
  isolated.set("ORV_MESSAGE_LOG", isolated.root() + "/messages.txt");
  isolated.set("QT_QPA_PLATFORM", "offscreen");
  isolated.set("GST_REGISTRY", std::string(ORV_FIXTURE_DIR) + "/gst-registry-mainwin.bin");
  // Less than the window's own picture buffer, which the platform layer
  // sizes with ftruncate: that call already runs into the limit.
  constexpr rlim_t kLimit = 64 * 1024;
  QProcess copy;
  copy.setProgram(QStringLiteral(ORV_EDITOR_PATH));
  copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  copy.setChildProcessModifier([] {
    const rlimit limit{kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  copy.start();
  ASSERT_TRUE(copy.waitForStarted(10000));
  const auto ended = [&] { return copy.state() == QProcess::NotRunning || copy.waitForFinished(1); };
  ASSERT_TRUE(WaitFor([&] { return ended() || InstanceSlotRecords::ReadOwner(0) == uint32_t(copy.processId()); },
                      180000));
  ASSERT_FALSE(ended()) << "the program ended by itself, exit status " << copy.exitStatus() << " code "
                        << copy.exitCode();
  EXPECT_TRUE(SignalIgnored(copy.processId(), SIGXFSZ));
  ::kill(pid_t(copy.processId()), SIGTERM);
  ASSERT_TRUE(copy.waitForFinished(test::HangBoundMs(9000)));
  EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit) << "ended by a signal";
  EXPECT_EQ(copy.exitCode(), 0);
}

}  // namespace
}  // namespace orv
