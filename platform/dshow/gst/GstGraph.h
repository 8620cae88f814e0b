#pragma once
// The GStreamer back end of the DirectShow layer. Each graph runs one
// pipeline; its filters are bins in that pipeline and their pins ghost pads:
//   - the splitter (the LAV Splitter's role) reads the file with libavformat
//     (a "file:" URL, regular files only) and exposes one output pin per
//     stream as soon as its input is connected, with key flags and seeking;
//   - the video and audio decoders (the LAV decoders' roles) host the avdec_*
//     element that takes the stream;
//   - the video renderer hands decoded pictures to the program through a frame
//     store (appsink); the audio renderer plays on a chosen output device, on
//     the default output, or into a clocked fakesink where the system has no
//     sound device.
// Bus messages reach the graph's event queue (end of stream, errors), which
// posts the graph-notify message to the user-interface thread.

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Com.h"

namespace orv {

class IBaseFilter;
}  // namespace orv

typedef struct _GstElement GstElement;

namespace orv {

// Starts GStreamer's initialisation (reading or building its plugin
// registry) on a thread of its own and returns at once; a second call does
// nothing. A program calls it first thing, so that the registry is read while
// its window is built.
void StartGstInit();
// Whether that initialisation has finished (starts it when it has not begun).
bool GstInitFinished();
// Initialises GStreamer once (waiting for StartGstInit's run), registers the
// built-in filters and makes every new graph a GStreamer one. False when
// GStreamer cannot be initialised.
bool InstallGstBackEnd();
// Takes the built-in filters out of the registry again.
void UninstallGstBackEnd();

// Class ids of the filters the back end adds under roles of its own.
inline constexpr CLSID CLSID_OrvAudioRenderer{0x3A1C5E70, 0x5B2D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x6D, 0x71, 0xA4, 0x0E, 0x31}};

// The sound server's outputs (the device monitor's audio sinks) in the
// monitor's order, each with the audio renderer that plays on it. Empty where
// no sound server or playback device exists.
struct GstAudioOutput {
  QString name;
  std::function<HRESULT(IBaseFilter**)> create;
};
std::vector<GstAudioOutput> ListGstAudioOutputs();
// An audio renderer of this back end that plays on the element `makeSink`
// makes (a floating reference, taken over); E_FAIL when it makes none.
HRESULT CreateGstAudioRenderer(const std::function<GstElement*()>& makeSink, IBaseFilter** out);

// The pictures a video renderer of this back end took: how many (the
// prerolled picture of a paused seek or step counts too, so the count moves
// whenever the shown picture changes), and the last one (null image before
// the first). False when `renderer` is none of ours.
bool GstVideoRendererFrames(IBaseFilter* renderer, int64_t* count, QImage* last);
// Has a video renderer of this back end call `notify` on its streaming
// thread right after each picture it takes is stored (so right after the
// count of GstVideoRendererFrames moves); an empty function stops the calls.
// When this returns, the function set before is neither running nor called
// again. `notify` must not wait for the thread that sets it. False when
// `renderer` is none of ours.
bool GstVideoRendererSetFrameNotify(IBaseFilter* renderer, std::function<void()> notify);

// The sound an audio renderer of this back end was handed last: the samples
// of its first channel (as -1..1) and the sample rate. False when `renderer`
// is none of ours or has had no sound yet.
bool GstAudioRendererSamples(IBaseFilter* renderer, std::vector<float>* samples, int* rate);
// How many buffers of sound an audio renderer of this back end was handed.
// False when `renderer` is none of ours.
bool GstAudioRendererBuffers(IBaseFilter* renderer, int64_t* count);

// One video packet the splitter read: its time (microseconds, the lowest
// int64 when it has none), key flag after the read loop's recheck, and
// whether key-only delivery held it back (emptied or turned into a gap), and
// how many seeks the splitter had taken when it read the packet.
struct GstDelivery {
  int stream = 0;
  int64_t timeUs = 0;
  bool key = false;
  bool held = false;
  uint64_t seeks = 0;
};
// The video packets our splitter read since it opened (or since the last
// clear), in order; false when `splitter` is not ours. The H.264 pictures
// that nothing refers to and that lie before a seek's target are left out
// (they are not delivered).
bool GstSplitterDeliveries(IBaseFilter* splitter, std::vector<GstDelivery>* out, bool clear);

// A filter of this back end that runs the GStreamer element `element` (a
// demuxer for a splitter, a decoder element for a decoder) under the class id
// `clsid`. Null when GStreamer has no such element.
enum class GstElementRole { Splitter, VideoDecoder, AudioDecoder };
IBaseFilter* CreateGstElementFilter(const CLSID& clsid, const QString& element, GstElementRole role);

// How many pipelines and reader threads exist now (for leak checks).
int LiveGstPipelines();
int LiveGstReaderThreads();
// How many state queries so far were allowed to wait for the graph to settle
// (a timeout other than 0): calls that must return at once make none.
int GstBlockingStateWaits();

}  // namespace orv
