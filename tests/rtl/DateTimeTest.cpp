/*
 * Checks conversions between calendar dates, Unix seconds and day numbers, and the text made from
 * them. A day number counts days, with the time of day as its fraction. The file-time tests
 * compare the formatted text, so conversion and FormatDateTime are tested together, and their
 * expected hours hold only in the Berlin time zone.
 */
#include <gtest/gtest.h>

#include "rtl/DateTime.h"

// The tests run with TZ=Europe/Berlin (set by ctest).

TEST(DateTime, EncodesDaysFrom30December1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  // The fraction counts forward from midnight even on a negative day: -1.25 is day -1, 29
  // December, plus a quarter of a day, so 06:00 and not 18:00 the day before.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  int y, m, d, h, mi, s, ms;
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, mi, s}), (std::vector<int>{1899, 12, 29, 6, 0, 0}));
}

TEST(DateTime, FileTimeIsLocalAndRoundedDownToEvenSeconds) {
  // 2021-06-01 10:00:03 UTC is 12:00:03 in Berlin (summer time); the step gives 12:00:02.
  TDateTime t = FileTimeToDateTime(1622541603);
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", t), "01.06.2021 12:00:02");
  EXPECT_EQ(t, EncodeDateTime(2021, 6, 1, 12, 0, 2, 0));
  // Winter: 2021-01-15 23:30:00 UTC is 00:30 the next day in Berlin.
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:mm:ss", FileTimeToDateTime(1610753400)), "16.01.2021 00:30:00");
  // Outside the old 1980..2107 range nothing fails.
  EXPECT_EQ(FormatDateTime("yyyy", FileTimeToDateTime(0)), "1970");
  EXPECT_EQ(FormatDateTime("yyyy", FileTimeToDateTime(5000000000LL)), "2128");
}

TEST(DateTime, FileTimesBeyondTheDateRangeShowItsEnds) {
  struct Case {
    int64_t Seconds;
    const char* Shown;
  };
  // 253402297197 is 23:59:57 in Berlin and steps down to :56, which shows that the range is not
  // cut short before its last even second.
  const Case cases[] = {
      {INT64_MAX, "31.12.9999 23:59:58"},
      {INT64_MAX - 899, "31.12.9999 23:59:58"},
      {int64_t{1} << 40, "31.12.9999 23:59:58"},
      {253402300799, "31.12.9999 23:59:58"},  // the last second in UTC is already next year here
      {253402297199, "31.12.9999 23:59:58"},  // ...and the second before it in Berlin is the last
      {253402297197, "31.12.9999 23:59:56"},
      {-62135596800 - 3208, "01.01.0001 00:00:00"},  // midnight in Berlin's mean solar time
      {-62135596800 - 3208 - 1, "01.01.0001 00:00:00"},
      {-(int64_t{1} << 40), "01.01.0001 00:00:00"},
      {INT64_MIN + 1, "01.01.0001 00:00:00"},
      {INT64_MIN, "01.01.0001 00:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", FileTimeToDateTime(c.Seconds)), c.Shown) << c.Seconds;
}

TEST(DateTime, FileTimesInNanosecondsHoldAtTheEndsOfTheRange) {
  EXPECT_EQ(FileTimeNs(1622541603, 5), 1622541603000000005);
  // The nanoseconds are added even to negative seconds: -2000000000 + 999999999 = -1000000001.
  EXPECT_EQ(FileTimeNs(-2, 999999999), -1000000001);
  EXPECT_EQ(FileTimeNs(INT64_MAX, 0), INT64_MAX);
  // Here the product 9223372036000000000 still fits and only adding the nanoseconds overflows, so
  // the sum has to be limited as well as the product.
  EXPECT_EQ(FileTimeNs(INT64_MAX / 1000000000, 999999999), INT64_MAX);
  EXPECT_EQ(FileTimeNs(INT64_MIN, 0), INT64_MIN);
}

TEST(DateTime, FormatsWithTheToolkitLetters) {
  TFormatSettings fs;
  fs.DateSeparator = "-";
  fs.TimeSeparator = ".";
  fs.ShortDateFormat = "yyyy/mm/dd";
  fs.LongTimeFormat = "hh:mm:ss";
  TDateTime t = EncodeDateTime(2024, 3, 5, 7, 8, 9, 10);
  struct Case {
    const char* Format;
    const char* Out;
  };
  // "mm" means minutes after an hour and the month elsewhere. "/" and ":" give way to the
  // separators set above, while a typed "." stays, and quoted text is copied without its quotes.
  const Case cases[] = {
      {"d.m.yy", "5.3.24"},
      {"dd.MM.yyyy", "05.03.2024"},
      {"hh:mm", "07.08"},
      {"h:n:s", "7.8.9"},
      {"mm", "03"},
      {"c", "2024-03-05 07.08.09"},
      {"ddddd", "2024-03-05"},
      {"'mm' mm", "mm 03"},
      {"hh\"h\"nn", "07h08"},
      {"zzz", "010"},
      {"ddd mmm", "Tue Mar"},
      {"h am/pm", "7 AM"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.Format, t, fs), c.Out) << c.Format;
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5), fs), "2024-03-05");  // midnight: date only
}
