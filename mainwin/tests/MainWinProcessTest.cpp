// Copies of the program as processes: slots are given once each, an eleventh
// copy is refused with a message, a copy killed outright leaves its autosave
// project for the next start to adopt (also when a copy in between is closed
// before its start-up finished), a normal close deletes only its own
// temporary project, and a termination keeps what a close would ask about,
// also when it comes while a close question or its save dialog is open.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <vector>

#include "foundation/InstanceSlots.h"
#include "mainwin/SlotRecords.h"
#include "platform/NamedLock.h"
#include "platform/SettingsStore.h"
#include "produce/StagedOutput.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/WaitBounds.h"
#include "testsupport/WaitFor.h"

namespace orv {
namespace {

using test::WaitFor;

class CopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = QString::fromStdString(isolated_.root()) + QStringLiteral("/messages.txt");
    isolated_.set("ORV_MESSAGE_LOG", log_.toStdString());
    isolated_.set("QT_QPA_PLATFORM", "offscreen");
    // One plugin registry for every copy, kept in the build folder, so the
    // copies do not each scan the plugins again.
    isolated_.set("GST_REGISTRY", std::string(ORV_FIXTURE_DIR) + "/gst-registry-mainwin.bin");
  }
  void TearDown() override {
    for (auto& p : copies_)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
  }
  // answersLogged: boxes go to the message log and answer their default;
  // without it a question waits for a user, as on a desktop.
  QProcess* StartCopy(bool answersLogged = true) {
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral(ORV_EDITOR_PATH));
    if (!answersLogged) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.remove(QStringLiteral("ORV_MESSAGE_LOG"));
      p->setProcessEnvironment(env);
    }
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A copy starts as from a terminal, whatever this test inherited (under
    // nohup a hang-up is ignored, and the program keeps it ignored).
    p->setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
    p->start();
    EXPECT_TRUE(p->waitForStarted(10000));
    copies_.push_back(std::move(p));
    return copies_.back().get();
  }
  // Starts a copy, waits until it owns slot 0 and kills it outright, so that
  // its slot record and the path of its autosave project stay behind; gives
  // the copy's process id and that path.
  void KillCopyHoldingSlotZero(uint32_t* pid, QString* temp) {
    QProcess* killed = StartCopy();
    ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(killed->processId()); }, 180000));
    *pid = uint32_t(killed->processId());
    *temp = InstanceSlotRecords::ReadTempPath(0);
    ASSERT_FALSE(temp->isEmpty());
    killed->kill();
    ASSERT_TRUE(killed->waitForFinished(test::HangBoundMs(1000)));
  }
  static int RegisteredSlots() {
    int n = 0;
    for (int i = 0; i < kInstanceSlotCount; ++i) n += InstanceSlotRecords::ReadOwner(i) != 0;
    return n;
  }
  static bool CloseCopy(QProcess* p) {
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    return p->waitForFinished(90000) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
  }
  QString Messages() const {
    QFile f(log_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // A copy with the test's hand inside it (the driver plugin loaded into the
  // program): questions wait for an answer as on a desktop, and the test
  // triggers menu items, presses buttons and reads which modal window is
  // open.
  struct Driven {
    QProcess* process = nullptr;
    QString commands, status;
  };
  QProcessEnvironment DrivenEnvironment(Driven* d) {
    const QString base = QString::fromStdString(isolated_.root()) + QStringLiteral("/drive-%1").arg(++driven_);
    d->commands = base + QStringLiteral(".commands");
    d->status = base + QStringLiteral(".status");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ORV_MESSAGE_LOG"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(ORV_DRIVER_PLUGIN_DIR));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("orvdriver"));
    env.insert(QStringLiteral("ORV_DRIVE_COMMANDS"), d->commands);
    env.insert(QStringLiteral("ORV_DRIVE_STATUS"), d->status);
    return env;
  }
  Driven StartDrivenCopy(const QStringList& arguments = {}) {
    Driven d;
    const QProcessEnvironment env = DrivenEnvironment(&d);
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral(ORV_EDITOR_PATH));
    p->setArguments(arguments);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start();
    EXPECT_TRUE(p->waitForStarted(10000));
    d.process = p.get();
    copies_.push_back(std::move(p));
    return d;
  }
  // Hands the copy one command; it is taken whole, once the copy sees it.
  static bool Drive(const Driven& d, const QString& command) {
    if (!WaitFor([&] { return !QFileInfo::exists(d.commands); }, 60000)) return false;
    const QString part = d.commands + QStringLiteral(".part");
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly) || f.write(command.toUtf8() + '\n') <= 0) return false;
    f.close();
    return ::rename(QFile::encodeName(part).constData(), QFile::encodeName(d.commands).constData()) == 0;
  }
  static QString Status(const Driven& d) {
    QFile f(d.status);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // Waits until the modal window open in the copy shows `text`.
  static bool WaitForModal(const Driven& d, const QString& text) {
    return WaitFor(
        [&] {
          const QStringList lines = Status(d).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
          for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (lines[i].startsWith(QLatin1String("modal "))) return lines[i].contains(text);
            if (lines[i] == QLatin1String("none")) return false;
          }
          return false;
        },
        90000);
  }
  test::IsolatedEnv isolated_;
  QString log_;
  std::vector<std::unique_ptr<QProcess>> copies_;
  int driven_ = 0;
};

TEST_F(CopiesTest, TwoThenElevenCopies) {
  QProcess* a = StartCopy();
  QProcess* b = StartCopy();
  ASSERT_TRUE(WaitFor([] { return RegisteredSlots() == 2; }, 180000));
  EXPECT_NE(InstanceSlotRecords::ReadOwner(0), 0u);
  EXPECT_NE(InstanceSlotRecords::ReadOwner(1), 0u);
  EXPECT_TRUE(CloseCopy(a));
  EXPECT_TRUE(CloseCopy(b));
  EXPECT_EQ(RegisteredSlots(), 0);
  copies_.clear();

  std::vector<QProcess*> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(StartCopy());
  ASSERT_TRUE(WaitFor([] { return RegisteredSlots() == 10; }, 300000)) << RegisteredSlots();
  // Exactly one copy was refused, with a message, and never took a slot.
  QProcess* refused = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        // QProcess learns of an exit only while it waits.
        for (QProcess* p : eleven)
          if (p->state() == QProcess::NotRunning || p->waitForFinished(1)) refused = p;
        return refused != nullptr;
      },
      90000));
  EXPECT_EQ(refused->exitCode(), 1);
  EXPECT_TRUE(Messages().contains(QStringLiteral("Ten copies"))) << Messages().toStdString();
  std::set<uint32_t> owners;
  for (int i = 0; i < kInstanceSlotCount; ++i) owners.insert(InstanceSlotRecords::ReadOwner(i));
  EXPECT_EQ(owners.size(), 10u);
  for (QProcess* p : eleven) {
    if (p != refused) {
      EXPECT_TRUE(CloseCopy(p));
    }
  }
  EXPECT_EQ(RegisteredSlots(), 0);
}

TEST_F(CopiesTest, KilledCopyIsAdoptedAndNormalCloseDeletesOnlyItsOwn) {
  QProcess* live = StartCopy();
  ASSERT_TRUE(WaitFor([] { return RegisteredSlots() == 1; }, 60000));
  const QString liveTemp = InstanceSlotRecords::ReadTempPath(0);
  QProcess* first = StartCopy();
  ASSERT_TRUE(WaitFor([] { return RegisteredSlots() == 2; }, 60000));
  const QString killedTemp = InstanceSlotRecords::ReadTempPath(1);
  ASSERT_FALSE(killedTemp.isEmpty());
  EXPECT_NE(killedTemp, liveTemp);  // copies never share an autosave file
  // The copy's autosave as it would be after the user added a clip.
  {
    QFile f(killedTemp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF[Project]\r\nVersion=630\r\n\r\n");
  }
  const uint32_t killedPid = uint32_t(first->processId());
  first->kill();
  first->waitForFinished(10000);
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(1), killedPid);  // the record outlives the copy
  QProcess* adopter = StartCopy();
  ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(1) == uint32_t(adopter->processId()); }, 60000));
  EXPECT_EQ(InstanceSlotRecords::ReadTempPath(1), killedTemp);
  EXPECT_EQ(InstanceSlotRecords::ReadTempPath(0), liveTemp);
  // A stale file that no copy claims.
  const QString stale = QFileInfo(killedTemp).absolutePath() + QStringLiteral("/orve_tp_77.orveproj");
  {
    QFile f(stale);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const bool liveTempExisted = QFileInfo::exists(liveTemp);
  EXPECT_TRUE(CloseCopy(adopter));
  EXPECT_FALSE(QFileInfo::exists(killedTemp));
  EXPECT_FALSE(QFileInfo::exists(stale));
  EXPECT_EQ(QFileInfo::exists(liveTemp), liveTempExisted);  // the live copy's file is left alone
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(0), uint32_t(live->processId()));
  EXPECT_TRUE(CloseCopy(live));
  EXPECT_EQ(RegisteredSlots(), 0);
}

// A copy ended by SIGTERM (logout, a service manager) gives its slot back:
// the next copy takes the same slot, however often that is repeated. Nobody
// answers a question then: clips the user has not saved do not hold the copy
// open behind a save question, they stay in the autosave project, which the
// next copy in the slot adopts.
TEST_F(CopiesTest, TerminatedCopyFreesItsSlotAndKeepsUnsavedClips) {
  for (int round = 0; round < 2; ++round) {
    QProcess* copy = StartCopy();
    ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(copy->processId()); }, 180000))
        << round;
    EXPECT_TRUE(CloseCopy(copy)) << round;
    EXPECT_EQ(RegisteredSlots(), 0) << round;
  }

  // A copy whose clips were never saved: it adopts them from a copy that was
  // killed outright, with the clip list marked as changed.
  const std::string media = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v",
                                               "mpeg4", "-g", "5"},
                                              "avi");
  ASSERT_FALSE(media.empty());
  uint32_t killedPid = 0;
  QString temp;
  ASSERT_NO_FATAL_FAILURE(KillCopyHoldingSlotZero(&killedPid, &temp));
  {
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("\xFEFF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=1\r\n\r\n[Clip0]\r\n"
                           "FileName=%1\r\nTotalTime=2000\r\nStartTime=0\r\nEndTime=1000\r\n\r\n"
                           "[Temp]\r\nChanged=1\r\nPjFileName=\r\nLoaded=0\r\n\r\n")
                .arg(QString::fromStdString(media))
                .toUtf8());
  }
  for (int round = 0; round < 2; ++round) {
    QProcess* copy = StartCopy(false);
    ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(copy->processId()); }, 180000))
        << round;
    EXPECT_EQ(InstanceSlotRecords::ReadTempPath(0), temp) << round;
    EXPECT_TRUE(CloseCopy(copy)) << round;
    // The slot stays marked for adoption, with the clip in its project.
    EXPECT_EQ(InstanceSlotRecords::ReadOwner(0), InstanceSlotRecords::kRestartMarker) << round;
    EXPECT_EQ(InstanceSlotRecords::ReadOwner(1), 0u) << round;
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << round;
    const QByteArray kept = f.readAll();
    EXPECT_TRUE(kept.contains("ClipCount=1")) << kept.toStdString();
    EXPECT_TRUE(kept.contains(QFile::encodeName(QString::fromStdString(media)))) << kept.toStdString();
  }
}

// A closed terminal or a lost session (SIGHUP) ends the program as a
// termination (SIGTERM) does: a normal end whose unsaved clips stay in the
// autosave project that the next copy adopts, not a crash.
TEST_F(CopiesTest, AHangUpEndsTheProgramAsATerminationDoes) {
  const std::string media = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v",
                                               "mpeg4", "-g", "5"},
                                              "avi");
  ASSERT_FALSE(media.empty());
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGHUP ? "SIGHUP" : "SIGTERM");
    uint32_t killedPid = 0;
    QString temp;
    ASSERT_NO_FATAL_FAILURE(KillCopyHoldingSlotZero(&killedPid, &temp));
    {
      QFile f(temp);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(QStringLiteral("\xFEFF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=1\r\n\r\n[Clip0]\r\n"
                             "FileName=%1\r\nTotalTime=2000\r\nStartTime=0\r\nEndTime=1000\r\n\r\n"
                             "[Temp]\r\nChanged=1\r\nPjFileName=\r\nLoaded=0\r\n\r\n")
                  .arg(QString::fromStdString(media))
                  .toUtf8());
    }
    QProcess* copy = StartCopy(false);
    ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(copy->processId()); }, 180000));
    ::kill(static_cast<pid_t>(copy->processId()), signal);
    ASSERT_TRUE(copy->waitForFinished(90000));
    EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy->exitCode(), 0);
    // The slot is marked for adoption, with the clip in its project.
    EXPECT_EQ(InstanceSlotRecords::ReadOwner(0), InstanceSlotRecords::kRestartMarker);
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray kept = f.readAll();
    EXPECT_TRUE(kept.contains("ClipCount=1")) << kept.toStdString();
    EXPECT_TRUE(kept.contains(QFile::encodeName(QString::fromStdString(media)))) << kept.toStdString();
  }
}

// Hidden temporary outputs (".<name>.<hex>.part.<ext>") in a folder.
QStringList PartFiles(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral(".*.part.*")}, QDir::Files | QDir::Hidden);
}

// Guard files of outputs in their folder of the private runtime folder.
QStringList GuardFiles() {
  return QDir(QString::fromStdString(OutputGuardFolder())).entryList({QStringLiteral("output-*")}, QDir::Files);
}

// A termination while a production writes: the run is stopped (not left to
// run to its end, nor cut off by the end of the process), its hidden
// temporary output and its guard go, and the program ends normally. The copy
// is held (SIGSTOP) as soon as the temporary output appears, and let go with
// the termination waiting, so that the termination comes while the run has
// twenty clips of about 50 MB to write.
TEST_F(CopiesTest, ATerminationDuringAProductionLeavesNoPartOrGuardFile) {
  const std::string media = test::MakeFixture({"-f", "lavfi", "-i",
                                               "testsrc=size=640x360:rate=25:duration=10,noise=alls=100:allf=t",
                                               "-c:v", "mpeg4", "-q:v", "1", "-g", "25"},
                                              "avi");
  ASSERT_FALSE(media.empty());
  const QString folder = QString::fromStdString(isolated_.root()) + QStringLiteral("/work");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString source = folder + QStringLiteral("/source.avi");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(media), source));
  QByteArray project = "[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=20\r\n\r\n";
  for (int i = 0; i < 20; ++i)
    project += "[Clip" + QByteArray::number(i) + "]\r\nFileName=" + QFile::encodeName(source) +
               "\r\nTotalTime=10000\r\nStartTime=0\r\nEndTime=10000\r\n\r\n";
  const QString projectPath = folder + QStringLiteral("/ten.orveproj");
  {
    QFile f(projectPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(project), project.size());
  }
  Driven copy = StartDrivenCopy({projectPath});
  ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(copy.process->processId()); },
                      180000));
  ASSERT_TRUE(Drive(copy, QStringLiteral("trigger MmProduceMda")));
  ASSERT_TRUE(WaitForModal(copy, QStringLiteral("Media Production")));
  ASSERT_TRUE(Drive(copy, QStringLiteral("click Produce")));
  ASSERT_TRUE(WaitFor([&] { return !PartFiles(folder).isEmpty(); }, 90000)) << Status(copy).toStdString();
  const pid_t pid = static_cast<pid_t>(copy.process->processId());
  ::kill(pid, SIGSTOP);
  ASSERT_FALSE(GuardFiles().isEmpty());
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(copy.process->waitForFinished(90000));
  EXPECT_EQ(copy.process->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy.process->exitCode(), 0);
  EXPECT_EQ(PartFiles(folder).join(QLatin1Char(' ')).toStdString(), "");
  EXPECT_EQ(GuardFiles().join(QLatin1Char(' ')).toStdString(), "");
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/source_S01.avi")));
}

// Whether a process has a handler of its own for SIGTERM: the program sets
// it once its window is built, just before the window shows.
bool CatchesTerminate(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    bool ok = false;
    const qulonglong caught = line.mid(7).trimmed().toULongLong(&ok, 16);
    return ok && (caught & (1ull << (SIGTERM - 1))) != 0;
  }
  return false;
}

// A copy closed while it is still starting, after a copy with unsaved clips
// was killed outright: it has not yet taken over the killed copy's autosave
// project nor registered its own slot, so it leaves both as found, and the
// next start adopts the clips. The copy is held in its start-up by its media
// back end, whose plugin registry is a FIFO that nobody writes to until the
// copy has closed its window: the start-up waits for that back end and
// cannot finish before.
TEST_F(CopiesTest, CopyClosedWhileStartingLeavesTheKilledCopysClipsForTheNext) {
  const std::string media = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v",
                                               "mpeg4", "-g", "5"},
                                              "avi");
  ASSERT_FALSE(media.empty());
  uint32_t killedPid = 0;
  QString temp;
  ASSERT_NO_FATAL_FAILURE(KillCopyHoldingSlotZero(&killedPid, &temp));
  const QByteArray autosave = QStringLiteral("\xFEFF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=1\r\n\r\n[Clip0]\r\n"
                                             "FileName=%1\r\nTotalTime=2000\r\nStartTime=0\r\nEndTime=1000\r\n\r\n"
                                             "[Temp]\r\nChanged=1\r\nPjFileName=\r\nLoaded=0\r\n\r\n")
                                  .arg(QString::fromStdString(media))
                                  .toUtf8();
  {
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(autosave), autosave.size());
  }

  // The copy to close while it starts: its registry is the FIFO, and it has
  // no plugins to scan once the FIFO gives it nothing.
  const std::string fifo = isolated_.root() + "/held-registry.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string noPlugins = isolated_.root() + "/no-plugins";
  ASSERT_EQ(::mkdir(noPlugins.c_str(), 0700), 0);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("GST_REGISTRY"), QString::fromStdString(fifo));
  env.remove(QStringLiteral("GST_REGISTRY_1_0"));
  for (const char* name : {"GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0"})
    env.insert(QLatin1String(name), QString::fromStdString(noPlugins));
  for (const char* name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0"}) env.remove(QLatin1String(name));
  auto held = std::make_unique<QProcess>();
  held->setProgram(QStringLiteral(ORV_EDITOR_PATH));
  held->setProcessEnvironment(env);
  held->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  held->start();
  ASSERT_TRUE(held->waitForStarted(10000));
  QProcess* copy = held.get();
  copies_.push_back(std::move(held));
  ASSERT_TRUE(WaitFor([&] { return CatchesTerminate(copy->processId()); }, 180000));
  // It holds slot 0, the killed copy's, and has taken nothing over yet.
  const std::string slotLock = InstanceMutexName(QStringLiteral("Kestrune_ORVE"), 0).toStdString();
  NamedLock probe;
  EXPECT_EQ(probe.TryLock(slotLock), NamedLock::Result::Busy);
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(0), killedPid);

  ::kill(static_cast<pid_t>(copy->processId()), SIGTERM);
  // The slot's lock is given back after the window has closed; only then is
  // the back end let go, so the start-up can never finish before the close.
  ASSERT_TRUE(WaitFor([&] { return probe.TryLock(slotLock) == NamedLock::Result::Taken; }, 90000));
  probe.Release();
  ASSERT_TRUE(WaitFor(
      [&] {
        // Each open and close of the FIFO's writing end gives the waiting
        // reader an empty read.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return copy->waitForFinished(50);
      },
      90000));
  EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy->exitCode(), 0);

  // The killed copy's record and autosave stand as they were.
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(0), killedPid);
  EXPECT_EQ(InstanceSlotRecords::ReadTempPath(0).toStdString(), temp.toStdString());
  {
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), autosave.toStdString());
  }

  // The next start adopts them: it takes the slot with that autosave and,
  // ended by the system, keeps the adopted (unsaved) clip for the start
  // after it.
  QProcess* adopter = StartCopy(false);
  ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(adopter->processId()); }, 180000));
  EXPECT_EQ(InstanceSlotRecords::ReadTempPath(0).toStdString(), temp.toStdString());
  EXPECT_TRUE(CloseCopy(adopter));
  EXPECT_EQ(InstanceSlotRecords::ReadOwner(0), InstanceSlotRecords::kRestartMarker);
  QFile f(temp);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray kept = f.readAll();
  EXPECT_TRUE(kept.contains("ClipCount=1")) << kept.toStdString();
  EXPECT_TRUE(kept.contains(QFile::encodeName(QString::fromStdString(media)))) << kept.toStdString();
}

// A project file's text (and an autosave's, with its [Temp] values when
// `temp` is given): `clips` clips of half a second each of `media`, with
// their media codes, as the program writes them.
QByteArray ProjectText(const std::string& media, int clips, const QString& temp = QString()) {
  QString text = QStringLiteral("\xFEFF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=%1\r\n\r\n").arg(clips);
  for (int i = 0; i < clips; ++i)
    text += QStringLiteral("[Clip%1]\r\nFileName=%2\r\nTotalTime=2000\r\nStartTime=%3\r\nEndTime=%4\r\n"
                           "MediaL=1\r\nMediaT=1\r\nMediaE=1\r\nCodeVS=0\r\n\r\n")
                .arg(i)
                .arg(QString::fromStdString(media))
                .arg(i * 500)
                .arg(i * 500 + 500);
  if (!temp.isEmpty()) text += QStringLiteral("[Temp]\r\n") + temp + QStringLiteral("\r\n");
  return text.toUtf8();
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Clips taken over from a killed copy live in no project file: however the
// killed copy had marked them, a copy that adopts them and is then ended by
// the system keeps them for the next start, and a File > Exit asks about
// them. Ended while that question is open, or the save dialog its "Yes"
// opens, the copy still ends (nobody is left to answer) and the clips stay.
TEST_F(CopiesTest, AdoptedClipsOutliveTerminationsAlsoInTheCloseQuestionAndItsSaveDialog) {
  const std::string media = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v",
                                               "mpeg4", "-g", "5"},
                                              "avi");
  ASSERT_FALSE(media.empty());
  uint32_t killedPid = 0;
  QString temp;
  ASSERT_NO_FATAL_FAILURE(KillCopyHoldingSlotZero(&killedPid, &temp));
  {
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(ProjectText(media, 3, QStringLiteral("Changed=0\r\nPjFileName=\r\nLoaded=0\r\n")));
  }
  auto keptForTheNextStart = [&](const char* when) {
    EXPECT_EQ(InstanceSlotRecords::ReadOwner(0), InstanceSlotRecords::kRestartMarker) << when;
    EXPECT_EQ(InstanceSlotRecords::ReadTempPath(0).toStdString(), temp.toStdString()) << when;
    const QByteArray kept = ReadAll(temp);
    EXPECT_TRUE(kept.contains("ClipCount=3")) << when << "\n" << kept.toStdString();
    EXPECT_TRUE(kept.contains("[Clip2]")) << when << "\n" << kept.toStdString();
  };

  QProcess* adopter = StartCopy(false);
  ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(adopter->processId()); }, 180000));
  EXPECT_EQ(InstanceSlotRecords::ReadTempPath(0).toStdString(), temp.toStdString());
  EXPECT_TRUE(CloseCopy(adopter));
  keptForTheNextStart("terminated after adopting");

  // The question, then its save dialog: each ends with the termination.
  for (const bool toSaveDialog : {false, true}) {
    const char* when = toSaveDialog ? "terminated in the save dialog" : "terminated in the close question";
    Driven copy = StartDrivenCopy();
    ASSERT_TRUE(
        WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(copy.process->processId()); }, 180000));
    ASSERT_TRUE(Drive(copy, QStringLiteral("trigger MmExit")));
    ASSERT_TRUE(WaitForModal(copy, QStringLiteral("Do you want to save the project?"))) << Status(copy).toStdString();
    if (toSaveDialog) {
      ASSERT_TRUE(Drive(copy, QStringLiteral("click Yes")));
      ASSERT_TRUE(WaitForModal(copy, QStringLiteral("QFileDialog"))) << Status(copy).toStdString();
    }
    EXPECT_TRUE(CloseCopy(copy.process)) << when << "\n" << Status(copy).toStdString();
    keptForTheNextStart(when);
  }
}

// A named project whose clips were all deleted and not saved: ended by the
// system, the copy keeps that state (the autosave names the project and
// holds no clip; the project file keeps its clips), and the next start takes
// it over, so that its File > Exit asks whether to delete the emptied
// project's file. Ended while that question is open, it keeps it again.
TEST_F(CopiesTest, EmptiedNamedProjectOutlivesTerminationsAlsoInTheDeleteQuestion) {
  const std::string media = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v",
                                               "mpeg4", "-g", "5"},
                                              "avi");
  ASSERT_FALSE(media.empty());
  const QString project = QString::fromStdString(isolated_.root()) + QStringLiteral("/kept.orveproj");
  const QByteArray projectText = ProjectText(media, 2);
  {
    QFile f(project);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(projectText), projectText.size());
  }
  Driven first = StartDrivenCopy({project});
  ASSERT_TRUE(
      WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(first.process->processId()); }, 180000));
  const QString temp = InstanceSlotRecords::ReadTempPath(0);
  const QByteArray named = "PjFileName=" + project.toUtf8();
  // The project is open once its autosave names it.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(temp).contains(named); }, 90000));
  ASSERT_TRUE(Drive(first, QStringLiteral("trigger MmClearClipList")));
  ASSERT_TRUE(WaitForModal(first, QStringLiteral("Do you want to delete all of them?"))) << Status(first).toStdString();
  ASSERT_TRUE(Drive(first, QStringLiteral("click Yes")));
  ASSERT_TRUE(WaitFor([&] { return ReadAll(temp).contains("ClipCount=0"); }, 90000));
  EXPECT_TRUE(CloseCopy(first.process)) << Status(first).toStdString();

  auto keptForTheNextStart = [&](const char* when) {
    EXPECT_EQ(InstanceSlotRecords::ReadOwner(0), InstanceSlotRecords::kRestartMarker) << when;
    EXPECT_EQ(InstanceSlotRecords::ReadTempPath(0).toStdString(), temp.toStdString()) << when;
    const QByteArray kept = ReadAll(temp);
    EXPECT_TRUE(kept.contains(named)) << when << "\n" << kept.toStdString();
    EXPECT_TRUE(kept.contains("ClipCount=0")) << when << "\n" << kept.toStdString();
    EXPECT_TRUE(kept.contains("Changed=1")) << when << "\n" << kept.toStdString();
    EXPECT_EQ(ReadAll(project).toStdString(), projectText.toStdString()) << when;
  };
  keptForTheNextStart("terminated after clearing the list");

  Driven next = StartDrivenCopy();
  ASSERT_TRUE(
      WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(next.process->processId()); }, 180000));
  ASSERT_TRUE(Drive(next, QStringLiteral("trigger MmExit")));
  ASSERT_TRUE(WaitForModal(next, QStringLiteral("The project has no clips"))) << Status(next).toStdString();
  EXPECT_TRUE(CloseCopy(next.process)) << Status(next).toStdString();
  keptForTheNextStart("terminated in the delete question");
}

// A settings file of countless tiny keys (1 MB, far more keys than its size
// allows) is read up to its bound: the window opens and the start-up
// finishes (the slot record, kept in that file, is written and read back),
// the program ends cleanly, and afterwards the file holds the program's own
// records and the keys read before the bound, not those past it; the file
// as it was is kept beside it, so nothing of it is lost.
TEST_F(CopiesTest, ASettingsFileOfCountlessTinyKeysStillOpensTheWindow) {
  const QString dir = QString::fromStdString(isolated_.configHome()) + QStringLiteral("/Kestrune");
  ASSERT_TRUE(QDir().mkpath(dir));
  QByteArray text = "Kestrune Settings Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Marker]\n\"Kept\"=dword:0000002a\n";
  int keys = 0;
  while (text.size() < 1024 * 1024) text += "[" + QByteArray::number(keys++) + "]\n";
  {
    QFile f(dir + QStringLiteral("/settings.reg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(text), text.size());
  }
  QProcess* copy = StartCopy();
  ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(copy->processId()); }, 180000));
  EXPECT_TRUE(CloseCopy(copy));
  EXPECT_EQ(RegisteredSlots(), 0);
  SettingsKey marker;
  uint32_t kept = 0;
  ASSERT_TRUE(marker.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Marker"), false));
  EXPECT_TRUE(marker.ReadDword(QStringLiteral("Kept"), &kept));
  EXPECT_EQ(kept, 42u);
  EXPECT_TRUE(SettingsKeyExists(SettingsRoot::CurrentUser, QStringLiteral("0")));
  EXPECT_FALSE(SettingsKeyExists(SettingsRoot::CurrentUser, QString::number(keys - 1)));
  QFile whole(dir + QStringLiteral("/settings.reg.cut-1"));
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  EXPECT_EQ(whole.readAll(), text);
}

// An autosave the next copy cannot read (here: far more sections than its
// size allows a project) is neither deleted nor overwritten: it is kept, byte
// for byte, under a name of its own, the window says where and what is wrong
// with it, and it is still there after the copy's normal close.
TEST_F(CopiesTest, AnAutosaveThatCannotBeReadIsKeptAndTheUserIsTold) {
  uint32_t killedPid = 0;
  QString temp;
  ASSERT_NO_FATAL_FAILURE(KillCopyHoldingSlotZero(&killedPid, &temp));
  QByteArray unreadable = "\xEF\xBB\xBF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=1\r\n\r\n";
  for (int n = 0; unreadable.size() < 100000; ++n) unreadable += "[" + QByteArray::number(n) + "]\r\n";
  {
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(unreadable), unreadable.size());
  }
  QProcess* copy = StartCopy();
  ASSERT_TRUE(WaitFor([&] { return InstanceSlotRecords::ReadOwner(0) == uint32_t(copy->processId()); }, 180000));
  ASSERT_TRUE(WaitFor([&] { return Messages().contains(QStringLiteral("unread_autosave_")); }, 60000)) << Messages().toStdString();
  const QDir folder = QFileInfo(temp).absoluteDir();
  const QStringList kept = folder.entryList({QStringLiteral("unread_autosave_*.orveproj")}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  const QString keptPath = folder.filePath(kept[0]);
  EXPECT_TRUE(Messages().contains(keptPath)) << Messages().toStdString();
  EXPECT_TRUE(Messages().contains(QStringLiteral("sections"))) << Messages().toStdString();
  EXPECT_TRUE(Messages().contains(temp)) << Messages().toStdString();
  EXPECT_TRUE(CloseCopy(copy));
  QFile f(keptPath);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), unreadable);
}

// A name given relative to the folder the program was started in is taken
// from that folder, byte for byte, although the window moves the working
// folder while it is built: a missing one is reported under the start
// folder's full path (a folder whose name is not UTF-8 included), not as a
// name of whatever folder the window moved to.
TEST_F(CopiesTest, RelativeNameOnTheCommandLineIsTakenFromTheStartFolder) {
  const QByteArray startBytes = QFile::encodeName(QString::fromStdString(isolated_.root())) + "/start-\xFF\xFE";
  ASSERT_EQ(::mkdir(startBytes.constData(), 0700), 0);
  auto p = std::make_unique<QProcess>();
  p->setProgram(QStringLiteral(ORV_EDITOR_PATH));
  p->setArguments({QStringLiteral("missing clip.mp4")});
  p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // QProcess takes the folder as text; the child enters it by its bytes.
  p->setChildProcessModifier([startBytes] {
    if (::chdir(startBytes.constData()) != 0) ::_exit(99);
  });
  p->start();
  ASSERT_TRUE(p->waitForStarted(10000));
  QProcess* copy = p.get();
  copies_.push_back(std::move(p));
  ASSERT_TRUE(WaitFor([this] { return Messages().contains(QStringLiteral("missing clip.mp4")); }, 90000));
  // The log holds the text as UTF-8, where the two raw bytes, having no
  // form of their own, show as "?" each; the start folder stands before the
  // name.
  const QString expected = QString::fromStdString(isolated_.root()) + QStringLiteral("/start-\?\?/missing clip.mp4");
  EXPECT_TRUE(Messages().contains(expected)) << Messages().toStdString();
  EXPECT_TRUE(CloseCopy(copy));
}

// A relative name whose folders and file are not UTF-8, with a ".." in it,
// given in a start folder that is not UTF-8 either: the program opens the
// file it names (its name shows in the window's title, where each raw byte
// reads "?").
TEST_F(CopiesTest, RelativeNameWithRawBytesAndDotDotOpensItsFile) {
  const std::string media = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v",
                                               "mpeg4", "-g", "5"},
                                              "avi");
  ASSERT_FALSE(media.empty());
  const QByteArray startBytes = QFile::encodeName(QString::fromStdString(isolated_.root())) + "/start-\xFF";
  ASSERT_EQ(::mkdir(startBytes.constData(), 0700), 0);
  ASSERT_EQ(::mkdir((startBytes + "/sub-\xE9").constData(), 0700), 0);
  ASSERT_EQ(::link(media.c_str(), (startBytes + "/clip-\xFE.avi").constData()), 0);
  Driven copy;
  {
    // QProcess passes arguments as text; the shell gives the program the
    // name's own bytes and becomes the program (same process).
    const QProcessEnvironment env = DrivenEnvironment(&copy);
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral("/bin/sh"));
    p->setArguments({QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf 'sub-\\351/../clip-\\376.avi')\""),
                     QStringLiteral(ORV_EDITOR_PATH)});
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setChildProcessModifier([startBytes] {
      if (::chdir(startBytes.constData()) != 0) ::_exit(99);
    });
    p->start();
    ASSERT_TRUE(p->waitForStarted(10000));
    copy.process = p.get();
    copies_.push_back(std::move(p));
  }
  EXPECT_TRUE(WaitFor([&] { return Status(copy).contains(QStringLiteral("title clip-?.avi : ")); }, 120000))
      << Status(copy).toStdString();
  EXPECT_TRUE(CloseCopy(copy.process));
}

// A broken FFmpeg library (here a file that is no library at all, found
// first on the library path) is said in a message box that names it, and the
// program then ends with a failure status instead of vanishing with one line
// on stderr.
TEST_F(CopiesTest, ABrokenFFmpegLibraryIsSaidInABoxThatNamesIt) {
  const std::string libs = isolated_.root() + "/libs";
  ASSERT_EQ(::mkdir(libs.c_str(), 0700), 0);
  const char* const soname = "libavcodec.so.59";
  {
    QFile broken(QString::fromStdString(libs + "/" + soname));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a shared object, only its name\n");
  }
  isolated_.set("LD_LIBRARY_PATH", libs);
  // A registry of this copy's own: the broken library must not mark the
  // shared registry's FFmpeg plugin as unusable.
  isolated_.set("GST_REGISTRY", isolated_.root() + "/gst-registry.bin");
  QProcess* copy = StartCopy();
  ASSERT_TRUE(copy->waitForFinished(180000));
  EXPECT_NE(copy->exitCode(), 0);
  const QString messages = Messages();
  EXPECT_TRUE(messages.contains(QStringLiteral("FFmpeg cannot be loaded"))) << messages.toStdString();
  EXPECT_TRUE(messages.contains(QLatin1String(soname))) << messages.toStdString();
}

// "/setassappcapab" only registers the program with the desktop: it needs no
// display (a display that does not exist is set, so a window would fail),
// takes no slot, and tells by its exit code whether the registration could
// be written.
TEST_F(CopiesTest, RegistrationSwitchWritesDesktopFileWithoutWindowOrSlot) {
  isolated_.set("QT_QPA_PLATFORM", "xcb");
  isolated_.set("DISPLAY", ":987");
  const QString desktopFile =
      QString::fromStdString(isolated_.dataHome()) + QStringLiteral("/applications/kestrune-orveditor.desktop");
  auto run = [](const QStringList& arguments) {
    QProcess p;
    p.setProgram(QStringLiteral(ORV_EDITOR_PATH));
    p.setArguments(arguments);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start();
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  };
  EXPECT_EQ(run({QStringLiteral("/setassappcapab")}), 0);
  QFile f(desktopFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("Exec=")));
  EXPECT_TRUE(text.contains(QStringLiteral("video/mp4")));
  EXPECT_EQ(RegisteredSlots(), 0);

  // The applications folder is a file: nothing can be written, and the exit
  // code says so.
  ASSERT_TRUE(QFile::remove(desktopFile));
  const QString folder = QFileInfo(desktopFile).absolutePath();
  ASSERT_TRUE(QDir(folder).removeRecursively());
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_EQ(run({QStringLiteral("a.mp4"), QStringLiteral("/setassappcapab")}), 1);
  EXPECT_EQ(RegisteredSlots(), 0);
}

}  // namespace
}  // namespace orv
