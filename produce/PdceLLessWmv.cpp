#include "produce/PdceLLessWmv.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "container/wm/WmFunctions.h"
#include "container/wm/WmHeaderCopy.h"
#include "container/wm/WmProfiles.h"
#include "foundation/Language.h"
#include "foundation/TimeTexts.h"
#include "produce/PdceChecks.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

constexpr QWORD kMs = 10000;                 // 1 ms
constexpr QWORD kSecond = 10000000;          // 1 s
// How far before a clip's start its clean point is looked for, in turn:
// each look-back reads again what the shorter one before it read.
constexpr QWORD kKeyLookBacks[] = {kSecond, 3 * kSecond, 10 * kSecond};
constexpr uint32_t kVideoInfoBitRate = 32;   // VIDEOINFOHEADER.dwBitRate
constexpr uint32_t kVideoInfoFrameTime = 40; // VIDEOINFOHEADER.AvgTimePerFrame
constexpr uint32_t kWaveAvgBytes = 8;        // WAVEFORMATEX.nAvgBytesPerSec

uint64_t LoadLe(const BYTE* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void StoreLe(BYTE* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = BYTE(v >> (8 * i));
}


std::u16string U16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

QString FileNameOnly(const QString& path) { return orv::FileInfo(path).fileName(); }

// max(0, a - b) without wrapping.
QWORD Minus(QWORD a, QWORD b) { return a > b ? a - b : 0; }

template <class T>
void ReleaseAll(std::vector<T*>* list) {
  for (T*& p : *list) SafeRelease(p);
  list->clear();
}

}  // namespace

// ---------------------------------------------------------------- snapshots

CWmvProfileStreams::CWmvProfileStreams(int count) : Count(std::max(count, 0)) {}

HRESULT CWmvProfileStreams::Capture(IWMProfile* profile) {
  if (!profile) return E_INVALIDARG;
  MediaTypes.assign(size_t(Count), nullptr);
  StreamNumbers.assign(size_t(Count), 0);
  BufferWindows.assign(size_t(Count), 0);
  VbrFlags.assign(size_t(Count), 0);
  storage_.assign(size_t(Count), {});
  for (int i = 0; i < Count; ++i) {
    IWMStreamConfig* config = nullptr;
    HRESULT hr = profile->GetStream(DWORD(i), &config);
    if (FAILED(hr) || !config) return FAILED(hr) ? hr : E_FAIL;
    IWMMediaProps* props = nullptr;
    hr = config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    if (SUCCEEDED(hr)) hr = config->GetStreamNumber(&StreamNumbers[size_t(i)]);
    if (SUCCEEDED(hr)) hr = config->GetBufferWindow(&BufferWindows[size_t(i)]);
    if (SUCCEEDED(hr)) {
      IWMPropertyVault* vault = nullptr;
      int32_t vbr = 0;
      if (SUCCEEDED(config->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&vault))) &&
          SUCCEEDED(WmVaultGetDword(vault, u"_VBRENABLED", &vbr))) {
        VbrFlags[size_t(i)] = vbr;
      }
      SafeRelease(vault);
      const WM_MEDIA_TYPE* type = WmReadMediaType(props, &storage_[size_t(i)], &hr);
      MediaTypes[size_t(i)] = const_cast<WM_MEDIA_TYPE*>(type);
    }
    SafeRelease(props);
    config->Release();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CWmvProfileStreams::ApplyBufferWindows(IWMProfile* profile) {
  if (!profile) return E_INVALIDARG;
  for (size_t i = 0; i < StreamNumbers.size(); ++i) {
    if (StreamNumbers[i] == 0) continue;
    IWMStreamConfig* config = nullptr;
    HRESULT hr = profile->GetStreamByNumber(StreamNumbers[i], &config);
    if (SUCCEEDED(hr) && !config) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = config->SetBufferWindow(BufferWindows[i]);
    if (SUCCEEDED(hr)) hr = profile->ReconfigStream(config);
    SafeRelease(config);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

bool CWmvProfileStreams::CopyStreamNumbers(WORD* row) const {
  if (!row) return false;
  std::copy(StreamNumbers.begin(), StreamNumbers.end(), row);
  return true;
}

bool CWmvProfileStreams::MatchClip(CWmvProfileStreams* other, WORD* streamMap, int clipIndex) {
  if (!streamMap || !other || MediaTypes.empty() || other->MediaTypes.empty()) return false;
  for (int e = 0; e < Count; ++e) {
    streamMap[e] = StreamNumbers[size_t(e)];
    DWORD window = 0;
    const int n = FindMatchingStream(e, other, streamMap, clipIndex, &window);
    if (n < 0) return false;
    streamMap[size_t(clipIndex) * size_t(Count) + size_t(e)] = WORD(n);
    BufferWindows[size_t(e)] = std::max(BufferWindows[size_t(e)], window);
  }
  return true;
}

int CWmvProfileStreams::FindMatchingStream(int e, CWmvProfileStreams* other, const WORD* streamMap, int clipIndex,
                                           DWORD* window) {
  if (!other || !streamMap || e < 0 || e >= Count || !MediaTypes[size_t(e)]) return -1;
  const WORD* row = streamMap + size_t(clipIndex) * size_t(Count);
  for (int k = 0; k < other->Count && size_t(k) < other->MediaTypes.size(); ++k) {
    WM_MEDIA_TYPE* b = other->MediaTypes[size_t(k)];
    if (!b || other->VbrFlags[size_t(k)] != VbrFlags[size_t(e)]) continue;
    if (!CompareMediaTypes(MediaTypes[size_t(e)], b, VbrFlags[size_t(e)] != 0)) continue;
    const WORD number = other->StreamNumbers[size_t(k)];
    if (std::find(row, row + Count, number) != row + Count) continue;
    if (window) *window = other->BufferWindows[size_t(k)];
    return number;
  }
  return -1;
}

bool CWmvProfileStreams::CompareMediaTypes(WM_MEDIA_TYPE* a, WM_MEDIA_TYPE* b, bool vbr) {
  if (!a || !b) return false;
  if (a->majortype != b->majortype || a->subtype != b->subtype || a->formattype != b->formattype ||
      a->cbFormat != b->cbFormat || a->bFixedSizeSamples != b->bFixedSizeSamples ||
      a->bTemporalCompression != b->bTemporalCompression || a->lSampleSize != b->lSampleSize) {
    return false;
  }
  if (a->cbFormat > 0 && (!a->pbFormat || !b->pbFormat)) return false;
  const uint32_t size = a->cbFormat;
  if (a->formattype == WMFORMAT_VideoInfo && size >= kVideoInfoFrameTime + 8) {
    // Video bitrates never have to agree; frame times a few units apart
    // are rounding of one rate.
    StoreLe(a->pbFormat + kVideoInfoBitRate, 0, 4);
    StoreLe(b->pbFormat + kVideoInfoBitRate, 0, 4);
    const int64_t ta = int64_t(LoadLe(a->pbFormat + kVideoInfoFrameTime, 8));
    const int64_t tb = int64_t(LoadLe(b->pbFormat + kVideoInfoFrameTime, 8));
    const bool apart = ta != 0 && tb != 0 && (ta > tb ? uint64_t(ta) - uint64_t(tb) : uint64_t(tb) - uint64_t(ta)) > 3;
    if (!apart) StoreLe(b->pbFormat + kVideoInfoFrameTime, uint64_t(ta), 8);
  } else if (vbr && a->formattype == WMFORMAT_WaveFormatEx && size >= kWaveAvgBytes + 4) {
    StoreLe(a->pbFormat + kWaveAvgBytes, 0, 4);
    StoreLe(b->pbFormat + kWaveAvgBytes, 0, 4);
  }
  return size == 0 || std::memcmp(a->pbFormat, b->pbFormat, size) == 0;
}

// ---------------------------------------------------------------- producer

SPdceLLessWmv::SPdceLLessWmv() = default;

SPdceLLessWmv::~SPdceLLessWmv() {
  for (IWMSyncReader* r : Readers) {
    if (r) r->Close();
  }
  ReleaseAll(&Readers);
  ReleaseAll(&Headers);
  ReleaseAll(&Profiles);
  ReleaseAll(&FileStreams);
  SafeRelease(WriterAdvanced);
  SafeRelease(WriterHeader);
  SafeRelease(Writer);
  Staged.reset();
}

HRESULT SPdceLLessWmv::CreateSyncReader(IWMSyncReader** reader) { return KestWmCreateSyncReader(nullptr, 0, reader); }

HRESULT SPdceLLessWmv::CreateWriter(IWMWriter** writer) { return KestWmCreateWriter(nullptr, writer); }

void SPdceLLessWmv::SetKeyStart(QWORD position) {
  if (position >= RangeEnd || CurrentClip < 0 || !Clips || size_t(CurrentClip) >= Clips->size()) return;
  RangeLength = RangeEnd - position;
  ClipLengths[size_t(CurrentClip)] = int32_t(std::min<QWORD>(RangeLength / kMs, INT32_MAX));
  int32_t ms = int32_t(std::min<QWORD>(position / kMs, INT32_MAX));
  if (ms != 0) --ms;
  Clip(CurrentClip)->AdjustedStart = ms;
}

WORD SPdceLLessWmv::MapStreamNumber(WORD stream, int clip) const {
  if (clip < 0 || StreamCount <= 0 || StreamMap.size() < size_t(clip + 1) * size_t(StreamCount)) return 0;
  const WORD* row = StreamMap.data() + size_t(clip) * size_t(StreamCount);
  for (int c = 0; c < StreamCount; ++c) {
    if (row[c] == stream) return StreamMap[size_t(c)];
  }
  return 0;
}

void SPdceLLessWmv::SelectClip(int i) {
  CurrentClip = int16_t(i);
  AudioStream = AudioStreams[size_t(i)];
  VideoStream = VideoStreams[size_t(i)];
  FrameDuration = FrameDurations[size_t(i)];
  StatedDuration = ClipDurations[size_t(i)];
}

void SPdceLLessWmv::ReportJoinProgress(QWORD done) {
  if (TotalLength == 0) return;
  const QWORD permille = std::min<QWORD>(done >= TotalLength ? 1000 : done * 1000 / TotalLength, 1000);
  if (int32_t(permille) > LastPermille) {
    LastPermille = int32_t(permille);
    ReportProgress(LastPermille);
  }
}

// ------------------------------------------------------------------- run

HRESULT SPdceLLessWmv::Run() { return Run(CopyScriptsOn, CopyAttributesOn, CopyMarkersOn, KeepAllStreams); }

HRESULT SPdceLLessWmv::Run(bool copyScripts, bool copyAttributes, bool copyMarkers, bool keepAllStreams) {
  if (!Clips || Clips->empty()) return E_FAIL;
  CopyScriptsOn = copyScripts;
  CopyAttributesOn = copyAttributes;
  CopyMarkersOn = copyMarkers;
  KeepAllStreams = keepAllStreams;
  LastPermille = 0;
  PicturesWritten = 0;
  ReportProgress(0);
  Log(GetLangText("Base", "Initialization") + " ...");
  HRESULT result = E_FAIL;
  if (CheckClipFilesExist(this, Clips) && CheckDestinationNotSource(this, Clips) && !Stopped.load() &&
      CheckClipsJoinable(this, Clips) && !Stopped.load()) {
    result = OpenClips();
    if (SUCCEEDED(result)) result = CreateOutput();
    if (SUCCEEDED(result)) result = KeyFramePass();
    if (SUCCEEDED(result)) {
      TotalLength = 0;
      for (int32_t ms : ClipLengths) TotalLength += QWORD(std::max(ms, 0)) * kMs;
      Log(JoinLangWords(GetLangText("Base", "Completed"), GetLangText("Base", "Initialization")));
      result = CopySourceAttributes();
      if (SUCCEEDED(result) && Stopped.load()) result = E_FAIL;
      if (SUCCEEDED(result)) {
        result = Writer->BeginWriting();
        if (FAILED(result)) LogFailure(WriteFailureText(QStringLiteral(" : Could not create output file."), result));
      }
      if (SUCCEEDED(result) && Stopped.load()) result = E_FAIL;
      if (SUCCEEDED(result)) result = WritePass();
      if (SUCCEEDED(result) && VideoStreams[0] != 0 && !CheckPicturesWritten()) result = E_FAIL;
      if (SUCCEEDED(result)) {
        result = Writer->EndWriting();
        if (FAILED(result)) LogFailure(WriteFailureText(QStringLiteral(" : Could not write the output file."), result));
        if (SUCCEEDED(result) && !Stopped.load()) result = CopyScriptsAndMarkers();
      }
    }
  }
  if (Writer) Writer->EndWriting();
  if (SUCCEEDED(result) && (Stopped.load() || !ClaimCommit())) result = E_FAIL;
  // The new file takes the destination's place only after a complete run;
  // otherwise the temporary file goes and the destination stays as it was.
  if (SUCCEEDED(result)) {
    QString reason;
    if (!Staged || !Staged->Commit(&reason)) {
      if (Staged) LogFailure(" : " + reason);
      result = E_FAIL;
    }
  }
  if (FAILED(result)) Staged.reset();
  if (SUCCEEDED(result)) ReportProgress(1000);
  LogAnsi("");
  Log(GetLangText("Base", FAILED(result) ? "Failure" : "Completed"));
  return result;
}

HRESULT SPdceLLessWmv::KeyFramePass() {
  for (int i = 0; i < int(Clips->size()); ++i) {
    SPdceClipInfo* clip = Clip(i);
    clip->AdjustedStart = clip->StartTime;
    RangeStart = QWORD(std::max(clip->StartTime, 0)) * kMs;
    RangeEnd = QWORD(std::max(clip->EndTime, 0)) * kMs;
    RangeLength = Minus(RangeEnd, RangeStart);
    ClipLengths[size_t(i)] = int32_t(RangeLength / kMs);
    // A clip from the very start needs no search, and an empty one (its
    // end not after its start) has nothing to write.
    if (clip->StartTime <= 0 || RangeLength == 0) {
      clip->AdjustedStart = std::max(clip->StartTime, 0);
      continue;
    }
    SelectClip(i);
    // A clip whose start lies at or past the end its file's header states
    // (the file was replaced by a shorter one since the clip was made) holds
    // no picture of its range.
    if (VideoStream != 0 && StatedDuration != 0 && RangeStart >= StatedDuration) {
      LogAnsi("Failed : The clip holds no picture of its range.");
      return E_FAIL;
    }
    if (QuickKeyStart(clip)) continue;
    // The last clean point at or before the start, at most 10 s before it.
    // Most clips find theirs within a second, so the search looks back 1 s
    // first and further only when that found none: the same clean point as
    // one look-back of 10 s, without reading 10 s of samples for each clip.
    HRESULT hr = S_OK;
    for (const QWORD lookBack : kKeyLookBacks) {
      RangeStart = QWORD(clip->StartTime) * kMs;
      KeySearchStart = Minus(RangeStart, lookBack);
      // The search reads on to the range end, so that it also sees the
      // clean points just before the start of a short clip.
      RangeLength = Minus(RangeEnd, KeySearchStart);
      passReadWholeFile_ = false;
      ++LogLevel;
      hr = CopyClipSamples(true);
      --LogLevel;
      // A clean point found moves the start (to 1 ms before it); a search
      // from the file's start, or one whose range was refused and so read
      // the whole file, has nothing earlier to look at.
      if (FAILED(hr) || clip->AdjustedStart != clip->StartTime || KeySearchStart == 0 || passReadWholeFile_) break;
    }
    if (FAILED(hr)) return hr;
    if (Stopped.load()) return E_FAIL;
  }
  return S_OK;
}

bool SPdceLLessWmv::QuickKeyStart(SPdceClipInfo* clip) {
  if (VideoStream == 0 || CurrentClip < 0) return false;
  IWMSyncReader* reader = Readers[size_t(ClipSources[size_t(CurrentClip)])];
  const QWORD start = QWORD(std::max(clip->StartTime, 0)) * kMs;
  QWORD time = 0;
  const QWORD longestLookBack = kKeyLookBacks[std::size(kKeyLookBacks) - 1];
  if (reader->FindCleanPoint(VideoStream, start, Minus(start, longestLookBack), RangeEnd, &time) != S_OK) return false;
  // The search pass leaves the clip as it would: the start first, then the
  // clean point found.
  SetKeyStart(start + kMs);
  SetKeyStart(time);
  return true;
}

HRESULT SPdceLLessWmv::WritePass() {
  ClipOutputStart = 0;
  CurrentClip = -1;
  for (int i = 0; i < int(Clips->size()); ++i) {
    SPdceClipInfo* clip = Clip(i);
    RangeStart = QWORD(std::max(clip->AdjustedStart, 0)) * kMs;
    RangeEnd = QWORD(std::max(clip->EndTime, 0)) * kMs;
    RangeLength = Minus(RangeEnd, RangeStart);
    LogAnsi("");
    WriteLogLine(GetLangText("Orve1", "Clip") + " " + QString::number(i + 1));
    const int32_t shown =
        (clip->ReportAdjust == 0 && clip->AdjustedStart < clip->StartTime) ? clip->AdjustedStart : clip->StartTime;
    LogIndented(ClipRangeText(shown, clip->EndTime) + FileNameOnly(clip->FileName), 3);
    if (clip->ReportAdjust != 0 && clip->AdjustedStart < clip->StartTime - 3000)
      LogIndented(ClipRangeText(clip->AdjustedStart, clip->EndTime) + GetLangText("Orve1", "AdjustedTime"), 3);
    SelectClip(i);
    LogLevel += 3;
    // An empty clip writes nothing (a read of length 0 would mean the
    // whole file).
    HRESULT hr = clip->EndTime > clip->StartTime ? CopyClipSamples(false) : S_OK;
    if (clip->EndTime <= clip->StartTime) RangeLength = 0;
    LogLevel -= 3;
    if (FAILED(hr)) return hr;
    if (Stopped.load()) return E_FAIL;
    // A clip whose start lies at or past the end of its file's pictures (the
    // file was replaced by a shorter one since the clip was made) wrote only
    // pictures from before its range, from the key it was moved back to.
    // Judged only when the file ended before the clip did: inside a file a
    // picture may be held on screen well past its average length (variable
    // rates, screen recordings), so the end guessed for it proves nothing.
    if (VideoStream != 0 && clip->EndTime > clip->StartTime && DataStopTime != 0 &&
        WrittenVideoEnd <= QWORD(std::max(clip->StartTime, 0)) * kMs) {
      LogAnsi("Failed : The clip holds no picture of its range.");
      return E_FAIL;
    }
    // The clip is reported with the end that was written, never the one
    // asked for.
    const QWORD reached = DataStopTime ? std::min(DataStopTime, RangeEnd) : RangeEnd;
    if (DataStopTime) {
      WriteLogLine("The source ends early, at " + FormatTimeHMSC(int32_t(std::min<QWORD>(reached / kMs, INT32_MAX))) +
              " (the clip asks for " + FormatTimeHMSC(int32_t(std::min<QWORD>(RangeEnd / kMs, INT32_MAX))) + ").");
    }
    clip->EndTime = int32_t(std::min<QWORD>(reached / kMs, INT32_MAX));
    // An early stop wrote less than the range.
    ClipLengths[size_t(i)] = int32_t(std::min<QWORD>(RangeLength / kMs, INT32_MAX));
    clipsWritten_ = i + 1;
    ReportClipDone(clip);
    ClipOutputStart += RangeLength;
    DWORD nextVideo = DWORD(NextVideoBitrate);
    DWORD nextAudio = DWORD(NextAudioBitrate);
    const int more = WmComputeNextPassBitrates(WriterAdvanced, DWORD(RangeLength / kSecond), CorruptDataSeen != 0,
                                               VideoStreams[0], &nextVideo, DWORD(PrevVideoBitrate),
                                               AudioStreams[0], &nextAudio, DWORD(PrevAudioBitrate));
    NextVideoBitrate = int32_t(nextVideo);
    NextAudioBitrate = int32_t(nextAudio);
    // The writer dropped data: the rest is left for the next pass.
    if (more == 1) return S_OK;
  }
  return S_OK;
}

// ------------------------------------------------------------- opening

HRESULT SPdceLLessWmv::CheckNotProtected(const QString& file) {
  IWMMetadataEditor* editor = nullptr;
  IWMHeaderInfo* header = nullptr;
  HRESULT hr = KestWmCreateEditor(&editor);
  if (SUCCEEDED(hr)) hr = editor->Open(U16(file).c_str());
  const bool opened = SUCCEEDED(hr);
  if (SUCCEEDED(hr)) hr = editor->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header));
  DWORD isProtected = 0;
  if (SUCCEEDED(hr)) hr = WmGetAttrDword(header, u"Is_Protected", 0, &isProtected);
  if (SUCCEEDED(hr) && isProtected != 0) hr = E_INVALIDARG;
  SafeRelease(header);
  if (opened) editor->Close();
  SafeRelease(editor);
  if (FAILED(hr)) WriteLogLine(GetLangText("Base", "Failure") + " : This file is protected, can not open : " +
                               FileNameOnly(file));
  return hr;
}

HRESULT SPdceLLessWmv::AddSourceReader() {
  auto* stream = new (std::nothrow) CWmvFileStream;
  if (!stream) return E_OUTOFMEMORY;
  IWMSyncReader* reader = nullptr;
  HRESULT hr = CreateSyncReader(&reader);
  if (SUCCEEDED(hr) && !reader) hr = E_FAIL;
  if (FAILED(hr)) {
    stream->Release();
    return hr;
  }
  FileStreams.push_back(stream);
  Readers.push_back(reader);
  // The reader answers its header only once a file is open;
  // AddSourceProfile fills the slot.
  Headers.push_back(nullptr);
  return S_OK;
}

HRESULT SPdceLLessWmv::AddSourceProfile() {
  if (Profiles.size() >= Readers.size()) return S_OK;
  IWMSyncReader* reader = Readers.back();
  IWMProfile* profile = nullptr;
  HRESULT hr = reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile));
  if (FAILED(hr)) return hr;
  IWMHeaderInfo*& header = Headers.back();
  if (!header) reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header));
  QWORD duration = 0;
  hr = header ? WmGetAttrQword(header, u"Duration", 0, &duration) : E_FAIL;
  if (SUCCEEDED(hr) && duration == 0) hr = E_INVALIDARG;
  if (FAILED(hr)) {
    profile->Release();
    return hr;
  }
  Profiles.push_back(profile);
  SourceDurations.push_back(duration);
  return S_OK;
}

HRESULT SPdceLLessWmv::OpenSource(const QString& file) {
  HRESULT hr = CheckNotProtected(file);
  if (SUCCEEDED(hr)) hr = AddSourceReader();
  if (SUCCEEDED(hr)) {
    hr = FileStreams.back()->OpenFile(file);
    if (SUCCEEDED(hr)) hr = Readers.back()->OpenStream(FileStreams.back()->DuplicateHandle());
    // A file that opens but holds no duration is no media file to join.
    if (SUCCEEDED(hr)) hr = AddSourceProfile();
    if (FAILED(hr)) {
      WriteLogLine(GetLangText("Base", "Failure") + " : Could not open the file : " + FileNameOnly(file));
      return hr;
    }
  }
  if (FAILED(hr)) return hr;
  SourceNames.push_back(file);
  IWMProfile* profile = Profiles.back();
  IWMSyncReader* reader = Readers.back();
  WmSetProfileStreamsSelected(profile, nullptr, reader, 1, false);
  if (KeepAllStreams) {
    WmProfileRemoveStreams(profile, 3);
  } else {
    hr = WmProfileKeepBestStreams(profile, true);
    if (FAILED(hr)) {
      LogFailure(QStringLiteral(" : Could not update profile."));
      return hr;
    }
  }
  WmSetProfileStreamsSelected(profile, nullptr, reader, 1, true);
  // Damage is reported, so that the copy pass cuts it out and logs it.
  reader->SetReportDamagedData(1);
  return S_OK;
}

HRESULT SPdceLLessWmv::GetClipStreamInfo(IWMProfile* profile) {
  WmMainStreams streams;
  const HRESULT hr = WmFindMainStreams(profile, &streams);
  if (FAILED(hr)) {
    LogFailure(QStringLiteral(" : Could not get stream information."));
    return hr;
  }
  VideoStreams.push_back(streams.video);
  AudioStreams.push_back(streams.audio);
  FrameDurations.push_back(streams.video ? streams.frameTime : 0);
  return S_OK;
}

HRESULT SPdceLLessWmv::OpenClips() {
  if (!Clips || Clips->empty()) return E_FAIL;
  ReportProgress(0);
  std::unique_ptr<CWmvProfileStreams> first;
  for (int i = 0; i < int(Clips->size()); ++i) {
    const QString& file = Clip(i)->FileName;
    // A file already opened for an earlier clip is not opened again.
    auto known = std::find(SourceNames.begin(), SourceNames.end(), file);
    if (known == SourceNames.end()) {
      const HRESULT hr = OpenSource(file);
      if (FAILED(hr)) return hr;
      known = SourceNames.end() - 1;
    }
    const size_t source = size_t(known - SourceNames.begin());
    ClipSources.push_back(int(source));
    ClipLengths.push_back(int32_t(std::min<QWORD>(SourceDurations[source] / kMs, INT32_MAX)));
    ClipDurations.push_back(SourceDurations[source]);
    // The stream matching runs for every clip, as it would for a file of
    // its own: a shared profile holds the same streams as a fresh one (only
    // its buffer windows may have grown to the largest seen, as they grow
    // here anyway).
    IWMProfile* profile = Profiles[source];
    DWORD count = 0;
    HRESULT hr = profile->GetStreamCount(&count);
    if (FAILED(hr)) return hr;
    if (i == 0) {
      StreamCount = int32_t(count);
      first = std::make_unique<CWmvProfileStreams>(StreamCount);
      hr = first->Capture(profile);
      if (FAILED(hr)) return hr;
      StreamMap.assign(Clips->size() * size_t(StreamCount), 0);
      std::vector<WORD> numbers;
      hr = WmProfileGetStreamTypes(profile, &StreamTypes, &numbers);
      if (FAILED(hr)) return hr;
      first->CopyStreamNumbers(StreamMap.data());
      hr = GetClipStreamInfo(profile);
      if (FAILED(hr)) return hr;
      continue;
    }
    if (int32_t(count) != StreamCount) {
      WriteLogLine(GetLangText("Base", "Failure") + " : Different Stream counts. : " + FileNameOnly(file));
      return E_FAIL;
    }
    CWmvProfileStreams other{int(count)};
    hr = other.Capture(profile);
    if (FAILED(hr)) return hr;
    if (!first->MatchClip(&other, StreamMap.data(), i)) {
      WriteLogLine(GetLangText("Base", "Failure") + " : Profile Mismatch. Can not continue. : " + FileNameOnly(file));
      return E_FAIL;
    }
    hr = first->ApplyBufferWindows(Profiles.front());
    if (SUCCEEDED(hr)) hr = GetClipStreamInfo(profile);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void SPdceLLessWmv::SetJoinBitrates() {
  IWMProfile* out = Profiles.front();
  DWORD video = 0, audio = 0;
  for (size_t i = 0; i < ClipSources.size(); ++i) {
    IWMProfile* profile = Profiles[size_t(ClipSources[i])];
    if (VideoStreams[i]) {
      DWORD rate = 0, frame = 0;
      if (SUCCEEDED(WmProfileGetVideoBitrate(profile, VideoStreams[i], &rate, &frame))) {
        if (frame == 0 && rate % 1000 != 73) WmSuggestVideoBitrate(profile, VideoStreams[i], &rate);
        video = std::max(video, rate);
      }
    }
    if (AudioStreams[i]) {
      DWORD rate = 0;
      if (SUCCEEDED(WmProfileGetAudioBitrate(profile, AudioStreams[i], &rate))) audio = std::max(audio, rate);
    }
  }
  if (PrevVideoBitrate != 0 && DWORD(PrevVideoBitrate) > video) video = DWORD(PrevVideoBitrate);
  if (PrevAudioBitrate != 0 && DWORD(PrevAudioBitrate) > audio) audio = DWORD(PrevAudioBitrate);
  if (VideoStreams[0] && video) WmProfileSetVideoBitrate(out, VideoStreams[0], video);
  if (AudioStreams[0] && audio) WmProfileSetAudioBitrate(out, AudioStreams[0], audio);
}

HRESULT SPdceLLessWmv::CreateOutput() {
  ReportProgress(0);
  HRESULT hr = CreateWriter(&Writer);
  if (SUCCEEDED(hr) && !Writer) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = Writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&WriterAdvanced));
  if (SUCCEEDED(hr)) hr = Writer->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&WriterHeader));
  if (SUCCEEDED(hr)) {
    for (IWMProfile* p : Profiles) WmProfileFixLowBitrates(p);
    SetJoinBitrates();
    hr = Writer->SetProfile(Profiles.front());
  }
  if (SUCCEEDED(hr)) {
    if (PassNumber > 9) {
      PrevVideoBitrate = int32_t(kNoCheckVideoBitrate);
      PrevAudioBitrate = int32_t(kNoCheckAudioBitrate);
    }
    SetWriterInterlaceSettings(Writer);
    // The writer writes a temporary file beside the destination.
    Staged = std::make_unique<StagedOutput>();
    QString reason;
    if (Staged->Begin(DestinationPath, &reason) != StagedOutput::Result::Ready) {
      LogFailure(" : " + reason);
      Staged.reset();
      hr = E_FAIL;
    } else {
      hr = Writer->SetOutputFilename(U16(Staged->TempPath()).c_str());
    }
  }
  if (SUCCEEDED(hr)) hr = WmWriterCopyCodecInfo(Writer, Headers.front());
  if (SUCCEEDED(hr)) WriteOwnAttributes(WriterHeader, Headers.front());
  if (FAILED(hr)) LogFailure(QStringLiteral(" : Could not create output file."));
  return hr;
}

HRESULT SPdceLLessWmv::CopySourceAttributes() {
  if (!CopyAttributesOn) {
    CopyCopyrightAttribute(WriterHeader, Headers.front());
    return S_OK;
  }
  const HRESULT hr = WmCopyAttributes(WORD(StreamCount), StreamMap.data(), WriterHeader, Headers.front());
  if (FAILED(hr)) LogFailure(QStringLiteral(" : Could not copy attributes."));
  return hr;
}

HRESULT SPdceLLessWmv::CopyScriptsAndMarkers() {
  // Each clip's commands and markers inside its kept range, moved to where
  // the clip lands in the output.
  std::vector<ScriptMarkerRange> ranges;
  QWORD offset = 0;
  for (size_t i = 0; i < ClipSources.size() && i < size_t(clipsWritten_); ++i) {
    const QWORD length = QWORD(std::max(ClipLengths[i], 0)) * kMs;
    const QWORD start = QWORD(std::max(Clip(int(i))->AdjustedStart, 0)) * kMs;
    const QWORD end = std::min(QWORD(std::max(Clip(int(i))->EndTime, 0)) * kMs, start + length);
    // An empty range holds nothing (and an end of 0 would mean "to the end").
    if (end > start) ranges.push_back({Headers[size_t(ClipSources[i])], start, end, offset});
    offset += length;
  }
  return FinishScriptsAndMarkers(Staged ? Staged->TempPath() : DestinationPath, CopyScriptsOn, CopyMarkersOn, &ScriptList, ranges);
}

// ------------------------------------------------------------ copy pass

HRESULT SPdceLLessWmv::CopyClipSamples(bool keyMode) {
  if (CurrentClip < 0 || size_t(CurrentClip) >= ClipSources.size()) return E_FAIL;
  PassReader = Readers[size_t(ClipSources[size_t(CurrentClip)])];
  PassWriter = WriterAdvanced;
  PassScripts = &ScriptList;
  StreamNumbers.assign(StreamMap.begin(), StreamMap.begin() + StreamCount);
  passStart_ = RangeStart;
  return CopyPass(keyMode);
}

void SPdceLLessWmv::PassRangeSet(bool keyMode) {
  if (keyMode) {
    SetKeyStart(RangeStart + kMs);
  } else {
    // A pass that falls back to reading the whole file moves a start of 0
    // to 1 (for its search progress), which would pass over the samples at
    // time 0; the join's range starts where the key-frame pass put it.
    RangeStart = passStart_;
  }
}

void SPdceLLessWmv::KeyTimeFound(QWORD time) { SetKeyStart(time); }

void SPdceLLessWmv::SearchProgress(QWORD /*time*/) { passReadWholeFile_ = true; }

void SPdceLLessWmv::WriteProgress(QWORD rel) { ReportJoinProgress(ClipOutputStart + rel); }

void SPdceLLessWmv::SkipProgress(bool keyMode, QWORD cur) {
  if (!keyMode) ReportJoinProgress(ClipOutputStart + Minus(cur, RangeStart));
}

WORD SPdceLLessWmv::MapStreamNumber(WORD stream) {
  return CurrentClip <= 0 ? stream : MapStreamNumber(stream, CurrentClip);
}

void SPdceLLessWmv::RangeSkipped(QWORD skipped) {
  TotalLength = Minus(TotalLength, skipped);
  if (CurrentClip >= 0) ClipLengths[size_t(CurrentClip)] = int32_t(std::min<QWORD>(RangeLength / kMs, INT32_MAX));
}

void SPdceLLessWmv::StatisticsStreams(WORD* video, WORD* audio) {
  // The first clip's streams are the output's.
  *video = VideoStreams.empty() ? 0 : VideoStreams[0];
  *audio = AudioStreams.empty() ? 0 : AudioStreams[0];
}

// ---------------------------------------------------------------- thread

std::unique_ptr<SPdceRoot> SPdceLLessWmvThread::CreateProducer() { return std::make_unique<SPdceLLessWmv>(); }

HRESULT SPdceLLessWmvThread::RunProducer(SPdceRoot* producer) {
  auto* join = static_cast<SPdceLLessWmv*>(producer);
  PassOwnAttributes(join);
  join->SkipBadData = SkipBadData;
  const HRESULT hr = join->Run(CopyScriptsOn, CopyAttributesOn, CopyMarkersOn, KeepAllStreams);
  if (SUCCEEDED(hr)) {
    NextVideoBitrate = join->NextVideoBitrate;
    NextAudioBitrate = join->NextAudioBitrate;
  }
  return hr;
}

}  // namespace orv
