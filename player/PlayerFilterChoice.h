#pragma once
// What the player asks of the per-format filter choice: which splitter,
// video decoder and audio decoder to try for a file or a stream subtype, the
// next alternative when one fails, and whether a format has any candidate at
// all. The Filter tab's full choice object (lists filled from the installed
// filters and kept in the settings store) implements the same interface; the
// plain list choice below answers from lists its owner fills, and a fresh one
// answers as a choice object that was never filled: nothing chosen, no
// candidates.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "platform/Com.h"

namespace orv {

// The 35 format keys in their fixed order.
enum class FormatKey : int {
  SplitterAVI, SplitterMPEG1, SplitterMPEG2PS, SplitterMPEG2TS, SplitterBDAV, SplitterMP4, SplitterMOV,
  SplitterMKV, SplitterWebM, SplitterASF, SplitterFLV, SplitterRM, SplitterOGG, SplitterAudio,
  VideoH265, VideoH264, VideoVP9, VideoXVID, VideoDIVX, VideoVC1, VideoWMV, VideoMPEG1, VideoMPEG2,
  VideoMJPEG, VideoRealV,
  AudioAC3, AudioDTS, AudioMP3, AudioMP12, AudioAAC, AudioWMA, AudioLPCM, AudioVorbis, AudioOpus, AudioFLAC,
  Count
};
inline constexpr int kFormatKeyCount = static_cast<int>(FormatKey::Count);

// The value name of a key ("SplitterAVI", ...).
const char* FormatKeyName(FormatKey key);

// Splitter key of a container kind and sub-kind; false when the kind has none.
bool SplitterKeyForKind(int32_t kind, int32_t subKind, FormatKey* key);
// Key of a video type code (1..11) or an audio type code (901..910).
bool VideoKeyForType(int32_t type, FormatKey* key);
bool AudioKeyForType(int32_t type, FormatKey* key);

// Video type code of a subtype GUID (-1 when none).
int32_t VideoTypeOfSubtype(const GUID& subtype);
// Audio type code of a subtype GUID (-1 when none); pcmAsLpcm makes plain PCM 907.
int32_t AudioTypeOfSubtype(const GUID& subtype, bool pcmAsLpcm);

// The literal that marks "let the graph decide" in every list.
inline constexpr const char* kDirectShowDefault = "DirectShow Default";

class PlayerFilterChoice {
 public:
  virtual ~PlayerFilterChoice() = default;
  // CLSID text of the n-th choice (0 the chosen one, n >= 1 the n-th other
  // entry); "" for "DirectShow Default", an unknown kind or no further entry.
  virtual QString GetSplitterChoiceForFile(const QString& path, int n) = 0;
  virtual QString GetChoice(FormatKey key, int n) = 0;
  virtual int32_t CandidateCount(FormatKey key) = 0;

  QString GetVideoChoice(FormatKey key, int n) { return GetChoice(key, n); }
  QString GetVideoChoiceForSubtype(int32_t* type, int n, const GUID& subtype);
  QString GetAudioChoiceForSubtype(int32_t* type, int n, bool pcmAsLpcm, const GUID& subtype);
  // False only when the kind's key exists and holds at most one entry.
  bool HasSplitterCandidates(int32_t kind, int32_t subKind);
  bool HasVideoCandidates(int32_t type);
  bool HasAudioCandidates(int32_t type);
};

// The choice rule over lists the owner fills: entry i of a list is a CLSID
// text, the last entry normally "DirectShow Default".
class ListFilterChoice : public PlayerFilterChoice {
 public:
  ListFilterChoice();
  void SetList(FormatKey key, std::vector<QString> entries, int chosen);
  QString GetSplitterChoiceForFile(const QString& path, int n) override;
  QString GetChoice(FormatKey key, int n) override;
  int32_t CandidateCount(FormatKey key) override;
  // How many times the file's container was detected (once per new path).
  int DetectCount() const { return detectCount_; }

 private:
  std::array<std::vector<QString>, kFormatKeyCount> lists_;
  std::array<int, kFormatKeyCount> chosen_{};
  QString cachedFile_;
  int32_t cachedKind_ = -1;
  int32_t cachedSubKind_ = -1;
  int detectCount_ = 0;
};

}  // namespace orv
