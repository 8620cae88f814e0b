/*
 * Runs four formatters of a signed millisecond count over one table of expected texts, then two of
 * them again at the smallest 32-bit value. The expected texts fix that fractions are cut rather
 * than rounded, that hours may pass 24, and that the sign shows even when all digits are zero.
 */
#include "foundation/TimeTexts.h"

#include <gtest/gtest.h>

#include <climits>

namespace orv {
namespace {

struct TimeCase {
  int32_t ms;
  const char* hmsc;
  const char* hms;
  const char* shortText;
  const char* fraction;
};

TEST(TimeTexts, FormatsTheDocumentedExamples) {
  const TimeCase cases[] = {
      {0, "0:00:00.00", "0:00:00", "00:00", ".000"},
      {3723456, "1:02:03.45", "1:02:03", "1:02:03", ".456"},
      {59999, "0:00:59.99", "0:00:59", "00:59", ".999"},
      {-1500, "-0:00:01.50", "-0:00:01", "-00:01", ".500"},
      {65000, "0:01:05.00", "0:01:05", "01:05", ".000"},
      {3599999, "0:59:59.99", "0:59:59", "59:59", ".999"},
      {3600000, "1:00:00.00", "1:00:00", "1:00:00", ".000"},
      {7, "0:00:00.00", "0:00:00", "00:00", ".007"},
      {-1, "-0:00:00.00", "-0:00:00", "-00:00", ".001"},
      {5999, "0:00:05.99", "0:00:05", "00:05", ".999"},
      {90000000, "25:00:00.00", "25:00:00", "25:00:00", ".000"},
      {360000000, "100:00:00.00", "100:00:00", "100:00:00", ".000"},
  };
  for (const TimeCase& c : cases) {
    // Every row is checked by the same four lines, so the trace adds the row's millisecond count
    // to a failure message.
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(FormatTimeHMSC(c.ms), QString::fromLatin1(c.hmsc));
    EXPECT_EQ(FormatTimeHMS(c.ms), QString::fromLatin1(c.hms));
    EXPECT_EQ(FormatTimeShort(c.ms), QString::fromLatin1(c.shortText));
    EXPECT_EQ(FormatMsecFraction(c.ms), QString::fromLatin1(c.fraction));
  }
}

TEST(TimeTexts, MostNegativeValueUsesA64BitMagnitude) {
  // The magnitude 2147483648 does not fit in int32_t. It is 2147483 s and 648 ms, or 596 h, 31 min
  // and 23 s, with 648 cut to 64.
  EXPECT_EQ(FormatTimeHMSC(INT32_MIN), QStringLiteral("-596:31:23.64"));
  EXPECT_EQ(FormatMsecFraction(INT32_MIN), QStringLiteral(".648"));
}

}  // namespace
}  // namespace orv
