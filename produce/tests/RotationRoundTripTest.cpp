// A phone's portrait video (stored landscape, its track header's matrix
// turning it a quarter turn clockwise) cut into every output that can hold a
// rotation: with the produce wizard's default (the first clip's rotation)
// players show the output as they show the source, and "0 (Remove)" leaves
// the output unturned.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>

#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "produce/PdceLLessMp4.h"
#include "produce/WorkRoot.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipList.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A second of 64x48 video with sound, as the phone's encoder writes it
// ("mp4": H.264; "mov": H.265 tagged hvc1), its video track header given
// the matrix a phone writes for a portrait picture: 0 1 0 / -1 0 0 / h 0 1
// (16.16, the last column 2.30).
std::string PortraitSource(const test::TempDir& dir, const std::string& ext) {
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                "sine=duration=1:sample_rate=22050", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  if (ext == "mov")
    args.insert(args.end(), {"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1"});
  else
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast"});
  test::Bytes bytes = test::ReadFileBytes(test::MakeFixture(args, ext));
  bool patched = false;
  for (size_t i = 4; i + 100 < bytes.size(); ++i) {
    if (bytes[i] != 't' || bytes[i + 1] != 'k' || bytes[i + 2] != 'h' || bytes[i + 3] != 'd') continue;
    // Version, flags, times, track id, reserved, duration, reserved, layer,
    // group, volume, reserved: then the matrix, the width and the height.
    const bool v1 = bytes[i + 4] == 1;
    const size_t matrix = i + 8 + (v1 ? 16 : 8) + 4 + 4 + (v1 ? 8 : 4) + 8 + 8;
    const uint64_t width = test::GetBE(bytes, matrix + 36, 4) >> 16;
    const uint64_t height = test::GetBE(bytes, matrix + 40, 4) >> 16;
    if (width == 0) continue;  // the sound track
    const uint32_t values[9] = {0, 0x10000, 0, 0xFFFF0000u, 0, 0, uint32_t(height << 16), 0, 0x40000000};
    for (int k = 0; k < 9; ++k) test::PutBE(bytes, matrix + 4 * size_t(k), values[k], 4);
    patched = true;
  }
  if (!patched) return {};
  const std::string path = dir.file("portrait." + ext);
  test::WriteFileBytes(path, bytes);
  return path;
}

// The rotation ffprobe reads from the video's display matrix ("" for none).
std::string ShownRotation(const std::string& path) {
  std::string text = test::Ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0"}, path);
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
  while (!text.empty() && text.front() == ',') text.erase(0, 1);
  return text;
}

int ProbedRotation(const std::string& path) {
  KsMediaInfo info;
  if (!ProbeMediaFile(Q(path), &info, nullptr)) return -1;
  return info.GetVideoRotation();
}

TEST(PortraitVideo, EveryOutputShowsItAsTheSourceDoesOrUnturned) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  struct Output {
    const char* ext;
    int family, subType;
  };
  const Output outputs[] = {{"mp4", 5, 8}, {"mov", 5, 11}, {"mkv", 9, 6}};
  for (const char* sourceExt : {"mp4", "mov"}) {
    const std::string source = PortraitSource(dir, sourceExt);
    ASSERT_FALSE(source.empty()) << sourceExt;
    // The probe counts the degrees a player turns the picture clockwise;
    // ffprobe reads the same matrix as -90 (counter-clockwise).
    ASSERT_EQ(ProbedRotation(source), 90) << sourceExt;
    ASSERT_EQ(ShownRotation(source), "-90") << sourceExt;
    for (const Output& o : outputs) {
      for (const bool keep : {true, false}) {
        SCOPED_TRACE(std::string(sourceExt) + " into " + o.ext + (keep ? ", first clip's rotation" : ", removed"));
        const std::string out = dir.file(std::string("out.") + o.ext);
        std::remove(out.c_str());
        KsMediaInfo info;
        ASSERT_TRUE(ProbeMediaFile(Q(source), &info, nullptr));
        SClipList list;
        ASSERT_TRUE(list.Add(test::ClipFromInfo(Q(source), info, 0, -1)));
        SWorkLLess work;
        work.Dispatcher = MakeDirectDispatcher();
        work.Family = o.family;
        work.SubType = o.subType;
        // What the wizard hands on: "First Clip" or "0 (Remove)".
        work.Rotation = keep ? info.GetVideoRotation() : 0;
        work.DestinationPath = Q(out);
        work.ClipList = &list;
        test::Recorder rec;
        rec.Wire(&work);
        ASSERT_TRUE(work.Start() && rec.WaitDone(work, 60000));
        ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
        if (std::string(o.ext) == "mkv") {
          // The library's Matroska writer keeps no display matrix; the
          // rotation travels as the stream's tag, which the probe reads.
          EXPECT_EQ(ProbedRotation(out), keep ? 90 : 0);
        } else {
          EXPECT_EQ(ShownRotation(out), keep ? "-90" : "");
          EXPECT_EQ(ProbedRotation(out), keep ? 90 : 0);
        }
      }
    }
  }
}

// The MP4 join writes the rotation it is given into the output track's
// header in place of the first clip's, whether the request chose it (only
// 0 reaches it from the wizard) or a caller hands it another.
TEST(PortraitVideo, TheMp4JoinWritesTheRotationItIsGiven) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string source = PortraitSource(dir, "mp4");
  ASSERT_FALSE(source.empty());
  struct Case {
    int32_t rotation;
    const char* shown;  // as ffprobe reads it
    int probed;
  };
  const Case cases[] = {{0, "", 0}, {90, "-90", 90}, {180, "-180", 180}, {270, "90", 270}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    const std::string out = dir.file("joined" + std::to_string(c.rotation) + ".mp4");
    SPdceLLessMp4 producer;
    PdceClipList clips;
    auto clip = std::make_unique<SPdceClipInfo>();
    clip->FileName = Q(source);
    clip->StartTime = 0;
    clip->EndTime = 1000;
    clips.push_back(std::move(clip));
    producer.Clips = &clips;
    producer.Rotation = c.rotation;
    producer.DestinationPath = Q(out);
    ASSERT_EQ(producer.Run(), S_OK);
    EXPECT_EQ(ShownRotation(out), c.shown);
    EXPECT_EQ(ProbedRotation(out), c.probed);
  }
}

}  // namespace
}  // namespace orv
