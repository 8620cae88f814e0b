// Playing on after seeks, on the GStreamer back end through our splitter and
// decoders, headless: the pictures drawn are counted, not the time they take
// (a picture that stands still and a clock that stands still agree with each
// other, so only the count of pictures shows that playback went on).

#include <gtest/gtest.h>

#include "player/tests/gst/GstPlayerTest.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiosink.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/dshow/GraphManager.h"
#include "platform/dshow/RendererFrame.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"

// Library constructors of the GStreamer stack allocate once per process; the
// font configuration library keeps caches once a widget has measured text.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

constexpr int kSeconds = 4;
const std::string kPicture = "testsrc=size=160x120:rate=25:duration=" + std::to_string(kSeconds);

// A transport stream from ffmpeg of `codec`, with a tone in AAC when `sound`.
QString FfmpegTs(const std::vector<std::string>& codec, bool sound) {
  std::vector<std::string> a = {"-f", "lavfi", "-i", kPicture};
  if (sound)
    a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(kSeconds)});
  a.insert(a.end(), codec.begin(), codec.end());
  if (sound) a.insert(a.end(), {"-c:a", "aac", "-shortest"});
  a.insert(a.end(), {"-f", "mpegts"});
  return QString::fromStdString(test::MakeFixture(a, "ts"));
}

// H.265 from GStreamer's encoder, parser and transport stream muxer.
QString GstTs() {
  return QString::fromStdString(test::MakeToolFixture(
      "gst-launch-1.0",
      {"-q", "videotestsrc", "num-buffers=" + std::to_string(kSeconds * 25), "!",
       "video/x-raw,width=160,height=120,framerate=25/1", "!", "x265enc", "!", "h265parse", "!", "mpegtsmux", "!",
       "filesink", "location="},
      "ts"));
}

// The start of the picture the renderer holds (seconds); -1 without one.
double ShownStart(SDXMediaPlayClass& p) {
  auto* r = p.VideoRenderer ? QueryAs<IRendererFrame>(p.VideoRenderer, IID_IRendererFrame) : nullptr;
  if (!r) return -1;
  int64_t start = -1, length = -1;
  const HRESULT hr = r->GetCurrentFrameTime(&start, &length);
  r->Release();
  return hr == S_OK && start >= 0 ? start / 1e7 : -1;
}

int64_t Drawn(SDXMediaPlayClass& p) {
  int64_t n = 0;
  GstVideoRendererFrames(p.VideoRenderer, &n, nullptr);
  return n;
}

class PlayerSeekGst : public test::GstPlayerTest {};

// Transport streams whose first keyframe is decoded before it is shown (its
// decode time lies before the file's start time): a paused seek to one
// second, which searches back to the file's start for its keyframe, is
// followed by a Play that draws the pictures from there on, after a seek
// while playing and a pause before it. The files: one keyframe at the start
// and no sound (x265's and x264's default key distance), a key each second
// with sound, and GStreamer's encoder and muxer.
TEST_F(PlayerSeekGst, PlayAfterAPausedSeekIntoATransportStreamDrawsThePicturesFromThere) {
  const std::vector<std::string> x265 = {"-c:v", "libx265", "-preset", "medium", "-x265-params", "log-level=error"};
  const std::vector<std::string> x265EachSecond = {"-c:v", "libx265", "-preset", "medium", "-x265-params",
                                                   "log-level=error:keyint=25"};
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p"};
  struct File {
    const char* what;
    QString path;
  };
  const File files[] = {
      {"H.265, one key, no sound", FfmpegTs(x265, false)},
      {"H.265, a key each second, AAC", FfmpegTs(x265EachSecond, true)},
      {"H.265 from GStreamer", GstTs()},
      {"H.264, one key, no sound", FfmpegTs(x264, false)},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.what);
    ASSERT_FALSE(f.path.isEmpty());
    SDXMediaPlayClass p(1);
    p.SleepFn = [](int) {};
    p.AutoPlay = false;
    p.PlayOnFromSelStart = false;
    int ended = 0;
    p.OnPlayEnded = [&](SDXMediaPlayClass*) { ++ended; };
    ASSERT_TRUE(p.Open(f.path, 0, false));
    ASSERT_TRUE(p.Play());
    ASSERT_TRUE(RunEventsUntil([&] { return Drawn(p) >= 20; }, 30000)) << Drawn(p);
    // A seek while playing: it plays on from there.
    ASSERT_TRUE(p.SetPosition(0.2));
    ASSERT_TRUE(RunEventsUntil(
        [&] {
          const double shown = ShownStart(p);
          return shown >= 0.3 && shown < 0.6;
        },
        30000))
        << ShownStart(p);
    ASSERT_TRUE(p.Pause(false));
    ASSERT_TRUE(RunEventsUntil([&] { return GraphSettled(p); }, 30000));
    // The paused seek shows its picture.
    SettledPictureAt(p, 1.0);
    EXPECT_NEAR(ShownStart(p), 1.0, 0.041);
    const int64_t before = Drawn(p);
    ASSERT_TRUE(p.Play());
    // The pictures from 1.0 to 1.6 s are drawn before the one at 1.6 s.
    RunEventsUntil([&] { return ShownStart(p) >= 1.6 || ended > 0; }, 30000);
    EXPECT_EQ(ended, 0) << "the end came at once";
    EXPECT_GE(Drawn(p) - before, 12) << "the picture at " << ShownStart(p);
    p.Close(0);
  }
}

// A paused seek starts decoding at the last keyframe shown at or before its
// target, also where that key is decoded before the time a second ahead of
// the target, where the search starts, and shown after it (H.265 with
// B-pictures, a key each second): the search must not pass it over and
// start a key earlier, which costs a second of decoding more (ten with keys
// ten seconds apart) before the picture shows.
TEST_F(PlayerSeekGst, APausedSeekDecodesFromTheLastKeyframeBeforeItsTarget) {
  const QString file = FfmpegTs({"-c:v", "libx265", "-preset", "medium", "-x265-params", "log-level=error:keyint=25"}, true);
  ASSERT_FALSE(file.isEmpty());
  double start = 0;
  {
    const std::string text =
        test::Ffprobe({"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0"}, file.toStdString());
    start = QString::fromStdString(text).trimmed().toDouble();
  }
  // The keys' presentation times on the player's time line.
  std::vector<double> keys;
  const std::string text = test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=pts_time,dts_time,flags", "-of", "csv=p=0"},
                                         file.toStdString());
  bool decodedBeforeShown = false;
  for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split(',');
    if (f.size() < 3 || !f[2].startsWith('K')) continue;
    keys.push_back(f[0].toDouble() - start);
    if (keys.size() == 2) decodedBeforeShown = f[1].toDouble() < f[0].toDouble() - 0.1;
  }
  ASSERT_GE(keys.size(), 3u);
  ASSERT_TRUE(decodedBeforeShown) << "the second key is decoded more than 0.1 s before it is shown";
  SDXMediaPlayClass p(1);
  p.SleepFn = [](int) {};
  p.AutoPlay = false;
  ASSERT_TRUE(p.Open(file, 0, false));
  ASSERT_TRUE(p.Play());
  ASSERT_TRUE(RunEventsUntil([&] { return Drawn(p) >= 3; }, 30000));
  ASSERT_TRUE(p.Pause(false));
  ASSERT_TRUE(RunEventsUntil([&] { return GraphSettled(p); }, 30000));
  // Just under a second after the second key: a second before the target
  // lies between the key's decode and presentation times.
  const double target = keys[1] + 0.92;
  ASSERT_LT(target, keys[2]);
  GstSplitterDeliveries(p.Splitter, nullptr, true);
  SettledPictureAt(p, target);
  std::vector<GstDelivery> log;
  ASSERT_TRUE(GstSplitterDeliveries(p.Splitter, &log, false));
  const GstDelivery* first = nullptr;
  for (const GstDelivery& d : log)
    if (d.key && !d.held && !first) first = &d;
  ASSERT_NE(first, nullptr);
  EXPECT_NEAR(first->timeUs / 1e6 - start, keys[1], 0.001);
  p.Close(0);
}

// A sound output whose device reports a stream time that leaps far ahead,
// past the middle of the clock's range, once as its stream starts again
// after a flush or a pause: what a sound server's stream clock does now and
// then when its stream is started again after a seek. The device time backs
// the clock the output offers, which never goes back: from the leap on it
// stands there. It plays at its device's pace (each write takes as long as
// its sound lasts), and its device time is the time of the sound played.
struct LeapSink {
  GstAudioSink parent;
  std::atomic<gint> bytesPerSecond;
  std::atomic<guint64> played;  // bytes
  std::atomic<bool> restarted;  // a flush or pause came: the next write starts the stream again
  std::atomic<bool> leap;       // the next reading of the device time leaps
  std::atomic<int> leaps;
};
struct LeapSinkClass {
  GstAudioSinkClass parent_class;
};
G_DEFINE_TYPE(LeapSink, leap_sink, GST_TYPE_AUDIO_SINK)

GstClockTime LeapSinkTime(GstClock*, gpointer data) {
  auto* self = static_cast<LeapSink*>(data);
  const gint rate = self->bytesPerSecond;
  const GstClockTime now = rate > 0 ? gst_util_uint64_scale_int(self->played, GST_SECOND, rate) : 0;
  if (!self->leap.exchange(false)) return now;
  ++self->leaps;
  return now + (GstClockTime(1) << 63) + 1000 * GST_SECOND;
}

void leap_sink_init(LeapSink* self) {
  new (&self->bytesPerSecond) std::atomic<gint>(0);
  new (&self->played) std::atomic<guint64>(0);
  new (&self->restarted) std::atomic<bool>(false);
  new (&self->leap) std::atomic<bool>(false);
  new (&self->leaps) std::atomic<int>(0);
  // The clock the output offers reads the device time, as a sound server's
  // output's does.
  GstAudioBaseSink* base = GST_AUDIO_BASE_SINK(self);
  gst_object_unref(base->provided_clock);
  base->provided_clock = gst_audio_clock_new("LeapClock", &LeapSinkTime, self, nullptr);
}

void leap_sink_class_init(LeapSinkClass* klass) {
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Leap sink", "Sink/Audio", "Test sound output", "test");
  static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE(
      "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
      GST_STATIC_CAPS("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)[1, MAX], "
                      "channels=(int)[1, 8]"));
  gst_element_class_add_static_pad_template(element, &sink);
  GstAudioSinkClass* audio = GST_AUDIO_SINK_CLASS(klass);
  audio->open = [](GstAudioSink*) -> gboolean { return TRUE; };
  audio->close = [](GstAudioSink*) -> gboolean { return TRUE; };
  audio->prepare = [](GstAudioSink* s, GstAudioRingBufferSpec* spec) -> gboolean {
    reinterpret_cast<LeapSink*>(s)->bytesPerSecond = GST_AUDIO_INFO_RATE(&spec->info) * GST_AUDIO_INFO_BPF(&spec->info);
    return TRUE;
  };
  audio->unprepare = [](GstAudioSink*) -> gboolean { return TRUE; };
  audio->write = [](GstAudioSink* s, gpointer, guint length) -> gint {
    auto* self = reinterpret_cast<LeapSink*>(s);
    if (self->restarted.exchange(false)) self->leap = true;
    const gint rate = self->bytesPerSecond;
    if (rate > 0) g_usleep(gulong(guint64(length) * G_USEC_PER_SEC / guint64(rate)));
    self->played += length;
    return gint(length);
  };
  audio->delay = [](GstAudioSink*) -> guint { return 0; };
  audio->reset = [](GstAudioSink* s) { reinterpret_cast<LeapSink*>(s)->restarted = true; };
}

// Pictures and sound go on after seeks and a pause while playing on a
// sound output whose device time leaps as its stream starts again: neither
// the pictures (waiting for the clock) nor the sound (placed by it) stand.
TEST_F(PlayerSeekGst, PlayingGoesOnWhenTheSoundOutputsDeviceTimeLeapsAfterASeek) {
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", "-f", "mp4"},
      "mp4"));
  ASSERT_FALSE(file.isEmpty());
  std::vector<LeapSink*> sinks;
  SetAudioRendererDeviceSource([&sinks] {
    AudioRendererDevice out;
    out.friendlyName = QStringLiteral("Leaping Output");
    out.clsid = CLSID_OrvAudioRenderer;
    out.create = [&sinks](IBaseFilter** f) {
      return CreateGstAudioRenderer(
          [&sinks] {
            auto* sink = static_cast<LeapSink*>(g_object_new(leap_sink_get_type(), nullptr));
            sinks.push_back(sink);
            return GST_ELEMENT(sink);
          },
          f);
    };
    return std::vector<AudioRendererDevice>{out};
  });
  {
    SDXMediaPlayClass p(1);
    p.SleepFn = [](int) {};
    p.AutoPlay = false;
    p.PlayOnFromSelStart = false;
    p.AudioDeviceIndex = 1;
    ASSERT_TRUE(p.Open(file, 0, false));
    ASSERT_EQ(sinks.size(), 1u);
    auto sound = [&] {
      int64_t n = -1;
      GstAudioRendererBuffers(p.AudioRenderer, &n);
      return n;
    };
    auto goesOn = [&](const char* step) {
      const int64_t pictures = Drawn(p), buffers = sound();
      EXPECT_TRUE(RunEventsUntil([&] { return Drawn(p) >= pictures + 10 && sound() >= buffers + 10; }, 15000))
          << step << ": pictures " << pictures << " -> " << Drawn(p) << ", sound " << buffers << " -> " << sound()
          << ", picture at " << ShownStart(p);
    };
    ASSERT_TRUE(p.Play());
    goesOn("start");
    const int leapsBefore = sinks[0]->leaps;
    ASSERT_TRUE(p.SetPosition(4.0));
    goesOn("seek to 4 s");
    ASSERT_TRUE(p.SetPosition(1.0));
    goesOn("seek to 1 s");
    ASSERT_TRUE(p.Pause(false));
    ASSERT_TRUE(RunEventsUntil([&] { return GraphSettled(p); }, 15000));
    ASSERT_TRUE(p.Play());
    goesOn("pause and play");
    EXPECT_GT(sinks[0]->leaps, leapsBefore) << "the device time never leapt";
    p.Close(0);
  }
  SetAudioRendererDeviceSource(nullptr);
}

}  // namespace
}  // namespace orv
