/*
 * Rotates, flips, mirrors and crops video frames inside a DirectShow transform filter while
 * keeping their colour format. The setters store what the host asked for, and ResolveOrientation
 * folds it into either a transpose kind or a pair of row reversal and mirroring. During connection
 * GetMediaType derives the output type from the input type, CompareTypes vets a pair of types, and
 * DecideBufferSize makes sure the plane layouts used by the frame path exist. A change of
 * transposition or aspect mode raises a pending flag that makes Transform refuse frames;
 * ApplyFormatChange then reconnects the output pin, and the flag drops once DecideBufferSize
 * succeeds again.
 */
#include "videofilter/KestVideoFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "videofilter/FrameTransform.h"

namespace orv {
namespace {

// Where the headers of a video format block lie. The common video header
// (rcSource, rcTarget, dwBitRate, dwBitErrorRate, AvgTimePerFrame) is the
// first 48 bytes of both VIDEOINFOHEADER and VIDEOINFOHEADER2.
constexpr uint32_t kVideoHeaderBytes = 48;
// rcSource and rcTarget, two RECTs of 16 bytes each.
constexpr uint32_t kRectBytes = 32;

// What LocateHeaders found in a format block. `block` points into the media type and is valid only
// as long as that type keeps its format buffer; `bih` is a copy and keeps its values even when the
// block is overwritten later, which ApplyFormatChange relies on.
struct VideoHeaders {
  const uint8_t* block = nullptr;
  bool vih2 = false;
  BITMAPINFOHEADER bih{};
};

// Returns false for any other format type or a block that fails the size check, and then leaves *h
// as it was. MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so both share one bitmap header offset
// and both count as vih2.
bool LocateHeaders(const AM_MEDIA_TYPE& mt, VideoHeaders* h) {
  uint32_t bihOffset = 0;
  if (FormatBlock(mt, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER))) {
    bihOffset = offsetof(VIDEOINFOHEADER, bmiHeader);
    h->vih2 = false;
  } else if (FormatBlock(mt, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)) ||
             FormatBlock(mt, FORMAT_MPEG2Video, sizeof(MPEG2VIDEOINFO))) {
    bihOffset = offsetof(VIDEOINFOHEADER2, bmiHeader);
    h->vih2 = true;
  } else {
    return false;
  }
  h->block = mt.pbFormat;
  std::memcpy(&h->bih, mt.pbFormat + bihOffset, sizeof(BITMAPINFOHEADER));
  return true;
}

// The copy through memcpy avoids any alignment or aliasing demand on the raw format bytes.
uint32_t ReadU32(const uint8_t* p, size_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
void WriteU32(uint8_t* p, size_t offset, uint32_t v) { std::memcpy(p + offset, &v, 4); }

// Negating INT32_MIN overflows, so it is clamped to INT32_MAX; heights come from outside and carry
// a sign for the row direction.
int32_t Abs32(int32_t v) { return v == INT32_MIN ? INT32_MAX : std::abs(v); }

// The steps of CheckTransform that compare the two types.
HRESULT CompareTypes(const CMediaType& in, const CMediaType& out, bool transpose, VideoHeaders* inH,
                     VideoHeaders* outH) {
  // The plane routines move units without converting them, so both sides must have the same
  // subtype.
  if (in.subtype != out.subtype) return E_FAIL;
  if (!LocateHeaders(in, inH) || !LocateHeaders(out, outH)) return E_FAIL;
  const BITMAPINFOHEADER& i = inH->bih;
  const BITMAPINFOHEADER& o = outH->bih;
  // The input may be smaller than the output but not larger, except that 1088 rows may go into
  // 1080. Heights are compared by magnitude because their sign only gives the row direction.
  const int32_t inH_ = Abs32(i.biHeight);
  if (!transpose) {
    if (i.biWidth > o.biWidth) return E_FAIL;
    if (!((inH_ == 1088 && Abs32(o.biHeight) == 1080) || inH_ <= Abs32(o.biHeight))) return E_FAIL;
  } else {
    // With transposition the input width is held against the output height and the input height
    // against the output width: 1920 x 1088 passes into 1080 x 1920.
    if (i.biWidth > Abs32(o.biHeight)) return E_FAIL;
    if (!((inH_ == 1088 && o.biWidth == 1080) || inH_ <= o.biWidth)) return E_FAIL;
  }
  return S_OK;
}

// Indexed by the aspect-ratio mode. Row 0 only keeps the index aligned, as ApplyAspectMode skips
// mode 0.
const uint32_t kAspectTable[10][2] = {{0, 0},  {1, 1},  {5, 4},  {4, 3}, {3, 2},
                                      {16, 10}, {16, 9}, {21, 9}, {3, 4}, {9, 16}};

}  // namespace

// --- Pins ---------------------------------------------------------------------------

CKestVideoInputPin::CKestVideoInputPin(CKestVideoFilter* filter, HRESULT* result, const char16_t* name)
    : CTransformInputPin(filter, result, name) {}
CKestVideoInputPin::~CKestVideoInputPin() = default;

CKestVideoOutputPin::CKestVideoOutputPin(CKestVideoFilter* filter, HRESULT* result, const char16_t* name)
    : CTransformOutputPin(filter, result, name) {}
CKestVideoOutputPin::~CKestVideoOutputPin() = default;

// --- Object -------------------------------------------------------------------------

CUnknown* CKestVideoFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
  // The constructor reads and writes *result unconditionally, so a caller that passes null still
  // needs a real variable behind it.
  HRESULT local = S_OK;
  auto* f = new (std::nothrow) CKestVideoFilter(outer, result ? result : &local);
  if (!f && result) *result = E_OUTOFMEMORY;
  return f;
}

CKestVideoFilter::CKestVideoFilter(IUnknown* outer, HRESULT* result)
    : CTransformFilter(outer, CLSID_KestVideoFilter), config_(this) {
  CAutoLock lock(filterLock_);
  // *result must hold a value on entry: a failure already in it skips both pins. A pin is stored
  // in its member only after its own constructor has succeeded, so a failed construction leaves
  // the member without a half-built pin.
  if (SUCCEEDED(*result)) {
    auto* out = new (std::nothrow) CKestVideoOutputPin(this, result, u"Out");
    if (!out) {
      *result = E_OUTOFMEMORY;
    } else if (FAILED(*result)) {
      delete out;
    } else {
      output_ = out;
    }
  }
  // Tests the outcome of the output pin too, so no input pin is made after that one failed.
  if (SUCCEEDED(*result)) {
    auto* in = new (std::nothrow) CKestVideoInputPin(this, result, u"In");
    if (!in) {
      *result = E_OUTOFMEMORY;
    } else if (FAILED(*result)) {
      delete in;
    } else {
      input_ = in;
    }
  }
}

CKestVideoFilter::~CKestVideoFilter() = default;

// Both configuration ids lead to the same embedded object, because IKestVideoConfig2 extends
// IKestVideoConfig. That object forwards its reference counting to the filter's owner, so it lives
// exactly as long as the filter does.
HRESULT CKestVideoFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IKestVideoConfig || iid == IID_IKestVideoConfig2)
    return GetInterface(static_cast<IKestVideoConfig2*>(&config_), out);
  return CTransformFilter::NonDelegatingQueryInterface(iid, out);
}

// --- Configuration ------------------------------------------------------------------

HRESULT CKestVideoFilter::SetNotifyWindow(HWND window) {
  notifyWindow_ = window;
  return S_OK;
}

HRESULT CKestVideoFilter::IsFormatChangePending() { return formatChangePending_ ? S_OK : E_FAIL; }

HRESULT CKestVideoFilter::IsConnected() {
  return (input_ && output_ && input_->IsConnected() && output_->IsConnected()) ? S_OK : E_FAIL;
}

HRESULT CKestVideoFilter::SetInputFormats(DWORD mask) {
  inputFormatMask_ = mask;
  return S_OK;
}

HRESULT CKestVideoFilter::GetInputFormats(DWORD* mask) {
  if (!mask) return E_POINTER;
  *mask = inputFormatMask_;
  return S_OK;
}

HRESULT CKestVideoFilter::GetOutputFormat(DWORD* format) {
  if (!format) return E_POINTER;
  *format = 0;
  // The layout's subtype means something only while both pins are connected; on failure the caller
  // sees format 0.
  if (IsConnected() != S_OK) return E_FAIL;
  const GUID& s = outLayout_.subtype;
  if (s == MEDIASUBTYPE_NV12)
    *format = kVfFormatNv12;
  else if (s == MEDIASUBTYPE_YV12)
    *format = kVfFormatYv12;
  else if (s == MEDIASUBTYPE_YUY2)
    *format = kVfFormatYuy2;
  else if (IsRgbSubtype(s))
    *format = kVfFormatRgb;
  else
    return E_FAIL;
  return S_OK;
}

HRESULT CKestVideoFilter::IsRotateModeSet() { return rotateModeSet_ ? S_OK : E_FAIL; }

HRESULT CKestVideoFilter::SetRotateMode(uint32_t mode) {
  if (mode > 3) return E_INVALIDARG;
  rotateMode_ = mode;
  rotateModeSet_ = true;
  // Flip and mirror give way to the rotate mode; ResolveOrientation must run after the fields are
  // stored since it reads them back.
  flip_ = false;
  mirror_ = false;
  ResolveOrientation();
  return S_OK;
}

HRESULT CKestVideoFilter::GetRotateMode(uint32_t* mode) {
  if (!mode) return E_POINTER;
  *mode = rotateMode_;
  return S_OK;
}

HRESULT CKestVideoFilter::SetFlipMirror(BOOL flip, BOOL mirror) {
  // Only the switch is turned off. rotateMode_ keeps its number, so GetRotateMode still reports
  // the last mode while IsRotateModeSet says E_FAIL.
  rotateModeSet_ = false;
  flip_ = flip != 0;
  mirror_ = mirror != 0;
  ResolveOrientation();
  return S_OK;
}

HRESULT CKestVideoFilter::GetFlipMirror(BOOL* flip, BOOL* mirror) {
  if (!flip || !mirror) return E_POINTER;
  *flip = flip_ ? 1 : 0;
  *mirror = mirror_ ? 1 : 0;
  return S_OK;
}

HRESULT CKestVideoFilter::SetAspectRatioMode(uint32_t mode) {
  if (mode > 9) return E_INVALIDARG;
  // Setting the current mode again costs no renegotiation. Going from 0 to 4 and back to 0 still
  // leaves the flag up, since only NotifyHost lowers it.
  if (mode != aspectRatioMode_) formatChangePending_ = true;
  aspectRatioMode_ = mode;
  return S_OK;
}

HRESULT CKestVideoFilter::SetRotation(int32_t degrees) {
  if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) return E_INVALIDARG;
  rotation_ = degrees;
  ResolveOrientation();
  return S_OK;
}

HRESULT CKestVideoFilter::GetRotation(int32_t* degrees) {
  if (!degrees) return E_POINTER;
  *degrees = rotation_;
  return S_OK;
}

// The clockwise rotation followed by the rotate mode, or by flip and mirror,
// expressed as a transpose kind or as row reversal and mirroring.
void CKestVideoFilter::ResolveOrientation() {
  // Kept to detect a switch between transposed and upright output at the end.
  const bool before = transpose_;
  const int32_t r = rotation_;
  const bool m = rotateModeSet_;
  const uint32_t k = rotateMode_;
  // Flip alone gives 2, mirror alone 1, both 3.
  const int fm = (flip_ ? 2 : 0) | (mirror_ ? 1 : 0);  // index by (flip, mirror)
  bool t = false, rev = false, mir = false;
  int32_t kind = transposeKind_;
  if (r == 0) {
    if (m) {
      t = true, kind = static_cast<int32_t>(k);
    } else {
      kind = static_cast<int32_t>(k), rev = flip_, mir = mirror_;
    }
  } else if (r == 90) {
    if (m) {
      // A quarter turn followed by a transposition cancels the exchange of rows and columns, so
      // only reversal and mirroring remain. Mode 2 undoes the 90 degree turn completely, hence
      // false in both tables.
      static const bool revs[4] = {true, true, false, false}, mirs[4] = {false, true, false, true};
      rev = revs[k], mir = mirs[k];
    } else {
      // Kind 1 is the plain clockwise quarter turn: source rows are read from the last one
      // backwards. Mirroring toggles bit 0 of the kind and flipping toggles bit 1, so 90 degrees
      // with flip gives index 2 and kind 3.
      static const int32_t kinds[4] = {1, 0, 3, 2};
      t = true, kind = kinds[fm];
    }
  } else if (r == 180) {
    if (m) {
      // A half turn toggles both bits of the kind, and 3 - k does that: mode 1 becomes kind 2.
      t = true, kind = 3 - static_cast<int32_t>(k);
    } else {
      // A half turn is reversal plus mirroring, so each request cancels its own half. Flip and
      // mirror together (index 3) leave the picture unchanged.
      static const bool revs[4] = {true, true, false, false}, mirs[4] = {true, false, true, false};
      rev = revs[fm], mir = mirs[fm];
    }
  } else {  // 270
    if (m) {
      static const bool revs[4] = {false, false, true, true}, mirs[4] = {true, false, true, false};
      rev = revs[k], mir = mirs[k];
    } else {
      // The 90 degree case with the start at kind 2, which writes destination rows backwards;
      // mirror alone makes it 3.
      static const int32_t kinds[4] = {2, 3, 0, 1};
      t = true, kind = kinds[fm];
    }
  }
  transposeKind_ = kind;
  reverseRows_ = rev;
  mirrorRows_ = mir;
  transpose_ = t;
  // Only a change of transposition alters the output's shape and needs a new type. Going from 0 to
  // 180 degrees, or from 90 to 270, takes effect on the following frames without reconnecting.
  if (t != before) formatChangePending_ = true;
}

void CKestVideoFilter::ApplyAspectMode(uint32_t* x, uint32_t* y) const {
  const uint32_t mode = aspectRatioMode_;
  if (mode != 0 && mode <= 9) {
    *x = kAspectTable[mode][0];
    *y = kAspectTable[mode][1];
  }
  // The swap comes after the mode's ratio is filled in, so it turns a forced ratio as well: mode 6
  // with transposition yields 9:16. Mode 0 keeps the ratio passed in.
  if (transpose_) std::swap(*x, *y);
}

void CKestVideoFilter::ReduceAspect(uint32_t* x, uint32_t* y) {
  // With 0:0 every divisor would fit and the loop would never end.
  if (*x == 0 || *y == 0) return;
  for (uint32_t d = 10; d >= 2;) {
    if (*x % d == 0 && *y % d == 0) {
      *x /= d, *y /= d;
      // Starts over after each hit because the same divisor may fit again. 1920:1080 goes to
      // 192:108 by 10, to 32:18 by 6 and to 16:9 by 2.
      d = 10;
    } else {
      --d;
    }
  }
}

// --- Media-type negotiation -----------------------------------------------------------

HRESULT CKestVideoFilter::CheckInputType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  const uint32_t bit = FormatBitOfSubtype(mt->subtype);
  // The mask starts at 15, which admits all four format bits; bit 0 means a subtype outside them.
  // A refused format gives E_FAIL, an unusable format block E_INVALIDARG.
  if (mt->majortype != MEDIATYPE_Video || bit == 0 || (inputFormatMask_ & bit) == 0) return E_FAIL;
  VideoHeaders h;
  return LocateHeaders(*mt, &h) ? S_OK : E_INVALIDARG;
}

void CKestVideoFilter::ShapeOutputHeader(uint8_t* outBlock, bool outIsVih2, const uint8_t* inBlock,
                                         const BITMAPINFOHEADER& inBih) {
  // Everything is worked out on a copy, as the input block must stay as connected.
  BITMAPINFOHEADER b = inBih;
  bool cropped = false;
  // The crop must precede the transposition, which exchanges the sides: 1920 x 1088 becomes 1920 x
  // 1080 and then 1080 x 1920. The sign of the height survives the crop.
  if (crop1088_ && b.biWidth == 1920 && Abs32(b.biHeight) == 1088) {
    b.biHeight = b.biHeight < 0 ? -1080 : 1080;
    cropped = true;
  }
  if (transpose_) {
    const int32_t oldWidth = Abs32(b.biWidth);
    b.biWidth = Abs32(b.biHeight);
    // Room for the alignment bytes at the ends of the turned picture's rows.
    b.biSizeImage += 3u * static_cast<uint32_t>(oldWidth);
    // The height is now positive whatever the input's sign was; both callers settle the row
    // direction afterwards.
    b.biHeight = oldWidth;
  }
  if (cropped || transpose_) {
    // The input's rectangles no longer fit a picture whose size changed, so source and target both
    // become the whole new picture.
    const RECT rc{0, 0, b.biWidth, Abs32(b.biHeight)};
    std::memcpy(outBlock, &rc, sizeof rc);
    std::memcpy(outBlock + sizeof rc, &rc, sizeof rc);
  } else {
    std::memcpy(outBlock, inBlock, kRectBytes);
  }
  // dwBitRate, dwBitErrorRate, AvgTimePerFrame.
  std::memcpy(outBlock + kRectBytes, inBlock + kRectBytes, kVideoHeaderBytes - kRectBytes);
  // Interlace, copy-protection and aspect fields of a VIDEOINFOHEADER2 lie between the common
  // header and the bitmap header. They are not touched here; the callers write them.
  const size_t bihOffset = outIsVih2 ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader);
  std::memcpy(outBlock + bihOffset, &b, sizeof b);
}

HRESULT CKestVideoFilter::GetMediaType(int position, CMediaType* mt) {
  if (!mt) return E_POINTER;
  if (!input_ || !input_->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  // There are two types to offer, differing only in row direction.
  if (position > 1) return VFW_S_NO_MORE_ITEMS;
  VideoHeaders in;
  if (!LocateHeaders(input_->CurrentMediaType(), &in)) return E_FAIL;

  // A plain VIDEOINFOHEADER has no aspect fields, so a forced ratio needs the larger header even
  // when the input uses the smaller one.
  const bool outVih2 = in.vih2 || aspectRatioMode_ != 0;
  uint8_t* block = mt->AllocFormatBuffer(outVih2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER));
  if (!block) return E_OUTOFMEMORY;
  if (outVih2) {
    uint32_t interlace = 0, protect = 0, x = 0, y = 0;
    if (in.vih2) {
      interlace = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwInterlaceFlags));
      protect = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwCopyProtectFlags));
      x = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX));
      y = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY));
    } else {
      // Without aspect fields in the input, the picture's own dimensions serve as the ratio, which
      // amounts to square pixels.
      x = static_cast<uint32_t>(Abs32(in.bih.biWidth));
      y = static_cast<uint32_t>(Abs32(in.bih.biHeight));
    }
    ApplyAspectMode(&x, &y);
    WriteU32(block, offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), interlace);
    WriteU32(block, offsetof(VIDEOINFOHEADER2, dwCopyProtectFlags), protect);
    WriteU32(block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX), x);
    WriteU32(block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY), y);
  }
  ShapeOutputHeader(block, outVih2, in.block, in.bih);

  const size_t bihOffset = outVih2 ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader);
  BITMAPINFOHEADER b;
  std::memcpy(&b, block + bihOffset, sizeof b);
  // Position 0 offers top-down rows, position 1 bottom-up.
  b.biHeight = position == 0 ? -Abs32(b.biHeight) : Abs32(b.biHeight);
  std::memcpy(block + bihOffset, &b, sizeof b);

  mt->majortype = MEDIATYPE_Video;
  mt->subtype = input_->CurrentMediaType().subtype;
  mt->formattype = outVih2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
  mt->SetTemporalCompression(false);
  // Uses the header read back from the block, so the extra bytes added for a transposed picture
  // are included.
  mt->SetSampleSize(b.biSizeImage);
  return S_OK;
}

HRESULT CKestVideoFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (!in || !out) return E_POINTER;
  VideoHeaders ih, oh;
  HRESULT hr = CompareTypes(*in, *out, transpose_, &ih, &oh);
  if (FAILED(hr)) return hr;
  // The flag is up only around SetProperties calls in DecideBufferSize. At other times this method
  // just compares, and trying out types does not disturb the layouts in use.
  if (inBufferNegotiation_) {
    // The downstream allocator re-checks the type it will use: lay out the
    // frames for it.
    hr = ComputePlaneLayouts(&ih.bih, in->subtype, &oh.bih, out->subtype, transpose_, &inLayout_, &outLayout_);
    if (FAILED(hr)) return hr;
    // The first flag makes the next frame run RefreshCopyExtent; the second tells DecideBufferSize
    // that it need not build the layouts itself.
    layoutsRebuilt_ = true;
    layoutsBuiltInNegotiation_ = true;
  }
  return S_OK;
}

HRESULT CKestVideoFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) {
  // An input type is taken as it is; the pair is compared when the output type is set.
  if (direction == PINDIR_INPUT) return S_OK;
  if (!input_ || !input_->IsConnected()) return E_UNEXPECTED;
  VideoHeaders ih, oh;
  return CompareTypes(input_->CurrentMediaType(), *mt, transpose_, &ih, &oh);
}

HRESULT CKestVideoFilter::BuildLayoutsFromConnection() {
  if (!input_->IsConnected() || !output_->IsConnected()) return E_FAIL;
  const CMediaType& in = input_->CurrentMediaType();
  const CMediaType& out = output_->CurrentMediaType();
  VideoHeaders ih, oh;
  if (!LocateHeaders(in, &ih) || !LocateHeaders(out, &oh)) return E_FAIL;
  return ComputePlaneLayouts(&ih.bih, in.subtype, &oh.bih, out.subtype, transpose_, &inLayout_, &outLayout_);
}

HRESULT CKestVideoFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  if (!input_->IsConnected()) return E_UNEXPECTED;
  // The real size depends on layouts that may not exist yet, so the first request is a small
  // placeholder. Its purpose is to let the allocator settle and possibly re-check the type.
  request->cBuffers = 1;
  request->cbBuffer = 1024;
  request->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  inBufferNegotiation_ = true;
  layoutsBuiltInNegotiation_ = false;
  HRESULT hr = allocator->SetProperties(request, &actual);
  // Lowered before the result is examined, so that a failure cannot leave later CheckTransform
  // calls rebuilding layouts.
  inBufferNegotiation_ = false;
  if (FAILED(hr)) return hr;
  // A downstream allocator that did not re-check the type left the layouts
  // as they were (zeroed on a first connection): build them from the types
  // just connected, so that the size check below and the frames use them.
  if (!layoutsBuiltInNegotiation_) {
    hr = BuildLayoutsFromConnection();
    if (FAILED(hr)) return hr;
    layoutsRebuilt_ = true;
  }
  // A second request follows only if the first grant is too small for the image. The flag goes up
  // again because this call may also trigger a re-check, and the final test reads imageSize afresh
  // for that reason.
  if (actual.cbBuffer < outLayout_.imageSize) {
    request->cbBuffer = outLayout_.imageSize;
    inBufferNegotiation_ = true;
    hr = allocator->SetProperties(request, &actual);
    inBufferNegotiation_ = false;
    if (FAILED(hr)) return hr;
  }
  if (actual.cbBuffer < outLayout_.imageSize) return E_FAIL;
  NotifyHost();
  return S_OK;
}

void CKestVideoFilter::NotifyHost() {
  // Happens even without a notify window, since this is what lets Transform accept frames again.
  formatChangePending_ = false;
  // Whether the window still exists is decided where the notice is
  // delivered: a handle no longer registered receives nothing.
  const HWND window = notifyWindow_;
  if (window == 0) return;
  DWORD format = 0;
  if (GetOutputFormat(&format) == S_OK) PostWindowMessage(window, WM_VIDEOFILTER_NOTIFY, VFN_OUTPUT_FORMAT, format);
  uint32_t x = 0, y = 0;
  VideoHeaders in;
  if (LocateHeaders(input_->CurrentMediaType(), &in)) {
    if (in.vih2) {
      x = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX));
      y = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY));
    } else {
      x = static_cast<uint32_t>(Abs32(in.bih.biWidth));
      y = static_cast<uint32_t>(Abs32(in.bih.biHeight));
    }
  }
  if (x == 0 || y == 0) return;
  ReduceAspect(&x, &y);
  // Packs the ratio into two 16-bit halves: 16:9 becomes 16 * 65536 + 9 = 1048585.
  const int64_t lParam = static_cast<int64_t>(x % 65536) * 65536 + (y % 65536);
  PostWindowMessage(window, WM_VIDEOFILTER_NOTIFY, VFN_ASPECT_RATIO, lParam);
}

HRESULT CKestVideoFilter::BreakConnect(PIN_DIRECTION direction) {
  if (direction == PINDIR_INPUT && output_ && output_->IsConnected()) {
    // Without an input the output type means nothing: take the downstream
    // connection down too.
    IPin* peer = output_->GetConnected();
    // Disconnecting output_ drops the pin's own reference to its peer, so an extra one keeps the
    // peer alive until both sides are done.
    peer->AddRef();
    peer->Disconnect();
    output_->Disconnect();
    peer->Release();
  }
  return S_OK;
}

HRESULT CKestVideoFilter::ApplyFormatChange() {
  if (!formatChangePending_) return S_OK;
  if (IsConnected() != S_OK) return E_FAIL;
  AM_MEDIA_TYPE raw{};
  HRESULT hr = input_->ConnectionMediaType(&raw);
  if (FAILED(hr)) return hr;
  // CMediaType takes its own copy, so the raw type can be freed at once and the variable reused
  // for the output pin.
  CMediaType inMt(raw);
  FreeMediaType(raw);
  hr = output_->ConnectionMediaType(&raw);
  if (FAILED(hr)) return hr;
  CMediaType outMt(raw);
  FreeMediaType(raw);

  VideoHeaders in, out;
  if (!LocateHeaders(inMt, &in)) return E_FAIL;
  IPin* downstream = output_->GetConnected();
  if (!downstream || !LocateHeaders(outMt, &out)) return E_FAIL;
  // The new type reuses the connected output's format block, and one without aspect fields has no
  // place for a forced ratio.
  if (aspectRatioMode_ != 0 && !out.vih2) return E_FAIL;

  uint8_t* block = outMt.Format();
  if (out.vih2) {
    uint32_t interlace = 0, protect = 0;
    uint32_t x = static_cast<uint32_t>(Abs32(in.bih.biWidth)), y = static_cast<uint32_t>(Abs32(in.bih.biHeight));
    if (in.vih2) {
      interlace = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwInterlaceFlags));
      protect = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwCopyProtectFlags));
      x = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX));
      y = ReadU32(in.block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY));
    }
    // Starts from the input's ratio rather than the connected output's, so repeated changes do not
    // swap an already swapped ratio.
    ApplyAspectMode(&x, &y);
    WriteU32(block, offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), interlace);
    WriteU32(block, offsetof(VIDEOINFOHEADER2, dwCopyProtectFlags), protect);
    WriteU32(block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX), x);
    WriteU32(block, offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY), y);
  }
  ShapeOutputHeader(block, out.vih2, in.block, in.bih);

  // Keep the output's row direction. For YUV that is the output layout's;
  // an RGB layout's direction also depends on the transposition, so RGB
  // keeps the sign of the connected output height itself.
  const size_t bihOffset = out.vih2 ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader);
  BITMAPINFOHEADER b;
  std::memcpy(&b, block + bihOffset, sizeof b);
  // out.bih is the copy taken before ShapeOutputHeader overwrote the block, so it still holds the
  // connected height.
  const bool keepNegative = IsRgbSubtype(outMt.subtype) ? out.bih.biHeight < 0 : outLayout_.height < 0;
  if (keepNegative && b.biHeight > 0) b.biHeight = -b.biHeight;
  std::memcpy(block + bihOffset, &b, sizeof b);

  hr = downstream->QueryAccept(&outMt);
  if (FAILED(hr)) return hr;
  // QueryAccept refuses with S_FALSE, which is a success code and passes the FAILED test.
  if (hr == S_FALSE) return E_FAIL;

  IFilterGraph* graph = GetFilterGraph();
  if (!graph) return E_NOINTERFACE;
  // ReconnectEx can be handed the new type directly; plain Reconnect takes none and leaves the
  // choice to a fresh negotiation. The pending flag is not cleared here but when the reconnection
  // reaches NotifyHost.
  if (IFilterGraph2* g2 = QueryAs<IFilterGraph2>(graph, IID_IFilterGraph2)) {
    hr = g2->ReconnectEx(output_, &outMt);
    g2->Release();
    return hr;
  }
  return graph->Reconnect(output_);
}

// --- Frames ---------------------------------------------------------------------------

HRESULT CKestVideoFilter::Transform(IMediaSample* in, IMediaSample* out) {
  if (!in || !out) return E_POINTER;
  // The layouts and the downstream buffer still belong to the previous output type until
  // renegotiation is done.
  if (formatChangePending_) return E_FAIL;
  HRESULT hr = CopySampleProperties(in, out);
  if (FAILED(hr)) return hr;
  hr = TransformPlanes(in, out);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CKestVideoFilter::CopySampleProperties(IMediaSample* in, IMediaSample* out) {
  REFERENCE_TIME start = 0, end = 0;
  if (in->GetTime(&start, &end) == S_OK) out->SetTime(&start, &end);
  int64_t ms = 0, me = 0;
  if (in->GetMediaTime(&ms, &me) == S_OK) out->SetMediaTime(&ms, &me);
  HRESULT hr = in->IsSyncPoint();
  // These queries answer yes with S_OK and no with S_FALSE; anything else is an error and stops
  // the frame.
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  out->SetSyncPoint(hr == S_OK);
  hr = in->IsPreroll();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  out->SetPreroll(hr == S_OK);
  hr = in->IsDiscontinuity();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  out->SetDiscontinuity(hr == S_OK);
  out->SetActualDataLength(outLayout_.imageSize);
  return S_OK;
}

// Narrows the copied area when the upstream pin reports a smaller picture than the negotiated one.
// With 1280 x 720 in a 1920 x 1080 layout, the output then copies 1280 x 720, or 720 x 1280 when
// transposed. Each failure returns before a layout is changed.
HRESULT CKestVideoFilter::RefreshCopyExtent() {
  IPin* up = input_->GetConnected();
  if (!up) return E_FAIL;
  AM_MEDIA_TYPE raw{};
  HRESULT hr = up->ConnectionMediaType(&raw);
  if (FAILED(hr)) return hr;
  CMediaType mt(raw);
  FreeMediaType(raw);
  VideoHeaders h;
  if (!LocateHeaders(mt, &h)) return E_FAIL;
  // A picture of another colour format would not fit the output's planes.
  if (mt.subtype != inLayout_.subtype) return E_FAIL;
  int32_t w = Abs32(h.bih.biWidth), ht = Abs32(h.bih.biHeight);
  if (w > inLayout_.copyWidth || ht > inLayout_.copyHeight) return E_FAIL;
  if (w == inLayout_.copyWidth && ht == inLayout_.copyHeight) return S_OK;
  // Built aside so that a failure keeps the working input layout.
  PlaneLayout rebuilt;
  hr = BuildPlaneLayout(&rebuilt, mt.subtype, h.bih.biWidth, h.bih.biHeight, h.bih.biHeight, w, ht);
  if (FAILED(hr)) return hr;
  inLayout_ = rebuilt;
  // The output's extent is counted in its own orientation, hence the swap, and is capped by the
  // output picture's size.
  if (transpose_) std::swap(w, ht);
  outLayout_.copyWidth = std::min(w, outLayout_.widthMagnitude);
  outLayout_.copyHeight = std::min(ht, outLayout_.heightMagnitude);
  return S_OK;
}

HRESULT CKestVideoFilter::TransformPlanes(IMediaSample* in, IMediaSample* out) {
  uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  HRESULT hr = in->GetPointer(&src);
  if (FAILED(hr)) return hr;
  hr = out->GetPointer(&dst);
  if (FAILED(hr)) return hr;
  if (layoutsRebuilt_) {
    // Cleared first so the refresh runs once per set of layouts. Its result is not needed: on
    // failure the negotiated extent simply stays in force.
    layoutsRebuilt_ = false;
    RefreshCopyExtent();
  }
  PlaneLayout& il = inLayout_;
  PlaneLayout& ol = outLayout_;
  // Never read or write past a sample: both buffers must hold their layout's
  // whole image, and both layouts must describe the same colour format.
  if (!src || !dst || il.imageSize <= 0 || ol.imageSize <= 0 || il.kind != ol.kind ||
      in->GetSize() < il.imageSize || out->GetSize() < ol.imageSize)
    return E_FAIL;
  // Set for every frame because each sample brings its own buffer.
  SetPlanePointers(&il, src);
  SetPlanePointers(&ol, dst);

  const int32_t W = ol.copyWidth, H = ol.copyHeight;
  const int32_t kind = ol.kind;
  // Bytes moved as one piece in plane 0: 3 for RGB24, 4 for RGB32, 2 for a YUY2 sample pair, 1 for
  // a luma byte.
  const int32_t unit = kind == kPlaneRgb ? ol.bitsPerPixel / 8 : (kind == kPlaneYuy2 ? 2 : 1);
  const bool planar = ol.planeCount > 1;
  const int32_t cw = W >> ol.chromaXShift, chh = H >> ol.chromaYShift;
  const bool nv12 = kind == kPlaneNv12;
  auto view = [](const PlaneLayout& l, int p) { return PlaneView{l.planes[p], l.strides[p]}; };

  if (transpose_) {
    // For RGB the source-row direction is inverted, so kind 1 runs as flags 0 and kind 2 as flags
    // 3; the destination direction bit is unaffected.
    const int32_t flags = transposeKind_ ^ (ol.isRgb ? 1 : 0);
    TransposePlane(view(il, 0), view(ol, 0), W, H, unit, kind, false, flags);
    for (int p = 1; planar && p < ol.planeCount; ++p)
      TransposePlane(view(il, p), view(ol, p), cw, chh, 1, kind, nv12, flags);
  } else if (mirrorRows_) {
    const bool rev = reverseRows_;
    MirrorRows(view(il, 0), view(ol, 0), H, W, unit, kind, false, rev);
    for (int p = 1; planar && p < ol.planeCount; ++p) MirrorRows(view(il, p), view(ol, p), chh, cw, 1, kind, nv12, rev);
  } else {
    const bool rev = reverseRows_;
    for (int p = 0; p < ol.planeCount; ++p) {
      // Strides may be negative and may differ between the two sides. Copying the shorter
      // magnitude keeps each row inside both: -2048 and 1920 give 1920 bytes.
      const int32_t bytes = std::min(std::abs(il.strides[p]), std::abs(ol.strides[p]));
      CopyRows(view(il, p), view(ol, p), p == 0 ? H : chh, bytes, rev);
    }
  }
  return S_OK;
}

}  // namespace orv
