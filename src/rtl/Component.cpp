/*
 * Keeps the links among components matched on both sides: an owner's list with each child's
 * FOwner, and a watcher's FWatched with the watched one's FFreeNotifies. The constructor enters
 * the owner's list, and the destructor undoes these links, so no survivor is left pointing at the
 * dead object through them. Design and loading states travel down the owned lists by recursion.
 */
#include "rtl/Component.h"

#include <algorithm>

#include "rtl/SysUtils.h"

namespace {
void Erase(std::vector<TComponent*>& AList, TComponent* AItem) {
  AList.erase(std::remove(AList.begin(), AList.end(), AItem), AList.end());
}
}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FComponentState.Include(csDestroying);
  // Those we watch need not tell us any more...
  std::vector<TComponent*> watched;
  watched.swap(FWatched);
  for (TComponent* c : watched) Erase(c->FFreeNotifies, this);
  // ...and everyone who asked drops their references to us.
  std::vector<TComponent*> listeners;
  // The member list is emptied before the first call, so a listener that answers with
  // RemoveFreeNotification finds nothing to erase and cannot disturb the loop.
  listeners.swap(FFreeNotifies);
  for (TComponent* c : listeners) {
    Erase(c->FWatched, this);
    // The derived parts of this object are already gone, so an override may compare the pointer
    // but must not use it as the derived type.
    c->Notification(this, opRemove);
  }
  for (TComponent* c : FComponents) c->FOwner = nullptr;
  if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (LowerCase(c->Name()) == LowerCase(AName)) return c;
  return nullptr;
}

void TComponent::SetDesigning(bool AValue) {
  if (AValue)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  for (TComponent* c : FComponents) c->SetDesigning(AValue);
}

void TComponent::BeginLoading() {
  FComponentState.Include(csLoading);
  for (TComponent* c : FComponents) c->BeginLoading();
}

void TComponent::Destroying() { FComponentState.Include(csDestroying); }

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::LoadedAll() {
  // Children go first, so when an override of Loaded runs here, the owned components have had
  // theirs called.
  for (TComponent* c : FComponents) c->LoadedAll();
  Loaded();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FWatched.begin(), FWatched.end(), AComponent) != FWatched.end()) return;
  FWatched.push_back(AComponent);
  AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  Erase(FWatched, AComponent);
  Erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove) Erase(FComponents, AComponent);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  AComponent->FOwner = this;
  FComponents.push_back(AComponent);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  Erase(FComponents, AComponent);
  AComponent->FOwner = nullptr;
  Notification(AComponent, opRemove);
}
