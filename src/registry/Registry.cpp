#include "registry/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "registry/FileLock.h"
#include "rtl/DateTime.h"
#include "rtl/UniqueFd.h"

namespace {

using namespace std::chrono_literals;
using TFileStamp = TRegistry::TFileStamp;
using TFileState = TRegistry::TFileState;

const char* const KSetDataFailed = "Failed to set data for '%s'";

std::string FolderOf(const std::string& AFileName) {
  size_t slash = AFileName.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return AFileName.substr(0, slash);
}

std::string BaseNameOf(const std::string& AFileName) {
  size_t slash = AFileName.rfind('/');
  return slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
}

TFileStamp StampOf(const struct stat& ASt) {
  return {static_cast<uint64_t>(ASt.st_dev), static_cast<uint64_t>(ASt.st_ino),
          static_cast<int64_t>(ASt.st_size), FileTimeNs(ASt.st_mtim.tv_sec, ASt.st_mtim.tv_nsec),
          FileTimeNs(ASt.st_ctim.tv_sec, ASt.st_ctim.tv_nsec)};
}

bool ReadAll(int AFd, std::string& AText) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(AFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    AText.append(buf, static_cast<size_t>(n));
  }
}

bool WriteAll(int AFd, const std::string& AText) {
  size_t done = 0;
  while (done < AText.size()) {
    ssize_t n = write(AFd, AText.data() + done, AText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens a regular file for reading without ever blocking: a FIFO or a device at the name is
// refused after a look at its type, and O_NONBLOCK covers one swapped in between. -1 with
// errno ENOENT or ENOTDIR when there is nothing, EINVAL for no regular file.
int OpenRegular(const std::string& AFileName, struct stat& ASt) {
  if (stat(AFileName.c_str(), &ASt) != 0) return -1;
  if (!S_ISREG(ASt.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  int fd = open(AFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &ASt) != 0 || !S_ISREG(ASt.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// The file a chain of symbolic links at AFileName ends at (AFileName itself when it is no
// link, or does not exist); false for a loop or a link that cannot be read.
bool ResolveLinks(const std::string& AFileName, std::string& ATarget) {
  std::string path = AFileName;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      ATarget = path;
      return true;
    }
    std::string link(4096, '\0');
    ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) == link.size()) return false;
    link.resize(static_cast<size_t>(n));
    path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
  }
  return false;
}

// A temporary file "<pid>-XXXXXX" (after the ".tmp-") whose writer cannot still be writing it:
// that process is gone, or the file has not been touched for a minute. Names of the older form
// without a process carry only the age.
bool IsStaleTemp(std::string_view ASuffix, const struct stat& ASt) {
  size_t dash = ASuffix.find('-');
  if (dash != std::string_view::npos && dash > 0 && dash < 10 &&
      ASuffix.substr(0, dash).find_first_not_of("0123456789") == std::string_view::npos) {
    pid_t pid = static_cast<pid_t>(std::stol(std::string(ASuffix.substr(0, dash))));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) return true;
  }
  return time(nullptr) - ASt.st_mtime > 60;
}

// Removes what writers killed in the middle of a save left beside AFileName. Called under the
// lock, so no live writer of this file is between making its temporary file and renaming it.
void RemoveStaleTemps(const std::string& AFileName) {
  int dfd = open(FolderOf(AFileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* dir = fdopendir(dfd);
  if (!dir) {
    close(dfd);
    return;
  }
  const std::string prefix = BaseNameOf(AFileName) + ".tmp-";
  std::vector<std::string> stale;
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    struct stat st {};
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (IsStaleTemp(name.substr(prefix.size()), st)) stale.emplace_back(name);
  }
  for (const std::string& name : stale) unlinkat(dfd, name.c_str(), 0);
  closedir(dir);
}

// mkdir -p with mode 0700 for the folders it makes.
bool ForceFolders(const std::string& AFolder) {
  struct stat st {};
  if (stat(AFolder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = FolderOf(AFolder);
  if (parent != AFolder && parent != "." && !ForceFolders(parent)) return false;
  return mkdir(AFolder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Moves a file that cannot be parsed to a new name beside it; never replaces an existing file.
bool KeepAside(const std::string& AFileName) {
  time_t now = time(nullptr);
  struct tm tmNow {};
  localtime_r(&now, &tmNow);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmNow);
  for (int n = 0; n < 1000; ++n) {
    std::string target = AFileName + ".broken-" + stamp + (n ? "-" + std::to_string(n) : "");
    if (renameat2(AT_FDCWD, AFileName.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: we hold the lock, so look first.
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) continue;
    return rename(AFileName.c_str(), target.c_str()) == 0;
  }
  return false;
}

// Temporary file in the same folder, flushed, renamed over the file, folder flushed. AStamp
// receives the new file's stamp.
bool ReplaceFile(const std::string& AFileName, const std::string& AText, mode_t AMode, TFileStamp& AStamp) {
  std::string temp = AFileName + ".tmp-" + std::to_string(getpid()) + "-XXXXXX";
  TUniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return false;
  bool ok = WriteAll(fd.Get(), AText) && fchmod(fd.Get(), AMode) == 0 && fsync(fd.Get()) == 0;
  if (ok) ok = rename(temp.c_str(), AFileName.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // After the rename: renaming may touch the change time.
  struct stat st {};
  AStamp = fstat(fd.Get(), &st) == 0 ? StampOf(st) : TFileStamp{};
  // The value is in place; flushing the folder only makes the rename durable, so a failure
  // here (some file systems refuse it) is not reported as a failed write.
  int dirFd = open(FolderOf(AFileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

// Splits at "\" and drops empty parts.
void AppendPath(std::string& APath, std::string_view AMore) {
  size_t start = 0;
  while (start <= AMore.size()) {
    size_t end = AMore.find('\\', start);
    if (end == std::string_view::npos) end = AMore.size();
    if (end > start) {
      if (!APath.empty()) APath += '\\';
      APath += AMore.substr(start, end - start);
    }
    start = end + 1;
  }
}

}  // namespace

TRegistry::TRegistry() : FFileName(DefaultFileName()) {}

TRegistry::~TRegistry() { CloseKey(); }

std::string TRegistry::DefaultFileName() {
  if (const char* name = getenv("TWINSWEEP_REGISTRY"); name && *name) return name;
  std::string base;
  if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    base = xdg;
  else
    base = HomeDirectory() + "/.config";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/twinsweep/registry.reg";
}

void TRegistry::SetRootKey(HKEY AValue) {
  if (AValue == FRootKey) return;
  FRootKey = AValue;
  CloseKey();
}

bool TRegistry::OpenKey(const std::string& APath, bool ACanCreate) {
  bool relative = !APath.starts_with('\\');
  std::string path = relative && FKeyOpen ? FCurrentPath : std::string();
  AppendPath(path, APath);
  CloseKey();
  if (RootKeyName(FRootKey).empty() || !TRegFile::IsValidKeyPath(path)) return false;
  bool writable = FRootKey == HKEY_CURRENT_USER;
  if (!writable && (FAccess & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))) return false;

  Load();
  if (!FFile.KeyExists(FRootKey, path)) {
    if (!ACanCreate || !writable) return false;
    try {
      // Only when the lock is free at once: a reader must not wait for another program.
      Store(
          path, [&](TRegFile& AFile) { return AFile.CreateKey(HKEY_CURRENT_USER, path); }, 0ms);
    } catch (const ERegistryException&) {
      // Not on disk yet: the next write creates the key with its value or reports the failure.
    }
  }
  FKeyOpen = true;
  FCurrentAccess = FAccess;
  FCurrentPath = path;
  return true;
}

void TRegistry::CloseKey() {
  FKeyOpen = false;
  FCurrentAccess = 0;
  FCurrentPath.clear();
}

TRegistry::TFileState TRegistry::Load(unsigned* AMode) {
  struct stat st {};
  int fd = OpenRegular(FFileName, st);
  if (fd < 0) {
    FHaveParse = false;
    FFile = TRegFile();
    FState = errno == ENOENT || errno == ENOTDIR ? TFileState::Missing : TFileState::Unreadable;
    return FState;
  }
  const TUniqueFd guard(fd);
  if (AMode) *AMode = st.st_mode & 07777;
  TFileStamp stamp = StampOf(st);
  if (FHaveParse && stamp == FStamp) return FState;
  FHaveParse = false;
  FFile = TRegFile();
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size) + 1);
  if (!ReadAll(fd, text)) return FState = TFileState::Unreadable;
  ++FParses;
  FState = FFile.Parse(text) ? TFileState::Ok : TFileState::Broken;
  if (FState == TFileState::Broken) FFile = TRegFile();
  FStamp = stamp;
  FHaveParse = true;
  return FState;
}

const TRegValue* TRegistry::ReadValue(const std::string& AName) {
  if (!FKeyOpen || !(FCurrentAccess & KEY_QUERY_VALUE)) return nullptr;
  Load();
  return FFile.FindValue(FRootKey, FCurrentPath, AName);
}

std::string TRegistry::ReadString(const std::string& AName) {
  const TRegValue* value = ReadValue(AName);
  if (!value) return {};
  if (value->DataType != REG_SZ && value->DataType != REG_EXPAND_SZ)
    throw ERegistryException(FmtS("Invalid data type for '%s'", AName));
  return value->Data.substr(0, value->Data.find('\0'));
}

bool TRegistry::ReadBool(const std::string& AName) {
  const TRegValue* value = ReadValue(AName);
  if (!value) throw ERegistryException(FmtS("Failed to get data for '%s'", AName));
  if (value->DataType != REG_DWORD || value->Data.size() != 4)
    throw ERegistryException(FmtS("Invalid data type for '%s'", AName));
  return value->Data != std::string(4, '\0');
}

void TRegistry::WriteString(const std::string& AName, const std::string& AValue) {
  WriteValue(AName, {REG_SZ, AValue + '\0'});
}

void TRegistry::WriteBool(const std::string& AName, bool AValue) {
  WriteValue(AName, {REG_DWORD, std::string(AValue ? "\1\0\0\0" : "\0\0\0\0", 4)});
}

void TRegistry::WriteValue(const std::string& AName, const TRegValue& AValue) {
  if (!FKeyOpen || !(FCurrentAccess & KEY_SET_VALUE) || FRootKey != HKEY_CURRENT_USER ||
      !TRegFile::IsValidValueName(AName))
    throw ERegistryException(FmtS(KSetDataFailed, AName));
  Store(
      AName,
      [&](TRegFile& AFile) {
        const TRegValue* old = AFile.FindValue(HKEY_CURRENT_USER, FCurrentPath, AName);
        if (old && *old == AValue) return false;
        AFile.SetValue(HKEY_CURRENT_USER, FCurrentPath, AName, AValue);
        return true;
      },
      FLockTimeout);
}

void TRegistry::Store(const std::string& AName, const std::function<bool(TRegFile&)>& AChange,
                      std::chrono::milliseconds AWait) {
  auto fail = [&] { return ERegistryException(FmtS(KSetDataFailed, AName)); };
  if (!ForceFolders(FolderOf(FFileName))) throw fail();
  // Through a link, the file it points to is the one replaced, and locked.
  std::string target;
  if (!ResolveLinks(FFileName, target)) throw fail();
  if (target != FFileName && !ForceFolders(FolderOf(target))) throw fail();
  TUniqueFd lock(open((target + ".lock").c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat lockSt {};
  if (!lock || fstat(lock.Get(), &lockSt) != 0 || !S_ISREG(lockSt.st_mode)) throw fail();
  if (!LockInTurn(lock.Get(), AWait)) throw fail();

  // Under the lock, the file as the last writer left it (parsed again only if it changed).
  unsigned mode = 0600;
  TFileState state = Load(&mode);
  if (state == TFileState::Unreadable) throw fail();
  if (state == TFileState::Broken && !KeepAside(target)) throw fail();
  // From here the parse is being changed: it no longer matches the file until written.
  FHaveParse = false;
  bool changed = AChange(FFile);
  if (state == TFileState::Ok && !changed) {
    FHaveParse = true;
    return;
  }
  RemoveStaleTemps(target);
  TFileStamp stamp;
  if (!ReplaceFile(target, FFile.Text(), static_cast<mode_t>(mode), stamp)) throw fail();
  FState = TFileState::Ok;
  FStamp = stamp;
  FHaveParse = stamp.Size >= 0;
}
