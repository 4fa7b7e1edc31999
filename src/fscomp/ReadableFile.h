#pragma once
// A file of a walk opened for reading its contents. Its folder is found again from the walk's
// start folder without following a link and without leaving it (OpenBeneath), the name's
// status there must show the very regular file the walk saw before it is opened (so that a
// device or a FIFO that took its place is never opened), and it is opened relative to that
// folder without following a link and without waiting, with O_NOATIME where the system allows
// it. The status taken then is kept: a read is trusted only when the size, the modification
// time and the status-change time are still the same after it.
//
// TFileFinder does the same lookup for deleting; this one hands out the whole status too (the
// status-change time decides whether a hash kept from an earlier run still holds), which spares
// a second call per file.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fscomp/FileIdentity.h"
#include "rtl/UniqueFd.h"

enum class TOpenStatus {
  osOk,          // open (or, after Check, found) and still the walk's regular file
  osUnreadable,  // the lookup or the open failed (permission, I/O): Error() says why
  osChanged      // gone (Error() ENOENT), or something else there now: a link, a FIFO, new times
};

// The folders of a walk's files, one kept open at a time, so that the files of one folder cost
// one lookup of it. Not shared between threads.
class TFolderLookup {
 public:
  explicit TFolderLookup(TWalkRoot ARoot);
  TFolderLookup(const TFolderLookup&) = delete;
  TFolderLookup& operator=(const TFolderLookup&) = delete;

  // The status of AFullPath (a path the walk reported), its link not followed, into ASt, and
  // the descriptor of its verified folder (owned here, valid until the next call) and its name
  // there. Returns 0, or the errno of the failure: ENOENT or ENOTDIR where nothing is there any
  // more, ELOOP or EXDEV where a link took a folder's place, EINVAL for a path not below the
  // start folder, ESTALE for a start folder that is no longer the one walked.
  int Status(std::string_view AFullPath, struct stat& ASt, int& AFolder, std::string_view& AName);

 private:
  TWalkRoot FRoot;
  TUniqueFd FRootFd;
  int FRootError = 0;  // -1: not opened yet
  std::string FFolder;
  TUniqueFd FFolderFd;
};

class TReadableFile {
 public:
  TReadableFile() = default;
  TReadableFile(const TReadableFile&) = delete;
  TReadableFile& operator=(const TReadableFile&) = delete;

  // Finds AFullPath through AFolders and opens it for reading.
  TOpenStatus Open(TFolderLookup& AFolders, std::string_view AFullPath, const TFileIdentity& AId);
  // Finds AFullPath and takes its status without opening it: for a file whose contents are
  // known already and only its times must be compared.
  TOpenStatus Check(TFolderLookup& AFolders, std::string_view AFullPath, const TFileIdentity& AId);

  int Fd() const { return FFd.Get(); }
  int Error() const { return FError; }
  // The status-change time at Open or Check, in nanoseconds since the epoch.
  int64_t CtimeNs() const { return FCtimeNs; }
  // Whether the open file still has the size and times it had at Open (asked after reading:
  // anything else means the bytes read may be a mixture of two versions).
  bool Unchanged() const;
  // Reads ALength bytes at AOffset into ABuffer, retrying short reads. Returns 0, the errno of
  // a failed read, or ENODATA when the file ends before (it shrank).
  int ReadAt(void* ABuffer, size_t ALength, uint64_t AOffset) const;
  void Close();

 private:
  TOpenStatus Found(TFolderLookup& AFolders, std::string_view AFullPath, const TFileIdentity& AId,
                    int& AFolder, std::string_view& AName);
  TOpenStatus Accept(const struct stat& ASt, const TFileIdentity& AId);

  TUniqueFd FFd;
  int FError = 0;
  int64_t FSize = 0;
  int64_t FMtimeNs = 0;
  int64_t FCtimeNs = 0;
};
