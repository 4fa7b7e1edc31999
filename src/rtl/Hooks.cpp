#include "rtl/Hooks.h"

namespace {
TProcessMessagesHook& PumpHook() { static TProcessMessagesHook h; return h; }
TBeepHook& BeepHook() { static TBeepHook h; return h; }
}  // namespace

void ProcessMessages() {
  if (auto& h = PumpHook()) h();
}
void SetProcessMessagesHook(TProcessMessagesHook AHook) { PumpHook() = std::move(AHook); }

void Beep(unsigned AFrequency, unsigned ADurationMs) {
  if (auto& h = BeepHook()) h(AFrequency, ADurationMs);
}
void SetBeepHook(TBeepHook AHook) { BeepHook() = std::move(AHook); }
