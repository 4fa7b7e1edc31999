// Links and the journal in the real window: the link confirmation says what the copies give
// up, the batch links the marked copies, the history lists the batches, and a new window over
// the same journal (a restart) takes any of them back.
#include <sys/stat.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "EnvVar.h"
#include "GroupViewFixture.h"
#include "TempTree.h"
#include "app/HistoryDialog.h"
#include "qt/Text.h"

namespace {

std::string Read(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

ino_t InodeOf(const std::string& APath) {
  struct stat st {};
  lstat(APath.c_str(), &st);
  return st.st_ino;
}

class LinkView : public GroupView {
 protected:
  // Three copies of a.bin and of b.bin with the same bytes each; the ones under keep/ stay.
  void MakeTree() {
    for (const char* dir : {"keep", "x", "y"})
      for (const char* name : {"a.bin", "b.bin"}) {
        const std::string path = T / (std::string(dir) + "/" + name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << std::string(5000, name[0]);
      }
  }
  void Mark(const std::string& AName, const std::vector<std::string>& APaths) {
    Choose(AName);
    std::vector<int> rows;
    for (const std::string& p : APaths) rows.push_back(RowOf(p));
    Form->ToggleMarks(rows);
  }
  void WaitForBatch() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->BatchRunning(); }, 20000)) << "the batch did not end";
  }
  // A new window, as after a restart: the same settings and journal, nothing else kept.
  void Restart() {
    Form.reset();
    Form = std::make_unique<TForm1>();
    Form->show();
  }
  // The history table's rows: action and state.
  std::vector<std::string> HistoryRows() {
    std::vector<std::string> r;
    QTableWidget* t = Form->HistoryDialog()->Table;
    for (int row = 0; row < t->rowCount(); ++row)
      r.push_back(t->item(row, 2)->text().toStdString() + "|" + t->item(row, 3)->text().toStdString() + "|" +
                  t->item(row, 4)->text().toStdString());
    return r;
  }

  TTempTree T, Io, Data;
  TEnvVar Journal{"TWINSWEEP_JOURNAL", Io / "journal.sqlite"};
  TEnvVar Xdg{"XDG_DATA_HOME", Data.Root()};
};

TEST_F(LinkView, TheLinkConfirmationSaysWhatTheCopiesGiveUpAndTheBatchLinksThem) {
  MakeTree();
  Search(T.Root());
  Mark("A.BIN", {T / "x/a.bin", T / "y/a.bin"});
  Form->ActLinkMarked->trigger();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_NE(
      Asked[0].find("Replace 2 copies (10.0 kB) marked for removal with hard links to kept copies that hold "
                    "the same bytes?"),
      std::string::npos)
      << Asked[0];
  EXPECT_NE(Asked[0].find("the copy's own mode, owner and times give way to the kept file's"),
            std::string::npos);
  EXPECT_NE(Asked[0].find("Space freed on the disk: at most "), std::string::npos) << Asked[0];
  EXPECT_EQ(AskedDefault[0], mbCancel);
  WaitForBatch();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_NE(Shown[0].first.find("Replaced with hard links: 2 copies"), std::string::npos) << Shown[0].first;
  EXPECT_EQ(InodeOf(T / "x/a.bin"), InodeOf(T / "keep/a.bin"));
  EXPECT_EQ(InodeOf(T / "y/a.bin"), InodeOf(T / "keep/a.bin"));
  EXPECT_EQ(Read(T / "x/a.bin"), std::string(5000, 'a'));

  // The reflink's confirmation keeps the copy's own attributes; on this file system nothing
  // changes and that is said once.
  Mark("B.BIN", {T / "x/b.bin", T / "y/b.bin"});
  Form->ActReflinkMarked->trigger();
  ASSERT_EQ(Asked.size(), 2u);
  EXPECT_NE(Asked[1].find("Each copy keeps its own mode, owner and times"), std::string::npos) << Asked[1];
  WaitForBatch();
  ASSERT_EQ(Shown.size(), 2u);
  if (Shown[1].first.find("cannot share blocks") != std::string::npos) {
    EXPECT_NE(InodeOf(T / "x/b.bin"), InodeOf(T / "keep/b.bin"));
    EXPECT_EQ(Read(T / "x/b.bin"), std::string(5000, 'b'));
  } else {
    EXPECT_NE(Shown[1].first.find("Replaced with reflinks: 2 copies"), std::string::npos) << Shown[1].first;
  }
}

// The trash's and the deletion's confirmations say the space freed on the disk where it is
// not the copies' size: a copy with another name outside the batch frees nothing.
TEST_F(LinkView, TheTrashAndDeleteConfirmationsSayTheSpaceFreedOnTheDisk) {
  MakeTree();
  ASSERT_EQ(link((T / "x/a.bin").c_str(), (T / "elsewhere.dat").c_str()), 0);
  Search(T.Root());
  Answer = mrCancel;
  Mark("A.BIN", {T / "x/a.bin"});
  Form->ActTrashMarked->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Asked.size() >= 1; }, 20000)) << "no confirmation";
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_NE(Asked[0].find("Move 1 copy (5.00 kB) marked for removal to the trash?\n\nSpace freed on the disk "
                          "once the trash is emptied: 0 bytes.\n\n"),
            std::string::npos)
      << Asked[0];

  // With a copy of its own beside it: its blocks.
  Mark("A.BIN", {T / "y/a.bin"});
  Form->ActDeleteMarked->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Asked.size() >= 2; }, 20000)) << "no confirmation";
  ASSERT_EQ(Asked.size(), 2u);
  EXPECT_NE(Asked[1].find("Delete 2 copies (10.0 kB) marked for removal for good?"), std::string::npos)
      << Asked[1];
  struct stat st {};
  ASSERT_EQ(lstat((T / "y/a.bin").c_str(), &st), 0);
  const uint64_t blocks = static_cast<uint64_t>(st.st_blocks) * 512;
  EXPECT_NE(Asked[1].find("\n\nSpace freed on the disk: " + ToStd(SizeText(blocks)) + "."), std::string::npos)
      << Asked[1];
  EXPECT_TRUE(Shown.empty());
  EXPECT_EQ(Read(T / "x/a.bin"), std::string(5000, 'a'));
  EXPECT_EQ(Read(T / "y/a.bin"), std::string(5000, 'a'));

  // Where the blocks are the copies' size, the size alone is said.
  Form->ActClearMarks->trigger();
  for (const char* dir : {"keep", "x"})
    std::ofstream(T / (std::string(dir) + "/c.bin"), std::ios::binary) << std::string(4096, 'c');
  Search(T.Root());
  Mark("C.BIN", {T / "x/c.bin"});
  ASSERT_EQ(lstat((T / "x/c.bin").c_str(), &st), 0);
  Form->ActDeleteMarked->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Asked.size() >= 3; }, 20000)) << "no confirmation";
  ASSERT_EQ(Asked.size(), 3u);
  EXPECT_EQ(Asked[2].find("Space freed on the disk") == std::string::npos, st.st_blocks * 512 == 4096)
      << Asked[2];
}

// After a link batch is undone, each path holds a new file the search never saw: its row is
// flagged "N" (not missing), a mark on it is refused with the reason, and the next search
// sees it as a copy again.
TEST_F(LinkView, AfterALinkBatchIsUndoneItsPathsShowNewFilesThatOnlyTheNextSearchMarks) {
  MakeTree();
  Search(T.Root());
  Mark("A.BIN", {T / "x/a.bin", T / "y/a.bin"});
  Form->ActLinkMarked->trigger();
  WaitForBatch();
  Choose("A.BIN");
  const std::vector<std::string> linked = Rows();
  EXPECT_EQ(linked[static_cast<size_t>(RowOf(T / "x/a.bin") - 1)], "5000|" + T / "x/a.bin" + "|D");

  Form->ActUndoCleanup->trigger();
  WaitForBatch();
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_NE(Shown[1].first.find("Given files of their own again: 2 copies. They are new files to this search "
                                "(flagged N): search again to mark them."),
            std::string::npos)
      << Shown[1].first;
  EXPECT_NE(Form->StatusLine->text().indexOf("search again to mark them"), -1);
  EXPECT_NE(InodeOf(T / "x/a.bin"), InodeOf(T / "keep/a.bin"));
  Choose("A.BIN");
  for (const char* p : {"x/a.bin", "y/a.bin"}) {
    const int row = RowOf(T / p);
    ASSERT_GT(row, 0) << p;
    EXPECT_EQ(Rows()[static_cast<size_t>(row - 1)], "5000|" + T / p + "|N") << p;
  }
  // Marked by hand (both at once, then each alone): refused, and the status line says why.
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{T / "x/a.bin", T / "y/a.bin"}, {T / "y/a.bin"}}) {
    Beeps.clear();
    Form->StatusLine->clear();
    Mark("A.BIN", paths);
    EXPECT_EQ(Form->FileList().MarkedCount(), 0u);
    EXPECT_NE(Form->StatusLine->text().indexOf("holds a new file since the search"), -1)
        << Form->StatusLine->text().toStdString();
    EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{50, 50}}));
  }
  EXPECT_FALSE(Form->ActTrashMarked->isEnabled());
  EXPECT_FALSE(Form->ActLinkMarked->isEnabled());

  // The next search sees them as copies.
  Search(T.Root());
  Mark("A.BIN", {T / "x/a.bin"});
  EXPECT_EQ(Form->FileList().MarkedCount(), 1u);
  EXPECT_EQ(Rows()[static_cast<size_t>(RowOf(T / "x/a.bin") - 1)], "5000|" + T / "x/a.bin" + "|");
}

TEST_F(LinkView, TheHistoryListsTheBatchesAndANewWindowTakesAnyOfThemBack) {
  MakeTree();
  Search(T.Root());
  Mark("A.BIN", {T / "x/a.bin", T / "y/a.bin"});
  Form->ActTrashMarked->trigger();
  WaitForBatch();
  Mark("B.BIN", {T / "x/b.bin", T / "y/b.bin"});
  Form->ActLinkMarked->trigger();
  WaitForBatch();
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(T / "x/a.bin"));
  EXPECT_EQ(InodeOf(T / "x/b.bin"), InodeOf(T / "keep/b.bin"));

  Restart();
  EXPECT_TRUE(Form->ActUndoCleanup->isEnabled()) << "the journal holds batches that can be undone";
  Form->ActCleanupHistory->trigger();
  ASSERT_NE(Form->HistoryDialog(), nullptr);
  EXPECT_EQ(HistoryRows(),
            (std::vector<std::string>{"Hard links|2 of 2|done", "Moved to the trash|2 of 2|done"}));
  // The older batch, chosen and undone: its files come back from the trash.
  Form->HistoryDialog()->Table->selectRow(1);
  ASSERT_TRUE(Form->HistoryDialog()->UndoButton->isEnabled());
  Form->HistoryDialog()->UndoButton->click();
  WaitForBatch();
  ASSERT_EQ(Shown.size(), 3u);
  EXPECT_NE(Shown[2].first.find("Put back from the trash: 2 copies."), std::string::npos) << Shown[2].first;
  EXPECT_EQ(Read(T / "x/a.bin"), std::string(5000, 'a'));
  EXPECT_EQ(Read(T / "y/a.bin"), std::string(5000, 'a'));
  EXPECT_EQ(HistoryRows(), (std::vector<std::string>{"Hard links|2 of 2|done",
                                                     "Moved to the trash|2 of 2, 2 undone|undone"}));
  EXPECT_FALSE(Form->HistoryDialog()->UndoButton->isEnabled());
  EXPECT_NE(Form->HistoryDialog()->Why->text().indexOf("has been undone"), -1);

  // Undo Last Clean-up takes the newest one that can be undone: the links.
  Form->ActUndoCleanup->trigger();
  WaitForBatch();
  ASSERT_EQ(Shown.size(), 4u);
  EXPECT_NE(Shown[3].first.find("Given files of their own again: 2 copies."), std::string::npos)
      << Shown[3].first;
  EXPECT_NE(InodeOf(T / "x/b.bin"), InodeOf(T / "keep/b.bin"));
  EXPECT_EQ(Read(T / "x/b.bin"), std::string(5000, 'b'));
  EXPECT_FALSE(Form->ActUndoCleanup->isEnabled());
}

}  // namespace
