/*
 * Works out which containers a file's streams can be copied into, as a bit mask, and translates
 * between mask bits, container families and sub-types. ComputeProduceMask gathers the codec ids
 * from the FFmpeg description of a file and passes them to BuildProduceMask, which tests them
 * against a codec list per container and then asks FFmpeg's muxers to confirm some of the bits.
 * The remaining functions answer questions about a single container or record and keep no state.
 */
#include "mediainfo/ProduceMask.h"

#include "mediainfo/MediaInfo.h"

#include <algorithm>
#include <initializer_list>

#include "container/ffmpeg/FFMpegFmt.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

namespace orv {

namespace {

using CodecList = std::initializer_list<AVCodecID>;

// The one list that excludes: a single codec from it rules Matroska out, while the lists below
// must contain each codec of the file.
const CodecList kMkvDeny = {AV_CODEC_ID_ATRAC3, AV_CODEC_ID_COOK, AV_CODEC_ID_RA_288, AV_CODEC_ID_SIPR,
                            AV_CODEC_ID_RV10,   AV_CODEC_ID_RV20, AV_CODEC_ID_RV30,   AV_CODEC_ID_RV40};
const CodecList kMovAllow = {AV_CODEC_ID_H264,  AV_CODEC_ID_HEVC, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3,
                             AV_CODEC_ID_DIRAC, AV_CODEC_ID_VC1,  AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC,
                             AV_CODEC_ID_MP3,   AV_CODEC_ID_SVQ3, AV_CODEC_ID_PNG,  AV_CODEC_ID_QDM2};
const CodecList kMp4Allow = {AV_CODEC_ID_H264,  AV_CODEC_ID_HEVC, AV_CODEC_ID_AC3,   AV_CODEC_ID_EAC3, AV_CODEC_ID_DIRAC,
                             AV_CODEC_ID_VC1,   AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_MP3};
const CodecList k3gpAllow = {AV_CODEC_ID_H263, AV_CODEC_ID_H264,   AV_CODEC_ID_MPEG4,
                             AV_CODEC_ID_AAC,  AV_CODEC_ID_AMR_NB, AV_CODEC_ID_AMR_WB};
const CodecList kM4vAllow = {AV_CODEC_ID_H264, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC, AV_CODEC_ID_AC3};
const CodecList kPsAllow = {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2,      AV_CODEC_ID_MP3,
                            AV_CODEC_ID_AC3,        AV_CODEC_ID_PCM_DVD,    AV_CODEC_ID_PCM_S16BE};
const CodecList kTsAllow = {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4,     AV_CODEC_ID_H264,     AV_CODEC_ID_HEVC,
                            AV_CODEC_ID_VC1,        AV_CODEC_ID_CAVS,      AV_CODEC_ID_DIRAC,    AV_CODEC_ID_MP2,
                            AV_CODEC_ID_MP3,        AV_CODEC_ID_AAC,       AV_CODEC_ID_AAC_LATM, AV_CODEC_ID_AC3,
                            AV_CODEC_ID_EAC3,       AV_CODEC_ID_TRUEHD,    AV_CODEC_ID_DTS,      AV_CODEC_ID_PCM_BLURAY,
                            AV_CODEC_ID_PCM_S16BE,  AV_CODEC_ID_PCM_S24BE};
const CodecList kWebmAllow = {AV_CODEC_ID_VP8, AV_CODEC_ID_VP9, AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS};

bool InList(const CodecList& list, uint32_t id) {
  return std::any_of(list.begin(), list.end(), [id](AVCodecID c) { return static_cast<uint32_t>(c) == id; });
}

// True for an empty range as well, so BuildProduceMask turns away a count of 0 before it gets
// here.
bool AllIn(const CodecList& list, const uint32_t* ids, int count) {
  return std::all_of(ids, ids + count, [&list](uint32_t id) { return InList(list, id); });
}

}  // namespace

// The answer is 0 without video or codecs. For H.264 with AAC the lists give MKV, MOV, MP4, 3GP,
// M4V and both transport stream bits; MPEG-PS fails on H.264 and WebM on both codecs. VP9 with
// Opus gets MKV and WebM only. The muxer check below can then take bits away but never adds one.
int32_t BuildProduceMask(bool hasVideo, const uint32_t* codecIds, int count) {
  if (!hasVideo || !codecIds || count <= 0) return 0;
  int32_t mask = 0;
  if (std::none_of(codecIds, codecIds + count, [](uint32_t id) { return InList(kMkvDeny, id); })) mask |= kProduceMkv;
  if (AllIn(kMovAllow, codecIds, count)) mask |= kProduceMov;
  if (AllIn(kMp4Allow, codecIds, count)) mask |= kProduceMp4;
  if (AllIn(k3gpAllow, codecIds, count)) mask |= kProduce3gp;
  if (AllIn(kM4vAllow, codecIds, count)) mask |= kProduceM4v;
  if (AllIn(kPsAllow, codecIds, count)) mask |= kProduceMpegPs;
  // Both transport stream kinds share one list, so their two bits are set or left out together.
  if (AllIn(kTsAllow, codecIds, count)) mask |= kProduceMpeg2Ts | kProduceBdavM2ts;
  if (AllIn(kWebmAllow, codecIds, count)) mask |= kProduceWebm;
  // A container whose writer refuses one of the codecs is no choice, however
  // the lists above read (Matroska takes far from every codec it is not
  // denied).
  static const struct {
    int32_t bit;
    const char* muxer;
  } kMuxers[] = {{kProduceMkv, "matroska"}, {kProduceMov, "mov"}, {kProduceMp4, "mp4"},
                 {kProduce3gp, "3gp"},      {kProduceM4v, "ipod"}, {kProduceWebm, "webm"}};
  // MPEG-PS and the two transport stream bits have no entry here; for them the lists alone decide.
  for (const auto& m : kMuxers) {
    if (!(mask & m.bit)) continue;
    const AVOutputFormat* format = av_guess_format(m.muxer, nullptr, nullptr);
    // FFmpeg answers null for a muxer it was built without; the bit then stays as the list set it.
    if (!format) continue;
    if (!std::all_of(codecIds, codecIds + count,
                     [format](uint32_t id) { return FfmMuxerCanHold(format, static_cast<AVCodecID>(id)); }))
      mask &= ~m.bit;
  }
  return mask;
}

int32_t BuildProduceMask(bool hasVideo, const std::vector<uint32_t>& codecIds) {
  return BuildProduceMask(hasVideo, codecIds.data(), static_cast<int>(codecIds.size()));
}

// Needs a record made by the FFmpeg prober, either info itself or its twin, because the lists hold
// FFmpeg codec ids. With neither, C_MT1 keeps its former value. The result goes into info even
// when the streams were read from the twin.
void ComputeProduceMask(KsMediaInfo* info) {
  if (!info) return;
  const KsMediaInfo* src = info->MediaL == kProberFFmpeg ? info : info->Twin.get();
  if (!src) return;
  bool hasVideo = false;
  std::vector<uint32_t> ids;
  for (const auto& s : src->Streams) {
    if (!s || s->Ignore) continue;
    if (s->Type == kStreamVideo) hasVideo = true;
    // Subtitle and other streams add no id, so they can't rule a container out. Ignored streams
    // were skipped above.
    if (s->Type == kStreamVideo || s->Type == kStreamAudio) ids.push_back(s->EffectiveCodecId);
  }
  info->C_MT1 = BuildProduceMask(hasVideo, ids);
  // MPEG-4 Part 2 video with B-frames in AVI is stored in decode order
  // without presentation times: the stream copy takes it into AVI only (the
  // file's own container, which the wizard offers besides the mask).
  if (src->MediaT == kFamilyAvi) {
    for (const auto& s : src->Streams) {
      // A delay above 0 means that pictures are reordered, which is how B-frames show. One such
      // stream clears the whole mask, whatever the other streams are.
      if (s && !s->Ignore && s->Type == kStreamVideo && s->CodecId == AV_CODEC_ID_MPEG4 && s->VideoDelay > 0)
        info->C_MT1 = 0;
    }
  }
}

// Expects exactly one bit. A combination of bits, or 0, matches no case and yields kFamilyNone
// with kSubTypeNone. Either output pointer may be null.
void ProduceMaskBitToContainer(int32_t bit, uint8_t* family, uint8_t* subType) {
  uint8_t f = kFamilyNone;
  uint8_t e = kSubTypeNone;
  switch (bit) {
    case kProduceMkv: f = kFamilyMatroska, e = kSubTypeMkv; break;
    case kProduceMov: f = kFamilyMp4, e = kSubTypeMov; break;
    case kProduceMp4: f = kFamilyMp4, e = kSubTypeMp4; break;
    case kProduce3gp: f = kFamilyMp4, e = kSubType3gp; break;
    case kProduceM4v: f = kFamilyMp4, e = kSubTypeM4v; break;
    case kProduceMpegPs: f = kFamilyMpegPs, e = kSubTypeNone; break;
    case kProduceMpeg2Ts: f = kFamilyMpegTs, e = kSubTypeMpeg2Ts; break;
    case kProduceBdavM2ts: f = kFamilyMpegTs, e = kSubTypeBdavM2ts; break;
    case kProduceWebm: f = kFamilyMatroska, e = kSubTypeWebm; break;
    default: break;
  }
  if (family) *family = f;
  if (subType) *subType = e;
}

// Gives the container the record itself stands for, with sub-types adjusted for output. On false,
// neither output is written; subType may be null, family may not.
bool GetProduceContainer(const KsMediaInfo* info, uint8_t* family, uint8_t* subType) {
  if (!info || !family) return false;
  uint8_t f = info->MediaT;
  uint8_t e = info->MediaE;
  // Both of these sub-types are answered as plain MP4; the family is passed on as it is.
  if (e == kSubTypeMp4ViaFFmpeg || e == kSubTypeMp4Other) e = kSubTypeMp4;
  // An Ogg file whose OggNative is 0 is answered as MKV, family and sub-type together, so that the
  // pair stays consistent.
  if (f == kFamilyOgg && info->OggNative == 0) {
    f = kFamilyMatroska;
    e = kSubTypeMkv;
  }
  *family = f;
  if (subType) *subType = e;
  return true;
}

// One MPEG-2 video stream of at most 720 by 576 is enough: 720 by 480 passes, 1280 by 720 fails on
// both sides. Only program streams qualify.
bool IsDvdSizeMpegPs(const KsMediaInfo* info) {
  if (!info || info->MediaT != kFamilyMpegPs) return false;
  for (const auto& s : info->Streams) {
    if (s && s->CodecId == AV_CODEC_ID_MPEG2VIDEO && s->Width <= 720 && s->Height <= 576) return true;
  }
  return false;
}

// Looks at the family alone, so MOV, 3GP and M4V pass as MP4, and WebM as Matroska.
bool IsMp4FlvMkvFamily(uint8_t family) {
  return family == kFamilyMp4 || family == kFamilyFlv || family == kFamilyMatroska;
}

}  // namespace orv
