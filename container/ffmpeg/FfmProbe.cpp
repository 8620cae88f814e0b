// The probe of an opened input (avformat_find_stream_info) as the engine
// runs it: the light decoding of its pictures, the keyframes-only probe of a
// transport stream's H.264 video, the answers from parameter sets, and the
// probe in full where any of those cannot stand.

#include "container/ffmpeg/FfmInputInternal.h"

#include "container/ffmpeg/FfmMatroskaProbe.h"
#include "bitstream/H264ParamSets.h"
#include "bitstream/ParamSetTable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
}

namespace orv {

using namespace ffminput;

namespace {

std::atomic<uint64_t> g_keyframeProbes{0};
std::atomic<uint64_t> g_keyframeProbesRedone{0};

bool IsH264Video(const AVStream* st) {
  return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->codecpar->codec_id == AV_CODEC_ID_H264;
}

// The probe's decoder decodes pictures of an H.264 stream until it has seen
// seven, to learn how many pictures the stream holds back for reordering.
// Where every sequence parameter set states that number (its bitstream
// restriction) the decoder takes it from there and no picture can change
// it; the picture format, size, aspect and colours come from the parameter
// set and the first keyframe. Pictures coded as fields, or timed field by
// field (pic_struct), can tell the field order differently picture by
// picture, so their streams are not answered from keyframes.
bool AnsweredByKeyframes(const AVCodecParameters* par) {
  if (par->width <= 0 || par->height <= 0 || par->format < 0 || !par->extradata || par->extradata_size <= 0)
    return false;
  ParamSetTable table;
  InitParamSetTable(table);
  bool ok = H264ParseExtradata(par->extradata, par->extradata_size, table) && table.spsCount > 0;
  for (int32_t i = 0; ok && i < table.spsCount; ++i) {
    H264SpsInfo sps{};
    ok = H264ParseSps(table.sps[i], table.spsSize[i], &sps) && sps.vui_parameters_present_flag &&
         sps.bitstream_restriction_flag && sps.frame_mbs_only_flag && !sps.pic_struct_present_flag;
  }
  FreeParamSetTable(table);
  return ok;
}

std::atomic<bool> g_lightProbeDecoding{true};
std::atomic<uint64_t> g_lightProbeStreams{0};

// The probe decodes a video stream's first pictures only to learn what its
// decoder reports (picture format, reordering depth, profile and the like)
// and, for H.264, to let libavformat settle its timestamps once it has seen
// how many pictures the decoder holds back. None of that depends on the
// pictures' samples: the probe's decoder skips the loop filter and, where
// it can (the MPEG-1/2/4 family), the inverse transforms, and every answer
// stays what a probe that decodes in full gives. (The pictures themselves
// cannot be left out: libavformat sets an H.264 stream's start and the
// decoding times its container leaves out only once the decoder has
// delivered enough of them to tell how many it holds back.)
bool SetLightProbeDecoding(std::vector<AVDictionary*>* options, const AVFormatContext* ic) {
  if (!g_lightProbeDecoding.load()) return false;
  bool any = false;
  for (unsigned i = 0; i < ic->nb_streams && i < options->size(); ++i) {
    if (ic->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    AVDictionary*& d = (*options)[i];
    if (av_dict_set(&d, "skip_idct", "all", 0) < 0 || av_dict_set(&d, "skip_loop_filter", "all", 0) < 0) {
      av_dict_free(&d);
      continue;
    }
    any = true;
    g_lightProbeStreams.fetch_add(1);
  }
  return any;
}

std::atomic<uint64_t> g_paramSetStreams{0};

}  // namespace

bool ParamSetAnswersOn() { return g_lightProbeDecoding.load(); }
void CountParamSetAnsweredStream() { g_paramSetStreams.fetch_add(1); }

namespace {

// Closes the input, opens the file again and probes it with every picture
// the probe needs decoded (without their samples' work).
int ProbeAgainInFull(AVFormatContext** input, const QString& path, uint32_t* countBeforeProbe) {
  const int flags = (*input)->flags & AVFMT_FLAG_NONBLOCK;
  FfmCloseInput(input);
  *input = avformat_alloc_context();
  if (!*input) return AVERROR(ENOMEM);
  (*input)->flags |= flags;
  int rc = FfmOpenLocalInput(input, path);
  if (rc < 0) return rc;  // the opening freed the context and set it null
  *countBeforeProbe = (*input)->nb_streams;
  std::vector<AVDictionary*> again((*input)->nb_streams, nullptr);
  const bool lightAgain = SetLightProbeDecoding(&again, *input);
  CountFullStreamInfoSearch();
  rc = avformat_find_stream_info(*input, lightAgain ? again.data() : nullptr);
  for (AVDictionary*& d : again) av_dict_free(&d);
  for (unsigned i = 0; i < (*input)->nb_streams; ++i) FfmCheckCodecEnums((*input)->streams[i]->codecpar);
  return rc;
}

}  // namespace

namespace ffminput {

// avformat_find_stream_info on an opened input. The H.264 video of MP4,
// QuickTime and transport streams is answered from its parameter sets where
// they state it all, that of Matroska where the probe's end can also be
// foreseen (FfmMatroskaProbe.h; where it did not end as foreseen, the file is
// opened and probed again in full); the other H.264 video of a transport stream is probed
// decoding its keyframes only; a transport stream's H.264 stream whose
// parameter sets do not answer for the pictures left out, and an answered
// stream whose pictures the probe could not time, have the file opened and
// probed again in full. *countBeforeProbe is the number of
// streams the opening found. Negative when the file cannot be probed
// (*input then null or left for the caller to close).
int ProbeOpenedInput(AVFormatContext** input, const QString& path, uint32_t* countBeforeProbe, const KeptProbe* kept,
                     bool* keepable, bool* differs, bool ratesFromTimes) {
  if (keepable) *keepable = false;
  if (differs) *differs = false;
  AVFormatContext* ic = *input;
  *countBeforeProbe = ic->nb_streams;
  // What the header stated, before anything here compares it.
  for (unsigned i = 0; i < ic->nb_streams; ++i) FfmCheckCodecEnums(ic->streams[i]->codecpar);
  const bool ts = ic->iformat && ic->iformat->name && !std::strcmp(ic->iformat->name, "mpegts");
  std::vector<AVDictionary*> options(ic->nb_streams, nullptr);
  bool keyframesOnly = false;
  for (unsigned i = 0; ts && i < ic->nb_streams; ++i) {
    if (!IsH264Video(ic->streams[i])) continue;
    if (av_dict_set(&options[i], "skip_frame", "nokey", 0) < 0) {
      keyframesOnly = false;
      break;
    }
    keyframesOnly = true;
  }
  const unsigned optionCount = static_cast<unsigned>(options.size());
  // Options left over from a keyframes-only set-up that failed part way.
  if (!keyframesOnly)
    for (AVDictionary*& d : options) av_dict_free(&d);
  const bool light = SetLightProbeDecoding(&options, ic);
  std::vector<AVRational> tickRates;
  const unsigned fromParamSets = SetParamSetAnswers(&options, ic, ts, &tickRates);
  FfmMatroskaProbePlan matroska;
  const bool planned = !ts && PlanMatroskaParamSetProbe(ic, path, &options, &matroska);
  FfmAsfProbePlan asf;
  const bool asfPlanned = !ts && !planned && PlanAsfProbe(ic, &options, &asf);
  if (kept)
    PresetKeptFrameRates(ic, *kept);
  else
    CountFullStreamInfoSearch();
  if (asfPlanned && !kept && ratesFromTimes) PresetAsfFrameRates(ic, &asf);
  int rc = avformat_find_stream_info(
      ic, keyframesOnly || light || fromParamSets || planned || asfPlanned ? options.data() : nullptr);
  for (AVDictionary*& d : options) av_dict_free(&d);
  if (planned && rc >= 0 && !FinishMatroskaParamSetProbe(ic, matroska)) return ProbeAgainInFull(input, path, countBeforeProbe);
  if (asfPlanned && !FinishAsfProbe(ic, asf) && rc >= 0) return ProbeAgainInFull(input, path, countBeforeProbe);
  // What the probe's decoders found in the bitstreams.
  for (unsigned i = 0; i < ic->nb_streams; ++i) FfmCheckCodecEnums(ic->streams[i]->codecpar);
  if (rc < 0) {
    // The probe without the kept answers decides.
    if (kept && differs) *differs = true;
    return rc;
  }
  bool probeAgain = false;
  if (keyframesOnly) {
    g_keyframeProbes.fetch_add(1);
    // Streams the probe found on its way were decoded in full.
    bool answered = true;
    for (unsigned i = 0; answered && i < std::min(optionCount, ic->nb_streams); ++i) {
      const AVStream* st = ic->streams[i];
      if (IsH264Video(st) && !AnsweredByKeyframes(st->codecpar)) answered = false;
    }
    if (!answered) {
      g_keyframeProbesRedone.fetch_add(1);
      probeAgain = true;
    }
  }
  // An answered H.264 stream too short for the probe to time its pictures
  // by their packets (a single one) gets the rate of its codec context,
  // which the parameter set's clock sets: a frame is two of its ticks once
  // the decoder is open, but the decoder of an answered stream opens only
  // for its first packet, after libavformat has timed it, and the stream
  // then shows the tick rate as its frame rate (50 for 25 pictures a
  // second) and a picture half as long. A probe that decodes opens the
  // decoder first: the file is probed that way.
  for (unsigned i = 0; !probeAgain && i < std::min<size_t>(tickRates.size(), ic->nb_streams); ++i) {
    const AVStream* st = ic->streams[i];
    probeAgain =
        tickRates[i].num > 0 && st->avg_frame_rate.num == 0 && av_cmp_q(st->r_frame_rate, tickRates[i]) == 0;
  }
  if (kept && (probeAgain || !MatchKeptProbe(ic, *kept))) {
    if (differs) *differs = true;
    return rc;
  }
  if (!probeAgain) {
    g_paramSetStreams.fetch_add(fromParamSets);
    if (keepable) *keepable = !kept;
    return rc;
  }
  return ProbeAgainInFull(input, path, countBeforeProbe);
}

}  // namespace ffminput

uint64_t FfmKeyframeProbeCount() { return g_keyframeProbes.load(); }
uint64_t FfmLightProbeStreamCount() { return g_lightProbeStreams.load(); }
uint64_t FfmParamSetAnsweredStreamCount() { return g_paramSetStreams.load(); }
void FfmSetLightProbeDecoding(bool on) { g_lightProbeDecoding.store(on); }
uint64_t FfmKeyframeProbeRedoneCount() { return g_keyframeProbesRedone.load(); }

}  // namespace orv
