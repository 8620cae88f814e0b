#include "project/ClipList.h"

#include <algorithm>

#include "project/ClipItem.h"

namespace orv {

SClipList::SClipList() = default;

SClipList::~SClipList() {
  // The owner has disconnected its events by now; a clear must not call them.
  OnModifiedChange = nullptr;
  OnChange = nullptr;
  OnActiveClipChange = nullptr;
  Clear();
}

SClipItem* SClipList::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

int SClipList::IndexOf(const SClipItem* clip) const {
  if (!clip) return -1;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == clip) return static_cast<int>(i);
  }
  return -1;
}

bool SClipList::Add(SClipItem* clip) {
  if (!clip || clip->OwnerList()) return false;
  clip->SetOwnerList(this);
  items_.emplace_back(clip);
  RecalcTotal();
  SetModified(true);
  return true;
}

bool SClipList::Insert(SClipItem* clip, SClipItem* before) {
  if (!clip || clip->OwnerList()) return false;
  clip->SetOwnerList(this);
  int at = IndexOf(before);
  if (at < 0) {
    items_.emplace_back(clip);
  } else {
    items_.emplace(items_.begin() + at, clip);
  }
  RecalcTotal();
  SetModified(true);
  return true;
}

SClipItem* SClipList::Duplicate(SClipItem* clip) {
  int at = IndexOf(clip);
  if (at < 0) return nullptr;
  auto copy = std::make_unique<SClipItem>();
  copy->Assign(clip);
  copy->SetOwnerList(this);
  items_.insert(items_.begin() + at, std::move(copy));
  RecalcTotal();
  SetModified(true);
  return clip;
}

void SClipList::Delete(int index) {
  SClipItem* clip = GetItem(index);
  if (!clip) return;
  if (clip == anchorClip_) {
    clip->SetSelected(false);
    SelectOnly(nullptr);
  }
  if (clip == focusedClip_) SetFocusedClip(nullptr);
  if (clip == activeClip_) SetActiveClip(nullptr);
  // SetFocusedClip(null) may have left the mark on a clip that is going away.
  if (clip == focusedClip_) focusedClip_ = nullptr;
  if (clip == anchorClip_) anchorClip_ = nullptr;
  items_.erase(items_.begin() + IndexOf(clip));
  RecalcTotal();
  SetModified(true);
}

void SClipList::Remove(SClipItem* clip) {
  if (clip) Delete(IndexOf(clip));
}

void SClipList::DeleteSelected() {
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (GetItem(i)->Selected()) Delete(i);
  }
}

void SClipList::Clear() {
  bool hadClips = !items_.empty();
  anchorClip_ = nullptr;
  focusedClip_ = nullptr;
  // The active clip is forgotten before its object goes, so the handler never
  // sees a freed clip.
  SetActiveClip(nullptr);
  while (!items_.empty()) items_.pop_back();
  RecalcTotal();
  if (hadClips) SetModified(true);
}

SClipItem* SClipList::FindByFileName(const QString& path) const {
  for (const auto& c : items_) {
    if (c->FileName() == path) return c.get();
  }
  return nullptr;
}

void SClipList::DeleteByFileName(const QString& path) {
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (GetItem(i)->FileName() == path) Delete(i);
  }
}

void SClipList::RenameFile(const QString& oldPath, const QString& newPath) {
  if (oldPath == newPath) return;
  bool changed = false;
  for (const auto& c : items_) {
    if (c->FileName() == oldPath) {
      c->SetFileName(newPath);
      changed = true;
    }
  }
  if (changed) SetModified(true);
}

void SClipList::RecalcTotal() {
  int64_t total = 0;
  for (const auto& c : items_) total += static_cast<int64_t>(c->EndTime()) - c->StartTime();
  totalTime_ = total;
}

void SClipList::SetModified(bool value) {
  bool changed = value != modified_;
  modified_ = value;
  if (changed && OnModifiedChange) OnModifiedChange(this);
  if (OnChange) OnChange(this);
}

SClipItem* SClipList::FirstSelected() const {
  for (const auto& c : items_) {
    if (c->Selected()) return c.get();
  }
  return nullptr;
}

void SClipList::SelectOnly(SClipItem* clip) {
  anchorIndex_ = -1;
  if (!clip) {
    anchorClip_ = FirstSelected();
    return;
  }
  for (const auto& c : items_) c->SetSelected(c.get() == clip);
  anchorClip_ = clip;
}

void SClipList::SelectRange(SClipItem* clip) {
  if (!anchorClip_) {
    if (!clip) return;
    clip->SetSelected(true);
    anchorClip_ = clip;
    anchorIndex_ = IndexOf(clip);
    return;
  }
  SClipItem* base = nullptr;
  SClipItem* atAnchor = GetItem(anchorIndex_);
  if (atAnchor && atAnchor->Selected()) {
    base = atAnchor;
  } else if (focusedClip_ && focusedClip_->Selected()) {
    base = focusedClip_;
  } else {
    base = anchorClip_;
  }
  anchorIndex_ = IndexOf(base);
  int to = IndexOf(clip);
  if (anchorIndex_ < 0 || to < 0) return;
  int lo = std::min(anchorIndex_, to);
  int hi = std::max(anchorIndex_, to);
  for (int i = 0; i < GetCount(); ++i) GetItem(i)->SetSelected(i >= lo && i <= hi);
  anchorClip_ = FirstSelected();
}

void SClipList::ClearSelection() {
  for (const auto& c : items_) c->SetSelected(false);
  anchorClip_ = nullptr;
}

int SClipList::GetSelectedCount() const {
  int n = 0;
  for (const auto& c : items_) n += c->Selected() ? 1 : 0;
  return n;
}

void SClipList::SetFocusedClip(SClipItem* clip) {
  if (clip) {
    for (const auto& c : items_) c->SetFocused(c.get() == clip);
    focusedClip_ = clip;
    return;
  }
  // The form used just before the focused clip is deleted: the mark passes to
  // its neighbour (the next one, or the one before the last).
  SClipItem* old = focusedClip_;
  SClipItem* candidate = nullptr;
  int at = IndexOf(old);
  if (at >= 0) {
    if (at + 1 < GetCount()) {
      candidate = GetItem(at + 1);
    } else if (at > 0) {
      candidate = GetItem(at - 1);
    }
  }
  if (!candidate && !items_.empty()) candidate = items_.back().get();
  if (candidate == old) candidate = nullptr;
  if (candidate) candidate->SetFocused(true);
  focusedClip_ = candidate;
}

void SClipList::MoveFocus(bool next, bool extend) {
  SClipItem* base = focusedClip_ ? focusedClip_ : anchorClip_;
  int at = IndexOf(base);
  if (at < 0) return;
  SClipItem* to = GetItem(next ? at + 1 : at - 1);
  if (!to) return;
  if (extend) {
    SelectRange(to);
  } else {
    SelectOnly(to);
  }
  SetFocusedClip(to);
}

void SClipList::SetActiveClip(SClipItem* clip) {
  activeClip_ = clip;
  for (const auto& c : items_) c->SetActive(c.get() == clip);
  if (OnActiveClipChange) OnActiveClipChange(this, clip);
}

void SClipList::SetItemsParentFocused(bool value) {
  for (const auto& c : items_) c->SetParentFocused(value);
}

}  // namespace orv
