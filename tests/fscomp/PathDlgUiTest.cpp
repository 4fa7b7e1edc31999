// The picker with the real Qt browser on the offscreen platform: each opening is driven by
// a script through the dialog's test hooks, which also answer its input and message boxes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <optional>

#include "CurrentDir.h"
#include "EnvVar.h"
#include "LabelMarkup.h"
#include "ScopedHook.h"
#include "TempTree.h"
#include "fscomp/PathDlg.h"
#include "qt/FolderBrowserDialog.h"
#include "qt/Text.h"
#include "rtl/SysUtils.h"

namespace {

using TScript = std::function<void(TFolderBrowserDialog&)>;

// Installs the browser and the hooks for one test: one script per opening, the answers of
// the input and confirmation boxes, and a record of the messages. A script that returns
// with the dialog still open (an assertion failed, say) cancels it, so no test hangs.
class TDriver {
 public:
  // The hooks are one shared object reached through a static call, and the lambdas put there hold
  // this driver's address. So the driver must exist before Execute runs, stay alive until it
  // returns, and not be moved or copied.
  explicit TDriver(std::vector<TScript> AScripts) : FScripts(std::move(AScripts)) {
    InstallFolderBrowser();
    auto& hooks = TFolderBrowserDialog::TestHooks();
    // Saved before the assignments below, so that what is put back at the end is the earlier set
    // of hooks and not lambdas pointing at a destroyed driver.
    FSavedHooks.Add(TScopedHook::Save(hooks));
    hooks.Opened = [this](TFolderBrowserDialog& d) { Run(d); };
    hooks.InputBox = [this](const std::string& c, const std::string& p) -> std::optional<std::string> {
      // Caption and prompt are kept as one string joined by " | ", so a test can check both with a
      // single comparison.
      Inputs.push_back(c + " | " + p);
      return InputAnswer;
    };
    hooks.Confirm = [this](const std::string& t) {
      Confirms.push_back(t);
      return ConfirmAnswer;
    };
    hooks.Message = [this](const std::string& t) { Messages.push_back(t); };
  }

  // Read when the box is asked for, not when the hook is installed, so a test may set it between
  // building the driver and Execute. Left without a value, it answers the box as if the user had
  // cancelled.
  std::optional<std::string> InputAnswer;
  bool ConfirmAnswer = true;
  std::vector<std::string> Inputs, Confirms, Messages;
  size_t Openings = 0;

 private:
  // Called for each opening through the Opened hook. A failed ASSERT in a script leaves just that
  // script's lambda, so control still comes back here and the dialog can be closed.
  void Run(TFolderBrowserDialog& d) {
    ++Openings;
    // Openings is already raised, so the first opening takes script 0. With two scripts a third
    // opening finds none: it is recorded as a failure and then cancelled like any other.
    if (Openings <= FScripts.size())
      FScripts[Openings - 1](d);
    else
      ADD_FAILURE() << "unexpected opening " << Openings;
    // Queued, so the reject runs from the event loop after this hook has returned, not in the
    // middle of the opening. A script that has already closed the dialog with OK, Cancel or Create
    // finds it invisible and nothing is queued.
    if (d.isVisible()) QMetaObject::invokeMethod(&d, &QDialog::reject, Qt::QueuedConnection);
  }
  // In the order of openings, counted over the driver's whole life: a reopening after Create or
  // Delete takes the next script, and so does a second Execute.
  std::vector<TScript> FScripts;
  TScopedHooks FSavedHooks;  // last: the hooks go back before the rest is gone
};

// Waits until the tree shows APath's item (its folder listed and laid out); returns it.
QModelIndex WaitForItem(TFolderBrowserDialog& d, const std::string& APath) {
  QModelIndex item;
  (void)QTest::qWaitFor(
      [&] {
        // Looked up again on each pass, because a model index must not be kept while listings are
        // still adding rows.
        item = d.ItemOf(APath);
        if (!item.isValid()) return false;
        // The item may be known to the model and still lie outside the view or under a closed
        // parent. Scrolling to it makes visualRect give a real rectangle, which the mouse clicks
        // need.
        d.Tree()->scrollTo(item);
        return d.Tree()->viewport()->rect().intersects(d.Tree()->visualRect(item));
      },
      5000);
  // After a timeout this may be an invalid index, so callers assert isValid() before they use it.
  return item;
}

// Waits until the folder's listing has arrived and returns the names the tree shows in it.
std::vector<std::string> ListedNames(TFolderBrowserDialog& d, const std::string& AFolder, size_t AExpected) {
  // AExpected is the number of names to wait for, not a limit: extra names are returned too. With
  // 0 the first pass already succeeds, and the fixed pause further down is all the time the
  // listing gets.
  std::vector<std::string> names;
  (void)QTest::qWaitFor(
      [&] {
        names.clear();
        const QModelIndex folder = d.ItemOf(AFolder);
        QAbstractItemModel* m = d.Tree()->model();
        // A folder that is still closed in the tree may not have been listed yet. Asking the model
        // directly starts the listing without opening the folder in the view.
        if (folder.isValid() && m->canFetchMore(folder)) m->fetchMore(folder);
        // Rows are counted in the model, so a row that the view merely hides is included. The test
        // with another root relies on this difference.
        for (int r = 0; folder.isValid() && r < m->rowCount(folder); ++r)
          names.push_back(ToStd(m->index(r, 0, folder).data().toString()));
        return names.size() >= AExpected;
      },
      5000);
  QTest::qWait(50);  // a late row would show up here
  // Read afresh after the pause instead of keeping the polled names, so an unwanted row that came
  // after the expected count still makes the caller's comparison fail.
  names.clear();
  const QModelIndex folder = d.ItemOf(AFolder);
  for (int r = 0; r < d.Tree()->model()->rowCount(folder); ++r)
    names.push_back(ToStd(d.Tree()->model()->index(r, 0, folder).data().toString()));
  // Callers compare with lists in alphabetical order, so the order in which the model holds the
  // rows does not matter.
  std::sort(names.begin(), names.end());
  return names;
}

// The ASSERT ends this helper but not the script that called it; the script's later expectations
// still run.
void ClickItem(TFolderBrowserDialog& d, const std::string& APath) {
  const QModelIndex item = WaitForItem(d, APath);
  ASSERT_TRUE(item.isValid()) << APath;
  // visualRect is in viewport coordinates, so the click has to go to the viewport and not to the
  // tree widget itself.
  QTest::mouseClick(d.Tree()->viewport(), Qt::LeftButton, {}, d.Tree()->visualRect(item).center());
}

void Click(QPushButton* AButton) {
  // The Create and Delete buttons are null unless the dialog was set up to have them, so this
  // check has to come before the pointer is used.
  ASSERT_NE(AButton, nullptr);
  ASSERT_TRUE(AButton->isVisible());
  QTest::mouseClick(AButton, Qt::LeftButton);
}

void ClickOk(TFolderBrowserDialog& d) { Click(d.OkButton()); }
void ClickCancel(TFolderBrowserDialog& d) { Click(d.CancelButton()); }

class PathDlgUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests lean on this layout: "a" and "b" are neighbouring rows, ".hid" is the hidden
    // folder, and "a" holds a file but no subfolder.
    T.Add({{"a/"}, {"b/"}, {".hid/"}, {"a/f.txt", 3}});
    Dlg.SetTitle("Select path");
    // Both handlers write to the fixture, which outlives every Execute. Tests that run several
    // cases in a loop reset the counter or the list themselves.
    Dlg.OnShow = [this](TObject*) { ++Shown; };
    Dlg.OnSelect = [this](TObject*, const std::string& p) { Selected.push_back(p); };
  }
  TTempTree T;
  TPathDlg Dlg;
  int Shown = 0;
  // The start folder comes first in this list, since the selection made on opening is reported as
  // well as the later ones.
  std::vector<std::string> Selected;
};

TEST_F(PathDlgUi, OpensCentredOnTheStartFolderAndOkReturnsItWithASlash) {
  // Given with a trailing slash, shown in the dialog without one, and returned by OK with one
  // again.
  Dlg.SetDirectory(T / "a/");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    EXPECT_EQ(d.SelectedPath(), T / "a");
    EXPECT_EQ(d.StatusText(), T / "a");
    EXPECT_EQ(d.StatusLine()->toolTip(), ToQ(T / "a"));
    EXPECT_EQ(d.TitleLabel()->text(), "Select path");
    EXPECT_EQ(d.CreateButton(), nullptr);
    EXPECT_EQ(d.DeleteButton(), nullptr);
    const QRect screen = d.screen()->geometry();
    // One pixel of tolerance, because the centre of a rectangle with an even width or height is
    // rounded to a whole pixel.
    EXPECT_LE(std::abs(d.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(d.frameGeometry().center().y() - screen.center().y()), 1);
    EXPECT_TRUE(d.isModal());
    ASSERT_TRUE(WaitForItem(d, T / "a").isValid());
    ClickOk(d);
  }});
  ASSERT_TRUE(Dlg.Execute());
  EXPECT_EQ(Dlg.Directory(), T / "a/");
  EXPECT_EQ(Shown, 1);
  // One report although nothing was clicked: it is the selection made on opening.
  EXPECT_EQ(Selected, std::vector<std::string>{T / "a"});
}

TEST_F(PathDlgUi, ClickingAFolderReportsItAndOkReturnsIt) {
  Dlg.SetDirectory(T / "a");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    ClickItem(d, T / "b");
    EXPECT_EQ(d.StatusText(), T / "b");
    EXPECT_EQ(d.StatusLine()->toolTip(), ToQ(T / "b"));
    ClickOk(d);
  }});
  ASSERT_TRUE(Dlg.Execute());
  EXPECT_EQ(Dlg.Directory(), T / "b/");
  EXPECT_EQ(Selected, (std::vector<std::string>{T / "a", T / "b"}));
}

TEST_F(PathDlgUi, KeysMoveTheSelectionAndEnterChoosesIt) {
  Dlg.SetDirectory(T / "a");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    // The row below must exist before Down is pressed, or the key would have nowhere to go.
    ASSERT_TRUE(WaitForItem(d, T / "b").isValid());
    d.Tree()->setFocus();
    QTest::keyClick(d.Tree(), Qt::Key_Down);
    // "a" has no subfolder to show, so the next row down is its neighbour "b".
    EXPECT_EQ(d.StatusText(), T / "b");
    QTest::keyClick(d.Tree(), Qt::Key_Return);
  }});
  ASSERT_TRUE(Dlg.Execute());
  EXPECT_EQ(Dlg.Directory(), T / "b/");
  EXPECT_EQ(Selected, (std::vector<std::string>{T / "a", T / "b"}));
}

// Cancel drops the click on "b" and leaves the start folder, without its trailing slash: "a/"
// becomes "a". The slash is added by OK.
TEST_F(PathDlgUi, CancelReturnsFalseWithTheNormalisedStart) {
  Dlg.SetDirectory(T / "a/");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    ClickItem(d, T / "b");
    ClickCancel(d);
  }});
  EXPECT_FALSE(Dlg.Execute());
  EXPECT_EQ(Dlg.Directory(), T / "a");
}

TEST_F(PathDlgUi, EmptyDirectoryStartsOnTheCurrentFolder) {
  // Directory is left unset, so the start has to come from the process's current folder, which
  // must stay "b" until Execute has returned.
  TCurrentDir cd(T / "b");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    EXPECT_EQ(d.SelectedPath(), T / "b");
    ClickOk(d);
  }});
  ASSERT_TRUE(Dlg.Execute());
  EXPECT_EQ(Dlg.Directory(), T / "b/");
}

TEST_F(PathDlgUi, TheRootIsTheTopItemAndReturnsAsASingleSlash) {
  Dlg.SetDirectory("/");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    EXPECT_EQ(d.SelectedPath(), "/");
    QAbstractItemModel* m = d.Tree()->model();
    // Exactly one row at the top level: "/" is shown as an item of its own that can be selected,
    // instead of its subfolders standing at the top.
    EXPECT_EQ(m->rowCount(d.Tree()->rootIndex()), 1);
    ClickOk(d);
  }});
  ASSERT_TRUE(Dlg.Execute());
  // The slash that OK adds to a folder must not turn "/" into "//".
  EXPECT_EQ(Dlg.Directory(), "/");
}

TEST_F(PathDlgUi, AnotherRootIsTheOnlyTopItemAndBoundsTheSelection) {
  T.AddDir("home/Documents/sub");
  T.AddDir("home/Music");
  // Both variables point into the temporary tree, so the personal folder is the one made here and
  // not that of the user running the tests.
  TEnvVar home("HOME", T / "home");
  TEnvVar documents("XDG_DOCUMENTS_DIR", T / "home/Documents");
  Dlg.SetRootItem(riPersonal);
  Dlg.SetDirectory(T / "a");  // outside the root: the root is selected
  TDriver drv({[&](TFolderBrowserDialog& d) {
    EXPECT_EQ(d.SelectedPath(), T / "home/Documents");
    ASSERT_TRUE(WaitForItem(d, T / "home/Documents/sub").isValid());
    // The model still knows the root's neighbour "Music". That makes the check below meaningful:
    // the row exists and is hidden in the view.
    EXPECT_EQ(ListedNames(d, T / "home", 2), (std::vector<std::string>{"Documents", "Music"}));
    // The view hangs on the parent of the chosen root, so that the root itself appears as an item;
    // its siblings have to be hidden row by row.
    const QModelIndex top = d.Tree()->rootIndex();
    std::vector<std::string> shown;
    for (int r = 0; r < d.Tree()->model()->rowCount(top); ++r)
      if (!d.Tree()->isRowHidden(r, top))
        shown.push_back(ToStd(d.Tree()->model()->index(r, 0, top).data().toString()));
    EXPECT_EQ(shown, std::vector<std::string>{"Documents"});
    ClickItem(d, T / "home/Documents/sub");
    ClickOk(d);
  }});
  const bool chose = Dlg.Execute();
  ASSERT_TRUE(chose);
  EXPECT_EQ(Dlg.Directory(), T / "home/Documents/sub/");
}

TEST_F(PathDlgUi, MissingStartFolderSelectsItsNearestExistingAncestor) {
  Dlg.SetDirectory(T / "a/gone/deeper");
  // Both "gone" and "deeper" are missing, so the search goes up two levels to "a". The script
  // leaves the dialog open, the driver cancels it, and Execute returns false.
  TDriver drv({[&](TFolderBrowserDialog& d) { EXPECT_EQ(d.SelectedPath(), T / "a"); }});
  EXPECT_FALSE(Dlg.Execute());
}

TEST_F(PathDlgUi, HiddenFoldersAndFilesAreNotListed) {
  Dlg.SetDirectory(T.Root());
  TDriver drv({[&](TFolderBrowserDialog& d) {
    // Waiting for two names and getting exactly these two shows that ".hid" was left out.
    EXPECT_EQ(ListedNames(d, T.Root(), 2), (std::vector<std::string>{"a", "b"}));
    // "a" holds just f.txt, so no name is expected and there is no count to wait for.
    EXPECT_EQ(ListedNames(d, T / "a", 0), std::vector<std::string>{});
  }});
  Dlg.Execute();
}

TEST_F(PathDlgUi, AHiddenStartFolderIsStillShownAndSelected) {
  // Unlike in the listing test, the hidden folder is the start itself, which must be reachable
  // even though its parent's listing would leave it out.
  Dlg.SetDirectory(T / ".hid");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    EXPECT_EQ(d.SelectedPath(), T / ".hid");
    ClickOk(d);
  }});
  ASSERT_TRUE(Dlg.Execute());
  EXPECT_EQ(Dlg.Directory(), T / ".hid/");
}

// Qt cannot name such a folder (its bad bytes would come back replaced), so it must not
// be offered at all: choosing, creating in or deleting it would act on another path.
TEST_F(PathDlgUi, AFolderNameThatIsNotUtf8IsNotOffered) {
  // The byte 0xff cannot occur in UTF-8. The folder "good" beside it gives the wait something to
  // end on and proves that the listing did arrive.
  T.AddDir("b/bad\xff");
  T.AddDir("b/good");
  Dlg.SetDirectory(T / "b");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    EXPECT_EQ(ListedNames(d, T / "b", 1), std::vector<std::string>{"good"});
  }});
  Dlg.Execute();
}

TEST_F(PathDlgUi, IncludeFilesListsFilesAndOnlyFsDirsKeepsThemFromBeingChosen) {
  Dlg.SetFlags({pdfReturnOnlyFSDirs, pdfBrowseIncludeFiles});
  Dlg.SetDirectory(T / "a");
  // One driver serves two calls of Execute: the first script runs with both flags, the second
  // after pdfReturnOnlyFSDirs has been dropped. The file can be selected in both; what changes is
  // whether OK is enabled.
  TDriver drv({[&](TFolderBrowserDialog& d) {
                 EXPECT_EQ(ListedNames(d, T / "a", 1), std::vector<std::string>{"f.txt"});
                 ClickItem(d, T / "a/f.txt");
                 EXPECT_EQ(d.StatusText(), T / "a/f.txt");
                 EXPECT_FALSE(d.OkButton()->isEnabled());
               },
               [&](TFolderBrowserDialog& d) {
                 ClickItem(d, T / "a/f.txt");
                 EXPECT_TRUE(d.OkButton()->isEnabled());
                 ClickOk(d);
               }});
  EXPECT_FALSE(Dlg.Execute());
  Dlg.SetFlags({pdfBrowseIncludeFiles});
  ASSERT_TRUE(Dlg.Execute());
  EXPECT_EQ(Dlg.Directory(), T / "a/f.txt");  // a file gets no "/"
}

TEST_F(PathDlgUi, CreateMakesTheFolderAndReopensOnIt) {
  struct TCase {
    std::string Answer, Made;
  };
  // A leading slash does not make the name absolute: "/new2" still lands in "a". A name with a
  // slash inside makes each missing level, so "x/y" creates "a/x" and then "a/x/y".
  const TCase cases[] = {{"new", T / "a/new"}, {"/new2", T / "a/new2"}, {"x/y", T / "a/x/y"}};
  for (const TCase& c : cases) {
    Shown = 0;
    Dlg.SetEnableNew(true);
    // Set again for every case, because OK has left Directory on the folder made by the case
    // before.
    Dlg.SetDirectory(T / "a");
    // Clicking Create ends the first opening: the name is asked for, the folder is made, and the
    // browser opens again for the second script.
    TDriver drv({[&](TFolderBrowserDialog& d) { Click(d.CreateButton()); },
                 [&](TFolderBrowserDialog& d) {
                   EXPECT_EQ(d.SelectedPath(), c.Made);
                   EXPECT_EQ(d.StatusText(), c.Made);
                   ClickOk(d);
                 }});
    drv.InputAnswer = c.Answer;
    ASSERT_TRUE(Dlg.Execute()) << c.Answer;
    EXPECT_TRUE(DirectoryExists(c.Made)) << c.Answer;
    EXPECT_EQ(Dlg.Directory(), c.Made + "/");
    EXPECT_EQ(drv.Inputs, std::vector<std::string>{"Create new SubDirectory | For Directory: " + (T / "a")});
    EXPECT_EQ(Shown, 2);
  }
  EXPECT_TRUE(DirectoryExists(T / "a/x"));
}

// Watches "Create" instead of writing, so the root can be tried.
class TWatchedPathDlg : public TPathDlg {
 public:
  std::vector<std::string> Made;

 protected:
  // Returning false reports that the folder was not made, so the dialog goes on as after a failure
  // while the disk stays untouched.
  bool MakeFolders(const std::string& APath) override {
    Made.push_back(APath);
    return false;
  }
};

TEST(PathDlgUiRoot, CreateAtTheRootJoinsWithoutADoubleSlash) {
  // The process id keeps the name from matching a folder that really exists, or one used by
  // another run at the same time.
  const std::string name = "twinsweep-test-no-such-folder-" + std::to_string(getpid());
  TWatchedPathDlg dlg;
  dlg.SetEnableNew(true);
  dlg.SetDirectory("/");
  TDriver drv({[&](TFolderBrowserDialog& d) { Click(d.CreateButton()); },
               [&](TFolderBrowserDialog& d) {
                 EXPECT_EQ(d.SelectedPath(), "/");  // not made: the nearest existing folder
                 ClickCancel(d);
               }});
  drv.InputAnswer = name;
  EXPECT_FALSE(dlg.Execute());
  // The parent already ends in a slash, so joining must give "/name" and not "//name".
  EXPECT_EQ(dlg.Made, std::vector<std::string>{"/" + name});
  // Directory keeps the path that was asked for, although the browser could select no more than
  // its nearest existing folder, "/".
  EXPECT_EQ(dlg.Directory(), "/" + name);
  EXPECT_FALSE(DirectoryExists("/" + name));
}

TEST_F(PathDlgUi, CreateCancelledStaysInTheSameOpening) {
  Dlg.SetEnableNew(true);
  Dlg.SetDirectory(T / "a");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    // InputAnswer has no value here, so the name box counts as cancelled. The hook answers at
    // once, which lets the next line check that the browser is still open.
    Click(d.CreateButton());
    EXPECT_TRUE(d.isVisible());
    ClickOk(d);
  }});
  ASSERT_TRUE(Dlg.Execute());
  EXPECT_EQ(drv.Openings, 1u);
  EXPECT_EQ(Dlg.Directory(), T / "a/");
}

TEST_F(PathDlgUi, DeleteRemovesAnEmptyFolderOrSaysWhyNot) {
  T.AddDir("a/empty");
  T.AddFile("a/full/x.txt", 1);
  struct TCase {
    std::string Folder;
    bool Removed;
    std::vector<std::string> Messages;
  };
  // Both folders lie outside the start folder "b", so the reopening shows whether Directory was
  // left alone. The one holding a file must survive and be named in the message.
  const TCase cases[] = {
      {T / "a/empty", true, {}},
      {T / "a/full", false, {(T / "a/full") + " Содержит файла или каталоги"}},
  };
  for (const TCase& c : cases) {
    Shown = 0;
    Dlg.SetEnableDel(true);
    Dlg.SetDirectory(T / "b");
    TDriver drv({[&](TFolderBrowserDialog& d) {
                   ClickItem(d, c.Folder);
                   Click(d.DeleteButton());
                 },
                 [&](TFolderBrowserDialog& d) {
                   EXPECT_EQ(d.SelectedPath(), T / "b");  // Directory as it was
                   ClickCancel(d);
                 }});
    EXPECT_FALSE(Dlg.Execute());
    // The same question is expected in both cases: the user is asked before it turns out whether
    // the folder is empty.
    EXPECT_EQ(drv.Confirms, std::vector<std::string>{"Delete Empty directory\n" + c.Folder});
    EXPECT_EQ(DirectoryExists(c.Folder), !c.Removed) << c.Folder;
    EXPECT_EQ(drv.Messages, c.Messages);
    // The browser opens again after a refused deletion as well as after a successful one.
    EXPECT_EQ(Shown, 2);
  }
  EXPECT_TRUE(FileExists(T / "a/full/x.txt"));
}

TEST_F(PathDlgUi, ExtraButtonsSitWhereTheScreenDensityPutsThem) {
  Dlg.SetEnableNew(true);
  Dlg.SetEnableDel(true);
  Dlg.SetDirectory(T / "a");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    ASSERT_NE(d.CreateButton(), nullptr);
    ASSERT_NE(d.DeleteButton(), nullptr);
    const int ppi = qRound(d.screen()->logicalDotsPerInch());
    const int caption = d.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // The expected rectangles come from the same layout functions, fed with the live density,
    // height and title bar height. The test therefore checks that the buttons are placed by them,
    // not the numbers they give.
    const TPathDlgRect c = PathDlgCreateButtonRect(ppi, d.height(), caption);
    const TPathDlgRect x = PathDlgDeleteButtonRect(ppi, d.height(), caption);
    EXPECT_EQ(d.CreateButton()->geometry(), QRect(c.Left, c.Top, c.Width, c.Height));
    EXPECT_EQ(d.DeleteButton()->geometry(), QRect(x.Left, x.Top, x.Width, x.Height));
    const QRect ok = d.OkButton()->geometry();
    EXPECT_FALSE(ok.intersects(d.DeleteButton()->geometry()));
    EXPECT_EQ(ok.bottom(), d.DeleteButton()->geometry().bottom());  // one row
    // They keep their distance from the bottom edge when the browser grows.
    const int oldHeight = d.height();
    d.resize(d.width() + 100, oldHeight + 60);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.height() == oldHeight + 60; }, 2000));
    // Sixty pixels more height moves both tops down by sixty, which leaves the gap below them
    // unchanged.
    EXPECT_EQ(d.CreateButton()->geometry().top(), c.Top + 60);
    EXPECT_EQ(d.DeleteButton()->geometry().top(), x.Top + 60);
  }});
  Dlg.Execute();
}

TEST_F(PathDlgUi, EditBoxTakesATypedFolderAndValidateRejectsAMissingOne) {
  struct TCase {
    TDCPathDialogFlags Flags;
    std::string Typed;
    bool Result;
    std::string Directory;
  };
  // "../b" is resolved against the selected folder "a". A missing folder without pdfValidate falls
  // back to the selection, giving "a/"; with pdfValidate the dialog stays open and the driver
  // cancels it, giving false and "a" without a slash.
  const TCase cases[] = {
      {{pdfReturnOnlyFSDirs, pdfEditBox}, T / "b", true, T / "b/"},
      {{pdfReturnOnlyFSDirs, pdfEditBox}, "../b", true, T / "b/"},
      {{pdfReturnOnlyFSDirs, pdfEditBox}, T / "nowhere", true, T / "a/"},
      {{pdfReturnOnlyFSDirs, pdfEditBox, pdfValidate}, T / "nowhere", false, T / "a"},
  };
  for (const TCase& c : cases) {
    Dlg.SetFlags(c.Flags);
    Dlg.SetDirectory(T / "a");
    TDriver drv({[&](TFolderBrowserDialog& d) {
      ASSERT_NE(d.EditBox(), nullptr);
      EXPECT_EQ(d.EditBox()->text(), ToQ(T / "a"));
      // The box opens filled with the selected path, so typing without clearing it would add to
      // that path.
      d.EditBox()->clear();
      QTest::keyClicks(d.EditBox(), ToQ(c.Typed));
      QTest::keyClick(d.EditBox(), Qt::Key_Return);
    }});
    EXPECT_EQ(Dlg.Execute(), c.Result) << c.Typed;
    EXPECT_EQ(Dlg.Directory(), c.Directory) << c.Typed;
  }
}

TEST_F(PathDlgUi, AnExceptionOfOnShowIsShownAndBrowsingGoesOn) {
  Dlg.SetDirectory(T / "a");
  // This replaces the fixture's handler, so Shown does not count here. The text of the exception
  // must reach the Message hook, and the opening must still get as far as its script.
  Dlg.OnShow = [](TObject*) { throw Exception("cannot show"); };
  TDriver drv({[&](TFolderBrowserDialog& d) { ClickOk(d); }});
  ASSERT_TRUE(Dlg.Execute());
  EXPECT_EQ(drv.Messages, std::vector<std::string>{"cannot show"});
  EXPECT_EQ(Dlg.Directory(), T / "a/");
}

TEST_F(PathDlgUi, EnterOnAFocusedExtraButtonActsAsThatButton) {
  struct TCase {
    bool Create;
    Qt::Key Key;
  };
  // Return is the main key and Enter the one on the keypad; they are separate key codes. Each case
  // enables one button, so the other box must stay unasked.
  for (const TCase& c : {TCase{true, Qt::Key_Return}, TCase{true, Qt::Key_Enter},
                         TCase{false, Qt::Key_Return}, TCase{false, Qt::Key_Enter}}) {
    const char* which = c.Create ? "Create" : "Delete";
    Dlg.SetEnableNew(c.Create);
    Dlg.SetEnableDel(!c.Create);
    Dlg.SetDirectory(T / "b");
    TDriver drv({[&](TFolderBrowserDialog& d) {
      QPushButton* button = c.Create ? d.CreateButton() : d.DeleteButton();
      ASSERT_NE(button, nullptr);
      button->setFocus();
      QTRY_VERIFY(button->hasFocus());
      QTest::keyClick(button, c.Key);
      // Time for a close that was merely queued to take effect; without it the visibility check
      // could pass too early.
      QTest::qWait(20);
      EXPECT_TRUE(d.isVisible()) << which << ": the browser closed";
    }});
    drv.InputAnswer = std::nullopt;  // the name is asked for, then cancelled
    drv.ConfirmAnswer = false;       // the deletion is asked about, then refused
    EXPECT_FALSE(Dlg.Execute()) << which;
    EXPECT_EQ(drv.Inputs.size(), c.Create ? 1u : 0u) << which;
    EXPECT_EQ(drv.Confirms.size(), c.Create ? 0u : 1u) << which;
    EXPECT_TRUE(DirectoryExists(T / "b")) << which;
  }
}

TEST_F(PathDlgUi, AFileAsTheStartSelectsWhatTheTreeOffers) {
  struct TCase {
    TDCPathDialogFlags Flags;
    std::string Selected;
    bool Ok;
  };
  // Without pdfBrowseIncludeFiles the file is not in the tree, so its folder is selected. With it
  // the file is selected, and OK depends on pdfReturnOnlyFSDirs.
  const TCase cases[] = {
      {{pdfReturnOnlyFSDirs}, T / "a", true},  // the tree lists folders only: the file's folder
      {{}, T / "a", true},
      {{pdfReturnOnlyFSDirs, pdfBrowseIncludeFiles}, T / "a/f.txt", false},
      {{pdfBrowseIncludeFiles}, T / "a/f.txt", true},
  };
  for (const TCase& c : cases) {
    Dlg.SetFlags(c.Flags);
    Dlg.SetDirectory(T / "a/f.txt");
    Selected.clear();
    TDriver drv({[&](TFolderBrowserDialog& d) {
      EXPECT_EQ(d.SelectedPath(), c.Selected);
      EXPECT_EQ(d.StatusText(), c.Selected);
      EXPECT_EQ(d.OkButton()->isEnabled(), c.Ok);
      if (c.Ok) ClickOk(d);
    }});
    EXPECT_EQ(Dlg.Execute(), c.Ok) << c.Selected;
    // A single report per opening: falling back from the file to its folder must not report both.
    EXPECT_EQ(Selected, std::vector<std::string>{c.Selected});
    if (c.Ok) {
      EXPECT_EQ(Dlg.Directory(), c.Selected == T / "a" ? T / "a/" : c.Selected);
    }
  }
}

TEST_F(PathDlgUi, TheTreeShowsTheStartOfEveryNameAndTheSelectedRow) {
  // The two starts strain the view in different ways: one name is wider than the tree, while forty
  // nested levels push a short name far to the right by indentation.
  const std::string longName = "b/" + std::string(200, 'L');
  std::string deep = "d";
  for (int i = 0; i < 40; ++i) deep += "/level" + std::to_string(i);
  T.AddDir(longName);
  T.AddDir(deep);
  for (const std::string& start : {longName, deep}) {
    Dlg.SetDirectory(T / start);
    TDriver drv({[&](TFolderBrowserDialog& d) {
      QTreeView* tree = d.Tree();
      // Let the listings arrive and the view follow them, as a user would wait.
      ASSERT_TRUE(QTest::qWaitFor([&] { return d.SelectedPath() == T / start; }, 5000));
      const char* which = start == longName ? "long name" : "deep folder";
      // The selected item is seen from its left edge: its icon and the start of its name
      // (the whole "level39"; the long name cannot fit). The view follows the listings a
      // moment later on a slow machine: wait for it rather than for a fixed time.
      QRect current, item;
      // Each call stores the latest rectangles in current and item, so the expectations after the
      // waits judge the last state that was polled.
      auto seen = [&] {
        current = tree->visualRect(tree->currentIndex());
        // At most 60 pixels of the row have to be visible: a narrower name must fit whole, while
        // the 200-letter name is judged by its first 60 pixels.
        const int head = std::min(tree->sizeHintForIndex(tree->currentIndex()).width(), 60);
        item = QRect(current.topLeft(), QSize(head, 1));
        return current.left() >= 0 && tree->viewport()->rect().contains(item);
      };
      (void)QTest::qWaitFor(seen, 5000);
      // Listings that arrive late move the row again, and the view follows them again.
      QTest::qWait(100);
      (void)QTest::qWaitFor(seen, 5000);
      EXPECT_GE(current.left(), 0) << which << ": the selected row starts left of the view";
      EXPECT_TRUE(tree->viewport()->rect().contains(item)) << which << ": at " << item.left();
      if (start == longName) {
        // This folder lies at a shallow level, so its left edge fits without scrolling; moving the
        // view sideways would push its parents' names out of sight.
        EXPECT_EQ(tree->horizontalScrollBar()->value(), 0) << "scrolled sideways for one long name";
        // The long name itself is still there to scroll to.
        EXPECT_GT(tree->horizontalScrollBar()->maximum(), 0);
      }
    }});
    Dlg.Execute();
  }
}

TEST_F(PathDlgUi, TheTitleShowsItsCharactersNeverMarkup) {
  Dlg.SetTitle("<b>Select</b> path");
  Dlg.SetDirectory(T / "a");
  TDriver drv({[&](TFolderBrowserDialog& d) {
    EXPECT_EQ(d.TitleLabel()->text(), "<b>Select</b> path");
    // text() gives back the same string whether or not the label renders tags, so the way it is
    // displayed needs a check of its own.
    EXPECT_FALSE(ShowsMarkup(d.TitleLabel()));
    EXPECT_FALSE(ShowsMarkup(d.StatusLine()));
  }});
  Dlg.Execute();
}

TEST_F(PathDlgUi, ATypedFolderOutsideTheRootIsNotChosen) {
  T.AddDir("home/Documents/sub");
  TEnvVar home("HOME", T / "home");
  TEnvVar documents("XDG_DOCUMENTS_DIR", T / "home/Documents");
  struct TCase {
    TDCPathDialogFlags Flags;
    std::string Typed;
    bool Result;
    std::string Directory;
  };
  const std::string docs = T / "home/Documents";
  // Relative names start from the selected Documents folder, so "../../a" reaches the existing
  // folder "a" outside the root. Without pdfValidate such input gives way to the selection; with
  // it the dialog stays open until the driver cancels it.
  const TCase cases[] = {
      {{pdfReturnOnlyFSDirs, pdfEditBox}, "sub", true, docs + "/sub/"},  // inside: taken
      {{pdfReturnOnlyFSDirs, pdfEditBox}, T / "a", true, docs + "/"},    // outside: the selection
      {{pdfReturnOnlyFSDirs, pdfEditBox}, "../../a", true, docs + "/"},
      {{pdfReturnOnlyFSDirs, pdfEditBox}, "/", true, docs + "/"},
      {{pdfReturnOnlyFSDirs, pdfEditBox, pdfValidate}, T / "a", false, docs},  // refused
  };
  Dlg.SetRootItem(riPersonal);
  for (const TCase& c : cases) {
    Dlg.SetFlags(c.Flags);
    // Set for each case, since the first one leaves Directory on "sub", which would shift the
    // relative names that follow.
    Dlg.SetDirectory(docs);
    TDriver drv({[&](TFolderBrowserDialog& d) {
      ASSERT_NE(d.EditBox(), nullptr);
      d.EditBox()->clear();
      QTest::keyClicks(d.EditBox(), ToQ(c.Typed));
      QTest::keyClick(d.EditBox(), Qt::Key_Return);
    }});
    EXPECT_EQ(Dlg.Execute(), c.Result) << c.Typed;
    EXPECT_EQ(Dlg.Directory(), c.Directory) << c.Typed;
  }
}

}  // namespace
