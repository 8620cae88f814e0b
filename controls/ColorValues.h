#pragma once
// Colours of the components are given as 0x00BBGGRR values (red in the lowest
// byte), as the settings and the button-list presets store them.

#include <cstdint>

#include <QColor>

namespace orv {

inline QColor ColorFromBgr(uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

}  // namespace orv
