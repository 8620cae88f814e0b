#pragma once
// What the parts of the GStreamer graph back end share: the back end itself
// (one pipeline per graph), the pins and the filter base whose work is a bin
// in that pipeline, and the makers of the built-in filters.

#include "platform/dshow/gst/GstGraph.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/dshow/GraphFileSource.h"
#include "platform/dshow/GraphFilterBase.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/MemAllocator.h"
#include "platform/dshow/gst/GstFilterHost.h"

namespace orv::gstgraph {

// Live counts for the leak checks (LiveGstPipelines and friends).
extern std::atomic<int> gLivePipelines;
extern std::atomic<int> gLiveReaders;
extern std::atomic<int> gBlockingStateWaits;

// The private interface id under which a graph's back end hands its pipeline out.
constexpr IID kIidGstPipeline{0x3A1C5E71, 0x5B2D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x6D, 0x71, 0xA4, 0x0E, 0x31}};

inline CLSID ClsidOf(const char* text) {
  CLSID c{};
  GuidFromString(text, &c);
  return c;
}

inline const char* const kSplitterClsid = "{171252A0-8820-4AFE-9DF8-5C92B2D66B04}";
inline const char* const kVideoDecoderClsid = "{EE30215D-164F-4A92-A4EB-9D4C13390F9F}";
inline const char* const kAudioDecoderClsid = "{E8E73B6B-4CB3-44A4-BE99-4F7BCB96E491}";
inline const char* const kVideoRendererClsid = "{70E102B0-5556-11CE-97C0-00AA0044B51E}";

// Hands `self` out as its interface `I` (taking a reference) when `iid` is
// `want`; what a QueryInterface answers for each interface it adds.
template <typename I, typename T>
bool HandOut(T* self, REFIID iid, REFIID want, void** out) {
  if (!out || iid != want) return false;
  *out = static_cast<I*>(self);
  self->AddRef();
  return true;
}

// --- The back end ------------------------------------------------------------------------

class GstBackEnd : public GraphBackEnd {
 public:
  GstBackEnd();
  ~GstBackEnd() override;

  void* BackEndInterface(REFIID iid) override { return iid == kIidGstPipeline ? pipeline_ : nullptr; }

  // A change to the null state is never asynchronous: the pipeline has let
  // go of its file and threads when the call returns.
  void Shutdown() override;

  HRESULT SetState(FILTER_STATE state, const std::vector<IBaseFilter*>& filters) override;
  // Asks the pipeline for `target` (paused or playing) without losing the
  // request to GStreamer's own step from paused on to playing.
  GstStateChangeReturn RequestState(GstState target);
  // The requested state; intermediate while the pipeline has not reached it
  // or a seek's picture has not come (a seek that waits for a stopped graph
  // to start does not count). Waits for both up to timeoutMs.
  HRESULT GetState(int32_t timeoutMs, FILTER_STATE* state) override;
  uint32_t SeekingCapabilities() override;
  HRESULT GetDuration(int64_t* d) override;
  // While a seek is waiting or on its way (its picture has not come), the
  // position is its target.
  HRESULT GetPosition(int64_t* p) override;
  // Issues the seek and returns; the picture follows. A seek asked for while
  // another is on its way, or before the pipeline started, waits for the
  // seeker, which issues the latest one waiting once the earlier one's
  // picture came (so a burst of seeks costs two, and ends on its last target).
  HRESULT SetPosition(int64_t pos) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT SetVolume(int32_t v) override;
  HRESULT GetVolume(int32_t* v) override;
  HRESULT GetVideoSize(int32_t* w, int32_t* h) override;
  HRESULT GetPreferredAspectRatio(int32_t* x, int32_t* y) override;
  HRESULT GetAvgTimePerFrame(double* seconds) override;
  // The pin where the oldest recorded failure of a stream's path begins:
  // the output pin of a filter whose per-stream element (a stream source, a
  // queue) failed, else the connected input of the filter that failed.
  // Failures inside filters no longer in the graph are passed over.
  bool TakeStreamFault(IPin** pin, QString* reason) override;

  // The host of a streaming filter of the graph (made at its first connection).
  GstFilterHost* HostFor(IBaseFilter* filter) {
    auto it = hosts_.find(filter);
    if (it != hosts_.end()) return it->second.get();
    auto host = std::make_unique<GstFilterHost>(filter, pipeline_);
    GstFilterHost* raw = host.get();
    hosts_.emplace(filter, std::move(host));
    return raw;
  }
  void FilterRemoved(IBaseFilter* filter) override {
    MarkOwnChange();
    hosts_.erase(filter);
  }

  // The bin of a filter whose input our own change links or unlinks (a
  // decoder taken out, or the one built in its place): until data leaves it
  // again, whatever its elements report while the change is under way comes
  // from the change (a decoder drained or flushed before its first picture
  // of the new stream), not from a failed stream.
  void MarkPathChange(GstElement* bin);
  // Whether an error of `source` comes from a path our change under way
  // takes apart or builds: an element no longer in the pipeline, or one of a
  // bin marked by MarkPathChange that has sent nothing since.
  bool FromChangingPath(GstObject* source);
  // Forgets the marked bins that left the pipeline (all with `all`): the
  // probes watching a bin hold the list, so a bin kept here keeps itself.
  void DropChangingPaths(bool all);

  // Our own changes of the paths and of the data flow (links made or broken,
  // filters taken out, seeks, rate and state changes). A stream that stops
  // as not linked or flushing while one is under way (until the pipeline has
  // settled after it, and for kOwnChangeGrace at least) was stopped by it;
  // at any other time that is a failure of the stream, named as others are.
  void MarkOwnChange() {
    ownChangeSettled_.store(false);
    lastOwnChange_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  bool OwnChangeUnderWay() const {
    if (!ownChangeSettled_.load()) return true;
    const auto since = std::chrono::steady_clock::now().time_since_epoch() -
                       std::chrono::steady_clock::duration(lastOwnChange_.load());
    return since < kOwnChangeGrace;
  }

  void ReportDuration(int64_t d) {
    if (d > duration_) duration_ = d;
  }
  static double VolumeFactor(int32_t v) { return v <= -10000 ? 0.0 : std::pow(10.0, v / 2000.0); }
  int32_t Volume() const { return volume_; }

 private:
  static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* msg, gpointer data);

  // --- The seeker: issues the seeks that wait, one at a time -----------------------------
  // Called with seekLock_ held (through `lock`) and returns with it held; the
  // seek itself runs unlocked. True when the pipeline took the seek.
  bool IssueSeek(std::unique_lock<std::mutex>& lock, int64_t pos);
  void WakeSeeker();
  void StopSeeker();
  // Records, on the thread that posted it, the error of `source` for
  // TakeStreamFault: the element and the bin of the filter it belongs to.
  void RecordStreamFault(GstObject* source, const QString& reason);
  void ClearStreamFaults();
  // Ends a seek on its way once the pipeline has settled (its picture came),
  // and issues the latest seek that waits once none is on its way and the
  // pipeline has started. A wake (a pipeline message, a new seek, a state
  // change) makes it look again; while a seek is on its way it also looks
  // every kSeekPoll.
  void SeekLoop();

  // Runs `read` on the negotiated caps of the video renderer's sink; E_NOTIMPL
  // without a video renderer, E_FAIL before the caps are known or when `read` fails.
  // With `filterOutput`, a hosted filter in the video path answers first: its
  // output type is what the renderer is connected with, already before the
  // first picture and right after the filter changed its format (the sink's
  // caps follow only with the next picture).
  template <typename F>
  HRESULT WithSinkCaps(bool filterOutput, F read);
  GstCaps* LinkedVideoSourceCaps();

  GstElement* pipeline_ = nullptr;
  std::map<IBaseFilter*, std::unique_ptr<GstFilterHost>> hosts_;
  FILTER_STATE state_ = State_Stopped;
  double rate_ = 1.0;  // under seekLock_ (the seeker reads it)
  int32_t volume_ = 0;
  int64_t duration_ = 0;
  int64_t lastPosition_ = 0;  // the caller's thread only

  // The seeks (under seekLock_, with rate_).
  std::mutex seekLock_;
  std::condition_variable seekWake_;
  std::thread seeker_;
  bool seekerStop_ = false;
  bool started_ = false;       // the pipeline was asked to pause or play once
  std::atomic<bool> startedOnce_{false};  // started_, for the streaming threads
  int64_t seekTarget_ = 0;     // the latest target asked for
  bool seekQueued_ = false;    // the target waits to be issued
  bool seekInFlight_ = false;  // a seek was issued and its picture has not come
  bool seekIssuing_ = false;   // a seek is being issued (the pipeline has not lost its state yet)
  uint64_t seekIssues_ = 0;    // seeks issued so far
  uint64_t seekWakes_ = 0;     // wakes of the seeker so far
  std::chrono::steady_clock::time_point seekIssuedAt_;

  // Failures of streams' paths not handed out yet (under faultLock_); the
  // element that failed and the filter's bin (a child of the pipeline) are
  // referenced.
  struct StreamFault {
    GstObject* element;
    GstObject* bin;
    QString reason;
  };
  std::mutex faultLock_;
  std::deque<StreamFault> faults_;

  // The bins of paths our changes touched that have sent nothing since
  // (referenced). Shared with the pad probes that clear a bin at its first
  // data, which may outlive the back end.
  struct ChangingPaths {
    std::mutex lock;
    std::vector<GstObject*> bins;
    ~ChangingPaths() {
      for (GstObject* b : bins) gst_object_unref(b);
    }
  };
  std::shared_ptr<ChangingPaths> changingPaths_ = std::make_shared<ChangingPaths>();

  // Our own latest change and whether the pipeline settled after it.
  static constexpr std::chrono::milliseconds kOwnChangeGrace{1000};
  std::atomic<bool> ownChangeSettled_{true};
  std::atomic<std::chrono::steady_clock::rep> lastOwnChange_{0};
};

// The back end of `graph` when it is one of ours, else null.
GstBackEnd* BackEndOf(IFilterGraph* graph);

// --- Filters and pins -------------------------------------------------------------------------

// A pin of this back end's filters. Its peer is either another GstPin (the
// pads are linked directly) or a pin of a streaming filter of the base
// classes, which a GstFilterHost runs in the pipeline: an output pin links
// to the host's sink, an input pin takes the host's source and receives the
// filter's samples through IMemInputPin.
class GstPin : public GraphPinBase, public IMemInputPin {
 public:
  GstPin(GraphFilterBase* filter, PIN_DIRECTION dir, const QString& name, GstPad* pad)
      : GraphPinBase(filter, dir, name), pad_(pad) {}
  GstPad* Pad() const { return pad_; }
  void SetPad(GstPad* pad) { pad_ = pad; }
  std::function<HRESULT(IPin*, const AM_MEDIA_TYPE&)> check;
  std::function<HRESULT(IPin*)> complete;
  std::function<void()> broken;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (Direction() == PINDIR_INPUT && HandOut<IMemInputPin>(this, iid, IID_IMemInputPin, out)) return S_OK;
    return GraphPinBase::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return GraphPinBase::AddRef(); }
  uint32_t Release() override { return GraphPinBase::Release(); }

  // IMemInputPin, for the output pin of a hosted filter: the samples are
  // copied into buffers, so any allocator of the base classes serves.
  HRESULT GetAllocator(IMemAllocator** out) override {
    if (!out) return E_POINTER;
    *out = CMemAllocator::Create();
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Receive(IMediaSample* sample) override {
    GstFilterHost* host = fromHost_;
    return host ? host->PushSample(sample) : VFW_E_NOT_CONNECTED;
  }
  HRESULT ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed) override {
    if (processed) *processed = 0;
    for (int32_t i = 0; i < count; ++i) {
      HRESULT hr = Receive(samples[i]);
      if (FAILED(hr)) return hr;
      if (processed) ++*processed;
    }
    return S_OK;
  }
  HRESULT ReceiveCanBlock() override { return S_OK; }

 protected:
  HRESULT CheckConnect(IPin* peer, const AM_MEDIA_TYPE& mt) override {
    if (check) return check(peer, mt);
    return GraphPinBase::CheckConnect(peer, mt);
  }
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;

 private:
  GstPad* pad_;  // owned by the filter's bin
  GstPad* linkedTo_ = nullptr;
  GstPad* linkedFrom_ = nullptr;       // a host's source linked to our pad
  GstFilterHost* toHost_ = nullptr;    // the host our output feeds
  GstFilterHost* fromHost_ = nullptr;  // the host whose output we take
};

// A filter whose work is a bin in the graph's pipeline.
class GstFilterBase : public GraphFilterBase {
 public:
  explicit GstFilterBase(const CLSID& clsid) : GraphFilterBase(clsid) {
    bin_ = gst_bin_new(nullptr);
    gst_object_ref_sink(bin_);
  }
  ~GstFilterBase() override {
    LeavePipeline();
    gst_object_unref(bin_);
  }

 protected:
  void OnJoinGraph(IFilterGraph* graph) override {
    LeavePipeline();
    GstBackEnd* backEnd = BackEndOf(graph);
    if (!backEnd) return;
    pipeline_ = static_cast<GstElement*>(backEnd->BackEndInterface(kIidGstPipeline));
    if (!pipeline_) return;
    gst_object_ref(pipeline_);
    gst_bin_add(GST_BIN(pipeline_), bin_);
    // A filter added to a graph that has run (a relink) takes the state of
    // the pipeline; left stopped, it would refuse the data sent to it.
    gst_element_sync_state_with_parent(bin_);
    backEnd_ = backEnd;
    Joined();
  }
  virtual void Joined() {}
  virtual void Leaving() {}

 public:
  GstBackEnd* BackEnd() const { return backEnd_; }
  // The bin that stands for the filter in the pipeline.
  GstElement* Bin() const { return bin_; }

 protected:
  void LeavePipeline() {
    if (!pipeline_) return;
    Leaving();
    gst_element_set_state(bin_, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), bin_);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    backEnd_ = nullptr;
  }
  // Adds a splitter's input pin: it takes a byte stream, and its connection
  // opens the file of the source behind it with `open`.
  void AddFileInput(std::function<HRESULT(const QString&)> open) {
    auto* in = new GstPin(this, PINDIR_INPUT, QStringLiteral("Input"), nullptr);
    MediaTypeList types;
    AM_MEDIA_TYPE mt{};
    BuildPlainType(MEDIATYPE_Stream, GUID_NULL, &mt);
    types.Add(mt);
    in->SetMediaTypes(types);
    in->complete = [open = std::move(open)](IPin* peer) { return open(SourcePathOfPin(peer)); };
    AddPin(in);
  }
  GstPad* AddGhost(const char* name, GstPadDirection dir, GstPad* target) {
    GstPad* ghost = target ? gst_ghost_pad_new(name, target) : gst_ghost_pad_new_no_target(name, dir);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(bin_, ghost);
    return ghost;
  }

  GstElement* bin_ = nullptr;
  GstElement* pipeline_ = nullptr;
  GstBackEnd* backEnd_ = nullptr;
};

// Whether a stream of type `mt` can play here (a decoder element takes it, or it is raw sound).
bool DecoderTakes(const AM_MEDIA_TYPE& mt);
// The decoder element for `caps`: the named element when `element` is given,
// else the avdec_* element that takes them.
GstElementFactory* FindDecoder(GstCaps* caps, bool video, const QByteArray& element = {});
// The caps a decoder element must be held to in front of it (a framing it
// can be given safely, whatever an upstream parser would pick), or null when
// it takes every framing it lists.
GstCaps* StartCodeFramingFor(GstElementFactory* decoder);
// A parser that converts the framing of `caps` to what `decoder` takes; null when none does.
GstElementFactory* FindBridgingParser(GstCaps* caps, GstElementFactory* decoder);

// How far before a picture's start a seek may land and still show that
// picture: positions travel in 100-ns units and, for keys and clip ends, in
// whole milliseconds, so a target may fall just short of the picture meant.
inline constexpr GstClockTime kPictureStartSlack = GST_MSECOND;

// Whether the video renderer shows a picture that reaches it after a seek to
// `segmentStart` (all times in ns): the picture on screen at the target (the
// one whose span holds it) and the pictures after it. The decoder cuts a
// picture that began before the target down to the target, keeping its end;
// a picture that ends within the slack after the target gives way to the
// next one, and one whose length is unknown counts from its start only.
inline bool ShownAfterSeek(GstClockTime pts, GstClockTime duration, GstClockTime segmentStart) {
  if (pts > segmentStart) return true;
  if (!GST_CLOCK_TIME_IS_VALID(duration)) return pts == segmentStart;
  return pts + duration > segmentStart + kPictureStartSlack;
}

// The built-in filters, made for their registrations.
IBaseFilter* NewAvSplitter();
IBaseFilter* NewAvDecoder(bool video);
IBaseFilter* NewVideoRendererFilter(const char* clsid, bool procAmp, HRESULT notReady);
IBaseFilter* NewAudioRendererFilter();
IBaseFilter* NewAudioTempoFilter();
// Registers the subtitle overlay where the system can draw subtitles.
void RegisterSubtitleOverlay();

}  // namespace orv::gstgraph
