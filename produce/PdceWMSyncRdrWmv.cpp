/*
 * Copies a time range of a Windows Media file into a new .wmv file. Open fixes the range and
 * selects the source streams; Run then builds the writer, copies the samples, works out bitrates
 * for a following pass, ends the writer and commits the staged file. Samples come either from the
 * reader in passes or from the engine, whose scan callbacks hand each packet to the writer. The
 * copy options must be set before Open, because the stream selection depends on them. Both ways of
 * copying share the range, the progress value and the stream numbers taken from the profile.
 */
#include "produce/PdceWMSyncRdrWmv.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>

#include "container/ffmpeg/FFMpegFmt.h"
#include "container/wm/WmFunctions.h"
#include "container/wm/WmHeaderCopy.h"
#include "container/wm/WmProfiles.h"
#include "foundation/Language.h"
#include "platform/FileSystems.h"
#include "platform/NativePath.h"
#include "produce/PdceChecks.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace orv {

namespace {

// Times here count units of 100 ns, so 10000 of them make 1 ms and a start of 1500 ms becomes
// 15000000.
constexpr QWORD kOneMs = 10000;
constexpr QWORD kTenSeconds = 100000000;
// 60 s of source time between two looks at the writer's dropped data.
constexpr QWORD kCheckInterval = 600000000;

}  // namespace

// ---------------------------------------------------------------------------
// Producer

SPdceWMSyncRdrWmv::SPdceWMSyncRdrWmv() = default;

SPdceWMSyncRdrWmv::~SPdceWMSyncRdrWmv() { Reset(); }

void SPdceWMSyncRdrWmv::Stop() {
  // The flag goes first: when the abort makes the engine return, Run already finds Stopped set and
  // does not commit.
  SPdceRoot::Stop();
  engine_.Abort();
}

void SPdceWMSyncRdrWmv::SetCopyOptions(bool scripts, bool attributes, bool markers, bool keepAllStreams) {
  CopyScriptsOn = scripts ? 1 : 0;
  CopyAttributesOn = attributes ? 1 : 0;
  CopyMarkersOn = markers ? 1 : 0;
  KeepAllStreams = keepAllStreams ? 1 : 0;
}

void SPdceWMSyncRdrWmv::Reset() {
  // The engine's handlers write through the members released below, so it is finished before they
  // go.
  engine_.Finish();
  // The Pass pointers are borrowed from Reader, WriterAdvanced and ScriptList. They are cleared,
  // not released, before their owners go.
  PassWriter = nullptr;
  PassReader = nullptr;
  PassScripts = nullptr;
  SafeRelease(WriterHeader);
  SafeRelease(WriterAdvanced);
  SafeRelease(Writer);
  SafeRelease(SourceHeader);
  SafeRelease(SourceProfile);
  // Closed while FileStream still exists, since the reader was opened on a descriptor taken from
  // it.
  if (Reader) {
    Reader->Close();
    SafeRelease(Reader);
  }
  SafeRelease(FileStream);
  ScriptList.reset();
  // A run that did not succeed leaves no output of its own behind; what was
  // at the destination before stays.
  Staged.reset();
  EngineStreamMap.clear();
  StreamTypes.clear();
  StreamNumbers.clear();
}

QString SPdceWMSyncRdrWmv::WmvDestination(const QString& destination) {
  // Only the file name's extension is replaced: a dot in a folder name
  // belongs to the folder.
  const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = destination.lastIndexOf(QLatin1Char('.'));
  // "/a.b/clip.avi" has its last slash at 4 and last dot at 9, giving "/a.b/clip.wmv". In
  // "/a.b/clip" the dot at 2 lies in the folder, so the suffix is just appended. The + 1 keeps a
  // name that starts with its only dot whole: "/x/.clip" becomes "/x/.clip.wmv".
  const QString stem = dot > slash + 1 ? destination.left(dot) : destination;
  return stem + ".wmv";
}

HRESULT SPdceWMSyncRdrWmv::Open(const QString& source, const QString& destination, uint32_t startMs,
                                uint32_t endMs) {
  Reset();
  if (source.isEmpty() || destination.isEmpty()) {
    LogFailure(" : None Input or Output file.");
    return E_INVALIDARG;
  }
  // An end of 0 means the end of the source, so only a stated end is compared with the start.
  if (endMs != 0 && startMs >= endMs) {
    LogFailure(" : Invalid time.");
    return E_INVALIDARG;
  }
  RangeStart = QWORD(startMs) * kOneMs;
  RangeEnd = QWORD(endMs) * kOneMs;
  SourcePath = source;
  DestinationPath = destination;
  DestinationWmv = WmvDestination(destination);
  HRESULT hr = OpenSource(source);
  if (FAILED(hr)) LogFailure(" : Could not open source file.");
  // A stop during opening turns even a successful open into a failure, so the thread does not go
  // on to Run.
  return Stopped.load() ? E_FAIL : hr;
}

HRESULT SPdceWMSyncRdrWmv::OpenSource(const QString& source) {
  ScriptList = std::make_unique<CWmvScriptList>();
  PassScripts = ScriptList.get();
  if (source.contains("://")) {
    LogAnsi("Error source file - web streams are not supported.");
    return E_INVALIDARG;
  }
  HRESULT hr = S_OK;
  if (!Reader) {
    hr = KestWmCreateSyncReader(nullptr, 0, &Reader);
    if (IsWmRuntimeMissing(hr)) Log(GetWmRuntimeMissingText(false));
    if (FAILED(hr)) return hr;
  }
  FileStream = new (std::nothrow) CWmvFileStream;
  if (!FileStream) return E_OUTOFMEMORY;
  hr = FileStream->OpenFile(source);
  if (SUCCEEDED(hr)) {
    const int fd = FileStream->DuplicateHandle();
    hr = fd >= 0 ? Reader->OpenStream(fd) : E_FAIL;
  }
  if (SUCCEEDED(hr)) hr = Reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&SourceHeader));
  if (SUCCEEDED(hr)) hr = Reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&SourceProfile));
  if (FAILED(hr)) return hr;
  PassReader = Reader;

  hr = WmGetAttrQword(SourceHeader, u"Duration", 0, &SourceDuration);
  if (FAILED(hr)) return hr;
  if (SourceDuration == 0) return E_INVALIDARG;
  StatedDuration = SourceDuration;

  // The range lies inside the source: an end beyond it becomes the source's
  // end, and a start at or beyond that end starts at 0.
  QWORD end = RangeEnd == 0 ? SourceDuration : RangeEnd;
  // With a source of 60 s, a range of 50 to 90 s is cut to 50 to 60 s and RangeLength is 10 s. A
  // range of 70 to 90 s starts beyond the cut end, so it becomes the whole 60 s. An open end
  // leaves RangeEnd at 0; PassKeyModeDone resolves it again.
  if (end > SourceDuration) end = SourceDuration;
  if (RangeEnd > SourceDuration) RangeEnd = SourceDuration;
  if (RangeStart >= end) RangeStart = 0;
  RangeLength = end - RangeStart;

  // The streams are deselected while the profile still lists them all, and selected again after it
  // was pruned. A stream dropped in between thus stays off in the reader; pruning first would
  // leave it selected.
  WmSetProfileStreamsSelected(SourceProfile, nullptr, Reader, 1, false);
  if (!KeepAllStreams) {
    hr = WmProfileKeepBestStreams(SourceProfile, false);
    if (FAILED(hr)) {
      LogFailure(" : Could not update profile.");
      return hr;
    }
  }
  WmSetProfileStreamsSelected(SourceProfile, nullptr, Reader, 1, true);
  Reader->SetReportDamagedData(1);
  return GetStreamInfo();
}

HRESULT SPdceWMSyncRdrWmv::GetStreamInfo() {
  WmMainStreams streams;
  const HRESULT hr = WmFindMainStreams(SourceProfile, &streams);
  if (SUCCEEDED(hr)) {
    // Stream number 0 stands for no such stream. Run relies on it to skip the picture check for a
    // source without video.
    if (streams.audio) AudioStream = streams.audio;
    if (streams.video) {
      VideoStream = streams.video;
      FrameDuration = streams.frameTime;
    }
  }
  if (FAILED(hr)) LogFailure(" : Could not get stream information.");
  return hr;
}

HRESULT SPdceWMSyncRdrWmv::Run() {
  PicturesWritten = 0;
  HRESULT hr = CreateOutput();
  if (SUCCEEDED(hr)) {
    // Method 0 copies through the reader; every other value goes through the engine.
    hr = Method == 0 ? CopySamplesFromReader() : CopySamplesByEngine();
    if (SUCCEEDED(hr) && VideoStream != 0 && !CheckPicturesWritten()) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      // Done before FinishWriter, while the writer is still open. The length is passed in whole
      // seconds: 1254000000 units give 125. A pass that the engine copy ended early has already
      // shortened RangeLength to the part it covered.
      DWORD nextVideo = DWORD(NextVideoBitrate), nextAudio = DWORD(NextAudioBitrate);
      WmComputeNextPassBitrates(WriterAdvanced, DWORD(RangeLength / 10000000), CorruptDataSeen != 0, VideoStream,
                                &nextVideo, DWORD(PrevVideoBitrate), AudioStream, &nextAudio,
                                DWORD(PrevAudioBitrate));
      NextVideoBitrate = int32_t(nextVideo);
      NextAudioBitrate = int32_t(nextAudio);
    }
  }
  // A failed copy of scripts or markers leaves the result as it is (its
  // lines are in the log); a file the writer could not finish is no output.
  FinishWriter();
  // ClaimCommit comes last, after the writer has ended, so a stop is still honoured while the file
  // is being finished. Once it succeeds, a later stop is refused. A run that has already failed
  // does not claim the commit.
  if (SUCCEEDED(hr) && (Stopped.load() || !ClaimCommit())) hr = E_FAIL;
  // The new file takes the destination's place only after a complete run.
  if (SUCCEEDED(hr)) {
    QString reason;
    if (!WriterEnded) {
      LogFailure(WriteFailureText(" : Could not write the output file.", EndWritingResult));
      hr = E_FAIL;
    } else if (!Staged || !Staged->Commit(&reason)) {
      if (Staged) LogFailure(" : " + reason);
      hr = E_FAIL;
    }
  }
  // What a failed run wrote goes now, before the run's end is reported.
  if (FAILED(hr)) Staged.reset();
  LogAnsi("");
  Log(GetLangText("Base", FAILED(hr) ? "Failure" : "Completed"));
  return hr;
}

HRESULT SPdceWMSyncRdrWmv::CreateOutput() {
  ++LogLevel;
  HRESULT hr = S_OK;
  if (!SetUpWriter()) {
    LogFailure(" : Could not create output file.");
    hr = E_FAIL;
  }
  --LogLevel;
  return hr;
}

bool SPdceWMSyncRdrWmv::SetUpWriter() {
  if (!SourceProfile) return false;
  // Read from the profile Open has pruned. These two parallel lists later pair the engine's
  // streams with the writer's and choose whose attributes are copied.
  if (FAILED(WmProfileGetStreamTypes(SourceProfile, &StreamTypes, &StreamNumbers))) {
    LogFailure(" : Could not get profile information.");
    return false;
  }
  HRESULT hr = KestWmCreateWriter(nullptr, &Writer);
  if (IsWmRuntimeMissing(hr)) Log(GetWmRuntimeMissingText(false));
  if (FAILED(hr) || !Writer) return false;
  if (FAILED(Writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&WriterAdvanced)))) return false;
  if (FAILED(Writer->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&WriterHeader)))) return false;
  PassWriter = WriterAdvanced;

  // The bitrates are corrected in the profile before SetProfile hands it to the writer; the
  // previous pass's values are used to raise them.
  WmProfileFixLowBitrates(SourceProfile);
  WmProfileFixVideoBitrate(SourceProfile, VideoStream);
  WmProfileRaiseVideoBitrate(SourceProfile, VideoStream, DWORD(PrevVideoBitrate));
  WmProfileRaiseAudioBitrate(SourceProfile, AudioStream, DWORD(PrevAudioBitrate));
  if (FAILED(Writer->SetProfile(SourceProfile))) return false;
  // From pass number 10 on, the previous bitrates become the no-check values, which make
  // WriteEnginePacket skip its test for dropped data, so the pass is not cut short for yet another
  // one. This must follow the two raise calls above, which need the real bitrates.
  if (PassNumber > 9) {
    PrevVideoBitrate = int32_t(kNoCheckVideoBitrate);
    PrevAudioBitrate = int32_t(kNoCheckAudioBitrate);
  }
  SetWriterInterlaceSettings(Writer);

  // Never write over the source, and write under a temporary name.
  if (IsOutputOneOfSources(DestinationWmv, SourcePath, nullptr)) {
    LogFailure(" : The output file is the source file.");
    return false;
  }
  Staged = std::make_unique<StagedOutput>();
  QString reason;
  if (Staged->Begin(DestinationWmv, &reason) != StagedOutput::Result::Ready) {
    LogFailure(" : " + reason);
    Staged.reset();
    return false;
  }
  const std::u16string name = Staged->TempPath().toStdU16String();
  // The writer gets the temporary name; the destination is not touched until Run commits.
  if (FAILED(Writer->SetOutputFilename(name.c_str()))) return false;
  WmWriterCopyCodecInfo(Writer, SourceHeader);
  if (!CopyAttributesOn) {
    CopyCopyrightAttribute(WriterHeader, SourceHeader);
  } else if (FAILED(WmCopyAttributes(WORD(StreamNumbers.size()), StreamNumbers.data(), WriterHeader, SourceHeader))) {
    LogFailure(" : Could not copy attributes.");
    return false;
  }
  WriteOwnAttributes(WriterHeader, SourceHeader);
  // Profile, file name, codec information and attributes are all in place by now; samples may be
  // written only after this call succeeds.
  return SUCCEEDED(Writer->BeginWriting());
}

HRESULT SPdceWMSyncRdrWmv::CopySamplesFromReader() {
  LogAnsi("Writing ...");
  ++LogLevel;
  const QWORD s = RangeStart;
  KeySearchStart = RangeStart;
  // The first pass only looks for the clean point to start from. PassStarted presets KeyTime to
  // the start plus 1 ms and PassKeyModeDone moves RangeStart to KeyTime, so a RangeStart of
  // exactly s + kOneMs afterwards means that nothing was found. For a start of 50 s that is
  // 500010000.
  HRESULT hr = CopySamples(true);
  if (SUCCEEDED(hr)) {
    if (s == 0) {
      // The search may have moved the start by its 1 ms preset; a copy from the beginning must
      // start at 0 exactly.
      RangeStart = 0;
      hr = CopySamples(false);
    } else if (RangeStart == s + kOneMs) {
      // No clean point at or before the start: search again from 10 s
      // earlier.
      RangeStart = s;
      // A start of 50 s is searched again from 40 s. A start of 5 s is searched from 0, since the
      // unsigned subtraction would wrap.
      KeySearchStart = s >= kTenSeconds ? s - kTenSeconds : 0;
      hr = CopySamples(true);
      if (SUCCEEDED(hr)) hr = CopySamples(false);
    } else {
      hr = CopySamples(false);
    }
  }
  if (FAILED(hr)) LogFailure(" : Could not write samples.");
  --LogLevel;
  return hr;
}

HRESULT SPdceWMSyncRdrWmv::CopySamplesByEngine() {
  // The engine writes a container of its own while it scans; it goes into
  // a private folder so that no file of the user can be in its way.
  QTemporaryDir folder;
  if (!folder.isValid()) return E_FAIL;
  const QString base = orv::FileInfo(DestinationWmv).fileName();
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  // "clip.wmv" gives "clip_temp.wmv", which keeps the extension at the end.
  const QString tempName = dot > 0 ? base.left(dot) + "_temp" + base.mid(dot) : base + "_temp";
  const QString tempPath = folder.filePath(tempName);

  ReportProgress(0);
  LastProgress = 0;
  // The engine's own file is a by-product. The real output is made by the packet handler, which
  // sends each packet to the Windows Media writer while Convert runs.
  SFFMpegFmtClass* engine = engine_.Start(this);
  engine->ScanMode = 1;
  engine->StreamSetupHandler = [this](AVFormatContext* input) { MapEngineStreams(input); };
  engine->ScanPacketHandler = [this](AVPacket* packet, int timeMs, int durationMs) {
    WriteEnginePacket(packet, timeMs, durationMs);
  };
  LogAnsi("Writing ...");
  EngineResult = S_OK;
  EngineNextCheck = kCheckInterval;
  EngineReached = 0;
  EngineStoppedEarly = false;
  bool ok = !Stopped.load() && engine->Convert(SourcePath, tempPath, 1, nullptr) == 1;
  engine->Finish();
  // The packet handler returns nothing, so a write error reaches this method only through
  // EngineResult.
  if (ok && FAILED(EngineResult)) ok = false;
  // The scan copies the whole source: packets that stop before the end its
  // header states because the file's data ends early are missing data,
  // never a complete output. A file that holds all its packets but whose
  // tail is damaged is repaired to what could be read.
  if (ok && !EngineStoppedEarly && EngineReached + 10000000 < SourceDuration &&
      Reader->CheckDataComplete() != S_OK) {
    LogFailure(DataMissingText(EngineReached, SourceDuration));
    ok = false;
  }
  // A repaired tail is never silent: where the output ends more than a
  // second before the stated length, the part left out is logged as the
  // reader's copy pass logs a bad block it skips.
  if (ok && !EngineStoppedEarly && EngineReached + 10000000 < SourceDuration) {
    // For a source of 60 s, packets that end at 58 s leave a gap to log (59 s is less than 60 s),
    // while an end at 59.5 s does not. Getting here with such a gap means CheckDataComplete
    // returned S_OK; otherwise the branch above has cleared ok.
    LogBadDataBlock(EngineReached, SourceDuration);
  }
  if (ok) ReportProgress(1000);
  // The engine is let go before its file is removed; the temporary folder deletes itself when this
  // method returns.
  engine_.Finish();
  orv::RemoveFile(tempPath);
  return ok ? S_OK : E_FAIL;
}

// Pairs the demuxer's stream indexes with the writer's stream numbers by kind and order: the
// second audio stream of the input goes to the second audio stream of the profile. Input of audio,
// video, audio against a profile of 1 audio and 2 video gives 1, 2, 0. The 0 makes
// WriteEnginePacket drop the packets of that stream. Needs the lists filled by SetUpWriter.
void SPdceWMSyncRdrWmv::MapEngineStreams(AVFormatContext* input) {
  EngineStreamMap.clear();
  if (!input) return;
  EngineStreamMap.assign(input->nb_streams, 0);
  int videoSeen = 0, audioSeen = 0, otherSeen = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    // Discarded streams are not counted, so they do not shift the pairing of those after them.
    if (!st || st->discard == AVDISCARD_ALL) continue;
    const AVMediaType kind = st->codecpar ? st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
    int wanted = 0;
    if (kind == AVMEDIA_TYPE_VIDEO) {
      wanted = videoSeen++;
    } else if (kind == AVMEDIA_TYPE_AUDIO) {
      wanted = audioSeen++;
    } else {
      // All kinds other than video and audio share one counter, as they share one match test
      // below.
      wanted = otherSeen++;
    }
    int n = 0;
    for (size_t k = 0; k < StreamNumbers.size() && k < StreamTypes.size(); ++k) {
      const GUID& t = StreamTypes[k];
      const bool match = kind == AVMEDIA_TYPE_VIDEO   ? t == WMMEDIATYPE_Video
                         : kind == AVMEDIA_TYPE_AUDIO ? t == WMMEDIATYPE_Audio
                                                      : (t != WMMEDIATYPE_Video && t != WMMEDIATYPE_Audio);
      if (!match) continue;
      if (n++ == wanted) {
        EngineStreamMap[i] = StreamNumbers[k];
        break;
      }
    }
  }
}

void SPdceWMSyncRdrWmv::WriteEnginePacket(AVPacket* packet, int timeMs, int durationMs) {
  if (!packet || EngineStreamMap.empty() || packet->stream_index < 0 ||
      size_t(packet->stream_index) >= EngineStreamMap.size()) {
    return;
  }
  const WORD stream = EngineStreamMap[size_t(packet->stream_index)];
  if (stream == 0) return;
  // Negative times are raised to 0 before the conversion, since they would become huge unsigned
  // values.
  const QWORD time = QWORD(std::max(timeMs, 0)) * kOneMs;
  const QWORD duration = QWORD(std::max(durationMs, 0)) * kOneMs;
  const DWORD flags = (packet->flags & AV_PKT_FLAG_KEY) ? WM_SF_CLEANPOINT : 0;

  INSSBuffer* buffer = nullptr;
  HRESULT hr = packet->size >= 0 ? KestWmCreateBuffer(DWORD(packet->size), &buffer) : E_FAIL;
  BYTE* bytes = nullptr;
  if (SUCCEEDED(hr)) hr = buffer->GetBuffer(&bytes);
  // A null data pointer is acceptable only for an empty packet, which has nothing to copy.
  if (SUCCEEDED(hr) && !bytes && packet->size > 0) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    if (packet->size > 0) std::copy(packet->data, packet->data + packet->size, bytes);
    hr = WriteSample(stream, buffer, time, duration, flags);
  }
  // The furthest end over all streams. A maximum is needed because packets of different streams
  // interleave and their ends need not rise steadily.
  if (SUCCEEDED(hr)) EngineReached = std::max(EngineReached, time + duration);
  if (SUCCEEDED(hr) && stream == VideoStream && VideoStream != 0) ++PicturesWritten;
  if (SUCCEEDED(hr) && time > EngineNextCheck) {
    // Moves on by one interval, not to the packet's time. After a jump from 50 s to 200 s the
    // checks due at 60, 120 and 180 s run on successive packets that lie beyond them.
    EngineNextCheck += kCheckInterval;
    if (PrevVideoBitrate < kNoCheckVideoBitrate && PrevAudioBitrate < kNoCheckAudioBitrate) {
      QWORD vBytes = 0, vSamples = 0, aBytes = 0, aSamples = 0;
      WmWriterGetDroppedStats(PassWriter, VideoStream, &vBytes, &vSamples, AudioStream, &aBytes, &aSamples);
      if (vBytes != 0 || aBytes != 0) {
        // The writer has dropped data, so the bitrates were too low and the rest of the pass is
        // pointless. The length becomes the part covered so far, which is what Run bases the next
        // bitrates on. EngineStoppedEarly keeps the short copy from being taken for missing source
        // data.
        RangeLength = time;
        EngineStoppedEarly = true;
        engine_.Abort();
        EngineResult = S_OK;
      }
    }
  }
  // Reached on success and failure alike, so this method's reference is given up on both paths.
  if (buffer) buffer->Release();
  if (FAILED(hr)) {
    LogFailure(WriteFailureText(" : Could not write samples.", hr));
    engine_.Abort();
    EngineResult = E_FAIL;
  }
}

// Also called after a failed copy. The return value is false for a stop or failed scripts too, so
// Run looks at WriterEnded to learn whether the file itself was completed.
bool SPdceWMSyncRdrWmv::FinishWriter() {
  WriterEnded = false;
  EndWritingResult = E_FAIL;
  if (!Writer) return false;
  const HRESULT hr = Writer->EndWriting();
  EndWritingResult = hr;
  if (FAILED(hr)) return false;
  WriterEnded = true;
  if (Stopped.load()) return false;
  // Scripts and markers are added to the finished file under its temporary name, before the commit
  // moves it into place.
  return SUCCEEDED(CopyScriptsAndMarkers(Staged ? Staged->TempPath() : DestinationWmv));
}

HRESULT SPdceWMSyncRdrWmv::CopyScriptsAndMarkers(const QString& path) {
  ScriptMarkerRange range;
  range.Source = SourceHeader;
  // The start is the one the copy really used, after any move to a clean point, and the length may
  // have been shortened by an early end.
  range.Start = RangeStart;
  range.End = RangeStart + RangeLength;
  return FinishScriptsAndMarkers(path, CopyScriptsOn != 0, CopyMarkersOn != 0, ScriptList.get(), {range});
}

// ---------------------------------------------------------------------------
// Progress of the copy pass

void SPdceWMSyncRdrWmv::Progress(QWORD permille) {
  // Passes on rising values only, so the display does not run backwards within a phase; a new
  // phase must set LastProgress to 0 first.
  if (permille > LastProgress) {
    LastProgress = permille;
    ReportProgress(int(std::min<QWORD>(permille, 1000)));
  }
}

void SPdceWMSyncRdrWmv::PassStarted(bool keyMode) {
  if (keyMode) KeyTime = RangeStart + kOneMs;
  ReportProgress(0);
  LastProgress = 0;
}

void SPdceWMSyncRdrWmv::SearchProgress(QWORD time) {
  if (RangeStart) Progress(time / RangeStart * 1000 + (time % RangeStart) * 1000 / RangeStart);
}

void SPdceWMSyncRdrWmv::WritingStarted() {
  LastProgress = 0;
  ReportProgress(0);
}

void SPdceWMSyncRdrWmv::WriteProgress(QWORD rel) {
  // Whole multiples and remainder are scaled separately, so the product stays below RangeLength *
  // 1000. At 15 of 60 s this is 0 + 150000000 * 1000 / 600000000 = 250. A length of 0 reports
  // nothing instead of dividing by it.
  if (RangeLength) Progress(rel / RangeLength * 1000 + (rel % RangeLength) * 1000 / RangeLength);
}

void SPdceWMSyncRdrWmv::SkipProgress(bool, QWORD cur) {
  // Times before the start are ignored; the unsigned difference would wrap.
  if (cur >= RangeStart) WriteProgress(cur - RangeStart);
}

void SPdceWMSyncRdrWmv::PassEnded(bool, HRESULT) { ReportProgress(1000); }

void SPdceWMSyncRdrWmv::PassKeyModeDone() {
  RangeStart = KeyTime;
  const QWORD end = RangeEnd ? RangeEnd : SourceDuration;
  // The end stays and the length follows the moved start: for 50 to 60 s with a clean point at 48
  // s it becomes 12 s. A start at or past the end gives 0 instead of wrapping.
  RangeLength = end > RangeStart ? end - RangeStart : 0;
}

// ---------------------------------------------------------------------------
// Thread

std::unique_ptr<SPdceRoot> SPdceWMSyncRdrWmvThread::CreateProducer() {
  return std::make_unique<SPdceWMSyncRdrWmv>();
}

HRESULT SPdceWMSyncRdrWmvThread::RunProducer(SPdceRoot* producer) {
  auto* p = static_cast<SPdceWMSyncRdrWmv*>(producer);
  // Must precede Open, which reads KeepAllStreams when it prunes the profile.
  p->SetCopyOptions(CopyScripts, CopyAttributes, CopyMarkers, KeepAllStreams);
  p->SkipBadData = SkipBadData ? 1 : 0;
  HRESULT hr = p->Open(SourcePath, DestinationPath, StartMs, EndMs);
  if (SUCCEEDED(hr)) hr = p->Run();
  if (SUCCEEDED(hr)) {
    // Copied out because the producer is freed at the end of Execute, while the next pass needs
    // these bitrates.
    NextVideoBitrate = p->NextVideoBitrate;
    NextAudioBitrate = p->NextAudioBitrate;
  }
  return hr;
}

}  // namespace orv
