/*
 * Catches fatal signals, writes a report of the crash to standard error and to a file, and can
 * start a program again before the process ends. The set-up is prepared beforehand in g_setup,
 * because the handler runs in a broken process and works from fixed buffers. The handler finds the
 * mapped file that holds the faulting instruction, formats the facts, then passes the signal to
 * whatever was installed earlier. TakeCrashReport later reads the file back, relying on the
 * caption being its first line.
 */
#include "player/CrashGuard.h"
#include "platform/NativePath.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace orv {
namespace {

// The position of a signal here is also its index in g_previous.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Everything the handler reads, prepared on the user-interface thread.
struct GuardSetup {
  char reportPath[4096] = {};
  char caption[512] = {};
  bool saved = false;
  bool restart = false;
  std::vector<std::string> argStore;
  std::vector<char*> argv;  // null-terminated, pointing into argStore
};
GuardSetup g_setup;
// Filled when the guard is armed; used both to pass a signal on and to restore the old state.
struct sigaction g_previous[kSignalCount];
bool g_armed = false;
// Set on the first crash and never cleared, so one process reports once.
volatile sig_atomic_t g_inHandler = 0;

// Cuts what does not fit and always terminates: a 600-byte caption in a 512-byte buffer keeps 511
// bytes. The size must be at least 1.
void CopyText(char* dst, size_t size, const QByteArray& src) {
  const size_t n = std::min(size - 1, size_t(src.size()));
  std::memcpy(dst, src.constData(), n);
  dst[n] = 0;
}

// A bounded writer into a fixed buffer; never allocates.
struct Out {
  char* buf;
  size_t size;
  size_t len = 0;
  void Put(const char* s) {
    while (*s && len + 1 < size) buf[len++] = *s++;
    buf[len] = 0;
  }
  // Writes exactly the given number of digits, zero-padded, filling from the right; 0x1F with 8
  // digits gives 0000001F. At most 16 digits fit the local buffer.
  void Hex(uint64_t v, int digits) {
    char t[17];
    for (int i = digits - 1; i >= 0; --i, v >>= 4) t[i] = "0123456789ABCDEF"[v & 15];
    t[digits] = 0;
    Put(t);
  }
};

// Prefers the program counter saved in the context. Without one it falls back to the address the
// signal carries.
uintptr_t InstructionAddress(void* context, siginfo_t* info) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  if (uc) return uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (uc) return uintptr_t(uc->uc_mcontext.pc);
#endif
  (void)uc;
  return info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
}

// Returns 1 for a write, 0 for any other access and -1 where the platform code here cannot tell.
int AccessKind(void* context) {
#if defined(__x86_64__)
  auto* uc = static_cast<ucontext_t*>(context);
  // Bit 1 of the page-fault error code: the access was a write.
  if (uc) return (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0;
#endif
  (void)context;
  return -1;
}

// A write may take only part of the data, so it goes on with the rest. An error ends it silently,
// as the handler has nobody to report to.
void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

void PassOn(int sig, siginfo_t* info, void* context) {
  size_t i = 0;
  while (i < kSignalCount && kSignals[i] != sig) ++i;
  if (i < kSignalCount) {
    const struct sigaction& prev = g_previous[i];
    // The flag tells which of the two handler members is in use, so it is tested before either is
    // called.
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
    // An earlier "ignore" is not kept: it falls through to the default action below.
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
      prev.sa_handler(sig);
      return;
    }
  }
  // No handler before ours: the default action ends the process with the
  // signal once the handler returns.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its own handler runs, so this one stays pending until the return.
  // It also ends the process when the signal was sent rather than caused by an instruction that
  // would fault again.
  raise(sig);
}

}  // namespace

// Maps signals to the Windows exception codes. FormatCrashReport picks its wording by 0xC0000005,
// so both memory signals must keep that value. Others carry their number in the low bits: 6 gives
// 0xC0000006.
uint32_t CrashCodeForSignal(int sig) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005u;
    case SIGFPE:
      return 0xC0000094u;
    case SIGILL:
      return 0xC000001Du;
    default:
      return 0xC0000000u | uint32_t(sig);
  }
}

// Returns the length without the terminator; text beyond the buffer is dropped.
size_t FormatCrashReport(const CrashFacts& f, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  Out o{buf, size};
  buf[0] = 0;
  const int digits = int(sizeof(uintptr_t) * 2);
  o.Put("Error. Exception 0x");
  o.Hex(f.Code, 8);
  if (f.Code == 0xC0000005u) {
    o.Put("\nThe instruction at 0x");
    o.Hex(f.Address, digits);
    if (f.HasMemory) {
      o.Put(" referenced memory at 0x");
      o.Hex(f.Memory, digits);
      o.Put(". The memory could not be ");
      if (f.Access == 0) o.Put("\"read\"");
      if (f.Access == 1) o.Put("\"write\"");
      o.Put(".");
    }
  } else {
    o.Put(" at address 0x");
    o.Hex(f.Address, digits);
  }
  if (f.ModulePath) {
    const char* name = f.ModulePath;
    // Leaves name just after the last slash: /usr/lib/libx.so gives libx.so.
    for (const char* p = f.ModulePath; *p; ++p) {
      if (*p == '/') name = p + 1;
    }
    o.Put("\n\nException Address Module : ");
    o.Put(name);
    o.Put("\nModule : ");
    o.Put(f.ModulePath);
  }
  if (f.Caption && *f.Caption) {
    o.Put("\n\n");
    o.Put(f.Caption);
    o.Put(" saved last selection and position.");
  }
  return o.len;
}

// Reads the process's own memory map line by line and copies the path of the file mapped at addr.
// On false, path is empty unless it was null or had no size.
bool FindModuleOfAddress(uintptr_t addr, char* path, size_t size) {
  if (!path || size == 0) return false;
  path[0] = 0;
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Static, so these 12 KB do not burden the stack of the crashing thread.
  static char chunk[4096];
  static char line[8192];
  size_t lineLen = 0;
  bool found = false;
  const auto examine = [&]() {
    line[lineLen] = 0;
    // start-end perms offset dev inode path
    const char* p = line;
    auto hex = [&p]() {
      uintptr_t v = 0;
      for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') v = v * 16 + uintptr_t(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + uintptr_t(c - 'a' + 10);
        else break;
      }
      return v;
    };
    const uintptr_t start = hex();
    if (*p != '-') return;
    ++p;
    const uintptr_t end = hex();
    // The end address is exclusive: a range 1000-2000 holds 1fff but not 2000.
    if (addr < start || addr >= end) return;
    for (int field = 0; field < 4; ++field) {
      while (*p == ' ') ++p;
      while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    if (*p != '/') return;  // anonymous memory, stack, heap: no file
    size_t n = 0;
    while (p[n] && n + 1 < size) {
      path[n] = p[n];
      ++n;
    }
    path[n] = 0;
    found = true;
  };
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      if (chunk[i] == '\n') {
        examine();
        lineLen = 0;
      } else if (lineLen + 1 < sizeof line) {
        // A line may span two chunks, so it is gathered here. Characters past the buffer are
        // dropped up to the next newline.
        line[lineLen++] = chunk[i];
      }
    }
    if (found) break;
  }
  if (!found && lineLen > 0) examine();
  ::close(fd);
  return found;
}

void CrashHandler(int sig, siginfo_t* info, void* context) {
  // A second fault, from the reporting itself or another thread, must not reuse the static buffers
  // below; it is only passed on.
  if (g_inHandler) {
    PassOn(sig, info, context);
    return;
  }
  g_inHandler = 1;
  CrashFacts facts;
  facts.Code = CrashCodeForSignal(sig);
  facts.Address = InstructionAddress(context, info);
  if (sig == SIGSEGV || sig == SIGBUS) {
    facts.HasMemory = true;
    facts.Memory = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    facts.Access = AccessKind(context);
  }
  static char module[4096];
  const bool inModule = FindModuleOfAddress(facts.Address, module, sizeof module);
  // A fault outside every mapped file may have come from wild code: nothing
  // of ours runs for it beyond the report.
  bool restart = g_setup.restart;
  if (inModule) {
    facts.ModulePath = module;
    if (g_setup.saved && g_setup.caption[0]) facts.Caption = g_setup.caption;
  } else {
    restart = false;
  }
  static char text[16384];
  const size_t len = FormatCrashReport(facts, text, sizeof text);
  // Large enough for the longest caption: 511 bytes, a space and 22 more characters.
  static char caption[600];
  Out c{caption, sizeof caption};
  caption[0] = 0;
  if (facts.Caption) {
    c.Put(facts.Caption);
    c.Put(" ");
  }
  c.Put("Exception Information.");
  WriteAll(2, text, len);
  WriteAll(2, "\n", 1);
  if (g_setup.reportPath[0]) {
    const int fd = ::open(g_setup.reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      WriteAll(fd, caption, c.len);
      WriteAll(fd, "\n", 1);
      WriteAll(fd, text, len);
      ::close(fd);
    }
  }
  if (restart && !g_setup.argv.empty()) {
    const pid_t pid = fork();
    if (pid == 0) {
      execv(g_setup.argv[0], g_setup.argv.data());
      // Reached only if execv fails; leaves the child without running the parent's exit handlers.
      _exit(127);
    }
  }
  PassOn(sig, info, context);
}

void SetCrashGuardCallbacks(const CrashRestartSetup& onCrashRestart, const CrashSaveSetup& onCrashSave,
                            const QString& reportPath) {
  GuardSetup s;
  CopyText(s.reportPath, sizeof s.reportPath, orv::NativePath(reportPath));
  CopyText(s.caption, sizeof s.caption, onCrashSave.Caption.toUtf8());
  s.saved = onCrashSave.StateSaved;
  s.restart = !onCrashRestart.Program.isEmpty();
  if (s.restart) {
    s.argStore.push_back(orv::NativePath(onCrashRestart.Program).toStdString());
    for (const QString& a : onCrashRestart.Arguments) s.argStore.push_back(a.toUtf8().toStdString());
    s.argStore.push_back(kCrashReportArgument);
    s.argStore.push_back(orv::NativePath(reportPath).toStdString());
    // Taken only after the last push_back, since a growing argStore would move its strings and
    // leave these pointers dangling.
    for (std::string& a : s.argStore) s.argv.push_back(a.data());
    s.argv.push_back(nullptr);
  }
  // The handler may run at any moment on another thread: it is kept off
  // while the set-up changes.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // Moving the vectors hands over their storage, so argv still points at the same strings.
  g_setup = std::move(s);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ArmCrashGuard(SDXMediaPlayClass* /*player*/) {
  // Arming twice would store our own handler in g_previous, and PassOn would then call it again.
  if (g_armed) return;
  struct sigaction sa = {};
  sa.sa_sigaction = CrashHandler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
  g_armed = true;
}

void RemoveCrashGuard(SDXMediaPlayClass* /*player*/) {
  if (!g_armed) return;
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_armed = false;
}

bool CrashGuardArmed() { return g_armed; }

// Hands out a report once: the file is removed after reading, even if it turns out to have no
// newline. In that case the outputs stay unchanged. At most 1 MiB is read.
bool TakeCrashReport(const QString& reportPath, QString* caption, QString* text) {
  QFile f(reportPath);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray all = f.read(1 << 20);
  f.close();
  orv::RemoveFile(reportPath);
  const qsizetype nl = all.indexOf('\n');
  if (nl < 0) return false;
  *caption = QString::fromUtf8(all.left(nl));
  *text = QString::fromUtf8(all.mid(nl + 1));
  return true;
}

}  // namespace orv
