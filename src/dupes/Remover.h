#pragma once
// Removing a copy the search found: one seam with several actions (deleting it for good,
// moving it to the trash). Every action runs only after the copy has been found again from
// the search's start folder, without following links, as the very file the search saw.
// The window holds one remover per action; a test gives it its own.
#include <string>
#include <string_view>
#include <utility>

#include "dupes/FileList.h"
#include "fscomp/FileIdentity.h"

enum class TRemoveOutcome {
  roRemoved,   // the file left its path by this action
  roVanished,  // nothing was at the path any more: the copy is gone all the same
  roChanged,   // something else is at the path now: nothing was done
  roRefused    // the lookup or the action failed: nothing was done
};
using enum TRemoveOutcome;

struct TRemoveResult {
  TRemoveOutcome Outcome = roRefused;
  // For roChanged and roRefused: what happened in plain words, with the path, for a
  // message box. Empty otherwise.
  std::string Message;
  // For roRemoved by a move to the trash: the trash folder and the entry's name there.
  std::string TrashDir, TrashEntry;
};

class TRemover {
 public:
  virtual ~TRemover() = default;
  // Finds ARec again below ARoot, compares it with the identity the search recorded and
  // acts only on an exact match. Never throws for file-system trouble (an action may throw
  // for anything else).
  TRemoveResult Remove(const TWalkRoot& ARoot, const TFileRec& ARec);

 protected:
  struct TActResult {
    // A constructor, so that an action written as {error, reason} still compiles cleanly.
    TActResult(int AError = 0, std::string AReason = {}, std::string ATrashDir = {},
               std::string ATrashEntry = {})
        : Error(AError),
          Reason(std::move(AReason)),
          TrashDir(std::move(ATrashDir)),
          TrashEntry(std::move(ATrashEntry)) {}
    int Error;                         // 0: done; else the errno of the refusal
    std::string Reason;                // optional: the reason in words (else the system's text for Error)
    std::string TrashDir, TrashEntry;  // where a move to the trash put the file
  };
  // The action on a file the lookup matched, relative to its verified folder.
  virtual TActResult Act(const TFoundFile& AFound, std::string_view AFullPath) = 0;
  // The first line of a refusal, such as "The file could not be deleted".
  virtual std::string FailureHeadline() const = 0;
};

// Deletes the file for good (unlink relative to its verified folder).
class TDeleteRemover : public TRemover {
 protected:
  TActResult Act(const TFoundFile& AFound, std::string_view AFullPath) override;
  std::string FailureHeadline() const override { return "The file could not be deleted."; }
};

// Moves the file to the trash of its own device, never copying it anywhere.
class TTrashRemover : public TRemover {
 protected:
  TActResult Act(const TFoundFile& AFound, std::string_view AFullPath) override;
  std::string FailureHeadline() const override { return "The file could not be moved to the trash."; }
};
