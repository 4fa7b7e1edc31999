#include "dupes/ReportStrings.h"

#include <time.h>

#include <cstdio>

#include "rtl/Escape.h"
#include "rtl/SysUtils.h"

namespace {

// JSON: quotes, backslashes and control characters by JSON's escapes; a byte that is not
// UTF-8 as the lone surrogate "\udcNN" it decodes to.
constexpr TEscapeRule JsonRules[] = {
    {0xDC80, 0xDCFF, TEscapeKind::esUnicode},  {'"', '"', TEscapeKind::esText, "\\\""},
    {'\\', '\\', TEscapeKind::esText, "\\\\"}, {'\n', '\n', TEscapeKind::esText, "\\n"},
    {'\t', '\t', TEscapeKind::esText, "\\t"},  {'\r', '\r', TEscapeKind::esText, "\\r"},
    {0x00, 0x1F, TEscapeKind::esUnicode},      {0x7F, 0x7F, TEscapeKind::esUnicode},
};

// The command line's text: a backslash, the common controls by name, every byte of any
// other control character or of what is not UTF-8 as "\xNN".
constexpr TEscapeRule TextRules[] = {
    {'\\', '\\', TEscapeKind::esText, "\\\\"}, {'\n', '\n', TEscapeKind::esText, "\\n"},
    {'\t', '\t', TEscapeKind::esText, "\\t"},  {'\r', '\r', TEscapeKind::esText, "\\r"},
    {0x00, 0x1F, TEscapeKind::esBytes},        {0x7F, 0x9F, TEscapeKind::esBytes},
    {0xDC80, 0xDCFF, TEscapeKind::esBytes},
};

// Whether AText is plain ASCII that no rule escapes (printable, none of ASpecials): most paths
// are, and go out as they are without a rule looked at for each byte.
bool Plain(std::string_view AText, std::string_view ASpecials) {
  for (const char ch : AText) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || ASpecials.find(ch) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string ReportTime(TDateTime ATime) {
  const TFormatSettings& fs = FormatSettings();
  return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, ATime);
}

std::string IsoTime(int64_t AMtimeNs) {
  // Rounded down to the second, also before 1970.
  time_t sec = static_cast<time_t>(AMtimeNs / 1000000000);
  if (AMtimeNs % 1000000000 < 0) --sec;
  struct tm tm {};
  if (!localtime_r(&sec, &tm)) return {};
  char buf[64];
  const long off = tm.tm_gmtoff;
  const long abs = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, off < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  return buf;
}

std::string JsonString(std::string_view AText) {
  std::string r;
  r.reserve(AText.size() + 2);
  r += '"';
  if (Plain(AText, "\"\\"))
    r.append(AText);
  else
    AppendEscaped(r, AText, JsonRules);
  r += '"';
  return r;
}

std::string TextEscaped(std::string_view AText) {
  std::string r;
  if (Plain(AText, "\\")) return std::string(AText);
  r.reserve(AText.size());
  AppendEscaped(r, AText, TextRules);
  return r;
}
