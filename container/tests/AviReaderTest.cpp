// The native AVI reader on ffmpeg-made files (compared with ffprobe), on
// hand-made bytes for the index rules, and on damaged files.

#include "container/avi/AviReader.h"
#include "container/avi/AviReadIndex.h"
#include "container/avi/File64.h"
#include "container/tests/AviTestFiles.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/Mutator.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace orv {
namespace {

using test::Bytes;
using test::avi::Le32At;
using test::avi::PutLe16At;
using test::avi::PutLe32At;
using test::avi::Tag;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// An open handler with its log; released at the end of the scope.
struct Opened {
  IAVIReadHandler* h = nullptr;
  QStringList log;
  HRESULT hr = E_FAIL;
  Opened(const std::string& path, int mode, int keySwitch = 0) {
    hr = CreateAVIReadHandlerAVI2(
        &h, Q(path), [this](const char16_t* t) { log.append(QString::fromUtf16(t)); }, {}, mode, keySwitch);
  }
  ~Opened() { ReleaseAVIReadHandler(&h); }
  std::unique_ptr<IAVIReadStream> Stream(FOURCC type, int i) { return std::unique_ptr<IAVIReadStream>(h->GetStream(type, i)); }
};

std::vector<int64_t> KeyChunks(IAVIReadStream* s) {
  std::vector<int64_t> keys;
  for (int64_t i = 0; i < s->End(); ++i) {
    if (s->IsKeyFrame(int32_t(i))) keys.push_back(i);
  }
  return keys;
}

std::string FourCCText(uint32_t f) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char(uint8_t(f >> (8 * i)));
  return s;
}

// ffprobe skips chunks of 0 bytes; the index keeps them as frames.
int64_t NonEmptyChunks(IAVIReadStream* s) {
  int64_t n = 0;
  for (int64_t i = 0; i < s->End(); ++i) {
    int32_t bytes = 0, samples = 0;
    s->Read(i, 1, nullptr, 0, &bytes, &samples);
    n += bytes > 0;
  }
  return n;
}

int64_t Gcd(int64_t a, int64_t b) { return b ? Gcd(b, a % b) : a; }

// ---------------------------------------------------------------------------
// ffmpeg-made files against ffprobe.

TEST(AviReader, FfmpegFilesAgreeWithFfprobe) {
  for (const auto& kind : test::avi::Kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string path = test::avi::MakeAvi(kind);
    ASSERT_FALSE(path.empty());
    const auto probe = test::avi::StreamLines(path);
    ASSERT_EQ(probe.size(), 2u);
    Opened f(path, kAviIndexNever);
    ASSERT_EQ(f.hr, S_OK);
    EXPECT_FALSE(f.h->IndexMissing);
    EXPECT_FALSE(f.h->IsIndexRebuilt());
    AVIFILEINFOW fi{};
    ASSERT_EQ(f.h->GetFileInfo(&fi, sizeof fi), S_OK);
    EXPECT_EQ(fi.dwStreams, 2u);

    auto video = f.Stream(streamtypeVIDEO, 0);
    ASSERT_TRUE(video);
    AVISTREAMINFOW si{};
    void* format = nullptr;
    int32_t formatSize = 0;
    ASSERT_EQ(video->ReadInfoAndFormat(&si, sizeof si, 0, &format, &formatSize), S_OK);
    EXPECT_GE(formatSize, 40);
    FreeAVIStreamFormat(&format);
    EXPECT_EQ(format, nullptr);
    const int64_t g = Gcd(si.dwRate, si.dwScale);
    const std::string expectVideo = "video," + FourCCText(si.fccHandler) + "," +
                                    std::to_string(si.rcFrame.right - si.rcFrame.left) + "," +
                                    std::to_string(si.rcFrame.bottom - si.rcFrame.top) + "," +
                                    std::to_string(si.dwRate / g) + "/" + std::to_string(si.dwScale / g) + "," +
                                    std::to_string(NonEmptyChunks(video.get()));
    EXPECT_EQ(probe[0], expectVideo);

    auto audio = f.Stream(streamtypeAUDIO, 0);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->ReadInfoAndFormat(&si, sizeof si, 0, &format, &formatSize), S_OK);
    ASSERT_GE(formatSize, 16);
    const uint16_t tag = uint16_t(static_cast<uint8_t*>(format)[0] | (static_cast<uint8_t*>(format)[1] << 8));
    FreeAVIStreamFormat(&format);
    const std::string tagText = probe[1].substr(0, probe[1].find(',', 6));
    EXPECT_EQ(tagText, "audio," + std::string(tag == 1 ? "[1][0][0][0]" : tag == 0x55 ? "U[0][0][0]" : "[0] [0][0]"))
        << probe[1];

    // Keyframes: the chunks ffprobe flags, and every previous / next answer.
    const auto keys = KeyChunks(video.get());
    EXPECT_EQ(keys, test::avi::KeyPacketDts(path));
    ASSERT_FALSE(keys.empty());
    for (int32_t s = 0; s <= int32_t(video->End()); ++s) {
      auto next = std::upper_bound(keys.begin(), keys.end(), s);
      auto prev = std::lower_bound(keys.begin(), keys.end(), s);
      EXPECT_EQ(video->NextKeyFrame(s), next == keys.end() ? -1 : *next) << s;
      EXPECT_EQ(video->PrevKeyFrame(s), prev == keys.begin() ? -1 : *(prev - 1)) << s;
    }
    // Where the decoder's view of keyframes has no reordering to blur it, it
    // names the same frames.
    if (std::string(kind.name) != "xvid_mp3") {
      EXPECT_EQ(keys, test::avi::SkipNoKeyTimes(path));
    }

    // Sample data: every video chunk reads back with the size the index gives.
    std::vector<uint8_t> buf;
    for (int64_t i = 0; i < video->End(); ++i) {
      int32_t bytes = -1, samples = -1;
      ASSERT_EQ(video->Read(i, 1, nullptr, 0, &bytes, &samples), S_OK);
      buf.assign(size_t(std::max(bytes, 1)), 0);
      int32_t got = 0;
      ASSERT_EQ(video->Read(i, 1, buf.data(), int32_t(buf.size()), &got, &samples), S_OK);
      EXPECT_EQ(got, bytes);
    }
  }
}

TEST(AviReader, TheFacadeAnswersKeyframesLikeTheSystemLibrary) {
  const std::string path = test::avi::MakeAvi(test::avi::Kinds()[0]);
  IAVIReadHandler* h = nullptr;
  ASSERT_EQ(CreateAVIReadHandlerSTD(&h, Q(path), {}, {}), S_OK);
  std::unique_ptr<IAVIReadStream> v(h->GetStream(streamtypeVIDEO, 0));
  ReleaseAVIReadHandler(&h);  // the stream keeps the handler alive
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->UsesAviFileApi());
  const auto keys = test::avi::KeyPacketDts(path);
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(v->NextKeyFrame(0), keys[1]);
  EXPECT_EQ(v->PrevKeyFrame(int32_t(keys[1])), 0);
  EXPECT_EQ(v->NearestKeyFrame(int32_t(keys[1]) + 1), keys[1]);
  EXPECT_TRUE(v->IsKeyFrame(int32_t(keys[1])));
  EXPECT_FALSE(v->IsKeyFrame(1));
}

// ---------------------------------------------------------------------------
// OpenDML indexes.

TEST(AviReader, OpenDmlIndexGivesTheSameSamplesAsTheLegacyIndex) {
  for (const auto& kind : {test::avi::Kinds()[0], test::avi::Kinds()[1]}) {
    SCOPED_TRACE(kind.name);
    const std::string plain = test::avi::MakeAvi(kind);
    const Bytes odml = test::avi::MakeOpenDml(test::ReadFileBytes(plain), false);
    ASSERT_FALSE(odml.empty());
    const std::string path = test::MakeByteFixture(odml, "avi");
    Opened a(plain, kAviIndexNever), b(path, kAviIndexNever);
    ASSERT_EQ(a.hr, S_OK);
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_FALSE(b.h->IndexMissing);
    EXPECT_FALSE(b.h->IndexFaulty);
    for (FOURCC type : {streamtypeVIDEO, streamtypeAUDIO}) {
      auto x = a.Stream(type, 0), y = b.Stream(type, 0);
      ASSERT_TRUE(x && y);
      ASSERT_EQ(x->End(), y->End());
      EXPECT_EQ(KeyChunks(x.get()), KeyChunks(y.get()));
      for (int64_t i = 0; i < x->End(); i += 7) EXPECT_EQ(x->GetSamplePosition(i), y->GetSamplePosition(i)) << i;
    }
    // ffprobe reads the OpenDML file the same way.
    auto v = b.Stream(streamtypeVIDEO, 0);
    EXPECT_EQ(KeyChunks(v.get()), test::avi::KeyPacketDts(path));
    // Rebuilt, the scan runs to the end of the file through the extension
    // form and its index chunks without taking them for garbage.
    Opened c(path, kAviIndexRebuild);
    auto w = c.Stream(streamtypeVIDEO, 0);
    EXPECT_EQ(KeyChunks(w.get()), KeyChunks(v.get()));
    EXPECT_TRUE(c.log.filter(QStringLiteral("Corrupted")).isEmpty()) << c.log.join(QLatin1Char('|')).toStdString();
  }
}

TEST(AviReader, AnOpenDmlIndexReadInPartButCoveringTheStreamIsOnlyFaulty) {
  const std::string plain = test::avi::MakeAvi(test::avi::Kinds()[0]);
  Bytes odml = test::avi::MakeOpenDml(test::ReadFileBytes(plain), false);
  const auto cs = test::avi::Chunks(odml);
  const auto* indx = test::avi::Find(cs, Tag("indx"));
  ASSERT_TRUE(indx);
  // A third entry in the video stream's super index that leads nowhere.
  PutLe32At(odml, indx->at + 8 + 4, 3);
  test::avi::PutLe64At(odml, indx->at + 8 + 24 + 32, 0);
  const std::string path = test::MakeByteFixture(odml, "avi");
  Opened f(path, kAviIndexUseFile);
  ASSERT_EQ(f.hr, S_OK);
  EXPECT_TRUE(f.h->IndexFaulty);
  EXPECT_FALSE(f.h->IsIndexRebuilt());
  auto v = f.Stream(streamtypeVIDEO, 0);
  EXPECT_EQ(KeyChunks(v.get()), test::avi::KeyPacketDts(plain));
  // Asked to rebuild, the reader forgets the fault.
  Opened r(path, kAviIndexRebuild);
  EXPECT_FALSE(r.h->IndexFaulty);
  EXPECT_TRUE(r.h->IsIndexRebuilt());
}

TEST(AviReader, StreamsAreCountedByTypeAndHandlersReplacedByTheCreator) {
  const std::string path = test::avi::MakeAvi(test::avi::Kinds()[1]);
  IAVIReadHandler* h = nullptr;
  ASSERT_EQ(CreateAVIReadHandlerAVI2(&h, Q(path), {}, {}, kAviIndexNever, 0), S_OK);
  IAVIReadHandler* first = h;
  first->AddRef();
  ASSERT_EQ(CreateAVIReadHandlerAVI2(&h, Q(path), {}, {}, kAviIndexNever, 0), S_OK);
  EXPECT_NE(h, first);
  first->Release();  // the creator dropped the other reference
  std::unique_ptr<IAVIReadStream> any1(h->GetStream(0, 1)), audio0(h->GetStream(streamtypeAUDIO, 0));
  AVISTREAMINFOW x{}, y{};
  ASSERT_TRUE(any1 && audio0);
  any1->Info(&x, sizeof x);
  audio0->Info(&y, sizeof y);
  EXPECT_EQ(x.fccType, streamtypeAUDIO);
  EXPECT_EQ(y.fccType, streamtypeAUDIO);
  EXPECT_FALSE(h->GetStream(0, 2));
  EXPECT_FALSE(h->GetStream(streamtypeVIDEO, 1));
  void* format = nullptr;
  int32_t size = 0;
  EXPECT_EQ(any1->ReadInfoAndFormat(nullptr, 0, 0, &format, &size), AVIERR_MEMORY);
  FreeAVIStreamFormat(&format);
  FreeAVIStreamFormat(nullptr);
  EXPECT_TRUE(IsIntraOnlyFourCC(AviFourCC("MJPG")));
  EXPECT_TRUE(IsIntraOnlyFourCC(AviFourCC("mjpg")));
  EXPECT_FALSE(IsIntraOnlyFourCC(AviFourCC("Mjpg")));
  EXPECT_TRUE(IsIntraOnlyFourCC(0));
  ReleaseAVIReadHandler(&h);
  EXPECT_EQ(CreateAVIReadHandlerAVI2(nullptr, Q(path), {}, {}, 0, 0), E_FAIL);
}

// ---------------------------------------------------------------------------
// Damaged files are rebuilt.

struct Damage {
  const char* name;
  bool garbage;  // the scan meets bytes that are no chunks
};

// The damaged variant and the index of the first video chunk the damage may touch.
Bytes MakeDamage(const std::string& which, const Bytes& plain, size_t* firstDamagedChunk) {
  const auto entries = test::avi::Idx1(plain);
  std::vector<size_t> videoData;
  for (const auto& e : entries) {
    if (char(e.id >> 16) == 'd') videoData.push_back(e.data);
  }
  *firstDamagedChunk = videoData.size();
  if (which == "idx1 removed") return test::avi::WithoutIdx1(plain);
  if (which == "movi size 0") return test::avi::MovieSizeZero(plain);
  if (which == "overwritten middle") {
    Bytes b = test::avi::WithoutIdx1(plain);
    const size_t at = videoData[videoData.size() / 2] - 8;
    for (size_t i = at; i < at + 1500 && i < b.size(); ++i) b[i] = 0;
    *firstDamagedChunk = size_t(std::lower_bound(videoData.begin(), videoData.end(), at + 8) - videoData.begin());
    return b;
  }
  // A truncated OpenDML index: the file ends inside the video stream's standard index.
  Bytes b = test::avi::MakeOpenDml(plain, false);
  const auto cs = test::avi::Chunks(b);
  const auto* movi = test::avi::Find(cs, Tag("LIST"), Tag("movi"));
  size_t ix = movi->at + 12;
  while (ix + 8 < b.size() && Le32At(b, ix) != Tag("ix00")) ix += 8 + Le32At(b, ix + 4) + (Le32At(b, ix + 4) & 1);
  b.resize(ix + 8 + 24 + 8 * (videoData.size() / 3));
  return b;
}

TEST(AviRebuild, DamagedFilesAreRebuiltWithTheKeyframesUpToTheDamage) {
  const Damage damages[] = {{"idx1 removed", false},
                            {"movi size 0", false},
                            {"overwritten middle", true},
                            {"truncated OpenDML index", true}};
  for (const auto& kind : test::avi::Kinds()) {
    const std::string plain = test::avi::MakeAvi(kind);
    const Bytes bytes = test::ReadFileBytes(plain);
    const auto expected = test::avi::KeyPacketDts(plain);
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(kind.name) + ", " + d.name);
      size_t firstDamaged = 0;
      const std::string path = test::MakeByteFixture(MakeDamage(d.name, bytes, &firstDamaged), "avi");
      {
        // Probing never rebuilds: the index is reported missing.
        Opened p(path, kAviIndexNever);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_TRUE(p.h->IndexMissing);
        EXPECT_FALSE(p.h->IsIndexRebuilt());
      }
      std::vector<int> progress;
      IAVIReadHandler* h = nullptr;
      QStringList log;
      ASSERT_EQ(CreateAVIReadHandlerAVI2(
                    &h, Q(path), [&](const char16_t* t) { log.append(QString::fromUtf16(t)); },
                    [&](int p) { progress.push_back(p); }, kAviIndexUseFile, 0),
                S_OK);
      std::unique_ptr<IAVIReadStream> v(h->GetStream(streamtypeVIDEO, 0));
      EXPECT_TRUE(h->IsIndexRebuilt());
      EXPECT_FALSE(h->IndexMissing);
      ReleaseAVIReadHandler(&h);
      ASSERT_TRUE(v);
      ASSERT_FALSE(log.isEmpty());
      EXPECT_EQ(log.first(), QStringLiteral("AVI Reconstructing ..."));
      const bool corrupted = !log.filter(QStringLiteral("   - Corrupted size : ")).isEmpty();
      EXPECT_EQ(corrupted, d.garbage) << log.join(QLatin1Char('|')).toStdString();
      if (d.garbage) {
        const QString line = log.filter(QStringLiteral("   - Corrupted size : ")).first();
        EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("^   - Corrupted size : \\d+ / \\d+ KB \\(\\d+%\\)$"))))
            << line.toStdString();
      }
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.front(), 0);
      EXPECT_EQ(progress.back(), 1000);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

      std::vector<int64_t> want, got;
      for (int64_t k : expected) {
        if (size_t(k) < firstDamaged) want.push_back(k);
      }
      for (int64_t k : KeyChunks(v.get())) {
        if (size_t(k) < firstDamaged) got.push_back(k);
      }
      EXPECT_EQ(got, want);
      EXPECT_GE(v->End(), int64_t(firstDamaged));
    }
  }
}

TEST(AviRebuild, IndexModeOneRebuildsAnIndexedFileAndKeyframeSwitchUsesSizesOnly) {
  const auto& kind = test::avi::Kinds()[0];
  const std::string path = test::avi::MakeAvi(kind);
  Opened f(path, kAviIndexRebuild);
  ASSERT_EQ(f.hr, S_OK);
  EXPECT_TRUE(f.h->IsIndexRebuilt());
  EXPECT_TRUE(f.log.contains(QStringLiteral("   - Video : XVID")));
  auto v = f.Stream(streamtypeVIDEO, 0);
  const auto keys = test::avi::KeyPacketDts(path);
  EXPECT_EQ(KeyChunks(v.get()), keys);
  EXPECT_TRUE(f.log.contains(QStringLiteral("   - Keyframes : ") + QString::number(keys.size())));
  // By size only, a 2-second file keeps only its first frame as a keyframe.
  Opened s(path, kAviIndexRebuild, 1);
  auto w = s.Stream(streamtypeVIDEO, 0);
  EXPECT_EQ(KeyChunks(w.get()), std::vector<int64_t>{0});
}

TEST(AviRebuild, AnAbortedRebuildStopsAtTheNextChunkAndStillReports) {
  const std::string path = test::avi::MakeAvi(test::avi::Kinds()[1]);
  IAVIReadHandler* h = nullptr;
  std::vector<int> progress;
  QStringList log;
  ASSERT_EQ(CreateAVIReadHandlerAVI2(
                &h, Q(path), [&](const char16_t* t) { log.append(QString::fromUtf16(t)); },
                [&](int p) {
                  progress.push_back(p);
                  if (p > 0) h->Abort();
                },
                kAviIndexRebuild, 0),
            S_OK);
  std::unique_ptr<IAVIReadStream> v(h->GetStream(streamtypeVIDEO, 0));
  ReleaseAVIReadHandler(&h);
  ASSERT_TRUE(v);
  EXPECT_GT(v->End(), 0);
  EXPECT_LT(v->End(), 50);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.back(), 1000);
  EXPECT_EQ(log.first(), QStringLiteral("AVI Reconstructing ..."));
  EXPECT_TRUE(log.contains(QStringLiteral("   - Video : MJPG")));
}

// ---------------------------------------------------------------------------
// Hand-made files for the index rules.

struct StreamSpec {
  uint32_t type = streamtypeVIDEO;
  uint32_t handler = Tag("MJPG");
  uint32_t rate = 25, scale = 1, sampleSize = 0, length = 0;
  Bytes format;
  bool withFormat = true;
  Bytes extra;  // further chunks inside the stream list (e.g. an indx)
};

struct DataChunk {
  uint32_t id;
  Bytes data;
  uint32_t flags = 0x10;
};

enum class Idx1Mode { None, Relative, Absolute };

void Put(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutChunk(Bytes& b, uint32_t id, const Bytes& data) {
  Put(b, id);
  Put(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
}
Bytes List(uint32_t type, const Bytes& body) {
  Bytes b;
  Put(b, Tag("LIST"));
  Put(b, uint32_t(body.size() + 4));
  Put(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes Bih(uint32_t compression) {
  Bytes f(40, 0);
  PutLe32At(f, 0, 40);
  PutLe32At(f, 4, 16);
  PutLe32At(f, 8, 16);
  PutLe32At(f, 16, compression);
  return f;
}

Bytes Wfx(uint16_t tag, uint16_t blockAlign, uint32_t avgBytes, size_t size = 18) {
  Bytes f(size, 0);
  PutLe16At(f, 0, tag);
  PutLe16At(f, 2, 2);
  PutLe32At(f, 4, 44100);
  PutLe32At(f, 8, avgBytes);
  PutLe16At(f, 12, blockAlign);
  PutLe16At(f, 14, 16);
  return f;
}

// A 16-bit stereo 44.1 kHz PCM sound stream.
StreamSpec PcmStereo44k() {
  StreamSpec a;
  a.type = streamtypeAUDIO;
  a.handler = 0;
  a.format = Wfx(1, 4, 176400);
  a.rate = 44100;
  a.sampleSize = 4;
  return a;
}

Bytes BuildAvi(const std::vector<StreamSpec>& streams, const std::vector<DataChunk>& chunks, Idx1Mode mode,
               uint32_t usPerFrame = 40000) {
  Bytes hdrl;
  Bytes avih(56, 0);
  PutLe32At(avih, 0, usPerFrame);
  PutLe32At(avih, 24, uint32_t(streams.size()));
  PutChunk(hdrl, Tag("avih"), avih);
  for (const auto& s : streams) {
    Bytes strh(56, 0);
    PutLe32At(strh, 0, s.type);
    PutLe32At(strh, 4, s.handler);
    PutLe32At(strh, 20, s.scale);
    PutLe32At(strh, 24, s.rate);
    PutLe32At(strh, 32, s.length);
    PutLe32At(strh, 44, s.sampleSize);
    PutLe16At(strh, 52, 16);
    PutLe16At(strh, 54, 16);
    Bytes strl;
    PutChunk(strl, Tag("strh"), strh);
    if (s.withFormat) PutChunk(strl, Tag("strf"), s.format.empty() ? Bih(s.handler) : s.format);
    strl.insert(strl.end(), s.extra.begin(), s.extra.end());
    const Bytes l = List(Tag("strl"), strl);
    hdrl.insert(hdrl.end(), l.begin(), l.end());
  }
  Bytes file;
  Put(file, Tag("RIFF"));
  Put(file, 0);
  Put(file, Tag("AVI "));
  const Bytes h = List(Tag("hdrl"), hdrl);
  file.insert(file.end(), h.begin(), h.end());
  const size_t moviType = file.size() + 8;
  Bytes movi;
  std::vector<std::pair<size_t, size_t>> at;  // offset from the movi type, size
  for (const auto& c : chunks) {
    at.push_back({4 + movi.size(), c.data.size()});
    PutChunk(movi, c.id, c.data);
  }
  const Bytes m = List(Tag("movi"), movi);
  file.insert(file.end(), m.begin(), m.end());
  if (mode != Idx1Mode::None) {
    Bytes idx;
    for (size_t i = 0; i < chunks.size(); ++i) {
      Put(idx, chunks[i].id);
      Put(idx, chunks[i].flags);
      Put(idx, uint32_t(mode == Idx1Mode::Relative ? at[i].first : moviType + at[i].first));
      Put(idx, uint32_t(at[i].second));
    }
    PutChunk(file, Tag("idx1"), idx);
  }
  PutLe32At(file, 4, uint32_t(file.size() - 8));
  return file;
}

Bytes Frame(size_t n, uint8_t fill = 0x11) { return Bytes(n, fill); }

TEST(AviReaderBytes, Idx1OffsetsRelativeOrAbsoluteAndItsFlags) {
  const std::vector<DataChunk> chunks{{Tag("00dc"), Frame(10)},
                                      {Tag("00dc"), Frame(12), 0},
                                      {Tag("00pc"), Frame(4)},
                                      {Tag("05dc"), Frame(6)},
                                      {Tag("00dc"), Frame(0), 0x10},
                                      {Tag("00dc"), Frame(14), 0x10}};
  StreamSpec v;
  v.handler = Tag("XVID");
  for (Idx1Mode mode : {Idx1Mode::Relative, Idx1Mode::Absolute}) {
    const Bytes file = BuildAvi({v}, chunks, mode);
    const std::string path = test::MakeByteFixture(file, "avi");
    Opened f(path, kAviIndexNever);
    ASSERT_EQ(f.hr, S_OK);
    auto s = f.Stream(0, 0);
    ASSERT_TRUE(s);
    // The palette change and the chunk of a stream that does not exist are not indexed.
    ASSERT_EQ(s->End(), 4);
    EXPECT_EQ(KeyChunks(s.get()), (std::vector<int64_t>{0, 3}));  // a keyframe of 0 bytes is none
    std::vector<uint8_t> buf(64);
    int32_t got = 0, samples = 0;
    ASSERT_EQ(s->Read(1, 1, buf.data(), 64, &got, &samples), S_OK);
    EXPECT_EQ(got, 12);
    EXPECT_EQ(s->Read(3, 1, buf.data(), 4, &got, &samples), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(got, 14);
    EXPECT_EQ(s->Read(4, 1, buf.data(), 64, &got, &samples), S_OK);
    EXPECT_EQ(got, 0);
    const auto cs = test::avi::Chunks(file);
    EXPECT_EQ(s->GetSamplePosition(0), int64_t(test::avi::Find(cs, Tag("LIST"), Tag("movi"))->at + 12 + 8));
  }
}

TEST(AviReaderBytes, StreamListsAndMissingParts) {
  StreamSpec v, noFormat;
  noFormat.withFormat = false;
  const StreamSpec a = PcmStereo44k();
  const Bytes file = BuildAvi({v, noFormat, a}, {{Tag("00dc"), Frame(8)}, {Tag("01wb"), Frame(4000)}}, Idx1Mode::None);
  const std::string path = test::MakeByteFixture(file, "avi");
  Opened f(path, kAviIndexNever);
  ASSERT_EQ(f.hr, S_OK);
  EXPECT_TRUE(f.h->IndexMissing);
  AVIFILEINFOW fi{};
  ASSERT_EQ(f.h->GetFileInfo(&fi, sizeof fi), S_OK);
  EXPECT_EQ(fi.dwStreams, 3u);  // the list without a format still counts
  EXPECT_TRUE(f.Stream(0, 1));
  EXPECT_FALSE(f.Stream(0, 2));
  EXPECT_FALSE(f.Stream(streamtypeVIDEO, 1));
  // Rebuilt: chunk "01wb" names list position 1, which is the audio stream.
  Opened r(path, kAviIndexUseFile);
  auto audio = r.Stream(streamtypeAUDIO, 0);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->End(), 1000);
  std::vector<uint8_t> buf(1 << 16);
  int32_t got = 0, samples = 0;
  ASSERT_EQ(audio->Read(0, -1, buf.data(), int32_t(buf.size()), &got, &samples), S_OK);
  EXPECT_EQ(samples, 1000);
  EXPECT_EQ(got, 4000);
  ASSERT_EQ(audio->Read(10, 5, nullptr, 0, &got, &samples), S_OK);
  EXPECT_EQ(got, 20);

  // Neither a stream list nor movie data: the open fails with its reason.
  const Bytes none = BuildAvi({}, {}, Idx1Mode::None);
  Opened n(test::MakeByteFixture(none, "avi"), kAviIndexUseFile);
  EXPECT_EQ(n.hr, E_FAIL);
  EXPECT_TRUE(n.log.contains(QStringLiteral("   - Error : This file doesn't have a stream header")));
  Opened w(test::MakeByteFixture(Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "avi"), kAviIndexUseFile);
  EXPECT_EQ(w.hr, E_FAIL);
}

TEST(AviReaderBytes, OddAudioChunksAreReadOneBlockAtATime) {
  const StreamSpec a = PcmStereo44k();
  const Bytes file = BuildAvi({a}, {{Tag("00wb"), Frame(4001)}}, Idx1Mode::Relative);
  Opened f(test::MakeByteFixture(file, "avi"), kAviIndexNever);
  auto s = f.Stream(0, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->End(), 1001);
  std::vector<uint8_t> buf(8192);
  int32_t got = 0, samples = 0;
  ASSERT_EQ(s->Read(0, -1, buf.data(), int32_t(buf.size()), &got, &samples), S_OK);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(samples, 1);
  ASSERT_EQ(s->Read(1000, 1, buf.data(), int32_t(buf.size()), &got, &samples), S_OK);
  EXPECT_EQ(got, 1);
  double mean = 0, dev = 0, drift = 0;
  EXPECT_TRUE(s->GetVbrInfo(&mean, &dev, &drift));
  EXPECT_EQ(s->Read(1001, 1, buf.data(), 8, &got, &samples), S_OK);
  EXPECT_EQ(got, 0);
}

// A stream's ReadView answers what Read answers, sample for sample, for
// frames of several sizes and for sound read a chunk at a time or across
// chunks, as two streams read in turn through one file; reads that one
// chunk holds are left in the file's read-ahead, reads across chunks are
// put together in the caller's buffer.
TEST(AviReaderBytes, ReadViewAnswersWhatReadAnswers) {
  StreamSpec v;
  const StreamSpec a = PcmStereo44k();
  std::vector<DataChunk> chunks;
  for (int i = 0; i < 60; ++i) {
    chunks.push_back({Tag("00dc"), Frame(1000 + size_t(i % 7) * 3001, uint8_t(i)), i % 10 == 0 ? 0x10u : 0u});
    chunks.push_back({Tag("01wb"), Frame(400, uint8_t(0x80 + i))});
  }
  const std::string path = test::MakeByteFixture(BuildAvi({v, a}, chunks, Idx1Mode::Relative), "avi");
  Opened copied(path, kAviIndexNever), viewed(path, kAviIndexNever);
  ASSERT_EQ(copied.hr, S_OK);
  ASSERT_EQ(viewed.hr, S_OK);
  struct Pair {
    std::unique_ptr<IAVIReadStream> copied, viewed;
  };
  Pair video{copied.Stream(streamtypeVIDEO, 0), viewed.Stream(streamtypeVIDEO, 0)};
  Pair sound{copied.Stream(streamtypeAUDIO, 0), viewed.Stream(streamtypeAUDIO, 0)};
  ASSERT_TRUE(video.copied && video.viewed && sound.copied && sound.viewed);
  ASSERT_EQ(sound.viewed->End(), 6000);
  size_t inReader = 0, inBuffer = 0;
  const auto compare = [&](Pair& p, int64_t start, int32_t count, int32_t room) {
    SCOPED_TRACE("start " + std::to_string(start) + " count " + std::to_string(count));
    std::vector<uint8_t> want(size_t(std::max(room, 1)), 0), buffer(size_t(std::max(room, 1)), 0);
    int32_t wantBytes = -1, wantSamples = -1, bytes = -2, samples = -2;
    const uint8_t* data = nullptr;
    const HRESULT w = p.copied->Read(start, count, want.data(), room, &wantBytes, &wantSamples);
    const HRESULT g = p.viewed->ReadView(start, count, buffer.data(), room, &data, &bytes, &samples);
    ASSERT_EQ(g, w);
    ASSERT_EQ(bytes, wantBytes);
    ASSERT_EQ(samples, wantSamples);
    if (w != S_OK || bytes <= 0) return;
    ASSERT_TRUE(data);
    ASSERT_TRUE(std::equal(data, data + bytes, want.begin()));
    ++(data == buffer.data() ? inBuffer : inReader);
  };
  for (int i = 0; i < 60; ++i) {
    compare(video, i, 1, 20000);
    // Sound a chunk at a time, then across two chunks from the middle of one.
    compare(sound, int64_t(i) * 100, i < 40 ? 100 : 150, 4096);
  }
  compare(video, 5, 1, 20000);     // back to an earlier frame
  compare(video, 3, 1, 10);        // a buffer too small
  compare(sound, 5990, 100, 4096);  // past the end of the stream
  EXPECT_GT(inReader, 60u);
  EXPECT_GT(inBuffer, 10u);
}

// A stream whose header states no rate or scale, and that nothing else
// times, runs at 15 frames a second; the stream tells that the rate is the
// reader's own.
TEST(AviReaderBytes, StreamWithoutRateOrScaleRunsAtFifteenPerSecond) {
  StreamSpec v;
  v.rate = 0;
  v.scale = 0;
  const Bytes file = BuildAvi({v}, {{Tag("00dc"), Frame(8)}}, Idx1Mode::Relative, /*usPerFrame=*/0);
  Opened f(test::MakeByteFixture(file, "avi"), kAviIndexUseFile);
  auto s = f.Stream(0, 0);
  ASSERT_TRUE(s);
  AVISTREAMINFOW si{};
  ASSERT_EQ(s->Info(&si, sizeof si), S_OK);
  EXPECT_EQ(si.dwRate, 15u);
  EXPECT_EQ(si.dwScale, 1u);
  EXPECT_TRUE(s->TimingInvented());
  EXPECT_EQ(s->TimeToSample(1000), 15);
  EXPECT_EQ(s->SampleToTime(1), 66);
  // With a main header, video takes its frame duration, which the file states.
  const Bytes timed = BuildAvi({v}, {{Tag("00dc"), Frame(8)}}, Idx1Mode::Relative, 40000);
  Opened t(test::MakeByteFixture(timed, "avi"), kAviIndexUseFile);
  auto u = t.Stream(0, 0);
  EXPECT_EQ(u->TimeToSample(1000), 25);
  EXPECT_FALSE(u->TimingInvented());
}

// A sample's time (whole milliseconds, rounded down) leads back to that
// sample, also for rates whose frames last no whole number of milliseconds;
// the millisecond before it belongs to the sample before.
TEST(AviReaderBytes, SampleTimeLeadsBackToItsSample) {
  for (const auto& [rate, scale] : std::vector<std::pair<uint32_t, uint32_t>>{
           {30000, 1001}, {24000, 1001}, {60000, 1001}, {25, 1}, {30, 1}, {1000000, 41708}, {2997, 100}}) {
    SCOPED_TRACE(std::to_string(rate) + "/" + std::to_string(scale));
    StreamSpec v;
    v.rate = rate;
    v.scale = scale;
    Opened f(test::MakeByteFixture(BuildAvi({v}, {{Tag("00dc"), Frame(8)}}, Idx1Mode::Relative), "avi"),
             kAviIndexNever);
    auto s = f.Stream(0, 0);
    ASSERT_TRUE(s);
    for (int64_t k : {int64_t(1), int64_t(50), int64_t(59), int64_t(1799), int64_t(107892), int64_t(4000000000)}) {
      const int64_t ms = s->SampleToTime(k);
      EXPECT_EQ(s->TimeToSample(ms), k) << k;
      EXPECT_EQ(s->TimeToSample(ms - 1), k - 1) << k;
    }
  }
}

// The sample at a time is the one that starts at it, floor(ms x rate / scale
// / 1000): sound keeps its first millisecond (0 ms is sample 0, not the last
// sample that starts within it); a time inside a frame names that frame.
TEST(AviReaderBytes, TimeToSampleOfSoundAndVideo) {
  const struct {
    uint32_t rate, scale;
    int64_t ms, sample;
  } cases[] = {
      {44100, 1, 0, 0},     {44100, 1, 1000, 44100}, {44100, 1, 1, 44},   {48000, 1, 2500, 120000},
      {11025, 4, 1000, 2756}, {25, 1, 0, 0},         {25, 1, 50, 1},      {25, 1, 39, 0},
      {30000, 1001, 100, 3}, {30000, 1001, 99, 2},  {30000, 1001, 1000, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale) + " at " + std::to_string(c.ms));
    StreamSpec v;
    v.rate = c.rate;
    v.scale = c.scale;
    Opened f(test::MakeByteFixture(BuildAvi({v}, {{Tag("00dc"), Frame(8)}}, Idx1Mode::Relative), "avi"),
             kAviIndexNever);
    auto s = f.Stream(0, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->TimeToSample(c.ms), c.sample);
  }
}

TEST(AviReaderBytes, TimeConversionsRoundDown) {
  StreamSpec v;
  v.rate = 30000;
  v.scale = 1001;
  Opened f(test::MakeByteFixture(BuildAvi({v}, {{Tag("00dc"), Frame(8)}}, Idx1Mode::Relative), "avi"), kAviIndexNever);
  auto s = f.Stream(0, 0);
  EXPECT_EQ(s->TimeToSample(1000), 29);
  EXPECT_EQ(s->SampleToTime(29), 967);
  EXPECT_EQ(s->SampleToTime(-1), -34);
  EXPECT_EQ(s->NextKeyFrame(-1), 0);
}

// An OpenDML super index whose only entry points back at itself: followed
// one level, it fails instead of recursing.
Bytes SelfReferencingSuperIndex(size_t* indxAt) {
  StreamSpec v;
  Bytes indx(24 + 16, 0);
  PutLe16At(indx, 0, 4);
  PutLe32At(indx, 4, 1);
  v.extra.clear();
  PutChunk(v.extra, Tag("indx"), indx);
  Bytes file = BuildAvi({v}, {{Tag("00dc"), Frame(8)}, {Tag("00dc"), Frame(8), 0}}, Idx1Mode::Relative);
  const auto cs = test::avi::Chunks(file);
  const auto* c = test::avi::Find(cs, Tag("indx"));
  *indxAt = c->at;
  // qwOffset + 8 lands on the super index's own header.
  test::avi::PutLe64At(file, c->at + 8 + 24, c->at);
  return file;
}

TEST(AviReaderBytes, SuperIndexIsFollowedOneLevelOnly) {
  size_t at = 0;
  const std::string path = test::MakeByteFixture(SelfReferencingSuperIndex(&at), "avi");
  Opened never(path, kAviIndexNever);
  ASSERT_EQ(never.hr, S_OK);
  EXPECT_TRUE(never.h->IndexMissing);  // the failed index is not replaced by idx1 behind the movie
  Opened rebuilt(path, kAviIndexUseFile);
  ASSERT_EQ(rebuilt.hr, S_OK);
  EXPECT_TRUE(rebuilt.h->IsIndexRebuilt());
  auto s = rebuilt.Stream(0, 0);
  EXPECT_EQ(s->End(), 2);
}

TEST(AviReaderBytes, ManyStreamsStreamWithoutAFixedWidthMask) {
  std::vector<StreamSpec> streams(40);
  std::vector<DataChunk> chunks;
  for (int n = 0; n < 20; ++n) {
    const char id[5] = {'2', '7', 'd', 'c', 0};  // hexadecimal 0x27 = stream 39
    chunks.push_back({Tag(id), Frame(8)});
  }
  const Bytes file = BuildAvi(streams, chunks, Idx1Mode::Relative);
  Opened f(test::MakeByteFixture(file, "avi"), kAviIndexNever);
  ASSERT_EQ(f.hr, S_OK);
  auto s = f.Stream(0, 39);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->End(), 20);
  EXPECT_EQ(s->BeginStreaming(0, 20, 1000), S_OK);
  EXPECT_TRUE(f.h->IsRealtimeStreaming());
  std::vector<uint8_t> buf(8);
  int32_t got = 0, samples = 0;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(s->Read(i, 1, buf.data(), 8, &got, &samples), S_OK);
  EXPECT_TRUE(f.h->IsReadAheadActive());
  EXPECT_TRUE(s->IsStreaming());
  EXPECT_EQ(s->EndStreaming(), S_OK);
  EXPECT_FALSE(f.h->IsReadAheadActive());
  EXPECT_FALSE(f.h->IsRealtimeStreaming());
}

// ---------------------------------------------------------------------------
// The sample index itself.

// Reads through read-ahead windows answer exactly what plain positioned
// reads answer: two readers walking forward through interleaved stretches,
// jumps back and far ahead, reads larger than a window, and a file cut after
// the open, where a read crossing the cut comes back short and the reads
// after it empty.
TEST(AviFile64, ReadAheadAnswersWhatPlainReadsAnswer) {
  test::TempDir dir;
  const std::string path = dir.file("bytes.bin");
  constexpr size_t kSize = size_t(3) << 20;
  Bytes bytes(kSize);
  for (size_t i = 0; i < kSize; ++i) bytes[i] = uint8_t(i * 7 + i / 4093);
  test::WriteFileBytes(path, bytes);
  avi::File64 plain, ahead, viewed;
  ASSERT_TRUE(plain.Open(Q(path)));
  ASSERT_TRUE(ahead.Open(Q(path)));
  ASSERT_TRUE(viewed.Open(Q(path)));
  ahead.SetReadAheadWindows(2);
  viewed.SetReadAheadWindows(2);
  struct Read {
    uint64_t at;
    size_t n;
    uint32_t reader;
  };
  std::vector<Read> reads;
  uint64_t at = 0;
  for (int i = 0; at + 70000 < kSize; ++i) {  // a large piece of reader 0, then small ones of reader 1
    reads.push_back({at, 40000 + size_t(i % 7) * 4000, 0});
    at += reads.back().n;
    for (int k = 0; k < 1 + i % 2; ++k) {
      reads.push_back({at, 1200 + size_t(k) * 300, 1});
      at += reads.back().n;
    }
  }
  reads.push_back({100, 5000, 0});              // back to the start
  reads.push_back({200000, 5000, 1});           // far ahead of its last read
  reads.push_back({1000, size_t(1) << 20, 0});  // larger than a window
  reads.push_back({kSize - 100, 5000, 1});      // over the end of the file
  // The same reads as views: the bytes left in a window or read into the
  // scratch buffer are those a plain read gives; small forward reads stay in
  // the windows, reads that a window cannot serve land in the scratch.
  size_t inWindow = 0;
  const auto check = [&](const std::vector<Read>& list, const char* what) {
    for (const Read& r : list) {
      SCOPED_TRACE(std::string(what) + " at " + std::to_string(r.at));
      Bytes want(r.n, 0), got(r.n, 0), scratch(r.n, 0);
      const int64_t w = plain.ReadAt(want.data(), r.n, r.at);
      const int64_t g = ahead.ReadAhead(got.data(), r.n, r.at, r.reader);
      ASSERT_EQ(g, w);
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + std::max<int64_t>(g, 0), want.begin()));
      const uint8_t* view = nullptr;
      const int64_t v = viewed.ReadAheadView(r.n, r.at, r.reader, scratch.data(), &view);
      ASSERT_EQ(v, w);
      ASSERT_TRUE(view);
      ASSERT_TRUE(std::equal(view, view + std::max<int64_t>(v, 0), want.begin()));
      if (view != scratch.data()) ++inWindow;
      if (r.n >= (size_t(512) << 10)) {
        EXPECT_EQ(view, scratch.data());
      }
    }
  };
  check(reads, "whole file");
  EXPECT_GT(inWindow, reads.size() / 2);
  // Cut the file behind the readers' backs, in the middle of a window's
  // worth, and read it all again from the start with fresh windows.
  ahead.SetReadAheadWindows(2);
  viewed.SetReadAheadWindows(2);
  std::filesystem::resize_file(path, kSize / 2 + 12345);
  check(reads, "cut file");
}

TEST(AviReadIndexTest, KeyframeSearchesJumpOverLongRunsAndSectorsSplitAt4GiB) {
  avi::AVIReadIndex index;
  index.Add(100, 10 | avi::AVIReadIndex::kKeyBit);
  for (uint32_t i = 1; i < 70001; ++i) index.Add(100 + 10ull * i, 10);
  index.Add(5ull << 32, 10 | avi::AVIReadIndex::kKeyBit);  // far beyond 4 GiB
  index.Finish();
  EXPECT_EQ(index.SampleCount(), 70002u);
  EXPECT_EQ(index.PrevKey(70000), 0);
  EXPECT_EQ(index.NearestKey(70000), 0);
  EXPECT_EQ(index.NextKey(1), 70001);
  EXPECT_EQ(index.NearestKey(70001), 70001);
  EXPECT_EQ(index.PrevKey(70001), 0);
  EXPECT_EQ(index.PrevKey(0), -1);
  EXPECT_EQ(index.NextKey(70001), -1);
  avi::AVIReadIndex::Cursor c;
  ASSERT_TRUE(index.Seek(c, 70001));
  uint64_t pos = 0;
  uint32_t off = 0, len = 0;
  ASSERT_TRUE(index.NextPiece(c, &pos, &off, &len));
  EXPECT_EQ(pos, 5ull << 32);
  EXPECT_EQ(len, 10u);
  EXPECT_FALSE(index.NextPiece(c, &pos, &off, &len));
}

// ---------------------------------------------------------------------------
// Damaged headers and indexes never crash or hang the reader.

TEST(AviReaderMutation, MutatedHeadersAndIndexesAreHandled) {
  const Bytes plain = test::ReadFileBytes(test::avi::MakeAvi(test::avi::Kinds()[2]));
  const Bytes odml = test::avi::MakeOpenDml(plain, true);
  ASSERT_FALSE(odml.empty());
  const auto cs = test::avi::Chunks(odml);
  const size_t movi = test::avi::Find(cs, Tag("LIST"), Tag("movi"))->at;
  test::TempDir dir;
  const std::string path = dir.file("m.avi");
  test::Mutator mutator(0xA71);
  uint64_t opened = 0;
  for (int round = 0; round < 240; ++round) {
    const Bytes& src = round % 2 ? odml : plain;
    test::MutationPlan plan;
    plan.edits = round % 3 ? test::InPlaceEdits() : test::AllEdits();
    plan.maxEdits = 6;
    // Most edits hit the headers, the rest the indexes behind the movie data.
    plan.headBytes = movi + 16;
    plan.regionBegin = src.size() > 4000 ? src.size() - 4000 : 0;
    test::WriteFileBytes(path, mutator.Mutate(src, plan));
    for (int mode : {kAviIndexUseFile, kAviIndexNever, kAviIndexRebuild}) {
      Opened f(path, mode);
      if (f.hr != S_OK) continue;
      ++opened;
      AVIFILEINFOW fi{};
      f.h->GetFileInfo(&fi, sizeof fi);
      for (int i = 0; i < 4; ++i) {
        auto s = f.Stream(0, i);
        if (!s) break;
        AVISTREAMINFOW si{};
        void* format = nullptr;
        int32_t formatSize = 0;
        s->ReadInfoAndFormat(&si, sizeof si, 0, &format, &formatSize);
        FreeAVIStreamFormat(&format);
        std::vector<uint8_t> buf(4096);
        const int64_t end = std::min<int64_t>(s->End(), 64);
        for (int64_t k = -1; k <= end; ++k) {
          int32_t got = 0, samples = 0;
          s->Read(k, 1, buf.data(), int32_t(buf.size()), &got, &samples);
          s->Read(k, -1, nullptr, 0, &got, &samples);
          s->PrevKeyFrame(int32_t(k));
          s->NextKeyFrame(int32_t(k));
          s->NearestKeyFrame(int32_t(k));
          s->TimeToSample(k * 40);
          s->GetSamplePosition(k);
        }
      }
    }
  }
  EXPECT_GT(opened, 150u);
}

}  // namespace
}  // namespace orv
