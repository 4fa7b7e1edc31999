#pragma once
// The main window: the inputs of a search, the search run, the list of duplicated names,
// the group view of the chosen name and the counter.
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/NameListModel.h"
#include "dupes/Cleanup.h"
#include "dupes/CleanupBatch.h"
#include "dupes/ContentCompare.h"
#include "dupes/ContentSearch.h"
#include "dupes/FileList.h"
#include "dupes/Search.h"
#include "qt/DBGrid.h"
#include "rtl/Component.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFontMetrics;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QThread;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TKvDirScan;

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
class TJournal;
class THistoryDialog;
struct TBatchUndoReport;

// Virtual-key codes the handlers look at.
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
constexpr int VK_SPACE = 32;
constexpr int VK_INSERT = 45;
constexpr int VK_DELETE = 46;
constexpr int VK_F2 = 113;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* AParent = nullptr);
  ~TForm1() override;

  // Controls (public, as on a form, so tests drive the real ones).
  QLabel* Label1 = nullptr;
  // On the counter's line, at its right: a run that was stopped, folders that could not be
  // read (named in its tooltip).
  QLabel* SearchNote = nullptr;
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
  // Under the bar: how copies are matched (by name, the default, or by contents) behind
  // Alt+4, and the progress of a search by contents.
  QWidget* MatchBar = nullptr;
  QLabel* MatchLabel = nullptr;
  QComboBox* Match = nullptr;
  QProgressBar* ContentBar = nullptr;
  QLabel* ContentLabel = nullptr;
  QListView* ListBox = nullptr;
  // Under the list: which names it shows while a filter or another order is on.
  QWidget* NamesPanel = nullptr;
  QLabel* NameNote = nullptr;
  TDBGrid* DBGrid2 = nullptr;
  // The grid's context menu (right button, Menu key) and its actions.
  QMenu* GridMenu = nullptr;
  QAction* ActMoveToTrash = nullptr;
  QAction* ActDelete = nullptr;
  QAction* ActOpenFolder = nullptr;
  QAction* ActCopyPath = nullptr;
  QAction* ActToggleMark = nullptr;
  // The clean-up bar under the grid: its menu, the default action's button, the marked
  // copies' count and size, and a line for what was refused or is under way.
  QWidget* CleanupBar = nullptr;
  QToolButton* CleanupButton = nullptr;
  QPushButton* TrashMarkedButton = nullptr;
  QLabel* MarkedLabel = nullptr;
  QLabel* StatusLine = nullptr;
  QMenu* CleanupMenu = nullptr;
  QAction* ActKeepRules = nullptr;
  QAction* ActClearMarks = nullptr;
  QAction* ActTrashMarked = nullptr;
  QAction* ActDeleteMarked = nullptr;
  QAction* ActUndoCleanup = nullptr;
  QAction* ActLinkMarked = nullptr;      // Replace Marked with Hard Links…
  QAction* ActReflinkMarked = nullptr;   // Replace Marked with Reflinks…
  QAction* ActCleanupHistory = nullptr;  // Clean-up History…
  QMenu* OrderMenu = nullptr;            // Order Names (Order Groups by contents)
  QAction* ActOrderByName = nullptr;
  QAction* ActOrderBySpace = nullptr;
  QAction* ActOrderByCopies = nullptr;
  QAction* ActOnlyToFree = nullptr;
  QAction* ActMinCopies = nullptr;
  // While a batch or an undo runs: its window-modal progress box, bar and Stop button.
  QWidget* BatchDialog = nullptr;
  QLabel* BatchLabel = nullptr;
  QProgressBar* BatchBar = nullptr;
  QPushButton* BatchStop = nullptr;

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
  // The options of the search by contents (a test slows its reads or moves its cache).
  void SetContentSearchOptions(TContentSearchOptions AOptions) {
    FContentSearchOptions = std::move(AOptions);
  }
  // Whether the top bar asks to match by contents; whether the last search did, and its groups.
  bool MatchByContent() const;
  bool ResultByContent() const { return FByContent; }
  const TGroupSet& ContentGroups() const { return FContentGroups; }
  bool ContentSearching() const { return FContentSearching; }
  // The remover a batch uses instead of the engine's own (a test slows or scripts it).
  void SetBatchRemover(std::unique_ptr<TRemover> ARemover) { FBatchRemover = std::move(ARemover); }
  // Busy: a keep rule is being applied, or a batch or an undo runs.
  bool Applying() const { return FPlanner != nullptr || FContentRun; }
  bool BatchRunning() const { return FWorker != nullptr; }
  const TKeepOptions& KeepOptions() const { return FKeepOptions; }
  // Whether the names' totals (for their order and filter) are still being brought up to date.
  bool NameTotalsPending() const;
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
  // Unit1Cleanup.cpp: marks, keep rules, the batch and undo.
  // Marks (or, when every present one is marked already, unmarks) the copies of the rows
  // ARecNos (from 1); a refused mark is said in the status line with the low beep.
  void ToggleMarks(const std::vector<int>& ARecNos);
  // Opens the keep rules and applies what was chosen.
  void KeepRulesClick();
  // Applies AOptions to every listed name (in slices on the window's thread, after the
  // contents were compared on a worker when asked for) or to the chosen name only.
  void ApplyKeepRules(const TKeepOptions& AOptions, bool AAllNames);
  void ClearMarksClick();
  // Asks, then removes every marked copy on a worker thread with a progress box.
  void TrashMarkedClick();
  void DeleteMarkedClick();
  void UndoCleanupClick();
  // Unit1History.cpp: links, the journal of clean-ups, its history and undo.
  // Asks (saying what a hard link does to the copy's own attributes), then replaces every
  // marked copy whose bytes a kept copy of its name holds (the contents compared first, on
  // the worker) with a hard link to it, or makes it share its blocks.
  void LinkMarkedClick();
  void ReflinkMarkedClick();
  // Lists the journal's batches in a dialog with an Undo button for the chosen one.
  void CleanupHistoryClick();
  // Takes back batch ABatch of the journal (0: the last one that can be undone) on the
  // worker, with the report at the end. Works for batches of earlier runs of the window.
  void UndoBatch(int64_t ABatch);
  // The history dialog while it is open (null otherwise).
  THistoryDialog* HistoryDialog() const;
  void SetNameOrder(TNameOrder AOrder);
  void SetNameFilter(bool AOnlyToFree, size_t AMinCopies);
  // The scanner's file event, as the search handles it for the window's scanner.
  void KvDirScanFileFound(TObject* Sender, const std::string& Filename, int64_t Size, int Attr,
                          TDateTime Time);
  void KvDirScanProgress(TObject* Sender);
  void ClearFileList();
  // Unit1Content.cpp: the search by contents and its groups in the list and the grid.
  void MatchChange();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;

 private:
  // Unit1Layout.cpp: the controls at their designed places.
  void CreateControls();
  void CreateTopBar(QVBoxLayout* ALayout);
  void CreateNameList();
  void CreateComponents();
  void CreateShortcuts();
  void CreateGroupView(const QFont& AFont);
  void LayoutGridColumns();
  // The Why column shows once a keep rule or a hand mark gave the copies reasons; before,
  // every row would only say "not marked".
  void ShowWhyColumn();
  int WhyColumnWidth() const;
  // A click on the grid's title AColumn (-1: none, the order found) asked for AOrder.
  void SortGroupView(int AColumn, Qt::SortOrder AOrder);
  void CreateCleanupBar(QVBoxLayout* ALayout);
  void CreateCleanupMenu();
  void CreateBatchDialog();
  // The clean-up's state on the screen: the marked count and size, the grid's marks, the
  // names' totals (when they are shown or filter the list).
  void MarksChanged();
  void RefreshNameTotals();
  void StepNameTotals();
  void Say(const QString& AText);
  void StepPlanner();
  void PlannerDone();
  // Stops and forgets a rule being applied (before the records go).
  void StopApplying();
  void RunBatch(TCleanupAction AAction);
  // Unit1Confirm.cpp: compares what it must of the marked copies' names on the worker, then
  // asks (ConfirmBatch: the copies whose contents no kept copy holds named, the space freed
  // on the disk) and starts the batch (StartBatch, Unit1Cleanup.cpp).
  void CheckBeforeBatch(TCleanupAction AAction);
  void ConfirmBatch(TCleanupAction AAction, const TGroupSet& AGroups);
  void DrainBatch();
  void BatchFinished(const TBatchReport& AReport);
  // Unit1History.cpp.
  void CreateLinkActions();
  void UpdateLinkActions(bool ACanAct);
  bool ConfirmLinks(TCleanupAction AAction, std::vector<TBatchItem>& AItems);
  // Stamps AItems (StampBatch: their status-change times, attributes and the blocks acting
  // on them frees) where they are few enough to count at once, and says what the batch frees
  // on the disk for its confirmation: for a link always ("at most"), for the trash and a
  // deletion where that is not ASize (the copies' size). Empty where not said.
  QString SpaceFreedNote(TCleanupAction AAction, std::vector<TBatchItem>& AItems, uint64_t ASize);
  // The journal for a batch, or null after a box saying why it cannot be written.
  std::shared_ptr<TJournal> OpenBatchJournal();
  void StartBatch(TCleanupAction AAction, std::vector<TBatchItem> AItems, std::shared_ptr<TJournal> AJournal);
  void RememberBatch(const TBatchReport& AReport);
  void JournalUndoFinished(const TBatchUndoReport& AReport);
  // Whether the journal holds a batch that can be undone (for Undo Last Clean-up).
  void RefreshCanUndo();
  void ReconcileJournalAtStart();
  // The marked copies of AList, each paired with a kept copy of its name holding the same
  // bytes (the groups with a marked copy compared by contents; on the worker).
  // AConfirmed: the items as confirmed (their stamps, taken then, are kept).
  static std::vector<TBatchItem> PairForLinks(const TFileList& AList,
                                              const std::vector<TBatchItem>& AConfirmed,
                                              const std::atomic<bool>& AStop);
  void StartWorker(std::function<void()> AWork, std::function<void()> ADone);
  void ShowBatchDialog(const QString& AText, bool AStoppable);
  void HideBatchDialog();
  // The context menu's events (right button, Menu key); true when handled.
  bool GridMenuEvent(QObject* AWatched, QEvent* AEvent);
  // Removes the copy of the current row with ARemover and shows the outcome.
  void RemoveCurrentCopy(TRemover& ARemover);
  // Whether every other copy of ACopy's name is already marked gone.
  bool LastRemainingCopy(const TFileRec& ACopy);
  // The window's place kept in the settings ("left,top,width,height"), put back whole on a
  // screen that exists; an unreadable text keeps the designed place.
  void RestorePlace(const std::string& AText);
  // The first start's place (no place kept): the designed shape grown to fit the screen, in
  // the middle of it.
  void FitFirstPlace();
  std::string PlaceText() const;
  void UpdateListAndCounter();
  // The list of names changed (names added, totals, order or filter): the note follows, and
  // a group the list no longer shows leaves the grid.
  void NamesChanged();
  // Why AFolder cannot be the start folder (the system's reason), empty when it can.
  static std::string WhyNotSearchable(const std::string& AFolder);
  void ShowSearchNote();
  void ResetGroupView();
  // Starts comparing the shown copies' contents; the marks reach the grid through the
  // window's event loop (ContentChanged).
  void CompareShownContents();
  void ContentChanged(uint64_t AGeneration);
  // The Content text of row ARecNo while its copy is being read ("…37%"); false when the
  // field's own text stands.
  bool ContentProgressText(TField* AField, int ARecNo, std::string& AText);
  void ShowContentProgress();
  // The folders all copies of AName share, in the shown form ending in "/".
  QString CommonFolderStart(const std::string& AName);
  // A cell's text shortened to AWidth: a path loses the folders its group shares first.
  QString ShortenedCell(TField* AField, const QString& AText, const QFontMetrics& AMetrics, int AWidth);
  // The recorded copy in the table's current row, if the row shows one.
  std::optional<TFileRec> CurrentCopy();
  // Unit1Content.cpp.
  void CreateMatchBar(QVBoxLayout* ALayout);
  // At the start of a search: its mode from the bar, the last result's groups gone.
  void BeginSearch();
  // After the walk of a search by contents: groups the records on a worker thread; the list
  // gets the groups when it ends (stopped by Esc: the groups confirmed so far).
  void StartContentSearch();
  void StepContentProgress();
  void ContentSearchDone(TGroupSet AGroups, const TContentSearchStats& AStats);
  // The list's text of a group: a copy's name, the copies, the names and the size.
  std::string GroupLabel(const TCopyGroup& AGroup) const;
  // The group of the list's row ARow, and the group the grid shows.
  const TCopyGroup* GroupAtRow(int ARow) const;
  const TCopyGroup* ShownGroup() const;
  void ShowChosenGroup(int ARow);
  // The list's menu items and tooltips in the words of the last search: names, or by
  // contents groups (BeginSearch).
  void ShowListWords();
  // "Names" or "Groups".
  QString ListWord() const;
  QString MinCopiesText(size_t AMinCopies) const;
  // ARecords with every other path of their files (a hard-linked file is marked whole).
  std::vector<size_t> WithLinks(const std::vector<size_t>& ARecords) const;
  // Every path of a group holds the same bytes: one letter per group, for SameContent.
  TRecordContent ContentOfGroups() const;
  void ApplyKeepRulesToGroups(const TKeepOptions& AOptions, bool AAllGroups);
  bool LastRemainingCopyOfGroup(const TFileRec& ACopy);
  // The space the marked copies take: by contents, a hard-linked file's size once (its paths
  // are marked together, and go together).
  uint64_t MarkedToFree() const;
  QString CommonFolderStartOf(const std::vector<size_t>& ARecords);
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
  // Bytes read so far of each copy (by path) in the comparison under way; written on the
  // comparing thread.
  struct TReadProgress {
    std::mutex Lock;
    std::unordered_map<std::string, uint64_t> Read;
    std::atomic<bool> Changed{false};
  };
  std::shared_ptr<TReadProgress> FReadProgress;
  QTimer* FProgressTimer = nullptr;
  QString FCommonStart;                   // of the shown group's paths
  std::optional<std::string> FShownName;  // the name whose copies the grid shows
  TFileList FFileList;
  // The search by contents: what the bar asked at the start of the last search, its groups,
  // the group shown, the options, the progress handed over by the worker, and the Check Size
  // of the search by name (the box shows it checked meanwhile: contents imply sizes).
  bool FByContent = false;
  bool FContentSearching = false;
  TGroupSet FContentGroups;
  std::optional<size_t> FShownGroup;
  std::vector<size_t> FLinkRecords;  // the groups' paths that follow their file's first one
  TContentSearchOptions FContentSearchOptions;
  struct TContentSearchState {
    std::mutex Lock;
    TContentSearchProgress Progress;
    bool Fresh = false;
    std::string Warning;
  };
  std::shared_ptr<TContentSearchState> FContentState;
  QTimer* FContentTimer = nullptr;
  bool FSizeByName = false;
  // The clean-up: the rule last chosen, a rule being applied in slices, the groups and the
  // contents it goes by (compared on the worker), the worker thread of a comparison, batch or
  // undo, and what it hands over.
  struct TPlanInput {
    TGroupSet Groups;
    TRecordContent Content;
  };
  TKeepOptions FKeepOptions{krNewest, krNone, {}, true};  // read from the settings at the start
  // The contents learnt of the records (by a rule's comparison or the check before a batch),
  // csPending where not known; goes with the records.
  TRecordContent FKnownContent;
  std::unique_ptr<TKeepPlanner> FPlanner;
  std::unique_ptr<TPlanInput> FPlanInput;
  QTimer* FPlanTimer = nullptr;
  QTimer* FBatchTimer = nullptr;
  QTimer* FTotalsTimer = nullptr;
  QTimer* FTotalsStep = nullptr;
  std::vector<TNameTotals> FTotalsWork;  // the totals of the names passed so far
  bool FTotalsDirty = false;
  QThread* FWorker = nullptr;
  bool FContentRun = false;
  std::atomic<bool> FStopWork{false};
  std::mutex FBatchLock;
  std::vector<TBatchFileResult> FBatchPending;  // outcomes not yet applied to the list
  TBatchProgress FBatchProgress;
  TCleanupAction FBatchAction = caTrash;
  std::unique_ptr<TRemover> FBatchRemover;
  // The last batch of this window: its id in the journal, the search it came from and the
  // record of each of its files (by the file's place in the batch), so that an undo marks
  // the copies it puts back present again in that search.
  int64_t FLastBatchId = 0;
  uint64_t FLastBatchSearch = 0;
  std::shared_ptr<std::vector<size_t>> FBatchRecords, FLastBatchRecords;
  bool FCanUndo = false;  // the journal holds a batch that can be undone
  QPointer<THistoryDialog> FHistory;
  uint64_t FSearchCount = 0;
  TNameListModel* FNames = nullptr;
  const QEvent* FKeyEvent = nullptr;  // the key press being delivered, and where it went first
  QPointer<QWidget> FKeyTarget;
  QTimer* FRefresh = nullptr;
  char32_t FLastKey = 0;
  bool FSearching = false;
  bool FStopAsked = false;  // Esc stopped the run
  bool FCounterDirty = false;
  bool FCloseAfterRun = false;
  bool FDestroyed = false;
  std::string FPlaceAtClose;  // where the window was when it was closed (hidden since)
  bool FMaximizedAtClose = false;
  QRect FNormalPlace;  // the normal place read at the start while it has stayed maximised
};
