#include "testsupport/MediaProbe.h"

#include <cstdlib>
#include <sstream>

#include "testsupport/Fixtures.h"

namespace orv::test {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line of ffprobe's hex dump: "oooooooo: " then 16 bytes as eight groups
// of four hex digits (padded with spaces on the last line), then the text.
bool AppendHexLine(const std::string& line, Bytes& out) {
  if (line.size() < 12 || line[8] != ':') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (HexValue(line[i]) < 0) return false;
  }
  const std::string hex = line.substr(10, 40);
  int pending = -1;
  for (char c : hex) {
    const int v = HexValue(c);
    if (v < 0) continue;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<uint8_t>(pending << 4 | v));
      pending = -1;
    }
  }
  return true;
}

int64_t TimeOrNone(const std::string& value) { return value == "N/A" ? INT64_MIN : std::stoll(value); }

}  // namespace

std::vector<ProbedPacket> ProbePackets(const std::string& path, const PacketQuery& query) {
  std::vector<std::string> args;
  if (query.ignoreEditList) args.insert(args.end(), {"-ignore_editlist", "1"});
  if (!query.streams.empty()) args.insert(args.end(), {"-select_streams", query.streams});
  args.insert(args.end(), {"-show_entries", "packet=stream_index,pts,dts,size,flags,data,data_hash"});
  if (query.data) args.push_back("-show_data");
  if (query.adler32) args.insert(args.end(), {"-show_data_hash", "adler32"});

  std::vector<ProbedPacket> packets;
  std::istringstream in(Ffprobe(args, path));
  std::string line;
  bool inPacket = false, inData = false;
  while (std::getline(in, line)) {
    if (line == "[PACKET]") {
      packets.emplace_back();
      inPacket = true;
      inData = false;
      continue;
    }
    if (line == "[/PACKET]") {
      inPacket = inData = false;
      continue;
    }
    if (!inPacket) continue;
    ProbedPacket& p = packets.back();
    if (inData && AppendHexLine(line, p.data)) continue;
    inData = false;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "stream_index") {
      p.stream = std::stoi(value);
    } else if (key == "pts") {
      p.pts = TimeOrNone(value);
    } else if (key == "dts") {
      p.dts = TimeOrNone(value);
    } else if (key == "size") {
      p.size = uint32_t(std::stoul(value));
    } else if (key == "flags") {
      p.key = !value.empty() && value[0] == 'K';
    } else if (key == "data_hash") {
      p.hash = value;
    } else if (key == "data") {
      inData = true;
    }
  }
  return packets;
}

std::string DecodeErrors(const std::string& path) {
  std::string text;
  const int rc = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &text, true);
  const char* const blanks = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(blanks);
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(blanks) - first + 1);
  if (rc != 0) text += " exit " + std::to_string(rc);
  return text;
}

std::vector<std::string> ProbeFrameTypes(const std::string& path) {
  const std::string text =
      Ffprobe({"-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of", "csv=p=0"}, path);
  std::vector<std::string> types;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) types.push_back(line);
  }
  return types;
}

std::vector<std::map<std::string, std::string>> ParseCompact(const std::string& text) {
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

std::vector<Bytes> SplitAnnexB(const Bytes& data) {
  std::vector<Bytes> units;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
    while (end > starts[k] + 1 && data[end - 1] == 0) --end;
    units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

std::vector<std::string> PictureHashes(const std::string& path, bool eachOnce) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0:v:0"};
  if (eachOnce) argv.insert(argv.end(), {"-fps_mode", "passthrough"});
  argv.insert(argv.end(), {"-f", "framemd5", "-"});
  std::string text;
  RunProgram(argv, &text);
  std::vector<std::string> hashes;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::string hash = line.substr(line.rfind(',') + 1);
    const size_t first = hash.find_first_not_of(" \t\r");
    const size_t last = hash.find_last_not_of(" \t\r");
    hashes.push_back(first == std::string::npos ? std::string() : hash.substr(first, last - first + 1));
  }
  return hashes;
}

std::vector<int> H264IdrPicIds(const std::string& path) {
  std::string text;
  RunProgram({"ffmpeg", "-nostdin", "-loglevel", "debug", "-i", path, "-map", "0:v:0", "-c", "copy", "-bsf:v",
              "trace_headers", "-f", "null", "-"},
             &text, true);
  // "... nal_unit_type   00101 = 5", "... first_mb_in_slice   1 = 0", "... idr_pic_id   1 = 0"
  const auto valueOf = [](const std::string& line) { return std::atoi(line.c_str() + line.rfind('=') + 1); };
  std::vector<int> ids;
  int nalType = -1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("trace_headers") == std::string::npos || line.find('=') == std::string::npos) continue;
    if (line.find(" nal_unit_type ") != std::string::npos) {
      nalType = valueOf(line);
    } else if ((nalType == 1 || nalType == 5) && line.find(" first_mb_in_slice ") != std::string::npos) {
      if (valueOf(line) == 0) ids.push_back(-1);
    } else if (nalType == 5 && line.find(" idr_pic_id ") != std::string::npos && !ids.empty()) {
      ids.back() = valueOf(line);
    }
  }
  return ids;
}

std::string SourcePictureNumbers(const std::vector<std::string>& source, const std::vector<std::string>& shown) {
  std::string text;
  for (const std::string& h : shown) {
    int at = -1;
    for (size_t i = 0; i < source.size(); ++i)
      if (source[i] == h) at = int(i);
    text += std::to_string(at) + " ";
  }
  return text;
}

}  // namespace orv::test
