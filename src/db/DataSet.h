#pragma once
// TDataSet: the dataset framework's cursor over records, with fields, states, editing,
// bookmarks, calculated fields and change notification to data sources.
//
// A dataset class implements the record-buffer protocol (first group of virtuals below):
// it allocates record buffers, fills one per GetRecord call from its store while moving
// its own cursor, keeps a bookmark and a bookmark flag in each buffer, and reads and
// writes field values in the buffer that the current state designates. The framework
// keeps a window of BufferCount buffers around the active record (ActiveRecord is its
// index), so a control can show several rows without moving the cursor, and one spare
// buffer for fetching.
//
// Cursor bookkeeping: the dataset's own cursor may stand elsewhere than the active record
// (after a fetch into the window). UpdateCursorPos puts it back under the active record,
// through InternalSetToRecord for a stored or inserted record and InternalFirst or
// InternalLast for a buffer flagged bfBOF or bfEOF.
//
// Calculated fields are computed (OnCalcFields) after every successful fetch, when a
// record is edited and after every change of a stored field.
//
// A dataset class's destructor must call DestroyingClose() first: a base destructor cannot
// reach the overrides that release the records.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/DBTypes.h"
#include "db/Field.h"
#include "db/FieldDef.h"
#include "db/Variant.h"
#include "rtl/Component.h"

class TDataSet;
class TDataSource;
class TDataLink;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner = nullptr);
  ~TDataSet() override;

  // ---- Opening, state ------------------------------------------------------------------
  // Active is State() != dsInactive. Opening runs BeforeOpen, InternalOpen, fetches the
  // first records, enters dsBrowse and runs AfterOpen (and AfterScroll when not empty); an
  // error leaves the dataset closed (InternalClose has run) and propagates. While the
  // component is loading (csLoading) the value is kept and applied by Loaded.
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool AValue);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  // A stored field changed since Edit or Insert.
  bool Modified() const { return FModified; }
  bool CanModify() { return GetCanModify(); }
  void Loaded() override;

  // ---- Fields --------------------------------------------------------------------------
  TFieldDefs& FieldDefs() { return *FFieldDefs; }
  TFields& Fields() { return FFields; }
  const TFields& Fields() const { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  TField* FindField(const std::string& AFieldName) const { return FFields.FindField(AFieldName); }
  // EDatabaseError "Field '%s' not found".
  TField* FieldByName(const std::string& AFieldName) const { return FFields.FieldByName(AFieldName); }
  // Splits a ";"-separated list of names (blanks around names ignored, empty names
  // skipped) and appends each field (FieldByName) to AList.
  void GetFieldList(std::vector<TField*>& AList, const std::string& AFieldNames) const;
  // The value of one field, or an array of the values of several (";"-separated).
  Variant FieldValues(const std::string& AFieldNames) const;
  // The fields were made by the dataset at this open (it had no persistent fields).
  bool DefaultFields() const { return FDefaultFields; }
  // Bytes of the calculated-field area: DataSize + 1 per calculated or lookup field.
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  // Rebuilds the field definitions from the dataset (InternalInitFieldDefs), open or not.
  void InitFieldDefs();

  // ---- Navigation ----------------------------------------------------------------------
  // Each posts a pending edit or insert first when it holds changes, else cancels it
  // (CheckBrowseMode), and runs BeforeScroll/AfterScroll.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to ADistance records; returns how far it moved.
  int MoveBy(int ADistance);
  bool Eof() const { return FEOF; }
  bool Bof() const { return FBOF; }
  bool IsEmpty() const { return FBufferedCount == 0; }
  // Position of the active record from 1, or -1 when the dataset does not number records.
  int RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int AValue);
  // Number of records, or -1 when the dataset does not count them.
  int RecordCount() { return GetRecordCount(); }
  // True when RecNo and RecordCount are meaningful.
  virtual bool IsSequenced() { return true; }
  // Refetches the window around the dataset's cursor. rmExact: the record must be there
  // ("Record not found"); rmCenter: the active record goes to the middle of the window.
  void Resync(TResyncMode AMode);

  // ---- Editing -------------------------------------------------------------------------
  // Insert puts a new record before the active one, Append after the last one; Edit on an
  // empty dataset inserts. Post stores, Cancel drops the pending record. Delete removes
  // the active record ("Cannot perform this operation on an empty dataset" when there is
  // none; in dsInsert it cancels). Errors of the dataset's Internal* operations go to
  // OnPostError, OnEditError or OnDeleteError, which may ask to retry or to abort (EAbort).
  void Insert();
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Appends (inserts) a record with the values in field order, and posts it; on an error
  // the record is cancelled.
  void AppendRecord(std::initializer_list<Variant> AValues);
  void InsertRecord(std::initializer_list<Variant> AValues);
  // Refuses a closed dataset; posts a pending edit or insert with changes, else cancels it.
  void CheckBrowseMode();
  // Asks the data-aware controls to write pending changes into the record.
  void UpdateRecord();

  // ---- Bookmarks -----------------------------------------------------------------------
  int BookmarkSize() const { return FBookmarkSize; }
  // The active record's bookmark, or empty when there is no stored active record.
  TBookmark GetBookmark();
  // Makes the bookmarked record active (nothing for an empty bookmark). Errors of the
  // dataset (such as an unknown bookmark) propagate with the position unchanged.
  void GotoBookmark(const TBookmark& ABookmark);
  TBookmarkStr Bookmark();
  void SetBookmark(const TBookmarkStr& AValue);
  bool BookmarkAvailable();
  virtual bool BookmarkValid(const TBookmark& ABookmark) {
    (void)ABookmark;
    return false;
  }
  // <0, 0, >0 as ABookmark1 stands before, with or after ABookmark2.
  virtual int CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) {
    (void)ABookmark1;
    (void)ABookmark2;
    return 0;
  }

  // ---- Data-aware controls -------------------------------------------------------------
  // While disabled (counted), data sources hear nothing; enabling the last time sends one
  // deDataSetChange (or deLayoutChange), and a deUpdateState if the state changed.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  // Tells the dataset (and, unless controls are disabled, its data sources and their
  // links) about an event. deFieldChange marks a stored field's record modified and
  // recomputes the calculated fields. AInfo of deDataSetScroll: how far the buffered
  // records moved within the window (positive: towards higher indexes).
  virtual void DataEvent(TDataEvent AEvent, TField* AField = nullptr, int AInfo = 0);

  // ---- The buffer window, and random access for views -----------------------------------
  // The buffer field access uses: the active record's (or, inside ReadRecordAt, the record
  // being read), and the record whose calculated fields are being computed.
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  int ActiveRecord() const { return FActiveRecord; }
  int BufferCount() const { return FBufferCount; }
  // Records held in the window (0..BufferCount).
  int BufferedRecordCount() const { return FBufferedCount; }
  // Runs AReader while the record numbered ARecNo (from 1, in the dataset's order) is the
  // active buffer: fields read through FieldByName/AsString and the like give that
  // record's values, calculated fields included. Afterwards the cursor, State, the buffer
  // window and Modified are as before, and no data event has been sent. The current
  // record is read from the active buffer as it stands (an edited, unposted record shows
  // its edits; in dsInsert every number names a stored record). Other records need the
  // dataset's GetRecordAt. Returns false, without calling AReader, when the dataset is not
  // open (or is inside a calculation), ARecNo is outside 1..RecordCount, or the dataset
  // cannot fetch that record. While AReader runs, fields cannot be written and the dataset
  // cannot move or change (EDatabaseError "Cannot move or change a dataset while one of
  // its records is being read"). Exceptions of AReader propagate after the restore.
  bool ReadRecordAt(int ARecNo, const std::function<void()>& AReader);

  // ---- Search --------------------------------------------------------------------------
  // The framework's defaults find nothing (false and Null); dataset classes override.
  virtual bool Locate(const std::string& AKeyFields, const Variant& AKeyValues, TLocateOptions AOptions);
  virtual Variant Lookup(const std::string& AKeyFields, const Variant& AKeyValues,
                         const std::string& AResultFields);

  // A flag for dataset classes that filter; the framework applies no filter itself.
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool AValue) { FFiltered = AValue; }

  // ---- Field values in record buffers ---------------------------------------------------
  // The two-argument forms are the dataset's (native form, part of the protocol): whether
  // the field has a value in the buffer of the current state, copying it into ABuffer
  // when given; and storing a value (null when ABuffer is null). The three-argument forms
  // are what fields call; the framework's values are always native, so they forward.
  virtual bool GetFieldData(TField* AField, void* ABuffer) = 0;
  virtual bool GetFieldData(TField* AField, void* ABuffer, bool ANativeFormat);
  virtual void SetFieldData(TField* AField, const void* ABuffer) = 0;
  virtual void SetFieldData(TField* AField, const void* ABuffer, bool ANativeFormat);

  // ---- Events --------------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;
  TFilterRecordEvent OnFilterRecord;

 protected:
  // ---- What a dataset class must implement -----------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& ABuffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer ABuffer, void* AData) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer ABuffer) = 0;
  virtual void SetBookmarkData(TRecordBuffer ABuffer, const void* AData) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue) = 0;
  // Moves the cursor as AGetMode asks and fills ABuffer (data, bookmark, flag bfCurrent).
  virtual TGetResult GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) = 0;
  virtual uint16_t GetRecordSize() = 0;
  virtual void InternalAddRecord(TRecordBuffer ABuffer, bool AAppend) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* ABookmark) = 0;
  virtual void InternalHandleException() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer ABuffer) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalSetToRecord(TRecordBuffer ABuffer) = 0;
  virtual bool IsCursorOpen() = 0;

  // ---- What a dataset class may override ---------------------------------------------------
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  // Checks that required fields have values ("Field '%s' must have a value"); an
  // override stores the active buffer and calls this first.
  virtual void InternalPost();
  virtual void InternalEdit() {}
  virtual void InternalCancel() {}
  virtual void InternalInsert() {}
  virtual bool GetCanModify() { return true; }
  // Makes every calculated and lookup field of ABuffer null.
  virtual void ClearCalcFields(TRecordBuffer ABuffer);
  // Clears the calculated fields, computes lookup fields and runs OnCalcFields, with
  // CalcBuffer = ABuffer; the state is dsCalcFields meanwhile.
  virtual void CalculateFields(TRecordBuffer ABuffer);
  // Random access for ReadRecordAt: fills ABuffer with record ARecNo (1..RecordCount)
  // without moving the cursor; false when not supported.
  virtual bool GetRecordAt(int ARecNo, TRecordBuffer ABuffer) {
    (void)ARecNo;
    (void)ABuffer;
    return false;
  }
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // ---- The framework's own, for dataset classes --------------------------------------------
  void SetBookmarkSize(int AValue) { FBookmarkSize = AValue; }
  // Makes one field per definition (owned by the dataset).
  void CreateFields();
  void DestroyFields();
  // Binds stored fields to their definitions (FieldNo; "Field '%s' not found", type and
  // size mismatches) and places calculated fields (Offset, CalcFieldsSize).
  void BindFields(bool ABinding);
  void SetState(TDataSetState AValue);
  void SetModified(bool AValue) { FModified = AValue; }
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }
  void GetCalcFields(TRecordBuffer ABuffer);
  void CheckActive() const;
  void CheckInactive() const;
  // Closes without Before/AfterClose, marking the component as being destroyed.
  void DestroyingClose();

 private:
  void FillNewRecord(std::initializer_list<Variant> AValues);
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;

  void OpenCursor();
  void CloseCursor();
  void SetBufListSize(int AValue);
  void UpdateBufferCount();
  void AddDataSource(TDataSource* ADataSource);
  void RemoveDataSource(TDataSource* ADataSource);
  void FieldListChanged(TField* AField, bool AAdded);

  TGetResult Fetch(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void SetCurrentRecord(int AIndex);
  void MoveBuffer(int ACurIndex, int ANewIndex);
  void ActivateBuffers();
  void ClearBuffers();
  void InitRecord(TRecordBuffer ABuffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckCanModify();
  void CheckNotReading() const;
  void UpdateCalcFields();
  void CheckRequiredFields();
  void CheckOperation(const std::function<void()>& AOperation, const TDataSetErrorEvent& AErrorEvent);
  void Fire(const TDataSetNotifyEvent& AEvent) {
    if (AEvent) AEvent(this);
  }

  TDataSetState FState = dsInactive;
  bool FModified = false;
  bool FDefaultFields = false;
  bool FStreamedActive = false;
  bool FFiltered = false;
  bool FBOF = true;
  bool FEOF = true;
  TFields FFields;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::vector<std::unique_ptr<TField>> FOwnedFields;
  int FCalcFieldsSize = 0;
  bool FInternalCalcFields = false;
  int FBookmarkSize = 0;

  // The window: FBuffers holds FBufferCount + 1 buffers while open (the last one spare);
  // the first FBufferedCount hold records.
  std::vector<TRecordBuffer> FBuffers;
  int FBufferCount = 0;
  int FBufferedCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  // ReadRecordAt: a buffer of its own, and the buffer standing in for the active one.
  TRecordBuffer FReadBuffer = nullptr;
  TRecordBuffer FReadAtBuffer = nullptr;
  bool FReadingAt = false;

  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  std::vector<TDataSource*> FDataSources;
};
