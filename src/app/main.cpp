// The window's program: initialise the application, create the main window, run the loop.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "TwinsweepVersion.h"
#include "about/KvAboutBox.h"
#include "about/ScreenProbes.h"
#include "app/DisplayCheck.h"
#include "app/ExitStatus.h"
#include "app/Unit1.h"
#include "qt/Application.h"
#include "rtl/SysUtils.h"

// --help and --version answer without a display, as a program's first try on a server.
// True when one of them was given and answered.
static bool AnsweredInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("twinsweep " TWINSWEEP_VERSION);
      return true;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(
          "Usage: twinsweep [QT OPTION]...\n"
          "Opens the Twinsweep window, which finds files of the same name under a folder tree\n"
          "and deletes surplus copies. The same search without a display: twinsweep-cli.\n"
          "Entries whose names begin with a dot (hidden files and folders) are not searched.\n"
          "\n"
          "  --help        show this help and exit\n"
          "  --version     show the version and exit\n"
          "Qt's own options, such as -platform NAME, are accepted too. See twinsweep(1).\n",
          stdout);
      return true;
    }
  }
  return false;
}

int main(int argc, char** argv) {
  if (AnsweredInfoOption(argc, argv)) return esOk;
  // Without a display Qt would abort with a text about reinstalling its plugins.
  if (DisplayMissing(CurrentDisplayEnvironment(argc, argv))) {
    std::fprintf(stderr, "%s\n", NoDisplayMessage("twinsweep").c_str());
    return esFailed;
  }
  RaiseDescriptorLimit();
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral(TWINSWEEP_APP_ID));
  TApplication::Initialize();
  InstallScreenProbes();
  InstallAboutBox();
  TForm1 Form1;
  Form1.show();
  return app.exec();
}
