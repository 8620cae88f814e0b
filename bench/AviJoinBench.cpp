// AVI joins: the AVI join producer against ffmpeg's concat demuxer with
// -c copy on the same clips, and against a plain copy of the files (the
// disk's limit), in one run:
//   1. three clips of three files (two cut, one whole);
//   2. many clips of one file (consecutive pieces from one keyframe to the
//      next, about 2 s each), beside one clip over the same span (the same
//      frames in one piece), so that the cost a clip adds shows; and the
//      whole file as one clip.
//
//   avi_join_bench [work folder] [seconds per clip] [clips of one file]
//   avi_join_bench process [work folder] [rounds]
//
// process: whole process against whole process (see WholeProcess.h): a
// 1080p file of about 1 GB joined whole against `ffmpeg -c copy`, and 100
// different 3 s files against ffmpeg's concat demuxer, both outputs flushed
// to the disk; medians, 95th percentiles and the load average.
//
// Seconds per clip 0 leaves out the three-clip join.
//
// Makes MPEG-4 Part 2/MP3 AVI files with B-frames with the ffmpeg program
// (kept in the work folder for later runs) and prints the times and ratios,
// those against ffmpeg also less its fixed cost (see BenchTools.h).

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "bench/BenchTools.h"
#include "bench/WholeProcess.h"
#include "container/avi/AviReader.h"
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

// The times (ms) of the first video stream's keyframes, in stored order;
// empty when the file cannot be read.
std::vector<int32_t> KeyFrameTimes(const QString& path) {
  std::vector<int32_t> keys;
  orv::IAVIReadHandler* h = nullptr;
  if (orv::FAILED(orv::CreateAVIReadHandlerAVI2(&h, path, nullptr, nullptr, orv::kAviIndexUseFile, 0)) || !h) {
    orv::ReleaseAVIReadHandler(&h);
    return keys;
  }
  std::unique_ptr<orv::IAVIReadStream> s(h->GetStream(orv::streamtypeVIDEO, 0));
  orv::ReleaseAVIReadHandler(&h);
  if (!s) return keys;
  for (int64_t n = s->Start(); n >= 0 && n < s->End();) {
    if (s->IsKeyFrame(int32_t(n))) keys.push_back(int32_t(s->SampleToTime(n)));
    const int32_t next = s->NextKeyFrame(int32_t(n));
    if (next <= n) break;
    n = next;
  }
  return keys;
}

QString ChooseAvi(orv::SClipList* list) {
  orv::SWorkLLess probe;
  probe.ClipList = list;
  probe.Family = 1;
  return probe.ChooseProducer() == orv::PdceProducerKind::Avi ? QString()
                                                              : QString("the request would not choose the AVI producer");
}

// Many consecutive clips of one file, each from one keyframe to the next
// (keyframes about every 2 s), one clip over the same span, and the whole
// file as one clip, by us and by ffmpeg.
int RunManyClips(int argc, char** argv, int clips) {
  using namespace orv::bench;
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  QTemporaryDir temp;
  const QString folder = args.size() > 1 ? args[1] : temp.path();
  QDir().mkpath(folder);
  const int seconds = clips * 2 + 10;
  const QString file = folder + "/avibench_many_" + QString::number(seconds) + ".avi";
  std::printf("\nmaking one %d s file for %d clips of about 2 s in %s ...\n", seconds, clips, qPrintable(folder));
  if (QFileInfo(file).size() <= 0 &&
      !RunTool("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=1280x720:rate=25:duration=" + QString::number(seconds), "-f",
                                     "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=" + QString::number(seconds)} +
                             kCodecArgs + QStringList{"-shortest", file})) {
    std::fprintf(stderr, "ffmpeg could not make the file\n");
    return 1;
  }
  // The encoder's keyframes do not fall on whole seconds: clips cut at
  // fixed times would start on the keyframe before and overlap, and the
  // join would copy more than one clip over the same span.
  const std::vector<int32_t> keys = KeyFrameTimes(file);
  if (int(keys.size()) < clips + 1) {
    std::fprintf(stderr, "the file has %d keyframes, %d are needed\n", int(keys.size()), clips + 1);
    return 1;
  }
  const auto seconds3 = [](int32_t ms) { return QString::number(ms / 1000.0, 'f', 3); };
  orv::SClipList many, span, whole;
  QString listText, spanText;
  for (int i = 0; i < clips; ++i) {
    orv::SClipItem* clip = AviClip(file, keys[size_t(i)], keys[size_t(i) + 1]);
    if (!clip) {
      std::fprintf(stderr, "the file could not be probed\n");
      return 1;
    }
    many.Add(clip);
    listText += "file '" + file + "'\ninpoint " + seconds3(keys[size_t(i)]) + "\noutpoint " +
                seconds3(keys[size_t(i) + 1]) + "\n";
  }
  const int32_t spanEnd = keys[size_t(clips)];
  span.Add(AviClip(file, 0, spanEnd));
  spanText = "file '" + file + "'\ninpoint 0\noutpoint " + seconds3(spanEnd) + "\n";
  whole.Add(AviClip(file, 0, -1));
  const QString problem = ChooseAvi(&many);
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(problem));
    return 1;
  }
  // Each contender runs several times in turn; medians are printed (a busy
  // machine disturbs single runs).
  constexpr int kRounds = 5;
  PlainCopy({file}, folder);
  std::vector<qint64> copy, oursMany, oursSpan, oursWhole, ffMany, ffManyFixed, ffSpan, ffWhole, ffWholeFixed;
  for (int round = 0; round < kRounds; ++round) {
    copy.push_back(PlainCopy({file}, folder));
    for (const auto& [list, out, times] :
         {std::tuple{&many, QString("/joined_many_producer.avi"), &oursMany},
          std::tuple{&span, QString("/joined_span_producer.avi"), &oursSpan},
          std::tuple{&whole, QString("/joined_whole_producer.avi"), &oursWhole}}) {
      const JoinRun run = JoinWithProducer(list, folder + out, 1, 0);
      if (!run.ok) {
        std::fprintf(stderr, "the production failed; its log:\n");
        for (const auto& line : run.log) std::fprintf(stderr, "  %s\n", qPrintable(line));
        return 2;
      }
      times->push_back(run.ms);
    }
    bool ok[3] = {};
    ffMany.push_back(JoinWithFfmpeg(folder, listText, folder + "/joined_many_ffmpeg.avi", &ok[0]));
    ffManyFixed.push_back(JoinWithFfmpeg(folder, listText, folder + "/joined_many_ffmpeg_fixed.avi", &ok[1],
                                         FfmpegFixedCostOptions()));
    ffSpan.push_back(JoinWithFfmpeg(folder, spanText, folder + "/joined_span_ffmpeg.avi", &ok[2]));
    if (!ok[0] || !ok[1] || !ok[2]) {
      std::fprintf(stderr, "ffmpeg concat failed\n");
      return 1;
    }
    const QStringList wholeArgs{"-i", file, "-map", "0", "-c", "copy"};
    ffWhole.push_back(TimeFfmpeg(wholeArgs, folder + "/joined_whole_ffmpeg.avi"));
    ffWholeFixed.push_back(TimeFfmpeg(wholeArgs + FfmpegFixedCostOptions(), folder + "/joined_whole_ffmpeg_fixed.avi"));
    if (ffWhole.back() < 0 || ffWholeFixed.back() < 0) {
      std::fprintf(stderr, "ffmpeg -c copy failed\n");
      return 1;
    }
  }
  constexpr int kWidth = 50;
  const auto label = [](const QString& text) { return (text + ":").leftJustified(kWidth).toUtf8(); };
  const auto ms = [&label](const QString& text, qint64 v) {
    std::printf("%s%lld ms\n", label(text).constData(), static_cast<long long>(v));
  };
  const QString clipsText = QString("%1 clips").arg(clips);
  const qint64 many1 = Median(oursMany), span1 = Median(oursSpan), whole1 = Median(oursWhole);
  std::printf("medians of %d runs each; the clips span %.1f s\n", kRounds, spanEnd / 1000.0);
  ms("plain copy of the file", Median(copy));
  ms("ffmpeg concat -c copy, " + clipsText, Median(ffMany));
  ms("ffmpeg concat -c copy, 1 clip of the same span", Median(ffSpan));
  ms("AVI join producer, " + clipsText, many1);
  ms("AVI join producer, 1 clip of the same span", span1);
  ms("ffmpeg -c copy, the whole file", Median(ffWhole));
  ms("AVI join producer, the whole file", whole1);
  PrintAgainstFfmpeg(", " + clipsText, many1, Median(ffMany), Median(ffManyFixed), kWidth);
  std::printf("%s%.2f\n", label("ratio ours " + clipsText + " / ours 1 clip").constData(), Ratio(many1, span1));
  // A clip also takes the B-frames stored after its end keyframe, which the
  // next clip copies again: the outputs differ a little in size.
  const double manyBytes = double(QFileInfo(folder + "/joined_many_producer.avi").size());
  const double spanBytes = double(QFileInfo(folder + "/joined_span_producer.avi").size());
  std::printf("%s%.2f\n", label("output of " + clipsText + " / output of 1").constData(),
              spanBytes > 0 ? manyBytes / spanBytes : 0.0);
  std::printf("%s%.2f\n", label("same, per output byte").constData(),
              manyBytes > 0 ? Ratio(many1, span1) * spanBytes / manyBytes : 0.0);
  std::printf("%s%.2f\n", label("ffmpeg's ratio " + clipsText + " / 1 clip").constData(),
              Ratio(Median(ffMany), Median(ffSpan)));
  PrintAgainstFfmpeg(", whole file", whole1, Median(ffWhole), Median(ffWholeFixed), kWidth);
  std::printf("%s%.2f\n", label("ratio ours " + clipsText + " / plain copy").constData(), Ratio(many1, Median(copy)));
  return 0;
}

int Process(const QString& folder, int rounds) {
  const QString longFile = folder + "/avilong_1080p_600s.avi";
  std::printf("making (or reusing) the inputs in %s ...\n", qPrintable(folder));
  const QStringList mpeg4 = {"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-c:a", "libmp3lame", "-b:a", "128k"};
  if (!orv::bench::MakeRepeatedFile(longFile, mpeg4 + QStringList{"-b:v", "13M", "-g", "50"}, 60, 10)) return 1;
  const QStringList many = orv::bench::MakeManyFiles(folder + "/avimany", "avi", mpeg4 + QStringList{"-q:v", "3"}, 100, 3);
  if (many.isEmpty()) return 1;
  return orv::bench::CompareWholeAndMany(folder, "avi", 1, 0, longFile, many, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (mode == orv::bench::kProduceChildMode) return orv::bench::RunProduceChild(argc, argv);
  if (mode == "process") return orv::bench::RunProcessMode(argc, argv, Process);
  orv::bench::ThreeClipJoin setup;
  setup.prefix = "avibench";
  setup.ext = "avi";
  setup.description = "1280x720 MPEG-4 Part 2 with B-frames, MP3";
  setup.codecArgs = kCodecArgs;
  setup.family = 1;
  setup.label = "AVI join producer";
  setup.clip = AviClip;
  setup.precheck = ChooseAvi;
  const bool skipThree = argc > 2 && std::atoi(argv[2]) == 0 && argv[2][0] == '0';
  const int three = skipThree ? 0 : orv::bench::RunThreeClipJoin(argc, argv, setup);
  if (three != 0) return three;
  const int clips = argc > 3 ? std::max(2, std::atoi(argv[3])) : 100;
  return RunManyClips(argc, argv, clips);
}
