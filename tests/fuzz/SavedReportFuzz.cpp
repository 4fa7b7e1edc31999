// Fuzz target: the reader of saved reports. Any input either parses or raises EReportError;
// every string read back writes out and reads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dupes/Report.h"
#include "dupes/SavedReport.h"

namespace {

void RoundTrip(const std::string& ABytes) {
  const std::string quoted = JsonString(ABytes);
  std::string back;
  if (!DecodeJsonStringBytes(std::string_view(quoted).substr(1, quoted.size() - 2), back) || back != ABytes)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  try {
    const TSavedReport r = ParseSavedReport(text);
    RoundTrip(r.Root);
    for (const TSavedName& n : r.Names) {
      RoundTrip(n.Name);
      for (const TSavedCopy& c : n.Copies) RoundTrip(c.Path);
    }
  } catch (const EReportError& e) {
    if (std::string(e.what()).empty()) std::abort();  // an error always says what and where
  }
  // The input as a string's contents: decoding never crashes, and what it gives round-trips.
  std::string bytes;
  if (DecodeJsonStringBytes(text, bytes)) RoundTrip(bytes);
  return 0;
}
