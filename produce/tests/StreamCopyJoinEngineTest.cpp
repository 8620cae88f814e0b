// The join producer's view of the real stream-copy engine: messages, the
// clip-check record and an abort that comes before a clip starts.

#include <gtest/gtest.h>

#include <QFileInfo>

#include "produce/FfmJoinEngine.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

std::string GopClip() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6", "-c:v", "libx264",
                            "-preset", "ultrafast", "-threads", "1", "-g", "25", "-keyint_min", "25",
                            "-sc_threshold", "0", "-pix_fmt", "yuv420p"},
                           "mkv");
}

TEST(StreamCopyJoinEngine, ClipCheckSeesTheSettledStartAndTheCallersFlag) {
  std::string src = GopClip();
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  auto engine = MakeStreamCopyJoinEngine();
  std::vector<FfmJoinCut> checks;
  engine->ClipCheckHandler = [&checks](FfmJoinCut* cut) { checks.push_back(*cut); };
  std::vector<QString> messages;
  engine->MessageHandler = [&messages](const QString& text) { messages.push_back(text); };
  engine->ContainerKind = 9;
  engine->ContainerSubKind = 6;
  FfmJoinCut cut;
  cut.StartMs = 1500;
  cut.EndMs = 4000;
  cut.TotalMs = 6000;
  cut.ReportAdjust = 1;
  QString out = QString::fromStdString(dir.file("out.mkv"));
  int ok = engine->Convert(QString::fromStdString(src), out, true, &cut);
  engine->Finish();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].StartMs, 1500);
  EXPECT_EQ(checks[0].EndMs, 4000);
  EXPECT_EQ(checks[0].ReportAdjust, 1);
  // The start the engine settled on reaches both the handler and the caller;
  // it is the asked start or the keyframe before it (1.0 s), reported less
  // the engine's Matroska start lead of one frame and a millisecond.
  EXPECT_EQ(cut.AdjustedStartMs, checks[0].AdjustedStartMs);
  EXPECT_GE(cut.AdjustedStartMs, 1000 - 41);
  EXPECT_LE(cut.AdjustedStartMs, 1500);
  EXPECT_EQ(cut.AdjustedEndMs, checks[0].AdjustedEndMs);
  if (!ok) {
    // While the engine cannot write, it says why and leaves no file.
    EXPECT_FALSE(messages.empty());
    EXPECT_FALSE(engine->OutputOpened() && QFileInfo::exists(out) && QFileInfo(out).size() > 0);
  }
}

TEST(StreamCopyJoinEngine, AnAbortBeforeTheFirstClipIsNotLost) {
  std::string src = GopClip();
  test::TempDir dir;
  auto engine = MakeStreamCopyJoinEngine();
  int checks = 0;
  engine->ClipCheckHandler = [&checks](FfmJoinCut*) { ++checks; };
  engine->Abort();  // the engine resets its own flag when a new output starts
  FfmJoinCut cut;
  cut.EndMs = 4000;
  QString out = QString::fromStdString(dir.file("out.mkv"));
  EXPECT_EQ(engine->Convert(QString::fromStdString(src), out, true, &cut), 0);
  EXPECT_EQ(checks, 0);
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_EQ(engine->Finish(), 1);
}

// Open-GOP H.264 with B-pyramid (some B-pictures are references) cut at
// 2.0 s into MP4 and Matroska: the copy starts on a key, made an IDR
// picture, and decoding it reports nothing (no marking command of a later
// picture names a picture before the key).
TEST(StreamCopyJoinEngine, OpenGopPyramidCutDecodesClean) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=5", "-c:v", "libx264", "-threads", "1", "-g",
       "25", "-bf", "3", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-x264-params",
       "open-gop=1:b-pyramid=normal"},
      "mkv");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  const struct {
    const char* ext;
    int32_t kind, subKind;
  } outputs[] = {{"mp4", 5, 0}, {"mkv", 9, 6}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.ext);
    auto engine = MakeStreamCopyJoinEngine();
    std::vector<QString> messages;
    engine->MessageHandler = [&messages](const QString& text) { messages.push_back(text); };
    engine->ContainerKind = o.kind;
    engine->ContainerSubKind = o.subKind;
    FfmJoinCut cut;
    cut.StartMs = 2000;
    cut.EndMs = 4000;
    cut.TotalMs = 5000;
    const std::string out = dir.file(std::string("cut.") + o.ext);
    std::string said;
    for (const QString& m : messages) said += m.toStdString() + "\n";
    ASSERT_EQ(engine->Convert(QString::fromStdString(src), QString::fromStdString(out), true, &cut), 1) << said;
    ASSERT_EQ(engine->Finish(), 1);
    EXPECT_LE(cut.AdjustedStartMs, 2000);
    EXPECT_GE(cut.AdjustedStartMs, 2000 - 41);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

}  // namespace
}  // namespace orv
