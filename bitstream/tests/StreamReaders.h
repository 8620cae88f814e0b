#pragma once
// Test-side readers for encoded streams: files, ffprobe's compact output, and a
// small ISO base media reader for the codec record, sample sizes and mdat.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/tests/TestBytes.h"
#include "testsupport/Fixtures.h"

namespace orv::test {

inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// "key=value|key=value" lines of ffprobe's compact output.
inline std::vector<std::map<std::string, std::string>> Compact(const std::string& text) {
  std::vector<std::map<std::string, std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::map<std::string, std::string> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) row[field.substr(0, eq)] = field.substr(eq + 1);
    }
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

struct ProbedFrame {
  int64_t pos;
  int32_t type;
  bool key;
};

// ffprobe's frames in decode order (by packet position).
inline std::vector<ProbedFrame> ProbeFrames(const std::string& path) {
  std::vector<ProbedFrame> frames;
  for (auto& row : Compact(Ffprobe({"-show_frames", "-show_entries", "frame=pict_type,pkt_pos,key_frame",
                                    "-of", "compact=p=0"}, path))) {
    if (!row.count("pkt_pos")) continue;
    const std::string& t = row["pict_type"];
    frames.push_back({std::stoll(row["pkt_pos"]), t == "I" ? 1 : t == "P" ? 2 : t == "B" ? 3 : -1,
                      row["key_frame"] == "1"});
  }
  std::sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.pos < b.pos; });
  return frames;
}

inline std::map<std::string, std::string> ProbeStream(const std::string& path) {
  auto rows = Compact(Ffprobe({"-show_streams", "-select_streams", "v:0", "-show_entries",
                               "stream=profile,level,width,height,refs,has_b_frames,sample_aspect_ratio",
                               "-of", "compact=p=0"}, path));
  return rows.empty() ? std::map<std::string, std::string>{} : rows[0];
}

// Access units of an Annex-B stream made with access unit delimiters: each
// begins at the four-byte start code of its delimiter (H.264 type 9, H.265 35).
inline std::vector<std::pair<size_t, size_t>> SplitAccessUnits(const Bytes& s, bool h265 = false) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (!(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1)) continue;
    if (h265 ? ((s[i + 4] >> 1) & 0x3F) == 35 : (s[i + 4] & 0x1F) == 9) starts.push_back(i);
  }
  std::vector<std::pair<size_t, size_t>> units;
  for (size_t k = 0; k < starts.size(); ++k)
    units.push_back({starts[k], (k + 1 < starts.size() ? starts[k + 1] : s.size()) - starts[k]});
  return units;
}

// A small ISO base media reader: the avcC or hvcC payload, the sample sizes
// and the mdat payload of a file with one video track.
struct Mp4 {
  Bytes record;
  std::vector<uint32_t> sampleSizes;
  size_t mdatStart = 0, mdatSize = 0;
};

inline uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

inline void WalkBoxes(const Bytes& f, size_t begin, size_t end, Mp4& out) {
  size_t p = begin;
  while (p + 8 <= end) {
    const uint32_t size = Be32(f, p);
    const std::string type(f.begin() + long(p) + 4, f.begin() + long(p) + 8);
    if (size < 8 || p + size > end) return;
    const size_t body = p + 8;
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      WalkBoxes(f, body, p + size, out);
    } else if (type == "stsd") {
      WalkBoxes(f, body + 8, p + size, out);
    } else if (type == "avc1" || type == "hev1" || type == "hvc1") {
      WalkBoxes(f, body + 78, p + size, out);  // behind the visual sample entry
    } else if (type == "avcC" || type == "hvcC") {
      out.record.assign(f.begin() + long(body), f.begin() + long(p + size));
    } else if (type == "stsz") {
      const uint32_t fixed = Be32(f, body + 4), count = Be32(f, body + 8);
      for (uint32_t i = 0; i < count; ++i) out.sampleSizes.push_back(fixed ? fixed : Be32(f, body + 12 + 4 * i));
    } else if (type == "mdat") {
      out.mdatStart = body;
      out.mdatSize = size - 8;
    }
    p += size;
  }
}

}  // namespace orv::test
