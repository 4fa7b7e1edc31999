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

class TFd {
 public:
  explicit TFd(int AFd = -1) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }

 private:
  int FFd;
};

TRestoreResult Refusal(const TTrashedFile& AFile, TRestoreOutcome AOutcome, const std::string& AWhy) {
  return {AFile, AOutcome, AWhy + "\n\n" + DisplayPath(AFile.FullPath)};
}

// The folder the file came from, found again from the start folder without following links.
// -1 with errno set when it cannot be.
int OpenOriginFolder(const TWalkRoot& ARoot, const std::string& AFullPath) {
  const size_t slash = AFullPath.find_last_of('/');
  if (slash == std::string::npos) return errno = EINVAL, -1;
  const std::string folder = AFullPath.substr(0, slash);
  if (folder == ARoot.Path) {
    const int fd = open(ARoot.Path.empty() ? "/" : ARoot.Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || st.st_dev != ARoot.Dev || st.st_ino != ARoot.Ino) {
      close(fd);
      return errno = ESTALE, -1;
    }
    return fd;
  }
  // The folder as a path below the start folder: the finder stops at it (not a regular
  // file) with its parent verified.
  const TFoundFile found = FindRecordedFile(ARoot, folder, {});
  if (found.Status == TLookupStatus::lsGone) return errno = ENOENT, -1;
  if (found.Status == TLookupStatus::lsError) return errno = found.Error ? found.Error : EIO, -1;
  if (found.ParentFd < 0 || !S_ISDIR(found.Mode)) return errno = ENOTDIR, -1;
  return openat(found.ParentFd, found.Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

TRestoreResult RestoreOne(const TWalkRoot& ARoot, const TTrashedFile& AFile) {
  TFd trash(open(AFile.TrashDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  TFd files(trash.Valid() ? openat(trash.Get(), "files", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
  struct stat st;
  if (!files.Valid() || fstatat(files.Get(), AFile.EntryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Refusal(AFile, uoEntryChanged, "The file is no longer in the trash, so it cannot be put back.");
  if (!IsRecordedFile(st, AFile.Identity))
    return Refusal(AFile, uoEntryChanged,
                   "The trash entry is no longer the file that was moved there, so it was left alone.");
  const size_t slash = AFile.FullPath.find_last_of('/');
  const std::string name = AFile.FullPath.substr(slash == std::string::npos ? 0 : slash + 1);
  TFd folder(OpenOriginFolder(ARoot, AFile.FullPath));
  if (!folder.Valid())
    return Refusal(AFile, uoRefused,
                   std::string("The folder the file came from cannot be found again as it was (") +
                       std::strerror(errno) + "), so the file stays in the trash.");
  struct stat there;
  const bool taken = fstatat(folder.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
  int err = taken ? EEXIST : 0;
  if (!taken &&
      renameat2(files.Get(), AFile.EntryName.c_str(), folder.Get(), name.c_str(), RENAME_NOREPLACE) != 0)
    err = errno;
  if (err == EEXIST || err == ENOTEMPTY)
    return Refusal(
        AFile, uoPlaceTaken,
        "Something is at the file's place again, so it stays in the trash: nothing is overwritten.");
  if (err != 0)
    return Refusal(
        AFile, uoRefused,
        std::string("The file could not be put back: ") + std::strerror(err) + ". It stays in the trash.");
  TFd info(openat(trash.Get(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (info.Valid()) unlinkat(info.Get(), (AFile.EntryName + ".trashinfo").c_str(), 0);
  return {AFile, uoRestored, {}};
}

}  // namespace

std::string TUndoReport::Summary() const {
  std::string s = "Put back: " + Files(Restored) + ".\n";
  if (Restored < Results.size()) s += "Left in the trash: " + Files(Results.size() - Restored) + ".\n";
  for (const TRestoreResult& r : Results) {
    if (r.Outcome == uoRestored) continue;
    const size_t cut = r.Message.find("\n\n");
    s += DisplayPath(r.File.FullPath) + ": " + r.Message.substr(0, cut) + "\n";
  }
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
