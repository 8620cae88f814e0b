#pragma once
// The fixed Windows structures that AVI readers and their callers exchange,
// with the sizes the formats give them, and the AVI result codes.
//
// These are filled field by field from parsed values; a file's bytes are never
// copied onto them.

#include "platform/Com.h"
#include "platform/WinFormats.h"

#include <cstdint>

namespace orv {

using FOURCC = uint32_t;

constexpr FOURCC AviFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

inline constexpr FOURCC streamtypeVIDEO = AviFourCC("vids");
inline constexpr FOURCC streamtypeAUDIO = AviFourCC("auds");
inline constexpr FOURCC streamtypeMIDI = AviFourCC("mids");
inline constexpr FOURCC streamtypeTEXT = AviFourCC("txts");

inline constexpr HRESULT AVIERR_BADFORMAT = MakeHResult(0x80044066u);
inline constexpr HRESULT AVIERR_MEMORY = MakeHResult(0x80044067u);
inline constexpr HRESULT AVIERR_FILEREAD = MakeHResult(0x8004406Du);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeHResult(0x80044074u);


struct AviRect32 {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct AVISTREAMINFOW {
  FOURCC fccType;
  FOURCC fccHandler;
  uint32_t dwFlags;
  uint32_t dwCaps;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwInitialFrames;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  AviRect32 rcFrame;
  uint32_t dwEditCount;
  uint32_t dwFormatChangeCount;
  char16_t szName[64];
};
static_assert(sizeof(AVISTREAMINFOW) == 204);

struct AVIFILEINFOW {
  uint32_t dwMaxBytesPerSec;
  uint32_t dwFlags;
  uint32_t dwCaps;
  uint32_t dwStreams;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwLength;
  uint32_t dwEditCount;
  char16_t szFileType[64];
};
static_assert(sizeof(AVIFILEINFOW) == 172);

// Byte offsets of the fields the readers look at inside format blocks.
namespace fmtofs {
inline constexpr size_t kBiCompression = 16;   // BITMAPINFOHEADER
inline constexpr size_t kWfTag = 0;            // WAVEFORMATEX
inline constexpr size_t kWfChannels = 2;
inline constexpr size_t kWfSamplesPerSec = 4;
inline constexpr size_t kWfAvgBytesPerSec = 8;
inline constexpr size_t kWfBlockAlign = 12;
inline constexpr size_t kWfBitsPerSample = 14;
inline constexpr size_t kWfCbSize = 16;
}  // namespace fmtofs

}  // namespace orv
