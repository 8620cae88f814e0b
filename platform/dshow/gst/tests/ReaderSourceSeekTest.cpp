// The reader threads of our splitter and of the ASF Reader against their
// stream sources' seeks: which requests for a position start a new read, and
// that nothing the reader delivers while a source is inside its seek is lost.

#include <gtest/gtest.h>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphControl.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "testsupport/Fixtures.h"

namespace orv {
namespace {

// The seek fields a source filter keeps for its reader thread.
using ReaderFields = GstReaderSeekFields;

// Runs a script of requests and deliveries on a reader's fields with two
// stream sources, A and B, listed as the filter's sources with `listed`,
// and answers the seek generations started. Steps: "A5" source A asks for
// position 5, "T" the reader takes the pending request, "a" A calls for data
// (its seek is over), "fA" the reader delivers a buffer to A, "eA" it ends
// A's stream, "hA" / "rA" the reader must hold / may deliver to A now, "L"
// as "hA"/"rA" but a moment later than the longest wait for a source's own
// request.
uint64_t RunSourceScript(const char* script, bool listed) {
  ReaderFields reader;
  GstElement* sources[2] = {gst_element_factory_make("appsrc", nullptr), gst_element_factory_make("appsrc", nullptr)};
  EXPECT_TRUE(sources[0] && sources[1]);
  if (!sources[0] || !sources[1]) return 0;
  for (GstElement* s : sources) gst_object_ref_sink(s);
  if (listed) reader.sources_ = {sources[0], sources[1]};
  // The holds are judged at the time of the latest request (before it, so
  // a slow machine cannot end them early), or with "L" the longest wait
  // after it.
  auto now = std::chrono::steady_clock::now();
  std::istringstream steps(script);
  std::string step;
  while (steps >> step) {
    auto source = [&](char name) { return sources[name == 'A' || name == 'a' ? 0 : 1]; };
    if (step == "T") {
      std::lock_guard<std::mutex> lock(reader.lock_);
      EXPECT_TRUE(reader.seekPending_) << script;
      reader.seekPending_ = false;
      reader.seekDone_ = true;
      reader.readGen_ = reader.seekGen_->load();
    } else if (step == "L") {
      now = std::chrono::steady_clock::now() + kGstSiblingSeekWait;
    } else if (step == "a" || step == "b") {
      GstSourceWantsData<ReaderFields>(GST_APP_SRC(source(step[0])), 0, &reader);
    } else if (step[0] == 'f') {
      EXPECT_TRUE(GstAwaitSourceRoom(&reader, source(step[1]))) << script << " at " << step;
    } else if (step[0] == 'e') {
      EXPECT_TRUE(GstEndSourceStream(&reader, source(step[1]))) << script << " at " << step;
    } else if (step[0] == 'h' || step[0] == 'r') {
      std::lock_guard<std::mutex> lock(reader.lock_);
      EXPECT_EQ(GstSourceHeldBySeek(GstSeekStateOf(source(step[1])), now), step[0] == 'h') << script << " at " << step;
    } else {
      now = std::chrono::steady_clock::now();
      GstRequestSourceSeek(&reader, source(step[0]), std::stoull(step.substr(1)));
    }
  }
  for (GstElement* s : sources) gst_object_unref(s);
  return reader.seekGen_->load();
}

// A request for the position a read under way already serves joins it; a
// request that would find the source short of what the reader delivered
// before (a buffer or its end, thrown away by the source's seek) starts a new
// read.
TEST(ReaderSourceSeek, ARequestForThePositionUnderWayStartsANewReadOnlyWhenItsSourceWasFed) {
  struct Case {
    const char* script;
    uint64_t reads;  // the seek generations started
  } cases[] = {
      {"A5 B5", 1},                        // both ask before the reader takes it
      {"A5 T a B5", 1},                    // B asks once the reader read on for A: B had nothing yet
      {"A5 T a fA B5", 1},                 // what A got does not concern B
      {"A5 T a fA A5", 2},                 // A asks again after a buffer: read again
      {"A5 T a eA A5", 2},                 // A asks again after its end: read again, or it never ends
      {"A5 T a b eA eB A5 B5", 2},         // both ended, both ask again: one new read serves both
      {"A5 T A7", 2},                      // another position
      {"A5 T a fA A5 T a fA A5 T a", 3},   // each repeat after a delivery
  };
  gst_init(nullptr, nullptr);
  for (const Case& c : cases) EXPECT_EQ(RunSourceScript(c.script, false), c.reads) << c.script;
}

// Once one source of a filter asked for a new position, the reader holds the
// filter's other sources until they ask too (each seek of the pipeline
// reaches them all): a buffer delivered to one before would be thrown away by
// its seek, and the file read again from the keyframe for it. A source the
// seek does not reach is held only for a moment.
TEST(ReaderSourceSeek, TheReaderHoldsTheOtherSourcesOfANewPositionUntilTheyAskForIt) {
  struct Case {
    const char* script;
    uint64_t reads;
  } cases[] = {
      {"A5 T a hB rA fA B5 hB b rB fB", 1},  // B waits for its own request, then one read serves both
      {"A5 T a b hB B5 b rB fB", 1},         // B's call for data before its request does not free it
      {"A5 T a hB L rB fB", 1},              // B's request never comes: the hold ends
      {"A5 T a B5 b fB A7 T a hB B7 b rB", 2},  // each new position holds again
      {"A5 B5 T a b rA rB", 1},              // both asked before the reader took it
  };
  gst_init(nullptr, nullptr);
  for (const Case& c : cases) EXPECT_EQ(RunSourceScript(c.script, true), c.reads) << c.script;
  // Without the hold (sources not listed) the early delivery costs a second read.
  EXPECT_EQ(RunSourceScript("A5 T a fA fB B5", false), 2u);
}

// Holds each stream source's seek at the moment the source has asked for its
// new position and not yet emptied its queue (GStreamer's debug log of the
// source marks it), until the reader has ended that source's stream or a
// quarter second has passed, and counts the ends the reader gave a source
// inside its seek. The source throws each of those away.
class SeekWindowHold {
 public:
  SeekWindowHold() {
    wasActive_ = gst_debug_is_active();
    gst_debug_set_active(TRUE);
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(&SeekWindowHold::Log, this, nullptr);
    gst_debug_set_threshold_for_name("appsrc", GST_LEVEL_DEBUG);
  }
  ~SeekWindowHold() {
    gst_debug_unset_threshold_for_name("appsrc");
    gst_debug_remove_log_function(&SeekWindowHold::Log);
    gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    gst_debug_set_active(wasActive_);
  }
  int Held() {
    std::lock_guard<std::mutex> lock(lock_);
    return held_;
  }
  int EndsInsideSeeks() {
    std::lock_guard<std::mutex> lock(lock_);
    return endsInside_;
  }

 private:
  static void Log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar* function, gint, GObject* object,
                  GstDebugMessage* message, gpointer data) {
    if (std::strcmp(gst_debug_category_get_name(category), "appsrc") != 0 || !object) return;
    auto* self = static_cast<SeekWindowHold*>(data);
    const char* text = gst_debug_message_get(message);
    std::unique_lock<std::mutex> lock(self->lock_);
    // "seeking to" comes before the source asks for its position: an end
    // given before the request is thrown away by the seek, and the request
    // then makes the reader read again, so only ends after it count. The
    // source says "flushing queue" right after its request.
    if (std::strcmp(function, "gst_app_src_do_seek") == 0 && g_str_has_prefix(text, "flushing queue")) {
      self->seeking_.insert(object);
      ++self->held_;
      self->cv_.wait_for(lock, std::chrono::milliseconds(250), [&] { return self->ended_.count(object) > 0; });
      self->ended_.erase(object);
      self->seeking_.erase(object);
    } else if (std::strcmp(function, "gst_app_src_end_of_stream") == 0 && g_str_has_prefix(text, "sending EOS")) {
      if (!self->seeking_.count(object)) return;
      ++self->endsInside_;
      self->ended_.insert(object);
      self->cv_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::set<GObject*> seeking_, ended_;
  int held_ = 0, endsInside_ = 0;
  gboolean wasActive_ = FALSE;
};

constexpr CLSID kAsfReader{0x187463A0, 0x5BB7, 0x11d3, {0xAC, 0xBE, 0x00, 0x80, 0xC7, 0x5E, 0x24, 0x6E}};

// A one-second sound file rendered through our splitter, or through the ASF
// Reader with `asfReader`.
struct SoundGraph {
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
  IMediaEvent* events = nullptr;
  bool rendered = false;
  SoundGraph(const std::string& file, bool asfReader) {
    if (FAILED(CreateFilterGraph(&graph))) return;
    const std::u16string path = QString::fromStdString(file).toStdU16String();
    IBaseFilter* source = nullptr;
    if (asfReader) {
      if (FAILED(CreateFilterInstance(kAsfReader, &source)) || !source) return;
      IFileSourceFilter* fs = QueryAs<IFileSourceFilter>(source, IID_IFileSourceFilter);
      const bool loaded = fs && SUCCEEDED(fs->Load(path.c_str(), nullptr));
      if (fs) fs->Release();
      if (!loaded || FAILED(graph->AddFilter(source, u"ASF Reader"))) {
        source->Release();
        return;
      }
    } else if (FAILED(graph->AddSourceFilter(path.c_str(), u"Source", &source))) {
      return;
    }
    PinList out = FilterPins(source);
    rendered = out.size() > 0;
    for (IPin* p : out) rendered = rendered && SUCCEEDED(graph->Render(p));
    ReleaseAll(out);
    source->Release();
    control = QueryAs<IMediaControl>(graph, IID_IMediaControl);
    seeking = QueryAs<IMediaSeeking>(graph, IID_IMediaSeeking);
    events = QueryAs<IMediaEvent>(graph, IID_IMediaEvent);
  }
  ~SoundGraph() {
    if (control) control->Stop();
    for (IUnknown* u : std::initializer_list<IUnknown*>{events, seeking, control, graph})
      if (u) u->Release();
  }
  bool Complete() const { return rendered && control && seeking && events; }
  bool SeekPaused(double seconds) {
    int64_t at = static_cast<int64_t>(seconds * 1e7);
    FILTER_STATE s = State_Stopped;
    return control->Pause() >= 0 && SUCCEEDED(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0)) &&
           control->GetState(10000, &s) == S_OK;
  }
  // Runs from where it stands to the end of the stream.
  bool PlaysToTheEnd() {
    int32_t code = 0;
    return control->Run() >= 0 && events->WaitForCompletion(10000, &code) == S_OK && code == EC_COMPLETE;
  }
};

class ReaderSourceSeekWindow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_TRUE(InstallGstBackEnd()); }
  void TearDown() override {
    UninstallGstBackEnd();
    EXPECT_EQ(LiveGstPipelines(), 0);
    EXPECT_EQ(LiveGstReaderThreads(), 0);
  }
};

// Each seek of a source is held where it has asked for its position and not
// yet emptied its queue; a short file is read to its end in far less than
// that. The reader waits for the source's seek to finish, so it gives no end
// inside one, and each seek, the start's included, still ends in the end of
// stream: also a second seek to the same position after the end was reached.
TEST_P(ReaderSourceSeekWindow, WhatTheReaderDeliversWhileItsSourceSeeksIsNotLost) {
  const bool asf = GetParam();
  const std::string file =
      asf ? test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "wmav2",
                               "-f", "asf"},
                              "wma")
          : test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a",
                               "libmp3lame", "-f", "mp3"},
                              "mp3");
  ASSERT_FALSE(file.empty());
  SeekWindowHold hold;
  SoundGraph g(file, asf);
  ASSERT_TRUE(g.Complete());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(g.SeekPaused(0.5)) << "round " << round << ": " << hold.EndsInsideSeeks() << " ends inside a seek";
    EXPECT_TRUE(g.PlaysToTheEnd()) << "round " << round << ": " << hold.EndsInsideSeeks() << " ends inside a seek";
  }
  EXPECT_GT(hold.Held(), 1) << "the sources' seeks were not seen";
  EXPECT_EQ(hold.EndsInsideSeeks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, ReaderSourceSeekWindow, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("AsfReader") : std::string("OurSplitter");
                         });

}  // namespace
}  // namespace orv
