// Hard links, reflinks and their undo on the temporary folder's file system (ext4 here), on
// btrfs and xfs images and on a tmpfs: every path keeps its bytes, a copy changed after the
// plan or holding other bytes is left alone, and the space figures count blocks.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "LoopFs.h"
#include "OpenDescriptors.h"
#include "TempTree.h"
#include "WalkView.h"
#include "fscomp/FileIdentity.h"
#include "fscomp/Link.h"
#include "fscomp/SpaceUsage.h"
#include "rtl/UniqueFd.h"

namespace {

std::string RandomBytes(size_t ASize, unsigned ASeed = 1) {
  std::mt19937_64 gen(ASeed);
  std::string s(ASize, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct stat Lstat(const std::string& APath) {
  struct stat st {};
  lstat(APath.c_str(), &st);
  return st;
}

void SetTimes(const std::string& APath, time_t AAtime, time_t AMtime) {
  const timespec t[2] = {{AAtime, 123456789}, {AMtime, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, APath.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << APath;
}

// Writes a file with its bytes on the disk (so that its blocks are allocated).
void Put(const std::string& APath, const std::string& ABytes, time_t AMtime = 1600000000) {
  TUniqueFd fd(open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.Get() >= 0) << APath;
  ASSERT_EQ(write(fd.Get(), ABytes.data(), ABytes.size()), static_cast<ssize_t>(ABytes.size()));
  ASSERT_EQ(fsync(fd.Get()), 0);
  fd.Reset();
  SetTimes(APath, AMtime - 100, AMtime);
}

// The names in a folder (a leftover temporary name shows here).
std::set<std::string> NamesIn(const std::string& ADir) {
  std::set<std::string> r;
  DIR* d = opendir(ADir.c_str());
  while (const dirent* e = d ? readdir(d) : nullptr)
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) r.insert(e->d_name);
  if (d) closedir(d);
  return r;
}

int64_t SharedOf(const std::string& APath) {
  TUniqueFd fd(open(APath.c_str(), O_RDONLY | O_CLOEXEC));
  return SharedBytes(fd.Get());
}

enum class TAct { Link, Reflink };

// A folder of its own on one kind of file system: "tempdir" is the temporary folder's.
class LinkTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string kind = GetParam();
    if (kind != "tempdir") {
      std::string why;
      Root = TLoopFs::NewFolderOn(kind, "t", why);
      if (Root.empty()) GTEST_SKIP() << why;
    } else {
      Root = Tmp.Root();
    }
    Walk = RootOf(Root);
  }
  void TearDown() override {
    if (Root != Tmp.Root() && !Root.empty()) std::filesystem::remove_all(Root);
  }
  // Whether the file system shares blocks: the images do; the temporary folder only on btrfs.
  bool CanShare() const { return TLoopFs::SharesBlocks(GetParam(), Root); }
  std::string P(const std::string& AName) const { return Root + "/" + AName; }

  TFoundFile Found(const std::string& APath) { return FindRecordedFile(Walk, APath, IdentityOf(APath)); }
  // Links or reflinks ACopy to AKept with the stamps they have now.
  TLinkResult Act(TAct AAct, const std::string& ACopy, const std::string& AKept) {
    const TFoundFile copy = Found(ACopy);
    const TKeptFile kept(Found(AKept), IdentityOf(AKept));
    const TFileStamp stamp = StampOf(Lstat(ACopy));
    return AAct == TAct::Link ? HardLinkCopy(copy, stamp, kept) : ReflinkCopy(copy, stamp, kept);
  }

  TTempTree Tmp;
  std::string Root;
  TWalkRoot Walk;
};

INSTANTIATE_TEST_SUITE_P(FileSystems, LinkTest, ::testing::Values("tempdir", "btrfs", "xfs", "tmpfs"),
                         [](const auto& AInfo) { return std::string(AInfo.param); });

}  // namespace

TEST_P(LinkTest, AHardLinkMakesTheCopysPathNameTheKeptFileAndLeavesNothingElse) {
  const std::string bytes = RandomBytes(300000);
  Put(P("kept"), bytes);
  Put(P("copy"), bytes, 1700000000);
  const TLinkResult r = Act(TAct::Link, P("copy"), P("kept"));
  ASSERT_EQ(r.Outcome, loDone) << r.Reason;
  EXPECT_EQ(Lstat(P("copy")).st_ino, Lstat(P("kept")).st_ino);
  EXPECT_EQ(Lstat(P("kept")).st_nlink, 2u);
  EXPECT_EQ(ReadText(P("copy")), bytes);
  EXPECT_EQ(ReadText(P("kept")), bytes);
  EXPECT_EQ(NamesIn(Root), (std::set<std::string>{"copy", "kept"}));
  // Once more: it is the kept file already.
  EXPECT_EQ(Act(TAct::Link, P("copy"), P("kept")).Outcome, loAlready);
}

TEST_P(LinkTest, AReflinkSharesTheBlocksAndKeepsTheCopysInodeModeOwnerAndTimes) {
  const std::string bytes = RandomBytes(300000);
  Put(P("kept"), bytes);
  Put(P("copy"), bytes, 1700000000);
  ASSERT_EQ(chmod(P("copy").c_str(), 0640), 0);
  ASSERT_EQ(chown(P("copy").c_str(), 1234, 2345), 0);
  SetTimes(P("copy"), 1690000000, 1700000000);
  const struct stat before = Lstat(P("copy"));
  const TLinkResult r = Act(TAct::Reflink, P("copy"), P("kept"));
  const struct stat after = Lstat(P("copy"));
  if (!CanShare()) {
    EXPECT_EQ(r.Outcome, loNotSupported) << r.Reason;
    EXPECT_TRUE(IsStampedFile(after, StampOf(before)));
  } else {
    ASSERT_EQ(r.Outcome, loDone) << r.Reason;
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(OwnAttrsOf(after), OwnAttrsOf(before));
    EXPECT_EQ(StampOf(after), StampOf(before));  // the status-change time too
    EXPECT_GE(SharedOf(P("copy")), static_cast<int64_t>(bytes.size()));
  }
  EXPECT_EQ(ReadText(P("copy")), bytes);
  EXPECT_EQ(ReadText(P("kept")), bytes);
  EXPECT_EQ(NamesIn(Root), (std::set<std::string>{"copy", "kept"}));
}

TEST_P(LinkTest, AReflinkOfAFileOfManyPiecesSharesAllOfItAndStopsWhereTheLastByteDiffers) {
  if (!CanShare()) GTEST_SKIP() << "no shared blocks here";
  std::string bytes = RandomBytes(40u << 20);
  Put(P("kept"), bytes);
  Put(P("copy"), bytes);
  bytes.back() ^= 1;
  Put(P("other"), bytes);
  const TLinkResult same = Act(TAct::Reflink, P("copy"), P("kept"));
  ASSERT_EQ(same.Outcome, loDone) << same.Reason;
  EXPECT_EQ(SharedOf(P("copy")), static_cast<int64_t>(40u << 20));
  const TLinkResult differ = Act(TAct::Reflink, P("other"), P("kept"));
  EXPECT_EQ(differ.Outcome, loDiffer) << differ.Reason;
  EXPECT_EQ(ReadText(P("other")), bytes);
}

// A copy touched between the lookup and the act, in any way a plan could miss.
TEST_P(LinkTest, ACopyChangedJustBeforeIsLeftAlone) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Change;
  };
  const std::string bytes = RandomBytes(5000);
  const std::vector<TCase> cases = {
      {"bytes rewritten, times put back",
       [&](const std::string& APath) {
         const struct stat st = Lstat(APath);
         Put(APath, RandomBytes(5000, 7));
         const timespec t[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, APath.c_str(), t, 0);
       }},
      {"modification time moved", [](const std::string& APath) { SetTimes(APath, 1, 1650000000); }},
      {"mode changed", [](const std::string& APath) { chmod(APath.c_str(), 0600); }},
      {"replaced by another file",
       [&](const std::string& APath) {
         Put(APath + ".new", bytes);
         rename((APath + ".new").c_str(), APath.c_str());
       }},
      {"replaced by a link",
       [](const std::string& APath) {
         unlink(APath.c_str());
         symlink("kept", APath.c_str());
       }},
  };
  Put(P("kept"), bytes);
  for (const TAct act : {TAct::Link, TAct::Reflink}) {
    for (const TCase& c : cases) {
      const std::string copy = P("copy");
      Put(copy, bytes, 1700000000);
      const TFoundFile foundCopy = Found(copy);
      const TKeptFile kept(Found(P("kept")), IdentityOf(P("kept")));
      const TFileStamp stamp = StampOf(Lstat(copy));
      c.Change(copy);
      const struct stat changed = Lstat(copy);
      const TLinkResult r =
          act == TAct::Link ? HardLinkCopy(foundCopy, stamp, kept) : ReflinkCopy(foundCopy, stamp, kept);
      const char* what = act == TAct::Link ? "link" : "reflink";
      EXPECT_EQ(r.Outcome, loChanged) << what << ", " << c.Name << ": " << r.Reason;
      const struct stat now = Lstat(copy);
      EXPECT_EQ(now.st_ino, changed.st_ino) << what << ", " << c.Name;
      EXPECT_EQ(StampOf(now), StampOf(changed)) << what << ", " << c.Name;
      EXPECT_EQ(Lstat(P("kept")).st_nlink, 1u) << what << ", " << c.Name;
      EXPECT_EQ(NamesIn(Root), (std::set<std::string>{"copy", "kept"})) << what << ", " << c.Name;
      unlink(copy.c_str());
    }
  }
}

// The kept copy is opened once for all its copies: a change after that refuses every act.
TEST_P(LinkTest, AKeptCopyChangedAfterItWasOpenedRefusesEveryAct) {
  const std::string bytes = RandomBytes(5000);
  Put(P("kept"), bytes);
  Put(P("copy"), bytes);
  const TKeptFile kept(Found(P("kept")), IdentityOf(P("kept")));
  ASSERT_EQ(kept.Status().Outcome, loDone);
  Put(P("kept"), RandomBytes(5000, 3), 1650000000);
  const TFileStamp stamp = StampOf(Lstat(P("copy")));
  EXPECT_EQ(HardLinkCopy(Found(P("copy")), stamp, kept).Outcome, loChanged);
  EXPECT_EQ(ReflinkCopy(Found(P("copy")), stamp, kept).Outcome, loChanged);
  EXPECT_TRUE(IsStampedFile(Lstat(P("copy")), stamp));
  EXPECT_EQ(ReadText(P("copy")), bytes);
  EXPECT_EQ(NamesIn(Root), (std::set<std::string>{"copy", "kept"}));
}

TEST_P(LinkTest, BytesThatDifferAreLeftAlone) {
  std::string bytes = RandomBytes(3u << 20);
  Put(P("kept"), bytes);
  bytes[bytes.size() - 1] ^= 0x40;  // beyond the first read
  Put(P("copy"), bytes);
  const TLinkResult link = Act(TAct::Link, P("copy"), P("kept"));
  EXPECT_EQ(link.Outcome, loDiffer) << link.Reason;
  const TLinkResult reflink = Act(TAct::Reflink, P("copy"), P("kept"));
  EXPECT_EQ(reflink.Outcome, CanShare() ? loDiffer : loNotSupported) << reflink.Reason;
  EXPECT_EQ(ReadText(P("copy")), bytes);
  EXPECT_NE(Lstat(P("copy")).st_ino, Lstat(P("kept")).st_ino);
  EXPECT_EQ(NamesIn(Root), (std::set<std::string>{"copy", "kept"}));
}

TEST_P(LinkTest, NeitherCrossesIntoAnotherFileSystem) {
  if (std::string(GetParam()) == "tempdir") GTEST_SKIP() << "the other file systems try it against this one";
  const std::string bytes = RandomBytes(10000);
  Put(P("copy"), bytes);
  Put(Tmp / "kept", bytes);
  const TFoundFile copy = Found(P("copy"));
  const TKeptFile kept(FindRecordedFile(RootOf(Tmp.Root()), Tmp / "kept", IdentityOf(Tmp / "kept")),
                       IdentityOf(Tmp / "kept"));
  const TFileStamp stamp = StampOf(Lstat(P("copy")));
  const struct stat before = Lstat(P("copy"));
  EXPECT_EQ(HardLinkCopy(copy, stamp, kept).Outcome, loOtherFs);
  EXPECT_EQ(ReflinkCopy(copy, stamp, kept).Outcome, loOtherFs);
  EXPECT_TRUE(IsStampedFile(Lstat(P("copy")), StampOf(before)));
  EXPECT_EQ(NamesIn(Root), (std::set<std::string>{"copy"}));
}

TEST_P(LinkTest, UndoGivesThePathItsOwnFileWithItsModeOwnerAndTimes) {
  const std::string bytes = RandomBytes(200000);
  for (const TAct act : {TAct::Link, TAct::Reflink}) {
    Put(P("kept"), bytes, 1500000000);
    Put(P("copy"), bytes, 1700000000);
    ASSERT_EQ(chmod(P("copy").c_str(), 0640), 0);
    ASSERT_EQ(chown(P("copy").c_str(), 1234, 2345), 0);
    SetTimes(P("copy"), 1690000000, 1700000000);
    const struct stat own = Lstat(P("copy")), kept = Lstat(P("kept"));
    const TLinkResult done = Act(act, P("copy"), P("kept"));
    if (done.Outcome == loNotSupported) continue;
    ASSERT_EQ(done.Outcome, loDone) << done.Reason;
    // What the batch left at the path: the kept file, or the copy's own inode.
    const TFileIdentity left = act == TAct::Link ? IdentityOf(kept) : IdentityOf(own);
    const TLinkResult undo = UnshareFound(FindRecordedFile(Walk, P("copy"), left), left, OwnAttrsOf(own));
    ASSERT_EQ(undo.Outcome, loDone) << undo.Reason;
    const struct stat now = Lstat(P("copy"));
    EXPECT_NE(now.st_ino, kept.st_ino);
    EXPECT_EQ(OwnAttrsOf(now), OwnAttrsOf(own));
    EXPECT_EQ(ReadText(P("copy")), bytes);
    EXPECT_EQ(Lstat(P("kept")).st_nlink, 1u);
    EXPECT_EQ(OwnAttrsOf(Lstat(P("kept"))), OwnAttrsOf(kept));
    EXPECT_EQ(NamesIn(Root), (std::set<std::string>{"copy", "kept"}));
  }
}

TEST_P(LinkTest, UndoLeavesAPathAloneWhenItNoLongerNamesWhatTheBatchLeftThere) {
  const std::string bytes = RandomBytes(20000);
  Put(P("kept"), bytes);
  Put(P("copy"), bytes);
  const TFileIdentity kept = IdentityOf(P("kept"));
  const struct stat own = Lstat(P("copy"));
  ASSERT_EQ(Act(TAct::Link, P("copy"), P("kept")).Outcome, loDone);
  const TFoundFile at = FindRecordedFile(Walk, P("copy"), kept);
  SetTimes(P("kept"), 5, 1650000000);  // the kept file was changed since
  const TLinkResult undo = UnshareFound(at, kept, OwnAttrsOf(own));
  EXPECT_EQ(undo.Outcome, loChanged) << undo.Reason;
  EXPECT_EQ(Lstat(P("copy")).st_ino, kept.Ino);
  EXPECT_EQ(NamesIn(Root), (std::set<std::string>{"copy", "kept"}));
}

// Undo in two steps, as a batch does it for many files: between the steps the path is as it
// was; a path changed between them is left alone, and a step never finished leaves no file.
TEST_P(LinkTest, AnUndoPreparedIsFinishedOnlyWhereThePathIsAsItWas) {
  const std::string bytes = RandomBytes(30000, 7);
  Put(P("kept"), bytes);
  Put(P("a"), bytes);
  Put(P("b"), bytes);
  Put(P("c"), bytes);
  const TFileIdentity kept = IdentityOf(P("kept"));
  const struct stat own = Lstat(P("a"));
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(Act(TAct::Link, P(name), P("kept")).Outcome, loDone);
  const std::set<std::string> names{"a", "b", "c", "kept"};
  {
    TPreparedUnshare a, b, c;
    ASSERT_EQ(a.Prepare(FindRecordedFile(Walk, P("a"), kept), kept, OwnAttrsOf(own)).Outcome, loDone);
    ASSERT_EQ(b.Prepare(FindRecordedFile(Walk, P("b"), kept), kept, OwnAttrsOf(own)).Outcome, loDone);
    ASSERT_EQ(c.Prepare(FindRecordedFile(Walk, P("c"), kept), kept, OwnAttrsOf(own)).Outcome, loDone);
    EXPECT_EQ(NamesIn(Root).size(), names.size() + 3);  // three new files beside the paths
    EXPECT_EQ(Lstat(P("a")).st_ino, kept.Ino);
    ASSERT_EQ(unlink(P("b").c_str()), 0);  // b is replaced meanwhile
    Put(P("b"), "other");
    EXPECT_EQ(a.Finish().Outcome, loDone);
    EXPECT_EQ(b.Finish().Outcome, loChanged);
    // c is never finished.
  }
  EXPECT_EQ(NamesIn(Root), names);
  EXPECT_NE(Lstat(P("a")).st_ino, kept.Ino);
  EXPECT_EQ(ReadText(P("a")), bytes);
  EXPECT_EQ(ReadText(P("b")), "other");
  EXPECT_EQ(Lstat(P("c")).st_ino, kept.Ino);
}

TEST_P(LinkTest, SpaceFreedCountsBlocksNotNamesKeptElsewhereNorSharedBlocks) {
  const std::string bytes = RandomBytes(256u << 10);
  Put(P("kept"), bytes);
  Put(P("copy"), bytes);
  Put(P("linked"), bytes);
  ASSERT_EQ(link(P("linked").c_str(), P("elsewhere").c_str()), 0);
  // From an open file, and as a batch counts it: from the status of a lookup, asking for
  // the extents only where the file system can share them. Both must agree.
  TSpaceCounter counter;
  auto usage = [&](const std::string& AName, TFreeingAction AAction, uint64_t ANames) {
    TUniqueFd fd(open(P(AName).c_str(), O_RDONLY | O_CLOEXEC));
    const TSpaceUsage r = SpaceFreedBy(fd.Get(), AAction, ANames);
    const TFoundFile found = Found(P(AName));
    const TSpaceUsage counted =
        counter.FreedBy(found.ParentFd.Get(), found.Name.c_str(), found.St, AAction, ANames);
    EXPECT_EQ(counted.Allocated, r.Allocated) << AName;
    EXPECT_EQ(counted.Freed, r.Freed) << AName;
    return r;
  };
  const uint64_t blocks = static_cast<uint64_t>(Lstat(P("copy")).st_blocks) * 512;
  EXPECT_GE(blocks, bytes.size());
  EXPECT_EQ(usage("copy", faRemoveName, 1).Freed, blocks);
  // Another name outside the batch keeps the blocks; with both names in it they go.
  EXPECT_EQ(usage("linked", faRemoveName, 1).Freed, 0u);
  EXPECT_EQ(usage("linked", faRemoveName, 2).Freed, blocks);
  // A reflink frees the inode's blocks whatever its names.
  EXPECT_EQ(usage("linked", faShareBlocks, 1).Freed, blocks);
  if (!CanShare()) return;
  ASSERT_EQ(Act(TAct::Reflink, P("copy"), P("kept")).Outcome, loDone);
  const TSpaceUsage shared = usage("copy", faRemoveName, 1);
  EXPECT_EQ(shared.Allocated, blocks);
  EXPECT_EQ(shared.Shared, blocks);
  EXPECT_EQ(shared.Freed, 0u);
  EXPECT_EQ(usage("kept", faRemoveName, 1).Freed, 0u);
}

// Only where blocks can be shared is FIEMAP worth asking: never on tmpfs or ext4.
TEST_P(LinkTest, TellsWhichFileSystemsCanShareBlocks) {
  TUniqueFd dir(open(Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct statfs fs {};
  ASSERT_EQ(fstatfs(dir.Get(), &fs), 0);
  const bool cannot = std::string(GetParam()) == "tmpfs" || fs.f_type == EXT4_SUPER_MAGIC;
  if (CanShare() || cannot) {
    EXPECT_EQ(CanShareBlocks(dir.Get()), !cannot);
  }
}

// A hard link hands the copy's last descriptor (whose close frees its blocks) to a releaser:
// the link is done as without one, and once the releaser is gone every descriptor is closed.
TEST_P(LinkTest, AReleaserClosesTheDescriptorOfEveryReplacedCopy) {
  const std::string bytes = RandomBytes(64u << 10, 9);
  Put(P("kept"), bytes);
  std::vector<std::string> copies;
  for (int i = 0; i < 20; ++i) {
    copies.push_back(P("copy" + std::to_string(i)));
    Put(copies.back(), bytes);
  }
  const size_t before = OpenDescriptors();
  {
    TFdReleaser release(2, 3);  // fewer places than copies: a release waits for room
    const TKeptFile kept(Found(P("kept")), IdentityOf(P("kept")));
    for (const std::string& c : copies) {
      const TLinkResult r = HardLinkCopy(Found(c), StampOf(Lstat(c)), kept, bcCompare, nullptr, &release);
      ASSERT_EQ(r.Outcome, loDone) << r.Reason;
    }
  }
  EXPECT_EQ(OpenDescriptors(), before);
  for (const std::string& c : copies) {
    EXPECT_EQ(Lstat(c).st_ino, Lstat(P("kept")).st_ino) << c;
    EXPECT_EQ(ReadText(c), bytes) << c;
  }
  EXPECT_EQ(NamesIn(Root).size(), copies.size() + 1);  // no temporary name left
}

TEST(CompareFileBytesTest, TellsEqualFromDifferentBytesAnywhereAndStops) {
  TTempTree tree;
  const std::string big = RandomBytes((3u << 20) + 17);
  struct TCase {
    const char* Name;
    std::string A, B;
    TBytesVerdict Verdict;
  };
  std::string lastByte = big, firstByte = big;
  lastByte.back() ^= 1;
  firstByte.front() ^= 1;
  const std::vector<TCase> cases = {
      {"two empty files", "", "", TBytesVerdict::bvEqual},
      {"the same bytes over several reads", big, big, TBytesVerdict::bvEqual},
      {"the first byte differs", big, firstByte, TBytesVerdict::bvDiffer},
      {"the last byte differs", big, lastByte, TBytesVerdict::bvDiffer},
      {"another size", big, big.substr(1), TBytesVerdict::bvDiffer},
  };
  for (const TCase& c : cases) {
    WriteText(tree / "a", c.A);
    WriteText(tree / "b", c.B);
    TUniqueFd a(open((tree / "a").c_str(), O_RDONLY)), b(open((tree / "b").c_str(), O_RDONLY));
    EXPECT_EQ(CompareFileBytes(a.Get(), b.Get()).Verdict, c.Verdict) << c.Name;
  }
  const std::atomic<bool> stop{true};
  TUniqueFd a(open((tree / "a").c_str(), O_RDONLY)), b(open((tree / "a").c_str(), O_RDONLY));
  EXPECT_EQ(CompareFileBytes(a.Get(), b.Get(), &stop).Verdict, TBytesVerdict::bvStopped);
}
