/*
 * Walks the video and audio streams of two media records in pairs and prepares the table that
 * describes one pair. RunSameCheck clears the marks, takes Base streams one by one from
 * PickNextBaseStream and lets two callbacks find and compare the partner. It stops at the first
 * failure with that pair still stored in the check. BeginDifferenceRows reads the stored pair, so
 * it has to run after the walk.
 */
#include "mediainfo/SameCheck.h"

#include "foundation/Language.h"
#include "mediainfo/MediaInfo.h"

namespace orv {

void MediaDiffRows::Add(const QString& name, const QString& baseValue, const QString& newValue, bool same) {
  Names.append(name);
  BaseValues.append(baseValue);
  NewValues.append(newValue);
  SameFlags.append(same ? QStringLiteral("1") : QStringLiteral("0"));
}

QString StreamTypeText(int type) {
  const QString base = QStringLiteral("Base");
  switch (type) {
    case kStreamVideo: return GetLangText(base, QStringLiteral("Video"));
    case kStreamAudio: return GetLangText(base, QStringLiteral("Audio"));
    // These two have no language text of their own.
    case kStreamSubtitle: return QStringLiteral("Subtitle");
    case kStreamData: return QStringLiteral("Data");
    default: return GetLangText(base, QStringLiteral("Etc"));
  }
}

void AddStreamTypeRow(const KsMISameChk* check, MediaDiffRows* rows) {
  if (!check || !rows || !check->BaseStream || !check->NewStream) return;
  const QString base = QStringLiteral("Base");
  const QString name =
      GetLangText(base, QStringLiteral("Stream")) + QLatin1Char(' ') + GetLangText(base, QStringLiteral("Type"));
  rows->Add(name, StreamTypeText(check->BaseStream->Type), StreamTypeText(check->NewStream->Type),
            check->BaseStream->Type == check->NewStream->Type);
}

namespace {

// The unmarked Base stream to compare next: video first, then audio. Every
// stream looked at is marked; ignored ones are passed over.
KsMediaStreamInfo* PickNextBaseStream(KsMediaInfo* b) {
  // One full pass per type gives the order: for streams stored as audio, video, audio, the picks
  // are 1, 0, 2.
  for (uint8_t type : {uint8_t(kStreamVideo), uint8_t(kStreamAudio)}) {
    for (uint32_t i = 0; i < b->StreamCount && i < b->MatchMarks.size(); ++i) {
      KsMediaStreamInfo* s = b->Stream(i);
      if (!s || b->MatchMarks[i] || s->Type != type) continue;
      // Marked before the Ignore test, so an ignored stream is not looked at again on the next
      // call.
      b->MatchMarks[i] = 1;
      if (s->Ignore) continue;
      return s;
    }
  }
  return nullptr;
}

bool StreamCountsDiffer(const KsMediaInfo* b, const KsMediaInfo* n) {
  // Only the sums are compared: one video and two audio streams pass against two video and one
  // audio, which leaves the types to the callbacks.
  return b->VideoStreams + b->AudioStreams != n->VideoStreams + n->AudioStreams;
}

}  // namespace

bool RunSameCheck(KsMISameChk* check, const std::function<int32_t(const KsMediaStreamInfo*, KsMediaInfo*)>& match,
                  const std::function<bool(const KsMediaStreamInfo& x, const KsMediaStreamInfo& y)>& agree) {
  if (!check || !check->Base || !check->New) return false;
  KsMediaInfo* b = check->Base;
  KsMediaInfo* n = check->New;
  if (StreamCountsDiffer(b, n)) return false;
  b->ClearMatchMarks();
  n->ClearMatchMarks();
  // A round either marks at least one stream or returns, so StreamCount rounds reach them all.
  for (uint32_t round = 0; round < b->StreamCount; ++round) {
    KsMediaStreamInfo* x = PickNextBaseStream(b);
    if (!x) return true;
    check->BaseStream = x;
    // Cleared before matching, or a failed match would leave the partner of the previous round
    // beside the new Base stream.
    check->NewStream = nullptr;
    const int32_t m = match(x, n);
    if (m < 0) return false;
    KsMediaStreamInfo* y = n->Stream(uint32_t(m));
    check->NewStream = y;
    if (!y || !agree(*x, *y)) return false;
  }
  return true;
}

// x and y are written only on success, so the caller must test the result before using them.
bool BeginDifferenceRows(const KsMISameChk* check, MediaDiffRows* rows, const KsMediaStreamInfo** x,
                         const KsMediaStreamInfo** y) {
  if (!check || !rows || !check->Base || !check->New) return false;
  if (StreamCountsDiffer(check->Base, check->New)) return false;
  if (!check->BaseStream || !check->NewStream) return false;
  *x = check->BaseStream;
  *y = check->NewStream;
  AddStreamTypeRow(check, rows);
  return true;
}

}  // namespace orv
