// The finder of a batch: it keeps the start folder and a few recent folders open from one
// lookup to the next, never more than a handful of descriptors however many folders a batch
// visits, and each lookup's outcome keeps its folder usable after the finder has let it go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OpenDescriptors.h"
#include "TempTree.h"
#include "WalkView.h"
#include "fscomp/FileIdentity.h"

namespace {

class FileFinderTest : public ::testing::Test {
 protected:
  // Folders f0 … f(Folders − 1), each with the file "x", and the file "top" in the start folder.
  void SetUp() override {
    for (size_t i = 0; i < Folders; ++i) Tmp.AddFile("f" + std::to_string(i) + "/x", 10 + i);
    Tmp.AddFile("top", 3);
  }
  std::string X(size_t AFolder) const { return Tmp / ("f" + std::to_string(AFolder) + "/x"); }

  static constexpr size_t Folders = 3 * TFileFinder::FolderCacheSize;
  TTempTree Tmp;
};

TEST_F(FileFinderTest, KeepsAFewFoldersOpenHoweverManyItVisits) {
  const size_t before = OpenDescriptors();
  {
    TFileFinder finder(RootOf(Tmp.Root()));
    // Twice round, so that the second round finds the folders evicted in the first.
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < Folders; ++i) {
        const TFoundFile found = finder.Find(X(i), IdentityOf(X(i)));
        ASSERT_EQ(found.Status, TLookupStatus::lsMatch) << X(i);
        EXPECT_EQ(found.St.st_size, static_cast<off_t>(10 + i));
        EXPECT_LE(OpenDescriptors(), before + TFileFinder::FolderCacheSize + 1);
      }
    }
    EXPECT_EQ(finder.Find(Tmp / "top", IdentityOf(Tmp / "top")).Status, TLookupStatus::lsMatch);
    // A file of a recent folder again: another file there and a changed one are told apart.
    Tmp.AddFile("f1/y", 1);
    EXPECT_EQ(finder.Find(Tmp / "f1/y", IdentityOf(Tmp / "f1/y")).Status, TLookupStatus::lsMatch);
    EXPECT_EQ(finder.Find(Tmp / "f1/gone", {}).Status, TLookupStatus::lsGone);
    EXPECT_EQ(finder.Find(X(1), IdentityOf(X(2))).Status, TLookupStatus::lsChanged);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileFinderTest, AnOutcomeKeepsItsFolderAfterTheFinderLetItGo) {
  const size_t before = OpenDescriptors();
  {
    TFoundFile first;
    {
      TFileFinder finder(RootOf(Tmp.Root()));
      first = finder.Find(X(0), IdentityOf(X(0)));
      ASSERT_EQ(first.Status, TLookupStatus::lsMatch);
      for (size_t i = 1; i < Folders; ++i) finder.Find(X(i), IdentityOf(X(i)));
    }
    // Still the verified folder f0: its file is there, by name, through the held descriptor.
    struct stat st {};
    ASSERT_EQ(fstatat(first.ParentFd.Get(), first.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(IsRecordedFile(st, IdentityOf(X(0))));
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// A folder not kept yet is opened without following a link: a link put in its place (to
// where the folder went) leaves the copy changed, not found.
TEST_F(FileFinderTest, AFolderReplacedByALinkIsNotFollowed) {
  const TFileIdentity id = IdentityOf(X(0));
  ASSERT_EQ(rename((Tmp / "f0").c_str(), (Tmp / "moved").c_str()), 0);
  ASSERT_EQ(symlink("moved", (Tmp / "f0").c_str()), 0);
  TFileFinder finder(RootOf(Tmp.Root()));
  EXPECT_EQ(finder.Find(X(0), id).Status, TLookupStatus::lsChanged);
}

}  // namespace
