#pragma once
// Shared pieces of the production tests: the English language file, a
// thread-safe recorder of the four callbacks, a scripted stream-copy engine
// and a small full-able file system.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "produce/FfmJoinEngine.h"
#include "produce/PdceRoot.h"
#include "produce/PdceWMSyncRdrWmv.h"
#include "produce/WorkRoot.h"
#include "project/ClipList.h"
#include "testsupport/Bytes.h"

namespace orv::test {

// What `ffmpeg -v error` reports decoding path, less one "mmco: unref short
// failure" line: a cut that starts on the key of an open GOP keeps that key's
// slices, which unmark a picture of the GOP before it; the decoder says so
// once and every picture still decodes. "" when nothing else is reported.
std::string DecodeErrorsAtOpenGopCut(const std::string& path);

// Opens the repository's English language file as the current language.
void UseEnglishLanguage();

// The language text, for expectations.
QString Lang(const char* section, const char* key);

struct Event {
  enum Kind { Log, Progress, ClipDone, Finished } kind;
  QString text;
  int value = 0;
  SPdceClipInfo clip;
  HRESULT result = 0;
  std::thread::id thread;
};

// Records what the callbacks of a request receive, from any thread.
class Recorder {
 public:
  void Wire(SWorkRoot* work);
  // Waits until OnFinished arrived and the thread has freed itself.
  bool WaitDone(const SWorkRoot& work, int timeoutMs = 20000);
  std::vector<Event> Events() const;
  std::vector<QString> Logs() const;
  std::vector<int> Progress() const;
  std::vector<SPdceClipInfo> Clips() const;
  int FinishedCount() const;
  HRESULT Result() const;
  bool HasLog(const QString& line) const;
  std::string LogText() const;

  // Runs inside OnLog / OnClipDone after recording, on the callback's thread.
  std::function<void(const QString&)> onLog;
  std::function<void(const SPdceClipInfo&)> onClipDone;

 private:
  void Add(Event e);
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A stream-copy engine that follows a script: it writes a few bytes per clip
// to the destination, reports progress in steps, fixes the clip's range and
// can fail, fill the disk or run a hook in the middle of a clip.
struct FakeEngineScript {
  struct Range {
    int32_t adjustedStart = -1;  // -1: as asked
    int32_t adjustedEnd = -1;
    int32_t longest = 0;
    int32_t hasDurations = 0;
  };
  std::vector<Range> ranges;             // per clip, by Convert number
  std::vector<int> progressSteps{250, 500, 1000};
  int failAtClip = 0;                    // 1-based clip whose Convert fails; 0 none
  bool failBeforeOpen = false;           // that failure comes before the output is opened
  bool fillDisk = false;                 // write until the file system is full
  bool failWhenFull = true;              // ...and then fail (else report success)
  // Runs after the first progress step of a clip (1-based number).
  std::function<void(int clip)> midClip;
  // Runs as Finish begins: every clip copied, the trailer still to write.
  std::function<void()> atFinish;

  std::atomic<int> converts{0};
  std::atomic<int> finishes{0};
  std::atomic<int> aborts{0};
  std::mutex mutex;
  std::vector<QString> sources;
  std::vector<int32_t> kinds;            // ContainerKind, SubKind, NalConvert, ParamSets, Rotation
};

class FakeEngine : public FfmJoinEngine {
 public:
  explicit FakeEngine(FakeEngineScript* script) : script_(script) {}
  ~FakeEngine() override;
  int Convert(const QString& source, const QString& destination, bool newOutput, FfmJoinCut* cut) override;
  int Finish() override;
  void Abort() override;
  bool OutputFileFresh() const override { return fresh_; }
  bool OutputOpened() const override { return fd_ >= 0 || opened_; }

 private:
  bool WriteBytes(size_t n);
  FakeEngineScript* script_;
  std::atomic<int> aborted_{0};
  int fd_ = -1;
  bool fresh_ = false;
  bool opened_ = false;
  int clip_ = 0;
};

// Installs FakeEngine over `script` as the join engine while it lives.
class FakeEngineInstall {
 public:
  explicit FakeEngineInstall(FakeEngineScript* script);
  ~FakeEngineInstall();
};

// A tiny tmpfs mounted in a private mount namespace of this test process.
// Skip the test when ok() is false.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& dir, const char* size = "256k");
  ~SmallFileSystem();
  bool ok() const { return ok_; }
  std::string why() const { return why_; }

 private:
  std::string dir_;
  bool ok_ = false;
  std::string why_;
};

// A clip item for a request.
SClipItem* MakeClip(const QString& file, int32_t start, int32_t end, int32_t total, int32_t mediaL = 4,
                    int32_t mediaT = 9, int32_t codeVS = 0, int32_t keyVS = 0);

// A join request run to its end on the test's thread: the fixture of the
// producer tests, which set the output and its family in their SetUp.
class JoinRequestTest : public ::testing::Test {
 protected:
  void PrepareJoin(const QString& destination, int family, int subType) {
    UseEnglishLanguage();
    work.Dispatcher = MakeDirectDispatcher();
    work.Family = family;
    work.SubType = subType;
    work.DestinationPath = destination;
    work.ClipList = &list;
    rec.Wire(&work);
  }
  bool Add(SClipItem* clip) { return clip && list.Add(clip); }
  bool Run() { return work.Start() && rec.WaitDone(work); }

  SClipList list;
  SWorkLLess work;
  Recorder rec;
};

// What a producer run answered and logged.
struct RunOutcome {
  HRESULT result = E_FAIL;
  QStringList lines;
  std::string Log() const { return lines.join("\n").toStdString(); }
};

// One data packet of an ASF file as our ASF layer parses it: where it lies
// in the file, and where the data of each payload it yields begins.
struct AsfPacketView {
  size_t offset = 0;
  struct Payload {
    uint8_t stream = 0;
    bool video = false;  // of a video stream
    uint32_t objectNumber = 0;
    uint32_t objectOffset = 0;
    uint32_t presentationTime = 0;  // ms, preroll included
    size_t data = 0;                // offset of its data in the file
    size_t size = 0;
  };
  std::vector<Payload> payloads;  // those before any damage
};

// A damaged copy of the ASF file `source`, made by `edit` on the file's
// bytes with its packets' layout at hand, as a cached byte fixture; empty
// when the file cannot be read or `edit` answers false.
std::string EditedAsfFile(const std::string& source,
                          const std::function<bool(Bytes&, const std::vector<AsfPacketView>&)>& edit);

// While it lives, the files this process writes may not grow past `bytes`
// (the "ulimit -f" limit) and a write past it fails instead of ending the
// process: a run that writes without end fails there.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t oldLimit_ = 0;
  void (*oldHandler_)(int) = nullptr;
};

// Rewrites a Windows Media file as the tool window does, by `method`
// (0 the own reader, 1 through FFmpeg), copying every kind of stream.
inline RunOutcome RunWmRewrite(const std::string& source, const std::string& out, int method) {
  UseEnglishLanguage();
  RunOutcome o;
  SPdceWMSyncRdrWmv p;
  p.LogSink = [&o](const QString& s) { o.lines << s; };
  p.Method = method;
  p.SetCopyOptions(true, true, true, false);
  o.result = p.Open(QString::fromStdString(source), QString::fromStdString(out), 0, 0);
  if (SUCCEEDED(o.result)) o.result = p.Run();
  return o;
}

}  // namespace orv::test
