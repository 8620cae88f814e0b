#pragma once
// The product title that every window and message box uses as its caption.

#include <QString>

namespace orv {

inline constexpr const char* kProductName = "Orv Editor";
inline constexpr double kProductVersion = 7.4;
// The product's web page, shown by the about box and the production windows.
inline constexpr const char* kProductHomeUrl = "https://orveditor.example.org/";

// "Orv Editor", with withVersion " 7.4", and for instance slot n of 1..9 " (n+1)".
QString GetProductTitle(bool withVersion);
// The same for a given slot.
QString GetProductTitleForSlot(bool withVersion, int slot);

// The instance slot the title shows (0 to 9). The program's entry sets it once,
// right after it has taken its slot.
void SetProductTitleSlot(int slot);
int ProductTitleSlot();

}  // namespace orv
