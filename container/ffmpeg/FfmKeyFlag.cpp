// The keyframe flag tested against the bitstream, the stream headers the
// bitstream parsers need, and the MPEG video keyframe test the key searches
// use. The demuxers' keyframe flags are not to be trusted for H.264 (recovery
// points), H.265 and VC-1; the engine asks the bitstream parsers instead.

#include "container/ffmpeg/FFMpegFmt.h"

#include "bitstream/ParamSetTable.h"
#include "container/ffmpeg/FfmFixups.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace orv {

uint32_t FfmCodecFourCC(const AVCodecParameters* codec) {
  if (!codec) return 0;
  switch (codec->codec_id) {
    case AV_CODEC_ID_MPEG4: return MakeFourCC('X', 'V', 'I', 'D');
    case AV_CODEC_ID_MSMPEG4V1: return MakeFourCC('M', 'P', '4', '1');
    case AV_CODEC_ID_MSMPEG4V2: return MakeFourCC('M', 'P', '4', '2');
    case AV_CODEC_ID_MSMPEG4V3: return MakeFourCC('M', 'P', '4', '3');
    case AV_CODEC_ID_WMV1: return MakeFourCC('W', 'M', 'V', '1');
    case AV_CODEC_ID_WMV2: return MakeFourCC('W', 'M', 'V', '2');
    case AV_CODEC_ID_WMV3: return MakeFourCC('W', 'M', 'V', '3');
    case AV_CODEC_ID_VC1: return MakeFourCC('W', 'V', 'C', '1');
    case AV_CODEC_ID_H264: return MakeFourCC('H', '2', '6', '4');
    case AV_CODEC_ID_HEVC: return MakeFourCC('H', '2', '6', '5');
    case AV_CODEC_ID_VP3: return MakeFourCC('V', 'P', '3', '0');
    case AV_CODEC_ID_THEORA: return MakeFourCC('t', 'h', 'e', 'o');
    case AV_CODEC_ID_VP5: return MakeFourCC('V', 'P', '5', '0');
    case AV_CODEC_ID_VP6:
      return codec->codec_tag == MakeFourCC('V', 'P', '6', '0') ? codec->codec_tag : MakeFourCC('V', 'P', '6', '1');
    case AV_CODEC_ID_VP6F: return MakeFourCC('V', 'P', '6', 'F');
    default: return codec->codec_tag;
  }
}

int FfmPictureTypeCode(int type) { return type >= 1 && type <= 7 ? type : 0; }

void SFFMpegFmtClass::ParseStreamHeaders() {
  const BitstreamLogCallback log = LogSink();
  for (int i = 0; i < InStreamCount; ++i) {
    const AVCodecParameters* par = InStreams[i].Stream->codecpar;
    BitstreamParseHeader(FfmCodecFourCC(par), par->extradata, par->extradata_size, &InStreams[i].BitstreamHeader,
                         true, log);
  }
}

namespace {

constexpr int64_t kProbeLimitUs = 40000000;

// Replaces a stream's private data by size bytes (zeroed, 32 spare bytes);
// the copy is filled by the caller. Null when out of memory (old data kept).
uint8_t* NewExtradata(AVCodecParameters* par, int size) {
  if (size < 0) return nullptr;
  uint8_t* data = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + 32));
  if (!data) return nullptr;
  av_freep(&par->extradata);
  par->extradata = data;
  par->extradata_size = size;
  return data;
}

bool BeyondProbeLimit(const AVFormatContext* input, const AVStream* st, const AVPacket* pkt) {
  int64_t t = FfmPacketTimeUs(st, pkt);
  if (t == AV_NOPTS_VALUE) return false;
  if (input->start_time != AV_NOPTS_VALUE) t -= input->start_time;
  return t > kProbeLimitUs;
}

}  // namespace

// Streams from transport streams often come without the parameter sets in
// their private data; the first packet that carries them supplies them.
void SFFMpegFmtClass::ProbeH264ParamSetsFromPackets() {
  if (!SnapCutToKeyframe || !Input) return;
  const BitstreamLogCallback log = LogSink();
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  for (int i = 0; i < InStreamCount; ++i) {
    AVStream* st = InStreams[i].Stream;
    AVCodecParameters* par = st->codecpar;
    if (st->discard == AVDISCARD_ALL || par->codec_id != AV_CODEC_ID_H264 || par->extradata_size > 4) continue;
    if (SeekToStart(Input, -1, AVSEEK_FLAG_BACKWARD) < 0) break;
    ParamSetTable table;
    InitParamSetTable(table);
    bool done = false;
    while (!done && av_read_frame(Input, pkt) >= 0) {
      if (pkt->stream_index == i) {
        if (BeyondProbeLimit(Input, st, pkt)) {
          done = true;
        } else {
          // The span from the packet start to the end of its last parameter set.
          int32_t n = 0;
          if (H264ParseParamSets(pkt->data, pkt->size, nullptr, table, log)) {
            H264CopyParamSetSpan(table, nullptr, 0, &n, log);
            if (n > 0 && n <= pkt->size) {
              if (uint8_t* data = NewExtradata(par, n)) {
                int32_t written = 0;
                H264CopyParamSetSpan(table, data, n, &written, log);
                BitstreamParseHeader(FfmCodecFourCC(par), par->extradata, par->extradata_size,
                                     &InStreams[i].BitstreamHeader, true, log);
                done = true;
              }
            }
          }
          FreeParamSetTable(table);
        }
      }
      av_packet_unref(pkt);
    }
    FreeParamSetTable(table);
  }
  av_packet_free(&pkt);
}

// AAC from ADTS streams: the AudioSpecificConfig an output header needs.
void SFFMpegFmtClass::ProbeAacConfigFromAdts() {
  if (!SnapCutToKeyframe || !Input) return;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  for (int i = 0; i < InStreamCount; ++i) {
    AVStream* st = InStreams[i].Stream;
    AVCodecParameters* par = st->codecpar;
    if (st->discard == AVDISCARD_ALL || par->codec_id != AV_CODEC_ID_AAC || par->extradata_size > 1) continue;
    if (SeekToStart(Input, i, AVSEEK_FLAG_BACKWARD) < 0) break;
    // Only this stream's packets are looked at: the others are left unread
    // meanwhile (a picture stream would otherwise be parsed frame by frame up
    // to the first sound), and taken back before anything reads them again.
    std::vector<AVDiscard> discards(Input->nb_streams);
    for (unsigned k = 0; k < Input->nb_streams; ++k) {
      discards[k] = Input->streams[k]->discard;
      if (int(k) != i) Input->streams[k]->discard = AVDISCARD_ALL;
    }
    bool done = false;
    while (!done && av_read_frame(Input, pkt) >= 0) {
      if (pkt->stream_index == i) {
        if (BeyondProbeLimit(Input, st, pkt)) {
          done = true;
        } else if (pkt->size > 3 && pkt->data[0] == 0xFF && pkt->data[1] >= 0xF0) {
          const uint8_t* b = pkt->data;
          const int objectType = (b[2] >> 6) + 1;
          const int f = (b[2] >> 2) & 0x0F;
          const int c = ((b[2] & 1) << 2) | (b[3] >> 6);
          if (uint8_t* data = NewExtradata(par, 2)) {
            data[0] = static_cast<uint8_t>((objectType << 3) | (f >> 1));
            data[1] = static_cast<uint8_t>(((f & 1) << 7) | (c << 3));
          }
          done = true;
        }
      }
      av_packet_unref(pkt);
    }
    for (unsigned k = 0; k < Input->nb_streams && k < discards.size(); ++k) Input->streams[k]->discard = discards[k];
  }
  av_packet_free(&pkt);
}

// SVQ3 private data from some containers starts with bytes before the
// codec's own header atoms; they are dropped.
void SFFMpegFmtClass::TrimSvq3Extradata() {
  if (InputMp4) return;
  for (int i = 0; i < InStreamCount; ++i) {
    AVStream* st = InStreams[i].Stream;
    AVCodecParameters* par = st->codecpar;
    if (st->discard == AVDISCARD_ALL || par->codec_id != AV_CODEC_ID_SVQ3 || par->extradata_size < 10) continue;
    const uint8_t* d = par->extradata;
    int j = -1;
    for (int k = 0; k < par->extradata_size - 4; ++k) {
      if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 0 && (d[k + 3] == 0x15 || d[k + 3] == 0x0F)) {
        j = k;
        break;
      }
    }
    if (j <= 0) continue;
    const int n = par->extradata_size - j;
    uint8_t* data = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(n) + 32));
    if (!data) continue;
    std::memcpy(data, d + j, static_cast<size_t>(n));
    av_freep(&par->extradata);
    par->extradata = data;
    par->extradata_size = n;
  }
}

// QDM2 private data padded with empty atoms keeps only one of them.
void SFFMpegFmtClass::TrimQdm2Extradata() {
  for (int i = 0; i < InStreamCount; ++i) {
    AVStream* st = InStreams[i].Stream;
    AVCodecParameters* par = st->codecpar;
    if (st->discard == AVDISCARD_ALL || par->codec_id != AV_CODEC_ID_QDM2 || par->extradata_size < 10) continue;
    const int trim = FfmQdm2EmptyAtomTrim(par->extradata, par->extradata_size);
    if (trim > 0 && trim < par->extradata_size) par->extradata_size -= trim;
  }
}

int FfmQdm2EmptyAtomTrim(const uint8_t* data, int size) {
  static const uint8_t kTwoEmpty[16] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0};
  if (!data || size < 16) return 0;
  int count = 0;
  for (int pos = size - 16; pos >= 0 && std::memcmp(data + pos, kTwoEmpty, 16) == 0; pos -= 8) count += 8;
  return count;
}

void SFFMpegFmtClass::FixPacketKeyFlag(FfmInStream* stream, AVPacket* packet) {
  if (!stream || !packet || !stream->Stream) return;
  const AVCodecParameters* par = stream->Stream->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) return;
  switch (par->codec_id) {
    case AV_CODEC_ID_H264: RepairKeyFlag(stream, packet, MakeFourCC('H', '2', '6', '4')); break;
    case AV_CODEC_ID_HEVC: RepairKeyFlag(stream, packet, MakeFourCC('H', '2', '6', '5')); break;
    case AV_CODEC_ID_VC1: RepairKeyFlag(stream, packet, MakeFourCC('W', 'V', 'C', '1')); break;
    case AV_CODEC_ID_WMV3: RepairKeyFlag(stream, packet, MakeFourCC('W', 'M', 'V', '3')); break;
    default: break;
  }
}

void SFFMpegFmtClass::RepairKeyFlag(FfmInStream* stream, AVPacket* packet, uint32_t fourcc) {
  if (!packet->data || packet->size <= 0) return;
  BitstreamHeaderInfo* header =
      packet->stream_index >= 0 && packet->stream_index < InStreamCount ? &InStreams[packet->stream_index].BitstreamHeader
                                                                        : nullptr;
  int32_t key = 0;
  int32_t strict = 0;
  const int type = FfmPictureTypeCode(BitstreamAnalyzeFrameEx(fourcc, packet->data, std::min(packet->size, 530),
                                                              packet->size, header, &key, &strict, LogSink()));
  const bool avc = fourcc == MakeFourCC('H', '2', '6', '4') || fourcc == MakeFourCC('H', '2', '6', '5');
  if (avc && key) {
    const int64_t t = FfmPacketTimeUs(stream->Stream, packet);
    if (t != AV_NOPTS_VALUE) {
      // A recovery point right after a strict keyframe belongs to its group.
      if (!strict && stream->SeekMarkStrict && t - stream->SeekMarkUs < kRecoveryPointGapUs) {
        key = 0;
        packet->flags &= ~AV_PKT_FLAG_KEY;
      }
      stream->SeekMarkUs = t;
    }
    stream->SeekMarkStrict = strict ? 1 : 0;
  }
  if (packet->flags & AV_PKT_FLAG_KEY) {
    bool applies = false;
    if (fourcc == MakeFourCC('H', '2', '6', '4'))
      applies = OutMpegFamily && type != 0;
    else if (fourcc == MakeFourCC('H', '2', '6', '5'))
      applies = OutMpegFamily || (header && header->trailingPicture);
    else
      applies = type != 0;
    if (applies && !key) packet->flags &= ~AV_PKT_FLAG_KEY;
  } else if (key) {
    packet->flags |= AV_PKT_FLAG_KEY;
  }
}

uint32_t FindMpegVideoStartCode(const uint8_t* data, int size) {
  if (!data || size <= 6) return 0;
  for (int i = 0; i + 7 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t c = data[i + 3];
    if (c == 0x00 || c == 0xB3 || c == 0xB8) return 0x100u | c;
  }
  return 0;
}

// Marks the MPEG-1/2 video streams, whose keyframe packets must begin with a
// picture, sequence or GOP start code to count, and probes each of them.
void SFFMpegFmtClass::ScanMpegVideoStreams(AVFormatContext* input) {
  MpegVideoPresent = 0;
  for (int i = 0; i < InStreamCount; ++i) {
    const AVStream* st = InStreams[i].Stream;
    const AVCodecID id = st->codecpar->codec_id;
    if (st->discard == AVDISCARD_ALL || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (id != AV_CODEC_ID_MPEG1VIDEO && id != AV_CODEC_ID_MPEG2VIDEO) continue;
    MpegVideoPresent = 1;
    InStreams[i].IsMpegVideo = 1;
    if (input) ProbeMpegVideoStream(input, &InStreams[i]);
  }
}

int MpegPictureType(const uint8_t* data, int size) {
  if (!data) return 0;
  for (int i = 0; i + 6 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0x00)
      return (data[i + 5] >> 3) & 7;
  }
  return 0;
}

// Keeps the stream's sequence and GOP headers for clips that start on a
// bare picture, and measures how far B-pictures reorder the stream.
void SFFMpegFmtClass::ProbeMpegVideoStream(AVFormatContext* input, FfmInStream* in) {
  if (!input || !in || !in->Stream) return;
  const int index = static_cast<int>(in->Stream->index);
  const AVRational tb = in->Stream->time_base;
  SeekToStart(input, -1, AVSEEK_FLAG_BACKWARD);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  int64_t lastDuration = 1;
  int count = 0;
  bool firstI = false;
  in->MpegReorderCount = 0;
  while (count < 100 && av_read_frame(input, pkt) >= 0) {
    if (pkt->stream_index != index) {
      av_packet_unref(pkt);
      continue;
    }
    ++count;
    if (in->SeqHeaderLen == 0 && FindMpegVideoStartCode(pkt->data, pkt->size) == 0x1B3)
      KeepMpegSequenceHeader(in, pkt->data, pkt->size);
    // A duration that cannot be real is left out of the estimates below.
    if (FfmPacketDurationUs(in->Stream, pkt) > 0) lastDuration = pkt->duration;
    const int type = MpegPictureType(pkt->data, pkt->size);
    bool stop = false;
    if (type == 1) {
      stop = firstI;
      firstI = true;
    } else if (firstI && type == 3) {
      int64_t d = FfmRescaleToUs(FfmPacketDurationUs(in->Stream, pkt) > 0 ? pkt->duration : lastDuration, tb);
      if (d == AV_NOPTS_VALUE) d = 40000;
      d = std::clamp<int64_t>(d, 8333, 100000);
      ++in->MpegReorderCount;
      in->MpegReorderDelayUs = static_cast<int32_t>((in->MpegReorderCount + 1) * d);
      in->MpegReorderDelay = static_cast<int32_t>(av_rescale_q(in->MpegReorderDelayUs, AVRational{1, 1000000}, tb));
    } else if (firstI && type != 0 && in->MpegReorderCount > 0) {
      stop = true;
    }
    av_packet_unref(pkt);
    if (stop) break;
  }
  av_packet_free(&pkt);
  // The tolerance saturates: a believable duration may still be billions of
  // ticks in a fine time base.
  int64_t tol = INT32_MAX;
  const int64_t factor = 2LL * std::max<int32_t>(in->MpegReorderCount, 1);
  if (lastDuration <= (INT32_MAX - 1) / factor) tol = factor * lastDuration + 1;
  in->MpegPtsTolerance = static_cast<int32_t>(std::min<int64_t>(tol, INT32_MAX));
  SeekToStart(input, -1, AVSEEK_FLAG_BACKWARD);
}

bool SFFMpegFmtClass::AcceptsMpegKeyPacket(int streamIndex, const AVPacket* packet) const {
  if (streamIndex < 0 || streamIndex >= InStreamCount || !InStreams[streamIndex].IsMpegVideo) return true;
  return packet && FindMpegVideoStartCode(packet->data, packet->size) != 0;
}

}  // namespace orv
