// The Windows Media join and rewrite killed at any point, or running out of
// disk room: the destination is always either the file that was there
// before, byte for byte, or the complete new output. Each run goes in a
// child process; a kill point is the n-th log line or progress report of
// the run (from its start to after its last line), and a full disk is a
// file size limit on the child.

#include <gtest/gtest.h>

#include <QString>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/asf/WmObjects.h"
#include "produce/PdceLLessWmv.h"
#include "produce/PdceWMSyncRdrWmv.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Source() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=3", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=22050:duration=3", "-c:v", "wmv2", "-g", "7", "-b:v",
                            "200k", "-c:a", "wmav2", "-b:a", "32k"},
                           "wmv");
}

// Runs one production; `onEvent` is called at each log line and progress
// report. S_OK or the failure.
using Production = std::function<HRESULT(const std::string& out, const std::function<void()>& onEvent)>;

HRESULT Join(const std::string& out, const std::function<void()>& onEvent) {
  PdceClipList records;
  for (const auto& [start, end] : {std::pair{0, 3000}, std::pair{1200, 2600}}) {
    records.push_back(std::make_unique<SPdceClipInfo>());
    SPdceClipInfo* c = records.back().get();
    c->Index = int32_t(records.size() - 1);
    c->FileName = Q(Source());
    c->StartTime = c->AdjustedStart = start;
    c->EndTime = end;
  }
  SPdceLLessWmv join;
  join.Clips = &records;
  join.DestinationPath = Q(out);
  join.LogSink = [&](const QString&) { onEvent(); };
  join.ProgressSink = [&](int) { onEvent(); };
  return join.Run(true, true, true, false);
}

HRESULT Rewrite(const std::string& out, const std::function<void()>& onEvent) {
  SPdceWMSyncRdrWmv rewrite;
  rewrite.LogSink = [&](const QString&) { onEvent(); };
  rewrite.ProgressSink = [&](int) { onEvent(); };
  rewrite.SetCopyOptions(true, true, true, false);
  HRESULT hr = rewrite.Open(Q(Source()), Q(out), 0, 0);
  if (SUCCEEDED(hr)) hr = rewrite.Run();
  return hr;
}

// Starts `body` in a child process. The child answers exit code 0 for
// S_OK and 1 for a failure.
pid_t StartChild(const std::function<HRESULT()>& body, rlim_t fileSizeLimit = RLIM_INFINITY) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (fileSizeLimit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::_exit(SUCCEEDED(body()) ? 0 : 1);
  }
  return pid;
}

// The child's wait status; -1 when it cannot be had.
int WaitChild(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// Samples of a file as (stream, time, size) read by our reader.
std::vector<std::tuple<WORD, QWORD, DWORD>> Samples(const std::string& path) {
  std::vector<std::tuple<WORD, QWORD, DWORD>> out;
  IWMSyncReader* r = nullptr;
  if (FAILED(KestWmCreateSyncReader(nullptr, 0, &r))) return out;
  const std::u16string name = Q(path).toStdU16String();
  if (SUCCEEDED(r->Open(name.c_str()))) {
    for (;;) {
      INSSBuffer* b = nullptr;
      QWORD time = 0, duration = 0;
      DWORD flags = 0, output = 0, length = 0;
      WORD stream = 0;
      if (FAILED(r->GetNextSample(0, &b, &time, &duration, &flags, &output, &stream))) break;
      b->GetLength(&length);
      b->Release();
      out.emplace_back(stream, time, length);
    }
    r->Close();
  }
  r->Release();
  return out;
}

test::Bytes OldFile() {
  test::Bytes old(48 * 1024);
  for (size_t i = 0; i < old.size(); ++i) old[i] = uint8_t(i * 13 + 5);
  return old;
}

struct Producer {
  const char* name;
  Production run;
};

TEST(WmKill, TheDestinationIsTheOldFileOrTheCompleteNewOneAfterEveryKill) {
  test::UseEnglishLanguage();
  ASSERT_FALSE(Source().empty());
  const test::Bytes old = OldFile();
  int kills = 0;
  for (const Producer& p : {Producer{"join", Join}, Producer{"rewrite", Rewrite}}) {
    SCOPED_TRACE(p.name);
    // An uninterrupted run: the complete output, and how many events it has.
    test::TempDir refDir;
    const std::string ref = refDir.file("out.wmv");
    int events = 0;
    ASSERT_EQ(p.run(ref, [&] { ++events; }), S_OK);
    const auto refSamples = Samples(ref);
    const auto refSize = std::filesystem::file_size(ref);
    ASSERT_GT(refSamples.size(), 20u);
    ASSERT_GT(events, 15);

    // The kill points run side by side, each in a folder of its own.
    constexpr int kPoints = 15;
    std::vector<std::unique_ptr<test::TempDir>> dirs;
    std::vector<pid_t> children;
    for (int k = 0; k < kPoints; ++k) {
      // Spread over the run, the last point after its last event.
      const int killAt = 1 + k * events / (kPoints - 1);
      dirs.push_back(std::make_unique<test::TempDir>());
      const std::string out = dirs.back()->file("out.wmv");
      test::WriteFileBytes(out, old);
      children.push_back(StartChild([&] {
        int seen = 0;
        const HRESULT hr = p.run(out, [&] {
          if (++seen == killAt) ::raise(SIGKILL);
        });
        ::raise(SIGKILL);  // also killed when the run is over
        return hr;
      }));
    }
    int completed = 0, kept = 0;
    for (int k = 0; k < kPoints; ++k) {
      SCOPED_TRACE(k);
      const std::string out = dirs[size_t(k)]->file("out.wmv");
      const int status = WaitChild(children[size_t(k)]);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      ++kills;
      if (test::ReadFileBytes(out) == old) {
        ++kept;
        continue;
      }
      EXPECT_EQ(std::filesystem::file_size(out), refSize);
      EXPECT_EQ(Samples(out), refSamples);
      ++completed;
    }
    // Both outcomes were seen: kills before and after the new file was put
    // in place.
    EXPECT_GT(kept, 0);
    EXPECT_GT(completed, 0);
  }
  EXPECT_EQ(kills, 30);
}

TEST(WmKill, AFullDiskFailsTheRunAndLeavesTheOldFile) {
  test::UseEnglishLanguage();
  ASSERT_FALSE(Source().empty());
  const test::Bytes old = OldFile();
  for (const Producer& p : {Producer{"join", Join}, Producer{"rewrite", Rewrite}}) {
    SCOPED_TRACE(p.name);
    test::TempDir refDir;
    ASSERT_EQ(p.run(refDir.file("out.wmv"), [] {}), S_OK);
    const auto size = rlim_t(std::filesystem::file_size(refDir.file("out.wmv")));
    // Room for none of the header, part of the packets, all but the end.
    for (const rlim_t limit : {rlim_t(4096), size / 2, size - 100}) {
      SCOPED_TRACE(limit);
      test::TempDir dir;
      const std::string out = dir.file("out.wmv");
      test::WriteFileBytes(out, old);
      const int status = WaitChild(StartChild([&] { return p.run(out, [] {}); }, limit));
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 1) << "a run that could not write reported success";
      EXPECT_EQ(test::ReadFileBytes(out), old);
      // The failed run took its temporary file away.
      int files = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
      EXPECT_EQ(files, 1);
    }
  }
}

}  // namespace
}  // namespace orv
