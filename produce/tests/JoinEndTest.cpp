// The join producer's end of a run (an output that cannot be finished is a
// failure) and its report of a clip that had to start at the file start.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <memory>
#include <vector>

#include "produce/FfmJoinEngine.h"
#include "produce/PdceLLessFfm.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

// Copies every clip at once and then cannot write the trailer.
class TrailerFailsEngine : public FfmJoinEngine {
 public:
  int Convert(const QString&, const QString&, bool, FfmJoinCut* cut) override {
    if (cut) {
      cut->AdjustedStartMs = cut->StartMs;
      cut->AdjustedEndMs = cut->EndMs;
    }
    if (ProgressHandler) ProgressHandler(1000);
    return 1;
  }
  int Finish() override {
    if (MessageHandler) MessageHandler(QStringLiteral("Failed : Could not write the output file."));
    return 0;
  }
  void Abort() override {}
  bool OutputFileFresh() const override { return false; }
  bool OutputOpened() const override { return true; }
};

TEST(JoinEnd, AnOutputThatCannotBeFinishedFailsTheRun) {
  test::UseEnglishLanguage();
  SetFfmJoinEngineFactory([] { return std::make_unique<TrailerFailsEngine>(); });
  test::TempDir dir;
  PdceClipList clips;
  auto clip = std::make_unique<SPdceClipInfo>();
  clip->FileName = QString::fromStdString(dir.write("a.mkv", "source"));
  clip->StartTime = 0;
  clip->EndTime = 4000;
  clip->TotalTime = 4000;
  clips.push_back(std::move(clip));
  SPdceLLessFfm producer;
  producer.Clips = &clips;
  producer.DestinationPath = QString::fromStdString(dir.file("out.mkv"));
  std::vector<QString> lines;
  std::vector<int> progress;
  producer.LogSink = [&lines](const QString& l) { lines.push_back(l); };
  producer.ProgressSink = [&progress](int p) { progress.push_back(p); };
  EXPECT_EQ(producer.Run(), E_FAIL);
  SetFfmJoinEngineFactory(nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), test::Lang("Base", "Failure"));
  // The run never claims to be complete.
  for (int p : progress) EXPECT_LT(p, 1000);
}

TEST(JoinEnd, AClipWithoutAKeyframeBeforeItsStartIsAlwaysLogged) {
  test::UseEnglishLanguage();
  for (int report : {0, 1}) {
    SPdceLLessFfm p;
    std::vector<QString> lines;
    p.LogSink = [&lines](const QString& l) { lines.push_back(l); };
    FfmJoinCut cut;
    cut.StartMs = 60000;
    cut.EndMs = 70000;
    cut.AdjustedStartMs = 0;
    cut.AdjustedEndMs = 70000;
    cut.ReportAdjust = report;
    cut.KeyframeMissing = 1;
    p.OnClipCheck(&cut);
    ASSERT_EQ(lines.size(), 1u) << report;
    EXPECT_TRUE(lines[0].contains(test::Lang("Orve1", "NoKeyframeBefore"))) << lines[0].toStdString();
  }
}

}  // namespace
}  // namespace orv
