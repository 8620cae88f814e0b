#pragma once
// CKestVideoFilter: the transform filter of libkestvf.so. It turns decoded
// frames by 90, 180 or 270 degrees, flips and mirrors them, crops 1920 x 1088
// pictures to 1080 rows and writes picture-aspect fields into its output
// type; the colour format passes through unchanged (RGB24, RGB32, NV12,
// YV12, YUY2).
//
// Threads: configuration calls on the host's thread without a lock; type
// negotiation and buffer sizing on the connecting thread under the filter
// lock; Transform on the upstream streaming thread under the receive lock.

#include <atomic>

#include "platform/dshow/TransformFilter.h"
#include "videofilter/KestVideoConfig.h"
#include "videofilter/PlaneLayout.h"

namespace orv {

class CKestVideoFilter;

class CKestVideoInputPin : public CTransformInputPin {
 public:
  CKestVideoInputPin(CKestVideoFilter* filter, HRESULT* result, const char16_t* name);
  ~CKestVideoInputPin() override;
};

class CKestVideoOutputPin : public CTransformOutputPin {
 public:
  CKestVideoOutputPin(CKestVideoFilter* filter, HRESULT* result, const char16_t* name);
  ~CKestVideoOutputPin() override;
};

class CKestVideoFilter : public CTransformFilter {
 public:
  // Makes a filter aggregated by `outer` (null for the host). Null (and
  // E_OUTOFMEMORY in *result) when out of memory; a construction failure is
  // left in *result.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  CKestVideoFilter(IUnknown* outer, HRESULT* result);
  ~CKestVideoFilter() override;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) override;
  HRESULT BreakConnect(PIN_DIRECTION direction) override;

  // Configuration (served to the host through IKestVideoConfig2).
  HRESULT SetNotifyWindow(HWND window);
  HRESULT IsFormatChangePending();
  HRESULT IsConnected();
  HRESULT SetInputFormats(DWORD mask);
  HRESULT GetInputFormats(DWORD* mask);
  HRESULT GetOutputFormat(DWORD* format);
  HRESULT IsRotateModeSet();
  HRESULT SetRotateMode(uint32_t mode);
  HRESULT GetRotateMode(uint32_t* mode);
  HRESULT SetFlipMirror(BOOL flip, BOOL mirror);
  HRESULT GetFlipMirror(BOOL* flip, BOOL* mirror);
  HRESULT SetAspectRatioMode(uint32_t mode);
  HRESULT ApplyFormatChange();
  HRESULT SetRotation(int32_t degrees);
  HRESULT GetRotation(int32_t* degrees);

  // Read-outs for tests and the host.
  bool Transposes() const { return transpose_; }
  int32_t TransposeKind() const { return transposeKind_; }
  bool ReverseRows() const { return reverseRows_; }
  bool MirrorRowsOn() const { return mirrorRows_; }
  const PlaneLayout& InputLayout() const { return inLayout_; }
  const PlaneLayout& OutputLayout() const { return outLayout_; }

  // Reduces an aspect ratio by the divisors 10..2 (larger common factors stay).
  static void ReduceAspect(uint32_t* x, uint32_t* y);

 private:
  class Config : public IKestVideoConfig2 {
   public:
    explicit Config(CKestVideoFilter* f) : f_(f) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return f_->GetOwner()->QueryInterface(iid, out); }
    uint32_t AddRef() override { return f_->GetOwner()->AddRef(); }
    uint32_t Release() override { return f_->GetOwner()->Release(); }
    HRESULT SetNotifyWindow(HWND w) override { return f_->SetNotifyWindow(w); }
    HRESULT IsFormatChangePending() override { return f_->IsFormatChangePending(); }
    HRESULT IsConnected() override { return f_->IsConnected(); }
    HRESULT SetInputFormats(DWORD m) override { return f_->SetInputFormats(m); }
    HRESULT GetInputFormats(DWORD* m) override { return f_->GetInputFormats(m); }
    HRESULT GetOutputFormat(DWORD* f) override { return f_->GetOutputFormat(f); }
    HRESULT IsRotateModeSet() override { return f_->IsRotateModeSet(); }
    HRESULT SetRotateMode(uint32_t m) override { return f_->SetRotateMode(m); }
    HRESULT GetRotateMode(uint32_t* m) override { return f_->GetRotateMode(m); }
    HRESULT SetFlipMirror(BOOL f, BOOL m) override { return f_->SetFlipMirror(f, m); }
    HRESULT GetFlipMirror(BOOL* f, BOOL* m) override { return f_->GetFlipMirror(f, m); }
    HRESULT SetAspectRatioMode(uint32_t m) override { return f_->SetAspectRatioMode(m); }
    HRESULT ApplyFormatChange() override { return f_->ApplyFormatChange(); }
    HRESULT SetRotation(int32_t d) override { return f_->SetRotation(d); }
    HRESULT GetRotation(int32_t* d) override { return f_->GetRotation(d); }

   private:
    CKestVideoFilter* f_;
  };

  void ResolveOrientation();
  void NotifyHost();
  void ApplyAspectMode(uint32_t* x, uint32_t* y) const;
  HRESULT CopySampleProperties(IMediaSample* in, IMediaSample* out);
  HRESULT TransformPlanes(IMediaSample* in, IMediaSample* out);
  HRESULT RefreshCopyExtent();
  // Builds the layouts from the connected types; E_FAIL when a pin is unconnected.
  HRESULT BuildLayoutsFromConnection();
  // The output type for the input type: crop, transposition and rectangles.
  void ShapeOutputHeader(uint8_t* outBlock, bool outIsVih2, const uint8_t* inBlock, const BITMAPINFOHEADER& inBih);

  Config config_;
  std::atomic<bool> formatChangePending_{false};
  std::atomic<HWND> notifyWindow_{0};
  std::atomic<uint32_t> aspectRatioMode_{0};
  std::atomic<uint32_t> inputFormatMask_{15};
  std::atomic<int32_t> rotation_{0};
  std::atomic<bool> rotateModeSet_{false};
  std::atomic<uint32_t> rotateMode_{0};
  std::atomic<bool> flip_{false};
  std::atomic<bool> mirror_{false};
  std::atomic<bool> transpose_{false};
  std::atomic<int32_t> transposeKind_{0};
  std::atomic<bool> reverseRows_{false};
  std::atomic<bool> mirrorRows_{false};
  PlaneLayout inLayout_;
  PlaneLayout outLayout_;
  bool inBufferNegotiation_ = false;
  bool layoutsBuiltInNegotiation_ = false;
  bool layoutsRebuilt_ = true;
  bool crop1088_ = true;
};

}  // namespace orv
