/*
 * Compares streams of two MP4 records for joining. MatchMp4StreamIn pairs a stream with the
 * closest free one of the other record and marks it as taken; Mp4SameCheck hands that matcher to
 * RunSameCheck along with a test for whether a pair can be joined. Matching is lenient and only
 * finds the partner, while the join test decides on the values that must agree. Mp4DifferenceRows
 * then describes a pair to the user, largely by the same criteria as the join test.
 */
#include "mediainfo/Mp4SameChk.h"

#include <cstring>

#include "foundation/Language.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SameCheck.h"

namespace orv {
namespace {

// At this stage only the Ignore flag and the type are still compared, so a free stream of the same
// kind is found however much the rest differs.
constexpr int kLastStage = 13;

bool SameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The tests are cumulative: a stage applies its own test and those of all later stages. Streams
// that differ only in bit rate fail at stages 0 and 1 and fit at 2; a differing width holds them
// back until stage 9.
bool Fits(const KsMediaStreamInfo& s, const KsMediaStreamInfo& c, int stage) {
  if (c.Ignore != s.Ignore || c.Type != s.Type) return false;
  // Each later stage drops one test: frame rate, bit rate, AC-3 fields, audio
  // types, channels, sample rate, time scale, height, width, block sizes,
  // raw FourCC, language, folded FourCC.
  if (stage <= 12 && c.FoldedFourCC != s.FoldedFourCC) return false;
  if (stage <= 11 && !SameText(c.Language, s.Language)) return false;
  if (stage <= 10 && c.FourCC != s.FourCC) return false;
  // Only sizes count for pairing; Mp4SameCheck compares the contents of Format and CodecPrivate.
  if (stage <= 9 && (c.Format.size() != s.Format.size() || c.CodecPrivate.size() != s.CodecPrivate.size() ||
                     c.RawSps.size() != s.RawSps.size() || c.RawPps.size() != s.RawPps.size()))
    return false;
  if (stage <= 8 && c.Width != s.Width) return false;
  if (stage <= 7 && c.Height != s.Height) return false;
  if (stage <= 6 && c.TimeBase != s.TimeBase) return false;
  if (stage <= 5 && c.SampleRate != s.SampleRate) return false;
  if (stage <= 4 && c.Channels != s.Channels) return false;
  if (stage <= 3 && (c.EsdsObjectType != s.EsdsObjectType || c.Mpeg4AudioType != s.Mpeg4AudioType)) return false;
  if (stage <= 2 && std::memcmp(c.Ac3Config, s.Ac3Config, sizeof s.Ac3Config) != 0) return false;
  if (stage <= 1 && c.Bitrate != s.Bitrate) return false;
  if (stage == 0 && c.Fps1000 != s.Fps1000) return false;
  return true;
}

// Sizes equal, and a block that is not empty equal byte for byte.
bool BlocksAgree(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { return a == b; }

QString Word(const char* key) { return GetLangText(QStringLiteral("Base"), QString::fromLatin1(key)); }

// Reads the lowest byte first, the order in which the prober packs the name, so 0x31637661 shows
// as "avc1".
QString FourCCText(uint32_t fourcc) {
  QString text;
  for (int i = 0; i < 4; ++i) text += QChar(char16_t((fourcc >> (8 * i)) & 0xFF));
  return text;
}

}  // namespace

int32_t MatchMp4StreamIn(const KsMediaStreamInfo* stream, KsMediaInfo* other) {
  if (!stream || !other) return -1;
  // Stages form the outer loop so that every free stream is tried at a strict level before any is
  // accepted at a looser one. Otherwise a poor match at index 0 would win over an exact one at
  // index 1. Between equal candidates the lower index wins.
  for (int stage = 0; stage <= kLastStage; ++stage) {
    for (uint32_t i = 0; i < other->StreamCount && i < other->MatchMarks.size(); ++i) {
      const KsMediaStreamInfo* c = other->Stream(i);
      if (!c || other->MatchMarks[i]) continue;
      if (Fits(*stream, *c, stage)) {
        // Marks are set here and not cleared, so a new round of pairing on the same record has to
        // start with cleared marks.
        other->MatchMarks[i] = 1;
        return static_cast<int32_t>(i);
      }
    }
  }
  return -1;
}

// The index is checked before the cast, since a negative one would turn into a huge unsigned
// number. A null stream ends as -1 in MatchMp4StreamIn.
int32_t MatchMp4Stream(const KsMediaInfo* self, KsMediaInfo* other, int32_t index) {
  if (!self || !other || index < 0) return -1;
  return MatchMp4StreamIn(self->Stream(static_cast<uint32_t>(index)), other);
}

bool Mp4SameCheck(KsMISameChk* check) {
  return RunSameCheck(check, MatchMp4StreamIn, [](const KsMediaStreamInfo& x, const KsMediaStreamInfo& y) {
    if (x.Type != y.Type || x.FoldedFourCC != y.FoldedFourCC) return false;
    // Time bases must agree for sound only; video streams may differ in theirs. Language, bit rate
    // and frame rate, which the matcher weighs, play no part in this test.
    if (x.Type == kStreamAudio && x.TimeBase != y.TimeBase) return false;
    if (x.Type == kStreamVideo && (x.Width != y.Width || x.Height != y.Height)) return false;
    if (x.Type == kStreamAudio &&
        (x.SampleRate != y.SampleRate || x.Channels != y.Channels || x.EsdsObjectType != y.EsdsObjectType ||
         x.Mpeg4AudioType != y.Mpeg4AudioType || std::memcmp(x.Ac3Config, y.Ac3Config, sizeof x.Ac3Config) != 0))
      return false;
    return BlocksAgree(x.Format, y.Format) && BlocksAgree(x.CodecPrivate, y.CodecPrivate);
  });
}

void Mp4DifferenceRows(KsMISameChk* check, MediaDiffRows* rows) {
  const KsMediaStreamInfo* x = nullptr;
  const KsMediaStreamInfo* y = nullptr;
  if (!BeginDifferenceRows(check, rows, &x, &y)) return;
  const QString space = QStringLiteral(" ");
  // Video is left out because the join test accepts differing video time scales. The row is added
  // only on a difference, hence the fixed false.
  if (x->TimeBase != y->TimeBase && x->Type != kStreamVideo) {
    rows->Add(Word("Time") + space + QStringLiteral("Scale"), QString::number(x->TimeBase),
              QString::number(y->TimeBase), false);
  }
  const QString kindWord = x->Type == kStreamVideo   ? Word("Video")
                           : x->Type == kStreamAudio ? Word("Audio")
                                                     : QStringLiteral("Subtitle");
  if (x->Type == kStreamVideo || x->Type == kStreamAudio || x->Type == kStreamSubtitle) {
    // The text shows the raw codes but agreement is judged on the folded ones, so two different
    // names can still count as equal.
    rows->Add(kindWord + space + Word("Codec"), FourCCText(x->FourCC), FourCCText(y->FourCC),
              x->FoldedFourCC == y->FoldedFourCC);
  }
  if (x->Type == kStreamVideo || x->Type == kStreamSubtitle) {
    const auto size = [](const KsMediaStreamInfo* s) {
      return QString::number(s->Width) + QStringLiteral(" x ") + QString::number(s->Height);
    };
    rows->Add(kindWord + space + Word("Size"), size(x), size(y), x->Width == y->Width && x->Height == y->Height);
  }
  if (x->Type == kStreamAudio) {
    if (x->SampleRate != 0)
      rows->Add(Word("Audio") + space + QStringLiteral("Sample rate"), QString::number(x->SampleRate),
                QString::number(y->SampleRate), x->SampleRate == y->SampleRate);
    if (x->Channels != 0 || y->Channels != 0)
      rows->Add(Word("Audio") + space + QStringLiteral("Channels"), QString::number(x->Channels),
                QString::number(y->Channels), x->Channels == y->Channels);
  }
  // The codec blocks are looked at only when the visible values agree. A pair that already differs
  // in size, rate or channels gets no extra row for its blocks.
  const bool comparable = (x->Type == kStreamVideo || x->Type == kStreamAudio) && x->Type == y->Type &&
                          x->FoldedFourCC == y->FoldedFourCC && x->Width == y->Width && x->Height == y->Height &&
                          x->SampleRate == y->SampleRate && x->Channels == y->Channels &&
                          (x->TimeBase == y->TimeBase || x->Type == kStreamVideo);
  if (!comparable) return;
  const QString name = x->Type == kStreamVideo ? Word("Video") : Word("Audio");
  if (!BlocksAgree(x->Format, y->Format)) {
    const QString value = name + QStringLiteral(" (") + Word("Format") + space + Word("Or") + QStringLiteral(" Params)");
    // The blocks have no readable form, so both columns carry the same label and only the false
    // flag tells that they differ.
    rows->Add(name, value, value, false);
  }
  if (!BlocksAgree(x->CodecPrivate, y->CodecPrivate)) {
    const QString value = name + QStringLiteral(" ES Configuration");
    rows->Add(name, value, value, false);
  }
}

}  // namespace orv
