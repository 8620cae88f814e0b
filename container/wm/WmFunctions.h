#pragma once
// Plain functions over the Windows Media objects of the ASF layer: typed
// header-attribute reads, the readable codec name of a media type, and the
// runtime test (the runtime is part of the program, so it is never missing).

#include <QString>
#include <vector>

#include "platform/asf/WmObjects.h"

namespace orv {

// True when hr is a failure and the Windows Media runtime is missing; the
// ASF layer is built in, so this never holds.
bool IsWmRuntimeMissing(HRESULT hr);
// The six lines that tell the user how to get the runtime (the ASF variant
// unless forEvr), joined by CR LF.
QString GetWmRuntimeMissingText(bool forEvr);
// Shows GetWmRuntimeMissingText in an information box when the runtime is
// missing; else nothing.
void CheckWmRuntime(bool forEvr);

// The renderer tests of the video renderer chain, each answered once per
// process and cached (1 available, 0 not). Our video renderer and its
// presenter are built into the playback layer, so each test passes.
int IsD3D9ExAvailable();
int IsEvrMfAvailable();
int IsEvrAvailable();

// Deletes a Windows Media file (.asf, .wmv, .wma, .wm in any letter case)
// smaller than 20480 bytes; anything else is left alone. Callers use it only
// on an output that their own failed or stopped run created.
void DeleteSmallWmFile(const QString& path);

// Stream properties of kind DWORD or BOOL. E_FAIL without a vault; the get
// copies the value only when the property has one of those kinds; the set
// takes kind 0 (DWORD) or 3 (BOOL) and fails with E_FAIL for any other.
HRESULT WmVaultGetDword(IWMPropertyVault* vault, const char16_t* name, int32_t* value);
HRESULT WmVaultSetDword(IWMPropertyVault* vault, const char16_t* name, int kind, const void* value);

// The VBR settings of a stream: mode 0 CBR, 1 quality-based, 2 unconstrained,
// 3 peak-constrained; passes 1 or 2. peakRate and quality change only on a
// successful read, so callers preset them. E_FAIL without both inputs.
HRESULT WmGetStreamVbrSettings(IWMStreamConfig* config, IWMPropertyVault* vault, bool* isVbr, int* mode, int* passes,
                               DWORD* quality, DWORD* peakRate);

// The texts of the header's codec list: the last video and the last audio
// entry. E_INVALIDARG without both headers.
HRESULT WmGetCodecInfoTexts(IWMHeaderInfo* header, IWMHeaderInfo3* header3, QString* videoName,
                            QString* videoDescription, QString* audioName, QString* audioDescription);

// Stream choice on a reader's profile: keep the best (highest bitrate, the
// later one on a tie) video and audio stream, dropping every other stream
// too when dropOther; remove every stream that is neither audio nor video,
// plus all audio (kind 1) or all video (kind 2) streams; select or deselect
// every stream the profile lists on the given readers (and ask a
// synchronous reader for compressed samples when compressed).
HRESULT WmProfileKeepBestStreams(IWMProfile* profile, bool dropOther);
// The major type and number of every stream of the profile, in order; a
// failure part-way leaves the remaining entries zero and is answered.
HRESULT WmProfileGetStreamTypes(IWMProfile* profile, std::vector<GUID>* types, std::vector<WORD>* numbers);
HRESULT WmProfileRemoveStreams(IWMProfile* profile, int kind);
HRESULT WmSetProfileStreamsSelected(IWMProfile* profile, IWMReaderAdvanced* reader, IWMSyncReader* syncReader,
                                    BOOL compressed, bool select);

// The streams a copy keeps of a profile: the audio and the video stream of
// the highest bitrate (the later one on a tie; 0 when there is none), and
// the video's frame time in 100-ns units (166666 when its type gives none).
// E_FAIL for a profile without audio and video; a stream that cannot be read
// fails it with its error.
struct WmMainStreams {
  WORD video = 0, audio = 0;
  DWORD frameTime = 0;
};
HRESULT WmFindMainStreams(IWMProfile* profile, WmMainStreams* out);

// The media type of a stream configuration (or media properties), read into
// storage that the answer points into; null on failure with *hr set.
const WM_MEDIA_TYPE* WmReadMediaType(IUnknown* owner, std::vector<uint64_t>* storage, HRESULT* hr);

// Header attributes of a stream (0: the file). E_FAIL without a header,
// E_OUTOFMEMORY when no buffer can be had, else the header's result; the
// out value changes only on success. The number getters copy the first
// eight or four bytes whatever kind the header reports (a shorter value
// fails with E_FAIL). The text getter trims blanks and control characters.
HRESULT WmGetAttrQword(IWMHeaderInfo* header, const char16_t* name, WORD stream, QWORD* value);
HRESULT WmGetAttrDword(IWMHeaderInfo* header, const char16_t* name, WORD stream, DWORD* value);
HRESULT WmGetAttrString(IWMHeaderInfo* header, const char16_t* name, WORD stream, QString* value);

// The readable name of a media type's codec: the media type given, else
// the owner's (an IWMStreamConfig or IWMMediaProps). Empty when unknown.
HRESULT GetWmCodecName(IUnknown* owner, const WM_MEDIA_TYPE* type, QString* text);

}  // namespace orv
