// Start to visible, painted main window, against a minimal Qt program
// measured in the same run, warm and on a fresh home.
//
//   startup_bench <OrvEditor program> [runs per series (default 5)] [other OrvEditor program]
//
// Needs an X display (e.g. `Xvfb :15 &` and DISPLAY=:15), with or without a
// window manager. Each run starts the program with its own settings folders,
// watches the X server for the first window of that process to be mapped
// (inside a window manager's frame or not) and then for its contents to be drawn
// (several colours where the unpainted window shows at most the background's
// two), and ends the program as a logout would (SIGTERM). The anchor is this
// program itself started with --window: a main window with a label and a
// button, the same Qt libraries, nothing else. Beside it, --replica starts a
// window of the program's controls with nothing behind them: the part of the
// program's start that is Qt making and drawing that content.
//
// Warm: the settings and caches of an earlier untimed start are kept. Fresh:
// a new, empty home and cache folder each run (the media back end's plugin
// registry is built anew then). Both are started beside the minimal window
// in the same kind of home, in rounds where they take turns; it prints each
// round, the medians, the per-round ratios (min/median/max) and the load
// average. With a second program (another build, e.g. the one before a
// change) that one is started warm in each round too, in a home of its own,
// the two swapping their places in the round every second round, and the
// per-round ratio of the first to it is printed: a change's effect
// measured like for like, which medians of separate runs on a loaded machine
// cannot show. For the warm starts it also reads the processor time the main
// thread (which builds and paints the window) ran until the window was drawn,
// and prints its medians and per-round ratios: a figure the machine's load
// sways less than the wall time.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "bench/WindowStart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace orv::bench;

int RunMinimalWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  auto* central = new QWidget(&w);
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(new QLabel(QStringLiteral("A minimal window for comparison"), central));
  layout->addWidget(new QPushButton(QStringLiteral("Button"), central));
  w.setCentralWidget(central);
  w.resize(1000, 680);
  w.show();
  return QApplication::exec();
}

// The program's window as Qt alone draws it: the same kinds and numbers of
// controls in the same places (menu bar with 43 menus and 375 items, a
// folder tree and a file list, the View tab's groups, the video area, the
// seek bars, the player bar's 22 buttons, the clip strip) and a dark style
// sheet of the same kind as the program's, with no program behind them. What it takes over the minimal
// window is what the program's content costs Qt to make, lay out and paint.
int RunReplicaWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  auto* central = new QWidget(&w);
  central->setObjectName(QStringLiteral("PanMain"));
  w.setStyleSheet(QStringLiteral(
      "QWidget#PanMain, QWidget#PanRight { background: #202020; color: white; }"
      " QWidget#PanLeft { background: #303030; color: white; }"
      " QWidget#PanMain QLabel, QWidget#PanMain QCheckBox, QWidget#PanMain QRadioButton,"
      " QWidget#PanMain QGroupBox, QWidget#PanMain QToolButton { color: white; }"
      " QWidget#PanLeft QStackedWidget > QWidget { background: #303030; }"
      " QWidget#PanLeft QTabWidget::pane { background: #303030; border: 1px solid #505050; }"
      " QScrollArea#Video { background: black; }"));
  // 8 menus with 35 submenus of 9 items, and 60 commands of their own.
  int items = 0, menus = 0;
  for (const char* title : {"File", "Play", "Clip", "View", "Tools", "Options", "Language", "Help"}) {
    QMenu* top = w.menuBar()->addMenu(QString::fromLatin1(title));
    for (int m = 0; m < (menus < 3 ? 5 : 4); ++m) {
      QMenu* sub = top->addMenu(QStringLiteral("Submenu %1").arg(m + 1));
      for (int i = 0; i < 9; ++i, ++items) sub->addAction(QStringLiteral("Item %1").arg(items))->setCheckable(i % 2);
    }
    ++menus;
    for (int i = 0; i < 8 && items < 375; ++i, ++items) top->addAction(QStringLiteral("Command %1").arg(items));
  }
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(central);
  outer->addWidget(split);
  auto* left = new QWidget(split);
  left->setObjectName(QStringLiteral("PanLeft"));
  auto* leftLayout = new QVBoxLayout(left);
  auto* files = new QTabWidget(left);
  auto* fileTab = new QWidget;
  files->addTab(fileTab, QStringLiteral("File"));
  files->addTab(new QWidget, QStringLiteral("Filter"));
  auto* fileLayout = new QVBoxLayout(fileTab);
  auto* tree = new QTreeWidget(fileTab);
  tree->setHeaderHidden(true);
  const QIcon folder = app.style()->standardIcon(QStyle::SP_DirIcon);
  for (const char* name : {"Documents", "Videos", "My PC"}) {
    auto* item = new QTreeWidgetItem(tree, QStringList(QString::fromLatin1(name)));
    item->setIcon(0, folder);
    new QTreeWidgetItem(item, QStringList(QStringLiteral("File System")));
  }
  auto* list = new QTreeWidget(fileTab);
  list->setHeaderLabels({QStringLiteral("File name"), QStringLiteral("Size"), QStringLiteral("Date")});
  fileLayout->addWidget(tree);
  fileLayout->addWidget(list);
  leftLayout->addWidget(files);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Videos (0)")));
  row->addWidget(new QLabel(QStringLiteral("Untitled")));
  for (int i = 0; i < 2; ++i) row->addWidget(new QToolButton(left));
  leftLayout->addLayout(row);
  auto* views = new QTabWidget(left);
  auto* viewTab = new QWidget;
  views->addTab(viewTab, QStringLiteral("View"));
  auto* viewLayout = new QVBoxLayout(viewTab);
  auto* volume = new QGroupBox(QStringLiteral("Volume"), viewTab);
  auto* volumeLayout = new QHBoxLayout(volume);
  volumeLayout->addWidget(new QLabel(QStringLiteral("Mute")));
  volumeLayout->addWidget(new QToolButton);
  volumeLayout->addWidget(new QSlider(Qt::Horizontal));
  viewLayout->addWidget(volume);
  auto* video = new QGroupBox(QStringLiteral("Video"), viewTab);
  auto* videoLayout = new QGridLayout(video);
  for (int i = 0; i < 4; ++i) {
    videoLayout->addWidget(new QSlider(Qt::Horizontal), i, 0);
    videoLayout->addWidget(new QLabel(QStringLiteral("50")), i, 1);
  }
  viewLayout->addWidget(video);
  auto* rotate = new QHBoxLayout;
  for (const char* t : {"R", "MR", "ML", "L", "F", "M", "FM", "N", "Default"}) {
    auto* b = new QToolButton;
    b->setText(QString::fromLatin1(t));
    rotate->addWidget(b);
  }
  viewLayout->addLayout(rotate);
  auto* formats = new QHBoxLayout;
  for (const char* t : {"RGB", "YUY2", "NV12", "YV12"}) formats->addWidget(new QCheckBox(QString::fromLatin1(t)));
  viewLayout->addLayout(formats);
  auto* aspect = new QGroupBox(QStringLiteral("Aspect Ratio"), viewTab);
  auto* aspectLayout = new QGridLayout(aspect);
  const char* ratios[] = {"None", "1:1", "5:4", "4:3", "3:2", "16:10", "16:9", "21:9", "3:4", "9:16"};
  for (int i = 0; i < 10; ++i) aspectLayout->addWidget(new QRadioButton(QString::fromLatin1(ratios[i])), i / 5, i % 5);
  viewLayout->addWidget(aspect);
  viewLayout->addWidget(new QCheckBox(QStringLiteral("Letterbox")));
  leftLayout->addWidget(views);
  auto* right = new QWidget(split);
  right->setObjectName(QStringLiteral("PanRight"));
  auto* rightLayout = new QVBoxLayout(right);
  auto* area = new QScrollArea(right);
  area->setObjectName(QStringLiteral("Video"));
  rightLayout->addWidget(area, 1);
  rightLayout->addWidget(new QSlider(Qt::Horizontal));
  auto* seek = new QHBoxLayout;
  seek->addWidget(new QLabel(QStringLiteral("x1.0")));
  seek->addWidget(new QLabel(QStringLiteral("-10 Sec")));
  seek->addWidget(new QSlider(Qt::Horizontal));
  seek->addWidget(new QLabel(QStringLiteral("+10 Sec")));
  seek->addWidget(new QToolButton);
  rightLayout->addLayout(seek);
  auto* player = new QHBoxLayout;
  for (int i = 0; i < 22; ++i) {
    auto* b = new QToolButton;
    b->setAutoRaise(true);
    b->setFixedSize(20, 20);
    player->addWidget(b);
  }
  player->addWidget(new QLabel(QStringLiteral("0:00:00.00 / 0:00:00.00")));
  rightLayout->addLayout(player);
  auto* clips = new QHBoxLayout;
  for (const char* t : {"New", "Open", "Save", "Produce", "-", "<>", "+", "x"}) {
    auto* b = new QToolButton;
    b->setText(QString::fromLatin1(t));
    clips->addWidget(b);
  }
  rightLayout->addLayout(clips);
  auto* strip = new QScrollArea(right);
  strip->setFixedHeight(110);
  rightLayout->addWidget(strip);
  w.setCentralWidget(central);
  w.resize(1000, 680);
  w.show();
  return QApplication::exec();
}

// Processor time in milliseconds that the main thread of process `pid` has
// run so far (the scheduler's own count, in nanoseconds); -1 when unreadable.
double MainThreadProcessorMs(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
  if (!f) return -1;
  unsigned long long ns = 0;
  const bool read = std::fscanf(f, "%llu", &ns) == 1;
  std::fclose(f);
  return read ? ns / 1e6 : -1;
}

// Milliseconds from the start of `argv` to its first window drawn; -1 when
// none came within a minute. With `processorMs`, also the processor time its
// main thread ran until then (the thread that builds and paints the window,
// less swayed by the machine's load than the wall time).
double TimeToPaint(xcb_connection_t* c, const std::vector<std::string>& argv, const Home& home,
                   double* processorMs = nullptr) {
  const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : home.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  QElapsedTimer t;
  t.start();
  const pid_t pid = fork();
  if (pid == 0) {
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  double ms = -1;
  xcb_window_t shown = XCB_WINDOW_NONE;
  while (t.elapsed() < 60000) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if ((ev->response_type & 0x7F) == XCB_MAP_NOTIFY && shown == XCB_WINDOW_NONE) {
        const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
        shown = ProcessWindowShown(c, m->window, uint32_t(pid), pidAtom);
      }
      std::free(ev);
    }
    if (shown != XCB_WINDOW_NONE && Colours(c, shown) >= 4) {
      ms = t.nsecsElapsed() / 1e6;
      if (processorMs) *processorMs = MainThreadProcessorMs(pid);
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    usleep(1000);
  }
  EndChild(pid, 30000);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--window") == 0) return RunMinimalWindow(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--replica") == 0) return RunReplicaWindow(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_bench <OrvEditor program> [runs per series] [other OrvEditor program]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display (start Xvfb and set DISPLAY)\n");
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);

  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  const std::vector<std::string> minimal{std::string(self, size_t(n)), "--window"};
  const std::vector<std::string> replica{std::string(self, size_t(n)), "--replica"};
  const std::vector<std::string> program{argv[1]};
  const bool compare = argc > 3;
  const std::vector<std::string> other{compare ? argv[3] : argv[1]};
  QTemporaryDir temp;
  const Home warmHome = MakeHome(temp.path() + "/warm");
  const Home minimalWarmHome = MakeHome(temp.path() + "/minimal-warm");
  const Home replicaHome = MakeHome(temp.path() + "/replica-warm");
  const Home otherHome = MakeHome(temp.path() + "/other-warm");
  // The untimed first starts fill the warm homes and the page cache.
  TimeToPaint(c, minimal, minimalWarmHome);
  TimeToPaint(c, program, warmHome);
  TimeToPaint(c, replica, replicaHome);
  if (compare) TimeToPaint(c, other, otherHome);
  std::printf("load average at start %s\n", qPrintable(LoadAverage()));
  // Each round starts them in turn (five, six with another program), so a
  // change in the machine's load falls on the program and on the minimal
  // window alike; a ratio is taken within its round.
  struct Series {
    const char* name;
    std::vector<double> ms;
  };
  Series minimalWarm{"minimal Qt window, warm", {}}, minimalFresh{"minimal Qt window, fresh", {}};
  Series warm{"program, warm", {}}, fresh{"program, fresh home", {}};
  Series replicaWarm{"Qt-only replica, warm", {}};
  Series otherWarm{"other program, warm", {}};
  std::vector<double> warmRatio, freshRatio, freshToWarmRatio, replicaRatio, programToReplicaRatio;
  std::vector<double> programToOtherRatio, otherToReplicaRatio;
  std::vector<double> programCpu, replicaCpu, otherCpu;
  std::vector<double> programToReplicaCpuRatio, otherToReplicaCpuRatio, programToOtherCpuRatio;
  for (int i = 0; i < runs; ++i) {
    const QString round = QString::number(i);
    // The program and the other program swap their places in every second
    // round: a start right after the minimal window and one at the end of a
    // round do not meet the same state of the machine, which alone moved
    // their ratio by a tenth.
    double pc = -1, rc = -1, oc = -1, pw = -1, ow = -1;
    const bool swap = compare && i % 2 == 1;
    const double mw = TimeToPaint(c, minimal, minimalWarmHome);
    if (swap) ow = TimeToPaint(c, other, otherHome, &oc);
    else pw = TimeToPaint(c, program, warmHome, &pc);
    const double mf = TimeToPaint(c, minimal, MakeHome(temp.path() + "/minimal-fresh" + round));
    const double pf = TimeToPaint(c, program, MakeHome(temp.path() + "/fresh" + round));
    const double rw = TimeToPaint(c, replica, replicaHome, &rc);
    if (swap) pw = TimeToPaint(c, program, warmHome, &pc);
    else if (compare) ow = TimeToPaint(c, other, otherHome, &oc);
    std::printf("round %2d  minimal warm %7.1f ms, program warm %7.1f ms, minimal fresh %7.1f ms, program fresh %7.1f ms, "
                "replica %7.1f ms",
                i + 1, mw, pw, mf, pf, rw);
    if (compare) std::printf(", other program warm %7.1f ms", ow);
    std::printf("; main thread's processor time: program %6.1f ms, replica %6.1f ms", pc, rc);
    if (compare) std::printf(", other program %6.1f ms", oc);
    std::printf("\n");
    std::fflush(stdout);
    for (auto [series, ms] :
         {std::pair{&minimalWarm, mw}, {&warm, pw}, {&minimalFresh, mf}, {&fresh, pf}, {&replicaWarm, rw}, {&otherWarm, ow}})
      if (ms > 0) series->ms.push_back(ms);
    if (mw > 0 && pw > 0) warmRatio.push_back(pw / mw);
    if (mf > 0 && pf > 0) freshRatio.push_back(pf / mf);
    if (mw > 0 && pf > 0) freshToWarmRatio.push_back(pf / mw);
    if (mw > 0 && rw > 0) replicaRatio.push_back(rw / mw);
    if (rw > 0 && pw > 0) programToReplicaRatio.push_back(pw / rw);
    if (ow > 0 && pw > 0) programToOtherRatio.push_back(pw / ow);
    if (ow > 0 && rw > 0) otherToReplicaRatio.push_back(ow / rw);
    if (pc > 0 && rc > 0) programToReplicaCpuRatio.push_back(pc / rc);
    if (oc > 0 && rc > 0) otherToReplicaCpuRatio.push_back(oc / rc);
    if (pc > 0 && oc > 0) programToOtherCpuRatio.push_back(pc / oc);
    if (pc > 0) programCpu.push_back(pc);
    if (rc > 0) replicaCpu.push_back(rc);
    if (oc > 0) otherCpu.push_back(oc);
  }
  for (const Series* s : {&minimalWarm, &warm, &minimalFresh, &fresh, &replicaWarm, &otherWarm}) {
    if (s == &otherWarm && !compare) continue;
    if (s->ms.empty()) {
      std::printf("%-26s no painted window\n", s->name);
      continue;
    }
    std::printf("%-26s median %7.1f ms, min %7.1f, max %7.1f\n", s->name, MedianOf(s->ms),
                *std::min_element(s->ms.begin(), s->ms.end()), *std::max_element(s->ms.begin(), s->ms.end()));
  }
  auto ratios = [](const char* what, const std::vector<double>& v) {
    if (v.empty()) return;
    std::printf("per-round ratio %-44s min %.2fx, median %.2fx, max %.2fx\n", what,
                *std::min_element(v.begin(), v.end()), MedianOf(v), *std::max_element(v.begin(), v.end()));
  };
  ratios("program warm / minimal warm:", warmRatio);
  ratios("program fresh / minimal fresh:", freshRatio);
  ratios("program fresh / minimal warm:", freshToWarmRatio);
  ratios("Qt-only replica / minimal warm:", replicaRatio);
  ratios("program warm / Qt-only replica:", programToReplicaRatio);
  ratios("other program warm / Qt-only replica:", otherToReplicaRatio);
  ratios("program warm / other program warm:", programToOtherRatio);
  // The main thread's processor time until the window was drawn (warm).
  for (auto [name, v] : {std::pair{"program", &programCpu}, {"Qt-only replica", &replicaCpu}, {"other program", &otherCpu}})
    if (!v->empty())
      std::printf("main thread's processor time, %-16s median %7.1f ms, min %7.1f, max %7.1f\n", name, MedianOf(*v),
                  *std::min_element(v->begin(), v->end()), *std::max_element(v->begin(), v->end()));
  ratios("processor, program / Qt-only replica:", programToReplicaCpuRatio);
  ratios("processor, other program / Qt-only replica:", otherToReplicaCpuRatio);
  ratios("processor, program / other program:", programToOtherCpuRatio);
  std::printf("load average at end %s\n", qPrintable(LoadAverage()));
  xcb_disconnect(c);
  return 0;
}
