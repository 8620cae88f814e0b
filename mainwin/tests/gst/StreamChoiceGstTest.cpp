// The player's stream menu and the Filter tab's GStreamer choices in the main
// window, on the GStreamer back end, headless: a second sound track is chosen
// from "Select Stream" and heard without the file being opened again, and a
// GStreamer demuxer chosen for MP4 builds into the graph and plays.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QTest>

#include <gst/gst.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/tests/gst/GstWindowTest.h"
#include "mainwin/ProgramEntry.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/gst/GstElementFilters.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RunEventsUntil;

// The pitch of the sound the renderer was handed last, from the zero
// crossings of its first channel; 0 without sound.
double HeardFrequency(IBaseFilter* renderer) {
  std::vector<float> samples;
  int rate = 0;
  if (!renderer || !GstAudioRendererSamples(renderer, &samples, &rate) || samples.size() < 256 || rate <= 0) return 0;
  int crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  return crossings / 2.0 * rate / static_cast<double>(samples.size());
}

bool Near(double heard, double wanted) { return heard > wanted * 0.85 && heard < wanted * 1.15; }

class StreamChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = test::StartWindowTestCollectingBoxes(&boxes_);
    ASSERT_TRUE(InstallGstBackEnd());
    test::ShowRendererPicturesInTheWindow();
  }
  void TearDown() override {
    SetMessageBoxPresenter(previous_);
    StartCommandLine.clear();
  }
  std::unique_ptr<TORVEWin> Start(const QString& file) {
    StartCommandLine = file;
    auto w = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    w->show();
    EXPECT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 5000));
    return w;
  }
  // Start() with its player playing the file (state 5) within 8 s.
  std::unique_ptr<TORVEWin> StartPlaying(const QString& file, SDXMediaPlayClass** player) {
    auto w = Start(file);
    *player = w->Player();
    EXPECT_NE(*player, nullptr);
    if (SDXMediaPlayClass* p = *player) {
      EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode == 5; }, 8000)) << p->StateCode;
    }
    return w;
  }
  // Opens the menu as a user does and clicks its item captioned `caption`.
  static bool ClickMenuItem(QMenu* menu, const QString& caption) {
    menu->popup(QPoint(0, 0));
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == caption) item = a;
    if (item) item->trigger();
    menu->hide();
    return item != nullptr;
  }
  // Chooses the H.264 decoder whose caption contains `caption` on the Filter
  // tab and clicks its reopen button once that is enabled, as a user does;
  // answers false when no such decoder is offered. `reopen` receives the
  // button.
  static bool ChooseOnFilterTab(TORVEWin& w, const QString& caption, QAbstractButton** reopen) {
    auto* combo = w.findChild<QComboBox*>(QStringLiteral("CB_VideoH264"));
    *reopen = w.findChild<QAbstractButton*>(QStringLiteral("Btn_VideoReopen"));
    EXPECT_TRUE(combo && *reopen);
    if (!combo || !*reopen) return false;
    const int index = combo->findText(caption, Qt::MatchContains);
    if (index < 0) return false;
    combo->setCurrentIndex(index);
    QAbstractButton* button = *reopen;
    EXPECT_TRUE(RunEventsUntil([&] { return button->isEnabled(); }, 3000));
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
  }
  // An MKV of H.264 pictures and two sound tracks, `seconds` long: 440 Hz at
  // 48 kHz coded as `first`, 1760 Hz at 44.1 kHz coded as `second`.
  static QString TwoSoundTracks(int seconds, const char* first, const char* second) {
    const std::string length = std::to_string(seconds);
    return QString::fromStdString(test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + length, "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=" + length, "-f", "lavfi", "-i",
         "sine=frequency=1760:sample_rate=44100:duration=" + length, "-map", "0:v", "-map", "1:a", "-map", "2:a",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a:0", first, "-c:a:1",
         second, "-shortest", "-f", "matroska"},
        "mkv"));
  }
  static QStringList Captions(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << a->text() + (a->isChecked() ? QStringLiteral("*") : QString());
    return out;
  }
  test::IsolatedEnv isolated_;
  QStringList boxes_;
  MessageBoxPresenter previous_;
};

TEST_F(StreamChoiceTest, SecondSoundTrackIsHeardAfterTheStreamMenuWithoutReopening) {
  // The tracks differ in pitch and in codec, so the switch also changes the
  // decoder behind the splitter's sound pin.
  const QString file = TwoSoundTracks(4, "aac", "libmp3lame");
  SDXMediaPlayClass* p = nullptr;
  auto w = StartPlaying(file, &p);
  ASSERT_TRUE(p && p->StateCode == 5);
  EXPECT_EQ(p->AudioStreamCount, 1);  // one sound pin carries the chosen track
  EXPECT_TRUE(RunEventsUntil([&] { return Near(HeardFrequency(p->AudioRenderer), 440); }, 5000))
      << HeardFrequency(p->AudioRenderer);
  IFilterGraph* graph = p->Graph;
  IBaseFilter* splitter = p->Splitter;

  auto* menu = w->findChild<QMenu*>(QStringLiteral("MmSelectStream"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(ClickMenuItem(menu, QStringLiteral("A #2"))) << Captions(menu).join(" | ").toStdString();
  // The splitter's own list, with the first sound track ticked before the click.
  EXPECT_EQ(Captions(menu), (QStringList{"Video", "V #0*", "Audio", "A #1*", "A #2"}));
  EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode == 5 && Near(HeardFrequency(p->AudioRenderer), 1760); }, 8000))
      << HeardFrequency(p->AudioRenderer);
  EXPECT_EQ(p->Graph, graph) << "the file was opened again";
  EXPECT_EQ(p->Splitter, splitter);

  // The menu ticks the new track; the first is chosen back the same way.
  ASSERT_TRUE(ClickMenuItem(menu, QStringLiteral("A #1")));
  EXPECT_EQ(Captions(menu), (QStringList{"Video", "V #0*", "Audio", "A #1", "A #2*"}));
  EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode == 5 && Near(HeardFrequency(p->AudioRenderer), 440); }, 8000))
      << HeardFrequency(p->AudioRenderer);
  EXPECT_EQ(p->Graph, graph);
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
  EXPECT_TRUE(w->close());
}

// Compressed and uncompressed sound tracks need different paths (a decoder,
// or none): the switch rebuilds the path in place and the sound goes on,
// counted in buffers reaching the renderer after each switch.
TEST_F(StreamChoiceTest, SwitchesBetweenCompressedAndUncompressedSoundKeepTheSound) {
  const QString file = TwoSoundTracks(10, "aac", "pcm_s16le");
  SDXMediaPlayClass* p = nullptr;
  auto w = StartPlaying(file, &p);
  ASSERT_TRUE(p && p->StateCode == 5);
  EXPECT_TRUE(RunEventsUntil([&] { return Near(HeardFrequency(p->AudioRenderer), 440); }, 5000))
      << HeardFrequency(p->AudioRenderer);
  EXPECT_EQ(p->AudioSubtypeKind, 905);
  IFilterGraph* graph = p->Graph;
  auto* menu = w->findChild<QMenu*>(QStringLiteral("MmSelectStream"));
  ASSERT_NE(menu, nullptr);
  // Sound buffers the renderer takes from the moment of a click on.
  auto buffers = [&] {
    int64_t n = -1;
    if (p->AudioRenderer) GstAudioRendererBuffers(p->AudioRenderer, &n);
    return n;
  };
  struct Step {
    const char* item;
    double pitch;
    int32_t kind;  // the sound type the player records (-1: uncompressed, no decoder)
  };
  for (const Step& step : {Step{"A #2", 1760, -1}, Step{"A #1", 440, 905}, Step{"A #2", 1760, -1}}) {
    SCOPED_TRACE(step.item);
    const int64_t before = buffers();
    ASSERT_TRUE(ClickMenuItem(menu, QLatin1String(step.item))) << Captions(menu).join(" | ").toStdString();
    EXPECT_TRUE(RunEventsUntil(
        [&] { return p->StateCode == 5 && Near(HeardFrequency(p->AudioRenderer), step.pitch) && buffers() > before + 20; },
        8000))
        << HeardFrequency(p->AudioRenderer) << " Hz, buffers " << before << " -> " << buffers();
    EXPECT_EQ(p->AudioSubtypeKind, step.kind);
    EXPECT_EQ(p->Graph, graph) << "the file was opened again";
  }
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
  EXPECT_TRUE(w->close());
}

// The same switches made while the player is paused: the player comes back
// paused on the new track, and Play then plays it, sound and pictures, every
// time. The tries switch once the pause has its picture or at once after the
// Pause button, and press Play at once after the switch or once the paused
// graph has its pictures again.
TEST_F(StreamChoiceTest, SwitchesBetweenCompressedAndUncompressedSoundWhilePausedPlayOnPlay) {
  const QString file = TwoSoundTracks(60, "aac", "pcm_s16le");
  SDXMediaPlayClass* p = nullptr;
  auto w = StartPlaying(file, &p);
  ASSERT_TRUE(p && p->StateCode == 5);
  EXPECT_TRUE(RunEventsUntil([&] { return Near(HeardFrequency(p->AudioRenderer), 440); }, 5000));
  IFilterGraph* graph = p->Graph;
  auto* menu = w->findChild<QMenu*>(QStringLiteral("MmSelectStream"));
  auto* play = w->findChild<QWidget*>(QStringLiteral("BtnPlay"));
  auto* pause = w->findChild<QWidget*>(QStringLiteral("BtnPause"));
  ASSERT_TRUE(menu && play && pause);
  auto buffers = [&] {
    int64_t n = -1;
    if (p->AudioRenderer) GstAudioRendererBuffers(p->AudioRenderer, &n);
    return n;
  };
  auto pictures = [&] {
    int64_t n = -1;
    if (p->VideoRenderer) GstVideoRendererFrames(p->VideoRenderer, &n, nullptr);
    return n;
  };
  auto settled = [&] {
    FILTER_STATE state = State_Stopped;
    return p->MediaControl && p->MediaControl->GetState(0, &state) == S_OK && state == State_Paused;
  };
  constexpr int kTries = 16;
  int frozen = 0;
  for (int i = 0; i < kTries; ++i) {
    const bool toPcm = p->AudioSubtypeKind == 905;  // AAC plays now
    SCOPED_TRACE(testing::Message() << "try " << i << (toPcm ? ", AAC to PCM" : ", PCM to AAC"));
    QTest::mouseClick(pause, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 4 && (i % 4 == 1 || settled()); }, 8000)) << p->StateCode;
    ASSERT_TRUE(ClickMenuItem(menu, QLatin1String(toPcm ? "A #2" : "A #1")));
    EXPECT_EQ(p->StateCode, 4) << "the switch did not leave the player paused";
    if (i % 4 >= 2) {
      EXPECT_TRUE(RunEventsUntil(settled, 8000)) << "the paused graph never had its pictures again";
    }
    const int64_t sound = buffers(), shown = pictures();
    QTest::mouseClick(play, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    const bool plays = RunEventsUntil(
        [&] {
          return p->StateCode == 5 && buffers() > sound + 20 && pictures() > shown + 5 &&
                 Near(HeardFrequency(p->AudioRenderer), toPcm ? 1760 : 440);
        },
        8000);
    if (!plays) {
      ++frozen;
      ADD_FAILURE() << "no play after the paused switch: state " << p->StateCode << ", sound buffers " << sound
                    << " -> " << buffers() << ", pictures " << shown << " -> " << pictures() << ", "
                    << HeardFrequency(p->AudioRenderer) << " Hz";
      // Played on from a fresh state, so that one freeze does not fail the tries after it.
      p->Reopen();
      ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 5; }, 8000));
      graph = p->Graph;
    }
    EXPECT_EQ(p->Graph, graph) << "the file was opened again";
  }
  EXPECT_EQ(frozen, 0) << frozen << " of " << kTries << " paused switches did not play on Play";
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
  EXPECT_TRUE(w->close());
}

// A picture track switched while paused, MPEG-4 to H.264: the new decoder
// reports an error as its first data comes, before its first picture (as a
// decoder does that is drained between the old stream and the new one).
// That is the player's own change, not a failed stream: nothing is named and
// Play plays the new track's pictures. An error the same decoder reports
// once its pictures play is the stream's own, and is named.
TEST_F(StreamChoiceTest, ADecoderErrorDuringAPausedPictureSwitchIsNotAFailedStream) {
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=30", "-f", "lavfi", "-i",
       "testsrc2=size=160x120:rate=25:duration=30", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=30", "-map", "0:v", "-map", "1:v", "-map", "2:a", "-c:v:0",
       "mpeg4", "-c:v:1", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
       "-shortest", "-f", "matroska"},
      "mkv"));
  SDXMediaPlayClass* p = nullptr;
  auto w = StartPlaying(file, &p);
  ASSERT_TRUE(p && p->StateCode == 5);
  auto* menu = w->findChild<QMenu*>(QStringLiteral("MmSelectStream"));
  auto* play = w->findChild<QWidget*>(QStringLiteral("BtnPlay"));
  auto* pause = w->findChild<QWidget*>(QStringLiteral("BtnPause"));
  ASSERT_TRUE(menu && play && pause);
  auto pictures = [&] {
    int64_t n = -1;
    if (p->VideoRenderer) GstVideoRendererFrames(p->VideoRenderer, &n, nullptr);
    return n;
  };
  ASSERT_TRUE(RunEventsUntil([&] { return pictures() > 10; }, 8000)) << pictures();
  QTest::mouseClick(pause, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  ASSERT_TRUE(RunEventsUntil(
      [&] {
        FILTER_STATE state = State_Stopped;
        return p->StateCode == 4 && p->MediaControl && p->MediaControl->GetState(0, &state) == S_OK &&
               state == State_Paused;
      },
      8000));

  // The picture decoder the switch adds posts its error at its first data.
  struct Injection {
    std::atomic<GstElement*> decoder{nullptr};
    std::atomic<bool> posted{false};
  } injection;
  GstElement* pipeline = GstGraphPipeline(p->Graph);
  ASSERT_NE(pipeline, nullptr);
  const gulong added = g_signal_connect(
      pipeline, "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
        auto* in = static_cast<Injection*>(data);
        GstElementFactory* f = gst_element_get_factory(element);
        const char* klass = f ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS) : nullptr;
        GstElement* none = nullptr;
        if (!klass || !std::strstr(klass, "Decoder/Video") ||
            !in->decoder.compare_exchange_strong(none, GST_ELEMENT(gst_object_ref(element))))
          return;
        GstPad* sink = gst_element_get_static_pad(element, "sink");
        if (!sink) return;
        gst_pad_add_probe(
            sink, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
              auto* in = static_cast<Injection*>(data);
              GstElement* decoder = GST_ELEMENT(gst_pad_get_parent(pad));
              GError* err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE,
                                                "No valid frames decoded before end of stream");
              gst_element_post_message(decoder, gst_message_new_error(GST_OBJECT(decoder), err, "test"));
              g_error_free(err);
              gst_object_unref(decoder);
              in->posted.store(true);
              return GST_PAD_PROBE_REMOVE;
            },
            in, nullptr);
        gst_object_unref(sink);
      }),
      &injection);

  ASSERT_TRUE(ClickMenuItem(menu, QStringLiteral("V #1"))) << Captions(menu).join(" | ").toStdString();
  EXPECT_EQ(p->StateCode, 4) << "the switch did not leave the player paused";
  RunEventsUntil([&] { return injection.posted.load(); }, 5000);  // the paused graph may wait for Play
  const int64_t shown = pictures();
  QTest::mouseClick(play, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode == 5 && injection.posted.load() && pictures() > shown + 10; },
                             8000))
      << "state " << p->StateCode << ", posted " << injection.posted.load() << ", pictures " << shown << " -> "
      << pictures();
  g_signal_handler_disconnect(pipeline, added);
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();

  // The new path plays: its decoder's error now is the stream's.
  GstElement* decoder = injection.decoder.load();
  ASSERT_NE(decoder, nullptr);
  GError* err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "Decoding failed");
  gst_element_post_message(decoder, gst_message_new_error(GST_OBJECT(decoder), err, "test"));
  g_error_free(err);
  gst_object_unref(decoder);
  ASSERT_TRUE(RunEventsUntil([&] { return !boxes_.isEmpty(); }, 8000));
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("video (h264) : "))) << boxes_[0].toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("Decoding failed"))) << boxes_[0].toStdString();
  EXPECT_TRUE(w->close());
}

// A track whose new path cannot be built (no installed decoder takes it any
// longer: every sound decoder's registration is taken away after the open):
// the switch names that track once, as the open names a stream no decoder
// takes, and the pictures play on.
TEST_F(StreamChoiceTest, SwitchToATrackNoDecoderTakesNamesItAndThePicturesPlayOn) {
  const QString file = TwoSoundTracks(10, "pcm_s16le", "aac");
  SDXMediaPlayClass* p = nullptr;
  auto w = StartPlaying(file, &p);
  ASSERT_TRUE(p && p->StateCode == 5);
  EXPECT_TRUE(RunEventsUntil([&] { return Near(HeardFrequency(p->AudioRenderer), 440); }, 5000));
  IFilterGraph* graph = p->Graph;
  // The decoders: the built-in filters taking sound that are not made for
  // uncompressed sound (the renderer, the tempo filter).
  FilterQuery query;
  query.input = RegFilterMediaType{MEDIATYPE_Audio, GUID_NULL};
  int decoders = 0;
  for (const FilterRecord& f : EnumMatchingFilters(query)) {
    bool pcm = false;
    for (const RegFilterPin& pin : f.reg.pins)
      for (const RegFilterMediaType& t : pin.types) pcm = pcm || t.subtype == MEDIASUBTYPE_PCM;
    if (f.builtIn && !pcm) {
      UnregisterBuiltInFilter(f.reg.clsid);
      ++decoders;
    }
  }
  ASSERT_GT(decoders, 0);

  auto* menu = w->findChild<QMenu*>(QStringLiteral("MmSelectStream"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(ClickMenuItem(menu, QStringLiteral("A #2"))) << Captions(menu).join(" | ").toStdString();
  EXPECT_TRUE(RunEventsUntil([&] { return !boxes_.isEmpty(); }, 8000));
  ASSERT_EQ(boxes_.size(), 1) << boxes_.join('|').toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("These streams cannot be played, no decoder takes them :")))
      << boxes_[0].toStdString();
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("aac"))) << boxes_[0].toStdString();
  // The pictures go on without the sound, in the same graph.
  int64_t frames = 0, before = -1;
  QImage last;
  ASSERT_TRUE(RunEventsUntil([&] { return GstVideoRendererFrames(p->VideoRenderer, &before, &last); }, 5000));
  EXPECT_TRUE(RunEventsUntil(
      [&] { return p->StateCode == 5 && GstVideoRendererFrames(p->VideoRenderer, &frames, &last) && frames > before + 10; },
      8000))
      << p->StateCode << " frames " << before << " -> " << frames;
  EXPECT_EQ(p->Graph, graph) << "the file was opened again";
  EXPECT_EQ(boxes_.size(), 1) << boxes_.join('|').toStdString();
  EXPECT_TRUE(w->close());
  EXPECT_TRUE(InstallGstBackEnd());
  RegisterGstElementFilters();
}

TEST_F(StreamChoiceTest, GStreamerDemuxerChosenForMp4OnTheFilterTabBuildsAndPlays) {
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", "-f", "mp4"},
      "mp4"));
  SDXMediaPlayClass* p = nullptr;
  auto w = StartPlaying(file, &p);
  ASSERT_TRUE(p && p->StateCode == 5);
  const QString qtdemux = QString::fromStdString(GuidToString(GstElementClsid(QStringLiteral("qtdemux")))).toUpper();
  EXPECT_NE(p->SplitterClsidInUse.toUpper(), qtdemux);

  // The MP4 row lists the demuxer; picking it leaves the open file on the
  // old splitter until "Re-open" is clicked.
  auto* combo = w->findChild<QComboBox*>(QStringLiteral("CB_SplitterMP4"));
  ASSERT_NE(combo, nullptr);
  const int index = combo->findText(QStringLiteral("(qtdemux)"), Qt::MatchContains);
  ASSERT_GE(index, 0);
  combo->setCurrentIndex(index);
  auto* reopen = w->findChild<QAbstractButton*>(QStringLiteral("Btn_SplitterReopen"));
  ASSERT_NE(reopen, nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return reopen->isEnabled(); }, 3000));
  QTest::mouseClick(reopen, Qt::LeftButton);

  EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode == 5 && p->SplitterClsidInUse.toUpper() == qtdemux; }, 8000))
      << p->StateCode << " " << p->SplitterClsidInUse.toStdString();
  EXPECT_TRUE(p->IsSplitterAsChosen());
  EXPECT_EQ(p->VideoStreamCount, 1);
  EXPECT_EQ(p->AudioStreamCount, 1);
  int64_t frames = 0, before = -1;
  QImage last;
  ASSERT_TRUE(GstVideoRendererFrames(p->VideoRenderer, &before, &last));
  EXPECT_TRUE(RunEventsUntil(
      [&] { return GstVideoRendererFrames(p->VideoRenderer, &frames, &last) && frames > before + 5; }, 8000))
      << frames;
  ASSERT_FALSE(last.isNull());
  EXPECT_EQ(last.size(), QSize(160, 120));
  EXPECT_NE(last.pixelColor(20, 20), last.pixelColor(140, 20));  // testsrc's bars, not a blank picture
  EXPECT_TRUE(RunEventsUntil([&] { return Near(HeardFrequency(p->AudioRenderer), 440); }, 5000));
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
  EXPECT_TRUE(w->close());
}

// A decoder element that reads H.264 only in start-code framing, chosen for
// MP4 (length-prefixed) on the Filter tab: it is taken with the parser that
// converts the framing, so "Re-open" turns it on and disables itself.
TEST_F(StreamChoiceTest, DecoderElementChosenForMp4H264OnTheFilterTabIsUsed) {
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "25", "-f", "mp4"},
      "mp4"));
  SDXMediaPlayClass* p = nullptr;
  auto w = StartPlaying(file, &p);
  ASSERT_TRUE(p && p->StateCode == 5);
  const QString element =
      QString::fromStdString(GuidToString(GstElementClsid(QStringLiteral("openh264dec")))).toUpper();
  QAbstractButton* reopen = nullptr;
  if (!ChooseOnFilterTab(*w, QStringLiteral("(openh264dec)"), &reopen)) GTEST_SKIP() << "openh264dec is not installed";

  EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode == 5 && p->VideoDecoderClsidInUse.toUpper() == element; }, 8000))
      << p->StateCode << " " << p->VideoDecoderClsidInUse.toStdString();
  EXPECT_TRUE(p->IsVideoDecoderAsChosen());
  EXPECT_TRUE(RunEventsUntil([&] { return !reopen->isEnabled(); }, 3000));
  int64_t frames = 0, before = -1;
  QImage last;
  ASSERT_TRUE(GstVideoRendererFrames(p->VideoRenderer, &before, &last));
  EXPECT_TRUE(RunEventsUntil(
      [&] { return GstVideoRendererFrames(p->VideoRenderer, &frames, &last) && frames > before + 5; }, 8000))
      << frames;
  ASSERT_FALSE(last.isNull());
  EXPECT_NE(last.pixelColor(20, 20), last.pixelColor(140, 20));  // testsrc's bars, not a blank picture
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
  EXPECT_TRUE(w->close());
}

// H.264 in Matroska whose configuration record holds no readable parameter
// sets (their unit types overwritten with an unused one, which decoders pass
// over): the stream's own parameter sets, repeated at every keyframe, are the
// only ones, so nothing ahead of the data says the pictures' format.
QString InBandParameterSetsOnly(const char* pixels) {
  const std::string file = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", pixels, "-g", "25", "-x264-params", "repeat-headers=1", "-f", "matroska"},
      "mkv");
  QFile in(QString::fromStdString(file));
  if (file.empty() || !in.open(QIODevice::ReadOnly)) return {};
  QByteArray b = in.readAll();
  // CodecPrivate (63 A2, a one-byte size) holding avcC: version 1, then one
  // sequence parameter set (E1) behind its length, then one picture
  // parameter set behind its length.
  const int at = b.indexOf(QByteArray::fromHex("63A2"));
  if (at < 0 || at + 12 > b.size()) return {};
  const int rec = at + 3;
  if (b[rec] != 1 || static_cast<uint8_t>(b[rec + 5]) != 0xE1 || (b[rec + 8] & 0x1F) != 7) return {};
  const int spsLength = (static_cast<uint8_t>(b[rec + 6]) << 8) | static_cast<uint8_t>(b[rec + 7]);
  const int pps = rec + 8 + spsLength;
  if (pps + 4 > b.size() || b[pps] != 1 || (b[pps + 3] & 0x1F) != 8) return {};
  b[rec + 8] = static_cast<char>(b[rec + 8] & 0xE0);
  b[pps + 3] = static_cast<char>(b[pps + 3] & 0xE0);
  return QString::fromStdString(test::MakeByteFixture(std::vector<unsigned char>(b.begin(), b.end()), "mkv"));
}

// A decoder element chosen on the Filter tab that makes 8-bit 4:2:0
// pictures only: it decodes the 4:2:0 H.264 it was chosen on, and files the
// window opens next in 4:4:4 and in 10 bits are not handed to it (it would
// write past its pictures): they play through our decoder and nothing is
// named. Nor are files whose format nothing ahead of their data tells.
TEST_F(StreamChoiceTest, FilesWhosePicturesTheChosenDecoderCannotHoldPlayThroughOurs) {
  auto make = [](const char* pixels, const char* container) {
    return QString::fromStdString(test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", pixels, "-g", "25", "-f", container},
        container == std::string("mp4") ? "mp4" : "ts"));
  };
  auto w = Start(make("yuv420p", "mp4"));
  SDXMediaPlayClass* p = w->Player();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 5; }, 8000)) << p->StateCode;
  const QString element =
      QString::fromStdString(GuidToString(GstElementClsid(QStringLiteral("openh264dec")))).toUpper();
  QAbstractButton* reopen = nullptr;
  if (!ChooseOnFilterTab(*w, QStringLiteral("(openh264dec)"), &reopen)) GTEST_SKIP() << "openh264dec is not installed";
  ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 5 && p->VideoDecoderClsidInUse.toUpper() == element; }, 8000))
      << p->StateCode << " " << p->VideoDecoderClsidInUse.toStdString();

  struct Row {
    const char* name;
    QString file;
  };
  const Row rows[] = {{"4:4:4 MP4", make("yuv444p", "mp4")},
                      {"10-bit TS", make("yuv420p10le", "mpegts")},
                      {"4:4:4 MKV, parameter sets in the stream only", InBandParameterSetsOnly("yuv444p")},
                      {"10-bit MKV, parameter sets in the stream only", InBandParameterSetsOnly("yuv420p10le")}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.file.isEmpty());
    ASSERT_TRUE(w->OpenMediaFile(r.file, false));
    ASSERT_TRUE(RunEventsUntil([&] { return p->StateCode == 5; }, 8000)) << p->StateCode;
    EXPECT_NE(p->VideoDecoderClsidInUse.toUpper().toStdString(), element.toStdString());
    int64_t frames = 0, shown = -1;
    QImage last;
    ASSERT_TRUE(RunEventsUntil([&] { return GstVideoRendererFrames(p->VideoRenderer, &shown, &last); }, 5000));
    EXPECT_TRUE(RunEventsUntil(
        [&] { return GstVideoRendererFrames(p->VideoRenderer, &frames, &last) && frames > shown + 5; }, 8000))
        << frames;
    ASSERT_FALSE(last.isNull());
    EXPECT_EQ(last.size(), QSize(160, 120));
    EXPECT_NE(last.pixelColor(20, 20), last.pixelColor(140, 20));  // testsrc's bars, not a blank picture
  }
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('|').toStdString();
  EXPECT_TRUE(w->close());
}

}  // namespace
}  // namespace orv
