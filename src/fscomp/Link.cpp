#include "fscomp/Link.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "fscomp/FileIdentity.h"
#include "rtl/UniqueFd.h"

namespace {

// Reads of this size keep the per-call cost small against the copying, and two of them
// stay in the cache of one core.
constexpr size_t ReadSize = size_t{1} << 20;
// The most the kernel dedupes in one call on btrfs; XFS takes more, and both may do less.
constexpr uint64_t DedupePiece = uint64_t{16} << 20;

// Two read buffers per thread, made once (uninitialised: they are always read into first).
char* Buffers() {
  thread_local std::unique_ptr<char[]> buf(new char[2 * ReadSize]);
  return buf.get();
}

// Reads up to ASize bytes at AOffset, continuing after a short read; the count read (less
// only at the end of the file), or -1 with errno.
ssize_t ReadFull(int AFd, char* ABuf, size_t ASize, off_t AOffset) {
  size_t got = 0;
  while (got < ASize) {
    const ssize_t n = pread(AFd, ABuf + got, ASize - got, AOffset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool WriteFull(int AFd, const char* ABuf, size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = write(AFd, ABuf, ASize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ABuf += n;
    ASize -= static_cast<size_t>(n);
  }
  return true;
}

bool Stopped(const std::atomic<bool>* AStop) { return AStop && AStop->load(std::memory_order_relaxed); }

TLinkResult Outcome(TLinkOutcome AOutcome, int AError = 0, std::string AReason = {}) {
  return {AOutcome, AError, std::move(AReason)};
}

TLinkResult Refused(int AError, const std::string& AWhat) {
  return Outcome(loRefused, AError, AWhat + ": " + std::strerror(AError));
}

TLinkResult OtherFs(int AError = EXDEV) {
  return Outcome(loOtherFs, AError, "the copy and the kept copy are on different file systems");
}

TLinkResult Changed(const char* AWhat) { return Outcome(loChanged, 0, AWhat); }

// A new name for a temporary entry: APrefix and six letters or digits, random enough that
// two programs (or threads) rarely try the same one; a taken name is simply tried again.
std::string TempName(const char* APrefix) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local uint64_t state = [] {
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) seed = 0;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return seed ^ static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
           0x9E3779B97F4A7C15u;
  }();
  std::string name(APrefix);
  for (int i = 0; i < 6; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    name += letters[state % (sizeof letters - 1)];
  }
  return name;
}

// A file of a lookup, open, with its status at the time of opening.
struct TOpened {
  TUniqueFd Fd;
  struct stat St {};
};

// Opens the file AFound names, relative to its verified folder, following no link and never
// waiting on a FIFO put in its place; a file only read is opened without moving its access
// time where the kernel allows that (its owner, root). 0 or the errno.
int OpenFound(const TFoundFile& AFound, int AFlags, TOpened& AOut) {
  if (AFound.Status != TLookupStatus::lsMatch || !AFound.ParentFd) return EINVAL;
  const int flags = AFlags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  AOut.Fd.Reset(openat(AFound.ParentFd.Get(), AFound.Name.c_str(),
                       (AFlags & O_ACCMODE) == O_RDONLY ? flags | O_NOATIME : flags));
  if (!AOut.Fd && errno == EPERM) AOut.Fd.Reset(openat(AFound.ParentFd.Get(), AFound.Name.c_str(), flags));
  if (!AOut.Fd) return errno;
  return fstat(AOut.Fd.Get(), &AOut.St) == 0 ? 0 : errno;
}

// errno of opening a file that the lookup matched a moment ago: does it mean something
// else is at its path now (gone, a link, no longer a folder on the way)?
bool MeansReplaced(int AErr) { return AErr == ENOENT || AErr == ENOTDIR || AErr == ELOOP || AErr == ENXIO; }

// The kept file's status now, from its descriptor: loDone while it is as recorded.
TLinkResult KeptNow(const TKeptFile& AKept, struct stat& ASt) {
  if (AKept.Status().Outcome != loDone) return AKept.Status();
  if (fstat(AKept.Fd(), &ASt) != 0) return Refused(errno, "the kept copy cannot be checked");
  if (!IsRecordedFile(ASt, AKept.Identity())) return Changed("the kept copy changed after it was listed");
  return Outcome(loDone);
}

// Opens the copy (AFlags) and checks it and the kept file against the plan. loDone means
// the copy is open and both are as recorded.
TLinkResult OpenCopy(const TFoundFile& ACopy, const TFileStamp& ACopyStamp, int AFlags,
                     const TKeptFile& AKept, TOpened& ACopyOut, struct stat& AKeptSt) {
  if (TLinkResult r = KeptNow(AKept, AKeptSt); r.Outcome != loDone) return r;
  if (const int err = OpenFound(ACopy, AFlags, ACopyOut)) {
    if (MeansReplaced(err)) return Changed("the copy is no longer at its path");
    return Refused(err, "the copy cannot be opened");
  }
  if (!IsStampedFile(ACopyOut.St, ACopyStamp)) return Changed("the copy changed after it was listed");
  return Outcome(loDone);
}

// Compares ASize bytes of two files (the size both had when checked): a file that grows or
// shrinks meanwhile has a new modification time, which the check before the act sees.
TBytesCompare CompareBytes(int AFd1, int AFd2, off_t ASize, const std::atomic<bool>* AStop) {
  if (ASize > static_cast<off_t>(ReadSize)) {
    posix_fadvise(AFd1, 0, 0, POSIX_FADV_SEQUENTIAL);
    posix_fadvise(AFd2, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  char* a = Buffers();
  char* b = a + ReadSize;
  for (off_t offset = 0; offset < ASize;) {
    if (Stopped(AStop)) return {TBytesVerdict::bvStopped, 0};
    const size_t want = static_cast<size_t>(std::min<off_t>(ASize - offset, static_cast<off_t>(ReadSize)));
    const ssize_t n1 = ReadFull(AFd1, a, want, offset);
    if (n1 < 0) return {TBytesVerdict::bvError, errno};
    const ssize_t n2 = ReadFull(AFd2, b, want, offset);
    if (n2 < 0) return {TBytesVerdict::bvError, errno};
    if (n1 != n2 || n1 == 0 || std::memcmp(a, b, static_cast<size_t>(n1)) != 0)
      return {TBytesVerdict::bvDiffer, 0};
    offset += n1;
  }
  return {TBytesVerdict::bvEqual, 0};
}

TLinkResult CompareForLink(int ACopyFd, int AKeptFd, off_t ASize, const std::atomic<bool>* AStop) {
  const TBytesCompare cmp = CompareBytes(ACopyFd, AKeptFd, ASize, AStop);
  switch (cmp.Verdict) {
    case TBytesVerdict::bvEqual:
      return Outcome(loDone);
    case TBytesVerdict::bvDiffer:
      return Outcome(loDiffer, 0, "the bytes differ from the kept copy's");
    case TBytesVerdict::bvStopped:
      return Outcome(loStopped, 0, "stopped");
    case TBytesVerdict::bvError:
      break;
  }
  return Refused(cmp.Error, "the files could not be compared");
}

// Links the kept file under a new temporary name in the folder ADir. 0 (ATmp holds the
// name) or the errno.
int LinkUnderTempName(const TFoundFile& AKept, int ADir, std::string& ATmp) {
  for (int tries = 0; tries < 100; ++tries) {
    ATmp = TempName(".twinsweep-link-");
    if (linkat(AKept.ParentFd.Get(), AKept.Name.c_str(), ADir, ATmp.c_str(), 0) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Just before the rename: the new name must be the kept file as recorded (its name could
// have been swapped between the check and the link), the copy's path still the stamped copy.
TLinkResult CheckBeforeRename(const TFoundFile& ACopy, const TFileStamp& ACopyStamp, const std::string& ATmp,
                              const struct stat& AKept, const TFileIdentity& AKeptId) {
  struct stat st;
  if (fstatat(ACopy.ParentFd.Get(), ATmp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Refused(errno, "the new link cannot be checked");
  if (st.st_dev != AKept.st_dev || st.st_ino != AKept.st_ino || !IsRecordedFile(st, AKeptId))
    return Changed("the kept copy changed after it was listed");
  if (fstatat(ACopy.ParentFd.Get(), ACopy.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (MeansReplaced(errno)) return Changed("the copy is no longer at its path");
    return Refused(errno, "the copy cannot be checked");
  }
  if (!IsStampedFile(st, ACopyStamp)) return Changed("the copy changed after it was listed");
  return Outcome(loDone);
}

// The errno of a dedupe call, as an outcome.
TLinkResult DedupeFailed(int AErr) {
  if (AErr == EOPNOTSUPP || AErr == ENOTTY || AErr == EINVAL || AErr == ENOSYS)
    return Outcome(loNotSupported, AErr, "this file system cannot share blocks between files");
  if (AErr == EXDEV) return OtherFs(AErr);
  return Refused(AErr, "the kernel refused to share the blocks");
}

// One FIDEDUPERANGE call: AKeptFd's bytes [AOffset, AOffset + ALength) against the same range
// of ACopyFd. Returns 0 with ADone (bytes shared, or -1 where the bytes differ), or the errno.
int DedupeOnce(int AKeptFd, int ACopyFd, uint64_t AOffset, uint64_t ALength, int64_t& ADone) {
  alignas(
      file_dedupe_range) unsigned char arg[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)] = {};
  auto* range = reinterpret_cast<file_dedupe_range*>(arg);
  auto* info = reinterpret_cast<file_dedupe_range_info*>(arg + sizeof(file_dedupe_range));
  range->src_offset = AOffset;
  range->src_length = ALength;
  range->dest_count = 1;
  info->dest_fd = ACopyFd;
  info->dest_offset = AOffset;
  while (ioctl(AKeptFd, FIDEDUPERANGE, range) != 0) {
    if (errno != EINTR) return errno;
  }
  if (info->status < 0) return -info->status;
  if (info->status == FILE_DEDUPE_RANGE_DIFFERS) {
    ADone = -1;
    return 0;
  }
  ADone = static_cast<int64_t>(info->bytes_deduped);
  return ADone > 0 ? 0 : EIO;
}

// The loop over the pieces of a file. An older kernel refuses a copy open read-only to
// anyone but root (EPERM): then it is opened again for writing, once, and checked again.
TLinkResult DedupeAll(const TFoundFile& ACopy, const TFileStamp& ACopyStamp, TOpened& AOpen, int AKeptFd,
                      const std::atomic<bool>* AStop) {
  const auto size = static_cast<uint64_t>(AOpen.St.st_size);
  bool reopened = false;
  for (uint64_t offset = 0; offset < size;) {
    if (Stopped(AStop)) return Outcome(loStopped, 0, "stopped");
    int64_t done = 0;
    const int err = DedupeOnce(AKeptFd, AOpen.Fd.Get(), offset, std::min(DedupePiece, size - offset), done);
    if (err == EPERM && !reopened) {
      reopened = true;
      if (const int e = OpenFound(ACopy, O_RDWR, AOpen))
        return Refused(e, "the copy cannot be opened for writing");
      if (!IsStampedFile(AOpen.St, ACopyStamp)) return Changed("the copy changed after it was listed");
      continue;
    }
    // Past the first piece the file system has shown that it can.
    if (err) return offset == 0 ? DedupeFailed(err) : Refused(err, "the kernel refused to share the blocks");
    if (done < 0) return Outcome(loDiffer, 0, "the bytes differ from the kept copy's");
    offset += static_cast<uint64_t>(done);
  }
  return Outcome(loDone);
}

// Copies the ASize bytes of AFrom into ATo (at its start), fewer where it ends before: a file
// that changed size meanwhile has another modification time, which the check before the
// rename sees. 0 or the errno (ECANCELED when stopped).
int CopyBytes(int AFrom, int ATo, off_t ASize, const std::atomic<bool>* AStop) {
  char* buf = Buffers();
  for (off_t offset = 0; offset < ASize;) {
    if (Stopped(AStop)) return ECANCELED;
    const size_t want = static_cast<size_t>(std::min<off_t>(ASize - offset, static_cast<off_t>(ReadSize)));
    const ssize_t n = ReadFull(AFrom, buf, want, offset);
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (!WriteFull(ATo, buf, static_cast<size_t>(n))) return errno ? errno : EIO;
    offset += n;
  }
  return 0;
}

timespec TimeOf(int64_t ANs) {
  // Times before 1970 come out as a negative second and a nanosecond in [0, 1e9).
  int64_t sec = ANs / 1000000000;
  int64_t nsec = ANs % 1000000000;
  if (nsec < 0) sec -= 1, nsec += 1000000000;
  return {static_cast<time_t>(sec), static_cast<long>(nsec)};
}

// The copy's own owner (where permitted), mode and times on the new file; 0 or the errno.
int ApplyOwnAttrs(int AFd, const TOwnAttrs& AAttrs) {
  // Only root may give a file away; a user may still give it one of their groups.
  if (fchown(AFd, AAttrs.Uid, AAttrs.Gid) != 0 && errno == EPERM)
    (void)!fchown(AFd, static_cast<uid_t>(-1), AAttrs.Gid);
  // After the owner: a change of owner clears the set-id bits.
  if (fchmod(AFd, AAttrs.Mode & 07777) != 0) return errno;
  const timespec times[2] = {TimeOf(AAttrs.AtimeNs), TimeOf(AAttrs.MtimeNs)};
  return futimens(AFd, times) == 0 ? 0 : errno;
}

// A new empty file under a temporary name in ADir, for writing; -1 with errno.
int CreateTempFile(int ADir, std::string& ATmp) {
  for (int tries = 0; tries < 100; ++tries) {
    ATmp = TempName(".twinsweep-undo-");
    const int fd = openat(ADir, ATmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Fills the new file ATo with the ASize bytes of AFrom, gives it AAttrs and starts writing it
// back (the flush that waits for it comes later). loDone or why not.
TLinkResult FillOwnFile(int AFrom, int ATo, off_t ASize, const TOwnAttrs& AAttrs,
                        const std::atomic<bool>* AStop) {
  if (const int err = CopyBytes(AFrom, ATo, ASize, AStop))
    return err == ECANCELED ? Outcome(loStopped, 0, "stopped")
                            : Refused(err, "the bytes could not be copied");
  if (const int err = ApplyOwnAttrs(ATo, AAttrs))
    return Refused(err, "the file's mode or times could not be set");
  if (ASize > 0) sync_file_range(ATo, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: fsync decides
  return Outcome(loDone);
}

}  // namespace

void (*HardLinkTestHook)() = nullptr;

int StatFoundFile(const TFoundFile& AFound, struct stat& ASt) {
  if (!AFound.ParentFd) return EINVAL;
  return fstatat(AFound.ParentFd.Get(), AFound.Name.c_str(), &ASt, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

TBytesCompare CompareFileBytes(int AFd1, int AFd2, const std::atomic<bool>* AStop) {
  struct stat st1, st2;
  if (fstat(AFd1, &st1) != 0 || fstat(AFd2, &st2) != 0) return {TBytesVerdict::bvError, errno};
  if (st1.st_size != st2.st_size) return {TBytesVerdict::bvDiffer, 0};
  TBytesCompare r = CompareBytes(AFd1, AFd2, st1.st_size, AStop);
  // Both must end there too.
  char c;
  if (r.Verdict == TBytesVerdict::bvEqual &&
      (pread(AFd1, &c, 1, st1.st_size) != 0 || pread(AFd2, &c, 1, st1.st_size) != 0))
    r.Verdict = TBytesVerdict::bvDiffer;
  return r;
}

TKeptFile::TKeptFile(TFoundFile&& AFound, const TFileIdentity& AId) : FFound(std::move(AFound)), FId(AId) {
  TOpened open;
  if (const int err = OpenFound(FFound, O_RDONLY, open)) {
    FStatus = MeansReplaced(err) ? Changed("the kept copy is no longer at its path")
                                 : Refused(err, "the kept copy cannot be opened");
    return;
  }
  FFd = std::move(open.Fd);
  FStatus =
      IsRecordedFile(open.St, FId) ? Outcome(loDone) : Changed("the kept copy changed after it was listed");
}

struct TFdReleaser::TState {
  unsigned Threads;
  size_t MaxPending;
  std::mutex Lock;
  std::condition_variable Work, Room;
  std::deque<int> Pending;
  bool End = false;
  std::vector<std::thread> Workers;

  void Run() {
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
      Work.wait(lock, [this] { return End || !Pending.empty(); });
      if (Pending.empty()) return;  // the end, with nothing left
      const int fd = Pending.front();
      Pending.pop_front();
      lock.unlock();
      Room.notify_one();
      close(fd);
      lock.lock();
    }
  }
};

TFdReleaser::TFdReleaser(unsigned AThreads, size_t AMaxPending) : F(std::make_unique<TState>()) {
  F->Threads = std::max(AThreads, 1u);
  F->MaxPending = std::max<size_t>(AMaxPending, 1);
}

TFdReleaser::~TFdReleaser() {
  {
    const std::lock_guard<std::mutex> lock(F->Lock);
    F->End = true;
  }
  F->Work.notify_all();
  for (std::thread& t : F->Workers) t.join();
}

void TFdReleaser::Release(TUniqueFd&& AFd) {
  if (!AFd) return;
  std::unique_lock<std::mutex> lock(F->Lock);
  if (F->Workers.empty()) {
    try {
      for (unsigned i = 0; i < F->Threads; ++i) F->Workers.emplace_back([this] { F->Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the workers there are do it, or this thread when there are none.
      if (F->Workers.empty()) {
        lock.unlock();
        AFd.Reset();
        return;
      }
    }
  }
  F->Room.wait(lock, [this] { return F->Pending.size() < F->MaxPending; });
  F->Pending.push_back(AFd.Release());
  lock.unlock();
  F->Work.notify_one();
}

TLinkResult HardLinkCopy(const TFoundFile& ACopy, const TFileStamp& ACopyStamp, const TKeptFile& AKept,
                         TByteCheck ACheck, const std::atomic<bool>* AStop, TFdReleaser* ARelease) {
  TOpened copy;
  struct stat kept;
  if (TLinkResult r = OpenCopy(ACopy, ACopyStamp, O_RDONLY, AKept, copy, kept); r.Outcome != loDone) return r;
  if (copy.St.st_dev != kept.st_dev) return OtherFs();
  if (copy.St.st_ino == kept.st_ino) return Outcome(loAlready);
  if (ACheck == bcCompare) {
    if (TLinkResult r = CompareForLink(copy.Fd.Get(), AKept.Fd(), copy.St.st_size, AStop);
        r.Outcome != loDone)
      return r;
  }
  std::string tmp;
  if (const int err = LinkUnderTempName(AKept.Found(), ACopy.ParentFd.Get(), tmp)) {
    if (err == EXDEV) return OtherFs();
    return Refused(err, "the kept copy could not be linked into the copy's folder");
  }
  if (HardLinkTestHook) HardLinkTestHook();
  TLinkResult r = CheckBeforeRename(ACopy, ACopyStamp, tmp, kept, AKept.Identity());
  if (r.Outcome == loDone &&
      renameat(ACopy.ParentFd.Get(), tmp.c_str(), ACopy.ParentFd.Get(), ACopy.Name.c_str()) != 0)
    r = Refused(errno, "the link could not take the copy's place");
  if (r.Outcome != loDone) unlinkat(ACopy.ParentFd.Get(), tmp.c_str(), 0);
  // The copy's path names the kept file now: its old inode goes with this descriptor.
  if (r.Outcome == loDone && ARelease) ARelease->Release(std::move(copy.Fd));
  return r;
}

TLinkResult ReflinkCopy(const TFoundFile& ACopy, const TFileStamp& ACopyStamp, const TKeptFile& AKept,
                        const std::atomic<bool>* AStop) {
  TOpened copy;
  struct stat kept;
  if (TLinkResult r = OpenCopy(ACopy, ACopyStamp, O_RDONLY, AKept, copy, kept); r.Outcome != loDone) return r;
  if (copy.St.st_dev != kept.st_dev) return OtherFs();
  if (copy.St.st_ino == kept.st_ino) return Outcome(loAlready);
  if (copy.St.st_size == 0) return Outcome(loDone);  // no blocks to share
  return DedupeAll(ACopy, ACopyStamp, copy, AKept.Fd(), AStop);
}

TLinkResult UnshareFound(const TFoundFile& AAt, const TFileIdentity& AExpected, const TOwnAttrs& AAttrs,
                         const std::atomic<bool>* AStop) {
  TPreparedUnshare unshare;
  const TLinkResult r = unshare.Prepare(AAt, AExpected, AAttrs, AStop);
  return r.Outcome == loDone ? unshare.Finish() : r;
}

TPreparedUnshare::~TPreparedUnshare() { Discard(); }

void TPreparedUnshare::Discard() {
  if (!FOut) return;
  FOut.Reset();
  unlinkat(FDir.Get(), FTmp.c_str(), 0);
}

TLinkResult TPreparedUnshare::Prepare(const TFoundFile& AAt, const TFileIdentity& AExpected,
                                      const TOwnAttrs& AAttrs, const std::atomic<bool>* AStop) {
  Discard();
  TOpened cur;
  if (const int err = OpenFound(AAt, O_RDONLY, cur)) {
    if (MeansReplaced(err)) return Changed("the file is no longer at its path");
    return Refused(err, "the file cannot be opened");
  }
  if (!IsRecordedFile(cur.St, AExpected))
    return Changed("the file at the path is not the one the batch left there");
  FDir = AAt.ParentFd;
  FName = AAt.Name;
  FExpected = AExpected;
  FIno = cur.St.st_ino;
  FOut.Reset(CreateTempFile(FDir.Get(), FTmp));
  if (!FOut) return Refused(errno, "a new file cannot be made in the folder");
  const TLinkResult r = FillOwnFile(cur.Fd.Get(), FOut.Get(), cur.St.st_size, AAttrs, AStop);
  if (r.Outcome != loDone) Discard();
  return r;
}

TLinkResult TPreparedUnshare::Finish() {
  if (!FOut) return Refused(EINVAL, "nothing was prepared");
  TLinkResult r = Outcome(loDone);
  struct stat st;
  if (fsync(FOut.Get()) != 0)
    r = Refused(errno, "the new file could not be written to the disk");
  else if (fstatat(FDir.Get(), FName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    r = MeansReplaced(errno) ? Changed("the file is no longer at its path")
                             : Refused(errno, "the file cannot be checked");
  else if (st.st_ino != FIno || !IsRecordedFile(st, FExpected))
    r = Changed("the file at the path changed meanwhile");
  else if (renameat(FDir.Get(), FTmp.c_str(), FDir.Get(), FName.c_str()) != 0)
    r = Refused(errno, "the new file could not take the path");
  if (r.Outcome != loDone) {
    Discard();
    return r;
  }
  FOut.Reset();
  return r;
}
