/*
 * Turns container kinds, stream types and media subtypes into format keys, and answers from a
 * key's candidate list which filter to try. The free key functions convert a code to a list
 * number, the base class builds its subtype and candidate queries on them, and the derived class
 * reads the lists from its link object. A key doubles as a list index, so the enum order must
 * match the numbers the lookups return.
 */
#include "player/PlayerFilterChoice.h"

#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// Valid keys give 0 to 34; Count (35) and values outside the enum give -1.
int Index(FormatKey key) {
  const int i = static_cast<int>(key);
  return i >= 0 && i < kFormatKeyCount ? i : -1;
}

}  // namespace

// When the result is false, *key stays unwritten, so callers must test the result before reading
// it.
bool SplitterKeyForKind(int32_t kind, int32_t subKind, FormatKey* key) {
  const int list = ListForMediaKind(kind, subKind);
  if (list < 0) return false;
  *key = static_cast<FormatKey>(list);
  return true;
}

bool VideoKeyForType(int32_t type, FormatKey* key) {
  const int list = ListForVideoType(type);
  if (list < 0) return false;
  *key = static_cast<FormatKey>(list);
  return true;
}

bool AudioKeyForType(int32_t type, FormatKey* key) {
  const int list = ListForAudioType(type);
  if (list < 0) return false;
  *key = static_cast<FormatKey>(list);
  return true;
}

// The type is stored before the key lookup, so the caller learns it even when no key exists and
// the answer is empty; a null type pointer is accepted.
QString PlayerFilterChoice::GetVideoChoiceForSubtype(int32_t* type, int n, const GUID& subtype) {
  const int32_t t = VideoTypeOfSubtype(subtype);
  if (type) *type = t;
  FormatKey key;
  return VideoKeyForType(t, &key) ? GetChoice(key, n) : QString();
}

QString PlayerFilterChoice::GetAudioChoiceForSubtype(int32_t* type, int n, bool pcmAsLpcm, const GUID& subtype) {
  const int32_t t = AudioTypeOfSubtype(subtype, pcmAsLpcm);
  if (type) *type = t;
  FormatKey key;
  return AudioKeyForType(t, &key) ? GetChoice(key, n) : QString();
}

bool PlayerFilterChoice::HasSplitterCandidates(int32_t kind, int32_t subKind) {
  FormatKey key;
  // The order of the test matters: key is set only if the lookup succeeds, and otherwise
  // CandidateCount is not reached. One entry gives false, two give true.
  return !SplitterKeyForKind(kind, subKind, &key) || CandidateCount(key) > 1;
}

bool PlayerFilterChoice::HasVideoCandidates(int32_t type) {
  FormatKey key;
  return !VideoKeyForType(type, &key) || CandidateCount(key) > 1;
}

bool PlayerFilterChoice::HasAudioCandidates(int32_t type) {
  FormatKey key;
  return !AudioKeyForType(type, &key) || CandidateCount(key) > 1;
}

ManualLinkFilterChoice::ManualLinkFilterChoice(int32_t choiceId) : link_(choiceId) {}

void ManualLinkFilterChoice::SetList(FormatKey key, std::vector<QString> entries, int chosen) {
  const int i = Index(key);
  // A key outside the range is ignored and leaves the lists as they were.
  if (i < 0) return;
  link_.AssignList(i, QStringList(entries.begin(), entries.end()), chosen);
}

QString ManualLinkFilterChoice::GetChoice(FormatKey key, int n) {
  const int i = Index(key);
  // An invalid key yields an empty string without consulting the link.
  return i < 0 ? QString() : ChoiceText(link_.Candidates(i), link_.Chosen(i), n);
}

int32_t ManualLinkFilterChoice::CandidateCount(FormatKey key) {
  return static_cast<int32_t>(link_.Candidates(Index(key)).size());
}

QString ManualLinkFilterChoice::GetSplitterChoiceForFile(const QString& path, int n) {
  return link_.GetSplitterChoiceForFile(path, n);
}

PinInfoGraphView PinInfoViewOf(SDXMediaPlayClass& player) {
  PinInfoGraphView v;
  v.graph = player.Graph;
  v.splitter = player.Splitter;
  v.videoRenderer = player.VideoRenderer;
  v.audioRenderer = player.AudioRenderer;
  return v;
}

QStringList AudioRendererDeviceNames() {
  QStringList names;
  for (const AudioRendererDevice& d : EnumAudioRendererDevices()) names << d.friendlyName;
  return names;
}

}  // namespace orv
