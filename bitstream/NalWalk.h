#pragma once
// Unit-by-unit walks over H.264 and H.265 data in the two framings, shared by
// the frame handlers, the parameter-set collectors and the end-of-sequence
// helpers. Every bound test is done in 64 bits: a prefix near 2^31 must not
// pass a test that `pos + L` would wrap in 32 bits.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::nalwalk {

// Finds the next Annex-B unit: the first 00 00 01 at s >= pos with
// s + 3 + headerBytes - 1 < length. Answers the unit's first byte (s + 3), or
// -1 when there is none.
int32_t NextAnnexBUnit(const uint8_t* data, int32_t length, int32_t pos, int headerBytes);

// Reads the prefix at *pos and moves *pos behind the unit. Answers false when
// the walk ends: no room for the prefix, a prefix of 0 or negative, a unit
// running past frameSize, or fewer than headerBytes bytes left at the unit.
// *unit is the unit's first byte, *readable its size within length.
bool NextPrefixedUnit(const uint8_t* data, int32_t length, int32_t frameSize, int nalLengthSize,
                      int headerBytes, int64_t* pos, int32_t* unit, int32_t* readable);

// Size of a unit without its trailing zero bytes (at least one byte stays).
inline int32_t TrimTrailingZeros(const uint8_t* unit, int32_t size) {
  while (size > 1 && unit[size - 1] == 0) --size;
  return size;
}

// A unit's payload without its emulation prevention bytes.
std::vector<uint8_t> Unescape(const uint8_t* data, size_t size);

// Appends a payload with the emulation prevention bytes it needs; a unit
// never ends in a zero byte, so a payload that does gets one more.
void AppendEscaped(const std::vector<uint8_t>& payload, std::vector<uint8_t>* out);

// One unit of an access unit: from its header byte on, escaped.
struct UnitSpan {
  const uint8_t* data;
  size_t size;
};

// Splits an access unit into its NAL units (length-prefixed with
// nalLengthSize bytes, or Annex-B); false when the framing does not tile the
// data.
bool SplitAccessUnit(const uint8_t* data, size_t size, bool lengthPrefixed, int nalLengthSize,
                     std::vector<UnitSpan>* units);

// The SEI message type of the alternative transfer characteristics, which a
// decoder lets override the transfer its sequence parameter set states.
inline constexpr int kAlternativeTransferSei = 147;

// Whether the units (from their header byte on) carry an SEI message of
// `payloadType`: H.264 SEI units, H.265 prefix and suffix SEI units. An SEI
// unit whose messages cannot be walked to their end counts as carrying it,
// so that a caller deciding from the answer stays on the safe side.
bool MayCarrySeiMessage(const std::vector<UnitSpan>& units, bool h265, int payloadType);

}  // namespace orv::nalwalk
