#pragma once
// Header copy between Windows Media objects: codec list, attributes of the
// file and its streams, script commands and markers inside a time window
// (moved to where the window lands in the output), and the program's own
// two attributes. Times are 100-nanosecond units.

#include <QString>

#include "platform/asf/WmObjects.h"

namespace orv {

// Every input takes compressed samples unchanged, and the source's codec
// list goes to the writer. E_INVALIDARG without either; else S_OK.
HRESULT WmWriterCopyCodecInfo(IWMWriter* writer, IWMHeaderInfo* source);
// Attributes of the listed streams, then of the file (stream 0), except
// "IsVBR" and "VBR Peak". An attribute the destination refuses with
// E_INVALIDARG is skipped; any other failure ends the copy.
HRESULT WmCopyAttributes(WORD streamCount, const WORD* streamNumbers, IWMHeaderInfo* destination,
                         IWMHeaderInfo* source);
// Scripts (without those whose command holds "=DRM") and markers at a time t
// with start <= t and (end == 0 or t <= end), written at t - start + offset.
// A null destination writes into the file `fileName` through a metadata
// editor, flushed when everything went well.
HRESULT WmCopyScripts(const QString& fileName, IWMHeaderInfo* destination, IWMHeaderInfo* source, QWORD start,
                      QWORD end, QWORD offset);
HRESULT WmCopyMarkers(const QString& fileName, IWMHeaderInfo* destination, IWMHeaderInfo* source, QWORD start,
                      QWORD end, QWORD offset);
// "Kest1547815": the text given, else the source's; nothing for an empty
// one.
HRESULT WmSetKestTextAttr(IWMHeaderInfo* destination, IWMHeaderInfo* source, const QString& text);
// "Kest3184295": the flags OR the source's (flags of exactly 4 clear the
// source's 8 first); nothing for 0.
HRESULT WmSetKestFlagsAttr(IWMHeaderInfo* destination, IWMHeaderInfo* source, QWORD flags);
// A string attribute; an empty text is stored as one blank.
HRESULT WmSetAttrString(IWMHeaderInfo* header, const char16_t* name, WORD stream, const QString& text);

}  // namespace orv
