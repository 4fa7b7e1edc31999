#include "fscomp/FileIdentity.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>

#include "rtl/DateTime.h"

namespace {

// errno of a failed step: does it mean "nothing is there"? (A folder on the way that is now
// something else is told apart by FolderStepFailed.)
bool MeansGone(int AErr) { return AErr == ENOENT || AErr == ENOTDIR; }

TFoundFile Failed(int AErr) {
  TFoundFile r;
  r.Status = MeansGone(AErr) ? TLookupStatus::lsGone : TLookupStatus::lsError;
  r.Error = r.Status == TLookupStatus::lsError ? AErr : 0;
  return r;
}

// Cleared for good the first time the kernel says it has no openat2.
std::atomic<bool> HaveOpenat2{true};

// Tries again after EAGAIN (a rename or mount elsewhere raced the lookup) this many times
// before the step-by-step lookup answers instead.
constexpr int Openat2Tries = 4;

// One openat2 below ADir; -2 where it cannot answer (no openat2, or it kept racing).
int Openat2Beneath(int ADir, const char* APath, int AFlags) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(AFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int tries = 0;;) {
    const long fd = syscall(SYS_openat2, ADir, APath, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR) continue;
    if (errno == EAGAIN && ++tries < Openat2Tries) continue;
    if (errno == ENOSYS) HaveOpenat2.store(false, std::memory_order_relaxed);
    return errno == ENOSYS || errno == EAGAIN ? -2 : -1;
  }
}

// The same one component at a time: folders on the way as O_PATH, none of them a link.
int OpenStepByStep(int ADir, std::string_view ARel, int AFlags) {
  TUniqueFd fd;
  for (;;) {
    const size_t slash = ARel.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string part(ARel.substr(0, slash));
    const int flags = last ? AFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    TUniqueFd next(openat(fd ? fd.Get() : ADir, part.empty() ? "." : part.c_str(), flags));
    const int err = errno;
    struct stat st;
    // O_PATH with O_NOFOLLOW opens a link itself: refused as openat2 refuses it.
    if (next && last && (AFlags & O_PATH) && fstat(next.Get(), &st) == 0 && S_ISLNK(st.st_mode)) {
      next.Reset();
      errno = ELOOP;
    } else {
      errno = err;
    }
    fd = std::move(next);
    if (!fd || last) return fd.Release();
    ARel.remove_prefix(slash + 1);
  }
}

// The pieces of a path longer than the kernel takes in one call are opened in turn, each
// below the one before: without links or "..", each stays below ADir.
int OpenPiecesBeneath(int ADir, std::string_view ARel, int AFlags) {
  constexpr size_t piece = PATH_MAX - 256;
  TUniqueFd fd;
  while (ARel.size() >= PATH_MAX) {
    const size_t cut = ARel.rfind('/', piece);
    if (cut == std::string_view::npos || cut == 0) return errno = ENAMETOOLONG, -1;
    const int next = Openat2Beneath(fd ? fd.Get() : ADir, std::string(ARel.substr(0, cut)).c_str(),
                                    O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return next;
    fd.Reset(next);
    ARel.remove_prefix(cut + 1);
  }
  return Openat2Beneath(fd ? fd.Get() : ADir, std::string(ARel).c_str(), AFlags);
}

// A folder on the way (AParts[AStep] in the verified folder ADir) could not be opened as a
// folder. Nothing is there when the entry is missing, or is now a file or anything else that
// holds no entries. A symbolic link in its place (never followed to act) still leads
// somewhere: when the whole rest of the path, read through it, names something, the copy is
// not gone but changed, and is left alone.
TFoundFile FolderStepFailed(int ADir, const std::vector<std::string_view>& AParts, size_t AStep, int AErr) {
  if (AErr != ENOTDIR && AErr != ELOOP) return Failed(AErr);
  const std::string name(AParts[AStep]);
  struct stat st;
  if (fstatat(ADir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
  if (!S_ISLNK(st.st_mode)) return Failed(ENOTDIR);
  std::string rest = name;
  for (size_t i = AStep + 1; i < AParts.size(); ++i) rest.append("/").append(AParts[i]);
  if (fstatat(ADir, rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && MeansGone(errno)) return Failed(errno);
  // Something is there, or a loop of links or a refusal hides what is: not gone.
  TFoundFile r;
  r.Status = TLookupStatus::lsChanged;
  return r;
}

// The copy's folder could not be opened in one call because a component is not a plain
// folder: found step by step which one, and whether that means gone or changed.
TFoundFile WhyFolderFailed(int ARootFd, const std::vector<std::string_view>& AParts) {
  TUniqueFd dir;
  for (size_t i = 0; i + 1 < AParts.size(); ++i) {
    const int at = dir ? dir.Get() : ARootFd;
    const std::string name(AParts[i]);
    const int fd = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FolderStepFailed(at, AParts, i, errno);
    dir.Reset(fd);
  }
  TFoundFile r;
  r.Status = TLookupStatus::lsChanged;  // every step opened: the tree changed meanwhile
  return r;
}

// The last step: AName in the verified folder ADir against the recorded identity.
TFoundFile CompareAt(const TSharedFd& ADir, std::string_view AName, const TFileIdentity& AId) {
  TFoundFile r;
  r.Name.assign(AName);
  if (fstatat(ADir.Get(), r.Name.c_str(), &r.St, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    r.St = {};
    r.Status = MeansGone(err) ? TLookupStatus::lsGone : TLookupStatus::lsError;
    r.Error = r.Status == TLookupStatus::lsError ? err : 0;
    return r;
  }
  r.Mode = r.St.st_mode;
  r.Status = IsRecordedFile(r.St, AId) ? TLookupStatus::lsMatch : TLookupStatus::lsChanged;
  r.Dev = r.St.st_dev;
  r.ParentFd = ADir;
  return r;
}

// The components of the part of AFullPath below the root; false when the path does not
// lie below ARoot at all.
bool SplitBelow(const TWalkRoot& ARoot, std::string_view AFullPath, std::vector<std::string_view>& AParts) {
  AParts.clear();
  if (AFullPath.size() <= ARoot.Path.size() + 1 || AFullPath.substr(0, ARoot.Path.size()) != ARoot.Path ||
      AFullPath[ARoot.Path.size()] != '/')
    return false;
  std::string_view rest = AFullPath.substr(ARoot.Path.size() + 1);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    AParts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return !AParts.empty();
}

}  // namespace

int OpenBeneath(int ADir, std::string_view ARel, int AFlags) {
  if (ARel.empty()) return openat(ADir, ".", AFlags);
  if (HaveOpenat2.load(std::memory_order_relaxed)) {
    const int fd = OpenPiecesBeneath(ADir, ARel, AFlags);
    if (fd != -2) return fd;
  }
  return OpenStepByStep(ADir, ARel, AFlags);
}

bool OpenBeneathHasOpenat2() { return HaveOpenat2.load(std::memory_order_relaxed); }

TUniqueFd OpenStartFolder(const std::string& APath) {
  return TUniqueFd(open(APath.empty() ? "/" : APath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool IsObject(int AFd, uint64_t ADev, uint64_t AIno) {
  struct stat st;
  return fstat(AFd, &st) == 0 && st.st_dev == ADev && st.st_ino == AIno;
}

TUniqueFd OpenWalkRoot(const TWalkRoot& ARoot, int& AError) {
  AError = 0;
  if (!ARoot.Valid) return AError = EINVAL, TUniqueFd();
  TUniqueFd fd = OpenStartFolder(ARoot.Path);
  struct stat st;
  if (!fd || fstat(fd.Get(), &st) != 0) return AError = errno, TUniqueFd();
  if (st.st_dev != ARoot.Dev || st.st_ino != ARoot.Ino) return AError = ESTALE, TUniqueFd();
  return fd;
}

TFoundFile FindRecordedFile(const TWalkRoot& ARoot, std::string_view AFullPath, const TFileIdentity& AId) {
  TFileFinder finder(ARoot);
  return finder.Find(AFullPath, AId);
}

int RemoveFoundFile(const TFoundFile& AFound) {
  if (AFound.Status != TLookupStatus::lsMatch || !AFound.ParentFd) return EINVAL;
  return unlinkat(AFound.ParentFd.Get(), AFound.Name.c_str(), 0) == 0 ? 0 : errno;
}

bool FoundFileWritable(const TFoundFile& AFound) {
  if (!AFound.ParentFd) return false;
  return faccessat(AFound.ParentFd.Get(), AFound.Name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// ---------------------------------------------------------------------------------------

TFileFinder::TFileFinder(TWalkRoot ARoot) : FRoot(std::move(ARoot)) {}

bool TFileFinder::RootReady(TFoundFile& AFailed) {
  // The start folder, once: it may be a link the user chose, but it must still be the folder
  // the walk opened.
  if (FRootStatus == 0) {
    TUniqueFd fd = OpenWalkRoot(FRoot, FRootError);
    const TLookupStatus failed = FRootError == ESTALE    ? TLookupStatus::lsChanged
                                 : MeansGone(FRootError) ? TLookupStatus::lsGone
                                                         : TLookupStatus::lsError;
    FRootStatus = fd ? 1 : 2 + static_cast<int>(failed);
    if (fd) FRootFd = TSharedFd(fd.Release());
  }
  if (FRootStatus == 1) return true;
  AFailed.Status = static_cast<TLookupStatus>(FRootStatus - 2);
  AFailed.Error = AFailed.Status == TLookupStatus::lsError ? FRootError : 0;
  return false;
}

const TSharedFd* TFileFinder::KeptFolder(std::string_view AFolder) {
  for (size_t i = 0; i < FFolders.size(); ++i) {
    if (FFolders[i].Rel != AFolder) continue;
    std::rotate(FFolders.begin(), FFolders.begin() + static_cast<std::ptrdiff_t>(i),
                FFolders.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return &FFolders.front().Fd;
  }
  return nullptr;
}

void TFileFinder::KeepFolder(std::string_view AFolder, int AFd) {
  // The least recently used goes (its descriptor closes once no lookup's outcome holds it).
  if (FFolders.size() >= FolderCacheSize) FFolders.pop_back();
  FFolders.insert(FFolders.begin(), TKeptFolder{std::string(AFolder), TSharedFd(AFd)});
}

bool TFileFinder::IsGone(std::string_view AFullPath, const TFileIdentity& AId) {
  // The shortcut: one fstatat of the path below the start folder, which follows links on the
  // way (only the last component is not followed). It answers only where it must agree with
  // the step-by-step lookup of Find:
  // - nothing there (ENOENT, ENOTDIR): without a link on the way Find sees the same; with
  //   one, Find reads the rest of the path through that link just as this call did: gone;
  // - the very file, exactly: present (Find could still call it gone when a folder on the
  //   way became a link to where the file now is; a copy that can be reached is never
  //   shown as gone, so that difference is on the safe side; deleting checks step by step).
  // Anything else (another file, an error, a path too long for one call) asks Find.
  std::vector<std::string_view> parts;
  if (!FRoot.Valid || !SplitBelow(FRoot, AFullPath, parts)) return false;  // Find: lsError
  TFoundFile failed;
  if (!RootReady(failed)) return failed.Status == TLookupStatus::lsGone;
  const std::string rel(AFullPath.substr(FRoot.Path.size() + 1));
  struct stat st;
  if (fstatat(FRootFd.Get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
  } else if (IsRecordedFile(st, AId)) {
    return false;
  }
  return Find(AFullPath, AId).Status == TLookupStatus::lsGone;
}

TFoundFile TFileFinder::Find(std::string_view AFullPath, const TFileIdentity& AId) {
  if (!FRoot.Valid) return Failed(EINVAL);
  std::vector<std::string_view> parts;
  if (!SplitBelow(FRoot, AFullPath, parts)) return Failed(EINVAL);

  TFoundFile failed;
  if (!RootReady(failed)) return failed;

  // The copy's folder in one call, kept for the next copy of the same folder.
  const std::string_view rel = AFullPath.substr(FRoot.Path.size() + 1);
  const std::string_view folder = rel.substr(0, rel.size() - parts.back().size() - (parts.size() > 1));
  if (folder.empty()) return CompareAt(FRootFd, parts.back(), AId);
  if (const TSharedFd* kept = KeptFolder(folder)) return CompareAt(*kept, parts.back(), AId);
  const int fd = OpenBeneath(FRootFd.Get(), folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  // A link or a file where a folder was: which one, and whether the path still names
  // something through the link, is told step by step.
  if (fd < 0)
    return errno == ENOTDIR || errno == ELOOP ? WhyFolderFailed(FRootFd.Get(), parts) : Failed(errno);
  KeepFolder(folder, fd);
  return CompareAt(FFolders.front().Fd, parts.back(), AId);
}
