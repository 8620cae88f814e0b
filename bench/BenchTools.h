#pragma once
// What the join benchmarks share: running the ffmpeg program, a production
// request run to its end, ffmpeg's concat demuxer with -c copy, ffmpeg's
// fixed cost, a plain copy of the same files (the disk's limit), medians,
// and the whole three-clip run.
//
// ffmpeg runs as a program of its own, so its times include its start and
// the probe of its input, which our producers (timed inside this process)
// do not pay. Every comparison with ffmpeg therefore also times its fixed
// cost: the same command with the output stopped after 1 ms of media
// (FfmpegFixedCostOptions), which starts, probes, and writes a header and a
// trailer. Both ratios are printed: against ffmpeg's whole time, and
// against its time less that fixed cost (its work alone).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "produce/WorkRoot.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"

namespace orv::bench {

// Runs a program with an argument vector (no shell); true on exit code 0.
inline bool RunTool(const QString& program, const QStringList& args) {
  std::vector<std::string> argv{program.toStdString()};
  for (const QString& a : args) argv.push_back(a.toStdString());
  const int pid = orv::StartProcess(argv);
  int code = -1;
  return pid > 0 && orv::WaitForProcess(pid, -1, &code) && code == 0;
}

struct JoinRun {
  bool ok = false;
  qint64 ms = 0;
  qint64 cpuMs = 0;  // user and system time of this process (all its threads) over the run
  QStringList log;
};

// User and system time this process has used, in ms.
inline qint64 ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
         (qint64(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) / 1000;
}

// Produces `out` from the clip list through a lossless request for the
// given output family and sub-type, and times it.
inline JoinRun JoinWithProducer(orv::SClipList* list, const QString& out, int family, int subType) {
  JoinRun run;
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  orv::SWorkLLess work;
  work.Dispatcher = orv::MakeDirectDispatcher();
  work.ClipList = list;
  work.DestinationPath = out;
  work.Family = family;
  work.SubType = subType;
  work.OnLog = [&run](const QString& line) { run.log << line; };
  work.OnFinished = [&](orv::SPdceRootThread* thread) {
    std::lock_guard<std::mutex> lock(m);
    run.ok = thread->Result >= 0;
    finished = true;
    cv.notify_all();
  };
  QFile::remove(out);
  QElapsedTimer timer;
  timer.start();
  const qint64 cpuStart = ProcessCpuMs();
  if (!work.Start()) return run;
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&finished] { return finished; });
  run.ms = timer.elapsed();
  run.cpuMs = ProcessCpuMs() - cpuStart;
  lock.unlock();
  while (work.ThreadRunning()) QThread::msleep(1);
  return run;
}

// Output options that stop ffmpeg after the first millisecond of media: the
// command still starts, probes its input and writes a header and a trailer.
inline QStringList FfmpegFixedCostOptions() { return {"-t", "0.001"}; }

// Times the ffmpeg program with `args` (written to `out`, removed first):
// ms, or -1 when it failed.
inline qint64 TimeFfmpeg(const QStringList& args, const QString& out) {
  QFile::remove(out);
  QElapsedTimer timer;
  timer.start();
  const bool ok = RunTool("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error"} + args + QStringList{out});
  return ok ? timer.elapsed() : -1;
}

// ffmpeg's concat demuxer over `listText` with -c copy; `outputOptions` go
// before the output (FfmpegFixedCostOptions for its fixed cost).
inline qint64 JoinWithFfmpeg(const QString& folder, const QString& listText, const QString& out, bool* ok,
                             const QStringList& outputOptions = {}) {
  QString listPath = folder + "/concat.txt";
  QFile f(listPath);
  *ok = false;
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
  f.write(listText.toUtf8());
  f.close();
  const qint64 ms =
      TimeFfmpeg(QStringList{"-f", "concat", "-safe", "0", "-i", listPath, "-map", "0", "-c", "copy"} + outputOptions,
                 out);
  *ok = ms >= 0;
  return ms;
}

inline qint64 Median(std::vector<qint64> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline double Ratio(qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; }

// The lines that set our time against ffmpeg's: its fixed cost and both
// ratios, each label padded to `width` columns.
inline void PrintAgainstFfmpeg(const QString& what, qint64 ours, qint64 ffmpeg, qint64 ffmpegFixed, int width) {
  const auto line = [width](const QString& label) { return (label + ":").leftJustified(width).toUtf8(); };
  std::printf("%s%lld ms\n", line("ffmpeg fixed cost" + what).constData(), static_cast<long long>(ffmpegFixed));
  std::printf("%s%.2f\n", line("ratio ours / ffmpeg" + what).constData(), Ratio(ours, ffmpeg));
  if (ffmpeg > ffmpegFixed) {
    std::printf("%s%.2f\n", line("ratio ours / ffmpeg less fixed cost" + what).constData(), Ratio(ours, ffmpeg - ffmpegFixed));
  } else {
    std::printf("%sn/a (no time beyond the fixed cost)\n", line("ratio ours / ffmpeg less fixed cost" + what).constData());
  }
}

inline qint64 PlainCopy(const QStringList& files, const QString& folder) {
  QElapsedTimer timer;
  timer.start();
  int i = 0;
  for (const auto& file : files) {
    QString to = folder + "/copy" + QString::number(i++) + ".bin";
    QFile::remove(to);
    QFile::copy(file, to);
  }
  return timer.elapsed();
}

// One three-clip join benchmark: the clips, made once by ffmpeg in the work
// folder, are 1280x720 at 25 fps with a tone; two are cut (from 1.5 s, or
// firstStartMs, and from 4 s, to 5 s before the end) and one is whole, as the
// concat list does too.
struct ThreeClipJoin {
  QString prefix;                // file name prefix of the clips
  QString ext;                   // clip and output extension, without the dot
  QString description;           // what the clips are, for the first line
  QStringList codecArgs;         // ffmpeg's codec options for the clips
  int sampleRate = 48000;        // of the tone
  int firstStartMs = 1500;       // where the first clip's cut starts
  int family = 0, subType = 0;   // the production request's output
  QString label;                 // our contender's name in the result lines
  // The clip item for a range of a clip; nullptr when it cannot be probed.
  std::function<orv::SClipItem*(const QString& path, int32_t start, int32_t end)> clip;
  // Checked before the timed run (e.g. which producer the request chooses);
  // an empty text passes, anything else is printed and fails the run.
  std::function<QString(orv::SClipList*)> precheck;
};

//   <bench> [work folder] [seconds per clip]
inline int RunThreeClipJoin(int argc, char** argv, const ThreeClipJoin& setup) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  QTemporaryDir temp;
  const QString folder = args.size() > 1 ? args[1] : temp.path();
  int seconds = args.size() > 2 ? args[2].toInt() : 60;
  if (seconds < 10) seconds = 10;
  QDir().mkpath(folder);

  auto makeClip = [&](const QString& path, int tone) {
    if (QFileInfo(path).size() > 0) return true;
    const QString d = QString::number(seconds);
    return RunTool("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "testsrc2=size=1280x720:rate=25:duration=" + d, "-f", "lavfi", "-i",
                                         "sine=frequency=" + QString::number(tone) +
                                             ":sample_rate=" + QString::number(setup.sampleRate) + ":duration=" + d} +
                                 setup.codecArgs + QStringList{"-shortest", path});
  };
  QStringList files;
  for (const char* name : {"a", "b", "c"}) {
    files << folder + "/" + setup.prefix + "_" + name + "_" + QString::number(seconds) + "." + setup.ext;
  }
  std::printf("making three %d s clips (%s) in %s ...\n", seconds, qPrintable(setup.description), qPrintable(folder));
  if (!makeClip(files[0], 440) || !makeClip(files[1], 660) || !makeClip(files[2], 880)) {
    std::fprintf(stderr, "ffmpeg could not make the clips\n");
    return 1;
  }
  const int cutEnd = (seconds - 5) * 1000;
  orv::SClipList list;
  orv::SClipItem* clips[] = {setup.clip(files[0], setup.firstStartMs, cutEnd), setup.clip(files[1], 0, -1),
                             setup.clip(files[2], 4000, cutEnd)};
  for (orv::SClipItem* clip : clips) {
    if (!clip) {
      std::fprintf(stderr, "a clip could not be probed\n");
      return 1;
    }
    list.Add(clip);
  }
  // The concat demuxer's points start on the keyframe before inpoint, as the
  // producers do.
  const QString end = QString::number(cutEnd / 1000.0);
  const QString listText = "file '" + files[0] + "'\ninpoint " + QString::number(setup.firstStartMs / 1000.0) +
                           "\noutpoint " + end + "\n" + "file '" + files[1] +
                           "'\n" + "file '" + files[2] + "'\ninpoint 4\noutpoint " + end + "\n";

  // Warm the page cache so that every contender reads from memory.
  PlainCopy(files, folder);

  if (setup.precheck) {
    const QString problem = setup.precheck(&list);
    if (!problem.isEmpty()) {
      std::fprintf(stderr, "%s\n", qPrintable(problem));
      return 1;
    }
  }
  // Each contender runs three times, in turn; the medians are printed.
  constexpr int kRuns = 3;
  std::vector<qint64> copy, ours, ffmpeg, fixed;
  for (int run = 0; run < kRuns; ++run) {
    copy.push_back(PlainCopy(files, folder));
    const JoinRun produced =
        JoinWithProducer(&list, folder + "/joined_producer." + setup.ext, setup.family, setup.subType);
    if (!produced.ok) {
      std::fprintf(stderr, "the production failed; its log:\n");
      for (const auto& line : produced.log) std::fprintf(stderr, "  %s\n", qPrintable(line));
      return 2;
    }
    ours.push_back(produced.ms);
    bool ffOk = false, fixedOk = false;
    ffmpeg.push_back(JoinWithFfmpeg(folder, listText, folder + "/joined_ffmpeg." + setup.ext, &ffOk));
    fixed.push_back(JoinWithFfmpeg(folder, listText, folder + "/joined_ffmpeg_fixed." + setup.ext, &fixedOk,
                                   FfmpegFixedCostOptions()));
    if (!ffOk || !fixedOk) {
      std::fprintf(stderr, "ffmpeg concat failed\n");
      return 1;
    }
  }
  const qint64 copyMs = Median(copy), oursMs = Median(ours), ffMs = Median(ffmpeg), fixedMs = Median(fixed);
  constexpr int kWidth = 38;
  std::printf("medians of %d runs:\n", kRuns);
  std::printf("%s%lld ms\n", QString("plain copy of the three files:").leftJustified(kWidth).toUtf8().constData(),
              static_cast<long long>(copyMs));
  std::printf("%s%lld ms\n", QString("ffmpeg concat -c copy:").leftJustified(kWidth).toUtf8().constData(),
              static_cast<long long>(ffMs));
  std::printf("%s%lld ms\n", (setup.label + ":").leftJustified(kWidth).toUtf8().constData(),
              static_cast<long long>(oursMs));
  PrintAgainstFfmpeg("", oursMs, ffMs, fixedMs, kWidth);
  std::printf("%s%.2f\n", QString("ratio ours / plain copy:").leftJustified(kWidth).toUtf8().constData(),
              Ratio(oursMs, copyMs));
  return 0;
}

}  // namespace orv::bench
