// The video renderer and the video window: the renderer chain, where the
// picture goes inside the video panel, the panel's size and place inside the
// scroll box, colour controls, the video's size and frame rate, and full
// screen through the program's background window.
//
// Our renderer is one Qt-painted picture whose configurations stand in for
// the renderer codes: the enhanced renderer (normalized source rectangles,
// colour controls), the mixing renderers 9 and 7 (pixel rectangles; colour
// controls only in 9) and the plain renderer (no colour controls, no full
// screen through the background window).

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mediainfo/AviChunkProbe.h"
#include "mediainfo/ContainerDetect.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/VideoProcAmp.h"
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "player/PlayerControlMath.h"
#include "player/PlayerLayout.h"
#include "player/PlayerRendererMath.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

struct RendererRow {
  int32_t code;
  const char* clsid;
  const char* graphName;
};
const RendererRow kRenderers[] = {
    {4097, "{70E102B0-5556-11CE-97C0-00AA0055595A}", nullptr},
    {4098, "{CD8743A1-3736-11D0-9E69-00C04FD7C15B}", nullptr},
    {4099, "{6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50}", "Video Renderer"},
    {4103, "{B87BEB7B-8D29-423f-AE4D-6582C10175AC}", "Video Mixing Renderer 7"},
    {4105, "{51B4ABF3-748F-4E3B-A276-C828330E926A}", "Video Mixing Renderer 9"},
    {4112, "{FA10746C-9B63-4B6C-BC49-FC300EA5F256}", "Enhanced Video Renderer"},
    {4128, "{FA10746C-9B63-4B6C-BC49-FC300EA5F256}", "Enhanced Video Renderer CP"},
    {4144, "{E1A8B82A-32CE-4B0D-BE0D-AA68C772E423}", "madVR (Video Renderer)"},
    {4160, "{760A8F35-97E7-479D-AAF5-DA9EFF95D751}", "Haali Video Renderer"},
};

const RendererRow* RendererOf(int32_t code) {
  for (const RendererRow& r : kRenderers)
    if (r.code == code) return &r;
  return nullptr;
}

// Renderer kinds by placement.
constexpr int kKindNone = 0, kKindEvr = 1, kKindVmr = 2, kKindBasic = 3;

const char16_t* Utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

QScrollArea* ScrollAreaOf(QWidget* w) { return qobject_cast<QScrollArea*>(w); }

// The client size of a scroll area as if it had no scroll bars.
QSize ClientWithoutBars(QScrollArea* sa) { return sa->maximumViewportSize(); }

// Scroll range (the whole content) and position of one bar; range 0 when
// nothing scrolls.
int32_t BarRange(const QScrollBar* bar) { return bar->maximum() > 0 ? bar->maximum() + bar->pageStep() : 0; }

// A panel wider or taller than its screen is shrunk to the screen about its
// centre, so a picture laid out in the middle of its area stays there.
void BoundPanelToScreen(QWidget* panel) {
  if (!panel) return;
  QScreen* screen = panel->screen();
  if (!screen) return;
  const QSize s = screen->size();
  const QRect g = panel->geometry();
  const int w = std::min(g.width(), s.width()), h = std::min(g.height(), s.height());
  if (w != g.width() || h != g.height())
    panel->setGeometry(g.x() + (g.width() - w) / 2, g.y() + (g.height() - h) / 2, w, h);
}

// The AvgTimePerFrame of a video connection type, read from its format block
// when the block is long enough for its kind.
bool FrameTimeOfType(const AM_MEDIA_TYPE& mt, int64_t* avg) {
  if (mt.majortype != MEDIATYPE_Video || !mt.pbFormat) return false;
  uint32_t need = 0;
  if (mt.formattype == FORMAT_VideoInfo) need = 88;
  else if (mt.formattype == FORMAT_VideoInfo2) need = 104;
  else if (mt.formattype == FORMAT_MPEGVideo) need = 112;
  else if (mt.formattype == FORMAT_MPEG2Video) need = 136;
  if (need == 0 || mt.cbFormat < need) return false;
  int64_t v = 0;
  std::memcpy(&v, mt.pbFormat + 40, sizeof(v));
  if (v <= 0) return false;
  *avg = v;
  return true;
}

// The frame rate of the first connected video pin of `filter` with a usable
// format block. The graph is built: a pin not connected now never will be.
bool FrameRateOfPins(IBaseFilter* filter, PIN_DIRECTION dir, float* rate) {
  if (!filter) return false;
  PinList pins = FilterPins(filter);
  for (IPin* p : pins) {
    PIN_DIRECTION d;
    if (!PinDirectionOf(p, &d) || d != dir) continue;
    IPin* peer = nullptr;
    const HRESULT hr = p->ConnectedTo(&peer);
    if (FAILED(hr) || !peer) continue;
    peer->Release();
    AM_MEDIA_TYPE mt{};
    if (FAILED(p->ConnectionMediaType(&mt))) continue;
    int64_t avg = 0;
    const bool ok = FrameTimeOfType(mt, &avg);
    FreeMediaType(mt);
    if (ok) {
      *rate = static_cast<float>(1e7 / static_cast<double>(avg));
      return true;
    }
  }
  return false;
}

// The native picture size (and picture aspect, when the format carries one)
// of what the renderer takes in: the size of its connected input. Aspect
// values stay untouched without an aspect in the format.
bool NativeSizeOfRenderer(IBaseFilter* renderer, int32_t* width, int32_t* height, int32_t* aspectX,
                          int32_t* aspectY) {
  if (!renderer) return false;
  PinList pins = FilterPins(renderer);
  for (IPin* p : pins) {
    PIN_DIRECTION d;
    if (!PinDirectionOf(p, &d) || d != PINDIR_INPUT) continue;
    AM_MEDIA_TYPE mt{};
    if (FAILED(p->ConnectionMediaType(&mt))) continue;
    bool ok = false;
    if (mt.majortype == MEDIATYPE_Video && mt.pbFormat) {
      if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        VIDEOINFOHEADER2 v{};
        std::memcpy(&v, mt.pbFormat, sizeof v);
        *width = v.bmiHeader.biWidth;
        *height = std::abs(v.bmiHeader.biHeight);
        if (v.dwPictAspectRatioX > 0 && v.dwPictAspectRatioY > 0 && v.dwPictAspectRatioX <= 0x7FFFFFFF &&
            v.dwPictAspectRatioY <= 0x7FFFFFFF) {
          *aspectX = static_cast<int32_t>(v.dwPictAspectRatioX);
          *aspectY = static_cast<int32_t>(v.dwPictAspectRatioY);
        }
        ok = true;
      } else if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER v{};
        std::memcpy(&v, mt.pbFormat, sizeof v);
        *width = v.bmiHeader.biWidth;
        *height = std::abs(v.bmiHeader.biHeight);
        ok = true;
      }
    }
    FreeMediaType(mt);
    if (ok) return true;
  }
  return false;
}

}  // namespace

// --- Renderer chain --------------------------------------------------------------------

bool SDXMediaPlayClass::TryAddRenderer(const char* clsidText, const QString& name) {
  CLSID clsid{};
  if (!GuidFromString(clsidText, &clsid)) return false;
  IBaseFilter* f = nullptr;
  try {
    if (FAILED(CreateFilterInstance(clsid, &f)) || !f) return false;
    if (FAILED(Graph->AddFilter(f, Utf16(name + QLatin1Char('.'))))) {
      f->Release();
      return false;
    }
  } catch (...) {
    if (f) {
      try {
        f->Release();
      } catch (...) {
      }
    }
    return false;
  }
  VideoRenderer = f;
  return true;
}

void SDXMediaPlayClass::ReleaseRendererInterfaces() {
  if (ProcAmp) {
    try {
      ProcAmp->Release();
    } catch (...) {
    }
    ProcAmp = nullptr;
  }
}

void SDXMediaPlayClass::AddVideoRenderer() {
  if (!Graph || VideoRenderer) return;
  RendererInUse = 4096;
  RendererWanted = MapLegacyRendererCode(RendererWanted);
  const int32_t wanted = RendererWanted;
  // A step that fails after adding its renderer takes it out again.
  auto giveUp = [this] {
    ReleaseRendererInterfaces();
    if (VideoRenderer) {
      try {
        Graph->RemoveFilter(VideoRenderer);
      } catch (...) {
      }
      try {
        VideoRenderer->Release();
      } catch (...) {
      }
      VideoRenderer = nullptr;
    }
  };
  // The outside renderers (4160, 4144) are not installed here; creating them
  // fails and the chain goes on.
  if (wanted == 4160 && TryAddRenderer(RendererOf(4160)->clsid, QString::fromLatin1(RendererOf(4160)->graphName)))
    RendererInUse = 4160;
  if (!VideoRenderer && wanted == 4144 &&
      TryAddRenderer(RendererOf(4144)->clsid, QString::fromLatin1(RendererOf(4144)->graphName)))
    giveUp();  // its settings and display services are required and absent
  auto windowless = [&](int32_t code) -> bool {
    if (!TryAddRenderer(RendererOf(code)->clsid, QString::fromLatin1(RendererOf(code)->graphName))) return false;
    // The enhanced renderer's services are required; the mixing renderer 9
    // fetches its mixer lazily with the colour controls.
    if (code == 4112 || code == 4128) {
      ProcAmp = QueryAs<IVideoProcAmp>(VideoRenderer, IID_IVideoProcAmp);
      if (!ProcAmp) {
        giveUp();
        return false;
      }
    }
    // The presenter configuration: the renderer's statistics, which seeks
    // reset and the fast-rate control reads, are required.
    if (code == 4128) {
      auto* stats = QueryAs<IKestPresenterStats>(VideoRenderer, IID_IKestPresenterStats);
      if (!stats) {
        giveUp();
        return false;
      }
      stats->Release();
    }
    if (VideoPanel) BoundPanelToScreen(VideoPanel);
    RendererInUse = code;
    return true;
  };
  if (!VideoRenderer && wanted > 4127) windowless(4128);
  if (!VideoRenderer && wanted > 4111) windowless(4112);
  if (!VideoRenderer && wanted > 4104) windowless(4105);
  if (!VideoRenderer && wanted > 4102) windowless(4103);
  if (!VideoRenderer && wanted >= 4099 &&
      TryAddRenderer(RendererOf(4099)->clsid, QString::fromLatin1(RendererOf(4099)->graphName)))
    RendererInUse = 4099;
  // 4096, 4097, 4098 or a chain failed to its end: the graph's own choice renders.
}

// Runs once the build has connected what it can: the graph makes each
// connection before its call returns, so a renderer left unconnected then
// stays so, and there is nothing to wait for.
void SDXMediaPlayClass::DropUnconnectedVideoRenderer() {
  if (!VideoRenderer || !Graph) return;
  PinList pins = FilterPins(VideoRenderer);
  bool connected = false;
  for (IPin* p : pins) {
    IPin* peer = nullptr;
    const HRESULT hr = p->ConnectedTo(&peer);
    if (SUCCEEDED(hr) && peer) {
      peer->Release();
      connected = true;
      break;
    }
  }
  pins.clear();
  if (connected) return;
  try {
    Graph->RemoveFilter(VideoRenderer);
  } catch (...) {
  }
  RendererInUse = 4096;
  ReleaseRendererInterfaces();
  try {
    VideoRenderer->Release();
  } catch (...) {
  }
  VideoRenderer = nullptr;
}

QString SDXMediaPlayClass::GetRendererClsid(int32_t code) const {
  if (code < 1) code = VideoRenderer ? RendererInUse : RendererWanted;
  const RendererRow* r = RendererOf(code);
  return r ? QString::fromLatin1(r->clsid) : QString();
}

int32_t SDXMediaPlayClass::RendererKind() const {
  if (!VideoRenderer && !BasicVideo) return kKindNone;
  if (VideoRenderer && (RendererInUse == 4112 || RendererInUse == 4128)) return kKindEvr;
  if (VideoRenderer && (RendererInUse == 4103 || RendererInUse == 4105)) return kKindVmr;
  return kKindBasic;
}

// --- Placement -----------------------------------------------------------------------

void SDXMediaPlayClass::PlaceVideoWindow(QWidget* panel, bool fullScreen) {
  if (!panel) return;
  const int kind = RendererKind();
  if (kind == kKindNone) return;
  QScrollArea* sa = ScrollAreaOf(VideoScrollBox);
  const bool inScrollBox = sa && !fullScreen && sa->widget() && sa->widget()->isAncestorOf(panel);
  bool keep = KeepAspect != 0;
  if (inScrollBox && sa->viewport()->height() < BarRange(sa->verticalScrollBar()) && ZoomPercent >= 600) keep = false;
  BoundPanelToScreen(panel);

  VideoPlacement pl;
  pl.keepAspect = keep;
  pl.destWidth = panel->width();
  pl.destHeight = panel->height();
  if (inScrollBox) {
    // The panel stays in the visible part of the scroll box and shows the
    // part of the picture the scroll position points at.
    const QPoint visible = panel->parentWidget()->mapFrom(sa->viewport(), QPoint(0, 0));
    const QScrollBar* hb = sa->horizontalScrollBar();
    const QScrollBar* vb = sa->verticalScrollBar();
    const int32_t hRange = BarRange(hb), vRange = BarRange(vb);
    const int32_t cw = sa->viewport()->width(), ch = sa->viewport()->height();
    const bool hScroll = cw < hRange, vScroll = ch < vRange;
    if (hScroll) panel->move(visible.x(), panel->y());
    if (vScroll) panel->move(panel->x(), visible.y());
    const double sw = std::max(SourceWidth, 1), shh = std::max(SourceHeight, 1);
    if (kind == kKindEvr) {
      float l = 0, t = 0, r = 1, b = 1;
      if (hScroll) {
        l = static_cast<float>(static_cast<double>(hb->value()) / hRange);
        r = SnapEvrRightEdge(SourceWidth, static_cast<float>(static_cast<double>(cw + hb->value()) / hRange));
      }
      if (vScroll) {
        t = static_cast<float>(static_cast<double>(vb->value()) / vRange);
        b = static_cast<float>(static_cast<double>(ch + vb->value()) / vRange);
      }
      pl.sourceLeft = std::max(0.0f, l);
      pl.sourceTop = std::max(0.0f, t);
      pl.sourceRight = std::min(1.0f, r);
      pl.sourceBottom = std::min(1.0f, b);
    } else {
      int32_t l = 0, t = 0, r = SourceWidth, b = SourceHeight;
      if (hScroll) {
        l = static_cast<int32_t>(std::trunc(static_cast<double>(hb->value()) / hRange * sw));
        r = static_cast<int32_t>(std::trunc(sw * (cw + hb->value()) / hRange));
      }
      if (vScroll) {
        t = static_cast<int32_t>(std::trunc(static_cast<double>(vb->value()) / vRange * shh));
        b = static_cast<int32_t>(std::trunc(shh * (ch + vb->value()) / vRange));
      }
      pl.sourceLeft = std::max(0, l) / sw;
      pl.sourceTop = std::max(0, t) / shh;
      pl.sourceRight = std::min(r, SourceWidth) / sw;
      pl.sourceBottom = std::min(b, SourceHeight) / shh;
    }
  }
  Placement = pl;
  RepaintVideo(sa && sa->isAncestorOf(panel) ? VideoScrollBox.data() : nullptr, panel, false);
}

void SDXMediaPlayClass::RepaintVideo(QWidget* scrollBox, QWidget* panel, bool fromPaint) {
  // Our renderer paints through the panel (PaintVideoFrame): a repaint is the
  // panel's own, with no renderer or presenter to ask.
  if (fromPaint) return;  // the panel is painting already
  if (scrollBox) scrollBox->update();
  if (panel) panel->update();
}

void SDXMediaPlayClass::PaintVideoFrame(QPainter& painter, const QImage& frame) const {
  const QRect dest(Placement.destLeft, Placement.destTop, Placement.destWidth, Placement.destHeight);
  painter.fillRect(dest, Qt::black);
  if (frame.isNull() || dest.isEmpty()) return;
  const QRectF source(Placement.sourceLeft * frame.width(), Placement.sourceTop * frame.height(),
                      (Placement.sourceRight - Placement.sourceLeft) * frame.width(),
                      (Placement.sourceBottom - Placement.sourceTop) * frame.height());
  if (source.width() <= 0 || source.height() <= 0) return;
  QRectF target(dest);
  if (Placement.keepAspect) {
    // The display size carries the picture aspect; the shown part keeps it.
    const double aspect = (source.width() / frame.width() * VideoWidth) / (source.height() / frame.height() * VideoHeight);
    QSizeF s(dest.width(), dest.width() / aspect);
    if (s.height() > dest.height()) s = QSizeF(dest.height() * aspect, dest.height());
    target = QRectF(dest.left() + (dest.width() - s.width()) / 2, dest.top() + (dest.height() - s.height()) / 2,
                    s.width(), s.height());
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, frame, source);
}

void SDXMediaPlayClass::RefreshPicture() {
  switch (StateCode) {
    case 1:
    case 3:
      Play();
      Pause(false);
      break;
    case 2:
    case 4: {
      double pos = 0;
      GetPosition(&pos);
      if (pos >= 1.0) {
        StepBack(kStepFrame, false);
        StepForward(kStepFrame, true);
      } else {
        StepForward(kStepFrame, false);
        StepBack(kStepFrame, true);
      }
      break;
    }
    default:
      break;
  }
}

void SDXMediaPlayClass::SetKeepAspect(int32_t on) {
  KeepAspect = on != 0 ? 1 : 0;
  if (StateCode != 0 && RendererWanted > 4102) PlaceVideoWindow(VideoPanel, false);
}

bool SDXMediaPlayClass::UseLargeVideoMode() {
  if (LargeVideoMode == 0 || LargeVideoMode == 1) return LargeVideoMode == 1;
  static const char* const kSlowDecoders[] = {"{BC4EB321-771F-4E9F-AF67-37C631ECA106}",
                                              "{39F498AF-1A09-4275-B193-673B0BA3D478}",
                                              "{09571A4B-F1FE-4C60-9760-DE6D310C7C31}",
                                              "{212690FB-83E5-4526-8FD7-74478B7939CD}"};
  int32_t mode = 0;
  if (RendererKind() == kKindEvr && (VideoWidth > 800 || VideoHeight > 600)) {
    mode = 1;
    for (const char* c : kSlowDecoders)
      if (VideoDecoderClsidInUse == QLatin1String(c)) mode = 0;
  }
  LargeVideoMode = mode;
  return mode == 1;
}

// --- Colour controls ---------------------------------------------------------------------

void SDXMediaPlayClass::SetColorControls(int32_t brightness, int32_t contrast, int32_t hue, int32_t saturation) {
  Brightness = std::clamp(brightness, 0, 200);
  Contrast = std::clamp(contrast, 0, 200);
  Hue = std::clamp(hue, 0, 200);
  Saturation = std::clamp(saturation, 0, 200);
  ProcAmpState = 0;
  ApplyColorControls();
}

void SDXMediaPlayClass::ApplyColorControls() {
  if (ProcAmpState != 0) return;
  ProcAmpState = 1;
  const int32_t controls[4] = {Brightness, Contrast, Hue, Saturation};
  // Reads the four ranges and sets the readable ones; the answer of the set.
  auto apply = [&](IVideoProcAmp* amp) -> HRESULT {
    float values[4] = {0, 0, 0, 0};
    uint32_t flags = 0;
    for (int i = 0; i < 4; ++i) {
      float lo = 0, hi = 0, def = 0;
      if (FAILED(amp->GetProcAmpRange(1u << i, &lo, &hi, &def))) continue;
      values[i] = ProcAmpValue(controls[i], lo, hi, def);
      flags |= 1u << i;
    }
    return amp->SetProcAmpValues(flags, values);
  };
  const bool evr = VideoRenderer && (RendererInUse == 4112 || RendererInUse == 4128);
  const bool vmr9 = VideoRenderer && RendererInUse == 4105;
  try {
    if (evr && ProcAmp) {
      const HRESULT hr = apply(ProcAmp);
      if (SUCCEEDED(hr)) {
        ProcAmpState = 4;
      } else if (hr == MF_E_TRANSFORM_TYPE_NOT_SET || hr == E_INVALIDARG) {
        ProcAmpState = ++ProcAmpRetries > 16 ? 2 : 0;
      } else {
        ProcAmpState = 3;
      }
    } else if (vmr9) {
      if (!ProcAmp) {
        HRESULT hr = VideoRenderer->QueryInterface(IID_IVideoProcAmp, reinterpret_cast<void**>(&ProcAmp));
        if (FAILED(hr)) ProcAmp = nullptr;
        if (hr == VFW_E_NOT_CONNECTED) ProcAmpState = ++ProcAmpRetries > 16 ? 2 : 0;
        else if (hr == VFW_E_PROCAMP_UNSUPPORTED) ProcAmpState = 2;
        else if (FAILED(hr)) ProcAmpState = 3;
      }
      if (ProcAmp) {
        const HRESULT hr = apply(ProcAmp);
        if (SUCCEEDED(hr)) ProcAmpState = 4;
        else if (hr == VFW_E_NOT_CONNECTED || hr == E_INVALIDARG) ProcAmpState = 0;
        else if (hr == VFW_E_PROCAMP_UNSUPPORTED) ProcAmpState = 2;
        else ProcAmpState = 3;
      }
    } else {
      ProcAmpState = 2;
    }
  } catch (...) {
    ProcAmpState = 3;
  }
  if (ProcAmpState == 4) {
    RepaintVideo(VideoScrollBox, VideoPanel, false);
    if (!evr) RefreshPicture();
  }
  if (OnProcAmpState) OnProcAmpState(this, ProcAmpState);
}

// --- Size and frame rate -------------------------------------------------------------------

HRESULT SDXMediaPlayClass::ReadVideoSize() {
  if (!Graph) return E_FAIL;
  int32_t w = 0, h = 0, ax = 99999, ay = 99999;
  HRESULT hr = E_FAIL;
  if (IBasicVideo2* bv = QueryAs<IBasicVideo2>(Graph, IID_IBasicVideo2)) {
    hr = bv->GetVideoSize(&w, &h);
    if (SUCCEEDED(hr)) {
      int32_t x = 0, y = 0;
      if (SUCCEEDED(bv->GetPreferredAspectRatio(&x, &y))) {
        ax = x;
        ay = y;
      }
    }
    bv->Release();
  }
  // A graph that cannot tell the size: the windowless renderers know the
  // native size of the picture they take in.
  if ((w < 2 || h < 2) && (RendererKind() == kKindEvr || RendererKind() == kKindVmr)) {
    int32_t nw = 0, nh = 0, nx = ax, ny = ay;
    if (NativeSizeOfRenderer(VideoRenderer, &nw, &nh, &nx, &ny)) {
      w = nw;
      h = nh;
      ax = nx;
      ay = ny;
      hr = S_OK;
    }
  }
  SourceWidth = std::max(w, 1);
  SourceHeight = std::max(h, 1);
  const bool aspectKnown = ax != 99999 && ay != 99999 && ax != 0 && ay != 0;
  DisplaySizeForAspect(SourceWidth, SourceHeight, aspectKnown ? ax : 0, aspectKnown ? ay : 0, &VideoWidth,
                       &VideoHeight);
  if (aspectKnown && !VideoTransformFilter) {
    ReduceAspect(&ax, &ay);
    if (OnAspectNotice) OnAspectNotice(this, static_cast<int16_t>(ax), static_cast<int16_t>(ay));
  }
  return hr;
}

HRESULT SDXMediaPlayClass::ReadFrameRate(const QString& fileName) {
  if (!BasicVideo) return E_FAIL;
  double t = 0;
  if (SUCCEEDED(BasicVideo->get_AvgTimePerFrame(&t)) && t > 0.0001) {
    FrameRate = RendererFrameRate = static_cast<float>(1.0 / t);
    FrameDuration = t;
  } else if (IsAviFile(fileName)) {
    float rate = FrameRate;
    GetAviVideoFrameRate(fileName, &rate);
    FrameRate = rate;
    if (FrameRate >= 1) {
      RendererFrameRate = FrameRate;
      FrameDuration = 1.0 / FrameRate;
    }
  }
  HRESULT result = E_FAIL;
  float rate = 0;
  if (FrameRateOfPins(Splitter, PINDIR_OUTPUT, &rate)) {
    FrameRate = RendererFrameRate = rate;
    FrameDuration = 1.0 / rate;
    result = S_OK;
  }
  if (FrameRateOfPins(VideoRenderer, PINDIR_INPUT, &rate)) {
    RendererFrameRate = rate;
    if (FAILED(result)) {
      FrameRate = rate;
      FrameDuration = 1.0 / rate;
      result = S_OK;
    }
  }
  return result;
}

// --- Layout --------------------------------------------------------------------------------

bool SDXMediaPlayClass::FitVideoSize(QWidget* control, QWidget* container, int32_t videoWidth, int32_t videoHeight,
                                     int32_t* width, int32_t* height) {
  if (!control || !container) return false;
  QSize client = container->contentsRect().size();
  if (QScrollArea* sa = ScrollAreaOf(container)) client = ClientWithoutBars(sa);
  return orv::FitVideoSize(client.width(), client.height(), videoWidth, videoHeight, width, height);
}

void SDXMediaPlayClass::GetScrollCentre(double* horizontal, double* vertical) {
  QScrollArea* sa = ScrollAreaOf(VideoScrollBox);
  if (!sa) return;
  const QScrollBar* hb = sa->horizontalScrollBar();
  const QScrollBar* vb = sa->verticalScrollBar();
  if (horizontal) ScrollCentre(sa->viewport()->width(), hb->value(), BarRange(hb), horizontal);
  if (vertical) ScrollCentre(sa->viewport()->height(), vb->value(), BarRange(vb), vertical);
}

void SDXMediaPlayClass::LayoutVideo(double horizontalCentre, double verticalCentre) {
  QScrollArea* sa = ScrollAreaOf(VideoScrollBox);
  // While the full-screen window hosts the panel it lies outside the scroll
  // box, whose layout does not apply to it (and whose coordinates cannot be
  // mapped onto it): a layout asked for then, such as the one a resize of
  // the box queues during the switch, leaves the panel where it is.
  if (sa && VideoPanel && !sa->isAncestorOf(VideoPanel)) return;
  const bool wasInLayout = InLayout;
  InLayout = true;
  VideoLayoutInput in;
  in.zoomPercent = ZoomPercent;
  in.videoWidth = VideoWidth;
  in.videoHeight = VideoHeight;
  in.hasScrollBox = sa != nullptr;
  // The centre shown now, measured on the client area as it is (scroll
  // bars included), unless the caller asks for another.
  double hc = 0.5, vc = 0.5;
  GetScrollCentre(&hc, &vc);
  in.hCentre = horizontalCentre > 0 && horizontalCentre <= 1 ? horizontalCentre : hc;
  in.vCentre = verticalCentre > 0 && verticalCentre <= 1 ? verticalCentre : vc;
  if (sa) {
    const QSize client = ClientWithoutBars(sa);
    in.clientWidth = client.width();
    in.clientHeight = client.height();
    in.hPosition = sa->horizontalScrollBar()->value();
    in.hRange = BarRange(sa->horizontalScrollBar());
    in.vPosition = sa->verticalScrollBar()->value();
    in.vRange = BarRange(sa->verticalScrollBar());
  } else if (VideoPanel && VideoPanel->parentWidget()) {
    const QSize client = VideoPanel->parentWidget()->contentsRect().size();
    in.clientWidth = client.width();
    in.clientHeight = client.height();
  }
  const VideoLayout out = ComputeVideoLayout(in);

  // Where the decoder goes wrong under a re-layout of a running graph, the
  // layout happens once the graph has paused (bounded: a graph that does
  // not settle is laid out all the same).
  bool paused = false;
  if (PauseAroundLayout && IsPlaying()) {
    Pause(false);
    WaitFor([this] { return GraphStateSettled(); }, 100);
    paused = true;
  }
  if (QWidget* panel = VideoPanel) {
    panel->hide();
    QWidget* content = ScrollFixPanel ? ScrollFixPanel.data() : (sa ? sa->widget() : nullptr);
    if (sa && content) {
      // The player places the panel itself: the content no longer follows the
      // viewport and the panel leaves any layout of its parent.
      sa->setWidgetResizable(false);
      if (QWidget* parent = panel->parentWidget())
        if (QLayout* l = parent->layout()) l->removeWidget(panel);
      // The content is as large as the laid-out video, so the scroll ranges
      // are the video's size.
      const QSize view = sa->viewport()->size();
      const int cw = out.hRange > in.clientWidth ? out.hRange : view.width();
      const int ch = out.vRange > in.clientHeight ? out.vRange : view.height();
      content->resize(std::max(cw, 1), std::max(ch, 1));
      // The scroll bars appear or go with the new range; the client area is
      // what is left of the viewport then.
      // (The scroll area shows or hides them through a queued call.)
      QCoreApplication::sendPostedEvents(sa, QEvent::MetaCall);
      QCoreApplication::sendPostedEvents(sa, QEvent::LayoutRequest);
      const int vw = sa->viewport()->width(), vh = sa->viewport()->height();
      const bool hScroll = vw < out.hRange, vScroll = vh < out.vRange;
      if (hScroll) sa->horizontalScrollBar()->setValue(std::max(0, static_cast<int>(std::trunc(out.hRange * out.hCentre - vw / 2))));
      if (vScroll) sa->verticalScrollBar()->setValue(std::max(0, static_cast<int>(std::trunc(out.vRange * out.vCentre - vh / 2))));
      const int width = std::min(out.width, vw), height = std::min(out.height, vh);
      const QPoint visible = panel->parentWidget() ? panel->parentWidget()->mapFrom(sa->viewport(), QPoint(0, 0))
                                                   : QPoint(0, 0);
      panel->setGeometry(hScroll ? visible.x() : (vw - width) / 2, vScroll ? visible.y() : (vh - height) / 2, width,
                         height);
    } else {
      const QSize client(in.clientWidth, in.clientHeight);
      panel->setGeometry((client.width() - out.width) / 2, (client.height() - out.height) / 2, out.width, out.height);
    }
    panel->show();
  }
  if (paused) Play();
  UpdateZoomLabel();
  PlaceVideoWindow(VideoPanel, false);
  InLayout = wasInLayout;
}

// --- Full screen ---------------------------------------------------------------------------

bool SDXMediaPlayClass::IsRendererFullScreen() {
  if (!VideoRenderer) return false;
  return FullScreenWin && FullScreenWin->IsShown();
}

void SDXMediaPlayClass::SetRendererFullScreen(bool on) {
  if (!VideoRenderer || IsRendererFullScreen() == on) return;
  if (RendererInUse != 4103 && RendererInUse != 4105 && RendererInUse != 4112 && RendererInUse != 4128) return;
  if (!FullScreenWin) {
    if (!CreateFullScreenWindow) return;
    FullScreenWin = CreateFullScreenWindow();
    if (!FullScreenWin) return;
    FullScreenWin->SetKeyTarget(VideoPanel);
    FullScreenWin->SetForceForegroundOnce(true);
  }
  QWidget* panel = VideoPanel;
  if (on) {
    FullScreenWin->ShowAndUpdate();
    FullScreenWin->ForceForeground();
    if (ZoomPercent < kZoomFitAlt) PlaceVideoWindow(panel, true);
    FullScreenWin->TakeVideoPanel(panel, VideoWidth, VideoHeight, KeepAspect != 0 && RendererInUse != 4128);
    PlaceVideoWindow(panel, true);
    FullScreenWin->StartFullScreen(SeekBar.data());
  } else {
    FullScreenWin->ReturnVideoPanel(panel, VideoScrollBox);
    PlaceVideoWindow(panel, false);
    FullScreenWin->StopFullScreen();
    FullScreenWin->Close();
  }
}

bool SDXMediaPlayClass::IsFullScreen() { return IsRendererFullScreen(); }

void SDXMediaPlayClass::SetFullScreen(bool on) {
  FullScreenWanted = on;
  SetRendererFullScreen(on);
}

}  // namespace orv
