#include "mediainfo/ProduceMask.h"

#include "mediainfo/MediaInfo.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace orv {
namespace {

void AddStream(KsMediaInfo& info, uint32_t index, uint8_t type, AVCodecID id, int32_t ignore = 0) {
  KsMediaStreamInfo* s = info.GetOrCreateStream(index);
  ASSERT_NE(s, nullptr);
  s->Type = type;
  s->CodecId = id;
  s->EffectiveCodecId = id;
  s->Ignore = ignore;
}

TEST(ProduceMask, CodecTable) {
  struct Case {
    const char* label;
    bool hasVideo;
    std::vector<uint32_t> ids;
    int32_t mask;
  };
  const std::vector<Case> cases = {
      {"h264 + aac", true, {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}, 223},
      {"h264 + opus", true, {AV_CODEC_ID_H264, AV_CODEC_ID_OPUS}, 1},
      {"audio only", false, {AV_CODEC_ID_AAC}, 0},
      {"video flag without ids", true, {}, 0},
      {"rv40 + aac", true, {AV_CODEC_ID_RV40, AV_CODEC_ID_AAC}, 0},
      {"vp9 + opus", true, {AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS}, 1 | 256},
      {"mpeg2 + mp2", true, {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2}, 1 | 32 | 64 | 128},
      {"hevc + ac3", true, {AV_CODEC_ID_HEVC, AV_CODEC_ID_AC3}, 1 | 2 | 4 | 64 | 128},
      {"h263 + amr", true, {AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB}, 1 | 8},
      {"mpeg4 + alac", true, {AV_CODEC_ID_MPEG4, AV_CODEC_ID_ALAC}, 1 | 16},
      {"h264 + pcm s24be", true, {AV_CODEC_ID_H264, AV_CODEC_ID_PCM_S24BE}, 1 | 64 | 128},
      // Matroska's writer stores what it has a name or a RIFF tag for; Flash
      // video's Nellymoser sound has neither.
      {"flv1 + nellymoser", true, {AV_CODEC_ID_FLV1, AV_CODEC_ID_NELLYMOSER}, 0},
      {"flv1 + mp3", true, {AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3}, 1},
      {"wmv3 + wmav2", true, {AV_CODEC_ID_WMV3, AV_CODEC_ID_WMAV2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(BuildProduceMask(c.hasVideo, c.ids), c.mask);
  }
}

TEST(ProduceMask, ComputedFromTheFFmpegRecordOrItsTwin) {
  KsMediaInfo ffm;
  ffm.MediaL = kProberFFmpeg;
  ffm.AllocStreams(4);
  AddStream(ffm, 0, kStreamVideo, AV_CODEC_ID_H264);
  AddStream(ffm, 1, kStreamAudio, AV_CODEC_ID_AAC);
  AddStream(ffm, 2, kStreamSubtitle, AV_CODEC_ID_MOV_TEXT);  // subtitles do not count
  AddStream(ffm, 3, kStreamAudio, AV_CODEC_ID_OPUS, 1);       // ignored streams do not count
  ComputeProduceMask(&ffm);
  EXPECT_EQ(ffm.C_MT1, 223);

  // A DVD PCM track of 16 bits counts as big-endian PCM.
  KsMediaInfo avi;
  avi.MediaL = kProberAvi;
  avi.C_MT1 = -5;
  ComputeProduceMask(&avi);
  EXPECT_EQ(avi.C_MT1, -5) << "without a twin the mask stays";
  KsMediaInfo* twin = avi.EnsureTwin();
  twin->MediaL = kProberFFmpeg;
  twin->AllocStreams(2);
  AddStream(*twin, 0, kStreamVideo, AV_CODEC_ID_MPEG2VIDEO);
  AddStream(*twin, 1, kStreamAudio, AV_CODEC_ID_PCM_DVD);
  twin->Stream(1)->EffectiveCodecId = AV_CODEC_ID_PCM_S16BE;
  ComputeProduceMask(&avi);
  EXPECT_EQ(avi.C_MT1, 1 | 32 | 64 | 128);
  EXPECT_EQ(twin->C_MT1, 0) << "only the record's own mask changes";
}

TEST(ProduceMask, ContainersOfBitsAndDefaults) {
  uint8_t f = 99;
  uint8_t e = 99;
  ProduceMaskBitToContainer(kProduceWebm, &f, &e);
  EXPECT_EQ(f, kFamilyMatroska);
  EXPECT_EQ(e, kSubTypeWebm);
  ProduceMaskBitToContainer(kProduceBdavM2ts, &f, &e);
  EXPECT_EQ(f, kFamilyMpegTs);
  EXPECT_EQ(e, kSubTypeBdavM2ts);
  ProduceMaskBitToContainer(3, &f, &e);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(e, 0);

  KsMediaInfo ogg;
  ogg.MediaT = kFamilyOgg;
  ogg.MediaE = kSubTypeOgm;
  ogg.OggNative = 0;
  ASSERT_TRUE(GetProduceContainer(&ogg, &f, &e));
  EXPECT_EQ(f, kFamilyMatroska);
  EXPECT_EQ(e, kSubTypeMkv);
  KsMediaInfo mp4;
  mp4.MediaT = kFamilyMp4;
  mp4.MediaE = kSubTypeMp4ViaFFmpeg;
  ASSERT_TRUE(GetProduceContainer(&mp4, &f, nullptr));
  EXPECT_EQ(f, kFamilyMp4);
  ASSERT_TRUE(GetProduceContainer(&mp4, &f, &e));
  EXPECT_EQ(e, kSubTypeMp4);
  EXPECT_FALSE(GetProduceContainer(nullptr, &f, &e));
  EXPECT_FALSE(GetProduceContainer(&mp4, nullptr, &e));

  EXPECT_TRUE(IsMp4FlvMkvFamily(kFamilyFlv));
  EXPECT_FALSE(IsMp4FlvMkvFamily(kFamilyMpegTs));
}

TEST(ProduceMask, DvdSizeProgramStream) {
  KsMediaInfo ps;
  ps.MediaT = kFamilyMpegPs;
  ps.AllocStreams(3);
  AddStream(ps, 0, kStreamAudio, AV_CODEC_ID_MP2);
  AddStream(ps, 2, kStreamVideo, AV_CODEC_ID_MPEG2VIDEO);  // slot 1 stays empty
  ps.Stream(2)->Width = 720;
  ps.Stream(2)->Height = 576;
  EXPECT_TRUE(IsDvdSizeMpegPs(&ps));
  ps.Stream(2)->Width = 1920;
  EXPECT_FALSE(IsDvdSizeMpegPs(&ps));
  ps.Stream(2)->Width = 720;
  ps.MediaT = kFamilyMpegTs;
  EXPECT_FALSE(IsDvdSizeMpegPs(&ps));
}

}  // namespace
}  // namespace orv
