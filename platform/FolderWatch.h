#pragma once
// Watching one folder (not its subfolders) for items being added, removed,
// modified or renamed, through inotify.
//
// The kernel's events become change records: a rename inside the folder is
// one record (paired by cookie, also when its two halves arrive in separate
// reads), a move out of the folder is a removal, a move in an addition, a
// write or a change of an item's times a modification (repeats coalesced).
// When the kernel's event queue overflows, the folder is listed again and
// compared with what was known, so no change is lost.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

namespace orv {

// A change of one item directly inside a watched folder.
struct FolderChange {
  // 1 added, 2 removed, 3 modified, 5 renamed (Name is the new path).
  int32_t Action = 0;
  // Full path of the item: the folder, "/", the item's name.
  QString Name;
  // For a rename the full old path; empty otherwise.
  QString OldName;
  // The item is a folder.
  bool IsFolder = false;
};

enum FolderChangeAction : int32_t {
  kFolderItemAdded = 1,
  kFolderItemRemoved = 2,
  kFolderItemModified = 3,
  kFolderItemRenamed = 5,
};

class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts watching `folder` (an existing folder, given without a trailing
  // "/" except for the root). False, with the reason in `error`, when the
  // watch cannot be set up. Several folders can be watched by one object
  // (a move from one to another is then a rename).
  bool Open(const QString& folder, QString* error);

  // Waits up to `timeoutMs` for changes, or until Wake, and appends what
  // arrived to `changes`. False once the watch has ended (the folder was
  // removed, moved away or unmounted, or reading failed).
  bool Wait(int timeoutMs, std::vector<FolderChange>* changes);

  // Ends a Wait in progress at once (callable from any thread).
  void Wake();

  // How many times the kernel's queue overflowed and the folder was listed
  // again.
  int Rescans() const { return rescans_; }

 private:
  struct Known {
    int64_t mtimeNs = 0;
    uint64_t inode = 0;
    bool isFolder = false;
  };
  struct Folder {
    QByteArray path;
    QString withSlash;
    std::map<QByteArray, Known> known;
  };
  struct PendingMove {
    bool active = false;
    uint32_t cookie = 0;
    int watch = -1;
    QByteArray name;
    bool isFolder = false;
  };

  bool ReadBatch(std::vector<FolderChange>* changes);
  void Translate(const char* data, size_t size, std::vector<FolderChange>* changes, bool* overflow, bool* ended);
  void FlushPendingAsRemoval(std::vector<FolderChange>* changes);
  void Rescan(std::vector<FolderChange>* changes);
  static std::map<QByteArray, Known> List(const QByteArray& folder);
  static bool Stat(const QByteArray& folder, const QByteArray& name, Known* known);
  static void Remember(Folder& folder, const QByteArray& name);
  static void Emit(std::vector<FolderChange>* changes, int32_t action, const Folder& folder, const QByteArray& name,
                   bool isFolder, const Folder* oldFolder = nullptr, const QByteArray& oldName = {});

  int inotifyFd_ = -1;
  int wakeFd_ = -1;
  bool ended_ = false;
  std::map<int, Folder> folders_;
  PendingMove pending_;
  int rescans_ = 0;
};

}  // namespace orv
