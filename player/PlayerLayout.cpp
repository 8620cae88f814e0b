/*
 * Turns a zoom setting, the video's size and the scroll state into a panel size, a place and
 * scroll positions. ComputeVideoLayout settles the mode first, since the size follows from it,
 * then the centre, and last hands each direction to PlaceOneWay, which either scrolls or centres.
 * Nothing is stored between calls, so a caller keeps its view only by passing in the present
 * positions and ranges.
 */
#include "player/PlayerLayout.h"

#include <algorithm>
#include <cmath>

namespace orv {

bool FitVideoSize(int32_t clientWidth, int32_t clientHeight, int32_t videoWidth, int32_t videoHeight,
                  int32_t* width, int32_t* height) {
  if (width == nullptr || height == nullptr || videoWidth <= 9 || videoHeight <= 9) return false;
  // The smaller ratio wins: 1920 x 1080 in 800 x 600 gives 0.4167 and 0.5556, so the width fills
  // and the height is scaled.
  const float c = static_cast<float>(static_cast<double>(clientWidth) / videoWidth);
  const float d = static_cast<float>(static_cast<double>(clientHeight) / videoHeight);
  if (c > d) {
    *height = clientHeight;
    *width = static_cast<int32_t>(std::trunc(static_cast<double>(videoWidth) * d));
  } else {
    *width = clientWidth;
    *height = static_cast<int32_t>(std::trunc(static_cast<double>(c) * videoHeight));
  }
  return true;
}

bool ScrollCentre(int32_t clientSize, int32_t scrollPosition, int32_t scrollRange, double* centre) {
  if (centre == nullptr || scrollRange <= 0 || clientSize >= scrollRange) return false;
  *centre = static_cast<double>(clientSize / 2 + scrollPosition) / scrollRange;
  return true;
}

namespace {

bool InCentreRange(double v) { return v > 0.0 && v <= 1.0; }

// Scroll position and panel offset of one direction.
void PlaceOneWay(int32_t client, int32_t size, double centre, int32_t* range, int32_t* position, int32_t* offset) {
  *range = size;
  if (client < *range) {
    // Half the client area is taken off so that the centre lands in its middle: client 800, range
    // 1920, centre 0.5 gives 960 - 400 = 560. Centre 1.0 gives 1520, cut to the last position,
    // 1120.
    const double p = std::trunc(*range * centre - client / 2);
    *position = static_cast<int32_t>(std::clamp(p, 0.0, static_cast<double>(*range - client)));
    *offset = 0;
  } else {
    *position = 0;
    *offset = (client - std::min(size, client)) / 2;
  }
}

}  // namespace

VideoLayout ComputeVideoLayout(const VideoLayoutInput& in) {
  VideoLayout out;
  int32_t w = in.videoWidth, h = in.videoHeight;
  int32_t mode = in.zoomPercent;
  if (mode == kZoomFitNoEnlarge) {
    mode = kZoomFit;
    if (in.hasScrollBox && in.clientWidth >= in.videoWidth && in.clientHeight >= in.videoHeight) mode = 100;
  }
  out.mode = mode;
  // Without a scroll box, or when FitVideoSize refuses, the video's own size stays.
  if (mode >= kZoomFitAlt) {
    if (in.hasScrollBox) FitVideoSize(in.clientWidth, in.clientHeight, in.videoWidth, in.videoHeight, &w, &h);
  } else if (in.videoHeight > 10) {
    // Adding 0.5 before truncation rounds to nearest: 50 % of 1081 gives 541.
    w = static_cast<int32_t>(std::trunc(mode * 0.01 * in.videoWidth + 0.5));
    h = static_cast<int32_t>(std::trunc(mode * 0.01 * in.videoHeight + 0.5));
  }

  // Centres: the middle, then what is shown now, then what the caller asks for.
  ScrollCentre(in.clientWidth, in.hPosition, in.hRange, &out.hCentre);
  ScrollCentre(in.clientHeight, in.vPosition, in.vRange, &out.vCentre);
  if (InCentreRange(in.hCentre)) out.hCentre = in.hCentre;
  if (InCentreRange(in.vCentre)) out.vCentre = in.vCentre;

  if (!in.hasScrollBox) {
    out.width = w;
    out.height = h;
    return out;
  }
  // The fix panel makes the scroll range as large as the laid-out video; the
  // panel itself is cut to the client area.
  PlaceOneWay(in.clientWidth, w, out.hCentre, &out.hRange, &out.hPosition, &out.left);
  PlaceOneWay(in.clientHeight, h, out.vCentre, &out.vRange, &out.vPosition, &out.top);
  out.width = std::min(w, in.clientWidth);
  out.height = std::min(h, in.clientHeight);
  return out;
}

}  // namespace orv
