// The in-memory table's record store, layout, cursor and component behaviour.
#include <gtest/gtest.h>

#include <cstring>

#include "DataSetTestKit.h"
#include "ErrorOf.h"
#include "MemTab2.h"
#include "ScopedHook.h"

using Strings = std::vector<std::string>;

namespace {
// A table with records "R0".."R<n-1>" in Path, appended, at the first record.
template <class T>
void Fill(T& AT, int AN) {
  AT.Table.Open();
  for (int i = 0; i < AN; ++i) AT.Add(i, "R" + std::to_string(i), true);
  AT.Table.First();
}
}  // namespace

TEST(MemTabLayout, MemTab2HasTheSlotsOfItsFourFields) {
  TMemTab2<> t;
  t.Table.Open();
  // Each stored field takes a has-value byte and its value, strings also a terminator: Size 1+4,
  // Time 1+8, Path 1+250+1, Flag 1+2+1, so 5+9+252+4 = 270. The offsets below are the running
  // sums.
  EXPECT_EQ(t.Table.DataSize(), 270);
  // The calculated Content (8 characters), Mark (4) and Why (48) take no room in the store,
  // only in the buffers: each its value, a has-value byte and its slot's byte between the
  // data and the bookmark.
  EXPECT_EQ(t.Table.CalcFieldsSize(), 66);
  EXPECT_EQ(t.Table.BookmarkOffset(), 336);
  EXPECT_EQ(t.Table.RecBufSize(), 341);
  EXPECT_EQ(t.Table.FieldOffsets(), (std::vector<int32_t>{0, 5, 14, 266}));
  EXPECT_EQ(t.Size.FieldNo(), 1);
  EXPECT_EQ(t.Time.FieldNo(), 2);
  EXPECT_EQ(t.Path.FieldNo(), 3);
  EXPECT_EQ(t.Flag.FieldNo(), 4);
  EXPECT_EQ(t.Table.BookmarkSize(), 4);
}

TEST(MemTabLayout, ALargeintSizeTakesNineBytes) {
  TMemTab2<TLargeintField> t;
  t.Table.Open();
  // Size grows from 5 to 9 bytes, so the total and the later offsets all move up by 4 against the
  // 32-bit layout: 270 becomes 274, 341 becomes 345.
  EXPECT_EQ(t.Table.DataSize(), 274);
  EXPECT_EQ(t.Table.RecBufSize(), 345);
  EXPECT_EQ(t.Table.FieldOffsets(), (std::vector<int32_t>{0, 9, 18, 270}));
  t.Table.Append();
  t.Size.SetAsLargeInt(6'000'000'000);
  t.Table.Post();
  EXPECT_EQ(t.Size.AsString(), "6000000000");
}

TEST(MemTabLayout, CalculatedFieldsGoBetweenTheDataAndTheBookmark) {
  TMemTab2<> t;
  TStringField kind;
  kind.SetFieldName("Kind");
  kind.SetSize(3);
  kind.SetFieldKind(fkCalculated);
  // Attached before Open, since the open lays out the buffer. Kind adds 3 characters and 2 bytes,
  // so 66 becomes 71 and the bookmark moves by 5, while the stored 270 bytes stay.
  kind.SetDataSet(&t.Table);
  t.Table.OnCalcFields = [&](TDataSet*) { kind.SetAsString(t.Flag.AsString() == "D" ? "del" : "ok"); };
  t.Table.Open();
  EXPECT_EQ(t.Table.DataSize(), 270);
  EXPECT_EQ(t.Table.CalcFieldsSize(), 71);  // Content's 10 bytes, Mark's 6, Why's 50 and Kind's 5
  EXPECT_EQ(t.Table.BookmarkOffset(), 341);
  EXPECT_EQ(t.Table.RecBufSize(), 346);
  EXPECT_EQ(t.Table.FieldDefs().Count(), 4);  // no definition for the calculated field
  t.Add(1, "/a", false, "D");
  EXPECT_EQ(kind.AsString(), "del");
}

TEST(MemTabLayout, TypesOutsideTheAcceptedOnesFailTheOpenAndLeaveItClosed) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TField>()> Make;
  };
  const Case cases[] = {
      {"AutoInc", [] { return std::make_unique<TAutoIncField>(); }},
      {"Memo", [] { return std::make_unique<TMemoField>(); }},
      {"WideString", [] { return std::make_unique<TWideStringField>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemTab2<> t;
    auto extra = c.Make();
    extra->SetFieldName("Extra");
    extra->SetDataSet(&t.Table);
    // The one message serves for types that are not BLOBs too, such as AutoInc, and ends with the
    // table's name.
    EXPECT_EQ(ErrorOf([&] { t.Table.Open(); }), "BLOB fields not supported in memory table: MemTab2");
    EXPECT_FALSE(t.Table.Active());
    EXPECT_EQ(t.Table.RecordCount(), 0);
  }
  // Definitions without persistent fields are refused the same way.
  TMemTab defs;
  defs.SetName("Other");
  defs.FieldDefs().Add("B", ftBlob);
  EXPECT_EQ(ErrorOf([&] { defs.Open(); }), "BLOB fields not supported in memory table: Other");
  EXPECT_EQ(defs.FieldCount(), 0);  // the fields made for the open are gone again
}

TEST(MemTabLayout, TheThirteenAcceptedTypesOpenWithTheirSlotWidths) {
  TMemTab t;
  const TFieldType types[] = {ftString, ftSmallint, ftInteger, ftWord,     ftBoolean, ftFloat,   ftCurrency,
                              ftBCD,    ftDate,     ftTime,    ftDateTime, ftBytes,   ftVarBytes};
  int n = 0;
  // For a BCD the size is its number of decimal places. The string and the two byte types get
  // their sizes by index below, 0, 11 and 12, so the order of the types matters.
  for (TFieldType type : types) t.FieldDefs().Add("F" + std::to_string(n++), type, type == ftBCD ? 2 : 0);
  t.FieldDefs()[0]->SetSize(20);
  t.FieldDefs()[11]->SetSize(16);
  t.FieldDefs()[12]->SetSize(16);
  t.Open();
  // 22 + 3 + 5 + 3 + 3 + 9 + 9 + 35 + 5 + 5 + 9 + 17 + 19
  EXPECT_EQ(t.DataSize(), 144);
  EXPECT_EQ(t.FieldCount(), 13);
  t.Close();
  // Open made these fields from the definitions, so Close removes them, unlike the persistent
  // fields a TMemTab2 brings along.
  EXPECT_EQ(t.FieldCount(), 0);
}

TEST(MemTabStore, ShowingAGroupListsItsCopiesInReverseWithTheLastOneActive) {
  TMemTab2<> t;
  t.Table.Open();
  t.Add(1, "/first");
  t.Add(2, "/second");
  t.Add(3, "/third");
  // Add inserts before the active record, and the new record becomes the active one: [first], then
  // [second, first], then [third, second, first].
  EXPECT_EQ(Column(t.Table, "Path"), (Strings{"/third", "/second", "/first"}));
  EXPECT_EQ(t.Path.AsString(), "/third");
  EXPECT_EQ(t.Table.RecNo(), 1);
  // Marking the active copy rewrites it in place.
  t.Table.Edit();
  t.Flag.SetAsString("D");
  t.Table.Post();
  EXPECT_EQ(Column(t.Table, "Flag"), (Strings{"D", "", ""}));
  // Close and Open empty the table.
  t.Table.Close();
  t.Table.Open();
  EXPECT_EQ(t.Table.RecordCount(), 0);
  EXPECT_EQ(t.Table.RecNo(), 0);
  EXPECT_EQ(t.Path.AsString(), "");
}

TEST(MemTabStore, APathLongerThanTheFieldKeepsItsFirst250Characters) {
  TMemTab2<> t;
  t.Table.Open();
  std::string path(300, 'p');
  path[249] = 'x';
  t.Add(1, path);
  EXPECT_EQ(t.Path.AsString(), path.substr(0, 250));
}

TEST(MemTabStore, ANullValueClearsOnlyTheHasValueByte) {
  TMemTab2<> t;
  t.Table.Open();
  t.Add(1, "/p");
  t.Table.Edit();
  t.Path.Clear();
  EXPECT_TRUE(t.Path.IsNull());
  // Byte 14 is where Path's slot starts, so it is the has-value byte, and the text begins at 15.
  EXPECT_EQ(t.Table.ActiveBuffer()[14], 0);
  EXPECT_EQ(t.Table.ActiveBuffer()[15], '/');  // the old bytes stay
  t.Path.SetAsString("/q");
  EXPECT_EQ(t.Table.ActiveBuffer()[14], 1);
  t.Table.Post();
  EXPECT_EQ(t.Path.AsString(), "/q");
}

TEST(MemTabCursor, ABookmarkIsAPositionThatCanBecomeInvalid) {
  TMemTab2<> t;
  Fill(t, 8);
  t.Table.SetRecNo(6);  // index 5
  TBookmark five = t.Table.GetBookmark();
  t.Table.First();
  t.Table.Delete();
  t.Table.Delete();
  t.Table.GotoBookmark(five);
  // Deleting R0 and R1 moves R2..R7 to indexes 0..5, so the same bookmark now finds R7 instead of
  // R5.
  EXPECT_EQ(t.Path.AsString(), "R7");  // now at index 5
  t.Table.Delete();                    // five records left
  ASSERT_EQ(t.Table.RecordCount(), 5);
  t.Table.SetRecNo(2);
  // With five records the last index is 4. The failed jump must leave the cursor where it was, at
  // record 2.
  EXPECT_EQ(ErrorOf([&] { t.Table.GotoBookmark(five); }), "Bookmark 5 not found");
  EXPECT_EQ(t.Table.RecNo(), 2);
  EXPECT_FALSE(t.Table.BookmarkValid(five));
}

TEST(MemTabCursor, BookmarksCompareByPosition) {
  TMemTab t;
  // Builds a bookmark by hand as the four bytes of a record index, the form the table itself uses.
  auto bm = [](int32_t AIndex) {
    TBookmark b(4);
    std::memcpy(b.data(), &AIndex, 4);
    return b;
  };
  struct Case {
    TBookmark A, B;
    int Result;
  };
  // An empty bookmark sorts before a real one, even before index 0, and two empty ones are equal.
  const Case cases[] = {{bm(2), bm(5), -1}, {bm(5), bm(2), 1}, {bm(3), bm(3), 0},
                        {{}, bm(0), -1},    {bm(0), {}, 1},    {{}, {}, 0}};
  for (const auto& c : cases) EXPECT_EQ(t.CompareBookmarks(c.A, c.B), c.Result);
}

TEST(MemTabCursor, RecNoMovesWithinRangeAndIgnoresTheRest) {
  TMemTab2<> t;
  Fill(t, 3);
  TRecordingLink link;
  TDataSource source;
  source.SetDataSet(&t.Table);
  link.SetDataSource(&source);
  int scrolls = 0;
  t.Table.AfterScroll = [&](TDataSet*) { ++scrolls; };
  t.Table.SetRecNo(3);
  EXPECT_EQ(t.Path.AsString(), "R2");
  t.Table.SetRecNo(4);  // RecordCount + 1
  EXPECT_EQ(t.Table.RecNo(), 3);
  t.Table.SetRecNo(-1);
  EXPECT_EQ(t.Table.RecNo(), 3);
  // Zero is not ignored like 4 and -1 but goes to the first record.
  t.Table.SetRecNo(0);
  EXPECT_EQ(t.Path.AsString(), "R0");
  EXPECT_EQ(scrolls, 0);
  // A pending edit is neither posted nor lost.
  t.Table.Edit();
  t.Path.SetAsString("edited");
  t.Table.SetRecNo(3);
  EXPECT_EQ(t.Table.State(), dsEdit);
  EXPECT_EQ(t.Path.AsString(), "edited");
  t.Table.Post();
  // The edit lands in the first record, where it began, and not in record 3.
  EXPECT_EQ(Column(t.Table, "Path"), (Strings{"edited", "R1", "R2"}));
}

TEST(MemTabCursor, FilteredHidesNothing) {
  TMemTab2<> t;
  t.Table.OnFilterRecord = [](TDataSet*, bool& AAccept) { AAccept = false; };
  Fill(t, 3);
  EXPECT_TRUE(t.Table.Filtered());
  EXPECT_EQ(t.Table.RecordCount(), 3);
  EXPECT_EQ(Column(t.Table, "Path").size(), 3u);
}

TEST(MemTabCursor, FetchingOnACrackOfAFilledStoreSaysNoRecords) {
  TMemTab2<> t;
  t.Table.Open();
  TRecordBuffer buffer = t.Table.AllocRecordBuffer();
  EXPECT_EQ(t.Table.GetRecord(buffer, gmCurrent, true), grEOF);  // empty: no error
  t.Add(1, "/a");
  // Puts the cursor before the first record. There is no current record there, so gmCurrent gives
  // grError or, with the last argument true, the exception; gmPrior has nothing to give, and
  // gmNext steps onto the one record.
  t.Table.InternalFirst();
  EXPECT_EQ(t.Table.GetRecord(buffer, gmCurrent, false), grError);
  EXPECT_EQ(ErrorOf([&] { t.Table.GetRecord(buffer, gmCurrent, true); }), "No Records");
  EXPECT_EQ(t.Table.GetRecord(buffer, gmPrior, true), grBOF);
  EXPECT_EQ(t.Table.GetRecord(buffer, gmNext, true), grOK);
  EXPECT_EQ(t.Table.GetRecord(buffer, gmNext, true), grEOF);
  // The calls above moved the cursor without the data set's knowledge; this makes it find its
  // place again before going on.
  t.Table.CursorPosChanged();
  t.Table.FreeRecordBuffer(buffer);
}

TEST(MemTabCursor, AddingARecordBeforeTheFirstFailsWithTheListError) {
  TMemTab2<> t;
  Fill(t, 2);
  // All zero, so each has-value byte is 0 and the record reads as nulls once it is in the store.
  std::vector<uint8_t> data(static_cast<size_t>(t.Table.RecBufSize()), 0);
  t.Table.InternalFirst();
  // Inserting goes by the cursor, which is at index -1 here. Appending does not depend on it and
  // succeeds below.
  EXPECT_EQ(ErrorOf([&] { t.Table.InternalAddRecord(data.data(), false); }), "List index out of bounds (-1)");
  EXPECT_EQ(t.Table.RecordCount(), 2);
  t.Table.InternalAddRecord(data.data(), true);
  EXPECT_EQ(t.Table.RecordCount(), 3);
  t.Table.CursorPosChanged();
  t.Table.Last();
  EXPECT_TRUE(t.Path.IsNull());
}

TEST(MemTabCursor, OldValuesComeFromTheStore) {
  TMemTab2<> t;
  TIntegerField calc;
  calc.SetFieldName("Calc");
  calc.SetFieldKind(fkCalculated);
  calc.SetDataSet(&t.Table);
  Fill(t, 2);
  t.Table.Edit();
  t.Path.SetAsString("new");
  // From here fields read the stored record under the cursor in place of the edit buffer. That is
  // why the text is R0 again, and why a cursor at index -1 makes the read fail.
  t.Table.SetState(dsOldValue);
  EXPECT_EQ(t.Path.AsString(), "R0");
  EXPECT_TRUE(calc.IsNull());  // a stored record has no calculated area
  t.Table.InternalFirst();
  EXPECT_EQ(ErrorOf([&] { t.Path.AsString(); }), "List index out of bounds (-1)");
  t.Table.CursorPosChanged();
  t.Table.SetState(dsEdit);
  EXPECT_EQ(t.Path.AsString(), "new");
  t.Table.Cancel();
}

TEST(MemTabOpen, StartingCapacityOutsideTheListRangeFailsEveryOpen) {
  for (int capacity : {-1, 134217728}) {
    TMemTab2<> t;
    t.Table.SetStartingCapacity(capacity);
    EXPECT_EQ(ErrorOf([&] { t.Table.Open(); }),
              "List capacity out of bounds (" + std::to_string(capacity) + ")");
    EXPECT_FALSE(t.Table.Active());
  }
  TMemTab2<> zero;
  // The capacity is just a start: the store grows past it.
  zero.Table.SetStartingCapacity(0);
  Fill(zero, 100);
  EXPECT_EQ(zero.Table.RecordCount(), 100);
  EXPECT_EQ(TMemTab().StartingCapacity(), 50);
}

TEST(MemTabComponent, SqlIsKeptAndTouchesNothing) {
  TMemTab2<> t;
  Fill(t, 2);
  int changes = 0;
  t.Table.SQL()->OnChange = [&](TStrings*) { ++changes; };
  TStringList text;
  text.SetText("select *\nfrom x");
  t.Table.SetSQL(text);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(t.Table.SQL()->Text(), "select *\nfrom x\n");
  TStringList same;
  same.SetText("select *\nfrom x\n");
  // Holds the same two lines as before, as the final newline adds none, so the assignment counts
  // as no change.
  t.Table.SetSQL(same);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(t.Table.RecordCount(), 2);
  EXPECT_EQ(t.Table.FieldCount(), 7);  // the four stored fields, the calculated Content, Mark and Why
}

TEST(MemTabComponent, TheTableIsNotItsOwnSource) {
  TMemTab t;
  t.SetDataSet(&t);
  EXPECT_EQ(t.DataSet(), nullptr);
  TMemTab other;
  t.SetDataSet(&other);
  // The refused assignment keeps the earlier source and does not clear it.
  t.SetDataSet(&t);
  EXPECT_EQ(t.DataSet(), &other);
}

TEST(MemTabComponent, AStoredActiveTableOpensWhenLoaded) {
  TComponent form;
  TMemTab t(&form);
  t.SetName("MemTab2");
  t.FieldDefs().Add("A", ftInteger);
  form.BeginLoading();
  // While its owner is loading, the table just notes the request; LoadedAll then carries it out.
  t.SetActive(true);
  EXPECT_FALSE(t.Active());
  form.LoadedAll();
  EXPECT_TRUE(t.Active());

  // While designing, a failed open goes to the application's handler instead.
  TMemTab broken(&form);
  broken.SetName("Broken");
  broken.FieldDefs().Add("M", ftMemo);
  broken.SetDesigning(true);
  std::string shown;
  {
    // The hook is held by this block, so it is gone before the checks, and the sender test leaves
    // out exceptions from other components.
    auto hook = TScopedHook::Through(HandleExceptionHook, SetHandleExceptionHook,
                                     [&](TObject* Sender, const std::exception& E) {
                                       if (Sender == &broken) shown = E.what();
                                     });
    broken.BeginLoading();
    broken.SetActive(true);
    broken.Loaded();
  }
  EXPECT_EQ(shown, "BLOB fields not supported in memory table: Broken");
  EXPECT_FALSE(broken.Active());
}

TEST(MemTabComponent, LookupFieldsTakeTheirValuesFromAnotherTable) {
  TMemTab names;
  names.FieldDefs().Add("Code", ftInteger);
  names.FieldDefs().Add("Text", ftString, 10);
  names.Open();
  names.AppendRecord({1, "one"});
  names.AppendRecord({2, "two"});
  TMemTab2<> t;
  TStringField text;
  text.SetFieldName("SizeText");
  text.SetSize(10);
  text.SetFieldKind(fkLookup);
  text.SetLookupDataSet(&names);
  text.SetKeyFields("Size");
  text.SetLookupKeyFields("Code");
  text.SetLookupResultField("Text");
  text.SetDataSet(&t.Table);
  t.Table.Open();
  // Size 2 matches Code 2 in names and gives its Text, two. Size 3 further down has no match, so
  // the lookup field is null.
  t.Add(2, "/a");
  EXPECT_EQ(text.AsString(), "two");
  t.Add(3, "/b");
  EXPECT_TRUE(text.IsNull());
  t.Table.Close();
  text.SetLookupResultField("");
  EXPECT_EQ(ErrorOf([&] { t.Table.Open(); }), "Lookup information for field 'SizeText' is incomplete");
}

TEST(MemTabComponent, DestroyingAnOpenTableReleasesItAndTellsItsSource) {
  TDataSource source;
  TRecordingLink link;
  link.SetDataSource(&source);
  {
    TMemTab2<> t;
    Fill(t, 10);
    source.SetDataSet(&t.Table);
    // Drops what attaching the table logged, so the log below holds what its destruction caused:
    // one event. source and link outlive the table, so source must let go of its pointer to it.
    link.Clear();
  }
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(link.Log, (Strings{"inactive"}));
  EXPECT_FALSE(link.Active());
}

TEST(MemTabCursor, AnEmptyTableHasRecNo0WhereverTheCursorWasLeft) {
  struct Case {
    const char* Why;
    std::function<void(TMemTab2<>&)> Do;
  };
  // The cases leave the cursor before the first record or past the last one. RecNo has to give 0
  // for both instead of a number worked out from that position.
  const Case cases[] = {
      {"opened", [](TMemTab2<>&) {}},
      {"Last", [](TMemTab2<>& t) { t.Table.Last(); }},
      {"Append then Cancel",
       [](TMemTab2<>& t) {
         t.Table.Append();
         t.Table.Cancel();
       }},
      {"Insert then Cancel",
       [](TMemTab2<>& t) {
         t.Table.Insert();
         t.Table.Cancel();
       }},
      {"the only record deleted at the end",
       [](TMemTab2<>& t) {
         t.Add(1, "/a", true);
         t.Table.Last();
         t.Table.Delete();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TMemTab2<> t;
    t.Table.Open();
    c.Do(t);
    EXPECT_EQ(t.Table.RecordCount(), 0);
    EXPECT_EQ(t.Table.RecNo(), 0);
  }
}

TEST(MemTabLayout, ABcdOfNoDecimalPlacesOpensAndIsCopied) {
  TMemTab source;
  source.SetName("Source");
  // Size 0 is a real setting here, no decimal places, and must not be replaced by a default. The
  // half goes up: 12.5 gives 13, where rounding to even would give 12.
  source.FieldDefs().Add("N", ftBCD, 0);
  source.Open();
  source.AppendRecord({"12.5"});
  EXPECT_EQ(source.FieldByName("N")->AsString(), "13");  // no decimal places: rounded
  TMemTab copy;
  copy.SetDataSet(&source);
  copy.Open();
  EXPECT_EQ(copy.FieldByName("N")->Size(), 0);
  EXPECT_EQ(copy.FieldByName("N")->AsString(), "13");
}

TEST(MemTabLayout, RefusedTypesWithoutAFieldClassGetTheTablesOwnRefusal) {
  for (TFieldType type : {ftGuid, ftFixedChar, ftGraphic, ftFMTBcd}) {
    SCOPED_TRACE(FieldTypeName(type));
    TMemTab own;
    own.SetName("Own");
    // A field of an accepted type comes first, so the FieldCount of 0 below shows that nothing is
    // left behind when a later one is refused.
    own.FieldDefs().Add("ID", ftInteger);
    own.FieldDefs().Add("X", type, 38);
    EXPECT_EQ(ErrorOf([&] { own.Open(); }), "BLOB fields not supported in memory table: Own");
    EXPECT_FALSE(own.Active());
    EXPECT_EQ(own.FieldCount(), 0);
    // The same definitions taken from a source.
    TMemTab copy;
    copy.SetName("Copy");
    // own is closed after its failed open but still has its definitions. The message names Copy,
    // the table being opened, and not the source.
    copy.SetDataSet(&own);
    EXPECT_EQ(ErrorOf([&] { copy.Open(); }), "BLOB fields not supported in memory table: Copy");
    EXPECT_FALSE(copy.Active());
  }
}
