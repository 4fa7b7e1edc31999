// Choosing copies to remove: each keep rule and its tie-break, keep folders, same contents
// only, and the guard that always leaves one copy of a name unmarked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "TempTree.h"
#include "WalkView.h"
#include "dupes/Cleanup.h"
#include "dupes/Pipeline.h"

namespace {

struct TCopy {
  std::string Path;
  uint64_t Size;
  int64_t Mtime;  // seconds
};

// A list of one name's copies as a search records them (no files needed).
void Record(TFileList& AList, const std::vector<TCopy>& ACopies) {
  uint64_t ino = 100;
  for (const TCopy& c : ACopies)
    AList.Add(c.Path, 0, c.Size, false, false,
              {1, ino++, static_cast<int64_t>(c.Size), c.Mtime * 1'000'000'000});
}

// The marks of every record as text: "x" marked, "-" not.
std::string Marks(const TFileList& AList) {
  std::string s;
  for (size_t i = 0; i < AList.Count(); ++i) s += AList.IsMarked(i) ? 'x' : '-';
  return s;
}

TKeepOptions Keep(TKeepRule ARule, TKeepRule ATie = krNone, std::vector<std::string> AUnder = {}) {
  TKeepOptions o;
  o.Rule = ARule;
  o.TieBreak = ATie;
  o.KeepUnder = std::move(AUnder);
  return o;
}

}  // namespace

TEST(KeepRules, EachRuleKeepsItsCopyAndMarksTheOthers) {
  // Copies of f.txt in walk order: size, mtime and path length all differ.
  const std::vector<TCopy> copies = {
      {"/r/deeper/folder/f.txt", 30, 200},  // first found, longest path
      {"/r/a/f.txt", 10, 300},              // newest, smallest, shortest path
      {"/r/bb/f.txt", 50, 100},             // oldest, largest
  };
  struct TCase {
    const char* Name;
    TKeepOptions Options;
    const char* Expected;
  };
  const TCase cases[] = {
      {"newest", Keep(krNewest), "x-x"},
      {"oldest", Keep(krOldest), "xx-"},
      {"largest", Keep(krLargest), "xx-"},
      {"smallest", Keep(krSmallest), "x-x"},
      {"first", Keep(krFirst), "-xx"},
      {"shortest-path", Keep(krShortestPath), "x-x"},
      {"keep folder alone: only its copies are kept", Keep(krNone, krNone, {"/r/bb"}), "xx-"},
      {"keep folder with a rule: both kept", Keep(krNewest, krNone, {"/r/deeper/"}), "--x"},
      {"keep folder by components, not by prefix", Keep(krNone, krNone, {"/r/b"}), "---"},
      {"keep folder at any depth", Keep(krOldest, krNone, {"/r/deeper"}), "-x-"},
      {"no rule, no folder: nothing", Keep(krNone), "---"},
  };
  for (const TCase& c : cases) {
    TFileList list;
    Record(list, copies);
    ApplyKeepRule(list, c.Options);
    EXPECT_EQ(Marks(list), c.Expected) << c.Name;
  }
}

TEST(KeepRules, ASecondRuleBreaksTiesAndTheFirstFoundBreaksTheRest) {
  const std::vector<TCopy> copies = {
      {"/r/long-folder/f.txt", 10, 500},
      {"/r/x/f.txt", 20, 500},
      {"/r/yy/f.txt", 20, 100},
  };
  struct TCase {
    const char* Name;
    TKeepOptions Options;
    const char* Expected;
  };
  const TCase cases[] = {
      {"newest tie, no tie-break: first found", Keep(krNewest), "-xx"},
      {"newest tie, shortest path", Keep(krNewest, krShortestPath), "x-x"},
      {"newest tie, largest", Keep(krNewest, krLargest), "x-x"},
      {"largest tie, newest", Keep(krLargest, krNewest), "x-x"},
      {"largest tie, oldest", Keep(krLargest, krOldest), "xx-"},
      {"largest tie, no tie-break: first found", Keep(krLargest), "x-x"},
  };
  for (const TCase& c : cases) {
    TFileList list;
    Record(list, copies);
    ApplyKeepRule(list, c.Options);
    EXPECT_EQ(Marks(list), c.Expected) << c.Name;
  }
}

TEST(KeepRules, GoneCopiesAreNeitherKeptNorMarked) {
  TFileList list;
  Record(list, {{"/r/a/f", 1, 300}, {"/r/b/f", 1, 200}, {"/r/c/f", 1, 100}});
  list.MarkGone(0);  // the newest is gone: the rule keeps the newest present one
  ApplyKeepRule(list, Keep(krNewest));
  EXPECT_EQ(Marks(list), "--x");
  EXPECT_FALSE(list.SetMarked(0, true));
}

TEST(KeepRules, ARuleAppliedInSlicesGivesTheSameMarksAsAtOnce) {
  TFileList once, sliced;
  for (TFileList* l : {&once, &sliced})
    for (int n = 0; n < 500; ++n)
      for (int c = 0; c < 3; ++c)
        l->Add("/r/" + std::to_string(c) + "/n" + std::to_string(n), 0, 10 + c, false, false,
               {1, static_cast<uint64_t>(n * 3 + c + 1), 10 + c, (n * 7 + c * 13) % 5});
  ApplyKeepRule(once, Keep(krNewest, krLargest));
  TKeepPlanner planner(sliced, Keep(krNewest, krLargest));
  size_t steps = 1;
  while (!planner.Step(1)) ++steps;  // a budget of one nanosecond: a few names per step
  EXPECT_GT(steps, 3u);
  EXPECT_EQ(planner.NamesDone(), 500u);
  EXPECT_EQ(Marks(sliced), Marks(once));
  EXPECT_EQ(once.MarkedCount(), 1000u);
}

TEST(KeepRules, ApplyingToOneNameLeavesTheOthersMarksAlone) {
  TFileList list;
  Record(list, {{"/r/a/f", 1, 300}, {"/r/b/f", 1, 200}});
  Record(list, {{"/r/a/g", 1, 300}, {"/r/b/g", 1, 200}});
  list.SetMarked(2, true);
  ApplyKeepRuleToName(list, "F", Keep(krOldest));
  EXPECT_EQ(Marks(list), "x-x-");
}

// ---------------------------------------------------------------------------------------

namespace {

void Write(const std::string& APath, const std::string& ABytes) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary | std::ios::trunc) << ABytes;
}

void SetMtime(const std::string& APath, int64_t ASec) {
  const timespec t[2] = {{ASec, 0}, {ASec, 0}};
  utimensat(AT_FDCWD, APath.c_str(), t, 0);
}

// Records the files APaths (below ATree) as a search would.
void RecordFiles(TFileList& AList, const TTempTree& ATree, const std::vector<std::string>& APaths) {
  AList.SetRoot(RootOf(ATree.Root()));
  for (const std::string& p : APaths) {
    const TFileIdentity id = IdentityOf(ATree / p);
    AList.Add(ATree / p, 0, static_cast<uint64_t>(id.Size), false, false, id);
  }
}

}  // namespace

TEST(KeepRules, SameContentOnlyMarksCopiesAKeptCopyHoldsAndNeverUnreadableOnes) {
  TTempTree t;
  Write(t / "keep/f.bin", "same bytes");
  Write(t / "b/f.bin", "same bytes");
  Write(t / "c/f.bin", "other byte");  // same size, other bytes
  Write(t / "d/f.bin", "same bytes");  // swapped below: unreadable, "?"
  Write(t / "e/f.bin", "unique and longer");
  SetMtime(t / "keep/f.bin", 2000);
  for (const char* p : {"b/f.bin", "c/f.bin", "d/f.bin", "e/f.bin"}) SetMtime(t / p, 1000);
  TFileList list;
  RecordFiles(list, t, {"keep/f.bin", "b/f.bin", "c/f.bin", "d/f.bin", "e/f.bin"});
  std::filesystem::remove(t / "d/f.bin");
  Write(t / "d/f.bin", "same bytes");  // the same bytes, but not the file the search saw

  std::atomic<bool> cancel{false};
  const TRecordContent content = ContentByRecord(list, {}, cancel);
  EXPECT_EQ(ContentText(content[3]), "?");
  TKeepOptions o = Keep(krNewest);
  o.SameContent = true;
  ApplyKeepRule(list, o, &content);
  EXPECT_EQ(Marks(list), "-x---");

  // A rule without contents would have marked them all but the kept one.
  ApplyKeepRule(list, Keep(krNewest));
  EXPECT_EQ(Marks(list), "-xxxx");
  // Same contents asked for but no contents known: nothing.
  ApplyKeepRule(list, o, nullptr);
  EXPECT_EQ(Marks(list), "-----");
}

// Every copy gets the reason the rule gave it, kept beside its mark; the preview counts the
// same plan without touching a mark; and before a batch the marked copies whose contents no
// kept copy holds are counted.
TEST(KeepRules, EveryCopyHasItsReasonThePreviewCountsThePlanAndTheBatchCheckCountsUniqueContents) {
  TTempTree t;
  Write(t / "keep/f.bin", "same bytes");
  Write(t / "b/f.bin", "same bytes");
  Write(t / "c/f.bin", "other byte");
  Write(t / "d/f.bin", "same bytes");  // swapped below: unreadable
  Write(t / "e/f.bin", "unique and longer");
  Write(t / "keep/g.bin", "g");
  Write(t / "keep/sub/g.bin", "g");  // every copy of g.bin in the keep folder
  SetMtime(t / "keep/f.bin", 2000);
  for (const char* p : {"b/f.bin", "c/f.bin", "d/f.bin", "e/f.bin"}) SetMtime(t / p, 1000);
  TFileList list;
  RecordFiles(list, t,
              {"keep/f.bin", "b/f.bin", "c/f.bin", "d/f.bin", "e/f.bin", "keep/g.bin", "keep/sub/g.bin"});
  std::filesystem::remove(t / "d/f.bin");
  Write(t / "d/f.bin", "same bytes");
  std::atomic<bool> cancel{false};
  const TGroupSet groups = GroupByName(list);
  const TRecordContent content = CompareContents(list, groups, cancel);
  TKeepOptions o = Keep(krNewest, krNone, {t / "keep"});
  o.SameContent = true;

  // The preview first: nothing is marked by it.
  const TPlanPreview p = PreviewKeepRule(list, groups, o, &content);
  EXPECT_EQ(list.MarkedCount(), 0u);
  EXPECT_EQ(p.Groups, 2u);
  EXPECT_EQ(p.GroupsMarked, 1u);
  EXPECT_EQ(p.Marked, 1u);
  EXPECT_EQ(p.Bytes, 10u);
  EXPECT_EQ(p.CopiesBy[static_cast<size_t>(rsOwnContents)], 2u);     // c and e
  EXPECT_EQ(p.GroupsLeftBy[static_cast<size_t>(rsKeepFolder)], 1u);  // g.bin
  // In slices, the same figures.
  TKeepPreview sliced(list, groups, o, &content);
  while (!sliced.Step(0)) {
  }
  EXPECT_EQ(sliced.Result().Marked, p.Marked);
  EXPECT_EQ(sliced.Result().CopiesBy, p.CopiesBy);

  ApplyKeepRule(list, groups, o, &content);
  auto why = [&](size_t AIndex) { return std::string(ReasonText(ReasonOf(list, AIndex))); };
  EXPECT_EQ(why(0), "kept as the newest");
  EXPECT_EQ(why(1), "marked by the rule");
  EXPECT_EQ(why(2), "kept: no kept copy holds its contents");
  EXPECT_EQ(why(3), "kept: contents could not be read");
  EXPECT_EQ(why(4), "kept: no kept copy holds its contents");
  // g.bin: the rule's copy, and the other kept for its folder.
  EXPECT_EQ((std::set<std::string>{why(5), why(6)}),
            (std::set<std::string>{"kept as the newest", "kept in a keep folder"}));
  EXPECT_EQ(p.Marked, list.MarkedCount());
  // Hand marks say so; clearing the marks clears the reasons.
  EXPECT_TRUE(MarkByHand(list, groups.Groups[0], 2, true).Done);
  EXPECT_EQ(why(2), "marked by hand");
  EXPECT_TRUE(MarkByHand(list, groups.Groups[0], 1, false).Done);
  EXPECT_EQ(why(1), "unmarked by hand");
  list.MarkGone(4);
  EXPECT_EQ(why(4), "gone");
  list.MarkPresent(4);

  // Before a batch: c (marked by hand) holds bytes no kept copy holds; b, once marked again,
  // has its twin kept.
  EXPECT_TRUE(MarkByHand(list, groups.Groups[0], 1, true).Done);
  const TGroupSet marked = GroupsOfMarked(list);
  ASSERT_EQ(marked.Groups.size(), 1u);
  EXPECT_TRUE(GroupsNotCompared(list, marked, content).Groups.empty());
  EXPECT_EQ(GroupsNotCompared(list, marked, {}).Groups.size(), 1u);
  const TUnkeptContents lost = MarkedWithoutKeptTwin(list, marked, content);
  EXPECT_EQ(lost.Copies, 1u);
  EXPECT_EQ(lost.Bytes, 10u);
  // Without contents known every marked copy counts.
  EXPECT_EQ(MarkedWithoutKeptTwin(list, marked, {}).Copies, 2u);
  list.ClearMarks();
  EXPECT_EQ(why(1), "not marked (no rule applied)");
  EXPECT_FALSE(list.HasReasons());
}

// ---------------------------------------------------------------------------------------

TEST(Marks, CountAndSizeFollowEveryChangeAndANewSearchClearsThem) {
  TFileList list;
  Record(list, {{"/r/a/f", 100, 1}, {"/r/b/f", 20, 1}, {"/r/c/f", 3, 1}});
  list.SetMarked(0, true);
  list.SetMarked(2, true);
  list.SetMarked(2, true);  // twice counts once
  EXPECT_EQ(list.MarkedCount(), 2u);
  EXPECT_EQ(list.MarkedBytes(), 103u);
  list.MarkGone(0);  // a gone copy loses its mark
  EXPECT_FALSE(list.IsMarked(0));
  EXPECT_EQ(list.MarkedCount(), 1u);
  EXPECT_EQ(list.MarkedBytes(), 3u);
  const TNameTotals totals = NameTotalsOf(list, "F");
  EXPECT_EQ(totals.Copies, 3u);
  EXPECT_EQ(totals.Present, 2u);
  EXPECT_EQ(totals.Marked, 1u);
  EXPECT_EQ(totals.BytesToFree, 3u);
  list.Clear();
  EXPECT_EQ(list.MarkedCount(), 0u);
  EXPECT_EQ(list.MarkedBytes(), 0u);
  Record(list, {{"/r/a/f", 100, 1}, {"/r/b/f", 20, 1}, {"/r/c/f", 3, 1}});
  EXPECT_EQ(Marks(list), "---");
}

TEST(Guard, AHandMarkThatWouldMarkEveryPresentCopyIsRefusedWithAReason) {
  TFileList list;
  Record(list, {{"/r/a/f", 1, 1}, {"/r/b/f", 1, 1}, {"/r/c/f", 1, 1}});
  EXPECT_TRUE(MarkByHand(list, 0, true).Done);
  list.MarkGone(1);
  const TMarkResult last = MarkByHand(list, 2, true);
  EXPECT_FALSE(last.Done);
  EXPECT_NE(last.Reason.find("/r/c/f"), std::string::npos) << last.Reason;
  EXPECT_EQ(Marks(list), "x--");
  const TMarkResult gone = MarkByHand(list, 1, true);
  EXPECT_FALSE(gone.Done);
  EXPECT_FALSE(gone.Reason.empty());
  // Unmarking is never refused, and then the other copy may be marked.
  EXPECT_TRUE(MarkByHand(list, 0, false).Done);
  EXPECT_TRUE(MarkByHand(list, 2, true).Done);
  EXPECT_EQ(Marks(list), "--x");
}

TEST(Guard, NoRuleMarksEveryPresentCopyAndHandMarksCannotFinishTheJob) {
  TFileList list;
  Record(list, {{"/r/a/f", 5, 1}, {"/r/b/f", 5, 1}});
  ApplyKeepRule(list, Keep(krLargest));  // a tie everywhere: still one kept
  EXPECT_EQ(Marks(list), "-x");
  const std::vector<TMarkResult> r = MarkManyByHand(list, {0, 1}, true);
  EXPECT_FALSE(r[0].Done);
  EXPECT_TRUE(r[1].Done);  // already marked
  EXPECT_EQ(Marks(list), "-x");
}

TEST(Guard, TwoPathsOfOneFileNeverCountAsTwoCopies) {
  // b/f is a/f under another path (a hard link, or a folder mounted twice): removing it would
  // free nothing, or take a/f with it.
  TFileList list;
  for (const char* p : {"/r/a/f", "/r/b/f"}) list.Add(p, 0, 1, false, false, {1, 7, 1, 5});
  list.Add("/r/c/f", 0, 1, false, false, {1, 8, 1, 1});
  ApplyKeepRule(list, Keep(krNewest));
  EXPECT_EQ(Marks(list), "--x");
  list.ClearMarks();
  EXPECT_TRUE(MarkByHand(list, 2, true).Done);
  EXPECT_FALSE(MarkByHand(list, 1, true).Done);  // a/f, the only other file, is this one
}

TEST(Guard, PathIsUnderComparesWholeComponents) {
  EXPECT_TRUE(PathIsUnder("/a/b/c", "/a/b"));
  EXPECT_TRUE(PathIsUnder("/a/b/c", "/a/b/"));
  EXPECT_TRUE(PathIsUnder("/a/b/c", "/"));
  EXPECT_FALSE(PathIsUnder("/a/bc/d", "/a/b"));
  EXPECT_FALSE(PathIsUnder("/a", "/a/b"));
}
