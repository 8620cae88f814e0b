// Probes whose decoders skip the work on the pictures' samples, or decode no
// picture at all where the stream's parameter sets answer: the answers must
// be those of a probe that decodes in full, field for field (the record, and
// the opened input with every packet it reads).

#include "container/ffmpeg/FFMpegFmt.h"
#include "container/ffmpeg/FfmMatroskaProbe.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/tests/InputText.h"
#include "mediainfo/tests/RecordText.h"
#include "testsupport/Fixtures.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>

}

namespace {

std::atomic<uint64_t> g_pictures{0};
std::atomic<uint64_t> g_picturesWithSamples{0};
std::atomic<uint64_t> g_soundFrames{0};
std::atomic<uint64_t> g_decodersOpened{0};

}  // namespace

// Every picture handed to a decoder in this process to decode, libavformat's
// probe decoders included (a decoder told to leave every picture out only
// reads the headers), how many of those the decoder was to work out in
// full (inverse transforms or loop filter not skipped), and every sound
// frame handed to a decoder: this definition is
// exported from the test program (see CMakeLists.txt), so libavformat's
// call binds to it ahead of libavcodec's, which it then calls.
extern "C" __attribute__((visibility("default"))) int avcodec_send_packet(AVCodecContext* avctx,
                                                                          const AVPacket* pkt) {
  using Fn = int (*)(AVCodecContext*, const AVPacket*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "avcodec_send_packet"));
  const int rc = real ? real(avctx, pkt) : AVERROR(ENOSYS);
  if (rc >= 0 && avctx && avctx->codec_type == AVMEDIA_TYPE_VIDEO && avctx->skip_frame < AVDISCARD_ALL && pkt &&
      pkt->size > 0) {
    g_pictures.fetch_add(1);
    if (avctx->skip_idct < AVDISCARD_ALL || avctx->skip_loop_filter < AVDISCARD_ALL) g_picturesWithSamples.fetch_add(1);
  }
  if (rc >= 0 && avctx && avctx->codec_type == AVMEDIA_TYPE_AUDIO && pkt && pkt->size > 0) g_soundFrames.fetch_add(1);
  return rc;
}

// Every picture or sound decoder opened in this process, libavformat's probe
// decoders included (exported the same way).
extern "C" __attribute__((visibility("default"))) int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec,
                                                                    AVDictionary** options) {
  using Fn = int (*)(AVCodecContext*, const AVCodec*, AVDictionary**);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "avcodec_open2"));
  const int rc = real ? real(avctx, codec, options) : AVERROR(ENOSYS);
  if (rc >= 0 && avctx && avctx->codec && av_codec_is_decoder(avctx->codec) &&
      (avctx->codec_type == AVMEDIA_TYPE_VIDEO || avctx->codec_type == AVMEDIA_TYPE_AUDIO))
    g_decodersOpened.fetch_add(1);
  return rc;
}

namespace orv {
namespace {

using test::DescribeInput;
using test::DescribeRecord;
using test::Hex;

struct Answer {
  std::string record;
  std::string input;
  // An ASF file's record as the probe dispatcher leaves it: the Windows
  // Media prober's, with its FFmpeg twin.
  std::string dispatched;
  uint64_t pictures = 0;             // handed to the probe's decoders
  uint64_t picturesWithSamples = 0;  // of those, worked out in full
  uint64_t soundFrames = 0;          // handed to the probe's decoders
  uint64_t decodersOpened = 0;       // by the probe
};

// One probe as the clip list's (the record) and one information opening as
// a production's (the input), with the light probe decoding on or off.
Answer ProbeBothWays(const std::string& path, bool light) {
  FfmSetLightProbeDecoding(light);
  FfmDropParkedInputs();
  Answer a;
  const uint64_t before = g_pictures.load(), beforeFull = g_picturesWithSamples.load(),
                 beforeSound = g_soundFrames.load(), beforeOpened = g_decodersOpened.load();
  KsMediaInfo info;
  ProbeFFmpegFile(QString::fromStdString(path), &info, nullptr);
  a.pictures = g_pictures.load() - before;
  a.picturesWithSamples = g_picturesWithSamples.load() - beforeFull;
  a.soundFrames = g_soundFrames.load() - beforeSound;
  a.decodersOpened = g_decodersOpened.load() - beforeOpened;
  a.record = DescribeRecord(info);
  FfmDropParkedInputs();
  if (DetectContainerType(QString::fromStdString(path), nullptr) == kDetectAsf) {
    KsMediaInfo dispatched;
    ProbeMediaFile(QString::fromStdString(path), &dispatched, nullptr);
    a.dispatched = DescribeRecord(dispatched);
    FfmDropParkedInputs();
  }
  SFFMpegFmtClass engine;
  AVFormatContext* ic = engine.OpenInfo(QString::fromStdString(path), 0, nullptr);
  if (ic) a.input = DescribeInput(ic);
  FfmDropParkedInputs();
  FfmSetLightProbeDecoding(true);
  return a;
}

std::vector<std::string> Clip(std::initializer_list<std::string> codecArgs) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=duration=1:size=320x240:rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=1"};
  a.insert(a.end(), codecArgs);
  return a;
}

struct Kind {
  const char* label;
  std::vector<std::string> args;
  const char* ext;
  // The probe's decoders skip the samples' work. Not so where the streams
  // only appear while the probe reads (a program stream): libavformat takes
  // decoder options only for streams it knows before it probes.
  bool light;
  // The H.264 or H.265 video is answered from its parameter sets: the probe
  // decodes no picture at all.
  bool fromParamSets = false;
  // Empty transport-stream packets put ahead of the file (a transport
  // stream only), so that its first video packet lies far into it.
  int leadingNullPackets = 0;
  // Bytes changed in the made file, as a damaged or unusual stream has them.
  void (*patch)(std::vector<unsigned char>& bytes) = nullptr;
  // The file made is muxed again by mkvmerge (an MKV).
  bool mkvmerge = false;
  // Answered from its parameter sets at first, but its probe ended otherwise
  // than foreseen (a Matroska file): the file was probed again, decoding.
  bool probedAgain = false;
  // An ASF file whose Windows Media streams are probed without opening
  // their decoders (a full probe opens them, and that alone answers).
  bool asfAnswered = false;
  // Made by this instead of the ffmpeg program.
  std::string (*made)() = nullptr;
};

// The first place `pattern` occurs in `bytes`, or npos.
size_t Find(const std::vector<unsigned char>& bytes, std::initializer_list<unsigned char> pattern) {
  const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  return at == bytes.end() ? std::string::npos : size_t(at - bytes.begin());
}

// The stereo 48 kHz WMA 2 stream's byte rate (behind its format tag,
// channel count and sample rate) made about 2 Gbit/s: its decoder refuses a
// rate that high per sample.
void RaiseTheSoundBitRate(std::vector<unsigned char>& bytes) {
  const size_t format = Find(bytes, {0x61, 0x01, 0x02, 0x00, 0x80, 0xbb, 0x00, 0x00});
  if (format == std::string::npos || format + 12 > bytes.size()) return;
  for (size_t i = 0; i < 4; ++i) bytes[format + 8 + i] = i < 3 ? 0xff : 0x0f;
}

// The H.265 sequence parameter set names video parameter set 1, which the
// stream does not have (its id is the first four bits behind the header).
void NameAMissingVps(std::vector<unsigned char>& bytes) {
  const size_t sps = Find(bytes, {0, 0, 1, 0x42, 0x01});
  if (sps != std::string::npos) bytes[sps + 5] = (bytes[sps + 5] & 0x0f) | 0x10;
}

// The H.265 sequence parameter set moved ahead of the video parameter set.
void PutTheSpsFirst(std::vector<unsigned char>& bytes) {
  const size_t vps = Find(bytes, {0, 0, 0, 1, 0x40, 0x01}), sps = Find(bytes, {0, 0, 0, 1, 0x42, 0x01}),
               pps = Find(bytes, {0, 0, 0, 1, 0x44, 0x01});
  if (vps == std::string::npos || sps == std::string::npos || pps == std::string::npos || !(vps < sps && sps < pps))
    return;
  std::vector<unsigned char> moved(bytes.begin() + long(sps), bytes.begin() + long(pps));
  moved.insert(moved.end(), bytes.begin() + long(vps), bytes.begin() + long(sps));
  std::copy(moved.begin(), moved.end(), bytes.begin() + long(vps));
}

// The H.264 encoder's own user-data message in the first picture turned into
// an alternative transfer message saying 18 (hybrid log-gamma): the message
// type 5 becomes 147 and its first byte 18.
void TurnTheUserDataIntoATransfer(std::vector<unsigned char>& bytes) {
  const size_t uuid = Find(bytes, {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7});
  if (uuid == std::string::npos || uuid < 3) return;
  size_t type = uuid - 2;  // behind the size's last byte
  while (type > 0 && bytes[type] == 0xff) --type;
  if (bytes[type] != 0x05) return;
  bytes[type] = 147;
  bytes[uuid] = 18;
}

std::string KindFixture(const Kind& k) {
  if (k.made) return k.made();
  const std::string made = test::MakeFixture(k.args, k.ext);
  if (!made.empty() && k.mkvmerge)
    return test::MakeToolFixture("mkvmerge", {"-q", "--disable-track-statistics-tags", made, "-o"}, k.ext);
  if (!made.empty() && k.patch) {
    std::ifstream in(made, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<unsigned char> before = bytes;
    k.patch(bytes);
    EXPECT_NE(bytes, before) << "the change found nothing to change in " << made;
    return test::MakeByteFixture(bytes, k.ext);
  }
  if (made.empty() || k.leadingNullPackets == 0) return made;
  const std::string script = "i=0; while [ $i -lt " + std::to_string(k.leadingNullPackets) +
                             " ]; do printf '\\107\\037\\377\\020'; head -c 184 /dev/zero | tr '\\000' '\\377'; "
                             "i=$((i+1)); done > \"$2\" && cat \"$1\" >> \"$2\"";
  return test::MakeToolFixture("sh", {"-c", script, "sh", made}, k.ext);
}

const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "medium", "-bf", "3", "-g", "50"};

std::vector<std::string> Join(std::vector<std::string> a, std::initializer_list<std::string> b) {
  a.insert(a.end(), b);
  return a;
}

std::vector<Kind> Kinds() {
  const auto x264 = [](std::initializer_list<std::string> more) {
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=duration=1:size=320x240:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000:duration=1"};
    a.insert(a.end(), kX264.begin(), kX264.end());
    a.insert(a.end(), more);
    return a;
  };
  // libx265 with three B-frames, a key every 2 s.
  const auto x265 = [](std::initializer_list<std::string> more) {
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=duration=1:size=320x240:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx265", "-preset",
                               "fast", "-x265-params", "log-level=none:bframes=3:keyint=50"};
    a.insert(a.end(), more);
    return a;
  };
  // Sound moved by `seconds` against the pictures (ahead of them when
  // negative).
  const auto soundAt = [](const char* seconds, std::initializer_list<std::string> more) {
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=duration=1:size=320x240:rate=25", "-itsoffset", seconds,
                               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"};
    a.insert(a.end(), kX264.begin(), kX264.end());
    a.insert(a.end(), more);
    return a;
  };
  return {
      // Matroska gives no decoding times: its H.264 is answered from its
      // parameter sets where, besides, the probe's end can be foreseen.
      {"H.264 with B-frames in MKV", x264({"-c:a", "aac"}), "mkv", true, true},
      {"H.264 with one B-frame in MKV", Clip({"-c:v", "libx264", "-bf", "1", "-c:a", "aac"}), "mkv", true, true},
      {"H.264 with B-frames in MKV made by mkvmerge", x264({"-c:a", "aac"}), "mkv", true, true, 0, nullptr, true},
      {"H.264 with B-frames and Vorbis sound in MKV", x264({"-c:a", "libvorbis"}), "mkv", true, true},
      {"H.264 with its sets in every key, in MKV",
       x264({"-x264-params", "repeat-headers=1", "-c:a", "aac"}), "mkv", true, true},
      {"H.264 with B-frames in MKV, the sound first", soundAt("-0.3", {"-c:a", "aac"}), "mkv", true, true},
      // Not so where the pictures start before the sound (the file's start
      // is theirs), or the file ends before the probe would.
      {"H.264 with B-frames in MKV, the pictures first", soundAt("0.3", {"-c:a", "aac"}), "mkv", true, false, 0,
       nullptr, false, true},
      {"H.264 with B-frames in MKV, two pictures",
       {"-f", "lavfi", "-i", "testsrc2=duration=0.08:size=320x240:rate=25", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000:duration=0.08", "-c:v", "libx264", "-bf", "2", "-c:a", "aac"},
       "mkv", true},
      {"H.264 with B-frames in MKV written to a pipe (no duration)",
       x264({"-c:a", "aac", "-f", "matroska", "-live", "1"}), "mkv", true},
      {"H.264 with an alternative transfer message, in MKV", x264({"-c:a", "aac"}), "mkv", true, false, 0,
       TurnTheUserDataIntoATransfer},
      {"H.264 with B-frames in MP4", x264({"-c:a", "aac"}), "mp4", true, true},
      {"H.264 with B-frames in TS", x264({"-c:a", "aac", "-f", "mpegts"}), "ts", true, true},
      {"H.264 without B-frames in MKV", Clip({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}), "mkv",
       true, true},
      {"H.264 without B-frames in MP4", Clip({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}), "mp4",
       true, true},
      {"H.264 full range, colours stated", x264({"-pix_fmt", "yuvj420p", "-color_primaries", "bt709", "-color_trc",
                                                 "bt709", "-colorspace", "bt709", "-c:a", "aac"}),
       "mkv", true, true},
      {"H.264 10-bit", x264({"-pix_fmt", "yuv420p10le", "-an"}), "mp4", true, true},
      {"H.264 with its chroma siting stated", x264({"-chroma_sample_location", "topleft", "-an"}), "mkv", true},
      {"H.264 with a sample aspect ratio", x264({"-vf", "setsar=4/3", "-an"}), "mp4", true, true},
      {"H.265 in MKV", Clip({"-c:v", "libx265", "-x265-params", "log-level=none", "-c:a", "aac"}), "mkv", true},
      {"MPEG-2 in TS", Clip({"-c:v", "mpeg2video", "-bf", "2", "-c:a", "mp2", "-f", "mpegts"}), "ts", true},
      {"MPEG-2 in PS", Clip({"-c:v", "mpeg2video", "-bf", "2", "-c:a", "mp2", "-f", "vob"}), "mpg", false},
      {"MPEG-4 in AVI", Clip({"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "1", "-c:a", "libmp3lame"}), "avi", true},
      // Windows Media video 7/8 and audio 1/2 in ASF: their decoders fix
      // their formats as they open, so none is opened.
      {.label = "WMV", .args = Clip({"-c:v", "wmv2", "-c:a", "wmav2"}), .ext = "wmv", .light = true,
       .asfAnswered = true},
      {.label = "WMV 7 with WMA 1", .args = Clip({"-c:v", "wmv1", "-c:a", "wmav1"}), .ext = "wmv", .light = true,
       .asfAnswered = true},
      {.label = "WMV 8 at 1280x720 with a key every 2 s, stereo WMA 2 at 44.1 kHz",
       .args = {"-f", "lavfi", "-i", "testsrc2=duration=3:size=1280x720:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=300:sample_rate=44100:duration=3", "-ac", "2", "-c:v", "wmv2", "-b:v", "2M", "-g",
                "50", "-c:a", "wmav2", "-b:a", "128k"},
       .ext = "wmv", .light = true, .asfAnswered = true},
      {.label = "WMV 8 without sound at 30000/1001",
       .args = {"-f", "lavfi", "-i", "testsrc2=duration=2:size=320x240:rate=30000/1001", "-c:v", "wmv2"},
       .ext = "wmv", .light = true, .asfAnswered = true},
      {.label = "WMA 2 sound only",
       .args = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "wmav2"},
       .ext = "wma", .light = false, .asfAnswered = true},
      {.label = "two WMA 2 sound streams, stereo 48 kHz and mono 22.05 kHz",
       .args = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-f", "lavfi", "-i",
                "sine=frequency=300:sample_rate=22050:duration=2", "-map", "0", "-map", "1", "-ac:0", "2", "-ac:1",
                "1", "-c:a", "wmav2"},
       .ext = "wma", .light = false, .asfAnswered = true},
      {.label = "WMV 8 and WMA 2 muxed by GStreamer (pictures from 1,000 hours on)", .ext = "wmv", .light = true,
       .asfAnswered = true, .made = [] { return test::WmvMuxedByGStreamer(); }},
      {.label = "WMV 7 and two WMA 2 streams muxed by GStreamer", .ext = "wmv", .light = true, .asfAnswered = true,
       .made = [] { return test::WmvMuxedByGStreamerFor10s("avenc_wmv1", 44100, 2); }},
      // Left to the decoders: other codecs in ASF, Windows Media streams
      // beside them, or a sound format the decoder refuses.
      {.label = "WMV 8 with a WMA 2 bit rate its decoder refuses",
       .args = Clip({"-c:v", "wmv2", "-c:a", "wmav2", "-ac", "2"}), .ext = "wmv", .light = true,
       .patch = RaiseTheSoundBitRate},
      {.label = "MPEG-4 v3 with WMA 2 in ASF", .args = Clip({"-c:v", "msmpeg4", "-c:a", "wmav2"}), .ext = "wmv",
       .light = true},
      {.label = "WMV 8 with MP3 in ASF", .args = Clip({"-c:v", "wmv2", "-c:a", "libmp3lame"}), .ext = "wmv",
       .light = true},
      {"sound only, AAC", Join({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"},
                               {"-c:a", "aac"}),
       "m4a", false},
      {"sound only, MP3", Join({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"},
                               {"-c:a", "libmp3lame"}),
       "mp3", false},
      // MP4 and QuickTime files give every packet its times: their H.264
      // is answered from its parameter sets wherever those state it all.
      {"H.264 with B-frames in MOV", x264({"-c:a", "aac"}), "mov", true, true},
      {"H.264 full range, colours stated, in MP4",
       x264({"-pix_fmt", "yuvj420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
             "-c:a", "aac"}),
       "mp4", true, true},
      {"H.264 limited range, other colours, in MP4",
       x264({"-color_range", "tv", "-color_primaries", "bt470bg", "-color_trc", "smpte170m", "-colorspace",
             "smpte170m", "-an"}),
       "mp4", true, true},
      {"H.264 with its chroma siting stated, in MP4", x264({"-chroma_sample_location", "topleft", "-an"}), "mp4",
       true, true},
      {"H.264 cropped to its picture size", x264({"-vf", "scale=320:180", "-an"}), "mp4", true, true},
      {"H.264 without an aspect ratio stated", x264({"-vf", "setsar=0", "-an"}), "mp4", true, true},
      {"H.264 with an aspect ratio off the table", x264({"-vf", "setsar=7/5", "-an"}), "mp4", true, true},
      {"H.264 without B-frames in TS",
       Clip({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mpegts"}), "ts", true, true},
      {"H.264 10-bit with its chroma siting stated, in TS",
       x264({"-pix_fmt", "yuv420p10le", "-chroma_sample_location", "topleft", "-an", "-f", "mpegts"}), "ts", true,
       true},
      {"H.264 cropped to its picture size, in TS", x264({"-vf", "scale=320:180", "-an", "-f", "mpegts"}), "ts", true,
       true},
      // Two pictures are timed by their packets; a single one is timed by
      // its codec, which the decoder must have opened first to count a
      // frame as two of the parameter set's ticks: probed decoding it.
      {"H.264 of two pictures in TS", x264({"-frames:v", "2", "-an", "-f", "mpegts"}), "ts", true, true},
      {"H.264 of one picture in TS", x264({"-frames:v", "1", "-an", "-f", "mpegts"}), "ts", true},
      // Left to the pictures: AVI (its H.264 carries no codec private data
      // here), coded as fields, or sampled 4:2:2.
      {"H.264 with B-frames in AVI", x264({"-c:a", "libmp3lame"}), "avi", true},
      {"H.264 without B-frames in AVI", Clip({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libmp3lame"}),
       "avi", true},
      {"H.264 interlaced in MP4", x264({"-flags", "+ildct+ilme", "-x264-params", "tff=1", "-an"}), "mp4", true},
      {"H.264 4:2:2 in MP4", x264({"-pix_fmt", "yuv422p", "-an"}), "mp4", true},
      {"H.264 interlaced in TS", x264({"-flags", "+ildct+ilme", "-x264-params", "tff=1", "-an", "-f", "mpegts"}),
       "ts", true},
      // H.265 in a transport stream carries its parameter sets in its first
      // packet only: answered from them wherever they state it all.
      {"H.265 with B-frames in TS", x265({"-c:a", "aac", "-f", "mpegts"}), "ts", true, true},
      {"H.265 10-bit with B-frames in TS", x265({"-pix_fmt", "yuv420p10le", "-c:a", "aac", "-f", "mpegts"}), "ts",
       true, true},
      {"H.265 full range, colours stated, in TS",
       x265({"-pix_fmt", "yuvj420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
             "-an", "-f", "mpegts"}),
       "ts", true, true},
      {"H.265 10-bit wide-gamut colours in TS",
       x265({"-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace",
             "bt2020nc", "-an", "-f", "mpegts"}),
       "ts", true, true},
      {"H.265 with its chroma siting stated, in TS",
       x265({"-chroma_sample_location", "topleft", "-an", "-f", "mpegts"}), "ts", true, true},
      {"H.265 cropped to its picture size, in TS", x265({"-vf", "scale=320:180", "-an", "-f", "mpegts"}), "ts", true,
       true},
      {"H.265 with a sample aspect ratio, in TS", x265({"-vf", "setsar=4/3", "-an", "-f", "mpegts"}), "ts", true,
       true},
      {"H.265 with an aspect ratio off the table, in TS", x265({"-vf", "setsar=7/5", "-an", "-f", "mpegts"}), "ts",
       true, true},
      {"H.265 in TS behind 100 KB of empty packets", x265({"-c:a", "aac", "-f", "mpegts"}), "ts", true, true, 545},
      // With codec private data (MP4, QuickTime, Matroska) the H.265
      // decoder reports everything as it opens: no picture either way.
      {"H.265 with B-frames in MP4", x265({"-c:a", "aac"}), "mp4", true},
      {"H.265 10-bit with B-frames in MOV", x265({"-pix_fmt", "yuv420p10le", "-c:a", "aac"}), "mov", true},
      {"H.265 with B-frames in MKV", x265({"-c:a", "aac"}), "mkv", true},
      // Left to the pictures: sampled 4:2:2, or coded as fields.
      {"H.265 4:2:2 in TS", x265({"-pix_fmt", "yuv422p", "-an", "-f", "mpegts"}), "ts", true},
      {"H.265 interlaced in TS", x265({"-x265-params", "log-level=none:bframes=3:keyint=50:interlace=tff", "-an",
                                       "-f", "mpegts"}),
       "ts", true},
      // Left to the pictures: a message in the first picture that changes
      // the transfer its decoder reports, or parameter sets its decoder
      // refuses (so that it drops the stream).
      {"H.265 with an alternative transfer message, in TS",
       x265({"-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "bt2020-10", "-colorspace",
             "bt2020nc", "-x265-params", "log-level=none:bframes=3:keyint=50:atc-sei=18", "-an", "-f", "mpegts"}),
       "ts", true},
      {"H.265 whose SPS names a missing VPS, in TS", x265({"-an", "-f", "mpegts"}), "ts", true, false, 0,
       NameAMissingVps},
      {"H.265 with its SPS ahead of its VPS, in TS", x265({"-an", "-f", "mpegts"}), "ts", true, false, 0,
       PutTheSpsFirst},
      {"H.264 with an alternative transfer message, in MP4", x264({"-an"}), "mp4", true, false, 0,
       TurnTheUserDataIntoATransfer},
      {"H.264 with an alternative transfer message, in TS", x264({"-an", "-f", "mpegts"}), "ts", true, false, 0,
       TurnTheUserDataIntoATransfer},
  };
}

TEST(LightProbeDecoding, AnswersEqualAFullProbeFieldForField) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.label);
    const std::string path = KindFixture(k);
    ASSERT_FALSE(path.empty());
    const Answer full = ProbeBothWays(path, false);
    const Answer light = ProbeBothWays(path, true);
    ASSERT_FALSE(full.input.empty());
    EXPECT_EQ(light.record, full.record);
    EXPECT_EQ(light.input, full.input);
    EXPECT_EQ(light.dispatched, full.dispatched);
    if (!k.fromParamSets && !k.asfAnswered) {
      EXPECT_EQ(light.pictures, full.pictures);
    }
  }
}

// What the probes hand their decoders, kind by kind: no picture where the
// parameter sets answer; elsewhere as many pictures as a full probe (1 for
// most kinds; 7 for H.264 without reordering in Matroska, which libavformat
// needs before it settles the stream's timestamps; none where opening the
// decoder answers), none of them worked out in full. A Matroska probe that
// ended otherwise than foreseen was made again, decoding.
TEST(LightProbeDecoding, NoPictureOfAProbeIsWorkedOutInFull) {
  uint64_t fullWork = 0;
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.label);
    const std::string path = KindFixture(k);
    ASSERT_FALSE(path.empty());
    const uint64_t answeredBefore = FfmParamSetAnsweredStreamCount();
    const Answer full = ProbeBothWays(path, false);
    EXPECT_EQ(FfmParamSetAnsweredStreamCount(), answeredBefore);
    fullWork += full.picturesWithSamples;
    const uint64_t streams = FfmLightProbeStreamCount();
    const uint64_t redoneBefore = FfmMatroskaProbeRedoneCount();
    const uint64_t asfBefore = FfmAsfAnsweredProbeCount(), asfRedoneBefore = FfmAsfProbeRedoneCount();
    const Answer light = ProbeBothWays(path, true);
    EXPECT_EQ(FfmParamSetAnsweredStreamCount() > answeredBefore, k.fromParamSets || k.probedAgain);
    EXPECT_EQ(FfmMatroskaProbeRedoneCount() > redoneBefore, k.probedAgain);
    EXPECT_EQ(FfmAsfAnsweredProbeCount() > asfBefore, k.asfAnswered);
    EXPECT_EQ(FfmAsfProbeRedoneCount(), asfRedoneBefore);
    if (k.asfAnswered) {
      EXPECT_GT(full.decodersOpened, 0u);
      EXPECT_EQ(light.decodersOpened, 0u);
      EXPECT_EQ(light.pictures, 0u);
      EXPECT_EQ(light.soundFrames, 0u);
      continue;
    }
    if (k.fromParamSets) {
      EXPECT_GT(full.pictures, 0u);
      EXPECT_EQ(light.pictures, 0u);
      continue;
    }
    EXPECT_EQ(light.pictures, full.pictures);
    if (!k.light) continue;
    EXPECT_EQ(light.picturesWithSamples, 0u);
    EXPECT_GT(FfmLightProbeStreamCount(), streams);
  }
  // The count sees the probes' pictures: full probes work some out.
  EXPECT_GT(fullWork, 0u);
}

// A file that begins with an ASF header is read as ASF without the format
// probe, and reads as it does when its format is probed: the same demuxer,
// streams and packets. Files of every other container are probed as before.
TEST(LightProbeDecoding, AsfFilesOpenWithoutTheFormatProbeAndReadAlike) {
  size_t asfKinds = 0;
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.label);
    const std::string path = KindFixture(k);
    ASSERT_FALSE(path.empty());
    const bool asf = DetectContainerType(QString::fromStdString(path), nullptr) == kDetectAsf;
    asfKinds += asf;
    const uint64_t before = FfmUnprobedAsfOpenCount();
    AVFormatContext* ours = nullptr;
    ASSERT_GE(FfmOpenLocalInput(&ours, QString::fromStdString(path)), 0);
    EXPECT_EQ(FfmUnprobedAsfOpenCount() - before, asf ? 1u : 0u);
    if (asf) {
      AVFormatContext* probed = nullptr;
      ASSERT_GE(avformat_open_input(&probed, path.c_str(), nullptr, nullptr), 0);
      EXPECT_STREQ(ours->iformat->name, probed->iformat->name);
      EXPECT_GE(avformat_find_stream_info(ours, nullptr), 0);
      EXPECT_GE(avformat_find_stream_info(probed, nullptr), 0);
      EXPECT_EQ(DescribeInput(ours), DescribeInput(probed));
      avformat_close_input(&probed);
    }
    FfmCloseInput(&ours);
  }
  EXPECT_GT(asfKinds, 5u);
}

}  // namespace
}  // namespace orv
