// The window's program: initialise the application, create the main window, run the loop.
#include <QApplication>

#include "app/Unit1.h"
#include "qt/Application.h"
#include "qt/ScreenProbes.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TApplication::Initialize();
  InstallScreenProbes();
  TForm1 Form1;
  Form1.show();
  return app.exec();
}
