#include "registry/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The turnstile: a record lock on the first byte of the lock file, held by a writer only while
// it waits for the flock itself. A writer passes it before every flock, so a writer that comes
// back right after its own write waits behind the one already waiting. Record locks of open
// file descriptions and flock locks do not conflict with each other, so the flock stays what
// other programs see. Where the file system has no such record locks there is no turnstile.
bool Turnstile(int AFd, short AType, bool AWait) {
  struct flock fl {};
  fl.l_type = AType;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(AFd, AWait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EACCES;  // busy, or no turnstile here (pass)
  }
}

bool TryNow(int AFd) {
  if (!Turnstile(AFd, F_WRLCK, false)) return false;
  const bool got = flock(AFd, LOCK_EX | LOCK_NB) == 0;
  Turnstile(AFd, F_UNLCK, false);
  return got;
}

// Waits for the turnstile, then for the lock. 0, or the errno of a failure.
int WaitInTurn(int AFd) {
  if (!Turnstile(AFd, F_WRLCK, true)) return errno;
  int err = 0;
  while (flock(AFd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    break;
  }
  Turnstile(AFd, F_UNLCK, false);
  return err;
}

// Shared by the waiting caller and its helper thread, which may outlive the call.
struct TWait {
  std::mutex M;
  std::condition_variable Cv;
  bool Done = false;
  int Error = 0;
};

}  // namespace

bool LockInTurn(int AFd, std::chrono::milliseconds AWait) {
  if (TryNow(AFd)) return true;
  if (AWait <= std::chrono::milliseconds::zero()) return false;
  // The helper waits on a second descriptor of the same open file description: the lock it
  // gets is the caller's. After a timeout the caller closes its own; the helper's copy then
  // keeps the description until the lock comes, and closing it lets the lock go again.
  const int copy = fcntl(AFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  auto wait = std::make_shared<TWait>();
  try {
    std::thread([wait, copy] {
      const int err = WaitInTurn(copy);
      close(copy);
      std::lock_guard<std::mutex> g(wait->M);
      wait->Done = true;
      wait->Error = err;
      wait->Cv.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    close(copy);
    return false;
  }
  std::unique_lock<std::mutex> g(wait->M);
  if (!wait->Cv.wait_for(g, AWait, [&] { return wait->Done; })) return false;
  return wait->Error == 0;
}
