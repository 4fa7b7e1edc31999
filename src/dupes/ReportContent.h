#pragma once
// The result of a search by contents (GroupByContent) as text or JSON, for the command line:
// one block per group in the set's order, each copy (a file: its first path, with its other
// paths, the hard links, after it), and the counter "groups / files recorded".
//
// Text (ReportContent.cpp): a group's header line, without a tab,
//   <size> bytes, <N> copies[ (<P> paths)], <hash>
// (the hash 32 lower-case hexadecimal digits; "(P paths)" only when a copy has links), then a
// line per path, tab-separated as the search by name writes a copy: size, time, path, flag
// ("D": gone now), and with verdicts the verdict. A hard link's line has "link" for its size
// and follows the copy it is a path of. With verdicts the report ends with
//   to remove: N copies[ (P paths)], B bytes to free
// where a copy counts only when all its paths go, since only then is its space freed.
//
// JSON (ReportJson.cpp): {"match": "content", "listed" (groups), "recorded", "skipped",
// "skipped_folders", "unreadable" (files), "unreadable_files": [{"path", "error"}],
// "complete", "groups": [{"size", "hash", "copies": [{the copy as the search by name writes
// it, and "links": [its other paths]}]}], "root", "root_dev", "root_ino"} and with verdicts
// "to_remove" (copies), "bytes_to_free". A link's path goes with its copy's verdict, and a
// saved report of groups is read back by SavedReport.h. The field names are ReportFields.h's.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dupes/ContentSearch.h"
#include "dupes/FileList.h"
#include "dupes/Groups.h"
#include "dupes/Report.h"

// A copy of a group by contents: the entry (index in TCopyGroup::Records) of its file's first
// path, and the entries of its other paths, in the group's order.
struct TGroupCopy {
  size_t Lead = 0;
  std::vector<size_t> Links;
};
// The copies of AGroup in its order. O(paths).
std::vector<TGroupCopy> CopiesOfGroup(const TCopyGroup& AGroup);

// A group's hash as 32 lower-case hexadecimal digits.
std::string HashText(const TCopyGroup& AGroup);

// The text report's header line of a group (without its line feed).
std::string ContentGroupHeader(const TCopyGroup& AGroup);

// What the marks of AList would remove of AGroups: the copies whose every path is marked
// (Copies, and their sizes in Bytes: the space freed), and every marked path (Paths).
struct TContentToRemove {
  size_t Copies = 0;
  size_t Paths = 0;
  uint64_t Bytes = 0;
};
TContentToRemove ContentToRemove(const TFileList& AList, const TGroupSet& AGroups);

// The files left out of every group, both kinds in record order.
std::vector<TContentFault> ContentFaults(const TContentSearchStats& AStats);
// Why AFault's file was left out, for "cannot read 'path': ..." and JSON's "error": the
// system's reason, or that it changed.
std::string ContentFaultReason(const TContentFault& AFault);

// Write the reports; false when writing failed, errno telling why (as Report.h's).
bool WriteContentTextReport(std::FILE* AOut, const TFileList& AList, const TGroupSet& AGroups,
                            bool AVerdicts = false);
bool WriteContentJsonReport(std::FILE* AOut, const TFileList& AList, const TGroupSet& AGroups,
                            const TWalkSummary& ASummary = {}, const std::vector<TContentFault>& AFaults = {},
                            bool AVerdicts = false);
