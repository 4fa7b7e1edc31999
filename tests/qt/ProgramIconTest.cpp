// The program's icon: bundled with the UI library, the application's icon once installed,
// the about component's small icon, and what the about box and the folder picker show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>

#include "ScopedHook.h"
#include "about/KvAbout.h"
#include "about/KvAboutBox.h"
#include "about/ScreenProbes.h"
#include "fscomp/PathDlg.h"
#include "qt/AppIcon.h"
#include "qt/FolderBrowserDialog.h"

namespace {

// Images in one format, so equal pictures compare equal.
QImage Argb(const QImage& AImage) { return AImage.convertToFormat(QImage::Format_ARGB32); }
QImage ImageAt(const QIcon& AIcon, int ASize) { return Argb(AIcon.pixmap(ASize, ASize).toImage()); }
// Through a pixmap, as an icon holds it (premultiplied: the faint edge pixels change a little).
QImage SmallIcon() { return Argb(QPixmap(QStringLiteral(":/SMALLICON")).toImage()); }

// Installs the icon and the screen probes, and puts the application's icon, the probes and
// the wait cursor back afterwards.
class ProgramIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallScreenProbes();
    InstallProgramIcon();
  }
  void TearDown() override {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  }

 private:
  TScopedHook FSavedProbes = TScopedHook::Save(SystemProbes());
  TScopedHook FSavedIcon = TScopedHook::Through(QApplication::windowIcon, QApplication::setWindowIcon);
  TScopedHook FSavedBrowser = TScopedHook::Save(TFolderBrowserDialog::TestHooks());
};

TEST_F(ProgramIconTest, EveryBundledSizeIsThereAndDrawn) {
  const QIcon icon = ProgramIcon();
  for (int size : {32, 48, 64, 128, 256}) {
    const QImage image = ImageAt(icon, size);
    ASSERT_EQ(image.size(), QSize(size, size)) << size;
    // Drawn, not blank: the middle of the icon is opaque.
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
  }
  EXPECT_EQ(SmallIcon().size(), QSize(16, 16));
  EXPECT_EQ(ImageAt(QApplication::windowIcon(), 48), ImageAt(icon, 48));
}

TEST_F(ProgramIconTest, TheAboutComponentAddsTheSmallIconAndTheBoxShowsTheProgramIcon) {
  // Before: the 16-pixel picture is the 32-pixel one scaled down, not the drawn one.
  ASSERT_NE(ImageAt(QApplication::windowIcon(), 16), SmallIcon());
  TKvAbout about;
  EXPECT_EQ(ImageAt(QApplication::windowIcon(), 16), SmallIcon());
  TKvAboutBox box;
  ASSERT_FALSE(box.Icon->pixmap().isNull());
  EXPECT_EQ(Argb(box.Icon->pixmap().toImage()), ImageAt(ProgramIcon(), 32));
}

TEST_F(ProgramIconTest, TheFolderPickerShowsTheProgramIcon) {
  InstallFolderBrowser();
  QImage shown;
  TFolderBrowserDialog::TestHooks().Opened = [&](TFolderBrowserDialog& d) {
    shown = ImageAt(d.windowIcon(), 32);
    QMetaObject::invokeMethod(&d, &QDialog::reject, Qt::QueuedConnection);
  };
  TPathDlg dlg;
  dlg.SetDirectory("/");
  dlg.Execute();
  EXPECT_EQ(shown, ImageAt(ProgramIcon(), 32));
}

}  // namespace
