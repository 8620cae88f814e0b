// Packet writing of the stream-copy engine: the input clock, timestamps in
// the output time base and on the output timeline, strictly increasing dts
// per stream, payload forms the output needs, PGS display sets, and the
// muxer call with its failure counting.

#include "container/ffmpeg/FFMpegFmt.h"

#include "container/ffmpeg/FfmFixups.h"
#include "container/ffmpeg/FfmOutStream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace orv {

namespace {

constexpr AVRational kUs{1, 1000000};
constexpr int64_t kNoTime = AV_NOPTS_VALUE;
constexpr int64_t kMaxShiftUs = 300000;

bool IsSet(int64_t t) { return t != kNoTime; }

std::atomic<int32_t> gVideoFailures{0};
std::atomic<int32_t> gAudioFailures{0};
std::atomic<int32_t> gSubtitleFailures{0};

std::atomic<int32_t>* FailureCounter(AVMediaType kind) {
  switch (kind) {
    case AVMEDIA_TYPE_VIDEO: return &gVideoFailures;
    case AVMEDIA_TYPE_AUDIO: return &gAudioFailures;
    case AVMEDIA_TYPE_SUBTITLE: return &gSubtitleFailures;
    default: return nullptr;
  }
}

// Errors that do not go away by writing on: the job cannot complete.
bool IsPersistentWriteError(int rc, const AVFormatContext* output) {
  if (rc == AVERROR(ENOSPC) || rc == AVERROR(EIO) || rc == AVERROR(EFBIG) || rc == AVERROR(EDQUOT) ||
      rc == AVERROR(EROFS))
    return true;
  return output->pb && output->pb->error < 0;
}

// Counts the PGS segments of a buffer (type byte, 16-bit length, payload).
template <typename Visit>
void WalkPgsSegments(const uint8_t* data, int size, Visit visit) {
  int pos = 0;
  while (pos < size - 2) {
    const int type = data[pos];
    const int len = (data[pos + 1] << 8) | data[pos + 2];
    const int total = std::min(3 + len, size - pos);
    if (!visit(type, data + pos, total)) return;
    pos += 3 + len;
  }
}

// Whether the segments' lengths tile the buffer exactly; a packet whose
// lengths run past its end (or leave a stray tail) is not regrouped.
bool PgsSegmentsFit(const uint8_t* data, int size) {
  if (!data || size < 3) return false;
  int64_t pos = 0;
  while (pos + 3 <= size) pos += 3 + ((data[pos + 1] << 8) | data[pos + 2]);
  return pos == size;
}

int CountPgsSegments(const uint8_t* data, int size) {
  int n = 0;
  WalkPgsSegments(data, size, [&n](int, const uint8_t*, int) {
    ++n;
    return true;
  });
  return n;
}

bool GrowPgsBuffer(FfmPgsBuffer* buf, int64_t needed) {
  if (needed > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
  if (buf->Capacity >= needed) return true;
  void* grown = av_realloc(buf->Data, static_cast<size_t>(needed));
  if (!grown) return false;
  buf->Data = static_cast<uint8_t*>(grown);
  buf->Capacity = static_cast<int32_t>(needed);
  return true;
}

// The time at or after `lower` (time base tb) at which an MP4/MOV track's
// edit ends exactly as a reader rebuilds it. The muxer states the edit's
// length in the movie's milliseconds, rounded up from the latest time a
// packet reaches less the first packet's time; a reader turns it back into
// the track's time base to the nearest tick. A picture stored at such a
// time is past the edit; at another time the rounding may take it in. Up
// to 10 ms later are tried, then `lower` itself is taken.
int64_t EditEndAtOrAfter(int64_t lower, int64_t firstDts, int64_t firstPts, AVRational tb) {
  constexpr int64_t kMovieScale = 1000;
  if (tb.num <= 0 || tb.den <= 0) return lower;
  const int64_t toMovie = int64_t(tb.num) * kMovieScale;
  // A first picture shown 1 ms or more after 0 gets an empty edit in front,
  // and the track's edit starts at that picture; otherwise it starts at 0
  // (or at the first decode time, when later) and is shortened by the part
  // of a millisecond the first picture lies late.
  const int64_t delay = av_rescale_rnd(firstPts, toMovie, tb.den, AV_ROUND_DOWN);
  const int64_t start = delay > 0 ? firstPts : std::max<int64_t>(firstDts, 0);
  const int64_t ticksPerMs = std::max<int64_t>(av_rescale(1, tb.den, toMovie), 1);
  for (int64_t t = lower; t <= lower + 10 * ticksPerMs; ++t) {
    int64_t ms = av_rescale_rnd(t - firstPts, toMovie, tb.den, AV_ROUND_UP);
    if (delay <= 0) ms += delay;
    if (start + av_rescale(ms, tb.den, toMovie) == t) return t;
  }
  return lower;
}

}  // namespace

int32_t FfmWriteFailureCount(AVMediaType kind) {
  std::atomic<int32_t>* c = FailureCounter(kind);
  return c ? c->load() : 0;
}

void FfmResetWriteFailureCounts() {
  gVideoFailures = 0;
  gAudioFailures = 0;
  gSubtitleFailures = 0;
}

// Codecs whose payload the packet writer passes on as it comes; for the
// others a header in front of a picture is split off where the container
// keeps a global one.
static bool StripsInBandHeader(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_HEVC:
      return false;
    default:
      return true;
  }
}

int64_t SFFMpegFmtClass::InputSpanUs(FfmInStream* stream, const AVPacket* packet) const {
  const AVStream* st = stream->Stream;
  const AVCodecParameters* par = st->codecpar;
  const int64_t durUs = packet->duration > 0 ? av_rescale_q(packet->duration, st->time_base, kUs) : 0;
  int64_t span = 0;
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    // A stream without a sample rate or frame size advances by the packet's own duration.
    if (par->sample_rate > 0 && par->frame_size > 0)
      span = 1000000LL * par->frame_size / par->sample_rate;
    else
      span = durUs;
  } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    AVRational fr = st->avg_frame_rate;
    if (!FfmIsValidRate(&fr)) fr = st->r_frame_rate;
    const AVRational tbd = FfmDecoderTimeBase(st);
    const int tpf = FfmTicksPerFrame(par);
    // A picture the demuxer's parser says is repeated (a soft pulldown field
    // or frame) lasts that much longer.
    // (A count of 0 is also what a parser that never sets it leaves, so it
    // keeps the codec's own ticks.)
    int ticks = tpf;
    if (const AVCodecParserContext* parser = av_stream_get_parser(st); parser && parser->repeat_pict > 0)
      ticks = std::min(parser->repeat_pict, 8) + 1;
    if (durUs != 0 && !InputMpegTs)
      span = durUs;
    else if (fr.num > 0 && fr.den > 0)
      span = 1000000LL * fr.den * ticks / fr.num / tpf;
    else if (tbd.num && tbd.den)
      span = 1000000LL * tbd.num * ticks / tbd.den;
    else
      span = durUs;
    if (InputOgg && st->time_base.den > 0) {
      const int64_t tick = 1000000LL * st->time_base.num / st->time_base.den;
      if (span < 6000)
        span = tick;
      else if (tick > 6000 && tick < span)
        span = tick;
    }
  }
  return span;
}

namespace {

// Drops the bytes before the first start code of an Annex-B packet (a
// 4-byte start code stays whole): zero padding, or the remains of damage,
// which belong to no unit and decode as nothing. A packet without a start
// code stays as it is, for the muxer to judge.
void TrimBytesBeforeFirstNalUnit(AVPacket* packet) {
  if (!packet->data || packet->size < 4) return;
  const uint8_t* begin = packet->data;
  const uint8_t* end = begin + packet->size;
  const uint8_t* unit = FindNalUnitStart(begin, end);
  if (unit == begin || unit >= end) return;
  packet->size -= static_cast<int>(unit - begin);
  packet->data += unit - begin;
}

}  // namespace

void SFFMpegFmtClass::LogWriteFailed(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  LogAnsi((QByteArrayLiteral("Failed : Could not write the output file. (") + text + ")").constData());
}

void SFFMpegFmtClass::WriteInterleaved(AVFormatContext* output, AVStream* outputStream, AVPacket* packet) {
  int r = av_interleaved_write_frame(output, packet);
  const AVMediaType kind = outputStream->codecpar->codec_type;
  if (outputStream->codecpar->codec_id == AV_CODEC_ID_AMR_NB) r = 0;
  if (r < 0 && IsPersistentWriteError(r, output)) {
    if (!WriteFailed) {
      WriteFailed = 1;
      LogWriteFailed(output->pb && output->pb->error < 0 ? output->pb->error : r);
    }
    return;
  }
  // A packet the muxer refused (a picture without a start code for a
  // transport stream, say) is not in the file, whatever was handed on.
  if (r < 0) {
    for (const auto& rec : OutStreams) {
      if (rec->Stream == outputStream) ++rec->PacketsRefused;
    }
  }
  std::atomic<int32_t>* counter = FailureCounter(kind);
  if (!counter) return;
  if (r >= 0) {
    *counter = 0;
    return;
  }
  const int limit = kind == AVMEDIA_TYPE_VIDEO ? 3 : kind == AVMEDIA_TYPE_AUDIO ? 5 : 8;
  if (++*counter >= limit) {
    *counter = 0;
    const char* word = kind == AVMEDIA_TYPE_VIDEO ? "video " : kind == AVMEDIA_TYPE_AUDIO ? "audio " : "subtitle ";
    Log(QStringLiteral("Failed to write the ") + QLatin1String(word) + QStringLiteral("frame."));
  }
}

// A file cut from a longer one by a stream copy at a key (a recording split
// into parts) stores the sound that plays just before its first picture,
// timed before the file's start; the part before it stops its sound that
// much short of its last picture's end. Joined, that sound fills the join:
// a clip from its file's start keeps the sound it times before the start
// where it begins no earlier than the sound already written ends (less than
// half a frame earlier is the rounding of times, and the clip's sound moves
// by it as a whole). Sound that overlaps what is written, the first clip's
// (which starts the output's timeline) and that of a cut that starts inside
// its file stay left out.
bool SFFMpegFmtClass::SoundBeforeClipFits(const FfmInStream* stream, const AVPacket* out, int64_t off) const {
  const FfmOutStream* ost = stream->OutStream;
  if (NewOutput || !ClipFromFileStart || !IsSet(ost->LastMuxDts)) return false;
  if (out->dts < -av_rescale_q(kMaxSoundLeadUs, kUs, ost->Stream->time_base)) return false;
  // Where it goes: moved with the clip's sound once a packet of it is placed.
  const int64_t at = off + out->dts + (stream->SoundPlaced ? stream->SoundShiftOut : 0);
  const int64_t writtenEnd = ost->LastMuxDts + std::max<int64_t>(ost->LastMuxDuration, 0);
  return at >= writtenEnd - std::max<int64_t>(out->duration, 0) / 2;
}

int SFFMpegFmtClass::WritePacket(FfmInStream* stream, AVPacket* packet) {
  FfmOutStream* ost = stream->OutStream;
  if (!ost || !Output) return 0;
  AVStream* st = stream->Stream;
  AVStream* os = ost->Stream;
  const AVRational tin = st->time_base;
  const AVRational tout = os->time_base;
  const AVMediaType kind = st->codecpar->codec_type;

  // Input clock.
  if (!IsSet(stream->NextDtsUs)) stream->NextDtsUs = stream->DtsUs;
  if (IsSet(packet->dts)) stream->DtsUs = stream->NextDtsUs = av_rescale_q(packet->dts, tin, kUs);
  if (packet->size <= 0) return 0;
  stream->DtsUs = stream->NextDtsUs;
  if (kind != AVMEDIA_TYPE_SUBTITLE) stream->NextDtsUs += InputSpanUs(stream, packet);

  // Output packet.
  AVPacket* out = av_packet_alloc();
  if (!out) return 0;
  if (av_packet_ref(out, packet) < 0) {
    av_packet_free(&out);
    return 0;
  }
  out->stream_index = ost->OutIndex;
  out->pts = IsSet(packet->pts) ? av_rescale_q(packet->pts, tin, tout) : kNoTime;
  out->dts = IsSet(packet->dts) ? av_rescale_q(packet->dts, tin, tout) : av_rescale_q(stream->DtsUs, kUs, tout);
  out->duration = av_rescale_q(packet->duration, tin, tout);
  out->pos = -1;
  if (InputAvi && !IsSet(out->pts)) out->pts = out->dts;

  auto applyShift = [this, stream](int64_t s) {
    s = std::min(s, kMaxShiftUs);
    TimestampOffsetUs += s;
    if (CutLengthUs != INT64_MAX) CutLengthUs += s;
    stream->DtsUs += s;
    stream->NextDtsUs += s;
  };
  const int64_t off = av_rescale_q(ClipOutputStartUs, kUs, tout);
  const int64_t L = ost->LastMuxDts;

  // Video timestamp order.
  if (kind == AVMEDIA_TYPE_VIDEO) {
    if (OutMatroska && !IsSet(out->pts)) out->pts = out->dts;
    if (OutMpegFamily && ost->PacketsWritten == 0) {
      if (!IsSet(out->pts)) {
        out->pts = out->dts;
        out->dts -= 1;
      }
      if (out->dts >= out->pts) out->dts = out->pts - 1;
    }
    if (IsSet(out->pts) && out->pts < 0) {
      const int64_t s = std::min(av_rescale_q(-out->pts, tout, kUs), kMaxShiftUs);
      out->dts -= out->pts;
      out->pts = 0;
      applyShift(s);
    }
    if (IsSet(L) && off + out->dts < L + 1) {
      const int64_t nv = L + 1 - off;
      if (off + out->dts == L) {
        if (IsSet(out->pts) && out->pts < nv) out->pts = nv;
        out->dts = nv;
      } else {
        int64_t s = 0;
        if (!IsSet(out->pts)) {
          s = av_rescale_q(nv - out->dts, tout, kUs);
          out->pts = nv;
        } else if (out->pts < nv) {
          s = av_rescale_q(nv - out->pts, tout, kUs);
          out->pts = nv;
        }
        out->dts = nv;
        if (s != 0) applyShift(s);
      }
    }
    if (ost->PacketsWritten == 0 && !IsSet(out->pts)) out->pts = out->dts;
  } else if (IsSet(out->dts) && out->dts < 0) {
    // Other kinds: nothing before the clip start, except sound a later
    // clip's file times before its own start (see SoundBeforeClipFits).
    if (kind != AVMEDIA_TYPE_AUDIO || !SoundBeforeClipFits(stream, out, off)) {
      av_packet_free(&out);
      return 0;
    }
    // An MP4 source marks it as edited out of its own presentation; in the
    // output it is played.
    out->flags &= ~AV_PKT_FLAG_DISCARD;
  }

  // Output timeline.
  if (IsSet(out->pts)) out->pts += off;
  out->dts += off;
  // How long the muxer takes a picture to last: without a duration of its
  // own, one frame of the stream's rate.
  const auto muxDuration = [os, tout](const AVPacket* p) {
    if (p->duration > 0 || os->avg_frame_rate.num <= 0 || os->avg_frame_rate.den <= 0) return p->duration;
    return av_rescale_q(1, AVRational{os->avg_frame_rate.den, os->avg_frame_rate.num}, tout);
  };
  if (kind == AVMEDIA_TYPE_VIDEO && WritingHiddenPicture && CutLengthUs != INT64_MAX) {
    // A picture past the clip's end that is decoded but not shown: it takes
    // a time just before the end, so the clip's range on the output ends
    // where its last shown picture ends.
    const int64_t endOut = off + av_rescale_q(CutLengthUs, kUs, tout);
    if (WritingHiddenPicture == kHiddenByEdit) {
      // The muxer ends the track's edit at the latest time a picture
      // reaches: such a picture lies at the clip's end, or where the
      // rounding of the edit's length leaves the end, and lasts nothing,
      // so the edit ends before it. Pictures of the clip written before it
      // that reach further move that end with them.
      if (!IsSet(ost->EditEnd)) {
        int64_t lower = std::max(endOut, out->dts);
        if (IsSet(ost->MuxEnd)) lower = std::max(lower, ost->MuxEnd);
        ost->EditEnd =
            IsSet(ost->FirstMuxPts) ? EditEndAtOrAfter(lower, ost->FirstMuxDts, ost->FirstMuxPts, tout) : lower;
      }
      out->pts = std::max(out->dts, ost->EditEnd);
      out->duration = 0;
    } else {
      if (!IsSet(out->pts) || out->pts >= endOut) out->pts = std::max(out->dts, endOut - 1);
      out->duration = std::max<int64_t>(endOut - out->pts, 0);
    }
  } else if (kind == AVMEDIA_TYPE_VIDEO && IsSet(ost->EditEnd) && IsSet(out->pts) && out->pts < ost->EditEnd &&
             out->pts + muxDuration(out) > ost->EditEnd) {
    // A picture of the clip written after pictures past its end: it ends
    // where the edit does, which would otherwise grow over those.
    out->duration = ost->EditEnd - out->pts;
  }

  if (kind == AVMEDIA_TYPE_VIDEO && !WritingHiddenPicture && CutLengthUs != INT64_MAX && IsSet(out->pts) &&
      out->duration > 0) {
    // The clip lasts its marks: a picture shown across its end (a slide
    // show's picture held for seconds) lasts up to the end, not the length
    // it had in the source. One that runs past the end by less than the
    // slack keeps its length: the marks stand that far from the pictures'
    // times (a source's sound priming), and the next clip follows it.
    const int64_t endOut = off + av_rescale_q(CutLengthUs, kUs, tout);
    const int64_t slack = av_rescale_q(kClipEndSlackUs, kUs, tout);
    if (out->pts < endOut && out->pts + out->duration > endOut + slack) out->duration = endOut - out->pts;
  }

  // Per kind.
  if (kind == AVMEDIA_TYPE_AUDIO) {
    // A clip's sound starts where the sound already written ends. A clip
    // follows the previous clip's last picture, and sound that ran a little
    // past that picture would otherwise lie under the new clip's first sound
    // packets; moving those one by one leaves frames closer together than
    // they last, which readers that derive frame times from the first frame
    // of a muxed block read as falling times. So the whole clip's sound moves
    // by the overlap: nothing is lost and the frames stay contiguous.
    if (!stream->SoundPlaced) {
      stream->SoundPlaced = 1;
      if (IsSet(L) && ost->LastMuxDuration > 0 && out->dts < L + ost->LastMuxDuration)
        stream->SoundShiftOut = L + ost->LastMuxDuration - out->dts;
    }
    if (stream->SoundShiftOut != 0) {
      out->dts += stream->SoundShiftOut;
      if (IsSet(out->pts)) out->pts += stream->SoundShiftOut;
    }
    if (InputRealMedia && IsSet(out->pts)) {
      out->dts = out->pts;
      if (IsSet(L) && out->dts <= L) {
        av_packet_free(&out);
        return 0;
      }
    }
    if (IsSet(L) && out->dts <= L) {
      const int64_t ticksPerSecond = tout.num ? tout.den / tout.num : tout.den;
      if (out->dts == L && ticksPerSecond < 8000 && ost->LastMuxDuration == 0) {
        if (out->duration > 0) out->duration -= 1;
      } else {
        const int64_t d = std::max<int64_t>(out->duration, 0);
        const int64_t nv = L + d / 2 + 1;
        if (IsSet(out->pts)) out->pts += nv - out->dts;
        out->dts = nv;
        if (out->duration > 0) out->duration -= 1;
      }
    }
  } else if (kind == AVMEDIA_TYPE_SUBTITLE) {
    if (os->codecpar->codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE &&
        !CollectPgsDisplaySet(ost, packet->data, out, packet->size)) {
      av_packet_free(&out);
      return 0;
    }
    const int64_t L2 = ost->LastMuxDts;
    if (IsSet(L2) && out->dts <= L2) {
      if (IsSet(out->pts)) out->pts += (L2 + 1) - out->dts;
      out->dts = L2 + 1;
    }
  }
  ost->LastMuxDts = out->dts;
  ost->LastMuxDuration = out->duration;
  if (ost->PacketsWritten == 0) {
    ost->FirstMuxDts = out->dts;
    ost->FirstMuxPts = IsSet(out->pts) ? out->pts : out->dts;
  }
  {
    const bool byEdit = WritingHiddenPicture == kHiddenByEdit && kind == AVMEDIA_TYPE_VIDEO;
    const int64_t reach = (IsSet(out->pts) ? out->pts : out->dts) + (byEdit ? 0 : muxDuration(out));
    if (!IsSet(ost->MuxEnd) || reach > ost->MuxEnd) ost->MuxEnd = reach;
  }

  // End time.
  const int64_t endUs = av_rescale_q((IsSet(out->pts) ? out->pts : out->dts) + out->duration, tout, kUs);
  if (endUs > OutputEndUs) OutputEndUs = endUs;
  if (kind == AVMEDIA_TYPE_VIDEO && endUs > VideoOutputEndUs) VideoOutputEndUs = endUs;

  // Payload.
  const AVCodecID outId = os->codecpar->codec_id;
  const AVCodecParameters* enc = os->codecpar;
  if (outId == AV_CODEC_ID_MPEG4 && (out->flags & AV_PKT_FLAG_KEY) && enc->extradata_size > 0 &&
      (ContainerKind == 1 || ContainerKind == 3 || ContainerKind == 4)) {
    // MPEG-4 Part 2 keyframes carry their own headers in containers without
    // a global header, so that a cut can start on any of them.
    const int n = enc->extradata_size;
    if (out->size < n || std::memcmp(out->data, enc->extradata, static_cast<size_t>(n)) != 0) {
      AVPacket* withHeader = FfmNewPacket(out->size + n);
      if (withHeader) {
        std::memcpy(withHeader->data, enc->extradata, static_cast<size_t>(n));
        std::memcpy(withHeader->data + n, out->data, static_cast<size_t>(out->size));
        FfmReplacePacket(out, withHeader);
      }
      av_packet_free(&withHeader);
    }
  }
  if (StripsInBandHeader(outId) && (Output->oformat->flags & AVFMT_GLOBALHEADER) && enc->extradata_size > 0 &&
      out->size > enc->extradata_size &&
      std::memcmp(out->data, enc->extradata, static_cast<size_t>(enc->extradata_size)) == 0) {
    // A container with a global header carries the stream's headers once;
    // the copy in front of a picture goes (the parser's header split of the
    // old packet rewrite). Only a copy equal to the global header is taken
    // off, so no picture loses a header nothing else repeats.
    out->data += enc->extradata_size;
    out->size -= enc->extradata_size;
  }
  if (OutRealMedia) RewriteRvTimestamps(ost, out);
  if (kind == AVMEDIA_TYPE_VIDEO) {
    if (ost->ToLengthPrefixed)
      ConvertPacketToLengthPrefixed(stream, ost, out);
    else if (ost->ToAnnexB)
      ConvertPacketToAnnexB(stream, ost, out);
    else if (ost->ClipParamSets)
      InsertClipParamSets(stream, ost, out);
    // Bytes in front of a picture's first start code belong to no unit (an
    // encoder may pad the picture before with zeros; damage leaves others).
    // The MPEG muxers take a stream's first picture only when it begins with
    // a start code, and would drop it for them, and with it the parameter
    // sets that every later picture needs.
    if (OutMpegFamily && !ost->ToLengthPrefixed && (outId == AV_CODEC_ID_H264 || outId == AV_CODEC_ID_HEVC))
      TrimBytesBeforeFirstNalUnit(out);
  } else if (kind == AVMEDIA_TYPE_AUDIO) {
    const AVCodecID inId = st->codecpar->codec_id;
    if (outId == AV_CODEC_ID_FLAC && !(out->size >= 2 && out->data[0] == 0xF8 && out->data[1] == 0xFF)) {
      AVPacket* renumbered = FfmNewPacket(out->size + 12);
      if (renumbered) {
        av_packet_copy_props(renumbered, out);
        const int n = FlacRenumberFrame(&ost->FlacState, out, renumbered);
        if (n > 0 && n <= renumbered->size) {
          av_shrink_packet(renumbered, n);
          // The muxer rewrites its STREAMINFO from the last one it was handed.
          const AVCodecParameters* dec = st->codecpar;
          if (enc->extradata_size == 34 && dec->extradata_size == 34 && enc->extradata && dec->extradata) {
            if (uint8_t* info = av_packet_new_side_data(renumbered, AV_PKT_DATA_NEW_EXTRADATA, 34))
              FlacStreamInfo(&ost->FlacState, enc->extradata, dec->extradata, info);
          }
          av_packet_unref(out);
          av_packet_move_ref(out, renumbered);
        }
      }
      av_packet_free(&renumbered);
    } else if (outId == AV_CODEC_ID_AAC && ost->StripAdts && out->size >= 4 && out->data[0] == 0xFF &&
               (out->data[1] & 0xF0) == 0xF0) {
      const int header = (out->data[1] & 1) ? 7 : 9;
      const int cut = std::min(header, out->size);
      out->data += cut;
      out->size -= cut;
    } else if (inId == AV_CODEC_ID_PCM_DVD && outId != AV_CODEC_ID_PCM_DVD) {
      const int cut = std::min(3, out->size);
      out->data += cut;
      out->size -= cut;
    } else if (inId == AV_CODEC_ID_PCM_BLURAY && outId != AV_CODEC_ID_PCM_BLURAY) {
      const int cut = std::min(4, out->size);
      out->data += cut;
      out->size -= cut;
    } else if (outId == AV_CODEC_ID_PCM_DVD && inId != AV_CODEC_ID_PCM_DVD) {
      FfmAddDvdLpcmHeader(os->codecpar, out);
    } else if (outId == AV_CODEC_ID_PCM_BLURAY && inId != AV_CODEC_ID_PCM_BLURAY) {
      FfmAddBlurayLpcmHeader(os->codecpar, out);
    }
  }

  // Stream side data on the first packet.
  if (ost->PacketsWritten == 0) {
    for (int i = 0; i < st->nb_side_data; ++i) {
      const AVPacketSideData& sd = st->side_data[i];
      if (sd.type == AV_PKT_DATA_DISPLAYMATRIX || av_packet_get_side_data(out, sd.type, nullptr)) continue;
      if (uint8_t* d = av_packet_new_side_data(out, sd.type, sd.size)) std::memcpy(d, sd.data, sd.size);
    }
  }

  // Write; H.265 goes one packet late so that the last one of the clip
  // can get its end-of-sequence unit. So does every other picture of a
  // clip: the last one's length is known only at the clip's end (it is
  // shown until the next picture, which may lie past the end).
  const bool holdPicture = kind == AVMEDIA_TYPE_VIDEO && CutLengthUs != INT64_MAX && !WritingHiddenPicture;
  if (outId == AV_CODEC_ID_HEVC || holdPicture) {
    if (ost->HeldPacket->size > 0) WriteInterleaved(Output, os, ost->HeldPacket);
    av_packet_unref(ost->HeldPacket);
    av_packet_move_ref(ost->HeldPacket, out);
  } else {
    // A hidden picture goes after the picture held before it.
    if (kind == AVMEDIA_TYPE_VIDEO && ost->HeldPacket->size > 0) {
      WriteInterleaved(Output, os, ost->HeldPacket);
      av_packet_unref(ost->HeldPacket);
    }
    if (WritingHiddenPicture == kHiddenByEdit && kind == AVMEDIA_TYPE_VIDEO) {
      // The muxer gives a packet without a duration one frame of the
      // stream's rate, which would stretch the edit over the hidden
      // picture: without a rate the duration stays 0.
      const AVRational rate = os->avg_frame_rate;
      os->avg_frame_rate = AVRational{0, 1};
      WriteInterleaved(Output, os, out);
      os->avg_frame_rate = rate;
    } else {
      WriteInterleaved(Output, os, out);
    }
  }
  // 11.
  ++ost->FrameNumber;
  ++ost->PacketsWritten;
  av_packet_free(&out);
  return 0;
}

void FfmPgsKeepClearSet(FfmOutStream* ost, const uint8_t* payload, int size) {
  if (ost->PgsClearSet.Final) return;
  bool clean = true;
  int64_t total = 0;
  auto measure = [&](int type, const uint8_t*, int len) {
    if (type == 0x14 || type == 0x15)
      clean = false;
    else
      total += len;
    return true;
  };
  const bool remembered = ost->PgsClearSet.Data && ost->PgsClearSet.Length > 0;
  WalkPgsSegments(ost->PgsPending.Data, ost->PgsPending.Length, measure);
  if (!clean && remembered) return;
  WalkPgsSegments(payload, size, measure);
  if (!clean && remembered) return;
  if (!GrowPgsBuffer(&ost->PgsClearSet, std::max<int64_t>(total, 1))) return;
  int64_t pos = 0;
  auto append = [&](int type, const uint8_t* seg, int len) {
    if (type != 0x14 && type != 0x15) {
      std::memcpy(ost->PgsClearSet.Data + pos, seg, static_cast<size_t>(len));
      pos += len;
    }
    return true;
  };
  WalkPgsSegments(ost->PgsPending.Data, ost->PgsPending.Length, append);
  WalkPgsSegments(payload, size, append);
  ost->PgsClearSet.Length = static_cast<int32_t>(pos);
  ost->PgsClearSet.Final = clean ? 1 : 0;
}

bool SFFMpegFmtClass::CollectPgsDisplaySet(FfmOutStream* ost, const uint8_t* payload, AVPacket* outPacket, int size) {
  if (!PgsSegmentsFit(payload, size)) return true;  // written as it came
  bool complete = false;
  WalkPgsSegments(payload, size, [&](int type, const uint8_t*, int) {
    if (type == 0x16 && IsSet(outPacket->pts)) ost->PgsSetPts = outPacket->pts;
    if (type == 0x80) {
      complete = true;
      return false;
    }
    return true;
  });
  if (!complete) {
    if (size > 0 && GrowPgsBuffer(&ost->PgsPending, int64_t(ost->PgsPending.Length) + size)) {
      std::memcpy(ost->PgsPending.Data + ost->PgsPending.Length, payload, static_cast<size_t>(size));
      ost->PgsPending.Length += size;
    }
    return false;
  }
  FfmPgsKeepClearSet(ost, payload, size);
  if (ost->PgsPending.Length <= 0) return true;
  const int c = CountPgsSegments(ost->PgsPending.Data, ost->PgsPending.Length);
  int64_t base = IsSet(ost->PgsSetPts) ? ost->PgsSetPts : IsSet(outPacket->pts) ? outPacket->pts : outPacket->dts;
  if (outPacket->dts > base) outPacket->dts = base;
  int64_t first = outPacket->dts - c;
  if (IsSet(ost->LastMuxDts) && ost->LastMuxDts >= first) {
    first = ost->LastMuxDts + 1;
    outPacket->dts = ost->LastMuxDts + 1 + c;
  }
  if (base < outPacket->dts) base = outPacket->dts;
  outPacket->pts = base;
  WalkPgsSegments(ost->PgsPending.Data, ost->PgsPending.Length, [&](int, const uint8_t* seg, int len) {
    AVPacket* p = FfmNewPacket(len);
    if (p) {
      std::memcpy(p->data, seg, static_cast<size_t>(len));
      p->stream_index = ost->OutIndex;
      p->duration = outPacket->duration;
      p->flags = outPacket->flags;
      p->pts = base;
      p->dts = first++;
      ost->LastMuxDts = p->dts;
      ost->LastMuxDuration = p->duration;
      WriteInterleaved(Output, ost->Stream, p);
    }
    av_packet_free(&p);
    return true;
  });
  ost->PgsPending.Length = 0;
  ost->PgsSetPts = kNoTime;
  return true;
}

void SFFMpegFmtClass::FlushPgsClearSet(FfmOutStream* ost) {
  if (!ost->PgsClearSet.Data || ost->PgsClearSet.Length <= 0 || !Output) return;
  const AVRational tout = ost->Stream->time_base;
  int64_t t = av_rescale_q(OutputEndUs, kUs, tout) - 1;
  const int g = CountPgsSegments(ost->PgsClearSet.Data, ost->PgsClearSet.Length);
  int64_t first = t - g;
  if (IsSet(ost->LastMuxDts) && ost->LastMuxDts >= first) {
    first = ost->LastMuxDts + 1;
    t = std::max(t, ost->LastMuxDts + 1 + g);
  }
  auto writeOne = [&](const uint8_t* data, int len) {
    AVPacket* p = FfmNewPacket(len);
    if (p) {
      std::memcpy(p->data, data, static_cast<size_t>(len));
      p->stream_index = ost->OutIndex;
      p->pts = t;
      p->dts = first++;
      p->duration = 0;
      p->flags = AV_PKT_FLAG_KEY;
      ost->LastMuxDts = p->dts;
      ost->LastMuxDuration = 0;
      WriteInterleaved(Output, ost->Stream, p);
    }
    av_packet_free(&p);
  };
  if (OutDvd || OutMpegTs) {
    WalkPgsSegments(ost->PgsClearSet.Data, ost->PgsClearSet.Length, [&](int, const uint8_t* seg, int len) {
      writeOne(seg, len);
      return true;
    });
  } else {
    writeOne(ost->PgsClearSet.Data, ost->PgsClearSet.Length);
  }
}

}  // namespace orv
