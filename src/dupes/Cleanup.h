#pragma once
// Choosing which copies to remove: marks, keep rules, the guard and the totals.
//
// A mark says "remove this copy". Marks live with the search's records (TFileList keeps one
// bit per record: IsMarked, SetMarked, MarkedCount, MarkedBytes, ClearMarks), so they survive
// choosing another name and go with a new search (TFileList::Clear). A gone copy is never
// marked: TFileList::MarkGone drops its mark.
//
// Everything here runs on the thread that owns the list (the window's thread, or the command
// line's only one) and never touches a file, except ContentByRecord, which reads files and is
// meant for a worker thread (it does not touch the list's marks).
//
// The guard: no rule and no hand mark ever leaves a group (a listed name, by name) with every
// present copy marked. A rule always keeps at least one copy of each group; a hand mark that
// would mark the last unmarked present copy of its group is refused with a reason the window
// can show. Each entry point takes a group set (Groups.h) or, where the window works by name,
// the listed names, which are the groups by name.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/ContentCompare.h"
#include "dupes/FileList.h"
#include "dupes/Groups.h"

// Which copy of a name a rule keeps.
enum class TKeepRule {
  krNone,          // no rule: only the keep folders keep copies (as a tie-break: none)
  krNewest,        // the latest modification time (to the nanosecond)
  krOldest,        // the earliest modification time
  krLargest,       // the largest size
  krSmallest,      // the smallest size
  krFirst,         // the first found: the lowest record index (walk order)
  krShortestPath,  // the fewest bytes in the full path
};
using enum TKeepRule;

// The rule's names on the command line ("newest", "oldest", "largest", "smallest", "first",
// "shortest-path"); KeepRuleByName returns false for any other text.
std::string_view KeepRuleName(TKeepRule ARule);
bool KeepRuleByName(std::string_view AName, TKeepRule& ARule);

// Why a copy is kept or marked, as the grid's Why column and the reports say it. Stored beside
// the marks (TFileList::Reason, one byte per record) by the keep rules and by hand marks.
enum class TCopyReason : uint8_t {
  rsNone,    // not marked, no rule reached it
  rsNewest,  // kept by the rule: the newest (and so on, as TKeepRule)
  rsOldest,
  rsLargest,
  rsSmallest,
  rsFirst,
  rsShortestPath,
  rsKeepFolder,    // kept: it lies in a keep folder
  rsOwnContents,   // kept: no kept copy holds its contents (same contents)
  rsNotCompared,   // kept: its contents were not compared (same contents)
  rsUnreadable,    // kept: its contents could not be read (same contents)
  rsSameFile,      // kept: the very file of a kept copy under another path (a hard link)
  rsNoKeptCopy,    // kept: no copy of its group lies in a keep folder (no rule, folders only)
  rsLastCopy,      // kept: the only copy of its group still there
  rsRuleMarked,    // marked by the rule
  rsHandMarked,    // marked by hand
  rsHandUnmarked,  // unmarked by hand
  rsGone,          // gone (removed, or found missing)
};
using enum TCopyReason;
inline constexpr size_t CopyReasonCount = static_cast<size_t>(rsGone) + 1;

// The reason of record AIndex now: gone beats everything, and a stored reason that no longer
// fits the mark (a copy marked or unmarked since by other means) reads as a hand mark.
TCopyReason ReasonOf(const TFileList& AList, size_t AIndex);
// The words of a reason, for the grid and the reports: "kept as the newest", "kept in a keep
// folder", "kept: no kept copy holds its contents", "marked by the rule"...
std::string_view ReasonText(TCopyReason AReason);

struct TKeepOptions {
  // The rule picks one copy to keep among the present copies of a name; TieBreak decides
  // between copies the rule finds equal; copies still equal after both: the first found.
  // With Rule krNone the name keeps only what KeepUnder keeps (and a name with no copy
  // there gets no mark at all).
  TKeepRule Rule = krNone;
  TKeepRule TieBreak = krNone;
  // Folders (full paths as the walk reports them: "/a/b", no trailing slash needed) whose
  // copies are never marked, at any depth. Compared by whole path components: "/a/b" holds
  // "/a/b/x" but not "/a/bc/x". These copies are kept in addition to the rule's.
  std::vector<std::string> KeepUnder;
  // Mark a copy only when a kept copy holds the same bytes (by the content marks given to the
  // Apply call: the same letter within the name). A copy whose contents no kept copy holds,
  // a "?" copy and a copy whose mark is still pending are never marked. Without content
  // marks nothing is marked.
  bool SameContent = false;
};

// Compares the copies of the listed names AKeys (all listed names when empty) and gives the
// content mark of every record (records of other names stay csPending): CompareContents over
// GroupByName (Pipeline.h). Reads files: run it off the window's thread; the list must not
// change meanwhile (marks may). Each file is read at most once. Stops early when ACancel is
// set (what is not reached stays csPending).
TRecordContent ContentByRecord(const TFileList& AList, const std::vector<std::string>& AKeys,
                               const std::atomic<bool>& ACancel, TContentOptions AOptions = {});

// Applying a rule to every group, in slices so that a window's event loop never waits long:
// Step() handles groups until its time budget is spent and returns whether all are done.
// Cost: O(copies) per group, about 100,000 names / 300,000 copies in well under 0.2 s in all.
// Every group's marks are replaced by the rule's (hand marks of the groups handled are lost;
// a group not yet reached keeps its marks). The list must not be cleared while the planner
// lives; AGroups and AContent (for SameContent) must outlive it too.
class TKeepPlanner {
 public:
  // Over the groups of AGroups, in their order.
  TKeepPlanner(TFileList& AList, const TGroupSet& AGroups, TKeepOptions AOptions,
               const TRecordContent* AContent = nullptr);
  // Over the listed names of AList, in the order they were listed (each name's copies taken
  // when it is reached, so nothing is made beforehand).
  TKeepPlanner(TFileList& AList, TKeepOptions AOptions, const TRecordContent* AContent = nullptr);
  ~TKeepPlanner();
  TKeepPlanner(const TKeepPlanner&) = delete;
  TKeepPlanner& operator=(const TKeepPlanner&) = delete;

  // Handles groups in order for about ABudgetNs nanoseconds (at least one group); returns
  // true once every group is done (and from then on at once).
  bool Step(int64_t ABudgetNs = 20'000'000);
  size_t NamesDone() const { return FNext; }
  size_t NamesTotal() const;

 private:
  TFileList& FList;
  const TGroupSet* FGroups = nullptr;  // null: the listed names
  TKeepOptions FOptions;
  const TRecordContent* FContent;
  size_t FNext = 0;
  std::vector<std::string> FKeepPrefixes;  // KeepUnder, each with one '/' at its end
};

// What a rule would do, without touching any mark: the plan of every group of a set, in
// slices as TKeepPlanner, counted. The list must not change while it lives (marks may: they
// are not read); AGroups and AContent must outlive it.
struct TPlanPreview {
  size_t Groups = 0;        // groups planned so far
  size_t GroupsMarked = 0;  // groups where the rule marks a copy
  size_t Marked = 0;        // copies the rule would mark
  uint64_t Bytes = 0;       // their sizes
  // Copies by the reason the rule gives them, and the groups with no copy marked by why: the
  // first of "no kept copy holds the same contents", "contents not compared", "could not be
  // read", "a kept copy's very file", "no copy in a keep folder" that holds for a copy of the
  // group, else "in a keep folder" (every copy there), else "the last copy".
  std::array<size_t, CopyReasonCount> CopiesBy{};
  std::array<size_t, CopyReasonCount> GroupsLeftBy{};
};
class TKeepPreview {
 public:
  TKeepPreview(const TFileList& AList, const TGroupSet& AGroups, TKeepOptions AOptions,
               const TRecordContent* AContent = nullptr);
  // As TKeepPlanner::Step.
  bool Step(int64_t ABudgetNs = 20'000'000);
  const TPlanPreview& Result() const { return FResult; }
  bool Done() const { return FResult.Groups >= FGroups.Groups.size(); }

 private:
  const TFileList& FList;
  const TGroupSet& FGroups;
  TKeepOptions FOptions;
  const TRecordContent* FContent;
  std::vector<std::string> FKeepPrefixes;
  TPlanPreview FResult;
};
// The same at once.
TPlanPreview PreviewKeepRule(const TFileList& AList, const TGroupSet& AGroups, const TKeepOptions& AOptions,
                             const TRecordContent* AContent = nullptr);

// The rule for every group at once, on the caller's thread (the command line).
void ApplyKeepRule(TFileList& AList, const TGroupSet& AGroups, const TKeepOptions& AOptions,
                   const TRecordContent* AContent = nullptr);
// The same for every listed name.
void ApplyKeepRule(TFileList& AList, const TKeepOptions& AOptions, const TRecordContent* AContent = nullptr);
// The rule for one name (its key, as TFileList::KeyOf gives it): replaces that name's marks.
void ApplyKeepRuleToName(TFileList& AList, std::string_view AKey, const TKeepOptions& AOptions,
                         const TRecordContent* AContent = nullptr);

// Which of ACopies (record indices of one name, any order) the rule keeps: true for each kept
// copy. Gone copies are never kept nor marked (false). For the planner, the command line
// and tests.
std::vector<char> KeptCopies(const TFileList& AList, const std::vector<size_t>& ACopies,
                             const TKeepOptions& AOptions);

// A hand mark or unmark of record ARecord, a copy of AGroup. Done false with a reason when
// refused: the copy is gone, or marking it would leave AGroup with every present copy marked
// (a copy that is the very file under another path counts as marked with it). Unmarking is
// never refused (except for an index out of range).
// A copy whose path holds a file the search never saw (TFileList::MarkReplaced) is refused
// with ReplacedReason.
inline constexpr std::string_view ReplacedReason =
    "This path holds a new file since the search (a clean-up of it was undone), not the copy the search "
    "saw: search again to mark it.";
struct TMarkResult {
  bool Done = false;
  std::string Reason;  // on refusal: a sentence for a message box (the path included)
};
TMarkResult MarkByHand(TFileList& AList, const TCopyGroup& AGroup, size_t ARecord, bool AMarked);
// The same with the copies of ARecord's name as its group (the window, which works by name).
TMarkResult MarkByHand(TFileList& AList, size_t ARecord, bool AMarked);
// Several at once (a selection of rows): each in the given order through the same guard;
// returns the results in that order. By name, or each record's group in AGroups (whose
// GroupOfRecord must be filled: IndexRecords); a record in no group is refused. The refusal
// speaks of the copy's group where AGroups are groups by contents, else of its name.
std::vector<TMarkResult> MarkManyByHand(TFileList& AList, const std::vector<size_t>& ARecords, bool AMarked);
std::vector<TMarkResult> MarkManyByHand(TFileList& AList, const TGroupSet& AGroups,
                                        const std::vector<size_t>& ARecords, bool AMarked);

// Before a batch: the marked present copies whose contents no kept (unmarked present) copy of
// their group holds by AContent, so that removing them loses those bytes (a copy whose
// contents or whose kept copies' contents are not known counts too). A kept copy that is the
// very file counts as holding them. O(copies) of the groups.
struct TUnkeptContents {
  size_t Copies = 0;
  uint64_t Bytes = 0;
};
TUnkeptContents MarkedWithoutKeptTwin(const TFileList& AList, const TGroupSet& AGroups,
                                      const TRecordContent& AContent);
// The groups by name that hold a marked copy (in the order of their keys' bytes).
TGroupSet GroupsOfMarked(const TFileList& AList);
// The groups of AGroups where a present copy's contents are not known in AContent (pending,
// or outside it): what a comparison must read before MarkedWithoutKeptTwin can say.
TGroupSet GroupsNotCompared(const TFileList& AList, const TGroupSet& AGroups, const TRecordContent& AContent);
// Takes into AInto (grown to AFrom's size) every mark of AFrom that is not pending. Letters
// compare within one group only, so AFrom must hold whole groups (one comparison's).
void MergeContent(TRecordContent& AInto, const TRecordContent& AFrom);

// One name's totals, for ordering or filtering the list of names. O(copies).
struct TNameTotals {
  size_t Copies = 0;         // every recorded copy
  size_t Present = 0;        // copies not gone
  size_t Marked = 0;         // copies marked for removal
  uint64_t BytesToFree = 0;  // the sizes of the marked copies
};
TNameTotals NameTotalsOf(const TFileList& AList, std::string_view AKey);
// The totals of every listed name, in the order of Listed(). O(copies) in all.
std::vector<TNameTotals> AllNameTotals(const TFileList& AList);
// The totals of one group, and of every group of a set in its order. O(copies).
TNameTotals GroupTotalsOf(const TFileList& AList, const TCopyGroup& AGroup);
std::vector<TNameTotals> GroupTotals(const TFileList& AList, const TGroupSet& AGroups);

// Whether APath lies in AFolder or below it, by whole components ("/a/b" holds "/a/b/c", not
// "/a/bc"); a trailing '/' of AFolder does not count. AFolder "/" holds every absolute path.
bool PathIsUnder(std::string_view APath, std::string_view AFolder);
