#pragma once
// What the join benchmarks share: running the ffmpeg program, a production
// request run to its end, ffmpeg's concat demuxer with -c copy, and a plain
// copy of the same files (the disk's limit).

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "produce/WorkRoot.h"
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
  QStringList log;
};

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
  if (!work.Start()) return run;
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&finished] { return finished; });
  run.ms = timer.elapsed();
  lock.unlock();
  while (work.ThreadRunning()) QThread::msleep(1);
  return run;
}

inline qint64 JoinWithFfmpeg(const QString& folder, const QString& listText, const QString& out, bool* ok) {
  QString listPath = folder + "/concat.txt";
  QFile f(listPath);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
  f.write(listText.toUtf8());
  f.close();
  QFile::remove(out);
  QElapsedTimer timer;
  timer.start();
  *ok = RunTool("ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", listPath,
                           "-map", "0", "-c", "copy", out});
  return timer.elapsed();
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

}  // namespace orv::bench
