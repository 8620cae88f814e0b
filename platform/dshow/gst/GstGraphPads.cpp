// Pins and caps: how the pins of the back end's filters link their pads, and which decoder element and parser take a stream's caps.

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
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "platform/dshow/gst/SplitterKeyFilter.h"
#include "platform/dshow/gst/SubtitleOverlay.h"
#include "platform/NativePath.h"
#include "platform/SafeFile.h"

namespace orv::gstgraph {

// Whether `pin` belongs to a streaming filter of the base classes (one that
// moves media samples itself), as opposed to a pin of this back end or a
// graph-level pin such as the file source's.
bool IsStreamingPin(IPin* pin) { return pin && !dynamic_cast<GraphPinBase*>(pin); }

// The host of the streaming filter that owns `pin`.
GstFilterHost* ForeignHost(GstBackEnd* backEnd, IPin* pin) {
  if (!backEnd || !IsStreamingPin(pin)) return nullptr;
  IBaseFilter* owner = OwnerFilter(pin);
  if (!owner) return nullptr;
  GstFilterHost* host = backEnd->HostFor(owner);
  owner->Release();
  return host;
}

// Tells the back end of `pin`'s filter that its links change.
// The filter whose input is linked or unlinked is on the path that changes;
// it is marked before the link is made, as data may flow through it at once.
static void MarkLinkChange(GraphPinBase* pin, IPin* peer = nullptr) {
  auto* filter = dynamic_cast<GstFilterBase*>(pin->Filter());
  if (!filter || !filter->BackEnd()) return;
  filter->BackEnd()->MarkOwnChange();
  if (pin->Direction() == PINDIR_INPUT) filter->BackEnd()->MarkPathChange(filter->Bin());
  auto* other = dynamic_cast<GstPin*>(peer);
  auto* downstream = other ? dynamic_cast<GstFilterBase*>(other->Filter()) : nullptr;
  if (pin->Direction() == PINDIR_OUTPUT && downstream) filter->BackEnd()->MarkPathChange(downstream->Bin());
}

HRESULT GstPin::CompleteConnect(IPin* peer) {
  MarkLinkChange(this, peer);
  if (complete) {
    HRESULT hr = complete(peer);
    if (FAILED(hr)) return hr;
  }
  auto* other = dynamic_cast<GstPin*>(peer);
  if (IsStreamingPin(peer)) {
    auto* filter = dynamic_cast<GstFilterBase*>(Filter());
    GstFilterHost* host = ForeignHost(filter ? filter->BackEnd() : nullptr, peer);
    if (!host || !pad_) return VFW_E_CANNOT_CONNECT;
    if (Direction() == PINDIR_OUTPUT) {
      filter->BackEnd()->MarkPathChange(host->Bin());
      HRESULT hr = host->InputConnected(peer, *ConnectedType());
      if (FAILED(hr)) return hr;
      if (gst_pad_link(pad_, host->SinkPad()) != GST_PAD_LINK_OK) {
        host->InputDisconnected();
        return VFW_E_CANNOT_CONNECT;
      }
      toHost_ = host;
      linkedTo_ = host->SinkPad();
    } else {
      if (gst_pad_link(host->SrcPad(), pad_) != GST_PAD_LINK_OK) return VFW_E_CANNOT_CONNECT;
      host->OutputConnected(*ConnectedType());
      fromHost_ = host;
      linkedFrom_ = host->SrcPad();
    }
    return S_OK;
  }
  if (Direction() != PINDIR_OUTPUT) return S_OK;
  if (!other || !pad_ || !other->Pad()) return VFW_E_CANNOT_CONNECT;
  if (gst_pad_link(pad_, other->Pad()) != GST_PAD_LINK_OK) return VFW_E_CANNOT_CONNECT;
  linkedTo_ = other->Pad();
  return S_OK;
}

void GstPin::BreakConnect() {
  MarkLinkChange(this);
  if (broken) broken();
  if (toHost_) toHost_->InputDisconnected();
  if (linkedTo_ && pad_) gst_pad_unlink(pad_, linkedTo_);
  if (linkedFrom_ && pad_) gst_pad_unlink(linkedFrom_, pad_);
  linkedTo_ = linkedFrom_ = nullptr;
  toHost_ = fromHost_ = nullptr;
}

// Whether a stream of type `mt` can play here: raw sound goes to the
// renderer as it is; anything else needs a decoder element that takes it.
bool DecoderTakes(const AM_MEDIA_TYPE& mt) {
  GstCaps* caps = CapsFromMediaType(mt);
  if (!caps) return false;
  bool ok = gst_caps_get_size(caps) > 0 && gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-raw");
  if (!ok) {
    GstElementFactory* f = FindDecoder(caps, mt.majortype == MEDIATYPE_Video);
    ok = f != nullptr;
    if (f) gst_object_unref(f);
  }
  gst_caps_unref(caps);
  return ok;
}

// --- Decoders -------------------------------------------------------------------------------

namespace {

// The picture formats an element's source pads list (none when it does not list them).
std::vector<const GstVideoFormatInfo*> ListedPictureFormats(GstElementFactory* f, bool* listed) {
  std::vector<const GstVideoFormatInfo*> out;
  *listed = false;
  for (const GList* l = gst_element_factory_get_static_pad_templates(f); l; l = l->next) {
    auto* t = static_cast<GstStaticPadTemplate*>(l->data);
    if (t->direction != GST_PAD_SRC) continue;
    GstCaps* caps = gst_static_pad_template_get_caps(t);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
      const GValue* formats = gst_structure_get_value(gst_caps_get_structure(caps, i), "format");
      if (!formats) continue;
      std::vector<const char*> names;
      if (G_VALUE_HOLDS_STRING(formats)) names.push_back(g_value_get_string(formats));
      else if (G_VALUE_HOLDS(formats, gst_value_list_get_type()))
        for (guint k = 0; k < gst_value_list_get_size(formats); ++k)
          if (G_VALUE_HOLDS_STRING(gst_value_list_get_value(formats, k)))
            names.push_back(g_value_get_string(gst_value_list_get_value(formats, k)));
      for (const char* name : names) {
        *listed = true;
        if (const GstVideoFormatInfo* info = gst_video_format_get_info(gst_video_format_from_string(name)))
          out.push_back(info);
      }
    }
    gst_caps_unref(caps);
  }
  return out;
}

// An element that lists its picture formats and all of them are 8-bit 4:2:0.
bool MakesOnly8Bit420(GstElementFactory* f) {
  bool listed = false;
  const std::vector<const GstVideoFormatInfo*> formats = ListedPictureFormats(f, &listed);
  if (!listed) return false;
  for (const GstVideoFormatInfo* info : formats)
    if (GST_VIDEO_FORMAT_INFO_DEPTH(info, 0) > 8 || !GST_VIDEO_FORMAT_INFO_IS_YUV(info) ||
        GST_VIDEO_FORMAT_INFO_W_SUB(info, 1) != 1 || GST_VIDEO_FORMAT_INFO_H_SUB(info, 1) != 1)
      return false;
  return true;
}

}  // namespace

// Whether the pictures a decoder element gives can hold those of `caps`: a
// stream that names a chroma format or sample depth (4:4:4, 10 bits) is not
// given to an element whose pictures are of other formats only (an element
// that makes 8-bit 4:2:0 pictures of such a stream writes past them).
// H.264 and H.265 whose private bytes did not tell the format (no parameter
// sets there, or none readable) may be of any: such a stream is not given to
// an element that makes 8-bit 4:2:0 pictures only, on the guess that it is of
// that format; it goes to a decoder that makes pictures of every format.
bool PicturesHold(GstElementFactory* f, GstCaps* caps) {
  const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  const char* chroma = s ? gst_structure_get_string(s, "chroma-format") : nullptr;
  guint depth = 8;
  if (s) gst_structure_get_uint(s, "bit-depth-luma", &depth);
  const bool unknown = s && !chroma && !gst_structure_has_field(s, "bit-depth-luma") &&
                       (gst_structure_has_name(s, "video/x-h264") || gst_structure_has_name(s, "video/x-h265"));
  if (unknown) return !MakesOnly8Bit420(f);
  if ((!chroma || std::strcmp(chroma, "4:2:0") == 0) && depth <= 8) return true;
  int wSub = 1, hSub = 1;
  if (chroma && std::strcmp(chroma, "4:2:2") == 0) hSub = 0;
  if (chroma && std::strcmp(chroma, "4:4:4") == 0) wSub = hSub = 0;
  const bool gray = chroma && std::strcmp(chroma, "4:0:0") == 0;
  bool listed = false;
  for (const GstVideoFormatInfo* info : ListedPictureFormats(f, &listed)) {
    if (GST_VIDEO_FORMAT_INFO_DEPTH(info, 0) < depth) continue;
    if (gray ? GST_VIDEO_FORMAT_INFO_IS_GRAY(info)
             : GST_VIDEO_FORMAT_INFO_IS_YUV(info) && static_cast<int>(GST_VIDEO_FORMAT_INFO_W_SUB(info, 1)) == wSub &&
                   static_cast<int>(GST_VIDEO_FORMAT_INFO_H_SUB(info, 1)) == hSub)
      return true;
  }
  // An element that does not list its formats is taken at its word.
  return !listed;
}

// The libde265 element, given H.265 in length-prefixed units (behind a
// configuration record, as MP4 and Matroska hold it, or as a parser in front
// of it converts a stream to when it may choose), spins on its streaming
// thread after the end of the stream once a flushing seek follows (a seek, a
// replay, closing the file): the graph never settles, and taking it down
// blocks the window's thread for good. Start-code framing plays, seeks and
// closes normally through it.
static bool TakesStartCodesOnly(GstElementFactory* f) {
  return f && std::strcmp(GST_OBJECT_NAME(f), "libde265dec") == 0;
}

GstCaps* StartCodeFramingFor(GstElementFactory* decoder) {
  if (!TakesStartCodesOnly(decoder)) return nullptr;
  return gst_caps_new_simple("video/x-h265", "stream-format", G_TYPE_STRING, "byte-stream", nullptr);
}

// Whether `f` can be given `caps` without stalling the graph for good: a
// stream behind a configuration record is not given to an element that
// must have start codes; it goes to our decoder instead.
static bool DecoderHostsSafely(GstElementFactory* f, GstCaps* caps) {
  const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  if (!f || !s || !gst_structure_has_name(s, "video/x-h265")) return true;
  if (!TakesStartCodesOnly(f)) return true;
  const char* framing = gst_structure_get_string(s, "stream-format");
  return framing && std::strcmp(framing, "byte-stream") == 0;
}

// The decoder element for `caps`: the named element when `element` is given,
// else the avdec_* element that takes them.
GstElementFactory* FindDecoder(GstCaps* caps, bool video, const QByteArray& element) {
  if (!element.isEmpty()) {
    GstElementFactory* f = gst_element_factory_find(element.constData());
    if (f && (!gst_element_factory_can_sink_all_caps(f, caps) || !PicturesHold(f, caps) ||
              !DecoderHostsSafely(f, caps))) {
      gst_object_unref(f);
      f = nullptr;
    }
    return f;
  }
  GList* all = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | (video ? GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO : GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO),
      GST_RANK_NONE);
  GstElementFactory* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    if (g_str_has_prefix(GST_OBJECT_NAME(f), "avdec_") && gst_element_factory_can_sink_all_caps(f, caps))
      found = GST_ELEMENT_FACTORY(gst_object_ref(f));
  }
  // A format libavcodec is not offered for here (Vorbis, Theora, DVD LPCM):
  // the best ranked decoder element that takes it.
  if (!found) {
    all = g_list_sort(all, gst_plugin_feature_rank_compare_func);
    for (GList* l = all; l && !found; l = l->next) {
      auto* f = GST_ELEMENT_FACTORY(l->data);
      if (gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(f)) >= GST_RANK_MARGINAL &&
          gst_element_factory_can_sink_all_caps(f, caps) && DecoderHostsSafely(f, caps))
        found = GST_ELEMENT_FACTORY(gst_object_ref(f));
    }
  }
  gst_plugin_feature_list_free(all);
  return found;
}

// The sink pad template caps of an element factory (null without one).
GstCaps* SinkTemplateCaps(GstElementFactory* f) {
  for (const GList* l = gst_element_factory_get_static_pad_templates(f); l; l = l->next) {
    auto* t = static_cast<GstStaticPadTemplate*>(l->data);
    if (t->direction == GST_PAD_SINK) return gst_static_pad_template_get_caps(t);
  }
  return nullptr;
}

// A parser that takes `caps` and gives what `decoder` takes: the stream's
// framing differs from what the decoder reads (length-prefixed H.264 for a
// decoder of start codes, a demuxer's unframed stream), and the parser
// converts it, as a GStreamer decode chain does. Null when none does.
GstElementFactory* FindBridgingParser(GstCaps* caps, GstElementFactory* decoder) {
  if (decoder && (!PicturesHold(decoder, caps) || !DecoderHostsSafely(decoder, caps))) return nullptr;
  GstCaps* wanted = decoder ? SinkTemplateCaps(decoder) : nullptr;
  GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_PARSER, GST_RANK_MARGINAL);
  all = g_list_sort(all, gst_plugin_feature_rank_compare_func);
  GstElementFactory* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    if (gst_element_factory_can_sink_all_caps(f, caps) && (!wanted || gst_element_factory_can_src_any_caps(f, wanted)))
      found = GST_ELEMENT_FACTORY(gst_object_ref(f));
  }
  gst_plugin_feature_list_free(all);
  if (wanted) gst_caps_unref(wanted);
  return found;
}

}  // namespace orv::gstgraph

namespace orv {

using namespace gstgraph;

GstPad* GstPinPad(IPin* pin) {
  auto* own = dynamic_cast<GstPin*>(pin);
  return own ? own->Pad() : nullptr;
}

}  // namespace orv
