#pragma once
// The search by contents: the files of a walk grouped by the bytes they hold, whatever their
// names. Each stage takes candidate groups and gives the groups still tied, so that every
// stage reads only what the stages before could not tell apart (n files, stated per file):
//   sizes         records grouped by size (with CheckTime also by the file time the name
//                 search compares, to its 2-second step); empty files, gone records and sizes
//                 no other file has drop out. O(n log n), nothing read.
//   hard links    one entry per (device, inode): a file's paths are one copy, never a copy of
//                 itself; a group left with one file drops out. O(n log n), nothing read.
//   first blocks  the first 4 KiB of each file hashed; a file of at most 8 KiB is read whole
//                 here, once, and settled. One read per file.
//   last blocks   the last 4 KiB. One read per file still tied.
//   whole files   the whole file, XXH3-128, front to back. Each file still tied read once.
// Only whole-file agreement makes a group: nothing unconfirmed is ever listed, also after a
// stop. Hashes learnt are kept in the hash cache (HashCache.h) and taken from it while a file's
// size and times are the ones the walk saw: the status-change time from the list where it keeps
// the walk's (TFileList::SetKeepCtimes, as the front ends ask), else from a status taken once a
// run without opening the file. A cached file takes part in every stage unread. Before the first
// blocks, every group whose files the cache knows well enough to tell apart as the stages would
// is settled from it alone, by passes over the cache's entries in inode order: a search run
// again over unchanged files costs a step through the cache per candidate and no system call.
//
// Memory: 24 bytes per candidate (a file sharing its size with another), 12 more while the cache
// is consulted, 8 per extra path of a hard-linked file; a stage's queues 4 per file; then the
// groups; 8 per record for the status-change times (in the list, or here for a list without).
// About 140 bytes a file at the peak of a million-file search, the list included.
//
// Reading: every file is re-found from the walk's start folder and opened relative to its
// verified parent (TReadableFile); one that cannot be opened, is no longer the walk's regular
// file (gone, a FIFO or a link in its place), has changed since the walk (its status-change time
// not the walk's) or changes while it is read (size, modification or status-change time before
// and after) is left out of every group and reported. Files are read
// by readers per device (DeviceReaders.h): several where the device serves several requests at
// once, one in the order of the files' place on a disk that seeks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/Groups.h"
#include "dupes/HashCache.h"

class TFileList;

enum class TContentStage { stSizes, stFirstBlocks, stLastBlocks, stWholeFiles };
using enum TContentStage;

// "sizes", "first blocks", "last blocks", "whole files".
std::string_view ContentStageText(TContentStage AStage);

struct TContentSearchProgress {
  TContentStage Stage = stSizes;
  std::string_view StageText;  // ContentStageText(Stage)
  size_t FilesDone = 0;        // files of this stage settled (read, taken from the cache, or failed)
  size_t FilesTotal = 0;
  uint64_t BytesDone = 0;   // bytes of this stage read (the cache's need no reading and are not
  uint64_t BytesTotal = 0;  // counted in the total either)
  uint64_t BytesRead = 0;   // everything read in this search so far
  double SecondsLeft = -1;  // an estimate for this stage; < 0 while unknown
};

// How the readers of each device are chosen.
enum class TReadOrder {
  roMeasure,   // by a probe of each device that has enough to read (DeviceReaders.h)
  roParallel,  // several readers per device, no probe
  roSeeking    // one reader per device, files in the order of their place on it
};
using enum TReadOrder;

struct TContentSearchOptions {
  bool CheckTime = false;   // copies must also have the same file time (2-second step)
  unsigned MaxThreads = 0;  // readers in all at most (the command line's --threads); 0: 32
  TReadOrder Order = roMeasure;
  bool UseCache = true;     // the command line's --no-cache turns it off
  THashCacheOptions Cache;  // where it is (by default THashCache::DefaultPath()) and its limits
  // Called on the calling thread at most ten times a second while a stage runs.
  std::function<void(const TContentSearchProgress&)> OnProgress;
  // Trouble with the cache, said once per run (a line for standard error or a status bar), on
  // the calling thread. The search goes on without the cache and its result is the same.
  std::function<void(const std::string& AText)> OnWarning;
  // Called on a reading thread before every read of a file's contents, with the file's path,
  // the offset and the length; a non-zero errno fails that read (the file is unreadable). A
  // seam for counting, slowing down or refusing reads, or for changing the file meanwhile.
  std::function<int(const std::string& APath, uint64_t AOffset, size_t ALength)> BeforeRead;
};

enum class TContentFaultKind {
  cfUnreadable,  // could not be found, opened or read: Error says why
  cfChanged      // gone (Error ENOENT), replaced by something else, or changed while read
};

// A file left out of every group, for the front end to report.
struct TContentFault {
  size_t Record = 0;  // in the searched TFileList
  std::string Path;
  TContentFaultKind Kind = TContentFaultKind::cfUnreadable;
  int Error = 0;  // errno, 0 where nothing failed (a change)
};

// How one device was read.
struct TDeviceReading {
  uint64_t Dev = 0;
  unsigned Readers = 0;
  bool Ordered = false;   // in the order of the files' place: a disk that seeks
  bool Measured = false;  // by a probe (else the default, or the order asked for)
};

struct TContentSearchStats {
  std::vector<TContentFault> Unreadable;  // in record order
  std::vector<TContentFault> Changed;
  uint64_t BytesRead = 0;   // file contents read, the devices' probes included
  uint64_t ProbeBytes = 0;  // of them by the probes
  uint64_t FilesRead = 0;   // files opened and read (once per stage)
  uint64_t CacheHits = 0;   // files whose hashes (some or all) came from the cache

  uint64_t CacheWrites = 0;
  bool CacheUsed = false;  // the cache was open and sound to the end
  std::vector<TDeviceReading> Devices;
};

// Groups the present files of AList (as a walk filled it: TFileList::Root() must be valid) by
// their contents. Groups: each at least two files (hard links of one file are one), ordered by
// the space they free (size × (copies − 1)) largest first, then by the path of their first copy;
// copies in record order, each file's first path leading and its other paths following it
// (TCopyGroup::FileOf). With AStop set midway the search ends within a read: Complete is false
// and only groups whose every file was settled are listed. AStats, when given, receives the
// files left out and the figures. An exception (out of memory) reaches the caller.
TGroupSet GroupByContent(const TFileList& AList, const TContentSearchOptions& AOptions,
                         const std::atomic<bool>& AStop, TContentSearchStats* AStats = nullptr);
