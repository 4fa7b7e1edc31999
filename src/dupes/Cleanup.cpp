#include "dupes/Cleanup.h"

#include <chrono>

#include "dupes/Pipeline.h"
#include "rtl/SysUtils.h"

namespace {

constexpr std::string_view RuleNames[] = {"",         "newest", "oldest",       "largest",
                                          "smallest", "first",  "shortest-path"};

// A folder as a prefix of the folder part of a path (which ends with '/'): the folder's text
// without trailing slashes, plus one '/'. "/" becomes "/", which every absolute path has.
std::string FolderPrefix(std::string_view AFolder) {
  while (!AFolder.empty() && AFolder.back() == '/') AFolder.remove_suffix(1);
  return std::string(AFolder) + "/";
}

// Whether two records are one file (device and inode).
bool SameFile(const TFileList& AList, size_t A, size_t B) {
  const TFileIdentity a = AList.Identity(A), b = AList.Identity(B);
  return a.Ino == b.Ino && a.Dev == b.Dev;
}

// The order of two copies under a rule: negative when A is the better one to keep.
int Compare(const TFileList& AList, TKeepRule ARule, size_t A, size_t B) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (ARule) {
    case krNone:
      return 0;
    case krNewest:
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

  const TContentMark* MarkOf(size_t AIndex) const {
    return Content && AIndex < Content->size() ? &(*Content)[AIndex] : nullptr;
  }

  // Which copies are kept (true) among ACopies; gone copies are never kept.
  void Kept(const std::vector<size_t>& ACopies, std::vector<char>& AKept) const {
    AKept.assign(ACopies.size(), 0);
    size_t best = ACopies.size();
    for (size_t k = 0; k < ACopies.size(); ++k) {
      if (List.IsGone(ACopies[k])) continue;
      if (InKeptFolder(ACopies[k])) AKept[k] = 1;
      if (Options.Rule != krNone && (best == ACopies.size() || Better(ACopies[k], ACopies[best]))) best = k;
    }
    if (best < ACopies.size()) AKept[best] = 1;
  }

  // Whether copy AIndex (present, not kept) may be marked given the kept ones. Never when it
  // is a kept copy's very file (a hard link, or the same folder mounted twice): removing it
  // would free nothing, or take the kept copy with it.
  bool Removable(size_t AIndex, const std::vector<size_t>& ACopies, const std::vector<char>& AKept) const {
    for (size_t k = 0; k < ACopies.size(); ++k)
      if (AKept[k] && SameFile(List, ACopies[k], AIndex)) return false;
    if (!Options.SameContent) return true;
    const TContentMark* mine = MarkOf(AIndex);
    if (!mine || mine->State != TContentState::csLetter) return false;
    for (size_t k = 0; k < ACopies.size(); ++k) {
      if (!AKept[k]) continue;
      const TContentMark* theirs = MarkOf(ACopies[k]);
      if (theirs && theirs->State == TContentState::csLetter && theirs->Letter == mine->Letter) return true;
    }
    return false;
  }

  // Replaces the marks of the copies of one name by the rule's.
  void Apply(TFileList& AList, const std::vector<size_t>& ACopies, std::vector<char>& AKept) const {
    Kept(ACopies, AKept);
    bool anyKept = false;
    for (char k : AKept) anyKept = anyKept || k;
    for (size_t k = 0; k < ACopies.size(); ++k) {
      const size_t i = ACopies[k];
      const bool mark = anyKept && !AKept[k] && !AList.IsGone(i) && Removable(i, ACopies, AKept);
      AList.SetMarked(i, mark);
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
  for (size_t i = 1; i < std::size(RuleNames); ++i) {
    if (RuleNames[i] == AName) {
      ARule = static_cast<TKeepRule>(i);
      return true;
    }
  }
  return false;
}

bool PathIsUnder(std::string_view APath, std::string_view AFolder) {
  const std::string prefix = FolderPrefix(AFolder);
  return APath.starts_with(prefix) || APath == std::string_view(prefix).substr(0, prefix.size() - 1);
}

TRecordContent ContentByRecord(const TFileList& AList, const std::vector<std::string>& AKeys,
                               const std::atomic<bool>& ACancel, TContentOptions AOptions) {
  const TGroupSet groups = AKeys.empty() ? GroupByName(AList) : GroupByName(AList, AKeys);
  return CompareContents(AList, groups, ACancel, std::move(AOptions));
}

// ---------------------------------------------------------------------------------------

TKeepPlanner::TKeepPlanner(TFileList& AList, const TGroupSet& AGroups, TKeepOptions AOptions,
                           const TRecordContent* AContent)
    : TKeepPlanner(AList, std::move(AOptions), AContent) {
  FGroups = &AGroups;
}

TKeepPlanner::TKeepPlanner(TFileList& AList, TKeepOptions AOptions, const TRecordContent* AContent)
    : FList(AList), FOptions(std::move(AOptions)), FContent(AContent) {
  FKeepPrefixes = PrefixesOf(FOptions.KeepUnder);
}

TKeepPlanner::~TKeepPlanner() = default;

size_t TKeepPlanner::NamesTotal() const { return FGroups ? FGroups->Groups.size() : FList.ListedCount(); }

bool TKeepPlanner::Step(int64_t ABudgetNs) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::nanoseconds(ABudgetNs);
  const TDecider decide{FList, FOptions, FKeepPrefixes, FContent};
  const size_t total = NamesTotal();
  std::vector<char> kept;
  // The clock is read every few groups: a group costs microseconds.
  while (FNext < total) {
    const size_t stop = std::min(total, FNext + 64);
    for (; FNext < stop; ++FNext) {
      if (FGroups)
        decide.Apply(FList, FGroups->Groups[FNext].Records, kept);
      else
        decide.Apply(FList, FList.CopiesOfListed(FNext), kept);
    }
    if (Clock::now() >= end) break;
  }
  return FNext >= total;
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
  const std::vector<std::string> prefixes = PrefixesOf(AOptions.KeepUnder);
  const TDecider decide{AList, AOptions, prefixes, AContent};
  std::vector<char> kept;
  decide.Apply(AList, AList.CopiesOf(AKey), kept);
}

std::vector<char> KeptCopies(const TFileList& AList, const std::vector<size_t>& ACopies,
                             const TKeepOptions& AOptions) {
  const std::vector<std::string> prefixes = PrefixesOf(AOptions.KeepUnder);
  const TDecider decide{AList, AOptions, prefixes, nullptr};
  std::vector<char> kept;
  decide.Kept(ACopies, kept);
  return kept;
}

// ---------------------------------------------------------------------------------------

namespace {

// The guard of a hand mark, over the copies of ARecord's group as AGroupOf gives them (asked
// only when marking an unmarked present copy).
template <typename TGroupOf>
TMarkResult GuardedMark(TFileList& AList, size_t ARecord, bool AMarked, const TGroupOf& AGroupOf) {
  TMarkResult r;
  if (ARecord >= AList.Count()) {
    r.Reason = "There is no such copy.";
    return r;
  }
  if (!AMarked) {
    AList.SetMarked(ARecord, false);
    r.Done = true;
    return r;
  }
  const std::string path = DisplayPath(AList.FullPath(ARecord));
  if (AList.IsGone(ARecord)) {
    r.Reason = "This copy is gone already, so there is nothing to remove.\n\n" + path;
    return r;
  }
  if (!AList.IsMarked(ARecord)) {
    size_t unmarked = 0;
    if (const std::vector<size_t>* group = AGroupOf())
      for (size_t i : *group)
        if (i != ARecord && !AList.IsGone(i) && !AList.IsMarked(i) && !SameFile(AList, i, ARecord))
          ++unmarked;
    if (unmarked == 0) {
      r.Reason =
          "This is the last copy of its name that is not marked for removal (the others are marked, gone, or "
          "this very file under another path), so it cannot be marked: at least one copy of every name is "
          "always kept.\n\n" +
          path;
      return r;
    }
  }
  r.Done = AList.SetMarked(ARecord, true);
  return r;
}

}  // namespace

TMarkResult MarkByHand(TFileList& AList, const TCopyGroup& AGroup, size_t ARecord, bool AMarked) {
  return GuardedMark(AList, ARecord, AMarked, [&] { return &AGroup.Records; });
}

TMarkResult MarkByHand(TFileList& AList, size_t ARecord, bool AMarked) {
  std::vector<size_t> copies;
  return GuardedMark(AList, ARecord, AMarked, [&] {
    copies = AList.CopiesOf(AList.Key(ARecord));
    return &copies;
  });
}

std::vector<TMarkResult> MarkManyByHand(TFileList& AList, const std::vector<size_t>& ARecords, bool AMarked) {
  std::vector<TMarkResult> r;
  r.reserve(ARecords.size());
  for (size_t i : ARecords) r.push_back(MarkByHand(AList, i, AMarked));
  return r;
}

std::vector<TMarkResult> MarkManyByHand(TFileList& AList, const TGroupSet& AGroups,
                                        const std::vector<size_t>& ARecords, bool AMarked) {
  std::vector<TMarkResult> r;
  r.reserve(ARecords.size());
  for (size_t i : ARecords) {
    const size_t g = i < AGroups.GroupOfRecord.size() ? AGroups.GroupOfRecord[i] : SIZE_MAX;
    r.push_back(GuardedMark(AList, i, AMarked, [&]() -> const std::vector<size_t>* {
      return g < AGroups.Groups.size() ? &AGroups.Groups[g].Records : nullptr;
    }));
  }
  return r;
}

// ---------------------------------------------------------------------------------------

namespace {

TNameTotals TotalsOf(const TFileList& AList, const std::vector<size_t>& ACopies) {
  TNameTotals t;
  t.Copies = ACopies.size();
  for (size_t i : ACopies) {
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
  if (AGroup.FileOf.empty()) return t;
  // Hard links: a file's bytes are freed once, and only when every path of it goes.
  std::vector<char> whole(AGroup.Records.size(), 1);
  for (size_t e = 0; e < AGroup.Records.size(); ++e)
    if (!AList.IsMarked(AGroup.Records[e])) whole[AGroup.FileOf[e]] = 0;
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
