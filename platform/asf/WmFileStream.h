#pragma once
// ASF layer: the rewrite's source file as a COM-lite stream object.

#include <QString>
#include <atomic>
#include <cstdint>

#include "platform/Com.h"

namespace orv {

// The source file under the synchronous reader: a reference-counted stream
// over a read-only descriptor of a regular file.
class CWmvFileStream : public IUnknown {
 public:
  struct Stat {
    uint32_t Type = 0;  // 2: a stream
    uint64_t Size = 0;
  };
  static constexpr uint32_t kStatNoName = 1;

  CWmvFileStream() = default;
  CWmvFileStream(const CWmvFileStream&) = delete;
  CWmvFileStream& operator=(const CWmvFileStream&) = delete;

  // Opens the file for reading; E_FAIL for anything but a regular file, the
  // system's error as an HRESULT when it cannot be opened.
  HRESULT OpenFile(const QString& path);
  // A new descriptor of the same open file, for a reader that takes (and
  // closes) its own; -1 when closed.
  int DuplicateHandle() const;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  HRESULT Read(void* buffer, uint32_t bytes, uint32_t* bytesRead);
  // origin 0 begin, 1 current, 2 end.
  HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition);
  HRESULT StatStream(Stat* stat, uint32_t flag);
  HRESULT Write(const void*, uint32_t, uint32_t*) { return E_NOTIMPL; }
  HRESULT SetSize(uint64_t) { return E_NOTIMPL; }

 private:
  ~CWmvFileStream();
  int fd_ = -1;
  std::atomic<uint32_t> refs_{1};
};

}  // namespace orv
