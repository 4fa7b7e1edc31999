// Loading the in-memory table from another dataset at open.
#include <gtest/gtest.h>

#include "DataSetTestKit.h"
#include "MemTab2.h"

using Strings = std::vector<std::string>;

namespace {
// Runs the functor and turns its outcome into one string, so an expected failure is checked with a
// plain comparison. If nothing is thrown the result is "no error", which shows up in the failed
// comparison. Anything not derived from Exception passes through to the caller.
template <class F>
std::string ErrorOf(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// A source of three records with one null name, standing on its second record.
std::unique_ptr<TTestDataSet> MakeSource() {
  auto s = std::make_unique<TTestDataSet>();
  s->SetName("Source");
  s->FieldDefs().Add("ID", ftInteger, 0, true);
  s->FieldDefs().Add("NAME", ftString, 12);
  s->FieldDefs().Add("BIG", ftLargeint);
  s->FieldDefs().Add("WHEN", ftDateTime);
  s->Open();
  // The BIG value does not fit in 32 bits, so a copy that narrowed it would show.
  s->AppendRecord({1, "one", 10000000000LL, Variant::FromDateTime(1.5)});
  s->AppendRecord({2, Null, Null, Null});
  s->AppendRecord({3, "three", 3, Variant::FromDateTime(2.25)});
  // Neither the first nor the last record, so tests can tell a restored position from one left
  // where a pass over the records ended.
  s->SetRecNo(2);
  return s;
}
}  // namespace

TEST(LoadFromDataSet, AnOpenSourceIsCopiedInOrderWithNamesTypesAndNulls) {
  auto source = MakeSource();
  TDataSource watch;
  watch.SetDataSet(source.get());
  TRecordingLink link;
  link.SetDataSource(&watch);
  // Drops what attaching the link logged, so the count further down covers just the open.
  link.Clear();
  TMemTab t;
  t.SetDataSet(source.get());
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.RecNo(), 1);
  ASSERT_EQ(t.FieldCount(), 4);
  const char* names[] = {"ID", "NAME", "BIG", "WHEN"};
  const TFieldType types[] = {ftInteger, ftString, ftLargeint, ftDateTime};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.Fields()[i]->FieldName(), names[i]);
    EXPECT_EQ(t.Fields()[i]->DataType(), types[i]);
    EXPECT_EQ(t.FieldDefs()[i]->FieldNo(), i + 1);
  }
  EXPECT_TRUE(t.FieldDefs()[0]->Required());
  EXPECT_EQ(t.FieldByName("NAME")->Size(), 12);
  EXPECT_EQ(Column(t, "ID"), (Strings{"1", "2", "3"}));
  EXPECT_EQ(Column(t, "NAME"), (Strings{"one", "", "three"}));
  EXPECT_EQ(Column(t, "BIG"), (Strings{"10000000000", "", "3"}));
  // Column shows a null as empty text, the same as an empty string would look, so the nulls are
  // checked again on the fields themselves.
  t.SetRecNo(2);
  EXPECT_TRUE(t.FieldByName("NAME")->IsNull());
  EXPECT_TRUE(t.FieldByName("WHEN")->IsNull());
  t.SetRecNo(3);
  EXPECT_EQ(t.FieldByName("WHEN")->AsFloat(), 2.25);
  // The source is back where it stood, and its controls saw one refresh at most.
  EXPECT_EQ(source->RecNo(), 2);
  EXPECT_EQ(source->FieldByName("ID")->AsInteger(), 2);
  EXPECT_FALSE(source->ControlsDisabled());
  EXPECT_LE(link.Log.size(), 1u);
  // A snapshot: later changes of either side do not reach the other.
  source->AppendRecord({4, "four"});
  t.First();
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(source->RecordCount(), 4);
  // Reopening loads from the source again: the table held 3 - 1 = 2 records, and now has the
  // source's 4, including the one it had deleted from its own copy.
  t.Close();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 4);
}

TEST(LoadFromDataSet, AClosedSourceGivesItsDefinitionsAndNoRecords) {
  auto source = MakeSource();
  source->Close();
  source->FieldDefs().Add("EXTRA", ftBoolean);  // whatever the closed source holds
  TMemTab t;
  t.SetDataSet(source.get());
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  // The four definitions of MakeSource plus EXTRA.
  EXPECT_EQ(t.FieldCount(), 5);
  EXPECT_EQ(t.Fields()[4]->DataType(), ftBoolean);
}

// The open raises no error and brings over no records. The source stays in dsEdit, so its pending
// edit is neither posted nor cancelled by the attempt.
TEST(LoadFromDataSet, ASourceInEditIsNotLoaded) {
  auto source = MakeSource();
  source->Edit();
  TMemTab t;
  t.SetDataSet(source.get());
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(source->State(), dsEdit);
}

TEST(LoadFromDataSet, ADestroyedSourceIsForgotten) {
  auto source = MakeSource();
  TMemTab t;
  t.SetDataSet(source.get());
  t.Open();
  t.Close();
  source.reset();
  EXPECT_EQ(t.DataSet(), nullptr);
  // With the source gone the table opens on the definitions it took at the first open, and there
  // is nothing to fill it from.
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.FieldCount(), 4);  // the last definitions stay
}

TEST(LoadFromDataSet, PersistentFieldsTakeTheMatchingSourceColumns) {
  auto source = MakeSource();
  TMemTab t;
  TStringField name;
  name.SetFieldName("name");  // names match ignoring case
  name.SetSize(12);
  name.SetDataSet(&t);
  t.SetDataSet(source.get());
  t.Open();
  EXPECT_EQ(t.FieldCount(), 1);
  // NAME alone is stored: one has-value byte, 12 characters and one byte more.
  EXPECT_EQ(t.DataSize(), 14);
  EXPECT_EQ(Column(t, "NAME"), (Strings{"one", "", "three"}));
  t.Close();
  // A persistent field of another size than the source's would overflow its slot.
  name.SetSize(5);
  // "Expecting" is the persistent field's size and "actual" the source's; the field is named as
  // the persistent field spells it.
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "Size mismatch for field 'name', expecting: 5 actual: 12");
  EXPECT_FALSE(t.Active());
  TIntegerField wrong;
  wrong.SetFieldName("BIG");
  // Puts the size right again, so the type of BIG is the one mismatch left to report.
  name.SetSize(12);
  wrong.SetDataSet(&t);
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "Type mismatch for field 'BIG', expecting: Integer actual: Largeint");
  EXPECT_EQ(source->RecNo(), 2);
}

TEST(LoadFromDataSet, AnErrorWhileLoadingClosesTheTableAndRestoresTheSource) {
  auto source = MakeSource();
  int calls = 0;
  // Set after MakeSource, so the scrolls of the setup are not counted and the third one falls
  // within the load.
  source->AfterScroll = [&](TDataSet*) {
    if (++calls == 3) DatabaseError("source failed");
  };
  TMemTab t;
  t.SetDataSet(source.get());
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "source failed");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.RecordCount(), 0);
  // The handler refers to calls, which is destroyed before source, so it must not stay attached.
  source->AfterScroll = nullptr;
  EXPECT_EQ(source->RecNo(), 2);
  EXPECT_FALSE(source->ControlsDisabled());
}

TEST(LoadFromDataSet, TwoTablesNamingEachOtherEachForgetTheOtherWhenItGoes) {
  auto first = std::make_unique<TMemTab>();
  TMemTab second;
  first->FieldDefs().Add("ID", ftInteger);
  second.FieldDefs().Add("ID", ftInteger);
  first->SetDataSet(&second);
  second.SetDataSet(first.get());
  // The first lets go of the second; the second still names the first and must hear of its end.
  first->SetDataSet(nullptr);
  first.reset();
  ASSERT_EQ(second.DataSet(), nullptr);
  // Opens on its own ID definition; a pointer still held to the first table would be read here
  // after its destruction.
  second.Open();
  EXPECT_EQ(second.RecordCount(), 0);
}
