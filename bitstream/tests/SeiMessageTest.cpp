// The SEI walk that tells whether an access unit carries a given message.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bitstream/NalWalk.h"

namespace orv {
namespace {

using nalwalk::kAlternativeTransferSei;
using nalwalk::MayCarrySeiMessage;
using nalwalk::UnitSpan;

struct SeiCase {
  const char* label;
  bool h265;
  std::vector<uint8_t> unit;  // from the header byte on, escaped
  bool carries;
};

TEST(SeiMessages, FindsTheAlternativeTransferMessageAndOnlyIt) {
  const std::vector<SeiCase> cases = {
      // H.264 SEI unit (type 6): one alternative transfer message (147,
      // one byte: 18), stop bit.
      {"H.264, the message alone", false, {0x06, 0x93, 0x01, 0x12, 0x80}, true},
      // A recovery point (6) of one byte first, then the message.
      {"H.264, behind another message", false, {0x06, 0x06, 0x01, 0x84, 0x93, 0x01, 0x12, 0x80}, true},
      // User data (5) of 20 bytes only.
      {"H.264, other messages only", false,
       {0x06, 0x05, 0x14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0x80},
       false},
      // A type of 255 + 147 = 402 is not 147.
      {"H.264, a type written past 255", false, {0x06, 0xff, 0x93, 0x01, 0x12, 0x80}, false},
      // User data of 3 bytes 00 00 01 (escaped as 00 00 03 01), then a
      // message of type 4 holding 0x93. Read without unescaping, the sizes
      // run past the unit.
      {"H.264, escaped bytes inside a message", false, {0x06, 0x05, 0x03, 0x00, 0x00, 0x03, 0x01, 0x04, 0x01, 0x93, 0x80},
       false},
      // A slice (type 1) whose bytes happen to read as the message.
      {"H.264, not an SEI unit", false, {0x41, 0x93, 0x01, 0x12, 0x80}, false},
      // A message running past its unit: counts as carrying it.
      {"H.264, cut short", false, {0x06, 0x05, 0x40, 0x01, 0x02}, true},
      // H.265 prefix SEI (type 39: 0x4E 0x01) and suffix SEI (type 40).
      {"H.265 prefix SEI", true, {0x4e, 0x01, 0x93, 0x01, 0x12, 0x80}, true},
      {"H.265 suffix SEI", true, {0x50, 0x01, 0x93, 0x01, 0x12, 0x80}, true},
      {"H.265, other messages only", true, {0x4e, 0x01, 0x89, 0x02, 0x00, 0x00, 0x80}, false},
      // An H.265 PPS (type 34) with the same bytes.
      {"H.265, not an SEI unit", true, {0x44, 0x01, 0x93, 0x01, 0x12, 0x80}, false},
  };
  for (const SeiCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<UnitSpan> units = {{c.unit.data(), c.unit.size()}};
    EXPECT_EQ(MayCarrySeiMessage(units, c.h265, kAlternativeTransferSei), c.carries);
  }
}

TEST(SeiMessages, LooksThroughEveryUnitOfAnAccessUnit) {
  // Annex-B access unit: an H.264 AUD, a user-data SEI, an SPS-like unit,
  // then the alternative transfer message in a second SEI unit.
  const std::vector<uint8_t> au = {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x06, 0x05, 0x01, 0x07, 0x80,
                                   0, 0, 1,    0x67, 0x42, 0, 0, 1, 0x06, 0x93, 0x01, 0x0e, 0x80};
  std::vector<UnitSpan> units;
  ASSERT_TRUE(nalwalk::SplitAccessUnit(au.data(), au.size(), false, 0, &units));
  ASSERT_EQ(units.size(), 4u);
  EXPECT_TRUE(MayCarrySeiMessage(units, false, kAlternativeTransferSei));
  units.pop_back();
  EXPECT_FALSE(MayCarrySeiMessage(units, false, kAlternativeTransferSei));
}

}  // namespace
}  // namespace orv
