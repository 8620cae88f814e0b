/*
 * Copies clip values into separately allocated records and builds new clips from them. Add and
 * MakeClip mirror each other field by field, so a value stored by one must also be restored by the
 * other.
 */
#include "project/ClipBoard.h"

#include "project/ClipItem.h"

namespace orv {

void SOrveCBoard::Clear() {
  while (!items_.empty()) items_.pop_back();
}

// The board keeps ownership. Each record has its own allocation, so the pointer stays good while
// later Add calls grow the list, until Clear.
SOrveCBoardItem* SOrveCBoard::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

void SOrveCBoard::Add(const SClipItem* clip) {
  if (!clip) return;
  auto r = std::make_unique<SOrveCBoardItem>();
  r->FileName = clip->FileName();
  r->MediaL = clip->MediaL();
  r->MediaT = clip->MediaT();
  r->MediaE = clip->MediaE();
  r->CodeVS = clip->CodeVS();
  r->KeyVS = clip->KeyVS();
  r->V_FPS = clip->V_FPS();
  r->C_MT1 = clip->C_MT1();
  r->U_Codecs = clip->U_Codecs();
  r->TotalTime = clip->TotalTime();
  r->StartTime = clip->StartTime();
  r->EndTime = clip->EndTime();
  r->ClipImage = clip->ThumbnailText();
  items_.push_back(std::move(r));
}

// Only the file name counts: two cuts of one file with different StartTime and EndTime match.
bool SOrveCBoard::ContainsFile(const SClipItem* clip) const {
  if (!clip) return false;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if ((*it)->FileName == clip->FileName()) return true;
  }
  return false;
}

// The caller owns the result; the record stays, so one index can be pasted repeatedly.
SClipItem* SOrveCBoard::MakeClip(int index) const {
  const SOrveCBoardItem* r = GetItem(index);
  if (!r) return nullptr;
  auto* c = new SClipItem;
  c->SetFileName(r->FileName);
  c->SetMediaL(r->MediaL);
  c->SetMediaT(r->MediaT);
  c->SetMediaE(r->MediaE);
  c->SetCodeVS(r->CodeVS);
  c->SetKeyVS(r->KeyVS);
  c->SetV_FPS(r->V_FPS);
  c->SetC_MT1(r->C_MT1);
  c->SetU_Codecs(r->U_Codecs);
  c->SetTotalTime(r->TotalTime);
  c->SetStartTime(r->StartTime);
  c->SetEndTime(r->EndTime);
  c->SetThumbnailText(r->ClipImage);
  return c;
}

}  // namespace orv
