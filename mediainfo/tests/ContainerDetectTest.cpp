/*
 * Checks how DetectContainerType tells a file's container and sub-kind from its bytes and, for
 * some formats, its extension. Small builders assemble headers as byte vectors, which go to disk
 * under a chosen extension and come back through the detector; other tests have ffmpeg write real
 * files. Two later tests watch the detector's memory of earlier answers by counting its file
 * reads, while a replaced clock decides whether a file counts as settled. That clock outlives a
 * single test, so whoever replaces it must put it back before the test ends.
 */
#include "mediainfo/ContainerDetect.h"

#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// The filler is 0xAA so that padding adds neither a 0x47 sync byte nor a 00 00 01 start code.
// Input already at or past `size` comes back unchanged, never cut.
Bytes Pad(Bytes b, size_t size = 64) {
  if (b.size() < size) b.resize(size, 0xAA);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the characters without the terminating NUL, so `s` must not need a zero byte inside; those
// are added with Be32 or Bytes.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Most significant byte first, the order of ISO box sizes: 100 becomes 00 00 00 64.
Bytes Be32(uint32_t v) {
  return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// `size` is written as given and not checked against `body`, which lets a row claim a size of 0, 4
// or nearly 2^32, or a 100-byte moov of which only the 8 header bytes exist. `type` must have four
// characters, or the fields behind it shift.
Bytes Box(const char* type, uint32_t size, const Bytes& body = {}) { return Concat({Be32(size), Text(type), body}); }

Bytes Ftyp(const char* major, std::initializer_list<const char*> compatible) {
  Bytes body = Concat({Text(major), Be32(0)});
  for (const char* c : compatible) body = Concat({body, Text(c)});
  // The 8 counts the size and type fields in front of the body. Ftyp("isom", {"isom", "avc1"}) has
  // a body of 4 + 4 + 8 = 16 bytes, so the box states 24.
  return Box("ftyp", static_cast<uint32_t>(8 + body.size()), body);
}

// EBML header: ID, one-byte size, then a DocType element.
Bytes Ebml(const char* docType) {
  // The high bit marks a one-byte size and the low seven bits hold the length, so this works only
  // for short names. For "webm" the element size is 0x84, the element takes 3 + 4 = 7 bytes, and
  // the header around it states 0x87.
  const Bytes doc = Concat({Bytes{0x42, 0x82, uint8_t(0x80 | std::strlen(docType))}, Text(docType)});
  return Concat({Bytes{0x1A, 0x45, 0xDF, 0xA3, uint8_t(0x80 | doc.size())}, doc});
}

// A transport stream of `count` packets of `size` bytes, sync byte at `syncAt`.
Bytes Ts(size_t size, size_t count, size_t syncAt = 0) {
  Bytes out(size * count, 0x00);
  // `syncAt` must be below `size`, or the last packet's sync byte would land past the end. Ts(192,
  // 20, 4) puts sync bytes at 4, 196, 388 and so on, leaving four bytes in front of each packet.
  for (size_t i = 0; i < count; ++i) out[i * size + syncAt] = 0x47;
  return out;
}

// One file to write and the answer expected for it. `ext` becomes part of the file name because
// the same bytes can get another answer under another extension.
struct DetectCase {
  const char* label;
  Bytes bytes;
  const char* ext;
  int32_t type;
  int32_t subKind;
};

// Most rows use the extension "x", so that the bytes alone must decide. The rows with "mp3" show
// the order of precedence: a pack header at byte 0 beats the extension, while the same header at
// byte 7 gives way to it, though under "x" it is still found.
TEST(DetectContainerType, HandMadeSignatures) {
  const Bytes asfGuid{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  // This pack and the next share the start code 00 00 01 BA and first differ in the byte after it,
  // 0x44 against 0x21; the expected sub-kinds differ with them.
  const Bytes mpeg2Pack{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01};
  const Bytes mpeg1Pack{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80};
  // Three of these behind a single MPEG-1 pack turn the expected sub-kind to MPEG-2, so the first
  // pack alone does not settle it.
  const Bytes seqExt{0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A};
  // Some rows sit on a limit. Ten packets of 188 bytes make 1880, below the 2040 (10 * 204)
  // needed, while twenty make 3760. The 16-byte skip box leads the walk to the mdat at byte 16,
  // but a skip box of 200 points past the 64 bytes there are, so the moov right behind its header
  // must not count. In the wide header row the type "udta" stands at byte 8 instead of byte 4.
  const std::vector<DetectCase> cases = {
      {"avi", Pad(Concat({Text("RIFF"), Be32(0), Text("AVI LIST")})), "x", kDetectAvi, 0},
      {"wave", Pad(Concat({Text("RIFF"), Be32(0), Text("WAVEfmt ")})), "x", kDetectWave, 0},
      {"cdxa", Pad(Concat({Text("RIFF"), Be32(0), Text("CDXAfmt ")})), "x", kDetectMpegPs, kSubKindMpeg1Ps},
      {"mpeg2 pack", Pad(mpeg2Pack), "x", kDetectMpegPs, kSubKindMpeg2Ps},
      {"mpeg1 pack", Pad(mpeg1Pack), "x", kDetectMpegPs, kSubKindMpeg1Ps},
      {"sequence header", Pad(Bytes{0x00, 0x00, 0x01, 0xB3, 0x10}), "x", kDetectMpegPs, kSubKindMpeg1Ps},
      {"mpeg1 packs, more sequence extensions",
       Pad(Concat({mpeg1Pack, seqExt, seqExt, Bytes(8, 0xFF), seqExt})), "x", kDetectMpegPs, kSubKindMpeg2Ps},
      {"asf", Pad(asfGuid), "x", kDetectAsf, 0},
      {"ogg", Pad(Text("OggS")), "x", kDetectOgg, 0},
      {"OGGS upper case", Pad(Text("OGGS")), "x", kDetectOgg, 0},
      {"oggs lower case", Pad(Text("oggs")), "x", kDetectNone, 0},
      {"rm", Pad(Text(".RMF")), "x", kDetectRealMedia, 0},
      {"matroska", Pad(Ebml("matroska")), "x", kDetectMatroska, kSubKindMatroska},
      {"webm", Pad(Ebml("webm")), "x", kDetectMatroska, kSubKindWebM},
      {"MATROSKA any case", Pad(Ebml("MaTrOsKa")), "x", kDetectMatroska, kSubKindMatroska},
      {"ebml of another doc type", Pad(Ebml("other")), "x", kDetectNone, 0},
      {"ebml with an 8-byte size of 2^56-1",
       Pad(Concat({Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Text("webm")})),
       "x", kDetectMatroska, kSubKindWebM},
      {"flv", Pad(Bytes{'F', 'L', 'V', 1, 5, 0, 0, 0, 9}), "x", kDetectFlv, 0},
      {"flv version 5", Pad(Bytes{'F', 'L', 'V', 5, 5, 0, 0, 0, 9}), "x", kDetectNone, 0},
      {"mp4 brand", Pad(Ftyp("isom", {"isom", "avc1"})), "x", kDetectIsoMedia, kSubKindIsoMp4},
      {"m4a brand", Pad(Ftyp("M4A ", {})), "x", kDetectIsoMedia, kSubKindIsoM4a},
      {"m4v brand", Pad(Ftyp("M4VH", {})), "x", kDetectIsoMedia, kSubKindIsoM4v},
      {"quicktime brand", Pad(Ftyp("qt  ", {})), "x", kDetectIsoMedia, kSubKindIsoQuickTime},
      {"3gp brand", Pad(Ftyp("3gp5", {})), "x", kDetectIsoMedia, kSubKindIso3gp},
      {"3g2 brand", Pad(Ftyp("kddi", {})), "x", kDetectIsoMedia, kSubKindIso3g2},
      {"unknown major, iso2 compatible", Pad(Ftyp("abcd", {"efgh", "iso2"})), "x", kDetectIsoMedia,
       kSubKindIsoMp4},
      {"unknown major and compatibles", Pad(Ftyp("abcd", {"efgh", "ijkl"})), "x", kDetectIsoMedia,
       kSubKindIsoOther},
      {"brands are case-sensitive", Pad(Ftyp("ISOM", {})), "x", kDetectIsoMedia, kSubKindIsoOther},
      {"moov first", Pad(Box("moov", 100)), "x", kDetectIsoMedia, kSubKindIsoOther},
      {"skip box then mdat", Pad(Concat({Box("skip", 16, Bytes(8, 0)), Box("mdat", 100)})), "x", kDetectIsoMedia,
       kSubKindIsoOther},
      {"wide box header walk", Pad(Concat({Text("xxxx"), Box("udta", 8)})), "x", kDetectIsoMedia, kSubKindIsoOther},
      // A skip box of size 0 once stalled the walk; one near 2^32 wrapped the offset.
      {"skip box of size 0", Pad(Box("skip", 0)), "x", kDetectNone, 0},
      {"skip box of size 4", Pad(Concat({Box("uuid", 4), Box("moov", 8)})), "x", kDetectNone, 0},
      {"skip box near 2^32", Pad(Concat({Box("prfl", 0xFFFFFFF8u), Box("moov", 8)})), "x", kDetectNone, 0},
      {"skip box beyond the bytes read", Pad(Concat({Box("skip", 200), Box("moov", 8)})), "x", kDetectNone, 0},
      {"ts 188", Ts(188, 20), "ts", kDetectMpegTs, kSubKindTs188},
      {"ts 192 m2ts", Ts(192, 20, 4), "m2ts", kDetectMpegTs, kSubKindTs192},
      {"ts 192 .mts", Ts(192, 20, 4), "mts", kDetectMpegTs, kSubKindTs192Mts},
      {"ts 192 .MtS", Ts(192, 20, 4), "MtS", kDetectMpegTs, kSubKindTs192Mts},
      {"ts 204", Ts(204, 20), "ts", kDetectMpegTs, kSubKindTs204},
      {"ts under 2040 bytes", Ts(188, 10), "ts", kDetectNone, 0},
      {"pack header inside the first bytes", Pad(Concat({Bytes(7, 0xFF), mpeg2Pack})), "x", kDetectMpegPs,
       kSubKindMpeg2Ps},
      {"pack header inside the first bytes of an mp3", Pad(Concat({Bytes(7, 0xFF), mpeg2Pack})), "mp3",
       kDetectElementaryAudio, 0},
      {"pack header at the start of an mp3", Pad(mpeg2Pack), "mp3", kDetectMpegPs, kSubKindMpeg2Ps},
      {"unknown bytes with .FLAC", Pad(Text("fLaC")), "FLAC ", kDetectElementaryAudio, 0},
      {"unknown bytes with .ogg", Pad(Text("abcd")), "ogg", kDetectNone, 0},
      {"15 bytes", Bytes(15, 0xFF), "mp3", kDetectNone, 0},
  };
  test::TempDir dir;
  int n = 0;
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string name = "f";
    // A number per row gives f0.x, f1.x and so on, so an answer remembered for one path cannot
    // stand in for another row's.
    name.append(std::to_string(n++)).append(".").append(c.ext);
    // Built from a range and not from a C string, because the headers contain zero bytes.
    const std::string path = dir.write(name, std::string(c.bytes.begin(), c.bytes.end()));
    // Starts at a value other than 0, so the rows that expect 0 also prove that the detector
    // writes the sub-kind when it recognises nothing.
    int32_t sub = -7;
    EXPECT_EQ(DetectContainerType(QString::fromStdString(path), &sub), c.type);
    EXPECT_EQ(sub, c.subKind);
    // The sub-kind pointer is optional, and leaving it out must not change the type.
    EXPECT_EQ(DetectContainerType(QString::fromStdString(path)), c.type);
  }
}

TEST(DetectContainerType, TiesOfTheThreePacketSizesGo204) {
  // Sync bytes every 4 bytes in phase 0 of every packet size: all three scores are 10.
  Bytes b(204 * 12, 0);
  // 188, 192 and 204 are all multiples of 4, so a sync byte at every fourth position meets the
  // packet starts of all three sizes. The 204 * 12 = 2448 bytes also stay above the 2040 a
  // transport stream needs here.
  for (size_t i = 0; i < b.size(); i += 4) b[i] = 0x47;
  // i+3 must not be 0x47 for a count; the pattern keeps every fourth byte a sync.
  test::TempDir dir;
  const std::string path = dir.write("tie.ts", std::string(b.begin(), b.end()));
  int32_t sub = 0;
  EXPECT_EQ(DetectContainerType(QString::fromStdString(path), &sub), kDetectMpegTs);
  EXPECT_EQ(sub, kSubKindTs204);
}

TEST(DetectContainerType, MissingFileAndFolderAreNotRecognised) {
  test::TempDir dir;
  // A leftover 5 would show that the failed open returned without resetting the sub-kind.
  int32_t sub = 5;
  EXPECT_EQ(DetectContainerType(QString::fromStdString(dir.file("none.mp4")), &sub), kDetectNone);
  EXPECT_EQ(sub, 0);
  EXPECT_EQ(DetectContainerType(QString::fromStdString(dir.path())), kDetectNone);
}

// `args` are the ffmpeg arguments that make the file, and `name` is what ContainerTypeName must
// say for the detected type and sub-kind.
struct FixtureCase {
  const char* label;
  std::vector<std::string> args;
  const char* ext;
  int32_t type;
  int32_t subKind;
  const char* name;
};

// `rate` is a parameter because the rows with MPEG-1 and MPEG-2 video need a frame rate those
// formats list, such as 25, which the default of 10 is not.
std::vector<std::string> Av(std::initializer_list<std::string> codecArgs, int rate = 10) {
  std::vector<std::string> a{"-f",
                             "lavfi",
                             "-i",
                             std::string("testsrc=size=64x48:duration=0.3:rate=").append(std::to_string(rate)),
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=frequency=440:sample_rate=8000:duration=0.3"};
  // The codec arguments must follow both inputs: ffmpeg applies options to the next file named, so
  // placed earlier they would be taken for input options.
  a.insert(a.end(), codecArgs);
  return a;
}

// The sound-only counterpart of Av. The ac3 row asks for 48000, a standard AC-3 rate, in place of
// the default 8000.
std::vector<std::string> Audio(std::initializer_list<std::string> codecArgs, int sampleRate = 8000) {
  std::vector<std::string> a{"-f", "lavfi", "-i",
                             std::string("sine=frequency=440:duration=0.3:sample_rate=").append(std::to_string(sampleRate))};
  a.insert(a.end(), codecArgs);
  return a;
}

TEST(DetectContainerType, FilesWrittenByFfmpeg) {
  // The m2ts and mts rows run the same ffmpeg arguments, so only the extension accounts for their
  // different sub-kinds and names. WebM keeps its own sub-kind but shares the name "MKV", and the
  // bare audio files have an empty name.
  const std::vector<FixtureCase> cases = {
      {"avi", Av({"-c:v", "mpeg4", "-c:a", "pcm_s16le"}), "avi", kDetectAvi, 0, "AVI"},
      {"asf", Av({"-c:v", "wmv2", "-c:a", "wmav2"}), "asf", kDetectAsf, 0, "ASF"},
      {"vob", Av({"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}, 25), "vob", kDetectMpegPs, kSubKindMpeg2Ps,
       "MPEG"},
      {"mpeg-1 system stream", Av({"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}, 25), "mpg", kDetectMpegPs,
       kSubKindMpeg1Ps, "MPEG"},
      {"ts", Av({"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}, 25), "ts", kDetectMpegTs, kSubKindTs188,
       "MPEG2-TS"},
      {"m2ts", Av({"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}, 25), "m2ts",
       kDetectMpegTs, kSubKindTs192, "BDAV MPEG2-TS"},
      {"mts", Av({"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}, 25), "mts",
       kDetectMpegTs, kSubKindTs192Mts, "MTS"},
      {"mp4", Av({"-c:v", "mpeg4", "-c:a", "aac"}), "mp4", kDetectIsoMedia, kSubKindIsoMp4, "MP4"},
      {"m4a", Audio({"-c:a", "aac"}), "m4a", kDetectIsoMedia, kSubKindIsoM4a, "M4A"},
      {"mov", Av({"-c:v", "mpeg4", "-c:a", "aac"}), "mov", kDetectIsoMedia, kSubKindIsoQuickTime, "MOV"},
      {"3gp", Av({"-c:v", "h263", "-s", "128x96", "-c:a", "aac"}), "3gp", kDetectIsoMedia, kSubKindIso3gp, "3GP"},
      {"mkv", Av({"-c:v", "mpeg4", "-c:a", "aac"}), "mkv", kDetectMatroska, kSubKindMatroska, "MKV"},
      {"webm", Av({"-c:v", "libvpx", "-c:a", "libopus"}), "webm", kDetectMatroska, kSubKindWebM, "MKV"},
      {"flv", Av({"-c:v", "flv1", "-c:a", "mp3", "-ar", "22050"}), "flv", kDetectFlv, 0, "FLV"},
      {"ogg", Av({"-c:v", "libtheora", "-c:a", "libvorbis"}), "ogg", kDetectOgg, 0, "Ogg(OGM)"},
      {"rm", Av({"-c:v", "rv10", "-c:a", "ac3"}), "rm", kDetectRealMedia, 0, "RM"},
      {"wav", Audio({}), "wav", kDetectWave, 0, "WAVE"},
      {"mp3", Audio({"-c:a", "libmp3lame"}), "mp3", kDetectElementaryAudio, 0, ""},
      {"aac", Audio({"-c:a", "aac", "-f", "adts"}), "aac", kDetectElementaryAudio, 0, ""},
      {"ac3", Audio({"-c:a", "ac3"}, 48000), "ac3", kDetectElementaryAudio, 0, ""},
      {"flac", Audio({}), "flac", kDetectElementaryAudio, 0, ""},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = test::MakeFixture(c.args, c.ext);
    // ASSERT returns from the test function, so a fixture that could not be made ends the
    // remaining rows too.
    ASSERT_FALSE(path.empty());
    int32_t sub = -7;
    const int32_t type = DetectContainerType(QString::fromStdString(path), &sub);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(sub, c.subKind);
    // Uses the detected values, not the expected ones, so this checks the pair a caller would
    // really pass on. Qt treats null and empty strings as equal, so "" matches either.
    EXPECT_EQ(ContainerTypeName(type, sub), QString::fromLatin1(c.name));
  }
}

// 204-byte packets: a real 188-byte stream with 16 bytes of parity after each packet.
TEST(DetectContainerType, TransportStreamWith204BytePackets) {
  const std::string ts = test::MakeFixture(Av({"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}, 25), "ts");
  ASSERT_FALSE(ts.empty());
  const std::string src = test::ReadFileText(ts);
  // Without whole packets the loop below would put the parity in the wrong place after the last
  // one.
  ASSERT_EQ(src.size() % 188, 0u);
  std::string out;
  // Two packets of 376 bytes in all become 408, with sync bytes at 0 and 204. The added bytes are
  // zeros, so they cannot be mistaken for a sync byte.
  for (size_t i = 0; i < src.size(); i += 188) {
    out.append(src, i, 188);
    out.append(16, '\0');
  }
  test::TempDir dir;
  const std::string path = dir.write("parity.ts", out);
  int32_t sub = 0;
  EXPECT_EQ(DetectContainerType(QString::fromStdString(path), &sub), kDetectMpegTs);
  EXPECT_EQ(sub, kSubKindTs204);
  EXPECT_EQ(ContainerTypeName(kDetectMpegTs, sub), QStringLiteral("MPEG2-TS"));
}

// The time TestNow reports, in nanoseconds since the epoch. Set it before installing TestNow, or
// the detector could read the value an earlier test left.
int64_t g_testNowNs = 0;
int64_t TestNow() { return g_testNowNs; }

// Puts the detection's clock an hour ahead, so files written by the test
// count as settled, and gives the wall clock back afterwards.
struct LaterClock {
  LaterClock() {
    using namespace std::chrono;
    // 3600'000'000'000 ns is one hour. The time is taken once and then stands still, and files
    // written during the test still lie far enough behind it.
    g_testNowNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
    SetContainerDetectClock(&TestNow);
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later tests
  // do not inherit the shifted clock.
  ~LaterClock() { SetContainerDetectClock(nullptr); }
};

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The file is read again whenever it changed since its type was taken: by
// size, or by modification time at the same size.
TEST(DetectContainerType, RemembersAnUnchangedFileAndRereadsAChangedOne) {
  LaterClock later;
  test::TempDir dir;
  const std::string path = dir.write("clip.ts", AsText(Ts(188, 800)));
  const QString name = QString::fromStdString(path);
  int32_t sub = 0;
  // The counter also includes reads by earlier tests, so only differences from this value mean
  // anything.
  const uint64_t reads = ContainerDetectFileReads();
  ASSERT_EQ(DetectContainerType(name, &sub), kDetectMpegTs);
  EXPECT_EQ(sub, kSubKindTs188);
  EXPECT_EQ(ContainerDetectFileReads(), reads + 1);
  // Cleared so that the remembered answer has to supply the sub-kind again, not just the type.
  sub = 0;
  EXPECT_EQ(DetectContainerType(name, &sub), kDetectMpegTs);
  EXPECT_EQ(sub, kSubKindTs188);
  EXPECT_EQ(DetectContainerType(name), kDetectMpegTs);
  // Three calls so far and one read: the second and third, with and without the sub-kind pointer,
  // came from memory.
  EXPECT_EQ(ContainerDetectFileReads(), reads + 1);

  // Another size: a Matroska file now.
  dir.write("clip.ts", AsText(Pad(Ebml("matroska"), 4096)));
  // The name still ends in .ts, so the new bytes must win over both the extension and the old
  // answer.
  EXPECT_EQ(DetectContainerType(name, &sub), kDetectMatroska);
  EXPECT_EQ(sub, kSubKindMatroska);
  EXPECT_EQ(ContainerDetectFileReads(), reads + 2);

  // The same size with other bytes and another modification time.
  dir.write("clip.ts", AsText(Pad(Ebml("webm"), 4096)));
  // The first entry is the access time, the second the modification time. Setting it explicitly
  // makes it differ even if both writes fell in one timestamp tick, and as it lies far in the
  // past, an older time must count as a change too.
  const timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(DetectContainerType(name, &sub), kDetectMatroska);
  EXPECT_EQ(sub, kSubKindWebM);
  EXPECT_EQ(ContainerDetectFileReads(), reads + 3);
  // The answer from the reread is remembered in its turn, so the count stays at three.
  EXPECT_EQ(DetectContainerType(name, &sub), kDetectMatroska);
  EXPECT_EQ(ContainerDetectFileReads(), reads + 3);

  // A file of that name elsewhere is its own file.
  test::TempDir other;
  // Same file name and same 4096 bytes in size as the WebM file, but in another folder; a memory
  // that went by the bare name could answer WebM here.
  const std::string twin = other.write("clip.ts", AsText(Pad(Ebml("matroska"), 4096)));
  EXPECT_EQ(DetectContainerType(QString::fromStdString(twin), &sub), kDetectMatroska);
  EXPECT_EQ(sub, kSubKindMatroska);
}

// A file changed moments ago may be changed again within the same timestamp
// tick, so its answer is not kept.
TEST(DetectContainerType, ReadsAFreshlyWrittenFileEachTime) {
  test::TempDir dir;
  const std::string path = dir.write("fresh.ts", AsText(Ts(188, 800)));
  const QString name = QString::fromStdString(path);
  struct stat st {};
  // Comes before the clock is replaced, so an early return here leaves nothing to restore.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // One second after the file's last change.
  g_testNowNs = (int64_t(st.st_ctim.tv_sec) + 1) * 1000000000LL + st.st_ctim.tv_nsec;
  // With a last change at 50.25 s the clock now stands at 51.25 s, too close for the file to count
  // as settled.
  SetContainerDetectClock(&TestNow);
  const uint64_t reads = ContainerDetectFileReads();
  EXPECT_EQ(DetectContainerType(name), kDetectMpegTs);
  EXPECT_EQ(DetectContainerType(name), kDetectMpegTs);
  // Two calls cost two reads, where a settled file would have cost one.
  EXPECT_EQ(ContainerDetectFileReads(), reads + 2);
  // Restored by hand, which works because the checks since the clock was set are EXPECTs and do
  // not return; an ASSERT among them could skip this line.
  SetContainerDetectClock(nullptr);
}

TEST(ContainerTypeName, NamesAndSubKindTests) {
  EXPECT_EQ(ContainerTypeName(kDetectMatroska, kSubKindWebM), QStringLiteral("MKV"));
  EXPECT_EQ(ContainerTypeName(kDetectIsoMedia, kSubKindIso3g2), QStringLiteral("3G2"));
  EXPECT_EQ(ContainerTypeName(kDetectIsoMedia, kSubKindIsoOther), QStringLiteral("MPEG-4"));
  EXPECT_EQ(ContainerTypeName(kDetectElementaryAudio, 0), QString());
  EXPECT_EQ(ContainerTypeName(kDetectNone, 0), QString());
  EXPECT_TRUE(IsMpeg1ProgramStream(kSubKindMpeg1Ps));
  EXPECT_FALSE(IsMpeg1ProgramStream(kSubKindMpeg2Ps));
  EXPECT_TRUE(IsMp4Brand(kSubKindIsoM4v));
  EXPECT_FALSE(IsMp4Brand(kSubKindIsoQuickTime));
  EXPECT_TRUE(IsBdavM2ts(kSubKindTs192));
  EXPECT_FALSE(IsBdavM2ts(kSubKindTs192Mts));
  EXPECT_TRUE(IsWebM(kSubKindWebM));
  EXPECT_FALSE(IsWebM(kSubKindMatroska));
}

}  // namespace
}  // namespace orv
