/*
 * Turns file names, paths and typed texts into the answers the browse pane and project commands
 * act on, without touching the disk. Most functions look for the last "." or "/" of a text and
 * keep no state. The exception is PendingFileUpdates, whose list is filled by Queue and worn down
 * by repeated calls of Process.
 */
#include "mainwin/BrowseRules.h"

#include <QHash>

namespace orv {

// The table is built at the first call and keyed by the upper-case extension with its dot, so
// "clip.Mp4" looks up ".MP4" and gives 5.
int FileIconIndex(const QString& fileName) {
  static const QHash<QString, int> table = [] {
    QHash<QString, int> t;
    const std::pair<int, const char*> rows[] = {
        {1, ".3GP .3G2 .MJ2"},
        {2, ".AVI .MKV .WEBM"},
        {3, ".WMV .WM .ASF"},
        {4, ".MPG .MPEG .MPE .MPV .M1V .M2V .VOB .TS .TP .M2T .M2TS .MTS"},
        {5, ".MP4 .M4V"},
        {6, ".RM .RMVB .RA .RAM"},
        {7, ".MOV"},
        {8, ".OGG .OGM .OGV .SPX"},
        {9, ".M4A .WMA .MP3 .MKA .WAV .AAC .APE .FLAC .AC3 .EAC3 .DTS .DTSHD .OPUS"},
    };
    for (const auto& [index, exts] : rows)
      for (const QString& e : QString::fromLatin1(exts).split(QLatin1Char(' '))) t.insert(e, index);
    return t;
  }();
  const QString upper = fileName.trimmed().toUpper();
  const qsizetype dot = upper.lastIndexOf(QLatin1Char('.'));
  // A "/" after the last dot means the dot belongs to a folder, as in "/a.b/clip".
  if (dot < 0 || upper.indexOf(QLatin1Char('/'), dot) >= 0) return 1;
  return table.value(upper.mid(dot), 1);
}

// Comparing lengths first puts "99" before "100", which plain text order would reverse.
int CompareSortKeys(const QString& a, const QString& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

bool FilterAdmits(const QString& filter, const QString& fileName) {
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  // A hidden (dot) file is never listed: the list shows no hidden files.
  if (fileName.mid(slash + 1).startsWith(QLatin1Char('.'))) return false;
  const QString spec = filter.toUpper();
  // This comes after the hidden-file test, so even "*" leaves dot files out.
  if (spec.contains(QLatin1Char('*'))) return true;
  const QString name = fileName.mid(slash + 1).toUpper();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  const QString ext = name.mid(dot);
  const QStringList entries = spec.split(QLatin1Char(';'));
  // Blanks around an entry are ignored, but blanks in the file's own extension count.
  for (const QString& e : entries)
    if (!e.isEmpty() && e.trimmed() == ext) return true;
  return false;
}

QString FolderOfPath(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : path.left(slash + 1);
}

QString NormalizeWatchFolder(const QString& folder) {
  QString f = folder;
  // The size test keeps the root "/" from becoming an empty text.
  if (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
  return f;
}

int RenameSelectionLength(const QString& caption) {
  const qsizetype dot = caption.lastIndexOf(QLatin1Char('.'));
  return dot <= 0 ? int(caption.size()) : int(dot);
}

RenameDecision DecideRename(const QString& oldCaption, const QString& typed, const QString& folder) {
  RenameDecision keep;
  keep.caption = oldCaption;
  const qsizetype oldDot = oldCaption.lastIndexOf(QLatin1Char('.'));
  const QString oldExt = oldDot > 0 ? oldCaption.mid(oldDot) : QString();
  QString text = typed;
  // Leading dots go, but a text that is only the old extension keeps the name.
  for (;;) {
    const QString t = text.trimmed();
    if (t.isEmpty() || !t.startsWith(QLatin1Char('.'))) break;
    // Checked before a dot is removed; otherwise ".avi" typed for "a.avi" would become the name
    // "avi".
    if (!oldExt.isEmpty() && t == oldExt) return keep;
    text = t.mid(1);
  }
  // Trimming after each removed dot uncovers one behind a blank: "b. ." becomes "b.", then "b".
  while (!text.isEmpty() && text.endsWith(QLatin1Char('.'))) {
    text.chop(1);
    text = text.trimmed();
  }
  text = text.trimmed();
  if (text.isEmpty()) return keep;
  // The new name stays in the shown folder: no separators, no NUL.
  if (text.contains(QLatin1Char('/')) || text.contains(QChar(0))) return keep;
  // For "a.avi", typing "b" gives "b.avi", while "b.mp4" stays as typed.
  if (!text.contains(QLatin1Char('.'))) text += oldExt;
  if (text == oldCaption || text == QLatin1String(".") || text == QLatin1String("..")) return keep;
  RenameDecision move;
  move.move = true;
  move.caption = text;
  move.newPath = folder + text;
  // Catches a folder without its trailing "/": "/v" and "b.avi" would join to "/vb.avi", which
  // lies in "/".
  if (FolderOfPath(move.newPath) != folder) return keep;
  return move;
}

void PendingFileUpdates::Queue(const QString& path) {
  for (Entry& e : entries_) {
    if (e.path == path) {
      e.attemptsLeft = kAttempts;
      return;
    }
  }
  entries_.push_back({path, kAttempts});
}

bool PendingFileUpdates::Process(const std::function<bool(const QString& path)>& refresh) {
  // Going backwards, an erased entry shifts only entries already visited.
  for (size_t i = entries_.size(); i-- > 0;) {
    if (i >= entries_.size()) continue;
    // The path is copied because refresh may change the list, leaving a reference into it
    // dangling.
    const QString path = entries_[i].path;
    const bool done = refresh(path);
    if (i >= entries_.size() || entries_[i].path != path) continue;  // the list changed meanwhile
    // A true answer removes the entry at once; without a new Queue, the fifth false answer does
    // too.
    if (done || --entries_[i].attemptsLeft <= 0) entries_.erase(entries_.begin() + qsizetype(i));
  }
  return !entries_.empty();
}

QString ProjectTitle(const QString& fileName) {
  static const QString ext = QStringLiteral(".orveproj");
  if (fileName.endsWith(ext, Qt::CaseInsensitive)) return fileName.left(fileName.size() - ext.size());
  return fileName;
}

QString ProjectProposalName(const QString& firstClipFile) {
  if (firstClipFile.isEmpty()) return QStringLiteral("Untitled.orveproj");
  QString name = firstClipFile.mid(firstClipFile.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // The name ".avi" keeps its text, since its only dot comes first; "a.b.avi" becomes "a.b".
  if (dot > 0) name.truncate(dot);
  return name + QStringLiteral(".orveproj");
}

void AlignAnswerWords(QString* yes, QString* no, const std::function<int(const QString&)>& width) {
  const int wy = width(*yes), wn = width(*no);
  QString* narrow = wy < wn ? yes : no;
  const int w = std::max(wy, wn);
  // With a blank of 4 and words 20 and 31 wide, the padding goes to 24 and 28 and stops, as 32
  // would exceed 31.
  const int blank = std::max(1, width(QStringLiteral(" ")));
  while (width(*narrow) + blank <= w) *narrow += QLatin1Char(' ');
}

}  // namespace orv
