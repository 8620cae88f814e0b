#include "player/PlayerFilterChoice.h"

#include <cstring>

#include "mediainfo/ContainerDetect.h"

namespace orv {

namespace {

const char* const kKeyNames[kFormatKeyCount] = {
    "SplitterAVI", "SplitterMPEG1", "SplitterMPEG2PS", "SplitterMPEG2TS", "SplitterBDAV", "SplitterMP4",
    "SplitterMOV", "SplitterMKV", "SplitterWebM", "SplitterASF", "SplitterFLV", "SplitterRM", "SplitterOGG",
    "SplitterAudio", "VideoH265", "VideoH264", "VideoVP9", "VideoXVID", "VideoDIVX", "VideoVC1", "VideoWMV",
    "VideoMPEG1", "VideoMPEG2", "VideoMJPEG", "VideoRealV", "AudioAC3", "AudioDTS", "AudioMP3", "AudioMP12",
    "AudioAAC", "AudioWMA", "AudioLPCM", "AudioVorbis", "AudioOpus", "AudioFLAC"};

// The last 12 bytes of every FourCC-based subtype {xxxxxxxx-0000-0010-8000-00AA00389B71}.
bool IsFourCcSubtype(const GUID& g) {
  static const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  return g.Data2 == 0x0000 && g.Data3 == 0x0010 && std::memcmp(g.Data4, tail, 8) == 0;
}

GUID MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4) {
  GUID g{d1, d2, d3, {}};
  int i = 0;
  for (uint8_t b : d4) g.Data4[i++] = b;
  return g;
}

struct FourCcCode {
  const char* list;  // FourCCs of four characters each, back to back
  int32_t code;
};

const FourCcCode kVideoFourCcs[] = {
    {"AVC1CCV1DAVCGAVCH264INMCQ264SMV2UMSVV264VSSHX264", 1},
    {"3IV23IVX4000AP41BLZ0CDV5CDVCCDVHCOL0COL1DCODDIGIDMK2DREXDV25DV50DVC DVCSDVH1DVHDDVISDVSDDVSLDVX3DXGM"
     "EM4AEPHVFFDSFMP4FVFWGEOVGEOXHDX4M4CCM4S2M4T3MP41MP42MP43MP4SMP4VMPG3MPG4MVXMPDVCPLV1PM4VQMP4RMP4SEDG"
     "SIPPSL25SLDVSM4VSMP4SN40ULDXUMP4VIDMVSPXWAWVWV1FXVIDXVIXZMP4",
     2},
    {"DIV1DIV2DIV3DIV4DIV5DIV6DIVXDX50", 3},
    {"WMVAWVC1", 4},
    {"GXVEMSS1MSS2WMV1WMV2WMV3WMVPWVP2", 5},
    {"BW10MPG1PIM1VCR2XMPG", 6},
    {"DVR EM2VLMP2M701MMESMPEGMPG2MPGVPIM2SLIF", 7},
    {"ACDVAVI1AVI2CJPGDMB1IJLVIJPGJPEGJPGLLJPGMJLSMJPAMJPGMMJPMTSJMVJPQIVGSLMJZJPG", 8},
    {"RV10RV20RV30RV40", 9},
    {"H265HEV1HEVCHVC1X265", 10},
    {"VP80VP90", 11},
};

}  // namespace

const char* FormatKeyName(FormatKey key) {
  int i = static_cast<int>(key);
  return i >= 0 && i < kFormatKeyCount ? kKeyNames[i] : "";
}

bool SplitterKeyForKind(int32_t kind, int32_t subKind, FormatKey* key) {
  FormatKey k;
  switch (kind) {
    case 1: k = FormatKey::SplitterAVI; break;
    case 2: k = FormatKey::SplitterASF; break;
    case 3: k = subKind == kSubKindMpeg1Ps ? FormatKey::SplitterMPEG1 : FormatKey::SplitterMPEG2PS; break;
    case 4: k = FormatKey::SplitterOGG; break;
    case 5: k = FormatKey::SplitterRM; break;
    case 6: k = subKind == kSubKindWebM ? FormatKey::SplitterWebM : FormatKey::SplitterMKV; break;
    case 7:
      k = (subKind == kSubKindIsoMp4 || subKind == kSubKindIsoM4a || subKind == kSubKindIsoM4v)
              ? FormatKey::SplitterMP4
              : FormatKey::SplitterMOV;
      break;
    case 8: k = subKind == kSubKindTs192 ? FormatKey::SplitterBDAV : FormatKey::SplitterMPEG2TS; break;
    case 9: k = FormatKey::SplitterFLV; break;
    case 10:
    case 11: k = FormatKey::SplitterAudio; break;
    default: return false;
  }
  *key = k;
  return true;
}

bool VideoKeyForType(int32_t type, FormatKey* key) {
  static const FormatKey keys[] = {FormatKey::VideoH264,  FormatKey::VideoXVID,  FormatKey::VideoDIVX,
                                   FormatKey::VideoVC1,   FormatKey::VideoWMV,   FormatKey::VideoMPEG1,
                                   FormatKey::VideoMPEG2, FormatKey::VideoMJPEG, FormatKey::VideoRealV,
                                   FormatKey::VideoH265,  FormatKey::VideoVP9};
  if (type < 1 || type > 11) return false;
  *key = keys[type - 1];
  return true;
}

bool AudioKeyForType(int32_t type, FormatKey* key) {
  if (type < 901 || type > 910) return false;
  *key = static_cast<FormatKey>(static_cast<int>(FormatKey::AudioAC3) + (type - 901));
  return true;
}

int32_t VideoTypeOfSubtype(const GUID& g) {
  int32_t type = -1;
  if (IsFourCcSubtype(g)) {
    char cc[4];
    for (int i = 0; i < 4; ++i) {
      char c = static_cast<char>((g.Data1 >> (8 * i)) & 0xFF);
      cc[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (const FourCcCode& e : kVideoFourCcs) {
      for (const char* p = e.list; *p; p += 4)
        if (std::memcmp(p, cc, 4) == 0) type = e.code;
    }
  }
  static const GUID mpeg1Packet = MakeGuid(0xE436EB80, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
  static const GUID mpeg1Payload = MakeGuid(0xE436EB81, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
  static const GUID mpeg1Video = MakeGuid(0xE436EB86, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
  static const GUID mpeg2Video = MakeGuid(0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA});
  static const GUID wvc1 = MakeGuid(0xD979F77B, 0xDBEA, 0x4BF6, {0x9E, 0x6D, 0x1D, 0x7E, 0x57, 0xFB, 0xAD, 0x53});
  static const GUID h264 = MakeGuid(0x8D2D71CB, 0x243F, 0x45E3, {0xB2, 0xD8, 0x5F, 0xD7, 0x96, 0x7E, 0xC0, 0x9B});
  if (g == mpeg1Packet || g == mpeg1Payload || g == mpeg1Video) type = 6;
  if (g == mpeg2Video) type = 7;
  if (g == wvc1) type = 4;
  if (g == h264) type = 1;
  return type;
}

int32_t AudioTypeOfSubtype(const GUID& g, bool pcmAsLpcm) {
  int32_t type = -1;
  if (IsFourCcSubtype(g)) {
    uint32_t tag = g.Data1;
    switch (tag) {
      case 0x0001: type = pcmAsLpcm ? 907 : -1; break;
      case 0x0008: case 0x2001: type = 902; break;
      case 0x0050: type = 904; break;
      case 0x0055: type = 903; break;
      case 0x00FF: case 0x01FF: case 0x1600: case 0x1601: case 0x1610: case 0xAAC0:
      case 0x53544441:  // "ADTS"
        type = 905;
        break;
      case 0x0160: case 0x0161: case 0x0162: case 0x0164: type = 906; break;
      case 0x0240: case 0x0241: case 0x2000: case 0xEAC3: type = 901; break;
      case 0xF1AC: type = 910; break;
      case 0x5355504F: type = 909; break;  // "OPUS"
      default: break;
    }
  }
  struct Whole { GUID g; int32_t code; };
  static const Whole wholes[] = {
      {MakeGuid(0xE06D802C, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}), 901},
      {MakeGuid(0xA7FB87AF, 0x2D02, 0x42FB, {0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD}), 901},
      {MakeGuid(0xEB27CEC4, 0x163E, 0x4CA3, {0x8B, 0x74, 0x8E, 0x25, 0xF9, 0x1B, 0x51, 0x7E}), 901},
      {MakeGuid(0xE06D8033, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}), 902},
      {MakeGuid(0xA2E58EB7, 0x0FA9, 0x48BB, {0xA4, 0x0C, 0xFA, 0x0E, 0x15, 0x6D, 0x06, 0x45}), 902},
      {MakeGuid(0xE436EB80, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}), 904},
      {MakeGuid(0xE436EB81, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}), 904},
      {MakeGuid(0xE436EB87, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}), 904},
      {MakeGuid(0xE06D802B, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}), 904},
      {MakeGuid(0xE06D8032, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}), 907},
      {MakeGuid(0x949F97FD, 0x56F6, 0x4527, {0xB4, 0xAE, 0xDD, 0xEB, 0x37, 0x5A, 0xB8, 0x0F}), 907},
      {MakeGuid(0xA23EB7FC, 0x510B, 0x466F, {0x9F, 0xBF, 0x5F, 0x87, 0x8F, 0x69, 0x34, 0x7C}), 907},
      {MakeGuid(0xCDDCA2D5, 0x6D75, 0x4F98, {0x84, 0x0E, 0x73, 0x7B, 0xED, 0xD5, 0xC6, 0x3B}), 908},
      {MakeGuid(0x8A0566AC, 0x42B3, 0x4AD9, {0xAC, 0xA3, 0x93, 0xB9, 0x06, 0xDD, 0xF9, 0x8A}), 908},
      {MakeGuid(0x8D2FD10B, 0x5841, 0x4A6B, {0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9}), 908},
      {MakeGuid(0x1541C5C0, 0xCDDF, 0x477D, {0xBC, 0x0A, 0x86, 0xF8, 0xAE, 0x7F, 0x83, 0x54}), 910},
  };
  for (const Whole& w : wholes)
    if (g == w.g) type = w.code;
  return type;
}

QString PlayerFilterChoice::GetVideoChoiceForSubtype(int32_t* type, int n, const GUID& subtype) {
  int32_t t = VideoTypeOfSubtype(subtype);
  if (type) *type = t;
  FormatKey key;
  return VideoKeyForType(t, &key) ? GetChoice(key, n) : QString();
}

QString PlayerFilterChoice::GetAudioChoiceForSubtype(int32_t* type, int n, bool pcmAsLpcm, const GUID& subtype) {
  int32_t t = AudioTypeOfSubtype(subtype, pcmAsLpcm);
  if (type) *type = t;
  FormatKey key;
  return AudioKeyForType(t, &key) ? GetChoice(key, n) : QString();
}

bool PlayerFilterChoice::HasSplitterCandidates(int32_t kind, int32_t subKind) {
  FormatKey key;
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

ListFilterChoice::ListFilterChoice() { chosen_.fill(0); }

void ListFilterChoice::SetList(FormatKey key, std::vector<QString> entries, int chosen) {
  int i = static_cast<int>(key);
  lists_[i] = std::move(entries);
  chosen_[i] = chosen;
}

QString ListFilterChoice::GetChoice(FormatKey key, int n) {
  int k = static_cast<int>(key);
  if (k < 0 || k >= kFormatKeyCount) return {};
  const std::vector<QString>& list = lists_[k];
  int chosen = chosen_[k];
  int index = chosen;
  if (n >= 1) {
    index = -1;
    int seen = 0;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
      if (i == chosen) continue;
      if (++seen == n) {
        index = i;
        break;
      }
    }
  }
  if (index < 0 || index >= static_cast<int>(list.size())) return {};
  if (list[index].contains(QLatin1String(kDirectShowDefault))) return {};
  return list[index];
}

int32_t ListFilterChoice::CandidateCount(FormatKey key) {
  int k = static_cast<int>(key);
  return k >= 0 && k < kFormatKeyCount ? static_cast<int32_t>(lists_[k].size()) : 0;
}

QString ListFilterChoice::GetSplitterChoiceForFile(const QString& path, int n) {
  if (path != cachedFile_) {
    cachedFile_ = path;
    cachedSubKind_ = -1;
    cachedKind_ = DetectContainerType(path, &cachedSubKind_);
    ++detectCount_;
  }
  FormatKey key;
  if (!SplitterKeyForKind(cachedKind_, cachedSubKind_, &key)) return {};
  return GetChoice(key, n);
}

}  // namespace orv
