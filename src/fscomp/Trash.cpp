#include "fscomp/Trash.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "fscomp/FileIdentity.h"

namespace {

TTrashResult Fail(int AErr, std::string AReason, std::string ATrashDir = {}) {
  TTrashResult r;
  r.Error = AErr ? AErr : EIO;
  r.Reason = std::move(AReason);
  r.TrashDir = std::move(ATrashDir);
  return r;
}

std::string Joined(const std::string& AFolder, const std::string& AName) {
  return AFolder == "/" ? "/" + AName : AFolder + "/" + AName;
}

// The path of a descriptor's folder, for showing only.
std::string PathOf(int AFd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(AFd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("?");
}

// Opens (making it, mode 0700, when missing) the folder AName below ADir. It must be a real
// folder (never a link), owned by AUid, on device ADev. Returns the descriptor, or -1 with
// errno set (ENOTDIR for a link or a non-folder, EPERM for a wrong owner, EXDEV for another
// device).
int OpenOwnFolder(int ADir, const char* AName, uid_t AUid, dev_t ADev) {
  if (mkdirat(ADir, AName, 0700) != 0 && errno != EEXIST) return -1;
  TUniqueFd fd(openat(ADir, AName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) errno = ENOTDIR;
    return -1;
  }
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return -1;
  if (st.st_uid != AUid) return errno = EPERM, -1;
  if (st.st_dev != ADev) return errno = EXDEV, -1;
  return fd.Release();
}

// The device of APath or, when it does not exist yet, of its nearest existing parent.
bool DeviceOfNearest(std::string APath, dev_t& ADev) {
  struct stat st;
  while (!APath.empty()) {
    if (stat(APath.c_str(), &st) == 0) {
      ADev = st.st_dev;
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const size_t slash = APath.find_last_of('/');
    if (slash == std::string::npos) return false;
    APath.resize(slash == 0 ? 1 : slash);
    if (APath == "/" && stat("/", &st) == 0) {
      ADev = st.st_dev;
      return true;
    }
  }
  return false;
}

// Makes APath and the folders above it (mode 0700 for new ones), as mkdir -p.
bool MakePath(const std::string& APath) {
  struct stat st;
  if (stat(APath.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
  const size_t slash = APath.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakePath(APath.substr(0, slash))) return false;
  return mkdir(APath.c_str(), 0700) == 0 || errno == EEXIST;
}

// The home trash, when it is on device ADev: its descriptor (made if missing), else -1.
// AUsable tells whether the home trash is the one for this device at all.
int OpenHomeTrash(const std::string& AHome, dev_t ADev, bool& AUsable) {
  dev_t dev = 0;
  AUsable = DeviceOfNearest(AHome, dev) && dev == ADev;
  if (!AUsable) return -1;
  if (!MakePath(AHome)) return -1;
  // The home trash may be a link the user made; what counts is that it is on the device.
  TUniqueFd fd(open(AHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return -1;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || st.st_dev != ADev) {
    AUsable = false;  // a link to another device: use the trash of the file's own mount
    return -1;
  }
  return fd.Release();
}

// The top folder of the mount that holds the folder AFd: up while the device stays ADev.
int OpenMountTop(int AFd, dev_t ADev) {
  TUniqueFd current(fcntl(AFd, F_DUPFD_CLOEXEC, 0));
  if (!current) return -1;
  struct stat here;
  if (fstat(current.Get(), &here) != 0) return -1;
  for (;;) {
    TUniqueFd up(openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return -1;
    struct stat st;
    if (fstat(up.Get(), &st) != 0) return -1;
    if (st.st_dev != ADev || (st.st_ino == here.st_ino && st.st_dev == here.st_dev)) break;
    here = st;
    current = std::move(up);
  }
  return openat(current.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The trash at the mount's top folder ATop: .Trash/$uid when .Trash passes the checks (a
// real folder with the sticky bit), else .Trash-$uid.
int OpenTopTrash(int ATop, uid_t AUid, dev_t ADev) {
  const std::string uid = std::to_string(AUid);
  struct stat st;
  if (fstatat(ATop, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      (st.st_mode & S_ISVTX)) {
    TUniqueFd shared(openat(ATop, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared) {
      const int fd = OpenOwnFolder(shared.Get(), uid.c_str(), AUid, ADev);
      if (fd >= 0) return fd;
    }
  }
  return OpenOwnFolder(ATop, (".Trash-" + uid).c_str(), AUid, ADev);
}

std::string DeletionDate() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// The ATry-th candidate name for ABase in the trash: the name itself, then "stem.2.ext",
// "stem.3.ext"..., each short enough that NAME.trashinfo is a valid file name.
std::string Candidate(const std::string& ABase, unsigned ATry) {
  constexpr size_t Room = NAME_MAX - (sizeof ".trashinfo" - 1);
  size_t dot = ABase.find_last_of('.');
  if (dot == 0 || dot == std::string::npos) dot = ABase.size();
  std::string stem = ABase.substr(0, dot);
  const std::string ext = ABase.substr(dot);
  const std::string number = ATry > 1 ? "." + std::to_string(ATry) : "";
  std::string tail = number + ext;
  if (tail.size() > Room) tail = number;  // an absurdly long extension
  if (stem.size() + tail.size() > Room) stem.resize(Room - tail.size());
  return stem + tail;
}

bool WriteAll(int AFd, const std::string& AText) {
  size_t done = 0;
  while (done < AText.size()) {
    const ssize_t n = write(AFd, AText.data() + done, AText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

TRestoreFileResult NotRestored(const TTrashedEntry& AEntry, TRestoreOutcome AOutcome, int AErr,
                               std::string AReason) {
  return {AOutcome, AErr, std::move(AReason), AEntry.FullPath};
}

// The folder a trashed file came from, found again from the start folder without following
// links. None, with errno set, when it cannot be.
TUniqueFd OpenOriginFolder(const TWalkRoot& ARoot, const std::string& AFullPath) {
  const size_t slash = AFullPath.find_last_of('/');
  if (slash == std::string::npos) return errno = EINVAL, TUniqueFd();
  const std::string folder = AFullPath.substr(0, slash);
  if (folder == ARoot.Path) {
    int err = 0;
    TUniqueFd fd = OpenWalkRoot(ARoot, err);
    errno = err;
    return fd;
  }
  // The folder as a path below the start folder: the finder stops at it (not a regular
  // file) with its parent verified.
  const TFoundFile found = FindRecordedFile(ARoot, folder, {});
  if (found.Status == TLookupStatus::lsGone) return errno = ENOENT, TUniqueFd();
  if (found.Status == TLookupStatus::lsError) return errno = found.Error ? found.Error : EIO, TUniqueFd();
  if (!found.ParentFd || !S_ISDIR(found.Mode)) return errno = ENOTDIR, TUniqueFd();
  return TUniqueFd(
      openat(found.ParentFd.Get(), found.Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string NoTrashReason(const std::string& AWhat, int AErr) {
  return AWhat + " (" + std::strerror(AErr) +
         "). A file is only ever moved to a trash on its own device, never copied to another one, so nothing "
         "was "
         "changed.";
}

}  // namespace

std::string HomeTrashPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return Joined(data, "Trash");
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/')
    home = h;
  else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    home = pw->pw_dir;
  else
    home = "/";
  return Joined(home, ".local/share/Trash");
}

std::string TrashPercentEncode(std::string_view ABytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(ABytes.size());
  for (const char c : ABytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~' || b == '/') {
      r += c;
    } else {
      r += '%';
      r += hex[b >> 4];
      r += hex[b & 15];
    }
  }
  return r;
}

std::string TrashPercentDecode(std::string_view AText) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string r;
  r.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '%' && i + 2 < AText.size() && digit(AText[i + 1]) >= 0 && digit(AText[i + 2]) >= 0) {
      r += static_cast<char>(digit(AText[i + 1]) * 16 + digit(AText[i + 2]));
      i += 2;
    } else {
      r += AText[i];
    }
  }
  return r;
}

TTrashResult MoveFoundFileToTrash(const TFoundFile& AFound, std::string_view AFullPath) {
  if (AFound.Status != TLookupStatus::lsMatch || !AFound.ParentFd)
    return Fail(EINVAL, "The file was not found as the search saw it.");
  const uid_t uid = getuid();
  const dev_t dev = static_cast<dev_t>(AFound.Dev);

  // The trash of the file's own device.
  const std::string home = HomeTrashPath();
  bool homeUsable = false;
  TUniqueFd trash(OpenHomeTrash(home, dev, homeUsable));
  std::string trashPath = home;
  if (homeUsable && !trash)
    return Fail(errno, NoTrashReason("The trash folder " + home + " cannot be used", errno), home);
  if (!homeUsable) {
    TUniqueFd top(OpenMountTop(AFound.ParentFd.Get(), dev));
    if (!top)
      return Fail(errno, NoTrashReason("The top folder of the file's file system cannot be opened", errno));
    trash.Reset(OpenTopTrash(top.Get(), uid, dev));
    const std::string topPath = PathOf(top.Get());
    if (!trash) {
      const int err = errno;
      return Fail(
          err,
          NoTrashReason("There is no trash folder that can be used on the file system at " + topPath, err),
          Joined(topPath, ".Trash-" + std::to_string(uid)));
    }
    trashPath = PathOf(trash.Get());
  }
  TUniqueFd files(OpenOwnFolder(trash.Get(), "files", uid, dev));
  TUniqueFd info(files ? OpenOwnFolder(trash.Get(), "info", uid, dev) : -1);
  if (!files || !info) {
    const int err = errno;
    return Fail(err, NoTrashReason("The trash folder " + trashPath + " cannot be used", err), trashPath);
  }

  std::string original(AFullPath);
  if (original.empty() || original[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
      return Fail(errno, std::string("The current folder is unknown: ") + std::strerror(errno));
    original = Joined(cwd, original);
  }
  const std::string content =
      "[Trash Info]\nPath=" + TrashPercentEncode(original) + "\nDeletionDate=" + DeletionDate() + "\n";

  // Claim a name with the info file first (exclusive creation), then move the file there.
  for (unsigned attempt = 1; attempt < 100000; ++attempt) {
    const std::string entry = Candidate(AFound.Name, attempt);
    const std::string infoName = entry + ".trashinfo";
    TUniqueFd out(
        openat(info.Get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
      if (errno == EEXIST) continue;
      const int err = errno;
      return Fail(err, std::string("The trash's information file cannot be written: ") + std::strerror(err),
                  trashPath);
    }
    if (!WriteAll(out.Get(), content) || out.Close() != 0) {
      const int err = errno ? errno : EIO;
      unlinkat(info.Get(), infoName.c_str(), 0);
      return Fail(err, std::string("The trash's information file cannot be written: ") + std::strerror(err),
                  trashPath);
    }
    const int err = RenameNoReplace(AFound.ParentFd.Get(), AFound.Name.c_str(), files.Get(), entry.c_str());
    if (err == 0) {
      TTrashResult r;
      r.TrashDir = trashPath;
      r.EntryName = entry;
      return r;
    }
    unlinkat(info.Get(), infoName.c_str(), 0);
    if (err == EEXIST || err == ENOTEMPTY) continue;  // files/ holds that name without its info file
    if (err == EXDEV)
      return Fail(err, NoTrashReason("The trash folder " + trashPath + " is on another device", err),
                  trashPath);
    return Fail(err, std::strerror(err), trashPath);
  }
  return Fail(EEXIST, "The trash holds too many files of this name.", trashPath);
}

int RenameNoReplace(int AFromDir, const char* AFrom, int AToDir, const char* ATo) {
  if (renameat2(AFromDir, AFrom, AToDir, ATo, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system or the kernel has no such rename. A second name made with linkat never
  // replaces anything either; once it is there, the old name goes. Without hard links (EPERM)
  // the move is refused: a check and a plain rename could overwrite what appears in between.
  if (linkat(AFromDir, AFrom, AToDir, ATo, 0) != 0) return errno;
  if (unlinkat(AFromDir, AFrom, 0) == 0) return 0;
  const int err = errno;
  unlinkat(AToDir, ATo, 0);  // only the old name again, as before the call
  return err;
}

TRestoreFileResult RestoreFromTrash(const TWalkRoot& ARoot, const TTrashedEntry& AEntry) {
  TUniqueFd trash(open(AEntry.TrashDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  TUniqueFd files(trash ? openat(trash.Get(), "files", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
  struct stat st;
  if (!files || fstatat(files.Get(), AEntry.EntryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return NotRestored(AEntry, uoEntryChanged, errno,
                       "The file is no longer in the trash, so it cannot be put back.");
  if (!IsRecordedFile(st, AEntry.Identity))
    return NotRestored(AEntry, uoEntryChanged, 0,
                       "The trash entry is no longer the file that was moved there, so it was left alone.");
  const size_t slash = AEntry.FullPath.find_last_of('/');
  const std::string name = AEntry.FullPath.substr(slash == std::string::npos ? 0 : slash + 1);
  const TUniqueFd folder = OpenOriginFolder(ARoot, AEntry.FullPath);
  if (!folder) {
    const int err = errno;
    return NotRestored(AEntry, uoRefused, err,
                       std::string("The folder the file came from cannot be found again as it was (") +
                           std::strerror(err) + "), so the file stays in the trash.");
  }
  const int err = RenameNoReplace(files.Get(), AEntry.EntryName.c_str(), folder.Get(), name.c_str());
  if (err == EEXIST || err == ENOTEMPTY)
    return NotRestored(
        AEntry, uoPlaceTaken, err,
        "Something is at the file's place again, so it stays in the trash: nothing is overwritten.");
  if (err != 0)
    return NotRestored(
        AEntry, uoRefused, err,
        std::string("The file could not be put back: ") + std::strerror(err) + ". It stays in the trash.");
  const TUniqueFd info(openat(trash.Get(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (info) unlinkat(info.Get(), (AEntry.EntryName + ".trashinfo").c_str(), 0);
  return {uoRestored, 0, {}, AEntry.FullPath};
}
