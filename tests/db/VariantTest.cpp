/*
 * Pins down how Variant converts, compares and indexes. Expected failures run through CastError,
 * which turns the exception into its text so it can be compared like any value. Null and
 * Unassigned are checked side by side, as they behave differently: Unassigned converts to an empty
 * or zero value, while Null refuses.
 */
#include <gtest/gtest.h>

#include "db/Variant.h"
#include "rtl/DateTime.h"

namespace {
// Only EVariantError is caught, so another exception type fails the test.
std::string CastError(const std::function<void()>& AFunc) {
  try {
    AFunc();
  } catch (const EVariantError& e) {
    return e.Message();
  }
  return "no error";
}
}  // namespace

TEST(Variant, ConvertsBetweenKindsAndRefusesNull) {
  EXPECT_EQ(Variant(42).AsString(), "42");
  EXPECT_EQ(Variant(5000000000LL).AsString(), "5000000000");
  EXPECT_EQ(Variant(2.5).AsString(), "2.5");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant("17").AsInteger(), 17);
  EXPECT_DOUBLE_EQ(Variant("1.25").AsFloat(), 1.25);
  // The halves 2.5 and 3.5 together show the rule: both go to the even neighbour, 2 and 4.
  // Rounding up would give 3 and 4.
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Unassigned.AsString(), "");
  EXPECT_EQ(Unassigned.AsInteger(), 0);
  EXPECT_EQ(Variant::FromDateTime(EncodeDate(2020, 1, 2)).AsString(), "02.01.2020");
  const char* invalid = "Invalid variant type conversion";
  EXPECT_EQ(CastError([] { Null.AsString(); }), invalid);
  EXPECT_EQ(CastError([] { Null.AsInteger(); }), invalid);
  EXPECT_EQ(CastError([] { Variant("abc").AsInteger(); }), invalid);
  EXPECT_EQ(CastError([] { Variant(5000000000LL).AsInteger(); }), invalid);
  // VarToStr is the lenient way to text: it gives "" where AsString raises an error.
  EXPECT_EQ(VarToStr(Null), "");
}

TEST(Variant, EqualityFollowsTheValueAcrossKinds) {
  struct Case {
    Variant A, B;
    bool Equal;
  };
  const Case cases[] = {
      {Null, Null, true},
      {Null, 0, false},
      {Null, "", false},
      {1, 1.0, true},
      {1, 5000000000LL, false},
      {7, "7", true},
      {"a", "a", true},
      {"a", "A", false},
      {2.5, "2.5", true},
      {true, 1, true},
      {Unassigned, 0, true},
      {Unassigned, "", true},
      {VarArrayOf({1, "x"}), VarArrayOf({1, "x"}), true},
      {VarArrayOf({1}), VarArrayOf({1, 2}), false},
      {Variant::FromDateTime(2.5), 2.5, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Adds the case number to a failure message, as the table rows have no names.
    SCOPED_TRACE(i++);
    EXPECT_EQ(c.A == c.B, c.Equal);
    // Each pair is compared both ways, because the two kinds may take different conversion paths.
    EXPECT_EQ(c.B == c.A, c.Equal);
  }
  // Comparing a number with text that is not a number raises an error instead of giving false; so
  // does comparing an array with a plain value.
  EXPECT_EQ(CastError([] { (void)(Variant(5) == Variant("five")); }), "Invalid variant type conversion");
  EXPECT_EQ(CastError([] { (void)(VarArrayOf({1}) == Variant(1)); }), "Invalid variant type conversion");
}

TEST(Variant, ArraysAreIndexedFromZeroWithBoundsErrors) {
  Variant a = VarArrayOf({1, "two", Null});
  EXPECT_TRUE(VarIsArray(a));
  // The high bound is the last valid index, one less than the element count.
  EXPECT_EQ(a.ArrayHighBound(), 2);
  EXPECT_EQ(a[1].AsString(), "two");
  EXPECT_TRUE(VarIsNull(a[2]));
  EXPECT_EQ(CastError([&] { (void)a[3]; }), "Variant array index out of bounds");
  EXPECT_EQ(CastError([&] { (void)a[-1]; }), "Variant array index out of bounds");
  EXPECT_EQ(CastError([] { (void)Variant(1)[0]; }), "Variant is not an array");
}
