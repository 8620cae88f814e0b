// The audio renderer of the chosen output device, the renderers the graph
// manager inserted by itself, the description of the splitter's streams and
// the "Select Stream" menu.


#include "foundation/MessageBoxes.h"
#include "platform/dshow/GraphManager.h"
#include "filters/MediaTypeNames.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

const char16_t* Utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

bool IsOutput(IPin* p) {
  PIN_DIRECTION d;
  return PinDirectionOf(p, &d) && d == PINDIR_OUTPUT;
}

bool AnyPinConnected(IBaseFilter* f) {
  PinList pins = FilterPins(f);
  bool connected = false;
  for (IPin* p : pins) {
    IPin* peer = ConnectedPeer(p);
    if (peer) {
      connected = true;
      peer->Release();
    }
  }
  ReleaseAll(pins);
  return connected;
}

// The first filter of the graph whose lower-cased name contains one of `parts`.
IBaseFilter* FindByNamePart(IGraphBuilder* graph, std::initializer_list<const char*> parts) {
  if (!graph) return nullptr;
  IEnumFilters* e = nullptr;
  if (FAILED(graph->EnumFilters(&e)) || !e) return nullptr;
  IBaseFilter* f = nullptr;
  IBaseFilter* found = nullptr;
  uint32_t got = 0;
  while (!found && e->Next(1, &f, &got) == S_OK && got == 1) {
    QString name = FilterName(f).toLower();
    for (const char* part : parts)
      if (name.contains(QLatin1String(part))) found = f;
    if (found != f) f->Release();
  }
  e->Release();
  return found;
}

}  // namespace

void SDXMediaPlayClass::AddAudioRenderer(bool addToGraph) {
  if (AudioDeviceIndex <= 0) {
    AudioRendererClsid.clear();
    return;
  }
  if (AudioRenderer) return;
  std::vector<AudioRendererDevice> devices = EnumAudioRendererDevices();
  // A device that is gone leaves the graph's default renderer; the class id
  // of the last bound device stays.
  if (AudioDeviceIndex > static_cast<int32_t>(devices.size())) return;
  const AudioRendererDevice& device = devices[static_cast<size_t>(AudioDeviceIndex - 1)];
  IBaseFilter* f = nullptr;
  if (!device.create || FAILED(device.create(&f)) || !f) return;
  AudioRenderer = f;
  CLSID clsid{};
  if (SUCCEEDED(f->GetClassID(&clsid))) AudioRendererClsid = QString::fromStdString(GuidToString(clsid));
  QString name = (device.friendlyName.isEmpty() ? QStringLiteral("Audio Renderer") : device.friendlyName) +
                 QLatin1Char('.');
  if (addToGraph && Graph) {
    if (FAILED(Graph->AddFilter(f, Utf16(name)))) SafeRelease(AudioRenderer);
    else AudioRendererName = name;
  } else {
    SafeRelease(AudioRenderer);
  }
}

// Runs once the build has connected what it can: the graph makes each
// connection before its call returns, so a renderer left unconnected then
// stays so, and there is nothing to wait for.
void SDXMediaPlayClass::DropUnconnectedAudioRenderer() {
  if (!AudioRenderer || !Graph) return;
  if (AnyPinConnected(AudioRenderer)) return;
  Graph->RemoveFilter(AudioRenderer);
  SafeRelease(AudioRenderer);
}

void SDXMediaPlayClass::FindAudioRenderer() {
  if (AudioRenderer) return;
  AudioRenderer = FindByNamePart(Graph, {"audio renderer", "audio output", "waveout device", "directsound device"});
}

void SDXMediaPlayClass::FindVideoRenderer() {
  if (VideoRenderer) return;
  VideoRenderer = FindByNamePart(Graph, {"video renderer", "mixing renderer"});
}

void SDXMediaPlayClass::CollectStreamInfo() {
  VideoStreamCount = AudioStreamCount = SubtitleStreamCount = 0;
  StreamInfoCount = 0;
  if (!Splitter) return;
  PinList pins = FilterPins(Splitter);
  for (IPin* p : pins) {
    if (!IsOutput(p)) continue;
    AM_MEDIA_TYPE mt{};
    if (!FirstMediaType(p, &mt)) continue;
    int kind = -1;
    QString text;
    const ContainerHint hint{ContainerKind, ContainerSubKind};
    if (mt.majortype == MEDIATYPE_Video) {
      ++VideoStreamCount;
      kind = 0;
      if (StreamInfoCount < kMaxStreamInfo) text = VideoFormatText(mt, &hint);
    } else if (mt.majortype == MEDIATYPE_Audio) {
      ++AudioStreamCount;
      kind = 1;
      if (StreamInfoCount < kMaxStreamInfo) text = AudioFormatText(mt, &hint);
    } else if (mt.majortype == MEDIATYPE_Text || mt.majortype == MEDIATYPE_Subtitle) {
      ++SubtitleStreamCount;
      kind = 2;
      if (StreamInfoCount < kMaxStreamInfo) text = MajorTypeName(mt);
    }
    if (kind >= 0 && StreamInfoCount < kMaxStreamInfo) {
      StreamInfoKind[static_cast<size_t>(StreamInfoCount)] = kind;
      StreamInfoText[static_cast<size_t>(StreamInfoCount)] = text.left(40);
      ++StreamInfoCount;
    }
    FreeMediaType(mt);
  }
  ReleaseAll(pins);
}

void SDXMediaPlayClass::BuildStreamMenu(PlayerMenuItem& menuItem, std::function<void(PlayerMenuItem&)> onClick) {
  const size_t oldCount = menuItem.items.size();
  std::vector<PlayerMenuItem> added;
  auto header = [&](const QString& caption) {
    PlayerMenuItem h;
    h.caption = caption;
    h.enabled = false;
    added.push_back(h);
  };
  IAMStreamSelect* select = Splitter ? QueryAs<IAMStreamSelect>(Splitter, IID_IAMStreamSelect) : nullptr;
  uint32_t count = 0;
  bool ownList = select && SUCCEEDED(select->Count(&count)) &&
                 static_cast<int64_t>(count) >= VideoStreamCount + AudioStreamCount && VideoStreamCount < 2 &&
                 AudioStreamCount < 2;
  if (ownList) {
    int lastKind = -2;
    uint32_t lastGroup = 0;
    for (uint32_t i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      uint32_t flags = 0, group = 0;
      char16_t* name = nullptr;
      if (select->Info(static_cast<int32_t>(i), &mt, &flags, nullptr, &group, &name, nullptr, nullptr) != S_OK) {
        DeleteMediaType(mt);
        CoTaskMemFree(name);
        break;
      }
      int kind = 3;
      if (mt && mt->majortype == MEDIATYPE_Video) kind = 0;
      else if (mt && mt->majortype == MEDIATYPE_Audio) kind = 1;
      else if (mt && (mt->majortype == MEDIATYPE_Text || mt->majortype == MEDIATYPE_Subtitle)) kind = 2;
      static const char* const prefix[] = {"V #", "A #", "S #", "  #"};
      if (kind < 3) {
        if (kind != lastKind) header(Texts[static_cast<size_t>(9 + kind)]);
      } else if (group != lastGroup && lastGroup != 0) {
        PlayerMenuItem sep;
        sep.caption = QStringLiteral("-");
        added.push_back(sep);
      }
      PlayerMenuItem item;
      item.caption = name && name[0] ? QString::fromUtf16(name) : QLatin1String(prefix[kind]) + QString::number(i);
      item.tag = 2000 + static_cast<int>(i);
      item.checked = (flags & AMSTREAMSELECTINFO_ENABLED) != 0;
      item.onClick = onClick;
      added.push_back(item);
      lastKind = kind;
      lastGroup = group;
      DeleteMediaType(mt);
      CoTaskMemFree(name);
    }
  } else {
    // The nth description of a kind among the collected descriptions.
    auto description = [this](int kind, int n) {
      for (int k = 0; k < StreamInfoCount; ++k)
        if (StreamInfoKind[static_cast<size_t>(k)] == kind && n-- == 0) return StreamInfoText[static_cast<size_t>(k)];
      return QString();
    };
    header(Texts[9]);
    for (int i = 0; i < VideoStreamCount; ++i) {
      PlayerMenuItem item;
      item.caption = QStringLiteral("V #") + QString::number(i) + QStringLiteral("  ") + description(0, i);
      item.tag = 100 + i;
      item.checked = i == VideoStreamChoice;
      item.onClick = onClick;
      added.push_back(item);
    }
    header(Texts[10]);
    for (int i = 0; i < AudioStreamCount; ++i) {
      PlayerMenuItem item;
      item.caption = QStringLiteral("A #") + QString::number(i) + QStringLiteral("  ") + description(1, i);
      item.tag = 200 + i;
      item.checked = i == AudioStreamChoice;
      item.onClick = onClick;
      added.push_back(item);
    }
  }
  SafeRelease(select);
  for (PlayerMenuItem& item : added) menuItem.items.push_back(std::move(item));
  menuItem.items.erase(menuItem.items.begin(), menuItem.items.begin() + static_cast<long>(oldCount));
}

bool SDXMediaPlayClass::SwitchStreamRebuildingPath(IAMStreamSelect* select, int32_t index, const AM_MEDIA_TYPE& type) {
  const bool video = type.majortype == MEDIATYPE_Video;
  if (!select || !Splitter || !Graph || (!video && type.majortype != MEDIATYPE_Audio)) return false;
  // The splitter's pin of the stream's kind, which carries the kind's enabled stream.
  IPin* pin = nullptr;
  PinList pins = FilterPins(Splitter);
  for (IPin* p : pins) {
    AM_MEDIA_TYPE mt{};
    if (!pin && IsOutput(p) && FirstMediaType(p, &mt) && mt.majortype == type.majortype) {
      p->AddRef();
      pin = p;
    }
    FreeMediaType(mt);
  }
  pins.clear();
  if (!pin) return false;
  // A path that takes the new type switches as it is (a decoder that takes
  // both formats changes its work by itself). A pin without a path (its
  // stream failed and was taken out, or nothing took it) gets one.
  IPin* peer = ConnectedPeer(pin);
  const bool takes = peer && peer->QueryAccept(&type) == S_OK;
  SafeRelease(peer);
  if (takes) {
    pin->Release();
    return false;
  }
  // Compressed sound after uncompressed (a decoder is needed) or the other
  // way round (the decoder would refuse it): the path is built anew while
  // the graph stands, before the new stream's data flows.
  FILTER_STATE before = State_Stopped;
  if (MediaControl) MediaControl->GetState(0, &before);
  if (before != State_Stopped) StopGraph();
  RemoveDownstreamOfPin(pin);
  if (VideoDecoder && !IsFilterInGraph(VideoDecoder, nullptr)) SafeRelease(VideoDecoder);
  if (AudioDecoder && !IsFilterInGraph(AudioDecoder, nullptr)) SafeRelease(AudioDecoder);
  select->Enable(index, AMSTREAMSELECTENABLE_ENABLE);
  // As the open builds it: the decoder chosen for the new type, then the
  // player's own filters back in the path.
  AddStreamDecoder(Splitter, video);
  // A track nothing here takes leaves the pin without a path: it is named as
  // the open names such a stream, and its renderer, left without input,
  // leaves so that the other streams play on.
  IPin* built = ConnectedPeer(pin);
  const QString unplayable = built ? QString() : StreamNameOfPin(pin);
  SafeRelease(built);
  pin->Release();
  if (!unplayable.isEmpty()) {
    if (video) DropUnconnectedVideoRenderer();
    else DropUnconnectedAudioRenderer();
  }
  // A renderer the path failed without was released; rendering added one.
  if (!AudioRenderer) FindAudioRenderer();
  if (!VideoRenderer) FindVideoRenderer();
  if (video) {
    if (VideoTransformFilter && !HasUpstreamFilter(VideoTransformFilter)) LinkVideoTransformFilter(false);
  } else {
    if (RateAudioFilter && !HasUpstreamFilter(RateAudioFilter)) LinkRateAudioFilter(false);
    ApplyMute(false);
  }
  if (before == State_Running) RunGraph(false);
  else if (before == State_Paused) PauseGraph(false);
  if (!unplayable.isEmpty() && ShowOpenErrors)
    AppMessage(QStringLiteral("Player"),
               FileName + QStringLiteral("\r\n\r\n") +
                   QStringLiteral("These streams cannot be played, no decoder takes them :") + QStringLiteral("\r\n") +
                   unplayable,
               2);
  return true;
}

void SDXMediaPlayClass::OnFilterMenuClick(const PlayerMenuItem& sender) {
  int tag = sender.tag;
  if (tag >= 100 && tag <= 199) {
    if (tag - 100 != VideoStreamChoice) {
      VideoStreamChoice = tag - 100;
      Reopen();
    }
  } else if (tag >= 200 && tag <= 299) {
    if (tag - 200 != AudioStreamChoice) {
      AudioStreamChoice = tag - 200;
      Reopen();
    }
  } else if (tag >= 2000) {
    IAMStreamSelect* select = Splitter ? QueryAs<IAMStreamSelect>(Splitter, IID_IAMStreamSelect) : nullptr;
    uint32_t count = 0;
    int index = tag - 2000;
    uint32_t flags = 0;
    AM_MEDIA_TYPE* type = nullptr;
    if (select && SUCCEEDED(select->Count(&count)) && index < static_cast<int>(count) &&
        select->Info(index, &type, &flags, nullptr, nullptr, nullptr, nullptr, nullptr) == S_OK &&
        !(flags & AMSTREAMSELECTINFO_ENABLED) && !(type && SwitchStreamRebuildingPath(select, index, *type))) {
      bool wasPlaying = IsPlaying();
      if (wasPlaying) Pause(true);
      select->Enable(index, AMSTREAMSELECTENABLE_ENABLE);
      if (wasPlaying) Play();
    }
    DeleteMediaType(type);
    SafeRelease(select);
  }
}

}  // namespace orv
