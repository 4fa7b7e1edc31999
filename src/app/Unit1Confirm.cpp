// The main window's check before a batch: the marked copies whose contents no kept copy of
// their name holds are counted, their contents compared first where that is not known yet
// (on the worker, behind the progress box with its Stop button; Esc stops it too), and the
// confirmation names them, with Cancel as its default.
//
// The contents the window has learnt (a keep rule's comparison, this check's) stay with the
// records in FKnownContent until a new search, so a second batch asks at once.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <memory>

#include "app/Unit1.h"
#include "dupes/Pipeline.h"
#include "qt/Dialogs.h"
#include "qt/Guarded.h"
#include "qt/Text.h"
#include "rtl/ByteSize.h"

namespace {

QString Copies(size_t ACount) { return CountText(ACount) + (ACount == 1 ? " copy" : " copies"); }

}  // namespace

void TForm1::CheckBeforeBatch(TCleanupAction AAction) {
  if (FByContent) {
    // Every copy of a group by contents holds the group's bytes (FKnownContent says so since
    // the search): nothing to compare first.
    ConfirmBatch(AAction, FContentGroups);
    return;
  }
  auto groups = std::make_shared<TGroupSet>(GroupsOfMarked(FFileList));
  auto need = std::make_shared<TGroupSet>(GroupsNotCompared(FFileList, *groups, FKnownContent));
  if (need->Groups.empty()) {
    ConfirmBatch(AAction, *groups);
    return;
  }
  FContentRun = true;
  FStopWork = false;
  const QString what = QString("Comparing the contents of %1 names before the clean-up\u2026")
                           .arg(CountText(need->Groups.size()));
  ShowBatchDialog(what, true);
  // The progress reaches the box a few times a second from the comparing thread's counts.
  auto read = std::make_shared<std::atomic<uint64_t>>(0);
  auto copies = std::make_shared<std::atomic<size_t>>(0);
  size_t total = 0;
  for (const TCopyGroup& g : need->Groups) total += g.Records.size();
  auto* timer = new QTimer(this);
  timer->setInterval(100);
  connect(timer, &QTimer::timeout, this, [this, read, copies, total, what] {
    if (!BatchStop->isEnabled()) return;
    BatchLabel->setText(what + "\n" + Copies(copies->load()) + " of " + CountText(total) + " done, " +
                        SizeText(read->load()) + " read");
  });
  timer->start();
  TContentOptions options = FContentOptions;
  options.OnProgress = [read, copies](const TContentProgress& AProgress) {
    *read = AProgress.BytesRead;
    *copies = AProgress.CopiesDone;
  };
  auto content = std::make_shared<TRecordContent>();
  StartWorker(
      [this, need, content, options] { *content = CompareContents(FFileList, *need, FStopWork, options); },
      [this, AAction, groups, content, timer] {
        timer->deleteLater();
        FContentRun = false;
        HideBatchDialog();
        if (FStopWork) {
          Say("The comparison was stopped before the clean-up: nothing was removed.");
          return;
        }
        MergeContent(FKnownContent, *content);
        ConfirmBatch(AAction, *groups);
      });
}

void TForm1::ConfirmBatch(TCleanupAction AAction, const TGroupSet& AGroups) {
  const size_t n = FFileList.MarkedCount();
  if (n == 0) {
    Say("No copies are marked.");
    return;
  }
  const TUnkeptContents lost = MarkedWithoutKeptTwin(FFileList, AGroups, FKnownContent);
  const bool trash = AAction == caTrash;
  const QString what = Copies(n) + " (" + SizeText(MarkedToFree()) + ")";
  QString msg = trash ? "Move " + what + " marked for removal to the trash?"
                      : "Delete " + what + " marked for removal for good?";
  std::vector<TBatchItem> items = BatchOfMarked(FFileList);
  if (items.empty()) return;
  // Stamped now: a copy changed while the question is open is left alone.
  msg += SpaceFreedNote(AAction, items, MarkedToFree());
  if (lost.Copies > 0)
    msg += "\n\n" + CountText(lost.Copies) + " of the copies (" + SizeText(lost.Bytes) + ") " +
           (lost.Copies == 1 ? "holds contents no kept copy holds: it would be "
                             : "hold contents no kept copy holds: they would be ") +
           (trash ? "only in the trash." : "gone for good.");
  msg += trash ? QString("\n\nUndo Last Clean-up puts them back.")
               : QString("\n\nThey do not go to the trash: this cannot be undone.");
  const TMsgDlgBtn byDefault = trash && lost.Copies == 0 ? mbOK : mbCancel;
  if (MessageDlg(ToStd(msg), mtConfirmation, {mbOK, mbCancel}, 0, byDefault) != mrOk) return;
  if (std::shared_ptr<TJournal> journal = OpenBatchJournal()) StartBatch(AAction, std::move(items), journal);
}
