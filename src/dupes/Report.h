#pragma once
// The result of a search as text or JSON, for the command line: one block per listed name
// in the list's order, the copies of each name with the one recorded last first, and the
// counter "N / M" of the window.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/ContentCompare.h"
#include "dupes/FileList.h"

// The time of a copy as the command line shows it: short date, a blank, long time.
std::string ReportTime(TDateTime ATime);

// A JSON string literal (quotes included). Valid UTF-8 is kept; each byte that is not
// valid UTF-8 becomes the escape \udcNN (the byte 0xNN in the lone-surrogate range, as
// Python's "surrogateescape" reads it), so no byte of a file name is lost.
std::string JsonString(std::string_view AText);

// A name or path as the text report (and every message about a file) writes it: "\\" for a
// backslash, "\n", "\t" and "\r", and "\xNN" (two lower-case hex digits) for every other
// control character (C0, DEL and the C1 range, each byte of its encoding) and for every byte
// that is not valid UTF-8. Everything else is kept as it is. The result never holds a line
// break, a tab or a byte that a terminal acts on, and reading the escapes back gives the
// exact bytes.
std::string TextEscaped(std::string_view AText);

// Writes the report; the result is false when writing failed, with errno telling why. The
// bytes go straight to the descriptor behind AOut (after what AOut already buffers), and a
// write that a signal interrupts is carried on, so a report is either complete or reported
// as failed; a stream without a descriptor (a memory stream) is written through stdio.
// Both reports mark "D" each copy that is already marked or that the lookup from the list's
// Root() finds gone now (never one it cannot reach or finds changed): the text report as the
// fourth field of a copy's line (size, time, path, flag, tab-separated), JSON as "flag".
// JSON gives each copy's time also in ISO 8601 with the local offset ("time_iso") and as
// nanoseconds since the epoch ("mtime_ns"), and says how the walk went (TWalkSummary).
//
// AContent, when given, holds the content mark of every copy, group by group in the order
// of ReportGroups: the text report writes it as a fifth field (a tab and the mark, which may
// be empty), JSON as "content"; a copy whose comparison was stopped before it is "...".
using TReportContent = std::vector<std::vector<TContentMark>>;
//
// Each JSON copy carries its identity ("dev", "ino", "mtime_ns", with "size"), and the report
// its start folder ("root", "root_dev", "root_ino", when a walk opened one), so that a saved
// report can be carried out later (SavedReport.h). With AVerdicts each copy also gets its
// verdict from the list's marks ("remove" when marked, else "keep"; JSON "action", text one
// more field after the others), and the report ends with the number of copies and bytes to
// free (JSON "to_remove" and "bytes_to_free"; text "to remove: N copies, B bytes to free").

// What the JSON report says of the walk besides the copies.
struct TWalkSummary {
  uint64_t Skipped = 0;                     // folders that could not be read
  std::vector<std::string> SkippedFolders;  // their paths
  bool Complete = true;                     // false when the walk or the comparison was stopped
};

bool WriteTextReport(std::FILE* AOut, const TFileList& AList, const TReportContent* AContent = nullptr,
                     bool AVerdicts = false);
bool WriteJsonReport(std::FILE* AOut, const TFileList& AList, const TWalkSummary& ASummary,
                     const TReportContent* AContent = nullptr, bool AVerdicts = false);
inline bool WriteJsonReport(std::FILE* AOut, const TFileList& AList, uint64_t ASkipped = 0,
                            const TReportContent* AContent = nullptr, bool AVerdicts = false) {
  TWalkSummary summary;
  summary.Skipped = ASkipped;
  return WriteJsonReport(AOut, AList, summary, AContent, AVerdicts);
}

// A copy's modification time (nanoseconds since the epoch) in ISO 8601 with the offset of
// the local time zone at that moment, whole seconds: "2021-06-01T12:00:02+02:00".
std::string IsoTime(int64_t AMtimeNs);

// The copies (indices into AList) of each listed name, blocks and copies in the order the
// reports write them.
std::vector<std::vector<size_t>> ReportGroups(const TFileList& AList);
