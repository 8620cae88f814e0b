// A rendered graph of the GStreamer back end on a real file: our splitter's
// reader thread against its stream sources when the pipeline starts, and the
// video renderer against its sink's sample.
#include <gtest/gtest.h>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QImage>
#include <QString>
#include <atomic>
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
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"

namespace orv {
namespace {

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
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
  const std::string file = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "25", "-bf", "2", "-f", "mp4"},
      "mp4");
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

}  // namespace
}  // namespace orv

