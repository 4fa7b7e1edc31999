#pragma once
// The ways the core reaches out to whatever front end runs it: a message pump that a long
// walk calls between entries, a beep, and the application's default exception handler.
// Each does nothing until a front end installs a handler; handlers must not throw. The
// getters give the installed handler (empty for none), so a test can put it back.
//
// Threads: install (Set...Hook) on the main thread before any work starts that may call
// the hook, and replace a hook only while none runs; the setters are not synchronised. The
// core calls every hook on the thread that runs the work asking for it: the scanner calls
// ProcessMessages on the thread that runs Scan (its reader thread only reads folders and
// never calls a hook), a dataset calls ApplicationHandleException on the thread that opens
// it. The window runs all of these on its UI thread, so its handlers may touch widgets.
#include <exception>
#include <functional>

class TObject;

using TProcessMessagesHook = std::function<void()>;
using TBeepHook = std::function<void(unsigned AFrequency, unsigned ADurationMs)>;
using THandleExceptionHook = std::function<void(TObject* Sender, const std::exception& E)>;

// Lets pending messages of the application run (the window's events, a stop key).
void ProcessMessages();
void SetProcessMessagesHook(TProcessMessagesHook AHook);
const TProcessMessagesHook& ProcessMessagesHook();

// A tone of the frequency (Hz) and length (ms); never blocks for long.
void Beep(unsigned AFrequency, unsigned ADurationMs);
void SetBeepHook(TBeepHook AHook);
const TBeepHook& BeepHook();

// The application's default exception handler as the core reaches it: a dataset that
// fails to open while it is being designed hands the error there (InternalHandleException).
// Without a hook the error is dropped.
void SetHandleExceptionHook(THandleExceptionHook AHook);
const THandleExceptionHook& HandleExceptionHook();
// Passes the exception being handled (call it inside a catch block) to the hook; an
// exception that is not a std::exception arrives as an Exception "Unknown error".
void ApplicationHandleException(TObject* Sender);
