// The player's open and seek times against GStreamer's playbin on the same
// file, in one run, headless.
//
//   player_bench <media file> [seeks per series (default 20)]
//
// Last, each player runs alone in a process of its own (this program again,
// with --memory) and its resident memory while playing is printed.
//
// Open to first picture: from the call that opens the file (the program's
// own road: build the graph, autoplay) to the first picture the renderer
// holds (for a file without pictures, to the first sound the audio renderer
// was handed, and no seeks); each player opens and closes the file kOpens times, the two players
// taking turns, and the median is printed (one open swings widely from run
// to run). Seek to picture: from the seek to the renderer's first picture of
// the new position, paused and playing; also how long the seek call itself
// held the calling (user-interface) thread. The anchor is playbin with an
// appsink for the video and a fakesink for the sound, timed to its first
// preroll and to the preroll after each flushing, accurate seek.
//
// The player is set up as the main window sets it up: its default video
// renderer code and a sound output picked in the Filter tab (here one that
// plays into a clocked fakesink, as playbin's does).

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QThread>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"

namespace {

// How many times each player opens the file for the open figure.
constexpr int kOpens = 7;
// The main window's default video renderer code.
constexpr int32_t kWindowRenderer = 4128;

// The one sound output the player is offered: a clocked fakesink.
void InstallBenchSoundOutput() {
  orv::SetAudioRendererDeviceSource([] {
    orv::AudioRendererDevice out;
    out.friendlyName = QStringLiteral("Bench Output");
    out.clsid = orv::CLSID_OrvAudioRenderer;
    out.create = [](orv::IBaseFilter** f) {
      return orv::CreateGstAudioRenderer(
          [] {
            GstElement* sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "sync", TRUE, nullptr);
            return sink;
          },
          f);
    };
    return std::vector<orv::AudioRendererDevice>{out};
  });
}

struct Figures {
  std::vector<double> openMs;
  std::vector<double> pausedSeekMs, playingSeekMs, blockedMs;
};

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double Max(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// The seek targets: spread over the file, the same for both players.
std::vector<double> Targets(double duration, int n) {
  std::vector<double> t;
  uint32_t x = 12345;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    t.push_back(duration * 0.05 + (x >> 8) % 1000 / 1000.0 * duration * 0.9);
  }
  return t;
}

// Runs the event loop until `done` or `limitMs`; the elapsed milliseconds, -1 on the limit.
template <class F>
double Until(const QElapsedTimer& t, F done, int limitMs = 15000) {
  while (!done()) {
    if (t.elapsed() > limitMs) return -1;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QThread::usleep(200);
  }
  return t.nsecsElapsed() / 1e6;
}

// The player's open to its first picture (first sound without pictures),
// then its seek series (none for 0 seeks or without pictures).
void RunPlayer(const QString& file, int seeks, Figures* f) {
  orv::SDXMediaPlayClass p(1);
  p.AutoPlay = true;
  p.RendererWanted = kWindowRenderer;
  p.AudioDeviceIndex = 1;
  int64_t frames = 0;
  auto pictures = [&] {
    int64_t n = 0;
    return p.VideoRenderer && orv::GstVideoRendererFrames(p.VideoRenderer, &n, nullptr) ? n : 0;
  };
  auto sound = [&] {
    std::vector<float> samples;
    int rate = 0;
    return p.AudioRenderer && orv::GstAudioRendererSamples(p.AudioRenderer, &samples, &rate);
  };
  QElapsedTimer t;
  t.start();
  if (!p.Open(file, 0, false)) {
    f->openMs.push_back(-1);
    return;
  }
  const bool video = p.VideoRenderer != nullptr;
  f->openMs.push_back(Until(t, [&] { return video ? pictures() > 0 : sound(); }));
  if (!video) seeks = 0;
  for (int playing = 0; playing < 2 && seeks > 0; ++playing) {
    if (playing) p.Play();
    else p.Pause(false);
    QThread::msleep(300);
    for (double target : Targets(p.Duration, seeks)) {
      frames = pictures();
      t.restart();
      p.SetPosition(target);
      f->blockedMs.push_back(t.nsecsElapsed() / 1e6);
      const double ms = Until(t, [&] { return pictures() > frames; });
      (playing ? f->playingSeekMs : f->pausedSeekMs).push_back(ms);
      QThread::msleep(50);
    }
  }
  p.Close(0);
}

// playbin: video into an appsink that counts prerolls and samples, sound
// into a fakesink that counts its buffers.
std::atomic<int> gPictures{0}, gSounds{0};
void CountSound(GstElement*, GstBuffer*, GstPad*, gpointer) { ++gSounds; }
GstFlowReturn CountPreroll(GstAppSink* s, gpointer) {
  if (GstSample* x = gst_app_sink_pull_preroll(s)) gst_sample_unref(x);
  ++gPictures;
  return GST_FLOW_OK;
}
GstFlowReturn CountSample(GstAppSink* s, gpointer) {
  if (GstSample* x = gst_app_sink_pull_sample(s)) gst_sample_unref(x);
  ++gPictures;
  return GST_FLOW_OK;
}

// A playbin for `file` whose pictures go to an appsink that counts them
// (gPictures, reset here) and whose sound goes to a clocked fakesink that
// counts its buffers (gSounds, reset here); null when an element is missing.
GstElement* MakeCountingPlaybin(const QString& file) {
  gPictures = 0;
  gSounds = 0;
  GstElement* bin = gst_element_factory_make("playbin", nullptr);
  GstElement* vsink = gst_element_factory_make("appsink", nullptr);
  GstElement* asink = gst_element_factory_make("fakesink", nullptr);
  if (!bin || !vsink || !asink) {
    if (bin) gst_object_unref(bin);
    if (vsink) gst_object_unref(vsink);
    if (asink) gst_object_unref(asink);
    return nullptr;
  }
  g_object_set(asink, "sync", TRUE, "signal-handoffs", TRUE, nullptr);
  g_signal_connect(asink, "handoff", G_CALLBACK(&CountSound), nullptr);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
  g_object_set(vsink, "caps", caps, "sync", TRUE, "max-buffers", 2u, "drop", TRUE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks cb{};
  cb.new_preroll = &CountPreroll;
  cb.new_sample = &CountSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(vsink), &cb, nullptr, nullptr);
  gchar* uri = gst_filename_to_uri(QFileInfo(file).absoluteFilePath().toUtf8().constData(), nullptr);
  g_object_set(bin, "uri", uri, "video-sink", vsink, "audio-sink", asink, nullptr);
  g_free(uri);
  return bin;
}

// playbin's open to its first picture (first sound without `video`), then
// its seek series (none for 0 seeks or without `video`).
void RunPlaybin(const QString& file, double duration, bool video, int seeks, Figures* f) {
  GstElement* bin = MakeCountingPlaybin(file);
  if (!bin) {
    f->openMs.push_back(-1);
    return;
  }
  QElapsedTimer t;
  t.start();
  gst_element_set_state(bin, GST_STATE_PLAYING);
  f->openMs.push_back(Until(t, [&] { return (video ? gPictures : gSounds).load() > 0; }));
  if (!video) seeks = 0;
  for (int playing = 0; playing < 2 && seeks > 0; ++playing) {
    gst_element_set_state(bin, playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    gst_element_get_state(bin, nullptr, nullptr, 5 * GST_SECOND);
    QThread::msleep(300);
    for (double target : Targets(duration, seeks)) {
      const int before = gPictures.load();
      t.restart();
      gst_element_seek_simple(bin, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                              static_cast<gint64>(target * GST_SECOND));
      f->blockedMs.push_back(t.nsecsElapsed() / 1e6);
      const double ms = Until(t, [&] { return gPictures.load() > before; });
      (playing ? f->playingSeekMs : f->pausedSeekMs).push_back(ms);
      QThread::msleep(50);
    }
  }
  gst_element_set_state(bin, GST_STATE_NULL);
  gst_object_unref(bin);
}

// The process's resident memory now and at its peak, in MiB (from /proc).
std::pair<double, double> ResidentMiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  double now = -1, peak = -1;
  if (!f.open(QIODevice::ReadOnly)) return {now, peak};
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 2) continue;
    if (parts[0] == "VmRSS:") now = parts[1].toDouble() / 1024;
    if (parts[0] == "VmHWM:") peak = parts[1].toDouble() / 1024;
  }
  return {now, peak};
}

// One player alone in this process: opens the file, plays it for a few
// seconds, seeks twice while playing, and prints its resident memory.
int RunMemory(const QString& who, const QString& file) {
  const auto before = ResidentMiB();
  QElapsedTimer t;
  auto play = [&](const std::function<int64_t()>& pictures, const std::function<void(double)>& seek) {
    t.start();
    Until(t, [&] { return pictures() > 0; });
    for (double at : {0.3, 0.6}) {
      t.restart();
      Until(t, [] { return false; }, 3000);
      seek(at);
    }
    t.restart();
    Until(t, [] { return false; }, 3000);
  };
  double duration = 0;
  if (who == QLatin1String("player")) {
    orv::SDXMediaPlayClass p(1);
    p.AutoPlay = true;
    p.RendererWanted = kWindowRenderer;
    p.AudioDeviceIndex = 1;
    if (!p.Open(file, 0, false)) return 1;
    duration = p.Duration;
    play([&] {
          int64_t n = 0;
          std::vector<float> samples;
          int rate = 0;
          if (!p.VideoRenderer) return p.AudioRenderer && orv::GstAudioRendererSamples(p.AudioRenderer, &samples, &rate) ? int64_t(1) : 0;
          return orv::GstVideoRendererFrames(p.VideoRenderer, &n, nullptr) ? n : 0;
        },
         [&](double at) { p.SetPosition(at * duration); });
    const auto during = ResidentMiB();
    p.Close(0);
    std::printf("%-8s resident before open %6.1f MiB, while playing %6.1f MiB, peak %6.1f MiB\n", "player", before.first,
                during.first, during.second);
    return 0;
  }
  GstElement* bin = MakeCountingPlaybin(file);
  if (!bin) return 1;
  gst_element_set_state(bin, GST_STATE_PLAYING);
  gst_element_get_state(bin, nullptr, nullptr, 5 * GST_SECOND);
  gint64 ns = 0;
  gst_element_query_duration(bin, GST_FORMAT_TIME, &ns);
  play([] { return int64_t(gPictures.load() + gSounds.load()); },
       [&](double at) {
         gst_element_seek_simple(bin, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                 static_cast<gint64>(at * double(ns)));
       });
  const auto during = ResidentMiB();
  gst_element_set_state(bin, GST_STATE_NULL);
  gst_object_unref(bin);
  std::printf("%-8s resident before open %6.1f MiB, while playing %6.1f MiB, peak %6.1f MiB\n", "playbin", before.first,
              during.first, during.second);
  return 0;
}

// Runs this program again with --memory for one player, so each is measured alone.
void MemoryRun(const char* self, const char* who, const QString& file) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const QByteArray path = file.toLocal8Bit();
    execl(self, self, "--memory", who, path.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

// The opens that brought a picture (a lost one reads -1).
std::vector<double> Shown(const std::vector<double>& v) {
  std::vector<double> shown;
  for (double ms : v)
    if (ms >= 0) shown.push_back(ms);
  return shown;
}
double Min(const std::vector<double>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }

void Print(const char* who, const Figures& f) {
  const std::vector<double> open = Shown(f.openMs);
  std::printf("%-8s open to first picture/sound median %7.1f ms (%zu opens, %.1f-%.1f) | seek to picture paused median %7.1f max "
              "%7.1f, playing median %7.1f max %7.1f | seek call held the caller: max %7.1f ms\n",
              who, Median(open), f.openMs.size(), Min(open), Max(open), Median(f.pausedSeekMs), Max(f.pausedSeekMs),
              Median(f.playingSeekMs), Max(f.playingSeekMs), Max(f.blockedMs));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: player_bench <media file> [seeks per series]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--memory") == 0) {
    if (!orv::InstallGstBackEnd()) return 1;
    InstallBenchSoundOutput();
    return RunMemory(QString::fromLatin1(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  const QString file = QString::fromLocal8Bit(argv[1]);
  const int seeks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  if (!orv::InstallGstBackEnd()) return 1;
  InstallBenchSoundOutput();
  double duration = 0;
  bool video = false;
  {
    orv::SDXMediaPlayClass probe(1);
    probe.AutoPlay = false;
    probe.RendererWanted = kWindowRenderer;
    if (probe.Open(file, 0, false)) {
      duration = probe.Duration;
      video = probe.VideoRenderer != nullptr;
    }
    probe.Close(0);
  }
  // One untimed round of each first: the plugins and the file's pages are
  // loaded once for both.
  {
    Figures warm;
    RunPlaybin(file, duration, video, 1, &warm);
    RunPlayer(file, 1, &warm);
  }
  // The opens, the two players taking turns (each round starts with the
  // other one); the last round runs the seek series as well.
  Figures ours, anchor;
  for (int i = 0; i < kOpens; ++i) {
    const int series = i == kOpens - 1 ? seeks : 0;
    if (i % 2) RunPlaybin(file, duration, video, series, &anchor);
    RunPlayer(file, series, &ours);
    if (i % 2 == 0) RunPlaybin(file, duration, video, series, &anchor);
  }
  Print("player", ours);
  Print("playbin", anchor);
  if (Median(Shown(anchor.openMs)) > 0 && Median(Shown(ours.openMs)) > 0 && !video)
    std::printf("ratio    open to first sound %.2fx (player / playbin, medians)\n",
                Median(Shown(ours.openMs)) / Median(Shown(anchor.openMs)));
  else if (Median(Shown(anchor.openMs)) > 0 && Median(Shown(ours.openMs)) > 0)
    std::printf("ratio    open %.2fx, paused seek %.2fx, playing seek %.2fx (player / playbin, medians)\n",
                Median(Shown(ours.openMs)) / Median(Shown(anchor.openMs)),
                Median(ours.pausedSeekMs) / Median(anchor.pausedSeekMs),
                Median(ours.playingSeekMs) / Median(anchor.playingSeekMs));
  for (const auto& [who, f] : {std::pair{"player", &ours}, std::pair{"playbin", &anchor}}) {
    int slow = 0, lost = 0;
    for (const auto* series : {&f->pausedSeekMs, &f->playingSeekMs})
      for (double ms : *series) {
        slow += ms > 1000;
        lost += ms < 0;
      }
    const size_t opened = Shown(f->openMs).size();
    std::printf("%-8s opens without a picture in 15 s: %zu of %zu; seeks over 1 s: %d, without a picture in 15 s: %d, of %d\n",
                who, f->openMs.size() - opened, f->openMs.size(), slow, lost, 2 * seeks);
  }
  orv::SetAudioRendererDeviceSource(nullptr);
  orv::UninstallGstBackEnd();
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    MemoryRun(self, "player", file);
    MemoryRun(self, "playbin", file);
  }
  return 0;
}
