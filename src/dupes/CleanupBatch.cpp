#include "dupes/CleanupBatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "dupes/Journal.h"
#include "fscomp/SpaceUsage.h"
#include "rtl/Parts.h"
#include "rtl/SysUtils.h"

namespace {

TBatchItem ItemOf(const TFileList& AList, size_t ARecord) {
  TBatchItem item{ARecord, AList.FullPath(ARecord), AList.Identity(ARecord)};
  item.WalkCtimeNs = AList.CtimeNs(ARecord);
  return item;
}

}  // namespace

std::vector<TBatchItem> BatchOfMarked(const TFileList& AList) {
  std::vector<TBatchItem> r;
  r.reserve(AList.MarkedCount());
  for (size_t i = 0; i < AList.Count(); ++i)
    if (AList.IsMarked(i) && !AList.IsGone(i)) r.push_back(ItemOf(AList, i));
  return r;
}

namespace {

// The kept copy of AGroup for its marked entry AEntry: by contents any present unmarked copy
// (all hold the same bytes); by name one with the same content letter. SIZE_MAX: none.
size_t KeptFor(const TFileList& AList, const TCopyGroup& AGroup, TMatch AMatch, size_t AEntry,
               const TRecordContent* AContent) {
  const size_t rec = AGroup.Records[AEntry];
  const bool byLetter = AMatch == mtName;
  if (byLetter && (!AContent || rec >= AContent->size() || (*AContent)[rec].State != TContentState::csLetter))
    return SIZE_MAX;
  for (size_t k : AGroup.Records) {
    if (k == rec || AList.IsMarked(k) || AList.IsGone(k)) continue;
    if (!byLetter) return k;
    if (k < AContent->size() && (*AContent)[k] == (*AContent)[rec]) return k;
  }
  return SIZE_MAX;
}

}  // namespace

std::vector<TBatchItem> PairedBatchOfMarked(const TFileList& AList, const TGroupSet& AGroups,
                                            const TRecordContent* AContent) {
  std::vector<TBatchItem> r;
  r.reserve(AList.MarkedCount());
  std::vector<bool> taken(AList.Count(), false);
  for (const TCopyGroup& g : AGroups.Groups) {
    for (size_t e = 0; e < g.Records.size(); ++e) {
      const size_t rec = g.Records[e];
      if (rec >= AList.Count() || taken[rec] || !AList.IsMarked(rec) || AList.IsGone(rec)) continue;
      taken[rec] = true;
      TBatchItem item = ItemOf(AList, rec);
      if (const size_t k = KeptFor(AList, g, AGroups.Match, e, AContent); k != SIZE_MAX) {
        item.HasKept = item.KeptSameBytes = true;
        item.KeptPath = AList.FullPath(k);
        item.Kept = AList.Identity(k);
      }
      r.push_back(std::move(item));
    }
  }
  // A marked copy in no group (none should be) still goes, with no kept copy.
  for (size_t i = 0; i < AList.Count(); ++i)
    if (!taken[i] && AList.IsMarked(i) && !AList.IsGone(i)) r.push_back(ItemOf(AList, i));
  return r;
}

namespace {

using TNameCounts = std::map<std::pair<uint64_t, uint64_t>, uint64_t>;

// Stamps AItems[ABegin, AEnd) not stamped yet, each with the space acting on it alone would
// free (ANames: how many names of each file the batch takes away), and sets AFound[k] for
// each found as the walk saw it. Through a finder of its own: parts run side by side.
void StampRange(const TWalkRoot& ARoot, std::vector<TBatchItem>& AItems, size_t ABegin, size_t AEnd,
                TCleanupAction AAction, const TNameCounts& ANames, std::vector<char>& AFound) {
  TFileFinder finder(ARoot);
  TSpaceCounter space;
  for (size_t k = ABegin; k < AEnd; ++k) {
    TBatchItem& item = AItems[k];
    if (item.Stamped) continue;
    item.Stamped = true;
    // The lookup's status is the file as found in its verified folder, without a link.
    const TFoundFile found = finder.Find(item.FullPath, item.Identity);
    if (found.Status != TLookupStatus::lsMatch) continue;
    AFound[k] = 1;
    item.CtimeNs = item.WalkCtimeNs != TFileList::NoCtime ? item.WalkCtimeNs : StampOf(found.St).CtimeNs;
    item.Attrs = OwnAttrsOf(found.St);
    const uint64_t going = ANames.at({item.Identity.Dev, item.Identity.Ino});
    item.Freed = space
                     .FreedBy(found.ParentFd.Get(), found.Name.c_str(), found.St,
                              AAction == caReflink ? faShareBlocks : faRemoveName, going)
                     .Freed;
  }
}

// Batches this large are stamped on a few threads (FIEMAP on btrfs costs tens of
// microseconds a file); smaller ones on the caller's.
constexpr size_t StampPart = 2048;
constexpr size_t StampParts = 4;

}  // namespace

void StampBatch(const TWalkRoot& ARoot, std::vector<TBatchItem>& AItems, TCleanupAction AAction) {
  // How many names of each file the batch takes away: a file keeps its blocks while it
  // has a name outside the batch.
  TNameCounts names;
  for (const TBatchItem& item : AItems) ++names[{item.Identity.Dev, item.Identity.Ino}];
  std::vector<char> found(AItems.size(), 0);  // bytes: each part writes its own
  RunInRanges(AItems.size(), std::min(StampParts, 1 + AItems.size() / StampPart),
              [&](size_t, size_t ABegin, size_t AEnd) {
                StampRange(ARoot, AItems, ABegin, AEnd, AAction, names, found);
              });
  // Names of one file in the batch free its blocks once, on the first found (a reflink
  // frees each inode's own blocks, and each name here is an inode of its own or not).
  if (AAction == caReflink) return;
  std::set<std::pair<uint64_t, uint64_t>> counted;
  for (size_t k = 0; k < AItems.size(); ++k) {
    if (!found[k]) continue;
    if (!counted.insert({AItems[k].Identity.Dev, AItems[k].Identity.Ino}).second) AItems[k].Freed = 0;
  }
}

namespace {

// Acting on one name of a file moves the file's status-change time (its link count or its
// place changed): the batch's later names of that same file take the time anew, so that
// the batch's own act is not taken for a change by someone else. The names of each file
// with several in the batch, in batch order (files with one name are not kept).
class TLinkedNames {
 public:
  explicit TLinkedNames(const std::vector<TBatchItem>& AItems) {
    // Sorted pairs cost 24 bytes a name; a map of every name would cost several times that.
    std::vector<std::tuple<uint64_t, uint64_t, size_t>> byFile;
    byFile.reserve(AItems.size());
    for (size_t k = 0; k < AItems.size(); ++k)
      byFile.emplace_back(AItems[k].Identity.Dev, AItems[k].Identity.Ino, k);
    std::sort(byFile.begin(), byFile.end());
    for (size_t a = 0, b = 0; a < byFile.size(); a = b) {
      b = a + 1;
      while (b < byFile.size() && std::get<0>(byFile[b]) == std::get<0>(byFile[a]) &&
             std::get<1>(byFile[b]) == std::get<1>(byFile[a]))
        ++b;
      if (b - a < 2) continue;
      std::vector<size_t>& names = FNames[{std::get<0>(byFile[a]), std::get<1>(byFile[a])}];
      for (size_t i = a; i < b; ++i) names.push_back(std::get<2>(byFile[i]));
    }
  }
  // Whether AItem names a file that another item of the batch names too.
  bool Has(const TBatchItem& AItem) const {
    return FNames.count({AItem.Identity.Dev, AItem.Identity.Ino}) > 0;
  }
  void RestampAfter(TFileFinder& AFinder, std::vector<TBatchItem>& AItems, size_t AActed) const {
    const auto it = FNames.find({AItems[AActed].Identity.Dev, AItems[AActed].Identity.Ino});
    if (it == FNames.end()) return;
    for (size_t j : it->second) {
      TBatchItem& other = AItems[j];
      if (j <= AActed || other.CtimeNs == 0) continue;
      const TFoundFile found = AFinder.Find(other.FullPath, other.Identity);
      if (found.Status == TLookupStatus::lsMatch) other.CtimeNs = StampOf(found.St).CtimeNs;
    }
  }

 private:
  std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> FNames;
};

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
    case roDiffer:
      ++AReport.Differ;
      break;
    case roNotSupported:
      ++AReport.NotSupported;
      break;
    case roNoKeptCopy:
      ++AReport.NoKeptCopy;
      break;
  }
  AReport.NotRemoved.push_back(AResult);
}

// The journal's record of the batch's files, as planned.
std::vector<TJournalFile> JournalFilesOf(const std::vector<TBatchItem>& AItems) {
  std::vector<TJournalFile> files(AItems.size());
  for (size_t k = 0; k < AItems.size(); ++k) {
    const TBatchItem& item = AItems[k];
    TJournalFile& f = files[k];
    f.Path = item.FullPath;
    f.Stamp = {item.Identity, item.CtimeNs};
    f.Attrs = item.Attrs;
    if (item.HasKept) {
      f.KeptPath = item.KeptPath;
      f.Kept = item.Kept;
    }
  }
  return files;
}

TJournalAction JournalActionOf(TCleanupAction AAction) {
  switch (AAction) {
    case caTrash:
      return jaTrash;
    case caLink:
      return jaLink;
    case caReflink:
      return jaReflink;
    case caDelete:
      break;
  }
  return jaDelete;
}

// Writes one file's outcome to the journal; false (with the reason in the report) when it
// cannot be written.
bool Journaled(TJournal& AJournal, TBatchReport& AReport, size_t AIndex, const TRemoveResult& AResult) {
  const int64_t id = AReport.JournalBatch;
  bool ok = true;
  if (AResult.Outcome == roRemoved) {
    if (!AResult.TrashEntry.empty())
      ok = AJournal.SetTrashEntry(id, AIndex, AResult.TrashDir, AResult.TrashEntry);
    ok = AJournal.Mark(id, AIndex, jfDone) && ok;
  } else {
    const std::string why =
        AResult.Outcome == roVanished ? "already gone" : OutcomeLine(AResult, false, DisplayPath);
    ok = AJournal.Mark(id, AIndex, jfFailed, AResult.Error, why);
  }
  if (!ok) AReport.JournalError = "The journal of clean-ups could not be written: " + AJournal.LastError();
  return ok;
}

// The remover an action uses when the caller gives none.
std::unique_ptr<TRemover> RemoverFor(TCleanupAction AAction) {
  if (AAction == caTrash) return std::make_unique<TTrashRemover>();
  if (Links(AAction)) return std::make_unique<TLinkRemover>(AAction);
  return std::make_unique<TDeleteRemover>();
}

// The kept copies of a batch, one open at a time: the items of one group follow each other,
// so each kept file is opened once for its run of copies. Found through the batch's finder.
class TKeptFiles {
 public:
  explicit TKeptFiles(TFileFinder& AFinder) : FFinder(AFinder) {}
  const TKeptFile* For(const TBatchItem& AItem) {
    if (!AItem.HasKept) return nullptr;
    if (!FKept || FPath != AItem.KeptPath || !(FKept->Identity() == AItem.Kept)) {
      FKept.reset();  // one descriptor at a time
      FPath = AItem.KeptPath;
      FKept.emplace(FFinder.Find(AItem.KeptPath, AItem.Kept), AItem.Kept);
    }
    return &*FKept;
  }

 private:
  TFileFinder& FFinder;
  std::string FPath;
  std::optional<TKeptFile> FKept;
};

// Reflinks side by side: the kernel's dedupe of one pair waits mostly on the file system's
// own work, and pairs of other files can go on meanwhile. A run of items, each of a file no
// other item names, is split into a few parts of neighbours (a group's copies share their
// kept file, whose dedupes would wait for each other), each part through a finder of its own.
// The outcomes come back in the batch's order, for the journal, the report and the callbacks.
constexpr size_t SideBySideRun = 256;
constexpr size_t SideBySideParts = 4;

// How many items from AFirst on may go side by side (0 or 1: go alone).
size_t SideBySide(const std::vector<TBatchItem>& AItems, size_t AFirst, const TLinkedNames& ALinked) {
  size_t n = 0;
  while (AFirst + n < AItems.size() && n < SideBySideRun && !ALinked.Has(AItems[AFirst + n])) ++n;
  return n;
}

// Acts on AItems[AFirst, AFirst + ACount) side by side; an item not reached (a stop) has no
// outcome.
std::vector<std::optional<TRemoveResult>> ActSideBySide(const TWalkRoot& ARoot, TFileFinder& AFinder,
                                                        const std::vector<TBatchItem>& AItems, size_t AFirst,
                                                        size_t ACount, TRemover& ARemover,
                                                        const std::atomic<bool>& AStop) {
  // Each kept file opened once for the run, through the batch's finder, before any part starts.
  std::vector<std::unique_ptr<TKeptFile>> kept;
  std::vector<const TKeptFile*> keptOf(ACount, nullptr);
  for (size_t i = 0; i < ACount; ++i) {
    const TBatchItem& item = AItems[AFirst + i];
    if (!item.HasKept) continue;
    const TBatchItem* before = i > 0 ? &AItems[AFirst + i - 1] : nullptr;
    if (kept.empty() || !before || !before->HasKept || before->KeptPath != item.KeptPath ||
        !(before->Kept == item.Kept))
      kept.push_back(std::make_unique<TKeptFile>(AFinder.Find(item.KeptPath, item.Kept), item.Kept));
    keptOf[i] = kept.back().get();
  }
  std::vector<std::optional<TRemoveResult>> results(ACount);
  RunInRanges(ACount, std::min(SideBySideParts, ACount), [&](size_t, size_t ABegin, size_t AEnd) {
    TFileFinder finder(ARoot);
    for (size_t i = ABegin; i < AEnd; ++i) {
      if (AStop.load(std::memory_order_relaxed)) return;
      const TBatchItem& item = AItems[AFirst + i];
      results[i] = ARemover.Remove(finder, item.FullPath, item.Identity,
                                   TActContext{item.CtimeNs, keptOf[i], item.KeptSameBytes, nullptr});
    }
  });
  return results;
}

}  // namespace

std::string TBatchReport::Summary() const {
  const std::string details = BatchDetails(*this);
  return BatchCounts(*this) + (details.empty() ? "" : "\n\n" + details);
}

namespace {

// Opens the batch in the journal; false (nothing may be touched) when it cannot be written.
bool BeginJournal(TJournal& AJournal, const TWalkRoot& ARoot, const std::vector<TBatchItem>& AItems,
                  TBatchReport& AReport) {
  std::vector<TJournalFile> files = JournalFilesOf(AItems);
  AReport.JournalBatch = AJournal.BeginBatch(JournalActionOf(AReport.Action), ARoot, files);
  if (AReport.JournalBatch != 0) return true;
  AReport.JournalError =
      "The journal of clean-ups could not be written, so nothing was touched: " + AJournal.LastError();
  AReport.NotReached = AItems.size();
  return false;
}

}  // namespace

TBatchReport RunCleanupBatch(const TWalkRoot& ARoot, const std::vector<TBatchItem>& AGiven,
                             TCleanupAction AAction, const std::atomic<bool>& AStop,
                             const TBatchCallbacks& ACallbacks, TRemover* ARemover, TJournal* AJournal) {
  std::unique_ptr<TRemover> own;
  if (!ARemover) {
    own = RemoverFor(AAction);
    ARemover = own.get();
  }
  TBatchReport report;
  report.Action = AAction;
  report.DryRun = ARemover->DryRun();
  std::vector<TBatchItem> items = AGiven;
  StampBatch(ARoot, items, AAction);
  report.SpaceCounted = true;
  TJournal* journal = report.DryRun ? nullptr : AJournal;
  if (journal && !BeginJournal(*journal, ARoot, items, report)) return report;
  TBatchProgress progress;
  progress.FilesTotal = items.size();
  for (const TBatchItem& item : items) progress.BytesTotal += static_cast<uint64_t>(item.Identity.Size);
  // One finder for the whole batch: the start folder is checked once, and the copies of one
  // folder are found from the same verified folder. Every act still checks its copy.
  TFileFinder finder(ARoot);
  TKeptFiles kept(finder);
  const TLinkedNames linked(items);
  // Replaced and deleted copies free their blocks as their last descriptor closes: off this
  // thread (a dry run frees nothing).
  std::optional<TFdReleaser> release;
  if (!report.DryRun && (Links(AAction) || AAction == caDelete)) release.emplace();
  // Only the batch's own reflink remover is known to keep no state of its own between acts.
  const bool sideBySide = own && AAction == caReflink && !report.DryRun;
  const auto taken = [&](size_t k, TRemoveResult&& AResult) {
    const TBatchItem& item = items[k];
    TBatchFileResult r{std::move(AResult), k, item.Record, static_cast<uint64_t>(item.Identity.Size)};
    if (r.Outcome == roRemoved) linked.RestampAfter(finder, items, k);
    if (journal) Journaled(*journal, report, k, r);
    if (r.Outcome == roRemoved && AAction == caTrash && !r.TrashEntry.empty())
      report.Trashed.push_back({item.Record, item.FullPath, item.Identity, r.TrashDir, r.TrashEntry});
    if (r.Outcome == roRemoved) {
      report.RemovedRecords.push_back(item.Record);
      report.FreedBytes += item.Freed;
    }
    if (r.Outcome == roWouldRemove) report.WouldFreeBytes += item.Freed;
    Count(report, r);
    ++progress.FilesDone;
    progress.BytesDone += r.Size;
    if (ACallbacks.OnFile) ACallbacks.OnFile(r);
    if (ACallbacks.OnProgress) ACallbacks.OnProgress(progress);
  };
  for (size_t k = 0; k < items.size();) {
    if (AStop.load(std::memory_order_relaxed) || !report.JournalError.empty()) {
      report.Stopped = true;
      report.NotReached += items.size() - k;
      break;
    }
    if (const size_t n = sideBySide ? SideBySide(items, k, linked) : 0; n > 1) {
      std::vector<std::optional<TRemoveResult>> done =
          ActSideBySide(ARoot, finder, items, k, n, *ARemover, AStop);
      for (size_t i = 0; i < n; ++i)
        if (done[i])
          taken(k + i, std::move(*done[i]));
        else
          ++report.NotReached;
      k += n;
      continue;
    }
    const TBatchItem& item = items[k];
    const TActContext context{item.CtimeNs, kept.For(item), item.KeptSameBytes,
                              release ? &*release : nullptr};
    taken(k, ARemover->Remove(finder, item.FullPath, item.Identity, context));
    ++k;
  }
  if (report.NotReached > 0) report.Stopped = true;
  if (journal && !journal->EndBatch(report.JournalBatch) && report.JournalError.empty())
    report.JournalError = "The journal of clean-ups could not be written: " + journal->LastError();
  return report;
}

void ApplyBatchResult(TFileList& AList, const TBatchFileResult& AResult) {
  if (AResult.Record >= AList.Count()) return;
  if (LeftItsPath(AResult.Outcome)) AList.MarkGone(AResult.Record);
}

// Both lists are needed: removed files appear only in RemovedRecords, vanished ones only in
// NotRemoved.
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
    // The callback comes before the push because the result is moved from there.
    if (AOnFile) AOnFile(r);
    report.Results.push_back(std::move(r));
  }
  return report;
}

void ApplyUndoToList(TFileList& AList, const TUndoReport& AReport) {
  for (const TRestoreResult& r : AReport.Results)
    if (r.Outcome == uoRestored && r.File.Record < AList.Count()) AList.MarkPresent(r.File.Record);
}
