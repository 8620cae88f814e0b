#pragma once
// The bound every INI-style reader of the program (projects, language files,
// the settings store) puts on the sections it takes from one file.

#include <QtGlobal>

#include <cstddef>

namespace orv {

// How many sections an INI reader takes from a file of `fileBytes` bytes:
// one per `bytesPerSection` (64 unless a reader's format says otherwise) of
// the file, and 64 more. A section costs a reader a few
// dozen bytes however short its line; real files have far longer sections
// (a language file's hold hundreds of bytes each, a project's clip section a
// few hundred, a settings key's header alone names its whole path), so only
// a file of countless tiny sections meets the bound: its memory stays within
// a few times its size. The keys of the sections past the bound are not
// read; each reader says what becomes of such a file (a project is refused
// whole, a settings file is kept whole beside its rewrite, a language file
// is read up to the bound).
inline size_t IniSectionLimit(qsizetype fileBytes, size_t bytesPerSection = 64) {
  return size_t(fileBytes > 0 ? fileBytes : 0) / bytesPerSection + 64;
}

}  // namespace orv
