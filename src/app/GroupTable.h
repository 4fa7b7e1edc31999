#pragma once
// The group view's table: MemTab2 with its four persistent fields (Size, Time, Path of 250
// characters, Flag of 2), its data source DataSource2, and the recorded copy behind each
// row. The window shows it in its grid; tests and benchmarks build the very same table.
//
// The table keeps only the first 250 characters of a path: whatever acts on a row's file
// takes the whole path and the identity from the record behind the row, never from the
// table.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/FileList.h"
#include "db/DataSource.h"
#include "db/Field.h"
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
  TDataSource* DataSource() const { return FDataSource.get(); }

  // Empties the table (Close and Open) and forgets the rows' records.
  void Reset();
  // Forgets the rows' records (their list is about to be cleared); the rows stay until the
  // next Reset, but no longer lead to a file.
  void ForgetRecords() { FRows.clear(); FList = nullptr; }

  // Shows every recorded copy of AName in AList: the copy recorded last is the first row
  // and the current one. A copy the lookup finds gone (nothing at its path any more) is
  // marked "D" in its record first; any other outcome of the lookup leaves it unmarked.
  // Constant cost per row. AList must outlive the rows (or ForgetRecords be called).
  void ShowCopies(TFileList& AList, std::string_view AName);

  // The record behind row ARecNo (from 1), or nullptr.
  TFileRec* RecordAt(int ARecNo) const;
  // The record behind the current row, or nullptr when the table has no current row or
  // the row does not show that record's path.
  TFileRec* CurrentRecord() const;

  // Marks "D" every record shown whose path is exactly APath, and its row.
  void MarkPathGone(std::string_view APath);

  // The whole path behind row ARecNo, for the grid: AText is set and true returned when
  // AField is the Path field and the row has a record.
  bool WholePath(const TField* AField, int ARecNo, std::string& AText) const;

  // Whether a record's flag marks it gone.
  static bool IsGone(const TFileRec& ARec) { return ARec.FileFlag.find('D') != std::string_view::npos; }

private:
  std::unique_ptr<TMemTab> FTable;
  std::unique_ptr<TNumericField> FSize;
  std::unique_ptr<TDateTimeField> FTime;
  std::unique_ptr<TStringField> FPath;
  std::unique_ptr<TStringField> FFlag;
  std::unique_ptr<TDataSource> FDataSource;
  TFileList* FList = nullptr;
  std::vector<size_t> FRows;  // the record of FList behind row n at [n - 1]
};
