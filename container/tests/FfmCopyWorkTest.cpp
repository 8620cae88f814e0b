// Work the stream copy does once and not again: the output layer writes the
// muxer's buffers from where the muxer filled them, the search for the
// sound's AAC configuration leaves the picture stream unparsed, and the
// searches that put a transport stream's clip in place read its head once.

#include "container/ffmpeg/FFMpegFmt.h"
#include "testsupport/Fixtures.h"
#include "testsupport/Bytes.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <set>
#include <tuple>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace orv {
namespace {

// Many buffers' worth in uneven chunks, a header patched after a seek back
// (a partly filled buffer written early) and a tail: every byte lands where
// it was written, and none of them is copied again on its way to the file,
// while the writing thread still has buffers queued.
TEST(LocalOutputFile, TheMuxersBuffersAreWrittenWithoutAnotherCopy) {
  test::TempDir dir;
  const std::string path = dir.file("out.bin");
  AVIOContext* pb = nullptr;
  ASSERT_EQ(FfmOpenLocalOutput(&pb, QByteArray::fromStdString(path)), 0);
  std::string expected;
  uint32_t seed = 11;
  for (int i = 0; expected.size() < (12u << 20); ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::string chunk(1 + seed % 200000, static_cast<char>('A' + i % 26));
    avio_write(pb, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
    expected += chunk;
  }
  ASSERT_EQ(avio_seek(pb, 100, SEEK_SET), 100);
  avio_write(pb, reinterpret_cast<const unsigned char*>("PATCH"), 5);
  expected.replace(100, 5, "PATCH");
  ASSERT_EQ(avio_seek(pb, static_cast<int64_t>(expected.size()), SEEK_SET), static_cast<int64_t>(expected.size()));
  avio_write(pb, reinterpret_cast<const unsigned char*>("END"), 3);
  expected += "END";
  avio_flush(pb);
  EXPECT_EQ(FfmLocalOutputCopiedBytes(pb), 0u);
  EXPECT_EQ(FfmCloseLocalOutput(&pb), 0);
  const std::string written = test::ReadFileText(path);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// The library may give the context a buffer of another size, freeing the
// one it held (as a size change does), with bytes written before and after
// it or not: the bytes still land in order, and the buffer it freed is not
// freed a second time when the file closes.
TEST(LocalOutputFile, ABufferTheLibraryReplacedIsLeftToIt) {
  const struct {
    const char* label;
    bool before, after;
  } cases[] = {
      {"written before and after", true, true},
      {"written before only", true, false},
      {"nothing written", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const std::string path = dir.file("out.bin");
    AVIOContext* pb = nullptr;
    ASSERT_EQ(FfmOpenLocalOutput(&pb, QByteArray::fromStdString(path)), 0);
    std::string expected;
    const auto write = [&](char ch, size_t n) {
      const std::string chunk(n, ch);
      avio_write(pb, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
      expected += chunk;
    };
    if (c.before) {
      write('a', 3 << 20);
      avio_flush(pb);
    }
    constexpr int kSize = 64 << 10;
    auto* fresh = static_cast<unsigned char*>(av_malloc(kSize));
    ASSERT_NE(fresh, nullptr);
    av_free(pb->buffer);
    pb->buffer = fresh;
    pb->buffer_size = kSize;
    pb->buf_ptr = pb->buf_ptr_max = fresh;
    pb->buf_end = fresh + kSize;
    if (c.after) write('b', 1 << 20);
    EXPECT_EQ(FfmCloseLocalOutput(&pb), 0);
    EXPECT_TRUE(test::ReadFileText(path) == expected);
  }
}

// A transport stream whose sound starts half a second after its pictures:
// the AAC configuration the output header needs is found from the first
// sound packet, and the pictures before it are not run through the picture
// parser on the way (its byte count stays at zero); every stream's discard
// setting is as it was.
TEST(AacConfigFromAdts, FoundWithoutParsingThePicturesBeforeIt) {
  const std::string ts = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=2", "-filter_complex", "[1:a]adelay=500:all=1[a]", "-map",
       "0:v", "-map", "[a]", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-f", "mpegts"},
      "ts");
  ASSERT_FALSE(ts.empty());
  SFFMpegFmtClass engine;
  engine.SnapCutToKeyframe = 1;
  ASSERT_EQ(engine.OpenInput(1, QString::fromStdString(ts), nullptr), 1);
  int video = -1, audio = -1;
  for (int i = 0; i < engine.InStreamCount; ++i) {
    const AVCodecID id = engine.InStreams[i].Stream->codecpar->codec_id;
    if (id == AV_CODEC_ID_H264) video = i;
    if (id == AV_CODEC_ID_AAC) audio = i;
  }
  ASSERT_GE(video, 0);
  ASSERT_GE(audio, 0);
  AVCodecParameters* par = engine.InStreams[audio].Stream->codecpar;
  ASSERT_EQ(par->extradata_size, 2);
  const std::vector<uint8_t> config(par->extradata, par->extradata + 2);
  // Forgotten, and looked for again.
  av_freep(&par->extradata);
  par->extradata_size = 0;
  std::vector<AVDiscard> before;
  for (unsigned i = 0; i < engine.Input->nb_streams; ++i) before.push_back(engine.Input->streams[i]->discard);

  engine.ProbeAacConfigFromAdts();

  ASSERT_EQ(par->extradata_size, 2);
  EXPECT_EQ(std::vector<uint8_t>(par->extradata, par->extradata + 2), config);
  const AVCodecParserContext* parser = av_stream_get_parser(engine.InStreams[video].Stream);
  EXPECT_EQ(parser ? parser->cur_offset : 0, 0);
  for (unsigned i = 0; i < engine.Input->nb_streams; ++i) EXPECT_EQ(engine.Input->streams[i]->discard, before[i]);
}

// A transport stream's clip from the file start whose pictures start after
// its sound: the search for the first key and the cut start's search both
// read the head of the file from its first byte, and no packet is taken
// from the demuxer twice for them; the clip starts where it did with every
// packet demuxed again (its key, the sound before it, the times).
TEST(HeadReplay, TheSearchesBeforeACopyDemuxTheHeadOnce) {
  const std::string path = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=2", "-vf", "setpts=PTS+0.4/TB", "-g", "25", "-c:v", "libx264",
       "-preset", "ultrafast", "-bf", "2", "-c:a", "aac", "-f", "mpegts"},
      "ts");
  ASSERT_FALSE(path.empty());
  struct Opened {
    int demuxed = 0, twice = 0;
    size_t pending = 0;
    int64_t offset = 0, firstKey = 0;
  };
  const auto open = [&path](bool replay) {
    Opened o;
    std::set<std::tuple<int, int64_t, int64_t>> seen;
    SFFMpegFmtClass engine;
    engine.SnapCutToKeyframe = 1;
    engine.PacketDemuxedHook = [&](const AVPacket* p) {
      ++o.demuxed;
      if (!seen.insert({p->stream_index, p->pos, p->dts}).second) ++o.twice;
      // Without the replay every search demuxes for itself.
      if (!replay) engine.EndHeadReplay();
    };
    EXPECT_EQ(engine.OpenInput(1, QString::fromStdString(path), nullptr), 1);
    o.pending = engine.PendingPackets.size();
    o.offset = engine.TimestampOffsetUs;
    o.firstKey = engine.FirstKeyUs;
    return o;
  };
  const Opened once = open(true), every = open(false);
  EXPECT_GT(every.twice, 0);  // the fixture does make the searches read the head twice
  EXPECT_GT(once.demuxed, 0);
  EXPECT_EQ(once.twice, 0);
  EXPECT_EQ(once.pending, every.pending);
  EXPECT_EQ(once.offset, every.offset);
  EXPECT_EQ(once.firstKey, every.firstKey);
}

}  // namespace
}  // namespace orv
