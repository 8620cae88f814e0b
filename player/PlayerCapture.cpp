// Frame capture: the picture the renderer shows, handed to the owner as a
// packed bitmap (the clip thumbnails), and the graph test that goes with it.

#include <QImage>
#include <QThread>
#include <algorithm>

#include "foundation/TimeFuncs.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/RendererFrame.h"
#include "player/FrameCapture.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

bool SDXMediaPlayClass::GetCurrentImage(uint8_t** image, int32_t* size, int32_t* tryMs, int32_t* totalMs) {
  uint8_t* unused = nullptr;
  int32_t unusedSize = 0, unusedTry = 0, unusedTotal = 0;
  if (!image) image = &unused;
  if (!size) size = &unusedSize;
  if (!tryMs) tryMs = &unusedTry;
  if (!totalMs) totalMs = &unusedTotal;
  *image = nullptr;
  *size = 0;
  *tryMs = *totalMs = 10000;
  IRendererFrame* renderer = VideoRenderer ? QueryAs<IRendererFrame>(VideoRenderer, IID_IRendererFrame) : nullptr;
  if (!renderer) return false;
  Pause(false);
  // A renderer that is paused but has not received its picture yet is asked
  // again, for at most CaptureTimeoutMs; any other failure ends the capture.
  auto stamp = [this] { return CaptureClock ? CaptureClock() : TimerStamp(); };
  const uint32_t first = stamp();
  uint32_t attempt = first;
  QImage frame;
  HRESULT hr = E_FAIL;
  for (;;) {
    attempt = stamp();
    try {
      hr = renderer->GetCurrentFrame(&frame);
    } catch (...) {
      hr = E_FAIL;
    }
    if (hr != VFW_E_NOT_PAUSED && hr != E_UNEXPECTED) break;
    if (TimeDiff(first, stamp()) > static_cast<uint32_t>(std::max(CaptureTimeoutMs, 0))) break;
    QThread::msleep(10);
    QThread::yieldCurrentThread();
  }
  try {
    renderer->Release();
  } catch (...) {
  }
  if (FAILED(hr) || !PackDibFromImage(frame, image, size)) {
    FreeImage(image);
    *size = 0;
    return false;
  }
  const uint32_t done = stamp();
  *tryMs = static_cast<int32_t>(TimeDiff(attempt, done));
  *totalMs = static_cast<int32_t>(TimeDiff(first, done));
  return true;
}

void SDXMediaPlayClass::FreeImage(uint8_t** image) { orv::FreeImage(image); }

bool SDXMediaPlayClass::HasMpeg2Demultiplexer() {
  if (!Graph) return false;
  IEnumFilters* e = nullptr;
  try {
    if (FAILED(Graph->EnumFilters(&e)) || !e) return false;
  } catch (...) {
    return false;
  }
  bool found = false;
  IBaseFilter* f = nullptr;
  uint32_t got = 0;
  while (!found && e->Next(1, &f, &got) == S_OK && got == 1 && f) {
    FILTER_INFO info{};
    if (SUCCEEDED(f->QueryFilterInfo(&info))) {
      if (info.pGraph) info.pGraph->Release();
      info.achName[kMaxFilterName - 1] = 0;
      const QString name = QString::fromUtf16(info.achName).trimmed().toLower();
      found = name.contains(QLatin1String("mpeg-2 demultiplexer"));
    }
    try {
      f->Release();
    } catch (...) {
    }
    f = nullptr;
  }
  try {
    e->Release();
  } catch (...) {
  }
  return found;
}

}  // namespace orv
