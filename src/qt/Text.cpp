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
