/*
 * Reads chroma format and luma depth out of a stream's private bytes. Start-code data and avcC are
 * first cut into a list of NAL units pointing into the caller's vector, and the first sequence
 * parameter set that parses supplies both values. An hvcC record bypasses that list.
 */
#include "platform/dshow/gst/ParamSetPictureFormat.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "bitstream/H264ParamSets.h"
#include "bitstream/H265ParamSets.h"
#include "bitstream/NalWalk.h"

namespace orv {

namespace {

// Parameter sets in start-code form (00 00 01 or 00 00 00 01 ahead of each).
bool StartsWithStartCode(const std::vector<uint8_t>& d) {
  if (d.size() >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) return true;
  return d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
}

}  // namespace

bool ParamSetPictureFormat(const std::vector<uint8_t>& d, bool h264, int* chroma, int* depth) {
  const int32_t n = static_cast<int32_t>(std::min<size_t>(d.size(), INT32_MAX));
  std::vector<std::pair<const uint8_t*, int32_t>> units;
  const int header = h264 ? 1 : 2;
  if (StartsWithStartCode(d)) {
    for (int32_t at = nalwalk::NextAnnexBUnit(d.data(), n, 0, header); at >= 0;) {
      const int32_t next = nalwalk::NextAnnexBUnit(d.data(), n, at, header);
      // The unit ends where the next 3-byte start code begins; the extra zero of a 4-byte one is
      // trimmed below as a trailing zero.
      const int32_t end = next >= 0 ? next - 3 : n;
      units.emplace_back(d.data() + at, nalwalk::TrimTrailingZeros(d.data() + at, end - at));
      at = next;
    }
  } else if (h264 && n >= 7 && d[0] == 1) {
    // avcC: the count of sequence parameter sets in the low bits of byte 5,
    // then each behind a 16-bit length.
    int32_t at = 6;
    // A count byte of 0xE1 gives one set. A truncated record ends the loop but keeps the units
    // already found.
    for (int i = 0, count = d[5] & 0x1F; i < count && n - at >= 2; ++i) {
      const int32_t len = (d[at] << 8) | d[at + 1];
      at += 2;
      if (len <= 0 || len > n - at) break;
      units.emplace_back(d.data() + at, len);
      at += len;
    }
  } else if (!h264 && n >= 23) {
    // hvcC names both in its fixed part.
    *chroma = d[16] & 0x03;
    *depth = (d[17] & 0x07) + 8;
    return true;
  }
  for (const auto& [unit, size] : units) {
    // Also drops units trimmed to nothing, so reading unit[0] is valid.
    if (size < header + 1) continue;
    if (h264 && (unit[0] & 0x1F) == 7) {
      auto sps = std::make_unique<H264SpsInfo>();
      if (!H264ParseSps(unit, size, sps.get())) continue;
      *chroma = sps->chroma_format_idc;
      *depth = sps->bit_depth_luma;
      return true;
    }
    // The type sits above the lowest bit: 0x42 >> 1 is 33.
    if (!h264 && ((unit[0] >> 1) & 0x3F) == 33) {
      auto sps = std::make_unique<H265SpsInfo>();
      if (!H265ParseSps(unit, size, sps.get())) continue;
      *chroma = sps->chroma_format_idc;
      *depth = sps->bit_depth_luma;
      return true;
    }
  }
  // On this path neither output has been written.
  return false;
}

}  // namespace orv
