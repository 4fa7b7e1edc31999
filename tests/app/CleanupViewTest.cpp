// The clean-up in the real window: marks by keys and by selections of rows, the guard that
// keeps one copy of every name, a keep rule for every name through its dialog, a batch to
// the trash with its report, a batch stopped in the middle, and undo.
#include <sys/stat.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <thread>

#include "EnvVar.h"
#include "GroupViewFixture.h"
#include "TempTree.h"
#include "app/KeepRulesDialog.h"
#include "memtab/MemTab.h"

namespace {

class Cleanup : public GroupView {
 protected:
  // The rows' marks as the grid shows them: "x" marked, "-" not, " " gone.
  std::string Marks() {
    TDBGrid* g = Form->DBGrid2;
    std::string r;
    for (int row = 1; row <= g->model()->rowCount(); ++row) {
      const std::string m = g->CellText(Form->GroupTable().Mark(), row);
      r += m == "\u2612" ? "x" : m == "\u2610" ? "-" : " ";
    }
    return r;
  }
  // The mark of the row showing APath.
  char MarkOf(const std::string& APath) {
    const int row = RowOf(APath);
    return row > 0 ? Marks()[static_cast<size_t>(row - 1)] : '?';
  }
  // The Flag of the row showing APath.
  std::string FlagOf(const std::string& APath) {
    const int row = RowOf(APath);
    if (row <= 0) return "?";
    const std::string r = Rows()[static_cast<size_t>(row - 1)];
    return r.substr(r.rfind('|') + 1);
  }
  void Key(Qt::Key AKey, Qt::KeyboardModifiers AMods = {}) {
    Form->DBGrid2->setFocus();
    QTest::keyClick(Form->DBGrid2, AKey, AMods);
    Form->DBGrid2->Refresh();
  }
  // Answers the keep rules dialog with ARule for every name once it opens.
  void ApplyRuleByDialog(TKeepRule ARule) {
    QTimer::singleShot(0, [ARule] {
      auto* d = qobject_cast<TKeepRulesDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      d->RuleBox->setCurrentIndex(d->RuleBox->findData(static_cast<int>(ARule)));
      d->ToAll->setChecked(true);
      d->ApplyButton->click();
    });
    Form->ActKeepRules->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->Applying(); }, 10000));
    Form->DBGrid2->Refresh();
  }
  void WaitForBatch() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->BatchRunning(); }, 20000)) << "the batch did not end";
    Form->DBGrid2->Refresh();
  }
  // Three names of three copies each; the copy under "new/" is the newest of its name.
  void MakeTree(TTempTree& ATree) {
    for (const char* name : {"a.zip", "b.zip", "c.zip"})
      ATree.Add({{std::string("old/") + name, 10, 1'000'000'000},
                 {std::string("mid/") + name, 20, 1'100'000'000},
                 {std::string("new/") + name, 30, 1'200'000'000}});
  }
};

TEST_F(Cleanup, SpaceAndInsertMarkRowsAndSelectionsAndTheGuardKeepsOneCopy) {
  TTempTree t;
  t.Add({{"1/a.zip", 2}, {"2/a.zip", 2}, {"3/a.zip", 2}, {"4/a.zip", 2}, {"1/b.zip", 5}, {"2/b.zip", 6}});
  Search(t.Root());
  Choose("A.ZIP");
  EXPECT_EQ(Marks(), "----");
  // Insert marks the current row and moves to the next, as in mc.
  Key(Qt::Key_Insert);
  EXPECT_EQ(Marks(), "x---");
  EXPECT_EQ(Form->MemTab2()->RecNo(), 2);
  // Shift+Down selects two rows; Space marks both.
  Key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(Form->DBGrid2->SelectedRecNos(), (std::vector<int>{2, 3}));
  Key(Qt::Key_Space);
  EXPECT_EQ(Marks(), "xxx-");
  EXPECT_EQ(Form->MarkedLabel->text(), "3 copies marked, 6 bytes to free");
  // Ctrl+A and Space would mark the last copy: the guard refuses, says why, beeps low.
  Beeps.clear();
  Key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Form->DBGrid2->SelectedRecNos().size(), 4u);
  Key(Qt::Key_Space);
  EXPECT_EQ(Marks(), "xxx-");
  EXPECT_FALSE(Form->StatusLine->text().isEmpty());
  EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{50, 50}}));
  // Marks stay with the records when another name is chosen and this one again.
  Choose("B.ZIP");
  EXPECT_EQ(Marks(), "--");
  Choose("A.ZIP");
  EXPECT_EQ(Marks(), "xxx-");
  // Ctrl+click adds a row to the selection; Space on marked rows unmarks them.
  Form->DBGrid2->setFocus();
  QTest::mouseClick(Form->DBGrid2->viewport(), Qt::LeftButton, {},
                    Form->DBGrid2->visualRect(Form->DBGrid2->model()->index(0, 2)).center());
  QTest::mouseClick(Form->DBGrid2->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    Form->DBGrid2->visualRect(Form->DBGrid2->model()->index(2, 2)).center());
  Key(Qt::Key_Space);
  EXPECT_EQ(Marks(), "-x--");
  // A new search clears every mark.
  Search(t.Root());
  EXPECT_EQ(Form->FileList().MarkedCount(), 0u);
  EXPECT_EQ(Form->MarkedLabel->text(), "No copies marked");
}

// Insert with Ctrl or Shift is the desktop's copy and paste key, never a mark: Ctrl+Insert
// copies the current cell's text as the grid always did, Shift+Insert changes nothing, and
// Insert alone still marks and moves on.
TEST_F(Cleanup, OnlyInsertAloneMarksAndCtrlInsertCopiesTheCurrentCell) {
  TTempTree t;
  t.Add({{"1/a.zip", 7}, {"2/a.zip", 7}, {"3/a.zip", 7}});
  Search(t.Root());
  Choose("A.ZIP");
  TDBGrid* g = Form->DBGrid2;
  // The second row's size cell: its text is not the path that Copy Path would give.
  g->setFocus();
  QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(1, 0)).center());
  ASSERT_EQ(Form->MemTab2()->RecNo(), 2);
  const QString cell = QString::fromStdString(g->CellText(g->ColumnField(0), 2));
  ASSERT_EQ(cell, "7");
  QGuiApplication::clipboard()->clear();
  Key(Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(Marks(), "---");
  EXPECT_EQ(Form->MemTab2()->RecNo(), 2);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), cell);
  Key(Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(Marks(), "---");
  EXPECT_EQ(Form->MemTab2()->RecNo(), 2);
  Key(Qt::Key_Insert);
  EXPECT_EQ(Marks(), "-x-");
  EXPECT_EQ(Form->MemTab2()->RecNo(), 3);
}

TEST_F(Cleanup, AKeepRuleMarksEveryNameAndTheNamesOrderBySpaceToFree) {
  TTempTree t;
  MakeTree(t);
  t.Add({{"old/d.zip", 1000, 1'000'000'000}, {"new/d.zip", 1000, 1'200'000'000}});
  Search(t.Root());
  Choose("A.ZIP");
  ApplyRuleByDialog(krNewest);
  EXPECT_EQ(MarkOf(t / "new/a.zip"), '-');
  EXPECT_EQ(MarkOf(t / "mid/a.zip"), 'x');
  EXPECT_EQ(MarkOf(t / "old/a.zip"), 'x');
  EXPECT_EQ(Form->FileList().MarkedCount(), 7u);
  EXPECT_EQ(Form->MarkedLabel->text(), "7 copies marked, 1.09 kB to free");
  Form->ActOrderBySpace->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->NameTotalsPending(); }, 10000));
  EXPECT_EQ(Names(), (std::vector<std::string>{"D.ZIP", "A.ZIP", "B.ZIP", "C.ZIP"}));
  // The chosen name stays chosen in the new order.
  EXPECT_EQ(Form->ListBoxItems()->Text(Form->ListBox->currentIndex().row()), "A.ZIP");
  Form->ActOrderByCopies->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->NameTotalsPending(); }, 10000));
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"}));
  Form->SetNameFilter(false, 3);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->NameTotalsPending(); }, 10000));
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP"}));
}

TEST_F(Cleanup, TheTrashBatchRemovesOnlyWhatTheSearchSawReportsTheRestAndUndoPutsBack) {
  TTempTree t, data;
  TEnvVar xdg("XDG_DATA_HOME", data.Root());
  MakeTree(t);
  Search(t.Root());
  Choose("A.ZIP");
  ApplyRuleByDialog(krNewest);
  // Changed after the search: left alone and named in the report.
  std::ofstream(t / "mid/b.zip", std::ios::trunc) << "changed since the search";
  Form->TrashMarkedButton->click();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_NE(Asked[0].find("Move 6 copies"), std::string::npos) << Asked[0];
  EXPECT_EQ(AskedDefault[0], mbOK);
  WaitForBatch();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].second, mtWarning);
  EXPECT_NE(Shown[0].first.find("Moved to the trash: 5 copies (70 bytes)."), std::string::npos)
      << Shown[0].first;
  EXPECT_NE(Shown[0].first.find("Changed since the search, left alone: 1"), std::string::npos);
  EXPECT_NE(MessageDlgDetails().find(t / "mid/b.zip"), std::string::npos) << MessageDlgDetails();
  for (const char* p : {"old/a.zip", "mid/a.zip", "old/b.zip", "old/c.zip", "mid/c.zip"})
    EXPECT_FALSE(Present(t / p)) << p;
  EXPECT_TRUE(Present(t / "mid/b.zip"));
  EXPECT_TRUE(Present(t / "new/a.zip"));
  // The grid followed: the removed copies are grey, the changed one is still marked.
  EXPECT_EQ(FlagOf(t / "old/a.zip"), "D");
  EXPECT_EQ(FlagOf(t / "mid/a.zip"), "D");
  EXPECT_EQ(FlagOf(t / "new/a.zip"), "");
  EXPECT_EQ(Form->FileList().MarkedCount(), 1u);

  // Undo puts back what it can; a place taken again keeps what is there now.
  std::ofstream(t / "old/c.zip") << "new file at the place";
  Form->ActUndoCleanup->trigger();
  WaitForBatch();
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_NE(Shown[1].first.find("Put back from the trash: 4 copies."), std::string::npos) << Shown[1].first;
  EXPECT_NE(MessageDlgDetails().find(t / "old/c.zip"), std::string::npos);
  for (const char* p : {"old/a.zip", "mid/a.zip", "old/b.zip", "mid/c.zip"}) EXPECT_TRUE(Present(t / p)) << p;
  std::ifstream in(t / "old/c.zip");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new file at the place");
  // The grid shows them present again.
  EXPECT_EQ(FlagOf(t / "old/a.zip"), "");
  EXPECT_EQ(FlagOf(t / "mid/a.zip"), "");
}

TEST_F(Cleanup, AStoppedBatchLeavesTheFilesItDidNotReachMarkedAndSaysSo) {
  TTempTree t;
  MakeTree(t);
  Search(t.Root());
  std::atomic<int> acted{0};
  std::atomic<bool> release{false};
  // The second file waits until the test has pressed Stop.
  Form->SetBatchRemover(std::make_unique<TScriptedRemover>([&] {
    if (++acted == 2)
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }));
  Choose("A.ZIP");
  ApplyRuleByDialog(krNewest);
  Form->ActDeleteMarked->trigger();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_NE(Asked[0].find("cannot be undone"), std::string::npos);
  EXPECT_EQ(AskedDefault[0], mbCancel);
  ASSERT_TRUE(QTest::qWaitFor([&] { return acted == 2; }, 10000));
  EXPECT_TRUE(Form->BatchDialog->isVisible());
  QTest::mouseClick(Form->BatchStop, Qt::LeftButton);
  release = true;
  WaitForBatch();
  EXPECT_FALSE(Form->BatchDialog->isVisible());
  EXPECT_EQ(acted, 2);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_NE(Shown[0].first.find("Not reached (stopped), left alone: 4"), std::string::npos) << Shown[0].first;
  EXPECT_EQ(Form->FileList().MarkedCount(), 4u);
}

}  // namespace
