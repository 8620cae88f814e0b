#pragma once
// The short media type texts the player shows in its stream menu and its
// fault messages: major type, video subtype with picture size and frame rate,
// wave format tag with sample rate, bits and channels. The pin information
// window's full naming tables build on the same readers.

#include <QString>
#include <cstdint>

#include "platform/dshow/DShowTypes.h"

namespace orv {

QString MajorTypeName(const AM_MEDIA_TYPE& mt);
QString VideoSubtypeName(const AM_MEDIA_TYPE& mt);
QString VideoFormatDetails(const AM_MEDIA_TYPE& mt);
QString VideoFormatText(const AM_MEDIA_TYPE& mt);
// The wave format tag of an audio type (a FourCC subtype's first field, the
// format block's tag for PCM-like subtypes); 0 when there is none. A block that
// is missing or too short is never read beyond its end.
int32_t GetWaveFormatTag(const AM_MEDIA_TYPE& mt);
QString WaveFormatTagName(const AM_MEDIA_TYPE& mt);
QString AudioFormatDetails(const AM_MEDIA_TYPE& mt);
QString AudioFormatText(const AM_MEDIA_TYPE& mt);

}  // namespace orv
