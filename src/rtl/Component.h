#pragma once
// TObject and TComponent: the base of every building block of the system. A component
// knows its owner and the components it owns, but does not free them: whoever creates a
// component holds it in a std::unique_ptr. Owning here means "is listed by", so the owner
// can hand out Loaded and find components by name.
#include <functional>
#include <string>
#include <vector>

#include "rtl/Set.h"

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class TComponentStateItem { csLoading, csReading, csDesigning, csDestroying };
using TComponentState = TSet<TComponentStateItem>;
using enum TComponentStateItem;

enum class TOperation { opInsert, opRemove };
using enum TOperation;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  TComponentState ComponentState() const { return FComponentState; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int AIndex) const { return FComponents.at(static_cast<size_t>(AIndex)); }
  // The owned component of that name (case-insensitive), or nullptr.
  TComponent* FindComponent(const std::string& AName) const;

  // Design mode: a component being edited in a designer applies no process-wide changes.
  void SetDesigning(bool AValue);
  // The form-building step: marks this component and those it owns as loading...
  void BeginLoading();
  // ...and Loaded ends it; a descendant's override calls the inherited one first.
  virtual void Loaded();
  // Ends loading of this component and all it owns, each through its Loaded.
  void LoadedAll();

  // Asks to be told (through Notification with opRemove) when AComponent is destroyed.
  void FreeNotification(TComponent* AComponent);
  // Withdraws that request. A request AComponent made about this one stays: two components
  // that name each other each keep their own.
  void RemoveFreeNotification(TComponent* AComponent);

 protected:
  // Marks the component as being destroyed (csDestroying); a descendant's destructor calls
  // it first when it must wind down state before the base destructor runs.
  void Destroying();
  // Called when a component this one listens to (owned ones included) goes away.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);

 private:
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::string FName;
  TComponentState FComponentState;
  std::vector<TComponent*> FComponents;    // owned (listed, not freed)
  std::vector<TComponent*> FFreeNotifies;  // told when this one goes
  std::vector<TComponent*> FWatched;       // those this one asked to be told about
};
