// Input side of the stream-copy engine: opening a source (a later clip takes
// over a kept or parked input), classifying its format, choosing the streams
// that take part, the clip request and the positioning at the clip's start.

#include "container/ffmpeg/FfmInputInternal.h"

#include "mediainfo/ContainerDetect.h"
#include "platform/NativePath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace orv {

using namespace ffminput;

namespace {

constexpr int64_t kOneHourUs = 3600000000LL;
// How far the packets of a file may run past the length its clip was made
// with and still be the tail of that same file.
constexpr int64_t kFileEndSlackMs = 2000;

bool HasChannelLayout(const AVCodecParameters* par) {
  return par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask != 0
                                                         : par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC;
}

// A transport-stream stream whose description the demuxer could not complete.
bool IsIncompleteStream(const AVStream* st) {
  const AVCodecParameters* p = st->codecpar;
  if (p->codec_type == AVMEDIA_TYPE_VIDEO)
    return !(p->width && p->height && p->extradata && p->extradata_size);
  if (p->codec_type == AVMEDIA_TYPE_AUDIO)
    return !(p->sample_rate && p->ch_layout.nb_channels && HasChannelLayout(p) && p->bit_rate);
  return false;
}

}  // namespace

void SFFMpegFmtClass::ClassifyInputFormat(const QString& path) {
  const char* name = Input && Input->iformat ? Input->iformat->name : nullptr;
  if (!name) return;
  if (!std::strcmp(name, "mpeg") || !std::strcmp(name, "mpegvideo")) {
    int32_t sub = 0;
    if (DetectContainerType(path, &sub) == kDetectMpegPs) {
      if (sub == kSubKindMpeg2Ps)
        InputMpeg2Ps = 1;
      else
        InputMpegPs = 1;
    }
    return;
  }
  if (!std::strcmp(name, "mpegts")) { InputMpegTs = 1; return; }
  if (!std::strncmp(name, "mov,mp4", 7)) { InputMp4 = 1; return; }
  if (!std::strncmp(name, "matroska", 8)) { InputMatroska = 1; return; }
  struct Row { const char* name; int32_t SFFMpegFmtClass::*flag; };
  static const Row rows[] = {
      {"flv", &SFFMpegFmtClass::InputFlv},   {"rm", &SFFMpegFmtClass::InputRealMedia},
      {"ogg", &SFFMpegFmtClass::InputOgg},   {"avi", &SFFMpegFmtClass::InputAvi},
      {"mp3", &SFFMpegFmtClass::InputMp3},   {"aac", &SFFMpegFmtClass::InputAac},
      {"wav", &SFFMpegFmtClass::InputWav},   {"ape", &SFFMpegFmtClass::InputApe},
      {"flac", &SFFMpegFmtClass::InputFlac}, {"ac3", &SFFMpegFmtClass::InputAc3},
      {"eac3", &SFFMpegFmtClass::InputEac3}, {"dts", &SFFMpegFmtClass::InputDts},
      {"dtshd", &SFFMpegFmtClass::InputDtsHd},
  };
  for (const Row& r : rows) {
    if (!std::strcmp(name, r.name)) {
      this->*r.flag = 1;
      return;
    }
  }
}

void SFFMpegFmtClass::DiscardUnusableStreams(unsigned countBeforeProbe) {
  const unsigned n = Input->nb_streams;
  for (unsigned i = 0; i < n; ++i) {
    if (Input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN) Input->streams[i]->discard = AVDISCARD_ALL;
  }
  if (!InputMpegPs && !InputMpeg2Ps && !InputMpegTs) return;
  for (unsigned i = 0; i < n; ++i) {
    AVStream* st = Input->streams[i];
    if (st->discard == AVDISCARD_ALL) continue;
    const AVCodecParameters* p = st->codecpar;
    if ((p->codec_type == AVMEDIA_TYPE_VIDEO && !p->width && !p->height) ||
        (p->codec_type == AVMEDIA_TYPE_AUDIO && !p->sample_rate && !p->ch_layout.nb_channels))
      st->discard = AVDISCARD_ALL;
  }
  // Streams that only the probing found, where one of their kind existed before.
  if (countBeforeProbe > 0 && n > countBeforeProbe) {
    for (unsigned i = countBeforeProbe; i < n; ++i) {
      AVStream* st = Input->streams[i];
      if (st->discard == AVDISCARD_ALL) continue;
      for (unsigned j = 0; j < countBeforeProbe; ++j) {
        const AVStream* early = Input->streams[j];
        if (early->discard != AVDISCARD_ALL && early->codecpar->codec_type == st->codecpar->codec_type) {
          st->discard = AVDISCARD_ALL;
          break;
        }
      }
    }
  }
  if (!InputMpegTs) return;
  // A PID that the demuxer announced twice: the later, incomplete stream goes.
  for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
    AVStream* st = Input->streams[i];
    if (st->discard == AVDISCARD_ALL || st->id < 1 || !IsIncompleteStream(st)) continue;
    for (int j = 0; j < i; ++j) {
      const AVStream* other = Input->streams[j];
      if (other->discard != AVDISCARD_ALL && other->id == st->id) {
        st->discard = AVDISCARD_ALL;
        break;
      }
    }
  }
}

void SFFMpegFmtClass::SetStreamKindSwitches() {
  KeepVideo = KeepAudio = KeepSubtitles = KeepAttachments = KeepCoverPictures = 0;
  if (InputMpegPs || InputMpeg2Ps || InputMpegTs || InputMp4 || InputFlv) {
    KeepVideo = KeepAudio = KeepSubtitles = 1;
  } else if (InputOgg || InputRealMedia) {
    KeepVideo = KeepAudio = 1;
  } else if (InputMatroska) {
    KeepVideo = KeepAudio = KeepSubtitles = KeepAttachments = KeepCoverPictures = 1;
  } else if (InputMp3 || InputAac || InputApe || InputFlac) {
    KeepAudio = KeepAttachments = KeepCoverPictures = 1;
  } else if (InputWav || InputAc3 || InputEac3 || InputDts || InputDtsHd) {
    KeepAudio = 1;
  } else {
    KeepVideo = KeepAudio = 1;
  }
  if (ContainerKind == 0) return;
  const bool attachOk = (ContainerKind == 9 && ContainerSubKind == 6) || ContainerKind == 10 ||
                        ContainerKind == 11 || ContainerKind == 13 || ContainerKind == 14;
  if (!attachOk) KeepAttachments = KeepCoverPictures = 0;
  const bool subsOk = ContainerKind == 3 || ContainerKind == 4 || ContainerKind == 5 || ContainerKind == 6 ||
                      ContainerKind == 9;
  if (!subsOk) KeepSubtitles = 0;
  if (ContainerKind >= 10 && ContainerKind <= 18) KeepVideo = 0;
}

int SFFMpegFmtClass::IsSubtitleAllowed(const AVCodecParameters* codec) const {
  if (!codec) return 0;
  const AVCodecID id = codec->codec_id;
  switch (ContainerKind) {
    case 3:
      return id == AV_CODEC_ID_DVD_SUBTITLE;
    case 4:
      return id == AV_CODEC_ID_DVB_SUBTITLE || id == AV_CODEC_ID_HDMV_PGS_SUBTITLE ||
             id == AV_CODEC_ID_DVB_TELETEXT || id == AV_CODEC_ID_HDMV_TEXT_SUBTITLE;
    case 5:
      switch (ContainerSubKind) {
        case 8: return id == AV_CODEC_ID_DVD_SUBTITLE || id == AV_CODEC_ID_MOV_TEXT;
        case 10:
          return codec->codec_tag == MKTAG('t', 'x', '3', 'g') || codec->codec_tag == MKTAG('t', 'e', 'x', 't') ||
                 id == AV_CODEC_ID_MOV_TEXT;
        case 11: return id == AV_CODEC_ID_MOV_TEXT || id == AV_CODEC_ID_EIA_608;
        case 12: return id == AV_CODEC_ID_MOV_TEXT;
        default: return 0;
      }
    case 6:
      return id == AV_CODEC_ID_TEXT;
    case 9:
      return ContainerSubKind == 7 ? id == AV_CODEC_ID_WEBVTT : 1;
    default:
      return 1;
  }
}

int SFFMpegFmtClass::BuildStreamRecords() {
  for (unsigned i = 0; i < Input->nb_streams; ++i) {
    int count = InStreamCount;
    void* grown = FfmGrowArray(InStreams, sizeof(FfmInStream), count + 1, &count);
    if (!grown) return 0;
    InStreams = static_cast<FfmInStream*>(grown);
    InStreamCount = count;
    AVStream* st = Input->streams[i];
    FfmInStream& rec = InStreams[i];
    rec.Stream = st;
    rec.Unmapped = 1;
    rec.InputIndex = static_cast<int32_t>(i);
    rec.SourceIndex = static_cast<int32_t>(i);
    rec.FirstTimeUs = kNoFirstTimeUs;
    rec.WaitingForStart = 1;
    rec.LastRefTimeUs = -kOneHourUs;
    rec.MpegPtsTolerance = 3004;
    rec.SeekMarkStrict = 1;
    const AVCodecParameters* p = st->codecpar;
    switch (p->codec_type) {
      case AVMEDIA_TYPE_UNKNOWN:
        st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_VIDEO: {
        const bool cover = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
        if (KeepVideo && (!cover || (KeepCoverPictures && NewOutput))) {
          if (!MainVideoStream || p->width > MainVideoStream->codecpar->width ||
              p->height > MainVideoStream->codecpar->height) {
            MainVideoStream = st;
            MainVideoIndex = static_cast<int32_t>(i);
          }
          if (p->codec_id == AV_CODEC_ID_MPEG2VIDEO && (p->width == 1920 || p->width == 720))
            rec.IsMpeg2FullSize = 1;
        } else {
          st->discard = AVDISCARD_ALL;
        }
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        if (KeepAudio) {
          const AVCodecParameters* m = MainAudioStream ? MainAudioStream->codecpar : nullptr;
          if (!m || p->ch_layout.nb_channels > m->ch_layout.nb_channels ||
              (p->ch_layout.nb_channels == m->ch_layout.nb_channels && p->sample_rate > m->sample_rate)) {
            MainAudioStream = st;
            MainAudioIndex = static_cast<int32_t>(i);
          }
        } else {
          st->discard = AVDISCARD_ALL;
        }
        break;
      case AVMEDIA_TYPE_DATA:
        st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (!KeepSubtitles || !IsSubtitleAllowed(p)) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_ATTACHMENT:
        if (!KeepAttachments || !NewOutput) st->discard = AVDISCARD_ALL;
        break;
      default:
        break;
    }
  }
  return 1;
}

void SFFMpegFmtClass::PrepareCut(AVFormatContext*, FfmCutInfo* cut) {
  if (!cut) return;
  const int64_t longest = DurationUs / 1000;
  const int64_t video = VideoDurationUs / 1000;
  const int64_t audio = AudioDurationUs / 1000;
  int64_t d = longest ? longest : video;
  if (cut->TotalMs > 0) {
    int64_t alt = 0;
    if (video && video >= audio)
      alt = video;
    else if (audio)
      alt = audio;
    if (alt && std::llabs(d - cut->TotalMs) > std::llabs(alt - cut->TotalMs)) d = alt;
  }
  d = std::clamp<int64_t>(d, 0, INT32_MAX - 1);
  cut->LongestStreamMs = static_cast<int32_t>(d ? d + 1 : 0);
  cut->HasStreamDurations = (video || audio) ? 1 : 0;
  if (cut->TotalMs <= 0) cut->TotalMs = cut->LongestStreamMs;
  // Clip times are the pictures' presentation times from the file start, in
  // whole milliseconds (the keyframe index shows a key's time rounded down).
  // The start search looks 1 ms further, so a start set on a key whose time
  // has a fraction of a millisecond still finds that key; the end is
  // exclusive, so a clip ending on a key does not hold it.
  cut->CutStartMs = cut->StartMs != 0 ? static_cast<int32_t>(std::min<int64_t>(int64_t(cut->StartMs) + 1, INT32_MAX))
                                      : 0;
  cut->CutEndMs = cut->EndMs;
  // A clip that ends at the end of its file takes the file's last packets,
  // which may lie a little past the length the clip list knows. A file that
  // is now much longer than when its clip was made (it grew since) keeps
  // the clip's own end: the clip list's range is what is produced.
  if (cut->EndMs >= cut->TotalMs && cut->LongestStreamMs > cut->CutEndMs &&
      int64_t(cut->LongestStreamMs) <= int64_t(cut->TotalMs) + kFileEndSlackMs)
    cut->CutEndMs = cut->LongestStreamMs;
  CutLengthUs = std::max<int64_t>((int64_t(cut->CutEndMs) - cut->CutStartMs) * 1000, 1);
}

void SFFMpegFmtClass::ReportCutResult(AVFormatContext* input, FfmCutInfo* cut, int64_t targetUs) {
  if (!cut) return;
  int64_t t = targetUs - (input ? StartTimeOr0(input) : 0);
  if (t < 0) t = 0;
  cut->CutStartMs = static_cast<int32_t>(std::min<int64_t>(t / 1000, INT32_MAX));
  // The key's time as the keyframe index shows it; a start that no key moved
  // (audio alone) is the one asked for, without the search's extra 1 ms.
  cut->AdjustedStartMs =
      cut->StartMs != 0 && int64_t(cut->CutStartMs) == int64_t(cut->StartMs) + 1 ? cut->StartMs : cut->CutStartMs;
  // The end is at most the file's length. A clip that reaches past the length
  // the clip list knows, of a file that has grown since, is copied to its own
  // end (or the file's end now): that is what the output holds and what is
  // reported.
  int64_t fileEndMs = cut->TotalMs;
  if (cut->EndMs > cut->TotalMs && cut->LongestStreamMs > 0)
    fileEndMs = std::max<int64_t>(fileEndMs, int64_t(cut->LongestStreamMs) - 1);
  cut->AdjustedEndMs = static_cast<int32_t>(std::min<int64_t>(cut->CutEndMs, fileEndMs));
  if (ClipCheckHandler) ClipCheckHandler(cut);
}

// Whether the input reads the file that is at path now, as it was when the
// input opened it (same file, size and modification time).
static bool InputReadsFile(const AVFormatContext* input, const QString& path) {
  const AVIOContext* pb = input ? input->pb : nullptr;
  if (!pb || !(input->flags & AVFMT_FLAG_CUSTOM_IO) || pb->read_packet != ReadLocalFile || !pb->opaque) return false;
  struct stat open {};
  struct stat now {};
  if (fstat(static_cast<const LocalFileIo*>(pb->opaque)->fd, &open) != 0 ||
      ::stat(orv::NativePath(path).constData(), &now) != 0)
    return false;
  return open.st_dev == now.st_dev && open.st_ino == now.st_ino && open.st_size == now.st_size &&
         open.st_mtim.tv_sec == now.st_mtim.tv_sec && open.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

void SFFMpegFmtClass::FreeKeptInput() {
  FfmCloseInput(&KeptInput);
  KeptCountBeforeProbe = 0;
}

void SFFMpegFmtClass::KeepInputForNextClip(const QString& nextPath) {
  FreeKeptInput();
  // Only a transport stream whose streams are still those its probe found
  // (its demuxer adds streams as it meets them, which a fresh opening would
  // not know yet) or a Matroska file (whose header names every track): the
  // next clip seeks the same demuxer to its start instead of opening and
  // probing the file again.
  if (!Input || !(InputMpegTs || InputMatroska) || nextPath != InputPath || Input->nb_streams != InputProbedCount ||
      !InputReadsFile(Input, nextPath))
    return;
  KeptInput = Input;
  KeptCountBeforeProbe = InputCountBeforeProbe;
  Input = nullptr;
}

int SFFMpegFmtClass::OpenInput(int, const QString& path, FfmCutInfo* cut) {
  // Open and probe; a later clip of the same transport stream or Matroska
  // file takes over the input the previous clip probed.
  InputPath = path;
  if (KeptInput) {
    Input = KeptInput;
    KeptInput = nullptr;
    InputCountBeforeProbe = KeptCountBeforeProbe;
    InputProbedCount = Input->nb_streams;
    KeptCountBeforeProbe = 0;
    return PrepareOpenedInput(path, cut);
  }
  // A probe of this process may have left the file's input opened and probed.
  if (TakeParkedInput(path)) return PrepareOpenedInput(path, cut);
  // No timestamp-wrap correction for MPEG-2 program streams (the remux loop
  // bridges the wrap); it must be off before the first packet is read.
  int32_t psKind = 0;
  const bool mpeg2Ps = DetectContainerType(path, &psKind) == kDetectMpegPs && psKind == kSubKindMpeg2Ps;
  // What an earlier probe of the unchanged file found shortens this one; a
  // probe that then answers otherwise is made again without it.
  for (bool mayUseKept = true;; mayUseKept = false) {
    Input = avformat_alloc_context();
    if (!Input) {
      FfmPrintError(path.toUtf8().constData(), AVERROR(ENOMEM));
      return 0;
    }
    Input->flags |= AVFMT_FLAG_NONBLOCK;
    if (mpeg2Ps) Input->correct_ts_overflow = 0;
    if (FfmOpenLocalInput(&Input, path) < 0) {
      Input = nullptr;  // avformat_open_input frees the context on failure
      LogAnsi("Failed : Unknown format.");
      return 0;
    }
    // A probe ahead of the file's own probe is only worth its decoding when it
    // leaves its input for that probe.
    if (t_aheadBatch && !WouldParkAfterProbe(Input, t_aheadBatch)) {
      g_aheadProbesSkipped.fetch_add(1);
      FfmCloseInput(&Input);
      return 0;
    }
    const std::shared_ptr<const KeptProbe> kept = mayUseKept ? FindKeptProbe(path, Input) : nullptr;
    const std::vector<FfmOpenedStream> opened = OpenedStreams(Input);
    bool keepable = false, differs = false;
    const int rc = ProbeOpenedInput(&Input, path, &InputCountBeforeProbe, kept.get(), &keepable, &differs,
                                     WantAsfRatesFromTimes);
    if (differs) {
      ForgetKeptProbe(path);
      FfmCloseInput(&Input);
      continue;
    }
    if (rc < 0) {
      LogAnsi("Failed : Could not find codec.");
      FfmCloseInput(&Input);
      return 0;
    }
    if (keepable) KeepProbeAnswers(path, Input, opened);
    break;
  }
  InputProbedCount = Input->nb_streams;
  return PrepareOpenedInput(path, cut);
}

int SFFMpegFmtClass::PrepareOpenedInput(const QString& path, FfmCutInfo* cut) {
  ClipRangeStartUs = INT64_MIN;
  // Format flags, discards, stream-kind switches.
  ClassifyInputFormat(path);
  DiscardUnusableStreams(InputCountBeforeProbe);
  SetStreamKindSwitches();
  // One record per stream.
  if (!BuildStreamRecords()) return 0;
  LearnStreamsApart();
  // Probes and timing.
  ParseStreamHeaders();
  ProbeH264ParamSetsFromPackets();
  ProbeAacConfigFromAdts();
  TrimSvq3Extradata();
  TrimQdm2Extradata();
  ScanMpegVideoStreams(Input);
  MeasureUnstatedStreamEnds(path);
  FfmGetDurations(Input, &DurationUs, &VideoDurationUs, &AudioDurationUs);
  // The clip request.
  int64_t cutStartUs = 0;
  if (cut) {
    PrepareCut(Input, cut);
    cutStartUs = int64_t(cut->CutStartMs) * 1000;
  }
  // Absolute target.
  int64_t target = cutStartUs;
  if (IsSet(Input->start_time)) {
    // Matroska files cut from a long recording can claim hours of start time.
    if (InputMatroska && Input->start_time > kOneHourUs) Input->start_time = 0;
    target += Input->start_time;
  }
  // The clip's own start on the file's timeline (the search looks 1 ms
  // further than the start asked for).
  const int64_t rangeStartUs =
      cut && cut->StartMs > 0 ? target - (cutStartUs - int64_t(cut->StartMs) * 1000) : INT64_MIN;
  // A clip from the file start holds the whole file's start, its sound
  // before the first picture too (not into AVI, which times sound from the
  // first picture on).
  const bool fromFileStart = cutStartUs == 0 && !OutAviPlanned;
  // (Into AVI too: a later clip's sound before its first picture makes up
  // for the sound the clip before stopped short, which AVI, timing sound
  // by its samples, would otherwise take out of the pictures' step.)
  ClipFromFileStart = cutStartUs == 0 ? 1 : 0;
  // Never start before the first video keyframe.
  int64_t firstKey = AV_NOPTS_VALUE;
  FirstKeyUs = AV_NOPTS_VALUE;
  FirstKeyInBandStream = FirstKeyInBand = -1;
  // The search for the first key and the cut start's search read a
  // transport stream from its first byte both: the second takes the first's
  // packets.
  if (InputMpegTs) BeginHeadReplay();
  if (FindFirstKeyTime(Input, &firstKey) == 1) {
    firstKey += StartTimeOr0(Input);
    FirstKeyUs = firstKey;
    if (target < firstKey) {
      firstKey += 1;
      if (CutLengthUs != INT64_MAX) CutLengthUs = std::max<int64_t>(CutLengthUs + (target - firstKey), 1);
      target = firstKey;
      if (cutStartUs == 0) cutStartUs = 1;
    }
    if (InputRealMedia && cutStartUs <= 1) cutStartUs = 0;
  }
  // Positioning. Only the cut start's search reads the input's head again
  // (and ends the replay itself before it positions the input); every other
  // positioning reaches the input.
  if (!SnapCutToKeyframe || cutStartUs == 0) EndHeadReplay();
  if (SnapCutToKeyframe) {
    if (cutStartUs != 0) {
      int found = 1;
      SoundFromFileStart = fromFileStart ? 1 : 0;
      target = SeekToCutStart(Input, &found, target);
      SoundFromFileStart = 0;
      // The clip's timeline starts with its first sound when that comes
      // before the first key (read before it, or stored after it but timed
      // earlier, as a fragmented MP4 stores a track after the other); its end
      // stays where it was asked for.
      if (fromFileStart && target == FirstKeyUs) {
        int64_t lead = SoundLeadUs;
        for (int i = 0; i < InStreamCount; ++i) {
          const AVStream* st = InStreams[i].Stream;
          if (st->discard == AVDISCARD_ALL || st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
          const int64_t t = FfmRescaleToUs(st->start_time, st->time_base);
          if (IsSet(t) && t < target) lead = std::max(lead, target - std::max(t, StartTimeOr0(Input)));
        }
        // A start that lies far before the first key is no lead of sound
        // but a time the file got wrong (or streams that begin apart).
        if (lead > 0 && lead <= kMaxSoundLeadUs) {
          target -= lead;
          if (CutLengthUs != INT64_MAX) CutLengthUs += lead;
        }
      }
      if (!found && !AbortRequested) {
        // The clip grows to the file start; say so rather than hand back a
        // much longer clip without a word.
        LogAnsi("No keyframe before the cut start: the clip starts at the beginning of the file.");
        if (cut) cut->KeyframeMissing = 1;
      }
    } else {
      if (!SeekToFirstByte(Input)) SeekToStart(Input, -1, AVSEEK_FLAG_BACKWARD);
      // A file that starts with its first key can still hold sound timed
      // before it, which the demuxer's start time leaves out: MP4 times
      // AAC's priming frame before its edit starts the sound. A copy of the
      // whole file on its own starts its timeline with that sound, as with
      // any sound before the key. A clip that ends inside the file keeps its
      // pictures' times (moved by a lead its pictures' clock cannot state
      // exactly, its end could take in the picture it ends before), and so
      // does a join, whose clips follow each other by their pictures.
      const bool wholeFileAlone =
          (!cut || cut->EndMs >= cut->TotalMs) && NewOutput && JoinSources.size() <= 1;
      if (fromFileStart && wholeFileAlone) {
        const int64_t lead = IndexedSoundLeadUs(target);
        target -= lead;
        if (CutLengthUs != INT64_MAX) CutLengthUs += lead;
      }
    }
  } else if (SeekToStartAlways) {
    SeekToStart(Input, -1, AVSEEK_FLAG_BACKWARD);
  }
  EndHeadReplay();
  // 12-14.
  if (AbortRequested) return 0;
  if (cut) ReportCutResult(Input, cut, target);
  TimestampOffsetUs = -target;
  ClipRangeStartUs = rangeStartUs == INT64_MIN ? INT64_MIN : rangeStartUs - target;
  // Progress by bytes for whole-input jobs.
  if (CutLengthUs == INT64_MAX && Input->pb) {
    InputDataStart = std::max<int64_t>(avio_seek(Input->pb, 0, SEEK_CUR), 0);
    InputFileSize = avio_size(Input->pb);
    InputPayloadBytes = std::max<int64_t>(InputFileSize - InputDataStart, 1);
  }
  return 1;
}

int64_t SFFMpegFmtClass::IndexedSoundLeadUs(int64_t keyUs) const {
  int64_t lead = 0;
  // Only an MP4 file's start time leaves out sound it stores ahead of it
  // (the samples before its edit).
  if (!InputMp4) return 0;
  for (int i = 0; i < InStreamCount; ++i) {
    const AVStream* st = InStreams[i].Stream;
    if (st->discard == AVDISCARD_ALL || st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVIndexEntry* first =
        avformat_index_get_entries_count(st) > 0 ? avformat_index_get_entry(const_cast<AVStream*>(st), 0) : nullptr;
    const int64_t t = first ? FfmRescaleToUs(first->timestamp, st->time_base) : AV_NOPTS_VALUE;
    if (IsSet(t) && t < keyUs && keyUs - t <= kMaxSoundLeadUs) lead = std::max(lead, keyUs - t);
  }
  return lead;
}

}  // namespace orv
