/*
 * Pins down what the base class of the seek indexes does by itself: neutral answers when nothing
 * is open, what Reset and Close clear or keep, and how log text reaches OnMessage. LoggingIndex
 * stands in for a real kind, as the base class's own Open just fails.
 */
#include "mediainfo/SeekKeyRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// A kind whose Open follows the contract: reset, keep the name, log, succeed.
class LoggingIndex : public SMediaSeekKeyRootClass {
 public:
  LoggingIndex() {
    Kind = kSeekKeyFfm;
    Close();
  }
  ~LoggingIndex() override { Close(); }
  bool Open(const QString& fileName) override {
    // Reset comes first because it clears the fields set below; OnMessage survives it, so the log
    // line still reaches the listener.
    Reset();
    FileName = fileName;
    AddLog(QStringLiteral("opened ") + fileName);
    FrameMs = 40;
    Opened = 1;
    return true;
  }
};

// A failed Open leaves the defaults in place, and collecting key times without a file still leaves
// every query at -1.
TEST(SeekKeyRoot, FreshObjectGivesNeutralAnswers) {
  SMediaSeekKeyRootClass root;
  EXPECT_EQ(root.Kind, kSeekKeyRoot);
  EXPECT_FALSE(root.Open(QStringLiteral("/nonexistent.mp4")));
  EXPECT_TRUE(root.FileName.isEmpty());
  EXPECT_EQ(root.Opened, 0);
  EXPECT_EQ(root.FrameMs, 33);
  EXPECT_FLOAT_EQ(root.FrameRate, 1.0f);
  root.CollectKeyTimes(0, 1000, 2000, 200);
  for (int32_t ms : {0, 500, 100000}) {
    EXPECT_EQ(root.FindKeyTime(ms), -1);
    EXPECT_EQ(root.FrameTime(ms), -1);
    EXPECT_EQ(root.NextFrameTime(ms), -1);
    EXPECT_EQ(root.PrevKeyTime(ms), -1);
    EXPECT_EQ(root.NextKeyTime(ms), -1);
  }
}

TEST(SeekKeyRoot, ResetKeepsKindAndMessageEvent) {
  std::vector<std::u16string> log;
  LoggingIndex index;
  index.OnMessage = [&log](const char16_t* text) { log.emplace_back(text); };
  // Stale values set before Open, to show that its Reset brings them back to 0.
  index.DurationMs = 5000;
  index.AviIndexMissing = 1;
  ASSERT_TRUE(index.Open(QStringLiteral("clip.mkv")));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], u"opened clip.mkv");
  EXPECT_EQ(index.DurationMs, 0);
  EXPECT_EQ(index.AviIndexMissing, 0);
  index.Close();
  EXPECT_EQ(index.Kind, kSeekKeyFfm);
  EXPECT_EQ(index.Opened, 0);
  EXPECT_EQ(index.FrameMs, 33);
  EXPECT_TRUE(index.FileName.isEmpty());
  // The listener outlives Close too, and a null QString arrives as an empty message instead of
  // being dropped.
  index.AddLog(QString());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], u"");
}

TEST(SeekKeyRoot, LogPaths) {
  SMediaSeekKeyRootClass root;
  root.AddLog(QStringLiteral("nobody listens"));
  root.DoLog(u"nobody listens");
  root.AddLogA("nobody listens");
  std::vector<std::u16string> log;
  root.OnMessage = [&log](const char16_t* text) { log.emplace_back(text); };
  root.AddLogA("");
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // \x9F escape. The bytes are UTF-8: C3 B6 arrives as U+00F6.
  root.AddLogA("Gr\xC3\xB6\xC3\x9F" "e");
  root.DoLog(u"wide");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], u"");
  EXPECT_EQ(log[1], u"Gr\u00F6\u00DFe");
  EXPECT_EQ(log[2], u"wide");
}

}  // namespace
}  // namespace orv
