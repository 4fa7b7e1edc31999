#include "dupes/JournalRecovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "fscomp/FileIdentity.h"
#include "fscomp/SpaceUsage.h"
#include "fscomp/Trash.h"
#include "rtl/UniqueFd.h"

namespace {

std::string ParentOf(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : APath.substr(0, slash);
}

// Where a file moved to the trash may be: the entries of the trash folders that could have
// taken it, each folder read once, by inode.
class TTrashIndex {
 public:
  // The entry (trash folder, name) of the file AId in one of the folders, or false.
  bool Find(const std::vector<std::string>& ADirs, const TFileIdentity& AId, std::string& ADir,
            std::string& AEntry) {
    for (const std::string& dir : ADirs) {
      if (FRead.insert(dir).second) Read(dir);
      const auto it = FEntries.find({dir, AId.Dev, AId.Ino});
      if (it != FEntries.end() && it->second.second == AId) {
        ADir = dir;
        AEntry = it->second.first;
        return true;
      }
    }
    return false;
  }

 private:
  void Read(const std::string& ADir) {
    DIR* d = opendir((ADir + "/files").c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
      struct stat st;
      if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      FEntries[{ADir, st.st_dev, st.st_ino}] = {e->d_name, IdentityOf(st)};
    }
    closedir(d);
  }

  struct TKey {
    std::string Dir;
    uint64_t Dev, Ino;
    bool operator<(const TKey& A) const { return std::tie(Dev, Ino, Dir) < std::tie(A.Dev, A.Ino, A.Dir); }
  };
  std::set<std::string> FRead;
  std::map<TKey, std::pair<std::string, TFileIdentity>> FEntries;
};

// The trash folders a file may have gone to: the one recorded, else the home trash and the
// two at the top of its own file system (found by going up while the device stays).
std::vector<std::string> TrashCandidates(const TJournalFile& AFile) {
  if (!AFile.TrashDir.empty()) return {AFile.TrashDir};
  std::vector<std::string> r{HomeTrashPath()};
  std::string top = ParentOf(AFile.Path);
  struct stat st;
  if (stat(top.c_str(), &st) != 0 || st.st_dev != AFile.Stamp.Identity.Dev) return r;
  for (std::string up = ParentOf(top); top != "/"; up = ParentOf(top)) {
    if (stat(up.c_str(), &st) != 0 || st.st_dev != AFile.Stamp.Identity.Dev) break;
    top = up;
  }
  const std::string base = top == "/" ? "" : top;
  const std::string uid = std::to_string(getuid());
  r.push_back(base + "/.Trash/" + uid);
  r.push_back(base + "/.Trash-" + uid);
  return r;
}

struct TDecision {
  TJournalFileState State = jfSkipped;
  std::string Reason;
  std::string TrashDir, TrashEntry;  // trash, done: where it is now
};

TDecision Skipped() { return {jfSkipped, "not reached before the batch was interrupted", {}, {}}; }
TDecision Changed() { return {jfFailed, "something else is at its path now", {}, {}}; }

TDecision DecideTrash(TFileFinder& AFinder, TTrashIndex& ATrash, const TJournalFile& AFile) {
  const TLookupStatus at = AFinder.Find(AFile.Path, AFile.Stamp.Identity).Status;
  if (at == TLookupStatus::lsMatch) return Skipped();
  TDecision d{jfDone, {}, {}, {}};
  if (ATrash.Find(TrashCandidates(AFile), AFile.Stamp.Identity, d.TrashDir, d.TrashEntry)) return d;
  if (at == TLookupStatus::lsGone) return {jfFailed, "it is neither at its path nor in the trash", {}, {}};
  return Changed();
}

TDecision DecideDelete(TFileFinder& AFinder, const TJournalFile& AFile) {
  switch (AFinder.Find(AFile.Path, AFile.Stamp.Identity).Status) {
    case TLookupStatus::lsGone:
      return {jfDone, {}, {}, {}};
    case TLookupStatus::lsMatch:
      return Skipped();
    default:
      return Changed();
  }
}

TDecision DecideLink(TFileFinder& AFinder, const TJournalFile& AFile) {
  if (AFinder.Find(AFile.Path, AFile.Kept).Status == TLookupStatus::lsMatch) return {jfDone, {}, {}, {}};
  if (AFinder.Find(AFile.Path, AFile.Stamp.Identity).Status == TLookupStatus::lsMatch) return Skipped();
  return Changed();
}

TDecision DecideReflink(TFileFinder& AFinder, const TJournalFile& AFile) {
  const TFoundFile found = AFinder.Find(AFile.Path, AFile.Stamp.Identity);
  if (found.Status != TLookupStatus::lsMatch) return Changed();
  TUniqueFd fd(
      openat(found.ParentFd.Get(), found.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() >= 0 && SharedBytes(fd.Get()) > 0) return {jfDone, {}, {}, {}};
  return Skipped();
}

// What a hard link whose process died between its two steps leaves: the kept file under a
// temporary name ".twinsweep-link-…" in the copy's folder (HardLinkCopy). Such a name is
// removed only where it is a regular file that is the kept file recorded for a copy of
// that folder and that file keeps another name (so no bytes go); anything else with that
// prefix stays.
class TLeftoverLinks {
 public:
  explicit TLeftoverLinks(const TWalkRoot& ARoot) : FRoot(ARoot) {}

  // A copy of the batch not linked: its folder may hold a temporary name of its kept file.
  void Add(const TJournalFile& AFile) {
    std::string folder;
    if (FolderBelowRoot(AFile.Path, folder)) FKept[folder].insert({AFile.Kept.Dev, AFile.Kept.Ino});
  }

  // Removes those names; how many. Each folder is opened from the start folder beneath it,
  // following no link, and read once.
  uint64_t Remove() {
    int err = 0;
    const TUniqueFd root = OpenWalkRoot(FRoot, err);
    if (!root) return 0;
    uint64_t removed = 0;
    for (const auto& [folder, kept] : FKept) {
      const int fd = OpenBeneath(root.Get(), folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) removed += RemoveIn(fd, kept);
    }
    return removed;
  }

 private:
  using TInodes = std::set<std::pair<uint64_t, uint64_t>>;
  static constexpr std::string_view Prefix = ".twinsweep-link-";

  // The folder of APath below the start folder ("" for the start folder itself), of plain
  // components only; false for a path that is not below it.
  bool FolderBelowRoot(const std::string& APath, std::string& AFolder) const {
    const std::string& root = FRoot.Path;
    if (APath.size() <= root.size() + 1 || APath.compare(0, root.size(), root) != 0 ||
        APath[root.size()] != '/')
      return false;
    const std::string rel = APath.substr(root.size() + 1);
    const size_t slash = rel.rfind('/');
    AFolder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    for (size_t from = 0; !AFolder.empty() && from <= AFolder.size();) {
      const size_t end = std::min(AFolder.find('/', from), AFolder.size());
      const std::string_view part = std::string_view(AFolder).substr(from, end - from);
      if (part.empty() || part == "." || part == "..") return false;
      from = end + 1;
    }
    return true;
  }

  // Takes over ADir (a folder open for reading).
  static uint64_t RemoveIn(int ADir, const TInodes& AKept) {
    DIR* d = fdopendir(ADir);
    if (!d) {
      close(ADir);
      return 0;
    }
    std::vector<std::string> found;
    while (const dirent* e = readdir(d)) {
      if (std::string_view(e->d_name).substr(0, Prefix.size()) != Prefix) continue;
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
          st.st_nlink < 2 || !AKept.count({st.st_dev, st.st_ino}))
        continue;
      found.emplace_back(e->d_name);
    }
    uint64_t removed = 0;
    for (const std::string& name : found) removed += unlinkat(dirfd(d), name.c_str(), 0) == 0;
    closedir(d);
    return removed;
  }

  TWalkRoot FRoot;
  std::map<std::string, TInodes> FKept;
};

// Decides each planned file of one claimed batch and writes the decisions; a link batch's
// temporary names are removed after.
bool ReconcileBatch(TJournal& AJournal, const TJournalBatch& ABatch, TReconciledBatch& ACounts) {
  TFileFinder finder(ABatch.Root);
  TTrashIndex trash;
  TLeftoverLinks leftovers(ABatch.Root);
  for (const TJournalFile& f : AJournal.Files(ABatch.Id)) {
    if (ABatch.Action == jaLink && f.State != jfDone && f.State != jfPlanned) leftovers.Add(f);
    if (f.State != jfPlanned) continue;
    TDecision d;
    switch (ABatch.Action) {
      case jaTrash:
        d = DecideTrash(finder, trash, f);
        break;
      case jaDelete:
        d = DecideDelete(finder, f);
        break;
      case jaLink:
        d = DecideLink(finder, f);
        break;
      case jaReflink:
        d = DecideReflink(finder, f);
        break;
    }
    if (!d.TrashEntry.empty() && !AJournal.SetTrashEntry(ABatch.Id, f.Index, d.TrashDir, d.TrashEntry))
      return false;
    if (!AJournal.Mark(ABatch.Id, f.Index, d.State, 0, d.Reason)) return false;
    ++(d.State == jfDone      ? ACounts.FoundDone
       : d.State == jfSkipped ? ACounts.FoundSkipped
                              : ACounts.FoundChanged);
    if (ABatch.Action == jaLink && d.State != jfDone) leftovers.Add(f);
  }
  ACounts.LeftoversRemoved = leftovers.Remove();
  return AJournal.EndReconcile(ABatch.Id);
}

// An undo whose mark was lost with its process left a new file with the copy's size and
// modification time at the path: that file counts as taken back.
bool LooksUndone(const TFoundFile& AAt, const TJournalFile& AFile, const TFileIdentity& AExpected) {
  struct stat st;
  if (!AAt.ParentFd || fstatat(AAt.ParentFd.Get(), AAt.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  const TFileIdentity now = IdentityOf(st);
  return S_ISREG(st.st_mode) && now.Ino != AExpected.Ino && now.Size == AFile.Stamp.Identity.Size &&
         now.MtimeNs == AFile.Stamp.Identity.MtimeNs;
}

// Undoes one file as far as its unshare's last step: AUnshare is prepared when the result is
// loDone, and then finished by the caller.
TUndoFileResult UndoOne(TFileFinder& AFinder, TJournalAction AAction, const TJournalFile& AFile,
                        TPreparedUnshare& AUnshare, const std::atomic<bool>* AStop) {
  // What the batch left at the path: the kept file's inode, or the copy's own.
  const TFileIdentity& expected = AAction == jaLink ? AFile.Kept : AFile.Stamp.Identity;
  TUndoFileResult r{AFile.Index, AFile.Path, {}};
  const TFoundFile at = AFinder.Find(AFile.Path, expected);
  switch (at.Status) {
    case TLookupStatus::lsMatch:
      r.Result = AUnshare.Prepare(at, expected, AFile.Attrs, AStop);
      break;
    case TLookupStatus::lsGone:
      r.Result = {loChanged, 0, "nothing is at its path any more"};
      break;
    case TLookupStatus::lsChanged:
      r.Result = LooksUndone(at, AFile, expected)
                     ? TLinkResult{loAlready, 0, {}}
                     : TLinkResult{loChanged, 0, "the file at its path is not the one the batch left there"};
      break;
    case TLookupStatus::lsError:
      r.Result = {loRefused, at.Error, "it cannot be found again"};
      break;
  }
  return r;
}

// How many files an undo prepares before it finishes them: one flush of the disk then
// carries most of them. Each holds two descriptors (and its folder's) meanwhile.
constexpr size_t UndoGroup = 32;

// Undoes the files of AFiles at AIndices (all done) as one group, in order: each is prepared,
// then each prepared one finished. The results, in the same order.
std::vector<TUndoFileResult> UndoGroupOf(TFileFinder& AFinder, TJournalAction AAction,
                                         const std::vector<TJournalFile>& AFiles,
                                         const std::vector<size_t>& AIndices,
                                         const std::atomic<bool>* AStop) {
  std::vector<TUndoFileResult> results;
  std::vector<TPreparedUnshare> unshares(AIndices.size());
  for (size_t k = 0; k < AIndices.size(); ++k)
    results.push_back(UndoOne(AFinder, AAction, AFiles[AIndices[k]], unshares[k], AStop));
  for (size_t k = 0; k < AIndices.size(); ++k)
    if (results[k].Result.Outcome == loDone) results[k].Result = unshares[k].Finish();
  return results;
}

}  // namespace

std::vector<TReconciledBatch> ReconcileJournal(TJournal& AJournal, std::string* AError) {
  std::vector<TReconciledBatch> r;
  for (const TJournalBatch& listed : AJournal.Batches()) {
    if (listed.State != jbOpen || !AJournal.Claim(listed.Id)) continue;
    // Read again under the lock: another process may have closed it meanwhile.
    const std::optional<TJournalBatch> b = AJournal.Batch(listed.Id);
    if (!b || b->State != jbOpen) {
      AJournal.Release(listed.Id);
      continue;
    }
    TReconciledBatch counts;
    counts.Batch = b->Id;
    if (!ReconcileBatch(AJournal, *b, counts)) {
      if (AError) *AError = AJournal.LastError();
      AJournal.Release(b->Id);
      continue;
    }
    r.push_back(counts);
  }
  return r;
}

TLinkUndoReport UndoLinkBatch(TJournal& AJournal, int64_t ABatch, const std::atomic<bool>* AStop) {
  TLinkUndoReport report;
  const std::optional<TJournalBatch> b = AJournal.Batch(ABatch);
  if (!b) return {"There is no batch " + std::to_string(ABatch) + " in the journal", 0, {}};
  if (b->Action != jaLink && b->Action != jaReflink)
    return {"The batch is not a link or reflink batch", 0, {}};
  if (!b->CanUndo()) return {"The batch cannot be undone: " + b->WhyNoUndo(), 0, {}};
  if (!AJournal.Claim(ABatch)) return {AJournal.LastError(), 0, {}};
  TFileFinder finder(b->Root);
  const std::vector<TJournalFile> files = AJournal.Files(ABatch);
  std::vector<size_t> group;
  // Undoes the group and marks its files; false when the journal cannot be written.
  auto undoGroup = [&] {
    for (TUndoFileResult& one : UndoGroupOf(finder, b->Action, files, group, AStop)) {
      const bool undone = one.Result.Ok();
      if (!AJournal.Mark(ABatch, one.Index, undone ? jfUndone : jfDone, one.Result.Error,
                         undone ? std::string() : "undo: " + one.Result.Reason)) {
        report.Error = AJournal.LastError();
        return false;
      }
      if (undone)
        ++report.Undone;
      else
        report.NotUndone.push_back(std::move(one));
    }
    group.clear();
    return true;
  };
  bool written = true;
  for (size_t i = 0; i < files.size() && written; ++i) {
    if (files[i].State != jfDone) continue;
    if (AStop && AStop->load(std::memory_order_relaxed)) break;
    group.push_back(i);
    if (group.size() == UndoGroup) written = undoGroup();
  }
  if (written && !group.empty()) undoGroup();
  if (!AJournal.EndUndo(ABatch) && report.Error.empty()) report.Error = AJournal.LastError();
  return report;
}
