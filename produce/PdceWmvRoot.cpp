#include "produce/PdceWmvRoot.h"

#include <algorithm>
#include <limits>

#include "container/wm/WmFunctions.h"
#include "container/wm/WmHeaderCopy.h"
#include "container/wm/WmProfiles.h"
#include "foundation/Language.h"
#include "foundation/TimeTexts.h"

namespace orv {

namespace {

constexpr QWORD kOneMs = 10000;
constexpr QWORD kStep = 1000000;          // 100 ms
constexpr QWORD kOneSecond = 10000000;
constexpr QWORD kCheckInterval = 600000000;  // 60 s
constexpr QWORD kStrayLimit = 100000000;     // 10 s
constexpr QWORD kPieceLimit = 6000000000;    // 600 s

int32_t ToMs(QWORD t) { return int32_t(std::min<QWORD>(t / kOneMs, std::numeric_limits<int32_t>::max())); }

// "H:MM:SS" of whole seconds.
QString Hms(QWORD seconds) {
  return QString("%1:%2:%3")
      .arg(seconds / 3600)
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// "12.345 s".
QString SecondsText(QWORD t) { return QString::number(double(t / kOneMs) / 1000.0, 'f', 3) + " s"; }

}  // namespace

SPdceWmvRoot::SPdceWmvRoot() = default;
SPdceWmvRoot::~SPdceWmvRoot() = default;

// ---------------------------------------------------------------------------
// Writer set-up

void SPdceWmvRoot::WriteOwnAttributes(IWMHeaderInfo* writerHeader, IWMHeaderInfo* sourceHeader) {
  WmSetKestTextAttr(writerHeader, sourceHeader, OwnAttrText);
  WmSetKestFlagsAttr(writerHeader, sourceHeader, OwnAttrFlags);
}

void SPdceWmvRoot::CopyCopyrightAttribute(IWMHeaderInfo* writerHeader, IWMHeaderInfo* sourceHeader) {
  if (!writerHeader || !sourceHeader) return;
  QString text;
  WmGetAttrString(sourceHeader, u"Copyright", 0, &text);
  text = text.trimmed();
  if (!text.isEmpty()) WmSetAttrString(writerHeader, u"Copyright", 0, text);
}

HRESULT SPdceWmvRoot::SetWriterInterlaceSettings(IWMWriter* writer) {
  if (!writer) return E_FAIL;
  DWORD inputs = 0;
  HRESULT hr = writer->GetInputCount(&inputs);
  if (FAILED(hr)) return hr;
  IWMWriterAdvanced2* advanced = nullptr;
  hr = writer->QueryInterface(IID_IWMWriterAdvanced2, reinterpret_cast<void**>(&advanced));
  if (FAILED(hr) || !advanced) return FAILED(hr) ? hr : E_NOINTERFACE;
  for (DWORD i = 0; i < inputs && SUCCEEDED(hr); ++i) {
    IWMMediaProps* props = nullptr;
    IWMStreamConfig* config = nullptr;
    IWMStreamConfig2* config2 = nullptr;
    hr = writer->GetInputProps(i, &props);
    if (SUCCEEDED(hr)) hr = props ? props->QueryInterface(IID_IWMStreamConfig, reinterpret_cast<void**>(&config)) : E_FAIL;
    if (SUCCEEDED(hr)) hr = config ? config->QueryInterface(IID_IWMStreamConfig2, reinterpret_cast<void**>(&config2)) : E_FAIL;
    WORD count = 0;
    if (SUCCEEDED(hr)) hr = config2 ? config2->GetDataUnitExtensionCount(&count) : E_FAIL;
    for (WORD k = 0; k < count && SUCCEEDED(hr); ++k) {
      GUID system{};
      WORD size = 0;
      DWORD infoLength = 0;
      hr = config2->GetDataUnitExtension(k, &system, &size, nullptr, &infoLength);
      if (SUCCEEDED(hr) && system == WM_SampleExtensionGUID_ContentType) {
        const BOOL interlaced = 1;
        const DWORD mode = 1;
        advanced->SetInputSetting(i, u"InterlacedCoding", WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&interlaced), 4);
        advanced->SetInputSetting(i, u"DeinterlaceMode", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&mode), 4);
      }
    }
    SafeRelease(config2);
    SafeRelease(config);
    SafeRelease(props);
  }
  advanced->Release();
  return hr;
}

// ---------------------------------------------------------------------------
// Scripts and markers of the finished output

HRESULT SPdceWmvRoot::FinishScriptsAndMarkers(const QString& path, bool copyScripts, bool copyMarkers,
                                              CWmvScriptList* list, const std::vector<ScriptMarkerRange>& ranges) {
  WORD headerScripts = 0, markers = 0;
  for (const ScriptMarkerRange& r : ranges) {
    if (!r.Source) continue;
    WORD n = 0;
    if (copyScripts && SUCCEEDED(r.Source->GetScriptCount(&n))) headerScripts = std::max(headerScripts, n);
    n = 0;
    if (copyMarkers && SUCCEEDED(r.Source->GetMarkerCount(&n))) markers = std::max(markers, n);
  }
  const int32_t streamScripts = copyScripts && list ? list->Count : 0;
  if (headerScripts) {
    LogAnsi("");
    LogAnsi("Copying scripts in header ...");
  }
  if (streamScripts) {
    LogAnsi("");
    LogAnsi("Copying scripts in script streams ...");
  }
  if (markers) {
    LogAnsi("");
    LogAnsi("Copying markers ...");
  }
  if (!headerScripts && !streamScripts && !markers) return S_OK;

  IWMMetadataEditor* editor = nullptr;
  HRESULT hr = KestWmCreateEditor(&editor);
  if (FAILED(hr) || !editor) return FAILED(hr) ? hr : E_FAIL;
  IWMHeaderInfo* header = nullptr;
  const std::u16string name = path.toStdU16String();
  hr = editor->Open(name.c_str());
  if (SUCCEEDED(hr)) hr = editor->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header));
  if (SUCCEEDED(hr) && header) {
    bool anyCopied = false;
    if (headerScripts) {
      HRESULT copy = S_OK;
      for (const ScriptMarkerRange& r : ranges) {
        if (!r.Source) continue;
        copy = WmCopyScripts(QString(), header, r.Source, r.Start, r.End, r.Offset);
        if (FAILED(copy)) break;
      }
      if (FAILED(copy)) {
        hr = copy;
        LogFailure(" : Could not copy scripts in header.");
      } else {
        anyCopied = true;
      }
    }
    if (streamScripts) {
      const HRESULT copy = WmAddScriptList(QString(), header, list);
      if (FAILED(copy)) {
        hr = copy;
        LogFailure(" : Could not copy scripts in script streams.");
      } else {
        anyCopied = true;
      }
    }
    if (markers) {
      HRESULT copy = S_OK;
      for (const ScriptMarkerRange& r : ranges) {
        if (!r.Source) continue;
        copy = WmCopyMarkers(QString(), header, r.Source, r.Start, r.End, r.Offset);
        if (FAILED(copy)) break;
      }
      if (FAILED(copy)) {
        hr = copy;
        LogFailure(" : Could not copy markers.");
      } else {
        anyCopied = true;
      }
    }
    if (anyCopied) {
      const HRESULT flushed = editor->Flush();
      if (FAILED(flushed)) hr = flushed;
    }
  } else if (SUCCEEDED(hr)) {
    hr = E_FAIL;
  }
  SafeRelease(header);
  editor->Close();
  editor->Release();
  return hr;
}

// ---------------------------------------------------------------------------
// Sample copy pass

int64_t SPdceWmvRoot::ReadLength(int64_t length) {
  return std::max<int64_t>(length, 1);
}

bool SPdceWmvRoot::IsScriptStream(WORD stream) const {
  for (size_t i = 0; i < StreamNumbers.size() && i < StreamTypes.size(); ++i) {
    if (StreamNumbers[i] == stream) return StreamTypes[i] == WMMEDIATYPE_Script;
  }
  return false;
}

HRESULT SPdceWmvRoot::WriteSample(WORD stream, INSSBuffer* sample, QWORD time, QWORD duration, DWORD flags) {
  if (!sample || !PassWriter) return E_FAIL;
  return PassWriter->WriteStreamSample(stream, time, 0, duration, flags, sample);
}

QString SPdceWmvRoot::BadDataBlockText(QWORD from, QWORD to) {
  const QWORD length = to > from ? to - from : 0;
  const QWORD hundredths = length / 100000;
  const QString lengthText = QString("%1.%2").arg(Hms(hundredths / 100)).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
  return "Ignored BAD DATA BLOCK, " + lengthText + "  (" + Hms(from / kOneSecond) + " ~ " + Hms(to / kOneSecond) +
         ")";
}

void SPdceWmvRoot::LogBadDataBlock(QWORD from, QWORD to) { WriteLogLine(BadDataBlockText(from, to)); }

HRESULT SPdceWmvRoot::CopyPass(bool keyMode) {
  if (!PassReader) return E_FAIL;
  if (!keyMode) FirstBadBlock = 1;
  DataStopTime = 0;
  if (!keyMode) WrittenVideoEnd = 0;
  passWritten_.clear();
  PassStarted(keyMode);

  bool searching = false, wholeFile = false;
  const QWORD first = keyMode ? KeySearchStart : RangeStart;
  HRESULT hr = PassReader->SetRange(first, ReadLength(int64_t(std::min<QWORD>(RangeLength, INT64_MAX))));
  if (FAILED(hr)) {
    hr = PassReader->SetRange(first + kStep,
                              ReadLength(int64_t(std::min<QWORD>(RangeLength, INT64_MAX)) - int64_t(kStep)));
  }
  if (FAILED(hr)) {
    if (RangeStart == 0) RangeStart = 1;
    searching = wholeFile = true;
    hr = PassReader->SetRange(0, 0);
    if (SUCCEEDED(hr)) LogIndented(keyMode ? "Searching key-frame ..." : "Searching first-frame ...", 1);
  }
  if (FAILED(hr)) {
    LogFailure(" : Could not set reading options.");
    return hr;
  }
  PassRangeSet(keyMode);

  INSSBuffer* sample = nullptr;
  QWORD time = 0, duration = 0;
  DWORD flags = 0, output = 0;
  WORD stream = 0;
  bool anyRead = false;  // a sample (or a damaged block) was met in this pass
  bool writeFailed = false;  // the writer refused a sample: no read failed
  bool readerEnded = false;  // the reader had no more samples
  QWORD videoEnd = 0;
  QWORD otherEnd = RangeStart;
  QWORD nextCheck = kCheckInterval;
  // Where the last skip past damage went on reading: the sample it handed
  // back. The next skip starts no earlier, so that each one moves forward.
  bool resumed = false;
  QWORD resumeTime = 0;
  hr = S_OK;
  while (SUCCEEDED(hr)) {
    if (Stopped.load()) {
      hr = E_FAIL;
      break;
    }
    SafeRelease(sample);
    try {
      hr = PassReader->GetNextSample(0, &sample, &time, &duration, &flags, &output, &stream);
    } catch (...) {
      LogAnsi("- Error : Source Codec may not support this function.");
      hr = E_FAIL;
      break;
    }
    if (hr == NS_E_INVALID_DATA) {
      CorruptDataSeen = 1;
      Log("Ignored Sample. Invalid or corrupt data was encountered. " + FormatTimeHMSC(ToMs(time)));
      hr = S_OK;
      continue;
    }
    if (FAILED(hr)) {
      QWORD restart = videoEnd ? videoEnd : otherEnd;
      if (restart >= kOneMs) restart -= kOneMs;
      if (resumed) restart = std::max(restart, resumeTime);
      const HRESULT readFailure = hr;
      hr = SkipBadDataBlock(keyMode, hr, restart, &sample, &time, &duration, &flags, &output, &stream);
      if (SUCCEEDED(hr)) {
        resumed = true;
        resumeTime = time;
      }
      // Only damage counts as corrupt data; the normal end of the range
      // does not (the skip answers it unchanged).
      if (readFailure != NS_E_NO_MORE_SAMPLES) CorruptDataSeen = 1;
      if (hr == NS_E_NO_MORE_SAMPLES) {
        if (!anyRead && readFailure == NS_E_NO_MORE_SAMPLES) {
          LogAnsi("Error. This media file is corrupted.");
        } else {
          hr = S_OK;
          readerEnded = readFailure == NS_E_NO_MORE_SAMPLES;
        }
        break;
      }
      if (FAILED(hr)) {
        if (hr == NS_E_INVALID_DATA) {
          LogAnsi("Error. Invalid or corrupt data was encountered.");
        } else if (hr == NS_E_DATA_UNIT_CORRUPTED) {
          LogAnsi("Error. The given data unit is corrupted.");
        } else if (hr == NS_E_TAMPERED_CONTENT) {
          LogAnsi("Error. This media file is corrupted or invalid.");
        } else if (hr == NS_E_FILE_READ) {
          // What was read is not what the header promises: never a short
          // output reported as complete.
          LogFailure(DataMissingText(std::max(videoEnd, otherEnd),
                                     StatedDuration ? StatedDuration : RangeStart + RangeLength));
        }
        break;
      }
    }

    anyRead = true;
    if (stream == VideoStream && VideoStream != 0) {
      videoEnd = time + FrameDuration;
    } else {
      otherEnd = time + duration;
    }
    if (searching) SearchProgress(time);

    if (keyMode) {
      if (VideoStream == 0) {
        KeyTimeFound(RangeStart);
        break;
      }
      if (stream == VideoStream) {
        if (time > RangeStart) break;
        if (flags & WM_SF_CLEANPOINT) KeyTimeFound(time);
      }
      continue;
    }

    if (time < RangeStart) continue;
    // Read again after a skip, a sample written before (sound stored ahead
    // of its pictures) is not written twice.
    if (resumed && AlreadyWritten(stream, time)) continue;
    if (searching) {
      searching = false;
      WritingStarted();
      LogIndented("Writing ...", 1);
    }
    if (!sample) continue;
    const QWORD rel = time - RangeStart;
    if (rel > RangeLength) {
      if (wholeFile && rel - RangeLength < kStrayLimit) break;
      continue;
    }
    WriteProgress(rel);
    const WORD outStream = MapStreamNumber(stream);
    if (IsScriptStream(outStream)) {
      if (CopyScriptsOn && PassScripts) hr = CaptureScriptSample(PassScripts, sample, rel);
      continue;
    }
    hr = WriteSample(outStream, sample, OutputOffset() + rel, duration, flags);
    writeFailed = FAILED(hr);
    if (SUCCEEDED(hr)) NoteWritten(stream, time, duration);
    if (SUCCEEDED(hr) && stream == VideoStream && VideoStream != 0) {
      WrittenVideoEnd = std::max(WrittenVideoEnd, time + std::max<QWORD>(FrameDuration ? FrameDuration : duration, 1));
      ++PicturesWritten;
    }
    if (rel > nextCheck) {
      nextCheck += kCheckInterval;
      if (PrevVideoBitrate < kNoCheckVideoBitrate && PrevAudioBitrate < kNoCheckAudioBitrate) {
        WORD v = 0, a = 0;
        StatisticsStreams(&v, &a);
        QWORD vBytes = 0, vSamples = 0, aBytes = 0, aSamples = 0;
        WmWriterGetDroppedStats(PassWriter, v, &vBytes, &vSamples, a, &aBytes, &aSamples);
        if (vBytes != 0 || aBytes != 0) {
          RangeLength = rel;
          hr = S_OK;
          writeFailed = false;
          break;
        }
      }
    }
    if (hr == NS_E_NO_MORE_SAMPLES) {
      hr = S_OK;
      break;
    }
  }

  SafeRelease(sample);
  if (!keyMode && SUCCEEDED(hr) && readerEnded) hr = CheckDataEnd(std::max({videoEnd, otherEnd, PassWrittenEnd()}));
  PassEnded(keyMode, hr);
  if (FAILED(hr)) {
    // The line names the side that failed: a refused write (a full disk)
    // is no read failure.
    LogFailure(writeFailed ? WriteFailureText(" : Could not write to the output file.", hr)
                           : QString(" : Could not read samples."));
    return hr;
  }
  if (keyMode) PassKeyModeDone();
  return hr;
}

QString SPdceWmvRoot::WriteFailureText(const QString& what, HRESULT hr) {
  return hr == STG_E_MEDIUMFULL ? what + " The disk is full." : what;
}

QString SPdceWmvRoot::DataMissingText(QWORD reached, QWORD promised) {
  return " : Data is missing. The source stops at " + SecondsText(reached) + ", its header promises " +
         SecondsText(promised) + ".";
}

HRESULT SPdceWmvRoot::CheckDataEnd(QWORD reached) {
  const QWORD wanted = RangeStart + RangeLength;
  if (reached + kOneSecond >= wanted) return S_OK;
  // Samples that stop before the header's own duration are missing data:
  // the output would be short, so the run fails with the reason.
  const QWORD promised = StatedDuration ? std::min(wanted, StatedDuration) : 0;
  if (reached + kOneSecond < promised) {
    LogFailure(DataMissingText(reached, StatedDuration));
    return NS_E_FILE_READ;
  }
  // The end really written is the one reported, and what the range lasts
  // on the output's timeline: a clip after it follows right behind it, with
  // no gap where the file asked for holds nothing.
  DataStopTime = reached;
  RangeLength = reached > RangeStart ? reached - RangeStart : 0;
  return S_OK;
}

HRESULT SPdceWmvRoot::SkipBadDataBlock(bool keyMode, HRESULT hr, QWORD restart, INSSBuffer** sample, QWORD* time,
                                       QWORD* duration, DWORD* flags, DWORD* output, WORD* stream) {
  if (!SkipBadData || (hr != NS_E_INVALID_DATA && hr != NS_E_DATA_UNIT_CORRUPTED && hr != NS_E_TAMPERED_CONTENT)) {
    return hr;
  }
  if (FirstBadBlock) {
    LogAnsi("");
    FirstBadBlock = 0;
  }
  QWORD from = restart, origin = restart, cur = restart;
  // No good sample lies past the file's last one, whatever duration its
  // header states: the steps end there, not at the end of the range.
  QWORD dataEnd = 0;
  const HRESULT endKnown = PassReader->GetDataEndTime(&dataEnd);
  const bool bounded = SUCCEEDED(endKnown) || endKnown == NS_E_NO_MORE_SAMPLES;
  if (!SUCCEEDED(endKnown)) dataEnd = 0;
  // Lengths are worked out signed, so that a step past the range end gives
  // a negative read length instead of a huge one.
  const auto rangeLength = int64_t(std::min<QWORD>(RangeLength, INT64_MAX / 4));
  for (;;) {
    int64_t readLength = 0;
    if (from < RangeStart) {
      from = cur;
      cur += kStep;
      readLength = cur < RangeStart ? int64_t(RangeStart - cur) + rangeLength - int64_t(kOneMs)
                                    : rangeLength - int64_t(cur - RangeStart) - int64_t(kOneMs);
    } else {
      if (cur - from >= kPieceLimit) {
        LogBadDataBlock(from, cur);
        from = cur;
      }
      cur += kStep;
      readLength = rangeLength - int64_t(cur - RangeStart) - int64_t(kOneMs);
    }
    const bool pastStart = cur >= RangeStart;
    if ((pastStart && cur - RangeStart >= RangeLength) || readLength < int64_t(kOneSecond) ||
        (bounded && cur > dataEnd)) {
      return DamageRunsToRangeEnd(keyMode, from, origin);
    }
    if (pastStart) SkipProgress(keyMode, cur);

    if (FAILED(PassReader->SetRange(cur, ReadLength(readLength)))) {
      if (Stopped.load()) return E_FAIL;
      continue;
    }
    SafeRelease(*sample);
    HRESULT read = E_FAIL;
    try {
      read = PassReader->GetNextSample(0, sample, time, duration, flags, output, stream);
    } catch (...) {
      return E_FAIL;
    }
    // Samples the pass wrote already (sound stored ahead of its pictures,
    // met again from the new range on) do not end the damage: reading goes
    // on past them.
    bool passedWritten = false;
    while (!keyMode && SUCCEEDED(read) && AlreadyWritten(*stream, *time)) {
      if (Stopped.load()) return E_FAIL;
      passedWritten = true;
      SafeRelease(*sample);
      try {
        read = PassReader->GetNextSample(0, sample, time, duration, flags, output, stream);
      } catch (...) {
        return E_FAIL;
      }
    }
    // Nothing after the damage that is not written yet: it runs to the end.
    if (read == NS_E_NO_MORE_SAMPLES && passedWritten) return DamageRunsToRangeEnd(keyMode, from, origin);
    if (read == NS_E_NO_MORE_SAMPLES) return NS_E_TAMPERED_CONTENT;
    // Missing data is no damage to step past.
    if (read == NS_E_FILE_READ) return read;
    if (FAILED(read)) {
      if (Stopped.load()) return read;
      continue;
    }
    if (*time <= origin) continue;
    if (keyMode) return read;
    if (RangeStart <= from) LogBadDataBlock(from, *time);
    // What the pass wrote already (sound stored ahead of its pictures)
    // stays where it is: only the stretch after its latest sample is cut
    // out, so that the streams stay in step and nothing lands before it.
    origin = std::max({origin, RangeStart, PassWrittenLast()});
    if (*time > origin) {
      const QWORD skipped = *time - origin;
      RangeStart += skipped;
      RangeLength = skipped < RangeLength ? RangeLength - skipped : 0;
      RangeSkipped(skipped);
    }
    return read;
  }
}

HRESULT SPdceWmvRoot::DamageRunsToRangeEnd(bool keyMode, QWORD from, QWORD origin) {
  if (keyMode) return NS_E_NO_MORE_SAMPLES;
  const QWORD end = RangeStart + RangeLength;
  // Whatever the damage took is named, however short (a last packet lost
  // is pictures lost); only the restart's own step back of 1 ms is not.
  if (end > from && end - from > kOneMs) LogBadDataBlock(from, end);
  // What was written stays (sound stored ahead of its pictures): the range
  // ends where it ends, and a clip after it starts behind it.
  origin = std::max({origin, RangeStart, PassWrittenEnd()});
  if (origin < end) DataStopTime = origin;
  const QWORD skipped = end > origin ? end - origin : 0;
  RangeStart += skipped;
  RangeLength = skipped < RangeLength ? RangeLength - skipped : 0;
  RangeSkipped(skipped);
  return NS_E_NO_MORE_SAMPLES;
}

void SPdceWmvRoot::NoteWritten(WORD stream, QWORD time, QWORD duration) {
  const auto [it, first] = passWritten_.try_emplace(stream);
  WrittenStream& w = it->second;
  QWORD length = duration;
  if (stream == VideoStream && VideoStream != 0 && FrameDuration) {
    length = FrameDuration;
  } else if (length == 0 && !first && time > w.last) {
    length = time - w.last;
  }
  if (first || time > w.last) w.last = time;
  w.end = std::max(w.end, time + length);
}

bool SPdceWmvRoot::AlreadyWritten(WORD stream, QWORD time) const {
  const auto it = passWritten_.find(stream);
  return it != passWritten_.end() && time <= it->second.last;
}

QWORD SPdceWmvRoot::PassWrittenEnd() const {
  QWORD end = 0;
  for (const auto& [stream, w] : passWritten_) end = std::max(end, w.end);
  return end;
}

QWORD SPdceWmvRoot::PassWrittenLast() const {
  QWORD last = 0;
  for (const auto& [stream, w] : passWritten_) last = std::max(last, w.last);
  return last;
}

bool SPdceWmvRoot::CheckPicturesWritten() {
  if (PicturesWritten != 0) return true;
  LogFailure(" : No picture of the source could be read. " + GetLangText("Orve2", "DamagedFile"));
  return false;
}

// ---------------------------------------------------------------------------
// Thread

void SPdceWmvRootThread::BindProducer(SPdceRoot* producer) {
  SPdceLLessThread::BindProducer(producer);
  PassOwnAttributes(dynamic_cast<SPdceWmvRoot*>(producer));
}

void SPdceWmvRootThread::PassOwnAttributes(SPdceWmvRoot* producer) const {
  if (!producer) return;
  producer->OwnAttrText = OwnAttrText.trimmed();
  producer->OwnAttrFlags = OwnAttrFlags;
}

}  // namespace orv
