#pragma once
// What the preview window's source files share and nobody else needs.
#include <QString>

#include "foundation/Language.h"

namespace orv::preview_internal {

// A text of the language file by section and key.
inline QString L(const char* section, const char* key) { return GetLangText(section, key); }

}  // namespace orv::preview_internal
