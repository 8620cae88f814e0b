#include "platform/dshow/gst/GstMediaTypes.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/gst/ParamSetPictureFormat.h"

namespace orv {

namespace {

struct VideoCodec {
  AVCodecID id;
  uint32_t fourcc;
};

const VideoCodec kVideoCodecs[] = {
    {AV_CODEC_ID_H264, MakeFourCC('A', 'V', 'C', '1')}, {AV_CODEC_ID_HEVC, MakeFourCC('H', 'V', 'C', '1')},
    {AV_CODEC_ID_MPEG4, MakeFourCC('M', 'P', '4', 'V')}, {AV_CODEC_ID_WMV1, MakeFourCC('W', 'M', 'V', '1')},
    {AV_CODEC_ID_WMV2, MakeFourCC('W', 'M', 'V', '2')}, {AV_CODEC_ID_WMV3, MakeFourCC('W', 'M', 'V', '3')},
    {AV_CODEC_ID_VC1, MakeFourCC('W', 'V', 'C', '1')},  {AV_CODEC_ID_MJPEG, MakeFourCC('M', 'J', 'P', 'G')},
    {AV_CODEC_ID_VP8, MakeFourCC('V', 'P', '8', '0')},  {AV_CODEC_ID_VP9, MakeFourCC('V', 'P', '9', '0')},
    {AV_CODEC_ID_MSMPEG4V1, MakeFourCC('M', 'P', '4', '1')}, {AV_CODEC_ID_MSMPEG4V2, MakeFourCC('M', 'P', '4', '2')},
    {AV_CODEC_ID_MSMPEG4V3, MakeFourCC('M', 'P', '4', '3')}, {AV_CODEC_ID_THEORA, MakeFourCC('T', 'H', 'E', 'O')},
    {AV_CODEC_ID_RV10, MakeFourCC('R', 'V', '1', '0')},  {AV_CODEC_ID_RV20, MakeFourCC('R', 'V', '2', '0')},
    {AV_CODEC_ID_RV30, MakeFourCC('R', 'V', '3', '0')},  {AV_CODEC_ID_RV40, MakeFourCC('R', 'V', '4', '0')},
    {AV_CODEC_ID_FLV1, MakeFourCC('F', 'L', 'V', '1')},  {AV_CODEC_ID_VP6F, MakeFourCC('V', 'P', '6', 'F')},
    {AV_CODEC_ID_VP6, MakeFourCC('V', 'P', '6', '2')},  {AV_CODEC_ID_H263, MakeFourCC('H', '2', '6', '3')},
    {AV_CODEC_ID_AV1, MakeFourCC('A', 'V', '0', '1')},  {AV_CODEC_ID_PRORES, MakeFourCC('a', 'p', 'c', 'n')},
    {AV_CODEC_ID_SVQ3, MakeFourCC('S', 'V', 'Q', '3')},
};

// The FourCCs the ProRes flavours go by; a file's own one is kept.
bool IsProResFourCC(uint32_t cc) {
  for (const char* n : {"apco", "apcs", "apcn", "apch", "ap4h", "ap4x"})
    if (cc == MakeFourCC(n[0], n[1], n[2], n[3])) return true;
  return false;
}

// Subtypes that are no FourCC of a wave format tag.
constexpr GUID kVorbisSubtype{0x8D2FD10B, 0x5841, 0x4A6B, {0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9}};
constexpr GUID kDvdLpcmSubtype{0xE06D8032, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
constexpr GUID kOpusSubtype = FourCCGuid(MakeFourCC('O', 'P', 'U', 'S'));
constexpr GUID kAlacSubtype = FourCCGuid(MakeFourCC('a', 'l', 'a', 'c'));
// Big-endian PCM, by the FourCCs MOV files name it with.
constexpr GUID kS16BeSubtype = FourCCGuid(MakeFourCC('t', 'w', 'o', 's'));
constexpr GUID kS24BeSubtype = FourCCGuid(MakeFourCC('i', 'n', '2', '4'));
constexpr GUID kS32BeSubtype = FourCCGuid(MakeFourCC('i', 'n', '3', '2'));
constexpr GUID kF32BeSubtype = FourCCGuid(MakeFourCC('f', 'l', '3', '2'));
constexpr GUID kF64BeSubtype = FourCCGuid(MakeFourCC('f', 'l', '6', '4'));
// Signed 8-bit PCM (the wave tag alone means unsigned samples at 8 bits).
constexpr GUID kS8Subtype = FourCCGuid(MakeFourCC('s', '8', ' ', ' '));
constexpr GUID kAmrNbSubtype = FourCCGuid(MakeFourCC('s', 'a', 'm', 'r'));
constexpr GUID kAmrWbSubtype = FourCCGuid(MakeFourCC('s', 'a', 'w', 'b'));
constexpr GUID kCookSubtype = FourCCGuid(MakeFourCC('c', 'o', 'o', 'k'));
constexpr GUID kSiprSubtype = FourCCGuid(MakeFourCC('s', 'i', 'p', 'r'));
constexpr GUID kTrueHdSubtype = FourCCGuid(MakeFourCC('T', 'R', 'H', 'D'));
constexpr GUID kMlpSubtype = FourCCGuid(MakeFourCC('M', 'L', 'P', ' '));
constexpr GUID kApeSubtype = FourCCGuid(MakeFourCC('A', 'P', 'E', ' '));
constexpr GUID kAdpcmImaQtSubtype = FourCCGuid(MakeFourCC('i', 'm', 'a', '4'));
constexpr GUID kAdpcmSwfSubtype = FourCCGuid(MakeFourCC('A', 'S', 'W', 'F'));

struct AudioCodec {
  AVCodecID id;
  uint16_t tag;  // wave format tag
  GUID subtype;  // GUID_NULL: the subtype of the tag
};

const AudioCodec kAudioCodecs[] = {
    {AV_CODEC_ID_AAC, 0x00FF, GUID_NULL},       {AV_CODEC_ID_MP3, 0x0055, GUID_NULL},
    {AV_CODEC_ID_MP2, 0x0050, GUID_NULL},       {AV_CODEC_ID_MP1, 0x0050, GUID_NULL},
    {AV_CODEC_ID_AC3, 0x2000, GUID_NULL},       {AV_CODEC_ID_EAC3, 0xEAC3, GUID_NULL},
    {AV_CODEC_ID_DTS, 0x2001, GUID_NULL},       {AV_CODEC_ID_WMAV1, 0x0160, GUID_NULL},
    {AV_CODEC_ID_WMAV2, 0x0161, GUID_NULL},     {AV_CODEC_ID_FLAC, 0xF1AC, GUID_NULL},
    {AV_CODEC_ID_PCM_S16LE, 0x0001, GUID_NULL}, {AV_CODEC_ID_PCM_U8, 0x0001, GUID_NULL},
    {AV_CODEC_ID_PCM_S24LE, 0x0001, GUID_NULL}, {AV_CODEC_ID_PCM_S32LE, 0x0001, GUID_NULL},
    {AV_CODEC_ID_PCM_F32LE, 0x0003, GUID_NULL}, {AV_CODEC_ID_PCM_F64LE, 0x0003, GUID_NULL},
    {AV_CODEC_ID_PCM_S16BE, 0x0001, kS16BeSubtype}, {AV_CODEC_ID_PCM_S24BE, 0x0001, kS24BeSubtype},
    {AV_CODEC_ID_PCM_S32BE, 0x0001, kS32BeSubtype}, {AV_CODEC_ID_PCM_F32BE, 0x0003, kF32BeSubtype},
    {AV_CODEC_ID_PCM_F64BE, 0x0003, kF64BeSubtype}, {AV_CODEC_ID_PCM_ALAW, 0x0006, GUID_NULL},
    {AV_CODEC_ID_PCM_MULAW, 0x0007, GUID_NULL}, {AV_CODEC_ID_PCM_DVD, 0x0001, kDvdLpcmSubtype},
    {AV_CODEC_ID_VORBIS, 0x566F, kVorbisSubtype}, {AV_CODEC_ID_OPUS, 0x704F, kOpusSubtype},
    {AV_CODEC_ID_ALAC, 0x6C61, kAlacSubtype},
    {AV_CODEC_ID_PCM_S8, 0x0001, kS8Subtype},   {AV_CODEC_ID_ADPCM_MS, 0x0002, GUID_NULL},
    {AV_CODEC_ID_ADPCM_YAMAHA, 0x0020, GUID_NULL},
    {AV_CODEC_ID_ADPCM_IMA_QT, 0x0011, kAdpcmImaQtSubtype}, {AV_CODEC_ID_ADPCM_SWF, 0x0011, kAdpcmSwfSubtype},
    {AV_CODEC_ID_AMR_NB, 0x7361, kAmrNbSubtype}, {AV_CODEC_ID_AMR_WB, 0x7362, kAmrWbSubtype},
    {AV_CODEC_ID_COOK, 0x2004, kCookSubtype},   {AV_CODEC_ID_SIPR, 0x0130, kSiprSubtype},
    {AV_CODEC_ID_ATRAC3, 0x0270, GUID_NULL},    {AV_CODEC_ID_WMAPRO, 0x0162, GUID_NULL},
    {AV_CODEC_ID_TRUEHD, 0x2002, kTrueHdSubtype}, {AV_CODEC_ID_MLP, 0x2002, kMlpSubtype},
    {AV_CODEC_ID_APE, 0x2003, kApeSubtype},
};

// The MS-MPEG-4 version a FourCC names (41, 42, 43), 0 for another codec.
int MsMpeg4Version(uint32_t cc) {
  uint32_t upper = 0;
  for (int i = 0; i < 4; ++i) {
    const char ch = static_cast<char>((cc >> (8 * i)) & 0xFF);
    upper |= static_cast<uint32_t>(static_cast<uint8_t>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch)) << (8 * i);
  }
  auto is = [upper](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (upper == MakeFourCC(n[0], n[1], n[2], n[3])) return true;
    return false;
  };
  if (is({"MP41", "MPG4", "DIV1"})) return 41;
  if (is({"MP42", "DIV2"})) return 42;
  if (is({"MP43", "DIV3", "DIV4", "DIV5", "DIV6", "MPG3", "AP41", "COL1"})) return 43;
  return 0;
}

bool IsPcmTag(uint16_t tag) { return tag == 0x0001 || tag == 0x0003; }

// Uncompressed sound whose caps are audio/x-raw: sound of more than two
// channels needs its layout in them, which it carries in a
// WAVEFORMATEXTENSIBLE.
bool IsRawPcm(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8: case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S24LE: case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_S24BE: case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32BE: case AV_CODEC_ID_PCM_F64BE:
      return true;
    default:
      return false;
  }
}

// The speaker of each bit of a WAVEFORMATEXTENSIBLE channel mask, in bit order.
const GstAudioChannelPosition kWaveSpeakers[] = {
    GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,       GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
    GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER,     GST_AUDIO_CHANNEL_POSITION_LFE1,
    GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,        GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT,
    GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    GST_AUDIO_CHANNEL_POSITION_REAR_CENTER,      GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT,
    GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT,       GST_AUDIO_CHANNEL_POSITION_TOP_CENTER,
    GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_LEFT,   GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_CENTER,
    GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_RIGHT,  GST_AUDIO_CHANNEL_POSITION_TOP_REAR_LEFT,
    GST_AUDIO_CHANNEL_POSITION_TOP_REAR_CENTER,  GST_AUDIO_CHANNEL_POSITION_TOP_REAR_RIGHT,
};

// GStreamer's channel mask for a wave channel mask of `channels` speakers;
// 0 when the mask names another number of speakers, or speakers whose order
// in the data differs from the order GStreamer reads a mask in.
uint64_t GstMaskOfWaveMask(uint32_t waveMask, int channels) {
  uint64_t mask = 0;
  int count = 0, last = -1;
  for (size_t bit = 0; bit < std::size(kWaveSpeakers); ++bit) {
    if (!(waveMask & (1u << bit))) continue;
    const int pos = static_cast<int>(kWaveSpeakers[bit]);
    if (pos <= last) return 0;
    last = pos;
    mask |= uint64_t{1} << pos;
    ++count;
  }
  if (waveMask >> std::size(kWaveSpeakers)) return 0;  // speakers without a place here
  return count == channels ? mask : 0;
}

// The channel mask the caps of uncompressed sound give GStreamer: the
// stream's own layout from a WAVEFORMATEXTENSIBLE, else the usual layout of
// that many channels (0, unpositioned, beyond eight).
uint64_t RawChannelMask(const AM_MEDIA_TYPE& mt, const WAVEFORMATEX& wfx) {
  if (wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wfx.cbSize >= 22 &&
      mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
    uint32_t waveMask = 0;
    std::memcpy(&waveMask, mt.pbFormat + offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), sizeof(waveMask));
    if (const uint64_t mask = GstMaskOfWaveMask(waveMask, wfx.nChannels)) return mask;
  }
  return gst_audio_channel_get_fallback_mask(wfx.nChannels);
}

// The wave format tag the block stands for: a WAVEFORMATEXTENSIBLE names
// it in the first bytes of its sub-format.
uint16_t EffectiveTag(const AM_MEDIA_TYPE& mt, const WAVEFORMATEX& wfx) {
  if (wfx.wFormatTag != WAVE_FORMAT_EXTENSIBLE || wfx.cbSize < 22 || mt.cbFormat < sizeof(WAVEFORMATEXTENSIBLE))
    return wfx.wFormatTag;
  GUID sub{};
  std::memcpy(&sub, mt.pbFormat + offsetof(WAVEFORMATEXTENSIBLE, SubFormat), sizeof(sub));
  return sub.Data1 <= 0xFFFF && FourCCGuid(sub.Data1) == sub ? static_cast<uint16_t>(sub.Data1) : wfx.wFormatTag;
}

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The codec private bytes of the media type (after its fixed structure).
std::vector<uint8_t> TailBytes(const AM_MEDIA_TYPE& mt, size_t fixed) {
  if (!mt.pbFormat || mt.cbFormat <= fixed) return {};
  return std::vector<uint8_t>(mt.pbFormat + fixed, mt.pbFormat + mt.cbFormat);
}

// Caps field "streamheader": the header packets a decoder reads before the
// stream's first data.
void SetStreamHeader(GstCaps* caps, const std::vector<std::vector<uint8_t>>& headers) {
  if (headers.empty()) return;
  GValue array = G_VALUE_INIT;
  g_value_init(&array, gst_value_array_get_type());
  for (const std::vector<uint8_t>& h : headers) {
    GstBuffer* buf = gst_buffer_new_memdup(h.data(), h.size());
    GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_HEADER);
    GValue v = G_VALUE_INIT;
    g_value_init(&v, gst_buffer_get_type());
    gst_value_set_buffer(&v, buf);
    gst_buffer_unref(buf);
    gst_value_array_append_and_take_value(&array, &v);
  }
  gst_caps_set_value(caps, "streamheader", &array);
  g_value_unset(&array);
}

// The FLAC stream's header as a decoder reads it from a file: the marker,
// then the metadata blocks with the last one flagged. The private bytes are
// either the bare STREAMINFO (34 bytes) or the marker with the blocks.
std::vector<std::vector<uint8_t>> FlacHeaders(const std::vector<uint8_t>& d) {
  static const uint8_t kMarker[4] = {'f', 'L', 'a', 'C'};
  if (d.size() >= 4 + 4 + 34 && std::memcmp(d.data(), kMarker, 4) == 0)
    return {std::vector<uint8_t>(d.begin(), d.begin() + 4), std::vector<uint8_t>(d.begin() + 4, d.end())};
  if (d.size() < 34) return {};
  std::vector<uint8_t> block{0x80, 0x00, 0x00, 34};  // last block, STREAMINFO, 34 bytes
  block.insert(block.end(), d.begin(), d.begin() + 34);
  return {std::vector<uint8_t>(kMarker, kMarker + 4), block};
}

// The Opus stream's identification header and an empty comment header.
std::vector<std::vector<uint8_t>> OpusHeaders(const std::vector<uint8_t>& head) {
  if (head.size() < 19 || std::memcmp(head.data(), "OpusHead", 8) != 0) return {};
  std::vector<uint8_t> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
  return {head, tags};
}

// Private bytes of H.264 or H.265 that are parameter sets in start-code form
// (00 00 01 or 00 00 00 01 ahead of each) rather than a configuration record.
bool IsStartCodeForm(const std::vector<uint8_t>& d) {
  if (d.size() >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) return true;
  return d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
}

std::vector<uint8_t> Extra(const AVCodecParameters* par) {
  if (!par->extradata || par->extradata_size <= 0) return {};
  return std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size);
}

// The bytes after a structure of `fixed` bytes at the start of the block.
GstBuffer* TailBuffer(const AM_MEDIA_TYPE& mt, size_t fixed) {
  if (!mt.pbFormat || mt.cbFormat <= fixed) return nullptr;
  return gst_buffer_new_memdup(mt.pbFormat + fixed, mt.cbFormat - fixed);
}

void SetCodecData(GstCaps* caps, GstBuffer* data) {
  if (!data) return;
  gst_caps_set_simple(caps, "codec_data", gst_buffer_get_type(), data, nullptr);
  gst_buffer_unref(data);
}

}  // namespace

std::vector<std::vector<uint8_t>> SplitXiphHeaders(const uint8_t* d, size_t n, size_t firstSize) {
  std::vector<std::vector<uint8_t>> out;
  if (!d) return out;
  // Three headers each behind a 16-bit big-endian length.
  if (n >= 6 && ((size_t{d[0]} << 8) | d[1]) == firstSize) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      if (n - at < 2) return {};
      const size_t len = (size_t{d[at]} << 8) | d[at + 1];
      at += 2;
      if (len == 0 || len > n - at) return {};
      out.emplace_back(d + at, d + at + len);
      at += len;
    }
    return out;
  }
  // Xiph lacing: the count less one, the laced sizes of all but the last,
  // then the headers.
  if (n < 3 || d[0] != 2) return out;
  size_t at = 1;
  size_t sizes[2] = {0, 0};
  for (size_t& size : sizes) {
    while (at < n && d[at] == 255) {
      size += 255;
      ++at;
    }
    if (at >= n) return {};
    size += d[at++];
  }
  if (sizes[0] == 0 || sizes[0] > n - at || sizes[1] > n - at - sizes[0] || n - at - sizes[0] - sizes[1] == 0) return {};
  out.emplace_back(d + at, d + at + sizes[0]);
  at += sizes[0];
  out.emplace_back(d + at, d + at + sizes[1]);
  at += sizes[1];
  out.emplace_back(d + at, d + n);
  return out;
}

std::vector<std::vector<uint8_t>> InBandHeaders(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype == MEDIATYPE_Audio && mt.subtype == kVorbisSubtype) {
    const std::vector<uint8_t> d = TailBytes(mt, sizeof(WAVEFORMATEX));
    return SplitXiphHeaders(d.data(), d.size(), 30);
  }
  if (mt.majortype == MEDIATYPE_Video && mt.subtype == FourCCGuid(MakeFourCC('T', 'H', 'E', 'O'))) {
    const size_t fixed = mt.formattype == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2);
    const std::vector<uint8_t> d = TailBytes(mt, fixed);
    return SplitXiphHeaders(d.data(), d.size(), 42);
  }
  return {};
}

bool IsDvdLpcm(const AM_MEDIA_TYPE& mt) { return mt.majortype == MEDIATYPE_Audio && mt.subtype == kDvdLpcmSubtype; }

bool MediaTypeFromStream(const AVStream* st, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    VideoTypeParams p;
    p.width = par->width;
    p.height = par->height;
    p.bitRate = static_cast<uint32_t>(par->bit_rate > 0 && par->bit_rate < UINT32_MAX ? par->bit_rate : 0);
    AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (fr.num > 0 && fr.den > 0) p.avgTimePerFrame = static_cast<REFERENCE_TIME>(10000000.0 * fr.den / fr.num + 0.5);
    if (st->sample_aspect_ratio.num > 0 && st->sample_aspect_ratio.den > 0 && par->width > 0 && par->height > 0) {
      AVRational dar;
      av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * st->sample_aspect_ratio.num,
                static_cast<int64_t>(par->height) * st->sample_aspect_ratio.den, 1 << 30);
      p.aspectX = static_cast<uint32_t>(dar.num);
      p.aspectY = static_cast<uint32_t>(dar.den);
    }
    p.extra = Extra(par);
    if (par->codec_id == AV_CODEC_ID_MPEG1VIDEO) {
      p.subtype = MEDIASUBTYPE_MPEG1Payload;
      return SUCCEEDED(BuildMpeg1VideoType(p, mt));
    }
    if (par->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
      p.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
      return SUCCEEDED(BuildMpeg2VideoType(p, mt));
    }
    for (const VideoCodec& c : kVideoCodecs) {
      if (c.id != par->codec_id) continue;
      uint32_t fourcc = c.fourcc;
      // MS-MPEG-4 v3 keeps the name its file gives it (DIV3 files count as
      // DivX on the Filter tab), when that is one of the names it goes by.
      if (c.id == AV_CODEC_ID_MSMPEG4V3) {
        uint32_t upper = 0;
        for (int i = 0; i < 4; ++i) {
          const char ch = static_cast<char>((par->codec_tag >> (8 * i)) & 0xFF);
          upper |= static_cast<uint32_t>(static_cast<uint8_t>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch)) << (8 * i);
        }
        for (const char* name : {"DIV3", "DIV4", "DIV5", "DIV6", "MPG3", "AP41", "COL1"})
          if (upper == MakeFourCC(name[0], name[1], name[2], name[3])) fourcc = upper;
      }
      if (c.id == AV_CODEC_ID_PRORES && IsProResFourCC(par->codec_tag)) fourcc = par->codec_tag;
      p.subtype = FourCCGuid(fourcc);
      p.compression = fourcc;
      p.bitCount = 24;
      return SUCCEEDED(BuildVideoInfo2Type(p, mt));
    }
    return false;
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    for (const AudioCodec& c : kAudioCodecs) {
      if (c.id != par->codec_id) continue;
      AudioTypeParams p;
      p.formatTag = c.tag;
      p.subtype = c.subtype == GUID_NULL ? FourCCGuid(c.tag) : c.subtype;
      p.channels = static_cast<uint16_t>(par->ch_layout.nb_channels);
      p.samplesPerSec = static_cast<uint32_t>(par->sample_rate);
      p.bitsPerSample = static_cast<uint16_t>(par->bits_per_coded_sample);
      p.blockAlign = static_cast<uint16_t>(par->block_align > 0 ? par->block_align : 1);
      p.avgBytesPerSec = static_cast<uint32_t>(par->bit_rate > 0 ? par->bit_rate / 8 : 0);
      if (IsPcmTag(c.tag)) {
        int bits = av_get_bits_per_sample(par->codec_id);
        if (bits <= 0) bits = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 16;
        p.bitsPerSample = static_cast<uint16_t>(bits);
        p.blockAlign = static_cast<uint16_t>(p.channels * p.bitsPerSample / 8);
        p.avgBytesPerSec = p.blockAlign * p.samplesPerSec;
      }
      p.extra = Extra(par);
      if (IsRawPcm(par->codec_id) && p.channels > 2) {
        // The speakers in the order of the samples: the file's layout (a
        // WAVE_FORMAT_EXTENSIBLE mask, the container's layout), else the
        // usual one for the count.
        AVChannelLayout layout{};
        if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && par->ch_layout.nb_channels == p.channels)
          av_channel_layout_copy(&layout, &par->ch_layout);
        else
          av_channel_layout_default(&layout, p.channels);
        const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
        av_channel_layout_uninit(&layout);
        std::vector<uint8_t> ext(22, 0);
        const uint16_t valid = p.bitsPerSample;
        const uint32_t waveMask = mask <= UINT32_MAX ? static_cast<uint32_t>(mask) : 0;
        const GUID sub = FourCCGuid(c.tag);
        std::memcpy(ext.data(), &valid, 2);
        std::memcpy(ext.data() + 2, &waveMask, 4);
        std::memcpy(ext.data() + 6, &sub, sizeof(sub));
        p.extra = std::move(ext);
        p.formatTag = WAVE_FORMAT_EXTENSIBLE;
        if (FAILED(BuildWaveFormatType(p, mt))) return false;
        mt->bFixedSizeSamples = TRUE;
        return true;
      }
      return SUCCEEDED(BuildWaveFormatType(p, mt));
    }
    return false;
  }
  return false;
}

GstCaps* CapsFromMediaType(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype == MEDIATYPE_Video) {
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
    if (!bmi) return nullptr;
    int32_t w = bmi->biWidth, h = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    REFERENCE_TIME avg = 0;
    std::memcpy(&avg, mt.pbFormat + 40, sizeof(avg));
    GstCaps* caps = nullptr;
    size_t fixed = mt.formattype == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2);
    if (mt.subtype == MEDIASUBTYPE_MPEG1Payload) {
      caps = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 1, "systemstream", G_TYPE_BOOLEAN, FALSE,
                                 nullptr);
    } else if (mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO) {
      caps = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 2, "systemstream", G_TYPE_BOOLEAN, FALSE,
                                 nullptr);
    } else {
      uint32_t cc = mt.subtype.Data1;
      GstBuffer* data = TailBuffer(mt, fixed);
      if (cc == MakeFourCC('A', 'V', 'C', '1') || cc == MakeFourCC('H', 'V', 'C', '1')) {
        // Samples behind a configuration record (MP4, MKV) carry their NAL
        // units' lengths; private bytes in start-code form (transport and
        // program streams) come with samples in that form, which is what the
        // decoders know as a byte stream and read their parameter sets from.
        const bool h264 = cc == MakeFourCC('A', 'V', 'C', '1');
        const std::vector<uint8_t> priv = TailBytes(mt, fixed);
        const bool packetized = !priv.empty() && !IsStartCodeForm(priv);
        if (!packetized && data) {
          gst_buffer_unref(data);
          data = nullptr;
        }
        caps = gst_caps_new_simple(h264 ? "video/x-h264" : "video/x-h265", "stream-format", G_TYPE_STRING,
                                   packetized ? (h264 ? "avc" : "hvc1") : "byte-stream", "alignment", G_TYPE_STRING,
                                   "au", nullptr);
        // The pictures' chroma format and depth, as the parsers state them:
        // a decoder element whose pictures cannot hold them is not offered.
        int chroma = -1, depth = 0;
        if (ParamSetPictureFormat(priv, h264, &chroma, &depth) && chroma >= 0 && chroma <= 3 && depth >= 8) {
          static const char* const kChroma[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
          gst_caps_set_simple(caps, "chroma-format", G_TYPE_STRING, kChroma[chroma], "bit-depth-luma", G_TYPE_UINT,
                              static_cast<guint>(depth), nullptr);
        }
      } else if (cc == MakeFourCC('M', 'P', '4', 'V')) {
        caps = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 4, "systemstream", G_TYPE_BOOLEAN, FALSE,
                                   nullptr);
      } else if (cc == MakeFourCC('W', 'M', 'V', '1') || cc == MakeFourCC('W', 'M', 'V', '2') ||
                 cc == MakeFourCC('W', 'M', 'V', '3')) {
        int version = static_cast<int>(((cc >> 24) & 0xFF) - '0');
        caps = gst_caps_new_simple("video/x-wmv", "wmvversion", G_TYPE_INT, version, nullptr);
        if (version == 3) gst_caps_set_simple(caps, "format", G_TYPE_STRING, "WMV3", nullptr);
      } else if (cc == MakeFourCC('W', 'V', 'C', '1')) {
        caps = gst_caps_new_simple("video/x-wmv", "wmvversion", G_TYPE_INT, 3, "format", G_TYPE_STRING, "WVC1", nullptr);
      } else if (cc == MakeFourCC('M', 'J', 'P', 'G')) {
        // Every sample of our splitter is one whole picture, which is what
        // "parsed" promises; the decoders take only parsed JPEG.
        caps = gst_caps_new_simple("image/jpeg", "parsed", G_TYPE_BOOLEAN, TRUE, nullptr);
      } else if (cc == MakeFourCC('V', 'P', '8', '0')) {
        caps = gst_caps_new_empty_simple("video/x-vp8");
      } else if (cc == MakeFourCC('V', 'P', '9', '0')) {
        caps = gst_caps_new_empty_simple("video/x-vp9");
      } else if (int version = MsMpeg4Version(cc)) {
        caps = gst_caps_new_simple("video/x-msmpeg", "msmpegversion", G_TYPE_INT, version, nullptr);
      } else if (cc == MakeFourCC('T', 'H', 'E', 'O')) {
        // The decoders read the three header packets, which the splitter
        // also sends ahead of the stream's data.
        caps = gst_caps_new_empty_simple("video/x-theora");
        SetStreamHeader(caps, InBandHeaders(mt));
        if (data) gst_buffer_unref(data);
        data = nullptr;
      } else if ((cc & 0xFFFF) == MakeFourCC('R', 'V', 0, 0) && ((cc >> 16) & 0xFF) >= '1' && ((cc >> 16) & 0xFF) <= '4') {
        caps = gst_caps_new_simple("video/x-pn-realvideo", "rmversion", G_TYPE_INT, static_cast<int>(((cc >> 16) & 0xFF) - '0'),
                                   nullptr);
        // The private bytes begin with the stream's sub-format and format words.
        const std::vector<uint8_t> d = TailBytes(mt, fixed);
        if (d.size() >= 8)
          gst_caps_set_simple(caps, "subformat", G_TYPE_INT, static_cast<int>(ReadBe32(d.data())), "format", G_TYPE_INT,
                              static_cast<int>(ReadBe32(d.data() + 4)), nullptr);
      } else if (cc == MakeFourCC('F', 'L', 'V', '1')) {
        caps = gst_caps_new_simple("video/x-flash-video", "flvversion", G_TYPE_INT, 1, nullptr);
      } else if (cc == MakeFourCC('V', 'P', '6', 'F')) {
        caps = gst_caps_new_empty_simple("video/x-vp6-flash");
      } else if (cc == MakeFourCC('V', 'P', '6', '2')) {
        caps = gst_caps_new_empty_simple("video/x-vp6");
      } else if (cc == MakeFourCC('H', '2', '6', '3')) {
        caps = gst_caps_new_simple("video/x-h263", "variant", G_TYPE_STRING, "itu", nullptr);
      } else if (cc == MakeFourCC('A', 'V', '0', '1')) {
        // MP4, MKV and WebM samples are whole temporal units of OBUs that
        // carry their sizes.
        caps = gst_caps_new_simple("video/x-av1", "stream-format", G_TYPE_STRING, "obu-stream", "alignment",
                                   G_TYPE_STRING, "tu", nullptr);
      } else if (IsProResFourCC(cc)) {
        caps = gst_caps_new_empty_simple("video/x-prores");
      } else if (cc == MakeFourCC('S', 'V', 'Q', '3')) {
        // The decoder reads the stream's sequence header from the codec data.
        caps = gst_caps_new_simple("video/x-svq", "svqversion", G_TYPE_INT, 3, nullptr);
      }
      if (!caps) {
        if (data) gst_buffer_unref(data);
        return nullptr;
      }
      SetCodecData(caps, data);
    }
    if (w > 0 && h > 0) gst_caps_set_simple(caps, "width", G_TYPE_INT, w, "height", G_TYPE_INT, h, nullptr);
    if (avg > 0) {
      int num = 0, den = 0;
      gst_util_double_to_fraction(10000000.0 / static_cast<double>(avg), &num, &den);
      gst_caps_set_simple(caps, "framerate", gst_fraction_get_type(), num, den, nullptr);
    }
    return caps;
  }
  if (mt.majortype == MEDIATYPE_Audio) {
    const uint8_t* block = FormatBlock(mt, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
    if (!block) return nullptr;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, block, sizeof(wfx));
    const std::vector<uint8_t> tail = TailBytes(mt, sizeof(WAVEFORMATEX));
    GstBuffer* data = TailBuffer(mt, sizeof(WAVEFORMATEX));
    GstCaps* caps = nullptr;
    bool codecData = true;  // the private bytes go along as codec_data
    auto raw = [](const char* format) {
      return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "layout", G_TYPE_STRING, "interleaved",
                                 nullptr);
    };
    if (mt.subtype == kVorbisSubtype) {
      caps = gst_caps_new_empty_simple("audio/x-vorbis");
      SetStreamHeader(caps, InBandHeaders(mt));
      codecData = false;
    } else if (mt.subtype == kOpusSubtype) {
      // The identification header names the channel mapping; a decoder takes
      // it from the caps or from the header itself.
      const int family = tail.size() >= 19 ? tail[18] : 0;
      caps = gst_caps_new_simple("audio/x-opus", "channel-mapping-family", G_TYPE_INT, family, nullptr);
      if (family != 0 && tail.size() >= 21u + wfx.nChannels) {
        GValue map = G_VALUE_INIT;
        g_value_init(&map, gst_value_array_get_type());
        for (int i = 0; i < wfx.nChannels; ++i) {
          GValue v = G_VALUE_INIT;
          g_value_init(&v, G_TYPE_INT);
          g_value_set_int(&v, tail[21 + static_cast<size_t>(i)]);
          gst_value_array_append_and_take_value(&map, &v);
        }
        gst_caps_set_simple(caps, "stream-count", G_TYPE_INT, static_cast<int>(tail[19]), "coupled-count", G_TYPE_INT,
                            static_cast<int>(tail[20]), nullptr);
        gst_caps_set_value(caps, "channel-mapping", &map);
        g_value_unset(&map);
      }
      SetStreamHeader(caps, OpusHeaders(tail));
    } else if (mt.subtype == kDvdLpcmSubtype) {
      // The splitter delivers the samples without their packet header.
      caps = gst_caps_new_simple("audio/x-lpcm", "width", G_TYPE_INT, static_cast<int>(wfx.wBitsPerSample),
                                 "dynamic_range", G_TYPE_INT, 0, "emphasis", G_TYPE_BOOLEAN, FALSE, "mute",
                                 G_TYPE_BOOLEAN, FALSE, nullptr);
      codecData = false;
    } else if (mt.subtype == kAlacSubtype) {
      caps = gst_caps_new_empty_simple("audio/x-alac");
    } else if (mt.subtype == kS16BeSubtype) {
      caps = raw("S16BE");
    } else if (mt.subtype == kS24BeSubtype) {
      caps = raw("S24BE");
    } else if (mt.subtype == kS32BeSubtype) {
      caps = raw("S32BE");
    } else if (mt.subtype == kF32BeSubtype) {
      caps = raw("F32BE");
    } else if (mt.subtype == kF64BeSubtype) {
      caps = raw("F64BE");
    } else if (mt.subtype == kS8Subtype) {
      caps = raw("S8");
      codecData = false;
    } else if (mt.subtype == kAmrNbSubtype) {
      caps = gst_caps_new_empty_simple("audio/AMR");
    } else if (mt.subtype == kAmrWbSubtype) {
      caps = gst_caps_new_empty_simple("audio/AMR-WB");
    } else if (mt.subtype == kCookSubtype || mt.subtype == kSiprSubtype) {
      // The decoders take the interleaving block ("leaf") size and the bit
      // rate from the caps and the codec's setup from the codec data.
      caps = mt.subtype == kCookSubtype ? gst_caps_new_simple("audio/x-pn-realaudio", "raversion", G_TYPE_INT, 8, nullptr)
                                        : gst_caps_new_empty_simple("audio/x-sipro");
      gst_caps_set_simple(caps, "leaf_size", G_TYPE_INT, static_cast<int>(wfx.nBlockAlign), "bitrate", G_TYPE_INT,
                          static_cast<int>(wfx.nAvgBytesPerSec * 8), nullptr);
    } else if (mt.subtype == kTrueHdSubtype) {
      caps = gst_caps_new_empty_simple("audio/x-true-hd");
    } else if (mt.subtype == kMlpSubtype) {
      caps = gst_caps_new_empty_simple("audio/x-mlp");
    } else if (mt.subtype == kApeSubtype) {
      // Each sample is one parsed frame; the decoder needs the sample depth
      // and the header bytes of the file.
      caps = gst_caps_new_simple("audio/x-ffmpeg-parsed-ape", "depth", G_TYPE_INT,
                                 static_cast<int>(wfx.wBitsPerSample), nullptr);
    } else if (mt.subtype == kAdpcmImaQtSubtype || mt.subtype == kAdpcmSwfSubtype) {
      caps = gst_caps_new_simple("audio/x-adpcm", "layout", G_TYPE_STRING,
                                 mt.subtype == kAdpcmSwfSubtype ? "swf" : "quicktime", "block_align", G_TYPE_INT,
                                 static_cast<int>(wfx.nBlockAlign), "bitrate", G_TYPE_INT,
                                 static_cast<int>(wfx.nAvgBytesPerSec * 8), nullptr);
    } else {
      const uint16_t tag = EffectiveTag(mt, wfx);
      switch (tag) {
        case 0x00FF: {
          bool rawAac = data != nullptr;
          caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format", G_TYPE_STRING,
                                     rawAac ? "raw" : "adts", nullptr);
          break;
        }
        case 0x0055:
          caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer", G_TYPE_INT, 3, "parsed",
                                     G_TYPE_BOOLEAN, TRUE, nullptr);
          break;
        case 0x0050:
          caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer", G_TYPE_INT, 2, "parsed",
                                     G_TYPE_BOOLEAN, TRUE, nullptr);
          break;
        case 0x2000:
          caps = gst_caps_new_simple("audio/x-ac3", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
          break;
        case 0xEAC3:
          caps = gst_caps_new_simple("audio/x-eac3", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
          break;
        case 0x2001:
          caps = gst_caps_new_simple("audio/x-dts", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
          break;
        case 0x0160:
        case 0x0161:
          caps = gst_caps_new_simple("audio/x-wma", "wmaversion", G_TYPE_INT, tag == 0x0160 ? 1 : 2,
                                     "block_align", G_TYPE_INT, static_cast<int>(wfx.nBlockAlign), "bitrate", G_TYPE_INT,
                                     static_cast<int>(wfx.nAvgBytesPerSec * 8), nullptr);
          break;
        case 0x0002:
        case 0x0020: {
          // ADPCM decoders split the samples into the blocks of the stream
          // and need the bits of a coded sample; the Microsoft flavour's
          // coefficients travel in the codec data.
          const char* layout = tag == 0x0002 ? "microsoft" : "yamaha";
          caps = gst_caps_new_simple("audio/x-adpcm", "layout", G_TYPE_STRING, layout, "block_align", G_TYPE_INT,
                                     static_cast<int>(wfx.nBlockAlign), "bitrate", G_TYPE_INT,
                                     static_cast<int>(wfx.nAvgBytesPerSec * 8), "depth", G_TYPE_INT,
                                     static_cast<int>(wfx.wBitsPerSample > 0 ? wfx.wBitsPerSample : 4), nullptr);
          break;
        }
        case 0x0270:
          caps = gst_caps_new_simple("audio/x-vnd.sony.atrac3", "block_align", G_TYPE_INT,
                                     static_cast<int>(wfx.nBlockAlign), "leaf_size", G_TYPE_INT,
                                     static_cast<int>(wfx.nBlockAlign), "bitrate", G_TYPE_INT,
                                     static_cast<int>(wfx.nAvgBytesPerSec * 8), nullptr);
          break;
        case 0x0162:
          caps = gst_caps_new_simple("audio/x-wma", "wmaversion", G_TYPE_INT, 3, "block_align", G_TYPE_INT,
                                     static_cast<int>(wfx.nBlockAlign), "bitrate", G_TYPE_INT,
                                     static_cast<int>(wfx.nAvgBytesPerSec * 8), "depth", G_TYPE_INT,
                                     static_cast<int>(wfx.wBitsPerSample > 0 ? wfx.wBitsPerSample : 16), nullptr);
          break;
        case 0xF1AC:
          // A decoder that reads the stream as a file does needs the header
          // ahead of the first frame.
          caps = gst_caps_new_simple("audio/x-flac", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
          SetStreamHeader(caps, FlacHeaders(tail));
          break;
        case 0x0001:
          switch (wfx.wBitsPerSample) {
            case 8: caps = raw("U8"); break;
            case 16: caps = raw("S16LE"); break;
            case 24: caps = raw("S24LE"); break;
            case 32: caps = raw("S32LE"); break;
            default: break;
          }
          break;
        case 0x0003:
          caps = raw(wfx.wBitsPerSample == 64 ? "F64LE" : "F32LE");
          break;
        case 0x0006:
          caps = gst_caps_new_empty_simple("audio/x-alaw");
          break;
        case 0x0007:
          caps = gst_caps_new_empty_simple("audio/x-mulaw");
          break;
        default:
          break;
      }
      if (IsPcmTag(tag)) codecData = false;
    }
    if (!caps) {
      if (data) gst_buffer_unref(data);
      return nullptr;
    }
    if (codecData) SetCodecData(caps, data);
    else if (data) gst_buffer_unref(data);
    gst_caps_set_simple(caps, "rate", G_TYPE_INT, static_cast<int>(wfx.nSamplesPerSec), "channels", G_TYPE_INT,
                        static_cast<int>(wfx.nChannels), nullptr);
    // Uncompressed sound of more than two channels is refused without its layout.
    if (wfx.nChannels > 2 && gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-raw"))
      gst_caps_set_simple(caps, "channel-mask", gst_bitmask_get_type(), RawChannelMask(mt, wfx), nullptr);
    return caps;
  }
  return nullptr;
}

}  // namespace orv
