#include "qt/AppIcon.h"

#include <QApplication>

// The resource lives in a static library: naming its initialiser keeps the linker from
// dropping it.
static void InitIconResource() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(twinsweep_icons);
    return true;
  }();
  (void)registered;
}

QIcon ProgramIcon() {
  InitIconResource();
  QIcon icon;
  for (int size : {32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/twinsweep-%1.png").arg(size), QSize(size, size));
  return icon;
}

void InstallProgramIcon() { QApplication::setWindowIcon(ProgramIcon()); }
