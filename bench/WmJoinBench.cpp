// Three-clip WMV join: the Windows Media join producer against ffmpeg's
// concat demuxer with -c copy on the same clips, and against a plain copy of
// the three files (the disk's limit), in one run.
//
//   wm_join_bench [work folder] [seconds per clip]
//
// Makes three WMV clips (wmv2 video, wmav2 audio) with the ffmpeg program
// (kept in the work folder for later runs), joins two cut clips and one
// whole clip and prints the times and the ratios.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/BenchTools.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "testsupport/ProbedClip.h"

namespace {

using orv::bench::RunTool;

bool MakeClip(const QString& path, int seconds, int tone) {
  if (QFileInfo(path).size() > 0) return true;
  QString d = QString::number(seconds);
  return RunTool("ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc2=size=1280x720:rate=25:duration=" + d, "-f", "lavfi", "-i",
                            "sine=frequency=" + QString::number(tone) + ":sample_rate=44100:duration=" + d,
                            "-c:v", "wmv2", "-b:v", "4M", "-g", "50", "-c:a", "wmav2", "-b:a", "128k", "-shortest",
                            path});
}

orv::SClipItem* WmClip(const QString& path, int32_t start, int32_t end) {
  orv::KsMediaInfo info;
  if (!orv::ProbeMediaFile(path, &info, nullptr) || info.MediaL != orv::kProberWm) return nullptr;
  return orv::test::ClipFromInfo(path, info, start, end);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments();
  QTemporaryDir temp;
  QString folder = args.size() > 1 ? args[1] : temp.path();
  int seconds = args.size() > 2 ? args[2].toInt() : 60;
  if (seconds < 10) seconds = 10;
  QDir().mkpath(folder);

  QString a = folder + "/wmbench_a_" + QString::number(seconds) + ".wmv";
  QString b = folder + "/wmbench_b_" + QString::number(seconds) + ".wmv";
  QString c = folder + "/wmbench_c_" + QString::number(seconds) + ".wmv";
  std::printf("making three %d s clips (1280x720 wmv2, wmav2) in %s ...\n", seconds, qPrintable(folder));
  if (!MakeClip(a, seconds, 440) || !MakeClip(b, seconds, 660) || !MakeClip(c, seconds, 880)) {
    std::fprintf(stderr, "ffmpeg could not make the clips\n");
    return 1;
  }
  const int cutEnd = (seconds - 5) * 1000;
  orv::SClipList list;
  orv::SClipItem* clips[] = {WmClip(a, 2000, cutEnd), WmClip(b, 0, -1), WmClip(c, 4000, cutEnd)};
  for (orv::SClipItem* clip : clips) {
    if (!clip) {
      std::fprintf(stderr, "a clip could not be probed by the Windows Media prober\n");
      return 1;
    }
    list.Add(clip);
  }
  // Starts on key frames (every 2 s), as the producer's are.
  QString listText = "file '" + a + "'\ninpoint 2\noutpoint " + QString::number(cutEnd / 1000.0) + "\n" +
                     "file '" + b + "'\n" + "file '" + c + "'\ninpoint 4\noutpoint " +
                     QString::number(cutEnd / 1000.0) + "\n";

  // Warm the page cache so that every contender reads from memory.
  qint64 copyMs = orv::bench::PlainCopy({a, b, c}, folder);
  copyMs = orv::bench::PlainCopy({a, b, c}, folder);

  orv::bench::JoinRun ours = orv::bench::JoinWithProducer(&list, folder + "/joined_producer.wmv", 2, 0);
  if (!ours.ok) {
    std::fprintf(stderr, "the production failed; its log:\n");
    for (const auto& line : ours.log) std::fprintf(stderr, "  %s\n", qPrintable(line));
    return 2;
  }
  bool ffOk = false;
  qint64 ffMs = orv::bench::JoinWithFfmpeg(folder, listText, folder + "/joined_ffmpeg.wmv", &ffOk);
  if (!ffOk) {
    std::fprintf(stderr, "ffmpeg concat failed\n");
    return 1;
  }
  std::printf("plain copy of the three files: %lld ms\n", static_cast<long long>(copyMs));
  std::printf("ffmpeg concat -c copy:          %lld ms\n", static_cast<long long>(ffMs));
  std::printf("WM join producer:               %lld ms\n", static_cast<long long>(ours.ms));
  std::printf("ratio producer / ffmpeg:        %.2f\n", ffMs > 0 ? double(ours.ms) / double(ffMs) : 0.0);
  std::printf("ratio producer / plain copy:    %.2f\n", copyMs > 0 ? double(ours.ms) / double(copyMs) : 0.0);
  return 0;
}
