#pragma once
// The registration data of the video transform filter and the two halves of
// its (un)registration: the class-id keys with the module path, and the
// filter mapper entry in the ordinary filter category.

#include <QString>

#include "platform/dshow/FilterRegistry.h"

namespace orv {

FilterRegistration KestVideoFilterRegistration();

// Registers the class id (display name, module path, threading model "Both")
// and the filter, replacing an earlier registration; the first failure is
// returned.
HRESULT RegisterKestVideoFilter(const QString& modulePath);
// Removes the filter mapper entry, then the class-id keys.
HRESULT UnregisterKestVideoFilter();

}  // namespace orv
