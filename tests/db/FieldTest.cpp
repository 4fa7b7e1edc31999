// Typed access to field values: conversions, cutting, ranges and their error texts.
#include <gtest/gtest.h>

#include "DataSetTestKit.h"
#include "ErrorOf.h"
#include "rtl/TextConv.h"

namespace {
// A one-record table in dsInsert with one field of each kind the tests need.
struct TFieldHost {
  // The fields h[...] hands out belong to this table, so the host has to outlive each pointer
  // taken from it.
  TTestDataSet Table;
  TFieldHost() {
    Table.FieldDefs().Add("S", ftString, 5);
    Table.FieldDefs().Add("SI", ftSmallint);
    Table.FieldDefs().Add("W", ftWord);
    Table.FieldDefs().Add("L", ftLargeint);
    Table.FieldDefs().Add("B", ftBoolean);
    Table.FieldDefs().Add("N", ftBCD, 2);
    Table.FieldDefs().Add("D", ftDate);
    Table.FieldDefs().Add("T", ftTime);
    Table.FieldDefs().Add("F", ftFloat);
    Table.Open();
    // Append puts the table into dsInsert, where SetFieldData accepts writes. Without it the
    // setters in the tests would end in "Dataset not in edit or insert mode".
    Table.Append();
  }
  TField* operator[](const char* AName) { return Table.FieldByName(AName); }
};
}  // namespace

// The size of 5 counts bytes, not characters. "abcdé" takes 6 bytes in UTF-8 and a cut at 5 would
// halve the é, so the whole character goes and "abcd" stays. In "äöü" two characters fill 4 bytes
// and the third no longer fits. Bytes that form no valid character are simply cut at 5.
TEST(Fields, AStringFieldCutsToItsSizeWithoutSplittingACharacter) {
  TFieldHost h;
  struct Case {
    std::string In, Stored;
  };
  const Case cases[] = {
      {"abcdefgh", "abcde"}, {"abc", "abc"}, {"", ""},
      {"abcdé", "abcd"},     {"äöü", "äö"},  {"ab\xff\xfe\xfd\xfc", "ab\xff\xfe\xfd"},
  };
  for (const auto& c : cases) {
    h["S"]->SetAsString(c.In);
    EXPECT_EQ(h["S"]->AsString(), c.Stored) << c.In;
  }
  // One byte more than the size of 5. The dataset lays out its slots by this number, not by
  // Size().
  EXPECT_EQ(h["S"]->DataSize(), 6);
}

TEST(Fields, IntegerFieldsRefuseValuesOutsideTheirRange) {
  TFieldHost h;
  h["SI"]->SetAsInteger(-32768);
  EXPECT_EQ(h["SI"]->AsInteger(), -32768);
  EXPECT_EQ(ErrorOf([&] { h["SI"]->SetAsInteger(40000); }),
            "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767");
  // A refused value must leave the stored one as it was, so the check has to come before the
  // write.
  EXPECT_EQ(h["SI"]->AsInteger(), -32768);
  EXPECT_EQ(ErrorOf([&] { h["W"]->SetAsInteger(-1); }),
            "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535");
  h["W"]->SetAsString("65535");
  EXPECT_EQ(h["W"]->AsInteger(), 65535);
  EXPECT_EQ(ErrorOf([&] { h["W"]->SetAsString("x1"); }), "'x1' is not a valid integer value");
  // Empty text clears an integer field to null; it neither raises the conversion error nor stores
  // 0.
  h["W"]->SetAsString("");
  EXPECT_TRUE(h["W"]->IsNull());
  // The limits are set through TIntegerField, hence the cast. Once set, they replace the smallint
  // range both in the check and in the message.
  auto* si = static_cast<TIntegerField*>(h["SI"]);
  si->SetMinValue(1);
  si->SetMaxValue(9);
  EXPECT_EQ(ErrorOf([&] { si->SetAsInteger(10); }),
            "10 is not a valid value for field 'SI'. The allowed range is 1 to 9");
}

TEST(Fields, ALargeintFieldHoldsSizesOfTwoGibibytesAndMore) {
  TFieldHost h;
  TField* l = h["L"];
  EXPECT_EQ(l->DataSize(), 8);
  // 2147483648 is the first value past the 32-bit range. Both 64-bit ends are included, so neither
  // storage nor text may pass through a narrower type or a double.
  for (int64_t v : {int64_t{2147483648}, int64_t{5'000'000'000}, INT64_MAX, INT64_MIN, int64_t{0}}) {
    l->SetAsLargeInt(v);
    EXPECT_EQ(l->AsLargeInt(), v);
    EXPECT_EQ(l->AsString(), std::to_string(v));
  }
  l->SetAsString("3000000000");
  EXPECT_DOUBLE_EQ(l->AsFloat(), 3e9);
  EXPECT_TRUE(l->AsVariant() == Variant(3000000000LL));
  // Reading as a 32-bit integer raises an error instead of cutting off the high bits. The range in
  // the message is that of the type asked for, not that of the field.
  EXPECT_EQ(ErrorOf([&] { l->AsInteger(); }),
            "3000000000 is not a valid value for field 'L'. The allowed range is -2147483648 to 2147483647");
  l->SetAsInteger(-5);
  EXPECT_EQ(l->AsInteger(), -5);
  EXPECT_EQ(l->Alignment(), taRightJustify);
}

// Case does not matter and a single letter is enough, but reading gives back the full word: "f" is
// read as "False".
TEST(Fields, BooleanTextsAcceptAnyBeginningOfTrueOrFalse) {
  TFieldHost h;
  TField* b = h["B"];
  for (const char* t : {"T", "true", "TRU"}) {
    b->SetAsString(t);
    EXPECT_TRUE(b->AsBoolean()) << t;
  }
  b->SetAsString("f");
  EXPECT_EQ(b->AsString(), "False");
  EXPECT_EQ(ErrorOf([&] { b->SetAsString("yes"); }), "'yes' is not a valid boolean value for field 'B'");
  EXPECT_EQ(ErrorOf([&] { b->AsDateTime(); }), "Cannot access field 'B' as type DateTime");
}

// The text must not pass through a double on its way in. As a double, 1.005 lies just below that
// value and would round to 1 instead of 1.01, and the 20 digits of the third case would not
// survive.
TEST(Fields, ABcdFieldKeepsExactDecimalsRoundedToItsPlaces) {
  TFieldHost h;
  TField* n = h["N"];
  struct Case {
    const char* In;
    const char* Out;
  };
  // Besides rounding, the cases fix the written form: a value rounded to zero loses its sign,
  // 9.999 carries over to 10, and leading and trailing zeros are dropped.
  const Case cases[] = {{"1.005", "1.01"},
                        {"-0.004", "0"},
                        {"123456789012345678.25", "123456789012345678.25"},
                        {"9.999", "10"},
                        {"007.10", "7.1"}};
  for (const auto& c : cases) {
    n->SetAsString(c.In);
    EXPECT_EQ(n->AsString(), c.Out) << c.In;
  }
  n->SetAsFloat(2.5);
  EXPECT_DOUBLE_EQ(n->AsFloat(), 2.5);
  EXPECT_EQ(ErrorOf([&] { n->SetAsString("1.2.3"); }), "'1.2.3' is not a valid BCD value");
}

TEST(Fields, DateAndTimeFieldsKeepTheirPartOfADateTime) {
  TFieldHost h;
  TDateTime when = EncodeDateTime(2001, 9, 11, 8, 46, 40, 0);
  h["D"]->SetAsDateTime(when);
  h["T"]->SetAsDateTime(when);
  EXPECT_EQ(h["D"]->AsDateTime(), EncodeDate(2001, 9, 11));
  // A time is a fraction of a day and seldom exact in binary. The tolerance of 1e-9 days is about
  // 0.09 milliseconds.
  EXPECT_NEAR(h["T"]->AsDateTime(), EncodeTime(8, 46, 40, 0), 1e-9);
  int32_t native = 0;
  // GetData hands out the stored form, a 32-bit day number with a fixed offset from the TDateTime
  // day, not the double that AsDateTime returns.
  h["D"]->GetData(&native);
  EXPECT_EQ(native, 693594 + static_cast<int32_t>(EncodeDate(2001, 9, 11)));
  h["D"]->SetAsString("24.12.1999");
  EXPECT_EQ(h["D"]->AsString(), "24.12.1999");
  // A day the month does not have is refused, not rolled over into March.
  EXPECT_EQ(ErrorOf([&] { h["D"]->SetAsString("31.02.1999"); }), "'31.02.1999' is not a valid date and time");
}

TEST(Fields, FloatFieldsWriteTheGeneralFormat) {
  TFieldHost h;
  h["F"]->SetAsString("1e20");
  EXPECT_EQ(h["F"]->AsString(), "1E20");
  h["F"]->SetAsFloat(2.5);
  // 2.5 gives 2, so the conversion does not round halves up.
  EXPECT_EQ(h["F"]->AsInteger(), 2);
  EXPECT_EQ(ErrorOf([&] { h["F"]->SetAsString("1,5x"); }), "'1,5x' is not a valid floating point value");
}

TEST(Fields, AFieldWithoutADatasetOrOutsideEditingSaysSo) {
  TIntegerField loose;
  loose.SetFieldName("Loose");
  EXPECT_EQ(ErrorOf([&] { loose.AsInteger(); }), "Field 'Loose' has no dataset");
  TFieldHost h;
  // Post ends dsInsert, so a setter that worked a moment ago is now refused.
  h.Table.Post();
  EXPECT_EQ(ErrorOf([&] { h["S"]->SetAsString("x"); }), "Dataset not in edit or insert mode");
  // The dataset is declared before its fields, so the fields are destroyed first, while it still
  // exists.
  TTestDataSet other;
  TStringField first, twin;
  first.SetFieldName("S");
  first.SetDataSet(&other);
  twin.SetFieldName("s");
  // Names are compared without regard to case, so "s" collides with "S". The refused field is not
  // added either, as the count of 1 shows.
  EXPECT_EQ(ErrorOf([&] { twin.SetDataSet(&other); }), "Duplicate field name 's'");
  EXPECT_EQ(other.FieldCount(), 1);
}

TEST(Fields, DefinitionsMakeTheirFieldClassesOrSayTheTypeIsUnknown) {
  TFieldDefs defs(nullptr);
  defs.Add("A", ftInteger);
  defs.Add("G", ftGuid, 38);
  // FieldNo counts from 1 while IndexOf and operator[] count from 0: "A" has number 1, and "G",
  // the second definition, has index 1.
  EXPECT_EQ(defs.Find("a")->FieldNo(), 1);
  EXPECT_EQ(defs.IndexOf("g"), 1);
  EXPECT_EQ(ErrorOf([&] { defs.Find("z"); }), "Field 'z' not found");
  EXPECT_EQ(ErrorOf([&] { defs.Add("a", ftString); }), "Duplicate field name 'a'");
  auto field = defs[0]->CreateField(nullptr);
  EXPECT_NE(dynamic_cast<TIntegerField*>(field.get()), nullptr);
  // A definition may name a type that has no field class. Adding it works, and the error comes
  // only when the field is created.
  EXPECT_EQ(ErrorOf([&] { defs[1]->CreateField(nullptr); }), "Field 'G' is of an unknown type");
}
