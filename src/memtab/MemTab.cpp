/*
 * Keeps a dataset's records as heap blocks in a list and serves them to the dataset framework
 * through its record-buffer calls. Opening settles the field definitions, gives each stored field
 * an offset, sizes the buffers, creates the list and only then loads from the source dataset,
 * because each step uses the result of the one before. Reading copies a block into a framework
 * buffer and stamps it with its index as bookmark; posting copies the data area back. Navigation,
 * insertion and deletion share one cursor, FCurrent, an index into the list. Searches walk the
 * table through the framework's own First and Next.
 */
#include "memtab/MemTab.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rtl/Finally.h"

using namespace DBConsts;

namespace {
// Decides which area of a buffer a field lives in: true means a slot in the data area, which is
// also kept in the store, false the calculated area, which exists only in buffers.
bool IsStoredKind(const TField* AField) {
  return AField->FieldKind() == fkData || AField->FieldKind() == fkInternalCalc;
}

// The 13 types a slot holds natively, and the 64-bit integer.
bool IsAcceptedType(TFieldType AType) {
  return (AType >= ftString && AType <= ftVarBytes) || AType == ftLargeint;
}

// Text as characters, lower-cased when asked: the unit of comparison of a string key.
std::u32string Chars(const std::string& S, bool ALower) {
  // Working on decoded characters rather than bytes lets FieldMatchesKey cut a text to a length
  // without splitting a multi-byte character.
  std::u32string chars = DecodeUtf8Escaped(S);
  if (ALower)
    for (char32_t& c : chars) c = CharLower(c);
  return chars;
}
}  // namespace

TMemTab::TMemTab(TComponent* AOwner) : TDataSet(AOwner), FSQL(std::make_unique<TStringList>()) {}

// Closing has to start here: once this destructor has ended, a virtual call no longer reaches
// InternalClose, which frees the blocks.
TMemTab::~TMemTab() { DestroyingClose(); }

// ---- Properties ---------------------------------------------------------------------------

void TMemTab::SetSQL(const TStrings& AValue) {
  if (FSQL->Text() == AValue.Text()) return;
  FSQL->BeginUpdate();
  // Runs on a throwing Assign too, so BeginUpdate is always paired.
  TFinally end([this] { FSQL->EndUpdate(); });
  FSQL->Assign(AValue);
}

void TMemTab::SetDataSet(TDataSet* AValue) {
  // Refusing itself as source keeps the load from walking the very list it is filling.
  if (AValue == FDataSet || AValue == this) return;
  if (FDataSet) RemoveFreeNotification(FDataSet);
  FDataSet = AValue;
  if (FDataSet) FreeNotification(FDataSet);
}

void TMemTab::Notification(TComponent* AComponent, TOperation AOperation) {
  TDataSet::Notification(AComponent, AOperation);
  // Without this, the next open would read a destroyed source.
  if (AOperation == opRemove && AComponent == FDataSet) FDataSet = nullptr;
}

// ---- Field definitions and layout ---------------------------------------------------------

void TMemTab::InternalInitFieldDefs() {
  // The definitions come from the first that applies: the source dataset, the fields that already
  // exist, or the definitions already present. Each way leaves one zero offset per definition for
  // BuildRecordLayout to fill in.
  FFieldOffsets.clear();
  FDefsFromDataSet = false;
  TFieldDefs& defs = FieldDefs();
  if (FDataSet) {
    // The source's definitions as they stand, not refreshed first.
    TFieldDefs& source = FDataSet->FieldDefs();
    defs.Clear();
    for (int i = 0; i < source.Count(); ++i) {
      TFieldDef* d = source[i];
      // Field numbers start at 1; Slot subtracts 1 to index FFieldOffsets.
      defs.AddFieldDef(d->Name(), d->DataType(), d->Size(), d->Required(), i + 1);
      FFieldOffsets.push_back(0);
    }
    FDefsFromDataSet = true;
    return;
  }
  if (FieldCount() > 0) {
    defs.Clear();
    int number = 0;
    for (TField* f : Fields()) {
      // Calculated fields get no definition and use up no number: stored, calculated, stored gives
      // numbers 1 and 2.
      if (!IsStoredKind(f)) continue;
      defs.AddFieldDef(f->FieldName(), f->DataType(), f->Size(), f->Required(), ++number);
      FFieldOffsets.push_back(0);
    }
    return;
  }
  FFieldOffsets.assign(static_cast<size_t>(defs.Count()), 0);
}

// Adds to FDataSize as it goes, so the caller must have set it to 0 and bound the fields first. A
// 4-byte integer followed by a 64-bit integer gets offsets 0 and 5, and FDataSize ends at 5 + 9 =
// 14.
void TMemTab::BuildRecordLayout() {
  for (TField* f : Fields()) {
    if (!IsStoredKind(f)) continue;
    TFieldDef* def = FieldDefs().Find(f->FieldName());
    if (!IsAcceptedType(def->DataType())) DatabaseError(DBFmt(SBlobNotSupported, {Name()}));
    if (f->FieldNo() > 0) {
      // Definitions given at design time may carry numbers beyond their count.
      if (static_cast<size_t>(f->FieldNo()) > FFieldOffsets.size())
        FFieldOffsets.resize(static_cast<size_t>(f->FieldNo()), 0);
      FFieldOffsets[static_cast<size_t>(f->FieldNo() - 1)] = FDataSize;
    }
    FDataSize += f->DataSize() + 1;
  }
}

uint8_t* TMemTab::Slot(TRecordBuffer ABuffer, TField* AField) const {
  // Calculated fields follow the data area, so this address is valid only in a full record buffer,
  // not in a stored block.
  if (!IsStoredKind(AField)) return ABuffer + FDataSize + AField->Offset();
  auto index = static_cast<size_t>(AField->FieldNo() - 1);
  if (AField->FieldNo() < 1 || index >= FFieldOffsets.size())
    throw EListError(FmtD(SListIndexError, AField->FieldNo() - 1));
  return ABuffer + FFieldOffsets[index];
}

// ---- Opening and closing ------------------------------------------------------------------

void TMemTab::InternalOpen() {
  FCurrent = -1;
  InternalInitFieldDefs();
  SetBookmarkSize(4);
  if (DefaultFields()) {
    // Refused types are refused here, before the framework is asked for field classes it
    // may not have (ftGuid, ftFMTBcd...).
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      TFieldType type = FieldDefs()[i]->DataType();
      if (type != ftUnknown && !IsAcceptedType(type)) DatabaseError(DBFmt(SBlobNotSupported, {Name()}));
    }
    CreateFields();
  }
  BindFields(true);
  FDataSize = 0;
  BuildRecordLayout();
  // With 14 data bytes and no calculated fields the bookmark starts at 14 and the buffer takes 19
  // bytes: 4 for the index and 1 for the flag.
  FBookmarkOffset = FDataSize + CalcFieldsSize();
  FRecBufSize = FBookmarkOffset + 5;
  // IsCursorOpen tests FRecords, so the list is handed over only after its capacity was accepted;
  // a refused capacity leaves the table without an open cursor.
  auto records = std::make_unique<TList>();
  records->SetCapacity(FStartingCapacity);
  FRecords = std::move(records);
  LoadFromDataSet();
}

void TMemTab::InternalClose() {
  if (FRecords) {
    // Going from the back removes the last entry each time, so no other entries have to shift.
    for (int i = FRecords->Count() - 1; i >= 0; --i) {
      std::free(FRecords->Get(i));
      FRecords->Delete(i);
    }
    FRecords.reset();
  }
  if (DefaultFields()) DestroyFields();
  FCurrent = -1;
}

void TMemTab::InternalHandleException() { ApplicationHandleException(this); }

// ---- Record buffers -----------------------------------------------------------------------

TRecordBuffer TMemTab::AllocRecordBuffer() {
  return new uint8_t[static_cast<size_t>(std::max(FRecBufSize, 1))];
}

void TMemTab::FreeRecordBuffer(TRecordBuffer& ABuffer) {
  delete[] ABuffer;
  ABuffer = nullptr;
}

void TMemTab::InternalInitRecord(TRecordBuffer ABuffer) {
  std::memset(ABuffer, 0, static_cast<size_t>(FDataSize));
}

void TMemTab::GetBookmarkData(TRecordBuffer ABuffer, void* AData) {
  std::memcpy(AData, ABuffer + FBookmarkOffset, 4);
}

int TMemTab::StoreIndex(TRecordBuffer ABuffer) const {
  // The index bytes mean something only under the bfCurrent flag, which FillBuffer sets; under
  // another flag they may be left over from earlier use.
  if (!ABuffer || ABuffer[FBookmarkOffset + 4] != static_cast<uint8_t>(bfCurrent)) return -1;
  int32_t index = -1;
  std::memcpy(&index, ABuffer + FBookmarkOffset, sizeof index);
  return index;
}

void TMemTab::SetBookmarkData(TRecordBuffer ABuffer, const void* AData) {
  std::memcpy(ABuffer + FBookmarkOffset, AData, 4);
}

TBookmarkFlag TMemTab::GetBookmarkFlag(TRecordBuffer ABuffer) {
  return static_cast<TBookmarkFlag>(ABuffer[FBookmarkOffset + 4]);
}

void TMemTab::SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue) {
  ABuffer[FBookmarkOffset + 4] = static_cast<uint8_t>(AValue);
}

// Fills the data area, bookmark and flag but leaves the calculated area as it was. AIndex must be
// a valid store index.
void TMemTab::FillBuffer(TRecordBuffer ABuffer, int AIndex) {
  std::memcpy(ABuffer, FRecords->Get(AIndex), static_cast<size_t>(FDataSize));
  int32_t bookmark = AIndex;
  std::memcpy(ABuffer + FBookmarkOffset, &bookmark, 4);
  SetBookmarkFlag(ABuffer, bfCurrent);
}

TGetResult TMemTab::GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) {
  int count = RecordCountOfStore();
  // An empty store answers grEOF in every mode, even for gmPrior and gmCurrent.
  if (count == 0) return grEOF;
  switch (AGetMode) {
    case gmNext:
      // The test comes before the step, so a refused move leaves the cursor alone. With 3 records,
      // gmNext from -1 reads record 0, while from 2 it reports grEOF and stays at 2.
      if (FCurrent >= count - 1) return grEOF;
      ++FCurrent;
      break;
    case gmPrior:
      // From the end position (3 with 3 records) this steps to 2, the last record; from 0 or -1
      // there is nothing before.
      if (FCurrent <= 0) return grBOF;
      --FCurrent;
      break;
    case gmCurrent:
      if (FCurrent < 0 || FCurrent >= count) {
        if (ADoCheck) DatabaseError(SNoRecords);
        return grError;
      }
      break;
  }
  FillBuffer(ABuffer, FCurrent);
  return grOK;
}

bool TMemTab::GetRecordAt(int ARecNo, TRecordBuffer ABuffer) {
  // ARecNo counts from 1, the store from 0. The cursor is not moved.
  if (ARecNo < 1 || ARecNo > RecordCountOfStore()) return false;
  FillBuffer(ABuffer, ARecNo - 1);
  return true;
}

// ---- Bookmarks and record numbers ---------------------------------------------------------

void TMemTab::InternalGotoBookmark(const void* ABookmark) {
  int32_t n = 0;
  // Copied bytewise because the pointer may be unaligned: InternalSetToRecord passes an address
  // inside a buffer, at an offset such as 14.
  std::memcpy(&n, ABookmark, 4);
  if (n < 0 || n >= GetRecordCount()) DatabaseError(DBFmt(SBookmarkNotFound, {IntToStr(n)}));
  FCurrent = n;
}

void TMemTab::InternalSetToRecord(TRecordBuffer ABuffer) { InternalGotoBookmark(ABuffer + FBookmarkOffset); }

bool TMemTab::BookmarkValid(const TBookmark& ABookmark) {
  if (ABookmark.size() != 4) return false;
  int32_t n = 0;
  std::memcpy(&n, ABookmark.data(), 4);
  return n >= 0 && n < RecordCountOfStore();
}

int TMemTab::CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) {
  bool has1 = ABookmark1.size() == 4, has2 = ABookmark2.size() == 4;
  // A bookmark of any size other than 4 counts as missing; two missing ones are equal.
  if (!has1 || !has2) return has1 == has2 ? 0 : (has1 ? 1 : -1);
  int32_t n1 = 0, n2 = 0;
  std::memcpy(&n1, ABookmark1.data(), 4);
  std::memcpy(&n2, ABookmark2.data(), 4);
  return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
}

int TMemTab::GetRecNo() {
  // Empty, the cursor may still stand on the end crack (after Last, or a cancelled Append):
  // there is no record to number.
  if (RecordCountOfStore() == 0) return 0;
  // GetRecord moves FCurrent while buffers are being filled, so the cursor is first brought back
  // to the active record.
  UpdateCursorPos();
  if (FCurrent == -1) return 1;
  return FCurrent + 1;
}

void TMemTab::SetRecNo(int AValue) {
  if (!FRecords || State() != dsBrowse) return;
  if (AValue < 0 || AValue > RecordCountOfStore()) return;
  // Value 1 puts the cursor on index 0; value 0 puts it at -1, before the first record. Resync
  // then refills the buffers from there.
  FCurrent = AValue - 1;
  Resync({});
}

// ---- Changing the store -------------------------------------------------------------------

uint8_t* TMemTab::NewBlock(TRecordBuffer AData) {
  // At least one byte is requested, since malloc(0) may return null and would look like a failure.
  // Blocks come from malloc or calloc because they are released with std::free.
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max(FDataSize, 1))));
  if (!block) throw std::bad_alloc();
  std::memcpy(block, AData, static_cast<size_t>(FDataSize));
  return block;
}

// Takes ownership of ABlock: if the list refuses the index or cannot grow, the block is freed here
// and the caller must not touch it again.
void TMemTab::StoreBlock(int AIndex, uint8_t* ABlock) {
  try {
    FRecords->Insert(AIndex, ABlock);
  } catch (...) {
    std::free(ABlock);
    throw;
  }
}

void TMemTab::InternalPost() {
  // Runs before the store is touched, so an exception from it leaves the records unchanged.
  TDataSet::InternalPost();
  if (State() == dsEdit) {
    // An edit overwrites the block in place, so the record keeps its index and existing bookmarks
    // still name it.
    std::memcpy(FRecords->Get(FCurrent), ActiveBuffer(), static_cast<size_t>(FDataSize));
    return;
  }
  uint8_t* block = NewBlock(ActiveBuffer());
  // The new record goes in front of the one at the cursor: with FCurrent 2 of five records it
  // becomes index 2 and the old 2 to 4 become 3 to 5. An empty store takes index 0 wherever the
  // cursor stands.
  StoreBlock(RecordCountOfStore() == 0 ? 0 : FCurrent, block);
}

void TMemTab::InternalAddRecord(TRecordBuffer ABuffer, bool AAppend) {
  if (AAppend) FCurrent = RecordCountOfStore();
  StoreBlock(FCurrent, NewBlock(ABuffer));
}

void TMemTab::InternalDelete() {
  // The pointer is fetched first, as the list entry is gone after Delete.
  void* block = FRecords->Get(FCurrent);
  FRecords->Delete(FCurrent);
  std::free(block);
  // Deleting the last record steps back to the new last one; deleting the only record leaves -1.
  if (FCurrent >= RecordCountOfStore()) --FCurrent;
}

// ---- Field values -------------------------------------------------------------------------

bool TMemTab::GetActiveRecordBuffer(TRecordBuffer& ABuffer) {
  ABuffer = nullptr;
  switch (State()) {
    case dsBrowse:
      if (!IsEmpty()) ABuffer = ActiveBuffer();
      break;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      ABuffer = ActiveBuffer();
      break;
    case dsCalcFields:
      ABuffer = CalcBuffer();
      break;
    case dsOldValue:
      // This is the stored block itself, not a copy. During an edit it still holds the values from
      // before, since only InternalPost writes to it.
      ABuffer = static_cast<uint8_t*>(FRecords->Get(FCurrent));
      break;
    default:
      break;
  }
  return ABuffer != nullptr;
}

bool TMemTab::GetFieldData(TField* AField, void* ABuffer) {
  TRecordBuffer record = nullptr;
  if (!GetActiveRecordBuffer(record)) return false;
  switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsNewValue:
    case dsOldValue:
      break;
    default:
      return false;
  }
  // A stored record has no calculated-field area: reading one there would run past the
  // block.
  if (State() == dsOldValue && !IsStoredKind(AField)) return false;
  const uint8_t* slot = Slot(record, AField);
  bool hasValue = slot[0] != 0;
  // A null ABuffer only asks whether the field has a value.
  if (hasValue && ABuffer) std::memcpy(ABuffer, slot + 1, static_cast<size_t>(AField->DataSize()));
  return hasValue;
}

void TMemTab::SetFieldData(TField* AField, const void* ABuffer) {
  switch (State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(SNotEditing);
  }
  TRecordBuffer record = nullptr;
  // dsSetKey, dsFilter and dsInternalCalc have no buffer here: refused like a read-only
  // state rather than written nowhere.
  if (!GetActiveRecordBuffer(record)) DatabaseError(SNotEditing);
  if (IsStoredKind(AField)) {
    if (State() == dsCalcFields) DatabaseError(SNotEditing);
    // Validation precedes the write, so a rejected value leaves the slot as it was.
    AField->Validate(ABuffer);
  }
  uint8_t* slot = Slot(record, AField);
  // A null ABuffer stores null by clearing the has-value byte; the old value bytes stay but are no
  // longer read.
  slot[0] = ABuffer ? 1 : 0;
  if (ABuffer) std::memcpy(slot + 1, ABuffer, static_cast<size_t>(AField->DataSize()));
  if (State() != dsCalcFields) DataEvent(deFieldChange, AField);
}

// ---- Search -------------------------------------------------------------------------------

bool TMemTab::Locate(const std::string& AKeyFields, const Variant& AKeyValues, TLocateOptions AOptions) {
  return LocateKey(AKeyFields, AKeyValues, AOptions);
}

bool TMemTab::LocateKey(const std::string& AKeyFields, const Variant& AKeyValues, TLocateOptions AOptions) {
  CheckBrowseMode();
  // Stays false when the table is empty and the loop never runs.
  bool result = false;
  std::vector<TField*> fields;
  GetFieldList(fields, AKeyFields);
  const int n = static_cast<int>(fields.size());
  DisableControls();
  TFinally enable([this] { EnableControls(); });
  First();
  while (!Eof()) {
    for (int i = 0; i < n; ++i) {
      // A single field accepts a plain value or a one-element array; several fields need an array,
      // indexed in the order of AKeyFields.
      const Variant& key = n == 1 && !VarIsArray(AKeyValues) ? AKeyValues : AKeyValues[i];
      result = FieldMatchesKey(fields[static_cast<size_t>(i)], key, AOptions);
      if (!result) break;
    }
    if (result) break;
    Next();
  }
  return result;
}

bool TMemTab::FieldMatchesKey(TField* AField, const Variant& AKey, TLocateOptions AOptions) {
  if (AField->DataType() != ftString) return AField->AsVariant() == AKey;
  bool lower = AOptions.Contains(loCaseInsensitive);
  std::string text = AField->AsVariant().AsString();
  // Whole, case-sensitive texts are equal exactly when their bytes are.
  if (!lower && !AOptions.Contains(loPartialKey)) return VarToStr(AKey) == text;
  std::u32string value = Chars(text, lower);
  if (AOptions.Contains(loPartialKey)) {
    size_t keyLength = DecodeUtf8Escaped(AKey.AsString()).size();
    // Key "Sm" cuts "Smith" to "Sm", which matches. A field shorter than the key is not cut and so
    // cannot match, while an empty key matches any non-null text.
    if (value.size() > keyLength) value.resize(keyLength);
  }
  return Chars(VarToStr(AKey), lower) == value;
}

Variant TMemTab::Lookup(const std::string& AKeyFields, const Variant& AKeyValues,
                        const std::string& AResultFields) {
  TBookmark saved = GetBookmark();
  TFinally back([this, &saved] {
    // The bookmark is empty when there was no active record to return to. On success the result
    // has already been read when this runs.
    if (!saved.empty()) GotoBookmark(saved);
  });
  if (!LocateKey(AKeyFields, AKeyValues, {})) return Null;
  return FieldByName(AResultFields)->AsVariant();
}

// ---- Loading from DataSet -----------------------------------------------------------------

void TMemTab::LoadFromDataSet() {
  if (!FDefsFromDataSet || !FDataSet || FDataSet->State() != dsBrowse || ComponentState().Contains(csLoading))
    return;
  TDataSet* source = FDataSet;
  source->DisableControls();
  TFinally enable([source] { source->EnableControls(); });
  TBookmarkStr saved = source->Bookmark();
  source->First();
  // Declared after the guard that enables controls, so it runs before it: the source is back on
  // its record before its controls wake up.
  TFinally restore([source, &saved] {
    if (!saved.empty()) source->SetBookmark(saved);
  });

  // Which source field fills which slot. Bound fields have the source definitions' types
  // and sizes; a source field that disagrees (its own fields differ from its definitions)
  // is refused rather than allowed to write past its slot.
  std::vector<TField*> map;
  // The map runs parallel to Fields(); a null entry marks a field that is calculated or has no
  // namesake in the source.
  for (TField* f : Fields()) {
    TField* from = IsStoredKind(f) ? source->FindField(f->FieldName()) : nullptr;
    if (from && from->DataType() != f->DataType())
      DatabaseError(DBFmt(SFieldTypeMismatch,
                          {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(from->DataType())}));
    if (from && from->DataSize() != f->DataSize())
      DatabaseError(
          DBFmt(SFieldSizeMismatch, {f->DisplayName(), IntToStr(f->Size()), IntToStr(from->Size())}));
    map.push_back(from);
  }

  while (!source->Eof()) {
    // Zeroed memory makes every has-value byte 0, so fields skipped below read as null.
    auto* block = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(std::max(FDataSize, 1))));
    if (!block) DatabaseError(SLoadAllocFailed);
    try {
      for (size_t i = 0; i < map.size(); ++i) {
        if (!map[i]) continue;
        uint8_t* slot = Slot(block, Fields()[static_cast<int>(i)]);
        // The value is written straight into the slot behind its has-value byte, which is why
        // types and sizes had to agree above.
        slot[0] = map[i]->GetData(slot + 1, true) ? 1 : 0;
      }
      // From here the list owns the block; a failure before or during Add frees it below.
      FRecords->Add(block);
    } catch (...) {
      std::free(block);
      throw;
    }
    source->Next();
  }
}
