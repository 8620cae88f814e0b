// Program entry: keeps the command line, takes an instance slot so that
// copies never share settings or autosave projects, binds the message sinks
// of the probers to the program's message box, creates the main window and
// runs the loop. Afterwards it gives the slot back and, when asked, starts
// the program again.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>

#include "dialogs/FileAssoc.h"
#include "foundation/InstanceSlots.h"
#include "foundation/MessageBoxes.h"
#include "foundation/ProductTitle.h"
#include "foundation/SystemQueries.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/TaskbarList.h"
#include "mainwin/WorkWindows.h"
#include "mediainfo/FFmpegProber.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/pulse/PulseMixer.h"
#include "player/CrashGuard.h"
#include "mediainfo/MediaInfo.h"
#include "platform/fflazy/FfLazy.h"
#include "player/SDXMediaPlayClass.h"
#include "project/PreviewWin.h"
#include "project/WorkWindowFrame.h"
#include "produce/StagedOutput.h"
#include "platform/NativePath.h"
#include "mediainfo/DecoderMemory.h"

// In sanitizer builds: GStreamer's plugins and the font configuration
// allocate once per process when they load, and need full stacks to be told
// apart from our own blocks.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\nleak:libdbus-1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// A termination request (logout, a service manager, kill, a hang-up) closes the main
// window without asking anything, so the settings are saved, unsaved clips
// stay for the next start to adopt and the instance slot is given back.
int g_termPipe[2] = {-1, -1};
void OnTerminate(int) {
  const char c = 1;
  if (::write(g_termPipe[1], &c, 1) < 0) return;
}

// With ORV_MESSAGE_LOG set, messages go to that file instead of a box, for
// unattended runs; every box then answers its default.
void BindMessageLog() {
  const QByteArray path = qgetenv("ORV_MESSAGE_LOG");
  if (path.isEmpty()) return;
  orv::SetMessageBoxPresenter([path](QWidget*, const QString& text, const QString&, uint32_t) {
    QFile f(orv::PathFromNative(path));
    if (f.open(QIODevice::Append)) f.write(text.toUtf8() + '\n');
    return orv::IDOK;
  });
}

// FFmpeg could not be loaded (a library missing or broken): the window's
// thread says so in a box that names the library, then the program ends.
// The first thread to find out asks the window's thread for the box; every
// thread that needs FFmpeg waits there meanwhile (the window's thread keeps
// serving its events, so the box works).
std::atomic<bool> g_ffmpegFailureTold{false};

[[noreturn]] void TellFFmpegFailureAndEnd(const QString& what) {
  const QString text =
      QStringLiteral("FFmpeg cannot be loaded: %1\r\n\r\n%2 needs the FFmpeg libraries (libavutil, libavcodec and "
                     "libavformat) to read and write media files. Install them and start the program again.")
          .arg(what, QString::fromLatin1(orv::kProductName));
  orv::AppMessage(orv::GetProductTitle(false), text, 1);
  std::_Exit(EXIT_FAILURE);
}

void OnFFmpegLoadFailure(const char* what) {
  const QString text = QString::fromLocal8Bit(what);
  QCoreApplication* app = QCoreApplication::instance();
  const bool windowThread = app && QThread::currentThread() == app->thread();
  if (!g_ffmpegFailureTold.exchange(true)) {
    if (!app || windowThread) TellFFmpegFailureAndEnd(text);
    QMetaObject::invokeMethod(app, [text] { TellFFmpegFailureAndEnd(text); }, Qt::QueuedConnection);
  }
  if (windowThread) {
    for (;;) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  for (;;) ::pause();
}

// Ends the program for a termination request. A box waiting for an answer
// would keep the program alive after the window closed: each is closed as
// Escape closes it. A production, repair or preview that is running is
// stopped instead, so that it removes what it wrote; its window closes once
// the run has ended, and then the main window closes. A run that does not
// end within kTerminationRounds rounds of 50 ms (a stuck library) is left:
// the program ends and removes its output files on the way out.
bool g_terminating = false;
constexpr int kTerminationRounds = 200;

void EndForTermination(orv::TORVEWin* window, int round) {
  bool waiting = false;
  const bool wait = round < kTerminationRounds;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == window || !w->isVisible() || !w->isModal()) continue;
    if (auto* work = qobject_cast<orv::TWorkWindowFrame*>(w); work && wait && work->StopForTermination()) {
      waiting = true;
      continue;
    }
    // A preview's close stops its extract; asked once, it is waited for.
    auto* preview = qobject_cast<orv::TPreviewClipWin*>(w);
    if (preview && wait && preview->Producing() && round > 0) {
      waiting = true;
      continue;
    }
    w->close();
    waiting |= w->isVisible() && wait;
  }
  if (waiting) {
    QTimer::singleShot(50, window, [window, round] { EndForTermination(window, round + 1); });
    return;
  }
  window->CloseForTermination();
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) then fails with its reason,
  // as a full disk does, instead of ending the program; the productions and
  // the project and settings writers report such a failure.
  ::signal(SIGXFSZ, SIG_IGN);
  orv::KeepDecoderMemoryForReuse();
  {
    QStringList switches;
    for (int i = 1; i < argc; ++i) switches << QString::fromLocal8Bit(argv[i]);
    if (orv::HasSetAppCapabSwitch(switches)) {
      // Only the registration of the program with the desktop: no slot is
      // taken, no window opens and no display is needed. A registration
      // that could not be written ends with 1, so the starter can tell.
      QCoreApplication core(argc, argv);
      return orv::RegisterAppCapabilitiesIfAdmin() ? 0 : 1;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(orv::kProductName));
  // The desktop entry the windows and the launcher progress belong to; the
  // entry's file is written (a flushed write, slow on a busy disk) once the
  // window is painted.
  orv::NameProgramDesktopEntry();
  BindMessageLog();
  orv::SetFFmpegLoadFailureHandler(OnFFmpegLoadFailure);
  QStringList arguments = orv::ArgumentsFromArgv(argc, argv);
  arguments.removeFirst();
  // A copy started by the crash guard of a copy that died: wait until that
  // copy is gone (its slot and autosave become free for adoption), then show
  // what happened. The two arguments are ours, never a file to open.
  QString crashCaption, crashText;
  bool crashed = false;
  const qsizetype crashAt = arguments.indexOf(QString::fromLatin1(orv::kCrashReportArgument));
  if (crashAt >= 0 && crashAt + 1 < arguments.size()) {
    const pid_t parent = ::getppid();
    for (int i = 0; i < 100 && ::getppid() == parent; ++i) QThread::msleep(50);
    crashed = orv::TakeOwnCrashReport(arguments.at(crashAt + 1), &crashCaption, &crashText);
    arguments.remove(crashAt, 2);
  }
  // Names given relative to the folder the program was started in are made
  // absolute now: the window moves the working folder to the stored browse
  // folder while it is built.
  arguments = orv::ResolveArguments(arguments, orv::StartFolder());
  orv::StartCommandLine = orv::JoinCommandLine(arguments);
  // The media runtime is our own and always present; the system tests all
  // answer true.
  orv::FrameSkipCapable = orv::DecideFrameSkipCapable(false, orv::IsWindowsVistaOrLater(), orv::IsWindows7OrLater());

  int slot = orv::kNoInstanceSlot;
  orv::InstanceSlotStatus status = orv::InstanceSlotStatus::NoLock;
  orv::NamedLock instanceMutex = orv::CreateInstanceMutex(QStringLiteral("Kestrune_ORVE"), &slot, &status);
  if (status == orv::InstanceSlotStatus::AllTaken) {
    // An eleventh copy would share a slot with a live copy and could delete
    // its autosave project: refuse it.
    orv::AppMessage(QString::fromLatin1(orv::kProductName),
                    QStringLiteral("Ten copies of %1 are running already. Close one of them and try again.")
                        .arg(QString::fromLatin1(orv::kProductName)),
                    1);
    return 1;
  }
  if (slot != orv::kNoInstanceSlot) orv::SetProductTitleSlot(slot);

  if (crashed) QMessageBox::critical(nullptr, crashCaption, crashText);

  // The crash guard's report goes to the private runtime folder; after a
  // fault the program starts again, adopts the autosave project and shows
  // the report.
  orv::SetCrashGuardCallbacks({QApplication::applicationFilePath(), {}}, {orv::GetProductTitle(false), true},
                              orv::CrashReportPathForSlot(slot));

  int result = 0;
  try {
    // GStreamer reads (on a fresh home: builds, loading every plugin) its
    // plugin registry on a thread of its own from the window's first ask,
    // once the window is painted: earlier it would contend with the
    // window's build and paint for the processor and the loader.
    orv::TORVEWin::AfterFirstPaint = [] { orv::EnsureProgramDesktopEntry(); };
    // The folder tree, the file list and the keys are made ready once the
    // window shows (or at the first input before that).
    orv::TORVEWin::DeferUnseenWork = true;
    orv::TORVEWin::MediaBackEndReady = [] { return orv::GstInitFinished(); };
    // Runs once the window is painted: FFmpeg then loads on a thread of its
    // own, so the first file opened does not wait for it (a load while the
    // window is still being built would contend with it for the loader).
    orv::TORVEWin::MediaBackEndStart = [] {
      orv::InstallGstBackEnd();
      orv::PreloadFFmpegInBackground();
    };
    orv::ShowProberMessagesNamingFiles();
    // The player's audio renderer and the Filter tab's device list come from
    // the sound server's outputs.
    orv::SetAudioRendererDeviceSource([] {
      std::vector<orv::AudioRendererDevice> devices;
      for (orv::GstAudioOutput& o : orv::ListGstAudioOutputs())
        devices.push_back({o.name, orv::CLSID_OrvAudioRenderer, std::move(o.create)});
      return devices;
    });
    orv::TORVEWin::VideoFrameSource = [](orv::IBaseFilter* renderer, int64_t* count, QImage* frame) {
      return orv::GstVideoRendererFrames(renderer, count, frame);
    };
    // The windows take each new frame as the renderer has it (their timer
    // looks as well, as a fallback).
    orv::TORVEWin::VideoFrameNotify = [](orv::IBaseFilter* renderer, std::function<void()> notify) {
      return orv::GstVideoRendererSetFrameNotify(renderer, std::move(notify));
    };
    orv::TORVEWin::MixerDevicesSource = [] { return orv::CreateSoundServerMixers(); };
    // The sound server's mixers are made while the window is built; the
    // window takes them when it makes its volume controls.
    orv::PrepareSoundServerMixers();
    orv::TPreviewClipWin::VideoFrameSource = orv::TORVEWin::VideoFrameSource;
    orv::TPreviewClipWin::VideoFrameNotify = orv::TORVEWin::VideoFrameNotify;
    // The production windows' taskbar progress, minimize rule and restart
    // request, and the preview window behind the Preview commands.
    orv::InstallWorkWindowServices();
    auto* window = new orv::TORVEWin(slot, static_cast<uint32_t>(::getpid()));
    // With the output folder loaded: the autosave folder is kept to the user
    // (never through a link), and what killed copies and productions left
    // there and in the output folders goes.
    orv::TidyProgramFolders();
    std::unique_ptr<QSocketNotifier> termNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termPipe) == 0) {
      termNotifier = std::make_unique<QSocketNotifier>(g_termPipe[0], QSocketNotifier::Read);
      QObject::connect(termNotifier.get(), &QSocketNotifier::activated, window, [window] {
        char c = 0;
        if (::read(g_termPipe[0], &c, 1) < 0) return;
        // A second request while runs are being stopped: the program ends
        // now (what those runs wrote is removed at the end, see below).
        const bool force = g_terminating;
        g_terminating = true;
        EndForTermination(window, force ? kTerminationRounds : 0);
      });
      struct sigaction sa = {};
      sa.sa_handler = OnTerminate;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGTERM, &sa, nullptr);
      sigaction(SIGINT, &sa, nullptr);
      // A closed terminal or a lost session ends the program as a
      // termination does, unless it was started to outlive them (nohup).
      struct sigaction hangup = {};
      if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &sa, nullptr);
    }
    window->show();
    QApplication::exec();
    // Runs that have not finished (the program ends by a termination or a
    // restart while one writes) leave no temporary output and no guard.
    orv::RemoveUnfinishedOutputs();
    delete window;
    orv::RemoveWorkWindowServices();
    orv::RemoveCrashGuard(nullptr);
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, orv::GetProductTitle(false), QString::fromLocal8Bit(e.what()));
    result = 1;
  } catch (...) {
    QMessageBox::critical(nullptr, orv::GetProductTitle(false), QString());
    result = 1;
  }
  orv::SetProberMessageSink(nullptr);
  orv::UninstallGstBackEnd();
  instanceMutex.Release();
  if (orv::RestartAfterClose) orv::RestartProgramAsUser(true);
  return result;
}
