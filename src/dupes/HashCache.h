#pragma once
// The hashes learnt of files, kept between runs in an SQLite database shared by the window and
// the command line (by default $XDG_CACHE_HOME/twinsweep/hashes.sqlite).
//
// A file's entry is found by its file system's name (FileSystemIdOf) and its inode, and holds
// the size, the modification and the status-change time (nanoseconds) it had when it was read,
// the hashes of its first and last 4 KiB and of its whole contents (any may be missing), and
// the day it was last met. It is used only while the file's size and both times are still the
// same: a file rewritten in place with its size and modification time put back has a new
// status-change time, and is read again.
//
// Never wrong, never in the way: a cache that is damaged, locked by another run for longer than
// BusyTimeoutMs, refused (a read-only or full disk, no home folder) or made by another program
// is said once through TakeWarnings and then left alone for the rest of the run, which goes on
// without it. A database found damaged is set aside as "<path>.damaged" (replacing an older
// one) and a new one is started: at opening, or when this object goes if the damage showed
// only later.
//
// Staying bounded: once a day at most, when a cache closes, entries not met for KeepDays are
// dropped, and beyond MaxEntries those met longest ago. Entries are met (their day moved on)
// whenever a search uses them, so the files of folders searched now and then stay.
//
// Threads: Find, FindSorted, Met and Put may be called from any thread at once (Find with a reader
// of its own each: no waiting on another); everything else from one thread at a time (the
// search's calling thread). Writes are queued and written in transactions of BatchEntries entries
// by a thread of the cache's own while the queue fills (a lookup waits when it is far behind),
// the rest by Flush: a run that learns a million hashes never holds them all at once.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

using THash128 = std::array<uint8_t, 16>;  // XXH3-128, canonical (big-endian), as TCopyGroup::Hash

enum class THashPart { hpFirst, hpLast, hpWhole };

// Which file an entry is of. Size and MtimeNs must agree for the entry to be found.
struct TCacheKey {
  int64_t Fs = 0;  // THashCache::FileSystem
  uint64_t Ino = 0;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
};

// What the cache knows of a file, valid while its status-change time is CtimeNs.
struct TCachedFile {
  int64_t CtimeNs = 0;
  std::optional<THash128> First, Last, Whole;
  int64_t SeenDay = 0;  // days since 1970
};

struct THashCacheOptions {
  std::string Path;                // "" for DefaultPath()
  int BusyTimeoutMs = 3000;        // how long a write waits for another run's
  int KeepDays = 60;               // entries not met for longer are dropped
  int64_t MaxEntries = 4'000'000;  // beyond it those met longest ago go first
  int64_t Today = 0;               // days since 1970; 0: today's (tests move it)
};

class THashCache {
 public:
  // Opens or makes the cache now; trouble leaves it unusable with a warning waiting.
  explicit THashCache(THashCacheOptions AOptions = {});
  // Writes what is queued and prunes (once a day), silently; call Close first to hear of trouble.
  ~THashCache();
  THashCache(const THashCache&) = delete;
  THashCache& operator=(const THashCache&) = delete;

  // $TWINSWEEP_CACHE when set, else $XDG_CACHE_HOME/twinsweep/hashes.sqlite, else
  // ~/.cache/twinsweep/hashes.sqlite; "" without a home folder.
  static std::string DefaultPath();

  bool Usable() const { return !FOff; }
  // Whether trouble was said (the cache was then left alone).
  bool Failed() const { return FFailed; }
  const std::string& Path() const { return FPath; }

  // The number of the file system named AName (made on first use); -1 when unusable.
  int64_t FileSystem(const std::string& AName);
  // Readers 0 to ACount - 1 for Find, each a connection of its own (reader 0 is always there),
  // opened by its first lookup.
  void SetReaders(unsigned ACount);
  // The entry of AKey's file, when its size and modification time agree. A reader keeps its
  // view of the file until EndReads or Flush, so that a series of lookups costs no locking each.
  std::optional<TCachedFile> Find(const TCacheKey& AKey, unsigned AReader = 0);
  // The entries of many files of one file system in one pass over the entries in inode order:
  // AKeyOf(0) … AKeyOf(ACount - 1) with one Fs, their inodes strictly ascending as signed 64-bit
  // numbers (the table's order). AFound(i, key, entry) for each whose entry agrees as Find's
  // would, in order, with the reader held (it must not use that reader). Neighbouring entries
  // cost a step each instead of a search each; past a gap of a few entries the pass searches
  // again. As Find, with reader AReader.
  void FindSorted(size_t ACount, const std::function<TCacheKey(size_t)>& AKeyOf,
                  const std::function<void(size_t, const TCacheKey&, TCachedFile&&)>& AFound,
                  unsigned AReader = 0);
  // Ends the readers' views: later lookups see what was written since (other runs' too).
  void EndReads();
  // AEntry, found by Find, was used: its day becomes today (queued, only when it is older).
  void Met(const TCacheKey& AKey, const TCachedFile& AEntry);
  // AHash is part APart of the file AKey while its status-change time is ACtimeNs (queued). An
  // entry of other size or times is replaced; one of the same keeps its other parts.
  void Put(const TCacheKey& AKey, int64_t ACtimeNs, THashPart APart, const THash128& AHash);
  // Ends the readers' views and writes everything queued in one transaction.
  void Flush();
  size_t Queued();
  // Flush, prune once a day, close, and set a damaged file aside. Nothing works after it.
  void Close();
  // The warnings not taken yet (at most one per cache and run).
  std::vector<std::string> TakeWarnings();

  uint64_t Written() const { return FWritten; }

 private:
  struct TReader;
  struct TQueued {
    TCacheKey Key;
    int64_t CtimeNs = 0;
    THashPart Part = THashPart::hpWhole;
    THash128 Hash{};
    bool Touch = false;  // only the day moves
  };

  static constexpr size_t BatchEntries = 4096;
  static constexpr size_t MostQueued = 8 * BatchEntries;

  void Queue(TQueued&& AQueued);
  void WriteWhileQueued();
  void StopWriting();
  void WriteQueue();
  void WriteBatch(std::vector<TQueued>& AQueued);
  bool Open();
  int OpenConnections();
  int OpenReader(TReader& AReader);
  // Reader AReader with its lock held and its view begun; nullptr (the cache then off) on trouble.
  TReader* BeginRead(unsigned AReader, std::unique_lock<std::mutex>& ALock);
  int MakeSchema();
  int Prepare();
  void CloseConnections();
  // Notes the failure of ARc (said once, from AWhat) and leaves the cache alone from now on.
  void Fail(int ARc, const char* AWhat);
  int WriteQueued(const std::vector<TQueued>& AQueued);
  int Prune();
  void SetAside();
  int64_t Today() const;

  THashCacheOptions FOptions;
  std::string FPath;
  std::atomic<bool> FOff{false};      // set once trouble was said: every call does nothing
  std::atomic<bool> FDamaged{false};  // set aside when closed
  std::atomic<bool> FFailed{false};
  bool FClosed = false;
  std::vector<std::unique_ptr<TReader>> FReaders;  // lookups, each under its own lock
  std::mutex FWriteLock;                           // held while FWrite writes
  sqlite3* FWrite = nullptr;                       // writes
  sqlite3_stmt* FUpsert = nullptr;
  sqlite3_stmt* FTouch = nullptr;
  std::mutex FQueueLock;
  std::vector<TQueued> FQueue;                     // under FQueueLock
  std::vector<TQueued> FWriting;                   // the batch being written, under FWriteLock
  std::condition_variable FQueueFull, FQueueRoom;  // with FQueueLock
  bool FStopWriter = false;                        // under FQueueLock
  std::thread FWriter;
  std::mutex FWarnLock;
  std::vector<std::string> FWarnings;  // under FWarnLock
  uint64_t FWritten = 0;
};
