// Reading a saved report back: exact bytes of every path, a clear place for every error,
// and a plan that never removes the last present copy of a name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "TempTree.h"
#include "WalkView.h"
#include "dupes/Pipeline.h"
#include "dupes/Report.h"
#include "dupes/ReportContent.h"
#include "dupes/SavedReport.h"
#include "dupes/Search.h"

namespace {

// Runs the parser only for its message: the text of the EReportError it throws, or "(no error)"
// when the report is accepted, so an unexpected success shows up readably in a failed check. An
// exception of another type isn't caught and fails the calling test.
std::string Error(std::string_view AText) {
  try {
    ParseSavedReport(AText);
  } catch (const EReportError& e) {
    return e.what();
  }
  return "(no error)";
}

// Spells the fields out by hand instead of calling the report writer, so the reader is tested
// against a fixed form. The path goes through JsonString because it may hold any bytes; AAction
// goes in as it stands and must need no escaping.
std::string CopyJson(const std::string& APath, const TFileIdentity& AId, const char* AAction) {
  return "{\"path\": " + JsonString(APath) + ", \"dev\": " + std::to_string(AId.Dev) +
         ", \"ino\": " + std::to_string(AId.Ino) + ", \"size\": " + std::to_string(AId.Size) +
         ", \"mtime_ns\": " + std::to_string(AId.MtimeNs) + ", \"action\": \"" + AAction + "\"}";
}

}  // namespace

TEST(SavedReport, EveryPathComesBackWithItsExactBytes) {
  const std::string paths[] = {
      "/r/caf\xe9.txt",             // not UTF-8: written as \udce9
      "/r/\xef\xb7\x90 marker",     // the noncharacter the reader uses inside
      "/r/\xf0\x9f\x98\x80 smile",  // four-byte UTF-8
      "/r/tab\there\n\x01\x7f",     // control characters
      "/r/\xed\xa0\x80 lone",       // an encoded surrogate: not UTF-8 either
      "/r/\xc3",                    // a truncated sequence at the end
  };
  for (const std::string& p : paths) {
    // The -4 is a time before 1970: the sign has to survive the way through the text as well.
    const std::string text = "{\"root\": \"/r\", \"names\": [{\"name\": \"x\", \"copies\": [" +
                             CopyJson(p, {1, 2, 3, -4}, "remove") + "]}]}";
    const TSavedReport r = ParseSavedReport(text);
    ASSERT_EQ(r.Names.size(), 1u);
    EXPECT_EQ(r.Names[0].Copies.at(0).Path, p) << JsonString(p);
    EXPECT_EQ(r.Names[0].Copies[0].Identity, (TFileIdentity{1, 2, 3, -4}));
    EXPECT_TRUE(r.Names[0].Copies[0].Remove);
    std::string decoded;
    const std::string quoted = JsonString(p);
    // The decoder takes what stands between the quotes, so the first and last characters are cut
    // off. The view points into quoted, which therefore has to be a named string that outlives the
    // call.
    ASSERT_TRUE(DecodeJsonStringBytes(std::string_view(quoted).substr(1, quoted.size() - 2), decoded));
    EXPECT_EQ(decoded, p);
  }
  // Escapes written by other tools mean what JSON says they mean.
  std::string d;
  ASSERT_TRUE(DecodeJsonStringBytes("\\ud83d\\ude00 \\ufdd0 \\u00e9 \\udcff", d));
  EXPECT_EQ(d, "\xf0\x9f\x98\x80 \xef\xb7\x90 \xc3\xa9 \xff");
}

TEST(SavedReport, EachBadReportSaysWhereItWentWrong) {
  // A complete copy placed before the faulty one, so that the expected path /names/0/copies/1/ino
  // also proves that the index counts the copies from 0.
  const std::string copy = CopyJson("/r/f", {1, 2, 3, 4}, "keep");
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Expected;  // a part of the message
  };
  const TCase cases[] = {
      {"empty", "", "line 1, column 1"},
      {"truncated", "{\"root\": \"/r\",\n \"names\": [{\"name\": ", "line 2, column"},
      {"garbage on line 3", "{\"root\": \"/r\",\n\"names\":\n [} ", "line 3, column 3"},
      {"column after a byte escape", "{\"root\": \"\\udce9\", x", "line 1, column 20"},
      {"not an object", "[1, 2]", "at /:"},
      {"no root", "{\"names\": []}", "/root: missing"},
      {"names not an array", "{\"root\": \"/\", \"names\": {}}", "/names: an array"},
      {"a copy without ino",
       "{\"root\": \"/\", \"names\": [{\"name\": \"f\", \"copies\": [" + copy +
           ", {\"path\": \"/r/f\", \"dev\": 1, \"size\": 1, \"mtime_ns\": 1}]}]}",
       "/names/0/copies/1/ino: missing"},
      {"a negative size",
       "{\"root\": \"/\", \"names\": [{\"name\": \"f\", \"copies\": [{\"path\": \"/r/f\", \"dev\": 1, "
       "\"ino\": 1, "
       "\"size\": -1, \"mtime_ns\": 1}]}]}",
       "/names/0/copies/0/size"},
      {"an unknown action",
       "{\"root\": \"/\", \"names\": [{\"name\": \"f\", \"copies\": [{\"path\": \"/r/f\", \"dev\": 1, "
       "\"ino\": 1, "
       "\"size\": 1, \"mtime_ns\": 1, \"action\": \"delete\"}]}]}",
       "/names/0/copies/0/action"},
      {"a number beyond any double", "{\"root\": \"/\", \"names\": [], \"x\": 1e400}", "1e400"},
      {"a lone high surrogate", "{\"root\": \"\\ud800\", \"names\": []}", "line 1, column"},
  };
  for (const TCase& c : cases) {
    const std::string e = Error(c.Text);
    EXPECT_NE(e.find(c.Expected), std::string::npos) << c.Name << ": " << e;
  }
}

// The writer and the reader spell the fields once: what a report says of each copy reads
// back as it was written.
TEST(SavedReport, AReportTheWriterMadeReadsBackWithEveryIdentityVerdictAndFlag) {
  TTempTree t;
  // The names g and G with the stray byte 0xff differ only in case and form one group, so a name
  // that isn't UTF-8 makes the round trip too.
  t.Add({{"a/f.zip", 3}, {"b/f.zip", 5}, {"c/f.zip", 5}, {"a/g\xff", 1}, {"b/G\xff", 1}});
  TFileList l;
  TSearch search(l);
  search.SetFolder(t.Root());
  search.Run();
  ASSERT_EQ(l.Count(), 5u);
  // One record is marked and another gone, so both flags occur set and unset. Which files these
  // are depends on the walk; the checks below therefore ask the list and name no path.
  l.SetMarked(1, true);
  l.MarkGone(2);
  const TGroupSet groups = GroupByName(l);
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  ASSERT_TRUE(WriteJsonReport(f, l, groups, {}, nullptr, true));
  // The stream has to be closed before data and size are read: only a flush or close brings them
  // up to date. The buffer then belongs to the caller, who frees it after copying it.
  std::fclose(f);
  const std::string text(data, size);
  std::free(data);

  const TSavedReport r = ParseSavedReport(text);
  EXPECT_EQ(r.Root, t.Root());
  EXPECT_EQ(r.RootDev, l.Root().Dev);
  EXPECT_EQ(r.RootIno, l.Root().Ino);
  ASSERT_EQ(r.Names.size(), groups.Groups.size());
  for (size_t g = 0; g < groups.Groups.size(); ++g) {
    const TCopyGroup& group = groups.Groups[g];
    // Listed is the position of the group's name in the list's own names, not a record number.
    EXPECT_EQ(r.Names[g].Name, l.Listed()[group.Listed]);
    ASSERT_EQ(r.Names[g].Copies.size(), group.Records.size());
    for (size_t c = 0; c < group.Records.size(); ++c) {
      const size_t rec = group.Records[c];
      const TSavedCopy& copy = r.Names[g].Copies[c];
      EXPECT_EQ(copy.Path, l.FullPath(rec));
      EXPECT_EQ(copy.Identity, l.Identity(rec));
      EXPECT_EQ(copy.Remove, l.IsMarked(rec)) << copy.Path;
      EXPECT_EQ(copy.Gone, l.IsGone(rec)) << copy.Path;
    }
  }
}

// A report of groups by contents reads back too: each copy's links follow it as copies with
// its identity and verdict, and the group keeps its size and hash.
TEST(SavedReport, AReportOfGroupsReadsBackWithEachCopysLinks) {
  TTempTree t;
  t.Add({{"a/x", 5}, {"b/y", 5}});
  ASSERT_EQ(link((t / "a/x").c_str(), (t / "c-link").c_str()), 0);
  TFileList l;
  TSearch search(l);
  search.SetFolder(t.Root());
  search.Run();
  ASSERT_EQ(l.Count(), 3u);
  // Finds a record by its path, since the test shouldn't depend on the order in which the walk
  // found the files. SIZE_MAX means not found and is no valid index.
  auto record = [&](const std::string& APath) {
    for (size_t i = 0; i < l.Count(); ++i)
      if (l.FullPath(i) == APath) return i;
    return SIZE_MAX;
  };
  TGroupSet groups;
  groups.Match = mtContent;
  TCopyGroup g;
  g.Records = {record(t / "a/x"), record(t / "c-link"), record(t / "b/y")};
  // Each entry holds the position, within Records, of the first path of the same file: c-link at 1
  // points back to a/x at 0, while b/y at 2 is a file of its own.
  g.FileOf = {0, 0, 2};
  g.Size = 5;
  // Multiples of 17 give bytes with two equal hex digits, 0x00, 0x11 up to 15 * 17 = 255 = 0xff,
  // so a swapped or lost byte would show in the text expected below.
  for (uint8_t i = 0; i < 16; ++i) g.Hash[i] = static_cast<uint8_t>(i * 17);
  groups.Groups.push_back(g);
  // Both paths of the linked file get the mark, and b/y stays as the copy that is kept.
  l.SetMarked(g.Records[0], true);
  l.SetMarked(g.Records[1], true);
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  ASSERT_TRUE(WriteContentJsonReport(f, l, groups, {}, {}, true));
  std::fclose(f);
  const std::string text(data, size);
  std::free(data);

  const TSavedReport r = ParseSavedReport(text);
  EXPECT_EQ(r.Match, mtContent);
  EXPECT_EQ(r.Root, t.Root());
  ASSERT_EQ(r.Names.size(), 1u);
  EXPECT_EQ(r.Names[0].Size, 5u);
  EXPECT_EQ(r.Names[0].Hash, "00112233445566778899aabbccddeeff");
  ASSERT_EQ(r.Names[0].Copies.size(), 3u);
  const std::string paths[] = {t / "a/x", t / "c-link", t / "b/y"};
  for (size_t c = 0; c < 3; ++c) {
    const TSavedCopy& copy = r.Names[0].Copies[c];
    EXPECT_EQ(copy.Path, paths[c]);
    EXPECT_EQ(copy.Identity, l.Identity(g.Records[c]));
    EXPECT_EQ(copy.Remove, c < 2) << copy.Path;
  }
}

namespace {

// Gives each test a temporary tree of its own, with real files in it, because a plan is checked
// against what is on the disk.
class SavedPlan : public ::testing::Test {
 protected:
  TTempTree Tree;

  // Creates missing folders and returns the full path. Called again for the same path it
  // overwrites the content in place, which is how a test changes a file after its report was made.
  std::string File(const std::string& ARel, const std::string& ABytes = "bytes") {
    std::filesystem::create_directories(std::filesystem::path(Tree / ARel).parent_path());
    std::ofstream(Tree / ARel, std::ios::binary) << ABytes;
    return Tree / ARel;
  }
  // A report of one name with the copies ARels and their actions.
  std::string Report(const std::vector<std::pair<std::string, const char*>>& ACopies,
                     const std::string& AName = "f") {
    // The identities are read from the disk during this call, so the files must exist by now, and
    // any later change makes the report out of date. AName is put in unescaped.
    std::string text =
        "{\"root\": " + JsonString(Tree.Root()) + ", \"names\": [{\"name\": \"" + AName + "\", \"copies\": [";
    for (size_t i = 0; i < ACopies.size(); ++i)
      text += (i ? ", " : "") +
              CopyJson(Tree / ACopies[i].first, IdentityOf(Tree / ACopies[i].first), ACopies[i].second);
    return text + "]}]}";
  }
};

}  // namespace

TEST_F(SavedPlan, ANameWhoseEveryPresentCopyWouldGoIsRefusedWhole) {
  File("a/f");
  File("b/f");
  File("c/f");
  std::filesystem::create_directories(Tree / "d");
  // c/f and d/f are now two paths of one file: keeping one while removing the other leaves no
  // second copy.
  std::filesystem::create_hard_link(Tree / "c/f", Tree / "d/f");
  struct TCase {
    const char* Name;
    std::string Text;
    std::function<void()> Then;
    size_t Items;
    bool Refused;
  };
  // All the reports are built here, before the first Then runs, so they still describe a/f where
  // it was. The rename stays in force for the cases after it, which is why those use only b/f, c/f
  // and d/f; a new case with a/f has to come earlier.
  const TCase cases[] = {
      {"one kept", Report({{"a/f", "keep"}, {"b/f", "remove"}, {"c/f", "remove"}}), [] {}, 2, false},
      {"all removed", Report({{"a/f", "remove"}, {"b/f", "remove"}}), [] {}, 0, true},
      {"the kept copy is gone since", Report({{"a/f", "keep"}, {"b/f", "remove"}}),
       [&] { std::filesystem::rename(Tree / "a/f", Tree / "a/g"); }, 0, true},
      {"the same path kept and removed", Report({{"b/f", "keep"}, {"b/f", "remove"}}), [] {}, 0, true},
      {"the kept copy is a hard link of the removed one", Report({{"c/f", "keep"}, {"d/f", "remove"}}), [] {},
       0, true},
      {"a copy of another name", Report({{"b/f", "keep"}, {"c/f", "remove"}}, "g"), [] {}, 0, true},
  };
  for (const TCase& c : cases) {
    const TSavedReport r = ParseSavedReport(c.Text);
    // Has to run after the report is read and before the plan is made, so that the plan meets a
    // disk that differs from the report.
    c.Then();
    const TApplyPlan plan = PlanSavedReport(r);
    EXPECT_EQ(plan.Items.size(), c.Items) << c.Name;
    EXPECT_EQ(plan.Refused.size(), c.Refused ? 1u : 0u) << c.Name;
    // EXPECT_EQ doesn't end the test, so an empty list has to be ruled out before its first
    // element is used.
    if (c.Refused && !plan.Refused.empty()) {
      EXPECT_FALSE(plan.Refused[0].Reason.empty());
    }
  }
}

TEST_F(SavedPlan, AnEditedReportIsCarriedOutAndAChangedFileIsLeftAlone) {
  File("a/f", "one");
  File("b/f", "two");
  File("c/f", "six");
  // The report as written kept a/f; the user changed b/f's verdict by hand.
  std::string text = Report({{"a/f", "keep"}, {"b/f", "keep"}, {"c/f", "remove"}});
  // The search starts at b/f because the first "keep" in the text belongs to a/f. The six
  // characters replaced below are the word with its quotes.
  const size_t at = text.find("\"keep\"", text.find("b/f"));
  text.replace(at, 6, "\"remove\"");
  // The new content has 8 bytes instead of 3, so the identity differs by size even if the clock
  // hasn't moved on.
  File("c/f", "changed!");  // changed since the report: left alone
  const TApplyPlan plan = PlanSavedReport(ParseSavedReport(text));
  // The changed c/f is still in the plan; it is the batch that notices the change and counts it as
  // Changed instead of removing it.
  ASSERT_EQ(plan.Items.size(), 2u);
  std::atomic<bool> stop{false};
  const TBatchReport done = RunCleanupBatch(plan.Root, plan.Items, caDelete, stop);
  EXPECT_EQ(done.Removed, 1u);
  EXPECT_EQ(done.Changed, 1u);
  EXPECT_TRUE(std::filesystem::exists(Tree / "a/f"));
  EXPECT_FALSE(std::filesystem::exists(Tree / "b/f"));
  EXPECT_TRUE(std::filesystem::exists(Tree / "c/f"));
}

TEST_F(SavedPlan, AReportOfAnotherFolderIsRefusedBeforeAnythingIsLookedAt) {
  // The folder exists, but its device and inode aren't the ones recorded. With no names in either
  // report, the error can only come from the root.
  std::string text =
      "{\"root\": " + JsonString(Tree.Root()) + ", \"root_dev\": 1, \"root_ino\": 1, \"names\": []}";
  EXPECT_THROW(PlanSavedReport(ParseSavedReport(text)), EReportError);
  text = "{\"root\": " + JsonString(Tree / "nowhere") + ", \"names\": []}";
  EXPECT_THROW(PlanSavedReport(ParseSavedReport(text)), EReportError);
}
