// How long switching the player to another file holds the calling
// (user-interface) thread, headless.
//
//   player_switch_bench <media file A> <media file B> [switches (default 10)]
//
// The player opens A and plays it; then it opens B, A, B, ... while the
// previous one plays. For each switch: how long the Open call held its
// caller (closing the open file included) and how long until the renderer
// holds the new file's first picture. Last, how long closing a playing file
// held its caller (what closing the window costs). An open whose picture
// has not come within 5 s is counted and left behind (the next open closes it).
// Resident memory and open descriptors are reported after the first opens and
// at the end: a player that gives back what each file took keeps both flat.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double Max(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// Runs the event loop until `done` or `limitMs`; false on the limit.
template <class F>
bool Until(F done, int limitMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QThread::usleep(200);
  }
  return true;
}

// Resident memory in KiB and the number of open descriptors of this process.
long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  std::fclose(f);
  return kib;
}
int Descriptors() { return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

int64_t Pictures(orv::SDXMediaPlayClass& p) {
  int64_t n = 0;
  return p.VideoRenderer && orv::GstVideoRendererFrames(p.VideoRenderer, &n, nullptr) ? n : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: player_switch_bench <media file A> <media file B> [switches]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString files[2] = {QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])};
  const int switches = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  if (!orv::InstallGstBackEnd()) return 1;
  constexpr int kPictureLimitMs = 5000;
  std::vector<double> heldMs, pictureMs, closeMs;
  int stuck = 0;
  long kibAfterWarmUp = 0, kibAtEnd = 0;
  int fdsAfterWarmUp = 0, fdsAtEnd = 0;
  {
    orv::SDXMediaPlayClass p(1);
    p.AutoPlay = true;
    // An untimed first open of each: the plugins and both files' first pages are loaded once.
    for (const QString& f : files) {
      if (!p.Open(f, 0, false)) return 1;
      Until([&] { return Pictures(p) > 0; }, kPictureLimitMs);
    }
    kibAfterWarmUp = ResidentKiB();
    fdsAfterWarmUp = Descriptors();
    for (int i = 0; i < 2 * switches; ++i) {
      const bool closing = i >= switches;  // the second half times Close instead
      Until([] { return false; }, 500);    // the open file plays for a while
      QElapsedTimer t;
      t.start();
      if (!p.Open(files[i % 2], 0, false)) return 1;
      if (!closing) heldMs.push_back(t.nsecsElapsed() / 1e6);
      if (!Until([&] { return Pictures(p) > 0; }, kPictureLimitMs)) {
        ++stuck;
        continue;
      }
      if (!closing) {
        pictureMs.push_back(t.nsecsElapsed() / 1e6);
        continue;
      }
      Until([] { return false; }, 300);
      t.restart();
      p.Close(0);
      closeMs.push_back(t.nsecsElapsed() / 1e6);
    }
    p.Close(0);
    Until([] { return false; }, 200);
    kibAtEnd = ResidentKiB();
    fdsAtEnd = Descriptors();
  }
  std::printf("switch to the other file: Open held the caller median %7.1f max %7.1f ms, first picture median %7.1f max %7.1f ms\n",
              Median(heldMs), Max(heldMs), Median(pictureMs), Max(pictureMs));
  std::printf("close a playing file:     Close held the caller median %7.1f max %7.1f ms\n", Median(closeMs),
              Max(closeMs));
  std::printf("resident memory %ld KiB -> %ld KiB, descriptors %d -> %d over %d opens\n", kibAfterWarmUp, kibAtEnd,
              fdsAfterWarmUp, fdsAtEnd, 2 * switches);
  std::printf("opens without a picture in %d ms: %d of %d\n", kPictureLimitMs, stuck, 2 * switches);
  orv::UninstallGstBackEnd();
  return 0;
}
