#pragma once
// The settings store: typed values (string, 32-bit, 64-bit, binary,
// multi-string) under backslash-separated key paths such as
// "Software\\Kestrune\\Orv Editor\\Multi1", kept in one text file per root.
//
// Roots and files:
//   CurrentUser   $XDG_CONFIG_HOME/Kestrune/settings.reg (default ~/.config)
//   LocalMachine  <first entry of $XDG_CONFIG_DIRS>/Kestrune/settings.reg
//                 (default /etc/xdg); usually writable only by root.
// The file uses the registry export syntax: [key] headers followed by
// "name"="text", "name"=dword:0000002a, "name"=hex(b):<8 bytes> (64-bit),
// "name"=hex:<bytes> (binary) and "name"=hex(7):<UTF-16LE> (multi-string);
// @ is the key's default (unnamed) value. The file is UTF-8.
//
// Several running copies of the program share a file. Every read re-reads the
// file when it was replaced or changed since the last read; every write takes
// an exclusive lock, re-reads, changes, writes a temporary file, flushes it to
// disk and renames it over the old one, so a crash leaves either the old or
// the new file, never a torn one, and concurrent writers lose nothing.
//
// Key and value names compare without regard to case, as in the registry they
// stand for; the case of the first writer is kept. A value read as a type
// other than its own reads as missing. Nothing here throws; every call answers
// whether it worked.

#include <QByteArray>
#include <QString>
#include <variant>
#include <vector>
#include <QStringList>
#include <cstdint>

namespace orv {

enum class SettingsRoot { CurrentUser, LocalMachine };

enum class SettingsValueType { String, Dword, Qword, Binary, MultiString };

// An open key: a root and a path. It holds no file or lock; every call goes to
// the shared store, so a key stays valid whatever other copies do (a key
// deleted meanwhile simply reads as empty and refuses writes).
class SettingsKey {
 public:
  SettingsKey() = default;

  // Opens root\path. With create, the key and every missing key above it are
  // made. Answers false (and leaves the key closed) when the key is missing
  // and create is false, or when it cannot be made.
  bool Open(SettingsRoot root, const QString& path, bool create);
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }
  SettingsRoot Root() const { return root_; }
  // The key's path as given to Open, without leading or trailing backslashes.
  const QString& Path() const { return path_; }

  // Reads answer false when the key is closed or missing, the value is
  // missing, or it is of another type; *out is left alone then.
  bool ReadString(const QString& name, QString* out) const;
  bool ReadDword(const QString& name, uint32_t* out) const;
  bool ReadQword(const QString& name, uint64_t* out) const;
  bool ReadBinary(const QString& name, QByteArray* out) const;
  bool ReadMultiString(const QString& name, QStringList* out) const;
  bool ValueExists(const QString& name) const;
  // Answers the type of an existing value.
  bool ValueType(const QString& name, SettingsValueType* type) const;

  // Writes replace a value of any type. They answer false when the key is
  // closed or was deleted meanwhile, the name holds a line break or other
  // control character, or the file cannot be written. What could not be read
  // back as written is refused too (false, nothing stored): a name or text
  // with a NUL or half a surrogate pair, and a multi-string with such an
  // entry or an empty one.
  bool WriteString(const QString& name, const QString& value);
  bool WriteDword(const QString& name, uint32_t value);
  bool WriteQword(const QString& name, uint64_t value);
  bool WriteBinary(const QString& name, const QByteArray& value);
  bool WriteMultiString(const QString& name, const QStringList& value);

  // Answers false when there was no such value or the file cannot be written.
  bool DeleteValue(const QString& name);

  // Several values of this key changed as one write: a string, a double word,
  // or (no data) the value deleted, in the order given. The file is replaced
  // once, so other copies see all of the changes or none. Answers false, and
  // changes nothing, when one of them would be refused alone; a deletion of a
  // value that is not there changes nothing and is no failure.
  struct ValueChange {
    QString name;
    std::variant<std::monostate, QString, uint32_t> data;
  };
  bool WriteValues(const std::vector<ValueChange>& changes);

  // With write-through on, this key's writes and deletions replace the file
  // at once even while a batch is open (the file then also gets what the
  // batch changed so far): for records that other copies must see before a
  // lock around them is released.
  void SetWriteThrough(bool on) { writeThrough_ = on; }

  // Names of the direct subkeys and of the values, in stored order.
  bool GetKeyNames(QStringList* out) const;
  bool GetValueNames(QStringList* out) const;

 private:
  SettingsRoot root_ = SettingsRoot::CurrentUser;
  QString path_;
  bool open_ = false;
  bool writeThrough_ = false;
};

// Whether root\path exists (the empty path, the root itself, always does).
bool SettingsKeyExists(SettingsRoot root, const QString& path);

// Deletes root\path with all its subkeys and values; false when it did not
// exist, is the root itself, or the file cannot be written.
bool DeleteSettingsKey(SettingsRoot root, const QString& path);

// The file that holds a root, as the environment names it now.
QString SettingsFilePath(SettingsRoot root);

// A number that changes whenever what a root holds may have changed: its
// file was read anew (another copy replaced it), or a write or batch of this
// process changed it. The same number means the same keys and values, so a
// reader of many values can keep what it made of them until it changes.
uint64_t SettingsGeneration(SettingsRoot root);

// The same for root\path and the keys under it alone: it changes when the
// file was read anew, or when a write or batch of this process changed that
// key, a key under it or a key above it. Writes elsewhere leave it as it was,
// so a reader of one part of the settings keeps what it made of it while
// other parts are written.
uint64_t SettingsGeneration(SettingsRoot root, const QString& path);

// Gathers the writes to a root made while it lives (by any SettingsKey, on
// any thread) and puts them into the file in one replacement when it ends
// (or at Commit), so that a save of many values, or the steps of a start-up,
// rewrite the file once instead of once per value. Reads see the writes at
// once. Batches nest; the outermost one writes. The replacement takes the
// file lock and goes on top of what other copies wrote meanwhile, as single
// writes do; a crash before it loses only the batch's own writes. A write
// inside a batch answers whether it could be applied; Commit answers whether
// the file was then written.
class SettingsBatch {
 public:
  explicit SettingsBatch(SettingsRoot root = SettingsRoot::CurrentUser);
  ~SettingsBatch();
  SettingsBatch(const SettingsBatch&) = delete;
  SettingsBatch& operator=(const SettingsBatch&) = delete;
  bool Commit();

 private:
  SettingsRoot root_;
  bool open_ = true;
  bool ok_ = true;
};

// While it lives, the reads of the calling thread from a root see the file
// as the first of them found it: the file is looked at once, not at every
// read, so a reader of thousands of values (all the filter registrations,
// say) reads one state of the file, and fast. This process's own writes are
// seen at once as always; writes are not affected. Scopes nest.
class SettingsReadScope {
 public:
  explicit SettingsReadScope(SettingsRoot root = SettingsRoot::CurrentUser);
  ~SettingsReadScope();
  SettingsReadScope(const SettingsReadScope&) = delete;
  SettingsReadScope& operator=(const SettingsReadScope&) = delete;

 private:
  SettingsRoot root_;
};

namespace detail {
// Test seam: called by a writer after the new file is complete and flushed,
// just before it is renamed into place. Null by default.
void SetSettingsBeforeRenameHook(void (*hook)());
// How many keys (the root and every key above a named one included) a read
// takes from a settings file of `fileBytes` bytes.
size_t SettingsKeyLimit(qsizetype fileBytes);
// How many times this process has replaced a settings file.
uint64_t SettingsFileReplacements();
}  // namespace detail

}  // namespace orv
