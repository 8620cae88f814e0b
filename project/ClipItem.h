#pragma once
// One clip: a stretch of one media file between a start and an end time, with
// the media codes the production engine needs to decide how the file can be
// joined. A clip belongs to at most one clip list, which owns it.
//
// Every setter does nothing when the value is unchanged. Duration is always
// EndTime - StartTime; the two time setters keep it.

#include <QString>
#include <cstdint>

namespace orv {

class SClipList;

class SClipItem {
 public:
  SClipItem();
  virtual ~SClipItem();
  SClipItem(const SClipItem&) = delete;
  SClipItem& operator=(const SClipItem&) = delete;

  // Copies file name, media codes, codec names, times and thumbnail text from
  // `source` through the setters. Flags and the owning list are not copied.
  // Nothing happens for a null source or the clip itself.
  virtual void Assign(const SClipItem* source);

  const QString& FileName() const { return fileName_; }
  int32_t MediaL() const { return mediaL_; }
  int32_t MediaT() const { return mediaT_; }
  int32_t MediaE() const { return mediaE_; }
  int32_t CodeVS() const { return codeVS_; }
  int32_t KeyVS() const { return keyVS_; }
  int32_t V_FPS() const { return vFps_; }
  int32_t C_MT1() const { return cMt1_; }
  const QString& U_Codecs() const { return uCodecs_; }
  int32_t TotalTime() const { return totalTime_; }
  int32_t StartTime() const { return startTime_; }
  int32_t EndTime() const { return endTime_; }
  int32_t Duration() const { return duration_; }
  // The thumbnail in its stored text form; empty while there is none.
  const QString& ThumbnailText() const { return thumbnailText_; }

  void SetFileName(const QString& value);
  void SetMediaL(int32_t value);
  void SetMediaT(int32_t value);
  void SetMediaE(int32_t value);
  void SetCodeVS(int32_t value);
  void SetKeyVS(int32_t value);
  void SetV_FPS(int32_t value);
  void SetC_MT1(int32_t value);
  void SetU_Codecs(const QString& value);
  void SetTotalTime(int32_t value);
  void SetStartTime(int32_t value);
  void SetEndTime(int32_t value);
  void SetThumbnailText(const QString& value);

  bool ParentFocused() const { return parentFocused_; }
  bool Focused() const { return focused_; }
  bool Selected() const { return selected_; }
  bool Active() const { return active_; }
  void SetParentFocused(bool value);
  void SetFocused(bool value);
  void SetSelected(bool value);
  void SetActive(bool value);

  // The list the clip belongs to; none for a free clip. Set by the list.
  SClipList* OwnerList() const { return ownerList_; }
  void SetOwnerList(SClipList* list) { ownerList_ = list; }

  // False for an empty file name, otherwise whether the file exists now.
  bool CheckFileExists() const;

  // The real selection end of the temporary last-selection clip.
  int32_t SavedEndTime = 0;

 private:
  QString fileName_;
  int32_t mediaL_ = 0;
  int32_t mediaT_ = 0;
  int32_t mediaE_ = 0;
  int32_t codeVS_ = 0;
  int32_t keyVS_ = 0;
  int32_t vFps_ = 0;
  int32_t cMt1_ = 0;
  QString uCodecs_;
  int32_t totalTime_ = 0;
  int32_t startTime_ = 0;
  int32_t endTime_ = 0;
  int32_t duration_ = 0;
  QString thumbnailText_;
  bool parentFocused_ = false;
  bool focused_ = false;
  bool selected_ = false;
  bool active_ = false;
  SClipList* ownerList_ = nullptr;
};

}  // namespace orv
