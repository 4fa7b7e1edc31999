// The main window's clean-up: marks in the grid, keep rules for every name, the totals of
// what a clean-up frees, one batch of removals on a worker thread, and undo.
//
// The marks are the records' (TFileList); the grid, the bar and the list of names only show
// them. A batch works on copies of the marked records' paths and identities on a worker;
// its outcomes wait in FBatchPending and are applied to the list a few times a second on
// the window's thread, so the grid and the names follow the batch without a repaint per file.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/BatchReportDialog.h"
#include "app/KeepRulesDialog.h"
#include "app/Unit1.h"
#include "dupes/GroupTable.h"
#include "dupes/Pipeline.h"
#include "fscomp/PathDlg.h"
#include "memtab/MemTab.h"
#include "qt/DBGrid.h"
#include "qt/Dialogs.h"
#include "qt/Guarded.h"
#include "qt/Text.h"
#include "rtl/Hooks.h"

namespace {

// How long one slice of a rule or of the names' totals may keep the event loop: well under
// the 50 ms a person notices, with room for the repaint that follows.
constexpr int64_t SliceNs = 10'000'000;

// A count of 1 gives "copy"; everything else, 0 included, gives "copies".
QString Copies(size_t ACount) { return CountText(ACount) + (ACount == 1 ? " copy" : " copies"); }

}  // namespace

// ---- The bar and its menu -------------------------------------------------------------

void TForm1::CreateCleanupBar(QVBoxLayout* ALayout) {
  CleanupBar = new QWidget(this);
  CleanupBar->setObjectName("CleanupBar");
  auto* bar = new QHBoxLayout(CleanupBar);
  bar->setContentsMargins(2, 1, 2, 1);
  bar->setSpacing(6);
  CleanupButton = new QToolButton(CleanupBar);
  CleanupButton->setObjectName("CleanupButton");
  CleanupButton->setText("Clean &Up");
  CleanupButton->setPopupMode(QToolButton::InstantPopup);
  // Click focus keeps the button out of the Tab order; the same goes for the trash button below.
  CleanupButton->setFocusPolicy(Qt::ClickFocus);
  TrashMarkedButton = new QPushButton("Move Marked to Trash", CleanupBar);
  TrashMarkedButton->setObjectName("TrashMarkedButton");
  TrashMarkedButton->setFocusPolicy(Qt::ClickFocus);
  MarkedLabel = new QLabel(CleanupBar);
  MarkedLabel->setObjectName("MarkedLabel");
  StatusLine = new QLabel(CleanupBar);
  StatusLine->setObjectName("StatusLine");
  StatusLine->setStyleSheet("QLabel { color: maroon; }");
  StatusLine->setMinimumWidth(0);
  // With the Ignored policy the label's text has no say in the layout's width, so a long message
  // is cut off instead of widening the window. The stretch of 1 below gives it whatever room the
  // other three leave.
  StatusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addWidget(CleanupButton);
  bar->addWidget(TrashMarkedButton);
  bar->addWidget(MarkedLabel);
  bar->addWidget(StatusLine, 1);
  ALayout->addWidget(CleanupBar);
  // The menu's actions must exist before MarksChanged runs at the end of this method, because it
  // enables and disables them without a null check.
  CreateCleanupMenu();
  CreateBatchDialog();
  connect(TrashMarkedButton, &QPushButton::clicked, this,
          [this] { Guarded([this] { TrashMarkedClick(); }); });

  FPlanTimer = new QTimer(this);
  // An interval of 0 fires whenever the event loop has dealt with its waiting events, so the rule
  // advances one slice at a time between key presses and repaints. FTotalsStep below works the
  // same way.
  FPlanTimer->setInterval(0);
  connect(FPlanTimer, &QTimer::timeout, this, [this] { Guarded([this] { StepPlanner(); }); });
  FBatchTimer = new QTimer(this);
  FBatchTimer->setInterval(100);
  connect(FBatchTimer, &QTimer::timeout, this, [this] { Guarded([this] { DrainBatch(); }); });
  // The names' totals follow the marks a few times a second at most.
  FTotalsTimer = new QTimer(this);
  FTotalsTimer->setSingleShot(true);
  FTotalsTimer->setInterval(150);
  connect(FTotalsTimer, &QTimer::timeout, this, [this] { RefreshNameTotals(); });
  FTotalsStep = new QTimer(this);
  FTotalsStep->setInterval(0);
  connect(FTotalsStep, &QTimer::timeout, this, [this] { StepNameTotals(); });
  // Sets the first label text and the buttons' first state, and starts the totals timer.
  MarksChanged();
}

void TForm1::CreateCleanupMenu() {
  CleanupMenu = new QMenu(CleanupButton);
  CleanupMenu->setObjectName("CleanupMenu");
  CleanupButton->setMenu(CleanupMenu);
  ActKeepRules = CleanupMenu->addAction("&Keep Rules\u2026");
  ActKeepRules->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  ActClearMarks = CleanupMenu->addAction("&Clear All Marks");
  CleanupMenu->addSeparator();
  ActTrashMarked = CleanupMenu->addAction("Move Marked to &Trash");
  ActTrashMarked->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));
  ActDeleteMarked = CleanupMenu->addAction("&Delete Marked\u2026");
  ActUndoCleanup = CleanupMenu->addAction("&Undo Last Clean-up");
  ActUndoCleanup->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  CreateLinkActions();
  CleanupMenu->addSeparator();
  OrderMenu = CleanupMenu->addMenu("&Order Names");
  auto* group = new QActionGroup(OrderMenu);
  ActOrderByName = OrderMenu->addAction("By &Name");
  ActOrderBySpace = OrderMenu->addAction("By &Space to Free");
  ActOrderByCopies = OrderMenu->addAction("By Number of &Copies");
  for (QAction* a : {ActOrderByName, ActOrderBySpace, ActOrderByCopies}) {
    a->setCheckable(true);
    group->addAction(a);
  }
  ActOrderByName->setChecked(true);
  ActOnlyToFree = CleanupMenu->addAction("Only Names with Space to &Free");
  ActOnlyToFree->setCheckable(true);
  ActMinCopies = CleanupMenu->addAction("Only Names with at &Least\u2026 Copies");
  for (QAction* a : {ActKeepRules, ActTrashMarked, ActUndoCleanup}) {
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }
  auto on = [this](QAction* AAction, auto AHandler) {
    connect(AAction, &QAction::triggered, this,
            [this, AHandler] { Guarded([this, AHandler] { (this->*AHandler)(); }); });
  };
  on(ActKeepRules, &TForm1::KeepRulesClick);
  on(ActClearMarks, &TForm1::ClearMarksClick);
  on(ActTrashMarked, &TForm1::TrashMarkedClick);
  on(ActDeleteMarked, &TForm1::DeleteMarkedClick);
  on(ActUndoCleanup, &TForm1::UndoCleanupClick);
  connect(ActOrderByName, &QAction::triggered, this, [this] { SetNameOrder(noName); });
  connect(ActOrderBySpace, &QAction::triggered, this, [this] { SetNameOrder(noSpaceToFree); });
  connect(ActOrderByCopies, &QAction::triggered, this, [this] { SetNameOrder(noCopies); });
  connect(ActOnlyToFree, &QAction::toggled, this,
          [this](bool AOn) { SetNameFilter(AOn, FNames->MinCopies()); });
  connect(ActMinCopies, &QAction::triggered, this, [this] {
    bool ok = false;
    const int n = QInputDialog::getInt(this, "Only " + ListWord() + " with at Least",
                                       "Copies:", static_cast<int>(std::max<size_t>(2, FNames->MinCopies())),
                                       2, 1'000'000, 1, &ok);
    if (ok) SetNameFilter(FNames->OnlyToFree(), static_cast<size_t>(n));
  });
}

void TForm1::CreateBatchDialog() {
  // Window-modal: the window keeps painting (the grid and the names follow the batch) but
  // takes no input that could change the records under it.
  auto* d = new QWidget(this, Qt::Dialog);
  d->setObjectName("BatchDialog");
  d->setWindowTitle("Clean-up");
  d->setWindowModality(Qt::WindowModal);
  auto* l = new QVBoxLayout(d);
  BatchLabel = new QLabel(d);
  BatchLabel->setMinimumWidth(380);
  BatchBar = new QProgressBar(d);
  BatchStop = new QPushButton("&Stop", d);
  l->addWidget(BatchLabel);
  l->addWidget(BatchBar);
  l->addWidget(BatchStop, 0, Qt::AlignRight);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), d);
  connect(esc, &QShortcut::activated, BatchStop, [this] {
    if (BatchStop->isVisible() && BatchStop->isEnabled()) BatchStop->click();
  });
  connect(BatchStop, &QPushButton::clicked, this, [this] {
    FStopWork = true;
    BatchStop->setEnabled(false);
    BatchLabel->setText(BatchLabel->text() + "\nStopping after the file under way\u2026");
  });
  BatchDialog = d;
}

// The tooltip repeats the text because the label may be too narrow to show it whole. An empty text
// clears both.
void TForm1::Say(const QString& AText) {
  StatusLine->setText(AText);
  StatusLine->setToolTip(AText);
}

void TForm1::MarksChanged() {
  const size_t n = FFileList.MarkedCount();
  MarkedLabel->setText(n == 0 ? QString("No copies marked")
                              : Copies(n) + " marked, " + SizeText(MarkedToFree()) + " to free");
  const bool idle = !FWorker && !FSearching;
  TrashMarkedButton->setEnabled(n > 0 && idle);
  ActTrashMarked->setEnabled(n > 0 && idle);
  ActDeleteMarked->setEnabled(n > 0 && idle);
  ActUndoCleanup->setEnabled(FCanUndo && idle);
  UpdateLinkActions(n > 0 && idle);
  ActClearMarks->setEnabled(n > 0);
  if (FGroup) FGroup->RecordsChanged();
  ShowWhyColumn();
  if (FTotalsTimer && !FTotalsTimer->isActive()) FTotalsTimer->start();
}

// Starts a pass over the listed names, which StepNameTotals carries out. A minimum of 2 or less
// counts as no filter, as in SetNameFilter.
void TForm1::RefreshNameTotals() {
  // Totals are only worth their pass over the records when they order or filter the list.
  if (FNames->Order() == noName && !FNames->OnlyToFree() && FNames->MinCopies() <= 2) return;
  // A pass under way finishes first, then starts again for what changed meanwhile.
  if (FTotalsStep->isActive()) {
    FTotalsDirty = true;
    return;
  }
  FTotalsDirty = false;
  FTotalsWork.clear();
  FTotalsWork.reserve(FFileList.ListedCount());
  FTotalsStep->start();
}

// True while a refresh is waiting for its delay or a pass is running. A repeat asked for through
// FTotalsDirty is covered too, as the pass it waits for is still active.
bool TForm1::NameTotalsPending() const { return FTotalsStep->isActive() || FTotalsTimer->isActive(); }

void TForm1::StepNameTotals() {
  if (FByContent) {
    // The groups' totals at once: O(paths), as the marks' own pass.
    FTotalsStep->stop();
    FTotalsWork.clear();
    FNames->SetTotals(GroupTotals(FFileList, FContentGroups));
    if (FTotalsDirty) RefreshNameTotals();
    return;
  }
  // A pass over 300,000 copies takes longer than a person waits for a key: in slices.
  const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(SliceNs);
  const std::vector<std::string_view>& listed = FFileList.Listed();
  while (FTotalsWork.size() < listed.size()) {
    const size_t stop = std::min(listed.size(), FTotalsWork.size() + 64);
    while (FTotalsWork.size() < stop)
      FTotalsWork.push_back(NameTotalsOf(FFileList, listed[FTotalsWork.size()]));
    if (std::chrono::steady_clock::now() >= end) return;
  }
  FTotalsStep->stop();
  FNames->SetTotals(std::move(FTotalsWork));
  FTotalsWork.clear();
  if (FTotalsDirty) RefreshNameTotals();
}

// The order is set before the refresh because RefreshNameTotals reads it to decide whether totals
// are needed at all.
void TForm1::SetNameOrder(TNameOrder AOrder) {
  FNames->SetOrder(AOrder);
  RefreshNameTotals();
  ActOrderByName->setChecked(AOrder == noName);
  ActOrderBySpace->setChecked(AOrder == noSpaceToFree);
  ActOrderByCopies->setChecked(AOrder == noCopies);
}

void TForm1::SetNameFilter(bool AOnlyToFree, size_t AMinCopies) {
  FNames->SetFilter(AOnlyToFree, AMinCopies);
  RefreshNameTotals();
  const QSignalBlocker block(ActOnlyToFree);
  ActOnlyToFree->setChecked(AOnlyToFree);
  ActMinCopies->setText(MinCopiesText(AMinCopies));
}

// ---- Marks by hand --------------------------------------------------------------------

void TForm1::ToggleMarks(const std::vector<int>& ARecNos) {
  std::vector<size_t> present;
  // By contents a file's paths are marked together: removing one path of a hard-linked
  // file would free nothing.
  const std::vector<size_t> chosen =
      FByContent ? WithLinks(FGroup->RecordsAt(ARecNos)) : FGroup->RecordsAt(ARecNos);
  for (size_t r : chosen)
    if (!FFileList.IsGone(r)) present.push_back(r);
  if (present.empty()) {
    // Rows of new files at the copies' paths (an undone link) are not the search's copies.
    if (std::any_of(chosen.begin(), chosen.end(), [this](size_t r) { return FFileList.IsReplaced(r); })) {
      Say(QString::fromUtf8(ReplacedReason.data(), static_cast<int>(ReplacedReason.size())));
      Beep(50, 50);
    }
    return;
  }
  const bool unmark =
      std::all_of(present.begin(), present.end(), [this](size_t r) { return FFileList.IsMarked(r); });
  std::vector<size_t> change;
  for (size_t r : present)
    if (FFileList.IsMarked(r) == unmark) change.push_back(r);
  const std::vector<TMarkResult> results = FByContent
                                               ? MarkManyByHand(FFileList, FContentGroups, change, !unmark)
                                               : MarkManyByHand(FFileList, change, !unmark);
  size_t refused = 0;
  std::string reason;
  for (const TMarkResult& m : results)
    if (!m.Done && refused++ == 0) reason = m.Reason;
  // One line: the reason's paragraphs joined.
  QString said = DisplayText(reason).replace("\n\n", " ").replace('\n', ' ');
  if (refused > 1) said += QString(" (%1 marks refused)").arg(refused);
  Say(said);
  if (refused > 0) Beep(50, 50);
  MarksChanged();
}

void TForm1::ClearMarksClick() {
  FFileList.ClearMarks();
  Say({});
  MarksChanged();
}

// ---- Keep rules -----------------------------------------------------------------------

void TForm1::KeepRulesClick() {
  if (FWorker || FSearching) return;
  const QModelIndex current = ListBox->currentIndex();
  const QString chosen = current.isValid() ? ShownPath(FNames->Text(current.row())) : QString();
  TKeepRulesDialog dialog(this, FKeepOptions, chosen, [this]() -> std::optional<std::string> {
    FPathDlg1->SetDirectory(FFileList.Root().Valid ? FFileList.Root().Path : ToStd(Dir->text()));
    if (!FPathDlg1->Execute()) return std::nullopt;
    return FPathDlg1->Directory();
  });
  // The preview plans over every name's group, made once here (O(n log n) in the names); by
  // contents over the search's groups, whose copies hold their group's bytes.
  if (FByContent) {
    TGroupSet chosenGroup;
    chosenGroup.Match = mtContent;
    if (const TCopyGroup* g = current.isValid() ? GroupAtRow(current.row()) : nullptr)
      chosenGroup.Groups.push_back(*g);
    dialog.SetPreview(FFileList, FContentGroups, chosenGroup, &FKnownContent);
  } else {
    dialog.SetPreview(FFileList, GroupByName(FFileList),
                      current.isValid() ? GroupByName(FFileList, {FNames->Text(current.row())}) : TGroupSet{},
                      &FKnownContent);
  }
  if (dialog.exec() != QDialog::Accepted) return;
  FKeepOptions = dialog.Options();
  TKeepRulesDialog::Save(*FRegSys, FKeepOptions);
  ApplyKeepRules(FKeepOptions, dialog.AllNames() || !current.isValid());
}

void TForm1::ApplyKeepRules(const TKeepOptions& AOptions, bool AAllNames) {
  StopApplying();
  if (FByContent) {
    ApplyKeepRulesToGroups(AOptions, AAllNames || !ListBox->currentIndex().isValid());
    return;
  }
  std::vector<std::string> keys;
  if (!AAllNames) {
    const QModelIndex current = ListBox->currentIndex();
    if (!current.isValid()) return;
    keys.push_back(FNames->Text(current.row()));
  }
  // With the contents compared, the rule goes over the very groups compared; else over the
  // listed names as they come.
  auto plan = [this, AOptions, keys] {
    const TPlanInput* in = FPlanInput.get();
    if (!keys.empty()) {
      if (in)
        ApplyKeepRule(FFileList, in->Groups, AOptions, &in->Content);
      else
        ApplyKeepRuleToName(FFileList, keys.front(), AOptions);
      PlannerDone();
      return;
    }
    FPlanner = in ? std::make_unique<TKeepPlanner>(FFileList, in->Groups, AOptions, &in->Content)
                  : std::make_unique<TKeepPlanner>(FFileList, AOptions);
    Say(QString("Marking by the rule\u2026"));
    FPlanTimer->start();
  };
  if (!AOptions.SameContent) {
    plan();
    return;
  }
  // The contents are read on a worker (the list does not change meanwhile: searching and
  // batches wait); the rule then runs in slices here.
  FContentRun = true;
  FStopWork = false;
  Say(QString("Comparing the contents of the copies\u2026"));
  auto input = std::make_shared<TPlanInput>();
  StartWorker(
      [this, keys, input] {
        input->Groups = keys.empty() ? GroupByName(FFileList) : GroupByName(FFileList, keys);
        input->Content = CompareContents(FFileList, input->Groups, FStopWork);
      },
      [this, input, plan] {
        FContentRun = false;
        if (FStopWork) return;
        MergeContent(FKnownContent, input->Content);
        FPlanInput = std::make_unique<TPlanInput>(std::move(*input));
        plan();
      });
}

void TForm1::StepPlanner() {
  if (!FPlanner) {
    FPlanTimer->stop();
    return;
  }
  const bool done = FPlanner->Step(SliceNs);
  if (!done) {
    Say(QString("Marking by the rule: %1 of %2 %3\u2026")
            .arg(CountText(FPlanner->NamesDone()), CountText(FPlanner->NamesTotal()),
                 FByContent ? "groups" : "names"));
    // The counts follow the rule as it goes (O(1)); the grid's marks and the names at the end.
    MarkedLabel->setText(Copies(FFileList.MarkedCount()) + " marked, " + SizeText(MarkedToFree()) +
                         " to free");
    return;
  }
  FPlanTimer->stop();
  FPlanner.reset();
  PlannerDone();
}

void TForm1::PlannerDone() {
  FPlanInput.reset();
  Say(QString("Marked by the rule: %1, %2 to free")
          .arg(Copies(FFileList.MarkedCount()), SizeText(MarkedToFree())));
  MarksChanged();
}

void TForm1::StopApplying() {
  if (FPlanTimer) FPlanTimer->stop();
  if (FTotalsStep) FTotalsStep->stop();  // the totals under way name the records too
  FTotalsWork.clear();
  FPlanner.reset();
  if (FContentRun && FWorker) {
    // The comparison reads the records: it ends before they can go.
    FStopWork = true;
    FWorker->wait();
    QCoreApplication::sendPostedEvents(this);
  }
  FPlanInput.reset();
}

// ---- The worker -----------------------------------------------------------------------

void TForm1::StartWorker(std::function<void()> AWork, std::function<void()> ADone) {
  FWorker = QThread::create(std::move(AWork));
  FWorker->setParent(this);
  connect(
      FWorker, &QThread::finished, this,
      [this, ADone = std::move(ADone)] {
        FWorker->deleteLater();
        // Cleared before ADone, so that the completion code already sees the window as idle:
        // MarksChanged can enable the buttons again, even while ADone shows a message.
        FWorker = nullptr;
        Guarded(ADone);
        MarksChanged();
        // The close waits for a fresh turn of the event loop, after this handler has returned.
        if (FCloseAfterRun) QTimer::singleShot(0, this, &QWidget::close);
      },
      Qt::QueuedConnection);
  // FWorker is set but the thread has not started, so the actions are disabled before any work
  // begins.
  MarksChanged();
  FWorker->start();
}

void TForm1::ShowBatchDialog(const QString& AText, bool AStoppable) {
  BatchLabel->setText(AText);
  // A range of 0 to 0 shows the bar as busy with no percentage. DrainBatch sets a real range; an
  // undo keeps the busy look to its end.
  BatchBar->setRange(0, 0);
  BatchStop->setVisible(AStoppable);
  BatchStop->setEnabled(AStoppable);
  BatchDialog->adjustSize();
  BatchDialog->move(geometry().center() - BatchDialog->rect().center());
  // show() returns at once, unlike exec(), so the caller can go on to start the worker.
  BatchDialog->show();
}

void TForm1::HideBatchDialog() { BatchDialog->hide(); }

// ---- The batch ------------------------------------------------------------------------

void TForm1::TrashMarkedClick() { RunBatch(caTrash); }
void TForm1::DeleteMarkedClick() { RunBatch(caDelete); }

void TForm1::RunBatch(TCleanupAction AAction) {
  if (FWorker || FSearching || FPlanner) return;
  if (FFileList.MarkedCount() == 0) {
    Say("No copies are marked.");
    return;
  }
  if (Links(AAction)) {
    std::vector<TBatchItem> items = BatchOfMarked(FFileList);
    if (!ConfirmLinks(AAction, items)) return;
    if (std::shared_ptr<TJournal> journal = OpenBatchJournal())
      StartBatch(AAction, std::move(items), journal);
    return;
  }
  CheckBeforeBatch(AAction);  // asks, then StartBatch
}

void TForm1::StartBatch(TCleanupAction AAction, std::vector<TBatchItem> items,
                        std::shared_ptr<TJournal> AJournal) {
  const bool trash = AAction == caTrash;
  FBatchAction = AAction;
  FStopWork = false;
  FBatchProgress = {0, items.size(), 0, FFileList.MarkedBytes()};
  FBatchPending.clear();
  auto report = std::make_shared<TBatchReport>();
  TBatchCallbacks callbacks;
  callbacks.OnFile = [this](const TBatchFileResult& r) {
    const std::lock_guard lock(FBatchLock);
    FBatchPending.push_back(r);
  };
  callbacks.OnProgress = [this](const TBatchProgress& p) {
    const std::lock_guard lock(FBatchLock);
    FBatchProgress = p;
  };
  ShowBatchDialog(trash            ? "Moving the marked copies to the trash\u2026"
                  : Links(AAction) ? "Comparing the marked copies with the kept ones\u2026"
                                   : "Deleting the marked copies\u2026",
                  true);
  Say({});
  FBatchRecords = std::make_shared<std::vector<size_t>>();
  StartWorker(
      [this, items = std::move(items), report, callbacks, root = FFileList.Root(), AJournal,
       records = FBatchRecords]() mutable {
        // A link needs a kept copy holding the same bytes: found (its contents compared) here,
        // before the first file changes the list.
        if (Links(FBatchAction)) items = PairForLinks(FFileList, items, FStopWork);
        for (const TBatchItem& i : items) records->push_back(i.Record);
        *report = RunCleanupBatch(root, items, FBatchAction, FStopWork, callbacks, FBatchRemover.get(),
                                  AJournal.get());
      },
      [this, report] { BatchFinished(*report); });
  FBatchTimer->start();
}

void TForm1::DrainBatch() {
  std::vector<TBatchFileResult> done;
  TBatchProgress p;
  {
    const std::lock_guard lock(FBatchLock);
    done.swap(FBatchPending);
    p = FBatchProgress;
  }
  for (const TBatchFileResult& r : done) ApplyBatchResult(FFileList, r);
  if (!done.empty()) MarksChanged();
  if (p.FilesTotal == 0 || !BatchDialog->isVisible()) return;
  BatchBar->setRange(0, 1000);
  BatchBar->setValue(
      static_cast<int>(p.BytesTotal ? p.BytesDone * 1000 / p.BytesTotal : p.FilesDone * 1000 / p.FilesTotal));
  const QString verb = FBatchAction == caTrash ? "Moving to the trash"
                       : Links(FBatchAction)   ? "Linking"
                                               : "Deleting";
  if (BatchStop->isEnabled())
    BatchLabel->setText(QString("%1: %2 of %3 files, %4 of %5")
                            .arg(verb, CountText(p.FilesDone), CountText(p.FilesTotal), SizeText(p.BytesDone),
                                 SizeText(p.BytesTotal)));
}

void TForm1::BatchFinished(const TBatchReport& AReport) {
  FBatchTimer->stop();
  DrainBatch();
  ApplyBatchToList(FFileList, AReport);
  HideBatchDialog();
  RememberBatch(AReport);
  MarksChanged();
  std::string msg = BatchCounts(AReport);
  const std::string details = BatchDetails(AReport);
  if (!details.empty()) msg += "\n\nThe files not removed are listed under Show Details.";
  Say(DisplayText(msg.substr(0, msg.find('\n'))));
  Beep(AReport.AllDone() ? 500 : 50, 50);
  ShowBatchReport(this, msg, AReport, AReport.AllDone() ? mtInformation : mtWarning);
}

// ---- Undo -----------------------------------------------------------------------------

void TForm1::UndoCleanupClick() {
  if (FWorker || FSearching) return;
  UndoBatch(0);
}
