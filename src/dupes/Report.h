#pragma once
// The result of a search as text or JSON, for the command line: one block per group of the
// set in its order (by name, GroupByName's: the list's order of names, the copy recorded last
// first), the copies of each in the group's order, and the counter "N / M" of the window.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dupes/ContentCompare.h"
#include "dupes/FileList.h"
#include "dupes/Groups.h"
#include "dupes/ReportStrings.h"

// Writes the report (ReportText.cpp, ReportJson.cpp); the result is false when writing
// failed, with errno telling why (TReportOutput: a report is either complete or reported as
// failed).
// Both reports mark "D" each copy that is already marked or that the lookup from the list's
// Root() finds gone now (GoneCopies: never one it cannot reach or finds changed): the text
// report as the fourth field of a copy's line (size, time, path, flag, tab-separated), JSON
// as "flag". JSON gives each copy's time also in ISO 8601 with the local offset ("time_iso")
// and as nanoseconds since the epoch ("mtime_ns"), and says how the walk went (TWalkSummary).
//
// AContent, when given, holds the content mark of every record (CompareContents): the text
// report writes it as a fifth field (a tab and the mark, which may be empty), JSON as
// "content"; a copy whose comparison was stopped before it is "...".
//
// Each JSON copy carries its identity ("dev", "ino", "mtime_ns", with "size"), and the report
// its start folder ("root", "root_dev", "root_ino", when a walk opened one), so that a saved
// report can be carried out later (SavedReport.h). With AVerdicts each copy also gets its
// verdict from the list's marks ("remove" when marked, else "keep"; JSON "action", text one
// more field after the others), and the report ends with the number of copies and bytes to
// free (JSON "to_remove" and "bytes_to_free"; text "to remove: N copies, 1,789,194 bytes (1.79 MB)
// to free", the exact bytes with the size a person reads).
// The field names are ReportFields.h's.

// What the JSON report says of the walk besides the copies.
struct TWalkSummary {
  uint64_t Skipped = 0;                     // folders that could not be read
  std::vector<std::string> SkippedFolders;  // their paths
  bool Complete = true;                     // false when the walk or the comparison was stopped
};

bool WriteTextReport(std::FILE* AOut, const TFileList& AList, const TGroupSet& AGroups,
                     const TRecordContent* AContent = nullptr, bool AVerdicts = false);
bool WriteJsonReport(std::FILE* AOut, const TFileList& AList, const TGroupSet& AGroups,
                     const TWalkSummary& ASummary = {}, const TRecordContent* AContent = nullptr,
                     bool AVerdicts = false);
