#pragma once
// Media types <-> GStreamer caps, in one place. A stream that libavformat
// opened becomes an AM_MEDIA_TYPE with a real format block (the picture size
// at byte 48 or 72, a WAVEFORMATEX with the codec's private bytes after it),
// and such a media type becomes the caps an avdec_* element takes.

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dshow/DShowTypes.h"

struct AVStream;

namespace orv {

// False for a stream of a kind or codec the player has no use for.
bool MediaTypeFromStream(const AVStream* stream, AM_MEDIA_TYPE* mt);
// Null for a media type no decoder of this back end takes. The caller unrefs.
GstCaps* CapsFromMediaType(const AM_MEDIA_TYPE& mt);

// The three header packets of a Vorbis or Theora stream from its private
// bytes: either each behind a 16-bit big-endian length (the first of
// `firstSize` bytes) or in Xiph lacing. Empty when the bytes are neither.
std::vector<std::vector<uint8_t>> SplitXiphHeaders(const uint8_t* data, size_t size, size_t firstSize);
// The header packets that a decoder of this type reads in the stream ahead
// of its data (Vorbis, Theora); empty for every other type.
std::vector<std::vector<uint8_t>> InBandHeaders(const AM_MEDIA_TYPE& mt);
// DVD LPCM: its packets begin with a 3-byte header that the caps replace.
bool IsDvdLpcm(const AM_MEDIA_TYPE& mt);

}  // namespace orv
