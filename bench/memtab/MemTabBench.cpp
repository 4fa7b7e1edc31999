// Figures of the in-memory table with the main window's four fields (its group table): the time of an
// Append/Post, the memory each stored record takes, the time of a Locate that scans to the
// end, and the time of reading a row by number (what a grid does per visible row).
//
//   twinsweep-memtab-bench [records]        (default 1,000,000)
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/Field.h"
#include "dupes/GroupTable.h"
#include "memtab/MemTab.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point AStart) {
  return std::chrono::duration<double>(Clock::now() - AStart).count();
}

// Bytes of the heap in use: small blocks plus the large ones malloc maps on their own
// (the record store's pointer array is one of those).
size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}
}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: %s [records]\n", argv[0]);
    return 2;
  }

  // The window's own table (64-bit Size), as the group view builds it.
  TGroupTable group;
  TMemTab& table = *group.Table();
  TNumericField& size = *group.Size();
  TDateTimeField& time = *group.Time();
  TStringField& path = *group.Path();
  TStringField& flag = *group.Flag();
  table.Open();

  // Paths of a realistic length (about 60 bytes), made before the clock starts.
  std::string prefix = "/home/user/Archive/2023/Photos and Documents/backup-";
  size_t heapBefore = HeapInUse();
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    table.Append();
    size.SetAsLargeInt(i);
    time.SetAsDateTime(45000.0 + i / 86400.0);
    path.SetAsString(prefix + std::to_string(i) + ".zip");
    flag.SetAsString(i % 7 == 0 ? "D" : "");
    table.Post();
  }
  double appendSeconds = Seconds(start);
  size_t heapAfter = HeapInUse();
  double bytesPerRecord = static_cast<double>(heapAfter - heapBefore) / count;

  std::printf("records:                 %d\n", table.RecordCount());
  std::printf("record block:            %d bytes (record buffer %d bytes)\n", table.DataSize(),
              table.RecBufSize());
  std::printf("Append/Post:             %.3f us per record (%.2f s in all)\n", appendSeconds * 1e6 / count,
              appendSeconds);
  std::printf(
      "memory per record:       %.1f bytes (heap in use, mallinfo2, with the store's pointers), %.1f over "
      "the block\n",
      bytesPerRecord, bytesPerRecord - table.DataSize());

  start = Clock::now();
  bool found = table.Locate("Path", "/no/such/path", {});
  double locateSeconds = Seconds(start);
  std::printf("Locate to the end:       %.1f ms (%.1f ns per record, found: %s)\n", locateSeconds * 1e3,
              locateSeconds * 1e9 / count, found ? "yes" : "no");

  start = Clock::now();
  found = table.Locate("Path", prefix + std::to_string(count - 1) + ".ZIP", {loCaseInsensitive});
  locateSeconds = Seconds(start);
  std::printf("Locate, case-insensitive: %.1f ms (last record found: %s)\n", locateSeconds * 1e3,
              found ? "yes" : "no");

  start = Clock::now();
  long long checksum = 0;
  const int reads = count < 100000 ? count : 100000;
  for (int n = 1; n <= reads; ++n)
    table.ReadRecordAt(n * (count / reads), [&] { checksum += size.AsInteger() + path.AsString().size(); });
  double readSeconds = Seconds(start);
  std::printf("ReadRecordAt + 2 fields: %.3f us per row (%d rows, checksum %lld)\n",
              readSeconds * 1e6 / reads, reads, checksum);

  start = Clock::now();
  table.Close();
  std::printf("Close:                   %.1f ms\n", Seconds(start) * 1e3);
  return 0;
}
