/*
 * Turns a byte count or a last-write time into display text and into a sort key; the size units
 * share two formatters, one for whole numbers and one for rounded decimals.
 */
#include "controls/FileListTexts.h"

#include <cmath>

#include <QLocale>

#include "controls/Extended.h"

namespace orv {

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

// "#,##0" of a whole number.
QString Grouped(int64_t whole) { return QLocale().toString(static_cast<qlonglong>(whole)); }

// "#,##0.0" or "#,##0.00" of size / divisor, rounded half away from zero.
QString WithDecimals(int64_t size, int64_t divisor, int decimals) {
  const int64_t scale = decimals == 1 ? 10 : 100;
  // Rounding comes before the split, so a carry reaches the whole part: 1048575 bytes in MiB scale
  // to 9.99999, round to 10 and give "1.0".
  const Extended scaled = std::round(static_cast<Extended>(size) / static_cast<Extended>(divisor) * scale);
  const int64_t units = TruncToInt64(scaled);
  const int64_t magnitude = units < 0 ? -units : units;
  const QLocale locale;
  QString text = locale.toString(static_cast<qlonglong>(magnitude / scale));
  // The sign is added separately because a whole part of 0 would lose it, as in "-0.1".
  if (units < 0) text.prepend(locale.negativeSign());
  text += locale.decimalPoint();
  // Padding keeps leading zeros: 105 hundredths give "1.05", not "1.5".
  text += QString::number(magnitude % scale).rightJustified(decimals, '0');
  return text;
}

}  // namespace

QString FileSizeText(int64_t size, int32_t unit) {
  switch (unit) {
    case UnitMB:
      if (size < kMiB) return WithDecimals(size, kMiB, 1) + " MB";
      return Grouped(size / kMiB) + " MB";
    case UnitGB:
      return WithDecimals(size, kGiB, 1) + " GB";
    case UnitGMB:
      // Whole units truncate, so one byte below the limit shows 999 MB; the limit itself shows 1.0
      // GB.
      if (size < 1000 * kMiB) return Grouped(size / kMiB) + " MB";
      return WithDecimals(size, kGiB, 1) + " GB";
    case UnitGKB:
      if (size < 1024000000) return Grouped(size / 1024) + " KB";
      return WithDecimals(size, kGiB, 2) + " GB";
    default:
      return Grouped(size / 1024) + " KB";
  }
}

QString FileDateText(const QDateTime& lastWrite) {
  const QDate d = lastWrite.toLocalTime().date();
  return QString::asprintf("%02d/%02d/%04d", d.month(), d.day(), d.year());
}

QString FileSizeSortKey(int64_t size) { return QString::number(size); }

QString FileDateSortKey(const QDateTime& lastWrite) {
  const QDate d = lastWrite.toLocalTime().date();
  // Zero-padded with the year first, so text order is date order.
  return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

}  // namespace orv
