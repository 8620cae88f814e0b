// Output stream set-up and header of the stream-copy engine: codec
// parameters, time bases, side data and metadata of every output stream from
// the input stream it copies, adapted where the target container needs
// another form; then the file metadata and the header.

#include "container/ffmpeg/FFMpegFmt.h"

#include "bitstream/ParamSetTable.h"
#include "container/ffmpeg/FfmFixups.h"
#include "container/ffmpeg/FfmOutStream.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/ProduceMask.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <type_traits>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace orv {

namespace {

std::mutex& ServiceSourceMutex() {
  static std::mutex m;
  return m;
}
std::function<FfmTsServiceTexts()>& ServiceSource() {
  static std::function<FfmTsServiceTexts()> source;
  return source;
}

bool IsExcludedKey(const char* key, int rotationDegrees) {
  static const char* const whole[] = {"encoder",
                                      "creation_time",
                                      "BPS",
                                      "DURATION",
                                      "NUMBER_OF_FRAMES",
                                      "NUMBER_OF_BYTES",
                                      "_STATISTICS_WRITING_APP",
                                      "_STATISTICS_WRITING_DATE_UTC",
                                      "_STATISTICS_TAGS"};
  static const char* const prefixes[] = {"BPS-",
                                         "DURATION-",
                                         "NUMBER_OF_FRAMES-",
                                         "NUMBER_OF_BYTES-",
                                         "_STATISTICS_WRITING_APP-",
                                         "_STATISTICS_WRITING_DATE_UTC-",
                                         "_STATISTICS_TAGS-"};
  for (const char* w : whole)
    if (!std::strcmp(key, w)) return true;
  for (const char* p : prefixes)
    if (!std::strncmp(key, p, std::strlen(p))) return true;
  return rotationDegrees <= 0 && !std::strcmp(key, "rotate");
}

double Q2d(AVRational r) { return r.den ? double(r.num) / double(r.den) : 0.0; }

// Copies the stream side data except the display matrix (the rotation is
// written as a tag where wanted). -8 without memory.
int CopyStreamSideData(const AVStream* in, AVStream* out, bool limitBuffer) {
  for (int i = 0; i < in->nb_side_data; ++i) {
    const AVPacketSideData& sd = in->side_data[i];
    if (sd.type == AV_PKT_DATA_DISPLAYMATRIX) continue;
    uint8_t* data = av_stream_new_side_data(out, sd.type, sd.size);
    if (!data) return -8;
    std::memcpy(data, sd.data, sd.size);
    if (limitBuffer && sd.type == AV_PKT_DATA_CPB_PROPERTIES && sd.size >= sizeof(AVCPBProperties)) {
      auto* props = reinterpret_cast<AVCPBProperties*>(data);
      if (props->buffer_size > 0x1C0000) props->buffer_size = 0x1C0000;
    }
  }
  return 0;
}

// The codec private data of the input, padded, as the output's. -19 when too
// large, -8 without memory.
int CopyExtradata(const AVCodecParameters* dec, AVCodecParameters* enc) {
  const int size = dec->extradata_size > 0 && dec->extradata ? dec->extradata_size : 0;
  if (int64_t(size) + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX) return -19;
  av_freep(&enc->extradata);
  enc->extradata_size = 0;
  // No private data stays null: the filters the muxers insert themselves
  // read an empty buffer as a broken configuration.
  if (size == 0) return 0;
  enc->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!enc->extradata) return -8;
  if (size) std::memcpy(enc->extradata, dec->extradata, static_cast<size_t>(size));
  enc->extradata_size = size;
  return 0;
}

// Replaces the private data by a built parameter-set image.
template <typename Builder>
bool ReplaceExtradata(AVCodecParameters* enc, const ParamSetTable& table, Builder build) {
  int32_t needed = 0;
  build(table, nullptr, 0, &needed);
  if (needed <= 0) return false;
  auto* buf = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(needed) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!buf) return false;
  int32_t written = 0;
  if (!build(table, buf, needed, &written) || written <= 0) {
    av_free(buf);
    return false;
  }
  av_freep(&enc->extradata);
  enc->extradata = buf;
  enc->extradata_size = written;
  return true;
}

}  // namespace

void SetFfmTsServiceTextsSource(std::function<FfmTsServiceTexts()> source) {
  std::lock_guard<std::mutex> lock(ServiceSourceMutex());
  ServiceSource() = std::move(source);
}

void CopyMetadata(AVDictionary** destination, const AVDictionary* source, int flags, int rotationDegrees) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(source, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (IsExcludedKey(e->key, rotationDegrees)) continue;
    av_dict_set(destination, e->key, e->value, flags);
  }
}

int FfmTicksPerFrame(const AVCodecParameters* codec) {
  if (!codec) return 1;
  switch (codec->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
      return 2;
    default:
      return 1;
  }
}

AVRational FfmDecoderTimeBase(const AVStream* stream) {
  if (!stream) return AVRational{0, 1};
  AVRational fr = stream->r_frame_rate;
  if (!FfmIsValidRate(&fr)) fr = stream->avg_frame_rate;
  if (!FfmIsValidRate(&fr)) return AVRational{0, 1};
  const int tpf = FfmTicksPerFrame(stream->codecpar);
  AVRational tb{0, 1};
  av_reduce(&tb.num, &tb.den, fr.den, int64_t(fr.num) * tpf, INT_MAX);
  return tb;
}

void SFFMpegFmtClass::SetRotateTag(AVStream* outputStream) {
  if (RotationDegrees > 0) {
    av_dict_set(&outputStream->metadata, "rotate", QByteArray::number(RotationDegrees).constData(), 0);
    // The muxers of the library in use read the rotation from the display
    // matrix only. The tag counts the degrees a player turns the picture
    // clockwise, as the matrix that av_display_rotation_set makes for the
    // same angle does (the matrix a phone writes for a portrait picture, 90,
    // reads back as -90 from av_display_rotation_get, which counts the other
    // way round).
    if (auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(outputStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t))))
      av_display_rotation_set(matrix, double(RotationDegrees));
  } else if (av_dict_get(outputStream->metadata, "rotate", nullptr, 0)) {
    av_dict_set(&outputStream->metadata, "rotate", "0", 0);
  }
}

void SFFMpegFmtClass::SetupNalConversion(FfmOutStream* record) {
  AVCodecParameters* enc = record->Stream->codecpar;
  const bool h264 = enc->codec_id == AV_CODEC_ID_H264;
  if (IsMp4FlvMkvFamily(static_cast<uint8_t>(ContainerKind)))
    record->ToLengthPrefixed = 1;
  else
    record->ToAnnexB = 1;
  record->ParamSetsOnKeyframes = NalParamSetsOnKeyframes;
  if (!enc->extradata || enc->extradata_size <= 0) return;
  const BitstreamLogCallback log = LogSink();
  BitstreamHeaderInfo header{};
  BitstreamParseHeader(FfmCodecFourCC(enc), enc->extradata, enc->extradata_size,
                       &header, true, log);
  ParamSetTable table;
  InitParamSetTable(table);
  auto parse = [&]() {
    return h264 ? H264ParseExtradata(enc->extradata, enc->extradata_size, table, log)
                : H265ParseExtradata(enc->extradata, enc->extradata_size, table, log);
  };
  auto avcc = [&](const ParamSetTable& t, uint8_t* o, int32_t c, int32_t* n) { return H264BuildAvcC(t, o, c, n, log); };
  auto annexB264 = [&](const ParamSetTable& t, uint8_t* o, int32_t c, int32_t* n) {
    return H264BuildAnnexB(t, o, c, n, log);
  };
  auto annexB265 = [&](const ParamSetTable& t, uint8_t* o, int32_t c, int32_t* n) {
    return H265BuildAnnexB(t, o, c, n, log);
  };
  const bool prefixed = header.valid && header.lengthPrefixed;
  if (record->ToLengthPrefixed && h264) {
    int32_t lengthSize = header.nalLengthSize;
    bool nowPrefixed = prefixed;
    if (!prefixed && parse() && ReplaceExtradata(enc, table, avcc)) {
      nowPrefixed = true;
      lengthSize = 4;
    }
    if (nowPrefixed && lengthSize != 4) AvcCSetNalLengthSize(enc->extradata, enc->extradata_size, 4);
  } else if (record->ToLengthPrefixed) {
    if (!prefixed) {
      if (parse()) ReplaceExtradata(enc, table, annexB265);
      record->ToLengthPrefixed = 0;
      record->ToAnnexB = 1;
    } else if (header.nalLengthSize != 4) {
      HvcCSetNalLengthSize(enc->extradata, enc->extradata_size, 4);
    }
  } else if (record->ToAnnexB) {
    if ((!header.valid || prefixed) && parse()) {
      if (h264)
        ReplaceExtradata(enc, table, annexB264);
      else
        ReplaceExtradata(enc, table, annexB265);
    }
  }
  FreeParamSetTable(table);
}

namespace {

// Keeps an enumerated field when `valid` accepts its value as an int, else
// sets it to `unset`.
template <typename E, typename Valid>
void CheckEnumField(E* field, E unset, Valid valid) {
  static_assert(std::is_enum_v<E> && sizeof(E) == sizeof(int));
  int value = 0;
  std::memcpy(&value, field, sizeof value);
  if (!valid(value)) *field = unset;
}

}  // namespace

void FfmCheckCodecEnums(AVCodecParameters* par) {
  if (!par) return;
  CheckEnumField(&par->color_range, AVCOL_RANGE_UNSPECIFIED, [](int v) { return v >= 0 && v < AVCOL_RANGE_NB; });
  CheckEnumField(&par->color_primaries, AVCOL_PRI_UNSPECIFIED, [](int v) {
    return v >= 0 && v < AVCOL_PRI_NB && av_color_primaries_name(static_cast<AVColorPrimaries>(v));
  });
  CheckEnumField(&par->color_trc, AVCOL_TRC_UNSPECIFIED, [](int v) {
    return v >= 0 && v < AVCOL_TRC_NB && av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(v));
  });
  CheckEnumField(&par->color_space, AVCOL_SPC_UNSPECIFIED, [](int v) {
    return v >= 0 && v < AVCOL_SPC_NB && av_color_space_name(static_cast<AVColorSpace>(v));
  });
  CheckEnumField(&par->chroma_location, AVCHROMA_LOC_UNSPECIFIED,
                 [](int v) { return v >= 0 && v < AVCHROMA_LOC_NB; });
  CheckEnumField(&par->field_order, AV_FIELD_UNKNOWN, [](int v) { return v >= AV_FIELD_UNKNOWN && v <= AV_FIELD_BT; });
}

int SFFMpegFmtClass::SetupOutputStreams() {
  for (auto& recPtr : OutStreams) {
    FfmOutStream* rec = recPtr.get();
    if (!rec->InStream) continue;
    AVStream* st = rec->InStream->Stream;
    AVStream* ost = rec->Stream;
    const AVCodecParameters* dec = st->codecpar;
    AVCodecParameters* enc = ost->codecpar;
    const bool attachment = enc->codec_type == AVMEDIA_TYPE_ATTACHMENT;

    // The source's enumerated fields are whatever its file stated.
    FfmCheckCodecEnums(st->codecpar);
    // Disposition, metadata, codec identity.
    ost->disposition = st->disposition & ~AV_DISPOSITION_ATTACHED_PIC;
    enc->bits_per_raw_sample = dec->bits_per_raw_sample;
    enc->chroma_location = dec->chroma_location;
    CopyMetadata(&ost->metadata, st->metadata, AV_DICT_DONT_OVERWRITE, RotationDegrees);
    enc->codec_id = dec->codec_id;
    if (!attachment) enc->codec_type = dec->codec_type;
    // Rotation.
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) SetRotateTag(ost);
    // Codec tag: the input's when the muxer knows it for this codec (or
    // knows no tag for it at all); else the muxer chooses.
    if (enc->codec_tag == 0) {
      const AVCodecTag* const* table = Output->oformat->codec_tag;
      if (!table) {
        enc->codec_tag = dec->codec_tag;
      } else {
        unsigned int tag = 0;
        if (av_codec_get_id(table, dec->codec_tag) == dec->codec_id ||
            !av_codec_get_tag2(table, dec->codec_id, &tag))
          enc->codec_tag = dec->codec_tag;
      }
    }
    // Rates and coding details.
    enc->bit_rate = dec->bit_rate;
    enc->field_order = dec->field_order;
    enc->bits_per_coded_sample = dec->bits_per_coded_sample;
    // Private data.
    if (!attachment) {
      const int rc = CopyExtradata(dec, enc);
      if (rc < 0) return rc;
    }
    // NAL unit form (only together with the packet conversion). Length-
    // prefixed units (the source's private data is an avcC or hvcC record,
    // version 1) are converted for a container that stores start codes even
    // when the caller did not ask: copied as they are, the muxer refuses
    // every picture until one happens to begin like a start code, and the
    // rest do not decode.
    const bool lengthPrefixedIntoAnnexB = !IsMp4FlvMkvFamily(static_cast<uint8_t>(ContainerKind)) &&
                                          dec->extradata_size > 0 && dec->extradata && dec->extradata[0] == 1;
    if ((enc->codec_id == AV_CODEC_ID_H264 || enc->codec_id == AV_CODEC_ID_HEVC) && ContainerKind != 0 &&
        (NalConvert || NalParamSetsOnKeyframes || lengthPrefixedIntoAnnexB))
      SetupNalConversion(rec);
    // Time base.
    const AVRational tbs = st->time_base;
    const AVRational tbd = FfmDecoderTimeBase(st);
    const int tpf = FfmTicksPerFrame(dec);
    AVRational tb = tbs;
    int encTicks = 0;
    const AVRational r = st->r_frame_rate;
    const AVRational avg = st->avg_frame_rate;
    if (OutAvi) {
      if (r.num > 0 && Q2d(r) >= Q2d(avg) && 0.5 / Q2d(r) > Q2d(tbs) && 0.5 / Q2d(r) > Q2d(tbd) &&
          Q2d(tbs) < 0.002 && Q2d(tbd) < 0.002) {
        tb = AVRational{r.den, 2 * r.num};
        encTicks = 2;
      } else if (Q2d(tbd) * tpf > 2 * Q2d(tbs) && Q2d(tbs) < 0.002) {
        tb = AVRational{tbd.num * tpf, tbd.den * 2};
        encTicks = 2;
      }
    } else if (!(Output->oformat->flags & AVFMT_VARIABLE_FPS) && !OutMp4Family) {
      if (tbd.den != 0 && Q2d(tbs) < Q2d(tbd) * tpf && Q2d(tbs) < 0.002) tb = AVRational{tbd.num * tpf, tbd.den};
    }
    if (enc->codec_tag == MKTAG('t', 'm', 'c', 'd') && tbd.num > 0 && tbd.num < tbd.den && tbd.den < 121 * tbd.num)
      tb = tbd;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      AVRational rate{0, 0};
      AVRational frameDuration{0, 0};
      if (GetStreamFrameRate(st, &rate, &frameDuration)) {
        const bool mpegInput = InputMpegPs || InputMpeg2Ps || InputMpegTs;
        const bool ignore = (mpegInput && tb.num == 1001) || (!mpegInput && OutAvi);
        if (!ignore && frameDuration.num > 0)
          tb = AVRational{frameDuration.num, rate.num * (encTicks ? encTicks : 1)};
      }
    }
    if (tb.num > 0 && tb.den > 0) {
      av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
      ost->time_base = tb;
    }
    // Stream side data (the DVD buffer limit rides in the CPB properties).
    if (const int rc = CopyStreamSideData(st, ost, OutDvd && enc->codec_type == AVMEDIA_TYPE_VIDEO); rc < 0)
      return rc;
    // The payload parser of the packet writer.
    if (rec->Parser) av_parser_close(rec->Parser);
    rec->Parser = attachment ? nullptr : av_parser_init(enc->codec_id);
    // Per kind.
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (av_channel_layout_copy(&enc->ch_layout, &dec->ch_layout) < 0) return -8;
      enc->sample_rate = dec->sample_rate;
      enc->frame_size = dec->frame_size;
      enc->block_align = dec->block_align;
      enc->initial_padding = dec->initial_padding;
      enc->trailing_padding = dec->trailing_padding;
      enc->seek_preroll = dec->seek_preroll;
      if (enc->codec_id == AV_CODEC_ID_MP3 &&
          (enc->block_align == 1 || enc->block_align == 1152 || enc->block_align == 576))
        enc->block_align = 0;
      if (enc->codec_id == AV_CODEC_ID_AC3) enc->block_align = 0;
      if (enc->codec_id == AV_CODEC_ID_AMR_NB && enc->frame_size == 0) enc->frame_size = 160;
      if (OutRealMedia && enc->codec_id != AV_CODEC_ID_SIPR) av_dict_set(&ost->metadata, "sub_packet_h", "1", 0);
      if (enc->codec_id == AV_CODEC_ID_FLAC) {
        FlacRenumberInit(&rec->FlacState);
        // A FLAC stream of fixed block sizes may end on a short block only:
        // in a join, the short last block of a clip that runs to its file's
        // end would sit in the middle, where frame numbers cannot place it.
        // A run known to hold a single clip keeps the blocking strategy of
        // its source; a join, or a run whose caller did not announce its
        // clips, counts samples.
        if (JoinSources.size() != 1) {
          rec->FlacState.SampleNumbers = 1;
          rec->FlacState.StrategyKnown = 1;
        }
      }
      if ((dec->codec_id == AV_CODEC_ID_PCM_DVD && !OutMpeg && !OutDvd) ||
          (dec->codec_id == AV_CODEC_ID_PCM_BLURAY && !OutMpegTs)) {
        if (dec->bits_per_coded_sample == 16) {
          enc->codec_id = AV_CODEC_ID_PCM_S16BE;
          enc->bits_per_coded_sample = 16;
        } else if (dec->bits_per_coded_sample == 24) {
          enc->codec_id = AV_CODEC_ID_PCM_S24BE;
          enc->bits_per_coded_sample = 24;
        }
        enc->codec_tag = 0;
      }
      if (enc->codec_id == AV_CODEC_ID_PCM_S16BE || enc->codec_id == AV_CODEC_ID_PCM_S24BE) {
        if (OutMpeg || OutDvd) {
          if (enc->codec_id == AV_CODEC_ID_PCM_S24BE) enc->codec_id = AV_CODEC_ID_PCM_DVD;
        } else if (OutMpegTs && enc->ch_layout.nb_channels % 2 == 0) {
          // Blu-ray PCM pads odd channel counts to even ones; such streams
          // keep their codec rather than be declared in a form they lack.
          enc->codec_id = AV_CODEC_ID_PCM_BLURAY;
          enc->codec_tag = MKTAG('H', 'D', 'M', 'V');
        }
      }
    } else if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      enc->format = dec->format;
      enc->width = dec->width;
      enc->height = dec->height;
      // Full-size MPEG-2 pictures of 1088 rows are written as 1080 (the
      // keyframes' sequence headers are corrected alike).
      if (rec->InStream->IsMpeg2FullSize && dec->width == 1920 && dec->height == 1088) enc->height = 1080;
      enc->video_delay = dec->video_delay;
      enc->color_range = dec->color_range;
      enc->color_primaries = dec->color_primaries;
      enc->color_trc = dec->color_trc;
      enc->color_space = dec->color_space;
      const AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : dec->sample_aspect_ratio;
      enc->sample_aspect_ratio = sar;
      ost->sample_aspect_ratio = sar;
      // The rate a muxer records as the pictures' rate (Matroska's default
      // duration) is the one every picture time sits on: a source whose
      // pictures were dropped with their times kept has an average rate
      // below it, and a reader that takes that rate for the pictures' rate
      // maps two pictures onto one time.
      AVRational pictureRate{0, 0};
      ost->avg_frame_rate = GetStreamFrameRate(st, &pictureRate, nullptr) ? pictureRate : st->avg_frame_rate;
      ost->r_frame_rate = st->r_frame_rate;
    } else if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      enc->width = dec->width;
      enc->height = dec->height;
    }
    // Container-specific forms. The MPEG-4 Part 2 local-header flag of
    // the old encoder context has no counterpart in the codec parameters.
    if (enc->codec_id == AV_CODEC_ID_AAC && (ContainerKind == 5 || ContainerKind == 6 || ContainerKind == 9 ||
                                              OutMp4Family || OutFlv || OutMatroska)) {
      // Without an AudioSpecificConfig the muxer rebuilds it from the ADTS
      // headers itself, so they stay.
      rec->StripAdts = enc->extradata_size >= 2 ? 1 : 0;
    }
  }
  return CheckOutputHoldsStreams() ? 0 : -19;
}

bool FfmMuxerCanHold(const AVOutputFormat* format, AVCodecID id, uint32_t codecTag) {
  if (!format) return false;
  const int answer = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
  // A muxer that keeps no list of its codecs decides at its header.
  if (answer != 0) return true;
  const bool mov = format->name && std::strcmp(format->name, "mov") == 0;
  // QuickTime takes the tag the stream brings along.
  if (mov && codecTag != 0) return true;
  // Matroska and QuickTime store a codec they have no name for in its Video
  // for Windows or ACM form, given a RIFF tag for it.
  if (mov || (format->name && std::strcmp(format->name, "matroska") == 0)) {
    const AVMediaType type = avcodec_get_type(id);
    unsigned int tag = 0;
    if (type == AVMEDIA_TYPE_VIDEO) {
      const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
      return av_codec_get_tag2(tables, id, &tag) != 0;
    }
    if (type == AVMEDIA_TYPE_AUDIO) {
      const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
      return av_codec_get_tag2(tables, id, &tag) != 0;
    }
  }
  return false;
}

bool SFFMpegFmtClass::CheckOutputHoldsStreams() {
  if (!Output || !Output->oformat) return false;
  for (const auto& rec : OutStreams) {
    if (!rec->InStream || !rec->Stream) continue;
    const AVCodecParameters* enc = rec->Stream->codecpar;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO && enc->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (FfmMuxerCanHold(Output->oformat, enc->codec_id, enc->codec_tag)) continue;
    // Said before the header, which the muxer would refuse with no word of
    // the stream it cannot take.
    const AVCodecID source = rec->InStream->Stream->codecpar->codec_id;
    QByteArray codec = avcodec_get_name(source);
    if (source != enc->codec_id) codec += QByteArrayLiteral(", stored as ") + avcodec_get_name(enc->codec_id);
    QByteArray container = UpperFileExt(OutputPath).mid(1).toUtf8();
    if (container.isEmpty()) container = Output->oformat->name;
    LogAnsi((QByteArrayLiteral("Failed : ") + container + " files cannot hold " +
             (enc->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio") + " stream " +
             QByteArray::number(rec->InStream->Stream->index) + " (" + codec +
             "). Choose another output format.")
                .constData());
    return false;
  }
  return true;
}

void SFFMpegFmtClass::SetServiceNames() {
  if (!Input || !Output || !OutMpegTs) return;
  FfmTsServiceTexts texts;
  {
    std::lock_guard<std::mutex> lock(ServiceSourceMutex());
    if (ServiceSource()) texts = ServiceSource()();
  }
  auto apply = [this](const QString& text, const char* key) {
    if (text.isEmpty()) return;
    if (text == QLatin1String("x"))
      av_dict_set(&Output->metadata, key, "", 0);
    else
      av_dict_set(&Output->metadata, key, text.toUtf8().constData(), 0);
  };
  apply(texts.Name, "service_name");
  apply(texts.Provider, "service_provider");
}

int SFFMpegFmtClass::WriteOutputHeader() {
  for (auto& rec : OutStreams) {
    AVCodecParameters* enc = rec->Stream->codecpar;
    if (enc->codec_id == AV_CODEC_ID_HEVC && enc->extradata_size > 3 && enc->extradata[0] == 0 &&
        (enc->extradata[1] != 0 || enc->extradata[2] > 1))
      enc->extradata[0] = 1;
  }
  AVDictionary* options = nullptr;
  if (OutM2ts || OutMts) av_dict_set(&options, "mpegts_m2ts_mode", "1", 0);
  const char* muxer = Output->oformat && Output->oformat->name ? Output->oformat->name : "";
  if (std::strcmp(muxer, "matroska") == 0 || std::strcmp(muxer, "webm") == 0)
    av_dict_set(&options, "write_crc32", MatroskaCrc32 ? "1" : "0", 0);
  const int rc = avformat_write_header(Output, &options);
  av_dict_free(&options);
  if (rc < 0) {
    LogAnsi("Failed. Could not write header for output file.");
    char text[64] = {};
    av_strerror(rc, text, sizeof text);
    LogAnsi(text);
    return rc;
  }
  // Only a header that was written gets a trailer.
  HeaderWritten = 1;
  if (OutRealMedia)
    for (auto& rec : OutStreams) rec->Stream->time_base = AVRational{1, 1000};
  return rc;
}

int SFFMpegFmtClass::StartOutputFile() {
  CopyMetadata(&Output->metadata, Input->metadata, AV_DICT_DONT_OVERWRITE, RotationDegrees);
  SetServiceNames();
  const int rc = WriteOutputHeader();
  if (rc < 0) return rc;
  if (OutAudioCount > 1) Output->max_interleave_delta = 5000000;
  if (StreamSetupHandler) StreamSetupHandler(Input);
  return 0;
}

}  // namespace orv
