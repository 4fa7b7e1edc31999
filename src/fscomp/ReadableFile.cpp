/*
 * Turns a path reported by a walk into a status or an open descriptor, comparing the file with its
 * recorded identity on the way. TFolderLookup::Status splits the path and supplies a folder
 * descriptor; Found passes the resulting status to Accept, and Open then opens the name relative
 * to that folder and runs Accept again on the descriptor. Accept keeps the size and times that
 * Unchanged compares later. Failures travel as errno values, which MeansChanged sorts into
 * osChanged or osUnreadable.
 */
#include "fscomp/ReadableFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// O_NONBLOCK matters if a FIFO takes the name between the status and the open: without it the open
// could wait for a writer.
constexpr int ReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int64_t CtimeOf(const struct stat& ASt) { return MtimeKey(ASt.st_ctim.tv_sec, ASt.st_ctim.tv_nsec); }

// Nothing there any more, or a link where a folder was: not the walk's file.
bool MeansChanged(int AErr) {
  return AErr == ENOENT || AErr == ENOTDIR || AErr == ELOOP || AErr == EXDEV || AErr == ESTALE;
}

}  // namespace

// The -1 replaces the member's default of 0, which Status would take for a start folder already
// open.
TFolderLookup::TFolderLookup(TWalkRoot ARoot) : FRoot(std::move(ARoot)), FRootError(-1) {}

int TFolderLookup::Status(std::string_view AFullPath, struct stat& ASt, int& AFolder,
                          std::string_view& AName) {
  // With start folder "/a", "/a/b" passes, "/a/" is too short and "/ab/c" fails the slash test.
  // The length test comes first so that the index stays in range.
  if (!FRoot.Valid || AFullPath.size() <= FRoot.Path.size() + 1 ||
      AFullPath.substr(0, FRoot.Path.size()) != FRoot.Path || AFullPath[FRoot.Path.size()] != '/')
    return EINVAL;
  if (FRootError < 0) {
    // The start folder, once: it may be a link the user chose, but it must be the one walked.
    FRootFd = OpenWalkRoot(FRoot, FRootError);
    if (FRootFd) FRootError = 0;
  }
  if (FRootError != 0) return FRootError;
  const std::string_view rel = AFullPath.substr(FRoot.Path.size() + 1);
  // Below "/a", "/a/b/c.txt" gives folder "b" and name "c.txt"; "/a/c.txt" gives an empty folder
  // and uses the start folder's descriptor.
  const size_t slash = rel.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  AName = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (AName.empty() || AName == "." || AName == "..") return EINVAL;
  if (folder.empty()) {
    AFolder = FRootFd.Get();
  } else {
    // The cached name is cleared before the new lookup and set only after it succeeds, so a
    // failure never leaves a name paired with the wrong descriptor.
    if (!FFolderFd || FFolder != folder) {
      FFolderFd.Reset();
      FFolder.clear();
      FFolderFd.Reset(OpenBeneath(FRootFd.Get(), folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!FFolderFd) return errno;
      FFolder.assign(folder);
    }
    AFolder = FFolderFd.Get();
  }
  const std::string name(AName);
  return fstatat(AFolder, name.c_str(), &ASt, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------------------------------

TOpenStatus TReadableFile::Accept(const struct stat& ASt, const TFileIdentity& AId) {
  if (!IsRecordedFile(ASt, AId)) return TOpenStatus::osChanged;
  FSize = ASt.st_size;
  FMtimeNs = MtimeKey(ASt.st_mtim.tv_sec, ASt.st_mtim.tv_nsec);
  FCtimeNs = CtimeOf(ASt);
  return TOpenStatus::osOk;
}

TOpenStatus TReadableFile::Found(TFolderLookup& AFolders, std::string_view AFullPath,
                                 const TFileIdentity& AId, int& AFolder, std::string_view& AName) {
  // Closing first means a reused object does not keep the previous file open when this lookup
  // fails.
  Close();
  struct stat st;
  FError = AFolders.Status(AFullPath, st, AFolder, AName);
  if (FError != 0) return MeansChanged(FError) ? TOpenStatus::osChanged : TOpenStatus::osUnreadable;
  return Accept(st, AId);
}

TOpenStatus TReadableFile::Open(TFolderLookup& AFolders, std::string_view AFullPath,
                                const TFileIdentity& AId) {
  int folder = -1;
  std::string_view name;
  if (const TOpenStatus s = Found(AFolders, AFullPath, AId, folder, name); s != TOpenStatus::osOk) return s;
  const std::string n(name);
  // Not updating the access time spares a write per file read; the system allows it only to
  // the file's owner (and root).
  FFd.Reset(openat(folder, n.c_str(), ReadFlags | O_NOATIME));
  if (!FFd && errno == EPERM) FFd.Reset(openat(folder, n.c_str(), ReadFlags));
  if (!FFd) {
    FError = errno;
    return MeansChanged(FError) ? TOpenStatus::osChanged : TOpenStatus::osUnreadable;
  }
  struct stat st;
  if (fstat(FFd.Get(), &st) != 0) {
    FError = errno;
    return TOpenStatus::osUnreadable;
  }
  return Accept(st, AId);  // the very file looked at, not one swapped in since
}

TOpenStatus TReadableFile::Check(TFolderLookup& AFolders, std::string_view AFullPath,
                                 const TFileIdentity& AId) {
  int folder = -1;
  std::string_view name;
  return Found(AFolders, AFullPath, AId, folder, name);
}

bool TReadableFile::Unchanged() const {
  struct stat st;
  if (!FFd || fstat(FFd.Get(), &st) != 0) return false;
  return st.st_size == FSize && MtimeKey(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) == FMtimeNs &&
         CtimeOf(st) == FCtimeNs;
}

// If 100 bytes are wanted at offset 0 and 60 arrive, the next round asks for 40 at offset 60. On
// an error the buffer may be partly filled.
int TReadableFile::ReadAt(void* ABuffer, size_t ALength, uint64_t AOffset) const {
  char* p = static_cast<char*>(ABuffer);
  while (ALength > 0) {
    const ssize_t got = pread(FFd.Get(), p, ALength, static_cast<off_t>(AOffset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return ENODATA;
    p += got;
    ALength -= static_cast<size_t>(got);
    AOffset += static_cast<uint64_t>(got);
  }
  return 0;
}

void TReadableFile::Close() { FFd.Reset(); }
