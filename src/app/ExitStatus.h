#pragma once
// The programs' exit statuses, named once (the manual pages and --help list them). The
// window's program says esOk or esFailed before its event loop starts, and the loop's own
// status after.
enum TExitStatus : int {
  esOk = 0,      // the walk completed, and a clean-up did all it planned
  esFailed = 1,  // the result could not be written, a clean-up left a copy or a name alone,
                 // memory ran out, or the window found no display
  esUsage = 2    // a usage error, or a folder or report that cannot be read: nothing was done
};

// The status of a run stopped by signal ASignal (130 for SIGINT, 143 for SIGTERM), as a shell
// reports a program the signal ended.
constexpr int SignalExit(int ASignal) { return 128 + ASignal; }
