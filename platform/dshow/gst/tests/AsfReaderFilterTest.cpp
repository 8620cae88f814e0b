// The ASF Reader source filter: which files it loads, the pins and media
// types it offers for a Windows Media file, and where delivery restarts after
// a seek (on the video key frame at or before the new position).

#include <gtest/gtest.h>

#include <QString>
#include <cstring>
#include <set>
#include <vector>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphControl.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/AsfSampleSource.h"
#include "platform/dshow/gst/GstGraph.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

// GStreamer's plugins allocate once per process when they are loaded.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace orv {
namespace {

constexpr CLSID kAsfReader{0x187463A0, 0x5BB7, 0x11d3, {0xAC, 0xBE, 0x00, 0x80, 0xC7, 0x5E, 0x24, 0x6E}};

std::string Wmv(int seconds, const std::string& size, const std::string& gop) {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds),
                            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                            "-c:v", "wmv2", "-g", gop, "-c:a", "wmav2", "-shortest", "-f", "asf"},
                           "wmv");
}

using test::U16;

HRESULT LoadInto(IBaseFilter* f, const std::string& path) {
  IFileSourceFilter* fs = QueryAs<IFileSourceFilter>(f, IID_IFileSourceFilter);
  if (!fs) return E_NOINTERFACE;
  const std::u16string p = U16(path);
  const HRESULT hr = fs->Load(p.c_str(), nullptr);
  fs->Release();
  return hr;
}

class AsfReaderFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InstallGstBackEnd()); }
  IBaseFilter* Make() {
    IBaseFilter* f = nullptr;
    EXPECT_TRUE(SUCCEEDED(CreateFilterInstance(kAsfReader, &f)) && f);
    return f;
  }
};

TEST_F(AsfReaderFilterTest, LoadsOnlyRegularAsfFilesWithAPlayableStream) {
  test::TempDir dir;
  const std::string mp4 = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "mpeg4", "-f", "mp4"}, "mp4");
  // An ASF header object that claims more bytes than the file has.
  std::string cut("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  cut += std::string("\x00\x10\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x01\x02", 14);
  struct Case {
    const char* name;
    std::string path;
    bool wantNotFound;
  } cases[] = {{"missing", dir.file("none.wmv"), true},
               {"folder", dir.path(), false},
               {"mp4", mp4, false},
               {"cut header", dir.write("cut.wmv", cut), false},
               {"empty", dir.write("empty.wmv", ""), false}};
  for (const Case& c : cases) {
    IBaseFilter* f = Make();
    ASSERT_NE(f, nullptr);
    const HRESULT hr = LoadInto(f, c.path);
    EXPECT_TRUE(FAILED(hr)) << c.name;
    if (c.wantNotFound) {
      EXPECT_EQ(hr, MakeHResult(0x80070002u)) << c.name;
    }
    PinList pins = FilterPins(f);
    EXPECT_EQ(pins.size(), 0u) << c.name;
    ReleaseAll(pins);
    char16_t* name = nullptr;
    IFileSourceFilter* fs = QueryAs<IFileSourceFilter>(f, IID_IFileSourceFilter);
    EXPECT_TRUE(FAILED(fs->GetCurFile(&name, nullptr))) << c.name;
    EXPECT_EQ(name, nullptr);
    fs->Release();
    f->Release();
  }
}

TEST_F(AsfReaderFilterTest, OffersOnePinPerStreamWithTheFilesFormatBlocks) {
  const std::string file = Wmv(1, "160x120", "25");
  IBaseFilter* f = Make();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(LoadInto(f, file), S_OK);
  // A second file is refused: the pins belong to the first.
  EXPECT_TRUE(FAILED(LoadInto(f, file)));
  PinList pins = FilterPins(f);
  ASSERT_EQ(pins.size(), 2u);
  std::set<QString> names;
  for (IPin* p : pins) {
    PIN_INFO info{};
    ASSERT_EQ(p->QueryPinInfo(&info), S_OK);
    if (info.pFilter) info.pFilter->Release();
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    names.insert(QString::fromUtf16(info.achName));
    AM_MEDIA_TYPE mt{};
    ASSERT_TRUE(FirstMediaType(p, &mt));
    if (mt.majortype == MEDIATYPE_Video) {
      EXPECT_EQ(mt.subtype.Data1, MakeFourCC('W', 'M', 'V', '2'));
      EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
      ASSERT_GE(mt.cbFormat, sizeof(VIDEOINFOHEADER));
      VIDEOINFOHEADER vih;
      std::memcpy(&vih, mt.pbFormat, sizeof(vih));
      EXPECT_EQ(vih.bmiHeader.biWidth, 160);
      EXPECT_EQ(vih.bmiHeader.biHeight, 120);
      EXPECT_EQ(vih.bmiHeader.biCompression, MakeFourCC('W', 'M', 'V', '2'));
      EXPECT_TRUE(mt.bTemporalCompression);
    } else {
      ASSERT_EQ(mt.majortype, MEDIATYPE_Audio);
      EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
      ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX));
      WAVEFORMATEX wfx;
      std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
      EXPECT_EQ(wfx.wFormatTag, 0x0161);
      EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
      EXPECT_EQ(wfx.nChannels, 1);
      EXPECT_EQ(mt.cbFormat, sizeof(wfx) + wfx.cbSize);
    }
    FreeMediaType(mt);
  }
  EXPECT_EQ(names, (std::set<QString>{QStringLiteral("Raw Video 0"), QStringLiteral("Raw Audio 0")}));
  ReleaseAll(pins);
  char16_t* name = nullptr;
  IFileSourceFilter* fs = QueryAs<IFileSourceFilter>(f, IID_IFileSourceFilter);
  ASSERT_EQ(fs->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(QString::fromUtf16(name), QString::fromStdString(file));
  CoTaskMemFree(name);
  fs->Release();
  f->Release();
}

// Delivery after a seek starts on the latest video key frame at or before the
// target, also when that key lies further back than the first search window.
TEST(AsfSampleSource, SeekRestartsOnTheKeyFrameAtOrBeforeTheTarget) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<uint64_t> targets;  // 100 ns
  } cases[] = {{"key every second", Wmv(3, "64x48", "25"), {0, 200000, 4000000, 10460000, 15000000, 29000000}},
               {"one key in 14 seconds", Wmv(14, "32x32", "1000"), {130000000}}};
  for (const Case& c : cases) {
    AsfSampleSource all;
    const std::u16string path = U16(c.file);
    ASSERT_TRUE(all.Open(path.c_str())) << c.name;
    uint16_t video = 0;
    for (const AsfStreamType& s : all.Streams())
      if (s.video) video = s.number;
    ASSERT_NE(video, 0) << c.name;
    std::vector<uint64_t> keys;
    AsfSample sample;
    while (all.Read(&sample) == AsfSampleSource::Result::Sample)
      if (sample.stream == video && sample.key) keys.push_back(sample.time);
    ASSERT_FALSE(keys.empty()) << c.name;

    for (uint64_t target : c.targets) {
      // Before the first key frame, delivery starts on it.
      uint64_t want = keys.front();
      for (uint64_t k : keys)
        if (k <= target) want = k;
      ASSERT_TRUE(all.Seek(target));
      bool found = false;
      while (!found && all.Read(&sample) == AsfSampleSource::Result::Sample) {
        if (sample.stream != video) continue;
        EXPECT_TRUE(sample.key) << c.name << " at " << target;
        EXPECT_EQ(sample.time, want) << c.name << " at " << target;
        found = true;
      }
      EXPECT_TRUE(found) << c.name << " at " << target;
    }
  }
}

// A video stream whose header states no frame time (ffmpeg's muxer states
// none) gets the spacing of its pictures: from the start of every picture,
// a step of it lands in the next one, also where the whole-millisecond times
// lie 33 and 34 ms apart. Reading still begins at the file's start.
TEST(AsfSampleSource, AVideoStreamWithoutAFrameTimeGetsOneThatStepsOnePicture) {
  for (const char* rate : {"25", "30000/1001"}) {
    SCOPED_TRACE(rate);
    const std::string file = test::MakeFixture(
        {"-f", "lavfi", "-i", std::string("testsrc=size=64x48:duration=3:rate=") + rate, "-c:v", "wmv2", "-f", "asf"},
        "wmv");
    AsfSampleSource source;
    const std::u16string path = U16(file);
    ASSERT_TRUE(source.Open(path.c_str()));
    ASSERT_EQ(source.Streams().size(), 1u);
    const AsfStreamType& video = source.Streams().front();
    ASSERT_EQ(video.formattype, FORMAT_VideoInfo);
    ASSERT_GE(video.format.size(), sizeof(VIDEOINFOHEADER));
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, video.format.data(), sizeof(vih));
    std::vector<uint64_t> starts;
    AsfSample sample;
    while (source.Read(&sample) == AsfSampleSource::Result::Sample) starts.push_back(sample.time);
    ASSERT_GT(starts.size(), 60u) << "from the file's start";
    ASSERT_GT(vih.AvgTimePerFrame, 0);
    const auto step = static_cast<uint64_t>(vih.AvgTimePerFrame);
    for (size_t i = 0; i + 2 < starts.size(); ++i) {
      EXPECT_GE(starts[i] + step, starts[i + 1]) << i;
      EXPECT_LT(starts[i] + step, starts[i + 2]) << i;
    }
  }
}

}  // namespace
}  // namespace orv
