// The Windows Media rewrite on real files made by ffmpeg: both methods
// repair a file with damage in the middle, the output takes the
// destination's place only after a complete run, header scripts and markers
// of the range follow the samples, and the tool request runs it.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "container/wm/WmFunctions.h"
#include "produce/PdceWMSyncRdrWmv.h"
#include "produce/WorkRoot.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// 8 s of WMV: wmv2 160x120 at 25 fps with a key frame every second, and
// wmav2 at 22050 Hz.
std::string Wmv() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=22050:duration=8", "-c:v", "wmv2", "-g", "25", "-b:v",
                            "200k", "-c:a", "wmav2", "-b:a", "32k"},
                           "wmv");
}

// A second of tiny video only.
std::string TinyWmv() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=1", "-c:v", "wmv2", "-g", "5"},
                           "wmv");
}

// The same file with 10000 bytes in the middle overwritten.
std::string DamagedWmv() {
  test::Bytes bytes = test::ReadFileBytes(Wmv());
  if (bytes.empty()) return {};
  const size_t at = bytes.size() / 2;
  for (size_t i = at; i < at + 10000 && i < bytes.size(); ++i) bytes[i] = 0xFF;
  return test::MakeByteFixture(bytes, "wmv");
}

struct ProbeEnd {
  double lastVideo = -1, lastAudio = -1;
  int packets = 0;
};

ProbeEnd ReadToEnd(const std::string& path) {
  ProbeEnd end;
  const std::string text =
      test::Ffprobe({"-v", "error", "-show_entries", "packet=codec_type,pts_time", "-of", "csv=p=0"}, path);
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 2) continue;
    bool ok = false;
    const double t = f[1].toDouble(&ok);
    ++end.packets;
    if (!ok) continue;
    if (f[0] == QLatin1String("video")) end.lastVideo = std::max(end.lastVideo, t);
    if (f[0] == QLatin1String("audio")) end.lastAudio = std::max(end.lastAudio, t);
  }
  return end;
}

struct Rewrite {
  std::vector<QString> logs;
  std::vector<int> progress;
  HRESULT result = E_FAIL;
  int32_t nextVideo = -1, nextAudio = -1;
  std::string LogText() const {
    std::string s;
    for (const QString& l : logs) s += l.toStdString() + "\n";
    return s;
  }
  int Count(const QString& prefix) const {
    return int(std::count_if(logs.begin(), logs.end(), [&](const QString& l) { return l.trimmed().startsWith(prefix); }));
  }
};

Rewrite RunRewrite(const std::string& source, const std::string& destination, int method, uint32_t startMs = 0,
            uint32_t endMs = 0, bool stopFirst = false, const std::function<void()>& beforeRun = {}) {
  test::UseEnglishLanguage();
  Rewrite run;
  SPdceWMSyncRdrWmv p;
  p.LogSink = [&run](const QString& line) { run.logs.push_back(line); };
  p.ProgressSink = [&run](int v) { run.progress.push_back(v); };
  p.Method = method;
  p.SetCopyOptions(true, true, true, false);
  run.result = p.Open(Q(source), Q(destination), startMs, endMs);
  if (stopFirst) p.Stop();
  if (beforeRun) beforeRun();
  if (SUCCEEDED(run.result)) run.result = p.Run();
  run.nextVideo = p.NextVideoBitrate;
  run.nextAudio = p.NextAudioBitrate;
  return run;
}

int RegularFiles(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(WmRewrite, DestinationTakesTheWmvExtensionOfItsFileNameOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/v/clip.mp4", "/v/clip.wmv"},
               {"/v/clip", "/v/clip.wmv"},
               {"/my.videos/clip", "/my.videos/clip.wmv"},
               {"/my.videos/clip.asf", "/my.videos/clip.wmv"},
               {"/v/.hidden", "/v/.hidden.wmv"},
               {"rel.x/a.b.c", "rel.x/a.b.wmv"}};
  for (const Case& c : cases) EXPECT_EQ(SPdceWMSyncRdrWmv::WmvDestination(c.in), QString(c.out)) << c.in;
}

// Both methods repair a file whose middle is unreadable: the output reads
// to its end; the reader method tells the skipped damage.
TEST(WmRewrite, DamagedMiddleIsRepairedByBothMethods) {
  const std::string src = DamagedWmv();
  ASSERT_FALSE(src.empty());
  const ProbeEnd whole = ReadToEnd(Wmv());
  for (int method : {0, 1}) {
    test::TempDir dir;
    const std::string out = dir.file("repaired.wmv");
    const Rewrite run = RunRewrite(src, out, method);
    ASSERT_EQ(run.result, S_OK) << method << "\n" << run.LogText();
    EXPECT_EQ(run.logs.back(), test::Lang("Base", "Completed"));
    EXPECT_EQ(run.progress.back(), 1000);
    if (method == 0) {
      EXPECT_EQ(run.Count("Ignored BAD DATA BLOCK, "), 1) << run.LogText();
    }
    const ProbeEnd after = ReadToEnd(out);
    EXPECT_GT(after.packets, whole.packets / 2) << method;
    // Whatever follows the damage is there; the reader method closes the
    // gap, so its end comes earlier by at most the damaged span.
    EXPECT_GT(after.lastVideo, whole.lastVideo - 2.0) << method;
    EXPECT_GT(after.lastAudio, whole.lastAudio - 2.0) << method;
    EXPECT_EQ(test::Ffprobe({"-v", "error", "-show_entries", "format=nb_streams", "-of", "csv=p=0"}, out), "2\n");
    EXPECT_EQ(RegularFiles(dir.path()), 1) << method;
  }
}

std::string Wma() {
  return test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=4", "-c:a", "wmav2",
                            "-b:a", "32k"},
                           "wma");
}

// A whole undamaged file, WMV or WMA, by either method: every packet comes
// back and the decode is clean.
TEST(WmRewrite, IntactFileKeepsEverySample) {
  for (const std::string& src : {Wmv(), Wma()}) {
    const ProbeEnd whole = ReadToEnd(src);
    for (int method : {0, 1}) {
      test::TempDir dir;
      const std::string out = dir.file("copy.wmv");
      const Rewrite run = RunRewrite(src, out, method);
      ASSERT_EQ(run.result, S_OK) << src << method << run.LogText();
      EXPECT_EQ(run.Count("Ignored"), 0) << run.LogText();
      EXPECT_EQ(run.nextVideo, 0);
      EXPECT_EQ(run.nextAudio, 0);
      const ProbeEnd after = ReadToEnd(out);
      if (method == 0) {
        EXPECT_EQ(after.packets, whole.packets) << src;
      } else {
        // The engine starts its timeline at the first video frame and
        // leaves out audio from before it (46 ms here, one packet).
        EXPECT_GE(after.packets, whole.packets - 1) << src;
        EXPECT_LE(after.packets, whole.packets) << src;
      }
      EXPECT_NEAR(after.lastVideo, whole.lastVideo, 0.05) << src << method;
      EXPECT_NEAR(after.lastAudio, whole.lastAudio, 0.05) << src << method;
      std::string errors;
      test::RunProgram({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"}, &errors, true);
      EXPECT_EQ(errors, "") << src << method;
    }
  }
}

// A small output of a successful run stays; a stopped run or a failed one
// leaves the destination as it was and no file of its own.
TEST(WmRewrite, OnlyTheRunsOwnOutputIsEverDeleted) {
  test::TempDir dir;
  const std::string out = dir.file("tiny.wmv");
  const Rewrite ok = RunRewrite(TinyWmv(), out, 0);
  ASSERT_EQ(ok.result, S_OK) << ok.LogText();
  ASSERT_TRUE(QFileInfo::exists(Q(out)));

  const std::string mine = dir.write("mine.wmv", "the user's own file");
  for (int method : {0, 1}) {
    const Rewrite stopped = RunRewrite(Wmv(), mine, method, 0, 0, true);
    EXPECT_EQ(stopped.result, E_FAIL) << method;
    EXPECT_EQ(test::ReadFileText(mine), "the user's own file") << method;
  }
  const Rewrite failed = RunRewrite(dir.file("missing.wmv"), dir.file("other.mp4"), 0);
  EXPECT_TRUE(FAILED(failed.result));
  EXPECT_NE(std::find(failed.logs.begin(), failed.logs.end(),
                      test::Lang("Base", "Failure") + " : Could not open source file."),
            failed.logs.end());
  EXPECT_EQ(RegularFiles(dir.path()), 2);  // tiny.wmv and mine.wmv
}

// A source whose data ends before what its header states, cut before the
// run or after the source was opened, fails the rewrite with the reason and
// leaves what was at the destination.
TEST(WmRewrite, ASourceCutShortFailsWithTheReason) {
  test::UseEnglishLanguage();
  const test::Bytes whole = test::ReadFileBytes(Wmv());
  ASSERT_FALSE(whole.empty());
  struct Case {
    int method;
    bool duringRun;
  } cases[] = {{0, false}, {0, true}, {1, false}};
  for (const auto& [method, duringRun] : cases) {
    SCOPED_TRACE(duringRun ? "cut after opening" : "cut before");
    SCOPED_TRACE(method);
    test::TempDir dir;
    const std::string src = dir.file("src.wmv");
    test::WriteFileBytes(src, duringRun ? whole : test::Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    const std::string out = dir.write("out.wmv", "the old output");
    const Rewrite run = RunRewrite(src, out, method, 0, 0, false, [&] {
      if (duringRun) std::filesystem::resize_file(src, whole.size() * 4 / 10);
    });
    EXPECT_TRUE(FAILED(run.result)) << run.LogText();
    EXPECT_NE(run.LogText().find("Data is missing. The source stops at "), std::string::npos) << run.LogText();
    EXPECT_EQ(run.logs.back(), test::Lang("Base", "Failure"));
    EXPECT_EQ(test::ReadFileText(out), "the old output");
    EXPECT_EQ(RegularFiles(dir.path()), 2);
  }
}

TEST(WmRewrite, RefusedRequests) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string src = TinyWmv();
  struct Case {
    const char* name;
    std::string source, destination;
    uint32_t start, end;
    const char* line;
  } cases[] = {
      {"no source", "", dir.file("a.wmv"), 0, 0, " : None Input or Output file."},
      {"no destination", src, "", 0, 0, " : None Input or Output file."},
      {"start after end", src, dir.file("a.wmv"), 500, 400, " : Invalid time."},
      {"web stream", "http://example.invalid/a.wmv", dir.file("a.wmv"), 0, 0, " : Could not open source file."},
  };
  for (const Case& c : cases) {
    const Rewrite run = RunRewrite(c.source, c.destination, 0, c.start, c.end);
    EXPECT_EQ(run.result, E_INVALIDARG) << c.name;
    EXPECT_EQ(run.logs.back(), test::Lang("Base", "Failure") + c.line) << c.name;
  }
  // The source itself as the destination is never written over.
  const std::string copy = dir.file("same.wmv");
  std::filesystem::copy_file(src, copy);
  const auto size = std::filesystem::file_size(copy);
  const Rewrite same = RunRewrite(copy, copy, 0);
  EXPECT_EQ(same.result, E_FAIL);
  EXPECT_EQ(std::filesystem::file_size(copy), size);
}

// A range: the output starts on the clean point at or before the start, and
// the header scripts and markers inside the range move with it.
TEST(WmRewrite, RangeKeepsItsScriptsAndMarkers) {
  test::TempDir dir;
  const std::string src = dir.file("marked.wmv");
  std::filesystem::copy_file(Wmv(), src);
  {
    IWMMetadataEditor* editor = nullptr;
    ASSERT_EQ(KestWmCreateEditor(&editor), S_OK);
    ASSERT_EQ(editor->Open(Q(src).toStdU16String().c_str()), S_OK);
    IWMHeaderInfo* h = nullptr;
    ASSERT_EQ(editor->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h)), S_OK);
    h->AddMarker(u"before", 10000000);
    h->AddMarker(u"inside", 40000000);
    h->AddScript(u"URL", u"http://example.invalid/", 50000000);
    h->AddScript(u"TEXT", u"late", 75000000);
    h->Release();
    ASSERT_EQ(editor->Flush(), S_OK);
    editor->Close();
    editor->Release();
  }
  const std::string out = dir.file("range.wmv");
  const Rewrite run = RunRewrite(src, out, 0, 2500, 6000);
  ASSERT_EQ(run.result, S_OK) << run.LogText();
  EXPECT_EQ(run.Count("Copying scripts in header ..."), 1);
  EXPECT_EQ(run.Count("Copying markers ..."), 1);

  IWMSyncReader* r = nullptr;
  ASSERT_EQ(KestWmCreateSyncReader(nullptr, 0, &r), S_OK);
  ASSERT_EQ(r->Open(Q(out).toStdU16String().c_str()), S_OK);
  IWMHeaderInfo* h = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h)), S_OK);
  WORD markers = 0, scripts = 0;
  h->GetMarkerCount(&markers);
  h->GetScriptCount(&scripts);
  ASSERT_EQ(markers, 1);
  ASSERT_EQ(scripts, 1);
  char16_t name[32] = {};
  WORD nameLength = 32;
  QWORD t = 0;
  ASSERT_EQ(h->GetMarker(0, name, &nameLength, &t), S_OK);
  EXPECT_EQ(std::u16string(name), u"inside");
  // The range starts on the key frame at 2.046 s (ffmpeg starts the video
  // 46 ms in), so the marker at 4 s lands at 1.954 s.
  EXPECT_NEAR(double(t) / 1e7, 1.954, 0.002);
  h->Release();
  r->Close();
  r->Release();
  const ProbeEnd after = ReadToEnd(out);
  EXPECT_NEAR(after.lastVideo, 6.0 - 2.046 - 0.04, 0.05);
}

TEST(WmRewrite, ToolRequestRunsTheRewriteOnItsThread) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string out = dir.file("tool.mp4");
  SWorkTComm tool;
  tool.ToolMode = 1;
  tool.Method = 1;
  tool.SourcePath = Q(Wmv());
  tool.DestinationPath = Q(out);
  tool.Dispatcher = MakeDirectDispatcher();
  test::Recorder rec;
  rec.Wire(&tool);
  ASSERT_TRUE(tool.Start());
  ASSERT_TRUE(rec.WaitDone(tool, 60000));
  EXPECT_EQ(rec.Result(), S_OK) << rec.LogText();
  // The output is a WMV next to the name asked for.
  EXPECT_TRUE(QFileInfo::exists(Q(dir.file("tool.wmv"))));
  EXPECT_FALSE(QFileInfo::exists(Q(out)));
}

}  // namespace
}  // namespace orv
