// Joins timed as whole processes: the program's production, run by this
// program as a child process of its own (which adds the clips as the main
// window does for files dropped on the clip list or added together from the
// file list: the files probed together first, then each clip added with its
// file's probe; then runs the lossless production to its end, the staged
// output's flush to disk included), against a whole
// `ffmpeg -f concat -c copy` process followed by a flush of its output to
// disk (file and folder, as the production does). The Matroska CRC setting
// is the same on both sides (ours writes none, ffmpeg is told
// -write_crc32 0).
//
//   join_process_bench [work folder] [pairs] [containers] [shapes]
//
// containers: a comma list of mkv, mp4, avi, wmv, ts (all unless given),
// and mp4h265, tsh265 (H.265 video, asked for by name);
// shapes: a comma list of three (three clips: two cut, one whole, of 20 s
// files), one100 (100 clips of one 401 s file, 1 s each every 4 s, each
// from 0.5 s past a key, so 3 s of gap after each, as a user's cuts leave
// gaps) and diff100
// (100 different 3 s files, each whole). The files are made once with the
// ffmpeg program and kept in the work folder: 1280x720 at 25 fps with a key
// frame every 2 s, H.264 (MKV, MP4, TS) and MPEG-4 (AVI) with B-frames,
// WMV 2 (no B-frames in that codec). Each pair runs ours and ffmpeg
// one after the other, the order alternating from pair to pair; the median
// and the 95th percentile of each side, the ratios of each pair (min, median
// and max) and the load average before and after are printed, for the wall
// time and, on a second line, for the processor time (each process's user
// and system time, all its threads). A third
// process gives the disk's limit, each round after the pair: `cat` of the
// source files into `dd`, which writes as many bytes as our output of the
// round holds into one file, flushed the same way; the per-round ratios of
// ours to it are printed too.
//
//   join_process_bench drive <family> <sub-type> <output> <file>[@start,end] ...
//
// is the child: one production of the clips (ms; end -1 for the end of the
// file) into the output, exit code 0 on success.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QMap>
#include <algorithm>
#include <cmath>

#include "bench/BenchTools.h"
#include "mediainfo/DecoderMemory.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "testsupport/ProbedClip.h"

namespace {

using namespace orv::bench;

struct Container {
  QString ext;
  int family = 0, subType = 0;
  QStringList codecArgs;       // for making the files
  QStringList ffmpegOptions;   // ffmpeg's output options like ours
};

// The files are made as an encoder makes them for ordinary use: B-frames
// where the codec has them (H.264 and the AVI's MPEG-4; WMV 2 has none) and a
// key frame every 2 s (25 fps).
const QStringList kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "50", "-keyint_min", "50",
                           "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"};

std::vector<Container> Containers() {
  return {
      {"mkv", 9, 6, kH264, {"-write_crc32", "0"}},
      {"mp4", 5, 8, kH264, {}},
      {"avi", 1, 0,
       {"-c:v", "mpeg4", "-vtag", "XVID", "-q:v", "3", "-bf", "2", "-g", "50", "-c:a", "libmp3lame", "-b:a", "128k"},
       {}},
      {"wmv", 2, 0, {"-c:v", "wmv2", "-b:v", "2M", "-g", "50", "-c:a", "wmav2", "-b:a", "128k"}, {}},
      {"ts", 4, 3, kH264, {}},
  };
}

// The same 100 different files with H.265 video (libx265 with B-frames, a
// key every 2 s), joined into MP4 and TS: asked for by name only.
const QStringList kH265 = {"-c:v", "libx265", "-preset", "fast", "-x265-params",
                           "log-level=none:keyint=50:min-keyint=50:bframes=3:scenecut=0", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-b:a", "128k"};

std::vector<Container> H265Containers() {
  return {
      {"mp4h265", 5, 8, kH265, {}},
      {"tsh265", 4, 3, kH265, {}},
  };
}

// The file name extension of a container's files ("mp4h265" files are MP4).
QString FileExt(const Container& c) { return c.ext.endsWith("h265") ? c.ext.chopped(4) : c.ext; }

int Drive(const QStringList& args) {
  // drive family subType out clips...
  if (args.size() < 6) return 3;
  const int family = args[2].toInt(), subType = args[3].toInt();
  const QString out = args[4];
  orv::SClipList list;
  QMap<QString, orv::KsMediaInfo*> probed;
  std::vector<std::unique_ptr<orv::KsMediaInfo>> infos;
  // The clips: file[@start,end] (ms; end -1 for the end of the file).
  struct ClipArg {
    QString path;
    int32_t start = 0, end = -1;
  };
  std::vector<ClipArg> clips;
  QStringList files;
  for (int i = 5; i < args.size(); ++i) {
    ClipArg c{args[i]};
    const qsizetype at = c.path.lastIndexOf('@');
    if (at > 0) {
      const QStringList range = c.path.mid(at + 1).split(',');
      c.path = c.path.left(at);
      c.start = range.value(0).toInt();
      c.end = range.value(1).toInt();
    }
    files << c.path;
    clips.push_back(c);
  }
  orv::ProbeMediaFilesAhead(files);
  for (const ClipArg& c : clips) {
    const QString& path = c.path;
    // Adding a clip probes its file, as the clip list does for a file the
    // user opens; clips of a file opened before reuse that probe.
    orv::KsMediaInfo*& info = probed[path];
    if (!info) {
      infos.push_back(std::make_unique<orv::KsMediaInfo>());
      info = infos.back().get();
      if (!orv::ProbeMediaFile(path, info, nullptr)) {
        std::fprintf(stderr, "could not probe %s\n", qPrintable(path));
        return 4;
      }
    }
    list.Add(orv::test::ClipFromInfo(path, *info, c.start, c.end));
  }
  const JoinRun run = JoinWithProducer(&list, out, family, subType);
  if (!run.ok) {
    for (const auto& line : run.log) std::fprintf(stderr, "  %s\n", qPrintable(line));
    return 2;
  }
  return 0;
}

// What the production's staged output does at its end: the file and then
// its folder (which holds the new name) reach the disk.
bool FlushFile(const QString& path) {
  bool ok = false;
  for (const QString& name : {path, QFileInfo(path).absolutePath()}) {
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) break;
  }
  return ok;
}

QString LoadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return QString::fromUtf8(f.readAll()).section(' ', 0, 2);
}

qint64 Percentile(std::vector<qint64> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(std::ceil(p * double(v.size()))) - 1);
  return v[i];
}

bool MakeFile(const Container& c, const QString& path, int seconds, int tone, int width, int height) {
  if (QFileInfo(path).size() > 0) return true;
  const QString d = QString::number(seconds);
  return RunTool("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                       QString("testsrc2=size=%1x%2:rate=25:duration=%3").arg(width).arg(height).arg(d),
                                       "-f", "lavfi", "-i",
                                       "sine=frequency=" + QString::number(tone) + ":sample_rate=48000:duration=" + d,
                                       "-force_key_frames", "expr:gte(t,n_forced*2)"} +
                               c.codecArgs + QStringList{"-shortest", path});
}

struct Shape {
  QStringList clips;  // file[@start,end]
  QString concat;     // ffmpeg's concat list
};

QString Seconds(int ms) { return QString::number(ms / 1000.0, 'f', 3); }

// User and system time of the finished children so far.
qint64 ChildrenCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const auto ms = [](const timeval& t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

bool BuildShape(const Container& c, const QString& shape, const QString& folder, Shape* out) {
  // Named after the shape of their keys and B-frames: files of an earlier
  // shape in the work folder are not taken for these.
  const QString base = folder + "/jpb_k2b_" + c.ext;
  if (shape == "three") {
    constexpr int kSeconds = 20;
    QStringList files;
    for (int i = 0; i < 3; ++i) {
      files << base + QString("_three%1.").arg(i) + FileExt(c);
      if (!MakeFile(c, files.back(), kSeconds, 440 + 220 * i, 1280, 720)) return false;
    }
    const int cutEnd = (kSeconds - 5) * 1000;
    out->clips = QStringList{files[0] + QString("@1500,%1").arg(cutEnd), files[1],
                             files[2] + QString("@4000,%1").arg(cutEnd)};
    out->concat = "file '" + files[0] + "'\ninpoint 1.5\noutpoint " + Seconds(cutEnd) + "\nfile '" + files[1] +
                  "'\nfile '" + files[2] + "'\ninpoint 4\noutpoint " + Seconds(cutEnd) + "\n";
    return true;
  }
  if (shape == "one100") {
    // Clips of 1 s every 4 s on a file with a key every 2 s, as a user's
    // cuts leave gaps: each starts 0.5 s past a key (a copy starts from
    // that key) and ends 0.5 s before the next one, so even a copy that ran
    // each clip on to its next key would leave 2 s (a whole key interval)
    // out between two clips.
    const QString file = base + "_one100gap." + FileExt(c);
    if (!MakeFile(c, file, 401, 440, 1280, 720)) return false;
    for (int i = 0; i < 100; ++i) {
      const int start = i * 4000 + 500, end = start + 1000;
      out->clips << file + QString("@%1,%2").arg(start).arg(end);
      out->concat += "file '" + file + "'\ninpoint " + Seconds(start) + "\noutpoint " + Seconds(end) + "\n";
    }
    return true;
  }
  if (shape == "diff100") {
    for (int i = 0; i < 100; ++i) {
      const QString file = base + QString("_diff%1.").arg(i, 3, 10, QChar('0')) + FileExt(c);
      if (!MakeFile(c, file, 3, 300 + 7 * i, 1280, 720)) return false;
      out->clips << file;
      out->concat += "file '" + file + "'\n";
    }
    return true;
  }
  return false;
}

int Bench(const QStringList& args) {
  QTemporaryDir temp;
  const QString folder = args.size() > 1 ? args[1] : temp.path();
  QDir().mkpath(folder);
  const int pairs = args.size() > 2 ? std::max(1, args[2].toInt()) : 11;
  const QStringList wantContainers =
      args.size() > 3 ? args[3].split(',') : QStringList{"mkv", "mp4", "avi", "wmv", "ts"};
  const QStringList shapes = args.size() > 4 ? args[4].split(',') : QStringList{"three", "one100", "diff100"};
  const QString self = QCoreApplication::applicationFilePath();
  std::printf("whole processes, %d alternated pairs each; load average at start %s\n", pairs, qPrintable(LoadAverage()));
  std::printf("%-5s %-8s %9s %9s %9s %9s  %-17s %7s   %s\n", "into", "shape", "ours med", "ours p95", "ffm med",
              "ffm p95", "pair ratios", "p95 r.", "ours / flushed cat");
  std::printf("%-5s %-8s %9s %9s %9s %9s  %-17s %7s   %s\n", "", "", "", "", "", "", "min/median/max", "",
              "(same bytes)");
  std::vector<Container> containers = Containers();
  for (const Container& c : H265Containers()) containers.push_back(c);
  for (const Container& c : containers) {
    if (!wantContainers.contains(c.ext)) continue;
    for (const QString& shape : shapes) {
      Shape s;
      if (!BuildShape(c, shape, folder, &s)) {
        std::fprintf(stderr, "could not make the %s files for %s\n", qPrintable(c.ext), qPrintable(shape));
        return 1;
      }
      const QString listPath = folder + "/jpb_concat.txt";
      QFile lf(listPath);
      if (!lf.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
      lf.write(s.concat.toUtf8());
      lf.close();
      const QString oursOut = folder + "/jpb_ours." + FileExt(c), ffOut = folder + "/jpb_ffmpeg." + FileExt(c);
      const QStringList drive =
          QStringList{"drive", QString::number(c.family), QString::number(c.subType), oursOut} + s.clips;
      const QStringList ff = QStringList{"-nostdin", "-y", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i",
                                         listPath, "-map", "0", "-c", "copy"} +
                             c.ffmpegOptions + QStringList{ffOut};
      // Each run also leaves its processor time (its child's user and system
      // time) in *cpu.
      qint64 cpu = 0;
      const auto runOurs = [&]() -> qint64 {
        QFile::remove(oursOut);
        QElapsedTimer t;
        const qint64 cpu0 = ChildrenCpuMs();
        t.start();
        const bool ok = RunTool(self, drive);
        const qint64 ms = t.elapsed();
        cpu = ChildrenCpuMs() - cpu0;
        return ok ? ms : -1;
      };
      const auto runFfmpeg = [&]() -> qint64 {
        QFile::remove(ffOut);
        QElapsedTimer t;
        const qint64 cpu0 = ChildrenCpuMs();
        t.start();
        const bool ok = RunTool("ffmpeg", ff) && FlushFile(ffOut);
        const qint64 ms = t.elapsed();
        cpu = ChildrenCpuMs() - cpu0;
        return ok ? ms : -1;
      };
      // The disk's limit for the shape: as many bytes as our output of the
      // round holds (all of the sources where ours holds more), read from the
      // source files one after the other (the page cache holds them) by `cat`
      // and written into one file in 4 MB blocks by `dd`, flushed the same
      // way. The clips of one100 are of one file, read once.
      QStringList sources;
      for (const QString& clip : s.clips) sources << clip.section('@', 0, 0);
      if (shape == "one100") sources = QStringList(sources.front());
      const QString catOut = folder + "/jpb_cat." + FileExt(c);
      const auto runCat = [&]() -> qint64 {
        const qint64 bytes = QFileInfo(oursOut).size();
        if (bytes <= 0) return -1;
        QFile::remove(catOut);
        QElapsedTimer t;
        t.start();
        return RunTool("sh", QStringList{"-c", "out=\"$1\"; n=\"$2\"; shift 2; cat \"$@\" | dd of=\"$out\" bs=4M "
                                                 "iflag=fullblock,count_bytes count=\"$n\" status=none",
                              "sh", catOut, QString::number(bytes)} +
                                 sources) &&
                       FlushFile(catOut)
                   ? t.elapsed()
                   : -1;
      };
      // One warm-up of each, which also fills the page cache.
      if (runOurs() < 0 || runFfmpeg() < 0) {
        std::fprintf(stderr, "%s %s: a join failed (ours: %s)\n", qPrintable(c.ext), qPrintable(shape),
                     qPrintable(drive.join(' ').left(300)));
        return 2;
      }
      if (runCat() < 0) return 2;
      std::vector<qint64> ours, theirs, oursCpu, theirsCpu;
      std::vector<double> ratios, catRatios, cpuRatios;
      for (int p = 0; p < pairs; ++p) {
        qint64 a, b, aCpu, bCpu;
        if (p % 2 == 0) {
          a = runOurs();
          aCpu = cpu;
          b = runFfmpeg();
          bCpu = cpu;
        } else {
          b = runFfmpeg();
          bCpu = cpu;
          a = runOurs();
          aCpu = cpu;
        }
        if (a < 0 || b < 0) return 2;
        ours.push_back(a);
        theirs.push_back(b);
        oursCpu.push_back(aCpu);
        theirsCpu.push_back(bCpu);
        ratios.push_back(Ratio(a, b));
        cpuRatios.push_back(Ratio(aCpu, bCpu));
        const qint64 k = runCat();
        if (k < 0) return 2;
        catRatios.push_back(Ratio(a, k));
      }
      const auto middle = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
      };
      const double midRatio = middle(ratios);
      const qint64 om = Median(ours), fm = Median(theirs), op = Percentile(ours, 0.95),
                   fp = Percentile(theirs, 0.95);
      std::printf("%-5s %-8s %7lld ms %6lld ms %6lld ms %6lld ms  %4.2f/%4.2f/%4.2f    %7.2f", qPrintable(c.ext),
                  qPrintable(shape), static_cast<long long>(om), static_cast<long long>(op), static_cast<long long>(fm),
                  static_cast<long long>(fp), ratios.front(), midRatio, ratios.back(), Ratio(op, fp));
      const double midCat = middle(catRatios);
      std::printf("   %4.2f/%4.2f/%4.2f\n", catRatios.front(), midCat, catRatios.back());
      // Processor time: the children's user and system time.
      const double midCpu = middle(cpuRatios);
      std::printf("%-5s %-8s %7lld ms %6lld ms %6lld ms %6lld ms  %4.2f/%4.2f/%4.2f    %7.2f   (processor time)\n",
                  "", "", static_cast<long long>(Median(oursCpu)), static_cast<long long>(Percentile(oursCpu, 0.95)),
                  static_cast<long long>(Median(theirsCpu)), static_cast<long long>(Percentile(theirsCpu, 0.95)),
                  cpuRatios.front(), midCpu, cpuRatios.back(),
                  Ratio(Percentile(oursCpu, 0.95), Percentile(theirsCpu, 0.95)));
      std::fflush(stdout);
    }
  }
  std::printf("load average at end %s\n", qPrintable(LoadAverage()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The drive runs the production as the program does, with its start-up
  // settings.
  orv::KeepDecoderMemoryForReuse();
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() > 1 && args[1] == "drive") return Drive(args);
  return Bench(args);
}
