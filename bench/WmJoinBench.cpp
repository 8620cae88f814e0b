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
// cut into 100 clips that follow each other, each from its key frame to
// just before the next one, so that together they hold the samples of one
// clip of the whole file. They are joined against the same list in
// ffmpeg's concat demuxer and against that one clip (what the 100 clips
// cost beyond their length). The earlier list, 100 clips of 1 s that each
// run 54 ms into the next (and so write 100 key frames twice, 11 % more
// data), is timed too. Each contender runs `runs` times (3 unless given);
// the medians are printed. ffmpeg's times are also set against its fixed
// cost (see BenchTools.h).

#include <algorithm>

#include "bench/BenchTools.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "platform/asf/WmObjects.h"
#include "testsupport/ProbedClip.h"

namespace {

constexpr int kFamilyWm = 2;

orv::SClipItem* WmClip(const QString& path, int32_t start, int32_t end) {
  orv::KsMediaInfo info;
  if (!orv::ProbeMediaFile(path, &info, nullptr) || info.MediaL != orv::kProberWm) return nullptr;
  return orv::test::ClipFromInfo(path, info, start, end);
}

// The times (ms) of the video stream's clean points, as the join's reader
// reads them.
std::vector<int32_t> CleanPointTimes(const QString& path) {
  std::vector<int32_t> times;
  orv::IWMSyncReader* reader = nullptr;
  if (orv::FAILED(orv::KestWmCreateSyncReader(nullptr, 0, &reader))) return times;
  const std::u16string name = path.toStdU16String();
  if (orv::SUCCEEDED(reader->Open(name.c_str()))) {
    for (;;) {
      orv::INSSBuffer* sample = nullptr;
      orv::QWORD time = 0, duration = 0;
      orv::DWORD flags = 0, output = 0;
      orv::WORD stream = 0;
      if (orv::FAILED(reader->GetNextSample(0, &sample, &time, &duration, &flags, &output, &stream))) break;
      orv::DWORD length = 0;
      sample->GetLength(&length);
      sample->Release();
      // The video stream is the one of the large samples.
      if ((flags & orv::WM_SF_CLEANPOINT) && length > 4096) times.push_back(int32_t(time / 10000));
    }
  }
  reader->Release();
  return times;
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
  // The whole clip and the last of the 100 end here.
  const int wholeStart = 100, wholeEnd = seconds * 1000 + 100;
  const std::vector<int32_t> keys = CleanPointTimes(file);
  if (int(keys.size()) < kClips) {
    std::fprintf(stderr, "the clip has %d clean points, not %d\n", int(keys.size()), kClips);
    return 1;
  }
  orv::SClipList hundred, overlapping, whole;
  QString listText;
  for (int i = 0; i < kClips; ++i) {
    // Each clip starts 50 ms after its clean point (the join moves it back
    // onto it) and ends 1 ms before the next clip's clean point.
    const int start = i == 0 ? wholeStart : keys[size_t(i)] + 50;
    const int end = i + 1 < kClips ? keys[size_t(i) + 1] - 1 : wholeEnd;
    // The earlier list: the key frames lie a little after each whole
    // second, and each clip starts 100 ms past its second and lasts 1 s.
    const int earlierStart = i * kClipSeconds * 1000 + 100, earlierEnd = earlierStart + kClipSeconds * 1000;
    orv::SClipItem* clip = WmClip(file, start, end);
    orv::SClipItem* earlier = WmClip(file, earlierStart, earlierEnd);
    if (!clip || !earlier) {
      std::fprintf(stderr, "the clip could not be probed\n");
      return 1;
    }
    hundred.Add(clip);
    overlapping.Add(earlier);
    listText += "file '" + file + "'\ninpoint " + QString::number(start / 1000.0) + "\noutpoint " +
                QString::number(end / 1000.0) + "\n";
  }
  orv::SClipItem* all = WmClip(file, wholeStart, wholeEnd);
  if (!all) return 1;
  whole.Add(all);
  orv::bench::PlainCopy({file}, folder);  // into the page cache

  std::vector<qint64> ours, ffmpeg, fixed, one, earlier, oursCpu, oneCpu, earlierCpu;
  qint64 oursBytes = 0, oneBytes = 0, earlierBytes = 0;
  for (int r = 0; r < runs; ++r) {
    // Our three joins take turns at going first (after ffmpeg's writes).
    orv::bench::JoinRun a, b, e;
    for (int k = 0; k < 3; ++k) {
      switch ((r + k) % 3) {
        case 0:
          a = orv::bench::JoinWithProducer(&hundred, folder + "/joined100_producer.wmv", kFamilyWm, 0);
          break;
        case 1:
          b = orv::bench::JoinWithProducer(&whole, folder + "/joined1_producer.wmv", kFamilyWm, 0);
          break;
        default:
          e = orv::bench::JoinWithProducer(&overlapping, folder + "/joined100_overlapping_producer.wmv", kFamilyWm,
                                           0);
          break;
      }
    }
    bool ffOk = false, fixedOk = false;
    const qint64 f = orv::bench::JoinWithFfmpeg(folder, listText, folder + "/joined100_ffmpeg.wmv", &ffOk);
    const qint64 c = orv::bench::JoinWithFfmpeg(folder, listText, folder + "/joined100_ffmpeg_fixed.wmv", &fixedOk,
                                                orv::bench::FfmpegFixedCostOptions());
    if (!a.ok || !b.ok || !e.ok || !ffOk || !fixedOk) {
      std::fprintf(stderr, "a join failed\n");
      for (const auto& line : a.log) std::fprintf(stderr, "  %s\n", qPrintable(line));
      return 2;
    }
    ours.push_back(a.ms);
    one.push_back(b.ms);
    earlier.push_back(e.ms);
    oursCpu.push_back(a.cpuMs);
    oneCpu.push_back(b.cpuMs);
    earlierCpu.push_back(e.cpuMs);
    ffmpeg.push_back(f);
    fixed.push_back(c);
  }
  oursBytes = QFileInfo(folder + "/joined100_producer.wmv").size();
  oneBytes = QFileInfo(folder + "/joined1_producer.wmv").size();
  earlierBytes = QFileInfo(folder + "/joined100_overlapping_producer.wmv").size();
  using orv::bench::Median;
  const qint64 oursMs = Median(ours), oneMs = Median(one), ffMs = Median(ffmpeg), fixedMs = Median(fixed);
  const qint64 earlierMs = Median(earlier);
  constexpr int kWidth = 48;
  const auto label = [](const char* text) { return QString(text).leftJustified(kWidth).toUtf8(); };
  std::printf("medians of %d runs:\n", runs);
  std::printf("%s%lld ms\n", label("ffmpeg concat -c copy, 100 clips:").constData(), static_cast<long long>(ffMs));
  std::printf("%s%lld ms, CPU %lld ms (%lld bytes)\n", label("WM join producer, 100 clips:").constData(),
              static_cast<long long>(oursMs), static_cast<long long>(Median(oursCpu)),
              static_cast<long long>(oursBytes));
  std::printf("%s%lld ms, CPU %lld ms (%lld bytes)\n", label("WM join producer, 1 whole clip:").constData(),
              static_cast<long long>(oneMs), static_cast<long long>(Median(oneCpu)), static_cast<long long>(oneBytes));
  orv::bench::PrintAgainstFfmpeg(", 100 clips", oursMs, ffMs, fixedMs, kWidth);
  std::printf("%s%.2f\n", label("ratio ours 100 clips / ours 1 clip:").constData(),
              orv::bench::Ratio(oursMs, oneMs));
  std::printf("%s%.2f\n", label("ratio of CPU times, 100 clips / 1 clip:").constData(),
              orv::bench::Ratio(Median(oursCpu), Median(oneCpu)));
  std::printf("%s%.2f ms\n", label("cost per clip beyond one clip:").constData(), double(oursMs - oneMs) / kClips);
  std::printf("%s%lld ms, CPU %lld ms (%lld bytes)\n", label("WM join producer, 100 overlapping 1 s clips:").constData(),
              static_cast<long long>(earlierMs), static_cast<long long>(Median(earlierCpu)),
              static_cast<long long>(earlierBytes));
  std::printf("%s%.2f\n", label("ratio overlapping 100 clips / ours 1 clip:").constData(),
              orv::bench::Ratio(earlierMs, oneMs));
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
