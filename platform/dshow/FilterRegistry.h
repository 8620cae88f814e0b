#pragma once
// The filter registry: which filters exist, under which display name, in
// which module file, with which merit and pin media types, and how to make
// one. It stands for the class-id keys and the filter mapper of the system
// registry and lives in the settings store, so that a module's
// DllRegisterServer/DllUnregisterServer write into it and every copy of the
// program sees the result:
//
//   CurrentUser  Software\Classes\CLSID\{clsid}            @ = display name
//                Software\Classes\CLSID\{clsid}\InprocServer32
//                                                           @ = module path,
//                                                           "ThreadingModel"
//                Software\Classes\CLSID\{category}\Instance\{clsid}
//                    "FriendlyName", "CLSID", "Merit" (dword),
//                    Pins\<n>: "Name", "Direction" (0 in, 1 out),
//                    "Flags" (1 rendered, 2 zero, 4 many),
//                    "Types" (multi-string "{major}/{subtype}")
//
// Reads look at the per-user classes first and then at the machine-wide
// ones (LocalMachine, same paths), as the merged classes view does.
//
// Filters built into the program (the splitter, the decoders, the renderers)
// are added at start-up with a factory; they are not stored and count as
// installed. A stored filter is installed when its module file exists; it is
// made by loading the module and asking its DllGetClassObject.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Com.h"
#include "platform/dshow/DShowInterfaces.h"

namespace orv {

struct RegFilterMediaType {
  GUID major = GUID_NULL;  // GUID_NULL matches any
  GUID subtype = GUID_NULL;
};

struct RegFilterPin {
  QString name;
  PIN_DIRECTION direction = PINDIR_INPUT;
  bool rendered = false;
  bool zero = false;
  bool many = false;
  std::vector<RegFilterMediaType> types;
};

struct FilterRegistration {
  CLSID clsid = GUID_NULL;
  QString name;
  uint32_t merit = MERIT_DO_NOT_USE;
  GUID category = CLSID_LegacyAmFilterCategory;
  std::vector<RegFilterPin> pins;
  // Built-in filters only (not stored): once such a filter is in a graph,
  // rendering a pin tries it before the graph's other filters, so an overlay
  // added ahead of time lands between a decoder and its renderer.
  bool preferredInGraph = false;
};

// What a lookup answers about one filter.
struct FilterRecord {
  FilterRegistration reg;
  QString file;        // module path; empty for a built-in without one
  bool builtIn = false;
  bool installed = false;
};

using FilterFactory = std::function<HRESULT(IBaseFilter** out)>;

// The exported entry point of a filter module.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);

// --- COM server keys --------------------------------------------------------
// Writes the class-id key with the display name, its InprocServer32 subkey
// with the module path and the threading model. E_FAIL when the store cannot
// be written.
HRESULT RegisterComServer(const CLSID& clsid, const QString& name, const QString& modulePath,
                          const QString& threadingModel);
// Removes the class-id key; a key that is not there counts as removed (S_OK).
HRESULT UnregisterComServer(const CLSID& clsid);

// --- Filter mapper ----------------------------------------------------------
// Registers (replacing an earlier registration of the same class id in the
// same category).
HRESULT RegisterFilter(const FilterRegistration& reg);
// A registration that is not there counts as removed (S_OK).
HRESULT UnregisterFilter(const GUID& category, const CLSID& clsid);

// --- Built-in filters ---------------------------------------------------------
// Adds or replaces a filter of this process. `file` may be empty.
void RegisterBuiltInFilter(const FilterRegistration& reg, const QString& file, FilterFactory factory);
void UnregisterBuiltInFilter(const CLSID& clsid);

// --- Lookups ----------------------------------------------------------------
// The display name of a class id (built-in, then the class-id key, then a
// filter mapper entry); empty when unknown.
QString FilterDisplayName(const CLSID& clsid);
// The module file of a class id; empty when unknown.
QString FilterModuleFile(const CLSID& clsid);
bool IsFilterInstalled(const CLSID& clsid);
std::optional<FilterRecord> FindFilter(const CLSID& clsid);

// Every known filter (built-in and registered in `category`) whose merit is at
// least minMerit and that, when the matching type is given, has an input pin
// (or output pin) accepting it; GUID_NULL on either side is a wildcard. Sorted
// by merit, highest first; equal merits keep built-ins first, then name order.
struct FilterQuery {
  uint32_t minMerit = 0;
  GUID category = CLSID_LegacyAmFilterCategory;
  std::optional<RegFilterMediaType> input;
  std::optional<RegFilterMediaType> output;
  bool installedOnly = true;
};
std::vector<FilterRecord> EnumMatchingFilters(const FilterQuery& query);

// Makes a filter: the built-in factory, else the module's DllGetClassObject
// (the module stays loaded for the life of the process). E_POINTER for a null
// out, REGDB_E_CLASSNOTREG when the class id is unknown, the module's failure
// otherwise.
HRESULT CreateFilterInstance(const CLSID& clsid, IBaseFilter** out);

inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);

namespace detail {
// How many times this process has read the stored registrations of a root
// and category (a query reads them only when the class keys changed).
uint64_t StoredRegistrationReads();
}  // namespace detail

}  // namespace orv
