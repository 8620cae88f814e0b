// AVI joins: the AVI join producer against ffmpeg's concat demuxer with
// -c copy on the same clips, and against a plain copy of the files (the
// disk's limit), in one run:
//   1. three clips of three files (two cut, one whole);
//   2. many clips of one file (consecutive 2 s pieces between keyframes),
//      beside the same file joined as one whole clip, so that the cost a
//      clip adds shows.
//
//   avi_join_bench [work folder] [seconds per clip] [clips of one file]
//
// Makes MPEG-4 Part 2/MP3 AVI files with B-frames with the ffmpeg program
// (kept in the work folder for later runs) and prints the times and ratios,
// those against ffmpeg also less its fixed cost (see BenchTools.h).

#include <algorithm>

#include "bench/BenchTools.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "testsupport/ProbedClip.h"

namespace {

const QStringList kCodecArgs = {"-c:v", "mpeg4", "-vtag", "XVID", "-q:v", "3", "-bf", "2", "-g", "50",
                                "-c:a", "libmp3lame", "-b:a", "128k"};

// A clip item as the clip list makes it from the file's media information.
orv::SClipItem* AviClip(const QString& path, int32_t start, int32_t end) {
  orv::KsMediaInfo info;
  if (!orv::ProbeMediaFile(path, &info, nullptr)) return nullptr;
  return orv::test::ClipFromInfo(path, info, start, end);
}

QString ChooseAvi(orv::SClipList* list) {
  orv::SWorkLLess probe;
  probe.ClipList = list;
  probe.Family = 1;
  return probe.ChooseProducer() == orv::PdceProducerKind::Avi ? QString()
                                                              : QString("the request would not choose the AVI producer");
}

// Many consecutive 2 s clips of one file (keyframes every 2 s), and the
// whole file as one clip, by us and by ffmpeg.
int RunManyClips(int argc, char** argv, int clips) {
  using namespace orv::bench;
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  QTemporaryDir temp;
  const QString folder = args.size() > 1 ? args[1] : temp.path();
  QDir().mkpath(folder);
  const int seconds = clips * 2;
  const QString file = folder + "/avibench_many_" + QString::number(seconds) + ".avi";
  std::printf("\nmaking one %d s file for %d clips of 2 s in %s ...\n", seconds, clips, qPrintable(folder));
  if (QFileInfo(file).size() <= 0 &&
      !RunTool("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=1280x720:rate=25:duration=" + QString::number(seconds), "-f",
                                     "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=" + QString::number(seconds)} +
                             kCodecArgs + QStringList{"-shortest", file})) {
    std::fprintf(stderr, "ffmpeg could not make the file\n");
    return 1;
  }
  orv::SClipList many, whole;
  QString listText;
  for (int i = 0; i < clips; ++i) {
    orv::SClipItem* clip = AviClip(file, i * 2000, (i + 1) * 2000);
    if (!clip) {
      std::fprintf(stderr, "the file could not be probed\n");
      return 1;
    }
    many.Add(clip);
    listText += "file '" + file + "'\ninpoint " + QString::number(i * 2) + "\noutpoint " +
                QString::number((i + 1) * 2) + "\n";
  }
  whole.Add(AviClip(file, 0, -1));
  const QString problem = ChooseAvi(&many);
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(problem));
    return 1;
  }
  // Each contender runs three times in turn and keeps its best time: on a
  // busy machine the best run is the one least disturbed.
  constexpr int kRounds = 3;
  qint64 copyMs = PlainCopy({file}, folder);
  qint64 ffMany = -1, ffWhole = -1, ffManyFixed = -1, ffWholeFixed = -1;
  JoinRun oursMany, oursWhole;
  const auto best = [](qint64 a, qint64 b) { return a < 0 || b < a ? b : a; };
  for (int round = 0; round < kRounds; ++round) {
    copyMs = std::min(copyMs, PlainCopy({file}, folder));
    const JoinRun many1 = JoinWithProducer(&many, folder + "/joined_many_producer.avi", 1, 0);
    const JoinRun whole1 = JoinWithProducer(&whole, folder + "/joined_whole_producer.avi", 1, 0);
    if (!many1.ok || !whole1.ok) {
      std::fprintf(stderr, "the production failed; its log:\n");
      for (const auto& line : (many1.ok ? whole1 : many1).log) std::fprintf(stderr, "  %s\n", qPrintable(line));
      return 2;
    }
    if (round == 0 || many1.ms < oursMany.ms) oursMany = many1;
    if (round == 0 || whole1.ms < oursWhole.ms) oursWhole = whole1;
    bool ffOk = false, fixedOk = false;
    ffMany = best(ffMany, JoinWithFfmpeg(folder, listText, folder + "/joined_many_ffmpeg.avi", &ffOk));
    ffManyFixed = best(ffManyFixed, JoinWithFfmpeg(folder, listText, folder + "/joined_many_ffmpeg_fixed.avi",
                                                   &fixedOk, FfmpegFixedCostOptions()));
    if (!ffOk || !fixedOk) {
      std::fprintf(stderr, "ffmpeg concat failed\n");
      return 1;
    }
    const QStringList wholeArgs{"-i", file, "-map", "0", "-c", "copy"};
    const qint64 ffWhole1 = TimeFfmpeg(wholeArgs, folder + "/joined_whole_ffmpeg.avi");
    const qint64 wholeFixed1 = TimeFfmpeg(wholeArgs + FfmpegFixedCostOptions(), folder + "/joined_whole_ffmpeg_fixed.avi");
    if (ffWhole1 < 0 || wholeFixed1 < 0) {
      std::fprintf(stderr, "ffmpeg -c copy failed\n");
      return 1;
    }
    ffWhole = best(ffWhole, ffWhole1);
    ffWholeFixed = best(ffWholeFixed, wholeFixed1);
  }
  constexpr int kWidth = 50;
  const auto label = [](const QString& text) { return (text + ":").leftJustified(kWidth).toUtf8(); };
  const QString clipsText = QString("%1 clips").arg(clips);
  std::printf("best of %d runs each\n", kRounds);
  std::printf("%s%lld ms\n", label("plain copy of the file").constData(), static_cast<long long>(copyMs));
  std::printf("%s%lld ms\n", label("ffmpeg concat -c copy, " + clipsText).constData(), static_cast<long long>(ffMany));
  std::printf("%s%lld ms\n", label("AVI join producer, " + clipsText).constData(), static_cast<long long>(oursMany.ms));
  std::printf("%s%lld ms\n", label("ffmpeg -c copy, the whole file").constData(), static_cast<long long>(ffWhole));
  std::printf("%s%lld ms\n", label("AVI join producer, the whole file").constData(),
              static_cast<long long>(oursWhole.ms));
  PrintAgainstFfmpeg(", " + clipsText, oursMany.ms, ffMany, ffManyFixed, kWidth);
  std::printf("%s%.2f\n", label("ratio ours " + clipsText + " / ours 1 clip").constData(), Ratio(oursMany.ms, oursWhole.ms));
  // The clips start on the keyframe before their start, so together they
  // hold more than the file: the cost a clip adds shows per output byte.
  const double manyBytes = double(QFileInfo(folder + "/joined_many_producer.avi").size());
  const double wholeBytes = double(QFileInfo(folder + "/joined_whole_producer.avi").size());
  std::printf("%s%.2f\n", label("output of " + clipsText + " / output of 1").constData(),
              wholeBytes > 0 ? manyBytes / wholeBytes : 0.0);
  std::printf("%s%.2f\n", label("same, per output byte").constData(),
              manyBytes > 0 ? Ratio(oursMany.ms, oursWhole.ms) * wholeBytes / manyBytes : 0.0);
  PrintAgainstFfmpeg(", whole file", oursWhole.ms, ffWhole, ffWholeFixed, kWidth);
  std::printf("%s%.2f\n", label("ratio ours " + clipsText + " / plain copy").constData(), Ratio(oursMany.ms, copyMs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orv::bench::ThreeClipJoin setup;
  setup.prefix = "avibench";
  setup.ext = "avi";
  setup.description = "1280x720 MPEG-4 Part 2 with B-frames, MP3";
  setup.codecArgs = kCodecArgs;
  setup.family = 1;
  setup.label = "AVI join producer";
  setup.clip = AviClip;
  setup.precheck = ChooseAvi;
  const int three = orv::bench::RunThreeClipJoin(argc, argv, setup);
  if (three != 0) return three;
  const int clips = argc > 3 ? std::max(2, std::atoi(argv[3])) : 100;
  return RunManyClips(argc, argv, clips);
}
