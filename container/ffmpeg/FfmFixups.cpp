// Pass-through forms of the byte-level packet rewrites (see FfmFixups.h).

#include "container/ffmpeg/FfmFixups.h"

#include "container/ffmpeg/FfmOutStream.h"

namespace orv {

bool FfmNalPacketConversionAvailable() { return false; }
void ConvertPacketToLengthPrefixed(FfmInStream*, FfmOutStream*, AVPacket*) {}
void ConvertPacketToAnnexB(FfmInStream*, FfmOutStream*, AVPacket*) {}

void StripBeforeStartCode(AVPacket*) {}
void PrependMpegHeaders(FfmInStream*, AVPacket*, bool, bool) {}
void FixMpeg2SequenceHeader(AVStream*, uint8_t*, int) {}

void InsertHevcParamSets(FfmInStream*, AVPacket*) {}

void RewriteRvTimestamps(FfmOutStream*, AVPacket*) {}

bool FfmLpcmHeadersAvailable() { return false; }
void FfmAddDvdLpcmHeader(AVStream*, AVPacket*) {}
void FfmAddBlurayLpcmHeader(AVStream*, AVPacket*) {}

void FlacRenumberInit(FlacRenumberState* state) {
  if (state) *state = FlacRenumberState{};
}
int FlacRenumberFrame(FlacRenumberState*, const AVPacket*, AVPacket*) { return 0; }
void FlacRenumberEnd(FlacRenumberState*) {}

}  // namespace orv
