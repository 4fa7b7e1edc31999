#pragma once
// The command line's search by contents (--match content): after the walk, the files grouped
// by their bytes whatever their names (GroupByContent), the keep rules over those groups, the
// report of groups as text or JSON (ReportContent.h), and the clean-up as in the search by
// name. Hard links of one file are one copy; the keep rules mark all paths of a copy they
// remove, or none, so a copy kept keeps every path it has.
#include <csignal>
#include <functional>
#include <string>

#include "app/CliCleanup.h"
#include "dupes/ContentSearch.h"
#include "dupes/Search.h"

struct TContentCli {
  bool Json = false;       // --format json
  bool CheckTime = false;  // --check-time: copies must also agree in file time
  bool UseCache = true;    // --no-cache turns it off
  unsigned Threads = 0;    // --threads: the most readers; 0: the search's default
  TCleanupCli Cleanup;
  // The progress line (null: none): AText shown in place of the last, AEnd takes it off the
  // screen before anything else goes to standard error.
  std::function<void(const std::string& AText)> ShowProgress;
  std::function<void()> EndProgress;
  // Set by the signal handler: the search stops within a read, the confirmed groups are
  // reported and nothing is removed.
  const volatile std::sig_atomic_t* Interrupted = nullptr;
};

// The progress line of a stage: "whole files: 120 of 3,400 files, 1.21 GB read, about 2 min
// left" (the time left only once it is known).
std::string ContentProgressText(const TContentSearchProgress& AProgress);

// The steps after the walk of ASearch: group by contents, plan when asked for, report on
// standard output (each file that could not be read, each folder the walk skipped and any
// trouble with the hash cache named on standard error), carry out when asked for. The exit
// status (ExitStatus.h).
int WriteContentResult(const TContentCli& ACli, TSearch& ASearch);
