// The search by contents in the real window: the choice on the top bar and its setting, the
// groups in the list (labels, order, typing a name), the grid of a group with hard links,
// marks and the guard over files, a keep rule and a batch to the trash, and Esc while the
// contents are read.
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "EnvVar.h"
#include "GroupViewFixture.h"
#include "TempTree.h"
#include "app/KeepRulesDialog.h"
#include "memtab/MemTab.h"

namespace {

// A file of ATree holding AText, its folders made.
void Put(const TTempTree& ATree, const std::string& ARel, const std::string& AText) {
  std::filesystem::create_directories(std::filesystem::path(ATree / ARel).parent_path());
  WriteText(ATree / ARel, AText);
}

class ContentSearch : public GroupView {
 protected:
  void SetUp() override {
    GroupView::SetUp();
    Cache = std::make_unique<TEnvVar>("TWINSWEEP_CACHE", CacheDir / "hashes.sqlite");
  }
  void TearDown() override {
    GroupView::TearDown();
    Cache.reset();
  }

  void ChooseContents() {
    Form->Match->setCurrentIndex(1);
    ASSERT_TRUE(Form->MatchByContent());
  }
  // Searches ADir by contents and waits for the groups.
  void SearchContents(const std::string& ADir) {
    ChooseContents();
    Search(ADir);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !Form->ContentSearching() && !Form->BatchRunning(); }, 20000));
    QCoreApplication::processEvents();
  }
  void ChooseRow(int ARow) {
    Form->ListBox->setCurrentIndex(Form->ListBoxItems()->index(ARow));
    Form->DBGrid2->Refresh();
  }
  std::string Cell(TField* AField, int ARow) { return Form->DBGrid2->CellText(AField, ARow); }
  std::string Marks() {
    std::string r;
    for (int row = 1; row <= Form->DBGrid2->model()->rowCount(); ++row) {
      const std::string m = Cell(Form->GroupTable().Mark(), row);
      r += m == "\u2612" ? "x" : m == "\u2610" ? "-" : " ";
    }
    return r;
  }
  void Key(Qt::Key AKey, Qt::KeyboardModifiers AMods = {}) {
    Form->DBGrid2->setFocus();
    QTest::keyClick(Form->DBGrid2, AKey, AMods);
    Form->DBGrid2->Refresh();
  }
  // The row (from 1) whose Path reads APath exactly (a link's with its arrow).
  int RowOfPath(const std::string& APath) {
    for (int row = 1; row <= Form->DBGrid2->model()->rowCount(); ++row)
      if (Cell(Form->GroupTable().Path(), row) == APath) return row;
    return 0;
  }

  TTempTree CacheDir;
  std::unique_ptr<TEnvVar> Cache;
};

TEST_F(ContentSearch, TheChoiceIsReachedByAlt4ImpliesTheSizeAndComesBackAtTheNextStart) {
  EXPECT_FALSE(Form->MatchByContent());  // by name, as described, by default
  EXPECT_EQ(Form->MatchLabel->text(), "&4 Match:");
  // Alt+4 goes to the choice; a key there chooses.
  QTest::keyClick(Form.get(), Qt::Key_4, Qt::AltModifier);
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Form->Match));
  QTest::keyClick(Form->Match, Qt::Key_Down);
  EXPECT_TRUE(Form->MatchByContent());
  // Contents imply the size: shown checked, not to be changed; the name search's own
  // choice (off) comes back and is what the settings keep.
  EXPECT_TRUE(Form->CSize->isChecked());
  EXPECT_FALSE(Form->CSize->isEnabled());
  // The bar's described controls keep their places.
  EXPECT_EQ(Form->CDate->x(), 0);
  EXPECT_EQ(Form->Panel2->y(), 0);
  EXPECT_EQ(Form->Panel2->height(), 25);
  EXPECT_GE(Form->MatchBar->y(), 25);
  Form.reset();
  Form = std::make_unique<TForm1>();
  EXPECT_TRUE(Form->MatchByContent());
  EXPECT_TRUE(Form->CSize->isChecked());
  EXPECT_FALSE(Form->CSize->isEnabled());
  Form->Match->setCurrentIndex(0);
  EXPECT_FALSE(Form->CSize->isChecked());
  EXPECT_TRUE(Form->CSize->isEnabled());
  Form.reset();
  Form = std::make_unique<TForm1>();
  EXPECT_FALSE(Form->MatchByContent());
  EXPECT_FALSE(Form->CSize->isChecked());
}

TEST_F(ContentSearch, GroupsAreListedWithTheirLabelsByTheSpaceTheyFreeAndANameFindsThem) {
  TTempTree t;
  const std::string photo(3000, 'p'), doc(10000, 'd');
  Put(t, "photos/IMG_1234.JPG", photo);
  Put(t, "import/IMG_1234 (1).jpg", photo);
  Put(t, "old/IMG_1234.JPG", photo);
  Put(t, "docs/report.pdf", doc);
  Put(t, "mail/report.pdf", doc);
  Put(t, "docs/other.pdf", std::string(10000, 'o'));  // a size trap: same size, other bytes
  t.Add({{"e1.txt"}, {"e2.txt"}});                    // empty: nothing to free
  Put(t, ".hidden/IMG_1234.JPG", photo);              // hidden: never searched
  SearchContents(t.Root());
  EXPECT_TRUE(Form->ResultByContent());
  // 10 kB to free first, then 6 kB.
  EXPECT_EQ(Names(), (std::vector<std::string>{"report.pdf \u2014 2 copies, 1 name, 10.0 kB",
                                               "IMG_1234.JPG \u2014 3 copies, 2 names, 3.00 kB"}));
  EXPECT_EQ(Form->Label1->text(), "2 / 8");
  EXPECT_EQ(Beeps.back(), (std::pair<unsigned, unsigned>{500, 50}));
  // Typing a name in the list finds its group.
  Form->ListBox->setFocus();
  QTest::keyClicks(Form->ListBox, "img");
  EXPECT_EQ(Form->ListBox->currentIndex().row(), 1);
  Form->DBGrid2->Refresh();
  EXPECT_EQ(Form->DBGrid2->model()->rowCount(), 3);
  // Switching back and searching again is a new search by name: the groups go.
  Form->Match->setCurrentIndex(0);
  Search(t.Root());
  EXPECT_FALSE(Form->ResultByContent());
  EXPECT_TRUE(Form->ContentGroups().Groups.empty());
  EXPECT_EQ(Names(), (std::vector<std::string>{"IMG_1234.JPG", "REPORT.PDF"}));
}

TEST_F(ContentSearch, ADamagedCacheIsSaidOnceInTheStatusLineAndTheSearchGoesOn) {
  TTempTree t;
  Put(t, "a/x.txt", "the same bytes");
  Put(t, "b/x.txt", "the same bytes");
  WriteText(CacheDir / "hashes.sqlite", std::string(8192, 'z'));  // not a database
  SearchContents(t.Root());
  EXPECT_EQ(Names(), std::vector<std::string>{"x.txt \u2014 2 copies, 1 name, 14 bytes"});
  EXPECT_NE(Form->StatusLine->text().indexOf("damaged"), -1) << Form->StatusLine->text().toStdString();
  // Said once: a later search with a sound cache says nothing more.
  Form->StatusLine->clear();
  SearchContents(t.Root());
  EXPECT_EQ(Form->StatusLine->text(), "");
  EXPECT_EQ(Names().size(), 1u);
}

TEST_F(ContentSearch, TheGridShowsEveryPathAndAHardLinkUnderItsFileAndMarksTheFileWhole) {
  TTempTree t;
  const std::string bytes(5000, 'x');
  Put(t, "a/one.bin", bytes);
  Put(t, "b/two.bin", bytes);
  t.AddDir("c");
  ASSERT_EQ(link((t / "a/one.bin").c_str(), (t / "c/one-link.bin").c_str()), 0);
  SearchContents(t.Root());
  ASSERT_EQ(Names().size(), 1u);
  EXPECT_NE(Names()[0].find("2 copies + 1 link, 3 names, 5.00 kB"), std::string::npos) << Names()[0];
  ChooseRow(0);
  ASSERT_EQ(Form->DBGrid2->model()->rowCount(), 3);
  // Each file's first path, then its other paths with the arrow (which of the two paths
  // leads is the walk's order); every copy holds "A".
  const std::string arrow = "\u2937 ";
  int one = RowOfPath(t / "a/one.bin"), link = RowOfPath(arrow + t / "c/one-link.bin");
  if (one == 0) {
    one = RowOfPath(t / "c/one-link.bin");
    link = RowOfPath(arrow + t / "a/one.bin");
  }
  const int two = RowOfPath(t / "b/two.bin");
  ASSERT_TRUE(one > 0 && link > 0 && two > 0) << one << link << two;
  EXPECT_EQ(link, one + 1);
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(Cell(Form->GroupTable().Content(), row), "A");
  // Marking the link marks its file's every path: removing one path would free nothing.
  Form->MemTab2()->SetRecNo(link);
  Key(Qt::Key_Insert);
  std::string expected = "---";
  expected[static_cast<size_t>(one - 1)] = expected[static_cast<size_t>(link - 1)] = 'x';
  EXPECT_EQ(Marks(), expected);
  EXPECT_EQ(Form->FileList().MarkedCount(), 2u);
  EXPECT_EQ(Form->MarkedLabel->text(), "2 copies marked, 5.00 kB to free");  // the file's size once
  // The other file is the last copy: refused, with the low beep.
  Beeps.clear();
  Form->MemTab2()->SetRecNo(two);
  Key(Qt::Key_Insert);
  EXPECT_EQ(Marks(), expected);
  EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{50, 50}}));
  EXPECT_FALSE(Form->StatusLine->text().isEmpty());
  // Deleting the other file: its only other copy is the linked one, still there.
  Form->MemTab2()->SetRecNo(two);
  Answer = mrCancel;
  PressDelete();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0].find("last remaining copy"), std::string::npos) << Asked[0];
}

TEST_F(ContentSearch, AKeepRuleAndATrashBatchWorkOnGroupsAndKeepOneCopyOfEach) {
  TTempTree t, data;
  TEnvVar xdg("XDG_DATA_HOME", data.Root());
  for (const char* name : {"a", "b"})
    for (const char* dir : {"old", "mid", "new"})
      Put(t, std::string(dir) + "/" + name + ".dat", name + std::string(2000, '.'));
  // Their times: old < mid < new, so the rule keeps new/.
  int64_t when = 1'000'000'000;
  for (const char* dir : {"old", "mid", "new"}) {
    for (const char* name : {"a.dat", "b.dat"}) {
      const struct timespec ts[2] = {{when, 0}, {when, 0}};
      utimensat(AT_FDCWD, (t / (std::string(dir) + "/" + name)).c_str(), ts, 0);
    }
    when += 100'000;
  }
  SearchContents(t.Root());
  ASSERT_EQ(Names().size(), 2u);
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<TKeepRulesDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->RuleBox->setCurrentIndex(d->RuleBox->findData(static_cast<int>(krNewest)));
    d->SameContent->setChecked(true);  // implied by the groups: nothing is read
    d->ToAll->setChecked(true);
    d->ApplyButton->click();
  });
  Form->ActKeepRules->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->Applying(); }, 10000));
  EXPECT_EQ(Form->FileList().MarkedCount(), 4u);
  // The totals go by groups: ordered by space to free, every group has some.
  Form->ActOrderBySpace->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->NameTotalsPending(); }, 10000));
  EXPECT_EQ(Form->ListBoxItems()->Count(), 2);
  EXPECT_NE(Form->NameNote->text().indexOf("2 groups"), -1) << Form->NameNote->text().toStdString();
  Form->TrashMarkedButton->click();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_NE(Asked[0].find("Move 4 copies"), std::string::npos) << Asked[0];
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->BatchRunning(); }, 20000));
  for (const char* p : {"old/a.dat", "mid/a.dat", "old/b.dat", "mid/b.dat"})
    EXPECT_FALSE(Present(t / p)) << p;
  for (const char* p : {"new/a.dat", "new/b.dat"}) EXPECT_TRUE(Present(t / p)) << p;
  ASSERT_FALSE(Shown.empty());
  EXPECT_NE(Shown.back().first.find("Moved to the trash: 4 copies"), std::string::npos) << Shown.back().first;
  // Undo puts them back, and the group shows them present again.
  ChooseRow(0);
  Form->ActUndoCleanup->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->BatchRunning(); }, 20000));
  for (const char* p : {"old/a.dat", "mid/a.dat", "old/b.dat", "mid/b.dat"}) EXPECT_TRUE(Present(t / p)) << p;
  Form->DBGrid2->Refresh();
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(Cell(Form->GroupTable().Flag(), row), "");
}

// The list's menu items, tooltips, the keep rules dialog and the guard speak of groups after
// a search by contents, and of names, as described, after a search by name.
TEST_F(ContentSearch, TheListsTextsSpeakOfGroupsByContentsAndOfNamesByName) {
  TTempTree t;
  Put(t, "a/one.bin", std::string(3000, 'x'));
  Put(t, "b/one.bin", std::string(3000, 'x'));
  const struct {
    const char* What;
    std::function<QString(TForm1&)> Text;
    QString ByName, ByContent;
  } texts[] = {
      {"order menu", [](TForm1& F) { return F.OrderMenu->title(); }, "&Order Names", "&Order Groups"},
      {"first order", [](TForm1& F) { return F.ActOrderByName->text(); }, "By &Name",
       "As &Found (Largest Groups First)"},
      {"only to free", [](TForm1& F) { return F.ActOnlyToFree->text(); }, "Only Names with Space to &Free",
       "Only Groups with Space to &Free"},
      {"at least", [](TForm1& F) { return F.ActMinCopies->text(); }, "Only Names with at &Least\u2026 Copies",
       "Only Groups with at &Least\u2026 Copies"},
      {"counter's tooltip", [](TForm1& F) { return F.Label1->toolTip(); },
       "Names listed / files recorded. Entries whose names begin with a dot (hidden files and folders) are "
       "not searched.",
       "Groups listed / files recorded. Entries whose names begin with a dot (hidden files and folders) are "
       "not searched."},
      {"note's tooltip", [](TForm1& F) { return F.NameNote->toolTip(); },
       "Clean Up > Order Names and Only Names with\u2026 choose what the list shows",
       "Clean Up > Order Groups and Only Groups with\u2026 choose what the list shows"},
  };
  // The keep rules dialog's choices, read as it opens.
  const auto dialogTexts = [this] {
    QString r;
    QTimer::singleShot(0, [&r] {
      auto* d = qobject_cast<TKeepRulesDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      r = d->ToAll->text() + "|" + d->ToChosen->text();
      d->reject();
    });
    Form->ActKeepRules->trigger();
    return r.toStdString();
  };
  // Marking the one other copy: refused by the guard, which says why in the status line.
  const auto guard = [this](int ARow) {
    Form->MemTab2()->SetRecNo(ARow);
    Key(Qt::Key_Insert);
    return Form->StatusLine->text().toStdString();
  };

  for (const bool byContent : {false, true, false}) {
    SCOPED_TRACE(byContent ? "by contents" : "by name");
    if (byContent) {
      SearchContents(t.Root());
    } else {
      Form->Match->setCurrentIndex(0);
      Search(t.Root());
    }
    for (const auto& c : texts)
      EXPECT_EQ(c.Text(*Form).toStdString(), (byContent ? c.ByContent : c.ByName).toStdString()) << c.What;
    ChooseRow(0);
    const std::string chosen = Names()[0];
    EXPECT_EQ(dialogTexts(), byContent
                                 ? "Apply to &every group in the list|Apply to the &chosen group: " + chosen
                                 : "Apply to &every name in the list|Apply to the &chosen name: " + chosen);
    EXPECT_EQ(guard(1), "");
    EXPECT_NE(guard(2).find(byContent ? "the last copy of its group that is not marked"
                                      : "the last copy of its name that is not marked"),
              std::string::npos)
        << Form->StatusLine->text().toStdString();
    Form->ActClearMarks->trigger();
  }
}

TEST_F(ContentSearch, EscWhileTheContentsAreReadKeepsTheGroupsConfirmedSoFar) {
  TTempTree t;
  Put(t, "small/1.txt", "small and settled at once");
  Put(t, "small/2.txt", "small and settled at once");
  const std::string big(64 * 1024, 'b');
  Put(t, "big/1.bin", big);
  Put(t, "big/2.bin", big);
  std::atomic<bool> bigRead{false};
  TContentSearchOptions o;
  o.BeforeRead = [&](const std::string& APath, uint64_t AOffset, size_t) {
    if (APath.find("/big/") == std::string::npos || AOffset == 0) return 0;
    bigRead = true;  // past the first blocks: the small group is settled
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  };
  Form->SetContentSearchOptions(o);
  ChooseContents();
  // The walk ends within the click; the contents are read on a worker meanwhile.
  Search(t.Root());
  ASSERT_TRUE(QTest::qWaitFor([&] { return bigRead.load(); }, 10000));
  // The window keeps answering; its progress shows.
  EXPECT_TRUE(Form->ContentSearching());
  EXPECT_TRUE(Form->ContentBar->isVisible());
  EXPECT_FALSE(Form->Run->isEnabled());
  QTest::keyClick(Form->ListBox, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->ContentSearching() && !Form->BatchRunning(); }, 20000));
  EXPECT_FALSE(Form->ContentGroups().Complete);
  EXPECT_EQ(Names(), std::vector<std::string>{"1.txt \u2014 2 copies, 2 names, 25 bytes"});
  EXPECT_EQ(Form->SearchNote->text(), "Search stopped");
  EXPECT_TRUE(Form->Run->isEnabled());
  EXPECT_FALSE(Form->ContentBar->isVisible());
}

}  // namespace
