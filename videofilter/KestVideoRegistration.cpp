/*
 * Builds one description of the filter and uses it for both the COM class entry and the filter
 * mapper entry, so the id and name agree in both. Registering works from the class outwards;
 * removal runs in the opposite order and stops at the first failure.
 */
#include "videofilter/KestVideoRegistration.h"

#include "videofilter/KestVideoConfig.h"

namespace orv {

FilterRegistration KestVideoFilterRegistration() {
  FilterRegistration reg;
  reg.clsid = CLSID_KestVideoFilter;
  reg.name = QString::fromUtf16(kKestVideoFilterName);
  // Never picked by intelligent connect: the host inserts it itself.
  reg.merit = MERIT_DO_NOT_USE;
  reg.category = CLSID_LegacyAmFilterCategory;
  RegFilterPin in;
  in.name = QStringLiteral("Input");
  in.direction = PINDIR_INPUT;
  // A null major type and subtype is the wildcard in filter registration, so the entry names no
  // particular format.
  in.types.push_back({GUID_NULL, GUID_NULL});
  RegFilterPin out;
  out.name = QStringLiteral("Output");
  out.direction = PINDIR_OUTPUT;
  out.types.push_back({GUID_NULL, GUID_NULL});
  reg.pins = {in, out};
  return reg;
}

HRESULT RegisterKestVideoFilter(const QString& modulePath) {
  const FilterRegistration reg = KestVideoFilterRegistration();
  HRESULT hr = RegisterComServer(reg.clsid, reg.name, modulePath, QStringLiteral("Both"));
  if (FAILED(hr)) return hr;
  // Drops an earlier mapper entry before the new one is written. If this fails, the class-id keys
  // written above stay.
  hr = UnregisterFilter(reg.category, reg.clsid);
  if (FAILED(hr)) return hr;
  return RegisterFilter(reg);
}

HRESULT UnregisterKestVideoFilter() {
  HRESULT hr = UnregisterFilter(CLSID_LegacyAmFilterCategory, CLSID_KestVideoFilter);
  if (FAILED(hr)) return hr;
  return UnregisterComServer(CLSID_KestVideoFilter);
}

}  // namespace orv
