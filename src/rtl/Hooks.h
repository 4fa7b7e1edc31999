#pragma once
// The two ways the core reaches out to whatever front end runs it: a message pump that a
// long walk calls between entries, and a beep. Both do nothing until a front end installs
// a handler; handlers must not throw.
#include <functional>

using TProcessMessagesHook = std::function<void()>;
using TBeepHook = std::function<void(unsigned AFrequency, unsigned ADurationMs)>;

// Lets pending messages of the application run (the window's events, a stop key).
void ProcessMessages();
void SetProcessMessagesHook(TProcessMessagesHook AHook);

// A tone of the frequency (Hz) and length (ms); never blocks for long.
void Beep(unsigned AFrequency, unsigned ADurationMs);
void SetBeepHook(TBeepHook AHook);
