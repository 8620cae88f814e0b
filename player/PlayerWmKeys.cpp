// Windows Media key samples: a synchronous reader kept open beside the graph
// for ASF files tells where a seek lands, so that a start position can be
// moved back onto a decodable sample and the keyframe steps know how far on
// a seek really goes.

#include <algorithm>
#include <cmath>

#include "player/PlayerControlMath.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

void SDXMediaPlayClass::OpenWmSyncReader(const QString& fileName) {
  WmSyncReader = std::make_unique<WmKeyReader>();
  WmVideoStream = WmSyncReader->Open(fileName);
  if (!WmVideoStream) WmSyncReader.reset();
}

int64_t SDXMediaPlayClass::WmKeySampleTime(int64_t ms) const {
  if (!IsAsf || !WmSyncReader || !WmVideoStream) return -1;
  return WmSyncReader->SampleTimeFrom(ms);
}

void SDXMediaPlayClass::AdjustToWmvKeyframe(double* seconds) const {
  if (!seconds || !IsAsf || !IsPlaying() || !WmSyncReader || !WmVideoStream) return;
  const int64_t a = static_cast<int64_t>(std::clamp(std::trunc(*seconds * 1000), 0.0, 9.0e15));
  int64_t k = WmKeySampleTime(a);
  if (k < 0) return;
  if (!UsesAsfReader && a < k + 1000) {
    k = WmKeySampleTime(std::max<int64_t>(a - 1000, 0));
    if (k < 0) return;
  }
  k += WmvKeyAllowanceMs(VideoWidth, VideoHeight, FrameRate);
  if (k < a) *seconds = static_cast<double>(k) / 1000;
}

int64_t SDXMediaPlayClass::NextWmvKeyPosition(int64_t ms) const {
  if (!IsAsf) return ms;
  if (!UsesAsfReader) return ms + 1000;
  if (!WmSyncReader) return ms + 16;
  for (int64_t step : {50, 100, 200, 500, 1000, 1500}) {
    const int64_t k = WmKeySampleTime(ms + step);
    if (k < 0) return ms + 1000;
    if (k >= ms - 99) return ms + step;
  }
  return ms + 2000;
}

}  // namespace orv
