#include "dupes/Remover.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fscomp/Trash.h"
#include "rtl/UniqueFd.h"

namespace {

// What the act's check says of a copy no longer as the plan saw it, or of its kept copy.
TRemoveResult& NotDone(TRemoveResult& AResult, TRemoveOutcome AOutcome, std::string AReason = {}) {
  AResult.Outcome = AOutcome;
  AResult.Reason = std::move(AReason);
  return AResult;
}

// The check a batch adds to the lookup: the status-change time the plan took, and for a
// link a kept copy that is there as recorded. roRemoved when the act may go on.
// The status is the one the lookup has just taken (nothing happened since).
TRemoveOutcome CheckContext(const TFoundFile& AFound, const TActContext& AContext, TCleanupAction AAction,
                            std::string& AReason) {
  if (AContext.CtimeNs != 0) {
    if (StampOf(AFound.St).CtimeNs != AContext.CtimeNs) {
      AReason = "its status changed after it was listed";
      return roChanged;
    }
  }
  if (!Links(AAction)) return roRemoved;
  if (!AContext.Kept) return roNoKeptCopy;
  if (AContext.Kept->Status().Outcome != loDone) {
    AReason = AContext.Kept->Status().Reason;
    return roChanged;
  }
  return roRemoved;
}

// A link's outcome as a removal's.
TRemover::TActResult FromLink(const TLinkResult& ALink) {
  TRemover::TActResult r(ALink.Error, ALink.Reason);
  switch (ALink.Outcome) {
    case loDone:
    case loAlready:
      r.Error = 0;
      break;
    case loChanged:
      r.Outcome = roChanged;
      break;
    case loDiffer:
      r.Outcome = roDiffer;
      break;
    case loNotSupported:
      r.Outcome = roNotSupported;
      break;
    case loOtherFs:
    case loStopped:
    case loRefused:
      if (r.Error == 0) r.Error = ALink.Outcome == loOtherFs ? EXDEV : EINTR;
      break;
  }
  return r;
}

}  // namespace

TRemoveResult TRemover::Remove(const TWalkRoot& ARoot, std::string_view AFullPath,
                               const TFileIdentity& AIdentity, const TActContext& AContext) {
  TFileFinder finder(ARoot);
  return Remove(finder, AFullPath, AIdentity, AContext);
}

TRemoveResult TRemover::Remove(TFileFinder& AFinder, std::string_view AFullPath,
                               const TFileIdentity& AIdentity, const TActContext& AContext) {
  const TFoundFile found = AFinder.Find(AFullPath, AIdentity);
  TRemoveResult r;
  r.Action = Action();
  r.FullPath = AFullPath;
  switch (found.Status) {
    case TLookupStatus::lsGone:
      r.Outcome = roVanished;
      return r;
    case TLookupStatus::lsChanged:
      r.Outcome = roChanged;
      return r;
    case TLookupStatus::lsError:
      r.Outcome = roUnchecked;
      r.Error = found.Error;
      r.Reason = std::strerror(found.Error);
      return r;
    case TLookupStatus::lsMatch:
      break;
  }
  std::string why;
  if (const TRemoveOutcome o = CheckContext(found, AContext, Action(), why); o != roRemoved)
    return NotDone(r, o, std::move(why));
  if (DryRun()) {
    r.Outcome = roWouldRemove;
    return r;
  }
  TActResult done = ActWith(found, AFullPath, AContext);
  if (done.Outcome != roRemoved) return NotDone(r, done.Outcome, std::move(done.Reason));
  if (done.Error == 0) {
    r.Outcome = roRemoved;
    r.TrashDir = std::move(done.TrashDir);
    r.TrashEntry = std::move(done.TrashEntry);
    return r;
  }
  r.Outcome = roRefused;
  r.Error = done.Error;
  r.Reason = done.Reason.empty() ? std::string(std::strerror(done.Error)) : std::move(done.Reason);
  return r;
}

TRemover::TActResult TDeleteRemover::Act(const TFoundFile& AFound, std::string_view) {
  // Without a Reason, a failed delete is reported through its error number.
  return {RemoveFoundFile(AFound), {}, {}, {}};
}

TRemover::TActResult TDeleteRemover::ActWith(const TFoundFile& AFound, std::string_view AFullPath,
                                             const TActContext& AContext) {
  if (!AContext.Kept || !AContext.KeptSameBytes) return Act(AFound, AFullPath);
  TActResult r;
  const TKeptFile& kept = *AContext.Kept;
  struct stat st {};
  if (kept.Status().Outcome != loDone || fstat(kept.Fd(), &st) != 0 || !IsRecordedFile(st, kept.Identity())) {
    r.Outcome = roChanged;
    r.Reason = "the kept copy with the same bytes changed after it was listed";
    return r;
  }
  TUniqueFd copy(openat(AFound.ParentFd.Get(), AFound.Name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!copy) return {errno, "the copy cannot be opened to compare it with the kept copy"};
  const TBytesCompare same = CompareFileBytes(copy.Get(), kept.Fd());
  if (same.Verdict == TBytesVerdict::bvError)
    return {same.Error ? same.Error : EIO, "the copy cannot be compared with the kept copy"};
  if (same.Verdict != TBytesVerdict::bvEqual) {
    r.Outcome = roDiffer;
    return r;
  }
  r = Act(AFound, AFullPath);
  // Unlinked: its blocks go with this last descriptor.
  if (r.Error == 0 && AContext.Release) AContext.Release->Release(std::move(copy));
  return r;
}

TRemover::TActResult TTrashRemover::Act(const TFoundFile& AFound, std::string_view AFullPath) {
  TTrashResult t = MoveFoundFileToTrash(AFound, AFullPath);
  return {t.Error, std::move(t.Reason), std::move(t.TrashDir), std::move(t.EntryName)};
}

TRemover::TActResult TLinkRemover::Act(const TFoundFile&, std::string_view) {
  TActResult r;
  r.Outcome = roNoKeptCopy;
  return r;
}

TRemover::TActResult TLinkRemover::ActWith(const TFoundFile& AFound, std::string_view AFullPath,
                                           const TActContext& AContext) {
  if (!AContext.Kept) return Act(AFound, AFullPath);
  // The stamp is the copy as the lookup found it a moment ago (its ctime checked against the
  // plan's); the link checks it again on the open copy and once more before the rename.
  const TFileStamp stamp = StampOf(AFound.St);
  return FromLink(FAction == caLink
                      ? HardLinkCopy(AFound, stamp, *AContext.Kept, bcCompare, nullptr, AContext.Release)
                      : ReflinkCopy(AFound, stamp, *AContext.Kept));
}
