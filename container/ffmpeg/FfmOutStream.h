#pragma once
// The stream-copy engine's record per output stream. The output set-up makes
// one per output stream, the remux loop binds it to the input stream of each
// clip, and the packet writer keeps the timestamp order and the per-stream
// payload state here. The engine owns the records and frees them with CloseAll.

#include <cstdint>

#include "bitstream/H264FreshStart.h"
#include "bitstream/H264PictureOrder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct AVStream;

namespace orv {

struct FfmInStream;

// State of the FLAC frame renumbering of one output stream.
struct FlacRenumberState {
  int32_t Enabled = 0;
  uint32_t FrameNumber = 0;
  uint64_t TotalSamples = 0;
  int32_t MaxBlockSize = 0;
  int32_t MaxFrameSize = 0;
  // Frames carry sample numbers (variable-blocksize coding) instead of frame
  // numbers. Unless the engine chose when it set the stream up, the output
  // keeps the blocking strategy of the first frame it carries; StrategyKnown
  // is set once the strategy is fixed.
  int32_t SampleNumbers = 0;
  int32_t StrategyKnown = 0;
  int32_t MinBlockSize = 0;   // smallest block before the latest frame (0 = none yet)
  int32_t LastBlockSize = 0;  // block size of the latest frame
};

// A growable byte buffer of PGS subtitle segments.
struct FfmPgsBuffer {
  uint8_t* Data = nullptr;  // av_malloc'ed
  int32_t Length = 0;
  int32_t Capacity = 0;
  int32_t Final = 0;  // clear set only: the remembered set held no palette or picture
};

struct FfmOutStream {
  FfmOutStream();
  ~FfmOutStream();
  FfmOutStream(const FfmOutStream&) = delete;
  FfmOutStream& operator=(const FfmOutStream&) = delete;

  int32_t OutIndex = 0;             // index of the stream in the output context
  int32_t SourceIndex = 0;          // input stream of the first clip it was made from
  AVStream* Stream = nullptr;       // the output stream (owned by the output context)
  int32_t PacketsWritten = 0;       // packets handed on for this stream
  int32_t PacketsRefused = 0;       // of them, packets the muxer refused (not in the file)
  int32_t PacketsRead = 0;          // packets of its input the copy loop took in, written or not
  FfmInStream* InStream = nullptr;  // input stream feeding it in the current clip; null when unbound
  AVCodecParserContext* Parser = nullptr;
  int32_t RecordIndex = 0;          // position in the engine's OutStreams
  int64_t LastMuxDts = AV_NOPTS_VALUE;  // output time base
  int64_t LastMuxDuration = 0;          // output time base
  // The first packet handed to the muxer and the latest time a packet
  // reaches (pts + duration), output time base: an MP4 track's edit runs
  // from the one to the other.
  int64_t FirstMuxDts = AV_NOPTS_VALUE;
  int64_t FirstMuxPts = AV_NOPTS_VALUE;
  int64_t MuxEnd = AV_NOPTS_VALUE;
  // H.264 into MP4: where the track's edit ends the last clip once pictures
  // past its end were stored (output time base). Those pictures lie there;
  // a picture of the clip written after them ends there at the latest.
  int64_t EditEnd = AV_NOPTS_VALUE;
  int64_t PgsSetPts = AV_NOPTS_VALUE;
  FfmPgsBuffer PgsPending;
  FfmPgsBuffer PgsClearSet;
  FlacRenumberState FlacState;
  AVPacket* HeldPacket = nullptr;  // last HEVC packet, written one packet late; empty (size 0) when none
  int32_t ToLengthPrefixed = 0;
  int32_t ToAnnexB = 0;
  int32_t ParamSetsOnKeyframes = 0;
  // H.264/H.265: every key picture of the current clip gets the clip's own
  // parameter sets in front when it lacks them. Set for every clip of an
  // output when any clip's decoder set-up differs from the output's header:
  // a decoder keeps the last in-band sets it saw, also across a seek, so
  // pictures that rely on the header's (or on their clip's stored ones)
  // would decode with another clip's.
  int32_t ClipParamSets = 0;
  // Some clip of the output has parameter sets other than the header's:
  // decided with the first clip from the run's file list, or, without one,
  // when such a clip comes (then the clips before it cannot get theirs).
  int32_t ForeignParamSets = 0;
  int32_t StripAdts = 0;
  // H.264: the current clip starts on an open GOP's key, which the first
  // picture written becomes an IDR picture of; the clip's later pictures
  // are renumbered to follow it (see H264FreshStart.h).
  int32_t FreshStartPending = 0;
  H264FreshStart FreshStart;
  uint32_t FreshStarts = 0;  // clips started afresh: each key gets its own idr_pic_id
  // H.264: the pictures written, read for their idr_pic_id: two IDR pictures
  // in a row must differ in it, so a key made an IDR picture takes another
  // id than an IDR picture written right before it (-1: the last picture
  // written is no IDR picture).
  H264PictureOrder WrittenPictures;
  int32_t LastIdrPicId = -1;
  int64_t FrameNumber = 0;  // packets that reached the muxer path (the old encoder frame count)
};

}  // namespace orv
