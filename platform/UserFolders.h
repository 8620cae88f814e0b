#pragma once
// The user's folders as the desktop names them (XDG user directories and base
// directories), without a trailing "/". Empty when the system names none.

#include <QString>

namespace orv {

QString UserDocumentsFolder();
QString UserVideosFolder();
QString UserMusicFolder();
QString UserDesktopFolder();
QString UserPicturesFolder();
QString UserDownloadsFolder();
// The folder the user shares with others (XDG "public share").
QString UserPublicFolder();
// The per-user application-data folder ($XDG_DATA_HOME, default
// ~/.local/share); programs keep their own subfolder in it.
QString UserAppDataFolder();

}  // namespace orv
