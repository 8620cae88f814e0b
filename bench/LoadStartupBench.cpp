// The program started with a large settings file and with a project of
// 50,000 clips, to a usable window, beside the same program started empty:
//
//   load_startup_bench <OrvEditor program> [rounds (default 3)] [settings MB (default 10)] [clips (default 50000)]
//
// Needs an X display (e.g. `Xvfb :15 &` and DISPLAY=:15) and the ffmpeg
// program (it makes the one small media file the clips are cut from).
//
// Each run is a whole process in a home of its own, warmed by one untimed
// empty start (settings made, plugin registry shared). Three starts take
// turns in each round:
//   empty     no argument, the warmed settings;
//   settings  the warmed settings file with filter registrations added, to
//             the given size (the program reads them all for its filter
//             lists, and reads and rewrites the whole file);
//   clips     the project file as the only argument, its clips all of the
//             one media file, with their media codes (nothing is probed).
// A window is usable when it is drawn and its process's main thread has
// then done no work for a second: the time is that of the main thread's
// last work, so it counts everything the start did before the window
// answers. The main thread's processor time up to then is printed as well,
// with per-round ratios to the empty start of the same round and the load
// average.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/WindowStart.h"

namespace {

using namespace orv::bench;

// User and system ticks of a process's main thread; -1 when it is gone.
long MainThreadTicks(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = f.readAll();
  // The fields after the command name, which is in parentheses.
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return -1;
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  // utime and stime are fields 14 and 15 of the line, 12 and 13 here.
  if (fields.size() < 13) return -1;
  return fields[11].toLong() + fields[12].toLong();
}

struct Start {
  double usableMs = -1;  // -1: no usable window within the bound
  double cpuMs = 0;      // the main thread's time up to then
};

Start TimeToUsable(xcb_connection_t* c, const std::vector<std::string>& argv, const Home& home) {
  const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : home.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
  QElapsedTimer t;
  t.start();
  const pid_t pid = fork();
  if (pid == 0) {
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  Start result;
  xcb_window_t shown = XCB_WINDOW_NONE;
  bool painted = false;
  long ticks = 0;
  double lastWork = 0;
  while (t.elapsed() < 900000) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if ((ev->response_type & 0x7F) == XCB_MAP_NOTIFY && shown == XCB_WINDOW_NONE) {
        const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
        shown = ProcessWindowShown(c, m->window, uint32_t(pid), pidAtom);
      }
      std::free(ev);
    }
    if (!painted && shown != XCB_WINDOW_NONE) painted = Colours(c, shown) >= 4;
    const long now = MainThreadTicks(pid);
    if (now < 0) break;
    if (now != ticks) {
      ticks = now;
      lastWork = t.nsecsElapsed() / 1e6;
    }
    if (painted && t.nsecsElapsed() / 1e6 - lastWork >= 1000) {
      result.usableMs = lastWork;
      result.cpuMs = ticks * tick;
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return result;
    usleep(10000);
  }
  EndChild(pid, 60000);
  return result;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The warmed settings file with filter registrations added (each with its
// class and one input pin, as an installer writes them), to `bytes` in all:
// the program reads every registration when it fills its filter lists.
QByteArray LargeSettings(const QByteArray& warmed, qsizetype bytes) {
  QByteArray out = warmed;
  const QByteArray category = "{083863F1-70DE-11D0-BD40-00A0C911CE86}";
  for (int n = 1; out.size() < bytes; ++n) {
    const QByteArray clsid = "{" + QByteArray::number(n, 16).rightJustified(8, '0').toUpper() + "-0000-0000-0000-000000000000}";
    const QByteArray key = "HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\" + category + "\\Instance\\" + clsid;
    out += "\n[" + key + "]\n\"CLSID\"=\"" + clsid + "\"\n\"FriendlyName\"=\"Filter " + QByteArray::number(n) +
           "\"\n\"Merit\"=dword:00200000\n\n[" + key + "\\Pins\\0]\n\"Name\"=\"In\"\n\"Direction\"=dword:00000000\n"
           "\"Flags\"=dword:00000000\n";
  }
  return out;
}

// A project of `count` clips of one media file, each with its media codes,
// as the program writes them.
QByteArray ClipsProject(const QString& media, int count) {
  const QByteArray file = media.toUtf8();
  QByteArray out = "\xEF\xBB\xBF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=" + QByteArray::number(count) + "\r\n\r\n";
  out.reserve(qsizetype(count) * 240);
  for (int n = 0; n < count; ++n) {
    out += "[Clip" + QByteArray::number(n) + "]\r\nFileName=" + file + "\r\nTotalTime=2000\r\nStartTime=" +
           QByteArray::number(n % 1000) + "\r\nEndTime=" + QByteArray::number(1000 + n % 1000) +
           "\r\nClipImage=\r\nMediaL=1\r\nMediaT=2\r\nMediaE=1\r\nCodeVS=0\r\nKeyVS=0\r\nV_FPS=25000\r\nC_MT1=30\r\n"
           "U_Codecs=h264\r\n\r\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: load_startup_bench <OrvEditor program> [rounds] [settings MB] [clips]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const double settingsMb = argc > 3 ? std::atof(argv[3]) : 10;
  const int clips = argc > 4 ? std::max(1, std::atoi(argv[4])) : 50000;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display (start Xvfb and set DISPLAY)\n");
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);

  QTemporaryDir temp;
  const QString media = temp.path() + "/clip.mp4";
  if (QProcess::execute(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v",
                         "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-y", media}) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the media file\n");
    return 1;
  }
  const QString project = temp.path() + "/clips.orveproj";
  if (!WriteFile(project, ClipsProject(media, clips))) return 1;

  // One plugin registry for every home; each home warmed by an empty start.
  qputenv("GST_REGISTRY", QFile::encodeName(temp.path() + "/gst-registry.bin"));
  const std::vector<std::string> program{argv[1]};
  const std::vector<std::string> withProject{argv[1], project.toStdString()};
  struct Case {
    const char* name;
    Home home;
    std::vector<std::string> argv;
    QByteArray settings;  // written before each start; empty: left as it is
    std::vector<double> ms, cpu, ratio;
  };
  std::vector<Case> cases;
  cases.push_back({"empty start", MakeHome(temp.path() + "/empty"), program, {}, {}, {}, {}});
  cases.push_back({"large settings file", MakeHome(temp.path() + "/settings"), program, {}, {}, {}, {}});
  cases.push_back({"project of many clips", MakeHome(temp.path() + "/clips"), withProject, {}, {}, {}, {}});
  for (Case& k : cases) {
    if (TimeToUsable(c, program, k.home).usableMs < 0) {
      std::fprintf(stderr, "%s: the warming start gave no usable window\n", k.name);
      return 1;
    }
  }
  const QString settingsPath = cases[1].home.root + "/config/Kestrune/settings.reg";
  cases[1].settings = LargeSettings(ReadFile(settingsPath), qsizetype(settingsMb * 1024 * 1024));
  std::printf("settings file %.1f MB, project %d clips (%.1f MB); load average at start %s\n",
              cases[1].settings.size() / 1048576.0, clips, QFileInfo(project).size() / 1048576.0,
              qPrintable(LoadAverage()));
  std::fflush(stdout);

  for (int r = 0; r < rounds; ++r) {
    double emptyMs = -1;
    for (Case& k : cases) {
      if (!k.settings.isEmpty() && !WriteFile(settingsPath, k.settings)) return 1;
      const Start s = TimeToUsable(c, k.argv, k.home);
      std::printf("round %d  %-24s usable %9.1f ms, main thread %9.1f ms\n", r + 1, k.name, s.usableMs, s.cpuMs);
      std::fflush(stdout);
      if (s.usableMs < 0) continue;
      k.ms.push_back(s.usableMs);
      k.cpu.push_back(s.cpuMs);
      if (&k == &cases[0]) emptyMs = s.usableMs;
      if (emptyMs > 0) k.ratio.push_back(s.usableMs / emptyMs);
    }
  }
  for (const Case& k : cases) {
    if (k.ms.empty()) {
      std::printf("%-24s no usable window\n", k.name);
      continue;
    }
    std::printf("%-24s median usable %9.1f ms (min %9.1f, max %9.1f), main thread %9.1f ms, to the empty start %.2fx\n",
                k.name, MedianOf(k.ms), *std::min_element(k.ms.begin(), k.ms.end()),
                *std::max_element(k.ms.begin(), k.ms.end()), MedianOf(k.cpu), MedianOf(k.ratio));
  }
  std::printf("load average at end %s\n", qPrintable(LoadAverage()));
  xcb_disconnect(c);
  return 0;
}
