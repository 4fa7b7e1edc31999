#include "fscomp/GoneFiles.h"

#include <algorithm>
#include <numeric>
#include <thread>

#include "rtl/Parts.h"

std::vector<char> GoneFiles(const TWalkRoot& ARoot, const std::vector<std::string>& APaths,
                            const std::vector<TFileIdentity>& AIds, bool AOverCores, bool AGrouped) {
  std::vector<char> gone(APaths.size(), 0);
  // Sorted by path, each lookup reuses the folders the one before opened.
  std::vector<size_t> order(APaths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (!AGrouped)
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return APaths[a] < APaths[b]; });
  std::vector<char> found = GoneFiles(
      ARoot, order.size(),
      [&](size_t K, std::string& APath, TFileIdentity& AId) {
        APath = APaths[order[K]];
        AId = AIds[order[K]];
      },
      AOverCores);
  for (size_t k = 0; k < order.size(); ++k) gone[order[k]] = found[k];
  return gone;
}

std::vector<char> GoneFiles(const TWalkRoot& ARoot, size_t ACount,
                            const std::function<void(size_t, std::string&, TFileIdentity&)>& AFile,
                            bool AOverCores) {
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
  const size_t threads =
      !AOverCores || ACount < 1000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  const size_t per = (ACount + threads - 1) / threads;
  RunInParts(threads,
             [&](size_t ATh) { check(std::min(ATh * per, ACount), std::min((ATh + 1) * per, ACount)); });
  return gone;
}
