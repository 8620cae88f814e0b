#pragma once
// The transform filter of the base classes: one input pin, one output pin,
// and a Transform that turns each input sample into a new output sample
// taken from the downstream allocator.
//
// The input pin accepts what CheckInputType accepts (and, while the output
// is connected, what CheckTransform accepts against the output type); the
// output pin offers GetMediaType's types and accepts what CheckTransform
// accepts against the input type; buffers are sized by DecideBufferSize.
// Connection work runs under the filter lock (filterLock_), Receive under
// the receive lock (receiveLock_).

#include "platform/dshow/BaseFilter.h"

namespace orv {

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(CTransformFilter* filter, HRESULT* result, const char16_t* name);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 protected:
  CTransformFilter* transform_;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(CTransformFilter* filter, HRESULT* result, const char16_t* name);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 protected:
  CTransformFilter* transform_;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(IUnknown* outer, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  // Makes the pins ("XForm In", "XForm Out") when a derived class did not.
  CBasePin* GetPin(int n) override;

  HRESULT Stop() override;
  HRESULT Pause() override;

  // What a transform filter implements.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) = 0;
  virtual HRESULT CheckInputType(const CMediaType* mt) = 0;
  virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;

  // Hooks with neutral defaults.
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }

  // The receive path: takes an output buffer, copies the input's times and
  // flags to it, calls Transform and delivers the result on S_OK (S_FALSE
  // skips the sample; a failure is returned and nothing is delivered).
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  CTransformInputPin* InputPin() const { return input_; }
  CTransformOutputPin* OutputPin() const { return output_; }
  CCritSec& ReceiveLock() { return receiveLock_; }

 protected:
  CCritSec filterLock_;
  CCritSec receiveLock_;
  CTransformInputPin* input_ = nullptr;    // owned
  CTransformOutputPin* output_ = nullptr;  // owned
  bool sampleSkipped_ = false;
};

}  // namespace orv
