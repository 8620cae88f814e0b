// The join producer over the real engine and real files: clips that cannot be
// joined are refused before anything is written, and a source whose data
// ends before its header says fails the run without reporting the clip.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "produce/FfmJoinEngine.h"
#include "produce/PdceLLessFfm.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Clip(const char* size, const char* rate, const char* seconds = "2") {
  const std::string d = seconds;
  return test::MakeFixture({"-f", "lavfi", "-i", std::string("testsrc=size=") + size + ":rate=10:duration=" + d,
                            "-f", "lavfi", "-i", std::string("sine=frequency=440:sample_rate=") + rate + ":duration=" + d,
                            "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-c:a",
                            "aac", "-b:a", "32k", "-threads", "1"},
                           "mkv");
}

struct Outcome {
  HRESULT result = E_FAIL;
  std::vector<QString> lines;
  std::vector<SPdceClipInfo> done;
  std::string Text() const {
    std::string t;
    for (const QString& l : lines) t += l.toStdString() + "\n";
    return t;
  }
  bool Has(const QString& part) const {
    for (const QString& l : lines)
      if (l.contains(part)) return true;
    return false;
  }
};

Outcome Produce(const std::vector<std::string>& files, const std::vector<int32_t>& totals, const std::string& out) {
  PdceClipList clips;
  for (size_t i = 0; i < files.size(); ++i) {
    auto c = std::make_unique<SPdceClipInfo>();
    c->Index = static_cast<int32_t>(i);
    c->FileName = Q(files[i]);
    c->EndTime = totals[i];
    c->TotalTime = totals[i];
    clips.push_back(std::move(c));
  }
  Outcome run;
  SPdceLLessFfm producer;
  producer.Clips = &clips;
  producer.DestinationPath = Q(out);
  producer.Family = 9;
  producer.SubType = 6;
  producer.LogSink = [&run](const QString& l) { run.lines.push_back(l); };
  producer.ClipDoneSink = [&run](SPdceClipInfo* c) { run.done.push_back(*c); };
  run.result = producer.Run();
  return run;
}

// A project edited by hand, or a caller that skipped the check: the clips
// differ in audio rate or in picture size. Nothing is written.
TEST(JoinSafety, ClipsThatCannotBeJoinedAreRefusedBeforeWriting) {
  test::UseEnglishLanguage();
  const std::string base = Clip("160x120", "48000");
  struct Case {
    std::string other;
    QString row;
  };
  const std::vector<Case> cases{{Clip("160x120", "44100"), QStringLiteral("48000  /  44100")},
                                {Clip("320x240", "48000"), QStringLiteral("160 x 120  /  320 x 240")}};
  for (const Case& c : cases) {
    ASSERT_FALSE(base.empty() || c.other.empty());
    test::TempDir dir;
    const std::string out = dir.file("joined.mkv");
    int engines = 0;
    SetFfmJoinEngineFactory([&engines] {
      ++engines;
      return MakeStreamCopyJoinEngine();
    });
    const Outcome run = Produce({base, c.other}, {2000, 2000}, out);
    SetFfmJoinEngineFactory(nullptr);
    EXPECT_EQ(run.result, E_FAIL) << run.Text();
    EXPECT_EQ(engines, 0);
    EXPECT_TRUE(run.Has(QStringLiteral("The clips cannot be joined."))) << run.Text();
    EXPECT_TRUE(run.Has(c.row)) << run.Text();
    EXPECT_TRUE(run.done.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing may be written";
  }

  // Two files with the same streams join.
  test::TempDir dir;
  const std::string twin = dir.file("twin.mkv");
  std::filesystem::copy_file(base, twin);
  const Outcome same = Produce({base, twin}, {2000, 2000}, dir.file("joined.mkv"));
  EXPECT_EQ(same.result, S_OK) << same.Text();
}

// A source whose header promises 30 s but whose data ends after about 8 s:
// the run fails, says why, reports no clip as done and leaves no output.
TEST(JoinSafety, ASourceShorterThanItsHeaderFailsTheRun) {
  test::UseEnglishLanguage();
  const std::string full = Clip("64x48", "8000", "30");
  ASSERT_FALSE(full.empty());
  test::TempDir dir;
  const std::string src = dir.file("short.mkv");
  std::filesystem::copy_file(full, src);
  std::filesystem::resize_file(src, std::filesystem::file_size(src) * 8 / 30);
  const std::string out = dir.file("joined.mkv");
  const Outcome run = Produce({src}, {30000}, out);
  EXPECT_EQ(run.result, E_FAIL) << run.Text();
  EXPECT_TRUE(run.Has(QStringLiteral("Failed : Data is missing."))) << run.Text();
  EXPECT_TRUE(run.done.empty());
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(run.lines.back(), test::Lang("Base", "Failure"));
}

}  // namespace
}  // namespace orv
