/*
 * Decides which copies of each group to keep, marks the others for removal, and counts what that
 * would free. TDecider holds the whole decision: Kept picks the survivors, Verdicts gives each
 * copy a reason, and Apply writes marks and reasons to the list. TKeepPlanner applies it in time
 * slices and TKeepPreview only counts its verdicts, so both follow the same rule. Hand marks go
 * through GuardedMark instead, which refuses to mark the last unmarked copy of a group. Marks and
 * reasons live in the TFileList, where the totals and the checks before a batch read them back.
 */
#include "dupes/Cleanup.h"

#include <algorithm>
#include <chrono>

#include "dupes/Pipeline.h"
#include "rtl/SysUtils.h"

namespace {

// Indexed by the value of TKeepRule, so the order must follow the enum; the empty first entry
// belongs to krNone.
constexpr std::string_view RuleNames[] = {"",         "newest", "oldest",       "largest",
                                          "smallest", "first",  "shortest-path"};

// A folder as a prefix of the folder part of a path (which ends with '/'): the folder's text
// without trailing slashes, plus one '/'. "/" becomes "/", which every absolute path has.
std::string FolderPrefix(std::string_view AFolder) {
  while (!AFolder.empty() && AFolder.back() == '/') AFolder.remove_suffix(1);
  // "/a/b//" gives "/a/b/". The closing slash is what keeps "/a/bc/" from matching "/a/b". An
  // empty folder also becomes "/" and so covers every absolute path.
  return std::string(AFolder) + "/";
}

// Whether two records are one file (device and inode).
bool SameFile(const TFileList& AList, size_t A, size_t B) {
  const TFileIdentity a = AList.Identity(A), b = AList.Identity(B);
  return a.Ino == b.Ino && a.Dev == b.Dev;
}

// The order of two copies under a rule: negative when A is the better one to keep.
int Compare(const TFileList& AList, TKeepRule ARule, size_t A, size_t B) {
  // Compares instead of subtracting, since a difference of sizes or times could wrap and turn the
  // order round.
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (ARule) {
    case krNone:
      return 0;
    case krNewest:
      // The arguments are swapped so that the greater time wins: with A at 200 and B at 100 this
      // is cmp(100, 200) = -1, and A is kept. krLargest does the same with sizes.
      return cmp(AList.MtimeNs(B), AList.MtimeNs(A));
    case krOldest:
      return cmp(AList.MtimeNs(A), AList.MtimeNs(B));
    case krLargest:
      return cmp(AList.FileSize(B), AList.FileSize(A));
    case krSmallest:
      return cmp(AList.FileSize(A), AList.FileSize(B));
    case krFirst:
      return cmp(A, B);
    case krShortestPath:
      return cmp(AList.PathLength(A), AList.PathLength(B));
  }
  return 0;
}

// What decides for one name: the rule, the tie-break and the keep folders as prefixes.
struct TDecider {
  const TFileList& List;
  const TKeepOptions& Options;
  const std::vector<std::string>& Prefixes;
  const TRecordContent* Content;

  // Two different records never tie, because the index decides last, so the choice does not depend
  // on the order in which the copies are given.
  bool Better(size_t A, size_t B) const {
    if (const int c = Compare(List, Options.Rule, A, B)) return c < 0;
    if (const int c = Compare(List, Options.TieBreak, A, B)) return c < 0;
    return A < B;  // still equal: the first found
  }

  bool InKeptFolder(size_t AIndex) const {
    if (Prefixes.empty()) return false;
    const std::string folder = List.FolderPart(AIndex);
    for (const std::string& p : Prefixes)
      if (folder.starts_with(p)) return true;
    return false;
  }

  // Null when there are no content marks or the record lies beyond them; Removable treats both as
  // not compared.
  const TContentMark* MarkOf(size_t AIndex) const {
    return Content && AIndex < Content->size() ? &(*Content)[AIndex] : nullptr;
  }

  // Which copies are kept (true) among ACopies; gone copies are never kept.
  void Kept(const std::vector<size_t>& ACopies, std::vector<char>& AKept) const {
    AKept.assign(ACopies.size(), 0);
    // The size of ACopies stands for "none yet". It stays so under krNone or when every copy is
    // gone, and then only keep folders can keep a copy.
    size_t best = ACopies.size();
    for (size_t k = 0; k < ACopies.size(); ++k) {
      if (List.IsGone(ACopies[k])) continue;
      // Independent of the rule: a copy in a keep folder is kept even when another copy is the
      // best, so a group may keep several.
      if (InKeptFolder(ACopies[k])) AKept[k] = 1;
      if (Options.Rule != krNone && (best == ACopies.size() || Better(ACopies[k], ACopies[best]))) best = k;
    }
    if (best < ACopies.size()) AKept[best] = 1;
  }

  // Why copy AIndex (present, not kept) may not be marked given the kept ones, rsRuleMarked
  // when it may. Never when it is a kept copy's very file (a hard link, or the same folder
  // mounted twice): removing it would free nothing, or take the kept copy with it.
  TCopyReason Removable(size_t AIndex, const std::vector<size_t>& ACopies,
                        const std::vector<char>& AKept) const {
    // Comes before the content checks and does not depend on SameContent, so a hard link of a kept
    // copy is spared with or without content marks.
    for (size_t k = 0; k < ACopies.size(); ++k)
      if (AKept[k] && SameFile(List, ACopies[k], AIndex)) return rsSameFile;
    if (!Options.SameContent) return rsRuleMarked;
    const TContentMark* mine = MarkOf(AIndex);
    if (!mine || mine->State == TContentState::csPending) return rsNotCompared;
    if (mine->State != TContentState::csLetter) return rsUnreadable;
    // Only a kept copy can vouch for the contents. With letters A (kept), A and B, the second copy
    // may be marked, while the third gets rsOwnContents although its group has a kept copy.
    for (size_t k = 0; k < ACopies.size(); ++k) {
      if (!AKept[k]) continue;
      const TContentMark* theirs = MarkOf(ACopies[k]);
      if (theirs && theirs->State == TContentState::csLetter && theirs->Letter == mine->Letter)
        return rsRuleMarked;
    }
    return rsOwnContents;
  }

  // The reason of each copy of one group under the rule (rsRuleMarked: to be marked), in
  // AReasons; AKept is scratch.
  void Verdicts(const std::vector<size_t>& ACopies, std::vector<char>& AKept,
                std::vector<TCopyReason>& AReasons) const {
    Kept(ACopies, AKept);
    // The copy the rule chose (as Kept does), which may lie in a keep folder too.
    size_t present = 0, best = ACopies.size();
    for (size_t k = 0; k < ACopies.size(); ++k) {
      if (List.IsGone(ACopies[k])) continue;
      ++present;
      if (Options.Rule != krNone && (best == ACopies.size() || Better(ACopies[k], ACopies[best]))) best = k;
    }
    const bool anyKept = std::find(AKept.begin(), AKept.end(), 1) != AKept.end();
    // Relies on the first seven values of TCopyReason matching TKeepRule, so krNewest (1) becomes
    // rsNewest (1). Under krNone the value is not used, because best then matches no position.
    const auto ruleReason = static_cast<TCopyReason>(static_cast<uint8_t>(Options.Rule));
    AReasons.assign(ACopies.size(), rsNone);
    for (size_t k = 0; k < ACopies.size(); ++k) {
      const size_t i = ACopies[k];
      TCopyReason& r = AReasons[k];
      // The order of these tests settles which reason wins. A sole present copy is the last copy
      // whatever the rule says, and a copy that is both the rule's choice and in a keep folder
      // shows the rule. When no copy is kept, rsNoKeptCopy goes to all present ones, so the group
      // gets no mark.
      if (List.IsGone(i))
        r = rsGone;
      else if (present == 1)
        r = rsLastCopy;
      else if (k == best)
        r = ruleReason;
      else if (AKept[k])
        r = rsKeepFolder;
      else if (!anyKept)
        r = rsNoKeptCopy;
      else
        r = Removable(i, ACopies, AKept);
    }
  }

  // Replaces the marks of the copies of one group by the rule's, with their reasons.
  void Apply(TFileList& AList, const std::vector<size_t>& ACopies, std::vector<char>& AKept,
             std::vector<TCopyReason>& AReasons) const {
    // All verdicts are made before any mark changes, and they do not read the marks, so applying
    // the same rule again to an unchanged list gives the same result.
    Verdicts(ACopies, AKept, AReasons);
    for (size_t k = 0; k < ACopies.size(); ++k) {
      // Set for every copy, not just those to be marked, so that earlier marks of the group are
      // taken off.
      AList.SetMarked(ACopies[k], AReasons[k] == rsRuleMarked);
      AList.SetReason(ACopies[k], static_cast<uint8_t>(AReasons[k]));
    }
  }
};

std::vector<std::string> PrefixesOf(const std::vector<std::string>& AFolders) {
  std::vector<std::string> r;
  for (const std::string& f : AFolders) r.push_back(FolderPrefix(f));
  return r;
}

}  // namespace

std::string_view KeepRuleName(TKeepRule ARule) { return RuleNames[static_cast<size_t>(ARule)]; }

bool KeepRuleByName(std::string_view AName, TKeepRule& ARule) {
  // Starts past the empty name of krNone, so "" is refused like any unknown text. ARule is left as
  // it was when nothing matches.
  for (size_t i = 1; i < std::size(RuleNames); ++i) {
    if (RuleNames[i] == AName) {
      ARule = static_cast<TKeepRule>(i);
      return true;
    }
  }
  return false;
}

TCopyReason ReasonOf(const TFileList& AList, size_t AIndex) {
  if (AIndex >= AList.Count()) return rsNone;
  if (AList.IsGone(AIndex)) return rsGone;
  const uint8_t stored = AList.Reason(AIndex);
  // A byte outside the enum reads as rsNone rather than being cast to a value without a name.
  const auto r = stored < CopyReasonCount ? static_cast<TCopyReason>(stored) : rsNone;
  const bool markedReason = r == rsRuleMarked || r == rsHandMarked;
  // The mark is the truth and the stored reason only explains it. A marked copy stored as "kept as
  // the newest" reads as marked by hand, and an unmarked one stored as "marked by the rule" reads
  // as unmarked by hand.
  if (AList.IsMarked(AIndex)) return markedReason ? r : rsHandMarked;
  if (markedReason) return rsHandUnmarked;
  // The copy is present here, so a stored rsGone is out of date and says nothing about why it is
  // kept.
  return r == rsGone ? rsNone : r;
}

std::string_view ReasonText(TCopyReason AReason) {
  switch (AReason) {
    case rsNone:
      return "not marked (no rule applied)";
    case rsNewest:
      return "kept as the newest";
    case rsOldest:
      return "kept as the oldest";
    case rsLargest:
      return "kept as the largest";
    case rsSmallest:
      return "kept as the smallest";
    case rsFirst:
      return "kept as found first in the walk";
    case rsShortestPath:
      return "kept as the shortest path";
    case rsKeepFolder:
      return "kept in a keep folder";
    case rsOwnContents:
      return "kept: no kept copy holds its contents";
    case rsNotCompared:
      return "kept: contents not compared";
    case rsUnreadable:
      return "kept: contents could not be read";
    case rsSameFile:
      return "kept: the very file of a kept copy";
    case rsNoKeptCopy:
      return "kept: no copy of its name in a keep folder";
    case rsLastCopy:
      return "kept as the last copy";
    case rsRuleMarked:
      return "marked by the rule";
    case rsHandMarked:
      return "marked by hand";
    case rsHandUnmarked:
      return "unmarked by hand";
    case rsGone:
      return "gone";
  }
  return {};
}

bool PathIsUnder(std::string_view APath, std::string_view AFolder) {
  const std::string prefix = FolderPrefix(AFolder);
  // The second test takes in the folder itself, whose path has no closing slash: "/a/b" does not
  // start with "/a/b/" but equals it without its last character.
  return APath.starts_with(prefix) || APath == std::string_view(prefix).substr(0, prefix.size() - 1);
}

TRecordContent ContentByRecord(const TFileList& AList, const std::vector<std::string>& AKeys,
                               const std::atomic<bool>& ACancel, TContentOptions AOptions) {
  // An empty key list means all listed names, so it needs the overload without keys.
  const TGroupSet groups = AKeys.empty() ? GroupByName(AList) : GroupByName(AList, AKeys);
  return CompareContents(AList, groups, ACancel, std::move(AOptions));
}

// ---------------------------------------------------------------------------------------

TKeepPlanner::TKeepPlanner(TFileList& AList, const TGroupSet& AGroups, TKeepOptions AOptions,
                           const TRecordContent* AContent)
    : TKeepPlanner(AList, std::move(AOptions), AContent) {
  // Set after the delegated constructor has run. It is also the switch by which NamesTotal and
  // Step choose between the groups and the listed names.
  FGroups = &AGroups;
}

TKeepPlanner::TKeepPlanner(TFileList& AList, TKeepOptions AOptions, const TRecordContent* AContent)
    : FList(AList), FOptions(std::move(AOptions)), FContent(AContent) {
  // Read from FOptions, because AOptions has been moved from by now. The prefixes are built once
  // here instead of for every copy.
  FKeepPrefixes = PrefixesOf(FOptions.KeepUnder);
}

TKeepPlanner::~TKeepPlanner() = default;

size_t TKeepPlanner::NamesTotal() const { return FGroups ? FGroups->Groups.size() : FList.ListedCount(); }

bool TKeepPlanner::Step(int64_t ABudgetNs) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::nanoseconds(ABudgetNs);
  // Holds references to the members, so it is made anew for each call. The two vectors below are
  // scratch, reused from group to group to save allocations.
  const TDecider decide{FList, FOptions, FKeepPrefixes, FContent};
  const size_t total = NamesTotal();
  std::vector<char> kept;
  std::vector<TCopyReason> reasons;
  // The clock is read every few groups: a group costs microseconds.
  while (FNext < total) {
    // At most 64 groups go between two readings of the clock: 150 groups stop at 64, 128 and 150.
    // As the clock is read only after a run, even a budget of 0 moves the work forward.
    const size_t stop = std::min(total, FNext + 64);
    for (; FNext < stop; ++FNext) {
      if (FGroups)
        decide.Apply(FList, FGroups->Groups[FNext].Records, kept, reasons);
      else
        decide.Apply(FList, FList.CopiesOfListed(FNext), kept, reasons);
    }
    if (Clock::now() >= end) break;
  }
  // FNext keeps the place between calls, so the next Step goes on with the first group not
  // handled.
  return FNext >= total;
}

namespace {

// Why a group keeps every copy, from its copies' reasons (TPlanPreview's order).
TCopyReason LeftAloneBy(const std::vector<TCopyReason>& AReasons) {
  // The order decides which reason speaks for a group with several. What falls through has at most
  // one present copy, so a group whose copies are all gone is counted under rsLastCopy too.
  for (TCopyReason why : {rsOwnContents, rsNotCompared, rsUnreadable, rsSameFile, rsNoKeptCopy, rsKeepFolder})
    if (std::find(AReasons.begin(), AReasons.end(), why) != AReasons.end()) return why;
  return rsLastCopy;
}

}  // namespace

TKeepPreview::TKeepPreview(const TFileList& AList, const TGroupSet& AGroups, TKeepOptions AOptions,
                           const TRecordContent* AContent)
    : FList(AList), FGroups(AGroups), FOptions(std::move(AOptions)), FContent(AContent) {
  FKeepPrefixes = PrefixesOf(FOptions.KeepUnder);
}

bool TKeepPreview::Step(int64_t ABudgetNs) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::nanoseconds(ABudgetNs);
  const TDecider decide{FList, FOptions, FKeepPrefixes, FContent};
  std::vector<char> kept;
  std::vector<TCopyReason> reasons;
  const size_t total = FGroups.Groups.size();
  // FResult.Groups is both the count reported and the place to go on from, so it moves only after
  // a group is fully counted.
  while (FResult.Groups < total) {
    const size_t stop = std::min(total, FResult.Groups + 64);
    for (; FResult.Groups < stop; ++FResult.Groups) {
      const std::vector<size_t>& copies = FGroups.Groups[FResult.Groups].Records;
      decide.Verdicts(copies, kept, reasons);
      size_t marked = 0;
      for (size_t k = 0; k < copies.size(); ++k) {
        // Every copy is counted under its reason, gone ones included, so the entries of CopiesBy
        // add up to all copies of the groups planned so far.
        ++FResult.CopiesBy[static_cast<size_t>(reasons[k])];
        if (reasons[k] != rsRuleMarked) continue;
        ++marked;
        // Sizes are added per path: two marked hard links of one 10-byte file add 20 here, whereas
        // GroupTotalsOf can count such a file once.
        FResult.Bytes += FList.FileSize(copies[k]);
      }
      FResult.Marked += marked;
      if (marked)
        ++FResult.GroupsMarked;
      else
        ++FResult.GroupsLeftBy[static_cast<size_t>(LeftAloneBy(reasons))];
    }
    if (Clock::now() >= end) break;
  }
  return Done();
}

TPlanPreview PreviewKeepRule(const TFileList& AList, const TGroupSet& AGroups, const TKeepOptions& AOptions,
                             const TRecordContent* AContent) {
  TKeepPreview preview(AList, AGroups, AOptions, AContent);
  // Half of INT64_MAX nanoseconds is about 146 years, so one call does all the groups. The full
  // maximum would overflow when Step adds it to the clock's reading.
  while (!preview.Step(INT64_MAX / 2)) {
  }
  return preview.Result();
}

void ApplyKeepRule(TFileList& AList, const TGroupSet& AGroups, const TKeepOptions& AOptions,
                   const TRecordContent* AContent) {
  TKeepPlanner planner(AList, AGroups, AOptions, AContent);
  while (!planner.Step(INT64_MAX / 2)) {
  }
}

void ApplyKeepRule(TFileList& AList, const TKeepOptions& AOptions, const TRecordContent* AContent) {
  TKeepPlanner planner(AList, AOptions, AContent);
  while (!planner.Step(INT64_MAX / 2)) {
  }
}

void ApplyKeepRuleToName(TFileList& AList, std::string_view AKey, const TKeepOptions& AOptions,
                         const TRecordContent* AContent) {
  // Kept in a local of its own because TDecider holds only a reference to it.
  const std::vector<std::string> prefixes = PrefixesOf(AOptions.KeepUnder);
  const TDecider decide{AList, AOptions, prefixes, AContent};
  std::vector<char> kept;
  std::vector<TCopyReason> reasons;
  decide.Apply(AList, AList.CopiesOf(AKey), kept, reasons);
}

std::vector<char> KeptCopies(const TFileList& AList, const std::vector<size_t>& ACopies,
                             const TKeepOptions& AOptions) {
  const std::vector<std::string> prefixes = PrefixesOf(AOptions.KeepUnder);
  // No content marks are needed, since Kept reads neither them nor SameContent. A copy that is not
  // kept here may therefore still be spared by the full verdict.
  const TDecider decide{AList, AOptions, prefixes, nullptr};
  std::vector<char> kept;
  decide.Kept(ACopies, kept);
  return kept;
}

// ---------------------------------------------------------------------------------------

namespace {

// The guard of a hand mark, over the copies of ARecord's group as AGroupOf gives them (asked
// only when marking an unmarked present copy). AUnit: what the groups are called, "name" or
// "group" (by contents).
template <typename TGroupOf>
TMarkResult GuardedMark(TFileList& AList, size_t ARecord, bool AMarked, const TGroupOf& AGroupOf,
                        std::string_view AUnit = "name") {
  TMarkResult r;
  if (ARecord >= AList.Count()) {
    r.Reason = "There is no such copy.";
    return r;
  }
  // Unmarking comes before the other refusals, so it works on replaced and gone copies too.
  if (!AMarked) {
    // Only a copy that is marked gets the new reason; unmarking one that was kept by a rule leaves
    // its "kept as..." text alone. The test must come before SetMarked clears the mark.
    if (AList.IsMarked(ARecord)) AList.SetReason(ARecord, static_cast<uint8_t>(rsHandUnmarked));
    AList.SetMarked(ARecord, false);
    r.Done = true;
    return r;
  }
  const std::string path = DisplayPath(AList.FullPath(ARecord));
  // Tested before IsGone, so a copy that is both gets the message about the new file and the
  // advice to search again.
  if (AList.IsReplaced(ARecord) && AMarked) {
    r.Reason = std::string(ReplacedReason) + "\n\n" + path;
    return r;
  }
  if (AList.IsGone(ARecord)) {
    r.Reason = "This copy is gone already, so there is nothing to remove.\n\n" + path;
    return r;
  }
  // A copy already marked takes nothing more from the group, so it passes without the guard, and
  // its reason then becomes rsHandMarked even if a rule had marked it.
  if (!AList.IsMarked(ARecord)) {
    size_t unmarked = 0;
    // A null group leaves the count at 0 and so refuses the mark. Another path of the same file
    // does not count as a survivor: if records 1 and 2 are one file and record 3 is marked,
    // marking 1 is refused.
    if (const std::vector<size_t>* group = AGroupOf())
      for (size_t i : *group)
        if (i != ARecord && !AList.IsGone(i) && !AList.IsMarked(i) && !SameFile(AList, i, ARecord))
          ++unmarked;
    if (unmarked == 0) {
      const std::string unit(AUnit);
      r.Reason = "This is the last copy of its " + unit +
                 " that is not marked for removal (the others are marked, gone, or this very file under "
                 "another path), so it cannot be marked: at least one copy of every " +
                 unit + " is always kept.\n\n" + path;
      return r;
    }
  }
  // The reason is stored only when the list took the mark, so the two stay in step.
  r.Done = AList.SetMarked(ARecord, true);
  if (r.Done) AList.SetReason(ARecord, static_cast<uint8_t>(rsHandMarked));
  return r;
}

}  // namespace

TMarkResult MarkByHand(TFileList& AList, const TCopyGroup& AGroup, size_t ARecord, bool AMarked) {
  return GuardedMark(AList, ARecord, AMarked, [&] { return &AGroup.Records; });
}

TMarkResult MarkByHand(TFileList& AList, size_t ARecord, bool AMarked) {
  // Declared outside the lambda because GuardedMark reads it through the returned pointer after
  // the lambda has ended. It is filled only when the guard asks, by which time ARecord is known to
  // be in range.
  std::vector<size_t> copies;
  return GuardedMark(AList, ARecord, AMarked, [&] {
    copies = AList.CopiesOf(AList.Key(ARecord));
    return &copies;
  });
}

std::vector<TMarkResult> MarkManyByHand(TFileList& AList, const std::vector<size_t>& ARecords, bool AMarked) {
  std::vector<TMarkResult> r;
  r.reserve(ARecords.size());
  // Each mark takes effect before the next is tested. With two unmarked copies of one name
  // selected, the first is marked and the second is refused as the last one.
  for (size_t i : ARecords) r.push_back(MarkByHand(AList, i, AMarked));
  return r;
}

std::vector<TMarkResult> MarkManyByHand(TFileList& AList, const TGroupSet& AGroups,
                                        const std::vector<size_t>& ARecords, bool AMarked) {
  std::vector<TMarkResult> r;
  r.reserve(ARecords.size());
  for (size_t i : ARecords) {
    // SIZE_MAX stands for "no group" and fails the bounds test below, which gives GuardedMark a
    // null group: marking is refused, unmarking still works.
    const size_t g = i < AGroups.GroupOfRecord.size() ? AGroups.GroupOfRecord[i] : SIZE_MAX;
    r.push_back(GuardedMark(
        AList, i, AMarked,
        [&]() -> const std::vector<size_t>* {
          return g < AGroups.Groups.size() ? &AGroups.Groups[g].Records : nullptr;
        },
        AGroups.Match == mtContent ? "group" : "name"));
  }
  return r;
}

// ---------------------------------------------------------------------------------------

namespace {

TNameTotals TotalsOf(const TFileList& AList, const std::vector<size_t>& ACopies) {
  TNameTotals t;
  t.Copies = ACopies.size();
  for (size_t i : ACopies) {
    // A gone copy counts in Copies alone, so Copies minus Present is the number gone.
    if (AList.IsGone(i)) continue;
    ++t.Present;
    if (!AList.IsMarked(i)) continue;
    ++t.Marked;
    t.BytesToFree += AList.FileSize(i);
  }
  return t;
}

}  // namespace

TNameTotals NameTotalsOf(const TFileList& AList, std::string_view AKey) {
  return TotalsOf(AList, AList.CopiesOf(AKey));
}

std::vector<TNameTotals> AllNameTotals(const TFileList& AList) {
  std::vector<TNameTotals> r;
  r.reserve(AList.ListedCount());
  for (size_t i = 0; i < AList.ListedCount(); ++i) r.push_back(TotalsOf(AList, AList.CopiesOfListed(i)));
  return r;
}

TNameTotals GroupTotalsOf(const TFileList& AList, const TCopyGroup& AGroup) {
  TNameTotals t = TotalsOf(AList, AGroup.Records);
  // Without FileOf there is no telling which paths share a file, so the plain sum of the marked
  // sizes stands.
  if (AGroup.FileOf.empty()) return t;
  // Hard links: a file's bytes are freed once, and only when every path of it goes.
  std::vector<char> whole(AGroup.Records.size(), 1);
  // Any unmarked path clears the flag of its file's lead. A 10-byte file with two paths gives 10
  // when both are marked and 0 when only one is, while Marked still counts paths.
  for (size_t e = 0; e < AGroup.Records.size(); ++e)
    if (!AList.IsMarked(AGroup.Records[e])) whole[AGroup.LeadOf(e)] = 0;
  t.BytesToFree = 0;
  for (size_t e = 0; e < AGroup.Records.size(); ++e)
    if (AGroup.Leads(e) && whole[e]) t.BytesToFree += AList.FileSize(AGroup.Records[e]);
  return t;
}

std::vector<TNameTotals> GroupTotals(const TFileList& AList, const TGroupSet& AGroups) {
  std::vector<TNameTotals> r;
  r.reserve(AGroups.Groups.size());
  for (const TCopyGroup& g : AGroups.Groups) r.push_back(GroupTotalsOf(AList, g));
  return r;
}

// ---------------------------------------------------------------------------------------

TUnkeptContents MarkedWithoutKeptTwin(const TFileList& AList, const TGroupSet& AGroups,
                                      const TRecordContent& AContent) {
  // Null for anything without a letter: pending, unreadable or outside AContent. Two unknown
  // contents are thus never taken as equal.
  auto letter = [&](size_t AIndex) -> const TContentMark* {
    if (AIndex >= AContent.size() || AContent[AIndex].State != TContentState::csLetter) return nullptr;
    return &AContent[AIndex];
  };
  TUnkeptContents r;
  for (const TCopyGroup& g : AGroups.Groups) {
    for (size_t m : g.Records) {
      if (AList.IsGone(m) || !AList.IsMarked(m)) continue;
      const TContentMark* mine = letter(m);
      const bool held = std::any_of(g.Records.begin(), g.Records.end(), [&](size_t k) {
        // Only a copy that will remain can hold the contents, so two marked twins do not vouch for
        // each other.
        if (k == m || AList.IsGone(k) || AList.IsMarked(k)) return false;
        // Decided by identity before any letter is looked at, so it holds even when neither path
        // was compared.
        if (SameFile(AList, k, m)) return true;
        const TContentMark* theirs = letter(k);
        return mine && theirs && theirs->Letter == mine->Letter;
      });
      if (held) continue;
      ++r.Copies;
      r.Bytes += AList.FileSize(m);
    }
  }
  return r;
}

TGroupSet GroupsOfMarked(const TFileList& AList) {
  // The marked records' keys, each once (a name not listed gives no group).
  std::vector<std::string> keys;
  for (size_t i = 0; i < AList.Count(); ++i)
    if (AList.IsMarked(i)) keys.push_back(AList.Key(i));
  // std::unique drops only neighbours that are equal, so the keys must be sorted first; the sort
  // also sets the order in which they are passed on.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return GroupByName(AList, keys);
}

TGroupSet GroupsNotCompared(const TFileList& AList, const TGroupSet& AGroups,
                            const TRecordContent& AContent) {
  TGroupSet r;
  r.Match = AGroups.Match;
  for (const TCopyGroup& g : AGroups.Groups) {
    // A record beyond AContent counts as pending, but an unreadable one does not, since its
    // reading was tried. One such copy brings in the whole group, because letters mean something
    // only among copies compared together.
    const bool pending = std::any_of(g.Records.begin(), g.Records.end(), [&](size_t i) {
      return !AList.IsGone(i) && (i >= AContent.size() || AContent[i].State == TContentState::csPending);
    });
    if (pending) r.Groups.push_back(g);
  }
  return r;
}

void MergeContent(TRecordContent& AInto, const TRecordContent& AFrom) {
  // Only ever grown, since shrinking would drop marks already known for later records.
  if (AInto.size() < AFrom.size()) AInto.resize(AFrom.size());
  // A pending entry brings no news, so it must not wipe out an earlier result: a comparison of
  // other names leaves the letters of this one in place.
  for (size_t i = 0; i < AFrom.size(); ++i)
    if (AFrom[i].State != TContentState::csPending) AInto[i] = AFrom[i];
}
