// The remux loop of the stream-copy engine: binds the output streams to the
// streams of each clip, reads the input packet by packet, repairs the
// timestamps, keeps every stream inside the cut and hands the packets to the
// packet writer.

#include "container/ffmpeg/FFMpegFmt.h"

#include "bitstream/ParamSetTable.h"
#include "container/ffmpeg/FfmFixups.h"
#include "container/ffmpeg/FfmOutStream.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/FFmpegSameChk.h"
#include "mediainfo/MediaInfo.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace orv {

namespace {

constexpr AVRational kUs{1, 1000000};
constexpr int64_t kNoTime = AV_NOPTS_VALUE;
// Pictures past a clip's end held back at most: more than any reordering
// depth the formats allow.
constexpr int32_t kMaxHeldPastEnd = 32;

bool IsSet(int64_t t) { return t != kNoTime; }

int64_t ToUs(int64_t v, AVRational tb) { return av_rescale_q(v, tb, kUs); }
int64_t FromUs(int64_t us, AVRational tb) { return av_rescale_q(us, kUs, tb); }

AVMediaType KindOf(const AVStream* st) { return st->codecpar->codec_type; }

// The picture type of a video packet as the bitstream parsers read it, or -1
// when they cannot tell (no parser for the codec, or a frame they do not
// read); the start and end gates then go by the packet times alone. MPEG-1/2
// video has its picture coding type read from the picture header.
int PictureTypeOf(FfmInStream* stream, const AVPacket* packet) {
  const AVCodecParameters* par = stream->Stream->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || !packet->data || packet->size <= 5) return -1;
  if (par->codec_id == AV_CODEC_ID_MPEG1VIDEO || par->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
    switch (MpegPictureType(packet->data, packet->size)) {
      case 1:
      case 4:  // an MPEG-1 D picture is intra coded
        return kPictureI;
      case 2:
        return kPictureP;
      case 3:
        return kPictureB;
      default:
        return -1;
    }
  }
  const uint32_t fourcc = FfmCodecFourCC(par);
  if (!BitstreamIsSupported(fourcc)) return -1;
  return BitstreamGetFrameType(fourcc, packet->data, packet->size, packet->size, &stream->BitstreamHeader);
}

bool IsBPicture(int type) { return type == kPictureB || type == kPictureBI; }

// What the loop may do with a packet's times as read from the file.
enum class TimeCheck { Fine, DurationDropped, Unusable };

// Keeps every sum and product of file times inside 64 bits: a set pts or dts
// beyond belief makes the packet unusable; a duration beyond belief (or
// negative) is cleared to "unknown", as the demuxer gives when it has none.
TimeCheck CheckPacketTimes(const AVStream* st, AVPacket* packet) {
  for (const int64_t t : {packet->pts, packet->dts}) {
    if (IsSet(t) && !IsSet(FfmRescaleToUs(t, st->time_base))) return TimeCheck::Unusable;
  }
  if (packet->duration < 0 || (packet->duration > 0 && FfmPacketDurationUs(st, packet) == 0)) {
    packet->duration = 0;
    return TimeCheck::DurationDropped;
  }
  return TimeCheck::Fine;
}

}  // namespace

bool SFFMpegFmtClass::DropDamagedPacket(const AVPacket* packet) {
  for (DropRule& rule : DropRules) {
    if (rule.StreamIndex != packet->stream_index || rule.FromBytePos < 0) continue;
    // A parser's later pieces of one PES packet carry no position: the rule
    // starts at the piece that does and counts every packet after it.
    if (rule.Seen == 0 && packet->pos < rule.FromBytePos) return false;
    if (++rule.Seen <= rule.KeepPackets) return false;
    ++rule.Dropped;
    return true;
  }
  return false;
}

bool SFFMpegFmtClass::NeedsMergedReads() const {
  if (!InputMpegTs || !OutMpegTs || !Input) return false;
  for (int i = 0; i < InStreamCount; ++i) {
    const AVStream* st = InStreams[i].Stream;
    if (st->discard == AVDISCARD_ALL || KindOf(st) != AVMEDIA_TYPE_VIDEO) continue;
    if (st->codecpar->codec_id == AV_CODEC_ID_H264 || st->codecpar->codec_id == AV_CODEC_ID_VC1) return true;
  }
  return false;
}

// Reads for a transport-stream to transport-stream copy of H.264 or VC-1:
// the pieces the demuxer's parser cut from one PES packet are glued back
// into one packet. Whether a piece came from the parser's queue (rather than
// from new input) is told by the input position, which only queued pieces
// leave where it was. 1 = packet, 0 = none this time (InputEnded tells
// whether the input ended).
int FfmReadMergedPacket(SFFMpegFmtClass* engine, AVFormatContext* input, AVPacket* held, AVPacket* packet) {
  const int64_t before = input->pb ? avio_tell(input->pb) : -1;
  const int rc = engine->ReadPacket(input, packet);
  if (rc < 0) {
    av_packet_unref(packet);
    if (rc == AVERROR(EAGAIN) && ++engine->ReadRetryCount < 1000) return 0;
    if (held->data) {
      av_packet_move_ref(packet, held);
      return 1;
    }
    engine->InputEnded = 1;
    return 0;
  }
  // At the end of the input the parsers hand out what they kept, frame by
  // frame, without reading: those are whole frames.
  const bool queued = before >= 0 && !avio_feof(input->pb) && avio_tell(input->pb) == before;
  if (held->data) {
    if (packet->stream_index != held->stream_index) return 1;  // the hold stays
    const int oldSize = held->size;
    if (packet->size > 0) {
      if (av_grow_packet(held, packet->size) < 0) {
        av_packet_unref(packet);
        return 0;
      }
      std::memcpy(held->data + oldSize, packet->data, static_cast<size_t>(packet->size));
    }
    if (packet->duration > 0) held->duration += packet->duration;
    av_packet_unref(packet);
    if (queued) return 0;
    av_packet_move_ref(packet, held);
    return 1;
  }
  if (!queued) return 1;
  // Only the video that asked for merged reads is glued; several audio
  // frames of one PES packet stay separate packets.
  const unsigned index = static_cast<unsigned>(packet->stream_index);
  if (index >= input->nb_streams) return 1;
  const AVCodecID id = input->streams[index]->codecpar->codec_id;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_VC1) return 1;
  av_packet_move_ref(held, packet);
  return 0;
}

// The next packet of the clip: the pending pre-roll packets first, then the
// input. 1 = packet, 0 = none this time (InputEnded tells whether the input
// ended).
int SFFMpegFmtClass::ReadLoopPacket(AVPacket* packet, AVPacket* held, bool merged) {
  if (!PendingPackets.empty()) {
    AVPacket* p = PendingPackets.front();
    PendingPackets.erase(PendingPackets.begin());
    av_packet_move_ref(packet, p);
    av_packet_free(&p);
    return 1;
  }
  if (PictureClock) return ReadThroughPictureClock(packet);
  if (merged) return FfmReadMergedPacket(this, Input, held, packet);
  const int rc = ReadPacket(Input, packet);
  if (rc >= 0) return 1;
  InputEnded = 1;
  return 0;
}

void SFFMpegFmtClass::FixMpeg1VideoTimestamps(FfmInStream* stream, AVPacket* packet) {
  const int64_t d = packet->duration;
  if (!IsSet(stream->NextDtsUs)) {
    if (IsSet(packet->pts)) stream->LastMpeg1Pts = packet->pts;
    return;
  }
  // The repair needs the previous packet's dts.
  if (!IsSet(packet->dts) || d == 0 || !IsSet(stream->LastDts)) return;
  if (IsSet(packet->pts) && packet->pts == packet->dts && stream->LastMpeg1Pts - stream->MpegPtsTolerance > packet->pts)
    packet->pts = stream->LastMpeg1Pts + d;
  if (IsSet(packet->pts))
    stream->LastMpeg1Pts = packet->pts;
  else if (stream->LastDts + 2 * d <= packet->dts)
    stream->Mpeg1DtsRepair = 1;
  if (stream->Mpeg1DtsRepair) {
    if (packet->dts < stream->LastDts + 2 * d) {
      stream->Mpeg1DtsRepair = 0;
      if (packet->dts <= stream->LastDts) packet->dts = stream->LastDts + d / 2;
    }
    if (stream->Mpeg1DtsRepair) packet->dts = stream->LastDts + d;
  }
}

void SFFMpegFmtClass::FfmAlignBFrameDts(FfmInStream* stream, AVPacket* packet) {
  if (!IsBPicture(PictureTypeOf(stream, packet))) return;
  const AVRational tb = stream->Stream->time_base;
  const int64_t dtsUs = ToUs(packet->dts, tb);
  if (stream->DtsUs >= dtsUs) {
    const int64_t shift = FromUs(dtsUs - stream->NextDtsUs, tb);
    packet->dts -= shift;
    if (IsSet(packet->pts)) packet->pts -= shift;
  }
}

bool SFFMpegFmtClass::CheckStartFrame(FfmInStream* stream, AVPacket* packet, int* write, int64_t timeUs) {
  *write = 1;
  const AVCodecParameters* par = stream->Stream->codecpar;
  if (par->codec_id == AV_CODEC_ID_H264 &&
      BitstreamIsKeyFrame(MakeFourCC('H', '2', '6', '4'), packet->data, packet->size, packet->size,
                          &stream->BitstreamHeader))
    return false;
  const int type = PictureTypeOf(stream, packet);
  if (type >= 0) {
    if (par->video_delay == 0) return false;
    if (IsBPicture(type)) {
      // A B picture displayed before the first one, or met before a second
      // reference picture (the leading pictures of an open GOP, which
      // reference the GOP before the cut), cannot be decoded. Files without
      // presentation times tell only by the second rule.
      if (stream->DropLeadingB) {
        *write = 0;
      } else if (stream->FirstTimeUs >= timeUs || stream->StartRefCount < 2) {
        *write = 0;
        stream->DropLeadingB = 1;
      } else {
        return false;
      }
      stream->StartFrameCount = 0;
      return true;
    }
    ++stream->StartRefCount;
    stream->DropLeadingB = 0;
    return ++stream->StartFrameCount < 10;
  }
  if (stream->FirstTimeUs >= timeUs) {
    *write = 0;
    stream->DropLeadingB = 1;
    stream->StartFrameCount = 0;
    return true;
  }
  if (stream->DropLeadingB && stream->LastRefTimeUs >= timeUs) {
    *write = 0;
    stream->StartFrameCount = 0;
    return true;
  }
  stream->DropLeadingB = 0;
  return ++stream->StartFrameCount < 3;
}

bool SFFMpegFmtClass::HoldsPicturesPastEnd(const FfmInStream* stream) const {
  // AVI gives every stored picture a frame's time: a picture that is not
  // shown would move every later one.
  const AVCodecParameters* par = stream->Stream->codecpar;
  if (ScanMode || OutAvi || par->video_delay <= 0) return false;
  if (par->codec_id == AV_CODEC_ID_HEVC) return true;
  const bool lastClip = !JoinSources.empty() && JoinSources.size() == size_t(ClipsStarted);
  return par->codec_id == AV_CODEC_ID_H264 && OutMp4Family && lastClip;
}

bool SFFMpegFmtClass::CheckEndFrame(FfmInStream* stream, AVPacket* packet, int* write, int64_t timeUs) {
  *write = 0;
  const int type = PictureTypeOf(stream, packet);
  if (type >= 0) {
    if (stream->Stream->codecpar->video_delay == 0) return true;
    // A B picture that follows the last reference picture written is shown
    // before it. AVI stores decode times only, so there (unless the picture
    // clock gave the pictures their presentation times) this is told by the
    // order alone: the first reference picture past the end has finished the
    // stream already.
    if (IsBPicture(type) && (stream->LastRefTimeUs >= timeUs || (InputAvi && !PicturesTimedByOrder(stream)))) {
      *write = 1;
      return false;
    }
    return true;
  }
  if (stream->LastRefTimeUs >= timeUs) {
    *write = 1;
    return false;
  }
  return true;
}

int SFFMpegFmtClass::RunCopyLoop(bool newOutput) {
  // Start.
  ProgressPermille = 0;
  ReportProgress(0);

  // Bind the output streams.
  if (!newOutput) {
    try {
      if (!ClipInfo) ClipInfo = new KsMediaInfo();
    } catch (const std::bad_alloc&) {
      return -8;
    }
    FillFFmpegInfo(this, Input, ClipInfo, InputPath);
    ClipInfo->ClearMatchMarks();
    for (auto& rec : OutStreams) rec->InStream = nullptr;
    auto bind = [this](FfmOutStream* rec, int k) {
      InStreams[k].Unmapped = 0;
      InStreams[k].OutStream = rec;
      rec->InStream = &InStreams[k];
    };
    for (int pass = 1; pass <= 3; ++pass) {
      for (auto& recPtr : OutStreams) {
        FfmOutStream* rec = recPtr.get();
        if (rec->InStream) continue;
        const int k = MatchFFmpegStream(FirstClipInfo, ClipInfo, rec->SourceIndex, pass <= 2, pass == 1);
        if (k >= 0 && k < InStreamCount) {
          bind(rec, k);
          continue;
        }
        const AVMediaType kind = rec->Stream->codecpar->codec_type;
        if (pass == 3 && (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO)) {
          LogAnsi("Failed. Could not find input stream matching output stream.");
          return -19;
        }
      }
    }
  } else {
    if (OutStreams.empty() && !(Output->oformat->flags & AVFMT_NOSTREAMS)) {
      LogAnsi("error. Stream count 0.");
      return -19;
    }
    try {
      if (!FirstClipInfo) FirstClipInfo = new KsMediaInfo();
    } catch (const std::bad_alloc&) {
      return -8;
    }
    FillFFmpegInfo(this, Input, FirstClipInfo, InputPath);
  }

  // Attachments travel in the header; their input streams are never read.
  for (auto& rec : OutStreams) {
    if (rec->Stream->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && rec->InStream) {
      rec->InStream->Finished = 1;
      rec->InStream->Unmapped = 1;
    }
  }

  // MPEG-4 Part 2 video with B-frames from AVI carries decode times only;
  // copied into a container that stores presentation times it would play
  // its pictures out of order.
  for (auto& rec : OutStreams) {
    const FfmInStream* in = rec->InStream;
    if (!in || !InputAvi || OutAvi) continue;
    const AVCodecParameters* par = in->Stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == AV_CODEC_ID_MPEG4 && par->video_delay > 0) {
      LogAnsi("Failed : MPEG-4 video with B-frames from an AVI file can only be copied into AVI.");
      return -19;
    }
  }

  // Output streams from the first clip.
  if (newOutput) {
    const int rc = SetupOutputStreams();
    if (rc < 0) return rc;
  }
  ChooseClipParamSets(newOutput);

  // Input clocks.
  for (int i = 0; i < InStreamCount; ++i) {
    FfmInStream& s = InStreams[i];
    const AVRational avg = s.Stream->avg_frame_rate;
    const int delay = s.Stream->codecpar->video_delay;
    s.DtsUs = (avg.num != 0 && avg.den != 0) ? -av_rescale(int64_t(delay) * 1000000, avg.den, avg.num) : 0;
    s.NextDtsUs = kNoTime;
    s.LastDts = kNoTime;
    FfmSetSeekMark(&s.SeekMarkStrict, &s.SeekMarkUs, 1);
  }

  // Programs and timestamp wrapping.
  for (unsigned p = 0; p < Input->nb_programs; ++p) {
    AVProgram* prog = Input->programs[p];
    bool allUnmapped = true;
    for (unsigned j = 0; j < prog->nb_stream_indexes; ++j) {
      const unsigned idx = prog->stream_index[j];
      if (idx < static_cast<unsigned>(InStreamCount) && !InStreams[idx].Unmapped) allUnmapped = false;
    }
    prog->discard = allUnmapped ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
  }
  if (InputMpeg2Ps) {
    // Timestamp wrapping is switched off: where a program stream's 33-bit
    // clock wraps depends on where it starts, and the discontinuity rules of
    // the loop bridge the jump. The input was opened with the correction off
    // (see OpenInput); this keeps it off for any stream found later.
    Input->correct_ts_overflow = 0;
  }

  // Header.
  if (newOutput) {
    const int rc = StartOutputFile();
    if (rc < 0) return rc;
  }

  // The packet loop.
  StartPictureClock();
  const bool merged = NeedsMergedReads();
  AVPacket* packet = av_packet_alloc();
  AVPacket* held = av_packet_alloc();
  if (!packet || !held) {
    av_packet_free(&packet);
    av_packet_free(&held);
    return -8;
  }
  OutputEndUs = ClipOutputStartUs;
  VideoOutputEndUs = ClipOutputStartUs;
  // Pictures past the clip's end held back by the end gate, in decode order
  // (owned), all of one video stream.
  std::vector<AVPacket*> heldPastEnd;
  FfmInStream* heldOwner = nullptr;
  const auto dropHeld = [&heldPastEnd, &heldOwner](FfmInStream* stream) {
    for (AVPacket*& p : heldPastEnd) av_packet_free(&p);
    heldPastEnd.clear();
    heldOwner = nullptr;
    if (stream) stream->EndHeldCount = 0;
  };
  const auto writeHeldHidden = [&](FfmInStream* stream) {
    bool ok = true;
    // H.264 has no picture that is never shown: the output's edit hides it.
    const bool byEdit = stream->Stream->codecpar->codec_id == AV_CODEC_ID_H264;
    for (AVPacket* p : heldPastEnd) {
      if (byEdit) {
        p->flags &= ~AV_PKT_FLAG_KEY;
        continue;
      }
      if (!ok || !HideHevcPicture(stream, p)) {
        ok = false;
        break;
      }
    }
    if (ok && !ScanMode) {
      WritingHiddenPicture = byEdit ? kHiddenByEdit : 1;
      for (AVPacket* p : heldPastEnd) {
        if (byEdit) WriteH264FreshStart(stream, p);
        WritePacket(stream, p);
      }
      WritingHiddenPicture = 0;
      OutputFileFresh = 0;
    }
    dropHeld(stream);
    return ok;
  };
  bool timeRangeLogged = false;
  bool durationRangeLogged = false;
  while (!AbortRequested && !WriteFailed) {
    // Continuation.
    bool decided = false;
    bool go = false;
    bool grace = false;
    bool otherPending = false;
    for (auto& rec : OutStreams) {
      FfmInStream* in = rec->InStream;
      if (!in) continue;
      const AVMediaType kind = rec->Stream->codecpar->codec_type;
      if (in->Finished) {
        if ((kind == AVMEDIA_TYPE_VIDEO && in->SkippedPackets < 1800) ||
            (kind == AVMEDIA_TYPE_AUDIO && in->SkippedPackets < 6000))
          grace = true;
        continue;
      }
      if (InputEnded) {
        decided = true;
        go = false;
        break;
      }
      if (rec->PacketsWritten >= 0x7FFFFFFF) {
        LogAnsi("break. over frame-max");
        decided = true;
        go = false;
        break;
      }
      if (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO) {
        decided = true;
        go = true;
        break;
      }
      otherPending = true;
    }
    // Subtitles outlast the pictures and sound only by a grace of packets;
    // an output of subtitles alone reads them to the end of the clip.
    const bool subtitlesOnly = OutVideoCount == 0 && OutAudioCount == 0;
    if (!decided) go = otherPending && (grace || subtitlesOnly) && !InputEnded;
    if (!go) break;

    // Packet source.
    if (!ReadLoopPacket(packet, held, merged)) {
      av_packet_unref(packet);
      continue;
    }
    // Streams that take no part.
    if (packet->stream_index < 0 || packet->stream_index >= InStreamCount) {
      av_packet_unref(packet);
      continue;
    }
    // Packets the caller named as damaged are left out.
    if (FfmOutStream* ost = InStreams[packet->stream_index].OutStream) ++ost->PacketsRead;
    if (!DropRules.empty() && DropDamagedPacket(packet)) {
      av_packet_unref(packet);
      continue;
    }
    FfmInStream* stream = &InStreams[packet->stream_index];
    if (stream->Unmapped) {
      ++stream->SkippedPackets;
      av_packet_unref(packet);
      continue;
    }
    AVStream* st = stream->Stream;
    const AVRational tb = st->time_base;
    const AVMediaType kind = KindOf(st);
    // Times from the file that no sum could hold.
    const TimeCheck timeCheck = CheckPacketTimes(st, packet);
    if (timeCheck == TimeCheck::Unusable) {
      if (!timeRangeLogged) LogAnsi("Dropped a packet whose time is out of range.");
      timeRangeLogged = true;
      av_packet_unref(packet);
      continue;
    }
    if (timeCheck == TimeCheck::DurationDropped && !durationRangeLogged) {
      LogAnsi("Ignored a packet duration that is out of range.");
      durationRangeLogged = true;
    }
    // Clip offset.
    const int64_t offset = FromUs(TimestampOffsetUs, tb);
    if (IsSet(packet->dts)) packet->dts += offset;
    if (IsSet(packet->pts)) packet->pts += offset;
    // Pending shift from another stream's discontinuity.
    if (stream->PendingShiftUs != 0 && IsSet(packet->dts)) {
      const int64_t t = ToUs(packet->dts, tb) + stream->PendingShiftUs;
      if (IsSet(stream->NextDtsUs) && stream->NextDtsUs - 50000 < t && t < stream->NextDtsUs + 50000) {
        const int64_t s = FromUs(stream->PendingShiftUs, tb);
        packet->dts += s;
        if (IsSet(packet->pts)) packet->pts += s;
      } else {
        stream->PendingShiftUs = 0;
      }
    }
    // MPEG-1 video in program streams.
    if (InputMpegPs && st->codecpar->codec_id == AV_CODEC_ID_MPEG1VIDEO) FixMpeg1VideoTimestamps(stream, packet);
    // Discontinuities.
    bool drop = false;
    if (IsSet(packet->pts) && IsSet(packet->dts) && IsSet(stream->NextDtsUs) &&
        (Input->iformat->flags & AVFMT_TS_DISCONT)) {
      FfmAlignBFrameDts(stream, packet);
      const int64_t dtsUs = ToUs(packet->dts, tb);
      const int64_t delta = dtsUs - stream->NextDtsUs;
      const bool jump = (delta > TimestampJumpLimitUs && kind != AVMEDIA_TYPE_SUBTITLE) ||
                        delta < -TimestampJumpLimitUs || dtsUs + 1 < stream->DtsUs;
      if (jump) {
        const bool withOthers = OutVideoCount > 0 || OutAudioCount >= 2;
        if (InputRealMedia && kind == AVMEDIA_TYPE_AUDIO && delta < 0) {
          drop = true;
        } else if (kind == AVMEDIA_TYPE_AUDIO && withOthers && delta < 0) {
          drop = true;
        } else if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) {
        } else if (kind == AVMEDIA_TYPE_AUDIO && withOthers) {
          int64_t w = dtsUs - stream->ShiftRefUs;
          if (w >= 3000000) {
            w = 0;
            stream->ShiftRefUs = dtsUs;
          }
          if (w <= 1500000) {
            const int64_t s = FromUs(delta, tb);
            packet->dts -= s;
            if (IsSet(packet->pts)) packet->pts -= s;
          }
        } else if (delta <= -50000 || delta >= 50000) {
          const int64_t s = FromUs(delta, tb);
          packet->dts -= s;
          if (IsSet(packet->pts)) packet->pts -= s;
          TimestampOffsetUs -= delta;
          if (CutLengthUs != INT64_MAX) CutLengthUs -= delta;
          for (int i = 0; i < InStreamCount; ++i) {
            FfmInStream& o = InStreams[i];
            const AVMediaType ok = KindOf(o.Stream);
            if (&o == stream)
              o.PendingShiftUs = 0;
            else if (ok == AVMEDIA_TYPE_VIDEO || ok == AVMEDIA_TYPE_AUDIO)
              o.PendingShiftUs += delta;
            o.ShiftRefUs = 0;
          }
        }
      }
    }
    if (drop) {
      av_packet_unref(packet);
      continue;
    }
    // Packet time.
    int64_t T;
    const int pictType = kind == AVMEDIA_TYPE_VIDEO ? PictureTypeOf(stream, packet) : -1;
    if (IsSet(packet->pts)) {
      T = ToUs(packet->pts, tb);
    } else if (IsSet(packet->dts)) {
      if (IsSet(stream->LastDts) && packet->dts <= stream->LastDts)
        packet->dts = stream->LastDts + packet->duration;
      int64_t d = packet->dts;
      if (stream->IsMpegVideo && stream->MpegReorderCount != 0 && (pictType == kPictureI || pictType == kPictureP))
        d += stream->MpegReorderDelay;
      T = ToUs(d, tb);
      // With B pictures the same time becomes the picture's pts, so
      // containers that store presentation times get the display order and
      // not the decode order.
      if (stream->IsMpegVideo && stream->MpegReorderCount != 0 && pictType >= 0) packet->pts = d;
    } else {
      T = IsSet(stream->NextDtsUs) ? stream->NextDtsUs : stream->DtsUs;
    }
    if (IsSet(packet->dts)) stream->LastDts = packet->dts;
    if (InputMatroska && !IsSet(packet->pts)) packet->pts = packet->dts;
    // Keyframe flag from the bitstream.
    FixPacketKeyFlag(stream, packet);
    // First packet of the stream in this clip.
    if (stream->FirstTimeUs == kNoFirstTimeUs) {
      if (kind == AVMEDIA_TYPE_VIDEO && stream->IsMpegVideo) {
        if (!(packet->flags & AV_PKT_FLAG_KEY)) {
          av_packet_unref(packet);
          continue;
        }
        StripBeforeStartCode(packet);
        const uint32_t code = FindMpegVideoStartCode(packet->data, packet->size);
        if (code == 0) {
          av_packet_unref(packet);
          continue;
        }
        if (code == 0x100)
          PrependMpegHeaders(stream, packet, true, true);
        else if (code == 0x1B8)
          PrependMpegHeaders(stream, packet, false, true);
      } else if (kind == AVMEDIA_TYPE_VIDEO &&
                 (st->codecpar->codec_id == AV_CODEC_ID_HEVC || st->codecpar->codec_id == AV_CODEC_ID_H264)) {
        const bool intra = IsIntraStartPicture(stream, packet);
        const bool inserted = st->codecpar->codec_id == AV_CODEC_ID_HEVC
                                  ? InsertHevcParamSets(stream, packet, OutMpegFamily)
                                  : InsertH264ParamSets(stream, packet, OutMpegFamily);
        // The clip starts on this picture, normally the key the start was
        // put on: with its parameter sets in band an intra picture that is
        // no IDR picture (an open GOP's key) is a random access point of the
        // output as well, and gets back the key flag the check against the
        // bitstream took. A start that fell back to whatever came first may
        // be a predicted picture, which stays without the flag.
        if (inserted && intra) packet->flags |= AV_PKT_FLAG_KEY;
        if (st->codecpar->codec_id == AV_CODEC_ID_HEVC) MarkHevcCraAsBla(stream, packet);
        else BeginH264FreshStart(stream, packet);
      }
      stream->FirstTimeUs = T;
      T += 1;
    }
    // Start gate.
    if (stream->WaitingForStart) {
      int write = 1;
      bool wait = false;
      if (kind == AVMEDIA_TYPE_VIDEO) wait = CheckStartFrame(stream, packet, &write, T);
      if (!wait) stream->WaitingForStart = 0;
      if (!write) {
        if (kind == AVMEDIA_TYPE_VIDEO) LeaveOutH264Picture(stream, packet);
        av_packet_unref(packet);
        continue;
      }
    }
    // End gate.
    // The clip's end is exclusive: a picture shown at the end time (the key a
    // clip was marked to end on) belongs to the next clip.
    // A picture an MP4 source's edit ends before (stored past a cut's end,
    // never shown by the file) is past the clip's end too, however long the
    // file's other streams run.
    const bool pastEdit = kind == AVMEDIA_TYPE_VIDEO && (packet->flags & AV_PKT_FLAG_DISCARD) &&
                          st->duration > 0 && st->start_time != AV_NOPTS_VALUE &&
                          T >= ToUs(st->start_time + st->duration, tb) + TimestampOffsetUs;
    if (CutLengthUs != INT64_MAX && pastEdit && T < CutLengthUs) T = CutLengthUs;
    if (CutLengthUs != INT64_MAX && T >= CutLengthUs && kind == AVMEDIA_TYPE_VIDEO) {
      if (!stream->EndPastSeen || T < stream->EndPastFirstUs) stream->EndPastFirstUs = T;
      stream->EndPastSeen = 1;
    }
    if (CutLengthUs != INT64_MAX && T >= CutLengthUs && kind == AVMEDIA_TYPE_VIDEO &&
        (!heldOwner || heldOwner == stream) && HoldsPicturesPastEnd(stream)) {
      // A picture shown before the end that is decoded after pictures past
      // it is shown later than each of them though decoded earlier: no more
      // of those than the stream's reordering depth. Past that many, no
      // picture shown before the end follows, and the held ones are not needed.
      AVPacket* keep = nullptr;
      if (++stream->EndPastCount > st->codecpar->video_delay || stream->EndHeldCount >= kMaxHeldPastEnd ||
          !(keep = av_packet_clone(packet))) {
        // (A picture that cannot be held ends the clip too: the pictures
        // after it may need it.)
        dropHeld(stream);
        stream->Finished = 1;
        stream->Unmapped = 1;
        av_packet_unref(packet);
        continue;
      }
      av_packet_unref(packet);
      heldPastEnd.push_back(keep);
      heldOwner = stream;
      ++stream->EndHeldCount;
      continue;
    }
    if (stream->EndHeldCount > 0 && kind == AVMEDIA_TYPE_VIDEO && CutLengthUs != INT64_MAX && T < CutLengthUs) {
      // A picture shown before the end that is decoded after pictures past
      // it (an open GOP's leading picture, a B picture of a pyramid): those
      // go in first, decoded but never shown. Without them it cannot be
      // decoded, and the clip ends here as it would have before.
      if (!writeHeldHidden(stream)) {
        stream->Finished = 1;
        stream->Unmapped = 1;
        av_packet_unref(packet);
        continue;
      }
    }
    if (CutLengthUs != INT64_MAX && T >= CutLengthUs) {
      int write = 0;
      const bool finished = kind == AVMEDIA_TYPE_VIDEO ? CheckEndFrame(stream, packet, &write, T) : true;
      if (finished) {
        stream->Finished = 1;
        stream->Unmapped = 1;
        av_packet_unref(packet);
        continue;
      }
      if (!write) {
        av_packet_unref(packet);
        continue;
      }
    }
    // Subtitle end and progress.
    if (CutLengthUs != INT64_MAX) {
      if (kind == AVMEDIA_TYPE_SUBTITLE && packet->duration > 0 && T + ToUs(packet->duration, tb) > CutLengthUs)
        packet->duration = std::max<int64_t>(FromUs(std::max<int64_t>(CutLengthUs - T, 1), tb), 1);
      const int64_t p = CutLengthUs > 0 ? std::clamp<int64_t>(T * 1000 / CutLengthUs, 0, 1000) : 0;
      if (p > ProgressPermille) {
        ProgressPermille = static_cast<int32_t>(p);
        ReportProgress(ProgressPermille);
      }
    } else if (kind == AVMEDIA_TYPE_VIDEO && (packet->flags & AV_PKT_FLAG_KEY) && Input->pb) {
      const int64_t pos = avio_seek(Input->pb, 0, SEEK_CUR);
      if (pos >= 0) {
        const int64_t p = std::clamp<int64_t>((pos - InputDataStart) * 1000 / InputPayloadBytes, 0, 1000);
        if (p > ProgressPermille) {
          ProgressPermille = static_cast<int32_t>(p);
          ReportProgress(ProgressPermille);
        }
      }
    }
    // Sequence header of full-size MPEG-2 keyframes.
    if (stream->IsMpegVideo && (packet->flags & AV_PKT_FLAG_KEY) && stream->IsMpeg2FullSize)
      FixMpeg2SequenceHeader(st, packet->data, packet->size);
    // Broken AC-3, E-AC-3 and TrueHD packets.
    const AVCodecID id = st->codecpar->codec_id;
    if ((id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3) &&
        (packet->size < 3 || packet->data[0] != 0x0B || packet->data[1] != 0x77)) {
      av_packet_unref(packet);
      continue;
    }
    if (id == AV_CODEC_ID_TRUEHD && packet->size < 8) {
      av_packet_unref(packet);
      continue;
    }
    // Latest reference picture.
    if (kind == AVMEDIA_TYPE_VIDEO) {
      if (pictType >= 0) {
        if (!IsBPicture(pictType)) {
          stream->LastRefTimeUs = T;
          stream->LastPictType = pictType;
        }
      } else {
        stream->LastRefTimeUs = std::max(stream->LastRefTimeUs, T);
      }
    }
    // Write or scan.
    if (kind == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      ++ClipVideoPackets;
      // A picture of the clip's range is shown past its start; one whose
      // length neither it nor its stream states counts as one.
      int64_t lengthUs = packet->duration > 0 ? ToUs(packet->duration, tb) : 0;
      const AVRational rate = st->avg_frame_rate;
      if (lengthUs <= 0 && rate.num > 0 && rate.den > 0) lengthUs = av_rescale(1000000, rate.den, rate.num);
      if (ClipRangeStartUs == INT64_MIN || lengthUs <= 0 || T + lengthUs > ClipRangeStartUs) ++ClipRangePictures;
    }
    if (!ScanMode) {
      if (kind == AVMEDIA_TYPE_VIDEO) WriteH264FreshStart(stream, packet);
      WritePacket(stream, packet);
      OutputFileFresh = 0;
    } else if (ScanPacketHandler) {
      // The handler takes whole milliseconds as int: a time beyond them is
      // never handed on wrapped.
      const int64_t ms = T / 1000, durationMs = ToUs(packet->duration, tb) / 1000;
      if (ms < INT32_MIN || ms > INT32_MAX || durationMs < INT32_MIN || durationMs > INT32_MAX) {
        ClipTimeUnfit = 1;
      } else {
        ScanPacketHandler(packet, static_cast<int>(ms), static_cast<int>(durationMs));
      }
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  av_packet_free(&held);
  dropHeld(nullptr);
  StopPictureClock();

  // End of the clip.
  FinishClip();
  KeepRangeEndOfLostPictures();
  if (WriteFailed) return AVERROR(EIO);
  // A read error is no end of the source: what follows it is missing.
  if (ReadErrorReported && !AbortRequested) return AVERROR(EIO);
  // The next clip's pictures follow this clip's last picture: sound that
  // runs a frame or two past it (its packets are longer than a picture)
  // overlaps the next clip's first sound instead of leaving a gap in the
  // pictures. Sound that runs on much longer keeps its place.
  constexpr int64_t kSoundOverhangUs = 100000;
  if (OutVideoCount > 0 && VideoOutputEndUs > ClipOutputStartUs && OutputEndUs - VideoOutputEndUs < kSoundOverhangUs)
    ClipOutputStartUs = VideoOutputEndUs;
  else
    ClipOutputStartUs = OutputEndUs;
  ReportProgress(1000);
  return 0;
}

void SFFMpegFmtClass::HoldLastPictureToRangeEnd(FfmOutStream* rec) {
  // A picture stays on screen until the next one: the clip's last picture,
  // followed by one at or past the clip's end (a slide show's next slide, a
  // screen recording's next change), is shown up to the end, whatever length
  // the source states for it.
  AVPacket* hp = rec->HeldPacket;
  const FfmInStream* in = rec->InStream;
  if (!in || !in->EndPastSeen || CutLengthUs == INT64_MAX || ScanMode) return;
  const AVRational tout = rec->Stream->time_base;
  const int64_t pts = hp->pts != AV_NOPTS_VALUE ? hp->pts : hp->dts;
  if (pts == AV_NOPTS_VALUE) return;
  // Only the picture shown last: another one that reaches further (one
  // decoded before it but shown later) ends the clip's pictures.
  int64_t length = hp->duration;
  const AVRational rate = rec->Stream->avg_frame_rate;
  if (length <= 0 && rate.num > 0 && rate.den > 0) length = av_rescale_q(1, AVRational{rate.den, rate.num}, tout);
  const int64_t reach = pts + std::max<int64_t>(length, 0);
  if (rec->MuxEnd != AV_NOPTS_VALUE && reach < rec->MuxEnd) return;
  // No further than the first picture past the end: it is where the
  // source's next picture is shown. A picture that ends within the slack
  // of the end keeps its length.
  const int64_t endUs = ClipOutputStartUs + std::min(CutLengthUs, in->EndPastFirstUs);
  const int64_t endOut = av_rescale_q(endUs, AVRational{1, 1000000}, tout);
  if (endOut <= reach + av_rescale_q(kClipEndSlackUs, AVRational{1, 1000000}, tout)) return;
  hp->duration = endOut - pts;
  if (rec->LastMuxDts == hp->dts) rec->LastMuxDuration = hp->duration;
  rec->MuxEnd = endOut;
  OutputEndUs = std::max(OutputEndUs, endUs);
  VideoOutputEndUs = std::max(VideoOutputEndUs, endUs);
}

void SFFMpegFmtClass::FinishClip() {
  const BitstreamLogCallback log = LogSink();
  for (auto& recPtr : OutStreams) {
    FfmOutStream* rec = recPtr.get();
    AVCodecParameters* enc = rec->Stream->codecpar;
    if (enc->codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE) FlushPgsClearSet(rec);
    AVPacket* hp = rec->HeldPacket;
    if (hp && hp->size > 0 && enc->codec_type == AVMEDIA_TYPE_VIDEO) HoldLastPictureToRangeEnd(rec);
    if (hp && hp->size > 0) {
      if (rec->InStream && enc->codec_id == AV_CODEC_ID_HEVC) {
        BitstreamHeaderInfo* header = &rec->InStream->BitstreamHeader;
        if (!H265HasEndOfSequence(hp->data, hp->size, header, log)) {
          int n = header->valid ? header->nalLengthSize : 4;
          if (n < 1) n = 4;
          const int oldSize = hp->size;
          if (av_grow_packet(hp, n + 2) >= 0) {
            const int32_t added = H265AppendEndOfSequence(hp->data, oldSize, oldSize + n + 2, header, log);
            av_shrink_packet(hp, oldSize + std::max<int32_t>(added, 0));
          }
        }
      }
      WriteInterleaved(Output, rec->Stream, hp);
      av_packet_unref(hp);
    }
    if (enc->codec_id == AV_CODEC_ID_FLAC && rec->InStream && rec->FlacState.Enabled) {
      FlacRenumberEnd(&rec->FlacState);
      const AVCodecParameters* dec = rec->InStream->Stream->codecpar;
      if (enc->extradata_size == 34 && enc->extradata) {
        uint8_t* o = enc->extradata;
        if (dec->extradata_size == 34 && dec->extradata) {
          const uint8_t* i = dec->extradata;
          const int maxBlock = (i[2] << 8) | i[3];
          if (maxBlock > rec->FlacState.MaxBlockSize) {
            rec->FlacState.MaxBlockSize = maxBlock;
            o[2] = i[2];
            o[3] = i[3];
          }
          const int maxFrame = (i[7] << 16) | (i[8] << 8) | i[9];
          if (maxFrame > rec->FlacState.MaxFrameSize) {
            rec->FlacState.MaxFrameSize = maxFrame;
            o[7] = i[7];
            o[8] = i[8];
            o[9] = i[9];
          }
        }
        const uint64_t total = rec->FlacState.TotalSamples;
        // The source's MD5 describes the source, not a cut or a join of it:
        // zeros say "unknown" to a checking decoder.
        uint64_t sourceTotal = 0;
        if (dec->extradata_size == 34 && dec->extradata) {
          const uint8_t* i = dec->extradata;
          sourceTotal = (uint64_t(i[13] & 0x0F) << 32) | (uint64_t(i[14]) << 24) | (uint64_t(i[15]) << 16) |
                        (uint64_t(i[16]) << 8) | i[17];
        }
        if (total != sourceTotal) std::memset(o + 18, 0, 16);
        o[13] = static_cast<uint8_t>((o[13] & 0xF0) | ((total >> 32) & 0x0F));
        o[14] = static_cast<uint8_t>(total >> 24);
        o[15] = static_cast<uint8_t>(total >> 16);
        o[16] = static_cast<uint8_t>(total >> 8);
        o[17] = static_cast<uint8_t>(total);
      }
    }
  }
}

}  // namespace orv
