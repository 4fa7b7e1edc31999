#pragma once
// The journal against the disk: reconciling the batches a killed process left open, and
// taking back a link or reflink batch.
//
// Reconciliation looks at each file of an open batch (whose process is gone: its lock is
// free) that is still marked planned, without changing anything on the disk, and decides:
//   trash    done when the file is no longer at its path and its inode (device, inode, size,
//            modification time: a rename keeps them) is an entry of a trash it may have gone
//            to (the one recorded, else the home trash and the trashes at the top of the
//            file's own file system): the entry is recorded for the undo;
//   delete   done when nothing is at its path;
//   link     done when its path names the kept file;
//   reflink  done when its path still names the copy and any of its extents is shared (an
//            undo of a reflink that was not done only gives the path identical bytes again);
// skipped where the path still names the copy as planned; failed, with the reason, where
// something else is there. The batch is then interrupted, and can be undone whole. For a
// link batch, the temporary names a link killed between its two steps left in the folders
// of the copies not linked (regular files ".twinsweep-link-…" that are the recorded kept
// file, which keeps another name) are removed; nothing else is changed.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dupes/Journal.h"
#include "fscomp/Link.h"

struct TReconciledBatch {
  int64_t Batch = 0;
  uint64_t FoundDone = 0;         // planned files found acted on
  uint64_t FoundSkipped = 0;      // planned files found untouched
  uint64_t FoundChanged = 0;      // planned files where something else is now (failed)
  uint64_t LeftoversRemoved = 0;  // link: temporary names of the kept files removed
};

// Reconciles every open batch of AJournal that no live process holds. Batches it could not
// write back stay open (AError says why).
std::vector<TReconciledBatch> ReconcileJournal(TJournal& AJournal, std::string* AError = nullptr);

struct TUndoFileResult {
  size_t Index = 0;
  std::string Path;
  TLinkResult Result;  // loDone, or why the file kept the kept copy's data
};

struct TLinkUndoReport {
  std::string Error;  // the batch could not be undone at all (the journal, the batch's kind or state)
  uint64_t Undone = 0;
  std::vector<TUndoFileResult> NotUndone;  // every file done that could not be taken back
};

// Takes back a link or reflink batch: each file marked done is found again from the batch's
// start folder as what the batch left at its path (the kept file after a hard link, the
// copy's own inode after a reflink) and gets its own file again (UnshareFound with the
// copy's recorded mode, owner and times); each is marked undone as it goes. A file that
// cannot be taken back stays done with the reason. AStop is checked between files.
TLinkUndoReport UndoLinkBatch(TJournal& AJournal, int64_t ABatch, const std::atomic<bool>* AStop = nullptr);
