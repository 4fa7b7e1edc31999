#pragma once
// Number and date-time texts beyond SysUtils: floating-point numbers in the toolkit's
// general format, 64-bit integers, and date-time texts read with the process-wide format
// settings. Errors are EConvertError with the toolkit's message texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/DateTime.h"

// General format with 15 significant digits and the process-wide decimal separator:
// 0.1 → "0.1", 1e20 → "1E20", 1e-5 → "1E-5", 0 → "0".
std::string FloatToStr(double AValue);
// Accepts leading and trailing blanks, a sign, digits with the process-wide decimal
// separator or ".", and an exponent. "" and anything else fail.
bool TryStrToFloat(std::string_view S, double& AValue);
// EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(const std::string& S);

// As StrToInt, for the full signed 64-bit range.
bool TryStrToInt64(std::string_view S, int64_t& AValue);
// EConvertError "'<text>' is not a valid integer value".
int64_t StrToInt64(const std::string& S);

// A date in the order of the process-wide short date format (day, month and year by
// their letters; the separator may be the date separator, "/", "-" or "."; a two-digit
// year means 1950..2049; a missing year is the current one), optionally followed by a
// time h:n[:s[.zzz]] with an optional AM/PM; or a time alone.
bool TryStrToDateTime(std::string_view S, TDateTime& AValue);
// EConvertError "'<text>' is not a valid date and time".
TDateTime StrToDateTime(const std::string& S);
