#pragma once
// The main window: the inputs of a search, the search run, the list of duplicated names,
// the group view of the chosen name and the counter.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dupes/ContentCompare.h"
#include "dupes/FileList.h"
#include "dupes/Search.h"
#include "qt/DBGrid.h"
#include "rtl/Component.h"

class QAction;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TKvDirScan;
class TNameListModel;
class TRegSys;
class TKvAbout;
class TPathDlg;
class TMemTab;
class TDataSource;
class TField;
class TLargeintField;
class TDateTimeField;
class TStringField;
class TGroupTable;
class TRemover;

// Virtual-key codes the handlers look at.
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
constexpr int VK_DELETE = 46;
constexpr int VK_F2 = 113;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* AParent = nullptr);
  ~TForm1() override;

  // Controls (public, as on a form, so tests drive the real ones).
  QLabel* Label1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QWidget* Panel2 = nullptr;
  QLabel* Label2 = nullptr;
  QToolButton* sAbout = nullptr;
  QLineEdit* Dir = nullptr;
  QPushButton* Run = nullptr;
  QCheckBox* CDate = nullptr;
  QCheckBox* CSize = nullptr;
  QComboBox* Ext = nullptr;
  QComboBox* Siz = nullptr;
  QListView* ListBox = nullptr;
  TDBGrid* DBGrid2 = nullptr;
  // The grid's context menu (right button, Menu key) and its actions.
  QMenu* GridMenu = nullptr;
  QAction* ActMoveToTrash = nullptr;
  QAction* ActDelete = nullptr;
  QAction* ActOpenFolder = nullptr;
  QAction* ActCopyPath = nullptr;

  // Components.
  TComponent* Owner() { return &FOwner; }
  TKvDirScan* KvDirScan() { return &FSearch->Scanner(); }
  TSearch& Search() { return *FSearch; }
  TRegSys* RegSys() { return FRegSys.get(); }
  TKvAbout* KvAbout() { return FKvAbout.get(); }
  TPathDlg* PathDlg1() { return FPathDlg1.get(); }
  TGroupTable& GroupTable() { return *FGroup; }
  TMemTab* MemTab2() const;
  TDataSource* DataSource2() const;
  TLargeintField* MemTab2Size() const;
  TDateTimeField* MemTab2Time() const;
  TStringField* MemTab2Path() const;
  TStringField* MemTab2Flag() const;
  TStringField* MemTab2Content() const;

  // How this window removes a copy: Delete (for good) and Move to Trash. Each goes through
  // the identity check of TRemover; a test may give the window its own.
  void SetDeleteRemover(std::unique_ptr<TRemover> ARemover);
  void SetTrashRemover(std::unique_ptr<TRemover> ARemover);
  // How Open Containing Folder opens a folder (AFolder: raw bytes); the desktop's default
  // handler unless a test gives its own.
  using TFolderOpener = std::function<void(const std::string& AFolder)>;
  void SetFolderOpener(TFolderOpener AOpener) { FOpenFolder = std::move(AOpener); }
  // The options of the content comparison each shown group starts (a test counts, slows
  // down or refuses reads through them).
  void SetContentOptions(TContentOptions AOptions) { FContentOptions = std::move(AOptions); }
  TFileList& FileList() { return FFileList; }
  TNameListModel* ListBoxItems() { return FNames; }
  char32_t LastKey() const { return FLastKey; }
  bool Searching() const { return FSearching; }

  // Handlers, named as the window binds them.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormKeyDown(TObject* Sender, int& Key);
  void FormKeyPress(TObject* Sender, char32_t& Key);
  void ExtKeyPress(TObject* Sender, char32_t& Key);
  void FormResize(TObject* Sender);
  void RunClick(TObject* Sender);
  void sAboutClick(TObject* Sender);
  void DirKeyDown(TObject* Sender, int& Key);
  void ListBoxClick(TObject* Sender);
  void DBGrid2DrawDataCell(TObject* Sender, const TRect& Rect, TField* Field, TGridDrawState State);
  void DBGrid2KeyDown(TObject* Sender, int& Key);
  void DeleteSelectedFile();
  // The context menu's actions on the grid's current row.
  void MoveSelectedToTrash();
  void OpenContainingFolder();
  void CopySelectedPath();
  // Opens the context menu at AGlobalPos for the current row (nothing without a row).
  void ShowGridMenu(const QPoint& AGlobalPos);
  // The scanner's file event, as the search handles it for the window's scanner.
  void KvDirScanFileFound(TObject* Sender, const std::string& Filename, int64_t Size, int Attr,
                          TDateTime Time);
  void KvDirScanProgress(TObject* Sender);
  void ClearFileList();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  // Unit1Layout.cpp: the controls at their designed places.
  void CreateControls();
  void CreateTopBar(QVBoxLayout* ALayout);
  void CreateComponents();
  void CreateGroupView(const QFont& AFont);
  void LayoutGridColumns();
  // The context menu's events (right button, Menu key); true when handled.
  bool GridMenuEvent(QObject* AWatched, QEvent* AEvent);
  // Removes the copy of the current row with ARemover and shows the outcome.
  void RemoveCurrentCopy(TRemover& ARemover);
  // Whether every other copy of ACopy's name is already marked gone.
  bool LastRemainingCopy(const TFileRec& ACopy);
  void UpdateListAndCounter();
  void ResetGroupView();
  // Starts comparing the shown copies' contents; the marks reach the grid through the
  // window's event loop (ContentChanged).
  void CompareShownContents();
  void ContentChanged(uint64_t AGeneration);
  // The recorded copy in the table's current row, if the row shows one.
  std::optional<TFileRec> CurrentCopy();
  // Unit1Keys.cpp: the control of the window that a key event for AWidget belongs to, and
  // the two steps of a key press (key down, then its character); true when a handler took it.
  QWidget* ControlOf(QObject* AWidget) const;
  bool RouteKeyDown(const QKeyEvent* AEvent, const QWidget* AControl);
  bool RouteKeyPress(const QKeyEvent* AEvent, const QWidget* AControl);

  // The folder box's designed left edge, and the narrowest it may get: enough for a short
  // path to be read and edited.
  static constexpr int DirLeft = 348;
  static constexpr int DirMinWidth = 120;

  TComponent FOwner;
  std::unique_ptr<TSearch> FSearch;  // its scanner is KvDirScan
  std::unique_ptr<TRegSys> FRegSys;
  std::unique_ptr<TKvAbout> FKvAbout;
  std::unique_ptr<TPathDlg> FPathDlg1;
  // MemTab2, its fields, DataSource2 and the record behind each row.
  std::unique_ptr<TGroupTable> FGroup;
  std::unique_ptr<TRemover> FDeleter;
  std::unique_ptr<TRemover> FTrasher;
  TFolderOpener FOpenFolder;
  TContentOptions FContentOptions;
  uint64_t FContentGeneration = 0;  // which comparison a queued notification belongs to
  TFileList FFileList;
  TNameListModel* FNames = nullptr;
  const QEvent* FKeyEvent = nullptr;  // the key press being delivered, and where it went first
  QPointer<QWidget> FKeyTarget;
  QTimer* FRefresh = nullptr;
  char32_t FLastKey = 0;
  bool FSearching = false;
  bool FCounterDirty = false;
  bool FCloseAfterRun = false;
  bool FDestroyed = false;
};
