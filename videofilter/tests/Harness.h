#pragma once
// Builds source -> video filter -> sink chains and hand-made frames for the
// filter tests, and the picture-space reference the frame table compares
// against: the same rotation, flip and mirror applied to pixels by their
// picture coordinates, then laid out in the output's memory order.

#include <memory>
#include <vector>

#include "videofilter/KestVideoFilter.h"
#include "videofilter/tests/FakePins.h"

namespace orv::test {

// A VideoInfo (or VideoInfo2 with `vih2`) type for a picture.
CMediaType VideoType(const GUID& subtype, int32_t w, int32_t h, bool vih2 = false, uint32_t aspectX = 0,
                     uint32_t aspectY = 0);
int32_t ImageBytes(const GUID& subtype, int32_t w, int32_t h);

class Chain {
 public:
  explicit Chain(const CMediaType& inType);
  ~Chain();
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  HRESULT ConnectInput();
  HRESULT ConnectOutput();
  HRESULT ConnectAll();
  HRESULT Run();
  HRESULT Stop();
  HRESULT Deliver(const std::vector<uint8_t>& frame) { return src->Deliver(frame); }

  FakeSource* src;
  CKestVideoFilter* vf;
  FakeSink* sink;
  FakeGraph graph;
  IKestVideoConfig2* config = nullptr;
};

struct Orientation {
  int rotation = 0;
  bool modeSet = false;
  int mode = 0;
  bool flip = false;
  bool mirror = false;
};

// A picture with distinct-looking samples: the main plane (w x h pixels of
// `bytesPerPixel`), and for YUV a chroma grid.
struct Picture {
  GUID subtype;
  int32_t w = 0, h = 0;
  int bpp = 1;                 // bytes per pixel of the main plane
  std::vector<uint8_t> main;   // h rows of w * bpp
  int32_t cw = 0, ch = 0;      // chroma grid: NV12/YV12 (w/2 x h/2); YUY2 (w/2 x ceil(h/2))
  std::vector<uint8_t> u, v;   // cw x ch
};

Picture MakePicture(const GUID& subtype, int32_t w, int32_t h, int seed);
// The bytes of a frame: RGB rows bottom-up or top-down; YUV top-down. Padding
// and unused bytes hold the sentinel.
std::vector<uint8_t> Serialize(const Picture& p, bool bottomUp);
// The 1088-row crop: YUV keeps the top 1080 rows, RGB the bottom 1080.
Picture Crop1080(const Picture& p);
// The oriented picture. `chromaExact` is false where the YUY2 block turn
// mixes chroma of two source rows (odd sizes); the chroma of such a picture
// is left as the sentinel and must not be compared.
Picture Orient(const Picture& p, const Orientation& o, bool* chromaExact);
// Applies the orientation to a filter through its configuration interface.
void Configure(IKestVideoConfig2* c, const Orientation& o);

}  // namespace orv::test
