/*
 * Builds the track table of an MP4 file and manages the open file handles behind it. OpenClip
 * makes a file current, from the handle cache or by opening it, and AnalyseTracks then fills one
 * record per track, with type flags first because the later steps branch on them. Current and each
 * cache entry hold a reference of their own, so dropping the current file leaves it open for the
 * next use. AnalyseMp4ForProduce runs the whole sequence for a caller, hands over a reference to
 * the file and returns a table that the analyser still owns.
 */
#include "mediainfo/Mp4TrackAnalysis.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bitstream/ParamSetTable.h"
#include "container/ffmpeg/FFMpegFmt.h"

namespace orv {
namespace {

constexpr uint32_t kUs = MP4_USECS_TIME_SCALE;

// Clears the whole field and copies at most one byte less than its size, so the text always ends
// within it. A null text gives an empty field, which matches none of the names tested later.
void CopyText(char* field, size_t fieldSize, const char* text) {
  std::memset(field, 0, fieldSize);
  if (text) std::strncpy(field, text, fieldSize - 1);
}

bool Is(const char* field, const char* text) { return std::strcmp(field, text) == 0; }

void AnalyseVideo(MP4FileHandle file, SMP4TrackInfo* t) {
  t->FrameRate = MP4GetTrackVideoFrameRate(file, t->TrackId);
  EstimateCompositionOffset(file, t->TrackId, &t->FrameMs, &t->CompOffsetMs, &t->CompOffsetUnits);
  // An average offset below one frame is rounding noise of a stream that
  // does reorder: take one frame.
  if (t->CompOffsetMs != 0 && t->CompOffsetMs < t->FrameMs) {
    // At 25 frames per second a frame lasts 40 ms, so an average offset of 13 ms becomes 40 ms.
    // The offset in track units is recomputed to match: 3600 on a 90000 time scale.
    t->CompOffsetMs = t->FrameMs;
    t->CompOffsetUnits = MP4ConvertToTrackTimestamp(file, t->TrackId, uint64_t(t->FrameMs) * 1000, kUs);
  }
  // The picture turned as the track header's display matrix says (portrait
  // video from a phone is stored landscape with a 90-degree matrix).
  uint8_t* matrix = nullptr;
  uint32_t matrixSize = 0;
  if (MP4GetTrackBytesProperty(file, t->TrackId, "tkhd.matrix", &matrix, &matrixSize) && matrixSize == 36) {
    // The 36 bytes are nine big-endian 32-bit values. The bytes 00 01 00 00 give 65536, which is
    // 1.0 in 16.16 fixed point. Shifting as unsigned keeps a set top bit well defined until the
    // cast restores the sign.
    int32_t m[9];
    for (int i = 0; i < 9; ++i)
      m[i] = int32_t((uint32_t(matrix[i * 4]) << 24) | (uint32_t(matrix[i * 4 + 1]) << 16) |
                     (uint32_t(matrix[i * 4 + 2]) << 8) | uint32_t(matrix[i * 4 + 3]));
    t->Rotation = DisplayMatrixRotation(m);
  }
  // Runs whatever the outcome above, because a matrix of the wrong size has been handed out too
  // and needs freeing.
  MP4FreeRef(&matrix);
  if (Is(t->DataName, "SVQ3")) {
    uint8_t* meta = nullptr;
    uint32_t size = 0;
    if (MP4GetTrackBytesProperty(file, t->TrackId, "mdia.minf.stbl.stsd.SVQ3.meta.metadata", &meta, &size) &&
        size > 0)
      t->Metadata.assign(meta, meta + size);
    MP4FreeRef(&meta);
  }
}

void AnalyseAudio(MP4FileHandle file, SMP4TrackInfo* t) {
  t->Channels = MP4GetTrackAudioChannels(file, t->TrackId);
  t->EsdsObjectType = MP4GetTrackEsdsObjectTypeId(file, t->TrackId);
  t->Mpeg4AudioType = MP4GetTrackAudioMpeg4Type(file, t->TrackId);
  // Other codecs keep the channel count of the sample entry; for AC-3 it is replaced below by what
  // the stream's own fields say.
  if (!t->IsAc3) return;
  struct {
    const char* name;
    uint8_t* field;
  } const fields[] = {{"fscod", &t->Fscod}, {"bsid", &t->Bsid},   {"bsmod", &t->Bsmod},
                      {"acmod", &t->Acmod}, {"lfeon", &t->Lfeon}, {"bit_rate_code", &t->BitRateCode}};
  // A property that cannot be read leaves its field untouched.
  for (const auto& f : fields) {
    uint64_t v = 0;
    if (MP4GetTrackIntegerProperty(file, t->TrackId, (std::string("mdia.minf.stbl.stsd.ac-3.dac3.") + f.name).c_str(),
                                   &v))
      *f.field = uint8_t(v);
  }
  static constexpr int32_t kModeChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  static constexpr uint32_t kRates[4] = {48000, 44100, 32000, 0};
  // The mode gives the full-range channels and the flag adds the low-frequency one: mode 7 with
  // the flag set is 5 + 1 = 6. The masks keep both indexes inside their tables.
  t->Channels = kModeChannels[t->Acmod & 7] + (t->Lfeon & 1);
  // Code 3 gives rate 0, which FillMp4Info takes as unknown and tries to replace with the time
  // scale.
  t->SampleRate = kRates[t->Fscod & 3];
}

void AnalyseParamSets(MP4FileHandle file, SMP4TrackInfo* t) {
  uint8_t** sps = nullptr;
  uint8_t** pps = nullptr;
  uint32_t* spsSizes = nullptr;
  uint32_t* ppsSizes = nullptr;
  if (!MP4GetTrackH264SeqPictHeaders(file, t->TrackId, &sps, &spsSizes, &pps, &ppsSizes)) return;
  // Both size lists end with a zero entry. All sets of a kind are joined back to back without
  // separators or lengths, so the individual sizes are lost here.
  for (size_t i = 0; spsSizes[i] != 0; ++i) t->Sps.insert(t->Sps.end(), sps[i], sps[i] + spsSizes[i]);
  for (size_t i = 0; ppsSizes[i] != 0; ++i) t->Pps.insert(t->Pps.end(), pps[i], pps[i] + ppsSizes[i]);
  // The arrays and the sets they point to belong to this call until freed here, so the copies
  // above must come first.
  MP4FreeH264SeqPictHeaders(sps, spsSizes, pps, ppsSizes);
}

void AnalyseTrack(MP4FileHandle file, uint32_t index, SMP4TrackInfo* t) {
  // Converts the position in the file, counted from 0, into the track id that the other calls
  // expect; the two need not be equal.
  t->TrackId = MP4FindTrackId(file, uint16_t(index));
  t->Index = index;
  t->DurationUs = MP4ConvertFromTrackDuration(file, t->TrackId, MP4GetTrackDuration(file, t->TrackId), kUs);
  t->TimeScale = MP4GetTrackTimeScale(file, t->TrackId);
  t->FixedSampleDuration = MP4GetTrackFixedSampleDuration(file, t->TrackId);
  t->SampleCount = MP4GetTrackNumberOfSamples(file, t->TrackId);
  // Samples at the end without a time (a table cut short) are not used.
  for (int dropped = 0; dropped < 5 && t->SampleCount >= 2 &&
                        MP4GetSampleTime(file, t->TrackId, t->SampleCount) == MP4_INVALID_TIMESTAMP;
       ++dropped)
    --t->SampleCount;

  // The type and data name are turned into flags here, ahead of AnalyseVideo, AnalyseAudio and
  // IsTrackSupported, which rely on them.
  CopyText(t->TrackType, sizeof t->TrackType, MP4GetTrackType(file, t->TrackId));
  t->IsVideo = Is(t->TrackType, "vide");
  t->IsAudio = Is(t->TrackType, "soun");
  t->IsSubtitle = Is(t->TrackType, "sbtl") || Is(t->TrackType, "subp") || Is(t->TrackType, "clcp");
  CopyText(t->DataName, sizeof t->DataName, MP4GetTrackMediaDataName(file, t->TrackId));
  t->IsMp4v = Is(t->DataName, "mp4v");
  t->IsAvc1 = Is(t->DataName, "avc1");
  t->IsMp4a = Is(t->DataName, "mp4a");
  t->IsAc3 = Is(t->DataName, "ac-3");
  MP4GetTrackLanguage(file, t->TrackId, t->Language);
  t->BitRate = MP4GetTrackBitRate(file, t->TrackId);

  if (t->IsVideo || t->IsSubtitle) {
    t->Width = MP4GetTrackVideoWidth(file, t->TrackId);
    t->Height = MP4GetTrackVideoHeight(file, t->TrackId);
  }
  if (t->IsVideo) AnalyseVideo(file, t);
  if (t->IsAudio) AnalyseAudio(file, t);

  if (t->IsVideo || t->IsAudio) {
    // Logging is silenced while the configuration is asked for, and the earlier level is put back
    // whether or not there is one.
    const int level = MP4LogGetLevel();
    MP4LogSetLevel(0);
    uint8_t* config = nullptr;
    uint32_t size = 0;
    if (MP4GetTrackESConfiguration(file, t->TrackId, &config, &size) && config && size > 0)
      t->EsConfig.assign(config, config + size);
    MP4FreeRef(&config);
    MP4LogSetLevel(level);
    t->Supported = SMp4TrackAnalyser::IsTrackSupported(*t);
  } else if (t->IsSubtitle) {
    // Subtitles stay in the count as unsupported, which moves the file to the FFmpeg branch. A
    // track of any other kind is ignored instead and does not affect the choice.
    t->Supported = 0;
  } else {
    t->Ignored = 1;
  }
  if (t->IsAvc1) AnalyseParamSets(file, t);
}

}  // namespace

void SMP4FileInfo::Reset() {
  DurationUs = 0;
  Fragmented = 0;
  Clear();
}

void SMP4FileInfo::Clear() {
  Tracks.clear();
  TrackCount = 0;
}

// Leaves n null entries for the caller to fill, so a reader has to expect null where a track
// record could not be made.
void SMP4FileInfo::SetTrackCount(uint32_t n) {
  Clear();
  Tracks.resize(n);
  TrackCount = n;
}

SMp4TrackAnalyser::SMp4TrackAnalyser() : ClipTable(std::make_unique<SMP4FileInfo>()) {}

SMp4TrackAnalyser::~SMp4TrackAnalyser() {
  ReleaseCurrentHandle();
  ReleaseCachedHandles();
}

// The cache takes a reference of its own, so the caller keeps and later releases its own. Handles
// without an open file are not cached.
void SMp4TrackAnalyser::AddMp4Handle(SMP4v2Handle* handle) {
  if (!handle || handle->File == MP4_INVALID_FILE_HANDLE) return;
  handle->AddRef();
  HandleCache.push_back(handle);
}

// The handle comes back with an added reference that the caller must release, independent of the
// one the cache holds.
SMP4v2Handle* SMp4TrackAnalyser::FindCachedHandle(const QString& fileName) {
  for (SMP4v2Handle* h : HandleCache) {
    if (h && h->File != MP4_INVALID_FILE_HANDLE && h->FileName == fileName) {
      h->AddRef();
      return h;
    }
  }
  return nullptr;
}

void SMp4TrackAnalyser::ReleaseCachedHandles() {
  while (!HandleCache.empty()) {
    SMP4v2Handle* h = HandleCache.back();
    // Taken out of the list before its release, so the cache does not hold a pointer that may
    // already be destroyed.
    HandleCache.pop_back();
    if (h) h->Release();
  }
}

void SMp4TrackAnalyser::ReleaseCurrentHandle() { SafeRelease(Current); }

bool SMp4TrackAnalyser::OpenClip(const QString& fileName) {
  // Consecutive clips of one file: the file and its table are current.
  if (Current && Current->File != MP4_INVALID_FILE_HANDLE && Current->FileName == fileName && ClipTable &&
      ClipTable->TrackCount > 0)
    return true;
  ReleaseCurrentHandle();
  MP4LogSetLevel(0);
  // The new handle must be in Current before opening: if Open fails, it stays there without a file
  // and is dropped by the next ReleaseCurrentHandle.
  Current = FindCachedHandle(fileName);
  if (!Current) {
    Current = NewMP4v2Handle();
    if (!Current->Open(fileName) || Current->File == MP4_INVALID_FILE_HANDLE) return false;
    // The file now has two references, the creator's in Current and the cache's. A later clip from
    // the same path therefore finds it open, though its table is analysed again.
    AddMp4Handle(Current);
  }
  AnalyseTracks(ClipTable.get());
  return true;
}

void SMp4TrackAnalyser::AnalyseTracks(SMP4FileInfo* table) {
  if (!table) table = ClipTable.get();
  if (!table || !Current || Current->File == MP4_INVALID_FILE_HANDLE) return;
  MP4FileHandle file = Current->File;
  // The length from the movie header is the fallback; it stands when the timeline at the end finds
  // nothing shown. SetTrackCount below clears the tracks but not these values.
  table->DurationUs = MP4ConvertFromMovieDuration(file, MP4GetDuration(file), kUs);
  table->MovieTimeScale = MP4GetTimeScale(file);
  table->Fragmented = MP4HasMovieFragments(file) ? 1 : 0;
  const uint32_t n = MP4GetNumberOfTracks(file);
  table->SetTrackCount(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::unique_ptr<SMP4TrackInfo> t(new (std::nothrow) SMP4TrackInfo());
    if (!t) return;  // the remaining entries stay null
    AnalyseTrack(file, i, t.get());
    table->Tracks[i] = std::move(t);
  }
  // The length the player shows: from the file's start to its tracks'
  // latest end, edit lists and composition offsets applied.
  Mp4Timeline timeline;
  timeline.Load(file);
  if (const int64_t shown = timeline.FileShownEndUs(); shown > 0) table->DurationUs = uint64_t(shown);
}

// Other codecs, such as a video track named "hvc1", make the prober choose the FFmpeg branch.
bool SMp4TrackAnalyser::IsTrackSupported(const SMP4TrackInfo& t) {
  if (t.IsVideo) return t.IsMp4v || t.IsAvc1;
  return t.IsAudio && (t.IsMp4a || t.IsAc3);
}

// Looks for parameter sets inside the first three sync samples of the first avc1 track. The number
// is limited to keep the cost low on long files, so a set that first appears later is not noticed.
bool SMp4TrackAnalyser::HasInBandParamSets() {
  if (!Current || Current->File == MP4_INVALID_FILE_HANDLE) return false;
  MP4FileHandle file = Current->File;
  MP4TrackId track = MP4_INVALID_TRACK_ID;
  for (uint32_t i = 0, n = MP4GetNumberOfTracks(file); i < n && track == MP4_INVALID_TRACK_ID; ++i) {
    const MP4TrackId id = MP4FindTrackId(file, uint16_t(i));
    const char* name = MP4GetTrackMediaDataName(file, id);
    if (name && std::strcmp(name, "avc1") == 0) track = id;
  }
  if (track == MP4_INVALID_TRACK_ID) return false;
  int syncSamples = 0;
  const uint32_t count = MP4GetTrackNumberOfSamples(file, track);
  for (MP4SampleId id = 1; id <= count && syncSamples < 3; ++id) {
    // The sample table decides what is a sync sample, so only those are read.
    if (MP4GetSampleSync(file, track, id) != 1) continue;
    // Counted before reading, so samples that cannot be read use up the limit too.
    ++syncSamples;
    // One buffer per sample, of that sample's size: the layer refuses a
    // sample that lies outside the file before allocating, so a damaged
    // table that claims a huge largest sample costs nothing.
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!MP4ReadSample(file, track, id, &bytes, &size)) continue;
    const bool found = size > 0 && H264HasParamSets(bytes, int32_t(std::min<uint32_t>(size, INT32_MAX)), nullptr);
    MP4Free(bytes);
    if (found) return true;
  }
  return false;
}

// The returned table lives in the analyser and is overwritten by its next clip, so it must be used
// before either changes. Without a handle slot the samples are not searched and the flag stays
// false.
SMP4FileInfo* AnalyseMp4ForProduce(SMp4TrackAnalyser* producer, const QString& fileName, SMP4v2Handle** handleSlot,
                                   bool* paramSetsInBand) {
  if (paramSetsInBand) *paramSetsInBand = false;
  if (!producer || fileName.trimmed().isEmpty()) return nullptr;
  if (!producer->OpenClip(fileName)) return nullptr;
  SMP4v2Handle* current = producer->Current;
  if (current && current->File != MP4_INVALID_FILE_HANDLE && handleSlot) {
    // The slot takes its reference before Current is released below, so the file stays open for
    // the caller even after the analyser is gone.
    SetMp4HandleRef(*handleSlot, current);
    if (paramSetsInBand) *paramSetsInBand = producer->HasInBandParamSets();
  }
  producer->ReleaseCurrentHandle();
  return producer->ClipTable.get();
}

}  // namespace orv
