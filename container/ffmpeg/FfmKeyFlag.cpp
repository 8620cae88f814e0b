// The keyframe flag tested against the bitstream, the stream headers the
// bitstream parsers need, and the MPEG video keyframe test the key searches
// use. The demuxers' keyframe flags are not to be trusted for H.264 (recovery
// points), H.265 and VC-1; the engine asks the bitstream parsers instead.

#include "container/ffmpeg/FFMpegFmt.h"

#include <algorithm>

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

// The packet probes and private-data trims serve the copy: they fill in or
// clean up codec private data that an output header needs. Reading a file
// needs none of them.
void SFFMpegFmtClass::ProbeH264ParamSetsFromPackets() {}
void SFFMpegFmtClass::ProbeAacConfigFromAdts() {}
void SFFMpegFmtClass::TrimSvq3Extradata() {}
void SFFMpegFmtClass::TrimQdm2Extradata() {}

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

void SFFMpegFmtClass::ScanMpegVideoStreams(AVFormatContext*) {
  MpegVideoPresent = 0;
  for (int i = 0; i < InStreamCount; ++i) {
    const AVStream* st = InStreams[i].Stream;
    const AVCodecID id = st->codecpar->codec_id;
    if (st->discard == AVDISCARD_ALL || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (id != AV_CODEC_ID_MPEG1VIDEO && id != AV_CODEC_ID_MPEG2VIDEO) continue;
    MpegVideoPresent = 1;
    InStreams[i].IsMpegVideo = 1;
  }
}

bool SFFMpegFmtClass::AcceptsMpegKeyPacket(int streamIndex, const AVPacket* packet) const {
  if (streamIndex < 0 || streamIndex >= InStreamCount || !InStreams[streamIndex].IsMpegVideo) return true;
  return packet && FindMpegVideoStartCode(packet->data, packet->size) != 0;
}

}  // namespace orv
