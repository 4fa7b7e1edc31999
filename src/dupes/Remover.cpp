#include "dupes/Remover.h"

#include <cstring>

#include "fscomp/Trash.h"

TRemoveResult TRemover::Remove(const TWalkRoot& ARoot, std::string_view AFullPath,
                               const TFileIdentity& AIdentity) {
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
  if (DryRun()) {
    r.Outcome = roWouldRemove;
    return r;
  }
  TActResult done = Act(found, AFullPath);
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

TRemover::TActResult TTrashRemover::Act(const TFoundFile& AFound, std::string_view AFullPath) {
  TTrashResult t = MoveFoundFileToTrash(AFound, AFullPath);
  return {t.Error, std::move(t.Reason), std::move(t.TrashDir), std::move(t.EntryName)};
}
