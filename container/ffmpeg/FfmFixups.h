#pragma once
// Byte-level packet rewrites that the output path of the stream-copy engine
// calls at fixed points: NAL unit form of H.264/H.265, the MPEG video
// sequence-header keeper, FLAC frame numbers, LPCM headers, RealVideo
// timestamps and the H.265 parameter sets of a clip's first packet.
//
// Every rewrite checks the packet against what it reads: a packet that does
// not hold what the rewrite expects passes on unchanged.

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace orv {

struct FfmInStream;
struct FfmOutStream;
struct FlacRenumberState;

// --- Packet payloads ---

// A packet with an uninitialised payload of `size` bytes (plus padding) for
// the caller to fill; null when memory runs out.
AVPacket* FfmNewPacket(int size);
// Gives `packet` the payload of `fresh`, which the caller filled; timestamps,
// flags, duration, stream index and side data of `packet` stay. `fresh` is
// left blank, for the caller to free.
void FfmReplacePacket(AVPacket* packet, AVPacket* fresh);

// --- NAL unit framing (H.264 / H.265) ---

// First 00 00 01 in [start, end) whose 01 byte lies inside the range; end when none.
const uint8_t* FindNalStartCode(const uint8_t* start, const uint8_t* end);
// As FindNalStartCode, moved back onto the zero byte that begins a 4-byte start code.
const uint8_t* FindNalUnitStart(const uint8_t* start, const uint8_t* end);
// Annex-B units to 4-byte big-endian lengths; input without a start code is
// copied unchanged (the caller then provides srcSize bytes). Bytes written.
int AnnexBToLengthPrefixed(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity);
// Length-prefixed units (lengthSize 1..8 bytes) to 4-byte lengths, to units
// behind 00 00 00 01, or behind 00 00 01. Bytes written, never beyond dstCapacity.
int RelengthNalUnits(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity, int lengthSize);
int LengthPrefixedToAnnexB(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity, int lengthSize);
int LengthPrefixedToAnnexB3(const uint8_t* src, int srcSize, uint8_t* dst, int dstCapacity, int lengthSize);
// Room a re-framed copy of srcSize bytes can need at most (every unit growing
// by the largest prefix difference), so that no unit is ever dropped.
int NalConvertedCapacity(int srcSize, bool annexBInput, int lengthSize);

// Re-frame one packet for the output, with the stream's parameter sets in
// front of keyframes that lack them when the output stream asks for that.
void ConvertPacketToLengthPrefixed(FfmInStream* stream, FfmOutStream* ost, AVPacket* packet);
void ConvertPacketToAnnexB(FfmInStream* stream, FfmOutStream* ost, AVPacket* packet);
// A key picture that the output stream wants with the clip's parameter sets
// (FfmOutStream::ClipParamSets) and that lacks them gets them in front, in the
// packet's own framing; for outputs that copy the packet's framing as it is.
void InsertClipParamSets(FfmInStream* stream, FfmOutStream* ost, AVPacket* packet);
// Whether the H.264/H.265 parameter sets of a clip's private data differ from
// those of the output's header (avcC, hvcC or Annex B, either side). False
// when the clip's private data holds none: then they travel in-band.
bool ParamSetsDiffer(const AVCodecParameters* header, const AVCodecParameters* clip);

// --- MPEG-1/2 video ---

// Offset of the first start code of any kind (00 00 01 xx) at 0 .. size - 7; -1 when none.
int FindMpegStartCodeOffset(const uint8_t* data, int size);
// Stores the sequence (with its extensions) and GOP headers of a packet in
// the stream record. True when a header followed by a picture was stored.
bool KeepMpegSequenceHeader(FfmInStream* stream, const uint8_t* data, int size);
void StripBeforeStartCode(AVPacket* packet);
void PrependMpegHeaders(FfmInStream* stream, AVPacket* packet, bool withGop, bool withSequence);
// The next extension start code before the next picture; null when none.
const uint8_t* FindMpegExtension(const uint8_t* data, int size);
// Full-size sequence headers: an unset aspect code is derived from the size,
// 1920 x 1088 becomes 1920 x 1080 (also in the display extension).
void FixMpeg2SequenceHeader(AVStream* stream, uint8_t* data, int size);

// --- H.265 / H.264: parameter sets in the first packet of a clip (MPEG outputs) ---
// True when the sets were put in; a packet that carries them stays as it is.
bool InsertHevcParamSets(FfmInStream* stream, AVPacket* packet, int mpegOutput);
bool InsertH264ParamSets(FfmInStream* stream, AVPacket* packet, int mpegOutput);
// True when the packet is an H.264 I picture or an H.265 intra random access
// picture: with its parameter sets a decoder can start on it.
bool IsIntraStartPicture(FfmInStream* stream, const AVPacket* packet);
// --- H.265: a clip that starts on a CRA picture starts on a BLA picture ---
// A decoder meeting a CRA picture behind the end-of-sequence unit of the clip
// before may drop that clip's pictures still waiting to be shown; a BLA
// picture, the form the format gives a CRA picture at a splice, does not.
// Answers the number of units changed.
int MarkHevcCraAsBla(FfmInStream* stream, AVPacket* packet);
// --- H.265: pictures decoded but never shown ---
// Rewrites the access unit `data` (one picture) so that a decoder decodes its
// picture but does not output it: its slices get an output flag of 0, behind
// a copy of their picture parameter set that announces the flag, under a new
// id (placed in front of the first slice segment). knownSets are the stream's
// own sequence and picture parameter sets (NAL units as stored); takenIds
// (bit i for id i) the ids the copy must not take, besides those of the
// picture parameter sets known and in `data`. False, with `out` undefined, when the picture cannot be
// rewritten.
bool HevcHidePicture(const uint8_t* data, size_t size, bool lengthPrefixed, int nalLengthSize,
                     const std::vector<std::vector<uint8_t>>& knownSets, uint64_t takenIds, std::vector<uint8_t>* out);
// The id of an H.265 picture parameter set unit (NAL header included); -1 when unreadable.
int32_t HevcPpsId(const uint8_t* unit, int32_t size);

// --- RealVideo slice timestamps (RealMedia output) ---
void RvSetTimestamp(AVCodecID codec, uint8_t* header, uint32_t value);
void RewriteRvTimestamps(FfmOutStream* ost, AVPacket* packet);

// --- LPCM headers of DVD and Blu-ray PCM (packet replaced by one with header) ---
void FfmAddDvdLpcmHeader(const AVCodecParameters* codec, AVPacket* packet);
void FfmAddBlurayLpcmHeader(const AVCodecParameters* codec, AVPacket* packet);
// Blu-ray channel code of a layout or channel count (0 when none fits).
int FfmBlurayChannelCode(const AVChannelLayout* layout);

// --- FLAC frame renumbering ---
// Init at set-up, Frame per packet (answers the new size, 0 or less when the
// packet is kept as it came), End per clip, Reset when the streams are freed.
void FlacRenumberInit(FlacRenumberState* state);
int FlacRenumberFrame(FlacRenumberState* state, const AVPacket* in, AVPacket* out);
// The byte form behind FlacRenumberFrame: out must hold inSize + 12 bytes.
int FlacRenumberBytes(FlacRenumberState* state, const uint8_t* in, int inSize, uint8_t* out, int outCapacity);
void FlacRenumberEnd(FlacRenumberState* state);
// The output's 34-byte STREAMINFO after the frames renumbered so far, from
// the current one and the present source's: totals, size limits, and the MD5
// kept only while the output holds exactly as many samples as the source.
void FlacStreamInfo(const FlacRenumberState* state, const uint8_t* current, const uint8_t* source, uint8_t* out);
void FlacRenumberReset(FlacRenumberState* state);
uint8_t FlacCrc8(const uint8_t* data, int size);
uint16_t FlacCrc16(const uint8_t* data, int size);

}  // namespace orv
