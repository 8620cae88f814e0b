// Which sidecar subtitle file the overlay filter draws: the text checks that
// keep files the parser would reject (and so stop playback) away from it, and
// the fixed order in which the files beside a media file are looked for.

#include <gtest/gtest.h>

#include <QString>

#include "platform/dshow/gst/SubtitleOverlay.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

struct TextCase {
  const char* name;
  const char* suffix;
  std::string head;
  bool readable;
};

TEST(SubtitleSidecar, TextIsUsedOnlyWhenItsFormatIsRecognised) {
  const TextCase cases[] = {
      {"srt cue", "srt", "1\n00:00:00,500 --> 00:00:02,500\nHELLO\n", true},
      {"srt with BOM, CRLF and leading blank line", "srt", "\xEF\xBB\xBF\r\n1\r\n00:00:00.500 --> 00:00:02.500\r\nHI\r\n", true},
      {"srt without time line", "srt", "1\nHELLO\n", false},
      {"srt arrow without spaces", "srt", "1\n00:00:00,500-->00:00:02,500\nHELLO\n", false},
      {"srt named upper case", "SRT", "1\n00:00:00,500 --> 00:00:02,500\nHELLO\n", true},
      {"vtt", "vtt", "WEBVTT\n\n00:00.500 --> 00:02.500\nHELLO\n", true},
      {"vtt without signature", "vtt", "00:00.500 --> 00:02.500\nHELLO\n", false},
      {"frame-numbered sub (needs a frame rate)", "sub", "{12}{62}HELLO\n", false},
      {"picture sub (binary)", "sub", std::string("\x00\x00\x01\xBA\x44\x00", 6), false},
      {"NUL inside text", "srt", std::string("1\n00:00:00,500 --> 00:00:02,500\n\0", 33), false},
      {"styled script", "ass", "[Script Info]\nScriptType: v4.00+\n", false},
      {"empty", "srt", "", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsReadableSubtitleText(QByteArray::fromStdString(c.head), QString::fromLatin1(c.suffix)), c.readable);
  }
}

TEST(SubtitleSidecar, TheFirstReadableFileInFixedOrderBesideTheMediaIsChosen) {
  test::TempDir dir;
  const std::string srt = "1\n00:00:00,500 --> 00:00:02,500\nHELLO\n";
  const QString media = QString::fromStdString(dir.write("my.clip.mp4", "not really a movie"));
  // Nothing beside it yet; a missing media file has no sidecar either.
  EXPECT_TRUE(SubtitleSidecarOf(media).isEmpty());
  EXPECT_TRUE(SubtitleSidecarOf(QString::fromStdString(dir.file("gone.mp4"))).isEmpty());
  EXPECT_TRUE(SubtitleSidecarOf(QString()).isEmpty());

  // A .sub is passed over; a text .vtt is taken.
  dir.write("my.clip.sub", std::string("\x00\x00\x01\xBA", 4));
  dir.write("my.clip.vtt", "WEBVTT\n\n00:00.500 --> 00:02.500\nHELLO\n");
  EXPECT_EQ(SubtitleSidecarOf(media), QString::fromStdString(dir.file("my.clip.vtt")));
  // An upper-case .SRT comes before .vtt; the lower-case spelling before it.
  dir.write("my.clip.SRT", srt);
  EXPECT_EQ(SubtitleSidecarOf(media), QString::fromStdString(dir.file("my.clip.SRT")));
  dir.write("my.clip.srt", srt);
  EXPECT_EQ(SubtitleSidecarOf(media), QString::fromStdString(dir.file("my.clip.srt")));
  // Only the last suffix of the media name is replaced.
  EXPECT_TRUE(SubtitleSidecarOf(QString::fromStdString(dir.write("my.mp4", "x"))).isEmpty());
  const QString other = QString::fromStdString(dir.write("other.mkv", "x"));
  dir.write("other.srt.txt", srt);
  EXPECT_TRUE(SubtitleSidecarOf(other).isEmpty());
}

// The cues as the overlay shows them: times of both forms, tags removed,
// lines kept, headers, notes and broken cues skipped, overlapping cues shown
// together.
TEST(SubtitleSidecar, CuesAreReadFromSrtAndVtt) {
  const std::string srt =
      "\xEF\xBB\xBF" "1\r\n00:00:00,500 --> 00:00:02,500\r\n<i>HELLO</i>\r\nthere\r\n\r\n"
      "2\n00:00:02,000 --> 00:00:03,000\nsecond\n\n"
      "3\n00:00:05,000 --> 00:00:04,000\nends before it starts\n\n"
      "4\n00:01:02,5 --> 01:00:00,000\n{\\an8}late\n";
  const std::vector<SubtitleCue> a = ParseSubtitleCues(QByteArray::fromStdString(srt));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].startNs, 500000000);
  EXPECT_EQ(a[0].endNs, 2500000000);
  EXPECT_EQ(a[0].text, QStringLiteral("HELLO\nthere"));
  EXPECT_EQ(a[2].startNs, 62500000000);
  EXPECT_EQ(a[2].endNs, 3600000000000);
  EXPECT_EQ(a[2].text, QStringLiteral("late"));
  struct At {
    int64_t ms;
    const char* shown;
  } const times[] = {{0, ""}, {500, "HELLO\nthere"}, {2200, "HELLO\nthere\nsecond"}, {2500, "second"}, {3000, ""}, {62500, "late"}};
  for (const At& t : times) EXPECT_EQ(SubtitleTextAt(a, t.ms * 1000000), QString::fromUtf8(t.shown)) << t.ms;

  const std::string vtt =
      "WEBVTT - a title\n\nNOTE a remark\n\nintro\n00:01.000 --> 00:02.000 align:start\nHi &amp; bye\n\n"
      "00:00:03.000 --> 00:00:04.000\n<v Ann>Ann speaks\n";
  const std::vector<SubtitleCue> b = ParseSubtitleCues(QByteArray::fromStdString(vtt));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].startNs, 1000000000);
  EXPECT_EQ(b[0].endNs, 2000000000);
  EXPECT_EQ(b[1].text, QStringLiteral("Ann speaks"));
  // Latin-1 text stays readable.
  const std::vector<SubtitleCue> c = ParseSubtitleCues(QByteArray("1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9\n"));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].text, QString::fromUtf8("caf\xC3\xA9"));
}

}  // namespace
}  // namespace orv
