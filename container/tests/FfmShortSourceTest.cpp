// Sources that give out before the clip does: a read error under the reader,
// a file cut short while it is read, a clip asked beyond the file's end, and a
// file whose header promises more than its data holds.

#include "container/ffmpeg/FFMpegFmt.h"

#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Tiny video and audio whose header states the duration (Matroska writes it).
std::string Source(const char* seconds) {
  const std::string d = seconds;
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=" + d, "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=8000:duration=" + d, "-c:v", "libx264", "-preset",
                            "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "16k", "-threads",
                            "1"},
                           "mkv");
}

struct Logged {
  QStringList lines;
  void Attach(SFFMpegFmtClass& e) {
    e.MessageHandler = [this](const char16_t* t) { lines.append(QString::fromUtf16(t)); };
  }
  bool Has(const QString& start) const {
    for (const QString& l : lines)
      if (l.startsWith(start)) return true;
    return false;
  }
};

FfmCutInfo WholeClip(int32_t totalMs) {
  FfmCutInfo cut;
  cut.EndMs = totalMs;
  cut.TotalMs = totalMs;
  return cut;
}

// A file layer that fails with EIO once a number of bytes went through: it
// stands in for a disk that cannot read a sector. One at a time (a test sets
// it up, the engine reads through it on the same thread).
int (*g_realRead)(void*, uint8_t*, int) = nullptr;
int64_t g_bytesLeft = 0;

int FailingRead(void* opaque, uint8_t* buffer, int size) {
  if (g_bytesLeft <= 0) return AVERROR(EIO);
  const int n = g_realRead(opaque, buffer, static_cast<int>(std::min<int64_t>(size, g_bytesLeft)));
  if (n > 0) g_bytesLeft -= n;
  return n;
}

TEST(ShortSource, AReadErrorFailsTheClip) {
  const std::string src = Source("30");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  SFFMpegFmtClass engine;
  Logged log;
  log.Attach(engine);
  FfmCutInfo cut = WholeClip(30000);
  engine.NewOutput = 1;
  ASSERT_EQ(engine.OpenInput(1, Q(src), &cut), 1);
  ASSERT_EQ(engine.OpenOutput(Q(dir.file("out.mkv"))), 1);
  ASSERT_NE(engine.Input->pb, nullptr);
  g_realRead = engine.Input->pb->read_packet;
  g_bytesLeft = static_cast<int64_t>(std::filesystem::file_size(src) / 3);
  engine.Input->pb->read_packet = &FailingRead;
  EXPECT_LT(engine.RunCopyLoop(true), 0);
  engine.Input->pb->read_packet = g_realRead;
  engine.Finish();
  EXPECT_TRUE(log.Has(QStringLiteral("Failed : Read error : "))) << log.lines.join('\n').toStdString();
}

TEST(ShortSource, AFileCutShortWhileItIsReadFailsTheClip) {
  const std::string fixture = Source("30");
  ASSERT_FALSE(fixture.empty());
  test::TempDir dir;
  const std::string src = dir.file("source.mkv");
  std::filesystem::copy_file(fixture, src);
  const auto size = std::filesystem::file_size(src);
  SFFMpegFmtClass engine;
  Logged log;
  log.Attach(engine);
  bool cut = false;
  engine.ProgressHandler = [&](int permille) {
    // Another program truncates the file a little way into the copy.
    if (!cut && permille >= 50) {
      cut = true;
      ASSERT_EQ(::truncate(src.c_str(), static_cast<off_t>(size / 2)), 0);
    }
  };
  FfmCutInfo clip = WholeClip(30000);
  EXPECT_EQ(engine.Convert(Q(src), Q(dir.file("out.mkv")), 1, &clip), 0);
  engine.Finish();
  EXPECT_TRUE(cut);
  EXPECT_TRUE(log.Has(QStringLiteral("Failed : "))) << log.lines.join('\n').toStdString();
}

// The header says 30 s, the data holds about 8 s: the run fails and the cut
// tells the end that was really written.
TEST(ShortSource, DataTheHeaderPromisesIsMissing) {
  const std::string fixture = Source("30");
  ASSERT_FALSE(fixture.empty());
  test::TempDir dir;
  const std::string src = dir.file("short.mkv");
  std::filesystem::copy_file(fixture, src);
  std::filesystem::resize_file(src, std::filesystem::file_size(src) * 8 / 30);
  SFFMpegFmtClass engine;
  Logged log;
  log.Attach(engine);
  FfmCutInfo clip = WholeClip(30000);
  EXPECT_EQ(engine.Convert(Q(src), Q(dir.file("out.mkv")), 1, &clip), 0);
  engine.Finish();
  EXPECT_TRUE(log.Has(QStringLiteral("The source ends early, at "))) << log.lines.join('\n').toStdString();
  EXPECT_TRUE(log.Has(QStringLiteral("Failed : Data is missing."))) << log.lines.join('\n').toStdString();
  EXPECT_GT(clip.AdjustedEndMs, 4000);
  EXPECT_LT(clip.AdjustedEndMs, 14000);
}

// A clip asked to run past a file that states its true length copies what is
// there, succeeds, and says where the source really ended.
TEST(ShortSource, AClipAskedBeyondTheEndReportsTheRealEnd) {
  const std::string src = Source("2");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  SFFMpegFmtClass engine;
  Logged log;
  log.Attach(engine);
  FfmCutInfo clip = WholeClip(5000);
  ASSERT_EQ(engine.Convert(Q(src), Q(dir.file("out.mkv")), 1, &clip), 1) << log.lines.join('\n').toStdString();
  EXPECT_EQ(engine.Finish(), 1);
  EXPECT_TRUE(log.Has(QStringLiteral("The source ends early, at "))) << log.lines.join('\n').toStdString();
  // The end of the longest stream written, on the file's own timeline: the
  // last AAC frame (128 ms at 8 kHz) runs a little past the last picture.
  EXPECT_GE(clip.AdjustedEndMs, 1900);
  EXPECT_LE(clip.AdjustedEndMs, 2200);

  // A clip inside the file says nothing of the kind.
  SFFMpegFmtClass whole;
  Logged quiet;
  quiet.Attach(whole);
  FfmCutInfo inside = WholeClip(2000);
  ASSERT_EQ(whole.Convert(Q(src), Q(dir.file("whole.mkv")), 1, &inside), 1);
  EXPECT_EQ(whole.Finish(), 1);
  EXPECT_FALSE(quiet.Has(QStringLiteral("The source ends early"))) << quiet.lines.join('\n').toStdString();
}

}  // namespace
}  // namespace orv
