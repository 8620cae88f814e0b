// MP4 join benchmarks: the MP4 join producer against ffmpeg with -c copy on
// the same input, and against a plain copy (the disk's limit), in one run.
//
//   mp4_join_bench [work folder] [seconds per clip]          three clips
//   mp4_join_bench whole [work folder] [seconds]             one whole file
//   mp4_join_bench hundred [work folder] [seconds, >= 200]   100 clips of one file
//   mp4_join_bench writes [work folder] [MiB]                write() piece sizes
//   mp4_join_bench process [work folder] [rounds]            whole processes
//
// The inputs are H.264/AAC MP4 files with B-frames made by the ffmpeg program
// (kept in the work folder for later runs, never committed).
// - three: two cut clips and one whole clip, against ffmpeg's concat demuxer.
// - whole: one file (1080p, about 1 GB for 600 s) joined whole, against
//   `ffmpeg -i file -map 0 -c copy`.
// - hundred: 100 consecutive ranges of one file, against ffmpeg's concat
//   demuxer with the same 100 ranges and against one clip of the same total
//   length (the per-clip cost is the difference).
// - writes: the time to write the same bytes in pieces of 64 KiB to 4 MiB,
//   starting on a page boundary or inside a page, which chooses the MP4
//   writer's largest write and where its pieces start.
// - process: whole process against whole process (see WholeProcess.h): a
//   1080p file of about 1 GB joined whole against `ffmpeg -c copy`, and 100
//   different 3 s files against ffmpeg's concat demuxer, both outputs flushed
//   to the disk; medians, 95th percentiles and the load average.
// Times against ffmpeg are also set against its fixed cost (see
// BenchTools.h).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "bench/BenchTools.h"
#include "bench/WholeProcess.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "testsupport/ProbedClip.h"

namespace {

constexpr int kFamilyMp4 = 5;
constexpr int kSubTypeMp4 = 8;

// A clip item as the clip list makes it from the MP4 prober's information.
orv::SClipItem* Mp4Clip(const QString& path, int32_t start, int32_t end) {
  orv::KsMediaInfo info;
  if (!orv::ProbeMediaFile(path, &info, nullptr) || info.MediaL != orv::kProberMp4) return nullptr;
  return orv::test::ClipFromInfo(path, info, start, end);
}

bool MakeLongFile(const QString& path, int seconds) {
  if (QFileInfo(path).size() > 0) return true;
  const QString d = QString::number(seconds);
  return orv::bench::RunTool(
      "ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=" + d,
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264",
                 "-preset", "ultrafast", "-b:v", "13M", "-bf", "2", "-g", "50", "-keyint_min", "50",
                 "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest", path});
}

using orv::bench::Ratio;

// Median of n runs of f (each answering ms, or -1 on failure).
qint64 Median(int n, const std::function<qint64()>& f) {
  std::vector<qint64> t;
  for (int i = 0; i < n; ++i) {
    const qint64 ms = f();
    if (ms < 0) return -1;
    t.push_back(ms);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

qint64 ProducerMs(orv::SClipList* list, const QString& out) {
  const orv::bench::JoinRun run = orv::bench::JoinWithProducer(list, out, kFamilyMp4, kSubTypeMp4);
  if (!run.ok) {
    for (const auto& line : run.log) std::fprintf(stderr, "  %s\n", qPrintable(line));
    return -1;
  }
  return run.ms;
}

int Whole(const QString& folder, int seconds) {
  const QString src = folder + "/mp4whole_" + QString::number(seconds) + ".mp4";
  std::printf("making a %d s 1080p H.264/AAC file in %s ...\n", seconds, qPrintable(folder));
  if (!MakeLongFile(src, seconds)) return 1;
  std::printf("input: %.0f MiB\n", double(QFileInfo(src).size()) / 1048576.0);
  orv::bench::PlainCopy({src}, folder);
  const qint64 copyMs = Median(3, [&] { return orv::bench::PlainCopy({src}, folder); });
  orv::SClipList list;
  orv::SClipItem* clip = Mp4Clip(src, 0, -1);
  if (!clip) return 1;
  list.Add(clip);
  const QString out = folder + "/whole_producer.mp4";
  const qint64 ours = Median(3, [&] { return ProducerMs(&list, out); });
  const QStringList args{"-i", src, "-map", "0", "-c", "copy"};
  const qint64 ff = Median(3, [&] { return orv::bench::TimeFfmpeg(args, folder + "/whole_ffmpeg.mp4"); });
  const qint64 fixed = Median(3, [&] {
    return orv::bench::TimeFfmpeg(args + orv::bench::FfmpegFixedCostOptions(), folder + "/whole_ffmpeg_fixed.mp4");
  });
  if (ours < 0 || ff < 0 || fixed < 0) return 2;
  constexpr int kWidth = 38;
  const auto label = [](const char* text) { return QString(text).leftJustified(kWidth).toUtf8(); };
  std::printf("medians of 3 runs\n");
  std::printf("%s%lld ms\n", label("plain copy:").constData(), static_cast<long long>(copyMs));
  std::printf("%s%lld ms\n", label("ffmpeg -c copy:").constData(), static_cast<long long>(ff));
  std::printf("%s%lld ms\n", label("MP4 join producer:").constData(), static_cast<long long>(ours));
  orv::bench::PrintAgainstFfmpeg("", ours, ff, fixed, kWidth);
  std::printf("%s%.2f\n", label("ratio ours / plain copy:").constData(), Ratio(ours, copyMs));
  return 0;
}

int Hundred(const QString& folder, int seconds) {
  seconds = std::max(seconds, 200);
  const QString src = folder + "/mp4whole_" + QString::number(seconds) + ".mp4";
  std::printf("making a %d s 1080p H.264/AAC file in %s ...\n", seconds, qPrintable(folder));
  if (!MakeLongFile(src, seconds)) return 1;
  // 100 ranges of one second, each starting on a key (every 2 s) as marks
  // on keys make them, and one clip as long as all of them.
  orv::SClipList hundred, one;
  QString concat;
  for (int i = 0; i < 100; ++i) {
    const int from = 2000 * i;
    const int to = from + 1000;
    orv::SClipItem* c = Mp4Clip(src, from, to);
    if (!c) return 1;
    hundred.Add(c);
    concat += "file '" + src + "'\ninpoint " + QString::number(from / 1000.0) + "\noutpoint " +
              QString::number(to / 1000.0) + "\n";
  }
  const int totalMs = 100 * 1000;
  orv::SClipItem* whole = Mp4Clip(src, 0, totalMs);
  if (!whole) return 1;
  one.Add(whole);
  orv::bench::PlainCopy({src}, folder);
  // The two joins take turns, so that a change in the machine's load
  // between them does not show as a cost of the clips.
  constexpr int kRuns = 5;
  std::vector<qint64> hundredRuns, oneRuns;
  for (int run = 0; run < kRuns; ++run) {
    hundredRuns.push_back(ProducerMs(&hundred, folder + "/hundred_producer.mp4"));
    oneRuns.push_back(ProducerMs(&one, folder + "/one_producer.mp4"));
    if (hundredRuns.back() < 0 || oneRuns.back() < 0) return 2;
  }
  const qint64 ours = orv::bench::Median(hundredRuns);
  const qint64 oneClip = orv::bench::Median(oneRuns);
  const auto concatMs = [&](const QString& out, const QStringList& options) -> qint64 {
    bool ok = false;
    const qint64 ms = orv::bench::JoinWithFfmpeg(folder, concat, out, &ok, options);
    return ok ? ms : -1;
  };
  const qint64 ff = Median(3, [&] { return concatMs(folder + "/hundred_ffmpeg.mp4", {}); });
  const qint64 fixed = Median(
      3, [&] { return concatMs(folder + "/hundred_ffmpeg_fixed.mp4", orv::bench::FfmpegFixedCostOptions()); });
  if (ours < 0 || oneClip < 0 || ff < 0 || fixed < 0) return 2;
  constexpr int kWidth = 48;
  const auto label = [](const char* text) { return QString(text).leftJustified(kWidth).toUtf8(); };
  std::printf("100 clips, %d s in all; medians of %d runs (ffmpeg: 3)\n", totalMs / 1000, kRuns);
  std::printf("%s%lld ms\n", label("ffmpeg concat -c copy:").constData(), static_cast<long long>(ff));
  std::printf("%s%lld ms\n", label("MP4 join, one clip as long:").constData(), static_cast<long long>(oneClip));
  std::printf("%s%lld ms\n", label("MP4 join, 100 clips:").constData(), static_cast<long long>(ours));
  orv::bench::PrintAgainstFfmpeg(", 100 clips", ours, ff, fixed, kWidth);
  std::printf("%s%.2f\n", label("ratio 100 clips / one clip:").constData(), Ratio(ours, oneClip));
  return 0;
}

int Writes(const QString& folder, int mib) {
  const size_t total = size_t(std::max(mib, 64)) << 20;
  std::vector<uint8_t> data(size_t(4) << 20, 0x5A);
  const QString path = folder + "/writes.bin";
  std::printf("writing %zu MiB in pieces of each size, starting on a page or 2048 bytes into one;\n"
              "best of 3 (wall, and the system time of the writes)\n",
              total >> 20);
  const auto cpuSystemMs = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_stime.tv_sec) * 1000 + u.ru_stime.tv_usec / 1000;
  };
  for (const size_t piece : {size_t(64) << 10, size_t(256) << 10, size_t(1) << 20, size_t(4) << 20}) {
    for (const size_t shift : {size_t(0), size_t(2048)}) {
      qint64 best = -1, bestSystem = -1;
      for (int run = 0; run < 3; ++run) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        QElapsedTimer timer;
        timer.start();
        const qint64 system0 = cpuSystemMs();
        bool ok = shift == 0 || ::write(fd, data.data(), shift) == ssize_t(shift);
        for (size_t done = 0; done < total && ok; done += piece) ok = ::write(fd, data.data(), piece) == ssize_t(piece);
        const qint64 system = cpuSystemMs() - system0;
        ::close(fd);
        if (!ok) return 1;
        const qint64 ms = timer.elapsed();
        if (best < 0 || ms < best) best = ms;
        if (bestSystem < 0 || system < bestSystem) bestSystem = system;
      }
      std::printf("%5zu KiB pieces, %s: %lld ms, system %lld ms\n", piece >> 10,
                  shift == 0 ? "on a page  " : "inside one", static_cast<long long>(best),
                  static_cast<long long>(bestSystem));
    }
  }
  QFile::remove(path);
  return 0;
}

const QStringList kH264Args = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p",
                                "-c:a", "aac", "-b:a", "128k"};

int Process(const QString& folder, int rounds) {
  const QString longFile = folder + "/mp4long_1080p_600s.mp4";
  std::printf("making (or reusing) the inputs in %s ...\n", qPrintable(folder));
  if (!orv::bench::MakeRepeatedFile(longFile, kH264Args + QStringList{"-b:v", "13M", "-g", "50"}, 60, 10)) return 1;
  const QStringList many = orv::bench::MakeManyFiles(folder + "/mp4many", "mp4", kH264Args, 100, 3);
  if (many.isEmpty()) return 1;
  return orv::bench::CompareWholeAndMany(folder, "mp4", kFamilyMp4, kSubTypeMp4, longFile, many, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (mode == orv::bench::kProduceChildMode) return orv::bench::RunProduceChild(argc, argv);
  if (mode == "process") return orv::bench::RunProcessMode(argc, argv, Process);
  if (mode == "whole" || mode == "hundred" || mode == "writes") {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    QDir().mkpath(folder);
    const int n = argc > 3 ? std::atoi(argv[3]) : 0;
    if (mode == "whole") return Whole(folder, n > 0 ? n : 600);
    if (mode == "hundred") return Hundred(folder, n > 0 ? n : 200);
    return Writes(folder, n > 0 ? n : 1024);
  }
  orv::bench::ThreeClipJoin setup;
  setup.prefix = "mp4bench";
  setup.ext = "mp4";
  setup.description = "1280x720 H.264 with B-frames, AAC";
  setup.codecArgs = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "50", "-keyint_min", "50",
                    "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"};
  setup.family = kFamilyMp4;
  setup.subType = kSubTypeMp4;
  setup.label = "MP4 join producer";
  setup.clip = Mp4Clip;
  return orv::bench::RunThreeClipJoin(argc, argv, setup);
}
