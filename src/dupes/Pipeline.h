#pragma once
// The steps after the walk. Each takes the groups of one search (TGroupSet, Groups.h) and
// gives groups, or what it found out about their records, so a front end reads as one screen
// of stage calls and a new grouping or a new action is one more stage:
//
//   const TGroupSet groups = GroupByName(list);                           // Pipeline.cpp
//   const TRecordContent content = CompareContents(list, groups, stop);   // Pipeline.cpp
//   ApplyKeepRule(list, groups, keepOptions, &content);  // Cleanup.cpp: marks by record
//   WriteTextReport(out, list, groups, &content, true);  // ReportText.cpp (ReportJson.cpp)
//   RunCleanupBatch(list.Root(), BatchOfMarked(list), action, stop);      // CleanupBatch.cpp
//
// Every stage speaks of the records of one TFileList: marks and gone flags stay with them.
#include <atomic>
#include <string>
#include <vector>

#include "dupes/ContentCompare.h"
#include "dupes/FileList.h"
#include "dupes/Groups.h"

// The listed names' copies, one group per listed name in NameLess order (Listed: the name's
// index in AList.Listed()), each group's copies with the one recorded last first: the order
// the window's list and group view and both reports show. O(n log n) in the names, the
// names sorted here once per run; memory: one group of record indices per listed name.
TGroupSet GroupByName(const TFileList& AList);

// The same for the listed names AKeys only (keys as TFileList::KeyOf gives them), in the
// given order; a key that is not listed gives no group.
TGroupSet GroupByName(const TFileList& AList, const std::vector<std::string>& AKeys);

// Compares the contents of the copies of each group of AGroups and gives the content mark of
// every record of AList (Count() entries; a record in no group stays csPending). Letters
// follow the order of each group's copies and compare within one group only. Each file is
// read at most once in the whole call, on the caller's thread; ACancel stops it between two
// reads, and what was not reached stays csPending. The list must not change meanwhile (marks
// may).
TRecordContent CompareContents(const TFileList& AList, const TGroupSet& AGroups,
                               const std::atomic<bool>& ACancel, TContentOptions AOptions = {});
