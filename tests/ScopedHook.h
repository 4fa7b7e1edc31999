#pragma once
// A process-wide hook replaced for a scope and put back on every exit path (a failed
// assertion, an exception), so one test cannot leave its handler to the next.
//
//   auto dlg = TScopedHook::Replace(MessageDlgHook(), [&](...) { ... });  // held by reference
//   auto beep = TScopedHook::Through(BeepHook, SetBeepHook, [&](unsigned, unsigned) {});
//   auto probes = TScopedHook::Save(SystemProbes());  // changed in place, put back later
//
// TScopedHooks keeps several and puts them back in the reverse order, at Restore or at the
// end of its life, whichever comes first (a fixture restores in TearDown, after the window
// that uses the hooks is gone).
#include <functional>
#include <utility>
#include <vector>

class TScopedHook {
 public:
  // Puts AHook's present value back at the end of the scope.
  template <class T>
  [[nodiscard]] static TScopedHook Save(T& AHook) {
    return TScopedHook([&AHook, old = AHook]() mutable { AHook = std::move(old); });
  }
  // Sets AHook to AValue for the scope.
  template <class T, class V>
  [[nodiscard]] static TScopedHook Replace(T& AHook, V&& AValue) {
    TScopedHook saved = Save(AHook);
    AHook = std::forward<V>(AValue);
    return saved;
  }
  // The same for a hook behind a getter and a setter; the first saves only.
  template <class Get, class Set>
  [[nodiscard]] static TScopedHook Through(Get AGet, Set ASet) {
    return TScopedHook([ASet, old = AGet()]() mutable { ASet(std::move(old)); });
  }
  template <class Get, class Set, class V>
  [[nodiscard]] static TScopedHook Through(Get AGet, Set ASet, V&& AValue) {
    TScopedHook saved = Through(AGet, ASet);
    ASet(std::forward<V>(AValue));
    return saved;
  }

  TScopedHook(TScopedHook&& AOther) noexcept : FRestore(std::exchange(AOther.FRestore, nullptr)) {}
  TScopedHook& operator=(TScopedHook&&) = delete;
  ~TScopedHook() { Restore(); }
  // Puts the saved value back now (once).
  void Restore() {
    if (auto restore = std::exchange(FRestore, nullptr)) restore();
  }

 private:
  explicit TScopedHook(std::function<void()> ARestore) : FRestore(std::move(ARestore)) {}
  std::function<void()> FRestore;
};

class TScopedHooks {
 public:
  TScopedHooks() = default;
  TScopedHooks(const TScopedHooks&) = delete;
  TScopedHooks& operator=(const TScopedHooks&) = delete;
  ~TScopedHooks() { Restore(); }
  void Add(TScopedHook AHook) { FHooks.push_back(std::move(AHook)); }
  void Restore() {
    while (!FHooks.empty()) FHooks.pop_back();
  }

 private:
  std::vector<TScopedHook> FHooks;
};
