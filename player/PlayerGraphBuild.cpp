// Graph building: the fixed order in which the player fills a new graph, the
// failure box, the restart message and the pin and filter operations the
// later steps connect, render and tear down pieces of the graph with.

#include <QThread>

#include "foundation/MessageBoxes.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphManager.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// Fills a new graph in a set order, then supplies the connect, render, remove and look-up helpers
// that this order and the later linking of auxiliary filters build on. Pins and filters are passed
// around as counted references: a pin list is released as a whole after its loop, and a peer or
// owner is released by the code that asked for it. The player's own filters, held in its fields,
// are taken out and added back rather than dropped, so tearing down a branch leaves them in the
// graph, unconnected.
const char16_t* Utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

bool IsOutput(IPin* p) {
  PIN_DIRECTION d;
  return PinDirectionOf(p, &d) && d == PINDIR_OUTPUT;
}

bool IsInput(IPin* p) {
  PIN_DIRECTION d;
  return PinDirectionOf(p, &d) && d == PINDIR_INPUT;
}

bool IsFree(IPin* p) {
  // The peer comes back as a counted reference, so it is released even though only its presence
  // matters here.
  IPin* peer = ConnectedPeer(p);
  if (!peer) return true;
  peer->Release();
  return false;
}

}  // namespace

// Only a failed graph, source or decoder step, a fault, or a file without a playable stream ends
// the build; the other steps report nothing back here. The renderers and the player's own filters
// are added before the source, so they are already in the graph when its streams are decoded and
// rendered.
HRESULT SDXMediaPlayClass::RenderManual(const QString& file) {
  try {
    HRESULT hr = CreateGraph();
    if (FAILED(hr)) return hr;
    AddVideoRenderer();
    AttachPresenterStats();
    AddAudioRenderer(true);
    // With false the filter goes in only when a rotation, flip, mirror or aspect setting asks for
    // it.
    AddVideoTransformFilter(false);
    AddSubtitleFilter();
    AddRateAudioFilter();
    hr = AddSourceAndSplitter(file);
    if (FAILED(hr)) return hr;
    CollectStreamInfo();
    hr = AddStreamDecoder(Splitter, true);
    if (FAILED(hr)) return hr;
    hr = AddStreamDecoder(Splitter, false);
    if (FAILED(hr)) return hr;
    RenderRemainingStreams(Splitter);
    // A file none of whose pictures or sounds can play does not open.
    if (!CollectUnplayableStreams(Splitter)) return VFW_E_CANNOT_RENDER;
    DisableUnconnectedSubtitleFilter();
    DropUnconnectedVideoRenderer();
    DropUnconnectedAudioRenderer();
    if (!AudioRenderer) FindAudioRenderer();
    if (!VideoRenderer) FindVideoRenderer();
    // No upstream filter means the steps above passed this filter by. The link places it in front
    // of its renderer; false leaves out the stop and restart.
    if (VideoTransformFilter && !HasUpstreamFilter(VideoTransformFilter)) LinkVideoTransformFilter(false);
    if (RateAudioFilter && !HasUpstreamFilter(RateAudioFilter)) LinkRateAudioFilter(false);
    // Now added whatever the settings, but left unconnected, so that a later SetRotation finds it
    // in the graph and can link it.
    AddVideoTransformFilter(true);
    ApplyMute(false);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

bool SDXMediaPlayClass::ShowRestartMessage(const QString& caption, bool* wantRestart) {
  if (FilterFaultSeen) {
    const QString text = QStringLiteral("This program need re-running because of previous important error.");
    // The answer is written only when the message is shown, so the caller gives it a starting
    // value.
    if (wantRestart) *wantRestart = AppMessage(caption, text, 4) == IDYES;
    else AppMessage(caption, text, 2);
  }
  return FilterFaultSeen;
}

// --- Pin and filter operations ----------------------------------------------------------

HRESULT SDXMediaPlayClass::ConnectPinToFilter(IPin* outPin, IBaseFilter* to, bool intelligent) {
  if (!outPin || !to || !Graph) return E_FAIL;
  PinList pins = FilterPins(to);
  HRESULT result = E_FAIL;
  for (IPin* in : pins) {
    if (!IsInput(in) || !IsFree(in)) continue;
    HRESULT hr;
    try {
      hr = intelligent ? Graph->Connect(outPin, in) : outPin->Connect(in, nullptr);
    } catch (...) {
      hr = E_FAIL;  // a fault inside a filter's connect counts as a failed connection
    }
    if (SUCCEEDED(hr)) {
      result = S_OK;
      break;
    }
  }
  ReleaseAll(pins);
  return result;
}

// Stops at the first output that connects, so a filter with several outputs gains at most one
// connection per call.
HRESULT SDXMediaPlayClass::ConnectFilters(IBaseFilter* from, IBaseFilter* to, bool intelligent) {
  if (!from || !to) return E_FAIL;
  PinList pins = FilterPins(from);
  HRESULT result = E_FAIL;
  for (IPin* out : pins) {
    if (!IsOutput(out) || !IsFree(out)) continue;
    if (SUCCEEDED(ConnectPinToFilter(out, to, intelligent))) {
      result = S_OK;
      break;
    }
  }
  ReleaseAll(pins);
  return result;
}

// Renders the unconnected outputs, and with recurse follows the connected ones to do the same
// further down. A stream that cannot be rendered does not change the result, which is S_OK once
// filter and graph exist.
HRESULT SDXMediaPlayClass::RenderFreeOutputs(IBaseFilter* filter, bool recurse) {
  if (!filter || !Graph) return E_FAIL;
  PinList pins = FilterPins(filter);
  for (IPin* out : pins) {
    if (!IsOutput(out)) continue;
    IPin* peer = ConnectedPeer(out);
    if (!peer) {
      Graph->Render(out);
    } else {
      if (recurse) {
        IBaseFilter* next = OwnerFilter(peer);
        if (next) RenderFreeOutputs(next, true);
        SafeRelease(next);
      }
      peer->Release();
    }
  }
  ReleaseAll(pins);
  return S_OK;
}

// Works from the far end back: for a transform filter and a renderer behind this pin, the renderer
// goes first. Removing the nearer one first would break the connection that leads to the other.
void SDXMediaPlayClass::RemoveDownstreamOfPin(IPin* pin) {
  IPin* peer = ConnectedPeer(pin);
  if (!peer) return;
  IBaseFilter* next = OwnerFilter(peer);
  peer->Release();
  if (!next) return;
  PinList pins = FilterPins(next);
  for (IPin* p : pins)
    if (IsOutput(p)) RemoveDownstreamOfPin(p);
  ReleaseAll(pins);
  RemoveFilterUnlessOwn(next);
  next->Release();
}

void SDXMediaPlayClass::RemoveDownstream(IBaseFilter* filter, bool alsoFilter) {
  if (!filter) return;
  PinList pins = FilterPins(filter);
  for (IPin* p : pins)
    if (IsOutput(p)) RemoveDownstreamOfPin(p);
  ReleaseAll(pins);
  if (alsoFilter) RemoveFilterUnlessOwn(filter);
}

bool SDXMediaPlayClass::IsOwnFilter(IBaseFilter* f) const {
  return f && (f == VideoRenderer || f == AudioRenderer || f == SubtitleFilter || f == VideoTransformFilter ||
               f == RateAudioFilter);
}

void SDXMediaPlayClass::RemoveFilterUnlessOwn(IBaseFilter* filter) {
  if (!filter || !Graph) return;
  if (IsOwnFilter(filter)) ReAddFilter(filter);
  else Graph->RemoveFilter(filter);
}

// Leaving the graph breaks the filter's connections, and it returns under the same name with free
// pins. The extra reference keeps it alive while the graph holds none.
void SDXMediaPlayClass::ReAddFilter(IBaseFilter* filter) {
  if (!filter || !Graph) return;
  QString name = FilterName(filter);
  filter->AddRef();
  Graph->RemoveFilter(filter);
  Graph->AddFilter(filter, Utf16(name));
  filter->Release();
}

// Releases what the slots hold before filling them, so they must come in null or with a counted
// reference. Each pin handed out carries a reference of its own for the caller to release.
void SDXMediaPlayClass::GetConnectedPins(IBaseFilter* filter, IPin** inputPin, IPin** outputPin) {
  if (inputPin) SafeRelease(*inputPin);
  if (outputPin) SafeRelease(*outputPin);
  PinList pins = FilterPins(filter);
  for (IPin* p : pins) {
    if (IsFree(p)) continue;
    IPin** slot = IsInput(p) ? inputPin : outputPin;
    if (slot && !*slot) {
      p->AddRef();
      *slot = p;
    }
  }
  ReleaseAll(pins);
}

void SDXMediaPlayClass::GetNeighbourFilters(IBaseFilter* filter, IBaseFilter** upFilter, IBaseFilter** downFilter) {
  if (upFilter) SafeRelease(*upFilter);
  if (downFilter) SafeRelease(*downFilter);
  PinList pins = FilterPins(filter);
  for (IPin* p : pins) {
    IPin* peer = ConnectedPeer(p);
    if (!peer) continue;
    IBaseFilter** slot = IsInput(p) ? upFilter : downFilter;
    // The first neighbour on each side wins, and its reference passes to the caller.
    if (slot && !*slot) *slot = OwnerFilter(peer);
    peer->Release();
  }
  ReleaseAll(pins);
}

bool SDXMediaPlayClass::HasUpstreamFilter(IBaseFilter* filter) {
  if (!Graph || !filter) return false;
  IBaseFilter* up = nullptr;
  GetNeighbourFilters(filter, &up, nullptr);
  bool found = up != nullptr;
  SafeRelease(up);
  return found;
}

bool SDXMediaPlayClass::IsFilterInGraph(IBaseFilter* filter, QString* name) {
  if (!filter || !Graph) return false;
  QString n = FilterName(filter);
  if (name) *name = n;
  IBaseFilter* found = nullptr;
  // The pointers are compared because another filter could answer to the same name.
  bool same = SUCCEEDED(Graph->FindFilterByName(Utf16(n), &found)) && found == filter;
  SafeRelease(found);
  return same;
}

bool SDXMediaPlayClass::FindFilterByClsid(const QString& clsidText, IBaseFilter** filter) {
  if (clsidText.isEmpty() || !Graph) return false;
  CLSID clsid{};
  if (!GuidFromString(clsidText.toStdString(), &clsid)) return false;
  // The class id only serves to get the display name, and the graph is searched by that, so a
  // filter added under a different name is not found.
  QString name = FilterDisplayName(clsid);
  if (name.isEmpty()) return false;
  IBaseFilter* found = nullptr;
  if (FAILED(Graph->FindFilterByName(Utf16(name), &found)) || !found) return false;
  if (filter) *filter = found;
  else found->Release();
  return true;
}

}  // namespace orv
