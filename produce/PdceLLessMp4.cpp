#include "produce/PdceLLessMp4.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "foundation/Language.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/Mp4Handle.h"
#include "mediainfo/Mp4Prober.h"
#include "mediainfo/Mp4SameChk.h"
#include "produce/PdceChecks.h"

namespace orv {
namespace {

constexpr uint32_t kUs = MP4_USECS_TIME_SCALE;
constexpr uint32_t kOutMovieTimeScale = 90000;
constexpr uint32_t kMinVideoTimeScale = 90000;
// Offsets above this (negative ones included) are replaced by the track's
// typical offset when times are compared.
constexpr uint64_t kMaxOffset = 0x10000000;
// How far a sample may end away from where it belongs before its duration
// is corrected.
constexpr int64_t kDriftToleranceUs = 3000;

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

uint64_t SPdceLLessMp4::DecodeUs(const SMP4TrackInfo* t, uint32_t sample) const {
  const MP4Timestamp d = MP4GetSampleTime(Source(), t->TrackId, sample);
  if (d == MP4_INVALID_TIMESTAMP) return 0;
  return MP4ConvertFromTrackTimestamp(Source(), t->TrackId, d, kUs);
}

uint64_t SPdceLLessMp4::PresentationUs(const SMP4TrackInfo* t, uint32_t sample) const {
  MP4Timestamp d = MP4GetSampleTime(Source(), t->TrackId, sample);
  if (d == MP4_INVALID_TIMESTAMP) d = 0;
  const MP4Duration o = MP4GetSampleRenderingOffset(Source(), t->TrackId, sample);
  if (o != MP4_INVALID_DURATION) d += o > kMaxOffset ? t->CompOffsetUnits : o;
  return MP4ConvertFromTrackTimestamp(Source(), t->TrackId, d, kUs);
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

void SPdceLLessMp4::CutStart() {
  CutStartUs = 0;
  if (ClipStartMs <= 0 || Tracks.empty()) return;
  MP4FileHandle src = Source();
  SMP4TrackInfo* lead = Tracks[0];
  const int64_t b = int64_t(ClipStartMs) + (LeadIsVideo ? lead->CompOffsetMs : 0);
  const MP4Timestamp bUnits = MP4ConvertToTrackTimestamp(src, lead->TrackId, uint64_t(b) * 1000, kUs);
  uint32_t c = 0;
  if (LeadIsVideo) {
    uint32_t f = MP4GetSampleIdFromTime(src, lead->TrackId, bUnits, false);
    // A start past the last sample searches back from the end.
    if (f == MP4_INVALID_SAMPLE_ID) f = lead->SampleCount;
    for (uint32_t i = uint32_t(std::min<uint64_t>(uint64_t(f) + 5, lead->SampleCount)); i >= 1; --i) {
      if (MP4GetSampleSync(src, lead->TrackId, i) == 1 && int64_t(PresentationUs(lead, i) / 1000) <= b) {
        c = i;
        break;
      }
    }
  } else {
    c = MP4GetSampleIdFromTime(src, lead->TrackId, bUnits, false);
  }
  if (c <= 1) {
    ClipStartMs = 0;
    CutStartUs = 0;
  } else {
    CutStartUs = DecodeUs(lead, c);
    // The start is reported where the player shows that sync sample: its
    // presentation time less the typical offset (its decode time when the
    // track does not reorder).
    const int64_t shownMs = LeadIsVideo ? int64_t(PresentationUs(lead, c) / 1000) - lead->CompOffsetMs
                                        : int64_t(CutStartUs / 1000);
    ClipStartMs = int32_t(std::max<int64_t>(shownMs, 0));
  }
  lead->CurrentSample = c ? c - 1 : 0;
  if (CutStartUs == 0) return;
  for (size_t k = 1; k < Tracks.size(); ++k) {
    SMP4TrackInfo* t = Tracks[k];
    uint32_t j = MP4GetSampleIdFromTime(src, t->TrackId, MP4ConvertToTrackTimestamp(src, t->TrackId, CutStartUs, kUs));
    if (j == MP4_INVALID_SAMPLE_ID) {
      // The track ends before the cut: nothing of it belongs to the clip.
      t->CurrentSample = t->SampleCount;
      continue;
    }
    if (DecodeUs(t, j) < CutStartUs) ++j;
    if (j > 1) t->CurrentSample = j - 1;
  }
}

void SPdceLLessMp4::CutEnd() {
  if (Tracks.empty()) return;
  MP4FileHandle src = Source();
  int64_t reached = 0;
  for (SMP4TrackInfo* t : Tracks) {
    // The end asked for is a time the player shows; a reordering video track
    // presents its samples its typical offset later. Other tracks have no
    // such shift: giving them the video's would copy that much more sound
    // at the end of every clip.
    const int64_t shift = (LeadIsVideo && t->IsVideo) ? t->CompOffsetMs : 0;
    const int64_t a = int64_t(ClipEndMs) + shift;
    if (t->SampleCount == 0) {
      t->LastSample = 0;
      continue;
    }
    uint64_t endUs = PresentationUs(t, t->SampleCount);
    const MP4Duration lastDur = MP4GetSampleDuration(src, t->TrackId, t->SampleCount);
    if (lastDur != MP4_INVALID_DURATION) endUs += MP4ConvertFromTrackTimestamp(src, t->TrackId, lastDur, kUs);
    const int64_t endMs = int64_t(endUs / 1000);
    if (a >= endMs) {
      t->LastSample = t->SampleCount;
      reached = std::max(reached, endMs - shift);
      continue;
    }
    const uint32_t l = MP4GetSampleIdFromTime(
        src, t->TrackId, MP4ConvertToTrackTimestamp(src, t->TrackId, uint64_t(std::max<int64_t>(a, 0)) * 1000, kUs));
    uint32_t m = l > 6 ? l - 5 : 1;
    while (m <= t->SampleCount) {
      if (int64_t(PresentationUs(t, m) / 1000) <= a) {
        ++m;
      } else {
        m = m > 1 ? m - 1 : 1;
        break;
      }
    }
    t->LastSample = std::min(m, t->SampleCount);
    reached = std::max<int64_t>(reached, ClipEndMs);
  }
  reached = std::max<int64_t>(reached, 0);
  if (reached < ClipEndMs) ClipEndMs = int32_t(reached);
}

bool SPdceLLessMp4::CopySample(SMP4TrackInfo* t) {
  MP4FileHandle src = Source();
  uint8_t* bytes = t->Buffer.data();
  uint32_t size = t->BufferSize;
  MP4Timestamp start = 0;
  MP4Duration duration = 0;
  MP4Duration offset = 0;
  bool sync = false;
  if (!MP4ReadSample(src, t->TrackId, t->CurrentSample, &bytes, &size, &start, &duration, &offset, &sync) ||
      start == MP4_INVALID_TIMESTAMP) {
    // A sample left out would silently shorten the output.
    LogAnsi("");
    LogFailure(QStringLiteral(" : Could not read sample %1 of track %2 of %3.")
                   .arg(t->CurrentSample)
                   .arg(t->TrackId)
                   .arg(Current ? QFileInfo(Current->FileName).fileName() : QString()));
    return false;
  }
  if (size == 0 && t->IsVideo && MP4GetSampleSync(src, t->TrackId, t->CurrentSample) != 1) sync = false;

  const uint64_t startUs = MP4ConvertFromTrackTimestamp(src, t->TrackId, start, kUs);
  const uint64_t durUs = MP4ConvertFromTrackTimestamp(src, t->TrackId, duration, kUs);
  t->SourceEndUs = startUs + durUs;
  const int64_t ideal = int64_t(startUs) - int64_t(CutStartUs) + int64_t(ClipOutStartUs) + int64_t(durUs);

  uint64_t dur = duration;
  uint64_t off = offset == MP4_INVALID_DURATION ? 0 : offset;
  if (t->OutTimeScale != t->TimeScale) {
    dur = RescaleTime(duration, t->TimeScale, t->OutTimeScale);
    if (off != 0) off = RescaleOffset(off, t->TimeScale, t->OutTimeScale);
  }
  uint64_t next = t->OutDts + dur;
  int64_t nextUs = int64_t(RescaleTime(next, t->OutTimeScale, kUs));

  if (ideal - nextUs > kDriftToleranceUs) {
    const int64_t gap = ideal - nextUs;
    const uint64_t add = RescaleTime(uint64_t(gap), kUs, t->OutTimeScale);
    dur += add;
    next += add;
    nextUs += gap;
  } else if (nextUs - ideal > kDriftToleranceUs) {
    int64_t over = nextUs - ideal;
    uint64_t u = RescaleTime(uint64_t(over), kUs, t->OutTimeScale);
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
    if (end < int64_t(t->SourceEndUs)) {
      uint64_t keep = end > int64_t(startUs) ? RescaleTime(uint64_t(end - int64_t(startUs)), kUs, t->OutTimeScale) : 1;
      uint64_t least = t->OutFixedDuration;
      if (least == MP4_INVALID_DURATION && t->IsVideo && t->FrameRate > 0) {
        const uint64_t frame = uint64_t(double(t->OutTimeScale) / t->FrameRate);
        least = frame != 0 ? frame : MP4_INVALID_DURATION;
        // A frame rate that reads 0 leaves the sample whole.
      } else if (least == MP4_INVALID_DURATION && t->IsVideo) {
        least = dur;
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
    // shown at its decode time would share its time with another frame.
  }
  t->OutDts = next;
  OutEndUs = std::max<uint64_t>(OutEndUs, uint64_t(std::max<int64_t>(nextUs, 0)));
  if (!MP4WriteSample(Output, t->OutTrackId, bytes, size, dur, off, sync)) {
    LogAnsi("");
    LogFailure(QStringLiteral(" : Could not write to the output file."));
    return false;
  }
  return true;
}

HRESULT SPdceLLessMp4::CopyClip() {
  MP4FileHandle src = Source();
  for (SMP4TrackInfo* t : Tracks) {
    t->Done = 0;
    t->BufferSize = MP4GetTrackMaxSampleSize(src, t->TrackId);
    try {
      // One byte at least, so that the read never allocates a buffer itself.
      t->Buffer.assign(std::max<uint32_t>(t->BufferSize, 1), 0);
    } catch (const std::bad_alloc&) {
      LogAnsi("");
      LogFailure(QStringLiteral(" : Out of memory."));
      return E_FAIL;
    }
  }
  while (!Stopped.load()) {
    bool copied = false;
    uint64_t t0 = 0;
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
    ReportClipProgress((int64_t(t0) - int64_t(CutStartUs)) / 1000);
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
  LastPermille = 0;
  ReportProgress(0);
  auto firstTable = std::make_unique<SMP4FileInfo>();
  auto firstInfo = std::make_unique<KsMediaInfo>();
  auto clipInfo = std::make_unique<KsMediaInfo>();

  HRESULT result = S_OK;
  Log(GetLangText("Base", "Initialization") + " ...");
  QString reason;
  if (!CheckClipFilesExist(this, Clips) || !CheckDestinationNotSource(this, Clips) || Stopped.load() ||
      !CheckClipsJoinable(this, Clips) || Stopped.load()) {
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
      LogFailure(" : Could not open " + QFileInfo(clip->FileName).fileName());
      result = E_FAIL;
      break;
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
      Output = MP4Create(QFile::encodeName(staged_.TempPath()).constData(), LeadIsVideo ? MP4_CREATE_64BIT_DATA : 0);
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
      }
      if (FAILED(result)) break;
      MP4FileHandle src = Source();
      if (uint8_t v = MP4GetODProfileLevel(src)) MP4SetODProfileLevel(Output, v);
      if (uint8_t v = MP4GetSceneProfileLevel(src)) MP4SetSceneProfileLevel(Output, v);
      if (uint8_t v = MP4GetAudioProfileLevel(src)) MP4SetAudioProfileLevel(Output, v);
      if (uint8_t v = MP4GetGraphicsProfileLevel(src)) MP4SetGraphicsProfileLevel(Output, v);
      if (const char* sdp = MP4GetSessionSdp(src)) MP4SetSessionSdp(Output, sdp);
    } else {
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
        t->Buffer.clear();
        t->BufferSize = 0;
      }
      if (FAILED(result)) break;
    }
    // Every time of a track is in its own units; a crafted track without a
    // time scale cannot be cut or copied.
    for (SMP4TrackInfo* t : Tracks) {
      if (t->TimeScale == 0 || t->OutTimeScale == 0) {
        LogAnsi("");
        LogFailure(QStringLiteral(" : Track %1 of %2 has no time scale.")
                       .arg(t->TrackId)
                       .arg(QFileInfo(clip->FileName).fileName()));
        result = E_FAIL;
        break;
      }
    }
    if (FAILED(result)) break;

    CutStart();
    if (ClipStartMs != clip->StartTime) {
      clip->AdjustedStart = ClipStartMs;
      TotalMs += int64_t(clip->StartTime) - ClipStartMs;
    }
    const int32_t askedEnd = ClipEndMs;
    CutEnd();
    if (ClipEndMs != askedEnd) TotalMs = std::max<int64_t>(TotalMs + int64_t(ClipEndMs) - askedEnd, 1);

    LogAnsi("");
    WriteLogLine(GetLangText("Orve1", "Clip") + " " + QString::number(i + 1));
    const int32_t s =
        (clip->ReportAdjust == 0 && clip->AdjustedStart < clip->StartTime) ? clip->AdjustedStart : clip->StartTime;
    LogIndented(RangeText(s, clip->EndTime) + QFileInfo(clip->FileName).fileName(), 3);
    if (clip->ReportAdjust == 1 && clip->AdjustedStart < clip->StartTime - 3000)
      LogIndented(RangeText(clip->AdjustedStart, clip->EndTime) + GetLangText("Orve1", "AdjustedTime"), 3);

    OutEndUs = ClipOutStartUs;
    result = CopyClip();
    if (FAILED(result)) break;
    clip->EndTime = ClipEndMs;
    ReportClipDone(clip);
    ClipOutStartUs = OutEndUs;
    DoneMs += int64_t(ClipEndMs) - ClipStartMs;
  }
  if (SUCCEEDED(result)) ReportProgress(999);
  bool closedOk = true;
  CloseOutput(&closedOk);
  if (!closedOk && SUCCEEDED(result)) {
    // The movie header did not reach the disk: the file cannot be played.
    LogAnsi("");
    LogFailure(QStringLiteral(" : Could not write to the output file."));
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
  if (Clips->empty()) return S_OK;
  // The run writes a temporary file of its own; the destination changes only
  // when the run succeeded, so nothing is ever deleted at the destination.
  OutputCreated = 0;
  HRESULT result = Produce();
  if (SUCCEEDED(result) && Stopped.load()) result = E_FAIL;
  if (SUCCEEDED(result) && !CheckFreeDiskSpace(this)) result = E_FAIL;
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
