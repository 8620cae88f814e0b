// Byte-level packet rewrites of the stream-copy engine's output path (see FfmFixups.h).

#include "container/ffmpeg/FfmFixups.h"

#include "bitstream/ParamSetTable.h"
#include "container/ffmpeg/FFMpegFmt.h"
#include "container/ffmpeg/FfmOutStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace orv {

namespace {

// Rewrites compressed packets on their way to an output whose framing, in-band headers or
// timestamps differ from the source. H.264/H.265 conversions first settle a plan, from the framing
// and parameter sets held on the input stream, then write the payload into a new packet. The input
// stream carries state between calls: the detected framing, the built parameter sets, and the MPEG
// sequence and GOP headers that must be captured before they can be prepended. Where the size
// changes, the new packet takes over the old one's properties and buffer place; when allocation
// fails, the original packet is left as it was.
constexpr uint32_t kFourCCH264 = MakeFourCC('H', '2', '6', '4');
constexpr uint32_t kFourCCH265 = MakeFourCC('H', '2', '6', '5');

void WriteBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// prefix: 0 = 4-byte length, 4 = 00 00 00 01, 3 = 00 00 01.
int CopyPrefixedUnits(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity, int lengthSize, int prefix) {
  // The result counts bytes written, so 0 means nothing was converted. Lengths of up to 8 bytes
  // are accepted on input, whatever prefix is written.
  if (!src || !dst || srcSize <= 0 || lengthSize < 1 || lengthSize > 8) return 0;
  const int prefixBytes = prefix == 3 ? 3 : 4;
  int64_t pos = 0;
  int64_t written = 0;
  while (srcSize - pos >= lengthSize) {
    uint32_t len = 0;
    // Big-endian accumulation in 32 bits: with prefixes wider than 4 bytes, only the last four
    // bytes decide the length.
    for (int i = 0; i < lengthSize; ++i) len = (len << 8) | src[pos + i];
    pos += lengthSize;
    int64_t unit = len;
    // A last unit that claims more than is left is cut to the remaining bytes, so the copy never
    // reads past src. With 10 bytes left and a length of 50, 10 bytes are copied.
    if (unit > srcSize - pos) unit = srcSize - pos;
    if (unit <= 0) break;
    // Units are written whole or not at all; when one does not fit, the loop ends and the return
    // value covers those already copied.
    if (written + unit + prefixBytes > dstCapacity) break;
    uint8_t* d = dst + written;
    if (prefix == 0) {
      WriteBe32(d, static_cast<uint32_t>(unit));
    } else if (prefix == 4) {
      d[0] = 0, d[1] = 0, d[2] = 0, d[3] = 1;
    } else {
      d[0] = 0, d[1] = 0, d[2] = 1;
    }
    std::memcpy(d + prefixBytes, src + pos, static_cast<size_t>(unit));
    written += prefixBytes + unit;
    pos += unit;
  }
  return static_cast<int>(written);
}

// Sets *h264 only when it returns true; callers must not rely on it after false.
bool IsNalVideo(const FfmInStream* stream, bool* h264) {
  if (!stream || !stream->Stream) return false;
  const AVCodecParameters* par = stream->Stream->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) return false;
  if (par->codec_id != AV_CODEC_ID_H264 && par->codec_id != AV_CODEC_ID_HEVC) return false;
  *h264 = par->codec_id == AV_CODEC_ID_H264;
  return true;
}

// The stream's framing, decided from the packet when the private data did not.
bool EnsureFraming(FfmInStream* stream, const AVPacket* packet, bool h264) {
  BitstreamHeaderInfo* header = &stream->BitstreamHeader;
  // The detected header stays on the stream, so only the first packet with data pays for the
  // analysis and later packets follow the same framing.
  if (!header->valid && packet->data && packet->size > 0) {
    int32_t key = 0;
    BitstreamAnalyzeFrame(h264 ? kFourCCH264 : kFourCCH265, packet->data, packet->size, packet->size, header, &key);
  }
  return header->valid != 0;
}

// Builds the stream's parameter sets of its private data in one framing, once.
bool EnsureParamSets(FfmInStream* stream, bool h264, bool annexB) {
  // Each framing has its own cached buffer, because one input stream can feed both conversions.
  // The cache is owned by the stream and filled through these pointers.
  uint8_t** buf = annexB ? &stream->ParamSetsAnnexB : &stream->ParamSetsLengthPrefixed;
  int32_t* size = annexB ? &stream->ParamSetsAnnexBSize : &stream->ParamSetsLengthPrefixedSize;
  // A filled cache is returned without looking at the private data again; code that changes
  // extradata must also drop these buffers.
  if (*buf && *size > 0) return true;
  const AVCodecParameters* par = stream->Stream->codecpar;
  if (!par->extradata || par->extradata_size <= 0) return false;
  ParamSetTable table;
  InitParamSetTable(table);
  bool ok = h264 ? H264ParseExtradata(par->extradata, par->extradata_size, table)
                 : H265ParseExtradata(par->extradata, par->extradata_size, table);
  int32_t needed = 0;
  if (ok) {
    // Sizing pass: with a null buffer the builders report the bytes required through needed, and
    // that number alone decides whether to go on.
    if (annexB)
      h264 ? H264BuildAnnexB(table, nullptr, 0, &needed) : H265BuildAnnexB(table, nullptr, 0, &needed);
    else
      h264 ? H264BuildLengthPrefixed(table, nullptr, 0, &needed) : H265BuildLengthPrefixed(table, nullptr, 0, &needed);
    ok = needed > 0;
  }
  if (ok) {
    // The 32 extra zeroed bytes lie behind the sets and are not counted in the stored size.
    // libavutil's allocator is used so that av_free and av_freep match it.
    uint8_t* data = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(needed) + 32));
    int32_t n = 0;
    if (data) {
      if (annexB)
        ok = h264 ? H264BuildAnnexB(table, data, needed, &n) : H265BuildAnnexB(table, data, needed, &n);
      else
        ok = h264 ? H264BuildLengthPrefixed(table, data, needed, &n) : H265BuildLengthPrefixed(table, data, needed, &n);
    }
    // The stream's pointer and size change together, and only after a complete build. A failed
    // build frees the new block and leaves the fields as they were.
    if (data && ok && n > 0) {
      av_freep(buf);
      *buf = data;
      *size = n;
    } else {
      av_free(data);
      ok = false;
    }
  }
  FreeParamSetTable(table);
  return ok;
}

// Whether a keyframe lacks its parameter sets; *insertAt is the offset behind
// its access unit delimiter (0 without one), *hasAud whether it has one.
bool LacksParamSets(FfmInStream* stream, const AVPacket* packet, bool h264, int* insertAt, bool* hasAud) {
  ParamSetTable table;
  InitParamSetTable(table);
  BitstreamHeaderInfo* header = &stream->BitstreamHeader;
  const bool has = h264 ? H264ParseParamSets(packet->data, packet->size, header, table)
                        : H265ParseParamSets(packet->data, packet->size, header, table);
  *insertAt = 0;
  *hasAud = false;
  // The parser reports the delimiter's end as a pointer. It is checked against the packet's bounds
  // before becoming an offset, since callers use that offset as a memcpy length and as a split
  // point.
  if (table.audEnd && table.audEnd >= packet->data && table.audEnd <= packet->data + packet->size) {
    *insertAt = static_cast<int>(table.audEnd - packet->data);
    *hasAud = true;
  }
  FreeParamSetTable(table);
  return !has;
}

}  // namespace

// Returns null when either the packet or its payload cannot be allocated; av_packet_free also
// resets the pointer, so no half-built packet gets out. The payload bytes are uninitialised and
// the caller must fill them or shrink the packet.
AVPacket* FfmNewPacket(int size) {
  AVPacket* fresh = av_packet_alloc();
  if (fresh && av_new_packet(fresh, size) < 0) av_packet_free(&fresh);
  return fresh;
}

// Properties such as timestamps, flags and side data have to be copied before the unref wipes
// them. Afterwards fresh is an empty shell that the caller still has to free.
void FfmReplacePacket(AVPacket* packet, AVPacket* fresh) {
  av_packet_copy_props(fresh, packet);
  av_packet_unref(packet);
  av_packet_move_ref(packet, fresh);
}

// ---------------------------------------------------------------------------
// NAL unit framing

const uint8_t* FindNalStartCode(const uint8_t* start, const uint8_t* end) {
  if (!start || !end || end - start < 3) return end;
  const uint8_t* p = start;
  // Single positions up to the first aligned word.
  const uint8_t* aligned = p + ((4 - (reinterpret_cast<uintptr_t>(p) & 3)) & 3);
  // Each test reads three bytes, hence the p + 3 bound. Ranges shorter than a start code have
  // already returned end, which is also the "not found" value.
  for (; p < aligned && p + 3 <= end; ++p)
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
  // Whole words; only a word holding a zero byte is looked at byte by byte.
  for (; p + 4 + 2 <= end; p += 4) {
    // The word loop needs 6 readable bytes, not 4: a start code may begin at the word's last byte
    // and reach two bytes into the next one.
    uint32_t w;
    std::memcpy(&w, p, 4);
    // The expression is nonzero exactly when one of the four bytes is zero. A start code begins
    // with a zero byte, so a word without one cannot hold its first byte and is skipped whole.
    if (((w - 0x01010101u) & ~w & 0x80808080u) == 0) continue;
    for (int i = 0; i < 4; ++i)
      if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return p + i;
  }
  for (; p + 3 <= end; ++p)
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
  return end;
}

const uint8_t* FindNalUnitStart(const uint8_t* start, const uint8_t* end) {
  const uint8_t* p = FindNalStartCode(start, end);
  // Takes in the extra zero of a four-byte start code, so it is not counted as the tail of the
  // unit before. For 00 00 00 01 at offset 10 the search finds 11 and this steps back to 10. The p
  // > start test keeps p[-1] inside the range.
  if (p > start && p < end && p[-1] == 0) --p;
  return p;
}

int AnnexBToLengthPrefixed(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity) {
  if (!src || !dst || srcSize <= 0) return 0;
  const uint8_t* end = src + srcSize;
  const uint8_t* p = FindNalUnitStart(src, end);
  int64_t written = 0;
  while (p < end) {
    while (p < end && *p == 0) ++p;
    if (p >= end) break;
    ++p;  // the 01
    if (p >= end) break;
    // The unit runs to the next start code or to the end of the input, and q already stands before
    // that code's leading zero.
    const uint8_t* q = FindNalUnitStart(p, end);
    const int64_t len = q - p;
    // Four bytes for the length plus the unit must fit; otherwise conversion stops with the whole
    // units written so far.
    if (written + len + 4 > dstCapacity) break;
    WriteBe32(dst + written, static_cast<uint32_t>(len));
    std::memcpy(dst + written + 4, p, static_cast<size_t>(len));
    written += 4 + len;
    p = q;
  }
  // With no unit written, for instance because the input holds no start code, the bytes are passed
  // on verbatim if there is room. The result is then the input size, not a converted size.
  if (written == 0) {
    if (dstCapacity < srcSize) return 0;
    std::memcpy(dst, src, static_cast<size_t>(srcSize));
    return srcSize;
  }
  return static_cast<int>(written);
}

int RelengthNalUnits(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity, int lengthSize) {
  return CopyPrefixedUnits(src, srcSize, dst, dstCapacity, lengthSize, 0);
}
int LengthPrefixedToAnnexB(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity, int lengthSize) {
  return CopyPrefixedUnits(src, srcSize, dst, dstCapacity, lengthSize, 4);
}
int LengthPrefixedToAnnexB3(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity, int lengthSize) {
  return CopyPrefixedUnits(src, srcSize, dst, dstCapacity, lengthSize, 3);
}

int NalConvertedCapacity(int srcSize, bool annexBInput, int lengthSize) {
  if (srcSize <= 0) return 16;
  // Annex-B: each unit costs at least 3 input bytes and grows by at most 1.
  // Length-prefixed: each unit costs at least lengthSize + 1 bytes and grows
  // by at most 4 - lengthSize.
  int64_t growth = 0;
  if (annexBInput)
    growth = srcSize / 3 + 1;
  else if (lengthSize >= 1 && lengthSize < 4)
    growth = int64_t(4 - lengthSize) * (srcSize / (lengthSize + 1) + 1);
  // Worked in 64 bits so that large packets cannot overflow. An Annex B packet of 300 bytes gets
  // 300 + 101 + 16 = 417; one of 300 bytes with 2-byte lengths gets 300 + 2 * 101 + 16 = 518. The
  // clamp to half of INT_MAX leaves callers headroom to add parameter sets.
  const int64_t cap = int64_t(srcSize) + growth + 16;
  return cap > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(cap);
}

namespace {

// What both NAL framing conversions settle before they write: the packet's
// input framing and whether (and where) parameter sets go in front of it.
struct NalConversionPlan {
  bool h264 = false;
  // True when the input uses start codes; lengthSize has no use in the conversion then.
  bool annexBIn = false;
  int lengthSize = 0;
  // A keyframe bound for an output that wants parameter sets on keyframes.
  bool keyframeWantsParamSets = false;
  // Offset in the input packet where the sets go. It stays 0 unless the packet was examined and
  // has an access unit delimiter.
  int insertAt = 0;
  // Meaningful only with keyframeWantsParamSets, since other packets are not searched for a
  // delimiter.
  bool hasAud = false;
  // Set only when the sets are missing from the packet and were built successfully, so the
  // matching cached buffer on the stream can be read without another check.
  bool insert = false;
};

// False when the packet is not H.264/H.265 video with a usable framing, so it
// passes unchanged. annexBOut chooses the framing of the parameter sets made
// ready for insertion.
bool PlanNalConversion(FfmInStream* stream, const FfmOutStream* ost, const AVPacket* packet, bool annexBOut,
                       NalConversionPlan* plan) {
  // IsNalVideo comes last because it fills plan->h264, which the steps below depend on.
  if (!packet || !packet->data || packet->size <= 0 || !IsNalVideo(stream, &plan->h264)) return false;
  if (!EnsureFraming(stream, packet, plan->h264)) return false;
  const BitstreamHeaderInfo& header = stream->BitstreamHeader;
  plan->annexBIn = !header.lengthPrefixed;
  plan->lengthSize = header.nalLengthSize;
  if (!plan->annexBIn && (plan->lengthSize < 1 || plan->lengthSize > 8)) return false;
  plan->keyframeWantsParamSets =
      (packet->flags & AV_PKT_FLAG_KEY) && ost && (ost->ParamSetsOnKeyframes || ost->ClipParamSets);
  // The order matters: LacksParamSets fills insertAt and hasAud even when the sets turn out to be
  // present, and the sets are built only when they are needed. A failed build leaves insert false,
  // and the packet is still converted without them.
  if (plan->keyframeWantsParamSets && LacksParamSets(stream, packet, plan->h264, &plan->insertAt, &plan->hasAud))
    plan->insert = EnsureParamSets(stream, plan->h264, annexBOut);
  return true;
}

// Ends a conversion: when its last part wrote something (rest > 0), packet
// takes the written + rest bytes of fresh; otherwise it stays as it was.
// fresh is freed either way.
void TakeConvertedPayload(AVPacket* packet, AVPacket* fresh, int written, int rest) {
  // rest covers the packet's own units behind any inserted headers. Without this test, a failed
  // copy would replace the picture with a packet made only of parameter sets.
  if (rest > 0) {
    av_shrink_packet(fresh, written + rest);
    FfmReplacePacket(packet, fresh);
  }
  // After a replacement this frees just the emptied shell; otherwise it frees the unused payload
  // too.
  av_packet_free(&fresh);
}

}  // namespace

void ConvertPacketToLengthPrefixed(FfmInStream* stream, FfmOutStream* ost, AVPacket* packet) {
  NalConversionPlan plan;
  if (!PlanNalConversion(stream, ost, packet, false, &plan)) return;
  const bool annexBIn = plan.annexBIn;
  const int lengthSize = plan.lengthSize;
  const bool insert = plan.insert;
  const int insertAt = plan.insertAt;
  // Input already behind 4-byte lengths needs no copy unless sets have to be inserted.
  if (!annexBIn && lengthSize == 4 && !insert) return;
  const int psSize = insert ? stream->ParamSetsLengthPrefixedSize : 0;
  // The capacity is worked out for the whole packet and the sets are added on top, so converting
  // the packet in two pieces around them draws on the same allowance.
  const int capacity = NalConvertedCapacity(packet->size, annexBIn, lengthSize) + psSize;
  AVPacket* fresh = FfmNewPacket(capacity);
  if (!fresh) return;
  // Converts one piece of the packet and returns the bytes written, 0 on failure. It is used for
  // the part up to the delimiter's end and again for the rest; 4-byte lengths need only a plain
  // copy.
  auto convert = [&](const uint8_t* src, int n, uint8_t* dst, int cap) -> int {
    if (n <= 0) return 0;
    if (annexBIn) return AnnexBToLengthPrefixed(src, n, dst, cap);
    if (lengthSize == 4) {
      if (n > cap) return 0;
      std::memcpy(dst, src, static_cast<size_t>(n));
      return n;
    }
    return RelengthNalUnits(src, n, dst, cap, lengthSize);
  };
  int written = 0;
  int restFrom = 0;
  if (insert) {
    // The delimiter part goes first, then the sets, then everything from insertAt on. With
    // insertAt 0 this call writes nothing and the sets open the packet.
    written = convert(packet->data, insertAt, fresh->data, capacity);
    std::memcpy(fresh->data + written, stream->ParamSetsLengthPrefixed, static_cast<size_t>(psSize));
    written += psSize;
    restFrom = insertAt;
  }
  const int rest = convert(packet->data + restFrom, packet->size - restFrom, fresh->data + written, capacity - written);
  TakeConvertedPayload(packet, fresh, written, rest);
}

void ConvertPacketToAnnexB(FfmInStream* stream, FfmOutStream* ost, AVPacket* packet) {
  static const uint8_t kAud[6] = {0, 0, 0, 1, 0x09, 0xF0};
  NalConversionPlan plan;
  if (!PlanNalConversion(stream, ost, packet, true, &plan)) return;
  const bool annexBIn = plan.annexBIn;
  const int lengthSize = plan.lengthSize;
  const bool insert = plan.insert;
  const int insertAt = plan.insertAt;
  // Only H.264 keyframes bound for an output that wants in-band sets get a delimiter, and only
  // when they have none. In that case insertAt is 0, so the order becomes delimiter, sets,
  // picture.
  const bool addAud = plan.keyframeWantsParamSets && plan.h264 && !plan.hasAud;
  // Annex B input changes only when sets are inserted; no delimiter is added on its own.
  if (annexBIn && !insert) return;
  const int psSize = insert ? stream->ParamSetsAnnexBSize : 0;
  // Annex B input is copied as it is, so it is sized like 4-byte lengths, which add no growth. The
  // final 6 bytes are for kAud.
  const int capacity = NalConvertedCapacity(packet->size, false, annexBIn ? 4 : lengthSize) + psSize + 6;
  AVPacket* fresh = FfmNewPacket(capacity);
  if (!fresh) return;
  int written = 0;
  if (addAud) {
    std::memcpy(fresh->data, kAud, sizeof kAud);
    written = sizeof kAud;
  }
  int restFrom = 0;
  if (insert) {
    if (insertAt > 0) {
      if (annexBIn) {
        std::memcpy(fresh->data + written, packet->data, static_cast<size_t>(insertAt));
        written += insertAt;
      } else {
        written += LengthPrefixedToAnnexB(packet->data, insertAt, fresh->data + written, capacity - written, lengthSize);
      }
    }
    std::memcpy(fresh->data + written, stream->ParamSetsAnnexB, static_cast<size_t>(psSize));
    written += psSize;
    restFrom = insertAt;
  }
  int rest = 0;
  const int n = packet->size - restFrom;
  if (annexBIn) {
    // If the remaining bytes do not fit, rest stays 0 and the packet is left unconverted.
    if (n > 0 && n <= capacity - written) {
      std::memcpy(fresh->data + written, packet->data + restFrom, static_cast<size_t>(n));
      rest = n;
    }
  } else {
    // The remaining units get three-byte start codes, which take no more room than the four-byte
    // prefixes the capacity allows for.
    rest = LengthPrefixedToAnnexB3(packet->data + restFrom, n, fresh->data + written, capacity - written, lengthSize);
  }
  TakeConvertedPayload(packet, fresh, written, rest);
}

namespace {

// Units behind 4-byte lengths to units behind lengthSize-byte lengths; 0 when
// a unit's length does not fit its prefix or the room runs out.
int ShortenLengths(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity, int lengthSize) {
  int64_t pos = 0, written = 0;
  while (srcSize - pos >= 4) {
    const uint32_t len = (uint32_t(src[pos]) << 24) | (uint32_t(src[pos + 1]) << 16) |
                         (uint32_t(src[pos + 2]) << 8) | src[pos + 3];
    pos += 4;
    // Unlike CopyPrefixedUnits, an empty or cut-off unit fails the whole run: a partial list of
    // parameter sets is not returned.
    if (len == 0 || len > uint64_t(srcSize - pos)) return 0;
    // A 300-byte unit is refused for 1-byte lengths, as 300 >> 8 is 1, but fits 2-byte ones as 01
    // 2C. The lengthSize < 8 test avoids shifting a 64-bit value by its full width.
    if (lengthSize < 8 && uint64_t(len) >> (8 * lengthSize) != 0) return 0;
    if (written + lengthSize + len > dstCapacity) return 0;
    for (int i = 0; i < lengthSize; ++i)
      dst[written + i] = static_cast<uint8_t>(uint64_t(len) >> (8 * (lengthSize - 1 - i)));
    std::memcpy(dst + written + lengthSize, src + pos, len);
    written += lengthSize + len;
    pos += len;
  }
  return static_cast<int>(written);
}

// Compares units pairwise by position, so the same sets in another order count as different.
bool SameUnits(uint8_t* const* a, const int32_t* aSize, int32_t aCount, uint8_t* const* b, const int32_t* bSize,
               int32_t bCount) {
  if (aCount != bCount) return false;
  for (int32_t i = 0; i < aCount; ++i)
    if (aSize[i] != bSize[i] || std::memcmp(a[i], b[i], static_cast<size_t>(aSize[i])) != 0) return false;
  return true;
}

}  // namespace

// Adds missing sets while keeping the packet's own framing, in contrast to the two conversions
// above. Everything outside the insertion point is copied byte for byte.
void InsertClipParamSets(FfmInStream* stream, FfmOutStream* ost, AVPacket* packet) {
  bool h264 = false;
  if (!packet || !packet->data || !(packet->flags & AV_PKT_FLAG_KEY) || !IsNalVideo(stream, &h264) ||
      !EnsureFraming(stream, packet, h264))
    return;
  // The framing has to be known before planning, because it is passed on as the framing in which
  // the sets are built.
  const bool annexB = !stream->BitstreamHeader.lengthPrefixed;
  NalConversionPlan plan;
  if (!PlanNalConversion(stream, ost, packet, annexB, &plan) || !plan.insert) return;
  const uint8_t* sets = annexB ? stream->ParamSetsAnnexB : stream->ParamSetsLengthPrefixed;
  const int setsSize = annexB ? stream->ParamSetsAnnexBSize : stream->ParamSetsLengthPrefixedSize;
  // The sets were built behind 4-byte lengths; a stream with other lengths
  // gets them behind its own, at most 4 bytes more per unit.
  const int room = setsSize * 2 + 16;
  // Keeps the new size, which is the packet plus room, from overflowing int.
  if (packet->size > INT_MAX / 2 - room) return;
  AVPacket* fresh = FfmNewPacket(packet->size + room);
  if (!fresh) return;
  const int at = plan.insertAt;
  std::memcpy(fresh->data, packet->data, static_cast<size_t>(at));
  int n = 0;
  if (annexB || plan.lengthSize == 4) {
    std::memcpy(fresh->data + at, sets, static_cast<size_t>(setsSize));
    n = setsSize;
  } else {
    // Also handles lengths wider than 4 bytes. A result of 0 means a set cannot be expressed
    // behind this stream's length size, and the packet then stays unchanged.
    n = ShortenLengths(sets, setsSize, fresh->data + at, room, plan.lengthSize);
  }
  if (n > 0) {
    std::memcpy(fresh->data + at + n, packet->data + at, static_cast<size_t>(packet->size - at));
    av_shrink_packet(fresh, packet->size + n);
    FfmReplacePacket(packet, fresh);
  }
  av_packet_free(&fresh);
}

// Returns true when a decoder set up from header would lack what clip needs. Missing or unreadable
// clip data, differing codecs and codecs other than H.264/H.265 all give false.
bool ParamSetsDiffer(const AVCodecParameters* header, const AVCodecParameters* clip) {
  if (!header || !clip || header->codec_id != clip->codec_id || !clip->extradata || clip->extradata_size <= 0)
    return false;
  const bool h264 = clip->codec_id == AV_CODEC_ID_H264;
  if (!h264 && clip->codec_id != AV_CODEC_ID_HEVC) return false;
  // Identical private data settles the question without parsing. Differing bytes do not, since the
  // same sets can be wrapped differently; the parsed units are compared below.
  if (header->extradata_size == clip->extradata_size && header->extradata &&
      std::memcmp(header->extradata, clip->extradata, static_cast<size_t>(clip->extradata_size)) == 0)
    return false;
  const auto parse = [h264](const AVCodecParameters* par, ParamSetTable& table) {
    if (!par->extradata || par->extradata_size <= 0) return false;
    return h264 ? H264ParseExtradata(par->extradata, par->extradata_size, table)
                : H265ParseExtradata(par->extradata, par->extradata_size, table);
  };
  ParamSetTable ours, theirs;
  InitParamSetTable(ours);
  InitParamSetTable(theirs);
  bool differ = false;
  if (parse(clip, theirs)) {
    // A header without parameter sets (or one that cannot be read) tells
    // the decoder nothing the clip needs.
    differ = !parse(header, ours) ||
             !SameUnits(ours.vps, ours.vpsSize, ours.vpsCount, theirs.vps, theirs.vpsSize, theirs.vpsCount) ||
             !SameUnits(ours.sps, ours.spsSize, ours.spsCount, theirs.sps, theirs.spsSize, theirs.spsCount) ||
             !SameUnits(ours.pps, ours.ppsSize, ours.ppsCount, theirs.pps, theirs.ppsSize, theirs.ppsCount);
  }
  FreeParamSetTable(ours);
  FreeParamSetTable(theirs);
  return differ;
}

// ---------------------------------------------------------------------------
// MPEG-1/2 video

int FindMpegStartCodeOffset(const uint8_t* data, int size) {
  if (!data) return -1;
  // A match needs four more bytes behind the 00 00 01, so a start code in the last six bytes is
  // not reported.
  for (int i = 0; i + 7 <= size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return -1;
}

namespace {

// Keeps data[from, to) in one of the stream's header buffers; false, with
// nothing kept, when it does not fit.
template <size_t N>
bool KeepHeaderSpan(uint8_t (&buffer)[N], int32_t* length, const uint8_t* data, int from, int to) {
  // Callers pass from < to, both offsets of start codes already found in data, so the length is
  // positive.
  const int len = to - from;
  if (len > static_cast<int>(N)) {
    *length = 0;
    return false;
  }
  std::memcpy(buffer, data + from, static_cast<size_t>(len));
  *length = len;
  return true;
}

}  // namespace

// Captures the headers in front of the first picture: the sequence span ends at the GOP or picture
// start code, the GOP span at the picture. With a sequence header at 0, a GOP at 140 and a picture
// at 148, 140 and 8 bytes are kept. Without a picture the result is false, even if a sequence
// header has already been stored.
bool KeepMpegSequenceHeader(FfmInStream* in, const uint8_t* data, int size) {
  if (!in || !data) return false;
  int seqStart = -1;
  int gopStart = -1;
  for (int i = 0; i + 7 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t c = data[i + 3];
    if (c == 0xB3) {
      seqStart = i;
    } else if (c == 0xB8) {
      // A GOP counts only directly behind a sequence header. seqStart is cleared once its span is
      // kept, so a second GOP without a new sequence header ends here as well.
      if (seqStart < 0) return false;
      if (!KeepHeaderSpan(in->SeqHeaderBuf, &in->SeqHeaderLen, data, seqStart, i)) return false;
      gopStart = i;
      seqStart = -1;
    } else if (c == 0x00) {
      if (gopStart >= 0) return KeepHeaderSpan(in->GopHeaderBuf, &in->GopHeaderLen, data, gopStart, i);
      if (seqStart >= 0) return KeepHeaderSpan(in->SeqHeaderBuf, &in->SeqHeaderLen, data, seqStart, i);
      return false;
    }
  }
  return false;
}

// Drops the bytes ahead of the first start code. A packet that already begins with one (offset 0)
// or has none (-1) is left alone.
void StripBeforeStartCode(AVPacket* packet) {
  if (!packet || !packet->data) return;
  const int p = FindMpegStartCodeOffset(packet->data, packet->size);
  if (p <= 0) return;
  AVPacket* fresh = FfmNewPacket(packet->size - p);
  if (!fresh) return;
  std::memcpy(fresh->data, packet->data + p, static_cast<size_t>(packet->size - p));
  FfmReplacePacket(packet, fresh);
  av_packet_free(&fresh);
}

// Puts the headers kept by KeepMpegSequenceHeader in front of the packet, sequence before GOP.
// Lengths of 0 drop out, so with nothing captured the packet does not change.
void PrependMpegHeaders(FfmInStream* in, AVPacket* packet, bool withGop, bool withSequence) {
  if (!in || !packet) return;
  const int seq = withSequence ? in->SeqHeaderLen : 0;
  const int gop = withGop ? in->GopHeaderLen : 0;
  const int n = seq + gop;
  if (n <= 0) return;
  AVPacket* fresh = FfmNewPacket(packet->size + n);
  if (!fresh) return;
  if (seq > 0) std::memcpy(fresh->data, in->SeqHeaderBuf, static_cast<size_t>(seq));
  if (gop > 0) std::memcpy(fresh->data + seq, in->GopHeaderBuf, static_cast<size_t>(gop));
  if (packet->size > 0) std::memcpy(fresh->data + n, packet->data, static_cast<size_t>(packet->size));
  FfmReplacePacket(packet, fresh);
  av_packet_free(&fresh);
}

const uint8_t* FindMpegExtension(const uint8_t* data, int size) {
  if (!data || size < 5) return nullptr;
  // Limits how far the scan goes without meeting a start code; each one found moves the limit on.
  int allowEnd = 300;
  for (int i = 0; i + 4 < size && i <= allowEnd; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t c = data[i + 3];
    if (c == 0x00) return nullptr;
    // Extension type 8, the picture coding extension, belongs to a picture, so the search for
    // sequence-level extensions ends there. Otherwise the result points at the 00 00 01, with the
    // type in the upper half of its fifth byte.
    if (c == 0xB5) return (data[i + 4] >> 4) == 8 ? nullptr : data + i;
    // A GOP header is 8 bytes long including its start code, so the next start code is expected at
    // i + 8 at the latest.
    allowEnd = i + (c == 0xB8 ? 8 : 300);
    i += 3;
  }
  return nullptr;
}

// Edits the first sequence header in place, without changing the size, so data must be writable.
// Only widths of 1920 and 720 are handled. An aspect code of 0 or 1 is replaced, and a coded
// height of 1088 becomes 1080.
void FixMpeg2SequenceHeader(AVStream* stream, uint8_t* data, int size) {
  if (!data || size < 17) return;
  int at = -1;
  for (int i = 0; i <= size - 17; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3) {
      at = i;
      break;
    }
  }
  if (at < 0) return;
  uint8_t* p = data + at + 4;
  // Width and height are packed as two 12-bit numbers in three bytes: 1920 x 1088 is 78 04 40.
  const int width = (p[0] << 4) | (p[1] >> 4);
  int height = ((p[1] & 0x0F) << 8) | p[2];
  // Avoids a division by zero in the ratio below.
  if (height == 0) height = 1;
  if (width != 1920 && width != 720) return;
  const int aspect = p[3] >> 4;
  if (aspect == 0 || aspect == 1) {
    static const float kPel[15] = {0.f,     1.0f,    0.6735f, 0.7031f, 0.7615f, 0.8055f, 0.8437f, 0.8935f,
                                   0.9157f, 0.9815f, 1.0255f, 1.0695f, 1.0950f, 1.1575f, 1.2015f};
    static const float kDisplay[15] = {0.f, 1.0f, 4.0f / 3.0f, 16.0f / 9.0f, 2.21f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const bool mpeg1 = stream && stream->codecpar->codec_id == AV_CODEC_ID_MPEG1VIDEO;
    const float* table = mpeg1 ? kPel : kDisplay;
    const float ratio = static_cast<float>(width) / static_cast<float>(height);
    int best = 1;
    float bestDiff = -1.f;
    // Picks the entry closest to the frame's ratio. For 720 x 576 with the display table, 1.25
    // lies 0.083 from 4/3 and 0.25 from 1, so code 2 is chosen.
    for (int i = 1; i <= 14; ++i) {
      const float d = table[i] > ratio ? table[i] - ratio : ratio - table[i];
      if (bestDiff < 0.f || d < bestDiff) {
        bestDiff = d;
        best = i;
      }
    }
    // The lower four bits hold the frame rate code and must survive.
    p[3] = static_cast<uint8_t>((best << 4) | (p[3] & 0x0F));
  }
  if (width != 1920 || height != 1088) return;
  // 1080 is 0x438: the 4 goes into the low half of p[1], whose upper half still belongs to the
  // width, and 0x38 into p[2].
  p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (1080 >> 8));
  p[2] = static_cast<uint8_t>(1080 & 0xFF);
  // The sequence display extension says the same.
  const uint8_t* from = p + 4;
  const uint8_t* stop = data + size - 116;
  while (from < stop) {
    const uint8_t* ext = FindMpegExtension(from, static_cast<int>(stop - from));
    if (!ext) return;
    // Type 2 is the sequence display extension. Others are stepped over, and the next search
    // starts behind their start code with a new distance limit.
    if ((ext[4] >> 4) != 2) {
      from = ext + 4;
      continue;
    }
    // q is the first byte of the display size, directly behind the type byte or, when colour
    // description is flagged, three bytes further.
    int q = static_cast<int>(ext - data) + 5;
    if (ext[4] & 1) q += 3;  // colour description
    if (q + 4 > size) return;
    // The marker bit between the two 14-bit sizes must be 1; if it is not, these bytes are not
    // read as a display size and stay untouched.
    if (((data[q + 1] >> 1) & 1) == 1) {
      // The 14-bit height is spread over three bytes as 1, 8 and 5 bits. For 1080 these are 0, 33
      // and 24, as 33 * 32 + 24 = 1080. The masks keep the width bits, the marker and the trailing
      // three bits.
      data[q + 1] = static_cast<uint8_t>((data[q + 1] & 0xFE) | ((1080 >> 13) & 1));
      data[q + 2] = static_cast<uint8_t>((1080 >> 5) & 0xFF);
      data[q + 3] = static_cast<uint8_t>((data[q + 3] & 0x07) | ((1080 & 0x1F) << 3));
    }
    return;
  }
}

// ---------------------------------------------------------------------------
// H.264/H.265 parameter sets in a clip's first packet (MPEG outputs)

namespace {

// MPEG program and transport streams have no header for the parameter sets:
// a decoder that starts on a clip's first picture finds them only in band.
// They go behind the packet's access unit delimiter, which has to stay the
// first unit of the access unit, or at its start.
bool InsertParamSetsFromExtradata(FfmInStream* stream, AVPacket* packet, bool h264) {
  // Looks neither at the key flag nor at the codec id, so the caller picks the packet and passes
  // the matching h264 value. The sets are built anew on each call, apart from the stream's cached
  // buffers.
  if (!stream || !stream->Stream || !packet || !packet->data || packet->size <= 0) return false;
  BitstreamHeaderInfo* header = &stream->BitstreamHeader;
  int insertAt = 0;
  bool hasAud = false;
  if (!LacksParamSets(stream, packet, h264, &insertAt, &hasAud)) return false;
  const AVCodecParameters* par = stream->Stream->codecpar;
  if (!par->extradata || par->extradata_size <= 0) return false;
  bool inserted = false;
  ParamSetTable table;
  InitParamSetTable(table);
  const bool parsed = h264 ? H264ParseExtradata(par->extradata, par->extradata_size, table)
                           : H265ParseExtradata(par->extradata, par->extradata_size, table);
  if (parsed) {
    // Without a valid header that says otherwise, the sets are built with start codes.
    const bool prefixed = header->valid && header->lengthPrefixed;
    const auto build = [&](uint8_t* out, int32_t capacity, int32_t* n) {
      if (h264)
        return prefixed ? H264BuildLengthPrefixed(table, out, capacity, n) : H264BuildAnnexB(table, out, capacity, n);
      return prefixed ? H265BuildLengthPrefixed(table, out, capacity, n) : H265BuildAnnexB(table, out, capacity, n);
    };
    int32_t needed = 0;
    build(nullptr, 0, &needed);
    // The sets are built behind 4-byte lengths; units behind shorter lengths
    // get them behind their own.
    const int lengthSize = prefixed ? header->nalLengthSize : 4;
    // An empty vector stands for "cannot insert": nothing to build, or a length size outside 1 to
    // 4. Within that range re-prefixed sets never outgrow needed, which is why a buffer of the
    // same size is enough below.
    std::vector<uint8_t> sets(needed > 0 && lengthSize >= 1 && lengthSize <= 4 ? static_cast<size_t>(needed) : 0);
    int32_t n = 0;
    if (!sets.empty() && build(sets.data(), needed, &n) && n == needed) {
      if (lengthSize != 4) {
        std::vector<uint8_t> shorter(sets.size());
        // Returns 0 if a set is too long for the prefix; the n > 0 test below then skips the
        // insertion.
        n = ShortenLengths(sets.data(), needed, shorter.data(), needed, lengthSize);
        sets.swap(shorter);
      }
      AVPacket* fresh = n > 0 && packet->size <= INT_MAX - n ? FfmNewPacket(packet->size + n) : nullptr;
      if (fresh) {
        std::memcpy(fresh->data, packet->data, static_cast<size_t>(insertAt));
        std::memcpy(fresh->data + insertAt, sets.data(), static_cast<size_t>(n));
        std::memcpy(fresh->data + insertAt + n, packet->data + insertAt, static_cast<size_t>(packet->size - insertAt));
        FfmReplacePacket(packet, fresh);
        inserted = true;
      }
      av_packet_free(&fresh);
    }
  }
  FreeParamSetTable(table);
  return inserted;
}

}  // namespace

int MarkHevcCraAsBla(FfmInStream* stream, AVPacket* packet) {
  if (!stream || !packet || !packet->data || packet->size <= 0) return 0;
  // Must come before packet->data is read, since it may move the payload to a new buffer when the
  // old one is shared.
  if (av_packet_make_writable(packet) < 0) return 0;
  const BitstreamHeaderInfo& header = stream->BitstreamHeader;
  uint8_t* data = packet->data;
  const int size = packet->size;
  int changed = 0;
  // Only the NAL unit header's type bits change (CRA 21 into BLA_W_LP 16):
  // both are intra random access pictures with the same slice header.
  const auto mark = [&](uint8_t* unit, int length) {
    if (length < 2) return;
    if (((unit[0] >> 1) & 0x3F) != 21) return;
    // The mask keeps the top bit and the lowest bit, which lie outside the six type bits. A first
    // byte of 0x2A (type 21) becomes 0x20 (type 16).
    unit[0] = static_cast<uint8_t>((unit[0] & 0x81) | (16 << 1));
    ++changed;
  };
  if (header.valid && header.lengthPrefixed) {
    const int n = header.nalLengthSize;
    if (n < 1 || n > 4) return 0;
    int pos = 0;
    while (pos + n <= size) {
      int64_t length = 0;
      for (int i = 0; i < n; ++i) length = (length << 8) | data[pos + i];
      pos += n;
      // A length that is empty or runs past the packet ends the walk; units marked before it stay
      // marked and are counted.
      if (length <= 0 || length > size - pos) break;
      mark(data + pos, static_cast<int>(length));
      pos += static_cast<int>(length);
    }
  } else {
    const uint8_t* end = data + size;
    const uint8_t* p = FindNalStartCode(data, end);
    // FindNalStartCode returns end when nothing is left, which ends the last unit and then the
    // loop.
    while (p < end) {
      const uint8_t* unit = p + 3;
      const uint8_t* next = FindNalStartCode(unit, end);
      mark(const_cast<uint8_t*>(unit), static_cast<int>(next - unit));
      p = next;
    }
  }
  return changed;
}

// Decides from the picture data and not from the packet's key flag. The analysis works on the
// stream's framing header, shared with the conversions above.
bool IsIntraStartPicture(FfmInStream* stream, const AVPacket* packet) {
  if (!stream || !stream->Stream || !packet || !packet->data || packet->size <= 0) return false;
  const AVCodecID codec = stream->Stream->codecpar->codec_id;
  if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) return false;
  const bool h264 = codec == AV_CODEC_ID_H264;
  int32_t key = 0;
  int32_t irap = 0;
  const int32_t type = BitstreamAnalyzeFrameEx(h264 ? MakeFourCC('H', '2', '6', '4') : MakeFourCC('H', '2', '6', '5'),
                                               packet->data, packet->size, packet->size, &stream->BitstreamHeader,
                                               &key, &irap);
  if (irap) return true;
  return h264 && (type == kPictureI || type == kPictureSI);
}

bool InsertHevcParamSets(FfmInStream* stream, AVPacket* packet, int mpegOutput) {
  return mpegOutput && InsertParamSetsFromExtradata(stream, packet, false);
}

bool InsertH264ParamSets(FfmInStream* stream, AVPacket* packet, int mpegOutput) {
  return mpegOutput && InsertParamSetsFromExtradata(stream, packet, true);
}

// ---------------------------------------------------------------------------
// RealVideo slice timestamps

void RvSetTimestamp(AVCodecID codec, uint8_t* header, uint32_t value) {
  // The timestamp is a 13-bit field inside the big-endian first word of a slice header, at bits 7
  // to 19 for RV30 and 6 to 18 otherwise. The masks clear just those bits, and header needs 4
  // writable bytes.
  uint32_t w = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | header[3];
  if (codec == AV_CODEC_ID_RV30)
    w = (w & 0xFFF0007Fu) | ((value & 0x1FFF) << 7);
  else
    w = (w & 0xFFF8003Fu) | ((value & 0x1FFF) << 6);
  WriteBe32(header, w);
}

void RewriteRvTimestamps(FfmOutStream* ost, AVPacket* packet) {
  if (!ost || !ost->Stream || !packet || !packet->data || packet->pts == AV_NOPTS_VALUE) return;
  const AVCodecParameters* par = ost->Stream->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) return;
  if (par->codec_id != AV_CODEC_ID_RV30 && par->codec_id != AV_CODEC_ID_RV40) return;
  if (packet->size < 1) return;
  // The first byte is the slice count minus one, followed by 8 bytes per slice. With n = 2 there
  // are three entries, and the payload starts at 1 + 3 * 8 = 25.
  const int n = packet->data[0];
  const int64_t dataStart = 9 + 8LL * n;
  if (dataStart > packet->size) return;
  const int64_t payload = packet->size - dataStart;
  auto offsetOf = [&](int i) {
    // The offset is the second half of an entry, stored little-endian and relative to the payload
    // start. Widening to 64 bits keeps large values positive for the checks below.
    const uint8_t* e = packet->data + 1 + 8 * i + 4;
    return int64_t(e[0]) | int64_t(e[1]) << 8 | int64_t(e[2]) << 16 | int64_t(e[3]) << 24;
  };
  // Every slice must lie inside the payload with room for its header, in order.
  for (int i = 0; i <= n; ++i) {
    // All offsets are checked before the first write, so a malformed table leaves the packet
    // entirely unchanged. Equal offsets pass; only a step backwards is refused.
    const int64_t off = offsetOf(i);
    if (off + 4 > payload) return;
    if (i > 0 && off < offsetOf(i - 1)) return;
  }
  // Milliseconds modulo 8192, the range of the 13-bit field: a time of 10000 ms is stored as 1808.
  const uint32_t v = static_cast<uint32_t>(av_rescale_q(packet->pts, ost->Stream->time_base, AVRational{1, 1000}) &
                                           0x1FFF);
  // Writes start at dataStart, behind the table, so the offsets still to be read are not
  // disturbed.
  for (int i = 0; i <= n; ++i)
    RvSetTimestamp(par->codec_id, packet->data + dataStart + offsetOf(i), v);
}

// ---------------------------------------------------------------------------
// LPCM headers

void FfmAddDvdLpcmHeader(const AVCodecParameters* codec, AVPacket* packet) {
  if (!codec || !packet || !packet->data || packet->size <= 0) return;
  const int channels = codec->ch_layout.nb_channels;
  if (channels < 1 || channels > 8) return;
  const int bits = codec->bits_per_coded_sample;
  const int q = bits == 20 ? 1 : bits == 24 ? 2 : bits == 28 ? 3 : 0;
  const int r = codec->sample_rate == 96000 ? 1 : codec->sample_rate == 44100 ? 2 : codec->sample_rate == 32000 ? 3 : 0;
  AVPacket* fresh = FfmNewPacket(packet->size + 3);
  if (!fresh) return;
  fresh->data[0] = 0x00;
  // Sample size, rate and channel count share this byte. For 24-bit stereo at 48000 Hz it is (2 <<
  // 6) | 0 | 1 = 0x81.
  fresh->data[1] = static_cast<uint8_t>((q << 6) | (r << 4) | (channels - 1));
  fresh->data[2] = 0x80;
  uint8_t* out = fresh->data + 3;
  const int block = 6 * channels;  // two 24-bit sample frames
  // Regrouping needs complete pairs of frames; a payload that does not divide evenly is copied in
  // its existing order.
  if (bits == 24 && packet->size % block == 0) {
    // DVD 24-bit samples come in pairs of frames: the upper 16 bits of every
    // sample first, then the low bytes.
    for (int b = 0; b < packet->size; b += block) {
      const uint8_t* s = packet->data + b;
      uint8_t* d = out + b;
      for (int k = 0; k < 2 * channels; ++k) {
        // For stereo, a 12-byte block becomes 8 bytes of upper halves and then 4 low bytes. Sample
        // k = 1 moves bytes 3 and 4 to 2 and 3, and byte 5 to 9. Source and target must be
        // separate buffers because the bytes change places.
        d[2 * k] = s[3 * k];
        d[2 * k + 1] = s[3 * k + 1];
        d[4 * channels + k] = s[3 * k + 2];
      }
    }
  } else {
    std::memcpy(out, packet->data, static_cast<size_t>(packet->size));
  }
  FfmReplacePacket(packet, fresh);
  av_packet_free(&fresh);
}

int FfmBlurayChannelCode(const AVChannelLayout* layout) {
  // The index is the channel code. The zero entries at 0 and 2 cannot match, as the lookup runs
  // only for a nonzero mask.
  static const uint64_t kMasks[12] = {0, 0x4, 0, 0x3, 0x7, 0x103, 0x107, 0x603, 0x607, 0x60F, 0x637, 0x63F};
  if (!layout) return 0;
  if (layout->order == AV_CHANNEL_ORDER_NATIVE && layout->u.mask != 0) {
    if (layout->u.mask >> 32) return 0;
    for (int code = 1; code < 12; ++code)
      if (kMasks[code] == layout->u.mask) return code;
    return 0;
  }
  // Used when the layout gives no usable speaker mask, so the count alone picks the code: 2
  // channels give 3, 6 give 9. More than 8 channels give 0.
  static const int kByCount[9] = {0, 1, 3, 5, 6, 8, 9, 10, 11};
  const int n = layout->nb_channels;
  return n >= 0 && n <= 8 ? kByCount[n] : 0;
}

void FfmAddBlurayLpcmHeader(const AVCodecParameters* codec, AVPacket* packet) {
  // The header stores the payload size in 16 bits, so larger packets are left without one.
  if (!codec || !packet || !packet->data || packet->size <= 0 || packet->size > 0xFFFF) return;
  const int channelCode = FfmBlurayChannelCode(&codec->ch_layout);
  const int rate = codec->sample_rate == 48000 ? 1 : codec->sample_rate == 96000 ? 4 : codec->sample_rate == 192000 ? 5 : 0;
  const int bits = codec->bits_per_coded_sample;
  const int bitsCode = bits == 16 ? 1 : bits == 20 ? 2 : bits == 24 ? 3 : 0;
  AVPacket* fresh = FfmNewPacket(packet->size + 4);
  if (!fresh) return;
  // The size excludes these four header bytes. For 960 bytes of 16-bit stereo at 48000 Hz the
  // header is 03 C0 31 40.
  fresh->data[0] = static_cast<uint8_t>(packet->size >> 8);
  fresh->data[1] = static_cast<uint8_t>(packet->size);
  fresh->data[2] = static_cast<uint8_t>((channelCode << 4) | rate);
  fresh->data[3] = static_cast<uint8_t>(bitsCode << 6);
  std::memcpy(fresh->data + 4, packet->data, static_cast<size_t>(packet->size));
  FfmReplacePacket(packet, fresh);
  av_packet_free(&fresh);
}

}  // namespace orv
