// H.265 pictures that are decoded but never shown.
//
// A clip that ends inside a group of pictures often needs pictures that lie
// past its end: an open GOP's key is shown after its leading pictures but
// decoded before them, and a B-pyramid's reference pictures are decoded
// before the pictures shown ahead of them. The clip keeps those pictures and
// tells the decoder not to output them: every slice header then carries an
// output flag of 0.
//
// The flag is present only when the picture parameter set announces it, so
// the hidden picture's slices point at a copy of their set that does (under
// an id no other picture uses). The copy also changes the number of reserved
// slice header bits, so that the new id, the reserved bits and the flag
// together change the header's length by whole bytes: the slice data behind
// the header then moves by whole bytes and is carried over as it is.

#include "container/ffmpeg/FFMpegFmt.h"

#include "bitstream/NalWalk.h"
#include "bitstream/ParamSetTable.h"
#include "bitstream/RbspBits.h"
#include "container/ffmpeg/FfmFixups.h"
#include "container/ffmpeg/FfmOutStream.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

struct Unit {
  const uint8_t* data;
  size_t size;
};

// Splits an access unit into its NAL units; false when the framing does not
// tile the data.
bool SplitUnits(const uint8_t* data, size_t size, bool lengthPrefixed, int nalLengthSize, std::vector<Unit>* units) {
  units->clear();
  if (!data || size == 0) return false;
  if (lengthPrefixed) {
    if (nalLengthSize < 1 || nalLengthSize > 4) return false;
    size_t pos = 0;
    while (pos < size) {
      if (size - pos < static_cast<size_t>(nalLengthSize)) return false;
      size_t length = 0;
      for (int i = 0; i < nalLengthSize; ++i) length = (length << 8) | data[pos + i];
      pos += nalLengthSize;
      if (length < 2 || length > size - pos) return false;
      units->push_back({data + pos, length});
      pos += length;
    }
    return true;
  }
  const uint8_t* end = data + size;
  const uint8_t* p = FindNalStartCode(data, end);
  while (p < end) {
    const uint8_t* unit = p + 3;
    const uint8_t* next = FindNalStartCode(unit, end);
    size_t length = static_cast<size_t>(next - unit);
    // Zero bytes in front of the next start code belong to no unit.
    while (length > 0 && unit[length - 1] == 0) --length;
    if (length >= 2) units->push_back({unit, length});
    p = next;
  }
  return !units->empty();
}

int UnitType(const Unit& u) { return (u.data[0] >> 1) & 0x3F; }
int LayerId(const Unit& u) { return ((u.data[0] & 1) << 5) | (u.data[1] >> 3); }

using nalwalk::AppendEscaped;
using nalwalk::Unescape;

int UeLength(uint32_t v) {
  int len = 0;
  while (((uint64_t(v) + 1) >> (len + 1)) != 0) ++len;
  return 2 * len + 1;
}

// The head of a picture parameter set (payload without emulation prevention,
// NAL header included).
struct PpsHead {
  uint32_t id = 0;
  uint32_t spsId = 0;
  uint32_t dependentSlices = 0;
  uint32_t outputFlagPresent = 0;
  uint32_t extraBits = 0;
  size_t restBit = 0;  // first bit behind the reserved-bit count
};

bool ParsePpsHead(const std::vector<uint8_t>& rbsp, PpsHead* head) {
  RbspBitReader r(rbsp, 2);
  head->id = r.ue();
  head->spsId = r.ue();
  head->dependentSlices = r.bit();
  head->outputFlagPresent = r.bit();
  head->extraBits = r.bits(3);
  head->restBit = r.position();
  return r.ok() && head->id <= 63 && head->spsId <= 15;
}

// The position just behind the last bit before the stop bit; 0 when the
// payload holds no stop bit.
size_t StopBit(const std::vector<uint8_t>& rbsp) {
  for (size_t i = rbsp.size(); i-- > 2;) {
    const uint8_t b = rbsp[i];
    if (b == 0) continue;
    int low = 0;
    while (((b >> low) & 1) == 0) ++low;
    return i * 8 + (7 - low);
  }
  return 0;
}

// Skips profile_tier_level of a sequence parameter set.
void SkipProfileTierLevel(RbspBitReader& r, uint32_t maxSubLayersMinus1) {
  r.bits(8);   // profile space, tier, profile idc
  r.bits(32);  // compatibility flags
  r.bits(32);  // source flags and constraint flags
  r.bits(16);
  r.bits(8);  // level idc
  std::vector<uint32_t> profile(maxSubLayersMinus1), level(maxSubLayersMinus1);
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profile[i] = r.bit();
    level[i] = r.bit();
  }
  if (maxSubLayersMinus1 > 0)
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) r.bits(2);
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profile[i]) {
      r.bits(8);
      r.bits(32);
      r.bits(32);
      r.bits(16);
    }
    if (level[i]) r.bits(8);
  }
}

// The number of bits of a slice segment address under a sequence parameter
// set (payload without emulation prevention, NAL header included); -1 when
// unreadable.
int32_t SpsAddressBits(const std::vector<uint8_t>& rbsp, uint32_t* id) {
  RbspBitReader r(rbsp, 2);
  r.bits(4);  // video parameter set id
  const uint32_t maxSubLayersMinus1 = r.bits(3);
  r.bit();
  if (maxSubLayersMinus1 > 6) return -1;
  SkipProfileTierLevel(r, maxSubLayersMinus1);
  *id = r.ue();
  const uint32_t chroma = r.ue();
  if (chroma == 3) r.bit();
  const uint32_t width = r.ue();
  const uint32_t height = r.ue();
  if (r.bit()) {
    for (int i = 0; i < 4; ++i) r.ue();
  }
  r.ue();  // bit depths
  r.ue();
  r.ue();  // picture order count bits
  const uint32_t orderingAll = r.bit();
  for (uint32_t i = orderingAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
    r.ue();
    r.ue();
    r.ue();
  }
  const uint32_t minCb = r.ue() + 3;
  const uint32_t ctb = minCb + r.ue();
  if (!r.ok() || *id > 15 || chroma > 3 || ctb < 4 || ctb > 6 || width == 0 || height == 0 || width > 65536 ||
      height > 65536)
    return -1;
  const uint64_t side = uint64_t(1) << ctb;
  const uint64_t ctbs = ((width + side - 1) / side) * ((height + side - 1) / side);
  int32_t bits = 0;
  while ((uint64_t(1) << bits) < ctbs) ++bits;
  return bits;
}

}  // namespace

int32_t HevcPpsId(const uint8_t* unit, int32_t size) {
  if (!unit || size < 3) return -1;
  const std::vector<uint8_t> rbsp = Unescape(unit, static_cast<size_t>(std::min(size, 16)));
  RbspBitReader r(rbsp, 2);
  const uint32_t id = r.ue();
  return r.ok() && id <= 63 ? static_cast<int32_t>(id) : -1;
}

bool HevcHidePicture(const uint8_t* data, size_t size, bool lengthPrefixed, int nalLengthSize,
                     const std::vector<std::vector<uint8_t>>& knownSets, uint64_t takenIds, std::vector<uint8_t>* out) {
  std::vector<Unit> units;
  if (!out || !SplitUnits(data, size, lengthPrefixed, nalLengthSize, &units)) return false;

  // The sets the picture may refer to: the stream's own, then those the
  // access unit carries.
  std::vector<std::vector<uint8_t>> pps(64);
  std::vector<int32_t> addressBits(16, -1);  // per sequence set: bits of a slice segment address
  auto keep = [&](const uint8_t* unit, size_t length) {
    if (length < 3) return;
    const int type = (unit[0] >> 1) & 0x3F;
    if (type == 33) {
      std::vector<uint8_t> rbsp = Unescape(unit, length);
      uint32_t id = 0;
      const int32_t bits = SpsAddressBits(rbsp, &id);
      if (bits >= 0) addressBits[id] = bits;
      return;
    }
    if (type != 34) return;
    std::vector<uint8_t> rbsp = Unescape(unit, length);
    PpsHead head;
    if (!ParsePpsHead(rbsp, &head)) return;
    takenIds |= uint64_t(1) << head.id;
    pps[head.id] = std::move(rbsp);
  };
  for (const std::vector<uint8_t>& unit : knownSets) keep(unit.data(), unit.size());
  for (const Unit& u : units) {
    if (LayerId(u) != 0) return false;  // only the base layer is read
    keep(u.data, u.size);
  }

  // The picture's slice segments.
  struct Segment {
    size_t unit;
    std::vector<uint8_t> rbsp;
    bool first, dependent;
    uint32_t noOutputOfPrior, sliceType;
    size_t addressAt, reservedAt, restAt;  // bit positions
  };
  std::vector<Segment> segments;
  PpsHead head;
  uint32_t ppsId = 64;
  for (size_t i = 0; i < units.size(); ++i) {
    const int type = UnitType(units[i]);
    if (type >= 32) continue;
    // Reserved picture types have headers this reading does not know.
    if ((type > 9 && type < 16) || type > 21) return false;
    Segment seg{i, Unescape(units[i].data, units[i].size), false, false, 0, 0, 0, 0, 0};
    RbspBitReader r(seg.rbsp, 2);
    seg.first = r.bit() == 1;
    if (seg.first != segments.empty()) return false;  // one picture, starting with its first segment
    if (type >= 16) seg.noOutputOfPrior = r.bit();
    const uint32_t id = r.ue();
    if (!r.ok() || id > 63 || pps[id].empty() || (ppsId != 64 && id != ppsId)) return false;
    if (ppsId == 64 && !ParsePpsHead(pps[id], &head)) return false;
    ppsId = id;
    seg.addressAt = r.position();
    if (!seg.first) {
      if (head.dependentSlices) seg.dependent = r.bit() == 1;
      if (head.spsId > 15 || addressBits[head.spsId] < 0) return false;
      r.bits(addressBits[head.spsId]);
    }
    seg.reservedAt = r.position();
    if (!seg.dependent) {
      r.bits(static_cast<int>(head.extraBits));
      seg.sliceType = r.ue();
      if (seg.sliceType > 2) return false;
    }
    seg.restAt = r.position();
    if (!r.ok()) return false;
    segments.push_back(std::move(seg));
  }
  if (segments.empty()) return false;
  const bool anyDependent = std::any_of(segments.begin(), segments.end(), [](const Segment& g) { return g.dependent; });

  std::vector<uint8_t> newPps;
  std::vector<std::vector<uint8_t>> newSlices;
  if (head.outputFlagPresent) {
    // The headers have the flag already: clear it.
    for (Segment& seg : segments) {
      if (!seg.dependent) {
        if (seg.restAt >= seg.rbsp.size() * 8) return false;
        seg.rbsp[seg.restAt / 8] &= static_cast<uint8_t>(~(0x80 >> (seg.restAt % 8)));
      }
      newSlices.push_back(std::move(seg.rbsp));
    }
  } else {
    // An id no picture of the stream uses and a reserved-bit count that
    // keep the slice data on its byte boundaries (dependent segments only
    // change their id).
    int newId = -1;
    uint32_t newExtra = 0;
    for (int id = 63; id >= 0 && newId < 0; --id) {
      if (takenIds & (uint64_t(1) << id)) continue;
      const int idDelta = UeLength(uint32_t(id)) - UeLength(ppsId);
      if (anyDependent && idDelta % 8 != 0) continue;
      for (uint32_t e = 0; e < 8; ++e) {
        if ((idDelta + int(e) - int(head.extraBits) + 1) % 8 == 0) {
          newId = id;
          newExtra = e;
          break;
        }
      }
    }
    if (newId < 0) return false;
    const std::vector<uint8_t>& old = pps[ppsId];
    const size_t stop = StopBit(old);
    if (stop < head.restBit) return false;

    RbspBitWriter p;
    p.bits(static_cast<uint32_t>(34 << 9) | (old[1] & 7), 16);  // NAL header: layer 0, the set's own level
    p.ue(uint32_t(newId));
    p.ue(head.spsId);
    p.bit(head.dependentSlices);
    p.bit(1);  // output_flag_present_flag
    p.bits(newExtra, 3);
    p.copy(old, head.restBit, stop);
    p.bit(1);
    while (p.used() % 8) p.bit(0);
    newPps = std::move(p.bytes());

    for (const Segment& seg : segments) {
      const std::vector<uint8_t>& in = seg.rbsp;
      RbspBitWriter w;
      w.copy(in, 0, 16);  // NAL header
      w.bit(seg.first);
      if (UnitType(units[seg.unit]) >= 16) w.bit(seg.noOutputOfPrior);
      w.ue(uint32_t(newId));
      w.copy(in, seg.addressAt, seg.reservedAt);  // dependent flag and address
      if (!seg.dependent) {
        for (uint32_t i = 0; i < newExtra; ++i) {
          // Reserved bits mean nothing to a decoder; the ones there are kept.
          const size_t at = seg.reservedAt + i;
          w.bit(i < head.extraBits ? (in[at / 8] >> (7 - at % 8)) & 1 : 0);
        }
        w.ue(seg.sliceType);
        w.bit(0);  // pic_output_flag
      }
      w.copy(in, seg.restAt, in.size() * 8);
      if (w.used() % 8 != 0) return false;
      newSlices.push_back(std::move(w.bytes()));
    }
  }

  // The access unit again, the new set in front of the first slice segment.
  out->clear();
  auto putUnit = [&](const uint8_t* unit, size_t length, const std::vector<uint8_t>* payload) {
    std::vector<uint8_t> escaped;
    if (payload) {
      AppendEscaped(*payload, &escaped);
      unit = escaped.data();
      length = escaped.size();
    }
    if (lengthPrefixed) {
      if (nalLengthSize < 4 && length >= (size_t(1) << (8 * nalLengthSize))) return false;
      for (int i = nalLengthSize - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(length >> (8 * i)));
    } else {
      for (const uint8_t b : {0, 0, 0, 1}) out->push_back(b);
    }
    out->insert(out->end(), unit, unit + length);
    return true;
  };
  size_t next = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (next < segments.size() && segments[next].unit == i) {
      if (next == 0 && !newPps.empty() && !putUnit(nullptr, 0, &newPps)) return false;
      if (!putUnit(nullptr, 0, &newSlices[next])) return false;
      ++next;
    } else if (!putUnit(units[i].data, units[i].size, nullptr)) {
      return false;
    }
  }
  return true;
}

bool SFFMpegFmtClass::HideHevcPicture(FfmInStream* stream, AVPacket* packet) {
  if (!stream || !packet || !packet->data || packet->size <= 0) return false;
  const BitstreamHeaderInfo& header = stream->BitstreamHeader;
  bool prefixed = header.valid && header.lengthPrefixed;
  int lengthSize = header.nalLengthSize;
  if (!header.valid) {
    // Framing not settled yet: a start code tells Annex-B.
    const uint8_t* d = packet->data;
    const bool annexB = packet->size >= 4 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1));
    prefixed = !annexB;
    lengthSize = 4;
  }
  // The sets of the clip's own header; the ids of every set the output's
  // header holds stay untouched, as later clips may use them without
  // carrying them.
  std::vector<std::vector<uint8_t>> known;
  uint64_t taken = 0;
  ParamSetTable table;
  InitParamSetTable(table);
  const AVCodecParameters* in = stream->Stream->codecpar;
  if (in->extradata && H265ParseExtradata(in->extradata, in->extradata_size, table, LogSink())) {
    for (int i = 0; i < table.spsCount; ++i) known.emplace_back(table.sps[i], table.sps[i] + table.spsSize[i]);
    for (int i = 0; i < table.ppsCount; ++i) known.emplace_back(table.pps[i], table.pps[i] + table.ppsSize[i]);
  }
  FreeParamSetTable(table);
  if (stream->OutStream) {
    const AVCodecParameters* outHeader = stream->OutStream->Stream->codecpar;
    if (outHeader->extradata &&
        H265ParseExtradata(outHeader->extradata, outHeader->extradata_size, table, LogSink())) {
      for (int i = 0; i < table.ppsCount; ++i) {
        const int32_t id = HevcPpsId(table.pps[i], table.ppsSize[i]);
        if (id >= 0) taken |= uint64_t(1) << id;
      }
    }
    FreeParamSetTable(table);
  }
  std::vector<uint8_t> rewritten;
  if (!HevcHidePicture(packet->data, static_cast<size_t>(packet->size), prefixed, lengthSize, known, taken,
                       &rewritten))
    return false;
  AVPacket* fresh = FfmNewPacket(static_cast<int>(rewritten.size()));
  if (!fresh) return false;
  std::memcpy(fresh->data, rewritten.data(), rewritten.size());
  FfmReplacePacket(packet, fresh);
  av_packet_free(&fresh);
  // Decoding cannot start at a picture that is never shown.
  packet->flags &= ~AV_PKT_FLAG_KEY;
  return true;
}

}  // namespace orv
