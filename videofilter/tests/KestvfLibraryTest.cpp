// The built libkestvf.so as the player and the filter registry meet it:
// loaded with dlopen, its exports found by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/SettingsStore.h"
#include "platform/dshow/FilterRegistry.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "videofilter/KestVideoConfig.h"

namespace orv {
namespace {

// Loads the built library with dlopen and checks it purely through its exported functions, without
// linking against it. One table of function pointers, filled on first use, is shared by the tests
// that call into the library, while the export check runs nm on the file instead. The factory test
// follows object lifetime through the unload answer, so its acquire, lock and release steps depend
// on their order. The registration test registers, looks the filter up through the registry
// helpers, creates one from there, then unregisters.
struct Library {
  void* handle = nullptr;
  // dlsym returns an untyped address, so nothing checks these signatures against the library; a
  // change to an export must be repeated here by hand.
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
  CreateVideoFilterFn createVideoFilter = nullptr;
};

// Loaded once and kept, as the player keeps it.
const Library& Kestvf() {
  // The initialiser runs once per process, so a failed load is remembered too and later callers
  // see the same null handle. There is no dlclose, which keeps the pointers valid across tests.
  static Library lib = [] {
    Library l;
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols out of global lookup, so they are reached through this handle.
    l.handle = dlopen(KESTVF_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) return l;
    l.getClassObject = reinterpret_cast<decltype(l.getClassObject)>(dlsym(l.handle, "DllGetClassObject"));
    l.canUnloadNow = reinterpret_cast<decltype(l.canUnloadNow)>(dlsym(l.handle, "DllCanUnloadNow"));
    l.registerServer = reinterpret_cast<decltype(l.registerServer)>(dlsym(l.handle, "DllRegisterServer"));
    l.unregisterServer = reinterpret_cast<decltype(l.unregisterServer)>(dlsym(l.handle, "DllUnregisterServer"));
    l.createVideoFilter = reinterpret_cast<CreateVideoFilterFn>(dlsym(l.handle, "CreateVideoFilter"));
    return l;
  }();
  return lib;
}

TEST(KestvfLibrary, ExportsExactlyItsFiveEntryPoints) {
  std::string out;
  ASSERT_EQ(test::RunProgram({"nm", "-D", "--defined-only", KESTVF_LIBRARY_PATH}, &out), 0);
  std::set<std::string> names;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The name follows the last space: "0000000000001a20 T DllCanUnloadNow" yields
    // "DllCanUnloadNow".
    const size_t space = line.rfind(' ');
    if (space != std::string::npos) names.insert(line.substr(space + 1));
  }
  // Comparing whole sets makes an extra exported symbol fail just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"CreateVideoFilter", "DllCanUnloadNow", "DllGetClassObject",
                                          "DllRegisterServer", "DllUnregisterServer"}))
      << out;
}

TEST(KestvfLibrary, CreatesFiltersThroughBothFactories) {
  const Library& lib = Kestvf();
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  ASSERT_TRUE(lib.getClassObject && lib.canUnloadNow && lib.registerServer && lib.unregisterServer &&
              lib.createVideoFilter);

  EXPECT_EQ(lib.createVideoFilter(nullptr), E_POINTER);
  // Baseline before anything is created: the refused null call above must not leave an object
  // counted.
  EXPECT_EQ(lib.canUnloadNow(), S_OK);

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(lib.createVideoFilter(&filter), S_OK);
  ASSERT_NE(filter, nullptr);
  IKestVideoConfig* config = QueryAs<IKestVideoConfig>(filter, IID_IKestVideoConfig);
  IKestVideoConfig2* config2 = QueryAs<IKestVideoConfig2>(filter, IID_IKestVideoConfig2);
  ASSERT_NE(config, nullptr);
  ASSERT_NE(config2, nullptr);
  EXPECT_EQ(config2->SetRotation(90), S_OK);
  int32_t deg = 0;
  config2->GetRotation(&deg);
  EXPECT_EQ(deg, 90);
  // The live filter must hold the library in memory.
  EXPECT_EQ(lib.canUnloadNow(), S_FALSE);

  IClassFactory* factory = nullptr;
  EXPECT_EQ(lib.getClassObject(CLSID_KestVideoFilter, IID_IClassFactory, nullptr), E_POINTER);
  // An interface id stands in here for a class the library does not serve.
  EXPECT_EQ(lib.getClassObject(IID_IKestVideoConfig, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(lib.getClassObject(CLSID_KestVideoFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IBaseFilter* second = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&second)), S_OK);
  CLSID clsid{};
  second->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_KestVideoFilter);
  IUnknown* outer = filter;  // any unknown: an aggregate hands out only its inner unknown
  void* none = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, &none), E_NOINTERFACE);
  // The lock has to outlast the factory that took it, since that factory is released on the next
  // line.
  factory->LockServer(1);
  factory->Release();

  config->Release();
  config2->Release();
  filter->Release();
  second->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_FALSE);  // the factory lock
  // A fresh factory undoes the lock, which shows that the count belongs to the library and not to
  // one factory object.
  factory = nullptr;
  ASSERT_EQ(lib.getClassObject(CLSID_KestVideoFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(0);
  factory->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST(KestvfLibrary, RegistrationAppearsInAndLeavesTheFilterRegistry) {
  test::IsolatedEnv env;
  const Library& lib = Kestvf();
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  EXPECT_FALSE(IsFilterInstalled(CLSID_KestVideoFilter));

  ASSERT_EQ(lib.registerServer(), S_OK);
  ASSERT_EQ(lib.registerServer(), S_OK);  // again: replaces, no duplicate
  auto rec = FindFilter(CLSID_KestVideoFilter);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->reg.name, "Kestrune Video Filter");
  EXPECT_EQ(rec->reg.merit, 0x200000u);
  // The record is expected to hold the resolved path, so a symlink or relative part in the build
  // path must be resolved before comparing.
  char real[PATH_MAX];
  ASSERT_NE(realpath(KESTVF_LIBRARY_PATH, real), nullptr);
  EXPECT_EQ(rec->file, QString::fromUtf8(real));
  EXPECT_TRUE(rec->installed);
  ASSERT_EQ(rec->reg.pins.size(), 2u);
  EXPECT_EQ(rec->reg.pins[0].name, "Input");
  EXPECT_EQ(rec->reg.pins[1].name, "Output");
  EXPECT_EQ(rec->reg.pins[1].direction, PINDIR_OUTPUT);
  EXPECT_EQ(FilterDisplayName(CLSID_KestVideoFilter), "Kestrune Video Filter");
  SettingsKey server;
  ASSERT_TRUE(server.Open(SettingsRoot::CurrentUser,
                          "Software\\Classes\\CLSID\\{27078657-ECBF-4531-9090-E45830109438}\\InprocServer32", false));
  QString threading;
  EXPECT_TRUE(server.ReadString("ThreadingModel", &threading));
  EXPECT_EQ(threading, "Both");

  // Listed in the ordinary category, but below the merit intelligent connect uses.
  FilterQuery q;
  // Each match adds 1, so a duplicate left by the second registration would give 2.
  int listed = 0;
  for (const FilterRecord& r : EnumMatchingFilters(q)) listed += r.reg.clsid == CLSID_KestVideoFilter;
  EXPECT_EQ(listed, 1);
  // DirectShow's MERIT_UNLIKELY is 0x400000, above the registered 0x200000, so this query must
  // leave the filter out.
  q.minMerit = MERIT_UNLIKELY;
  for (const FilterRecord& r : EnumMatchingFilters(q)) EXPECT_NE(r.reg.clsid, CLSID_KestVideoFilter);

  // A registered filter can be made from the registry alone.
  IBaseFilter* made = nullptr;
  ASSERT_EQ(CreateFilterInstance(CLSID_KestVideoFilter, &made), S_OK);
  IKestVideoConfig* config = QueryAs<IKestVideoConfig>(made, IID_IKestVideoConfig);
  EXPECT_NE(config, nullptr);
  if (config) config->Release();
  made->Release();

  ASSERT_EQ(lib.unregisterServer(), S_OK);
  EXPECT_FALSE(FindFilter(CLSID_KestVideoFilter).has_value());
  EXPECT_FALSE(IsFilterInstalled(CLSID_KestVideoFilter));
  EXPECT_EQ(lib.unregisterServer(), S_OK);  // nothing left counts as removed
}

}  // namespace
}  // namespace orv
