#pragma once
// Where the picture goes: the size of the video panel for a zoom setting, the
// point of the video kept in the middle of the scroll box, and the panel's
// place and the scroll positions. Pure arithmetic, so that the widget code
// that applies it stays a thin shell and the numbers can be checked alone.

#include <cstdint>

namespace orv {

// Zoom settings besides a percentage.
inline constexpr int32_t kZoomFitNoEnlarge = 9999;  // fit, but 100 % when the video fits
inline constexpr int32_t kZoomFit = 9998;
inline constexpr int32_t kZoomFitAlt = 9997;

// The largest size of the video's proportions inside a client area of
// clientWidth x clientHeight. False (outputs untouched) unless both video
// sizes exceed 9 and both outputs are given. The ratios are rounded to single
// precision before the multiplication, as the fitted sizes always were: a
// 1920 x 1080 video in 800 x 600 gives 800 x 449.
bool FitVideoSize(int32_t clientWidth, int32_t clientHeight, int32_t videoWidth, int32_t videoHeight,
                  int32_t* width, int32_t* height);

// One direction of the scroll centre: the fraction of the scroll range shown
// in the middle of the client area. Left untouched (false) while the client
// area is at least as large as the range (nothing to scroll).
bool ScrollCentre(int32_t clientSize, int32_t scrollPosition, int32_t scrollRange, double* centre);

// What the layout needs to know of the scroll box and the video.
struct VideoLayoutInput {
  int32_t zoomPercent = kZoomFitNoEnlarge;
  int32_t videoWidth = 0, videoHeight = 0;
  bool hasScrollBox = true;
  // The scroll box's client area with both scroll bars hidden.
  int32_t clientWidth = 0, clientHeight = 0;
  // The present scroll state (range 0 = nothing to scroll).
  int32_t hPosition = 0, hRange = 0, vPosition = 0, vRange = 0;
  // The wanted centres; a value outside (0, 1] keeps the present one.
  double hCentre = -1, vCentre = -1;
};

struct VideoLayout {
  int32_t mode = 0;                   // the zoom mode actually used
  int32_t width = 0, height = 0;      // panel size
  int32_t left = 0, top = 0;          // panel place inside the scroll box
  int32_t hRange = 0, vRange = 0;     // scroll ranges set by the fix panel (the laid-out size)
  int32_t hPosition = 0, vPosition = 0;
  double hCentre = 0.5, vCentre = 0.5;
};

// The whole layout: mode, panel size, scroll ranges, scroll positions kept on
// the centre, and the panel's place (centred when it fits).
VideoLayout ComputeVideoLayout(const VideoLayoutInput& in);

}  // namespace orv
