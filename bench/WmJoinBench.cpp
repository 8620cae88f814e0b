// WMV joins: the Windows Media join producer against ffmpeg's concat
// demuxer with -c copy on the same clips, in one run.
//
//   wm_join_bench [work folder] [seconds per clip] [runs]
//
// First three clips: makes three WMV clips (wmv2 video, wmav2 audio) with
// the ffmpeg program (kept in the work folder for later runs), joins two
// cut clips and one whole clip and prints the times and the ratios, also
// against a plain copy of the three files (the disk's limit).
//
// Then 100 clips of one file: one 100 s WMV with a key frame every second
// cut into 100 clips of 1 s that follow each other (each from its key frame), against the same list in
// ffmpeg's concat demuxer, and against one clip of the whole file (what the
// 100 clips cost beyond their length). Each contender runs `runs` times
// (3 unless given); the medians are printed. ffmpeg's times are also set
// against its fixed cost (see BenchTools.h).

#include <algorithm>

#include "bench/BenchTools.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "testsupport/ProbedClip.h"

namespace {

constexpr int kFamilyWm = 2;

orv::SClipItem* WmClip(const QString& path, int32_t start, int32_t end) {
  orv::KsMediaInfo info;
  if (!orv::ProbeMediaFile(path, &info, nullptr) || info.MediaL != orv::kProberWm) return nullptr;
  return orv::test::ClipFromInfo(path, info, start, end);
}

int RunHundredClips(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  QTemporaryDir temp;
  const QString folder = args.size() > 1 ? args[1] : temp.path();
  const int runs = args.size() > 3 ? std::max(args[3].toInt(), 1) : 3;
  constexpr int kClips = 100;
  constexpr int kClipSeconds = 1;
  const int seconds = kClips * kClipSeconds;
  const QString file = folder + "/wmbench_one_" + QString::number(seconds) + ".wmv";
  std::printf("\nmaking one %d s clip (1280x720 wmv2, wmav2, a key frame every second) in %s ...\n", seconds,
              qPrintable(folder));
  if (QFileInfo(file).size() == 0 &&
      !orv::bench::RunTool("ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "testsrc2=size=1280x720:rate=25:duration=" + QString::number(seconds), "-f",
                                      "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100:duration=" + QString::number(seconds),
                                      "-c:v", "wmv2", "-b:v", "4M", "-g", "25", "-c:a", "wmav2", "-b:a", "128k",
                                      "-shortest", file})) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  orv::SClipList hundred, whole;
  QString listText;
  for (int i = 0; i < kClips; ++i) {
    // The key frames lie a little after each whole second (ASF times
    // start after 0); 100 ms past the second each clip starts on its own.
    const int start = i * kClipSeconds * 1000 + 100, end = start + kClipSeconds * 1000;
    orv::SClipItem* clip = WmClip(file, start, end);
    if (!clip) {
      std::fprintf(stderr, "the clip could not be probed\n");
      return 1;
    }
    hundred.Add(clip);
    listText += "file '" + file + "'\ninpoint " + QString::number(start / 1000.0) + "\noutpoint " +
                QString::number(end / 1000.0) + "\n";
  }
  orv::SClipItem* all = WmClip(file, 100, seconds * 1000 + 100);
  if (!all) return 1;
  whole.Add(all);
  orv::bench::PlainCopy({file}, folder);  // into the page cache

  std::vector<qint64> ours, ffmpeg, fixed, one;
  for (int r = 0; r < runs; ++r) {
    const orv::bench::JoinRun a = orv::bench::JoinWithProducer(&hundred, folder + "/joined100_producer.wmv",
                                                                kFamilyWm, 0);
    const orv::bench::JoinRun b = orv::bench::JoinWithProducer(&whole, folder + "/joined1_producer.wmv", kFamilyWm, 0);
    bool ffOk = false, fixedOk = false;
    const qint64 f = orv::bench::JoinWithFfmpeg(folder, listText, folder + "/joined100_ffmpeg.wmv", &ffOk);
    const qint64 c = orv::bench::JoinWithFfmpeg(folder, listText, folder + "/joined100_ffmpeg_fixed.wmv", &fixedOk,
                                                orv::bench::FfmpegFixedCostOptions());
    if (!a.ok || !b.ok || !ffOk || !fixedOk) {
      std::fprintf(stderr, "a join failed\n");
      for (const auto& line : a.log) std::fprintf(stderr, "  %s\n", qPrintable(line));
      return 2;
    }
    ours.push_back(a.ms);
    one.push_back(b.ms);
    ffmpeg.push_back(f);
    fixed.push_back(c);
  }
  using orv::bench::Median;
  const qint64 oursMs = Median(ours), oneMs = Median(one), ffMs = Median(ffmpeg), fixedMs = Median(fixed);
  constexpr int kWidth = 48;
  const auto label = [](const char* text) { return QString(text).leftJustified(kWidth).toUtf8(); };
  std::printf("medians of %d runs:\n", runs);
  std::printf("%s%lld ms\n", label("ffmpeg concat -c copy, 100 clips:").constData(), static_cast<long long>(ffMs));
  std::printf("%s%lld ms\n", label("WM join producer, 100 clips:").constData(), static_cast<long long>(oursMs));
  std::printf("%s%lld ms\n", label("WM join producer, 1 whole clip:").constData(), static_cast<long long>(oneMs));
  orv::bench::PrintAgainstFfmpeg(", 100 clips", oursMs, ffMs, fixedMs, kWidth);
  std::printf("%s%.2f\n", label("ratio ours 100 clips / ours 1 clip:").constData(),
              orv::bench::Ratio(oursMs, oneMs));
  std::printf("%s%.1f ms\n", label("cost per clip beyond one clip:").constData(), double(oursMs - oneMs) / kClips);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orv::bench::ThreeClipJoin setup;
  setup.prefix = "wmbench";
  setup.ext = "wmv";
  setup.description = "1280x720 wmv2, wmav2";
  setup.codecArgs = {"-c:v", "wmv2", "-b:v", "4M", "-g", "50", "-c:a", "wmav2", "-b:a", "128k"};
  setup.sampleRate = 44100;
  setup.firstStartMs = 2000;  // on a key frame (every 2 s), as the producer's starts are
  setup.family = kFamilyWm;
  setup.label = "WM join producer";
  setup.clip = WmClip;
  const int three = orv::bench::RunThreeClipJoin(argc, argv, setup);
  if (three != 0) return three;
  return RunHundredClips(argc, argv);
}
