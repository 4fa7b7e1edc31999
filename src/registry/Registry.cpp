#include "registry/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

const char* const KSetDataFailed = "Failed to set data for '%s'";

enum class TFileState { Missing, Ok, Broken, Unreadable };

// Closes a descriptor when it goes out of scope.
struct TFd {
  int Fd = -1;
  explicit TFd(int AFd) : Fd(AFd) {}
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

std::string FolderOf(const std::string& AFileName) {
  size_t slash = AFileName.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return AFileName.substr(0, slash);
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

// Reads and parses the file; AFile is empty unless the state is Ok. AMode receives the file's
// permission bits when it exists.
TFileState LoadFile(const std::string& AFileName, TRegFile& AFile, mode_t* AMode = nullptr) {
  AFile = TRegFile();
  int fd = open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? TFileState::Missing : TFileState::Unreadable;
  TFd guard(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return TFileState::Unreadable;
  if (AMode) *AMode = st.st_mode & 07777;
  std::string text;
  if (!ReadAll(fd, text)) return TFileState::Unreadable;
  if (AFile.Parse(text)) return TFileState::Ok;
  AFile = TRegFile();
  return TFileState::Broken;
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

// Temporary file in the same folder, flushed, renamed over the file, folder flushed.
bool ReplaceFile(const std::string& AFileName, const std::string& AText, mode_t AMode) {
  std::string temp = AFileName + ".tmp-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, AText) && fchmod(fd, AMode) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), AFileName.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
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

  TRegFile file;
  LoadFile(FFileName, file);
  if (!file.KeyExists(FRootKey, path)) {
    if (!ACanCreate || !writable) return false;
    try {
      Store(path, [&](TRegFile& AFile) { AFile.CreateKey(HKEY_CURRENT_USER, path); });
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

const TRegValue* TRegistry::ReadValue(TRegFile& AFile, const std::string& AName) const {
  if (!FKeyOpen || !(FCurrentAccess & KEY_QUERY_VALUE)) return nullptr;
  LoadFile(FFileName, AFile);
  return AFile.FindValue(FRootKey, FCurrentPath, AName);
}

std::string TRegistry::ReadString(const std::string& AName) {
  TRegFile file;
  const TRegValue* value = ReadValue(file, AName);
  if (!value) return {};
  if (value->DataType != REG_SZ && value->DataType != REG_EXPAND_SZ)
    throw ERegistryException(FmtS("Invalid data type for '%s'", AName));
  return value->Data.substr(0, value->Data.find('\0'));
}

bool TRegistry::ReadBool(const std::string& AName) {
  TRegFile file;
  const TRegValue* value = ReadValue(file, AName);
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
  Store(AName, [&](TRegFile& AFile) { AFile.SetValue(HKEY_CURRENT_USER, FCurrentPath, AName, AValue); });
}

void TRegistry::Store(const std::string& AName, const std::function<void(TRegFile&)>& AChange) {
  auto fail = [&] { return ERegistryException(FmtS(KSetDataFailed, AName)); };
  if (!ForceFolders(FolderOf(FFileName))) throw fail();
  TFd lock(open((FFileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.Fd < 0) throw fail();
  while (flock(lock.Fd, LOCK_EX) != 0)
    if (errno != EINTR) throw fail();

  // Under the lock, the file as the last writer left it.
  TRegFile file;
  mode_t mode = 0600;
  TFileState state = LoadFile(FFileName, file, &mode);
  if (state == TFileState::Unreadable) throw fail();
  if (state == TFileState::Broken && !KeepAside(FFileName)) throw fail();
  std::string before = file.Text();
  AChange(file);
  std::string after = file.Text();
  if (state == TFileState::Ok && after == before) return;
  if (!ReplaceFile(FFileName, after, mode)) throw fail();
}
