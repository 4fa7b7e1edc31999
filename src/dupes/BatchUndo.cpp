/*
 * Takes one journal batch back and turns what happened into a report. UndoJournalBatch looks the
 * batch up and refuses it if it is missing or cannot be undone, then splits by action: link and
 * reflink batches go to UndoLinkBatch, while a trash batch is claimed, restored by UndoTrashBatch
 * and closed with EndUndo. The journal carries the state between attempts, since a file that stays
 * jfDone is picked up again by the next undo. A file's Index in the batch travels as Record
 * through the restore and ties each result to its journal line.
 */
#include "dupes/BatchUndo.h"

#include "dupes/JournalRecovery.h"
#include "rtl/SysUtils.h"

std::vector<TTrashedFile> TrashedFilesOf(const std::vector<TJournalFile>& AFiles) {
  std::vector<TTrashedFile> r;
  for (const TJournalFile& f : AFiles)
    if (f.State == jfDone && !f.TrashEntry.empty())
      r.emplace_back(f.Index, f.Path, f.Stamp.Identity, f.TrashDir, f.TrashEntry);
  return r;
}

namespace {

void UndoTrashBatch(TJournal& AJournal, const TJournalBatch& ABatch, TBatchUndoReport& AReport) {
  const std::vector<TJournalFile> files = AJournal.Files(ABatch.Id);
  // These files cannot be handed to UndoTrashed, and TrashedFilesOf drops them, so they are
  // reported here and stay jfDone.
  for (const TJournalFile& f : files)
    if (f.State == jfDone && f.TrashEntry.empty())
      AReport.NotUndone.push_back({f.Index, f.Path, "where it went in the trash is not known"});
  bool written = true;
  const TUndoReport undone = UndoTrashed(ABatch.Root, TrashedFilesOf(files), [&](const TRestoreResult& r) {
    const bool back = r.Outcome == uoRestored;
    // Mark stands left of &&, so one failed write does not keep later files from being marked. A
    // file not put back stays jfDone with its reason.
    written = AJournal.Mark(ABatch.Id, r.File.Record, back ? jfUndone : jfDone, r.Error,
                            back ? std::string() : "undo: " + r.Reason) &&
              written;
  });
  for (const TRestoreResult& r : undone.Results) {
    if (r.Outcome == uoRestored) {
      ++AReport.Undone;
      AReport.UndoneFiles.push_back({r.File.Record, r.File.FullPath, {}});
    } else {
      AReport.NotUndone.push_back({r.File.Record, r.File.FullPath, r.Reason});
    }
  }
  if (!written) AReport.Error = "The journal of clean-ups could not be written: " + AJournal.LastError();
}

}  // namespace

TBatchUndoReport UndoJournalBatch(TJournal& AJournal, int64_t ABatch, const std::atomic<bool>* AStop) {
  TBatchUndoReport report;
  report.Batch = ABatch;
  const std::optional<TJournalBatch> b = AJournal.Batch(ABatch);
  if (!b) {
    report.Error = "There is no clean-up " + std::to_string(ABatch) + " in the journal.";
    return report;
  }
  report.Action = b->Action;
  report.Root = b->Root;
  if (!b->CanUndo()) {
    report.Error = "Clean-up " + std::to_string(ABatch) + " cannot be undone: " + b->WhyNoUndo() + ".";
    return report;
  }
  if (b->Action == jaLink || b->Action == jaReflink) {
    // The states before the undo, kept because UndoLinkBatch changes them. A file undone by an
    // earlier attempt is jfUndone in both readings and is left out of UndoneFiles; one that went
    // from jfDone to jfUndone is listed.
    const std::vector<TJournalFile> files = AJournal.Files(ABatch);
    TLinkUndoReport links = UndoLinkBatch(AJournal, ABatch, AStop);
    report.Error = links.Error;
    report.Undone = links.Undone;
    for (const TUndoFileResult& f : links.NotUndone)
      report.NotUndone.push_back({f.Index, f.Path, f.Result.Reason});
    for (const TJournalFile& f : AJournal.Files(ABatch))
      if (f.State == jfUndone && f.Index < files.size() && files[f.Index].State == jfDone)
        report.UndoneFiles.push_back({f.Index, f.Path, {}});
    return report;
  }
  if (!AJournal.Claim(ABatch)) {
    report.Error = "Clean-up " + std::to_string(ABatch) + " is in use: " + AJournal.LastError();
    return report;
  }
  UndoTrashBatch(AJournal, *b, report);
  // EndUndo runs even when marks could not be written, to close the claim's work; the earlier
  // error is then the one kept.
  if (!AJournal.EndUndo(ABatch) && report.Error.empty())
    report.Error = "The journal of clean-ups could not be written: " + AJournal.LastError();
  return report;
}

std::string TBatchUndoReport::Summary() const {
  // The error stands alone only when no file was dealt with; otherwise the counts come first and
  // the error last.
  if (!Error.empty() && Undone == 0 && NotUndone.empty()) return Error;
  const bool trash = Action == jaTrash;
  std::string s = std::string(trash ? "Put back from the trash: " : "Given files of their own again: ") +
                  std::to_string(Undone) + (Undone == 1 ? " file." : " files.");
  if (!NotUndone.empty())
    s += "\n" + std::string(trash ? "Left in the trash (nothing was overwritten): " : "Left as they are: ") +
         std::to_string(NotUndone.size()) + (NotUndone.size() == 1 ? " file." : " files.");
  if (!Error.empty()) s += "\n" + Error;
  return s;
}
