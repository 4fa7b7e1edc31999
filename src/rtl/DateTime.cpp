/*
 * Converts between TDateTime values, calendar fields, Unix seconds and text. A TDateTime counts
 * days from 30 December 1899 with the time of day as its fraction; below zero that fraction still
 * runs forward from midnight, which is why Split drops its sign and EncodeDateTime subtracts the
 * time. FormatDateTime passes its work to Format, which takes the value apart, walks the format
 * letter by letter and calls itself for letters that stand for a format held in the settings.
 * Local time comes from LocalOffset and its per-thread cache.
 */
#include "rtl/DateTime.h"

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "rtl/SysUtils.h"

namespace {

constexpr int64_t UnixEpochDays = 25569;  // 1 January 1970 as a TDateTime
constexpr int64_t MSecsPerDay = 86400000;
// The first and the last second the date formats can show: 01.01.0001 00:00:00 and
// 31.12.9999 23:59:59, as seconds since 1970.
constexpr int64_t KFirstSecond = -62135596800;
constexpr int64_t KLastSecond = 253402300799;

const char* const ShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
const char* const ShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};

// Rounds toward minus infinity where "/" rounds toward zero, so moments before 1970 fall in the
// right day or quarter: FloorDiv(-1, 900) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its very end, where it shifts no
  // other month. 1 January 1970 becomes year 1969, day 306.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 1 March of year 0 and 1 January 1970.
  // For that last date, era 4 gives 584388 and doe is 135080; their sum less 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era: for doe 146096 the sum is 145999, giving year 399; without the term it would be 146000
  // and give 400, outside the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year; the line below adds that year back.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Whole days and milliseconds of the day, the toolkit's way: the date is the value
// truncated toward zero, the time its absolute fraction.
void Split(TDateTime ADateTime, int64_t& ADays, int64_t& AMSecs) {
  // -1.25 gives day -1 and 21600000 ms, which is 06:00 on 29 December 1899.
  double whole = std::trunc(ADateTime);
  ADays = static_cast<int64_t>(whole);
  AMSecs = std::llround(std::fabs(ADateTime - whole) * MSecsPerDay);
  // Rounding can reach a full day just before midnight. It is held at 23:59:59.999, because the
  // date has already been taken and would not move on.
  if (AMSecs >= MSecsPerDay) AMSecs = MSecsPerDay - 1;
}

// The UTC offset of the local zone at a moment. Offsets are cached per quarter hour, where
// the zone keeps one offset over the whole quarter, because localtime_r is slow.
long LocalOffset(int64_t t) {
  struct Entry {
    // No real bucket has this value, since cached moments stay within KCachedRange, so an unused
    // entry never matches.
    int64_t Bucket = INT64_MIN;
    long Offset = 0;
  };
  static thread_local std::array<Entry, 1024> cache;
  auto offsetAt = [](int64_t s) {
    time_t tt = static_cast<time_t>(s);
    struct tm tmv;
    if (!localtime_r(&tt, &tmv)) return 0L;
    return static_cast<long>(tmv.tm_gmtoff);
  };
  // Far from any zone rule (and so far that a quarter's bounds would overflow): ask directly.
  constexpr int64_t KCachedRange = int64_t{1} << 40;  // about 35,000 years either way
  if (t < -KCachedRange || t > KCachedRange) return offsetAt(t);
  int64_t bucket = FloorDiv(t, 900);
  // The mask needs a power of two as cache size; it also folds negative buckets into range.
  // Buckets that share a slot overwrite each other, and the stored Bucket tells them apart.
  Entry& e = cache[static_cast<size_t>(bucket) & (cache.size() - 1)];
  if (e.Bucket == bucket) return e.Offset;
  long a = offsetAt(bucket * 900);
  long b = offsetAt(bucket * 900 + 899);
  // The offset changes inside this quarter, so no single value holds for it; it is looked up
  // afresh and not cached.
  if (a != b) return offsetAt(t);
  e.Bucket = bucket;
  e.Offset = a;
  return a;
}

void AppendNumber(std::string& AOut, long long AValue, int ADigits) {
  std::string s = std::to_string(AValue);
  // Pads only: a number longer than ADigits is written whole.
  if (static_cast<int>(s.size()) < ADigits) AOut.append(ADigits - s.size(), '0');
  AOut += s;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text in a format pass
// through as they are.
char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool StartsWithNoCase(std::string_view S, size_t APos, std::string_view AWhat) {
  if (APos + AWhat.size() > S.size()) return false;
  for (size_t k = 0; k < AWhat.size(); ++k)
    if (Up(S[APos + k]) != Up(AWhat[k])) return false;
  return true;
}

bool HasAmPm(std::string_view F) {
  for (size_t i = 0; i < F.size(); ++i) {
    if (F[i] == '"' || F[i] == '\'') {
      char q = F[i];
      // Stops on the closing quote, and the outer loop steps past it. Quoted text such as "a/p"
      // therefore does not switch the hours to twelve.
      for (++i; i < F.size() && F[i] != q; ++i) {
      }
      continue;
    }
    if (StartsWithNoCase(F, i, "am/pm") || StartsWithNoCase(F, i, "a/p") || StartsWithNoCase(F, i, "ampm"))
      return true;
  }
  return false;
}

// The am/pm marker that starts at F[AAt] ("am/pm", "a/p" or "ampm"); an "a" that starts
// none of them is copied. Returns the number of format characters used.
size_t AppendAmPm(std::string& AOut, std::string_view F, size_t AAt, int AHour, const TFormatSettings& FS) {
  if (StartsWithNoCase(F, AAt, "am/pm")) {
    AOut += AHour < 12 ? FS.TimeAMString : FS.TimePMString;
    return 5;
  }
  if (StartsWithNoCase(F, AAt, "a/p")) {
    // Here the case of the format's own letter decides the output, while the other two markers
    // take their text from the settings.
    bool lower = F[AAt] == 'a';
    AOut += AHour < 12 ? (lower ? "a" : "A") : (lower ? "p" : "P");
    return 3;
  }
  if (StartsWithNoCase(F, AAt, "ampm")) {
    AOut += AHour < 12 ? FS.TimeAMString : FS.TimePMString;
    return 4;
  }
  AOut += F[AAt];
  return 1;
}

// Text quoted with the quote at F[AAt], copied without its quotes (an unclosed one runs to
// the end). Returns the number of format characters used.
size_t AppendQuoted(std::string& AOut, std::string_view F, size_t AAt) {
  size_t e = F.find(F[AAt], AAt + 1);
  if (e == std::string_view::npos) e = F.size();
  AOut.append(F.substr(AAt + 1, e - AAt - 1));
  // For an unclosed quote this is one more than the characters left, which just ends the caller's
  // loop.
  return e + 1 - AAt;
}

void Format(std::string& AOut, std::string_view F, TDateTime ADateTime, const TFormatSettings& FS,
            int ADepth);

// A date-time taken apart once for the letters of a format.
struct TParts {
  int Y, Mo, D, H, Mi, S, Ms;
  int Dow;  // 0 = Sunday
  int64_t Msecs;
  bool Twelve;
};

// The date letters: Y, M and D, repeated N times.
void AppendDatePart(std::string& AOut, char T, size_t N, const TParts& P, TDateTime ADateTime,
                    const TFormatSettings& FS, int ADepth) {
  const int n = static_cast<int>(N);
  if (T == 'Y') {
    // The year 1999 gives "99" for "y" or "yy" and "1999" for longer runs.
    AppendNumber(AOut, N <= 2 ? P.Y % 100 : P.Y, N <= 2 ? 2 : 4);
  } else if (T == 'M') {
    if (N <= 2)
      AppendNumber(AOut, P.Mo, n);
    else
      AOut += N == 3 ? ShortMonthNames[P.Mo - 1] : LongMonthNames[P.Mo - 1];
  } else if (N <= 2) {
    AppendNumber(AOut, P.D, n);
  } else if (N <= 4) {
    AOut += N == 3 ? ShortDayNames[P.Dow] : LongDayNames[P.Dow];
  } else {
    // Five letters stand for the short date format, more for the long one. The raised depth lets
    // Format stop if that format refers back to itself.
    Format(AOut, N == 5 ? FS.ShortDateFormat : FS.LongDateFormat, ADateTime, FS, ADepth + 1);
  }
}

// The time letters: H, N, S and Z, repeated N times.
void AppendTimePart(std::string& AOut, char T, size_t N, const TParts& P) {
  switch (T) {
    case 'H': {
      int hh = P.H;
      if (P.Twelve) {
        // Hour 0 shows as 12 and hour 13 as 1.
        hh = P.H % 12;
        if (hh == 0) hh = 12;
      }
      AppendNumber(AOut, hh, N >= 2 ? 2 : 1);
      break;
    }
    case 'N':
      AppendNumber(AOut, P.Mi, N >= 2 ? 2 : 1);
      break;
    case 'S':
      AppendNumber(AOut, P.S, N >= 2 ? 2 : 1);
      break;
    default:
      // 7 ms gives "007" for "zzz" but "7" for "z" or "zz".
      AppendNumber(AOut, P.Ms, N >= 3 ? 3 : 1);
      break;
  }
}

void Format(std::string& AOut, std::string_view F, TDateTime ADateTime, const TFormatSettings& FS,
            int ADepth) {
  // Settings can name each other or themselves, for example a ShortDateFormat containing "c".
  // Levels 0 to 2 are expanded; anything deeper adds nothing, which ends the recursion.
  if (ADepth > 2) return;
  int64_t days;
  TParts p{};
  Split(ADateTime, days, p.Msecs);
  CivilFromDays(days - UnixEpochDays, p.Y, p.Mo, p.D);
  p.H = static_cast<int>(p.Msecs / 3600000);
  p.Mi = static_cast<int>(p.Msecs / 60000 % 60);
  p.S = static_cast<int>(p.Msecs / 1000 % 60);
  p.Ms = static_cast<int>(p.Msecs % 1000);
  // Adding 7 keeps the remainder positive for days before the start: day 0 gives 6, Saturday.
  p.Dow = static_cast<int>(((days - 1) % 7 + 7) % 7);  // 30.12.1899 was a Saturday
  // Found before the walk, because the hour letters usually come ahead of the marker that changes
  // them.
  p.Twelve = HasAmPm(F);
  char last = 0;
  size_t i = 0;
  while (i < F.size()) {
    char c = F[i];
    char t = Up(c);
    if (t >= 'A' && t <= 'Z') {
      // An "m" run means minutes when the last letter run was hours. Separators leave last alone,
      // so in "hh:mm dd.mm" the first "mm" is minutes and the second, after "d", is the month.
      if (t == 'M' && last == 'H') t = 'N';
      last = t;
    }
    // The run is compared with c, not t, since t may just have turned from M into N.
    size_t n = 1;
    while (i + n < F.size() && Up(F[i + n]) == Up(c)) ++n;
    switch (t) {
      case 'Y':
      case 'M':
      case 'D':
        AppendDatePart(AOut, t, n, p, ADateTime, FS, ADepth);
        i += n;
        break;
      case 'H':
      case 'N':
      case 'S':
      case 'Z':
        AppendTimePart(AOut, t, n, p);
        i += n;
        break;
      case 'T':
        Format(AOut, n >= 2 ? FS.LongTimeFormat : FS.ShortTimeFormat, ADateTime, FS, ADepth + 1);
        i += n;
        break;
      case 'C':
        Format(AOut, FS.ShortDateFormat, ADateTime, FS, ADepth + 1);
        // At exactly midnight only the date is shown.
        if (p.Msecs != 0) {
          AOut += ' ';
          Format(AOut, FS.LongTimeFormat, ADateTime, FS, ADepth + 1);
        }
        i += 1;
        break;
      case 'A':
        i += AppendAmPm(AOut, F, i, p.H, FS);
        break;
      case '/':
        AOut += FS.DateSeparator;
        i += 1;
        break;
      case ':':
        AOut += FS.TimeSeparator;
        i += 1;
        break;
      case '"':
      case '\'':
        i += AppendQuoted(AOut, F, i);
        break;
      default:
        AOut += c;
        i += 1;
        break;
    }
  }
}

}  // namespace

TFormatSettings& FormatSettings() {
  // One object for the whole process, made on first use. A change through the reference affects
  // later calls that pass no settings of their own.
  static TFormatSettings fs;
  return fs;
}

bool IsLeapYear(int AYear) { return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0); }

// Does no range check; EncodeDate makes one before calling it. The epoch is that of TDateTime, so
// 1 January 1970 gives 25569.
int64_t DaysFromEpoch(int AYear, int AMonth, int ADay) {
  return DaysFromCivil(AYear, static_cast<unsigned>(AMonth), static_cast<unsigned>(ADay)) + UnixEpochDays;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  static const int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it serves as an index into daysIn. The comparison adds 1 for
  // February in a leap year.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 ||
      ADay > daysIn[AMonth - 1] + (AMonth == 2 && IsLeapYear(AYear)))
    throw EConvertError("Invalid argument to date encode");
  return static_cast<TDateTime>(DaysFromEpoch(AYear, AMonth, ADay));
}

TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec) {
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 || AMSec > 999)
    throw EConvertError("Invalid argument to time encode");
  return (AHour * 3600000.0 + AMin * 60000.0 + ASec * 1000.0 + AMSec) / MSecsPerDay;
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec) {
  TDateTime d = EncodeDate(AYear, AMonth, ADay);
  TDateTime t = EncodeTime(AHour, AMin, ASec, AMSec);
  // Before day 0 the time is subtracted, to match Split: 06:00 on 29 December 1899 is -1 - 0.25 =
  // -1.25.
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime ADate, int& AYear, int& AMonth, int& ADay) {
  int64_t days, msecs;
  Split(ADate, days, msecs);
  CivilFromDays(days - UnixEpochDays, AYear, AMonth, ADay);
}

void DecodeTime(TDateTime ATime, int& AHour, int& AMin, int& ASec, int& AMSec) {
  int64_t days, msecs;
  Split(ATime, days, msecs);
  AHour = static_cast<int>(msecs / 3600000);
  AMin = static_cast<int>(msecs / 60000 % 60);
  ASec = static_cast<int>(msecs / 1000 % 60);
  AMSec = static_cast<int>(msecs % 1000);
}

int DayOfWeek(TDateTime ADate) {
  int64_t days, msecs;
  Split(ADate, days, msecs);
  // Counts from 1 for Sunday to 7 for Saturday, one more than Dow in TParts.
  return static_cast<int>(((days - 1) % 7 + 7) % 7) + 1;
}

TDateTime FileTimeToDateTime(int64_t AUnixSeconds) {
  // A file system may hold any 64-bit time; the date formats stop at years 1 and 9999, so a
  // time beyond either end shows as that end. A day's margin keeps the zone's offset right
  // at the ends themselves.
  int64_t t = std::clamp(AUnixSeconds, KFirstSecond - 86400, KLastSecond + 86400);
  // Clamped a second time because the zone's offset can carry a moment at either end past it.
  int64_t local = std::clamp(t + LocalOffset(t), KFirstSecond, KLastSecond);
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  // Steps down to an even second, so 12:00:07 becomes 12:00:06; secs is never negative here.
  secs -= secs % 2;
  days += UnixEpochDays;
  double frac = static_cast<double>(secs) / SecsPerDay;
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

int64_t FileTimeNs(int64_t ASeconds, int64_t ANanoseconds) {
  int64_t ns = 0;
  // Nanoseconds in 64 bits reach about 292 years either side of 1970. Times beyond that stop at
  // the nearest limit instead of wrapping, so different far-off times can give the same result.
  if (__builtin_mul_overflow(ASeconds, int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, ANanoseconds, &ns))
    return ASeconds < 0 ? INT64_MIN : INT64_MAX;
  return ns;
}

TDateTime Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int64_t local = tv.tv_sec + LocalOffset(tv.tv_sec);
  int64_t days = FloorDiv(local, 86400);
  // Keeps whole milliseconds and cuts the rest: 1999 microseconds count as 1.
  int64_t ms = (local - days * 86400) * 1000 + tv.tv_usec / 1000;
  return static_cast<double>(days + UnixEpochDays) + static_cast<double>(ms) / MSecsPerDay;
}

std::string FormatDateTime(std::string_view AFormat, TDateTime ADateTime, const TFormatSettings& AFS) {
  std::string r;
  // An empty format means "c": the short date, then the long time unless it is midnight.
  Format(r, AFormat.empty() ? std::string_view("c") : AFormat, ADateTime, AFS, 0);
  return r;
}

std::string FormatDateTime(std::string_view AFormat, TDateTime ADateTime) {
  return FormatDateTime(AFormat, ADateTime, FormatSettings());
}

std::string DateTimeToStr(TDateTime ADateTime) { return FormatDateTime("c", ADateTime); }
// "ddddd" stands for ShortDateFormat, and "tt" below for LongTimeFormat, so both follow the shared
// settings at the time of the call.
std::string DateToStr(TDateTime ADate) { return FormatDateTime("ddddd", ADate); }
std::string TimeToStr(TDateTime ATime) { return FormatDateTime("tt", ATime); }
