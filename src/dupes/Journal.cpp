/*
 * Records in an SQLite database what a batch does to files, so that it can later be undone, or
 * settled after an interruption. A batch and its files are committed as planned before BeginBatch
 * returns. Marks then gather in memory and are written in groups, and EndBatch turns what is still
 * planned into skipped, counts the states and closes the batch. Claim and Release bracket an undo
 * or a reconciliation, which end in EndUndo and EndReconcile. Methods that open a transaction
 * write the pending marks first, as transactions do not nest and the counts must see them. A byte
 * lock per batch tells one still being worked on from one whose process died.
 */
#include "dupes/Journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "rtl/SysUtils.h"
#include "rtl/UniqueFd.h"

namespace {

// Marks wait at most this long, or this many, before they are written.
constexpr int64_t MarkDelayNs = 100'000'000;
// Counts the marks pending in the whole journal, not those of one batch.
constexpr size_t MarkGroup = 256;
// How long a writer waits for another process's transaction.
constexpr int BusyTimeoutMs = 5000;

// In the three name tables a name's place is its enum value, used both to write and to read back.
// Names are stored in the database, so changing one makes older rows unreadable to FromName.
constexpr std::array<std::string_view, 4> ActionNames = {"trash", "delete", "link", "reflink"};
constexpr std::array<std::string_view, 5> BatchStateNames = {"open", "done", "interrupted", "undone",
                                                             "partly undone"};
constexpr std::array<std::string_view, 5> FileStateNames = {"planned", "done", "failed", "skipped", "undone"};

// The value whose name AText is (the first one where none is).
template <class E, size_t N>
E FromName(const std::array<std::string_view, N>& ANames, std::string_view AText) {
  // An unknown name falls back to value 0: "trash" for an action, "open" for a batch, "planned"
  // for a file.
  for (size_t i = 0; i < N; ++i)
    if (ANames[i] == AText) return static_cast<E>(i);
  return static_cast<E>(0);
}

std::string_view FileStateWord(TJournalFileState AState) { return JournalFileStateName(AState); }

// Nanoseconds on the given clock: the monotonic one times the writing of marks, since it does not
// jump when the date is set, and the real-time one stamps a batch's start and end.
int64_t Now(clockid_t AClock) {
  timespec ts{};
  clock_gettime(AClock, &ts);
  return MtimeKey(ts.tv_sec, ts.tv_nsec);
}

// AUTOINCREMENT keeps the id of a committed batch from being given out again, which matters
// because the id is also the batch's lock offset. The counts in batch stay 0 until the batch ends.
// Setting user_version in the same transaction as the tables means that version 1 implies a
// complete schema.
const char* const Schema = R"(
CREATE TABLE batch (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  started_ns INTEGER NOT NULL,
  ended_ns INTEGER NOT NULL DEFAULT 0,
  action TEXT NOT NULL,
  root_path BLOB NOT NULL,
  root_dev INTEGER NOT NULL,
  root_ino INTEGER NOT NULL,
  state TEXT NOT NULL,
  files INTEGER NOT NULL,
  done INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  skipped INTEGER NOT NULL DEFAULT 0,
  undone INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE batch_file (
  batch INTEGER NOT NULL REFERENCES batch(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  path BLOB NOT NULL,
  dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,
  mode INTEGER NOT NULL, uid INTEGER NOT NULL, gid INTEGER NOT NULL, atime_ns INTEGER NOT NULL,
  kept_path BLOB NOT NULL DEFAULT x'',
  kept_dev INTEGER NOT NULL DEFAULT 0, kept_ino INTEGER NOT NULL DEFAULT 0,
  kept_size INTEGER NOT NULL DEFAULT 0, kept_mtime_ns INTEGER NOT NULL DEFAULT 0,
  trash_dir BLOB NOT NULL DEFAULT x'', trash_entry BLOB NOT NULL DEFAULT x'',
  state TEXT NOT NULL,
  error INTEGER NOT NULL DEFAULT 0,
  reason TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (batch, idx)
) WITHOUT ROWID;
PRAGMA user_version = 1;
)";

// Must equal the user_version set at the end of Schema, or a database just made would be refused
// at its next opening.
constexpr int SchemaVersion = 1;

// A prepared statement over fixed SQL text; values only ever go in as bound parameters.
class TStmt {
 public:
  // A failed prepare is kept in FRc and comes out at the first Step, so callers can chain binds
  // without checking: SQLite refuses a bind on a null statement without harm.
  TStmt(sqlite3* ADb, const char* ASql) : FRc(sqlite3_prepare_v2(ADb, ASql, -1, &F, nullptr)) {}
  ~TStmt() { sqlite3_finalize(F); }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;

  bool Ok() const { return FRc == SQLITE_OK; }
  TStmt& Int(int AIndex, int64_t AValue) {
    sqlite3_bind_int64(F, AIndex, AValue);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so AValue may be a temporary. A view
  // whose data() is null binds SQL NULL, which the NOT NULL columns refuse; an empty std::string
  // is fine, as its data() is never null.
  TStmt& Blob(int AIndex, std::string_view AValue) {
    sqlite3_bind_blob64(F, AIndex, AValue.data(), AValue.size(), SQLITE_TRANSIENT);
    return *this;
  }
  TStmt& Text(int AIndex, std::string_view AValue) {
    sqlite3_bind_text64(F, AIndex, AValue.data(), AValue.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
  }
  // One step: SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return Ok() ? sqlite3_step(F) : FRc; }
  // Runs a statement that returns no rows and makes it ready for new values.
  bool Run() {
    // The result is taken before the reset, which ends the step but keeps the bound values: a loop
    // must bind again each value that changes.
    const int rc = Step();
    sqlite3_reset(F);
    return rc == SQLITE_DONE;
  }
  int64_t ColInt(int ACol) { return sqlite3_column_int64(F, ACol); }
  std::string ColBytes(int ACol) {
    // The pointer is asked for before the length, the order SQLite needs when a column may be
    // converted. An empty blob comes back as a null pointer and so gives an empty string.
    const void* p = sqlite3_column_blob(F, ACol);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(F, ACol)))
             : std::string();
  }

 private:
  // Must stay declared before FRc: members are initialized in this order, and the prepare in FRc's
  // initializer fills F. The other way round, the nullptr here would overwrite the statement just
  // made.
  sqlite3_stmt* F = nullptr;
  int FRc;
};

// Takes (or drops) the lock on batch AId: one byte at offset AId of the lock file, an
// open-file-description lock, so the kernel drops it when the process dies.
bool LockBatch(int AFd, int64_t AId, bool ATake) {
  // Zeroed because an open-file-description lock demands l_pid 0. The byte need not exist: batch 7
  // locks byte 7 even of an empty file.
  struct flock fl {};
  fl.l_type = ATake ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(AId);
  fl.l_len = 1;
  // Does not wait: false when another open file description holds the byte. Taking it again
  // through the same descriptor succeeds, so Held has to catch double claims within this journal.
  return fcntl(AFd, F_OFD_SETLK, &fl) == 0;
}

// Makes the folders of APath's parent that are missing, with mode 0700. 0 or the errno
// (APath's first folder that failed in AFailed).
int MakeParentFolders(const std::string& APath, std::string& AFailed) {
  // Starts at 1 to pass over a leading slash, and never reaches the last component:
  // "/a/b/j.sqlite" makes "/a" and "/a/b" only.
  for (size_t slash = APath.find('/', 1); slash != std::string::npos; slash = APath.find('/', slash + 1)) {
    const std::string dir = APath.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) == 0) continue;
    // Saved before stat can overwrite errno.
    int err = errno;
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder. A dangling link fails stat and
    // is reported as EEXIST.
    if (err == EEXIST && stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      err = ENOTDIR;
    }
    AFailed = dir;
    return err;
  }
  return 0;
}

// A mark not written yet. If the process dies, it is lost and its file still reads as planned in
// the database.
struct TPendingMark {
  int64_t Batch;
  size_t Index;
  TJournalFileState State;
  int Error;
  std::string Reason;
};

}  // namespace

std::string_view JournalActionName(TJournalAction AAction) {
  return ActionNames[static_cast<size_t>(AAction)];
}
std::string_view JournalBatchStateName(TJournalBatchState AState) {
  return BatchStateNames[static_cast<size_t>(AState)];
}
std::string_view JournalFileStateName(TJournalFileState AState) {
  return FileStateNames[static_cast<size_t>(AState)];
}

std::string TJournalBatch::WhyNoUndo() const {
  // The order decides the answer: a deletion is refused whatever its state. Files undone no longer
  // count as done, so a batch of 3 with 1 undone has Done 2 and can go on being undone, while with
  // all 3 undone Done is 0 and Undone tells it from a batch that did nothing.
  if (Action == jaDelete) return "a deletion cannot be undone";
  if (State == jbOpen) return "the batch is still being carried out";
  if (Done == 0) return Undone > 0 ? "the batch has been undone" : "nothing was done in this batch";
  return {};
}

// ---------------------------------------------------------------------------------------

struct TJournal::TImpl {
  std::string Path;
  sqlite3* Db = nullptr;
  TUniqueFd LockFd;
  std::set<int64_t> Held;  // the batches this journal holds the lock of
  std::vector<TPendingMark> Pending;
  int64_t LastWriteNs = 0;  // monotonic: when marks were last written
  std::string Error;

  ~TImpl() { sqlite3_close_v2(Db); }

  // Has to run before any further SQLite call on Db, which would replace the message that
  // sqlite3_errmsg gives. Returns false so that callers can return it directly.
  bool Fail(const std::string& AWhat) {
    Error = "The journal " + Path + ": " + AWhat + ": " + (Db ? sqlite3_errmsg(Db) : "out of memory");
    return false;
  }
  bool Exec(const char* ASql) { return sqlite3_exec(Db, ASql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // Runs AWork in one write transaction; false (rolled back) when any of it fails.
  template <class F>
  bool InTransaction(const char* AWhat, F&& AWork) {
    // IMMEDIATE takes the write lock at the start, so waiting for another process happens here,
    // before AWork has read anything that could go stale.
    if (!Exec("BEGIN IMMEDIATE")) return Fail(AWhat);
    if (!AWork() || !Exec("COMMIT")) {
      // The message is noted before ROLLBACK, whose own success would wipe it.
      Fail(AWhat);
      Exec("ROLLBACK");
      return false;
    }
    return true;
  }
  bool OpenDb();
  bool WritePending();
  bool Recount(int64_t ABatch);
  bool SkipPlanned(int64_t ABatch);
  bool SetState(int64_t ABatch, TJournalBatchState AState, bool AEnded);
  bool InsertFiles(int64_t ABatch, std::vector<TJournalFile>& AFiles);
  std::vector<TJournalBatch> ReadBatches(const char* ASql, int64_t AParam);
};

bool TJournal::TImpl::OpenDb() {
  // SQLite mostly hands back a handle even when opening fails; Fail reads the message from it and
  // the destructor closes it.
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return Fail("cannot be opened");
  sqlite3_extended_result_codes(Db, 1);
  sqlite3_busy_timeout(Db, BusyTimeoutMs);
  // SQLite falls back to read-only by itself when the file may not be written, so a successful
  // open does not prove that writing works.
  if (sqlite3_db_readonly(Db, "main") == 1) {
    Error = "The journal " + Path + " cannot be written (it is read-only)";
    return false;
  }
  // WAL lets the window and the command line read while the other writes; where the file
  // system has no shared memory for it, the default journal still works.
  if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON"))
    return Fail("cannot be set up");
  int64_t version = 0;
  // Reading the version and making the tables share one write transaction: of two processes
  // opening a new file at once, the second waits, then reads version 1 and makes nothing.
  const bool ok = InTransaction("cannot be written", [&] {
    TStmt get(Db, "PRAGMA user_version");
    if (get.Step() != SQLITE_ROW) return false;
    version = get.ColInt(0);
    return version == SchemaVersion || (version == 0 && Exec(Schema));
  });
  // Replaces the text from InTransaction, since a version mismatch is no SQLite error and its
  // message would say nothing useful.
  if (!ok && version > SchemaVersion)
    Error = "The journal " + Path + " was written by a newer version of the program";
  return ok;
}

bool TJournal::TImpl::WritePending() {
  if (Pending.empty()) return true;
  const bool ok = InTransaction("the marks cannot be written", [&] {
    TStmt st(Db, "UPDATE batch_file SET state = ?1, error = ?2, reason = ?3 WHERE batch = ?4 AND idx = ?5");
    // Written in the order they were made, so the last of several marks for one file wins.
    for (const TPendingMark& m : Pending) {
      st.Text(1, FileStateWord(m.State)).Int(2, m.Error).Text(3, m.Reason).Int(4, m.Batch);
      if (!st.Int(5, static_cast<int64_t>(m.Index)).Run()) return false;
    }
    return true;
  });
  // After a failure the marks stay pending and the next write tries them again. The time moves on
  // even so, which keeps a small group from retrying at each new mark.
  if (ok) Pending.clear();
  LastWriteNs = Now(CLOCK_MONOTONIC);
  return ok;
}

// Counts from the file rows rather than adding up, so running it twice does no harm. It must share
// the transaction with the state changes it counts.
bool TJournal::TImpl::Recount(int64_t ABatch) {
  TStmt st(Db,
           "UPDATE batch SET "
           "done = (SELECT count(*) FROM batch_file WHERE batch = ?1 AND state = ?2), "
           "failed = (SELECT count(*) FROM batch_file WHERE batch = ?1 AND state = ?3), "
           "skipped = (SELECT count(*) FROM batch_file WHERE batch = ?1 AND state = ?4), "
           "undone = (SELECT count(*) FROM batch_file WHERE batch = ?1 AND state = ?5) "
           "WHERE id = ?1");
  st.Int(1, ABatch).Text(2, FileStateWord(jfDone)).Text(3, FileStateWord(jfFailed));
  return st.Text(4, FileStateWord(jfSkipped)).Text(5, FileStateWord(jfUndone)).Run();
}

bool TJournal::TImpl::SkipPlanned(int64_t ABatch) {
  TStmt st(Db, "UPDATE batch_file SET state = ?1 WHERE batch = ?2 AND state = ?3");
  return st.Text(1, FileStateWord(jfSkipped)).Int(2, ABatch).Text(3, FileStateWord(jfPlanned)).Run();
}

bool TJournal::TImpl::SetState(int64_t ABatch, TJournalBatchState AState, bool AEnded) {
  // ended_ns keeps its old value when AEnded is false.
  TStmt st(Db,
           "UPDATE batch SET state = ?1, ended_ns = CASE WHEN ?2 THEN ?3 ELSE ended_ns END WHERE id = ?4");
  return st.Text(1, JournalBatchStateName(AState))
      .Int(2, AEnded)
      .Int(3, Now(CLOCK_REALTIME))
      .Int(4, ABatch)
      .Run();
}

bool TJournal::TImpl::InsertFiles(int64_t ABatch, std::vector<TJournalFile>& AFiles) {
  TStmt st(
      Db,
      "INSERT INTO batch_file (batch, idx, path, dev, ino, size, mtime_ns, ctime_ns, mode, uid, gid, "
      "atime_ns, kept_path, kept_dev, kept_ino, kept_size, kept_mtime_ns, trash_dir, trash_entry, state) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
  for (size_t i = 0; i < AFiles.size(); ++i) {
    TJournalFile& f = AFiles[i];
    // Written back into the caller's list: this index is what SetTrashEntry and Mark expect later.
    f.Index = i;
    f.State = jfPlanned;
    const TFileIdentity& id = f.Stamp.Identity;
    st.Int(1, ABatch).Int(2, static_cast<int64_t>(i)).Blob(3, f.Path);
    // Device and inode are unsigned but SQLite integers are signed. The casts keep the bits, so an
    // inode of 2^64 - 1 is stored as -1 and Files casts it back unchanged.
    st.Int(4, static_cast<int64_t>(id.Dev)).Int(5, static_cast<int64_t>(id.Ino)).Int(6, id.Size);
    st.Int(7, id.MtimeNs)
        .Int(8, f.Stamp.CtimeNs)
        .Int(9, f.Attrs.Mode)
        .Int(10, f.Attrs.Uid)
        .Int(11, f.Attrs.Gid);
    st.Int(12, f.Attrs.AtimeNs).Blob(13, f.KeptPath).Int(14, static_cast<int64_t>(f.Kept.Dev));
    st.Int(15, static_cast<int64_t>(f.Kept.Ino)).Int(16, f.Kept.Size).Int(17, f.Kept.MtimeNs);
    st.Blob(18, f.TrashDir).Blob(19, f.TrashEntry).Text(20, FileStateWord(jfPlanned));
    if (!st.Run()) return false;
  }
  return true;
}

// ASql must select the thirteen columns in the order read here, with AParam as its only parameter.
std::vector<TJournalBatch> TJournal::TImpl::ReadBatches(const char* ASql, int64_t AParam) {
  std::vector<TJournalBatch> r;
  TStmt st(Db, ASql);
  st.Int(1, AParam);
  while (st.Step() == SQLITE_ROW) {
    TJournalBatch b;
    b.Id = st.ColInt(0);
    b.StartedNs = st.ColInt(1);
    b.EndedNs = st.ColInt(2);
    b.Action = FromName<TJournalAction>(ActionNames, st.ColBytes(3));
    b.Root = {st.ColBytes(4), static_cast<uint64_t>(st.ColInt(5)), static_cast<uint64_t>(st.ColInt(6)), true};
    b.State = FromName<TJournalBatchState>(BatchStateNames, st.ColBytes(7));
    b.Files = static_cast<uint64_t>(st.ColInt(8));
    b.Done = static_cast<uint64_t>(st.ColInt(9));
    b.Failed = static_cast<uint64_t>(st.ColInt(10));
    b.Skipped = static_cast<uint64_t>(st.ColInt(11));
    b.Undone = static_cast<uint64_t>(st.ColInt(12));
    r.push_back(std::move(b));
  }
  // An open batch's counts are only taken at its end: count its files now.
  for (TJournalBatch& b : r) {
    if (b.State != jbOpen) continue;
    // Sees only marks already written; those pending in this or another process still count as
    // planned. A state without files gives no row and keeps the 0 from the batch row.
    TStmt count(Db, "SELECT state, count(*) FROM batch_file WHERE batch = ?1 GROUP BY state");
    count.Int(1, b.Id);
    while (count.Step() == SQLITE_ROW) {
      const auto n = static_cast<uint64_t>(count.ColInt(1));
      switch (FromName<TJournalFileState>(FileStateNames, count.ColBytes(0))) {
        case jfDone:
          b.Done = n;
          break;
        case jfFailed:
          b.Failed = n;
          break;
        case jfSkipped:
          b.Skipped = n;
          break;
        case jfUndone:
          b.Undone = n;
          break;
        case jfPlanned:
          break;
      }
    }
  }
  return r;
}

// ---------------------------------------------------------------------------------------

std::string TJournal::DefaultPath() {
  if (const char* p = std::getenv("TWINSWEEP_JOURNAL"); p && *p) return p;
  std::string state;
  // A relative XDG_STATE_HOME is ignored, as the base directory specification asks.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/')
    state = x;
  else
    state = HomeDirectory() + "/.local/state";
  while (state.size() > 1 && state.back() == '/') state.pop_back();
  // With the trailing slashes gone, "/s//" gives "/s/twinsweep/journal.sqlite".
  return state + "/twinsweep/journal.sqlite";
}

TJournal::TJournal(std::unique_ptr<TImpl> AImpl) : F(std::move(AImpl)) {}

// A failure here goes unheard; call Flush first to learn of it.
TJournal::~TJournal() { F->WritePending(); }

std::unique_ptr<TJournal> TJournal::Open(const std::string& APath, std::string& AError) {
  auto impl = std::make_unique<TImpl>();
  impl->Path = APath;
  std::string failed;
  if (const int err = MakeParentFolders(APath, failed)) {
    AError = "The journal's folder " + failed + " cannot be made: " + std::strerror(err);
    return nullptr;
  }
  if (!impl->OpenDb()) {
    AError = impl->Error;
    return nullptr;
  }
  // O_CLOEXEC matters for the locks: a child process that inherited the descriptor would share
  // them and keep a batch locked after this process died.
  impl->LockFd.Reset(open((APath + "-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->LockFd) {
    AError = "The journal's lock file " + APath + "-lock cannot be opened: " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TJournal>(new TJournal(std::move(impl)));
}

const std::string& TJournal::Path() const { return F->Path; }
const std::string& TJournal::LastError() const { return F->Error; }

int64_t TJournal::BeginBatch(TJournalAction AAction, const TWalkRoot& ARoot,
                             std::vector<TJournalFile>& AFiles) {
  // 0 means failure throughout, as AUTOINCREMENT ids start at 1.
  if (!F->WritePending()) return 0;
  int64_t id = 0;
  // This one transaction reaches the disk before the batch acts; the marks need not.
  F->Exec("PRAGMA synchronous=FULL");
  const bool ok = F->InTransaction("the batch cannot be written", [&] {
    TStmt st(F->Db,
             "INSERT INTO batch (started_ns, action, root_path, root_dev, root_ino, state, files) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    st.Int(1, Now(CLOCK_REALTIME)).Text(2, JournalActionName(AAction)).Blob(3, ARoot.Path);
    st.Int(4, static_cast<int64_t>(ARoot.Dev)).Int(5, static_cast<int64_t>(ARoot.Ino));
    if (!st.Text(6, JournalBatchStateName(jbOpen)).Int(7, static_cast<int64_t>(AFiles.size())).Run())
      return false;
    id = sqlite3_last_insert_rowid(F->Db);
    // Held before anyone can see the batch open.
    return F->InsertFiles(id, AFiles) && LockBatch(F->LockFd.Get(), id, true);
  });
  F->Exec("PRAGMA synchronous=NORMAL");
  if (!ok) {
    // id is set once the batch row went in, so the lock may have been taken before a later step
    // failed. Dropping a lock not held does nothing.
    if (id) LockBatch(F->LockFd.Get(), id, false);
    return 0;
  }
  F->Held.insert(id);
  // Starts the delay now, so that the first mark joins a group instead of being written alone.
  F->LastWriteNs = Now(CLOCK_MONOTONIC);
  return id;
}

bool TJournal::SetTrashEntry(int64_t ABatch, size_t AIndex, std::string_view ATrashDir,
                             std::string_view AEntry) {
  // Not queued like a mark: when this returns true the entry is committed and outlives a crash of
  // the process.
  if (!F->WritePending()) return false;
  return F->InTransaction("the trash entry cannot be written", [&] {
    TStmt st(F->Db, "UPDATE batch_file SET trash_dir = ?1, trash_entry = ?2 WHERE batch = ?3 AND idx = ?4");
    return st.Blob(1, ATrashDir).Blob(2, AEntry).Int(3, ABatch).Int(4, static_cast<int64_t>(AIndex)).Run();
  });
}

bool TJournal::Mark(int64_t ABatch, size_t AIndex, TJournalFileState AState, int AError,
                    std::string_view AReason) {
  F->Pending.push_back({ABatch, AIndex, AState, AError, std::string(AReason)});
  // The age is checked only when a mark arrives: the 256th is written at once, as is one coming
  // 100 ms after the last write. True may mean merely queued, so the last marks need Flush or a
  // method that writes them.
  if (F->Pending.size() < MarkGroup && Now(CLOCK_MONOTONIC) - F->LastWriteNs < MarkDelayNs) return true;
  return F->WritePending();
}

bool TJournal::Flush() { return F->WritePending(); }

bool TJournal::EndBatch(int64_t ABatch) {
  // Must come first: SkipPlanned would otherwise turn files that are done, but whose marks are
  // pending, into skipped ones and count them so. On failure here the batch stays open and locked.
  if (!F->WritePending()) return false;
  const bool ok = F->InTransaction("the batch's end cannot be written", [&] {
    return F->SkipPlanned(ABatch) && F->Recount(ABatch) && F->SetState(ABatch, jbDone, true);
  });
  // Only after the commit, so that whoever claims the batch next finds its final state.
  Release(ABatch);
  return ok;
}

std::vector<TJournalBatch> TJournal::Batches(size_t ALimit) {
  return F->ReadBatches(
      "SELECT id, started_ns, ended_ns, action, root_path, root_dev, root_ino, state, files, done, failed, "
      "skipped, undone FROM batch ORDER BY id DESC LIMIT ?1",
      ALimit ? static_cast<int64_t>(ALimit) : -1);
}

std::optional<TJournalBatch> TJournal::Batch(int64_t AId) {
  auto r = F->ReadBatches(
      "SELECT id, started_ns, ended_ns, action, root_path, root_dev, root_ino, state, files, done, failed, "
      "skipped, undone FROM batch WHERE id = ?1",
      AId);
  if (r.empty()) return std::nullopt;
  return std::move(r.front());
}

std::optional<TJournalBatch> TJournal::LastUndoable() {
  // Newest first, so a later batch that cannot be undone, such as a deletion, is passed over for
  // an older one.
  for (TJournalBatch& b : Batches())
    if (b.CanUndo()) return std::move(b);
  return std::nullopt;
}

// Gives what the database holds; marks still pending do not show until Flush.
std::vector<TJournalFile> TJournal::Files(int64_t ABatch) {
  std::vector<TJournalFile> r;
  TStmt st(
      F->Db,
      "SELECT idx, path, dev, ino, size, mtime_ns, ctime_ns, mode, uid, gid, atime_ns, kept_path, kept_dev, "
      "kept_ino, kept_size, kept_mtime_ns, trash_dir, trash_entry, state, error, reason "
      "FROM batch_file WHERE batch = ?1 ORDER BY idx");
  st.Int(1, ABatch);
  while (st.Step() == SQLITE_ROW) {
    TJournalFile f;
    f.Index = static_cast<size_t>(st.ColInt(0));
    f.Path = st.ColBytes(1);
    f.Stamp.Identity = {static_cast<uint64_t>(st.ColInt(2)), static_cast<uint64_t>(st.ColInt(3)),
                        st.ColInt(4), st.ColInt(5)};
    f.Stamp.CtimeNs = st.ColInt(6);
    // The modification time is stored once, so the attributes take it from the identity.
    f.Attrs = {static_cast<mode_t>(st.ColInt(7)), static_cast<uid_t>(st.ColInt(8)),
               static_cast<gid_t>(st.ColInt(9)), st.ColInt(10), f.Stamp.Identity.MtimeNs};
    f.KeptPath = st.ColBytes(11);
    f.Kept = {static_cast<uint64_t>(st.ColInt(12)), static_cast<uint64_t>(st.ColInt(13)), st.ColInt(14),
              st.ColInt(15)};
    f.TrashDir = st.ColBytes(16);
    f.TrashEntry = st.ColBytes(17);
    f.State = FromName<TJournalFileState>(FileStateNames, st.ColBytes(18));
    f.Error = static_cast<int>(st.ColInt(19));
    f.Reason = st.ColBytes(20);
    r.push_back(std::move(f));
  }
  return r;
}

bool TJournal::Claim(int64_t ABatch) {
  // Fails at once while another process works on the batch. When that process has died the kernel
  // has dropped its lock, so an open batch that can be claimed is one that was interrupted.
  if (F->Held.count(ABatch) || !LockBatch(F->LockFd.Get(), ABatch, true)) {
    F->Error = "The batch " + std::to_string(ABatch) + " is in use by another process";
    return false;
  }
  F->Held.insert(ABatch);
  return true;
}

void TJournal::Release(int64_t ABatch) {
  // Does nothing for a batch this journal does not hold, so a second call is harmless.
  if (F->Held.erase(ABatch)) LockBatch(F->LockFd.Get(), ABatch, false);
}

bool TJournal::EndUndo(int64_t ABatch) {
  bool ok = F->WritePending() && F->InTransaction("the undo cannot be written", [&] {
    // The state below is chosen from these fresh counts. Of 5 done files, undoing all leaves done
    // 0 and gives "undone"; undoing 3 leaves 2 and gives "partly undone". With none undone the
    // state stays as it was.
    if (!F->Recount(ABatch)) return false;
    TStmt st(F->Db,
             "UPDATE batch SET state = CASE WHEN done = 0 THEN ?1 ELSE ?2 END WHERE id = ?3 AND undone > 0");
    return st.Text(1, JournalBatchStateName(jbUndone))
        .Text(2, JournalBatchStateName(jbPartlyUndone))
        .Int(3, ABatch)
        .Run();
  });
  // Released even when writing failed, so the batch can be claimed again.
  Release(ABatch);
  return ok;
}

bool TJournal::EndReconcile(int64_t ABatch) {
  bool ok = F->WritePending() && F->InTransaction("the reconciliation cannot be written", [&] {
    // Files the caller has settled were marked and written just before; whatever is still planned
    // counts as never acted on. Unlike EndBatch, the lock is released even if the pending marks
    // could not be written.
    return F->SkipPlanned(ABatch) && F->Recount(ABatch) && F->SetState(ABatch, jbInterrupted, true);
  });
  Release(ABatch);
  return ok;
}
