#pragma once
// A seeded mutator for robustness runs: the same seed gives the same damaged
// inputs on every machine, so a fault found once can be run again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "testsupport/Bytes.h"

namespace orv::test {

// The kinds of damage a mutation may do.
enum class Edit {
  FlipBits,         // one to four single-bit flips within sixteen bytes
  RandomByte,       // one byte set to any value
  Fill,             // a run of one to eight 00 or FF bytes (huge or empty Exp-Golomb codes)
  ZeroRun,          // up to four bytes cleared
  BigNumber,        // a 32-bit big-endian field set to an extreme or small value (sizes, counts)
  InsertStartCode,  // 00 00 01 xx inserted (a unit boundary where there was none)
  InsertZeros,      // 00 00 0x inserted
  InsertRandom,     // one to sixteen random bytes inserted
  Erase,            // one to eight bytes removed
  Truncate,         // the data cut short
  RepeatPiece,      // a piece of up to sixteen bytes copied elsewhere
  AppendHead,       // a prefix of the data appended at its end
};

// Which edits a mutation picks from, how many it makes, and where.
struct MutationPlan {
  std::vector<Edit> edits;
  int maxEdits = 4;        // each mutation makes 1..maxEdits edits
  size_t regionBegin = 0;  // edits land at or behind this offset...
  size_t headBytes = 0;    // ...except one in eight, which lands in the first headBytes
};

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  uint64_t Next() { return rng_(); }
  // A number in [0, n); 0 when n is 0.
  size_t Below(size_t n) { return n == 0 ? 0 : size_t(rng_() % n); }

  // A damaged copy of `in`.
  Bytes Mutate(const Bytes& in, const MutationPlan& plan) {
    Bytes b = in;
    if (plan.edits.empty()) return b;
    const int rounds = 1 + int(Below(size_t(std::max(plan.maxEdits, 1))));
    for (int k = 0; k < rounds; ++k) Apply(plan.edits[Below(plan.edits.size())], b, Position(b, plan));
    return b;
  }

 private:
  // One edit at `at` (at most b.size()).
  void Apply(Edit edit, Bytes& b, size_t at) {
    const bool inside = at < b.size();
    const auto it = [&b](size_t i) { return b.begin() + std::ptrdiff_t(i); };
    switch (edit) {
      case Edit::FlipBits:
        if (inside) {
          b[at] ^= uint8_t(1u << Below(8));
          const size_t span = std::min<size_t>(16, b.size() - at);
          for (size_t n = Below(4); n > 0; --n) b[at + Below(span)] ^= uint8_t(1u << Below(8));
        }
        break;
      case Edit::RandomByte:
        if (inside) b[at] = uint8_t(Next());
        break;
      case Edit::Fill: {
        const uint8_t fill = Below(2) ? 0xFF : 0x00;
        const size_t n = 1 + Below(8);
        for (size_t i = at; i < b.size() && i < at + n; ++i) b[i] = fill;
        break;
      }
      case Edit::ZeroRun:
        for (size_t i = at; i < b.size() && i < at + 4; ++i) b[i] = 0;
        break;
      case Edit::BigNumber: {
        static const uint32_t kBig[] = {0x7FFFFFFF, 0x7FFFFFFC, 0x80000000, 0xFFFFFFFF, 0x00FFFFFF, 0x10000};
        const uint32_t v = Below(3) ? kBig[Below(6)] : uint32_t(Below(64));
        for (size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
        break;
      }
      case Edit::InsertStartCode:
        b.insert(it(at), {0x00, 0x00, 0x01, uint8_t(Below(256))});
        break;
      case Edit::InsertZeros:
        b.insert(it(at), {0, 0, uint8_t(Below(4))});
        break;
      case Edit::InsertRandom:
        for (size_t n = 1 + Below(16); n > 0; --n) b.insert(it(at), uint8_t(Next()));
        break;
      case Edit::Erase:
        if (inside) b.erase(it(at), it(std::min(b.size(), at + 1 + Below(8))));
        break;
      case Edit::Truncate:
        b.resize(std::min(b.size(), at));
        break;
      case Edit::RepeatPiece:
        if (b.size() > 2) {
          const size_t from = Below(b.size() - 1);
          const size_t len = 1 + Below(std::min<size_t>(16, b.size() - from));
          const Bytes piece(it(from), it(from + len));
          b.insert(it(std::min(at, b.size())), piece.begin(), piece.end());
        }
        break;
      case Edit::AppendHead:
        if (b.size() > 8) {
          const Bytes head(b.begin(), it(Below(b.size())));
          b.insert(b.end(), head.begin(), head.end());
        }
        break;
    }
  }

  size_t Position(const Bytes& b, const MutationPlan& plan) {
    if (plan.headBytes && Below(8) == 0) return Below(std::min(plan.headBytes, b.size()));
    const size_t begin = plan.regionBegin < b.size() ? plan.regionBegin : 0;
    return begin + Below(b.size() - begin);
  }

  std::mt19937_64 rng_;
};

// Every edit, for parsers of units and records.
inline std::vector<Edit> AllEdits() {
  return {Edit::FlipBits,    Edit::RandomByte,      Edit::Fill,        Edit::ZeroRun,
          Edit::BigNumber,   Edit::InsertStartCode, Edit::InsertZeros, Edit::InsertRandom,
          Edit::Erase,       Edit::Truncate,        Edit::RepeatPiece, Edit::AppendHead};
}

// Edits that keep the size, for damage inside a container's headers.
inline std::vector<Edit> InPlaceEdits() {
  return {Edit::RandomByte, Edit::FlipBits, Edit::Fill, Edit::BigNumber};
}

}  // namespace orv::test
