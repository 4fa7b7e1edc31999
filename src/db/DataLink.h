#pragma once
// TDataLink: how a data-aware control follows a dataset through a data source. The
// dataset's events arrive as virtual hooks; a control derives from TDataLink and
// overrides those it needs. A link sees BufferCount rows of the dataset's buffer window,
// ActiveRecord being the active row's index among them.
//
// For views over many rows, read rows by number with DataSet()->ReadRecordAt instead of
// growing the window.
#include "db/DBTypes.h"

class TDataSet;
class TDataSource;
class TField;

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  // Not owned. Setting it makes the link follow that source's dataset at once.
  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* AValue);
  // The source's dataset, or nullptr.
  TDataSet* DataSet() const;
  // The source has an open dataset.
  bool Active() const { return FActive; }
  // The dataset is in dsEdit or dsInsert.
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue) { FReadOnly = AValue; }

  // Rows of the window this link sees (at least 1); the dataset's window is as large as
  // its largest link's.
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int AValue);
  // Index of the active record among the link's rows; setting it (while the dataset is
  // browsing) makes another buffered row the active record, for drawing: restore it
  // afterwards.
  int ActiveRecord() const;
  void SetActiveRecord(int AValue);
  // Rows the link sees that hold records (0 when inactive).
  int RecordCount() const;

  // Puts the dataset into dsEdit through the source (AutoEdit); returns Editing().
  bool Edit();
  // Runs UpdateData (the control writes its pending value) without echoing RecordChanged.
  void UpdateRecord();
  // Moves the dataset's cursor (MoveBy); 0 when inactive.
  int MoveBy(int ADistance);

 protected:
  // The dataset was opened or closed, or the link was attached or detached.
  virtual void ActiveChanged() {}
  // The dataset is about to leave an edit: write pending values now.
  virtual void CheckBrowseMode() {}
  // Records were added, removed, refetched or the whole view changed.
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // The cursor moved; ADistance: how many rows the link's view scrolled.
  virtual void DataSetScrolled(int ADistance) {
    (void)ADistance;
    DataSetChanged();
  }
  virtual void EditingChanged() {}
  // Fields were added, removed or rearranged.
  virtual void LayoutChanged() { DataSetChanged(); }
  // AField of the active record changed (nullptr: the whole record).
  virtual void RecordChanged(TField* AField) { (void)AField; }
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent AEvent, TField* AField, int AInfo);
  void UpdateState();
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  int FFirstRecord = 0;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};
