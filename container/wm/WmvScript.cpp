// Script commands collected from script streams.

#include "container/wm/WmvScript.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace orv {

namespace {

char16_t* CopyText(const char16_t* text) {
  const size_t n = std::char_traits<char16_t>::length(text);
  auto* out = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  std::copy(text, text + n + 1, out);
  return out;
}

}  // namespace

CWmvScript::~CWmvScript() {
  std::free(Type);
  std::free(Command);
}

HRESULT CWmvScript::Assign(const char16_t* type, const char16_t* command, QWORD time) {
  if (!type || !command) return E_INVALIDARG;
  char16_t* t = CopyText(type);
  if (!t) return E_OUTOFMEMORY;
  char16_t* c = CopyText(command);
  if (!c) {
    std::free(t);
    return E_OUTOFMEMORY;
  }
  std::free(Type);
  std::free(Command);
  Type = t;
  Command = c;
  Time = time;
  return S_OK;
}

CWmvScriptList::~CWmvScriptList() {
  while (CWmvScript* n = TakeFirst()) delete n;
}

void CWmvScriptList::Append(CWmvScript* node) {
  if (!node) return;
  node->Next = nullptr;
  if (Tail) Tail->Next = node;
  if (!Head) Head = node;
  Tail = node;
  ++Count;
}

CWmvScript* CWmvScriptList::TakeFirst() {
  CWmvScript* n = Head;
  if (!n) return nullptr;
  Head = n->Next;
  if (!Head) Tail = nullptr;
  n->Next = nullptr;
  return n;
}

HRESULT CaptureScriptSample(CWmvScriptList* list, INSSBuffer* sample, QWORD time) {
  if (!list || !sample) return E_POINTER;
  BYTE* bytes = nullptr;
  DWORD length = 0;
  HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
  if (FAILED(hr)) return hr;
  const size_t chars = length / 2;
  if (chars == 0 || !bytes) return S_OK;
  // The sample's bytes are read as UTF-16 characters; the last one counts
  // as the terminator whatever it holds.
  std::u16string text(chars, u'\0');
  for (size_t i = 0; i + 1 < chars; ++i) text[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  const size_t typeEnd = text.find(u'\0');
  const std::u16string type = text.substr(0, typeEnd);
  std::u16string command = u" ";
  if (typeEnd + 1 < chars) command = std::u16string(text.c_str() + typeEnd + 1);
  auto* node = new (std::nothrow) CWmvScript;
  if (!node) return E_OUTOFMEMORY;
  hr = node->Assign(type.c_str(), command.c_str(), time);
  if (FAILED(hr)) {
    delete node;
    return hr;
  }
  list->Append(node);
  return S_OK;
}

HRESULT WmAddScriptList(const QString& fileName, IWMHeaderInfo* destination, CWmvScriptList* list) {
  if (!list || (!destination && fileName.isEmpty())) return E_FAIL;
  CWmvScript* node = list->TakeFirst();
  if (!node) return S_OK;
  IWMMetadataEditor* editor = nullptr;
  IWMHeaderInfo* own = nullptr;
  HRESULT hr = S_OK;
  bool opened = false;
  if (!destination) {
    hr = KestWmCreateEditor(&editor);
    if (SUCCEEDED(hr)) hr = editor->Open(reinterpret_cast<const char16_t*>(fileName.utf16()));
    opened = SUCCEEDED(hr);
    if (SUCCEEDED(hr)) hr = editor->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&own));
    destination = own;
  }
  while (node && SUCCEEDED(hr)) {
    if (std::u16string_view(node->Command).find(u"=DRM") == std::u16string_view::npos) {
      hr = destination->AddScript(node->Type, node->Command, node->Time);
    }
    delete node;
    node = SUCCEEDED(hr) ? list->TakeFirst() : nullptr;
  }
  delete node;
  if (editor && opened && SUCCEEDED(hr)) hr = editor->Flush();
  SafeRelease(own);
  if (editor && opened) editor->Close();
  SafeRelease(editor);
  return hr;
}

}  // namespace orv
