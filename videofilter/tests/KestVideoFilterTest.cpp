/*
 * Drives the filter through its COM interfaces and fake neighbours, from object identity and
 * settings through type negotiation to frames and window notices. Tests of settings use a bare
 * filter from NewFilter, while those that need connections build a Chain, set options through its
 * config pointer and then connect. Expected frames come from the harness's picture functions
 * rather than from the filter. Notices are posted as Qt events, so the tests that read them create
 * a QCoreApplication and process events before looking. Many checks pin exact HRESULTs, since
 * several queries use S_OK and E_FAIL as yes and no.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include "videofilter/tests/Harness.h"

namespace orv::test {
namespace {

CKestVideoFilter* NewFilter() {
  HRESULT hr = S_OK;
  auto* f = static_cast<CKestVideoFilter*>(CKestVideoFilter::CreateInstance(nullptr, &hr));
  EXPECT_EQ(hr, S_OK);
  // The caller owns this one reference and has to release it; the object count test relies on that
  // release being the last.
  f->AddRef();
  return f;
}

std::u16string PinId(IPin* pin) {
  char16_t* id = nullptr;
  EXPECT_EQ(pin->QueryId(&id), S_OK);
  // The pin hands out a string in task memory, so it is copied before being freed.
  std::u16string s = id;
  CoTaskMemFree(id);
  return s;
}

BITMAPINFOHEADER Bih(const AM_MEDIA_TYPE& mt) {
  const BITMAPINFOHEADER* b = VideoBitmapHeader(mt);
  EXPECT_NE(b, nullptr);
  // A missing header is reported above and replaced by zeros, so the caller's checks fail with
  // values instead of reading through null.
  return b ? *b : BITMAPINFOHEADER{};
}

TEST(KestVideoFilter, OneObjectBehindEveryInterfaceAndPinsInAndOut) {
  // Counts are compared with this starting value, so objects that are alive before the test do not
  // disturb it.
  const int32_t before = CUnknown::ObjectCount();
  CKestVideoFilter* f = NewFilter();
  IKestVideoConfig* c1 = nullptr;
  ASSERT_EQ(f->QueryInterface(IID_IKestVideoConfig, reinterpret_cast<void**>(&c1)), S_OK);
  IKestVideoConfig2* c2 = nullptr;
  IBaseFilter* base = nullptr;
  IUnknown* u1 = nullptr;
  IUnknown* u2 = nullptr;
  ASSERT_EQ(c1->QueryInterface(IID_IKestVideoConfig2, reinterpret_cast<void**>(&c2)), S_OK);
  ASSERT_EQ(c1->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
  ASSERT_EQ(c1->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
  ASSERT_EQ(base->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
  // COM identity: asking any interface of one object for IUnknown has to give the same pointer.
  EXPECT_EQ(u1, u2);
  EXPECT_EQ(c1->QueryInterface(IID_IKestVideoConfig, nullptr), E_POINTER);

  IPin* in = nullptr;
  IPin* out = nullptr;
  ASSERT_EQ(base->FindPin(u"In", &in), S_OK);
  ASSERT_EQ(base->FindPin(u"Out", &out), S_OK);
  EXPECT_EQ(PinId(in), u"In");
  EXPECT_EQ(PinId(out), u"Out");
  IPin* none = nullptr;
  // The transform base class calls its input pin XForm In, but FindPin goes by the id, which is
  // In.
  EXPECT_EQ(base->FindPin(u"XForm In", &none), VFW_E_NOT_FOUND);
  CLSID clsid{};
  base->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_KestVideoFilter);

  // Settings belong to one filter.
  CKestVideoFilter* other = NewFilter();
  // Changing one filter and reading the other would expose settings kept in shared or static
  // storage.
  EXPECT_EQ(c2->SetRotation(90), S_OK);
  int32_t deg = -1;
  other->GetRotation(&deg);
  EXPECT_EQ(deg, 0);
  other->Release();

  // Seven pointers were handed out, by QueryInterface and FindPin, and each carries its own
  // reference. After these releases only the one from NewFilter is left.
  for (IUnknown* p : {static_cast<IUnknown*>(c1), static_cast<IUnknown*>(c2), static_cast<IUnknown*>(base), u1, u2,
                      static_cast<IUnknown*>(in), static_cast<IUnknown*>(out)})
    p->Release();
  EXPECT_EQ(CUnknown::ObjectCount(), before + 3);  // the filter and its two pins
  f->Release();  // the last reference: the filter and its pins go
  EXPECT_EQ(CUnknown::ObjectCount(), before);
}

TEST(KestVideoConfig, OutOfRangeValuesAndNullOutPointersChangeNothing) {
  CKestVideoFilter* f = NewFilter();
  // 4 is the first value past the four modes that SourceOf covers, and 10 is one past mode 9,
  // which the aspect table below uses.
  EXPECT_EQ(f->SetRotateMode(4), E_INVALIDARG);
  EXPECT_EQ(f->SetAspectRatioMode(10), E_INVALIDARG);
  EXPECT_EQ(f->SetRotation(45), E_INVALIDARG);
  // E_FAIL here is the answer no, not an error.
  EXPECT_EQ(f->IsRotateModeSet(), E_FAIL);
  EXPECT_EQ(f->IsFormatChangePending(), E_FAIL);
  // The variables start at values other than the expected defaults, so a getter that writes
  // nothing is caught.
  uint32_t mode = 9;
  int32_t deg = 9;
  DWORD mask = 0;
  f->GetRotateMode(&mode);
  f->GetRotation(&deg);
  f->GetInputFormats(&mask);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(deg, 0);
  EXPECT_EQ(mask, 15u);
  // 0x31 has bits outside the default mask of 15, which shows that the setter neither refuses nor
  // trims them.
  EXPECT_EQ(f->SetInputFormats(0x31), S_OK);  // stored unaltered
  f->GetInputFormats(&mask);
  EXPECT_EQ(mask, 0x31u);

  BOOL flip = 0;
  EXPECT_EQ(f->GetInputFormats(nullptr), E_POINTER);
  EXPECT_EQ(f->GetOutputFormat(nullptr), E_POINTER);
  EXPECT_EQ(f->GetRotateMode(nullptr), E_POINTER);
  EXPECT_EQ(f->GetFlipMirror(&flip, nullptr), E_POINTER);
  EXPECT_EQ(f->GetFlipMirror(nullptr, &flip), E_POINTER);
  EXPECT_EQ(f->GetRotation(nullptr), E_POINTER);

  // Even when it fails for want of a connection, the getter overwrites the 77 with zero.
  DWORD format = 77;
  EXPECT_EQ(f->GetOutputFormat(&format), E_FAIL);
  EXPECT_EQ(format, 0u);
  EXPECT_EQ(f->IsConnected(), E_FAIL);
  f->Release();
}

TEST(KestVideoConfig, OrientationResolvesAndOnlyATransposeChangeIsPending) {
  CKestVideoFilter* f = NewFilter();
  EXPECT_EQ(f->SetAspectRatioMode(0), S_OK);  // the stored value
  EXPECT_EQ(f->IsFormatChangePending(), E_FAIL);
  EXPECT_EQ(f->SetRotation(180), S_OK);
  // Flip plus mirror equals a half turn, so together with the 180 degrees the picture is back
  // where it began and all three helpers report nothing to do.
  EXPECT_EQ(f->SetFlipMirror(1, 1), S_OK);
  EXPECT_FALSE(f->Transposes());
  EXPECT_FALSE(f->ReverseRows());
  EXPECT_FALSE(f->MirrorRowsOn());
  EXPECT_EQ(f->IsFormatChangePending(), E_FAIL);
  // A half turn followed by mode 2 equals mode 1. In SourceOf, mode 2 gives i1 = j and j1 = w - 1
  // - i, and undoing 180 degrees then gives row h - 1 - j and column i, which is what mode 1 gives
  // alone. TransposeKind is therefore 1.
  EXPECT_EQ(f->SetRotateMode(2), S_OK);  // 180 then a rotate mode: a transpose
  EXPECT_EQ(f->IsRotateModeSet(), S_OK);
  BOOL flip = 1, mirror = 1;
  f->GetFlipMirror(&flip, &mirror);
  // Choosing a rotate mode has cleared the flip and mirror set above.
  EXPECT_EQ(flip, 0);
  EXPECT_EQ(mirror, 0);
  EXPECT_TRUE(f->Transposes());
  EXPECT_EQ(f->TransposeKind(), 1);
  EXPECT_EQ(f->IsFormatChangePending(), S_OK);
  f->Release();

  // A fresh filter isolates the aspect mode: leaving mode 0 makes a change pending with no
  // orientation involved.
  f = NewFilter();
  EXPECT_EQ(f->SetAspectRatioMode(6), S_OK);
  EXPECT_EQ(f->IsFormatChangePending(), S_OK);
  f->Release();
}

TEST(KestVideoNegotiation, ProposedTypesCropTurnAndRows) {
  // 1920 x 1088 NV12: 1920 x -1080 at position 0, 1920 x 1080 at position 1.
  {
    Chain chain(VideoType(MEDIASUBTYPE_NV12, 1920, 1088));
    CMediaType mt;
    EXPECT_EQ(chain.vf->GetMediaType(0, &mt), E_UNEXPECTED);  // input not connected
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    EXPECT_EQ(chain.vf->GetMediaType(-1, &mt), E_INVALIDARG);
    // Positions 0 and 1 are the whole list. The code past the end counts as success to SUCCEEDED,
    // so callers have to compare with S_OK.
    EXPECT_EQ(chain.vf->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(chain.vf->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(mt.cbFormat, 88u);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_NV12);
    EXPECT_EQ(Bih(mt).biWidth, 1920);
    // The negative height at position 0 offers top-down rows; position 1 offers the same picture
    // with a positive height.
    EXPECT_EQ(Bih(mt).biHeight, -1080);
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    // The rectangles follow the cropped picture and stay positive although biHeight is negative.
    EXPECT_EQ(vih.rcSource.right, 1920);
    EXPECT_EQ(vih.rcSource.bottom, 1080);
    EXPECT_EQ(vih.rcTarget.bottom, 1080);
    EXPECT_EQ(vih.AvgTimePerFrame, 400000);
    EXPECT_EQ(vih.dwBitRate, 1234u);
    CMediaType mt1;
    ASSERT_EQ(chain.vf->GetMediaType(1, &mt1), S_OK);
    EXPECT_EQ(Bih(mt1).biHeight, 1080);
    // The 1088-row input passes against a 1080-row output.
    EXPECT_EQ(chain.vf->CheckTransform(&chain.vf->InputPin()->CurrentMediaType(), &mt1), S_OK);
    // The tolerance covers the 1088 to 1080 crop only; an output of 1000 rows is refused although
    // its width and subtype match.
    CMediaType smaller = VideoType(MEDIASUBTYPE_NV12, 1920, 1000);
    EXPECT_EQ(chain.vf->CheckTransform(&chain.vf->InputPin()->CurrentMediaType(), &smaller), E_FAIL);
    CMediaType otherFormat = VideoType(MEDIASUBTYPE_YV12, 1920, 1080);
    EXPECT_EQ(chain.vf->CheckTransform(&chain.vf->InputPin()->CurrentMediaType(), &otherFormat), E_FAIL);
  }
  // A quarter turn of 1920 x 1080 RGB24 (biSizeImage 6220800): 1080 x 1920
  // with biSizeImage 6226560, rectangles of the turned picture.
  {
    Chain chain(VideoType(MEDIASUBTYPE_RGB24, 1920, 1080));
    ASSERT_EQ(chain.src->Pin()->offered.lSampleSize, 6220800u);
    // Set before connecting, so the first types the filter proposes are already turned.
    chain.config->SetRotation(90);
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    CMediaType mt;
    ASSERT_EQ(chain.vf->GetMediaType(1, &mt), S_OK);
    const BITMAPINFOHEADER b = Bih(mt);
    EXPECT_EQ(b.biWidth, 1080);
    EXPECT_EQ(b.biHeight, 1920);
    // The pinned size is 1920 rows of 3243 bytes, 3 more per row than 1080 RGB24 pixels fill.
    // ImageBytes gives 6220800 for this shape, so it cannot supply the expected value.
    EXPECT_EQ(b.biSizeImage, 6226560u);
    EXPECT_EQ(mt.lSampleSize, 6226560u);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    EXPECT_EQ(vih.rcSource.right, 1080);
    EXPECT_EQ(vih.rcSource.bottom, 1920);
  }
}

TEST(KestVideoNegotiation, FormatBlocksAndAspectModes) {
  struct Case {
    bool inVih2;
    uint32_t mode;
    int rotation;
    GUID wantFormat;
    uint32_t wantX, wantY;
  };
  // With mode 0 the input's header kind and ratio carry over. Any other mode here calls for a
  // VIDEOINFOHEADER2 and overrides the input: mode 9 gives 9:16 although the input says 4:3. A
  // quarter turn swaps X and Y, so mode 6 changes from 16:9 to 9:16.
  const Case cases[] = {
      {false, 0, 0, FORMAT_VideoInfo, 0, 0},  {false, 6, 0, FORMAT_VideoInfo2, 16, 9},
      {false, 6, 90, FORMAT_VideoInfo2, 9, 16}, {true, 0, 0, FORMAT_VideoInfo2, 4, 3},
      {true, 0, 270, FORMAT_VideoInfo2, 3, 4},  {true, 9, 0, FORMAT_VideoInfo2, 9, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inVih2) + " mode " + std::to_string(c.mode) + " rot " + std::to_string(c.rotation));
    // The 4:3 passed here reaches the type only when inVih2 is set; a VIDEOINFOHEADER has no
    // fields for it.
    Chain chain(VideoType(MEDIASUBTYPE_YUY2, 64, 36, c.inVih2, 4, 3));
    chain.config->SetAspectRatioMode(c.mode);
    chain.config->SetRotation(c.rotation);
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    CMediaType mt;
    ASSERT_EQ(chain.vf->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt.formattype, c.wantFormat);
    if (c.wantFormat == FORMAT_VideoInfo2) {
      ASSERT_EQ(mt.cbFormat, 112u);
      VIDEOINFOHEADER2 v;
      std::memcpy(&v, mt.pbFormat, sizeof v);
      EXPECT_EQ(v.dwPictAspectRatioX, c.wantX);
      EXPECT_EQ(v.dwPictAspectRatioY, c.wantY);
      // Interlace flags are copied from a VIDEOINFOHEADER2 input. When the filter has to build
      // that header from the older kind, they are zero.
      EXPECT_EQ(v.dwInterlaceFlags, c.inVih2 ? 0x81u : 0u);
    } else {
      EXPECT_EQ(mt.cbFormat, 88u);
    }
  }
}

TEST(KestVideoNegotiation, InputChecks) {
  CKestVideoFilter* f = NewFilter();
  CMediaType yv12 = VideoType(MEDIASUBTYPE_YV12, 16, 16);
  EXPECT_EQ(f->CheckInputType(&yv12), S_OK);
  // 15 & ~4 is 11, which clears the bit of YV12 alone, so the type accepted a moment ago is now
  // refused.
  f->SetInputFormats(15 & ~4u);
  EXPECT_EQ(f->CheckInputType(&yv12), E_FAIL);
  CMediaType rgb565 = VideoType(MEDIASUBTYPE_RGB565, 16, 16);
  EXPECT_EQ(f->CheckInputType(&rgb565), E_FAIL);
  CMediaType audio = VideoType(MEDIASUBTYPE_NV12, 16, 16);
  audio.majortype = MEDIATYPE_Audio;
  EXPECT_EQ(f->CheckInputType(&audio), E_FAIL);

  // An MPEG-2 video block carries a VIDEOINFOHEADER2 when it has 136 bytes.
  CMediaType vih2 = VideoType(MEDIASUBTYPE_NV12, 16, 16, true, 4, 3);
  std::vector<uint8_t> block(vih2.pbFormat, vih2.pbFormat + vih2.cbFormat);
  // An MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so the 112 bytes already there stay valid at
  // the front and zeros fill the rest.
  block.resize(136, 0);
  CMediaType mpeg2 = vih2;
  mpeg2.formattype = FORMAT_MPEG2Video;
  mpeg2.SetFormat(block.data(), 136);
  EXPECT_EQ(f->CheckInputType(&mpeg2), S_OK);
  // One byte too few makes the block malformed, which has its own code: E_INVALIDARG, against
  // E_FAIL for a type that is merely unsupported.
  mpeg2.SetFormat(block.data(), 135);
  EXPECT_EQ(f->CheckInputType(&mpeg2), E_INVALIDARG);
  f->Release();

  Chain chain(mpeg2);
  // mpeg2 still holds the 135 byte block from the check above, so the full block has to be put
  // back before the source offers the type.
  chain.src->Pin()->offered.SetFormat(block.data(), 136);
  ASSERT_EQ(chain.ConnectInput(), S_OK);
  CMediaType mt;
  ASSERT_EQ(chain.vf->GetMediaType(0, &mt), S_OK);
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
  EXPECT_EQ(Bih(mt).biWidth, 16);
}

TEST(KestVideoNegotiation, BufferSizingAndDisconnection) {
  Chain chain(VideoType(MEDIASUBTYPE_RGB32, 10, 6));
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  // No re-check by the downstream allocator: the layouts come from the
  // connected types all the same.
  EXPECT_EQ(chain.vf->OutputLayout().imageSize, 240);
  EXPECT_EQ(chain.vf->InputLayout().imageSize, 240);
  DWORD format = 0;
  EXPECT_EQ(chain.vf->GetOutputFormat(&format), S_OK);
  // RGB24 and RGB32 share format bit 1; the notice test expects the same value for RGB24.
  EXPECT_EQ(format, 1u);
  EXPECT_EQ(chain.vf->IsConnected(), S_OK);

  // An allocator that keeps granting less than a frame fails the sizing.
  auto* capped = new FakeAllocator(chain.sink->Pin());
  // A 10 x 6 RGB32 frame takes 40 * 6 = 240 bytes, so a grant capped at 100 cannot hold one. The
  // filter asks twice before giving up, and raises the requested size from 0 to 240 on the way.
  capped->capBytes = 100;
  ALLOCATOR_PROPERTIES req{0, 0, 1, 0};
  EXPECT_EQ(chain.vf->DecideBufferSize(capped, &req), E_FAIL);
  EXPECT_EQ(capped->setPropertiesCalls, 2);
  EXPECT_EQ(req.cbBuffer, 240);
  capped->Release();

  // Disconnecting the input takes the output and its downstream peer along.
  ASSERT_EQ(chain.vf->InputPin()->Disconnect(), S_OK);
  EXPECT_FALSE(chain.vf->OutputPin()->IsConnected());
  EXPECT_FALSE(chain.sink->Pin()->IsConnected());
  EXPECT_EQ(chain.vf->IsConnected(), E_FAIL);
}

// A sample whose flags answer neither S_OK nor S_FALSE, or whose buffer is
// smaller than a frame.
class OddSample : public IMediaSample {
 public:
  // The fill byte makes a copied frame recognizable in the output. The size sets how short the
  // buffer is, and syncAnswer is returned as it stands by IsSyncPoint.
  explicit OddSample(int32_t size, HRESULT syncAnswer = S_OK) : bytes_(static_cast<size_t>(size), 0x55), sync_(syncAnswer) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Samples live on the test's stack, so references are not counted and Release deletes nothing.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT GetPointer(uint8_t** p) override {
    *p = bytes_.data();
    return S_OK;
  }
  int32_t GetSize() override { return static_cast<int32_t>(bytes_.size()); }
  HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT IsSyncPoint() override { return sync_; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  int32_t GetActualDataLength() override { return GetSize(); }
  HRESULT SetActualDataLength(int32_t) override { return S_OK; }
  // S_FALSE with a null type is the DirectShow way of saying that the format has not changed since
  // the last sample.
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override {
    *mt = nullptr;
    return S_FALSE;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(int64_t*, int64_t*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT SetMediaTime(int64_t*, int64_t*) override { return S_OK; }
  std::vector<uint8_t> bytes_;

 private:
  HRESULT sync_;
};

TEST(KestVideoTransform, RefusesOddSamplesWithoutWriting) {
  Chain chain(VideoType(MEDIASUBTYPE_NV12, 8, 4));
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  // An 8 x 4 NV12 frame takes 32 + 16 = 48 bytes, so the 47 byte input below is short by a single
  // byte.
  OddSample out(48);
  out.bytes_.assign(48, kSentinel);
  OddSample badFlags(48, E_FAIL);
  EXPECT_EQ(chain.vf->Transform(&badFlags, &out), E_UNEXPECTED);
  OddSample shortIn(47);
  EXPECT_EQ(chain.vf->Transform(&shortIn, &out), E_FAIL);
  OddSample fullIn(48);
  OddSample shortOut(40);
  EXPECT_EQ(chain.vf->Transform(&fullIn, &shortOut), E_FAIL);
  // Checked once after the three refusals: the first two were given this buffer and must not have
  // touched it.
  EXPECT_EQ(out.bytes_, std::vector<uint8_t>(48, kSentinel));
  // The good input now passes with the same output sample, so the earlier refusals came from the
  // samples and left the filter usable.
  EXPECT_EQ(chain.vf->Transform(&fullIn, &out), S_OK);
  EXPECT_EQ(out.bytes_, std::vector<uint8_t>(48, 0x55));
  EXPECT_EQ(chain.vf->Transform(nullptr, &out), E_POINTER);
}

// Stands in for the host window. Each filter notice is stored as its wParam and lParam in order of
// arrival, and other events go on to QObject.
class NoticeTarget : public QObject {
 public:
  std::vector<std::pair<uint64_t, int64_t>> notices;
  bool event(QEvent* e) override {
    if (e->type() == static_cast<QEvent::Type>(WM_VIDEOFILTER_NOTIFY)) {
      auto* m = static_cast<WindowMessageEvent*>(e);
      notices.emplace_back(m->wParam(), m->lParam());
      return true;
    }
    return QObject::event(e);
  }
};

// The notices after a negotiation: the output format bit, then the input's
// reduced aspect ratio as X << 16 | Y.
TEST(KestVideoNotify, NoticeValues) {
  // QCoreApplication keeps a reference to argc, so the variable has to outlive the application
  // object.
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  struct Case {
    CMediaType type;
    uint64_t format;
    int64_t aspect;
  };
  // 1920 x 1080 divides by 120 to 16:9, while 704 x 396 is expected as 176:99, divided by 4 with
  // the common factor 11 left in. The YUY2 case takes 4:3 from its header, not 5:4 from its 720 x
  // 576 pixels, and the negative RGB24 height counts as 480.
  const Case cases[] = {
      {VideoType(MEDIASUBTYPE_NV12, 1920, 1080), 2, (16 << 16) | 9},
      {VideoType(MEDIASUBTYPE_YV12, 704, 396), 4, (176 << 16) | 99},
      {VideoType(MEDIASUBTYPE_YUY2, 720, 576, true, 4, 3), 8, (4 << 16) | 3},
      {VideoType(MEDIASUBTYPE_RGB24, 640, -480), 1, (4 << 16) | 3},
  };
  for (const Case& c : cases) {
    // A new target for each case keeps the indices below at 0 and 1.
    NoticeTarget target;
    const HWND window = RegisterWindowTarget(&target);
    Chain chain(c.type);
    chain.config->SetNotifyWindow(window);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    EXPECT_TRUE(target.notices.empty());  // posted, not sent
    QCoreApplication::processEvents();
    ASSERT_EQ(target.notices.size(), 2u);
    EXPECT_EQ(target.notices[0], std::make_pair(VFN_OUTPUT_FORMAT, static_cast<int64_t>(c.format)));
    EXPECT_EQ(target.notices[1], std::make_pair(VFN_ASPECT_RATIO, c.aspect));
  }
  // A window that is gone (no longer registered) gets nothing.
  NoticeTarget target;
  const HWND window = RegisterWindowTarget(&target);
  // The handle keeps its value after this call, so the filter is given a window that no longer
  // leads to the target.
  UnregisterWindowTarget(window);
  Chain chain(VideoType(MEDIASUBTYPE_NV12, 16, 8));
  chain.config->SetNotifyWindow(window);
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  QCoreApplication::processEvents();
  EXPECT_TRUE(target.notices.empty());
}

// Through the base classes with a fake upstream and downstream: frames pass
// with their times; a turn that changes the picture's shape makes frames fail
// until ApplyFormatChange has the graph reconnect the output with the turned
// type, which notifies the host once; a turn that keeps the shape applies to
// the next frame at once.
TEST(KestVideoTransform, FormatChangeRenegotiatesAndNotifiesOnce) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  NoticeTarget target;
  const Picture pic = MakePicture(MEDIASUBTYPE_NV12, 8, 4, 3);
  Chain chain(VideoType(MEDIASUBTYPE_NV12, 8, 4));
  chain.config->SetNotifyWindow(RegisterWindowTarget(&target));
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  QCoreApplication::processEvents();
  ASSERT_EQ(target.notices.size(), 2u);

  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_EQ(chain.Deliver(Serialize(pic, false)), S_OK);
  // A reference, so the later size checks see each newly delivered frame without fetching the list
  // again.
  auto& received = chain.sink->Pin()->received;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes, Serialize(pic, false));
  EXPECT_TRUE(received[0].timed);
  // Times are in units of 100 ns: the frame runs from 40 ms to 80 ms, one AvgTimePerFrame of the
  // type.
  EXPECT_EQ(received[0].start, 400000);
  EXPECT_EQ(received[0].end, 800000);
  EXPECT_TRUE(received[0].sync);

  // Nothing pending: nothing to do, the pins stay as they are.
  EXPECT_EQ(chain.config->ApplyFormatChange(), S_OK);
  EXPECT_EQ(chain.graph.reconnects, 0);

  EXPECT_EQ(chain.config->SetRotation(90), S_OK);
  EXPECT_EQ(chain.config->IsFormatChangePending(), S_OK);
  // The turned frame would be 4 x 8 while the connected output is still 8 x 4. Both take 48 bytes,
  // so a check of buffer sizes alone would let it through; the pending change has to stop it.
  EXPECT_EQ(chain.Deliver(Serialize(pic, false)), E_FAIL);
  EXPECT_EQ(received.size(), 1u);

  // Pins are reconnected only while streaming is stopped, so the chain stops here and runs again
  // further down.
  chain.Stop();
  ASSERT_EQ(chain.config->ApplyFormatChange(), S_OK);
  EXPECT_EQ(chain.graph.reconnects, 1);
  EXPECT_EQ(chain.config->IsFormatChangePending(), E_FAIL);
  AM_MEDIA_TYPE now{};
  ASSERT_EQ(chain.sink->Pin()->ConnectionMediaType(&now), S_OK);
  EXPECT_EQ(Bih(now).biWidth, 4);
  // The sink may have agreed to either proposed row direction, so only the size of the height is
  // compared.
  EXPECT_EQ(std::abs(Bih(now).biHeight), 8);
  // ConnectionMediaType returns a copy with its own format block, which the caller has to free.
  FreeMediaType(now);
  QCoreApplication::processEvents();
  ASSERT_EQ(target.notices.size(), 4u);
  EXPECT_EQ(target.notices[2].first, VFN_OUTPUT_FORMAT);
  // The ratio is that of the input, 8:4 reduced to 2:1, even though the output is now 4 x 8.
  EXPECT_EQ(target.notices[3], std::make_pair(VFN_ASPECT_RATIO, static_cast<int64_t>((2 << 16) | 1)));

  bool exact = true;
  Orientation o;
  o.rotation = 90;
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_EQ(chain.Deliver(Serialize(pic, false)), S_OK);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].bytes, Serialize(Orient(pic, o, &exact), false));

  // 90 to 270 keeps the shape: no renegotiation, the next frame turns the other way.
  EXPECT_EQ(chain.config->SetRotation(270), S_OK);
  // 90 and 270 degrees both give 4 x 8, so the connected type still fits and the new turn can take
  // effect without stopping.
  EXPECT_EQ(chain.config->IsFormatChangePending(), E_FAIL);
  ASSERT_EQ(chain.Deliver(Serialize(pic, false)), S_OK);
  o.rotation = 270;
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].bytes, Serialize(Orient(pic, o, &exact), false));
  chain.Stop();
  QCoreApplication::processEvents();
  // Still four: the first two came from connecting and the other two from the single reconnection.
  EXPECT_EQ(target.notices.size(), 4u);
}

TEST(KestVideoTransform, ApplyFormatChangeFailures) {
  // An aspect mode needs a VIDEOINFOHEADER2 output; the connection stays and
  // the change stays pending.
  Chain chain(VideoType(MEDIASUBTYPE_YUY2, 8, 4));
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  // The output was connected with a plain VIDEOINFOHEADER, which has no room for an aspect ratio.
  chain.config->SetAspectRatioMode(3);
  EXPECT_EQ(chain.config->ApplyFormatChange(), E_FAIL);
  EXPECT_EQ(chain.config->IsFormatChangePending(), S_OK);
  EXPECT_EQ(chain.graph.reconnects, 0);
  EXPECT_EQ(chain.vf->IsConnected(), S_OK);

  // A downstream that refuses the changed type.
  Chain refusing(VideoType(MEDIASUBTYPE_YUY2, 8, 4));
  ASSERT_EQ(refusing.ConnectAll(), S_OK);
  // Installed after connecting, so the 8 pixel wide type has already been agreed. A quarter turn
  // of 8 x 4 proposes a width of 4, which this refuses.
  refusing.sink->Pin()->accept = [](const CMediaType& mt) { return VideoBitmapHeader(mt)->biWidth == 8; };
  refusing.config->SetRotation(90);
  EXPECT_EQ(refusing.config->ApplyFormatChange(), E_FAIL);
  // No reconnection was requested, so the refusal is found while the existing link is still in
  // place.
  EXPECT_EQ(refusing.graph.reconnects, 0);

  // Not in a graph.
  Chain alone(VideoType(MEDIASUBTYPE_YUY2, 8, 4));
  ASSERT_EQ(alone.ConnectAll(), S_OK);
  // Pins stay connected when a filter leaves its graph; what is missing is the graph that would
  // carry out the reconnection.
  alone.vf->JoinFilterGraph(nullptr, nullptr);
  alone.config->SetRotation(90);
  EXPECT_EQ(alone.config->ApplyFormatChange(), E_NOINTERFACE);
}

}  // namespace
}  // namespace orv::test
