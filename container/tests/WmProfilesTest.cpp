// Stream choice, bitrates, VBR settings, next-pass bitrates, the program's
// own attributes, script and marker copy windows and the removal of small
// failed outputs, over the ASF layer's objects and ffmpeg-made files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "container/wm/WmFunctions.h"
#include "container/wm/WmHeaderCopy.h"
#include "container/wm/WmProfiles.h"
#include "container/wm/WmvScript.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using test::U16;

// Holds one reader on a file together with its profile and header interfaces. The checks in the
// constructor do not stop the test, because the fatal ASSERT macros cannot be used in a
// constructor.
struct Opened {
  IWMSyncReader* reader = nullptr;
  IWMProfile* profile = nullptr;
  IWMHeaderInfo* header = nullptr;
  explicit Opened(const std::string& path) {
    EXPECT_EQ(KestWmCreateSyncReader(nullptr, 0, &reader), S_OK);
    EXPECT_EQ(reader->Open(U16(path).c_str()), S_OK) << path;
    // The profile and the header are further interfaces of the reader, each with a reference of
    // its own, so the destructor releases all three.
    reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile));
    reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header));
  }
  ~Opened() {
    SafeRelease(header);
    SafeRelease(profile);
    SafeRelease(reader);
  }
  // Changing the configuration object is not enough: ReconfigStream hands the new rate back to the
  // profile. A failed ASSERT leaves just this method, and the calling test goes on.
  void SetBitrate(WORD stream, DWORD rate) {
    IWMStreamConfig* c = nullptr;
    ASSERT_EQ(profile->GetStreamByNumber(stream, &c), S_OK);
    c->SetBitrate(rate);
    ASSERT_EQ(profile->ReconfigStream(c), S_OK);
    c->Release();
  }
};

// One picture is enough here, since the tests that use it need a valid header with a video stream
// of a known size and not its content.
std::string Video(int w, int h) {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=5",
                            "-frames:v", "1", "-c:v", "wmv2"},
                           "wmv");
}

// The expected rates fit this arithmetic: two thirds of the picture's area, rounded down to
// thousands, plus 73. For 1280x720 that is 921600 * 2 / 3 = 614400, so 614073; for 640x480 it is
// 204800, so 204073. The 170 of a 16x16 picture is raised to 32000, so 32073. A present rate above
// the result stays, as 700000 does.
TEST(WmProfiles, SuggestedVideoBitrates) {
  struct Case {
    int w, h;
    DWORD present, suggested;
  } cases[] = {{1280, 720, 400000, 614073}, {1280, 720, 700000, 700000}, {16, 16, 500, 32073}, {640, 480, 100000, 204073}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.present));
    Opened f(Video(c.w, c.h));
    // Sets the present rate explicitly, so that the result does not depend on the rate the encoder
    // wrote.
    f.SetBitrate(1, c.present);
    DWORD rate = 0;
    EXPECT_EQ(WmSuggestVideoBitrate(f.profile, 1, &rate), S_OK);
    EXPECT_EQ(rate, c.suggested);
    // The fix sets what the suggestion gives, and leaves a chosen rate alone.
    WmProfileFixVideoBitrate(f.profile, 1);
    DWORD now = 0, frame = 0;
    EXPECT_EQ(WmProfileGetVideoBitrate(f.profile, 1, &now, &frame), S_OK);
    EXPECT_EQ(now, c.present % 1000 == 73 ? c.present : c.suggested);
    // A second run must change nothing, so the fix can be applied repeatedly to the same profile
    // without the rate creeping up.
    WmProfileFixVideoBitrate(f.profile, 1);
    EXPECT_EQ(WmProfileGetVideoBitrate(f.profile, 1, &now, &frame), S_OK);
    EXPECT_EQ(now, c.present % 1000 == 73 ? c.present : c.suggested);
  }
  DWORD rate = 0;
  EXPECT_EQ(WmSuggestVideoBitrate(nullptr, 1, &rate), E_FAIL);
  // Even on failure the output holds the smallest suggestion, so it is not left at the 0 it
  // started with.
  EXPECT_EQ(rate, 32073u);
}

TEST(WmProfiles, StreamChoiceKeepsTheBestVideoAndAudio) {
  Opened f(test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5", "-f", "lavfi", "-i",
                              "sine=sample_rate=22050", "-t", "1", "-c:v", "wmv2", "-c:a", "wmav2"},
                             "wmv"));
  DWORD count = 0;
  ASSERT_EQ(f.profile->GetStreamCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  // With a single video and a single audio stream there is nothing to drop, so both must survive.
  EXPECT_EQ(WmProfileKeepBestStreams(f.profile, true), S_OK);
  ASSERT_EQ(f.profile->GetStreamCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  // Given 1, the call leaves the video stream and drops the audio; the type check below proves
  // which one is left.
  EXPECT_EQ(WmProfileRemoveStreams(f.profile, 1), S_OK);
  ASSERT_EQ(f.profile->GetStreamCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  IWMStreamConfig* c = nullptr;
  // GetStream takes a position counted from 0, while GetStreamByNumber, used in Opened, takes the
  // stream number, which starts at 1.
  ASSERT_EQ(f.profile->GetStream(0, &c), S_OK);
  GUID type{};
  c->GetStreamType(&type);
  EXPECT_EQ(type, WMMEDIATYPE_Video);
  c->Release();
  EXPECT_EQ(WmSetProfileStreamsSelected(f.profile, nullptr, f.reader, 1, true), S_OK);
  EXPECT_EQ(WmSetProfileStreamsSelected(f.profile, nullptr, nullptr, 1, true), E_INVALIDARG);
  EXPECT_EQ(WmProfileKeepBestStreams(nullptr, true), E_INVALIDARG);
}

// Writer statistics with dropped data, for the next-pass arithmetic.
class DroppingWriter final : public IWMWriterAdvanced {
 public:
  // The test sets these figures directly, and GetStatistics hands them out for whichever stream is
  // asked.
  QWORD bytes = 0, samples = 0;
  DWORD expected = 0;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The writer lives on the test's stack, so reference counting does nothing here.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT WriteStreamSample(WORD, QWORD, DWORD, QWORD, DWORD, INSSBuffer*) override { return S_OK; }
  HRESULT GetStatistics(WORD, WM_WRITER_STATISTICS* s) override {
    *s = WM_WRITER_STATISTICS{};
    // The other statistics stay at zero from the reset above, so a result can depend on nothing
    // but the three fields set here.
    s->qwDroppedByteCount = bytes;
    s->qwDroppedSampleCount = samples;
    s->dwExpectedBitrate = expected;
    return S_OK;
  }
};

// The expected rates fit this arithmetic: dropped bits divided by the smaller of samples and
// seconds, plus the expected rate, plus 50000. The first case gives 8000 / 4 + 100000 + 50000 =
// 152000, the fourth 64000 / 2 + 0 + 50000 = 82000. The second reaches just 1050080, so the
// minimum of 1.2 * 1000000 wins; in the third, corrupt data raises 150080 to 1.5 * 400000 =
// 600000.
TEST(WmProfiles, NextPassBitrates) {
  struct Case {
    const char* name;
    QWORD bytes, samples;
    DWORD expected, seconds, currentVideo;
    bool corrupt;
    int answer;
    DWORD nextVideo;
  } cases[] = {
      {"drops over samples", 1000, 4, 100000, 10, 0, false, 1, 152000},
      {"at least a fifth more than expected", 10, 1, 1000000, 10, 0, false, 1, 1200000},
      {"corrupt data: at least half more than the current rate", 10, 1, 100000, 10, 400000, true, 1, 600000},
      {"seconds lower the divisor", 8000, 100, 0, 2, 0, false, 1, 82000},
      {"nothing dropped", 0, 0, 100000, 10, 0, false, 0, 0},
      {"ceiling reached", 1000, 4, 100000, 10, 0x32000000, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DroppingWriter w;
    w.bytes = c.bytes;
    w.samples = c.samples;
    w.expected = c.expected;
    DWORD nextVideo = 0, nextAudio = 0;
    // The answer is 1 when another pass has new rates to try and 0 when there were no drops or the
    // current rate is already at the ceiling. The audio stream is passed as 0, and its current
    // rate of 64000 is expected back unchanged.
    EXPECT_EQ(WmComputeNextPassBitrates(&w, c.seconds, c.corrupt, 1, &nextVideo, c.currentVideo, 0, &nextAudio, 64000),
              c.answer);
    EXPECT_EQ(nextVideo, c.nextVideo);
    // Without a next pass both rates are 0, so a caller must look at the answer before using them.
    EXPECT_EQ(nextAudio, c.answer ? 64000u : 0u);
  }
}

// A writer's header: attributes, scripts and markers held in memory.
struct MemoryHeader {
  // The header is an interface of the writer. No output name is set and writing never begins, so
  // its items stay in memory.
  IWMWriter* writer = nullptr;
  IWMHeaderInfo* header = nullptr;
  MemoryHeader() {
    EXPECT_EQ(KestWmCreateWriter(nullptr, &writer), S_OK);
    writer->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header));
  }
  ~MemoryHeader() {
    SafeRelease(header);
    SafeRelease(writer);
  }
  // Stores the value as eight bytes with the lowest first, the layout of a QWORD attribute: 9
  // becomes 09 followed by seven zero bytes.
  void SetFlags(QWORD v) {
    BYTE b[8];
    for (int i = 0; i < 8; ++i) b[i] = BYTE(v >> (8 * i));
    ASSERT_EQ(header->SetAttribute(0, u"Kest3184295", WMT_TYPE_QWORD, b, 8), S_OK);
  }
  // A missing attribute reads as all ones, which lets the table below tell "nothing written" from
  // a stored 0.
  QWORD Flags() {
    QWORD v = 0;
    return SUCCEEDED(WmGetAttrQword(header, u"Kest3184295", 0, &v)) ? v : ~QWORD(0);
  }
};

// The results fit a union of the given flags with the source's, except that 4 without 2 drops the
// source's 8. So 4 with 9 gives 4 | 1 = 5, and 4 with 12 gives 4, while 6 with 8 keeps the 8 and
// gives 14. With no flags and no source header nothing is stored at all.
TEST(WmHeaderCopy, KestFlagCombinations) {
  struct Case {
    QWORD flags;
    bool withSource;
    QWORD source;
    QWORD written;  // all ones: nothing written
  } cases[] = {{4, true, 9, 5}, {6, true, 8, 14}, {0, false, 0, ~QWORD(0)}, {0, true, 3, 3}, {4, true, 12, 4},
               {1, false, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    MemoryHeader dest, src;
    if (c.withSource) src.SetFlags(c.source);
    // Without a source a null header is passed, which differs from a header that merely lacks the
    // attribute.
    EXPECT_EQ(WmSetKestFlagsAttr(dest.header, c.withSource ? src.header : nullptr, c.flags), S_OK);
    EXPECT_EQ(dest.Flags(), c.written);
  }
  MemoryHeader dest, src;
  // With neither a text of its own nor one in the source the call succeeds but writes nothing, as
  // the failed read below shows.
  EXPECT_EQ(WmSetKestTextAttr(dest.header, src.header, QString()), S_OK);
  QString text;
  EXPECT_EQ(WmGetAttrString(dest.header, u"Kest1547815", 0, &text), ASF_E_NOTFOUND);
  ASSERT_EQ(WmSetAttrString(src.header, u"Kest1547815", 0, QStringLiteral("  handed down ")), S_OK);
  // An empty text now falls back to the source's, and the blanks around it are gone when it is
  // read back.
  EXPECT_EQ(WmSetKestTextAttr(dest.header, src.header, QString()), S_OK);
  EXPECT_EQ(WmGetAttrString(dest.header, u"Kest1547815", 0, &text), S_OK);
  EXPECT_EQ(text, QStringLiteral("handed down"));
  ASSERT_EQ(WmSetAttrString(dest.header, u"Empty", 0, QString()), S_OK);
  EXPECT_EQ(WmGetAttrString(dest.header, u"Empty", 0, &text), S_OK);
  EXPECT_EQ(text, QString());  // stored as " ", read back trimmed
  EXPECT_EQ(WmSetKestFlagsAttr(nullptr, nullptr, 1), E_FAIL);
}

// Header times count units of 100 ns, so 10000 of them are one millisecond. The scripts lie on
// both edges of the window from 2 s to 5 s and one millisecond outside each, which pins down that
// both edges belong to it.
TEST(WmHeaderCopy, ScriptAndMarkerWindowsAndAttributes) {
  MemoryHeader src, dest;
  const QWORD s = 10000000;  // one second
  ASSERT_EQ(src.header->AddScript(u"URL", u"at start", 2 * s), S_OK);
  ASSERT_EQ(src.header->AddScript(u"URL", u"at end", 5 * s), S_OK);
  // Script times are kept in milliseconds, as the file stores them.
  ASSERT_EQ(src.header->AddScript(u"URL", u"after end", 5 * s + 10000), S_OK);
  ASSERT_EQ(src.header->AddScript(u"URL", u"before", 2 * s - 10000), S_OK);
  // The two commands differ just in case: the one with capital DRM must vanish, the lower-case one
  // must be copied.
  ASSERT_EQ(src.header->AddScript(u"URL", u"x=DRM", 3 * s), S_OK);
  ASSERT_EQ(src.header->AddScript(u"URL", u"x=drm", 3 * s), S_OK);
  ASSERT_EQ(src.header->AddMarker(u"M1", 4 * s), S_OK);
  ASSERT_EQ(src.header->AddMarker(u"M2", 6 * s), S_OK);
  // A copied time becomes t - start + offset, here t - 2 s + 7 s, so 2, 3 and 5 s turn into 7, 8
  // and 10 s. As a destination header is passed, no file path is needed.
  EXPECT_EQ(WmCopyScripts(QString(), dest.header, src.header, 2 * s, 5 * s, 7 * s), S_OK);
  // An end of 0 means no upper limit, so the marker at 6 s is copied as well as the one at 4 s.
  EXPECT_EQ(WmCopyMarkers(QString(), dest.header, src.header, 2 * s, 0, 0), S_OK);
  std::vector<std::pair<std::u16string, QWORD>> scripts;
  WORD count = 0;
  ASSERT_EQ(dest.header->GetScriptCount(&count), S_OK);
  for (WORD i = 0; i < count; ++i) {
    char16_t type[16], command[32];
    // The lengths are the buffer sizes on entry and the text lengths on return, so they must be
    // set anew for each script.
    WORD tl = 16, cl = 32;
    QWORD t = 0;
    ASSERT_EQ(dest.header->GetScript(i, type, &tl, command, &cl, &t), S_OK);
    scripts.emplace_back(command, t);
  }
  // The list is in order of time although "at end" was added before the command at 3 s.
  const std::vector<std::pair<std::u16string, QWORD>> expected = {
      {u"at start", 7 * s}, {u"x=drm", 8 * s}, {u"at end", 10 * s}};
  EXPECT_EQ(scripts, expected);
  ASSERT_EQ(dest.header->GetMarkerCount(&count), S_OK);
  EXPECT_EQ(count, 2);

  // Attributes: the computed ones are refused and skipped, the others copied.
  const BYTE one[4] = {1, 0, 0, 0};
  ASSERT_EQ(src.header->SetAttribute(0, u"WM/Genre", WMT_TYPE_DWORD, one, 4), S_OK);
  MemoryHeader to;
  const WORD none = 0;
  // With a count of 0 no stream's own attributes are asked for, yet those of the file itself
  // (stream 0) are copied. The array pointer must still not be null, as the last check shows.
  EXPECT_EQ(WmCopyAttributes(0, &none, to.header, src.header), S_OK);
  DWORD v = 0;
  EXPECT_EQ(WmGetAttrDword(to.header, u"WM/Genre", 0, &v), S_OK);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(WmCopyAttributes(0, nullptr, to.header, src.header), E_FAIL);
}

// The limit is 20480 bytes, exclusive: 20479 goes, 20480 stays, and an empty file counts as small.
// The extension is compared without regard to case, so d.WmV goes, while a name without an
// extension stays at any size.
TEST(WmFunctions, DeleteSmallWmFileOnlyTakesSmallWindowsMediaFiles) {
  test::TempDir dir;
  struct Case {
    const char* name;
    size_t size;
    bool deleted;
  } cases[] = {{"a.wmv", 20479, true}, {"b.wmv", 20480, false}, {"c.mp4", 10, false}, {"d.WmV", 10, true},
               {"e.wma", 0, true},     {"f.asf", 100, true},    {"g.wm", 100, true},   {"h", 10, false}};
  for (const Case& c : cases) {
    const std::string path = dir.write(c.name, std::string(c.size, 'x'));
    DeleteSmallWmFile(QString::fromStdString(path));
    EXPECT_EQ(!std::filesystem::exists(path), c.deleted) << c.name;
  }
  // A link is never followed to its target.
  const std::string target = dir.write("target.wmv", "small");
  // Both names end in .wmv and the target is tiny, so neither name nor size would spare it; it
  // survives because the link is not resolved.
  std::filesystem::create_symlink(target, dir.path() + "/link.wmv");
  DeleteSmallWmFile(QString::fromStdString(dir.path() + "/link.wmv"));
  EXPECT_TRUE(std::filesystem::exists(target));
}

// The vault belongs to the configuration, so the settings add up from step to step. Enabling alone
// gives mode 2 with two passes, _RMAX and _BMAX turn it into mode 3, and a quality gives mode 1
// with one pass although the two limits are still set.
TEST(WmFunctions, VbrSettingsFollowTheVault) {
  // A configuration of a real file: CBR, and VBR once its vault says so.
  Opened f(Video(32, 32));
  IWMStreamConfig* c = nullptr;
  ASSERT_EQ(f.profile->GetStream(0, &c), S_OK);
  bool vbr = true;
  // The starting values differ from the expected ones, so the first call must write each output
  // checked below.
  int mode = 9, passes = 9;
  DWORD quality = 0, peak = 0;
  EXPECT_EQ(WmGetStreamVbrSettings(c, nullptr, &vbr, &mode, &passes, &quality, &peak), S_OK);
  EXPECT_FALSE(vbr);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(passes, 1);
  IWMPropertyVault* vault = nullptr;
  ASSERT_EQ(c->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&vault)), S_OK);
  const int32_t on = 1, rmax = 500000, bmax = 3000, q = 90;
  ASSERT_EQ(WmVaultSetDword(vault, u"_VBRENABLED", WMT_TYPE_BOOL, &on), S_OK);
  EXPECT_EQ(WmGetStreamVbrSettings(c, vault, &vbr, &mode, &passes, &quality, &peak), S_OK);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(passes, 2);
  ASSERT_EQ(WmVaultSetDword(vault, u"_RMAX", WMT_TYPE_DWORD, &rmax), S_OK);
  ASSERT_EQ(WmVaultSetDword(vault, u"_BMAX", WMT_TYPE_DWORD, &bmax), S_OK);
  EXPECT_EQ(WmGetStreamVbrSettings(c, vault, &vbr, &mode, &passes, &quality, &peak), S_OK);
  EXPECT_EQ(mode, 3);
  // The peak is the value stored as _RMAX, not the one stored as _BMAX.
  EXPECT_EQ(peak, 500000u);
  ASSERT_EQ(WmVaultSetDword(vault, u"_VBRQUALITY", WMT_TYPE_DWORD, &q), S_OK);
  EXPECT_EQ(WmGetStreamVbrSettings(c, vault, &vbr, &mode, &passes, &quality, &peak), S_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(quality, 90u);
  // The function takes a pointer to a 32-bit value, so an eight-byte kind must be refused instead
  // of reading past it.
  EXPECT_EQ(WmVaultSetDword(vault, u"_X", WMT_TYPE_QWORD, &q), E_FAIL);
  EXPECT_EQ(WmGetStreamVbrSettings(nullptr, nullptr, &vbr, &mode, &passes, &quality, &peak), E_FAIL);
  vault->Release();
  c->Release();
}

// A sample buffer holding the given UTF-16 characters as bytes (an odd
// trailing byte when asked).
INSSBuffer* ScriptSample(const std::u16string& text, bool oddByte = false) {
  INSSBuffer* b = nullptr;
  // Two bytes per character plus the odd one: an empty text gives a buffer of 0 bytes, or of 1
  // byte with the odd byte.
  const DWORD n = DWORD(text.size() * 2 + (oddByte ? 1 : 0));
  EXPECT_EQ(KestWmCreateBuffer(n, &b), S_OK);
  BYTE* p = nullptr;
  b->GetBuffer(&p);
  // The low byte of each character comes first, as UTF-16 is stored in the file. The caller gets
  // the buffer's reference and must release it.
  for (size_t i = 0; i < text.size(); ++i) {
    p[2 * i] = BYTE(text[i]);
    p[2 * i + 1] = BYTE(text[i] >> 8);
  }
  if (oddByte) p[n - 1] = 'x';
  return b;
}

// A sample holds the type, a zero, the command and a zero. If the final zero is missing, the last
// character gives way to it: "TEXTx" becomes "TEXT". A missing command is stored as one blank, and
// data too short for a single character is ignored without an error.
TEST(WmvScript, CaptureOfScriptSamples) {
  struct Case {
    const char* name;
    std::u16string text;
    bool oddByte;
    int captured;
    std::u16string type, command;
  };
  // The texts with a zero inside carry an explicit length, because a string built from a plain
  // literal would end at the first zero.
  const std::vector<Case> cases = {
      {"type and command", std::u16string(u"URL\0http://a\0", 13), false, 1, u"URL", u"http://a"},
      {"type only", std::u16string(u"CAPTION\0", 8), false, 1, u"CAPTION", u" "},
      {"not terminated: the last character is dropped", u"TEXTx", false, 1, u"TEXT", u" "},
      {"command not terminated", std::u16string(u"T\0abcz", 6), false, 1, u"T", u"abc"},
      {"one byte", u"", true, 0, u"", u""},
      {"no bytes", u"", false, 0, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWmvScriptList list;
    INSSBuffer* b = ScriptSample(c.text, c.oddByte);
    EXPECT_EQ(CaptureScriptSample(&list, b, 1234), S_OK);
    // The buffer is released before the list is read, so the list must hold its own copies of the
    // texts.
    b->Release();
    ASSERT_EQ(list.Count, c.captured);
    // Nothing was captured, so there is no first node to look at.
    if (!c.captured) continue;
    EXPECT_EQ(std::u16string(list.Head->Type), c.type);
    EXPECT_EQ(std::u16string(list.Head->Command), c.command);
    EXPECT_EQ(list.Head->Time, 1234u);
  }
  CWmvScript node;
  EXPECT_EQ(node.Assign(nullptr, u"x", 0), E_INVALIDARG);
}

TEST(WmvScript, ListGoesIntoTheHeaderWithoutDrmCommands) {
  CWmvScriptList empty;
  // The path does not exist, so success proves that an empty list returns before any file is
  // opened.
  EXPECT_EQ(WmAddScriptList(QStringLiteral("/nonexistent/never-opened.wmv"), nullptr, &empty), S_OK);

  // Into a finished file through the metadata editor.
  test::TempDir dir;
  const std::string path = dir.path() + "/s.wmv";
  // The editor changes the file in place, so it works on a copy and leaves the fixture as it was.
  std::filesystem::copy_file(Video(32, 32), path);
  CWmvScriptList list;
  for (const auto& [type, command, t] : std::vector<std::tuple<const char16_t*, const char16_t*, QWORD>>{
           {u"URL", u"a", 10000}, {u"URL", u"b=DRM", 20000}, {u"TEXT", u"c", 30000}}) {
    // Append hands the node over to the list, so the test does not delete it.
    auto* n = new CWmvScript;
    // The times are whole milliseconds (10000 units each), because the file stores no finer script
    // times and the read-back below expects an exact match.
    ASSERT_EQ(n->Assign(type, command, t), S_OK);
    list.Append(n);
  }
  EXPECT_EQ(WmAddScriptList(QString::fromStdString(path), nullptr, &list), S_OK);
  // Adding the scripts also empties the list, so its nodes must not be used after this call.
  EXPECT_EQ(list.Head, nullptr);
  Opened f(path);
  WORD count = 0;
  ASSERT_EQ(f.header->GetScriptCount(&count), S_OK);
  ASSERT_EQ(count, 2);
  char16_t type[16], command[16];
  WORD tl = 16, cl = 16;
  QWORD t = 0;
  // "b=DRM" was left out, so "c" moves up to position 1.
  ASSERT_EQ(f.header->GetScript(1, type, &tl, command, &cl, &t), S_OK);
  EXPECT_EQ(std::u16string(command), u"c");
  EXPECT_EQ(t, 30000u);

  std::vector<GUID> types;
  std::vector<WORD> numbers;
  // The two vectors run in parallel: entry i of one is the type of the stream whose number is
  // entry i of the other.
  ASSERT_EQ(WmProfileGetStreamTypes(f.profile, &types, &numbers), S_OK);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0], WMMEDIATYPE_Video);
  EXPECT_EQ(numbers[0], 1);
}

// A source with typed attributes, scripts and markers, written with the
// writer (the ASF layer's own tests show that this part reads back equal).
std::string SourceWithHeaderItems(test::TempDir& dir) {
  // At 10 pictures a second and a key picture at least every 5, a cut at 1 s finds a video clean
  // point within about half a second.
  const std::string media = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i",
                                               "sine=sample_rate=22050", "-t", "4", "-c:v", "wmv2", "-g", "5", "-c:a",
                                               "wmav2", "-b:a", "32k"},
                                              "wmv");
  const std::string out = dir.path() + "/source.wmv";
  Opened in(media);
  IWMWriter* w = nullptr;
  EXPECT_EQ(KestWmCreateWriter(nullptr, &w), S_OK);
  EXPECT_EQ(w->SetProfile(in.profile), S_OK);
  EXPECT_EQ(w->SetOutputFilename(U16(out).c_str()), S_OK);
  // Attributes, scripts and markers go in before BeginWriting, when the header is still open for
  // changes.
  IWMHeaderInfo* h = nullptr;
  w->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h));
  // The numbers are little-endian byte arrays, and a boolean attribute takes four bytes like a
  // DWORD.
  const BYTE dword[4] = {42, 0, 0, 0}, qword[8] = {9, 0, 0, 0, 0, 0, 0, 0}, boolean[4] = {1, 0, 0, 0};
  const BYTE blob[3] = {7, 8, 9};
  h->SetAttribute(0, u"WM/Track", WMT_TYPE_DWORD, dword, 4);
  h->SetAttribute(0, u"Kest3184295", WMT_TYPE_QWORD, qword, 8);
  h->SetAttribute(0, u"WM/Flag", WMT_TYPE_BOOL, boolean, 4);
  h->SetAttribute(0, u"WM/Blob", WMT_TYPE_BINARY, blob, 3);
  // This attribute belongs to stream 1 and not to the file, so the cut keeps it just if the stream
  // numbers are passed on.
  h->SetAttribute(1, u"WM/Note", WMT_TYPE_BINARY, blob, 3);
  WmSetAttrString(h, u"Copyright", 0, QStringLiteral("Nobody"));
  WmSetAttrString(h, u"Kest1547815", 0, QStringLiteral("handed down"));
  // The cut below starts at 1 s (10000000): the items at 0.5 s lie before it, the script at 1.5 s
  // and the marker at 2.5 s inside. The DRM command at 1.6 s is also inside, so only its text can
  // exclude it.
  h->AddScript(u"URL", u"early", 5000000);
  h->AddScript(u"URL", u"kept", 15000000);
  h->AddScript(u"URL", u"x=DRM", 16000000);
  h->AddMarker(u"early", 5000000);
  h->AddMarker(u"kept", 25000000);
  IWMWriterAdvanced* adv = nullptr;
  w->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&adv));
  EXPECT_EQ(w->BeginWriting(), S_OK);
  for (;;) {
    INSSBuffer* b = nullptr;
    QWORD t = 0, d = 0;
    DWORD flags = 0, o = 0;
    WORD n = 0;
    // Stream 0 asks for the next sample of any stream, and n tells which one it came from. The end
    // of the file also arrives as a failure and ends the loop.
    if (FAILED(in.reader->GetNextSample(0, &b, &t, &d, &flags, &o, &n))) break;
    // The flags are passed on so that clean points stay marked; the cut needs them to find its
    // first picture.
    adv->WriteStreamSample(n, t, 0, d, flags, b);
    b->Release();
  }
  EXPECT_EQ(w->EndWriting(), S_OK);
  adv->Release();
  h->Release();
  w->Release();
  return out;
}

// A cut of the source from one second on, through the header-copy
// functions: codec list and attributes into the writer, scripts and markers
// of the kept range into the finished file through the metadata editor.
TEST(WmHeaderCopy, CutKeepsAttributesScriptsAndMarkersOfItsRange) {
  test::TempDir dir;
  const std::string source = SourceWithHeaderItems(dir);
  const std::string out = dir.path() + "/cut.wmv";
  const QWORD start = 10000000;
  {
    // The source stays open to the end of this block, because the scripts and markers are still
    // read from its header after the cut has been written.
    Opened in(source);
    IWMWriter* w = nullptr;
    ASSERT_EQ(KestWmCreateWriter(nullptr, &w), S_OK);
    ASSERT_EQ(w->SetProfile(in.profile), S_OK);
    ASSERT_EQ(w->SetOutputFilename(U16(out).c_str()), S_OK);
    EXPECT_EQ(WmWriterCopyCodecInfo(w, in.header), S_OK);
    IWMHeaderInfo* h = nullptr;
    ASSERT_EQ(w->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h)), S_OK);
    const WORD streams[] = {1, 2};
    // No call here sets Kest1547815, so its text in the cut must come from this copy.
    EXPECT_EQ(WmCopyAttributes(2, streams, h, in.header), S_OK);
    // Runs after the general copy so that the combined value is the one that stays: the source's 9
    // with 4 gives 5.
    EXPECT_EQ(WmSetKestFlagsAttr(h, in.header, 4), S_OK);
    IWMWriterAdvanced* adv = nullptr;
    ASSERT_EQ(w->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&adv)), S_OK);
    ASSERT_EQ(w->BeginWriting(), S_OK);
    // From the first video clean point at or after the start, every sample.
    ASSERT_EQ(in.reader->SetRange(start, 0), S_OK);
    // Until the first clean point of stream 1 every sample is dropped, sound included, so that the
    // file does not open with pictures that cannot be decoded.
    bool started = false;
    for (;;) {
      INSSBuffer* b = nullptr;
      QWORD t = 0, d = 0;
      DWORD flags = 0, o = 0;
      WORD n = 0;
      if (FAILED(in.reader->GetNextSample(0, &b, &t, &d, &flags, &o, &n))) break;
      started = started || (n == 1 && (flags & WM_SF_CLEANPOINT));
      if (started) {
        // Moves the samples onto the cut's own time line. The times are unsigned, so this relies
        // on t not lying before the start.
        EXPECT_EQ(adv->WriteStreamSample(n, t - start, 0, d, flags, b), S_OK);
      }
      // Each buffer from the reader is released here, whether it was written or skipped.
      b->Release();
    }
    // The file must be finished and the writer released before the metadata editor opens it for
    // the scripts and markers.
    ASSERT_EQ(w->EndWriting(), S_OK);
    adv->Release();
    h->Release();
    w->Release();
    // With a null destination header the named file is edited. The start is taken off each time as
    // it was for the samples, so the items stay with their pictures; the end of 0 leaves the range
    // open.
    EXPECT_EQ(WmCopyScripts(QString::fromStdString(out), nullptr, in.header, start, 0, 0), S_OK);
    EXPECT_EQ(WmCopyMarkers(QString::fromStdString(out), nullptr, in.header, start, 0, 0), S_OK);
  }
  EXPECT_EQ(test::DecodeErrors(out), "");
  Opened cut(out);
  DWORD v = 0;
  EXPECT_EQ(WmGetAttrDword(cut.header, u"WM/Track", 0, &v), S_OK);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(WmGetAttrDword(cut.header, u"WM/Flag", 0, &v), S_OK);
  EXPECT_EQ(v, 1u);
  QWORD flags = 0;
  EXPECT_EQ(WmGetAttrQword(cut.header, u"Kest3184295", 0, &flags), S_OK);
  EXPECT_EQ(flags, 5u) << "flags 4 clear the source's 8 and keep its 1";
  QString text;
  EXPECT_EQ(WmGetAttrString(cut.header, u"Kest1547815", 0, &text), S_OK);
  EXPECT_EQ(text, QStringLiteral("handed down"));
  EXPECT_EQ(WmGetAttrString(cut.header, u"Copyright", 0, &text), S_OK);
  EXPECT_EQ(text, QStringLiteral("Nobody"));
  WORD s1 = 1, length = 0;
  WMT_ATTR_DATATYPE type{};
  // A null value asks for the length alone, which is enough to show that the three-byte stream
  // attribute arrived.
  EXPECT_EQ(cut.header->GetAttributeByName(&s1, u"WM/Note", &type, nullptr, &length), S_OK);
  EXPECT_EQ(length, 3);
  QString vName, vDesc, aName, aDesc;
  EXPECT_EQ(WmGetCodecInfoTexts(cut.header, nullptr, &vName, &vDesc, &aName, &aDesc), S_OK);
  WORD count = 0;
  ASSERT_EQ(cut.header->GetScriptCount(&count), S_OK);
  ASSERT_EQ(count, 1) << "the early script lies before the cut, the DRM one is dropped";
  char16_t t1[16], t2[16];
  WORD l1 = 16, l2 = 16;
  QWORD when = 0;
  ASSERT_EQ(cut.header->GetScript(0, t1, &l1, t2, &l2, &when), S_OK);
  EXPECT_EQ(std::u16string(t2), u"kept");
  // 15000000 - 10000000 = 5000000, half a second into the cut; the marker below moves the same way
  // from 25000000 to 15000000.
  EXPECT_EQ(when, 5000000u);
  ASSERT_EQ(cut.header->GetMarkerCount(&count), S_OK);
  ASSERT_EQ(count, 1);
  // GetScript left the length of the type text in l1, so the buffer size must be restored before
  // the next call.
  l1 = 16;
  ASSERT_EQ(cut.header->GetMarker(0, t1, &l1, &when), S_OK);
  EXPECT_EQ(std::u16string(t1), u"kept");
  EXPECT_EQ(when, 15000000u);
}

}  // namespace
}  // namespace orv
