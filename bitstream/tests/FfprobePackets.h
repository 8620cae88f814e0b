#pragma once
// Test-side access to the packets of a media file through ffprobe: the bytes of
// every video packet (from -show_packets -show_data) and the picture types the
// decoder reports for the frames in display order.

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

struct ProbedPacket {
  std::vector<uint8_t> data;
  bool key = false;
};

// The packets of the first video stream in stream order.
std::vector<ProbedPacket> ProbeVideoPackets(const std::string& path);

// The decoded frames' picture types of the first video stream in display
// order, as letters ("I", "P", "B", "S", ...).
std::vector<std::string> ProbeFrameTypes(const std::string& path);

// Splits Annex-B data into NAL units (start codes removed, trailing zero bytes
// dropped).
std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& data);

std::vector<uint8_t> ReadWholeFile(const std::string& path);

}  // namespace orv::test
