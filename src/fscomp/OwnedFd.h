#pragma once
// A file descriptor owned by a scope: closed when it goes out of it.
#include <unistd.h>

#include <cerrno>
#include <utility>

class TOwnedFd {
 public:
  explicit TOwnedFd(int AFd = -1) : FFd(AFd) {}
  ~TOwnedFd() { Reset(); }
  TOwnedFd(TOwnedFd&& A) noexcept : FFd(std::exchange(A.FFd, -1)) {}
  TOwnedFd& operator=(TOwnedFd&& A) noexcept {
    if (this != &A) Reset(std::exchange(A.FFd, -1));
    return *this;
  }
  TOwnedFd(const TOwnedFd&) = delete;
  TOwnedFd& operator=(const TOwnedFd&) = delete;

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  int Release() { return std::exchange(FFd, -1); }
  // Closes the descriptor held (keeping errno as it was) and takes AFd instead.
  void Reset(int AFd = -1) {
    if (FFd >= 0) {
      const int err = errno;
      close(FFd);
      errno = err;
    }
    FFd = AFd;
  }

 private:
  int FFd;
};
