// The dataset framework's behaviour, run against every dataset class through a factory.
#include <gtest/gtest.h>

#include "DataSetTestKit.h"

using Strings = std::vector<std::string>;

// Holds no data beyond the parameter: each test builds its own dataset from Kind(), so nothing
// carries over from one test or dataset class to the next. A failure under a single kind's name
// points to that class, the same failure under all of them to the shared framework.
class DataSetTest : public ::testing::TestWithParam<TDataSetKind> {
 protected:
  const TDataSetKind& Kind() const { return GetParam(); }
};

// The kind's Name becomes the last part of the test name. GoogleTest accepts only letters, digits
// and underscores there, and two kinds may not share a name.
INSTANTIATE_TEST_SUITE_P(AllDataSets, DataSetTest, ::testing::ValuesIn(DataSetKinds()),
                         [](const auto& AInfo) { return AInfo.param.Name; });

// Turns an expected exception into a string that EXPECT_EQ can compare. When nothing is thrown the
// result is "no error", so a missing exception shows up as a plain mismatch. Only Exception and
// its descendants are caught; anything else leaves the function and fails the test through
// GoogleTest.
template <class F>
std::string ErrorOf(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// Eof and Bof are both true at once here, and RecNo is 0 because real records count from 1.
// AsInteger gives 0 for a null, so only IsNull or the variant can tell a null from a stored zero.
TEST_P(DataSetTest, AnEmptyOpenTableHasNoRecordAndItsFieldsReadAsNull) {
  auto ds = MakeIdName(Kind(), 0);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_EQ(ds->RecNo(), 0);
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
  EXPECT_EQ(Str(*ds, "NAME"), "");
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 0);
  EXPECT_TRUE(ds->FieldByName("ID")->AsVariant().IsNull());
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "Cannot perform this operation on an empty dataset");
}

// No field definitions are added, so the table's single column comes from the persistent field.
// The field is declared after the dataset and is therefore destroyed first, while the dataset it
// is attached to still exists.
TEST_P(DataSetTest, PersistentFieldsOfAClosedTableReadAsNullWithoutError) {
  auto ds = Kind().Make(true);
  TIntegerField id;
  id.SetFieldName("ID");
  id.SetDataSet(ds.get());
  EXPECT_TRUE(id.IsNull());
  EXPECT_EQ(id.AsString(), "");
  ds->Open();
  ds->AppendRecord({7});
  ds->Close();
  EXPECT_TRUE(id.IsNull());
  // The first rename succeeds because the table is closed. Only the second, after Open, raises the
  // error, since a field's name is fixed while its dataset is open.
  EXPECT_EQ(ErrorOf([&] {
              id.SetFieldName("X");
              ds->Open();
              id.SetFieldName("Y");
            }),
            "Cannot perform this operation on an open dataset");
}

// Both halves add A, B, C in the same order and differ only in where the new record lands. After
// each Post the new record is the active one, so every Insert goes before the previous one and the
// order comes out as C, B, A.
TEST_P(DataSetTest, AppendAddsAfterTheLastAndInsertBeforeTheActiveRecord) {
  auto ds = MakeIdName(Kind(), 0);
  for (const char* n : {"A", "B", "C"}) ds->AppendRecord({0, n});
  EXPECT_EQ(Column(*ds, "NAME"), (Strings{"A", "B", "C"}));
  EXPECT_EQ(Str(*ds, "NAME"), "C");
  EXPECT_EQ(ds->RecNo(), 3);

  auto ins = MakeIdName(Kind(), 0);
  for (const char* n : {"A", "B", "C"}) {
    ins->Insert();
    ins->FieldByName("NAME")->SetAsString(n);
    ins->Post();
  }
  EXPECT_EQ(Column(*ins, "NAME"), (Strings{"C", "B", "A"}));
  EXPECT_EQ(Str(*ins, "NAME"), "C");
  EXPECT_EQ(ins->RecNo(), 1);
  EXPECT_EQ(ins->RecordCount(), 3);

  // Insert in the middle goes before the active record.
  ins->Next();  // B
  // B is active as record 2. X takes number 2 and pushes B to 3, and X is the active record
  // afterwards.
  ins->InsertRecord({0, "X"});
  EXPECT_EQ(Column(*ins, "NAME"), (Strings{"C", "X", "B", "A"}));
  EXPECT_EQ(ins->RecNo(), 2);
}

TEST_P(DataSetTest, EditReplacesTheActiveRecordInPlace) {
  auto ds = MakeIdName(Kind(), 3);
  ds->Next();
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->FieldByName("NAME")->SetAsString("D");
  // The write marks the record as modified at once, before Post has stored anything.
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_EQ(Column(*ds, "NAME"), (Strings{"Name1", "D", "Name3"}));
}

// Covers three ways into a pending record: an insert, an edit and an append, each followed by
// Cancel. The store must show the original three names at the end.
TEST_P(DataSetTest, CancelLeavesTheStoreAndReturnsToTheRightRecord) {
  auto ds = MakeIdName(Kind(), 3);
  ds->Next();  // Name2
  ds->Insert();
  ds->FieldByName("NAME")->SetAsString("X");
  ds->Cancel();
  EXPECT_EQ(Str(*ds, "NAME"), "Name2");
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("X");
  ds->Cancel();
  EXPECT_EQ(Str(*ds, "NAME"), "Name2");
  ds->First();
  // Append first goes to the end of the table, so cancelling it lands on Name3, not on Name1 where
  // the cursor stood before. A cancelled Insert, by contrast, returns to the record it was started
  // on.
  ds->Append();
  ds->Cancel();
  EXPECT_EQ(Str(*ds, "NAME"), "Name3");
  EXPECT_EQ(Column(*ds, "NAME"), (Strings{"Name1", "Name2", "Name3"}));

  // An unchanged pending record is dropped by the next move; a changed one is posted.
  ds->Append();
  ds->First();
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->Append();
  ds->FieldByName("NAME")->SetAsString("Kept");
  ds->First();
  EXPECT_EQ(ds->RecordCount(), 4);
}

// Deleting record 2 of 3 makes Name3 active under the freed number 2. With no record following,
// the cursor falls back to the new last one, and after the only record is gone RecNo is 0.
TEST_P(DataSetTest, DeleteMovesToTheFollowingOrTheNewLastRecord) {
  auto ds = MakeIdName(Kind(), 3);
  ds->Next();
  ds->Delete();
  EXPECT_EQ(Str(*ds, "NAME"), "Name3");
  ds->Delete();  // the last
  EXPECT_EQ(Str(*ds, "NAME"), "Name1");
  EXPECT_EQ(ds->RecNo(), 1);
  ds->Delete();  // the only
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ds->RecNo(), 0);
  EXPECT_EQ(ds->RecordCount(), 0);

  auto three = MakeIdName(Kind(), 3);
  three->Last();
  three->Delete();
  EXPECT_EQ(three->RecNo(), 2);
  EXPECT_EQ(Str(*three, "NAME"), "Name2");
}

// With no record to edit, Edit opens a new one instead. Code that calls Edit can therefore find
// itself in dsInsert, and its Post adds a record.
TEST_P(DataSetTest, EditOnAnEmptyTableInserts) {
  auto ds = MakeIdName(Kind(), 0);
  ds->Edit();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("NAME")->SetAsString("Only");
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(Str(*ds, "NAME"), "Only");
  EXPECT_FALSE(ds->Eof());
}

// MoveBy returns the distance really covered, with its sign. From record 3 of 5 a move by 10 gives
// 2 and sets Eof; from record 4 a move by -10 gives -3 and sets Bof. Moving back from the end
// clears Eof again.
TEST_P(DataSetTest, NavigationMovesAsFarAsItCanAndSetsEofAndBof) {
  auto ds = MakeIdName(Kind(), 5);
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(ds->MoveBy(2), 2);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
  EXPECT_EQ(ds->MoveBy(10), 2);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 5);
  EXPECT_EQ(ds->MoveBy(1), 0);
  ds->Prior();
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(ds->MoveBy(-10), -3);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecNo(), 1);
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 5);
}

// Bookmarks are taken at records 2 and 4, the latter both as a byte buffer of BookmarkSize and as
// a TBookmarkStr, and each form must lead back to record 4. Comparison follows record order; only
// the sign of the result counts.
TEST_P(DataSetTest, ABookmarkLeadsBackToItsRecord) {
  auto ds = MakeIdName(Kind(), 5);
  ds->MoveBy(1);
  TBookmark second = ds->GetBookmark();
  ds->MoveBy(2);
  TBookmark fourth = ds->GetBookmark();
  TBookmarkStr fourthText = ds->Bookmark();
  EXPECT_EQ(static_cast<int>(fourth.size()), ds->BookmarkSize());
  ds->First();
  ds->GotoBookmark(fourth);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
  ds->First();
  ds->SetBookmark(fourthText);
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_TRUE(ds->BookmarkValid(second));
  EXPECT_LT(ds->CompareBookmarks(second, fourth), 0);
  EXPECT_GT(ds->CompareBookmarks(fourth, second), 0);
  EXPECT_EQ(ds->CompareBookmarks(fourth, fourth), 0);
  // An empty bookmark is ignored without an error and the cursor stays on record 4.
  ds->GotoBookmark({});  // nothing
  EXPECT_EQ(ds->RecNo(), 4);
  ds->Insert();
  EXPECT_TRUE(ds->GetBookmark().empty());  // a record being inserted has none
  ds->Cancel();
}

TEST_P(DataSetTest, EventsRunAroundEachOperationInOrder) {
  auto ds = Kind().Make(true);
  ds->FieldDefs().Add("ID", ftInteger);
  ds->FieldDefs().Add("NAME", ftString, 20);
  Strings log;
  // The inner lambda copies the AName pointer because it outlives this call; a reference to the
  // parameter would dangle once the handler is installed. The log is captured by reference so that
  // all handlers write to the same list.
  auto on = [&](const char* AName) { return [&log, AName](TDataSet*) { log.push_back(AName); }; };
  ds->BeforeOpen = on("BeforeOpen");
  ds->AfterOpen = on("AfterOpen");
  ds->BeforeClose = on("BeforeClose");
  ds->AfterClose = on("AfterClose");
  ds->BeforeInsert = on("BeforeInsert");
  ds->AfterInsert = on("AfterInsert");
  ds->BeforeEdit = on("BeforeEdit");
  ds->AfterEdit = on("AfterEdit");
  ds->BeforePost = on("BeforePost");
  ds->AfterPost = on("AfterPost");
  ds->BeforeCancel = on("BeforeCancel");
  ds->AfterCancel = on("AfterCancel");
  ds->BeforeDelete = on("BeforeDelete");
  ds->AfterDelete = on("AfterDelete");
  ds->BeforeScroll = on("BeforeScroll");
  ds->AfterScroll = on("AfterScroll");
  ds->OnNewRecord = on("OnNewRecord");
  struct Case {
    const char* Step;
    std::function<void()> Run;
    Strings Expected;
  };
  // The steps share one dataset and depend on their order: edit, next and delete need the record
  // that insert and post created. Scroll events lie inside the insert and delete pairs, while edit
  // and its cancel cause none. With a single record the first next cannot move, but it turns Eof
  // on, which counts as a scroll; the second finds Eof already set and stops after BeforeScroll.
  const Case cases[] = {
      {"open", [&] { ds->Open(); }, {"BeforeOpen", "AfterOpen"}},
      {"insert",
       [&] { ds->Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"post",
       [&] {
         ds->FieldByName("ID")->SetAsInteger(1);
         ds->Post();
       },
       {"BeforePost", "AfterPost"}},
      {"edit", [&] { ds->Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"cancel", [&] { ds->Cancel(); }, {"BeforeCancel", "AfterCancel"}},
      {"next", [&] { ds->Next(); }, {"BeforeScroll", "AfterScroll"}},  // finds the end
      {"next again", [&] { ds->Next(); }, {"BeforeScroll"}},           // already there
      {"delete", [&] { ds->Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"close", [&] { ds->Close(); }, {"BeforeClose", "AfterClose"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Step);
    log.clear();
    c.Run();
    EXPECT_EQ(log, c.Expected);
  }
}

// The handler writes while the new record is being set up, before Append returns. An explicit Post
// stores the record although Modified is false.
TEST_P(DataSetTest, OnNewRecordGivesDefaultsThatPostStores) {
  auto ds = MakeIdName(Kind(), 0);
  ds->OnNewRecord = [](TDataSet* D) { D->FieldByName("NAME")->SetAsString("new"); };
  ds->Append();
  EXPECT_EQ(Str(*ds, "NAME"), "new");
  EXPECT_FALSE(ds->Modified());  // defaults alone are no change
  ds->Post();
  EXPECT_EQ(Column(*ds, "NAME"), (Strings{"new"}));
}

TEST_P(DataSetTest, OnValidateSeesTheNewValueAndCanRefuseIt) {
  auto ds = MakeIdName(Kind(), 1);
  std::string seen;
  // Runs inside SetAsString, when reading the field already gives the new value. Throwing from
  // here refuses it: the caller gets the error and the field goes back to "good", the last
  // accepted value.
  ds->FieldByName("NAME")->OnValidate = [&](TField* F) {
    seen = F->AsString();
    if (seen == "bad") DatabaseError("refused");
  };
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("good");
  EXPECT_EQ(seen, "good");
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("bad"); }), "refused");
  EXPECT_EQ(Str(*ds, "NAME"), "good");
  ds->Post();
}

// LEN is computed from NAME in OnCalcFields. The expected lengths follow the cursor, 1 for "a" and
// 3 for "abc", then an unposted edit, 6 for "abcdef", and Cancel brings back 3.
TEST_P(DataSetTest, CalculatedFieldsFollowEveryRecordAndEveryChange) {
  auto ds = Kind().Make(true);
  TIntegerField id;
  id.SetFieldName("ID");
  id.SetDataSet(ds.get());
  TStringField name;
  name.SetFieldName("NAME");
  name.SetDataSet(ds.get());
  TIntegerField len;
  len.SetFieldName("LEN");
  len.SetFieldKind(fkCalculated);
  len.SetDataSet(ds.get());
  int calls = 0;
  ds->OnCalcFields = [&](TDataSet*) {
    ++calls;
    len.SetAsInteger(static_cast<int>(name.AsString().size()));
  };
  ds->Open();
  EXPECT_EQ(ds->CalcFieldsSize(), 5);
  // A calculated field has no column in the table, so it gets no real field number. AppendRecord
  // accordingly takes values for ID and NAME alone.
  EXPECT_EQ(len.FieldNo(), -1);
  ds->AppendRecord({1, "a"});
  ds->AppendRecord({2, "abc"});
  ds->First();
  EXPECT_EQ(len.AsInteger(), 1);
  ds->Next();
  EXPECT_EQ(len.AsInteger(), 3);
  ds->Edit();
  name.SetAsString("abcdef");
  EXPECT_EQ(len.AsInteger(), 6);
  ds->Cancel();
  EXPECT_EQ(len.AsInteger(), 3);
  // Only the fact of a call is checked, since how often the framework recalculates is not part of
  // the contract.
  EXPECT_GT(calls, 0);

  // A calculation may not write a stored field, and the record stays as it was.
  std::string error;
  // The exception is caught inside the handler, as it would otherwise escape through Edit. The
  // write to ID is refused although Edit itself triggers the calculation: during a calculation
  // only calculated fields may be set.
  ds->OnCalcFields = [&](TDataSet*) {
    try {
      id.SetAsInteger(99);
    } catch (const EDatabaseError& e) {
      error = e.Message();
    }
  };
  ds->Edit();
  EXPECT_EQ(error, "Dataset not in edit or insert mode");
  EXPECT_EQ(id.AsInteger(), 2);
  ds->Cancel();
}

// DisableControls is counted, so two calls need two EnableControls. The first one leaves the link
// silent; the second delivers a single "changed" in place of one notice for each move.
TEST_P(DataSetTest, DisabledControlsHearOneChangeWhenEnabledAgain) {
  auto ds = MakeIdName(Kind(), 5);
  TDataSource source;
  source.SetDataSet(ds.get());
  TRecordingLink link;
  link.SetDataSource(&source);
  EXPECT_EQ(link.Log, (Strings{"active"}));
  link.Clear();
  ds->DisableControls();
  ds->DisableControls();
  ds->Next();
  ds->Last();
  ds->EnableControls();
  EXPECT_TRUE(link.Log.empty());
  ds->EnableControls();
  EXPECT_EQ(link.Log, (Strings{"changed"}));
  EXPECT_FALSE(ds->ControlsDisabled());
}

TEST_P(DataSetTest, ALinkHearsOpeningEditingChangesScrollsAndClosing) {
  auto ds = MakeIdName(Kind(), 3);
  TDataSource source;
  TRecordingLink link;
  link.SetDataSource(&source);
  EXPECT_TRUE(link.Log.empty());
  int dataChanges = 0;
  source.OnDataChange = [&](TObject*, TField*) { ++dataChanges; };
  struct Case {
    const char* Step;
    std::function<void()> Run;
    Strings Expected;
  };
  // Each step starts from the state the previous one left. A plain move to the next record is
  // reported as a scroll with its distance, while insert, cancel, delete and a jump by number give
  // "changed", which makes no promise about the rows around. The closing open step matters for the
  // check after the loop, which needs an active link.
  const Case cases[] = {
      {"attach", [&] { source.SetDataSet(ds.get()); }, {"active"}},
      {"next", [&] { ds->Next(); }, {"scrolled 1"}},
      {"edit", [&] { ds->Edit(); }, {"editing", "record -"}},
      {"set", [&] { ds->FieldByName("NAME")->SetAsString("x"); }, {"record NAME"}},
      {"post", [&] { ds->Post(); }, {"not editing", "changed"}},
      {"insert", [&] { ds->Insert(); }, {"editing", "changed"}},
      {"cancel", [&] { ds->Cancel(); }, {"not editing", "changed"}},
      {"delete", [&] { ds->Delete(); }, {"changed"}},
      {"recno", [&] { ds->SetRecNo(1); }, {"changed"}},
      {"close", [&] { ds->Close(); }, {"inactive"}},
      {"open", [&] { ds->Open(); }, {"active"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Step);
    link.Clear();
    c.Run();
    EXPECT_EQ(link.Log, c.Expected);
  }
  EXPECT_GT(dataChanges, 0);
  // A dataset that goes away leaves the source without it and the link inactive.
  link.Clear();
  // The dataset is destroyed while the source still refers to it. The source must drop its
  // pointer, or it would be left pointing at freed memory.
  ds.reset();
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(link.Log, (Strings{"inactive"}));
}

// Three buffers form a window over ten records. It first holds records 1 to 3, and two Next calls
// only move the active index from 0 to 2. The third makes it hold 2 to 4 with the index still 2,
// which is why row 0 then reads ID 2.
TEST_P(DataSetTest, ALinkWithSeveralBuffersSeesARangeAroundTheActiveRecord) {
  auto ds = MakeIdName(Kind(), 10);
  TDataSource source;
  source.SetDataSet(ds.get());
  TRecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  EXPECT_EQ(ds->BufferCount(), 3);
  EXPECT_EQ(link.RecordCount(), 3);
  EXPECT_EQ(link.ActiveRecord(), 0);
  ds->Next();
  ds->Next();
  EXPECT_EQ(link.ActiveRecord(), 2);
  link.Clear();
  ds->Next();  // the window slides by one
  EXPECT_EQ(link.Log, (Strings{"scrolled 1"}));
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
  // Drawing another row: make it active, read, put it back.
  link.SetActiveRecord(0);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
  // The index must be put back before the dataset is used again, because the fields read whichever
  // row is active.
  link.SetActiveRecord(2);
  EXPECT_EQ(ds->RecNo(), 4);
  // From record 4 two steps back reach the top row of the window, record 2. The third slides the
  // window to records 1 to 3, and the index stays 0.
  ds->Prior();
  ds->Prior();
  ds->Prior();
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
  // Changing the number of buffers keeps the active record, both when the window shrinks at record
  // 1 and when it grows at record 10.
  link.SetBufferCount(1);
  EXPECT_EQ(ds->BufferCount(), 1);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
  ds->Last();
  link.SetBufferCount(4);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 9);
}

TEST_P(DataSetTest, ALinkGrowingAtTheLastRecordSeesTheRowsBeforeIt) {
  auto ds = MakeIdName(Kind(), 10);
  TDataSource source;
  source.SetDataSet(ds.get());
  TRecordingLink link;
  link.SetDataSource(&source);
  ds->Last();
  // Nothing follows record 10, so the added buffers are filled backwards. The window becomes
  // records 7 to 10 and the active index goes from 0 to 3.
  link.SetBufferCount(4);
  ASSERT_EQ(link.RecordCount(), 4);
  EXPECT_EQ(link.ActiveRecord(), 3);
  Strings rows;
  for (int i = 0; i < 4; ++i) {
    link.SetActiveRecord(i);
    rows.push_back(Str(*ds, "ID"));
  }
  // Puts the active row back to record 10 so that the checks below see the real position. Growing
  // the window is no move, so Eof stays true.
  link.SetActiveRecord(3);
  EXPECT_EQ(rows, (Strings{"7", "8", "9", "10"}));
  EXPECT_EQ(ds->RecNo(), 10);
  EXPECT_TRUE(ds->Eof());
}

TEST_P(DataSetTest, ReadRecordAtShowsAnyRowWithoutMovingOrNotifying) {
  auto ds = MakeIdName(Kind(), 6);
  TDataSource source;
  source.SetDataSet(ds.get());
  TRecordingLink link;
  link.SetDataSource(&source);
  ds->MoveBy(2);  // ID 3
  // The MoveBy above was logged as well; clearing here means that an empty log later speaks for
  // the reads alone.
  link.Clear();
  for (int n = 1; n <= 6; ++n) {
    std::string name;
    int id = 0;
    // The callback runs while the fields show record n, so it has to copy out what it needs. Once
    // ReadRecordAt returns, the fields show record 3 again.
    ASSERT_TRUE(ds->ReadRecordAt(n, [&] {
      name = Str(*ds, "NAME");
      id = ds->FieldByName("ID")->AsInteger();
    }));
    EXPECT_EQ(id, n);
    EXPECT_EQ(name, "Name" + std::to_string(n));
  }
  EXPECT_TRUE(link.Log.empty());
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
  // Reaching ID 4 proves that the underlying cursor was restored too. Had it stayed on record 6,
  // the last one read, this Next would not arrive at 4.
  ds->Next();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);

  bool called = false;
  // Valid numbers run from 1 to RecordCount, here 6. Anything outside gives false without running
  // the callback, and so does a closed dataset.
  for (int n : {0, 7, -1}) EXPECT_FALSE(ds->ReadRecordAt(n, [&] { called = true; }));
  EXPECT_FALSE(called);
  ds->Close();
  EXPECT_FALSE(ds->ReadRecordAt(1, [&] { called = true; }));
  EXPECT_FALSE(called);
}

TEST_P(DataSetTest, ReadRecordAtShowsTheEditedCurrentRowAndKeepsTheEdit) {
  auto ds = MakeIdName(Kind(), 3);
  ds->Next();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("edited");
  std::string current, other;
  // Record 2 is the one being edited, so its value comes from the unposted edit and not from the
  // store. Record 3 is read from the store, and the edit must survive the detour so that Post
  // still writes to record 2.
  EXPECT_TRUE(ds->ReadRecordAt(2, [&] { current = Str(*ds, "NAME"); }));
  EXPECT_TRUE(ds->ReadRecordAt(3, [&] { other = Str(*ds, "NAME"); }));
  EXPECT_EQ(current, "edited");
  EXPECT_EQ(other, "Name3");
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_TRUE(ds->Modified());
  EXPECT_EQ(Str(*ds, "NAME"), "edited");
  ds->Post();
  EXPECT_EQ(Column(*ds, "NAME"), (Strings{"Name1", "edited", "Name3"}));

  // While inserting, every number names a stored record.
  ds->First();
  // The pending record stands before Name1 but has no number yet, so number 1 still means the
  // stored Name1.
  ds->Insert();
  EXPECT_TRUE(ds->ReadRecordAt(1, [&] { current = Str(*ds, "NAME"); }));
  EXPECT_EQ(current, "Name1");
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
}

// Inside the callback any write, move or change of state is refused with one and the same message.
// Afterwards the dataset must be on record 1 in dsBrowse again, whether the error came from that
// guard or from the reader itself.
TEST_P(DataSetTest, ReadRecordAtRefusesChangesInsideAndRestoresAfterAnError) {
  auto ds = MakeIdName(Kind(), 3);
  const std::string refused = "Cannot move or change a dataset while one of its records is being read";
  struct Case {
    const char* Name;
    std::function<void(TDataSet&)> Inside;
  };
  const Case cases[] = {
      {"write", [](TDataSet& D) { D.FieldByName("NAME")->SetAsString("x"); }},
      {"next", [](TDataSet& D) { D.Next(); }},
      {"edit", [](TDataSet& D) { D.Edit(); }},
      {"delete", [](TDataSet& D) { D.Delete(); }},
      {"close", [](TDataSet& D) { D.Close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both numbers are needed: the current record can be read without fetching, any other has to
    // be fetched and undone, and the guard must hold on either way.
    for (int n : {1, 3}) {  // the current record and another one
      EXPECT_EQ(ErrorOf([&] { ds->ReadRecordAt(n, [&] { c.Inside(*ds); }); }), refused);
      EXPECT_EQ(ds->RecNo(), 1);
      EXPECT_EQ(ds->State(), dsBrowse);
    }
  }
  // An error of the reader's own reaches the caller unchanged, after the current record has been
  // restored.
  EXPECT_EQ(ErrorOf([&] { ds->ReadRecordAt(3, [] { throw EDatabaseError("reader failed"); }); }),
            "reader failed");
  EXPECT_EQ(Str(*ds, "NAME"), "Name1");
  ds->Edit();  // usable again
  ds->Cancel();
  EXPECT_EQ(Column(*ds, "NAME"), (Strings{"Name1", "Name2", "Name3"}));
}

TEST_P(DataSetTest, ReadRecordAtComputesCalculatedFields) {
  auto ds = Kind().Make(true);
  TIntegerField id;
  id.SetFieldName("ID");
  id.SetDataSet(ds.get());
  TIntegerField twice;
  twice.SetFieldName("TWICE");
  twice.SetFieldKind(fkCalculated);
  twice.SetDataSet(ds.get());
  ds->OnCalcFields = [&](TDataSet*) { twice.SetAsInteger(id.AsInteger() * 2); };
  ds->Open();
  for (int i = 1; i <= 4; ++i) ds->AppendRecord({i});
  ds->First();
  int value = 0;
  // The calculation runs for the record being read, 4 * 2 = 8. Afterwards the field must again
  // hold the value of record 1, which is 2.
  EXPECT_TRUE(ds->ReadRecordAt(4, [&] { value = twice.AsInteger(); }));
  EXPECT_EQ(value, 8);
  EXPECT_EQ(twice.AsInteger(), 2);
}

TEST(DataSetWithoutRandomAccess, ReadsOnlyItsCurrentRecord) {
  // The second entry of DataSetKinds() must be the kind that builds a TTestDataSet, as the cast
  // below relies on it unchecked. Reordering that list means changing this index.
  auto ds = MakeIdName(DataSetKinds()[1], 3, /*ARandomAccess=*/false);
  auto* plain = static_cast<TTestDataSet*>(ds.get());
  // Taken after the table was opened and filled, so the comparison at the end counts only fetches
  // made by the reads.
  int fetches = plain->GetRecordCalls;
  bool called = false;
  EXPECT_FALSE(ds->ReadRecordAt(2, [&] { called = true; }));
  EXPECT_FALSE(called);
  // The flag becomes true only if the callback runs and also sees Name1, so one check covers both.
  EXPECT_TRUE(ds->ReadRecordAt(1, [&] { called = Str(*ds, "NAME") == "Name1"; }));
  EXPECT_TRUE(called);
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(plain->GetRecordCalls, fetches);  // nothing fetched, the cursor untouched
}

TEST_P(DataSetTest, EveryAcceptedTypeKeepsItsValueAndItsNull) {
  struct Case {
    const char* Name;
    TFieldType Type;
    int Size;
    Variant In;
    std::string Text;
  };
  // Many values sit at the edge of their type: the lowest smallint, the highest integer and word,
  // a leap day, and a large integer beyond 32 bits. The size of a BCD field is its number of
  // decimals, so -123.456 comes back as -123.46. The byte string is built with an explicit length
  // because a plain literal would end at its embedded zero.
  const Case cases[] = {
      {"S", ftString, 10, "héllo", "héllo"},
      {"SI", ftSmallint, 0, -32768, "-32768"},
      {"I", ftInteger, 0, 2147483647, "2147483647"},
      {"W", ftWord, 0, 65535, "65535"},
      {"B", ftBoolean, 0, true, "True"},
      {"F", ftFloat, 0, 0.1, "0.1"},
      {"C", ftCurrency, 0, 12.5, "12.5"},
      {"BCD", ftBCD, 2, "-123.456", "-123.46"},
      {"D", ftDate, 0, Variant::FromDateTime(EncodeDate(2024, 2, 29)), "29.02.2024"},
      {"T", ftTime, 0, Variant::FromDateTime(EncodeTime(13, 5, 9, 0)), "13:05:09"},
      {"DT", ftDateTime, 0, Variant::FromDateTime(EncodeDateTime(1999, 12, 31, 23, 59, 58, 0)),
       "31.12.1999 23:59:58"},
      {"BY", ftBytes, 3, std::string("a\0b", 3), std::string("a\0b", 3)},
      {"VB", ftVarBytes, 5, "xy", "xy"},
      {"L", ftLargeint, 0, 5000000000LL, "5000000000"},
  };
  auto ds = Kind().Make(true);
  for (const auto& c : cases) ds->FieldDefs().Add(c.Name, c.Type, c.Size);
  ds->Open();
  ds->Append();
  for (const auto& c : cases) ds->FieldByName(c.Name)->SetAsVariant(c.In);
  ds->Post();
  ds->Append();  // a record of nulls
  // Post without any write still stores a record, which gives every type a null to read back.
  ds->Post();
  ds->First();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TField* f = ds->FieldByName(c.Name);
    EXPECT_EQ(f->DataType(), c.Type);
    EXPECT_EQ(f->AsString(), c.Text);
    EXPECT_FALSE(f->IsNull());
  }
  ds->Next();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(ds->FieldByName(c.Name)->IsNull());
    EXPECT_TRUE(ds->FieldByName(c.Name)->AsVariant().IsNull());
  }
}

TEST_P(DataSetTest, ARequiredFieldMustHaveAValueAndAPostErrorHandlerCanMendIt) {
  auto ds = Kind().Make(true);
  ds->FieldDefs().Add("ID", ftInteger, 0, /*ARequired=*/true);
  ds->Open();
  ds->Append();
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Field 'ID' must have a value");
  // The failed Post leaves the record pending, so it can be corrected and posted again.
  EXPECT_EQ(ds->State(), dsInsert);
  // Supplies the missing value before asking for daRetry, because the retry checks the record
  // afresh. The outer Post then succeeds and the caller sees no error.
  ds->OnPostError = [](TDataSet* D, EDatabaseError&, TDataAction& AAction) {
    D->FieldByName("ID")->SetAsInteger(42);
    AAction = daRetry;
  };
  ds->Post();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 42);
  ds->Append();
  // With daAbort the caller gets EAbort in place of the original error. The record is still being
  // inserted, so it takes the Cancel below to get rid of it.
  ds->OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& AAction) { AAction = daAbort; };
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  EXPECT_EQ(ds->RecordCount(), 1);
}

TEST_P(DataSetTest, FieldListsAndValuesByName) {
  auto ds = MakeIdName(Kind(), 2);
  std::vector<TField*> list;
  // Names are separated by semicolons, trimmed and matched without regard to case, and the
  // trailing semicolon adds no entry. The result follows the order asked for, not that of the
  // table.
  ds->GetFieldList(list, " NAME ; id;");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->FieldName(), "NAME");
  EXPECT_EQ(list[1]->FieldName(), "ID");
  // FieldByName raises an error for an unknown name, whereas FindField returns null and leaves the
  // check to the caller.
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("Nope"); }), "Field 'Nope' not found");
  EXPECT_EQ(ds->FindField("nope"), nullptr);
  // Several names give an array of values in the order of the names, a single name gives the plain
  // value.
  EXPECT_TRUE(ds->FieldValues("ID;NAME") == VarArrayOf({1, "Name1"}));
  EXPECT_TRUE(ds->FieldValues("NAME") == Variant("Name1"));
  // Index counts from 0, so the second field has 1.
  EXPECT_EQ(ds->FieldByName("NAME")->Index(), 1);
}
