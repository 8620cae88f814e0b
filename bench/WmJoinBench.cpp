// Three-clip WMV join: the Windows Media join producer against ffmpeg's
// concat demuxer with -c copy on the same clips, and against a plain copy of
// the three files (the disk's limit), in one run.
//
//   wm_join_bench [work folder] [seconds per clip]
//
// Makes three WMV clips (wmv2 video, wmav2 audio) with the ffmpeg program
// (kept in the work folder for later runs), joins two cut clips and one
// whole clip and prints the times and the ratios.

#include "bench/BenchTools.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "testsupport/ProbedClip.h"

int main(int argc, char** argv) {
  orv::bench::ThreeClipJoin setup;
  setup.prefix = "wmbench";
  setup.ext = "wmv";
  setup.description = "1280x720 wmv2, wmav2";
  setup.codecArgs = {"-c:v", "wmv2", "-b:v", "4M", "-g", "50", "-c:a", "wmav2", "-b:a", "128k"};
  setup.sampleRate = 44100;
  setup.firstStartMs = 2000;  // on a key frame (every 2 s), as the producer's starts are
  setup.family = 2;
  setup.label = "WM join producer";
  setup.clip = [](const QString& path, int32_t start, int32_t end) -> orv::SClipItem* {
    orv::KsMediaInfo info;
    if (!orv::ProbeMediaFile(path, &info, nullptr) || info.MediaL != orv::kProberWm) return nullptr;
    return orv::test::ClipFromInfo(path, info, start, end);
  };
  return orv::bench::RunThreeClipJoin(argc, argv, setup);
}
