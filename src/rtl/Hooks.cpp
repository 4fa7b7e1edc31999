#include "rtl/Hooks.h"

#include "rtl/SysUtils.h"

namespace {
constexpr const char* SUnknownError = "Unknown error";

TProcessMessagesHook& PumpHook() { static TProcessMessagesHook h; return h; }
TBeepHook& BeepHook() { static TBeepHook h; return h; }
THandleExceptionHook& ExceptionHook() { static THandleExceptionHook h; return h; }
}  // namespace

void ProcessMessages() {
  if (auto& h = PumpHook()) h();
}
void SetProcessMessagesHook(TProcessMessagesHook AHook) { PumpHook() = std::move(AHook); }

void Beep(unsigned AFrequency, unsigned ADurationMs) {
  if (auto& h = BeepHook()) h(AFrequency, ADurationMs);
}
void SetBeepHook(TBeepHook AHook) { BeepHook() = std::move(AHook); }

void SetHandleExceptionHook(THandleExceptionHook AHook) { ExceptionHook() = std::move(AHook); }

void ApplicationHandleException(TObject* Sender) {
  auto& hook = ExceptionHook();
  if (!hook || !std::current_exception()) return;
  try {
    throw;
  } catch (const std::exception& e) {
    hook(Sender, e);
  } catch (...) {
    hook(Sender, Exception(SUnknownError));
  }
}
