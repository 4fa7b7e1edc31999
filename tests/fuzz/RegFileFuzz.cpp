// Fuzz target: the settings file parser. Any input is either read or refused with a reason;
// a file that was read writes out as text that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "registry/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  TRegFile file;
  if (!file.Parse(text)) {
    if (file.Error().empty()) std::abort();
    return 0;
  }
  const std::string written = file.Text();
  TRegFile again;
  if (!again.Parse(written) || again.Text() != written) std::abort();
  // A lookup and a change on whatever was read must not fail either.
  (void)file.FindValue(HKEY_CURRENT_USER, "Software\\Twinsweep", "Dir");
  file.SetValue(HKEY_CURRENT_USER, "Software\\Twinsweep", "Dir", {REG_SZ, std::string("x\0", 2)});
  if (!again.Parse(file.Text())) std::abort();
  return 0;
}
