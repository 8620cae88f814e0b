#include "produce/PdceLLessMp4.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "bitstream/ParamSetTable.h"
#include "container/ffmpeg/FfmFixups.h"
#include "foundation/Language.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/Mp4Handle.h"
#include "mediainfo/Mp4Prober.h"
#include "mediainfo/Mp4SameChk.h"
#include "produce/PdceChecks.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

// The failure line of a write the output file did not take, with its reason
// (errno of the failed write): a full disk is said as the other producers
// say it; a write past the file size limit is named by the run's end.
QString WriteFailedText(int error) {
  QString text = QStringLiteral(" : Could not write to the output file.");
  if (error == ENOSPC || error == EDQUOT) {
    text += QStringLiteral(" The disk is full.");
  } else if (error != 0 && error != EFBIG) {
    text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
  }
  return text;
}

constexpr uint32_t kUs = MP4_USECS_TIME_SCALE;
constexpr uint32_t kOutMovieTimeScale = 90000;
constexpr uint32_t kMinVideoTimeScale = 90000;
// How far a sample may end away from where it belongs before its duration
// is corrected.
constexpr int64_t kDriftToleranceUs = 3000;
// Source time an unreadable sample stands for, and how many of them are
// named in the log (the rest are counted).
constexpr int64_t kSkippedSampleUs = 3000;
constexpr uint32_t kMaxSkipLines = 20;
// Samples between a picture's place in decode order and in display order,
// at most (B-pyramids reorder up to 4 pictures).
constexpr uint32_t kReorderWindow = 8;
// A picture that starts this little before a clip's end is the picture at
// the end (ends are whole milliseconds).
constexpr int64_t kEndPictureSlackUs = 1000;

bool IsType(const char* field, const char* text) { return std::strcmp(field, text) == 0; }

// A composition offset as the layer answers it: the stored 32 bits, which
// are negative when bit 31 is set.
int64_t SignedOffset(uint64_t stored) {
  if (stored == MP4_INVALID_DURATION) return 0;
  return int64_t(int32_t(uint32_t(stored)));
}

// Rescales a signed offset and hands it back in the layer's form (the low
// 32 bits are what gets stored).
uint64_t RescaleOffset(uint64_t stored, uint32_t from, uint32_t to) {
  const int64_t v = SignedOffset(stored);
  if (v >= 0) return RescaleTime(uint64_t(v), from, to);
  return uint64_t(-int64_t(RescaleTime(uint64_t(-v), from, to)));
}

// The configuration box of an H.264/H.265 sample entry; null for others.
const char* ConfigBoxOf(const char* entry, bool* h265) {
  if (!entry) return nullptr;
  *h265 = IsType(entry, "hvc1") || IsType(entry, "hev1");
  if (*h265) return "hvcC";
  return IsType(entry, "avc1") || IsType(entry, "avc3") ? "avcC" : nullptr;
}

// The configuration record of a track's H.264/H.265 sample entry; empty for
// other codecs or when it cannot be read.
std::vector<uint8_t> ReadNalConfig(MP4FileHandle file, MP4TrackId track, bool* h265) {
  *h265 = false;
  const char* entry = MP4GetTrackMediaDataName(file, track);
  const char* box = ConfigBoxOf(entry, h265);
  std::vector<uint8_t> config;
  if (!box) return config;
  const std::string name = std::string("mdia.minf.stbl.stsd.") + entry + "." + box;
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (MP4GetTrackBytesProperty(file, track, name.c_str(), &bytes, &size) && bytes) config.assign(bytes, bytes + size);
  MP4FreeRef(&bytes);
  return config;
}

// Bytes of a NAL unit length in samples of this configuration; 0 when the
// record is too short to say.
int NalLengthSizeOf(const std::vector<uint8_t>& config, bool h265) {
  const size_t at = h265 ? 21 : 4;
  return config.size() > at ? (config[at] & 3) + 1 : 0;
}

bool ParseConfig(const std::vector<uint8_t>& config, bool h265, ParamSetTable& table) {
  const int32_t n = int32_t(std::min<size_t>(config.size(), INT32_MAX));
  return h265 ? H265ParseExtradata(config.data(), n, table) : H264ParseExtradata(config.data(), n, table);
}

// The parameter sets of a track's H.264 configuration record, one unit each;
// empty for H.265 (*h265 set) and other codecs.
std::vector<std::vector<uint8_t>> H264ConfigSets(MP4FileHandle file, MP4TrackId track, bool* h265) {
  const std::vector<uint8_t> config = ReadNalConfig(file, track, h265);
  std::vector<std::vector<uint8_t>> sets;
  ParamSetTable table;
  InitParamSetTable(table);
  if (!*h265 && ParseConfig(config, false, table)) {
    for (int i = 0; i < table.spsCount; ++i) sets.emplace_back(table.sps[i], table.sps[i] + table.spsSize[i]);
    for (int i = 0; i < table.ppsCount; ++i) sets.emplace_back(table.pps[i], table.pps[i] + table.ppsSize[i]);
  }
  FreeParamSetTable(table);
  return sets;
}

bool SameUnits(uint8_t* const* a, const int32_t* aSize, int32_t aCount, uint8_t* const* b, const int32_t* bSize,
               int32_t bCount) {
  if (aCount != bCount) return false;
  for (int32_t i = 0; i < aCount; ++i)
    if (aSize[i] != bSize[i] || std::memcmp(a[i], b[i], size_t(aSize[i])) != 0) return false;
  return true;
}

bool SameParamSets(const ParamSetTable& x, const ParamSetTable& y) {
  return SameUnits(x.vps, x.vpsSize, x.vpsCount, y.vps, y.vpsSize, y.vpsCount) &&
         SameUnits(x.sps, x.spsSize, x.spsCount, y.sps, y.spsSize, y.spsCount) &&
         SameUnits(x.pps, x.ppsSize, x.ppsCount, y.pps, y.ppsSize, y.ppsCount);
}

// The table's units (VPS, SPS, PPS) each behind a big-endian length of
// lengthSize bytes; empty when a unit's length does not fit.
std::vector<uint8_t> LengthPrefixedSets(const ParamSetTable& t, int lengthSize) {
  std::vector<uint8_t> out;
  const auto add = [&](uint8_t* const* units, const int32_t* sizes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const uint64_t len = uint64_t(sizes[i]);
      if (lengthSize < 8 && len >> (8 * lengthSize) != 0) return false;
      for (int b = lengthSize - 1; b >= 0; --b) out.push_back(uint8_t(len >> (8 * b)));
      out.insert(out.end(), units[i], units[i] + sizes[i]);
    }
    return true;
  };
  if (!add(t.vps, t.vpsSize, t.vpsCount) || !add(t.sps, t.spsSize, t.spsCount) ||
      !add(t.pps, t.ppsSize, t.ppsCount))
    out.clear();
  return out;
}

QString SecondsText(int64_t us) { return QString::number(double(us / 1000) / 1000.0, 'f', 3) + " s"; }

QString RangeText(int32_t start, int32_t end) {
  return FormatTimeShort(static_cast<int32_t>(static_cast<int64_t>(end) - start)) + " (" + FormatTimeHMS(start) +
         " - " + FormatTimeHMS(end) + ")  ";
}

}  // namespace

uint64_t RescaleTime(uint64_t value, uint32_t from, uint32_t to) {
  if (from == 0 || to == 0 || from == to) return value;
  // value < 2^bit_width(value): the product cannot overflow when the widths
  // add up to at most 64.
  if (std::bit_width(value) + std::bit_width(to) <= 64) return value * to / from;
  const double r = double(value) * double(to) / double(from) + 0.5;
  return r >= 18446744073709551615.0 ? ~uint64_t{0} : uint64_t(r);
}

SPdceLLessMp4::SPdceLLessMp4() = default;

SPdceLLessMp4::~SPdceLLessMp4() {
  if (Output) MP4Close(Output, 0);
  Output = MP4_INVALID_FILE_HANDLE;
  ReleaseCurrentHandle();
  ReleaseCachedHandles();
}

std::unique_ptr<SPdceRoot> SPdceLLessMp4Thread::CreateProducer() {
  auto producer = std::make_unique<SPdceLLessMp4>();
  // The first clip's file, opened by the media information, is not opened again.
  producer->AddMp4Handle(Mp4Handle());
  return producer;
}

MP4FileHandle SPdceLLessMp4::Source() const { return Current ? Current->File : MP4_INVALID_FILE_HANDLE; }

uint32_t SPdceLLessMp4::SampleAtShown(const SMP4TrackInfo* t, int64_t shownUs) const {
  const int64_t units = timeline_.TrackUnits(t->TrackId, shownUs);
  if (units < 0) return 0;
  const MP4SampleId id = MP4GetSampleIdFromTime(Source(), t->TrackId, MP4Timestamp(units), false);
  return id == MP4_INVALID_SAMPLE_ID || id > t->SampleCount ? t->SampleCount + 1 : id;
}

void SPdceLLessMp4::SetOutputEdit(SMP4TrackInfo* t, int64_t firstDecodeShownUs) {
  // The output shows this sample's decode start where it belongs relative
  // to the clip's start; what lies before the clip's start is edited out,
  // and a track that begins later waits in an empty edit.
  const int64_t outDtsUs = int64_t(RescaleTime(t->OutDts, t->OutTimeScale, kUs));
  t->OutEditUs = outDtsUs - (firstDecodeShownUs - CutStartUs + ClipOutStartUs);
  t->EditSet = 1;
  if (t->OutEditUs >= 0)
    MP4SetTrackEdit(Output, t->OutTrackId, 0, RescaleTime(uint64_t(t->OutEditUs), kUs, t->OutTimeScale));
  else
    MP4SetTrackEdit(Output, t->OutTrackId, RescaleTime(uint64_t(-t->OutEditUs), kUs, kOutMovieTimeScale), 0);
}

void SPdceLLessMp4::ReportClipProgress(int64_t msIntoClip) {
  const int64_t permille = (std::max<int64_t>(msIntoClip, 0) + DoneMs) * 1000 / std::max<int64_t>(TotalMs, 1);
  if (permille > LastPermille) {
    LastPermille = int32_t(std::min<int64_t>(permille, 1000));
    ReportProgress(LastPermille);
  }
}

void SPdceLLessMp4::OrderTracks() {
  LeadIsVideo = 0;
  if (Tracks.empty()) return;
  size_t lead = Tracks.size();
  for (size_t i = 0; i < Tracks.size() && lead == Tracks.size(); ++i)
    if (IsType(Tracks[i]->TrackType, "vide")) lead = i, LeadIsVideo = 1;
  for (size_t i = 0; i < Tracks.size() && lead == Tracks.size(); ++i)
    if (IsType(Tracks[i]->TrackType, "soun")) lead = i;
  if (lead == Tracks.size()) lead = 0;
  std::swap(Tracks[0], Tracks[lead]);
}

MP4TrackId SPdceLLessMp4::CreateOutputTrack(SMP4TrackInfo* t) {
  MP4FileHandle src = Source();
  if (t->IsVideo) {
    if (!t->Supported) WriteLogLine(QStringLiteral("Is not supported yet : Video - ") + QString::fromLatin1(t->DataName));
    return 0;
  }
  if (!t->IsAudio) return 0;
  MP4TrackId id = 0;
  if (t->IsAc3) {
    MP4SetAudioProfileLevel(Output, MP4GetAudioProfileLevel(src));
    id = MP4AddAC3AudioTrack(Output, t->TimeScale, t->Fscod, t->Bsid, t->Bsmod, t->Acmod, t->Lfeon, t->BitRateCode);
  } else {
    if (!t->Supported) WriteLogLine(QStringLiteral("Is not supported yet : Audio - ") + QString::fromLatin1(t->DataName));
    return 0;
  }
  if (!id) return 0;
  MP4SetTrackTimeScale(Output, id, t->TimeScale);
  const int level = MP4LogGetLevel();
  MP4LogSetLevel(0);
  uint8_t* config = nullptr;
  uint32_t size = 0;
  bool ok = true;
  if (MP4GetTrackESConfiguration(src, t->TrackId, &config, &size) && config && size > 0)
    ok = MP4SetTrackESConfiguration(Output, id, config, size);
  MP4FreeRef(&config);
  MP4LogSetLevel(level);
  if (!ok) {
    MP4DeleteTrack(Output, id);
    return 0;
  }
  return id;
}

void SPdceLLessMp4::SetRotationMatrix(MP4TrackId id, uint32_t width, uint32_t height) {
  // The request's rotation replaces the first clip's: the degrees a player
  // turns the picture clockwise (0 removes a rotation), in the track
  // header's matrix as a phone writes it for a portrait picture (90: 0 1 /
  // -1 0, moved right by the height). Values in 16.16, the last in 2.30.
  constexpr int32_t kOne = 0x10000;
  const int32_t w = int32_t(std::min<uint32_t>(width, 0x7FFF)) * kOne;
  const int32_t h = int32_t(std::min<uint32_t>(height, 0x7FFF)) * kOne;
  int32_t m[9] = {kOne, 0, 0, 0, kOne, 0, 0, 0, 0x40000000};
  switch (((Rotation % 360) + 360) % 360) {
    case 90: m[0] = 0, m[1] = kOne, m[3] = -kOne, m[4] = 0, m[6] = h; break;
    case 180: m[0] = -kOne, m[4] = -kOne, m[6] = w, m[7] = h; break;
    case 270: m[0] = 0, m[1] = -kOne, m[3] = kOne, m[4] = 0, m[7] = w; break;
    default: break;
  }
  uint8_t bytes[36];
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = uint8_t(uint32_t(m[i]) >> (24 - 8 * k));
  MP4SetTrackBytesProperty(Output, id, "tkhd.matrix", bytes, sizeof bytes);
}

bool SPdceLLessMp4::AddOutputTrack(SMP4TrackInfo* t) {
  MP4FileHandle src = Source();
  if (!src || !Output || !t) return false;
  MP4TrackId id = MP4CloneTrack(src, t->TrackId, Output);
  if (!id) id = CreateOutputTrack(t);
  if (!id) return false;
  t->OutTrackId = id;
  t->OutTimeScale = t->TimeScale;
  t->OutFixedDuration = t->FixedSampleDuration;
  if (t->IsVideo) {
    if (t->OutTimeScale < kMinVideoTimeScale) {
      MP4SetTrackTimeScale(Output, id, kMinVideoTimeScale);
      t->OutTimeScale = kMinVideoTimeScale;
      if (t->OutFixedDuration != MP4_INVALID_DURATION)
        t->OutFixedDuration = RescaleTime(t->FixedSampleDuration, t->TimeScale, kMinVideoTimeScale);
    }
    MP4AddIPodUUID(Output, id);
    if (t->Width >= 1280 || t->Height >= 720)
      MP4AddColr(Output, id, 1, 1, 1);
    else
      MP4AddColr(Output, id, 6, 1, 6);
    MP4AddPixelAspectRatio(Output, id, 1, 1);
    MP4SetTrackFloatProperty(Output, id, "tkhd.width", float(t->Width));
    SetRotationMatrix(id, t->Width, t->Height);
  }
  if (t->IsAudio && MP4GetTrackAudioChannels(src, t->TrackId) > 0)
    MP4SetTrackIntegerProperty(Output, id, "mdia.minf.stbl.stsd.*[0].channels", t->Channels);
  if (t->Language[0] != 0 && t->Language[0] != ' ') MP4SetTrackLanguage(Output, id, t->Language);
  char* name = nullptr;
  if (MP4GetTrackName(src, t->TrackId, &name) && name) MP4SetTrackName(Output, id, name);
  MP4FreeRef(&name);
  if (t->IsVideo) {
    const uint8_t level = MP4GetVideoProfileLevel(src, t->TrackId);
    if (level != 0) MP4SetVideoProfileLevel(Output, level);
  }
  return true;
}

namespace {

// Whether a clip's configuration record sets the decoder up otherwise than
// the header's. Only the parameter sets count: a record that differs in
// nothing else sets the decoder up alike.
bool SetUpDiffers(const std::vector<uint8_t>& config, const std::vector<uint8_t>& headerConfig, bool h265) {
  if (config.empty() || headerConfig.empty() || config == headerConfig) return false;
  ParamSetTable clip, header;
  InitParamSetTable(clip);
  InitParamSetTable(header);
  const bool differ = ParseConfig(config, h265, clip) &&
                      (!ParseConfig(headerConfig, h265, header) || !SameParamSets(clip, header));
  FreeParamSetTable(clip);
  FreeParamSetTable(header);
  return differ;
}

}  // namespace

void SPdceLLessMp4::PrepareParamSets(SMP4TrackInfo* t, bool firstClip) {
  t->ClipParamSets.clear();
  if (!t->IsVideo) return;
  bool h265 = false;
  std::vector<uint8_t> config = ReadNalConfig(Source(), t->TrackId, &h265);
  if (firstClip) {
    // The output's track is a clone of this one: its header holds this set-up.
    t->HeaderConfig = config;
    t->HeaderIsH265 = h265;
    const char* entry = MP4GetTrackMediaDataName(Source(), t->TrackId);
    t->HeaderEntry = entry ? entry : "";
    if (!t->ConvertNalLengths) t->OutNalLengthSize = config.empty() ? 0 : NalLengthSizeOf(config, h265);
  }
  t->ClipIsH265 = h265;
  t->ClipNalLengthSize = config.empty() ? 0 : NalLengthSizeOf(config, h265);
  if (!t->EveryClipParamSets || config.empty()) return;
  // Some clip of the run is set up otherwise than the header: every clip
  // carries its parameter sets at each of its sync samples, so that a
  // decoder never uses another clip's, which it keeps across a seek.
  ParamSetTable clip;
  InitParamSetTable(clip);
  // The sets go in front of samples already in the output's framing.
  if (ParseConfig(config, h265, clip) && t->ClipNalLengthSize > 0)
    t->ClipParamSets = LengthPrefixedSets(clip, SampleNalLengthSize(t));
  FreeParamSetTable(clip);
}

bool SPdceLLessMp4::DecideParamSets(const KsMediaInfo* firstInfo, KsMediaInfo* scratch, const QString& firstFile) {
  for (SMP4TrackInfo* t : Tracks) t->EveryClipParamSets = t->ConvertNalLengths = 0;
  if (std::none_of(Tracks.begin(), Tracks.end(), [](const SMP4TrackInfo* t) { return !t->HeaderConfig.empty(); }))
    return true;
  // Each other file once, its tracks matched to the output's as the join
  // matches them. A file that cannot be opened or matched fails its clip
  // later, with the message for it.
  std::vector<QString> seen{firstFile};
  for (const auto& clip : *Clips) {
    if (!clip || std::find(seen.begin(), seen.end(), clip->FileName) != seen.end()) continue;
    seen.push_back(clip->FileName);
    if (!OpenClip(clip->FileName)) continue;
    FillMp4Info(scratch, this, ClipTable.get(), clip->FileName);
    scratch->ClearMatchMarks();
    for (SMP4TrackInfo* t : Tracks) {
      const int32_t k = MatchMp4Stream(firstInfo, scratch, int32_t(t->Index));
      const SMP4TrackInfo* src = k >= 0 && uint32_t(k) < ClipTable->TrackCount ? ClipTable->Tracks[k].get() : nullptr;
      if (!src || t->HeaderConfig.empty()) continue;
      bool h265 = false;
      const std::vector<uint8_t> config = ReadNalConfig(Source(), src->TrackId, &h265);
      // Every file is looked at for its length size, also once some file
      // has already called for per-clip parameter sets.
      if (!t->EveryClipParamSets) t->EveryClipParamSets = SetUpDiffers(config, t->HeaderConfig, h265);
      // Samples whose NAL units carry lengths of another size than the
      // header says do not decode under it.
      const int size = config.empty() ? 0 : NalLengthSizeOf(config, h265);
      if (size > 0 && t->OutNalLengthSize > 0 && size != t->OutNalLengthSize) t->ConvertNalLengths = 1;
    }
  }
  for (SMP4TrackInfo* t : Tracks) {
    if (!t->ConvertNalLengths) continue;
    // The output takes 4-byte lengths, which hold a unit of any size; clips
    // with shorter ones are re-framed sample by sample.
    if (t->OutNalLengthSize != 4) {
      std::vector<uint8_t> config = t->HeaderConfig;
      const size_t at = t->HeaderIsH265 ? 21 : 4;
      // Clips copied under a header of another length size would not decode:
      // a header that cannot be rewritten fails the run.
      if (at >= config.size()) return false;
      config[at] = uint8_t(config[at] | 3);
      const std::string name =
          "mdia.minf.stbl.stsd." + t->HeaderEntry + "." + (t->HeaderIsH265 ? "hvcC" : "avcC");
      if (!MP4SetTrackBytesProperty(Output, t->OutTrackId, name.c_str(), config.data(), uint32_t(config.size())))
        return false;
    }
    t->OutNalLengthSize = 4;
  }
  return true;
}

void SPdceLLessMp4::CutStart() {
  CutStartUs = 0;
  if (Tracks.empty()) return;
  MP4FileHandle src = Source();
  SMP4TrackInfo* lead = Tracks[0];
  // Every time compared is a shown time of the player's timeline: a start
  // marked on a key is that key's time in whole milliseconds.
  const int64_t b = int64_t(std::max(ClipStartMs, 0)) * 1000;
  uint32_t c = 0;
  if (ClipStartMs > 0 && lead->SampleCount > 0) {
    const uint32_t f = std::min(SampleAtShown(lead, b), lead->SampleCount);
    if (LeadIsVideo) {
      // A key shown at or before b is decoded at or before b; the walk
      // starts a few samples later for pictures shown before they decode.
      for (uint32_t i = std::min(f + kReorderWindow, lead->SampleCount); i >= 1; --i) {
        if (MP4GetSampleSync(src, lead->TrackId, i) == 1 && timeline_.SampleShownUs(lead->TrackId, i) < b + 1000) {
          c = i;
          break;
        }
      }
    } else {
      c = f;
    }
  }
  if (c <= 1) {
    // The clip starts at the file's start, with every track's first sample.
    ClipStartMs = 0;
    for (SMP4TrackInfo* t : Tracks) t->CurrentSample = 0;
    return;
  }
  CutStartUs = LeadIsVideo ? timeline_.SampleShownUs(lead->TrackId, c) : timeline_.SampleDecodeShownUs(lead->TrackId, c);
  ClipStartMs = int32_t(std::clamp<int64_t>(CutStartUs / 1000, 0, INT32_MAX));
  lead->CurrentSample = c - 1;
  // Every other track starts with its sample shown at the cut, so that
  // nothing of it is missing after the cut.
  for (size_t k = 1; k < Tracks.size(); ++k) {
    SMP4TrackInfo* t = Tracks[k];
    const uint32_t j = SampleAtShown(t, CutStartUs);
    t->CurrentSample = j == 0 ? 0 : std::min(j - 1, t->SampleCount);
  }
}

void SPdceLLessMp4::CutEnd(bool lastClip) {
  if (Tracks.empty()) return;
  for (SMP4TrackInfo* t : Tracks) {
    t->HideFromUs = INT64_MAX;
    t->LostUpToUs = INT64_MIN;
  }
  int64_t reached = 0;
  const int64_t a = int64_t(ClipEndMs) * 1000;
  for (SMP4TrackInfo* t : Tracks) {
    if (t->SampleCount == 0) {
      t->LastSample = 0;
      continue;
    }
    const int64_t trackEndUs = timeline_.TrackShownEndUs(t->TrackId, t->SampleCount);
    const int64_t endMs = std::max<int64_t>(trackEndUs / 1000, 0);
    // A source whose edit ends its presentation before its last samples (a
    // clip end of an earlier cut, whose pictures past it are stored but never
    // shown) ends there: its samples shown past the edit are no part of it.
    bool storedPastEnd = false;
    if (ClipEndMs >= endMs) {
      for (uint32_t j = t->SampleCount; j >= 1 && j + 2 * kReorderWindow > t->SampleCount && !storedPastEnd; --j)
        storedPastEnd = timeline_.SampleShownUs(t->TrackId, j) >= trackEndUs;
      if (!storedPastEnd) {
        t->LastSample = t->SampleCount;
        reached = std::max(reached, endMs);
        continue;
      }
    }
    const int64_t clipEndUs = storedPastEnd ? std::min(a, trackEndUs) : a;
    // The clip ends before the picture shown at its end: a clip that ends
    // at a key does not hold that key. A picture that starts less than a
    // millisecond before the end is the one at the end (the end is a
    // picture's start in whole milliseconds, or a time the player shows that
    // picture at): it is not held either, or it would show for a moment.
    // The walk starts early enough that every picture before it is shown
    // before the end.
    const int64_t endUs = t->IsVideo ? clipEndUs - kEndPictureSlackUs : clipEndUs;
    const uint32_t l = std::min(SampleAtShown(t, endUs), t->SampleCount);
    uint32_t m = l > 2 * kReorderWindow ? l - 2 * kReorderWindow : 1;
    while (m <= t->SampleCount && timeline_.SampleShownUs(t->TrackId, m) < endUs) ++m;
    t->LastSample = m - 1;
    if (lastClip && t == Tracks[0] && LeadIsVideo) {
      // Pictures shown before the end may decode after a reference shown at
      // or past it (B-frames, B-pyramids, frames dropped from a variable
      // rate). In the last clip they are copied with that reference, and the
      // output's edit ends the track's presentation at the clip's end, or
      // where the first picture not held begins when that comes first, so
      // the reference is decoded but never shown, not even for a moment.
      const uint32_t window = std::min(t->SampleCount, m + 2 * kReorderWindow);
      int64_t firstNotHeldUs = INT64_MAX;
      for (uint32_t j = m; j <= window; ++j) {
        const int64_t shown = timeline_.SampleShownUs(t->TrackId, j);
        if (shown < endUs) {
          t->LastSample = j;
        } else {
          firstNotHeldUs = std::min(firstNotHeldUs, shown);
        }
      }
      t->HideFromUs = t->LastSample >= m ? std::min(clipEndUs, firstNotHeldUs) : INT64_MAX;
    } else if (t->IsVideo) {
      // Elsewhere pictures shown before the end that decode after one shown
      // past it are lost. The clip still lasts its range: the next clip
      // starts at the range's end, as after a clip that keeps them.
      const uint32_t window = std::min(t->SampleCount, m + 2 * kReorderWindow);
      for (uint32_t j = m; j <= window; ++j)
        if (timeline_.SampleShownUs(t->TrackId, j) < endUs) t->LostUpToUs = clipEndUs;
    }
    reached = std::max<int64_t>(reached, storedPastEnd ? endMs : ClipEndMs);
  }
  if (reached < ClipEndMs) ClipEndMs = int32_t(reached);
}

bool SPdceLLessMp4::CopySample(SMP4TrackInfo* t) {
  MP4FileHandle src = Source();
  // The sample's bytes where the read left them (no copy); they are used up
  // before any other sample is read.
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  MP4Timestamp start = 0;
  MP4Duration duration = 0;
  MP4Duration offset = 0;
  bool sync = false;
  if (!MP4ReadSampleView(src, t->TrackId, t->CurrentSample, &bytes, &size, &start, &duration, &offset, &sync) ||
      start == MP4_INVALID_TIMESTAMP || duration == MP4_INVALID_DURATION) {
    // A file that holds none of the track's samples from here on was cut
    // short (an incomplete download, a file cut while the join runs): the
    // range is not there, and an output without it is no success.
    if (DataEndsAt(t)) {
      const MP4Timestamp at = MP4GetSampleTime(src, t->TrackId, t->CurrentSample);
      const int64_t reachedUs =
          at != MP4_INVALID_TIMESTAMP ? timeline_.ShownUs(t->TrackId, int64_t(at)) : t->SourceEndUs;
      LogAnsi("");
      LogFailure(" : Data is missing. The source stops at " + SecondsText(reachedUs) + ", its header promises " +
                 SecondsText(ClipTable ? int64_t(ClipTable->DurationUs) : 0) + ".");
      return false;
    }
    // A damaged sample amid readable ones is left out; its time passes as
    // 3 ms of source.
    if (++SkippedSamples <= kMaxSkipLines)
      WriteLogLine(QStringLiteral("Sample %1 of track %2 could not be read and is skipped.")
                       .arg(t->CurrentSample)
                       .arg(t->TrackId));
    t->SourceEndUs += kSkippedSampleUs;
    return true;
  }
  if (size == 0 && t->IsVideo && MP4GetSampleSync(src, t->TrackId, t->CurrentSample) != 1) sync = false;
  if (t == Tracks[0] && size > 0 && freshStartPending_) {
    // The clip's key: an IDR picture from here on, without its leading
    // pictures, which need the GOP before it. Its decode span takes theirs.
    freshStartPending_ = 0;
    bool h265 = false;
    const std::vector<std::vector<uint8_t>> sets = H264ConfigSets(src, t->TrackId, &h265);
    // Two IDR pictures in a row differ in their idr_pic_id.
    uint32_t idrPicId = freshStarts_ & 0xFFFF;
    if (int32_t(idrPicId) == lastIdrPicId_) idrPicId = (idrPicId + 1) & 0xFFFF;
    if (!h265 &&
        H264StartAfresh(freshStart_, bytes, size, true, t->ClipNalLengthSize, sets, idrPicId, &freshBytes_)) {
      ++freshStarts_;
      bytes = freshBytes_.data();
      size = uint32_t(freshBytes_.size());
      sync = true;
      MP4Duration more = 0;
      t->CurrentSample += LeaveOutLeadingPictures(t, &more);
      duration += more;
    }
  } else if (t == Tracks[0] && size > 0 && freshStart_.active &&
             H264FreshStartRewrite(freshStart_, bytes, size, true, t->ClipNalLengthSize, &freshBytes_)) {
    bytes = freshBytes_.data();
    size = uint32_t(freshBytes_.size());
  }
  if (t == Tracks[0] && size > 0 && LeadIsVideo && !t->ClipIsH265 && t->ClipNalLengthSize > 0) {
    H264PictureInfo info;
    lastIdrPicId_ = sync && H264ReadPictureOrder(writtenPictures_, bytes, size, true, t->ClipNalLengthSize, &info)
                        ? info.idrPicId
                        : -1;
  }
  if (t->ConvertNalLengths && t->ClipNalLengthSize > 0 && t->ClipNalLengthSize != t->OutNalLengthSize && size > 0 &&
      size <= uint32_t(INT32_MAX / 4)) {
    // The output's header says 4-byte NAL unit lengths; this clip's samples
    // carry shorter ones.
    const int capacity = NalConvertedCapacity(int(size), false, t->ClipNalLengthSize);
    t->Relengthed.resize(size_t(capacity));
    const int written = RelengthNalUnits(bytes, int(size), t->Relengthed.data(), capacity, t->ClipNalLengthSize);
    if (written <= 0) {
      // Units that do not parse cannot be given the output's length size;
      // written as they are, they would not decode: the sample is damage.
      if (++SkippedSamples <= kMaxSkipLines)
        WriteLogLine(QStringLiteral("Sample %1 of track %2 could not be read and is skipped.")
                         .arg(t->CurrentSample)
                         .arg(t->TrackId));
      t->SourceEndUs += kSkippedSampleUs;
      return true;
    }
    bytes = t->Relengthed.data();
    size = uint32_t(written);
  }
  if (sync && size > 0 && !t->ClipParamSets.empty()) {
    // A sync sample of a clip that needs its own parameter sets gets them in
    // front, behind its access unit delimiter, unless it carries them.
    BitstreamHeaderInfo framing{};
    framing.valid = 1;
    framing.lengthPrefixed = 1;
    framing.nalLengthSize = SampleNalLengthSize(t);
    ParamSetTable found;
    InitParamSetTable(found);
    const int32_t n = int32_t(std::min<uint32_t>(size, INT32_MAX));
    const bool has = t->ClipIsH265 ? H265ParseParamSets(bytes, n, &framing, found)
                                   : H264ParseParamSets(bytes, n, &framing, found);
    const size_t at = found.audEnd && found.audEnd >= bytes && found.audEnd <= bytes + size
                          ? size_t(found.audEnd - bytes)
                          : 0;
    FreeParamSetTable(found);
    if (!has && uint64_t(size) + t->ClipParamSets.size() <= UINT32_MAX) {
      std::vector<uint8_t>& joined = t->SampleWithSets;
      joined.assign(bytes, bytes + at);
      joined.insert(joined.end(), t->ClipParamSets.begin(), t->ClipParamSets.end());
      joined.insert(joined.end(), bytes + at, bytes + size);
      bytes = joined.data();
      size = uint32_t(joined.size());
    }
  }

  const int64_t startShown = timeline_.ShownUs(t->TrackId, int64_t(start));
  t->SourceEndUs = timeline_.ShownUs(t->TrackId, int64_t(start + duration));
  if (!t->EditSet) SetOutputEdit(t, startShown);
  // Where the sample's decode span should end on the output's timeline.
  const int64_t ideal = t->SourceEndUs - CutStartUs + ClipOutStartUs;

  uint64_t dur = duration;
  uint64_t off = offset == MP4_INVALID_DURATION ? 0 : offset;
  if (t->OutTimeScale != t->TimeScale) {
    dur = RescaleTime(duration, t->TimeScale, t->OutTimeScale);
    if (off != 0) off = RescaleOffset(off, t->TimeScale, t->OutTimeScale);
  }
  if (t->IsVideo) {
    // Where the picture decodes against where it belongs. A clip that
    // reorders pictures decodes its first ones before its start: after a
    // clip that did not, they decode late, and their composition offsets
    // shrink by the lag so that they are still shown where they belong. A
    // clip that does not reorder, after one that did, decodes early: a
    // picture that would be shown among the pictures of the clip before is
    // held back to their end, never later than where it belongs.
    const int64_t startUs = int64_t(RescaleTime(t->OutDts, t->OutTimeScale, kUs)) - t->OutEditUs;
    const int64_t driftUs = startUs - (startShown - CutStartUs + ClipOutStartUs);
    if (driftUs > kDriftToleranceUs) {
      off = uint64_t(SignedOffset(off) - int64_t(RescaleTime(uint64_t(driftUs), kUs, t->OutTimeScale)));
    } else if (driftUs < -kDriftToleranceUs) {
      const int64_t shownUs = startUs + SignedOffset(off) * int64_t(kUs) / int64_t(t->OutTimeScale);
      const int64_t holdUs = std::min(-driftUs, t->ClipStartShownEndUs - shownUs);
      if (holdUs > kDriftToleranceUs)
        off = uint64_t(SignedOffset(off) + int64_t(RescaleTime(uint64_t(holdUs), kUs, t->OutTimeScale)));
    }
  }
  uint64_t next = t->OutDts + dur;
  int64_t nextUs = int64_t(RescaleTime(next, t->OutTimeScale, kUs)) - t->OutEditUs;

  if (ideal - nextUs > kDriftToleranceUs) {
    const int64_t gap = ideal - nextUs;
    const uint64_t add = RescaleTime(uint64_t(gap), kUs, t->OutTimeScale);
    dur += add;
    next += add;
    nextUs += gap;
  } else if (nextUs - ideal > kDriftToleranceUs) {
    int64_t over = nextUs - ideal;
    uint64_t u = RescaleTime(uint64_t(over), kUs, t->OutTimeScale);
    // A sound frame that belongs wholly before where its track has already
    // got to (the first frame of a clip whose cut starts inside it, behind a
    // clip whose sound ran on) would still be decoded whole: written with a
    // tick of duration it overlaps the frames around it by a frame. It is
    // left out; the sound before it covers its time.
    if (u >= dur && !t->IsVideo) return true;
    if (u >= dur) {
      u = dur > 0 ? dur - 1 : 0;
      over = int64_t(RescaleTime(u, t->OutTimeScale, kUs));
    }
    dur -= u;
    next -= u;
    nextUs -= over;
  }

  if (t->CurrentSample == t->LastSample) {
    const int64_t end = int64_t(ClipEndMs) * 1000;
    if (end < t->SourceEndUs) {
      uint64_t keep = end > startShown ? RescaleTime(uint64_t(end - startShown), kUs, t->OutTimeScale) : 1;
      uint64_t least = t->OutFixedDuration;
      if (least == MP4_INVALID_DURATION && t->IsVideo && t->FrameRate > 0) {
        const uint64_t frame = uint64_t(double(t->OutTimeScale) / t->FrameRate);
        least = frame != 0 ? frame : MP4_INVALID_DURATION;
      } else if (least == MP4_INVALID_DURATION && t->IsVideo) {
        least = dur;  // a frame rate that reads 0 leaves the sample whole
      }
      if (least == MP4_INVALID_DURATION) least = t->OutTimeScale / 4;
      keep = std::max(keep, least);
      if (dur > keep) {
        const uint64_t excess = dur - keep;
        dur -= excess;
        next -= excess;
        nextUs -= int64_t(RescaleTime(excess, t->OutTimeScale, kUs));
      }
    }
    // The sample keeps its composition offset: a reordered last sample
    // shown at its decode time would share its time with another picture.
  }
  t->OutDts = next;
  t->LastWrittenUs = int64_t(RescaleTime(dur, t->OutTimeScale, kUs));
  const int64_t offUs = SignedOffset(off) * int64_t(kUs) / int64_t(t->OutTimeScale);
  const int64_t shownEnd = nextUs + offUs;
  OutEndUs = std::max(OutEndUs, shownEnd);
  t->ShownEndUs = std::max(t->ShownEndUs, shownEnd);
  if (!MP4WriteSample(Output, t->OutTrackId, bytes, size, dur, off, sync)) {
    const int error = errno;
    LogAnsi("");
    LogFailure(WriteFailedText(error));
    return false;
  }
  return true;
}

uint32_t SPdceLLessMp4::LeaveOutLeadingPictures(SMP4TrackInfo* t, MP4Duration* duration) {
  MP4FileHandle src = Source();
  const int64_t keyShownUs = timeline_.SampleShownUs(t->TrackId, t->CurrentSample);
  uint32_t count = 0;
  for (uint32_t j = t->CurrentSample + 1; j <= t->LastSample && timeline_.SampleShownUs(t->TrackId, j) < keyShownUs;
       ++j) {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    MP4Timestamp start = 0;
    MP4Duration d = 0;
    if (MP4ReadSample(src, t->TrackId, j, &bytes, &size, &start, &d) && bytes) {
      H264FreshStartLeaveOut(freshStart_, bytes, size, true, t->ClipNalLengthSize);
      if (d != MP4_INVALID_DURATION) *duration += d;
    }
    MP4FreeRef(&bytes);
    ++count;
  }
  return count;
}

namespace {

// Whether a sample that did not read lies where the file ends before it: its
// bytes reach past the file's size now, yet stay inside what the file's
// boxes claim. A sample whose bytes are all there did not read for another
// reason (its timing, a read error), and one that a damaged table places
// outside anything the file claims would not be there in a whole file
// either: both are damage, not a missing tail. Without the file's extent
// the sample counts as missing, so a short output is never reported whole.
bool SampleBytesCutOff(MP4FileHandle src, MP4TrackId track, MP4SampleId sample) {
  uint64_t offset = 0;
  uint32_t size = 0;
  if (!MP4GetSampleFileRange(src, track, sample, &offset, &size)) return false;  // placed nowhere: damage
  uint64_t now = 0;
  uint64_t claimed = 0;
  if (!MP4GetFileExtent(src, &now, &claimed)) return true;
  if (offset <= now && size <= now - offset) return false;  // the bytes are there
  const bool outsideClaim = offset >= claimed || size > claimed - offset;
  return !outsideClaim;
}

}  // namespace

bool SPdceLLessMp4::DataEndsAt(SMP4TrackInfo* t) {
  MP4FileHandle src = Source();
  if (t->ReadableFrom > t->CurrentSample) return false;  // inside a damaged stretch already looked at
  if (!SampleBytesCutOff(src, t->TrackId, t->CurrentSample)) return false;
  // Damage ends where a later sample of the track reads again; a cut file
  // holds none of them. Only the first failure of a stretch walks on.
  for (uint32_t j = t->CurrentSample + 1; j <= t->SampleCount && !Stopped.load(); ++j) {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    const bool ok = MP4ReadSample(src, t->TrackId, j, &bytes, &size);
    MP4FreeRef(&bytes);
    if (ok) {
      t->ReadableFrom = j;
      return false;
    }
  }
  return true;
}

int64_t SPdceLLessMp4::NextClipStartUs() const {
  // The next clip follows the furthest track, unless only the last frame
  // of some other track (a sound frame that the clip's end cuts through)
  // reaches past the pictures: then the pictures run on without a step, as
  // they did in the source, and that track's next samples take the overlap
  // back from their durations.
  if (!LeadIsVideo || Tracks.empty()) return OutEndUs;
  const int64_t leadEnd = Tracks[0]->ShownEndUs;
  for (size_t k = 1; k < Tracks.size(); ++k) {
    const SMP4TrackInfo* t = Tracks[k];
    if (t->ShownEndUs - leadEnd > t->LastWrittenUs) return OutEndUs;
  }
  return leadEnd;
}

HRESULT SPdceLLessMp4::CopyClip() {
  freshStart_ = H264FreshStart{};
  freshStartPending_ = LeadIsVideo && !Tracks.empty() && !Tracks[0]->ClipIsH265 && Tracks[0]->ClipNalLengthSize > 0;
  if (freshStartPending_) {
    bool h265 = false;
    H264PictureOrderKeepSets(writtenPictures_, H264ConfigSets(Source(), Tracks[0]->TrackId, &h265));
  }
  for (SMP4TrackInfo* t : Tracks) {
    t->Done = 0;
    t->ReadableFrom = 0;
  }
  while (!Stopped.load()) {
    bool copied = false;
    int64_t t0 = 0;
    for (SMP4TrackInfo* t : Tracks) {
      if (t->Done) continue;
      if (++t->CurrentSample > t->LastSample) {
        t->Done = 1;
        continue;
      }
      if (!CopySample(t)) return E_FAIL;
      t0 = t->SourceEndUs;
      copied = true;
      break;
    }
    if (!copied) return S_OK;
    ReportClipProgress((t0 - CutStartUs) / 1000);
    for (size_t k = 1; k < Tracks.size(); ++k) {
      SMP4TrackInfo* t = Tracks[k];
      while (!t->Done && t->SourceEndUs < t0) {
        if (++t->CurrentSample > t->LastSample) {
          t->Done = 1;
          break;
        }
        if (!CopySample(t)) return E_FAIL;
      }
    }
  }
  return E_FAIL;
}

void SPdceLLessMp4::CloseOutput(bool* closedOk) {
  if (!Output) return;
  const bool ok = MP4Close(Output, 0);
  Output = MP4_INVALID_FILE_HANDLE;
  if (closedOk) *closedOk = ok;
}

HRESULT SPdceLLessMp4::Produce() {
  Tracks.clear();
  TrackCount = 0;
  LeadIsVideo = 0;
  ClipOutStartUs = 0;
  SkippedSamples = 0;
  timelineFile_ = MP4_INVALID_FILE_HANDLE;
  matchedFile_ = MP4_INVALID_FILE_HANDLE;
  paramSetsFile_ = MP4_INVALID_FILE_HANDLE;
  LastPermille = 0;
  ReportProgress(0);
  auto firstTable = std::make_unique<SMP4FileInfo>();
  auto firstInfo = std::make_unique<KsMediaInfo>();
  auto clipInfo = std::make_unique<KsMediaInfo>();

  HRESULT result = S_OK;
  Log(GetLangText("Base", "Initialization") + " ...");
  QString reason;
  // Clips of one file are joinable with each other by definition; comparing
  // files would probe the whole first file (tens of ms) for nothing.
  const SPdceClipInfo* first = Clips->empty() ? nullptr : Clips->front().get();
  const bool oneFile = first && std::all_of(Clips->begin(), Clips->end(), [first](const auto& clip) {
                         return clip && clip->FileName == first->FileName;
                       });
  if (!CheckClipFilesExist(this, Clips) || !CheckDestinationNotSource(this, Clips) || Stopped.load() ||
      (!oneFile && !CheckClipsJoinable(this, Clips)) || Stopped.load()) {
    result = E_FAIL;
  } else if (staged_.Begin(DestinationPath, &reason) != StagedOutput::Result::Ready) {
    LogAnsi("");
    LogFailure(" : " + reason);
    result = E_FAIL;
  } else {
    TotalMs = 1;
    for (const auto& clip : *Clips) TotalMs += int64_t(clip->EndTime) - clip->StartTime;
    TotalMs = std::max<int64_t>(TotalMs, 1);
    DoneMs = 0;
    Log(JoinLangWords(GetLangText("Base", "Completed"), GetLangText("Base", "Initialization")));
  }
  for (size_t i = 0; SUCCEEDED(result) && i < Clips->size(); ++i) {
    SPdceClipInfo* clip = (*Clips)[i].get();
    ClipStartMs = clip->StartTime;
    ClipEndMs = clip->EndTime;
    clip->AdjustedStart = clip->StartTime;
    if (!OpenClip(clip->FileName)) {
      LogAnsi("");
      LogFailure(" : Could not open " + orv::FileInfo(clip->FileName).fileName());
      result = E_FAIL;
      break;
    }
    if (ClipTable && ClipTable->Fragmented) {
      // Its samples lie in movie fragments that the tables read here do not
      // hold: copying from them would write a file without the clip.
      LogAnsi("");
      LogFailure(" : " + orv::FileInfo(clip->FileName).fileName() +
                 " keeps its media in movie fragments, which this join cannot read.");
      result = E_FAIL;
      break;
    }
    // The timeline depends on the file alone: consecutive clips of one file
    // keep the one loaded for the first of them.
    if (i == 0 || Source() != timelineFile_) {
      timeline_.Load(Source());
      timelineFile_ = Source();
    }
    if (i == 0) {
      AnalyseTracks(firstTable.get());
      FillMp4Info(firstInfo.get(), this, firstTable.get(), clip->FileName);
      for (const auto& t : firstTable->Tracks)
        if (t && !t->Ignored) Tracks.push_back(t.get());
      TrackCount = uint32_t(Tracks.size());
      if (Tracks.empty()) {
        LogAnsi("");
        LogFailure(QStringLiteral(" : The file has no video, audio or subtitle track."));
        result = E_FAIL;
        break;
      }
      OrderTracks();
      Output = MP4Create(orv::NativePath(staged_.TempPath()).constData(), LeadIsVideo ? MP4_CREATE_64BIT_DATA : 0);
      if (!Output) {
        LogAnsi("");
        LogFailure(" : Could not create " + DestinationPath);
        result = E_FAIL;
        break;
      }
      MP4SetTimeScale(Output, kOutMovieTimeScale);
      for (SMP4TrackInfo* t : Tracks) {
        if (!AddOutputTrack(t)) {
          result = E_FAIL;
          break;
        }
        PrepareParamSets(t, true);
      }
      if (FAILED(result)) break;
      // Clips of one file are set up alike; otherwise every file is looked
      // at before the first clip is written, which may need its sets too.
      if (!oneFile) {
        if (!DecideParamSets(firstInfo.get(), clipInfo.get(), clip->FileName)) {
          LogAnsi("");
          LogFailure(QStringLiteral(" : The clips' NAL units carry lengths of different sizes, and the output's header could not be changed to hold them."));
          result = E_FAIL;
          break;
        }
        if (!OpenClip(clip->FileName)) {
          LogAnsi("");
          LogFailure(" : Could not open " + orv::FileInfo(clip->FileName).fileName());
          result = E_FAIL;
          break;
        }
        for (SMP4TrackInfo* t : Tracks) PrepareParamSets(t, true);
      }
      paramSetsFile_ = Source();
      MP4FileHandle src = Source();
      if (uint8_t v = MP4GetODProfileLevel(src)) MP4SetODProfileLevel(Output, v);
      if (uint8_t v = MP4GetSceneProfileLevel(src)) MP4SetSceneProfileLevel(Output, v);
      if (uint8_t v = MP4GetAudioProfileLevel(src)) MP4SetAudioProfileLevel(Output, v);
      if (uint8_t v = MP4GetGraphicsProfileLevel(src)) MP4SetGraphicsProfileLevel(Output, v);
      if (const char* sdp = MP4GetSessionSdp(src)) MP4SetSessionSdp(Output, sdp);
    } else if (Source() == matchedFile_) {
      // The same file as the clip before: its tracks match the output's as
      // they did then, so its description is neither read nor matched again.
      for (SMP4TrackInfo* t : Tracks) {
        t->CurrentSample = 0;
        t->LastSample = 0;
        t->SourceEndUs = 0;
      }
    } else {
      matchedFile_ = MP4_INVALID_FILE_HANDLE;
      FillMp4Info(clipInfo.get(), this, ClipTable.get(), clip->FileName);
      clipInfo->ClearMatchMarks();
      for (SMP4TrackInfo* t : Tracks) {
        const int32_t k = MatchMp4Stream(firstInfo.get(), clipInfo.get(), int32_t(t->Index));
        const SMP4TrackInfo* src = k >= 0 && uint32_t(k) < ClipTable->TrackCount ? ClipTable->Tracks[k].get() : nullptr;
        if (!src) {
          LogAnsi("Failed. Could not find input stream matching output stream.");
          result = E_FAIL;
          break;
        }
        t->TrackId = src->TrackId;
        t->TimeScale = src->TimeScale;
        t->SampleCount = src->SampleCount;
        t->CurrentSample = 0;
        t->LastSample = 0;
        t->SourceEndUs = 0;
      }
      if (FAILED(result)) break;
      matchedFile_ = Source();
    }
    // Consecutive clips of one file keep the decision made for the first of them.
    if (i > 0 && Source() != paramSetsFile_) {
      for (SMP4TrackInfo* t : Tracks) PrepareParamSets(t, false);
      paramSetsFile_ = Source();
    }
    // Every time of a track is in its own units; a crafted track without a
    // time scale cannot be cut or copied.
    for (SMP4TrackInfo* t : Tracks) {
      if (t->TimeScale == 0 || t->OutTimeScale == 0) {
        LogAnsi("");
        LogFailure(QStringLiteral(" : Track %1 of %2 has no time scale.")
                       .arg(t->TrackId)
                       .arg(orv::FileInfo(clip->FileName).fileName()));
        result = E_FAIL;
        break;
      }
    }
    if (FAILED(result)) break;
    // A clip whose start lies at or past the end of its file (the file was
    // replaced by a shorter one since the clip was made) holds no picture of
    // its range: the cut would go back to the file's last key. Inside the
    // file the last picture stays on screen while the other tracks run on
    // (a slide show's still and its sound), whatever length it states.
    if (LeadIsVideo && !Tracks.empty()) {
      const SMP4TrackInfo* lead = Tracks[0];
      const int64_t fileEndUs = lead->SampleCount > 0 ? timeline_.FileShownEndUs() : 0;
      if (int64_t(std::max(clip->StartTime, 0)) * 1000 >= fileEndUs) {
        LogAnsi("");
        LogAnsi("Failed : The clip holds no picture of its range.");
        result = E_FAIL;
        break;
      }
    }

    CutStart();
    if (ClipStartMs != clip->StartTime) {
      clip->AdjustedStart = ClipStartMs;
      TotalMs += int64_t(clip->StartTime) - ClipStartMs;
    }
    const int32_t askedEnd = ClipEndMs;
    CutEnd(i + 1 == Clips->size());
    if (ClipEndMs != askedEnd) TotalMs = std::max<int64_t>(TotalMs + int64_t(ClipEndMs) - askedEnd, 1);

    LogAnsi("");
    WriteLogLine(GetLangText("Orve1", "Clip") + " " + QString::number(i + 1));
    const int32_t s =
        (clip->ReportAdjust == 0 && clip->AdjustedStart < clip->StartTime) ? clip->AdjustedStart : clip->StartTime;
    LogIndented(RangeText(s, clip->EndTime) + orv::FileInfo(clip->FileName).fileName(), 3);
    if (clip->ReportAdjust == 1 && clip->AdjustedStart < clip->StartTime - 3000)
      LogIndented(RangeText(clip->AdjustedStart, clip->EndTime) + GetLangText("Orve1", "AdjustedTime"), 3);

    OutEndUs = ClipOutStartUs;
    for (SMP4TrackInfo* t : Tracks) t->ClipStartShownEndUs = t->ShownEndUs;
    result = CopyClip();
    if (FAILED(result)) break;
    for (SMP4TrackInfo* t : Tracks) {
      if (t->HideFromUs == INT64_MAX) continue;
      // The track's presentation ends at the clip's end on the output's
      // timeline, in the track's media time.
      const int64_t endUs = t->HideFromUs - CutStartUs + ClipOutStartUs + t->OutEditUs;
      if (endUs > 0) MP4SetTrackEditEnd(Output, t->OutTrackId, RescaleTime(uint64_t(endUs), kUs, t->OutTimeScale));
      t->ShownEndUs = std::min(t->ShownEndUs, t->HideFromUs - CutStartUs + ClipOutStartUs);
    }
    for (SMP4TrackInfo* t : Tracks)
      if (t->LostUpToUs != INT64_MIN)
        t->ShownEndUs = std::max(t->ShownEndUs, t->LostUpToUs - CutStartUs + ClipOutStartUs);
    clip->EndTime = ClipEndMs;
    ReportClipDone(clip);
    ClipOutStartUs = NextClipStartUs();
    DoneMs += int64_t(ClipEndMs) - ClipStartMs;
  }
  if (SkippedSamples > kMaxSkipLines)
    WriteLogLine(QStringLiteral("%1 unreadable samples were skipped in all.").arg(SkippedSamples));
  if (SUCCEEDED(result)) ReportProgress(999);
  bool closedOk = true;
  CloseOutput(&closedOk);
  const int closeError = errno;  // MP4Close's reason when it failed
  if (!closedOk && SUCCEEDED(result)) {
    // The movie header did not reach the disk: the file cannot be played.
    LogAnsi("");
    LogFailure(WriteFailedText(closeError));
    result = E_FAIL;
  }
  ReleaseCurrentHandle();
  Tracks.clear();
  TrackCount = 0;
  if (SUCCEEDED(result)) ReportProgress(1000);
  return result;
}

HRESULT SPdceLLessMp4::Run() {
  if (!Clips) return E_FAIL;
  if (Clips->empty()) {
    // Nothing to join: no output is made, and the run says it is done.
    LogAnsi("");
    Log(GetLangText("Base", "Completed"));
    return S_OK;
  }
  // The run writes a temporary file of its own; the destination changes only
  // when the run succeeded, so nothing is ever deleted at the destination.
  OutputCreated = 0;
  HRESULT result = Produce();
  if (SUCCEEDED(result) && Stopped.load()) result = E_FAIL;
  if (SUCCEEDED(result) && !CheckFreeDiskSpace(this)) result = E_FAIL;
  if (SUCCEEDED(result) && !ClaimCommit()) result = E_FAIL;
  if (SUCCEEDED(result)) {
    QString reason;
    if (!staged_.Commit(&reason)) {
      LogAnsi("");
      LogFailure(" : " + reason);
      result = E_FAIL;
    }
  }
  staged_.Discard();
  LogAnsi("");
  Log(GetLangText("Base", FAILED(result) ? "Failure" : "Completed"));
  return result;
}

}  // namespace orv
