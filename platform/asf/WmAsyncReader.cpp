// ASF layer, object side: the asynchronous reader.

#include <new>
#include <system_error>
#include <thread>

#include "platform/asf/WmSyncReader.h"

namespace orv {
namespace wm {

namespace {

// The asynchronous reader: a synchronous reader underneath, whose open and
// close outcomes are reported through the caller's callback on a thread of
// the reader's own, as the runtime does. Each report's thread is joined
// before the next starts and when the reader goes, so no report outlives
// the reader.
class AsyncReader final : public ComObject<IWMReader, IWMReaderAdvanced> {
 public:
  ~AsyncReader() override {
    Join();
    SafeRelease(callback_);
    SafeRelease(reader_);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMReader) return GiveInterface<IWMReader>(this, out);
    if (iid == IID_IWMReaderAdvanced) return GiveInterface<IWMReaderAdvanced>(this, out);
    if ((iid == IID_IWMProfile || iid == IID_IWMHeaderInfo || iid == IID_IWMHeaderInfo3) && reader_ && opened_) {
      return reader_->QueryInterface(iid, out);
    }
    return E_NOINTERFACE;
  }

  HRESULT Open(const char16_t* url, IWMReaderCallback* callback, void* context) override {
    if (!url || !callback) return E_INVALIDARG;
    if (reader_) return NS_E_INVALID_REQUEST;
    reader_ = NewSyncReader();
    if (!reader_) return E_OUTOFMEMORY;
    callback_ = callback;
    callback_->AddRef();
    context_ = context;
    HRESULT hr = reader_->Open(url);
    // Protected content cannot be read: the open fails, while the header
    // (with Is_Protected) stays readable through the metadata editor.
    if (SUCCEEDED(hr) && AttributeIsSet(reader_, u"Is_Protected")) {
      reader_->Close();
      hr = E_ACCESSDENIED;
    }
    opened_ = SUCCEEDED(hr);
    Report(WMT_OPENED, hr);
    return S_OK;
  }
  HRESULT Close() override {
    if (!reader_) return NS_E_INVALID_REQUEST;
    Join();
    opened_ = false;
    const HRESULT hr = reader_->Close();
    Report(WMT_CLOSED, hr == NS_E_INVALID_REQUEST ? S_OK : hr);
    return S_OK;
  }

  HRESULT SetStreamsSelected(WORD count, const WORD* streams, const int32_t* selected) override {
    if (!reader_ || !opened_) return NS_E_INVALID_REQUEST;
    return reader_->SetStreamsSelected(count, streams, selected);
  }
  HRESULT SetReceiveStreamSamples(WORD stream, BOOL compressed) override {
    if (!reader_ || !opened_) return NS_E_INVALID_REQUEST;
    return reader_->SetReadStreamSamples(stream, compressed);
  }

 private:
  void Report(WMT_STATUS status, HRESULT hr) {
    Join();
    IWMReaderCallback* callback = callback_;
    void* context = context_;
    try {
      worker_ = std::thread([callback, context, status, hr] {
        callback->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, context);
      });
    } catch (const std::system_error&) {
      // No thread to be had: report on the caller's thread instead, so
      // that a waiting caller is never left without an answer.
      callback->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, context);
    }
  }
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

  EditableSyncReader* reader_ = nullptr;
  IWMReaderCallback* callback_ = nullptr;
  void* context_ = nullptr;
  bool opened_ = false;
  std::thread worker_;
};


}  // namespace

}  // namespace wm

HRESULT KestWmCreateReader(IUnknown*, DWORD, IWMReader** reader) {
  if (!reader) return E_POINTER;
  *reader = new (std::nothrow) wm::AsyncReader;
  return *reader ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orv
