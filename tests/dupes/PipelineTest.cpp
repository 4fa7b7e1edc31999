// The steps after the walk over groups: grouping by name, the contents by record, and the
// plan and its guard over any group set (as a grouping by contents will give one).
#include <gtest/gtest.h>

#include <atomic>

#include "TempTree.h"
#include "WalkView.h"
#include "dupes/Cleanup.h"
#include "dupes/Pipeline.h"

namespace {

// The records of every group, "|" between groups: "4,2|3,1,0".
std::string Shape(const TGroupSet& AGroups) {
  std::string s;
  for (const TCopyGroup& g : AGroups.Groups) {
    if (!s.empty()) s += '|';
    for (size_t k = 0; k < g.Records.size(); ++k) s += (k ? "," : "") + std::to_string(g.Records[k]);
  }
  return s;
}

// The marks of every record as text: "x" marked, "-" not.
std::string Marks(const TFileList& AList) {
  std::string s;
  for (size_t i = 0; i < AList.Count(); ++i) s += AList.IsMarked(i) ? 'x' : '-';
  return s;
}

// A list of files recorded as a search records them (no files needed), each its own inode.
void Record(TFileList& AList, const std::vector<std::string>& APaths) {
  uint64_t ino = 100;
  for (const std::string& p : APaths) {
    AList.Add(p, 0, 1, false, false, {1, ino, 1, static_cast<int64_t>(ino)});
    ++ino;
  }
}

// Two groups across names, as a grouping by contents may make them: {0, 2} and {1, 3}.
TGroupSet AcrossNames(const TFileList& AList) {
  TGroupSet set;
  set.Match = mtContent;
  set.Groups.resize(2);
  set.Groups[0].Records = {0, 2};
  set.Groups[1].Records = {1, 3};
  set.IndexRecords(AList.Count());
  return set;
}

}  // namespace

TEST(GroupByName, GivesTheListedNamesInTheListsOrderWithTheCopyRecordedLastFirst) {
  TFileList l;
  Record(l, {"/r/1/b.zip", "/r/2/B.ZIP", "/r/1/a.zip", "/r/3/b.zip", "/r/2/a.zip", "/r/1/single"});
  ASSERT_EQ(l.Listed(), (std::vector<std::string_view>{"B.ZIP", "A.ZIP"}));
  const TGroupSet groups = GroupByName(l);
  EXPECT_EQ(groups.Match, mtName);
  EXPECT_EQ(Shape(groups), "4,2|3,1,0");
  EXPECT_EQ(groups.Groups[0].Listed, 1u);
  EXPECT_EQ(groups.Groups[1].Listed, 0u);
  EXPECT_TRUE(groups.Groups[0].Leads(1));
  // Some names only, in the order asked for; a name not listed gives no group.
  EXPECT_EQ(Shape(GroupByName(l, {"B.ZIP", "SINGLE", "A.ZIP"})), "3,1,0|4,2");
}

TEST(CompareContents, GivesEachRecordItsMarkWithLettersInTheGroupsOrder) {
  TTempTree t;
  t.Add({{"a/"}, {"b/"}, {"c/"}});
  WriteText(t / "a/f.bin", "same");
  WriteText(t / "b/f.bin", "same");
  WriteText(t / "c/f.bin", "diff");
  WriteText(t / "a/g.bin", "same");
  TFileList l;
  l.SetRoot(RootOf(t.Root()));
  for (const char* p : {"a/f.bin", "b/f.bin", "c/f.bin", "a/g.bin"}) {
    const TFileIdentity id = IdentityOf(t / p);
    l.Add(t / p, 0, static_cast<uint64_t>(id.Size), false, false, id);
  }
  std::atomic<bool> cancel{false};
  const TRecordContent content = CompareContents(l, GroupByName(l), cancel);
  ASSERT_EQ(content.size(), l.Count());
  // The group shows c/f.bin first: it gets "A", the two copies that agree "B"; g.bin is in no
  // group and stays unknown.
  EXPECT_EQ(ContentText(content[2]), "A");
  EXPECT_EQ(ContentText(content[1]), "B");
  EXPECT_EQ(ContentText(content[0]), "B");
  EXPECT_EQ(content[3].State, TContentState::csPending);
  // Stopped before it starts: everything stays unknown.
  cancel = true;
  for (const TContentMark& m : CompareContents(l, GroupByName(l), cancel))
    EXPECT_EQ(m.State, TContentState::csPending);
}

TEST(PlanOverGroups, TheGroupsByNameGiveTheMarksTheListedNamesGive) {
  TFileList byName, byGroups;
  for (TFileList* l : {&byName, &byGroups})
    for (int n = 0; n < 300; ++n)
      for (int c = 0; c < 3; ++c)
        l->Add("/r/" + std::to_string(c) + "/n" + std::to_string(n), 0, 10 + c, false, false,
               {1, static_cast<uint64_t>(n * 3 + c + 1), 10 + c, (n * 7 + c * 13) % 5});
  TKeepOptions o;
  o.Rule = krNewest;
  o.TieBreak = krLargest;
  ApplyKeepRule(byName, o);
  const TGroupSet groups = GroupByName(byGroups);
  TKeepPlanner planner(byGroups, groups, o);
  while (!planner.Step(1)) {
  }
  EXPECT_EQ(planner.NamesDone(), 300u);
  EXPECT_EQ(Marks(byGroups), Marks(byName));
}

TEST(PlanOverGroups, EachGroupKeepsOneCopyWhateverItsNames) {
  TFileList l;
  Record(l, {"/r/a/f", "/r/b/f", "/r/a/g", "/r/b/g"});
  const TGroupSet set = AcrossNames(l);
  TKeepOptions o;
  o.Rule = krFirst;
  ApplyKeepRule(l, set, o);
  EXPECT_EQ(Marks(l), "--xx");  // by name it would be "-x-x"
  const std::vector<TNameTotals> totals = GroupTotals(l, set);
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].Marked, 1u);
  EXPECT_EQ(totals[0].BytesToFree, 1u);
  EXPECT_EQ(totals[1].Present, 2u);
}

TEST(PlanOverGroups, AHardLinkedFileFreesItsBytesOnceAndOnlyWhenAllItsPathsAreMarked) {
  TFileList l;
  Record(l, {"/r/a/f", "/r/b/f", "/r/c/f"});
  // Entries 1 and 2 are the paths of one file; entry 0 is a copy of its own.
  TGroupSet set;
  set.Match = mtContent;
  set.Groups.resize(1);
  set.Groups[0].Records = {0, 1, 2};
  set.Groups[0].FileOf = {0, 1, 1};
  set.IndexRecords(l.Count());
  struct TCase {
    std::vector<size_t> Marked;
    uint64_t Bytes;
  };
  for (const TCase& c : std::vector<TCase>{{{1}, 0}, {{1, 2}, 1}, {{0}, 1}, {{0, 1}, 1}}) {
    l.ClearMarks();
    for (size_t r : c.Marked) l.SetMarked(r, true);
    EXPECT_EQ(GroupTotals(l, set)[0].BytesToFree, c.Bytes)
        << c.Marked.size() << " marked from " << c.Marked[0];
  }
}

TEST(GuardOverGroups, AHandMarkCannotMarkAGroupsLastPresentCopy) {
  TFileList l;
  Record(l, {"/r/a/f", "/r/b/f", "/r/a/g", "/r/b/g", "/r/c/h"});
  const TGroupSet set = AcrossNames(l);
  // By name f's other copy (1) would still be there; in its group 0 and 2 are all there is.
  const std::vector<TMarkResult> r = MarkManyByHand(l, set, {2, 0, 4}, true);
  EXPECT_TRUE(r[0].Done);
  EXPECT_FALSE(r[1].Done);
  EXPECT_NE(r[1].Reason.find("/r/a/f"), std::string::npos) << r[1].Reason;
  EXPECT_FALSE(r[2].Done);  // in no group: nothing says another copy stays
  EXPECT_EQ(Marks(l), "--x--");
  EXPECT_TRUE(MarkByHand(l, set.Groups[1], 1, true).Done);
  EXPECT_FALSE(MarkByHand(l, set.Groups[1], 3, true).Done);
  // Unmarking is never refused.
  EXPECT_TRUE(MarkManyByHand(l, set, {2, 4}, false)[1].Done);
  EXPECT_EQ(Marks(l), "-x---");
}

TEST(GuardOverGroups, TwoPathsOfOneFileInAGroupAreOneCopy) {
  // A group by contents lists a file's second path after its first (FileOf): marking the
  // first would leave the group with no other file.
  TFileList l;
  for (const char* p : {"/r/a/f", "/r/b/g"}) l.Add(p, 0, 1, false, false, {1, 7, 1, 5});
  TCopyGroup g;
  g.Records = {0, 1};
  g.FileOf = {0, 0};
  EXPECT_FALSE(g.Leads(1));
  EXPECT_FALSE(MarkByHand(l, g, 0, true).Done);
  EXPECT_FALSE(MarkByHand(l, g, 1, true).Done);
}
