// The Windows Media header reader and prober on ffmpeg-made WMV, WMA and ASF
// files compared with ffprobe; the probe dispatcher and the joinability
// check for ASF files; the Windows Media keyframe index against the
// keyframes ffprobe reports.

#include "container/ffmpeg/FFMpegFmt.h"
#include "foundation/Language.h"
#include "mediainfo/ContainerDetect.h"
#include "foundation/MessageBoxes.h"
#include "mediainfo/CompareMediaInfo.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/SameCheck.h"
#include "mediainfo/SeekKeyWMV.h"
#include "mediainfo/SeekKeyFFM.h"
#include "mediainfo/WmHeaderReader.h"
#include "mediainfo/WmProber.h"
#include "platform/asf/WmObjects.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/Mutator.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Every clip lasts 3 s at 10 pictures a second, so 30 frames. With -g 7 there are at most 7 frames
// from one keyframe to the next, which gives at least 5 keyframes for the index tests. The sample
// rate goes to the sine source, so the audio encoder gets that rate without an option of its own.
std::vector<std::string> WmvArgs(const std::string& videoRate, const std::string& audioRate,
                                 const std::string& sampleRate = "22050") {
  return {"-f",   "lavfi", "-i",   "testsrc=size=64x48:rate=10", "-f",  "lavfi",   "-i",
          "sine=frequency=440:sample_rate=" + sampleRate,          "-t",  "3",       "-c:v",
          "wmv2", "-g",    "7",    "-b:v",                         videoRate, "-c:a", "wmav2",
          "-b:a", audioRate};
}

struct Fixture {
  const char* name;
  std::vector<std::string> args;
  const char* extension;
};

// The list covers video with audio, audio alone and video alone, so that both subtypes the record
// can carry, kSubTypeWmv and kSubTypeWma, are checked. Each codec used here needs an entry in
// CodecNames().
std::vector<Fixture> Fixtures() {
  return {
      {"wmv2+wmav2", WmvArgs("100k", "32k"), "wmv"},
      {"wmv2+wmav2 at another bitrate", WmvArgs("300k", "32k"), "wmv"},
      {"wma",
       {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100", "-t", "2", "-ac", "2", "-c:a", "wmav2", "-b:a",
        "64k"},
       "wma"},
      {"wmv1", {"-f", "lavfi", "-i", "testsrc=size=80x64:rate=15", "-t", "2", "-c:v", "wmv1", "-g", "10"}, "asf"},
      {"msmpeg4",
       {"-f", "lavfi", "-i", "testsrc=size=48x32:rate=25", "-t", "2", "-c:v", "msmpeg4", "-g", "12"},
       "asf"},
  };
}

// What the codec list of the program calls each codec ffprobe names.
const std::map<std::string, QString>& CodecNames() {
  // The keys are ffprobe's codec names, not ffmpeg's encoder names: the fixture made with
  // "msmpeg4" is looked up as "msmpeg4v3". The test reads the map with at(), so a codec without an
  // entry throws instead of comparing against an empty name.
  static const std::map<std::string, QString> names = {
      {"wmv2", QStringLiteral("Windows Media Video V8")},
      {"wmv1", QStringLiteral("Windows Media Video V7")},
      {"msmpeg4v3", QStringLiteral("Microsoft MPEG-4 Video V3")},
      {"wmav2", QStringLiteral("Windows Media Audio V9")},
  };
  return names;
}

// Gives -1 for a field that is absent or "N/A". A fraction is divided out, so "10/1" gives 10, and
// "0/0", an unknown frame rate, gives 0 without a division by zero. Any other text must start with
// a number, or std::stod throws.
double Num(const std::map<std::string, std::string>& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->second == "N/A") return -1;
  const size_t slash = it->second.find('/');
  if (slash != std::string::npos) {
    const double d = std::stod(it->second.substr(slash + 1));
    return d == 0 ? 0 : std::stod(it->second.substr(0, slash)) / d;
  }
  return std::stod(it->second);
}

// An ffmpeg-made file with an (empty) extended content encryption object
// added to its header: a protected file.
std::string ProtectedCopy(const std::string& source, test::TempDir& dir) {
  test::Bytes b = test::ReadFileBytes(source);
  // Reads a little-endian number of the given width, from its highest byte down; put() below
  // writes one back, lowest byte first.
  const auto le = [&b](size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
  };
  const auto put = [&b](size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  // The array is 28 bytes long: 16 of identifier, 8 holding the object's own size, 28, and 4 zero
  // bytes. The size has to match the length, as an ASF reader uses it to step to the next object.
  const test::Bytes object = {0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C, 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9,
                              0x28, 0x9C, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The ASF header object keeps its size in the 8 bytes at 16 and the number of objects inside it
  // in the 4 bytes at 24. Both must grow with the insertion, here by 28 and by 1, or a reader
  // would take the header to end too early. They lie before offset 30, so the insertion does not
  // move them.
  put(16, le(16, 8) + object.size(), 8);
  put(24, le(24, 4) + 1, 4);
  // Offset 30 is the end of the header's fixed part (16 + 8 + 4 + 2 bytes), so the new object
  // becomes the first one inside the header.
  b.insert(b.begin() + 30, object.begin(), object.end());
  const std::string path = dir.path() + "/protected.wmv";
  test::WriteFileBytes(path, b);
  return path;
}

class WmProber : public ::testing::Test {
 protected:
  // The tests compare with English texts, so the language is opened before each of them.
  void SetUp() override { test::OpenShippedEnglish(); }
};

// The texts of the boxes shown while it lives, each answered OK; the
// presenter before it is back afterwards.
class BoxesShown {
 public:
  // The presenter captures this, which is why the class cannot be copied. The member texts is
  // declared before previous_, so it is already built when the presenter goes in during the setup
  // of previous_.
  BoxesShown()
      : previous_(SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString&, uint32_t) {
          texts.push_back(text);
          return IDOK;
        })) {}
  ~BoxesShown() { SetMessageBoxPresenter(previous_); }
  BoxesShown(const BoxesShown&) = delete;
  BoxesShown& operator=(const BoxesShown&) = delete;

  std::vector<QString> texts;

 private:
  MessageBoxPresenter previous_;
};

TEST_F(WmProber, RecordAgreesWithFfprobe) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string path = test::MakeFixture(f.args, f.extension);
    ASSERT_FALSE(path.empty());
    KsMediaInfo info;
    // This goes through the dispatcher, so the test also covers the choice of prober; MediaL below
    // tells which one answered.
    ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
    const auto rows = test::ParseCompact(test::Ffprobe(
        {"-v", "error", "-show_entries", "stream=codec_name,codec_type,width,height,bit_rate,avg_frame_rate,duration",
         "-of", "compact=p=0"},
        path));
    EXPECT_EQ(info.MediaL, kProberWm);
    EXPECT_EQ(info.MediaT, kFamilyAsf);
    bool anyVideo = false;
    for (const auto& r : rows) anyVideo = anyVideo || r.at("codec_type") == "video";
    EXPECT_EQ(info.MediaE, anyVideo ? kSubTypeWmv : kSubTypeWma);
    EXPECT_EQ(info.C_MT1, 0);
    EXPECT_EQ(info.Notices, 0u);
    EXPECT_TRUE(info.Twin) << "the FFmpeg twin is kept for comparisons with other probers";
    // This stops the test on a mismatch, because the loop reads rows[i] with the record's own
    // index. It relies on both sides listing the streams in the same order.
    ASSERT_EQ(info.StreamCount, rows.size());
    for (uint32_t i = 0; i < info.StreamCount; ++i) {
      SCOPED_TRACE(i);
      const KsMediaStreamInfo* s = info.Stream(i);
      ASSERT_TRUE(s);
      const auto& r = rows[i];
      EXPECT_EQ(QString::fromUtf16(s->Name), CodecNames().at(r.at("codec_name")));
      // ffprobe's stream duration holds the last sample's duration; the
      // header's play duration may hold a little more.
      EXPECT_NEAR(double(s->Duration) / 1e6, Num(r, "duration"), 0.1);
      if (r.at("codec_type") == "video") {
        EXPECT_EQ(s->Type, kStreamVideo);
        EXPECT_EQ(s->Width, int(Num(r, "width")));
        EXPECT_EQ(s->Height, int(Num(r, "height")));
        EXPECT_TRUE(QString::fromUtf16(s->CodecText)
                        .startsWith(QString::number(s->Width) + QStringLiteral(" x ") + QString::number(s->Height)));
        // Fps1000 counts thousandths of a frame per second, so 10 fps is 10000. It is 0 when the
        // header gives no frame time, and then there is nothing to compare.
        if (s->Fps1000 > 0) {
          EXPECT_EQ(s->Fps1000, int(std::lround(Num(r, "avg_frame_rate") * 1000)));
          EXPECT_EQ(info.V_FPS, uint32_t(s->Fps1000));
        }
      } else {
        EXPECT_EQ(s->Type, kStreamAudio);
        EXPECT_EQ(double(s->Bitrate), Num(r, "bit_rate"));
        // The text before the first space is the bitrate in whole kbps. The integer division drops
        // the remainder, so 32000 gives "32".
        EXPECT_EQ(QString::fromUtf16(s->CodecText).section(QLatin1Char(' '), 0, 0),
                  QString::number(int(Num(r, "bit_rate")) / 1000));
        // 18 bytes is the size of a WAVEFORMATEX without extra data, the least a full audio format
        // block can have.
        EXPECT_EQ(s->Format.size() >= 18, true);
      }
      EXPECT_EQ(s->FourCC, 0u);
    }
    // Both sides are cut to whole seconds, so a small surplus in the header's play duration does
    // not matter: 3.05 s and 3.0 s both give 3.
    EXPECT_EQ(info.Duration / 1000000, int64_t(Num(rows[0], "duration")));
  }
}

TEST_F(WmProber, UnreadableAndProtectedFilesFailWithTheirNotices) {
  test::TempDir dir;
  BoxesShown boxes;
  // A reference, so it shows each box that is added later.
  const std::vector<QString>& shown = boxes.texts;

  // A file the ASF reader cannot read: ASF header GUID, then garbage.
  const std::string broken = dir.write("broken.wmv", std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) + std::string(200, 'x'));
  KsMediaInfo info;
  EXPECT_FALSE(ProbeWmFile(Q(broken), &info, nullptr));
  // A failed probe still names the prober that tried, while MediaT and MediaE stay 0. No notice
  // bit and no box here: those are kept for protection, not for damage.
  EXPECT_EQ(info.MediaL, kProberWm);
  EXPECT_EQ(info.MediaT, 0);
  EXPECT_EQ(info.MediaE, 0);
  EXPECT_EQ(info.Notices, 0u);
  EXPECT_TRUE(shown.empty());
  // The record is optional; without one the call still reports the failure.
  EXPECT_FALSE(ProbeWmFile(Q(broken), nullptr, nullptr));

  // A protected file: the header reader tells protection from damage, and
  // the prober says so once per probe.
  const std::string prot = ProtectedCopy(test::MakeFixture(WmvArgs("100k", "32k"), "wmv"), dir);
  {
    // The block closes this reader before the same file is probed below.
    SGetAsfInfoClass reader;
    EXPECT_TRUE(FAILED(reader.Open(Q(prot))));
    EXPECT_EQ(reader.DrmProtected, 1);
    EXPECT_TRUE(reader.LogText.contains(QStringLiteral("Failed : Could not open file.")));
  }
  // The second round proves that the notice belongs to the probe and is not remembered for the
  // file: one box after the first probe, two after the second.
  for (int probe = 1; probe <= 2; ++probe) {
    KsMediaInfo p;
    EXPECT_FALSE(ProbeMediaFile(Q(prot), &p, nullptr));
    EXPECT_EQ(p.MediaT, 0);
    // Bit 0 of Notices marks the protected file; the mask leaves other bits free to change.
    EXPECT_EQ(p.Notices & 1u, 1u);
    ASSERT_EQ(shown.size(), size_t(probe));
    EXPECT_EQ(shown.back(), QStringLiteral("DRM (Digital Rights Management) file."));
  }
}

// The detection clock is a plain function pointer that can capture nothing, so the time it returns
// lives in a global.
int64_t g_settledNowNs = 0;
int64_t SettledNow() { return g_settledNowNs; }

// Files added together are probed ahead without a word: a protected file
// among them says it is protected once, in its own probe.
TEST_F(WmProber, AProtectedFileProbedAheadShowsNoBox) {
  using namespace std::chrono;
  test::TempDir dir;
  BoxesShown boxes;
  const std::vector<QString>& shown = boxes.texts;
  // The guard is declared after dir and boxes and so is destroyed before them: the parked inputs
  // are dropped while the directory still exists. As a destructor it also runs when an ASSERT
  // leaves the test early, so the changed clock does not leak into later tests.
  struct Restore {
    ~Restore() {
      FfmDropParkedInputs();
      SetContainerDetectClock(nullptr);
    }
  } restore;
  // The files count as settled (written long enough ago).
  g_settledNowNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
  // The added 3600'000'000'000 ns are one hour, so files written a moment ago look about an hour
  // old.
  SetContainerDetectClock(&SettledNow);
  const std::string prot = ProtectedCopy(test::MakeFixture(WmvArgs("100k", "32k"), "wmv"), dir);
  const std::string plain = test::MakeFixture(WmvArgs("100k", "32k"), "wmv");
  ProbeMediaFilesAhead({Q(prot), Q(plain)});
  EXPECT_TRUE(shown.empty()) << shown.size();
  KsMediaInfo p;
  EXPECT_FALSE(ProbeMediaFile(Q(prot), &p, nullptr));
  // The probe ahead must not use up the notice: the file's own probe still fails and shows exactly
  // one box.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.back(), QStringLiteral("DRM (Digital Rights Management) file."));
}

TEST_F(WmProber, HeaderReaderGivesAttributesAndStreamTexts) {
  const std::string path = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "wmv2", "-metadata", "title= Hello ",
       "-metadata", "author=Me", "-metadata", "copyright=Nobody"},
      "wmv");
  SGetAsfInfoClass reader;
  ASSERT_EQ(reader.Open(Q(path)), S_OK) << reader.LogText.toStdString();
  // The title was written as " Hello " and is expected without the spaces around it.
  EXPECT_EQ(reader.HeaderTitle, QStringLiteral("Hello"));
  EXPECT_EQ(reader.HeaderAuthor, QStringLiteral("Me"));
  EXPECT_EQ(reader.HeaderRights, QStringLiteral("Nobody"));
  EXPECT_EQ(reader.HeaderSeekable, 1);
  EXPECT_EQ(reader.HeaderStridable, 0);
  EXPECT_EQ(reader.DrmProtected, 0);
  EXPECT_GT(reader.HeaderDuration, 0u);
  EXPECT_EQ(reader.ProfileStreamCount, 1u);
  // One stream fills slot 0 and leaves slot 1 null. Slots count from 0, while the ASF stream
  // number checked below counts from 1.
  ASSERT_TRUE(reader.StreamInfos[0]);
  EXPECT_FALSE(reader.StreamInfos[1]);
  EXPECT_EQ(reader.StreamInfos[0]->StreamNumber, 1);
  EXPECT_EQ(reader.StreamInfos[0]->VbrMode, 0);
  EXPECT_TRUE(reader.LogText.isEmpty()) << reader.LogText.toStdString();
}

// A record with one stream of each given kind, for the same-check rules.
struct StreamSpec {
  uint8_t type;
  // In the cases below 0 is shown as CBR, 1 as quality-based VBR, and both 2 and 3 as plain VBR.
  int32_t vbrMode;
  // Thousandths of a frame per second: 25000 is 25 fps, and 0 means the rate is unknown.
  int32_t fps1000;
  const char16_t* text;
  // Has a default so that a case names only the fields it is about; all cases below leave it out
  // and so compare equal bitrates.
  uint32_t bitrate = 100000;
};

// An ASSERT in a helper returns from the helper only, so after a failed allocation the calling
// test goes on with a record that has no streams.
void Fill(KsMediaInfo* info, const std::vector<StreamSpec>& specs) {
  info->Reset();
  info->MediaL = kProberWm;
  info->MediaT = kFamilyAsf;
  info->MediaE = kSubTypeWmv;
  info->FileName = QStringLiteral("/x/file.wmv");
  ASSERT_TRUE(info->AllocStreams(uint32_t(specs.size())));
  for (size_t i = 0; i < specs.size(); ++i) {
    KsMediaStreamInfo* s = info->GetOrCreateStream(uint32_t(i));
    s->Type = specs[i].type;
    s->MajorType = specs[i].type == kStreamVideo ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio;
    s->VbrMode = specs[i].vbrMode;
    s->Fps1000 = specs[i].fps1000;
    s->Bitrate = specs[i].bitrate;
    // Every video stream gets the same picture size, so a case differs only in what its StreamSpec
    // says.
    if (specs[i].type == kStreamVideo) {
      s->Width = 64;
      s->Height = 48;
      ++info->VideoStreams;
    } else {
      ++info->AudioStreams;
    }
    ++info->CountedStreams;
    std::u16string_view t(specs[i].text);
    // The copy checks no length, so a case's text must stay shorter than both arrays. It also
    // serves as the name, which means that streams with different texts differ in name as well.
    std::copy(t.begin(), t.end(), s->CodecText);
    std::copy(t.begin(), t.end(), s->Name);
  }
}

TEST_F(WmProber, SameCheckRulesAndRows) {
  // The row titles are put together from the same language texts, two words with a space between,
  // so the test finds the rows by title and not by position.
  const QString modeRow = GetLangText(QStringLiteral("Base"), QStringLiteral("Encoding")) + QStringLiteral(" ") +
                          GetLangText(QStringLiteral("Base"), QStringLiteral("Mode"));
  const QString descRow = GetLangText(QStringLiteral("Base"), QStringLiteral("Stream")) + QStringLiteral(" ") +
                          GetLangText(QStringLiteral("Base"), QStringLiteral("Description"));
  struct Case {
    const char* name;
    std::vector<StreamSpec> base, other;
    bool same;
    QString row;           // a row that must be there (empty: none checked)
    QString baseValue, newValue;
    const char* flag;
  };
  // A row flagged "0" does not by itself make the files different: two video descriptions may
  // differ and the files still join, while for audio the same row blocks. That is why same and
  // flag are given apart. The frame rate cases show that 0 matches any rate, while 30000 against
  // 25000 does not.
  const std::vector<Case> cases = {
      {"peak-constrained and unconstrained VBR count as one mode",
       {{kStreamVideo, 3, 25000, u"64 x 48"}}, {{kStreamVideo, 2, 25000, u"64 x 48"}}, true, modeRow,
       QStringLiteral("VBR"), QStringLiteral("VBR"), "1"},
      {"CBR against quality-based VBR differs",
       {{kStreamVideo, 0, 25000, u"64 x 48"}}, {{kStreamVideo, 1, 25000, u"64 x 48"}}, false, modeRow,
       QStringLiteral("CBR"), QStringLiteral("VBR Quality-Based"), "0"},
      {"an unknown frame rate on one side does not block",
       {{kStreamVideo, 0, 0, u"64 x 48"}}, {{kStreamVideo, 0, 25000, u"64 x 48"}}, true, {}, {}, {}, ""},
      {"two known frame rates must agree",
       {{kStreamVideo, 0, 30000, u"64 x 48"}}, {{kStreamVideo, 0, 25000, u"64 x 48"}}, false, {}, {}, {}, ""},
      {"video descriptions may differ",
       {{kStreamVideo, 0, 25000, u"64 x 48, 25.000 fps"}}, {{kStreamVideo, 0, 25000, u"64 x 48"}}, true, descRow,
       QStringLiteral("64 x 48, 25.000 fps"), QStringLiteral("64 x 48"), "0"},
      {"audio descriptions must agree",
       {{kStreamAudio, 0, 0, u"32 kbps"}}, {{kStreamAudio, 0, 0, u"64 kbps"}}, false, descRow,
       QStringLiteral("32 kbps"), QStringLiteral("64 kbps"), "0"},
      {"a missing audio stream",
       {{kStreamVideo, 0, 25000, u"v"}, {kStreamAudio, 0, 0, u"a"}}, {{kStreamVideo, 0, 25000, u"v"}}, false, {}, {},
       {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KsMediaInfo b, n;
    Fill(&b, c.base);
    Fill(&n, c.other);
    KsMISameChk check;
    // The comparison also fills check when the records count as the same, and the rows below are
    // built from it in either case.
    EXPECT_EQ(CompareMediaInfo(&b, &n, &check), c.same);
    if (c.row.isEmpty()) continue;
    MediaDiffRows rows;
    BuildMediaDifferenceRows(&check, &rows);
    // The four lists run in parallel, so the index found in Names serves the others. indexOf gives
    // -1 for a missing row, and the ASSERT stops before that is used as an index.
    const int at = int(rows.Names.indexOf(c.row));
    ASSERT_GE(at, 0) << rows.Names.join(QStringLiteral("|")).toStdString();
    EXPECT_EQ(rows.BaseValues[at], c.baseValue);
    EXPECT_EQ(rows.NewValues[at], c.newValue);
    EXPECT_EQ(rows.SameFlags[at], QString::fromLatin1(c.flag));
  }
}

TEST_F(WmProber, JoinabilityOfRealFiles) {
  KsMediaInfo a, b, c, d;
  ASSERT_TRUE(ProbeMediaFile(Q(test::MakeFixture(WmvArgs("100k", "32k"), "wmv")), &a, nullptr));
  ASSERT_TRUE(ProbeMediaFile(Q(test::MakeFixture(WmvArgs("300k", "32k"), "wmv")), &b, nullptr));
  ASSERT_TRUE(ProbeMediaFile(Q(test::MakeFixture(WmvArgs("100k", "48k", "44100"), "wmv")), &c, nullptr));
  KsMISameChk check;
  // Files a and b differ only in the video bitrate asked for; c has a different audio bitrate and
  // sample rate.
  EXPECT_TRUE(CompareMediaInfo(&a, &b, &check)) << "another video bitrate joins";
  EXPECT_FALSE(CompareMediaInfo(&a, &c, &check)) << "another audio format does not";
  // After a mismatch, check points at the pair of streams that did not agree, here the audio
  // streams. The last row of the table then shows that difference.
  ASSERT_TRUE(check.BaseStream && check.NewStream);
  EXPECT_EQ(check.BaseStream->Type, kStreamAudio);
  MediaDiffRows rows;
  BuildMediaDifferenceRows(&check, &rows);
  EXPECT_EQ(rows.SameFlags.last(), QStringLiteral("0"));
  EXPECT_NE(rows.BaseValues.last(), rows.NewValues.last());
  // A WMV against an AVI of other probers is compared through the FFmpeg twins.
  ASSERT_TRUE(ProbeMediaFile(Q(test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v",
                                                   "mpeg4"},
                                                  "avi")),
                             &d, nullptr));
  EXPECT_FALSE(CompareMediaInfo(&a, &d, &check));
  // The comparison went to the twin inside a, not to a itself. check keeps a pointer into a, so a
  // must outlive its use.
  EXPECT_EQ(check.Base, a.Twin.get());
}

// Takes the first video stream only. ffprobe gives ASF packet times in milliseconds, the unit the
// index uses, so the numbers can be compared as they are; 32 bits hold about 24 days.
std::vector<int32_t> FfprobeKeyTimes(const std::string& path) {
  std::vector<int32_t> out;
  for (const test::ProbedPacket& p : test::ProbePackets(path, {.streams = "v:0"})) {
    if (p.key) out.push_back(int32_t(p.pts));
  }
  return out;
}

TEST(SeekKeyWMV, WindowHoldsTheKeyframesFfprobeReports) {
  const std::string path = test::MakeFixture(WmvArgs("100k", "32k"), "wmv");
  const std::vector<int32_t> keys = FfprobeKeyTimes(path);
  // The checks below read up to keys[3], so fewer than four keyframes must end the test here.
  ASSERT_GE(keys.size(), 4u);
  SMediaSeekKeyWMVClass index;
  ASSERT_TRUE(index.Open(Q(path)));
  EXPECT_EQ(index.Kind, kSeekKeyWmv);
  // ffmpeg writes no frame duration into ASF headers: the rate stays unknown.
  EXPECT_EQ(index.FrameRate, 1.0f);
  // The window starts at 0 and reaches over the whole 3 s clip, so it must hold each keyframe.
  // KeyTimes is a plain array of which the first KeyTimeCount entries count.
  index.CollectKeyTimes(0, 1000, 3000, 200);
  EXPECT_EQ(std::vector<int32_t>(index.KeyTimes, index.KeyTimes + index.KeyTimeCount), keys);
  // Next and previous leave out the given time itself: from keys[1] they answer keys[2] and
  // keys[0]. -1 means there is none.
  EXPECT_EQ(index.NextKeyTime(keys[1]), keys[2]);
  EXPECT_EQ(index.PrevKeyTime(keys[1]), keys[0]);
  EXPECT_EQ(index.PrevKeyTime(keys[0]), -1);
  // Without a frame rate the step to the next frame is a single millisecond.
  EXPECT_EQ(index.NextFrameTime(500), 501);
  EXPECT_EQ(index.FindKeyTime(keys[1]), keys[2]);

  // A later window that overlaps the tail reuses it and stores nothing twice.
  index.CollectKeyTimes(keys[1], keys[2] + 600, 3000, 200);
  std::vector<int32_t> window(index.KeyTimes, index.KeyTimes + index.KeyTimeCount);
  EXPECT_TRUE(std::is_sorted(window.begin(), window.end()));
  // In a sorted list equal times stand next to each other, so finding no equal neighbours proves
  // that no time is stored twice.
  EXPECT_EQ(std::adjacent_find(window.begin(), window.end()), window.end());
  EXPECT_EQ(window.back(), keys.back());

  // A panel keeps at most 4 times up to the centre and 8 in all.
  QObject panel;
  index.Panel = &panel;
  // With the centre at 2900, nearly the whole clip lies before it, so the limit of 4 applies and
  // not the limit of 8.
  index.CollectKeyTimes(0, 2900, 3000, 200);
  EXPECT_LE(index.KeyTimeCount, 4);
  // The local panel is destroyed before index, so the pointer is cleared while it is still valid.
  // The windows collected after this are also free of the panel's limits.
  index.Panel = nullptr;

  // Before the window's first time the file itself is searched; past the
  // last keyframe nothing follows.
  index.CollectKeyTimes(keys[2], keys[3], 3000, 200);
  // The time asked for is held at 0, because a first keyframe at 0 would otherwise give -1.
  EXPECT_EQ(index.FindKeyTime(keys[0] - 1 < 0 ? 0 : keys[0] - 1), keys[0]);
  EXPECT_EQ(index.SearchKeyTime(keys.back() + 1), -1);
}

TEST(SeekKeyWMV, FilesWithoutVideoDoNotOpen) {
  SMediaSeekKeyWMVClass index;
  EXPECT_FALSE(index.Open(Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100", "-t", "1", "-c:a", "wmav2"}, "wma"))));
  // A failed open leaves the object usable: it can be asked to open another file, and its searches
  // answer -1.
  EXPECT_EQ(index.Opened, 0);
  EXPECT_FALSE(index.Open(QStringLiteral("/nonexistent/file.wmv")));
  EXPECT_EQ(index.PrevKeyTime(100), -1);
  EXPECT_EQ(index.FindKeyTime(100), -1);
}

// Damaged headers and packets go through the prober, the header reader and
// the keyframe index: each answers or fails, never reads out of bounds and
// never hangs (the sanitizers watch the reads).
TEST(WmProberDamage, MutatedFilesAreProbedSafely) {
  const test::Bytes source = test::ReadFileBytes(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5", "-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "1",
       "-c:v", "wmv2", "-g", "3", "-c:a", "wmav2", "-metadata", "title=T"},
      "wmv"));
  ASSERT_GT(source.size(), 2000u);
  test::TempDir dir;
  test::Mutator m(30);
  const test::MutationPlan header{test::AllEdits(), 3, 0, 0};
  const test::MutationPlan packets{test::InPlaceEdits(), 4, 1000, 600};
  int probed = 0;
  // Even rounds damage the file by the header plan, odd rounds by the packet plan.
  for (int i = 0; i < 120; ++i) {
    const test::Bytes damaged = m.Mutate(source, i % 2 ? packets : header);
    // Four names are used in turn, so round 4 writes new content to the path of round 0. A result
    // kept by path alone would show up here.
    const std::string path = dir.path() + "/m" + std::to_string(i % 4) + ".wmv";
    test::WriteFileBytes(path, damaged);
    KsMediaInfo info;
    // Either outcome is right for a damaged file, but the record has to match it: the ASF family
    // on success, 0 on failure.
    if (ProbeWmFile(Q(path), &info, nullptr)) {
      ++probed;
      EXPECT_EQ(info.MediaT, kFamilyAsf);
    } else {
      EXPECT_EQ(info.MediaT, 0);
    }
    SMediaSeekKeyWMVClass index;
    // The index is tried even when the probe failed, as it opens the file by itself. The answers
    // are not checked, only that the calls return.
    if (index.Open(Q(path))) {
      index.CollectKeyTimes(0, 500, 1000, 200);
      index.FindKeyTime(200);
    }
  }
  // If every damaged file were refused, the loop would pass without testing much; at least one
  // must get through.
  EXPECT_GT(probed, 0);
}

// The probe agrees with ffprobe on the file's duration, its streams, the
// picture size and the frame rate; the key index lists every key-flagged
// packet ffprobe reads, on the timeline where the video starts with the
// audio at 0.
TEST(WmOtherWriters, GStreamerFileProbesAndIndexesAsFfprobeReadsIt) {
  // This test does not use the fixture class, so it opens the English texts itself.
  test::OpenShippedEnglish();
  const std::string path = test::WmvMuxedByGStreamer();
  ASSERT_FALSE(path.empty());
  KsMediaInfo info;
  ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
  EXPECT_EQ(info.MediaL, kProberWm);
  EXPECT_EQ(info.MediaE, kSubTypeWmv);
  const auto format =
      test::ParseCompact(test::Ffprobe({"-show_entries", "format=duration", "-of", "compact=p=0"}, path));
  ASSERT_EQ(format.size(), 1u);
  EXPECT_NEAR(double(info.Duration) / 1e6, Num(format[0], "duration"), 0.001);
  const auto rows = test::ParseCompact(test::Ffprobe(
      {"-show_entries", "stream=codec_type,width,height,avg_frame_rate", "-of", "compact=p=0"}, path));
  ASSERT_EQ(info.StreamCount, rows.size());
  EXPECT_EQ(info.VideoStreams, 1u);
  EXPECT_EQ(info.AudioStreams, 1u);
  for (uint32_t i = 0; i < info.StreamCount; ++i) {
    const KsMediaStreamInfo* s = info.Stream(i);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Type, rows[i].at("codec_type") == "video" ? kStreamVideo : kStreamAudio);
    if (s->Type != kStreamVideo) continue;
    EXPECT_EQ(s->Width, int(Num(rows[i], "width")));
    EXPECT_EQ(s->Height, int(Num(rows[i], "height")));
    // No frame time in the header, none that ffprobe averages either.
    EXPECT_EQ(s->Fps1000, int32_t(std::lround(Num(rows[i], "avg_frame_rate") * 1000)));
  }

  std::vector<int32_t> keys = FfprobeKeyTimes(path);
  // The exact count matters further down, where the late window is compared with the keys from the
  // sixth on.
  ASSERT_EQ(keys.size(), 8u);
  ASSERT_EQ(keys[0], 3600000);
  // ffprobe reports the first keyframe at 3600000 ms, one hour, while the index starts the video
  // at 0. Taking the hour off puts both on one timeline.
  for (int32_t& k : keys) k -= 3600000;
  SMediaSeekKeyWMVClass index;
  ASSERT_TRUE(index.Open(Q(path)));
  index.CollectKeyTimes(0, 4000, 8000, 200);
  EXPECT_EQ(std::vector<int32_t>(index.KeyTimes, index.KeyTimes + index.KeyTimeCount), keys);
  EXPECT_EQ(index.FindKeyTime(2500), 3000);
  // Here SearchKeyTime looks forward: 4001 gives 5000. The generic index below answers the same
  // call with the keyframe at or before the time, 4000, so the two are not interchangeable for a
  // caller.
  EXPECT_EQ(index.SearchKeyTime(4001), 5000);

  // The generic index, which the program takes for Windows Media files
  // without an index of their own (as this one), answers on the same
  // timeline.
  SMediaSeekKeyFFMClass generic;
  ASSERT_TRUE(generic.Open(Q(path)));
  generic.CollectKeyTimes(0, 4000, 8000, 200);
  EXPECT_EQ(std::vector<int32_t>(generic.KeyTimes, generic.KeyTimes + generic.KeyTimeCount), keys);
  EXPECT_EQ(generic.NextKeyTime(2500), 3000);
  EXPECT_EQ(generic.PrevKeyTime(2500), 2000);
  EXPECT_EQ(generic.SearchKeyTime(4001), 4000);
  EXPECT_EQ(generic.SearchKeyTime(0), 0);
  // A first window late in the file holds only its own stretch.
  SMediaSeekKeyFFMClass late;
  ASSERT_TRUE(late.Open(Q(path)));
  late.CollectKeyTimes(5000, 6000, 8000, 200);
  // Collection started at 5000, so the five keys before it are absent; keys.begin() + 5 is the
  // first one expected.
  EXPECT_EQ(std::vector<int32_t>(late.KeyTimes, late.KeyTimes + late.KeyTimeCount),
            std::vector<int32_t>(keys.begin() + 5, keys.end()));
}

// Frame times far outside any real rate (1 unit, and the largest a signed
// 64-bit value holds) in the header: the prober and the key index clamp
// what they compute, so the sanitizer build passes.
TEST(WmProberDamage, CraftedFrameTimesAreClamped) {
  const test::Bytes source = test::ReadFileBytes(test::WmvMuxedByGStreamer());
  ASSERT_FALSE(source.empty());
  const test::Bytes extendedId = {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43,
                                  0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A};
  test::TempDir dir;
  for (const uint64_t frameTime : {uint64_t(1), uint64_t(INT64_MAX)}) {
    SCOPED_TRACE(frameTime);
    // Each frame time is patched into a fresh copy, so the rounds do not build on each other.
    test::Bytes b = source;
    int patched = 0;
    for (auto at = b.begin(); (at = std::search(at, b.end(), extendedId.begin(), extendedId.end())) != b.end();
         ++at) {
      // The frame time lies 76 bytes after the start of the identifier and is written low byte
      // first over 8 bytes.
      const size_t field = size_t(at - b.begin()) + 76;
      for (int i = 0; i < 8; ++i) b[field + size_t(i)] = uint8_t(frameTime >> (8 * i));
      ++patched;
    }
    // The identifier must be found twice, or the patch has missed its target and the checks below
    // would run on an unchanged frame time.
    ASSERT_EQ(patched, 2);
    const std::string path = dir.file("crafted.wmv");
    test::WriteFileBytes(path, b);
    KsMediaInfo info;
    ASSERT_TRUE(ProbeWmFile(Q(path), &info, nullptr));
    const KsMediaStreamInfo* video = nullptr;
    for (uint32_t i = 0; i < info.StreamCount; ++i) {
      if (info.Stream(i)->Type == kStreamVideo) video = info.Stream(i);
    }
    ASSERT_TRUE(video);
    // The unit is 100 ns. A frame time of 1 means 10,000,000 frames a second, or 10,000,000,000
    // thousandths, which is more than INT32_MAX and is held there. The largest frame time gives a
    // rate so small that it rounds to 0.
    EXPECT_EQ(video->Fps1000, frameTime == 1 ? INT32_MAX : 0);
    SMediaSeekKeyWMVClass index;
    ASSERT_TRUE(index.Open(Q(path)));
    // The largest frame time is about 9.2e14 ms, which would not fit 32 bits and could come out
    // negative if it were simply cut down.
    EXPECT_GE(index.FrameMs, 0);
    index.CollectKeyTimes(0, 1000, 3000, 200);
    EXPECT_GT(index.KeyTimeCount, 0);
  }
}

}  // namespace
}  // namespace orv
