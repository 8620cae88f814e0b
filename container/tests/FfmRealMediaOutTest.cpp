// RealVideo copied into a RealMedia file would not decode: the copy is
// refused before the file exists, and nothing reports it as done.

#include "container/ffmpeg/FFMpegFmt.h"

#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>

namespace orv {
namespace {

TEST(RealMediaOutput, RealVideoIsRefusedBeforeTheFileExists) {
  const std::string src = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=1", "-f",
                                             "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                                             "-c:v", "rv20", "-c:a", "ac3", "-b:a", "64k"},
                                            "rm");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  // The name ending in .rmvb needs its own pass because it is a separate extension that also
  // selects the rm muxer. Each pass has a new engine and an empty log, so no message carries over.
  for (const char* name : {"out.rm", "out.rmvb"}) {
    SFFMpegFmtClass engine;
    QStringList lines;
    engine.MessageHandler = [&lines](const char16_t* t) { lines.append(QString::fromUtf16(t)); };
    const std::string out = dir.file(name);
    EXPECT_EQ(engine.Convert(QString::fromStdString(src), QString::fromStdString(out), 1, nullptr), 0) << name;
    // Finish runs before the checks, so a file or a message that closing the job produced would be
    // caught too.
    engine.Finish();
    EXPECT_FALSE(std::filesystem::exists(out)) << name;
    // Stops here on an empty log, since last() needs at least one element.
    ASSERT_FALSE(lines.isEmpty());
    // Looking at the last line means a success message after the refusal fails the test.
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Failed : RealVideo cannot be copied into a RealMedia file")))
        << lines.join('\n').toStdString();
  }
}

}  // namespace
}  // namespace orv
