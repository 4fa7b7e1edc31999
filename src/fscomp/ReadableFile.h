#pragma once
// A file of a walk opened for reading its contents. It is re-found from the walk's start folder
// (TFileFinder), opened relative to its verified parent without following a link and without
// waiting (a FIFO swapped in after the lookup would otherwise hold the open until a writer
// comes), with O_NOATIME where the system allows it, and accepted only while it is the very
// regular file the walk saw. The status taken then is kept: a read is trusted only when the
// size, the modification time and the status-change time are still the same after it.
#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "fscomp/FileIdentity.h"

enum class TOpenStatus {
  osOk,          // open (or, after Check, found) and still the walk's regular file
  osUnreadable,  // the lookup or the open failed (permission, I/O): Error() says why
  osChanged      // gone, or something else there now: another file, a link, a FIFO, new times
};

class TReadableFile {
 public:
  TReadableFile() = default;
  ~TReadableFile() { Close(); }
  TReadableFile(const TReadableFile&) = delete;
  TReadableFile& operator=(const TReadableFile&) = delete;

  // Finds AFullPath through AFinder and opens it for reading. Error() is the errno of an
  // osUnreadable (ENOENT for a file gone when osChanged).
  TOpenStatus Open(TFileFinder& AFinder, std::string_view AFullPath, const TFileIdentity& AId);
  // Finds AFullPath and takes its status without opening it: for a file whose contents are
  // known already and only its times must be compared.
  TOpenStatus Check(TFileFinder& AFinder, std::string_view AFullPath, const TFileIdentity& AId);

  int Fd() const { return FFd; }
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
  TOpenStatus Accept(const struct stat& ASt, const TFileIdentity& AId);

  int FFd = -1;
  int FError = 0;
  int64_t FSize = 0;
  int64_t FMtimeNs = 0;
  int64_t FCtimeNs = 0;
};
