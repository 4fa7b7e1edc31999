#pragma once
// The read-ahead of a walk: reader threads that read folders ahead of the scanner's events.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "fscomp/FolderReader.h"

// Hands out the listings of a walk in order. On one thread it reads each folder when asked.
// With read-ahead, reader threads read folders ahead through a bounded queue, several
// folders at once: a folder read early waits until those before it are in, so the order is
// the one of a single thread.
//
// AReaders is a ceiling: two readers start (one less would leave the scanner's events waiting
// on every folder), and one more joins each time a reader had to wait for the disk, as long
// as there is work for it. A warm cache keeps the walk at two threads; a cold one fills the
// device's queue, which on these virtual and solid-state disks serves many reads at once.
// AFirstReaders (at most AReaders) start at once instead of two: a test's way to have many
// folders read at the same time on a warm cache.
class TListingSource {
 public:
  TListingSource(TFolderWalk& AWalk, const std::atomic<bool>& AStop, int AReaders, int AFirstReaders = 2);
  ~TListingSource();

  // The next listing, false when the walk has none left. Waits for the readers, letting the
  // application process its messages meanwhile; an error of a reader is raised here.
  bool Next(TFolderListing& AOut);

 private:
  // Bounds of the read-ahead queue: memory stays bounded however wide the tree is. Many
  // listings fit, as folders read past a slow one wait in it until that one is in.
  static constexpr size_t MaxEntries = 1 << 14;
  static constexpr size_t MaxListings = 1024;
  static constexpr size_t WakeEntries = MaxEntries / 8;
  static constexpr size_t WakeListings = 32;
  static constexpr size_t SpareEntries = 64;
  static constexpr size_t MaxSpare = 64;

  // A folder claimed by a reader; Done once read, then committed in claim order.
  struct TSlot {
    TFolderTask Task;
    TFolderListing Listing;
    size_t Weight = 0;
    bool Done = false;
  };

  bool Finished() const { return !FWalk.HasNext() && FInFlight.empty(); }
  bool Room() const {
    if (FReady.empty() && FInFlight.empty()) return true;
    return FInFlight.size() < FMaxInFlight && FEntries + FParkedEntries < MaxEntries &&
           FReady.size() + FInFlight.size() < MaxListings;
  }

  void Run();
  // Starts one more reader (FMutex held); false when the system refuses a thread.
  bool StartReader();
  // A folder that took a reader this long, with reads from the disk meanwhile: another
  // reader is worth its thread.
  static constexpr int64_t WaitedNs = 500'000;

  // Commits the folders read, in claim order, as far as they are done.
  void CommitDone(std::vector<int>& AClose);
  // Wakes as many waiting readers as there are folders to claim (FMutex held): waking all
  // of them at each folder would have dozens fight for the lock over one folder.
  void WakeReaders();

  TFolderWalk& FWalk;
  const std::atomic<bool>& FStop;
  int FActive;
  const int FCeiling;
  const size_t FMaxInFlight;
  std::vector<std::thread> FThreads;  // grown by the readers under FMutex while the walk waits for the disk
  bool FOnCaller = false;             // no reader could start: the walk reads on the caller's thread
  std::mutex FMutex;
  std::condition_variable FReadyCv, FWork;
  std::deque<TFolderListing> FReady;
  std::vector<TFolderListing> FSpare;
  std::deque<TSlot> FInFlight;
  uint64_t FInFlightBase = 0;  // claim index of FInFlight.front()
  size_t FEntries = 0;         // in FReady
  size_t FParkedEntries = 0;   // read but waiting for an earlier folder
  int FReadersWaiting = 0;
  bool FDone = false;
  bool FQuit = false;
  bool FDeliveryWaiting = false;
  std::exception_ptr FError;
};
