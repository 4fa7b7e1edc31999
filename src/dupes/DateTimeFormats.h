#pragma once
// How the window and the command line write a copy's time (03.11.2026 09:12:44): one table
// for both, so the two front ends cannot drift apart.
#include "rtl/DateTime.h"

struct TDateTimeFormats {
  const char* DateSeparator;
  const char* ShortDateFormat;
  const char* TimeSeparator;
  const char* ShortTimeFormat;
  const char* LongTimeFormat;
};

inline constexpr TDateTimeFormats DateTimeFormats{".", "dd.mm.yyyy", ":", "hh:mm", "hh:mm:ss"};

// Puts the table's formats into AFS (the short time format included).
inline void ApplyDateTimeFormats(TFormatSettings& AFS) {
  AFS.DateSeparator = DateTimeFormats.DateSeparator;
  AFS.ShortDateFormat = DateTimeFormats.ShortDateFormat;
  AFS.TimeSeparator = DateTimeFormats.TimeSeparator;
  AFS.ShortTimeFormat = DateTimeFormats.ShortTimeFormat;
  AFS.LongTimeFormat = DateTimeFormats.LongTimeFormat;
}
