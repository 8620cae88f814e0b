// Three-clip join of open-GOP H.264 with a B-pyramid (as broadcast
// recordings are coded): the production engine's stream-copy producer, whose
// clips that start on a key that is no IDR picture are rewritten to start
// afresh, against ffmpeg's concat demuxer with -c copy on the same clips, and
// against a plain copy of the three files, in one run.
//
//   open_gop_join_bench [work folder] [seconds per clip]

#include "bench/BenchTools.h"
#include "testsupport/ProbedClip.h"

int main(int argc, char** argv) {
  orv::bench::ThreeClipJoin setup;
  setup.prefix = "opengop";
  setup.ext = "mkv";
  setup.description = "1280x720 open-GOP H.264 with a B-pyramid, AAC";
  setup.codecArgs = {"-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                    "open-gop=1:keyint=50:scenecut=0:bframes=3:b-pyramid=normal", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-b:a", "128k"};
  setup.family = 9;
  setup.subType = 6;
  // Every clip starts on a key that is no IDR picture.
  setup.firstStartMs = 2000;
  setup.label = "production (stream copy)";
  setup.clip = [](const QString& path, int32_t start, int32_t end) { return orv::test::ProbedClip(path, start, end); };
  return orv::bench::RunThreeClipJoin(argc, argv, setup);
}
