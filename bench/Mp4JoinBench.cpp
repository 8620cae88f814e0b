// Three-clip MP4 join: the MP4 join producer against ffmpeg's concat demuxer
// with -c copy on the same clips, and against a plain copy of the three files
// (the disk's limit), in one run.
//
//   mp4_join_bench [work folder] [seconds per clip]
//
// Makes three H.264/AAC MP4 clips with B-frames with the ffmpeg program (kept
// in the work folder for later runs), joins two cut clips and one whole clip
// and prints the times and the ratios.

#include "bench/BenchTools.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "testsupport/ProbedClip.h"

int main(int argc, char** argv) {
  orv::bench::ThreeClipJoin setup;
  setup.prefix = "mp4bench";
  setup.ext = "mp4";
  setup.description = "1280x720 H.264 with B-frames, AAC";
  setup.codecArgs = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "50", "-keyint_min", "50",
                    "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"};
  setup.family = 5;
  setup.subType = 8;
  setup.label = "MP4 join producer";
  // A clip item as the clip list makes it from the MP4 prober's information.
  setup.clip = [](const QString& path, int32_t start, int32_t end) -> orv::SClipItem* {
    orv::KsMediaInfo info;
    if (!orv::ProbeMediaFile(path, &info, nullptr) || info.MediaL != orv::kProberMp4) return nullptr;
    return orv::test::ClipFromInfo(path, info, start, end);
  };
  return orv::bench::RunThreeClipJoin(argc, argv, setup);
}
