/*
 * Formats and parses numbers, maps and compares text, writes paths for people and shells, and asks
 * the system about files and limits. Text is handled as bytes that need not be valid UTF-8.
 * NextChar is the common reader: it yields a code point or, for a byte it cannot decode, 0xDC00
 * plus that byte, and AppendUtf8 turns such a value back into the byte. Case mapping, comparison
 * and path escaping build on that pair, so a change to the escape range affects them all. The one
 * state shared between calls here is the locale object used for case mapping.
 */
#include "rtl/SysUtils.h"

#include <locale.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <utility>

#include "rtl/Escape.h"

namespace {

// Only the first placeholder of AKind is replaced; "%%" gives one percent sign and anything else
// is copied as it stands. The argument is appended without being scanned, so a percent sign inside
// a file name is not taken for a placeholder.
std::string Fmt(std::string_view AFormat, char AKind, std::string_view AArg) {
  std::string r;
  r.reserve(AFormat.size() + AArg.size());
  bool used = false;
  for (size_t i = 0; i < AFormat.size(); ++i) {
    char c = AFormat[i];
    if (c == '%' && i + 1 < AFormat.size()) {
      char k = AFormat[i + 1];
      if (k == '%') {
        r += '%';
        ++i;
        continue;
      }
      if (k == AKind && !used) {
        r += AArg;
        used = true;
        ++i;
        continue;
      }
    }
    r += c;
  }
  return r;
}

// One C.UTF-8 locale for the whole process, so case mapping does not depend on the
// user's locale settings.
locale_t Utf8Locale() {
  // C++ runs this initialiser once, even when several threads arrive together. The locale object
  // is never freed, because later calls keep using it.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

// These values are low surrogates, which NextChar refuses as decoded characters, so they cannot be
// confused with a real character of the text.
bool IsEscaped(char32_t C) { return C >= 0xDC80 && C <= 0xDCFF; }

void AppendUtf8(std::string& AOut, char32_t C) {
  // This must come before the length tests: 0xDCFF has to become the single byte 0xFF again, not a
  // three-byte sequence.
  if (IsEscaped(C)) {
    AOut += static_cast<char>(C - 0xDC00);
    return;
  }
  if (C < 0x80) {
    AOut += static_cast<char>(C);
    return;
  }
  // The lead byte carries the length and the top bits; each later byte takes six more, the last
  // one in the shared line at the end. 0xE9 gives 0xC3 and then 0xA9.
  if (C < 0x800) {
    AOut += static_cast<char>(0xC0 | (C >> 6));
  } else if (C < 0x10000) {
    AOut += static_cast<char>(0xE0 | (C >> 12));
    AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (C >> 18));
    AOut += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
  }
  AOut += static_cast<char>(0x80 | (C & 0x3F));
}

// AMap must map ASCII to ASCII, since that branch cuts the result to one byte. Other characters
// may change their encoded length, so the reserved size is only a starting point.
template <class F>
std::string MapChars(std::string_view S, F AMap) {
  std::string r;
  r.reserve(S.size());
  size_t i = 0;
  while (i < S.size()) {
    unsigned char b = static_cast<unsigned char>(S[i]);
    if (b < 0x80) {
      r += static_cast<char>(AMap(b));
      ++i;
      continue;
    }
    AppendUtf8(r, AMap(NextChar(S, i)));
  }
  return r;
}

}  // namespace

std::string FmtS(std::string_view AFormat, std::string_view AArg) { return Fmt(AFormat, 's', AArg); }
std::string FmtD(std::string_view AFormat, long long AArg) { return Fmt(AFormat, 'd', std::to_string(AArg)); }

// Accepts leading blanks and tabs, one sign and a "$" or "0x" prefix; anything after the digits,
// even a blank, makes it fail. AMagnitude is written only on success, but ANegative and AHex may
// already have changed when it returns false.
bool ParseIntegerText(std::string_view S, bool& ANegative, bool& AHex, uint64_t& AMagnitude) {
  size_t i = 0;
  while (i < S.size() && (S[i] == ' ' || S[i] == '\t')) ++i;
  ANegative = false;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) ANegative = S[i++] == '-';
  AHex = false;
  if (i < S.size() && S[i] == '$') {
    AHex = true;
    ++i;
  } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    AHex = true;
    i += 2;
  }
  // Empty text, a lone sign or a bare prefix such as "0x" has no digits and is refused.
  if (i >= S.size()) return false;
  const unsigned base = AHex ? 16 : 10;
  uint64_t v = 0;
  for (; i < S.size(); ++i) {
    const char c = S[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (AHex && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (AHex && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Tests before multiplying, because unsigned overflow would wrap silently. With v at
    // 1844674407370955161, a decimal digit 5 still fits and gives UINT64_MAX, while a 6 is
    // refused.
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  AMagnitude = v;
  return true;
}

// AValue keeps its old value when the text is refused.
bool TryStrToInt(const std::string& S, int32_t& AValue) {
  bool neg = false, hex = false;
  uint64_t magnitude = 0;
  // The cap on the magnitude keeps the conversion to long long and the negation in range; the
  // exact limits are tested below.
  if (!ParseIntegerText(S, neg, hex, magnitude) || magnitude > 0x100000000ULL) return false;
  const long long v = neg ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (!hex && (v < INT32_MIN || v > INT32_MAX)) return false;
  // Hexadecimal text may use all 32 bits as a pattern, so "$FFFFFFFF" is accepted and becomes -1,
  // while decimal "4294967295" is refused.
  if (hex && (v < INT32_MIN || v > UINT32_MAX)) return false;
  AValue = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

int32_t StrToInt(const std::string& S) {
  int32_t v = 0;
  if (!TryStrToInt(S, v)) throw EConvertError(FmtS("'%s' is not a valid integer value", S));
  return v;
}

std::string IntToStr(long long AValue) { return std::to_string(AValue); }

std::string UpperCase(std::string_view S) {
  std::string r(S);
  for (char& c : r) c = UpCase(c);
  return r;
}

// Changes ASCII letters only. The bytes of a multi-byte UTF-8 character lie outside A to Z, so
// they pass through untouched.
std::string LowerCase(std::string_view S) {
  std::string r(S);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// APos must be below S.size(). Each call moves it forward by at least one byte, which is what ends
// the loops of the callers.
char32_t NextChar(std::string_view S, size_t& APos) {
  unsigned char b0 = static_cast<unsigned char>(S[APos]);
  if (b0 < 0x80) {
    ++APos;
    return b0;
  }
  int len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || APos + len > S.size()) {
    ++APos;
    return 0xDC00 + b0;
  }
  // The shift leaves just the payload bits of the lead byte: five for a length of two, four for
  // three, three for four.
  char32_t c = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char b = static_cast<unsigned char>(S[APos + k]);
    // Only the lead byte is consumed here, so the byte that broke the sequence is read again by
    // itself: 0xC3 0x41 yields 0xDCC3 and then "A".
    if ((b & 0xC0) != 0x80) {
      ++APos;
      return 0xDC00 + b0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    ++APos;
    return 0xDC00 + b0;
  }
  APos += len;
  return c;
}

std::u32string DecodeUtf8Escaped(std::string_view S) {
  std::u32string r;
  // Each character uses up at least one byte, so the result never has more elements than S has
  // bytes.
  r.reserve(S.size());
  size_t i = 0;
  while (i < S.size()) r += NextChar(S, i);
  return r;
}

std::string EncodeUtf8Escaped(std::u32string_view S) {
  std::string r;
  r.reserve(S.size());
  for (char32_t c : S) AppendUtf8(r, c);
  return r;
}

bool IsValidUtf8(std::string_view S) {
  size_t i = 0;
  while (i < S.size())
    if (IsEscaped(NextChar(S, i))) return false;
  return true;
}

void AppendByteEscapes(std::string& AResult, std::string_view ABytes) {
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char b : ABytes) {
    AResult += "\\x";
    AResult += hex[b >> 4];
    AResult += hex[b & 15];
  }
}

namespace {

// What a path shown to a person escapes: the backslash itself, and every byte of what
// would not show as itself: bytes that are not UTF-8, a blank at the end, and the
// characters that show as nothing, as something else or as a plain blank (controls, the
// default-ignorable code points of Unicode, line and paragraph separators, other blanks).
constexpr TEscapeRule ShownPathRules[] = {
    {'\\', '\\', TEscapeKind::esText, "\\\\"},
    {0xDC80, 0xDCFF, TEscapeKind::esBytes},
    {' ', ' ', TEscapeKind::esBytes, nullptr, true},
    {0x00, 0x1F, TEscapeKind::esBytes},
    {0x7F, 0x9F, TEscapeKind::esBytes},
    {0xA0, 0xA0, TEscapeKind::esBytes},
    {0xAD, 0xAD, TEscapeKind::esBytes},
    {0x34F, 0x34F, TEscapeKind::esBytes},
    {0x61C, 0x61C, TEscapeKind::esBytes},
    {0x115F, 0x1160, TEscapeKind::esBytes},
    {0x1680, 0x1680, TEscapeKind::esBytes},
    {0x17B4, 0x17B5, TEscapeKind::esBytes},
    {0x180B, 0x180F, TEscapeKind::esBytes},
    {0x2000, 0x200F, TEscapeKind::esBytes},
    {0x2028, 0x202F, TEscapeKind::esBytes},
    {0x205F, 0x206F, TEscapeKind::esBytes},
    {0x3000, 0x3000, TEscapeKind::esBytes},
    {0x3164, 0x3164, TEscapeKind::esBytes},
    {0xFE00, 0xFE0F, TEscapeKind::esBytes},
    {0xFEFF, 0xFEFF, TEscapeKind::esBytes},
    {0xFFA0, 0xFFA0, TEscapeKind::esBytes},
    {0xFFF0, 0xFFFB, TEscapeKind::esBytes},
    {0x1BCA0, 0x1BCA3, TEscapeKind::esBytes},
    {0x1D173, 0x1D17A, TEscapeKind::esBytes},
    {0xE0000, 0xE0FFF, TEscapeKind::esBytes},
};

}  // namespace

// Since the backslash itself is doubled, a name that really contains the four characters \x41
// shows as \\x41 and stays distinct from an escaped byte. A blank at the end shows as \x20.
std::string DisplayPath(std::string_view APath) {
  std::string r;
  r.reserve(APath.size());
  AppendEscaped(r, APath, ShownPathRules);
  return r;
}

// Reverses the escapes of DisplayPath, and also takes upper-case hexadecimal digits.
std::string ReadDisplayPath(std::string_view AText) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string r;
  r.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    // The doubled backslash is tested first and skipped as a pair; otherwise the second one in
    // \\x41 could be read as the start of a byte escape.
    if (AText[i] == '\\' && i + 1 < AText.size() && AText[i + 1] == '\\') {
      r += '\\';
      ++i;
    } else if (AText[i] == '\\' && i + 3 < AText.size() && AText[i + 1] == 'x' && hex(AText[i + 2]) >= 0 &&
               hex(AText[i + 3]) >= 0) {
      r += static_cast<char>(hex(AText[i + 2]) * 16 + hex(AText[i + 3]));
      i += 3;
    } else {
      // A backslash that starts no complete escape is kept as typed, not reported as an error.
      r += AText[i];
    }
  }
  return r;
}

namespace {
// A character a terminal does not show as itself: a byte outside valid UTF-8, a C0 or C1
// control, DEL.
bool ShellUnprintable(char32_t C) { return IsEscaped(C) || C < 0x20 || (C >= 0x7F && C < 0xA0); }

// Writes one byte for use inside $'...'. The two tables run in parallel: the position found in the
// first picks the letter from the second.
void AppendShellByte(std::string& AResult, unsigned char AByte) {
  static const char* const named = "\a\b\t\n\v\f\r";
  static const char* const letters = "abtnvfr";
  // strchr also finds the terminating null, so byte 0 must skip the lookup and be written in
  // octal.
  if (AByte != 0)
    if (const char* at = std::strchr(named, AByte)) {
      AResult += '\\';
      AResult += letters[at - named];
      return;
    }
  char octal[5];
  // Always three digits, so a digit that follows in the path is not drawn into the escape; byte 27
  // gives \033. The buffer holds exactly the backslash, the digits and the null.
  std::snprintf(octal, sizeof octal, "\\%03o", AByte);
  AResult += octal;
}
}  // namespace

// Uses the same test as ShellEscaped, so it is true when that function would open a $'...'
// section. Blanks and quotes alone do not count.
bool NeedsShellEscape(std::string_view APath) {
  size_t i = 0;
  while (i < APath.size())
    if (ShellUnprintable(NextChar(APath, i))) return true;
  return false;
}

// Switches between plain quotes and $'...' as needed; a, line feed, b becomes 'a'$'\n''b'. One
// kind of quote is open at every step, so the final quote closes either.
std::string ShellEscaped(std::string_view APath) {
  std::string r = "'";
  bool inEscape = false;  // inside $'...'
  size_t i = 0;
  while (i < APath.size()) {
    const size_t start = i;
    const char32_t c = NextChar(APath, i);
    if (ShellUnprintable(c)) {
      if (!inEscape) r += "'$'";
      inEscape = true;
      for (size_t b = start; b < i; ++b) AppendShellByte(r, static_cast<unsigned char>(APath[b]));
      continue;
    }
    if (inEscape) r += "''";
    inEscape = false;
    // A quote cannot be escaped inside plain single quotes, so this closes them, adds \' and opens
    // them again. It relies on any $'...' section having been closed just above.
    if (c == '\'')
      r += "'\\''";
    else
      r.append(APath.substr(start, i - start));
  }
  r += "'";
  return r;
}

char32_t CharLower(char32_t C) {
  if (C < 0x80) return C >= 'A' && C <= 'Z' ? C + 32 : C;
  // An escaped byte is not a character and must come back unchanged, or AppendUtf8 could not
  // restore it.
  if (IsEscaped(C)) return C;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(C), Utf8Locale()));
}

char32_t CharUpper(char32_t C) {
  if (C < 0x80) return C >= 'a' && C <= 'z' ? C - 32 : C;
  if (IsEscaped(C)) return C;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(C), Utf8Locale()));
}

std::string AnsiLowerCase(std::string_view S) { return MapChars(S, CharLower); }
std::string AnsiUpperCase(std::string_view S) { return MapChars(S, CharUpper); }

namespace {
// Orders by the code points that AMap returns, not by language rules. When one text is the
// beginning of the other, the shorter comes first.
template <class F>
int CompareChars(std::string_view S1, std::string_view S2, F AMap) {
  size_t i = 0, j = 0;
  while (i < S1.size() && j < S2.size()) {
    const unsigned char x = static_cast<unsigned char>(S1[i]), y = static_cast<unsigned char>(S2[j]);
    char32_t a, b;
    // Two ASCII characters (most of most names) need no decoding.
    if ((x | y) < 0x80) {
      a = AMap(x);
      b = AMap(y);
      ++i;
      ++j;
    } else {
      a = AMap(NextChar(S1, i));
      b = AMap(NextChar(S2, j));
    }
    if (a != b) return a < b ? -1 : 1;
  }
  if (i < S1.size()) return 1;
  if (j < S2.size()) return -1;
  return 0;
}
}  // namespace

// Texts that differ only in case are ordered by their bytes, so "File" comes before "file". The
// result is 0 only for identical texts, which gives sorting a fixed order but makes 0 unusable as
// a test for equality ignoring case.
int AnsiCompareText(std::string_view S1, std::string_view S2) {
  int r = CompareChars(S1, S2, [](char32_t c) { return CharLower(c); });
  if (r != 0) return r;
  return S1.compare(S2) < 0 ? -1 : S1 == S2 ? 0 : 1;
}

int AnsiCompareStr(std::string_view S1, std::string_view S2) {
  return CompareChars(S1, S2, [](char32_t c) { return c; });
}

// Removes control characters as well as blanks. The casts matter where char is signed: bytes from
// 0x80 up would be negative there and be trimmed too.
std::string Trim(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= 32) --e;
  return std::string(S.substr(b, e - b));
}

std::string ExtractFileName(std::string_view APath) {
  size_t p = APath.rfind('/');
  return std::string(p == std::string_view::npos ? APath : APath.substr(p + 1));
}

// Keeps the slash, so this and ExtractFileName add up to the whole path: "/etc/hosts" splits into
// "/etc/" and "hosts".
std::string ExtractFilePath(std::string_view APath) {
  size_t p = APath.rfind('/');
  return p == std::string_view::npos ? std::string() : std::string(APath.substr(0, p + 1));
}

// An empty path becomes "/", the root.
std::string IncludeTrailingPathDelimiter(std::string_view APath) {
  std::string r(APath);
  if (r.empty() || r.back() != '/') r += '/';
  return r;
}

// lstat looks at a symbolic link itself, so a link counts as a file even if its target is missing
// or is a directory.
bool FileExists(const std::string& AFileName) {
  struct stat st;
  if (AFileName.empty() || lstat(AFileName.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

// stat follows links, unlike FileExists, so for a link to a directory both functions return true.
bool DirectoryExists(const std::string& ADirectory) {
  struct stat st;
  return !ADirectory.empty() && stat(ADirectory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Refuses directories through FileExists. For a symbolic link, unlink removes the link and leaves
// its target.
bool DeleteFile(const std::string& AFileName) {
  if (!FileExists(AFileName)) return false;
  return unlink(AFileName.c_str()) == 0;
}

// An unset or empty HOME falls back to the account entry of the effective user, then to "/".
// Trailing slashes are removed, except from the root itself.
std::string HomeDirectory() {
  std::string home;
  if (const char* h = getenv("HOME"); h && *h)
    home = h;
  else if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir)
    home = pw->pw_dir;
  else
    home = "/";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// Lifts the soft limit on open files to the hard limit, which needs no privilege. Returns the
// limit then in force, or 0 when it cannot be read.
uint64_t RaiseDescriptorLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    struct rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    // rl changes only on success, so after a refusal the old limit is returned.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return rl.rlim_cur;
}
