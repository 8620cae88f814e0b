/*
 * Turns a media file or a subtype GUID into one of the 35 format keys and answers the class id of
 * the filter selected for that key. A container kind, FourCC, wave tag or whole GUID yields a list
 * index, and the index picks a candidate list and its chosen entry. The lists are filled between
 * BeginUpdate, which decides the groups whose stored choices are to be reset, and EndUpdate, which
 * publishes a change stamp and clears those decisions. Choices and stamp live in the per-user
 * settings store, while queries read the lists in memory, so a key that has not been filled
 * answers an empty text.
 */
#include "filters/FilterChoice.h"

#include <QFileInfo>
#include <algorithm>
#include <cctype>

#include "filters/FileVersionInfo.h"
#include "mediainfo/ContainerDetect.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/gst/GstElementFilters.h"

namespace orv {

namespace {

constexpr FilterGroup S = FilterGroup::Splitter;
constexpr FilterGroup V = FilterGroup::Video;
constexpr FilterGroup A = FilterGroup::Audio;

// The position of a row is its list index, and other code relies on it: ListForMediaKind returns
// literal positions (5 is SplitterMP4), and kFirstVideoKey (14) and kFirstAudioKey (25) mark where
// the groups begin. Moving or inserting a row means changing those as well. The names are the
// value names under which choices are stored, so renaming one loses the users' stored choice for
// that key.
const std::array<FormatKeyInfo, kFormatKeyCount> kKeys{{
    {"SplitterAVI", S, 0},    {"SplitterMPEG1", S, 0}, {"SplitterMPEG2PS", S, 0}, {"SplitterMPEG2TS", S, 0},
    {"SplitterBDAV", S, 0},   {"SplitterMP4", S, 0},   {"SplitterMOV", S, 0},     {"SplitterMKV", S, 0},
    {"SplitterWebM", S, 0},   {"SplitterASF", S, 0},   {"SplitterFLV", S, 0},     {"SplitterRM", S, 0},
    {"SplitterOGG", S, 0},    {"SplitterAudio", S, 0}, {"VideoH265", V, 10},      {"VideoH264", V, 1},
    {"VideoVP9", V, 11},      {"VideoXVID", V, 2},     {"VideoDIVX", V, 3},       {"VideoVC1", V, 4},
    {"VideoWMV", V, 5},       {"VideoMPEG1", V, 6},    {"VideoMPEG2", V, 7},      {"VideoMJPEG", V, 8},
    {"VideoRealV", V, 9},     {"AudioAC3", A, 901},    {"AudioDTS", A, 902},      {"AudioMP3", A, 903},
    {"AudioMP12", A, 904},    {"AudioAAC", A, 905},    {"AudioWMA", A, 906},      {"AudioLPCM", A, 907},
    {"AudioVorbis", A, 908},  {"AudioOpus", A, 909},   {"AudioFLAC", A, 910},
}};

// Compares everything except Data1, the field that carries the code. Wave format tags share this
// GUID base, which is why AudioTypeOfSubtype can use the same test before it reads Data1 as a tag.
bool IsFourCCSubtype(const GUID& g) {
  const GUID base = FourCCGuid(0);
  return g.Data2 == base.Data2 && g.Data3 == base.Data3 && std::equal(g.Data4, g.Data4 + 8, base.Data4);
}

// The FourCC of a subtype in memory order with a-z folded to upper case;
// blanks stay ("DVC " and "DVR ").
std::string UpperFourCC(uint32_t v) {
  std::string s(4, ' ');
  // The lowest byte comes first: 0x34363268 gives 'h', '2', '6', '4' and so "H264".
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((v >> (8 * i)) & 0xFF);
    s[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return s;
}

struct FourCCGroup {
  int32_t type;
  const char* codes;  // four characters each, no separator
};

// Each string must stay a multiple of four characters long, with short codes padded by a blank,
// because the lookup steps by four; one dropped character would shift every code after it. Codes
// are written in upper case since the searched code is folded first. The type numbers are those in
// the code column of kKeys.
const FourCCGroup kVideoFourCCs[] = {
    {1, "AVC1CCV1DAVCGAVCH264INMCQ264SMV2UMSVV264VSSHX264"},
    {2, "3IV23IVX4000AP41BLZ0CDV5CDVCCDVHCOL0COL1DCODDIGIDMK2DREXDV25DV50DVC DVCSDVH1DVHDDVISDVSDDVSLDVX3"
        "DXGMEM4AEPHVFFDSFMP4FVFWGEOVGEOXHDX4M4CCM4S2M4T3MP41MP42MP43MP4SMP4VMPG3MPG4MVXMPDVCPLV1PM4V"
        "QMP4RMP4SEDGSIPPSL25SLDVSM4VSMP4SN40ULDXUMP4VIDMVSPXWAWVWV1FXVIDXVIXZMP4"},
    {3, "DIV1DIV2DIV3DIV4DIV5DIV6DIVXDX50"},
    {4, "WMVAWVC1"},
    {5, "GXVEMSS1MSS2WMV1WMV2WMV3WMVPWVP2"},
    {6, "BW10MPG1PIM1VCR2XMPG"},
    {7, "DVR EM2VLMP2M701MMESMPEGMPG2MPGVPIM2SLIF"},
    {8, "ACDVAVI1AVI2CJPGDMB1IJLVIJPGJPEGJPGLLJPGMJLSMJPAMJPGMMJPMTSJMVJPQIVGSLMJZJPG"},
    {9, "RV10RV20RV30RV40"},
    {10, "H265HEV1HEVCHVC1X265"},
    {11, "VP80VP90"},
};

// Data4 is a plain array and cannot be initialised from a std::array, so the last eight bytes are
// copied in separately.
GUID G(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
  GUID g{d1, d2, d3, {}};
  std::copy(d4.begin(), d4.end(), g.Data4);
  return g;
}
const std::array<uint8_t, 8> kMsTail{0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};
const std::array<uint8_t, 8> kMpeg2Tail{0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA};

struct GuidType {
  GUID guid;
  int32_t type;
};

// Subtypes that are recognised by the complete GUID because they do not follow the FourCC pattern.
std::vector<GuidType> VideoWholeGuids() {
  return {{G(0xE436EB80, 0x524F, 0x11CE, kMsTail), 6},
          {G(0xE436EB81, 0x524F, 0x11CE, kMsTail), 6},
          {G(0xE436EB86, 0x524F, 0x11CE, kMsTail), 6},
          {G(0xE06D8026, 0xDB46, 0x11CF, kMpeg2Tail), 7},
          {G(0xD979F77B, 0xDBEA, 0x4BF6, {0x9D, 0x6D, 0x1D, 0x7E, 0x57, 0xFB, 0xAD, 0x53}), 4},
          {G(0x8D2D71CB, 0x243F, 0x45E3, {0xB2, 0xD8, 0x5F, 0xD7, 0x96, 0x7E, 0xC0, 0x9B}), 1}};
}

// Kept apart from the video table because some GUIDs occur in both: 0xE436EB80 and 0xE436EB81 mean
// type 6 when a video pin is asked about and 904 when an audio pin is.
std::vector<GuidType> AudioWholeGuids() {
  return {{G(0xE06D802C, 0xDB46, 0x11CF, kMpeg2Tail), 901},
          {G(0xA7FB87AF, 0x2D02, 0x42FB, {0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD}), 901},
          {G(0xEB27CEC4, 0x163E, 0x4CA3, {0x8B, 0x74, 0x8E, 0x25, 0xF9, 0x1B, 0x51, 0x7E}), 901},
          {G(0xE06D8033, 0xDB46, 0x11CF, kMpeg2Tail), 902},
          {G(0xA2E58EB7, 0x0FA9, 0x48BB, {0xA4, 0x0C, 0xFA, 0x0E, 0x15, 0x6D, 0x06, 0x45}), 902},
          {G(0xE436EB80, 0x524F, 0x11CE, kMsTail), 904},
          {G(0xE436EB81, 0x524F, 0x11CE, kMsTail), 904},
          {G(0xE436EB87, 0x524F, 0x11CE, kMsTail), 904},
          {G(0xE06D802B, 0xDB46, 0x11CF, kMpeg2Tail), 904},
          {G(0xE06D8032, 0xDB46, 0x11CF, kMpeg2Tail), 907},
          {G(0x949F97FD, 0x56F6, 0x4527, {0xB4, 0xAE, 0xDD, 0xEB, 0x37, 0x5A, 0xB8, 0x0F}), 907},
          {G(0xA23EB7FC, 0x510B, 0x466F, {0x9F, 0xBF, 0x5F, 0x87, 0x8F, 0x69, 0x34, 0x7C}), 907},
          {G(0xCDDCA2D5, 0x6D75, 0x4F98, {0x84, 0x0E, 0x73, 0x7B, 0xED, 0xD5, 0xC6, 0x3B}), 908},
          {G(0x8A0566AC, 0x42B3, 0x4AD9, {0xAC, 0xA3, 0x93, 0xB9, 0x06, 0xDD, 0xF9, 0x8A}), 908},
          {G(0x8D2FD10B, 0x5841, 0x4A6B, {0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9}), 908},
          {G(0x1541C5C0, 0xCDDF, 0x477D, {0xBC, 0x0A, 0x86, 0xF8, 0xAE, 0x7F, 0x83, 0x54}), 910}};
}

// Empty text, text that does not parse and the null GUID all count as no class id. Use `out` only
// after a true answer.
bool ClsidFromText(const QString& text, CLSID* out) {
  return !text.isEmpty() && GuidFromString(text.toStdString(), out) && *out != GUID_NULL;
}

}  // namespace

const std::array<FormatKeyInfo, kFormatKeyCount>& FormatKeys() { return kKeys; }

// With the list A, B, C, "DirectShow Default" and chosen = 1, n = 0 gives B, n = 1 gives A, n = 2
// gives C, and n = 3 lands on the default entry and gives an empty text. An empty answer therefore
// does not prove that no other filter is left: when the default entry is the chosen one, n = 0 is
// empty while n = 1 still gives A.
QString ChoiceText(const QStringList& list, int32_t chosen, int32_t n) {
  int32_t index = chosen;
  if (n >= 1) {
    // Starting from -1 makes an n beyond the remaining entries fall into the range check below.
    // With chosen = -1 nothing is skipped, so n = 1 is entry 0.
    index = -1;
    int32_t seen = 0;
    for (int32_t i = 0; i < list.size(); ++i) {
      if (i == chosen) continue;
      if (++seen == n) {
        index = i;
        break;
      }
    }
  }
  if (index < 0 || index >= list.size()) return {};
  const QString& entry = list.at(index);
  // The default entry stands for no particular filter, so callers get an empty text rather than
  // something they would try to parse as a class id.
  if (entry.contains(QLatin1String(kDirectShowDefault))) return {};
  return entry;
}

int32_t VideoTypeOfSubtype(const GUID& subtype) {
  int32_t type = -1;
  if (IsFourCCSubtype(subtype)) {
    const std::string cc = UpperFourCC(subtype.Data1);
    for (const FourCCGroup& group : kVideoFourCCs) {
      const std::string codes = group.codes;
      // Compares at multiples of four only, so that a code spanning two neighbours, such as "C1CC"
      // inside "AVC1CCV1", is not found.
      for (size_t i = 0; i + 4 <= codes.size(); i += 4)
        if (codes.compare(i, 4, cc) == 0) type = group.type;
    }
  }
  for (const GuidType& g : VideoWholeGuids())
    if (g.guid == subtype) type = g.type;
  return type;
}

// Unlike the video lookup, the tag is compared as it stands, without folding letter case, so
// 'ADTS' and 'OPUS' match in upper case only. Tag 1 without pcmAsLpcm stays at -1, and so the
// stream has no audio key.
int32_t AudioTypeOfSubtype(const GUID& subtype, bool pcmAsLpcm) {
  int32_t type = -1;
  if (IsFourCCSubtype(subtype)) {
    const uint32_t tag = subtype.Data1;
    switch (tag) {
      case 0x0001: if (pcmAsLpcm) type = 907; break;
      case 0x0008: case 0x2001: type = 902; break;
      case 0x0050: type = 904; break;
      case 0x0055: type = 903; break;
      case 0x00FF: case 0x01FF: case 0x1600: case 0x1601: case 0x1610: case 0xAAC0: type = 905; break;
      case 0x0160: case 0x0161: case 0x0162: case 0x0164: type = 906; break;
      case 0x0240: case 0x0241: case 0x2000: case 0xEAC3: type = 901; break;
      case 0xF1AC: type = 910; break;
      default:
        if (tag == MakeFourCC('A', 'D', 'T', 'S')) type = 905;
        else if (tag == MakeFourCC('O', 'P', 'U', 'S')) type = 909;
        break;
    }
  }
  for (const GuidType& g : AudioWholeGuids())
    if (g.guid == subtype) type = g.type;
  return type;
}

// The results are positions in kKeys. Four container families are split by sub-kind into two keys
// each, for example ISO media into 5 (SplitterMP4) and 6 (SplitterMOV); wave and elementary audio
// files share 13.
int ListForMediaKind(int32_t kind, int32_t subKind) {
  switch (kind) {
    case kDetectAvi: return 0;
    case kDetectMpegPs: return IsMpeg1ProgramStream(subKind) ? 1 : 2;
    case kDetectMpegTs: return IsBdavM2ts(subKind) ? 4 : 3;
    case kDetectIsoMedia: return IsMp4Brand(subKind) ? 5 : 6;
    case kDetectMatroska: return IsWebM(subKind) ? 8 : 7;
    case kDetectAsf: return 9;
    case kDetectFlv: return 10;
    case kDetectRealMedia: return 11;
    case kDetectOgg: return 12;
    case kDetectWave:
    case kDetectElementaryAudio: return 13;
    default: return -1;
  }
}

// The search covers the video rows alone, so the code 0 of the splitter rows cannot match. The -1
// of an unrecognised subtype matches no row either and passes through as -1.
int ListForVideoType(int32_t type) {
  for (int i = kFirstVideoKey; i < kFirstAudioKey; ++i)
    if (kKeys[i].code == type) return i;
  return -1;
}

int ListForAudioType(int32_t type) {
  for (int i = kFirstAudioKey; i < kFormatKeyCount; ++i)
    if (kKeys[i].code == type) return i;
  return -1;
}

QString GetFilterNameFromClsid(const QString& clsidText) {
  CLSID clsid;
  return ClsidFromText(clsidText, &clsid) ? FilterDisplayName(clsid) : QString();
}

QString GetFilterFileFromClsid(const QString& clsidText) {
  CLSID clsid;
  if (!ClsidFromText(clsidText, &clsid)) return {};
  const std::optional<FilterRecord> rec = FindFilter(clsid);
  if (!rec) return {};
  // A built-in filter has no module file of its own, so the link /proc/self/exe is resolved to the
  // path of the running program.
  if (rec->file.isEmpty() && rec->builtIn) return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  return rec->file;
}

bool IsFilterInstalled(const QString& clsidText) {
  CLSID clsid;
  // The argument is a CLSID here, which selects the registry's overload and not this function
  // again.
  return ClsidFromText(clsidText, &clsid) && orv::IsFilterInstalled(clsid);
}

// --- SDXFilterManualLinkClass ---------------------------------------------------

SDXFilterManualLinkClass::SDXFilterManualLinkClass(int32_t choiceId) : ChoiceId(choiceId) {}

QString SDXFilterManualLinkClass::KeyPath() const {
  return QStringLiteral("Software\\Kestrune\\Common\\Filter%1\\").arg(ChoiceId);
}

// The result -1 also means that all bits are set when the value is used as flags; BeginUpdate
// depends on knowing this.
int32_t SDXFilterManualLinkClass::ReadInt(const QString& name) const {
  SettingsKey key;
  uint32_t v = 0;
  if (!key.Open(SettingsRoot::CurrentUser, KeyPath(), true) || !key.ReadDword(name, &v)) return -1;
  return static_cast<int32_t>(v);
}

QString SDXFilterManualLinkClass::ReadText(const QString& name) const {
  SettingsKey key;
  QString s;
  if (!key.Open(SettingsRoot::CurrentUser, KeyPath(), true) || !key.ReadString(name, &s)) return {};
  return s;
}

void SDXFilterManualLinkClass::WriteInt(const QString& name, int32_t value) const {
  SettingsKey key;
  if (key.Open(SettingsRoot::CurrentUser, KeyPath(), true)) key.WriteDword(name, static_cast<uint32_t>(value));
}

void SDXFilterManualLinkClass::WriteText(const QString& name, const QString& value) const {
  SettingsKey key;
  if (key.Open(SettingsRoot::CurrentUser, KeyPath(), true)) key.WriteString(name, value);
}

// ChangeCode starts at -9999 and Invalidate puts it back there, so a fresh or invalidated object
// normally reports a change and gets filled. When no stamp is stored, EndUpdate leaves -1 in
// ChangeCode, and the -1 read here then counts as unchanged.
bool SDXFilterManualLinkClass::IsChangedElsewhere() const {
  return ReadInt(QStringLiteral("LastChangeCode")) != ChangeCode;
}

namespace {

// Switches every format of a filter's own list on: opens (creating when
// missing) its key of the per-user store and writes 1 under each name in
// order, stopping at the first write that fails.
void EnableFormats(bool installed, const char* key, std::initializer_list<const char*> names) {
  // Leaving before the key is opened avoids creating settings for a filter that is not there.
  if (!installed) return;
  SettingsKey k;
  if (!k.Open(SettingsRoot::CurrentUser, QLatin1String(key), true)) return;
  for (const char* name : names)
    if (!k.WriteDword(QLatin1String(name), 1)) return;
}

// Formats not named in these three lists keep whatever setting the user has for them.
void EnableLavSplitterFormats(bool installed) {
  EnableFormats(installed, "Software\\LAV\\Splitter\\Formats",
                {"asf", "avi", "mpeg", "mpegts", "mp4", "matroska", "ogg", "rm", "flv"});
}
void EnableLavVideoFormats(bool installed) {
  EnableFormats(installed, "Software\\LAV\\Video\\Formats",
                {"hevc", "h264", "vc1", "mpeg1", "mpeg2", "mpeg4", "msmpeg4", "wmv12", "wmv3", "rv12", "rv34", "mjpeg"});
}
void EnableLavAudioFormats(bool installed) {
  EnableFormats(installed, "Software\\LAV\\Audio\\Formats",
                {"ac3", "eac3", "dca", "mp2", "mp3", "aac", "wma", "wmapro", "wmalossless", "lpcm", "vorbis"});
}

}  // namespace

void SDXFilterManualLinkClass::DetectInstalledFilters() {
  // Must come before the lookups, so that the filters it registers can be found by them.
  RegisterGstElementFilters();
  auto installed = [](const char* clsid) { return IsFilterInstalled(QString::fromLatin1(clsid)); };
  Installed.lavSplitter = installed(kLavSplitterClsid);
  Installed.lavVideo = installed(kLavVideoClsid);
  Installed.lavAudio = installed(kLavAudioClsid);
  Installed.haali = installed(kHaaliSplitterClsid);
  Installed.nero = installed(kNeroMp4SplitterClsid);
  Installed.mpcOgg = installed(kMpcOggSplitterClsid);
  Installed.mpcReal = installed(kMpcRealSplitterClsid);
  Installed.wmvDmo = installed(kWmvDmoClsid);
  Installed.mpeg4sDmo = installed(kMpeg4sDmoClsid);
  Installed.wmaDmo = installed(kWmaDmoClsid);
  Installed.mp3Dmo = installed(kMp3DmoClsid);
  // Reset first, so a decoder that has gone, or whose file version cannot be read, leaves
  // generation 0 and not the value of an earlier detection.
  WmvDmoGeneration = 0;
  if (Installed.wmvDmo) {
    SFileVerIf ver;
    if (ver.Read(GetFilterFileFromClsid(QString::fromLatin1(kWmvDmoClsid))))
      WmvDmoGeneration = WmvDmoGenerationOf(ver.FileVersion, Win8OrLater);
  }
  // BuildCandidates receives just the Installed structure, so the generation has to be copied into
  // it before any list is filled.
  Installed.wmvDmoGeneration = WmvDmoGeneration;
  LavSplitterInstalled = Installed.lavSplitter;
  LavVideoInstalled = Installed.lavVideo;
  LavAudioInstalled = Installed.lavAudio;
  HaaliInstalled = Installed.haali;
  EnableLavSplitterFormats(Installed.lavSplitter);
  EnableLavVideoFormats(Installed.lavVideo);
  EnableLavAudioFormats(Installed.lavAudio);
}

// Compares the filters found now with those recorded at the last update. A group whose recommended
// filter has appeared or disappeared is forced, so that SetCandidates puts it back to entry 0;
// without that the old stored choice would stay in effect. The fills must follow this call,
// because they need both the detection and the force flags.
void SDXFilterManualLinkClass::BeginUpdate() {
  DetectInstalledFilters();
  updating_ = true;

  // A missing value reads -1, which has every bit set. On a first run the installed filters thus
  // change nothing, while absent ones clear their bits and force their group: with only the LAV
  // splitter present the flags become -15.
  RecmdFlags = ReadInt(QStringLiteral("RecmdFilterFlag"));
  const int32_t old = RecmdFlags;
  // Acts only when bit and installation disagree. From flags 3 with all three LAV filters now
  // installed and Haali absent, bit 4 is added, the flags become 7 and audio is forced. `force` is
  // set but not cleared here, so the two splitter filters, bits 1 and 8, can share one flag.
  auto apply = [this](int32_t bit, bool installed, bool& force) {
    const bool set = (RecmdFlags & bit) != 0;
    if (installed && !set) {
      RecmdFlags |= bit;
      force = true;
    } else if (!installed && set) {
      RecmdFlags &= ~bit;
      force = true;
    }
  };
  apply(1, LavSplitterInstalled, ForceSplitters);
  apply(2, LavVideoInstalled, ForceVideo);
  apply(4, LavAudioInstalled, ForceAudio);
  apply(8, HaaliInstalled, ForceSplitters);
  if (RecmdFlags != old) WriteInt(QStringLiteral("RecmdFilterFlag"), RecmdFlags);
}

// After a forced reset a new stamp is written, so other running copies see that the stored choices
// changed. Otherwise the stored stamp is adopted, which marks this object as up to date.
void SDXFilterManualLinkClass::EndUpdate() {
  if (ForceSplitters || ForceVideo || ForceAudio) {
    ChangeCode = static_cast<int32_t>(MonotonicMs32());
    WriteInt(QStringLiteral("LastChangeCode"), ChangeCode);
  } else {
    ChangeCode = ReadInt(QStringLiteral("LastChangeCode"));
  }
  // Cleared after the fills have used them; left set, they would overwrite the user's choice with
  // entry 0 at the next update.
  ForceSplitters = ForceVideo = ForceAudio = false;
  updating_ = false;
}

bool SDXFilterManualLinkClass::FillList(int list) {
  if (!updating_ || list < 0 || list >= kFormatKeyCount) return false;
  QStringList names, clsids;
  for (const FilterCandidate& c : BuildCandidates(list, Installed)) {
    names << c.name;
    clsids << c.clsid;
  }
  // The names go in before SetCandidates, which replaces them with class ids when their number
  // differs from that of the candidates.
  names_[list] = names;
  SetCandidates(list, clsids);
  return true;
}

// Indexes kKeys without a check, so the caller must have tested the range of `list`.
bool SDXFilterManualLinkClass::ForcedGroup(int list) const {
  switch (kKeys[list].group) {
    case FilterGroup::Splitter: return ForceSplitters;
    case FilterGroup::Video: return ForceVideo;
    case FilterGroup::Audio: return ForceAudio;
  }
  return false;
}

void SDXFilterManualLinkClass::SetCandidates(int list, const QStringList& candidates) {
  if (list < 0 || list >= kFormatKeyCount) return;
  // An empty list keeps -1 and leaves the store alone, so the stored choice survives until
  // candidates exist again.
  chosen_[list] = -1;
  candidates_[list] = candidates;
  // Lists given without names show their class ids.
  if (names_[list].size() != candidates.size()) names_[list] = candidates;
  if (candidates.isEmpty()) return;
  const QString name = QString::fromLatin1(kKeys[list].name);
  const QString stored = ReadText(name);
  if (ForcedGroup(list) || stored.isEmpty()) {
    chosen_[list] = 0;
    WriteText(name, candidates.first());
    return;
  }
  int found = -1;
  for (int i = 0; i < candidates.size() && found < 0; ++i)
    if (candidates.at(i).compare(stored, Qt::CaseInsensitive) == 0) found = i;
  // The stored text is not replaced when it is missing from the list, so a filter that is
  // installed again later is found and becomes the choice once more.
  chosen_[list] = found >= 0 ? found : 0;
}

// `chosen` is taken unchecked; an index outside the list makes the queries for the chosen entry
// answer an empty text.
void SDXFilterManualLinkClass::AssignList(int list, const QStringList& candidates, int32_t chosen) {
  if (list < 0 || list >= kFormatKeyCount) return;
  candidates_[list] = candidates;
  names_[list] = candidates;
  chosen_[list] = chosen;
}

const QStringList& SDXFilterManualLinkClass::Candidates(int list) const {
  // The function returns a reference, so the empty list has to outlive the call.
  static const QStringList empty;
  return (list >= 0 && list < kFormatKeyCount) ? candidates_[list] : empty;
}

int32_t SDXFilterManualLinkClass::Chosen(int list) const {
  return (list >= 0 && list < kFormatKeyCount) ? chosen_[list] : -1;
}

void SDXFilterManualLinkClass::SaveChoice(int list, int index) {
  if (list < 0 || list >= kFormatKeyCount) return;
  if (index >= 0 && index < candidates_[list].size()) {
    chosen_[list] = index;
    WriteText(QString::fromLatin1(kKeys[list].name), candidates_[list].at(index));
  }
  // Taking the new stamp into ChangeCode as well keeps this object from treating its own change as
  // one made elsewhere. The stamp is renewed even when the index was outside the list and the
  // choice stayed as it was.
  ChangeCode = static_cast<int32_t>(MonotonicMs32());
  WriteInt(QStringLiteral("LastChangeCode"), ChangeCode);
}

// The group test keeps a decoder from being handed out as a splitter: GetVideoChoice(5, 0) is
// empty because key 5 is SplitterMP4.
QString SDXFilterManualLinkClass::Choice(int list, FilterGroup group, int32_t n) const {
  if (list < 0 || list >= kFormatKeyCount || kKeys[list].group != group) return {};
  return ChoiceText(candidates_[list], chosen_[list], n);
}

QString SDXFilterManualLinkClass::GetSplitterChoice(int list, int32_t n) const {
  return Choice(list, FilterGroup::Splitter, n);
}
QString SDXFilterManualLinkClass::GetVideoChoice(int list, int32_t n) const {
  return Choice(list, FilterGroup::Video, n);
}
QString SDXFilterManualLinkClass::GetAudioChoice(int list, int32_t n) const {
  return Choice(list, FilterGroup::Audio, n);
}

QString SDXFilterManualLinkClass::GetSplitterChoiceForFile(const QString& path, int32_t n) {
  const QFileInfo info(path);
  // A missing file is recorded as size -1 and time 0, so repeated queries for it use the cached
  // result, and the file is examined once it appears.
  const int64_t size = info.exists() ? info.size() : -1;
  const int64_t mtime = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
  if (path != cachedFile_ || size != cachedSize_ || mtime != cachedMtime_) {
    cachedFile_ = path;
    cachedSize_ = size;
    cachedMtime_ = mtime;
    // Cleared before detection so that the sub-kind of the previous file cannot remain if
    // detection sets none.
    cachedSubKind_ = -1;
    cachedKind_ = DetectContainerType(path, &cachedSubKind_);
    ++containerReads_;
  }
  // Only the container kind is cached. The choice is looked up on every call, so a newly saved one
  // takes effect for the same file at once.
  const int list = ListForMediaKind(cachedKind_, cachedSubKind_);
  return list < 0 ? QString() : GetSplitterChoice(list, n);
}

// For the subtype 'hvc1' the folded code HVC1 gives type 10, which is key 14 (VideoH265), and the
// answer comes from that list. `type` may be null; otherwise it is written even when the subtype
// is unknown, as -1.
QString SDXFilterManualLinkClass::GetVideoChoiceForSubtype(int32_t* type, int32_t n, const GUID& subtype) const {
  const int32_t t = VideoTypeOfSubtype(subtype);
  if (type) *type = t;
  const int list = ListForVideoType(t);
  return list < 0 ? QString() : GetVideoChoice(list, n);
}

// Tag 0x0055, for example, gives type 903 and key 27 (AudioMP3).
QString SDXFilterManualLinkClass::GetAudioChoiceForSubtype(int32_t* type, int32_t n, bool pcmAsLpcm,
                                                           const GUID& subtype) const {
  const int32_t t = AudioTypeOfSubtype(subtype, pcmAsLpcm);
  if (type) *type = t;
  const int list = ListForAudioType(t);
  return list < 0 ? QString() : GetAudioChoice(list, n);
}

bool SDXFilterManualLinkClass::HasCandidates(int list) const {
  // The default entry is itself an item of the list, so more than one entry is needed for a real
  // filter to be present. A kind or type without a key answers true.
  return list < 0 || candidates_[list].size() > 1;
}
bool SDXFilterManualLinkClass::HasSplitterCandidates(int32_t kind, int32_t subKind) const {
  return HasCandidates(ListForMediaKind(kind, subKind));
}
bool SDXFilterManualLinkClass::HasVideoCandidates(int32_t type) const { return HasCandidates(ListForVideoType(type)); }
bool SDXFilterManualLinkClass::HasAudioCandidates(int32_t type) const { return HasCandidates(ListForAudioType(type)); }

// Asks the registry afresh instead of using the Installed flags, which are false until
// DetectInstalledFilters has run. One absent filter of the three is enough for true.
bool SDXFilterManualLinkClass::IsLavFilterMissing() const {
  const bool s = IsFilterInstalled(QString::fromLatin1(kLavSplitterClsid));
  const bool v = IsFilterInstalled(QString::fromLatin1(kLavVideoClsid));
  const bool a = IsFilterInstalled(QString::fromLatin1(kLavAudioClsid));
  return !(s && v && a);
}

}  // namespace orv
