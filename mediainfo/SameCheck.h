#pragma once
// What the joinability check and the four prober kinds share: the comparison
// record and the four parallel lists of difference rows.
//
// Contract of each prober kind:
// - a same-check (KsMISameChk*) -> bool compares Base with New: it clears the
//   MatchMarks of both records, walks the counted video streams of Base and
//   then its audio streams, pairs each with a stream of New through the kind's
//   stream matcher, stores the pair in BaseStream and NewStream before
//   comparing it, and answers false at the first pair that differs (leaving
//   that pair in the record) or true when every pair agrees;
// - a row builder (KsMISameChk*, MediaDiffRows*) appends the rows that
//   describe BaseStream and NewStream, beginning with AddStreamTypeRow, and
//   adds nothing when the two records differ in their number of video plus
//   audio streams or when either stream is missing.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace orv {

class KsMediaInfo;
struct KsMediaStreamInfo;

class KsMISameChk {
 public:
  KsMISameChk() = default;
  virtual ~KsMISameChk() = default;
  KsMISameChk(const KsMISameChk&) = delete;
  KsMISameChk& operator=(const KsMISameChk&) = delete;

  QString BaseCaption;  // heading of the base column
  QString NewCaption;   // heading of the new-file column
  // The records and streams belong to the caller; the check frees none of them.
  KsMediaInfo* Base = nullptr;
  KsMediaInfo* New = nullptr;
  KsMediaStreamInfo* BaseStream = nullptr;
  KsMediaStreamInfo* NewStream = nullptr;
};

// Four parallel lists, one entry per row: row names, base values, new values
// and same flags ("1" same, "0" different).
struct MediaDiffRows {
  QStringList Names;
  QStringList BaseValues;
  QStringList NewValues;
  QStringList SameFlags;

  void Add(const QString& name, const QString& baseValue, const QString& newValue, bool same);
  int Count() const { return static_cast<int>(Names.size()); }
};

using MediaSameCheck = bool (*)(KsMISameChk* check);
using MediaDiffRowBuilder = void (*)(KsMISameChk* check, MediaDiffRows* rows);

// The display text of a stream type (video, audio, subtitle, data, other).
QString StreamTypeText(int type);
// The stream-type row for BaseStream and NewStream; nothing when either is missing.
void AddStreamTypeRow(const KsMISameChk* check, MediaDiffRows* rows);

// The walk every same-check makes (see the contract above): `match` finds
// and marks the partner of a Base stream in New (-1 for none), `agree`
// compares a pair. A Base stream without a partner leaves NewStream empty.
bool RunSameCheck(KsMISameChk* check, const std::function<int32_t(const KsMediaStreamInfo*, KsMediaInfo*)>& match,
                  const std::function<bool(const KsMediaStreamInfo& x, const KsMediaStreamInfo& y)>& agree);

// The start every row builder shares: false (and no rows) when the records
// differ in their number of video plus audio streams or a stream of the pair
// is missing; otherwise the stream-type row is added and the pair answered.
bool BeginDifferenceRows(const KsMISameChk* check, MediaDiffRows* rows, const KsMediaStreamInfo** x,
                         const KsMediaStreamInfo** y);

}  // namespace orv
