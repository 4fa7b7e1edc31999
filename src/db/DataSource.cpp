/*
 * Relays one dataset's state and events to the links and handlers attached to a source. State
 * changes go through UpdateState and SetState, which compare with the cached FState and notify
 * only when it differs. Other events go through DataEvent, which drops them while that cached
 * state is dsInactive. In both paths the links hear first and the event handlers run afterwards.
 */
#include "db/DataSource.h"

#include <algorithm>

#include "db/DataLink.h"
#include "db/DataSet.h"

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  Destroying();
  // The list is emptied and each link's pointer cleared before UpdateState, so a link that reacts
  // by looking for its source finds none.
  std::vector<TDataLink*> links;
  links.swap(FDataLinks);
  for (TDataLink* l : links) {
    l->FDataSource = nullptr;
    l->UpdateState();
  }
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = nullptr;
}

void TDataSource::SetDataSet(TDataSet* AValue) {
  if (AValue == FDataSet) return;
  if (FDataSet) {
    FDataSet->RemoveDataSource(this);
    RemoveFreeNotification(FDataSet);
  }
  FDataSet = AValue;
  if (FDataSet) {
    FreeNotification(FDataSet);
    FDataSet->AddDataSource(this);
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool AValue) {
  if (FEnabled == AValue) return;
  FEnabled = AValue;
  UpdateState();
}

void TDataSource::Edit() {
  if (FAutoEdit && FState == dsBrowse && FDataSet) FDataSet->Edit();
}

void TDataSource::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FDataSet) DataSetGone();
}

// The dataset is going away: forget it without calling it.
void TDataSource::DataSetGone() {
  FDataSet = nullptr;
  UpdateState();
}

void TDataSource::UpdateState() { SetState(FEnabled && FDataSet ? FDataSet->State() : dsInactive); }

void TDataSource::SetState(TDataSetState AValue) {
  if (FState == AValue) return;
  TDataSetState prior = FState;
  FState = AValue;
  NotifyDataLinks(deUpdateState, nullptr, 0);
  // Links still hear of the change during destruction, but user handlers no longer run.
  if (ComponentState().Contains(csDestroying)) return;
  if (OnStateChange) OnStateChange(this);
  // Leaving dsInactive makes a whole record appear, hence no field is passed; going from dsBrowse
  // to dsEdit runs OnStateChange alone.
  if (prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::NotifyDataLinks(TDataEvent AEvent, TField* AField, int AInfo) {
  // Walks a copy because a link may add or remove links while handling the event. The lookup in
  // the live list skips one that has been removed, and perhaps destroyed, meanwhile.
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* l : links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), l) != FDataLinks.end())
      l->DataEvent(AEvent, AField, AInfo);
}

void TDataSource::DataEvent(TDataEvent AEvent, TField* AField, int AInfo) {
  if (AEvent == deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  NotifyDataLinks(AEvent, AField, AInfo);
  switch (AEvent) {
    case deFieldChange:
    case deRecordChange:
      if (OnDataChange) OnDataChange(this, AField);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* ALink) {
  FDataLinks.push_back(ALink);
  if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* ALink) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), ALink), FDataLinks.end());
  if (FDataSet) FDataSet->UpdateBufferCount();
}
