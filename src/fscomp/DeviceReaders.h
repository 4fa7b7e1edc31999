#pragma once
// Reading many files at the pace of their devices.
//
// A device that serves many requests at once (an SSD, a virtual disk, an array) is kept busy
// by several readers; a disk that seeks gets one, which reads the files in the order of their
// place on it. Which kind a device is, is measured, not asked: the kernel's rotational flag
// says "rotational" for the virtual disks of most machines that serve dozens of requests at
// once. The probe reads a few dozen scattered blocks of the files to be read, dropped from
// the page cache first, with one reader, then with four and with sixteen, and compares the
// throughput.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

struct TDevicePlan {
  unsigned Readers = 1;   // reading threads for this device at once
  bool Ordered = false;   // read in the order of the files' place (a disk that seeks)
  bool Measured = false;  // from a probe; false: the default for a device not worth probing
};

// The readers when nothing is measured: few bytes to read, or not enough blocks to probe.
// Several readers cost a disk that seeks little when there is little to read.
constexpr unsigned DefaultDeviceReaders = 4;
// The most readers a probe ever gives one device (AMaxReaders may lower it): what a device
// that still gains from sixteen at once gets (virtual disks, SSDs with deep queues).
constexpr unsigned MostDeviceReaders = 32;
// A device is probed only when at least this much, or this many files, is to be read from it.
constexpr uint64_t ProbeMinBytes = 32u << 20;
constexpr uint64_t ProbeMinFiles = 1000;
constexpr uint32_t ProbeBlockBytes = 4096;

// One block for the probe: a descriptor open for reading (the probe may change its read-ahead
// advice) and an offset of a block inside its file.
struct TProbeBlock {
  int Fd = -1;
  uint64_t Offset = 0;
};

// Measures a device from ABlocks (distinct blocks of files on it; at least 24, up to 96 used),
// each dropped from the page cache and then read once: a twelfth one at a time, a quarter by
// four readers, the rest by sixteen, each phase cut short after 15 ms. The plan: one reader in
// physical order where one reader's reads wait milliseconds (a head that moves) and four do not
// read much faster; else several: the most where four gain and sixteen are not clearly slower
// than four, or where the reads came from memory; eight where sixteen lose; four where four
// gain nothing. At most AMaxReaders. Adds the bytes read to ABytesRead.
TDevicePlan MeasureDevice(const std::vector<TProbeBlock>& ABlocks, unsigned AMaxReaders,
                          uint64_t& ABytesRead);

// The plan for device ADev in this run: the one measured earlier in this process, or measured
// now from the blocks ABlocks gives (called only then; the caller closes what it opened) when
// ABytesToRead or AFilesToRead reach the probe's minimum, else the default. At most AMaxReaders.
TDevicePlan PlanForDevice(uint64_t ADev, uint64_t ABytesToRead, uint64_t AFilesToRead, unsigned AMaxReaders,
                          const std::function<std::vector<TProbeBlock>()>& ABlocks, uint64_t& ABytesRead);

// Where the data of the open file AFd starts on its device (the first extent's physical
// offset, FIEMAP), for reading a disk that seeks in order; UINT64_MAX when the file system does
// not tell (no extent yet, or no FIEMAP).
uint64_t PhysicalPlace(int AFd);

// The part of the file AFd's first ASize bytes held in the page cache now (0 to 1; 1 when
// that cannot be told): a file read from the device for one search is released behind it,
// one the user had in memory before is left there.
double CachedFraction(int AFd, uint64_t ASize);

// The files of one device to read, as item numbers of the caller's, in the order to read them.
struct TReadQueue {
  TDevicePlan Plan;
  std::vector<uint32_t> Items;
  unsigned Batch = 16;  // items a reader takes at once: neighbours share their folder's lookup
};

// Calls AWork(item, worker) once for every item of every queue. Each queue is served by at
// most its plan's readers at a time, AMaxThreads threads serve all queues (a thread whose
// queue is done helps another), and an ordered queue's items are taken in order. AWorker is the
// serving thread's number below ReaderThreads(), for state of its own. AWhileWaiting runs on
// the calling thread about every 100 ms while the readers work and once at the end. Once AStop
// is set no further batch starts (AWork watches it within an item). The first exception of
// AWork stops the others and is rethrown here once every thread is back.
void ReadQueues(const std::vector<TReadQueue>& AQueues, unsigned AMaxThreads,
                const std::function<void(uint32_t AItem, unsigned AWorker)>& AWork,
                const std::function<void()>& AWhileWaiting, const std::atomic<bool>& AStop);

// The threads ReadQueues starts for AQueues: the number of worker states the caller needs.
unsigned ReaderThreads(const std::vector<TReadQueue>& AQueues, unsigned AMaxThreads);
