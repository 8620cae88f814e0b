#pragma once
// The one enumerator behind the graph's pin, filter and media-type lists.
// It walks a snapshot taken when it was made, so that a list changing later
// never invalidates a walk in progress. Interface pointers in the snapshot
// hold a reference of their own and are handed out with another one; media
// types are handed out as CreateMediaType copies.

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/MediaType.h"

namespace orv {

template <class Interface, class Item>
class TSnapshotEnumerator : public Interface {
 public:
  using ItemOut = std::conditional_t<std::is_pointer_v<Item>, Item, AM_MEDIA_TYPE*>;

  TSnapshotEnumerator(const GUID& iid, std::vector<Item> items, size_t pos = 0)
      : iid_(iid), items_(std::move(items)), pos_(pos) {
    if constexpr (std::is_pointer_v<Item>) {
      for (Item p : items_) p->AddRef();
    }
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != iid_) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++ref_; }
  uint32_t Release() override {
    const uint32_t n = --ref_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Next(uint32_t count, ItemOut* out, uint32_t* fetched) override {
    if (!out) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    uint32_t n = 0;
    while (n < count && pos_ < items_.size()) {
      if constexpr (std::is_pointer_v<Item>) {
        out[n] = items_[pos_];
        out[n]->AddRef();
      } else {
        out[n] = CreateMediaType(&items_[pos_]);
        if (!out[n]) break;
      }
      ++pos_;
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override {
    pos_ += count;
    if (pos_ > items_.size()) {
      pos_ = items_.size();
      return S_FALSE;
    }
    return S_OK;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) TSnapshotEnumerator(iid_, items_, pos_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~TSnapshotEnumerator() {
    if constexpr (std::is_pointer_v<Item>) {
      for (Item p : items_) p->Release();
    }
  }

  const GUID iid_;
  std::vector<Item> items_;
  size_t pos_;
  std::atomic<uint32_t> ref_{1};
};

using CEnumPins = TSnapshotEnumerator<IEnumPins, IPin*>;
using CEnumFilters = TSnapshotEnumerator<IEnumFilters, IBaseFilter*>;
using CEnumMediaTypes = TSnapshotEnumerator<IEnumMediaTypes, CMediaType>;

}  // namespace orv
