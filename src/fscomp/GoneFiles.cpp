/*
 * Looks up each range of indices with its own finder and path buffer, writing into one shared
 * result.
 */
#include "fscomp/GoneFiles.h"

#include <algorithm>
#include <thread>

#include "rtl/Parts.h"

std::vector<char> GoneFiles(const TWalkRoot& ARoot, size_t ACount,
                            const std::function<void(size_t, std::string&, TFileIdentity&)>& AFile,
                            bool AOverCores) {
  // Not vector<bool>: its packed bits would make threads that write neighbouring elements race.
  std::vector<char> gone(ACount, 0);
  auto check = [&](size_t ABegin, size_t AEnd) {
    TFileFinder finder(ARoot);
    std::string path;
    TFileIdentity id;
    for (size_t k = ABegin; k < AEnd; ++k) {
      AFile(k, path, id);
      gone[k] = finder.IsGone(path, id);
    }
  };
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1.
  const size_t threads =
      !AOverCores || ACount < 1000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  RunInRanges(ACount, threads, [&](size_t, size_t ABegin, size_t AEnd) { check(ABegin, AEnd); });
  return gone;
}
