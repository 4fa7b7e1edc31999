// The main window's inputs as a new user meets them: typing into the boxes, starting a run
// by key or by mouse, narrowing the window, long stored values, and how paths are shown.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <fstream>

#include "TempTree.h"
#include "WindowFixture.h"
#include "app/NameListModel.h"
#include "app/Unit1.h"
#include "fscomp/KvDir.h"
#include "qt/DBGrid.h"
#include "rtl/SysUtils.h"
#include "settings/RegSys.h"

// Failures show texts as text, sizes and places as numbers.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }
inline void PrintTo(const QSize& ASize, std::ostream* AOut) {
  *AOut << ASize.width() << "x" << ASize.height();
}
inline void PrintTo(const QRect& ARect, std::ostream* AOut) {
  *AOut << ARect.x() << "," << ARect.y() << " " << ARect.width() << "x" << ARect.height();
}

namespace {

class WindowInputs : public TWindowTest {
 protected:
  // Clicks into AWidget as the mouse would, so it gets the focus.
  void ClickInto(QWidget* AWidget) {
    QTest::mouseClick(AWidget, Qt::LeftButton, {}, QPoint(5, AWidget->height() / 2));
    QTRY_VERIFY(AWidget->hasFocus());
  }

  // Types AText into the edit part of ABox after clearing it, then clicks into the list so
  // the box loses the focus.
  void TypeInto(QComboBox* ABox, const QString& AText) {
    ClickInto(ABox->lineEdit());
    ABox->clearEditText();
    QTest::keyClicks(ABox->lineEdit(), AText);
    TypedShown = ABox->lineEdit()->text();
    ClickInto(Form->ListBox->viewport());
  }

  // Starts a run with the mouse or with Alt+0 and waits for its end.
  void StartRun(bool AByKey) {
    if (!AByKey) {
      QTest::mouseClick(Form->Run, Qt::LeftButton);
      return;
    }
    QSignalSpy clicked(Form->Run, &QPushButton::clicked);
    QTest::keyClick(Form.get(), Qt::Key_0, Qt::AltModifier);
    ASSERT_TRUE(clicked.wait(1000));
  }

  // The rows the grid shows now, after pending refreshes.
  int GridRows() {
    QTest::qWait(20);
    return Form->DBGrid2->model()->rowCount();
  }

  // Clicks the list's entry AName.
  void ClickName(const std::string& AName) {
    for (int i = 0; i < Form->ListBoxItems()->Count(); ++i) {
      if (Form->ListBoxItems()->Text(i) != AName) continue;
      const QRect r = Form->ListBox->visualRect(Form->ListBoxItems()->index(i));
      QTest::mouseClick(Form->ListBox->viewport(), Qt::LeftButton, {}, r.center());
      return;
    }
    FAIL() << "no name " << AName;
  }

  void Restart() {
    Form.reset();  // the inputs are saved when the window goes
    Form = std::make_unique<TForm1>();
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }

  QString TypedShown;
};

TEST_F(WindowInputs, TheMaskAndSizeBoxesKeepExactlyWhatWasTyped) {
  TTempTree t;
  struct TCase {
    bool Mask;  // the mask box, else the size box
    QString Typed;
  };
  const TCase cases[] = {
      {true, "*"},  {true, "*.Zip"}, {true, "*.txt"}, {true, "*.z"}, {true, "*.ZIP"},
      {false, "1"}, {false, "2"},    {false, "10"},   {false, "7"},
  };
  for (const TCase& c : cases) {
    QComboBox* box = c.Mask ? Form->Ext : Form->Siz;
    const std::string label = (c.Mask ? "mask " : "size ") + c.Typed.toStdString();
    Form->Dir->setText(QString::fromStdString(t.Root()));
    TypeInto(box, c.Typed);
    EXPECT_EQ(TypedShown, c.Typed) << label << ": completed while typing";
    EXPECT_EQ(box->currentText(), c.Typed) << label << ": replaced when the focus left";
    StartRun(true);
    if (c.Mask) {
      EXPECT_EQ(Form->KvDirScan()->FileSpec(), c.Typed.toStdString()) << label;
    }
    Restart();
    EXPECT_EQ((c.Mask ? Form->Ext : Form->Siz)->currentText(), c.Typed) << label << ": saved";
  }
}

TEST_F(WindowInputs, ChoosingFromTheListsStillWorks) {
  struct TCase {
    bool Mask;
    QString Item;
  };
  for (const TCase& c : {TCase{true, "*.TXT"}, TCase{true, "*.*"}, TCase{false, "500"}}) {
    QComboBox* box = c.Mask ? Form->Ext : Form->Siz;
    box->showPopup();
    QAbstractItemView* list = box->view();
    QTRY_VERIFY(list->isVisible());
    const QModelIndex item = list->model()->index(box->findText(c.Item, Qt::MatchExactly), 0);
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    QTRY_VERIFY(!list->isVisible());
    EXPECT_EQ(box->currentText(), c.Item);
    ClickInto(Form->ListBox->viewport());
    EXPECT_EQ(box->currentText(), c.Item);
  }
}

TEST_F(WindowInputs, AfterARunTheListHasTheFocusAndTheGridWaitsForAChoice) {
  TTempTree t;
  t.Add({{"1/a.zip"}, {"2/a.zip"}, {"1/b.zip"}, {"2/b.zip"}, {"3/b.zip"}});
  for (bool byKey : {true, false}) {
    const char* how = byKey ? "Alt+0" : "mouse";
    Form->Dir->setText(QString::fromStdString(t.Root()));
    ClickInto(Form->Dir);
    StartRun(byKey);
    ASSERT_EQ(Form->ListBoxItems()->Count(), 2) << how;
    EXPECT_EQ(QApplication::focusWidget(), Form->ListBox) << how;
    EXPECT_EQ(GridRows(), 0) << how << ": nothing chosen yet";
    // A choice by key or by mouse fills it.
    QTest::keyClick(Form->ListBox, Qt::Key_Down);
    EXPECT_EQ(GridRows(), 2) << how;
    ClickName("B.ZIP");
    EXPECT_EQ(GridRows(), 3) << how;
  }
}

// The top bar's controls side by side, left to right.
std::vector<QWidget*> TopBar(TForm1& AForm) {
  return {AForm.CDate, AForm.CSize, AForm.Label2, AForm.Siz, AForm.Ext, AForm.Dir, AForm.Run, AForm.sAbout};
}

TEST_F(WindowInputs, TheWindowStaysWideEnoughForEveryControlOfTheTopBar) {
  for (int width : {675, 200}) {
    Form->resize(width, 460);
    QTest::qWait(20);
    const std::vector<QWidget*> bar = TopBar(*Form);
    for (size_t i = 0; i < bar.size(); ++i) {
      QWidget* w = bar[i];
      const std::string name = w->objectName().toStdString() + " at width " + std::to_string(width);
      EXPECT_GE(w->x(), 0) << name;
      EXPECT_LE(w->geometry().right(), Form->width() - 1) << name;
      if (i > 0) {
        EXPECT_GT(w->x(), bar[i - 1]->geometry().right()) << name << " overlaps its neighbour";
      }
    }
    // Texts are whole: nothing clipped at either end.
    for (QWidget* w : {static_cast<QWidget*>(Form->CDate), static_cast<QWidget*>(Form->CSize),
                       static_cast<QWidget*>(Form->Label2)})
      EXPECT_LE(w->sizeHint().width(), w->width()) << w->objectName().toStdString();
    EXPECT_LT(Form->Run->fontMetrics().horizontalAdvance("0 Search"), Form->Run->width());
    EXPECT_GE(Form->Dir->width(), 120) << "the folder box is too narrow to use at width " << width;
  }
}

TEST_F(WindowInputs, StoredValuesLongerThanTheBoxesDefaultLimitSurviveASave) {
  const std::string longDir = "/" + std::string(40000, 'd') + "/";
  const std::string longMask = "*" + std::string(33000, 'm');
  const std::string longSize = std::string(32768, '1');
  Form.reset();
  {
    TRegSys reg;
    reg.SetOpenKey("\\Software\\Twinsweep\\");
    reg.SaveString("Dir", longDir);
    reg.SaveString("Ext", longMask);
    reg.SaveString("Siz", longSize);
  }
  Restart();
  EXPECT_EQ(Form->Dir->text().size(), static_cast<qsizetype>(longDir.size()));
  Form.reset();
  TRegSys reg;
  reg.SetOpenKey("\\Software\\Twinsweep\\");
  // Compared by size first: a failure would print 40,000 characters.
  for (const auto& [name, stored] : {std::pair{"Dir", longDir}, {"Ext", longMask}, {"Siz", longSize}}) {
    const std::string saved = reg.LoadString(name, "");
    EXPECT_EQ(saved.size(), stored.size()) << name;
    EXPECT_TRUE(saved == stored) << name;
  }
}

// A byte 0xFF in a name and the four characters "\xff" are two different files.
TEST_F(WindowInputs, TwoDifferentPathsNeverLookTheSameInTheGridOrTheConfirmation) {
  TTempTree t;
  const std::string byte = "n\xff.zip", literal = "n\\xff.zip";
  t.Add({{"1/" + byte}, {"2/" + byte}, {"1/" + literal}, {"2/" + literal}});
  Search(t.Root());
  ASSERT_EQ(Form->ListBoxItems()->Count(), 2);
  std::vector<std::string> cells, confirmations;
  for (int i = 0; i < 2; ++i) {
    ClickName(Form->ListBoxItems()->Text(i));
    QTest::qWait(20);
    cells.push_back(Form->DBGrid2->model()->index(0, 2).data().toString().toStdString());
    QString shown;
    QTimer::singleShot(50, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown = box->text();
        box->reject();
      }
    });
    Form->DBGrid2->setFocus();
    QTest::keyClick(Form->DBGrid2, Qt::Key_Delete);
    confirmations.push_back(shown.toStdString());
  }
  EXPECT_NE(cells[0], cells[1]);
  EXPECT_NE(confirmations[0], confirmations[1]);
  // The confirmation shows the path as the grid does.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(confirmations[i].ends_with(cells[i])) << confirmations[i];
  EXPECT_TRUE(FileExists(t / ("1/" + byte)));
  EXPECT_TRUE(FileExists(t / ("2/" + literal)));
}

}  // namespace

// The folder and mask boxes are reached by keyboard (Ctrl+L, Ctrl+M), their text selected
// for typing over, without becoming tab stops: Tab still goes list, grid, list.
TEST_F(WindowInputs, CtrlLAndCtrlMReachTheFolderAndMaskBoxes) {
  const struct {
    Qt::Key Key;
    QLineEdit* Box;
  } cases[] = {{Qt::Key_L, Form->Dir}, {Qt::Key_M, Form->Ext->lineEdit()}, {Qt::Key_L, Form->Dir}};
  for (const auto& c : cases) {
    Form->ListBox->setFocus();
    QTRY_VERIFY(Form->ListBox->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), c.Key, Qt::ControlModifier);
    EXPECT_TRUE(c.Box->hasFocus()) << c.Box->objectName().toStdString();
    EXPECT_EQ(c.Box->selectedText(), c.Box->text());
  }
  Form->ListBox->setFocus();
  QTest::keyClick(Form->ListBox, Qt::Key_Tab);
  EXPECT_TRUE(Form->DBGrid2->hasFocus());
  QTest::keyClick(Form->DBGrid2, Qt::Key_Tab);
  EXPECT_TRUE(Form->ListBox->hasFocus());
}

// Whether the list or the grid has the focus shows in its frame.
TEST_F(WindowInputs, TheListOrTheGridShowsThatItHasTheFocus) {
  auto frameColour = [](QWidget* AView) {
    return AView->grab().toImage().pixelColor(0, AView->height() / 2);
  };
  const QColor highlight = Form->palette().color(QPalette::Active, QPalette::Highlight);
  Form->ListBox->setFocus();
  QTRY_VERIFY(Form->ListBox->hasFocus());
  EXPECT_EQ(frameColour(Form->ListBox), highlight);
  EXPECT_NE(frameColour(Form->DBGrid2), highlight);
  Form->DBGrid2->setFocus();
  QTRY_VERIFY(Form->DBGrid2->hasFocus());
  EXPECT_EQ(frameColour(Form->DBGrid2), highlight);
  EXPECT_NE(frameColour(Form->ListBox), highlight);
}

// The window comes back where it was left, whole on a screen that exists (the offscreen
// screen is 800 x 600 at 0,0); a place that cannot be read keeps the designed one.
TEST_F(WindowInputs, TheWindowComesBackWhereItWasLeftOnAScreenThatExists) {
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  Form->resize(640, 400);
  Form->move(30, 40);
  Restart();
  EXPECT_EQ(Form->size(), QSize(640, 400));
  EXPECT_EQ(Form->pos(), QPoint(30, 40));
  const struct {
    const char* Stored;
    QRect Expected;  // empty: anywhere whole on the screen
  } cases[] = {
      {"5000,4000,640,400", {}},  // a screen that is gone
      {"-3000,20,600,400", {}},   // left of every screen
      {"10,20,5000,5000", {}},    // larger than the screen
      {"12,34,650,420", {12, 34, 650, 420}},
      {"garbage", {236, 102, 675, 460}},
      {"1,2,0,5", {236, 102, 675, 460}},
  };
  for (const auto& c : cases) {
    Form.reset();
    {
      TRegSys reg;
      reg.SetOpenKey("\\Software\\Twinsweep\\");
      reg.SaveString("Window", c.Stored);
    }
    Form = std::make_unique<TForm1>();
    const QRect place(Form->pos(), Form->size());
    if (c.Expected.isEmpty())
      EXPECT_TRUE(free.contains(place)) << c.Stored;
    else
      EXPECT_EQ(place, c.Expected) << c.Stored;
    Form->show();
  }
}

namespace {

// Runs the test under way again in a child process whose offscreen platform has one screen
// of AWidth x AHeight (TWINSWEEP_TEST_SCREEN tells the child which); its exit status.
int RunOnScreen(const TTempTree& ATree, int AWidth, int AHeight) {
  const std::string config = ATree / "screen.json";
  std::ofstream(config) << "{\"screens\": [{\"name\": \"big\", \"x\": 0, \"y\": 0, \"width\": " << AWidth
                        << ", \"height\": " << AHeight << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96}]}";
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> env{
      "QT_QPA_PLATFORM=offscreen:configfile=" + config,
      "TWINSWEEP_TEST_SCREEN=" + std::to_string(AWidth) + "x" + std::to_string(AHeight)};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("QT_QPA_PLATFORM=") &&
        !std::string_view(*e).starts_with("TWINSWEEP_TEST_SCREEN="))
      env.push_back(*e);
  std::vector<char*> envp, argv{const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The first start (no place kept) fits the screen: the designed shape grown to 70% of the
// screen's width or height, whichever it reaches first, in the middle of the screen; on a
// screen too small for that, the designed size. Large screens are tried in child processes.
TEST_F(WindowInputs, TheFirstStartFitsTheScreenNeverBelowTheDesignedSize) {
  const struct {
    int Width, Height;
    QSize Expected;
  } screens[] = {
      {0, 0, {675, 460}},  // this process's own screen (800 x 800)
      {2560, 1440, {1479, 1008}},
      {3840, 1080, {1109, 756}},
      {1280, 2000, {896, 611}},
  };
  const char* child = getenv("TWINSWEEP_TEST_SCREEN");
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  for (const auto& s : screens) {
    const bool own = child ? std::to_string(s.Width) + "x" + std::to_string(s.Height) == child : s.Width == 0;
    if (!own) continue;
    EXPECT_EQ(Form->size(), s.Expected) << free.width() << "x" << free.height();
    const QRect place(Form->pos(), Form->size());
    EXPECT_TRUE(free.contains(place));
    EXPECT_LE(std::abs(place.center().x() - free.center().x()), 1);
    EXPECT_LE(std::abs(place.center().y() - free.center().y()), 1);
  }
  if (child) return;
  for (const auto& s : screens) {
    if (s.Width == 0) continue;
    EXPECT_EQ(RunOnScreen(Settings, s.Width, s.Height), 0) << s.Width << "x" << s.Height;
  }
}

// Maximised is kept beside the place, which stays the normal one: the window comes back
// maximised, and made normal again it is back at its normal place.
TEST_F(WindowInputs, AMaximisedWindowComesBackMaximisedAndKeepsItsNormalPlace) {
  auto kept = [] {
    TRegSys reg;
    reg.SetOpenKey("\\Software\\Twinsweep\\");
    return reg.LoadString("Window", "") + (reg.LoadBool("Maximized", false) ? " maximised" : "");
  };
  Form->resize(640, 400);
  Form->move(30, 40);
  Form->showMaximized();
  QTRY_VERIFY(Form->isMaximized() && Form->width() > 640);
  Restart();
  EXPECT_EQ(kept(), "30,40,640,400 maximised");
  EXPECT_TRUE(Form->isMaximized());
  // Closed while maximised, again: the normal place does not move.
  Form->close();
  Restart();
  EXPECT_EQ(kept(), "30,40,640,400 maximised");
  QTRY_VERIFY(Form->isMaximized());
  Form->showNormal();
  QTRY_VERIFY(!Form->isMaximized());
  QTRY_COMPARE(Form->size(), QSize(640, 400));
  Restart();
  EXPECT_FALSE(Form->isMaximized());
  EXPECT_EQ(kept(), "30,40,640,400");
  EXPECT_EQ(QRect(Form->pos(), Form->size()), QRect(30, 40, 640, 400));
}

}  // namespace
