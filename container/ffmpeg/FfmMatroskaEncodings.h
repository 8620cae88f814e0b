#pragma once
// Matroska tracks that declare a content encoding which asks nothing of the
// reader: an encoding without any compression or encryption settings (what
// mkvmerge writes when asked to analyse header removal), or header removal
// with no header bytes. libavformat reads the first as zlib compression and
// drops every block of the track it cannot inflate, and the blocks around
// them with it (a cut then has no sound and few pictures). Such a track's
// frames are stored whole, so its readers are shown the encodings element
// as a Void element of the same length: the file's bytes are not changed,
// only what the demuxer reads. Tracks with real header removal or
// compression are left to the demuxer, which undoes them itself.

#include <cstdint>
#include <vector>

namespace orv {

// Bytes a reader of the file sees in place of the file's own.
struct FfmBytePatch {
  int64_t At = 0;
  uint8_t Bytes[9] = {};
  int32_t Size = 0;
};

// The patches that hide every encodings element of the file open at fd that
// asks nothing (none for a file that is no Matroska file or whose track
// descriptions cannot be read). Reads the file with pread, so the
// descriptor's position stays where it was.
std::vector<FfmBytePatch> FfmFindNoOpEncodings(int fd);

// Overlays the patches on the n bytes of buf read from file position pos.
void FfmApplyBytePatches(const std::vector<FfmBytePatch>& patches, int64_t pos, uint8_t* buf, int n);

}  // namespace orv
