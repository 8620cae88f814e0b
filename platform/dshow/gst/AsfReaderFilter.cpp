/*
 * Plays an ASF file into a graph's pipeline. Load opens the file and builds, for each stream the
 * pipeline can take, a source element inside one bin and an output pin over its ghost pad. Joining
 * a graph puts the bin into that graph's pipeline, and leaving the stopped state starts a single
 * reader thread, which feeds the connected sources in file order. Seek requests and the stop flag
 * reach that thread through fields guarded by lock_ and signalled with cv_. The thread must be
 * joined before the sources or the bin go away.
 */
#include "platform/dshow/gst/AsfReaderFilter.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphControl.h"
#include "platform/dshow/GraphFilterBase.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/AsfSampleSource.h"
#include "platform/dshow/gst/GstMediaTypes.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

// The file is no ASF file, or holds no stream the pipeline plays.
constexpr HRESULT kInvalidFileFormat = MakeHResult(0x8004022Fu);

constexpr CLSID kAsfReaderClsid{0x187463A0, 0x5BB7, 0x11d3, {0xAC, 0xBE, 0x00, 0x80, 0xC7, 0x5E, 0x24, 0x6E}};

// An output pin: its ghost pad links to the pad behind the downstream pin.
class AsfOutputPin : public GraphPinBase {
 public:
  // The flag is shared with the filter's Stream entry, so the reader thread learns of a connection
  // without touching the pin.
  AsfOutputPin(GraphFilterBase* filter, const QString& name, GstPad* pad, std::shared_ptr<std::atomic<bool>> linked)
      : GraphPinBase(filter, PINDIR_OUTPUT, name), pad_(pad), linked_(std::move(linked)) {}

 protected:
  // The flag is raised only once the pads are linked; earlier, the reader could push into a source
  // that leads nowhere.
  HRESULT CompleteConnect(IPin* peer) override {
    GstPad* target = GstPinPad(peer);
    if (!target || gst_pad_link(pad_, target) != GST_PAD_LINK_OK) return VFW_E_CANNOT_CONNECT;
    linkedTo_ = target;
    linked_->store(true);
    return S_OK;
  }
  // Lowers the flag before the pads part, so the reader stops counting on this stream first.
  // Without a link only the flag is written.
  void BreakConnect() override {
    linked_->store(false);
    if (linkedTo_) gst_pad_unlink(pad_, linkedTo_);
    linkedTo_ = nullptr;
  }

 private:
  GstPad* pad_;  // owned by the filter's bin
  GstPad* linkedTo_ = nullptr;
  std::shared_ptr<std::atomic<bool>> linked_;
};

class AsfReaderFilter : public GraphFilterBase, public IFileSourceFilter, public GstReaderSeekFields {
 public:
  AsfReaderFilter() : GraphFilterBase(kAsfReaderClsid) {
    bin_ = gst_bin_new(nullptr);
    // Sinking the floating reference makes the filter an owner, so the bin survives being removed
    // from a pipeline and can join another.
    gst_object_ref_sink(bin_);
  }
  // The reader goes first, because it uses the sources inside the bin; the filter's own reference
  // to the bin goes last.
  ~AsfReaderFilter() override {
    StopReader();
    LeavePipeline();
    gst_object_unref(bin_);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IFileSourceFilter) {
      *out = static_cast<IFileSourceFilter*>(this);
      AddRef();
      return S_OK;
    }
    return GraphFilterBase::QueryInterface(iid, out);
  }
  // Both base interfaces count references; forwarding to one base keeps a single count, whichever
  // interface the caller holds.
  uint32_t AddRef() override { return GraphFilterBase::AddRef(); }
  uint32_t Release() override { return GraphFilterBase::Release(); }

  // path_ is set only after at least one stream got a pin, so it doubles as the mark that a file
  // is loaded.
  HRESULT Load(const char16_t* fileName, const AM_MEDIA_TYPE*) override {
    if (!fileName) return E_POINTER;
    if (!path_.isEmpty()) return E_UNEXPECTED;  // one file per filter
    const QString path = QString::fromUtf16(fileName);
    const orv::FileInfo info(path);
    if (path.isEmpty() || !info.exists()) return MakeHResult(0x80070002u);  // file not found
    if (!info.isFile() || !info.isReadable()) return E_ACCESSDENIED;
    if (!source_.Open(fileName)) return kInvalidFileFormat;
    int videoNo = 0, audioNo = 0;
    for (const AsfStreamType& s : source_.Streams()) {
      AM_MEDIA_TYPE mt{};
      mt.majortype = s.video ? MEDIATYPE_Video : MEDIATYPE_Audio;
      mt.subtype = s.subtype;
      mt.formattype = s.formattype;
      mt.bFixedSizeSamples = s.fixedSize;
      mt.bTemporalCompression = s.temporal;
      mt.lSampleSize = s.sampleSize;
      mt.cbFormat = static_cast<uint32_t>(s.format.size());
      // Borrowed from the stream's own vector, so mt owns nothing and must not be freed here.
      mt.pbFormat = const_cast<uint8_t*>(s.format.data());
      GstCaps* caps = CapsFromMediaType(mt);
      if (!caps) continue;  // a stream no decoder of the pipeline takes gets no pin
      // From 100 ns units to nanoseconds: 50,000,000 becomes 5,000,000,000, which is 5 s. 0 stands
      // for a header without a duration.
      const GstClockTime duration =
          source_.Duration() > 0 ? static_cast<GstClockTime>(source_.Duration()) * 100 : 0;
      GstPad* srcPad = nullptr;
      GstElement* src = GstAddReaderSource(this, GST_BIN(bin_), caps, duration, &AsfReaderFilter::OnSeekData, &srcPad);
      gst_caps_unref(caps);
      // Video and audio are counted apart, and a stream skipped above uses up no number: two audio
      // streams and one video stream give Raw Audio 0, Raw Audio 1 and Raw Video 0.
      const QString name = s.video ? QStringLiteral("Raw Video %1").arg(videoNo++)
                                   : QStringLiteral("Raw Audio %1").arg(audioNo++);
      GstPad* ghost = gst_ghost_pad_new(name.toUtf8().constData(), srcPad);
      gst_object_unref(srcPad);
      // A pad added to an element that may already be running has to be activated by hand.
      gst_pad_set_active(ghost, TRUE);
      gst_element_add_pad(bin_, ghost);
      // In a graph the bin has already taken the pipeline's state, so a source added now must
      // catch up by itself; otherwise OnJoinGraph brings the whole bin along.
      if (pipeline_) gst_element_sync_state_with_parent(src);
      auto linked = std::make_shared<std::atomic<bool>>(false);
      auto* pin = new AsfOutputPin(this, name, ghost, linked);
      MediaTypeList types;
      types.Add(mt);
      pin->SetMediaTypes(types);
      AddPin(pin);
      streams_.push_back(Stream{s.number, src, linked});
    }
    if (streams_.empty()) return kInvalidFileFormat;
    path_ = path;
    // OnJoinGraph reports the duration too, so loading and joining may come in either order.
    if (Graph()) GstGraphReportDuration(Graph(), static_cast<int64_t>(source_.Duration()));
    return S_OK;
  }
  HRESULT GetCurFile(char16_t** fileName, AM_MEDIA_TYPE* mt) override {
    if (!fileName) return E_POINTER;
    *fileName = path_.isEmpty() ? nullptr : CoTaskString(path_);
    if (mt) *mt = AM_MEDIA_TYPE{};
    return path_.isEmpty() ? E_FAIL : S_OK;
  }

 protected:
  // A null graph means leaving. The old pipeline is left first, since an element can have only one
  // parent.
  void OnJoinGraph(IFilterGraph* graph) override {
    StopReader();
    LeavePipeline();
    GstElement* pipeline = graph ? GstGraphPipeline(graph) : nullptr;
    if (!pipeline) return;
    pipeline_ = GST_ELEMENT(gst_object_ref(pipeline));
    gst_bin_add(GST_BIN(pipeline_), bin_);
    gst_element_sync_state_with_parent(bin_);
    if (!path_.isEmpty()) GstGraphReportDuration(graph, static_cast<int64_t>(source_.Duration()));
  }
  // Only starts the reader. Returning to Stopped leaves the thread alive; it is joined when the
  // filter changes graphs or is destroyed.
  void OnStateChange(FILTER_STATE, FILTER_STATE to) override {
    if (to != State_Stopped) StartReader();
  }

  // The seek request of the stream sources reads and sets the seek fields;
  // the wait for room in a source and the sources' call for data use the
  // reader's lock and condition.
  template <typename Filter>
  friend gboolean orv::GstRequestSourceSeek(Filter* filter, GstElement* appsrc, guint64 offset);
  template <typename Filter>
  friend bool orv::GstAwaitSourceTurn(Filter* filter, GstElement* appsrc, bool end);
  template <typename Filter>
  friend void orv::GstSourceWantsData(GstAppSrc*, guint, gpointer data);
 private:
  struct Stream {
    uint16_t number;
    GstElement* appsrc;
    // Whether the pin is connected, as the reader thread sees it.
    std::shared_ptr<std::atomic<bool>> linked;
    bool afterSeek = false;  // nothing delivered since the last seek (reader thread only)
  };

  // The bin goes to NULL before its removal, so none of its elements is still streaming when it
  // loses its parent.
  void LeavePipeline() {
    if (!pipeline_) return;
    gst_element_set_state(bin_, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), bin_);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
  }

  static gboolean OnSeekData(GstAppSrc* src, guint64 offset, gpointer data) {
    return GstRequestSourceSeek(static_cast<AsfReaderFilter*>(data), GST_ELEMENT(src), offset);
  }

  void StartReader() {
    // A joinable thread is one already started, so pausing and then running does not start a
    // second.
    if (reader_.joinable() || streams_.empty()) return;
    stop_ = false;
    reader_ = std::thread([this] { ReadLoop(); });
  }
  void StopReader() {
    if (!reader_.joinable()) return;
    {
      // Setting the flag under the lock keeps it from slipping in between the reader's check and
      // its wait, where the notification would be lost.
      std::lock_guard<std::mutex> lock(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    // A stopped source refuses at once what the reader still pushes.
    for (Stream& s : streams_) gst_element_set_state(s.appsrc, GST_STATE_NULL);
    reader_.join();
  }

  // Each round handles a stop first, then a seek, then one sample. The thread does not finish at
  // the end of the data, so a later seek can still restart delivery.
  void ReadLoop() {
    AsfSample sample;
    bool ended = false;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(lock_);
        if (stop_) break;
        if (ended && !seekPending_) {
          cv_.wait_for(lock, std::chrono::milliseconds(50));
          continue;
        }
        if (seekPending_) {
          const uint64_t target = seekTarget_ / 100;  // ns -> 100 ns
          // The request is taken under the lock, so a seek arriving while the source is being
          // repositioned sets the field again and gets its own round. readGen_ keeps the
          // generation that the following buffers are pushed with.
          seekPending_ = false;
          seekDone_ = true;
          readGen_ = seekGen_->load();
          // Finding the key frame can read many samples; without the lock held, new seeks and a
          // stop are not kept waiting.
          lock.unlock();
          for (Stream& s : streams_) s.afterSeek = true;
          source_.Seek(target);
          ended = false;
          continue;
        }
      }
      if (source_.Read(&sample) == AsfSampleSource::Result::End) {
        // The end belongs to the position read from: once a seek has come,
        // the sources must not be closed for the new one (the loop takes it).
        for (Stream& s : streams_)
          if (s.linked->load() && !GstEndSourceStream(this, s.appsrc, s.linked.get()) && s.linked->load()) break;
        // Also set when the loop above broke off: a pending seek clears it in the next round, and
        // a stop ends the loop.
        ended = true;
        continue;
      }
      // Samples of unconnected streams are dropped, because one thread feeds all sources and a
      // source nobody drains would hold up the others.
      for (Stream& s : streams_)
        if (s.number == sample.stream && s.linked->load()) Push(s, sample);
    }
  }

  void Push(Stream& s, const AsfSample& sample) {
    // A stream whose path was taken out (it failed) is not waited for.
    if (!GstAwaitSourceRoom(this, s.appsrc, s.linked.get())) return;
    GstBuffer* buf = gst_buffer_new_memdup(sample.bytes.data(), sample.bytes.size());
    // Sample times are in 100 ns units: 340,000 becomes 34,000,000 ns, or 34 ms.
    GST_BUFFER_PTS(buf) = static_cast<GstClockTime>(sample.time) * 100;
    // An unknown duration (0) leaves the buffer's field unset instead of claiming a length of
    // zero.
    if (sample.duration > 0) GST_BUFFER_DURATION(buf) = static_cast<GstClockTime>(sample.duration) * 100;
    if (!sample.key) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    // The callback locks lock_ itself and the mutex is not recursive, so Push must be called
    // without it.
    GstPushMarked(s.appsrc, buf, readGen_, s.afterSeek, [this, &s] {
      std::lock_guard<std::mutex> lock(lock_);
      return stop_ || seekPending_ || !s.linked->load();
    });
    // Not reached when the wait for room fails, so the mark passes to the next sample that gets
    // through.
    s.afterSeek = false;
    gst_buffer_unref(buf);
  }

  GstElement* bin_ = nullptr;
  GstElement* pipeline_ = nullptr;
  QString path_;
  AsfSampleSource source_;
  // Filled by Load alone, which refuses a second file, so the reader can hold references to its
  // entries.
  std::vector<Stream> streams_;
  std::thread reader_;
};

}  // namespace

void RegisterAsfReaderFilter() {
  FilterRegistration reg;
  reg.clsid = kAsfReaderClsid;
  reg.name = QStringLiteral("ASF Reader");
  reg.merit = MERIT_DO_NOT_USE;  // only the player adds it, by class id
  RegFilterPin out;
  out.name = QStringLiteral("Output");
  out.direction = PINDIR_OUTPUT;
  out.types.push_back(RegFilterMediaType{MEDIATYPE_Video, GUID_NULL});
  out.types.push_back(RegFilterMediaType{MEDIATYPE_Audio, GUID_NULL});
  reg.pins.push_back(out);
  RegisterBuiltInFilter(reg, QString(), [](IBaseFilter** f) -> HRESULT {
    if (!f) return E_POINTER;
    *f = new AsfReaderFilter();
    return S_OK;
  });
}

void UnregisterAsfReaderFilter() { UnregisterBuiltInFilter(kAsfReaderClsid); }

}  // namespace orv
