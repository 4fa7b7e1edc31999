// The picker's rules against a scripted browser: the Directory setter, Execute's results,
// the opening sequence, the reopen loop, "Create" and "Delete", the root items and the
// failure handling. The real Qt browser is driven in PathDlgUiTest.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "CurrentDir.h"
#include "TempTree.h"
#include "fscomp/PathDlg.h"
#include "rtl/SysUtils.h"

namespace {

// A browser that plays one script per opening and records what the picker asked of it.
class TFakeBrowser : public TFolderBrowser {
 public:
  // Runs after the opening has been reported; true = the user presses OK on the selection.
  using TScript = std::function<bool(TFakeBrowser&)>;
  // One script per expected opening, used in order. A test that lists a single script therefore
  // also asserts that the picker doesn't reopen, because a further opening throws.
  std::vector<TScript> Openings;

  // Tests check positions as well as contents here, and one handler adds its own entry to place
  // itself between the browser calls.
  std::vector<std::string> Log;  // every call of the picker, in order
  std::vector<TFolderBrowserOptions> Options;
  std::string Selection;
  bool SelectionIsFolder = true;
  // Consumed from the front. Once the list is empty, InputBox keeps returning the picker's
  // default, the same result as a "" answer.
  std::vector<std::string> InputAnswers;  // one per InputBox, "" = Cancel
  bool ConfirmAnswer = true;
  std::vector<std::string> Messages;

  // Plays one whole opening synchronously: the picker sets itself up inside BrowserInitialized,
  // then the script acts as the user, then the result is handed back. The picker's calls during
  // setup re-enter this object, so the per-opening state has to be ready before that callback.
  bool Open(const TFolderBrowserOptions& AOptions, TFolderBrowserClient& AClient, std::string& AChosen,
            bool& AIsFolder) override {
    if (FOpenings >= Openings.size()) throw std::logic_error("more openings than scripted");
    Options.push_back(AOptions);
    FClient = &AClient;
    // One fake serves every reopening, so this state must start afresh. A leftover FClosed would
    // turn the next opening into a cancel, and a leftover FReported could suppress the report of
    // its first selection.
    FClosed = false;
    FReported = false;
    Selection.clear();
    Log.push_back("open");
    AClient.BrowserInitialized(*this);
    // The index has moved on before the script body runs, so each script plays once even if it
    // throws. The script runs in place inside the vector and must not change Openings.
    const bool ok = Openings[FOpenings++](*this);
    FClient = nullptr;
    // A Close from the picker outweighs the script's answer: a script that returns true after a
    // command closed the browser still counts as not chosen. The output arguments are then left
    // unwritten.
    if (FClosed || !ok) return false;
    AChosen = Selection;
    AIsFolder = SelectionIsFolder;
    return true;
  }
  void Centre() override { Log.push_back("centre"); }
  // Logs before selecting, because Select calls straight back into the picker. That is why "select
  // /usr" comes ahead of "status /usr" in the record.
  void SetSelection(const std::string& APath) override {
    Log.push_back("select " + APath);
    Select(APath);
  }
  void SetStatusText(const std::string& AText) override { Log.push_back("status " + AText); }
  void AddButtons(bool ACreate, bool ADelete) override {
    Log.push_back(std::string("buttons") + (ACreate ? " create" : "") + (ADelete ? " delete" : ""));
  }
  void Close() override {
    Log.push_back("close");
    FClosed = true;
  }
  // Cancel is modelled as getting the default back, so a "" answer and an unscripted question look
  // the same to the picker.
  std::string InputBox(const std::string& ACaption, const std::string& APrompt,
                       const std::string& ADefault) override {
    Log.push_back("input " + ACaption + " | " + APrompt);
    if (InputAnswers.empty()) return ADefault;
    std::string a = InputAnswers.front();
    InputAnswers.erase(InputAnswers.begin());
    return a.empty() ? ADefault : a;
  }
  bool ConfirmYesNo(const std::string& AText) override {
    Log.push_back("confirm " + AText);
    return ConfirmAnswer;
  }
  void ShowMessage(const std::string& AText) override {
    Log.push_back("message " + AText);
    Messages.push_back(AText);
  }
  void MessageBeep() override { Log.push_back("beep"); }

  // The user moves the selection (reported only when it changes, as a tree does).
  void Select(const std::string& APath) {
    // The first selection of an opening is reported even if it is "", which equals the cleared
    // Selection. After that, repeating the same path is silent.
    if (FReported && APath == Selection) return;
    Selection = APath;
    FReported = true;
    FClient->BrowserSelChanged(*this, APath);
  }
  // Valid only while Open is running, that is from within a script or a handler; outside it
  // FClient is null. The command is handled completely before Press returns.
  void Press(int ACommand) { FClient->BrowserCommand(*this, ACommand); }
  void TypeInvalid(const std::string& AText) { FClient->BrowserValidateFailed(*this, AText); }

 private:
  // Borrowed from the caller of Open and set only for the duration of that call.
  TFolderBrowserClient* FClient = nullptr;
  size_t FOpenings = 0;
  bool FClosed = false;
  bool FReported = false;
};

// Hands the picker a browser that forwards to one the test keeps, so the record outlives
// Execute.
class TBorrowedBrowser : public TFolderBrowser {
 public:
  // Holds a reference only, so the target must outlive the wrapper. Destroying the wrapper leaves
  // the target's log and script position as they were.
  explicit TBorrowedBrowser(TFolderBrowser& ATarget) : FTarget(ATarget) {}
  bool Open(const TFolderBrowserOptions& AOptions, TFolderBrowserClient& AClient, std::string& AChosen,
            bool& AIsFolder) override {
    return FTarget.Open(AOptions, AClient, AChosen, AIsFolder);
  }
  void Centre() override { FTarget.Centre(); }
  void SetSelection(const std::string& APath) override { FTarget.SetSelection(APath); }
  void SetStatusText(const std::string& AText) override { FTarget.SetStatusText(AText); }
  void AddButtons(bool ACreate, bool ADelete) override { FTarget.AddButtons(ACreate, ADelete); }
  void Close() override { FTarget.Close(); }
  std::string InputBox(const std::string& ACaption, const std::string& APrompt,
                       const std::string& ADefault) override {
    return FTarget.InputBox(ACaption, APrompt, ADefault);
  }
  bool ConfirmYesNo(const std::string& AText) override { return FTarget.ConfirmYesNo(AText); }
  void ShowMessage(const std::string& AText) override { FTarget.ShowMessage(AText); }
  void MessageBeep() override { FTarget.MessageBeep(); }

 private:
  TFolderBrowser& FTarget;
};

// A picker over a fake browser; the file operations can be watched instead of run.
class TTestPathDlg : public TPathDlg {
 public:
  TFakeBrowser Fake;
  // Points at this object's own Fake, and the factory captures this as well, so a copied or moved
  // picker would still drive the first one's browser.
  TFakeBrowser* Browser = &Fake;
  bool RealFileOps = true;
  std::vector<std::string> Made, Removed;

  TTestPathDlg() {
    // Each call makes a new wrapper around the same Fake. The script index and the log thus run on
    // across openings, whether the picker asks for one browser or for several.
    SetBrowserFactory([this] { return std::make_unique<TBorrowedBrowser>(Fake); });
  }

 protected:
  // Records the path before acting, so a failed attempt is listed too. With RealFileOps off it
  // reports success without touching the disk, which lets the picker carry on as if the folder had
  // been made.
  bool MakeFolders(const std::string& APath) override {
    Made.push_back(APath);
    return RealFileOps ? TPathDlg::MakeFolders(APath) : true;
  }
  bool RemoveFolder(const std::string& APath) override {
    Removed.push_back(APath);
    return RealFileOps ? TPathDlg::RemoveFolder(APath) : true;
  }
};

bool PressOk(TFakeBrowser&) { return true; }
bool PressCancel(TFakeBrowser&) { return false; }

// Sets environment variables for one test and puts the old values back.
class TEnv {
 public:
  void Set(const std::string& AName, const std::string& AValue) {
    Remember(AName);
    setenv(AName.c_str(), AValue.c_str(), 1);
  }
  void Unset(const std::string& AName) {
    Remember(AName);
    unsetenv(AName.c_str());
  }
  // Tells a variable that was unset from one that was set to "": the first is removed again, the
  // second gets its empty value back.
  ~TEnv() {
    for (auto& [name, value] : FOld)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }

 private:
  void Remember(const std::string& AName) {
    // Only the first call for a name saves anything. Without this check, setting a variable twice
    // would save the test's own first value and restore that one.
    if (FOld.count(AName)) return;
    const char* v = getenv(AName.c_str());
    // The text is copied into a string because the pointer from getenv may go stale once the
    // variable is changed.
    FOld[AName] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> FOld;
};

TEST(PathDlg, StartsWithOnlyFsDirsAndTheDesktopRoot) {
  TPathDlg d;
  EXPECT_EQ(d.Flags(), TDCPathDialogFlags{pdfReturnOnlyFSDirs});
  EXPECT_EQ(d.RootItem(), riNone);
  EXPECT_EQ(d.Title(), "");
  EXPECT_EQ(d.Directory(), "");
  EXPECT_FALSE(d.EnableNew());
  EXPECT_FALSE(d.EnableDel());
  EXPECT_EQ(d.Tag(), 0);
  EXPECT_FALSE(d.OnShow);
  EXPECT_FALSE(d.OnSelect);
}

TEST(PathDlg, DirectorySetterDropsTrailingSlashesButKeepsTheRoot) {
  struct TCase {
    const char* Value;
    const char* Stored;
  };
  // Runs of slashes collapse at the end only, and a path made up of slashes keeps one. The
  // backslash in "c:\" isn't treated as a separator, and the leading blank in " /x/" is not
  // trimmed.
  const TCase cases[] = {
      {"/tmp/Temp/", "/tmp/Temp"},
      {"/tmp/Temp", "/tmp/Temp"},
      {"/", "/"},
      {"//", "/"},
      {"/data//", "/data"},
      {"rel/", "rel"},
      {"c:\\", "c:\\"},
      {" /x/", " /x"},
  };
  for (const TCase& c : cases) {
    TPathDlg d;
    d.SetDirectory(c.Value);
    EXPECT_EQ(d.Directory(), c.Stored) << "value '" << c.Value << "'";
  }
}

TEST(PathDlg, EmptyDirectoryStoresTheCurrentFolderAtTheAssignment) {
  TTempTree t;
  t.AddDir("here");
  t.AddDir("later");
  TPathDlg d;
  {
    TCurrentDir cd(t / "here");
    d.SetDirectory("");
  }
  // The current folder differs between assignment and reading. A setter that stored "" and
  // resolved it later would return "later" here and fail.
  TCurrentDir cd(t / "later");
  EXPECT_EQ(d.Directory(), t / "here");
}

TEST(PathDlg, ExecuteReturnsTheChosenFolderWithOneTrailingSlash) {
  struct TCase {
    const char* Chosen;
    bool IsFolder;
    const char* Directory;
  };
  // A folder gains one slash, but "/" must not become "//". With IsFolder false the path comes
  // back exactly as chosen, since a slash would make a file name invalid.
  const TCase cases[] = {
      {"/tmp/Temp", true, "/tmp/Temp/"},
      {"/", true, "/"},
      {"/tmp/file.txt", false, "/tmp/file.txt"},  // a file chosen with pdfBrowseIncludeFiles
  };
  for (const TCase& c : cases) {
    TTestPathDlg d;
    d.SetDirectory("/usr");
    d.Browser->Openings = {[&](TFakeBrowser& b) {
      b.Select(c.Chosen);
      // Open reads this flag after the script has returned, so setting it here still affects the
      // result.
      b.SelectionIsFolder = c.IsFolder;
      return true;
    }};
    EXPECT_TRUE(d.Execute()) << c.Chosen;
    EXPECT_EQ(d.Directory(), c.Directory);
  }
}

TEST(PathDlg, CancelReturnsFalseAndKeepsTheNormalisedStart) {
  TTestPathDlg d;
  d.SetDirectory("/usr/");
  d.Browser->Openings = {[](TFakeBrowser& b) {
    b.Select("/etc");
    return false;
  }};
  EXPECT_FALSE(d.Execute());
  // Neither the visited "/etc" nor a trailing slash may show up: "/usr/" was trimmed by the
  // setter, and the slash is added only on OK.
  EXPECT_EQ(d.Directory(), "/usr");
}

TEST(PathDlg, ExecuteWithEmptyDirectoryStartsOnTheCurrentFolder) {
  TTempTree t;
  TCurrentDir cd(t.Root());
  TTestPathDlg d;
  d.Browser->Openings = {PressOk};
  ASSERT_TRUE(d.Execute());
  // Entry 2 is the initial selection, after "open" and "centre".
  EXPECT_EQ(d.Browser->Log.at(2), "select " + t.Root());
  EXPECT_EQ(d.Directory(), t.Root() + "/");
}

TEST(PathDlg, OpeningCentresSelectsFiresOnShowThenBuildsButtons) {
  TTestPathDlg d;
  d.SetTitle("Select path");
  d.SetFlags({pdfReturnOnlyFSDirs, pdfEditBox});
  d.SetEnableNew(true);
  d.SetEnableDel(true);
  d.SetDirectory("/usr/");
  std::vector<std::string> events;
  d.OnShow = [&](TObject* s) {
    EXPECT_EQ(s, &d);
    events.push_back("show");
    // Written into the browser's own log so that the handler's place among the browser calls can
    // be compared in a single list.
    d.Browser->Log.push_back("onshow");
  };
  d.OnSelect = [&](TObject* s, const std::string& p) {
    EXPECT_EQ(s, &d);
    // SelectedPath must already hold the new path when the handler runs, so handlers may use
    // either one.
    EXPECT_EQ(d.SelectedPath(), p);
    events.push_back("select " + p);
  };
  d.Browser->Openings = {PressCancel};
  d.Execute();
  // The initial selection comes before OnShow and reports back at once. OnSelect therefore fires
  // before OnShow, and the buttons are built only after OnShow, when a handler has had its say.
  const std::vector<std::string> expected = {"open",        "centre", "select /usr",
                                             "status /usr", "onshow", "buttons create delete"};
  EXPECT_EQ(d.Browser->Log, expected);
  EXPECT_EQ(events, (std::vector<std::string>{"select /usr", "show"}));
  ASSERT_EQ(d.Browser->Options.size(), 1u);
  EXPECT_EQ(d.Browser->Options[0].Title, "Select path");
  EXPECT_EQ(d.Browser->Options[0].Root, "/");
  EXPECT_EQ(d.Browser->Options[0].Flags, (TDCPathDialogFlags{pdfReturnOnlyFSDirs, pdfEditBox}));
}

TEST(PathDlg, StatusLineAndOnSelectFollowEverySelectionChange) {
  TTestPathDlg d;
  d.SetDirectory("/usr");
  std::vector<std::string> selected;
  d.OnSelect = [&](TObject*, const std::string& p) { selected.push_back(p); };
  d.Browser->Openings = {[](TFakeBrowser& b) {
    b.Select("/etc");
    b.Select("");  // nothing selected
    return false;
  }};
  d.Execute();
  // The leading "/usr" comes from the picker's own initial selection, not from the script. An
  // empty selection is passed on like any other.
  EXPECT_EQ(selected, (std::vector<std::string>{"/usr", "/etc", ""}));
  EXPECT_EQ(d.Browser->Log.back(), "status ");
  EXPECT_EQ(d.SelectedPath(), "");  // forgotten when Execute ends
}

TEST(PathDlg, SetterWhileOpenMovesTheSelectionAndAfterwardsOnlyStores) {
  TTestPathDlg d;
  d.SetDirectory("/usr");
  // Runs while the browser is open, so the setter has to move the selection too. If it only stored
  // the value, OK would return the still selected "/usr/" instead of "/etc/".
  d.OnShow = [&](TObject*) { d.SetDirectory("/etc/"); };
  d.Browser->Openings = {PressOk};
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.Directory(), "/etc/");
  const size_t calls = d.Browser->Log.size();
  d.SetDirectory("/var");
  EXPECT_EQ(d.Browser->Log.size(), calls);  // the browser is forgotten
}

TEST(PathDlg, RootWithoutCounterpartReturnsFalseAndShowsNothing) {
  // Openings stays empty, so an attempt to open would reach the fake's throw. The empty log
  // confirms that the root is rejected before the browser is involved.
  for (TRootItem r : {riBitBucket, riControls, riPrinters, riNetwork, riInternet, riCookies, riHistory}) {
    TTestPathDlg d;
    d.SetRootItem(r);
    EXPECT_FALSE(d.Execute());
    EXPECT_TRUE(d.Browser->Log.empty());
  }
}

TEST(PathDlg, RootItemsMapToTheirLinuxFolders) {
  TTempTree t;
  t.Add({{"home/Documents/"},
         {"home/Desk/"},
         {"home/Templates/"},
         {"config/"},
         {"data/fonts/"},
         {"data/applications/"},
         {"data/RecentDocuments/"}});
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is looked up. "Desk" differs from the usual "Desktop", so a match shows that the entry was
  // read and $HOME expanded.
  std::ofstream(t / "config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                             << "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n";
  TEnv env;
  env.Set("HOME", t / "home");
  env.Set("XDG_CONFIG_HOME", t / "config");
  env.Set("XDG_DATA_HOME", t / "data");
  // Cleared so that values from the machine running the tests can't influence the lookup.
  for (const char* v : {"XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", "XDG_TEMPLATES_DIR"}) env.Unset(v);

  struct TCase {
    TRootItem Item;
    std::string Path;
  };
  const TCase cases[] = {
      {riNone, "/"},
      {riDesktop, "/"},
      {riDrivers, "/"},
      {riPersonal, t / "home/Documents"},
      {riDesktopDirectory, t / "home/Desk"},
      {riAppData, t / "config"},
      {riTemplates, t / "home/Templates"},
      {riFonts, t / "data/fonts"},
      {riStartMenu, t / "data/applications"},
      {riPrograms, t / "data/applications"},
      {riRecent, t / "data/RecentDocuments"},
  };
  for (const TCase& c : cases) {
    std::string path;
    EXPECT_TRUE(RootItemPath(c.Item, path)) << static_cast<int>(c.Item);
    EXPECT_EQ(path, c.Path) << static_cast<int>(c.Item);
  }
  for (TRootItem r : {riAltStartup,
                      riBitBucket,
                      riCommon_altstartup,
                      riCommon_desktopdirectory,
                      riCommon_favorites,
                      riCommon_programs,
                      riCommon_startmenu,
                      riCommon_startup,
                      riControls,
                      riCookies,
                      riFavorites,
                      riHistory,
                      riInternet,
                      riInternet_cache,
                      riNetHood,
                      riNetwork,
                      riPrinters,
                      riPrintHood,
                      riSendto,
                      riStartup}) {
    // The marker text shows that a failed lookup leaves the caller's string alone, so callers must
    // check the result and not the string.
    std::string path = "untouched";
    EXPECT_FALSE(RootItemPath(r, path)) << static_cast<int>(r);
    EXPECT_EQ(path, "untouched");
  }
}

TEST(PathDlg, MissingSpecialFoldersFallBackOrFail) {
  TTempTree t;
  t.AddDir("home");
  TEnv env;
  // HOME exists, while the config and data folders set below are never created. Only riPersonal
  // has a fallback, the home folder itself; the other items fail instead of returning a path that
  // doesn't exist.
  env.Set("HOME", t / "home");
  env.Set("XDG_CONFIG_HOME", t / "noconfig");
  env.Set("XDG_DATA_HOME", t / "nodata");
  for (const char* v : {"XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", "XDG_TEMPLATES_DIR"}) env.Unset(v);
  std::string path;
  ASSERT_TRUE(RootItemPath(riPersonal, path));
  EXPECT_EQ(path, t / "home");  // no documents folder: the home folder
  for (TRootItem r : {riDesktopDirectory, riAppData, riTemplates, riFonts, riStartMenu, riPrograms, riRecent})
    EXPECT_FALSE(RootItemPath(r, path)) << static_cast<int>(r);

  TTestPathDlg d;
  d.SetRootItem(riDesktopDirectory);
  EXPECT_FALSE(d.Execute());
  EXPECT_TRUE(d.Browser->Log.empty());
}

TEST(PathDlg, ExecuteWithoutAnInstalledBrowserThrows) {
  TPathDlg d;
  // A factory that yields a null pointer stands for having no browser. Execute must raise an
  // exception here, not return false, which would look like a cancel.
  d.SetBrowserFactory([] { return std::unique_ptr<TFolderBrowser>(); });
  EXPECT_THROW(d.Execute(), Exception);
}

TEST(PathDlg, CreateBuildsThePathFromTheSelectionAndReopensOnIt) {
  struct TCase {
    const char* Selected;
    const char* Answer;
    const char* Made;
  };
  // The selection and the answer are joined by exactly one slash, whichever side brings one: "/"
  // with "/new" gives "/new", and "/t/Temp" with "/new" gives "/t/Temp/new". Slashes inside the
  // answer are kept.
  const TCase cases[] = {
      {"/t/Temp", "new", "/t/Temp/new"},
      {"/t/Temp", "/new", "/t/Temp/new"},
      {"/", "new", "/new"},
      {"/", "/new", "/new"},
      {"/t/Temp", "a/b", "/t/Temp/a/b"},
  };
  for (const TCase& c : cases) {
    TTestPathDlg d;
    d.RealFileOps = false;  // nothing is written, "/" included
    d.SetEnableNew(true);
    d.SetDirectory("/usr");
    int shown = 0;
    d.OnShow = [&](TObject*) { ++shown; };
    d.Browser->InputAnswers = {c.Answer};
    // The first opening ends as not chosen, yet Execute must open again because a command closed
    // it. PressOk then accepts what the picker selected by itself, which is the new folder.
    d.Browser->Openings = {[&](TFakeBrowser& b) {
                             b.Select(c.Selected);
                             b.Press(PathDlgCreateCommand);
                             return false;  // the synthetic close
                           },
                           PressOk};
    ASSERT_TRUE(d.Execute()) << c.Answer;
    EXPECT_EQ(d.Made, std::vector<std::string>{c.Made}) << c.Answer;
    // OnShow fires once per opening, not once per Execute, so handlers must cope with being called
    // again.
    EXPECT_EQ(shown, 2);
    const std::vector<std::string>& log = d.Browser->Log;
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::string("input Create new SubDirectory | For Directory: ") + c.Selected),
              log.end());
    // The second opening selects the new folder.
    EXPECT_NE(std::find(log.begin(), log.end(), std::string("select ") + c.Made), log.end());
    EXPECT_EQ(d.Directory(), std::string(c.Made) + "/");
  }
}

TEST(PathDlg, CreateMakesEveryMissingLevel) {
  TTempTree t;
  t.AddDir("Temp");
  TTestPathDlg d;
  d.SetEnableNew(true);
  d.SetDirectory(t / "Temp");
  d.Browser->InputAnswers = {"a/b"};
  d.Browser->Openings = {[](TFakeBrowser& b) {
                           b.Press(PathDlgCreateCommand);
                           // Open still returns false here, because Close was called during the
                           // command. The next opening happens only because the picker remembers
                           // the command.
                           return true;  // closed by the command all the same
                         },
                         PressCancel};
  EXPECT_FALSE(d.Execute());
  EXPECT_TRUE(DirectoryExists(t / "Temp/a"));
  EXPECT_TRUE(DirectoryExists(t / "Temp/a/b"));
  EXPECT_EQ(d.Directory(), t / "Temp/a/b");  // changed at once, though cancelled afterwards
}

TEST(PathDlg, CreateCancelledOrWithoutSelectionDoesNothing) {
  TTestPathDlg d;
  d.RealFileOps = false;
  d.SetDirectory("/usr");
  d.Browser->InputAnswers = {""};
  // With a single script, both presses have to leave the browser open. The first finds "/usr"
  // selected and asks; the second finds nothing selected and must stop before asking.
  d.Browser->Openings = {[](TFakeBrowser& b) {
    b.Press(PathDlgCreateCommand);  // answered with Cancel
    b.Select("");
    b.Press(PathDlgCreateCommand);  // nothing selected: not even asked
    return false;
  }};
  EXPECT_FALSE(d.Execute());
  EXPECT_TRUE(d.Made.empty());
  EXPECT_EQ(std::count(d.Browser->Log.begin(), d.Browser->Log.end(), "open"), 1);
  // Counts entries that start with "input", whatever the prompt says. One means that the press
  // without a selection asked nothing.
  EXPECT_EQ(std::count_if(d.Browser->Log.begin(), d.Browser->Log.end(),
                          [](const std::string& s) { return s.rfind("input", 0) == 0; }),
            1);
  EXPECT_EQ(d.Directory(), "/usr");
}

TEST(PathDlg, DeleteRemovesAnEmptyFolderAndReopensOnDirectory) {
  TTempTree t;
  t.AddDir("Temp/x");
  TTestPathDlg d;
  d.SetEnableDel(true);
  d.SetDirectory(t / "Temp");
  d.Browser->Openings = {[&](TFakeBrowser& b) {
                           b.Select(t / "Temp/x");
                           b.Press(PathDlgDeleteCommand);
                           return false;
                         },
                         PressCancel};
  EXPECT_FALSE(d.Execute());
  EXPECT_FALSE(DirectoryExists(t / "Temp/x"));
  EXPECT_TRUE(d.Browser->Messages.empty());
  const std::vector<std::string>& log = d.Browser->Log;
  EXPECT_NE(std::find(log.begin(), log.end(), "confirm Delete Empty directory\n" + (t / "Temp/x")),
            log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), "open"), 2);
  // The second opening ends its log with select, status and buttons, so the third entry from the
  // end is its initial selection. It is the parent "Temp", because deleting doesn't change
  // Directory.
  EXPECT_EQ(log.at(log.size() - 3), "select " + (t / "Temp"));  // Directory as it was
}

TEST(PathDlg, DeleteOfAFolderWithContentKeepsItAndSaysSo) {
  TTempTree t;
  t.AddFile("Temp/x/file.txt", 10);
  TTestPathDlg d;
  d.SetEnableDel(true);
  d.SetDirectory(t / "Temp");
  d.Browser->Openings = {[&](TFakeBrowser& b) {
                           b.Select(t / "Temp/x");
                           b.Press(PathDlgDeleteCommand);
                           return false;
                         },
                         PressCancel};
  d.Execute();
  EXPECT_TRUE(FileExists(t / "Temp/x/file.txt"));
  // The message is the full path followed by this exact text, so a change of wording or encoding
  // in the picker must be repeated here.
  EXPECT_EQ(d.Browser->Messages, std::vector<std::string>{(t / "Temp/x") + " Содержит файла или каталоги"});
  // A refused removal reopens the browser just as a successful one does.
  EXPECT_EQ(std::count(d.Browser->Log.begin(), d.Browser->Log.end(), "open"), 2);
}

TEST(PathDlg, DeleteAnsweredNoTouchesNothing) {
  TTempTree t;
  t.AddDir("Temp/x");
  TTestPathDlg d;
  d.Browser->ConfirmAnswer = false;
  d.SetDirectory(t / "Temp/x");
  // Only one opening is scripted: answering No leaves the browser open, and the user can still
  // press OK on the same folder.
  d.Browser->Openings = {[](TFakeBrowser& b) {
    b.Press(PathDlgDeleteCommand);
    return true;
  }};
  EXPECT_TRUE(d.Execute());
  EXPECT_TRUE(DirectoryExists(t / "Temp/x"));
  EXPECT_EQ(d.Directory(), (t / "Temp/x") + "/");
}

TEST(PathDlg, ExceptionsOfHandlersAreShownOrSwallowedAndBrowsingGoesOn) {
  TTestPathDlg d;
  d.SetEnableNew(true);
  d.SetDirectory("/usr");
  d.OnShow = [](TObject*) { throw Exception("show failed"); };
  // "/usr" passes during setup, then each later selection throws a different kind. The library's
  // Exception is shown by its message, while the std::runtime_error disappears silently, hence two
  // messages for three throws.
  d.OnSelect = [](TObject*, const std::string& p) {
    if (p == "/etc") throw Exception("select failed");
    if (p == "/var") throw std::runtime_error("not one of ours");
  };
  d.Browser->Openings = {[](TFakeBrowser& b) {
    b.Select("/etc");
    b.Select("/var");
    return true;
  }};
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.Browser->Messages, (std::vector<std::string>{"show failed", "select failed"}));
  // The buttons are built after OnShow, so finding them proves that the failed handler didn't cut
  // the setup short.
  EXPECT_NE(std::find(d.Browser->Log.begin(), d.Browser->Log.end(), "buttons create"), d.Browser->Log.end());
  EXPECT_EQ(d.Directory(), "/var/");
}

TEST(PathDlg, InvalidTypedNameBeepsAndClosesAsCancelled) {
  TTestPathDlg d;
  d.SetFlags({pdfReturnOnlyFSDirs, pdfEditBox, pdfValidate});
  d.SetDirectory("/usr");
  d.Browser->Openings = {[](TFakeBrowser& b) {
    b.TypeInvalid("nowhere");
    // The script claims OK, but the close requested by the picker wins, so Execute returns false.
    // Unlike after a command, no second opening follows.
    return true;
  }};
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.Browser->Log.back(), "close");
  EXPECT_EQ(d.Browser->Log.at(d.Browser->Log.size() - 2), "beep");
}

TEST(PathDlg, ButtonPlacesFollowTheScreenDensity) {
  const int h = 400, caption = 22;
  struct TCase {
    int Ppi;
    TPathDlgRect Create, Delete;
  };
  // Left, top, width and height for a window 400 high. At 96 the top is 400 - 31 = 369, and Delete
  // starts at 72, 5 past Create's right edge of 67. 72 shares the row of 96. Only 120 also
  // subtracts the caption: 400 - 22 - 17 = 361.
  const TCase cases[] = {
      {96, {12, h - 31, 55, 23}, {72, h - 31, 55, 23}},
      {72, {12, h - 31, 55, 23}, {72, h - 31, 55, 23}},
      {75, {15, h - 45, 68, 28}, {15 + 68 + 3, h - 45, 68, 28}},
      {144, {17, h - 56, 82, 35}, {17 + 82 + 7, h - 56, 82, 35}},
      {192, {20, h - 66, 110, 41}, {20 + 110 + 10, h - 66, 110, 41}},
      {120, {15, h - caption - 17, 68, 28}, {15 + 68 + 6, h - caption - 17, 68, 28}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PathDlgCreateButtonRect(c.Ppi, h, caption), c.Create) << c.Ppi;
    const TPathDlgRect del = PathDlgDeleteButtonRect(c.Ppi, h, caption);
    EXPECT_EQ(del, c.Delete) << c.Ppi;
    // Strictly greater, so buttons that merely touch fail as well. The tightest case is 75, where
    // Create ends at 15 + 68 = 83 and Delete starts at 86.
    EXPECT_GT(del.Left, c.Create.Left + c.Create.Width) << "overlap at " << c.Ppi;
  }
}

}  // namespace
