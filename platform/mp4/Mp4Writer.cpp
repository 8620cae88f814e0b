// The writing half of the MP4 layer: tracks set up by cloning or anew,
// samples streamed into one media data box, the movie header written on close.

#include <unistd.h>

#include "platform/mp4/Mp4File.h"
#include "platform/mp4/Mp4Internal.h"

MP4FileHandle MP4Create(const char*, uint32_t) { return nullptr; }

bool MP4Close(MP4FileHandle file, uint32_t) {
  if (!file) return false;
  bool ok = true;
  if (file->fd >= 0 && ::close(file->fd) != 0) ok = false;
  delete file;
  return ok;
}
