#include "dupes/HashCache.h"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace {

constexpr int SchemaVersion = 1;

// The tables. WITHOUT ROWID: the key is the table, so a lookup is one search of one tree.
const char* const Schema = R"(
CREATE TABLE IF NOT EXISTS file_systems(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS files(
  fs INTEGER NOT NULL, ino INTEGER NOT NULL,
  size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,
  first BLOB, last BLOB, whole BLOB,
  seen INTEGER NOT NULL,
  PRIMARY KEY(fs, ino)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;
PRAGMA user_version = 1;
)";

const char* const FindSql =
    "SELECT size, mtime_ns, ctime_ns, first, last, whole, seen FROM files WHERE fs = ?1 AND ino = ?2";
// The same columns from an inode on, in inode order (the key's); the inode last.
const char* const ScanSql =
    "SELECT size, mtime_ns, ctime_ns, first, last, whole, seen, ino FROM files WHERE fs = ?1 AND ino >= ?2 "
    "ORDER BY ino";

// A part put for the same size and times keeps the parts known already; for others it
// replaces the entry. The SET expressions all see the row as it was.
#define TWINSWEEP_SAME \
  "size = excluded.size AND mtime_ns = excluded.mtime_ns AND ctime_ns = excluded.ctime_ns"
const char* const UpsertSql =
    "INSERT INTO files(fs, ino, size, mtime_ns, ctime_ns, first, last, whole, seen) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT(fs, ino) DO UPDATE SET "
    "first = CASE WHEN " TWINSWEEP_SAME
    " THEN coalesce(excluded.first, first) ELSE excluded.first END, "
    "last = CASE WHEN " TWINSWEEP_SAME
    " THEN coalesce(excluded.last, last) ELSE excluded.last END, "
    "whole = CASE WHEN " TWINSWEEP_SAME
    " THEN coalesce(excluded.whole, whole) ELSE excluded.whole END, "
    "size = excluded.size, mtime_ns = excluded.mtime_ns, ctime_ns = excluded.ctime_ns, seen = excluded.seen";
#undef TWINSWEEP_SAME

const char* const TouchSql = "UPDATE files SET seen = ?3 WHERE fs = ?1 AND ino = ?2";

bool IsDamage(int ARc) {
  const int rc = ARc & 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

std::optional<THash128> BlobOf(sqlite3_stmt* AStmt, int ACol) {
  if (sqlite3_column_type(AStmt, ACol) != SQLITE_BLOB || sqlite3_column_bytes(AStmt, ACol) != 16)
    return std::nullopt;
  THash128 h;
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(AStmt, ACol));
  std::copy(p, p + 16, h.begin());
  return h;
}

// The entry in the current row of AStmt (Find's columns) when it agrees with AKey in size and
// modification time.
std::optional<TCachedFile> EntryOf(sqlite3_stmt* AStmt, const TCacheKey& AKey) {
  if (sqlite3_column_int64(AStmt, 0) != AKey.Size || sqlite3_column_int64(AStmt, 1) != AKey.MtimeNs)
    return std::nullopt;
  TCachedFile f;
  f.CtimeNs = sqlite3_column_int64(AStmt, 2);
  f.First = BlobOf(AStmt, 3);
  f.Last = BlobOf(AStmt, 4);
  f.Whole = BlobOf(AStmt, 5);
  f.SeenDay = sqlite3_column_int64(AStmt, 6);
  return f;
}

// Statements reset and unbound on every way out.
struct TResetGuard {
  sqlite3_stmt* S;
  ~TResetGuard() {
    sqlite3_reset(S);
    sqlite3_clear_bindings(S);
  }
};

int Exec(sqlite3* ADb, const char* ASql) { return sqlite3_exec(ADb, ASql, nullptr, nullptr, nullptr); }

// Runs ASql once with the parameters bound in order (texts and integers, never spliced into
// the text), and gives the first column of its first row in AValue (ADefault without a row).
// SQLITE_OK or the error.
using TParam = std::variant<int64_t, std::string_view>;
int Run(sqlite3* ADb, const char* ASql, std::initializer_list<TParam> AParams = {}, int64_t* AValue = nullptr,
        int64_t ADefault = 0) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(ADb, ASql, -1, &s, nullptr);
  int index = 0;
  for (const TParam& p : AParams) {
    ++index;
    if (rc != SQLITE_OK) break;
    if (const auto* text = std::get_if<std::string_view>(&p))
      rc = sqlite3_bind_text(s, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
    else
      rc = sqlite3_bind_int64(s, index, std::get<int64_t>(p));
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    if (AValue) *AValue = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : ADefault;
    rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(ADb);
  }
  sqlite3_finalize(s);
  return rc;
}

}  // namespace

struct THashCache::TReader {
  std::mutex Lock;
  sqlite3* Db = nullptr;
  sqlite3_stmt* Find = nullptr;
  sqlite3_stmt* Scan = nullptr;
  bool Reading = false;  // a read transaction is open
  ~TReader() {
    sqlite3_finalize(Find);
    sqlite3_finalize(Scan);
    sqlite3_close_v2(Db);
  }
};

std::string THashCache::DefaultPath() {
  if (const char* p = std::getenv("TWINSWEEP_CACHE"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/')
    return std::string(x) + "/twinsweep/hashes.sqlite";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home.empty() ? "" : home + "/.cache/twinsweep/hashes.sqlite";
}

THashCache::THashCache(THashCacheOptions AOptions) : FOptions(std::move(AOptions)) {
  // SQLite counts every allocation under one lock of the process unless told not to before its
  // first use: readers on several threads would wait for each other there.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  FPath = FOptions.Path.empty() ? DefaultPath() : FOptions.Path;
  // Both made here once: grown on the readers' threads, each would stay in a pool of its own.
  FQueue.reserve(MostQueued + 64);
  FWriting.reserve(MostQueued + 64);
  Open();
}

THashCache::~THashCache() { Close(); }

int64_t THashCache::Today() const {
  return FOptions.Today != 0 ? FOptions.Today : static_cast<int64_t>(std::time(nullptr) / 86400);
}

void THashCache::Fail(int ARc, const char* AWhat) {
  if (FOff.exchange(true)) return;  // said once
  FQueueRoom.notify_all();          // nothing waits for room in a cache left alone
  FFailed = true;
  const int rc = ARc & 0xff;
  std::string w = "The hash cache " + FPath;
  if (IsDamage(rc)) {
    FDamaged = true;
    w += " is damaged (" + std::string(sqlite3_errstr(ARc)) + "): it is set aside as " + FPath +
         ".damaged; this search goes on without it.";
  } else if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    w += " is locked by another search for too long: this search goes on without it.";
  } else if (rc == SQLITE_MISMATCH) {
    w += " is a database of another program or of a later version: this search goes on without it.";
  } else {
    w += " cannot be used (" + std::string(AWhat) + ": " + sqlite3_errstr(ARc) +
         "): this search goes on without it.";
  }
  std::lock_guard lock(FWarnLock);
  FWarnings.push_back(std::move(w));
}

bool THashCache::Open() {
  if (FPath.empty()) {
    FOff = true;
    FFailed = true;
    std::lock_guard lock(FWarnLock);
    FWarnings.push_back(
        "There is no folder for the hash cache (no home folder): this search goes on without it.");
    return false;
  }
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(FPath).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  int rc = OpenConnections();
  // Some steps of opening (changing the journal of a new file) fail at once instead of waiting
  // while another run holds a lock: tried again for as long as a write would wait.
  for (int waited = 0; (rc & 0xff) == SQLITE_BUSY && waited < FOptions.BusyTimeoutMs; waited += 20) {
    CloseConnections();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rc = OpenConnections();
  }
  if (IsDamage(rc)) {
    // Not a database, or one broken where opening looks: kept for a look, and a new one made.
    CloseConnections();
    SetAside();
    rc = OpenConnections();
    if (rc == SQLITE_OK) {
      std::lock_guard lock(FWarnLock);
      FWarnings.push_back("The hash cache " + FPath + " was damaged: it is kept as " + FPath +
                          ".damaged and a new one was started.");
    }
  }
  if (rc != SQLITE_OK) {
    Fail(rc, ec ? ("making its folder: " + ec.message()).c_str() : "opening");
    CloseConnections();
    return false;
  }
  return true;
}

int THashCache::OpenConnections() {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(FPath.c_str(), &FWrite, flags, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_busy_timeout(FWrite, FOptions.BusyTimeoutMs);
  sqlite3_extended_result_codes(FWrite, 1);
  Exec(FWrite, "PRAGMA cache_size = -4096");
  // The journal is copied into the file once, as the cache closes, not every few thousand pages
  // while readers hold views that keep it from finishing.
  Exec(FWrite, "PRAGMA wal_autocheckpoint = 0");
  rc = MakeSchema();
  if (rc != SQLITE_OK) return rc;
  rc = Prepare();
  if (rc != SQLITE_OK) return rc;
  FReaders.push_back(std::make_unique<TReader>());
  return OpenReader(*FReaders.back());
}

int THashCache::OpenReader(TReader& AReader) {
  int rc = sqlite3_open_v2(FPath.c_str(), &AReader.Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_busy_timeout(AReader.Db, FOptions.BusyTimeoutMs);
  sqlite3_extended_result_codes(AReader.Db, 1);
  // Each connection has a page cache of its own: small, the system's holds the file anyway.
  // Its inner pages are what a lookup needs again; a pass in inode order reads each leaf once.
  Exec(AReader.Db, "PRAGMA cache_size = -512");
  rc = sqlite3_prepare_v3(AReader.Db, FindSql, -1, SQLITE_PREPARE_PERSISTENT, &AReader.Find, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_prepare_v3(AReader.Db, ScanSql, -1, SQLITE_PREPARE_PERSISTENT, &AReader.Scan, nullptr);
}

void THashCache::SetReaders(unsigned ACount) {
  // Each is opened by the first lookup through it, on its own thread: opening a dozen one after
  // another would cost as much as their lookups.
  while (!FOff && FReaders.size() < ACount) FReaders.push_back(std::make_unique<TReader>());
}

void THashCache::EndReads() {
  for (auto& r : FReaders) {
    std::lock_guard lock(r->Lock);
    if (r->Reading) Exec(r->Db, "COMMIT");
    r->Reading = false;
  }
}

int THashCache::MakeSchema() {
  // Two runs may meet a new file at once: the first to hold the write lock makes the tables.
  // The first read of the header fails for a file that is no database.
  int rc = Exec(FWrite, "BEGIN IMMEDIATE");
  int64_t version = 0, objects = 0;
  if (rc == SQLITE_OK) rc = Run(FWrite, "PRAGMA user_version", {}, &version);
  if (rc == SQLITE_OK) rc = Run(FWrite, "SELECT count(*) FROM sqlite_schema", {}, &objects);
  if (rc == SQLITE_OK && version != SchemaVersion && (version != 0 || objects != 0))
    rc = SQLITE_MISMATCH;  // another program's database, or a later version's: left as it is
  if (rc == SQLITE_OK && version == 0) rc = Exec(FWrite, Schema);
  if (rc == SQLITE_OK) rc = Exec(FWrite, "COMMIT");
  if (rc != SQLITE_OK) {
    Exec(FWrite, "ROLLBACK");
    return rc;
  }
  // Readers never wait for a writer, nor a writer for readers.
  rc = Exec(FWrite, "PRAGMA journal_mode = WAL");
  return rc == SQLITE_OK ? Exec(FWrite, "PRAGMA synchronous = NORMAL") : rc;
}

int THashCache::Prepare() {
  int rc = sqlite3_prepare_v3(FWrite, UpsertSql, -1, SQLITE_PREPARE_PERSISTENT, &FUpsert, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v3(FWrite, TouchSql, -1, SQLITE_PREPARE_PERSISTENT, &FTouch, nullptr);
  return rc;
}

void THashCache::CloseConnections() {
  FReaders.clear();
  for (sqlite3_stmt** s : {&FUpsert, &FTouch}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  sqlite3_close_v2(FWrite);
  FWrite = nullptr;
}

void THashCache::SetAside() {
  const std::string aside = FPath + ".damaged";
  if (std::rename(FPath.c_str(), aside.c_str()) != 0) std::remove(FPath.c_str());
  // The journal and the shared-memory index belong to the damaged file.
  std::remove((FPath + "-wal").c_str());
  std::remove((FPath + "-shm").c_str());
}

int64_t THashCache::FileSystem(const std::string& AName) {
  if (FOff) return -1;
  const char* const select = "SELECT id FROM file_systems WHERE name = ?1";
  int64_t id = -1;
  int rc = Run(FWrite, select, {AName}, &id, -1);
  if (rc == SQLITE_OK && id < 0)
    rc = Run(FWrite, "INSERT OR IGNORE INTO file_systems(name) VALUES(?1)", {AName});
  if (rc == SQLITE_OK && id < 0) rc = Run(FWrite, select, {AName}, &id, -1);
  if (rc == SQLITE_OK && id >= 0) return id;
  Fail(rc == SQLITE_OK ? SQLITE_NOTFOUND : rc, "recording a file system");
  return -1;
}

THashCache::TReader* THashCache::BeginRead(unsigned AReader, std::unique_lock<std::mutex>& ALock) {
  if (FOff || FReaders.empty()) return nullptr;
  TReader& r = *FReaders[AReader < FReaders.size() ? AReader : 0];
  ALock = std::unique_lock(r.Lock);
  if (FOff) return nullptr;
  if (!r.Db) {
    if (const int rc = OpenReader(r); rc != SQLITE_OK) {
      Fail(rc, "opening a reader");
      return nullptr;
    }
  }
  if (!r.Reading) {
    if (const int rc = Exec(r.Db, "BEGIN"); rc != SQLITE_OK) {
      Fail(rc, "looking up a file");
      return nullptr;
    }
    r.Reading = true;
  }
  return &r;
}

std::optional<TCachedFile> THashCache::Find(const TCacheKey& AKey, unsigned AReader) {
  std::unique_lock<std::mutex> lock;
  TReader* r = BeginRead(AReader, lock);
  if (!r) return std::nullopt;
  TResetGuard reset{r->Find};
  sqlite3_bind_int64(r->Find, 1, AKey.Fs);
  sqlite3_bind_int64(r->Find, 2, static_cast<int64_t>(AKey.Ino));
  const int rc = sqlite3_step(r->Find);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) {
    Fail(sqlite3_extended_errcode(r->Db), "looking up a file");
    return std::nullopt;
  }
  return EntryOf(r->Find, AKey);
}

void THashCache::FindSorted(size_t ACount, const std::function<TCacheKey(size_t)>& AKeyOf,
                            const std::function<void(size_t, const TCacheKey&, TCachedFile&&)>& AFound,
                            unsigned AReader) {
  // Entries stepped over before the pass searches again: a step costs about a tenth of a search.
  constexpr int mostSkipped = 8;
  std::unique_lock<std::mutex> lock;
  TReader* r = ACount == 0 ? nullptr : BeginRead(AReader, lock);
  if (!r) return;
  sqlite3_stmt* s = r->Scan;
  TResetGuard reset{s};
  size_t i = 0;
  TCacheKey key = AKeyOf(0);
  for (bool seek = true;;) {
    if (seek) {
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, key.Fs);
      sqlite3_bind_int64(s, 2, static_cast<int64_t>(key.Ino));
      seek = false;
    }
    int skipped = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const int64_t ino = sqlite3_column_int64(s, 7);
      while (static_cast<int64_t>(key.Ino) < ino) {
        if (++i == ACount) return;
        key = AKeyOf(i);
      }
      if (static_cast<int64_t>(key.Ino) > ino) {
        if (++skipped > mostSkipped) break;
        continue;
      }
      skipped = 0;
      if (std::optional<TCachedFile> f = EntryOf(s, key)) AFound(i, key, std::move(*f));
      if (++i == ACount) return;
      key = AKeyOf(i);
    }
    if (rc == SQLITE_DONE) return;  // no entries beyond: the others have none
    if (rc != SQLITE_ROW) {
      Fail(sqlite3_extended_errcode(r->Db), "looking up files");
      return;
    }
    seek = true;
  }
}

void THashCache::Met(const TCacheKey& AKey, const TCachedFile& AEntry) {
  if (FOff || AEntry.SeenDay >= Today()) return;
  Queue({AKey, 0, THashPart::hpWhole, {}, true});
}

void THashCache::Put(const TCacheKey& AKey, int64_t ACtimeNs, THashPart APart, const THash128& AHash) {
  if (FOff) return;
  Queue({AKey, ACtimeNs, APart, AHash, false});
}

// A full batch wakes the writing thread (made by the first); while it writes, the queue may grow
// to MostQueued, and then waits for room. Lock order: the writer's, then the queue's.
void THashCache::Queue(TQueued&& AQueued) {
  std::unique_lock queue(FQueueLock);
  FQueueRoom.wait(queue, [&] { return FQueue.size() < MostQueued || FOff; });
  if (FOff) return;
  FQueue.push_back(std::move(AQueued));
  if (FQueue.size() < BatchEntries) return;
  if (!FWriter.joinable() && !FStopWriter) {
    try {
      FWriter = std::thread([this] { WriteWhileQueued(); });
    } catch (const std::system_error&) {
      FStopWriter = true;  // no thread to be had: Flush writes everything
    }
  }
  if (FWriter.joinable()) {
    FQueueFull.notify_one();
  } else if (FQueue.size() >= MostQueued) {
    queue.unlock();
    WriteQueue();  // not Flush: a lookup's caller may hold a reader
  }
}

// The writing thread: a batch each time one is full, until StopWriting.
void THashCache::WriteWhileQueued() {
  for (;;) {
    {
      std::unique_lock queue(FQueueLock);
      FQueueFull.wait(queue, [&] { return FStopWriter || FQueue.size() >= BatchEntries; });
      if (FStopWriter) return;
    }
    WriteQueue();
  }
}

void THashCache::StopWriting() {
  {
    std::lock_guard queue(FQueueLock);
    FStopWriter = true;
  }
  FQueueFull.notify_all();
  if (FWriter.joinable()) FWriter.join();
}

// What is queued now, in one transaction.
void THashCache::WriteQueue() {
  std::lock_guard write(FWriteLock);
  FWriting.clear();
  {
    std::lock_guard queue(FQueueLock);
    FWriting.swap(FQueue);
  }
  FQueueRoom.notify_all();
  WriteBatch(FWriting);
  if (FOff) FQueueRoom.notify_all();  // those waiting for room give up
}

size_t THashCache::Queued() {
  std::lock_guard lock(FQueueLock);
  return FQueue.size();
}

int THashCache::WriteQueued(const std::vector<TQueued>& AQueued) {
  const int64_t today = Today();
  for (const TQueued& q : AQueued) {
    sqlite3_stmt* s = q.Touch ? FTouch : FUpsert;
    TResetGuard reset{s};
    sqlite3_bind_int64(s, 1, q.Key.Fs);
    sqlite3_bind_int64(s, 2, static_cast<int64_t>(q.Key.Ino));
    if (q.Touch) {
      sqlite3_bind_int64(s, 3, today);
    } else {
      sqlite3_bind_int64(s, 3, q.Key.Size);
      sqlite3_bind_int64(s, 4, q.Key.MtimeNs);
      sqlite3_bind_int64(s, 5, q.CtimeNs);
      sqlite3_bind_blob(s, 6 + static_cast<int>(q.Part), q.Hash.data(), 16, SQLITE_STATIC);
      sqlite3_bind_int64(s, 9, today);
    }
    if (sqlite3_step(s) != SQLITE_DONE) return sqlite3_extended_errcode(FWrite);
    if (!q.Touch) ++FWritten;
  }
  return SQLITE_OK;
}

void THashCache::Flush() {
  // The readers' views go first: they would keep the pages written now from the file.
  EndReads();
  WriteQueue();
}

// With the writer's lock held.
void THashCache::WriteBatch(std::vector<TQueued>& AQueued) {
  if (FOff || AQueued.empty()) return;
  std::vector<TQueued>& queued = AQueued;  // sorted in place: the caller's batch is spent
  // In key order the entries go into the tree's pages one after another, not all over it; the
  // parts of one file keep their order.
  std::stable_sort(queued.begin(), queued.end(), [](const TQueued& A, const TQueued& B) {
    return A.Key.Fs != B.Key.Fs ? A.Key.Fs < B.Key.Fs
                                : static_cast<int64_t>(A.Key.Ino) < static_cast<int64_t>(B.Key.Ino);
  });
  int rc = Exec(FWrite, "BEGIN IMMEDIATE");
  if (rc == SQLITE_OK) rc = WriteQueued(queued);
  if (rc == SQLITE_OK) rc = Exec(FWrite, "COMMIT");
  if (rc == SQLITE_OK) return;
  const int err = sqlite3_extended_errcode(FWrite);
  Exec(FWrite, "ROLLBACK");
  Fail(err != SQLITE_OK ? err : rc, "writing");
}

// Entries not met for KeepDays go, then beyond MaxEntries those met longest ago; at most once
// a day (a full pass over the entries).
int THashCache::Prune() {
  const int64_t today = Today();
  int64_t pruned = 0, count = 0;
  int rc = Run(FWrite, "SELECT value FROM meta WHERE key = 'pruned'", {}, &pruned);
  if (rc != SQLITE_OK || pruned >= today) return rc;
  rc = Exec(FWrite, "BEGIN IMMEDIATE");
  if (rc == SQLITE_OK) rc = Run(FWrite, "DELETE FROM files WHERE seen < ?1", {today - FOptions.KeepDays});
  if (rc == SQLITE_OK) rc = Run(FWrite, "SELECT count(*) FROM files", {}, &count);
  if (rc == SQLITE_OK && count > FOptions.MaxEntries)
    rc =
        Run(FWrite, "DELETE FROM files WHERE (fs, ino) IN (SELECT fs, ino FROM files ORDER BY seen LIMIT ?1)",
            {count - FOptions.MaxEntries});
  if (rc == SQLITE_OK)
    rc = Run(FWrite, "DELETE FROM file_systems WHERE id NOT IN (SELECT DISTINCT fs FROM files)");
  if (rc == SQLITE_OK)
    rc = Run(FWrite, "INSERT OR REPLACE INTO meta(key, value) VALUES('pruned', ?1)", {today});
  if (rc == SQLITE_OK) return Exec(FWrite, "COMMIT");
  Exec(FWrite, "ROLLBACK");
  return rc;
}

void THashCache::Close() {
  if (FClosed) return;
  FClosed = true;
  StopWriting();
  EndReads();
  Flush();
  if (!FOff) {
    if (const int rc = Prune(); rc != SQLITE_OK) Fail(rc, "dropping old entries");
  }
  if (!FOff) Exec(FWrite, "PRAGMA wal_checkpoint(PASSIVE)");
  CloseConnections();
  FOff = true;
  if (FDamaged) SetAside();
}

std::vector<std::string> THashCache::TakeWarnings() {
  std::lock_guard lock(FWarnLock);
  return std::exchange(FWarnings, {});
}
