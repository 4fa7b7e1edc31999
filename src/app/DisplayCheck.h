#pragma once
// Whether the window can find a display, decided before Qt is started: without one Qt ends
// the program with a text about its platform plugins that sends the reader the wrong way.
#include <string>

// What decides where the window goes. Platform is Qt's platform choice: QT_QPA_PLATFORM,
// or the value of a "-platform" argument, which Qt lets override it.
struct TDisplayEnvironment {
  std::string Platform;
  std::string Display;         // DISPLAY
  std::string WaylandDisplay;  // WAYLAND_DISPLAY
};

// The environment of this process, with a "-platform NAME" argument taking the place of
// QT_QPA_PLATFORM as it does for Qt.
TDisplayEnvironment CurrentDisplayEnvironment(int argc, char** argv);

// True when the platform needs an X11 or Wayland display (an empty platform is Qt's default,
// which does; "offscreen", "minimal", "vnc" and the like do not) and neither DISPLAY nor
// WAYLAND_DISPLAY names one. A platform list ("wayland;xcb") needs one when every entry does.
bool DisplayMissing(const TDisplayEnvironment& AEnv);

// The one line the window prints instead of starting when DisplayMissing: no display was
// found, twinsweep-cli needs none, and how to try the window on a virtual display.
std::string NoDisplayMessage(const std::string& AProgram);
