#pragma once
// TPathDlg: a non-visual component that lets the user choose a folder in a modal folder
// browser and hands back its path. Around the browser it adds a start selection taken from
// Directory, a status line that always shows the selected folder's path, centring on the
// screen, two optional buttons ("Create" for a new sub-folder, "Delete" for an empty one)
// and events when the browser opens and when its selection changes.
//
// The browser itself belongs to the front end: the picker talks to it through
// TFolderBrowser below, which the UI implements (qt/FolderBrowserDialog.h) and installs as
// the default factory. The picker holds all the rules; the browser only shows and reports.
#include <functional>
#include <memory>
#include <string>

#include "rtl/Component.h"
#include "rtl/Set.h"

// The special folder at the top of the browser's tree. Where a name has a Linux
// counterpart RootItemPath gives it; the others have none and make Execute return False.
enum class TRootItem {
  riNone,
  riAltStartup,
  riAppData,
  riBitBucket,
  riCommon_altstartup,
  riCommon_desktopdirectory,
  riCommon_favorites,
  riCommon_programs,
  riCommon_startmenu,
  riCommon_startup,
  riControls,
  riCookies,
  riDesktop,
  riDesktopDirectory,
  riDrivers,
  riFavorites,
  riFonts,
  riHistory,
  riInternet,
  riInternet_cache,
  riNetHood,
  riNetwork,
  riPersonal,
  riPrinters,
  riPrintHood,
  riPrograms,
  riRecent,
  riSendto,
  riStartMenu,
  riStartup,
  riTemplates
};
using enum TRootItem;

// Browser options. Here only the file-system ones have an effect:
//   pdfBrowseIncludeFiles  files are listed in the tree as well and may be chosen;
//   pdfEditBox             an edit box under the tree holds the selected path and accepts a
//                          typed one (absolute, or relative to the selected folder);
//   pdfValidate            with pdfEditBox: a typed path that names nothing is reported to
//                          the picker, which beeps, and the browser closes as cancelled;
//                          without it such a text is ignored and the selection is chosen;
//   pdfReturnOnlyFSDirs    OK is enabled only while a folder is selected (not a file).
// There are no computers, printers or domains in the tree, so pdfBrowseForComputer,
// pdfBrowseForPrinter and pdfDontGoBelowDomain change nothing, and every item is a
// file-system ancestor of itself, so pdfReturnfsAncestors changes nothing either.
enum class TDCPathDialogFlag {
  pdfBrowseForComputer,
  pdfBrowseForPrinter,
  pdfBrowseIncludeFiles,
  pdfDontGoBelowDomain,
  pdfEditBox,
  pdfReturnfsAncestors,
  pdfReturnOnlyFSDirs,
  pdfValidate
};
using enum TDCPathDialogFlag;
using TDCPathDialogFlags = TSet<TDCPathDialogFlag>;

// Path: the selected path as the browser gives it, without an added "/"; empty when
// nothing is selected.
using TSelectEvent = std::function<void(TObject* Sender, const std::string& Path)>;

// Command identifiers of the two extra buttons.
constexpr int PathDlgCreateCommand = 254;
constexpr int PathDlgDeleteCommand = 255;

// A button's place inside the browser window, in pixels of its client area.
struct TPathDlgRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TPathDlgRect&) const = default;
};

// Where the "Create" and "Delete" buttons go, by screen density (APixelsPerInch), for a
// browser whose client area is AClientHeight high, with ACaptionHeight the height of a
// window caption (used for densities other than 72, 75, 96, 144 and 192).
TPathDlgRect PathDlgCreateButtonRect(int APixelsPerInch, int AClientHeight, int ACaptionHeight);
// "Delete" sits on the row of "Create", to its right; at 72 and 96 dots per inch that is
// left 72, top H - 31, 55 x 23.
TPathDlgRect PathDlgDeleteButtonRect(int APixelsPerInch, int AClientHeight, int ACaptionHeight);

// The folder a root item stands for, without a trailing "/" (the root itself is "/").
// False when the item has no counterpart here or its folder does not exist.
bool RootItemPath(TRootItem AItem, std::string& APath);

// What the picker passes to each opening of the browser.
struct TFolderBrowserOptions {
  std::string Title;  // shown above the tree
  std::string Root;   // folder at the top of the tree
  TDCPathDialogFlags Flags;
};

class TFolderBrowser;

// What an open browser reports to the picker. Each call runs inside the browser's modal
// loop; none of them throws.
class TFolderBrowserClient {
 public:
  virtual ~TFolderBrowserClient() = default;
  // The browser has opened (its window exists and is shown).
  virtual void BrowserInitialized(TFolderBrowser& ABrowser) = 0;
  // The selection has changed; APath is the selected item's path, empty for none.
  virtual void BrowserSelChanged(TFolderBrowser& ABrowser, const std::string& APath) = 0;
  // With pdfEditBox and pdfValidate: the typed text names nothing.
  virtual void BrowserValidateFailed(TFolderBrowser& ABrowser, const std::string& AText) = 0;
  // One of the extra buttons was pressed (PathDlgCreateCommand, PathDlgDeleteCommand).
  virtual void BrowserCommand(TFolderBrowser& ABrowser, int ACommand) = 0;
};

// The folder browser as the picker sees it. One object serves one Execute, which may open
// it several times; everything but Open is called only while it is open.
class TFolderBrowser {
 public:
  virtual ~TFolderBrowser() = default;
  // Shows the browser modally until the user confirms or cancels, or Close is called.
  // True when the user confirmed an item: AChosen is its path (no "/" added) and
  // AIsFolder tells whether it is a folder. False on cancel.
  virtual bool Open(const TFolderBrowserOptions& AOptions, TFolderBrowserClient& AClient,
                    std::string& AChosen, bool& AIsFolder) = 0;
  // Centres the browser window on the screen without changing its size.
  virtual void Centre() = 0;
  // Selects the item of APath (or its nearest existing ancestor inside the root), scrolls it
  // into view and reports the selection when it differs from the last one reported.
  virtual void SetSelection(const std::string& APath) = 0;
  virtual void SetStatusText(const std::string& AText) = 0;
  // Adds the "Create" and/or "Delete" buttons, each pressing reported as BrowserCommand.
  virtual void AddButtons(bool ACreate, bool ADelete) = 0;
  // Ends the opening as cancelled once the handler now running has returned.
  virtual void Close() = 0;
  // The toolkit's dialogs, shown over the browser.
  // InputBox answers ADefault when cancelled.
  virtual std::string InputBox(const std::string& ACaption, const std::string& APrompt,
                               const std::string& ADefault) = 0;
  // A confirmation with Yes and No; true for Yes.
  virtual bool ConfirmYesNo(const std::string& AText) = 0;
  virtual void ShowMessage(const std::string& AText) = 0;
  virtual void MessageBeep() = 0;
};

using TFolderBrowserFactory = std::function<std::unique_ptr<TFolderBrowser>()>;

class TPathDlg : public TComponent, private TFolderBrowserClient {
 public:
  // Flags [pdfReturnOnlyFSDirs], RootItem riNone, everything else empty, False or zero.
  explicit TPathDlg(TComponent* AOwner = nullptr);
  ~TPathDlg() override;

  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& AValue) { FTitle = AValue; }
  // The start selection before Execute, the chosen folder (ending in "/") after it.
  const std::string& Directory() const { return FDirectory; }
  // Stores AValue without its trailing "/"s (the root "/" stays "/"); an empty value stores
  // the process's current folder. While a browser is open, also selects it there.
  void SetDirectory(const std::string& AValue);
  TRootItem RootItem() const { return FRootItem; }
  void SetRootItem(TRootItem AValue) { FRootItem = AValue; }
  TDCPathDialogFlags Flags() const { return FFlags; }
  void SetFlags(TDCPathDialogFlags AValue) { FFlags = AValue; }
  bool EnableNew() const { return FEnableNew; }
  void SetEnableNew(bool AValue) { FEnableNew = AValue; }
  bool EnableDel() const { return FEnableDel; }
  void SetEnableDel(bool AValue) { FEnableDel = AValue; }
  int Tag() const { return FTag; }
  void SetTag(int AValue) { FTag = AValue; }

  TNotifyEvent OnShow;    // each time the browser has opened
  TSelectEvent OnSelect;  // at each change of the browser's selection

  // Shows the browser modally. True when the user chose an item: Directory then holds its
  // path, with a "/" at the end for a folder. False when the user cancelled (Directory keeps
  // the value the opening normalised) or the root has no folder here (nothing is shown).
  // A "Create" or "Delete" closes the browser and opens it again. Throws Exception when no
  // folder browser is installed.
  bool Execute();

  // The selected path of the open browser (empty when it has none or none is open).
  const std::string& SelectedPath() const { return FSelectedPath; }

  // The browser every picker uses unless given its own; the UI installs it at start.
  static void SetDefaultBrowserFactory(TFolderBrowserFactory AFactory);
  static const TFolderBrowserFactory& DefaultBrowserFactory();
  void SetBrowserFactory(TFolderBrowserFactory AFactory) { FBrowserFactory = std::move(AFactory); }

 protected:
  // The file operations of "Create" and "Delete", overridable so a test can watch them
  // without writing outside a temporary folder. MakeFolders creates APath with every
  // missing parent; RemoveFolder removes an empty folder. Both return success.
  virtual bool MakeFolders(const std::string& APath);
  virtual bool RemoveFolder(const std::string& APath);

 private:
  void BrowserInitialized(TFolderBrowser& ABrowser) override;
  void BrowserSelChanged(TFolderBrowser& ABrowser, const std::string& APath) override;
  void BrowserValidateFailed(TFolderBrowser& ABrowser, const std::string& AText) override;
  void BrowserCommand(TFolderBrowser& ABrowser, int ACommand) override;
  void CreateCommand(TFolderBrowser& ABrowser);
  void DeleteCommand(TFolderBrowser& ABrowser);
  // Runs an event handler: an Exception's message is shown, anything else swallowed, and
  // browsing goes on either way.
  void Guarded(TFolderBrowser& ABrowser, const std::function<void()>& AHandler);

  std::string FTitle;
  std::string FDirectory;
  TRootItem FRootItem = riNone;
  TDCPathDialogFlags FFlags{pdfReturnOnlyFSDirs};
  bool FEnableNew = false;
  bool FEnableDel = false;
  int FTag = 0;

  TFolderBrowserFactory FBrowserFactory;
  TFolderBrowser* FBrowser = nullptr;  // the open browser, not owned; null between openings
  std::string FSelectedPath;
  bool FReopen = false;
  bool FExecuting = false;
};
