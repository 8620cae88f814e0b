#pragma once
// Deleting, copying and moving the user's files from the browse pane.
//
// The operations ask the user through a FileOpQuestions object: whether to
// move files to the trash, whether to replace an existing file, and whether to
// go on (progress with a Cancel button). The program passes none and gets the
// Qt dialogs; tests pass their own answers.
//
// Nothing is lost on the way: a replaced file is swapped in only once its new
// copy is complete, a move removes a source only after it arrived, a cancelled
// operation leaves every file either at its source or complete at its target,
// and a file that cannot go to the trash stays where it is.

#include <QString>
#include <QStringList>

class QWidget;

namespace orv {

class FileOpQuestions {
 public:
  enum class Overwrite { Yes, YesToAll, No, NoToAll, Cancel };

  virtual ~FileOpQuestions() = default;
  // Asked once before files go to the trash; false leaves them all in place.
  virtual bool ConfirmTrash(const QStringList& paths) = 0;
  // Asked for each target that exists already (until an answer "to all").
  virtual Overwrite AskOverwrite(const QString& target, const QString& source) = 0;
  // Progress of a copy or move in bytes; false when the user cancelled.
  virtual bool Progress(qint64 done, qint64 total, const QString& current) = 0;
  // The operation is over (closes a progress window).
  virtual void Finished() {}
};

// The program's questions: message boxes and a progress dialog owned by `owner`.
class QtFileOpQuestions : public FileOpQuestions {
 public:
  explicit QtFileOpQuestions(QWidget* owner);
  ~QtFileOpQuestions() override;
  bool ConfirmTrash(const QStringList& paths) override;
  Overwrite AskOverwrite(const QString& target, const QString& source) override;
  bool Progress(qint64 done, qint64 total, const QString& current) override;
  void Finished() override;

 private:
  struct Impl;
  Impl* impl_;
};

// Whether a file at `path` can be moved to a freedesktop trash: the path lies
// on the file system of the user's home trash, or the top folder of its file
// system holds a trash folder for this user.
bool DriveHasRecycleBin(const QString& path);

// The paths of `list` with blanks removed at both ends, empty entries left
// out; false (and `out` empty) when none is left.
bool BuildMultiPathList(QStringList& out, const QStringList& list);

// Deletes the files and folders of `list`, to the trash or for good. A trash
// deletion asks first; declining it answers false with *cancelled set. When a
// path cannot go to the trash it stays in place and the answer is false.
bool ShellDeleteFiles(QWidget* owner, const QStringList& list, bool toRecycleBin, bool* cancelled = nullptr,
                      FileOpQuestions* questions = nullptr);

// Copies (or moves) each source to the matching entry of `targets`, or, when
// `targets` is null, into `folder` under its own name. Folders are copied with
// everything in them and merged into existing folders of the same name; an
// existing file is replaced only after the user's yes. A cancel answers false
// with *cancelled set.
bool ShellCopyFiles(QWidget* owner, const QStringList& sources, const QStringList* targets, const QString& folder,
                    bool move, bool* cancelled = nullptr, FileOpQuestions* questions = nullptr);

// Description of the last failure of the functions above on this thread
// (empty after a success or a cancel).
QString ShellFileOpError();

}  // namespace orv
