// The probe of a Matroska file's H.264 video from its parameter sets (see the
// header for why the probe's reading is bounded and its start set after it).

#include "container/ffmpeg/FfmMatroskaProbe.h"

#include "bitstream/NalWalk.h"
#include "bitstream/ParamSetTable.h"
#include "container/ffmpeg/FFMpegFmt.h"

#include <atomic>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace orv {

namespace {

std::atomic<uint64_t> g_redone{0};

// libavformat trusts its decoding times for a stream that does not reorder
// once the probe's decoder has given this many pictures.
constexpr int kPicturesBeforeTrustingNoReorder = 7;
// The deepest reordering libavformat works decoding times out for.
constexpr int kMaxReorder = 16;
// The probe's own bounds when the input leaves them at 0: bytes of packets,
// and how far into a stream it reads.
constexpr int64_t kDefaultProbeBytes = 5000000;
constexpr int64_t kDefaultAnalyzeUs = 5 * int64_t(AV_TIME_BASE);
// A prefix longer than this in packets is not the head of an ordinary file.
constexpr int kMaxPrefixPackets = 4096;

// How many packets of the stream a decoding probe reads until it finds the
// stream's first decoding time: it decodes the first packet, after which it
// knows the reordering depth, and works out a decoding time once that many
// more presentation times are known than the depth (the first packet's does
// not count, it was read before the depth was known); a stream that does not
// reorder waits for seven decoded pictures.
int PacketsUntilFirstDecodingTime(int reorder) {
  return (reorder > 0 ? reorder + 1 : kPicturesBeforeTrustingNoReorder) + 1;
}

bool SameUnit(const nalwalk::UnitSpan& u, uint8_t* const* units, const int32_t* sizes, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (size_t(sizes[i]) == u.size && std::memcmp(units[i], u.data, u.size) == 0) return true;
  return false;
}

// Whether a packet the decoding probe decodes tells its decoder nothing the
// codec private data does not: its parameter sets are those of the private
// data, it carries no message that changes what the decoder reports (an
// alternative transfer), and no other kind of set or sequence end. The first
// packet must start a picture afresh (an IDR slice).
bool DecodedPacketAddsNothing(const AVPacket* pkt, int nalLengthSize, const ParamSetTable& sets, bool first) {
  std::vector<nalwalk::UnitSpan> units;
  if (!pkt->data || pkt->size <= 0 ||
      !nalwalk::SplitAccessUnit(pkt->data, size_t(pkt->size), true, nalLengthSize, &units) ||
      nalwalk::MayCarrySeiMessage(units, false, nalwalk::kAlternativeTransferSei))
    return false;
  bool idr = false;
  for (const nalwalk::UnitSpan& u : units) {
    if (u.size < 1) return false;
    const int type = u.data[0] & 0x1f;
    if (type == 5) idr = true;
    if (type == 7 && !SameUnit(u, sets.sps, sets.spsSize, sets.spsCount)) return false;
    if (type == 8 && !SameUnit(u, sets.pps, sets.ppsSize, sets.ppsCount)) return false;
    // Sequence and stream ends, sequence parameter set extensions, subset
    // sets and the units of other layers.
    if (type == 10 || type == 11 || type == 13 || type >= 14) return false;
  }
  return !first || idr;
}

// Reads the file's first packets as the probe will (a reader of its own) up
// to the `videoPackets`th packet of stream `video`, and answers whether the
// decoding probe surely reads that far: the file has that many, and their
// bytes and times stay well inside the probe's bounds. The packets the
// decoding probe decodes must add nothing to the parameter sets.
// *firstPts is the stream's first packet time.
bool ReadProbePrefix(const AVFormatContext* ic, const QString& path, int video, int videoPackets, int decoded,
                     const ParamSetTable& sets, int nalLengthSize, int64_t* firstPts) {
  // The input's format: the file is not probed for it again. Its packets as
  // the demuxer gives them: a parser would only add key flags (the first
  // packet must be a key to the demuxer) and leave times and sizes as they are.
  AVFormatContext* reader = nullptr;
  if (FfmOpenLocalInput(&reader, path, ic->iformat) < 0 || !reader) return false;
  reader->flags |= AVFMT_FLAG_NOPARSE;
  bool ok = reader->nb_streams == ic->nb_streams && reader->streams[video]->codecpar->codec_id == AV_CODEC_ID_H264;
  const int64_t byteBound = ic->probesize > 0 ? ic->probesize : kDefaultProbeBytes;
  const int64_t timeBound = ic->max_analyze_duration > 0 ? ic->max_analyze_duration : kDefaultAnalyzeUs;
  std::vector<int64_t> spanUs(reader->nb_streams, 0);
  const AVStream* vst = reader->streams[video];
  int64_t bytes = 0;
  int seen = 0;
  AVPacket* pkt = av_packet_alloc();
  ok = ok && pkt;
  for (int n = 0; ok && seen < videoPackets; ++n) {
    if (n >= kMaxPrefixPackets || av_read_frame(reader, pkt) < 0) {
      ok = false;  // the end of the file, or no head of an ordinary file
      break;
    }
    const int idx = pkt->stream_index;
    if (idx < 0 || unsigned(idx) >= reader->nb_streams) {
      ok = false;
    } else {
      const AVStream* st = reader->streams[idx];
      if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) bytes += pkt->size;
      if (pkt->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
        spanUs[idx] += av_rescale_q(pkt->duration, st->time_base, AV_TIME_BASE_Q);
      ok = 2 * bytes < byteBound && 2 * spanUs[idx] < timeBound;
      if (ok && idx == video) {
        const int k = seen++;
        ok = pkt->pts != AV_NOPTS_VALUE && (k > 0 || (pkt->flags & AV_PKT_FLAG_KEY)) &&
             (k >= decoded || DecodedPacketAddsNothing(pkt, nalLengthSize, sets, k == 0)) &&
             2 * av_rescale_q(seen, av_inv_q(vst->avg_frame_rate), AV_TIME_BASE_Q) < timeBound;
        if (k == 0) *firstPts = pkt->pts;
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  FfmCloseInput(&reader);
  return ok;
}

// Whether the probe ended where the decoding probe would have, leaving the
// file's start as that one does.
bool EndsAsPlanned(const AVFormatContext* ic, const FfmMatroskaProbePlan& plan) {
  const AVStream* st = ic->streams[plan.Stream];
  // The parser saw nothing that changes the reordering depth.
  if (st->codecpar->video_delay != plan.Reorder) return false;
  // The decoding probe takes the file's start from all streams, the
  // pictures' first time among them; this one from the others. The same
  // where the pictures start no earlier than one of the sound streams that
  // set it, at a time the stream's time base states exactly (the stream's
  // start is filled in from the file's and taken back into it).
  if (ic->start_time == AV_NOPTS_VALUE) return false;
  bool fromSound = false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* s = ic->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->start_time != AV_NOPTS_VALUE &&
        av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q) == ic->start_time)
      fromSound = true;
  }
  const AVRational us = AV_TIME_BASE_Q;
  return fromSound && av_rescale_q(plan.FirstPts, st->time_base, us) >= ic->start_time &&
         av_rescale_q(av_rescale_q(ic->start_time, us, st->time_base), st->time_base, us) == ic->start_time;
}

}  // namespace

bool PlanMatroskaParamSetProbe(AVFormatContext* ic, const QString& path, std::vector<AVDictionary*>* options,
                               FfmMatroskaProbePlan* plan) {
  if (!ParamSetAnswersOn() || !ic || !ic->iformat || !ic->iformat->name || !options || !plan ||
      std::strncmp(ic->iformat->name, "matroska", 8) != 0)
    return false;
  // One picture stream (cover art aside) and sound: the file's start is then
  // that of its sound where the pictures do not start before it.
  int video = -1;
  bool sound = false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVMediaType kind = st->codecpar->codec_type;
    if (kind == AVMEDIA_TYPE_AUDIO) sound = true;
    if (kind != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    if (video >= 0) return false;
    video = int(i);
  }
  if (video < 0 || !sound || size_t(video) >= options->size()) return false;
  AVStream* st = ic->streams[video];
  AVCodecParameters* par = st->codecpar;
  // An avcC record; the demuxer states the frame rate (the track's default
  // duration, so the probe measures none) and the file's duration.
  if (par->codec_id != AV_CODEC_ID_H264 || !par->extradata || par->extradata_size < 7 || par->extradata[0] != 1 ||
      par->video_delay != 0 || st->r_frame_rate.num <= 0 || st->r_frame_rate.den <= 0 ||
      st->avg_frame_rate.num <= 0 || st->avg_frame_rate.den <= 0 || st->time_base.num <= 0 ||
      st->time_base.den <= 0 || ic->duration == AV_NOPTS_VALUE || ic->duration <= 0)
    return false;
  ParamSetTable sets;
  InitParamSetTable(sets);
  AVCodecParameters* answered = avcodec_parameters_alloc();
  bool ok = answered && H264ParseExtradata(par->extradata, par->extradata_size, sets) &&
            avcodec_parameters_copy(answered, par) >= 0 && AnswerH264FromParamSets(answered, sets) &&
            answered->video_delay >= 0 && answered->video_delay <= kMaxReorder;
  const int reorder = ok ? answered->video_delay : 0;
  const int packets = PacketsUntilFirstDecodingTime(reorder);
  const int decoded = reorder > 0 ? 1 : kPicturesBeforeTrustingNoReorder;
  int64_t firstPts = AV_NOPTS_VALUE;
  ok = ok && packets < ic->max_ts_probe &&
       ReadProbePrefix(ic, path, video, packets, decoded, sets, (par->extradata[4] & 3) + 1, &firstPts);
  FreeParamSetTable(sets);
  // The probe's decoder is not even opened: everything the probe would ask
  // of it is answered. A decoder list that names no decoder makes its
  // opening fail, which the probe takes for a stream it cannot decode and
  // asks nothing more of. (Told to leave every picture out besides.)
  // libavformat opens the decoders of the other streams as the probe starts,
  // with their own options, since their formats are unknown; this one, known
  // already, is opened on its first packet with the options of the stream
  // the probe still waits for, mostly this one. With others it opens and
  // decodes the first picture, and the probe ends as a decoding one, with
  // the same answers. (A sound decoder given these options would fail to
  // open and lose its channel layout, and the probe would read on to its
  // bounds: only one that could not be opened as the probe started is
  // opened again later, and it fails either way.)
  AVDictionary*& opts = (*options)[size_t(video)];
  ok = ok && av_dict_set(&opts, "skip_frame", "all", 0) >= 0 && av_dict_set(&opts, "codec_whitelist", "none", 0) >= 0;
  if (ok && avcodec_parameters_copy(par, answered) < 0) ok = false;
  if (!ok) {
    av_dict_set(&opts, "skip_frame", nullptr, 0);
    av_dict_set(&opts, "codec_whitelist", nullptr, 0);
  }
  avcodec_parameters_free(&answered);
  if (!ok) return false;
  plan->Stream = video;
  plan->Reorder = reorder;
  plan->FirstPts = firstPts;
  plan->DurationBefore = st->duration;
  plan->MaxTsProbeBefore = ic->max_ts_probe;
  // The stream counts as probed once the probe read as many of its packets as
  // the decoding probe reads until its first decoding time.
  ic->max_ts_probe = packets;
  CountParamSetAnsweredStream();
  return true;
}

uint64_t FfmMatroskaProbeRedoneCount() { return g_redone.load(); }

bool FinishMatroskaParamSetProbe(AVFormatContext* ic, const FfmMatroskaProbePlan& plan) {
  if (!ic || plan.Stream < 0 || unsigned(plan.Stream) >= ic->nb_streams) return false;
  ic->max_ts_probe = plan.MaxTsProbeBefore;
  if (!EndsAsPlanned(ic, plan)) {
    g_redone.fetch_add(1);
    return false;
  }
  AVStream* st = ic->streams[plan.Stream];
  // The decoding probe sets the stream's start from its first packet and then
  // leaves its duration as the demuxer gave it.
  st->start_time = plan.FirstPts;
  st->duration = plan.DurationBefore;
  return true;
}

}  // namespace orv
