/*
 * Passes report text from a buffer to a stream's descriptor, or through stdio where there is none;
 * the first failure sticks, and Finish hands it back in errno.
 */
#include "dupes/ReportOutput.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

TReportOutput::TReportOutput(std::FILE* AOut) : FOut(AOut), FFd(fileno(AOut)) {
  if (FFd >= 0 && std::fflush(FOut) != 0) Fail();
}

bool TReportOutput::Finish() {
  Flush();
  if (FOk && std::fflush(FOut) != 0) Fail();
  if (!FOk) errno = FError;
  return FOk;
}

void TReportOutput::Flush() {
  if (FOk && !(FFd >= 0 ? WriteAll() : std::fwrite(Buf.data(), 1, Buf.size(), FOut) == Buf.size())) Fail();
  // Cleared after a failure too, so the buffer does not keep growing.
  Buf.clear();
}

void TReportOutput::Fail() {
  FOk = false;
  FError = errno ? errno : EIO;
}

// write(2) until every byte is out: a signal may cut a write short or interrupt it.
bool TReportOutput::WriteAll() {
  std::string_view rest = Buf;
  while (!rest.empty()) {
    const ssize_t n = write(FFd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so Fail would record a stale one.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
