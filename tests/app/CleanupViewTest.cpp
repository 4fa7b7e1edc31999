// The clean-up in the real window: marks by keys and by selections of rows, the guard that
// keeps one copy of every name, a keep rule for every name through its dialog, a batch to
// the trash with its report, a batch stopped in the middle, and undo; the note that says
// which names the list shows, and the grid sorted by a click on a title.
#include <fcntl.h>
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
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
  // Answers the keep rules dialog with ARule for every name once it opens, "same contents"
  // as ASameContent.
  void ApplyRuleByDialog(TKeepRule ARule, bool ASameContent = false) {
    QTimer::singleShot(0, [ARule, ASameContent] {
      auto* d = qobject_cast<TKeepRulesDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      d->RuleBox->setCurrentIndex(d->RuleBox->findData(static_cast<int>(ARule)));
      d->SameContent->setChecked(ASameContent);
      d->ToAll->setChecked(true);
      d->ApplyButton->click();
    });
    Form->ActKeepRules->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->Applying(); }, 10000));
    Form->DBGrid2->Refresh();
  }
  // Waits until the batch's confirmation was asked: the contents are compared first.
  void WaitForQuestion(size_t ACount = 1) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return Asked.size() >= ACount; }, 20000)) << "no confirmation";
  }
  void WaitForBatch() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->BatchRunning(); }, 20000)) << "the batch did not end";
    Form->DBGrid2->Refresh();
  }
  void WaitForTotals() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->NameTotalsPending(); }, 10000));
    Form->DBGrid2->Refresh();
  }
  // The paths of the rows, relative to ATree, as the grid shows them top to bottom.
  std::vector<std::string> Paths(const TTempTree& ATree) {
    std::vector<std::string> r;
    for (const std::string& row : Rows()) {
      const size_t from = row.find('|') + 1;
      r.push_back(row.substr(from, row.rfind('|') - from).substr(ATree.Root().size() + 1));
    }
    return r;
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
  WaitForQuestion();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_NE(Asked[0].find("Move 6 copies"), std::string::npos) << Asked[0];
  // The copies differ in size, so none has a kept twin: the box says so, Cancel by default.
  EXPECT_NE(
      Asked[0].find("6 of the copies (90 bytes) hold contents no kept copy holds: they would be only in "
                    "the trash."),
      std::string::npos)
      << Asked[0];
  EXPECT_EQ(AskedDefault[0], mbCancel);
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
  WaitForQuestion();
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

// A filter stays on through a batch and an undo, and the note under the list says what it
// hides; the grid never shows the copies of a name the list does not hold. The counter keeps
// its counts of the search.
TEST_F(Cleanup, TheNoteSaysWhatTheFilterHidesAndTheGridHoldsOnlyAListedName) {
  TTempTree t, data;
  TEnvVar xdg("XDG_DATA_HOME", data.Root());
  MakeTree(t);
  t.Add({{"old/d.zip", 1000, 1'000'000'000}, {"new/d.zip", 1000, 1'200'000'000}});
  Search(t.Root());
  const QString counter = Form->Label1->text();
  EXPECT_EQ(counter, "4 / 11");
  EXPECT_TRUE(Form->NameNote->isHidden());
  Choose("A.ZIP");
  ApplyRuleByDialog(krNewest);
  Choose("D.ZIP");
  Form->ToggleMarks({RowOf(t / "old/d.zip")});  // D.ZIP has nothing to free now
  Choose("A.ZIP");
  Form->ActOnlyToFree->trigger();
  WaitForTotals();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP"}));
  EXPECT_FALSE(Form->NameNote->isHidden());
  EXPECT_EQ(Form->NameNote->text(), "3 of 4 names: with space to free");

  // After the batch nothing is left to free: the list is empty and says why.
  Form->TrashMarkedButton->click();
  WaitForBatch();
  WaitForTotals();
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(Form->ActOnlyToFree->isChecked());
  EXPECT_EQ(Form->NameNote->text(), "0 of 4 names: with space to free");
  EXPECT_FALSE(Form->NameNote->isHidden());
  EXPECT_EQ(Form->DBGrid2->model()->rowCount(), 0) << "the grid shows a name the list does not hold";
  EXPECT_EQ(Form->Label1->text(), counter);
  // Undo puts the copies back unmarked: still nothing to free, still said so.
  Form->ActUndoCleanup->trigger();
  WaitForBatch();
  WaitForTotals();
  EXPECT_TRUE(Present(t / "old/a.zip"));
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(Form->NameNote->text(), "0 of 4 names: with space to free");
  EXPECT_EQ(Form->DBGrid2->model()->rowCount(), 0);

  // Other filters and orders are said the same way; by name and unfiltered, nothing is said.
  const struct {
    bool OnlyToFree;
    size_t MinCopies;
    QAction* Order;
    const char* Note;
  } cases[] = {
      {false, 3, Form->ActOrderByName, "3 of 4 names: with at least 3 copies"},
      {false, 3, Form->ActOrderBySpace, "3 of 4 names: with at least 3 copies; ordered by space to free"},
      {false, 0, Form->ActOrderByCopies, "4 names ordered by number of copies"},
      {false, 0, Form->ActOrderByName, ""},
  };
  for (const auto& c : cases) {
    c.Order->trigger();
    Form->SetNameFilter(c.OnlyToFree, c.MinCopies);
    WaitForTotals();
    EXPECT_EQ(Form->NameNote->text(), c.Note);
    EXPECT_EQ(Form->NameNote->isHidden(), std::string(c.Note).empty()) << c.Note;
    EXPECT_EQ(Form->Label1->text(), counter);
  }
  // A name the filter hides while its copies are shown leaves the grid; one it keeps stays.
  Choose("D.ZIP");
  Form->SetNameFilter(false, 3);
  WaitForTotals();
  EXPECT_EQ(Form->DBGrid2->model()->rowCount(), 0);
  EXPECT_FALSE(Form->ListBox->currentIndex().isValid());
  Choose("B.ZIP");
  Form->ActOrderBySpace->trigger();
  WaitForTotals();
  EXPECT_EQ(Form->DBGrid2->model()->rowCount(), 3);
  EXPECT_EQ(Form->ListBoxItems()->Text(Form->ListBox->currentIndex().row()), "B.ZIP");
}

// The note's figures as the window writes counts (thousands separated).
TEST(NameListNote, SaysTheShownAndTheListedNamesTheFiltersAndTheOrder) {
  TNameListModel names;
  std::vector<TNameTotals> totals;
  for (size_t i = 0; i < 5000; ++i) {
    names.Add("N" + std::to_string(10000 + i), i);
    // The first 1,234 have a copy marked; every other name has three copies.
    totals.push_back({i % 2 == 0 ? 3u : 2u, 2, i < 1234 ? 1u : 0u, i < 1234 ? 10u : 0u});
  }
  names.Flush();
  names.SetTotals(totals);
  const struct {
    bool OnlyToFree;
    size_t MinCopies;
    TNameOrder Order;
    const char* Note;
  } cases[] = {
      {false, 0, noName, ""},
      {false, 2, noName, ""},
      {true, 0, noName, "1,234 of 5,000 names: with space to free"},
      {false, 3, noName, "2,500 of 5,000 names: with at least 3 copies"},
      {true, 3, noSpaceToFree,
       "617 of 5,000 names: with space to free, with at least 3 copies; ordered by space to free"},
      {false, 0, noSpaceToFree, "5,000 names ordered by space to free"},
      {false, 1000, noCopies, "0 of 5,000 names: with at least 1,000 copies; ordered by number of copies"},
  };
  for (const auto& c : cases) {
    names.SetOrder(c.Order);
    names.SetFilter(c.OnlyToFree, c.MinCopies);
    EXPECT_EQ(names.ViewNote().toStdString(), c.Note);
  }
}

// A click on a title sorts the grid by its column, a second the other way, a third goes back
// to the order found; marks, the current copy, the selection and the content letters stay
// with their copies. Sizes sort as numbers, times by date, paths case-blind.
TEST_F(Cleanup, AClickOnATitleSortsTheGridAndTheThirdGoesBackToTheOrderFound) {
  TTempTree t;
  // 30, 5, 1000, 200 bytes; 2005, 2006, 2003, 2004 (their texts "01.02.2005", "31.12.2006",
  // "20.03.2003", "15.01.2004" sort otherwise); "B" and "D" come before "a2" and "c" in bytes.
  t.Add({{"a2/a.zip", 30, 1'107'216'000},
         {"B/a.zip", 5, 1'167'523'200},
         {"c/a.zip", 1000, 1'048'118'400},
         {"D/a.zip", 200, 1'074'124'800},
         {"x/b.zip", 9},
         {"y/b.zip", 3}});
  Search(t.Root());
  Choose("A.ZIP");
  const std::vector<std::string> found = Paths(t);
  ASSERT_EQ(found.size(), 4u);
  std::map<std::string, std::string> letters;
  for (int row = 1; row <= 4; ++row)
    letters[found[static_cast<size_t>(row - 1)]] = Form->DBGrid2->CellText(Form->MemTab2Content(), row);
  Form->ToggleMarks({RowOf(t / "a2/a.zip"), RowOf(t / "c/a.zip")});
  // D current, B and D selected.
  TDBGrid* g = Form->DBGrid2;
  g->setFocus();
  QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                    g->visualRect(g->model()->index(RowOf(t / "B/a.zip") - 1, 2)).center());
  QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    g->visualRect(g->model()->index(RowOf(t / "D/a.zip") - 1, 2)).center());
  ASSERT_EQ(Form->MemTab2()->RecNo(), RowOf(t / "D/a.zip"));
  QHeaderView* header = g->horizontalHeader();
  EXPECT_EQ(header->sortIndicatorSection(), -1);

  auto expectCopiesKept = [&](const std::string& AWhen) {
    EXPECT_EQ(Form->MemTab2()->RecNo(), RowOf(t / "D/a.zip")) << AWhen;
    std::vector<int> selected{RowOf(t / "B/a.zip"), RowOf(t / "D/a.zip")};
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(g->SelectedRecNos(), selected) << AWhen;
    EXPECT_EQ(std::string() + MarkOf(t / "a2/a.zip") + MarkOf(t / "B/a.zip") + MarkOf(t / "c/a.zip") +
                  MarkOf(t / "D/a.zip"),
              "x-x-")
        << AWhen;
    for (const auto& [path, letter] : letters)
      EXPECT_EQ(g->CellText(Form->MemTab2Content(), RowOf(t / path)), letter) << AWhen << " " << path;
  };
  // By mark: the unmarked copies, then the marked ones (or the other way), copies alike in
  // the order found either way.
  std::vector<std::string> unmarked, marked;
  for (const std::string& p : found) (p[0] == 'a' || p[0] == 'c' ? marked : unmarked).push_back(p);
  auto joined = [](std::vector<std::string> A, const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  auto reversed = [](const std::vector<std::string>& A) {
    return std::vector<std::string>(A.rbegin(), A.rend());
  };
  const struct {
    int Column;
    std::vector<std::string> Ascending, Descending;  // no Descending: the reverse
  } cases[] = {
      {0, {"B/a.zip", "a2/a.zip", "D/a.zip", "c/a.zip"}, {}},
      {1, {"c/a.zip", "D/a.zip", "a2/a.zip", "B/a.zip"}, {}},
      {2, {"a2/a.zip", "B/a.zip", "c/a.zip", "D/a.zip"}, {}},
      {5, joined(unmarked, marked), joined(marked, unmarked)},
  };
  for (const auto& c : cases) {
    const std::string title = header->model()->headerData(c.Column, Qt::Horizontal).toString().toStdString();
    ClickTitle(c.Column);
    EXPECT_EQ(Paths(t), c.Ascending) << title;
    EXPECT_EQ(header->sortIndicatorSection(), c.Column) << title;
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder) << title;
    expectCopiesKept(title + " ascending");
    ClickTitle(c.Column);
    EXPECT_EQ(Paths(t), c.Descending.empty() ? reversed(c.Ascending) : c.Descending) << title;
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder) << title;
    expectCopiesKept(title + " descending");
    ClickTitle(c.Column);
    EXPECT_EQ(Paths(t), found) << title;
    EXPECT_EQ(header->sortIndicatorSection(), -1) << title;
    expectCopiesKept(title + " as found");
  }
  // The order chosen stays for the next name shown.
  ClickTitle(0);
  Choose("B.ZIP");
  EXPECT_EQ(Paths(t), (std::vector<std::string>{"y/b.zip", "x/b.zip"}));
  EXPECT_EQ(Form->MemTab2()->RecNo(), 1);
  EXPECT_EQ(header->sortIndicatorSection(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// A clean-up that can be seen through: the batch warns of contents no kept copy holds, the
// rules are remembered.

namespace {

void SetTime(const std::string& APath, int64_t ASeconds) {
  const timespec t[2] = {{ASeconds, 0}, {ASeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, APath.c_str(), t, 0), 0) << APath;
}

// a.jpg: two copies alike; b.jpg: the older copy holds other bytes of the same size; c.jpg:
// two alike and the oldest with bytes of its own.
void MakeMixedTree(TTempTree& ATree) {
  ATree.Add({{"old/a.jpg", 10, 1'000'000'000},
             {"new/a.jpg", 10, 1'200'000'000},
             {"old/b.jpg", 10, 1'000'000'000},
             {"new/b.jpg", 10, 1'200'000'000},
             {"1/c.jpg", 5, 1'100'000'000},
             {"2/c.jpg", 5, 1'200'000'000},
             {"3/c.jpg", 5, 900'000'000}});
  WriteText(ATree / "old/b.jpg", "other byte");
  SetTime(ATree / "old/b.jpg", 1'000'000'000);
  WriteText(ATree / "3/c.jpg", "other");
  SetTime(ATree / "3/c.jpg", 900'000'000);
}

}  // namespace

// The trial in small: with the defaults (the dialog's "same contents" on) a keep rule and a
// batch to the trash remove no copy whose contents no kept copy holds; a hand mark of such a
// copy makes the confirmation say so, with Cancel as its default.
TEST_F(Cleanup, WithTheDefaultsNoCopyOfItsOwnContentsGoesWithoutTheConfirmationSayingSo) {
  TTempTree t, data;
  TEnvVar xdg("XDG_DATA_HOME", data.Root());
  MakeMixedTree(t);
  Search(t.Root());
  Choose("A.JPG");
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<TKeepRulesDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->RuleBox->currentData().toInt(), static_cast<int>(krNewest));
    EXPECT_TRUE(d->SameContent->isChecked());
    d->ApplyButton->click();
  });
  Form->ActKeepRules->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->Applying(); }, 10000));
  EXPECT_EQ(Form->FileList().MarkedCount(), 2u);  // old/a.jpg and 1/c.jpg: old/b.jpg, 3/c.jpg hold their own
  Form->TrashMarkedButton->click();
  WaitForQuestion();
  EXPECT_EQ(Asked[0].find("no kept copy holds"), std::string::npos) << Asked[0];
  EXPECT_EQ(AskedDefault[0], mbOK);
  WaitForBatch();
  EXPECT_FALSE(Present(t / "old/a.jpg"));
  EXPECT_FALSE(Present(t / "1/c.jpg"));
  for (const char* p : {"new/a.jpg", "old/b.jpg", "new/b.jpg", "2/c.jpg", "3/c.jpg"})
    EXPECT_TRUE(Present(t / p)) << p;

  // A copy of its own contents marked by hand: the box counts it and Cancel is the default.
  Choose("B.JPG");
  Form->ToggleMarks({RowOf(t / "old/b.jpg")});
  Answer = mrCancel;
  Form->TrashMarkedButton->click();
  WaitForQuestion(2);
  EXPECT_NE(Asked[1].find("1 of the copies (10 bytes) holds contents no kept copy holds: it would be only in "
                          "the trash."),
            std::string::npos)
      << Asked[1];
  EXPECT_EQ(AskedDefault[1], mbCancel);
  EXPECT_FALSE(Form->BatchRunning());
  EXPECT_TRUE(Present(t / "old/b.jpg"));
}

// Esc (or Stop) in the progress box stops the comparison before a batch: nothing is asked,
// nothing removed.
TEST_F(Cleanup, EscStopsTheComparisonBeforeABatchAndNothingIsRemoved) {
  TTempTree t;
  MakeTree(t);
  Search(t.Root());
  Choose("A.ZIP");
  ApplyRuleByDialog(krNewest);
  std::atomic<bool> release{false};
  TContentOptions slow;
  slow.BeforeRead = [&](const std::string&, uint64_t, size_t) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  };
  Form->SetContentOptions(slow);
  Form->ActDeleteMarked->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Form->BatchDialog->isVisible(); }, 10000));
  Form->BatchDialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form->BatchDialog));
  QTest::keyClick(Form->BatchDialog, Qt::Key_Escape);
  release = true;
  WaitForBatch();
  EXPECT_TRUE(Asked.empty());
  EXPECT_NE(Form->StatusLine->text().indexOf("stopped"), -1) << Form->StatusLine->text().toStdString();
  for (const char* p : {"old/a.zip", "mid/a.zip", "new/a.zip"}) EXPECT_TRUE(Present(t / p)) << p;
  EXPECT_EQ(Form->FileList().MarkedCount(), 6u);
}

// The dialog's choices come back after a restart (the settings file of the window).
TEST_F(Cleanup, TheKeepRulesAreRememberedAcrossARestart) {
  TTempTree t;
  MakeTree(t);
  Search(t.Root());
  EXPECT_EQ(Form->KeepOptions().Rule, krNewest);  // the first start's
  EXPECT_TRUE(Form->KeepOptions().SameContent);
  const std::string folder = t / "mid";
  QTimer::singleShot(0, [folder] {
    auto* d = qobject_cast<TKeepRulesDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->RuleBox->setCurrentIndex(d->RuleBox->findData(static_cast<int>(krOldest)));
    d->TieBox->setCurrentIndex(d->TieBox->findData(static_cast<int>(krShortestPath)));
    d->SameContent->setChecked(false);
    auto* item = new QListWidgetItem(QString::fromStdString(folder), d->FolderList);
    item->setData(Qt::UserRole, QByteArray::fromStdString(folder));
    d->ApplyButton->click();
  });
  Form->ActKeepRules->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->Applying(); }, 10000));

  Form.reset();
  Form = std::make_unique<TForm1>();
  Form->show();
  const TKeepOptions& o = Form->KeepOptions();
  EXPECT_EQ(o.Rule, krOldest);
  EXPECT_EQ(o.TieBreak, krShortestPath);
  EXPECT_FALSE(o.SameContent);
  EXPECT_EQ(o.KeepUnder, std::vector<std::string>{folder});
  // The dialog opens with them.
  QTimer::singleShot(0, [folder] {
    auto* d = qobject_cast<TKeepRulesDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->RuleBox->currentData().toInt(), static_cast<int>(krOldest));
    EXPECT_FALSE(d->SameContent->isChecked());
    ASSERT_EQ(d->FolderList->count(), 1);
    EXPECT_EQ(d->FolderList->item(0)->data(Qt::UserRole).toByteArray().toStdString(), folder);
    d->reject();
  });
  Form->ActKeepRules->trigger();
}

// The keep rules dialog shows what the rule would mark before Mark, and follows the choices.
TEST_F(Cleanup, TheKeepRulesDialogPreviewsWhatTheRuleWouldMarkAndWhyNamesAreLeftAlone) {
  TTempTree t;
  MakeTree(t);
  Search(t.Root());
  Choose("A.ZIP");
  std::vector<std::string> seen;
  const std::string folder = t / "old";
  QTimer::singleShot(0, [&seen, folder] {
    auto* d = qobject_cast<TKeepRulesDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    auto text = [d] {
      EXPECT_TRUE(QTest::qWaitFor([d] { return d->PreviewDone(); }, 10000));
      return d->Preview->text().toStdString();
    };
    seen.push_back(text());  // the defaults: same contents, none compared yet
    d->SameContent->setChecked(false);
    seen.push_back(text());
    d->RuleBox->setCurrentIndex(d->RuleBox->findData(static_cast<int>(krNone)));
    auto* item = new QListWidgetItem(QString::fromStdString(folder));
    item->setData(Qt::UserRole, QByteArray::fromStdString(folder));
    d->FolderList->addItem(item);
    seen.push_back(text());
    d->ToChosen->setChecked(true);
    seen.push_back(text());
    d->reject();
  });
  Form->ActKeepRules->trigger();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0],
            "The rule would mark 0 copies (0 bytes to free) in 0 of 3 names.\n"
            "Left alone: 3 names: contents not compared yet (Mark compares them first).");
  EXPECT_EQ(seen[1], "The rule would mark 6 copies (90 bytes to free) in 3 of 3 names.");
  EXPECT_EQ(seen[2], "The rule would mark 6 copies (150 bytes to free) in 3 of 3 names.");
  EXPECT_EQ(seen[3], "The rule would mark 2 copies (50 bytes to free) in 1 of 1 name.");
  EXPECT_EQ(Form->FileList().MarkedCount(), 0u);  // a preview marks nothing
}

// The Why column says why each copy is kept or marked, by the rule or by hand, and sorts.
TEST_F(Cleanup, TheWhyColumnSaysWhyEachCopyIsKeptOrMarked) {
  TTempTree t;
  MakeMixedTree(t);
  t.Add({{"keep/d.jpg", 3, 1'000'000'000}, {"x/d.jpg", 3, 1'200'000'000}});
  Search(t.Root());
  Choose("B.JPG");
  EXPECT_TRUE(Form->DBGrid2->isColumnHidden(6));  // nothing to say before a rule or a mark
  ApplyRuleByDialog(krNewest, true);
  EXPECT_FALSE(Form->DBGrid2->isColumnHidden(6));
  auto why = [this](const std::string& APath) {
    return Form->DBGrid2->CellText(Form->GroupTable().Why(), RowOf(APath));
  };
  EXPECT_EQ(why(t / "new/b.jpg"), "kept as the newest");
  EXPECT_EQ(why(t / "old/b.jpg"), "kept: no kept copy holds its contents");
  Choose("C.JPG");
  EXPECT_EQ(why(t / "2/c.jpg"), "kept as the newest");
  EXPECT_EQ(why(t / "1/c.jpg"), "marked by the rule");
  EXPECT_EQ(why(t / "3/c.jpg"), "kept: no kept copy holds its contents");
  Form->ToggleMarks({RowOf(t / "3/c.jpg")});
  EXPECT_EQ(why(t / "3/c.jpg"), "marked by hand");
  // Sorted by the column: the reasons in their order, kept before marked.
  QHeaderView* header = Form->DBGrid2->horizontalHeader();
  QTest::mouseClick(
      header->viewport(), Qt::LeftButton, {},
      QPoint(header->sectionViewportPosition(6) + header->sectionSize(6) / 2, header->height() / 2));
  Form->DBGrid2->Refresh();
  EXPECT_EQ(Paths(t), (std::vector<std::string>{"2/c.jpg", "1/c.jpg", "3/c.jpg"}));
  // A keep folder and a copy gone.
  TKeepOptions o = Form->KeepOptions();
  o.Rule = krNone;
  o.SameContent = false;
  o.KeepUnder = {t / "keep"};
  Form->ApplyKeepRules(o, true);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->Applying(); }, 10000));
  Choose("D.JPG");
  EXPECT_EQ(why(t / "keep/d.jpg"), "kept in a keep folder");
  EXPECT_EQ(why(t / "x/d.jpg"), "marked by the rule");
  Choose("A.JPG");
  EXPECT_EQ(why(t / "new/a.jpg"), "kept: no copy of its name in a keep folder");
}
