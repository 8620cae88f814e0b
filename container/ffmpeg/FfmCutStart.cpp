// Cut start on a keyframe and the audio pre-roll.
//
// A stream copy can only start on a video keyframe. The search steps back
// from the wanted start by repeated backward seeks until the first keyframe
// read after a seek lies at or before the start; for H.264 and H.265 it
// prefers a strict keyframe (IDR/IRAP) to a recovery point. Audio packets
// that belong after the keyframe in time but lie before it in the file are
// collected into PendingPackets for the copy loop.
//
// A transport stream has no index: every seek by time is a bisection of
// reads over the file, so stepping back frame by frame costs dozens of them
// per clip. Its search instead reads forward once from a point well before
// the start (the file's first byte when the start lies near it), keeps the
// last keyframe at or before the start and the audio read before it, and
// widens the window only when that reading began too late to judge. Matroska
// inputs, and clips that start at or before the file's first keyframe, are
// searched the same way.

#include "container/ffmpeg/FFMpegFmt.h"

#include <algorithm>
#include <new>
#include <vector>

namespace orv {

namespace {

bool IsSet(int64_t t) { return t != AV_NOPTS_VALUE; }

bool HasKeptAudio(const AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    if (st->discard != AVDISCARD_ALL && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
  }
  return false;
}

bool IsKeptAudioIndex(const AVFormatContext* input, int index) {
  if (index < 0 || index >= static_cast<int>(input->nb_streams)) return false;
  const AVStream* st = input->streams[index];
  return st->discard != AVDISCARD_ALL && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

// The time of an index-stream packet. A packet without one is placed two
// durations after the expected time (the time of the packet before it plus
// its duration); false when nothing is expected yet, so it cannot be placed.
struct IndexTime {
  int64_t t = AV_NOPTS_VALUE;
  int64_t dur = 0;
  bool timed = false;  // the packet carried its own time
};

bool PlaceIndexPacket(const AVStream* st, const AVPacket* pkt, int64_t* expected, IndexTime* out) {
  out->t = FfmPacketTimeUs(st, pkt);
  out->timed = IsSet(out->t);
  out->dur = FfmPacketDurationUs(st, pkt);
  if (out->timed) {
    *expected = out->t;
  } else if (!IsSet(*expected)) {
    return false;
  } else {
    out->t = *expected + 2 * out->dur;
  }
  *expected += out->dur;
  return true;
}

// MPEG program and transport streams are read from their first byte and
// found again by byte position; other inputs by time, which their index or
// their demuxer answers the same way each time.
bool InputByBytes(const SFFMpegFmtClass& engine) {
  return engine.InputMpegPs || engine.InputMpeg2Ps || engine.InputMpegTs;
}

bool PositionAtFileStart(SFFMpegFmtClass& engine, AVFormatContext* input) {
  if (InputByBytes(engine)) return engine.SeekToFirstByte(input);
  return engine.SeekToStart(input, -1, AVSEEK_FLAG_BACKWARD) >= 0;
}

// One pass: the first keyframe of the index stream read from the current position.
struct PassResult {
  bool key = false;
  int64_t keyTime = 0;
  int readCount = 0;
};

// The keyframe a forward reading settled on, and what was read before it.
struct ScanKey {
  bool set = false;
  int64_t time = 0;
  int readCount = 0;         // packets of every stream read before it
  bool strict = true;        // not an H.264/H.265 recovery point
  bool keyBefore = false;    // another keyframe was read before it
  bool earlyAudio = false;   // audio timed before it was read before it
  size_t pendingCount = 0;   // leading entries of the audio list that belong to it
  int32_t markStrict = 1;    // the index stream's seek mark right after it
  int64_t markUs = 0;
};

// The outcome of the forward key search of a transport stream.
struct CutScan {
  bool fromStart = false;        // the reading started at the file's first byte
  int64_t seekPos = 0;           // the time sought otherwise
  int64_t landingByte = -1;      // where that seek left the file, when known
  ScanKey key;
  std::vector<AVPacket*> audio;  // kept audio read before the key, timed at or after it
  CutScan() = default;
  CutScan(const CutScan&) = delete;
  CutScan& operator=(const CutScan&) = delete;
  ~CutScan() { ClearAudio(); }
  void ClearAudio() {
    for (AVPacket*& p : audio) av_packet_free(&p);
    audio.clear();
  }
  // Drops the audio timed before t; the rest keeps its reading order.
  void DropAudioBefore(const AVFormatContext* input, int64_t t) {
    size_t kept = 0;
    for (AVPacket* p : audio) {
      if (FfmPacketTimeUs(input->streams[p->stream_index], p) < t)
        av_packet_free(&p);
      else
        audio[kept++] = p;
    }
    audio.resize(kept);
  }
};

// The first reading window before the wanted start, and the widest one that
// is widened for audio alone (for a key it widens up to the file start).
constexpr int64_t kFirstScanWindowUs = 1000000;
constexpr int64_t kWidestAudioWindowUs = 16000000;

enum class ScanAnswer { Found, NoKey, Failed, Aborted };

// Reads forward from the position scan describes up to the first picture
// presented after target and keeps the last keyframe at or before it.
ScanAnswer ReadScanWindow(SFFMpegFmtClass& engine, AVFormatContext* input, int idx, int64_t target, bool keepAudio,
                          AVPacket* pkt, CutScan* scan, int64_t* firstIndexTime) {
  const AVStream* st = input->streams[idx];
  FfmInStream* rec = &engine.InStreams[idx];
  const bool isAvc = st->codecpar->codec_id == AV_CODEC_ID_H264 || st->codecpar->codec_id == AV_CODEC_ID_HEVC;
  const bool positioned = scan->fromStart ? PositionAtFileStart(engine, input)
                                          : engine.SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, scan->seekPos) >= 0;
  if (!positioned) return ScanAnswer::Failed;
  scan->landingByte = !scan->fromStart && InputByBytes(engine) && input->pb ? avio_tell(input->pb) : -1;
  FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, 1);
  ScanKey& key = scan->key;
  // A clip from the file start keeps the sound read before its first key,
  // from the file start on: it is the clip's own sound. That is also sound
  // timed before the file's start time, which the demuxer tells without the
  // packets a file marks as not shown: the priming frame of AAC in an MP4
  // file, which the frames after it need to decode right.
  const int64_t soundFrom = engine.SoundFromFileStart && scan->fromStart
                                ? (IsSet(input->start_time) ? input->start_time : 0) - engine.kMaxSoundLeadUs
                                : AV_NOPTS_VALUE;
  int readCount = 0;
  int indexPackets = 0;
  int64_t expected = AV_NOPTS_VALUE;
  int64_t earliestAudio = AV_NOPTS_VALUE;
  bool anyKey = false;
  *firstIndexTime = AV_NOPTS_VALUE;
  for (;;) {
    if (engine.AbortRequested) return ScanAnswer::Aborted;
    if (engine.ReadPacket(input, pkt) < 0) break;
    ++readCount;
    if (pkt->stream_index != idx) {
      if (keepAudio && IsKeptAudioIndex(input, pkt->stream_index)) {
        const int64_t t = FfmPacketTimeUs(input->streams[pkt->stream_index], pkt);
        if (IsSet(t)) {
          if (!IsSet(earliestAudio) || t < earliestAudio) earliestAudio = t;
          // Audio timed before the current key serves no later key either.
          if (!key.set || t >= key.time || (IsSet(soundFrom) && t >= soundFrom)) {
            if (AVPacket* copy = av_packet_clone(pkt)) {
              try {
                scan->audio.push_back(copy);
              } catch (const std::bad_alloc&) {
                av_packet_free(&copy);
              }
            }
          }
        }
      }
      av_packet_unref(pkt);
      continue;
    }
    ++indexPackets;
    IndexTime placed;
    if (!PlaceIndexPacket(st, pkt, &expected, &placed)) {
      av_packet_unref(pkt);
      continue;
    }
    const int64_t t = placed.t;
    const bool timed = placed.timed;
    engine.FixPacketKeyFlag(rec, pkt);
    if (!IsSet(*firstIndexTime)) *firstIndexTime = t;
    const bool isKey =
        (pkt->flags & AV_PKT_FLAG_KEY) && (!engine.MpegVideoPresent || engine.AcceptsMpegKeyPacket(idx, pkt));
    // A keyframe is presented after every picture decoded before it, so once
    // a picture is presented after target no keyframe at or before target
    // can follow. An estimated time only ends the reading well past target.
    const bool past = timed ? t > target : t > target + 10000000;
    // An MPEG keyframe without a time right after the landing point cannot
    // be placed.
    const bool placeable = !(engine.MpegVideoPresent && !IsSet(pkt->pts) && indexPackets <= 3);
    if (isKey && !past && placeable) {
      key.set = true;
      key.time = t;
      key.readCount = readCount - 1;
      key.strict = !isAvc || rec->SeekMarkStrict == 1;
      key.keyBefore = anyKey;
      key.earlyAudio = IsSet(earliestAudio) && earliestAudio < t;
      key.markStrict = rec->SeekMarkStrict;
      key.markUs = rec->SeekMarkUs;
      scan->DropAudioBefore(input, IsSet(soundFrom) ? soundFrom : t);
      key.pendingCount = scan->audio.size();
    }
    if (isKey) anyKey = true;
    av_packet_unref(pkt);
    if (past) break;
  }
  if (!key.set) return ScanAnswer::NoKey;
  // Only the audio read before the key belongs to it.
  for (size_t i = key.pendingCount; i < scan->audio.size(); ++i) av_packet_free(&scan->audio[i]);
  scan->audio.resize(key.pendingCount);
  rec->SeekMarkStrict = key.markStrict;
  rec->SeekMarkUs = key.markUs;
  return ScanAnswer::Found;
}

// The key search for inputs without an index. Found: scan holds the key;
// NoKey: no keyframe lies between the file start and target; Failed: a seek
// failed (the stepping search takes over); Aborted: a stop was asked for.
ScanAnswer ScanForCutKey(SFFMpegFmtClass& engine, AVFormatContext* input, int idx, int64_t target, CutScan* scan) {
  const int64_t start = IsSet(input->start_time) ? input->start_time : 0;
  const AVCodecID codec = input->streams[idx]->codecpar->codec_id;
  const bool isAvc = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
  const bool keepAudio = engine.SnapCutToKeyframe && HasKeptAudio(input);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return ScanAnswer::Failed;
  ScanAnswer answer = ScanAnswer::Failed;
  for (int64_t window = kFirstScanWindowUs;; window *= 2) {
    scan->ClearAudio();
    scan->key = ScanKey{};
    scan->fromStart = target - window <= start || engine.ApartStream >= 0;
    scan->seekPos = scan->fromStart ? start : target - window;
    int64_t firstIndexTime = AV_NOPTS_VALUE;
    answer = ReadScanWindow(engine, input, idx, target, keepAudio, pkt, scan, &firstIndexTime);
    if (answer == ScanAnswer::Failed || answer == ScanAnswer::Aborted || scan->fromStart) break;
    if (answer == ScanAnswer::NoKey) continue;
    const ScanKey& key = scan->key;
    // A recovery point read first may follow a strict keyframe closely
    // enough to belong to its group: read from further back to tell.
    if (isAvc && !key.strict && !key.keyBefore &&
        (!IsSet(firstIndexTime) || firstIndexTime > key.time - kRecoveryPointGapUs))
      continue;
    // Audio timed after the key was read, but none before it: more of the
    // audio that belongs after the key may lie before the reading's start.
    if (keepAudio && key.pendingCount > 0 && !key.earlyAudio && window < kWidestAudioWindowUs) continue;
    break;
  }
  av_packet_free(&pkt);
  if (answer != ScanAnswer::Found) scan->ClearAudio();
  return answer;
}

}  // namespace

int64_t SFFMpegFmtClass::SeekToCutStart(AVFormatContext* input, int* found, int64_t target) {
  // The search looks for the source's own keys. The key check for an MPEG
  // program or transport stream output (set once the first clip has opened
  // it) takes the flag of an intra picture without parameter sets in band,
  // but the copy gives a clip's first picture its sets: a later clip of a
  // join has to find the same keys as the first.
  struct HideMpegOutput {
    int32_t& flag;
    const int32_t saved;
    explicit HideMpegOutput(int32_t& f) : flag(f), saved(f) { flag = 0; }
    ~HideMpegOutput() { flag = saved; }
    HideMpegOutput(const HideMpegOutput&) = delete;
    HideMpegOutput& operator=(const HideMpegOutput&) = delete;
  } hideMpegOutput(OutMpegFamily);
  const int64_t start = IsSet(input->start_time) ? input->start_time : 0;
  const int idx = FfmFindIndexStream(input);
  int64_t keyTime = target;
  int64_t seekPos = target;
  int readCount = 0;
  int foundFlag = 1;
  const auto fallBackToStart = [&]() {
    keyTime = seekPos = start;
    readCount = 0;
    foundFlag = 0;
  };

  // One forward reading instead of stepped seeks: for transport streams
  // (no index, every seek by time is a bisection), for Matroska (a seek lands
  // on an indexed keyframe, so stepping back frame by frame seeks to the
  // same cluster over and over), and for a clip that starts at or before the
  // file's first keyframe, which opening already found: the reading from
  // the file start ends right after it.
  const bool atFirstKey = IsSet(FirstKeyUs) && target <= FirstKeyUs + 1;
  // An input whose streams were moved onto one timeline is read from its
  // start (its seeks all go there).
  const bool scanByTime = InputMatroska || ApartStream >= 0 || (atFirstKey && !InputRealMedia);
  CutScan scan;
  ScanAnswer scanned = ScanAnswer::Failed;
  if (idx >= 0 && idx < InStreamCount && (InputMpegTs || scanByTime)) {
    scanned = ScanForCutKey(*this, input, idx, target, &scan);
    // Where the reading found no key, any input but a transport stream or
    // Matroska leaves the judgement to the stepping search.
    if (scanned == ScanAnswer::NoKey && !InputMpegTs && !InputMatroska) scanned = ScanAnswer::Failed;
    if (scanned == ScanAnswer::Found) {
      keyTime = scan.key.time;
      seekPos = scan.seekPos;
      readCount = scan.key.readCount;
    } else if (scanned == ScanAnswer::NoKey) {
      fallBackToStart();
    } else if (scanned == ScanAnswer::Aborted) {
      keyTime = seekPos = target;
      readCount = 0;
      foundFlag = 0;
    }
  }

  if (scanned == ScanAnswer::Failed && idx >= 0 && idx < InStreamCount) {
    const AVStream* st = input->streams[idx];
    FfmInStream* rec = &InStreams[idx];
    foundFlag = 0;
    seekPos = target + 1000000;
    PrimeKeyMark(input, idx, seekPos);
    if (SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, seekPos) < 0) {
      fallBackToStart();
    } else {
      const AVCodecID codec = st->codecpar->codec_id;
      const bool isAvc = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
      bool hasSaved = false;
      int64_t savedKey = 0, savedSeekPos = 0;
      int savedReadCount = 0;
      int64_t stopLimit = AV_NOPTS_VALUE;
      const auto restoreSaved = [&]() {
        keyTime = savedKey;
        seekPos = savedSeekPos;
        readCount = savedReadCount;
      };
      AVPacket* pkt = av_packet_alloc();
      if (!pkt) {
        fallBackToStart();
      }
      while (pkt) {
        if (AbortRequested) break;
        // One pass from the position last sought.
        FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, 1);
        int64_t expected = AV_NOPTS_VALUE;
        int64_t frameUs = 8333;
        int64_t passLimit = AV_NOPTS_VALUE;
        int indexPackets = 0;
        bool haveKey = false;
        readCount = 0;
        for (;;) {
          if (ReadPacket(input, pkt) < 0) {
            if (IsSet(passLimit) && (!IsSet(stopLimit) || passLimit + 31000000 < stopLimit))
              stopLimit = passLimit + 31000000;
            break;
          }
          ++readCount;
          if (pkt->stream_index != idx) {
            av_packet_unref(pkt);
            continue;
          }
          ++indexPackets;
          IndexTime placed;
          if (!PlaceIndexPacket(st, pkt, &expected, &placed)) {
            av_packet_unref(pkt);
            continue;
          }
          const int64_t t = placed.t;
          const int64_t dur = placed.dur;
          FixPacketKeyFlag(rec, pkt);
          if (!IsSet(passLimit)) {
            passLimit = t + 500000;
            if (!IsSet(stopLimit)) stopLimit = t + 180000000;
          }
          const bool isKey = pkt->flags & AV_PKT_FLAG_KEY;
          bool endPass = false;
          if (!isKey) {
            if (t > stopLimit) {
              stopLimit = passLimit;
              if (dur > 0) frameUs = dur;
              endPass = true;
            }
          } else if (MpegVideoPresent && !AcceptsMpegKeyPacket(idx, pkt)) {
            // an MPEG keyframe without a picture or sequence start: read on
          } else if (MpegVideoPresent && !IsSet(pkt->pts) && indexPackets <= 3) {
            endPass = true;
          } else {
            keyTime = t;
            haveKey = true;
            stopLimit = passLimit;
            if (dur > 0) frameUs = dur;
            endPass = true;
          }
          av_packet_unref(pkt);
          if (endPass) break;
        }

        bool stepBack = false;
        bool accept = false;
        if (haveKey) {
          --readCount;  // the copy reads the keyframe itself again
          if (keyTime > target) {
            stepBack = true;
          } else if (!isAvc) {
            accept = true;
          } else if (!hasSaved) {
            if (rec->SeekMarkStrict == 1) {
              accept = true;
            } else {
              hasSaved = true;
              savedKey = keyTime, savedSeekPos = seekPos, savedReadCount = readCount;
              stepBack = true;
            }
          } else if (keyTime == savedKey) {
            if (seekPos < start || seekPos <= savedSeekPos - 1000000) {
              restoreSaved();
              accept = true;
            } else {
              stepBack = true;
            }
          } else {
            if (!(rec->SeekMarkStrict == 1 && savedKey - keyTime < kRecoveryPointGapUs)) restoreSaved();
            accept = true;
          }
        } else if (isAvc && hasSaved && seekPos <= savedSeekPos - 1000000) {
          restoreSaved();
          accept = true;
        } else {
          stepBack = true;
        }
        if (accept) {
          foundFlag = 1;
          break;
        }
        if (stepBack) {
          frameUs = std::clamp<int64_t>(frameUs, 8333, 16666) - 1;
          seekPos -= frameUs;
          const int64_t lowest = (IsSet(input->start_time) ? input->start_time : 0) - 1000000;
          if (seekPos >= lowest) {
            PrimeKeyMark(input, idx, seekPos);
            if (SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, seekPos) >= 0) continue;
          }
          if (isAvc && hasSaved) {
            restoreSaved();
            foundFlag = 1;
          } else {
            fallBackToStart();
          }
          break;
        }
      }
      av_packet_free(&pkt);
    }
  }

  // The searches are done: what follows positions the input itself (and
  // reads it directly).
  EndHeadReplay();
  // Finish: never before the file start, then position on the keyframe.
  if (IsSet(input->start_time) && input->start_time < 0) {
    keyTime = std::max(keyTime, input->start_time);
  } else if (keyTime < 0) {
    keyTime = 0;
  }
  const auto positionOnKey = [&] {
    if (scanned == ScanAnswer::Found) {
      // Back to where the reading started: by byte where the input allows,
      // which spares the time search its bisection a second time.
      if (scan.fromStart) {
        PositionAtFileStart(*this, input);
      } else if (scan.landingByte < 0 || av_seek_frame(input, -1, scan.landingByte, AVSEEK_FLAG_BYTE) < 0) {
        SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, seekPos);
      }
    } else if (SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, seekPos) < 0 && !foundFlag && seekPos == start &&
               readCount == 0) {
      // A stream without times to seek by (raw video) that fell back to its
      // start is put there by its first byte, or the clip would copy nothing.
      av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE);
    }
    FfmSkipPackets(input, readCount);
  };
  // AVI states the key's decode time. Where the picture clock gives the
  // clip's pictures their presentation times, an open GOP's key is shown
  // after its leading pictures, which the clip leaves out: the clip starts
  // at the key as shown, with the sound from there. (A clip from the file
  // start keeps its start.)
  if (foundFlag && !SoundFromFileStart && PictureClockWillTime(input, idx)) {
    positionOnKey();
    const int64_t shownUs = PictureClockKeyTimeUs(input, idx, keyTime);
    if (shownUs != keyTime) {
      keyTime = shownUs;
      if (scanned == ScanAnswer::Found) scan.DropAudioBefore(input, keyTime);
    }
  }
  if (scanned == ScanAnswer::Found) {
    // The reading already met the audio that lies before the key: it is the
    // clip's pre-roll also where no sound follows the key within 3 s (the
    // case in which PreRollAudio, below, takes none).
    ClearPendingPackets();
    PendingPackets.swap(scan.audio);
  } else {
    PreRollAudio(input, readCount, seekPos, keyTime);
  }
  positionOnKey();
  SoundLeadUs = 0;
  if (SoundFromFileStart) {
    for (const AVPacket* p : PendingPackets) {
      const int64_t t = FfmPacketTimeUs(input->streams[p->stream_index], p);
      if (IsSet(t) && t < keyTime) SoundLeadUs = std::max(SoundLeadUs, keyTime - t);
    }
  }
  if (keyTime != target) {
    if (CutLengthUs != INT64_MAX) CutLengthUs = std::max<int64_t>(CutLengthUs + (target - keyTime), 1);
    target = keyTime;
  }
  if (found) *found = foundFlag;
  return target;
}

void SFFMpegFmtClass::PreRollAudio(AVFormatContext* input, int skipCount, int64_t seekPos, int64_t keyTime) {
  ClearPendingPackets();
  if (keyTime == seekPos || !SnapCutToKeyframe || !HasKeptAudio(input)) return;
  AVPacket* firstAudio = av_packet_alloc();
  if (!firstAudio) return;
  if (InputRealMedia || ReadFirstAudioPacket(input, skipCount, firstAudio, seekPos)) {
    const int64_t low = std::min(seekPos, keyTime);
    int64_t t = low - (InputRealMedia ? 5000000 : 0);
    for (;;) {
      t = std::max<int64_t>(t - 1000000, 0);
      if (SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, t) < 0) break;
      if (CollectPreRollAudio(input, firstAudio, seekPos, keyTime)) break;
      if (t <= 0 || t <= low - 10000000) break;
      ClearPendingPackets();
    }
  }
  av_packet_free(&firstAudio);
}

int SFFMpegFmtClass::ReadFirstAudioPacket(AVFormatContext* input, int skipCount, AVPacket* out, int64_t seekPos) {
  if (!HasKeptAudio(input) || SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, seekPos) < 0) return 0;
  FfmSkipPackets(input, skipCount);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return 0;
  int answer = 0;
  while (ReadPacket(input, pkt) >= 0) {
    const AVStream* st = pkt->stream_index >= 0 && pkt->stream_index < static_cast<int>(input->nb_streams)
                             ? input->streams[pkt->stream_index]
                             : nullptr;
    if (st && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      av_packet_unref(out);
      answer = av_packet_ref(out, pkt) >= 0 ? 1 : 0;
      if (!answer) av_packet_unref(out);
      av_packet_unref(pkt);
      break;
    }
    const int64_t t = FfmPacketTimeUs(st, pkt);
    av_packet_unref(pkt);
    if (IsSet(t) && t > seekPos + 3000000) break;
  }
  av_packet_free(&pkt);
  return answer;
}

int SFFMpegFmtClass::CollectPreRollAudio(AVFormatContext* input, AVPacket* firstAudio, int64_t seekPos,
                                         int64_t keyTime) {
  int found = 0;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return 0;
  while (ReadPacket(input, pkt) >= 0) {
    bool endAfter = false;
    bool handle = true;
    if (!InputRealMedia && pkt->stream_index == firstAudio->stream_index &&
        (!IsSet(firstAudio->dts) || (IsSet(pkt->dts) && pkt->dts >= firstAudio->dts - 1)) &&
        (!IsSet(firstAudio->pts) || (IsSet(pkt->pts) && pkt->pts >= firstAudio->pts - 1))) {
      endAfter = true;
      // AC-3 re-split after a seek: a packet of another size is still new audio.
      const AVCodecID codec = input->streams[pkt->stream_index]->codecpar->codec_id;
      handle = pkt->size != firstAudio->size && IsKeptAudioIndex(input, pkt->stream_index) &&
               (codec == AV_CODEC_ID_AC3 || codec == AV_CODEC_ID_EAC3);
    }
    if (handle) {
      const AVStream* st = pkt->stream_index >= 0 && pkt->stream_index < static_cast<int>(input->nb_streams)
                               ? input->streams[pkt->stream_index]
                               : nullptr;
      const int64_t t = FfmPacketTimeUs(st, pkt);
      if (IsSet(t)) {
        if (t > seekPos + 3000000) {
          endAfter = true;
        } else if (IsKeptAudioIndex(input, pkt->stream_index)) {
          if (t < keyTime) {
            found = 1;
          } else if (AVPacket* copy = av_packet_clone(pkt)) {
            try {
              PendingPackets.push_back(copy);
            } catch (const std::bad_alloc&) {
              av_packet_free(&copy);
            }
          }
        }
      }
    }
    av_packet_unref(pkt);
    if (endAfter) break;
  }
  av_packet_free(&pkt);
  return found;
}

}  // namespace orv
