#include "fscomp/ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

constexpr int ReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int64_t CtimeOf(const struct stat& ASt) { return MtimeKey(ASt.st_ctim.tv_sec, ASt.st_ctim.tv_nsec); }

// The lookup's verdict as an open status; osOk for a match.
TOpenStatus StatusOf(const TFoundFile& AFound, int& AError) {
  switch (AFound.Status) {
    case TLookupStatus::lsMatch:
      return TOpenStatus::osOk;
    case TLookupStatus::lsGone:
      AError = ENOENT;
      return TOpenStatus::osChanged;
    case TLookupStatus::lsChanged:
      return TOpenStatus::osChanged;
    case TLookupStatus::lsError:
      break;
  }
  AError = AFound.Error;
  return TOpenStatus::osUnreadable;
}

}  // namespace

TOpenStatus TReadableFile::Accept(const struct stat& ASt, const TFileIdentity& AId) {
  if (!IsRecordedFile(ASt, AId)) return TOpenStatus::osChanged;
  FSize = ASt.st_size;
  FMtimeNs = MtimeKey(ASt.st_mtim.tv_sec, ASt.st_mtim.tv_nsec);
  FCtimeNs = CtimeOf(ASt);
  return TOpenStatus::osOk;
}

TOpenStatus TReadableFile::Open(TFileFinder& AFinder, std::string_view AFullPath, const TFileIdentity& AId) {
  Close();
  FError = 0;
  const TFoundFile found = AFinder.Find(AFullPath, AId);
  if (const TOpenStatus s = StatusOf(found, FError); s != TOpenStatus::osOk) return s;
  // Not updating the access time spares a write per file read; the system allows it only to
  // the file's owner (and root).
  FFd = openat(found.ParentFd, found.Name.c_str(), ReadFlags | O_NOATIME);
  if (FFd < 0 && errno == EPERM) FFd = openat(found.ParentFd, found.Name.c_str(), ReadFlags);
  if (FFd < 0) {
    FError = errno;
    // A name gone or turned into a link since the lookup: not the walk's file any more.
    return FError == ENOENT || FError == ELOOP ? TOpenStatus::osChanged : TOpenStatus::osUnreadable;
  }
  struct stat st;
  if (fstat(FFd, &st) != 0) {
    FError = errno;
    return TOpenStatus::osUnreadable;
  }
  return Accept(st, AId);
}

TOpenStatus TReadableFile::Check(TFileFinder& AFinder, std::string_view AFullPath, const TFileIdentity& AId) {
  Close();
  FError = 0;
  const TFoundFile found = AFinder.Find(AFullPath, AId);
  if (const TOpenStatus s = StatusOf(found, FError); s != TOpenStatus::osOk) return s;
  struct stat st;
  if (fstatat(found.ParentFd, found.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    FError = errno;
    return FError == ENOENT ? TOpenStatus::osChanged : TOpenStatus::osUnreadable;
  }
  return Accept(st, AId);
}

bool TReadableFile::Unchanged() const {
  struct stat st;
  if (FFd < 0 || fstat(FFd, &st) != 0) return false;
  return st.st_size == FSize && MtimeKey(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) == FMtimeNs &&
         CtimeOf(st) == FCtimeNs;
}

int TReadableFile::ReadAt(void* ABuffer, size_t ALength, uint64_t AOffset) const {
  char* p = static_cast<char*>(ABuffer);
  while (ALength > 0) {
    const ssize_t got = pread(FFd, p, ALength, static_cast<off_t>(AOffset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return ENODATA;
    p += got;
    ALength -= static_cast<size_t>(got);
    AOffset += static_cast<uint64_t>(got);
  }
  return 0;
}

void TReadableFile::Close() {
  if (FFd >= 0) close(FFd);
  FFd = -1;
}
