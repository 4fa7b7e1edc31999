#include "app/CliContent.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/CliWalk.h"
#include "app/ExitStatus.h"
#include "dupes/ReportContent.h"
#include "rtl/ByteSize.h"

namespace {

// "about 40 s left", "about 3 min left", "about 2 h 5 min left".
std::string TimeLeft(double ASeconds) {
  const auto s = static_cast<uint64_t>(std::ceil(ASeconds));
  if (s < 60) return "about " + std::to_string(s) + " s left";
  const uint64_t min = (s + 59) / 60;
  if (min < 60) return "about " + std::to_string(min) + " min left";
  return "about " + std::to_string(min / 60) + " h " + std::to_string(min % 60) + " min left";
}

bool Stopped(const TContentCli& ACli) { return ACli.Interrupted && *ACli.Interrupted; }

// GroupByContent with the progress line, the cache's warnings on standard error and Ctrl+C
// as its stop. A search stopped during the walk groups nothing.
TGroupSet SearchContents(const TContentCli& ACli, const TFileList& AList, TContentSearchStats& AStats) {
  if (Stopped(ACli)) {
    TGroupSet none;
    none.Match = mtContent;
    none.Complete = false;
    return none;
  }
  std::atomic<bool> stop{false};
  TContentSearchOptions o;
  o.CheckTime = ACli.CheckTime;
  o.MaxThreads = ACli.Threads;
  o.UseCache = ACli.UseCache;
  // Called on this thread about ten times a second while a stage runs.
  o.OnProgress = [&](const TContentSearchProgress& AProgress) {
    if (ACli.ShowProgress) ACli.ShowProgress(ContentProgressText(AProgress));
    // After the line, so that a signal that came while it was written counts at once.
    if (Stopped(ACli)) stop = true;
  };
  o.OnWarning = [&](const std::string& AText) {
    if (ACli.EndProgress) ACli.EndProgress();
    std::fprintf(stderr, "twinsweep-cli: %s\n", TextEscaped(AText).c_str());
  };
  TGroupSet groups = GroupByContent(AList, o, stop, &AStats);
  if (ACli.EndProgress) ACli.EndProgress();
  return groups;
}

// The report on standard output (when AReport), each folder the walk skipped and each file
// left out named before it (as find names them) and counted after it. False when it could
// not be written (said).
bool WriteContentReport(const TContentCli& ACli, const TSearch& ASearch, const TGroupSet& AGroups,
                        const std::vector<TContentFault>& AFaults, bool AReport) {
  const TWalkSummary summary = WalkSummaryOf(ASearch, AGroups.Complete && !Stopped(ACli));
  for (const TContentFault& f : AFaults)
    std::fprintf(stderr, "twinsweep-cli: cannot read '%s': %s\n", TextEscaped(f.Path).c_str(),
                 ContentFaultReason(f).c_str());
  const TFileList& list = ASearch.List();
  const bool verdicts = ACli.Cleanup.Plans();
  const bool written = !AReport    ? true
                       : ACli.Json ? WriteContentJsonReport(stdout, list, AGroups, summary, AFaults, verdicts)
                                   : WriteContentTextReport(stdout, list, AGroups, verdicts);
  if (!written) {
    std::fprintf(stderr, "twinsweep-cli: cannot write the result: %s\n", std::strerror(errno));
    return false;
  }
  SayNotRead(summary.Skipped, AFaults.size());
  return true;
}

}  // namespace

std::string ContentProgressText(const TContentSearchProgress& AProgress) {
  std::string r = std::string(AProgress.StageText) + ": " + GroupedCount(AProgress.FilesDone) + " of " +
                  GroupedCount(AProgress.FilesTotal) + (AProgress.FilesTotal == 1 ? " file, " : " files, ") +
                  ByteSizeText(AProgress.BytesRead) + " read";
  if (AProgress.SecondsLeft >= 0) r += ", " + TimeLeft(AProgress.SecondsLeft);
  return r;
}

int WriteContentResult(const TContentCli& ACli, TSearch& ASearch) {
  TFileList& list = ASearch.List();
  TContentSearchStats stats;
  const TGroupSet groups = SearchContents(ACli, list, stats);
  if (ACli.Cleanup.Plans()) {
    // Every copy of a group holds the same bytes: --same-content holds already.
    TCleanupCli plan = ACli.Cleanup;
    plan.SameContent = false;
    if (const std::string error = MarkBySearch(list, groups, plan, nullptr); !error.empty()) {
      std::fprintf(stderr, "twinsweep-cli: %s\n", error.c_str());
      return esUsage;
    }
  }
  // Acting, standard output gets the summary; the report only when asked for.
  const bool report = !ACli.Cleanup.Acts() || ACli.Cleanup.Report || ACli.Json;
  if (!WriteContentReport(ACli, ASearch, groups, ContentFaults(stats), report)) return esFailed;
  if (Stopped(ACli) || !groups.Complete) {
    if (ACli.Cleanup.Acts())
      std::fputs("twinsweep-cli: the search was stopped, so nothing was removed\n", stderr);
    return Stopped(ACli) ? SignalExit(*ACli.Interrupted) : esFailed;
  }
  if (!ACli.Cleanup.Acts()) return esOk;
  std::fflush(stdout);
  const int status =
      CarryOutMarks(list, groups, nullptr, ACli.Cleanup, ACli.Interrupted, report ? stderr : stdout);
  return Stopped(ACli) ? SignalExit(*ACli.Interrupted) : status;
}
