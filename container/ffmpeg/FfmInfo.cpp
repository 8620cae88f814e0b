// Information mode of the stream-copy engine: a plain reader for the prober
// and the keyframe index, plus the duration and frame-rate functions.

#include "container/ffmpeg/FFMpegFmt.h"

#include "container/ffmpeg/FfmInputInternal.h"
#include "container/ffmpeg/FfmMatroskaProbe.h"

#include "bitstream/ParamSetTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

namespace orv {

namespace {
std::atomic<uint64_t> g_inBandPasses{0};
}  // namespace

uint64_t FfmInBandPassCount() { return g_inBandPasses.load(); }

AVFormatContext* SFFMpegFmtClass::OpenInfo(const QString& path, int seekToStart, int* hasParamSets) {
  if (hasParamSets) *hasParamSets = 0;
  if (path.trimmed().isEmpty()) return nullptr;
  CloseAll();
  Reset();
  av_log_set_flags(AV_LOG_SKIP_REPEATED);
  SnapCutToKeyframe = 0;
  if (seekToStart) SeekToStartAlways = 1;
  NewOutput = 0;
  // The opening's search for the first keyframe also looks at that packet's
  // parameter sets when they are asked for.
  WantFirstKeyInBand = hasParamSets ? 1 : 0;
  WantAsfRatesFromTimes = true;
  int ok = 0;
  {
    // Both asks hold for this opening only, also when it throws.
    struct Unask {
      SFFMpegFmtClass* self;
      ~Unask() {
        self->WantAsfRatesFromTimes = false;
        self->WantFirstKeyInBand = 0;
      }
    } unask{this};
    ok = OpenInput(1, path, nullptr);
  }
  if (hasParamSets) {
    // An input taken over from a probe of the unchanged file brings that
    // probe's answer.
    if (InputInBandSets < 0) InputInBandSets = ProbeInBandParamSets();
    *hasParamSets = InputInBandSets;
  }
  return ok ? Input : nullptr;
}

bool SFFMpegFmtClass::KeyPacketHasParamSets(int idx, const AVPacket* packet) {
  if (!Input || idx < 0 || idx >= static_cast<int>(Input->nb_streams) || !packet) return false;
  const AVCodecParameters* par = Input->streams[idx]->codecpar;
  const bool hevc = par->codec_id == AV_CODEC_ID_HEVC;
  if (!hevc && par->codec_id != AV_CODEC_ID_H264) return false;
  const uint32_t fourcc = hevc ? MakeFourCC('H', '2', '6', '5') : MakeFourCC('H', '2', '6', '4');
  const BitstreamLogCallback log = LogSink();
  BitstreamHeaderInfo header{};
  BitstreamParseHeader(fourcc, par->extradata, par->extradata_size, &header, true, log);
  return hevc ? H265HasParamSets(packet->data, packet->size, &header, log)
              : H264HasParamSets(packet->data, packet->size, &header, log);
}

bool SFFMpegFmtClass::MatroskaTrackHasNoParamSets(int idx) {
  if (!ParamSetAnswersOn() || !Input || !InputMatroska || idx < 0 || idx >= static_cast<int>(Input->nb_streams))
    return false;
  // The file's one H.264 track is this stream.
  for (unsigned i = 0; i < Input->nb_streams; ++i)
    if (int(i) != idx && Input->streams[i]->codecpar->codec_id == AV_CODEC_ID_H264) return false;
  const AVCodecParameters* par = Input->streams[idx]->codecpar;
  const AVIOContext* pb = Input->pb;
  if (par->codec_id != AV_CODEC_ID_H264 || !pb || !(Input->flags & AVFMT_FLAG_CUSTOM_IO) ||
      pb->read_packet != ffminput::ReadLocalFile || !pb->opaque)
    return false;
  const auto* io = static_cast<const ffminput::LocalFileIo*>(pb->opaque);
  // Bytes shown to the demuxer in place of the file's are not the file's.
  if (io->fd < 0 || !io->patches.empty()) return false;
  // The framing the search of a key packet takes from the codec private data.
  BitstreamHeaderInfo header{};
  BitstreamParseHeader(MakeFourCC('H', '2', '6', '4'), par->extradata, par->extradata_size, &header, true, LogSink());
  if (!header.valid || !header.lengthPrefixed || header.nalLengthSize < 1 || header.nalLengthSize > 8) return false;
  return MatroskaTrackHoldsNoH264ParamSets(io->fd, header.nalLengthSize);
}

int SFFMpegFmtClass::ProbeInBandParamSets() {
  if (!Input) return 0;
  int idx = -1;
  for (unsigned i = 0; i < Input->nb_streams; ++i) {
    const AVStream* st = Input->streams[i];
    const AVCodecID id = st->codecpar->codec_id;
    if (st->discard != AVDISCARD_ALL && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC)) {
      idx = static_cast<int>(i);
      break;
    }
  }
  if (idx < 0 || idx >= InStreamCount) return 0;
  // The opening saw the stream's first key packet carry its sets: the answer
  // needs no pass of its own (the input is then left past that packet).
  if (FirstKeyInBandStream == idx && FirstKeyInBand == 1) return 1;
  // A Matroska H.264 track none of whose frames holds a parameter set cannot
  // have a keyframe that carries them: a walk over the blocks' headers tells,
  // without a pass that reads every picture of a file with fewer than three
  // keys. The input is left at its start, as after the pass.
  if (MatroskaTrackHasNoParamSets(idx)) {
    SeekToStart(Input, -1, AVSEEK_FLAG_BACKWARD);
    return 0;
  }
  g_inBandPasses.fetch_add(1);
  SeekToStart(Input, -1, AVSEEK_FLAG_BACKWARD);
  FfmInStream* rec = &InStreams[idx];
  FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, 1);
  // Only the picture stream's packets are looked at: the others are left
  // unread meanwhile (the sound of a file whose third key lies near its end
  // would otherwise be demuxed whole), and taken back before the input is
  // put back at its start.
  std::vector<AVDiscard> discards(Input->nb_streams);
  for (unsigned i = 0; i < Input->nb_streams; ++i) {
    discards[i] = Input->streams[i]->discard;
    if (int(i) != idx) Input->streams[i]->discard = AVDISCARD_ALL;
  }
  AVPacket* pkt = av_packet_alloc();
  int answer = 0;
  int tested = 0;
  while (pkt && answer == 0 && tested < 3 && ReadPacket(Input, pkt) >= 0) {
    if (pkt->stream_index == idx) {
      FixPacketKeyFlag(rec, pkt);
      if (pkt->flags & AV_PKT_FLAG_KEY) {
        ++tested;
        if (KeyPacketHasParamSets(idx, pkt)) answer = 1;
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  for (unsigned i = 0; i < Input->nb_streams && i < discards.size(); ++i) Input->streams[i]->discard = discards[i];
  SeekToStart(Input, -1, AVSEEK_FLAG_BACKWARD);
  return answer;
}

namespace {

// A Matroska "DURATION" tag, "H:MM:SS.fraction", in microseconds; AV_NOPTS_VALUE
// when the text is not of that form.
int64_t ParseDurationTag(const char* text) {
  if (!text) return AV_NOPTS_VALUE;
  int64_t parts[3] = {0, 0, 0};
  int field = 0;
  const char* p = text;
  for (; *p && *p != '.'; ++p) {
    if (*p == ':') {
      if (++field > 2) return AV_NOPTS_VALUE;
      continue;
    }
    if (*p < '0' || *p > '9' || parts[field] > 100000000) return AV_NOPTS_VALUE;
    parts[field] = parts[field] * 10 + (*p - '0');
  }
  if (field != 2 || parts[1] >= 60 || parts[2] >= 60) return AV_NOPTS_VALUE;
  int64_t us = ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000000;
  if (*p == '.') {
    int64_t scale = 100000;
    for (++p; *p; ++p) {
      if (*p < '0' || *p > '9') return AV_NOPTS_VALUE;
      us += (*p - '0') * scale;
      scale /= 10;
    }
  }
  return us < kFfmMaxFileTimeUs ? us : AV_NOPTS_VALUE;
}

}  // namespace

int64_t FfmStreamDurationUs(const AVFormatContext* /*input*/, const AVStream* st) {
  if (!st) return AV_NOPTS_VALUE;
  // A stream without a usable time base (an audio stream with sample rate 0,
  // say) has no duration rather than a division by zero.
  if (st->duration > 0) {
    const int64_t d = FfmRescaleToUs(st->duration, st->time_base);
    if (d != AV_NOPTS_VALUE && d > 0) return d;
  }
  // Matroska and WebM give no stream duration: their muxers leave it in a tag.
  const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0);
  if (tag) {
    const int64_t d = ParseDurationTag(tag->value);
    if (d != AV_NOPTS_VALUE && d > 0) return d;
  }
  // Without either, the segment's duration is no stream's: the engine that
  // opened the input measures an unstated stream from its packets
  // (MeasureUnstatedStreamEnds) and leaves the result in the stream record.
  return AV_NOPTS_VALUE;
}

namespace {

// How far short of the segment's stated duration the last packet of a file
// may end and the file still count as reaching it (the last packets of a
// stream often state no duration).
constexpr int64_t kDataReachesEndToleranceUs = 1000000;

bool StatesOwnDuration(const AVStream* st) {
  if (st->duration > 0) {
    const int64_t d = FfmRescaleToUs(st->duration, st->time_base);
    if (d != AV_NOPTS_VALUE && d > 0) return true;
  }
  const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0);
  if (!tag) return false;
  const int64_t d = ParseDurationTag(tag->value);
  return d != AV_NOPTS_VALUE && d > 0;
}

}  // namespace

void SFFMpegFmtClass::MeasureUnstatedStreamEnds(const QString& path) {
  MeasuredPackets = 0;
  if (!Input || !InputMatroska || Input->nb_streams == 0) return;
  const unsigned count = Input->nb_streams;
  std::vector<char> wanted(count, 0);
  unsigned left = 0;
  for (unsigned i = 0; i < count; ++i) {
    const AVStream* st = Input->streams[i];
    const AVMediaType kind = st->codecpar->codec_type;
    if ((kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_SUBTITLE) &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && st->time_base.num > 0 && st->time_base.den > 0 &&
        !StatesOwnDuration(st)) {
      wanted[i] = 1;
      ++left;
    }
  }
  if (!left) return;
  AVFormatContext* reader = nullptr;
  if (FfmOpenLocalInput(&reader, path) < 0 || !reader) return;
  if (reader->nb_streams != count) {
    FfmCloseInput(&reader);
    return;
  }
  // The input's own figures: the second reader is not probed.
  const int64_t startUs = Input->start_time != AV_NOPTS_VALUE ? Input->start_time : 0;
  std::vector<int64_t> endUs(count, AV_NOPTS_VALUE);
  int64_t dataEndUs = AV_NOPTS_VALUE;  // the end of the last packet of any stream
  AVPacket* pkt = av_packet_alloc();
  // One pass over about the file's last MeasureTailBytes, whatever the
  // streams and the segment state: this runs on every opening (probes on the
  // window's thread, key indexes, each clip of a join), so its cost must not
  // grow with the file. A stream with no packet in that tail stays
  // unmeasured. The Matroska reader finds its way into a file by time (its
  // index), not by byte, so the tail's start is turned into a time once, from
  // the file's duration; without one, a seek by byte is tried. A pass that
  // lands far before the tail (a reader that fell back towards the start) is
  // given up rather than read on.
  const int64_t size = reader->pb ? avio_size(reader->pb) : -1;
  const int64_t tail = MeasureTailBytes > 0 ? MeasureTailBytes : int64_t{16} << 20;
  const int64_t lowestPos = size > 4 * tail ? size - 4 * tail : 0;
  bool positioned = true;
  if (size > tail) {
    if (Input->duration > 0 && Input->duration < kFfmMaxFileTimeUs) {
      const int64_t fromUs = startUs + av_rescale(Input->duration, size - tail, size);
      positioned = av_seek_frame(reader, -1, fromUs, AVSEEK_FLAG_BACKWARD) >= 0;
    } else {
      positioned = av_seek_frame(reader, -1, size - tail, AVSEEK_FLAG_BYTE) >= 0;
    }
  }
  while (pkt && positioned && !AbortRequested && av_read_frame(reader, pkt) >= 0) {
    if (pkt->pos >= 0 && pkt->pos < lowestPos) {
      std::fill(endUs.begin(), endUs.end(), AV_NOPTS_VALUE);
      dataEndUs = AV_NOPTS_VALUE;
      av_packet_unref(pkt);
      break;
    }
    ++MeasuredPackets;
    const int idx = pkt->stream_index;
    if (idx >= 0 && static_cast<unsigned>(idx) < count) {
      const AVStream* st = reader->streams[idx];
      const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts != AV_NOPTS_VALUE && st->time_base.num > 0 && st->time_base.den > 0) {
        const int64_t t = FfmRescaleToUs(ts, st->time_base);
        const int64_t d = pkt->duration > 0 ? FfmRescaleToUs(pkt->duration, st->time_base) : 0;
        if (t != AV_NOPTS_VALUE && t < kFfmMaxFileTimeUs) {
          const int64_t end = t + (d != AV_NOPTS_VALUE && d > 0 && d < kFfmMaxFileTimeUs ? d : 0);
          if (dataEndUs == AV_NOPTS_VALUE || end > dataEndUs) dataEndUs = end;
          if (wanted[idx] && (endUs[idx] == AV_NOPTS_VALUE || end > endUs[idx])) endUs[idx] = end;
        }
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  FfmCloseInput(&reader);
  if (AbortRequested || dataEndUs == AV_NOPTS_VALUE) return;
  // The segment's duration stays the promise of every unstated stream while
  // no stream reaches it: the file's data then stops well before its stated
  // end (a truncated download, say), and a copy of it must fail as missing
  // data. Only when some stream runs to the stated end do the others end with
  // their own packets.
  // (A duration guessed from the bit rate states nothing.)
  const int64_t spanUs = Input->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && Input->duration > 0 &&
                                 Input->duration < kFfmMaxFileTimeUs
                             ? Input->duration
                             : 0;
  if (spanUs > 0 && dataEndUs - startUs + kDataReachesEndToleranceUs < spanUs) {
    for (unsigned i = 0; i < count; ++i) {
      if (!wanted[i]) continue;
      AVStream* st = Input->streams[i];
      st->duration = av_rescale_q(spanUs, AVRational{1, 1000000}, st->time_base);
    }
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (endUs[i] == AV_NOPTS_VALUE || endUs[i] <= startUs) continue;
    AVStream* st = Input->streams[i];
    st->duration = av_rescale_q(endUs[i] - startUs, AVRational{1, 1000000}, st->time_base);
  }
}

void FfmGetDurations(AVFormatContext* input, int64_t* longest, int64_t* video, int64_t* audio) {
  if (longest) *longest = 0;
  if (video) *video = 0;
  if (audio) *audio = 0;
  if (!input) return;
  int64_t v = 0;
  int64_t a = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    const int64_t d = FfmStreamDurationUs(input, st);
    if (d == AV_NOPTS_VALUE) continue;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && d > v) v = d;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && d > a) a = d;
  }
  int64_t l = v > a ? v : a;
  if (input->duration != AV_NOPTS_VALUE && input->duration > l) l = input->duration;
  if (longest) *longest = l;
  if (video) *video = v;
  if (audio) *audio = a;
}

int FfmIsValidRate(const AVRational* rate) {
  if (!rate || rate->num < 1 || rate->den < 1) return 0;
  return double(rate->num) / double(rate->den) <= 999.999 ? 1 : 0;
}

int SFFMpegFmtClass::GetStreamFrameRate(const AVStream* stream, AVRational* rate, AVRational* frameDuration) const {
  if (!stream) return 0;
  const AVRational avg = stream->avg_frame_rate;
  const AVRational real = stream->r_frame_rate;
  AVRational chosen{0, 0};
  // Interlaced material: r_frame_rate is the field rate, twice the average.
  if (FfmIsValidRate(&avg) && (avg.den == 1 || avg.den == 1001) && FfmIsValidRate(&real) &&
      std::fabs(av_q2d(real) - 2.0 * av_q2d(avg)) < 0.0001) {
    chosen = avg;
  } else if (FfmIsValidRate(&real)) {
    chosen = real;
  } else if (FfmIsValidRate(&avg)) {
    chosen = avg;
  } else {
    return 0;
  }
  if (rate) *rate = chosen;
  if (frameDuration) *frameDuration = AVRational{chosen.den, chosen.num};
  return 1;
}

double FfmGetFrameRate(SFFMpegFmtClass* engine, const AVStream* stream) {
  if (!engine || !stream || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return 1.0;
  AVRational rate{0, 0};
  if (!engine->GetStreamFrameRate(stream, &rate, nullptr)) return 1.0;
  return double(rate.num) / double(rate.den);
}

void FfmGetFrameRateRatio(SFFMpegFmtClass* engine, const AVStream* stream, int* scale, int* rate) {
  if (!engine || !stream || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
  if (scale) *scale = 1;
  if (rate) *rate = 1;
  AVRational r{0, 0};
  if (engine->GetStreamFrameRate(stream, &r, nullptr)) {
    if (scale) *scale = r.den;
    if (rate) *rate = r.num;
  }
}

int FfmStreamRotation(const AVStream* stream) {
  if (!stream) return 0;
  if (const AVDictionaryEntry* e = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
    const char* text = e->value ? e->value : "";
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v);
  }
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  return DisplayMatrixRotation(reinterpret_cast<const int32_t*>(matrix));
}

int DisplayMatrixRotation(const int32_t matrix[9]) {
  if (!matrix) return 0;
  const double ccw = av_display_rotation_get(matrix);
  if (std::isnan(ccw)) return 0;
  // The matrix turns counter-clockwise; the tag counts clockwise degrees.
  long cw = std::lround(-ccw) % 360;
  if (cw < 0) cw += 360;
  return static_cast<int>(cw);
}

}  // namespace orv
