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
      {"frame-numbered sub", "sub", "{12}{62}HELLO\n", true},
      {"SubViewer sub", "sub", "[INFORMATION]\n[TITLE]x\n", true},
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

  // A picture-subtitle .sub is passed over; a text .vtt is taken.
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

}  // namespace
}  // namespace orv
