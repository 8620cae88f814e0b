// Writers of the parameter sets held in a ParamSetTable, the NAL length-size
// editors of avcC/hvcC records, and the H.265 end-of-sequence helpers.

#include <cstring>
#include <limits>

#include "bitstream/NalWalk.h"
#include "bitstream/ParamSetTable.h"

namespace orv {

namespace {

// Writes the units of a ParamSetTable into caller buffers, edits the NAL length size of records in
// place, and finds or appends H.265 end-of-sequence units. A Kind only borrows the table's arrays.
// BuildFramed, or H264BuildAvcC for the record, adds up the sizes in a first pass and copies in a
// second, so a call with a null out learns the size to allocate. Both end-of-sequence functions
// get the packet's framing from SetupH265 before they look for or add a unit.
struct Kind {
  uint8_t* const* units;
  const int32_t* sizes;
  int32_t count;
};

// Writes every unit of the kinds behind a four-byte header (a big-endian length
// or a four-byte start code). Answers false for a size beyond int32.
bool BuildFramed(std::initializer_list<Kind> kinds, bool annexB, uint8_t* out, int32_t capacity,
                 int32_t* needed) {
  int64_t total = 0;
  // Both framings put four bytes in front of a unit, so annexB plays no part here: units of 20 and
  // 5 bytes give 24 + 9 = 33.
  for (const Kind& k : kinds)
    for (int32_t i = 0; i < k.count; ++i) total += int64_t(k.sizes[i]) + 4;
  if (total > std::numeric_limits<int32_t>::max()) {
    *needed = 0;
    return false;
  }
  *needed = int32_t(total);
  if (out == nullptr || total > capacity) return false;
  uint8_t* w = out;
  for (const Kind& k : kinds) {
    for (int32_t i = 0; i < k.count; ++i) {
      const uint32_t n = uint32_t(k.sizes[i]);
      if (annexB) {
        w[0] = 0, w[1] = 0, w[2] = 0, w[3] = 1;
      } else {
        w[0] = uint8_t(n >> 24), w[1] = uint8_t(n >> 16), w[2] = uint8_t(n >> 8), w[3] = uint8_t(n);
      }
      std::memcpy(w + 4, k.units[i], n);
      w += 4 + n;
    }
  }
  return true;
}

Kind Vps(const ParamSetTable& t) { return {t.vps, t.vpsSize, t.vpsCount}; }
Kind Sps(const ParamSetTable& t) { return {t.sps, t.spsSize, t.spsCount}; }
Kind Pps(const ParamSetTable& t) { return {t.pps, t.ppsSize, t.ppsCount}; }

// The packet's framing, decided as the frame handler would.
void SetupH265(NalWalkState& st, BitstreamContext& ctx, const uint8_t* data, int32_t length,
               BitstreamHeaderInfo* header) {
  ctx.data = data;
  ctx.length = length;
  ctx.frameSize = length;
  ctx.family = kFamilyH265;
  ctx.handler = H265FrameHandler;
  SetupNalFraming(st, ctx, header, NalCodec::H265);
}

}  // namespace

bool H264BuildLengthPrefixed(const ParamSetTable& t, uint8_t* out, int32_t capacity,
                             int32_t* needed, const BitstreamLogCallback&) {
  return BuildFramed({Sps(t), Pps(t)}, false, out, capacity, needed);
}

bool H264BuildAnnexB(const ParamSetTable& t, uint8_t* out, int32_t capacity, int32_t* needed,
                     const BitstreamLogCallback&) {
  return BuildFramed({Sps(t), Pps(t)}, true, out, capacity, needed);
}

bool H265BuildLengthPrefixed(const ParamSetTable& t, uint8_t* out, int32_t capacity,
                             int32_t* needed, const BitstreamLogCallback&) {
  return BuildFramed({Vps(t), Sps(t), Pps(t)}, false, out, capacity, needed);
}

bool H265BuildAnnexB(const ParamSetTable& t, uint8_t* out, int32_t capacity, int32_t* needed,
                     const BitstreamLogCallback&) {
  return BuildFramed({Vps(t), Sps(t), Pps(t)}, true, out, capacity, needed);
}

bool H264BuildAvcC(const ParamSetTable& t, uint8_t* out, int32_t capacity, int32_t* needed,
                   const BitstreamLogCallback&) {
  // The record has a five-bit SPS count, an eight-bit PPS count and 16-bit
  // unit lengths: a table beyond them cannot be written without corrupting it.
  bool writable = t.spsCount > 0 && t.ppsCount > 0 && t.spsSize[0] >= 4 && t.spsCount < 32 &&
                  t.ppsCount < 256;
  // Seven fixed bytes: six in front of the SPS entries, and the PPS count between the two lists.
  // An SPS of 20 bytes and a PPS of 4 give 7 + 22 + 6 = 35.
  int64_t total = 7;
  for (const Kind& k : {Sps(t), Pps(t)}) {
    for (int32_t i = 0; writable && i < k.count; ++i) {
      if (k.sizes[i] > 0xFFFF) writable = false;
      total += int64_t(k.sizes[i]) + 2;
    }
  }
  if (!writable) {
    *needed = 0;
    return false;
  }
  *needed = int32_t(total);  // at most 7 + 287 * 65537
  if (out == nullptr || total > capacity) return false;
  out[0] = 1;
  // Profile, compatibility flags and level are bytes 1 to 3 of the first SPS, which is why one
  // under 4 bytes is refused above.
  out[1] = t.sps[0][1];
  out[2] = t.sps[0][2];
  out[3] = t.sps[0][3];
  // Six reserved one bits, then the NAL length size minus one: 3 stands for 4-byte lengths.
  out[4] = 0xFF;
  // One SPS gives 0xE1. A count of 32 would vanish into the reserved bits and read back as 0,
  // hence the limit of 31.
  out[5] = uint8_t(0xE0 | t.spsCount);
  uint8_t* w = out + 6;
  // w is captured by reference, so the PPS count and the PPS entries go on where the SPS entries
  // ended.
  auto put = [&w](const Kind& k) {
    for (int32_t i = 0; i < k.count; ++i) {
      const uint32_t n = uint32_t(k.sizes[i]);
      w[0] = uint8_t(n >> 8);
      w[1] = uint8_t(n);
      std::memcpy(w + 2, k.units[i], n);
      w += 2 + n;
    }
  };
  put(Sps(t));
  *w++ = uint8_t(t.ppsCount);
  put(Pps(t));
  return true;
}

bool H264CopyParamSetSpan(const ParamSetTable& t, uint8_t* out, int32_t capacity, int32_t* needed,
                          const BitstreamLogCallback&) {
  if (t.dataStart == nullptr || t.paramSetEnd == nullptr) return false;
  // The span is raw: start codes or length prefixes, and units of other kinds in front of the last
  // stored set, are copied along.
  const int64_t n = t.paramSetEnd - t.dataStart;
  *needed = int32_t(n);
  if (out == nullptr || n > capacity) return false;
  std::memcpy(out, t.dataStart, size_t(n));
  return true;
}

void AvcCSetNalLengthSize(uint8_t* data, int32_t length, int32_t size) {
  if (data == nullptr || length < 5 || data[0] != 1 || size < 1 || size > 4) return;
  // The low two bits hold size - 1 and the upper six are kept: 0xFF with size 2 becomes 0xFC + 1 =
  // 0xFD. The range test on size keeps the addition from carrying into the upper bits.
  data[4] = uint8_t((data[4] & 0xFC) + size - 1);
}

void HvcCSetNalLengthSize(uint8_t* data, int32_t length, int32_t size) {
  if (!IsHvcCRecord(data, length) || size < 1 || size > 4) return;
  // The same two-bit field sits in byte 21 here, below bits of other fields: 0x0F with size 1
  // becomes 0x0C.
  data[21] = uint8_t((data[21] & 0xFC) + size - 1);
}

bool H265HasEndOfSequence(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                          const BitstreamLogCallback&) {
  if (data == nullptr || length < 6) return false;
  BitstreamContext ctx;
  NalWalkState st;
  SetupH265(st, ctx, data, length, header);
  auto isEos = [](uint8_t b0) { return ((b0 >> 1) & 0x3F) == 36; };
  if (!st.lengthPrefixed) {
    int32_t pos = 0;
    for (;;) {
      const int32_t u = nalwalk::NextAnnexBUnit(data, length, pos, 2);
      if (u < 0) return false;
      if (isEos(data[u])) return true;
      // With no further start code, pos becomes length, for which NextAnnexBUnit answers -1 and
      // the loop ends.
      pos = u + FindNextStartCode(data + u, length - u);
    }
  }
  int64_t pos = 0;
  int32_t u = 0, size = 0;
  while (nalwalk::NextPrefixedUnit(data, length, length, st.nalLengthSize, 2, &pos, &u, &size))
    if (isEos(data[u])) return true;
  return false;
}

int32_t H265AppendEndOfSequence(uint8_t* data, int32_t length, int32_t capacity,
                                BitstreamHeaderInfo* header, const BitstreamLogCallback&) {
  if (data == nullptr || length < 6) return 0;
  BitstreamContext ctx;
  NalWalkState st;
  SetupH265(st, ctx, data, length, header);
  uint8_t* w = data + length;
  if (st.lengthPrefixed) {
    const int32_t n = st.nalLengthSize;
    if (int64_t(length) + n + 2 > capacity) return 0;
    // The prefix is the unit's size, 2, in big-endian order: n = 4 writes 00 00 00 02 48 01, while
    // n = 1 clears nothing and writes 02 48 01.
    std::memset(w, 0, size_t(n - 1));
    w[n - 1] = 2;
    // 0x48 is type 36 shifted left by one, the form isEos undoes; 0x01 means layer 0 and temporal
    // id 0, which is stored plus one.
    w[n] = 0x48;
    w[n + 1] = 0x01;
    return n + 2;
  }
  if (int64_t(length) + 6 > capacity) return 0;
  const uint8_t eos[6] = {0, 0, 0, 1, 0x48, 0x01};
  std::memcpy(w, eos, 6);
  return 6;
}

}  // namespace orv
