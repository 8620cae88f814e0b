#pragma once
// What the player asks of the per-format filter choice: which splitter,
// video decoder and audio decoder to try for a file or a stream subtype, the
// next alternative when one fails, and whether a format has any candidate at
// all. Every player answers from a filter-choice object (id 1) whose lists the
// Filter tab fills from the installed filters and keeps in the settings store;
// the preview window's player shares the main player's object.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "filters/FilterChoice.h"
#include "filters/FilterMenus.h"
#include "filters/PinInfoWin.h"
#include "platform/Com.h"

namespace orv {

// The 35 format keys in their fixed order (the filter choice's list indexes).
enum class FormatKey : int {
  SplitterAVI, SplitterMPEG1, SplitterMPEG2PS, SplitterMPEG2TS, SplitterBDAV, SplitterMP4, SplitterMOV,
  SplitterMKV, SplitterWebM, SplitterASF, SplitterFLV, SplitterRM, SplitterOGG, SplitterAudio,
  VideoH265, VideoH264, VideoVP9, VideoXVID, VideoDIVX, VideoVC1, VideoWMV, VideoMPEG1, VideoMPEG2,
  VideoMJPEG, VideoRealV,
  AudioAC3, AudioDTS, AudioMP3, AudioMP12, AudioAAC, AudioWMA, AudioLPCM, AudioVorbis, AudioOpus, AudioFLAC,
  Count
};
static_assert(static_cast<int>(FormatKey::Count) == kFormatKeyCount);

// Splitter key of a container kind and sub-kind; false when the kind has none.
bool SplitterKeyForKind(int32_t kind, int32_t subKind, FormatKey* key);
// Key of a video type code (1..11) or an audio type code (901..910).
bool VideoKeyForType(int32_t type, FormatKey* key);
bool AudioKeyForType(int32_t type, FormatKey* key);

class PlayerFilterChoice {
 public:
  virtual ~PlayerFilterChoice() = default;
  // CLSID text of the n-th choice (0 the chosen one, n >= 1 the n-th other
  // entry); "" for "DirectShow Default", an unknown kind or no further entry.
  virtual QString GetSplitterChoiceForFile(const QString& path, int n) = 0;
  virtual QString GetChoice(FormatKey key, int n) = 0;
  virtual int32_t CandidateCount(FormatKey key) = 0;
  // The filter-choice object behind the answers (the Filter tab's lists and
  // store); null for a choice that has none.
  virtual SDXFilterManualLinkClass* Link() { return nullptr; }

  QString GetVideoChoice(FormatKey key, int n) { return GetChoice(key, n); }
  QString GetVideoChoiceForSubtype(int32_t* type, int n, const GUID& subtype);
  QString GetAudioChoiceForSubtype(int32_t* type, int n, bool pcmAsLpcm, const GUID& subtype);
  // False only when the kind's key exists and holds at most one entry.
  bool HasSplitterCandidates(int32_t kind, int32_t subKind);
  bool HasVideoCandidates(int32_t type);
  bool HasAudioCandidates(int32_t type);
};

// The player's filter choice: the answers of an SDXFilterManualLinkClass.
class ManualLinkFilterChoice : public PlayerFilterChoice {
 public:
  explicit ManualLinkFilterChoice(int32_t choiceId = 1);
  SDXFilterManualLinkClass* Link() override { return &link_; }
  // Sets a key's list and chosen index directly (the store is not touched),
  // for owners that fill lists themselves.
  void SetList(FormatKey key, std::vector<QString> entries, int chosen);
  QString GetSplitterChoiceForFile(const QString& path, int n) override;
  QString GetChoice(FormatKey key, int n) override;
  int32_t CandidateCount(FormatKey key) override;

 private:
  SDXFilterManualLinkClass link_;
};
using ListFilterChoice = ManualLinkFilterChoice;

class SDXMediaPlayClass;

// What the pin information window needs of a player: its graph, splitter and
// renderers.
PinInfoGraphView PinInfoViewOf(SDXMediaPlayClass& player);
// The names of the audio output devices in the order the player's audio
// renderer takes device number i (item i of the Filter tab's device combo).
QStringList AudioRendererDeviceNames();

}  // namespace orv
