// The Windows Media prober, stream matcher, same-check and difference rows.

#include "mediainfo/WmProber.h"

#include "container/wm/WmFunctions.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/ProductTitle.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SameCheck.h"
#include "mediainfo/WmHeaderReader.h"

#include <QWidget>
#include <algorithm>
#include <memory>
#include <new>

namespace orv {

namespace {

QString Word(const char* key) { return GetLangText(QStringLiteral("Base"), QString::fromLatin1(key)); }

// Copies one stream of the header reader into the record and counts it. It adds to the counters,
// so they must start from zero, and it copies info->Duration, so the caller has to set that first.
void FillStream(KsMediaStreamInfo* s, const AsfStreamInfo& a, KsMediaInfo* info) {
  if (a.MajorType == WMMEDIATYPE_Video) {
    s->Type = kStreamVideo;
    ++info->CountedStreams;
    ++info->VideoStreams;
  } else if (a.MajorType == WMMEDIATYPE_Audio) {
    s->Type = kStreamAudio;
    ++info->CountedStreams;
    ++info->AudioStreams;
  } else {
    // A stream that is neither video nor audio keeps its place and index but is left out of all
    // three counters. FindMatchingWmStream also compares Ignore, so such a stream pairs only with
    // another ignored one.
    s->Type = kStreamOther;
    s->Ignore = 1;
  }
  s->MajorType = a.MajorType;
  s->SubType = a.SubType;
  s->FormatType = a.FormatType;
  s->FixedSizeSamples = uint32_t(a.FixedSizeSamples);
  s->TemporalCompression = uint32_t(a.TemporalCompression);
  s->SampleSize = a.SampleSize;
  s->VbrMode = a.VbrMode;
  s->Bitrate = a.Bitrate;
  s->Width = a.Width;
  s->Height = a.Height;
  s->DisplayHeight = a.Height;
  s->Fps1000 = a.FrameRate1000;
  s->Duration = info->Duration;
  if (s->Type == kStreamVideo) FrameRateToRational(a.FrameRate, &s->Scale, &s->Rate);
  s->Format = a.Format;
  // The whole array is copied, whatever the text's length. Forcing the last unit to zero, here and
  // for CodecText, guarantees an end for SameText and QString::fromUtf16, which read up to the
  // terminator.
  std::copy(std::begin(a.CodecName), std::end(a.CodecName), s->Name);
  s->Name[99] = 0;
  std::copy(std::begin(a.FormatDescription), std::end(a.FormatDescription), s->CodecText);
  s->CodecText[199] = 0;
}

bool SameText(const char16_t* a, const char16_t* b) { return std::u16string_view(a) == std::u16string_view(b); }

// Modes 2 and 3 count as interchangeable: 2 against 3 gives true, 1 against 2 gives false.
bool BothPeakModes(int32_t a, int32_t b) { return (a == 2 || a == 3) && (b == 2 || b == 3); }

// Modes 2 and 3 share one text, so a row for such a pair shows VBR on both sides. A value outside
// 1 to 3 reads as CBR.
QString ModeText(int32_t mode) {
  switch (mode) {
    case 1: return QStringLiteral("VBR Quality-Based");
    case 2:
    case 3: return QStringLiteral("VBR");
    default: return QStringLiteral("CBR");
  }
}

}  // namespace

// The media kinds set at the start are provisional. ok turns true only when the header opened and
// each stream was filled; every other way through ends in the common tail, which clears them
// again.
bool ProbeWmFile(const QString& path, KsMediaInfo* info, QObject* owner) {
  if (!info) return false;
  info->Reset();
  info->FileName = path;
  info->MediaL = kProberWm;
  info->MediaT = kFamilyAsf;
  info->MediaE = kSubTypeWmv;
  bool ok = false;
  HRESULT created = S_OK;
  // With nothrow a failed allocation gives null, which takes the same failure path as a
  // constructor that reports an error through created.
  auto reader = std::unique_ptr<SGetAsfInfoClass>(new (std::nothrow) SGetAsfInfoClass(&created));
  if (reader && SUCCEEDED(created)) {
    const HRESULT hr = reader->Open(path);
    if (FAILED(hr)) {
      // A probe made ahead of the file's own probe shows no box; the own
      // probe does.
      QWidget* box = qobject_cast<QWidget*>(owner);
      if (reader->DrmProtected) {
        if (!SkipMutedProberMessage())
          OwnerMessageBox(box, QStringLiteral("DRM (Digital Rights Management) file."), GetProductTitle(false), MB_OK);
        // The bit is set even when the message was muted, so the record still tells why the probe
        // failed.
        info->Notices |= 1;
      }
      if (IsWmRuntimeMissing(E_FAIL)) {
        if (!SkipMutedProberMessage()) CheckWmRuntime(false);
        info->Notices |= 1;
      }
    } else {
      // The header counts in 100 ns units and the record in microseconds: one second is 10,000,000
      // there and 1,000,000 here.
      info->Duration = int64_t(reader->HeaderDuration / 10);
      ok = info->AllocStreams(reader->ProfileStreamCount);
      info->Seekable = reader->HeaderSeekable;
      for (uint32_t i = 0; ok && i < reader->ProfileStreamCount; ++i) {
        KsMediaStreamInfo* s = info->GetOrCreateStream(i);
        // StreamInfos holds 127 entries, so the index is tested before the access. A larger
        // ProfileStreamCount yields null at index 127 and fails the probe.
        const AsfStreamInfo* a = i < uint32_t(SGetAsfInfoClass::kMaxStreams) ? reader->StreamInfos[i].get() : nullptr;
        if (!s || !a) {
          ok = false;
          break;
        }
        s->Index = int32_t(i);
        FillStream(s, *a, info);
      }
      // Relies on the counting done by FillStream: a file without a video stream is classed as
      // WMA.
      info->MediaE = info->VideoStreams ? kSubTypeWmv : kSubTypeWma;
      if (ok) {
        // With a twin its video key, code and frame rate are taken over, so both records agree on
        // them. Without one they are worked out from the streams just filled, hence after the
        // loop; scale and rate only receive outputs that are not used further.
        if (info->Twin) {
          info->KeyVS = info->Twin->KeyVS;
          info->CodeVS = info->Twin->CodeVS;
          info->V_FPS = info->Twin->V_FPS;
          info->U_Codecs = info->Twin->U_Codecs;
        } else {
          uint32_t scale = 1, rate = 1;
          info->KeyVS = 0;
          info->CodeVS = info->GetVideoSignature();
          info->V_FPS = info->GetVideoFrameRate(&scale, &rate);
        }
        info->C_MT1 = 0;
      }
    }
  }
  reader.reset();
  // Only the family and subtype are cleared on failure. MediaL, Notices and any streams already
  // filled stay in the record.
  if (!ok) {
    info->MediaT = kFamilyNone;
    info->MediaE = kSubTypeNone;
  }
  return ok;
}

int32_t FindMatchingWmStream(const KsMediaStreamInfo* s, KsMediaInfo* o) {
  if (!s || !o) return -1;
  // Round 0 compares everything, and each later round drops the lowest criterion still in force,
  // until round 9 asks only for Ignore and Type. All candidates are tried before a round relaxes,
  // so closeness beats position: if stream 0 differs in bitrate and stream 1 only in CodecText,
  // round 1 picks stream 1.
  for (int round = 0; round <= 9; ++round) {
    for (uint32_t i = 0; i < o->StreamCount; ++i) {
      KsMediaStreamInfo* c = o->Stream(i);
      // Marks outlast the call, so repeated calls hand out different streams, and a new pairing
      // pass needs them cleared first.
      if (!c || (i < o->MatchMarks.size() && o->MatchMarks[i])) continue;
      if (c->Ignore != s->Ignore || c->Type != s->Type) continue;
      if (round <= 8 && c->MajorType != s->MajorType) continue;
      if (round <= 7 && c->SubType != s->SubType) continue;
      if (round <= 6 && c->FormatType != s->FormatType) continue;
      if (round <= 5 && c->VbrMode != s->VbrMode) continue;
      if (round <= 4 && c->Width != s->Width) continue;
      if (round <= 3 && c->Height != s->Height) continue;
      if (round <= 2 && c->Fps1000 != s->Fps1000) continue;
      if (round <= 1 && c->Bitrate != s->Bitrate) continue;
      if (round == 0 && !SameText(c->CodecText, s->CodecText)) continue;
      if (i < o->MatchMarks.size()) o->MatchMarks[i] = 1;
      return int32_t(i);
    }
  }
  return -1;
}

// Supplies the Windows Media matcher and the rule for a matched pair to RunSameCheck. Bitrate
// steers the matching but does not make a pair differ.
bool WmSameCheck(KsMISameChk* check) {
  return RunSameCheck(check, FindMatchingWmStream, [](const KsMediaStreamInfo& x, const KsMediaStreamInfo& y) {
    if (x.Type != y.Type || x.MajorType != y.MajorType || x.SubType != y.SubType || x.FormatType != y.FormatType ||
        x.FixedSizeSamples != y.FixedSizeSamples || x.TemporalCompression != y.TemporalCompression ||
        x.SampleSize != y.SampleSize)
      return false;
    if (x.VbrMode != y.VbrMode && !BothPeakModes(x.VbrMode, y.VbrMode)) return false;
    // Video is judged by picture size and frame rate, and a rate of 0 or less counts as unknown:
    // 25000 against 0 passes, 25000 against 30000 does not. CodecText decides only for the other
    // types.
    if (x.Type == kStreamVideo)
      return x.Width == y.Width && x.Height == y.Height && !(x.Fps1000 > 0 && y.Fps1000 > 0 && x.Fps1000 != y.Fps1000);
    return SameText(x.CodecText, y.CodecText);
  });
}

void AddWmDifferenceRows(KsMISameChk* check, MediaDiffRows* rows) {
  const KsMediaStreamInfo* x = nullptr;
  const KsMediaStreamInfo* y = nullptr;
  if (!BeginDifferenceRows(check, rows, &x, &y)) return;
  const QString space = QStringLiteral(" ");
  if (x->Type == kStreamVideo || x->Type == kStreamAudio) {
    const QString kind = x->Type == kStreamVideo ? Word("Video") : Word("Audio");
    // The rule in WmSameCheck does not look at Name, so this row can show a difference that did
    // not cause the refusal.
    rows->Add(kind + space + Word("Codec"), QString::fromUtf16(x->Name), QString::fromUtf16(y->Name),
              SameText(x->Name, y->Name));
  }
  // The row appears only for differing modes; for 2 against 3 it is still added, but flagged as
  // the same.
  if (x->VbrMode != y->VbrMode) {
    rows->Add(Word("Encoding") + space + Word("Mode"), ModeText(x->VbrMode), ModeText(y->VbrMode),
              BothPeakModes(x->VbrMode, y->VbrMode));
  }
  rows->Add(Word("Stream") + space + Word("Description"), QString::fromUtf16(x->CodecText),
            QString::fromUtf16(y->CodecText), SameText(x->CodecText, y->CodecText));
}

}  // namespace orv
