/*
 * Takes the clean-up options from text to finished batch. Two routes meet in CarryOut:
 * MarkBySearch marks copies in a search's list and CarryOutMarks pairs and runs them, while
 * ApplySavedReportCli takes its items from a saved report. CheckCleanupOptions has to pass first,
 * because TCleanupCli::Action falls back to deletion when no other action is set. The parsing,
 * checking and marking steps answer with an empty string when all is well, and the steps that
 * carry out answer with an exit status.
 */
#include "app/CliCleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "app/CliHistory.h"
#include "app/ExitStatus.h"
#include "dupes/SavedReport.h"
#include "fscomp/FileIdentity.h"
#include "rtl/ByteSize.h"

namespace {

// The canonical path of an existing folder, or "" with errno set.
std::string RealFolder(const std::string& APath) {
  // Given a null buffer, realpath allocates the result, which is why it is copied and freed here.
  // It also resolves symbolic links, so KeepFolderOf compares like with like.
  char* r = realpath(APath.c_str(), nullptr);
  if (!r) return {};
  std::string s(r);
  std::free(r);
  return s;
}

// A keep folder as the walk from ARoot writes its paths; a message in AError when it cannot be.
std::string KeepFolderOf(const std::string& AGiven, const TWalkRoot& ARoot, std::string& AError) {
  const std::string real = RealFolder(AGiven);
  if (real.empty()) {
    AError =
        "cannot find the folder '" + TextEscaped(AGiven) + "' of '--keep-under': " + std::strerror(errno);
    return {};
  }
  // An empty root path stands for "/", which realpath would not accept as "".
  const std::string root = RealFolder(ARoot.Path.empty() ? "/" : ARoot.Path);
  if (root.empty() || !PathIsUnder(real, root)) {
    AError = "the folder '" + TextEscaped(AGiven) + "' of '--keep-under' is not inside the searched folder";
    return {};
  }
  // Swaps the resolved root for the root as the walk spells it. If the root "/data" is a link to
  // "/mnt/d", the keep folder "/mnt/d/keep" loses its first 6 characters and becomes "/data/keep".
  // For "/" nothing is cut, since the path's leading slash is still needed after the empty root.
  return ARoot.Path + real.substr(root == "/" ? 0 : root.size());
}

// Carries out the batch, or with --dry-run checks it with the same lookups and changes
// nothing. A dry run names every file on AOut; a real run names on standard error each file
// it left alone, and ends with the counts on AOut.
int CarryOut(const TWalkRoot& ARoot, const std::vector<TBatchItem>& AItems, const TCleanupCli& ACli,
             const volatile std::sig_atomic_t* AInterrupted, std::FILE* AOut) {
  const TCleanupAction action = ACli.Action();
  const bool dry = ACli.DryRun;
  TDryRunRemover checker(action);
  std::unique_ptr<TJournal> journal;
  // A real run must have its journal before any file is touched; OpenJournalCli has already said
  // why when there is none. A dry run opens none.
  if (!dry && !(journal = OpenJournalCli())) return esFailed;
  std::atomic<bool> stop{false};
  TBatchCallbacks cb;
  bool saidNotSupported = false;  // said once: every other copy there is refused alike
  size_t acted = 0;
  cb.OnFile = [&](const TBatchFileResult& r) {
    // The signal handler only sets a flag, and this passes it on to the batch. It stands before
    // the early return below, so results that print nothing are checked too.
    if (AInterrupted && *AInterrupted) stop = true;
    // exchange returns the old value: false the first time, so that line is printed, and true from
    // then on.
    if (r.Outcome == roNotSupported && std::exchange(saidNotSupported, true)) return;
    if (dry)
      std::fprintf(AOut, "%s\n", OutcomeLine(r, true, TextEscaped).c_str());
    else if (r.Outcome != roRemoved)
      std::fprintf(stderr, "twinsweep-cli: %s\n", OutcomeLine(r, false, TextEscaped).c_str());
    TestHookAfterFile(++acted);
  };
  const TBatchReport report =
      RunCleanupBatch(ARoot, AItems, action, stop, cb, dry ? &checker : nullptr, journal.get());
  if (!report.JournalError.empty()) std::fprintf(stderr, "twinsweep-cli: %s\n", report.JournalError.c_str());
  if (report.Stopped) std::fprintf(stderr, "twinsweep-cli: %s\n", StoppedLine(report).c_str());
  std::fprintf(AOut, "%s\n", BatchLine(report).c_str());
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier.
  if (std::fflush(AOut) != 0 || std::ferror(AOut)) {
    std::fprintf(stderr, "twinsweep-cli: cannot write the result: %s\n", std::strerror(errno));
    return esFailed;
  }
  // Trouble with the journal fails the run even when every file went as planned.
  return report.LeftAlone() || !report.JournalError.empty() ? esFailed : esOk;
}

// What the plan removes: "to remove: 3 copies of 2 names, 11 bytes to free".
std::string PlanLine(const TFileList& AList, const TGroupSet& AGroups) {
  size_t groups = 0;
  // The comparison adds 0 or 1: names with 2, 1 and 0 marked copies count as 2 names.
  for (const TNameTotals& t : GroupTotals(AList, AGroups)) groups += t.Marked > 0;
  const size_t n = AList.MarkedCount();
  return "to remove: " + std::to_string(n) + (n == 1 ? " copy" : " copies") + " of " +
         std::to_string(groups) + (groups == 1 ? " name, " : " names, ") +
         ExactByteSizeText(AList.MarkedBytes()) + " to free";
}

}  // namespace

// Replaces the rules ACli held before. The value is cut at its commas and each piece looked up:
// "newest,shortest-path" gives "newest", then the text from position 7. A trailing comma leaves an
// empty last name, which is looked up as well. After an error, Rules holds what was read up to
// then.
std::string ParseKeepRules(const std::string& AValue, TCleanupCli& ACli) {
  ACli.Rules.clear();
  size_t from = 0;
  for (;;) {
    const size_t comma = AValue.find(',', from);
    const std::string name =
        AValue.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    TKeepRule rule;
    if (!KeepRuleByName(name, rule))
      return "unknown rule '" + TextEscaped(name) +
             "' for '--keep' (newest, oldest, largest, smallest, first or shortest-path)";
    ACli.Rules.push_back(rule);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // Counted after the loop, so an unknown name is reported before a surplus one.
  if (ACli.Rules.size() > 2) return "'--keep' takes one rule and one that breaks ties, not more";
  return {};
}

std::string CheckCleanupOptions(const TCleanupCli& ACli, size_t AFolders) {
  // The flags add up as 0 or 1 each, so a sum above 1 means at least two actions.
  if (ACli.Trash + ACli.Delete + ACli.Link + ACli.Reflink > 1)
    return "'--trash', '--delete', '--link' and '--reflink' cannot be used together";
  // A saved report brings its own folder and verdicts, so this branch decides alone and the checks
  // below concern searches only.
  if (!ACli.Apply.empty()) {
    if (AFolders > 0) return "'--apply' takes no folder: the report names its own";
    if (ACli.Plans() || ACli.SameContent)
      return "'--apply' carries out the report's verdicts: no '--keep' options";
    if (!ACli.Acts()) return "'--apply' needs '--trash' or '--delete' (or '--link', '--reflink')";
    if (ACli.Report) return "'--apply' writes no report: no '--report'";
    return {};
  }
  if (ACli.SameContent && !ACli.Plans()) return "'--same-content' needs '--keep' or '--keep-under'";
  if (ACli.Acts() && !ACli.Plans())
    return "'--trash' and '--delete' need '--keep' or '--keep-under' (or '--apply'); so do '--link' and "
           "'--reflink'";
  if (ACli.DryRun && !ACli.Acts())
    return "'--dry-run' needs '--trash' or '--delete' (or '--link', '--reflink')";
  if (ACli.Report && !ACli.Acts())
    return "'--report' needs '--trash' or '--delete' (or '--link', '--reflink'; the report is written "
           "anyway)";
  return {};
}

std::string MarkBySearch(TFileList& AList, const TGroupSet& AGroups, const TCleanupCli& ACli,
                         const TRecordContent* AContent) {
  if (!AList.Root().Valid) return {};  // nothing was recorded
  TKeepOptions o;
  // With only --keep-under given there is no rule, and both fields are krNone.
  o.Rule = ACli.Rules.empty() ? krNone : ACli.Rules[0];
  o.TieBreak = ACli.Rules.size() > 1 ? ACli.Rules[1] : krNone;
  o.SameContent = ACli.SameContent;
  for (const std::string& k : ACli.KeepUnder) {
    std::string error;
    o.KeepUnder.push_back(KeepFolderOf(k, AList.Root(), error));
    // Returns before ApplyKeepRule, so one wrong folder leaves the marks as they were.
    if (!error.empty()) return error;
  }
  ApplyKeepRule(AList, AGroups, o, ACli.SameContent ? AContent : nullptr);
  return {};
}

int CarryOutMarks(const TFileList& AList, const TGroupSet& AGroups, const TRecordContent* AContent,
                  const TCleanupCli& ACli, const volatile std::sig_atomic_t* AInterrupted, std::FILE* AOut) {
  std::fprintf(AOut, "%s\n", PlanLine(AList, AGroups).c_str());
  return CarryOut(AList.Root(), PairedBatchOfMarked(AList, AGroups, AContent), ACli, AInterrupted, AOut);
}

int ApplySavedReportCli(const TCleanupCli& ACli, const volatile std::sig_atomic_t* AInterrupted) {
  TApplyPlan plan;
  // Reading and planning both finish before CarryOut starts, so an EReportError from either one
  // means no file was touched.
  try {
    plan = PlanSavedReport(ReadSavedReport(ACli.Apply));
  } catch (const EReportError& e) {
    std::fprintf(stderr, "twinsweep-cli: %s Nothing was changed.\n", e.what());
    return esUsage;
  }
  for (const TRefusedName& n : plan.Refused)
    std::fprintf(stderr, "twinsweep-cli: %s '%s' left alone: %s\n",
                 plan.Match == mtContent ? "group" : "name", TextEscaped(n.Name).c_str(),
                 TextEscaped(n.Reason).c_str());
  const int status = CarryOut(plan.Root, plan.Items, ACli, AInterrupted, stdout);
  // A refused name makes the result esFailed even when the remaining items all went well.
  return plan.Refused.empty() ? status : esFailed;
}
