// The probe of an ASF file's Windows Media video 7/8 and audio 1/2 streams
// without opening their decoders.

#include "container/ffmpeg/FfmInputInternal.h"

#include "container/ffmpeg/FfmMatroskaProbe.h"

#include <atomic>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace orv {

namespace {

std::atomic<uint64_t> g_asfAnswered{0};
std::atomic<uint64_t> g_asfRedone{0};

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
// decoding or not.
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
  if (!ok) g_asfRedone.fetch_add(1);
  return ok;
}

}  // namespace ffminput

uint64_t FfmAsfAnsweredProbeCount() { return g_asfAnswered.load(); }
uint64_t FfmAsfProbeRedoneCount() { return g_asfRedone.load(); }

}  // namespace orv
