#pragma once
// The probe of a Matroska file's H.264 video from its parameter sets, the
// probe decoding no picture. Used by the input's opening only.
//
// libavformat gives a Matroska H.264 stream its decoding times, and its start
// time, only once the probe's decoder has started a picture (the first one
// where the stream reorders, seven where it does not): Matroska stores no
// decoding times, and libavformat works them out from the presentation times
// once it knows how many pictures the decoder holds back. Where the sequence
// parameter set states everything the decoder would report, the probe knows
// from the start how many packets of the stream it reads until then; it is
// told to read exactly as many (the same packets as a decoding probe), and
// afterwards the stream's start and duration are set as the decoding probe
// sets them. Anything that could make the two probes differ keeps the
// decoding probe.

#include <QString>

#include <cstdint>
#include <vector>

extern "C" {
struct AVCodecParameters;
struct AVDictionary;
struct AVFormatContext;
struct AVRational;
}

namespace orv {

struct ParamSetTable;

// Fills the codec parameters of an H.264 stream from its one sequence
// parameter set (and its picture parameter sets) where they state all that
// its decoder reports once it has started a picture; false (the parameters
// unchanged) otherwise; *tickRate, where given, receives the rate of the
// set's clock ticks (0/1 when it states none). Defined with the other parameter-set answers.
bool AnswerH264FromParamSets(AVCodecParameters* par, const ParamSetTable& table, AVRational* tickRate = nullptr);
// Whether probes may answer streams from their parameter sets (the light
// probe decoding switch), and the count of streams answered so.
bool ParamSetAnswersOn();
void CountParamSetAnsweredStream();

// Whether no block of the one H.264 track (codec "V_MPEG4/ISO/AVC") of the
// Matroska file open on fd holds an H.264 sequence or picture parameter set
// unit, its frames' units framed behind
// lengths of nalLengthSize bytes and walked as the in-band parameter-set
// search walks a packet's. Only element headers and length prefixes are
// read (by pread; the descriptor's position stays). False as well when the
// file is anything the walk does not read as the demuxer does: laced or
// encoded tracks, sizes left open or past their parent, more than one
// segment, other than one H.264 track, tracks stated after the first cluster.
bool MatroskaTrackHoldsNoH264ParamSets(int fd, int nalLengthSize);

struct FfmMatroskaProbePlan {
  int Stream = -1;                 // the answered video stream
  int Reorder = 0;                 // pictures its decoder holds back
  int64_t FirstPts = 0;            // its first packet's time (stream time base)
  int64_t DurationBefore = 0;      // its duration as the demuxer gave it
  int MaxTsProbeBefore = 0;        // the input's max_ts_probe before the plan
};

// Before avformat_find_stream_info on an opened Matroska input: when its H.264
// video can be answered so, fills its codec parameters, tells its probe
// decoder (options, one per stream) to leave every picture out, bounds the
// probe's reading, and answers true. False, with nothing changed, otherwise.
bool PlanMatroskaParamSetProbe(AVFormatContext* ic, const QString& path, std::vector<AVDictionary*>* options,
                               FfmMatroskaProbePlan* plan);
// After the probe planned so: sets what the decoding probe would have set.
// False when the probe did not end as the plan foresaw; the input must then
// be probed again in full.
bool FinishMatroskaParamSetProbe(AVFormatContext* ic, const FfmMatroskaProbePlan& plan);
// How many such probes of this process did not end as planned.
uint64_t FfmMatroskaProbeRedoneCount();

}  // namespace orv
