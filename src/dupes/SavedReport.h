#pragma once
// Reading a saved JSON report back, to carry out its verdicts later ("plan, then apply").
//
// A saved report is outside input: it may be edited by hand or by a script, truncated, or
// not a report at all. It is parsed by nlohmann-json; every path in it is found again from
// the report's root folder one component at a time without following links, and acted on
// only when it is still the file the report describes (device, inode, size, modification
// time in nanoseconds).
//
// Names and paths in the report are JSON strings; a byte that is not valid UTF-8 was written
// as the escape \udcNN (a lone low surrogate, as Python's "surrogateescape"), and reads back
// as the byte 0xNN, so every path comes back with its exact bytes.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/CleanupBatch.h"
#include "dupes/Groups.h"
#include "fscomp/FileIdentity.h"

// A report that cannot be read: the message says where (line and column for a syntax
// error, a JSON pointer such as "/names/2/copies/0/ino" for a wrong or missing field) and
// what was wrong.
class EReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TSavedCopy {
  std::string Path;  // raw bytes
  TFileIdentity Identity;
  bool Remove = false;  // "action": "remove" (else "keep"; a copy without "action" is kept)
  bool Gone = false;    // "flag": "D" in the report: it was gone when the report was written
};

// A listed name and its copies, or (by contents) a group: its size and hash, and every path
// of its copies, a copy's "links" each as a copy of its own with the copy's identity and
// verdict (so that removing a copy removes all its paths).
struct TSavedName {
  std::string Name;  // by contents: the group's header as the text report writes it
  std::vector<TSavedCopy> Copies;
  uint64_t Size = 0;  // by contents
  std::string Hash;   // by contents: 32 hexadecimal digits
};

struct TSavedReport {
  std::string Root;                          // the start folder as the walk used it ("" for "/")
  std::optional<uint64_t> RootDev, RootIno;  // when the report carries them
  TMatch Match = mtName;                     // "match": "content" reads "groups" instead of "names"
  std::vector<TSavedName> Names;
};

// Parses AText. Throws EReportError for malformed JSON, a truncated text, or a document that
// is not a report of this program (missing "root" or "names" ("groups" by contents), a copy
// without its identity, numbers of the wrong kind, a hash that is not 32 hexadecimal
// digits...). Never touches a file. Cost: linear in the text.
TSavedReport ParseSavedReport(std::string_view AText);

// Reads the file at APath whole (at most 1 GiB) and parses it; "-" reads standard input.
// Throws EReportError, naming the file, when it cannot be read or parsed.
TSavedReport ReadSavedReport(const std::string& APath);

// A name the plan will not touch at all, and why.
struct TRefusedName {
  std::string Name;
  std::string Reason;
};

// What applying a saved report will do.
struct TApplyPlan {
  TMatch Match = mtName;              // the report's: Refused names groups by contents
  TWalkRoot Root;                     // the report's root as it is now (checked against its dev/ino)
  std::vector<TBatchItem> Items;      // the copies to remove (Record: their index in Paths order)
  std::vector<TRefusedName> Refused;  // names left alone whole
  size_t Kept = 0;                    // copies the report keeps
  uint64_t BytesToFree = 0;           // the recorded sizes of Items
};

// Turns a report into a plan. A name (a group, by contents) is refused whole when carrying it
// out would leave it with no present copy: no copy is kept, or no kept copy is still the file
// the report describes (looked up now, safely) or it is a file to remove under another path,
// or a kept path is also to be removed; and when a copy does not fit it (its file name is not
// the name; by contents, its size is not the group's). A copy flagged gone is skipped. Throws EReportError
// when the root folder cannot be opened or is not the folder the report was made from. Reads file status
// only; changes nothing.
TApplyPlan PlanSavedReport(const TSavedReport& AReport);

// The JSON string escapes back to bytes: Decodes the contents of one JSON string (without
// its quotes) exactly as the reader does, \udcNN included. False (AOut unspecified) for an
// invalid escape. For tests and for the fuzz target's round-trip check.
bool DecodeJsonStringBytes(std::string_view AQuoted, std::string& AOut);
