/*
 * Prints an opened libavformat input into one string, so that two openings can be compared as
 * text. The input's own line comes first, then two lines for each stream, then the packets up to
 * the end, and last up to 40 packets from the middle. Reading moves the input on, so a full
 * listing needs one that has not been read from yet. The caller still owns the input and closes
 * it.
 */
#pragma once
// An opened input as text, for tests that compare two openings of one file
// field by field.

#include <cinttypes>
#include <cstdio>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace orv::test {

// Kept as a fraction: nothing is rounded, a zero denominator does no harm, and 1/25 and 2/50 stay
// distinct.
inline std::string Q(const AVRational& q) { return std::to_string(q.num) + "/" + std::to_string(q.den); }

// What an opened input tells the stream-copy engine: the input's and every
// stream's public fields, the codec parameters, then every packet it reads.
inline std::string DescribeInput(AVFormatContext* ic) {
  // Reused for every line, so each must be appended before the next is printed; snprintf cuts text
  // beyond 511 characters.
  char line[512];
  std::snprintf(line, sizeof line, "start %" PRId64 " dur %" PRId64 " rate %" PRId64 " method %d streams %u\n",
                ic->start_time, ic->duration, ic->bit_rate, int(ic->duration_estimation_method), ic->nb_streams);
  std::string s = line;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVCodecParameters* p = st->codecpar;
    // The strings from Q live until the end of this full expression, which keeps their c_str()
    // pointers valid during the call.
    std::snprintf(line, sizeof line,
                  "#%u tb %s start %" PRId64 " dur %" PRId64 " frames %" PRId64
                  " disp %d discard %d sar %s avg %s r %s\n",
                  i, Q(st->time_base).c_str(), st->start_time, st->duration, st->nb_frames, st->disposition,
                  st->discard, Q(st->sample_aspect_ratio).c_str(), Q(st->avg_frame_rate).c_str(),
                  Q(st->r_frame_rate).c_str());
    s += line;
    std::snprintf(line, sizeof line,
                  "   type %d codec %d tag %u format %d bitrate %" PRId64
                  " coded %d raw %d profile %d level %d %dx%d sar %s field %d range %d prim %d trc %d space %d "
                  "chroma %d delay %d rate %d ch %d block %d frame %d initial %d trailing %d seek %d extra %d\n",
                  p->codec_type, p->codec_id, p->codec_tag, p->format, p->bit_rate, p->bits_per_coded_sample,
                  p->bits_per_raw_sample, p->profile, p->level, p->width, p->height,
                  Q(p->sample_aspect_ratio).c_str(), p->field_order, p->color_range, p->color_primaries,
                  p->color_trc, p->color_space, p->chroma_location, p->video_delay, p->sample_rate,
                  p->ch_layout.nb_channels, p->block_align, p->frame_size, p->initial_padding, p->trailing_padding,
                  p->seek_preroll, p->extradata_size);
    s += line;
  }
  AVPacket* pkt = av_packet_alloc();
  const auto list = [&](int most) {
    // Stops at the limit or at the first negative result, whether end of file or error; a failed
    // packet allocation lists nothing.
    for (int n = 0; pkt && n < most && av_read_frame(ic, pkt) >= 0; ++n) {
      std::snprintf(line, sizeof line, "p%d %" PRId64 " %" PRId64 " %" PRId64 " f%d s%d @%" PRId64 "\n",
                    pkt->stream_index, pkt->pts, pkt->dts, pkt->duration, pkt->flags, pkt->size, pkt->pos);
      s += line;
      av_packet_unref(pkt);
    }
  };
  list(INT32_MAX);
  // And from the middle, as a clip that starts there reads it.
  if (ic->duration > 0 && av_seek_frame(ic, -1, (ic->start_time > 0 ? ic->start_time : 0) + ic->duration / 2,
                                        AVSEEK_FLAG_BACKWARD) >= 0) {
    // Written only after a successful seek, so a seek that works in just one opening shows up as a
    // difference. With stream -1 the target is in microseconds: start 2 s and duration 10 s give 7
    // s.
    s += "from the middle\n";
    list(40);
  }
  av_packet_free(&pkt);
  return s;
}

}  // namespace orv::test
