// TForm1's links and the journal of clean-ups: the link actions and their confirmation, the
// journal each batch is written to, the history of batches and their undo (after a restart
// of the window too).
#include <sys/stat.h>

#include <QAction>
#include <QListView>
#include <QMenu>
#include <unordered_map>

#include "app/HistoryDialog.h"
#include "app/Unit1.h"
#include "dupes/BatchUndo.h"
#include "dupes/Journal.h"
#include "dupes/JournalRecovery.h"
#include "dupes/Pipeline.h"
#include "qt/Dialogs.h"
#include "qt/Guarded.h"
#include "qt/Text.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

namespace {

QString Copies(size_t ACount) { return CountText(ACount) + (ACount == 1 ? " copy" : " copies"); }

// Up to this many copies the space a batch frees is counted for its confirmation (one
// lookup, open and fstat per copy, FIEMAP where blocks could go: about 20 µs each, so at
// most a few tenths of a second); a larger batch says it in its report.
constexpr size_t SpaceCountedUpTo = 20'000;

// The journal at its place when there is one (none is made just to read).
std::unique_ptr<TJournal> ExistingJournal() {
  struct stat st {};
  const std::string path = TJournal::DefaultPath();
  if (stat(path.c_str(), &st) != 0) return nullptr;
  std::string error;
  return TJournal::Open(path, error);
}

}  // namespace

void TForm1::CreateLinkActions() {
  ActLinkMarked = new QAction("Replace Marked with &Hard Links\u2026", CleanupMenu);
  ActReflinkMarked = new QAction("Replace Marked with &Reflinks\u2026", CleanupMenu);
  CleanupMenu->insertAction(ActUndoCleanup, ActLinkMarked);
  CleanupMenu->insertAction(ActUndoCleanup, ActReflinkMarked);
  ActCleanupHistory = CleanupMenu->addAction("Clean-up Hi&story\u2026");
  const std::pair<QAction*, void (TForm1::*)()> handlers[] = {
      {ActLinkMarked, &TForm1::LinkMarkedClick},
      {ActReflinkMarked, &TForm1::ReflinkMarkedClick},
      {ActCleanupHistory, &TForm1::CleanupHistoryClick}};
  for (const auto& [action, handler] : handlers)
    connect(action, &QAction::triggered, this, [this, h = handler] { Guarded([this, h] { (this->*h)(); }); });
  ReconcileJournalAtStart();
  RefreshCanUndo();
}

void TForm1::UpdateLinkActions(bool ACanAct) {
  ActLinkMarked->setEnabled(ACanAct);
  ActReflinkMarked->setEnabled(ACanAct);
}

void TForm1::LinkMarkedClick() { RunBatch(caLink); }
void TForm1::ReflinkMarkedClick() { RunBatch(caReflink); }

bool TForm1::ConfirmLinks(TCleanupAction AAction, std::vector<TBatchItem>& AItems) {
  const QString what = Copies(AItems.size()) + " (" + SizeText(FFileList.MarkedBytes()) + ")";
  QString msg =
      AAction == caLink
          ? "Replace " + what +
                " marked for removal with hard links to kept copies that hold the same bytes?\n\n"
                "Each copy's path then names the kept file: the copy's own mode, owner and times give way to "
                "the kept file's. The bytes are compared first; a copy whose bytes no kept copy holds is "
                "left "
                "alone."
          : "Make " + what +
                " marked for removal share the blocks of kept copies that hold the same bytes (reflinks)?\n\n"
                "Each copy keeps its own mode, owner and times; the file system compares the bytes itself. "
                "On a "
                "file system that cannot share blocks nothing changes.";
  msg += "\n\nUndo Last Clean-up gives each path a file of its own again.";
  msg += SpaceFreedNote(AAction, AItems, FFileList.MarkedBytes());
  return MessageDlg(ToStd(msg), mtConfirmation, {mbOK, mbCancel}, 0, AAction == caLink ? mbCancel : mbOK) ==
         mrOk;
}

QString TForm1::SpaceFreedNote(TCleanupAction AAction, std::vector<TBatchItem>& AItems, uint64_t ASize) {
  if (AItems.size() > SpaceCountedUpTo) return {};
  StampBatch(FFileList.Root(), AItems, AAction);
  uint64_t freed = 0;
  for (const TBatchItem& i : AItems) freed += i.Freed;
  // A link may still find a copy's bytes differ and leave it: at most. Moved to the trash,
  // the blocks stay taken until the trash is emptied.
  if (Links(AAction)) return "\n\nSpace freed on the disk: at most " + SizeText(freed) + ".";
  if (freed == ASize) return {};
  return (AAction == caTrash ? "\n\nSpace freed on the disk once the trash is emptied: "
                             : "\n\nSpace freed on the disk: ") +
         SizeText(freed) + ".";
}

std::vector<TBatchItem> TForm1::PairForLinks(const TFileList& AList,
                                             const std::vector<TBatchItem>& AConfirmed,
                                             const std::atomic<bool>& AStop) {
  const TGroupSet all = GroupByName(AList);
  TGroupSet marked;
  for (const TCopyGroup& g : all.Groups)
    for (size_t r : g.Records)
      if (AList.IsMarked(r)) {
        marked.Groups.push_back(g);
        break;
      }
  const TRecordContent content = CompareContents(AList, marked, AStop);
  std::vector<TBatchItem> items = PairedBatchOfMarked(AList, marked, &content);
  std::unordered_map<size_t, const TBatchItem*> confirmed;
  for (const TBatchItem& i : AConfirmed) confirmed[i.Record] = &i;
  for (TBatchItem& i : items) {
    const auto c = confirmed.find(i.Record);
    if (c == confirmed.end() || !c->second->Stamped) continue;
    i.Stamped = true;
    i.CtimeNs = c->second->CtimeNs;
    i.Attrs = c->second->Attrs;
    i.Freed = c->second->Freed;
  }
  return items;
}

std::shared_ptr<TJournal> TForm1::OpenBatchJournal() {
  std::string error;
  std::shared_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath(), error);
  if (!journal) {
    Beep(50, 50);
    MessageDlg("The journal of clean-ups cannot be written, so nothing was touched.\n\n" + error, mtError,
               {mbOK}, 0);
  }
  return journal;
}

void TForm1::RememberBatch(const TBatchReport& AReport) {
  if (AReport.JournalBatch != 0) {
    FLastBatchId = AReport.JournalBatch;
    FLastBatchSearch = FSearchCount;
    FLastBatchRecords = FBatchRecords;
  }
  RefreshCanUndo();
  if (FHistory) CleanupHistoryClick();
}

// This window's last batch while it can be undone (another window or the command line may
// have added batches since), else the journal's last one that can.
static std::optional<TJournalBatch> BatchToUndo(TJournal& AJournal, int64_t AOwn) {
  if (AOwn != 0)
    if (std::optional<TJournalBatch> own = AJournal.Batch(AOwn); own && own->CanUndo()) return own;
  return AJournal.LastUndoable();
}

void TForm1::RefreshCanUndo() {
  const std::unique_ptr<TJournal> journal = ExistingJournal();
  FCanUndo = journal && BatchToUndo(*journal, FLastBatchId).has_value();
}

void TForm1::ReconcileJournalAtStart() {
  if (const std::unique_ptr<TJournal> journal = ExistingJournal()) ReconcileJournal(*journal);
}

void TForm1::UndoBatch(int64_t ABatch) {
  if (FWorker || FSearching) return;
  StopApplying();
  std::shared_ptr<TJournal> journal = OpenBatchJournal();
  if (!journal) return;
  if (ABatch == 0) {
    const std::optional<TJournalBatch> last = BatchToUndo(*journal, FLastBatchId);
    if (!last) {
      Say("No clean-up can be undone.");
      return;
    }
    ABatch = last->Id;
  }
  auto report = std::make_shared<TBatchUndoReport>();
  ShowBatchDialog("Taking the clean-up back\u2026", false);
  StartWorker([journal, ABatch, report] { *report = UndoJournalBatch(*journal, ABatch); },
              [this, report] { JournalUndoFinished(*report); });
}

void TForm1::JournalUndoFinished(const TBatchUndoReport& AReport) {
  HideBatchDialog();
  // Copies put back are present again in the search they came from; after a new search, or
  // for a batch of an earlier run, they are simply files again. A link's undo gives each
  // path a new file the search never saw: shown ("N"), but not marked or acted on until
  // the next search, which the message says.
  const bool ours = AReport.Batch == FLastBatchId && FLastBatchSearch == FSearchCount && FLastBatchRecords;
  const bool trash = AReport.Action == jaTrash;
  size_t replaced = 0;
  if (ours)
    for (const TBatchUndoFile& f : AReport.UndoneFiles) {
      if (f.Index >= FLastBatchRecords->size() || (*FLastBatchRecords)[f.Index] >= FFileList.Count())
        continue;
      const size_t record = (*FLastBatchRecords)[f.Index];
      if (trash) {
        FFileList.MarkPresent(record);
      } else {
        FFileList.MarkReplaced(record);
        ++replaced;
      }
    }
  RefreshCanUndo();
  MarksChanged();
  if (ours && ListBox->currentIndex().isValid()) ListBoxClick(&FOwner);
  std::string msg = ToStd((trash ? "Put back from the trash: " : "Given files of their own again: ") +
                          Copies(AReport.Undone) + ".");
  if (replaced > 0) msg += " They are new files to this search (flagged N): search again to mark them.";
  if (!AReport.NotUndone.empty())
    msg += ToStd((trash ? "\nLeft in the trash (nothing was overwritten): " : "\nLeft as they are: ") +
                 Copies(AReport.NotUndone.size()) + ".\n\nThe files are listed under Show Details.");
  if (!AReport.Error.empty()) msg += "\n\n" + AReport.Error;
  std::string details;
  for (const TBatchUndoFile& f : AReport.NotUndone)
    details += DisplayPath(f.Path) + "\n    " + f.Reason + "\n";
  if (FHistory) CleanupHistoryClick();
  Say(DisplayText(msg.substr(0, msg.find('\n'))));
  Beep(AReport.AllDone() ? 500 : 50, 50);
  MessageDlgDetailed(msg, details, AReport.AllDone() ? mtInformation : mtWarning, {mbOK}, 0, mbOK);
}

void TForm1::CleanupHistoryClick() {
  std::string error;
  const std::unique_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath(), error);
  if (!journal) {
    MessageDlg("The journal of clean-ups cannot be read.\n\n" + error, mtError, {mbOK}, 0);
    return;
  }
  if (!FHistory) {
    FHistory = new THistoryDialog(this);
    FHistory->setAttribute(Qt::WA_DeleteOnClose);
    FHistory->OnUndo = [this](int64_t AId) { Guarded([this, AId] { UndoBatch(AId); }); };
  }
  FHistory->SetBatches(journal->Batches());
  FHistory->show();
  FHistory->raise();
}

THistoryDialog* TForm1::HistoryDialog() const { return FHistory.data(); }
