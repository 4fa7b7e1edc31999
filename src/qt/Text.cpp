#include "qt/Text.h"

#include "rtl/SysUtils.h"

QString ShownPath(std::string_view APath) { return ToQ(DisplayPath(APath)); }

QString DisplayText(std::string_view AText) {
  if (IsValidUtf8(AText)) return ToQ(AText);
  QString r;
  size_t i = 0;
  while (i < AText.size()) {
    char32_t c = NextChar(AText, i);
    if (c >= 0xDC80 && c <= 0xDCFF)
      r += QStringLiteral("\\x%1").arg(static_cast<unsigned>(c - 0xDC00), 2, 16, QChar('0'));
    else
      r += QString::fromUcs4(&c, 1);
  }
  return r;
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
