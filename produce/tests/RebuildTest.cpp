// Rebuilding damaged files through the stream-copy engine, and the timestamp
// test of MPEG program streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "produce/PdceRebuild.h"
#include "produce/WorkRoot.h"
#include "project/ClipList.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// A program stream of MPEG-2 video and MP2, 3 s: with noise it is about
// 2 MB, so that the sampling of the timestamp test reaches every part of it.
std::string ProgramStream() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=3", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=3", "-vf",
                            "noise=alls=60:allf=t+u:all_seed=7", "-c:v", "mpeg2video", "-q:v", "2", "-g", "12", "-c:a",
                            "mp2", "-f", "mpeg"},
                           "mpg");
}

// A program stream whose timestamps start again in the middle: the same
// recording twice in one file.
std::string BrokenProgramStream() {
  std::vector<unsigned char> bytes = ReadAll(ProgramStream());
  const std::vector<unsigned char> copy = bytes;
  bytes.insert(bytes.end(), copy.begin(), copy.end());
  return test::MakeByteFixture(bytes, "mpg");
}

// A transport stream with a quarter of its bytes missing from the middle.
std::string TruncatedTransportStream() {
  std::vector<unsigned char> bytes = ReadAll(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "12",
       "-pix_fmt", "yuv420p", "-c:a", "mp2"},
      "ts"));
  const size_t from = bytes.size() / 3;
  const size_t to = from + bytes.size() / 4 + 77;  // not on a packet boundary
  bytes.erase(bytes.begin() + from, bytes.begin() + to);
  return test::MakeByteFixture(bytes, "ts");
}

// Last packet time (pts, else dts) per stream kind, in seconds, and the
// packet count, as ffprobe reads the file.
struct ProbeEnd {
  double lastVideo = -1;
  double lastAudio = -1;
  int packets = 0;
};

ProbeEnd ReadToEnd(const std::string& path) {
  ProbeEnd end;
  const std::string text = test::Ffprobe(
      {"-v", "error", "-show_entries", "packet=codec_type,pts_time,dts_time", "-of", "csv=p=0"}, path);
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 3) continue;
    bool ok = false;
    double t = f[1].toDouble(&ok);
    if (!ok) t = f[2].toDouble(&ok);
    ++end.packets;
    if (!ok) continue;
    if (f[0] == QLatin1String("video")) end.lastVideo = std::max(end.lastVideo, t);
    if (f[0] == QLatin1String("audio")) end.lastAudio = std::max(end.lastAudio, t);
  }
  return end;
}

struct RebuildRun {
  std::vector<QString> logs;
  std::vector<int> progress;
  HRESULT result = E_FAIL;
};

RebuildRun Rebuild(const std::string& source, const std::string& destination, bool stopFirst = false) {
  test::UseEnglishLanguage();
  RebuildRun run;
  SPdceReconstructFfm producer;
  producer.SourcePath = Q(source);
  producer.DestinationPath = Q(destination);
  producer.LogSink = [&run](const QString& line) { run.logs.push_back(line); };
  producer.ProgressSink = [&run](int permille) { run.progress.push_back(permille); };
  if (stopFirst) producer.Stop();
  run.result = producer.Run();
  return run;
}

TEST(Reconstruction, TransportStreamWithAMissingMiddleIsReadToItsEnd) {
  const std::string src = TruncatedTransportStream();
  ASSERT_FALSE(src.empty());
  const ProbeEnd before = ReadToEnd(src);
  test::TempDir dir;
  const std::string out = dir.file("rebuilt.ts");
  const RebuildRun run = Rebuild(src, out);
  ASSERT_EQ(run.result, S_OK);
  EXPECT_EQ(run.logs.back(), test::Lang("Base", "Completed"));
  EXPECT_EQ(run.progress.front(), 0);
  EXPECT_EQ(run.progress.back(), 1000);
  const ProbeEnd after = ReadToEnd(out);
  // Everything behind the gap is there: the rebuilt file ends where the
  // damaged one did.
  EXPECT_GT(after.packets, before.packets * 9 / 10);
  EXPECT_NEAR(after.lastVideo - after.lastAudio, before.lastVideo - before.lastAudio, 0.2);
  EXPECT_GT(after.lastVideo, 2.5);
}

// The packets of one stream of a file as ffprobe reads them: byte position
// (-1 for the later frames of one PES packet) and presentation time, in file
// order.
struct StreamPacket {
  int64_t pos = -1;
  double time = 0;
};
std::vector<StreamPacket> Packets(const std::string& path, const char* stream) {
  std::vector<StreamPacket> packets;
  const std::string text = test::Ffprobe(
      {"-v", "error", "-select_streams", stream, "-show_entries", "packet=pos,pts_time", "-of", "csv=p=0"}, path);
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 2) continue;
    bool known = false;
    const int64_t pos = f[1].toLongLong(&known);
    packets.push_back({known ? pos : -1, f[0].toDouble()});
  }
  return packets;
}

double FileStartTime(const std::string& path) {
  return Q(test::Ffprobe({"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0"}, path))
      .trimmed()
      .toDouble();
}

// A transport stream cut off inside the last PES packet of a stream (the
// file ends in it, or one of its packets is lost) is rebuilt without what is
// damaged of it: the whole last picture of the video, the frames of the audio
// from the cut on. The log names each stream's loss; a whole file loses
// nothing.
TEST(Reconstruction, TransportStreamLeavesOutCutOffStreamEnds) {
  const std::string made = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g",
       "25", "-pix_fmt", "yuv420p", "-c:a", "aac"},
      "ts");
  ASSERT_FALSE(made.empty());
  const std::vector<unsigned char> whole = ReadAll(made);
  const std::vector<StreamPacket> video = Packets(made, "v:0");
  const std::vector<StreamPacket> audio = Packets(made, "a:0");
  ASSERT_GE(video.size(), 3u);
  const int64_t lastPicture = video.back().pos;
  int64_t lastAudioPes = -1;
  size_t framesInLastAudioPes = 0;
  for (const StreamPacket& p : audio) {
    if (p.pos >= 0) {
      lastAudioPes = p.pos;
      framesInLastAudioPes = 0;
    }
    ++framesInLastAudioPes;
  }
  ASSERT_LT(static_cast<size_t>(lastPicture + 188 * 6), whole.size()) << "the last picture spans several packets";
  ASSERT_GT(lastAudioPes, lastPicture + 188 * 6) << "the audio ends after the cuts inside the last picture";
  ASSERT_GE(framesInLastAudioPes, 4u) << "the last audio PES packet holds several frames";
  ASSERT_LT(static_cast<size_t>(lastAudioPes + 188 * 4), whole.size());

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    size_t videoLost;  // damaged pictures left out
    size_t audioLost;  // damaged audio frames left out
  };
  std::vector<unsigned char> endsInPicture(whole.begin(), whole.begin() + lastPicture + 188 * 4 + 100);
  // The file ends so early in a packet that the packet's stream cannot be
  // read from it: a stream whose last PES packet states no length (the
  // video) may have gone on in it.
  std::vector<unsigned char> endsOneByteIn(whole.begin(), whole.begin() + lastPicture + 188 * 4 + 1);
  std::vector<unsigned char> endsTwoBytesIn(whole.begin(), whole.begin() + lastPicture + 188 * 4 + 2);
  std::vector<unsigned char> pictureLost = whole;
  pictureLost.erase(pictureLost.begin() + lastPicture + 188 * 2, pictureLost.begin() + lastPicture + 188 * 3);
  // Three whole packets of the last audio PES packet and 50 bytes of the
  // fourth: the demuxer hands on two whole frames and a third cut short.
  std::vector<unsigned char> endsInAudio(whole.begin(), whole.begin() + lastAudioPes + 188 * 3 + 50);
  const std::vector<Case> cases = {
      {"whole", whole, 0, 0},
      {"file ends inside the last picture", endsInPicture, 1, 0},
      {"file ends 1 byte into a packet of the last picture", endsOneByteIn, 1, 0},
      {"file ends 2 bytes into a packet of the last picture", endsTwoBytesIn, 1, 0},
      {"a packet of the last picture is lost", pictureLost, 1, 0},
      {"file ends inside the last audio frames", endsInAudio, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string src = test::MakeByteFixture(c.bytes, "ts");
    const std::vector<StreamPacket> videoBefore = Packets(src, "v:0");
    const std::vector<StreamPacket> audioBefore = Packets(src, "a:0");
    ASSERT_EQ(videoBefore.size(), video.size());  // the demuxer hands a broken picture on
    test::TempDir dir;
    const std::string out = dir.file("rebuilt.ts");
    const RebuildRun run = Rebuild(src, out);
    ASSERT_EQ(run.result, S_OK);
    EXPECT_EQ(run.logs.back(), test::Lang("Base", "Completed"));
    QStringList log;
    for (const QString& line : run.logs) log << line;
    const QString logText = log.join('\n');
    const std::vector<StreamPacket> videoAfter = Packets(out, "v:0");
    const std::vector<StreamPacket> audioAfter = Packets(out, "a:0");
    ASSERT_FALSE(videoAfter.empty());
    ASSERT_FALSE(audioAfter.empty());
    // The copy holds the whole file: the sound before the first picture too.
    ASSERT_LT(audioBefore.front().time, videoBefore.front().time);
    EXPECT_EQ(videoAfter.size(), videoBefore.size() - c.videoLost);
    EXPECT_EQ(audioAfter.size(), audioBefore.size() - c.audioLost);
    // What is kept of the damaged stream ends where the damage starts.
    const std::vector<StreamPacket>& lossy = c.audioLost ? audioBefore : videoBefore;
    const std::vector<StreamPacket>& kept = c.audioLost ? audioAfter : videoAfter;
    const size_t lost = c.audioLost ? c.audioLost : c.videoLost;
    const size_t keptFrom = 0;
    EXPECT_NEAR(kept.back().time - kept.front().time,
                lossy[lossy.size() - 1 - lost].time - lossy[keptFrom].time, 0.002);
    // The log names the damaged packet, at its time on the file's timeline
    // (as the player shows it), and counts what each stream kept.
    const QString at = QString::number(lossy[lossy.size() - lost].time - FileStartTime(src), 'f', 3);
    const QString videoTally =
        c.videoLost ? QStringLiteral("video: %1 of %2 pictures kept (the damaged last picture left out)")
                          .arg(videoAfter.size())
                          .arg(videoBefore.size())
                    : QStringLiteral("video: all %1 pictures kept").arg(videoAfter.size());
    QString audioTally = audioAfter.size() == audioBefore.size()
                             ? QStringLiteral("audio: all %1 packets kept").arg(audioAfter.size())
                             : QStringLiteral("audio: %1 of %2 packets kept").arg(audioAfter.size()).arg(audioBefore.size());
    if (c.audioLost) audioTally += QStringLiteral(" (the damaged last packet left out)");
    EXPECT_TRUE(logText.contains(
        QStringLiteral("Rebuilt : 2 stream(s) copied into a new file:\n   %1;\n   %2.").arg(videoTally, audioTally)))
        << logText.toStdString();
    if (c.videoLost) {
      EXPECT_TRUE(log.contains(QStringLiteral("Damaged : the last video picture (at %1 s) is cut off; it is left out.").arg(at)))
          << logText.toStdString();
    }
    if (c.audioLost) {
      EXPECT_TRUE(log.contains(QStringLiteral("Damaged : the last audio packet (at %1 s) is cut off; it is left out.").arg(at)))
          << logText.toStdString();
    }
    EXPECT_EQ(logText.count(QStringLiteral("Damaged")), c.videoLost || c.audioLost ? 1 : 0) << logText.toStdString();
  }
}

// A FLAC file of fixed block sizes is rebuilt with fixed blocks: every frame
// carries its frame number (FF F8), as in the source.
TEST(Reconstruction, FixedBlockFlacKeepsItsBlockingStrategy) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "flac"}, "flac");
  ASSERT_FALSE(src.empty());
  const auto frameStarts = [](const std::string& path) {
    const std::string text = test::Ffprobe({"-v", "error", "-show_entries", "packet=pos", "-of", "csv=p=0"}, path);
    const std::vector<unsigned char> bytes = ReadAll(path);
    std::vector<std::string> starts;
    for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const long long pos = line.trimmed().toLongLong();
      if (pos < 0 || static_cast<size_t>(pos) + 2 > bytes.size()) continue;
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X %02X", bytes[size_t(pos)], bytes[size_t(pos) + 1]);
      starts.emplace_back(hex);
    }
    return starts;
  };
  const std::vector<std::string> in = frameStarts(src);
  ASSERT_EQ(in.size(), 29u);
  ASSERT_EQ(in.front(), "FF F8");
  test::TempDir dir;
  const std::string out = dir.file("rebuilt.flac");
  const RebuildRun run = Rebuild(src, out);
  ASSERT_EQ(run.result, S_OK);
  EXPECT_EQ(frameStarts(out), in);
  EXPECT_EQ(test::DecodeErrors(out), "");
}

// The start of a real stream whose only picture is cut off: nothing can be
// kept, so the rebuild fails and says so, and writes no file.
TEST(Reconstruction, AFileOfWhichNothingCanBeKeptFailsTheRebuild) {
  const std::string made = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g",
       "25", "-pix_fmt", "yuv420p", "-c:a", "aac"},
      "ts");
  ASSERT_FALSE(made.empty());
  const std::vector<unsigned char> whole = ReadAll(made);
  const std::vector<StreamPacket> video = Packets(made, "v:0");
  ASSERT_GE(video.size(), 2u);
  ASSERT_GT(video[1].pos, 8000) << "the first picture reaches past the first 8,000 bytes";
  const std::string src =
      test::MakeByteFixture(std::vector<unsigned char>(whole.begin(), whole.begin() + 8000), "ts");
  ASSERT_EQ(Packets(src, "v:0").size(), 1u);
  test::TempDir dir;
  const std::string out = dir.write("rebuilt.ts", "the user's own file");
  const RebuildRun run = Rebuild(src, out);
  EXPECT_EQ(run.result, E_FAIL);
  EXPECT_EQ(run.logs.back(), test::Lang("Base", "Failure"));
  const auto nothing = std::find_if(run.logs.begin(), run.logs.end(), [](const QString& line) {
    return line.startsWith(test::Lang("Base", "Failure") + QStringLiteral(" : Nothing could be recovered"));
  });
  ASSERT_NE(nothing, run.logs.end());
  EXPECT_TRUE(nothing->contains(QStringLiteral("video: 0 of 1 pictures kept"))) << nothing->toStdString();
  EXPECT_EQ(test::ReadFileText(out), "the user's own file");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

// A transport stream of one H.264 picture whose first start code is damaged
// (as a bit flip in the repaired file left it): the demuxer hands the picture
// on with the remains of its delimiter in front of its first start code.
std::string PictureWithoutStartCode() {
  std::vector<unsigned char> bytes = ReadAll(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.04", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p"},
      "ts"));
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const unsigned char* p = bytes.data() + at;
    if (p[0] != 0x47 || !(p[1] & 0x40)) continue;
    size_t i = 4;
    if ((p[3] >> 4) & 2) i += 1 + p[4];
    if (i + 9 > 188 || p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1 || p[i + 3] != 0xE0) continue;
    const size_t payload = at + i + 9 + p[i + 8];
    if (payload + 4 > bytes.size() || bytes[payload + 3] != 1) return "";
    bytes[payload + 3] = 0;  // 00 00 00 01 -> 00 00 00 00
    return test::MakeByteFixture(bytes, "ts");
  }
  return "";
}

// How many pictures of the first video stream a full decode gives.
int DecodedPictures(const std::string& path) {
  return std::atoi(test::Ffprobe({"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=nb_read_frames", "-of", "csv=p=0"},
                                 path)
                       .c_str());
}

// A transport stream of H.264 whose first picture holds zero bytes in front
// of its first start code, where its access unit delimiter was: the parameter
// sets and the key picture follow them, and every later picture needs them.
std::string PicturesAfterLeadingZeros(const char* duration, unsigned char fill = 0) {
  std::vector<unsigned char> bytes = ReadAll(test::MakeFixture(
      {"-f", "lavfi", "-i", std::string("testsrc2=size=64x48:rate=25:duration=") + duration, "-c:v", "libx264",
       "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p"},
      "ts"));
  const unsigned char delimiter[] = {0, 0, 0, 1, 9, 0xF0};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(delimiter), std::end(delimiter));
  if (at == bytes.end()) return "";
  std::fill(at, at + 6, fill);
  return test::MakeByteFixture(bytes, "ts");
}

// Zero bytes in front of a picture's first start code belong to no unit: the
// transport stream writer would refuse the first picture for them, and with
// it the parameter sets the pictures after it need, which would then be
// counted as kept though none of them decodes. The rebuild keeps every
// picture, and every one of them decodes.
TEST(Reconstruction, LeadingZeroBytesCostNoPicture) {
  for (const char* duration : {"0.04", "1"}) {
    SCOPED_TRACE(duration);
    const std::string src = PicturesAfterLeadingZeros(duration);
    ASSERT_FALSE(src.empty());
    const int pictures = static_cast<int>(Packets(src, "v:0").size());
    ASSERT_EQ(pictures, std::string(duration) == "1" ? 25 : 1);
    test::TempDir dir;
    const std::string out = dir.file("rebuilt.ts");
    const RebuildRun run = Rebuild(src, out);
    ASSERT_EQ(run.result, S_OK);
    const QString all = QStringLiteral("video: all %1 pictures kept").arg(pictures);
    EXPECT_TRUE(std::any_of(run.logs.begin(), run.logs.end(), [&](const QString& l) { return l.contains(all); }))
        << all.toStdString();
    const std::string decoded = test::Ffprobe(
        {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
         "csv=p=0"},
        out);
    EXPECT_EQ(std::atoi(decoded.c_str()), pictures);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

// Other bytes there (the remains of a damaged delimiter) belong to no unit
// either: they go, so the first picture and its parameter sets are kept, and
// every picture counted as kept decodes.
TEST(Reconstruction, DamagedBytesBeforeTheFirstStartCodeCostNoPicture) {
  for (const unsigned char fill : {0x5A, 0xFF}) {
    SCOPED_TRACE(int(fill));
    const std::string src = PicturesAfterLeadingZeros("1", fill);
    ASSERT_FALSE(src.empty());
    ASSERT_EQ(Packets(src, "v:0").size(), 25u);
    test::TempDir dir;
    const std::string out = dir.file("rebuilt.ts");
    const RebuildRun run = Rebuild(src, out);
    ASSERT_EQ(run.result, S_OK);
    EXPECT_TRUE(std::any_of(run.logs.begin(), run.logs.end(),
                            [](const QString& l) { return l.contains(QStringLiteral("video: all 25 pictures kept")); }))
        << QStringList(run.logs.begin(), run.logs.end()).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(DecodedPictures(out), 25);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

// A single picture whose first start code is damaged, the delimiter's
// remains in front of its parameter sets: the rebuild keeps it, and so does a
// join of it through the stream-copy engine; both outputs decode it.
TEST(Reconstruction, APictureWhoseFirstStartCodeIsDamagedIsKept) {
  const std::string src = PictureWithoutStartCode();
  ASSERT_FALSE(src.empty());
  ASSERT_EQ(Packets(src, "v:0").size(), 1u);
  {
    test::TempDir dir;
    const std::string out = dir.file("rebuilt.ts");
    const RebuildRun run = Rebuild(src, out);
    EXPECT_EQ(run.result, S_OK);
    EXPECT_TRUE(std::any_of(run.logs.begin(), run.logs.end(),
                            [](const QString& l) { return l.contains(QStringLiteral("video: all 1 pictures kept")); }))
        << QStringList(run.logs.begin(), run.logs.end()).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(DecodedPictures(out), 1);
  }
  {
    test::UseEnglishLanguage();
    test::TempDir dir;
    const std::string out = dir.file("joined.ts");
    SClipList list;
    ASSERT_TRUE(list.Add(test::ProbedClip(Q(src), 0, -1)));
    SWorkLLess work;
    work.Family = 4;
    work.SubType = 3;
    work.ClipList = &list;
    work.DestinationPath = Q(out);
    work.Dispatcher = MakeDirectDispatcher();
    test::Recorder rec;
    rec.Wire(&work);
    ASSERT_TRUE(work.Start());
    ASSERT_TRUE(rec.WaitDone(work, 60000));
    EXPECT_EQ(rec.Result(), S_OK) << rec.LogText();
    EXPECT_EQ(DecodedPictures(out), 1);
  }
}

TEST(Reconstruction, ProgramStreamWithATimestampBreakKeepsBothHalves) {
  const std::string src = BrokenProgramStream();
  ASSERT_FALSE(src.empty());
  const ProbeEnd half = ReadToEnd(ProgramStream());
  test::TempDir dir;
  const std::string out = dir.file("rebuilt.mpg");
  const RebuildRun run = Rebuild(src, out);
  ASSERT_EQ(run.result, S_OK);
  const ProbeEnd after = ReadToEnd(out);
  // Both recordings, one after the other on one rising timeline.
  EXPECT_GE(after.packets, 2 * half.packets * 9 / 10);
  EXPECT_GT(after.lastVideo, 2 * half.lastVideo - 1.0);
}

TEST(Reconstruction, MissingSourceOrStopFailsWithoutAnOutput) {
  test::TempDir dir;
  const std::string out = dir.file("rebuilt.mkv");
  RebuildRun run = Rebuild(dir.file("missing.ts"), out);
  EXPECT_EQ(run.result, E_FAIL);
  EXPECT_EQ(run.logs.back(), test::Lang("Base", "Failure"));
  EXPECT_FALSE(QFileInfo::exists(Q(out)));

  run = Rebuild(TruncatedTransportStream(), out, true);
  EXPECT_EQ(run.result, E_FAIL);
  EXPECT_FALSE(QFileInfo::exists(Q(out)));
}

// A missing source and a folder are named as files that do not exist, not
// as an unknown format; a destination that was there stays as it was.
TEST(Reconstruction, AMissingOrFolderSourceIsAFileThatDoesNotExist) {
  test::TempDir dir;
  const std::string out = dir.write("rebuilt.mkv", "the user's own file");
  const std::string folder = dir.file("folder.ts");
  std::filesystem::create_directory(folder);
  for (const std::string& source : {dir.file("missing.ts"), folder}) {
    const RebuildRun run = Rebuild(source, out);
    EXPECT_EQ(run.result, E_FAIL);
    const QString expected = test::Lang("Base", "Failure") + ". " + test::Lang("Orve1", "FileNotExist") + " - " +
                             QFileInfo(Q(source)).fileName();
    EXPECT_NE(std::find(run.logs.begin(), run.logs.end(), expected), run.logs.end()) << source;
    for (const QString& line : run.logs) EXPECT_FALSE(line.contains(QStringLiteral("Unknown format"))) << source;
    EXPECT_EQ(test::ReadFileText(out), "the user's own file");
  }
  // A failed rebuild of a real file leaves the destination alone too, and
  // no file of its own.
  const RebuildRun stopped = Rebuild(TruncatedTransportStream(), out, true);
  EXPECT_EQ(stopped.result, E_FAIL);
  EXPECT_EQ(test::ReadFileText(out), "the user's own file");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

// The producer itself, called without the window's or the request's checks,
// refuses its own source as the destination, by its name or through a link,
// and leaves the source as it was with no file beside it.
TEST(Reconstruction, TheSourceIsNeverItsOwnDestination) {
  test::TempDir dir;
  const std::string source = dir.file("source.ts");
  std::filesystem::copy_file(TruncatedTransportStream(), source);
  const std::string link = dir.file("link.ts");
  std::filesystem::create_symlink(source, link);
  const std::string original = test::ReadFileText(source);
  for (const std::string& destination : {source, link}) {
    const RebuildRun run = Rebuild(source, destination);
    EXPECT_EQ(run.result, E_FAIL) << destination;
    EXPECT_NE(std::find(run.logs.begin(), run.logs.end(),
                        test::Lang("Base", "Failure") + " : The output file is one of the source files."),
              run.logs.end())
        << destination;
    EXPECT_EQ(run.logs.back(), test::Lang("Base", "Failure"));
    EXPECT_EQ(test::ReadFileText(source), original);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists() ? 1 : 0;
    EXPECT_EQ(entries, 2) << destination;
  }
}

TEST(Reconstruction, ToolRequestRunsTheReconstructionOnItsThread) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string out = dir.file("rebuilt.ts");
  SWorkTComm tool;
  tool.ToolMode = 2;
  tool.SourcePath = Q(TruncatedTransportStream());
  tool.DestinationPath = Q(out);
  tool.Dispatcher = MakeDirectDispatcher();
  test::Recorder rec;
  rec.Wire(&tool);
  ASSERT_TRUE(tool.Start());
  ASSERT_TRUE(rec.WaitDone(tool, 60000));
  EXPECT_EQ(rec.Result(), S_OK) << rec.LogText();
  EXPECT_TRUE(QFileInfo::exists(Q(out)));
}

TEST(TimestampBreak, OnlyDvdSizeProgramStreamsWhoseTimestampsBreak) {
  EXPECT_TRUE(ProbeMpegTimestampBreak(Q(BrokenProgramStream())));
  EXPECT_FALSE(ProbeMpegTimestampBreak(Q(ProgramStream())));
  // Larger than 720 x 576: not scanned.
  const std::string wide = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=1", "-c:v",
                                              "mpeg2video", "-g", "12", "-f", "mpeg"},
                                             "mpg");
  std::vector<unsigned char> bytes = ReadAll(wide);
  const std::vector<unsigned char> copy = bytes;
  bytes.insert(bytes.end(), copy.begin(), copy.end());
  EXPECT_FALSE(ProbeMpegTimestampBreak(Q(test::MakeByteFixture(bytes, "mpg"))));
  // Transport streams are not scanned; unreadable files count as intact.
  EXPECT_FALSE(ProbeMpegTimestampBreak(Q(TruncatedTransportStream())));
  test::TempDir dir;
  EXPECT_FALSE(ProbeMpegTimestampBreak(Q(dir.file("missing.mpg"))));
  EXPECT_FALSE(ProbeMpegTimestampBreak(Q(dir.write("garbage.mpg", std::string(5000, 'x')))));
  EXPECT_FALSE(ScanTimestampBreak(nullptr, 0));
}

}  // namespace
}  // namespace orv
