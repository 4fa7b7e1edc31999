#pragma once
// Work split into parts that run on threads of their own, part 0 on the caller's thread.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

// Runs APart(0) … APart(AParts - 1), each but the first on a thread of its own, and returns
// once all are done. A part whose thread the system refuses runs on the caller's thread; an
// exception of any part (out of memory) reaches the caller once every thread is back.
inline void RunInParts(size_t AParts, const std::function<void(size_t APart)>& APart) {
  std::vector<std::exception_ptr> errors(AParts);
  auto part = [&](size_t AP) {
    try {
      APart(AP);
    } catch (...) {
      errors[AP] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(AParts);
  for (size_t p = 1; p < AParts; ++p) {
    try {
      pool.emplace_back(part, p);
    } catch (const std::exception&) {
      part(p);
    }
  }
  if (AParts > 0) part(0);
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// Runs ARange(part, begin, end) over [0, ACount) cut into AParts neighbouring ranges of about
// one size (the last ones shorter or empty), each part as RunInParts runs it.
inline void RunInRanges(size_t ACount, size_t AParts,
                        const std::function<void(size_t APart, size_t ABegin, size_t AEnd)>& ARange) {
  const size_t per = AParts == 0 ? 0 : (ACount + AParts - 1) / AParts;
  RunInParts(AParts,
             [&](size_t AP) { ARange(AP, std::min(ACount, AP * per), std::min(ACount, (AP + 1) * per)); });
}
