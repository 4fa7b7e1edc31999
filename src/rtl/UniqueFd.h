#pragma once
// TUniqueFd: the owner of one file descriptor, closed when the owner goes. Move-only; an
// empty owner holds -1. Closing keeps errno as it was, so code that returns -1 with errno
// set may let its descriptors go on the way out.
#include <unistd.h>

#include <cerrno>
#include <utility>

class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int AFd) noexcept : FFd(AFd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& A) noexcept : FFd(A.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& A) noexcept {
    if (this != &A) Reset(A.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const noexcept { return FFd; }
  explicit operator bool() const noexcept { return FFd >= 0; }

  // Gives the descriptor up without closing it; the caller owns it.
  [[nodiscard]] int Release() noexcept { return std::exchange(FFd, -1); }

  // Closes the descriptor held (errno unchanged) and holds AFd instead.
  void Reset(int AFd = -1) noexcept {
    if (FFd >= 0 && FFd != AFd) {
      const int keep = errno;
      close(FFd);
      errno = keep;
    }
    FFd = AFd;
  }

  // Closes now and says how that went (0, or -1 with errno): for a file just written, where
  // close may be the first to report that the data did not reach the disk.
  int Close() noexcept { return FFd >= 0 ? close(Release()) : 0; }

 private:
  int FFd = -1;
};
