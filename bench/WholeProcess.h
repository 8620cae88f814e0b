#pragma once
// Whole process against whole process: our production runs in a child
// process of the benchmark (the benchmark program started again in its
// "produce-child" mode), which probes its files as the clip list does when
// they are added and then runs the production request to its end, the
// staged output's flush to the disk and rename included. ffmpeg runs as a
// child too, and its output is then flushed the same way (the file, then
// its folder), inside the timed span. The two contenders take turns, so a
// change in the machine's load falls on both; medians, 95th percentiles,
// the per-pair ratios (min/median/max) and the load average are printed.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/BenchTools.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "testsupport/ProbedClip.h"

namespace orv::bench {

inline constexpr const char* kProduceChildMode = "produce-child";

// The child's side:
//   <bench> produce-child <family> <sub-type> <output> <file>[@start,end]...
// Each file becomes one clip: whole, or from start to end (ms; end -1 for the
// end of the file). Exit code 0 on success.
inline int RunProduceChild(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 6) return 64;
  const int family = args[2].toInt();
  const int subType = args[3].toInt();
  const QString out = args[4];
  QElapsedTimer timer;
  timer.start();
  orv::SClipList list;
  for (int i = 5; i < args.size(); ++i) {
    QString path = args[i];
    int32_t start = 0, end = -1;
    if (const qsizetype at = path.lastIndexOf('@'); at > 0) {
      const QStringList range = path.mid(at + 1).split(',');
      start = range.value(0).toInt();
      end = range.value(1).toInt();
      path = path.left(at);
    }
    orv::KsMediaInfo info;
    if (!orv::ProbeMediaFile(path, &info, nullptr)) {
      std::fprintf(stderr, "cannot probe %s\n", qPrintable(path));
      return 3;
    }
    list.Add(orv::test::ClipFromInfo(path, info, start, end));
  }
  const qint64 probeMs = timer.elapsed();
  const JoinRun run = JoinWithProducer(&list, out, family, subType);
  if (!run.ok) {
    for (const auto& line : run.log) std::fprintf(stderr, "  %s\n", qPrintable(line));
    return 2;
  }
  // The split of the child's time, for the parent's summary.
  const QByteArray split = qgetenv("ORV_BENCH_SPLIT");
  if (!split.isEmpty()) {
    QFile f(QFile::decodeName(split));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      f.write(QByteArray::number(probeMs) + ' ' + QByteArray::number(run.ms) + '\n');
  }
  return 0;
}

// Flushes a file and its folder to the disk, as the production does with its
// output. False when the file cannot be opened or flushed.
// The "process" mode of a join benchmark: its work folder (argument 2, a
// temporary one when none is given) and its round count (argument 3, 9 when
// none is given) handed to `run`.
inline int RunProcessMode(int argc, char** argv, const std::function<int(const QString& folder, int rounds)>& run) {
  QCoreApplication app(argc, argv);
  QTemporaryDir temp;
  const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
  QDir().mkpath(folder);
  return run(folder, argc > 3 ? std::max(1, std::atoi(argv[3])) : 9);
}

inline bool FlushToDisk(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok;
}

struct ProcessRun {
  qint64 ms = -1;      // wall time; -1 on failure
  qint64 cpuMs = 0;    // user + system time of the child
  qint64 sysMs = 0;    // system time of the child
  qint64 probeMs = -1;    // our child: probing the files as the clip list does
  qint64 produceMs = -1;  // our child: the production request, flush and rename included
};

inline qint64 ChildrenMs(bool systemOnly) {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const auto ms = [](const timeval& t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
  return systemOnly ? ms(u.ru_stime) : ms(u.ru_utime) + ms(u.ru_stime);
}

// Runs program with args; when flushOut is set, flushes that file to the disk
// after the program ended, inside the timed span.
inline ProcessRun TimeProcess(const QString& program, const QStringList& args, const QString& flushOut = {}) {
  ProcessRun run;
  const qint64 cpu0 = ChildrenMs(false), sys0 = ChildrenMs(true);
  QElapsedTimer timer;
  timer.start();
  bool ok = RunTool(program, args);
  if (ok && !flushOut.isEmpty()) ok = FlushToDisk(flushOut);
  const qint64 ms = timer.elapsed();
  run.cpuMs = ChildrenMs(false) - cpu0;
  run.sysMs = ChildrenMs(true) - sys0;
  if (ok) run.ms = ms;
  return run;
}

// Our production of `files` (each whole) into `out`, in a child process.
inline ProcessRun TimeOurProduction(int family, int subType, const QString& out, const QStringList& files) {
  QFile::remove(out);
  const QString split = out + ".split";
  QFile::remove(split);
  qputenv("ORV_BENCH_SPLIT", QFile::encodeName(split));
  const QStringList args = QStringList{kProduceChildMode, QString::number(family), QString::number(subType), out} + files;
  ProcessRun run = TimeProcess(QCoreApplication::applicationFilePath(), args);
  QFile f(split);
  if (f.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> parts = f.readAll().trimmed().split(' ');
    if (parts.size() == 2) {
      run.probeMs = parts[0].toLongLong();
      run.produceMs = parts[1].toLongLong();
    }
  }
  f.remove();
  return run;
}

// ffmpeg with `args` writing `out`, then flushed to the disk.
inline ProcessRun TimeFfmpegFlushed(const QStringList& args, const QString& out) {
  QFile::remove(out);
  return TimeProcess("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error"} + args + QStringList{out}, out);
}

inline qint64 Percentile(std::vector<qint64> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = size_t(std::ceil(p * double(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

inline void PrintLoad(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// The spread of per-pair ratios: "min/median/max".
inline QByteArray PairRatioSpread(std::vector<double> ratios) {
  if (ratios.empty()) return "-";
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  return QByteArray::number(ratios.front(), 'f', 2) + '/' + QByteArray::number(median, 'f', 2) + '/' +
         QByteArray::number(ratios.back(), 'f', 2);
}

// Runs both contenders `rounds` times in turn (which goes first alternates)
// and prints the figures. Answers 0, or 2 when a run failed.
inline int CompareProcesses(const char* title, int rounds, const std::function<ProcessRun()>& ours,
                            const std::function<ProcessRun()>& ffmpeg, const char* anchor = "ffmpeg") {
  std::vector<qint64> a, b, aCpu, bCpu, aSys, bSys, aProbe, aProduce;
  std::vector<double> pairRatios;
  PrintLoad("before");
  for (int r = 0; r < rounds; ++r) {
    ProcessRun x, y;
    if (r % 2 == 0) {
      x = ours();
      y = ffmpeg();
    } else {
      y = ffmpeg();
      x = ours();
    }
    if (x.ms < 0 || y.ms < 0) {
      std::fprintf(stderr, "%s: a run failed (ours %lld ms, %s %lld ms)\n", title, static_cast<long long>(x.ms),
                   anchor, static_cast<long long>(y.ms));
      return 2;
    }
    a.push_back(x.ms);
    b.push_back(y.ms);
    aCpu.push_back(x.cpuMs);
    bCpu.push_back(y.cpuMs);
    aSys.push_back(x.sysMs);
    aProbe.push_back(x.probeMs);
    aProduce.push_back(x.produceMs);
    bSys.push_back(y.sysMs);
    pairRatios.push_back(y.ms > 0 ? double(x.ms) / double(y.ms) : 0.0);
  }
  std::printf("%s: %d alternated pairs, whole processes, output flushed to the disk on both sides\n", title, rounds);
  std::printf("  %-10s median %6lld ms  p95 %6lld ms  cpu median %6lld ms  system median %6lld ms\n", "ours",
              static_cast<long long>(Median(a)), static_cast<long long>(Percentile(a, 0.95)),
              static_cast<long long>(Median(aCpu)), static_cast<long long>(Median(aSys)));
  std::printf("  %-10s median %6lld ms  p95 %6lld ms  cpu median %6lld ms  system median %6lld ms\n", anchor,
              static_cast<long long>(Median(b)), static_cast<long long>(Percentile(b, 0.95)),
              static_cast<long long>(Median(bCpu)), static_cast<long long>(Median(bSys)));
  if (Median(aProbe) >= 0)
    std::printf("  ours inside: probing the files as the clip list does %lld ms, the production %lld ms (medians)\n",
                static_cast<long long>(Median(aProbe)), static_cast<long long>(Median(aProduce)));
  std::printf("  ratio ours / %s per pair (min/median/max) %s; of the p95s %.2f\n", anchor,
              PairRatioSpread(pairRatios).constData(), Ratio(Percentile(a, 0.95), Percentile(b, 0.95)));
  PrintLoad("after");
  return 0;
}

// A long file made quickly: `pieceSeconds` of 1080p test picture and tone
// encoded once with `codecArgs`, then repeated by stream copy `repeats`
// times. Kept in the folder for later runs.
inline bool MakeRepeatedFile(const QString& path, const QStringList& codecArgs, int pieceSeconds, int repeats) {
  if (QFileInfo(path).size() > 0) return true;
  const QString piece = path + ".piece." + QFileInfo(path).suffix();
  const QString d = QString::number(pieceSeconds);
  if (QFileInfo(piece).size() <= 0 &&
      !RunTool("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=1920x1080:rate=25:duration=" + d, "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=" + d} +
                             codecArgs + QStringList{"-shortest", piece}))
    return false;
  return RunTool("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error", "-stream_loop",
                                       QString::number(repeats - 1), "-i", piece, "-map", "0", "-c", "copy", path});
}

// `count` different files of about `seconds` each (small pictures, each its
// own stretch of a longer encoding, cut at keyframes), named c000.<ext> on in
// `folder`; answers their paths, empty when they cannot be made.
inline QStringList MakeManyFiles(const QString& folder, const QString& ext, const QStringList& codecArgs, int count,
                                 int seconds) {
  QDir().mkpath(folder);
  QStringList files;
  for (int i = 0; i < count; ++i) files << folder + QString("/c%1.").arg(i, 3, 10, QChar('0')) + ext;
  if (QFileInfo(files.back()).size() > 0) return files;
  const QString d = QString::number(count * seconds);
  const QString g = QString::number(seconds * 25);
  if (!RunTool("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=640x360:rate=25:duration=" + d, "-f", "lavfi", "-i",
                                     "sine=frequency=550:sample_rate=48000:duration=" + d} +
                             codecArgs +
                             QStringList{"-g", g, "-keyint_min", g, "-sc_threshold", "0", "-shortest", "-f", "segment",
                                         "-segment_time", QString::number(seconds), "-reset_timestamps", "1",
                                         "-segment_format", ext, folder + "/c%03d." + ext}))
    return {};
  for (const QString& f : files)
    if (QFileInfo(f).size() <= 0) return {};
  return files;
}

// The concat demuxer's list of whole files.
inline QString ConcatList(const QStringList& files) {
  QString text;
  for (const QString& f : files) text += "file '" + f + "'\n";
  return text;
}

// Writes the concat list to `path`; false when it cannot.
inline bool WriteConcatList(const QString& path, const QStringList& files) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(ConcatList(files).toUtf8()) > 0;
}

// The whole-process comparison of one format: one long file joined whole
// (against `ffmpeg -i file -map 0 -c copy`) and `manyFiles` joined (against
// ffmpeg's concat demuxer), both outputs flushed to the disk.
inline int CompareWholeAndMany(const QString& folder, const QString& ext, int family, int subType,
                               const QString& longFile, const QStringList& manyFiles, int rounds) {
  std::printf("input: %s, %.0f MiB; %d files of %.1f MiB in all\n", qPrintable(QFileInfo(longFile).fileName()),
              double(QFileInfo(longFile).size()) / 1048576.0, int(manyFiles.size()), [&] {
                double total = 0;
                for (const QString& f : manyFiles) total += double(QFileInfo(f).size());
                return total / 1048576.0;
              }());
  // Every input is read once first, so that both contenders read from memory.
  PlainCopy(QStringList{longFile} + manyFiles, folder);
  for (int i = 0; i < manyFiles.size() + 1; ++i) QFile::remove(folder + "/copy" + QString::number(i) + ".bin");
  const QString oursOut = folder + "/process_ours." + ext;
  const QString ffOut = folder + "/process_ffmpeg." + ext;
  int rc = CompareProcesses(
      "one long file, whole", rounds, [&] { return TimeOurProduction(family, subType, oursOut, {longFile}); },
      [&] { return TimeFfmpegFlushed({"-i", longFile, "-map", "0", "-c", "copy"}, ffOut); });
  QFile::remove(oursOut);
  QFile::remove(ffOut);
  if (rc != 0 || manyFiles.isEmpty()) return rc;
  const QString list = folder + "/process_concat.txt";
  if (!WriteConcatList(list, manyFiles)) return 1;
  rc = CompareProcesses(
      qPrintable(QString("%1 different files").arg(manyFiles.size())), rounds,
      [&] { return TimeOurProduction(family, subType, oursOut, manyFiles); },
      [&] { return TimeFfmpegFlushed({"-f", "concat", "-safe", "0", "-i", list, "-map", "0", "-c", "copy"}, ffOut); });
  QFile::remove(oursOut);
  QFile::remove(ffOut);
  return rc;
}

}  // namespace orv::bench
