// Reading and positioning an input of the stream-copy engine: packets read
// (and replayed from the input's head), seeks to the start and to a time,
// the keyframe searches, and the packet-time figures every seek uses.

#include "container/ffmpeg/FfmInputInternal.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <new>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace orv {

using namespace ffminput;

namespace {

// The packet's time from the file start (startUs taken off), or, for a packet
// without a time, an estimate two durations after the last known one. Keeps
// *expected, the time the next packet should have, moving. False while no
// time is known at all.
bool PacketTimeOrEstimate(const AVStream* st, const AVPacket* pkt, int64_t startUs, int64_t* expected, int64_t* t) {
  *t = FfmPacketTimeUs(st, pkt);
  const int64_t dur = FfmPacketDurationUs(st, pkt);
  if (IsSet(*t)) {
    *t -= startUs;
    *expected = *t;
  } else if (IsSet(*expected)) {
    *t = *expected + 2 * dur;
  } else {
    return false;
  }
  *expected += dur;
  return true;
}

// Rescales an absolute microsecond time to a stream's time base.
int64_t UsToStream(int64_t us, const AVStream* stream) {
  const AVRational tb = stream->time_base;
  if (tb.num <= 0 || tb.den <= 0) return us;
  return av_rescale(us, tb.den, 1000000LL * tb.num);
}

bool IsUsableVideo(const AVStream* st) {
  return st->discard != AVDISCARD_ALL && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
         !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

}  // namespace

void SFFMpegFmtClass::BeginHeadReplay() {
  EndHeadReplay();
  HeadReplay.On = true;
}

void SFFMpegFmtClass::EndHeadReplay() {
  for (AVPacket*& p : HeadReplay.Packets) av_packet_free(&p);
  HeadReplay = HeadReplayState{};
}

namespace {

// What the packets kept for a return to the first byte may hold at most; a
// reading beyond it is not kept, and the next return seeks.
constexpr size_t kMaxHeadReplayPackets = 4096;
constexpr size_t kMaxHeadReplayBytes = size_t(16) << 20;

}  // namespace

int SFFMpegFmtClass::ReadPacket(AVFormatContext* input, AVPacket* packet) {
  if (!input) return AVERROR_EOF;
  const bool replay = input == Input && HeadReplay.On && HeadReplay.Whole;
  int rc = 0;
  if (replay && HeadReplay.Next < HeadReplay.Packets.size()) {
    // A packet read before, handed out again.
    rc = av_packet_ref(packet, HeadReplay.Packets[HeadReplay.Next]);
    if (rc >= 0) ++HeadReplay.Next;
  } else {
    // The input is opened non-blocking; a try-again answer is retried a
    // bounded number of times so that no loop spins for ever.
    for (int attempt = 0; attempt < 200; ++attempt) {
      rc = av_read_frame(input, packet);
      if (rc != AVERROR(EAGAIN)) break;
      ++ReadRetryCount;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (rc >= 0 && input == Input && PacketDemuxedHook) PacketDemuxedHook(packet);
    if (replay) {
      // Kept as it came from the demuxer, before anything changes it; a
      // reading that ends or that no longer fits is not kept (the next
      // return to the first byte seeks).
      AVPacket* kept = nullptr;
      if (rc >= 0 && HeadReplay.Packets.size() < kMaxHeadReplayPackets &&
          HeadReplay.Bytes + size_t(std::max(packet->size, 0)) <= kMaxHeadReplayBytes)
        kept = av_packet_clone(packet);
      try {
        if (kept) HeadReplay.Packets.push_back(kept);
      } catch (const std::bad_alloc&) {
        av_packet_free(&kept);
      }
      if (kept) {
        HeadReplay.Bytes += size_t(std::max(packet->size, 0));
        HeadReplay.Next = HeadReplay.Packets.size();
      } else {
        const bool on = HeadReplay.On;
        EndHeadReplay();
        HeadReplay.On = on;
      }
    }
  }
  if (rc >= 0) {
    if (input == Input && packet->stream_index >= 0 && size_t(packet->stream_index) < StreamShift.size()) {
      const int64_t shift = StreamShift[size_t(packet->stream_index)];
      if (IsSet(packet->pts)) packet->pts -= shift;
      if (IsSet(packet->dts)) packet->dts -= shift;
    }
    return rc;
  }
  // The end of the input is the only quiet failure. Demuxers often answer
  // "end of file" after the file layer failed, so its error decides first.
  if (input->pb && input->pb->error < 0 && input->pb->error != AVERROR_EOF) {
    rc = input->pb->error;
  } else if (rc == AVERROR_EOF || (input->pb && avio_feof(input->pb))) {
    return AVERROR_EOF;
  }
  if (!ReadErrorReported) {
    ReadErrorReported = 1;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    const QByteArray line = QByteArrayLiteral("Failed : Read error : ") + text;
    LogAnsi(line.constData());
  }
  return rc;
}

// MPEG program and transport streams from a damaged recording can hold the
// same timestamps twice; a seek by time may then land in the later copy and
// lose everything before it. Their first packet is found by position instead.
bool SFFMpegFmtClass::SeekToFirstByte(AVFormatContext* input) {
  if (!input || !input->pb || !(InputMpegPs || InputMpeg2Ps || InputMpegTs)) return false;
  if (input == Input && HeadReplay.On) {
    if (HeadReplay.Whole) {
      HeadReplay.Next = 0;
      return true;
    }
    EndHeadReplay();
    HeadReplay.On = true;
    if (av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE) < 0) return false;
    HeadReplay.Whole = true;
    return true;
  }
  return av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

namespace {

// The stream an indexed input (Matroska, MP4) is best put back at its start
// by, and the time to seek it to. A seek is made on one stream's index and
// leaves out what the other streams hold before the picked entry's time: a
// Matroska seek skips every block timed before the cue, whichever stream it
// belongs to (sound laced into a block ahead of the first picture, as mkvmerge
// stores it), and an MP4 seek puts every other track on the time of the
// picked sample (sound that starts before the first picture). So the seek is
// made on the kept sound or picture stream whose index begins earliest, to
// its first entry; a kept stream without entries is the best of all, since
// the demuxer then reads from the data start to find its start. -1 when no
// kept stream can be told.
int EarliestIndexedStream(AVFormatContext* input, int64_t* seekTo) {
  int best = -1;
  int64_t bestUs = 0;
  *seekTo = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* st = input->streams[i];
    const AVMediaType kind = st->codecpar->codec_type;
    if (st->discard == AVDISCARD_ALL || (kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_VIDEO) ||
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    if (avformat_index_get_entries_count(st) <= 0) {
      *seekTo = 0;
      return static_cast<int>(i);
    }
    const AVIndexEntry* first = avformat_index_get_entry(st, 0);
    const int64_t us = first ? FfmRescaleToUs(first->timestamp, st->time_base) : AV_NOPTS_VALUE;
    if (us == AV_NOPTS_VALUE) continue;
    if (best < 0 || us < bestUs) {
      best = static_cast<int>(i);
      bestUs = us;
      *seekTo = std::min<int64_t>(first->timestamp, 0);
    }
  }
  return best;
}

}  // namespace

int SFFMpegFmtClass::SeekToStart(AVFormatContext* input, int streamIndex, int flags) {
  if (!input) return AVERROR(EINVAL);
  if (streamIndex < 0 && input == Input && (InputMatroska || InputMp4) &&
      !(IsSet(input->start_time) && input->start_time < 0)) {
    int64_t seekTo = 0;
    const int s = EarliestIndexedStream(input, &seekTo);
    if (s >= 0 && SeekInput(input, s, flags, seekTo) >= 0) return 0;
  }
  // A transport or program stream starts at its first byte: a seek by time
  // would first look for the start by reading timestamps at several places
  // of the file, and lands on the last packet stamped with the start time,
  // which need not be the first (GStreamer's program streams stamp a
  // B-picture with the decoding time of the key before it: the seek passes
  // over the key and the first second is lost).
  if (input == Input && (InputMpegTs || InputMpegPs || InputMpeg2Ps) &&
      !(IsSet(input->start_time) && input->start_time < 0) && SeekToFirstByte(input))
    return 0;
  if (IsSet(input->start_time) && input->start_time < 0) {
    int64_t t = input->start_time;
    if (streamIndex >= 0 && streamIndex < static_cast<int>(input->nb_streams))
      t = UsToStream(t, input->streams[streamIndex]);
    const int rc = SeekInput(input, streamIndex, flags, t);
    if (rc >= 0) return rc;
  }
  return SeekInput(input, streamIndex, flags, 0);
}

int SFFMpegFmtClass::SeekInput(AVFormatContext* input, int streamIndex, int flags, int64_t timestamp) {
  if (!input) return AVERROR(EINVAL);
  // The input leaves the packets kept for a return to its first byte.
  if (input == Input && HeadReplay.On) {
    EndHeadReplay();
    HeadReplay.On = true;
  }
  if (input == Input && ApartStream >= 0 && size_t(ApartStream) < input->nb_streams)
    return SeekApartInput(streamIndex, timestamp);
  const int rc = av_seek_frame(input, streamIndex, timestamp, flags);
  if (rc < 0 || !InputRealMedia || streamIndex >= 0 || !(flags & AVSEEK_FLAG_BACKWARD) ||
      timestamp - StartTimeOr0(input) > 0 || input->nb_streams < 2 || !input->pb)
    return rc;
  // RealMedia streams interleave loosely: start at the lowest byte position
  // from which any stream can start.
  int64_t bestPos = avio_seek(input->pb, 0, SEEK_CUR);
  int bestIndex = -1;
  bool lastWasBest = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* st = input->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || st->discard >= AVDISCARD_ALL) continue;
    lastWasBest = false;
    if (av_seek_frame(input, static_cast<int>(i), UsToStream(timestamp, st), flags) >= 0) {
      const int64_t pos = avio_seek(input->pb, 0, SEEK_CUR);
      if (pos < bestPos) {
        bestPos = pos;
        bestIndex = static_cast<int>(i);
        lastWasBest = true;
      }
    }
  }
  if (!lastWasBest) {
    const int64_t t = bestIndex >= 0 ? UsToStream(timestamp, input->streams[bestIndex]) : timestamp;
    return av_seek_frame(input, bestIndex, t, flags);
  }
  return rc;
}

int SFFMpegFmtClass::FindFirstKeyTime(AVFormatContext* input, int64_t* outUs) {
  if (outUs) *outUs = AV_NOPTS_VALUE;
  if (!input) return 0;
  const int idx = FfmFindIndexStream(input);
  if (idx < 0 || idx >= InStreamCount) return 0;
  PrimeKeyMark(input, idx, 0);
  if (SeekToStart(input, -1, AVSEEK_FLAG_BACKWARD) < 0) return 0;
  FfmInStream* rec = &InStreams[idx];
  FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, 1);
  const AVStream* st = input->streams[idx];
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return 0;
  int64_t expected = AV_NOPTS_VALUE;
  int64_t found = AV_NOPTS_VALUE;
  int keyPackets = 0;
  while (!IsSet(found) && ReadPacket(input, pkt) >= 0) {
    if (pkt->stream_index == idx) {
      FixPacketKeyFlag(rec, pkt);
      int64_t t = AV_NOPTS_VALUE;
      const bool timed = PacketTimeOrEstimate(st, pkt, StartTimeOr0(input), &expected, &t);
      const bool key = pkt->flags & AV_PKT_FLAG_KEY;
      if (key) ++keyPackets;
      if (timed && key && (!MpegVideoPresent || AcceptsMpegKeyPacket(idx, pkt))) {
        found = t;
        // The stream's first key packet is the first one an in-band check
        // from the file start would look at.
        if (WantFirstKeyInBand && input == Input && keyPackets == 1) {
          FirstKeyInBandStream = idx;
          FirstKeyInBand = KeyPacketHasParamSets(idx, pkt) ? 1 : 0;
        }
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  if (outUs) *outUs = found;
  return IsSet(found) ? 1 : 0;
}

void SFFMpegFmtClass::PrimeKeyMark(AVFormatContext* input, int streamIndex, int64_t timestamp) {
  if (!input || (!InputMatroska && !InputRealMedia) || streamIndex < 0 || streamIndex >= InStreamCount) return;
  if (SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, timestamp) < 0) return;
  FfmInStream* rec = &InStreams[streamIndex];
  FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, timestamp - StartTimeOr0(input) <= 0);
  const AVStream* st = input->streams[streamIndex];
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  while (ReadPacket(input, pkt) >= 0) {
    bool stop = false;
    if (pkt->stream_index == streamIndex) {
      FixPacketKeyFlag(rec, pkt);
      const int64_t t = FfmPacketTimeUs(st, pkt);
      stop = (pkt->flags & AV_PKT_FLAG_KEY) || (IsSet(t) && t > timestamp + 3000000);
    }
    av_packet_unref(pkt);
    if (stop) break;
  }
  av_packet_free(&pkt);
}

// --- free functions ---

int64_t FfmRescaleToUs(int64_t value, AVRational timeBase) {
  if (!IsSet(value) || timeBase.num <= 0 || timeBase.den <= 0) return AV_NOPTS_VALUE;
  // av_rescale_q answers AV_NOPTS_VALUE itself when the result overflows.
  const int64_t us = av_rescale_q(value, timeBase, AVRational{1, 1000000});
  if (!IsSet(us) || us <= -kFfmMaxFileTimeUs || us >= kFfmMaxFileTimeUs) return AV_NOPTS_VALUE;
  return us;
}

int64_t FfmPacketDurationUs(const AVStream* stream, const AVPacket* packet) {
  if (!stream || !packet || packet->duration <= 0) return 0;
  const int64_t d = FfmRescaleToUs(packet->duration, stream->time_base);
  return IsSet(d) && d > 0 && d <= kFfmMaxPacketDurationUs ? d : 0;
}

int64_t FfmPacketTimeUs(const AVStream* stream, const AVPacket* packet) {
  if (!stream || !packet) return AV_NOPTS_VALUE;
  const int64_t t = IsSet(packet->pts) ? packet->pts : packet->dts;
  return FfmRescaleToUs(t, stream->time_base);
}

void FfmSkipPackets(AVFormatContext* input, int count) {
  if (!input || count <= 0) return;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  for (int i = 0, retries = 0; i < count;) {
    const int rc = av_read_frame(input, pkt);
    if (rc == AVERROR(EAGAIN) && ++retries < 200) continue;  // the input is opened non-blocking
    if (rc < 0) break;
    av_packet_unref(pkt);
    ++i;
    retries = 0;
  }
  av_packet_free(&pkt);
}

void FfmSetSeekMark(int32_t* strictFlag, int64_t* markUs, int atStart) {
  if (strictFlag) *strictFlag = atStart ? 0 : 1;
  if (markUs) *markUs = atStart ? kSeekMarkAtStartUs : kSeekMarkElsewhereUs;
}

int FfmFindIndexStream(AVFormatContext* input) {
  if (!input) return -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    const AVCodecID id = st->codecpar->codec_id;
    if (IsUsableVideo(st) && (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_VC1 || id == AV_CODEC_ID_HEVC))
      return static_cast<int>(i);
  }
  const int def = av_find_default_stream_index(input);
  if (def >= 0 && def < static_cast<int>(input->nb_streams) && IsUsableVideo(input->streams[def])) return def;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (IsUsableVideo(input->streams[i])) return static_cast<int>(i);
  }
  return -1;
}

int FfmSelectSingleStream(SFFMpegFmtClass*, AVFormatContext* input, int streamIndex) {
  if (!input || streamIndex < 0 || streamIndex >= static_cast<int>(input->nb_streams)) return 0;
  if (input->streams[streamIndex]->discard == AVDISCARD_ALL) return 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) input->streams[i]->discard = AVDISCARD_ALL;
  }
  return 1;
}

int FfmSeekToTime(SFFMpegFmtClass* engine, AVFormatContext* input, int streamIndex, int timeMs) {
  if (!engine || !input || streamIndex < 0 || streamIndex >= engine->InStreamCount) return 0;
  FfmInStream* rec = &engine->InStreams[streamIndex];
  int rc;
  if (timeMs <= 0) {
    rc = engine->SeekToStart(input, -1, AVSEEK_FLAG_BACKWARD);
    FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, 1);
  } else {
    const int64_t target = int64_t(timeMs) * 1000 + StartTimeOr0(input);
    rc = engine->SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, target);
    FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, 0);
  }
  return rc >= 0 ? 1 : 0;
}

int FfmFindNextKeyFrame(SFFMpegFmtClass* engine, AVFormatContext* input, int streamIndex, int64_t* nextTimeUs,
                        int* outKeyMs, int limitMs, int afterMs) {
  if (!engine || !input || streamIndex < 0 || streamIndex >= engine->InStreamCount) return 0;
  const AVStream* st = input->streams[streamIndex];
  FfmInStream* rec = &engine->InStreams[streamIndex];
  const int64_t startUs = StartTimeOr0(input);
  const int64_t limitUs = int64_t(limitMs) * 1000 + startUs;
  const int64_t limit = (st->time_base.num > 0 && st->time_base.den > 0)
                            ? av_rescale_q(limitUs, AVRational{1, 1000000}, st->time_base)
                            : limitUs;
  int64_t expected = nextTimeUs && *nextTimeUs >= 0 ? *nextTimeUs : AV_NOPTS_VALUE;
  const bool fixAll = engine->InputMpegTs || engine->InputMatroska;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return 0;
  int result = 0;
  bool done = false;
  while (!done && engine->ReadPacket(input, pkt) >= 0) {
    if (pkt->stream_index == streamIndex) {
      if (fixAll || (pkt->flags & AV_PKT_FLAG_KEY)) engine->FixPacketKeyFlag(rec, pkt);
      int64_t t = AV_NOPTS_VALUE;
      if (PacketTimeOrEstimate(st, pkt, startUs, &expected, &t)) {
        if (!(pkt->flags & AV_PKT_FLAG_KEY)) {
          const int64_t stamp = IsSet(pkt->pts) ? pkt->pts : pkt->dts;
          if (IsSet(stamp) && stamp >= limit) done = true;
        } else if (!engine->MpegVideoPresent || engine->AcceptsMpegKeyPacket(streamIndex, pkt)) {
          // The picture's presentation time from the file start, as the player shows it.
          const int64_t ms = std::max<int64_t>(t / 1000, 0);
          if (ms > afterMs) {
            if (outKeyMs) *outKeyMs = static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
            result = 1;
            done = true;
          }
        }
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  if (nextTimeUs) *nextTimeUs = IsSet(expected) ? expected : -1;
  return result;
}

}  // namespace orv
