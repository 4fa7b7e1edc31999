/*
 * Gives a control a view of FBufferCount rows that starts at row FFirstRecord of the dataset's
 * buffer window. Attaching a source runs UpdateState, which caches the active and editing flags;
 * later events enter through DataEvent, which updates those flags or shifts the view before
 * calling the matching virtual hook. The other methods test FActive before they use the dataset.
 */
#include "db/DataLink.h"

#include <algorithm>

#include "db/DataSet.h"
#include "db/DataSource.h"

TDataLink::~TDataLink() {
  if (FDataSource) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* AValue) {
  if (AValue == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  FDataSource = AValue;
  if (FDataSource) FDataSource->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int AValue) {
  AValue = std::max(AValue, 1);
  if (AValue == FBufferCount) return;
  FBufferCount = AValue;
  if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
  UpdateRange();
}

int TDataLink::ActiveRecord() const {
  if (!FActive) return 0;
  return DataSet()->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int AValue) {
  if (!FActive || DataSet()->State() != dsBrowse) return;
  TDataSet* ds = DataSet();
  int index = AValue + FFirstRecord;
  if (index < 0 || index >= ds->FBufferedCount) return;
  ds->FActiveRecord = index;
}

int TDataLink::RecordCount() const {
  if (!FActive) return 0;
  return std::clamp(DataSet()->FBufferedCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While the flag is up, DataEvent swallows field and record changes. The local struct lowers it
  // on scope exit, so an exception from UpdateData cannot leave the link muted.
  FUpdating = true;
  struct TReset {
    bool& F;
    ~TReset() { F = false; }
  } reset{FUpdating};
  UpdateData();
}

int TDataLink::MoveBy(int ADistance) { return FActive ? DataSet()->MoveBy(ADistance) : 0; }

void TDataLink::UpdateState() {
  bool active = FDataSource && FDataSource->State() != dsInactive;
  if (active != FActive) {
    FActive = active;
    if (active) {
      FFirstRecord = 0;
      UpdateRange();
    }
    ActiveChanged();
  }
  bool editing = active && (FDataSource->State() == dsEdit || FDataSource->State() == dsInsert);
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// Keeps the active record among the link's rows, the rows inside the dataset's window.
void TDataLink::UpdateRange() {
  if (!FActive) return;
  TDataSet* ds = DataSet();
  // With the active row at 7, a link of 3 rows and a window of 10, lo is 5 and hi is 7, so a first
  // row of 0 becomes 5 and the link sees rows 5 to 7.
  int lo = std::max(ds->FActiveRecord - FBufferCount + 1, 0);
  int hi = std::min(std::max(ds->FBufferCount - FBufferCount, 0), ds->FActiveRecord);
  FFirstRecord = std::clamp(FFirstRecord, lo, std::max(lo, hi));
}

void TDataLink::DataEvent(TDataEvent AEvent, TField* AField, int AInfo) {
  if (AEvent == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (AEvent) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(AField);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      if (FDataSource->State() != dsSetKey) {
        int active = DataSet()->FActiveRecord;
        // AInfo is how far the window's rows shifted. A link on rows 2 to 4 with row 4 active gets
        // -1 when the window slides forward: first is 1, last is 3, count is 1, and FFirstRecord
        // ends at 2 again.
        int first = FFirstRecord + AInfo;
        int last = first + FBufferCount - 1;
        if (active > last)
          count = active - last;
        else if (active < first)
          count = active - first;
        FFirstRecord = std::max(first + count, 0);
      }
      if (AEvent == deDataSetChange)
        DataSetChanged();
      else if (AEvent == deDataSetScroll)
        DataSetScrolled(count);
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}
