#include "dupes/CleanupBatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "rtl/SysUtils.h"

std::vector<TBatchItem> BatchOfMarked(const TFileList& AList) {
  std::vector<TBatchItem> r;
  r.reserve(AList.MarkedCount());
  for (size_t i = 0; i < AList.Count(); ++i)
    if (AList.IsMarked(i) && !AList.IsGone(i)) r.push_back({i, AList.FullPath(i), AList.Identity(i)});
  return r;
}

namespace {

std::string Files(size_t AN) { return std::to_string(AN) + (AN == 1 ? " file" : " files"); }

// The counts of one outcome in the report.
void Count(TBatchReport& AReport, const TBatchFileResult& AResult) {
  switch (AResult.Outcome) {
    case roRemoved:
      ++AReport.Removed;
      AReport.RemovedBytes += AResult.Size;
      return;
    case roWouldRemove:
      ++AReport.WouldRemove;
      AReport.WouldRemoveBytes += AResult.Size;
      return;
    case roVanished:
      ++AReport.Vanished;
      break;
    case roChanged:
      ++AReport.Changed;
      break;
    case roUnchecked:
    case roRefused:
      ++AReport.Refused;
      break;
  }
  AReport.NotRemoved.push_back(AResult);
}

}  // namespace

std::string TBatchReport::Summary() const {
  const std::string details = BatchDetails(*this);
  return BatchCounts(*this) + (details.empty() ? "" : "\n\n" + details);
}

TBatchReport RunCleanupBatch(const TWalkRoot& ARoot, const std::vector<TBatchItem>& AItems,
                             TCleanupAction AAction, const std::atomic<bool>& AStop,
                             const TBatchCallbacks& ACallbacks, TRemover* ARemover) {
  std::unique_ptr<TRemover> own;
  if (!ARemover) {
    if (AAction == caTrash)
      own = std::make_unique<TTrashRemover>();
    else
      own = std::make_unique<TDeleteRemover>();
    ARemover = own.get();
  }
  TBatchReport report;
  report.Action = AAction;
  report.DryRun = ARemover->DryRun();
  TBatchProgress progress;
  progress.FilesTotal = AItems.size();
  for (const TBatchItem& item : AItems) progress.BytesTotal += static_cast<uint64_t>(item.Identity.Size);
  for (size_t k = 0; k < AItems.size(); ++k) {
    if (AStop.load(std::memory_order_relaxed)) {
      report.Stopped = true;
      report.NotReached = AItems.size() - k;
      break;
    }
    const TBatchItem& item = AItems[k];
    TBatchFileResult r{ARemover->Remove(ARoot, item.FullPath, item.Identity), k, item.Record,
                       static_cast<uint64_t>(item.Identity.Size)};
    if (r.Outcome == roRemoved && AAction == caTrash && !r.TrashEntry.empty())
      report.Trashed.push_back({item.Record, item.FullPath, item.Identity, r.TrashDir, r.TrashEntry});
    if (r.Outcome == roRemoved) report.RemovedRecords.push_back(item.Record);
    Count(report, r);
    ++progress.FilesDone;
    progress.BytesDone += r.Size;
    if (ACallbacks.OnFile) ACallbacks.OnFile(r);
    if (ACallbacks.OnProgress) ACallbacks.OnProgress(progress);
  }
  return report;
}

void ApplyBatchResult(TFileList& AList, const TBatchFileResult& AResult) {
  if (AResult.Record >= AList.Count()) return;
  if (LeftItsPath(AResult.Outcome)) AList.MarkGone(AResult.Record);
}

void ApplyBatchToList(TFileList& AList, const TBatchReport& AReport) {
  for (size_t i : AReport.RemovedRecords)
    if (i < AList.Count()) AList.MarkGone(i);
  for (const TBatchFileResult& r : AReport.NotRemoved) ApplyBatchResult(AList, r);
}

// ---------------------------------------------------------------------------------------
// Undo

namespace {

TRestoreResult RestoreOne(const TWalkRoot& ARoot, const TTrashedFile& AFile) {
  TRestoreFileResult done = RestoreFromTrash(ARoot, AFile);
  TRestoreResult r{AFile, done.Outcome, {}, done.Error, std::move(done.Reason)};
  if (r.Outcome != uoRestored) r.Message = r.Reason + "\n\n" + DisplayPath(AFile.FullPath);
  return r;
}

}  // namespace

std::string TUndoReport::Summary() const {
  std::string s = "Put back: " + Files(Restored) + ".\n";
  if (Restored < Results.size()) s += "Left in the trash: " + Files(Results.size() - Restored) + ".\n";
  for (const TRestoreResult& r : Results)
    if (r.Outcome != uoRestored) s += DisplayPath(r.File.FullPath) + ": " + r.Reason + "\n";
  return s;
}

TUndoReport UndoTrashed(const TWalkRoot& ARoot, const std::vector<TTrashedFile>& AFiles,
                        const std::function<void(const TRestoreResult&)>& AOnFile) {
  TUndoReport report;
  for (const TTrashedFile& f : AFiles) {
    TRestoreResult r = RestoreOne(ARoot, f);
    if (r.Outcome == uoRestored) ++report.Restored;
    if (AOnFile) AOnFile(r);
    report.Results.push_back(std::move(r));
  }
  return report;
}

void ApplyUndoToList(TFileList& AList, const TUndoReport& AReport) {
  for (const TRestoreResult& r : AReport.Results)
    if (r.Outcome == uoRestored && r.File.Record < AList.Count()) AList.MarkPresent(r.File.Record);
}
