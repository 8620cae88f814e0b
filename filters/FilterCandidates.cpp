/*
 * Builds the ordered list of filters that can serve one format key, given by its index.
 * BuildCandidates turns the key into media types, asks the filter registry which filters take
 * them, drops refused names and class ids, adds known filters reported as installed, moves
 * preferred ones to the front and ends with the DirectShow default. The refusal and preference
 * tables are matched by key name, but media types are matched by position, so a new or moved
 * format key also needs a change in the subtype table or the two subtype switches.
 */
#include "filters/FilterCandidates.h"

#include <QStringList>

#include "filters/FilterChoice.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/FilterRegistry.h"

namespace orv {
namespace {

// Meant for the constant texts in this file: the outcome of the parse is not looked at, so each
// text must be a well-formed GUID.
GUID ParseGuid(const char* text) {
  GUID g{};
  GuidFromString(text, &g);
  return g;
}

// Indexes the key table directly, so callers must have checked the range of list.
QString KeyName(int list) { return QString::fromLatin1(FormatKeys()[list].name); }

// The range check comes first because KeyName has none; an index outside the table matches no
// name.
bool IsKey(int list, std::initializer_list<const char*> names) {
  if (list < 0 || list >= kFormatKeyCount) return false;
  for (const char* n : names)
    if (KeyName(list) == QLatin1String(n)) return true;
  return false;
}

constexpr char kStream[] = "{E436EB83-524F-11CE-9F53-0020AF0BA770}";

// Stream subtypes of the splitter keys, in key order; "SplitterAudio" asks for
// the WAVE stream subtype, which every splitter that reads audio files takes.
const char* const kSplitterSubtypes[kFirstVideoKey] = {
    "{E436EB88-524F-11CE-9F53-0020AF0BA770}",  // AVI
    "{E436EB84-524F-11CE-9F53-0020AF0BA770}",  // MPEG-1 system
    "{E06D8022-DB46-11CF-B4D1-00805F6CBBEA}",  // MPEG-2 program
    "{E06D8023-DB46-11CF-B4D1-00805F6CBBEA}",  // MPEG-2 transport
    "{E06D8023-DB46-11CF-B4D1-00805F6CBBEA}",  // BDAV
    "{08E22ADA-B715-45ED-9D20-7B87750301D4}",  // MP4
    "{08E22ADA-B715-45ED-9D20-7B87750301D4}",  // MOV
    "{4CAB9818-1989-4A5F-8474-2D1F66B420F2}",  // MKV (second pair below)
    "{4CAB9818-1989-4A5F-8474-2D1F66B420F2}",  // WebM
    "{3DB80F90-9412-11D1-ADED-0000F8754B99}",  // ASF
    "{F2FAC0F1-3852-4670-AAC0-9051D400AC54}",  // FLV
    "{57428EC6-C2B2-44A2-AA9C-28F0B6A5C48E}",  // RM
    "{D2855FA9-61A7-4DB0-B979-71F297C17A04}",  // OGG
    "{E436EB8B-524F-11CE-9F53-0020AF0BA770}",  // WAVE
};
// Matroska keys are looked up under two subtypes; KeyMediaTypes adds this one for SplitterMKV and
// SplitterWebM.
constexpr char kMatroskaSecond[] = "{1AC0BEBD-4D2B-45AD-BCEB-F2C41C5E3788}";

// Cases count from the first video key, so index kFirstVideoKey + 4 gives the 'DX50' subtype. The
// default serves the last video key, which means a key added after it would silently get 'RV40'
// until it has a case of its own.
GUID VideoSubtypeOfKey(int list) {
  switch (list - kFirstVideoKey) {
    case 0: return MEDIASUBTYPE_HEVC;
    case 1: return MEDIASUBTYPE_AVC1;
    case 2: return MEDIASUBTYPE_VP90;
    case 3: return MEDIASUBTYPE_XVID;
    case 4: return FourCCGuid(MakeFourCC('D', 'X', '5', '0'));
    case 5: return MEDIASUBTYPE_WVC1;
    case 6: return MEDIASUBTYPE_WMV3;
    case 7: return MEDIASUBTYPE_MPEG1Payload;
    case 8: return MEDIASUBTYPE_MPEG2_VIDEO;
    case 9: return MEDIASUBTYPE_MJPG;
    default: return FourCCGuid(MakeFourCC('R', 'V', '4', '0'));
  }
}

// Counts from the first audio key in the same way, with the last one served by the default. Some
// subtypes are full GUIDs, others are built by FourCCGuid from a small number or from four
// characters.
GUID AudioSubtypeOfKey(int list) {
  switch (list - kFirstAudioKey) {
    case 0: return ParseGuid("{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}");
    case 1: return ParseGuid("{E06D8033-DB46-11CF-B4D1-00805F6CBBEA}");
    case 2: return FourCCGuid(0x0055);
    case 3: return FourCCGuid(0x0050);
    case 4: return FourCCGuid(0x00FF);
    case 5: return FourCCGuid(0x0161);
    case 6: return ParseGuid("{E06D8032-DB46-11CF-B4D1-00805F6CBBEA}");
    case 7: return ParseGuid("{8D2FD10B-5841-4A6B-8905-588FEC1ADED9}");
    case 8: return FourCCGuid(MakeFourCC('O', 'P', 'U', 'S'));
    default: return ParseGuid("{1541C5C0-CDDF-477D-BC0A-86F8AE7F8354}");
  }
}

// Class ids every splitter key refuses, then those of single keys.
const char* const kSplitterRefused[] = {
    "{668EE184-FD2D-4C72-8E79-439A35B438DE}", "{20B3342D-231D-459E-A8C9-926ACE8449BF}",
    "{9F55EA03-6705-4E46-AE39-3B5BA0BC4133}", "{17CCA71B-ECD7-11D0-B908-00A0C9223196}",
    "{DEE56715-7081-4D57-91A7-984AE2712268}"};

// One table row. A row can serve several keys at once, as "SplitterMP4 SplitterMOV" does. In the
// preference table the order of the second text is also the ranking.
struct KeyClsids {
  const char* keys;    // key names separated by blanks
  const char* clsids;  // class id texts separated by blanks
};

// Class ids refused for particular keys. A decoder key without a row here, such as VideoVP9,
// refuses none by class id; a splitter key without a row still has the common list above.
const KeyClsids kRefused[] = {
    {"SplitterMPEG1", "{136DCBF5-3874-4B70-AE3E-15997D6334F7} {AFB6C280-2C41-11D3-8A60-0000F81E0E4A}"},
    {"SplitterMPEG2PS",
     "{1B079345-4571-495B-9208-EE14570E1A2E} {136DCBF5-3874-4B70-AE3E-15997D6334F7} "
     "{DC257063-045F-4BE2-BD5B-E12279C464F0} {AFB6C280-2C41-11D3-8A60-0000F81E0E4A}"},
    {"SplitterMPEG2TS SplitterBDAV",
     "{AFB6C280-2C41-11D3-8A60-0000F81E0E4A} {DC257063-045F-4BE2-BD5B-E12279C464F0} "
     "{1B079345-4571-495B-9208-EE14570E1A2E} {731B8592-4001-46D4-B1A5-33EC792B4501} "
     "{136DCBF5-3874-4B70-AE3E-15997D6334F7}"},
    {"SplitterMP4 SplitterMOV", "{D3D9D58B-45B5-48AB-B199-B8C40560AEC7}"},
    {"VideoH264", "{8E7AD997-9170-4EFE-826F-BA52DD9160B3} {78766964-0000-0010-8000-00AA00389B71}"},
    {"VideoXVID VideoDIVX", "{6F513D27-97C3-453C-87FE-B24AE50B1601}"},
    {"VideoVC1", "{8E7AD997-9170-4EFE-826F-BA52DD9160B3}"},
    {"VideoMPEG1", "{4A844AFA-33B8-4133-A3C9-4324B4B49B15} {212690FB-83E5-4526-8FD7-74478B7939CD}"},
    {"VideoMPEG2",
     "{4A844AFA-33B8-4133-A3C9-4324B4B49B15} {35EACE15-58A2-443C-94A5-963F0C4D9933} "
     "{008BAC12-FBAF-497B-9670-BC6F6FBAE2C4} {F8777E65-5755-4E49-9237-8D98F0C2499F} "
     "{8E7AD997-9170-4EFE-826F-BA52DD9160B3} {7F5B56DC-5A68-4298-A023-5F4BEF2CE896} "
     "{212690FB-83E5-4526-8FD7-74478B7939CD}"},
    {"VideoMJPEG", "{A888DF60-1E90-11CF-AC98-00AA004C0FA9}"},
    {"VideoRealV", "{238D0F23-5DC9-45A6-9BE2-666160C324DD}"},
    {"AudioAC3",
     "{9BC1B780-85E3-11D2-98D0-0080C84E9C39} {202822C5-2C23-4530-9A80-B64513158173} "
     "{090A8B7A-6EA9-4426-830F-665E9B4420B4} {7CA92689-F7AA-4067-B7EE-8693FB265085}"},
    {"AudioDTS", "{9BC1B780-85E3-11D2-98D0-0080C84E9C39} {090A8B7A-6EA9-4426-830F-665E9B4420B4}"},
    {"AudioMP3", "{E32C3B01-C81B-4D01-8AD4-2B93F7FA544C} {8F3C60A5-6459-4935-84BD-BAE0E962AAA9}"},
    {"AudioMP12",
     "{9BC1B780-85E3-11D2-98D0-0080C84E9C39} {202822C5-2C23-4530-9A80-B64513158173} "
     "{4A2286E0-7BEF-11CE-9BD9-0000E202599C} {E1F1A0B8-BEEE-490D-BA7C-066C40B5E2B9}"},
    {"AudioAAC",
     "{9BC1B780-85E3-11D2-98D0-0080C84E9C39} {090A8B7A-6EA9-4426-830F-665E9B4420B4} "
     "{941A4793-A705-4312-8DFC-C11CA05F397E}"},
    {"AudioWMA", "{22E24591-49D0-11D2-BB50-006008320064}"},
    {"AudioLPCM",
     "{090A8B7A-6EA9-4426-830F-665E9B4420B4} {E32C3B01-C81B-4D01-8AD4-2B93F7FA544C} "
     "{9BC1B780-85E3-11D2-98D0-0080C84E9C39} {202822C5-2C23-4530-9A80-B64513158173}"},
};

// Preferences per key; "LAVS", "LAVV", "LAVA", "HAALI", "NERO", "MPCOGG",
// "MPCRM", "ASF", "WMVDMO", "MPEG4S", "WMADMO", "MP3DMO" name the known
// filters, "WMVDMO12" the Windows Media Video decoder object of generation 12
// or more, "WMVDMO11" the one of generation 11 exactly.
const KeyClsids kPreferences[] = {
    {"SplitterAVI", "LAVS {1B544C20-FD0B-11CE-8C63-00AA0044B51E} {9736D831-9D6C-4E72-B6E7-560EF9181001}"},
    {"SplitterMPEG1", "{336475D0-942A-11CE-A870-00AA002FEAB5} LAVS {DC257063-045F-4BE2-BD5B-E12279C464F0}"},
    {"SplitterMPEG2PS SplitterMPEG2TS SplitterBDAV", "LAVS HAALI"},
    {"SplitterMP4", "LAVS HAALI {61F47056-E400-43D3-AF1E-AB7DFFD4C4AD}"},
    {"SplitterMOV", "LAVS HAALI {61F47056-E400-43D3-AF1E-AB7DFFD4C4AD} NERO"},
    {"SplitterMKV", "LAVS HAALI {149D2E01-C32E-4939-80F6-C07B81015A7A}"},
    {"SplitterWebM SplitterAudio", "LAVS"},
    {"SplitterASF", "ASF LAVS"},
    {"SplitterFLV", "LAVS {47E792CF-0BBE-4F7A-859C-194B0768650A}"},
    {"SplitterRM", "LAVS MPCRM"},
    {"SplitterOGG", "LAVS HAALI MPCOGG"},
    {"VideoH265", "LAVV {658C5E1C-58E1-43CA-9D10-13735D465576}"},
    {"VideoH264",
     "LAVV {09571A4B-F1FE-4C60-9760-DE6D310C7C31} {008BAC12-FBAF-497B-9670-BC6F6FBAE2C4} "
     "{04FE9017-F873-410E-871E-AB91661A4EF7}"},
    {"VideoVP9", "LAVV"},
    {"VideoXVID VideoDIVX",
     "LAVV {008BAC12-FBAF-497B-9670-BC6F6FBAE2C4} MPEG4S {04FE9017-F873-410E-871E-AB91661A4EF7}"},
    {"VideoVC1",
     "WMVDMO12 LAVV {008BAC12-FBAF-497B-9670-BC6F6FBAE2C4} {04FE9017-F873-410E-871E-AB91661A4EF7} WMVDMO11"},
    {"VideoWMV", "WMVDMO LAVV {008BAC12-FBAF-497B-9670-BC6F6FBAE2C4} {04FE9017-F873-410E-871E-AB91661A4EF7}"},
    {"VideoMPEG1",
     "{FEB50740-7BEF-11CE-9BD9-0000E202599C} LAVV {BC4EB321-771F-4E9F-AF67-37C631ECA106} "
     "{9BC1B781-85E3-11D2-98D0-0080C84E9C39} {F50B3F13-19C4-11CF-AA9A-02608C9BABA2}"},
    {"VideoMPEG2",
     "LAVV {39F498AF-1A09-4275-B193-673B0BA3D478} {BC4EB321-771F-4E9F-AF67-37C631ECA106} "
     "{F50B3F13-19C4-11CF-AA9A-02608C9BABA2} {9BC1B781-85E3-11D2-98D0-0080C84E9C39}"},
    {"VideoMJPEG", "LAVV {008BAC12-FBAF-497B-9670-BC6F6FBAE2C4} {04FE9017-F873-410E-871E-AB91661A4EF7}"},
    {"VideoRealV", "LAVV {008BAC12-FBAF-497B-9670-BC6F6FBAE2C4}"},
    {"AudioAC3 AudioDTS",
     "LAVA {A753A1EC-973E-4718-AF8E-A3F554D45C44} {0F40E1E5-4F79-4988-B1A9-CC98794E6B55} "
     "{3D446B6F-71DE-4437-BE15-8CE47174340F} {5721C7ED-89C3-4100-B081-71EB874A7626}"},
    {"AudioMP3",
     "LAVA {38BE3000-DBF4-11D0-860E-00A024CFEF6D} MP3DMO {A753A1EC-973E-4718-AF8E-A3F554D45C44} "
     "{0F40E1E5-4F79-4988-B1A9-CC98794E6B55} {3D446B6F-71DE-4437-BE15-8CE47174340F} "
     "{090A8B7A-6EA9-4426-830F-665E9B4420B4}"},
    {"AudioMP12",
     "LAVA {A753A1EC-973E-4718-AF8E-A3F554D45C44} {0F40E1E5-4F79-4988-B1A9-CC98794E6B55} "
     "{3D446B6F-71DE-4437-BE15-8CE47174340F} {090A8B7A-6EA9-4426-830F-665E9B4420B4}"},
    {"AudioAAC",
     "LAVA {A753A1EC-973E-4718-AF8E-A3F554D45C44} {0F40E1E5-4F79-4988-B1A9-CC98794E6B55} "
     "{3D446B6F-71DE-4437-BE15-8CE47174340F} {6AC7C19E-8CA0-4E3D-9A9F-2881DE29E0AC}"},
    {"AudioWMA", "LAVA {0F40E1E5-4F79-4988-B1A9-CC98794E6B55} WMADMO"},
    {"AudioLPCM",
     "LAVA {0F40E1E5-4F79-4988-B1A9-CC98794E6B55} {A753A1EC-973E-4718-AF8E-A3F554D45C44} "
     "{3D446B6F-71DE-4437-BE15-8CE47174340F}"},
    {"AudioVorbis",
     "LAVA {A753A1EC-973E-4718-AF8E-A3F554D45C44} {0F40E1E5-4F79-4988-B1A9-CC98794E6B55} "
     "{3D446B6F-71DE-4437-BE15-8CE47174340F}"},
    {"AudioOpus AudioFLAC", "LAVA"},
};

QStringList Words(const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Collects the second column of each row that names the key, in table order. Keys are compared as
// whole words, so a name that is merely part of another does not match. If several rows name a
// key, their entries are joined.
QStringList EntriesFor(const KeyClsids* table, size_t n, int list) {
  QStringList out;
  for (size_t i = 0; i < n; ++i)
    if (Words(table[i].keys).contains(KeyName(list))) out << Words(table[i].clsids);
  return out;
}

// The class id text of a filter named in the preference table; empty for a
// name that does not apply.
QString PreferredClsid(const QString& word, int32_t wmvGen) {
  // Entries in braces are class ids already and pass through unchanged.
  if (word.startsWith(QLatin1Char('{'))) return word;
  if (word == QLatin1String("LAVS")) return QString::fromLatin1(kLavSplitterClsid);
  if (word == QLatin1String("LAVV")) return QString::fromLatin1(kLavVideoClsid);
  if (word == QLatin1String("LAVA")) return QString::fromLatin1(kLavAudioClsid);
  if (word == QLatin1String("HAALI")) return QString::fromLatin1(kHaaliSplitterClsid);
  if (word == QLatin1String("NERO")) return QString::fromLatin1(kNeroMp4SplitterClsid);
  if (word == QLatin1String("MPCOGG")) return QString::fromLatin1(kMpcOggSplitterClsid);
  if (word == QLatin1String("MPCRM")) return QString::fromLatin1(kMpcRealSplitterClsid);
  if (word == QLatin1String("ASF")) return QString::fromLatin1(kAsfReaderClsid);
  if (word == QLatin1String("WMVDMO")) return QString::fromLatin1(kWmvDmoClsid);
  // At most one of the two generation words yields a class id. Their places in the VideoVC1 row
  // therefore rank the same decoder first from generation 12 on, but last for generation 11.
  if (word == QLatin1String("WMVDMO12")) return wmvGen >= 12 ? QString::fromLatin1(kWmvDmoClsid) : QString();
  if (word == QLatin1String("WMVDMO11")) return wmvGen == 11 ? QString::fromLatin1(kWmvDmoClsid) : QString();
  if (word == QLatin1String("MPEG4S")) return QString::fromLatin1(kMpeg4sDmoClsid);
  if (word == QLatin1String("WMADMO")) return QString::fromLatin1(kWmaDmoClsid);
  if (word == QLatin1String("MP3DMO")) return QString::fromLatin1(kMp3DmoClsid);
  return {};
}

// Ignores case, since the class id constants and table texts need not be written in the upper case
// used for registry results. Returns -1 when nothing matches.
int IndexOfClsid(const std::vector<FilterCandidate>& list, const QString& clsid) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].clsid.compare(clsid, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Returns the pairs of major type and subtype to search for. The index ranges decide the kind of
// key: splitters lie below kFirstVideoKey, video keys below kFirstAudioKey, and audio keys make up
// the rest. An index outside the table gives an empty list, so a search over it finds nothing.
std::vector<std::pair<GUID, GUID>> KeyMediaTypes(int list) {
  if (list < 0 || list >= kFormatKeyCount) return {};
  if (list < kFirstVideoKey) {
    std::vector<std::pair<GUID, GUID>> pairs{{ParseGuid(kStream), ParseGuid(kSplitterSubtypes[list])}};
    if (IsKey(list, {"SplitterMKV", "SplitterWebM"})) pairs.push_back({ParseGuid(kStream), ParseGuid(kMatroskaSecond)});
    return pairs;
  }
  if (list < kFirstAudioKey) return {{MEDIATYPE_Video, VideoSubtypeOfKey(list)}};
  return {{MEDIATYPE_Audio, AudioSubtypeOfKey(list)}};
}

// Decides whether a filter found in the registry may be offered for the key. The class id must be
// in upper case with braces, because the comparison below is exact. Filters added by
// AddFixedCandidates do not pass through here.
bool AcceptCandidate(int list, const QString& name, const QString& clsid) {
  if (list < 0 || list >= kFormatKeyCount) return false;
  const bool splitter = list < kFirstVideoKey;
  // Splitters refuse " Muxer" with its leading blank, so "AVI Muxer" is dropped while a name
  // containing "DeMuxer" passes. The decoder keys need no such exception, and they must of course
  // let "Decoder" through.
  const QStringList refusedNames = splitter ? QStringList{QStringLiteral(" Muxer"), QStringLiteral("Encoder"),
                                                          QStringLiteral("Decoder")}
                                            : QStringList{QStringLiteral("Muxer"), QStringLiteral("Encoder")};
  for (const QString& n : refusedNames)
    if (name.contains(n, Qt::CaseSensitive)) return false;
  // A splitter key's own refusals are joined with the ones common to all splitters; decoder keys
  // use their own alone.
  QStringList refused = EntriesFor(kRefused, std::size(kRefused), list);
  if (splitter)
    for (const char* c : kSplitterRefused) refused << QString::fromLatin1(c);
  for (const QString& c : refused)
    if (clsid == c.toUpper()) return false;
  return true;
}

// Keeps class ids unique. When the id is already listed the earlier entry stays with its name, so
// a name from the registry wins over the fixed name for the same filter.
bool AddCandidate(std::vector<FilterCandidate>* list, const QString& name, const QString& clsid) {
  if (IndexOfClsid(*list, clsid) >= 0) return false;
  list->push_back({name, clsid});
  return true;
}

// Adds known filters that the caller reports as installed, whether or not the registry search
// found them. New entries go to the end; their final place is settled by OrderCandidates. Keys
// without a branch, such as VideoH264 or AudioAAC, get nothing here.
void AddFixedCandidates(int list, const InstalledOutsideFilters& in, std::vector<FilterCandidate>* out) {
  auto add = [out](bool installed, const char* name, const char* clsid) {
    if (installed) AddCandidate(out, QString::fromLatin1(name), QString::fromLatin1(clsid));
  };
  auto lav = [&] { add(in.lavSplitter, "LAV Splitter", kLavSplitterClsid); };
  auto haali = [&] { add(in.haali, "Haali Media Splitter (AR)", kHaaliSplitterClsid); };
  if (IsKey(list, {"SplitterAVI", "SplitterMPEG1", "SplitterWebM", "SplitterFLV", "SplitterAudio"})) {
    lav();
  } else if (IsKey(list, {"SplitterMPEG2PS", "SplitterMPEG2TS", "SplitterBDAV", "SplitterMKV"})) {
    lav();
    haali();
  } else if (IsKey(list, {"SplitterMP4", "SplitterMOV"})) {
    lav();
    haali();
    add(in.nero, "Nero MP4 Splitter", kNeroMp4SplitterClsid);
  } else if (IsKey(list, {"SplitterASF"})) {
    // The one fixed entry that depends on no installed flag, so SplitterASF has it in each case.
    add(true, "ASF Reader", kAsfReaderClsid);
    lav();
  } else if (IsKey(list, {"SplitterRM"})) {
    lav();
    add(in.mpcReal, "MPC RealMedia Splitter", kMpcRealSplitterClsid);
  } else if (IsKey(list, {"SplitterOGG"})) {
    lav();
    haali();
    add(in.mpcOgg, "MPC Ogg Splitter", kMpcOggSplitterClsid);
  } else if (IsKey(list, {"VideoXVID", "VideoDIVX"})) {
    add(in.mpeg4sDmo, "Mpeg4s Decoder DMO", kMpeg4sDmoClsid);
  } else if (IsKey(list, {"VideoWMV"})) {
    add(in.wmvDmo, "WMVideo Decoder DMO", kWmvDmoClsid);
  } else if (IsKey(list, {"VideoVC1"})) {
    // The decoder counts for this key from generation 11 on. With an unknown generation, which
    // WmvDmoGenerationOf reports as 0, it is not added, while VideoWMV takes it at any generation.
    add(in.wmvDmo && in.wmvDmoGeneration >= 11, "WMVideo Decoder DMO", kWmvDmoClsid);
  } else if (IsKey(list, {"AudioWMA"})) {
    add(in.wmaDmo, "WMAudio Decoder DMO", kWmaDmoClsid);
  } else if (IsKey(list, {"AudioMP3"})) {
    add(in.mp3Dmo, "MP3 Decoder DMO", kMp3DmoClsid);
  }
}

// Brings the entry to place p and reports whether it is in the list at all. An entry already at or
// before p stays where it is and still gives true, so the caller moves on to the next place.
bool MoveCandidate(std::vector<FilterCandidate>* list, int p, const QString& clsid) {
  const int i = IndexOfClsid(*list, clsid);
  if (i < 0) return false;
  if (i > p) {
    // The copy is needed because erase invalidates references to the element. As i is greater than
    // p, erasing leaves place p and the entries before it untouched.
    FilterCandidate c = (*list)[i];
    list->erase(list->begin() + i);
    list->insert(list->begin() + p, c);
  }
  return true;
}

// Puts the preferred filters first in table order and leaves the others behind them in their
// former order. Starting from X, LAVV, Y with LAVV preferred, the entry moves from index 1 to 0
// and the list becomes LAVV, X, Y.
void OrderCandidates(int list, int32_t wmvDmoGeneration, std::vector<FilterCandidate>* out) {
  int p = 0;
  for (const QString& word : EntriesFor(kPreferences, std::size(kPreferences), list)) {
    const QString clsid = PreferredClsid(word, wmvDmoGeneration);
    // p advances only when a filter was found, so a preference that is absent or does not apply
    // leaves no gap.
    if (!clsid.isEmpty() && MoveCandidate(out, p, clsid)) ++p;
  }
}

// Searches the registry once per media type of the key and keeps the order in which the filters
// come. The result can be empty; BuildCandidates adds further entries afterwards.
std::vector<FilterCandidate> EnumerateCandidates(int list) {
  std::vector<FilterCandidate> out;
  std::vector<std::string> seen;
  for (const auto& [major, subtype] : KeyMediaTypes(list)) {
    FilterQuery q;
    q.minMerit = MERIT_DO_NOT_USE;
    q.input = RegFilterMediaType{major, subtype};
    for (const FilterRecord& r : EnumMatchingFilters(q)) {
      const std::string key = GuidToString(r.reg.clsid);
      // A filter that takes both pairs of a key comes once, as the mapper lists it.
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      // Recorded before the name and refusal checks, so a filter rejected for the first media type
      // is not examined again for the second.
      seen.push_back(key);
      // AcceptCandidate compares class ids exactly with upper-case texts, so without this step a
      // refused filter could slip through.
      const QString clsid = QString::fromStdString(key).toUpper();
      // An entry without a name could not be told apart in a list.
      if (r.reg.name.isEmpty()) continue;
      if (AcceptCandidate(list, r.reg.name, clsid)) out.push_back({r.reg.name, clsid});
    }
  }
  return out;
}

// The order of the steps matters. Fixed filters must be in the list before ordering, or their
// preferences would find nothing to move. An invalid key gives an empty list, whereas a valid one
// has at least the default entry.
std::vector<FilterCandidate> BuildCandidates(int list, const InstalledOutsideFilters& installed) {
  if (list < 0 || list >= kFormatKeyCount) return {};
  std::vector<FilterCandidate> out = EnumerateCandidates(list);
  AddFixedCandidates(list, installed, &out);
  OrderCandidates(list, installed.wmvDmoGeneration, &out);
  // Added after ordering, so it is the last choice for each key. Its class id field holds the same
  // text as its name, so code that reads the list must not expect a GUID there.
  out.push_back({QString::fromLatin1(kDirectShowDefault), QString::fromLatin1(kDirectShowDefault)});
  return out;
}

// Derives the decoder generation from markers in the file's version text. The tests run in order
// and the first match wins. An empty text gives 12 when win8OrLater is set and 0 otherwise.
int32_t WmvDmoGenerationOf(const QString& fileVersion, bool win8OrLater) {
  // Upper case lets the markers match however the file spells them, for example "(wmp_11" as well
  // as "(WMP_11".
  const QString v = fileVersion.trimmed().toUpper();
  // Stands first so that a generation 11 file is recognised even when win8OrLater is set.
  if (v.contains(QLatin1String("(WMP_11"))) return 11;
  // Results of 12 and 13 rank alike in the preferences, since WMVDMO12 accepts 12 or more.
  if (v.contains(QLatin1String("(WIN7")) || v.contains(QLatin1String("(WIN8")) || win8OrLater) return 12;
  if (v.contains(QLatin1String("(WIN9")) || v.contains(QLatin1String("(WIN10"))) return 13;
  if (v.contains(QLatin1String("(WMP_12"))) return 12;
  if (v.contains(QLatin1String("(WMP_13"))) return 13;
  return 0;
}

}  // namespace orv
