// The Windows Media writer's packet writes failing part way through a long
// output (a full file system, a file size limit), and a writer given up
// while it writes: the failure reaches the caller with its kind, the calls
// return, and nothing is written after the end.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/asf/WmInternal.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using test::U16;

struct Production {
  IWMSyncReader* reader = nullptr;
  IWMProfile* profile = nullptr;
  IWMWriter* writer = nullptr;
  IWMWriterAdvanced* advanced = nullptr;
  WORD stream = 0;
  ~Production() {
    if (advanced) advanced->Release();
    if (writer) writer->Release();
    if (profile) profile->Release();
    if (reader) reader->Release();
  }
};

// A writer on `out` with the video stream of a tiny ffmpeg-made file.
void Open(Production* run, const std::string& out) {
  const std::string source = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=48x32:rate=25", "-t", "1", "-c:v", "wmv2", "-g", "5"}, "wmv");
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(KestWmCreateSyncReader(nullptr, 0, &run->reader), S_OK);
  ASSERT_EQ(run->reader->Open(U16(source).c_str()), S_OK);
  ASSERT_EQ(run->reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&run->profile)), S_OK);
  IWMStreamConfig* config = nullptr;
  ASSERT_EQ(run->profile->GetStream(0, &config), S_OK);
  ASSERT_EQ(config->GetStreamNumber(&run->stream), S_OK);
  config->Release();
  ASSERT_EQ(KestWmCreateWriter(nullptr, &run->writer), S_OK);
  ASSERT_EQ(run->writer->SetProfile(run->profile), S_OK);
  ASSERT_EQ(run->writer->SetOutputFilename(U16(out).c_str()), S_OK);
  ASSERT_EQ(run->writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&run->advanced)), S_OK);
  ASSERT_EQ(run->writer->BeginWriting(), S_OK);
}

// Writes up to `count` samples of 40 kB; the first failure, or S_OK.
HRESULT WriteSamples(Production* run, int count, int* written) {
  std::vector<uint8_t> bytes(40000, 0x5A);
  for (*written = 0; *written < count; ++*written) {
    INSSBuffer* buffer = wm::NewSampleBuffer(bytes);
    const HRESULT hr = run->advanced->WriteStreamSample(run->stream, QWORD(*written) * 400000, 0, 400000,
                                                        *written % 25 == 0 ? WM_SF_CLEANPOINT : 0, buffer);
    buffer->Release();
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

TEST(WmWriterWriteFaults, APacketWriteFailingMidRunFailsWithItsKind) {
  struct Case {
    const char* name;
    bool sizeLimit;  // else a full file system
    HRESULT expected;
  };
  for (const Case& c : {Case{"full disk", false, STG_E_MEDIUMFULL}, Case{"size limit", true, NS_E_FILE_WRITE}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string folder = dir.path();
    std::unique_ptr<test::SmallFileSystem> fs;
    if (!c.sizeLimit) {
      folder = dir.file("small");
      std::filesystem::create_directory(folder);
      fs = std::make_unique<test::SmallFileSystem>(folder, "1m");
      if (!fs->ok()) GTEST_SKIP() << fs->why();
    }
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    if (c.sizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = old;
      limit.rlim_cur = 1 << 20;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    Production run;
    Open(&run, folder + "/out.wmv");
    int written = 0;
    // 20 MB of samples for 1 MB of room: the failure comes while samples
    // are still being written, and every call after it returns.
    HRESULT hr = WriteSamples(&run, 500, &written);
    if (hr == S_OK) hr = run.writer->EndWriting();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(hr, c.expected) << written;
    EXPECT_LT(written, 500);
    EXPECT_EQ(run.writer->EndWriting(), NS_E_INVALID_REQUEST);
  }
}

TEST(WmWriterWriteFaults, AWriterGivenUpWhileWritingStopsWithoutAnEnd) {
  // Counts that stop at different places of the blocks the packets are
  // handed to the disk in.
  for (const int count : {200, 202, 204, 206}) {
    SCOPED_TRACE(count);
    test::TempDir dir;
    const std::string out = dir.path() + "/given_up.wmv";
    {
      Production run;
      Open(&run, out);
      int written = 0;
      ASSERT_EQ(WriteSamples(&run, count, &written), S_OK);
    }
    // What was handed to the writer is in the file (every sample but the
    // last, whose packet may still be open), and nothing more comes.
    const auto size = std::filesystem::file_size(out);
    std::ifstream in(out, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GE(std::count(file.begin(), file.end(), '\x5A'), (count - 1) * 40000);
    ::usleep(100000);
    EXPECT_EQ(std::filesystem::file_size(out), size);
  }
}

}  // namespace
}  // namespace orv
