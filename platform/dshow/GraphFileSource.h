#pragma once
// File Source (Async.): the source filter of the file-source route. It holds
// the path of a local regular file and offers one output pin of the byte-stream
// type; the splitter connected below it reads the file itself.

#include <QString>

#include "platform/dshow/GraphControl.h"
#include "platform/dshow/GraphFilterBase.h"

namespace orv {

class GraphFileSource : public GraphFilterBase, public IFileSourceFilter {
 public:
  GraphFileSource();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override { return GraphFilterBase::AddRef(); }
  uint32_t Release() override { return GraphFilterBase::Release(); }

  // Only an existing regular file is taken (no devices, pipes or folders).
  HRESULT Load(const char16_t* fileName, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(char16_t** fileName, AM_MEDIA_TYPE* mt) override;

  const QString& Path() const { return path_; }

 private:
  QString path_;
};

// The path loaded into the filter that owns `pin` (through its
// IFileSourceFilter); empty when it has none.
QString SourcePathOfPin(IPin* pin);

// Registers File Source (Async.) as a built-in filter (idempotent).
void RegisterGraphFileSource();

}  // namespace orv
