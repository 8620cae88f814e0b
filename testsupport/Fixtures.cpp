/*
 * Makes test media with external tools and keeps each result in a cache folder under a name hashed
 * from the program, its arguments and the extension. The builders for particular formats only
 * assemble argument lists; MakeToolFixture looks in the cache, runs the tool onto a temporary path
 * and publishes the result. Hand-written bytes go through the same naming and publishing without a
 * program being run. Processes share nothing but the folder, so a file has to be complete before
 * it gets its final name.
 */
#include "testsupport/Fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdio.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orv::test {
namespace {

// FNV-1a over the arguments; stable across runs and builds, unlike std::hash.
uint64_t KeyOf(const std::string& program, const std::vector<std::string>& args, const std::string& ext) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const std::string& s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
    // Ends each string with a byte that UTF-8 text cannot contain, so that the arguments "ab", "c"
    // and "a", "bc" give different keys.
    h ^= 0xFF;
    h *= 1099511628211ull;
  };
  mix(program);
  for (const auto& a : args) mix(a);
  mix(ext);
  return h;
}

std::string CachePath(uint64_t key, const std::string& ext) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(key));
  return FixtureDir() + "/" + name + "." + ext;
}

std::string TempPathFor(const std::string& final, const std::string& ext) {
  // The process id keeps two processes apart, and the extension is repeated at the end because
  // tools such as ffmpeg choose the container by it: x.mp4 becomes x.mp4.part123.mp4.
  return final + ".part" + std::to_string(getpid()) + "." + ext;
}

// Puts a made fixture in its place unless another test process put the same
// one there first: a fixture, once there, is never replaced or relinked
// (either would change its file's change time under a test that has taken
// its stamp).
void Publish(const std::string& tmp, const std::string& final) {
  // With RENAME_NOREPLACE the check and the move are one atomic step. EEXIST means another process
  // was first, and its file stays while ours is removed below. After the plain rename nothing is
  // left to remove, hence the ignored error.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EEXIST) std::filesystem::rename(tmp, final);  // no such renaming here
  std::error_code ignored;
  std::filesystem::remove(tmp, ignored);
}

}  // namespace

std::string FixtureDir() {
  std::string dir = ORV_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string SourceDir() { return ORV_SOURCE_DIR; }

int RunProgram(const std::vector<std::string>& argv, std::string* out, bool withStderr) {
  if (argv.empty()) return -1;
  // These pointers borrow the strings of argv, which outlives the call; the list must end with a
  // null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input keeps a tool from waiting for keys or taking the test's own input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out) {
    if (pipe(pipefd) != 0) return -1;
    // The child carries out these actions in the order they were added, so the pipe is duplicated
    // before its original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    if (withStderr) posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addclose(&actions, pipefd[1]);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write end; otherwise the read loop below would never see the end of
  // the output.
  if (out) close(pipefd[1]);
  if (rc != 0) {
    if (out) close(pipefd[0]);
    return -1;
  }
  // The output is drained before waiting, since a child that fills the pipe would block and never
  // exit.
  if (out) {
    out->clear();
    char buf[65536];
    for (;;) {
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n > 0) {
        out->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal answers -1, the same as one that could not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeToolFixture(const std::string& program, const std::vector<std::string>& args,
                            const std::string& extension) {
  // The key leaves out the output path, whose process id would make every run's key different. A
  // file already there is answered without running the tool.
  const std::string final = CachePath(KeyOf(program, args, extension), extension);
  if (std::filesystem::exists(final)) return final;
  const std::string tmp = TempPathFor(final, extension);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(tmp);
  const int rc = RunProgram(argv);
  // An exit code of 0 without a file counts as a failure too. A partial file is removed and never
  // reaches the final name, so a later call tries again.
  if (rc != 0 || !std::filesystem::exists(tmp)) {
    std::filesystem::remove(tmp);
    ADD_FAILURE() << program << " failed (" << rc << ") making a ." << extension << " fixture";
    return {};
  }
  Publish(tmp, final);
  return final;
}

std::string WmvMuxedByGStreamer() {
  // 172 buffers of 1024 samples at 22050 Hz last about 8 s, as do 200 pictures at 25 fps. The
  // offset is in nanoseconds: 3,596,400 s, or 999 hours, which is 3600 s short of 1,000 hours. The
  // list ends at "location=" because the path is appended after it.
  return MakeToolFixture(
      "gst-launch-1.0",
      {"-q", "audiotestsrc", "num-buffers=172", "samplesperbuffer=1024", "timestamp-offset=3596400000000000", "!",
       "audio/x-raw,rate=22050,channels=1", "!", "avenc_wmav2", "!", "m.", "videotestsrc", "num-buffers=200", "!",
       "video/x-raw,width=160,height=120,framerate=25/1", "!", "avenc_wmv2", "bitrate=300000", "gop-size=25", "!",
       "asfmux", "name=m", "!", "filesink", "location="},
      "wmv");
}

std::string WmvMuxedByGStreamerWithStereo(int rate) {
  // About 4 s of sound in buffers of 1024 samples.
  const std::string buffers = std::to_string((4 * rate + 1023) / 1024);
  // The division rounds up so that the sound is not shorter than 4 s: at 48000 Hz, 187.5 buffers
  // become 188.
  return MakeToolFixture(
      "gst-launch-1.0",
      {"-q", "audiotestsrc", "num-buffers=" + buffers, "samplesperbuffer=1024", "!",
       "audio/x-raw,rate=" + std::to_string(rate) + ",channels=2", "!", "audioconvert", "!", "avenc_wmav2", "!", "m.",
       "videotestsrc", "num-buffers=100", "!", "video/x-raw,width=256,height=144,framerate=25/1", "!", "avenc_wmv2",
       "gop-size=25", "!", "asfmux", "name=m", "!", "filesink", "location="},
      "wmv");
}

std::string WmvMuxedByGStreamerFor10s(const std::string& videoEncoder, int rate, int soundStreams) {
  const std::string buffers = std::to_string((10 * rate + 1023) / 1024);
  // The branches in the order of the file's streams, the muxer last (its
  // sink takes the file name).
  std::vector<std::string> args{"-q", "videotestsrc", "num-buffers=250", "!",
                                "video/x-raw,width=160,height=120,framerate=25/1", "!", videoEncoder, "!", "m."};
  // The first stream is stereo at 440 Hz, the second mono at 880 Hz; a count of 0 leaves the
  // pictures alone.
  for (int i = 0; i < soundStreams; ++i) {
    const std::vector<std::string> sound{"audiotestsrc", "num-buffers=" + buffers, "samplesperbuffer=1024",
                                         "freq=" + std::to_string(440 * (i + 1)), "!",
                                         "audio/x-raw,rate=" + std::to_string(rate) + ",channels=" + (i ? "1" : "2"),
                                         "!", "audioconvert", "!", "avenc_wmav2", "!", "m."};
    args.insert(args.end(), sound.begin(), sound.end());
  }
  args.insert(args.end(), {"asfmux", "name=m", "!", "filesink", "location="});
  return MakeToolFixture("gst-launch-1.0", args, "wmv");
}

std::string H264ProgramStreamMuxedByGStreamer(bool sound) {
  std::vector<std::string> args{"-q", "videotestsrc", "num-buffers=75", "!",
                                "video/x-raw,width=160,height=120,framerate=25/1", "!", "x264enc", "bframes=2",
                                "key-int-max=25", "!", "h264parse", "!", "m."};
  // 141 buffers of 1024 samples at 48000 Hz last 3.008 s, just covering the 75 pictures.
  if (sound)
    args.insert(args.end(), {"audiotestsrc", "num-buffers=141", "samplesperbuffer=1024", "!",
                             "audio/x-raw,rate=48000,channels=2", "!", "avenc_mp2", "!", "mpegaudioparse", "!", "m."});
  args.insert(args.end(), {"mpegpsmux", "name=m", "!", "filesink", "location="});
  return MakeToolFixture("gst-launch-1.0", args, "mpg");
}

std::string MakeFixture(const std::vector<std::string>& args, const std::string& extension) {
  std::vector<std::string> full{"-nostdin", "-y", "-loglevel", "error"};
  full.insert(full.end(), args.begin(), args.end());
  // ffmpeg applies output options to the file named after them, so this one has to come last,
  // right before the appended path.
  full.push_back("-bitexact");
  return MakeToolFixture("ffmpeg", full, extension);
}

std::string MakeByteFixture(const std::vector<unsigned char>& bytes, const std::string& extension) {
  const std::string blob(bytes.begin(), bytes.end());
  // The content itself stands in as the only argument, so equal bytes with the same extension
  // share one file.
  const std::string final = CachePath(KeyOf("bytes", {blob}, extension), extension);
  if (std::filesystem::exists(final)) return final;
  const std::string tmp = TempPathFor(final, extension);
  {
    // The inner scope closes the stream, and so writes out its buffer, before the file is
    // published.
    std::ofstream f(tmp, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Publish(tmp, final);
  return final;
}

std::string Ffprobe(const std::vector<std::string>& args, const std::string& path) {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  std::string out;
  // The exit code is not passed on: when ffprobe fails, the caller gets whatever reached standard
  // output, possibly nothing.
  RunProgram(argv, &out);
  return out;
}

}  // namespace orv::test
