/*
 * Decides whether the streams of two probed files agree well enough to be joined, and lists the
 * differences for display. MatchFFmpegStreamIn pairs a stream with the closest unclaimed one of
 * the other file and claims it in MatchMarks. FFmpegSameCheck hands that pairing and a stricter
 * comparison to RunSameCheck, and FFmpegDifferenceRows describes one pair. The marks are set here
 * but not cleared, so they must be reset before a new round of pairing.
 */
#include "mediainfo/FFmpegSameChk.h"

#include "foundation/Language.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SameCheck.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orv {

namespace {

bool SameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool Fits(const KsMediaStreamInfo& s, const KsMediaStreamInfo& c, int stage, bool matchLanguage, bool matchTitle) {
  // These first tests hold at every stage. At stage 10 they are all that is left, so even streams
  // with different codecs can be paired.
  if (c.Ignore != s.Ignore) return false;
  if (matchLanguage && !SameText(c.Language, s.Language)) return false;
  if (matchTitle && !SameText(c.Title, s.Title)) return false;
  if (c.Type != s.Type) return false;
  // Each later stage drops one test: format-block size, frame size, channels,
  // sample rate, time base, display height, width, frame rate, language, codec.
  if (stage <= 9 && c.EffectiveCodecId != s.EffectiveCodecId) return false;
  // Streams that differ in nothing but language first fit at stage 9, by which point every test
  // below has been dropped as well.
  if (stage <= 8 && !SameText(c.Language, s.Language)) return false;
  if (stage <= 7 && c.Fps1000 != s.Fps1000) return false;
  if (stage <= 6 && c.Width != s.Width) return false;
  if (stage <= 5 && c.DisplayHeight != s.DisplayHeight) return false;
  if (stage <= 4 && c.TimeBase != s.TimeBase) return false;
  if (stage <= 3 && c.SampleRate != s.SampleRate) return false;
  if (stage <= 2 && c.Channels != s.Channels) return false;
  if (stage <= 1 && c.FrameSize != s.FrameSize) return false;
  // Compares the size alone; whether the contents agree is decided by FFmpegSameCheck.
  if (stage == 0 && c.Format.size() != s.Format.size()) return false;
  return true;
}

// Codecs whose private data may differ between joinable files: their
// parameter sets are compared by signature or travel in band.
bool SkipsFormatCompare(uint32_t codecId) {
  switch (codecId) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_SVQ3:
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_HEVC:
      return true;
    default:
      return false;
  }
}

// The general rule: an audio stream without a format block on one side
// agrees; otherwise the blocks must be equal.
bool FormatsAgree(const KsMediaStreamInfo& a, const KsMediaStreamInfo& b) {
  if ((a.Format.empty() || b.Format.empty()) && a.Type == kStreamAudio) return true;
  return a.Format == b.Format;
}

// FLAC STREAMINFO: only sample rate, channel count and bits per sample count.
bool FlacStreamInfoAgree(const KsMediaStreamInfo& a, const KsMediaStreamInfo& b) {
  if (a.Format.size() != 34 || b.Format.size() != 34) return false;
  const uint8_t* x = a.Format.data();
  const uint8_t* y = b.Format.data();
  // After 10 bytes of block and frame sizes come 20 bits of sample rate, 3 of channels and 5 of
  // sample depth: 28 bits, or three bytes and the high half of the fourth. 44100 Hz, stereo, 16
  // bits reads 0A C4 42 F. The low half already belongs to the total sample count, which differs
  // between files.
  return std::memcmp(x + 10, y + 10, 3) == 0 && (x[13] & 0xF0) == (y[13] & 0xF0);
}

QString DecoderText(uint32_t codecId) {
  // Tested before the lookup because libavcodec names its DTS decoder "dca".
  if (codecId == AV_CODEC_ID_DTS) return QStringLiteral("dts");
  if (const AVCodec* dec = avcodec_find_decoder(static_cast<AVCodecID>(codecId))) return QString::fromUtf8(dec->name);
  if (codecId == AV_CODEC_ID_OPUS) return QStringLiteral("opus");
  return QString();
}

QString Word(const char* key) { return GetLangText(QStringLiteral("Base"), QString::fromLatin1(key)); }

}  // namespace

int32_t MatchFFmpegStreamIn(const KsMediaStreamInfo* stream, KsMediaInfo* other, bool matchLanguage,
                            bool matchTitle) {
  if (!stream || !other) return -1;
  // The stage is the outer loop, so each candidate is tried at the strictest level before the
  // tests are relaxed. Seeking English audio among otherwise equal French and English tracks takes
  // the English one at stage 0; with the loops swapped, the French one would win at stage 9.
  for (int stage = 0; stage <= 10; ++stage) {
    for (uint32_t i = 0; i < other->StreamCount && i < other->MatchMarks.size(); ++i) {
      const KsMediaStreamInfo* c = other->Stream(i);
      if (!c || other->MatchMarks[i]) continue;
      if (Fits(*stream, *c, stage, matchLanguage, matchTitle)) {
        // Claims the stream, so two streams of one file cannot be paired with the same partner.
        other->MatchMarks[i] = 1;
        return static_cast<int32_t>(i);
      }
    }
  }
  return -1;
}

int32_t MatchFFmpegStream(const KsMediaInfo* self, KsMediaInfo* other, int32_t index, bool matchLanguage,
                          bool matchTitle) {
  // A negative index must be stopped before the unsigned cast below, which would make it a huge
  // one.
  if (!self || !other || index < 0) return -1;
  return MatchFFmpegStreamIn(self->Stream(static_cast<uint32_t>(index)), other, matchLanguage, matchTitle);
}

bool FFmpegSameCheck(KsMISameChk* check) {
  return RunSameCheck(
      check,
      [](const KsMediaStreamInfo* x, KsMediaInfo* n) { return MatchFFmpegStreamIn(x, n, false, false); },
      [](const KsMediaStreamInfo& x, const KsMediaStreamInfo& y) {
        // Repeats tests that the pairing may have dropped at its later stages. Frame rate, time
        // base and language are not compared here.
        if (x.Type != y.Type || x.EffectiveCodecId != y.EffectiveCodecId) return false;
        if (x.Type == kStreamVideo && (x.Width != y.Width || x.DisplayHeight != y.DisplayHeight)) return false;
        if (x.Type == kStreamAudio &&
            (x.SampleRate != y.SampleRate || x.Channels != y.Channels || x.FrameSize != y.FrameSize))
          return false;
        if (SkipsFormatCompare(x.CodecId)) return true;
        // With 34 bytes in x, a y without a format block disagrees, although the general rule for
        // audio would accept it.
        if (x.CodecId == AV_CODEC_ID_FLAC && x.Format.size() == 34) return FlacStreamInfoAgree(x, y);
        return FormatsAgree(x, y);
      });
}

void FFmpegDifferenceRows(KsMISameChk* check, MediaDiffRows* rows) {
  const KsMediaStreamInfo* x = nullptr;
  const KsMediaStreamInfo* y = nullptr;
  // When this answers false, x and y may still be null, so nothing below may run.
  if (!BeginDifferenceRows(check, rows, &x, &y)) return;
  const KsMediaInfo* b = check->Base;
  const KsMediaInfo* n = check->New;
  const QString space = QStringLiteral(" ");
  // The row is passed as agreeing even when the rates differ, in line with FFmpegSameCheck, which
  // does not compare them. A stored 29970 is shown as 29.970.
  if ((x->Fps1000 != 0 || y->Fps1000 != 0) && x->Type == kStreamVideo) {
    rows->Add(QStringLiteral("Frame rate"), QString::number(x->Fps1000 / 1000.0, 'f', 3),
              QString::number(y->Fps1000 / 1000.0, 'f', 3), true);
  }
  const QString kindWord = x->Type == kStreamVideo   ? Word("Video")
                           : x->Type == kStreamAudio ? Word("Audio")
                                                     : QStringLiteral("Subtitle");
  if (x->Type == kStreamVideo || x->Type == kStreamAudio || x->Type == kStreamSubtitle) {
    rows->Add(kindWord + space + Word("Codec"), DecoderText(x->EffectiveCodecId), DecoderText(y->EffectiveCodecId),
              x->EffectiveCodecId == y->EffectiveCodecId);
  }
  if (x->Type == kStreamVideo || x->Type == kStreamSubtitle) {
    const auto size = [](const KsMediaStreamInfo* s) {
      return QString::number(s->Width) + QStringLiteral(" x ") + QString::number(s->Height);
    };
    // Shows the coded height but compares the display height, so MPEG-2 video of 1920 x 1088 and
    // 1920 x 1080 shows different sizes in a row that agrees.
    rows->Add(kindWord + space + Word("Size"), size(x), size(y),
              x->Width == y->Width && x->DisplayHeight == y->DisplayHeight);
  }
  if (x->Type == kStreamAudio) {
    // A row for an audio property appears when at least one side knows it.
    if (x->SampleRate || y->SampleRate)
      rows->Add(Word("Audio") + space + QStringLiteral("Sample rate"), QString::number(x->SampleRate),
                QString::number(y->SampleRate), x->SampleRate == y->SampleRate);
    if (x->Channels || y->Channels)
      rows->Add(Word("Audio") + space + QStringLiteral("Channels"), QString::number(x->Channels),
                QString::number(y->Channels), x->Channels == y->Channels);
    if (x->FrameSize || y->FrameSize)
      rows->Add(QStringLiteral("Frame") + space + Word("Size"), QString::number(x->FrameSize),
                QString::number(y->FrameSize), x->FrameSize == y->FrameSize);
  }
  // The extra-data row is kept for pairs whose other properties agree. Frame rates may differ if
  // either file is an MPEG program or transport stream. The codecs excluded here are those of
  // SkipsFormatCompare, so both lists must change together.
  const bool comparable =
      x->Type == y->Type &&
      (b->MediaT == kFamilyMpegPs || b->MediaT == kFamilyMpegTs || n->MediaT == kFamilyMpegPs ||
       n->MediaT == kFamilyMpegTs || x->Fps1000 == y->Fps1000) &&
      x->CodecId == y->CodecId && x->Width == y->Width && x->DisplayHeight == y->DisplayHeight &&
      x->SampleRate == y->SampleRate && x->Channels == y->Channels && x->FrameSize == y->FrameSize &&
      x->CodecId != AV_CODEC_ID_MPEG1VIDEO && x->CodecId != AV_CODEC_ID_MPEG2VIDEO && x->CodecId != AV_CODEC_ID_VC1 &&
      x->CodecId != AV_CODEC_ID_SVQ3 && x->CodecId != AV_CODEC_ID_H264 && x->CodecId != AV_CODEC_ID_HEVC &&
      x->Type != kStreamSubtitle;
  if (comparable && !FormatsAgree(*x, *y)) {
    const AVCodec* dec = avcodec_find_decoder(static_cast<AVCodecID>(x->CodecId));
    const QString value = (dec ? QString::fromUtf8(dec->name) : QString()) + QStringLiteral(" Extra Data");
    // Both sides show the same text, as the blocks themselves are not printed; the false argument
    // is what marks the difference.
    rows->Add(Word("Codec") + QStringLiteral(" Extra Data"), value, value, false);
  }
}

}  // namespace orv
