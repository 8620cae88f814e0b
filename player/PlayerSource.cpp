// The source and splitter step of graph building: the ASF Reader or File
// Source (Async.) with the splitter chosen for the container, the checks that
// refuse known-incompatible splitters, the second candidate, and in the end
// whatever the graph manager renders from the source by itself.

#include <QFileInfo>
#include <cstring>

#include "foundation/MessageBoxes.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphManager.h"
#include "player/SDXMediaPlayClass.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

const char16_t* Utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// A pin whose direction cannot be read counts as not being an output.
bool IsOutput(IPin* p) {
  PIN_DIRECTION d;
  return PinDirectionOf(p, &d) && d == PINDIR_OUTPUT;
}

// Gives null for text that is no GUID, for the null GUID and when creation fails. Otherwise the
// caller owns the reference.
IBaseFilter* CreateFromText(const QString& text) {
  CLSID clsid{};
  if (!GuidFromString(text.toStdString(), &clsid) || clsid == GUID_NULL) return nullptr;
  IBaseFilter* f = nullptr;
  if (FAILED(CreateFilterInstance(clsid, &f))) return nullptr;
  return f;
}

// The picture size of a video type, read where the format block keeps its
// bitmap header: byte 48 of a VIDEOINFOHEADER or MPEG1VIDEOINFO block, byte 72
// of a VIDEOINFOHEADER2 or MPEG2VIDEOINFO block. A block shorter than its
// structure is not read.
bool PictureSize(const AM_MEDIA_TYPE& mt, int32_t* width, int32_t* height) {
  uint32_t offset = 0;
  // MPEG1VIDEOINFO begins with a VIDEOINFOHEADER and MPEG2VIDEOINFO with a VIDEOINFOHEADER2, so
  // two offsets serve the four formats.
  if (FormatBlock(mt, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER))) offset = offsetof(VIDEOINFOHEADER, bmiHeader);
  else if (FormatBlock(mt, FORMAT_MPEGVideo, sizeof(MPEG1VIDEOINFO))) offset = offsetof(VIDEOINFOHEADER, bmiHeader);
  else if (FormatBlock(mt, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2))) offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
  else if (FormatBlock(mt, FORMAT_MPEG2Video, sizeof(MPEG2VIDEOINFO))) offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
  else return false;
  std::memcpy(width, mt.pbFormat + offset + offsetof(BITMAPINFOHEADER, biWidth), sizeof(int32_t));
  std::memcpy(height, mt.pbFormat + offset + offsetof(BITMAPINFOHEADER, biHeight), sizeof(int32_t));
  return true;
}

}  // namespace

QString SDXMediaPlayClass::SourceDisplayName(const QString& file) {
  QString name = orv::FileInfo(file).fileName();
  // 21 + 5 + 14 makes exactly 40 characters, and the end of the name with its extension stays
  // readable.
  if (name.size() > 40) name = name.left(21) + QStringLiteral(".....") + name.right(14);
  return name;
}

// The small addend makes up for binary fractions before the cut: 0.29 * 100 can come out just
// under 29 and would otherwise give 28.
int32_t SDXMediaPlayClass::RatePercentNow() const { return static_cast<int32_t>(Rate * 100.0 + 0.0001); }

// Leaves the result in Splitter, which owns the reference. Splitter should be empty on entry,
// because a filter already there skips the file-source route and counts as success.
HRESULT SDXMediaPlayClass::AddSourceAndSplitter(const QString& file) {
  bool useReader = false;
  if (IsAsf && FilterChoice) {
    if (FilterChoice->CandidateCount(FormatKey::SplitterASF) <= 2) {
      useReader = true;
    } else {
      // With more than two candidates the reader must be the first choice, the rate must be
      // exactly 100 percent and bit 256 of OpenParam must be clear.
      useReader = FilterChoice->GetSplitterChoiceForFile(file, 0) == QLatin1String(PlayerClsid::AsfReader) &&
                  RatePercentNow() == 100 && !(OpenParam & 256);
    }
  }
  if (useReader) Splitter = AddAsfReader(file);
  // Without an ASF Reader on this system, ASF files take the file-source route too.
  if (!Splitter) {
    IBaseFilter* source = AddFileSource(file);
    if (source) Splitter = AddChosenSplitter(file, source);
    // An ASF file gets the reader as a last resort, but only if it was not tried above. What hangs
    // behind the file source is removed first, so the two routes do not mix in one graph.
    if (!Splitter && IsAsf && !useReader) {
      if (source) RemoveDownstream(source, true);
      Splitter = AddAsfReader(file);
    }
    SafeRelease(source);
  }
  return Splitter ? S_OK : E_FAIL;
}

IBaseFilter* SDXMediaPlayClass::AddAsfReader(const QString& file) {
  IBaseFilter* reader = CreateFromText(QLatin1String(PlayerClsid::AsfReader));
  if (!reader || !Graph) {
    SafeRelease(reader);
    return nullptr;
  }
  QString name = QStringLiteral("ASF Reader : ") + orv::FileInfo(file).fileName();
  // The reader joins the graph before it loads the file, so a failed load has to take it out again
  // below.
  bool added = SUCCEEDED(Graph->AddFilter(reader, Utf16(name)));
  IFileSourceFilter* fs = added ? QueryAs<IFileSourceFilter>(reader, IID_IFileSourceFilter) : nullptr;
  bool loaded = fs && SUCCEEDED(fs->Load(Utf16(file), nullptr));
  SafeRelease(fs);
  if (!loaded) {
    if (added) Graph->RemoveFilter(reader);
    reader->Release();
    return nullptr;
  }
  // Player state changes only from here on, after the load succeeded. A failure above leaves
  // SourceFilter and SplitterClsidInUse as they were.
  UsesAsfReader = true;
  SafeRelease(SourceFilter);
  // Two references are needed: one for SourceFilter, one for the caller, who stores it in
  // Splitter.
  reader->AddRef();
  SourceFilter = reader;
  SplitterClsidInUse = QLatin1String(PlayerClsid::AsfReader);
  return reader;
}

IBaseFilter* SDXMediaPlayClass::AddFileSource(const QString& file) {
  IBaseFilter* source = nullptr;
  if (!Graph || FAILED(CreateFilterInstance(CLSID_AsyncReader, &source)) || !source) return nullptr;
  IFileSourceFilter* fs = QueryAs<IFileSourceFilter>(source, IID_IFileSourceFilter);
  // The file is loaded before the filter is added, so a source that cannot open it never enters
  // the graph.
  bool ok = fs && SUCCEEDED(fs->Load(Utf16(file), nullptr));
  SafeRelease(fs);
  if (ok) ok = SUCCEEDED(Graph->AddFilter(source, Utf16(QStringLiteral("Source : ") + SourceDisplayName(file))));
  if (!ok) SafeRelease(source);
  return source;
}

// Tries the first and second choice for the file, and keeps the first splitter that connects to
// the source and passes the checks. If neither does, the graph manager renders the source and the
// filter it put behind it is returned. The caller owns the returned reference and keeps its own on
// source.
IBaseFilter* SDXMediaPlayClass::AddChosenSplitter(const QString& file, IBaseFilter* source) {
  const int32_t ratePercent = RatePercentNow();
  IBaseFilter* splitter = nullptr;
  QString text;
  bool success = false;
  for (int n = 0; n <= 1; ++n) {
    // Drops the candidate of the previous round, whichever step it failed at.
    SafeRelease(splitter);
    text = FilterChoice ? FilterChoice->GetSplitterChoiceForFile(file, n) : QString();
    // An empty choice ends the search, so an empty first one goes straight to rendering without a
    // look at the second.
    if (text.isEmpty()) break;
    // The ASF Reader loads the file itself and cannot stand behind a file source; AddAsfReader
    // handles it.
    if (text == QLatin1String(PlayerClsid::AsfReader)) continue;
    if (text == QLatin1String(PlayerClsid::AviSplitter) && ratePercent > 100) continue;
    splitter = CreateFromText(text);
    if (!splitter) continue;
    CLSID clsid{};
    GuidFromString(text.toStdString(), &clsid);
    if (FAILED(Graph->AddFilter(splitter, Utf16(FilterDisplayName(clsid) + QLatin1Char('.'))))) continue;
    bool ok = SUCCEEDED(ConnectFilters(source, splitter, text != QLatin1String(PlayerClsid::AviSplitter)));
    const bool lav = text == QLatin1String(PlayerClsid::LavSplitter);
    const bool haali = text == QLatin1String(PlayerClsid::HaaliSplitter);
    // Here the splitter is accepted only together with a decoder from the list below. Types 6 and
    // 7 look up the user's first choice; other types keep LavVideoDecoder, which is in the list,
    // and so pass. FilterChoice cannot be null here, since a non-empty text came from it.
    if (ok && lav && ContainerKind == 3) {
      int32_t type = GetSelectedStreamType(splitter, true);
      QString decoder = QLatin1String(PlayerClsid::LavVideoDecoder);
      if (type == 6) decoder = FilterChoice->GetVideoChoice(FormatKey::VideoMPEG1, 0);
      else if (type == 7) decoder = FilterChoice->GetVideoChoice(FormatKey::VideoMPEG2, 0);
      static const char* const compatible[] = {PlayerClsid::LavVideoDecoder,
                                               "{04FE9017-F873-410E-871E-AB91661A4EF7}",
                                               "{008BAC12-FBAF-497B-9670-BC6F6FBAE2C4}",
                                               "{39F498AF-1A09-4275-B193-673B0BA3D478}",
                                               "{FEB50740-7BEF-11CE-9BD9-0000E202599C}",
                                               "{9BC1B781-85E3-11D2-98D0-0080C84E9C39}"};
      ok = false;
      for (const char* c : compatible)
        if (decoder == QLatin1String(c)) ok = true;
    }
    if (ok && haali && ContainerKind == 3) {
      int32_t type = GetSelectedStreamType(splitter, false);
      // An audio type of 907 refuses this splitter. So does -1, no type found for the selected
      // audio stream, when bit 2 of OpenParam is set.
      if (type == 907 || (type == -1 && (OpenParam & 2))) {
        HaaliRefused = 1;
        ok = false;
      }
    }
    if (ok && haali && FAILED(CheckH264PictureSize(splitter))) {
      HaaliRefused = 1;
      ok = false;
    }
    // Runs last and for every splitter; only a refusal of HaaliSplitter is recorded in
    // HaaliRefused.
    if (ok && FAILED(CheckVideoOutput(splitter))) {
      if (haali) HaaliRefused = 1;
      ok = false;
    }
    if (ok) {
      success = true;
      break;
    }
    // A refused splitter must leave the graph before the next one is connected to the same source.
    // Its reference goes at the top of the loop or after it.
    Graph->RemoveFilter(splitter);
  }
  if (success) {
    SafeRelease(SourceFilter);
    splitter->AddRef();
    // SourceFilter holds the splitter here, not the file source, with a reference separate from
    // the returned one.
    SourceFilter = splitter;
    SplitterClsidInUse = text;
    if (text == QLatin1String(PlayerClsid::AviSplitter)) KeepAudioRenderer = true;
    return splitter;
  }
  SafeRelease(splitter);

  // No chosen splitter: let the graph manager render the source by itself.
  try {
    // An exception during rendering ends the attempt with a message and FilterFaultSeen set. The
    // null result still lets the caller try the ASF Reader for an ASF file.
    RenderFreeOutputs(source, false);
  } catch (...) {
    AppMessage(QStringLiteral("Player"), QStringLiteral("Important exception happened to filter."), 1);
    FilterFaultSeen = true;
    return nullptr;
  }
  IBaseFilter* after = FindFilterAfterSource(source);
  if (!after) return nullptr;
  SafeRelease(SourceFilter);
  // The graph manager may have picked a known splitter by itself, so the graph is searched for one
  // in this order. The AVI splitter counts only for ContainerKind 1. If none is found,
  // SourceFilter stays empty although a filter is returned.
  const char* const byName[] = {PlayerClsid::LavSplitter, PlayerClsid::HaaliSplitter, PlayerClsid::AviSplitter};
  for (int i = 0; i < 3; ++i) {
    if (i == 2 && ContainerKind != 1) break;
    IBaseFilter* found = nullptr;
    if (FindFilterByClsid(QLatin1String(byName[i]), &found)) {
      SourceFilter = found;
      SplitterClsidInUse = QLatin1String(byName[i]);
      if (i == 2) KeepAudioRenderer = true;
      break;
    }
  }
  return after;
}

// Counts output pins by their first media type; a pin that offers none is left out.
// GetSelectedStreamType numbers pins by the same rule, so its index fits these counts.
void SDXMediaPlayClass::CountSplitterStreams(IBaseFilter* splitter, int32_t* video, int32_t* audio) {
  *video = *audio = 0;
  PinList pins = FilterPins(splitter);
  for (IPin* p : pins) {
    if (!IsOutput(p)) continue;
    AM_MEDIA_TYPE mt{};
    if (!FirstMediaType(p, &mt)) continue;
    if (mt.majortype == MEDIATYPE_Video) ++*video;
    else if (mt.majortype == MEDIATYPE_Audio) ++*audio;
    FreeMediaType(mt);
  }
  ReleaseAll(pins);
}

int32_t SDXMediaPlayClass::GetSelectedStreamType(IBaseFilter* splitter, bool video) {
  // The selection is checked against the streams of this splitter: the counts
  // the player holds are those of the previous graph (Close has set them to
  // 0), which would move every kept selection back to the first stream.
  int32_t videoCount = 0, audioCount = 0;
  CountSplitterStreams(splitter, &videoCount, &audioCount);
  // This is a reference, so the correction below changes the player's kept selection: choice 2
  // with two streams becomes 0.
  int32_t& choice = video ? VideoStreamChoice : AudioStreamChoice;
  int32_t count = video ? videoCount : audioCount;
  if (choice < 0 || choice >= count) choice = 0;
  const GUID& major = video ? MEDIATYPE_Video : MEDIATYPE_Audio;
  int32_t result = -1;
  int32_t number = 0;
  PinList pins = FilterPins(splitter);
  for (IPin* p : pins) {
    if (!IsOutput(p)) continue;
    AM_MEDIA_TYPE mt{};
    if (!FirstMediaType(p, &mt)) continue;
    if (mt.majortype == major) {
      // If the subtype maps to -1 the loop goes on, but number has passed choice, so no later pin
      // can replace the result.
      if (number == choice)
        result = video ? VideoTypeOfSubtype(mt.subtype) : AudioTypeOfSubtype(mt.subtype, true);
      ++number;
    }
    FreeMediaType(mt);
    if (result != -1) break;
  }
  ReleaseAll(pins);
  return result;
}

// Applies to container kinds 3 and 8 and to video of type 1. One such stream with a side of 99 or
// less refuses the splitter: 96x200 fails, 100x100 passes. A size that cannot be read does not
// count against it.
HRESULT SDXMediaPlayClass::CheckH264PictureSize(IBaseFilter* splitter) {
  if (ContainerKind != 3 && ContainerKind != 8) return S_OK;
  HRESULT result = S_OK;
  PinList pins = FilterPins(splitter);
  for (IPin* p : pins) {
    if (!IsOutput(p)) continue;
    AM_MEDIA_TYPE mt{};
    if (!FirstMediaType(p, &mt)) continue;
    int32_t w = 0, h = 0;
    if (mt.majortype == MEDIATYPE_Video && VideoTypeOfSubtype(mt.subtype) == 1 && PictureSize(mt, &w, &h) &&
        (w <= 99 || h <= 99))
      result = E_FAIL;
    FreeMediaType(mt);
    if (FAILED(result)) break;
  }
  ReleaseAll(pins);
  return result;
}

HRESULT SDXMediaPlayClass::CheckVideoOutput(IBaseFilter* splitter) {
  // The check matters only when bit 1 of OpenParam is set; otherwise a splitter without video is
  // accepted.
  if (!(OpenParam & 1)) return S_OK;
  bool offered = false, video = false;
  PinList pins = FilterPins(splitter);
  for (IPin* p : pins) {
    if (!IsOutput(p)) continue;
    AM_MEDIA_TYPE mt{};
    if (!FirstMediaType(p, &mt)) continue;
    offered = true;
    video = mt.majortype == MEDIATYPE_Video;
    FreeMediaType(mt);
    if (video) break;
  }
  ReleaseAll(pins);
  // Fails when pins offered types but none was video, as with audio alone. With no type offered
  // there is nothing to judge, and the splitter passes.
  return offered && !video ? E_FAIL : S_OK;
}

// Follows the first connected output pin that leads to a filter. The reference from OwnerFilter
// passes to the caller; null means that nothing is connected.
IBaseFilter* SDXMediaPlayClass::FindFilterAfterSource(IBaseFilter* source) {
  PinList pins = FilterPins(source);
  IBaseFilter* found = nullptr;
  for (IPin* p : pins) {
    if (!IsOutput(p)) continue;
    IPin* peer = ConnectedPeer(p);
    if (!peer) continue;
    found = OwnerFilter(peer);
    peer->Release();
    if (found) break;
  }
  ReleaseAll(pins);
  return found;
}

}  // namespace orv
