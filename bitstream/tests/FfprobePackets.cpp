/*
 * Turns ffprobe's text output into packet bytes, key flags and picture-type letters for the tests
 * to compare with. ProbeVideoPackets walks the lines with a small state: a packet marker opens an
 * entry, and the hex lines after "data=" fill it through AppendHexLine. SplitAnnexB then cuts such
 * bytes into NAL units.
 */
#include "bitstream/tests/FfprobePackets.h"

#include <fstream>
#include <iterator>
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
void AppendHexLine(const std::string& line, std::vector<uint8_t>& out) {
  if (line.size() < 12 || line[8] != ':') return;
  // Eight groups of four digits and a space are 40 characters. Stopping there keeps letters of the
  // text column from being read as hex digits.
  const std::string hex = line.substr(10, 40);
  // Holds the high digit of a byte until its low digit comes; -1 means none is waiting.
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
}

}  // namespace

std::vector<ProbedPacket> ProbeVideoPackets(const std::string& path) {
  const std::string text = Ffprobe({"-select_streams", "v:0", "-show_packets", "-show_data"}, path);
  std::vector<ProbedPacket> packets;
  std::istringstream in(text);
  std::string line;
  bool inData = false;
  while (std::getline(in, line)) {
    if (line == "[PACKET]") {
      packets.emplace_back();
      inData = false;
    } else if (line == "[/PACKET]") {
      inData = false;
    } else if (packets.empty()) {
      // Drops lines ahead of the first packet, so back() below has an entry to work on.
      continue;
    } else if (line.rfind("flags=", 0) == 0) {
      packets.back().key = line.size() > 6 && line[6] == 'K';
    } else if (line == "data=") {
      inData = true;
    } else if (inData) {
      AppendHexLine(line, packets.back().data);
    }
  }
  return packets;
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

std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& data) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own step this moves on to the first byte behind the start code.
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    // Taking 3 off leads back to the next 00 00 01. The loop below also removes the extra zero of
    // a four-byte code: 00 00 01 65 88 00 00 00 01 41 gives 65 88 and 41.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
    while (end > starts[k] + 1 && data[end - 1] == 0) --end;
    units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace orv::test
