// The joinability check and the rows common to every prober kind.

#include "mediainfo/CompareMediaInfo.h"

#include "foundation/Language.h"
#include "mediainfo/AviSameChk.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/FFmpegSameChk.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/Mp4SameChk.h"
#include "mediainfo/SameCheck.h"
#include "mediainfo/WmProber.h"
#include "platform/NativePath.h"

#include <QFileInfo>
#include <new>

namespace orv {

namespace {

// The record to compare: the record itself, or its FFmpeg twin (probed once)
// when the two sides were read by different probers.
KsMediaInfo* FFmpegView(KsMediaInfo* info) {
  if (info->MediaL == kProberFFmpeg) return info;
  KsMediaInfo* twin = nullptr;
  try {
    twin = info->EnsureTwin();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (twin->MediaL != kProberFFmpeg) {
    ProbeFFmpegFile(info->FileName, twin, nullptr);
    // A failed probe still marks the twin as tried, so it is not probed again.
    twin->MediaL = kProberFFmpeg;
  }
  return twin;
}

// The same-check of a prober kind.
MediaSameCheck SameCheckOf(uint8_t kind) {
  switch (kind) {
    case kProberAvi: return &AviSameCheck;
    case kProberWm: return &WmSameCheck;
    case kProberMp4: return &Mp4SameCheck;
    default: return &FFmpegSameCheck;
  }
}
MediaDiffRowBuilder RowBuilderOf(uint8_t kind) {
  switch (kind) {
    case kProberAvi: return &AddAviDifferenceRows;
    case kProberWm: return &AddWmDifferenceRows;
    case kProberMp4: return &Mp4DifferenceRows;
    default: return &FFmpegDifferenceRows;
  }
}

QString FilePart(const QString& path) { return orv::FileInfo(path).fileName(); }

}  // namespace

bool CompareMediaInfo(KsMediaInfo* base, KsMediaInfo* newInfo, KsMISameChk* check) {
  if (!base || !newInfo || !check) return false;
  if (base == newInfo) return true;
  check->Base = base;
  check->New = newInfo;
  check->BaseStream = nullptr;
  check->NewStream = nullptr;
  if (base->MediaL != newInfo->MediaL) {
    KsMediaInfo* b = FFmpegView(base);
    KsMediaInfo* n = FFmpegView(newInfo);
    if (!b || !n) return false;
    check->Base = b;
    check->New = n;
  }
  // A file that describes no container could not be read: nothing can be
  // joined to it, and it joins nothing.
  if (check->Base->MediaT == kFamilyNone || check->New->MediaT == kFamilyNone) return false;
  return SameCheckOf(check->Base->MediaL)(check);
}

void BuildMediaDifferenceRows(KsMISameChk* check, MediaDiffRows* rows) {
  if (!check || !rows || !check->Base || !check->New) return;
  const KsMediaInfo* b = check->Base;
  const KsMediaInfo* n = check->New;
  const QString base = QStringLiteral("Base");
  rows->Add(QString(), check->BaseCaption, check->NewCaption, true);
  rows->Add(GetLangText(base, QStringLiteral("FileName")), FilePart(b->FileName), FilePart(n->FileName), true);
  rows->Add(GetLangText(base, QStringLiteral("Media")) + QLatin1Char(' ') + GetLangText(base, QStringLiteral("Format")),
            ContainerDisplayName(b->MediaT, b->MediaE), ContainerDisplayName(n->MediaT, n->MediaE), true);
  const QString countName = GetLangText(base, QStringLiteral("Stream")) + QStringLiteral(" Count");
  const int avBase = b->VideoStreams + b->AudioStreams;
  const int avNew = n->VideoStreams + n->AudioStreams;
  const QString countBase = QString::number(b->CountedStreams);
  const QString countNew = QString::number(n->CountedStreams);
  if (avBase == avNew) {
    rows->Add(countName, countBase, countNew, true);
  } else if (avBase == b->CountedStreams && avNew == n->CountedStreams) {
    rows->Add(countName, countBase, countNew, false);
  } else {
    rows->Add(countName, countBase, countNew, true);
    rows->Add(QStringLiteral("A/V ") + countName, QString::number(avBase), QString::number(avNew), false);
  }
  RowBuilderOf(b->MediaL)(check, rows);
}

}  // namespace orv
