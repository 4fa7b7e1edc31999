// The window's program: initialise the application, create the main window, run the loop.
#include <QApplication>
#include <cstdio>

#include "TwinsweepVersion.h"
#include "about/KvAboutBox.h"
#include "about/ScreenProbes.h"
#include "app/DisplayCheck.h"
#include "app/Unit1.h"
#include "qt/Application.h"
#include "rtl/SysUtils.h"

int main(int argc, char** argv) {
  // Without a display Qt would abort with a text about reinstalling its plugins.
  if (DisplayMissing(CurrentDisplayEnvironment(argc, argv))) {
    std::fprintf(stderr, "%s\n", NoDisplayMessage("twinsweep").c_str());
    return 1;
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
