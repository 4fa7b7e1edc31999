/*
 * Runs the modal folder browser for TPathDlg and works out the start folder, the root folder and
 * the button places it needs. Execute resolves the root item to an existing folder, gets a browser
 * from a factory and opens it in a loop; the browser calls back while open, and those callbacks
 * fill the selection and run the event handlers. Creating or deleting a folder sets FReopen and
 * closes the browser, which sends the loop round again. FDirectory carries the start selection
 * from one opening to the next and finally holds the chosen path.
 */
#include "fscomp/PathDlg.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "rtl/SysUtils.h"

namespace {

// The function-local static is built on first use, so a factory can be installed even during the
// static initialisation of another source file.
TFolderBrowserFactory& DefaultFactory() {
  static TFolderBrowserFactory factory;
  return factory;
}

std::string CurrentDir() {
  // The error_code overload keeps a current folder that no longer exists from throwing; the caller
  // then gets an empty string.
  std::error_code ec;
  std::string dir = std::filesystem::current_path(ec).string();
  return ec ? std::string() : dir;
}

// The size test keeps the root: "/a//" becomes "/a", while "///" becomes "/".
std::string WithoutTrailingSlashes(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

// An XDG base folder: the variable's value when it is an absolute path, else the default
// below the home folder.
std::string XdgBase(const char* AVariable, const char* AUnderHome) {
  if (const char* v = getenv(AVariable); v && v[0] == '/') return WithoutTrailingSlashes(v);
  return HomeDirectory() + "/" + AUnderHome;
}

// A user folder of xdg-user-dirs (XDG_DOCUMENTS_DIR and the like): the environment first,
// then user-dirs.dirs of the configuration folder, then $HOME/ADefault.
std::string XdgUserDir(const std::string& AName, const char* ADefault) {
  if (const char* v = getenv(AName.c_str()); v && v[0] == '/') return WithoutTrailingSlashes(v);
  std::ifstream in(XdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line, found;
  // A file that cannot be opened ends this loop at once and leaves the default. There is no break
  // on a match, so the last usable line for AName wins.
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.rfind(AName + "=", 0) != 0) continue;
    std::string value = t.substr(AName.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // Only a leading $HOME is expanded: "$HOME/Docs" keeps "/Docs" from position 5 on and puts it
    // after the home folder. A value that is still not absolute after this is ignored.
    if (value.rfind("$HOME", 0) == 0) value = HomeDirectory() + value.substr(5);
    if (!value.empty() && value[0] == '/') found = WithoutTrailingSlashes(value);
  }
  return found.empty() ? HomeDirectory() + "/" + ADefault : found;
}

std::string ExistingOrEmpty(const std::string& APath) {
  return DirectoryExists(APath) ? APath : std::string();
}

const char* const NotEmptyMessage = " Содержит файла или каталоги";

}  // namespace

TPathDlgRect PathDlgCreateButtonRect(int APixelsPerInch, int AClientHeight, int ACaptionHeight) {
  const int h = AClientHeight;
  switch (APixelsPerInch) {
    case 72:
    case 96:
      return {12, h - 31, 55, 23};
    case 75:
      return {15, h - 45, 68, 28};
    case 144:
      return {17, h - 56, 82, 35};
    case 192:
      return {20, h - 66, 110, 41};
    default:
      // Integer division rounds down: at 120 dpi, with a client height of 400 and a caption of 30,
      // this gives left 15, top 353, width 68 and height 28.
      return {APixelsPerInch * 12 / 96, h - ACaptionHeight - 17, APixelsPerInch * 55 / 96,
              APixelsPerInch * 23 / 96};
  }
}

TPathDlgRect PathDlgDeleteButtonRect(int APixelsPerInch, int AClientHeight, int ACaptionHeight) {
  if (APixelsPerInch == 72 || APixelsPerInch == 96) return {72, AClientHeight - 31, 55, 23};
  // At other densities a fixed 55 x 23 at 72 would overlap the scaled "Create" button and
  // be too small for its text: keep the 96-dpi gap of 5 pixels, scaled, on the same row.
  TPathDlgRect r = PathDlgCreateButtonRect(APixelsPerInch, AClientHeight, ACaptionHeight);
  // At 144 dpi "Create" has left 17 and width 82, and the gap is 720 / 96 = 7, so "Delete" starts
  // at 106.
  r.Left += r.Width + APixelsPerInch * 5 / 96;
  return r;
}

bool RootItemPath(TRootItem AItem, std::string& APath) {
  std::string path;
  switch (AItem) {
    case riNone:
    case riDesktop:
    case riDrivers:
      path = "/";
      break;
    case riPersonal:
      // A missing documents folder falls back to the home folder; the other items have no such
      // fallback and fail at the check after the switch.
      path = ExistingOrEmpty(XdgUserDir("XDG_DOCUMENTS_DIR", "Documents"));
      if (path.empty()) path = HomeDirectory();
      break;
    case riDesktopDirectory:
      path = XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
      break;
    case riAppData:
      path = XdgBase("XDG_CONFIG_HOME", ".config");
      break;
    case riTemplates:
      path = XdgUserDir("XDG_TEMPLATES_DIR", "Templates");
      break;
    case riFonts:
      path = XdgBase("XDG_DATA_HOME", ".local/share") + "/fonts";
      break;
    case riStartMenu:
    case riPrograms:
      path = XdgBase("XDG_DATA_HOME", ".local/share") + "/applications";
      break;
    case riRecent:
      path = XdgBase("XDG_DATA_HOME", ".local/share") + "/RecentDocuments";
      break;
    default:
      return false;
  }
  // APath is written only on success, so a caller's value survives a false result.
  if (!DirectoryExists(path)) return false;
  APath = path;
  return true;
}

void TPathDlg::SetDefaultBrowserFactory(TFolderBrowserFactory AFactory) {
  DefaultFactory() = std::move(AFactory);
}

const TFolderBrowserFactory& TPathDlg::DefaultBrowserFactory() { return DefaultFactory(); }

TPathDlg::TPathDlg(TComponent* AOwner) : TComponent(AOwner) {}

TPathDlg::~TPathDlg() = default;

void TPathDlg::SetDirectory(const std::string& AValue) {
  FDirectory = AValue.empty() ? CurrentDir() : WithoutTrailingSlashes(AValue);
  // FBrowser is set only during an opening, so before Execute the value is just stored. The path
  // stays empty when the current folder could not be read, and then nothing is selected.
  if (FBrowser && !FDirectory.empty()) FBrowser->SetSelection(FDirectory);
}

bool TPathDlg::Execute() {
  if (FExecuting) return false;  // the browser is modal: a nested call has nothing to show
  std::string root;
  if (!RootItemPath(FRootItem, root)) return false;
  // A factory given to this picker takes precedence over the shared default.
  TFolderBrowserFactory factory = FBrowserFactory ? FBrowserFactory : DefaultFactory();
  if (!factory) throw Exception("No folder browser is installed");
  std::unique_ptr<TFolderBrowser> browser = factory();
  if (!browser) throw Exception("No folder browser is installed");

  const TFolderBrowserOptions options{FTitle, root, FFlags};
  std::string chosen;
  bool isFolder = false;
  bool chose = false;
  // The browser is forgotten however the loop ends, an exception of the toolkit included.
  struct TForget {
    TPathDlg* Dlg;
    // Declared after browser, this object is destroyed first, so FBrowser is cleared before the
    // browser it points to is gone.
    ~TForget() {
      Dlg->FBrowser = nullptr;
      Dlg->FSelectedPath.clear();
      Dlg->FExecuting = false;
    }
  } forget{this};
  FExecuting = true;
  do {
    // Reset for each opening; otherwise one "Create" would keep reopening the browser even after
    // the user confirmed or cancelled.
    FReopen = false;
    FSelectedPath.clear();
    chose = browser->Open(options, *this, chosen, isFolder);
    FBrowser = nullptr;
  } while (FReopen);

  if (!chose) return false;
  FDirectory = chosen;
  if (isFolder && !FDirectory.empty() && FDirectory.back() != '/') FDirectory += '/';
  return true;
}

void TPathDlg::BrowserInitialized(TFolderBrowser& ABrowser) {
  // Must come before SetDirectory, which selects the start folder only through FBrowser. That call
  // also strips the "/" an earlier Execute added, and the selection it makes can reach OnSelect
  // before OnShow runs.
  FBrowser = &ABrowser;
  ABrowser.Centre();
  SetDirectory(FDirectory);
  if (OnShow) Guarded(ABrowser, [&] { OnShow(this); });
  ABrowser.AddButtons(FEnableNew, FEnableDel);
}

void TPathDlg::BrowserSelChanged(TFolderBrowser& ABrowser, const std::string& APath) {
  FSelectedPath = APath;
  ABrowser.SetStatusText(APath);
  if (OnSelect) Guarded(ABrowser, [&] { OnSelect(this, APath); });
}

void TPathDlg::BrowserValidateFailed(TFolderBrowser& ABrowser, const std::string&) {
  ABrowser.MessageBeep();
  // FReopen stays false here, so Execute ends as cancelled instead of opening the browser again.
  ABrowser.Close();
}

void TPathDlg::BrowserCommand(TFolderBrowser& ABrowser, int ACommand) {
  if (ACommand == PathDlgCreateCommand)
    CreateCommand(ABrowser);
  else if (ACommand == PathDlgDeleteCommand)
    DeleteCommand(ABrowser);
}

void TPathDlg::CreateCommand(TFolderBrowser& ABrowser) {
  // Without a selected folder there is nothing to create the answer in; a relative answer
  // would otherwise land in whatever the current folder is.
  if (FSelectedPath.empty()) return;
  // A copy, because BrowserSelChanged overwrites FSelectedPath whenever the selection changes.
  const std::string parent = FSelectedPath;
  std::string answer =
      ABrowser.InputBox("Create new SubDirectory", "For Directory: " + DisplayPath(parent), "");
  // A cancelled box also answers the empty default; either way the browser stays open.
  if (answer.empty()) return;
  FReopen = true;
  const bool parentEndsWithSlash = parent.back() == '/';
  if (answer[0] != '/' && !parentEndsWithSlash)
    answer = "/" + answer;
  else if (answer[0] == '/' && parentEndsWithSlash)
    answer.erase(0, 1);  // "/" + "/new" is "/new"
  // Parent "/home/u" with answer "new" gives "/home/u/new". Stored in FDirectory, the path becomes
  // the start selection of the next opening.
  FDirectory = parent + answer;
  MakeFolders(FDirectory);
  ABrowser.Close();
}

void TPathDlg::DeleteCommand(TFolderBrowser& ABrowser) {
  if (FSelectedPath.empty()) return;
  const std::string path = FSelectedPath;
  if (!ABrowser.ConfirmYesNo("Delete Empty directory\n" + DisplayPath(path))) return;
  if (!RemoveFolder(path)) ABrowser.ShowMessage(DisplayPath(path) + NotEmptyMessage);
  // Set after a failed removal too, so the browser returns once the message is dismissed.
  // FDirectory is left alone, so the next opening starts from it and not from the deleted path.
  FReopen = true;
  ABrowser.Close();
}

void TPathDlg::Guarded(TFolderBrowser& ABrowser, const std::function<void()>& AHandler) {
  try {
    AHandler();
  } catch (const Exception& e) {
    ABrowser.ShowMessage(e.Message());
  } catch (...) {
    // Nothing may leave a handler of the browser's modal loop.
  }
}

bool TPathDlg::MakeFolders(const std::string& APath) {
  std::error_code ec;
  std::filesystem::create_directories(APath, ec);
  // create_directories returns false without an error for a folder that already exists, so success
  // is judged by the error code and the folder's presence.
  return !ec && DirectoryExists(APath);
}

// rmdir refuses a folder that still has entries, so this call itself enforces the rule that only
// empty folders go.
bool TPathDlg::RemoveFolder(const std::string& APath) { return ::rmdir(APath.c_str()) == 0; }
