/*
 * Keeps a sliding window of record buffers over a cursor that derived classes supply, and builds
 * navigation, editing, bookmarks and calculated fields on it. FBuffers holds FBufferCount rows
 * plus one spare; a fetch fills the spare and MoveBuffer rotates it into place. FActiveRecord is
 * the row the user is on, while FCurrentRecord is the row the underlying cursor stands on, so the
 * cursor is moved only when the two must agree. Public operations first settle any pending edit,
 * then move or change data, then refill the window with Resync or the fetch loops. Changes reach
 * data sources through DataEvent, which DisableControls can hold back.
 */
#include "db/DataSet.h"

#include <algorithm>
#include <cstring>

#include "db/DBConsts.h"
#include "db/DataLink.h"
#include "db/DataSource.h"
#include "rtl/Finally.h"

using namespace DBConsts;

namespace {
bool IsStoredKind(const TField* AField) {
  return AField->FieldKind() == fkData || AField->FieldKind() == fkInternalCalc;
}
}  // namespace

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), FFieldDefs(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
  // A dataset class closes itself (DestroyingClose) before this runs; what is left is to
  // let go of everyone who points at us.
  std::vector<TDataSource*> sources;
  // The member list is emptied first, so whatever a source does to it while being told cannot
  // disturb this loop.
  sources.swap(FDataSources);
  for (TDataSource* s : sources) s->DataSetGone();
  // Back pointers are cleared before the owned fields are destroyed, so no field still refers to
  // the dataset at that point.
  for (TField* f : FFields) f->FDataSet = nullptr;
  FFields.FList.clear();
  FOwnedFields.clear();
}

void TDataSet::DestroyingClose() {
  Destroying();
  if (!Active()) return;
  // SetActive calls CheckNotReading, which would raise if the dataset were being destroyed inside
  // a ReadRecordAt callback.
  FReadingAt = false;
  SetActive(false);
}

// ---- Opening and closing ----------------------------------------------------------------

void TDataSet::SetActive(bool AValue) {
  // During loading the request is only remembered; Loaded carries it out once the component is
  // complete.
  if (ComponentState().Contains(csLoading)) {
    FStreamedActive = AValue;
    return;
  }
  if (Active() == AValue) return;
  CheckNotReading();
  if (AValue) {
    Fire(BeforeOpen);
    OpenCursor();
    Fire(AfterOpen);
    if (!IsEmpty()) Fire(AfterScroll);
    return;
  }
  bool destroying = ComponentState().Contains(csDestroying);
  if (!destroying) Fire(BeforeClose);
  // Links learn of the closing before CloseCursor frees the buffers, so their hooks run while the
  // rows still exist.
  SetState(dsInactive);
  CloseCursor();
  if (!destroying) Fire(AfterClose);
}

void TDataSet::OpenCursor() {
  // Must be decided before InternalOpen, while an empty field list still means that no fields were
  // set up beforehand.
  FDefaultFields = FFields.Count() == 0;
  try {
    InternalOpen();
    FFieldDefs->SetUpdated(true);
    SetBufListSize(0);
    UpdateBufferCount();
    // The window needs at least one row and its spare, even when UpdateBufferCount allocated
    // nothing.
    if (FBuffers.empty()) SetBufListSize(1);
    ClearBuffers();
    GetNextRecords();
    // The cursor starts on the first record, so BOF is true at once; EOF is true as well only when
    // nothing could be fetched.
    FBOF = true;
    FEOF = FBufferedCount == 0;
    SetState(dsBrowse);
  } catch (...) {
    // The open failed: leave nothing behind. An error while cleaning up would hide the
    // cause, so the first error is the one reported.
    FState = dsInactive;
    // FState was set back directly, without SetState, so the failed open raises no state event.
    // The inner catch swallows cleanup errors and the throw below passes on the original one.
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
}

void TDataSet::CloseCursor() {
  ClearBuffers();
  // Buffers are released before InternalClose, while the derived class still has its cursor open.
  for (TRecordBuffer& b : FBuffers) FreeRecordBuffer(b);
  FBuffers.clear();
  if (FReadBuffer) FreeRecordBuffer(FReadBuffer);
  FReadBuffer = nullptr;
  FBufferCount = 0;
  FCalcBuffer = nullptr;
  InternalClose();
  FDefaultFields = false;
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (!FStreamedActive) return;
  try {
    SetActive(true);
  } catch (...) {
    // At design time a failed open is reported and loading goes on; at run time the error reaches
    // the caller.
    if (!ComponentState().Contains(csDesigning)) throw;
    InternalHandleException();
  }
}

void TDataSet::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen);
}

void TDataSet::CheckNotReading() const {
  if (FReadingAt) DatabaseError(SReadingRecordAt);
}

void TDataSet::SetState(TDataSetState AValue) {
  if (FState == AValue) return;
  FState = AValue;
  // Every real change of state starts with a clean modified flag, so entering dsEdit or returning
  // to dsBrowse needs no separate reset. Code that switches state only for a moment assigns FState
  // directly and so skips both this reset and the event.
  FModified = false;
  DataEvent(deUpdateState);
}

// ---- Fields -------------------------------------------------------------------------------

void TDataSet::InitFieldDefs() { InternalInitFieldDefs(); }

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs->Count(); ++i) {
    TFieldDef* def = FFieldDefs->Items(i);
    if (def->DataType() == ftUnknown) continue;
    std::unique_ptr<TField> field = def->CreateField(this);
    // SetDataSet attaches the field while the local pointer still owns it; ownership then passes
    // to FOwnedFields, which DestroyFields empties.
    field->SetDataSet(this);
    FOwnedFields.push_back(std::move(field));
  }
}

void TDataSet::DestroyFields() { FOwnedFields.clear(); }

void TDataSet::BindFields(bool ABinding) {
  // Both totals are rebuilt on each call; with ABinding false they are simply left at zero and
  // false.
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  for (TField* f : FFields) {
    if (!ABinding) continue;
    if (!IsStoredKind(f)) {
      f->FFieldNo = -1;
      // Calculated and lookup fields are laid out one after another, each with one byte beyond its
      // data. Sizes 4 and 8 give offsets 0 and 5 and a total of 14. They have no stored column,
      // hence the field number -1.
      f->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += f->DataSize() + 1;
      if (f->FieldKind() == fkLookup && (!f->LookupDataSet() || f->KeyFields().empty() ||
                                         f->LookupKeyFields().empty() || f->LookupResultField().empty()))
        DatabaseError(DBFmt(SLookupInfoError, {f->DisplayName()}));
      continue;
    }
    TFieldDef* def = FFieldDefs->Find(f->FieldName());
    if (def->DataType() != f->DataType())
      DatabaseError(DBFmt(SFieldTypeMismatch,
                          {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(def->DataType())}));
    if (f->HasSize() && def->Size() != f->Size())
      DatabaseError(
          DBFmt(SFieldSizeMismatch, {f->DisplayName(), IntToStr(f->Size()), IntToStr(def->Size())}));
    f->FFieldNo = def->FieldNo();
    if (f->FieldKind() == fkInternalCalc) FInternalCalcFields = true;
  }
}

void TDataSet::FieldListChanged(TField* AField, bool AAdded) {
  if (AAdded)
    FFields.Add(AField);
  else
    FFields.Remove(AField);
  // The list is already updated when the events go out, so a listener that walks the fields sees
  // the new set.
  DataEvent(deFieldListChange);
  if (Active()) DataEvent(deLayoutChange);
}

void TDataSet::GetFieldList(std::vector<TField*>& AList, const std::string& AFieldNames) const {
  size_t pos = 0;
  // Names are split at semicolons and trimmed, and blank parts are skipped: "A;;B" yields A and B.
  // Results are appended, so the caller's list is not cleared first.
  while (pos <= AFieldNames.size()) {
    size_t end = AFieldNames.find(';', pos);
    if (end == std::string::npos) end = AFieldNames.size();
    std::string name = Trim(std::string_view(AFieldNames).substr(pos, end - pos));
    if (!name.empty()) AList.push_back(FieldByName(name));
    pos = end + 1;
  }
}

Variant TDataSet::FieldValues(const std::string& AFieldNames) const {
  std::vector<TField*> fields;
  GetFieldList(fields, AFieldNames);
  // One name gives the plain value; any other number gives an array in the order of the names,
  // which is empty if there were no names.
  if (fields.size() == 1) return fields[0]->AsVariant();
  std::vector<Variant> values;
  for (TField* f : fields) values.push_back(f->AsVariant());
  return Variant::FromArray(std::move(values));
}

bool TDataSet::GetFieldData(TField* AField, void* ABuffer, bool ANativeFormat) {
  (void)ANativeFormat;
  return GetFieldData(AField, ABuffer);
}

void TDataSet::SetFieldData(TField* AField, const void* ABuffer, bool ANativeFormat) {
  (void)ANativeFormat;
  SetFieldData(AField, ABuffer);
}

// ---- Calculated fields --------------------------------------------------------------------

void TDataSet::ClearCalcFields(TRecordBuffer ABuffer) {
  TDataSetState saveState = FState;
  TRecordBuffer saveCalc = FCalcBuffer;
  // The state and target buffer are switched so that the SetFieldData calls below apply to
  // ABuffer; the guard puts both back even when one of them throws.
  FState = dsCalcFields;
  FCalcBuffer = ABuffer;
  TFinally restore([&] {
    FState = saveState;
    FCalcBuffer = saveCalc;
  });
  for (TField* f : FFields)
    if (!IsStoredKind(f)) SetFieldData(f, nullptr);
}

void TDataSet::CalculateFields(TRecordBuffer ABuffer) {
  FCalcBuffer = ABuffer;
  // Lookup values are filled in before OnCalcFields, so its handler can build on them. In
  // dsInternalCalc both the clearing and the lookups are skipped. FCalcBuffer is left pointing at
  // ABuffer; GetCalcFields restores it for its callers.
  if (FState != dsInternalCalc) {
    ClearCalcFields(ABuffer);
    for (TField* f : FFields)
      if (f->FieldKind() == fkLookup) f->CalcLookupValue();
  }
  Fire(OnCalcFields);
}

void TDataSet::GetCalcFields(TRecordBuffer ABuffer) {
  // Without calculated, lookup or internally calculated fields there is nothing to compute, so
  // OnCalcFields does not fire either.
  if (FCalcFieldsSize == 0 && !FInternalCalcFields) return;
  TDataSetState saveState = FState;
  TRecordBuffer saveCalc = FCalcBuffer;
  FState = dsCalcFields;
  TFinally restore([&] {
    FState = saveState;
    FCalcBuffer = saveCalc;
  });
  CalculateFields(ABuffer);
}

void TDataSet::UpdateCalcFields() {
  if (FState == dsSetKey || FBuffers.empty()) return;
  GetCalcFields(ActiveBuffer());
}

// ---- The buffer window --------------------------------------------------------------------

TRecordBuffer TDataSet::ActiveBuffer() const {
  // During ReadRecordAt the borrowed record takes precedence, which lets code that goes through
  // ActiveBuffer see that record without moving the window.
  if (FReadAtBuffer) return FReadAtBuffer;
  if (FBuffers.empty()) return nullptr;
  return FBuffers[static_cast<size_t>(FActiveRecord)];
}

// Zero frees everything; any other size keeps AValue + 1 buffers, the last being the spare.
// Growing while browsing also fetches rows to fill the new space, whereas during an open the state
// is still dsInactive and OpenCursor does the fetching.
void TDataSet::SetBufListSize(int AValue) {
  if (AValue == 0) {
    for (TRecordBuffer& b : FBuffers) FreeRecordBuffer(b);
    FBuffers.clear();
    FBufferCount = 0;
    ClearBuffers();
    return;
  }
  if (AValue == FBufferCount) return;
  if (AValue > FBufferCount) {
    size_t wanted = static_cast<size_t>(AValue) + 1;
    FBuffers.reserve(wanted);
    while (FBuffers.size() < wanted) FBuffers.push_back(AllocRecordBuffer());
    FBufferCount = AValue;
    // Fill the new rows from after the window, then, at the end of the data, from before it.
    if (FState == dsBrowse) {
      GetNextRecords();
      GetPriorRecords();
    }
    return;
  }
  // Shrinking: drop rows before the active record until it fits, then rows after it.
  int drop = FActiveRecord - (AValue - 1);
  for (int k = 0; k < drop; ++k) MoveBuffer(0, FBufferCount);
  if (drop > 0) {
    FActiveRecord -= drop;
    FBufferedCount -= drop;
  }
  FBufferedCount = std::min(FBufferedCount, AValue);
  while (static_cast<int>(FBuffers.size()) > AValue + 1) {
    FreeRecordBuffer(FBuffers.back());
    FBuffers.pop_back();
  }
  FBufferCount = AValue;
  // Rows may have changed their index, so the remembered cursor row can no longer be relied on.
  CursorPosChanged();
}

void TDataSet::UpdateBufferCount() {
  // The window follows the largest link, with 1 as the minimum. Afterwards each link re-clamps its
  // own range, since the active row may have moved.
  int wanted = 1;
  for (TDataSource* s : FDataSources)
    for (TDataLink* l : s->FDataLinks) wanted = std::max(wanted, l->FBufferCount);
  if (IsCursorOpen() && wanted != FBufferCount) SetBufListSize(wanted);
  for (TDataSource* s : FDataSources)
    for (TDataLink* l : s->FDataLinks) l->UpdateRange();
}

// Moves one buffer pointer and shifts those between by one place; no record data is copied. For a,
// b, c, d, moving 0 to 3 gives b, c, d, a, and moving 3 to 0 gives d, a, b, c.
void TDataSet::MoveBuffer(int ACurIndex, int ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  auto cur = FBuffers.begin() + ACurIndex;
  auto dest = FBuffers.begin() + ANewIndex;
  if (ACurIndex < ANewIndex)
    std::rotate(cur, cur + 1, dest + 1);
  else
    std::rotate(dest, cur, cur + 1);
}

void TDataSet::ActivateBuffers() {
  FBufferedCount = 1;
  FActiveRecord = 0;
  FBOF = false;
  FEOF = false;
}

void TDataSet::ClearBuffers() {
  FBufferedCount = 0;
  FActiveRecord = 0;
  // -1 matches no row, so the next SetCurrentRecord really positions the cursor.
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::SetCurrentRecord(int AIndex) {
  if (FCurrentRecord == AIndex) return;
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(AIndex)];
  // A stored or inserted row is found through its own buffer, while a row marked as a crack sends
  // the cursor to that end of the data. Insert and Append depend on this when they set bfBOF or
  // bfEOF.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = AIndex;
}

void TDataSet::UpdateCursorPos() {
  if (FBufferedCount > 0) SetCurrentRecord(FActiveRecord);
}

TGetResult TDataSet::Fetch(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) {
  TGetResult result = GetRecord(ABuffer, AGetMode, ADoCheck);
  if (result != grOK) return result;
  try {
    GetCalcFields(ABuffer);
  } catch (...) {
    // GetRecord has already moved the cursor, but the caller will not get to update
    // FCurrentRecord, so the remembered position is dropped before the error goes on.
    CursorPosChanged();
    throw;
  }
  return result;
}

bool TDataSet::GetNextRecord() {
  // The fetch must start from the last buffered row. With an empty window the cursor stays where
  // InternalFirst or a similar call put it.
  if (FBufferedCount > 0) SetCurrentRecord(FBufferedCount - 1);
  bool ok = Fetch(FBuffers[static_cast<size_t>(FBufferedCount)], gmNext, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (FBufferedCount == 0)
    ActivateBuffers();
  else if (FBufferedCount < FBufferCount)
    ++FBufferedCount;
  else
    MoveBuffer(0, FBufferedCount);  // the window slides: the first row goes to the spare
  FCurrentRecord = FBufferedCount - 1;
  return true;
}

// A record fetched before the first row goes to the front; while the window is not full
// the active record keeps pointing at the same record.
bool TDataSet::GetPriorRecord() {
  // Reading backwards starts from the first buffered row, mirroring GetNextRecord. If the window
  // is full, the last row becomes the spare and the active index stays, so it now names the record
  // before.
  if (FBufferedCount > 0) SetCurrentRecord(0);
  bool ok = Fetch(FBuffers[static_cast<size_t>(FBufferedCount)], gmPrior, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (FBufferedCount == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(FBufferedCount, 0);
    if (FBufferedCount < FBufferCount) {
      ++FBufferedCount;
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int result = 0;
  while (FBufferedCount < FBufferCount && GetNextRecord()) ++result;
  return result;
}

int TDataSet::GetPriorRecords() {
  int result = 0;
  while (FBufferedCount < FBufferCount && GetPriorRecord()) ++result;
  return result;
}

void TDataSet::Resync(TResyncMode AMode) {
  CheckActive();
  CheckNotReading();
  // The slot after the last valid row is free, so the old rows stay intact until the record to
  // keep has been found.
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FBufferedCount)];
  if (AMode.Contains(rmExact)) {
    CursorPosChanged();
    // An exact resync accepts only the record at the cursor. The other form also accepts the next
    // one, then the prior one, which is how the window recovers after the active record has been
    // deleted; if all three fail, the dataset is shown as empty.
    if (Fetch(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound);
  } else if (Fetch(spare, gmCurrent, false) != grOK && Fetch(spare, gmNext, false) != grOK &&
             Fetch(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // The number of rows wanted above the record must be taken before ActivateBuffers resets
  // FActiveRecord. Centring in a window of 10 asks for 4; otherwise the record keeps its old row,
  // so an active row of 3 asks for 3 prior records.
  int count = AMode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FBufferedCount, 0);
  ActivateBuffers();
  FCurrentRecord = 0;
  TFinally notify([&] { DataEvent(deDataSetChange); });
  while (count > 0 && GetPriorRecord()) --count;
  // Rows below are filled next; if the data ends first, the remaining space is filled from above.
  GetNextRecords();
  GetPriorRecords();
}

// ---- Navigation ---------------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  ClearBuffers();
  {
    TFinally notify([&] {
      // Fetching the first record goes through ActivateBuffers, which clears both flags, so BOF is
      // set again afterwards. On an empty dataset EOF also remains true from ClearBuffers.
      FBOF = true;
      DataEvent(deDataSetChange);
    });
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  }
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  ClearBuffers();
  {
    TFinally notify([&] {
      FEOF = true;
      DataEvent(deDataSetChange);
    });
    // The mirror of First: one record is read back from the end and the window is filled upwards,
    // which leaves the last record active.
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  }
  Fire(AfterScroll);
}

int TDataSet::MoveBy(int ADistance) {
  CheckBrowseMode();
  int result = 0;
  Fire(BeforeScroll);
  if (!((ADistance > 0 && !FEOF) || (ADistance < 0 && !FBOF))) return 0;
  FBOF = false;
  FEOF = false;
  // Counts how far the buffered rows shifted so that links can correct their first row. In a full
  // window of 5 with row 4 active, moving by 2 slides twice: shift is -2, the active index stays 4
  // and the result is 2.
  int shift = 0;
  {
    TFinally notify([&] { DataEvent(deDataSetScroll, nullptr, shift); });
    while (ADistance > 0) {
      if (FActiveRecord < FBufferedCount - 1) {
        ++FActiveRecord;
      } else {
        // Must be read before the fetch, which may fill the window. In a full window the rows
        // slide under a fixed active index; otherwise the index itself moves on.
        bool full = FBufferedCount == FBufferCount;
        if (!GetNextRecord()) {
          FEOF = true;
          break;
        }
        if (full)
          --shift;
        else
          ++FActiveRecord;
      }
      --ADistance;
      ++result;
    }
    while (ADistance < 0) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
      } else {
        bool full = FBufferedCount == FBufferCount;
        if (!GetPriorRecord()) {
          FBOF = true;
          break;
        }
        ++shift;
        // GetPriorRecord raised the active index to keep it on the same record, so it is lowered
        // to reach the new row 0.
        if (!full) --FActiveRecord;
      }
      ++ADistance;
      --result;
    }
  }
  Fire(AfterScroll);
  return result;
}

void TDataSet::SetRecNo(int AValue) { (void)AValue; }

// ---- Editing ------------------------------------------------------------------------------

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError(SDataSetReadOnly);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  CheckNotReading();
  DataEvent(deCheckBrowseMode);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Controls write their pending values first, and this can set FModified; only then is it
      // decided whether to post or to cancel.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) DatabaseError(SNotEditing);
  DataEvent(deUpdateRecord);
}

void TDataSet::InitRecord(TRecordBuffer ABuffer) {
  InternalInitRecord(ABuffer);
  // ClearCalcFields works on the same buffer after the derived class has initialised it. The
  // bfInserted flag is a default that Insert and Append may replace.
  ClearCalcFields(ABuffer);
  SetBookmarkFlag(ABuffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  Fire(BeforeScroll);
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    Fire(OnNewRecord);
  } catch (...) {
    // If OnNewRecord fails, the insertion is undone by going back to browsing and rebuilding the
    // window around the cursor.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Values assigned in OnNewRecord do not count as changes, so leaving an otherwise untouched new
  // record cancels it instead of posting it.
  FModified = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The bookmark must be read before the spare buffer takes over the active row. The new row
  // carries it, so SetCurrentRecord can place the cursor at the record in front of which the
  // insertion happens; with no such record the row is marked bfBOF.
  TBookmark current = GetBookmark();
  MoveBuffer(FBufferedCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (FBufferedCount == 0 || current.empty())
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkData(buffer, current.data());
  // In a full window the count stays as it is, and the former last row has become the spare.
  if (FBufferedCount < FBufferCount) ++FBufferedCount;
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  // With this flag, the first GetPriorRecords step sends the cursor to the end and reads back from
  // there. In a window of 3 over 10 records, the rows become 9, 10 and the new one, and the active
  // index is pushed to 2.
  SetBookmarkFlag(buffer, bfEOF);
  FBufferedCount = 1;
  FBOF = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // There is no record to edit in an empty dataset, so editing starts a new one.
  if (FBufferedCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::CheckRequiredFields() {
  for (TField* f : FFields)
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull())
      DatabaseError(DBFmt(SFieldRequired, {f->DisplayName()}));
}

void TDataSet::Post() {
  CheckNotReading();
  UpdateRecord();
  // In dsSetKey the work ends here, after controls have written their values; in other non-editing
  // states UpdateRecord has already raised an error.
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost);
  CheckOperation(
      [this] {
        // Positioning is part of the retried operation, so each attempt checks it anew. If the
        // post finally fails, SetState below is not reached and the user's edit stays open.
        UpdateCursorPos();
        InternalPost();
      },
      OnPostError);
  SetState(dsBrowse);
  Resync({});
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  CheckNotReading();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforeCancel);
  // Remembered now because SetState overwrites the state; only abandoning an inserted row counts
  // as a scroll.
  bool scrolls = FState == dsInsert;
  if (scrolls) Fire(BeforeScroll);
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync({});
  Fire(AfterCancel);
  if (scrolls) Fire(AfterScroll);
}

void TDataSet::Delete() {
  CheckActive();
  CheckNotReading();
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FBufferedCount == 0) DatabaseError(SDataSetEmpty);
  DataEvent(deCheckBrowseMode);
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalDelete();
      },
      OnDeleteError);
  SetState(dsBrowse);
  // The deleted record can no longer be fetched, so the window settles on a neighbour or becomes
  // empty.
  Resync({});
  Fire(AfterDelete);
  Fire(AfterScroll);
}

void TDataSet::AppendRecord(std::initializer_list<Variant> AValues) {
  Append();
  FillNewRecord(AValues);
}

void TDataSet::InsertRecord(std::initializer_list<Variant> AValues) {
  Insert();
  FillNewRecord(AValues);
}

// Assigns the values to the fields in order and posts; on an error the new record is
// cancelled before the error goes on.
void TDataSet::FillNewRecord(std::initializer_list<Variant> AValues) {
  try {
    int i = 0;
    for (const Variant& v : AValues) {
      // Surplus values are ignored, and fields without a value keep what the new record started
      // with.
      if (i >= FieldCount()) break;
      FFields[i++]->SetAsVariant(v);
    }
    Post();
  } catch (...) {
    // Cancel returns at once if the record was already posted, for example when an AfterPost
    // handler raised the error.
    Cancel();
    throw;
  }
}

void TDataSet::CheckOperation(const std::function<void()>& AOperation,
                              const TDataSetErrorEvent& AErrorEvent) {
  for (;;) {
    try {
      AOperation();
      return;
    } catch (EDatabaseError& e) {
      // Failing is the default, so without a handler the error passes through. daAbort replaces it
      // with EAbort, and daRetry falls out of the catch and runs the operation again. Exceptions
      // of other types are not caught here.
      TDataAction action = daFail;
      if (AErrorEvent) AErrorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort(SOperationAborted);
    }
  }
}

// ---- Bookmarks ----------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  bool state = FState == dsBrowse || FState == dsEdit || FState == dsInsert || FState == dsCalcFields;
  // The row must hold a stored record; a new or crack row gives no bookmark, and GetBookmark then
  // returns an empty one.
  return state && !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  if (!BookmarkAvailable()) return {};
  TBookmark result(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(ActiveBuffer(), result.data());
  return result;
}

void TDataSet::GotoBookmark(const TBookmark& ABookmark) {
  if (ABookmark.empty()) return;
  CheckBrowseMode();
  // The length is checked before the raw bytes are handed to InternalGotoBookmark, which receives
  // no size.
  if (static_cast<int>(ABookmark.size()) != FBookmarkSize) DatabaseError(SRecordNotFound);
  Fire(BeforeScroll);
  InternalGotoBookmark(ABookmark.data());
  // The target must exist exactly, and it is shown in the middle of the window where the data
  // allows.
  Resync({rmExact, rmCenter});
  Fire(AfterScroll);
}

TBookmarkStr TDataSet::Bookmark() {
  TBookmark b = GetBookmark();
  return TBookmarkStr(b.begin(), b.end());
}

void TDataSet::SetBookmark(const TBookmarkStr& AValue) {
  GotoBookmark(TBookmark(AValue.begin(), AValue.end()));
}

// ---- Controls and events ------------------------------------------------------------------

void TDataSet::DisableControls() {
  if (FDisableCount == 0) {
    // Only the outermost call records the state; nested calls just raise the count.
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0) return;
  // The state event goes first so that links refresh their active flag before the data event,
  // which inactive links ignore. Closing and reopening while disabled ends in the same state, so
  // only the deLayoutChange recorded by DataEvent is sent.
  if (FDisableState != FState) DataEvent(deUpdateState);
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent);
}

void TDataSet::DataEvent(TDataEvent AEvent, TField* AField, int AInfo) {
  switch (AEvent) {
    case deFieldChange:
      // This bookkeeping runs even when notification is held back. Dependent calculated fields are
      // refreshed before the field's own Change, so its handlers see current values.
      if (AField && IsStoredKind(AField)) SetModified(true);
      UpdateCalcFields();
      if (AField) AField->Change();
      break;
    case dePropertyChange:
      FFieldDefs->SetUpdated(false);
      break;
    default:
      break;
  }
  bool notify = !(ControlsDisabled() || FState == dsBlockRead || FReadingAt);
  if (!notify) {
    if ((AEvent == deUpdateState && FState == dsInactive) || AEvent == deLayoutChange)
      FEnableEvent = deLayoutChange;
    return;
  }
  // A handler may attach or detach sources, so the loop walks a copy and skips those no longer
  // registered.
  std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* s : sources)
    if (std::find(FDataSources.begin(), FDataSources.end(), s) != FDataSources.end())
      s->DataEvent(AEvent, AField, AInfo);
}

void TDataSet::AddDataSource(TDataSource* ADataSource) {
  FDataSources.push_back(ADataSource);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* ADataSource) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), ADataSource), FDataSources.end());
  // The departing source may have held the largest link, so the window can shrink here.
  UpdateBufferCount();
}

// ---- Random access for views ---------------------------------------------------------------

bool TDataSet::ReadRecordAt(int ARecNo, const std::function<void()>& AReader) {
  // Record numbers start at 1. The call returns false for numbers out of range, in other states,
  // and when a read is already in progress.
  if (FState != dsBrowse && FState != dsEdit && FState != dsInsert) return false;
  if (FReadingAt || FBuffers.empty() || ARecNo < 1 || ARecNo > RecordCount()) return false;
  // The active record is read in place, so an edit in progress shows its pending values. During an
  // insert this shortcut is not used, because the active row is not yet a stored record.
  bool current = FState != dsInsert && FBufferedCount > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent &&
                 RecNo() == ARecNo;
  if (current) {
    FReadingAt = true;
    TFinally restore([&] { FReadingAt = false; });
    if (AReader) AReader();
    return true;
  }
  if (!FReadBuffer) FReadBuffer = AllocRecordBuffer();
  if (!GetRecordAt(ARecNo, FReadBuffer)) return false;
  TDataSetState saveState = FState;
  bool saveModified = FModified;
  FReadingAt = true;
  FReadAtBuffer = FReadBuffer;
  // The record is read as if browsing, even during an edit or insert. Meanwhile FReadingAt blocks
  // navigation, editing and notifications, and the guard restores state, modified flag and buffer
  // even if AReader throws.
  FState = dsBrowse;
  TFinally restore([&] {
    FState = saveState;
    FModified = saveModified;
    FReadAtBuffer = nullptr;
    FReadingAt = false;
  });
  GetCalcFields(FReadBuffer);
  if (AReader) AReader();
  return true;
}

// ---- Search ---------------------------------------------------------------------------------

bool TDataSet::Locate(const std::string& AKeyFields, const Variant& AKeyValues, TLocateOptions AOptions) {
  (void)AKeyFields;
  (void)AKeyValues;
  (void)AOptions;
  // The base class has no search of its own and reports that nothing was found; Lookup likewise
  // returns Null.
  return false;
}

Variant TDataSet::Lookup(const std::string& AKeyFields, const Variant& AKeyValues,
                         const std::string& AResultFields) {
  (void)AKeyFields;
  (void)AKeyValues;
  (void)AResultFields;
  return Null;
}
