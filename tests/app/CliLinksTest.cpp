// The command line's links, reflinks, journal, history and undo: each run is a new process,
// so an undo is always one "after a restart".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "LoopFs.h"
#include "TempTree.h"

namespace {

// Runs the built twinsweep-cli in a shell, one new process per call, and compares the searched
// tree before a clean-up, after it and after its undo. The processes share nothing but the tree
// and the journal and trash folder under AIo, so one test must pass the same AIo to a batch, its
// history and its undo. StateOf takes the snapshots, with link counts beside the bytes, because
// files that merely share an inode read the same. Tests on CliLinks repeat on several file
// systems; those on CliJournal need just a temporary folder.
struct TRun {
  int Status = -1;  // the exit status, or 128 + the signal that ended it
  std::string Out, Err;
};

std::string ReadAll(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Inside single quotes a shell takes every character literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'. RunCli quotes twice, since
// the finished command is itself an argument of sh -c.
std::string Quote(const std::string& A) {
  std::string r = "'";
  for (char c : A) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// Runs twinsweep-cli with its journal and home trash in AIo, and AEnv before it.
TRun RunCli(const TTempTree& AIo, const std::vector<std::string>& AArgs, const std::string& AEnv = "") {
  // AEnv comes after the two defaults, so an assignment of the same variable in it wins. It is
  // pasted in unquoted: the caller quotes its values. The exec puts the program in the place of
  // the inner shell, so the outer shell sees the signal that ends it and reports 128 plus its
  // number, 137 for SIGKILL.
  std::string cmd = "TWINSWEEP_JOURNAL=" + Quote(AIo / "journal.sqlite") +
                    " XDG_DATA_HOME=" + Quote(AIo / "data") + " " + AEnv + " exec " + Quote(TWINSWEEP_CLI);
  for (const auto& a : AArgs) cmd += " " + Quote(a);
  cmd = "sh -c " + Quote(cmd + " >" + Quote(AIo / "out") + " 2>" + Quote(AIo / "err") + " </dev/null");
  TRun r;
  const int st = std::system(cmd.c_str());
  r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.Out = ReadAll(AIo / "out");
  r.Err = ReadAll(AIo / "err");
  return r;
}

struct stat Lstat(const std::string& APath) {
  struct stat st {};
  lstat(APath.c_str(), &st);
  return st;
}

void Put(const std::string& APath, const std::string& ABytes) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary | std::ios::trunc) << ABytes;
  // Every file gets the same fixed time, so kept and removable copies never differ in it.
  const timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
  utimensat(AT_FDCWD, APath.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// Every file below ARoot with its bytes, and how many paths of each inode there are.
struct TTreeState {
  std::map<std::string, std::string> Bytes;
  std::map<std::string, nlink_t> Links;
  bool operator==(const TTreeState&) const = default;
};

TTreeState StateOf(const std::string& ARoot) {
  TTreeState s;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ARoot)) {
    if (!e.is_regular_file()) continue;
    // Keys are relative to ARoot, as "/old/f1.bin", so snapshots of one root compare path by path.
    const std::string rel = e.path().string().substr(ARoot.size());
    s.Bytes[rel] = ReadAll(e.path());
    // Two separate copies count 1 and 1, hard-linked ones 2 and 2. An undo that left them linked
    // would therefore differ from the first snapshot though the bytes agree.
    s.Links[rel] = Lstat(e.path()).st_nlink;
  }
  return s;
}

// ANames names of two copies each (old/NAME kept, new/NAME to go), with bytes of their own.
void TwoCopiesEach(const std::string& ARoot, size_t ANames) {
  for (size_t i = 0; i < ANames; ++i) {
    // The number makes the bytes unique even where lengths meet: names 10 and 60 both get 117
    // bytes, 7 of text and 110 of filling, yet differ.
    const std::string bytes = "file " + std::to_string(i) + std::string(100 + i % 50, 'x');
    Put(ARoot + "/old/f" + std::to_string(i) + ".bin", bytes);
    Put(ARoot + "/new/sub/f" + std::to_string(i) + ".bin", bytes);
  }
}

// A folder on one kind of file system ("tempdir": the temporary folder's).
class CliLinks : public ::testing::TestWithParam<const char*> {
 protected:
  // Where the kind of file system cannot be had, Root stays empty and the test is skipped with the
  // reason.
  void SetUp() override {
    const std::string kind = GetParam();
    if (kind == "tempdir") {
      Root = Tree / "t";
    } else {
      std::string why;
      Root = TLoopFs::NewFolderOn(kind, "c", why);
      if (Root.empty()) GTEST_SKIP() << why;
    }
    std::filesystem::create_directories(Root);
  }
  void TearDown() override {
    // TearDown runs after a skip too, hence the check for an empty Root. A root inside Tree is
    // left to Tree; one elsewhere has to be removed here.
    if (!Root.empty() && !Root.starts_with(Tree.Root())) std::filesystem::remove_all(Root);
  }
  bool CanShare() const { return TLoopFs::SharesBlocks(GetParam(), Root); }
  // Io lies apart from the searched tree, so the journal, the trash and the captured output never
  // show up in a search or in StateOf.
  TTempTree Tree, Io;
  std::string Root;
};

INSTANTIATE_TEST_SUITE_P(FileSystems, CliLinks, ::testing::Values("tempdir", "btrfs", "xfs"),
                         [](const auto& AInfo) { return std::string(AInfo.param); });

// Each action leaves every path with its bytes, the history lists the batch, and an undo in
// a new process gives the tree back exactly (each path its own file again).
TEST_P(CliLinks, EachActionKeepsEveryPathsBytesAndIsUndoneByANewProcess) {
  TwoCopiesEach(Root, 3);
  Put(Root + "/old/lone.txt", "one");
  Put(Root + "/new/lone.txt", "two");  // no kept copy holds its bytes
  // Every action starts from this state, which holds only because the undo that ends each round
  // restores it.
  const TTreeState before = StateOf(Root);
  for (const char* action : {"--trash", "--link", "--reflink"}) {
    SCOPED_TRACE(action);
    const std::string name = std::string(action).substr(2);
    const TRun run = RunCli(Io, {"--keep-under", Root + "/old", action, Root});
    // The trash goes by name and takes new/lone.txt too, 4 files with status 0. The link actions
    // need equal bytes, so they replace 3 copies, leave that one alone and end with status 1.
    const bool links = name != "trash";
    if (name == "reflink" && !CanShare()) {
      EXPECT_EQ(run.Status, 1) << run.Err;
      const std::string said = "left alone, the file system cannot share blocks";
      ASSERT_NE(run.Err.find(said), std::string::npos) << run.Err;
      // First and last position agree only if the text occurs once, though three copies are
      // affected.
      EXPECT_EQ(run.Err.find(said), run.Err.rfind(said)) << "said once: " << run.Err;
      EXPECT_EQ(StateOf(Root), before);
      continue;
    }
    EXPECT_EQ(run.Status, links ? 1 : 0) << run.Err;
    if (links) {
      EXPECT_NE(run.Err.find("no kept copy is known to hold the same bytes: " + Root + "/new/lone.txt"),
                std::string::npos)
          << run.Err;
      EXPECT_NE(run.Out.find(std::string("replaced with ") + (name == "link" ? "hard links" : "reflinks") +
                             ": 3 copies"),
                std::string::npos)
          << run.Out;
      TTreeState now = StateOf(Root);
      // Only the bytes are compared here, as hard links change the link counts by design.
      EXPECT_EQ(now.Bytes, before.Bytes);
      if (name == "link") {
        EXPECT_EQ(Lstat(Root + "/new/sub/f1.bin").st_ino, Lstat(Root + "/old/f1.bin").st_ino);
      }
    }
    const TRun history = RunCli(Io, {"--history"});
    EXPECT_EQ(history.Status, 0) << history.Err;
    EXPECT_NE(history.Out.find("\t" + name + "\tdone\t"), std::string::npos) << history.Out;
    EXPECT_NE(history.Out.find("\tcan be undone\t" + Root + "\n"), std::string::npos) << history.Out;
    // Without a number the undo has to find the batch itself; earlier rounds are already undone,
    // so this one is left.
    const TRun undo = RunCli(Io, {"--undo"});
    EXPECT_EQ(undo.Status, 0) << undo.Err;
    EXPECT_NE(undo.Out.find(links ? "3 files back" : "4 files back"), std::string::npos) << undo.Out;
    EXPECT_EQ(StateOf(Root), before);
    EXPECT_NE(RunCli(Io, {"--history"}).Out.find("\t" + name + "\tundone\t"), std::string::npos);
  }
}

// A batch killed with SIGKILL in the middle leaves an open batch that the next start
// reconciles with the disk; undone, every file is as it was.
TEST_P(CliLinks, ABatchOf1000KilledMidwayIsReconciledAndUndoneWhole) {
  TwoCopiesEach(Root, 1000);
  const TTreeState before = StateOf(Root);
  for (const char* action : {"--trash", "--link"}) {
    SCOPED_TRACE(action);
    // The batch is to end after 617 of its 1000 files, so the history must count 383 as not
    // reached.
    const TRun killed = RunCli(Io, {"--keep-under", Root + "/old", action, "--no-progress", Root},
                               "TWINSWEEP_TEST_KILL_AFTER=617");
    EXPECT_EQ(killed.Status, 128 + SIGKILL) << "killed by its signal: " << killed.Err;
    // Guards against a run that died before it changed anything, which would make the undo below
    // prove nothing.
    EXPECT_NE(StateOf(Root), before);
    const TRun history = RunCli(Io, {"--history"});
    EXPECT_NE(history.Out.find("\tinterrupted\t1000 files: 617 done, 383 not reached\tcan be undone"),
              std::string::npos)
        << history.Out << history.Err;
    const TRun undo = RunCli(Io, {"--undo"});
    EXPECT_EQ(undo.Status, 0) << undo.Err;
    EXPECT_NE(undo.Out.find("617 files back"), std::string::npos) << undo.Out;
    EXPECT_EQ(StateOf(Root), before);
  }
}

TEST(CliJournal, AJournalThatCannotBeWrittenStopsTheBatchBeforeItTouchesAnything) {
  TTempTree tree, io;
  TwoCopiesEach(tree.Root(), 2);
  const TTreeState before = StateOf(tree.Root());
  // A regular file stands where the journal's folder should be, so the path cannot be opened, not
  // even by root. The assignment passed below overrides the default journal.
  Put(io / "file", "not a folder");
  for (const char* action : {"--trash", "--delete", "--link"}) {
    const TRun r = RunCli(io, {"--keep-under", tree / "old", action, tree.Root()},
                          "TWINSWEEP_JOURNAL=" + Quote(io / "file/journal.sqlite"));
    EXPECT_EQ(r.Status, 1) << action;
    EXPECT_NE(r.Err.find("the journal of clean-ups cannot be written, so nothing was touched: "),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(StateOf(tree.Root()), before) << action;
  }
}

// What the summary says of the space freed on the disk: a copy with a name outside the batch
// frees nothing, whatever its size.
TEST(CliJournal, TheSummaryGivesTheSpaceFreedOnTheDisk) {
  TTempTree tree, io;
  Put(tree / "old/a.bin", std::string(50'000, 'a'));
  Put(tree / "new/a.bin", std::string(50'000, 'a'));
  // The second name keeps the inode alive when new/a.bin goes, so 50,000 bytes are deleted and 0
  // freed. Once it is unlinked, replacing new/a.bin drops the last name and the blocks come free.
  ASSERT_EQ(link((tree / "new/a.bin").c_str(), (tree / "elsewhere.dat").c_str()), 0);
  const TRun dry = RunCli(io, {"--keep-under", tree / "old", "--delete", "--dry-run", tree.Root()});
  EXPECT_NE(
      dry.Out.find("dry run: would delete 1 copy, 50,000 bytes (50.0 kB), leave 0 copies alone; nothing was "
                   "changed\nwould free on the disk: 0 bytes\n"),
      std::string::npos)
      << dry.Out;
  unlink((tree / "elsewhere.dat").c_str());
  const TRun link = RunCli(io, {"--keep-under", tree / "old", "--link", tree.Root()});
  EXPECT_EQ(link.Status, 0) << link.Err;
  // st_blocks counts units of 512 bytes whatever the file system's block size: 104 units are
  // 53,248 bytes, more than the file's 50,000.
  const uint64_t blocks = static_cast<uint64_t>(Lstat(tree / "old/a.bin").st_blocks) * 512;
  EXPECT_NE(
      link.Out.find("replaced with hard links: 1 copy, 50,000 bytes (50.0 kB)\nfreed on the disk: " +
                    std::to_string(blocks / 1000) + "," + std::to_string(blocks % 1000 + 1000).substr(1)),
      std::string::npos)
      << link.Out;
}

TEST(CliJournal, HistoryAndUndoUsageIsChecked) {
  TTempTree tree, io;
  // Status 2 marks a command line that is wrong in itself, status 1 a valid request the empty
  // journal cannot meet.
  const struct {
    std::vector<std::string> Args;
    int Status;
    const char* Err;
  } cases[] = {
      {{"--link", "--trash", "--keep=first", tree.Root()},
       2,
       "'--link' and '--reflink' cannot be used together"},
      {{"--undo=x"}, 2, "invalid batch 'x' for '--undo'"},
      {{"--history", tree.Root()}, 2, "'--history' takes no folder"},
      {{"--history=1"}, 2, "option '--history' takes no value"},
      {{"--undo=999"}, 1, "There is no clean-up 999 in the journal."},
      {{"--undo"}, 1, "no clean-up in the journal can be undone"},
      {{"--reflink", tree.Root()}, 2, "so do '--link' and '--reflink'"},
  };
  for (const auto& c : cases) {
    const TRun r = RunCli(io, c.Args);
    EXPECT_EQ(r.Status, c.Status) << c.Args[0] << r.Err;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
  }
}

}  // namespace
