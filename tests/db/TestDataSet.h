#pragma once
// TTestDataSet: a second dataset class for the framework's tests and as a source for the
// in-memory table. It keeps its records in a vector, lays a record out with 8-byte
// aligned slots, and names records by a stable 64-bit id (a bookmark of 8 bytes), so it
// shares no layout or bookmark code with TMemTab. Records are inserted at the cursor.
// Random access (GetRecordAt) is switchable, to test datasets without it.
#include <cstdint>
#include <vector>

#include "db/DB.h"

class TTestDataSet : public TDataSet {
 public:
  explicit TTestDataSet(TComponent* AOwner = nullptr) : TDataSet(AOwner) {}
  ~TTestDataSet() override { DestroyingClose(); }

  bool RandomAccess = false;
  // Counts of GetRecord calls, to show that random access does not fetch.
  int GetRecordCalls = 0;

  bool GetFieldData(TField* AField, void* ABuffer) override;
  void SetFieldData(TField* AField, const void* ABuffer) override;
  using TDataSet::GetFieldData;
  using TDataSet::SetFieldData;
  bool BookmarkValid(const TBookmark& ABookmark) override;
  int CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) override;
  void SetRecNo(int AValue) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& ABuffer) override;
  void GetBookmarkData(TRecordBuffer ABuffer, void* AData) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer ABuffer) override;
  void SetBookmarkData(TRecordBuffer ABuffer, const void* AData) override;
  void SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue) override;
  TGetResult GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) override;
  uint16_t GetRecordSize() override { return static_cast<uint16_t>(FDataSize); }
  void InternalAddRecord(TRecordBuffer ABuffer, bool AAppend) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override { FCur = -1; }
  void InternalLast() override { FCur = static_cast<int>(FRecords.size()); }
  void InternalGotoBookmark(const void* ABookmark) override;
  void InternalHandleException() override {}
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer ABuffer) override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer ABuffer) override;
  bool IsCursorOpen() override { return FOpen; }
  int GetRecordCount() override { return static_cast<int>(FRecords.size()); }
  int GetRecNo() override;
  bool GetRecordAt(int ARecNo, TRecordBuffer ABuffer) override;

 private:
  struct TRec {
    int64_t Id;
    std::vector<uint8_t> Data;
  };
  uint8_t* Slot(TRecordBuffer ABuffer, TField* AField);
  TRecordBuffer CurrentBuffer();
  void Fill(TRecordBuffer ABuffer, const TRec& ARec);
  int IndexOfId(int64_t AId) const;

  std::vector<TRec> FRecords;
  std::vector<int> FOffsets;  // by FieldNo - 1
  int FDataSize = 0;
  int FBufSize = 0;
  int FCur = -1;
  int64_t FNextId = 1;
  bool FOpen = false;
};
