/*
 * Makes, copies and frees media types that own a format block and a reference on pUnk, and finds
 * the bitmap header inside video format blocks. CreateMediaType and DeleteMediaType handle heap
 * structures by way of CopyMediaType and FreeMediaType. The lookups return pointers into the
 * caller's block, so these last only as long as that block.
 */
#include "platform/dshow/DShowTypes.h"

#include <cstdlib>
#include <cstring>

namespace orv {

// A zero size still asks for one byte, so null means only that memory ran out.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  if (!dst || !src) return E_POINTER;
  *dst = *src;
  // The assignment above copied src's pointer; clearing it keeps a failed copy from sharing, and
  // later freeing, src's block.
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src->cbFormat && src->pbFormat) {
    dst->pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(src->cbFormat));
    if (!dst->pbFormat) {
      // No reference was taken yet, so a later FreeMediaType must not release one.
      dst->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    dst->cbFormat = src->cbFormat;
  }
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  SafeRelease(mt.pUnk);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  if (!src) return nullptr;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  std::memset(mt, 0, sizeof *mt);
  if (FAILED(CopyMediaType(mt, src))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

const uint8_t* FormatBlock(const AM_MEDIA_TYPE& mt, const GUID& format, uint32_t minSize) {
  if (mt.formattype != format || !mt.pbFormat || mt.cbFormat < minSize) return nullptr;
  return mt.pbFormat;
}

const BITMAPINFOHEADER* VideoBitmapHeader(const AM_MEDIA_TYPE& mt) {
  const uint8_t* p = nullptr;
  if ((p = FormatBlock(mt, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER))))
    return reinterpret_cast<const BITMAPINFOHEADER*>(p + offsetof(VIDEOINFOHEADER, bmiHeader));
  if ((p = FormatBlock(mt, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2))))
    return reinterpret_cast<const BITMAPINFOHEADER*>(p + offsetof(VIDEOINFOHEADER2, bmiHeader));
  // Measured to the sequence header, not by sizeof: a 96-byte block with an empty header passes,
  // though the padded structure takes 104.
  if ((p = FormatBlock(mt, FORMAT_MPEGVideo, offsetof(MPEG1VIDEOINFO, bSequenceHeader))))
    return reinterpret_cast<const BITMAPINFOHEADER*>(p + offsetof(VIDEOINFOHEADER, bmiHeader));
  if ((p = FormatBlock(mt, FORMAT_MPEG2Video, sizeof(MPEG2VIDEOINFO))))
    return reinterpret_cast<const BITMAPINFOHEADER*>(p + offsetof(VIDEOINFOHEADER2, bmiHeader));
  return nullptr;
}

bool IsRgbSubtype(const GUID& s) {
  return s == MEDIASUBTYPE_RGB8 || s == MEDIASUBTYPE_RGB555 || s == MEDIASUBTYPE_RGB565 || s == MEDIASUBTYPE_RGB24 ||
         s == MEDIASUBTYPE_RGB32;
}

}  // namespace orv
