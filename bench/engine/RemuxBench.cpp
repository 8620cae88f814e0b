// Stream-copy speed of one large file (at least 1 GB), whole process against
// whole process: the program's production of the whole file, and of its
// middle half, into MKV, TS and MP4 (run by this program as a child process of its own, which probes the
// file as the clip list does and runs the lossless production to its end,
// the staged output's flush to the disk and rename included) against
// `ffmpeg -map 0 -c copy` into the same container followed by a flush of its
// output (file and folder). The Matroska CRC setting is the same on both
// sides: the production writes no CRC elements, ffmpeg is told
// -write_crc32 0. A plain copy of the same bytes (cp), flushed the same way,
// gives the disk's own limit; each whole-file production is also paired with
// it. Per-pair ratios (min/median/max) are printed.
//
//   remux_bench [--input FILE] [--work DIR] [--rounds N] [--only mkv|ts|mp4]
//
// Each container runs N alternated pairs (5 unless given): medians, 95th
// percentiles, the per-pair ratios and the load average are printed.
// With --only one production runs once, for a profiler.
//
//   remux_bench probe-child FILE
//
// probes FILE as the clip list does when it is added and exits (0 when it
// could be probed): a whole process to time against `ffprobe FILE`.
//
// Without --input the program makes its input once with the ffmpeg command
// line and keeps it in the build folder for later runs: a recording of
// ordinary shape, 1080p25 H.264 at about 7 Mbit/s with B-frames (packets of
// about 34 KB, some 30,000 of them per GB) and AAC sound, in MP4: one
// minute encoded, then repeated by stream copy past 1 GB.

#include "bench/WholeProcess.h"
#include "mediainfo/DecoderMemory.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace orv::bench;

constexpr uintmax_t kMinInputBytes = 1000ull * 1000 * 1000;

struct Container {
  const char* ext;
  int family, subType;
  QStringList ffmpegOptions;  // ffmpeg's output options like the production's
};

const std::vector<Container>& Containers() {
  static const std::vector<Container> list = {
      {"mkv", 9, 6, {"-write_crc32", "0"}},
      {"ts", 4, 3, {}},
      {"mp4", 5, 8, {}},
  };
  return list;
}

bool MakeInput(const fs::path& path) {
  std::printf("Making the input %s with ffmpeg ...\n", path.c_str());
  std::fflush(stdout);
  fs::create_directories(path.parent_path());
  const QString piece = QString::fromStdString(path.string() + ".minute.mp4");
  const fs::path tmp = path.string() + ".part.mp4";
  if (!RunTool("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=1920x1080:rate=25,noise=alls=12:allf=t", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-t", "60", "-c:v", "libx264", "-preset",
                                     "veryfast", "-b:v", "7M", "-maxrate", "8M", "-bufsize", "14M", "-g", "50",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", piece}))
    return false;
  // Enough repeats of the minute to pass 1 GB.
  const qint64 pieceBytes = QFileInfo(piece).size();
  const int repeats = pieceBytes > 0 ? int(kMinInputBytes / uintmax_t(pieceBytes)) + 1 : 1;
  const bool ok = RunTool("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y", "-stream_loop",
                                                QString::number(repeats - 1), "-i", piece, "-map", "0", "-c", "copy",
                                                QString::fromStdString(tmp.string())});
  QFile::remove(piece);
  if (!ok) return false;
  fs::rename(tmp, path);
  return true;
}

// The file's length in milliseconds as ffprobe states it; -1 when unknown.
qint64 DurationMs(const QString& file) {
  QProcess p;
  p.start("ffprobe", QStringList{"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
  bool ok = false;
  const double s = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
  return ok ? qint64(s * 1000) : -1;
}

ProcessRun TimePlainCopy(const QString& from, const QString& to) {
  QFile::remove(to);
  return TimeProcess("cp", QStringList{from, to}, to);
}

int Bench(const QStringList& args) {
  QString input, work, only;
  int rounds = 5;
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--input")
      input = args[i + 1];
    else if (args[i] == "--work")
      work = args[i + 1];
    else if (args[i] == "--rounds")
      rounds = std::max(1, args[i + 1].toInt());
    else if (args[i] == "--only")
      only = args[i + 1];
  }
  if (input.isEmpty()) {
    const fs::path made = fs::path(ORV_BENCH_DATA_DIR) / "remux-input-h264-7M.mp4";
    if (!fs::exists(made) && !MakeInput(made)) {
      std::fprintf(stderr, "Could not make the input file.\n");
      return 1;
    }
    input = QString::fromStdString(made.string());
  }
  if (!QFileInfo::exists(input)) {
    std::fprintf(stderr, "No input file %s.\n", qPrintable(input));
    return 1;
  }
  const qint64 bytes = QFileInfo(input).size();
  if (uintmax_t(bytes) < kMinInputBytes) std::printf("Note: the input holds only %lld bytes (less than 1 GB).\n", bytes);
  if (work.isEmpty()) work = QFileInfo(input).absolutePath();
  QDir().mkpath(work);

  if (!only.isEmpty()) {
    for (const Container& c : Containers()) {
      if (only != c.ext) continue;
      const QString out = work + "/remux-bench-ours." + c.ext;
      const ProcessRun run = TimeOurProduction(c.family, c.subType, out, {input});
      std::printf("production -> %s: %s, %lld ms\n", c.ext, run.ms >= 0 ? "done" : "failed", run.ms);
      QFile::remove(out);
      return run.ms >= 0 ? 0 : 1;
    }
    std::fprintf(stderr, "--only takes mkv, ts or mp4.\n");
    return 64;
  }

  std::printf("Input: %s (%.1f MB)\n", qPrintable(input), double(bytes) / 1e6);
  // Every run reads the input from the page cache: one read before the first.
  TimePlainCopy(input, work + "/remux-bench-copy.bin");
  std::vector<qint64> copies;
  for (int r = 0; r < rounds; ++r) copies.push_back(TimePlainCopy(input, work + "/remux-bench-copy.bin").ms);
  QFile::remove(work + "/remux-bench-copy.bin");
  const qint64 copyMs = Median(copies);
  std::printf("plain copy (cp, flushed): median %lld ms, %.0f MB/s\n\n", copyMs,
              copyMs > 0 ? double(bytes) / 1e3 / double(copyMs) : 0.0);
  // The middle half: from a quarter to three quarters of the length.
  const qint64 lengthMs = DurationMs(input);
  const qint64 cutStart = lengthMs / 4, cutEnd = lengthMs * 3 / 4;
  const QString middle = input + QString("@%1,%2").arg(cutStart).arg(cutEnd);
  const auto seconds = [](qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 3); };
  int status = 0;
  for (const Container& c : Containers()) {
    const QString ours = work + "/remux-bench-ours." + c.ext;
    const QString theirs = work + "/remux-bench-ffmpeg." + c.ext;
    const QString copy = work + "/remux-bench-copy.bin";
    const auto whole = [&] { return TimeOurProduction(c.family, c.subType, ours, {input}); };
    status |= CompareProcesses(qPrintable(QString("whole file -> %1").arg(c.ext)), rounds, whole, [&] {
      return TimeFfmpegFlushed(QStringList{"-i", input, "-map", "0", "-c", "copy"} + c.ffmpegOptions, theirs);
    });
    status |= CompareProcesses(qPrintable(QString("whole file -> %1 against a plain copy").arg(c.ext)), rounds, whole,
                               [&] { return TimePlainCopy(input, copy); }, "cp");
    if (lengthMs > 0)
      status |= CompareProcesses(
          qPrintable(QString("middle half (%1-%2 s) -> %3").arg(seconds(cutStart), seconds(cutEnd)).arg(c.ext)), rounds,
          [&] { return TimeOurProduction(c.family, c.subType, ours, {middle}); },
          [&] {
            return TimeFfmpegFlushed(QStringList{"-ss", seconds(cutStart), "-to", seconds(cutEnd), "-i", input, "-map",
                                                 "0", "-c", "copy"} +
                                         c.ffmpegOptions,
                                     theirs);
          });
    QFile::remove(ours);
    QFile::remove(theirs);
    QFile::remove(copy);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !std::strcmp(argv[1], "probe-child")) {
    QCoreApplication app(argc, argv);
    orv::KsMediaInfo info;
    return orv::ProbeMediaFile(QString::fromLocal8Bit(argv[2]), &info, nullptr) ? 0 : 3;
  }
  if (argc > 1 && !std::strcmp(argv[1], kProduceChildMode)) {
    // The child runs the production as the program does, with its start-up
    // settings.
    orv::KeepDecoderMemoryForReuse();
    return RunProduceChild(argc, argv);
  }
  QCoreApplication app(argc, argv);
  return Bench(app.arguments());
}
