#include "qt/Text.h"

#include "rtl/Escape.h"
#include "rtl/SysUtils.h"

QString ShownPath(std::string_view APath) { return ToQ(DisplayPath(APath)); }

namespace {

// The window's texts: each byte that is not UTF-8 as "\xNN", all else as it is.
constexpr TEscapeRule TextRules[] = {{0xDC80, 0xDCFF, TEscapeKind::esBytes}};

}  // namespace

QString DisplayText(std::string_view AText) {
  if (IsValidUtf8(AText)) return ToQ(AText);
  std::string r;
  r.reserve(AText.size() + 8);
  AppendEscaped(r, AText, TextRules);
  return ToQ(r);
}

QString SizeText(uint64_t ABytes) {
  if (ABytes < 1000) return QString::number(ABytes) + (ABytes == 1 ? " byte" : " bytes");
  static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(ABytes);
  int u = -1;
  while (v >= 1000 && u < 5) {
    v /= 1000;
    ++u;
  }
  return QString::number(v, 'f', v < 10 ? 2 : v < 100 ? 1 : 0) + " " + units[u];
}

QString CountText(uint64_t ACount) {
  QString digits = QString::number(ACount);
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
  return digits;
}
