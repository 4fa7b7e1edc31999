/*
 * Turns the clean-up options of the command line into a batch that trashes or deletes files, or
 * into a dry run. After a search, MarkBySearch marks the list and CarryOutMarks acts on the marks;
 * a saved report goes through ApplySavedReportCli instead, and both ways meet in CarryOut. The
 * functions that check or mark return an empty string for success, else a message for the user.
 * Those that act return an exit status: 0 when nothing was left alone, 1 when something was, 2
 * when the report could not be used.
 */
#include "app/CliCleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dupes/SavedReport.h"
#include "fscomp/FileIdentity.h"

namespace {

// The canonical path of an existing folder, or "" with errno set.
std::string RealFolder(const std::string& APath) {
  // With a null buffer realpath allocates the result, which has to be freed here. Symbolic links
  // are resolved, so different spellings of one folder compare equal.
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
  // An empty root path stands for "/", which realpath would not accept as an empty string.
  const std::string root = RealFolder(ARoot.Path.empty() ? "/" : ARoot.Path);
  if (root.empty() || !PathIsUnder(real, root)) {
    AError = "the folder '" + TextEscaped(AGiven) + "' of '--keep-under' is not inside the searched folder";
    return {};
  }
  // Puts the root's own spelling back in front, as the list's paths begin with it. If the root
  // "/data/link" resolves to "/mnt/disk", then "/mnt/disk/photos" becomes "/data/link/photos". For
  // "/" nothing is cut, since its one character is also the slash the rest needs.
  return ARoot.Path + real.substr(root == "/" ? 0 : root.size());
}

// The content marks of ReportGroups as marks by record.
TRecordContent RecordContentOf(const TFileList& AList, const TReportContent& AContent) {
  // AContent must follow the group order of ReportGroups. With groups[1] holding records 4 and 9,
  // AContent[1][0] goes to r[4]; records outside the groups, or beyond the shorter of the two
  // lists, keep the default value.
  TRecordContent r(AList.Count());
  const std::vector<std::vector<size_t>> groups = ReportGroups(AList);
  for (size_t g = 0; g < groups.size() && g < AContent.size(); ++g)
    for (size_t c = 0; c < groups[g].size() && c < AContent[g].size(); ++c) r[groups[g][c]] = AContent[g][c];
  return r;
}

const char* Doing(TCleanupAction AAction) { return AAction == caTrash ? "move to the trash" : "delete"; }

std::string Copies(size_t AN) { return std::to_string(AN) + (AN == 1 ? " copy" : " copies"); }

// Says what the batch would do, after looking each file up (read only).
int DryRun(const TWalkRoot& ARoot, const std::vector<TBatchItem>& AItems, TCleanupAction AAction,
           std::FILE* AOut) {
  TFileFinder finder(ARoot);
  size_t would = 0, alone = 0;
  uint64_t bytes = 0;
  for (const TBatchItem& item : AItems) {
    const TFoundFile found = finder.Find(item.FullPath, item.Identity);
    const std::string path = TextEscaped(item.FullPath);
    switch (found.Status) {
      case TLookupStatus::lsMatch:
        ++would;
        // Adds the size recorded in the item.
        bytes += static_cast<uint64_t>(item.Identity.Size);
        std::fprintf(AOut, "would %s: %s\n", Doing(AAction), path.c_str());
        break;
      // A file already gone counts on neither side, so it does not turn the exit status into 1.
      case TLookupStatus::lsGone:
        std::fprintf(AOut, "already gone: %s\n", path.c_str());
        break;
      case TLookupStatus::lsChanged:
        ++alone;
        std::fprintf(AOut, "would leave alone, changed since the search: %s\n", path.c_str());
        break;
      case TLookupStatus::lsError:
        ++alone;
        std::fprintf(AOut, "would leave alone, cannot be checked (%s): %s\n", std::strerror(found.Error),
                     path.c_str());
        break;
    }
  }
  std::fprintf(AOut, "dry run: would %s %s (%llu bytes), leave %s alone; nothing was changed\n",
               Doing(AAction), Copies(would).c_str(), static_cast<unsigned long long>(bytes),
               Copies(alone).c_str());
  return alone ? 1 : 0;
}

const char* LeftAloneWhy(TRemoveOutcome AOutcome) {
  switch (AOutcome) {
    case roChanged:
      return "left alone, changed since the search";
    case roRefused:
      return "left alone, refused";
    case roVanished:
      return "already gone";
    // Has no text, because the caller in CarryOut returns before asking about a removed file.
    case roRemoved:
      break;
  }
  return "";
}

// The system's reason: the last paragraph of a refusal's message.
std::string Reason(const std::string& AMessage) {
  // "Cannot remove it.\n\nPermission denied" gives "Permission denied"; a message without a blank
  // line is returned whole.
  const size_t cut = AMessage.rfind("\n\n");
  return cut == std::string::npos ? AMessage : AMessage.substr(cut + 2);
}

int CarryOut(const TWalkRoot& ARoot, const std::vector<TBatchItem>& AItems, const TCleanupCli& ACli,
             const volatile std::sig_atomic_t* AInterrupted, std::FILE* AOut) {
  const TCleanupAction action = ACli.Trash ? caTrash : caDelete;
  if (ACli.DryRun) return DryRun(ARoot, AItems, action, AOut);
  std::atomic<bool> stop{false};
  TBatchCallbacks cb;
  cb.OnFile = [&](const TBatchFileResult& r) {
    // The flag a signal handler can set is looked at as each result arrives and passed on through
    // stop, which the batch was given. A null AInterrupted means no such flag.
    if (AInterrupted && *AInterrupted) stop = true;
    if (r.Outcome == roRemoved) return;
    std::string line =
        std::string("twinsweep-cli: ") + LeftAloneWhy(r.Outcome) + ": " + TextEscaped(r.FullPath);
    if (r.Outcome == roRefused) line += " (" + TextEscaped(Reason(r.Message)) + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
  };
  const TBatchReport report = RunCleanupBatch(ARoot, AItems, action, stop, cb);
  if (report.Stopped)
    std::fprintf(stderr, "twinsweep-cli: stopped: %s not reached, left alone\n",
                 Copies(report.NotReached).c_str());
  std::fprintf(AOut, "%s %s (%llu bytes)",
               action == caTrash ? "moved to the trash:" : "deleted:", Copies(report.Removed).c_str(),
               static_cast<unsigned long long>(report.RemovedBytes));
  // Files not reached count as left alone, vanished ones do not: 1 refused and 2 not reached make
  // 3 and a status of 1, while vanished files by themselves give 0.
  const size_t alone = report.Changed + report.Refused + report.NotReached;
  if (alone) std::fprintf(AOut, ", left alone: %s", Copies(alone).c_str());
  if (report.Vanished) std::fprintf(AOut, ", already gone: %s", Copies(report.Vanished).c_str());
  std::fputs("\n", AOut);
  return alone ? 1 : 0;
}

}  // namespace

std::string ParseKeepRules(const std::string& AValue, TCleanupCli& ACli) {
  // Emptied first, so a repeated option replaces the earlier rules instead of adding to them.
  ACli.Rules.clear();
  size_t from = 0;
  for (;;) {
    // Each round takes the name up to the next comma: "newest,first" gives two rules in that
    // order, the second being the tie-break. After a trailing comma an empty name is looked up
    // too.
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
  // Tested after the loop, so an unknown name is reported before an excess of rules.
  if (ACli.Rules.size() > 2) return "'--keep' takes one rule and one that breaks ties, not more";
  return {};
}

// The first conflict found is the one reported.
std::string CheckCleanupOptions(const TCleanupCli& ACli, size_t AFolders) {
  if (ACli.Trash && ACli.Delete) return "'--trash' and '--delete' cannot be used together";
  // A saved report brings its own folder and verdicts, so this branch returns before the tests
  // that ask for a '--keep' option.
  if (!ACli.Apply.empty()) {
    if (AFolders > 0) return "'--apply' takes no folder: the report names its own";
    if (ACli.Plans() || ACli.SameContent)
      return "'--apply' carries out the report's verdicts: no '--keep' options";
    if (!ACli.Acts()) return "'--apply' needs '--trash' or '--delete'";
    return {};
  }
  if (ACli.SameContent && !ACli.Plans()) return "'--same-content' needs '--keep' or '--keep-under'";
  if (ACli.Acts() && !ACli.Plans())
    return "'--trash' and '--delete' need '--keep' or '--keep-under' (or '--apply')";
  if (ACli.DryRun && !ACli.Acts()) return "'--dry-run' needs '--trash' or '--delete'";
  return {};
}

std::string MarkBySearch(TFileList& AList, const TCleanupCli& ACli, const TReportContent* AContent) {
  if (!AList.Root().Valid) return {};  // nothing was recorded
  TKeepOptions o;
  // With '--keep-under' alone there are no rules, and both places hold krNone.
  o.Rule = ACli.Rules.empty() ? krNone : ACli.Rules[0];
  o.TieBreak = ACli.Rules.size() > 1 ? ACli.Rules[1] : krNone;
  o.SameContent = ACli.SameContent;
  for (const std::string& k : ACli.KeepUnder) {
    std::string error;
    o.KeepUnder.push_back(KeepFolderOf(k, AList.Root(), error));
    if (!error.empty()) return error;
  }
  TRecordContent content;
  if (ACli.SameContent && AContent) content = RecordContentOf(AList, *AContent);
  // The pointer is null without '--same-content'; with it, the marks are passed, and they stay
  // empty if the caller had no AContent.
  ApplyKeepRule(AList, o, ACli.SameContent ? &content : nullptr);
  return {};
}

// Acts on the marks already in AList, so MarkBySearch has to run first.
int CarryOutMarks(const TFileList& AList, const TCleanupCli& ACli,
                  const volatile std::sig_atomic_t* AInterrupted) {
  // The report is on standard output: what the clean-up says goes to standard error.
  return CarryOut(AList.Root(), BatchOfMarked(AList), ACli, AInterrupted, stderr);
}

int ApplySavedReportCli(const TCleanupCli& ACli, const volatile std::sig_atomic_t* AInterrupted) {
  TApplyPlan plan;
  try {
    plan = PlanSavedReport(ReadSavedReport(ACli.Apply));
  } catch (const EReportError& e) {
    // An unusable report ends here with status 2, before any file is touched.
    std::fprintf(stderr, "twinsweep-cli: %s Nothing was changed.\n", e.what());
    return 2;
  }
  for (const TRefusedName& n : plan.Refused)
    std::fprintf(stderr, "twinsweep-cli: name '%s' left alone: %s\n", TextEscaped(n.Name).c_str(),
                 TextEscaped(n.Reason).c_str());
  const int status = CarryOut(plan.Root, plan.Items, ACli, AInterrupted, stdout);
  // A refused name makes the status 1 even when the rest of the batch went through with 0.
  return plan.Refused.empty() ? status : 1;
}
