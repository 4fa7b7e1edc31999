#pragma once
// TDataSource: connects a dataset to data-aware controls (their data links). It mirrors
// the dataset's state and passes every data event on to its links.
#include <functional>
#include <vector>

#include "db/DBTypes.h"
#include "rtl/Component.h"

class TDataSet;
class TDataLink;
class TField;

using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner = nullptr);
  ~TDataSource() override;

  // Not owned; forgotten when the dataset is destroyed.
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* AValue);
  // A disabled source shows its links an inactive dataset.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  // Whether a link's Edit may put the dataset into dsEdit.
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool AValue) { FAutoEdit = AValue; }
  // The dataset's state, or dsInactive without an (enabled) dataset.
  TDataSetState State() const { return FState; }
  // Edits the dataset when AutoEdit is on and it is browsing.
  void Edit();

  TNotifyEvent OnStateChange;
  // Field: the changed field, or nullptr when the whole record or dataset changed.
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent AEvent, TField* AField, int AInfo);
  void NotifyDataLinks(TDataEvent AEvent, TField* AField, int AInfo);
  void SetState(TDataSetState AValue);
  void UpdateState();
  void DataSetGone();
  void AddDataLink(TDataLink* ALink);
  void RemoveDataLink(TDataLink* ALink);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  bool FAutoEdit = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
};
