/*
 * Asks Qt for the user's standard folders and tidies the paths. The public functions differ only
 * in the location they pass to one helper.
 */
#include "platform/UserFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace orv {
namespace {

QString Location(QStandardPaths::StandardLocation which) {
  const QString path = QStandardPaths::writableLocation(which);
  // cleanPath drops a trailing slash: "/home/u/Videos/" becomes "/home/u/Videos". Nothing is
  // created here, so the folder may not exist yet.
  return path.isEmpty() ? path : QDir::cleanPath(path);
}

}  // namespace

QString UserDocumentsFolder() { return Location(QStandardPaths::DocumentsLocation); }
QString UserVideosFolder() { return Location(QStandardPaths::MoviesLocation); }
QString UserMusicFolder() { return Location(QStandardPaths::MusicLocation); }
QString UserDesktopFolder() { return Location(QStandardPaths::DesktopLocation); }
QString UserPicturesFolder() { return Location(QStandardPaths::PicturesLocation); }
QString UserDownloadsFolder() { return Location(QStandardPaths::DownloadLocation); }
QString UserPublicFolder() { return Location(QStandardPaths::PublicShareLocation); }
QString UserAppDataFolder() { return Location(QStandardPaths::GenericDataLocation); }

}  // namespace orv
