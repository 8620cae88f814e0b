/*
 * Registers, finds and creates filters from two sources: a table of built-in filters in memory,
 * and class keys in the settings, where the per-user root is read before the machine-wide one.
 * Lookups by class id try the built-in table first, while EnumMatchingFilters merges both sources,
 * keeps the first entry of each class and ranks the result. Registrations are written to and
 * removed from the per-user root only. Stored registrations are cached by root and category until
 * the generation of the class keys changes. The built-in table, the cache and the loading of
 * modules are each guarded by a mutex of their own.
 */
#include "platform/dshow/FilterRegistry.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/SettingsStore.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

// The path helpers append GUID text straight to this, so the trailing separator must stay. The
// cache also takes its generation numbers from this path.
const QString kClassesPath = QStringLiteral("Software\\Classes\\CLSID\\");

QString GuidText(const GUID& g) { return QString::fromStdString(GuidToString(g)); }

QString ClassKeyPath(const CLSID& clsid) { return kClassesPath + GuidText(clsid); }
QString InstanceKeyPath(const GUID& category, const CLSID& clsid) {
  return kClassesPath + GuidText(category) + QStringLiteral("\\Instance\\") + GuidText(clsid);
}
QString InstanceFolderPath(const GUID& category) {
  return kClassesPath + GuidText(category) + QStringLiteral("\\Instance");
}

struct BuiltIn {
  FilterRegistration reg;
  QString file;
  // May be empty; CreateFilterInstance then answers E_FAIL.
  FilterFactory factory;
};

// The mutex and the table are function-local statics, made on first use, so a built-in filter can
// be registered from a static initialiser in another source file whatever the order of
// initialisation.
std::mutex& BuiltInMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, BuiltIn>& BuiltIns() {
  static std::map<std::string, BuiltIn> table;
  return table;
}
// Gives a copy, not a pointer into the table, so that callers can use the entry and run its
// factory after the mutex is released, even if the filter is unregistered meanwhile.
std::optional<BuiltIn> FindBuiltIn(const CLSID& clsid) {
  std::lock_guard<std::mutex> lock(BuiltInMutex());
  auto it = BuiltIns().find(GuidToString(clsid));
  if (it == BuiltIns().end()) return std::nullopt;
  return it->second;
}

// Reads a string value from the per-user classes, then the machine-wide ones.
bool ReadClassesString(const QString& path, const QString& name, QString* out) {
  // A per-user value hides the machine-wide one. A root whose key opens but lacks the value is
  // passed over like one without the key.
  for (SettingsRoot root : {SettingsRoot::CurrentUser, SettingsRoot::LocalMachine}) {
    SettingsKey key;
    if (key.Open(root, path, false) && key.ReadString(name, out)) return true;
  }
  return false;
}

QString TypeText(const RegFilterMediaType& t) { return GuidText(t.major) + QLatin1Char('/') + GuidText(t.subtype); }
// Reverses TypeText. On false, the major type may already have been written, so the caller should
// drop the whole result, as ReadInstance does.
bool TypeFromText(const QString& text, RegFilterMediaType* out) {
  const QStringList parts = text.split(QLatin1Char('/'));
  return parts.size() == 2 && GuidFromString(parts[0].toStdString(), &out->major) &&
         GuidFromString(parts[1].toStdString(), &out->subtype);
}

// Fills a registration from one instance key. Only a key that does not open, or a class id that is
// missing or malformed, fails the read; the name, merit and pins are optional. Pins are appended,
// so the registration passed in should have none.
bool ReadInstance(SettingsRoot root, const GUID& category, const QString& clsidText, FilterRegistration* out) {
  SettingsKey key;
  const QString path = kClassesPath + GuidText(category) + QStringLiteral("\\Instance\\") + clsidText;
  if (!key.Open(root, path, false)) return false;
  QString text;
  // The class id is taken from this value and not from the name of the key.
  if (!key.ReadString(QStringLiteral("CLSID"), &text) || !GuidFromString(text.toStdString(), &out->clsid))
    return false;
  out->category = category;
  key.ReadString(QStringLiteral("FriendlyName"), &out->name);
  uint32_t merit = 0;
  if (key.ReadDword(QStringLiteral("Merit"), &merit)) out->merit = merit;
  QStringList pinKeys;
  SettingsKey pins;
  if (pins.Open(root, path + QStringLiteral("\\Pins"), false) && pins.GetKeyNames(&pinKeys)) {
    // Sorted as numbers, so that pin 10 comes after pin 9; as text it would come right after pin
    // 1. This restores the order in which RegisterFilter wrote the pins.
    std::sort(pinKeys.begin(), pinKeys.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (const QString& n : pinKeys) {
      SettingsKey pk;
      if (!pk.Open(root, path + QStringLiteral("\\Pins\\") + n, false)) continue;
      RegFilterPin pin;
      pk.ReadString(QStringLiteral("Name"), &pin.name);
      uint32_t dir = 0, flags = 0;
      pk.ReadDword(QStringLiteral("Direction"), &dir);
      pk.ReadDword(QStringLiteral("Flags"), &flags);
      pin.direction = dir ? PINDIR_OUTPUT : PINDIR_INPUT;
      // The bits are those RegisterFilter packs: 1 for rendered, 2 for zero, 4 for many. A value
      // of 5 thus reads as rendered and many.
      pin.rendered = flags & 1;
      pin.zero = flags & 2;
      pin.many = flags & 4;
      QStringList types;
      pk.ReadMultiString(QStringLiteral("Types"), &types);
      for (const QString& t : types) {
        RegFilterMediaType mt;
        // A malformed entry is dropped by itself; the pin keeps its other types.
        if (TypeFromText(t, &mt)) pin.types.push_back(mt);
      }
      out->pins.push_back(pin);
    }
  }
  return true;
}

// A class with no module path in either root gives an empty text, which callers test instead of an
// error code.
QString StoredModuleFile(const CLSID& clsid) {
  QString file;
  ReadClassesString(ClassKeyPath(clsid) + QStringLiteral("\\InprocServer32"), QString(), &file);
  return file;
}

FilterRecord StoredRecord(const FilterRegistration& reg) {
  FilterRecord rec;
  rec.reg = reg;
  rec.file = StoredModuleFile(reg.clsid);
  // Tests only that a file stands at the stored path now; the module is not loaded to find out.
  rec.installed = !rec.file.isEmpty() && QFileInfo(rec.file).isFile();
  return rec;
}

// GUID_NULL on either side matches anything, so a pin registered with a null subtype meets a query
// for any subtype, and a query with a null subtype meets any registered one.
bool GuidMatches(const GUID& want, const GUID& have) {
  return want == GUID_NULL || have == GUID_NULL || want == have;
}

// Major type and subtype must both match within one registered type; one such type on one pin of
// the direction is enough. A pin registered without types matches nothing, not even a query made
// wholly of GUID_NULL.
bool PinsAccept(const FilterRegistration& reg, PIN_DIRECTION dir, const RegFilterMediaType& want) {
  for (const RegFilterPin& pin : reg.pins) {
    if (pin.direction != dir) continue;
    for (const RegFilterMediaType& t : pin.types)
      if (GuidMatches(want.major, t.major) && GuidMatches(want.subtype, t.subtype)) return true;
  }
  return false;
}

std::mutex& ModuleMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

HRESULT RegisterComServer(const CLSID& clsid, const QString& name, const QString& modulePath,
                          const QString& threadingModel) {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, ClassKeyPath(clsid), true) || !key.WriteString(QString(), name))
    return E_FAIL;
  SettingsKey server;
  if (!server.Open(SettingsRoot::CurrentUser, ClassKeyPath(clsid) + QStringLiteral("\\InprocServer32"), true) ||
      !server.WriteString(QString(), modulePath) ||
      !server.WriteString(QStringLiteral("ThreadingModel"), threadingModel))
    return E_FAIL;
  return S_OK;
}

HRESULT UnregisterComServer(const CLSID& clsid) {
  const QString path = ClassKeyPath(clsid);
  // Removing a class that is not there succeeds, so callers need not check first. A machine-wide
  // entry of the same class is not touched and shows through again afterwards.
  if (!SettingsKeyExists(SettingsRoot::CurrentUser, path)) return S_OK;
  return DeleteSettingsKey(SettingsRoot::CurrentUser, path) ? S_OK : E_FAIL;
}

HRESULT RegisterFilter(const FilterRegistration& reg) {
  // The old entry goes first, because writing over it would leave surplus pin keys: a filter going
  // from three pins to two would keep key 2. A filter not registered before passes this step with
  // S_OK.
  HRESULT hr = UnregisterFilter(reg.category, reg.clsid);
  if (FAILED(hr)) return hr;
  const QString path = InstanceKeyPath(reg.category, reg.clsid);
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, path, true) || !key.WriteString(QStringLiteral("FriendlyName"), reg.name) ||
      !key.WriteString(QStringLiteral("CLSID"), GuidText(reg.clsid)) ||
      !key.WriteDword(QStringLiteral("Merit"), reg.merit))
    return E_FAIL;
  for (size_t i = 0; i < reg.pins.size(); ++i) {
    const RegFilterPin& pin = reg.pins[i];
    SettingsKey pk;
    QStringList types;
    for (const RegFilterMediaType& t : pin.types) types << TypeText(t);
    const uint32_t flags = (pin.rendered ? 1 : 0) | (pin.zero ? 2 : 0) | (pin.many ? 4 : 0);
    // Pin keys are numbered from 0 in the order of the registration; ReadInstance relies on these
    // numbers to put the pins back in order.
    if (!pk.Open(SettingsRoot::CurrentUser, path + QStringLiteral("\\Pins\\") + QString::number(i), true) ||
        !pk.WriteString(QStringLiteral("Name"), pin.name) ||
        !pk.WriteDword(QStringLiteral("Direction"), pin.direction == PINDIR_OUTPUT ? 1 : 0) ||
        !pk.WriteDword(QStringLiteral("Flags"), flags) || !pk.WriteMultiString(QStringLiteral("Types"), types))
      return E_FAIL;
  }
  return S_OK;
}

HRESULT UnregisterFilter(const GUID& category, const CLSID& clsid) {
  const QString path = InstanceKeyPath(category, clsid);
  if (!SettingsKeyExists(SettingsRoot::CurrentUser, path)) return S_OK;
  return DeleteSettingsKey(SettingsRoot::CurrentUser, path) ? S_OK : E_FAIL;
}

void RegisterBuiltInFilter(const FilterRegistration& reg, const QString& file, FilterFactory factory) {
  std::lock_guard<std::mutex> lock(BuiltInMutex());
  // The table is keyed by class id alone, so registering a class again replaces its entry, even
  // under another category.
  BuiltIns()[GuidToString(reg.clsid)] = BuiltIn{reg, file, std::move(factory)};
}

void UnregisterBuiltInFilter(const CLSID& clsid) {
  std::lock_guard<std::mutex> lock(BuiltInMutex());
  BuiltIns().erase(GuidToString(clsid));
}

// A built-in entry wins outright. Otherwise the legacy category is searched, per-user root first,
// and a class known only by its class key or module path still gives a record, without pins. The
// answer is empty only when none of these exists.
std::optional<FilterRecord> FindFilter(const CLSID& clsid) {
  if (auto b = FindBuiltIn(clsid)) {
    FilterRecord rec;
    rec.reg = b->reg;
    rec.file = b->file;
    rec.builtIn = true;
    rec.installed = true;
    return rec;
  }
  FilterRegistration reg;
  bool found = false;
  for (SettingsRoot root : {SettingsRoot::CurrentUser, SettingsRoot::LocalMachine}) {
    if (ReadInstance(root, CLSID_LegacyAmFilterCategory, GuidText(clsid), &reg)) {
      found = true;
      break;
    }
  }
  QString name;
  const bool hasClassKey = ReadClassesString(ClassKeyPath(clsid), QString(), &name);
  if (!found && !hasClassKey && StoredModuleFile(clsid).isEmpty()) return std::nullopt;
  if (!found) {
    reg.clsid = clsid;
    reg.name = name;
  } else if (reg.name.isEmpty()) {
    reg.name = name;
  }
  return StoredRecord(reg);
}

// For a stored filter the name in the class key is preferred here, the reverse of FindFilter,
// whose record is used only when that name is missing or empty. An unknown class gives an empty
// name.
QString FilterDisplayName(const CLSID& clsid) {
  if (auto b = FindBuiltIn(clsid)) return b->reg.name;
  QString name;
  if (ReadClassesString(ClassKeyPath(clsid), QString(), &name) && !name.isEmpty()) return name;
  auto rec = FindFilter(clsid);
  return rec ? rec->reg.name : QString();
}

QString FilterModuleFile(const CLSID& clsid) {
  if (auto b = FindBuiltIn(clsid)) return b->file;
  return StoredModuleFile(clsid);
}

bool IsFilterInstalled(const CLSID& clsid) {
  auto rec = FindFilter(clsid);
  // Built-in filters count as installed without a look at their file.
  return rec && rec->installed;
}

namespace {

// The registrations stored under one root and category, with the module
// file of each, as read at one generation of the class keys of both roots
// (a module file is looked up in both): a query reads thousands of
// registrations once, not once per query, while those keys stay as they
// were, however much else of the settings is written meanwhile.
struct StoredInstance {
  FilterRegistration reg;
  QString file;     // the module file
  std::string key;  // the class id as text, which tells classes apart
};
using InstanceList = std::vector<StoredInstance>;
using ClassesGeneration = std::pair<uint64_t, uint64_t>;
struct StoredInstances {
  // One number for each root, the per-user one first; a change in either makes the list out of
  // date.
  ClassesGeneration generation{0, 0};
  // Shared and const, so a query can go on walking its list after another thread has replaced the
  // cache entry.
  std::shared_ptr<const InstanceList> records;
};

// Counts the times ReadStoredInstances went to the settings because the cache could not answer.
std::atomic<uint64_t> g_registrationReads{0};

std::mutex& InstancesMutex() {
  static std::mutex m;
  return m;
}

// Returns the cached list while both generation numbers still match, and otherwise reads the
// category folder again. The mutex is held for the lookup and for the store but not while reading,
// so two threads may read the same folder at once; each returns its own list and the last to
// finish fills the entry. If that one carries the older generation, the only cost is another read.
std::shared_ptr<const InstanceList> ReadStoredInstances(SettingsRoot root, const GUID& category) {
  // Used only under InstancesMutex, and keyed by root and category, so each pair is refreshed
  // separately.
  static std::map<std::pair<int, std::string>, StoredInstances> cache;
  // Taken before reading: a change made while reading gives a new number,
  // so what is kept is read again by the next query.
  const ClassesGeneration generation{SettingsGeneration(SettingsRoot::CurrentUser, kClassesPath),
                                     SettingsGeneration(SettingsRoot::LocalMachine, kClassesPath)};
  const auto id = std::make_pair(int(root), GuidToString(category));
  {
    std::lock_guard<std::mutex> lock(InstancesMutex());
    auto it = cache.find(id);
    if (it != cache.end() && it->second.generation == generation) return it->second.records;
  }
  auto records = std::make_shared<InstanceList>();
  g_registrationReads.fetch_add(1);
  // Thousands of values, read from one state of both files.
  SettingsReadScope userScope(SettingsRoot::CurrentUser);
  SettingsReadScope machineScope(SettingsRoot::LocalMachine);
  SettingsKey folder;
  QStringList names;
  // A category without a folder gives an empty list, which is cached too, so repeated queries for
  // it do not go back to the settings.
  if (folder.Open(root, InstanceFolderPath(category), false) && folder.GetKeyNames(&names)) {
    records->reserve(static_cast<size_t>(names.size()));
    for (const QString& n : names) {
      StoredInstance instance;
      // An entry that cannot be read is left out without failing the others.
      if (!ReadInstance(root, category, n, &instance.reg)) continue;
      instance.file = StoredModuleFile(instance.reg.clsid);
      instance.key = GuidToString(instance.reg.clsid);
      records->push_back(std::move(instance));
    }
  }
  std::lock_guard<std::mutex> lock(InstancesMutex());
  cache[id] = StoredInstances{generation, records};
  return records;
}

}  // namespace

std::vector<FilterRecord> EnumMatchingFilters(const FilterQuery& q) {
  // A registration is copied out only when it matches: a query of a settings
  // file of thousands of registrations copies the few it finds.
  const auto matches = [&q](const FilterRegistration& reg) {
    if (reg.merit < q.minMerit) return false;
    // A query that leaves input or output unset puts no condition on the pins of that direction.
    if (q.input && !PinsAccept(reg, PINDIR_INPUT, *q.input)) return false;
    if (q.output && !PinsAccept(reg, PINDIR_OUTPUT, *q.output)) return false;
    return true;
  };
  std::vector<FilterRecord> out;
  // Each class once, the first found; a set, so that a settings file of
  // thousands of registrations is read in linear time.
  std::set<std::string> seen;
  {
    std::lock_guard<std::mutex> lock(BuiltInMutex());
    for (const auto& [key, b] : BuiltIns()) {
      if (b.reg.category != q.category) continue;
      // Marked before the match is tested, so that a built-in filter which fails the query still
      // hides a stored registration of the same class.
      seen.insert(key);
      if (!matches(b.reg)) continue;
      FilterRecord rec;
      rec.reg = b.reg;
      rec.file = b.file;
      rec.builtIn = rec.installed = true;
      out.push_back(rec);
    }
  }
  for (SettingsRoot root : {SettingsRoot::CurrentUser, SettingsRoot::LocalMachine}) {
    const std::shared_ptr<const InstanceList> stored = ReadStoredInstances(root, q.category);
    for (const auto& [reg, file, key] : *stored) {
      // The insert must stay first in this test: a per-user entry then hides the machine-wide one
      // even when it does not match. If the per-user merit is below minMerit and the machine-wide
      // merit above it, the class is left out altogether.
      if (!seen.insert(key).second || !matches(reg)) continue;
      // Whether the module is there is asked anew each time: it is a file of
      // its own, not a setting.
      const bool installed = !file.isEmpty() && QFileInfo(file).isFile();
      if (q.installedOnly && !installed) continue;
      FilterRecord rec;
      rec.reg = reg;
      rec.file = file;
      rec.installed = installed;
      out.push_back(std::move(rec));
    }
  }
  // Highest merit first; at equal merit built-in filters precede stored ones, and then names
  // decide. The sort is stable, so full ties keep the order found, per-user before machine-wide.
  std::stable_sort(out.begin(), out.end(), [](const FilterRecord& a, const FilterRecord& b) {
    if (a.reg.merit != b.reg.merit) return a.reg.merit > b.reg.merit;
    if (a.builtIn != b.builtIn) return a.builtIn;
    return a.reg.name < b.reg.name;
  });
  return out;
}

HRESULT CreateFilterInstance(const CLSID& clsid, IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The factory comes from a copy of the entry and runs without the table's mutex, so it may
  // itself call back into the registry.
  if (auto b = FindBuiltIn(clsid)) return b->factory ? b->factory(out) : E_FAIL;
  const QString file = StoredModuleFile(clsid);
  // No module path means the class is not registered; a path whose module does not load or lacks
  // the entry point gives CLASS_E_CLASSNOTAVAILABLE below.
  if (file.isEmpty()) return REGDB_E_CLASSNOTREG;
  void* module = nullptr;
  {
    // Modules stay loaded: filters made from them may outlive any caller.
    std::lock_guard<std::mutex> lock(ModuleMutex());
    // RTLD_NOW makes a module with unresolved symbols fail here and not at some later call.
    // RTLD_LOCAL keeps its symbols from resolving those of other modules, which export the same
    // DllGetClassObject name.
    module = dlopen(orv::NativePath(file).constData(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!module) return CLASS_E_CLASSNOTAVAILABLE;
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
  if (!getClassObject) return CLASS_E_CLASSNOTAVAILABLE;
  void* p = nullptr;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, &p);
  if (FAILED(hr)) return hr;
  auto* factory = static_cast<IClassFactory*>(p);
  hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
  // The class factory served for this one call; its reference is given back whether or not the
  // filter was made.
  factory->Release();
  return hr;
}

namespace detail {
// Lets a caller see whether a query was answered from the cache: the count stays the same when it
// was.
uint64_t StoredRegistrationReads() { return g_registrationReads.load(); }
}  // namespace detail

}  // namespace orv
