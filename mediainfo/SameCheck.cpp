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

}  // namespace orv
