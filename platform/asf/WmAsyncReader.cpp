// ASF layer, object side: the asynchronous reader.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/asf/WmSyncReader.h"

namespace orv {
namespace wm {

namespace {

// The thread the asynchronous readers report on: one for the process,
// started with the first report and kept, so that probing many files does
// not start (and end) a thread for every open and close. Reports run in the
// order they were posted; each has a number, and a reader waits for the
// number of its latest report.
class ReportThread {
 public:
  // Never destroyed: a reader may still wait on it while the process ends.
  static ReportThread& Instance() {
    static ReportThread* const instance = new ReportThread;
    return *instance;
  }

  // Queues a report and answers its number; 0 when there is no thread to be
  // had (the caller then reports on its own thread).
  uint64_t Post(std::function<void()> report) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      try {
        std::thread(&ReportThread::Run, this).detach();
      } catch (const std::system_error&) {
        return 0;
      }
      started_ = true;
    }
    queue_.push_back(std::move(report));
    const uint64_t number = ++posted_;
    lock.unlock();
    wake_.notify_one();
    return number;
  }
  // Waits until report `number` has run. A report that waits (its callback
  // closing a reader) does not wait for itself or the reports after it.
  void WaitFor(uint64_t number) {
    if (number == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::this_thread::get_id() == thread_) return;
    done_.wait(lock, [&] { return finished_ >= number; });
  }

 private:
  ReportThread() = default;
  [[noreturn]] void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    thread_ = std::this_thread::get_id();
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      std::function<void()> report = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      report();
      lock.lock();
      ++finished_;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
  std::thread::id thread_;
  uint64_t posted_ = 0, finished_ = 0;
};

// The asynchronous reader: a synchronous reader underneath, whose open and
// close outcomes are reported through the caller's callback on another
// thread, as the runtime does. A reader waits for its reports before the
// next one is made and when it goes, so no report outlives the reader.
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
    const auto report = [callback, context, status, hr] {
      callback->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, context);
    };
    try {
      lastReport_ = ReportThread::Instance().Post(report);
    } catch (const std::bad_alloc&) {
      lastReport_ = 0;
    }
    // No thread to be had: the report is made on the caller's thread, so
    // that a waiting caller is never left without an answer.
    if (lastReport_ == 0) report();
  }
  void Join() {
    ReportThread::Instance().WaitFor(lastReport_);
    lastReport_ = 0;
  }

  EditableSyncReader* reader_ = nullptr;
  IWMReaderCallback* callback_ = nullptr;
  void* context_ = nullptr;
  bool opened_ = false;
  uint64_t lastReport_ = 0;  // the number of its latest report, 0 for none
};


}  // namespace

}  // namespace wm

HRESULT KestWmCreateReader(IUnknown*, DWORD, IWMReader** reader) {
  if (!reader) return E_POINTER;
  *reader = new (std::nothrow) wm::AsyncReader;
  return *reader ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orv
