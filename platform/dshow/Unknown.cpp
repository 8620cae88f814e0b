#include "platform/dshow/Unknown.h"

#include <dlfcn.h>

#include <new>
#include <string>

namespace orv {
namespace {
std::atomic<int32_t> g_objects{0};
std::atomic<int32_t> g_locks{0};

class CClassFactory : public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* tmpl) : tmpl_(tmpl) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    const uint32_t n = --count_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregated object hands out its inner unknown only.
    if (outer && iid != IID_IUnknown) return E_NOINTERFACE;
    return CreateFromTemplate(*tmpl_, outer, iid, out);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ++g_locks;
    else
      --g_locks;
    return S_OK;
  }

 private:
  const CFactoryTemplate* tmpl_;
  std::atomic<uint32_t> count_{0};
};

}  // namespace

CUnknown::CUnknown(IUnknown* outer) : inner_(this), owner_(outer ? outer : &inner_) { ++g_objects; }
CUnknown::~CUnknown() { --g_objects; }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown) return GetInterface(&inner_, out);
  return E_NOINTERFACE;
}

uint32_t CUnknown::NonDelegatingAddRef() { return static_cast<uint32_t>(++refCount_); }

uint32_t CUnknown::NonDelegatingRelease() {
  const int32_t n = --refCount_;
  if (n == 0) {
    // Guard against a re-entrant release from the destructor.
    refCount_ = 1;
    delete this;
    return 0;
  }
  return static_cast<uint32_t>(n);
}

int32_t CUnknown::ObjectCount() { return g_objects.load(); }

HRESULT GetInterface(IUnknown* unk, void** out) {
  if (!out) return E_POINTER;
  *out = unk;
  unk->AddRef();
  return S_OK;
}

HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid,
                                    void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    if (*templates[i].clsid != clsid) continue;
    auto* f = new (std::nothrow) CClassFactory(&templates[i]);
    if (!f) return E_OUTOFMEMORY;
    return f->QueryInterface(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadModule() { return (g_objects.load() == 0 && g_locks.load() == 0) ? S_OK : S_FALSE; }

HRESULT CreateFromTemplate(const CFactoryTemplate& tmpl, IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = S_OK;
  CUnknown* obj = tmpl.create(outer, &hr);
  if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete obj;
    return hr;
  }
  obj->NonDelegatingAddRef();
  hr = obj->NonDelegatingQueryInterface(iid, out);
  obj->NonDelegatingRelease();
  return hr;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return std::string();
  char resolved[4096];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

}  // namespace orv
