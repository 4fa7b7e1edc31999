#pragma once
// Removing many copies in one go, and putting the last batch's trashed files back.
//
// A batch works on copies of what it needs (paths and identities), never on the search's
// list, so it can run on a thread of its own while the window keeps the list: the window
// applies each file's outcome to its list from the per-file callback (posted to its own
// thread), or once at the end with ApplyBatchToList.
//
// Each file goes through the very check a single removal uses (TRemover): found again from
// the search's start folder one component at a time without following links, acted on only
// when it is exactly the file the search saw. Moving to the trash writes the .trashinfo
// first (created exclusively), renames the file, and removes the .trashinfo again when the
// rename fails, so a file is either fully in the trash or untouched. A stop is noticed
// between files, never in the middle of one. A dry run is the same batch with a remover that
// checks and changes nothing (TDryRunRemover).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dupes/ContentCompare.h"
#include "dupes/FileList.h"
#include "dupes/Groups.h"
#include "dupes/Remover.h"
#include "fscomp/FileIdentity.h"
#include "fscomp/Link.h"
#include "fscomp/Trash.h"

class TJournal;

// One copy to remove (or to replace with a link).
struct TBatchItem {
  TBatchItem() = default;
  TBatchItem(size_t ARecord, std::string AFullPath, const TFileIdentity& AIdentity)
      : Record(ARecord), FullPath(std::move(AFullPath)), Identity(AIdentity) {}
  size_t Record = 0;       // the record index in the list it came from (only passed back)
  std::string FullPath;    // as the walk reported it
  TFileIdentity Identity;  // what the walk saw
  // A kept copy of its group that holds (or, from a saved report, may hold) the same bytes:
  // what a link gives the copy's path, what a deletion compares the copy with.
  bool HasKept = false;
  bool KeptSameBytes = false;  // the contents were compared and agree (else only a candidate
                               // that the act's own comparison confirms or refuses)
  std::string KeptPath;
  TFileIdentity Kept;
  // The status-change time the walk saw, where the list keeps it (a search by contents).
  int64_t WalkCtimeNs = TFileList::NoCtime;
  // Taken by StampBatch: the copy as found then. Its CtimeNs is the walk's where known, so a
  // copy changed between the search and the batch is refused as one changed after the plan.
  bool Stamped = false;
  int64_t CtimeNs = 0;  // 0: not found as the walk saw it; the act's lookup decides alone
  TOwnAttrs Attrs;      // its own mode, owner and times (the undo of a link gives them back)
  uint64_t Freed = 0;   // the space acting on it frees (SpaceFreedBy)
};

// The marked present copies of AList, in record order.
std::vector<TBatchItem> BatchOfMarked(const TFileList& AList);

// The marked present copies of AList group by group (so each kept file is opened once),
// each paired with a kept copy of its group holding the same bytes: by contents, the first
// present unmarked copy; by name, the first present unmarked copy with the same content
// letter in AContent (the marks by record of CompareContents; null: none compared). A copy
// with no such kept copy has HasKept false: a link leaves it alone, a deletion acts as before.
std::vector<TBatchItem> PairedBatchOfMarked(const TFileList& AList, const TGroupSet& AGroups,
                                            const TRecordContent* AContent);

// Finds each item not yet stamped again (as a removal does) and takes its status-change time,
// its own attributes and the space acting on it by AAction frees, all from the lookup's
// status: one fstatat per copy of a recent folder, and where the file system can share
// blocks an open, an fstat and a FIEMAP call. A large batch is stamped on a few threads.
void StampBatch(const TWalkRoot& ARoot, std::vector<TBatchItem>& AItems, TCleanupAction AAction);

// A file moved to the trash (TTrashedEntry: where it was and went), and its record in the
// list it came from.
struct TTrashedFile : TTrashedEntry {
  size_t Record = 0;
  TTrashedFile() = default;
  TTrashedFile(size_t ARecord, std::string AFullPath, const TFileIdentity& AIdentity, std::string ATrashDir,
               std::string AEntryName)
      : TTrashedEntry{std::move(AFullPath), AIdentity, std::move(ATrashDir), std::move(AEntryName)},
        Record(ARecord) {}
};

// What happened to one file of a batch: the remover's result (its kind, path, error and
// reason), with where the file stands in the batch.
struct TBatchFileResult : TRemoveResult {
  size_t Item = 0;    // index in the batch's items
  size_t Record = 0;  // the item's Record
  uint64_t Size = 0;
};

struct TBatchProgress {
  size_t FilesDone = 0, FilesTotal = 0;
  uint64_t BytesDone = 0, BytesTotal = 0;  // sizes of the files handled (whatever their outcome)
};

// The end of a batch.
struct TBatchReport {
  TCleanupAction Action = caTrash;
  bool DryRun = false;  // the remover only checked: WouldRemove counts the matches
  size_t Removed = 0;
  uint64_t RemovedBytes = 0;
  size_t WouldRemove = 0;  // a dry run: the files found as the search saw them
  uint64_t WouldRemoveBytes = 0;
  size_t Vanished = 0;      // nothing was at the path any more (counts as gone, not as removed)
  size_t Changed = 0;       // another file, a link, a folder, a changed size or time: left alone
  size_t Refused = 0;       // the lookup or the action failed (permission, no usable trash...): left alone
  size_t Differ = 0;        // the bytes differ from the kept copy's: left alone
  size_t NotSupported = 0;  // reflink: the file system cannot share blocks: left alone
  size_t NoKeptCopy = 0;    // link, reflink: no kept copy known to hold the same bytes: left alone
  size_t NotReached = 0;    // the batch was stopped (or the journal failed) before these
  bool Stopped = false;
  // The space on the disk: what the files acted on free (or, a dry run, would free), in
  // allocated blocks (StampBatch). SpaceCounted: the figure was taken.
  bool SpaceCounted = false;
  uint64_t FreedBytes = 0, WouldFreeBytes = 0;
  // The journal: the batch's id there (0: none), and why it could not be written (the batch
  // then stopped before the next file; before the first when BeginBatch failed).
  int64_t JournalBatch = 0;
  std::string JournalError;
  std::vector<TBatchFileResult> NotRemoved;  // every vanished, changed and refused file, in order
  std::vector<TTrashedFile> Trashed;         // caTrash: the files moved, for undo
  std::vector<size_t> RemovedRecords;        // the items' Record of every file removed
  // Whether every file was removed (nothing vanished, changed, refused or left by a stop).
  bool AllDone() const { return Vanished + LeftAlone() == 0 && !Stopped && JournalError.empty(); }
  // The copies left alone for any reason (not reached included).
  size_t LeftAlone() const { return Changed + Refused + Differ + NotSupported + NoKeptCopy + NotReached; }
  // A few lines for a message box: the counts with sizes (BatchCounts), then each file not
  // removed with its path and why (BatchDetails).
  std::string Summary() const;
};

struct TBatchCallbacks {
  // After each file (on the batch's thread), with its result: a window posts it to its own
  // thread to update its grid and list.
  std::function<void(const TBatchFileResult&)> OnFile;
  std::function<void(const TBatchProgress&)> OnProgress;
};

// Runs the batch on the caller's thread (a window calls it on a worker thread). AStop is
// checked before each file; once set, the rest is counted NotReached and left untouched.
// The remover for each action is made inside (TTrashRemover, TDeleteRemover, TLinkRemover);
// ARemover, when given, replaces it (a dry run's TDryRunRemover, tests). Items not stamped
// are stamped first (StampBatch); each act then also checks the status-change time, and a
// copy with a kept copy is handed the kept file, opened once for its run of copies.
// AJournal, when given (and not a dry run): the batch and its files are written there before
// anything is touched (a journal that cannot be written stops the batch there, JournalError),
// each file is marked after its act, and the batch is ended. Never throws for file-system
// trouble.
TBatchReport RunCleanupBatch(const TWalkRoot& ARoot, const std::vector<TBatchItem>& AItems,
                             TCleanupAction AAction, const std::atomic<bool>& AStop,
                             const TBatchCallbacks& ACallbacks = {}, TRemover* ARemover = nullptr,
                             TJournal* AJournal = nullptr);

// Applies one file's outcome to the list it came from: removed or vanished copies are marked
// gone (which also drops their marks); the others keep their marks. On the list's thread.
void ApplyBatchResult(TFileList& AList, const TBatchFileResult& AResult);
void ApplyBatchToList(TFileList& AList, const TBatchReport& AReport);

// ---------------------------------------------------------------------------------------
// Undo: putting the files of a batch back from the trash (TRestoreOutcome: fscomp/Trash.h).

struct TRestoreResult {
  TTrashedFile File;
  TRestoreOutcome Outcome = uoRefused;
  std::string Message;  // on anything but uoRestored: why, in words, with the path
  int Error = 0;        // the errno behind the outcome, when there is one
  std::string Reason;   // on anything but uoRestored: why, in words, without the path
};

struct TUndoReport {
  size_t Restored = 0;
  std::vector<TRestoreResult> Results;  // one per file, in order
  std::string Summary() const;
};

// Puts each file back where it was with RestoreFromTrash: only the very file that was moved,
// into the folder it came from found again without following links, never over anything at
// its path. On the caller's thread; AOnFile is called after each file.
// The window marks restored copies present again with ApplyUndoToList.
TUndoReport UndoTrashed(const TWalkRoot& ARoot, const std::vector<TTrashedFile>& AFiles,
                        const std::function<void(const TRestoreResult&)>& AOnFile = {});
void ApplyUndoToList(TFileList& AList, const TUndoReport& AReport);
