// A rendered graph of the GStreamer back end on a real file: our splitter's
// reader thread against its stream sources when the pipeline starts, and the
// video renderer against its sink's sample.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QFile>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dshow/GraphControl.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "platform/dshow/gst/PictureMemory.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::HangBoundMs(limitMs));
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A file rendered through intelligent connection (our splitter, decoders and
// renderers), with the splitter and the video renderer found by what they answer.
struct RenderedGraph {
  IGraphBuilder* graph = nullptr;
  IBaseFilter* source = nullptr;
  IBaseFilter* splitter = nullptr;
  IBaseFilter* video = nullptr;
  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
  explicit RenderedGraph(const std::string& file) {
    if (FAILED(CreateFilterGraph(&graph))) return;
    const std::u16string path = QString::fromStdString(file).toStdU16String();
    if (FAILED(graph->AddSourceFilter(path.c_str(), u"Source", &source))) return;
    PinList out = FilterPins(source);
    const bool rendered = out.size() == 1 && SUCCEEDED(graph->Render(out[0]));
    ReleaseAll(out);
    if (!rendered) return;
    IEnumFilters* e = nullptr;
    if (FAILED(graph->EnumFilters(&e)) || !e) return;
    IBaseFilter* f = nullptr;
    uint32_t got = 0;
    while (e->Next(1, &f, &got) == S_OK && got == 1) {
      if (!splitter && GstSplitterDeliveries(f, nullptr, false)) splitter = f;
      else if (!video && GstVideoRendererFrames(f, nullptr, nullptr)) video = f;
      else f->Release();
    }
    e->Release();
    control = QueryAs<IMediaControl>(graph, IID_IMediaControl);
    seeking = QueryAs<IMediaSeeking>(graph, IID_IMediaSeeking);
  }
  ~RenderedGraph() {
    if (control) control->Stop();
    for (IUnknown* u : std::initializer_list<IUnknown*>{seeking, control, video, splitter, source, graph})
      if (u) u->Release();
  }
  bool Complete() const { return splitter && video && control && seeking; }
  int64_t Pictures() const {
    int64_t n = 0;
    GstVideoRendererFrames(video, &n, nullptr);
    return n;
  }
  // The splitter's source of the picture stream.
  GstAppSrc* PictureSource() const {
    GstAppSrc* found = nullptr;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(GstGraphPipeline(graph)));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* e = GST_ELEMENT(g_value_get_object(&item));
      if (GST_IS_APP_SRC(e)) {
        GstCaps* caps = gst_app_src_get_caps(GST_APP_SRC(e));
        if (caps && gst_caps_get_size(caps) > 0 &&
            g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/"))
          found = GST_APP_SRC(e);
        if (caps) gst_caps_unref(caps);
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
  }
};

// Pauses a complete graph and waits until its first picture is shown.
void PauseOnFirstPicture(RenderedGraph& g) {
  ASSERT_TRUE(g.Complete());
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > 0; }, 10000));
}

class GstPlaybackGraph : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InstallGstBackEnd()); }
  void TearDown() override {
    UninstallGstBackEnd();
    EXPECT_EQ(LiveGstPipelines(), 0);
    EXPECT_EQ(LiveGstReaderThreads(), 0);
  }
  test::IsolatedEnv env_;
};

// 4 s of 160x120 H.264 with B-frames and a key each second, in MP4.
std::string SmallBFrameMp4() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "2", "-f", "mp4"},
                           "mp4");
}

// The reader thread starts with the splitter's state change, before the
// pipeline's sources have started, and may fill the picture source to its
// limit first (a large picture stream, a slow start). Starting, each source
// asks for the beginning and empties its queue. That request must still reach
// the reader, however full the source was: the first picture comes.
TEST_F(GstPlaybackGraph, ASourceFilledBeforeThePipelineStartsStillBringsTheFirstPicture) {
  // Two seconds of noise: about 6 MiB of pictures, more than a source holds.
  const std::string file =
      test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-vf",
                         "noise=all_seed=7:alls=100:allf=t", "-c:v", "mpeg4", "-q:v", "2", "-f", "mp4"},
                        "mp4");
  ASSERT_FALSE(file.empty());
  RenderedGraph g(file);
  ASSERT_TRUE(g.Complete());
  GstAppSrc* src = g.PictureSource();
  ASSERT_NE(src, nullptr);
  // The splitter alone runs: its reader fills the source while the pipeline
  // stands, reads on to the next packet and waits with it.
  ASSERT_EQ(g.splitter->Pause(), S_OK);
  auto full = [&] { return gst_app_src_get_current_level_bytes(src) >= gst_app_src_get_max_bytes(src); };
  ASSERT_TRUE(WaitUntil(full, 20000)) << "the source never filled up: " << gst_app_src_get_current_level_bytes(src)
                                      << " bytes";
  auto read = [&] {
    std::vector<GstDelivery> d;
    GstSplitterDeliveries(g.splitter, &d, false);
    return d.size();
  };
  size_t last = read();
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = read();
        return std::exchange(last, now) == now;
      },
      20000));
  EXPECT_EQ(g.Pictures(), 0);
  g.control->Pause();
  EXPECT_TRUE(WaitUntil([&] { return g.Pictures() > 0; }, 10000)) << "no picture after the pipeline started";
  // Playing on from there, the pictures keep coming.
  const int64_t paused = g.Pictures();
  g.control->Run();
  EXPECT_TRUE(WaitUntil([&] { return g.Pictures() > paused + 5; }, 10000)) << g.Pictures();
}

// GStreamer's failed assertions while a scene runs (they report through the
// log and carry on).
class GstCriticalCount {
 public:
  GstCriticalCount() {
    id_ = g_log_set_handler("GStreamer", G_LOG_LEVEL_CRITICAL, &GstCriticalCount::OnLog, this);
  }
  ~GstCriticalCount() { g_log_remove_handler("GStreamer", id_); }
  int count() const { return count_.load(); }
  std::string last() const {
    std::lock_guard<std::mutex> lock(lock_);
    return last_;
  }

 private:
  static void OnLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
    auto* self = static_cast<GstCriticalCount*>(data);
    std::lock_guard<std::mutex> lock(self->lock_);
    self->last_ = message ? message : "";
    ++self->count_;
  }
  guint id_ = 0;
  std::atomic<int> count_{0};
  mutable std::mutex lock_;
  std::string last_;
};

// A window keeps the picture it painted while the renderer takes the next
// ones. A flushing seek makes the sink set the picture format again on the
// sample object it hands out, which it can do only while nobody else holds
// that object: a picture kept must not hold it. Seeks while playing, with
// the latest picture kept each time, pass without a failed assertion, each
// with its new picture, and the kept picture stays as it was.
TEST_F(GstPlaybackGraph, KeptPicturesLeaveTheSinkItsSample) {
  const std::string file = SmallBFrameMp4();
  ASSERT_FALSE(file.empty());
  GstCriticalCount failed;
  {
    RenderedGraph g(file);
    ASSERT_TRUE(g.Complete());
    g.control->Run();
    ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > 3; }, 10000));
    for (const int64_t at : {25000000LL, 10000000LL, 30000000LL}) {  // 100 ns units
      QImage kept;
      GstVideoRendererFrames(g.video, nullptr, &kept);
      ASSERT_FALSE(kept.isNull());
      const QImage copy = kept.copy();
      const int64_t before = g.Pictures();
      int64_t pos = at;
      ASSERT_EQ(g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
      EXPECT_TRUE(WaitUntil([&] { return g.Pictures() > before + 3; }, 10000)) << at;
      EXPECT_EQ(kept, copy) << at;
    }
  }
  EXPECT_EQ(failed.count(), 0) << failed.last();
}

// Playing takes only the pictures the decoder and the renderer need: every
// picture-sized block taken from picture memory is counted (the decoder's
// pictures, its references and those decoded ahead on its threads, the
// pictures on their way to the renderer and the renderer's two RGB
// pictures). Each decoding thread holds pictures of its own, so a decoder
// with a thread per processor takes several more on a machine with many.
TEST_F(GstPlaybackGraph, PlayingTakesABoundedNumberOfPictureBlocks) {
  // 1280x720: a picture is large enough for picture memory; B-frames as an
  // encoder makes them.
  const std::string file = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "50", "-bf", "3", "-f", "mp4"},
      "mp4");
  ASSERT_FALSE(file.empty());
  const PictureMemoryCounts before = GetPictureMemoryCounts();
  {
    RenderedGraph g(file);
    ASSERT_TRUE(g.Complete());
    g.control->Run();
    ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > 40; }, 20000));
    const PictureMemoryCounts during = GetPictureMemoryCounts();
    const uint64_t taken = (during.fresh - before.fresh) + (during.reused - before.reused);
    EXPECT_GE(taken, 3u) << taken;  // the decoder's pictures and the renderer's
    EXPECT_LE(taken, 20u) << taken;
  }
}

// The decoder's pictures reach the renderer as they are and are converted
// into RGB pictures of its own: two of them (the one shown, the one made
// next) however many pictures play, each picture from the decoder going back
// to it at once. A picture someone still holds is never written over: a new
// one takes its place, and the held one keeps what it showed.
TEST_F(GstPlaybackGraph, PlayingConvertsIntoTwoPicturesOfTheRenderersOwnAndLeavesAHeldOneAsItWas) {
  const std::string file = SmallBFrameMp4();
  ASSERT_FALSE(file.empty());
  RenderedGraph g(file);
  ASSERT_TRUE(g.Complete());
  g.control->Run();
  ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > 20; }, 10000));
  int64_t made = -1;
  ASSERT_TRUE(GstVideoRendererPicturesMade(g.video, &made));
  EXPECT_GE(made, 1);
  EXPECT_LE(made, 2);
  QImage held;
  GstVideoRendererFrames(g.video, nullptr, &held);
  ASSERT_FALSE(held.isNull());
  EXPECT_EQ(held.format(), QImage::Format_RGB32);
  const QImage copy = held.copy();
  const int64_t before = g.Pictures();
  ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > before + 5; }, 10000));
  EXPECT_EQ(held, copy);
  QImage now;
  GstVideoRendererFrames(g.video, nullptr, &now);
  EXPECT_NE(now.constBits(), held.constBits());
  GstVideoRendererPicturesMade(g.video, &made);
  EXPECT_LE(made, 3);  // one more while the held picture was the spare
}

// The renderer tells of every picture it stores, right after storing it and
// free to read it back at once (the count has moved by one for each word);
// once the word is taken back it comes no more, while pictures go on. Only
// our video renderer takes the word.
TEST_F(GstPlaybackGraph, EveryStoredPictureIsToldUntilTheWordIsTakenBack) {
  const std::string file = SmallBFrameMp4();
  ASSERT_FALSE(file.empty());
  RenderedGraph g(file);
  ASSERT_TRUE(g.Complete());
  std::atomic<int64_t> told{0}, wrong{0};
  EXPECT_FALSE(GstVideoRendererSetFrameNotify(g.splitter, [] {}));
  ASSERT_TRUE(GstVideoRendererSetFrameNotify(g.video, [&] {
    int64_t n = -1;
    QImage last;
    const bool read = GstVideoRendererFrames(g.video, &n, &last);
    if (!read || last.isNull() || n != ++told) ++wrong;
  }));
  PauseOnFirstPicture(g);
  EXPECT_TRUE(WaitUntil([&] { return told.load() >= 1; }, 10000)) << "the paused first picture is told";
  g.control->Run();
  ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > 20; }, 10000));
  const int64_t stored = g.Pictures();
  ASSERT_TRUE(GstVideoRendererSetFrameNotify(g.video, {}));
  const int64_t atClear = told.load();
  // All stored before were told, but for one perhaps on its way to the word.
  EXPECT_GE(atClear, stored - 1);
  const int64_t pictures = g.Pictures();
  ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > pictures + 5; }, 10000));
  EXPECT_EQ(told.load(), atClear);
  EXPECT_EQ(wrong.load(), 0);
}

// A graph told to go to its beginning before it first runs (as the player
// does before every run) starts there by itself: its first picture is not
// flushed and decoded again. A seek once it runs flushes as before.
TEST_F(GstPlaybackGraph, AGraphSentToItsBeginningBeforeItsFirstRunIsNotFlushed) {
  const std::string file = SmallBFrameMp4();
  ASSERT_FALSE(file.empty());
  RenderedGraph g(file);
  ASSERT_TRUE(g.Complete());
  GstElement* sink = gst_bin_get_by_name(GST_BIN(GstGraphPipeline(g.graph)), "orv-videosink");
  ASSERT_NE(sink, nullptr);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  std::atomic<int> flushes{0};
  const gulong probe = gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) ++*static_cast<std::atomic<int>*>(data);
        return GST_PAD_PROBE_OK;
      },
      &flushes, nullptr);
  int64_t pos = 0;
  ASSERT_EQ(g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_TRUE(WaitUntil([&] { return g.Pictures() > 10; }, 10000)) << g.Pictures();
  EXPECT_EQ(flushes.load(), 0);
  pos = 20000000;  // 2 s
  ASSERT_EQ(g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return flushes.load() == 1; }, 10000)) << flushes.load();
  gst_pad_remove_probe(pad, probe);
  gst_object_unref(pad);
  gst_object_unref(sink);
}

// A pause asked for in the instant the pipeline has reached paused on its way
// to playing, before GStreamer's own step on to playing, is not lost: the
// graph settles paused at once, and plays when asked again. (GStreamer alone
// drops both the pause and the step there, and the graph waits forever.)
TEST_F(GstPlaybackGraph, APauseAskedAsThePipelineReachesPausedOnItsWayToPlayingSettles) {
  const std::string file = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-g", "25", "-c:a", "libvorbis", "-f", "matroska"},
      "mkv");
  ASSERT_FALSE(file.empty());
  RenderedGraph g(file);
  ASSERT_TRUE(g.Complete());
  GstElement* pipeline = GstGraphPipeline(g.graph);
  ASSERT_NE(pipeline, nullptr);
  auto inTheGap = [&] {
    GST_OBJECT_LOCK(pipeline);
    const bool gap = GST_STATE(pipeline) == GST_STATE_PAUSED && GST_STATE_PENDING(pipeline) == GST_STATE_PLAYING;
    GST_OBJECT_UNLOCK(pipeline);
    return gap;
  };
  // GStreamer's step on to playing takes the pipeline's state lock first:
  // holding it here while the pipeline prerolls keeps the step waiting, so
  // the pause lands in the gap every time. The lock is recursive: the
  // graph's own requests on this thread take it too.
  GST_STATE_LOCK(pipeline);
  const bool ran = SUCCEEDED(g.control->Run());
  const bool reached = ran && WaitUntil(inTheGap, 10000);
  const bool paused = reached && SUCCEEDED(g.control->Pause());
  GST_STATE_UNLOCK(pipeline);
  ASSERT_TRUE(ran);
  ASSERT_TRUE(reached) << "the pipeline never stood paused on its way to playing: the test did not set up the gap";
  ASSERT_TRUE(paused);
  FILTER_STATE state{};
  EXPECT_TRUE(WaitUntil([&] { return g.control->GetState(0, &state) == S_OK; }, 10000))
      << "the graph never settled after the pause";
  EXPECT_EQ(state, State_Paused);
  GstState current = GST_STATE_VOID_PENDING;
  EXPECT_EQ(gst_element_get_state(pipeline, &current, nullptr, 0), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(current, GST_STATE_PAUSED);
  // Asked again, it plays on.
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  int64_t pos = 0;
  EXPECT_TRUE(WaitUntil([&] { return g.seeking->GetCurrentPosition(&pos) == S_OK && pos >= 5000000; }, 10000))
      << "position " << pos;
}

// How far apart two pictures of the same size are: the mean difference of
// their colour bytes (the padding byte does not count).
double MeanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* p = a.constScanLine(y);
    const uchar* q = b.constScanLine(y);
    for (int x = 0; x < a.width() * 4; ++x)
      if (x % 4 != 3) sum += std::abs(int(p[x]) - int(q[x]));
  }
  return sum / (a.width() * a.height() * 3.0);
}

// The picture GStreamer's own player shows paused after a flushing, accurate
// seek to `ns` (its decoder and colour conversion are those of our graph).
QImage ReferencePicture(const std::string& file, int64_t ns) {
  GstElement* bin = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!bin || !sink) return {};
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
  g_object_set(sink, "caps", caps, nullptr);
  gst_caps_unref(caps);
  gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
  g_object_set(bin, "uri", uri, "video-sink", sink, nullptr);
  g_free(uri);
  QImage picture;
  gst_element_set_state(bin, GST_STATE_PAUSED);
  if (gst_element_get_state(bin, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS &&
      gst_element_seek_simple(bin, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ns) &&
      gst_element_get_state(bin, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS) {
    if (GstSample* sample = gst_app_sink_pull_preroll(GST_APP_SINK(sink))) {
      GstVideoInfo info;
      GstMapInfo map;
      GstBuffer* buf = gst_sample_get_buffer(sample);
      if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
        picture = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                         GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32)
                      .copy();
        gst_buffer_unmap(buf, &map);
      }
      gst_sample_unref(sample);
    }
  }
  gst_element_set_state(bin, GST_STATE_NULL);
  gst_object_unref(bin);
  return picture;
}

// After a seek the pictures from the keyframe up to the target are decoded
// only to be thrown away. Those that no other picture refers to (here every
// B-picture: no pyramid) are not delivered at all, so the decoder reaches the
// target sooner; the picture shown is still the one at the target, whole:
// the picture GStreamer's own player shows there, not its neighbours (a
// picture decoded from a missing reference would be far off). H.264 and
// H.265 alike.
TEST_F(GstPlaybackGraph, ASeekLeavesOutUnreferencedPicturesBeforeItsTargetAndShowsTheTargetPicture) {
  const std::vector<std::string> source{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4"};
  const std::vector<std::vector<std::string>> encoders{
      {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "50", "-bf", "3", "-x264-params",
       "b-pyramid=none:scenecut=0"},
      {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params",
       // A fixed quantiser: at its default rate some neighbouring pictures
       // of so small a picture come out alike.
       "keyint=50:min-keyint=50:scenecut=0:bframes=3:b-adapt=0:b-pyramid=0:open-gop=0:qp=12:log-level=error"}};
  for (const std::vector<std::string>& encoder : encoders) {
    SCOPED_TRACE(encoder[1]);
    std::vector<std::string> args = source;
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.insert(args.end(), {"-f", "mp4"});
    const std::string file = test::MakeFixture(args, "mp4");
    ASSERT_FALSE(file.empty());
    RenderedGraph g(file);
    ASSERT_NO_FATAL_FAILURE(PauseOnFirstPicture(g));
    // Frames 41 and 94 lie late in their groups (keyframes at 0 and 50), 47
    // is a B-picture right before a P-picture.
    for (const int target : {41, 94, 47}) {
      FILTER_STATE state;
      ASSERT_TRUE(WaitUntil([&] { return g.control->GetState(0, &state) == S_OK; }, 10000)) << target;
      GstSplitterDeliveries(g.splitter, nullptr, true);
      const int64_t before = g.Pictures();
      int64_t pos = target * 400000LL;  // 100 ns units, 25 pictures a second
      ASSERT_EQ(g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
      ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > before; }, 10000)) << target;
      QImage shown;
      GstVideoRendererFrames(g.video, nullptr, &shown);
      const QImage here = ReferencePicture(file, target * 40 * GST_MSECOND);
      ASSERT_FALSE(here.isNull());
      ASSERT_EQ(shown.size(), here.size());
      EXPECT_EQ(MeanDifference(shown, here), 0.0) << target;
      for (const int other : {target - 1, target + 1})
        EXPECT_GT(MeanDifference(shown, ReferencePicture(file, other * 40 * GST_MSECOND)), 0.1) << target << " " << other;
      // Delivered before the target: the keyframe and the P-pictures (every
      // fourth picture), not the B-pictures between them (of the reader's
      // latest seek: each stream source asks for the new position, so what
      // an earlier ask had read may be listed as well).
      std::vector<GstDelivery> d;
      GstSplitterDeliveries(g.splitter, &d, false);
      uint64_t latest = 0;
      for (const GstDelivery& x : d) latest = std::max(latest, x.seeks);
      int early = 0;
      for (const GstDelivery& x : d) early += x.seeks == latest && x.timeUs < target * 40000LL;
      EXPECT_EQ(early, (target % 50 + 3) / 4) << target;
    }
  }
}

// At 23.976 pictures a second a picture's start is no whole number of 100 ns
// units: a seek to it lands a few nanoseconds after the start (rounded up)
// or before it (rounded down). Either way the picture that starts there is
// shown, B-pictures included: one that covers the target is not left out.
TEST_F(GstPlaybackGraph, ASeekToARoundedPictureTimeShowsThatPicture) {
  const std::string file = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=24000/1001:duration=4", "-c:v", "libx264", "-preset",
       "ultrafast", "-pix_fmt", "yuv420p", "-g", "48", "-bf", "3", "-x264-params", "b-pyramid=none:scenecut=0", "-f",
       "mp4"},
      "mp4");
  ASSERT_FALSE(file.empty());
  RenderedGraph g(file);
  ASSERT_NO_FATAL_FAILURE(PauseOnFirstPicture(g));
  struct Case {
    int picture;
    bool roundUp;
  };
  // 21-23 and 45 are B-pictures, 44 a P-picture.
  for (const Case c : {Case{21, true}, Case{22, false}, Case{23, true}, Case{44, true}, Case{45, false}}) {
    SCOPED_TRACE(c.picture);
    FILTER_STATE state;
    ASSERT_TRUE(WaitUntil([&] { return g.control->GetState(0, &state) == S_OK; }, 10000));
    const int64_t before = g.Pictures();
    const int64_t exact = c.picture * 1001LL * 10000000LL;  // 100 ns units times 24000
    int64_t pos = exact / 24000 + (c.roundUp && exact % 24000 ? 1 : 0);
    ASSERT_EQ(g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > before; }, 10000));
    QImage shown;
    GstVideoRendererFrames(g.video, nullptr, &shown);
    auto at = [](int picture) { return (picture * 1001LL * GST_SECOND + 23999) / 24000; };
    const QImage here = ReferencePicture(file, at(c.picture));
    ASSERT_FALSE(here.isNull());
    ASSERT_EQ(shown.size(), here.size());
    EXPECT_EQ(MeanDifference(shown, here), 0.0);
    EXPECT_GT(MeanDifference(shown, ReferencePicture(file, at(c.picture + 1))), 0.1);
  }
}

// A seek to a time inside a picture shows that picture, the one on the screen
// at that time, wherever it lies: a keyframe, the middle of a group, or the
// last picture before a keyframe (in AVI the file's ticks are whole pictures,
// and a time in the second half of a picture must not land on the key after
// it).
TEST_F(GstPlaybackGraph, ASeekInsideAPictureShowsThePictureHoldingTheTime) {
  const std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3"};
  struct File {
    const char* name;
    std::vector<std::string> codec;
    const char* format;
  };
  const File files[] = {
      {"mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0"}, "mp4"},
      {"avi", {"-c:v", "mpeg4", "-g", "25", "-q:v", "3"}, "avi"},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> args = source;
    args.insert(args.end(), f.codec.begin(), f.codec.end());
    args.insert(args.end(), {"-f", f.format});
    const std::string file = test::MakeFixture(args, f.format);
    ASSERT_FALSE(file.empty());
    RenderedGraph g(file);
    ASSERT_NO_FATAL_FAILURE(PauseOnFirstPicture(g));
    struct Case {
      const char* what;
      int64_t ms;
      int picture;
    };
    for (const Case c : {Case{"inside a keyframe", 1020, 25}, Case{"mid-group", 1530, 38},
                         Case{"before a keyframe", 1990, 49}}) {
      SCOPED_TRACE(c.what);
      FILTER_STATE state;
      ASSERT_TRUE(WaitUntil([&] { return g.control->GetState(0, &state) == S_OK; }, 10000));
      const int64_t before = g.Pictures();
      int64_t pos = c.ms * 10000;
      ASSERT_EQ(g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
      ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > before; }, 10000));
      QImage shown;
      GstVideoRendererFrames(g.video, nullptr, &shown);
      const QImage here = ReferencePicture(file, c.picture * 40 * GST_MSECOND);
      ASSERT_FALSE(here.isNull());
      ASSERT_EQ(shown.size(), here.size());
      EXPECT_EQ(MeanDifference(shown, here), 0.0);
      EXPECT_GT(MeanDifference(shown, ReferencePicture(file, (c.picture + 1) * 40 * GST_MSECOND)), 0.1);
    }
  }
}

// A program stream whose pictures state no time (the stamps taken out of
// its video packet headers; the sound keeps its own): played from the
// start, the splitter times the pictures by their place in display order
// from the file's start, one picture length apart, so each shows at its own
// slot rather than at libavformat's guesses, which run a picture late.
TEST_F(GstPlaybackGraph, PicturesOfAProgramStreamWithoutTimesAreTimedFromTheFileStart) {
  const std::string stamped = test::MakeFixture(
      {"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=4,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128",
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "mpeg2video", "-q:v", "2", "-g",
       "12", "-bf", "2", "-c:a", "mp2", "-shortest", "-f", "vob"},
      "vob");
  QFile in(QString::fromStdString(stamped));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray all = in.readAll();
  std::vector<unsigned char> d(all.begin(), all.end());
  int stripped = 0;
  for (size_t i = 0; i + 9 < d.size();) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1 || d[i + 3] < 0xB9) {
      ++i;
      continue;
    }
    if (d[i + 3] == 0xB9) break;  // the end code
    if (d[i + 3] == 0xBA) {  // a pack header
      i += 14 + (d[i + 13] & 7);
      continue;
    }
    // A video packet's times become header stuffing.
    if (d[i + 3] >= 0xE0 && d[i + 3] <= 0xEF && (d[i + 6] & 0xC0) == 0x80 && (d[i + 7] & 0xC0) != 0) {
      const size_t stamps = (d[i + 7] & 0xC0) == 0xC0 ? 10 : 5;
      for (size_t j = 0; j < stamps; ++j) d[i + 9 + j] = 0xFF;
      d[i + 7] &= 0x3F;
      ++stripped;
    }
    i += 6 + ((size_t(d[i + 4]) << 8) | d[i + 5]);
  }
  ASSERT_GT(stripped, 30);
  const std::string file = test::MakeByteFixture(d, "mpg");
  const double start =
      QString::fromStdString(test::Ffprobe({"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0"}, file))
          .trimmed()
          .toDouble();
  ASSERT_GT(start, 0.0) << "the sound states the file's start";
  RenderedGraph g(file);
  ASSERT_TRUE(g.Complete());
  g.control->Run();
  std::vector<GstDelivery> got;
  std::vector<int64_t> times;
  // The pictures read since the latest seek (the start asks for the
  // beginning again once the sources run).
  auto latest = [&] {
    GstSplitterDeliveries(g.splitter, &got, false);
    uint64_t last = 0;
    for (const GstDelivery& x : got) last = std::max(last, x.seeks);
    times.clear();
    for (const GstDelivery& x : got)
      if (x.seeks == last) times.push_back(x.timeUs);
    return times.size() >= 60;
  };
  ASSERT_TRUE(WaitUntil(latest, 30000)) << times.size();
  g.control->Stop();
  std::sort(times.begin(), times.end());
  const int64_t startUs = std::llround(start * 1e6);
  for (size_t k = 0; k < 50; ++k)
    ASSERT_NEAR(static_cast<double>(times[k]), static_cast<double>(startUs + 40000 * static_cast<int64_t>(k)), 12)
        << "picture " << k << " of " << times.size();
}

// A program stream muxed again by GStreamer, whose muxer states the time of
// about one picture in three: after seeks to several times, every picture
// the splitter sends carries its own slot's time,
// not the one libavformat works out (a picture off now and then).
TEST_F(GstPlaybackGraph, PicturesOfAProgramStreamMuxedByGStreamerKeepTheirTimesAfterSeeks) {
  const std::string source = test::MakeFixture(
      {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=4,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128",
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "mpeg2video", "-c:a", "mp2",
       "-shortest", "-f", "vob"},
      "vob");
  ASSERT_FALSE(source.empty());
  const std::string file = test::MakeToolFixture(
      "gst-launch-1.0",
      {"-q", "filesrc", "location=" + source, "!", "mpegpsdemux", "name=d", "d.video_e0", "!", "queue", "!",
       "mpegvideoparse", "!", "m.", "d.audio_c0", "!", "queue", "!", "mpegaudioparse", "!", "m.", "mpegpsmux", "name=m",
       "!", "filesink", "location="},
      "mpg");
  ASSERT_FALSE(file.empty());
  // The pictures follow each other 40 ms apart from the first one's stated
  // time (ffprobe's own decoding takes libavformat's worked-out times too).
  const int64_t first = std::llround(
      QString::fromStdString(test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=start_time", "-of", "csv=p=0"},
                                           file))
          .section(',', 0, 0)
          .trimmed()
          .toDouble() *
      1e6);
  std::vector<int64_t> starts;
  for (int k = 0; k < 100; ++k) starts.push_back(first + 40000LL * k);
  // The graph's time line starts with the file (its sound starts first).
  const int64_t fileStart = std::llround(
      QString::fromStdString(
          test::Ffprobe({"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0"}, file))
          .trimmed()
          .toDouble() *
      1e6);
  RenderedGraph g(file);
  ASSERT_NO_FATAL_FAILURE(PauseOnFirstPicture(g));
  for (const int ms : {2300, 1210, 500, 3000, 1700}) {
    SCOPED_TRACE(ms);
    FILTER_STATE state;
    ASSERT_TRUE(WaitUntil([&] { return g.control->GetState(0, &state) == S_OK; }, 10000));
    GstSplitterDeliveries(g.splitter, nullptr, true);
    const int64_t before = g.Pictures();
    int64_t pos = ms * 10000LL;
    ASSERT_EQ(g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return g.Pictures() > before; }, 10000));
    std::vector<GstDelivery> got;
    ASSERT_TRUE(WaitUntil(
        [&] {
          GstSplitterDeliveries(g.splitter, &got, false);
          return got.size() >= 12;
        },
        10000));
    uint64_t latest = 0;
    for (const GstDelivery& x : got) latest = std::max(latest, x.seeks);
    for (const GstDelivery& x : got) {
      if (x.seeks != latest) continue;
      const bool start = std::any_of(starts.begin(), starts.end(), [&](int64_t t) { return std::llabs(t - x.timeUs) <= 1; });
      EXPECT_TRUE(start) << "a picture sent at " << x.timeUs << " us";
    }
    // The picture shown is the one whose slot holds the target: its
    // brightness tells its number (the decoder stretches 16..235 to 0..255).
    QImage shown;
    int number = -1;
    // A picture starting within a millisecond after the target is the one
    // shown (positions travel in whole milliseconds).
    const int expected = static_cast<int>((ms * 1000LL + fileStart - first + 1000) / 40000) % 25;
    WaitUntil(
        [&] {
          GstVideoRendererFrames(g.video, nullptr, &shown);
          if (shown.isNull()) return false;
          const double luma = 16.0 + qGray(shown.pixel(shown.width() / 2, shown.height() / 2)) * 219.0 / 255.0;
          number = static_cast<int>(std::lround((luma - 20.0) / 8.0));
          return number == expected;
        },
        5000);
    EXPECT_EQ(number, expected);
  }
}

}  // namespace
}  // namespace orv
