#pragma once
// A folder for browse-pane tests that lies in the build's fixture folder,
// away from the system's temporary folder: other programs create and remove
// folders there all the time beside the one the tree shows. Removed with
// everything in it when the object goes away.
#include <QDir>
#include <QFile>
#include <QString>

#include <string>

#include <unistd.h>

#include "testsupport/Fixtures.h"

namespace orv::test {

class QuietFolder {
 public:
  QuietFolder() {
    static int serial = 0;
    path_ = QString::fromStdString(FixtureDir()) + QStringLiteral("/browse-%1-%2").arg(getpid()).arg(++serial);
    QDir(path_).removeRecursively();
    QDir().mkpath(path_);
  }
  ~QuietFolder() { QDir(path_).removeRecursively(); }
  QuietFolder(const QuietFolder&) = delete;
  QuietFolder& operator=(const QuietFolder&) = delete;
  // The folder with a trailing "/".
  QString path() const { return path_ + QLatin1Char('/'); }
  std::string file(const std::string& name) const { return path_.toStdString() + "/" + name; }
  std::string write(const std::string& name, const std::string& content) const {
    QFile f(QString::fromStdString(file(name)));
    if (f.open(QIODevice::WriteOnly)) f.write(content.data(), qint64(content.size()));
    return file(name);
  }

 private:
  QString path_;
};

}  // namespace orv::test
