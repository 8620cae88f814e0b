// Reads project, settings and language files as the program's readers see
// them and prints the time and the peak memory each read takes: a project is
// read into its document and its clip sections are looked up (the clip list
// itself is left out, so this program needs only the readers), a settings
// file is opened cold and a value read, a language file is opened and a text
// looked up. Shapes: a project
// with many clips, a project whose one section holds hundreds of thousands
// of keys, keys and value names made to collide under a fixed hash, a 45 MB
// file of sections that each announce many keys they do not hold, a
// settings key with hundreds of thousands of values, many keys of a few
// values, a 45 MB project of millions of tiny sections, and a language file
// of a million sections.
//
// Each file is read by a fresh copy of this program (run with --one), so the
// peak memory printed is that read's own (the child's maximum resident set,
// which starts at this program's few megabytes). Everything is made in a
// temporary folder; the user's own settings are never touched
// (XDG_CONFIG_HOME points into that folder).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/ProfileIni.h"
#include "platform/SettingsStore.h"
#include "platform/SafeFile.h"
#include "project/ProjectIni.h"
#include "bench/FileShapes.h"

namespace {

using namespace benchfiles;

// A fixed, unseeded hash of a name (FNV-1a over its code points, ASCII
// names here, with a final mix), as an index that does not seed its hash
// would use. Names whose hashes share their low 19 bits' top nine bits
// (all zero) land in the first 1024 slots of any table of up to 2^19 slots:
// one long run that every insertion walks to its end.
uint32_t FixedHash(const QByteArray& name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : name) {
    uint32_t v = uchar(c);
    if (v >= 'A' && v <= 'Z') v += 'a' - 'A';
    h = (h ^ v) * 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return uint32_t(h);
}

int gCollidingNames = 200000;

std::vector<QByteArray> CollidingNames() {
  std::vector<QByteArray> names;
  for (uint64_t n = 0; int(names.size()) < gCollidingNames; ++n) {
    QByteArray name = "c" + QByteArray::number(n, 36);
    if ((FixedHash(name) & 0x7FC00) == 0) names.push_back(name);
  }
  return names;
}

QByteArray CollidingProject() {
  QByteArray out = "\xEF\xBB\xBF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\n";
  for (const QByteArray& name : CollidingNames()) out += name + "=1\r\n";
  return out + "ClipCount=0\r\n";
}

QByteArray CollidingSettings() {
  QByteArray out = "Kestrune Settings Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor]\n";
  for (const QByteArray& name : CollidingNames()) out += "\"" + name + "\"=dword:00000001\n";
  return out + "\"Last\"=dword:0000002a\n";
}

// Sections that each hold seventeen lines with "=" but no key: a reader
// that makes room for a section's keys by counting such lines makes room
// for seventeen keys and an index of each section and fills none of it.
// 45 MB; no [Project] or [Clip], so it is refused as no project.
QByteArray AnnouncingProject() {
  QByteArray out;
  const QByteArray body = QByteArray("=\n").repeated(17);
  for (int n = 0; out.size() < 45 * 1024 * 1024; ++n) out += "[s" + QByteArray::number(n, 36) + "]\n" + body;
  return out;
}

// 45 MB of sections with nothing but a short number for a name ("[123]"),
// about 5.4 million of them: a reader whose every section costs dozens of
// bytes needs many times the file. No [Project] or [Clip], so it is refused
// as no project.
QByteArray TinySectionsProject() {
  QByteArray out;
  for (int n = 0; out.size() < 45 * 1024 * 1024; ++n) out += "[" + QByteArray::number(n) + "]\n";
  return out;
}

// A settings file of 10 MB of keys with nothing but a short number for a
// name ("[123]"), after the key the read looks for: a reader whose every key
// costs a tree node, a path and an index needs many times the file.
QByteArray TinyKeysSettings() {
  QByteArray out =
      "Kestrune Settings Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor]\n\"Last\"=dword:0000002a\n";
  for (int n = 0; out.size() < 10 * 1024 * 1024; ++n) out += "[" + QByteArray::number(n) + "]\n";
  return out;
}

// A settings file whose one key path is 5,000 names of one letter deep
// (10 KB): every key above it is a key of its own, named by its whole path,
// so a reader that makes them all holds paths of 25 million
// characters in all.
QByteArray DeepKeySettings() {
  QByteArray out =
      "Kestrune Settings Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor]\n\"Last\"=dword:0000002a\n"
      "\n[HKEY_CURRENT_USER";
  for (int n = 0; n < 5000; ++n) out += "\\a";
  return out + "]\n\"Deep\"=dword:00000001\n";
}

// A language file of a million sections of one text each.
QByteArray MillionSectionLanguage() {
  QByteArray out = "[Information]\r\nLanguage=Bench\r\n\r\n";
  for (int n = 0; n < 1000000; ++n) out += "[s" + QByteArray::number(n, 36) + "]\nt=1\n";
  return out;
}

// A project file as the project reads it: at most 256 MB of a regular file
// into one document; refused without [Project] and [Clip]; then every clip
// section's keys looked up. Answers the clip sections found, -1 when refused.
double TimeProjectLoad(const QString& path, int* clips) {
  QElapsedTimer t;
  t.start();
  QByteArray bytes;
  *clips = -1;
  if (orv::ReadRegularFile(path, 256LL * 1024 * 1024, &bytes)) {
    const orv::ProjectIniDoc doc = orv::ProjectIniDoc::Parse(bytes);
    bytes = QByteArray();
    if (doc.HasSection(QStringLiteral("Project")) || doc.HasSection(QStringLiteral("Clip"))) {
      const int count = doc.ReadInteger(QStringLiteral("Clip"), QStringLiteral("ClipCount"), 0);
      int found = 0;
      for (int i = 0; i < count; ++i) {
        const int s = doc.FindSection(QStringLiteral("Clip") + QString::number(i));
        if (s < 0) continue;
        found += !doc.ReadString(s, QStringLiteral("FileName"), QString()).isEmpty() &&
                 doc.ReadInteger(s, QStringLiteral("EndTime"), 0) > doc.ReadInteger(s, QStringLiteral("StartTime"), 0);
      }
      *clips = found;
    }
  }
  return t.nsecsElapsed() / 1e9;
}

// A settings file read cold (as at start-up): open the key and read one value.
double TimeSettingsRead(const QString& keyPath, bool* found) {
  QElapsedTimer t;
  t.start();
  orv::SettingsKey key;
  uint32_t v = 0;
  *found = key.Open(orv::SettingsRoot::CurrentUser, keyPath, false) && key.ReadDword(QStringLiteral("Last"), &v) && v == 42;
  QStringList names;
  key.GetValueNames(&names);
  return t.nsecsElapsed() / 1e9;
}

// A language file as the language table opens it, and one text looked up.
double TimeLanguageRead(const QString& path, bool* found) {
  QElapsedTimer t;
  t.start();
  const auto file = orv::ProfileIniFile::Load(path, orv::ProfileIniFile::RepeatedSection::Join);
  *found = file->ReadString(QStringLiteral("Information"), QStringLiteral("Language"), QString()) == QStringLiteral("Bench");
  return t.nsecsElapsed() / 1e9;
}

// The child's side: reads one file and prints its seconds and its outcome.
int RunOne(const char* kind, const QString& path) {
  double s = 0;
  QByteArray outcome;
  if (std::strcmp(kind, "project") == 0) {
    int clips = 0;
    s = TimeProjectLoad(path, &clips);
    outcome = clips < 0 ? "refused as no project" : QByteArray::number(clips) + " clips";
  } else {
    bool found = false;
    s = std::strcmp(kind, "settings") == 0 ? TimeSettingsRead(QStringLiteral("Software\\Kestrune\\Orv Editor"), &found)
                                           : TimeLanguageRead(path, &found);
    outcome = found ? "found" : "value not found";
  }
  std::printf("%.3f %s\n", s, outcome.constData());
  return 0;
}

struct Case {
  const char* name;
  const char* kind;
  QByteArray bytes;
};

// Writes the case's file, reads it in a fresh copy of this program and
// prints the seconds, the peak memory and what the read gave.
bool RunCase(const char* self, const QString& dir, int round, const Case& c) {
  QString path = dir + "/bench" + QString::number(round);
  QString config = dir + "/config" + QString::number(round);
  if (std::strcmp(c.kind, "project") == 0) path += ".orveproj";
  if (std::strcmp(c.kind, "settings") == 0) {
    if (!QDir().mkpath(config + "/Kestrune")) return false;
    path = config + "/Kestrune/settings.reg";
  }
  if (!WriteFile(path, c.bytes)) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stdout);
  const QByteArray pathBytes = QFile::encodeName(path);
  const QByteArray configBytes = QFile::encodeName(config);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    setenv("XDG_CONFIG_HOME", configBytes.constData(), 1);
    execl(self, self, "--one", c.kind, pathBytes.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  QByteArray answer;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
  const QList<QByteArray> parts = answer.trimmed().split(' ');
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !parts.isEmpty();
  std::printf("%-44s %6.2f MB  %8.3f s  peak %7.1f MB  %s\n", c.name, c.bytes.size() / 1048576.0,
              ok ? parts[0].toDouble() : -1.0, usage.ru_maxrss / 1024.0,
              ok ? answer.trimmed().mid(parts[0].size() + 1).constData() : "(failed)");
  std::fflush(stdout);
  QFile::remove(path);
  return ok && !answer.contains("not found");
}

}  // namespace

// Arguments: [megabytes of the sized files] [number of colliding names]
// [case name filter]; the child form is --one KIND PATH.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0) return RunOne(argv[2], QFile::decodeName(argv[3]));
  if (argc > 1 && std::atof(argv[1]) > 0) kTarget = qsizetype(std::atof(argv[1]) * 1024 * 1024);
  if (argc > 2 && std::atoi(argv[2]) > 0) gCollidingNames = std::atoi(argv[2]);
  const QByteArray filter = argc > 3 ? QByteArray(argv[3]) : QByteArray();
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  // Keep the project's autosave and the settings away from the user's own.
  qputenv("HOME", QFile::encodeName(dir.path()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));

  const struct {
    const char* name;
    const char* kind;
    QByteArray (*make)();
  } cases[] = {
      {"project, many clips", "project", ManyClipsProject},
      {"project, one section of many keys", "project", OneSectionProject},
      {"project, one section named again and again", "project", RepeatedSectionProject},
      {"project, colliding key names", "project", CollidingProject},
      {"project, 45 MB of announced keys", "project", AnnouncingProject},
      {"project, 45 MB of tiny sections", "project", TinySectionsProject},
      {"settings, one key of many values", "settings", OneKeySettings},
      {"settings, many keys", "settings", ManyKeysSettings},
      {"settings, one key named again and again", "settings", RepeatedKeySettings},
      {"settings, colliding value names", "settings", CollidingSettings},
      {"settings, 10 MB of tiny keys", "settings", TinyKeysSettings},
      {"settings, one key 5,000 names deep", "settings", DeepKeySettings},
      {"language, a million sections", "language", MillionSectionLanguage},
  };
  int failures = 0;
  int round = 0;
  for (const auto& c : cases) {
    if (!filter.isEmpty() && !QByteArray(c.name).contains(filter)) continue;
    failures += !RunCase(argv[0], dir.path(), round++, Case{c.name, c.kind, c.make()});
  }
  return failures == 0 ? 0 : 1;
}
