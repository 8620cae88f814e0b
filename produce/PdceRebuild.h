#pragma once
// Rebuilding a damaged file that is neither AVI nor Windows Media: the whole
// source is copied through the stream-copy engine into a new container around
// the same compressed streams. Also the timestamp test that tells the main
// window an MPEG program stream cannot be trusted for seeking.

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "produce/AbortableEngine.h"
#include "produce/PdceRoot.h"
#include "produce/PdceThread.h"

extern "C" {
struct AVFormatContext;
}

namespace orv {

class SFFMpegFmtClass;

class SPdceReconstructFfm : public SPdceLLess {
 public:
  SPdceReconstructFfm();
  ~SPdceReconstructFfm() override;
  // S_OK when the file was rebuilt; E_FAIL on failure or stop (the output
  // this run made under a temporary name is deleted; the destination stays
  // as it was).
  HRESULT Run() override;
  // User-interface thread: also aborts the engine while one exists.
  void Stop() override;

 private:
  AbortableEngine engine_;
};

class SPdceReconstructFfmThread : public SPdceLLessThread {
 protected:
  std::unique_ptr<SPdceRoot> CreateProducer() override;
};

// The end of one stream of a transport stream whose last PES packet is cut
// off: the file ends inside it, its packets skip a continuity count, or it
// holds fewer bytes than its header states. The demuxer's packets of that PES
// packet that lie whole before the damage are kept; the rest are left out.
struct DamagedStreamEnd {
  enum class Kind { Video, Audio, Other };
  int streamIndex = -1;      // the demuxer's index of the stream
  Kind kind = Kind::Other;
  int64_t fromBytePos = -1;  // the demuxer's packets of the PES start here or later
  int keepPackets = 0;       // the first packets of the PES that are whole
  int damagedPackets = 0;    // the packets of it after those
  int64_t timeUs = 0;        // presentation time of the first damaged packet from the start of the file
};
// The damaged ends of a transport stream's video and audio streams, in
// stream order; empty for any other file and for a whole one.
std::vector<DamagedStreamEnd> FindDamagedStreamEnds(const QString& path);

// True when the file is an MPEG program stream with MPEG-1/2 video of at most
// 720 x 576 whose timestamps break (jump back by more than 1 s or ahead by
// more than 10 hours, twice in a row); false otherwise and whenever the file
// cannot be opened or analysed. Blocks until the scan is done.
bool ProbeMpegTimestampBreak(const QString& path);
// The scan of one stream; false for a null context.
bool ScanTimestampBreak(AVFormatContext* input, int streamIndex);

}  // namespace orv
