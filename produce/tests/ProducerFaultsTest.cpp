// Every producer, started through its request as the windows start it, when
// the world around it is not as the clip list remembers: a destination whose
// text names a source through a folder that does not exist, a source file
// replaced by a shorter one or grown after its clips were made, and a file
// size limit on the process (ulimit -f) that stops its writes.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "produce/WorkRoot.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipList.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::vector<std::string> Picture(const std::string& seconds) {
  return {"-f", "lavfi", "-i", "testsrc=duration=" + seconds + ":size=96x64:rate=10", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=22050:duration=" + seconds};
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"};

// A source of the family, `seconds` long.
std::string Source(const std::string& ext, const std::string& seconds) {
  if (ext == "avi") return test::MakeFixture(With(Picture(seconds), {"-c:v", "mpeg4", "-g", "10", "-c:a", "pcm_s16le"}), "avi");
  if (ext == "wmv")
    return test::MakeFixture(
        With(Picture(seconds), {"-c:v", "wmv2", "-g", "7", "-b:v", "200k", "-c:a", "wmav2", "-b:a", "32k"}), "wmv");
  if (ext == "ts") return test::MakeFixture(With(With(Picture(seconds), kH264), {"-c:a", "mp2"}), "ts");
  return test::MakeFixture(With(With(Picture(seconds), kH264), {"-c:a", "aac"}), ext);
}

// One producer: a join of the family's clips, or a tool job (toolMode >= 0)
// on a whole file.
struct Producer {
  const char* name;
  const char* ext;
  int family = 0;
  int subType = 0;
  int toolMode = -1;
};

const std::vector<Producer>& Producers() {
  static const std::vector<Producer> all = {
      {"stream-copy join (Matroska)", "mkv", 9, 6},
      {"stream-copy join (transport stream)", "ts", 4, 3},
      {"MP4 join", "mp4", 5, 8},
      {"AVI join", "avi", 1, 0},
      {"Windows Media join", "wmv", 2, 1},
      {"AVI re-index", "avi", 0, 0, 0},
      {"Windows Media rewrite", "wmv", 0, 0, 1},
      {"reconstruction", "ts", 0, 0, 2},
  };
  return all;
}

// A clip as the main window makes one: the file's probe as it was then, and
// the range; end < 0 is the whole file.
SClipItem* Clip(const std::string& path, int32_t start, int32_t end) {
  KsMediaInfo info;
  if (!ProbeMediaFile(Q(path), &info, nullptr)) return nullptr;
  return test::ClipFromInfo(Q(path), info, start, end);
}

// The request of one run, with what it reported.
struct ProducerRun {
  std::unique_ptr<SClipList> list = std::make_unique<SClipList>();
  std::unique_ptr<SWorkLLess> work;
  test::Recorder rec;
  bool started = false;
};

// Starts the producer on `source` (its clips already in run->list for a
// join) and waits for its end.
void Start(const Producer& p, const std::string& source, const std::string& destination, ProducerRun* run) {
  test::UseEnglishLanguage();
  if (p.toolMode >= 0) {
    auto tool = std::make_unique<SWorkTComm>();
    tool->ToolMode = p.toolMode;
    tool->SourcePath = Q(source);
    run->work = std::move(tool);
  } else {
    run->work = std::make_unique<SWorkLLess>();
    run->work->Family = p.family;
    run->work->SubType = p.subType;
    run->work->ClipList = run->list.get();
  }
  run->work->Dispatcher = MakeDirectDispatcher();
  run->work->DestinationPath = Q(destination);
  run->rec.Wire(run->work.get());
  run->started = run->work->Start() && run->rec.WaitDone(*run->work, 120000);
}

int RegularFiles(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// Seconds from the first video packet to the end of the last, as ffprobe
// reads the file; -1 when it cannot be read.
double VideoSeconds(const std::string& path) {
  const std::string text = test::Ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0"},
      path);
  double first = 1e18, last = -1e18;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    bool ok = false;
    const double t = f.value(0).toDouble(&ok);
    if (!ok) continue;
    first = std::min(first, t);
    last = std::max(last, t + f.value(1).toDouble());
  }
  return last < first ? -1 : last - first;
}

double FormatSeconds(const std::string& path) {
  const std::string text = test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, path);
  try {
    return std::stod(text);
  } catch (...) {
    return -1;
  }
}

// ---------------------------------------------------------------------------
// A destination through a folder that does not exist

// "DIR/missing/../SOURCE" reads as the source; the system knows no such
// folder. Every producer refuses it before writing, and the real source,
// which the producer could have copied, keeps its bytes.
TEST(ProducerFaults, ADestinationThroughAMissingFolderNeverReplacesTheSource) {
  for (const Producer& p : Producers()) {
    SCOPED_TRACE(p.name);
    test::TempDir dir;
    const std::string source = dir.file(std::string("source.") + p.ext);
    std::filesystem::copy_file(Source(p.ext, "3"), source);
    const std::string bytes = test::ReadFileText(source);
    ProducerRun run;
    if (p.toolMode < 0) {
      ASSERT_TRUE(run.list->Add(Clip(source, 1000, 2500)));
    }
    Start(p, source, dir.path() + "/missing/../source." + p.ext, &run);
    ASSERT_TRUE(run.started);
    EXPECT_LT(run.rec.Result(), 0) << run.rec.LogText();
    EXPECT_TRUE(run.rec.HasLog(test::Lang("Base", "Failure") + " : The output file is one of the source files."))
        << run.rec.LogText();
    EXPECT_TRUE(test::ReadFileText(source) == bytes);
    EXPECT_EQ(RegularFiles(dir.path()), 1);
  }
}

// ---------------------------------------------------------------------------
// Sources changed after their clips were made

// A clip of a whole file, and the file replaced by a shorter one before the
// run: the output holds what the file has now and the clip after it follows
// without a gap, and the clip is reported with the end really written. A
// clip of a whole file that grew since holds the range the clip list knows,
// not the grown file.
TEST(ProducerFaults, AChangedSourceGivesWhatTheClipListHoldsOfTheFileAsItIsNow) {
  struct Change {
    const char* what;
    const char* madeFrom;  // seconds of the file when the clip was made
    const char* runOn;     // seconds of the file at the run
  };
  const Change changes[] = {
      {"replaced by a shorter file", "8", "3"},
      {"grown", "3", "8"},
  };
  for (const Producer& p : Producers()) {
    if (p.toolMode >= 0) continue;
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(p.name) + ", source " + c.what);
      test::TempDir dir;
      const std::string source = dir.file(std::string("source.") + p.ext);
      std::filesystem::copy_file(Source(p.ext, c.madeFrom), source);
      ProducerRun run;
      ASSERT_TRUE(run.list->Add(Clip(source, 0, -1)));
      ASSERT_TRUE(run.list->Add(Clip(Source(p.ext, "3"), 0, -1)));
      std::filesystem::copy_file(Source(p.ext, c.runOn), source, std::filesystem::copy_options::overwrite_existing);
      const std::string out = dir.file(std::string("out.") + p.ext);
      Start(p, source, out, &run);
      ASSERT_TRUE(run.started);
      ASSERT_EQ(run.rec.Result(), S_OK) << run.rec.LogText();
      // 3 s of the changed file, then the 3 s of the other one.
      const std::vector<SPdceClipInfo> done = run.rec.Clips();
      ASSERT_EQ(done.size(), 2u);
      EXPECT_NEAR((done[0].EndTime - done[0].AdjustedStart) / 1000.0, 3.0, 0.1) << run.rec.LogText();
      EXPECT_NEAR(VideoSeconds(out), 6.0, 0.35) << run.rec.LogText();
      EXPECT_NEAR(FormatSeconds(out), 6.0, 0.5) << run.rec.LogText();
    }
  }
}

// A clip that ends past the length its file had when the clip was made (the
// file was still being written), produced after the file grew: the output
// holds the clip's range, and the clip is reported with the range the output
// holds, not cut to the old length.
TEST(ProducerFaults, AClipPastItsFilesProbedLengthIsReportedAsWritten) {
  for (const Producer& p : Producers()) {
    if (p.toolMode >= 0) continue;
    SCOPED_TRACE(p.name);
    test::TempDir dir;
    const std::string source = dir.file(std::string("source.") + p.ext);
    std::filesystem::copy_file(Source(p.ext, "3"), source);
    ProducerRun run;
    SClipItem* clip = Clip(source, 0, 6000);
    ASSERT_NE(clip, nullptr);
    ASSERT_LT(clip->TotalTime(), 3500);
    ASSERT_TRUE(run.list->Add(clip));
    std::filesystem::copy_file(Source(p.ext, "8"), source, std::filesystem::copy_options::overwrite_existing);
    const std::string out = dir.file(std::string("out.") + p.ext);
    Start(p, source, out, &run);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.rec.Result(), S_OK) << run.rec.LogText();
    const std::vector<SPdceClipInfo> done = run.rec.Clips();
    ASSERT_EQ(done.size(), 1u);
    const double reported = (done[0].EndTime - done[0].AdjustedStart) / 1000.0;
    EXPECT_NEAR(reported, 6.0, 0.15) << run.rec.LogText();
    EXPECT_NEAR(VideoSeconds(out), reported, 0.35) << run.rec.LogText();
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

// A clip of an 8 s file whose range starts past the end of the 3 s file
// that replaced it before the run: the file holds no picture of the range,
// so the join fails with the reason in its log, reports no clip, and leaves
// no output (neither the file's last pictures nor an empty file).
TEST(ProducerFaults, AClipWhoseRangeLiesPastItsFilesEndFailsTheJoin) {
  struct Range {
    int32_t start, end;  // ms, of the 8 s file
    bool streamCopy;     // also for the stream-copy engine
  };
  // Wholly past the end; from just past it (the end clamped to the file's
  // end leaves an empty range); and from the end of the last picture, 3 s.
  // The stream-copy engine times a file from its earliest stream, here sound
  // that starts before the pictures, so on its timeline the last picture
  // still runs a little past 3 s.
  const Range ranges[] = {{5000, 7000, true}, {3200, 8000, true}, {3000, 8000, false}};
  for (const Producer& p : Producers()) {
    if (p.toolMode >= 0) continue;
    for (const Range& r : ranges) {
      if (!r.streamCopy && (std::string(p.ext) == "mkv" || std::string(p.ext) == "ts")) continue;
      SCOPED_TRACE(std::string(p.name) + ", clip " + std::to_string(r.start) + "-" + std::to_string(r.end) + " ms");
      test::TempDir dir;
      const std::string source = dir.file(std::string("source.") + p.ext);
      std::filesystem::copy_file(Source(p.ext, "8"), source);
      ProducerRun run;
      ASSERT_TRUE(run.list->Add(Clip(source, r.start, r.end)));
      std::filesystem::copy_file(Source(p.ext, "3"), source, std::filesystem::copy_options::overwrite_existing);
      const std::string out = dir.file(std::string("out.") + p.ext);
      {
        // The request picks the producer the table names.
        SWorkLLess chooser;
        chooser.Family = p.family;
        chooser.SubType = p.subType;
        chooser.ClipList = run.list.get();
        const std::string ext = p.ext;
        const PdceProducerKind expected = ext == "mp4"   ? PdceProducerKind::Mp4
                                          : ext == "avi" ? PdceProducerKind::Avi
                                          : ext == "wmv" ? PdceProducerKind::Wmv
                                                         : PdceProducerKind::Ffm;
        EXPECT_EQ(chooser.ChooseProducer(), expected);
      }
      Start(p, source, out, &run);
      ASSERT_TRUE(run.started);
      EXPECT_LT(run.rec.Result(), 0) << run.rec.LogText();
      EXPECT_TRUE(run.rec.HasLog(QStringLiteral("Failed : The clip holds no picture of its range.")))
          << run.rec.LogText();
      EXPECT_TRUE(run.rec.HasLog(test::Lang("Base", "Failure"))) << run.rec.LogText();
      EXPECT_TRUE(run.rec.Clips().empty()) << run.rec.LogText();
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_EQ(RegularFiles(dir.path()), 1);
    }
  }
}

// A clip shorter than one picture, inside a picture of the file (10 fps:
// the picture from 1.0 s stays on screen until 1.1 s): the picture shown
// covers the range, so every join produces it; none may take it for a clip
// with no picture of its range.
TEST(ProducerFaults, AClipInsideOnePictureIsProduced) {
  for (const Producer& p : Producers()) {
    if (p.toolMode >= 0) continue;
    SCOPED_TRACE(p.name);
    test::TempDir dir;
    const std::string source = dir.file(std::string("source.") + p.ext);
    std::filesystem::copy_file(Source(p.ext, "8"), source);
    ProducerRun run;
    ASSERT_TRUE(run.list->Add(Clip(source, 1030, 1080)));
    const std::string out = dir.file(std::string("out.") + p.ext);
    Start(p, source, out, &run);
    ASSERT_TRUE(run.started);
    EXPECT_GE(run.rec.Result(), 0) << run.rec.LogText();
    EXPECT_FALSE(run.rec.HasLog(QStringLiteral("Failed : The clip holds no picture of its range.")))
        << run.rec.LogText();
    EXPECT_TRUE(std::filesystem::exists(out));
  }
}

// ---------------------------------------------------------------------------
// A file size limit

// What a run in a child process reported: its log lines and whether it
// succeeded.
struct ChildRun {
  QStringList logs;
  int exitCode = -1;  // 0 success, 1 failure; -1 the child ended otherwise
  int signal = 0;
};

// The run under a limit happens in a fresh copy of this test program (the
// test below, chosen by its name and the environment): a child forked from
// this process would inherit locks that its other threads (probers, the
// sanitizers' allocator) held at the fork, and could wait on them forever.
constexpr const char* kChildTest = "ProducerFaultsChild.RunUnderAFileSizeLimit";
constexpr int kChildLogFd = 3;

// Runs the producer in a child process whose files may not grow past
// `limit` bytes, and answers its log lines and how it ended.
ChildRun RunLimited(const Producer& p, const std::string& source, const std::string& destination, rlim_t limit) {
  ChildRun result;
  const size_t index = size_t(&p - Producers().data());
  std::vector<std::string> env = {"ORV_LIMITED_PRODUCER=" + std::to_string(index), "ORV_LIMITED_SOURCE=" + source,
                                  "ORV_LIMITED_DESTINATION=" + destination,
                                  "ORV_LIMITED_BYTES=" + std::to_string(uint64_t(limit))};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ORV_LIMITED_", 0) != 0 && std::string(*e).rfind("GTEST_", 0) != 0) env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = std::string("--gtest_filter=") + kChildTest;
  char* argv[] = {self.data(), filter.data(), nullptr};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The read end first: it may be the very descriptor the log goes to.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildLogFd);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return result;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.logs = Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return result;
}

// The child's side of RunLimited; skipped in an ordinary run. It ignores the
// signal a write past the limit raises, as the program does from its start,
// so the write fails with EFBIG. Its log goes to the parent through
// descriptor 3; it exits 0 on success and 1 on a failed run.
TEST(ProducerFaultsChild, RunUnderAFileSizeLimit) {
  const char* which = std::getenv("ORV_LIMITED_PRODUCER");
  if (!which) GTEST_SKIP() << "run by RunLimited only";
  const Producer& p = Producers().at(size_t(std::stoul(which)));
  const std::string source = std::getenv("ORV_LIMITED_SOURCE");
  const rlim_t limit = rlim_t(std::stoull(std::getenv("ORV_LIMITED_BYTES")));
  ProducerRun run;
  if (p.toolMode < 0 && !run.list->Add(Clip(source, 0, -1))) ::_exit(2);
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit r{limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(2);
  Start(p, source, std::getenv("ORV_LIMITED_DESTINATION"), &run);
  std::string text;
  for (const QString& line : run.rec.Logs()) text += line.toStdString() + "\n";
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(kChildLogFd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += size_t(n);
  }
  std::fflush(nullptr);
  ::_exit(run.started && run.rec.Result() == S_OK ? 0 : 1);
}

// Each producer under a limit that leaves room for none of its output, and
// for about half of it: the run fails with a line that gives the reason,
// the file at the destination is the one that was there, and no temporary
// file stays behind.
TEST(ProducerFaults, AFileSizeLimitFailsEveryProducerWithItsReasonAndKeepsTheOldDestination) {
  const std::string old = "the destination's earlier file";
  for (const Producer& p : Producers()) {
    SCOPED_TRACE(p.name);
    const std::string source = Source(p.ext, "3");
    ASSERT_FALSE(source.empty());
    // The whole output, without a limit.
    test::TempDir refDir;
    const std::string ref = refDir.file(std::string("out.") + p.ext);
    {
      ProducerRun run;
      if (p.toolMode < 0) {
        ASSERT_TRUE(run.list->Add(Clip(source, 0, -1)));
      }
      Start(p, source, ref, &run);
      ASSERT_TRUE(run.started);
      ASSERT_EQ(run.rec.Result(), S_OK) << run.rec.LogText();
    }
    const auto size = rlim_t(std::filesystem::file_size(ref));
    ASSERT_GT(size, 8192u);
    for (const rlim_t limit : {rlim_t(1024), size / 2}) {
      SCOPED_TRACE(limit);
      test::TempDir dir;
      const std::string out = dir.write(std::string("out.") + p.ext, old);
      const ChildRun run = RunLimited(p, source, out, limit);
      const std::string log = run.logs.join(QLatin1Char('\n')).toStdString();
      ASSERT_EQ(run.signal, 0) << "the child was ended by signal " << run.signal;
      EXPECT_EQ(run.exitCode, 1) << log;
      ASSERT_FALSE(run.logs.isEmpty());
      EXPECT_TRUE(run.logs.contains(test::Lang("Base", "Failure"))) << log;
      EXPECT_EQ(run.logs.filter(QStringLiteral("file size limit")).size(), 1) << "no line gives the reason:\n" << log;
      EXPECT_EQ(test::ReadFileText(out), old);
      EXPECT_EQ(RegularFiles(dir.path()), 1);
    }
  }
}

}  // namespace
}  // namespace orv
