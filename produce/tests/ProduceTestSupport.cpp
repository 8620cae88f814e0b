/*
 * Test doubles and guards for running productions under control. The callbacks wired by the
 * recorder all pass through Add, which appends events under one mutex, and the readers filter a
 * copy of that list, so a test may ask while the production still runs. The fake engine replaces
 * stream copying with filler bytes and takes its failures, ranges and hooks from a script shared
 * with the test. The guards for the engine factory, the small file system and the file size limit
 * change state of the whole process and act again when they are destroyed.
 */
#include "produce/tests/ProduceTestSupport.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "foundation/Language.h"
#include "foundation/Paths.h"
#include "platform/asf/AsfFile.h"
#include "project/ClipItem.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/WaitBounds.h"

namespace orv::test {

void UseEnglishLanguage() {
  SetAppDirForTesting(QString::fromStdString(SourceDir()));
  OpenShippedEnglish();
}

QString Lang(const char* section, const char* key) { return GetLangText(section, key); }

// The thread id is taken here, so Add must run on the thread the callback arrived on.
void Recorder::Add(Event e) {
  e.thread = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

// The callbacks keep a pointer to this recorder, which must outlive their use. The hooks run after
// Add has released the mutex, so a hook may itself call Logs() or Clips() without locking up.
void Recorder::Wire(SWorkRoot* work) {
  work->OnLog = [this](const QString& text) {
    Add(Event{Event::Log, text});
    if (onLog) onLog(text);
  };
  work->OnProgress = [this](int permille) {
    Event e{Event::Progress};
    e.value = permille;
    Add(std::move(e));
  };
  work->OnClipDone = [this](SPdceClipInfo* clip) {
    Event e{Event::ClipDone};
    e.clip = *clip;
    // Copied, not moved: the hook below still reads e.clip.
    Add(e);
    if (onClipDone) onClipDone(e.clip);
  };
  work->OnFinished = [this](SPdceRootThread* thread) {
    Event e{Event::Finished};
    e.result = thread->Result;
    Add(std::move(e));
  };
}

// Only the first matching line is dropped; a second one is kept as a real error. For example "a",
// the mmco line, "b" gives "a" and "b" joined by a line break.
std::string DecodeErrorsAtOpenGopCut(const std::string& path) {
  std::string rest;
  bool allowed = false;
  std::string text = DecodeErrors(path);
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    if (!allowed && line.find("mmco: unref short failure") != std::string::npos) {
      allowed = true;
    } else {
      rest += (rest.empty() ? "" : "\n") + line;
    }
    from = end + 1;
  }
  return rest;
}

// One deadline covers both phases: the Finished event first, then the end of the thread, which may
// still run after reporting. This blocks without turning an event loop, so the callbacks must not
// depend on the waiting thread's loop.
bool Recorder::WaitDone(const SWorkRoot& work, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::HangBoundMs(timeoutMs));
  {
    std::unique_lock<std::mutex> lock(mutex_);
    bool got = cv_.wait_until(lock, until, [this] {
      for (const auto& e : events_) {
        if (e.kind == Event::Finished) return true;
      }
      return false;
    });
    if (!got) return false;
  }
  while (work.ThreadRunning()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<Event> Recorder::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<QString> Recorder::Logs() const {
  std::vector<QString> out;
  for (const auto& e : Events()) {
    if (e.kind == Event::Log) out.push_back(e.text);
  }
  return out;
}

std::vector<int> Recorder::Progress() const {
  std::vector<int> out;
  for (const auto& e : Events()) {
    if (e.kind == Event::Progress) out.push_back(e.value);
  }
  return out;
}

std::vector<SPdceClipInfo> Recorder::Clips() const {
  std::vector<SPdceClipInfo> out;
  for (const auto& e : Events()) {
    if (e.kind == Event::ClipDone) out.push_back(e.clip);
  }
  return out;
}

int Recorder::FinishedCount() const {
  int n = 0;
  for (const auto& e : Events()) n += e.kind == Event::Finished ? 1 : 0;
  return n;
}

// S_FALSE means that no Finished event has come yet. It also passes SUCCEEDED, so compare with
// S_OK.
HRESULT Recorder::Result() const {
  for (const auto& e : Events()) {
    if (e.kind == Event::Finished) return e.result;
  }
  return S_FALSE;
}

bool Recorder::HasLog(const QString& line) const {
  for (const auto& l : Logs()) {
    if (l == line) return true;
  }
  return false;
}

std::string Recorder::LogText() const {
  std::string out;
  for (const auto& l : Logs()) {
    // Appended piece by piece: a chain of string sums trips GCC 12's overlap
    // warning in optimised builds.
    out.push_back('[');
    out.append(l.toStdString());
    out.append("]\n");
  }
  return out;
}

FakeEngine::~FakeEngine() {
  if (fd_ >= 0) ::close(fd_);
}

// A write may take only part of the bytes, so the rest is offered again until all are written or
// the system refuses.
bool FakeEngine::WriteBytes(size_t n) {
  std::vector<char> bytes(n, 'x');
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, bytes.data() + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  fresh_ = false;
  return true;
}

// Answers 1 for a copied clip and 0 for a failure or an abort. Calls made after an abort return
// before they are counted.
int FakeEngine::Convert(const QString& source, const QString& destination, bool newOutput, FfmJoinCut* cut) {
  if (aborted_.load()) return 0;
  int n = ++clip_;
  script_->converts++;
  {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->sources.push_back(source);
    // The settings are noted at the first clip only, as they stand when copying begins.
    if (n == 1) {
      script_->kinds = {ContainerKind, ContainerSubKind, NalConvert, NalParamSetsOnKeyframes, RotationDegrees};
    }
  }
  bool failHere = script_->failAtClip == n;
  // Leaves before the destination is touched; without failBeforeOpen the same clip fails at the
  // end, after its bytes are written.
  if (failHere && script_->failBeforeOpen) return 0;
  if (newOutput) {
    if (fd_ >= 0) ::close(fd_);
    QByteArray name = QFile::encodeName(destination);
    fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return 0;
    // Stays true after Finish has closed the descriptor, so OutputOpened still answers true then.
    opened_ = true;
    fresh_ = true;
  }
  if (fd_ < 0) return 0;
  if (cut) {
    FakeEngineScript::Range r;
    // Clip 2 takes ranges[1]; a clip beyond the list gets the default range, whose -1 keeps the
    // start and end asked for. An adjusted start of 0 counts as a real value.
    if (static_cast<size_t>(n - 1) < script_->ranges.size()) r = script_->ranges[static_cast<size_t>(n - 1)];
    cut->AdjustedStartMs = r.adjustedStart >= 0 ? r.adjustedStart : cut->StartMs;
    cut->AdjustedEndMs = r.adjustedEnd >= 0 ? r.adjustedEnd : cut->EndMs;
    cut->LongestStreamMs = r.longest;
    cut->HasStreamDurations = r.hasDurations;
    if (ClipCheckHandler) ClipCheckHandler(cut);
  }
  bool first = true;
  for (int p : script_->progressSteps) {
    // Looked at before each step, so an abort made in midClip stops the clip before the next 512
    // bytes.
    if (aborted_.load()) return 0;
    if (!WriteBytes(512)) return 0;
    if (ProgressHandler) ProgressHandler(p);
    if (first && script_->midClip) script_->midClip(n);
    first = false;
  }
  if (aborted_.load()) return 0;
  if (script_->fillDisk) {
    // Ends only when a write fails, so it needs a bounded file system or a file size limit; an
    // abort is not looked at here.
    while (WriteBytes(4096)) {
    }
    if (script_->failWhenFull) return 0;
  }
  if (failHere) return 0;
  return 1;
}

int FakeEngine::Finish() {
  script_->finishes++;
  if (script_->atFinish) script_->atFinish();
  if (fd_ >= 0) ::close(fd_);
  // Keeps the destructor from closing the descriptor a second time.
  fd_ = -1;
  return 1;
}

void FakeEngine::Abort() {
  aborted_.store(1);
  script_->aborts++;
}

// Engines hold the bare script pointer, so the script must outlive them. Each engine numbers its
// clips from 1, while the script's counters add up over all engines.
FakeEngineInstall::FakeEngineInstall(FakeEngineScript* script) {
  SetFfmJoinEngineFactory([script] { return std::make_unique<FakeEngine>(script); });
}

FakeEngineInstall::~FakeEngineInstall() { SetFfmJoinEngineFactory(nullptr); }

SmallFileSystem::SmallFileSystem(const std::string& dir, const char* size) : dir_(dir) {
  if (::unshare(CLONE_NEWNS) != 0) {
    why_ = std::string("no private mount namespace: ") + std::strerror(errno);
    return;
  }
  // A new namespace can inherit shared mounts; made private first, the tmpfs mounted below does
  // not spread outside this process's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why_ = std::string("mounts cannot be made private: ") + std::strerror(errno);
    return;
  }
  std::string options = std::string("size=") + size;
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
    return;
  }
  ok_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  // Detaching works even while files on it are still open.
  if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
}

SClipItem* MakeClip(const QString& file, int32_t start, int32_t end, int32_t total, int32_t mediaL, int32_t mediaT,
                    int32_t codeVS, int32_t keyVS) {
  auto* c = new SClipItem;
  c->SetFileName(file);
  c->SetStartTime(start);
  c->SetEndTime(end);
  c->SetTotalTime(total);
  c->SetMediaL(mediaL);
  c->SetMediaT(mediaT);
  c->SetCodeVS(codeVS);
  c->SetKeyVS(keyVS);
  return c;
}

std::string EditedAsfFile(const std::string& source,
                          const std::function<bool(Bytes&, const std::vector<AsfPacketView>&)>& edit) {
  Bytes bytes = ReadFileBytes(source);
  asf::File file;
  if (bytes.empty() || !asf::OpenFile(source, &file, nullptr)) return {};
  std::vector<AsfPacketView> packets;
  std::vector<uint8_t> packet;
  std::vector<asf::Payload> payloads;
  for (uint64_t n = 0; n < file.packetCount; ++n) {
    if (!asf::ReadPacket(file, n, &packet)) return {};
    AsfPacketView view;
    view.offset = size_t(file.dataOffset + n * file.packetSize);
    asf::ParseDataPacket(packet.data(), packet.size(), &payloads);
    for (const asf::Payload& p : payloads) {
      const asf::StreamInfo* info = file.header.FindStream(p.stream);
      // The payload pointer lies in the packet buffer, which the next read reuses, so it becomes a
      // file offset now: data 20 bytes into a packet at 5000 gives 5020.
      view.payloads.push_back({p.stream, info && info->type == asf::kVideoMedia, p.objectNumber, p.objectOffset,
                               p.presentationTime, view.offset + size_t(p.data - packet.data()), p.size});
    }
    packets.push_back(std::move(view));
  }
  if (!edit(bytes, packets)) return {};
  return MakeByteFixture(bytes, "wmv");
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  oldLimit_ = limit.rlim_cur;
  // Only the soft limit moves, and never above the hard one, so the destructor can raise it back
  // without privileges.
  limit.rlim_cur = std::min<rlim_t>(bytes, limit.rlim_max);
  // Ignored before the limit drops, since SIGXFSZ would by default end the process; the write then
  // fails with an error instead.
  oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = oldLimit_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, oldHandler_);
}

}  // namespace orv::test
