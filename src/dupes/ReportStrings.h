#pragma once
// How names, paths and times are written in the reports (and in every message about a file).
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/DateTime.h"

// The time of a copy as the command line shows it: short date, a blank, long time.
std::string ReportTime(TDateTime ATime);

// A copy's modification time (nanoseconds since the epoch) in ISO 8601 with the offset of
// the local time zone at that moment, whole seconds: "2021-06-01T12:00:02+02:00".
std::string IsoTime(int64_t AMtimeNs);

// A JSON string literal (quotes included). Valid UTF-8 is kept; each byte that is not
// valid UTF-8 becomes the escape \udcNN (the byte 0xNN in the lone-surrogate range, as
// Python's "surrogateescape" reads it), so no byte of a file name is lost.
std::string JsonString(std::string_view AText);

// A name or path as the text report (and every message about a file) writes it: "\\" for a
// backslash, "\n", "\t" and "\r", and "\xNN" (two lower-case hex digits) for every other
// control character (C0, DEL and the C1 range, each byte of its encoding) and for every byte
// that is not valid UTF-8. Everything else is kept as it is. The result never holds a line
// break, a tab or a byte that a terminal acts on, and reading the escapes back gives the
// exact bytes.
std::string TextEscaped(std::string_view AText);
