#pragma once
// The repository's English language file as the current language, for tests
// that check texts. Header-only, so that orv_testsupport links no Qt; whoever
// includes it links the foundation code.

#include <QString>

#include "foundation/Language.h"
#include "testsupport/Fixtures.h"

namespace orv::test {

inline void OpenShippedEnglish() {
  SetLangFilePath(QString::fromStdString(SourceDir() + "/Language/g0409_eng.ini"));
  InitLanguage();
}

}  // namespace orv::test
