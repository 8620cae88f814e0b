/*
 * Recognises the temporaries by file name and deletes those left behind. The sweep overloads
 * narrow down to the one taking byte strings, which lists a folder and puts an entry through the
 * name test, the type and owner test, and the search of /proc for open descriptors before it
 * unlinks it. Replacement names are tested against the very template a writer gets from
 * ReplacementTemplate, so a change of the naming there also changes what is swept. No state is
 * kept between calls.
 */
#include "platform/StaleTemps.h"
#include "platform/NativePath.h"

#include <QDir>
#include <QFile>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {
namespace {

constexpr size_t kNameMax = 255;
constexpr size_t kRandomChars = 6;  // what mkstemp puts in place of XXXXXX

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// False when the range runs past the end. The cast matters because the <cctype> tests are
// undefined for negative char values, which UTF-8 bytes can be.
bool AllOf(const std::string& s, size_t from, size_t count, int (*test)(int)) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!test(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The name shortened to at most max bytes without splitting a UTF-8 sequence.
std::string ShortenName(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  // name[cut] is the first byte dropped; while it is a continuation byte the cut moves back to its
  // lead byte. "aé" (3 bytes) with max 2 gives "a".
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<name>.<hex>.part" followed by nothing or ".<ext>".
bool IsProductionPart(const std::string& n) {
  if (n.size() < 8 || n[0] != '.') return false;
  size_t part = n.rfind(".part");
  // Tries the last ".part" first and then earlier ones, since the extension may itself contain
  // that text. In ".clip.1f.part.mp4" part is 8 and dot is 5, leaving two hex digits; dot > 1
  // demands a non-empty name.
  while (part != std::string::npos && part > 0) {
    const size_t after = part + 5;
    if (after == n.size() || n[after] == '.') {
      const size_t dot = n.rfind('.', part - 1);
      if (dot != std::string::npos && dot > 1 && part - dot - 1 >= 1 && part - dot - 1 <= 16 &&
          AllOf(n, dot + 1, part - dot - 1, [](int c) { return int(std::isxdigit(c) && !std::isupper(c)); }))
        return true;
    }
    part = n.rfind(".part", part - 1);
  }
  return false;
}

}  // namespace

std::string ReplacementTemplate(const std::string& path, const std::string& suffix) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  // The 2 counts the dots around the name. Without a suffix 255 - 2 - 6 leaves 247 bytes;
  // ".orvtmp" leaves 240.
  const std::string name = ShortenName(FileNameOf(path), kNameMax - 2 - kRandomChars - suffix.size());
  return folder + "/." + name + "." + std::string(kRandomChars, 'X') + suffix;
}

bool IsOurTempName(const std::string& n, StaleTempKind kind, const std::string& forFile) {
  switch (kind) {
    case StaleTempKind::ProductionPart:
      return IsProductionPart(n);
    case StaleTempKind::Replacement: {
      const std::string tmpl = FileNameOf(ReplacementTemplate(forFile));
      const size_t stem = tmpl.size() - kRandomChars;
      // For "/a/b.txt" the template name is ".b.txt.XXXXXX": 13 bytes, of which the first 7 must
      // match exactly and the last 6 be alphanumeric.
      return n.size() == tmpl.size() && n.compare(0, stem, tmpl, 0, stem) == 0 &&
             AllOf(n, stem, kRandomChars, [](int c) { return int(std::isalnum(c)); });
    }
    case StaleTempKind::HeaderRewrite: {
      if (!EndsWith(n, ".orvtmp") || n.size() <= 7) return false;
      if (n[0] != '.') return true;  // "<name>.orvtmp" of older copies
      const size_t end = n.size() - 7;
      return end > kRandomChars + 2 && n[end - kRandomChars - 1] == '.' &&
             AllOf(n, end - kRandomChars, kRandomChars, [](int c) { return int(std::isalnum(c)); });
    }
  }
  return false;
}

bool IsFileHeldOpen(dev_t dev, ino_t ino) {
  DIR* proc = opendir("/proc");
  if (!proc) return true;  // cannot tell: keep the file
  bool held = false;
  while (!held) {
    const struct dirent* p = readdir(proc);
    if (!p) break;
    if (!std::isdigit(static_cast<unsigned char>(p->d_name[0]))) continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process, or gone
    while (const struct dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st;
      // Flag 0 follows the descriptor's link to the open file itself, so the match is by inode and
      // holds whatever name the file was opened under.
      if (fstatat(dirfd(fds), f->d_name, &st, 0) == 0 && st.st_dev == dev && st.st_ino == ino) {
        held = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return held;
}

int SweepStaleTemporaries(const QString& folder, StaleTempKind kind, const QString& forFile) {
  return SweepStaleTemporaries(orv::NativePath(folder).toStdString(), kind, orv::NativePath(forFile).toStdString());
}

int SweepStaleTemporaries(const std::string& folder, StaleTempKind kind, const std::string& target) {
  if (folder.empty()) return 0;
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* d = fdopendir(dirFd);
  if (!d) {
    // The stream owns the descriptor only once fdopendir succeeds; after that closedir closes
    // both.
    close(dirFd);
    return 0;
  }
  int removed = 0;
  while (const struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (!IsOurTempName(name, kind, target)) continue;
    struct stat st;
    // Not following links makes a symbolic link fail the regular-file test below instead of being
    // judged by its target.
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (IsFileHeldOpen(st.st_dev, st.st_ino)) continue;
    if (unlinkat(dirfd(d), name.c_str(), 0) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

int SweepStaleReplacements(const QString& folder, const QString& namePattern) {
  const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  const QStringList hidden = QDir(folder).entryList({QLatin1Char('.') + namePattern + QStringLiteral(".??????")},
                                                    QDir::Files | QDir::Hidden | QDir::System);
  int removed = 0;
  for (const QString& name : hidden)
    removed += SweepStaleTemporaries(folder, StaleTempKind::Replacement, base + name.mid(1, name.size() - 8));
  return removed;
}

int SweepStaleTemporaries(const QString& folder) {
  return SweepStaleTemporaries(folder, StaleTempKind::ProductionPart) +
         SweepStaleTemporaries(folder, StaleTempKind::HeaderRewrite);
}

}  // namespace orv
