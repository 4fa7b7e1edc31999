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
TRemoveOutcome CheckContext(const TFoundFile& AFound, const TActContext& AContext, TCleanupAction AAction,
                            std::string& AReason) {
  if (AContext.CtimeNs != 0) {
    struct stat st {};
    if (const int err = StatFoundFile(AFound, st)) {
      AReason = std::strerror(err);
      return roUnchecked;
    }
    if (StampOf(st).CtimeNs != AContext.CtimeNs) {
      AReason = "its status changed after the plan was made";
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
  const TFoundFile found = FindRecordedFile(ARoot, AFullPath, AIdentity);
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
  const TUniqueFd copy(openat(AFound.ParentFd.Get(), AFound.Name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!copy) return {errno, "the copy cannot be opened to compare it with the kept copy"};
  const TBytesCompare same = CompareFileBytes(copy.Get(), kept.Fd());
  if (same.Verdict == TBytesVerdict::bvError)
    return {same.Error ? same.Error : EIO, "the copy cannot be compared with the kept copy"};
  if (same.Verdict != TBytesVerdict::bvEqual) {
    r.Outcome = roDiffer;
    return r;
  }
  return Act(AFound, AFullPath);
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
  struct stat st {};
  if (const int err = StatFoundFile(AFound, st)) return {err};
  // The stamp is the copy as found a moment ago (its ctime checked against the plan's).
  const TFileStamp stamp = StampOf(st);
  return FromLink(FAction == caLink ? HardLinkCopy(AFound, stamp, *AContext.Kept)
                                    : ReflinkCopy(AFound, stamp, *AContext.Kept));
}
