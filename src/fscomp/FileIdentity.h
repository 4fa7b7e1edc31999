#pragma once
// Finding a file of a walk again, safely. A walk records each file's identity; everything
// that later acts on that file (deleting it, moving it to the trash, telling whether it is
// gone) re-finds it from the walk's start folder in one openat2 call that refuses every
// symbolic link and every way out of that folder (one component at a time where the kernel
// has no openat2), and acts only when what it finds is the very file the walk saw.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/UniqueFd.h"

// Opens ARel, a relative path of plain components ("a/b/c": no "." or "..", no empty part),
// below the folder ADir, following no symbolic link on the way or at its end and never
// leaving ADir: with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS),
// in pieces shorter than the path limit. Kernels without openat2 get the same answer one
// component at a time with O_NOFOLLOW. AFlags are open's flags (no O_CREAT). Returns the
// descriptor, or -1 with errno: ELOOP where a component is a link, ENOENT/ENOTDIR where
// nothing (or no folder) is there, EXDEV where the path would leave ADir.
int OpenBeneath(int ADir, std::string_view ARel, int AFlags);

// Whether this process uses openat2 for OpenBeneath (false once the kernel refused it).
bool OpenBeneathHasOpenat2();

// What a walk saw of a file or folder: which object it is (device and inode) and, for files,
// its size and modification time at full precision.
struct TFileIdentity {
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  int64_t Size = 0;
  int64_t MtimeNs = 0;  // nanoseconds since the epoch
  bool operator==(const TFileIdentity&) const = default;
};

// A modification time as one 64-bit number of nanoseconds. Times beyond the ±292 years the
// number can hold wrap around instead of overflowing: it is compared, never shown.
inline int64_t MtimeKey(int64_t ASec, long ANsec) {
  return static_cast<int64_t>(static_cast<uint64_t>(ASec) * 1000000000u + static_cast<uint64_t>(ANsec));
}

// The identity a status shows.
inline TFileIdentity IdentityOf(const struct stat& ASt) {
  return {ASt.st_dev, ASt.st_ino, ASt.st_size, MtimeKey(ASt.st_mtim.tv_sec, ASt.st_mtim.tv_nsec)};
}

// Whether a status shows the very regular file AId describes.
inline bool IsRecordedFile(const struct stat& ASt, const TFileIdentity& AId) {
  return S_ISREG(ASt.st_mode) && IdentityOf(ASt) == AId;
}

// The start folder of a walk, as the walk used it: Path is the text every reported path
// begins with ("" for the root, so that "/name" follows), Dev/Ino the folder it opened.
struct TWalkRoot {
  std::string Path;
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  bool Valid = false;  // false until a walk has opened its start folder
};

// Opens the start folder of a walk by the path the user gave ("" for the root) as an O_PATH
// folder: the start folder may be a link the user chose; below it links are never followed.
// Returns the descriptor, or none with errno set.
TUniqueFd OpenStartFolder(const std::string& APath);

// Opens ARoot's start folder again and checks that it is still the folder the walk opened
// (same device and inode). Returns the descriptor (O_PATH), or none with AError set: EINVAL
// for a root no walk opened, ESTALE when another folder is there now, else the errno of the
// open (ENOENT, ENOTDIR: nothing of that name is there any more).
TUniqueFd OpenWalkRoot(const TWalkRoot& ARoot, int& AError);

// Whether the open descriptor AFd is the object ADev/AIno (false when it cannot be told).
bool IsObject(int AFd, uint64_t ADev, uint64_t AIno);

enum class TLookupStatus {
  lsMatch,    // the path names the very file that was recorded
  lsGone,     // nothing is there: no such entry, or a folder on the way is no longer a folder
              // and the path, read through whatever is there now, names nothing
  lsChanged,  // something else is there: another file, a changed size or time, a link, a folder, a FIFO,
              // or anything reached through a link that took a folder's place on the way
  lsError     // the lookup failed (permission, I/O): nothing is known; Error holds the reason
};

// A folder descriptor held by several owners at once: the finder that opened it keeps it for
// its next lookups, and each lookup's outcome holds it as long as it lives. Closed with its
// last holder. Copying shares it (no new descriptor).
class TSharedFd {
 public:
  TSharedFd() = default;
  explicit TSharedFd(int AFd) {
    if (AFd >= 0) FFd = std::make_shared<const TUniqueFd>(AFd);
  }
  int Get() const noexcept { return FFd ? FFd->Get() : -1; }
  explicit operator bool() const noexcept { return FFd != nullptr; }
  void Reset() noexcept { FFd.reset(); }

 private:
  std::shared_ptr<const TUniqueFd> FFd;
};

// The outcome of a lookup. Holds the descriptor of the verified parent folder (open for
// lsMatch, and for lsChanged when the parent was reached), shared with the finder that
// opened it: it stays open while either holds it. Move-only.
struct TFoundFile {
  TFoundFile() = default;
  TFoundFile(TFoundFile&&) = default;
  TFoundFile& operator=(TFoundFile&&) = default;
  TFoundFile(const TFoundFile&) = delete;
  TFoundFile& operator=(const TFoundFile&) = delete;

  TLookupStatus Status = TLookupStatus::lsError;
  int Error = 0;       // errno of the failure (lsError), else 0
  TSharedFd ParentFd;  // the parent folder (O_PATH), or none
  std::string Name;    // the file's name in that folder
  uint64_t Dev = 0;    // the device the file is on (lsMatch)
  mode_t Mode = 0;     // the file's mode as found (lsMatch, lsChanged)
  // The whole status the lookup took (fstatat of Name in ParentFd, the link itself where it
  // is one; lsMatch, lsChanged): what a check made right after the lookup would see again.
  struct stat St {};
};

// Finds AFullPath (a path the walk from ARoot reported) again and compares it with AId.
// The start folder must still be the folder the walk opened (else lsChanged).
TFoundFile FindRecordedFile(const TWalkRoot& ARoot, std::string_view AFullPath, const TFileIdentity& AId);

// Removes the file a lookup matched (unlinkat relative to its verified parent). Returns 0,
// or the errno of the refusal. Does nothing and returns EINVAL unless AFound is lsMatch.
int RemoveFoundFile(const TFoundFile& AFound);

// Whether the user may write the matched file itself (rm's "write-protected" test).
bool FoundFileWritable(const TFoundFile& AFound);

// Many lookups in a row (showing a group, writing a report, a batch): opens and checks the
// start folder once, and keeps the last few folders it opened below it (each opened as
// Find says, never through a link) for the lookups that follow, so that the next copy of a
// recent folder costs one fstatat. A kept folder stays the folder it was when opened, as a
// descriptor does. Holds at most FolderCacheSize + 1 descriptors of its own.
class TFileFinder {
 public:
  static constexpr size_t FolderCacheSize = 8;

  explicit TFileFinder(TWalkRoot ARoot);
  TFileFinder(const TFileFinder&) = delete;
  TFileFinder& operator=(const TFileFinder&) = delete;

  const TWalkRoot& Root() const { return FRoot; }
  TFoundFile Find(std::string_view AFullPath, const TFileIdentity& AId);
  // Whether the copy is gone (lsGone only: an error or a change never counts as gone).
  // Usually one system call: see the .cpp for why its shortcut agrees with Find.
  bool IsGone(std::string_view AFullPath, const TFileIdentity& AId);

 private:
  // Opens and checks the start folder once; false (with AFailed filled) when it is not
  // the folder the walk opened.
  bool RootReady(TFoundFile& AFailed);
  // The kept descriptor of AFolder (below the start folder), moved to the front; null when
  // none is kept.
  const TSharedFd* KeptFolder(std::string_view AFolder);
  void KeepFolder(std::string_view AFolder, int AFd);

  struct TKeptFolder {
    std::string Rel;  // below the start folder
    TSharedFd Fd;
  };

  TWalkRoot FRoot;
  TSharedFd FRootFd;
  int FRootStatus =
      0;  // 0 not opened yet, 1 open and verified, else the lookup status + 2 of the root itself
  int FRootError = 0;
  std::vector<TKeptFolder> FFolders;  // the most recently used first
};
