// The run-time pieces the framework adds: the pointer list, the string list and the
// number and date texts.
#include <gtest/gtest.h>

#include "rtl/List.h"
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"
#include "rtl/TextConv.h"

namespace {
// Gives the message of an EListError, or "no error" if nothing was thrown. Exceptions of another
// type pass through and fail the test.
std::string ListError(const std::function<void()>& AFunc) {
  try {
    AFunc();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "no error";
}
}  // namespace

TEST(List, InsertsDeletesAndReportsBadIndexesAndCapacities) {
  TList list;
  int a = 1, b = 2, c = 3;
  list.Add(&a);
  list.Add(&c);
  list.Insert(1, &b);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(1), &b);
  list.Delete(0);
  EXPECT_EQ(list.Get(0), &b);
  // After the deletion two entries are left, so 2 is the first index past the end.
  EXPECT_EQ(ListError([&] { list.Get(2); }), "List index out of bounds (2)");
  EXPECT_EQ(ListError([&] { list.Insert(-1, &a); }), "List index out of bounds (-1)");
  EXPECT_EQ(ListError([&] { list.Delete(5); }), "List index out of bounds (5)");
  EXPECT_EQ(ListError([&] { list.SetCapacity(-1); }), "List capacity out of bounds (-1)");
  // A capacity below the count of 2 would drop an entry, so it is refused like a negative or an
  // excessive one.
  EXPECT_EQ(ListError([&] { list.SetCapacity(1); }), "List capacity out of bounds (1)");
  EXPECT_EQ(ListError([&] { list.SetCapacity(134217728); }), "List capacity out of bounds (134217728)");
  EXPECT_EQ(list.Count(), 2);
  for (int i = 0; i < 1000; ++i) list.Add(&a);
  EXPECT_GE(list.Capacity(), 1002);
  // For 1002 entries the upper bound is 1002 + 250 + 16 = 1268.
  EXPECT_LE(list.Capacity(), 1002 + 1002 / 4 + 16);  // grows by a quarter
}

TEST(StringList, TextJoinsLinesAndAnUpdateBracketNotifiesOnce) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TStrings*) { ++changes; };
  // CR LF and a bare LF both end a line, and the last line needs no ending. Text() writes LF after
  // every line, so the text does not come back byte for byte. Three lines are added, yet OnChange
  // fires once.
  list.SetText("a\r\nb\nc");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Text(), "a\nb\nc\n");
  EXPECT_EQ(changes, 1);
  list.Add("d");
  EXPECT_EQ(changes, 2);
  // IndexOf ignores case: "B" finds "b".
  EXPECT_EQ(list.IndexOf("B"), 1);
  TStringList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.Text(), list.Text());
}

TEST(TextConv, NumbersAndDatesReadAndWriteInTheProcessFormats) {
  EXPECT_EQ(FloatToStr(0.1), "0.1");
  EXPECT_EQ(FloatToStr(1e-5), "1E-5");
  EXPECT_EQ(FloatToStr(-2.5), "-2.5");
  // Output stops at 15 significant digits.
  EXPECT_EQ(FloatToStr(123456789012345678.0), "1.23456789012346E17");
  int64_t i = 0;
  // The lowest value has no positive counterpart in 64 bits, so a parser that reads the digits
  // first and negates afterwards would fail here.
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", i));
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", i));
  EXPECT_FALSE(TryStrToInt64("12a", i));
  double d = 0;
  EXPECT_TRUE(TryStrToFloat(" 2.5e3 ", d));
  EXPECT_EQ(d, 2500);
  // The C library's strtod would accept "nan"; this function must not.
  EXPECT_FALSE(TryStrToFloat("nan", d));
  EXPECT_FALSE(TryStrToFloat("", d));
  EXPECT_EQ(StrToDateTime("05.06.2007 08:09:10"), EncodeDateTime(2007, 6, 5, 8, 9, 10, 0));
  EXPECT_EQ(StrToDateTime("05.06.07"), EncodeDate(2007, 6, 5));
  // A time alone gives a value without a day part.
  EXPECT_EQ(StrToDateTime("14:30"), EncodeTime(14, 30, 0, 0));
  TDateTime t = 0;
  // Days and hours out of range make the call return false; they are not carried into the next
  // month or day.
  EXPECT_FALSE(TryStrToDateTime("32.01.2000", t));
  EXPECT_FALSE(TryStrToDateTime("1.2.2000 25:00", t));
}
