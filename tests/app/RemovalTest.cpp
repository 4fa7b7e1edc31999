// Removing a copy from the window: only the very file the search saw is deleted or moved
// to the trash, whatever was put at its path since; each outcome as the user sees it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AsNobody.h"
#include "EnvVar.h"
#include "GroupViewFixture.h"
#include "TempTree.h"
#include "WalkView.h"
#include "db/Field.h"
#include "memtab/MemTab.h"
#include "rtl/SysUtils.h"

namespace {

// Looks the name up from an open folder descriptor, so it also works for a file whose full path is
// too long for the system. A link is described itself, not its target.
TFileIdentity IdentityAt(int ADir, const char* AName) {
  struct stat st {};
  fstatat(ADir, AName, &st, AT_SYMLINK_NOFOLLOW);
  return IdentityOf(st);
}

}  // namespace

// Each swap runs once with Delete and once with Move to Trash, always between choosing the group
// and acting on it, so the window still holds what the search recorded while the disk already
// differs.
TEST_F(GroupView, OnlyTheFileTheSearchSawIsRemovedWhateverWasPutAtItsPath) {
  // Vanished means nothing is found at the path any more, which the user sees just like a removal.
  // Changed means the path still leads to something, but not to the recorded file in its recorded
  // folder.
  enum TAfter { Removed, Vanished, Changed };
  struct TSwap {
    const char* Name;
    std::function<void(const std::string& ATree, const std::string& AOutside)> Apply;
    TAfter Outcome;
  };
  const TSwap swaps[] = {
      {"left as it was", [](const std::string&, const std::string&) {}, Removed},
      {"removed", [](const std::string& T, const std::string&) { unlink((T + "/a/f.txt").c_str()); },
       Vanished},
      {"replaced by another file",
       [](const std::string& T, const std::string&) {
         // The unlink comes first because writing straight to the path would only refill the old
         // file. Both texts are 5 bytes long, so the size cannot tell the two apart.
         unlink((T + "/a/f.txt").c_str());
         WriteText(T + "/a/f.txt", "SHOWN");  // same size, another file
       },
       Changed},
      {"replaced by a link to another copy",
       [](const std::string& T, const std::string&) {
         unlink((T + "/a/f.txt").c_str());
         // The target is resolved from the link's own folder, so a/f.txt leads to b/f.txt;
         // following it would cost the user the other copy.
         symlink("../b/f.txt", (T + "/a/f.txt").c_str());
       },
       Changed},
      {"replaced by a link outside the tree",
       [](const std::string& T, const std::string& O) {
         unlink((T + "/a/f.txt").c_str());
         symlink((O + "/f.txt").c_str(), (T + "/a/f.txt").c_str());
       },
       Changed},
      {"replaced by a FIFO",
       [](const std::string& T, const std::string&) {
         unlink((T + "/a/f.txt").c_str());
         // Opening a FIFO for plain reading waits for a writer, so a removal that did that here
         // would hang.
         mkfifo((T + "/a/f.txt").c_str(), 0644);
       },
       Changed},
      {"replaced by a folder",
       [](const std::string& T, const std::string&) {
         unlink((T + "/a/f.txt").c_str());
         // An empty folder can be renamed as easily as a file, so moving by name alone would put
         // it in the trash.
         mkdir((T + "/a/f.txt").c_str(), 0755);
       },
       Changed},
      // A link in a folder's place is never followed to act, but a path that still names
      // something through it is not gone: the copy is left alone and the user told.
      {"its folder swapped for a link outside the tree",
       [](const std::string& T, const std::string& O) {
         // The original file lives on in a.old, where it is checked later. The path a/f.txt still
         // resolves, now to the outside file, hence Changed and not Vanished.
         rename((T + "/a").c_str(), (T + "/a.old").c_str());
         symlink(O.c_str(), (T + "/a").c_str());
       },
       Changed},
      {"its folder moved aside and a link to it put in its place",
       [](const std::string& T, const std::string&) {
         rename((T + "/a").c_str(), (T + "/a.old").c_str());
         // Here the path even leads to the very file the search saw, so comparing the file alone
         // would let it through; the link in the folder's place is what makes it Changed.
         symlink("a.old", (T + "/a").c_str());
       },
       Changed},
      {"its folder swapped for a link to a folder without it",
       [](const std::string& T, const std::string&) {
         rename((T + "/a").c_str(), (T + "/a.old").c_str());
         mkdir((T + "/empty").c_str(), 0755);
         symlink("empty", (T + "/a").c_str());
       },
       Vanished},
      {"its folder swapped for a dangling link",
       [](const std::string& T, const std::string&) {
         rename((T + "/a").c_str(), (T + "/a.old").c_str());
         symlink("nowhere", (T + "/a").c_str());
       },
       Vanished},
      {"its folder swapped for a file",
       [](const std::string& T, const std::string&) {
         // The lookup now fails with ENOTDIR instead of ENOENT, and that too counts as gone.
         rename((T + "/a").c_str(), (T + "/a.old").c_str());
         WriteText(T + "/a", "not a folder");
       },
       Vanished},
      {"its folder removed",
       [](const std::string& T, const std::string&) { rename((T + "/a").c_str(), (T + "/a.old").c_str()); },
       Vanished},
      {"grown in place",
       [](const std::string& T, const std::string&) { truncate((T + "/a/f.txt").c_str(), 99); }, Changed},
      {"touched in place",
       [](const std::string& T, const std::string&) {
         // The entries are the access and the modification time. File and size stay the same, so
         // only the times give the change away.
         struct timespec ts[2] = {{1000000000, 0}, {1000000000, 0}};
         utimensat(AT_FDCWD, (T + "/a/f.txt").c_str(), ts, 0);
       },
       Changed},
  };
  TTempTree data;
  // Points the trash into a temporary tree, so the test neither fills nor empties the user's own.
  TEnvVar xdg("XDG_DATA_HOME", data.Root());
  const std::string trashed = data / "Trash/files/f.txt";
  for (const bool toTrash : {false, true}) {
    for (const TSwap& swap : swaps) {
      SCOPED_TRACE(std::string(swap.Name) + (toTrash ? ", Move to Trash" : ", Delete"));
      TTempTree t, out;
      t.AddDir("a");
      t.AddDir("b");
      WriteText(t / "a/f.txt", "shown");
      WriteText(t / "b/f.txt", "other");
      WriteText(out / "f.txt", "outside");
      Search(t.Root(), "*.txt");
      Choose("F.TXT");
      // Rows are counted from 1 here, while Rows() is indexed from 0, hence the row - 1 below.
      const int row = RowOf(t / "a/f.txt");  // the order of a folder's entries is the system's
      ASSERT_GT(row, 0);
      Form->MemTab2()->SetRecNo(row);
      swap.Apply(t.Root(), out.Root());
      // The finished search has beeped 500/50 itself, which would be taken for the sound of a
      // removal.
      Beeps.clear();
      Shown.clear();
      // Every case trashes a file of the same name, so one left from the case before would upset
      // the checks on the trashed path.
      std::filesystem::remove_all(data / "Trash");
      if (toTrash) {
        Form->DBGrid2->setFocus();
        Form->ActMoveToTrash->trigger();
      } else {
        PressDelete();
      }
      Form->DBGrid2->Refresh();

      // Nothing outside the shown file is touched, whatever the case.
      EXPECT_EQ(ReadText(out / "f.txt"), "outside");
      EXPECT_EQ(ReadText(t / "b/f.txt"), "other");
      // Exists just in the cases that renamed the folder; the file moved aside with it must
      // survive, even where a link leads back to it.
      if (Present(t / "a.old")) {
        EXPECT_EQ(ReadText(t / "a.old/f.txt"), "shown");
      }
      switch (swap.Outcome) {
        case Removed:
          EXPECT_FALSE(Present(t / "a/f.txt"));
          if (toTrash) {
            EXPECT_EQ(ReadText(trashed), "shown");
          }
          EXPECT_EQ(Rows()[row - 1], "5|" + t / "a/f.txt" + "|D");
          EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{500, 50}}));
          EXPECT_TRUE(Shown.empty());
          break;
        // Row and beep are those of Removed; what differs is that nothing may have arrived in the
        // trash.
        case Vanished:
          EXPECT_FALSE(Present(trashed));
          EXPECT_EQ(Rows()[row - 1], "5|" + t / "a/f.txt" + "|D");
          EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{500, 50}}));
          EXPECT_TRUE(Shown.empty());
          break;
        case Changed:
          EXPECT_TRUE(Present(t / "a/f.txt")) << "what is there now stays";
          EXPECT_FALSE(Present(trashed));
          EXPECT_EQ(Rows()[row - 1], "5|" + t / "a/f.txt" + "|");
          EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{50, 50}}));
          ASSERT_EQ(Shown.size(), 1u);
          EXPECT_EQ(Shown[0].second, mtWarning);
          EXPECT_NE(Shown[0].first.find("changed since the search"), std::string::npos) << Shown[0].first;
          EXPECT_NE(Shown[0].first.find(t / "a/f.txt"), std::string::npos) << Shown[0].first;
          break;
      }
    }
  }
}

TEST_F(GroupView, OnlyACopyThatIsNoLongerThereTurnsGrey) {
  TTempTree t;
  t.Add({{"a/f.zip"}, {"b/f.zip"}, {"c/f.zip"}, {"d/f.zip"}});
  Search(t.Root());
  // b: removed; c: its folder cannot be searched by the user; d: another file now.
  std::remove((t / "b/f.zip").c_str());
  // The other user must be able to pass through these folders, or every copy would be as
  // unreachable as the one in c.
  for (const char* dir : {"", "/a", "/b", "/d"}) chmod((t.Root() + dir).c_str(), 0755);
  chmod((t / "c").c_str(), 0700);
  std::remove((t / "d/f.zip").c_str());
  t.AddFile("d/f.zip", 7);
  {
    // The switch of user covers the choosing alone, because that is when the flags are worked out.
    // Being refused access to c proves nothing about the file, so it must not turn grey.
    TAsNobody nobody;
    if (!nobody.Ok()) GTEST_SKIP() << "cannot act as another user here";
    Choose("F.ZIP");
  }
  std::vector<std::string> rows = Rows();
  std::sort(rows.begin(), rows.end());
  // Only b is flagged. d keeps the size 0 from the search, since a different file at the path
  // still counts as present.
  EXPECT_EQ(rows, (std::vector<std::string>{"0|" + t / "a/f.zip" + "|", "0|" + t / "b/f.zip" + "|D",
                                            "0|" + t / "c/f.zip" + "|", "0|" + t / "d/f.zip" + "|"}));
}

TEST_F(GroupView, TheConfirmationNamesTheLastRemainingCopyAndThenDefaultsToCancel) {
  TTempTree t;
  t.Add({{"a.zip"}, {"1/a.zip"}, {"1/2/a.zip"}, {"b.zip"}, {"1/b.zip"}});
  Search(t.Root());
  Choose("A.ZIP");
  // Cancelling keeps the file, so the same copy can be asked about twice.
  Answer = mrCancel;
  PressDelete();
  ASSERT_EQ(Asked, std::vector<std::string>{"\tDelete file?\n\n" + t / "1/2/a.zip"});
  EXPECT_EQ(AskedDefault.back(), mbOK);
  // The two other copies go: the one shown is the last the search found.
  std::remove((t / "a.zip").c_str());
  std::remove((t / "1/a.zip").c_str());
  // Going by way of B.ZIP makes choosing A.ZIP a real change, so the group is built again from
  // what is now on the disk.
  Choose("B.ZIP");
  Choose("A.ZIP");
  PressDelete();
  EXPECT_EQ(Asked.back(), "\tDelete file?\n\n" + t / "1/2/a.zip" +
                              "\n\nThis is the last remaining copy found by the search.");
  EXPECT_EQ(AskedDefault.back(), mbCancel);
  EXPECT_TRUE(FileExists(t / "1/2/a.zip"));
}

TEST_F(GroupView, TheConfirmationNamesAWriteProtectedFile) {
  TTempTree t;
  t.Add({{"a.zip"}, {"1/a.zip"}});
  chmod(t.Root().c_str(), 0755);
  chmod((t / "1").c_str(), 0755);
  chmod((t / "1/a.zip").c_str(), 0444);
  Search(t.Root());
  Choose("A.ZIP");
  Answer = mrCancel;
  {
    // Root may write any file, so rm never calls one write-protected for root: ask as a user.
    TAsNobody nobody;
    if (!nobody.Ok()) GTEST_SKIP() << "cannot act as another user here";
    PressDelete();
  }
  EXPECT_EQ(Asked, std::vector<std::string>{"\tDelete file?\n\n" + t / "1/a.zip" +
                                            "\n\nThe file is write-protected."});
  // Write protection adds a sentence but leaves OK as the default; only the last copy moves it to
  // Cancel.
  EXPECT_EQ(AskedDefault.back(), mbOK);
}

TEST_F(GroupView, ACopyWithAPathOverTheSystemLimitIsShownPresentAndDeletedExactly) {
  TTempTree t;
  // Folders of 200 characters, 24 deep: the path is longer than PATH_MAX, so it can only
  // be reached one folder at a time.
  int bottom = -1;
  // 24 folders of 200 characters plus a slash each make 4824 characters, above the 4096 asserted
  // next. The descriptor of the deepest folder comes back in bottom and stays open for the checks.
  const std::string deep = t.AddDeepFolders("top", 24, std::string(200, 'd'), "f.zip", &bottom);
  ASSERT_GT(deep.size(), 4096u);
  ASSERT_GE(bottom, 0);
  t.AddFile("f.zip");
  // Recorded as a walk would, without depending on the walk.
  TFileList& list = Form->FileList();
  list.SetRoot(RootOf(t.Root()));
  RecordFoundFile(list, t / "f.zip", 0, 45000.5, "0", false, false, IdentityOf(t / "f.zip"));
  // The first f.zip has no partner yet; this second one makes the name a duplicate, so it is the
  // call that must answer frListed.
  ASSERT_EQ(RecordFoundFile(list, deep, 0, 45000.5, "0", false, false, IdentityAt(bottom, "f.zip")),
            frListed);
  // No search runs here, so the name has to be put into the list box by hand before it can be
  // chosen.
  Form->ListBoxItems()->Add(list.Listed().back());
  Form->ListBoxItems()->Flush();

  Choose("F.ZIP");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"0|" + deep + "|", "0|" + t / "f.zip" + "|"}));
  PressDelete();
  EXPECT_EQ(Asked, std::vector<std::string>{"\tDelete file?\n\n" + deep});
  // Asked through the descriptor, because the full path would fail with ENAMETOOLONG even if the
  // file were still there.
  EXPECT_NE(faccessat(bottom, "f.zip", F_OK, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(FileExists(t / "f.zip"));
  Form->DBGrid2->Refresh();
  EXPECT_EQ(Rows()[0], "0|" + deep + "|D");

  // The temporary tree takes the long chain down itself, through descriptors.
  close(bottom);
}
