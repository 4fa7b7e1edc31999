// The check made before Qt starts: does the window have a display to open on?
#include <gtest/gtest.h>

#include "EnvVar.h"
#include "app/DisplayCheck.h"

namespace {

// Each row pairs an environment with the expected verdict. A server is needed unless some entry of
// the platform can do without one.
TEST(DisplayCheck, MissingOnlyWhenThePlatformNeedsAServerAndNoneIsNamed) {
  struct Case {
    const char* Name;
    // Filled in the order platform, X11 display, Wayland display.
    TDisplayEnvironment Env;
    bool Missing;
  };
  // Text after a colon is options and a semicolon separates entries. One entry that needs no
  // server is enough: "xcb;offscreen" is not missing, while "wayland;xcb" is. The empty entry in
  // "xcb;" does not count as such a platform.
  const Case cases[] = {
      {"nothing set", {"", "", ""}, true},
      {"X11 display", {"", ":0", ""}, false},
      {"Wayland display", {"", "", "wayland-0"}, false},
      {"xcb without a display", {"xcb", "", ""}, true},
      {"xcb with options", {"xcb:nograb", "", ""}, true},
      {"wayland-egl without a display", {"wayland-egl", "", ""}, true},
      {"list of server platforms", {"wayland;xcb", "", ""}, true},
      {"offscreen", {"offscreen", "", ""}, false},
      {"minimal", {"minimal", "", ""}, false},
      {"vnc with options", {"vnc:size=800x600", "", ""}, false},
      {"list ending in offscreen", {"xcb;offscreen", "", ""}, false},
      {"list with an empty entry", {"xcb;", "", ""}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayMissing(c.Env), c.Missing) << c.Name;
}

TEST(DisplayCheck, APlatformArgumentTakesThePlaceOfTheVariable) {
  // The variable says xcb, so "offscreen" below can only have come from the argument.
  TEnvVar platform("QT_QPA_PLATFORM", "xcb");
  TEnvVar display("DISPLAY", ":5");
  TEnvVar wayland("WAYLAND_DISPLAY", nullptr);
  {
    // Writable arrays, because argv holds char* and a string literal is const.
    char prog[] = "twinsweep", opt[] = "-platform", name[] = "offscreen";
    char* argv[] = {prog, opt, name, nullptr};
    const TDisplayEnvironment env = CurrentDisplayEnvironment(3, argv);
    EXPECT_EQ(env.Platform, "offscreen");
    EXPECT_EQ(env.Display, ":5");
    EXPECT_EQ(env.WaylandDisplay, "");
  }
  {
    // A trailing "-platform" without a name is Qt's to complain about; the variable stands.
    char prog[] = "twinsweep", opt[] = "-platform";
    char* argv[] = {prog, opt, nullptr};
    EXPECT_EQ(CurrentDisplayEnvironment(2, argv).Platform, "xcb");
  }
}

TEST(DisplayCheck, TheMessageIsOneLineThatPointsToTheCommandLineAndXvfb) {
  const std::string line = NoDisplayMessage("twinsweep");
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(line.rfind("twinsweep: no display found", 0), 0u) << line;
  EXPECT_NE(line.find("twinsweep-cli"), std::string::npos) << line;
  EXPECT_NE(line.find("xvfb-run -a twinsweep"), std::string::npos) << line;
}

}  // namespace
