// The choice, before a clip is copied, of whether its H.264/H.265 output
// streams carry the clip's own parameter sets in band: when any source of
// the run is set up otherwise than the output's header.

#include "container/ffmpeg/FFMpegFmt.h"

#include "bitstream/ParamSetTable.h"
#include "container/ffmpeg/FfmFixups.h"
#include "container/ffmpeg/FfmOutStream.h"

#include <algorithm>
#include <vector>

namespace orv {

namespace {

constexpr int64_t kNoTime = AV_NOPTS_VALUE;

bool IsSet(int64_t t) { return t != kNoTime; }

}  // namespace

namespace {

// How far into a file the parameter sets of a stream without private data
// are looked for.
constexpr int64_t kParamSetSearchUs = 40000000;
constexpr int kParamSetSearchPackets = 20000;

// Whether a video stream of ctx that `ours` names and that has no private
// data carries, in its first packet with parameter sets, sets other than
// the header's. A stream whose packets show none counts as set up alike.
template <typename Ours>
bool PacketParamSetsDiffer(AVFormatContext* ctx, const AVCodecParameters* header, const Ours& ours) {
  std::vector<char> open(ctx->nb_streams, 0);
  unsigned left = 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (ours(ctx->streams[i]->codecpar) && ctx->streams[i]->codecpar->extradata_size <= 0) {
      open[i] = 1;
      ++left;
    }
  }
  if (!left) return false;
  const bool h264 = header->codec_id == AV_CODEC_ID_H264;
  AVPacket* pkt = av_packet_alloc();
  AVCodecParameters* probe = avcodec_parameters_alloc();
  bool differ = false;
  int64_t firstUs = kNoTime;
  for (int n = 0; pkt && probe && left && !differ && n < kParamSetSearchPackets && av_read_frame(ctx, pkt) >= 0;
       ++n) {
    const int i = pkt->stream_index;
    if (i >= 0 && static_cast<unsigned>(i) < open.size() && open[i] && pkt->data && pkt->size > 0) {
      const int64_t t = FfmPacketTimeUs(ctx->streams[i], pkt);
      if (IsSet(t) && !IsSet(firstUs)) firstUs = t;
      ParamSetTable table;
      InitParamSetTable(table);
      const bool sets = h264 ? H264ParseParamSets(pkt->data, pkt->size, nullptr, table)
                             : H265ParseParamSets(pkt->data, pkt->size, nullptr, table);
      const bool found = sets && table.spsCount > 0 && table.ppsCount > 0;
      FreeParamSetTable(table);
      if (found) {
        // The packet stands in for the private data a probe would extract.
        probe->codec_type = AVMEDIA_TYPE_VIDEO;
        probe->codec_id = header->codec_id;
        probe->extradata = pkt->data;
        probe->extradata_size = pkt->size;
        differ = ParamSetsDiffer(header, probe);
        probe->extradata = nullptr;
        probe->extradata_size = 0;
        open[i] = 0;
        --left;
      } else if (IsSet(t) && IsSet(firstUs) && t - firstUs > kParamSetSearchUs) {
        open[i] = 0;
        --left;
      }
    }
    av_packet_unref(pkt);
  }
  avcodec_parameters_free(&probe);
  av_packet_free(&pkt);
  return differ;
}

// Whether a video stream (of those `pars` describes) that `ours` names holds
// parameter sets other than the header's, told from the streams' private
// data alone; false (no answer) when such a stream's private data lacks a
// sequence or a picture parameter set, which only its packets then tell.
template <typename Ours>
bool KnownParamSetsDiffer(const std::vector<const AVCodecParameters*>& pars, const AVCodecParameters* header,
                          const Ours& ours, bool* differ) {
  *differ = false;
  const bool h264 = header->codec_id == AV_CODEC_ID_H264;
  for (const AVCodecParameters* par : pars) {
    if (!ours(par)) continue;
    if (!par->extradata || par->extradata_size <= 0) return false;
    ParamSetTable table;
    InitParamSetTable(table);
    const bool sets = h264 ? H264ParseExtradata(par->extradata, par->extradata_size, table)
                           : H265ParseExtradata(par->extradata, par->extradata_size, table);
    const bool complete = sets && table.spsCount > 0 && table.ppsCount > 0;
    FreeParamSetTable(table);
    if (!complete) return false;
    if (ParamSetsDiffer(header, par)) *differ = true;
  }
  return true;
}

// Whether a video stream of `header`'s codec in any of the files other than
// `current` holds parameter sets other than the header's. Every video stream
// of that codec counts, so that a file's choice of stream never hides one;
// a file that cannot be read counts as set up alike (its clip fails later).
bool AnySourceDiffers(const AVCodecParameters* header, const std::vector<QString>& files, const QString& current) {
  std::vector<QString> seen{current};
  const auto ours = [&](const AVCodecParameters* par) {
    return par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == header->codec_id;
  };
  for (const QString& file : files) {
    if (std::find(seen.begin(), seen.end(), file) != seen.end()) continue;
    seen.push_back(file);
    // A file the clip list's probe left opened, or whose probe's answers are
    // kept, tells its sets from the private data that probe found, without
    // opening the file again.
    bool answered = false;
    bool parkedDiffer = false;
    const auto look = [&](const std::vector<const AVCodecParameters*>& pars) {
      answered = KnownParamSetsDiffer(pars, header, ours, &parkedDiffer);
    };
    if (!FfmLookAtParkedInput(file, [&look](const AVFormatContext* parked) {
          std::vector<const AVCodecParameters*> pars;
          for (unsigned i = 0; i < parked->nb_streams; ++i) pars.push_back(parked->streams[i]->codecpar);
          look(pars);
        }))
      FfmLookAtKeptProbe(file, look);
    if (answered) {
      if (parkedDiffer) return true;
      continue;
    }
    AVFormatContext* ctx = nullptr;
    if (FfmOpenLocalInput(&ctx, file) < 0) continue;
    bool differ = false;
    for (unsigned i = 0; i < ctx->nb_streams && !differ; ++i)
      differ = ours(ctx->streams[i]->codecpar) && ctx->streams[i]->codecpar->extradata_size > 0 &&
               ParamSetsDiffer(header, ctx->streams[i]->codecpar);
    // Private data that only the packets tell (transport streams): the first
    // packet of each such stream that carries parameter sets tells them,
    // without decoding the file as a full probe would.
    if (!differ) differ = PacketParamSetsDiffer(ctx, header, ours);
    FfmCloseInput(&ctx);
    if (differ) return true;
  }
  return false;
}

}  // namespace

void SFFMpegFmtClass::ChooseClipParamSets(bool newOutput) {
  for (auto& rec : OutStreams) {
    const AVCodecParameters* header = rec->Stream->codecpar;
    const bool nal = header->codec_type == AVMEDIA_TYPE_VIDEO &&
                     (header->codec_id == AV_CODEC_ID_H264 || header->codec_id == AV_CODEC_ID_HEVC);
    if (newOutput) {
      // The output's header holds the first clip's parameter sets. When any
      // clip of the run has others, every clip carries its own in band at
      // each key picture, the first one included: a decoder that saw
      // another clip's sets keeps them, also after a seek back.
      rec->ForeignParamSets = nal && AnySourceDiffers(header, JoinSources, InputPath);
    } else if (nal && rec->InStream && ParamSetsDiffer(header, rec->InStream->Stream->codecpar)) {
      // A clip the file list did not foresee (or no list): it and the clips
      // after it carry their own.
      rec->ForeignParamSets = 1;
    }
    rec->ClipParamSets = rec->ForeignParamSets;
  }
}

}  // namespace orv
