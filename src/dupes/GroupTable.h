#pragma once
// The group view's table: MemTab2 with its four persistent fields (Size, Time, Path of 250
// characters, Flag of 2), its data source DataSource2, and the recorded copy behind each
// row. The window shows it in its grid; tests and benchmarks build the very same table.
//
// A fifth field, Content, is calculated (never stored: the records keep their layout): the
// content mark of the row's copy from a comparison of the shown copies, "A", "B"… for
// copies holding the same bytes, "…" while not known yet, "?" when unreadable, empty for a
// gone copy or when no comparison runs. The comparison runs on a thread of its own only
// when asked for (CompareContents); showing other copies, Reset and ForgetRecords stop it.
//
// A sixth field, Mark, is calculated too: "☒" for a copy marked for removal (the mark is the
// record's, TFileList::IsMarked), "☐" for a present copy that is not, empty for a gone one.
// After marks change, RecordsChanged fetches the rows again.
//
// A seventh, Why, is calculated as well: why the copy is kept or marked (ReasonOf and
// ReasonText, Cleanup.h: "kept as the newest", "marked by the rule", "gone"...).
//
// The table keeps only the first 250 characters of a path: whatever acts on a row's file
// takes the whole path and the identity from the record behind the row, never from the
// table.
//
// Rows come in the order found (the copy recorded last first) unless SetOrder chose a field
// to sort by; the order stays for every group shown until it is changed. Each row keeps its
// place in the order found, which is also its copy's index in the comparison: sorting moves
// rows, never what a row's record, mark or content letter is.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/DataSource.h"
#include "db/Field.h"
#include "dupes/ContentCompare.h"
#include "dupes/FileList.h"
#include "dupes/Groups.h"
#include "memtab/MemTab.h"

class TGroupTable {
 public:
  // Components get AOwner as their owner (names "MemTab2", "MemTab2Size"...). ATable and
  // ASize replace the table and the Size field: a test may open up the table's protected
  // parts or use a 32-bit Size; by default the table is a TMemTab and Size a 64-bit field.
  explicit TGroupTable(TComponent* AOwner = nullptr, std::unique_ptr<TMemTab> ATable = nullptr,
                       std::unique_ptr<TNumericField> ASize = nullptr);
  ~TGroupTable();
  TGroupTable(const TGroupTable&) = delete;
  TGroupTable& operator=(const TGroupTable&) = delete;

  TMemTab* Table() const { return FTable.get(); }
  TNumericField* Size() const { return FSize.get(); }
  TDateTimeField* Time() const { return FTime.get(); }
  TStringField* Path() const { return FPath.get(); }
  TStringField* Flag() const { return FFlag.get(); }
  TStringField* Content() const { return FContent.get(); }
  TStringField* Mark() const { return FMark.get(); }
  TStringField* Why() const { return FWhy.get(); }
  TDataSource* DataSource() const { return FDataSource.get(); }

  // Empties the table (Close and Open), stops the comparison and forgets the rows' records.
  void Reset();
  // Stops the comparison and forgets the rows' records (their list is about to be cleared);
  // the rows stay until the next Reset, but no longer lead to a file.
  void ForgetRecords();

  // Shows every recorded copy of AName in AList: in the order found the copy recorded last
  // is the first row (see SetOrder); the first row is the current one. A copy the lookup finds gone (nothing
  // at its path any more) is marked "D" in its record first; any other outcome of the lookup leaves it
  // unmarked. Constant cost per row. AList must outlive the rows (or ForgetRecords be called).
  void ShowCopies(TFileList& AList, std::string_view AName);
  // Shows the paths of a group by contents (AGroup's records of AList), in the group's order:
  // each file's first path, then its other paths (hard links), whose Path reads "⤷ " and the
  // path (WholePath). Every present copy's Content is "A": the group's copies hold the same
  // bytes, so nothing is compared. Gone copies are marked as ShowCopies does.
  void ShowGroup(TFileList& AList, const TCopyGroup& AGroup);

  // The order of the rows: AField (one of the table's seven fields) ascending or, with
  // ADescending, descending; nullptr for the order found. Sizes sort as numbers, times
  // chronologically, paths as the names are listed (case-blind, then by bytes), Flag present
  // before gone, Content by letter (then "?", "…", gone), Mark gone, unmarked, marked, Why by
  // reason (as TCopyReason lists them); rows
  // that tie keep the order found. The shown rows are sorted at once (the table filled
  // again, the current row on the same copy), and so is every group shown later. The order
  // is a snapshot: rows do not move when marks or contents change afterwards. O(n log n).
  void SetOrder(const TField* AField, bool ADescending);
  const TField* OrderField() const { return FOrderField; }
  bool OrderDescending() const { return FOrderDescending; }

  // The index in the list of the record behind row ARecNo (from 1), if any.
  std::optional<size_t> RecordAt(int ARecNo) const;
  // The row (from 1) showing the record AIndex of the list, or 0.
  int RowOfRecord(size_t AIndex) const;
  // The index in Comparison() of the copy of row ARecNo (from 1), if the row exists.
  std::optional<size_t> ComparedCopyAt(int ARecNo) const;
  // The index of the record behind the current row; none when the table has no current row
  // or the row does not show that record's path.
  std::optional<size_t> CurrentRecord() const;

  // Marks "D" every record shown whose path is exactly APath, and its row; the comparison
  // counts it as gone from then on.
  void MarkPathGone(std::string_view APath);

  // Brings the rows in line with their records after the records changed elsewhere (marks
  // set or cleared, copies found gone or put back by a batch or an undo): each row's Flag
  // follows its record's gone state, and the rows are fetched again so that Mark shows the
  // marks. O(rows).
  void RecordsChanged();
  // The record indices behind the rows ARecNos (from 1); rows without a record are left out.
  std::vector<size_t> RecordsAt(const std::vector<int>& ARecNos) const;

  // Starts comparing the contents of the rows' copies in the background (stopping any
  // earlier comparison); every row shows "…" until its verdict. AOnChanged is called on the
  // comparing thread when there is something new for UpdateContent (see TContentComparison);
  // it must only hand the news over to the table's thread.
  void CompareContents(std::function<void()> AOnChanged, TContentOptions AOptions = {});
  // Cancels the comparison and waits for its thread (at most one read); the marks stay.
  void StopComparing();
  // Takes the comparison's latest marks into the Content column; on the table's thread.
  // True when a mark changed (the rows were then fetched again).
  bool UpdateContent();
  // Whether the copy of row ARecNo holds contents no other present copy holds; cuUnknown
  // without a comparison.
  TContentUniqueness ContentUniqueness(int ARecNo) const;
  // The comparison under way or finished, or nullptr.
  const TContentComparison* Comparison() const { return FComparison.get(); }

  // Whether the copy of the row whose fields are read now (the current row, or the one the
  // grid is drawing) is gone: its record says so, the Flag column only shows it.
  bool ShownGone() const;
  // Whether that row's copy is marked for removal (its record says so; Mark only shows it).
  bool ShownMarked() const;

  // The whole path behind row ARecNo, for the grid: AText is set and true returned when
  // AField is the Path field and the row has a record.
  bool WholePath(const TField* AField, int ARecNo, std::string& AText) const;

 private:
  std::unique_ptr<TMemTab> FTable;
  std::unique_ptr<TNumericField> FSize;
  std::unique_ptr<TDateTimeField> FTime;
  std::unique_ptr<TStringField> FPath;
  std::unique_ptr<TStringField> FFlag;
  std::unique_ptr<TStringField> FContent;
  std::unique_ptr<TStringField> FMark;
  std::unique_ptr<TStringField> FWhy;
  std::unique_ptr<TDataSource> FDataSource;
  TFileList* FList = nullptr;
  std::vector<size_t> FRows;    // the record of FList behind row n at [n - 1]
  std::vector<size_t> FPlace;   // the place of row n in the order found (its comparison index)
  std::vector<char> FFlagGone;  // what the Flag of row n - 1 says: 'D', 'N' or 0 (RecordsChanged)
  std::vector<char> FLinkAt;    // by place in the order found: another path of the file before
  const TField* FOrderField = nullptr;
  bool FOrderDescending = false;
  // The comparison of the rows' copies (copy n - 1 is row n) and the marks last taken from it.
  std::unique_ptr<TContentComparison> FComparison;
  std::vector<TContentMark> FMarks;

  // The row (from 0) of the record whose calculated fields are being computed, or -1.
  int CalcRow() const;
  void CalcFields();
  // Puts the rows in the chosen order (FRows, FPlace and FFlagGone together).
  void SortRows();
  // Fills the emptied table with one row per FRows entry, as its record says, and makes the
  // row showing the place APlace in the order found current (the first row when none).
  void FillRows(size_t APlace);
};
