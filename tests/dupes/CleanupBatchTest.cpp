// Removing marked copies in one batch: only the very files the search saw go, a stopped
// batch leaves no file half moved, and undo puts files back without overwriting anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "ChildProcess.h"
#include "EnvVar.h"
#include "Seccomp.h"
#include "TempTree.h"
#include "WalkView.h"
#include "dupes/CleanupBatch.h"

namespace {

// Creates missing parent folders. An existing file is truncated and rewritten in place, so it
// stays the same file; a test that wants a different one has to unlink it first.
void Write(const std::string& APath, const std::string& ABytes) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary | std::ios::trunc) << ABytes;
}

size_t EntriesIn(const std::string& AFolder) {
  // The trash folders need not exist yet, and a missing one counts as empty.
  if (!std::filesystem::exists(AFolder)) return 0;
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(AFolder)) ++n;
  return n;
}

class CleanupBatch : public ::testing::Test {
 protected:
  // Home has to stand before Xdg, whose initializer reads its root.
  TTempTree Home, Tree;
  // Moves the trash into the temporary home, so the tests leave the user's own trash alone.
  TEnvVar Xdg{"XDG_DATA_HOME", Home.Root()};
  TFileList List;

  // Records ANames (files below the tree, made with their own name as contents), all marked.
  void RecordMarked(const std::vector<std::string>& ANames) {
    List.SetRoot(RootOf(Tree.Root()));
    for (const std::string& n : ANames) {
      if (!Present(Tree / n)) Write(Tree / n, n);
      // The identity is taken here, in place of a search. Whatever a test does to the file
      // afterwards counts as a change since then.
      const TFileIdentity id = IdentityOf(Tree / n);
      List.Add(Tree / n, 0, static_cast<uint64_t>(id.Size), false, false, id);
      List.SetMarked(List.Count() - 1, true);
    }
  }
  std::string TrashFiles() const { return Home / "Trash/files"; }
  std::string TrashInfo() const { return Home / "Trash/info"; }
};

// A file system or kernel without RENAME_NOREPLACE (renameat2 fails with RenameErr for that
// flag), and with LinkErr also one without hard links.
struct TNoReplaceCase {
  const char* Name;
  int RenameErr;
  int LinkErr;  // 0: hard links work
};
const TNoReplaceCase NoReplaceCases[] = {
    {"the flag refused (EINVAL)", EINVAL, 0},
    {"no renameat2 (ENOSYS)", ENOSYS, 0},
    {"the flag refused and no hard links", EINVAL, EPERM},
};

// Runs AWork in a child process that lives on the file system ACase describes. Returns what
// AWork returned, or why the child could not run it.
std::string OnFileSystemOf(const TNoReplaceCase& ACase, const std::function<std::string()>& AWork) {
  return InChildProcess(
      [&] {
        return RefuseSystemCall(SYS_renameat2, ACase.RenameErr, 4, RENAME_NOREPLACE) &&
               (ACase.LinkErr == 0 || RefuseSystemCall(SYS_linkat, ACase.LinkErr));
      },
      [&]() -> std::string {
        // The filter answers before the kernel looks for the (missing) file.
        if (renameat2(AT_FDCWD, "/nonexistent/a", AT_FDCWD, "/nonexistent/b", RENAME_NOREPLACE) == 0 ||
            errno == ENOENT)
          return "the filter is not in place";
        return AWork();
      });
}

std::string OutcomeLetters(const TUndoReport& AReport) {
  std::string r;
  for (const TRestoreResult& x : AReport.Results)
    r += x.Outcome == uoRestored ? 'R' : x.Outcome == uoPlaceTaken ? 'T' : x.Outcome == uoRefused ? 'X' : 'E';
  return r;
}

}  // namespace

TEST_F(CleanupBatch, OnlyExactMatchesAreRemovedWhateverWasSwappedInBeforeTheBatch) {
  const std::vector<std::string> names = {"same/f", "file/f", "link/f", "folder/f",
                                          "fifo/f", "time/f", "gone/f"};
  RecordMarked(names);
  // The swaps, after the search and before the batch.
  unlink((Tree / "file/f").c_str());
  // Name, size and contents all match the recorded file, so only its identity can tell them apart.
  Write(Tree / "file/f", "file/f");  // another file, same size
  unlink((Tree / "link/f").c_str());
  Write(Tree / "elsewhere", "link/f");
  // Read through the link, the contents are the expected ones. The batch has to judge the link
  // itself, not its target.
  symlink((Tree / "elsewhere").c_str(), (Tree / "link/f").c_str());
  unlink((Tree / "folder/f").c_str());
  mkdir((Tree / "folder/f").c_str(), 0755);
  unlink((Tree / "fifo/f").c_str());
  // Opening a FIFO for reading normally waits for a writer, so a batch that opened it carelessly
  // would hang here.
  mkfifo((Tree / "fifo/f").c_str(), 0644);
  const timespec t[2] = {{1000, 0}, {1000, 0}};
  // Same file, same contents: only the times differ from those recorded.
  utimensat(AT_FDCWD, (Tree / "time/f").c_str(), t, 0);
  unlink((Tree / "gone/f").c_str());

  // Taken once and used for both rounds. The second round therefore still lists same/f, which the
  // first has deleted, and counts it as vanished: 1 removed, 5 changed and 1 vanished become 0, 5
  // and 2.
  const std::vector<TBatchItem> items = BatchOfMarked(List);
  ASSERT_EQ(items.size(), names.size());
  for (const TCleanupAction action : {caDelete, caTrash}) {
    SCOPED_TRACE(action == caDelete ? "delete" : "trash");
    std::vector<TRemoveOutcome> seen;
    TBatchCallbacks cb;
    cb.OnFile = [&](const TBatchFileResult& r) { seen.push_back(r.Outcome); };
    std::atomic<bool> stop{false};
    const TBatchReport report = RunCleanupBatch(List.Root(), items, action, stop, cb);
    // Only the first, untouched copy matches; after the first round it is gone as well.
    const bool first = action == caDelete;
    EXPECT_EQ(report.Removed, first ? 1u : 0u);
    EXPECT_EQ(report.Changed, 5u);
    EXPECT_EQ(report.Vanished, first ? 1u : 2u);
    EXPECT_EQ(seen.size(), names.size());
    EXPECT_FALSE(report.AllDone());
    // All files not removed are listed: 6 in the first round, 7 in the second.
    EXPECT_EQ(report.NotRemoved.size(), report.Changed + report.Vanished);
    EXPECT_NE(report.Summary().find(Tree / "fifo/f"), std::string::npos) << report.Summary();
    EXPECT_TRUE(report.Trashed.empty());
    ApplyBatchToList(List, report);
  }
  EXPECT_FALSE(Present(Tree / "same/f"));
  EXPECT_EQ(ReadText(Tree / "file/f"), "file/f");
  EXPECT_EQ(ReadText(Tree / "elsewhere"), "link/f");
  EXPECT_TRUE(Present(Tree / "link/f"));
  EXPECT_TRUE(std::filesystem::is_directory(Tree / "folder/f"));
  EXPECT_TRUE(Present(Tree / "fifo/f"));
  EXPECT_TRUE(Present(Tree / "time/f"));
  // The trash round must not leave an entry or an info file behind for the files it turned down.
  EXPECT_EQ(EntriesIn(TrashFiles()), 0u);
  EXPECT_EQ(EntriesIn(TrashInfo()), 0u);
  // Removed and vanished copies are gone in the list and no longer marked; changed ones keep their marks.
  EXPECT_TRUE(List.IsGone(0));
  EXPECT_TRUE(List.IsGone(6));
  EXPECT_TRUE(List.IsMarked(1));
  // Seven were marked; same/f and gone/f have dropped out.
  EXPECT_EQ(List.MarkedCount(), 5u);
}

TEST_F(CleanupBatch, AStoppedBatchLeavesEveryFileFullyMovedOrUntouched) {
  std::vector<std::string> names;
  // Spreads the copies over the folders d0, d1 and d2; number 4, for example, is "d1/copy 4". The
  // name doubles as contents, so a file can be recognised in the trash.
  for (int i = 0; i < 20; ++i) names.push_back("d" + std::to_string(i % 3) + "/copy " + std::to_string(i));
  RecordMarked(names);
  std::atomic<bool> stop{false};
  TBatchCallbacks cb;
  size_t calls = 0;
  cb.OnProgress = [&](const TBatchProgress& p) {
    ++calls;
    EXPECT_EQ(p.FilesTotal, 20u);
    // The stop comes from inside the callback for the seventh file, so the eighth must not be
    // started: 7 are removed and 13 not reached.
    if (p.FilesDone == 7) stop = true;
  };
  const TBatchReport report = RunCleanupBatch(List.Root(), BatchOfMarked(List), caTrash, stop, cb);
  EXPECT_TRUE(report.Stopped);
  EXPECT_EQ(report.Removed, 7u);
  EXPECT_EQ(report.NotReached, 13u);
  EXPECT_EQ(calls, 7u);
  ASSERT_EQ(report.Trashed.size(), 7u);
  for (const std::string& n : names) {
    const bool inPlace = Present(Tree / n);
    size_t inTrash = 0;
    for (const TTrashedFile& t : report.Trashed)
      if (t.FullPath == Tree / n) {
        ++inTrash;
        EXPECT_EQ(ReadText(TrashFiles() + "/" + t.EntryName), n);
        EXPECT_TRUE(Present(TrashInfo() + "/" + t.EntryName + ".trashinfo"));
      }
    // Exactly one of the two must hold: the file is in its place, or it is in the trash once. A
    // lost file and one present in both places each fail.
    EXPECT_NE(inPlace, inTrash == 1) << n;
  }
  EXPECT_EQ(EntriesIn(TrashFiles()), 7u);
  EXPECT_EQ(EntriesIn(TrashInfo()), 7u);
}

TEST_F(CleanupBatch, ARefusedFileIsReportedWithTheSystemsReasonAndNothingIsHalfDone) {
  RecordMarked({"a/f", "b/f"});
  // A trash that cannot be made: its place is a file.
  Write(Home / "Trash", "not a folder");
  std::atomic<bool> stop{false};
  const TBatchReport report = RunCleanupBatch(List.Root(), BatchOfMarked(List), caTrash, stop);
  EXPECT_EQ(report.Refused, 2u);
  EXPECT_EQ(report.Removed, 0u);
  EXPECT_TRUE(Present(Tree / "a/f"));
  // This is the system's text for ENOTDIR, which shows that the cause reaches the summary and is
  // not replaced by a general message.
  EXPECT_NE(report.Summary().find("Not a directory"), std::string::npos) << report.Summary();
}

TEST_F(CleanupBatch, ARefusalCarriesItsErrorNumberAndReasonAndTheBoxIsMadeFromThem) {
  RecordMarked({"a/f"});
  Write(Home / "Trash", "not a folder");
  std::atomic<bool> stop{false};
  std::vector<TBatchFileResult> seen;
  TBatchCallbacks cb;
  cb.OnFile = [&](const TBatchFileResult& r) { seen.push_back(r); };
  RunCleanupBatch(List.Root(), BatchOfMarked(List), caTrash, stop, cb);
  ASSERT_EQ(seen.size(), 1u);
  const TBatchFileResult& r = seen[0];
  EXPECT_EQ(r.Outcome, roRefused);
  EXPECT_EQ(r.Action, caTrash);
  EXPECT_EQ(r.FullPath, Tree / "a/f");
  EXPECT_EQ(r.Error, ENOTDIR);
  EXPECT_NE(r.Reason.find(std::strerror(ENOTDIR)), std::string::npos) << r.Reason;
  EXPECT_EQ(OutcomeText(r),
            "The file could not be moved to the trash.\n\n" + Tree / "a/f" + "\n\n" + r.Reason);
}

// A dry run is the same batch: the same lookups and identity checks give the same verdict
// for every file, and nothing on disk or in the list changes.
TEST_F(CleanupBatch, ADryRunChecksLikeTheRealRunAndChangesNothing) {
  RecordMarked({"same/f", "changed/f", "gone/f", "also/f"});
  Write(Tree / "changed/f", "another!!");
  unlink((Tree / "gone/f").c_str());
  const std::vector<TBatchItem> items = BatchOfMarked(List);
  std::atomic<bool> stop{false};
  std::vector<TRemoveOutcome> dry, real;
  TBatchCallbacks cb;
  cb.OnFile = [&](const TBatchFileResult& r) { dry.push_back(r.Outcome); };
  TDryRunRemover checker(caTrash);
  const TBatchReport check = RunCleanupBatch(List.Root(), items, caTrash, stop, cb, &checker);
  EXPECT_TRUE(check.DryRun);
  EXPECT_EQ(check.WouldRemove, 2u);
  EXPECT_EQ(check.WouldRemoveBytes, uint64_t{12});
  EXPECT_EQ(check.Removed, 0u);
  EXPECT_EQ(check.Changed, 1u);
  EXPECT_EQ(check.Vanished, 1u);
  EXPECT_TRUE(check.Trashed.empty());
  EXPECT_TRUE(check.RemovedRecords.empty());
  ApplyBatchToList(List, check);
  EXPECT_FALSE(List.IsGone(0));
  EXPECT_TRUE(List.IsMarked(0));
  EXPECT_TRUE(Present(Tree / "same/f"));
  EXPECT_TRUE(Present(Tree / "also/f"));
  EXPECT_EQ(EntriesIn(TrashFiles()), 0u);

  cb.OnFile = [&](const TBatchFileResult& r) { real.push_back(r.Outcome); };
  const TBatchReport done = RunCleanupBatch(List.Root(), items, caTrash, stop, cb);
  EXPECT_EQ(done.Removed, check.WouldRemove);
  EXPECT_EQ(done.RemovedBytes, check.WouldRemoveBytes);
  ASSERT_EQ(real.size(), dry.size());
  for (size_t i = 0; i < dry.size(); ++i)
    EXPECT_EQ(real[i], dry[i] == roWouldRemove ? roRemoved : dry[i]) << items[i].FullPath;
  EXPECT_FALSE(Present(Tree / "same/f"));
}

// The command line's line for each outcome: a dry run says "would", and a failed lookup
// gives its reason before the path there, after it in a real run.
TEST(BatchOutcome, EachOutcomeHasOneLineForTheRealRunAndOneForTheDryRun) {
  const struct {
    TRemoveOutcome Outcome;
    TCleanupAction Action;
    const char* Real;
    const char* Dry;
  } cases[] = {
      {roRemoved, caTrash, "moved to the trash: /t/f", "moved to the trash: /t/f"},
      {roWouldRemove, caDelete, "would delete: /t/f", "would delete: /t/f"},
      {roVanished, caTrash, "already gone: /t/f", "already gone: /t/f"},
      {roChanged, caTrash, "left alone, changed since the search: /t/f",
       "would leave alone, changed since the search: /t/f"},
      {roUnchecked, caDelete, "left alone, refused: /t/f (R)",
       "would leave alone, cannot be checked (R): /t/f"},
      {roRefused, caDelete, "left alone, refused: /t/f (R)", "would leave alone, refused: /t/f (R)"},
  };
  auto shown = [](std::string_view AText) { return std::string(AText); };
  for (const auto& c : cases) {
    TRemoveResult r;
    r.Outcome = c.Outcome;
    r.Action = c.Action;
    r.FullPath = "/t/f";
    if (c.Outcome == roUnchecked || c.Outcome == roRefused) r.Reason = "R";
    EXPECT_EQ(OutcomeLine(r, false, shown), c.Real);
    EXPECT_EQ(OutcomeLine(r, true, shown), c.Dry);
  }
}

TEST_F(CleanupBatch, UndoPutsFilesBackButNeverOverAnythingAndNeverAChangedEntry) {
  RecordMarked({"a/one", "a/two", "b/three", "b/four"});
  std::atomic<bool> stop{false};
  const TBatchReport report = RunCleanupBatch(List.Root(), BatchOfMarked(List), caTrash, stop);
  // Ends the test early if a file was not moved, as the entries are addressed by index below.
  ASSERT_EQ(report.Removed, 4u);
  // Marks the files as gone in the list, which ApplyUndoToList later takes back for the restored
  // ones.
  ApplyBatchToList(List, report);
  EXPECT_EQ(List.MarkedCount(), 0u);
  Write(Tree / "a/two", "taken again");                          // the place is taken again
  Write(TrashFiles() + "/" + report.Trashed[2].EntryName, "x");  // the trash entry changed
  std::filesystem::remove_all(Tree / "b");                       // the folder is gone: four cannot go back
  mkdir((Tree / "b").c_str(), 0755);                             // (a new folder of that name is fine)
  std::vector<TRestoreOutcome> seen;
  const TUndoReport undo =
      UndoTrashed(List.Root(), report.Trashed, [&](const TRestoreResult& r) { seen.push_back(r.Outcome); });
  // The results follow the order of the trashed entries, so index 2 is b/three and index 3 is
  // b/four.
  ASSERT_EQ(undo.Results.size(), 4u);
  EXPECT_EQ(undo.Results[0].Outcome, uoRestored);
  EXPECT_EQ(undo.Results[1].Outcome, uoPlaceTaken);
  // The folder b exists again and the place is free, so only the altered trash entry keeps this
  // file from going back.
  EXPECT_EQ(undo.Results[2].Outcome, uoEntryChanged);
  EXPECT_EQ(undo.Results[3].Outcome, uoRestored);
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(undo.Restored, 2u);
  EXPECT_EQ(ReadText(Tree / "a/one"), "a/one");
  EXPECT_EQ(ReadText(Tree / "a/two"), "taken again");
  EXPECT_EQ(ReadText(Tree / "b/four"), "b/four");
  EXPECT_FALSE(Present(Tree / "b/three"));
  // Restored files lose their .trashinfo; the others keep theirs and stay in the trash.
  EXPECT_FALSE(Present(TrashInfo() + "/" + report.Trashed[0].EntryName + ".trashinfo"));
  EXPECT_TRUE(Present(TrashInfo() + "/" + report.Trashed[1].EntryName + ".trashinfo"));
  EXPECT_TRUE(Present(TrashFiles() + "/" + report.Trashed[1].EntryName));
  EXPECT_NE(undo.Summary().find(Tree / "a/two"), std::string::npos) << undo.Summary();
  ApplyUndoToList(List, undo);
  // Only a restored file returns to the list; a/two stays gone although a file of that name
  // exists.
  EXPECT_FALSE(List.IsGone(0));
  EXPECT_TRUE(List.IsGone(1));
}

TEST_F(CleanupBatch, UndoNeverFollowsALinkPutInPlaceOfTheFolder) {
  RecordMarked({"a/one"});
  std::atomic<bool> stop{false};
  const TBatchReport report = RunCleanupBatch(List.Root(), BatchOfMarked(List), caTrash, stop);
  ASSERT_EQ(report.Removed, 1u);
  std::filesystem::remove_all(Tree / "a");
  mkdir((Tree / "elsewhere").c_str(), 0755);
  // The path a/one now leads into another folder. An undo that simply followed it would create
  // elsewhere/one.
  symlink((Tree / "elsewhere").c_str(), (Tree / "a").c_str());
  const TUndoReport undo = UndoTrashed(List.Root(), report.Trashed);
  // at() throws if there is no result, where operator[] would read past the end.
  EXPECT_EQ(undo.Results.at(0).Outcome, uoRefused);
  EXPECT_FALSE(Present(Tree / "elsewhere/one"));
  // A refused undo must not lose the file: it stays in the trash.
  EXPECT_TRUE(Present(TrashFiles() + "/" + report.Trashed[0].EntryName));
}

TEST_F(CleanupBatch, WithoutANoReplaceRenameUndoPutsEveryFileBackAndOverwritesNothing) {
  for (const TNoReplaceCase& c : NoReplaceCases) {
    SCOPED_TRACE(c.Name);
    const std::string dir = std::string("r") + std::to_string(&c - NoReplaceCases);
    List.Clear();
    RecordMarked({dir + "/a/one", dir + "/a/two", dir + "/b/three"});
    std::atomic<bool> stop{false};
    const TBatchReport report = RunCleanupBatch(List.Root(), BatchOfMarked(List), caTrash, stop);
    ASSERT_EQ(report.Trashed.size(), 3u);
    Write(Tree / (dir + "/a/two"), "taken again");
    const std::string undone =
        OnFileSystemOf(c, [&] { return OutcomeLetters(UndoTrashed(List.Root(), report.Trashed)); });
    // Without hard links nothing can go back without a risk of overwriting: all are refused
    // (the taken place too, as the filter answers before the kernel would see it taken).
    const bool links = c.LinkErr == 0;
    EXPECT_EQ(undone, links ? "RTR" : "XXX");
    for (const TTrashedFile& t : report.Trashed) {
      const bool taken = t.FullPath == Tree / (dir + "/a/two");
      const bool back = links && !taken;
      if (back) {
        EXPECT_EQ(ReadText(t.FullPath), t.FullPath.substr(Tree.Root().size() + 1));
        EXPECT_EQ(IdentityOf(t.FullPath), t.Identity) << t.FullPath;
      } else if (taken) {
        EXPECT_EQ(ReadText(t.FullPath), "taken again");
      } else {
        EXPECT_FALSE(Present(t.FullPath));
      }
      // What did not go back is in the trash as it was, with its information file.
      EXPECT_EQ(Present(TrashFiles() + "/" + t.EntryName), !back) << t.EntryName;
      EXPECT_EQ(Present(TrashInfo() + "/" + t.EntryName + ".trashinfo"), !back) << t.EntryName;
      if (!back) {
        EXPECT_EQ(IdentityOf(TrashFiles() + "/" + t.EntryName), t.Identity);
      }
    }
    std::filesystem::remove_all(Home / "Trash");
  }
}

TEST_F(CleanupBatch, WithoutANoReplaceRenameTheBatchStillMovesFilesToTheTrashOrLeavesThemAlone) {
  for (const TNoReplaceCase& c : NoReplaceCases) {
    SCOPED_TRACE(c.Name);
    const std::string dir = std::string("m") + std::to_string(&c - NoReplaceCases);
    List.Clear();
    RecordMarked({dir + "/one", dir + "/two"});
    const std::vector<TBatchItem> items = BatchOfMarked(List);
    const std::string done = OnFileSystemOf(c, [&] {
      std::atomic<bool> stop{false};
      const TBatchReport report = RunCleanupBatch(List.Root(), items, caTrash, stop);
      std::string r =
          std::to_string(report.Removed) + " removed, " + std::to_string(report.Refused) + " refused";
      for (const TTrashedFile& t : report.Trashed) r += ", " + t.EntryName;
      return r;
    });
    if (c.LinkErr == 0) {
      EXPECT_EQ(done, "2 removed, 0 refused, one, two");
      for (const TBatchItem& item : items) {
        const std::string name = item.FullPath.substr(item.FullPath.rfind('/') + 1);
        EXPECT_FALSE(Present(item.FullPath));
        EXPECT_EQ(IdentityOf(TrashFiles() + "/" + name), item.Identity);
        EXPECT_TRUE(Present(TrashInfo() + "/" + name + ".trashinfo"));
      }
    } else {
      // Refused, and nothing is half done: the files in place, no information file left.
      EXPECT_EQ(done, "0 removed, 2 refused");
      for (const TBatchItem& item : items) EXPECT_EQ(IdentityOf(item.FullPath), item.Identity);
      EXPECT_EQ(EntriesIn(TrashFiles()), 0u);
      EXPECT_EQ(EntriesIn(TrashInfo()), 0u);
    }
    std::filesystem::remove_all(Home / "Trash");
  }
}
