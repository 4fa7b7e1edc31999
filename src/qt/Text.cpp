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
