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

std::string SizeText(uint64_t ABytes) {
  static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  if (ABytes < 1024) return std::to_string(ABytes) + (ABytes == 1 ? " byte" : " bytes");
  double v = static_cast<double>(ABytes);
  size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

std::string Files(size_t AN) { return std::to_string(AN) + (AN == 1 ? " file" : " files"); }

TFileRec RecOf(const TBatchItem& AItem) {
  TFileRec r;
  r.FullPath = AItem.FullPath;
  r.FileSize = static_cast<uint64_t>(AItem.Identity.Size);
  r.Dev = AItem.Identity.Dev;
  r.Ino = AItem.Identity.Ino;
  r.MtimeNs = AItem.Identity.MtimeNs;
  return r;
}

const char* OutcomeWords(TRemoveOutcome AOutcome) {
  switch (AOutcome) {
    case roRemoved:
      return "removed";
    case roVanished:
      return "vanished before it could be removed";
    case roChanged:
      return "changed since the search, left alone";
    case roRefused:
      return "refused";
  }
  return "";
}

// The counts of one outcome in the report.
void Count(TBatchReport& AReport, const TBatchFileResult& AResult) {
  switch (AResult.Outcome) {
    case roRemoved:
      ++AReport.Removed;
      AReport.RemovedBytes += AResult.Size;
      return;
    case roVanished:
      ++AReport.Vanished;
      break;
    case roChanged:
      ++AReport.Changed;
      break;
    case roRefused:
      ++AReport.Refused;
      break;
  }
  AReport.NotRemoved.push_back(AResult);
}

}  // namespace

std::string TBatchReport::Summary() const {
  std::string s = (Action == caTrash ? "Moved to the trash: " : "Deleted: ") + Files(Removed) + " (" +
                  SizeText(RemovedBytes) + ").\n";
  if (Vanished) s += "Vanished before they could be removed: " + Files(Vanished) + ".\n";
  if (Changed) s += "Changed since the search, left alone: " + Files(Changed) + ".\n";
  if (Refused) s += "Refused: " + Files(Refused) + ".\n";
  if (Stopped) s += "Stopped: " + Files(NotReached) + " not reached, left alone.\n";
  for (const TBatchFileResult& r : NotRemoved) {
    s += DisplayPath(r.FullPath) + ": " + OutcomeWords(r.Outcome);
    if (r.Outcome == roRefused && !r.Message.empty()) {
      // The message's last paragraph is the system's reason.
      const size_t cut = r.Message.rfind("\n\n");
      s += " (" + (cut == std::string::npos ? r.Message : r.Message.substr(cut + 2)) + ")";
    }
    s += "\n";
  }
  return s;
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
    TRemoveResult done = ARemover->Remove(ARoot, RecOf(item));
    TBatchFileResult r{k,
                       item.Record,
                       item.FullPath,
                       static_cast<uint64_t>(item.Identity.Size),
                       done.Outcome,
                       std::move(done.Message)};
    if (done.Outcome == roRemoved && AAction == caTrash && !done.TrashEntry.empty())
      report.Trashed.push_back({item.Record, item.FullPath, item.Identity, done.TrashDir, done.TrashEntry});
    if (done.Outcome == roRemoved) report.RemovedRecords.push_back(item.Record);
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
  if (AResult.Outcome == roRemoved || AResult.Outcome == roVanished) AList.MarkGone(AResult.Record);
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
