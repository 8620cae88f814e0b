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
inline constexpr HRESULT NS_E_FILE_WRITE = MakeHResult(0xC00D0018u);
inline constexpr HRESULT NS_E_DATA_UNIT_CORRUPTED = MakeHResult(0xC00D080Du);
inline constexpr HRESULT NS_E_FILE_READ = MakeHResult(0xC00D0017u);
inline constexpr HRESULT ASF_E_NOTFOUND = MakeHResult(0xC00D07F0u);
inline constexpr HRESULT ASF_E_BUFFERTOOSMALL = MakeHResult(0xC00D07D1u);
// The medium is full: what the writer answers when the output's file
// system has no room left for a write.
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);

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
    IID_IWMStreamConfig, IID_IWMMediaProps, IID_IWMSyncReader, IID_IWMMetadataEditor, IID_IWMReader,
    IID_IWMReaderAdvanced, IID_IWMReaderCallback, IID_IWMStatusCallback, IID_IWMPropertyVault;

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

// Stream properties by name ("_VBRENABLED", "_RMAX", "_BMAX",
// "_VBRQUALITY"). The reading side answers what the file's extended stream
// properties hold; ASF_E_NOTFOUND for a property the stream lacks.
class IWMPropertyVault : public IUnknown {
 public:
  virtual HRESULT GetPropertyCount(DWORD* count) = 0;
  // A null value asks for the size only.
  virtual HRESULT GetPropertyByName(const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) = 0;
  virtual HRESULT SetProperty(const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size) = 0;
};

class IWMProfile : public IUnknown {
 public:
  virtual HRESULT GetStreamCount(DWORD* count) = 0;
  virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
  virtual HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) = 0;
  virtual HRESULT RemoveStream(IWMStreamConfig* config) = 0;
  virtual HRESULT RemoveStreamByNumber(WORD number) = 0;
  // Takes over the settings of a configuration of one of its streams.
  virtual HRESULT ReconfigStream(IWMStreamConfig* config) = 0;
};

// Data-unit (payload) extensions of a stream, as its extended stream
// properties list them.
extern const IID IID_IWMStreamConfig2;
// The payload extension that marks a stream carrying content-type
// (interlace) data with each sample.
extern const GUID WM_SampleExtensionGUID_ContentType;

class IWMStreamConfig2 : public IWMStreamConfig {
 public:
  virtual HRESULT GetDataUnitExtensionCount(WORD* count) = 0;
  // infoLength is in/out in bytes; a null info asks for the length only.
  virtual HRESULT GetDataUnitExtension(WORD index, GUID* system, WORD* size, BYTE* info, DWORD* infoLength) = 0;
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
  // Writing side (a writer before EndWriting, or an open metadata editor);
  // a reader answers NS_E_INVALID_REQUEST. Attributes the layer computes
  // itself (Duration, Bitrate, Seekable, FileSize, IsVBR, ...) are refused
  // with E_INVALIDARG. length is in bytes; times in 100 ns.
  virtual HRESULT SetAttribute(WORD stream, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                               WORD length) = 0;
  virtual HRESULT AddMarker(const char16_t* name, QWORD time) = 0;
  virtual HRESULT AddScript(const char16_t* type, const char16_t* command, QWORD time) = 0;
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
  virtual HRESULT AddCodecInfo(const char16_t* name, const char16_t* description, WMT_CODEC_INFO_TYPE type,
                               WORD infoLength, const BYTE* info) = 0;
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
  // at the end; NS_E_FILE_READ when the file's data ends before what its
  // header states (a file cut short, also while it is read).
  virtual HRESULT GetNextSample(WORD stream, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags,
                                DWORD* output, WORD* streamNumber) = 0;
  // Off at opening: a damaged data packet is passed over silently (the
  // samples before its damage are kept). On: GetNextSample answers
  // NS_E_DATA_UNIT_CORRUPTED once for a damaged packet met at or after the
  // range start (time left unchanged), then goes on with the next packet.
  virtual HRESULT SetReportDamagedData(BOOL report) = 0;
  // The time (100 ns) of the latest sample among the last intact packets
  // the file holds: no sample lies later, whatever duration the header
  // states. E_NOTIMPL from a reader that cannot tell; NS_E_NO_MORE_SAMPLES
  // when no packet holds a sample.
  virtual HRESULT GetDataEndTime(QWORD* /*time*/) { return E_NOTIMPL; }
  // Whether the file, as it is now, holds every data packet its header
  // states: S_OK when it does (damaged packets count as present),
  // NS_E_FILE_READ when its data ends before them (a file cut short, also
  // after it was opened). E_NOTIMPL from a reader that cannot tell.
  virtual HRESULT CheckDataComplete() { return E_NOTIMPL; }
  // The time (100 ns) of the last clean point of `stream` (a selected
  // stream) at or before `at`, found from the index with as few packets
  // read as the file allows; the reading position stays as it is. The
  // answer is what reading the samples from `notBefore` on would find (with
  // a range ending at `end`): S_FALSE whenever this way cannot tell for sure
  // (no index, no clean point from `notBefore` on, damage, a sample at or
  // after `end` met first, data ending early); the caller then reads the
  // samples itself. A later SetRange at or shortly before the clean point
  // starts reading where its data begins. E_NOTIMPL from a reader that
  // cannot look.
  virtual HRESULT FindCleanPoint(WORD /*stream*/, QWORD /*at*/, QWORD /*notBefore*/, QWORD /*end*/, QWORD* /*time*/) {
    return E_NOTIMPL;
  }
};

// The metadata editor: Open, the header information (IWMHeaderInfo,
// IWMHeaderInfo3) with its writing side, Flush to rewrite the file's
// header with the changes, Close (which drops unflushed changes).
class IWMMetadataEditor : public IUnknown {
 public:
  virtual HRESULT Open(const char16_t* fileName) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Flush() = 0;
};

// Status reports of the asynchronous reader.
enum WMT_STATUS : uint32_t {
  WMT_ERROR = 0,
  WMT_OPENED = 1,
  WMT_END_OF_FILE = 4,
  WMT_STARTED = 11,
  WMT_STOPPED = 12,
  WMT_CLOSED = 13,
};

class IWMStatusCallback : public IUnknown {
 public:
  virtual HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void* context) = 0;
};

class IWMReaderCallback : public IWMStatusCallback {
 public:
  virtual HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample,
                           void* context) = 0;
};

// The asynchronous reader: Open and Close answer at once and report their
// outcome later through the callback, on a thread other than the caller's
// (WMT_OPENED, WMT_CLOSED; one thread carries the reports of every reader,
// in order). Once opened it answers IWMProfile,
// IWMHeaderInfo (IWMHeaderInfo3) and IWMReaderAdvanced. Samples are never
// pushed: the program only reads headers through it.
class IWMReader : public IUnknown {
 public:
  virtual HRESULT Open(const char16_t* url, IWMReaderCallback* callback, void* context) = 0;
  virtual HRESULT Close() = 0;
};

class IWMReaderAdvanced : public IUnknown {
 public:
  virtual HRESULT SetStreamsSelected(WORD count, const WORD* streams, const int32_t* selected) = 0;
  virtual HRESULT SetReceiveStreamSamples(WORD stream, BOOL receive) = 0;
};

struct WM_WRITER_STATISTICS {
  QWORD qwSampleCount;
  QWORD qwByteCount;
  QWORD qwDroppedSampleCount;
  QWORD qwDroppedByteCount;
  DWORD dwCurrentBitrate;
  DWORD dwAverageBitrate;
  DWORD dwExpectedBitrate;
  DWORD dwCurrentSampleRate;
  DWORD dwAverageSampleRate;
  DWORD dwExpectedSampleRate;
};

extern const IID IID_IWMWriter, IID_IWMWriterAdvanced, IID_IWMWriterAdvanced2;

// The writer: a profile (streams with their media types, bitrates, buffer
// windows and VBR settings), an output name, then compressed samples by
// IWMWriterAdvanced::WriteStreamSample between BeginWriting and
// EndWriting. It also answers IWMHeaderInfo and IWMHeaderInfo3 for the
// attributes, markers, scripts and codec list of the output. The output
// is a regular file, created or truncated by BeginWriting; the writer
// never drops a sample. A write the file system refuses answers
// STG_E_MEDIUMFULL when it has no room left, else NS_E_FILE_WRITE, and
// ends the writing.
class IWMWriter : public IUnknown {
 public:
  virtual HRESULT SetProfile(IWMProfile* profile) = 0;
  virtual HRESULT SetOutputFilename(const char16_t* fileName) = 0;
  virtual HRESULT GetInputCount(DWORD* count) = 0;
  // Null properties: the input takes compressed samples as they are.
  virtual HRESULT SetInputProps(DWORD input, IUnknown* properties) = 0;
  // The properties of an input: they answer IWMStreamConfig (and
  // IWMStreamConfig2) for the stream the input feeds.
  virtual HRESULT GetInputProps(DWORD input, IWMMediaProps** properties) = 0;
  virtual HRESULT BeginWriting() = 0;
  virtual HRESULT EndWriting() = 0;
};

class IWMWriterAdvanced : public IUnknown {
 public:
  // sampleTime in 100 ns from the start of the output (preroll not
  // included); flags: WM_SF_CLEANPOINT for a clean point.
  virtual HRESULT WriteStreamSample(WORD stream, QWORD sampleTime, DWORD sendTime, QWORD duration, DWORD flags,
                                    INSSBuffer* sample) = 0;
  virtual HRESULT GetStatistics(WORD stream, WM_WRITER_STATISTICS* statistics) = 0;
};

// Settings of a writer input by name ("InterlacedCoding", "DeinterlaceMode",
// ...). Compressed samples are written as they are, so the settings are kept
// and answered but change nothing in the output.
class IWMWriterAdvanced2 : public IWMWriterAdvanced {
 public:
  virtual HRESULT GetInputSetting(DWORD input, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                  WORD* length) = 0;
  virtual HRESULT SetInputSetting(DWORD input, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                                  WORD length) = 0;
};

HRESULT KestWmCreateWriter(IUnknown* certificate, IWMWriter** writer);
// Bytes of packed packets the writers of this process copied once more on
// their way to the file, counted as each writing ends (the packets are
// written from where they were packed).
uint64_t KestWmWriterCopiedPacketBytes();
// A sample buffer of `size` bytes, for writing bytes that did not come
// from a reader.
HRESULT KestWmCreateBuffer(DWORD size, INSSBuffer** buffer);

// Stream selection values of SetStreamsSelected.
inline constexpr int32_t WMT_OFF = 0;
inline constexpr int32_t WMT_ON = 2;

// The runtime is part of the program, so it is always present.
bool KestWmIsRuntimePresent();
HRESULT KestWmCreateSyncReader(IUnknown* certificate, DWORD rights, IWMSyncReader** reader);
HRESULT KestWmCreateEditor(IWMMetadataEditor** editor);
HRESULT KestWmCreateReader(IUnknown* certificate, DWORD rights, IWMReader** reader);

// Codec texts of a stream's media type. *codecIndex (preset -1 by the
// caller) becomes the codec's place in the layer's codec list, or stays -1
// when the codec is unknown. The texts are allocated for the caller, who
// frees a non-null one with KestWmFreeText. The format description is given
// for audio only.
HRESULT KestWmGetCodecName(const WM_MEDIA_TYPE* type, DWORD reserved, char16_t** text, int32_t* codecIndex,
                           BYTE vbr, DWORD passes);
HRESULT KestWmGetCodecFormatDesc(const WM_MEDIA_TYPE* type, DWORD reserved, char16_t** text, int32_t codecIndex,
                                 BYTE vbr, DWORD passes, int32_t* formatIndex);
void KestWmFreeText(char16_t* text);

}  // namespace orv
