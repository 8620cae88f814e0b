// Answers for a probe from a video stream's parameter sets: the H.264 video
// of MP4/QuickTime inputs and transport streams, and the H.265 video of
// transport streams, is described from its sequence and picture parameter
// sets where they state everything its decoder would report, so that the
// probe's decoder need not work out a picture.

#include "container/ffmpeg/FfmInputInternal.h"

#include "container/ffmpeg/FfmMatroskaProbe.h"
#include "bitstream/H264ParamSets.h"
#include "bitstream/H265ParamSets.h"
#include "bitstream/NalWalk.h"
#include "bitstream/ParamSetTable.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace orv {

using namespace ffminput;

namespace {

// Whether the input is read by libavformat's MP4/QuickTime reader, whose
// packets carry both their decoding and presentation times.
bool IsMovFamily(const AVFormatContext* ic) {
  return ic->iformat && ic->iformat->name && !std::strncmp(ic->iformat->name, "mov,", 4);
}

// Colour codes the decoder keeps as written (it treats a code without a name
// as unspecified; these all have one).
bool KnownColourCodes(const H264VuiDetails& v) {
  return v.colour_primaries >= 0 && v.colour_primaries <= 9 && v.transfer_characteristics >= 0 &&
         v.transfer_characteristics <= 15 && v.matrix_coefficients >= 0 && v.matrix_coefficients <= 10;
}

}  // namespace

// The probe decodes an H.264 picture to learn what the decoder reports once
// it has started a picture: the pixel format, sample depth, aspect ratio,
// chroma siting, colours and how many pictures it holds back. All of these
// are what the stream's one sequence parameter set states when it states
// its reordering depth (bitstream restriction) and codes whole frames.
// Fills them into the codec parameters, so that the probe finds the stream
// answered and its decoder need not work out any picture, and answers true;
// leaves the parameters as they were and answers false where the parameter
// set leaves something to the pictures (or the container states colours the
// parameter set does not, or a picture size that differs from the coded
// one). The table holds the stream's parameter sets: from the codec private
// data, or from the start of its first packet where the container has none
// (the picture size then comes from the parameter set too). *tickRate, where
// given, receives the rate of the set's clock ticks (time_scale over
// num_units_in_tick; 0/1 when it states none): two ticks make a frame.
bool AnswerH264FromParamSets(AVCodecParameters* par, const ParamSetTable& table, AVRational* tickRate) {
  const bool sizeKnown = par->width > 0 && par->height > 0;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != AV_CODEC_ID_H264 || par->format >= 0 ||
      (!sizeKnown && (par->width != 0 || par->height != 0)))
    return false;
  H264SpsInfo sps{};
  H264VuiDetails vui;
  if (table.spsCount != 1 || table.ppsCount < 1 || !H264ParseSpsDetails(table.sps[0], table.spsSize[0], &sps, &vui))
    return false;
  if (!sps.frame_mbs_only_flag || !sps.vui_parameters_present_flag || !sps.bitstream_restriction_flag ||
      sps.pic_struct_present_flag || sps.chroma_format_idc != 1 || sps.bit_depth_luma < 8 ||
      sps.bit_depth_luma > 10 || sps.bit_depth_chroma != sps.bit_depth_luma ||
      vui.chroma_sample_loc_type_top_field > 5)
    return false;
  // 4:2:0 frames: cropping counts in pairs of samples both ways.
  const int64_t width = int64_t(sps.pic_width_in_mbs) * 16 -
                        2 * (int64_t(sps.frame_crop_left_offset) + sps.frame_crop_right_offset);
  const int64_t height = int64_t(sps.pic_height_in_map_units) * 16 -
                         2 * (int64_t(sps.frame_crop_top_offset) + sps.frame_crop_bottom_offset);
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  if (sizeKnown && (width != par->width || height != par->height)) return false;
  const bool rangeStated = sps.video_signal_type_present_flag != 0;
  const bool coloursStated = rangeStated && sps.colour_description_present_flag;
  if (!rangeStated && par->color_range != AVCOL_RANGE_UNSPECIFIED) return false;
  if (!coloursStated && (par->color_primaries != AVCOL_PRI_UNSPECIFIED || par->color_trc != AVCOL_TRC_UNSPECIFIED ||
                         par->color_space != AVCOL_SPC_UNSPECIFIED))
    return false;
  if (coloursStated && !KnownColourCodes(vui)) return false;

  if (rangeStated) par->color_range = sps.video_full_range_flag ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (coloursStated) {
    par->color_primaries = static_cast<AVColorPrimaries>(vui.colour_primaries);
    par->color_trc = static_cast<AVColorTransferCharacteristic>(vui.transfer_characteristics);
    par->color_space = static_cast<AVColorSpace>(vui.matrix_coefficients);
  }
  switch (sps.bit_depth_luma) {
    case 8:
      par->format = par->color_range == AVCOL_RANGE_JPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
      break;
    case 9:
      par->format = AV_PIX_FMT_YUV420P9;
      break;
    default:
      par->format = AV_PIX_FMT_YUV420P10;
      break;
  }
  par->bits_per_raw_sample = sps.bit_depth_luma;
  par->sample_aspect_ratio = sps.sar_width > 0 && sps.sar_height > 0 ? AVRational{sps.sar_width, sps.sar_height}
                                                                     : AVRational{0, 1};
  par->chroma_location = vui.chroma_sample_loc_type_top_field >= 0
                             ? static_cast<AVChromaLocation>(vui.chroma_sample_loc_type_top_field + 1)
                             : AVCHROMA_LOC_LEFT;
  par->video_delay = std::max(par->video_delay, sps.max_num_reorder_frames);
  par->width = int(width);
  par->height = int(height);
  if (!tickRate) return true;
  *tickRate = AVRational{0, 1};
  if (sps.timing_info_present_flag && sps.time_scale <= INT32_MAX && sps.num_units_in_tick <= INT32_MAX)
    av_reduce(&tickRate->num, &tickRate->den, sps.time_scale, sps.num_units_in_tick, INT32_MAX);
  return true;
}

namespace {

// Colour codes the H.265 decoder keeps as written (it treats a code without
// a name as unspecified; these all have one). RGB coefficients are left out:
// with them the decoder turns 4:4:4 pictures into planar RGB.
bool KnownH265ColourCodes(const H265SpsDetails& d) {
  const int p = d.colour_primaries, t = d.transfer_characteristics, m = d.matrix_coeffs;
  return ((p >= 1 && p <= 12 && p != 3) || p == 22) && t >= 1 && t <= 18 && t != 3 && m >= 1 && m <= 14 && m != 3;
}

// Without codec private data (a transport stream), the probe decodes an
// H.265 picture only to learn what its decoder reports once the stream's
// parameter sets are active: the pixel format, aspect ratio, chroma siting,
// colours, profile and level, the picture size after the conformance window
// and how many pictures it holds back (the reordering depth of the highest
// sub-layer). The one sequence
// parameter set states all of these for 4:2:0 frames of 8 or 10 bits.
// Fills them into the codec parameters and answers true; leaves the
// parameters as they were and answers false for anything else: several
// sequence parameter sets, pictures coded or timed as fields, other
// sampling or depths, colours or a size from the container that differ,
// a cropped left edge (the decoder may move it to keep its alignment).
bool AnswerH265FromParamSets(AVCodecParameters* par, const ParamSetTable& table) {
  const bool sizeKnown = par->width > 0 && par->height > 0;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != AV_CODEC_ID_HEVC || par->format >= 0 ||
      (!sizeKnown && (par->width != 0 || par->height != 0)))
    return false;
  if (table.vpsCount < 1 || table.spsCount != 1 || table.ppsCount < 1) return false;
  // The records are large: keep them off the stack.
  auto sps = std::make_unique<H265SpsInfo>();
  H265SpsDetails details;
  if (!H265ParseSpsDetails(table.sps[0], table.spsSize[0], sps.get(), &details)) return false;
  // The decoder refuses a picture parameter set it cannot read or that names
  // another sequence parameter set; the stream is then no longer what its
  // sets say.
  for (int32_t i = 0; i < table.ppsCount; ++i) {
    auto pps = std::make_unique<H265PpsInfo>();
    if (!H265ParsePps(table.pps[i], table.ppsSize[i], sps.get(), pps.get()) ||
        pps->pps_seq_parameter_set_id != sps->sps_seq_parameter_set_id)
      return false;
  }
  const H265VuiInfo& vui = sps->vui;
  const H265LayerPtl& general = sps->ptl.general;
  if (sps->chroma_format_idc != 1 || (sps->bit_depth_luma != 8 && sps->bit_depth_luma != 10) ||
      general.profile_idc == 0 || general.interlaced_source_flag || vui.field_seq_flag ||
      vui.frame_field_info_present_flag || details.conf_win_left_offset != 0 || sps->sps_max_sub_layers < 1 ||
      sps->sps_max_sub_layers > 7)
    return false;
  // 4:2:0: the window counts in pairs of samples both ways.
  const int64_t width = int64_t(sps->pic_width_in_luma_samples) - 2 * int64_t(details.conf_win_right_offset);
  const int64_t height = int64_t(sps->pic_height_in_luma_samples) -
                         2 * (int64_t(details.conf_win_top_offset) + details.conf_win_bottom_offset);
  if (details.conf_win_right_offset < 0 || details.conf_win_top_offset < 0 || details.conf_win_bottom_offset < 0 ||
      width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
    return false;
  if (sizeKnown && (width != par->width || height != par->height)) return false;
  const bool signalStated = sps->vui_parameters_present_flag && vui.video_signal_type_present_flag;
  const bool coloursStated = signalStated && vui.colour_description_present_flag;
  if (coloursStated && !KnownH265ColourCodes(details)) return false;
  const AVColorRange range = signalStated && vui.video_full_range_flag ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  const AVColorPrimaries primaries =
      coloursStated ? static_cast<AVColorPrimaries>(details.colour_primaries) : AVCOL_PRI_UNSPECIFIED;
  const AVColorTransferCharacteristic trc =
      coloursStated ? static_cast<AVColorTransferCharacteristic>(details.transfer_characteristics)
                    : AVCOL_TRC_UNSPECIFIED;
  const AVColorSpace space = coloursStated ? static_cast<AVColorSpace>(details.matrix_coeffs) : AVCOL_SPC_UNSPECIFIED;
  // Colours the container states and the parameter set does not.
  if ((par->color_range != AVCOL_RANGE_UNSPECIFIED && par->color_range != range) ||
      (par->color_primaries != AVCOL_PRI_UNSPECIFIED && par->color_primaries != primaries) ||
      (par->color_trc != AVCOL_TRC_UNSPECIFIED && par->color_trc != trc) ||
      (par->color_space != AVCOL_SPC_UNSPECIFIED && par->color_space != space))
    return false;
  // The aspect ratio as the decoder keeps it: unset, or one that leaves the
  // picture at least a sample wide.
  AVRational sar{vui.sar_width, vui.sar_height};
  if (!sps->vui_parameters_present_flag) sar = AVRational{0, 1};
  if (sar.num < 0 || sar.den <= 0) {
    sar = AVRational{0, 1};
  } else if (sar.num != 0 && sar.num != sar.den) {
    const int64_t scaled = sar.num < sar.den ? av_rescale_rnd(width, sar.num, sar.den, AV_ROUND_ZERO)
                                             : av_rescale_rnd(height, sar.den, sar.num, AV_ROUND_ZERO);
    if (scaled <= 0) sar = AVRational{0, 1};
  }
  AVChromaLocation siting = AVCHROMA_LOC_LEFT;
  if (sps->vui_parameters_present_flag && vui.chroma_loc_info_present_flag)
    siting = vui.chroma_sample_loc_type_top_field >= 0 && vui.chroma_sample_loc_type_top_field <= 5
                 ? static_cast<AVChromaLocation>(vui.chroma_sample_loc_type_top_field + 1)
                 : AVCHROMA_LOC_UNSPECIFIED;

  par->format = sps->bit_depth_luma == 8 ? (range == AVCOL_RANGE_JPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P)
                                         : AV_PIX_FMT_YUV420P10;
  par->color_range = range;
  par->color_primaries = primaries;
  par->color_trc = trc;
  par->color_space = space;
  par->sample_aspect_ratio = sar;
  par->chroma_location = siting;
  par->profile = general.profile_idc;
  par->level = general.level_idc;
  par->video_delay = sps->temporal_layer[sps->sps_max_sub_layers - 1].sps_max_num_reorder_pics;
  par->width = int(width);
  par->height = int(height);
  return true;
}

// Whether the H.265 parameter sets among the units come as its decoder takes
// them: each sequence parameter set behind the video parameter set it names,
// each picture parameter set behind a sequence parameter set. The decoder
// drops a set that names one it has not seen yet, so such a stream is not
// answered from its sets.
bool H265SetsInDecoderOrder(const std::vector<nalwalk::UnitSpan>& units) {
  bool vpsSeen[16] = {};
  bool spsSeen = false;
  for (const nalwalk::UnitSpan& u : units) {
    if (u.size < 3) continue;
    const int type = (u.data[0] >> 1) & 0x3f;
    // The video parameter set id is the first four bits of both sets.
    if (type == 32) vpsSeen[u.data[2] >> 4] = true;
    if (type == 33) {
      if (!vpsSeen[u.data[2] >> 4]) return false;
      spsSeen = true;
    }
    if (type == 34 && !spsSeen) return false;
  }
  return true;
}

// The parameter sets at the start of the first packet of a transport
// stream's elementary stream `pid`, read beside the demuxer (pread keeps its
// file position) in small pieces until that packet has ended, from at most
// the file's first megabyte: the first access unit of an H.264 or H.265
// stream opens with them. False where the input is not a plain local file of
// 188-byte packets or no parameter set turns up, and where the first packet
// says more than its sets do or the decoder would refuse them: it carries an
// alternative transfer message (the decoder reports that transfer), or its
// H.265 sets name sets that do not come before them.
bool FirstTsParamSets(const AVFormatContext* ic, int pid, bool h265, ParamSetTable* table) {
  const AVIOContext* pb = ic->pb;
  if (!pb || !(ic->flags & AVFMT_FLAG_CUSTOM_IO) || pb->read_packet != ReadLocalFile || !pb->opaque ||
      !static_cast<const LocalFileIo*>(pb->opaque)->patches.empty())
    return false;
  const int fd = static_cast<const LocalFileIo*>(pb->opaque)->fd;
  // Whole 188-byte packets per read, so that no packet straddles two.
  constexpr size_t kPacket = 188, kChunk = 348 * kPacket, kWindow = 1 << 20, kEnough = 64 << 10;
  // Left uninitialised: each read fills what is looked at.
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  std::vector<uint8_t> payload;
  bool started = false, ended = false;
  for (size_t fileAt = 0; !ended && fileAt < kWindow && payload.size() < kEnough;) {
    const ssize_t got = pread(fd, chunk.get(), std::min(kChunk, kWindow - fileAt), off_t(fileAt));
    if (got <= 0) break;
    const size_t whole = size_t(got) / kPacket * kPacket;
    if (fileAt == 0 && (whole < 2 * kPacket || chunk[0] != 0x47 || chunk[kPacket] != 0x47)) return false;
    for (size_t at = 0; at < whole && payload.size() < kEnough; at += kPacket) {
      const uint8_t* p = chunk.get() + at;
      if (p[0] != 0x47) return false;
      if ((((p[1] & 0x1f) << 8) | p[2]) != pid || (p[1] & 0x80)) continue;
      const bool unitStart = (p[1] & 0x40) != 0;
      const int control = (p[3] >> 4) & 3;
      size_t off = 4;
      if (control & 2) off += 1 + size_t(p[4]);
      if (!(control & 1) || off >= kPacket) continue;
      if (unitStart) {
        if (started) {  // the first packet ended
          ended = true;
          break;
        }
        // A PES header: start code, stream id, length, flags, header length.
        if (kPacket - off < 9 || p[off] != 0 || p[off + 1] != 0 || p[off + 2] != 1) return false;
        off += 9 + size_t(p[off + 8]);
        if (off >= kPacket) continue;
        started = true;
      }
      if (started) payload.insert(payload.end(), p + off, p + kPacket);
    }
    if (whole < kPacket) break;
    fileAt += whole;
  }
  if (payload.empty()) return false;
  std::vector<nalwalk::UnitSpan> units;
  if (!nalwalk::SplitAccessUnit(payload.data(), payload.size(), false, 0, &units) ||
      nalwalk::MayCarrySeiMessage(units, h265, nalwalk::kAlternativeTransferSei) ||
      (h265 && !H265SetsInDecoderOrder(units)))
    return false;
  BitstreamHeaderInfo header{};
  if (h265)
    H265ParseParamSets(payload.data(), int32_t(payload.size()), &header, *table);
  else
    H264ParseParamSets(payload.data(), int32_t(payload.size()), &header, *table);
  return table->spsCount > 0;
}

// Whether the first sample of an MP4/QuickTime stream `st` carries an
// alternative transfer message, which its decoder lets override the transfer
// the sequence parameter set states. Also true where the sample cannot be
// read beside the demuxer (pread keeps its file position) or split into
// units, so that such a stream keeps the probe that decodes.
bool FirstSampleMayCarryTransferSei(const AVFormatContext* ic, AVStream* st) {
  const AVIOContext* pb = ic->pb;
  if (!pb || !(ic->flags & AVFMT_FLAG_CUSTOM_IO) || pb->read_packet != ReadLocalFile || !pb->opaque ||
      !static_cast<const LocalFileIo*>(pb->opaque)->patches.empty() || avformat_index_get_entries_count(st) < 1)
    return true;
  const AVIndexEntry* first = avformat_index_get_entry(st, 0);
  constexpr int kLargestSample = 64 << 20;
  if (!first || first->pos < 0 || first->size <= 0 || first->size > kLargestSample) return true;
  const size_t size = size_t(first->size);
  // Left uninitialised: the read fills it whole or the answer is true.
  const auto sample = std::make_unique_for_overwrite<uint8_t[]>(size);
  const ssize_t got = pread(static_cast<const LocalFileIo*>(pb->opaque)->fd, sample.get(), size, off_t(first->pos));
  if (got != ssize_t(size)) return true;
  // Codec private data in the avcC form gives the size of the units' length
  // prefixes; without it the sample holds start codes.
  const uint8_t* extra = st->codecpar->extradata;
  const bool prefixed = st->codecpar->extradata_size >= 7 && extra[0] == 1;
  std::vector<nalwalk::UnitSpan> units;
  return !nalwalk::SplitAccessUnit(sample.get(), size, prefixed, prefixed ? (extra[4] & 3) + 1 : 0, &units) ||
         nalwalk::MayCarrySeiMessage(units, false, nalwalk::kAlternativeTransferSei);
}

}  // namespace

namespace ffminput {

// Answers the H.264 video of an MP4/QuickTime input or a transport stream,
// and the H.265 video of a transport stream, from its parameter sets
// (above) and tells its probe decoder to leave every picture out: it then
// reads the slices' headers only (an answered H.265 stream is not handed a
// packet at all). These containers give the packets the times libavformat
// would otherwise work out from the decoder's reordering depth, so the
// probe's answers and the packets read afterwards stay those of a probe
// that decodes. (Matroska leaves the H.264 decoding times out: libavformat
// fills them in, and settles the stream's start, only once the decoder has
// started a picture; its probe is planned apart, see FfmMatroskaProbe.h.)
// Answers how many streams it answered; an answered H.264 stream gets the
// rate of its clock ticks in *tickRates (by stream; 0/1 elsewhere).
unsigned SetParamSetAnswers(std::vector<AVDictionary*>* options, AVFormatContext* ic, bool ts,
                            std::vector<AVRational>* tickRates) {
  tickRates->assign(ic->nb_streams, AVRational{0, 1});
  if (!ParamSetAnswersOn() || !(ts || IsMovFamily(ic))) return 0;
  unsigned answeredCount = 0;
  for (unsigned i = 0; i < ic->nb_streams && i < options->size(); ++i) {
    AVCodecParameters* par = ic->streams[i]->codecpar;
    const bool h265 = par->codec_id == AV_CODEC_ID_HEVC;
    // H.265 with codec private data needs no answer: its decoder reads the
    // parameter sets there as it opens and reports everything at once.
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || !((h265 && ts) || par->codec_id == AV_CODEC_ID_H264)) continue;
    ParamSetTable table;
    InitParamSetTable(table);
    bool found = false;
    if (ts)
      found = FirstTsParamSets(ic, ic->streams[i]->id, h265, &table);
    else if (par->extradata)
      found = H264ParseExtradata(par->extradata, par->extradata_size, table) &&
              !FirstSampleMayCarryTransferSei(ic, ic->streams[i]);
    // Fill a copy first: a failed option leaves the stream as it was.
    AVCodecParameters* answered = found ? avcodec_parameters_alloc() : nullptr;
    AVRational tickRate{0, 1};
    const bool ok = answered && avcodec_parameters_copy(answered, par) >= 0 &&
                    (h265 ? AnswerH265FromParamSets(answered, table)
                          : AnswerH264FromParamSets(answered, table, &tickRate)) &&
                    av_dict_set(&(*options)[i], "skip_frame", "all", 0) >= 0 &&
                    avcodec_parameters_copy(par, answered) >= 0;
    FreeParamSetTable(table);
    avcodec_parameters_free(&answered);
    if (!ok) continue;
    (*tickRates)[i] = tickRate;
    ++answeredCount;
  }
  return answeredCount;
}

}  // namespace ffminput
}  // namespace orv
