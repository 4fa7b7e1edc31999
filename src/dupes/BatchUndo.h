#pragma once
// Taking a batch of the journal back, whatever its action: the files of a trash batch are
// put back from the trash (UndoTrashed, nothing overwritten), those of a link or reflink
// batch get files of their own again (UndoLinkBatch); a deletion cannot be undone. Each file
// is marked undone in the journal as it goes, so an undo can be listed, and tried again for
// what it left.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dupes/CleanupBatch.h"
#include "dupes/Journal.h"

struct TBatchUndoFile {
  size_t Index = 0;  // the file's place in the batch (TJournalFile::Index)
  std::string Path;
  std::string Reason;  // why it was not taken back ("" when it was)
};

struct TBatchUndoReport {
  int64_t Batch = 0;
  TJournalAction Action = jaTrash;
  TWalkRoot Root;
  std::string Error;  // the batch could not be undone at all (none, a deletion, in use, the journal)
  uint64_t Undone = 0;
  std::vector<TBatchUndoFile> UndoneFiles;  // every file taken back, in order
  std::vector<TBatchUndoFile> NotUndone;    // every file done that was not taken back
  bool AllDone() const { return Error.empty() && NotUndone.empty(); }
  // A few lines for a message box or the command line: what was taken back, and each file
  // left with why.
  std::string Summary() const;
};

// Takes back batch ABatch of AJournal. AStop is checked between files.
TBatchUndoReport UndoJournalBatch(TJournal& AJournal, int64_t ABatch,
                                  const std::atomic<bool>* AStop = nullptr);

// The trash files a batch of the journal moved, as UndoTrashed takes them (Record: the
// file's Index in the batch).
std::vector<TTrashedFile> TrashedFilesOf(const std::vector<TJournalFile>& AFiles);
