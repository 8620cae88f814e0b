// Joins of H.264 files that were coded with other settings (B-frames,
// profile, references), so that each file has parameter sets of its own. The
// join check lets such files through, and the output keeps the first file's
// decoder set-up in its header: every join path must carry the other files'
// parameter sets with their pictures so that the whole output decodes, also
// from a seek into such a file, while a join of files set up alike stays
// exactly the sources' samples.

#include <gtest/gtest.h>

#include <QString>
#include <cstdarg>
#include <string>
#include <vector>

#include "produce/FfmJoinEngine.h"
#include "produce/PdceLLessFfm.h"
#include "produce/PdceLLessMp4.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// 2 s of H.264 at 25 pictures a second with a key every 0.4 s and sound;
// `coding` holds the encoder settings that make the parameter sets differ.
std::string Coded(const std::string& pattern, const std::vector<std::string>& coding) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", pattern + "=duration=2:size=64x48:rate=25", "-f", "lavfi",
                                   "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-pix_fmt", "yuv420p"};
  if (coding.empty() || coding[0] != "libx265") {
    for (const char* a : {"-c:v", "libx264", "-threads", "1", "-g", "10", "-keyint_min", "10", "-sc_threshold", "0"})
      args.push_back(a);
    args.insert(args.end(), coding.begin(), coding.end());
  } else {
    for (const char* a : {"-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1", "-x265-params"})
      args.push_back(a);
    args.push_back("keyint=10:min-keyint=10:scenecut=0:pools=1:frame-threads=1:log-level=error:" + coding[1]);
  }
  for (const char* a : {"-c:a", "aac"}) args.push_back(a);
  return test::MakeFixture(args, "mp4");
}

std::string NoBFrames(const std::string& pattern = "testsrc2") {
  return Coded(pattern, {"-preset", "ultrafast", "-bf", "0"});
}
std::string TwoBFrames() { return Coded("testsrc", {"-preset", "ultrafast", "-bf", "2"}); }
std::string HighThreeRefs() {
  return Coded("testsrc", {"-preset", "fast", "-profile:v", "high", "-refs", "3", "-bf", "2"});
}

std::string H265(const std::string& pattern, const std::string& settings) {
  return Coded(pattern, {"libx265", settings});
}

enum class Path { OwnMp4, Engine, Producer };

struct JoinPath {
  const char* name;
  Path how;
  int32_t kind, subKind;
  const char* ext;
};

const JoinPath kPaths[] = {
    {"own MP4 writer", Path::OwnMp4, 5, 8, "mp4"},
    {"engine to Matroska", Path::Engine, 9, 6, "mkv"},
    {"engine to MP4", Path::Engine, 5, 8, "mp4"},
    {"engine to transport stream", Path::Engine, 4, 3, "ts"},
};

// Joins the whole files in order; "" when the join succeeded, else what
// went wrong.
std::string Join(const JoinPath& path, const std::vector<std::string>& files, const std::string& out) {
  if (path.how != Path::Engine) {
    SPdceLLessMp4 mp4;
    SPdceLLessFfm engineProducer;
    SPdceLLess& producer = path.how == Path::OwnMp4 ? static_cast<SPdceLLess&>(mp4) : engineProducer;
    PdceClipList clips;
    for (const std::string& f : files) {
      auto clip = std::make_unique<SPdceClipInfo>();
      clip->FileName = Q(f);
      clip->StartTime = 0;
      clip->EndTime = 2000;
      clips.push_back(std::move(clip));
    }
    std::string log;
    producer.LogSink = [&log](const QString& line) { log += line.toStdString() + "\n"; };
    producer.Clips = &clips;
    producer.DestinationPath = Q(out);
    if (path.how == Path::Producer) {
      producer.Family = path.kind;
      producer.SubType = path.subKind;
    }
    return producer.Run() == S_OK ? std::string() : "run failed:\n" + log;
  }
  auto engine = MakeStreamCopyJoinEngine();
  std::string said;
  engine->MessageHandler = [&said](const QString& text) { said += text.toStdString() + "\n"; };
  engine->ContainerKind = path.kind;
  engine->ContainerSubKind = path.subKind;
  for (const std::string& f : files) engine->ClipSources.push_back(Q(f));
  for (size_t i = 0; i < files.size(); ++i) {
    FfmJoinCut cut;
    cut.EndMs = 2000;
    cut.TotalMs = 2000;
    if (!engine->Convert(Q(files[i]), Q(out), i == 0, &cut)) return "clip " + std::to_string(i + 1) + ":\n" + said;
  }
  return engine->Finish() ? std::string() : "finish:\n" + said;
}

int DecodedPictures(const std::string& path) {
  const std::string n = test::Ffprobe(
      {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"}, path);
  return n.empty() ? -1 : std::stoi(n);
}

// What a decode that starts with a seek to `seconds` complains about.
std::string DecodeErrorsFrom(const std::string& path, const char* seconds) {
  std::string text;
  const int rc = test::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-ss", seconds, "-i", path, "-map", "0:v:0", "-f", "null", "-"}, &text,
      true);
  return rc == 0 ? text : text + " exit " + std::to_string(rc);
}

// The sequence parameter set of an Annex-B picture; empty when it has none.
test::Bytes SpsOf(const test::Bytes& picture, bool h265) {
  for (const test::Bytes& unit : test::SplitAnnexB(picture))
    if (!unit.empty() && (h265 ? (unit[0] >> 1 & 0x3F) == 33 : (unit[0] & 0x1F) == 7)) return unit;
  return {};
}

// The sequence parameter set each key picture of a transport stream carries,
// in decode order.
std::vector<test::Bytes> KeySps(const std::string& path, bool h265) {
  std::vector<test::Bytes> sets;
  for (const test::ProbedPacket& p : test::ProbeVideoPackets(path))
    if (p.key) sets.push_back(SpsOf(p.data, h265));
  return sets;
}

int g_loggedErrors = 0;
void CountLoggedErrors(void*, int level, const char*, va_list) {
  if (level <= AV_LOG_ERROR) ++g_loggedErrors;
}

struct SeekBack {
  int errors = -1;    // what the decoder reported or logged as an error, all along
  int pictures = -1;  // pictures decoded after the seek
};

// As a player does: one decoder plays the file up to `playedTo` seconds, then
// the file is sought back to `seekTo` (from the key before), the decoder
// flushed, not made anew, and the pictures up to `thenTo` are decoded.
SeekBack PlayThenSeek(const std::string& path, double playedTo, double seekTo, double thenTo) {
  SeekBack result;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return result;
  const AVCodec* codec = nullptr;
  const int vi = avformat_find_stream_info(fmt, nullptr) < 0
                     ? -1
                     : av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* dec = vi >= 0 ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (dec && packet && frame && avcodec_parameters_to_context(dec, fmt->streams[vi]->codecpar) >= 0) {
    dec->thread_count = 1;
    if (avcodec_open2(dec, codec, nullptr) >= 0) {
      const AVRational tb = fmt->streams[vi]->time_base;
      int errors = 0, pictures = 0;
      g_loggedErrors = 0;
      av_log_set_callback(CountLoggedErrors);
      // Decodes in file order until a picture at `until` or later was fed.
      const auto play = [&](double until) {
        while (av_read_frame(fmt, packet) >= 0) {
          if (packet->stream_index != vi) {
            av_packet_unref(packet);
            continue;
          }
          const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
          const bool last = t != AV_NOPTS_VALUE && t * av_q2d(tb) >= until;
          if (avcodec_send_packet(dec, packet) < 0) ++errors;
          av_packet_unref(packet);
          for (;;) {
            const int rc = avcodec_receive_frame(dec, frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
            if (rc < 0) {
              ++errors;
              break;
            }
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) ++errors;
            ++pictures;
            av_frame_unref(frame);
          }
          if (last) break;
        }
      };
      play(playedTo);
      if (av_seek_frame(fmt, vi, int64_t(seekTo / av_q2d(tb)), AVSEEK_FLAG_BACKWARD) >= 0) {
        avcodec_flush_buffers(dec);
        pictures = 0;
        play(thenTo);
        result.pictures = pictures;
        result.errors = errors + g_loggedErrors;
      }
      av_log_set_callback(av_log_default_callback);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return result;
}

// The first lines of a decoder's complaints, which can run to hundreds.
std::string Head(const std::string& text) { return text.size() > 300 ? text.substr(0, 300) + " ..." : text; }

TEST(ParamSetJoin, FilesWithOtherParameterSetsDecodeCleanOnEveryJoinPath) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string a = NoBFrames(), b = TwoBFrames(), c = HighThreeRefs();
  const std::string h = H265("testsrc2", "bframes=0"), i = H265("testsrc", "bframes=3:ref=3");
  ASSERT_FALSE(a.empty() || b.empty() || c.empty() || h.empty() || i.empty());
  const struct {
    const char* name;
    std::vector<std::string> files;
    bool h265;
  } joins[] = {
      // The third file has the header's set-up again, after pictures that
      // came with other parameter sets.
      {"B-frames differ, then the first set-up again", {a, b, a}, false},
      {"profile and references differ", {a, c}, false},
      {"H.265 B-frames and references differ", {h, i, h}, true},
  };
  for (const JoinPath& path : kPaths) {
    for (const auto& j : joins) {
      SCOPED_TRACE(std::string(path.name) + ": " + j.name);
      const std::string out = dir.file(std::string("joined.") + path.ext);
      ASSERT_EQ(Join(path, j.files, out), "");
      EXPECT_EQ(Head(test::DecodeErrors(out)), "");
      EXPECT_EQ(DecodedPictures(out), int(50 * j.files.size()));
      if (std::string(path.ext) != "ts") {
        // Into the middle of the second file (its keys are 0.4 s apart), and
        // into the third past its first key.
        EXPECT_EQ(Head(DecodeErrorsFrom(out, "3.0")), "");
        if (j.files.size() > 2) {
          EXPECT_EQ(Head(DecodeErrorsFrom(out, "5.0")), "");
        }
      } else {
        // A seek into a transport stream starts anywhere between keys, so
        // it is no test; a decoder that starts at a key finds there the
        // file's own parameter sets, as a copy of that file alone has them.
        const std::vector<test::Bytes> keys = KeySps(out, j.h265);
        ASSERT_EQ(keys.size(), 5 * j.files.size());
        for (size_t f = 0; f < j.files.size(); ++f) {
          const std::string alone = test::MakeFixture({"-i", j.files[f], "-map", "0:v", "-c", "copy"}, "ts");
          const test::Bytes own = KeySps(alone, j.h265).at(0);
          for (size_t k = 5 * f; k < 5 * f + 5; ++k) EXPECT_EQ(keys[k], own) << "key " << k;
        }
      }
    }
  }
}

// A player's decoder keeps the parameter sets it saw last, also when it is
// flushed for a seek. After the pictures of a clip set up otherwise, a seek
// back into the first clip, or into the third (set up like the first) past
// its first key, must not decode with that clip's sets.
TEST(ParamSetJoin, SeekBackAfterAClipSetUpOtherwiseDecodesClean) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string a = NoBFrames(), c = HighThreeRefs();
  const std::string h = H265("testsrc2", "bframes=0"), i = H265("testsrc", "bframes=3:ref=3");
  ASSERT_FALSE(a.empty() || c.empty() || h.empty() || i.empty());
  const struct {
    const char* name;
    std::vector<std::string> files;
  } joins[] = {
      {"H.264", {a, c, a}},
      {"H.265", {h, i, h}},
  };
  // Each clip is 2 s long with keys 0.4 s apart: the player has shown the
  // second clip when it seeks into the first (key at 0.8 s) or the third
  // (key at 4.8 s).
  const struct {
    const char* name;
    double seekTo, thenTo;
  } seeks[] = {
      {"back into the first clip", 1.0, 1.9},
      {"into the third clip past its first key", 5.0, 5.9},
  };
  // The join producer hands the engine its clip list before the first clip.
  const JoinPath paths[] = {kPaths[0], kPaths[1], kPaths[2], {"join producer to MP4", Path::Producer, 5, 8, "mp4"}};
  for (const JoinPath& path : paths) {
    for (const auto& j : joins) {
      const std::string out = dir.file(std::string("seek.") + path.ext);
      ASSERT_EQ(Join(path, j.files, out), "") << path.name << ": " << j.name;
      for (const auto& s : seeks) {
        SCOPED_TRACE(std::string(path.name) + ": " + j.name + ", " + s.name);
        const SeekBack decoded = PlayThenSeek(out, 3.9, s.seekTo, s.thenTo);
        EXPECT_EQ(decoded.errors, 0);
        EXPECT_GE(decoded.pictures, 20);
      }
    }
  }
}

// Files set up alike: the output's pictures are the sources' samples, byte
// for byte (the transport stream re-frames them, so it is left out).
TEST(ParamSetJoin, FilesSetUpAlikeKeepTheirSamples) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string a = NoBFrames("testsrc2"), b = NoBFrames("testsrc");
  ASSERT_FALSE(a.empty() || b.empty());
  std::vector<std::string> expected;
  for (const std::string& f : {a, b, a})
    for (const test::ProbedPacket& p : test::ProbePackets(f, {.streams = "v:0", .adler32 = true}))
      expected.push_back(p.hash);
  for (const JoinPath& path : kPaths) {
    if (std::string(path.ext) == "ts") continue;
    SCOPED_TRACE(path.name);
    const std::string out = dir.file(std::string("alike.") + path.ext);
    ASSERT_EQ(Join(path, {a, b, a}, out), "");
    std::vector<std::string> written;
    for (const test::ProbedPacket& p : test::ProbePackets(out, {.streams = "v:0", .adler32 = true}))
      written.push_back(p.hash);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

}  // namespace
}  // namespace orv
