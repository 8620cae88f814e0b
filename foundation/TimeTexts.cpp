/*
 * Turns signed milliseconds into clock texts. Each formatter lets Split break the magnitude into
 * fields and prints them into a local buffer; Signed then puts the minus sign back, except in
 * FormatMsecFraction, which drops it.
 */
#include "foundation/TimeTexts.h"

#include <cstdio>

namespace orv {

namespace {

// The magnitude is taken in 64 bits so that the most negative value still
// gives a sensible text.
struct TimeParts {
  // Kept apart from the fields, because -5 ms has zero hours, minutes and seconds and still reads
  // "-0:00:00".
  bool negative;
  int64_t hours;
  int minutes;
  int seconds;
  int millis;
};

// -3723456 gives negative, 1 h, 2 min, 3 s and 456 ms, which FormatTimeHMSC shows as
// "-1:02:03.45". Hours are not wrapped into days.
TimeParts Split(int32_t ms) {
  const int64_t m = ms < 0 ? -static_cast<int64_t>(ms) : static_cast<int64_t>(ms);
  const int64_t s = m / 1000;
  return TimeParts{ms < 0, s / 3600, static_cast<int>((s / 60) % 60), static_cast<int>(s % 60),
                   static_cast<int>(m % 1000)};
}

QString Signed(const TimeParts& t, const char* text) {
  QString out = QString::fromLatin1(text);
  return t.negative ? QStringLiteral("-") + out : out;
}

}  // namespace

QString FormatTimeHMSC(int32_t ms) {
  const TimeParts t = Split(ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02d:%02d.%02d", static_cast<long long>(t.hours), t.minutes, t.seconds,
                t.millis / 10);
  return Signed(t, buf);
}

QString FormatTimeHMS(int32_t ms) {
  const TimeParts t = Split(ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02d:%02d", static_cast<long long>(t.hours), t.minutes, t.seconds);
  return Signed(t, buf);
}

QString FormatTimeShort(int32_t ms) {
  const TimeParts t = Split(ms);
  char buf[48];
  // 3599999 gives "59:59" and 3600000 gives "1:00:00".
  if (t.hours == 0) {
    std::snprintf(buf, sizeof buf, "%02d:%02d", t.minutes, t.seconds);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02d:%02d", static_cast<long long>(t.hours), t.minutes, t.seconds);
  }
  return Signed(t, buf);
}

QString FormatMsecFraction(int32_t ms) {
  const TimeParts t = Split(ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%03d", t.millis);
  return QString::fromLatin1(buf);
}

}  // namespace orv
