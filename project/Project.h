#pragma once
// The project of the main window's clip list: the current project file, the
// writing and reading of project files ("orveproj", UTF-8 INI text), new
// projects, and the temporary autosave copy that a copy of the program
// started after a crash adopts.
//
// Files are replaced by write-temp, fsync, rename: a save that fails leaves
// the previous file as it was. A load reads and checks the whole file before
// the clip list changes; a file that cannot be read leaves the list and the
// project name alone. Text values holding CR or LF cannot be stored in an INI
// line and are refused (see LastError); such a player file name is left out
// of the last selection instead. Files are probed and opened only when they
// are regular files, so a FIFO or a device named in a project cannot block.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "project/ProjectIni.h"

namespace orv {

class SClipItem;
class SClipList;

class SOrveProject {
 public:
  static constexpr int32_t kCurrentVersion = 630;

  SOrveProject();
  ~SOrveProject();
  SOrveProject(const SOrveProject&) = delete;
  SOrveProject& operator=(const SOrveProject&) = delete;

  SClipList* ClipList = nullptr;  // not owned
  std::function<void(SOrveProject*)> OnProjectNameChange;
  bool Closing = false;
  bool BatchUpdate = false;
  // Told, with the reason, when the autosave could not be written (a full
  // disk, a file size limit, a folder that cannot be written): the changes
  // since the last autosave are then in this copy's memory alone. Told once,
  // not again until an autosave has been written; never while closing.
  std::function<void(const QString& why)> OnAutosaveFailure;

  const QString& ProjectFileName() const { return projectFileName_; }
  void SetProjectFileName(const QString& path);
  int32_t Version() const { return version_; }
  void ResetVersion() { version_ = kCurrentVersion; }
  bool Loading() const { return loading_; }
  bool IsBusy() const { return loading_ || Closing || BatchUpdate; }
  // Why the last operation that answered false failed (empty when no reason
  // is known); for the message of the command that called it.
  const QString& LastError() const { return lastError_; }

  bool SaveToFile(const QString& path);
  bool LoadFromFile(const QString& path);
  // Whether path reads as a project file (LastError says why not), without
  // touching the list: a command checks this before it starts a new project.
  bool IsProjectFile(const QString& path);
  void NewProject();
  // Probes the files of clips whose media codes are undetermined (-1).
  bool FillMissingMediaCodes();

  // The temporary autosave project.
  static QString GetTempDir();
  void PickTempFileName();
  const QString& GetTempFileName() const { return tempFileName_; }
  void SetTempFileName(const QString& path);
  bool SaveTemp();
  void SaveLastSelection();
  bool LoadTemp();
  int32_t TempChanged() const { return tempChanged_; }
  const QString& TempPjFileName() const { return tempPjFileName_; }
  int32_t LoadedCount() const { return loadedCount_; }
  // Where the last LoadTemp kept an autosave it could not read (empty when
  // it read the file, or there was none); LastError then says why it could
  // not be read. Such a file is never deleted or overwritten.
  const QString& KeptAutosave() const { return keptAutosave_; }

  // Building blocks; each works on the one open document.
  bool OpenForWrite(const QString& path, bool force);
  bool OpenForUpdate(const QString& path);
  bool OpenForLoad(const QString& path);
  bool CloseFile();
  void CloseAfterLoad();
  bool HasProjectSections(const QString& path);
  bool WriteClips();
  bool WriteLastSelection();
  bool WriteLastPosition();
  bool ReadClips();
  bool ReadTempInfo();
  bool WriteTempInfo();
  bool WriteLoadedCount(int32_t n);
  bool ReadLastSelection();
  int32_t ReadLastPosition();
  void RestoreLastSelection(bool hasSelection, int32_t lastPosition, bool openMedia);

  // Default folders of the main window's settings, with a trailing "/".
  static QString GetOrveDocDir();
  static QString GetMyVideosDir();

 private:
  bool Put(const QString& section, const QString& key, const QString& value);
  // Writes the whole autosave (clips, [Temp], last selection) as a new file
  // that replaces the old one only once it is complete.
  bool WriteAutosave();
  void AutosaveFailed(const QString& why);
  static bool DeleteFileIfExists(const QString& path);
  void KeepUnreadAutosave();

  QString projectFileName_;
  int32_t version_ = kCurrentVersion;
  QString tempFileName_;
  int32_t tempChanged_ = 0;
  QString tempPjFileName_;
  int32_t loadedCount_ = 0;
  QString keptAutosave_;
  bool loading_ = false;
  bool autosaveFailureTold_ = false;
  QString lastError_;

  // The document IsProjectFile read, kept for the load that follows it (a
  // command checks a file, starts a new project, then loads it): the file
  // is read and parsed once, as long as it is unchanged (same identity,
  // size and time of change).
  struct FileStamp {
    uint64_t dev = 0, ino = 0;
    int64_t size = -1, mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp StampOf(const QString& path);
  std::unique_ptr<ProjectIniDoc> checkedDoc_;
  QString checkedPath_;
  FileStamp checkedStamp_;

  // The open document and the file it belongs to.
  std::unique_ptr<ProjectIniDoc> iniFile_;
  QString iniPath_;
  bool iniForce_ = false;
};

}  // namespace orv
