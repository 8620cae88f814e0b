// Parameter-set table and its fillers: in-band frames, avcC and hvcC records,
// Annex-B codec private data.

#include "bitstream/ParamSetTable.h"

#include <cstdlib>
#include <cstring>

#include "bitstream/NalWalk.h"

namespace orv {

namespace {

// Fills a ParamSetTable with copies of VPS, SPS and PPS units. ParseInBand picks the framing of
// in-band data and walks it with CollectPrefixed or CollectAnnexB; the entries of avcC and hvcC
// records are checked by EntriesSpan, then walked as units behind 16-bit lengths. Both walks end
// in Collect, which sorts a unit by its own NAL header and hands it to Store. The fillers empty
// the table first, and a false answer can still leave units in it, so FreeParamSetTable has to run
// after either result.
enum class Kind { None, Vps, Sps, Pps, Aud };

Kind KindOf(NalCodec codec, const uint8_t* unit) {
  if (codec == NalCodec::H264) {
    switch (unit[0] & 0x1F) {
      case 7: return Kind::Sps;
      case 8: return Kind::Pps;
      case 9: return Kind::Aud;
      default: return Kind::None;
    }
  }
  // Two bytes can be read because the walkers get HeaderBytes(codec), here 2, and stop when fewer
  // are left. The six layer bits straddle both bytes. 0x42 0x01 gives layer 0, a non-zero low
  // field and type 0x42 >> 1 = 33, an SPS.
  const uint8_t b0 = unit[0], b1 = unit[1];
  const int layer = (b0 & 1) << 5 | b1 >> 3;
  if ((b0 & 0x80) || layer != 0 || (b1 & 7) == 0) return Kind::None;
  switch ((b0 >> 1) & 0x3F) {
    case 32: return Kind::Vps;
    case 33: return Kind::Sps;
    case 34: return Kind::Pps;
    case 35: return Kind::Aud;
    default: return Kind::None;
  }
}

void Store(ParamSetTable& t, uint8_t** slots, int32_t* sizes, int32_t* count, int max,
           const uint8_t* unit, int32_t size, const uint8_t* end) {
  // A full table keeps its earliest units and drops later ones without an error. A dropped unit
  // does not move paramSetEnd, which advances only after a successful copy.
  if (*count >= max || size <= 0) return;
  auto* copy = static_cast<uint8_t*>(std::malloc(size_t(size)));
  if (copy == nullptr) return;
  std::memcpy(copy, unit, size_t(size));
  slots[*count] = copy;
  sizes[*count] = size;
  ++*count;
  t.paramSetEnd = end;
}

// Stores the unit at base + u of `size` bytes when it counts.
void Collect(ParamSetTable& t, NalCodec codec, const uint8_t* base, int32_t u, int32_t size) {
  const uint8_t* unit = base + u;
  const uint8_t* end = unit + size;
  switch (KindOf(codec, unit)) {
    case Kind::Vps: Store(t, t.vps, t.vpsSize, &t.vpsCount, ParamSetTable::kMaxVps, unit, size, end); break;
    case Kind::Sps: Store(t, t.sps, t.spsSize, &t.spsCount, ParamSetTable::kMaxSps, unit, size, end); break;
    case Kind::Pps: Store(t, t.pps, t.ppsSize, &t.ppsCount, ParamSetTable::kMaxPps, unit, size, end); break;
    case Kind::Aud: t.audEnd = end; break;
    case Kind::None: break;
  }
}

int HeaderBytes(NalCodec codec) { return codec == NalCodec::H264 ? 1 : 2; }

void CollectPrefixed(ParamSetTable& t, NalCodec codec, const uint8_t* data, int32_t length,
                     int nalLengthSize) {
  int64_t pos = 0;
  int32_t u = 0, size = 0;
  // The length is passed as the frame size too, so a unit running past the data ends the walk and
  // size covers the whole unit. Units collected before that stay in the table.
  while (nalwalk::NextPrefixedUnit(data, length, length, nalLengthSize, HeaderBytes(codec), &pos, &u,
                                   &size))
    Collect(t, codec, data, u, size);
}

void CollectAnnexB(ParamSetTable& t, NalCodec codec, const uint8_t* data, int32_t length) {
  int32_t pos = 0;
  for (;;) {
    const int32_t u = nalwalk::NextAnnexBUnit(data, length, pos, HeaderBytes(codec));
    if (u < 0) return;
    // The search matches the last three bytes of a four-byte start code 00 00 00 01, so the extent
    // in front of one includes its first zero; the trim below takes that off.
    const int32_t extent = FindNextStartCode(data + u, length - u);
    pos = u + extent;
    // An empty unit (extent 0) begins with the zero byte of the next start code, which KindOf
    // answers as None, so the trim gets at least one byte.
    if (KindOf(codec, data + u) == Kind::None) continue;
    const int32_t size = nalwalk::TrimTrailingZeros(data + u, extent);
    pos -= extent - size;
    Collect(t, codec, data, u, size);
  }
}

bool ParseInBand(NalCodec codec, const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                 ParamSetTable& t) {
  FreeParamSetTable(t);
  t.dataStart = data;
  if (data == nullptr || length < 6) return false;
  BitstreamContext ctx;
  ctx.data = data;
  ctx.length = length;
  ctx.frameSize = length;
  ctx.family = codec == NalCodec::H264 ? kFamilyH264 : kFamilyH265;
  ctx.handler = codec == NalCodec::H264 ? H264FrameHandler : H265FrameHandler;
  NalWalkState st;
  SetupNalFraming(st, ctx, header, codec);
  if (st.lengthPrefixed)
    CollectPrefixed(t, codec, data, length, st.nalLengthSize);
  else
    CollectAnnexB(t, codec, data, length);
  if (codec == NalCodec::H264) return t.spsCount > 0 && t.ppsCount > 0;
  return t.vpsCount > 0 && t.spsCount > 0 && t.ppsCount > 0;
}

uint32_t BigEndian16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Checks `count` entries of a 16-bit length and a unit from p; answers their
// total size, or -1 when one is cut short by the end of the data.
int64_t EntriesSpan(const uint8_t* data, int32_t length, int64_t p, uint32_t count) {
  // For two units of 10 and 4 bytes, q moves by 2 + 10 + 2 + 4 and the answer is 18. Callers check
  // the whole list first, so one that is cut short adds no unit.
  int64_t q = p;
  for (uint32_t i = 0; i < count; ++i) {
    if (q + 2 > length) return -1;
    const int64_t n = BigEndian16(data + q);
    q += 2;
    if (q + n > length) return -1;
    q += n;
  }
  return q - p;
}

}  // namespace

// Overwrites the slots without freeing them, so a filled table would leak its copies. Sizes stay
// as they are: one is valid only for a slot below its count.
void InitParamSetTable(ParamSetTable& t) {
  for (auto& p : t.vps) p = nullptr;
  for (auto& p : t.sps) p = nullptr;
  for (auto& p : t.pps) p = nullptr;
  t.vpsCount = t.spsCount = t.ppsCount = 0;
  t.dataStart = t.paramSetEnd = t.audEnd = nullptr;
}

void FreeParamSetTable(ParamSetTable& t) {
  // Unused slots are null, which free accepts, so the counts are not needed. The reset afterwards
  // makes a second call harmless.
  for (auto& p : t.vps) std::free(p);
  for (auto& p : t.sps) std::free(p);
  for (auto& p : t.pps) std::free(p);
  InitParamSetTable(t);
}

bool H264ParseParamSets(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                        ParamSetTable& table, const BitstreamLogCallback&) {
  return ParseInBand(NalCodec::H264, data, length, header, table);
}

bool H265ParseParamSets(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                        ParamSetTable& table, const BitstreamLogCallback&) {
  return ParseInBand(NalCodec::H265, data, length, header, table);
}

bool H264HasParamSets(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                      const BitstreamLogCallback& log) {
  ParamSetTable t;
  InitParamSetTable(t);
  const bool found = H264ParseParamSets(data, length, header, t, log);
  // Needed for both answers: data with an SPS but no PPS gives false with the SPS copy still
  // allocated.
  FreeParamSetTable(t);
  return found;
}

bool H265HasParamSets(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                      const BitstreamLogCallback& log) {
  ParamSetTable t;
  InitParamSetTable(t);
  const bool found = H265ParseParamSets(data, length, header, t, log);
  FreeParamSetTable(t);
  return found;
}

bool H264ParseExtradata(const uint8_t* data, int32_t length, ParamSetTable& t,
                        const BitstreamLogCallback& log) {
  FreeParamSetTable(t);
  t.dataStart = data;
  if (data == nullptr || length < 7) return false;
  if (data[0] != 1) return H264ParseParamSets(data, length, nullptr, t, log);
  int64_t p = 6;
  const uint32_t spsCount = data[5] & 0x1F;
  if (spsCount > 0) {
    const int64_t total = EntriesSpan(data, length, p, spsCount);
    if (total < 0) return false;
    // Passing total as the length confines the walk to the checked entries; each entry's 16-bit
    // length is read as a 2-byte prefix.
    CollectPrefixed(t, NalCodec::H264, data + p, int32_t(total), 2);
    p += total;
  }
  // A record that stops right after its SPS entries counts as having no PPS, and the final test
  // answers false.
  const uint32_t ppsCount = p < length ? data[p] : 0;
  p += 1;
  if (ppsCount > 0) {
    const int64_t total = EntriesSpan(data, length, p, ppsCount);
    if (total < 0) return false;
    CollectPrefixed(t, NalCodec::H264, data + p, int32_t(total), 2);
  }
  return t.spsCount > 0 && t.ppsCount > 0;
}

bool H265ParseExtradata(const uint8_t* data, int32_t length, ParamSetTable& t,
                        const BitstreamLogCallback& log) {
  FreeParamSetTable(t);
  t.dataStart = data;
  if (data == nullptr || length < 30) return false;
  if (!IsHvcCRecord(data, length)) return H265ParseParamSets(data, length, nullptr, t, log);
  int64_t p = 23;
  const int arrays = data[22];
  for (int a = 0; a < arrays; ++a) {
    if (length - p < 3) return false;
    const int type = data[p] & 0x3F;
    const uint32_t count = BigEndian16(data + p + 1);
    p += 3;
    if (count == 0) continue;
    const int64_t total = EntriesSpan(data, length, p, count);
    if (total < 0) return false;
    // Arrays of other types, such as SEI (39), are stepped over, but their entries must fit too or
    // the record is refused.
    if (type >= 32 && type <= 34) CollectPrefixed(t, NalCodec::H265, data + p, int32_t(total), 2);
    p += total;
  }
  return t.vpsCount > 0 && t.spsCount > 0 && t.ppsCount > 0;
}

}  // namespace orv
