// Reads a 10 MB project and a 10 MB settings file the way the program does
// and prints the time each takes. Shapes: a project with many clips, a
// project whose one section holds hundreds of thousands of keys, a settings
// key with hundreds of thousands of values, and many keys of a few values.
// Everything is made in a temporary folder; the user's own settings are
// never touched (XDG_CONFIG_HOME points into that folder).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "platform/SettingsStore.h"
#include "project/ClipList.h"
#include "project/Project.h"
#include "project/ProjectIni.h"
#include "bench/FileShapes.h"

namespace {

using namespace benchfiles;

// A project file as the program opens it: the whole load, clips included.
double TimeProjectLoad(const QString& path, int* clips) {
  orv::SClipList list;
  orv::SOrveProject project;
  project.ClipList = &list;
  QElapsedTimer t;
  t.start();
  const bool ok = project.LoadFromFile(path);
  const double s = t.nsecsElapsed() / 1e9;
  *clips = ok ? list.GetCount() : -1;
  return s;
}

// A settings file read cold (as at start-up): open the key and read one value.
double TimeSettingsRead(const QString& config, const QString& keyPath, bool* found) {
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
  QElapsedTimer t;
  t.start();
  orv::SettingsKey key;
  uint32_t v = 0;
  *found = key.Open(orv::SettingsRoot::CurrentUser, keyPath, false) && key.ReadDword(QStringLiteral("Last"), &v) && v == 42;
  QStringList names;
  key.GetValueNames(&names);
  return t.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && std::atof(argv[1]) > 0) kTarget = qsizetype(std::atof(argv[1]) * 1024 * 1024);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  // Keep the project's autosave and the settings away from the user's own.
  qputenv("HOME", QFile::encodeName(dir.path()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
  int failures = 0;

  const struct {
    const char* name;
    QByteArray bytes;
  } projects[] = {{"project, many clips", ManyClipsProject()}, {"project, one section of many keys", OneSectionProject()},
                  {"project, one section named again and again", RepeatedSectionProject()}};
  for (const auto& p : projects) {
    const QString path = dir.path() + "/bench.orveproj";
    if (!WriteFile(path, p.bytes)) return 1;
    int clips = 0;
    const double s = TimeProjectLoad(path, &clips);
    std::printf("%-40s %6.2f MB  %7.3f s  (%d clips)\n", p.name, p.bytes.size() / 1048576.0, s, clips);
    failures += clips < 0;
  }

  const struct {
    const char* name;
    QByteArray bytes;
    QString key;
  } settings[] = {
      {"settings, one key of many values", OneKeySettings(), QStringLiteral("Software\\Kestrune\\Orv Editor")},
      {"settings, many keys", ManyKeysSettings(), QStringLiteral("Software\\Kestrune\\Orv Editor")},
      {"settings, one key named again and again", RepeatedKeySettings(), QStringLiteral("Software\\Kestrune\\Orv Editor")},
  };
  int round = 0;
  for (const auto& st : settings) {
    // A fresh folder each time, so the store reads the file anew.
    const QString config = dir.path() + "/config" + QString::number(round++);
    if (!QDir().mkpath(config + "/Kestrune") || !WriteFile(config + "/Kestrune/settings.reg", st.bytes)) return 1;
    bool found = false;
    const double s = TimeSettingsRead(config, st.key, &found);
    std::printf("%-40s %6.2f MB  %7.3f s  %s\n", st.name, st.bytes.size() / 1048576.0, s, found ? "" : "(value not found)");
    failures += !found;
  }
  return failures == 0 ? 0 : 1;
}
