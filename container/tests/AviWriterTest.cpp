// The OpenDML writer and its asynchronous file: ffmpeg-made AVIs copied chunk
// by chunk through the writer (plain and with AVIX segments) read back by
// ffprobe, ffmpeg and the native reader; the byte layout; and the failures
// (write error, full file system, FAT cap) that must stop the file.

#include "container/avi/AviFileAsync.h"
#include "container/avi/AviReader.h"
#include "container/avi/AviWriter.h"
#include "container/tests/AviTestFiles.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace orv {
namespace {

using test::Bytes;
using test::avi::Le32At;
using test::avi::Tag;

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct Counts {
  std::vector<int64_t> frames, keys;
};

Counts ReaderCounts(const std::string& path) {
  Counts c;
  IAVIReadHandler* h = nullptr;
  EXPECT_EQ(CreateAVIReadHandlerAVI2(&h, Q(path), {}, {}, kAviIndexNever, 0), S_OK) << path;
  if (!h) return c;
  for (int i = 0;; ++i) {
    std::unique_ptr<IAVIReadStream> s(h->GetStream(0, i));
    if (!s) break;
    int64_t keys = 0;
    for (int64_t k = 0; k < s->End(); ++k) keys += s->IsKeyFrame(int32_t(k));
    c.frames.push_back(s->End());
    c.keys.push_back(keys);
  }
  EXPECT_FALSE(h->IndexMissing) << path;
  ReleaseAVIReadHandler(&h);
  return c;
}

struct CopyResult {
  bool finalized = false;
  bool failed = false;
  std::vector<int64_t> written;  // samples counted per output stream
};

// Copies every chunk of every stream of src into a new AVI, interleaved by
// time, keeping keyframe flags; audio with a fixed sample size goes in pieces
// of about 40 ms.
CopyResult CopyThroughWriter(const std::string& src, const std::string& dst) {
  CopyResult r;
  IAVIReadHandler* h = nullptr;
  if (CreateAVIReadHandlerAVI2(&h, Q(src), {}, {}, kAviIndexUseFile, 0) != S_OK) return r;
  std::unique_ptr<TAVIOutFile> out(CreateAVIOutFile());
  struct S {
    std::unique_ptr<IAVIReadStream> in;
    TAVIOutStmBase* out = nullptr;
    AVISTREAMINFOW info{};
    int64_t next = 0;
    int32_t step = 1;
  };
  std::vector<S> ss;
  for (int i = 0;; ++i) {
    S s;
    s.in.reset(h->GetStream(0, i));
    if (!s.in) break;
    void* fmt = nullptr;
    int32_t fsize = 0;
    if (s.in->ReadInfoAndFormat(&s.info, sizeof s.info, 0, &fmt, &fsize) != S_OK) break;
    s.out = out->AddStream(&s.info, fmt, fsize);
    FreeAVIStreamFormat(&fmt);
    if (s.info.dwSampleSize != 0 && s.info.dwScale != 0) {
      s.step = int32_t(std::max<int64_t>(1, int64_t(s.info.dwRate) / s.info.dwScale / 25));
    }
    ss.push_back(std::move(s));
  }
  EXPECT_EQ(out->Open(Q(dst)), 0);
  std::vector<uint8_t> buf(1 << 20);
  for (;;) {
    S* best = nullptr;
    for (S& s : ss) {
      if (s.next < s.in->End() && (!best || s.in->SampleToTime(s.next) < best->in->SampleToTime(best->next))) best = &s;
    }
    if (!best) break;
    int32_t bytes = 0, samples = 0;
    if (best->in->Read(best->next, best->step, buf.data(), int32_t(buf.size()), &bytes, &samples) != S_OK || samples < 1) break;
    const int flags = best->in->IsKeyFrame(int32_t(best->next)) ? 0x10 : 0;
    if (best->out->Write(flags, buf.data(), unsigned(bytes), unsigned(samples)) != 0) break;
    best->next += samples;
  }
  for (S& s : ss) r.written.push_back(s.out->GetSampleCount());
  r.finalized = out->Finalize();
  r.failed = out->Failed();
  out.reset();
  for (S& s : ss) s.in.reset();
  ReleaseAVIReadHandler(&h);
  return r;
}

std::string FfmpegErrors(const std::string& path) {
  std::string text;
  test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &text, true);
  return text;
}

std::vector<std::string> PacketCounts(const std::string& path) {
  return test::avi::Lines(test::Ffprobe(
      {"-count_packets", "-show_entries", "stream=codec_type,nb_read_packets", "-of", "csv=p=0"}, path));
}

size_t CountTag(const Bytes& b, uint32_t tag) {
  size_t n = 0;
  for (size_t i = 0; i + 4 <= b.size(); ++i) n += Le32At(b, i) == tag;
  return n;
}

struct BudgetOverride {
  BudgetOverride(uint32_t first, uint32_t later) { avitest::SetAviSegmentBudgets(first, later); }
  ~BudgetOverride() { avitest::SetAviSegmentBudgets(0, 0); }
};

TEST(AviWriter, CopiesReadBackByFfprobeFfmpegAndOurReader) {
  test::TempDir dir;
  for (const bool segmented : {false, true}) {
    // Small budgets make the 2-second fixtures run over several AVIX segments.
    BudgetOverride budget(segmented ? 20000 : 0, segmented ? 30000 : 0);
    for (const auto& kind : test::avi::Kinds()) {
      SCOPED_TRACE(std::string(kind.name) + (segmented ? " segmented" : " plain"));
      const std::string src = test::avi::MakeAvi(kind);
      const std::string dst = dir.file(std::string(kind.name) + (segmented ? "_odml.avi" : ".avi"));
      const CopyResult r = CopyThroughWriter(src, dst);
      EXPECT_TRUE(r.finalized);
      EXPECT_FALSE(r.failed);
      const Counts a = ReaderCounts(src), b = ReaderCounts(dst);
      EXPECT_EQ(a.frames, b.frames);
      EXPECT_EQ(a.keys, b.keys);
      EXPECT_EQ(r.written, b.frames);
      // Fixed-size audio is rechunked (about 40 ms a chunk); video keeps its packets.
      EXPECT_EQ(PacketCounts(src).at(0), PacketCounts(dst).at(0));
      EXPECT_EQ(FfmpegErrors(dst), "");
      const Bytes bytes = test::ReadFileBytes(dst);
      EXPECT_EQ(CountTag(bytes, Tag("idx1")) >= 1, true);
      if (segmented) {
        EXPECT_GE(CountTag(bytes, Tag("AVIX")), 1u);
        EXPECT_EQ(CountTag(bytes, Tag("indx")), 2u);
        EXPECT_GE(CountTag(bytes, Tag("ix00")), 1u);
        EXPECT_GE(CountTag(bytes, Tag("ix01")), 1u);
        // Our reader must use the OpenDML index, not the partial idx1.
        const std::string dur = test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, dst);
        EXPECT_NEAR(std::atof(dur.c_str()), 2.0, 0.05);
      } else {
        EXPECT_EQ(CountTag(bytes, Tag("AVIX")), 0u);
        EXPECT_EQ(CountTag(bytes, Tag("indx")), 0u);
        EXPECT_EQ(Le32At(bytes, 4) + 8, bytes.size());
      }
    }
  }
}

// Hand-fed chunks: odd sizes are padded, ids follow the stream kind, the
// legacy index carries the keyframe flag, headers carry the counts.
TEST(AviWriter, LayoutOfHandFedChunks) {
  test::TempDir dir;
  const std::string path = dir.file("hand.avi");
  std::unique_ptr<TAVIOutFile> out(CreateAVIOutFile());
  EXPECT_EQ(out->Open(Q(path)), -1001);
  AVISTREAMINFOW vi{};
  vi.fccType = streamtypeVIDEO;
  vi.dwScale = 1001;
  vi.dwRate = 30000;
  vi.dwInitialFrames = 1;
  vi.dwLength = 5000;
  BITMAPINFOHEADER bi{};
  bi.biSize = 40;
  bi.biWidth = 32;
  bi.biHeight = 16;
  bi.biClrUsed = 1;
  bi.biCompression = AviFourCC("DIVX");
  AVISTREAMINFOW ai{};
  ai.fccType = streamtypeAUDIO;
  ai.dwScale = 1;
  ai.dwRate = 8000;
  ai.dwSampleSize = 2;
  WAVEFORMATEX wf{1, 1, 8000, 16000, 2, 16, 0};
  AVISTREAMINFOW ti{};
  ti.fccType = streamtypeTEXT;
  EXPECT_EQ(out->AddStream(&ti, &wf, sizeof wf), nullptr);
  TAVIOutStmBase* v = out->AddStream(&vi, &bi, sizeof bi);
  TAVIOutStmBase* a = out->AddStream(&ai, &wf, sizeof wf);
  ASSERT_TRUE(v && a);
  EXPECT_EQ(vi.dwInitialFrames, 0u);
  EXPECT_EQ(vi.fccHandler, AviFourCC("DIVX"));
  EXPECT_EQ(v->GetSampleCount(), 0);
  EXPECT_EQ(v->TimeToSample(1000), 30);
  EXPECT_EQ(v->SampleToTime(30), 1001);
  ASSERT_EQ(out->Open(Q(path)), 0);
  const uint8_t frame[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(v->Write(0x10, frame, 5, 1), 0);
  EXPECT_EQ(a->Write(0, frame, 4, 2), 0);
  EXPECT_EQ(v->Write(0, frame, 3, 1), 0);
  EXPECT_EQ(v->GetSampleCount(), 2);
  EXPECT_TRUE(out->Finalize());
  EXPECT_TRUE(out->Finalize());
  EXPECT_EQ(v->Write(0, frame, 3, 1), -1);
  EXPECT_EQ(v->GetSampleCount(), 2);
  out.reset();

  const Bytes b = test::ReadFileBytes(path);
  const auto cs = test::avi::Chunks(b);
  const auto* idx = test::avi::Find(cs, Tag("idx1"));
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->size, 48u);
  const size_t e = idx->at + 8;
  EXPECT_EQ(Le32At(b, e), Tag("00dc"));
  EXPECT_EQ(Le32At(b, e + 4), 0x10u);
  EXPECT_EQ(Le32At(b, e + 12), 5u);
  EXPECT_EQ(Le32At(b, e + 16), Tag("01wb"));
  EXPECT_EQ(Le32At(b, e + 32 + 4), 0u);
  // The odd chunk is followed by its pad byte: the next header lies 14 bytes on.
  EXPECT_EQ(Le32At(b, e + 24) - Le32At(b, e + 8), 14u);
  const auto* movi = test::avi::Find(cs, Tag("LIST"), Tag("movi"));
  ASSERT_TRUE(movi);
  EXPECT_EQ(b[movi->at + 8 + Le32At(b, e + 8) + 8 + 5], 0);
  const auto* strh = test::avi::Find(cs, Tag("strh"));
  ASSERT_TRUE(strh);
  EXPECT_EQ(Le32At(b, strh->at + 8 + 32), 2u);  // length
  EXPECT_EQ(Le32At(b, strh->at + 8 + 36), 5u);  // largest chunk
  EXPECT_EQ(Le32At(b, strh->at + 8 + 16), 0u);  // initial frames
  EXPECT_EQ(test::avi::Find(cs, Tag("JUNK"))->size, 4120u);
  EXPECT_TRUE(test::avi::Find(cs, Tag("LIST"), Tag("odml")));
}

TEST(AviWriter, StreamCountsSaturateAndGuardZeroRates) {
  AVISTREAMHEADER h{};
  h.dwScale = 0;
  h.dwRate = 25;
  struct Probe : TAVIOutStmBase {
    int Write(int, const void*, unsigned bytes, unsigned samples) override {
      CountSamples(bytes, samples);
      return 0;
    }
  } s;
  s.SetStreamHeader(&h);
  EXPECT_EQ(s.TimeToSample(1000), 0);
  EXPECT_EQ(s.SampleToTime(10), 0);
  h.dwScale = 1;
  h.dwLength = 0;
  s.SetStreamHeader(&h);
  s.GetStreamHeader()->dwLength = 0xFFFFFFFEu;
  s.Write(0, nullptr, 0, 5);
  EXPECT_EQ(s.GetSampleCount(), 0xFFFFFFFFll);
  const uint8_t fmt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  s.SetFormat(fmt, 8);
  s.SetFormat(fmt, 3);
  EXPECT_EQ(s.GetFormatSize(), 3);
}

// Every way the file can be cut short fails the writer, stops it at once
// and keeps the counted samples equal to what was written.
TEST(AviWriter, WriteErrorAndFatCapFailWithoutHanging) {
  test::TempDir dir;
  const std::string src = test::avi::MakeAvi(test::avi::Kinds()[1]);  // MJPEG + PCM, about 290 KB
  {
    avitest::SetAsyncWriteFailureAt(0x30000);
    const CopyResult r = CopyThroughWriter(src, dir.file("eio.avi"));
    avitest::SetAsyncWriteFailureAt(0);
    EXPECT_FALSE(r.finalized);
    EXPECT_TRUE(r.failed);
  }
  {
    avitest::SetAviFatCap(150000);
    const CopyResult r = CopyThroughWriter(src, dir.file("fat.avi"));
    avitest::SetAviFatCap(0);
    EXPECT_FALSE(r.finalized);
    EXPECT_TRUE(r.failed);
    // The file stopped complete: what the headers count is what it holds.
    const Counts c = ReaderCounts(dir.file("fat.avi"));
    EXPECT_EQ(c.frames, r.written);
    EXPECT_LT(r.written[0], ReaderCounts(src).frames[0]);
  }
}

TEST(AviWriter, FullFileSystemFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  test::TempDir dir;
  const std::string mnt = dir.file("small");
  ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=96k") != 0) GTEST_SKIP() << "tmpfs mount refused";
  const std::string src = test::avi::MakeAvi(test::avi::Kinds()[1]);
  const CopyResult r = CopyThroughWriter(src, mnt + "/full.avi");
  EXPECT_FALSE(r.finalized);
  EXPECT_TRUE(r.failed);
  ::umount2(mnt.c_str(), MNT_DETACH);
}

// The asynchronous file on its own: many small appends, a positioned patch,
// and the end set afterwards.
TEST(AviFileAsync, AppendsPatchesAndEnds) {
  test::TempDir dir;
  const std::string path = dir.file("f.bin");
  std::unique_ptr<TFileAsyncBase> f(CreateFileAsync(2));
  ASSERT_EQ(f->Open(Q(path), 4, 8192), 0);
  Bytes expect;
  for (int i = 0; i < 5000; ++i) {
    const uint8_t b[7] = {uint8_t(i), uint8_t(i >> 8), 1, 2, 3, 4, 5};
    ASSERT_EQ(f->FastWrite(b, 7), 7u);
    expect.insert(expect.end(), b, b + 7);
  }
  ASSERT_EQ(f->FastWrite(nullptr, 3), 3u);
  expect.insert(expect.end(), 3, 0);
  EXPECT_TRUE(f->FastWriteEnd());
  EXPECT_TRUE(f->SetEndOfFileAt(expect.size()));
  const uint8_t patch[2] = {0xAA, 0xBB};
  EXPECT_TRUE(f->Write(10, patch, 2));
  expect[10] = 0xAA;
  expect[11] = 0xBB;
  f->Close();
  EXPECT_EQ(test::ReadFileBytes(path), expect);
  EXPECT_EQ(f->Open(Q(dir.file("missing/x.bin")), 4, 8192), -2001);
}

// A full ring of four blocks has four writes in flight at once, and the
// file is grown one ring ahead of them; the data still lands in order.
TEST(AviFileAsync, SeveralBlocksInFlightAndThePreExtension) {
  test::TempDir dir;
  for (bool preExtend : {true, false}) {
    SCOPED_TRACE(preExtend);
    const std::string path = dir.file(preExtend ? "pre.bin" : "plain.bin");
    std::unique_ptr<TFileAsyncBase> f(CreateFileAsync(2));
    f->SetPreExtend(preExtend);
    constexpr unsigned kBlock = 65536;
    ASSERT_EQ(f->Open(Q(path), 4, kBlock), 0);
    Bytes expect(4 * kBlock);
    for (size_t i = 0; i < expect.size(); ++i) expect[i] = uint8_t(i * 7 + i / 4096);
    avitest::HoldAsyncWrites(true);
    ASSERT_EQ(f->FastWrite(expect.data(), unsigned(expect.size())), unsigned(expect.size()));
    const bool allUnderWay = avitest::WaitForAsyncWritesUnderWay(4);
    EXPECT_EQ(avitest::AsyncWritesUnderWay(), 4);
    avitest::HoldAsyncWrites(false);
    ASSERT_TRUE(allUnderWay);
    const Bytes more(1000, 0x5A);
    ASSERT_EQ(f->FastWrite(more.data(), unsigned(more.size())), unsigned(more.size()));
    expect.insert(expect.end(), more.begin(), more.end());
    ASSERT_TRUE(f->FastWriteEnd());
    const uint64_t grown = f->GetSize();
    if (preExtend)
      EXPECT_GE(grown, expect.size() + 4 * kBlock);
    else
      EXPECT_LT(grown, expect.size() + 4096);
    ASSERT_TRUE(f->SetEndOfFileAt(expect.size()));
    f->Close();
    EXPECT_EQ(test::ReadFileBytes(path), expect);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Opt-in (ORV_AVI_LARGE_TEST=1, about 1.1 GB of disk): a file past the real
// first budget gets an AVIX segment and reads back completely.
TEST(AviWriter, LargeFilePastTheFirstBudget) {
  const char* on = std::getenv("ORV_AVI_LARGE_TEST");
  if (!on || std::string(on) != "1") GTEST_SKIP() << "set ORV_AVI_LARGE_TEST=1 to write a 1.1 GB file";
  test::TempDir dir;
  const std::string path = dir.file("large.avi");
  std::unique_ptr<TAVIOutFile> out(CreateAVIOutFile());
  AVISTREAMINFOW vi{};
  vi.fccType = streamtypeVIDEO;
  vi.dwScale = 1;
  vi.dwRate = 25;
  BITMAPINFOHEADER bi{};
  bi.biSize = 40;
  bi.biWidth = 16;
  bi.biHeight = 16;
  bi.biCompression = AviFourCC("MJPG");
  TAVIOutStmBase* v = out->AddStream(&vi, &bi, sizeof bi);
  ASSERT_TRUE(v);
  ASSERT_EQ(out->Open(Q(path)), 0);
  std::vector<uint8_t> frame(1 << 20, 0x5A);
  const int frames = 1100;
  for (int i = 0; i < frames; ++i) ASSERT_EQ(v->Write(i % 25 == 0 ? 0x10 : 0, frame.data(), unsigned(frame.size()), 1), 0);
  ASSERT_TRUE(out->Finalize());
  out.reset();
  const Counts c = ReaderCounts(path);
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0], frames);
  EXPECT_EQ(c.keys[0], frames / 25);
  EXPECT_EQ(PacketCounts(path).at(0), "video," + std::to_string(frames));
}

}  // namespace
}  // namespace orv
