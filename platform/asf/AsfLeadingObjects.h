#pragma once
// The first media objects of an ASF file's data, in the order their first
// bytes lie in the file: which stream, when, how big. For readers outside
// the ASF layer that need the leading objects' times without a demuxer.

#include <cstdint>
#include <functional>
#include <vector>

namespace orv::asf {

struct LeadingObject {
  uint8_t stream = 0;             // stream number, 1..127
  uint32_t presentationMs = 0;    // preroll included, as stored
  uint32_t size = 0;              // the whole object's bytes
  uint64_t packet = 0;            // the data packet its first bytes lie in
  uint64_t lastPacket = 0;        // the data packet its last bytes lie in, once complete
  bool complete = false;          // all its bytes came, in order
};

struct LeadingObjects {
  uint64_t prerollMs = 0;
  uint64_t packetSize = 0;
  // The header's streams in header order: number, whether it is a video
  // stream, an audio stream, and whether it has payload extension systems.
  struct Stream {
    uint16_t number = 0;
    bool video = false, audio = false, extended = false;
  };
  std::vector<Stream> streams;
  std::vector<LeadingObject> objects;
  // Complete objects so far, by stream number.
  uint32_t completed[128] = {};
};

// Reads the header from `fd` (a descriptor the call takes over and closes)
// and the data packets from the first on, until `enough` answers true for
// the objects so far (asked after each packet) or the packets read hold
// `maxBytes` (the last one read may pass it). False when the header or a
// packet is damaged, a payload is a compressed one (its objects' times are
// not stored one by one), an object starts without a size, an object's
// bytes do not follow on from its earlier ones (another size or number, a
// gap, or a new object of the stream before the last one was complete: a
// demuxer leaves such objects out or cuts them), or the packets ran out
// before `enough` was met.
bool ReadLeadingObjects(int fd, uint64_t maxBytes, const std::function<bool(const LeadingObjects&)>& enough,
                        LeadingObjects* out);

}  // namespace orv::asf
