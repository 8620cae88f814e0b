/*
 * Converts GUIDs to their registry text and back, checking the whole text before any number is
 * read from it.
 */
#include "platform/Com.h"

#include <cctype>
#include <cstdio>

namespace orv {

std::string GuidToString(const GUID& g) {
  // The text takes 38 characters and the terminator, so 40 bytes are enough.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromString(const std::string& text, GUID* out) {
  std::string t = text;
  // Braces are removed only as a pair; a single one leaves 37 characters and is refused.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return false;
  std::string hex;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
    if (dash) {
      if (t[i] != '-') return false;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    hex += t[i];
  }
  // stoul cannot throw here, because the loop has left exactly 32 hex digits.
  auto val = [&hex](size_t pos, size_t len) { return static_cast<uint32_t>(std::stoul(hex.substr(pos, len), nullptr, 16)); };
  GUID g{};
  g.Data1 = val(0, 8);
  g.Data2 = static_cast<uint16_t>(val(8, 4));
  g.Data3 = static_cast<uint16_t>(val(12, 4));
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(val(16 + 2 * i, 2));
  // A null out turns the call into a mere format check.
  if (out) *out = g;
  return true;
}

}  // namespace orv
