// The journal of clean-ups: a batch is written whole before it acts and marked as it goes,
// the history lists it, a journal that cannot be written says so before anything is
// touched, and a batch whose process was killed is reconciled with the disk and undone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "AsNobody.h"
#include "EnvVar.h"
#include "LoopFs.h"
#include "TempTree.h"
#include "WalkView.h"
#include "dupes/Journal.h"
#include "dupes/JournalRecovery.h"
#include "fscomp/FileIdentity.h"
#include "fscomp/Link.h"
#include "fscomp/Trash.h"

namespace {

// A failed open is recorded with the journal's own text and the null pointer is handed back. Each
// call gives a separate connection, so two of them in one test stand for two processes.
std::unique_ptr<TJournal> OpenJournal(const std::string& APath) {
  std::string error;
  std::unique_ptr<TJournal> j = TJournal::Open(APath, error);
  EXPECT_TRUE(j) << error;
  return j;
}

// Looks at the name itself, so a symbolic link is not followed. The result of lstat is not
// checked, and a path that cannot be read leaves the zeroed struct, with inode 0 and no links.
struct stat Lstat(const std::string& APath) {
  struct stat st {};
  lstat(APath.c_str(), &st);
  return st;
}

// A plan's row for the file at APath as it is now, linked to AKept when given.
TJournalFile Planned(const std::string& APath, const std::string& AKept = {}) {
  // One lstat feeds both the stamp and the attributes, so they describe the same moment. Index is
  // not set here; the tests rely on BeginBatch to number the rows.
  const struct stat st = Lstat(APath);
  TJournalFile f;
  f.Path = APath;
  f.Stamp = StampOf(st);
  f.Attrs = OwnAttrsOf(st);
  if (!AKept.empty()) {
    f.KeptPath = AKept;
    f.Kept = IdentityOf(AKept);
  }
  return f;
}

// Every field of a row, for a readable comparison.
std::string Row(const TJournalFile& F) {
  std::ostringstream s;
  const TFileIdentity& id = F.Stamp.Identity;
  // The mode is written in octal, so 04751 shows as 4751. The stream keeps its base until told
  // otherwise, so std::dec must follow before the owner and the times.
  s << F.Index << " " << F.Path << " " << id.Dev << ":" << id.Ino << " " << id.Size << " " << id.MtimeNs
    << " " << F.Stamp.CtimeNs << " " << std::oct << F.Attrs.Mode << std::dec << " " << F.Attrs.Uid << ":"
    << F.Attrs.Gid << " " << F.Attrs.AtimeNs << " " << F.Attrs.MtimeNs << " | " << F.KeptPath << " "
    << F.Kept.Ino << " " << F.Kept.Size << " " << F.Kept.MtimeNs << " | " << F.TrashDir << " " << F.TrashEntry
    << " | " << JournalFileStateName(F.State) << " " << F.Error << " " << F.Reason;
  return s.str();
}

void SetMtime(const std::string& APath, time_t AMtime) {
  // The access time lies 50 seconds before the modification time, which carries 250 nanoseconds:
  // 1600000000 gives 1599999950 and 1600000000.000000250. Swapped times or times cut to whole
  // seconds would therefore show when attributes are compared.
  const timespec t[2] = {{AMtime - 50, 0}, {AMtime, 250}};
  // A fatal assertion leaves only this helper; the calling test goes on with its next statement.
  ASSERT_EQ(utimensat(AT_FDCWD, APath.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

// Tmp has to stay the first member, since Path and DataHome are built from it and members are
// initialised in the order of their declaration. The folders above Path are not made here, so
// opening the journal has to make them.
class JournalTest : public ::testing::Test {
 protected:
  TTempTree Tmp;
  const std::string Path = Tmp / "state/twinsweep/journal.sqlite";
  TEnvVar DataHome{"XDG_DATA_HOME", Tmp / "home"};  // the home trash, on the temporary folder's device
};

}  // namespace

TEST_F(JournalTest, ItsFileIsNamedByTheEnvironment) {
  struct TCase {
    std::optional<std::string> Journal, StateHome;
    std::string Expected;
  };
  const TEnvVar home("HOME", "/home/ann");
  // The journal's own variable wins over the state folder, a trailing slash is not doubled, and a
  // relative state folder is ignored in favour of the one under HOME.
  const std::vector<TCase> cases = {
      {"/tmp/j.sqlite", "/state", "/tmp/j.sqlite"},
      {std::nullopt, "/state/", "/state/twinsweep/journal.sqlite"},
      {std::nullopt, "relative", "/home/ann/.local/state/twinsweep/journal.sqlite"},
      {"", std::nullopt, "/home/ann/.local/state/twinsweep/journal.sqlite"},
  };
  for (const TCase& c : cases) {
    // Both variables live for one turn of the loop, so no case sees the values of the one before.
    const TEnvVar journal("TWINSWEEP_JOURNAL", c.Journal), state("XDG_STATE_HOME", c.StateHome);
    EXPECT_EQ(TJournal::DefaultPath(), c.Expected) << c.Expected;
  }
}

TEST_F(JournalTest, ABatchIsWrittenWholeBeforeItActsAndHeldByItsProcess) {
  // The byte 0xff is never valid in UTF-8, and the quote would end an SQL string. The name comes
  // back intact only if paths are stored as plain bytes and never pasted into a statement.
  const std::string odd = "c\xff'); DROP TABLE batch; --";
  for (const char* name : {"kept", "a", "b"}) WriteText(Tmp / name, name);
  WriteText(Tmp / odd, "odd");
  std::vector<TJournalFile> files = {Planned(Tmp / "a", Tmp / "kept"), Planned(Tmp / "b", Tmp / "kept"),
                                     Planned(Tmp / odd, Tmp / "kept")};
  // Only the planned row gets this mode, not the file on disk. Its set-user-ID bit shows whether
  // more than the nine permission bits are kept.
  files[1].Attrs.Mode = 04751;
  files[2].TrashDir = "/t\x01";
  files[2].TrashEntry = "e.2";
  std::unique_ptr<TJournal> j = OpenJournal(Path);
  const int64_t id = j->BeginBatch(jaLink, RootOf(Tmp.Root()), files);
  ASSERT_NE(id, 0) << j->LastError();

  // What another process sees before the first act.
  std::unique_ptr<TJournal> other = OpenJournal(Path);
  const std::optional<TJournalBatch> b = other->Batch(id);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->State, jbOpen);
  EXPECT_EQ(b->Action, jaLink);
  EXPECT_EQ(b->Files, 3u);
  EXPECT_EQ(b->Root.Path, Tmp.Root());
  EXPECT_EQ(b->Root.Ino, RootOf(Tmp.Root()).Ino);
  EXPECT_EQ(b->WhyNoUndo(), "the batch is still being carried out");
  const std::vector<TJournalFile> got = other->Files(id);
  ASSERT_EQ(got.size(), files.size());
  // The index is part of the compared text, so the order of the rows and the numbers BeginBatch
  // gave them are checked along with the paths.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Row(got[i]), Row(files[i]));
  EXPECT_FALSE(other->Claim(id));
  EXPECT_FALSE(j->Claim(id));  // not twice in one process either
  // Closing the batch also gives up the hold on it, which is why the other connection can claim it
  // on the next line though j is still open.
  ASSERT_TRUE(j->EndBatch(id));
  EXPECT_TRUE(other->Claim(id));
}

// Nothing is trashed, deleted or linked here. The test only makes the calls a batch loop would
// make, so the counts come from the marks alone.
TEST_F(JournalTest, FilesAreMarkedAsTheyGoAndTheHistoryListsTheBatchesNewestFirst) {
  for (const char* name : {"a", "b", "c"}) WriteText(Tmp / name, name);
  std::vector<TJournalFile> three = {Planned(Tmp / "a"), Planned(Tmp / "b"), Planned(Tmp / "c")};
  std::vector<TJournalFile> one = {Planned(Tmp / "a")},
                            two = {Planned(Tmp / "a", Tmp / "b"), Planned(Tmp / "c")};
  std::unique_ptr<TJournal> j = OpenJournal(Path), other = OpenJournal(Path);
  const TWalkRoot root = RootOf(Tmp.Root());

  const int64_t trash = j->BeginBatch(jaTrash, root, three);
  ASSERT_TRUE(j->Mark(trash, 0, jfDone));
  // The other connection reads the database and not this object's memory, so the mark has to be
  // flushed before its count can be relied on there.
  ASSERT_TRUE(j->Flush());
  EXPECT_EQ(other->Batch(trash)->Done, 1u);  // seen by another process while the batch goes on
  ASSERT_TRUE(j->Mark(trash, 1, jfFailed, EACCES, "refused"));
  // File 2 has no mark at this point, and closing the batch turns it into a skipped one. The three
  // files end as one done, one failed and one skipped.
  ASSERT_TRUE(j->EndBatch(trash));
  const int64_t del = j->BeginBatch(jaDelete, root, one);
  ASSERT_TRUE(j->Mark(del, 0, jfDone));
  ASSERT_TRUE(j->EndBatch(del));
  const int64_t link = j->BeginBatch(jaLink, root, two);
  // No file was marked, so both count as skipped, and a batch with nothing done offers no undo.
  ASSERT_TRUE(j->EndBatch(link));

  struct TRow {
    int64_t Id;
    TJournalAction Action;
    uint64_t Files, Done, Failed, Skipped;
    std::string WhyNoUndo;
  };
  const std::vector<TRow> expected = {{link, jaLink, 2, 0, 0, 2, "nothing was done in this batch"},
                                      {del, jaDelete, 1, 1, 0, 0, "a deletion cannot be undone"},
                                      {trash, jaTrash, 3, 1, 1, 1, ""}};
  const std::vector<TJournalBatch> list = other->Batches();
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const TJournalBatch& b = list[i];
    const TRow& e = expected[i];
    EXPECT_EQ(b.Id, e.Id);
    EXPECT_EQ(b.Action, e.Action) << e.Id;
    EXPECT_EQ(b.State, jbDone) << e.Id;
    EXPECT_EQ(std::vector<uint64_t>({b.Files, b.Done, b.Failed, b.Skipped, b.Undone}),
              std::vector<uint64_t>({e.Files, e.Done, e.Failed, e.Skipped, 0}))
        << e.Id;
    EXPECT_EQ(b.WhyNoUndo(), e.WhyNoUndo) << e.Id;
    EXPECT_GT(b.EndedNs, 0) << e.Id;
  }
  EXPECT_EQ(other->Batches(1).size(), 1u);
  // The two newer batches are passed over, the link because nothing was done and the deletion
  // because it is final, which leaves the oldest.
  EXPECT_EQ(other->LastUndoable()->Id, trash);
  const std::vector<TJournalFile> files = other->Files(trash);
  EXPECT_EQ(files[1].State, jfFailed);
  EXPECT_EQ(files[1].Error, EACCES);
  EXPECT_EQ(files[1].Reason, "refused");
  EXPECT_EQ(files[2].State, jfSkipped);
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenSaysWhyBeforeABatchStarts) {
  // Other users must be able to pass through the temporary folder. Otherwise the refusals below
  // would come from the path to the journal and not from the folder or file under test.
  ASSERT_EQ(chmod(Tmp.Root().c_str(), 0755), 0);
  WriteText(Tmp / "file", "x");
  std::string error;
  EXPECT_FALSE(TJournal::Open(Tmp / "file/journal.sqlite", error));
  EXPECT_NE(error.find("cannot be made: Not a directory"), std::string::npos) << error;

  // As a user who may not write the folder, or the journal a root process made.
  Tmp.AddDir("ro");
  // The returned pointer is dropped at once, so the journal exists and is closed again before its
  // mode is changed.
  OpenJournal(Tmp / "ro/made.sqlite");
  // Anyone may read the file but only its owner may write it, so the refusal is about writing.
  ASSERT_EQ(chmod((Tmp / "ro/made.sqlite").c_str(), 0644), 0);
  for (const std::string name : {"new.sqlite", "made.sqlite"}) {
    const std::string got = AsNobody([&] {
      std::string why;
      return TJournal::Open(Tmp / ("ro/" + name), why) ? std::string("opened") : "refused: " + why;
    });
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The slash binds tighter than the plus, so the path is joined before the text is
    // added.
    EXPECT_EQ(got.rfind("refused: The journal " + Tmp / ("ro/" + name), 0), 0u) << got;
  }

  // A full file system: the batch is refused and leaves nothing behind.
  TLoopFs small("tmpfs", 1);
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  std::unique_ptr<TJournal> j = OpenJournal(small.Dir() + "/journal.sqlite");
  WriteText(Tmp / "a", "a");
  std::vector<TJournalFile> many(20000, Planned(Tmp / "a"));
  // These paths exist only in the rows. With 200 letters each, 20000 of them take 4,000,000 bytes
  // before anything else is stored, too much for the small file system.
  for (size_t i = 0; i < many.size(); ++i) many[i].Path = Tmp / (std::string(200, 'x') + std::to_string(i));
  EXPECT_EQ(j->BeginBatch(jaTrash, RootOf(Tmp.Root()), many), 0);
  EXPECT_NE(j->LastError().find("full"), std::string::npos) << j->LastError();
  EXPECT_TRUE(j->Batches().empty());
}

namespace {

// The batch loop of a process that is killed right after it linked file AKillAfter, before
// that file's mark (the worst moment): never returns.
[[noreturn]] void LinkAndDie(const std::string& AJournal, const TWalkRoot& ARoot,
                             std::vector<TJournalFile> AFiles, size_t AKillAfter) {
  std::string error;
  std::unique_ptr<TJournal> j = TJournal::Open(AJournal, error);
  // The exit codes 10, 11 and 12 tell the parent which step ended the child. _exit runs no exit
  // handlers and no destructors, so the child cannot remove the temporary folder it shares with
  // the parent.
  if (!j) _exit(10);
  const int64_t id = j->BeginBatch(jaLink, ARoot, AFiles);
  if (!id) _exit(11);
  TFileFinder finder(ARoot);
  for (const TJournalFile& f : AFiles) {
    const TFoundFile copy = finder.Find(f.Path, f.Stamp.Identity);
    const TLinkResult r = HardLinkCopy(copy, f.Stamp, TKeptFile(finder.Find(f.KeptPath, f.Kept), f.Kept));
    // The link is on the disk and the journal does not know of it yet. SIGKILL cannot be caught,
    // so nothing is flushed or closed, and earlier marks may be missing too, as this loop never
    // calls Flush.
    if (f.Index == AKillAfter) kill(getpid(), SIGKILL);
    j->Mark(id, f.Index, r.Ok() ? jfDone : jfFailed, r.Error, r.Reason);
  }
  _exit(12);
}

}  // namespace

TEST_F(JournalTest, ALinkBatchKilledInTheMiddleIsReconciledAfterARestartAndUndoneWhole) {
  constexpr size_t count = 1000, killAfter = 500;
  const std::string bytes = "the same bytes in every copy\n" + std::string(5000, '=');
  WriteText(Tmp / "kept", bytes);
  std::vector<TJournalFile> plan;
  for (size_t i = 0; i < count; ++i) {
    // A hundred copies go to each of ten folders: number 537 becomes d5/c537.
    const std::string path = Tmp / ("d" + std::to_string(i / 100) + "/c" + std::to_string(i));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteText(path, bytes);
    // Modes alternate and each copy gets its own modification time, so an undo that gave back the
    // kept file's attributes, or a neighbour's, would be noticed.
    ASSERT_EQ(chmod(path.c_str(), i % 2 ? 0600 : 0644), 0);
    SetMtime(path, 1600000000 + static_cast<time_t>(i));
    // The row is taken last because chmod and utimensat both move the status-change time, which is
    // part of the stamp.
    plan.push_back(Planned(path, Tmp / "kept"));
  }
  // The parent opens the journal only after the child is dead, so no SQLite connection is carried
  // across the fork.
  const pid_t pid = fork();
  if (pid == 0) LinkAndDie(Path, RootOf(Tmp.Root()), plan, killAfter);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // The next start of either program.
  std::unique_ptr<TJournal> j = OpenJournal(Path);
  ASSERT_EQ(j->Batches().size(), 1u);
  const int64_t id = j->Batches()[0].Id;
  EXPECT_EQ(j->Batches()[0].State, jbOpen);
  ASSERT_EQ(ReconcileJournal(*j).size(), 1u);
  const TJournalBatch b = *j->Batch(id);
  EXPECT_EQ(b.State, jbInterrupted);
  // Files 0 to 500 were linked, which makes 501. The last of them has no mark and can only be
  // counted by looking at the disk; the other 499 were not reached.
  EXPECT_EQ(b.Done, killAfter + 1);
  EXPECT_EQ(b.Skipped, count - killAfter - 1);
  EXPECT_EQ(b.Failed, 0u);
  const ino_t kept = Lstat(Tmp / "kept").st_ino;
  // The check works both ways: a row is done exactly when its path leads to the kept file's inode.
  for (const TJournalFile& f : j->Files(id))
    EXPECT_EQ(f.State == jfDone, Lstat(f.Path).st_ino == kept)
        << f.Path << " " << JournalFileStateName(f.State);
  EXPECT_TRUE(ReconcileJournal(*j).empty());  // once is enough

  const TLinkUndoReport undo = UndoLinkBatch(*j, id);
  EXPECT_EQ(undo.Error, "");
  EXPECT_EQ(undo.Undone, killAfter + 1);
  EXPECT_TRUE(undo.NotUndone.empty());
  for (const TJournalFile& f : plan) {
    // Taken before the bytes are read below, since reading may move the access time, which is
    // among the compared attributes.
    const struct stat st = Lstat(f.Path);
    EXPECT_NE(st.st_ino, kept) << f.Path;
    EXPECT_EQ(st.st_nlink, 1u) << f.Path;
    EXPECT_EQ(OwnAttrsOf(st), f.Attrs) << f.Path;
    EXPECT_EQ(ReadText(f.Path), bytes) << f.Path;
  }
  EXPECT_EQ(Lstat(Tmp / "kept").st_nlink, 1u);
  // Exactly 100 entries in each folder means that neither the linking nor the undo left a
  // temporary name behind.
  for (int d = 0; d < 10; ++d)
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Tmp / ("d" + std::to_string(d))), {}), 100);
  EXPECT_EQ(j->Batch(id)->State, jbUndone);
  EXPECT_EQ(j->Batch(id)->WhyNoUndo(), "the batch has been undone");
}

// A link killed between its two steps (the kept file linked under a temporary name in the
// copy's folder, not yet renamed over the copy): the next start removes that name and
// nothing else of its kind, and the copy is as it was.
TEST_F(JournalTest, ALinkKilledBeforeItsRenameLeavesNoTemporaryNameAfterTheNextStart) {
  const std::string bytes = "the kept copy's bytes\n" + std::string(9000, 'k');
  std::filesystem::create_directories(Tmp / "d");
  WriteText(Tmp / "kept", bytes);
  WriteText(Tmp / "d/copy", bytes);
  WriteText(Tmp / "other", "another file");
  // Names of the same prefix that are not the batch's: another file, another file's second
  // name, a symbolic link to the kept file.
  WriteText(Tmp / "d/.twinsweep-link-foo", "not the kept file");
  ASSERT_EQ(link((Tmp / "other").c_str(), (Tmp / "d/.twinsweep-link-bar").c_str()), 0);
  // Following this link would lead to the kept file's inode, so the clean-up has to judge the name
  // itself to leave it alone.
  ASSERT_EQ(symlink((Tmp / "kept").c_str(), (Tmp / "d/.twinsweep-link-sym").c_str()), 0);
  std::vector<TJournalFile> plan{Planned(Tmp / "d/copy", Tmp / "kept")};
  const TWalkRoot root = RootOf(Tmp.Root());
  const pid_t pid = fork();
  if (pid == 0) {
    std::string error;
    std::unique_ptr<TJournal> j = TJournal::Open(Path, error);
    if (!j || !j->BeginBatch(jaLink, root, plan)) _exit(10);
    // HardLinkCopy calls the hook after making the temporary link and before the rename, so the
    // child dies between the two steps.
    HardLinkTestHook = [] { kill(getpid(), SIGKILL); };
    TFileFinder finder(root);
    const TJournalFile& f = plan[0];
    HardLinkCopy(finder.Find(f.Path, f.Stamp.Identity), f.Stamp,
                 TKeptFile(finder.Find(f.KeptPath, f.Kept), f.Kept));
    _exit(12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const auto names = [&] {
    std::set<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(Tmp / "d")) r.insert(e.path().filename());
    return r;
  };
  // The five names are the copy, the three look-alikes and the temporary link.
  ASSERT_EQ(names().size(), 5u) << "the temporary name is there";
  EXPECT_EQ(Lstat(Tmp / "kept").st_nlink, 2u);

  std::unique_ptr<TJournal> j = OpenJournal(Path);
  const std::vector<TReconciledBatch> rec = ReconcileJournal(*j);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].FoundSkipped, 1u);
  EXPECT_EQ(rec[0].LeftoversRemoved, 1u);
  EXPECT_EQ(names(), (std::set<std::string>{"copy", ".twinsweep-link-foo", ".twinsweep-link-bar",
                                            ".twinsweep-link-sym"}));
  EXPECT_EQ(Lstat(Tmp / "kept").st_nlink, 1u);
  // The copy still has its planned identity, which shows that the rename never took place; that is
  // why its row ends as skipped.
  EXPECT_EQ(IdentityOf(Tmp / "d/copy"), plan[0].Stamp.Identity);
  EXPECT_EQ(ReadText(Tmp / "d/copy"), bytes);
  EXPECT_EQ(ReadText(Tmp / "d/.twinsweep-link-foo"), "not the kept file");
  EXPECT_EQ(Lstat(Tmp / "other").st_nlink, 2u);
  EXPECT_EQ(j->Files(rec[0].Batch)[0].State, jfSkipped);
}

namespace {

// Carries out one file's action without telling the journal, so a test can decide whether a mark
// follows. Trash and delete return from the switch; the two link actions leave it to share the
// lookup of the kept file.
bool ActOn(const TWalkRoot& ARoot, const TJournalFile& AFile, TJournalAction AAction) {
  TFileFinder finder(ARoot);
  const TFoundFile found = finder.Find(AFile.Path, AFile.Stamp.Identity);
  switch (AAction) {
    case jaTrash:
      return MoveFoundFileToTrash(found, AFile.Path).Error == 0;
    case jaDelete:
      return RemoveFoundFile(found) == 0;
    case jaLink:
    case jaReflink:
      break;
  }
  const TKeptFile kept(finder.Find(AFile.KeptPath, AFile.Kept), AFile.Kept);
  return (AAction == jaLink ? HardLinkCopy(found, AFile.Stamp, kept) : ReflinkCopy(found, AFile.Stamp, kept))
      .Ok();
}

}  // namespace

// The action's name where a test's parameter is shown.
void PrintTo(TJournalAction AAction, std::ostream* AOut) { *AOut << JournalActionName(AAction); }

namespace {

// JournalTest already derives from the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class ReconcileTest : public JournalTest, public ::testing::WithParamInterface<TJournalAction> {};

}  // namespace

// Four files of a batch whose process ended without closing it: one done and marked, one
// done without its mark, one not reached, one whose path holds another file by now.
TEST_P(ReconcileTest, TellsFromTheDiskWhatWasDoneToEachFile) {
  const TJournalAction action = GetParam();
  std::string root = Tmp.Root();
  if (action == jaReflink) {
    TLoopFs& fs = TLoopFs::Shared("btrfs");
    if (!fs.Mounted()) GTEST_SKIP() << fs.Why();
    root = fs.Dir() + "/reconcile";
    // The mounted image is shared, so a folder left there by an earlier run is removed first. The
    // journal itself stays in the temporary folder.
    std::filesystem::remove_all(root);
    std::filesystem::create_directory(root);
  }
  const std::string bytes(64 << 10, 'r');
  WriteText(root + "/kept", bytes);
  std::vector<TJournalFile> files;
  for (int i = 0; i < 4; ++i) {
    WriteText(root + "/c" + std::to_string(i), bytes);
    SetMtime(root + "/c" + std::to_string(i), 1600000000 + i);
    files.push_back(Planned(root + "/c" + std::to_string(i), root + "/kept"));
  }
  const TWalkRoot walk = RootOf(root);
  {
    std::unique_ptr<TJournal> j = OpenJournal(Path);
    const int64_t id = j->BeginBatch(action, walk, files);
    ASSERT_NE(id, 0) << j->LastError();
    ASSERT_TRUE(ActOn(walk, files[0], action));
    ASSERT_TRUE(j->Mark(id, 0, jfDone) && j->Flush());
    ASSERT_TRUE(ActOn(walk, files[1], action));
    // Twelve bytes now stand where 65536 were planned, so the path no longer matches the identity
    // in its row.
    WriteText(files[3].Path, "another file");
  }  // the process ends here without closing the batch

  std::unique_ptr<TJournal> j = OpenJournal(Path);
  const std::vector<TReconciledBatch> rec = ReconcileJournal(*j);
  ASSERT_EQ(rec.size(), 1u);
  // Only files without a mark are counted: c1 is found done, c2 skipped and c3 changed. c0 was
  // marked before the end and is left out, so the first count is 1 and not 2.
  EXPECT_EQ(std::vector<uint64_t>({rec[0].FoundDone, rec[0].FoundSkipped, rec[0].FoundChanged}),
            std::vector<uint64_t>({1, 1, 1}));
  const std::vector<TJournalFile> got = j->Files(rec[0].Batch);
  EXPECT_EQ(std::vector<TJournalFileState>({got[0].State, got[1].State, got[2].State, got[3].State}),
            std::vector<TJournalFileState>({jfDone, jfDone, jfSkipped, jfFailed}));
  EXPECT_EQ(j->Batch(rec[0].Batch)->State, jbInterrupted);
  if (action == jaTrash) {
    // The trash location of c1 was never written by a mark, so reconciling had to find the entry
    // and fill in both fields.
    EXPECT_EQ(got[1].TrashDir, HomeTrashPath());
    EXPECT_EQ(IdentityOf(got[1].TrashDir + "/files/" + got[1].TrashEntry), files[1].Stamp.Identity);
  }
  if (action != jaLink && action != jaReflink) return;
  const TLinkUndoReport undo = UndoLinkBatch(*j, rec[0].Batch);
  EXPECT_EQ(undo.Undone, 2u) << undo.Error;
  // c3 is left out because its path holds another file. c2 was never acted on and must simply be
  // unchanged.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(OwnAttrsOf(Lstat(files[i].Path)), files[i].Attrs) << i;
    EXPECT_EQ(ReadText(files[i].Path), bytes) << i;
    EXPECT_NE(Lstat(files[i].Path).st_ino, files[i].Kept.Ino) << i;
  }
  EXPECT_EQ(ReadText(files[3].Path), "another file");
}

// The action names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Actions, ReconcileTest, ::testing::Values(jaTrash, jaDelete, jaLink, jaReflink),
                         [](const auto& AInfo) { return std::string(JournalActionName(AInfo.param)); });
