/*
 * Holds the description of one media file and its streams, together with the conversions for codec
 * tags, frame rates and container names. A record first allocates its stream slots and then
 * creates streams on demand; the queries walk these slots and pass over empty and ignored ones. A
 * record may own a twin that points back to it, and work on the file itself, such as dropping
 * handles or renaming, runs down that chain. Copies are deep except for the MP4 handle, of which
 * both records then hold a counted reference.
 */
#include "mediainfo/MediaInfo.h"

#include "mediainfo/ContainerDetect.h"
#include "mediainfo/Mp4Handle.h"
#include "platform/NativePath.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdint>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orv {

namespace {

// A codec id, once set, decides alone; the FourCC is consulted only for a stream without one.
// Folding it first lets tags such as avc1, X264 and hev1 match as well.
bool IsH264Or265(const KsMediaStreamInfo& s) {
  if (s.CodecId != 0) return s.CodecId == AV_CODEC_ID_H264 || s.CodecId == AV_CODEC_ID_HEVC;
  const uint32_t f = FoldFourCC(s.FoldedFourCC);
  return f == MakeFourCC("H264") || f == MakeFourCC("H265") || f == MakeFourCC("HEVC");
}

// Plain ASCII mapping, so the result does not depend on the locale and bytes outside a to z pass
// unchanged.
uint8_t UpperByte(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

}  // namespace

KsMediaInfo::KsMediaInfo() { Clear(); }

KsMediaInfo::~KsMediaInfo() { Clear(); }

void KsMediaInfo::Reset() {
  FileName.clear();
  U_Codecs.clear();
  MediaL = kProberNone;
  MediaT = kFamilyNone;
  MediaE = kSubTypeNone;
  OggNative = 1;
  Seekable = 1;
  Duration = 0;
  KeyVS = 0;
  CodeVS = 0;
  V_FPS = 0;
  C_MT1 = 0;
  Notices = 0;
  FreeStreams();
}

// Neither Reset nor Clear touches Parent, so a twin that is emptied and filled again keeps its
// link to the owning record.
void KsMediaInfo::Clear() {
  Reset();
  // Null gives back this record's counted reference; the file stays open while another holder
  // still has one.
  SetMp4HandleRef(Mp4Handle, nullptr);
  Twin.reset();
}

// Makes empty slots only; GetOrCreateStream puts the streams into them later. The old streams and
// all stream counters are dropped first, so counters have to be set after this call. A count of 0
// succeeds and leaves a record without streams.
bool KsMediaInfo::AllocStreams(uint32_t count) {
  FreeStreams();
  if (count == 0) return true;
  try {
    Streams.resize(count);
    MatchMarks.assign(count, 0);
  } catch (const std::bad_alloc&) {
    FreeStreams();
    return false;
  }
  // Set only after both vectors have their size, so a failed allocation leaves StreamCount at 0
  // and GetOrCreateStream refuses every index.
  StreamCount = count;
  return true;
}

void KsMediaInfo::FreeStreams() {
  Streams.clear();
  // Clearing a vector keeps its capacity; this asks for the memory to be returned too.
  Streams.shrink_to_fit();
  MatchMarks.clear();
  MatchMarks.shrink_to_fit();
  StreamCount = 0;
  CountedStreams = 0;
  VideoStreams = 0;
  AudioStreams = 0;
  SubtitleStreams = 0;
  DataStreams = 0;
}

void KsMediaInfo::ClearMatchMarks() {
  for (int32_t& m : MatchMarks) m = 0;
}

KsMediaStreamInfo* KsMediaInfo::GetOrCreateStream(uint32_t index) {
  if (index >= StreamCount || index >= Streams.size()) return nullptr;
  if (!Streams[index]) {
    Streams[index].reset(new (std::nothrow) KsMediaStreamInfo());
    if (!Streams[index]) return nullptr;
    Streams[index]->Index = static_cast<int32_t>(index);
  }
  return Streams[index].get();
}

KsMediaStreamInfo* KsMediaInfo::Stream(uint32_t index) const {
  return index < Streams.size() ? Streams[index].get() : nullptr;
}

// Creates the twin on the first call and hands out the same one afterwards. The Parent link set
// here is what FixTransportStreamExt climbs to get from a twin to its owner.
KsMediaInfo* KsMediaInfo::EnsureTwin() {
  if (!Twin) {
    Twin = std::make_unique<KsMediaInfo>();
    Twin->Parent = this;
  }
  return Twin.get();
}

// Takes the first H.264 or HEVC stream even when its signature is 0; video in other codecs is
// skipped, not treated as the end of the search.
uint32_t KsMediaInfo::GetVideoSignature() const {
  for (const auto& s : Streams) {
    if (!s || s->Ignore || s->Type != kStreamVideo) continue;
    if (IsH264Or265(*s)) return s->Signature;
  }
  return 0;
}

uint32_t KsMediaInfo::GetVideoFrameRate(uint32_t* scale, uint32_t* rate) const {
  for (const auto& s : Streams) {
    if (!s || s->Ignore || s->Type != kStreamVideo) continue;
    if (scale) *scale = s->Scale;
    if (rate) *rate = s->Rate;
    return static_cast<uint32_t>(s->Fps1000);
  }
  if (scale) *scale = 1;
  if (rate) *rate = 1;
  return 0;
}

// Joins the decoder names of the video and audio streams in slot order, for example h264;aac;aac:
// repeated codecs stay in the list.
void KsMediaInfo::BuildCodecList() {
  // Codec ids are read from a record of the FFmpeg prober: this one or else its twin. With
  // neither, U_Codecs keeps its value. The result is stored in this record even when the twin
  // supplied the streams.
  const KsMediaInfo* src = MediaL == kProberFFmpeg ? this : Twin.get();
  if (!src) return;
  QStringList names;
  for (const auto& s : src->Streams) {
    if (!s || s->Ignore || (s->Type != kStreamVideo && s->Type != kStreamAudio)) continue;
    QString name;
    // Tested before the lookup because FFmpeg's own DTS decoder is called dca, which would
    // otherwise end up in the list.
    if (s->CodecId == AV_CODEC_ID_DTS) {
      name = QStringLiteral("dts");
    } else if (const AVCodec* dec = avcodec_find_decoder(static_cast<AVCodecID>(s->CodecId))) {
      name = QString::fromUtf8(dec->name);
    } else if (s->CodecId == AV_CODEC_ID_OPUS) {
      name = QStringLiteral("opus");
    }
    if (!name.isEmpty()) names.append(name);
  }
  U_Codecs = names.join(QLatin1Char(';'));
}

// The first nonzero rotation wins, with this record's streams searched before those of its twin. A
// rotation of 0 does not stop the search, so the twin can still supply an angle this record lacks.
int32_t KsMediaInfo::GetVideoRotation() const {
  for (const KsMediaInfo* rec = this; rec; rec = rec->Twin.get()) {
    for (const auto& s : rec->Streams) {
      if (s && !s->Ignore && s->Type == kStreamVideo && s->Rotation != 0) return s->Rotation;
    }
  }
  return 0;
}

// Either sign is enough: the folded tag, which also covers hvc1 and hev1, or the codec id.
bool KsMediaInfo::HasHevcVideo() const {
  for (const auto& s : Streams) {
    if (!s || s->Ignore || s->Type != kStreamVideo) continue;
    if (s->FoldedFourCC == MakeFourCC("H265") || s->CodecId == AV_CODEC_ID_HEVC) return true;
  }
  return false;
}

bool KsMediaInfo::HasPcmAudio() const {
  for (const auto& s : Streams) {
    if (!s || s->Ignore || s->Type != kStreamAudio) continue;
    // An AVI audio format block begins with the 16-bit format tag in little-endian order, so the
    // bytes 1, 0 are tag 1, plain PCM. The size test keeps a missing or one-byte block from being
    // read.
    if (MediaT == kFamilyAvi && s->Format.size() >= 2 && s->Format[0] == 1 && s->Format[1] == 0) return true;
    if (MediaL == kProberFFmpeg) {
      // Only big-endian and disc PCM count here; AV_CODEC_ID_PCM_S16LE, for one, falls through to
      // the default and the search goes on.
      switch (s->CodecId) {
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_DVD:
        case AV_CODEC_ID_PCM_BLURAY:
          return true;
        default:
          break;
      }
    }
  }
  return false;
}

// Translates the detector's result for FileName into the family and sub-type. Both are reset
// first, so an unrecognised file ends as kFamilyNone, and families without a sub-type, such as AVI
// or FLV, keep kSubTypeNone.
void KsMediaInfo::SetFamilyFromDetector() {
  MediaT = kFamilyNone;
  MediaE = kSubTypeNone;
  int32_t sub = 0;
  switch (DetectContainerType(FileName, &sub)) {
    case kDetectAvi: MediaT = kFamilyAvi; break;
    case kDetectAsf: MediaT = kFamilyAsf; MediaE = kSubTypeWmv; break;
    case kDetectMpegPs: MediaT = kFamilyMpegPs; break;
    case kDetectOgg: MediaT = kFamilyOgg; MediaE = kSubTypeOgm; break;
    case kDetectRealMedia: MediaT = kFamilyRealMedia; MediaE = kSubTypeRm; break;
    case kDetectMatroska:
      MediaT = kFamilyMatroska;
      MediaE = sub == kSubKindWebM ? kSubTypeWebm : kSubTypeMkv;
      break;
    case kDetectIsoMedia:
      MediaT = kFamilyMp4;
      switch (sub) {
        case kSubKindIsoMp4: MediaE = kSubTypeMp4; break;
        case kSubKindIsoM4a: MediaE = kSubTypeM4a; break;
        case kSubKindIsoM4v: MediaE = kSubTypeM4v; break;
        case kSubKindIsoQuickTime: MediaE = kSubTypeMov; break;
        case kSubKindIso3gp: MediaE = kSubType3gp; break;
        case kSubKindIso3g2: MediaE = kSubType3g2; break;
        default: MediaE = kSubTypeMp4Other; break;
      }
      break;
    case kDetectMpegTs:
      MediaT = kFamilyMpegTs;
      MediaE = sub == kSubKindTs192 ? kSubTypeBdavM2ts : sub == kSubKindTs192Mts ? kSubTypeMts : kSubTypeMpeg2Ts;
      break;
    case kDetectFlv: MediaT = kFamilyFlv; break;
    case kDetectWave: MediaT = kFamilyWav; break;
    default: break;
  }
}

// Starts at this record and goes down through the twins, but not up to Parent; callers that need
// the whole chain start from its root.
void KsMediaInfo::ReleaseMp4Handles() {
  for (KsMediaInfo* rec = this; rec; rec = rec->Twin.get()) SetMp4HandleRef(rec->Mp4Handle, nullptr);
}

void KsMediaInfo::SetFileNameChain(const QString& name) {
  for (KsMediaInfo* rec = this; rec; rec = rec->Twin.get()) rec->FileName = name;
}

// Works from any record of a chain. A clip.ts probed as MP4 becomes clip.mp4, or clip_n1.mp4 when
// that name is taken. False covers both "nothing to do" and a failed rename, and the stored names
// are then unchanged.
bool KsMediaInfo::FixTransportStreamExt() {
  const QString ext = UpperFileExt(FileName);
  if (ext != QLatin1String(".TS") && ext != QLatin1String(".TP") && ext != QLatin1String(".MTS") &&
      ext != QLatin1String(".M2TS")) {
    return false;
  }
  if (MediaT == kFamilyMpegTs) return false;
  // The extension comes from the probed family and sub-type; a family that has none gives no new
  // name, and the file is left alone.
  const QString newExt = ContainerFileExt(MediaT, MediaE);
  if (newExt.isEmpty()) return false;
  const QString path = FileName.trimmed();
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // Also rejects a dot in first position, which would leave nothing in front of the extension.
  if (dot <= 0) return false;
  const QString base = path.left(dot);
  QString candidate = base + QLatin1Char('.') + newExt;
  if (orv::FileInfo::exists(candidate)) {
    // Stops at the first free name. The number of tries is bounded, so a crowded directory cannot
    // keep the loop running for ever.
    for (int i = 1; i <= 99998; ++i) {
      candidate = base + QStringLiteral("_n") + QString::number(i) + QLatin1Char('.') + newExt;
      if (!orv::FileInfo::exists(candidate)) break;
    }
  }
  KsMediaInfo* root = this;
  while (root->Parent) root = root->Parent;
  // The chain's references to the open file have to go before it is moved. They are not taken
  // again here, even when the rename fails, so later users must reopen the file.
  root->ReleaseMp4Handles();
  if (!orv::RenameNoReplace(path, candidate)) return false;
  // Each record of the chain stores its own copy of the name, so all have to follow the move.
  root->SetFileNameChain(candidate);
  return true;
}

// When memory runs out halfway, dest may hold a mixture of old and new fields and should be
// discarded, as CopyMediaInfo does.
bool CopyStreamInfo(const KsMediaStreamInfo* src, KsMediaStreamInfo* dest) {
  if (!src || !dest) return false;
  try {
    *dest = *src;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A null argument or a src that owns dest is refused before dest is touched. A later failure in
// the copying of streams empties dest, so its former content is lost either way. Copying a record
// onto itself succeeds without doing anything.
bool CopyMediaInfo(KsMediaInfo* dest, const KsMediaInfo* src) {
  if (!dest || !src) return false;
  if (dest == src) return true;
  // A record cannot take a copy of a record that owns it as a twin.
  for (const KsMediaInfo* rec = src->Twin.get(); rec; rec = rec->Twin.get()) {
    if (rec == dest) return false;
  }
  // When src is the destination's own twin, keep it alive while it is copied.
  std::unique_ptr<KsMediaInfo> oldTwin = std::move(dest->Twin);
  dest->Clear();
  dest->FileName = src->FileName;
  dest->MediaL = src->MediaL;
  dest->MediaT = src->MediaT;
  dest->MediaE = src->MediaE;
  dest->OggNative = src->OggNative;
  dest->Seekable = src->Seekable;
  dest->Duration = src->Duration;
  dest->KeyVS = src->KeyVS;
  dest->CodeVS = src->CodeVS;
  dest->V_FPS = src->V_FPS;
  dest->C_MT1 = src->C_MT1;
  dest->U_Codecs = src->U_Codecs;
  dest->Notices = src->Notices;
  bool ok = dest->AllocStreams(src->StreamCount);
  // The counters follow AllocStreams because it zeroes them. Match marks are not copied: the new
  // slots start unmarked.
  dest->CountedStreams = src->CountedStreams;
  dest->VideoStreams = src->VideoStreams;
  dest->AudioStreams = src->AudioStreams;
  dest->SubtitleStreams = src->SubtitleStreams;
  dest->DataStreams = src->DataStreams;
  for (uint32_t i = 0; ok && i < src->StreamCount; ++i) {
    const KsMediaStreamInfo* s = src->Stream(i);
    // An empty slot stays empty, so stream indexes mean the same in both records.
    if (!s) continue;
    KsMediaStreamInfo* d = dest->GetOrCreateStream(i);
    ok = d && CopyStreamInfo(s, d);
  }
  SetMp4HandleRef(dest->Mp4Handle, src->Mp4Handle);
  if (src->Twin) {
    try {
      // The recursion brings along a twin's own twin, and EnsureTwin makes dest the Parent instead
      // of src.
      CopyMediaInfo(dest->EnsureTwin(), src->Twin.get());
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    dest->Clear();
    return false;
  }
  return true;
}

// Maps the many tags of one codec to a single tag, ignoring case: avc1 becomes AVC1 and then H264.
// A tag outside the table comes back in upper case, and 0 stays 0.
uint32_t FoldFourCC(uint32_t fourcc) {
  if (fourcc == 0) return 0;
  uint32_t up = 0;
  // Byte i moves down, is raised to upper case and returns to its place, so the file order of the
  // bytes is kept.
  for (int i = 0; i < 4; ++i) up |= uint32_t{UpperByte(static_cast<uint8_t>(fourcc >> (8 * i)))} << (8 * i);
  struct Fold {
    const char* from;
    const char* to;
  };
  static const Fold kFolds[] = {
      {"AVC1", "H264"}, {"CCV1", "H264"}, {"SMV2", "H264"}, {"H264", "H264"}, {"Q264", "H264"}, {"V264", "H264"},
      {"X264", "H264"}, {"INMC", "H264"}, {"DAVC", "H264"}, {"GAVC", "H264"}, {"VSSH", "H264"}, {"UMSV", "H264"},
      {"HVC1", "H265"}, {"HEV1", "H265"}, {"H265", "H265"}, {"X265", "H265"}, {"HEVC", "H265"}, {"DIVX", "DIVX"},
      {"DX50", "DIVX"}, {"MP41", "MP41"}, {"DIV1", "MP41"}, {"MPG4", "MP41"}, {"MP42", "MP42"}, {"DIV2", "MP42"},
      {"MP43", "MP43"}, {"MPG3", "MP43"}, {"DIV3", "MP43"}, {"DVX3", "MP43"}, {"DIV4", "MP43"}, {"DIV5", "MP43"},
      {"DIV6", "MP43"}, {"WVC1", "WVC1"}, {"VC-1", "WVC1"}, {"WMVA", "WVC1"}, {"VP30", "VP30"}, {"VP31", "VP30"},
      {"VP61", "VP61"}, {"VP62", "VP61"},
  };
  auto tag = [](const char* s) {
    return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
           (uint32_t(uint8_t(s[3])) << 24);
  };
  for (const Fold& f : kFolds) {
    if (tag(f.from) == up) return tag(f.to);
  }
  return up;
}

void FoldStreamFourCC(KsMediaStreamInfo* stream) {
  if (stream) stream->FoldedFourCC = FoldFourCC(stream->FourCC);
}

void SetEffectiveCodecId(KsMediaStreamInfo* stream, const AVCodecParameters* par) {
  if (!stream) return;
  stream->EffectiveCodecId = stream->CodecId;
  if (!par) return;
  if (stream->CodecId != AV_CODEC_ID_PCM_DVD && stream->CodecId != AV_CODEC_ID_PCM_BLURAY) return;
  // The raw sample depth is preferred and the coded one fills in when it is 0: raw 0 with coded 24
  // gives AV_CODEC_ID_PCM_S24BE. Other depths, such as 20, keep the stream's own codec id.
  const int bits = par->bits_per_raw_sample ? par->bits_per_raw_sample : par->bits_per_coded_sample;
  if (bits == 16) stream->EffectiveCodecId = AV_CODEC_ID_PCM_S16BE;
  if (bits == 24) stream->EffectiveCodecId = AV_CODEC_ID_PCM_S24BE;
}

// The small addition rounds up from a fraction of about 0.51: 23.9756 gives 23976.09 and so 23976,
// while 30000/1001 gives 29970.52 and stays 29970. NaN becomes 0 and values beyond int32 are
// clamped.
int32_t FpsTimes1000(double fps) {
  // A crafted header can state any rate: keep the product inside int32.
  const double v = std::trunc((fps + 0.00049) * 1000.0);
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Whole rates become rate over 1, the three rates over 1001 are recognised, and the rest get a
// fixed rate of 10000000 with a fitted scale. Either output pointer may be null. Zero, negative
// and NaN input give 0 over 1.
void FrameRateToRational(double fps, uint32_t* scale, uint32_t* rate) {
  uint32_t outScale = 1;
  uint32_t outRate = 0;
  if (fps >= 4294967295.0) {
    // Beyond what a 32-bit rate can say: the largest one it can.
    if (scale) *scale = 1;
    if (rate) *rate = UINT32_MAX;
    return;
  }
  const double wide = std::trunc(fps * 100000.0);
  const int64_t v = (wide > 0 && wide < 9.0e18) ? static_cast<int64_t>(wide) : 0;
  // Whole to five decimals: 25.0 gives 2500000, which divides by 100000 and yields 25 over 1.
  if (fps <= 0 || v % 100000 == 0) {
    outRate = static_cast<uint32_t>(v / 100000);
  } else if (std::fabs(fps - 24000.0 / 1001.0) < 0.00001) {
    outRate = 24000, outScale = 1001;
  } else if (std::fabs(fps - 25000.0 / 1001.0) < 0.00001) {
    outRate = 25000, outScale = 1001;
  } else if (std::fabs(fps - 30000.0 / 1001.0) < 0.00001) {
    outRate = 30000, outScale = 1001;
  } else {
    // Scale for a rate of 10000000 by bisection: 10000000 / scale falls as scale grows.
    int64_t lo = 1;
    int64_t hi = 2147483647;
    int64_t mid = 1073741823;
    // Keeps the wanted scale between lo and hi and ends when they are neighbours, since mid then
    // equals lo. For 29.97, too far from 30000/1001 for the branch above, it settles at 333667.
    while (mid > lo && mid < hi) {
      if (10000000.0 / static_cast<double>(mid) >= fps) {
        lo = mid;
      } else {
        hi = mid;
      }
      mid = lo + (hi - lo) / 2;
    }
    // The exact scale lies between two whole numbers, so the one whose rate is closer to fps is
    // taken; a tie goes to hi.
    const double errLo = std::fabs(10000000.0 / static_cast<double>(lo) - fps);
    const double errHi = std::fabs(10000000.0 / static_cast<double>(hi) - fps);
    outRate = 10000000;
    outScale = static_cast<uint32_t>(errLo < errHi ? lo : hi);
  }
  if (scale) *scale = outScale;
  if (rate) *rate = outRate;
}

namespace {

struct ContainerNames {
  const char* name;
  const char* ext;
};

// Sub-types without a case take the family's general name: kSubTypeMp4Other reads as MP4, and an
// Ogg record without a sub-type as OGM. The pointers refer to string literals and never expire.
ContainerNames NamesOf(uint8_t family, uint8_t subType) {
  switch (family) {
    case kFamilyAvi: return {"AVI", "avi"};
    case kFamilyAsf: return subType == kSubTypeWma ? ContainerNames{"WMA", "wma"} : ContainerNames{"WMV", "wmv"};
    case kFamilyMpegPs: return {"MPEG-PS", "mpg"};
    case kFamilyMpegTs:
      if (subType == kSubTypeBdavM2ts) return {"BDAV M2TS", "m2ts"};
      if (subType == kSubTypeMts) return {"MTS", "mts"};
      return {"MPEG2-TS", "ts"};
    case kFamilyMp4:
      switch (subType) {
        case kSubTypeM4a: return {"M4A", "m4a"};
        case kSubTypeM4v: return {"M4V", "m4v"};
        case kSubTypeMov: return {"MOV", "mov"};
        case kSubType3gp: return {"3GP", "3gp"};
        case kSubType3g2: return {"3G2", "3g2"};
        default: return {"MP4", "mp4"};
      }
    case kFamilyFlv: return {"FLV", "flv"};
    case kFamilyRealMedia:
      if (subType == kSubTypeRm) return {"RM", "rm"};
      if (subType == kSubTypeRa) return {"RA", "ra"};
      return {"RMVB", "rmvb"};
    case kFamilyOgg:
      if (subType == kSubTypeOgg) return {"OGG", "ogg"};
      if (subType == kSubTypeOpus) return {"OPUS", "opus"};
      return {"OGM", "ogm"};
    case kFamilyMatroska: return subType == kSubTypeWebm ? ContainerNames{"WEBM", "webm"} : ContainerNames{"MKV", "mkv"};
    case kFamilyMp3: return {"MP3", "mp3"};
    case kFamilyAac: return {"AAC", "aac"};
    case kFamilyWav: return {"WAV", "wav"};
    case kFamilyApe: return {"APE", "ape"};
    case kFamilyFlac: return {"FLAC", "flac"};
    case kFamilyAc3: return {"AC3", "ac3"};
    case kFamilyEac3: return {"EAC3", "eac3"};
    case kFamilyDts: return {"DTS", "dts"};
    case kFamilyDtsHd: return {"DTSHD", "dtshd"};
    default: return {"Unknown", ""};
  }
}

}  // namespace

QString ContainerDisplayName(uint8_t family, uint8_t subType) {
  return QString::fromLatin1(NamesOf(family, subType).name);
}

QString ContainerFileExt(uint8_t family, uint8_t subType) { return QString::fromLatin1(NamesOf(family, subType).ext); }

}  // namespace orv
