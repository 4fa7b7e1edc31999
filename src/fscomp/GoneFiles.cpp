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
  auto check = [&](size_t ABegin, size_t AEnd) {
    TFileFinder finder(ARoot);
    for (size_t k = ABegin; k < AEnd; ++k) gone[order[k]] = finder.IsGone(APaths[order[k]], AIds[order[k]]);
  };
  const size_t n = APaths.size();
  const size_t threads =
      !AOverCores || n < 1000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  const size_t per = (n + threads - 1) / threads;
  RunInParts(threads, [&](size_t ATh) { check(std::min(ATh * per, n), std::min((ATh + 1) * per, n)); });
  return gone;
}
