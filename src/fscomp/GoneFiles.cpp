#include "fscomp/GoneFiles.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <thread>

std::vector<char> GoneFiles(const TWalkRoot& ARoot, const std::vector<std::string>& APaths,
                            const std::vector<TFileIdentity>& AIds, bool AOverCores) {
  std::vector<char> gone(APaths.size(), 0);
  // Sorted by path, each lookup reuses the folders the one before opened.
  std::vector<size_t> order(APaths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return APaths[a] < APaths[b]; });
  auto check = [&](size_t ABegin, size_t AEnd) {
    TFileFinder finder(ARoot);
    for (size_t k = ABegin; k < AEnd; ++k) gone[order[k]] = finder.IsGone(APaths[order[k]], AIds[order[k]]);
  };
  const size_t n = APaths.size();
  const size_t threads =
      !AOverCores || n < 1000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  const size_t per = (n + threads - 1) / threads;
  // A part whose thread the system refuses is looked up here; an error of any part (out of
  // memory) reaches the caller once every thread is back.
  std::vector<std::exception_ptr> errors(threads);
  auto part = [&](size_t ATh) {
    try {
      check(std::min(ATh * per, n), std::min((ATh + 1) * per, n));
    } catch (...) {
      errors[ATh] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(part, t);
    } catch (const std::exception&) {
      part(t);
    }
  }
  part(0);
  for (auto& th : pool) th.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  return gone;
}
