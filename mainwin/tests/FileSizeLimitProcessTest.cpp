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
#include <memory>
#include <vector>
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

class FileSizeLimitCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = QString::fromStdString(isolated_.root()) + QStringLiteral("/messages.txt");
    isolated_.set("ORV_MESSAGE_LOG", log_.toStdString());
    isolated_.set("QT_QPA_PLATFORM", "offscreen");
    isolated_.set("GST_REGISTRY", std::string(ORV_FIXTURE_DIR) + "/gst-registry-mainwin.bin");
  }
  void TearDown() override {
    for (auto& p : copies_)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
  }
  // A copy of the program; with `limit`, under that file size limit (ulimit
  // -f), SIGXFSZ ignored as the program itself ignores it.
  QProcess* StartCopy(rlim_t limit, const QStringList& arguments = {}) {
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral(ORV_EDITOR_PATH));
    p->setArguments(arguments);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (limit != 0) {
      p->setChildProcessModifier([limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit l{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &l);
      });
    }
    p->start();
    EXPECT_TRUE(p->waitForStarted(10000));
    copies_.push_back(std::move(p));
    return copies_.back().get();
  }
  static bool OwnsSlotZero(QProcess* p) {
    return WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(p->processId()); }, 180000);
  }
  static bool Terminate(QProcess* p) {
    ::kill(pid_t(p->processId()), SIGTERM);
    return p->waitForFinished(test::HangBoundMs(9000)) && p->exitStatus() == QProcess::NormalExit &&
           p->exitCode() == 0;
  }
  QString Messages() const {
    QFile f(log_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  static QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A project text of three clips of about 16 KB each (their thumbnail
  // texts), about 50 KB in all.
  static QByteArray ThreeLargeClips(const QByteArray& temp) {
    QByteArray text = "\xEF\xBB\xBF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=3\r\n\r\n";
    for (int i = 0; i < 3; ++i)
      text += "[Clip" + QByteArray::number(i) + "]\r\nFileName=/nonexistent/clip " + QByteArray::number(i) +
              ".mp4\r\nTotalTime=60000\r\nStartTime=0\r\nEndTime=" + QByteArray::number(1000 + i) +
              "\r\nClipImage=" + QByteArray(16 * 1024, '7') +
              "\r\nMediaL=4\r\nMediaT=9\r\nMediaE=6\r\nCodeVS=0\r\n\r\n";
    return text + temp;
  }
  static constexpr rlim_t kLimit = 32 * 1024;  // ulimit -f 32
  static QString FailureText() { return QStringLiteral("could not be kept automatically"); }

  test::IsolatedEnv isolated_;
  QString log_;
  std::vector<std::unique_ptr<QProcess>> copies_;
};

// A copy holding three clips is killed outright, so they live only in its
// autosave, which is larger than the file size limit the next copy starts
// under. That copy can write none of it: the autosave stays as it was, the
// user is told once, and after a termination the copy after it has the
// three clips.
TEST_F(FileSizeLimitCopies, AdoptedClipsLargerThanTheLimitAreKeptAndTheUserIsTold) {
  QProcess* killed = StartCopy(0);
  ASSERT_TRUE(OwnsSlotZero(killed));
  const QString temp = InstanceSlotRecords::ReadTempPath(0);
  ASSERT_FALSE(temp.isEmpty());
  killed->kill();
  ASSERT_TRUE(killed->waitForFinished(test::HangBoundMs(1000)));
  const QByteArray autosave = ThreeLargeClips("[Temp]\r\nChanged=1\r\nPjFileName=\r\n\r\n");
  ASSERT_GT(autosave.size(), qsizetype(kLimit) + 16 * 1024);
  {
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(autosave), autosave.size());
  }

  QProcess* limited = StartCopy(kLimit);
  ASSERT_TRUE(OwnsSlotZero(limited));
  ASSERT_TRUE(WaitFor([&] { return Messages().contains(FailureText()); }, 60000)) << Messages().toStdString();
  EXPECT_TRUE(Messages().contains(temp)) << Messages().toStdString();
  EXPECT_TRUE(Terminate(limited));
  EXPECT_EQ(Messages().count(FailureText()), 1) << Messages().toStdString();
  EXPECT_EQ(ReadAll(temp), autosave);

  QProcess* next = StartCopy(0);
  ASSERT_TRUE(OwnsSlotZero(next));
  EXPECT_EQ(InstanceSlotRecords::ReadTempPath(0), temp);
  EXPECT_TRUE(Terminate(next));
  const QByteArray kept = ReadAll(temp);
  EXPECT_TRUE(kept.contains("ClipCount=3")) << kept.left(200).toStdString();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(kept.contains("/nonexistent/clip " + QByteArray::number(i) + ".mp4")) << i;
  EXPECT_EQ(Messages().count(FailureText()), 1) << Messages().toStdString();
}

// A named project larger than the limit: its autosave cannot be written,
// and the user is told so once.
TEST_F(FileSizeLimitCopies, ANamedProjectsAutosaveThatCannotBeWrittenIsTold) {
  const QString project = QString::fromStdString(isolated_.root()) + QStringLiteral("/large.orveproj");
  {
    QFile f(project);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_GT(f.write(ThreeLargeClips(QByteArray())), qint64(kLimit));
  }
  QProcess* limited = StartCopy(kLimit, {project});
  ASSERT_TRUE(OwnsSlotZero(limited));
  ASSERT_TRUE(WaitFor([&] { return Messages().contains(FailureText()); }, 60000)) << Messages().toStdString();
  EXPECT_TRUE(Terminate(limited));
  EXPECT_EQ(Messages().count(FailureText()), 1) << Messages().toStdString();
}

}  // namespace
}  // namespace orv
