#include "platform/dshow/gst/GstMediaTypes.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/dshow/GraphMediaTypes.h"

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
};

struct AudioCodec {
  AVCodecID id;
  uint32_t tag;  // wave format tag, or a FourCC where the codec has no tag
};

const AudioCodec kAudioCodecs[] = {
    {AV_CODEC_ID_AAC, 0x00FF},   {AV_CODEC_ID_MP3, 0x0055},       {AV_CODEC_ID_MP2, 0x0050},
    {AV_CODEC_ID_MP1, 0x0050},   {AV_CODEC_ID_AC3, 0x2000},       {AV_CODEC_ID_EAC3, 0xEAC3},
    {AV_CODEC_ID_DTS, 0x2001},   {AV_CODEC_ID_WMAV1, 0x0160},     {AV_CODEC_ID_WMAV2, 0x0161},
    {AV_CODEC_ID_FLAC, 0xF1AC},  {AV_CODEC_ID_PCM_S16LE, 0x0001}, {AV_CODEC_ID_PCM_U8, 0x0001},
    {AV_CODEC_ID_PCM_F32LE, 0x0003},
};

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
  gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, data, nullptr);
  gst_buffer_unref(data);
}

}  // namespace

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
      p.subtype = FourCCGuid(c.fourcc);
      p.compression = c.fourcc;
      p.bitCount = 24;
      return SUCCEEDED(BuildVideoInfo2Type(p, mt));
    }
    return false;
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    for (const AudioCodec& c : kAudioCodecs) {
      if (c.id != par->codec_id) continue;
      AudioTypeParams p;
      p.formatTag = static_cast<uint16_t>(c.tag);
      p.subtype = FourCCGuid(c.tag);
      p.channels = static_cast<uint16_t>(par->ch_layout.nb_channels);
      p.samplesPerSec = static_cast<uint32_t>(par->sample_rate);
      p.bitsPerSample = static_cast<uint16_t>(par->bits_per_coded_sample);
      p.blockAlign = static_cast<uint16_t>(par->block_align > 0 ? par->block_align : 1);
      p.avgBytesPerSec = static_cast<uint32_t>(par->bit_rate > 0 ? par->bit_rate / 8 : 0);
      if (c.tag == 0x0001 || c.tag == 0x0003) {
        p.bitsPerSample = static_cast<uint16_t>(av_get_bits_per_sample(par->codec_id));
        p.blockAlign = static_cast<uint16_t>(p.channels * p.bitsPerSample / 8);
        p.avgBytesPerSec = p.blockAlign * p.samplesPerSec;
      }
      p.extra = Extra(par);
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
      if (cc == MakeFourCC('A', 'V', 'C', '1')) {
        bool avc = data && gst_buffer_get_size(data) > 0;
        caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, avc ? "avc" : "byte-stream",
                                   "alignment", G_TYPE_STRING, "au", nullptr);
      } else if (cc == MakeFourCC('H', 'V', 'C', '1')) {
        bool hvc = data && gst_buffer_get_size(data) > 0;
        caps = gst_caps_new_simple("video/x-h265", "stream-format", G_TYPE_STRING, hvc ? "hvc1" : "byte-stream",
                                   "alignment", G_TYPE_STRING, "au", nullptr);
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
      gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
    }
    return caps;
  }
  if (mt.majortype == MEDIATYPE_Audio) {
    const uint8_t* block = FormatBlock(mt, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
    if (!block) return nullptr;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, block, sizeof(wfx));
    GstBuffer* data = TailBuffer(mt, sizeof(WAVEFORMATEX));
    GstCaps* caps = nullptr;
    switch (wfx.wFormatTag) {
      case 0x00FF: {
        bool raw = data != nullptr;
        caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format", G_TYPE_STRING,
                                   raw ? "raw" : "adts", nullptr);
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
        caps = gst_caps_new_simple("audio/x-wma", "wmaversion", G_TYPE_INT, wfx.wFormatTag == 0x0160 ? 1 : 2,
                                   "block_align", G_TYPE_INT, static_cast<int>(wfx.nBlockAlign), "bitrate", G_TYPE_INT,
                                   static_cast<int>(wfx.nAvgBytesPerSec * 8), nullptr);
        break;
      case 0xF1AC:
        caps = gst_caps_new_simple("audio/x-flac", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
        break;
      case 0x0001:
      case 0x0003: {
        const char* format = wfx.wFormatTag == 3 ? "F32LE" : wfx.wBitsPerSample == 8 ? "U8" : "S16LE";
        caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "layout", G_TYPE_STRING,
                                   "interleaved", nullptr);
        break;
      }
      default:
        break;
    }
    if (!caps) {
      if (data) gst_buffer_unref(data);
      return nullptr;
    }
    if (wfx.wFormatTag != 0x0001 && wfx.wFormatTag != 0x0003) SetCodecData(caps, data);
    else if (data) gst_buffer_unref(data);
    gst_caps_set_simple(caps, "rate", G_TYPE_INT, static_cast<int>(wfx.nSamplesPerSec), "channels", G_TYPE_INT,
                        static_cast<int>(wfx.nChannels), nullptr);
    return caps;
  }
  return nullptr;
}

}  // namespace orv
