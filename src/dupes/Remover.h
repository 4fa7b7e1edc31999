#pragma once
// Removing a copy the search found: one seam with several actions (deleting it for good,
// moving it to the trash, and the dry run that only checks). Every action runs only after
// the copy has been found again from the search's start folder, without following links, as
// the very file the search saw. The window holds one remover per action; a test gives it its
// own. What happened comes back as a value (Outcome.h), never as text.
#include <string>
#include <string_view>
#include <utility>

#include "dupes/FileList.h"
#include "dupes/Outcome.h"
#include "fscomp/FileIdentity.h"

class TRemover {
 public:
  virtual ~TRemover() = default;
  // Finds AFullPath (a path the walk from ARoot reported) again, compares it with AIdentity,
  // the identity the search recorded, and acts only on an exact match. Never throws for
  // file-system trouble (an action may throw for anything else).
  TRemoveResult Remove(const TWalkRoot& ARoot, std::string_view AFullPath, const TFileIdentity& AIdentity);
  TRemoveResult Remove(const TWalkRoot& ARoot, const TFileRec& ARec) {
    return Remove(ARoot, ARec.FullPath, ARec.Identity());
  }
  // The action this remover carries out (a dry run: the one it checks for).
  virtual TCleanupAction Action() const = 0;
  // Whether it only checks: a match is then roWouldRemove and nothing is changed.
  virtual bool DryRun() const { return false; }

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
};

// Deletes the file for good (unlink relative to its verified folder).
class TDeleteRemover : public TRemover {
 public:
  TCleanupAction Action() const override { return caDelete; }

 protected:
  TActResult Act(const TFoundFile& AFound, std::string_view AFullPath) override;
};

// Moves the file to the trash of its own device, never copying it anywhere.
class TTrashRemover : public TRemover {
 public:
  TCleanupAction Action() const override { return caTrash; }

 protected:
  TActResult Act(const TFoundFile& AFound, std::string_view AFullPath) override;
};

// The dry run of AAction: the same lookup and identity check, and nothing changed.
class TDryRunRemover : public TRemover {
 public:
  explicit TDryRunRemover(TCleanupAction AAction) : FAction(AAction) {}
  TCleanupAction Action() const override { return FAction; }
  bool DryRun() const override { return true; }

 protected:
  TActResult Act(const TFoundFile&, std::string_view) override { return {}; }

 private:
  TCleanupAction FAction;
};
