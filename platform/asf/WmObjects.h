#pragma once
// ASF layer, object side: the Windows Media objects the program uses, on
// COM-lite, shaped like the SDK's interfaces (synchronous reader, header
// information, profile, stream configuration, media properties, sample
// buffer) and created by the KestWm* functions. They read ASF files through
// our own parser (AsfFile.h); nothing is decoded.
//
// Texts are UTF-16 (char16_t), zero-terminated. Times are 100-nanosecond
// units. Sample times are presentation times minus the file's preroll.

#include <cstdint>

#include "platform/Com.h"

namespace orv {

using QWORD = uint64_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using BYTE = uint8_t;

// Codes of the Windows Media runtime.
inline constexpr HRESULT NS_E_NO_MORE_SAMPLES = MakeHResult(0xC00D0BCFu);
inline constexpr HRESULT NS_E_INVALID_DATA = MakeHResult(0xC00D002Fu);
inline constexpr HRESULT NS_E_TAMPERED_CONTENT = MakeHResult(0xC00D0BBFu);
inline constexpr HRESULT NS_E_INVALID_REQUEST = MakeHResult(0xC00D002Bu);
inline constexpr HRESULT NS_E_FILE_OPEN_FAILED = MakeHResult(0xC00D001Du);
inline constexpr HRESULT ASF_E_NOTFOUND = MakeHResult(0xC00D07F0u);
inline constexpr HRESULT ASF_E_BUFFERTOOSMALL = MakeHResult(0xC00D07D1u);

enum WMT_ATTR_DATATYPE : uint32_t {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

enum WMT_CODEC_INFO_TYPE : uint32_t { WMT_CODECINFO_AUDIO = 0, WMT_CODECINFO_VIDEO = 1, WMT_CODECINFO_UNKNOWN = 0xFFFFFFFF };

// Sample flags of GetNextSample.
inline constexpr DWORD WM_SF_CLEANPOINT = 0x1;
inline constexpr DWORD WM_SF_DISCONTINUITY = 0x2;

struct WM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  uint32_t lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  uint32_t cbFormat;
  BYTE* pbFormat;  // points into the same buffer, after the structure
};

// Media types and format types.
extern const GUID WMMEDIATYPE_Video, WMMEDIATYPE_Audio, WMMEDIATYPE_Script, WMMEDIATYPE_Image,
    WMMEDIATYPE_FileTransfer, WMMEDIATYPE_Text, WMFORMAT_VideoInfo, WMFORMAT_WaveFormatEx, WMFORMAT_Script,
    WMFORMAT_None;
inline const GUID& MEDIATYPE_Video = WMMEDIATYPE_Video;
inline const GUID& MEDIATYPE_Audio = WMMEDIATYPE_Audio;

extern const IID IID_INSSBuffer, IID_IWMHeaderInfo, IID_IWMHeaderInfo2, IID_IWMHeaderInfo3, IID_IWMProfile,
    IID_IWMStreamConfig, IID_IWMMediaProps, IID_IWMSyncReader, IID_IWMMetadataEditor;

class INSSBuffer : public IUnknown {
 public:
  virtual HRESULT GetLength(DWORD* length) = 0;
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
  virtual HRESULT GetBuffer(BYTE** buffer) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};

class IWMMediaProps : public IUnknown {
 public:
  virtual HRESULT GetType(GUID* type) = 0;
  // With a null type, *size receives the bytes needed; a buffer smaller
  // than that answers ASF_E_BUFFERTOOSMALL.
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;
};

class IWMStreamConfig : public IUnknown {
 public:
  virtual HRESULT GetStreamType(GUID* type) = 0;
  virtual HRESULT GetStreamNumber(WORD* number) = 0;
  virtual HRESULT SetStreamNumber(WORD number) = 0;
  virtual HRESULT GetStreamName(char16_t* name, WORD* length) = 0;
  virtual HRESULT SetStreamName(const char16_t* name) = 0;
  virtual HRESULT GetConnectionName(char16_t* name, WORD* length) = 0;
  virtual HRESULT SetConnectionName(const char16_t* name) = 0;
  virtual HRESULT GetBitrate(DWORD* bitrate) = 0;
  virtual HRESULT SetBitrate(DWORD bitrate) = 0;
  virtual HRESULT GetBufferWindow(DWORD* ms) = 0;
  virtual HRESULT SetBufferWindow(DWORD ms) = 0;
};

class IWMProfile : public IUnknown {
 public:
  virtual HRESULT GetStreamCount(DWORD* count) = 0;
  virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
  virtual HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) = 0;
  virtual HRESULT RemoveStream(IWMStreamConfig* config) = 0;
  virtual HRESULT RemoveStreamByNumber(WORD number) = 0;
};

class IWMHeaderInfo : public IUnknown {
 public:
  virtual HRESULT GetAttributeCount(WORD stream, WORD* count) = 0;
  virtual HRESULT GetAttributeByIndex(WORD index, WORD* stream, char16_t* name, WORD* nameLength,
                                      WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) = 0;
  // *stream is the stream (0 for the file); *length is in/out in bytes.
  // A null value asks for the length only.
  virtual HRESULT GetAttributeByName(WORD* stream, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                     WORD* length) = 0;
  virtual HRESULT GetMarkerCount(WORD* count) = 0;
  // name length in characters with the terminating zero; time in 100 ns.
  virtual HRESULT GetMarker(WORD index, char16_t* name, WORD* nameLength, QWORD* time) = 0;
  virtual HRESULT GetScriptCount(WORD* count) = 0;
  virtual HRESULT GetScript(WORD index, char16_t* type, WORD* typeLength, char16_t* command, WORD* commandLength,
                            QWORD* time) = 0;
};

class IWMHeaderInfo3 : public IWMHeaderInfo {
 public:
  virtual HRESULT GetCodecInfoCount(DWORD* count) = 0;
  virtual HRESULT GetCodecInfo(DWORD index, WORD* nameLength, char16_t* name, WORD* descriptionLength,
                               char16_t* description, WMT_CODEC_INFO_TYPE* type, WORD* infoLength,
                               BYTE* info) = 0;
  // All attributes of one stream with one name (0xFFFF: every stream).
  virtual HRESULT GetAttributeCountEx(WORD stream, WORD* count) = 0;
  virtual HRESULT GetAttributeByIndexEx(WORD stream, WORD index, char16_t* name, WORD* nameLength,
                                        WMT_ATTR_DATATYPE* type, WORD* language, BYTE* value,
                                        DWORD* length) = 0;
};

class IWMSyncReader : public IUnknown {
 public:
  virtual HRESULT Open(const char16_t* fileName) = 0;
  // Takes a descriptor of a regular file; the reader closes it.
  virtual HRESULT OpenStream(int fd) = 0;
  virtual HRESULT Close() = 0;
  // start and duration in 100 ns; duration 0 reads to the end. Delivery
  // restarts at the first sample at or after start.
  virtual HRESULT SetRange(QWORD start, int64_t duration) = 0;
  virtual HRESULT SetReadStreamSamples(WORD stream, BOOL compressed) = 0;
  virtual HRESULT SetStreamsSelected(WORD count, const WORD* streams, const int32_t* selected) = 0;
  // stream 0: the next sample of any selected stream. NS_E_NO_MORE_SAMPLES
  // at the end.
  virtual HRESULT GetNextSample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags,
                                DWORD* output, WORD* streamNumber) = 0;
};

// The metadata editor: reading side (Open, header information, Close).
class IWMMetadataEditor : public IUnknown {
 public:
  virtual HRESULT Open(const char16_t* fileName) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Flush() = 0;
};

// Stream selection values of SetStreamsSelected.
inline constexpr int32_t WMT_OFF = 0;
inline constexpr int32_t WMT_ON = 2;

// The runtime is part of the program, so it is always present.
bool KestWmIsRuntimePresent();
HRESULT KestWmCreateSyncReader(IUnknown* certificate, DWORD rights, IWMSyncReader** reader);
HRESULT KestWmCreateEditor(IWMMetadataEditor** editor);

}  // namespace orv
