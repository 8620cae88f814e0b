#pragma once
// The per-format filter choice: for each of 35 format keys (a splitter per
// container family, a video decoder per video codec family, an audio decoder
// per audio codec family) a candidate list of CLSID texts and the index of the
// chosen entry, stored per user in the settings store and shared by every
// running copy of the program through a change stamp.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "filters/FilterCandidates.h"
#include "platform/Com.h"

class QComboBox;
class QWidget;

namespace orv {

class IBaseFilter;

enum class FilterGroup { Splitter, Video, Audio };

struct FormatKeyInfo {
  const char* name;  // value name in the settings store
  FilterGroup group;
  int32_t code;      // video or audio type code; 0 for splitters
};

inline constexpr int kFormatKeyCount = 35;
inline constexpr int kFirstVideoKey = 14;
inline constexpr int kFirstAudioKey = 25;

// The 35 keys in their fixed order (the order of the lists and of the combos).
const std::array<FormatKeyInfo, kFormatKeyCount>& FormatKeys();

inline constexpr char kDirectShowDefault[] = "DirectShow Default";

// Video type codes.
enum VideoTypeCode : int32_t {
  kVideoTypeH264 = 1, kVideoTypeMpeg4 = 2, kVideoTypeDivx = 3, kVideoTypeVc1 = 4, kVideoTypeWmv = 5, kVideoTypeMpeg1 = 6,
  kVideoTypeMpeg2 = 7, kVideoTypeMjpeg = 8, kVideoTypeReal = 9, kVideoTypeH265 = 10, kVideoTypeVp9 = 11,
};
// Audio type codes.
enum AudioTypeCode : int32_t {
  kAudioTypeAc3 = 901, kAudioTypeDts = 902, kAudioTypeMp3 = 903, kAudioTypeMp12 = 904, kAudioTypeAac = 905,
  kAudioTypeWma = 906, kAudioTypeLpcm = 907, kAudioTypeVorbis = 908, kAudioTypeOpus = 909, kAudioTypeFlac = 910,
};

// The choice behind every query: n <= 0 the chosen entry, n >= 1 the n-th
// entry (in list order) other than the chosen one; empty for an index outside
// the list and for the "DirectShow Default" entry.
QString ChoiceText(const QStringList& list, int32_t chosen, int32_t n);

// The video type code of a subtype GUID, -1 when none.
int32_t VideoTypeOfSubtype(const GUID& subtype);
// The audio type code of a subtype GUID, -1 when none. pcmAsLpcm makes plain
// PCM (tag 1) count as LPCM.
int32_t AudioTypeOfSubtype(const GUID& subtype, bool pcmAsLpcm);

// The key index of a container kind and sub-kind; -1 when the kind has none.
int ListForMediaKind(int32_t kind, int32_t subKind);
// The key index of a video or audio type code; -1 when none.
int ListForVideoType(int32_t type);
int ListForAudioType(int32_t type);

// --- Filter registry lookups by CLSID text ------------------------------------
QString GetFilterNameFromClsid(const QString& clsidText);
// The module path as stored; empty when unknown. A filter built into the
// program answers the program's own file.
QString GetFilterFileFromClsid(const QString& clsidText);
// Registered with a module file that exists (built-in filters count as installed).
bool IsFilterInstalled(const QString& clsidText);

inline constexpr char kLavSplitterClsid[] = "{171252A0-8820-4AFE-9DF8-5C92B2D66B04}";
inline constexpr char kLavVideoClsid[] = "{EE30215D-164F-4A92-A4EB-9D4C13390F9F}";
inline constexpr char kLavAudioClsid[] = "{E8E73B6B-4CB3-44A4-BE99-4F7BCB96E491}";
inline constexpr char kHaaliSplitterClsid[] = "{564FD788-86C9-4444-971E-CC4A243DA150}";
inline constexpr char kSubtitleFilterClsid[] = "{9852A670-F845-491B-9BE6-EBD841B8A613}";

class SDXFilterManualLinkClass {
 public:
  explicit SDXFilterManualLinkClass(int32_t choiceId = 1);

  // The settings key path ("Software\Kestrune\Common\Filter1\").
  QString KeyPath() const;

  // --- Update cycle: IsChangedElsewhere, BeginUpdate, the fills, EndUpdate ---
  bool IsChangedElsewhere() const;
  void BeginUpdate();
  void EndUpdate();
  void Invalidate() { ChangeCode = -9999; }
  // Sets the installed flags of the known outside filters and the generation
  // of the Windows Media Video decoder object; registers the GStreamer
  // demuxers and decoders the system holds. Other programs' settings are
  // left alone.
  void DetectInstalledFilters();
  // Inside an update: rebuilds the key's candidates (names and class ids) and
  // restores its choice; outside one it changes nothing and answers false.
  bool FillList(int list);

  // --- The Filter tab's combos (each fill detaches the combo's change
  // signals while it works) ---
  // A list of another group, or a fill outside an update, leaves the combo
  // and the list as they are.
  void FillSplitterCombo(QComboBox* combo, int list);
  void FillVideoCombo(QComboBox* combo, int list);
  void FillAudioCombo(QComboBox* combo, int list);
  // Takes the combo's selection as the key's choice and stamps the change.
  void SaveChoice(QComboBox* combo, int list);
  // Selects entry 0 with the change signals detached and stores it; a combo
  // that cannot select it stores nothing.
  void ResetCombo(QComboBox* combo, int list);

  // Replaces a key's candidates (the last entry should be "DirectShow
  // Default") and restores the stored choice: a stored entry found (letter case
  // ignored) is chosen; an empty stored value or a forced group chooses and
  // stores entry 0; a stored entry that is no longer a candidate chooses entry
  // 0 without rewriting the store.
  void SetCandidates(int list, const QStringList& candidates);
  const QStringList& Candidates(int list) const;
  // Sets a key's list and chosen index as given, without the store.
  void AssignList(int list, const QStringList& candidates, int32_t chosen);
  int32_t Chosen(int list) const;

  // --- Choices made by the user ---
  // Takes item `index` of the key's list as its choice and stamps the change.
  void SaveChoice(int list, int index);

  // --- Queries of the graph building ---
  QString GetSplitterChoice(int list, int32_t n) const;
  QString GetVideoChoice(int list, int32_t n) const;
  QString GetAudioChoice(int list, int32_t n) const;
  QString GetSplitterChoiceForFile(const QString& path, int32_t n);
  QString GetVideoChoiceForSubtype(int32_t* type, int32_t n, const GUID& subtype) const;
  QString GetAudioChoiceForSubtype(int32_t* type, int32_t n, bool pcmAsLpcm, const GUID& subtype) const;
  bool HasSplitterCandidates(int32_t kind, int32_t subKind) const;
  bool HasVideoCandidates(int32_t type) const;
  bool HasAudioCandidates(int32_t type) const;

  QString GetSubtitleFilter() const { return QString::fromLatin1(kSubtitleFilterClsid); }
  bool IsDirectVobSubInstalled() const { return IsFilterInstalled(GetSubtitleFilter()); }
  bool IsLavFilterMissing() const;
  bool IsLavFilterMissing2() const { return IsLavFilterMissing(); }
  // Whether the filter (or, without one, the filter of the class id text) has
  // property pages; with `show` the property frame opens at 30, 30 over the
  // owner, titled `caption` or the registered name, and the call returns when
  // it is closed.
  static bool ShowFilterPropertyPages(IBaseFilter* filter, QString* caption, QWidget* owner, bool show,
                                      const QString& clsidText);

  // How often the container kind was read from a file (for tests of the cache).
  int ContainerReads() const { return containerReads_; }

  // Store access: a missing or unreadable integer reads -1, a string "".
  int32_t ReadInt(const QString& name) const;
  QString ReadText(const QString& name) const;
  void WriteInt(const QString& name, int32_t value) const;
  void WriteText(const QString& name, const QString& value) const;

  int32_t ChangeCode = -9999;
  int32_t ChoiceId;
  int32_t RecmdFlags = 0;
  bool ForceSplitters = false, ForceVideo = false, ForceAudio = false;
  bool LavSplitterInstalled = false, LavVideoInstalled = false, LavAudioInstalled = false,
       HaaliInstalled = false;
  InstalledOutsideFilters Installed;
  int32_t WmvDmoGeneration = 0;
  bool Win8OrLater = true;

 private:
  QString Choice(int list, FilterGroup group, int32_t n) const;
  bool HasCandidates(int list) const;
  bool ForcedGroup(int list) const;
  void FillCombo(QComboBox* combo, int list, FilterGroup group);

  bool updating_ = false;
  std::array<QStringList, kFormatKeyCount> names_;

  std::array<int32_t, kFormatKeyCount> chosen_{};
  std::array<QStringList, kFormatKeyCount> candidates_;
  // The container kind of the last file, keyed by path, size and modification
  // time so that a file replaced under the same name is read again.
  QString cachedFile_;
  int64_t cachedSize_ = -1;
  int64_t cachedMtime_ = 0;
  int32_t cachedKind_ = -1;
  int32_t cachedSubKind_ = -1;
  int containerReads_ = 0;
};

}  // namespace orv
