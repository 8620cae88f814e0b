/*
 * Builds ffmpeg argument lists for short synthetic clips, turns ffprobe's packet listing into
 * comparable records, and holds the reader's answers against them. MediaCases combines the lists
 * from Video and WithAudio into named cases. ProbePackets keys its records by stream index, and
 * ExpectSamplesMatchFfprobe pairs that index with the reader's track index. Sample bytes are
 * compared through Adler32, whose text must be spelled exactly as ffprobe prints its hash.
 */
#pragma once
// Helpers shared by the MP4 layer's tests: the media files they read and a
// comparison of everything the reader answers against ffprobe's packet list.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mp4/Mp4File.h"
#include "testsupport/Fixtures.h"

namespace orv::mp4test {

struct MediaCase {
  const char* name;
  std::vector<std::string> args;
  const char* extension;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name in
// messages instead of the struct's raw bytes.
inline void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<std::string> Video(const char* codec, std::vector<std::string> extra = {}) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v", codec};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// ffmpeg wants all inputs ahead of the output options. The first four items of `video` are its
// input, as Video builds them, and go in front of the sine input; the rest follows both. The
// result reads: testsrc input, sine input, -c:v and its options, -c:a. A video list with a longer
// input part would be split in the wrong place.
inline std::vector<std::string> WithAudio(std::vector<std::string> video, const char* codec) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
  a.insert(a.begin(), video.begin(), video.begin() + 4);
  a.insert(a.end(), video.begin() + 4, video.end());
  a.insert(a.end(), {"-c:a", codec, "-b:a", "64k"});
  return a;
}

// The files every reader and writer test runs over.
inline std::vector<MediaCase> MediaCases() {
  const std::vector<std::string> x264NoB = {"-bf", "0", "-g", "10", "-threads", "1"};
  const std::vector<std::string> x264B = {"-bf", "2", "-g", "12", "-threads", "1"};
  std::vector<std::string> negative = x264B;
  negative.insert(negative.end(), {"-movflags", "negative_cts_offsets"});
  return {
      {"H264NoBFramesAac", WithAudio(Video("libx264", x264NoB), "aac"), "mp4"},
      {"H264BFramesAac", WithAudio(Video("libx264", x264B), "aac"), "mp4"},
      {"H264NegativeCts", Video("libx264", negative), "mp4"},
      {"H264Ac3", WithAudio(Video("libx264", x264NoB), "ac3"), "mp4"},
      {"Mpeg4Part2", Video("mpeg4", {"-bf", "1", "-g", "8"}), "mp4"},
      {"Hevc", Video("libx265", {"-x265-params", "log-level=none:bframes=2:keyint=10:pools=1:frame-threads=1"}), "mp4"},
      {"M4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "aac"}, "m4a"},
      {"ThreeGp", WithAudio(Video("libx264", x264NoB), "aac"), "3gp"},
      {"Mov", WithAudio(Video("libx264", x264B), "aac"), "mov"},
  };
}

struct ProbePacket {
  int64_t pts = 0;
  int64_t dts = 0;
  uint32_t size = 0;
  bool key = false;
  std::string hash;

  friend bool operator==(const ProbePacket&, const ProbePacket&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ProbePacket& p) {
    return os << "{pts " << p.pts << " dts " << p.dts << " size " << p.size << (p.key ? " K " : " ") << p.hash << "}";
  }
};

// ffprobe's packets per stream, with edit lists ignored (the layer reports
// stored decode times).
inline std::map<int, std::vector<ProbePacket>> ProbePackets(const std::string& path) {
  const std::string out = test::Ffprobe({"-ignore_editlist", "1", "-show_entries",
                                         "packet=stream_index,pts,dts,size,flags,data_hash", "-show_data_hash",
                                         "adler32", "-of", "compact=p=0"},
                                        path);
  std::map<int, std::vector<ProbePacket>> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // A line such as "stream_index=0|pts=1024|size=700" is cut at each bar and then at the first
    // equals sign, so the order in which ffprobe prints the fields does not matter.
    std::map<std::string, std::string> kv;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) kv[field.substr(0, eq)] = field.substr(eq + 1);
    }
    if (!kv.count("stream_index")) continue;
    ProbePacket p;
    // std::stoll would throw on "N/A", so a missing time becomes INT64_MIN.
    p.pts = kv["pts"] == "N/A" ? INT64_MIN : std::stoll(kv["pts"]);
    p.dts = kv["dts"] == "N/A" ? INT64_MIN : std::stoll(kv["dts"]);
    p.size = uint32_t(std::stoul(kv["size"]));
    p.key = !kv["flags"].empty() && kv["flags"][0] == 'K';
    p.hash = kv["data_hash"];
    packets[std::stoi(kv["stream_index"])].push_back(p);
  }
  return packets;
}

inline int ProbeStreamCount(const std::string& path) {
  const std::string out = test::Ffprobe({"-show_entries", "stream=index", "-of", "csv=p=0"}, path);
  // Side data adds lines of its own; count only the lines of stream indexes.
  std::istringstream lines(out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) n += !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
  return n;
}

inline std::string Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < size; ++i) {
    // Reducing after every byte keeps both sums below 2^17, so 32 bits never overflow. The single
    // byte 0x61 gives a = 98 and b = 98, printed as adler32:00620062; no bytes at all give
    // adler32:00000001.
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  char text[32];
  std::snprintf(text, sizeof text, "adler32:%08x", (b << 16) | a);
  return text;
}

// Everything the reader answers per sample equals ffprobe's packets: count,
// size, bytes, sync flag, decode time (up to the constant shift ffprobe
// applies for negative composition offsets) and presentation time.
inline void ExpectSamplesMatchFfprobe(const std::string& path) {
  SCOPED_TRACE(path);
  const auto packets = ProbePackets(path);
  std::string error;
  MP4FileHandle file = MP4Read(path.c_str(), &error);
  ASSERT_NE(file, nullptr) << error;
  ASSERT_EQ(int(MP4GetNumberOfTracks(file)), ProbeStreamCount(path));
  for (uint16_t index = 0; index < MP4GetNumberOfTracks(file); ++index) {
    SCOPED_TRACE("track index " + std::to_string(index));
    const MP4TrackId track = MP4FindTrackId(file, index);
    ASSERT_NE(track, MP4_INVALID_TRACK_ID);
    const auto it = packets.find(index);
    const std::vector<ProbePacket> none;
    const std::vector<ProbePacket>& want = it == packets.end() ? none : it->second;
    ASSERT_EQ(MP4GetTrackNumberOfSamples(file, track), want.size());
    // The extra byte keeps data() non-null even when the largest sample is empty. Elsewhere in
    // these tests a null pointer makes the read hand out a buffer that needs MP4Free; here the
    // caller's own buffer is filled.
    std::vector<uint8_t> buffer(MP4GetTrackMaxSampleSize(file, track) + 1);
    for (MP4SampleId id = 1; id <= want.size(); ++id) {
      const ProbePacket& p = want[id - 1];
      uint8_t* bytes = buffer.data();
      uint32_t size = uint32_t(buffer.size());
      MP4Timestamp start = 0;
      MP4Duration duration = 0, offset = 0;
      bool sync = false;
      ASSERT_TRUE(MP4ReadSample(file, track, id, &bytes, &size, &start, &duration, &offset, &sync)) << id;
      ASSERT_EQ(size, p.size) << "sample " << id;
      EXPECT_EQ(Adler32(bytes, size), p.hash) << "sample " << id;
      EXPECT_EQ(sync, p.key) << "sample " << id;
      EXPECT_EQ(MP4GetSampleSync(file, track, id), p.key ? 1 : 0);
      EXPECT_EQ(MP4GetSampleTime(file, track, id), start);
      EXPECT_EQ(MP4GetSampleRenderingOffset(file, track, id), offset);
      // Both sides are taken relative to the first sample, which cancels the shift: starts of 0
      // and 512 match ffprobe's -1024 and -512, since both differ by 512.
      EXPECT_EQ(int64_t(start) - int64_t(MP4GetSampleTime(file, track, 1)), p.dts - want[0].dts) << "sample " << id;
      // The low 32 bits of the offset are read as a signed number. 0xFFFFFE00 counts as -512, so a
      // start of 1024 gives a presentation time of 512.
      EXPECT_EQ(int64_t(start) + int32_t(uint32_t(offset)), p.pts) << "sample " << id;
    }
  }
  MP4Close(file);
}

}  // namespace orv::mp4test
