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
#include "fscomp/Link.h"

// What a batch knows of a copy beyond the walk's identity.
struct TActContext {
  int64_t CtimeNs = 0;              // its status-change time when the plan was made (0: unknown)
  const TKeptFile* Kept = nullptr;  // the kept copy with the same bytes, open (null: none)
  bool KeptSameBytes = false;       // Kept's bytes were compared and agree (a deletion checks them)
  TFdReleaser* Release = nullptr;   // closes a replaced or deleted copy's last descriptor, which
                                    // frees its blocks, off the batch's thread (null: the act does)
};

class TRemover {
 public:
  virtual ~TRemover() = default;
  // Finds AFullPath (a path the walk from ARoot reported) again, compares it with AIdentity,
  // the identity the search recorded, and acts only on an exact match. Never throws for
  // file-system trouble (an action may throw for anything else).
  TRemoveResult Remove(const TWalkRoot& ARoot, std::string_view AFullPath, const TFileIdentity& AIdentity) {
    return Remove(ARoot, AFullPath, AIdentity, TActContext{});
  }
  // The same, and a copy whose status-change time is not AContext's (when known) is changed.
  TRemoveResult Remove(const TWalkRoot& ARoot, std::string_view AFullPath, const TFileIdentity& AIdentity,
                       const TActContext& AContext);
  // The same through AFinder (a batch's, over the walk's start folder), which keeps the start
  // folder and the last folders open from one copy to the next. The checks are the same:
  // the lookup's status (identity, and the status-change time when AContext knows it) decides
  // whether the act may go on, and the act checks the copy again as it opens it.
  TRemoveResult Remove(TFileFinder& AFinder, std::string_view AFullPath, const TFileIdentity& AIdentity,
                       const TActContext& AContext);
  TRemoveResult Remove(const TWalkRoot& ARoot, const TFileRec& ARec) {
    return Remove(ARoot, ARec.FullPath, ARec.Identity());
  }
  // What an action did (public so that helpers of an action can build one).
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
    // Nothing done for a reason of its own (roChanged, roDiffer, roNotSupported, roNoKeptCopy;
    // Reason says more); roRemoved: Error decides.
    TRemoveOutcome Outcome = roRemoved;
  };
  // The action this remover carries out (a dry run: the one it checks for).
  virtual TCleanupAction Action() const = 0;
  // Whether it only checks: a match is then roWouldRemove and nothing is changed.
  virtual bool DryRun() const { return false; }

 protected:
  // The action on a file the lookup matched, relative to its verified folder.
  virtual TActResult Act(const TFoundFile& AFound, std::string_view AFullPath) = 0;
  // The same with what the batch knows of the copy; by default Act.
  virtual TActResult ActWith(const TFoundFile& AFound, std::string_view AFullPath, const TActContext&) {
    return Act(AFound, AFullPath);
  }
};

// Deletes the file for good (unlink relative to its verified folder). Given a kept copy
// known to hold the same bytes, compares the two byte for byte first: a copy that differs, or
// whose kept copy changed, is left alone.
class TDeleteRemover : public TRemover {
 public:
  TCleanupAction Action() const override { return caDelete; }

 protected:
  TActResult Act(const TFoundFile& AFound, std::string_view AFullPath) override;
  TActResult ActWith(const TFoundFile& AFound, std::string_view AFullPath,
                     const TActContext& AContext) override;
};

// Replaces the copy with a hard link to its kept copy (HardLinkCopy, the bytes compared
// first) or makes it share the kept copy's blocks (ReflinkCopy). A copy without a kept copy
// is roNoKeptCopy.
class TLinkRemover : public TRemover {
 public:
  explicit TLinkRemover(TCleanupAction AAction) : FAction(AAction) {}
  TCleanupAction Action() const override { return FAction; }

 protected:
  TActResult Act(const TFoundFile& AFound, std::string_view AFullPath) override;
  TActResult ActWith(const TFoundFile& AFound, std::string_view AFullPath,
                     const TActContext& AContext) override;

 private:
  TCleanupAction FAction;
};

// Moves the file to the trash of its own device, never copying it anywhere.
class TTrashRemover : public TRemover {
 public:
  TCleanupAction Action() const override { return caTrash; }

 protected:
  TActResult Act(const TFoundFile& AFound, std::string_view AFullPath) override;
};

// The dry run of AAction: the same lookup and identity check (and for a link, a kept copy
// that is there as recorded), and nothing changed.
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
