#pragma once
// The options the main window reads and writes: the program's one options
// object, which the window owns.
#include "dialogs/OrveOpts.h"

namespace orv {

using MainOptions = TOrveOptsClass;

}  // namespace orv
