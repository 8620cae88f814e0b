#include "project/ClipItem.h"

#include <QFileInfo>

namespace orv {

SClipItem::SClipItem() = default;
SClipItem::~SClipItem() = default;

void SClipItem::Assign(const SClipItem* source) {
  if (!source || source == this) return;
  SetFileName(source->fileName_);
  SetMediaL(source->mediaL_);
  SetMediaT(source->mediaT_);
  SetMediaE(source->mediaE_);
  SetCodeVS(source->codeVS_);
  SetKeyVS(source->keyVS_);
  SetV_FPS(source->vFps_);
  SetC_MT1(source->cMt1_);
  SetU_Codecs(source->uCodecs_);
  SetTotalTime(source->totalTime_);
  SetStartTime(source->startTime_);
  SetEndTime(source->endTime_);
  SetThumbnailText(source->thumbnailText_);
}

void SClipItem::SetFileName(const QString& value) {
  if (value != fileName_) fileName_ = value;
}

void SClipItem::SetMediaL(int32_t value) { mediaL_ = value; }
void SClipItem::SetMediaT(int32_t value) { mediaT_ = value; }
void SClipItem::SetMediaE(int32_t value) { mediaE_ = value; }
void SClipItem::SetCodeVS(int32_t value) { codeVS_ = value; }
void SClipItem::SetKeyVS(int32_t value) { keyVS_ = value; }
void SClipItem::SetV_FPS(int32_t value) { vFps_ = value; }
void SClipItem::SetC_MT1(int32_t value) { cMt1_ = value; }

void SClipItem::SetU_Codecs(const QString& value) {
  if (value != uCodecs_) uCodecs_ = value;
}

void SClipItem::SetTotalTime(int32_t value) { totalTime_ = value; }

void SClipItem::SetStartTime(int32_t value) {
  if (value == startTime_) return;
  startTime_ = value;
  duration_ = static_cast<int32_t>(static_cast<int64_t>(endTime_) - value);
}

void SClipItem::SetEndTime(int32_t value) {
  if (value == endTime_) return;
  endTime_ = value;
  duration_ = static_cast<int32_t>(static_cast<int64_t>(value) - startTime_);
}

void SClipItem::SetThumbnailText(const QString& value) {
  if (value != thumbnailText_) thumbnailText_ = value;
}

void SClipItem::SetParentFocused(bool value) { parentFocused_ = value; }
void SClipItem::SetFocused(bool value) { focused_ = value; }
void SClipItem::SetSelected(bool value) { selected_ = value; }
void SClipItem::SetActive(bool value) { active_ = value; }

bool SClipItem::CheckFileExists() const {
  if (fileName_.isEmpty()) return false;
  return QFileInfo::exists(fileName_);
}

}  // namespace orv
