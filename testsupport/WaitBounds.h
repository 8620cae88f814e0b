#pragma once
// Bounds of the waits in tests. A wait's bound only stops a hung test: the
// condition it waits for comes as soon as the work is done, so the bound can
// be generous. A machine busy with other work (a parallel build beside the
// suite) runs the sanitized programs many times slower than an idle one, so
// every bound is stretched by a factor: 10 unless ORV_TEST_WAIT_SCALE says
// otherwise (1 for a quick look on an idle machine).

#include <cstdlib>

namespace orv::test {

inline int WaitScale() {
  static const int scale = [] {
    const char* text = std::getenv("ORV_TEST_WAIT_SCALE");
    const int value = text ? std::atoi(text) : 0;
    return value >= 1 && value <= 1000 ? value : 10;
  }();
  return scale;
}

// The bound for a wait whose nominal bound is `ms`.
inline int HangBoundMs(int ms) {
  const long long scaled = static_cast<long long>(ms) * WaitScale();
  return scaled > 2000000000LL ? 2000000000 : static_cast<int>(scaled);
}

}  // namespace orv::test
