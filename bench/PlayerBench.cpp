// The player's open and seek times against mpv (the outside anchor) and
// GStreamer's playbin on the same file, in one run.
//
//   player_bench <media file> [rounds (default 15)] [seeks per round and series (default 4)]
//   player_bench --cycles <media file> [opens (default 200)]
//
// Run it under an X display (e.g. Xvfb :15 with DISPLAY=:15): our player then
// paints into a shown video area as in the main window, and the anchor is mpv
// showing its pictures on the same display in its own way (--vo=x11), with
// mpv's null video output beside it as the floor. Without a display
// everything runs offscreen and only the null-output mpv is run.
//
// With ORV_BENCH_SEEK_TRACE set in the environment, each of our player's
// timed seeks is also printed with where its time went (see SeekTrace).
//
// With --cycles it only opens and closes the file in one player, again and
// again, and prints memory and descriptors as they go (see RunCycles).
//
// Last, our player and playbin each run alone in a process of their own
// (this program again, with --memory) and their resident memory while
// playing is printed, then mpv's (on the display when there is one) after
// the same opening, playing and seeks.
//
// All players are measured from the command that opens the file to its first
// picture, and from the seek command to the seek's picture; building a player
// or starting its process is not timed. On a display the clock stops for our
// player and for mpv at the same point, the picture shown on the display: ours
// once the video area has drawn the renderer's picture, its window contents
// went to the X server and the server has answered a request sent after them
// (so it has carried the drawing out; in a playing seek the first picture of
// the seek drawn counts, whatever pictures came after it); mpv (a process of its own, see
// MpvProcess) at its "playback-restart" event, which it sends once its video
// output has shown the first picture of the file or of the seek. Offscreen,
// and for playbin (which draws nothing), the clock stops when the picture
// reaches the video sink. Our player takes the program's own road (build the
// graph, autoplay). Seek to picture: paused and playing, all
// accurate (the exact picture asked for); for ours also how long the seek
// call itself held the calling (user-interface) thread.
//
// One open or seek swings widely with what else the machine runs, so the
// figures come from rounds: in each round each player opens the file once
// and runs a short paused and playing seek series, the players taking turns
// (each round starts with the next one), on targets that differ from round
// to round but are the same for all. Printed are the median with the middle
// half (quartiles), the 95th percentile, the extremes and the count over
// 1 s; per-pair ratios against each anchor (an open against the anchor's
// open of the same round, a seek against the anchor's seek to the same
// target), as min/median/max, beside the ratio of the 95th percentiles; and
// the load average before and after.
//
// The player is set up as the main window sets it up: its default video
// renderer code and a sound output picked in the Filter tab (here one that
// plays into a clocked fakesink, as playbin's does). A file without pictures
// is timed to its first sound (the sound sink's first buffer) and has no
// seek series.

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QtGui/qguiapplication_platform.h>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QThread>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <dirent.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "platform/dshow/gst/PictureMemory.h"
#include "player/SDXMediaPlayClass.h"

namespace {

// The rounds and the seeks per round and series, unless given.
constexpr int kRounds = 15;
constexpr int kSeeksPerRound = 4;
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
// The value a share `q` (0..1) of the sorted values lies at or below (nearest rank).
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t at = static_cast<size_t>(std::clamp(q * static_cast<double>(v.size() - 1) + 0.5, 0.0, double(v.size() - 1)));
  return v[at];
}

// The seek targets of a round: spread over the file, the same for both players.
std::vector<double> Targets(double duration, int n, int round) {
  std::vector<double> t;
  uint32_t x = 12345u + 7919u * static_cast<uint32_t>(round);
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    t.push_back(duration * 0.05 + (x >> 8) % 1000 / 1000.0 * duration * 0.9);
  }
  return t;
}

// Runs the event loop until `done` or `limitMs`; the elapsed milliseconds, -1 on the limit.
// The wait looks every millisecond: a tighter poll keeps this thread busy
// enough to take a share of the processor from the player it measures (mpv's
// wait, a blocking read of its socket, takes none), which on a loaded
// machine lengthens every open and seek of ours by a noticeable part.
template <class F>
double Until(const QElapsedTimer& t, F done, int limitMs = 15000) {
  while (!done()) {
    if (t.elapsed() > limitMs) return -1;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QThread::usleep(1000);
  }
  return t.nsecsElapsed() / 1e6;
}

// What reaches a video sink's input: the flushes of the seeks and the
// pictures since the last flush. A seek's picture is the first picture after
// a flush that came after the seek was asked for: a picture already on its
// way when the seek was asked for (playing) never counts, whichever sink.
class SinkWatch {
 public:
  explicit SinkWatch(GstElement* sink) : pad_(sink ? gst_element_get_static_pad(sink, "sink") : nullptr) {
    if (pad_)
      probe_ = gst_pad_add_probe(pad_, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                                 &SinkWatch::OnData, this, nullptr);
  }
  ~SinkWatch() {
    if (pad_) {
      gst_pad_remove_probe(pad_, probe_);
      gst_object_unref(pad_);
    }
  }
  bool Watching() const { return pad_ != nullptr; }
  int Flushes() const { return flushes_.load(); }
  // Read on the streaming thread at the first picture after each flush (the
  // renderer's count of pictures taken then): the seek's picture is the
  // next one it takes.
  std::function<int64_t()> countAtPicture;
  int64_t CountAtFirstPicture() const { return countAtFirst_.load(); }
  // Whether a picture came after a flush later than the `before`-th.
  bool PictureAfterFlush(int before) const { return flushes_.load() > before && sinceFlush_.load() > 0; }

 private:
  static GstPadProbeReturn OnData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<SinkWatch*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
      if (self->sinceFlush_.load() == 0 && self->countAtPicture) self->countAtFirst_ = self->countAtPicture();
      ++self->sinceFlush_;
    } else if (GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info); ev && GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_STOP) {
      self->sinceFlush_ = 0;
      ++self->flushes_;
    }
    return GST_PAD_PROBE_OK;
  }
  GstPad* pad_;
  gulong probe_ = 0;
  std::atomic<int> flushes_{0}, sinceFlush_{0};
  std::atomic<int64_t> countAtFirst_{-1};
};

// With ORV_BENCH_SEEK_TRACE set, our player's seeks are followed through its
// pipeline and each is printed with the milliseconds (from the seek call) at
// which the video decoder saw the flush end and its first data, how many
// pictures it took in and handed out before the seek's own picture left it
// (and when), when that picture reached the video sink, when the video
// panel began to paint it and how long the paint took, and when the sound
// sink had its first buffer: where a slow seek spends its time.
class SeekTrace {
 public:
  explicit SeekTrace(GstElement* pipeline) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* e = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory* f = gst_element_get_factory(e);
      const char* name = f ? GST_OBJECT_NAME(f) : "";
      const char* klass = f ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS) : "";
      if (g_str_has_prefix(name, "avdec_") && klass && std::strstr(klass, "Video")) {
        Watch(e, "sink", &SeekTrace::OnDecoderIn);
        Watch(e, "src", &SeekTrace::OnDecoderOut);
      } else if (std::strcmp(GST_OBJECT_NAME(e), "orv-videosink") == 0) {
        Watch(e, "sink", &SeekTrace::OnVideoSink);
      } else if (std::strcmp(name, "fakesink") == 0) {
        Watch(e, "sink", &SeekTrace::OnSoundSink);
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  ~SeekTrace() {
    for (auto& [pad, id] : probes_) {
      gst_pad_remove_probe(pad, id);
      gst_object_unref(pad);
    }
  }
  void Start() {
    flush_ = keyIn_ = targetOut_ = atSink_ = sound_ = -1;
    paintAt_ = paintMs_ = -1;
    in_ = out_ = 0;
    segStart_ = GST_CLOCK_TIME_NONE;
    t_.start();
    on_ = true;
  }
  // The video panel's paint of the seek's picture: when it began and how long it took.
  void Painted(double began, double took) {
    if (!on_ || atSink_ < 0 || paintAt_ >= 0) return;
    paintAt_ = began;
    paintMs_ = took;
  }
  double Now() const { return t_.nsecsElapsed() / 1e6; }
  void Finish(const char* kind, double target, double ms) {
    on_ = false;
    std::printf("trace %-7s seek to %6.2f s: %6.1f ms; decoder flushed %5.1f, first data %5.1f, took %3d pictures and"
                " handed out %3d before the seek's picture left at %6.1f; at the video sink %6.1f, painted %6.1f"
                " for %4.1f ms; first sound %5.1f\n",
                kind, target, ms, flush_.load(), keyIn_.load(), in_.load(), out_.load(), targetOut_.load(), atSink_.load(),
                paintAt_, paintMs_, sound_.load());
  }


 private:
  using Handler = void (SeekTrace::*)(GstPadProbeInfo*);
  struct Hook {
    SeekTrace* self;
    Handler handler;
  };
  void Watch(GstElement* e, const char* pad, Handler h) {
    GstPad* p = gst_element_get_static_pad(e, pad);
    if (!p) return;
    const gulong id = gst_pad_add_probe(
        p, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto* hook = static_cast<Hook*>(data);
          if (hook->self->on_) (hook->self->*(hook->handler))(info);
          return GST_PAD_PROBE_OK;
        },
        new Hook{this, h}, [](gpointer d) { delete static_cast<Hook*>(d); });
    probes_.emplace_back(p, id);
  }
  static void First(std::atomic<double>& at, double now) {
    double none = -1;
    at.compare_exchange_strong(none, now);
  }
  GstBuffer* Buffer(GstPadProbeInfo* info) {
    return (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) ? GST_PAD_PROBE_INFO_BUFFER(info) : nullptr;
  }
  void OnDecoderIn(GstPadProbeInfo* info) {
    if (GstEvent* ev = Buffer(info) ? nullptr : GST_PAD_PROBE_INFO_EVENT(info)) {
      if (GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_STOP) {
        First(flush_, Now());
        in_ = out_ = 0;
        targetOut_ = -1;
      } else if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
        const GstSegment* seg = nullptr;
        gst_event_parse_segment(ev, &seg);
        if (seg && seg->format == GST_FORMAT_TIME) segStart_ = seg->start;
      }
      return;
    }
    if (flush_ < 0) return;
    First(keyIn_, Now());
    if (targetOut_ < 0) ++in_;
  }
  void OnDecoderOut(GstPadProbeInfo* info) {
    GstBuffer* b = Buffer(info);
    if (!b || flush_ < 0) return;
    const GstClockTime end = GST_BUFFER_PTS(b) + (GST_BUFFER_DURATION_IS_VALID(b) ? GST_BUFFER_DURATION(b) : 0);
    if (targetOut_ < 0 && GST_BUFFER_PTS_IS_VALID(b) && GST_CLOCK_TIME_IS_VALID(segStart_) && end > segStart_) First(targetOut_, Now());
    else if (targetOut_ < 0) ++out_;
  }
  void OnVideoSink(GstPadProbeInfo* info) {
    if (Buffer(info) && flush_ >= 0) First(atSink_, Now());
  }
  void OnSoundSink(GstPadProbeInfo* info) {
    if (Buffer(info) && flush_ >= 0) First(sound_, Now());
  }
  QElapsedTimer t_;
  std::atomic<bool> on_{false};
  std::atomic<double> flush_{-1}, keyIn_{-1}, targetOut_{-1}, atSink_{-1}, sound_{-1};
  std::atomic<int> in_{0}, out_{0};
  double paintAt_ = -1, paintMs_ = -1;  // user-interface thread
  std::atomic<GstClockTime> segStart_{GST_CLOCK_TIME_NONE};
  std::vector<std::pair<GstPad*, gulong>> probes_;
};
SeekTrace* gSeekTrace = nullptr;

// The seek series of one player, paused then playing, timed to the seek's
// picture at the video sink (none for 0 seeks).
// With `shown` (our player on a display) the clock stops once `shown` says
// the picture after the renderer's count given has been shown.
template <class Pause, class Play, class Seek>
void SeekSeries(GstElement* videoSink, double duration, int seeks, int round, Pause pause, Play play, Seek seek, Figures* f,
                const std::function<int64_t()>& count = {}, const std::function<bool(int64_t)>& shown = {}) {
  SinkWatch watch(videoSink);
  if (shown) watch.countAtPicture = count;
  for (int playing = 0; playing < 2 && seeks > 0 && watch.Watching(); ++playing) {
    if (playing) play();
    else pause();
    QThread::msleep(300);
    for (double target : Targets(duration, seeks, round)) {
      const int flushes = watch.Flushes();
      QElapsedTimer t;
      t.start();
      if (gSeekTrace) gSeekTrace->Start();
      seek(target);
      f->blockedMs.push_back(t.nsecsElapsed() / 1e6);
      const double ms = Until(t, [&] {
        return watch.PictureAfterFlush(flushes) && (!shown || shown(watch.CountAtFirstPicture() + 1));
      });
      if (gSeekTrace) gSeekTrace->Finish(playing ? "playing" : "paused", target, ms);
      (playing ? f->playingSeekMs : f->pausedSeekMs).push_back(ms);
      QThread::msleep(50);
    }
  }
}

// What our player's seek series cost, over all rounds: page faults of the
// process, picture blocks taken fresh and handed out again, and processor
// time of all the process's threads (only our player runs then: playbin is
// torn down and mpv is a process of its own), which unlike the seek times
// hardly moves with what else the machine runs.
struct SeekWork {
  long faults = 0;
  double cpuMs = 0;
  uint64_t fresh = 0, reused = 0;
  int series = 0;
} gSeekWork;

// This process's minor page faults and processor time (user and system, ms) so far.
std::pair<long, double> ProcessWork() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return {u.ru_minflt, ms(u.ru_utime) + ms(u.ru_stime)};
}

// The video panel: draws the renderer's last picture as the main window's
// video panel does (black, then the picture in the player's placement, or
// fitted and centred), and remembers the count of the picture it drew last.
class ShownPanel : public QWidget {
 public:
  explicit ShownPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
  const orv::SDXMediaPlayClass* player = nullptr;
  QImage frame;
  int64_t frameCount = 0;    // the count of `frame`
  int64_t paintedCount = 0;  // the count of the picture drawn last

 protected:
  void paintEvent(QPaintEvent*) override {
    const double began = gSeekTrace ? gSeekTrace->Now() : 0;
    struct Timed {
      double began;
      ~Timed() {
        if (gSeekTrace) gSeekTrace->Painted(began, gSeekTrace->Now() - began);
      }
    } timed{began};
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    paintedCount = frameCount;
    if (frame.isNull()) return;
    if (player && player->Placement.destWidth == width() && player->Placement.destHeight == height() &&
        player->VideoWidth > 1 && player->VideoHeight > 1) {
      player->PaintVideoFrame(p, frame);
      return;
    }
    const QSize s = frame.size().scaled(size(), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), frame);
  }
};

// The video area of a main window (a scroll box holding the video panel),
// shown when the bench runs on a display: the player places its picture in
// it as it does in the window, and the panel draws the picture.
struct VideoArea {
  QWidget window;
  QScrollArea* box;
  ShownPanel* panel;
  VideoArea(int w, int h) {
    window.resize(w, h);
    box = new QScrollArea(&window);
    box->setFrameShape(QFrame::NoFrame);
    box->setGeometry(0, 0, w, h);
    auto* content = new QWidget;
    content->resize(w, h);
    panel = new ShownPanel(content);
    panel->setGeometry(0, 0, w, h);
    box->setWidget(content);
    window.show();
  }
  // Whether the picture the renderer counted as `wanted` (or a later one) is
  // on the display: takes the renderer's newest picture into the panel and
  // has it drawn (the window's contents go to the X server as the paint
  // ends), then waits for the X server to answer a request sent after them.
  // The picture counts as shown once it (or a later one) has been drawn,
  // whatever came since: a playing seek's picture is followed by more at
  // the picture rate, and the clock stops at the first of them drawn, as
  // mpv's does.
  bool Shown(orv::IBaseFilter* renderer, int64_t wanted) {
    if (panel->paintedCount >= wanted) {
      if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* c = x11->connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      }
      return true;
    }
    int64_t count = 0;
    QImage last;
    if (!renderer || !orv::GstVideoRendererFrames(renderer, &count, &last) || count < wanted) return false;
    if (count != panel->frameCount) {
      panel->frame = std::move(last);
      panel->frameCount = count;
      panel->update();  // drawn by the event loop, as in the window
    }
    return false;
  }
};
VideoArea* gVideoArea = nullptr;

// The player's open to its first picture (first sound without pictures),
// then its seek series (none for 0 seeks or without pictures).

void RunPlayer(const QString& file, int seeks, int round, Figures* f) {
  orv::SDXMediaPlayClass p(1);
  p.AutoPlay = true;
  p.RendererWanted = kWindowRenderer;
  p.AudioDeviceIndex = 1;
  if (gVideoArea) {
    p.VideoScrollBox = gVideoArea->box;
    p.VideoPanel = gVideoArea->panel;
    gVideoArea->panel->player = &p;
    gVideoArea->panel->frame = QImage();
    gVideoArea->panel->frameCount = gVideoArea->panel->paintedCount = 0;
  }
  // On a display a picture counts once it is shown there.
  const auto shown = [&](int64_t wanted) { return gVideoArea->Shown(p.VideoRenderer, wanted); };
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
  f->openMs.push_back(Until(t, [&] { return !video ? sound() : gVideoArea ? shown(1) : pictures() > 0; }));
  if (seeks > 0 && video) {
    GstElement* pipeline = orv::GstGraphPipeline(p.Graph);
    GstElement* sink = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), "orv-videosink") : nullptr;
    std::unique_ptr<SeekTrace> trace;
    if (pipeline && round >= 0 && !qEnvironmentVariableIsEmpty("ORV_BENCH_SEEK_TRACE")) {
      trace = std::make_unique<SeekTrace>(pipeline);
      gSeekTrace = trace.get();
    }
    const auto work = ProcessWork();
    const orv::PictureMemoryCounts before = orv::GetPictureMemoryCounts();
    SeekSeries(
        sink, p.Duration, seeks, round, [&] { p.Pause(false); }, [&] { p.Play(); }, [&](double at) { p.SetPosition(at); },
        f, pictures, gVideoArea ? std::function<bool(int64_t)>(shown) : std::function<bool(int64_t)>());
    if (round >= 0) {
      const orv::PictureMemoryCounts after = orv::GetPictureMemoryCounts();
      const auto done = ProcessWork();
      gSeekWork.faults += done.first - work.first;
      gSeekWork.cpuMs += done.second - work.second;
      gSeekWork.fresh += after.fresh - before.fresh;
      gSeekWork.reused += after.reused - before.reused;
      ++gSeekWork.series;
    }
    gSeekTrace = nullptr;
    trace.reset();
    if (sink) gst_object_unref(sink);
  }
  p.Close(0);
  if (gVideoArea) {
    gVideoArea->panel->player = nullptr;
    gVideoArea->panel->frame = QImage();
  }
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
void RunPlaybin(const QString& file, double duration, bool video, int seeks, int round, Figures* f) {
  GstElement* bin = MakeCountingPlaybin(file);
  if (!bin) {
    f->openMs.push_back(-1);
    return;
  }
  QElapsedTimer t;
  t.start();
  gst_element_set_state(bin, GST_STATE_PLAYING);
  f->openMs.push_back(Until(t, [&] { return (video ? gPictures : gSounds).load() > 0; }));
  if (seeks > 0 && video) {
    GstElement* sink = nullptr;
    g_object_get(bin, "video-sink", &sink, nullptr);
    auto state = [&](GstState s) {
      gst_element_set_state(bin, s);
      gst_element_get_state(bin, nullptr, nullptr, 5 * GST_SECOND);
    };
    SeekSeries(
        sink, duration, seeks, round, [&] { state(GST_STATE_PAUSED); }, [&] { state(GST_STATE_PLAYING); },
        [&](double at) {
          gst_element_seek_simple(bin, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                  static_cast<gint64>(at * GST_SECOND));
        },
        f);
    if (sink) gst_object_unref(sink);
  }
  gst_element_set_state(bin, GST_STATE_NULL);
  gst_object_unref(bin);
}

// mpv, the outside anchor, as a whole process of its own driven through its
// JSON IPC socket. It runs idle from the start of the bench to its end (its
// start is not timed, as building our player object is not), loads the file
// once per round and seeks on the same targets as our player.
//
// mpv runs as it would for a user: its own decoder with its default threads,
// its sound to its clocked null output (ours to a clocked fakesink), its
// pictures to the video output given: x11 shows them on the same display as
// ours, in mpv's own way (no conversion filter forced on it); null drops
// them and is the floor. Its clock stops at "playback-restart", the event
// mpv sends once its video output has shown the first picture of the file or
// of a seek (its log says "first video frame after restart shown" just
// before) and playback (or the pause) goes on from there; ours once the
// picture is drawn on the same display (VideoArea::Shown). The event crosses
// a local socket, a fraction of a millisecond, which mpv pays and we do not. The seek is
// mpv's exact seek ("absolute+exact"), as ours is accurate.
class MpvProcess {
 public:
  MpvProcess(const QString& socketPath, const char* videoOutput) : socketPath_(socketPath.toLocal8Bit()) {
    const QByteArray ipc = "--input-ipc-server=" + socketPath_;
    const QByteArray vo = QByteArray("--vo=") + videoOutput;
    std::vector<const char*> argv{"mpv",       "--no-config", "--idle=yes",     ipc.constData(),
                                  vo.constData(), "--ao=null",   "--load-scripts=no", "--osc=no",
                                  "--ytdl=no", "--really-quiet", nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      execvp("mpv", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    if (pid_ < 0) return;
    // The socket appears once mpv has started.
    QElapsedTimer t;
    t.start();
    while (fd_ < 0 && t.elapsed() < 15000) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socketPath_.constData(), sizeof addr.sun_path - 1);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) fd_ = fd;
      else {
        if (fd >= 0) close(fd);
        QThread::msleep(20);
      }
    }
  }
  ~MpvProcess() {
    if (fd_ >= 0) {
      Send(QJsonArray{QStringLiteral("quit")});
      close(fd_);
    }
    if (pid_ > 0) {
      int status = 0;
      QElapsedTimer t;
      t.start();
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (t.elapsed() > 5000) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        QThread::msleep(10);
      }
    }
  }
  bool Running() const { return fd_ >= 0; }
  // The process's resident memory now and at its peak, in MiB (-1 unknown).
  std::pair<double, double> ResidentMiB() const;

  // Sends a command (no wait for its reply: the replies are read with the events).
  bool Send(const QJsonArray& command) {
    QByteArray line = QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact);
    line += '\n';
    for (qsizetype done = 0; done < line.size();) {
      const ssize_t n = ::write(fd_, line.constData() + done, static_cast<size_t>(line.size() - done));
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }
  // Reads messages until the event `name`; the milliseconds of `t` then, -1 after `limitMs`.
  double Until(const QElapsedTimer& t, const char* name, int limitMs = 15000) {
    while (true) {
      for (qsizetype nl; (nl = pending_.indexOf('\n')) >= 0;) {
        const QJsonObject msg = QJsonDocument::fromJson(pending_.left(nl)).object();
        pending_.remove(0, nl + 1);
        if (msg.value(QStringLiteral("event")).toString() == QLatin1String(name)) return t.nsecsElapsed() / 1e6;
      }
      const qint64 left = limitMs - t.elapsed();
      if (left <= 0) return -1;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return -1;
      pending_.append(buf, n);
    }
  }
  // Drops what was read so far (events of earlier commands).
  void Drain() {
    pollfd p{fd_, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
    }
    pending_.clear();
  }

 private:
  QByteArray socketPath_;
  pid_t pid_ = -1;
  int fd_ = -1;
  QByteArray pending_;
};

// mpv's open to its first picture, then its seek series (paused, then
// playing, the same targets and pauses as the others), then the file is
// closed again.
void RunMpv(MpvProcess& mpv, const QString& file, double duration, bool video, int seeks, int round, Figures* f) {
  if (!mpv.Running()) {
    f->openMs.push_back(-1);
    return;
  }
  mpv.Drain();
  mpv.Send(QJsonArray{QStringLiteral("set_property"), QStringLiteral("pause"), false});
  QElapsedTimer t;
  t.start();
  mpv.Send(QJsonArray{QStringLiteral("loadfile"), QFileInfo(file).absoluteFilePath()});
  f->openMs.push_back(mpv.Until(t, "playback-restart"));
  for (int playing = 0; playing < 2 && seeks > 0 && video && f->openMs.back() >= 0; ++playing) {
    mpv.Send(QJsonArray{QStringLiteral("set_property"), QStringLiteral("pause"), !playing});
    QThread::msleep(300);
    for (double target : Targets(duration, seeks, round)) {
      mpv.Drain();
      t.restart();
      mpv.Send(QJsonArray{QStringLiteral("seek"), target, QStringLiteral("absolute+exact")});
      (playing ? f->playingSeekMs : f->pausedSeekMs).push_back(mpv.Until(t, "playback-restart"));
      QThread::msleep(50);
    }
  }
  mpv.Send(QJsonArray{QStringLiteral("stop")});
  QElapsedTimer closing;
  closing.start();
  mpv.Until(closing, "end-file", 5000);
}

// A process's resident memory now and at its peak, in MiB (from /proc).
std::pair<double, double> ResidentMiB(const QString& status = QStringLiteral("/proc/self/status")) {
  QFile f(status);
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

std::pair<double, double> MpvProcess::ResidentMiB() const {
  return pid_ > 0 ? ::ResidentMiB(QStringLiteral("/proc/%1/status").arg(pid_)) : std::make_pair(-1.0, -1.0);
}

// mpv as the memory anchor, in the same way as ours: open, play a few
// seconds, seek twice while playing, and its resident memory then.
void MpvMemoryRun(const QString& file, const char* videoOutput) {
  QTemporaryDir ipcDir;
  if (!ipcDir.isValid() || QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) return;
  MpvProcess mpv(ipcDir.filePath(QStringLiteral("mpv-memory.sock")), videoOutput);
  if (!mpv.Running()) return;
  QElapsedTimer t;
  t.start();
  mpv.Send(QJsonArray{QStringLiteral("loadfile"), QFileInfo(file).absoluteFilePath()});
  if (mpv.Until(t, "playback-restart") < 0) return;
  for (double at : {0.3, 0.6}) {
    QThread::msleep(3000);
    mpv.Send(QJsonArray{QStringLiteral("seek"), at * 100, QStringLiteral("absolute-percent+exact")});
  }
  QThread::msleep(3000);
  const auto during = mpv.ResidentMiB();
  std::printf("%-8s while playing %6.1f MiB, peak %6.1f MiB\n", videoOutput[0] == 'x' ? "mpv-x11" : "mpv-null",
              during.first, during.second);
  std::fflush(stdout);
}

// One player alone in this process: opens the file, plays it for a few
// seconds, seeks twice while playing, and prints its resident memory.
// On a display our player's pictures are drawn in a shown video area as
// they come, as in the window.
int RunMemory(const QString& who, const QString& file) {
  const auto before = ResidentMiB();
  QElapsedTimer t;
  std::function<void()> draw = [] {};
  auto play = [&](const std::function<int64_t()>& pictures, const std::function<void(double)>& seek) {
    t.start();
    Until(t, [&] { return pictures() > 0; });
    for (double at : {0.3, 0.6}) {
      t.restart();
      Until(t, [&] { draw(); return false; }, 3000);
      seek(at);
    }
    t.restart();
    Until(t, [&] { draw(); return false; }, 3000);
  };
  double duration = 0;
  if (who == QLatin1String("player")) {
    orv::SDXMediaPlayClass p(1);
    p.AutoPlay = true;
    p.RendererWanted = kWindowRenderer;
    p.AudioDeviceIndex = 1;
    std::unique_ptr<VideoArea> area;
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
      area = std::make_unique<VideoArea>(1280, 720);
      p.VideoScrollBox = area->box;
      p.VideoPanel = area->panel;
      area->panel->player = &p;
      draw = [&] {
        int64_t n = 0;
        if (p.VideoRenderer && orv::GstVideoRendererFrames(p.VideoRenderer, &n, nullptr)) area->Shown(p.VideoRenderer, n);
      };
    }
    if (!p.Open(file, 0, false)) return 1;
    duration = p.Duration;
    play([&] {
          int64_t n = 0;
          std::vector<float> samples;
          int rate = 0;
          if (!p.VideoRenderer)
            return p.AudioRenderer && orv::GstAudioRendererSamples(p.AudioRenderer, &samples, &rate) ? int64_t(1) : 0;
          return orv::GstVideoRendererFrames(p.VideoRenderer, &n, nullptr) ? n : 0;
        },
         [&](double at) { p.SetPosition(at * duration); });
    const auto during = ResidentMiB();
    const double heap = double(mallinfo2().uordblks + mallinfo2().hblkhd) / 1048576.0;
    const orv::PictureMemoryCounts blocks = orv::GetPictureMemoryCounts();
    int64_t converted = 0;
    if (p.VideoRenderer) orv::GstVideoRendererPicturesMade(p.VideoRenderer, &converted);
    const double kept = double(blocks.keptBytes) / 1048576.0;
    p.Close(0);
    if (area) area->panel->player = nullptr;
    std::printf("%-8s resident before open %6.1f MiB, while playing %6.1f MiB, peak %6.1f MiB"
                " (heap in use %.1f MiB, picture blocks kept for reuse %.1f MiB, taken fresh %llu, reused %llu;"
                " renderer pictures made %lld)\n",
                "player", before.first, during.first, during.second, heap, kept,
                static_cast<unsigned long long>(blocks.fresh), static_cast<unsigned long long>(blocks.reused),
                static_cast<long long>(converted));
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

// Open descriptors of this process (from /proc).
int OpenDescriptorCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n - 1;  // the listing's own
}

// Opens and closes the file `cycles` times in one player (every tenth open
// plays to its first picture) and prints resident memory, heap in use and
// open descriptors after ten warm-up rounds and at the end: what a user who
// opens file after file keeps. Counts, not times.
int RunCycles(const QString& file, int cycles) {
  orv::SDXMediaPlayClass p(1);
  p.AutoPlay = false;
  p.RendererWanted = kWindowRenderer;
  p.AudioDeviceIndex = 1;
  QElapsedTimer t;
  const auto round = [&](int i) {
    if (!p.Open(file, 0, false)) return false;
    if (i % 10 == 0 && p.Play() && p.VideoRenderer) {
      t.start();
      Until(t, [&] {
        int64_t n = 0;
        return orv::GstVideoRendererFrames(p.VideoRenderer, &n, nullptr) && n > 0;
      });
    }
    p.Close(0);
    return true;
  };
  for (int i = 0; i < 10; ++i)
    if (!round(i)) return 1;
  const auto print = [](const char* when, int done) {
    std::printf("%-22s %4d files: resident %7.1f MiB, heap in use %7.1f MiB, picture blocks kept %5.1f MiB, %4d descriptors\n",
                when, done, ResidentMiB().first, double(mallinfo2().uordblks + mallinfo2().hblkhd) / 1048576.0,
                double(orv::GetPictureMemoryCounts().keptBytes) / 1048576.0, OpenDescriptorCount());
  };
  print("after warm-up", 10);
  for (int i = 0; i < cycles; ++i) {
    if (!round(i)) return 1;
    if ((i + 1) % 50 == 0) print("opened and closed", 10 + i + 1);
  }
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

// One figure: median [quartiles], p95, (extremes), how many over 1 s, of how many values.
void PrintFigure(const char* who, const char* what, const std::vector<double>& all) {
  const std::vector<double> v = Shown(all);
  if (v.empty()) return;
  const auto slow = std::count_if(v.begin(), v.end(), [](double ms) { return ms > 1000; });
  std::printf("%-8s %-23s median %7.1f ms  middle half %7.1f-%7.1f  p95 %7.1f  range %7.1f-%7.1f  over 1 s %ld  (%zu)\n",
              who, what, Median(v), Quantile(v, 0.25), Quantile(v, 0.75), Quantile(v, 0.95), Min(v), Max(v),
              static_cast<long>(slow), v.size());
}

void Print(const char* who, const Figures& f) {
  PrintFigure(who, "open to picture/sound", f.openMs);
  PrintFigure(who, "seek to picture paused", f.pausedSeekMs);
  PrintFigure(who, "seek to picture playing", f.playingSeekMs);
  if (!f.blockedMs.empty())
    std::printf("%-8s seek call held the caller: median %.1f ms, max %.1f ms\n", who, Median(f.blockedMs), Max(f.blockedMs));
}

// The load average over the last minute (from /proc).
double LoadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: player_bench <media file> [rounds] [seeks per round and series]\n");
    return 2;
  }
  // Offscreen unless there is a display to show the pictures on.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--memory") == 0) {
    if (!orv::InstallGstBackEnd()) return 1;
    InstallBenchSoundOutput();
    return RunMemory(QString::fromLatin1(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  if (argc >= 3 && std::strcmp(argv[1], "--cycles") == 0) {
    if (!orv::InstallGstBackEnd()) return 1;
    InstallBenchSoundOutput();
    return RunCycles(QString::fromLocal8Bit(argv[2]), argc > 3 ? std::max(1, std::atoi(argv[3])) : 200);
  }
  const QString file = QString::fromLocal8Bit(argv[1]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kRounds;
  const int seeks = argc > 3 ? std::max(0, std::atoi(argv[3])) : kSeeksPerRound;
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
  // On a display our player paints into a shown video area, as in the window.
  const bool onDisplay = QGuiApplication::platformName() != QLatin1String("offscreen");
  std::unique_ptr<VideoArea> area;
  if (onDisplay && video) {
    area = std::make_unique<VideoArea>(1280, 720);
    gVideoArea = area.get();
  }
  // mpv idles in processes of its own for the whole run: showing its
  // pictures on the display (the anchor) and, as the floor, dropping them
  // (none when it is not installed: the run then compares with playbin alone).
  QTemporaryDir ipcDir;
  struct Anchor {
    const char* name;
    std::unique_ptr<MpvProcess> mpv;  // null for playbin
    Figures f;
  };
  std::vector<Anchor> anchors;
  anchors.push_back({"playbin", nullptr, {}});
  if (ipcDir.isValid() && !QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) {
    for (const char* vo : {"x11", "null"}) {
      if (!onDisplay && std::strcmp(vo, "x11") == 0) continue;
      auto mpv = std::make_unique<MpvProcess>(ipcDir.filePath(QStringLiteral("mpv-%1.sock").arg(vo)), vo);
      if (mpv->Running()) anchors.push_back({std::strcmp(vo, "x11") == 0 ? "mpv-x11" : "mpv-null", std::move(mpv), {}});
    }
  }
  const auto runAnchor = [&](Anchor& a, int seeksNow, int round, Figures* f) {
    if (a.mpv) RunMpv(*a.mpv, file, duration, video, seeksNow, round, f);
    else RunPlaybin(file, duration, video, seeksNow, round, f);
  };
  // One untimed round of each first: the plugins and the file's pages are
  // loaded once for all.
  {
    Figures warm;
    for (Anchor& a : anchors) runAnchor(a, 1, -1, &warm);
    RunPlayer(file, 1, -1, &warm);
  }
  // The rounds, the players taking turns: each round starts with the next
  // one, so each comes first, second and last equally often.
  const double loadBefore = LoadAverage();
  Figures ours;
  const int players = int(anchors.size()) + 1;
  for (int i = 0; i < rounds; ++i) {
    for (int k = 0; k < players; ++k) {
      const int who = (i + k) % players;
      if (who == 0) RunPlayer(file, seeks, i, &ours);
      else runAnchor(anchors[size_t(who - 1)], seeks, i, &anchors[size_t(who - 1)].f);
    }
  }
  std::printf("load average (1 min) %.2f before, %.2f after, on %d processors; %d rounds, %d seeks per round and series%s\n",
              loadBefore, LoadAverage(), QThread::idealThreadCount(), rounds, seeks,
              onDisplay ? "; pictures shown on the display" : "; offscreen");
  Print("player", ours);
  if (gSeekWork.series > 0)
    std::printf("player   per seek series (both kinds): processor %.0f ms, %ld page faults, %.1f picture blocks fresh, %.1f reused\n",
                gSeekWork.cpuMs / gSeekWork.series, gSeekWork.faults / gSeekWork.series,
                double(gSeekWork.fresh) / gSeekWork.series, double(gSeekWork.reused) / gSeekWork.series);
  for (const Anchor& a : anchors) Print(a.name, a.f);
  std::printf("opens by round (player");
  for (const Anchor& a : anchors) std::printf("/%s", a.name);
  std::printf(" ms):");
  for (size_t i = 0; i < ours.openMs.size(); ++i) {
    std::printf(" %.0f", ours.openMs[i]);
    for (const Anchor& a : anchors) std::printf("/%.0f", i < a.f.openMs.size() ? a.f.openMs[i] : -1.0);
  }
  std::printf("\n");
  // Per-pair ratios: the same round's open, the seek to the same target.
  const auto pairs = [](const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> r;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
      if (x[i] > 0 && y[i] > 0) r.push_back(x[i] / y[i]);
    return r;
  };
  const auto spread = [](std::vector<double> r) {
    char text[64] = "-";
    if (!r.empty()) std::snprintf(text, sizeof text, "%.2f/%.2f/%.2f", Min(r), Median(r), Max(r));
    return std::string(text);
  };
  for (const Anchor& a : anchors) {
    if (Shown(a.f.openMs).empty()) continue;
    std::printf("ratio player / %-8s per pair min/median/max: open to first %s %s (p95 %.2fx)", a.name,
                video ? "picture" : "sound", spread(pairs(ours.openMs, a.f.openMs)).c_str(),
                Quantile(Shown(ours.openMs), 0.95) / Quantile(Shown(a.f.openMs), 0.95));
    for (const auto& [what, x, y] : {std::tuple{"paused", &ours.pausedSeekMs, &a.f.pausedSeekMs},
                                     std::tuple{"playing", &ours.playingSeekMs, &a.f.playingSeekMs}}) {
      if (Shown(*x).empty() || Shown(*y).empty()) continue;
      std::printf(", %s seek %s (p95 %.2fx)", what, spread(pairs(*x, *y)).c_str(),
                  Quantile(Shown(*x), 0.95) / Quantile(Shown(*y), 0.95));
    }
    std::printf("\n");
  }
  std::vector<std::pair<const char*, const Figures*>> everyone{{"player", &ours}};
  for (const Anchor& a : anchors) everyone.emplace_back(a.name, &a.f);
  for (const auto& [who, f] : everyone) {
    if (f->openMs.empty()) continue;
    int slow = 0, lost = 0;
    for (const auto* series : {&f->pausedSeekMs, &f->playingSeekMs})
      for (double ms : *series) {
        slow += ms > 1000;
        lost += ms < 0;
      }
    const size_t opened = Shown(f->openMs).size();
    std::printf("%-8s opens without a picture in 15 s: %zu of %zu; seeks over 1 s: %d, without a picture in 15 s: %d, of %zu\n",
                who, f->openMs.size() - opened, f->openMs.size(), slow, lost,
                f->pausedSeekMs.size() + f->playingSeekMs.size());
  }
  anchors.clear();
  gVideoArea = nullptr;
  area.reset();
  orv::SetAudioRendererDeviceSource(nullptr);
  orv::UninstallGstBackEnd();
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    MemoryRun(self, "player", file);
    MemoryRun(self, "playbin", file);
  }
  MpvMemoryRun(file, onDisplay ? "x11" : "null");
  return 0;
}
