// The AVI same-check and difference rows.

#include "mediainfo/AviSameChk.h"

#include "container/avi/AviBytes.h"
#include "container/avi/AviTypes.h"
#include "foundation/Language.h"
#include "mediainfo/AudioFormatNames.h"
#include "mediainfo/AviProber.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SameCheck.h"

#include <cstring>
#include <vector>

namespace orv {

namespace {

// Decides whether the paired streams of two AVI records are alike enough to join, and describes
// how one such pair differs. AviSameCheck hands RunSameCheck the AVI stream matcher and a test for
// a matched pair. AddAviDifferenceRows gets its pair from BeginDifferenceRows and picks the rows
// by the type of the first stream. The row builder compares audio formats more strictly than the
// join test does.
QString Word(const char* key) { return GetLangText(QStringLiteral("Base"), QString::fromLatin1(key)); }

// Whether two audio format blocks agree; MP3 blocks may differ in their
// average byte rate and AC-3 blocks in their block alignment.
bool AudioFormatsAgree(const KsMediaStreamInfo& x, const KsMediaStreamInfo& y) {
  // Equal sizes also keep the copies below inside y's block, since only the size of the copy of x
  // is tested there.
  if (x.Format.size() != y.Format.size()) return false;
  if (x.Format.empty()) return true;
  if (x.Format == y.Format) return true;
  // Reading x's tag is enough: the tag is never overwritten in the copy, so a different tag in y
  // still fails the final comparison.
  const uint16_t tag = avi::FieldLe16(x.Format.data(), x.Format.size(), fmtofs::kWfTag);
  std::vector<uint8_t> base = x.Format;
  if (tag == WAVE_FORMAT_MPEGLAYER3 && base.size() >= 12) {
    // Taking over y's byte rate cancels that one field, so every other byte must still match. The
    // field fills bytes 8 to 11, hence the minimum of 12.
    std::memcpy(base.data() + fmtofs::kWfAvgBytesPerSec, y.Format.data() + fmtofs::kWfAvgBytesPerSec, 4);
    return base == y.Format;
  }
  if (tag == WAVE_FORMAT_DOLBY_AC3 && base.size() >= 14) {
    std::memcpy(base.data() + fmtofs::kWfBlockAlign, y.Format.data() + fmtofs::kWfBlockAlign, 2);
    return base == y.Format;
  }
  return false;
}

bool FormatBlocksDiffer(const KsMediaStreamInfo& x, const KsMediaStreamInfo& y) {
  return x.Format.size() != y.Format.size() || x.Format != y.Format;
}

}  // namespace

bool AviSameCheck(KsMISameChk* check) {
  // The matcher relaxes its criteria, so a matched pair can still differ; this test decides. Types
  // other than video, subtitle and audio need only the same type and Fps1000.
  return RunSameCheck(check, FindMatchingAviStream, [](const KsMediaStreamInfo& x, const KsMediaStreamInfo& y) {
    if (x.Type != y.Type || x.Fps1000 != y.Fps1000) return false;
    if (x.Type == kStreamVideo || x.Type == kStreamSubtitle)
      return x.FoldedFourCC == y.FoldedFourCC && x.Width == y.Width && x.Height == y.Height;
    if (x.Type == kStreamAudio) return AudioFormatsAgree(x, y);
    return true;
  });
}

void AddAviDifferenceRows(KsMISameChk* check, MediaDiffRows* rows) {
  const KsMediaStreamInfo* x = nullptr;
  const KsMediaStreamInfo* y = nullptr;
  // On false no stream rows are added, and x and y must not be used.
  if (!BeginDifferenceRows(check, rows, &x, &y)) return;
  const QString space = QStringLiteral(" ");
  const auto num = [](int64_t v) { return QString::number(v); };
  if (x->Fps1000 != 0 || y->Fps1000 != 0) {
    const bool sameFps = x->Fps1000 == y->Fps1000;
    if (x->Type == kStreamVideo) {
      rows->Add(QStringLiteral("Frame rate"), QString::number(x->Fps1000 * 0.001, 'f', 3),
                QString::number(y->Fps1000 * 0.001, 'f', 3), sameFps);
    } else if (x->Type == kStreamAudio) {
      // Equal Fps1000 marks both rows as agreeing even when the numbers differ, as with 30000 over
      // 1 and 60000 over 2.
      rows->Add(QStringLiteral("Rate"), num(x->Rate), num(y->Rate), sameFps || x->Rate == y->Rate);
      rows->Add(QStringLiteral("Scale"), num(x->Scale), num(y->Scale), sameFps || x->Scale == y->Scale);
    }
  }
  if (x->Type == kStreamVideo || x->Type == kStreamSubtitle) {
    const QString kind = x->Type == kStreamVideo ? Word("Video") : QStringLiteral("Subtitle");
    const auto fourcc = [](uint32_t f) {
      QString s;
      // The lowest byte comes first: 0x34363248 gives "H264".
      for (int i = 0; i < 4; ++i) s += QChar(char16_t(uint8_t(f >> (8 * i))));
      return s;
    };
    // The codes are shown as stored but judged by their folded form, so two different texts can
    // count as the same.
    rows->Add(kind + space + Word("Codec"), fourcc(x->FourCC), fourcc(y->FourCC), x->FoldedFourCC == y->FoldedFourCC);
    const auto size = [&](const KsMediaStreamInfo* s) { return num(s->Width) + QStringLiteral(" x ") + num(s->Height); };
    rows->Add(kind + space + Word("Size"), size(x), size(y), x->Width == y->Width && x->Height == y->Height);
  }
  // Any differing byte counts here, including the MP3 and AC-3 fields that AudioFormatsAgree lets
  // pass.
  if (x->Type == kStreamAudio && FormatBlocksDiffer(*x, *y)) {
    const QString label = Word("Audio") + space + Word("Format");
    const auto name = [&](const KsMediaStreamInfo* s) {
      return s->Format.empty() ? label : AudioFormatDescription(s->Format.data(), s->Format.size(), true);
    };
    const QString nx = name(x), ny = name(y);
    rows->Add(label, nx, ny, false);
    // Equal descriptions would hide the difference, so the differing header fields are listed too.
    // Blocks that differ only outside these fields get no further row.
    if (nx == ny && !x->Format.empty() && !y->Format.empty()) {
      const auto f16 = [](const KsMediaStreamInfo* s, size_t at) {
        return int64_t(avi::FieldLe16(s->Format.data(), s->Format.size(), at));
      };
      const auto f32 = [](const KsMediaStreamInfo* s, size_t at) {
        return int64_t(avi::FieldLe32(s->Format.data(), s->Format.size(), at));
      };
      const auto diffRow = [&](const char* rowName, int64_t a, int64_t c) {
        if (a != c) rows->Add(QString::fromLatin1(rowName), num(a), num(c), false);
      };
      diffRow("Format Size", int64_t(x->Format.size()), int64_t(y->Format.size()));
      diffRow("Channels", f16(x, fmtofs::kWfChannels), f16(y, fmtofs::kWfChannels));
      diffRow("Samples Per Sec", f32(x, fmtofs::kWfSamplesPerSec), f32(y, fmtofs::kWfSamplesPerSec));
      diffRow("Bytes Per Sec", f32(x, fmtofs::kWfAvgBytesPerSec), f32(y, fmtofs::kWfAvgBytesPerSec));
      diffRow("BlockAlign", f16(x, fmtofs::kWfBlockAlign), f16(y, fmtofs::kWfBlockAlign));
      diffRow("Bits Per Sample", f16(x, fmtofs::kWfBitsPerSample), f16(y, fmtofs::kWfBitsPerSample));
    }
  }
}

}  // namespace orv
