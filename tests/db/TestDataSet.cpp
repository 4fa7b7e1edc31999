/*
 * Serves records from a vector through the TDataSet buffer protocol. InternalOpen works out the
 * slot offsets and the buffer size, so it has to run before a buffer is allocated or a field is
 * read. A buffer holds the stored slots, then the calculated fields, then an 8-byte record id as
 * bookmark and one flag byte. Fetching moves FCur and copies a record into a buffer; posting
 * copies the stored part back. FCur runs from -1, before the first record, to the record count,
 * after the last.
 */
#include "TestDataSet.h"

#include <cstring>

namespace {
// Fields of these two kinds have a slot in the record itself; the others live in the calculated
// area behind it, which is not saved with the record.
bool Stored(const TField* F) { return F->FieldKind() == fkData || F->FieldKind() == fkInternalCalc; }
int Align8(int N) { return (N + 7) / 8 * 8; }
}  // namespace

void TTestDataSet::InternalInitFieldDefs() {
  if (FieldCount() == 0) return;  // design-time definitions stay
  // Once fields exist they are the source, and the definitions are rebuilt from them. Calculated
  // fields get no definition and so no record slot.
  FieldDefs().Clear();
  for (TField* f : Fields())
    if (Stored(f)) FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
}

void TTestDataSet::InternalOpen() {
  InternalInitFieldDefs();
  // Must equal the size of TRec::Id, as the bookmark code copies 8 bytes throughout.
  SetBookmarkSize(8);
  if (DefaultFields()) CreateFields();
  BindFields(true);
  FOffsets.assign(static_cast<size_t>(FieldDefs().Count()), 0);
  FDataSize = 0;
  for (TField* f : Fields()) {
    if (!Stored(f)) continue;
    FOffsets[static_cast<size_t>(f->FieldNo() - 1)] = FDataSize;
    // The extra byte in front of the value tells whether it is set. A string of size 5 has
    // DataSize 6, so 7 bytes round up to 8; an 8-byte value needs 9 and takes 16.
    FDataSize += Align8(f->DataSize() + 1);
  }
  // The 9 is 8 bytes of bookmark plus the flag byte.
  FBufSize = FDataSize + CalcFieldsSize() + 9;
  FCur = -1;
  FOpen = true;
}

void TTestDataSet::InternalClose() {
  // Closing discards the records. FNextId is not reset, so after reopening an old bookmark cannot
  // match a new record.
  FRecords.clear();
  if (DefaultFields()) DestroyFields();
  FOpen = false;
  FCur = -1;
}

TRecordBuffer TTestDataSet::AllocRecordBuffer() { return new uint8_t[static_cast<size_t>(FBufSize)](); }
void TTestDataSet::FreeRecordBuffer(TRecordBuffer& ABuffer) {
  delete[] ABuffer;
  ABuffer = nullptr;
}

// Bookmark: 8 bytes at the end of the buffer but one; the flag is the last byte.
void TTestDataSet::GetBookmarkData(TRecordBuffer ABuffer, void* AData) {
  std::memcpy(AData, ABuffer + FBufSize - 9, 8);
}
void TTestDataSet::SetBookmarkData(TRecordBuffer ABuffer, const void* AData) {
  std::memcpy(ABuffer + FBufSize - 9, AData, 8);
}
TBookmarkFlag TTestDataSet::GetBookmarkFlag(TRecordBuffer ABuffer) {
  return static_cast<TBookmarkFlag>(ABuffer[FBufSize - 1]);
}
void TTestDataSet::SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue) {
  ABuffer[FBufSize - 1] = static_cast<uint8_t>(AValue);
}

// Leaves the calculated area of the buffer untouched.
void TTestDataSet::Fill(TRecordBuffer ABuffer, const TRec& ARec) {
  std::memcpy(ABuffer, ARec.Data.data(), static_cast<size_t>(FDataSize));
  SetBookmarkData(ABuffer, &ARec.Id);
  SetBookmarkFlag(ABuffer, bfCurrent);
}

TGetResult TTestDataSet::GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) {
  ++GetRecordCalls;
  int n = static_cast<int>(FRecords.size());
  switch (AGetMode) {
    case gmNext:
      if (FCur + 1 >= n) {
        // Parks the cursor behind the last record so that a following gmPrior returns that record.
        // With 3 records FCur becomes 3, and gmPrior then moves it to 2. The gmPrior branch parks
        // at -1 for the same reason.
        FCur = n;
        return grEOF;
      }
      ++FCur;
      break;
    case gmPrior:
      if (FCur - 1 < 0) {
        FCur = -1;
        return grBOF;
      }
      FCur = std::min(FCur, n) - 1;
      break;
    case gmCurrent:
      if (FCur < 0 || FCur >= n) {
        if (ADoCheck) DatabaseError("No current record");
        return grError;
      }
      break;
  }
  Fill(ABuffer, FRecords[static_cast<size_t>(FCur)]);
  return grOK;
}

// Moves neither FCur nor GetRecordCalls, so a record can be read by number without disturbing the
// cursor.
bool TTestDataSet::GetRecordAt(int ARecNo, TRecordBuffer ABuffer) {
  if (!RandomAccess) return TDataSet::GetRecordAt(ARecNo, ABuffer);
  if (ARecNo < 1 || ARecNo > static_cast<int>(FRecords.size())) return false;
  Fill(ABuffer, FRecords[static_cast<size_t>(ARecNo - 1)]);
  return true;
}

int TTestDataSet::IndexOfId(int64_t AId) const {
  for (size_t i = 0; i < FRecords.size(); ++i)
    if (FRecords[i].Id == AId) return static_cast<int>(i);
  return -1;
}

void TTestDataSet::InternalGotoBookmark(const void* ABookmark) {
  int64_t id = 0;
  // Copied rather than cast, because the address inside a buffer need not be aligned for a 64-bit
  // integer.
  std::memcpy(&id, ABookmark, 8);
  int i = IndexOfId(id);
  if (i < 0) DatabaseError("Record not found");
  FCur = i;
}

void TTestDataSet::InternalSetToRecord(TRecordBuffer ABuffer) {
  InternalGotoBookmark(ABuffer + FBufSize - 9);
}

bool TTestDataSet::BookmarkValid(const TBookmark& ABookmark) {
  if (ABookmark.size() != 8) return false;
  int64_t id = 0;
  std::memcpy(&id, ABookmark.data(), 8);
  return IndexOfId(id) >= 0;
}

// Orders by position in the vector, not by id, since a record inserted later can stand earlier. A
// bookmark of the wrong size keeps id 0, which is not issued because ids start at 1; it gets index
// -1 and sorts before every existing record. Two unknown bookmarks compare as equal.
int TTestDataSet::CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) {
  int64_t a = 0, b = 0;
  if (ABookmark1.size() == 8) std::memcpy(&a, ABookmark1.data(), 8);
  if (ABookmark2.size() == 8) std::memcpy(&b, ABookmark2.data(), 8);
  int ia = IndexOfId(a), ib = IndexOfId(b);
  return ia < ib ? -1 : ia > ib;
}

void TTestDataSet::InternalInitRecord(TRecordBuffer ABuffer) {
  // Zeroing also clears the leading byte of each slot, so all stored fields start as null.
  std::memset(ABuffer, 0, static_cast<size_t>(FDataSize));
}

void TTestDataSet::InternalPost() {
  TDataSet::InternalPost();
  TRecordBuffer b = ActiveBuffer();
  if (State() == dsEdit) {
    // Only the data is replaced. The id stays, so bookmarks to the edited record remain valid.
    std::memcpy(FRecords[static_cast<size_t>(FCur)].Data.data(), b, static_cast<size_t>(FDataSize));
    return;
  }
  TRec rec{FNextId++, std::vector<uint8_t>(b, b + FDataSize)};
  // FCur may stand outside the records: -1 inserts at the front, and the record count inserts at
  // the end.
  int at = std::clamp(FCur, 0, static_cast<int>(FRecords.size()));
  FRecords.insert(FRecords.begin() + at, std::move(rec));
  FCur = at;
}

void TTestDataSet::InternalAddRecord(TRecordBuffer ABuffer, bool AAppend) {
  if (AAppend) FCur = static_cast<int>(FRecords.size());
  int at = std::clamp(FCur, 0, static_cast<int>(FRecords.size()));
  FRecords.insert(FRecords.begin() + at, TRec{FNextId++, std::vector<uint8_t>(ABuffer, ABuffer + FDataSize)});
  FCur = at;
}

void TTestDataSet::InternalDelete() {
  FRecords.erase(FRecords.begin() + FCur);
  // The cursor stays on the record that moved up. After deleting the last one it steps back, and
  // it reaches -1 when none are left.
  if (FCur >= static_cast<int>(FRecords.size())) FCur = static_cast<int>(FRecords.size()) - 1;
}

int TTestDataSet::GetRecNo() {
  if (!FOpen) return 0;
  // Buffering may have moved FCur away from the active record, so it is brought back before being
  // read.
  UpdateCursorPos();
  if (FRecords.empty()) return 0;
  return std::clamp(FCur, 0, static_cast<int>(FRecords.size()) - 1) + 1;
}

void TTestDataSet::SetRecNo(int AValue) {
  if (!FOpen || State() != dsBrowse || AValue < 1 || AValue > static_cast<int>(FRecords.size())) return;
  CheckBrowseMode();
  FCur = AValue - 1;
  // FCur alone changes nothing the user sees; Resync refills the buffers around it.
  Resync({});
}

TRecordBuffer TTestDataSet::CurrentBuffer() {
  switch (State()) {
    case dsBrowse:
      // An empty table still has a buffer but no record in it. The null makes GetFieldData report
      // its fields as null.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    default:
      return nullptr;
  }
}

uint8_t* TTestDataSet::Slot(TRecordBuffer ABuffer, TField* AField) {
  if (Stored(AField)) return ABuffer + FOffsets[static_cast<size_t>(AField->FieldNo() - 1)];
  return ABuffer + FDataSize + AField->Offset();
}

bool TTestDataSet::GetFieldData(TField* AField, void* ABuffer) {
  TRecordBuffer b = CurrentBuffer();
  if (!b) return false;
  uint8_t* slot = Slot(b, AField);
  if (!slot[0]) return false;
  // Without a target buffer the call only answers whether the field has a value.
  if (ABuffer) std::memcpy(ABuffer, slot + 1, static_cast<size_t>(AField->DataSize()));
  return true;
}

void TTestDataSet::SetFieldData(TField* AField, const void* ABuffer) {
  if (State() != dsEdit && State() != dsInsert && State() != dsCalcFields)
    DatabaseError("Dataset not in edit or insert mode");
  // While calculated fields are being computed, only they may be written, not the stored ones.
  if (Stored(AField) && State() == dsCalcFields) DatabaseError("Dataset not in edit or insert mode");
  TRecordBuffer b = CurrentBuffer();
  if (Stored(AField)) AField->Validate(ABuffer);
  uint8_t* slot = Slot(b, AField);
  // A null ABuffer clears the field: the flag goes to 0 and the old bytes stay behind it unread.
  slot[0] = ABuffer ? 1 : 0;
  if (ABuffer) std::memcpy(slot + 1, ABuffer, static_cast<size_t>(AField->DataSize()));
  if (State() != dsCalcFields) DataEvent(deFieldChange, AField);
}
