#pragma once
// Inputs made to defeat a reader: names that an unseeded hash (FNV-1a over
// the case-folded characters, with a final mix) puts into one run of slots
// of any table up to 2^19 slots, and a way to read the peak memory a piece
// of work takes.
#include <QByteArray>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace orv::test {

inline uint32_t UnseededNameHash(const char* name, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    uint32_t v = static_cast<unsigned char>(name[i]);
    if (v >= 'A' && v <= 'Z') v += 'a' - 'A';
    h = (h ^ v) * 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

// `count` distinct ASCII names whose unseeded hashes all have bits 10 to 18
// clear: they start in the first 1024 slots of any table of up to 2^19
// slots, so an index that probes linearly from such a hash walks one run
// that grows with every name (quadratic work). About 512 tries per name.
inline std::vector<QByteArray> CollidingNames(int count) {
  std::vector<QByteArray> names;
  char name[24];
  for (uint64_t n = 0; static_cast<int>(names.size()) < count; ++n) {
    // "c" and n in base 36, spelt without allocating: most tries fail.
    char digits[16];
    int d = 0;
    for (uint64_t v = n; d == 0 || v != 0; v /= 36) digits[d++] = "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
    size_t size = 0;
    name[size++] = 'c';
    while (d > 0) name[size++] = digits[--d];
    if ((UnseededNameHash(name, size) & 0x7FC00u) == 0) names.emplace_back(name, static_cast<qsizetype>(size));
  }
  return names;
}

// The process's peak resident memory is set back to what it uses now;
// PeakResidentKb then answers the peak since. 0 where the system cannot.
inline void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
inline long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
inline long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace orv::test
