#pragma once
// Script commands collected while copying samples (from script streams) to
// be added to an output's header after it is written: a singly linked list
// in capture order, emptied as its commands go into the header.

#include "platform/asf/WmObjects.h"

#include <QString>
#include <cstdint>

namespace orv {

class CWmvScript {
 public:
  CWmvScript() = default;
  ~CWmvScript();
  CWmvScript(const CWmvScript&) = delete;
  CWmvScript& operator=(const CWmvScript&) = delete;

  // Copies both texts; E_INVALIDARG when either is null, E_OUTOFMEMORY when
  // a copy cannot be had (nothing is kept then).
  HRESULT Assign(const char16_t* type, const char16_t* command, QWORD time);

  CWmvScript* Next = nullptr;
  char16_t* Type = nullptr;
  char16_t* Command = nullptr;
  QWORD Time = 0;  // 100 ns, on the output's timeline
};

class CWmvScriptList {
 public:
  CWmvScriptList() = default;
  ~CWmvScriptList();
  CWmvScriptList(const CWmvScriptList&) = delete;
  CWmvScriptList& operator=(const CWmvScriptList&) = delete;

  // Takes the node over as the new tail.
  void Append(CWmvScript* node);
  // Takes the first node off the list (the caller owns it); null when empty.
  CWmvScript* TakeFirst();

  CWmvScript* Head = nullptr;
  CWmvScript* Tail = nullptr;
  int32_t Count = 0;
};

// Turns a script-stream sample (type, NUL, command, as UTF-16) into a node
// at `time` appended to the list. A sample of fewer than 2 bytes captures
// nothing; its last character always counts as the terminator; a sample
// with only a type gets the command " ".
HRESULT CaptureScriptSample(CWmvScriptList* list, INSSBuffer* sample, QWORD time);

// Adds the list's commands (without those holding "=DRM") to the header,
// or to the file's header through a metadata editor when no header is
// given, freeing each node as it goes; the first failing add stops and is
// answered, the nodes not yet taken stay. An empty list opens nothing.
HRESULT WmAddScriptList(const QString& fileName, IWMHeaderInfo* destination, CWmvScriptList* list);

}  // namespace orv
