// H.265 in transport streams through the splitters and decoders the Filter
// tab offers for them, in the main window with its real player (GStreamer,
// headless): the GStreamer demuxer with the libde265 decoder closes after
// the file played to its end and seeks followed, and our splitter with each
// decoder offered shows the picture of the position after seeks by the seek
// bar, paused and playing, in files with keys far apart and close together.
// Every picture of the fixtures carries its own number in its brightness,
// so the tests read which picture is on the screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <gst/gst.h>
#include <unistd.h>

#include <mutex>

#include "controls/KsTrackBar.h"
#include "mainwin/MainWin.h"
#include "mainwin/tests/gst/GstWindowTest.h"
#include "platform/dshow/gst/GstElementFilters.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/HangNet.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

// GStreamer's plugins and the font configuration allocate once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

using test::RunEventsUntil;

constexpr int kSeconds = 12;  // the length of the files sought in

// The numbered pictures: flat, their brightness tells the picture number
// (modulo 25), wide enough apart for any colour conversion's rounding.
std::string NumberedSource(int seconds, const char* size) {
  return QStringLiteral("color=c=black:s=%2:r=25:d=%1,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128")
      .arg(seconds)
      .arg(QLatin1String(size))
      .toStdString();
}

// An H.265 transport stream of numbered pictures and a tone from ffmpeg;
// `params` for the encoder.
QString FfmpegTs(int seconds, const char* size, const std::string& params) {
  const std::string length = std::to_string(seconds);
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", NumberedSource(seconds, size), "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=" + length, "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-x265-params", "log-level=error:" + params, "-c:a", "mp2", "-shortest", "-f", "mpegts"},
      "ts"));
}

// The same from gst-launch (the pictures as raw YUV4MPEG that ffmpeg
// writes): `encoder` names the encoder element and its settings.
QString GstTs(int seconds, const char* size, const std::vector<std::string>& encoder) {
  const std::string raw = test::MakeFixture({"-f", "lavfi", "-i", NumberedSource(seconds, size), "-f", "yuv4mpegpipe"}, "y4m");
  if (raw.empty()) return {};
  std::vector<std::string> p{"-q", "filesrc", "location=" + raw, "!", "y4mdec", "!"};
  p.insert(p.end(), encoder.begin(), encoder.end());
  p.insert(p.end(), {"!", "h265parse", "!", "m.", "audiotestsrc", "num-buffers=" + std::to_string(seconds * 48000 / 1024),
                     "samplesperbuffer=1024", "!", "audio/x-raw,rate=48000,channels=2", "!", "avenc_mp2", "!", "m.",
                     "mpegtsmux", "name=m", "!", "filesink", "location="});
  return QString::fromStdString(test::MakeToolFixture("gst-launch-1.0", p, "ts"));
}

// A tracer that notes the framing of every H.265 stream handed to a
// libde265 decoder element (the caps events pushed into its sink pad).
struct FramingTracer {
  GstTracer parent;
};
struct FramingTracerClass {
  GstTracerClass parent_class;
};
std::mutex g_framingLock;
QStringList g_framings;  // under g_framingLock

void NoteFraming(GObject*, GstClockTime, GstPad* pad, GstEvent* event) {
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return;
  GstPad* peer = gst_pad_get_peer(pad);
  if (!peer) return;
  GstElement* into = gst_pad_get_parent_element(peer);
  gst_object_unref(peer);
  if (!into) return;
  GstElementFactory* f = gst_element_get_factory(into);
  const bool decoder = f && std::strcmp(GST_OBJECT_NAME(f), "libde265dec") == 0;
  gst_object_unref(into);
  if (!decoder) return;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  const char* framing = s ? gst_structure_get_string(s, "stream-format") : nullptr;
  std::lock_guard<std::mutex> lock(g_framingLock);
  g_framings << QString::fromLatin1(framing ? framing : "(none)");
}

G_DEFINE_TYPE(FramingTracer, framing_tracer, GST_TYPE_TRACER)
void framing_tracer_class_init(FramingTracerClass*) {}
void framing_tracer_init(FramingTracer* self) {
  gst_tracing_register_hook(GST_TRACER(self), "pad-push-event-pre", G_CALLBACK(NoteFraming));
}

QString ClsidOfElement(const char* element) {
  return QString::fromStdString(GuidToString(GstElementClsid(QString::fromLatin1(element)))).toUpper();
}

class H265TsChoiceTest : public test::NumberedPictureWindowFixture {
 protected:
  // Picks the entry whose caption contains `caption` in the Filter tab's
  // combo `combo` (the first entry, our own filter, for an empty caption),
  // as a user does; false when no such entry is offered.
  bool ChooseOnFilterTab(const char* combo, const char* caption) {
    auto* box = window_->findChild<QComboBox*>(QLatin1String(combo));
    EXPECT_NE(box, nullptr) << combo;
    if (!box) return false;
    const int index = *caption ? box->findText(QString::fromLatin1(caption), Qt::MatchContains) : 0;
    if (index < 0) return false;
    box->setCurrentIndex(index);
    return true;
  }
  // A click on the seek bar where it names `seconds` (the bar's scale leaves
  // out 10 pixels at each end).
  void ClickSeekBarAt(double seconds) {
    auto* bar = window_->findChild<TKsTrackBar*>(QStringLiteral("SeekTrack"));
    ASSERT_NE(bar, nullptr);
    ASSERT_GT(player_->Duration, 0);
    const int x = 10 + static_cast<int>(std::lround(seconds / player_->Duration * (bar->width() - 20)));
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, bar->ThumbRect().center().y()));
  }
};

// The GStreamer demuxer and the libde265 decoder chosen for H.265 in a
// transport stream (the demuxer is left out for H.265: our splitter reads
// the file): the file plays through its end twice (from the start, and from
// a paused seek near the end), paused seeks by the seek bar follow, and
// closing the file returns. A window whose thread blocks for good on the
// way ends the test program with a failure instead of holding the suite.
TEST_F(H265TsChoiceTest, GStreamerDemuxerWithLibde265PlaysThroughItsEndSeeksAndCloses) {
  if (!ChooseOnFilterTab("CB_SplitterMPEG2TS", "(tsdemux)")) GTEST_SKIP() << "tsdemux is not offered here";
  if (!ChooseOnFilterTab("CB_VideoH265", "(libde265dec)")) GTEST_SKIP() << "libde265dec is not offered here";
  static GObject* tracer = G_OBJECT(g_object_new(framing_tracer_get_type(), nullptr));  // lives with the process
  ASSERT_NE(tracer, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_framingLock);
    g_framings.clear();
  }
  Open(FfmpegTs(2, "160x120", "keyint=25"));
  EXPECT_EQ(player_->SplitterClsidInUse, QLatin1String(PlayerClsid::LavSplitter));
  EXPECT_EQ(player_->VideoDecoderClsidInUse.toUpper(), ClsidOfElement("libde265dec"));

  test::HangNet net(120000, [] {
    std::fputs("FAILED: the window's thread blocked for good after the end and a seek\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
  });
  // The player plays on from the start after the end (a flushing seek after
  // the end of the stream) or stops there, whichever its settings say.
  for (double at : {0.0, 0.9}) {
    SCOPED_TRACE(at);
    if (at > 0) ClickSeekBar(at);
    ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
    Click("BtnPlay");
    ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying(); }, 30000));
    ASSERT_TRUE(RunEventsUntil([&] { return Position() > 1.7 || !player_->IsPlaying(); }, 30000)) << Position();
    ASSERT_TRUE(RunEventsUntil([&] { return Position() < 1.0 || !player_->IsPlaying(); }, 30000)) << Position();
    if (player_->IsPlaying()) Click("BtnPause");
  }
  // Paused at the end (the decoder has had the end of the stream), then
  // sought back.
  for (double at : {1.0, 0.4}) {
    ClickSeekBar(at);
    EXPECT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
    Settle();
  }
  Click("BtnMediaClose");
  EXPECT_TRUE(RunEventsUntil([&] { return player_->StateCode == 0; }, 30000)) << player_->StateCode;
  EXPECT_TRUE(net.Release());
  // The element was given start codes only: in length-prefixed units (which
  // the parser behind the demuxer gives when the element may choose) it
  // stalls for good at a flushing seek after the end, and taking the graph
  // down then blocks.
  std::lock_guard<std::mutex> lock(g_framingLock);
  EXPECT_FALSE(g_framings.isEmpty()) << "no stream reached the decoder element";
  for (const QString& framing : g_framings) EXPECT_EQ(framing.toStdString(), "byte-stream");
}

// The GStreamer demuxer chosen for transport streams is left out for H.265,
// whose pictures it leaves broken grey after a seek up to the next keyframe
// (or behind the position): our splitter reads such a file, and after
// clicks on the seek bar just before a keyframe 10 s from the last one, and
// just after it, the picture is that of the position, also after playing
// on. A transport stream of H.264 is still read by the demuxer chosen.
TEST_F(H265TsChoiceTest, TheGStreamerDemuxerIsLeftOutForH265) {
  if (!ChooseOnFilterTab("CB_SplitterMPEG2TS", "(tsdemux)")) GTEST_SKIP() << "tsdemux is not offered here";
  Open(QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", NumberedSource(2, "160x120"), "-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts"},
      "ts")));
  EXPECT_EQ(player_->SplitterClsidInUse.toUpper(), ClsidOfElement("tsdemux")) << "H.264";
  struct File {
    const char* what;
    QString path;
  };
  const File files[] = {
      {"ffmpeg", FfmpegTs(kSeconds, "320x240", "keyint=250:scenecut=0")},
      {"GStreamer",
       GstTs(kSeconds, "320x240", {"x265enc", "speed-preset=ultrafast", "key-int-max=250", "option-string=scenecut=0"})},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.what);
    Open(f.path);
    ASSERT_GT(starts_.size(), 250u);
    EXPECT_EQ(player_->SplitterClsidInUse, QLatin1String(PlayerClsid::LavSplitter));
    for (double at : {9.6, 9.9, 10.8}) {
      SCOPED_TRACE(at);
      ClickSeekBarAt(at);
      Settle();
      double pos = -1;
      int picture = -1;
      EXPECT_TRUE(PictureMatchesPosition(&pos, &picture)) << "position " << pos << " shows picture " << picture;
      EXPECT_NEAR(pos, at, 0.06);
      PlayOnFor(0.4);
      EXPECT_TRUE(PictureMatchesPosition(&pos, &picture)) << "position " << pos << " shows picture " << picture;
    }
  }
}

// Our splitter with each decoder the Filter tab offers for H.265 in a
// transport stream, on files from ffmpeg and GStreamer with keys 10 s apart
// (one at the start, the target after it by more than the splitter's first
// search reaches back) and one each second (clean random access pictures
// with leading pictures): paused seeks by the seek bar, forward and back,
// show the picture of the position and playing on moves the picture on; a
// seek while playing does the same.
TEST_F(H265TsChoiceTest, OurSplitterWithEachDecoderShowsThePositionAfterSeeks) {
  struct File {
    const char* what;
    QString path;
  };
  const File files[] = {
      {"ffmpeg, keys 10 s apart", FfmpegTs(kSeconds, "320x240", "keyint=250:scenecut=0")},
      {"ffmpeg, a key each second", FfmpegTs(kSeconds, "320x240", "keyint=25")},
      {"GStreamer, keys 10 s apart",
       GstTs(kSeconds, "320x240", {"x265enc", "speed-preset=ultrafast", "key-int-max=250", "option-string=scenecut=0"})},
  };
  // The GStreamer demuxer is left out for H.265 (see above).
  int tried = 0;
  for (const char* decoder : {"", "(libde265dec)"}) {  // empty: ours
    SCOPED_TRACE(std::string("decoder ") + (*decoder ? decoder : "ours"));
    if (!ChooseOnFilterTab("CB_SplitterMPEG2TS", "") || !ChooseOnFilterTab("CB_VideoH265", decoder)) continue;
    ++tried;
    for (const File& f : files) {
      SCOPED_TRACE(f.what);
      Open(f.path);
      ASSERT_GT(starts_.size(), 250u);
      // The pairing chosen is the one playing.
      EXPECT_NE(player_->SplitterClsidInUse.toUpper(), ClsidOfElement("tsdemux"));
      EXPECT_EQ(player_->VideoDecoderClsidInUse.toUpper() == ClsidOfElement("libde265dec"), *decoder != 0);
      struct Seek {
        const char* how;
        bool playing;
        double at;
      };
      for (const Seek& s : {Seek{"paused, far from the key", false, 0.8}, Seek{"paused, back", false, 0.3},
                            Seek{"playing, far from the key", true, 0.75}}) {
        SCOPED_TRACE(s.how);
        if (s.playing) {
          // Clicked once the position moves on.
          const double from = Position();
          Click("BtnPlay");
          ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying() && Position() > from + 0.1; }, 30000));
        }
        const double before = Position();
        // Every seek goes more than a second away.
        const double away = s.at * kSeconds > before ? 1.0 : -1.0;
        auto sought = [&](double pos) { return (pos - before) * away > 1.0; };
        ClickSeekBar(s.at);
        if (s.playing) {
          // Plays on from where the click sought (forward, near the spot
          // clicked).
          ASSERT_TRUE(RunEventsUntil([&] { return Position() > s.at * kSeconds - 1.0; }, 30000));
          Click("BtnPause");
          ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
        }
        Settle();
        double pos = -1;
        int picture = -1;
        EXPECT_TRUE(PictureMatchesPosition(&pos, &picture)) << "position " << pos << " shows picture " << picture;
        EXPECT_TRUE(sought(pos)) << "the seek from " << before << " went to " << pos;
        // Playing on moves the picture on with the position.
        PlayOnFor(0.4);
        double later = -1;
        int next = -1;
        EXPECT_TRUE(PictureMatchesPosition(&later, &next)) << "position " << later << " shows picture " << next;
        EXPECT_GT(later, pos + 0.3);
        EXPECT_NE(next, picture);
      }
    }
  }
  if (tried == 0) GTEST_SKIP() << "no decoder could be chosen";
}

}  // namespace
}  // namespace orv
