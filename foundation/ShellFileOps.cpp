/*
 * Deletes, trashes, copies and moves files and folders, putting its questions through a
 * FileOpQuestions object that defaults to Qt dialogs. ShellDeleteFiles and ShellCopyFiles both
 * clear the thread's error text, trim the path list and keep the owner window disabled while they
 * work. A deletion goes on past a path that failed; a copy or move stops at the first failure. For
 * copies a CopyJob first sums the bytes for the progress display, then Run checks each top-level
 * pair and passes it to Entry, which picks Folder, File or Link, and Folder calls Entry again for
 * its children.
 */
#include "foundation/ShellFileOps.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <QWidget>

#include "foundation/Placement.h"
#include "platform/FileSystems.h"
#include "platform/NativePath.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// One text per thread, so ShellFileOpError must be called on the thread that ran the operation.
// When several paths of a deletion fail, the last failure's text remains.
thread_local QString lastError;

fs::path ToPath(const QString& s) { return fs::path(orv::NativePath(s).toStdString()); }

bool Exists(const QString& path) {
  const orv::FileInfo info(path);
  return info.exists() || info.isSymLink();  // a dangling link exists too
}

// Keeps the owner window disabled while an operation runs and lets pending
// events through once it is over.
class OwnerDisabled {
 public:
  explicit OwnerDisabled(QWidget* owner) : owner_(owner) {
    if (owner_) owner_->setEnabled(false);
  }
  ~OwnerDisabled() {
    // Events run while the window is still disabled, so clicks and keys queued during the
    // operation are dropped instead of acting on it. They may also destroy the window, which is
    // why owner_ is a QPointer tested again afterwards.
    QCoreApplication::processEvents();
    if (owner_) owner_->setEnabled(true);
  }

 private:
  QPointer<QWidget> owner_;
};

}  // namespace

// ---- the program's questions -----------------------------------------------

struct QtFileOpQuestions::Impl {
  QPointer<QWidget> owner;
  // Made by the first Progress call and deleted by Finished; it has no Qt parent that would delete
  // it.
  QProgressDialog* progress = nullptr;
  // Stays set once the user cancels, so each later Progress call answers false until Finished
  // resets it.
  bool cancelled = false;
};

QtFileOpQuestions::QtFileOpQuestions(QWidget* owner) : impl_(new Impl) { impl_->owner = owner; }

QtFileOpQuestions::~QtFileOpQuestions() {
  // Deletes the dialog before impl_, because the dialog's canceled connection holds the impl_
  // pointer. It also covers an operation that never called Finished.
  Finished();
  delete impl_;
}

namespace {

// A question box of its own (a disabled owner would disable it too), placed
// centred over the owner's window.
QMessageBox::StandardButton Ask(QWidget* owner, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton preset) {
  QMessageBox box(QMessageBox::Question, title, text, buttons);
  box.setWindowModality(Qt::ApplicationModal);
  box.setDefaultButton(preset);
  if (owner) {
    // The size must be settled before the box is placed, since centring depends on it.
    box.adjustSize();
    PlaceFormBeside(&box, owner->window(), true, true);
  }
  const int answer = box.exec();
  return static_cast<QMessageBox::StandardButton>(answer);
}

}  // namespace

bool QtFileOpQuestions::ConfirmTrash(const QStringList& paths) {
  const QString text = paths.size() == 1
                           ? QStringLiteral("Move \"%1\" to the trash?").arg(orv::FileInfo(paths.front()).fileName())
                           : QStringLiteral("Move these %1 items to the trash?").arg(paths.size());
  // Escape or closing the box answers No, as that is its one button with a reject or No role; only
  // Yes goes ahead.
  return Ask(impl_->owner, QStringLiteral("Delete"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
         QMessageBox::Yes;
}

FileOpQuestions::Overwrite QtFileOpQuestions::AskOverwrite(const QString& target, const QString& source) {
  const orv::FileInfo t(target), s(source);
  // One arg call with all the texts fills the markers in a single pass, so a file name that itself
  // contains "%2" is not expanded.
  const QString text =
      QStringLiteral("\"%1\" exists already in\n%2\n\nReplace it (%3 bytes, %4)\nwith the file from\n%5\n(%6 bytes, %7)?")
          .arg(t.fileName(), t.absolutePath(), QString::number(t.size()),
               t.lastModified().toString(Qt::ISODate), s.absolutePath(), QString::number(s.size()),
               s.lastModified().toString(Qt::ISODate));
  // Enter picks the preset No and keeps the existing file. Escape or closing the box picks Cancel,
  // which ends the whole operation and not just this file.
  switch (Ask(impl_->owner, QStringLiteral("Replace File"), text,
              QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::Cancel,
              QMessageBox::No)) {
    case QMessageBox::Yes: return Overwrite::Yes;
    case QMessageBox::YesToAll: return Overwrite::YesToAll;
    case QMessageBox::No: return Overwrite::No;
    case QMessageBox::NoToAll: return Overwrite::NoToAll;
    default: return Overwrite::Cancel;
  }
}

bool QtFileOpQuestions::Progress(qint64 done, qint64 total, const QString& current) {
  if (!impl_->progress) {
    // No parent: the owner is disabled while the operation runs, and a
    // disabled parent would disable the progress window and its questions too.
    impl_->progress = new QProgressDialog;
    impl_->progress->setWindowModality(Qt::ApplicationModal);
    // An operation expected to finish within half a second shows no window.
    impl_->progress->setMinimumDuration(500);
    // A fixed scale of thousandths, because the dialog takes int values while the byte counts are
    // 64 bits wide.
    impl_->progress->setRange(0, 1000);
    if (impl_->owner) {
      impl_->progress->adjustSize();
      PlaceFormBeside(impl_->progress, impl_->owner->window(), true, true);
    }
    QObject::connect(impl_->progress, &QProgressDialog::canceled, [impl = impl_] { impl->cancelled = true; });
  }
  impl_->progress->setLabelText(orv::FileInfo(current).fileName());
  // With 512 of 2048 bytes done this gives 250. The total is 0 when there are only links or empty
  // files, and the test avoids dividing by it.
  impl_->progress->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
  // The copy runs in the calling thread and does not return to its event loop, so pending events
  // run here, before the flag a click on Cancel sets is read.
  QCoreApplication::processEvents();
  return !impl_->cancelled;
}

// Resets the state so that the same object can serve another operation. Calling it twice, or
// without a dialog, does nothing more.
void QtFileOpQuestions::Finished() {
  delete impl_->progress;
  impl_->progress = nullptr;
  impl_->cancelled = false;
}

// ---- freedesktop trash ----------------------------------------------------

namespace {

// A path whose device cannot be found out counts as being on a different one.
bool SameDevice(const QString& a, const QString& b) {
  uint64_t da = 0, db = 0;
  return DeviceOfPath(a, &da) && DeviceOfPath(b, &db) && da == db;
}

// symlink_status does not follow links, so a link to a folder is refused here; so is a missing
// path or one that gives an error.
bool IsRealDir(const QString& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(ToPath(path), ec));
}

// An empty or relative XDG_DATA_HOME is ignored in favour of the default below the home folder.
QString DataHome() {
  const QByteArray env = qgetenv("XDG_DATA_HOME");
  if (!env.isEmpty() && QDir::isAbsolutePath(orv::PathFromNative(env))) return orv::PathFromNative(env);
  return QDir::homePath() + QStringLiteral("/.local/share");
}

struct TrashPlace {
  QString folder;  // the trash folder holding files/ and info/
  QString top;     // the file system's top folder for relative paths; empty for the home trash
};

// The trash a path goes to without copying: the home trash on its own file
// system, else a trash folder of this user in the top folder of the path's
// file system. Empty when there is none; nothing is created here.
TrashPlace TrashFor(const QString& absolutePath) {
  // The path need not exist: for /a/b/missing the search climbs to /a/b, whose device is then
  // compared. The root ends the climb.
  QString existing = absolutePath;
  while (!Exists(existing) && existing != QLatin1String("/")) existing = orv::FileInfo(existing).absolutePath();
  if (SameDevice(existing, DataHome())) return {DataHome() + QStringLiteral("/Trash"), QString()};
  const QString top = QStorageInfo(existing).rootPath();
  if (top.isEmpty()) return {};
  // A trash folder counts only when it is a real folder of this user, so that
  // nobody else can plant one to collect the user's files.
  const uint userId = ::getuid();
  const QString uid = QString::number(userId);
  auto usersOwn = [userId](const QString& dir) { return IsRealDir(dir) && orv::FileInfo(dir).ownerId() == userId; };
  const QString shared = top + QStringLiteral("/.Trash");
  std::error_code ec;
  // The shared folder must be a real folder with the sticky bit, without which other users could
  // rename or remove this user's subfolder. For user 1000 on /media/disk the candidates are
  // /media/disk/.Trash/1000, then /media/disk/.Trash-1000.
  const auto sharedStatus = fs::symlink_status(ToPath(shared), ec);
  if (fs::is_directory(sharedStatus) && (sharedStatus.permissions() & fs::perms::sticky_bit) != fs::perms::none &&
      usersOwn(shared + QLatin1Char('/') + uid))
    return {shared + QLatin1Char('/') + uid, top};
  if (usersOwn(top + QStringLiteral("/.Trash-") + uid)) return {top + QStringLiteral("/.Trash-") + uid, top};
  return {};
}

// Moves one file or folder into the trash with its information record; on
// failure the entry stays where it was.
bool MoveToTrash(const QString& path, QString* error) {
  const QString absolute = orv::FileInfo(path).absoluteFilePath();
  const TrashPlace place = TrashFor(absolute);
  if (place.folder.isEmpty()) {
    *error = QStringLiteral("There is no trash on the file system of \"%1\".").arg(path);
    return false;
  }
  const QString files = place.folder + QStringLiteral("/files");
  const QString info = place.folder + QStringLiteral("/info");
  std::error_code ec;
  for (const QString& dir : {place.folder, files, info}) {
    if (IsRealDir(dir)) continue;
    fs::create_directories(ToPath(dir), ec);
    // The second IsRealDir test is needed because create_directories can report no error when a
    // link to a folder already has that name.
    if (ec || !IsRealDir(dir)) {
      *error = QStringLiteral("The trash folder \"%1\" could not be made.").arg(dir);
      return false;
    }
    // Only newly made folders get owner-only rights; those that were there keep theirs.
    fs::permissions(ToPath(dir), fs::perms::owner_all, ec);
  }
  QString stored = absolute;
  // In a top-folder trash the record holds the path relative to that folder: with top /media/disk,
  // /media/disk/a/b.txt is stored as a/b.txt. The home trash keeps the absolute path.
  if (!place.top.isEmpty() && absolute.startsWith(place.top + QLatin1Char('/')))
    stored = absolute.mid(place.top.size() + 1);
  // Slashes stay readable while a blank becomes %20. The 19 characters kept are
  // yyyy-MM-ddTHH:mm:ss, without any zone suffix.
  const QByteArray record = "[Trash Info]\nPath=" + orv::NativePath(stored).toPercentEncoding("/") + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
  // The trashed copy's own name is shown by the trash: raw bytes in it show as U+FFFD.
  const QString base = orv::DisplayPath(orv::FileInfo(absolute).fileName());
  // Tries "a.txt", then "a.txt.2", "a.txt.3" and so on. NewOnly creates the record only if the
  // name is free, so two programs trashing at once cannot claim the same one.
  for (int n = 1; n < 10000; ++n) {
    const QString name = n == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(n);
    QFile infoFile(info + QLatin1Char('/') + name + QStringLiteral(".trashinfo"));
    if (!infoFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) continue;  // name taken: claim the next
    const bool written = infoFile.write(record) == record.size() && infoFile.flush();
    infoFile.close();
    const QString target = files + QLatin1Char('/') + name;
    // A file may lie in files/ without a record. The name is then given up and the next number
    // tried, because the rename would replace that file.
    if (written && !Exists(target)) {
      fs::rename(ToPath(absolute), ToPath(target), ec);
      if (!ec) return true;
    }
    // The entry did not move under this name, so its record must not stay behind and describe a
    // file that is not there.
    infoFile.remove();
    // The target is free and the record was written, so it was the rename that failed; another
    // number would not help.
    if (written && !Exists(target)) {
      *error = QStringLiteral("\"%1\" could not be moved to the trash: %2")
                   .arg(path, QString::fromStdString(ec.message()));
      return false;
    }
    if (!written) {
      *error = QStringLiteral("The trash record for \"%1\" could not be written.").arg(path);
      return false;
    }
  }
  *error = QStringLiteral("The trash holds too many entries named \"%1\".").arg(base);
  return false;
}

}  // namespace

// The path itself need not exist, because TrashFor climbs to the nearest parent that does. A
// relative path answers false.
bool DriveHasRecycleBin(const QString& path) {
  const QString trimmed = path.trimmed();
  if (!QDir::isAbsolutePath(trimmed)) return false;
  return !TrashFor(orv::FileInfo(trimmed).absoluteFilePath()).folder.isEmpty();
}

// `out` is emptied before `list` is read, so the two must be different objects.
bool BuildMultiPathList(QStringList& out, const QStringList& list) {
  out.clear();
  for (const QString& entry : list) {
    const QString path = entry.trimmed();
    if (!path.isEmpty()) out.append(path);
  }
  return !out.isEmpty();
}

QString ShellFileOpError() { return lastError; }

// ---- delete ----------------------------------------------------------------

bool ShellDeleteFiles(QWidget* owner, const QStringList& list, bool toRecycleBin, bool* cancelled,
                      FileOpQuestions* questions) {
  lastError.clear();
  if (cancelled) *cancelled = false;
  QStringList paths;
  if (!BuildMultiPathList(paths, list)) {
    lastError = QStringLiteral("No file to delete.");
    return false;
  }
  QtFileOpQuestions ownQuestions(owner);
  FileOpQuestions& ask = questions ? *questions : ownQuestions;
  OwnerDisabled disabled(owner);

  // Asked before anything is touched. Declining is no failure, so the error text stays empty.
  if (toRecycleBin && !ask.ConfirmTrash(paths)) {
    if (cancelled) *cancelled = true;
    return false;
  }
  bool ok = true;
  for (const QString& path : paths) {
    const orv::FileInfo info(path);
    if (!Exists(path)) {
      ok = false;
      lastError = QStringLiteral("\"%1\" does not exist.").arg(path);
      continue;
    }
    if (toRecycleBin) {
      // A file that cannot go to the trash stays: deleting it for good is
      // what the user did not ask for.
      QString error;
      if (!MoveToTrash(path, &error)) {
        ok = false;
        lastError = error;
      }
      continue;
    }
    bool removed;
    // Only a real folder is emptied recursively. A link to a folder is removed as a link, and what
    // it points to stays.
    if (info.isDir() && !info.isSymLink()) {
      removed = QDir(path).removeRecursively();
    } else {
      removed = orv::RemoveFile(path);
    }
    if (!removed) {
      ok = false;
      lastError = QStringLiteral("\"%1\" could not be deleted.").arg(path);
    }
  }
  return ok;
}

// ---- copy and move ---------------------------------------------------------

namespace {

// State of one copy or move across all its top-level entries: the "to all" answers, the byte
// counts and the cancel flag. A false from its methods ends the whole job, with either cancelled_
// set or the reason in lastError.
class CopyJob {
 public:
  CopyJob(FileOpQuestions& ask, bool move) : ask_(ask), move_(move) {}

  // To be called for every source before the first Run, or the progress display would measure
  // against too small a total.
  void AddToTotal(const QString& source);
  // Copies or moves one top-level entry; false stops the job.
  bool Run(const QString& source, const QString& target);

  bool cancelled() const { return cancelled_; }

 private:
  enum class Decision { Write, Skip, Stop };
  Decision MayReplace(const QString& target, const QString& source);
  bool Entry(const QString& source, const QString& target);
  bool Folder(const QString& source, const QString& target);
  bool File(const QString& source, const QString& target, bool replace);
  bool Link(const QString& source, const QString& target, bool replace);
  // Returns false so that a caller can record the reason and leave in one statement.
  bool Fail(const QString& text) {
    lastError = text;
    return false;
  }
  // cancelled_ is never reset, so a cancel seen once ends the job on every level of the recursion.
  bool Tick(const QString& current) {
    if (!ask_.Progress(done_, total_, current)) cancelled_ = true;
    return !cancelled_;
  }

  FileOpQuestions& ask_;
  bool move_;
  bool cancelled_ = false;
  bool yesToAll_ = false;
  bool noToAll_ = false;
  qint64 total_ = 0;
  // Files the user declines to replace are not added, so it can end below total_.
  qint64 done_ = 0;
};

void CopyJob::AddToTotal(const QString& source) {
  const orv::FileInfo info(source);
  if (info.isSymLink()) return;
  if (!info.isDir()) {
    total_ += info.size();
    return;
  }
  // Without the FollowSymlinks flag the iterator does not enter linked folders, and links to files
  // are left out below. This matches the copy, which recreates links without reading their
  // contents.
  QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    if (!it.fileInfo().isSymLink()) total_ += it.fileInfo().size();
  }
}

// Once a "to all" answer is given the question is not put again, so at most one of the two flags
// is ever set.
CopyJob::Decision CopyJob::MayReplace(const QString& target, const QString& source) {
  if (yesToAll_) return Decision::Write;
  if (noToAll_) return Decision::Skip;
  switch (ask_.AskOverwrite(target, source)) {
    case FileOpQuestions::Overwrite::Yes: return Decision::Write;
    case FileOpQuestions::Overwrite::YesToAll: yesToAll_ = true; return Decision::Write;
    case FileOpQuestions::Overwrite::No: return Decision::Skip;
    case FileOpQuestions::Overwrite::NoToAll: noToAll_ = true; return Decision::Skip;
    case FileOpQuestions::Overwrite::Cancel: break;
  }
  cancelled_ = true;
  return Decision::Stop;
}

bool CopyJob::Run(const QString& source, const QString& target) {
  if (!Exists(source)) return Fail(QStringLiteral("\"%1\" does not exist.").arg(source));
  std::error_code ec;
  // equivalent follows links and compares the files themselves, so copying a link onto the file it
  // points to, or one hard link onto another, is refused too.
  if (Exists(target) && fs::equivalent(ToPath(source), ToPath(target), ec))
    return Fail(QStringLiteral("\"%1\" cannot be copied onto itself.").arg(source));
  const orv::FileInfo info(source);
  if (info.isDir() && !info.isSymLink()) {
    // A folder cannot go into itself or one of its own subfolders.
    const QString from = info.canonicalFilePath();
    // The target may not exist yet, so its nearest existing parent is resolved instead. Copying
    // /a/b to /a/b/new/x climbs to /a/b and is refused. This must come before mkpath, which would
    // otherwise create folders inside the source.
    QString existing = orv::FileInfo(target).absoluteFilePath();
    while (!Exists(existing) && existing != QLatin1String("/")) existing = orv::FileInfo(existing).absolutePath();
    const QString into = orv::FileInfo(existing).canonicalFilePath();
    // The added slash keeps /a/bc from being taken for a subfolder of /a/b.
    if (into == from || into.startsWith(from + QLatin1Char('/')))
      return Fail(QStringLiteral("\"%1\" cannot be copied into itself.").arg(source));
  }
  // Missing target folders are made without asking.
  const QString parent = orv::FileInfo(target).absolutePath();
  if (!QDir().mkpath(parent)) return Fail(QStringLiteral("The folder \"%1\" could not be created.").arg(parent));
  return Entry(source, target);
}

bool CopyJob::Entry(const QString& source, const QString& target) {
  // Gives a chance to cancel before each entry, including links and empty files, which copy no
  // bytes.
  if (!Tick(source)) return false;
  const orv::FileInfo info(source);
  const orv::FileInfo existing(target);
  const bool targetExists = Exists(target);
  // A folder merges into an existing folder without a question, but a folder and a file never
  // replace each other. A link to a folder is treated as a file on both sides.
  if (info.isDir() && !info.isSymLink()) {
    if (targetExists && !(existing.isDir() && !existing.isSymLink()))
      return Fail(QStringLiteral("\"%1\" exists and is not a folder.").arg(target));
    return Folder(source, target);
  }
  if (targetExists && existing.isDir() && !existing.isSymLink())
    return Fail(QStringLiteral("\"%1\" is a folder and cannot be replaced by a file.").arg(target));
  if (targetExists) {
    switch (MayReplace(target, source)) {
      case Decision::Write: break;
      case Decision::Skip: return true;  // declined: both files stay as they are
      case Decision::Stop: return false;
    }
  }
  if (info.isSymLink()) return Link(source, target, targetExists);
  return File(source, target, targetExists);
}

bool CopyJob::Folder(const QString& source, const QString& target) {
  std::error_code ec;
  // An existing target has to be merged entry by entry, with a question for each clash, so the
  // single rename is used only when nothing is there.
  if (move_ && !Exists(target)) {
    // Same file system: the whole folder moves at once.
    fs::rename(ToPath(source), ToPath(target), ec);
    if (!ec) {
      // The rename moved everything at once. The files are counted at their new place so that
      // done_ keeps in step with the total taken beforehand.
      QDirIterator it(target, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink()) done_ += it.fileInfo().size();
      }
      return Tick(target);
    }
    // Only a move to another file system goes on to copying; any other error, such as a missing
    // right, ends the job.
    if (ec != std::errc::cross_device_link)
      return Fail(QStringLiteral("\"%1\" could not be moved: %2").arg(source, QString::fromStdString(ec.message())));
  }
  if (!Exists(target) && !QDir().mkdir(target))
    return Fail(QStringLiteral("The folder \"%1\" could not be created.").arg(target));
  // The names are read in full before the loop, because a move takes entries out of the folder
  // being listed. The System filter brings in dangling links, which would otherwise be left out.
  const QStringList names =
      QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names) {
    if (!Entry(source + QLatin1Char('/') + name, target + QLatin1Char('/') + name)) return false;
  }
  // A moved folder goes only when everything in it went; files the user
  // chose to keep hold it in place.
  if (move_) QDir().rmdir(source);
  return true;
}

bool CopyJob::File(const QString& source, const QString& target, bool replace) {
  std::error_code ec;
  if (move_) {
    fs::rename(ToPath(source), ToPath(target), ec);  // replaces the target in one step
    if (!ec) {
      done_ += orv::FileInfo(target).size();
      return Tick(target);
    }
    if (ec != std::errc::cross_device_link)
      return Fail(QStringLiteral("\"%1\" could not be moved: %2").arg(source, QString::fromStdString(ec.message())));
  }
  // Only regular files are copied: reading a pipe or a device could block or never end.
  if (!fs::is_regular_file(fs::symlink_status(ToPath(source), ec)))
    return Fail(QStringLiteral("\"%1\" is no regular file and cannot be copied.").arg(source));
  QFile in;
  QString why;
  if (!orv::OpenFileForReading(&in, source, &why))
    return Fail(QStringLiteral("\"%1\" could not be read: %2").arg(source, why));
  // The copy is written beside the target under a temporary name and renamed
  // over it when complete, so a failed or cancelled copy leaves the old target.
  const QString folder = orv::FileInfo(target).absolutePath();
  // Lying in the target's folder, the temporary file is on the same file system, so the final
  // rename replaces the target in one step. QTemporaryFile deletes it on every early return below.
  QTemporaryFile out(folder + QStringLiteral("/.") + orv::DisplayPath(orv::FileInfo(target).fileName()) +
                     QStringLiteral(".XXXXXX.part"));
  if (!out.open()) return Fail(QStringLiteral("\"%1\" could not be written: %2").arg(target, out.errorString()));
  // Chunks of 1 MiB: a file of 2.5 MiB normally takes three passes, each ending with a progress
  // report and a chance to cancel.
  constexpr qint64 kChunk = 1 << 20;
  QByteArray buffer(kChunk, Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(buffer.data(), kChunk);
    if (n < 0) return Fail(QStringLiteral("\"%1\" could not be read: %2").arg(source, in.errorString()));
    if (n == 0) break;
    if (out.write(buffer.constData(), n) != n)
      return Fail(QStringLiteral("\"%1\" could not be written: %2").arg(target, out.errorString()));
    done_ += n;
    if (!Tick(source)) return false;
  }
  // A temporary file is made readable and writable for its owner only, so the source's rights have
  // to be carried over.
  out.setPermissions(in.permissions());
  const QDateTime modified = orv::FileInfo(source).lastModified();
  // Buffered data must be written out before the time is set, since a later write would change the
  // modification time again.
  if (!out.flush()) return Fail(QStringLiteral("\"%1\" could not be written: %2").arg(target, out.errorString()));
  out.setFileTime(modified, QFileDevice::FileModificationTime);
  out.close();
  if (!replace && Exists(target))  // appeared meanwhile: never replace unasked
    return Fail(QStringLiteral("\"%1\" exists already.").arg(target));
  fs::rename(ToPath(out.fileName()), ToPath(target), ec);
  if (ec)
    return Fail(QStringLiteral("\"%1\" could not be written: %2").arg(target, QString::fromStdString(ec.message())));
  // Switched off only after the rename succeeded, so a failed rename still has the temporary file
  // cleaned up.
  out.setAutoRemove(false);
  in.close();
  // The source goes last, once the complete copy bears the target's name. If it cannot be removed,
  // both files remain.
  if (move_ && !orv::RemoveFile(source))
    return Fail(QStringLiteral("\"%1\" was copied but could not be removed.").arg(source));
  return true;
}

bool CopyJob::Link(const QString& source, const QString& target, bool replace) {
  // Links are copied as links, never followed.
  std::error_code ec;
  if (move_) {
    // Renaming acts on the link itself. No bytes are counted, as AddToTotal leaves links out as
    // well.
    fs::rename(ToPath(source), ToPath(target), ec);
    if (!ec) return true;
    if (ec != std::errc::cross_device_link)
      return Fail(QStringLiteral("\"%1\" could not be moved: %2").arg(source, QString::fromStdString(ec.message())));
  }
  // Read before the old target is removed, so a link that cannot be read costs nothing. Its text
  // is kept unchanged, so a relative link is resolved from its new folder.
  const fs::path pointsTo = fs::read_symlink(ToPath(source), ec);
  if (ec) return Fail(QStringLiteral("\"%1\" could not be read.").arg(source));
  // create_symlink fails when the name is taken, so the old entry has to go first.
  if (replace && !orv::RemoveFile(target)) return Fail(QStringLiteral("\"%1\" could not be replaced.").arg(target));
  fs::create_symlink(pointsTo, ToPath(target), ec);
  if (ec) return Fail(QStringLiteral("\"%1\" could not be written.").arg(target));
  if (move_ && !orv::RemoveFile(source))
    return Fail(QStringLiteral("\"%1\" was copied but could not be removed.").arg(source));
  return true;
}

}  // namespace

bool ShellCopyFiles(QWidget* owner, const QStringList& sources, const QStringList* targets, const QString& folder,
                    bool move, bool* cancelled, FileOpQuestions* questions) {
  lastError.clear();
  if (cancelled) *cancelled = false;
  QStringList from;
  if (!BuildMultiPathList(from, sources)) {
    lastError = QStringLiteral("No file to copy.");
    return false;
  }
  QStringList to;
  if (targets) {
    // Sources and targets are matched by position after blank entries have been dropped from both
    // lists, so the counts must agree.
    if (!BuildMultiPathList(to, *targets) || to.size() != from.size()) {
      lastError = QStringLiteral("Every file needs one target.");
      return false;
    }
  } else {
    QString dir = folder.trimmed();
    if (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
    if (dir.isEmpty()) {
      lastError = QStringLiteral("No target folder.");
      return false;
    }
    // For the root the base is empty, which gives /a.txt and not //a.txt. A folder given as /tmp/
    // has lost its slash above and gives /tmp/a.txt.
    const QString base = dir == QLatin1String("/") ? QString() : dir;
    for (const QString& source : from) to.append(base + QLatin1Char('/') + orv::FileInfo(source).fileName());
  }

  QtFileOpQuestions ownQuestions(owner);
  FileOpQuestions& ask = questions ? *questions : ownQuestions;
  OwnerDisabled disabled(owner);
  CopyJob job(ask, move);
  for (const QString& source : from) job.AddToTotal(source);
  bool ok = true;
  // Entries finished before a failure or cancel stay at their targets; nothing is rolled back.
  for (qsizetype i = 0; i < from.size() && ok; ++i) ok = job.Run(from[i], to[i]);
  // Closes the progress window before `disabled` goes out of scope and enables the owner again.
  ask.Finished();
  // Tested apart from `ok`, because a cancel also makes Run answer false but must leave no error
  // text.
  if (job.cancelled()) {
    lastError.clear();
    if (cancelled) *cancelled = true;
    return false;
  }
  return ok;
}

}  // namespace orv
