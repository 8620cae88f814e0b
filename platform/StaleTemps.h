#pragma once
// Temporary files this program leaves beside a file it replaces, and their
// removal after a copy was killed before it could tidy up:
//   ".<name>.<hex>.part.<ext>"   a production's output until it is complete
//   ".<name>.XXXXXX"             a project or other file being replaced
//   ".<name>.XXXXXX.orvtmp"      a Windows Media file whose header grows
//   "<name>.orvtmp"              the same, as older copies named it
// Only a regular file of one of these patterns that belongs to this user and
// that no running process holds open is removed; nothing else is touched.

#include <QString>

#include <string>
#include <sys/types.h>

namespace orv {

enum class StaleTempKind {
  ProductionPart,  // ".<name>.<hex>.part.<ext>"
  Replacement,     // ".<name>.XXXXXX" of one given file
  HeaderRewrite,   // ".<name>.XXXXXX.orvtmp" and "<name>.orvtmp"
};

// Whether a file name is one of our temporaries of the kind. For Replacement
// the name must belong to the file `forFile` names (its file name, as the
// replacement temporary shortens it); for the other kinds `forFile` is ignored.
bool IsOurTempName(const std::string& name, StaleTempKind kind, const std::string& forFile = {});

// The hidden template "<folder>/.<name>.XXXXXX<suffix>" used when `path` is
// replaced: the name part is shortened, at a character boundary, so that the
// whole template fits into a file name of 255 bytes.
std::string ReplacementTemplate(const std::string& path, const std::string& suffix = {});

// The header rewrite's suffix: ".<name>.XXXXXX.orvtmp".
inline constexpr char kHeaderRewriteSuffix[] = ".orvtmp";

// Whether any process of this user has the file (device and inode) open.
bool IsFileHeldOpen(dev_t dev, ino_t ino);

// Removes this user's stale temporaries of the kind in the folder; answers how
// many it removed. For Replacement `forFile` names the replaced file's path.
int SweepStaleTemporaries(const QString& folder, StaleTempKind kind, const QString& forFile = {});
// The same for a folder and file given as the bytes of their names.
int SweepStaleTemporaries(const std::string& folder, StaleTempKind kind, const std::string& forFile = {});

// Replacement leftovers of every file whose name matches the wildcard
// pattern (such as "orve_tp_*.orveproj"), whether that file still exists or not.
int SweepStaleReplacements(const QString& folder, const QString& namePattern);

// Every kind that needs no file name: production parts and header rewrites.
int SweepStaleTemporaries(const QString& folder);

}  // namespace orv
