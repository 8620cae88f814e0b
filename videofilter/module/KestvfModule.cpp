// The entry points of libkestvf.so. The version script (kestvf.map) exports
// these five and nothing else.

#include <QString>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/Unknown.h"
#include "videofilter/KestVideoFilter.h"
#include "videofilter/KestVideoRegistration.h"

using namespace orv;

namespace {

const CFactoryTemplate kTemplates[] = {
    {kKestVideoFilterName, &CLSID_KestVideoFilter, &CKestVideoFilter::CreateInstance},
};

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  // The count is passed by hand and has to grow with kTemplates.
  return GetClassObjectFromTemplates(kTemplates, 1, clsid, iid, out);
}

HRESULT DllCanUnloadNow() { return CanUnloadModule(); }

HRESULT DllRegisterServer() {
  // The address of a function inside this library picks out its own file rather than the host
  // program's.
  const QString path = QString::fromStdString(ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
  if (path.isEmpty()) return E_FAIL;
  return RegisterKestVideoFilter(path);
}

HRESULT DllUnregisterServer() { return UnregisterKestVideoFilter(); }

HRESULT CreateVideoFilter(IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  HRESULT hr = S_OK;
  CUnknown* obj = CKestVideoFilter::CreateInstance(nullptr, &hr);
  // Creation can fail with or without an object: a null object with a successful hr counts as out
  // of memory, and an object with a failed hr is deleted here.
  if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete obj;
    return hr;
  }
  auto* f = static_cast<CKestVideoFilter*>(obj);
  IBaseFilter* base = f;
  // This temporary reference spans the query. On success the caller's reference outlives the
  // Release below; on failure that Release drops the last one.
  base->AddRef();
  hr = base->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter));
  base->Release();
  return hr;
}

}  // extern "C"
