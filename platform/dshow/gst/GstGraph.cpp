#include "platform/dshow/gst/GstGraph.h"

#include "platform/dshow/gst/GstGraphInternal.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <map>
#include <memory>
#include <chrono>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bitstream/NalWalk.h"
#include "platform/SettingsStore.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphFileSource.h"
#include "platform/dshow/GraphFilterBase.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/RendererFrame.h"
#include "platform/dshow/VideoProcAmp.h"
#include "platform/dshow/SplitterSkip.h"
#include "platform/dshow/MemAllocator.h"
#include "platform/dshow/gst/AsfReaderFilter.h"
#include "platform/dshow/gst/GstFilterHost.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "platform/dshow/gst/GstMediaTypes.h"
#include "platform/dshow/gst/PictureMemory.h"
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "platform/dshow/gst/SplitterKeyFilter.h"
#include "platform/dshow/gst/SubtitleOverlay.h"
#include "platform/gstlazy/GstLazy.h"
#include "platform/NativePath.h"
#include "platform/SafeFile.h"

namespace orv::gstgraph {

std::atomic<int> gLivePipelines{0};
std::atomic<int> gLiveReaders{0};
std::atomic<int> gBlockingStateWaits{0};

// The renderer roles our video renderer takes: the class id, the registered
// name, whether it takes colour controls and what it answers while it has no
// picture format yet.
struct RendererRole {
  const char* clsid;
  const char* name;
  bool procAmp;
  HRESULT notReady;
};
const RendererRole kRendererRoles[] = {
    {"{6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50}", "Video Renderer", false, E_FAIL},
    {"{B87BEB7B-8D29-423f-AE4D-6582C10175AC}", "Video Mixing Renderer 7", false, E_FAIL},
    {"{51B4ABF3-748F-4E3B-A276-C828330E926A}", "Video Mixing Renderer 9", true, VFW_E_NOT_CONNECTED},
    {"{FA10746C-9B63-4B6C-BC49-FC300EA5F256}", "Enhanced Video Renderer", true, MF_E_TRANSFORM_TYPE_NOT_SET},
};

// --- The back end: one pipeline per graph ----------------------------------------------

GstBackEnd::GstBackEnd() {
  ++gLivePipelines;
  pipeline_ = gst_pipeline_new(nullptr);
  gst_object_ref_sink(pipeline_);
  // The pipeline keeps time by the system's monotonic clock, never by the
  // clock a sound output offers: a sound server's stream clock can leap far
  // ahead as its stream starts again after a seek, and a clock never goes
  // back, so it would then stand at that time for good and every picture
  // (and the position) would wait for it. The sound output follows the
  // system clock instead.
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock);
  gst_object_unref(clock);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  gst_bus_set_sync_handler(bus, &GstBackEnd::OnBusMessage, this, nullptr);
  gst_object_unref(bus);
  seeker_ = std::thread([this] { SeekLoop(); });
}

GstBackEnd::~GstBackEnd() {
  Shutdown();
  ClearStreamFaults();
  DropChangingPaths(true);
  hosts_.clear();
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline_);
  --gLivePipelines;
}

void GstBackEnd::Shutdown() {
  StopSeeker();
  gst_element_set_state(pipeline_, GST_STATE_NULL);
}

GstBackEnd* BackEndOf(IFilterGraph* graph) {
  auto* manager = dynamic_cast<FilterGraphManager*>(graph);
  return manager ? dynamic_cast<GstBackEnd*>(manager->BackEnd()) : nullptr;
}

// --- Registration ---------------------------------------------------------------------------

template <typename F>
void Register(const CLSID& clsid, const QString& name, uint32_t merit, std::vector<RegFilterMediaType> inputs, F make) {
  FilterRegistration reg;
  reg.clsid = clsid;
  reg.name = name;
  reg.merit = merit;
  if (!inputs.empty()) {
    RegFilterPin in;
    in.name = QStringLiteral("Input");
    in.types = std::move(inputs);
    reg.pins.push_back(in);
  }
  RegisterBuiltInFilter(reg, QString(), [make](IBaseFilter** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = make();
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

namespace {

// GStreamer's initialisation reads its plugin registry (or, on a fresh home,
// builds it by loading every plugin, which takes seconds). It runs once, on a
// thread of its own; gst_init_check serialises callers, so a second caller
// waits for the first one's result.
std::shared_future<bool>& GstInitResult() {
  static std::shared_future<bool> result;
  return result;
}
std::once_flag gGstInitStarted;

}  // namespace

}  // namespace orv::gstgraph

namespace orv {

using namespace gstgraph;

void StartGstInit() {
  std::call_once(gGstInitStarted, [] {
    GstInitResult() = std::async(std::launch::async, [] {
                        // The libraries load here first; without them the
                        // back end stays uninstalled, as when the
                        // initialisation fails.
                        if (!LoadGStreamer()) return false;
                        GError* err = nullptr;
                        const bool done = gst_init_check(nullptr, nullptr, &err);
                        if (err) g_error_free(err);
                        if (done) InstallPictureMemory();
                        return done;
                      }).share();
  });
}

bool GstInitFinished() {
  StartGstInit();
  return GstInitResult().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool InstallGstBackEnd() {
  StartGstInit();
  if (!GstInitResult().get()) return false;
  RegisterGraphFileSource();
  Register(ClsidOf(kSplitterClsid), QStringLiteral("Media Splitter"), MERIT_PREFERRED,
           {RegFilterMediaType{MEDIATYPE_Stream, GUID_NULL}}, [] { return NewAvSplitter(); });
  Register(ClsidOf(kVideoDecoderClsid), QStringLiteral("Video Decoder"), MERIT_PREFERRED,
           {RegFilterMediaType{MEDIATYPE_Video, GUID_NULL}}, [] { return NewAvDecoder(true); });
  Register(ClsidOf(kAudioDecoderClsid), QStringLiteral("Audio Decoder"), MERIT_PREFERRED,
           {RegFilterMediaType{MEDIATYPE_Audio, GUID_NULL}}, [] { return NewAvDecoder(false); });
  Register(ClsidOf(kVideoRendererClsid), QStringLiteral("Video Renderer"), MERIT_PREFERRED,
           {RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}},
           [] { return NewVideoRendererFilter(kVideoRendererClsid, false, E_FAIL); });
  // The renderer under the class ids of the renderer codes the player asks for;
  // only the player adds them (never chosen by intelligent connection).
  for (const RendererRole& role : kRendererRoles)
    Register(ClsidOf(role.clsid), QString::fromLatin1(role.name), MERIT_DO_NOT_USE,
             {RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}},
             [role] { return NewVideoRendererFilter(role.clsid, role.procAmp, role.notReady); });
  // The uncompressed formats: little-endian PCM and float, and the
  // big-endian ones by the FourCCs MOV files give them, and signed 8-bit.
  std::vector<RegFilterMediaType> raw{{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}};
  for (const char* cc : {"twos", "in24", "in32", "fl32", "fl64", "s8  "})
    raw.push_back({MEDIATYPE_Audio, FourCCGuid(MakeFourCC(cc[0], cc[1], cc[2], cc[3]))});
  Register(CLSID_OrvAudioRenderer, QStringLiteral("Audio Renderer"), MERIT_PREFERRED, raw,
           [] { return NewAudioRendererFilter(); });
  // Only the player adds the tempo filter (never chosen by intelligent connection).
  if (GstElementFactory* f = gst_element_factory_find("scaletempo")) {
    gst_object_unref(f);
    Register(CLSID_KestAudioFilter, QStringLiteral("Kestrune Audio Filter"), MERIT_DO_NOT_USE,
             {RegFilterMediaType{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, [] { return NewAudioTempoFilter(); });
  }
  RegisterSubtitleOverlay();
  RegisterAsfReaderFilter();
  SetGraphBackEndFactory([] { return std::unique_ptr<GraphBackEnd>(new GstBackEnd()); });
  return true;
}

void UninstallGstBackEnd() {
  for (const char* c : {kSplitterClsid, kVideoDecoderClsid, kAudioDecoderClsid, kVideoRendererClsid})
    UnregisterBuiltInFilter(ClsidOf(c));
  for (const RendererRole& role : kRendererRoles) UnregisterBuiltInFilter(ClsidOf(role.clsid));
  UnregisterBuiltInFilter(CLSID_OrvAudioRenderer);
  UnregisterBuiltInFilter(CLSID_KestAudioFilter);
  UnregisterBuiltInFilter(CLSID_OrvSubtitleOverlay);
  UnregisterAsfReaderFilter();
  SetGraphBackEndFactory(nullptr);
}

GstElement* GstGraphPipeline(IFilterGraph* graph) {
  GstBackEnd* backEnd = BackEndOf(graph);
  return backEnd ? static_cast<GstElement*>(backEnd->BackEndInterface(kIidGstPipeline)) : nullptr;
}

void GstGraphReportDuration(IFilterGraph* graph, int64_t duration) {
  if (GstBackEnd* backEnd = BackEndOf(graph)) backEnd->ReportDuration(duration);
}

int LiveGstPipelines() { return gLivePipelines.load(); }
int LiveGstReaderThreads() { return gLiveReaders.load(); }
int GstBlockingStateWaits() { return gBlockingStateWaits.load(); }

}  // namespace orv
