// Searching the in-memory table: Locate and Lookup.
#include <gtest/gtest.h>

#include "DataSetTestKit.h"
#include "ErrorOf.h"
#include "MemTab2.h"

namespace {
// Three records (appended): sizes 1, 2, 3 with the paths given.
struct TSearchTable : TMemTab2<> {
  // Appends one record for each path, with Size counting from 1, so a record's Size equals its
  // RecNo. The table is left open on its first record.
  explicit TSearchTable(std::initializer_list<const char*> APaths = {"/data/Readme.txt", "/DATA/README.TXT",
                                                                     "/other/file"}) {
    Table.Open();
    int size = 0;
    for (const char* p : APaths) {
      Table.Append();
      Size.SetAsInteger(++size);
      // A null pointer leaves Path unset, which makes the field null rather than an empty string.
      if (p) Path.SetAsString(p);
      Table.Post();
    }
    Table.First();
  }
};
}  // namespace

TEST(Locate, ComparesTextExactlyOrIgnoringCase) {
  TSearchTable t;
  EXPECT_TRUE(t.Table.Locate("Path", "/DATA/README.TXT", {}));
  EXPECT_EQ(t.Table.RecNo(), 2);
  // The cursor stands on record 2, which matches too, yet record 1 is found: a search starts from
  // the first record, not from the current one.
  EXPECT_TRUE(t.Table.Locate("Path", "/DATA/README.TXT", {loCaseInsensitive}));
  EXPECT_EQ(t.Table.RecNo(), 1);
  EXPECT_TRUE(t.Table.Locate("path", "/data/readme.txt", {loCaseInsensitive}));
  EXPECT_EQ(t.Table.RecNo(), 1);
  // Folding ASCII letters alone would leave record 1 different from the key and give record 2.
  TSearchTable unicode({"/ÄÖÜ", "/äöü"});
  EXPECT_TRUE(unicode.Table.Locate("Path", "/äöü", {loCaseInsensitive}));
  EXPECT_EQ(unicode.Table.RecNo(), 1);
}

TEST(Locate, APartialKeyMatchesTheBeginningAndAFailedSearchEndsAtTheEnd) {
  TSearchTable t;
  // Without loPartialKey "/oth" must equal the whole path. The failed search leaves the last
  // record active with Eof set, not the position before the call.
  EXPECT_FALSE(t.Table.Locate("Path", "/oth", {}));
  EXPECT_TRUE(t.Table.Eof());
  EXPECT_EQ(t.Path.AsString(), "/other/file");
  EXPECT_TRUE(t.Table.Locate("Path", "/oth", {loPartialKey}));
  EXPECT_EQ(t.Table.RecNo(), 3);
  EXPECT_TRUE(t.Table.Locate("Path", "/data/R", {loPartialKey}));
  EXPECT_EQ(t.Table.RecNo(), 1);
  EXPECT_TRUE(t.Table.Locate("Path", "/DATA/r", {loPartialKey, loCaseInsensitive}));
  EXPECT_EQ(t.Table.RecNo(), 1);
  // A path equal to the whole key also counts as a partial match, so record 1 wins over the longer
  // "/aéb".
  TSearchTable wide({"/aé", "/aéb"});
  EXPECT_TRUE(wide.Table.Locate("Path", "/aé", {loPartialKey}));
  EXPECT_EQ(wide.Table.RecNo(), 1);
  // No key fields: nothing matches, the table is left at its end.
  t.Table.First();
  EXPECT_FALSE(t.Table.Locate("", "x", {}));
  EXPECT_TRUE(t.Table.Eof());
}

TEST(Locate, ANullStringFieldBeforeAMatchFailsTheSearch) {
  TSearchTable t({"/a", nullptr, "/c"});
  // The search compares "/a", then meets the null in record 2 and raises before it reaches "/c".
  EXPECT_EQ(ErrorOf([&] { t.Table.Locate("Path", "/c", {}); }), "Invalid variant type conversion");
  // Controls must be enabled again even when the search ends in an exception, or attached controls
  // would stop updating.
  EXPECT_FALSE(t.Table.ControlsDisabled());
  EXPECT_TRUE(t.Table.Locate("Path", "/a", {}));  // found before the null one
  EXPECT_EQ(ErrorOf([&] { t.Table.Locate("Path", Null, {loPartialKey}); }),
            "Invalid variant type conversion");
}

TEST(Locate, SeveralKeyFieldsTakeAnArrayOfValues) {
  TSearchTable t({"/a", "/b", "/b"});
  // Record 2 has the right Path but Size 2, so the search goes on to record 3, where both values
  // agree.
  EXPECT_TRUE(t.Table.Locate("Size;Path", VarArrayOf({3, "/b"}), {}));
  EXPECT_EQ(t.Table.RecNo(), 3);
  // Size 1 and "/b" both occur, but not in the same record.
  EXPECT_FALSE(t.Table.Locate("Size;Path", VarArrayOf({1, "/b"}), {}));
  EXPECT_EQ(ErrorOf([&] { t.Table.Locate("Size;Path", "/b", {}); }), "Variant is not an array");
  // The second key field asks for a second value, which a one-element array does not have.
  EXPECT_EQ(ErrorOf([&] { t.Table.Locate("Size;Path", VarArrayOf({1}), {}); }),
            "Variant array index out of bounds");
  EXPECT_EQ(ErrorOf([&] { t.Table.Locate("Size;Nope", VarArrayOf({1, 2}), {}); }), "Field 'Nope' not found");
  // One key field with a one-element array; a number as text for an integer field.
  EXPECT_TRUE(t.Table.Locate("Path", VarArrayOf({"/b"}), {}));
  EXPECT_EQ(t.Table.RecNo(), 2);
  EXPECT_TRUE(t.Table.Locate("Size", "1", {loCaseInsensitive}));
  EXPECT_EQ(t.Table.RecNo(), 1);
}

// Locate posts the edit before it searches, so the new path is already in the store and can be
// found, and the table is back in browse state.
TEST(Locate, APendingChangeIsPostedFirst) {
  TSearchTable t;
  t.Table.Edit();
  t.Path.SetAsString("/changed");
  EXPECT_TRUE(t.Table.Locate("Path", "/changed", {}));
  EXPECT_EQ(t.Table.State(), dsBrowse);
  EXPECT_EQ(t.Table.RecNo(), 1);
}

TEST(Lookup, ReturnsTheFirstMatchsValueAndKeepsThePosition) {
  TSearchTable t({"/a", "/b", "/b"});
  t.Table.SetRecNo(1);
  // Records 2 and 3 both have "/b"; the first one gives the value, 2.
  EXPECT_TRUE(t.Table.Lookup("Path", "/b", "Size") == Variant(2));
  EXPECT_EQ(t.Table.RecNo(), 1);
  EXPECT_TRUE(t.Table.Lookup("Path", "/none", "Size").IsNull());
  EXPECT_EQ(t.Table.RecNo(), 1);
  EXPECT_TRUE(t.Table.Lookup("Path", "/B", "Size").IsNull());  // exact only
  // Starts away from both the first record and the first match, so a position not restored after
  // an error would show.
  t.Table.SetRecNo(3);
  // The result field is taken as one name, unlike the key fields, which are split at the
  // semicolon.
  EXPECT_EQ(ErrorOf([&] { t.Table.Lookup("Path", "/b", "Size;Path"); }), "Field 'Size;Path' not found");
  EXPECT_EQ(t.Table.RecNo(), 3);
  EXPECT_EQ(ErrorOf([&] { t.Table.Lookup("Size;Path", 5, "Size"); }), "Variant is not an array");
  EXPECT_EQ(t.Table.RecNo(), 3);
}

TEST(Lookup, ASearchOfAClosedTableIsRefused) {
  TMemTab2<> t;
  const std::string closed = "Cannot perform this operation on a closed dataset";
  EXPECT_EQ(ErrorOf([&] { t.Table.Locate("Path", "/a", {}); }), closed);
  EXPECT_EQ(ErrorOf([&] { t.Table.Lookup("Path", "/a", "Size"); }), closed);
}

// On an open table without records a search is an ordinary miss, false or Null, where a closed
// table raises an error.
TEST(Lookup, AnEmptyTableFindsNothing) {
  TMemTab2<> t;
  t.Table.Open();
  EXPECT_FALSE(t.Table.Locate("Path", "/a", {}));
  EXPECT_TRUE(t.Table.Lookup("Path", "/a", "Size").IsNull());
}
