#pragma once
// The program's own clipboard for clips: copy and cut store copies of the
// selected clips here, paste makes new clips from them. It lives in memory
// only and survives changes of the clip list and of the project.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace orv {

class SClipItem;

// The stored fields of one clip; Duration, flags, list and tile are not kept.
struct SOrveCBoardItem {
  QString FileName;
  int32_t MediaL = 0;
  int32_t MediaT = 0;
  int32_t MediaE = 0;
  int32_t CodeVS = 0;
  int32_t KeyVS = 0;
  int32_t V_FPS = 0;
  int32_t C_MT1 = 0;
  QString U_Codecs;
  int32_t TotalTime = 0;
  int32_t StartTime = 0;
  int32_t EndTime = 0;
  QString ClipImage;  // thumbnail text
};

class SOrveCBoard {
 public:
  SOrveCBoard() = default;
  ~SOrveCBoard() { Clear(); }
  SOrveCBoard(const SOrveCBoard&) = delete;
  SOrveCBoard& operator=(const SOrveCBoard&) = delete;

  void Clear();
  int GetCount() const { return static_cast<int>(items_.size()); }
  // The record, or null outside 0..count-1.
  SOrveCBoardItem* GetItem(int index) const;
  // Appends a record of the clip's values; nothing for null.
  void Add(const SClipItem* clip);
  // Whether a record names the clip's file. Paths are compared exactly:
  // Linux file systems tell letter case apart.
  bool ContainsFile(const SClipItem* clip) const;
  // A new free clip made from a record (null for an index outside the list).
  SClipItem* MakeClip(int index) const;

 private:
  std::vector<std::unique_ptr<SOrveCBoardItem>> items_;
};

}  // namespace orv
