#pragma once
// The command line's clean-up: verdicts from keep rules on a search's report, carrying them
// out (or a saved report's) with the identity check, and the dry run.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "dupes/Cleanup.h"
#include "dupes/CleanupBatch.h"
#include "dupes/ContentCompare.h"
#include "dupes/FileList.h"
#include "dupes/Groups.h"
#include "dupes/Report.h"

struct TCleanupCli {
  std::vector<TKeepRule> Rules;        // --keep: one or two
  std::vector<std::string> KeepUnder;  // --keep-under, as given
  bool SameContent = false;            // --same-content
  bool Trash = false, Delete = false;  // --trash, --delete
  bool Link = false, Reflink = false;  // --link, --reflink
  std::string Apply;                   // --apply FILE
  bool DryRun = false;                 // --dry-run
  bool Report = false;                 // --report: the report too when acting

  // Whether the report gives verdicts (a rule or a keep folder was given).
  bool Plans() const { return !Rules.empty() || !KeepUnder.empty(); }
  bool Acts() const { return Trash || Delete || Link || Reflink; }
  // The action asked for (one of them: CheckCleanupOptions).
  TCleanupAction Action() const { return Trash ? caTrash : Link ? caLink : Reflink ? caReflink : caDelete; }
};

// Reads the value of --keep ("newest" or "newest,shortest-path"); a message when wrong.
std::string ParseKeepRules(const std::string& AValue, TCleanupCli& ACli);

// A message when the clean-up options do not fit together (AFolders: folders given).
std::string CheckCleanupOptions(const TCleanupCli& ACli, size_t AFolders);

// Marks the copies of each group of AGroups in AList by the rules (AContent: the content
// marks by record, for --same-content). A message when a keep folder is not below the
// searched folder or cannot be found.
std::string MarkBySearch(TFileList& AList, const TGroupSet& AGroups, const TCleanupCli& ACli,
                         const TRecordContent* AContent);

// Carries out the verdicts of AList's marks over AGroups (or, with --dry-run, says what it
// would do): AOut gets the plan's summary ("to remove: 3 copies of 2 names, 11 bytes to
// free"), a dry run's line per file and the batch's counts; every copy a real run left alone
// is named on standard error. Each copy is paired with a kept copy of its group holding the
// same bytes (AContent: the content marks by record, or null), which a link needs and a
// deletion compares with. esOk when everything went as planned, else esFailed (a journal
// that cannot be written, or an AOut that could not be written, included: said).
// AInterrupted: set by a signal handler; the batch stops before the next file.
int CarryOutMarks(const TFileList& AList, const TGroupSet& AGroups, const TRecordContent* AContent,
                  const TCleanupCli& ACli, const volatile std::sig_atomic_t* AInterrupted, std::FILE* AOut);

// --apply FILE: reads the saved report, refuses names it would empty, carries out the rest.
// esOk when everything went as planned, esFailed when any copy or name was left alone,
// esUsage when the report cannot be read (nothing touched).
int ApplySavedReportCli(const TCleanupCli& ACli, const volatile std::sig_atomic_t* AInterrupted = nullptr);
