#include "qt/Text.h"

#include <sys/stat.h>

#include "rtl/SysUtils.h"

namespace {

std::string WithHome(const std::string& APath) {
  if (APath != "~" && !APath.starts_with("~/")) return APath;
  const std::string home = HomeDirectory();
  if (APath == "~") return home.empty() ? std::string("/") : home;
  return (home == "/" ? std::string() : home) + APath.substr(1);
}

bool Exists(const std::string& APath) {
  struct stat st {};
  return ::lstat(APath.c_str(), &st) == 0;
}

}  // namespace

std::string TypedFolder(const QString& AText) {
  const std::string typed = Trim(AText.toStdString());
  const std::string read = WithHome(ReadDisplayPath(typed));
  const std::string literal = WithHome(typed);
  if (read != literal && !Exists(read) && Exists(literal)) return literal;
  return read;
}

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
