#pragma once
// What our own readings of a Matroska file share (the encodings of its
// tracks, the walk over its block headers): the element IDs they look for
// and the reading of an element's header.

#include <cstddef>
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

struct ElementHeader {
  uint32_t Id = 0;
  uint64_t Size = 0;        // of the content
  uint32_t HeaderSize = 0;  // of the ID and the size field
  bool UnknownSize = false;
};

// One element header at p (avail bytes there): an ID of 1 to 4 bytes and a
// size of 1 to 8; false when it does not parse within avail.
inline bool ParseElementHeader(const uint8_t* p, size_t avail, ElementHeader* e) {
  if (avail < 2 || p[0] == 0) return false;
  int idLength = 1;
  while (idLength <= 4 && !(p[0] & (0x80 >> (idLength - 1)))) ++idLength;
  if (idLength > 4 || size_t(idLength) >= avail) return false;
  uint32_t id = 0;
  for (int i = 0; i < idLength; ++i) id = (id << 8) | p[i];
  const uint8_t first = p[idLength];
  if (first == 0) return false;
  int sizeLength = 1;
  while (!(first & (0x80 >> (sizeLength - 1)))) ++sizeLength;
  if (size_t(idLength + sizeLength) > avail) return false;
  uint64_t size = first & (0xFF >> sizeLength);
  bool allOnes = size == (0xFFu >> sizeLength);
  for (int i = 1; i < sizeLength; ++i) {
    const uint8_t b = p[idLength + i];
    size = (size << 8) | b;
    allOnes = allOnes && b == 0xFF;
  }
  e->Id = id;
  e->Size = size;
  e->HeaderSize = uint32_t(idLength + sizeLength);
  e->UnknownSize = allOnes;
  return true;
}

}  // namespace orv::mkvid
