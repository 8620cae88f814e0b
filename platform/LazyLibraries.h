#pragma once
// What the layers that load their libraries on the first call share: opening
// the libraries, and saying what could not be loaded and why.

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace orv::lazylibs {

// Keeps in *failure what could not be loaded with the loader's reason, and
// says so on standard error under the layer's name. Always false.
inline bool Fail(const char* layer, const char* what, const char* name, std::string* failure) {
  const char* why = dlerror();
  *failure = std::string(what) + " " + name + ": " + (why ? why : "not found");
  std::fprintf(stderr, "%s: cannot load %s\n", layer, failure->c_str());
  std::fflush(stderr);
  return false;
}

// Opens each library global, as if the program had been linked with it, so
// that a library loaded later finds these same copies. False (and *failure
// set) at the first that cannot be opened.
inline bool OpenLibraries(const char* layer, const char* const* sonames, int count, void** handles,
                          std::string* failure) {
  for (int i = 0; i < count; ++i) {
    handles[i] = dlopen(sonames[i], RTLD_NOW | RTLD_GLOBAL);
    if (!handles[i]) return Fail(layer, "library", sonames[i], failure);
  }
  return true;
}

}  // namespace orv::lazylibs
