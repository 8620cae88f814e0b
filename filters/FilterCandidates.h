#pragma once
// The candidate lists of the 35 format keys: the filters of the registry whose
// input pins take the key's media types (minus the names and class ids the
// key refuses), the key's fixed candidates when installed, reordered so that
// the key's preferred filters come first, and "DirectShow Default" last.

#include <QString>
#include <utility>
#include <vector>

#include "platform/Com.h"

namespace orv {

struct FilterCandidate {
  QString name;   // shown in the key's combo
  QString clsid;  // braces, upper-case hexadecimal
};

// The known outside filters by class id text.
inline constexpr char kNeroMp4SplitterClsid[] = "{E5DE60A7-8C6A-4D84-8F6E-DDA41935161E}";
inline constexpr char kMpcOggSplitterClsid[] = "{9FF48807-E133-40AA-826F-9B2959E5232D}";
inline constexpr char kMpcRealSplitterClsid[] = "{E21BE468-5C18-43EB-B0CC-DB93A847D769}";
inline constexpr char kAsfReaderClsid[] = "{187463A0-5BB7-11d3-ACBE-0080C75E246E}";
inline constexpr char kWmvDmoClsid[] = "{82D353DF-90BD-4382-8BC2-3F6192B76E34}";
inline constexpr char kMpeg4sDmoClsid[] = "{2A11BAE2-FE6E-4249-864B-9E9ED6E8DBC2}";
inline constexpr char kWmaDmoClsid[] = "{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}";
inline constexpr char kMp3DmoClsid[] = "{BBEEA841-0A63-4F52-A7AB-A9B3A84ED38A}";

// Which known outside filters are installed, and the generation of the
// Windows Media Video decoder object (0, 11, 12 or 13).
struct InstalledOutsideFilters {
  bool lavSplitter = false, lavVideo = false, lavAudio = false, haali = false, nero = false, mpcOgg = false,
       mpcReal = false, wmvDmo = false, mpeg4sDmo = false, wmaDmo = false, mp3Dmo = false;
  int32_t wmvDmoGeneration = 0;
};

// The (major type, subtype) pairs the key's enumeration asks for.
std::vector<std::pair<GUID, GUID>> KeyMediaTypes(int list);

// Whether the key takes a filter of this name and class id (upper-case text).
bool AcceptCandidate(int list, const QString& name, const QString& clsid);

// Appends `clsid` with `name` unless the list holds it (letter case ignored).
bool AddCandidate(std::vector<FilterCandidate>* list, const QString& name, const QString& clsid);
// The key's fixed candidates, in their order, where installed.
void AddFixedCandidates(int list, const InstalledOutsideFilters& installed, std::vector<FilterCandidate>* out);
// Moves the entry of `clsid` to index p when it stands below; false when absent.
bool MoveCandidate(std::vector<FilterCandidate>* list, int p, const QString& clsid);
// Puts the key's preferred filters first, in their order of preference.
void OrderCandidates(int list, int32_t wmvDmoGeneration, std::vector<FilterCandidate>* out);

// The filters of the registry for the key, in enumeration order, accepted by
// AcceptCandidate.
std::vector<FilterCandidate> EnumerateCandidates(int list);

// The whole list of a key: enumeration, fixed candidates, order, and
// "DirectShow Default" appended last.
std::vector<FilterCandidate> BuildCandidates(int list, const InstalledOutsideFilters& installed);

// The generation of the Windows Media Video decoder object from its file
// version text.
int32_t WmvDmoGenerationOf(const QString& fileVersion, bool win8OrLater);

}  // namespace orv
