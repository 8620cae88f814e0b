// Codec-family dispatch, H.264/H.265 framing detection and frame handlers, and
// the keyframe tests built on them.

#include "bitstream/Bitstream.h"
#include "bitstream/NalWalk.h"

namespace orv {

namespace {

// Maps a four-character codec code to a codec family and a frame handler, then answers picture
// type and keyframe questions about a single frame. The public frame queries go through
// RunHandler, which fills a BitstreamContext by way of BitstreamDispatch and calls the handler
// found there. The H.264 and H.265 handlers first settle the framing in SetupNalFraming, then walk
// the units and copy what they met into resultFlags, which IsKey reads afterwards. The caller's
// BitstreamHeaderInfo carries framing from codec private data, or from an earlier frame, into
// later calls. Codes are compared in upper case, so "avc1" and "AVC1" behave alike.
uint32_t UpperCaseFourCC(uint32_t fourcc) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t b = (fourcc >> (8 * i)) & 0xFF;
    if (b >= 'a' && b <= 'z') b -= 'a' - 'A';
    out |= b << (8 * i);
  }
  return out;
}

// Takes exactly four characters plus the terminator and is constexpr, so the codes can serve as
// case labels and a code listed twice fails to compile.
constexpr uint32_t F(const char (&s)[5]) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

// Expects the output of UpperCaseFourCC; a code with lower-case letters falls through to
// kFamilyUnknown.
int32_t FamilyOf(uint32_t upper) {
  switch (upper) {
    case F("3IV2"): case F("DIVX"): case F("DM4V"): case F("DX50"): case F("DXGM"):
    case F("FFDS"): case F("FMP4"): case F("FVFW"): case F("HDX4"): case F("M4S2"):
    case F("MP4V"): case F("RMP4"): case F("XVID"):
      return kFamilyMpeg4Asp;
    case F("DIV1"): case F("MP41"): case F("MPG4"):
      return kFamilyMsMpeg4V1;
    case F("DIV2"): case F("MP42"):
      return kFamilyMsMpeg4V2;
    case F("AP41"): case F("COL1"): case F("DIV3"): case F("DIV4"): case F("DIV5"):
    case F("DIV6"): case F("DVX3"): case F("MP43"): case F("MPG3"):
      return kFamilyMsMpeg4V3;
    case F("WMV1"): return kFamilyWmv1;
    case F("WMV2"): return kFamilyWmv2;
    case F("WMV3"): return kFamilyWmv3;
    case F("WMVA"): case F("WVC1"): return kFamilyVc1Advanced;
    case F("VP30"): case F("VP31"): return kFamilyVp3;
    case F("THEO"): return kFamilyTheora;
    case F("VP50"): case F("VP60"): return kFamilyVp5;
    case F("VP61"): case F("VP62"): return kFamilyVp6;
    case F("FLV4"): case F("VP6F"): return kFamilyVp6Flash;
    case F("AVC1"): case F("CCV1"): case F("DAVC"): case F("GAVC"): case F("H264"):
    case F("INMC"): case F("Q264"): case F("SMV2"): case F("UMSV"): case F("V264"):
    case F("VSSH"): case F("X264"):
      return kFamilyH264;
    case F("H265"): case F("HEV1"): case F("HEVC"): case F("HVC1"): case F("X265"):
      return kFamilyH265;
    default:
      return kFamilyUnknown;
  }
}

// Each family that FamilyOf can yield, apart from kFamilyUnknown, has a case here. A new family
// needs one too, or RunHandler refuses its frames and BitstreamIsSupported answers false.
BitstreamFrameHandler HandlerOf(int32_t family) {
  switch (family) {
    case kFamilyMpeg4Asp: return Mpeg4AspFrameType;
    case kFamilyMsMpeg4V1: case kFamilyMsMpeg4V2: case kFamilyMsMpeg4V3: case kFamilyWmv1:
      return MsMpeg4FrameType;
    case kFamilyWmv2: return Wmv2FrameType;
    case kFamilyWmv3: case kFamilyVc1Advanced: return Vc1FrameType;
    case kFamilyVp3: case kFamilyTheora: return Vp3FrameType;
    case kFamilyVp5: return Vp5FrameType;
    case kFamilyVp6: case kFamilyVp6Flash: return Vp6FrameType;
    case kFamilyH264: return H264FrameHandler;
    case kFamilyH265: return H265FrameHandler;
    default: return nullptr;
  }
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Framing detection on the frame itself. Answers whether the frame allows a
// decision; *lengthPrefixed gets the result either way.
bool DetectFraming(const BitstreamContext& ctx, int32_t* lengthPrefixed) {
  *lengthPrefixed = 0;
  const int64_t length = ctx.length;
  const int64_t frameSize = ctx.frameSize;
  uint32_t v = BigEndian32(ctx.data);
  // A four-byte start code reads as 1, and a three-byte one followed by a header byte reads as
  // 256..511, for example 00 00 01 67 gives 359.
  if (v == 1 || (v >> 8) == 1) {
    // Starts like a start code: it may still be a chain of four-byte lengths
    // (a first unit of 1 or 256..511 bytes).
    int64_t remaining = length, budget = frameSize, p = 0;
    for (;;) {
      // The unit would run past the frame, so these bytes are no length. With 00 00 00 01 65 88 84
      // 00 21 the first step passes as a length of 1, but the next value, 0x88840021, far exceeds
      // what is left. The 64-bit arithmetic keeps such values from wrapping.
      if (int64_t(v) > budget - 4) return true;  // Annex B
      remaining -= int64_t(v) + 4;
      budget -= int64_t(v) + 4;
      if (remaining < 4) {
        // The lengths fill the frame exactly, as in the 11 bytes 00 00 00 01 09 00 00 00 02 xx xx,
        // where the budget goes 11, 6, 0. The frame is read as length-prefixed, but the false
        // answer keeps SetupNalFraming from marking the result as final.
        if (budget == 0) {
          *lengthPrefixed = 1;
          return false;
        }
        return length == frameSize;  // Annex B, decided only on a whole frame
      }
      // At least four bytes remain behind p here, because the check above has left the loop
      // otherwise; the next read depends on that.
      p += int64_t(v) + 4;
      v = BigEndian32(ctx.data + p);
    }
  }
  if (v > 1 && int64_t(v) <= frameSize - 4) {
    *lengthPrefixed = 1;
    return true;
  }
  // Zero, or a length larger than the frame, proves nothing: this frame is read as Annex B and the
  // question stays open.
  return false;
}

bool IsH265PictureType(int type) { return (type >= 0 && type <= 9) || (type >= 16 && type <= 21); }

// Decodes the two-byte unit header: forbidden bit, six bits of type, six bits of layer, three bits
// of temporal id plus one. For 40 01 that gives type 32, layer 0 and a last field of 1, so it
// counts. Units of higher layers, or with a zero last field, are passed over.
bool H265Relevant(uint8_t b0, uint8_t b1) {
  const int type = (b0 >> 1) & 0x3F;
  const int layer = (b0 & 1) << 5 | b1 >> 3;
  if ((b0 & 0x80) || layer != 0 || (b1 & 7) == 0) return false;
  return IsH265PictureType(type) || (type >= 32 && type <= 34);
}

// Slices count whatever their upper bits are, while parameter sets need at least one of the top
// three bits set: 0x67 is accepted and 0x07 is not.
bool H264Relevant(uint8_t b) {
  const int type = b & 0x1F;
  if (type == 1 || type == 2 || type == 5) return true;
  return (type == 7 || type == 8) && (b >> 5) != 0;
}

// H.264 action on a relevant unit; answers true when the walk ends with *answer.
bool H264Act(NalWalkState& st, const uint8_t* unit, int32_t size, int32_t* answer) {
  const int type = unit[0] & 0x1F;
  // Set before the slice type is read, so an IDR unit still makes the frame a key when its slice
  // header is too short and the answer is -1.
  if (type == 5) st.found[0] = 1;
  if (type == 1 || type == 2 || type == 5) {
    *answer = H264ReadSliceType(unit, size);
    return true;
  }
  if (type == 7) st.found[1] = 1;
  if (type == 8) st.found[2] = 1;
  return false;
}

int32_t H264Walk(NalWalkState& st) {
  const uint8_t* d = st.data;
  const int32_t length = st.length;
  int32_t answer = -1;
  if (!st.lengthPrefixed) {
    int32_t pos = 0;
    for (;;) {
      const int32_t u = nalwalk::NextAnnexBUnit(d, length, pos, 1);
      if (u < 0) return -1;
      const int type = d[u] & 0x1F;
      // A slice ends the walk in H264Act, so searching the rest of the frame for its end would be
      // wasted work; it is given everything up to the end. Other units end at the next start code.
      const int32_t extent =
          (type == 1 || type == 2 || type == 5) ? length - u : FindNextStartCode(d + u, length - u);
      pos = u + extent;
      if (!H264Relevant(d[u])) continue;
      if (H264Act(st, d + u, nalwalk::TrimTrailingZeros(d + u, extent), &answer)) return answer;
    }
  }
  // Length-prefixed units come with their own size, so neither a start code search nor zero
  // trimming is applied here. Parameter sets behind the first slice are not seen in either branch.
  int64_t pos = 0;
  int32_t u = 0, size = 0;
  while (nalwalk::NextPrefixedUnit(d, length, st.context->frameSize, st.nalLengthSize, 1, &pos, &u,
                                   &size)) {
    if (!H264Relevant(d[u])) continue;
    if (H264Act(st, d + u, size, &answer)) return answer;
  }
  return -1;
}

// H.265 action on a relevant unit; answers true when a picture ends the walk.
bool H265Act(NalWalkState& st, int type) {
  switch (type) {
    // Slots of found for H.265: 0 for types 16 to 20, 1 for type 21, 2 to 4 for the parameter sets
    // 32 to 34, and 5 for types 0 and 1. H265FrameHandler and IsKey rely on this order, which
    // differs from the H.264 one.
    case 32: st.found[2] = 1; return false;
    case 33: st.found[3] = 1; return false;
    case 34: st.found[4] = 1; return false;
    case 21: st.found[1] = 1; return true;
    case 16: case 17: case 18: case 19: case 20: st.found[0] = 1; return true;
    case 0: case 1: st.found[5] = 1; return true;
    default: return true;  // other picture types
  }
}

void H265Walk(NalWalkState& st) {
  const uint8_t* d = st.data;
  const int32_t length = st.length;
  if (!st.lengthPrefixed) {
    int32_t pos = 0;
    for (;;) {
      const int32_t u = nalwalk::NextAnnexBUnit(d, length, pos, 2);
      if (u < 0) return;
      const int type = (d[u] >> 1) & 0x3F;
      // A picture unit of any layer runs to the end of the frame.
      const int32_t extent = IsH265PictureType(type) ? length - u : FindNextStartCode(d + u, length - u);
      pos = u + extent;
      if (!H265Relevant(d[u], d[u + 1])) continue;
      if (H265Act(st, type)) return;
    }
  }
  int64_t pos = 0;
  int32_t u = 0, size = 0;
  while (nalwalk::NextPrefixedUnit(d, length, st.context->frameSize, st.nalLengthSize, 2, &pos, &u,
                                   &size)) {
    if (!H265Relevant(d[u], d[u + 1])) continue;
    if (H265Act(st, (d[u] >> 1) & 0x3F)) return;
  }
}

// H.264 and H.265 are judged by the flags alone, not by the answer. Loosely, a complete group of
// parameter sets in front of the first picture is enough: SPS, PPS and a type 1 slice make a key
// when strict is false, but not when it is true.
bool IsKey(const BitstreamContext& ctx, int32_t answer, bool strict) {
  const int32_t* f = ctx.resultFlags;
  switch (ctx.family) {
    case kFamilyH264: return f[0] || (!strict && f[1] && f[2]);
    case kFamilyH265: return f[0] || f[1] || (!strict && f[2] && f[3] && f[4]);
    default: return answer == kPictureI;
  }
}

// Runs the handler of a frame long enough to look at; false when there is none.
bool RunHandler(BitstreamContext& ctx, uint32_t fourcc, const uint8_t* data, int32_t length,
                int32_t frameSize, BitstreamHeaderInfo* header, const BitstreamLogCallback& log,
                int32_t* answer) {
  // Six bytes is the shortest frame that reaches a handler. On a false return *answer is
  // untouched, so callers preset it to -1.
  if (data == nullptr || length <= 5) return false;
  BitstreamDispatch(ctx, fourcc, data, length, frameSize, log);
  if (ctx.handler == nullptr) return false;
  *answer = ctx.handler(ctx, header, log);
  return true;
}

}  // namespace

// Stores the pointer as given, so the frame data must outlive the use of ctx. An unknown code
// leaves the handler null, which callers must check before calling it.
void BitstreamDispatch(BitstreamContext& ctx, uint32_t fourcc, const uint8_t* data, int32_t length,
                       int32_t frameSize, const BitstreamLogCallback&) {
  ctx.data = data;
  ctx.length = length;
  ctx.frameSize = frameSize;
  ctx.family = FamilyOf(UpperCaseFourCC(fourcc));
  ctx.handler = HandlerOf(ctx.family);
}

int32_t BitstreamCodecFamily(uint32_t fourcc, const BitstreamLogCallback&) {
  return FamilyOf(UpperCaseFourCC(fourcc));
}

bool BitstreamIsSupported(uint32_t fourcc, const BitstreamLogCallback&) {
  // Tells only that a handler is registered for the code; that handler may still answer -1 for a
  // frame.
  return HandlerOf(FamilyOf(UpperCaseFourCC(fourcc))) != nullptr;
}

void BitstreamParseHeader(uint32_t fourcc, const uint8_t* data, int32_t length,
                          BitstreamHeaderInfo* header, bool readFraming,
                          const BitstreamLogCallback& log) {
  if (header == nullptr) return;
  // Cleared first, so families without a case below leave the record not valid.
  header->valid = 0;
  switch (BitstreamCodecFamily(fourcc)) {
    case kFamilyWmv3:
    case kFamilyVc1Advanced:
      Vc1ParseSequenceHeader(fourcc, data, length, *header, log);
      break;
    case kFamilyH264:
      H264ReadCodecPrivate(data, length, *header, readFraming);
      break;
    case kFamilyH265:
      H265ReadCodecPrivate(data, length, *header, readFraming);
      break;
    default:
      break;
  }
}

// The header is both input and output: for H.264 and H.265 a valid record supplies the framing,
// otherwise the framing detected on this frame is written back to it.
bool BitstreamTestKeyFrame(bool strict, uint32_t fourcc, const uint8_t* data, int32_t length,
                           int32_t frameSize, BitstreamHeaderInfo* header,
                           const BitstreamLogCallback& log) {
  BitstreamContext ctx;
  int32_t answer = -1;
  if (!RunHandler(ctx, fourcc, data, length, frameSize, header, log, &answer)) return false;
  return IsKey(ctx, answer, strict);
}

bool BitstreamIsKeyFrame(uint32_t fourcc, const uint8_t* data, int32_t length, int32_t frameSize,
                         BitstreamHeaderInfo* header, const BitstreamLogCallback& log) {
  return BitstreamTestKeyFrame(true, fourcc, data, length, frameSize, header, log);
}

bool BitstreamIsKeyFrameLoose(uint32_t fourcc, const uint8_t* data, int32_t length,
                              int32_t frameSize, BitstreamHeaderInfo* header,
                              const BitstreamLogCallback& log) {
  return BitstreamTestKeyFrame(false, fourcc, data, length, frameSize, header, log);
}

// The value -1 covers a frame that is too short, a code without a handler and a frame whose
// picture type was not read. H.265 frames give -1 in any case, so their keys must be asked for
// through the keyframe tests.
int32_t BitstreamGetFrameType(uint32_t fourcc, const uint8_t* data, int32_t length,
                              int32_t frameSize, BitstreamHeaderInfo* header,
                              const BitstreamLogCallback& log) {
  BitstreamContext ctx;
  int32_t answer = -1;
  if (!RunHandler(ctx, fourcc, data, length, frameSize, header, log, &answer)) return -1;
  return answer;
}

int32_t BitstreamAnalyzeFrame(uint32_t fourcc, const uint8_t* data, int32_t length,
                              int32_t frameSize, BitstreamHeaderInfo* header, int32_t* isKey,
                              const BitstreamLogCallback& log) {
  return BitstreamAnalyzeFrameEx(fourcc, data, length, frameSize, header, isKey, nullptr, log);
}

int32_t BitstreamAnalyzeFrameEx(uint32_t fourcc, const uint8_t* data, int32_t length,
                                int32_t frameSize, BitstreamHeaderInfo* header, int32_t* isKey,
                                int32_t* isIdr, const BitstreamLogCallback& log) {
  // Both outputs are cleared before anything can fail, so they hold 0 whenever the function
  // returns early.
  if (isKey) *isKey = 0;
  if (isIdr) *isIdr = 0;
  BitstreamContext ctx;
  int32_t answer = -1;
  if (!RunHandler(ctx, fourcc, data, length, frameSize, header, log, &answer)) return -1;
  if (isKey) *isKey = IsKey(ctx, answer, false) ? 1 : 0;
  // Narrower than isKey, which uses the loose test: parameter sets followed by a non-IDR slice
  // give isKey 1 and isIdr 0. For H.265 type 21 counts here as well.
  if (isIdr) {
    const int32_t* f = ctx.resultFlags;
    if ((ctx.family == kFamilyH264 && f[0]) || (ctx.family == kFamilyH265 && (f[0] || f[1])))
      *isIdr = 1;
  }
  return answer;
}

void H264ReadCodecPrivate(const uint8_t* data, int32_t length, BitstreamHeaderInfo& header,
                          bool readFraming) {
  header.valid = 0;
  header.lengthPrefixed = 0;
  header.nalLengthSize = 4;
  // Leaving valid at 0 makes SetupNalFraming detect the framing on the frames themselves. Five
  // bytes are needed because data[4] is read below.
  if (length < 5 || data == nullptr || !readFraming) return;
  if (data[0] == 1) {  // AVCDecoderConfigurationRecord
    header.lengthPrefixed = 1;
    // The low two bits hold the size less one, so 0xFF gives lengths of 4 bytes and 0xFC gives 1.
    header.nalLengthSize = (data[4] & 3) + 1;
  } else {
    const uint32_t v = BigEndian32(data);
    // Without a record, the first four bytes are tried as a length; 00 00 00 01 reads as 1 and so
    // stays Annex B.
    header.lengthPrefixed = (v > 1 && int64_t(v) <= length) ? 1 : 0;
  }
  header.valid = 1;
}

bool IsHvcCRecord(const uint8_t* data, int32_t length) {
  if (data == nullptr || length < 23) return false;
  if (data[0] == 1) return true;
  // A first byte of 0 is accepted as a record too, unless the data opens with 00 00 00 or 00 00
  // 01, which is how Annex B data would begin.
  const bool startCode = data[1] == 0 && (data[2] == 0 || data[2] == 1);
  return data[0] == 0 && !startCode;
}

void H265ReadCodecPrivate(const uint8_t* data, int32_t length, BitstreamHeaderInfo& header,
                          bool readFraming) {
  header.valid = 0;
  header.lengthPrefixed = 0;
  header.nalLengthSize = 4;
  if (length < 5 || data == nullptr || !readFraming) return;
  // Data of 5 to 22 bytes cannot be a record, so it ends up valid with Annex B framing. The
  // minimum of 23 bytes also covers the read of data[21].
  if (IsHvcCRecord(data, length)) {
    header.lengthPrefixed = 1;
    header.nalLengthSize = (data[21] & 3) + 1;
  }
  header.valid = 1;
}

void SetupNalFraming(NalWalkState& st, const BitstreamContext& ctx, BitstreamHeaderInfo* header,
                     NalCodec codec) {
  st.data = ctx.data;
  st.length = ctx.length;
  st.context = &ctx;
  st.lengthPrefixed = 0;
  st.nalLengthSize = 4;
  bool detect = true;
  if (header != nullptr) {
    st.lengthPrefixed = header->lengthPrefixed;
    st.nalLengthSize = header->nalLengthSize;
    // A length size outside 1 to 8 discredits the whole record: the defaults return, and clearing
    // valid forces detection below.
    if (st.nalLengthSize < 1 || st.nalLengthSize > 8) {
      st.lengthPrefixed = 0;
      st.nalLengthSize = 4;
      header->valid = 0;
    }
    detect = header->valid == 0;
    if (codec == NalCodec::H265) header->trailingPicture = 0;
  }
  for (int32_t& f : st.found) f = 0;
  st.relevant = 0;
  st.nalType = 0;
  if (!detect) return;
  // Drops the framing copied from a record that is not valid, so a frame too short to examine is
  // read as Annex B.
  st.lengthPrefixed = 0;
  if (ctx.data == nullptr || ctx.length < 4) return;
  int32_t lengthPrefixed = 0;
  const bool decided = DetectFraming(ctx, &lengthPrefixed);
  st.lengthPrefixed = lengthPrefixed;
  if (header != nullptr) {
    header->lengthPrefixed = lengthPrefixed;
    // Only a firm decision is remembered. After an undecided frame valid stays 0 and the next
    // frame is examined again; with a null header every frame is.
    if (decided) header->valid = 1;
  }
}

int32_t H264ReadSliceType(const uint8_t* unit, int32_t size) {
  if (unit == nullptr || size < 5) return -1;
  BitReader r;
  // Skips the one-byte unit header and counts the rest in bits. For a unit starting 65 88, the
  // bits 1 0001000 give first_mb_in_slice 0 and a type code of 7, which becomes 2, kPictureI.
  BitReaderSet(r, unit + 1, int32_t(uint32_t(size - 1) * 8u));
  BitReaderReadUe(r);  // first_mb_in_slice
  uint32_t type = BitReaderReadUe(r);
  if (type > 9) return -1;  // also the invalid code (all ones)
  // Codes 5 to 9 repeat 0 to 4, with the added promise that all slices of the picture share the
  // type.
  if (type >= 5) type -= 5;
  static constexpr int32_t kMap[5] = {kPictureP, kPictureB, kPictureI, kPictureSP, kPictureSI};
  return kMap[type];
}

int32_t H264FrameHandler(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                         const BitstreamLogCallback&) {
  NalWalkState st;
  SetupNalFraming(st, ctx, header, NalCodec::H264);
  const int32_t answer = H264Walk(st);
  // Copied even when the walk found no slice, so a frame holding just SPS and PPS still passes the
  // loose key test.
  ctx.resultFlags[0] = st.found[0];
  ctx.resultFlags[1] = st.found[1];
  ctx.resultFlags[2] = st.found[2];
  return answer;
}

int32_t H265FrameHandler(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                         const BitstreamLogCallback&) {
  NalWalkState st;
  SetupNalFraming(st, ctx, header, NalCodec::H265);
  H265Walk(st);
  // IsKey needs only the first five flags; the sixth goes to the caller through the header, where
  // SetupNalFraming cleared it before the walk.
  for (int i = 0; i < 5; ++i) ctx.resultFlags[i] = st.found[i];
  if (header != nullptr) header->trailingPicture = st.found[5];
  return -1;
}

}  // namespace orv
