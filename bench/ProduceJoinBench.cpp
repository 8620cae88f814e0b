// Three-clip join: the production engine's stream-copy producer against
// ffmpeg's concat demuxer with -c copy on the same clips, and against a plain
// copy of the three files (the disk's limit), in one run.
//
//   produce_join_bench [work folder] [seconds per clip]
//
// Makes three H.264/AAC Matroska clips with the ffmpeg program (kept in the
// work folder for later runs), joins two cut clips and one whole clip, and
// prints the times and the ratios.

#include "bench/BenchTools.h"
#include "testsupport/ProbedClip.h"

int main(int argc, char** argv) {
  orv::bench::ThreeClipJoin setup;
  setup.prefix = "bench";
  setup.ext = "mkv";
  setup.description = "1280x720 H.264, AAC";
  setup.codecArgs = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-keyint_min", "50",
                    "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"};
  setup.family = 9;
  setup.subType = 6;
  setup.label = "production (stream copy)";
  setup.clip = [](const QString& path, int32_t start, int32_t end) { return orv::test::ProbedClip(path, start, end); };
  return orv::bench::RunThreeClipJoin(argc, argv, setup);
}
