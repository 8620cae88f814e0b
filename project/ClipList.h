#pragma once
// The ordered list of clips that a production turns into one output file. The
// list owns its clips, keeps the selection, the focus mark, the active clip
// (the one loaded in the player), the total duration and a modified flag.
//
// Lists of the production engine and the production windows have no views;
// the main window's list later also drives the clip strip.
//
// File names are compared exactly: Linux file systems tell letter case apart.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orv {

class SClipItem;

class SClipList {
 public:
  SClipList();
  virtual ~SClipList();
  SClipList(const SClipList&) = delete;
  SClipList& operator=(const SClipList&) = delete;

  int GetCount() const { return static_cast<int>(items_.size()); }
  // The clip at `index`, or null outside 0..count-1.
  SClipItem* GetItem(int index) const;
  // Position of the clip, or -1 (also for null).
  int IndexOf(const SClipItem* clip) const;

  // Appends the clip; on true the list owns it. False for null and for a clip
  // that already belongs to a list (taking it twice would free it twice).
  bool Add(SClipItem* clip);
  // Inserts the clip before `before`, or appends it when `before` is not in
  // the list. Ownership as for Add.
  bool Insert(SClipItem* clip, SClipItem* before);
  // Puts a copy of the clip just before it and answers the clip itself (not
  // the copy); null when the clip is not in the list.
  SClipItem* Duplicate(SClipItem* clip);
  // Frees the clip at `index`; nothing outside the list.
  void Delete(int index);
  void Remove(SClipItem* clip);
  void DeleteSelected();
  void Clear();
  SClipItem* FindByFileName(const QString& path) const;
  void DeleteByFileName(const QString& path);
  // Every clip of oldPath gets newPath; nothing when the two are equal.
  void RenameFile(const QString& oldPath, const QString& newPath);

  // Total of EndTime - StartTime over all clips, 64-bit.
  int64_t TotalTime() const { return totalTime_; }
  // Recomputes TotalTime; list operations call it, a caller that changed a
  // clip's times directly calls it too.
  void RecalcTotal();

  bool Modified() const { return modified_; }
  // Stores the flag; OnModifiedChange when it changed, OnChange always.
  void SetModified(bool value);

  // Selection, focus and the active clip.
  SClipItem* AnchorClip() const { return anchorClip_; }
  int AnchorIndex() const { return anchorIndex_; }
  SClipItem* FocusedClip() const { return focusedClip_; }
  SClipItem* ActiveClip() const { return activeClip_; }
  void SelectOnly(SClipItem* clip);
  void SelectRange(SClipItem* clip);
  void ClearSelection();
  int GetSelectedCount() const;
  void SetFocusedClip(SClipItem* clip);
  void MoveFocus(bool next, bool extend);
  void SetActiveClip(SClipItem* clip);
  void SetItemsParentFocused(bool value);
  bool InsertMode() const { return insertMode_; }
  void SetInsertMode(bool value) { insertMode_ = value; }

  std::function<void(SClipList*)> OnModifiedChange;
  std::function<void(SClipList*)> OnChange;
  std::function<void(SClipList*, SClipItem*)> OnActiveClipChange;

 private:
  bool Contains(const SClipItem* clip) const { return IndexOf(clip) >= 0; }
  SClipItem* FirstSelected() const;

  std::vector<std::unique_ptr<SClipItem>> items_;
  int64_t totalTime_ = 0;
  bool modified_ = false;
  SClipItem* anchorClip_ = nullptr;
  int anchorIndex_ = -1;
  SClipItem* focusedClip_ = nullptr;
  SClipItem* activeClip_ = nullptr;
  bool insertMode_ = false;
};

}  // namespace orv
