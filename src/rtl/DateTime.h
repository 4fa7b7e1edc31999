#pragma once
// TDateTime (days since 30 December 1899, the time of day as the fraction), the
// process-wide format settings and date-time formatting with the toolkit's format letters.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

using TDateTime = double;

// The process-wide format settings. Texts are UTF-8; the separators are one character
// each but kept as text so a non-ASCII character fits.
struct TFormatSettings {
  std::string CurrencyString;
  std::string ThousandSeparator = ",";
  std::string DecimalSeparator = ".";
  std::string DateSeparator = ".";
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string LongDateFormat = "d mmmm yyyy";
  std::string TimeSeparator = ":";
  std::string ShortTimeFormat = "hh:mm";
  std::string LongTimeFormat = "hh:mm:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  // While true the platform may refresh these from the user's regional settings.
  bool UpdateFormatSettings = true;
};

// The one process-wide instance; the UI thread is the only writer.
TFormatSettings& FormatSettings();

constexpr TDateTime MinsPerDay = 24 * 60;
constexpr TDateTime SecsPerDay = 24 * 60 * 60;

bool IsLeapYear(int AYear);
// Whole days from 30 December 1899 to the given date (negative before it). No range check.
int64_t DaysFromEpoch(int AYear, int AMonth, int ADay);
// Throws EConvertError for an invalid date or time.
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec);
// Date and time joined as the toolkit joins them (before 1899 the time is subtracted).
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec);
void DecodeDate(TDateTime ADate, int& AYear, int& AMonth, int& ADay);
void DecodeTime(TDateTime ATime, int& AHour, int& AMin, int& ASec, int& AMSec);
int DayOfWeek(TDateTime ADate);  // 1 = Sunday

// A file's modification time (seconds since 1970, UTC) as the scanner reports it: in local
// time, seconds rounded down to an even number, as a TDateTime. Any value converts; a time
// before 01.01.0001 or after 31.12.9999 gives that day's first or last even second.
TDateTime FileTimeToDateTime(int64_t AUnixSeconds);
// A file time in nanoseconds since 1970 (seconds and the nanoseconds within it), held at the
// ends of the 64-bit range: a file system can store any 64-bit count of seconds.
int64_t FileTimeNs(int64_t ASeconds, int64_t ANanoseconds);
TDateTime Now();

// Formats with the toolkit's letters (case-insensitive): d dd ddd dddd ddddd dddddd,
// m mm mmm mmmm, yy yyyy, h hh, n nn, s ss, z zzz, t tt, c, am/pm, a/p, "/" for the date
// separator, ":" for the time separator, quoted text verbatim. "m"/"mm" right after an
// hour is minutes.
std::string FormatDateTime(std::string_view AFormat, TDateTime ADateTime);
std::string FormatDateTime(std::string_view AFormat, TDateTime ADateTime, const TFormatSettings& AFS);
// The default rendering: short date, a blank, long time; the time is left out at midnight.
std::string DateTimeToStr(TDateTime ADateTime);
std::string DateToStr(TDateTime ADate);
std::string TimeToStr(TDateTime ATime);
