#pragma once
// Byte-level packet rewrites that the output path of the stream-copy engine
// calls at fixed points: NAL unit form of H.264/H.265, the MPEG video
// sequence-header keeper, FLAC frame numbers, LPCM headers, RealVideo
// timestamps and the H.265 parameter sets of a clip's first packet.
//
// For now every rewrite passes the packet through unchanged (and the frame
// renumbering answers "nothing done", so the packet is written as it came);
// the call points and their contracts are final.

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace orv {

struct FfmInStream;
struct FfmOutStream;
struct FlacRenumberState;

// Whether the packet side of the NAL unit conversion is available; the
// private-data side is only converted together with it, so that a stream
// never ends up with parameter sets in one form and packets in the other.
bool FfmNalPacketConversionAvailable();
void ConvertPacketToLengthPrefixed(FfmInStream* stream, FfmOutStream* ost, AVPacket* packet);
void ConvertPacketToAnnexB(FfmInStream* stream, FfmOutStream* ost, AVPacket* packet);

// MPEG video: bytes before the first start code, the sequence (and GOP)
// header in front of a clip that starts with a picture, the sequence header of
// full-size MPEG-2 keyframes.
void StripBeforeStartCode(AVPacket* packet);
void PrependMpegHeaders(FfmInStream* stream, AVPacket* packet, bool withGop, bool withSequence);
void FixMpeg2SequenceHeader(AVStream* stream, uint8_t* data, int size);

// H.265: parameter sets in front of the first packet of a clip.
void InsertHevcParamSets(FfmInStream* stream, AVPacket* packet);

// RealVideo packet timestamps inside the payload.
void RewriteRvTimestamps(FfmOutStream* ost, AVPacket* packet);

// LPCM headers of DVD and Blu-ray PCM. Until they can be written, big-endian
// PCM keeps its codec in MPEG outputs (the muxer then decides), so that no
// stream is declared DVD or Blu-ray PCM without its headers.
bool FfmLpcmHeadersAvailable();
void FfmAddDvdLpcmHeader(AVStream* outputStream, AVPacket* packet);
void FfmAddBlurayLpcmHeader(AVStream* outputStream, AVPacket* packet);

// FLAC frame renumbering: Init at set-up, Frame per packet (answers the new
// size, 0 or less when the packet is kept as it came), End per clip.
void FlacRenumberInit(FlacRenumberState* state);
int FlacRenumberFrame(FlacRenumberState* state, const AVPacket* in, AVPacket* out);
void FlacRenumberEnd(FlacRenumberState* state);

}  // namespace orv
