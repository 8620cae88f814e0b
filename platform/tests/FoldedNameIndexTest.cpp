// Names compared without regard to case: a name as a QString and as the bytes
// NativePath gives for it are the same name, equal exactly when Qt's
// case-insensitive compare says so, and of one hash then; lists past the scan
// limit find the earlier of two equal names, also after entries are removed.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

#include "platform/FoldedNameIndex.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

TEST(FoldedNameIndex, NamesAreEqualAsQtComparesThemInEveryForm) {
  int pairs = 0;
  for (char32_t c = 0; c < 0x20000; ++c) {
    if (QChar::isSurrogate(c)) continue;
    const QString a = QString::fromUcs4(&c, 1);
    const QByteArray aBytes = NativePath(a);
    for (const char32_t x : {QChar::toCaseFolded(c), QChar::toLower(c), QChar::toUpper(c), char32_t(c + 1)}) {
      const QString b = QString::fromUcs4(&x, 1) + QStringLiteral("z");
      const QString left = a + QStringLiteral("Z");
      const QByteArray leftBytes = aBytes + "Z";
      const QByteArray bBytes = NativePath(b);
      const bool equal = left.compare(b, Qt::CaseInsensitive) == 0;
      ASSERT_EQ(FoldedNameIndex::SameName(QStringView(left), QStringView(b)), equal) << std::hex << uint32_t(c);
      ASSERT_EQ(FoldedNameIndex::SameName(NativeName{leftBytes}, QStringView(b)), equal) << std::hex << uint32_t(c);
      ASSERT_EQ(FoldedNameIndex::SameName(NativeName{leftBytes}, NativeName{bBytes}), equal) << std::hex << uint32_t(c);
      if (!equal) continue;
      ++pairs;
      const uint32_t hash = FoldedNameIndex::Hash(QStringView(left));
      ASSERT_EQ(FoldedNameIndex::Hash(QStringView(b)), hash) << std::hex << uint32_t(c);
      ASSERT_EQ(FoldedNameIndex::Hash(NativeName{leftBytes}), hash) << std::hex << uint32_t(c);
      ASSERT_EQ(FoldedNameIndex::Hash(NativeName{bBytes}), hash) << std::hex << uint32_t(c);
    }
  }
  EXPECT_GT(pairs, 3000);

  // A byte that is no UTF-8 is the lone surrogate PathFromNative reads it as,
  // and a bytes' sequence cut short is not the character it would start.
  const struct {
    QByteArray bytes;
    QString text;
    bool same;
  } cases[] = {
      {"a\xFF", QStringLiteral("A") + QChar(0xDCFF), true},
      {"\xC3", QString(QChar(0xDCC3)), true},
      {"\xC3\xA4", QString(QChar(0xDCC3)) + QChar(0xDCA4), false},
      {"\xE2\x84", QStringLiteral("k"), false},
      {"\xF0\x9F\x8E\xAC", QStringLiteral("\U0001F3AC"), true},
      {"\xF0\x9F\x8E", QStringLiteral("\U0001F3AC"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldedNameIndex::SameName(NativeName{c.bytes}, QStringView(c.text)), c.same) << c.bytes.toHex().toStdString();
    if (c.same) {
      EXPECT_EQ(FoldedNameIndex::Hash(NativeName{c.bytes}), FoldedNameIndex::Hash(QStringView(c.text)));
    }
  }
}

TEST(FoldedNameIndex, LongListsFindTheEarlierOfEqualNames) {
  std::vector<QString> names;
  FoldedNameIndex index;
  const auto nameOf = [](const QString& s) -> const QString& { return s; };
  const auto add = [&](const QString& name) {
    const FoldedNameIndex::Found found = index.Find(names, name, nameOf);
    names.push_back(name);
    index.Appended(names, nameOf, &found);
  };
  for (int i = 0; i < 300; ++i) add(QStringLiteral("Name%1").arg(i));
  add(QStringLiteral("NAME5"));  // a second entry of a name
  EXPECT_EQ(index.Find(names, QStringLiteral("name5"), nameOf).at, 5);
  EXPECT_EQ(index.Find(names, QStringLiteral("NAME299"), nameOf).at, 299);
  EXPECT_EQ(index.Find(names, QStringLiteral("name300"), nameOf).at, -1);

  names.erase(names.begin() + 3);
  index.Rebuild(names, nameOf);
  EXPECT_EQ(index.Find(names, QStringLiteral("name3"), nameOf).at, -1);
  EXPECT_EQ(index.Find(names, QStringLiteral("name4"), nameOf).at, 3);
  EXPECT_EQ(index.Find(names, QStringLiteral("name5"), nameOf).at, 4);
  // Down to a short list again, which is looked through.
  names.resize(10);
  index.Rebuild(names, nameOf);
  EXPECT_EQ(index.Find(names, QStringLiteral("NAME9"), nameOf).at, 8);
  EXPECT_EQ(index.Find(names, QStringLiteral("name299"), nameOf).at, -1);
}

}  // namespace
}  // namespace orv
