// Three-clip AVI join: the AVI join producer against ffmpeg's concat demuxer
// with -c copy on the same clips, and against a plain copy of the three files
// (the disk's limit), in one run.
//
//   avi_join_bench [work folder] [seconds per clip]
//
// Makes three MPEG-4 Part 2/MP3 AVI clips with B-frames with the ffmpeg
// program (kept in the work folder for later runs), joins two cut clips and
// one whole clip and prints the times and the ratios.

#include "bench/BenchTools.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "testsupport/ProbedClip.h"

int main(int argc, char** argv) {
  orv::bench::ThreeClipJoin setup;
  setup.prefix = "avibench";
  setup.ext = "avi";
  setup.description = "1280x720 MPEG-4 Part 2 with B-frames, MP3";
  setup.codecArgs = {"-c:v", "mpeg4", "-vtag", "XVID", "-q:v", "3", "-bf", "2", "-g", "50",
                    "-c:a", "libmp3lame", "-b:a", "128k"};
  setup.family = 1;
  setup.label = "AVI join producer";
  // A clip item as the clip list makes it from the file's media information.
  setup.clip = [](const QString& path, int32_t start, int32_t end) -> orv::SClipItem* {
    orv::KsMediaInfo info;
    if (!orv::ProbeMediaFile(path, &info, nullptr)) return nullptr;
    return orv::test::ClipFromInfo(path, info, start, end);
  };
  setup.precheck = [](orv::SClipList* list) {
    orv::SWorkLLess probe;
    probe.ClipList = list;
    probe.Family = 1;
    return probe.ChooseProducer() == orv::PdceProducerKind::Avi
               ? QString()
               : QString("the request would not choose the AVI producer");
  };
  return orv::bench::RunThreeClipJoin(argc, argv, setup);
}
