/*
 * Turns counts into text: GroupedCount works on decimal digits and so stays exact, ByteSizeText
 * scales a double and rounds, and ExactByteSizeText joins the two.
 */
#include "rtl/ByteSize.h"

#include <cstdio>
#include <iterator>

std::string ByteSizeText(uint64_t ABytes) {
  if (ABytes < 1000) return std::to_string(ABytes) + (ABytes == 1 ? " byte" : " bytes");
  static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(ABytes) / 1000;
  size_t u = 0;
  // 999,500 bytes give 999.5, which would print as "1000 kB"; one more division makes it "1.00
  // MB".
  while (v >= 999.5 && u + 1 < std::size(units)) {
    v /= 1000;
    ++u;
  }
  // The digits after the point follow the rounded value: 9,996 bytes are "10.0 kB".
  const int decimals = v < 9.995 ? 2 : v < 99.95 ? 1 : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f %s", decimals, v, units[u]);
  return buf;
}

std::string ExactByteSizeText(uint64_t ABytes) {
  if (ABytes < 1000) return ByteSizeText(ABytes);
  return GroupedCount(ABytes) + " bytes (" + ByteSizeText(ABytes) + ")";
}

std::string GroupedCount(uint64_t ACount) {
  const std::string digits = std::to_string(ACount);
  std::string r;
  r.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 10029 becomes "10,029".
    if (i > 0 && (digits.size() - i) % 3 == 0) r += ',';
    r += digits[i];
  }
  return r;
}
