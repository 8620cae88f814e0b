#pragma once
// The produce-container mask: which output containers can take every video
// and audio stream of a file without re-encoding.

#include <cstdint>
#include <vector>

namespace orv {

class KsMediaInfo;

enum ProduceMaskBit : int32_t {
  kProduceMkv = 1,
  kProduceMov = 2,
  kProduceMp4 = 4,
  kProduce3gp = 8,
  kProduceM4v = 16,
  kProduceMpegPs = 32,
  kProduceMpeg2Ts = 64,
  kProduceBdavM2ts = 128,
  kProduceWebm = 256,
};

// Sets info->C_MT1 from the record itself (FFmpeg prober) or its FFmpeg twin;
// without either, C_MT1 stays as it is.
void ComputeProduceMask(KsMediaInfo* info);
// The mask for the codec ids (AV_CODEC_ID_*, after the PCM rule) of a file's
// video and audio streams; 0 without video.
int32_t BuildProduceMask(bool hasVideo, const uint32_t* codecIds, int count);
int32_t BuildProduceMask(bool hasVideo, const std::vector<uint32_t>& codecIds);
// The container of one mask bit; 0 and 0 for anything else.
void ProduceMaskBitToContainer(int32_t bit, uint8_t* family, uint8_t* subType);
// The family and sub-type of an output made from this file by default.
bool GetProduceContainer(const KsMediaInfo* info, uint8_t* family, uint8_t* subType);
bool IsDvdSizeMpegPs(const KsMediaInfo* info);
bool IsMp4FlvMkvFamily(uint8_t family);

}  // namespace orv
