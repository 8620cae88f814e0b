#pragma once
// The Matroska element IDs our own readings of a Matroska file look for
// (the encodings of its tracks, the walk over its block headers).

#include <cstdint>

namespace orv::mkvid {

inline constexpr uint32_t kEbmlHeader = 0x1A45DFA3;
inline constexpr uint32_t kSegment = 0x18538067;
inline constexpr uint32_t kCluster = 0x1F43B675;
inline constexpr uint32_t kTracks = 0x1654AE6B;
inline constexpr uint32_t kTrackEntry = 0xAE;
inline constexpr uint32_t kTrackNumber = 0xD7;
inline constexpr uint32_t kCodecId = 0x86;
inline constexpr uint32_t kContentEncodings = 0x6D80;
inline constexpr uint32_t kContentEncoding = 0x6240;
inline constexpr uint32_t kContentEncodingType = 0x5033;
inline constexpr uint32_t kContentCompression = 0x5034;
inline constexpr uint32_t kContentEncryption = 0x5035;
inline constexpr uint32_t kContentCompAlgo = 0x4254;
inline constexpr uint32_t kContentCompSettings = 0x4255;
inline constexpr uint32_t kSimpleBlock = 0xA3;
inline constexpr uint32_t kBlockGroup = 0xA0;
inline constexpr uint32_t kBlock = 0xA1;

}  // namespace orv::mkvid
