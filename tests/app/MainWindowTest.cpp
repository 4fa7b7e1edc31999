// The real main window, driven with Qt Test events on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "EnvVar.h"
#include "TempTree.h"
#include "WindowFixture.h"
#include "app/NameListModel.h"
#include "app/Unit1.h"
#include "fscomp/KvDir.h"
#include "qt/Application.h"
#include "qt/Dialogs.h"
#include "rtl/DateTime.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

using MainWindow = TWindowTest;

TEST_F(MainWindow, ASearchListsDuplicatedNamesSortedWithTheCounterAndEndsWithTheBeep) {
  TTempTree t;
  t.Add({{"x/b.zip"},
         {"y/B.ZIP"},
         {"x/a.zip"},
         {"y/a.zip"},
         {"z/a.zip"},
         {"x/single.zip"},
         {"x/c.txt"},
         {"y/c.txt"}});
  Search(t.Root(), "*.zip");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(Form->Label1->text(), "2 / 6");
  EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{500, 50}}));
  EXPECT_TRUE(Form->Run->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), Form->ListBox);
}

TEST_F(MainWindow, TheTopBarHasItsTextsItemsAndPlaces) {
  EXPECT_EQ(Form->CDate->text().remove(QChar(0x200E)), "&1 Check Time");
  EXPECT_EQ(Form->CSize->text().remove(QChar(0x200E)), "&2 Check Size");
  EXPECT_EQ(Form->Label2->text(), "&3 Size KB >");
  EXPECT_EQ(Form->Run->text(), "&0 Search");
  EXPECT_EQ(Form->sAbout->text(), "?");
  EXPECT_EQ(Form->Ext->count(), 12);
  EXPECT_EQ(Form->Ext->itemText(0), "*.ZIP");
  EXPECT_EQ(Form->Ext->itemText(11), "*.*");
  EXPECT_EQ(Form->Siz->count(), 13);
  EXPECT_EQ(Form->Siz->itemText(12), "5000");
  EXPECT_EQ(Form->Dir->toolTip(), "F2 - Select path");
  EXPECT_EQ(Form->Run->toolTip(), "Search files");
  EXPECT_EQ(Form->toolTip(), "Esc - Cancel");
  // Only the list and the grid are tab stops.
  for (QWidget* w : {static_cast<QWidget*>(Form->Dir), static_cast<QWidget*>(Form->Run),
                     static_cast<QWidget*>(Form->Ext), static_cast<QWidget*>(Form->Siz),
                     static_cast<QWidget*>(Form->CDate), static_cast<QWidget*>(Form->CSize)})
    EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << w->objectName().toStdString();
  EXPECT_TRUE(Form->ListBox->focusPolicy() & Qt::TabFocus);
}

TEST_F(MainWindow, AcceleratorsToggleTheBoxesFocusTheSizeAndStartTheSearch) {
  TTempTree t;
  t.Add({{"1/a.zip"}, {"2/a.zip"}});
  Form->Dir->setText(QString::fromStdString(t.Root()));
  QTest::keyClick(Form.get(), Qt::Key_1, Qt::AltModifier);
  QTRY_VERIFY(Form->CDate->isChecked());
  QTest::keyClick(Form.get(), Qt::Key_2, Qt::AltModifier);
  QTRY_VERIFY(Form->CSize->isChecked());
  QTest::keyClick(Form.get(), Qt::Key_3, Qt::AltModifier);
  QTRY_VERIFY(Form->Siz->hasFocus());
  QSignalSpy clicked(Form->Run, &QPushButton::clicked);
  QTest::keyClick(Form.get(), Qt::Key_0, Qt::AltModifier);
  ASSERT_TRUE(clicked.wait(1000));
  EXPECT_EQ(Names(), std::vector<std::string>{"A.ZIP"});
}

TEST_F(MainWindow, EnterInAnInputMovesToTheListAndDoesNotReachTheControl) {
  Form->Siz->lineEdit()->setFocus();
  QTRY_VERIFY(Form->Siz->lineEdit()->hasFocus());
  QSignalSpy entered(Form->Siz->lineEdit(), &QLineEdit::returnPressed);
  QTest::keyClick(Form->Siz->lineEdit(), Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Form->ListBox);
  EXPECT_EQ(entered.count(), 0);
  Form->Dir->setFocus();
  QTest::keyClick(Form->Dir, Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Form->ListBox);
}

TEST_F(MainWindow, EscDuringARunStopsItAtTheNextFile) {
  TTempTree t;
  for (int i = 0; i < 200; ++i) t.AddFile("d/f" + std::to_string(i) + ".zip");
  QTimer::singleShot(0, [&] { QTest::keyClick(Form->ListBox, Qt::Key_Escape); });
  Search(t.Root());
  EXPECT_EQ(Form->LastKey(), U'\x1b');
  EXPECT_GE(Form->FileList().Count(), 1u);
  EXPECT_LT(Form->FileList().Count(), 200u);
  EXPECT_TRUE(Form->Run->isEnabled());
}

TEST_F(MainWindow, EscFollowedByAnotherKeyDoesNotStopTheRun) {
  TTempTree t;
  for (int i = 0; i < 200; ++i) t.AddFile("d/f" + std::to_string(i) + ".zip");
  QTimer::singleShot(0, [&] {
    QTest::keyClick(Form->ListBox, Qt::Key_Escape);
    QTest::keyClick(Form->ListBox, Qt::Key_A);
  });
  Search(t.Root());
  EXPECT_EQ(Form->FileList().Count(), 200u);
  // Esc typed while idle does not carry into the next run.
  QTest::keyClick(Form->ListBox, Qt::Key_Escape);
  Search(t.Root());
  EXPECT_EQ(Form->FileList().Count(), 200u);
}

TEST_F(MainWindow, ResizingPlacesTheButtonsAndTheFolderBox) {
  // The rule is on the outer width, frame included.
  const int frame = Form->frameGeometry().width() - Form->width();
  Form->resize(700 - frame, 460);
  QTRY_COMPARE(Form->frameGeometry().width(), 700);
  EXPECT_EQ(Form->sAbout->x(), 670);
  EXPECT_EQ(Form->Run->x(), 610);
  // 255 wide at its designed place (348); where this machine's font needs more room for the
  // texts left of it, the box starts further right and keeps its right edge.
  EXPECT_EQ(Form->Dir->width(), 255 - (Form->Dir->x() - 348));
  EXPECT_EQ(Form->Dir->geometry().right() + 1, 700 - 97);
  Form->resize(300, 460);  // too narrow for the top bar: the window stops at its minimum
  QTest::qWait(20);
  EXPECT_EQ(Form->width(), Form->minimumWidth());
  EXPECT_GE(Form->Dir->width(), 1);
}

TEST_F(MainWindow, LettersInTheSizeEndTheRunWithTheConversionMessage) {
  TTempTree t;
  t.Add({{"1/a.zip"}, {"2/a.zip"}});
  Search(t.Root(), "*.*", "abc");
  EXPECT_EQ(Errors, std::vector<std::string>{"'abc' is not a valid integer value"});
  EXPECT_TRUE(Form->Run->isEnabled());
  EXPECT_TRUE(Beeps.empty());
  EXPECT_EQ(Form->FileList().Count(), 0u);
  Search(t.Root(), "*.*", "0");
  EXPECT_EQ(Names(), std::vector<std::string>{"A.ZIP"});
  EXPECT_EQ(Form->Label1->text(), "1 / 2");
}

TEST_F(MainWindow, EachRunStartsFromEmptyLists) {
  TTempTree a, b;
  a.Add({{"1/a.zip"}, {"2/a.zip"}});
  b.Add({{"1/b.zip"}, {"2/b.zip"}, {"3/c.zip"}});
  Search(a.Root());
  EXPECT_EQ(Names(), std::vector<std::string>{"A.ZIP"});
  Search(b.Root());
  EXPECT_EQ(Names(), std::vector<std::string>{"B.ZIP"});
  EXPECT_EQ(Form->Label1->text(), "1 / 3");
  TTempTree empty;
  Search(empty.Root());
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(Form->Label1->text(), "");
}

TEST_F(MainWindow, TheFiveInputsComeBackAtTheNextStart) {
  // First start: the defaults.
  EXPECT_EQ(Form->Dir->text().toStdString(), HomeDirectory() + "/");
  EXPECT_EQ(Form->Ext->currentText(), "*.*");
  EXPECT_EQ(Form->Siz->currentText(), "0");
  EXPECT_FALSE(Form->CDate->isChecked());
  EXPECT_FALSE(Form->CSize->isChecked());
  Form->Dir->setText("/data/Photos/");
  Form->Ext->setEditText("*.MP3");
  Form->Siz->setEditText("12");
  Form->CDate->setChecked(true);
  Form->CSize->setChecked(true);
  Form.reset();  // the values are saved when the window goes
  Form = std::make_unique<TForm1>();
  EXPECT_EQ(Form->Dir->text(), "/data/Photos/");
  EXPECT_EQ(Form->Ext->currentText(), "*.MP3");
  EXPECT_EQ(Form->Siz->currentText(), "12");
  EXPECT_TRUE(Form->CDate->isChecked());
  EXPECT_TRUE(Form->CSize->isChecked());
  // A stored empty folder gives the home folder again.
  Form->Dir->setText("");
  Form.reset();
  Form = std::make_unique<TForm1>();
  EXPECT_EQ(Form->Dir->text().toStdString(), HomeDirectory() + "/");
}

TEST_F(MainWindow, TheCaptionAndTheFormatsComeFromTheAboutComponent) {
  EXPECT_EQ(Form->windowTitle(), "Twinsweep 01.02");
  EXPECT_EQ(FormatSettings().LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(FormatSettings().ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(FormatSettings().CurrencyString, " р.");
}

TEST_F(MainWindow, TheQuestionMarkOpensTheAboutBoxModally) {
  QString title;
  QTimer::singleShot(50, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    title = box->windowTitle();
    QTest::keyClick(box, Qt::Key_Escape);
  });
  QTest::mouseClick(Form->sAbout, Qt::LeftButton);
  EXPECT_EQ(title, "Информация");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindow, F2InTheFolderBoxChoosesAFolderAndCancelLeavesTheBoxAlone) {
  TTempTree t;
  t.AddDir("Photos/2024");
  Form->Dir->setText(QString::fromStdString(t.Root()));
  auto& hooks = TFolderBrowserDialog::TestHooks();
  auto saved = TScopedHook::Save(hooks);
  hooks.Opened = [&](TFolderBrowserDialog& d) {
    d.SetSelection(t / "Photos");
    QTest::mouseClick(d.OkButton(), Qt::LeftButton);
  };
  Form->Dir->setFocus();
  QTest::keyClick(Form->Dir, Qt::Key_F2);
  EXPECT_EQ(Form->Dir->text().toStdString(), t / "Photos/");
  hooks.Opened = [&](TFolderBrowserDialog& d) {
    d.SetSelection(t / "Photos/2024");
    QTest::mouseClick(d.CancelButton(), Qt::LeftButton);
  };
  QTest::keyClick(Form->Dir, Qt::Key_F2);
  EXPECT_EQ(Form->Dir->text().toStdString(), t / "Photos/");
}

// Every folder can be the start folder: F2 puts a chosen folder into the box in the shown
// form (a byte that is not UTF-8 as "\xfe", a backslash doubled), and the search reads the
// box back to the folder's exact bytes; a typed lone backslash stands for itself.
TEST_F(MainWindow, AFolderOfAnyNameIsChosenWithF2AndSearched) {
  const struct {
    const char* Name;
    const char* Typed;  // the name as typed by hand, when a person would type it otherwise
  } cases[] = {{"bad\xfe", "bad\\xFE"}, {"back\\slash", "back\\slash"}, {"plain", "plain"}};
  auto& hooks = TFolderBrowserDialog::TestHooks();
  auto saved = TScopedHook::Save(hooks);
  for (const auto& c : cases) {
    TTempTree t;
    t.Add({{std::string(c.Name) + "/x/a.txt", 1}, {std::string(c.Name) + "/y/a.txt", 1}});
    const std::string folder = t / c.Name;
    hooks.Opened = [&](TFolderBrowserDialog& d) {
      d.SetSelection(folder);
      QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    };
    Form->Dir->setText(QString::fromStdString(t.Root()));
    Form->Dir->setFocus();
    QTest::keyClick(Form->Dir, Qt::Key_F2);
    EXPECT_EQ(Form->Dir->text().toStdString(), DisplayPath(folder + "/")) << c.Name;
    QTest::mouseClick(Form->Run, Qt::LeftButton);
    EXPECT_EQ(Names(), std::vector<std::string>{"A.TXT"}) << c.Name;
    Form->Dir->setText(QString::fromStdString(t.Root() + "/" + c.Typed));
    QTest::mouseClick(Form->Run, Qt::LeftButton);
    EXPECT_EQ(Names(), std::vector<std::string>{"A.TXT"}) << c.Typed;
  }
}

// A folder that cannot be searched is said so, with its name and the reason, and the low
// beep; the last result stays. "~" and "~/..." are the home folder.
TEST_F(MainWindow, AFolderThatCannotBeSearchedIsSaidSoWithTheLowBeep) {
  std::vector<std::string> shown;
  auto hook =
      TScopedHook::Replace(MessageDlgHook(), [&](const std::string& AMsg, TMsgDlgType, TMsgDlgButtons) {
        shown.push_back(AMsg);
        return mrOk;
      });
  TTempTree t, home;
  t.Add({{"a.txt", 1}, {"x/a.txt", 1}});
  home.Add({{"sub/b.txt", 1}, {"sub/y/b.txt", 1}});
  TEnvVar homeVar("HOME", home.Root());
  Search(t.Root());
  ASSERT_EQ(Names(), std::vector<std::string>{"A.TXT"});
  const struct {
    std::string Typed, Named, Reason;
  } cases[] = {{t / "typo", t / "typo", "No such file or directory"},
               {t / "a.txt", t / "a.txt", "Not a directory"},
               {"~/nothing-here", home / "nothing-here", "No such file or directory"},
               {"  ", "", "No folder is given."}};
  for (const auto& c : cases) {
    shown.clear();
    Beeps.clear();
    Search(c.Typed);
    ASSERT_EQ(shown.size(), 1u) << c.Typed;
    EXPECT_EQ(shown[0], "The folder cannot be searched:\n\n" + DisplayPath(c.Named) + "\n\n" + c.Reason);
    EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{50, 50}})) << c.Typed;
    EXPECT_EQ(Names(), std::vector<std::string>{"A.TXT"}) << "the last result stays";
  }
  for (const std::string typed : {"~", "~/sub"}) {
    shown.clear();
    Search(typed);
    EXPECT_TRUE(shown.empty()) << typed;
    EXPECT_EQ(Names(), std::vector<std::string>{"B.TXT"}) << typed;
  }
}

// A run stopped by Esc says so beside the counter, whose text stays the counts; a run that
// ends by itself says nothing.
TEST_F(MainWindow, AStoppedRunSaysSoBesideTheCounter) {
  TTempTree t;
  for (int i = 0; i < 200; ++i) t.AddFile("d/f" + std::to_string(i) + ".zip");
  QTimer::singleShot(0, [&] { QTest::keyClick(Form->ListBox, Qt::Key_Escape); });
  Search(t.Root());
  EXPECT_EQ(Form->SearchNote->text(), "Search stopped");
  EXPECT_EQ(Form->Label1->text(), "0 / " + QString::number(Form->FileList().Count()));
  Search(t.Root());
  EXPECT_EQ(Form->SearchNote->text(), "");
  EXPECT_EQ(Form->Label1->text(), "0 / 200");
}

// Folders that could not be read are counted beside the counter after the run and named,
// with the reason, in its tooltip.
TEST_F(MainWindow, FoldersThatCouldNotBeReadAreCountedAndNamed) {
  TTempTree t;
  t.Add({{"0.txt", 1}, {"a/f.txt", 1}, {"gone1/f.txt", 1}, {"gone2/f.txt", 1}});
  Form->KvDirScan()->SetThreads(1);
  // The "gone" folders vanish after the start folder was read, before they are.
  auto found = Form->KvDirScan()->OnFileFound;
  Form->KvDirScan()->OnFileFound = [&](TObject* s, const std::string& f, int64_t sz, int a, TDateTime tm) {
    std::filesystem::remove_all(t / "gone1");
    std::filesystem::remove_all(t / "gone2");
    found(s, f, sz, a, tm);
  };
  Search(t.Root());
  EXPECT_EQ(Form->SearchNote->text(), "2 folders could not be read");
  EXPECT_EQ(Form->SearchNote->toolTip().toStdString(),
            t / "gone1" + ": No such file or directory\n" + t / "gone2" + ": No such file or directory");
  EXPECT_EQ(Form->Label1->text(), "0 / 2");
}
