/*
 * Converts text between the core's bytes and Qt's strings: typed folders come in as bytes, while
 * paths, texts, sizes and counts go out as QString.
 */
#include "qt/Text.h"

#include <sys/stat.h>

#include "rtl/ByteSize.h"
#include "rtl/Escape.h"
#include "rtl/SysUtils.h"

namespace {

// Only a bare "~" or a leading "~/" is replaced, so "~ann/x" stays as it is. With home "/", "~/x"
// gives "/x", not "//x".
std::string WithHome(const std::string& APath) {
  if (APath != "~" && !APath.starts_with("~/")) return APath;
  const std::string home = HomeDirectory();
  if (APath == "~") return home.empty() ? std::string("/") : home;
  return (home == "/" ? std::string() : home) + APath.substr(1);
}

// lstat does not follow a final link, so a dangling symbolic link still counts as existing.
bool Exists(const std::string& APath) {
  struct stat st {};
  return ::lstat(APath.c_str(), &st) == 0;
}

}  // namespace

// Unescaping comes before the home folder is put in, so the home path's own bytes are never read
// as escapes.
std::string TypedFolder(const QString& AText) {
  const std::string typed = Trim(AText.toStdString());
  const std::string read = WithHome(ReadDisplayPath(typed));
  const std::string literal = WithHome(typed);
  if (read != literal && !Exists(read) && Exists(literal)) return literal;
  return read;
}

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

QString SizeText(uint64_t ABytes) { return ToQ(ByteSizeText(ABytes)); }

QString CountText(uint64_t ACount) { return ToQ(GroupedCount(ACount)); }
