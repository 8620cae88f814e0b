/*
 * Supplies what the filter tests stand on: media types, a fake source and sink wired around a real
 * filter, and expected frames computed without the filter's own code. A test builds a Chain from a
 * VideoType, connects the input before the output, pauses the parts and delivers bytes.
 * MakePicture yields a repeatable picture, Orient or Crop1080 turns it into the expected one, and
 * Serialize lays either out as frame bytes. Picture rows are numbered from the top throughout; row
 * direction and padding exist only in Serialize. ImageBytes sizes both the media types and the
 * serialized frames, so the two agree.
 */
#include "videofilter/tests/Harness.h"

#include <cstdlib>
#include <stdexcept>

namespace orv::test {

namespace {
// Hashes a sample index to one byte. The same index gives the same byte on each run, while
// neighbouring indices look unrelated, so a shifted or swapped pixel is likely to show. Only 256
// results exist, so equal bytes at different places still happen.
uint8_t Mix(uint32_t x) {
  x *= 0x9E3779B1u;
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  x ^= x >> 13;
  return static_cast<uint8_t>(x);
}
bool IsYuy2(const GUID& s) { return s == MEDIASUBTYPE_YUY2; }
bool IsPlanar(const GUID& s) { return s == MEDIASUBTYPE_NV12 || s == MEDIASUBTYPE_YV12; }
// YUY2 gives 1 as well, because a Picture keeps its luma apart from its chroma; the two bytes per
// pixel in memory arise only in Serialize.
int BytesPerPixel(const GUID& s) {
  if (s == MEDIASUBTYPE_RGB24) return 3;
  if (s == MEDIASUBTYPE_RGB32) return 4;
  return 1;
}
}  // namespace

// Expects a height that is not negative; VideoType passes the absolute value. Packed rows are
// padded to a multiple of 4 bytes: RGB24 at width 10 needs 30 bytes and takes 32.
int32_t ImageBytes(const GUID& s, int32_t w, int32_t h) {
  if (s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32 || IsYuy2(s)) {
    const int bits = s == MEDIASUBTYPE_RGB24 ? 24 : (s == MEDIASUBTYPE_RGB32 ? 32 : 16);
    return (bits / 8 * w + 3) / 4 * 4 * h;
  }
  // NV12 chroma rows are w bytes long, YV12 rows w >> 1, so odd widths differ: 5 x 4 gives 20 + 10
  // = 30 bytes here and 20 + 2 * 2 * 2 = 28 below. At 8 x 4 both give 48.
  if (s == MEDIASUBTYPE_NV12) return w * h + (h >> 1) * w;
  return w * h + 2 * (h >> 1) * (w >> 1);
}

CMediaType VideoType(const GUID& subtype, int32_t w, int32_t h, bool vih2, uint32_t ax, uint32_t ay) {
  CMediaType mt(MEDIATYPE_Video);
  mt.subtype = subtype;
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = static_cast<uint16_t>(subtype == MEDIASUBTYPE_RGB24 ? 24 : subtype == MEDIASUBTYPE_RGB32 ? 32
                                                                        : IsYuy2(subtype)              ? 16
                                                                                                       : 12);
  // A negative h marks a top-down picture and stays in biHeight, but sizes and rectangles need the
  // positive row count.
  b.biSizeImage = static_cast<uint32_t>(ImageBytes(subtype, w, std::abs(h)));
  // The first field of a YUV subtype GUID is its FOURCC, which is what biCompression holds. RGB
  // keeps the zero from the initializer, which is BI_RGB.
  if (!IsRgbSubtype(subtype)) b.biCompression = subtype.Data1;
  if (vih2) {
    VIDEOINFOHEADER2 v{};
    v.rcSource = v.rcTarget = RECT{0, 0, w, std::abs(h)};
    v.AvgTimePerFrame = 400000;
    v.dwBitRate = 1234;
    v.dwPictAspectRatioX = ax;
    v.dwPictAspectRatioY = ay;
    v.dwInterlaceFlags = 0x81;
    v.bmiHeader = b;
    mt.formattype = FORMAT_VideoInfo2;
    mt.SetFormat(reinterpret_cast<const uint8_t*>(&v), sizeof v);
  } else {
    VIDEOINFOHEADER v{};
    v.rcSource = v.rcTarget = RECT{0, 0, w, std::abs(h)};
    v.AvgTimePerFrame = 400000;
    v.dwBitRate = 1234;
    v.bmiHeader = b;
    mt.formattype = FORMAT_VideoInfo;
    mt.SetFormat(reinterpret_cast<const uint8_t*>(&v), sizeof v);
  }
  // Chain reads this value to size the source's buffers, so it has to match the frame that
  // Serialize produces.
  mt.SetSampleSize(b.biSizeImage);
  return mt;
}

// --- Chain ----------------------------------------------------------------------------

Chain::Chain(const CMediaType& inType) {
  src = new FakeSource;
  // The chain holds one counted reference to each of source, filter and sink, and the destructor
  // gives each back.
  src->AddRef();
  src->Pin()->offered = inType;
  // At least one byte is requested, so a type that carries no sample size still yields a buffer
  // size above zero.
  src->Pin()->bufferSize = static_cast<int32_t>(std::max<uint32_t>(inType.lSampleSize, 1));
  HRESULT hr = S_OK;
  vf = static_cast<CKestVideoFilter*>(CKestVideoFilter::CreateInstance(nullptr, &hr));
  if (!vf || FAILED(hr)) throw std::runtime_error("filter not created");
  vf->AddRef();
  vf->QueryInterface(IID_IKestVideoConfig2, reinterpret_cast<void**>(&config));
  sink = new FakeSink;
  sink->AddRef();
  // Membership in the graph is what lets ApplyFormatChange ask for a reconnection; without it that
  // call fails with E_NOINTERFACE.
  vf->JoinFilterGraph(&graph, u"Kestrune Video Filter.");
}

Chain::~Chain() {
  // Streaming ends first, since DirectShow pins are meant to be disconnected only while their
  // filter is stopped. Both ends of both links are then parted, and results are ignored because a
  // test may already have disconnected some.
  Stop();
  sink->Pin()->Disconnect();
  vf->OutputPin()->Disconnect();
  vf->InputPin()->Disconnect();
  src->Pin()->Disconnect();
  // The graph is a member of this object, so the filter has to let go of it before the members are
  // destroyed.
  vf->JoinFilterGraph(nullptr, nullptr);
  config->Release();
  vf->Release();
  src->Release();
  sink->Release();
}

HRESULT Chain::ConnectInput() { return src->Pin()->Connect(vf->InputPin(), nullptr); }
HRESULT Chain::ConnectOutput() { return vf->OutputPin()->Connect(sink->Pin(), nullptr); }
HRESULT Chain::ConnectAll() {
  // The filter has no output types to propose until its input is connected, so a failed input ends
  // the attempt here.
  HRESULT hr = ConnectInput();
  return FAILED(hr) ? hr : ConnectOutput();
}
HRESULT Chain::Run() {
  // Downstream goes first, so that the sink and filter are ready to receive before the source can
  // deliver. Stop runs the other way round. Paused is as far as the chain goes, and samples
  // already flow in that state.
  HRESULT hr = sink->Pause();
  if (SUCCEEDED(hr)) hr = vf->Pause();
  if (SUCCEEDED(hr)) hr = src->Pause();
  return hr;
}
HRESULT Chain::Stop() {
  src->Stop();
  vf->Stop();
  return sink->Stop();
}

// --- Pictures ---------------------------------------------------------------------------

Picture MakePicture(const GUID& subtype, int32_t w, int32_t h, int seed) {
  Picture p;
  p.subtype = subtype;
  p.w = w;
  p.h = h;
  p.bpp = BytesPerPixel(subtype);
  p.main.resize(static_cast<size_t>(w) * h * p.bpp);
  // The planes draw from separate index classes: main uses k * 3 + seed, u adds 1 and v adds 2.
  // With seed 3 the first samples hash 3, 4 and 5, so no two planes share a hash input.
  for (size_t k = 0; k < p.main.size(); ++k) p.main[k] = Mix(static_cast<uint32_t>(k * 3 + seed));
  if (IsPlanar(subtype)) {
    p.cw = w >> 1, p.ch = h >> 1;
    p.u.resize(static_cast<size_t>(p.cw) * p.ch);
    p.v.resize(p.u.size());
    for (size_t k = 0; k < p.u.size(); ++k) {
      p.u[k] = Mix(static_cast<uint32_t>(k * 3 + 1 + seed));
      p.v[k] = Mix(static_cast<uint32_t>(k * 3 + 2 + seed));
    }
  } else if (IsYuy2(subtype)) {
    // Chroma per row, the same for both rows of a pair (as a 4:2:0 source
    // converted to 4:2:2 would give).
    p.cw = w / 2, p.ch = h;
    p.u.resize(static_cast<size_t>(p.cw) * p.ch);
    p.v.resize(p.u.size());
    for (int32_t r = 0; r < h; ++r)
      for (int32_t m = 0; m < p.cw; ++m) {
        // Halving r gives rows 0 and 1 the same indices. With cw = 4, rows 2 and 3 both start at k
        // = 4.
        const uint32_t k = static_cast<uint32_t>((r >> 1) * p.cw + m);
        p.u[static_cast<size_t>(r) * p.cw + m] = Mix(k * 3 + 1 + seed);
        p.v[static_cast<size_t>(r) * p.cw + m] = Mix(k * 3 + 2 + seed);
      }
  }
  return p;
}

std::vector<uint8_t> Serialize(const Picture& p, bool bottomUp) {
  const int32_t w = p.w, h = p.h;
  // Bytes that no loop below writes keep the sentinel, so a comparison also covers row padding. An
  // RGB24 row of 10 pixels ends in two such bytes.
  std::vector<uint8_t> out(static_cast<size_t>(ImageBytes(p.subtype, w, h)), kSentinel);
  if (IsRgbSubtype(p.subtype)) {
    const int32_t stride = (p.bpp * w + 3) / 4 * 4;
    for (int32_t r = 0; r < h; ++r) {
      // Bottom-up storage puts picture row 0 last: with h = 4 it lands in memory row 3.
      const int32_t mr = bottomUp ? h - 1 - r : r;
      std::memcpy(&out[static_cast<size_t>(mr) * stride], &p.main[static_cast<size_t>(r) * w * p.bpp],
                  static_cast<size_t>(w) * p.bpp);
    }
  } else if (IsYuy2(p.subtype)) {
    const int32_t stride = (2 * w + 3) / 4 * 4;
    for (int32_t r = 0; r < h; ++r) {
      uint8_t* row = &out[static_cast<size_t>(r) * stride];
      // Walks whole pixel pairs, stored as Y, U, Y, V. At an odd width the last pixel has no pair:
      // w = 5 has a stride of 12, writes bytes 0 to 7 and leaves 8 to 11 as sentinel.
      for (int32_t m = 0; m < w / 2; ++m) {
        row[4 * m] = p.main[static_cast<size_t>(r) * w + 2 * m];
        row[4 * m + 1] = p.u[static_cast<size_t>(r) * p.cw + m];
        row[4 * m + 2] = p.main[static_cast<size_t>(r) * w + 2 * m + 1];
        row[4 * m + 3] = p.v[static_cast<size_t>(r) * p.cw + m];
      }
    }
  } else {
    std::memcpy(out.data(), p.main.data(), p.main.size());
    uint8_t* chroma = out.data() + static_cast<size_t>(w) * h;
    if (p.subtype == MEDIASUBTYPE_NV12) {
      for (int32_t r = 0; r < p.ch; ++r)
        for (int32_t m = 0; m < p.cw; ++m) {
          chroma[static_cast<size_t>(r) * w + 2 * m] = p.u[static_cast<size_t>(r) * p.cw + m];
          chroma[static_cast<size_t>(r) * w + 2 * m + 1] = p.v[static_cast<size_t>(r) * p.cw + m];
        }
    } else {
      std::memcpy(chroma, p.u.data(), p.u.size());
      std::memcpy(chroma + p.u.size(), p.v.data(), p.v.size());
    }
  }
  return out;
}

Picture Crop1080(const Picture& p) {
  Picture c = p;
  // Needs at least 1080 rows. For 1088 rows drop is 8, and RGB loses picture rows 0 to 7; in a
  // bottom-up frame the rows kept are the first 1080 in memory.
  const int32_t drop = p.h - 1080;
  const bool keepBottom = IsRgbSubtype(p.subtype);
  const size_t rowBytes = static_cast<size_t>(p.w) * p.bpp;
  c.h = 1080;
  c.main.assign(p.main.begin() + (keepBottom ? drop * rowBytes : 0),
                p.main.begin() + (keepBottom ? drop * rowBytes : 0) + 1080 * rowBytes);
  if (IsPlanar(p.subtype)) {
    c.ch = 540;
    // Shrinking a vector cuts its tail, so the top chroma rows remain, in step with the luma rows
    // kept above.
    c.u.resize(static_cast<size_t>(c.cw) * 540);
    c.v.resize(c.u.size());
  } else if (IsYuy2(p.subtype)) {
    c.ch = 1080;
    c.u.resize(static_cast<size_t>(c.cw) * 1080);
    c.v.resize(c.u.size());
  }
  return c;
}

namespace {

// Each rotate mode swaps the axes once and so does a quarter turn, so the two together cancel: 90
// degrees plus a mode keeps width and height.
bool Transposes(const Orientation& o) { return ((o.rotation == 90 || o.rotation == 270) != o.modeSet); }

// The source pixel of output pixel (i, j) for a w x h picture.
void SourceOf(const Orientation& o, int32_t w, int32_t h, int32_t i, int32_t j, int32_t* r, int32_t* c) {
  // Works backwards from the output. The mode, or flip and mirror, is undone first, giving (i1,
  // j1) in the rotated w1 x h1 picture, and then the rotation is undone. In forward terms the
  // rotation therefore comes first.
  const bool rot90 = o.rotation == 90 || o.rotation == 270;
  const int32_t w1 = rot90 ? h : w, h1 = rot90 ? w : h;
  int32_t i1 = i, j1 = j;
  if (o.modeSet) {
    switch (o.mode) {
      case 0: i1 = j, j1 = i; break;
      case 1: i1 = h1 - 1 - j, j1 = i; break;
      case 2: i1 = j, j1 = w1 - 1 - i; break;
      default: i1 = h1 - 1 - j, j1 = w1 - 1 - i; break;
    }
  } else {
    if (o.flip) i1 = h1 - 1 - i;
    if (o.mirror) j1 = w1 - 1 - j;
  }
  switch (o.rotation) {
    // For an 8 x 4 picture, output (0, 3) gives r = 4 - 1 - 3 = 0 and c = 0: the top left pixel
    // moves to the top right, a clockwise turn.
    case 90: *r = h - 1 - j1, *c = i1; break;
    case 180: *r = h - 1 - i1, *c = w - 1 - j1; break;
    case 270: *r = j1, *c = w - 1 - i1; break;
    default: *r = i1, *c = j1; break;
  }
}

}  // namespace

Picture Orient(const Picture& p, const Orientation& o, bool* chromaExact) {
  const bool t = Transposes(o);
  Picture q = p;
  *chromaExact = true;
  if (!o.modeSet && o.rotation == 0 && !o.flip && !o.mirror) return q;
  q.w = t ? p.h : p.w;
  q.h = t ? p.w : p.h;
  *chromaExact = true;
  for (int32_t i = 0; i < q.h; ++i)
    for (int32_t j = 0; j < q.w; ++j) {
      int32_t r, c;
      SourceOf(o, p.w, p.h, i, j, &r, &c);
      std::memcpy(&q.main[(static_cast<size_t>(i) * q.w + j) * q.bpp], &p.main[(static_cast<size_t>(r) * p.w + c) * p.bpp],
                  static_cast<size_t>(p.bpp));
    }
  if (IsPlanar(p.subtype)) {
    // The chroma grid is turned as a small picture of its own, with its own width and height
    // passed to SourceOf.
    q.cw = t ? p.ch : p.cw;
    q.ch = t ? p.cw : p.ch;
    for (int32_t i = 0; i < q.ch; ++i)
      for (int32_t j = 0; j < q.cw; ++j) {
        int32_t r, c;
        SourceOf(o, p.cw, p.ch, i, j, &r, &c);
        q.u[static_cast<size_t>(i) * q.cw + j] = p.u[static_cast<size_t>(r) * p.cw + c];
        q.v[static_cast<size_t>(i) * q.cw + j] = p.v[static_cast<size_t>(r) * p.cw + c];
      }
  } else if (IsYuy2(p.subtype)) {
    q.cw = q.w / 2;
    q.ch = q.h;
    q.u.assign(static_cast<size_t>(q.cw) * q.ch, kSentinel);
    q.v.assign(q.u.size(), kSentinel);
    // The block turn takes a macropixel's chroma from one source row of a
    // row pair; exact in picture terms only when the pairs line up.
    if (t && (p.w % 2 || p.h % 2)) {
      *chromaExact = false;
      return q;
    }
    for (int32_t i = 0; i < q.h; ++i)
      for (int32_t m = 0; m < q.cw; ++m) {
        int32_t r, c;
        // The left pixel of each output pair decides the chroma, and c >> 1 finds its source pair.
        // Mirroring a width of 8 sends output pixel 0 to source column 7, which is pair 3.
        SourceOf(o, p.w, p.h, i, 2 * m, &r, &c);
        q.u[static_cast<size_t>(i) * q.cw + m] = p.u[static_cast<size_t>(r) * p.cw + (c >> 1)];
        q.v[static_cast<size_t>(i) * q.cw + m] = p.v[static_cast<size_t>(r) * p.cw + (c >> 1)];
      }
  }
  return q;
}

void Configure(IKestVideoConfig2* c, const Orientation& o) {
  // Only one of the two setters is called, because setting a rotate mode also clears flip and
  // mirror in the filter.
  if (o.modeSet)
    c->SetRotateMode(static_cast<uint32_t>(o.mode));
  else
    c->SetFlipMirror(o.flip, o.mirror);
  c->SetRotation(o.rotation);
}

}  // namespace orv::test
