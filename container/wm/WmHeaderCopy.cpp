// Header copy between Windows Media objects.

#include "container/wm/WmHeaderCopy.h"

#include "container/wm/WmFunctions.h"

#include <new>
#include <string>
#include <vector>

namespace orv {

namespace {

// Both ends count as inside, and an end of 0 leaves the window open: start 100, end 0 and t 500
// pass, while end 400 rejects the same t.
bool InWindow(QWORD t, QWORD start, QWORD end) { return start <= t && (end == 0 || t <= end); }

// The destination header: the one given, or the header of a metadata
// editor opened on the file. Flush on success and Close in every case.
class Destination {
 public:
  // With a given header no editor is created, so Finish and the destructor then do nothing. That
  // header is borrowed and not released here.
  HRESULT Open(const QString& fileName, IWMHeaderInfo* given) {
    if (given) {
      header_ = given;
      return S_OK;
    }
    HRESULT hr = KestWmCreateEditor(&editor_);
    if (SUCCEEDED(hr)) hr = editor_->Open(reinterpret_cast<const char16_t*>(fileName.utf16()));
    if (SUCCEEDED(hr)) {
      // Set only after the editor really opened the file, because Flush and Close depend on it.
      opened_ = true;
      hr = editor_->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&own_));
      header_ = own_;
    }
    return hr;
  }
  HRESULT Finish(HRESULT hr) {
    if (editor_ && opened_ && SUCCEEDED(hr)) hr = editor_->Flush();
    return hr;
  }
  ~Destination() {
    // The header interface obtained from the editor goes first, then the file is closed, and the
    // editor itself is released last.
    SafeRelease(own_);
    if (editor_ && opened_) editor_->Close();
    SafeRelease(editor_);
  }
  IWMHeaderInfo* header() const { return header_; }

 private:
  IWMMetadataEditor* editor_ = nullptr;
  IWMHeaderInfo* own_ = nullptr;
  IWMHeaderInfo* header_ = nullptr;
  bool opened_ = false;
};

// Shared walk for scripts and markers: copyOne receives the destination header and an index, reads
// that item from the source and writes it. Its first failure ends the loop and also prevents the
// flush.
template <typename CopyOne>
HRESULT CopyItems(const QString& fileName, IWMHeaderInfo* destination, IWMHeaderInfo* source, bool scripts,
                  CopyOne copyOne) {
  if (!source || (!destination && fileName.isEmpty())) return E_FAIL;
  WORD count = 0;
  HRESULT hr = scripts ? source->GetScriptCount(&count) : source->GetMarkerCount(&count);
  if (FAILED(hr)) return hr;
  // Leaves before a Destination exists, so a source with nothing to copy never opens the file.
  if (count == 0) return S_OK;
  Destination dest;
  hr = dest.Open(fileName, destination);
  if (FAILED(hr)) return hr;
  for (WORD i = 0; i < count && SUCCEEDED(hr); ++i) hr = copyOne(dest.header(), i);
  return dest.Finish(hr);
}

}  // namespace

HRESULT WmWriterCopyCodecInfo(IWMWriter* writer, IWMHeaderInfo* source) {
  if (!writer || !source) return E_INVALIDARG;
  DWORD inputs = 0;
  // The codec list is a best-effort extra: here and in the loop below a failure ends the work
  // early, yet the caller still gets S_OK.
  if (FAILED(writer->GetInputCount(&inputs))) return S_OK;
  for (DWORD i = 0; i < inputs; ++i) writer->SetInputProps(i, nullptr);
  IWMHeaderInfo3* to = nullptr;
  IWMHeaderInfo3* from = nullptr;
  if (SUCCEEDED(writer->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(&to))) &&
      SUCCEEDED(source->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(&from)))) {
    DWORD count = 0;
    if (SUCCEEDED(from->GetCodecInfoCount(&count))) {
      for (DWORD i = 0; i < count; ++i) {
        WORD nl = 0, dl = 0, il = 0;
        WMT_CODEC_INFO_TYPE type{};
        // The first call passes no buffers and only asks for the lengths; the second fills buffers
        // of those sizes. The extra element leaves room for a terminator and keeps data() usable
        // at length 0.
        if (FAILED(from->GetCodecInfo(i, &nl, nullptr, &dl, nullptr, &type, &il, nullptr))) break;
        std::u16string name(size_t(nl) + 1, u'\0'), description(size_t(dl) + 1, u'\0');
        std::vector<BYTE> info(size_t(il) + 1, 0);
        if (FAILED(from->GetCodecInfo(i, &nl, name.data(), &dl, description.data(), &type, &il, info.data()))) break;
        name.back() = 0;
        description.back() = 0;
        if (FAILED(to->AddCodecInfo(name.c_str(), description.c_str(), type, il, info.data()))) break;
      }
    }
  }
  SafeRelease(to);
  SafeRelease(from);
  return S_OK;
}

HRESULT WmCopyAttributes(WORD streamCount, const WORD* streamNumbers, IWMHeaderInfo* destination,
                         IWMHeaderInfo* source) {
  if (!source || !destination || !streamNumbers) return E_FAIL;
  // The loop runs one turn past the list, and that turn stands for the file: numbers {1, 3} give
  // the order 1, 3, 0. The array is not read at index streamCount.
  for (WORD k = 0; k <= streamCount; ++k) {
    const WORD stream = k < streamCount ? streamNumbers[k] : 0;
    WORD count = 0;
    HRESULT hr = source->GetAttributeCount(stream, &count);
    if (FAILED(hr)) return hr;
    for (WORD i = 0; i < count; ++i) {
      WORD s = stream, nameLength = 0, length = 0;
      WMT_ATTR_DATATYPE type{};
      // A failure of this size query ends the copy, whereas a failure of the read below only skips
      // the attribute.
      hr = source->GetAttributeByIndex(i, &s, nullptr, &nameLength, &type, nullptr, &length);
      if (FAILED(hr)) return hr;
      std::u16string name;
      std::vector<BYTE> value;
      try {
        name.assign(size_t(nameLength) + 1, u'\0');
        value.assign(size_t(length) + 1, 0);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      // The index call takes the stream number by pointer and may have changed it, so it is set
      // again before the second call.
      s = stream;
      if (FAILED(source->GetAttributeByIndex(i, &s, name.data(), &nameLength, &type, value.data(), &length))) continue;
      name.back() = 0;
      // Cuts the name at its first null. The buffer is longer than the text, and the leftover
      // nulls would make the comparisons below fail even for "IsVBR".
      name.resize(std::char_traits<char16_t>::length(name.c_str()));
      if (name == u"IsVBR" || name == u"VBR Peak") continue;
      hr = destination->SetAttribute(stream, name.c_str(), type, value.data(), length);
      if (hr == E_INVALIDARG) continue;
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT WmCopyScripts(const QString& fileName, IWMHeaderInfo* destination, IWMHeaderInfo* source, QWORD start,
                      QWORD end, QWORD offset) {
  return CopyItems(fileName, destination, source, true, [&](IWMHeaderInfo* to, WORD i) -> HRESULT {
    WORD tl = 0, cl = 0;
    QWORD t = 0;
    // The lengths come first, then the texts, as in the other copies. An unreadable script ends
    // the whole copy, while a filtered one answers S_OK so the walk goes on.
    HRESULT hr = source->GetScript(i, nullptr, &tl, nullptr, &cl, &t);
    if (FAILED(hr)) return hr;
    std::u16string type, command;
    try {
      type.assign(size_t(tl) + 1, u'\0');
      command.assign(size_t(cl) + 1, u'\0');
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    hr = source->GetScript(i, type.data(), &tl, command.data(), &cl, &t);
    if (FAILED(hr)) return hr;
    type.back() = command.back() = 0;
    // The view is built from c_str(), so the search stops at the command's first null.
    if (!InWindow(t, start, end) || std::u16string_view(command.c_str()).find(u"=DRM") != std::u16string_view::npos) {
      return S_OK;
    }
    // With start at 5 s, offset at 2 s and t at 7 s, the script lands at 4 s. The result is not
    // looked at, so a refused script does not stop the others.
    to->AddScript(type.c_str(), command.c_str(), t - start + offset);
    return S_OK;
  });
}

HRESULT WmCopyMarkers(const QString& fileName, IWMHeaderInfo* destination, IWMHeaderInfo* source, QWORD start,
                      QWORD end, QWORD offset) {
  return CopyItems(fileName, destination, source, false, [&](IWMHeaderInfo* to, WORD i) -> HRESULT {
    WORD nl = 0;
    QWORD t = 0;
    HRESULT hr = source->GetMarker(i, nullptr, &nl, &t);
    if (FAILED(hr)) return hr;
    std::u16string name;
    try {
      name.assign(size_t(nl) + 1, u'\0');
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    hr = source->GetMarker(i, name.data(), &nl, &t);
    if (FAILED(hr)) return hr;
    name.back() = 0;
    // The window test guarantees t >= start, so the unsigned subtraction cannot wrap.
    if (InWindow(t, start, end)) to->AddMarker(name.c_str(), t - start + offset);
    return S_OK;
  });
}

HRESULT WmSetAttrString(IWMHeaderInfo* header, const char16_t* name, WORD stream, const QString& text) {
  if (!header) return E_FAIL;
  const QString value = text.isEmpty() ? QStringLiteral(" ") : text;
  // The byte length must fit a WORD: 0x7FFF characters make 65534 bytes, but one more would make
  // 65536, which wraps to 0.
  if (value.size() > 0x7FFF) return E_INVALIDARG;
  std::vector<BYTE> bytes;
  for (QChar c : value) {
    // Low byte first, so U+0041 becomes 41 00 whatever the byte order of the machine.
    bytes.push_back(BYTE(c.unicode()));
    bytes.push_back(BYTE(c.unicode() >> 8));
  }
  return header->SetAttribute(stream, name, WMT_TYPE_STRING, bytes.data(), WORD(bytes.size()));
}

HRESULT WmSetKestTextAttr(IWMHeaderInfo* destination, IWMHeaderInfo* source, const QString& text) {
  if (!destination) return E_FAIL;
  QString value = text;
  if (value.isEmpty() && source) {
    QString stored;
    // Trimming turns the single blank that WmSetAttrString stores for an empty text back into an
    // empty one, which is then not written.
    if (SUCCEEDED(WmGetAttrString(source, u"Kest1547815", 0, &stored))) value = stored.trimmed();
  }
  if (value.isEmpty()) return S_OK;
  return WmSetAttrString(destination, u"Kest1547815", 0, value);
}

HRESULT WmSetKestFlagsAttr(IWMHeaderInfo* destination, IWMHeaderInfo* source, QWORD flags) {
  if (!destination) return E_FAIL;
  QWORD stored = 0;
  if (source && SUCCEEDED(WmGetAttrQword(source, u"Kest3184295", 0, &stored))) {
    // Only flags of exactly 4 do this: 4 with a stored 9 gives 5, while 5 with a stored 9 gives
    // 13.
    if (flags == 4) stored &= ~QWORD(8);
    flags |= stored;
  }
  if (flags == 0) return S_OK;
  BYTE bytes[8];
  // Writes the number low byte first, independent of the machine's byte order.
  for (int i = 0; i < 8; ++i) bytes[i] = BYTE(flags >> (8 * i));
  return destination->SetAttribute(0, u"Kest3184295", WMT_TYPE_QWORD, bytes, 8);
}

}  // namespace orv
