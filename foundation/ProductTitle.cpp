/*
 * Builds window captions from the product name, the version and an instance slot, which is kept in
 * an atomic so that threads can share it.
 */
#include "foundation/ProductTitle.h"

#include <atomic>

namespace orv {
namespace {

std::atomic<int> g_slot{0};

// The version with at least one and at most three decimals ("##0.0##").
QString VersionText(double version) {
  // 7.4 is written as "7.400" and cut to "7.4"; "7.000" stops at "7.0".
  QString text = QString::number(version, 'f', 3);
  while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0"))) text.chop(1);
  return text;
}

}  // namespace

QString GetProductTitleForSlot(bool withVersion, int slot) {
  QString title = QString::fromLatin1(kProductName);
  if (withVersion) title += QLatin1Char(' ') + VersionText(kProductVersion);
  if (slot >= 1) title += QStringLiteral(" (%1)").arg(slot + 1);
  return title;
}

QString GetProductTitle(bool withVersion) { return GetProductTitleForSlot(withVersion, ProductTitleSlot()); }

// Values outside 0 to 9 are clamped, not refused.
void SetProductTitleSlot(int slot) { g_slot.store(slot < 0 ? 0 : (slot > 9 ? 9 : slot)); }

int ProductTitleSlot() { return g_slot.load(); }

}  // namespace orv
