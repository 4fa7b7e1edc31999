#pragma once
// A report's bytes on their way out: gathered in a buffer, written in blocks of 64 KiB
// straight to the descriptor behind the stream (after what the stream already buffers), a
// write that a signal cuts short or interrupts carried on, so a report is either complete or
// reported as failed. A stream without a descriptor (a memory stream) is written through stdio.
#include <cstdio>
#include <string>

class TReportOutput {
 public:
  // AOut must outlive the object; what it buffers already is flushed first.
  explicit TReportOutput(std::FILE* AOut);

  // The bytes not written yet: append to it, then call Put.
  std::string Buf;
  // Writes the buffer once it is large.
  void Put() {
    if (Buf.size() >= (1 << 16)) Flush();
  }
  // Writes the rest; whether every byte went out, else errno holds the reason of the first
  // failure (later writes are skipped once one failed).
  bool Finish();

 private:
  void Flush();
  void Fail();
  bool WriteAll();

  std::FILE* FOut;
  int FFd;
  bool FOk = true;
  int FError = 0;
};
