#pragma once
// Media types <-> GStreamer caps, in one place. A stream that libavformat
// opened becomes an AM_MEDIA_TYPE with a real format block (the picture size
// at byte 48 or 72, a WAVEFORMATEX with the codec's private bytes after it),
// and such a media type becomes the caps an avdec_* element takes.

#include <gst/gst.h>

#include "platform/dshow/DShowTypes.h"

struct AVStream;

namespace orv {

// False for a stream of a kind or codec the player has no use for.
bool MediaTypeFromStream(const AVStream* stream, AM_MEDIA_TYPE* mt);
// Null for a media type no decoder of this back end takes. The caller unrefs.
GstCaps* CapsFromMediaType(const AM_MEDIA_TYPE& mt);

}  // namespace orv
