// Timing of copied clips: sources with variable frame rates, joins of several
// cuts into a transport stream, Matroska sources that state no stream
// durations, and the blocking strategy of FLAC frames. The outputs are
// compared with what ffprobe reads from them and from the sources, and the
// muxers must not have refused a single packet.

#include "container/ffmpeg/FFMpegFmt.h"

#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Collects what libavformat says while a job runs, whatever the log level the
// engine set: a muxer that refuses a packet says so only there.
class LibraryLog {
 public:
  LibraryLog() {
    Lines().clear();
    av_log_set_callback(&LibraryLog::Collect);
  }
  ~LibraryLog() { av_log_set_callback(av_log_default_callback); }
  // The lines that contain the text.
  static int Count(const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    int n = 0;
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static void Collect(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().emplace_back(text);
  }
};

struct Output {
  const char* ext;
  int32_t kind;
  int32_t subKind;
};

struct Job {
  Output output;
  QStringList log;
  std::string Text() const { return log.join(QLatin1Char('\n')).toStdString(); }
};

// Copies the clips (one cut each) into out.
bool Copy(const std::vector<std::string>& clips, const std::string& out, std::vector<FfmCutInfo>* cuts, Job* job) {
  SFFMpegFmtClass engine;
  engine.ContainerKind = job->output.kind;
  engine.ContainerSubKind = job->output.subKind;
  engine.MessageHandler = [job](const char16_t* t) { job->log.append(QString::fromUtf16(t)); };
  // The clips of the run are announced before the first, as the producer does.
  for (const std::string& clip : clips) engine.JoinSources.push_back(Q(clip));
  for (size_t i = 0; i < clips.size(); ++i) {
    if (!engine.Convert(Q(clips[i]), Q(out), i == 0 ? 1 : 0, cuts ? &(*cuts)[i] : nullptr)) {
      engine.Finish();
      return false;
    }
  }
  return engine.Finish() == 1;
}

constexpr double kNoDts = -1e9;

struct Packet {
  double pts = -1;
  double dts = -1;
  double duration = 0;
  bool key = false;
};

// The packets of one stream ("v:0", "a:0") in file order, times in seconds.
std::vector<Packet> Packets(const std::string& path, const char* stream) {
  const std::string text = test::Ffprobe({"-v", "error", "-select_streams", stream, "-show_entries",
                                          "packet=pts_time,dts_time,duration_time,flags", "-of", "csv=p=0"},
                                         path);
  std::vector<Packet> packets;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 4) continue;
    Packet p;
    p.pts = f[0].toDouble();
    p.dts = f[1] == QLatin1String("N/A") ? kNoDts : f[1].toDouble();
    p.duration = f[2].toDouble();
    p.key = f[3].startsWith(QLatin1Char('K'));
    packets.push_back(p);
  }
  return packets;
}

// How many decode times do not rise above the one before (Matroska stores
// none for the first pictures of a stream with B-frames).
int FallingDts(const std::vector<Packet>& packets) {
  int n = 0;
  double last = kNoDts;
  for (const Packet& p : packets) {
    if (p.dts == kNoDts) continue;
    if (last != kNoDts && p.dts <= last) ++n;
    last = p.dts;
  }
  return n;
}

double Start(const std::vector<Packet>& packets);
double End(const std::vector<Packet>& packets);

// From the first packet's presentation time to the end of the last one.
double Span(const std::vector<Packet>& packets) { return End(packets) - Start(packets); }

double Start(const std::vector<Packet>& packets) {
  double first = packets.empty() ? 0 : packets.front().pts;
  for (const Packet& p : packets) first = std::min(first, p.pts);
  return first;
}

double End(const std::vector<Packet>& packets) {
  double end = packets.empty() ? 0 : packets.front().pts;
  for (const Packet& p : packets) end = std::max(end, p.pts + p.duration);
  return end;
}

// Pictures of the source shown in [fromMs, toMs).
int PicturesIn(const std::vector<Packet>& source, int fromMs, int toMs) {
  int n = 0;
  for (const Packet& p : source) {
    const double ms = p.pts * 1000.0;
    if (ms >= fromMs - 0.5 && ms < toMs - 0.5) ++n;
  }
  return n;
}

// A picture lasts 40 ms in the sources below; a cut may end up to one
// picture (or an AAC frame) off the asked end.
constexpr double kOnePicture = 0.041;

// Four seconds of 25 fps H.264 with B-frames and AAC in MP4; with `dropped`
// every fifth picture is dropped with its time kept, so that the pictures
// last 40 or 80 ms.
std::string Mp4Source(bool dropped) {
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=25", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=4"};
  if (dropped) args.insert(args.end(), {"-vf", "select='not(eq(mod(n\\,5)\\,3))'", "-vsync", "vfr"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "fast", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-c:a",
                           "aac", "-b:a", "64k"});
  return test::MakeFixture(args, "mp4");
}

TEST(VariableFrameRate, CutKeepsEveryPictureInRisingOrderToTheEndOfTheRange) {
  const Output outputs[] = {{"mkv", 9, 6}, {"ts", 4, 3}, {"mp4", 5, 8}};
  test::TempDir dir;
  for (const bool dropped : {false, true}) {
    const std::string src = Mp4Source(dropped);
    ASSERT_FALSE(src.empty());
    const std::vector<Packet> source = Packets(src, "v:0");
    ASSERT_EQ(source.size(), dropped ? 80u : 100u);
    // The range ends on the first keyframe from 3 s on (exclusive), as a clip
    // marked on the keyframes does.
    int endMs = 0;
    for (const Packet& p : source)
      if (p.key && p.pts >= 3.0 && (endMs == 0 || p.pts * 1000 < endMs)) endMs = static_cast<int>(p.pts * 1000 + 0.5);
    ASSERT_GT(endMs, 0);
    for (const Output& o : outputs) {
      for (const int startMs : {0, 1000}) {
        SCOPED_TRACE(std::string(dropped ? "variable " : "constant ") + o.ext + " from " + std::to_string(startMs));
        const std::string out = dir.file("cut" + std::to_string(startMs) + "." + o.ext);
        std::vector<FfmCutInfo> cuts(1);
        cuts[0].StartMs = startMs;
        cuts[0].EndMs = endMs;
        Job job{o, {}};
        LibraryLog library;
        ASSERT_TRUE(Copy({src}, out, &cuts, &job)) << job.Text();
        EXPECT_EQ(LibraryLog::Count("monoton"), 0);
        EXPECT_EQ(test::DecodeErrors(out), "");
        const std::vector<Packet> video = Packets(out, "v:0");
        EXPECT_EQ(FallingDts(video), 0);
        EXPECT_EQ(static_cast<int>(video.size()), PicturesIn(source, cuts[0].AdjustedStartMs, endMs));
        EXPECT_NEAR(Span(video), (endMs - cuts[0].AdjustedStartMs) / 1000.0, kOnePicture);
        const std::vector<Packet> audio = Packets(out, "a:0");
        EXPECT_EQ(FallingDts(audio), 0);
      }
    }
  }
}

// One AAC frame of 1024 samples at 48 kHz.
constexpr double kOneAacFrame = 1024.0 / 48000.0 + 0.0005;

TEST(TransportStreamJoin, ThreeCutsKeepRisingAudioAndTheirFullLength) {
  struct Shape {
    const char* name;
    std::vector<std::string> x264;  // key placement
    int seconds;
    int ranges[3][2];
    size_t minPictures;
    double audioTolerance;
  };
  const Shape shapes[] = {
      // A key every second, so that every cut starts on one and ends on the
      // next: the clips join picture to picture.
      {"key every second",
       {"-bf", "2", "-x264-params", "keyint=25:min-keyint=25:scenecut=0"},
       10,
       {{1000, 4000}, {5000, 8000}, {2000, 5000}},
       225,
       kOnePicture},
      // The encoder's defaults on a short file: the only key is at 0. Each
      // clip loses its last pictures (decoded after a picture past its end)
      // while its sound runs to the end, so every later clip's first sound
      // would lie under the sound before it.
      // Each clip's sound keeps the frame that starts before its end, so may
      // run up to one frame past it.
      {"only key at 0", {}, 4, {{0, 3000}, {0, 3000}, {0, 3000}}, 222, 3 * kOneAacFrame},
  };
  test::TempDir dir;
  for (const Shape& shape : shapes) {
    std::vector<std::string> args{"-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=duration=" + std::to_string(shape.seconds) + ":size=96x64:rate=25",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(shape.seconds),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "fast"};
    args.insert(args.end(), shape.x264.begin(), shape.x264.end());
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"});
    const std::string src = test::MakeFixture(args, "mp4");
    ASSERT_FALSE(src.empty());
    for (const Output& o : {Output{"ts", 4, 3}, Output{"m2ts", 4, 4}, Output{"mkv", 9, 6}, Output{"mp4", 5, 8}}) {
      SCOPED_TRACE(std::string(shape.name) + " into " + o.ext);
      std::vector<FfmCutInfo> cuts(3);
      for (int i = 0; i < 3; ++i) {
        cuts[i].StartMs = shape.ranges[i][0];
        cuts[i].EndMs = shape.ranges[i][1];
        cuts[i].TotalMs = shape.seconds * 1000;
      }
      const std::string out = dir.file(std::string("joined") + std::to_string(&shape - shapes) + "." + o.ext);
      Job job{o, {}};
      LibraryLog library;
      ASSERT_TRUE(Copy({src, src, src}, out, &cuts, &job)) << job.Text();
      EXPECT_EQ(LibraryLog::Count("monoton"), 0);
      EXPECT_EQ(test::DecodeErrors(out), "");
      for (const FfmCutInfo& cut : cuts) EXPECT_EQ(cut.AdjustedEndMs - cut.AdjustedStartMs, 3000);
      const std::vector<Packet> video = Packets(out, "v:0");
      const std::vector<Packet> audio = Packets(out, "a:0");
      EXPECT_GE(video.size(), shape.minPictures);
      EXPECT_LE(video.size(), 225u);
      EXPECT_EQ(FallingDts(video), 0);
      EXPECT_EQ(FallingDts(audio), 0);
      // Every clip lasts its 3 s, also one that lost its last pictures: the
      // later clips start on their keys at 3 and 6 s, and only the last
      // clip's lost pictures shorten the pictures' span (into MP4 the last
      // clip stores them, with a picture past its end that the file's edit
      // hides).
      const double first = Start(video);
      for (const double at : {3.0, 6.0}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(std::count_if(video.begin(), video.end(),
                                [&](const Packet& p) { return p.key && std::abs(p.pts - first - at) < 0.002; }),
                  1);
      }
      EXPECT_LE(Span(video), 9.0 + kOnePicture);
      EXPECT_GE(Span(video), 9.0 - 3 * 0.04 - 0.002);
      EXPECT_NEAR(Span(audio), 9.0, shape.audioTolerance);
      // The clips' sound follows on without overlap and without a gap of a
      // frame or more: its frames (1024 samples each; Matroska rounds the
      // stored durations to milliseconds) fill the span.
      EXPECT_NEAR(Span(audio), audio.size() * 1024 / 48000.0, kOneAacFrame);
    }
  }
}

// The engine's own reading of a Matroska file whose streams state no length:
// each stream ends where its packets end, not where the subtitle cue does.
TEST(UntaggedMatroska, StreamsEndWithTheirOwnPackets) {
  const std::string av = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25", "-f",
                                            "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v",
                                            "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p",
                                            "-c:a", "aac", "-b:a", "64k"},
                                           "mp4");
  ASSERT_FALSE(av.empty());
  const std::string cueText = "1\n00:00:00,000 --> 00:00:08,000\nThe cue outlasts the picture\n\n";
  const std::string cue = test::MakeByteFixture(std::vector<unsigned char>(cueText.begin(), cueText.end()), "srt");
  const std::string src = test::MakeToolFixture(
      "mkvmerge", {"-q", "--disable-track-statistics-tags", av, cue, "-o"}, "mkv");
  ASSERT_FALSE(src.empty());
  // The file states nothing per stream, only the segment's 8 s.
  const std::string tags = test::Ffprobe({"-v", "error", "-show_entries", "stream_tags=DURATION", "-of", "csv=p=0"}, src);
  ASSERT_EQ(Q(tags).trimmed().toStdString(), "");

  SFFMpegFmtClass info;
  ASSERT_NE(info.OpenInfo(Q(src), 1, nullptr), nullptr);
  EXPECT_NEAR(info.VideoDurationUs / 1e6, 2.0, 0.05);
  EXPECT_NEAR(info.AudioDurationUs / 1e6, 2.0, 0.05);
  EXPECT_NEAR(info.DurationUs / 1e6, 8.0, 0.05);
  info.CloseAll();

  const int32_t totalMs = 8000;
  const Output outputs[] = {{"avi", 1, 0}, {"mp4", 5, 8}, {"ts", 4, 3}, {"mkv", 9, 6}};
  test::TempDir dir;
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.ext);
    const std::string out = dir.file(std::string("whole.") + o.ext);
    std::vector<FfmCutInfo> cuts(1);
    cuts[0].EndMs = totalMs;
    cuts[0].TotalMs = totalMs;
    Job job{o, {}};
    ASSERT_TRUE(Copy({src}, out, &cuts, &job)) << job.Text();
    for (const QString& line : job.log) EXPECT_FALSE(line.startsWith(QLatin1String("Failed"))) << line.toStdString();
    EXPECT_EQ(test::DecodeErrors(out), "");
    EXPECT_EQ(Packets(out, "v:0").size(), 50u);
    // The sound runs to its own end, 2 s after the picture's start. (AVI
    // times its sound by the samples written, so there the first sound
    // packets, which this source laces into one block ahead of the first
    // picture, would count as well; they are a matter of the cut start.)
    if (std::string(o.ext) != "avi") {
      EXPECT_NEAR(End(Packets(out, "a:0")) - Start(Packets(out, "v:0")), 2.0, 0.05);
    }
  }
}

// Measuring the unstated stream ends reads only the file's tail, once: a
// stream whose packets all lie before it (the early cue) stays unmeasured
// instead of widening the reading back to the file start, and a file without
// a segment duration is not read whole.
TEST(UntaggedMatroska, StreamEndsAreMeasuredFromTheTailOnly) {
  const std::string av = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=20:size=96x64:rate=25", "-f",
                                            "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20",
                                            "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt",
                                            "yuv420p", "-c:a", "aac", "-b:a", "64k"},
                                           "mp4");
  ASSERT_FALSE(av.empty());
  const std::string cueText = "1\n00:00:00,000 --> 00:00:01,000\nOnly at the start\n\n";
  const std::string cue = test::MakeByteFixture(std::vector<unsigned char>(cueText.begin(), cueText.end()), "srt");
  const std::string earlyCue = test::MakeToolFixture(
      "mkvmerge", {"-q", "--disable-track-statistics-tags", av, cue, "-o"}, "mkv");
  ASSERT_FALSE(earlyCue.empty());
  // Written to a pipe, the muxer cannot go back for the segment duration.
  const std::string unsized = test::MakeToolFixture(
      "sh", {"-c", "ffmpeg -nostdin -loglevel error -i \"$1\" -c copy -f matroska - > \"$2\"", "sh", av}, "mkv");
  ASSERT_FALSE(unsized.empty());
  ASSERT_EQ(Q(test::Ffprobe({"-v", "error", "-show_entries", "stream_tags=DURATION", "-of", "csv=p=0"}, unsized))
                .trimmed()
                .toStdString(),
            "");

  const size_t allPackets = Packets(av, "v:0").size() + Packets(av, "a:0").size();
  ASSERT_GT(allPackets, 1000u);
  for (const std::string& src : {earlyCue, unsized}) {
    SCOPED_TRACE(src);
    SFFMpegFmtClass info;
    info.MeasureTailBytes = 128 * 1024;
    AVFormatContext* in = info.OpenInfo(Q(src), 1, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_GT(info.MeasuredPackets, 0);
    // The tail is about a third of the file's 350 KB.
    EXPECT_LT(info.MeasuredPackets, static_cast<int64_t>(allPackets / 2));
    EXPECT_NEAR(info.VideoDurationUs / 1e6, 20.0, 0.1);
    EXPECT_NEAR(info.AudioDurationUs / 1e6, 20.0, 0.1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
      if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        EXPECT_LE(in->streams[i]->duration, 0);
      }
    }
  }
}

// A file whose data stops long before the segment's stated duration keeps
// that duration as its promise, so a whole copy of it fails as missing data
// (the cue file of StreamsEndWithTheirOwnPackets, whose cue reaches the
// stated end, copies whole).
TEST(UntaggedMatroska, TruncatedFileFailsAsMissingData) {
  const std::string av = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=20:size=96x64:rate=25", "-f",
                                            "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20",
                                            "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt",
                                            "yuv420p", "-c:a", "aac", "-b:a", "64k"},
                                           "mp4");
  ASSERT_FALSE(av.empty());
  const std::string whole =
      test::MakeToolFixture("mkvmerge", {"-q", "--disable-track-statistics-tags", av, "-o"}, "mkv");
  ASSERT_FALSE(whole.empty());
  std::ifstream f(whole, std::ios::binary | std::ios::ate);
  const long long size = static_cast<long long>(f.tellg());
  ASSERT_GT(size, 0);
  // Cut the file at 40 %: its data stops at about 8 s of the stated 20 s.
  const std::string cut = test::MakeToolFixture(
      "sh", {"-c", "head -c " + std::to_string(size * 2 / 5) + " \"$1\" > \"$2\"", "sh", whole}, "mkv");
  ASSERT_FALSE(cut.empty());

  test::TempDir dir;
  std::vector<FfmCutInfo> cuts(1);
  cuts[0].EndMs = 20000;
  cuts[0].TotalMs = 20000;
  Job job{{"mkv", 9, 6}, {}};
  EXPECT_FALSE(Copy({cut}, dir.file("cut.mkv"), &cuts, &job)) << job.Text();
  EXPECT_TRUE(job.Text().find("Failed : Data is missing") != std::string::npos) << job.Text();

  // The whole file still copies, its streams ending at 20 s.
  std::vector<FfmCutInfo> all(1);
  all[0].EndMs = 20000;
  all[0].TotalMs = 20000;
  Job ok{{"mkv", 9, 6}, {}};
  EXPECT_TRUE(Copy({whole}, dir.file("whole.mkv"), &all, &ok)) << ok.Text();
}

// The first two bytes of every frame of a .flac file, read at the positions
// ffprobe gives for its packets.
std::vector<std::string> FlacFrameStarts(const std::string& path) {
  const std::string text = test::Ffprobe({"-v", "error", "-show_entries", "packet=pos", "-of", "csv=p=0"}, path);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> starts;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const long long pos = line.trimmed().toLongLong();
    if (pos < 0 || static_cast<size_t>(pos) + 2 > bytes.size()) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X %02X", static_cast<unsigned char>(bytes[pos]),
                  static_cast<unsigned char>(bytes[pos + 1]));
    starts.emplace_back(hex);
  }
  return starts;
}

TEST(FlacBlocking, SingleClipsKeepFixedBlocksAJoinCountsSamples) {
  // The encoder writes fixed blocks of 4608 samples: frame numbers, FF F8.
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "flac"}, "flac");
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> in = FlacFrameStarts(src);
  ASSERT_EQ(in.size(), 29u);
  for (const std::string& s : in) ASSERT_EQ(s, "FF F8");
  test::TempDir dir;
  // A join of a clip that ends on the source's short last block with another
  // clip needs sample numbers: frame numbers cannot place a short block in
  // the middle of a stream.
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> clips;  // start, end; end 0 = the whole file
    const char* header;
  };
  const Case cases[] = {
      {"whole", {{0, 0}}, "FF F8"},
      {"cut", {{700, 2300}}, "FF F8"},
      {"join", {{1500, 3000}, {0, 1000}}, "FF F9"},
      // Every block of these two clips is full: the STREAMINFO must still
      // not announce fixed blocks (minimum = maximum).
      {"join of full blocks", {{700, 1500}, {1800, 2600}}, "FF F9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FfmCutInfo> cuts(c.clips.size());
    bool whole = false;
    for (size_t i = 0; i < c.clips.size(); ++i) {
      cuts[i].StartMs = c.clips[i].first;
      cuts[i].EndMs = c.clips[i].second;
      cuts[i].TotalMs = 3000;
      whole = c.clips[i].second == 0;
    }
    const std::string out = dir.file(std::string(c.name) + ".flac");
    Job job{{"flac", 14, 0}, {}};
    ASSERT_TRUE(Copy(std::vector<std::string>(c.clips.size(), src), out, whole ? nullptr : &cuts, &job)) << job.Text();
    const std::vector<std::string> starts = FlacFrameStarts(out);
    ASSERT_FALSE(starts.empty());
    for (const std::string& s : starts) EXPECT_EQ(s, c.header);
    // STREAMINFO follows "fLaC" and its 4-byte block header: minimum and
    // maximum block size, 16 bits each.
    std::ifstream file(out, std::ios::binary);
    unsigned char head[12] = {};
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(head), sizeof head));
    const int minBlock = (head[8] << 8) | head[9];
    const int maxBlock = (head[10] << 8) | head[11];
    EXPECT_EQ(maxBlock, 4608);
    if (std::string(c.header) == "FF F9") {
      EXPECT_LT(minBlock, maxBlock);
    } else {
      EXPECT_EQ(minBlock, maxBlock);
    }
    std::string said;
    EXPECT_EQ(test::RunProgram({"flac", "-t", "-s", out}, &said, true), 0) << said;
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

}  // namespace
}  // namespace orv
