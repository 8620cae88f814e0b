#pragma once
// What a host needs of the video transform filter library libkestvf.so: its
// class and interface ids, the two configuration interfaces, the exported
// factory and the notice it posts to the host's window.

#include <cstdint>

#include "platform/Com.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/WindowMessages.h"

namespace orv {

// {27078657-ECBF-4531-9090-E45830109438}
inline constexpr CLSID CLSID_KestVideoFilter{
    0x27078657, 0xECBF, 0x4531, {0x90, 0x90, 0xE4, 0x58, 0x30, 0x10, 0x94, 0x38}};
// {27078657-ECBF-4531-9090-E45830109439}
inline constexpr IID IID_IKestVideoConfig{
    0x27078657, 0xECBF, 0x4531, {0x90, 0x90, 0xE4, 0x58, 0x30, 0x10, 0x94, 0x39}};
// {27078657-ECBF-4531-9090-E4583010943A}
inline constexpr IID IID_IKestVideoConfig2{
    0x27078657, 0xECBF, 0x4531, {0x90, 0x90, 0xE4, 0x58, 0x30, 0x10, 0x94, 0x3A}};

inline constexpr const char16_t* kKestVideoFilterName = u"Kestrune Video Filter";
inline constexpr const char* kKestVideoFilterLibrary = "libkestvf.so";

// The notice posted to the notify window (as a WindowMessageEvent).
inline constexpr uint32_t WM_VIDEOFILTER_NOTIFY = WM_APP + 0x539;  // 0x8539
// wParam values: lParam is the output colour-format bit (1, 2, 4 or 8)...
inline constexpr uint64_t VFN_OUTPUT_FORMAT = 1;
// ...or the input picture's reduced aspect ratio, X << 16 | Y.
inline constexpr uint64_t VFN_ASPECT_RATIO = 2;

// Colour-format bits of the input-format mask and of GetOutputFormat.
inline constexpr uint32_t kVfFormatRgb = 1;  // RGB24 and RGB32
inline constexpr uint32_t kVfFormatNv12 = 2;
inline constexpr uint32_t kVfFormatYv12 = 4;
inline constexpr uint32_t kVfFormatYuy2 = 8;

// Configuration of the filter. Every out pointer is checked (E_POINTER).
class IKestVideoConfig : public IUnknown {
 public:
  virtual HRESULT SetNotifyWindow(HWND window) = 0;
  // S_OK when the output must be renegotiated before frames pass again, else E_FAIL.
  virtual HRESULT IsFormatChangePending() = 0;
  // S_OK when both pins are connected, else E_FAIL.
  virtual HRESULT IsConnected() = 0;
  virtual HRESULT SetInputFormats(DWORD mask) = 0;
  virtual HRESULT GetInputFormats(DWORD* mask) = 0;
  virtual HRESULT GetOutputFormat(DWORD* format) = 0;
  virtual HRESULT IsRotateModeSet() = 0;
  // Transpose kind 0..3 applied after the rotation (clears flip and mirror).
  virtual HRESULT SetRotateMode(uint32_t mode) = 0;
  virtual HRESULT GetRotateMode(uint32_t* mode) = 0;
  virtual HRESULT SetFlipMirror(BOOL flip, BOOL mirror) = 0;
  virtual HRESULT GetFlipMirror(BOOL* flip, BOOL* mirror) = 0;
  // 0 none, 1 1:1, 2 5:4, 3 4:3, 4 3:2, 5 16:10, 6 16:9, 7 21:9, 8 3:4, 9 9:16.
  virtual HRESULT SetAspectRatioMode(uint32_t mode) = 0;
  // Renegotiates the output type after a pending change (graph stopped).
  virtual HRESULT ApplyFormatChange() = 0;
};

class IKestVideoConfig2 : public IKestVideoConfig {
 public:
  // Clockwise rotation in degrees: 0, 90, 180 or 270.
  virtual HRESULT SetRotation(int32_t degrees) = 0;
  virtual HRESULT GetRotation(int32_t* degrees) = 0;
};

// The library's private factory: a new filter with one reference for the caller.
using CreateVideoFilterFn = HRESULT (*)(IBaseFilter** filter);

}  // namespace orv
