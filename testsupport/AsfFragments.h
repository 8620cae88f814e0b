#pragma once
// One kind of damage to an ASF file's data packets, for tests of readers
// that must notice it: a later fragment of a media object (its bytes after
// the first payload) that states another object size than the first one.
// Uses the ASF layer to find the fragments, so only tests that link it
// include this.

#include "platform/asf/AsfFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orv::test {

// A whole ASF file with one more to the object size stored in the `nth`
// (from 1) later fragment of stream `stream`; empty when it has none.
inline std::vector<uint8_t> WithLaterFragmentSizeBumped(std::vector<uint8_t> bytes, uint8_t stream, int nth) {
  const int fd = ::memfd_create("asf", MFD_CLOEXEC);
  if (fd < 0) return {};
  if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    ::close(fd);
    return {};
  }
  asf::File file;  // takes the descriptor over
  if (!asf::OpenDescriptor(fd, &file, nullptr) || file.packetSize == 0) return {};
  std::vector<asf::Payload> payloads;
  int seen = 0;
  for (uint64_t k = 0; k < file.packetCount; ++k) {
    uint8_t* packet = bytes.data() + file.dataOffset + k * file.packetSize;
    if (!asf::ParseDataPacket(packet, size_t(file.packetSize), &payloads)) return {};
    for (const asf::Payload& p : payloads) {
      if (p.stream != stream || p.objectOffset == 0 || ++seen < nth) continue;
      // The replicated data begins with the object's size and time; it lies
      // just before the payload's bytes (behind at most a length field).
      const uint8_t want[8] = {uint8_t(p.objectSize), uint8_t(p.objectSize >> 8), uint8_t(p.objectSize >> 16),
                               uint8_t(p.objectSize >> 24), uint8_t(p.presentationTime),
                               uint8_t(p.presentationTime >> 8), uint8_t(p.presentationTime >> 16),
                               uint8_t(p.presentationTime >> 24)};
      uint8_t* data = const_cast<uint8_t*>(p.data);
      for (uint8_t* q = data - 8; q >= packet && q + 16 >= data; --q) {
        if (!std::equal(want, want + 8, q)) continue;
        const uint32_t bumped = p.objectSize + 1;
        for (int b = 0; b < 4; ++b) q[b] = uint8_t(bumped >> (8 * b));
        return bytes;
      }
      return {};
    }
  }
  return {};
}

}  // namespace orv::test
