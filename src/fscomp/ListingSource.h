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
class TListingSource {
 public:
  TListingSource(TFolderWalk& AWalk, const std::atomic<bool>& AStop, int AReaders);
  ~TListingSource();

  // The next listing, false when the walk has none left. Waits for the readers, letting the
  // application process its messages meanwhile; an error of a reader is raised here.
  bool Next(TFolderListing& AOut);

 private:
  // Bounds of the read-ahead queue: memory stays bounded however wide the tree is.
  static constexpr size_t MaxEntries = 1 << 14;
  static constexpr size_t MaxListings = 1024;
  static constexpr size_t WakeEntries = MaxEntries / 8;
  static constexpr size_t WakeListings = MaxListings / 8;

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

  // Commits the folders read, in claim order, as far as they are done.
  void CommitDone(std::vector<int>& AClose);

  TFolderWalk& FWalk;
  const std::atomic<bool>& FStop;
  int FActive;
  const size_t FMaxInFlight;
  std::vector<std::thread> FThreads;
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
