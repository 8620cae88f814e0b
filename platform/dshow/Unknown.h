#pragma once
// The object model of the DirectShow base classes: CUnknown with an inner
// (non-delegating) unknown so that an object can be aggregated, the
// module-wide object and lock counts behind DllCanUnloadNow, and a class
// factory over a table of factory templates.
//
// An object made by a factory template starts with no references; the first
// QueryInterface adds one. Classes that derive from CUnknown and from
// interfaces put ORV_DECLARE_IUNKNOWN in their body so that the interfaces'
// IUnknown methods go to the owner (the outer unknown, or the object itself).

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/Com.h"
#include "platform/dshow/DShowInterfaces.h"

namespace orv {

using CCritSec = std::recursive_mutex;
using CAutoLock = std::lock_guard<std::recursive_mutex>;

class INonDelegatingUnknown {
 public:
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
  virtual uint32_t NonDelegatingAddRef() = 0;
  virtual uint32_t NonDelegatingRelease() = 0;

 protected:
  virtual ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
 public:
  // outer: the aggregating object, or null.
  explicit CUnknown(IUnknown* outer);
  ~CUnknown() override;
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // Answers IID_IUnknown with the inner unknown; derived classes add theirs.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  uint32_t NonDelegatingAddRef() override;
  // Deletes the object when the count drops to zero.
  uint32_t NonDelegatingRelease() override;

  IUnknown* GetOwner() const { return owner_; }

  // Live CUnknown objects of this module.
  static int32_t ObjectCount();

 protected:
  std::atomic<int32_t> refCount_{0};

 private:
  class Inner : public IUnknown {
   public:
    explicit Inner(CUnknown* self) : self_(self) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return self_->NonDelegatingQueryInterface(iid, out); }
    uint32_t AddRef() override { return self_->NonDelegatingAddRef(); }
    uint32_t Release() override { return self_->NonDelegatingRelease(); }

   private:
    CUnknown* self_;
  };
  Inner inner_;
  IUnknown* owner_;
};

// Hands out `unk` through `out` with one reference added.
HRESULT GetInterface(IUnknown* unk, void** out);

#define ORV_DECLARE_IUNKNOWN                                                                             \
  HRESULT QueryInterface(REFIID iid, void** out) override { return GetOwner()->QueryInterface(iid, out); } \
  uint32_t AddRef() override { return GetOwner()->AddRef(); }                                           \
  uint32_t Release() override { return GetOwner()->Release(); }

// --- Class factory -----------------------------------------------------------

using CreateInstanceFn = CUnknown* (*)(IUnknown* outer, HRESULT* result);

struct CFactoryTemplate {
  const char16_t* name;
  const CLSID* clsid;
  CreateInstanceFn create;
};

// DllGetClassObject over a module's templates: a factory for the class id,
// CLASS_E_CLASSNOTAVAILABLE for any other.
HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid,
                                    void** out);
// DllCanUnloadNow: S_OK when no object is alive and no factory is locked.
HRESULT CanUnloadModule();

// Creates an object from a template the way a class factory does: E_OUTOFMEMORY
// when nothing was made, the construction failure (after deleting the
// object), else the interface with one reference.
HRESULT CreateFromTemplate(const CFactoryTemplate& tmpl, IUnknown* outer, REFIID iid, void** out);

// The full path of the shared object (or program) that holds `address`;
// empty when unknown.
std::string ModulePathOf(const void* address);

}  // namespace orv
