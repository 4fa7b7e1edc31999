#include "app/DisplayCheck.h"

#include <cstdlib>
#include <string_view>

namespace {

std::string EnvOrEmpty(const char* AName) {
  const char* v = std::getenv(AName);
  return v ? v : "";
}

// Qt's platform names that open a window on an X11 or Wayland server ("xcb", "wayland",
// "wayland-egl", ...). A name may carry options after a colon ("xcb:nograb").
bool NeedsServer(std::string_view AEntry) {
  AEntry = AEntry.substr(0, AEntry.find(':'));
  return AEntry == "xcb" || AEntry.starts_with("wayland");
}

}  // namespace

TDisplayEnvironment CurrentDisplayEnvironment(int argc, char** argv) {
  TDisplayEnvironment env{EnvOrEmpty("QT_QPA_PLATFORM"), EnvOrEmpty("DISPLAY"),
                          EnvOrEmpty("WAYLAND_DISPLAY")};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "-platform" || arg == "--platform") && i + 1 < argc) env.Platform = argv[++i];
  }
  return env;
}

bool DisplayMissing(const TDisplayEnvironment& AEnv) {
  if (!AEnv.Display.empty() || !AEnv.WaylandDisplay.empty()) return false;
  std::string_view rest = AEnv.Platform;
  if (rest.empty()) return true;
  // A list is tried in order: one entry that needs no server is enough.
  while (true) {
    const size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    if (!entry.empty() && !NeedsServer(entry)) return false;
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

std::string NoDisplayMessage(const std::string& AProgram) {
  return AProgram +
         ": no display found (DISPLAY and WAYLAND_DISPLAY are not set); twinsweep-cli works without one, "
         "and 'xvfb-run -a " +
         AProgram + "' tries the window on a virtual display";
}
