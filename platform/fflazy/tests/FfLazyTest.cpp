// The FFmpeg forwarders in a program that does not link FFmpeg: nothing of
// FFmpeg is loaded until the first call, and calls of every argument kind
// (doubles, structures by value, strings, out-pointers) reach the real
// functions and come back intact.
#include "platform/fflazy/FfLazy.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace {

#define FFLAZY_TEXT(x) #x
#define FFLAZY_VALUE_TEXT(x) FFLAZY_TEXT(x)
const char* const kFormatSoname = "libavformat.so." FFLAZY_VALUE_TEXT(LIBAVFORMAT_VERSION_MAJOR);
const char* const kCodecSoname = "libavcodec.so." FFLAZY_VALUE_TEXT(LIBAVCODEC_VERSION_MAJOR);
const char* const kUtilSoname = "libavutil.so." FFLAZY_VALUE_TEXT(LIBAVUTIL_VERSION_MAJOR);

bool Loaded(const char* soname) {
  void* h = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Taken before main, before any test could have called a forwarder.
const bool g_utilLoadedAtStart = Loaded(kUtilSoname);
const bool g_formatLoadedAtStart = Loaded(kFormatSoname);

TEST(FfLazyTest, NothingLoadedUntilTheFirstCall) {
  EXPECT_FALSE(g_utilLoadedAtStart);
  EXPECT_FALSE(g_formatLoadedAtStart);
  EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}), 1000);
  EXPECT_TRUE(Loaded(kUtilSoname));
  EXPECT_TRUE(Loaded(kCodecSoname));
  EXPECT_TRUE(Loaded(kFormatSoname));
}

TEST(FfLazyTest, ArgumentsAndResultsPassThrough) {
  struct RescaleCase {
    int64_t a;
    AVRational from, to;
    int64_t want;
  };
  const RescaleCase rescales[] = {
      {90000, {1, 90000}, {1, 1000}, 1000},
      {1001, {1, 30000}, {1, 1000000}, 33367},  // rounds to nearest
      {-1500, {1, 1000}, {1, 90000}, -135000},
      {INT64_C(1) << 40, {3, 7}, {7, 3}, 201951115306},
  };
  for (const RescaleCase& c : rescales)
    EXPECT_EQ(av_rescale_q(c.a, c.from, c.to), c.want) << c.a << " " << c.from.num << "/" << c.from.den;
  EXPECT_EQ(av_rescale(3, 1000, 7), 429);

  int num = 0, den = 0;
  EXPECT_EQ(av_reduce(&num, &den, 1920 * 9, 1080 * 16, 1000), 1);
  EXPECT_EQ(num, 1);
  EXPECT_EQ(den, 1);

  // A double in and a double out. The matrix holds 16.16 fixed point, and
  // reading it back gives the angle with the opposite sign.
  for (const double angle : {90.0, -90.0, 30.0, 60.0, 180.0}) {
    int32_t matrix[9] = {};
    av_display_rotation_set(matrix, angle);
    EXPECT_EQ(matrix[0], int32_t(std::cos(angle * M_PI / 180) * 65536)) << angle;
    const double back = av_display_rotation_get(matrix);
    EXPECT_NEAR(std::fabs(std::remainder(back + angle, 360.0)), 0.0, 1e-3) << angle << " came back as " << back;
  }

  char text[128] = {};
  ASSERT_EQ(av_strerror(AVERROR(ENOENT), text, sizeof text), 0);
  EXPECT_STREQ(text, std::strerror(ENOENT));

  EXPECT_STREQ(avcodec_get_name(AV_CODEC_ID_H264), "h264");
  EXPECT_EQ(av_get_bits_per_sample(AV_CODEC_ID_PCM_S16LE), 16);
  const AVOutputFormat* mkv = av_guess_format(nullptr, "clip.mkv", nullptr);
  ASSERT_NE(mkv, nullptr);
  EXPECT_STREQ(mkv->name, "matroska");
  EXPECT_EQ(avformat_query_codec(mkv, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL), 1);
}

TEST(FfLazyTest, MemoryDictionaryAndPacketsRoundTrip) {
  AVDictionary* dict = nullptr;
  ASSERT_GE(av_dict_set(&dict, "title", "A clip", 0), 0);
  ASSERT_GE(av_dict_set(&dict, "language", "eng", 0), 0);
  const AVDictionaryEntry* e = av_dict_get(dict, "title", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "A clip");
  EXPECT_EQ(av_dict_get(dict, "missing", nullptr, 0), nullptr);
  av_dict_free(&dict);
  EXPECT_EQ(dict, nullptr);

  auto* bytes = static_cast<uint8_t*>(av_mallocz(64));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[63], 0);
  bytes = static_cast<uint8_t*>(av_realloc(bytes, 4096));
  ASSERT_NE(bytes, nullptr);
  av_freep(&bytes);
  EXPECT_EQ(bytes, nullptr);

  AVPacket* pkt = av_packet_alloc();
  ASSERT_NE(pkt, nullptr);
  ASSERT_EQ(av_new_packet(pkt, 100), 0);
  std::memset(pkt->data, 0x5a, 100);
  pkt->pts = 1234;
  ASSERT_EQ(av_grow_packet(pkt, 28), 0);
  EXPECT_EQ(pkt->size, 128);
  av_shrink_packet(pkt, 10);
  EXPECT_EQ(pkt->size, 10);
  AVPacket* copy = av_packet_clone(pkt);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->pts, 1234);
  EXPECT_EQ(copy->data[9], 0x5a);
  av_packet_free(&copy);
  av_packet_free(&pkt);
  EXPECT_EQ(pkt, nullptr);
}

// The program's start: the load runs on a thread while this thread calls in
// at once; the call waits for that load rather than loading a second time.
TEST(FfLazyTest, CallDuringTheBackgroundLoadWaitsForIt) {
  orv::PreloadFFmpegInBackground();
  EXPECT_EQ(av_rescale_q(48000, AVRational{1, 48000}, AVRational{1, 90000}), 90000);
  EXPECT_TRUE(Loaded(kFormatSoname));
  orv::LoadFFmpeg();  // already done: returns at once
  EXPECT_STREQ(avcodec_get_name(AV_CODEC_ID_AAC), "aac");
}

}  // namespace
