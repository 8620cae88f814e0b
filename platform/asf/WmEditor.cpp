// ASF layer, object side: the metadata editor.

#include <new>
#include <string>

#include "platform/asf/WmSyncReader.h"

namespace orv {
namespace wm {

namespace {

// The metadata editor's reading side: the header information of a file.
class MetadataEditor final : public ComObject<IWMMetadataEditor> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWMMetadataEditor) return GiveInterface<IWMMetadataEditor>(this, out);
    if ((iid == IID_IWMHeaderInfo || iid == IID_IWMHeaderInfo3) && reader_) return reader_->QueryInterface(iid, out);
    return NoInterface(out);
  }
  ~MetadataEditor() override { SafeRelease(reader_); }

  HRESULT Open(const char16_t* fileName) override {
    if (reader_) return NS_E_INVALID_REQUEST;
    if (!fileName) return E_POINTER;
    reader_ = NewSyncReader();
    if (!reader_) return E_OUTOFMEMORY;
    const HRESULT hr = reader_->Open(fileName);
    if (FAILED(hr)) {
      SafeRelease(reader_);
      return hr;
    }
    path_ = NativeFileName(fileName);
    reader_->SetEditable();
    return S_OK;
  }
  HRESULT Close() override {
    if (!reader_) return NS_E_INVALID_REQUEST;
    // The header information handed out stays readable after the close;
    // changes not flushed are dropped.
    SafeRelease(reader_);
    return S_OK;
  }
  // Writes the changed header into the file.
  HRESULT Flush() override {
    if (!reader_ || !reader_->EditedHeader()) return NS_E_INVALID_REQUEST;
    const asf::Header header = *reader_->EditedHeader();
    // The file is closed while its header is replaced, then read again.
    reader_->Close();
    const bool ok = asf::ReplaceHeader(path_, header, nullptr);
    const std::u16string name = Utf16FromUtf8(path_);
    const HRESULT reopened = reader_->Open(name.c_str());
    if (SUCCEEDED(reopened)) reader_->SetEditable();
    if (!ok) return NS_E_FILE_WRITE;
    return reopened;
  }

 private:
  std::string path_;
  EditableSyncReader* reader_ = nullptr;
};


}  // namespace

}  // namespace wm

HRESULT KestWmCreateEditor(IWMMetadataEditor** editor) {
  if (!editor) return E_POINTER;
  *editor = new (std::nothrow) wm::MetadataEditor;
  return *editor ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orv
