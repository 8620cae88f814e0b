#include "controls/FileListTexts.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>

namespace orv {
namespace {

// English separators and UTC, whatever the machine says.
class FileListTextsTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override { QLocale::setDefault(saved_); }
  QLocale saved_;
};

TEST_F(FileListTextsTest, SizeTextsByUnit) {
  struct Case {
    int32_t unit;
    int64_t size;
    const char* text;
  };
  const Case cases[] = {
      {UnitMB, 524288, "0.5 MB"},
      {UnitMB, 262144, "0.3 MB"},   // exactly 0.25 MB: a half rounds away from zero
      {UnitMB, 1048575, "1.0 MB"},  // still below 1 MiB
      {UnitMB, 1048576, "1 MB"},
      {UnitMB, 1610612736, "1,536 MB"},
      {UnitMB, -5, "0.0 MB"},  // a negative size counts as small
      {UnitGMB, 1048575999, "999 MB"},
      {UnitGMB, 1048576000, "1.0 GB"},
      {UnitGKB, 1023999999, "999,999 KB"},
      {UnitGKB, 1024000000, "0.95 GB"},
      {UnitGKB, 5502926848, "5.13 GB"},  // exactly 5.125 GiB
      {UnitKB, 1023, "0 KB"},
      {UnitKB, 5000000000, "4,882,812 KB"},
      {UnitGB, 1610612736, "1.5 GB"},
      {UnitGB, 1073741824 / 4, "0.3 GB"},  // exactly 0.25
      {7, 2048, "2 KB"},                   // unknown units as kilobytes
  };
  for (const Case& c : cases) EXPECT_EQ(FileSizeText(c.size, c.unit).toStdString(), c.text) << c.unit << " " << c.size;
}

TEST_F(FileListTextsTest, DatesAndSortKeys) {
  const QDateTime written(QDate(2016, 3, 5), QTime(23, 59, 59), QTimeZone::utc());
  EXPECT_EQ(FileDateText(written), "03/05/2016");
  EXPECT_EQ(FileDateSortKey(written), "2016-03-05");
  // The local date counts: an hour east of UTC it is the next day.
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(FileDateText(written), "03/06/2016");
  EXPECT_EQ(FileDateSortKey(written), "2016-03-06");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(FileSizeSortKey(9), "9");
  EXPECT_EQ(FileSizeSortKey(10), "10");
  EXPECT_EQ(FileSizeSortKey(5000000000), "5000000000");
}

}  // namespace
}  // namespace orv
