#pragma once
// The journal of clean-ups: every batch (to the trash, deleted, hard-linked, reflinked) with
// each of its files, written before the batch touches anything and marked file by file as
// it goes, so that a batch can be listed and taken back later: after the program ended,
// from the other front end, or after a process was killed in the middle (ReconcileJournal
// in JournalRecovery.h then tells from the disk what was done).
//
// One SQLite database, by default $XDG_STATE_HOME/twinsweep/journal.sqlite
// (~/.local/state/twinsweep/ without that variable; TWINSWEEP_JOURNAL names another file), in
// WAL mode with a busy timeout, so a window and a command line share it. Every value goes in
// as a bound parameter; paths are kept as their raw bytes. One TJournal is used by one
// thread at a time.
//
// The order that makes it safe:
//   1. BeginBatch writes the batch and all its planned files in one transaction, flushed to
//      the disk before it returns: a journal that cannot be written stops the batch before
//      it touches anything.
//   2. Each act is followed by its Mark. Marks are written in groups (at most 256 files or
//      0.1 s behind the acts, and at EndBatch): a mark is never written before its act, and
//      a file acted on whose mark was lost with the process is found by the reconciliation.
//   3. EndBatch closes it (files never reached count as skipped).
// While a batch is being carried out, undone or reconciled, its process holds a lock on it
// (an open-file-description lock on the file beside the database), which the kernel drops
// when that process dies: a batch left open without its lock was interrupted.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fscomp/FileIdentity.h"
#include "fscomp/Link.h"

enum class TJournalAction { jaTrash, jaDelete, jaLink, jaReflink };
using enum TJournalAction;

enum class TJournalBatchState {
  jbOpen,         // being carried out (or its process died and it is not reconciled yet)
  jbDone,         // carried out to its end
  jbInterrupted,  // its process died; reconciled with the disk
  jbUndone,       // every file that was done has been taken back
  jbPartlyUndone  // an undo took back some of its files
};
using enum TJournalBatchState;

enum class TJournalFileState {
  jfPlanned,  // written before the batch acted; not known to be done
  jfDone,     // acted on
  jfFailed,   // left alone: changed, differed, refused (Error, Reason)
  jfSkipped,  // never acted on: the batch stopped or died before it
  jfUndone    // taken back
};
using enum TJournalFileState;

// The words for these, spelled once: stored in the database and shown ("trash", "delete",
// "link", "reflink"; "open", "done", "interrupted", "undone", "partly undone"; "planned",
// "done", "failed", "skipped", "undone").
std::string_view JournalActionName(TJournalAction AAction);
std::string_view JournalBatchStateName(TJournalBatchState AState);
std::string_view JournalFileStateName(TJournalFileState AState);

// One file of a batch.
struct TJournalFile {
  size_t Index = 0;        // its place in the batch, 0, 1, … (BeginBatch sets it)
  std::string Path;        // as the walk reported it (raw bytes)
  TFileStamp Stamp;        // what the plan saw: identity and status-change time
  TOwnAttrs Attrs;         // the copy's own mode, owner and times (undo of a link)
  std::string KeptPath;    // link, reflink: the kept copy the file was linked to
  TFileIdentity Kept;      //   and its identity
  std::string TrashDir;    // trash: the trash folder and the entry's name under files/,
  std::string TrashEntry;  //   once known (SetTrashEntry), else empty
  TJournalFileState State = jfPlanned;
  int Error = 0;       // for jfFailed (or an undo that failed): the errno, if any
  std::string Reason;  //   and why, in words
};

// A batch as the history lists it.
struct TJournalBatch {
  int64_t Id = 0;
  int64_t StartedNs = 0;  // wall-clock time, nanoseconds since 1970
  int64_t EndedNs = 0;    // 0 while open
  TJournalAction Action = jaTrash;
  TWalkRoot Root;  // the walk's start folder: path, device and inode
  TJournalBatchState State = jbOpen;
  uint64_t Files = 0;  // files planned, of which:
  uint64_t Done = 0, Failed = 0, Skipped = 0, Undone = 0;
  // Why the batch cannot be undone ("" when it can): a deletion, a batch still open, one
  // with nothing done (left).
  std::string WhyNoUndo() const;
  bool CanUndo() const { return WhyNoUndo().empty(); }
};

class TJournal {
 public:
  // The journal's file: $TWINSWEEP_JOURNAL when set, else under $XDG_STATE_HOME (when an
  // absolute path) or ~/.local/state, in twinsweep/journal.sqlite.
  static std::string DefaultPath();

  // Opens the journal APath, making its folder (mode 0700) and its tables where missing.
  // nullptr when it cannot be opened or written, with AError saying why (with the path).
  static std::unique_ptr<TJournal> Open(const std::string& APath, std::string& AError);
  // Writes the marks still pending; batches held are left as they are (open).
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  const std::string& Path() const;
  // Why the last call that returned false (or 0) failed.
  const std::string& LastError() const;

  // --- Carrying a batch out -----------------------------------------------------------
  // Writes the batch and its files (each planned; their Index is set), durable on the disk,
  // and holds the batch's lock. The batch's id, or 0 with LastError: then nothing must be
  // touched.
  int64_t BeginBatch(TJournalAction AAction, const TWalkRoot& ARoot, std::vector<TJournalFile>& AFiles);
  // Records where a file goes in the trash; written at once (with any pending marks), so
  // a caller that knows the entry before the move can record it first.
  bool SetTrashEntry(int64_t ABatch, size_t AIndex, std::string_view ATrashDir, std::string_view AEntry);
  // A file's new state, right after its act (or its undo). Grouped with others: see above.
  bool Mark(int64_t ABatch, size_t AIndex, TJournalFileState AState, int AError = 0,
            std::string_view AReason = {});
  // Writes the pending marks now.
  bool Flush();
  // Ends a batch that was carried out: files still planned become skipped, the counts are
  // taken, the state is done, the lock released.
  bool EndBatch(int64_t ABatch);

  // --- Reading ------------------------------------------------------------------------
  // The batches, newest first (at most ALimit, 0 for all).
  std::vector<TJournalBatch> Batches(size_t ALimit = 0);
  std::optional<TJournalBatch> Batch(int64_t AId);
  // The newest batch that can be undone (for an undo without an id).
  std::optional<TJournalBatch> LastUndoable();
  // A batch's files in their order.
  std::vector<TJournalFile> Files(int64_t ABatch);

  // --- Undo and reconciliation --------------------------------------------------------
  // Takes the lock of a batch this journal does not hold: false when another process (or
  // another TJournal) holds it, that is, it is being carried out, undone or reconciled.
  bool Claim(int64_t ABatch);
  // After an undo of a batch this journal claimed: takes the counts again; the state
  // becomes undone when no file is left done, partly undone when some were taken back (else
  // it stays); releases it.
  bool EndUndo(int64_t ABatch);
  // After a reconciliation of an open batch this journal claimed: files still planned
  // become skipped, the counts are taken, the state is interrupted; releases it.
  bool EndReconcile(int64_t ABatch);
  // Releases a claimed batch without changing it.
  void Release(int64_t ABatch);

 private:
  struct TImpl;
  explicit TJournal(std::unique_ptr<TImpl> AImpl);
  std::unique_ptr<TImpl> F;
};
