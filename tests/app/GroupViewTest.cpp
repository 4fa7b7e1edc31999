// The group view and deletion on the real window, with real files.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QListView>
#include <QSignalSpy>
#include <cstring>

#include "GroupViewFixture.h"
#include "db/Field.h"
#include "fscomp/KvDir.h"
#include "memtab/MemTab.h"
#include "qt/DBGrid.h"
#include "qt/Dialogs.h"
#include "rtl/SysUtils.h"

TEST_F(GroupView, ShowsTheCopiesNewestFirstWithTheNewestSelectedAndTitledColumns) {
  TTempTree t;
  t.Add({{"c.zip", 1}, {"1/C.ZIP", 2}, {"1/2/c.zip", 3}});
  Search(t.Root());
  Choose("C.ZIP");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"3|" + t / "1/2/c.zip" + "|", "2|" + t / "1/C.ZIP" + "|",
                                              "1|" + t / "c.zip" + "|"}));
  EXPECT_EQ(Form->DBGrid2->currentIndex().row(), 0);
  EXPECT_EQ(Form->MemTab2()->RecNo(), 1);
  QStringList titles;
  for (int c = 0; c < Form->DBGrid2->model()->columnCount(); ++c)
    titles << Form->DBGrid2->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(titles, (QStringList{"Size", "Time", "Path", "Flag", "Content", "Mark", "Why"}));
  // The time column in the window's formats.
  EXPECT_EQ(Form->DBGrid2->CellText(Form->DBGrid2->ColumnField(1), 1).size(),
            std::string("dd.mm.yyyy hh:mm:ss").size());
  // Clicking a row moves the table's cursor.
  QTest::mouseClick(Form->DBGrid2->viewport(), Qt::LeftButton, {},
                    Form->DBGrid2->visualRect(Form->DBGrid2->model()->index(2, 2)).center());
  EXPECT_EQ(Form->MemTab2()->RecNo(), 3);
}

TEST_F(GroupView, ACopyRemovedAfterTheRunIsMarkedAndDrawnGreyAndIgnoresDelete) {
  TTempTree t;
  t.Add({{"a.zip"}, {"1/a.zip"}, {"1/2/a.zip"}});
  Search(t.Root());
  std::remove((t / "1/a.zip").c_str());
  Choose("A.ZIP");
  EXPECT_EQ(Rows()[1], "0|" + t / "1/a.zip" + "|D");
  // Draw and see which colour each row's cells got.
  std::map<std::string, TColor> colours;
  auto draw = Form->DBGrid2->OnDrawDataCell;
  Form->DBGrid2->OnDrawDataCell = [&](TObject* s, const TRect& r, TField* f, TGridDrawState st) {
    draw(s, r, f, st);
    colours[Form->MemTab2Path()->AsString()] = Form->DBGrid2->Canvas().Font.Color;
  };
  Form->DBGrid2->resize(600, 300);
  Form->DBGrid2->grab();
  EXPECT_EQ(colours[t / "1/a.zip"], clGray);
  EXPECT_EQ(colours[t / "a.zip"], clWindowText);
  // Delete on the grey row asks nothing and does nothing.
  Form->MemTab2()->SetRecNo(2);
  PressDelete();
  EXPECT_TRUE(Asked.empty());
  EXPECT_TRUE(Beeps.size() == 1);  // only the end of the run
}

TEST_F(GroupView, CancelKeepsTheFileAndOkDeletesItMarksTheRowAndKeepsTheMark) {
  TTempTree t;
  t.Add({{"a.zip"}, {"1/a.zip"}, {"b.zip"}, {"1/b.zip"}});
  Search(t.Root());
  Choose("A.ZIP");
  Beeps.clear();
  Answer = mrCancel;
  PressDelete();
  ASSERT_EQ(Asked, std::vector<std::string>{"\tDelete file?\n\n" + t / "1/a.zip"});
  EXPECT_TRUE(FileExists(t / "1/a.zip"));
  EXPECT_EQ(Rows()[0], "0|" + t / "1/a.zip" + "|");
  Answer = mrOk;
  PressDelete();
  EXPECT_FALSE(FileExists(t / "1/a.zip"));
  EXPECT_TRUE(FileExists(t / "a.zip"));
  Form->DBGrid2->Refresh();
  EXPECT_EQ(Rows()[0], "0|" + t / "1/a.zip" + "|D");
  EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{500, 50}}));
  // The mark lives in the record: another name and back still shows it, even when a file
  // of that path has come back.
  t.AddFile("1/a.zip");
  Choose("B.ZIP");
  Choose("A.ZIP");
  EXPECT_EQ(Rows()[0], "0|" + t / "1/a.zip" + "|D");
}

TEST_F(GroupView, AFileTheSystemRefusesToDeleteGivesTheLowBeepAndStaysUnmarked) {
  TTempTree t;
  t.Add({{"a.zip"}, {"1/a.zip"}});
  Search(t.Root());
  Choose("A.ZIP");
  Beeps.clear();
  // Root may delete anything; an immutable file is refused even to root. Where the file
  // system has no such flag, the window gets a remover that refuses.
  const bool immutable = SetImmutable(t / "1/a.zip", true);
  if (!immutable) Form->SetDeleteRemover(std::make_unique<TScriptedRemover>([] { return EPERM; }));
  PressDelete();
  if (immutable) SetImmutable(t / "1/a.zip", false);
  // Not only a beep, which is lost without sound: a box with the path and the reason.
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].second, mtError);
  EXPECT_NE(Shown[0].first.find("\n" + t / "1/a.zip" + "\n"), std::string::npos) << Shown[0].first;
  EXPECT_NE(Shown[0].first.find(std::strerror(EPERM)), std::string::npos) << Shown[0].first;
  EXPECT_TRUE(FileExists(t / "1/a.zip"));
  EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{50, 50}}));
  Form->DBGrid2->Refresh();
  EXPECT_EQ(Rows()[0], "0|" + t / "1/a.zip" + "|");
}

TEST_F(GroupView, TabAndShiftTabInTheGridGoBackToTheList) {
  TTempTree t;
  t.Add({{"a.zip"}, {"1/a.zip"}});
  Search(t.Root());
  Choose("A.ZIP");
  for (auto key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    Form->DBGrid2->setFocus();
    QTRY_VERIFY(Form->DBGrid2->hasFocus());
    QTest::keyClick(Form->DBGrid2, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    QTRY_COMPARE(QApplication::focusWidget(), Form->ListBox);
  }
}

TEST_F(GroupView, ANewRunEmptiesTheGridBeforeTheWalk) {
  TTempTree t;
  t.Add({{"a.zip"}, {"1/a.zip"}});
  Search(t.Root());
  Choose("A.ZIP");
  ASSERT_EQ(Form->DBGrid2->model()->rowCount(), 2);
  int rowsAtFirstFile = -1;
  auto found = Form->KvDirScan()->OnFileFound;
  Form->KvDirScan()->OnFileFound = [&](TObject* s, const std::string& f, int64_t z, int a, TDateTime tm) {
    if (rowsAtFirstFile < 0) rowsAtFirstFile = Form->DBGrid2->model()->rowCount();
    found(s, f, z, a, tm);
  };
  Search(t.Root());
  EXPECT_EQ(rowsAtFirstFile, 0);
}

TEST_F(GroupView, LongAndNonUtf8PathsAreShownWholeAndDeletedExactly) {
  TTempTree t;
  const std::string a(120, 'a'), b(120, 'b');
  const std::string longDir = a + "/" + b + "/" + std::string(40, 'c');
  const std::string longPath = t / (longDir + "/dup.zip");
  ASSERT_GT(longPath.size(), 300u);
  const std::string raw = "caf\xe9.zip";  // not UTF-8
  t.Add({{longDir + "/dup.zip", 1}, {"dup.zip", 2}, {"x/" + raw, 3}, {raw, 4}});
  // A file whose path is the long path cut to the table's 250 characters must survive.
  const std::string cut = longPath.substr(0, 250);
  int fd = open(cut.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  Search(t.Root());

  Choose("DUP.ZIP");
  ASSERT_EQ(Form->MemTab2Path()->AsString().size(), 250u) << "the table keeps the first 250 characters";
  EXPECT_EQ(Rows()[0], "1|" + longPath + "|");  // shown whole, found last so first
  PressDelete();
  const std::string unique = "\n\nNo other copy found by the search holds the same contents.";
  EXPECT_EQ(Asked.back(), "\tDelete file?\n\n" + longPath + unique);
  EXPECT_FALSE(FileExists(longPath));
  EXPECT_TRUE(FileExists(cut));
  EXPECT_TRUE(FileExists(t / "dup.zip"));

  Choose("CAF\xe9.ZIP");
  ASSERT_EQ(Rows()[0], "3|" + t / ("x/" + raw) + "|");
  PressDelete();
  EXPECT_EQ(Asked.back(), "\tDelete file?\n\n" + t / "x/caf\\xe9.zip" + unique);  // as the grid shows it
  EXPECT_FALSE(FileExists(t / ("x/" + raw)));
  EXPECT_TRUE(FileExists(t / raw));
  EXPECT_EQ(Form->DBGrid2->model()->index(0, 2).data().toString(),
            QString::fromStdString(t / "x/caf") + "\\xe9.zip");  // readable on screen
}

TEST_F(GroupView, AFileOfFiveGibibytesShowsItsExactSize) {
  TTempTree t;
  t.AddFile("big.iso", 5ULL << 30);
  t.AddFile("1/big.iso", 1);
  Search(t.Root());
  Choose("BIG.ISO");
  EXPECT_EQ(Rows()[1], "5368709120|" + t / "big.iso" + "|");
}

TEST_F(GroupView, ChoosingAndDeletingWorkWhileASearchRuns) {
  TTempTree t;
  t.Add({{"a.zip"}, {"1/a.zip"}});
  for (int i = 0; i < 50; ++i) t.AddFile("1/2/f" + std::to_string(i) + ".zip");
  auto found = Form->KvDirScan()->OnFileFound;
  bool done = false;
  Form->KvDirScan()->OnFileFound = [&](TObject* s, const std::string& f, int64_t z, int a, TDateTime tm) {
    found(s, f, z, a, tm);
    if (done || Form->FileList().Count() < 10) return;
    done = true;
    Form->ListBoxItems()->Flush();
    Choose("A.ZIP");
    PressDelete();
  };
  Search(t.Root());
  EXPECT_TRUE(done);
  EXPECT_EQ(Asked, std::vector<std::string>{"\tDelete file?\n\n" + t / "1/a.zip"});
  EXPECT_FALSE(FileExists(t / "1/a.zip"));
  EXPECT_EQ(Form->FileList().Count(), 52u);  // the walk went on to the end
  Form->DBGrid2->Refresh();
  EXPECT_EQ(Rows()[0], "0|" + t / "1/a.zip" + "|D");
}

TEST_F(GroupView, AnErrorInAKeyHandlerIsShownAndTheWindowGoesOn) {
  TTempTree t;
  t.Add({{"a.zip"}, {"1/a.zip"}});
  Search(t.Root());
  Choose("A.ZIP");
  Form->SetDeleteRemover(
      std::make_unique<TScriptedRemover>([]() -> int { throw std::runtime_error("the disk is on fire"); }));
  PressDelete();
  EXPECT_EQ(Errors, std::vector<std::string>{"the disk is on fire"});
  EXPECT_TRUE(FileExists(t / "1/a.zip"));
  Form->DBGrid2->Refresh();
  EXPECT_EQ(Rows()[0], "0|" + t / "1/a.zip" + "|");
}
