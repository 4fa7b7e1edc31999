/*
 * Removes one recorded file in two steps: a lookup compares what is at its path with the recorded
 * identity, and a match alone goes on to the virtual-style step Act, which deletes or moves to the
 * trash. Outcomes come back in the result, with a message for changed or refused files.
 */
#include "dupes/Remover.h"

#include <cstring>

#include "fscomp/Trash.h"
#include "rtl/SysUtils.h"

TRemoveResult TRemover::Remove(const TWalkRoot& ARoot, const TFileRec& ARec) {
  const TFoundFile found = FindRecordedFile(ARoot, ARec.FullPath, ARec.Identity());
  const std::string path = DisplayPath(ARec.FullPath);  // for the messages only
  TRemoveResult r;
  switch (found.Status) {
    // Already gone is not a failure, so Message stays empty.
    case TLookupStatus::lsGone:
      r.Outcome = roVanished;
      return r;
    case TLookupStatus::lsChanged:
      r.Outcome = roChanged;
      r.Message =
          "The file has changed since the search, so it was left alone: another file, a link or a folder is "
          "at its path now, or its size or time has changed.\n\n" +
          path;
      return r;
    case TLookupStatus::lsError:
      r.Outcome = roRefused;
      r.Message = "The file could not be checked against what the search found, so it was left alone.\n\n" +
                  path + "\n\n" + std::strerror(found.Error);
      return r;
    case TLookupStatus::lsMatch:
      break;
  }
  // Act gets the lookup's own result, so the check must come first.
  const TActResult done = Act(found, ARec.FullPath);
  if (done.Error == 0) {
    r.Outcome = roRemoved;
    r.TrashDir = done.TrashDir;
    r.TrashEntry = done.TrashEntry;
    return r;
  }
  r.Outcome = roRefused;
  // An empty Reason falls back to the system's text for the error number.
  r.Message = FailureHeadline() + "\n\n" + path + "\n\n" +
              (done.Reason.empty() ? std::string(std::strerror(done.Error)) : done.Reason);
  return r;
}

TRemover::TActResult TDeleteRemover::Act(const TFoundFile& AFound, std::string_view) {
  // Without a Reason, a failed delete is reported through its error number.
  return {RemoveFoundFile(AFound), {}, {}, {}};
}

TRemover::TActResult TTrashRemover::Act(const TFoundFile& AFound, std::string_view AFullPath) {
  TTrashResult t = MoveFoundFileToTrash(AFound, AFullPath);
  return {t.Error, std::move(t.Reason), std::move(t.TrashDir), std::move(t.EntryName)};
}
