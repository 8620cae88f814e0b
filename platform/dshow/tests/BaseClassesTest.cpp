/*
 * Exercises the sample allocator and the base pin and filter classes without real media. The
 * allocator tests take CMemAllocator through sizing, commit, hand-out, waiting and decommit, with
 * a second thread for the blocking calls. The connection test joins two small filters whose pins
 * accept and offer what the test put in their fields, then runs that pair through connecting,
 * streaming and enumeration, later steps building on the types set earlier.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/MemAllocator.h"

namespace orv {
namespace {

TEST(MemAllocator, PropertiesCommitAndBuffers) {
  CMemAllocator* a = CMemAllocator::Create();
  // Count, size, alignment and prefix. Alignments 0 and 3 are both refused, and a refused request
  // leaves no sizes behind, so the first Commit fails as well.
  ALLOCATOR_PROPERTIES req{2, 10, 0, 4}, actual{};
  EXPECT_EQ(a->SetProperties(&req, &actual), VFW_E_BADALIGN);
  req.cbAlign = 3;
  EXPECT_EQ(a->SetProperties(&req, &actual), VFW_E_BADALIGN);
  IMediaSample* s = nullptr;
  EXPECT_EQ(a->Commit(), VFW_E_SIZENOTSET);
  // Prefix 4 plus size 10 makes 14, rounded up to 16; less the prefix, 12 bytes stay usable.
  req.cbAlign = 16;
  ASSERT_EQ(a->SetProperties(&req, &actual), S_OK);
  EXPECT_EQ(actual.cbBuffer, 12);  // buffer plus prefix rounded up to the alignment
  EXPECT_EQ(actual.cBuffers, 2);
  EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(a->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);

  IMediaSample* s1 = nullptr;
  IMediaSample* s2 = nullptr;
  ASSERT_EQ(a->GetBuffer(&s1, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(a->GetBuffer(&s2, nullptr, nullptr, 0), S_OK);
  // Both buffers are out, so without the no-wait flag this call would block for good.
  EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  uint8_t* p = nullptr;
  s1->GetPointer(&p);
  EXPECT_EQ((reinterpret_cast<uintptr_t>(p) - 4) % 16, 0u);
  EXPECT_EQ(s1->GetSize(), 12);
  EXPECT_EQ(s1->SetActualDataLength(13), VFW_E_BUFFER_OVERFLOW);
  REFERENCE_TIME t0 = 0, t1 = 0;
  EXPECT_EQ(s1->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
  t0 = 5, t1 = 9;
  s1->SetTime(&t0, &t1);
  t0 = t1 = 0;
  EXPECT_EQ(s1->GetTime(&t0, &t1), S_OK);
  EXPECT_EQ(t1, 9);

  // A waiting GetBuffer is woken by a returned sample.
  std::thread waiter([&] {
    IMediaSample* w = nullptr;
    EXPECT_EQ(a->GetBuffer(&w, nullptr, nullptr, 0), S_OK);
    // Handed out again with clean properties.
    REFERENCE_TIME x = 0, y = 0;
    EXPECT_EQ(w->GetTime(&x, &y), VFW_E_SAMPLE_TIME_NOT_SET);
    w->Release();
  });
  // Until this call both buffers are out, so the waiter can only get the one s1 held, blocked
  // already or not. Joining first would never end.
  s1->Release();
  waiter.join();

  // Decommit with a sample out: later requests fail, the memory stays until it is back.
  ASSERT_EQ(a->Decommit(), S_OK);
  EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(a->SetProperties(&req, &actual), VFW_E_BUFFERS_OUTSTANDING);
  s2->GetPointer(&p);
  p[0] = 1;  // still valid memory
  s2->Release();
  EXPECT_EQ(a->SetProperties(&req, &actual), S_OK);
  a->Release();
}

TEST(MemAllocator, DecommitWakesAWaiter) {
  CMemAllocator* a = CMemAllocator::Create();
  ALLOCATOR_PROPERTIES req{1, 8, 1, 0}, actual{};
  ASSERT_EQ(a->SetProperties(&req, &actual), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  IMediaSample* s = nullptr;
  ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  std::thread waiter([&] {
    IMediaSample* w = nullptr;
    EXPECT_EQ(a->GetBuffer(&w, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  });
  // Gives the waiter time to block. If it comes late it finds the allocator decommitted and gets
  // the same result.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  a->Decommit();
  waiter.join();
  // Returned before the join, the only buffer could satisfy the waiter in place of the decommit.
  s->Release();
  a->Release();
}

// Two minimal filters to drive the connection protocol.
const CLSID kTestClsid{0xABCD0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

class TestOutPin : public CBaseOutputPin {
 public:
  TestOutPin(CBaseFilter* f, CCritSec* l, HRESULT* hr) : CBaseOutputPin(f, l, hr, u"Out") {}
  std::vector<CMediaType> types;
  HRESULT CheckMediaType(const CMediaType* mt) override {
    for (const CMediaType& t : types)
      if (t == *mt) return S_OK;
    // S_FALSE is a success code yet means refusal here, so callers must compare with S_OK.
    return S_FALSE;
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0 || static_cast<size_t>(i) >= types.size()) return VFW_S_NO_MORE_ITEMS;
    *mt = types[static_cast<size_t>(i)];
    return S_OK;
  }
  // Alignment and prefix stay as the caller filled them in; CMemAllocator refuses an alignment of
  // 0. With a single buffer, a second request waits until the first sample is released.
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = 1;
    req->cbBuffer = 100;
    ALLOCATOR_PROPERTIES actual{};
    return a->SetProperties(req, &actual);
  }
};

class TestInPin : public CBaseInputPin {
 public:
  TestInPin(CBaseFilter* f, CCritSec* l, HRESULT* hr) : CBaseInputPin(f, l, hr, u"In") {}
  std::vector<CMediaType> proposals;
  GUID acceptSubtype = GUID_NULL;
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->subtype == acceptSubtype ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0 || static_cast<size_t>(i) >= proposals.size()) return VFW_S_NO_MORE_ITEMS;
    *mt = proposals[static_cast<size_t>(i)];
    return S_OK;
  }
};

// The pins are made in the constructor body, when lock_ exists, and deleted in the destructor
// body, before lock_ goes.
class TestFilter : public CBaseFilter {
 public:
  TestFilter() : CBaseFilter(nullptr, &lock_, kTestClsid) {
    HRESULT hr = S_OK;
    out = new TestOutPin(this, &lock_, &hr);
    in = new TestInPin(this, &lock_, &hr);
  }
  ~TestFilter() override {
    delete out;
    delete in;
  }
  int GetPinCount() override { return 2; }
  // The cast gives both branches a common type, as the two pin classes are unrelated pointers
  // otherwise.
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(in) : n == 1 ? out : nullptr; }
  TestOutPin* out;
  TestInPin* in;

 private:
  CCritSec lock_;
};

// Sets major type, subtype and format type, which makes the type complete for Connect, unlike one
// that names a major type alone.
CMediaType TypeOf(const GUID& subtype) {
  CMediaType mt(MEDIATYPE_Video);
  mt.subtype = subtype;
  mt.formattype = FORMAT_None;
  return mt;
}

TEST(BasePins, ConnectionProtocol) {
  auto* up = new TestFilter;
  auto* down = new TestFilter;
  up->AddRef();
  down->AddRef();
  up->out->types = {TypeOf(MEDIASUBTYPE_RGB24), TypeOf(MEDIASUBTYPE_NV12)};
  down->in->acceptSubtype = MEDIASUBTYPE_NV12;

  EXPECT_EQ(up->out->Connect(down->out, nullptr), VFW_E_INVALID_DIRECTION);
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(up->out->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  up->Pause();
  EXPECT_EQ(up->out->Connect(down->in, nullptr), VFW_E_NOT_STOPPED);
  up->Stop();

  // Our types in order; the first the receiver takes wins.
  ASSERT_EQ(up->out->Connect(down->in, nullptr), S_OK);
  EXPECT_EQ(up->out->CurrentMediaType().subtype, MEDIASUBTYPE_NV12);
  EXPECT_EQ(down->in->CurrentMediaType().subtype, MEDIASUBTYPE_NV12);
  EXPECT_NE(down->in->Allocator(), nullptr);  // the output pin agreed the input's allocator
  EXPECT_EQ(up->out->Allocator(), down->in->Allocator());
  EXPECT_EQ(up->out->Connect(down->in, nullptr), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(up->out->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_NV12);
  // ConnectionMediaType fills mt with a copy that the caller has to free.
  FreeMediaType(mt);
  IPin* peer = nullptr;
  ASSERT_EQ(down->in->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, static_cast<IPin*>(up->out));
  peer->Release();
  EXPECT_EQ(up->out->Disconnect(), S_OK);
  // Disconnect acts on one end only: this pin was still connected after its peer let go, hence
  // S_OK and only then S_FALSE.
  EXPECT_EQ(down->in->Disconnect(), S_OK);
  EXPECT_EQ(down->in->Disconnect(), S_FALSE);

  // A complete type is tried alone.
  CMediaType rgb = TypeOf(MEDIASUBTYPE_RGB24);
  EXPECT_EQ(up->out->Connect(down->in, &rgb), VFW_E_TYPE_NOT_ACCEPTED);
  // A partial type filters the candidates.
  CMediaType partial(MEDIATYPE_Audio);
  // Every candidate is video, so the audio filter leaves none to try, which gives a different
  // error from a type tried and refused.
  EXPECT_EQ(up->out->Connect(down->in, &partial), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_FALSE(up->out->IsConnected());

  // The receiver's proposals come first.
  up->out->types.push_back(TypeOf(MEDIASUBTYPE_YV12));
  down->in->acceptSubtype = MEDIASUBTYPE_YV12;
  down->in->proposals = {TypeOf(MEDIASUBTYPE_YV12)};
  ASSERT_EQ(up->out->Connect(down->in, nullptr), S_OK);
  EXPECT_EQ(up->out->CurrentMediaType().subtype, MEDIASUBTYPE_YV12);

  // Streaming: the input refuses samples while stopped.
  IMediaSample* s = nullptr;
  down->Pause();
  up->Pause();
  ASSERT_EQ(up->out->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(up->out->Deliver(s), S_OK);
  down->Stop();
  // Deliver leaves the caller's reference alone, so the same sample can be sent twice and is
  // released once.
  EXPECT_EQ(up->out->Deliver(s), VFW_E_WRONG_STATE);
  s->Release();
  up->Stop();

  IEnumPins* pins = nullptr;
  ASSERT_EQ(up->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  uint32_t n = 0;
  // Asks for one pin more than the filter has: a short answer is S_FALSE, with n telling how many
  // entries hold a reference to release.
  EXPECT_EQ(pins->Next(3, got, &n), S_FALSE);
  EXPECT_EQ(n, 2u);
  for (uint32_t i = 0; i < n; ++i) got[i]->Release();
  pins->Release();

  up->out->Disconnect();
  down->in->Disconnect();
  up->Release();
  down->Release();
}

}  // namespace
}  // namespace orv
