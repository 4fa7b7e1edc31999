/*
 * Converts floating-point, 64-bit integer and date-time texts, asking FormatSettings() for
 * separators and date order on each call, so a changed setting applies at once. The throwing
 * functions wrap their Try partners, which write the output only on success. Date-time text is cut
 * at its first blank; ReadDate and ReadTime take their parts to pieces with ReadNumbers, and
 * TryStrToDateTime joins the two results.
 */
#include "rtl/TextConv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rtl/SysUtils.h"

std::string FloatToStr(double AValue) {
  if (std::isnan(AValue)) return "NAN";
  if (std::isinf(AValue)) return AValue < 0 ? "-INF" : "INF";
  // Catches negative zero as well, which snprintf would print as "-0".
  if (AValue == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", AValue);
  std::string text(buf);
  std::string exponent;
  size_t e = text.find('e');
  if (e != std::string::npos) {
    // atoi drops the plus sign and leading zeros that printf writes: "1e+20" ends in "E20" and
    // "1e-05" in "E-5". The exponent must be read before the erase below removes it.
    int exp = std::atoi(text.c_str() + e + 1);
    exponent = "E" + std::to_string(exp);
    text.erase(e);
  }
  // snprintf and strtod both follow LC_NUMERIC, so this search and the "." put in by TryStrToFloat
  // rely on a locale whose decimal point is ".".
  size_t dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, FormatSettings().DecimalSeparator);
  return text + exponent;
}

bool TryStrToFloat(std::string_view S, double& AValue) {
  std::string t = Trim(S);
  if (t.empty()) return false;
  const std::string& sep = FormatSettings().DecimalSeparator;
  if (!sep.empty() && sep != ".") {
    size_t p = t.find(sep);
    // Only the first separator is replaced. With ",", "1,5" becomes "1.5", while "1,2,3" keeps a
    // comma and fails the character test below.
    if (p != std::string::npos) t.replace(p, sep.size(), ".");
  }
  // Only plain decimal notation: no hexadecimal floats, no "inf"/"nan" words.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return false;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The character test lets texts such as "1e" or "1-2" through; strtod stops early on them, and
  // the unread rest makes them fail.
  if (end != t.c_str() + t.size()) return false;
  AValue = v;
  return true;
}

double StrToFloat(const std::string& S) {
  double v = 0;
  if (!TryStrToFloat(S, v)) throw EConvertError(FmtS("'%s' is not a valid floating point value", S));
  return v;
}

bool TryStrToInt64(std::string_view S, int64_t& AValue) {
  bool neg = false, hex = false;
  uint64_t magnitude = 0;
  if (!ParseIntegerText(S, neg, hex, magnitude)) return false;
  // Decimal text must fit the signed range; hexadecimal text is the 64 bits themselves.
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0);
  if (!hex && magnitude > limit) return false;
  // Negating as unsigned lets the magnitude 2^63 become INT64_MIN without signed overflow.
  // Hexadecimal text skips the limit, so "$FFFFFFFFFFFFFFFF" gives -1.
  AValue = neg ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int64_t StrToInt64(const std::string& S) {
  int64_t v = 0;
  if (!TryStrToInt64(S, v)) throw EConvertError(FmtS("'%s' is not a valid integer value", S));
  return v;
}

namespace {

// Reads the numbers of a date or time part, separated by any of ASeparators.
bool ReadNumbers(std::string_view S, std::string_view ASeparators, std::vector<int>& ANumbers,
                 std::vector<int>* ADigits = nullptr) {
  // Accepts numbers with exactly one separator between them; an empty text and a leading, doubled
  // or trailing separator fail. ADigits is appended to without being cleared, so callers pass an
  // empty vector.
  ANumbers.clear();
  size_t i = 0;
  while (i < S.size()) {
    size_t start = i;
    long v = 0;
    while (i < S.size() && S[i] >= '0' && S[i] <= '9') {
      v = v * 10 + (S[i] - '0');
      // Testing after each digit keeps v far from overflow however long the run of digits is.
      if (v > 100000) return false;
      ++i;
    }
    if (i == start) return false;
    ANumbers.push_back(static_cast<int>(v));
    // Counts leading zeros too, which lets callers tell "5" from "05" and a year "49" from "0049".
    if (ADigits) ADigits->push_back(static_cast<int>(i - start));
    if (i == S.size()) break;
    if (ASeparators.find(S[i]) == std::string_view::npos) return false;
    ++i;
    if (i == S.size()) return false;
  }
  return !ANumbers.empty();
}

bool ReadDate(std::string_view S, TDateTime& ADate) {
  const TFormatSettings& fs = FormatSettings();
  std::string separators = fs.DateSeparator + "/-.";
  std::vector<int> n, digits;
  if (!ReadNumbers(S, separators, n, &digits) || n.size() < 2 || n.size() > 3) return false;
  // The order of day, month and year as the short date format lists them.
  std::string order;
  // Takes each letter at its first appearance, so "yyyy-mm-dd" gives "ymd". A format lacking one
  // of the three falls back to "dmy".
  for (char c : LowerCase(fs.ShortDateFormat))
    if ((c == 'd' || c == 'm' || c == 'y') && order.find(c) == std::string::npos) order += c;
  if (order.size() != 3) order = "dmy";
  int day = 0, month = 0, year = 0;
  int yearDigits = 4;
  if (n.size() == 2) {
    int today = 0, dummy = 0;
    DecodeDate(Now(), year, dummy, today);
    // With two numbers the year comes from today's date and its letter leaves the order, so "mdy"
    // becomes "md" and the indexes below still match.
    order.erase(order.find('y'), 1);
  }
  for (size_t k = 0; k < n.size(); ++k) {
    if (order[k] == 'd') day = n[k];
    if (order[k] == 'm') month = n[k];
    if (order[k] == 'y') {
      year = n[k];
      yearDigits = digits[k];
    }
  }
  // 49 becomes 2049 and 50 becomes 1950. yearDigits starts at 4, so a year taken from today's date
  // is not shifted.
  if (yearDigits <= 2) year += year < 50 ? 2000 : 1900;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  try {
    ADate = EncodeDate(year, month, day);
  } catch (const EConvertError&) {
    // The range test above lets a date such as 31 April through; an EConvertError from EncodeDate
    // turns into a plain false here.
    return false;
  }
  return true;
}

bool ReadTime(std::string_view S, TDateTime& ATime) {
  std::string t = Trim(S);
  std::string upper = UpperCase(t);
  // -1 means no suffix, 0 AM and 1 PM.
  int pm = -1;
  for (const char* suffix : {"AM", "PM"}) {
    if (upper.size() >= 2 && upper.compare(upper.size() - 2, 2, suffix) == 0) {
      pm = suffix[0] == 'P';
      t = Trim(t.substr(0, t.size() - 2));
    }
  }
  std::vector<int> n;
  std::string seps = FormatSettings().TimeSeparator + ":";
  std::string_view view(t);
  int msec = 0;
  size_t dot = view.find('.');
  if (dot != std::string_view::npos && view.find_first_of(seps) != std::string_view::npos) {
    std::vector<int> ms;
    std::vector<int> msDigits;
    if (!ReadNumbers(view.substr(dot + 1), "", ms, &msDigits) || msDigits[0] > 3) return false;
    // The digits are a decimal fraction of a second, so they are scaled by their count: ".5" is
    // 500, ".05" is 50 and ".005" is 5.
    msec = ms[0] * (msDigits[0] == 1 ? 100 : msDigits[0] == 2 ? 10 : 1);
    view = view.substr(0, dot);
  }
  if (!ReadNumbers(view, seps, n) || n.size() < 2 || n.size() > 3) return false;
  int hour = n[0], minute = n[1], second = n.size() > 2 ? n[2] : 0;
  if (pm >= 0) {
    if (hour < 1 || hour > 12) return false;
    // The remainder turns hour 12 into 0 first, so 12 AM gives 0, 12 PM gives 12 and 1 PM gives
    // 13.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  ATime = EncodeTime(hour, minute, second, msec);
  return true;
}

}  // namespace

bool TryStrToDateTime(std::string_view S, TDateTime& AValue) {
  std::string t = Trim(S);
  if (t.empty()) return false;
  size_t blank = t.find(' ');
  std::string datePart = blank == std::string::npos ? t : t.substr(0, blank);
  std::string timePart = blank == std::string::npos ? "" : Trim(t.substr(blank + 1));
  TDateTime date = 0, time = 0;
  if (ReadDate(datePart, date)) {
    if (!timePart.empty() && !ReadTime(timePart, time)) return false;
  } else {
    // Reads the whole text and not just its first word, so that "10:30 PM" keeps its suffix.
    if (!ReadTime(t, time)) return false;
    date = 0;
  }
  // Before 30 December 1899 the toolkit subtracts the time of day from the (negative) date.
  AValue = date < 0 ? date - time : date + time;
  return true;
}

TDateTime StrToDateTime(const std::string& S) {
  TDateTime v = 0;
  if (!TryStrToDateTime(S, v)) throw EConvertError(FmtS("'%s' is not a valid date and time", S));
  return v;
}
