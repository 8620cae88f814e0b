#pragma once
// The texts of a file-list item: size by the chosen unit, last-write date
// (local, month first) and the two sort keys. The folder tree fills its list
// with them, and the host uses them for single items, so both look alike.

#include <cstdint>

#include <QDateTime>
#include <QString>

namespace orv {

enum tagJDRFileSizeUnit : int32_t {
  UnitKB = 0,   // always kilobytes
  UnitMB = 1,   // megabytes, one decimal below 1 MiB
  UnitGB = 2,   // always gigabytes with one decimal
  UnitGMB = 3,  // megabytes below 1000 MiB, else gigabytes with one decimal
  UnitGKB = 4,  // kilobytes below 1,024,000,000 bytes, else gigabytes with two decimals
};

// Grouping and decimal characters are those of the default QLocale;
// decimals are rounded half away from zero. Unknown units behave as UnitKB.
QString FileSizeText(int64_t size, int32_t unit);
// "%02d/%02d/%04d" of month, day and year of the local date.
QString FileDateText(const QDateTime& lastWrite);
// The size in plain decimal digits.
QString FileSizeSortKey(int64_t size);
// "%04d-%02d-%02d" of the local date.
QString FileDateSortKey(const QDateTime& lastWrite);

}  // namespace orv
