#pragma once
// Damage to an ASF file's data packets, for tests of readers that must
// notice it: a later fragment of a media object (its bytes after the first
// payload) that does not go on from the ones before.
// Uses the ASF layer to find the fragments, so only tests that link it
// include this.

#include "platform/asf/AsfFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orv::test {

// What a later fragment is made to state: one more to its object's size,
// an offset one byte short of where the bytes before it ended (a gap), the
// next object's number, or offset 0 (a new object before the last one was
// complete).
enum class FragmentDamage { Size, Gap, Number, Restart };

// A whole ASF file with the `nth` (from 1) later fragment of stream
// `stream` damaged so; empty when it has none, or when the damage could not
// be made (the fields lie otherwise than this helper expects).
inline std::vector<uint8_t> WithLaterFragmentDamaged(std::vector<uint8_t> bytes, uint8_t stream, int nth,
                                                     FragmentDamage damage = FragmentDamage::Size) {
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
    for (size_t index = 0; index < payloads.size(); ++index) {
      const asf::Payload p = payloads[index];
      if (p.stream != stream || p.objectOffset == 0 || ++seen < nth) continue;
      // The replicated data begins with the object's size and time; it lies
      // just before the payload's bytes (behind at most a length field),
      // behind its one-byte length, the four-byte offset and the one-byte
      // object number.
      const uint8_t want[8] = {uint8_t(p.objectSize), uint8_t(p.objectSize >> 8), uint8_t(p.objectSize >> 16),
                               uint8_t(p.objectSize >> 24), uint8_t(p.presentationTime),
                               uint8_t(p.presentationTime >> 8), uint8_t(p.presentationTime >> 16),
                               uint8_t(p.presentationTime >> 24)};
      const auto put32 = [](uint8_t* at, uint32_t v) {
        for (int b = 0; b < 4; ++b) at[b] = uint8_t(v >> (8 * b));
      };
      uint8_t* data = const_cast<uint8_t*>(p.data);
      for (uint8_t* q = data - 8; q >= packet + 6 && q + 16 >= data; --q) {
        if (!std::equal(want, want + 8, q)) continue;
        if (damage == FragmentDamage::Size) put32(q, p.objectSize + 1);
        if (damage == FragmentDamage::Gap) put32(q - 5, p.objectOffset - 1);
        if (damage == FragmentDamage::Restart) put32(q - 5, 0);
        if (damage == FragmentDamage::Number) q[-6] = uint8_t(q[-6] + 1);
        // The packet read again states what was asked.
        std::vector<asf::Payload> again;
        if (!asf::ParseDataPacket(packet, size_t(file.packetSize), &again) || again.size() <= index) return {};
        const asf::Payload& d = again[index];
        const bool made = damage == FragmentDamage::Size      ? d.objectSize == p.objectSize + 1
                          : damage == FragmentDamage::Gap     ? d.objectOffset == p.objectOffset - 1
                          : damage == FragmentDamage::Restart ? d.objectOffset == 0
                                                              : d.objectNumber == uint8_t(p.objectNumber + 1);
        return made ? bytes : std::vector<uint8_t>{};
      }
      return {};
    }
  }
  return {};
}

}  // namespace orv::test
