/*
 * Holds the path of a local file and offers one byte-stream output pin, moving no data itself.
 * Load checks and stores the path, GetCurFile hands out a copy, and SourcePathOfPin finds it again
 * from a pin by way of the owning filter. The registered factory is what the graph manager's
 * AddSourceFilter ends up calling.
 */
#include "platform/dshow/GraphFileSource.h"

#include <QFileInfo>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphManager.h"
#include "platform/NativePath.h"

namespace orv {

GraphFileSource::GraphFileSource() : GraphFilterBase(CLSID_AsyncReader) {
  auto* pin = new GraphPinBase(this, PINDIR_OUTPUT, QStringLiteral("Output"));
  MediaTypeList types;
  // The subtype stays zero, which CheckConnect reads as a wildcard, so an input asking for any
  // kind of stream matches.
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Stream;
  mt.formattype = FORMAT_None;
  types.Add(mt);
  pin->SetMediaTypes(types);
  AddPin(pin);
}

HRESULT GraphFileSource::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IFileSourceFilter) {
    *out = static_cast<IFileSourceFilter*>(this);
    AddRef();
    return S_OK;
  }
  return GraphFilterBase::QueryInterface(iid, out);
}

HRESULT GraphFileSource::Load(const char16_t* fileName, const AM_MEDIA_TYPE*) {
  if (!fileName) return E_POINTER;
  QString path = QString::fromUtf16(fileName);
  orv::FileInfo info(path);
  if (path.isEmpty() || !info.exists()) return MakeHResult(0x80070002u);  // file not found
  if (!info.isFile() || !info.isReadable()) return E_ACCESSDENIED;
  // Written only after both checks, so a failed Load keeps the path loaded before.
  path_ = path;
  return S_OK;
}

HRESULT GraphFileSource::GetCurFile(char16_t** fileName, AM_MEDIA_TYPE* mt) {
  if (!fileName) return E_POINTER;
  *fileName = path_.isEmpty() ? nullptr : CoTaskString(path_);
  if (mt) {
    *mt = AM_MEDIA_TYPE{};
    mt->majortype = MEDIATYPE_Stream;
    mt->formattype = FORMAT_None;
  }
  return path_.isEmpty() ? E_FAIL : S_OK;
}

QString SourcePathOfPin(IPin* pin) {
  IBaseFilter* owner = OwnerFilter(pin);
  if (!owner) return {};
  QString path;
  if (IFileSourceFilter* fs = QueryAs<IFileSourceFilter>(owner, IID_IFileSourceFilter)) {
    char16_t* name = nullptr;
    if (SUCCEEDED(fs->GetCurFile(&name, nullptr)) && name) path = QString::fromUtf16(name);
    // Outside the condition, so the string is freed on every path; freeing null does nothing.
    CoTaskMemFree(name);
    fs->Release();
  }
  owner->Release();
  return path;
}

// Registering again replaces the earlier entry, so repeated calls do no harm.
void RegisterGraphFileSource() {
  FilterRegistration reg;
  reg.clsid = CLSID_AsyncReader;
  reg.name = QStringLiteral("File Source (Async.)");
  reg.merit = MERIT_UNLIKELY;
  RegFilterPin out;
  out.name = QStringLiteral("Output");
  out.direction = PINDIR_OUTPUT;
  out.types.push_back(RegFilterMediaType{MEDIATYPE_Stream, GUID_NULL});
  reg.pins.push_back(out);
  RegisterBuiltInFilter(reg, QString(), [](IBaseFilter** f) -> HRESULT {
    if (!f) return E_POINTER;
    *f = new GraphFileSource();
    return S_OK;
  });
}

}  // namespace orv
