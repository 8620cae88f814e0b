// The probe of an ASF file's Windows Media video 7/8 and audio 1/2 streams
// without opening their decoders.

#include "container/ffmpeg/FfmInputInternal.h"

#include "container/ffmpeg/FfmMatroskaProbe.h"
#include "platform/asf/AsfLeadingObjects.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace orv {

namespace {

std::atomic<uint64_t> g_asfAnswered{0};
std::atomic<uint64_t> g_asfRedone{0};
std::atomic<bool> g_ratesFromTimes{true};
std::atomic<uint64_t> g_ratesFromTimesCount{0};

bool IsAsfInput(const AVFormatContext* ic) {
  return ic->iformat && ic->iformat->name && !std::strcmp(ic->iformat->name, "asf");
}

// The decoders of these codecs fix their output format as they open, from
// nothing the stream carries: planar 4:2:0 pictures and planar float sound.
// The probe opens them only to learn that format (the opening alone answers
// it; the picture decoder allocates its picture buffers on the way);
// everything else it reports comes from the header. Where the header leaves
// a decoder something to refuse, the decoders are opened as usual.

// A picture size the decoder takes as it is (it sets aside one whose planes
// could not be addressed, and reports none).
bool IsAnsweredVideo(const AVCodecParameters* par) {
  if (par->codec_type != AVMEDIA_TYPE_VIDEO ||
      (par->codec_id != AV_CODEC_ID_WMV1 && par->codec_id != AV_CODEC_ID_WMV2) || par->format >= 0 ||
      par->width <= 0 || par->height <= 0 || par->width > 16384 || par->height > 16384)
    return false;
  const int64_t w = (int64_t(par->width) + 15) & ~int64_t(15), h = (int64_t(par->height) + 15) & ~int64_t(15);
  return (8 * w + 1024) * (h + 128) < INT32_MAX;
}

// A sound format the decoder takes: at most two channels and 50 kHz, a
// block size up to 2 MiB, and a bit rate; one so high per sample that the
// decoder could not address a frame's bytes makes it refuse the stream (far
// above any real file's).
bool IsAnsweredAudio(const AVCodecParameters* par) {
  const int channels = par->ch_layout.nb_channels;
  return par->codec_type == AVMEDIA_TYPE_AUDIO &&
         (par->codec_id == AV_CODEC_ID_WMAV1 || par->codec_id == AV_CODEC_ID_WMAV2) && par->format < 0 &&
         par->sample_rate > 0 && par->sample_rate <= 50000 && channels >= 1 && channels <= 2 && par->bit_rate > 0 &&
         par->bit_rate < int64_t(64) * channels * par->sample_rate && par->block_align > 0 &&
         par->block_align <= (1 << 21);
}

// ---- the search's frame-rate estimate, worked out from packet times

// The search counts this many steps between a video stream's packets before
// it settles its rate, where the time base is as coarse as ASF's (1 ms).
constexpr int kRateSteps = 40;
// Its bounds where nothing else is set: bytes read, and the time a stream's
// packets may span.
constexpr int64_t kSearchSpanUs = 5000000;
// What this estimate allows itself of them, well inside: the search must
// end on its picture count, never on a bound.
constexpr int64_t kVideoSpanMs = 3000;
constexpr int64_t kSoundSpanMs = 3500;
constexpr double kSoundSeconds = 4.0;

// The standard rates the estimate tries, in 1/12012 units: 1/12 to 30 in
// twelfths, 31 to 60, 80, 120, 240 (each times 1000/1001), then 24, 30, 60,
// 12, 15 and 48 exactly.
constexpr int kStdRates = 30 * 12 + 30 + 3 + 6;
int StdRate(int i) {
  if (i < 30 * 12) return (i + 1) * 1001;
  i -= 30 * 12;
  if (i < 30) return (i + 31) * 1001 * 12;
  i -= 30;
  static constexpr int kHigh[] = {80, 120, 240};
  if (i < 3) return kHigh[i] * 1001 * 12;
  i -= 3;
  static constexpr int kExact[] = {24, 30, 60, 12, 15, 48};
  return kExact[i] * 1000 * 12;
}

AVRational Reduced(int64_t num, int64_t den) {
  const int64_t g = std::gcd(num, den);
  return AVRational{int(num / g), int(den / g)};
}

// The real and the average frame rate the search gives a video stream with
// time base 1/1000 whose packets it read carry the rising times `ms` (and
// no durations, no decoder being open): the real rate is the time base over
// the greatest common step (from the fourth step on) where that is above
// 2 ms, else the standard rate whose grid the times fit with the least
// variance of their distance to it (within 1 %, grids whose variance grew
// too large dropped every ten steps); the average rate is the real one
// where the mean step lies within 1 ms of its frame time. Same arithmetic,
// in the same order, as the search, so that every floating-point value
// comes out the same. False where the search leaves a rate unset.
bool EstimateRates(const std::vector<int64_t>& ms, AVRational* real, AVRational* average) {
  const double tb = 1 / double(1000);
  std::vector<double> err;  // [j][sum, squares][rate], where the variances are needed
  const auto at = [&](int j, int moment, int i) -> double& { return err[size_t((j * 2 + moment) * kStdRates + i)]; };
  // The greatest common step decides where it can: the variances are then
  // never looked at.
  int64_t count = 0, sum = 0, gcd = 0;
  for (size_t k = 1; k < ms.size(); ++k) {
    if (ms[k] <= ms[k - 1]) return false;
    ++count;
    sum += ms[k] - ms[k - 1];
    if (count > 3) gcd = std::gcd(gcd, ms[k] - ms[k - 1]);
  }
  const bool byStep = count > 15 && gcd > 2;
  if (!byStep) err.assign(size_t(4) * kStdRates, 0.0);
  count = 0;
  for (size_t k = 1; k < ms.size() && !byStep; ++k) {
    const int64_t ts = ms[k];
    const double dts = double(ts) * tb;
    for (int i = 0; i < kStdRates; ++i) {
      if (!(at(0, 1, i) < 1e10)) continue;
      const int rate = StdRate(i);
      const double sdts = dts * rate / (1001 * 12);
      for (int j = 0; j < 2; ++j) {
        const int64_t ticks = std::llrint(sdts + j * 0.5);
        const double error = sdts - ticks + j * 0.5;
        at(j, 0, i) += error;
        at(j, 1, i) += error * error;
      }
    }
    ++count;
    if (count % 10 == 0) {
      const int64_t n = count;
      for (int i = 0; i < kStdRates; ++i) {
        if (!(at(0, 1, i) < 1e10)) continue;
        const double a0 = at(0, 0, i) / n, error0 = at(0, 1, i) / n - a0 * a0;
        const double a1 = at(1, 0, i) / n, error1 = at(1, 1, i) / n - a1 * a1;
        if (error0 > 0.04 && error1 > 0.04) at(0, 1, i) = at(1, 1, i) = 2e10;
      }
    }
  }
  count = int64_t(ms.size()) - 1;
  AVRational r{0, 1};
  if (byStep) r = Reduced(1000, gcd);
  if (!r.num && count > 1) {
    int num = 0;
    double best = 0.01;
    for (int i = 0; i < kStdRates; ++i) {
      const int rate = StdRate(i);
      if (rate < 1001 * 12) continue;
      if (tb * double(sum) / double(count) < (1001 * 12.0 * 0.8) / rate) continue;
      for (int k = 0; k < 2; ++k) {
        const int64_t n = count;
        const double a = at(k, 0, i) / n;
        const double error = at(k, 1, i) / n - a * a;
        if (error < best && best > 0.000000001) {
          best = error;
          num = rate;
        }
      }
    }
    if (num && double(num) / (12 * 1001) < 1.01 * 1000.0) r = Reduced(num, 12 * 1001);
  }
  if (!r.num) return false;
  const double rate = double(r.num) / double(r.den);
  if (!(sum && count > 2 && std::fabs(1.0 / (rate * tb) - double(sum) / double(count)) <= 1.0)) return false;
  *real = r;
  *average = r;
  return true;
}

}  // namespace

namespace ffminput {

// Before avformat_find_stream_info on an opened ASF input whose every video
// and sound stream is of those codecs: fills in their formats and makes the
// probe's opening of their decoders fail, which the probe takes for streams
// it cannot decode and asks nothing more of. A video decoder is refused by
// its options (a decoder list that names no decoder). A sound decoder refused
// so would lose its channel count with its options, and the probe would read
// on to its bounds; the sound streams are handed a decoder of another codec
// instead, which fails to open before it takes any option. The packets the
// probe reads stay the same: it reads on until it has timed enough pictures,
// decoding or not (unless PresetAsfFrameRates has given it the rates it
// would find from them).
bool PlanAsfProbe(AVFormatContext* ic, std::vector<AVDictionary*>* options, FfmAsfProbePlan* plan) {
  if (!ParamSetAnswersOn() || !ic || !options || !plan || !IsAsfInput(ic) || ic->video_codec || ic->audio_codec ||
      ic->codec_whitelist || options->size() != ic->nb_streams)
    return false;
  bool any = false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !IsAnsweredVideo(par)) return false;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && !IsAnsweredAudio(par)) return false;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) return false;
    any = true;
  }
  // Any decoder of another codec that is sure to be there.
  const AVCodec* other = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
  if (!any || !other) return false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    AVDictionary*& opts = (*options)[i];
    if (av_dict_set(&opts, "skip_frame", "all", 0) < 0 || av_dict_set(&opts, "codec_whitelist", "none", 0) < 0) {
      for (AVDictionary*& d : *options) {
        av_dict_set(&d, "skip_frame", nullptr, 0);
        av_dict_set(&d, "codec_whitelist", nullptr, 0);
      }
      return false;
    }
  }
  plan->Streams.clear();
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVCodecParameters* par = ic->streams[i]->codecpar;
    plan->Streams.push_back({par->codec_type, par->width, par->height, par->sample_rate, par->ch_layout.nb_channels});
    par->format = par->codec_type == AVMEDIA_TYPE_VIDEO ? int(AV_PIX_FMT_YUV420P) : int(AV_SAMPLE_FMT_FLTP);
  }
  ic->audio_codec = other;
  g_asfAnswered.fetch_add(1);
  return true;
}

bool PresetAsfFrameRates(AVFormatContext* ic, FfmAsfProbePlan* plan) {
  if (!g_ratesFromTimes.load() || !ic || !plan || plan->Streams.size() != ic->nb_streams || ic->fps_probe_size >= 0 ||
      ic->max_analyze_duration != 0 || ic->probesize <= 0 || !ic->pb || !(ic->flags & AVFMT_FLAG_CUSTOM_IO) ||
      ic->pb->read_packet != ReadLocalFile || !ic->pb->opaque)
    return false;
  const auto* io = static_cast<const LocalFileIo*>(ic->pb->opaque);
  if (io->fd < 0 || !io->patches.empty()) return false;
  int video = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (st->time_base.num != 1 || st->time_base.den != 1000 || st->start_time != AV_NOPTS_VALUE) return false;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // One video stream: with two, the one that has its pictures first is
    // timed on over the other's.
    if (video >= 0 || st->r_frame_rate.num || st->avg_frame_rate.num) return false;
    video = int(i);
  }
  // Without a duration from the header (a file whose size is not the one its
  // header states, say) the search times the file by its bit rate, which it
  // leaves unknown once it has read a second picture of a stream that
  // states none: it must read the pictures itself then.
  bool statesDuration = ic->duration != AV_NOPTS_VALUE;
  for (unsigned i = 0; i < ic->nb_streams; ++i) statesDuration |= ic->streams[i]->duration != AV_NOPTS_VALUE;
  if (video < 0 || !statesDuration) return false;
  // The header's streams are the input's, in the same order.
  const int fd = ::fcntl(io->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  int videoNumber = -1;
  const auto enough = [&](const asf::LeadingObjects& o) {
    if (videoNumber < 0) {
      if (o.streams.size() != ic->nb_streams || o.streams[size_t(video)].number >= 128) return true;  // refused below
      videoNumber = o.streams[size_t(video)].number;
    }
    return o.completed[videoNumber] > uint32_t(kRateSteps);
  };
  asf::LeadingObjects lead;
  // The pictures must lie within the search's byte bound: no more is read.
  if (!asf::ReadLeadingObjects(fd, uint64_t(ic->probesize), enough, &lead) || lead.streams.size() != ic->nb_streams ||
      videoNumber < 0)
    return false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const asf::LeadingObjects::Stream& h = lead.streams[i];
    const AVMediaType type = ic->streams[i]->codecpar->codec_type;
    // Payload extensions may time a packet otherwise (its duration).
    if (h.extended || h.video != (type == AVMEDIA_TYPE_VIDEO) || h.audio != (type == AVMEDIA_TYPE_AUDIO)) return false;
    for (unsigned j = 0; j < i; ++j)
      if (lead.streams[j].number == h.number) return false;
  }
  // The demuxer times a packet by its object's time less the preroll.
  const auto timeOf = [&](const asf::LeadingObject& x) { return int64_t(x.presentationMs) - int64_t(lead.prerollMs); };
  // The pictures the search counts are the complete ones (the demuxer hands
  // an object on once its last bytes came); the reading stopped at the
  // packet that completed the last of them.
  std::vector<int64_t> pictures;
  uint64_t lastPacket = 0, doneAt = 0;
  for (const asf::LeadingObject& x : lead.objects) {
    if (x.stream != videoNumber || !x.complete || pictures.size() > size_t(kRateSteps)) continue;
    pictures.push_back(timeOf(x));
    lastPacket = x.packet;
    doneAt = x.lastPacket;
  }
  if (pictures.size() != size_t(kRateSteps + 1) || pictures.front() < 0 || pictures.back() >= INT32_MAX ||
      pictures.back() - pictures.front() > kVideoSpanMs)
    return false;
  // Every other stream has its first packet well before the last picture
  // (the search stops only once each stream has one), within the bounds.
  std::vector<int64_t> first(ic->nb_streams, AV_NOPTS_VALUE), lastTime(ic->nb_streams, AV_NOPTS_VALUE);
  std::vector<double> seconds(ic->nb_streams, 0.0);
  int64_t bytes = 0;
  for (const asf::LeadingObject& x : lead.objects) {
    // What the packets up to the last picture's end hold may be read too.
    if (x.packet > doneAt) break;
    unsigned i = 0;
    while (i < ic->nb_streams && lead.streams[i].number != x.stream) ++i;
    if (i == ic->nb_streams) return false;  // a stream the header does not name
    const int64_t t = timeOf(x);
    if (t < 0 || t >= INT32_MAX) return false;
    bytes += x.size;
    if (first[i] == AV_NOPTS_VALUE) {
      first[i] = t;
      if (int(i) != video && (!x.complete || x.lastPacket + 2 > lastPacket || x.size > lead.packetSize)) return false;
    }
    if (lastTime[i] != AV_NOPTS_VALUE && t < lastTime[i] && int(i) != video) return false;
    lastTime[i] = t;
    if (int(i) != video) {
      const int64_t rate = ic->streams[i]->codecpar->bit_rate;
      if (rate <= 0) return false;
      seconds[i] += double(x.size) * 8.0 / double(rate);
    }
  }
  if (bytes >= ic->probesize) return false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    if (first[i] == AV_NOPTS_VALUE) return false;
    if (int(i) == video) continue;
    if (lastTime[i] - first[i] > kSoundSpanMs || seconds[i] > kSoundSeconds) return false;
  }
  static_assert(kVideoSpanMs * 1000 < kSearchSpanUs && kSoundSpanMs * 1000 < kSearchSpanUs);
  AVRational real{0, 1}, average{0, 1};
  if (!EstimateRates(pictures, &real, &average)) return false;
  AVStream* st = ic->streams[video];
  st->r_frame_rate = real;
  st->avg_frame_rate = average;
  plan->RatesPreset = true;
  plan->VideoIndex = video;
  plan->RealRate = real;
  plan->AverageRate = average;
  plan->FirstTimes = first;
  g_ratesFromTimesCount.fetch_add(1);
  return true;
}

// After the probe planned so: the forced sound decoder is taken back, and the
// probe must have found every stream as the header described it (a probe
// that opened a decoder after all, or a stream that appeared while it read,
// may have changed them); false otherwise.
bool FinishAsfProbe(AVFormatContext* ic, const FfmAsfProbePlan& plan) {
  ic->audio_codec = nullptr;
  bool ok = ic->nb_streams == plan.Streams.size();
  for (unsigned i = 0; ok && i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    const FfmAsfProbePlan::Stream& s = plan.Streams[i];
    const int format = s.Type == AVMEDIA_TYPE_VIDEO ? int(AV_PIX_FMT_YUV420P) : int(AV_SAMPLE_FMT_FLTP);
    ok = par->codec_type == s.Type && par->format == format && par->width == s.Width && par->height == s.Height &&
         par->sample_rate == s.SampleRate && par->ch_layout.nb_channels == s.Channels;
  }
  // Rates worked out from the packets' times: the search must have found
  // every stream's first packet where they were read from, and left the
  // rates as they were given.
  if (ok && plan.RatesPreset) {
    ok = plan.FirstTimes.size() == ic->nb_streams && plan.VideoIndex >= 0 &&
         unsigned(plan.VideoIndex) < ic->nb_streams &&
         !av_cmp_q(ic->streams[plan.VideoIndex]->r_frame_rate, plan.RealRate) &&
         !av_cmp_q(ic->streams[plan.VideoIndex]->avg_frame_rate, plan.AverageRate);
    for (unsigned i = 0; ok && i < ic->nb_streams; ++i) ok = ic->streams[i]->start_time == plan.FirstTimes[i];
  }
  if (!ok) g_asfRedone.fetch_add(1);
  return ok;
}

}  // namespace ffminput

uint64_t FfmAsfAnsweredProbeCount() { return g_asfAnswered.load(); }
uint64_t FfmAsfProbeRedoneCount() { return g_asfRedone.load(); }
void FfmSetAsfRatesFromTimes(bool on) { g_ratesFromTimes.store(on); }
uint64_t FfmAsfRatesFromTimesCount() { return g_ratesFromTimesCount.load(); }

}  // namespace orv
