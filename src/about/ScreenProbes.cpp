/*
 * Points the shared probe table at functions that look up Qt's primary screen whenever they are
 * called, so a screen changed later is noticed without installing them again.
 */
#include "about/ScreenProbes.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QScreen>
#include <QtMath>

#include "about/KvAbout.h"

namespace {

template <class F>
std::function<int()> OnPrimaryScreen(F AQuery) {
  return [AQuery] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? AQuery(*screen) : 0;
  };
}

// Qt reports geometry in logical pixels: with a ratio of 1.5, a width of 1280 becomes 1920.
int DevicePixels(int ALogical, const QScreen& AScreen) {
  return qRound(ALogical * AScreen.devicePixelRatio());
}

}  // namespace

void InstallScreenProbes() {
  TSystemProbes& probes = SystemProbes();
  probes.ScreenWidth =
      OnPrimaryScreen([](const QScreen& s) { return DevicePixels(s.geometry().width(), s); });
  probes.ScreenHeight =
      OnPrimaryScreen([](const QScreen& s) { return DevicePixels(s.geometry().height(), s); });
  probes.ColorBits = OnPrimaryScreen([](const QScreen& s) { return s.depth(); });
  probes.RefreshRate = OnPrimaryScreen([](const QScreen& s) { return qRound(s.refreshRate()); });
  probes.LogPixelsX = OnPrimaryScreen([](const QScreen& s) { return qRound(s.logicalDotsPerInchX()); });
  probes.ApplySmallIcon = [] {
    const QString small = QStringLiteral(":/SMALLICON");
    if (!qApp || !QFile::exists(small)) return;
    // Starts from the present window icon so that its other sizes are kept beside the added one.
    QIcon icon = QApplication::windowIcon();
    icon.addFile(small, QSize(16, 16));
    QApplication::setWindowIcon(icon);
  };
}
