#pragma once
// The rules of the browse pane, the file-list updates and the project
// commands that need no window: pictures by extension, sort keys, the file
// filter, the rename-in-place text, the pending re-read list, the project
// title and the aligned answer lines of the project questions.
//
// File names are used exactly as the folder holds them: " a.avi" and
// "a.avi" are two files, so no name read from the list is ever trimmed.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace orv {

// Picture index of the file list by the name's extension (1 when unknown).
int FileIconIndex(const QString& fileName);

// Sort keys of the size and date columns: the longer text is the greater,
// equal lengths compare code unit by code unit.
int CompareSortKeys(const QString& a, const QString& b);

// Whether the file list's filter (";"-separated extensions with their dots,
// any case) admits the file: "*" anywhere admits every file; otherwise the
// file's extension must equal one entry exactly. A name without an extension
// is admitted only by "*". A hidden (dot) file is never admitted.
bool FilterAdmits(const QString& filter, const QString& fileName);

// The folder of a path with a trailing "/", or "" when it has none.
QString FolderOfPath(const QString& path);

// The folder the watcher keeps: one trailing "/" removed, the root stays "/".
QString NormalizeWatchFolder(const QString& folder);

// Where the caption editor's selection ends: before the last "." of the
// caption, or the whole caption when there is none or it is the first
// character.
int RenameSelectionLength(const QString& caption);

// What the text typed in the caption editor becomes.
struct RenameDecision {
  bool move = false;     // a file move is due
  QString caption;       // the item's caption afterwards (the old one when no move)
  QString newPath;       // the target when move is set
};
// oldCaption: the item's exact name; typed: the edited text; folder: the shown
// folder with a trailing "/". Leading and trailing dots and blanks of the typed
// text go; a text that is only the old extension, an empty text, a text with a
// "/" or a NUL, "." and "..", and an unchanged name all keep the old name; a
// text without a dot gets the old extension.
RenameDecision DecideRename(const QString& oldCaption, const QString& typed, const QString& folder);

// The files whose size and date are re-read by the update timer: one entry per
// path with the attempts left; a path is matched exactly.
class PendingFileUpdates {
 public:
  static constexpr int kAttempts = 5;
  struct Entry {
    QString path;
    int attemptsLeft = 0;
  };
  // Puts the path in with a full count (replacing its entry).
  void Queue(const QString& path);
  // One attempt for every entry, last to first: `refresh` answers true when
  // the entry is done. Answers whether entries remain.
  bool Process(const std::function<bool(const QString& path)>& refresh);
  bool Empty() const { return entries_.empty(); }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// The project file's title: the name with a trailing ".orveproj" removed (any
// letter case); other names unchanged.
QString ProjectTitle(const QString& fileName);

// The Save As proposal's name for a project without a file: "Untitled" or the
// first clip's file name without folder and extension.
QString ProjectProposalName(const QString& firstClipFile);

// Pads the narrower of two answer words with blanks so that lines beginning
// with them line up: blanks are appended while the padded width plus one blank
// is not more than the wider word's width. `width` measures a text in pixels.
void AlignAnswerWords(QString* yes, QString* no, const std::function<int(const QString&)>& width);

}  // namespace orv
