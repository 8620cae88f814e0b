#pragma once
// Short texts for DirectShow media types: major type, subtype, picture size
// and rate, wave format tag, sample rate, bits and channels. Used by the pin
// information window and the player's stream descriptions.
//
// Format blocks come from outside filters and files: every read checks
// cbFormat first, and a block too short for a read answers as if the format
// type were unknown (empty text, tag 0).

#include <QString>
#include <cstdint>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/DShowTypes.h"

namespace orv {

// The player's container kind and sub-kind, which refine some names; pass
// null where no player is at hand.
struct ContainerHint {
  int32_t kind = -1;
  int32_t subKind = -1;
};

QString MajorTypeName(const AM_MEDIA_TYPE& mt);
QString StreamSubtypeName(const AM_MEDIA_TYPE& mt, const ContainerHint* player);
QString VideoSubtypeName(const AM_MEDIA_TYPE& mt, const ContainerHint* player);
QString VideoFormatDetails(const AM_MEDIA_TYPE& mt);
QString VideoFormatText(const AM_MEDIA_TYPE& mt, const ContainerHint* player);
int GetWaveFormatTag(const AM_MEDIA_TYPE& mt);
QString WaveFormatTagName(const AM_MEDIA_TYPE& mt, const ContainerHint* player);
QString AudioFormatDetails(const AM_MEDIA_TYPE& mt);
QString AudioFormatText(const AM_MEDIA_TYPE& mt, const ContainerHint* player);
// The subtype GUID in initializer form, upper case: "{0X..., 0X..., ...}}".
QString FormatGuidText(const AM_MEDIA_TYPE& mt);
// passThrough: 1 for the pass-through tags (0x0092, 0x0164, 0x0240, 0x0241).
// wfx (maxBytes of room): the wave format copied from a WaveFormatEx block
// (cbSize set to 0 when cut short), else 18 zero bytes. False for a null type.
bool GetWaveFormat(const AM_MEDIA_TYPE* mt, int* passThrough, uint8_t* wfx, uint32_t maxBytes);
// The same for a pin's connection media type; false for a null pin or a failed read.
bool ReadPinWaveFormat(IPin* pin, int* passThrough, uint8_t* wfx, uint32_t maxBytes);

}  // namespace orv
