#include <gtest/gtest.h>

#include <thread>

#include "platform/mp4/Mp4File.h"
#include "platform/tests/Mp4TestUtil.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using mp4test::MediaCase;

class Mp4ReaderFiles : public ::testing::TestWithParam<MediaCase> {};

TEST_P(Mp4ReaderFiles, SamplesMatchFfprobe) {
  const std::string path = test::MakeFixture(GetParam().args, GetParam().extension);
  ASSERT_FALSE(path.empty());
  mp4test::ExpectSamplesMatchFfprobe(path);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, Mp4ReaderFiles, ::testing::ValuesIn(mp4test::MediaCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
