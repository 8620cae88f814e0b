#pragma once
// Private to the input side of the stream-copy engine (opening, parking,
// probing, reading and seeking its inputs): the I/O layer under every input
// and the pieces those files share. Not for use outside container/ffmpeg.

#include "container/ffmpeg/FFMpegFmt.h"
#include "container/ffmpeg/FfmMatroskaEncodings.h"
#include "mediainfo/ProbeCache.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace orv {
namespace ffminput {

inline bool IsSet(int64_t t) { return t != AV_NOPTS_VALUE; }

// The file start time, or 0 when the demuxer does not know it.
inline int64_t StartTimeOr0(const AVFormatContext* input) {
  return IsSet(input->start_time) ? input->start_time : 0;
}

// The I/O layer under every input: a descriptor of a regular file, opened by
// OpenRegularFileForReading, so libavformat never opens the path itself.
struct LocalFileIo {
  int fd = -1;
  // The file as it was opened; a probed input is handed on only while the
  // file is still that one (it may change during a probe).
  MediaFileStamp opened;
  bool stamped = false;
  // What the demuxer is shown in place of the file's own bytes (Matroska
  // encodings that ask nothing), and the descriptor's position to place them.
  std::vector<FfmBytePatch> patches;
  int64_t pos = 0;
};

// The read and release calls of that layer; an input reads through it when
// its I/O context's read_packet is ReadLocalFile.
int ReadLocalFile(void* opaque, uint8_t* buf, int size);
void FreeLocalFileIo(AVIOContext* pb);

// The probe-ahead batch this thread probes for (null outside a batch), the
// count of probes ahead skipped, and whether a probe ahead would leave its
// input parked for the file's own probe (FfmParkedInput.cpp).
extern thread_local FfmProbeAheadBatch* t_aheadBatch;
extern std::atomic<uint64_t> g_aheadProbesSkipped;
bool WouldParkAfterProbe(const AVFormatContext* input, FfmProbeAheadBatch* batch);

// What the probe of a transport stream found, kept for a later opening of
// the unchanged file (FfmKeptProbe.cpp): kept right after a probe that went
// as planned, before anything changed the input; found for an input just
// opened when it reads the same unchanged file and found the same streams;
// forgotten when a probe told by it did not give the same answers.
struct KeptProbe;
// A stream as the opening found it, before the probe: its id (the PID), type
// and codec (which the probe may still change).
struct FfmOpenedStream {
  int Id = 0;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  bool operator==(const FfmOpenedStream&) const = default;
};
std::vector<FfmOpenedStream> OpenedStreams(const AVFormatContext* ic);
void KeepProbeAnswers(const QString& path, const AVFormatContext* ic, const std::vector<FfmOpenedStream>& opened);
std::shared_ptr<const KeptProbe> FindKeptProbe(const QString& path, const AVFormatContext* ic);
void ForgetKeptProbe(const QString& path);
void DropKeptProbes();
// Tells the probe of an input the frame rates the kept probe found, so that
// it need not count pictures to learn them; whether the probe's answers are
// then the kept ones (a sound stream's bit rate, an average over the frames
// the probe happened to parse, is then set to the kept one).
void PresetKeptFrameRates(AVFormatContext* ic, const KeptProbe& kept);
bool MatchKeptProbe(AVFormatContext* ic, const KeptProbe& kept);
// Counts a search of an input's stream information made without kept answers.
void CountFullStreamInfoSearch();

// avformat_find_stream_info on an opened input (FfmProbe.cpp). With kept
// answers of the file the search is shortened by them; *differs is set when
// its answers are not the kept ones (the input is then left to the caller,
// to be closed and probed again without them). *keepable, where given, says
// whether the answers may be kept for a later opening: a search without kept
// answers that went as planned.
// ratesFromTimes: an ASF input probed without decoders may have its video
// frame rates worked out from its packets' times (PresetAsfFrameRates).
int ProbeOpenedInput(AVFormatContext** input, const QString& path, uint32_t* countBeforeProbe,
                     const KeptProbe* kept = nullptr, bool* keepable = nullptr, bool* differs = nullptr,
                     bool ratesFromTimes = false);

// Answers the H.264/H.265 video of MP4/QuickTime inputs and transport streams
// from their parameter sets (FfmParamSetAnswers.cpp).
unsigned SetParamSetAnswers(std::vector<AVDictionary*>* options, AVFormatContext* ic, bool ts,
                            std::vector<AVRational>* tickRates);

// The probe of an ASF input's Windows Media video 7/8 and audio 1/2 with no
// decoder opened (FfmAsfProbe.cpp): planned before avformat_find_stream_info
// (false, nothing changed, where it cannot stand in for the decoding probe),
// finished after it (false when the probe did not end as the plan foresaw:
// the input must then be probed again in full).
struct FfmAsfProbePlan {
  struct Stream {
    int Type = 0;
    int Width = 0, Height = 0;
    int SampleRate = 0, Channels = 0;
  };
  std::vector<Stream> Streams;  // as the header described them
  // Set by PresetAsfFrameRates: the rates it gave the video stream, and the
  // first packet time (ms) it found for each stream, which the search must
  // find too.
  bool RatesPreset = false;
  int VideoIndex = -1;
  AVRational RealRate{0, 1}, AverageRate{0, 1};
  std::vector<int64_t> FirstTimes;
};
bool PlanAsfProbe(AVFormatContext* ic, std::vector<AVDictionary*>* options, FfmAsfProbePlan* plan);
bool FinishAsfProbe(AVFormatContext* ic, const FfmAsfProbePlan& plan);
// After PlanAsfProbe, for an input with one video stream: works out the
// frame rates libavformat's search would find from the first 41 pictures'
// times, read from the file's first data packets, and sets them, so that
// the search reads on only to the first packet of each stream. False, with
// nothing changed, where its answer could differ (times that are not
// plain, a search that would stop early on its size or time bounds, a
// stream whose packets could come late, a rate the estimate leaves open).
bool PresetAsfFrameRates(AVFormatContext* ic, FfmAsfProbePlan* plan);

}  // namespace ffminput
}  // namespace orv
