#pragma once
// Display texts of a Windows audio format block (WAVEFORMATEX, possibly
// WAVEFORMATEXTENSIBLE), from the program's own tables.

#include <QString>
#include <cstddef>
#include <cstdint>

namespace orv {

// "name, details" (withName) or "details": the sample rate with thousands
// separators, the bit count when not 0, and the channels. Empty for a null
// block or one shorter than the 16 bytes that hold those values.
QString AudioFormatDescription(const uint8_t* format, size_t formatSize, bool withName);
// Short code of the format tag ("PCM", "MP3", "0x0161" ...). The sub-format of
// a WAVE_FORMAT_EXTENSIBLE block is read only from a block of at least 40 bytes.
QString AudioFormatShortName(const uint8_t* format, size_t formatSize);
// Long name of the format tag, as the description shows it.
QString AudioFormatLongName(const uint8_t* format, size_t formatSize);

}  // namespace orv
