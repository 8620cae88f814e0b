// The end of a copied clip: how far the output really got, and whether a
// source that ran out before the asked end lost data its own header promised.

#include "container/ffmpeg/FFMpegFmt.h"
#include "container/ffmpeg/FfmOutStream.h"

#include <QByteArray>
#include <algorithm>
#include <climits>

namespace orv {

namespace {

// Room for a last frame's duration, rounding and streams that end a little
// apart: a shorter source than this is not worth a line.
constexpr int64_t kEarlyEndToleranceMs = 1000;

QByteArray Seconds(int64_t ms) { return QByteArray::number(static_cast<double>(ms) / 1000.0, 'f', 3) + " s"; }

}  // namespace

int SFFMpegFmtClass::CheckClipEnd(FfmCutInfo* cut, int64_t clipStartUs) {
  if (!cut || ScanMode || AbortRequested || !InputEnded || CutLengthUs == INT64_MAX) return 1;
  // The clip's packets run from 0 to CutLengthUs on the clip's own clock; the
  // output times they were written at start at clipStartUs.
  const int64_t reachedUs = std::max<int64_t>(OutputEndUs - clipStartUs, 0);
  if (reachedUs >= CutLengthUs) return 1;
  const int64_t askedEndMs = cut->CutEndMs;  // where CutLengthUs ends
  const int64_t reachedEndMs =
      std::max<int64_t>(askedEndMs - (CutLengthUs - reachedUs) / 1000, cut->AdjustedStartMs);
  const int64_t wantedEndMs = std::min<int64_t>(askedEndMs, cut->AdjustedEndMs);
  if (reachedEndMs + kEarlyEndToleranceMs >= wantedEndMs) return 1;

  // The clip is reported with the end that was written, never the one asked.
  cut->AdjustedEndMs = static_cast<int32_t>(std::clamp<int64_t>(reachedEndMs, 0, INT32_MAX));
  LogAnsi(("The source ends early, at " + Seconds(reachedEndMs) + " (the clip asks for " + Seconds(wantedEndMs) +
           ").")
              .constData());

  // Only a duration the file states in its header is a promise. One guessed
  // from the bit rate, or read from the last timestamps of a stream whose clock
  // may jump (transport and program streams), is not.
  // The promise is that of the streams this output copies: a subtitle cue or
  // a stream the output leaves out may run far past the picture and sound.
  if (!Input || Input->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return 1;
  const int64_t copiedUs = CopiedStreamsDurationUs();
  if (copiedUs <= 0) return 1;
  const int64_t promisedEndMs = std::min<int64_t>(wantedEndMs, copiedUs / 1000);
  if (reachedEndMs + kEarlyEndToleranceMs >= promisedEndMs) return 1;
  LogAnsi(("Failed : Data is missing. The source stops at " + Seconds(reachedEndMs) + ", its header promises " +
           Seconds(copiedUs / 1000) + ".")
              .constData());
  return 0;
}

void SFFMpegFmtClass::KeepRangeEndOfLostPictures() {
  if (ScanMode || CutLengthUs == INT64_MAX) return;
  // Output times are rounded to the output's time base (to the nearest
  // millisecond in Matroska): a last picture that ends this close to the
  // range's end ends it, and a slot must start this far before the end to
  // count as one of the range's.
  constexpr int64_t kRoundingUs = 500;
  const int64_t rangeEndUs = ClipOutputStartUs + CutLengthUs;
  for (const auto& rec : OutStreams) {
    const FfmInStream* in = rec->InStream;
    if (!in || !in->EndPastSeen || in->Stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // A source whose file states where this stream's presentation ends (an
    // MP4 edit that ends before the stream's last stored pictures, as after
    // an earlier cut) shows nothing of it past there, however long its
    // other streams run.
    int64_t endUs = rangeEndUs;
    int64_t capUs = INT64_MAX;
    const AVStream* st = in->Stream;
    if (Input && Input->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && st->duration > 0 &&
        st->start_time != AV_NOPTS_VALUE) {
      const int64_t streamEndUs = FfmRescaleToUs(st->start_time + st->duration, st->time_base);
      if (streamEndUs != AV_NOPTS_VALUE) capUs = ClipOutputStartUs + streamEndUs + TimestampOffsetUs;
      endUs = std::min(endUs, capUs);
    }
    const int64_t missingUs = endUs - VideoOutputEndUs;
    if (missingUs <= kRoundingUs) continue;
    // The pictures left out filled the picture slots from the last picture
    // written up to the end; they are no later than the first picture past
    // the end that was read.
    endUs = std::min(endUs, ClipOutputStartUs + in->EndPastFirstUs);
    AVRational rate = in->Stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = in->Stream->avg_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      const int64_t frameUs = av_rescale(1000000, rate.den, rate.num);
      if (frameUs > 0) {
        const int64_t frameCount = (missingUs - kRoundingUs + frameUs - 1) / frameUs;
        endUs = std::min({ClipOutputStartUs + in->EndPastFirstUs, VideoOutputEndUs + frameCount * frameUs, capUs});
      }
    }
    if (endUs > VideoOutputEndUs) VideoOutputEndUs = endUs;
  }
}

int64_t SFFMpegFmtClass::CopiedStreamsDurationUs() const {
  if (!Input) return 0;
  int64_t longest = 0;
  for (int i = 0; i < InStreamCount; ++i) {
    const FfmInStream& rec = InStreams[i];
    if (!rec.Stream || !rec.OutStream || rec.Stream->discard == AVDISCARD_ALL) continue;
    const AVMediaType kind = rec.Stream->codecpar->codec_type;
    if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) continue;
    const int64_t d = FfmStreamDurationUs(Input, rec.Stream);
    if (d != AV_NOPTS_VALUE && d > longest) longest = d;
  }
  return longest;
}

}  // namespace orv
