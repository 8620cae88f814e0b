#pragma once
// The graph-level interfaces of the DirectShow layer: what the player asks of
// a filter graph manager besides building it (run, pause, stop, seeking with
// rate, the event queue, volume, the picture size), and the interfaces a few
// filters offer (stream selection, file loading). Shapes and codes follow
// DirectShow; text is UTF-16 (char16_t).

#include <cstdint>

#include "platform/Com.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/WindowMessages.h"

namespace orv {

// --- Class ids ---------------------------------------------------------------
// The filter graph manager.
inline constexpr CLSID CLSID_FilterGraph{0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// File Source (Async.).
inline constexpr CLSID CLSID_AsyncReader{0xE436EBB5, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// The audio renderer device category of the system device enumerator.
inline constexpr GUID CLSID_AudioRendererCategory{
    0xE0F158E1, 0xCB04, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// --- Interface ids -----------------------------------------------------------
inline constexpr IID IID_IMediaControl{0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEvent{0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventEx{0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaPosition{0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSeeking{0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IBasicAudio{0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBasicVideo{0x56A868B5, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBasicVideo2{0x329BB360, 0xF6EA, 0x11D1, {0x90, 0x38, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x98}};
inline constexpr IID IID_IAMStreamSelect{0xC1960960, 0x17F5, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
inline constexpr IID IID_IFileSourceFilter{0x56A868A6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// Our own: the failures of single streams a running graph recorded.
inline constexpr IID IID_IGraphStreamFaults{0x3A1C5E72, 0x5B2D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x6D, 0x71, 0xA4, 0x0E, 0x31}};

// --- Event codes ---------------------------------------------------------------
inline constexpr int32_t EC_COMPLETE = 0x01;
inline constexpr int32_t EC_USERABORT = 0x02;
inline constexpr int32_t EC_ERRORABORT = 0x03;
inline constexpr int32_t EC_PAUSED = 0x0E;
inline constexpr int32_t EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr int32_t EC_OPENING_FILE = 0x10;
inline constexpr int32_t EC_BUFFERING_DATA = 0x11;
inline constexpr int32_t EC_STEP_COMPLETE = 0x24;
inline constexpr int32_t EC_STATE_CHANGE = 0x32;
// The window message a graph posts when it has events (the player's choice).
inline constexpr uint32_t WM_GRAPHNOTIFY = 0x8001;

// --- Seeking -----------------------------------------------------------------
inline constexpr uint32_t AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr uint32_t AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr uint32_t AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr uint32_t AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr uint32_t AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr uint32_t AM_SEEKING_CanGetDuration = 0x20;
inline constexpr uint32_t AM_SEEKING_NoPositioning = 0x0;
inline constexpr uint32_t AM_SEEKING_AbsolutePositioning = 0x1;

// --- Stream selection ----------------------------------------------------------
inline constexpr uint32_t AMSTREAMSELECTINFO_ENABLED = 0x1;
inline constexpr uint32_t AMSTREAMSELECTENABLE_ENABLE = 0x1;

// AddFilter gave the filter a name of its own because the wanted one was taken.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHResult(0x0004022Du);
// GetState of a graph that is still changing state.
inline constexpr HRESULT VFW_S_CANT_CUE = MakeHResult(0x00040268u);

class IMediaControl : public IUnknown {
 public:
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  // VFW_S_STATE_INTERMEDIATE while a change is still in progress after timeoutMs.
  virtual HRESULT GetState(int32_t timeoutMs, FILTER_STATE* state) = 0;
};

class IMediaEvent : public IUnknown {
 public:
  // E_ABORT when no event arrives within timeoutMs.
  virtual HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeoutMs) = 0;
  // Answers at once when the graph is not running; else waits for EC_COMPLETE
  // (or an abort) at most timeoutMs (-1 without limit).
  virtual HRESULT WaitForCompletion(int32_t timeoutMs, int32_t* code) = 0;
  virtual HRESULT CancelDefaultHandling(int32_t code) = 0;
  virtual HRESULT RestoreDefaultHandling(int32_t code) = 0;
  virtual HRESULT FreeEventParams(int32_t code, intptr_t param1, intptr_t param2) = 0;
};

class IMediaEventEx : public IMediaEvent {
 public:
  // The graph posts `message` with lParam `instance` to `window` whenever an
  // event is queued; window 0 stops the posting.
  virtual HRESULT SetNotifyWindow(HWND window, uint32_t message, intptr_t instance) = 0;
};

// Reference-time (100 ns) seeking.
class IMediaSeeking : public IUnknown {
 public:
  virtual HRESULT GetCapabilities(uint32_t* caps) = 0;
  virtual HRESULT GetDuration(int64_t* duration) = 0;
  virtual HRESULT GetCurrentPosition(int64_t* position) = 0;
  virtual HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop, uint32_t stopFlags) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
};

// Seconds-based positioning.
class IMediaPosition : public IUnknown {
 public:
  virtual HRESULT get_Duration(double* seconds) = 0;
  virtual HRESULT put_CurrentPosition(double seconds) = 0;
  virtual HRESULT get_CurrentPosition(double* seconds) = 0;
  virtual HRESULT put_Rate(double rate) = 0;
  virtual HRESULT get_Rate(double* rate) = 0;
};

class IBasicAudio : public IUnknown {
 public:
  // Hundredths of a decibel, -10000 (silence) to 0.
  virtual HRESULT put_Volume(int32_t volume) = 0;
  virtual HRESULT get_Volume(int32_t* volume) = 0;
};

class IBasicVideo : public IUnknown {
 public:
  virtual HRESULT GetVideoSize(int32_t* width, int32_t* height) = 0;
  virtual HRESULT get_AvgTimePerFrame(double* seconds) = 0;
};

class IBasicVideo2 : public IBasicVideo {
 public:
  // The picture aspect ratio x:y the video asks for.
  virtual HRESULT GetPreferredAspectRatio(int32_t* x, int32_t* y) = 0;
};

class IAMStreamSelect : public IUnknown {
 public:
  virtual HRESULT Count(uint32_t* streams) = 0;
  // Every out pointer may be null. mt is a CreateMediaType copy (DeleteMediaType),
  // name a CoTaskMemAlloc string (CoTaskMemFree).
  virtual HRESULT Info(int32_t index, AM_MEDIA_TYPE** mt, uint32_t* flags, uint32_t* lcid, uint32_t* group,
                       char16_t** name, IUnknown** object, IUnknown** unk) = 0;
  virtual HRESULT Enable(int32_t index, uint32_t flags) = 0;
};

class IFileSourceFilter : public IUnknown {
 public:
  virtual HRESULT Load(const char16_t* fileName, const AM_MEDIA_TYPE* mt) = 0;
  // fileName is a CoTaskMemAlloc string; mt (optional) is filled with the type.
  virtual HRESULT GetCurFile(char16_t** fileName, AM_MEDIA_TYPE* mt) = 0;
};

// Our own interface of the graph manager: a stream whose path fails while the
// graph runs (a decoder that gives up, a format a filter refuses) stops on
// its own while the other streams could go on. The graph records each such
// failure before it queues EC_ERRORABORT for it; the application takes them
// here to name the stream and take its path out of the graph.
class IGraphStreamFaults : public IUnknown {
 public:
  // The oldest failure not taken yet: `pin` (a reference for the caller) is
  // the pin at which the failed part of the graph begins, the input of the
  // filter that failed or the output pin of a source whose stream failed
  // there; `reason` (CoTaskMemFree) says what happened. S_FALSE with both
  // null when none is left.
  virtual HRESULT TakeStreamFault(IPin** pin, char16_t** reason) = 0;
};

}  // namespace orv
