#pragma once
// Codec-family dispatch and per-frame picture-type and keyframe tests for the
// compressed video streams the editor copies without decoding, plus the bit
// reader and the records every codec parser of this folder shares.
//
// Everything here is plain functions without state between calls: what lives
// on is the caller's BitstreamHeaderInfo (one per video stream). Nothing here
// allocates per frame, logs or throws.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv {

// ---------------------------------------------------------------------------
// Log callback: receives one line of text. May be empty; the functions of this
// folder pass it on to the handlers and never call it themselves.
using BitstreamLogCallback = std::function<void(const std::u16string&)>;

// FourCC in Windows order: the least significant byte is the first character.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// Codec family codes answered by BitstreamCodecFamily.
enum CodecFamily : int32_t {
  kFamilyUnknown = 0,
  kFamilyMpeg4Asp = 1010,
  kFamilyMsMpeg4V1 = 1011,
  kFamilyMsMpeg4V2 = 1012,
  kFamilyMsMpeg4V3 = 1013,
  kFamilyWmv1 = 1014,
  kFamilyWmv2 = 1021,
  kFamilyWmv3 = 1031,
  kFamilyVc1Advanced = 1032,
  kFamilyVp3 = 1041,
  kFamilyTheora = 1042,
  kFamilyVp5 = 1051,
  kFamilyVp6 = 1061,
  kFamilyVp6Flash = 1062,
  kFamilyH264 = 1071,
  kFamilyH265 = 1081,
};

// Picture types answered by the frame handlers.
enum PictureType : int32_t {
  kPictureNone = -1,
  kPictureI = 1,
  kPictureP = 2,
  kPictureB = 3,
  kPictureS = 4,   // MPEG-4 sprite / global-motion picture
  kPictureSI = 5,
  kPictureSP = 6,
  kPictureBI = 7,
};

// ---------------------------------------------------------------------------
// Most-significant-bit-first reader over a byte buffer. Bits past the end read
// as zero; no read or skip moves `index` beyond `sizeInBitsPlus8`, so a parser
// that runs off the end sees zeros and a negative BitReaderBitsLeft.
struct BitReader {
  const uint8_t* buffer = nullptr;
  const uint8_t* bufferEnd = nullptr;  // buffer + (sizeInBits + 7) / 8
  int32_t index = 0;                   // next bit to read
  int32_t sizeInBits = 0;
  int32_t sizeInBitsPlus8 = 8;
};

// Sets the reader on `data` with `sizeInBits` bits, index 0. A negative size, a
// size of 0x7FFFFFF8 or more, or null data set it on nothing (every read
// answers zero) and answer false.
bool BitReaderSet(BitReader& r, const uint8_t* data, int32_t sizeInBits);
// Reads n bits (1 to 32), most significant first.
uint32_t BitReaderRead(BitReader& r, int n);
// Reads 32 bits as two 16-bit halves, high half first.
uint32_t BitReaderRead32(BitReader& r);
// The 32 bits at the read position, without moving it.
uint32_t BitReaderPeek32(const BitReader& r);
// Moves the read position by n >= 0 bits (clamped like a read).
void BitReaderSkip(BitReader& r, int32_t n);
// sizeInBits - index: the bits left, negative once a read passed the end.
int32_t BitReaderBitsLeft(const BitReader& r);
// Unsigned Exp-Golomb code. A code with k <= 15 leading zeros answers its
// value; with 16 or more leading zeros within the 32 bits at the position the
// code is invalid and answers 0xFFFFFFFF (-1 as int32). The index moves by
// 2k + 1 (63 for 32 zero bits) in every case.
uint32_t BitReaderReadUe(BitReader& r);
// Signed Exp-Golomb code with the standard mapping for up to 31 leading zeros.
// When all 32 bits at the position are zero the index moves by 31, the next 32
// bits are taken as the code number plus one (c), the index moves by 32 more,
// and the value is -(c >> 1) for odd c, c >> 1 for even c.
int32_t BitReaderReadSe(BitReader& r);

// ---------------------------------------------------------------------------
// What a stream's codec private data says about its frames. Owned by the
// caller, one per video stream, zeroed before the first use.
struct BitstreamHeaderInfo {
  int32_t valid = 0;            // the record holds a decision (H.264/H.265: the framing)
  int32_t lengthPrefixed = 0;   // H.264/H.265: NAL units behind big-endian lengths
  int32_t nalLengthSize = 0;    // H.264/H.265: bytes of a length prefix, 1 to 8
  int32_t field4 = 0;           // unused by H.264/H.265
  int32_t trailingPicture = 0;  // H.265: the frame's first picture is TRAIL_N/TRAIL_R
  int32_t field6 = 0;           // unused by H.264/H.265

  // VC-1 (families 1031 and 1032) keeps its sequence-header values in fields 2 to 6.
  int32_t& vc1Profile() { return lengthPrefixed; }
  int32_t& vc1Interlace() { return nalLengthSize; }
  int32_t& vc1FInterpFlag() { return field4; }
  int32_t& vc1RangeRed() { return trailingPicture; }
  int32_t& vc1MaxBFrames() { return field6; }
  const int32_t& vc1Profile() const { return lengthPrefixed; }
  const int32_t& vc1Interlace() const { return nalLengthSize; }
  const int32_t& vc1FInterpFlag() const { return field4; }
  const int32_t& vc1RangeRed() const { return trailingPicture; }
  const int32_t& vc1MaxBFrames() const { return field6; }
};
static_assert(sizeof(BitstreamHeaderInfo) == 24);

struct BitstreamContext;

// A family's frame handler: answers the PictureType of the context's frame.
// Only called on a dispatched context with length >= 6.
using BitstreamFrameHandler = int32_t (*)(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                                          const BitstreamLogCallback& log);

// One frame under analysis.
struct BitstreamContext {
  const uint8_t* data = nullptr;
  int32_t length = 0;     // bytes available at data
  int32_t frameSize = 0;  // the whole frame's size; >= length
  BitReader bits;         // for handlers that read bits; dispatch leaves it alone
  int32_t family = 0;
  BitstreamFrameHandler handler = nullptr;
  // Written by the H.264 and H.265 handlers only:
  //   H.264: [0] IDR slice, [1] SPS, [2] PPS met;
  //   H.265: [0] IDR/BLA, [1] CRA, [2] VPS, [3] SPS, [4] PPS met.
  int32_t resultFlags[5] = {0, 0, 0, 0, 0};
};

// ---------------------------------------------------------------------------
// Entry points.

// Fills data, length and frameSize, then family and handler from the FourCC
// (letters a-z upper-cased first). Leaves bits and resultFlags alone.
void BitstreamDispatch(BitstreamContext& ctx, uint32_t fourcc, const uint8_t* data, int32_t length,
                       int32_t frameSize, const BitstreamLogCallback& log = {});
// The family code of a FourCC, 0 when unknown.
int32_t BitstreamCodecFamily(uint32_t fourcc, const BitstreamLogCallback& log = {});
// True when the FourCC has a family with a frame handler.
bool BitstreamIsSupported(uint32_t fourcc, const BitstreamLogCallback& log = {});
// Reads a stream's codec private data into `header` (valid 0 first). With
// readFraming false the H.264/H.265 framing is left to detection on the frames.
void BitstreamParseHeader(uint32_t fourcc, const uint8_t* data, int32_t length,
                          BitstreamHeaderInfo* header, bool readFraming,
                          const BitstreamLogCallback& log = {});
// Keyframe test. Strict: H.264 IDR slice, H.265 IDR/BLA/CRA picture, other
// families an I picture. Loose also accepts an H.264 frame carrying SPS and PPS
// (H.265: VPS, SPS and PPS) ahead of its first picture. Frames of 5 bytes or
// less are never keyframes.
bool BitstreamTestKeyFrame(bool strict, uint32_t fourcc, const uint8_t* data, int32_t length,
                           int32_t frameSize, BitstreamHeaderInfo* header,
                           const BitstreamLogCallback& log = {});
bool BitstreamIsKeyFrame(uint32_t fourcc, const uint8_t* data, int32_t length, int32_t frameSize,
                         BitstreamHeaderInfo* header, const BitstreamLogCallback& log = {});
bool BitstreamIsKeyFrameLoose(uint32_t fourcc, const uint8_t* data, int32_t length,
                              int32_t frameSize, BitstreamHeaderInfo* header,
                              const BitstreamLogCallback& log = {});
// The frame's PictureType, -1 for 5 bytes or less or an unsupported FourCC.
int32_t BitstreamGetFrameType(uint32_t fourcc, const uint8_t* data, int32_t length,
                              int32_t frameSize, BitstreamHeaderInfo* header,
                              const BitstreamLogCallback& log = {});
// PictureType plus the loose keyframe decision in *isKey.
int32_t BitstreamAnalyzeFrame(uint32_t fourcc, const uint8_t* data, int32_t length,
                              int32_t frameSize, BitstreamHeaderInfo* header, int32_t* isKey,
                              const BitstreamLogCallback& log = {});
// As BitstreamAnalyzeFrame; *isIdr (when given) is 1 for an H.264 IDR slice or
// an H.265 IDR/BLA/CRA picture.
int32_t BitstreamAnalyzeFrameEx(uint32_t fourcc, const uint8_t* data, int32_t length,
                                int32_t frameSize, BitstreamHeaderInfo* header, int32_t* isKey,
                                int32_t* isIdr, const BitstreamLogCallback& log = {});

// ---------------------------------------------------------------------------
// H.264 / H.265 NAL framing.

enum class NalCodec { H264, H265 };

// Working record of a walk over the NAL units of one frame.
struct NalWalkState {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  const BitstreamContext* context = nullptr;  // for frameSize
  int32_t lengthPrefixed = 0;
  int32_t nalLengthSize = 4;
  // H.264: IDR, SPS, PPS. H.265: IDR-or-BLA, CRA, VPS, SPS, PPS, trailing picture.
  int32_t found[6] = {0, 0, 0, 0, 0, 0};
  int32_t relevant = 0;  // the unit at hand
  int32_t nalType = 0;   // the unit at hand
};

// Prepares the walk of one frame and decides its framing, from the header when
// it is valid, else by looking at the frame (and then writing the decision back
// into the header when the frame allows one). For H.265 it clears the header's
// trailingPicture.
void SetupNalFraming(NalWalkState& state, const BitstreamContext& ctx, BitstreamHeaderInfo* header,
                     NalCodec codec);
// Framing readers of H.264 and H.265 codec private data (avcC / hvcC / Annex B).
void H264ReadCodecPrivate(const uint8_t* data, int32_t length, BitstreamHeaderInfo& header,
                          bool readFraming);
void H265ReadCodecPrivate(const uint8_t* data, int32_t length, BitstreamHeaderInfo& header,
                          bool readFraming);
// True when H.265 codec private data of `length` bytes is an hvcC record:
// at least 23 bytes, and byte 0 is 1, or byte 0 is 0 without a 00 00 00 or
// 00 00 01 beginning.
bool IsHvcCRecord(const uint8_t* data, int32_t length);
int32_t H264FrameHandler(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                         const BitstreamLogCallback& log);
int32_t H265FrameHandler(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                         const BitstreamLogCallback& log);
// PictureType of an H.264 slice unit (from its header byte on).
int32_t H264ReadSliceType(const uint8_t* unit, int32_t size);
// Offset of the first 00 00 01 lying wholly within size bytes, or size.
int32_t FindNextStartCode(const uint8_t* bytes, int32_t size);

// Emulation-prevention removal of one H.264 or H.265 NAL unit (header byte
// included). Answers the unit itself when nothing needs removing (or up to a
// start code inside it), else the unescaped bytes in `scratch` followed by 32
// zero bytes; null when the scratch buffer cannot be obtained. *outSize gets
// the unescaped size.
const uint8_t* RemoveEmulationBytes(std::vector<uint8_t>& scratch, const uint8_t* unit,
                                    int32_t size, int32_t* outSize);

// ---------------------------------------------------------------------------
// Frame handlers and header readers of the other families.

int32_t Mpeg4AspFrameType(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                          const BitstreamLogCallback& log);
int32_t MsMpeg4FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                         const BitstreamLogCallback& log);
int32_t Wmv2FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                      const BitstreamLogCallback& log);
int32_t Vp3FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                     const BitstreamLogCallback& log);
int32_t Vp5FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                     const BitstreamLogCallback& log);
int32_t Vp6FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                     const BitstreamLogCallback& log);
int32_t Vc1FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* header,
                     const BitstreamLogCallback& log);
// Reads a VC-1 sequence header into the VC-1 fields of `header`. The FourCC
// 0x0000010F marks the payload of an in-frame sequence-header unit.
void Vc1ParseSequenceHeader(uint32_t fourcc, const uint8_t* data, int32_t length,
                            BitstreamHeaderInfo& header, const BitstreamLogCallback& log = {});

}  // namespace orv
