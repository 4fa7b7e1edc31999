// Link and reflink batches, the checks before acts that cannot be taken back, the journal of
// every batch and its undo: on the temporary folder's file system and on btrfs and xfs images
// (skipped where they cannot be mounted).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "EnvVar.h"
#include "LoopFs.h"
#include "TempTree.h"
#include "WalkView.h"
#include "dupes/BatchUndo.h"
#include "dupes/CleanupBatch.h"
#include "dupes/Journal.h"
#include "fscomp/SpaceUsage.h"

namespace {

std::string RandomBytes(size_t ASize, unsigned ASeed) {
  std::mt19937_64 gen(ASeed);
  std::string s(ASize, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string Read(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct stat Lstat(const std::string& APath) {
  struct stat st {};
  lstat(APath.c_str(), &st);
  return st;
}

// Writes a file with its blocks allocated and a fixed modification time.
void Put(const std::string& APath, const std::string& ABytes, time_t AMtime = 1600000000) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << APath;
  ASSERT_EQ(write(fd, ABytes.data(), ABytes.size()), static_cast<ssize_t>(ABytes.size()));
  fsync(fd);
  close(fd);
  const timespec t[2] = {{AMtime, 0}, {AMtime, 0}};
  utimensat(AT_FDCWD, APath.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// A folder of its own on one kind of file system ("tempdir": the temporary folder's), with a
// journal of its own.
class LinkBatch : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string kind = GetParam();
    if (kind != "tempdir") {
      std::string why;
      Root = TLoopFs::NewFolderOn(kind, "b", why);
      if (Root.empty()) GTEST_SKIP() << why;
    } else {
      Root = Tmp / "tree";
      std::filesystem::create_directories(Root);
    }
    Walk = RootOf(Root);
    std::string error;
    Journal = TJournal::Open(Tmp / "journal.sqlite", error);
    ASSERT_TRUE(Journal) << error;
  }
  void TearDown() override {
    if (!Root.empty() && !Root.starts_with(Tmp.Root())) std::filesystem::remove_all(Root);
  }
  bool CanShare() const { return TLoopFs::SharesBlocks(GetParam(), Root); }
  std::string P(const std::string& AName) const { return Root + "/" + AName; }
  // A batch item for ACopy, paired with AKept (which holds the same bytes when ASame).
  TBatchItem Item(const std::string& ACopy, const std::string& AKept = {}, bool ASame = true) const {
    TBatchItem item(0, P(ACopy), IdentityOf(P(ACopy)));
    if (!AKept.empty()) {
      item.HasKept = true;
      item.KeptSameBytes = ASame;
      item.KeptPath = P(AKept);
      item.Kept = IdentityOf(P(AKept));
    }
    return item;
  }
  TBatchReport Run(const std::vector<TBatchItem>& AItems, TCleanupAction AAction,
                   TJournal* AJournal = nullptr) {
    std::atomic<bool> stop{false};
    return RunCleanupBatch(Walk, AItems, AAction, stop, {}, nullptr, AJournal);
  }

  TTempTree Tmp, Home;
  TEnvVar Xdg{"XDG_DATA_HOME", Home.Root()};
  std::string Root;
  TWalkRoot Walk;
  std::unique_ptr<TJournal> Journal;
};

INSTANTIATE_TEST_SUITE_P(FileSystems, LinkBatch, ::testing::Values("tempdir", "btrfs", "xfs"),
                         [](const auto& AInfo) { return std::string(AInfo.param); });

TEST_P(LinkBatch, LinksAndReflinksLeaveEveryPathWithItsBytesAndTheirUndoGivesEachItsOwnFileBack) {
  for (const TCleanupAction action : {caLink, caReflink}) {
    SCOPED_TRACE(action == caLink ? "link" : "reflink");
    const std::string same = RandomBytes(300'000, 1), other = RandomBytes(300'000, 2);
    Put(P("keep/a"), same);
    Put(P("b/a"), same);
    Put(P("c/a"), same);
    Put(P("keep/d"), other);
    Put(P("e/d"), same);  // paired with a kept copy of the same size and other bytes
    chmod(P("b/a").c_str(), 0600);
    const ino_t bIno = Lstat(P("b/a")).st_ino;
    const TBatchReport r = Run({Item("b/a", "keep/a"), Item("c/a", "keep/a"), Item("e/d", "keep/d", false)},
                               action, Journal.get());
    for (const char* f : {"keep/a", "b/a", "c/a", "e/d"}) EXPECT_EQ(Read(P(f)), same) << f;
    EXPECT_EQ(Read(P("keep/d")), other);
    ASSERT_NE(r.JournalBatch, 0);
    if (action == caReflink && !CanShare()) {
      EXPECT_EQ(r.NotSupported, 3u) << r.Summary();
      EXPECT_EQ(r.Removed, 0u);
      EXPECT_EQ(UndoJournalBatch(*Journal, r.JournalBatch).Error,
                "Clean-up " + std::to_string(r.JournalBatch) +
                    " cannot be undone: nothing was done in this batch.");
      std::filesystem::remove_all(Root + "/keep");
      continue;
    }
    EXPECT_EQ(r.Removed, 2u) << r.Summary();
    EXPECT_EQ(r.Differ, 1u) << r.Summary();
    if (action == caLink) {
      EXPECT_EQ(Lstat(P("b/a")).st_ino, Lstat(P("keep/a")).st_ino);
      EXPECT_EQ(Lstat(P("keep/a")).st_nlink, 3u);
    } else {
      EXPECT_EQ(Lstat(P("b/a")).st_ino, bIno);
      EXPECT_EQ(Lstat(P("b/a")).st_mode & 07777, 0600u);
      const int fd = open(P("b/a").c_str(), O_RDONLY);
      EXPECT_GT(SharedBytes(fd), 0);
      close(fd);
    }
    const TBatchUndoReport undo = UndoJournalBatch(*Journal, r.JournalBatch);
    EXPECT_TRUE(undo.AllDone()) << undo.Summary();
    EXPECT_EQ(undo.Undone, 2u);
    for (const char* f : {"keep/a", "b/a", "c/a", "e/d"}) EXPECT_EQ(Read(P(f)), same) << f;
    EXPECT_NE(Lstat(P("b/a")).st_ino, Lstat(P("keep/a")).st_ino);
    EXPECT_NE(Lstat(P("c/a")).st_ino, Lstat(P("keep/a")).st_ino);
    EXPECT_EQ(Lstat(P("b/a")).st_mode & 07777, 0600u);
    EXPECT_EQ(Lstat(P("keep/a")).st_nlink, 1u);
    EXPECT_EQ(Journal->Batch(r.JournalBatch)->State, jbUndone);
    std::filesystem::remove_all(Root + "/keep");
  }
}

// A copy touched after the plan (its status-change time moved, though not its size or time)
// is left alone; one whose bytes differ from the kept copy's is compared and left alone.
TEST_P(LinkBatch, ACopyChangedAfterThePlanOrDifferingFromItsKeptCopyIsLeftAlone) {
  for (const TCleanupAction action : {caDelete, caLink, caReflink}) {
    SCOPED_TRACE(static_cast<int>(action));
    const std::string same = RandomBytes(50'000, 3);
    std::string other = same;
    other[40'000] ^= 1;
    Put(P("keep/a"), same);
    Put(P("chmod/a"), same);
    Put(P("differ/a"), other);  // same size and time: the walk cannot tell
    std::vector<TBatchItem> items = {Item("chmod/a", "keep/a"), Item("differ/a", "keep/a")};
    StampBatch(Walk, items, action);
    chmod(P("chmod/a").c_str(), 0640);
    const TBatchReport r = Run(items, action);
    if (action == caReflink && !CanShare()) {
      EXPECT_EQ(r.Changed + r.NotSupported, 2u) << r.Summary();
    } else {
      EXPECT_EQ(r.Changed, 1u) << r.Summary();
      EXPECT_EQ(r.Differ, 1u) << r.Summary();
      ASSERT_EQ(r.NotRemoved.size(), 2u);
      EXPECT_EQ(r.NotRemoved[0].FullPath, P("chmod/a"));
      EXPECT_EQ(r.NotRemoved[1].Outcome, roDiffer);
    }
    EXPECT_EQ(r.Removed, 0u);
    EXPECT_EQ(Read(P("chmod/a")), same);
    EXPECT_EQ(Read(P("differ/a")), other);
    EXPECT_NE(Lstat(P("chmod/a")).st_ino, Lstat(P("keep/a")).st_ino);
    std::filesystem::remove_all(Root + "/keep");
  }
}

// By contents the list holds the walk's status-change times: a copy changed between the
// search and the batch (a chmod keeps its bytes, size and time) is refused by every action,
// the trash too, which compares no bytes.
TEST_P(LinkBatch, ACopyChangedBetweenTheSearchAndTheBatchIsLeftAlone) {
  for (const TCleanupAction action : {caTrash, caDelete, caLink}) {
    SCOPED_TRACE(static_cast<int>(action));
    const std::string bytes = RandomBytes(20'000, 5);
    Put(P("keep/a"), bytes);
    Put(P("copy/a"), bytes);
    TFileList list;
    list.SetRoot(Walk);
    list.SetKeepCtimes(true);
    for (const char* name : {"keep/a", "copy/a"}) {
      const struct stat st = Lstat(P(name));
      list.Add(P(name), 0, st.st_size, false, true, IdentityOf(P(name)),
               st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
    }
    ASSERT_TRUE(list.SetMarked(1, true));
    std::vector<TBatchItem> items = BatchOfMarked(list);
    items[0].HasKept = items[0].KeptSameBytes = true;
    items[0].KeptPath = P("keep/a");
    items[0].Kept = IdentityOf(P("keep/a"));
    chmod(P("copy/a").c_str(), 0640);
    StampBatch(Walk, items, action);
    const TBatchReport r = Run(items, action);
    EXPECT_EQ(r.Removed, 0u) << r.Summary();
    EXPECT_EQ(r.Changed, 1u) << r.Summary();
    EXPECT_EQ(Read(P("copy/a")), bytes);
    EXPECT_NE(Lstat(P("copy/a")).st_ino, Lstat(P("keep/a")).st_ino);
    std::filesystem::remove_all(Root + "/keep");
    std::filesystem::remove_all(Root + "/copy");
  }
}

// The kept copy changed since it was listed: nothing is linked to it, nothing compared with
// it is deleted.
TEST_P(LinkBatch, AKeptCopyChangedSinceTheSearchRefusesEveryActOnItsCopies) {
  for (const TCleanupAction action : {caDelete, caLink}) {
    const std::string same = RandomBytes(10'000, 4);
    Put(P("keep/a"), same);
    Put(P("x/a"), same);
    const std::vector<TBatchItem> items = {Item("x/a", "keep/a")};
    Put(P("keep/a"), same, 1700000000);
    const TBatchReport r = Run(items, action);
    EXPECT_EQ(r.Changed, 1u) << r.Summary();
    EXPECT_NE(r.NotRemoved.at(0).Reason.find("kept copy"), std::string::npos) << r.NotRemoved[0].Reason;
    EXPECT_EQ(Read(P("x/a")), same);
  }
}

TEST_P(LinkBatch, TheSpaceFreedCountsBlocksNotSizes) {
  const std::string bytes = RandomBytes(100'000, 5);
  Put(P("a/x"), bytes);
  Put(P("b/x"), bytes);
  Put(P("linked/x"), bytes);
  ASSERT_EQ(link(P("linked/x").c_str(), P("outside").c_str()), 0);
  Put(P("small/x"), "12");
  std::vector<TBatchItem> items = {Item("b/x"), Item("linked/x"), Item("small/x")};
  bool cloned = false;
  if (CanShare()) {
    Put(P("clone/x"), "");
    const int from = open(P("a/x").c_str(), O_RDONLY), to = open(P("clone/x").c_str(), O_WRONLY);
    cloned = ioctl(to, FICLONE, from) == 0;
    close(from);
    close(to);
    if (cloned) items.push_back(Item("clone/x"));
  }
  StampBatch(Walk, items, caDelete);
  EXPECT_EQ(items[0].Freed, static_cast<uint64_t>(Lstat(P("b/x")).st_blocks) * 512);
  EXPECT_GE(items[0].Freed, bytes.size());
  EXPECT_EQ(items[1].Freed, 0u);  // another name outside the batch keeps its blocks
  EXPECT_GE(items[2].Freed, 2u);  // a whole block, for two bytes (none where inlined)
  if (cloned) {
    EXPECT_EQ(items[3].Freed, 0u);  // its blocks are the kept copy's too
  }
  const TBatchReport r = Run(items, caDelete);
  EXPECT_TRUE(r.SpaceCounted);
  EXPECT_EQ(r.FreedBytes, items[0].Freed + items[2].Freed);
  EXPECT_NE(BatchLine(r).find("\nfreed on the disk: "), std::string::npos) << BatchLine(r);
}

// A batch of thousands is stamped on a few threads, each over its own part: every copy is
// stamped, and a file with two names in the batch, one in the first part and one in the
// last, frees its blocks once.
TEST_P(LinkBatch, ALargeBatchStampedInPartsCountsEachFilesBlocksOnce) {
  const size_t n = 4100;
  std::vector<TBatchItem> items;
  const std::string bytes(5000, 'x');
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "p" + std::to_string(i % 40) + "/" + std::to_string(i);
    std::filesystem::create_directories(std::filesystem::path(P(name)).parent_path());
    std::ofstream(P(name), std::ios::binary) << bytes;
    items.push_back(Item(name));
  }
  ASSERT_EQ(link(P("p0/0").c_str(), P("second").c_str()), 0);
  items.front() = Item("p0/0");  // its identity now shows two names
  items.push_back(Item("second"));
  StampBatch(Walk, items, caDelete);
  const uint64_t blocks = static_cast<uint64_t>(Lstat(P("p0/0")).st_blocks) * 512;
  EXPECT_GT(blocks, 0u);
  for (size_t i = 0; i < items.size(); ++i) {
    ASSERT_TRUE(items[i].Stamped) << i;
    ASSERT_NE(items[i].CtimeNs, 0) << i;
    if (i > 0 && i + 1 < items.size()) {
      ASSERT_EQ(items[i].Freed, blocks) << i;
    }
  }
  EXPECT_EQ(items.front().Freed, blocks);
  EXPECT_EQ(items.back().Freed, 0u);
}

// Reflinks of many groups go side by side: every copy shares its kept copy's blocks, one
// differing copy among them is refused, and the outcomes reach the caller, the report and the
// journal in the batch's order.
TEST_P(LinkBatch, AReflinkBatchOfManyGroupsReportsEveryCopyInOrder) {
  if (!CanShare()) GTEST_SKIP() << "no reflinks here";
  std::vector<TBatchItem> items;
  for (unsigned g = 0; g < 120; ++g) {
    const std::string bytes = RandomBytes(9000, g), kept = "g" + std::to_string(g) + "/k";
    Put(P(kept), bytes);
    for (unsigned c = 0; c < 4; ++c) {
      const std::string copy = "g" + std::to_string(g) + "/c" + std::to_string(c);
      std::string mine = bytes;
      if (g == 77 && c == 2) mine[8000] ^= 1;
      Put(P(copy), mine);
      items.push_back(Item(copy, kept));
    }
  }
  std::vector<size_t> order;
  TBatchCallbacks callbacks;
  callbacks.OnFile = [&](const TBatchFileResult& AR) { order.push_back(AR.Item); };
  std::atomic<bool> stop{false};
  const TBatchReport r = RunCleanupBatch(Walk, items, caReflink, stop, callbacks, nullptr, Journal.get());
  EXPECT_EQ(r.Removed, items.size() - 1) << r.Summary();
  EXPECT_EQ(r.Differ, 1u) << r.Summary();
  EXPECT_FALSE(r.Stopped);
  ASSERT_EQ(order.size(), items.size());
  for (size_t k = 0; k < order.size(); ++k) ASSERT_EQ(order[k], k);
  const std::vector<TJournalFile> files = Journal->Files(r.JournalBatch);
  ASSERT_EQ(files.size(), items.size());
  for (size_t k = 0; k < files.size(); ++k) {
    const bool differs = items[k].FullPath == P("g77/c2");
    EXPECT_EQ(files[k].State == jfDone, !differs) << files[k].Path;
    const int fd = open(items[k].FullPath.c_str(), O_RDONLY);
    EXPECT_EQ(SharedBytes(fd) > 0, !differs) << items[k].FullPath;
    close(fd);
  }
}

// A trash batch is written to the journal with where each file went, and taken back from
// there alone (as after a restart); a deletion is listed as one that cannot be undone.
TEST(BatchJournal, ATrashBatchIsUndoneFromTheJournalAndADeletionIsListedAsFinal) {
  TTempTree tree, home, io;
  const TEnvVar xdg("XDG_DATA_HOME", home.Root());
  for (const char* f : {"a", "b", "c", "gone"}) Put(tree / f, f);
  std::vector<TBatchItem> items;
  for (const char* f : {"a", "b", "gone"}) items.emplace_back(items.size(), tree / f, IdentityOf(tree / f));
  unlink((tree / "gone").c_str());
  std::string error;
  std::unique_ptr<TJournal> j = TJournal::Open(io / "j.sqlite", error);
  ASSERT_TRUE(j) << error;
  std::atomic<bool> stop{false};
  const TBatchReport r = RunCleanupBatch(RootOf(tree.Root()), items, caTrash, stop, {}, nullptr, j.get());
  EXPECT_EQ(r.Removed, 2u);
  j.reset();

  std::unique_ptr<TJournal> later = TJournal::Open(io / "j.sqlite", error);
  const std::vector<TJournalFile> files = later->Files(r.JournalBatch);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].State, jfDone);
  EXPECT_FALSE(files[0].TrashEntry.empty());
  EXPECT_EQ(files[2].State, jfFailed);
  EXPECT_EQ(later->LastUndoable()->Id, r.JournalBatch);
  const TBatchUndoReport undo = UndoJournalBatch(*later, r.JournalBatch);
  EXPECT_TRUE(undo.AllDone()) << undo.Summary();
  EXPECT_EQ(undo.Undone, 2u);
  for (const char* f : {"a", "b", "c"}) EXPECT_EQ(Read(tree / f), f);
  EXPECT_EQ(later->Batch(r.JournalBatch)->State, jbUndone);

  const TBatchReport del =
      RunCleanupBatch(RootOf(tree.Root()), {TBatchItem(0, tree / "c", IdentityOf(tree / "c"))}, caDelete,
                      stop, {}, nullptr, later.get());
  EXPECT_EQ(del.Removed, 1u);
  EXPECT_EQ(later->Batch(del.JournalBatch)->WhyNoUndo(), "a deletion cannot be undone");
  EXPECT_NE(UndoJournalBatch(*later, del.JournalBatch).Error.find("a deletion cannot be undone"),
            std::string::npos);
}

// A link needs one file system: a kept copy on another is refused and the copy stays whole.
TEST(BatchJournal, ALinkAcrossFileSystemsIsRefused) {
  TLoopFs& fs = TLoopFs::Shared("tmpfs");
  if (!fs.Mounted()) GTEST_SKIP() << fs.Why();
  const std::string top = std::filesystem::path(fs.Dir()).parent_path();
  const std::string bytes = RandomBytes(20'000, 6);
  Put(top + "/copy", bytes);
  Put(fs.Dir() + "/kept", bytes);
  TBatchItem item(0, top + "/copy", IdentityOf(top + "/copy"));
  item.HasKept = item.KeptSameBytes = true;
  item.KeptPath = fs.Dir() + "/kept";
  item.Kept = IdentityOf(item.KeptPath);
  std::atomic<bool> stop{false};
  const TBatchReport r = RunCleanupBatch(RootOf(top), {item}, caLink, stop);
  EXPECT_EQ(r.Refused, 1u) << r.Summary();
  EXPECT_EQ(r.NotRemoved.at(0).Error, EXDEV);
  EXPECT_EQ(Read(top + "/copy"), bytes);
  EXPECT_EQ(Lstat(top + "/copy").st_nlink, 1u);
  unlink((top + "/copy").c_str());
  unlink((fs.Dir() + "/kept").c_str());
}

// The plan pairs each marked copy with a kept copy holding the same bytes: by name only where
// the content letters agree; by contents any kept copy of the group.
TEST(BatchPairing, EachMarkedCopyGetsAKeptCopyWithItsBytesOrNone) {
  TFileList list;
  list.SetRoot(RootOf("/t"));
  for (const char* p : {"/t/1/a", "/t/2/a", "/t/3/a", "/t/4/a"})
    list.Add(p, 0, 1, false, false, {1, 1, 1, 1});
  list.SetMarked(1, true);
  list.SetMarked(3, true);
  TGroupSet byName;
  byName.Groups.push_back({{0, 1, 2, 3}, {}, 0, {}, 0});
  using enum TContentState;
  const TRecordContent content = {{csLetter, 0}, {csLetter, 1}, {csLetter, 1}, {csUnreadable, 0}};
  std::vector<TBatchItem> items = PairedBatchOfMarked(list, byName, &content);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].KeptPath, "/t/3/a");  // the kept copy with the same letter, not the first
  EXPECT_TRUE(items[0].KeptSameBytes);
  EXPECT_FALSE(items[1].HasKept);  // unreadable: no kept copy known to hold its bytes
  EXPECT_FALSE(PairedBatchOfMarked(list, byName, nullptr)[0].HasKept);  // contents not compared
  TGroupSet byContent = byName;
  byContent.Match = mtContent;
  items = PairedBatchOfMarked(list, byContent, nullptr);
  EXPECT_EQ(items[0].KeptPath, "/t/1/a");
  EXPECT_EQ(items[1].KeptPath, "/t/1/a");
}

}  // namespace
