#pragma once
// Plain functions over the Windows Media objects of the ASF layer: typed
// header-attribute reads, the readable codec name of a media type, and the
// runtime test (the runtime is part of the program, so it is never missing).

#include <QString>

#include "platform/asf/WmObjects.h"

namespace orv {

// True when hr is a failure and the Windows Media runtime is missing; the
// ASF layer is built in, so this never holds.
bool IsWmRuntimeMissing(HRESULT hr);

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
