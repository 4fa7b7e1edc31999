#pragma once
// TMemTab: a dataset that keeps all of its records in memory, from Open to Close, as one
// fixed-size block per record. It can search itself (Locate, Lookup) and, when DataSet
// names another dataset, takes that dataset's field definitions and copies its records at
// each open.
//
// Layout. The data area of a record holds one slot per stored field (fkData and
// fkInternalCalc), in field order without gaps: a has-value byte (0: null) followed by the
// field's DataSize bytes in the native form. A record buffer is the data area, then the
// calculated-field area (CalcFieldsSize bytes, slots at each calculated field's Offset),
// then the bookmark (signed 32-bit index into the store) and the bookmark flag byte. The
// store holds the data area only. Accepted field types are ftString .. ftVarBytes (1 to
// 13) and ftLargeint (slot of 9 bytes: has-value byte and a signed 64-bit value); any
// other type fails the open with "BLOB fields not supported in memory table: <Name>".
//
// Cursor. -1 before the first record, 0..RecordCount-1 on a record, RecordCount after the
// last. Bookmarks are positions: inserting or deleting before a bookmarked record makes
// the bookmark name another record. Filtered and OnFilterRecord are never consulted.
//
// Errors are EDatabaseError with the bare text; list errors are EListError.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/DB.h"
#include "rtl/List.h"
#include "rtl/StringList.h"

class TMemTab : public TDataSet {
 public:
  explicit TMemTab(TComponent* AOwner = nullptr);
  ~TMemTab() override;

  // ---- Properties ------------------------------------------------------------------------
  // A text kept with the component; it has no effect on fields or records. Assigning a
  // list with the same whole text changes nothing (no change notification).
  TStringList* SQL() const { return FSQL.get(); }
  void SetSQL(const TStrings& AValue);
  // Entries reserved in the record store at each open (default 50). Outside
  // 0..134,217,727 every open fails with "List capacity out of bounds (%d)".
  int StartingCapacity() const { return FStartingCapacity; }
  void SetStartingCapacity(int AValue) { FStartingCapacity = AValue; }
  // The source dataset (not owned) copied at each open; the table itself is ignored, and
  // the reference is forgotten when the source is destroyed.
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* AValue);

  // The layout of the current (or last) open, for diagnostics and tests.
  int DataSize() const { return FDataSize; }
  int RecBufSize() const { return FRecBufSize; }
  int BookmarkOffset() const { return FBookmarkOffset; }
  const std::vector<int32_t>& FieldOffsets() const { return FFieldOffsets; }
  // The position in the store (0 for the record appended first) of the record ABuffer holds
  // (the active buffer, the one being calculated...), or -1 when it holds none.
  int StoreIndex(TRecordBuffer ABuffer) const;

  // ---- Search ----------------------------------------------------------------------------
  // Scans from the first record for one whose KeyFields (";"-separated) match KeyValues (a
  // value, or an array with one element per key field); on success that record is active,
  // otherwise the table is left at its end. loCaseInsensitive and loPartialKey apply to
  // string fields. Fails with "Cannot perform this operation on a closed dataset", "Field
  // '%s' not found", "Invalid variant type conversion" (a null string field reached
  // before a match), "Variant is not an array" and "Variant array index out of bounds".
  bool Locate(const std::string& AKeyFields, const Variant& AKeyValues, TLocateOptions AOptions) override;
  // The value of AResultFields (one field) in the first exact match, or Null; the active
  // record is the same afterwards, also after an error.
  Variant Lookup(const std::string& AKeyFields, const Variant& AKeyValues,
                 const std::string& AResultFields) override;
  bool LocateKey(const std::string& AKeyFields, const Variant& AKeyValues, TLocateOptions AOptions);
  // Compares AField of the active record with AKey: for ftString as text (a null key is
  // empty text; partial: the field's first characters, as many as the key has; case-
  // insensitive: Unicode lower case), for other types by variant equality.
  bool FieldMatchesKey(TField* AField, const Variant& AKey, TLocateOptions AOptions);

  // ---- Bookmarks, numbers --------------------------------------------------------------
  // True exactly for a 4-byte bookmark whose index is 0..RecordCount-1.
  bool BookmarkValid(const TBookmark& ABookmark) override;
  // -1, 0, 1 by index; a missing (empty) bookmark sorts before every other one.
  int CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) override;
  // 0..RecordCount moves there (0: the first record) and refetches; other values are
  // ignored, and so is any value while the table is closed or not in dsBrowse (a pending
  // edit or insert would otherwise be silently dropped). No scroll events.
  void SetRecNo(int AValue) override;

  // Opens the table when it was stored active (the framework's handling).
  void Loaded() override { TDataSet::Loaded(); }

  // ---- Field values ----------------------------------------------------------------------
  bool GetFieldData(TField* AField, void* ABuffer) override;
  void SetFieldData(TField* AField, const void* ABuffer) override;
  using TDataSet::GetFieldData;
  using TDataSet::SetFieldData;

 protected:
  // ---- The record-buffer protocol ----------------------------------------------------------
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& ABuffer) override;
  void GetBookmarkData(TRecordBuffer ABuffer, void* AData) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer ABuffer) override;
  void SetBookmarkData(TRecordBuffer ABuffer, const void* AData) override;
  void SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue) override;
  TGetResult GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) override;
  uint16_t GetRecordSize() override { return static_cast<uint16_t>(FDataSize); }
  // Stores a copy of ABuffer's data at the cursor (after the last record when AAppend).
  // At the beginning crack without AAppend: "List index out of bounds (-1)".
  void InternalAddRecord(TRecordBuffer ABuffer, bool AAppend) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override { FCurrent = -1; }
  void InternalLast() override { FCurrent = RecordCountOfStore(); }
  // "Bookmark %d not found" outside 0..RecordCount-1; the cursor is then unchanged.
  void InternalGotoBookmark(const void* ABookmark) override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer ABuffer) override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer ABuffer) override;
  bool IsCursorOpen() override { return FRecords != nullptr; }
  int GetRecordCount() override { return RecordCountOfStore(); }
  int GetRecNo() override;
  void InternalEdit() override {}
  bool GetRecordAt(int ARecNo, TRecordBuffer ABuffer) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // ---- The table's own -----------------------------------------------------------------------
  // Copies the records of DataSet into the store when this open took its definitions from
  // it and it is browsing; called last in InternalOpen. A derived table may fill the store
  // another way.
  virtual void LoadFromDataSet();
  // The buffer field access uses in the current state, or false when there is none.
  bool GetActiveRecordBuffer(TRecordBuffer& ABuffer);
  void BuildRecordLayout();

 private:
  int RecordCountOfStore() const { return FRecords ? FRecords->Count() : 0; }
  uint8_t* Slot(TRecordBuffer ABuffer, TField* AField) const;
  void FillBuffer(TRecordBuffer ABuffer, int AIndex);
  uint8_t* NewBlock(TRecordBuffer AData);
  void StoreBlock(int AIndex, uint8_t* ABlock);

  std::unique_ptr<TList> FRecords;
  std::vector<int32_t> FFieldOffsets;
  int32_t FDataSize = 0;
  int32_t FRecBufSize = 0;
  int32_t FBookmarkOffset = 0;
  int32_t FCurrent = -1;
  TDataSet* FDataSet = nullptr;
  bool FDefsFromDataSet = false;
  int32_t FStartingCapacity = 50;
  std::unique_ptr<TStringList> FSQL;
};
