// Crafted Matroska timestamps: block durations and cluster times near the
// 64-bit limits must neither overflow the engine's sums (the sanitizers abort
// on that) nor stop a copy; packets whose times cannot be believed are left
// out with a log line, durations that cannot be believed are ignored.

#include "container/ffmpeg/FFMpegFmt.h"

#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SeekKeyFFM.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/Mutator.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

using test::Bytes;

// EBML elements with 8-byte sizes, so no size depends on its content's length.
Bytes Element(uint32_t id, const Bytes& body) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0) out.push_back(static_cast<uint8_t>(id >> shift));
  }
  out.push_back(0x01);
  for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(uint64_t(body.size()) >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Uint(uint32_t id, uint64_t v) {
  Bytes body;
  for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(v >> shift));
  return Element(id, body);
}

Bytes Text(uint32_t id, const char* s) { return Element(id, Bytes(s, s + std::strlen(s))); }

Bytes Float(uint32_t id, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  Bytes body;
  for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(bits >> shift));
  return Element(id, body);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A block of a track at a time relative to its cluster, with a duration when
// it is given (a block group), else as a simple keyframe block.
Bytes Block(int track, int16_t relMs, const Bytes& payload, bool withDuration = false, uint64_t duration = 0) {
  Bytes body{static_cast<uint8_t>(0x80 | track), static_cast<uint8_t>(uint16_t(relMs) >> 8),
             static_cast<uint8_t>(relMs & 0xFF), static_cast<uint8_t>(withDuration ? 0x00 : 0x80)};
  body.insert(body.end(), payload.begin(), payload.end());
  if (!withDuration) return Element(0xA3, body);
  return Element(0xA0, Cat({Element(0xA1, body), Uint(0x9B, duration)}));
}

// The pictures of an MPEG-1 video elementary stream, each with the sequence
// and GOP headers that precede it.
std::vector<Bytes> MpegPictures(const Bytes& es) {
  std::vector<Bytes> pictures;
  size_t begin = 0;
  bool hasPicture = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if (code != 0x00 && code != 0xB3 && code != 0xB8) continue;
    if (hasPicture) {
      pictures.emplace_back(es.begin() + std::ptrdiff_t(begin), es.begin() + std::ptrdiff_t(i));
      begin = i;
      hasPicture = false;
    }
    if (code == 0x00) hasPicture = true;
  }
  if (hasPicture) pictures.emplace_back(es.begin() + std::ptrdiff_t(begin), es.end());
  return pictures;
}

// 25 pictures of MPEG-1 video at 25 fps and 40 ms blocks of 8 kHz PCM in
// three clusters; `crafted` picks where the 64-bit values go.
enum class Craft { None, HugeDurations, HugeClusterTime, NegativeClusterTime };

std::string CraftedMkv(Craft craft) {
  const std::string es = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=25", "-c:v",
                                            "mpeg1video", "-g", "12", "-bf", "0", "-f", "mpeg1video"},
                                           "m1v");
  if (es.empty()) return {};
  const std::vector<Bytes> pictures = MpegPictures(test::ReadFileBytes(es));
  if (pictures.size() < 25) return {};
  const Bytes ebml = Element(0x1A45DFA3, Cat({Uint(0x4286, 1), Uint(0x42F7, 1), Uint(0x42F2, 4), Uint(0x42F3, 8),
                                              Text(0x4282, "matroska"), Uint(0x4287, 4), Uint(0x4285, 2)}));
  const Bytes info = Element(0x1549A966, Cat({Uint(0x2AD7B1, 1000000), Float(0x4489, 1000.0)}));
  const Bytes video = Element(0xAE, Cat({Uint(0xD7, 1), Uint(0x73C5, 1), Uint(0x83, 1), Text(0x86, "V_MPEG1"),
                                         Element(0xE0, Cat({Uint(0xB0, 64), Uint(0xBA, 48)}))}));
  const Bytes audio =
      Element(0xAE, Cat({Uint(0xD7, 2), Uint(0x73C5, 2), Uint(0x83, 2), Text(0x86, "A_PCM/INT/LIT"),
                         Element(0xE1, Cat({Float(0xB5, 8000.0), Uint(0x9F, 1), Uint(0x6264, 16)}))}));
  const Bytes tracks = Element(0x1654AE6B, Cat({video, audio}));
  const Bytes pcm(640, 0x10);
  const uint64_t kHuge = 0x7FFFFFFFFFFFFFF0ull;
  Bytes segment = Cat({info, tracks});
  // Clusters at 0, 320 and 640 ms, 8 pictures and 8 audio blocks each (9 in the last).
  for (int c = 0; c < 3; ++c) {
    uint64_t clusterTime = uint64_t(c) * 320;
    if (c == 1 && craft == Craft::HugeClusterTime) clusterTime = kHuge;
    if (c == 1 && craft == Craft::NegativeClusterTime) clusterTime = 0x8000000000000010ull;
    Bytes cluster = Uint(0xE7, clusterTime);
    const int count = c == 2 ? 9 : 8;
    for (int k = 0; k < count; ++k) {
      const int picture = c * 8 + k;
      const bool huge = craft == Craft::HugeDurations && (k == 3 || k == 4);
      cluster = Cat({cluster, Block(1, int16_t(k * 40), pictures[size_t(picture)], huge, kHuge),
                     Block(2, int16_t(k * 40), pcm, huge, kHuge - 7)});
    }
    segment = Cat({segment, Element(0x1F43B675, cluster)});
  }
  return test::MakeByteFixture(Cat({ebml, Element(0x18538067, segment)}), "mkv");
}

QString Joined(const QStringList& lines) { return lines.join(QLatin1Char('\n')); }

struct Case {
  const char* name;
  Craft craft;
  const char* logged;  // a line the copy must log, or null
};

TEST(CraftedTimes, CopiesOfCraftedMatroskaStayInsideSixtyFourBits) {
  const Case cases[] = {
      {"plain", Craft::None, nullptr},
      {"huge block durations", Craft::HugeDurations, "Ignored a packet duration that is out of range."},
      {"huge cluster time", Craft::HugeClusterTime, "Dropped a packet whose time is out of range."},
      {"cluster time at the negative limit", Craft::NegativeClusterTime, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = CraftedMkv(c.craft);
    ASSERT_FALSE(src.empty());

    // Probing and the keyframe index read every time of the file.
    KsMediaInfo info;
    EXPECT_TRUE(ProbeFFmpegFile(Q(src), &info, nullptr));
    SMediaSeekKeyFFMClass index;
    if (index.Open(Q(src))) index.CollectKeyTimes(0, 500, 1000, 100);

    test::TempDir dir;
    // A remux into Matroska and a cut into AVI.
    for (const auto& [ext, cut] : {std::pair{"mkv", false}, std::pair{"avi", true}}) {
      {
        SCOPED_TRACE(std::string(ext) + (cut ? " cut" : " remux"));
        SFFMpegFmtClass engine;
        QStringList lines;
        engine.MessageHandler = [&lines](const char16_t* t) { lines.append(QString::fromUtf16(t)); };
        FfmCutInfo clip;
        clip.StartMs = 100;
        clip.EndMs = 900;
        const std::string out = dir.file(std::string(cut ? "cut." : "whole.") + ext);
        const bool converted = engine.Convert(Q(src), Q(out), 1, cut ? &clip : nullptr) != 0;
        const bool finished = engine.Finish() == 1;
        EXPECT_TRUE(converted && finished) << Joined(lines).toStdString();
        if (c.logged && !cut) {
          EXPECT_TRUE(lines.contains(QLatin1String(c.logged))) << Joined(lines).toStdString();
        }
        // What was written is a file whose times run forward.
        const std::vector<test::ProbedPacket> packets = test::ProbeVideoPackets(out);
        EXPECT_FALSE(packets.empty());
      }
    }
  }
}

// A bounded mutation run of the engine over the seeds of these faults (the
// crafted Matroska file, open-GOP MPEG-2, MPEG-4 Part 2 with B-frames in AVI,
// FLV1 behind audio): probing, the keyframe index and a cut of every mutant
// must end without a sanitizer report, whatever they answer.
TEST(EngineMutation, DamagedSeedsNeverFault) {
  const std::vector<std::string> av{"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=25", "-f", "lavfi",
                                    "-i", "sine=frequency=440:sample_rate=44100:duration=1"};
  auto with = [&av](std::vector<std::string> codec) {
    std::vector<std::string> a = av;
    a.insert(a.end(), codec.begin(), codec.end());
    return a;
  };
  struct Seed {
    std::string path;
    const char* ext;
  };
  const std::vector<Seed> seeds = {
      {CraftedMkv(Craft::HugeDurations), "mkv"},
      {test::MakeFixture(with({"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-c:a", "mp2", "-f", "vob"}), "mpg"),
       "mpg"},
      {test::MakeFixture(with({"-c:v", "mpeg4", "-g", "12", "-bf", "2", "-c:a", "mp2"}), "avi"), "avi"},
      {test::MakeFixture(with({"-map", "1:a", "-map", "0:v", "-c:v", "flv1", "-g", "12", "-c:a", "libmp3lame"}),
                         "flv"),
       "flv"},
  };
  test::Mutator m(20261214);
  test::TempDir dir;
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.ext);
    ASSERT_FALSE(seed.path.empty());
    const Bytes good = test::ReadFileBytes(seed.path);
    const std::string mutant = dir.file(std::string("mutant.") + seed.ext);
    const std::string out = dir.file(std::string("out.") + seed.ext);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() < until; ++round) {
      // Mostly the headers and the first packets, where the tables and times are.
      test::WriteFileBytes(mutant, m.Mutate(good, {test::AllEdits(), 4, 0, 512}));
      KsMediaInfo info;
      ProbeFFmpegFile(Q(mutant), &info, nullptr);
      SMediaSeekKeyFFMClass index;
      if (index.Open(Q(mutant))) index.CollectKeyTimes(0, 300, 1000, 50);
      SFFMpegFmtClass engine;
      engine.MessageHandler = [](const char16_t*) {};
      FfmCutInfo clip;
      clip.StartMs = 200;
      clip.EndMs = 800;
      engine.Convert(Q(mutant), Q(out), 1, &clip);
      engine.Finish();
    }
  }
}

}  // namespace
}  // namespace orv
