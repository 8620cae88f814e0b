#pragma once
// AVI fixtures for tests: ffmpeg-made files, the damaged and OpenDML variants
// made from their bytes, and what ffprobe says about them.

#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace orv::test::avi {

inline uint32_t Le32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
inline void PutLe32At(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void PutLe16At(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void PutLe64At(Bytes& b, size_t at, uint64_t v) {
  PutLe32At(b, at, uint32_t(v));
  PutLe32At(b, at + 4, uint32_t(v >> 32));
}
inline uint32_t Tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

// One chunk of the tree: where its header starts, its id, size and list type.
struct Chunk {
  size_t at = 0;
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t type = 0;  // RIFF and LIST only
  int depth = 0;
};

// Every chunk of the file outside the movie data, in file order.
inline std::vector<Chunk> Chunks(const Bytes& b) {
  std::vector<Chunk> out;
  struct Range {
    size_t at, end;
    int depth;
  };
  std::vector<Range> stack{{0, b.size(), 0}};
  while (!stack.empty()) {
    Range& r = stack.back();
    if (r.at + 8 > r.end) {
      stack.pop_back();
      continue;
    }
    Chunk c{r.at, Le32At(b, r.at), Le32At(b, r.at + 4), 0, r.depth};
    const size_t next = r.at + 8 + c.size + (c.size & 1);
    const int depth = r.depth;
    r.at = next;
    if ((c.id == Tag("RIFF") || c.id == Tag("LIST")) && c.at + 12 <= b.size()) {
      c.type = Le32At(b, c.at + 8);
      out.push_back(c);
      if (c.type != Tag("movi")) stack.push_back({c.at + 12, std::min(b.size(), c.at + 8 + c.size), depth + 1});
    } else {
      out.push_back(c);
    }
  }
  return out;
}

inline const Chunk* Find(const std::vector<Chunk>& cs, uint32_t id, uint32_t type = 0, size_t nth = 0) {
  for (const Chunk& c : cs) {
    if (c.id == id && (type == 0 || c.type == type) && nth-- == 0) return &c;
  }
  return nullptr;
}

// The idx1 entries: chunk id, flags, data position in the file, length.
struct Idx1Entry {
  uint32_t id, flags;
  size_t data;
  uint32_t length;
};
inline std::vector<Idx1Entry> Idx1(const Bytes& b) {
  const auto cs = Chunks(b);
  const Chunk* idx = Find(cs, Tag("idx1"));
  const Chunk* movi = Find(cs, Tag("LIST"), Tag("movi"));
  std::vector<Idx1Entry> out;
  if (!idx || !movi) return out;
  for (size_t p = idx->at + 8; p + 16 <= idx->at + 8 + idx->size; p += 16) {
    const uint32_t off = Le32At(b, p + 8);
    // ffmpeg writes offsets from the "movi" type.
    out.push_back({Le32At(b, p), Le32At(b, p + 4), movi->at + 8 + off + 8, Le32At(b, p + 12)});
  }
  return out;
}

inline Bytes RenameChunk(Bytes b, uint32_t id, uint32_t to) {
  const auto cs = Chunks(b);
  if (const Chunk* c = Find(cs, id)) PutLe32At(b, c->at, to);
  return b;
}

// The same file without its legacy index (the chunk becomes JUNK).
inline Bytes WithoutIdx1(const Bytes& b) { return RenameChunk(b, Tag("idx1"), Tag("JUNK")); }

// The movie list's size field set to 0.
inline Bytes MovieSizeZero(Bytes b) {
  const auto cs = Chunks(b);
  if (const Chunk* m = Find(cs, Tag("LIST"), Tag("movi"))) PutLe32At(b, m->at + 4, 0);
  return b;
}

// An OpenDML file made from a single-segment ffmpeg AVI: standard indexes
// ("ix00", "ix01", ...) listed by a super index ("indx") written into the
// space ffmpeg reserves in each stream list, plus the "odml" header list. The
// first stream's index is split in two: the first half behind the movie data
// of the 'AVI ' form, the second half inside an "AVIX" extension form at the
// end of the file, as a writer that began a second segment would leave it.
// With keepIdx1 false the legacy index becomes JUNK.
inline Bytes MakeOpenDml(const Bytes& plain, bool keepIdx1) {
  Bytes b = plain;
  auto cs = Chunks(b);
  const Chunk* movi = Find(cs, Tag("LIST"), Tag("movi"));
  const Chunk* idx = Find(cs, Tag("idx1"));
  if (!movi || !idx) return {};
  const auto entries = Idx1(b);
  // Stream lists and their reserved JUNK chunks.
  std::vector<size_t> junks;
  for (size_t i = 0; i < cs.size(); ++i) {
    if (cs[i].id == Tag("LIST") && cs[i].type == Tag("strl")) {
      for (size_t j = i + 1; j < cs.size() && cs[j].depth > cs[i].depth; ++j) {
        if (cs[j].id == Tag("JUNK")) {
          junks.push_back(cs[j].at);
          break;
        }
      }
    }
  }
  const uint64_t base = movi->at + 8;  // offsets count from the "movi" type
  const auto standardIndex = [&](size_t stream, const std::vector<Idx1Entry>& mine) {
    const uint32_t size = 24 + 8 * uint32_t(mine.size());
    Bytes c(8 + size, 0);
    PutLe32At(c, 0, Tag("ix00") + (uint32_t(stream) << 16));
    PutLe32At(c, 4, size);
    PutLe16At(c, 8, 2);
    c[11] = 1;
    PutLe32At(c, 12, uint32_t(mine.size()));
    PutLe32At(c, 16, mine.empty() ? 0 : mine[0].id);
    PutLe64At(c, 20, base);
    for (size_t i = 0; i < mine.size(); ++i) {
      PutLe32At(c, 32 + 8 * i, uint32_t(mine[i].data - base));
      PutLe32At(c, 36 + 8 * i, mine[i].length | ((mine[i].flags & 0x10) ? 0 : 0x80000000u));
    }
    return c;
  };
  Bytes first, second;
  // Per stream: (position of a standard index in the finished file, its size, entries).
  struct Listed {
    uint64_t at;
    uint32_t size, count;
  };
  std::vector<std::vector<Listed>> listed(junks.size());
  const size_t insertAt = movi->at + 8 + movi->size;
  std::vector<std::pair<size_t, size_t>> secondParts;  // stream, offset inside `second`
  for (size_t s = 0; s < junks.size(); ++s) {
    std::vector<Idx1Entry> mine;
    for (const auto& e : entries) {
      const int sn = (char(e.id) - '0') * 10 + (char(e.id >> 8) - '0');
      if (sn == int(s)) mine.push_back(e);
    }
    const size_t split = s == 0 ? mine.size() / 2 : mine.size();
    const std::vector<Idx1Entry> a(mine.begin(), mine.begin() + std::ptrdiff_t(split));
    const std::vector<Idx1Entry> z(mine.begin() + std::ptrdiff_t(split), mine.end());
    const Bytes ca = standardIndex(s, a);
    listed[s].push_back({insertAt + first.size(), uint32_t(ca.size()), uint32_t(a.size())});
    first.insert(first.end(), ca.begin(), ca.end());
    if (!z.empty()) {
      const Bytes cz = standardIndex(s, z);
      secondParts.push_back({s, second.size()});
      listed[s].push_back({0, uint32_t(cz.size()), uint32_t(z.size())});
      second.insert(second.end(), cz.begin(), cz.end());
    }
  }
  b.insert(b.begin() + std::ptrdiff_t(insertAt), first.begin(), first.end());
  PutLe32At(b, movi->at + 4, movi->size + uint32_t(first.size()));
  PutLe32At(b, 4, Le32At(b, 4) + uint32_t(first.size()));
  // The extension form: RIFF "AVIX" holding LIST "movi" with the second halves.
  const size_t avixAt = b.size();
  Bytes avix(24, 0);
  PutLe32At(avix, 0, Tag("RIFF"));
  PutLe32At(avix, 4, uint32_t(16 + second.size()));
  PutLe32At(avix, 8, Tag("AVIX"));
  PutLe32At(avix, 12, Tag("LIST"));
  PutLe32At(avix, 16, uint32_t(4 + second.size()));
  PutLe32At(avix, 20, Tag("movi"));
  b.insert(b.end(), avix.begin(), avix.end());
  b.insert(b.end(), second.begin(), second.end());
  for (const auto& [stream, offset] : secondParts) listed[stream].back().at = avixAt + 24 + offset;
  for (size_t s = 0; s < junks.size(); ++s) {
    const size_t j = junks[s];
    PutLe32At(b, j, Tag("indx"));
    const size_t p = j + 8;
    PutLe16At(b, p, 4);
    b[p + 2] = 0;
    b[p + 3] = 0;
    PutLe32At(b, p + 4, uint32_t(listed[s].size()));
    PutLe32At(b, p + 8, Tag("00dc") + (uint32_t(s) << 8));
    for (size_t k = 0; k < listed[s].size(); ++k) {
      PutLe64At(b, p + 24 + 16 * k, listed[s][k].at);
      PutLe32At(b, p + 32 + 16 * k, listed[s][k].size);
      PutLe32At(b, p + 36 + 16 * k, listed[s][k].count);
    }
  }
  // The odml header list goes into the JUNK that ffmpeg leaves at the end of hdrl.
  cs = Chunks(b);
  const Chunk* hdrl = Find(cs, Tag("LIST"), Tag("hdrl"));
  for (const Chunk& c : cs) {
    if (hdrl && c.id == Tag("JUNK") && c.depth == hdrl->depth + 1 && c.at > hdrl->at && c.size >= 12) {
      PutLe32At(b, c.at, Tag("LIST"));
      PutLe32At(b, c.at + 8, Tag("odml"));
      PutLe32At(b, c.at + 12, Tag("dmlh"));
      PutLe32At(b, c.at + 16, c.size - 12);
      break;
    }
  }
  return keepIdx1 ? b : WithoutIdx1(b);
}

// What ffprobe says.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// Decode-order numbers (dts in the stream's time base) of the video packets
// that ffprobe flags as keyframes.
inline std::vector<int64_t> KeyPacketDts(const std::string& path) {
  std::vector<int64_t> out;
  for (const auto& l : Lines(Ffprobe({"-select_streams", "v:0", "-show_entries", "packet=dts,flags", "-of", "csv=p=0"}, path))) {
    const size_t comma = l.find(',');
    if (comma == std::string::npos || l.find('K', comma) == std::string::npos) continue;
    out.push_back(std::atoll(l.substr(0, comma).c_str()));
  }
  return out;
}

// Times (stream time base) of the frames a decoder told to skip every
// non-keyframe outputs; meaningful for streams without B-frames.
inline std::vector<int64_t> SkipNoKeyTimes(const std::string& path) {
  std::vector<int64_t> out;
  for (const auto& l : Lines(Ffprobe({"-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
                                      "frame=best_effort_timestamp", "-of", "csv=p=0"},
                                     path))) {
    out.push_back(std::atoll(l.c_str()));
  }
  return out;
}

inline std::vector<std::string> StreamLines(const std::string& path) {
  return Lines(Ffprobe({"-count_packets", "-show_entries",
                        "stream=codec_type,codec_tag_string,width,height,r_frame_rate,nb_read_packets", "-of", "csv=p=0"},
                       path));
}

inline std::vector<std::string> Av(const std::vector<std::string>& codec, const char* seconds = "2") {
  std::vector<std::string> a{"-f",   "lavfi", "-i", std::string("testsrc=size=96x64:rate=25:duration=") + seconds,
                             "-f",   "lavfi", "-i",
                             std::string("sine=frequency=440:sample_rate=44100:duration=") + seconds};
  a.insert(a.end(), codec.begin(), codec.end());
  return a;
}

struct Kind {
  const char* name;
  std::vector<std::string> args;
};

inline const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds{
      {"xvid_mp3", {"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-g", "12", "-c:a", "libmp3lame", "-b:a", "64k"}},
      {"mjpeg_pcm", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}},
      {"msmpeg4v3_mp3", {"-c:v", "msmpeg4v3", "-g", "12", "-c:a", "libmp3lame", "-b:a", "64k"}},
      {"h264_inband_ac3",
       {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-b:a", "96k"}},
      {"h264_global_ac3",
       {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p", "-flags:v", "+global_header",
        "-c:a", "ac3", "-b:a", "96k"}},
  };
  return kinds;
}

inline std::string MakeAvi(const Kind& k) { return MakeFixture(Av(k.args), "avi"); }

}  // namespace orv::test::avi
