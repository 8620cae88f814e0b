// The decoder steps of graph building: for the selected video stream and the
// selected audio stream, the decoder chosen for the stream's type is added and
// the graph manager renders the stream from the splitter's pin; a second
// candidate follows a failure, and in the end whatever the graph manager
// inserted by itself is accepted. Then the streams that are neither video nor
// audio are rendered.

#include "foundation/MessageBoxes.h"
#include "mediainfo/ContainerDetect.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "filters/MediaTypeNames.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// The pointer leads into the string's own buffer, so it is good only while that string lives and
// is unchanged. A temporary passed in a call lasts until the call ends.
const char16_t* Utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// A pin whose direction cannot be read counts as no output, so the loops here pass over it.
bool IsOutput(IPin* p) {
  PIN_DIRECTION d;
  return PinDirectionOf(p, &d) && d == PINDIR_OUTPUT;
}

bool Is(const QString& text, const char* clsid) { return text == QLatin1String(clsid); }

QString RegisteredName(const QString& clsidText) {
  CLSID clsid{};
  if (!GuidFromString(clsidText.toStdString(), &clsid)) return {};
  return FilterDisplayName(clsid);
}

}  // namespace

// Knows the class ids as they stand before RefineDmoClsid. The refined ones, such as MsMpeg4v3Dmo,
// are not listed, so this test has to come before the refinement.
bool SDXMediaPlayClass::IsDecoderDmo(const QString& t) {
  return Is(t, PlayerClsid::WmVideoDmo) || Is(t, PlayerClsid::Mpeg4sDmo) || Is(t, PlayerClsid::WmAudioDmo) ||
         Is(t, PlayerClsid::Mp3Dmo);
}

// Swaps a general decoder id for the one that fits the exact format, and returns the text
// unchanged when no rule applies. The code's lowest byte is its first character; Mpeg4sDmo with
// MP43 becomes MsMpeg4v3Dmo.
QString SDXMediaPlayClass::RefineDmoClsid(const QString& text, uint32_t fourcc) {
  char cc[5] = {static_cast<char>(fourcc & 0xFF), static_cast<char>((fourcc >> 8) & 0xFF),
                static_cast<char>((fourcc >> 16) & 0xFF), static_cast<char>((fourcc >> 24) & 0xFF), 0};
  QLatin1String f(cc, 4);
  auto any = [&f](std::initializer_list<const char*> list) {
    for (const char* c : list)
      if (f == QLatin1String(c)) return true;
    return false;
  };
  if (Is(text, PlayerClsid::WmVideoDmo) && any({"MSS1", "MSS2", "mss1", "mss2"}))
    return QLatin1String(PlayerClsid::ScreenVideoDmo);
  if (Is(text, PlayerClsid::Mpeg4sDmo) && any({"MP41", "MP42", "MPG4", "mp41", "mp42", "mpg4"}))
    return QLatin1String(PlayerClsid::MsMpeg4Dmo);
  if (Is(text, PlayerClsid::Mpeg4sDmo) && any({"MP43", "mp43"})) return QLatin1String(PlayerClsid::MsMpeg4v3Dmo);
  return text;
}

// Takes ids that have already been through RefineDmoClsid. Null means no decoder of this kind can
// be had, and AddStreamDecoder then goes on to its next candidate; otherwise the caller owns the
// reference.
IBaseFilter* SDXMediaPlayClass::CreateDmoDecoder(const QString& text) {
  // A DMO runs inside the DMO Wrapper Filter. Decoder objects of that kind are
  // not part of this system (their roles are taken by the built-in decoders), so
  // a wrapper is made only when the registry holds one under both class ids.
  const bool video = Is(text, PlayerClsid::WmVideoDmo) || Is(text, PlayerClsid::ScreenVideoDmo) ||
                     Is(text, PlayerClsid::Mpeg4sDmo) || Is(text, PlayerClsid::MsMpeg4Dmo) ||
                     Is(text, PlayerClsid::MsMpeg4v3Dmo);
  const bool audio = Is(text, PlayerClsid::WmAudioDmo) || Is(text, PlayerClsid::Mp3Dmo);
  if (!video && !audio) return nullptr;
  CLSID wrapper{}, dmo{};
  if (!GuidFromString(PlayerClsid::DmoWrapper, &wrapper) || !GuidFromString(text.toStdString(), &dmo)) return nullptr;
  if (!IsFilterInstalled(dmo)) return nullptr;
  IBaseFilter* f = nullptr;
  if (FAILED(CreateFilterInstance(wrapper, &f))) return nullptr;
  return f;
}

// Tells AddStreamDecoder whether the graph manager really used the decoder it was offered. The
// peer is released at once, since only its presence counts.
bool SDXMediaPlayClass::IsInputConnected(IBaseFilter* filter) {
  PinList pins = FilterPins(filter);
  for (IPin* p : pins) {
    PIN_DIRECTION d;
    if (!PinDirectionOf(p, &d) || d != PINDIR_INPUT) continue;
    IPin* peer = ConnectedPeer(p);
    if (peer) {
      peer->Release();
      return true;
    }
  }
  return false;
}

// Finds the chosen stream's output pin and, on the way, cuts what hangs on the other pins of the
// same kind. With choice 1 and three audio pins, the first and third are cut and the second is
// returned with a reference the caller must release. Null means there is no such stream, and
// subtype is then left untouched.
IPin* SDXMediaPlayClass::GetSelectedStreamPin(IBaseFilter* splitter, bool video, GUID* subtype) {
  int32_t& choice = video ? VideoStreamChoice : AudioStreamChoice;
  int32_t count = video ? VideoStreamCount : AudioStreamCount;
  // The choice is a reference to the player's own member, so an out-of-range number is set back to
  // 0 there as well, not just for this call.
  if (choice < 0 || choice >= count) choice = 0;
  const GUID& major = video ? MEDIATYPE_Video : MEDIATYPE_Audio;
  IPin* selected = nullptr;
  int32_t number = 0;
  PinList pins = FilterPins(splitter);
  for (IPin* p : pins) {
    if (!IsOutput(p)) continue;
    AM_MEDIA_TYPE mt{};
    // A pin without a readable type gets no number. CollectUnplayableStreams counts in the same
    // way, and the two must agree for a stream choice to mean the same pin.
    if (!FirstMediaType(p, &mt)) continue;
    if (mt.majortype == major) {
      if (number == choice) {
        p->AddRef();
        selected = p;
        if (subtype) *subtype = mt.subtype;
      } else {
        RemoveDownstreamOfPin(p);
      }
      ++number;
    }
    FreeMediaType(mt);
  }
  return selected;
}

QString SDXMediaPlayClass::TypeNameForFault(IPin* pin, bool video) const {
  QString text = ContainerTypeName(ContainerKind, ContainerSubKind);
  AM_MEDIA_TYPE mt{};
  if (FirstMediaType(pin, &mt)) {
    const ContainerHint hint{ContainerKind, ContainerSubKind};
    text += QStringLiteral("  ") + (video ? VideoSubtypeName(mt, &hint) : WaveFormatTagName(mt, &hint));
    FreeMediaType(mt);
  }
  return text;
}

// Tries up to two configured decoders, plus one substitute for video, then lets the graph manager
// render the pin with whatever was added. A missing stream or a refused rendering still answers
// S_OK; only an exception from rendering gives E_FAIL. Streams left without a decoder are found
// afterwards by CollectUnplayableStreams.
HRESULT SDXMediaPlayClass::AddStreamDecoder(IBaseFilter* splitter, bool video) {
  GUID subtype = GUID_NULL;
  IPin* pin = GetSelectedStreamPin(splitter, video, &subtype);
  if (!pin) return S_OK;
  const int32_t ratePercent = RatePercentNow();
  bool oneTime = true;
  bool success = false;
  IBaseFilter* decoder = nullptr;
  QString text;
  for (int n = 0; n <= 1;) {
    if (decoder) {
      if (Graph) Graph->RemoveFilter(decoder);
      SafeRelease(decoder);
    }
    if (!FilterChoice) break;
    text = video ? FilterChoice->GetVideoChoiceForSubtype(&VideoSubtypeKind, n, subtype)
                 : FilterChoice->GetAudioChoiceForSubtype(&AudioSubtypeKind, n, false, subtype);
    if (text.isEmpty()) break;
    // WmVideoDmo goes together with the ASF reader, so a first choice that does not match the
    // reader in use is swapped once. Taking one from n cancels the increment at the loop's end: a
    // substitute tried at n = 0 that fails brings the loop back to n = 0, where the configured
    // choice gets its own turn.
    if (video && oneTime) {
      if (Is(text, PlayerClsid::WmVideoDmo) && !UsesAsfReader) {
        // These lookups only peek at the alternatives, so their format kind goes to a throwaway
        // and VideoSubtypeKind keeps the value from the real lookup.
        int32_t ignored = 0;
        QString alt1 = FilterChoice->GetVideoChoiceForSubtype(&ignored, 1, subtype);
        QString alt2 = FilterChoice->GetVideoChoiceForSubtype(&ignored, 2, subtype);
        if (!Is(alt1, PlayerClsid::WmVideoDmo)) text = alt1;
        else if (!Is(alt2, PlayerClsid::WmVideoDmo)) text = alt2;
        --n;
        oneTime = false;
      } else if (!Is(text, PlayerClsid::WmVideoDmo) && UsesAsfReader) {
        text = QLatin1String(PlayerClsid::WmVideoDmo);
        --n;
        oneTime = false;
      }
    }
    // Above normal speed these two decoders are passed over and the next candidate is taken. At
    // 100 percent or less they are allowed.
    bool refused = ratePercent > 100 && (video ? Is(text, PlayerClsid::RateLimitedVideoDecoder)
                                               : Is(text, PlayerClsid::WmAudioDmo));
    if (!refused) {
      if (IsDecoderDmo(text)) {
        // The refined id replaces the text, so the filter's name in the graph and the id recorded
        // as in use both follow it.
        text = RefineDmoClsid(text, subtype.Data1);
        decoder = CreateDmoDecoder(text);
      } else {
        CLSID clsid{};
        if (GuidFromString(text.toStdString(), &clsid) && clsid != GUID_NULL) {
          IBaseFilter* f = nullptr;
          if (SUCCEEDED(CreateFilterInstance(clsid, &f))) decoder = f;
        }
      }
      if (decoder) {
        // The pin must be free before rendering, or the new decoder could not be connected to it.
        // This waits until a decoder exists, so a candidate that cannot be created changes nothing
        // in the graph.
        RemoveDownstreamOfPin(pin);
        if (Graph && SUCCEEDED(Graph->AddFilter(decoder, Utf16(RegisteredName(text) + QLatin1Char('.'))))) {
          success = true;
          break;
        }
        SafeRelease(decoder);  // not added: nothing to remove
      }
    }
    ++n;
  }
  // With no candidate in the graph, the rendering below leaves the choice entirely to the graph
  // manager.
  if (!success) {
    SafeRelease(decoder);
    text.clear();
  }
  try {
    // The result is not looked at: whether the decoder was used shows in its input pin further
    // down.
    if (Graph) Graph->Render(pin);
  } catch (...) {
    const QString k = video ? QStringLiteral("video") : QStringLiteral("audio");
    QString msg = QStringLiteral("Important exception happened to splitter (or ") + k +
                  QStringLiteral(") filter. \r\n\r\n") + QStringLiteral("Please, change splitter (or ") + k +
                  QStringLiteral(") filter for this media file. \r\n\r\n") +
                  QStringLiteral("Current media type : ") + TypeNameForFault(pin, video);
    if (!SplitterClsidInUse.isEmpty())
      msg += QStringLiteral("\r\n") + QStringLiteral("Current splitter filter : ") + RegisteredName(SplitterClsidInUse);
    if (decoder)
      msg += QStringLiteral("\r\n") + QStringLiteral("Current ") + k + QStringLiteral(" filter : ") + RegisteredName(text);
    AppMessage(QStringLiteral("Player"), msg, 1);
    FilterFaultSeen = true;
    SafeRelease(pin);
    SafeRelease(decoder);
    return E_FAIL;
  }
  SafeRelease(pin);
  // The graph manager may have rendered the stream through another filter. The unused decoder is
  // then taken out, and the search below looks for the one that was inserted.
  if (decoder && !IsInputConnected(decoder)) {
    if (Graph) Graph->RemoveFilter(decoder);
    SafeRelease(decoder);
  }
  IBaseFilter*& held = video ? VideoDecoder : AudioDecoder;
  QString& inUse = video ? VideoDecoderClsidInUse : AudioDecoderClsidInUse;
  if (decoder) {
    SafeRelease(held);
    // The local reference passes to the member without another AddRef, so it must not be released
    // here again.
    held = decoder;
    inUse = text;
    // This flag makes RemoveAudioRenderer return early, so the renderer stays in the graph while
    // this decoder is used.
    if (!video && Is(text, PlayerClsid::WmAudioDmo)) KeepAudioRenderer = true;
  } else {
    SafeRelease(held);
    std::vector<const char*> names;
    if (video) names = {PlayerClsid::RateLimitedVideoDecoder, PlayerClsid::LavVideoDecoder};
    else if (AudioSubtypeKind == 906) names = {PlayerClsid::WmAudioDmo};
    else names = {PlayerClsid::LavAudioDecoder};
    for (const char* c : names) {
      IBaseFilter* found = nullptr;
      if (FindFilterByClsid(QLatin1String(c), &found)) {
        held = found;
        inUse = QLatin1String(c);
        if (Is(inUse, PlayerClsid::WmAudioDmo)) KeepAudioRenderer = true;
        break;
      }
    }
  }
  return S_OK;
}

// Renders the splitter's remaining free outputs, such as text. Video and audio pins are left alone
// even when unconnected, because GetSelectedStreamPin cut the unselected ones on purpose and
// rendering them would bring them back.
void SDXMediaPlayClass::RenderRemainingStreams(IBaseFilter* splitter) {
  if (!splitter || !Graph) return;
  bool textRendered = false;
  PinList pins = FilterPins(splitter);
  for (IPin* p : pins) {
    if (!IsOutput(p)) continue;
    IPin* peer = ConnectedPeer(p);
    if (peer) {
      peer->Release();
      continue;
    }
    AM_MEDIA_TYPE mt{};
    if (!FirstMediaType(p, &mt)) continue;
    bool skip = mt.majortype == MEDIATYPE_Video || mt.majortype == MEDIATYPE_Audio;
    bool text = mt.majortype == MEDIATYPE_Text || mt.majortype == MEDIATYPE_Subtitle;
    FreeMediaType(mt);
    if (skip) continue;
    Graph->Render(p);
    if (text) textRendered = true;
  }
  if (!textRendered) return;
  IEnumFilters* e = nullptr;
  if (FAILED(Graph->EnumFilters(&e)) || !e) return;
  // Matches are gathered first and removed after the enumerator is released, since changing the
  // graph during an enumeration puts the enumerator out of step. Each gathered filter keeps the
  // reference from Next until its removal.
  std::vector<IBaseFilter*> drop;
  IBaseFilter* f = nullptr;
  uint32_t got = 0;
  while (e->Next(1, &f, &got) == S_OK && got == 1) {
    if (FilterName(f).toLower().trimmed().contains(QLatin1String("internal script"))) drop.push_back(f);
    else f->Release();
  }
  e->Release();
  for (IBaseFilter* d : drop) {
    Graph->RemoveFilter(d);
    d->Release();
  }
}

// Fills the list from two sources: the streams the splitter itself reports, and the selected video
// or audio pins that ended up unconnected. The answer is true when at least one video or audio pin
// is connected, so a file can be partly playable and still have entries in the list.
bool SDXMediaPlayClass::CollectUnplayableStreams(IBaseFilter* splitter) {
  UnplayableStreams.clear();
  if (!splitter) return false;
  if (auto* streams = QueryAs<IKestSplitterStreams>(splitter, IID_IKestSplitterStreams)) {
    char16_t* text = nullptr;
    if (streams->GetUnplayableStreams(&text) == S_OK && text) {
      UnplayableStreams = QString::fromUtf16(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      CoTaskMemFree(text);
    }
    streams->Release();
  }
  bool connected = false;
  int32_t videoNo = 0, audioNo = 0;
  PinList pins = FilterPins(splitter);
  for (IPin* p : pins) {
    if (!IsOutput(p)) continue;
    AM_MEDIA_TYPE mt{};
    if (!FirstMediaType(p, &mt)) continue;
    const bool video = mt.majortype == MEDIATYPE_Video;
    if (video || mt.majortype == MEDIATYPE_Audio) {
      // The counter moves on for each pin of its kind, connected or not, and the comparison uses
      // its value from before: with AudioStreamChoice 1, the second audio pin is the selected one.
      const bool selected = video ? videoNo++ == VideoStreamChoice : audioNo++ == AudioStreamChoice;
      if (IPin* peer = ConnectedPeer(p)) {
        peer->Release();
        connected = true;
      } else if (selected) {
        // A pin no decoder in the graph took: named by its format.
        const ContainerHint hint{ContainerKind, ContainerSubKind};
        UnplayableStreams << (video ? QStringLiteral("video (") + VideoSubtypeName(mt, &hint)
                                    : QStringLiteral("audio (") + WaveFormatTagName(mt, &hint)) +
                                 QLatin1Char(')');
      }
    }
    FreeMediaType(mt);
  }
  return connected;
}

// Traces a pin anywhere in a stream's path back to the splitter output that feeds it. From a
// renderer's input the walk goes to the decoder's output, the decoder's input and then the
// splitter's output. The caller releases the result; null means the path does not lead to the
// splitter.
IPin* SDXMediaPlayClass::SplitterPinOfPath(IPin* pin) {
  if (!pin || !Splitter) return nullptr;
  pin->AddRef();
  IPin* at = pin;
  // Upstream pin by pin: from an input to the output feeding it, from an
  // output to its filter's connected input. The walk is bounded: a graph
  // holds far fewer filters.
  for (int step = 0; at && step < 64; ++step) {
    IBaseFilter* owner = OwnerFilter(at);
    const bool output = IsOutput(at);
    if (output && owner == Splitter) {
      SafeRelease(owner);
      return at;
    }
    IPin* next = nullptr;
    if (!output) {
      next = ConnectedPeer(at);
    } else if (owner) {
      PinList pins = FilterPins(owner);
      for (IPin* p : pins) {
        // The first connected input wins, so for a filter with several inputs only one branch is
        // followed.
        if (next || IsOutput(p)) continue;
        if (IPin* peer = ConnectedPeer(p)) {
          peer->Release();
          p->AddRef();
          next = p;
        }
      }
    }
    SafeRelease(owner);
    // The old pin is let go only after the next one is held, so the walk owns exactly one
    // reference at a time.
    at->Release();
    at = next;
  }
  SafeRelease(at);
  return nullptr;
}

// Prefers the splitter's own name for the stream and falls back to one made from the format, such
// as "video (...)". HandleStreamFaults uses the name to recognise a stream it has already
// reported.
QString SDXMediaPlayClass::StreamNameOfPin(IPin* pin) {
  QString name;
  if (!pin) return name;
  if (auto* streams = Splitter ? QueryAs<IKestSplitterStreams>(Splitter, IID_IKestSplitterStreams) : nullptr) {
    char16_t* text = nullptr;
    if (streams->GetPinStream(pin, &text) == S_OK && text) name = QString::fromUtf16(text);
    CoTaskMemFree(text);
    streams->Release();
  }
  AM_MEDIA_TYPE mt{};
  if (name.isEmpty() && FirstMediaType(pin, &mt)) {
    const ContainerHint hint{ContainerKind, ContainerSubKind};
    name = mt.majortype == MEDIATYPE_Video ? QStringLiteral("video (") + VideoSubtypeName(mt, &hint) + QLatin1Char(')')
                                           : QStringLiteral("audio (") + WaveFormatTagName(mt, &hint) + QLatin1Char(')');
  }
  FreeMediaType(mt);
  return name;
}

void SDXMediaPlayClass::CutStreamPath(IPin* pin) {
  if (!Graph || !pin) return;
  AM_MEDIA_TYPE mt{};
  // The kind is read before the path is cut, because it decides below which renderer may have lost
  // its input.
  const bool video = FirstMediaType(pin, &mt) && mt.majortype == MEDIATYPE_Video;
  FreeMediaType(mt);
  // The graph stops while its paths change (the renderers of the others wait
  // for nothing then) and goes back to its state from the same position.
  FILTER_STATE before = State_Stopped;
  if (MediaControl) MediaControl->GetState(0, &before);
  if (before != State_Stopped) StopGraph();
  RemoveDownstreamOfPin(pin);
  // Cutting the path may have taken the decoder out of the graph. The player then gives up its
  // reference too, so that no member stands for a filter that is no longer in use.
  if (VideoDecoder && !IsFilterInGraph(VideoDecoder, nullptr)) SafeRelease(VideoDecoder);
  if (AudioDecoder && !IsFilterInGraph(AudioDecoder, nullptr)) SafeRelease(AudioDecoder);
  // A renderer without input would hold the graph waiting for its data.
  if (video) DropUnconnectedVideoRenderer();
  else DropUnconnectedAudioRenderer();
  if (before == State_Running) RunGraph(false);
  else if (before == State_Paused) PauseGraph(false);
}

// Cuts the streams that reported a failure, lets the others play on, and stops playback when no
// video or audio path is left. The answer is true when at least one failure was traced to a
// splitter output, or when the call was put off because another is still at work.
bool SDXMediaPlayClass::HandleStreamFaults() {
  if (!Graph || !Splitter) return false;
  if (HandlingStreamFaults) {
    // The box naming earlier streams is open: this failure is taken once it closes.
    StreamFaultsDeferred = true;
    return true;
  }
  auto* faults = QueryAs<IGraphStreamFaults>(Graph, IID_IGraphStreamFaults);
  if (!faults) return false;
  HandlingStreamFaults = true;
  QStringList named;
  bool cut = false, attributed = false;
  IPin* pin = nullptr;
  char16_t* reason = nullptr;
  // Each report hands over a pin and a text, and both are released in the loop. The queue is
  // emptied completely before any message is shown.
  while (faults->TakeStreamFault(&pin, &reason) == S_OK) {
    const QString why = reason ? QString::fromUtf16(reason) : QString();
    CoTaskMemFree(reason);
    reason = nullptr;
    IPin* head = SplitterPinOfPath(pin);
    SafeRelease(pin);
    if (!head) continue;
    attributed = true;
    // A path already taken out (a failure reported by several of its
    // elements) is passed over.
    IPin* peer = ConnectedPeer(head);
    if (peer) {
      peer->Release();
      const QString name = StreamNameOfPin(head);
      CutStreamPath(head);
      cut = true;
      // The path is cut in any case, but a stream is named to the user only once: later failures
      // under a name already in FailedStreams stay silent.
      if (!FailedStreams.contains(name)) {
        FailedStreams << name;
        named << name + QStringLiteral(" : ") + why;
      }
    }
    head->Release();
  }
  faults->Release();
  // With no picture or sound left, playback ends here.
  bool playing = false;
  PinList pins = cut ? FilterPins(Splitter) : PinList();
  for (IPin* p : pins) {
    AM_MEDIA_TYPE mt{};
    if (!IsOutput(p) || !FirstMediaType(p, &mt)) continue;
    if (mt.majortype == MEDIATYPE_Video || mt.majortype == MEDIATYPE_Audio) {
      if (IPin* peer = ConnectedPeer(p)) {
        peer->Release();
        playing = true;
      }
    }
    FreeMediaType(mt);
  }
  // The pin references are given back before Stop, so none of them is held while the graph is
  // being stopped.
  pins.clear();
  if (cut && !playing) Stop(2, false, false);
  if (!named.isEmpty() && ShowOpenErrors)
    AppMessage(QStringLiteral("Player"),
               FileName + QStringLiteral("\r\n\r\n") + QStringLiteral("These streams stopped, they cannot be played :") +
                   QStringLiteral("\r\n") + named.join(QStringLiteral("\r\n")),
               2);
  // Lowered only after the message box has closed, since a failure arriving while it is open
  // enters this method again. The deferred mark is cleared before the repeat call, which may need
  // to set it anew.
  HandlingStreamFaults = false;
  if (StreamFaultsDeferred) {
    StreamFaultsDeferred = false;
    HandleStreamFaults();
  }
  return attributed;
}

// Compares the splitter in use with the first choice configured for this container. False also
// covers having no splitter recorded, no filter choices or no key for the container, so it does
// not by itself prove that a different one was chosen.
bool SDXMediaPlayClass::IsSplitterAsChosen() {
  if (SplitterClsidInUse.isEmpty() || !FilterChoice) return false;
  FormatKey key;
  if (!SplitterKeyForKind(ContainerKind, ContainerSubKind, &key)) return false;
  return FilterChoice->GetChoice(key, 0) == SplitterClsidInUse;
}

// AddStreamDecoder records the id it really used, so a second candidate, a substitute or a refined
// id answers true only if it equals the first choice.
bool SDXMediaPlayClass::IsVideoDecoderAsChosen() {
  FormatKey key;
  if (VideoDecoderClsidInUse.isEmpty() || !FilterChoice || !VideoKeyForType(VideoSubtypeKind, &key)) return false;
  return FilterChoice->GetChoice(key, 0) == VideoDecoderClsidInUse;
}

bool SDXMediaPlayClass::IsAudioDecoderAsChosen() {
  FormatKey key;
  if (AudioDecoderClsidInUse.isEmpty() || !FilterChoice || !AudioKeyForType(AudioSubtypeKind, &key)) return false;
  return FilterChoice->GetChoice(key, 0) == AudioDecoderClsidInUse;
}

// Finds the player's own filter for a class id and opens its property pages. The instance is
// borrowed from a member without a reference, and it stays null when no role matches; the class id
// is passed along in either case.
bool SDXMediaPlayClass::ShowFilterProperties(const QString& clsidText, bool show, QWidget* ownerWindow) {
  // The instance of the graph that the class id names; a later role wins.
  IBaseFilter* instance = nullptr;
  auto pick = [&](IBaseFilter* f, bool matches) {
    if (f && matches) instance = f;
  };
  pick(SourceFilter, clsidText == SplitterClsidInUse);
  pick(VideoDecoder, clsidText == VideoDecoderClsidInUse);
  pick(AudioDecoder, clsidText == AudioDecoderClsidInUse);
  pick(SubtitleFilter, clsidText == SubtitleFilterClsidInUse);
  pick(VideoRenderer, !clsidText.isEmpty() && clsidText == GetRendererClsid(RendererInUse));
  pick(AudioRenderer, !clsidText.isEmpty() && clsidText == AudioRendererClsid);
  QString name;
  if (instance && !IsFilterInGraph(instance, &name)) name.clear();
  return SDXFilterManualLinkClass::ShowFilterPropertyPages(instance, &name, ownerWindow, show, clsidText);
}

}  // namespace orv
