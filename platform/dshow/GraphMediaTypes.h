#pragma once
// Media types with real format blocks, built from a stream's parameters, so
// that code reading a block by byte offset (picture size at 48 or 72, the
// WAVEFORMATEX fields) reads what it would read on the original system.
// Every back end builds its types here.

#include <cstdint>
#include <vector>

#include "platform/dshow/DShowTypes.h"

namespace orv {

struct VideoTypeParams {
  GUID subtype = GUID_NULL;
  int32_t width = 0;
  int32_t height = 0;
  REFERENCE_TIME avgTimePerFrame = 0;  // 0 when unknown
  uint32_t compression = 0;            // biCompression (FourCC), 0 for RGB
  uint16_t bitCount = 0;
  uint32_t bitRate = 0;
  uint32_t aspectX = 0;  // picture aspect; 0 takes width:height
  uint32_t aspectY = 0;
  std::vector<uint8_t> extra;  // codec private bytes (sequence header, avcC, ...)
};

struct AudioTypeParams {
  GUID subtype = GUID_NULL;
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint16_t bitsPerSample = 0;
  uint16_t blockAlign = 0;
  uint32_t avgBytesPerSec = 0;
  std::vector<uint8_t> extra;  // appended after the WAVEFORMATEX (cbSize bytes)
};

// Each fills a zeroed `mt` (free it with FreeMediaType) and answers
// E_OUTOFMEMORY when the block cannot be allocated.
// FORMAT_VideoInfo: VIDEOINFOHEADER (88 bytes) followed by `extra`.
HRESULT BuildVideoInfoType(const VideoTypeParams& p, AM_MEDIA_TYPE* mt);
// FORMAT_VideoInfo2: VIDEOINFOHEADER2 (112 bytes) followed by `extra`.
HRESULT BuildVideoInfo2Type(const VideoTypeParams& p, AM_MEDIA_TYPE* mt);
// FORMAT_MPEGVideo: MPEG1VIDEOINFO with `extra` as the sequence header.
HRESULT BuildMpeg1VideoType(const VideoTypeParams& p, AM_MEDIA_TYPE* mt);
// FORMAT_MPEG2Video: MPEG2VIDEOINFO with `extra` as the sequence header.
HRESULT BuildMpeg2VideoType(const VideoTypeParams& p, AM_MEDIA_TYPE* mt);
// FORMAT_WaveFormatEx: WAVEFORMATEX (18 bytes) followed by `extra`.
HRESULT BuildWaveFormatType(const AudioTypeParams& p, AM_MEDIA_TYPE* mt);
// A type with only major type and subtype (FORMAT_None, no block).
void BuildPlainType(const GUID& major, const GUID& subtype, AM_MEDIA_TYPE* mt);

}  // namespace orv
