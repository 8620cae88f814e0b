// The engine object: fields, resets, closing, and the job operations.

#include "container/ffmpeg/FFMpegFmt.h"

#include "container/ffmpeg/FfmFixups.h"

#include "container/ffmpeg/FfmOutStream.h"
#include "mediainfo/MediaInfo.h"
#include "platform/NativePath.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <new>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace orv {

SFFMpegFmtClass::SFFMpegFmtClass() { Reset(); }

SFFMpegFmtClass::~SFFMpegFmtClass() {
  CloseAll();
  ClearPendingPackets();
}

void SFFMpegFmtClass::ReportProgress(int permille) {
  if (ProgressHandler) ProgressHandler(permille);
}

void SFFMpegFmtClass::Log(const QString& text) {
  if (!MessageHandler) return;
  // utf16() of a QString is terminated, also for an empty one.
  OutputLog(reinterpret_cast<const char16_t*>(text.utf16()));
}

void SFFMpegFmtClass::OutputLog(const char16_t* text) {
  if (MessageHandler) MessageHandler(text);
}

void SFFMpegFmtClass::LogAnsi(const char* text) {
  if (!MessageHandler) return;
  QString wide;
  try {
    wide = QString::fromUtf8(text ? text : "");
  } catch (const std::bad_alloc&) {
    return;
  }
  OutputLog(reinterpret_cast<const char16_t*>(wide.utf16()));
}

BitstreamLogCallback SFFMpegFmtClass::LogSink() const {
  if (!MessageHandler) return {};
  auto handler = MessageHandler;
  return [handler](const std::u16string& line) { handler(line.c_str()); };
}

void SFFMpegFmtClass::Reset() {
  AbortRequested = 0;
  ProgressPermille = 0;
  FirstClipInfo = nullptr;
  ClipInfo = nullptr;
  OutputPath.clear();
  OutVideoCount = OutAudioCount = OutSubtitleCount = 0;
  OutMpegFamily = OutMpeg = OutDvd = OutMpegTs = OutTsPlain = OutM2ts = OutMts = 0;
  OutMp4Family = OutMatroska = OutFlv = OutRealMedia = OutOgg = OutAvi = OutFlac = 0;
  OutputFileFresh = 0;
  OutputCreatedHere = 0;
  WriteFailed = 0;
  MaxDelaySeconds = 0.7f;
  HeaderWritten = 0;
  ClipOutputStartUs = 0;
  OutputEndUs = 0;
  VideoOutputEndUs = 0;
  Output = nullptr;
  OutStreams.clear();
  ResetInputState();
  av_log_set_level(AV_LOG_PANIC);  // only the library's most severe messages
}

void SFFMpegFmtClass::ResetInputState() {
  InputPath.clear();
  FirstKeyInBandStream = FirstKeyInBand = -1;
  InputInBandSets = -1;
  InputCountBeforeProbe = InputProbedCount = 0;
  TimestampOffsetUs = 0;
  CutLengthUs = INT64_MAX;
  MainVideoStream = nullptr;
  MainAudioStream = nullptr;
  MainVideoIndex = -1;
  MainAudioIndex = -1;
  DurationUs = VideoDurationUs = AudioDurationUs = 0;
  InputFileSize = 1;
  InputPayloadBytes = 1;
  InputDataStart = 0;
  InputMpegPs = InputMpeg2Ps = InputMpegTs = InputMp4 = InputMatroska = InputFlv = 0;
  InputRealMedia = InputOgg = InputAvi = InputMp3 = InputAac = InputWav = InputApe = 0;
  InputFlac = InputAc3 = InputEac3 = InputDts = InputDtsHd = 0;
  MpegVideoPresent = 0;
  InputEnded = 0;
  ReadRetryCount = 0;
  ReadErrorReported = 0;
  StreamShift.clear();
  ApartStream = -1;
  Input = nullptr;
  InStreams = nullptr;
  InStreamCount = 0;
  TimestampJumpLimitUs = 5000000;
  KeepAudio = KeepVideo = KeepSubtitles = KeepAttachments = KeepCoverPictures = 0;
  NewOutput = 0;
  SnapCutToKeyframe = 1;
  SeekToStartAlways = 0;
}

void SFFMpegFmtClass::ClearPendingPackets() {
  while (!PendingPackets.empty()) {
    AVPacket* p = PendingPackets.back();
    PendingPackets.pop_back();
    av_packet_free(&p);
  }
}

void SFFMpegFmtClass::CloseInput() {
  ClearPendingPackets();
  EndHeadReplay();
  if (Input) {
    for (int i = 0; i < InStreamCount; ++i) {
      av_freep(&InStreams[i].ParamSetsLengthPrefixed);
      av_freep(&InStreams[i].ParamSetsAnnexB);
    }
    FfmCloseInput(&Input);
  }
  av_freep(&InStreams);
  ResetInputState();
}

void SFFMpegFmtClass::FreeOutStreams() {
  for (auto& rec : OutStreams)
    if (rec) FlacRenumberReset(&rec->FlacState);
  OutStreams.clear();
}

void SFFMpegFmtClass::CloseAll() {
  FreeOutStreams();
  if (Output) {
    if (!(Output->oformat && (Output->oformat->flags & AVFMT_NOFILE)) && Output->pb) FfmCloseLocalOutput(&Output->pb);
    avformat_free_context(Output);
    Output = nullptr;
  }
  delete FirstClipInfo;
  FirstClipInfo = nullptr;
  delete ClipInfo;
  ClipInfo = nullptr;
  CloseInput();
  FreeKeptInput();
  Reset();
}

int SFFMpegFmtClass::Convert(const QString& source, const QString& destination, int newOutput,
                             FfmCutInfo* cut) {
  if (newOutput) {
    if (destination.trimmed().isEmpty()) {
      LogAnsi("Failed : None Output file.");
      return 0;
    }
    CloseAll();
    Reset();
    av_log_set_flags(AV_LOG_SKIP_REPEATED);
    NewOutput = 1;
    ClipsStarted = 0;
  } else {
    KeepInputForNextClip(source);
    CloseInput();
    NewOutput = 0;
  }
  if (source.trimmed().isEmpty()) {
    LogAnsi("Failed : None Input file.");
    return 0;
  }
  // A later clip that is the output file itself would read what it writes.
  if (!newOutput && !OutputPath.isEmpty()) {
    std::error_code ec;
    if (std::filesystem::equivalent(std::filesystem::path(orv::NativePath(source).toStdString()),
                                    std::filesystem::path(orv::NativePath(OutputPath).toStdString()), ec) && !ec) {
      LogAnsi("Failed : The source file is the output file.");
      return 0;
    }
  }
  if (newOutput) {
    const AVOutputFormat* planned = av_guess_format(nullptr, orv::NativePath(destination).constData(), nullptr);
    OutAviPlanned = planned && planned->name && !std::strcmp(planned->name, "avi") ? 1 : 0;
  }
  int result = OpenInput(newOutput, source, cut);
  if (result == 1 && newOutput) result = OpenOutput(destination);
  if (result == 1 && !Output) result = 0;
  const int64_t clipStartUs = ClipOutputStartUs;
  ++ClipsStarted;
  // A clip positioned at a time no millisecond count holds (a damaged or
  // misread time) would come out wrapped.
  if (result == 1 && (TimestampOffsetUs / 1000 < -int64_t(INT32_MAX) || TimestampOffsetUs / 1000 > INT32_MAX)) {
    LogAnsi("Failed : The clip's times lie beyond what can be cut.");
    result = 0;
  }
  ClipVideoPackets = 0;
  ClipRangePictures = 0;
  ClipTimeUnfit = 0;
  if (result == 1 && RunCopyLoop(newOutput != 0) < 0) result = 0;
  if (result == 1 && ClipTimeUnfit) {
    LogAnsi("Failed : The clip's times lie beyond what can be cut.");
    result = 0;
  }
  // A clip of a file with pictures that copied none of them, or only
  // pictures from before its range (its start lies past the file's last
  // picture), is no clip. (A whole-file copy without a clip record, as the
  // repair makes, judges what it kept itself.) A cover picture is no picture
  // of a range: a sound file's clip that keeps its cover copies no picture of
  // its own.
  // A picture stays on screen until the next one, the last one until the
  // file ends: a picture from before the range start is shown across it (a
  // slide show's still, a screen recording's long-held picture) when a
  // picture follows at or past the clip's end, or when the file's other
  // streams run on into the range.
  bool movingPictures = false;
  bool shownIntoRange = ClipRangePictures > 0 ||
                        (ClipRangeStartUs != INT64_MIN && OutputEndUs - clipStartUs > ClipRangeStartUs);
  for (int i = 0; i < InStreamCount; ++i) {
    const AVStream* st = InStreams[i].Stream;
    if (st && !InStreams[i].Unmapped && st->discard != AVDISCARD_ALL && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      movingPictures = true;
    if (st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && InStreams[i].EndPastSeen) shownIntoRange = true;
  }
  if (result == 1 && cut && !AbortRequested && movingPictures && (ClipVideoPackets == 0 || !shownIntoRange)) {
    LogAnsi("Failed : The clip holds no picture of its range.");
    result = 0;
  }
  if (result == 1 && !CheckClipEnd(cut, clipStartUs)) result = 0;
  return result;
}

int SFFMpegFmtClass::Finish() {
  int result = 1;
  if (HeaderWritten && Output) {
    const int rc = av_write_trailer(Output);
    // The trailer is where the index lands; a file that could not take it is
    // not a finished output.
    if (rc < 0 || (Output->pb && Output->pb->error < 0)) {
      if (!WriteFailed) LogWriteFailed(Output->pb && Output->pb->error < 0 ? Output->pb->error : rc);
      result = 0;
    }
  }
  if (Output && !(Output->oformat && (Output->oformat->flags & AVFMT_NOFILE)) && Output->pb) {
    avio_flush(Output->pb);
    if (Output->pb->error < 0 && result == 1 && HeaderWritten) {
      LogWriteFailed(Output->pb->error);
      result = 0;
    }
    // The last writes may fail only as the file is closed.
    const int closed = FfmCloseLocalOutput(&Output->pb);
    if (closed < 0 && HeaderWritten) {
      if (result == 1 && !WriteFailed) LogWriteFailed(closed);
      result = 0;
    }
  }
  if (WriteFailed) result = 0;
  CloseAll();
  return result;
}

void SFFMpegFmtClass::Abort() { AbortRequested = 1; }

void FfmPrintError(const char* name, int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(averror, text, sizeof text) < 0) {
    std::snprintf(text, sizeof text, "%s", std::strerror(averror < 0 ? -averror : averror));
  }
  std::fprintf(stderr, "%s: %s\n", name ? name : "", text);
}

void* FfmGrowArray(void* array, int elementSize, int newCount, int* count) {
  if (elementSize <= 0 || newCount < 0 || newCount >= INT_MAX / elementSize) {
    std::fprintf(stderr, "Array too big.\n");
    return nullptr;
  }
  if (*count >= newCount) return array;
  void* grown = av_realloc(array, static_cast<size_t>(newCount) * static_cast<size_t>(elementSize));
  if (!grown) {
    std::fprintf(stderr, "Could not alloc buffer.\n");
    return nullptr;
  }
  std::memset(static_cast<uint8_t*>(grown) + static_cast<size_t>(*count) * elementSize, 0,
              static_cast<size_t>(newCount - *count) * elementSize);
  *count = newCount;
  return grown;
}

}  // namespace orv
