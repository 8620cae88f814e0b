// The packet writer's header split: MPEG-4 Part 2 pictures that carry a copy
// of the stream's headers lose it in a container with a global header, and
// keep (or get) it in one without.

#include "container/ffmpeg/FFMpegFmt.h"

#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

namespace orv {
namespace {

bool StartsWithHeader(const test::ProbedPacket& p) {
  // Visual object sequence start code: the first bytes of the global header.
  return p.data.size() >= 4 && p.data[0] == 0 && p.data[1] == 0 && p.data[2] == 1 && p.data[3] == 0xB0;
}

int KeysWithHeader(const std::vector<test::ProbedPacket>& packets, int* keys) {
  int n = 0;
  *keys = 0;
  for (const auto& p : packets) {
    if (!p.key) continue;
    ++*keys;
    n += StartsWithHeader(p) ? 1 : 0;
  }
  return n;
}

TEST(HeaderSplit, GlobalHeaderContainersDropTheCopyInFrontOfKeyframes) {
  // Global header in the AVI's format block and a copy in front of each keyframe.
  const std::string src = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25", "-c:v",
                                             "mpeg4", "-g", "12", "-bf", "0", "-flags", "+global_header", "-bsf:v",
                                             "dump_extra"},
                                            "avi");
  ASSERT_FALSE(src.empty());
  int keys = 0;
  ASSERT_EQ(KeysWithHeader(test::ProbeVideoPackets(src), &keys), keys);
  ASSERT_GE(keys, 4);
  test::TempDir dir;
  const struct {
    const char* ext;
    int32_t kind;
    bool keepsHeader;
  } outputs[] = {{"mkv", 9, false}, {"mp4", 5, false}, {"avi", 1, true}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.ext);
    const std::string out = dir.file(std::string("out.") + o.ext);
    SFFMpegFmtClass engine;
    engine.ContainerKind = o.kind;
    ASSERT_EQ(engine.Convert(QString::fromStdString(src), QString::fromStdString(out), 1, nullptr), 1);
    ASSERT_EQ(engine.Finish(), 1);
    const auto packets = test::ProbeVideoPackets(out);
    EXPECT_EQ(packets.size(), 50u);
    int outKeys = 0;
    const int withHeader = KeysWithHeader(packets, &outKeys);
    EXPECT_EQ(withHeader, o.keepsHeader ? outKeys : 0);
    EXPECT_EQ(outKeys, keys);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

}  // namespace
}  // namespace orv
