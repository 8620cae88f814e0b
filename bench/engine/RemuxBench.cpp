// Stream-copy speed: remuxes one large file (at least 1 GB) with the engine
// into MKV (with and without the Matroska CRC-32 elements), TS and MP4, with
// `ffmpeg -c copy` into the same containers, and with a plain read/write copy
// of the same bytes, each step twice (page-cache dropping needs root, so the
// second, warm run is the fair comparison).
//
//   remux_bench [--input FILE] [--work DIR] [--only STEP]
//
// --only runs one step (1 to 8, in the order of the table) once, for a
// profiler.
//
// Without --input the program makes its input once with the ffmpeg command
// line (1080p H.264 over a noise pattern, AAC audio, in MP4) and keeps it in
// the build folder for later runs.

#include "container/ffmpeg/FFMpegFmt.h"
#include "platform/Process.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMinInputBytes = 1000ull * 1000 * 1000;

// Runs a program with an argument vector (no shell); true on exit code 0.
bool Run(const std::vector<std::string>& args) {
  const int pid = orv::StartProcess(args);
  int code = -1;
  return pid > 0 && orv::WaitForProcess(pid, -1, &code) && code == 0;
}

bool MakeInput(const fs::path& path) {
  std::printf("Making the input %s with ffmpeg ...\n", path.c_str());
  std::fflush(stdout);
  fs::create_directories(path.parent_path());
  const fs::path tmp = path.string() + ".part.mp4";
  const bool ok = Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=1920x1080:rate=25,noise=alls=30:allf=t", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000", "-t", "20", "-c:v", "libx264", "-preset",
                       "ultrafast", "-qp", "4", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
                       tmp.string()});
  if (!ok) return false;
  fs::rename(tmp, path);
  return true;
}

bool PlainCopy(const fs::path& from, const fs::path& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  std::vector<char> buf(1 << 20);
  bool ok = true;
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
    if (std::fwrite(buf.data(), 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

void WarmUp(const fs::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return;
  std::vector<char> buf(1 << 20);
  while (std::fread(buf.data(), 1, buf.size(), in) > 0) {
  }
  std::fclose(in);
}

bool EngineRemuxWith(const fs::path& from, const fs::path& to, int matroskaCrc32) {
  orv::SFFMpegFmtClass engine;
  engine.MatroskaCrc32 = matroskaCrc32;
  engine.MessageHandler = [](const char16_t* text) {
    std::fprintf(stderr, "  engine: %s\n", QString::fromUtf16(text).toUtf8().constData());
  };
  const int converted =
      engine.Convert(QString::fromStdString(from.string()), QString::fromStdString(to.string()), 1, nullptr);
  const int finished = engine.Finish();
  return converted == 1 && finished == 1;
}

bool EngineRemux(const fs::path& from, const fs::path& to) { return EngineRemuxWith(from, to, 0); }
bool EngineRemuxCrc(const fs::path& from, const fs::path& to) { return EngineRemuxWith(from, to, 1); }

bool FfmpegCopy(const fs::path& from, const fs::path& to) {
  return Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", from.string(), "-map", "0", "-c", "copy",
              to.string()});
}

struct Step {
  std::string name;
  std::function<bool(const fs::path&, const fs::path&)> run;
  std::string ext;
  bool inProcess;
  double seconds[2] = {0, 0};
  double cpu[2] = {0, 0};
};

// User plus system time of this process (or of its waited-for children).
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path input;
  fs::path work;
  int only = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--input"))
      input = argv[i + 1];
    else if (!std::strcmp(argv[i], "--work"))
      work = argv[i + 1];
    else if (!std::strcmp(argv[i], "--only"))
      only = std::atoi(argv[i + 1]);
  }
  if (input.empty()) {
    input = fs::path(ORV_BENCH_DATA_DIR) / "remux-input-h264.mp4";
    if (!fs::exists(input) && !MakeInput(input)) {
      std::fprintf(stderr, "Could not make the input file.\n");
      return 1;
    }
  }
  if (!fs::exists(input)) {
    std::fprintf(stderr, "No input file %s.\n", input.c_str());
    return 1;
  }
  const uintmax_t bytes = fs::file_size(input);
  if (bytes < kMinInputBytes) std::printf("Note: the input holds only %ju bytes (less than 1 GB).\n", bytes);
  if (work.empty()) work = input.parent_path();
  fs::create_directories(work);

  std::vector<Step> steps = {
      {"plain copy", PlainCopy, ".bin", true},
      {"engine -> mkv", EngineRemux, ".mkv", true},
      {"engine -> mkv (CRC-32)", EngineRemuxCrc, ".mkv", true},
      {"ffmpeg -c copy -> mkv", FfmpegCopy, ".mkv", false},
      {"engine -> ts", EngineRemux, ".ts", true},
      {"ffmpeg -c copy -> ts", FfmpegCopy, ".ts", false},
      {"engine -> mp4", EngineRemux, ".mp4", true},
      {"ffmpeg -c copy -> mp4", FfmpegCopy, ".mp4", false},
  };
  std::printf("Input: %s (%.1f MB)\n", input.c_str(), bytes / 1e6);
  if (only >= 1 && only <= static_cast<int>(steps.size())) {
    const Step& s = steps[only - 1];
    const fs::path out = work / ("remux-bench-out" + s.ext);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = s.run(input, out);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %s, %.2f s, %ju bytes written\n", s.name.c_str(), ok ? "done" : "failed", secs,
                ok ? static_cast<uintmax_t>(fs::file_size(out)) : 0);
    fs::remove(out);
    return ok ? 0 : 1;
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (Step& s : steps) {
      const fs::path out = work / ("remux-bench-out" + s.ext);
      fs::remove(out);
      // Every step starts alike: the previous step's writes have left the
      // disk queue and the input has just been read once.
      sync();
      WarmUp(input);
      const int who = s.inProcess ? RUSAGE_SELF : RUSAGE_CHILDREN;
      const double c0 = CpuSeconds(who);
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = s.run(input, out);
      // The data must be on its way to the disk, as for every step.
      if (ok) {
        std::FILE* f = std::fopen(out.c_str(), "rb+");
        if (f) {
          fsync(fileno(f));
          std::fclose(f);
        }
      }
      const auto t1 = std::chrono::steady_clock::now();
      s.seconds[pass] = std::chrono::duration<double>(t1 - t0).count();
      s.cpu[pass] = CpuSeconds(who) - c0;
      if (!ok) {
        std::fprintf(stderr, "%s failed.\n", s.name.c_str());
        return 1;
      }
      fs::remove(out);
    }
  }
  std::printf("\n%-24s %10s %10s %10s %12s\n", "step", "run 1 s", "run 2 s", "MB/s (2)", "CPU s (2)");
  for (const Step& s : steps)
    std::printf("%-24s %10.2f %10.2f %10.1f %12.2f\n", s.name.c_str(), s.seconds[0], s.seconds[1],
                bytes / 1e6 / s.seconds[1], s.cpu[1]);
  const double copy = steps[0].seconds[1];
  auto ratio = [&](int engine, int ffmpeg) {
    std::printf("%-24s time: engine / ffmpeg = %.2f, engine / plain copy = %.2f;  CPU: engine / ffmpeg = %.2f\n",
                steps[engine].name.c_str(), steps[engine].seconds[1] / steps[ffmpeg].seconds[1],
                steps[engine].seconds[1] / copy, steps[engine].cpu[1] / steps[ffmpeg].cpu[1]);
  };
  std::printf("\n");
  std::printf("(warm runs; below 1 is faster)\n");
  ratio(1, 3);
  ratio(2, 3);
  ratio(4, 5);
  ratio(6, 7);
  std::printf("Matroska CRC-32 elements: engine with / without = %.2f (time), %.2f (CPU)\n",
              steps[2].seconds[1] / steps[1].seconds[1], steps[2].cpu[1] / steps[1].cpu[1]);
  return 0;
}
