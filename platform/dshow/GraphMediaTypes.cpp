/*
 * Turns plain video and audio parameters into media types whose format block is one allocation: a
 * fixed header with the codec's extra bytes after it. The video builders share one path:
 * StartVideo resets the type, AllocBlock attaches a zeroed block, FillHeader fills a local header,
 * and that header and the extra bytes are then copied in. The audio builder follows the same
 * pattern with its own header. The reset drops an existing format pointer without freeing it, so
 * the type passed in must not own a block. After success the block belongs to the caller.
 */
#include "platform/dshow/GraphMediaTypes.h"

#include <cstring>

namespace orv {

namespace {

// On failure the type is left with a null block and a zero cbFormat, so its length never claims
// memory that isn't there.
HRESULT AllocBlock(AM_MEDIA_TYPE* mt, const GUID& format, size_t size) {
  mt->formattype = format;
  mt->pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(size));
  if (!mt->pbFormat) {
    mt->cbFormat = 0;
    return E_OUTOFMEMORY;
  }
  std::memset(mt->pbFormat, 0, size);
  mt->cbFormat = static_cast<uint32_t>(size);
  return S_OK;
}

void FillHeader(const VideoTypeParams& p, RECT* src, RECT* dst, uint32_t* bitRate, REFERENCE_TIME* avg,
                BITMAPINFOHEADER* bmi) {
  *src = RECT{0, 0, p.width, p.height};
  *dst = *src;
  *bitRate = p.bitRate;
  *avg = p.avgTimePerFrame;
  // Counts the fixed header only. In the two VideoInfo layouts the length of the extra bytes
  // therefore shows only in cbFormat.
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = p.width;
  bmi->biHeight = p.height;
  bmi->biPlanes = 1;
  bmi->biBitCount = p.bitCount;
  bmi->biCompression = p.compression;
  // 720x576 at 16 bits gives 720 * 576 * 16 / 8 = 829440 bytes. With an unknown depth or a
  // non-positive dimension the size keeps the 0 of the caller's zeroed header.
  if (p.bitCount && p.width > 0 && p.height > 0)
    bmi->biSizeImage = static_cast<uint32_t>(p.width) * static_cast<uint32_t>(p.height) * p.bitCount / 8;
}

void StartVideo(const VideoTypeParams& p, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = p.subtype;
  // A compression of 0 means uncompressed frames, which are fixed in size and don't depend on each
  // other.
  mt->bTemporalCompression = p.compression != 0;
  mt->bFixedSizeSamples = p.compression == 0;
}

}  // namespace

HRESULT BuildVideoInfoType(const VideoTypeParams& p, AM_MEDIA_TYPE* mt) {
  StartVideo(p, mt);
  HRESULT hr = AllocBlock(mt, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) + p.extra.size());
  if (FAILED(hr)) return hr;
  VIDEOINFOHEADER vih{};
  FillHeader(p, &vih.rcSource, &vih.rcTarget, &vih.dwBitRate, &vih.AvgTimePerFrame, &vih.bmiHeader);
  std::memcpy(mt->pbFormat, &vih, sizeof(vih));
  if (!p.extra.empty()) std::memcpy(mt->pbFormat + sizeof(vih), p.extra.data(), p.extra.size());
  return S_OK;
}

HRESULT BuildVideoInfo2Type(const VideoTypeParams& p, AM_MEDIA_TYPE* mt) {
  StartVideo(p, mt);
  HRESULT hr = AllocBlock(mt, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2) + p.extra.size());
  if (FAILED(hr)) return hr;
  VIDEOINFOHEADER2 vih{};
  FillHeader(p, &vih.rcSource, &vih.rcTarget, &vih.dwBitRate, &vih.AvgTimePerFrame, &vih.bmiHeader);
  // An aspect of 0 counts as unset and falls back to the picture size, so 720x576 without an
  // aspect gives 720:576.
  vih.dwPictAspectRatioX = p.aspectX ? p.aspectX : static_cast<uint32_t>(p.width > 0 ? p.width : 0);
  vih.dwPictAspectRatioY = p.aspectY ? p.aspectY : static_cast<uint32_t>(p.height > 0 ? p.height : 0);
  std::memcpy(mt->pbFormat, &vih, sizeof(vih));
  if (!p.extra.empty()) std::memcpy(mt->pbFormat + sizeof(vih), p.extra.data(), p.extra.size());
  return S_OK;
}

HRESULT BuildMpeg1VideoType(const VideoTypeParams& p, AM_MEDIA_TYPE* mt) {
  StartVideo(p, mt);
  size_t size = offsetof(MPEG1VIDEOINFO, bSequenceHeader) + p.extra.size();
  // The struct ends in a placeholder array for the sequence header. A short or empty header must
  // still leave room for the whole struct, since readers may access it as one.
  if (size < sizeof(MPEG1VIDEOINFO)) size = sizeof(MPEG1VIDEOINFO);
  HRESULT hr = AllocBlock(mt, FORMAT_MPEGVideo, size);
  if (FAILED(hr)) return hr;
  MPEG1VIDEOINFO info{};
  FillHeader(p, &info.hdr.rcSource, &info.hdr.rcTarget, &info.hdr.dwBitRate, &info.hdr.AvgTimePerFrame,
             &info.hdr.bmiHeader);
  info.cbSequenceHeader = static_cast<uint32_t>(p.extra.size());
  // Stops before the placeholder array, where the sequence header bytes go. Unused bytes at the
  // end keep AllocBlock's zeros.
  std::memcpy(mt->pbFormat, &info, offsetof(MPEG1VIDEOINFO, bSequenceHeader));
  if (!p.extra.empty())
    std::memcpy(mt->pbFormat + offsetof(MPEG1VIDEOINFO, bSequenceHeader), p.extra.data(), p.extra.size());
  return S_OK;
}

HRESULT BuildMpeg2VideoType(const VideoTypeParams& p, AM_MEDIA_TYPE* mt) {
  StartVideo(p, mt);
  size_t size = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + p.extra.size();
  // Same minimum as for MPEG-1: the block is never smaller than the declared struct.
  if (size < sizeof(MPEG2VIDEOINFO)) size = sizeof(MPEG2VIDEOINFO);
  HRESULT hr = AllocBlock(mt, FORMAT_MPEG2Video, size);
  if (FAILED(hr)) return hr;
  MPEG2VIDEOINFO info{};
  FillHeader(p, &info.hdr.rcSource, &info.hdr.rcTarget, &info.hdr.dwBitRate, &info.hdr.AvgTimePerFrame,
             &info.hdr.bmiHeader);
  info.hdr.dwPictAspectRatioX = p.aspectX ? p.aspectX : static_cast<uint32_t>(p.width > 0 ? p.width : 0);
  info.hdr.dwPictAspectRatioY = p.aspectY ? p.aspectY : static_cast<uint32_t>(p.height > 0 ? p.height : 0);
  info.cbSequenceHeader = static_cast<uint32_t>(p.extra.size());
  std::memcpy(mt->pbFormat, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  if (!p.extra.empty())
    std::memcpy(mt->pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), p.extra.data(), p.extra.size());
  return S_OK;
}

HRESULT BuildWaveFormatType(const AudioTypeParams& p, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = p.subtype;
  mt->bFixedSizeSamples = p.formatTag == WAVE_FORMAT_PCM;
  // cbSize has 16 bits, so extra data is cut at 65535 bytes to keep the allocation, the copy and
  // the stored length in agreement.
  size_t extra = p.extra.size() > 0xFFFF ? 0xFFFF : p.extra.size();
  HRESULT hr = AllocBlock(mt, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX) + extra);
  if (FAILED(hr)) return hr;
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = p.formatTag;
  wfx.nChannels = p.channels;
  wfx.nSamplesPerSec = p.samplesPerSec;
  wfx.wBitsPerSample = p.bitsPerSample;
  // Values given by the caller win; zeros are derived. Stereo at 16 bits gives 2 * 16 / 8 = 4
  // bytes per block, and at 48000 Hz 4 * 48000 = 192000 bytes per second. The block size must be
  // settled first because the rate uses it.
  wfx.nBlockAlign = p.blockAlign ? p.blockAlign : static_cast<uint16_t>(p.channels * p.bitsPerSample / 8);
  wfx.nAvgBytesPerSec = p.avgBytesPerSec ? p.avgBytesPerSec : wfx.nBlockAlign * p.samplesPerSec;
  wfx.cbSize = static_cast<uint16_t>(extra);
  mt->lSampleSize = wfx.nBlockAlign;
  std::memcpy(mt->pbFormat, &wfx, sizeof(wfx));
  if (extra) std::memcpy(mt->pbFormat + sizeof(wfx), p.extra.data(), extra);
  return S_OK;
}

// Allocates no format block, so it cannot fail and leaves nothing extra to free.
void BuildPlainType(const GUID& major, const GUID& subtype, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  mt->majortype = major;
  mt->subtype = subtype;
  mt->formattype = FORMAT_None;
}

}  // namespace orv
