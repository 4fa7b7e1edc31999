/*
 * Keeps three process-wide callbacks and forwards calls to them, doing nothing while a slot is
 * empty. Each slot is a function-local static, built on first use, so a setter called during
 * static initialisation still finds a constructed object.
 */
#include "rtl/Hooks.h"

#include "rtl/SysUtils.h"

namespace {
constexpr const char* SUnknownError = "Unknown error";

TProcessMessagesHook& PumpSlot() {
  static TProcessMessagesHook h;
  return h;
}
TBeepHook& BeepSlot() {
  static TBeepHook h;
  return h;
}
THandleExceptionHook& ExceptionSlot() {
  static THandleExceptionHook h;
  return h;
}
}  // namespace

void ProcessMessages() {
  if (auto& h = PumpSlot()) h();
}
void SetProcessMessagesHook(TProcessMessagesHook AHook) { PumpSlot() = std::move(AHook); }
const TProcessMessagesHook& ProcessMessagesHook() { return PumpSlot(); }

void Beep(unsigned AFrequency, unsigned ADurationMs) {
  if (auto& h = BeepSlot()) h(AFrequency, ADurationMs);
}
void SetBeepHook(TBeepHook AHook) { BeepSlot() = std::move(AHook); }
const TBeepHook& BeepHook() { return BeepSlot(); }

void SetHandleExceptionHook(THandleExceptionHook AHook) { ExceptionSlot() = std::move(AHook); }
const THandleExceptionHook& HandleExceptionHook() { return ExceptionSlot(); }

void ApplicationHandleException(TObject* Sender) {
  auto& hook = ExceptionSlot();
  // A bare throw with no exception being handled would terminate the program, so that case returns
  // early.
  if (!hook || !std::current_exception()) return;
  try {
    // Rethrowing recovers the exception's type, letting the clauses below sort it.
    throw;
  } catch (const std::exception& e) {
    hook(Sender, e);
  } catch (...) {
    hook(Sender, Exception(SUnknownError));
  }
}
